// The free-space map of a database file. PFS pages keep one bit per page (set:
// in use); EAM pages keep two bits per extent (3: every page in use, 1: some
// page free, 0: nothing recorded), so that allocation skips full extents
// without reading their PFS pages. Both sit at computed positions: PFS page k
// is page k * (data size * 8); EAM page j is page j * (data size * 4 * pages
// per extent), or the page after it when that position holds a PFS page.
//
// The map pages are read straight from the file and written back at once, and
// the page counts are re-read from the database header under its lock, so
// another process sees every allocation immediately. The sole writer of a file
// (a database file's writer: any other handle opens it read-only) may instead
// keep the map pages and the counts in memory between operations and write
// what changed when asked to (Flush), as part of its commit. The manager
// reaches the file only through TMRVFreeSpaceStore.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/MRVMemory.h"

namespace veltrane {

class TMRVDatabaseImage;
struct TMRVErrorDef;

// What the free-space manager needs from the database file around it.
class TMRVFreeSpaceStore {
 public:
  virtual ~TMRVFreeSpaceStore() = default;
  virtual uint16_t PageSize() const = 0;
  // The database header lock, waited for as the database waits for it;
  // false when it was not obtained.
  virtual bool LockHeader() = 0;
  virtual void UnlockHeader() = 0;
  // TotalPageCount and LastUsedPageNo as the header in the file holds them.
  virtual void ReadPageCounts(int32_t& totalPageCount, int32_t& lastUsedPageNo) = 0;
  virtual void WritePageCounts(int32_t totalPageCount, int32_t lastUsedPageNo) = 0;
  // Makes the page array `totalPageCount` pages long.
  virtual void ResizePageArray(int32_t totalPageCount) = 0;
  // Whole pages straight from and to the file.
  virtual void ReadPage(int32_t pageNo, std::span<uint8_t> page) = 0;
  virtual void WritePage(int32_t pageNo, std::span<const uint8_t> page) = 0;
};

// The store over a database image in an open database file.
class TMRVDiskFreeSpaceStore : public TMRVFreeSpaceStore {
 public:
  explicit TMRVDiskFreeSpaceStore(TMRVDatabaseImage& image) : LImage(image) {}
  uint16_t PageSize() const override;
  bool LockHeader() override;
  void UnlockHeader() override;
  void ReadPageCounts(int32_t& totalPageCount, int32_t& lastUsedPageNo) override;
  void WritePageCounts(int32_t totalPageCount, int32_t lastUsedPageNo) override;
  void ResizePageArray(int32_t totalPageCount) override;
  void ReadPage(int32_t pageNo, std::span<uint8_t> page) override;
  void WritePage(int32_t pageNo, std::span<const uint8_t> page) override;

 private:
  TMRVDatabaseImage& LImage;
};

class TMRVDatabaseFreeSpaceManager {
 public:
  // Starts from the header's counts; the extent size and the store's page size
  // must be valid.
  TMRVDatabaseFreeSpaceManager(TMRVFreeSpaceStore& store, uint16_t pageCountInExtent, int32_t totalPageCount,
                               int32_t lastUsedPageNo);

  // Allocates a page number at once, outside any session: a free page of the
  // file, or a page of the grown file. The argument is not used.
  int32_t GetPage(int32_t desiredStartPageNo = -1);
  // Releases a page number at once; unless `shrink` is false, the file
  // shrinks when enough pages at its end are free.
  void FreePage(int32_t pageNo, bool shrink = true);
  // Shrinks the file by whole steps when enough pages at its end are free
  // (after releases made with `shrink` false).
  void TruncateFreeTail();
  // Cuts the page array right after the last page in use.
  void TruncateToLastUsed();
  // Whether the page's bit is set in its PFS page.
  bool GetPageUsageFromPFS(int32_t pageNo);
  // Refuses a PFS or EAM page.
  void CheckPageNoForSystemPages(int32_t pageNo) const;
  bool IsFreeSpacePage(int64_t pageNo) const;

  // The PFS and EAM pages of an array of `pageCount` pages.
  void MapPages(int64_t pageCount, std::vector<int64_t>& out) const;

  int32_t PFSPageNo(int64_t index) const;
  int32_t EAMPageNo(int64_t index) const;
  int64_t PFSPagesAddressed() const { return FPFSPagesAddressed; }
  int64_t EAMExtentsAddressed() const { return FEAMExtentsAddressed; }
  int64_t EAMPagesAddressed() const { return FEAMPagesAddressed; }

  // Pages the file grows by, and the unit it shrinks in: 6 for an empty
  // file, otherwise an extent or a tenth of the file, whichever is more.
  int32_t AddPagesStep() const;
  int32_t DelPagesStep() const { return AddPagesStep(); }

  int32_t TotalPageCount() const { return FTotalPageCount; }
  int32_t LastUsedPageNo() const { return FLastUsedPageNo; }
  bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool value) { FSuppressDBHeaderErrors = value; }

  // Nobody else changes the map or the counts: allocations and releases
  // change the copies kept in memory and take no lock; the store sees them
  // at the next Flush (or when the file is cut). Switching it off flushes.
  void SetSoleWriter(bool value);
  bool SoleWriter() const { return FSoleWriter; }
  // Whether map pages or counts differ from what the store holds.
  bool HasPendingWrites() const;
  // Writes the changed map pages, then the counts, under the header lock.
  void Flush();

 private:
  class THeaderLock;

  void ReloadPageCounts(int32_t& headerTotal, int32_t& headerLastUsed);
  // The map page's bytes: a sole writer's kept copy itself, or else read into
  // `scratch` (made a page long when it is not). Good until the next read or
  // write of map pages.
  std::span<uint8_t> ReadMapPage(int32_t pageNo, uint16_t pageType, const TMRVErrorDef& wrongType,
                                 TMRVMemoryBlock& scratch);
  void WriteMapPage(int32_t pageNo, std::span<const uint8_t> page);
  // The copy of a map page kept while the header lock is held, or null.
  TMRVMemoryBlock* LockedMapPage(int32_t pageNo);
  void WriteFreshMapPage(int32_t pageNo, uint16_t pageType);
  void MarkPage(int32_t pageNo, bool used);
  void MarkInPFS(int32_t pageNo, bool used, const TMRVErrorDef& wrongType);
  void UpdateEAM(int32_t pageNo);
  int32_t Search();
  int32_t SearchEAM(int64_t eamIndex);
  int32_t Extend();
  int32_t ScanLastUsed();
  void Truncate(int32_t newTotal);
  bool TruncateBySteps();
  void WriteChangedCounts(int32_t headerTotal, int32_t headerLastUsed);
  int64_t LastEAMIndex(int64_t totalPageCount) const;
  int64_t SkipFreeSpacePages(int64_t pageNo) const;
  int32_t CheckedPageCount(int64_t count) const;

  TMRVFreeSpaceStore& LStore;
  uint16_t FPageSize;
  uint16_t FPageDataSize;
  uint16_t FPageCountInExtent;
  // The page number last found not to be a map page: a reader asks about
  // the same page many times running.
  mutable int32_t FLastOrdinaryPageNo = -1;
  int64_t FPFSPagesAddressed;
  int64_t FEAMExtentsAddressed;
  int64_t FEAMPagesAddressed;
  // Each EAM range is a whole number of PFS ranges.
  bool FEAMRangeSpansPFSRanges;
  int32_t FTotalPageCount;
  int32_t FLastUsedPageNo;
  bool FSuppressDBHeaderErrors = false;
  // Copies of the map pages read or written while the header lock is held
  // (no other process changes them meanwhile), so that one allocation or
  // release reads each map page from the store once; dropped with the lock
  // and whenever the page array is resized.
  // A sole writer keeps them for good, with the bytes the store holds (when
  // known): a page is written only when it differs.
  struct TLockedMapPage {
    int32_t PageNo;
    TMRVMemoryBlock Bytes;
    TMRVMemoryBlock Stored;  // empty: not known
    bool Changed() const;
  };
  std::vector<TLockedMapPage> FLockedMapPages;
  int32_t FHeaderLockDepth = 0;
  bool FSoleWriter = false;
  // The counts as the store holds them (a sole writer's).
  int32_t FStoredTotal = 0;
  int32_t FStoredLastUsed = -1;
  bool CountsChanged() const { return FTotalPageCount != FStoredTotal || FLastUsedPageNo != FStoredLastUsed; }
  // Writes the changed map pages below `limit` and forgets those at or past it.
  void WriteChangedMapPages(int32_t limit);
};

}  // namespace veltrane
