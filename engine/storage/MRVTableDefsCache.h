// The stored definitions of a database's tables as this process last read
// them, kept after a table's last cursor closed, so that opening the table
// again neither reads nor inflates its metadata file nor walks its locks
// file's chain.
//
// An entry answers only for the same table and files (table ID and the
// three files' first pages, as the table list gives them at each open) and
// for the same committed metadata (the metadata file's stamp: its first
// page's change counter and header). Every change of a table's definitions,
// by this process or by another one (restructure, rename of a field, index
// added or dropped, repair), rewrites that page, so its stamp moves and the
// entry no longer answers; a dropped table's ID is never handed out again.
// Only committed contents are kept and answered: a session that changed the
// metadata without committing reads the file itself.
//
// The cache is bounded by entries and by bytes (least recently used go
// first) and belongs to one open database: it is emptied when the file
// closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "base/MRVCompression.h"
#include "storage/MRVInternalFiles.h"
#include "storage/MRVSystemFiles.h"

namespace veltrane {

struct TMRVTableDefsEntry {
  // The table's ID and files when the entry was made (the name is not part
  // of it: a renamed table keeps its files and definitions).
  int32_t TableID = 0;
  int32_t MetaDataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;
  TMRVInternalFileStamp MetadataStamp;
  // The metadata file's content, inflated.
  TMRVBytes Metadata;
  TMRVDirectFileLayout Locks;

  bool SameFiles(const TMRVTableListItem& item) const;
};

class TMRVTableDefsCache {
 public:
  static constexpr size_t kDefaultMaxEntries = 256;
  static constexpr size_t kDefaultMaxBytes = size_t{16} << 20;

  explicit TMRVTableDefsCache(size_t maxEntries = kDefaultMaxEntries, size_t maxBytes = kDefaultMaxBytes);

  // The entry made for the table's files with this stamp, or null; an entry
  // of the table's ID that no longer answers is dropped. The entry stays
  // valid while the answer is held, whatever the cache does meanwhile.
  std::shared_ptr<const TMRVTableDefsEntry> Find(const TMRVTableListItem& item, const TMRVInternalFileStamp& stamp);
  // Keeps the entry (replacing one of the same table ID), unless it is
  // larger than the whole cache may be. The entry is not changed afterwards.
  void Store(std::shared_ptr<const TMRVTableDefsEntry> entry);
  void Forget(int32_t tableID);
  void Clear();

  size_t Count() const { return FEntries.size(); }
  size_t Bytes() const { return FBytes; }
  // How many Find calls answered an entry.
  uint64_t Hits() const { return FHits; }

 private:
  struct TSlot {
    std::shared_ptr<const TMRVTableDefsEntry> Entry;
    std::list<int32_t>::iterator Use;
  };
  static size_t Cost(const TMRVTableDefsEntry& entry);
  void Erase(std::unordered_map<int32_t, TSlot>::iterator it);

  size_t FMaxEntries;
  size_t FMaxBytes;
  size_t FBytes = 0;
  uint64_t FHits = 0;
  std::unordered_map<int32_t, TSlot> FEntries;
  // Table IDs, most recently used first.
  std::list<int32_t> FUse;
};

}  // namespace veltrane
