// The BLOB pages of a disk table and the BLOB manager that stores values in
// them.
//
// Every BLOB page has page type 11 and the table's ID in its header.
// Entry header (22 bytes): int16 item number, int32 NumBlocks, int64 stored
// size, int64 uncompressed size.
//
// Small values (stored size + 24 < PageDataSize) share pages: the page data
// starts with a uint16 count, then the entries packed in insertion order,
// each an entry header and the stored form. The BLOB page index keeps the
// bytes taken on each such page (stored size + 22 per value). A value's
// address is (page, item number); an item number is never 255 or 0xFFFF.
//
// A large value owns its pages. Its address is (descriptor page, 0xFFFF).
// The descriptor page holds the entry header (item number 0) at data offset
// 0, the page-list locator at 22 (int32 first list page, uint16 data offset
// there, int32 count) and the stored form's start from 32 to the page end;
// data pages carry the rest from offset 0, in list order. The page list (the
// int32 numbers of the descriptor and data pages, in order) follows the
// stored form in the last data page, or starts a new page when that one is
// full, and continues on pages chained through the header's NextPageNo.
//
// Older files may hold a small value with item number 255: such an address
// is read as large when the descriptor's page count c satisfies
// (c - 2) * PageDataSize < stored size < c * PageDataSize, else as small,
// and the other reading is tried when the chosen one fails.
//
// Everything read from a page is checked against the page, the file and the
// value before it is used; a damaged value raises, and a damaged page list
// releases nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/MRVBTreePageIndex.h"
#include "core/MRVBlobManager.h"

namespace veltrane {

class TMRVByteReader;
class TMRVByteWriter;
class TMRVDiskPageManager;
class TMRVPage;

struct TMRVBlobEntryHeader {
  static constexpr int32_t kSize = 22;
  int16_t ItemNo = 0;
  int32_t NumBlocks = 0;
  int64_t StoredSize = 0;
  int64_t UncompressedSize = 0;
  static TMRVBlobEntryHeader Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

inline constexpr uint16_t kLargeBlobItemNo = 0xFFFF;
inline constexpr uint16_t kAmbiguousBlobItemNo = 255;
inline constexpr int32_t kBlobLocatorOffset = 22;
inline constexpr int32_t kBlobDescriptorDataOffset = 32;

// The pages of one stored value, as a check sees them.
struct TMRVBlobPages {
  bool Large = false;
  std::vector<int32_t> Pages;  // small: its page; large: descriptor, data pages, then list pages
};

class TMRVDiskBlobManager : public TMRVBlobManager {
 public:
  // `pageManager` and `fieldManager` must outlive the manager.
  TMRVDiskBlobManager(TMRVDiskPageManager& pageManager, const TMRVBaseFieldManager& fieldManager, int32_t tableID);
  ~TMRVDiskBlobManager() override;

  void CreateBlobPageIndex(int32_t sessionID);
  // The index root (4 bytes); loading opens the index there (-1: none).
  void LoadMetadata(int32_t rootPageNo);
  int32_t RootPageNo() const;
  // Releases every value, then drops the index.
  void Delete(int32_t sessionID,
              const std::function<void(const std::function<void(const uint8_t*)>&)>& records);
  TMRVBTreeBlobPageIndex& BlobPageIndex() const { return *FBlobPageIndex; }

  void ReadStoredBlob(int32_t sessionID, int32_t fieldNo, const TMRVPageItemID& address,
                      TMRVBlobValue& value) override;
  TMRVPageItemID StoreBlob(int32_t sessionID, int32_t fieldNo, const TMRVBlobValue& value) override;
  void DeleteStoredBlob(int32_t sessionID, const TMRVPageItemID& address) override;
  void Empty(int32_t sessionID,
             const std::function<void(const std::function<void(const uint8_t*)>&)>& records) override;
  const TMRVErrorDef& BlockSizeZeroError() const override { return errors::DiskBlobBlockSizeZero; }

  // The pages a stored value uses (checked as a read checks them).
  TMRVBlobPages ValuePages(int32_t sessionID, const TMRVPageItemID& address);
  // A small BLOB page's value count and the bytes its entries take (headers
  // included), checked as a read checks them.
  int32_t SmallPageUsage(int32_t sessionID, int32_t pageNo, int32_t& valueCount);
  // Whether a value of that stored size is stored small.
  bool IsSmall(int64_t storedSize) const { return storedSize + 24 < FPageDataSize; }

 private:
  struct TLarge;
  // Reads and checks a large value's descriptor and page list; with `data`
  // also its stored form.
  void ReadLarge(int32_t sessionID, int32_t pageNo, TLarge& large, TMRVBlobValue* data);
  void ReadSmall(int32_t sessionID, const TMRVPageItemID& address, TMRVBlobValue& value);
  TMRVPageItemID StoreSmall(int32_t sessionID, const TMRVBlobValue& value);
  TMRVPageItemID StoreLarge(int32_t sessionID, const TMRVBlobValue& value);
  void DeleteSmall(int32_t sessionID, const TMRVPageItemID& address);
  // Descriptor, data and list pages of a large value, all checked.
  std::vector<int32_t> LargePages(int32_t sessionID, int32_t pageNo);
  // Runs the step of the address's kind; for item 255 the other step follows
  // when the one chosen fails.
  template <class TLargeStep, class TSmallStep>
  void ByItemNo(int32_t sessionID, const TMRVPageItemID& address, TLargeStep&& large, TSmallStep&& small);
  // Item 255: whether the large reading goes first.
  bool AmbiguousLooksLarge(int32_t sessionID, int32_t pageNo);
  void CheckPageNo(int32_t pageNo, const char* what);
  TMRVPage* NewBlobPage(int32_t sessionID);

  TMRVDiskPageManager& LPageManager;
  int32_t FTableID;
  int32_t FPageDataSize;
  std::unique_ptr<TMRVBTreeBlobPageIndex> FBlobPageIndex;
};

}  // namespace veltrane
