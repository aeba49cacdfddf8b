// The rollback journal of a database file: a side file (the database file's
// name with "-journal" appended) that holds the bytes of the database as they
// were when its last commit ended, for every part of the file that has been
// overwritten since. While the journal holds anything, the database file may
// be half way between two commits; rolling the journal back restores the
// file exactly as the last commit left it.
//
// The journal watches every write and size change of the database file. A
// change begins an epoch: the journal header (with the file's size) and the
// bytes about to be overwritten are written to the journal and made durable
// before the database file is touched. The prefix of the image and every
// free-space map page are saved when an epoch begins, so allocations and
// releases need no further journal writes (a commit that releases no page
// begins its epoch with the prefix alone); the commit saves the pages it will
// overwrite in one more batch. A part that is not saved yet when it is about
// to be written is saved then, in a batch of its own, before the write.
// The commit point empties the journal once the database file is durable.
//
// Layout, little-endian: a 64-byte header ("VELTRANE JOURNAL", version 2,
// page size, database file size, a random nonce, the offset of the database
// image, the identity of its prefix, 8 reserved bytes, checksum), then
// batches. (Version 1 had a 48-byte header without image offset and
// identity.) A batch is a 32-byte batch header (magic, number, nonce, record
// count, bytes of its records, checksum) and records: file offset (8),
// length (4), checksum of offset, length and bytes (4), the bytes. Checksums
// start from the nonce, so bytes of another journal or zero-filled holes
// never pass. A batch is durable before any byte it saves is overwritten; so
// a batch that is cut short or fails a checksum saved bytes that were never
// overwritten, and it and whatever follows it is ignored. A journal without a
// valid header and first batch had not begun: it is discarded.
//
// A journal is read in pieces of bounded size, whatever sizes it declares,
// and is applied only to the database it was made for: one whose page size
// and prefix identity (a checksum of the prefix fields that never change
// once a database is created) are those the journal recorded. A journal that
// does not belong is left as it is and reported; one that passes its
// checksums but saves bytes past the size it recorded is reported damaged.
// Neither is written back. A file and its journal copied together still
// match, as nothing of the file's name or place is recorded.
//
// Bytes cut off by a shrink are not saved, but for the map pages: the others
// belong to pages that are free after it, and a page released since the last
// commit was saved when its state was written over. Bytes beyond the size the file had when the epoch
// began are never saved: rolling back cuts the file to that size.
//
// The journal may keep copies of a few pages as the file holds them (pages a
// commit has just written): an epoch saves such a page from its copy instead
// of reading it back. A copy goes with any write or size change that touches
// its page, and all go when the journal stops watching or writes saved bytes
// back, so a copy is only ever used while it equals the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/MRVFileOps.h"
#include "base/MRVHashSlot.h"
#include "base/MRVMemory.h"
#include "storage/MRVDatabaseFile.h"

namespace veltrane {

// The journal's file name for a database file name.
std::string MRVJournalFileName(const std::string& databaseFileName);

// Where the units the journal saves whole lie in the database file: the bytes
// before the image, the image's prefix, and each page.
struct TMRVJournalGeometry {
  uint64_t ImageOffset = 0;
  uint64_t FirstPageOffset = 0;
  uint16_t PageSize = 0;
  // The identity of the database's prefix (see the layout above).
  uint32_t Identity = 0;
};

// What a journal recorded of the database it was made for. A version 1
// journal recorded no identity.
struct TMRVJournalOwner {
  uint64_t ImageOffset = 0;
  uint16_t PageSize = 0;
  bool HasIdentity = false;
  uint32_t Identity = 0;
};

class TMRVJournal final : public TMRVFileWriteObserver {
 public:
  // Units: a page number, or one of these.
  static constexpr int64_t kPrefixUnit = -1;
  static constexpr int64_t kLeadUnit = -2;
  // The units every epoch saves first (the prefix and the map pages).
  using TBaseUnits = std::function<void(std::vector<int64_t>& units)>;

  explicit TMRVJournal(TMRVDatabaseFile& database) : LDatabase(database) {}
  TMRVJournal(const TMRVJournal&) = delete;
  TMRVJournal& operator=(const TMRVJournal&) = delete;
  // Stops watching and closes the journal file as it is.
  ~TMRVJournal() override;

  // Answers why the open database file is not the one a journal was made
  // for, or nothing when it is.
  using TBelongs = std::function<std::string(const TMRVJournalOwner& owner)>;

  // Whether the journal next to a database file holds an interrupted commit
  // that must be rolled back.
  static bool IsHot(const std::string& databaseFileName);

  // Rolls back a hot journal of the open (read-write) database file: writes
  // the saved bytes back, restores the size, and empties the journal. A
  // journal that had not begun is emptied. A journal made for another
  // database (`belongs` says why) or damaged is left as it is and raises.
  // Answers whether it rolled back.
  bool Recover(TMRVDurability durability, const TBelongs& belongs);
  // After a commit failed part-way: writes back what this epoch saved, so
  // that the database file holds its last commit again, and ends the epoch.
  // Raises when that cannot be done (the journal then stays for the next
  // writer to roll back).
  void Restore();

  // Starts watching the database file's writes and size changes.
  void Attach(const TMRVJournalGeometry& geometry, TBaseUnits baseUnits);
  bool Attached() const { return LDatabase.WriteObserver() == this; }
  void SetDurability(TMRVDurability durability) { FDurability = durability; }
  TMRVDurability Durability() const { return FDurability; }

  // Saves the units not saved yet in this epoch, in one durable batch. When
  // no epoch is open it begins one, saving the base units too unless
  // `withBaseUnits` is false (a commit that will not touch the map pages).
  void Protect(std::span<const int64_t> units, bool withBaseUnits = true);
  // A page whose bytes need not be saved: allocated and not committed yet,
  // so nothing committed refers to it. Holds until the commit point.
  void Skip(int64_t pageNo);
  // The database file now holds `bytes` (a whole page) as page `pageNo`:
  // a later epoch saves the page from a copy of them. Only a page written
  // again is copied (one written once is only noted, so that writes all over
  // the file cost no copies), and it takes the place of whatever else its
  // slot held (up to 128 slots and 1 MB of copies, chosen by page number);
  // ignored while not watching the file.
  void KeepCopy(int64_t pageNo, std::span<const uint8_t> bytes);
  // The commit point: the database file made durable, then the journal
  // emptied and made durable. Nothing happens without an open epoch.
  void Commit();
  // An epoch is open: the journal holds saved bytes.
  bool Active() const { return FActive; }
  // Writing the journal failed: nothing more may be written to the database
  // until it is reopened (and the journal rolled back).
  bool Broken() const { return FBroken; }
  // Stops watching and closes the journal file. With `finish` an open epoch
  // is committed first (errors ignored); an empty journal file is removed,
  // one that still holds an epoch stays for the next writer to roll back.
  void Close(bool finish) noexcept;

  void BeforeWrite(uint64_t position, uint64_t count) override;
  void BeforeResize(uint64_t newSize) override;

 private:
  struct TRange {
    uint64_t Start;
    uint64_t End;
  };
  TRange UnitRange(int64_t unit) const;
  void OpenJournalFile(bool create);
  // Writes the saved bytes of the valid batches back, restores the size and
  // empties the journal; answers whether anything was saved.
  bool RollBack(bool verifyOwner, const TBelongs& belongs);
  // A batch's bytes: growing it leaves the new bytes unset, as every one is
  // stored or read from the file right after (no page is cleared first only
  // to be read over).
  template <class T>
  struct TBatchAllocator : std::allocator<T> {
    TBatchAllocator() = default;
    template <class U>
    TBatchAllocator(const TBatchAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
      using other = TBatchAllocator<U>;
    };
    template <class U, class... A>
    void construct(U* p, A&&... a) {
      if constexpr (sizeof...(A) == 0) ::new (static_cast<void*>(p)) U;
      else ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  };
  using TBatch = std::vector<uint8_t, TBatchAllocator<uint8_t>>;
  void AppendRecord(TBatch& batch, int64_t unit, uint64_t fileSize, uint32_t& count);
  bool Durable() const { return FDurability == TMRVDurability::drFull; }
  // The kept copy of a unit, or null; dropping the copies of the pages that
  // overlap the bytes [start, end) of the file; dropping all.
  const uint8_t* FindCopy(int64_t unit) const;
  void DropCopies(uint64_t start, uint64_t end);
  void ForgetCopies() { FCopies.clear(); }

  TMRVDatabaseFile& LDatabase;
  TMRVDatabaseFile FJournalFile;
  TMRVJournalGeometry FGeometry;
  TBaseUnits FBaseUnits;
  TMRVDurability FDurability = TMRVDurability::drFull;
  bool FActive = false;
  bool FBroken = false;
  uint64_t FOriginalSize = 0;
  uint64_t FNonce = 0;
  uint64_t FJournalSize = 0;
  uint32_t FBatchNo = 0;
  std::set<int64_t, std::less<int64_t>, TMRVAllocator<int64_t>> FSaved;
  // The kept copies, one slot a page number's hash: the page written last
  // of those of the slot, and whether the slot's bytes are its bytes in the
  // file. A dropped copy's slot keeps its buffer for the next one. Empty
  // until the first copy.
  static constexpr int64_t kNoCopy = INT64_MIN;
  struct TCopy {
    int64_t Unit = kNoCopy;
    bool Valid = false;
    TMRVMemoryBlock Bytes;
  };
  size_t CopySlot(int64_t unit) const { return MRVSlotOf(unit, FCopyShift); }
  std::vector<TCopy, TMRVAllocator<TCopy>> FCopies;
  int FCopyShift = 32;
};

}  // namespace veltrane
