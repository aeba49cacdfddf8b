/*
 * Allocates and releases page numbers of a database file by keeping PFS bitmaps and EAM extent
 * maps at positions computed from the page data size, reaching the file only through a store.
 * TMRVDiskFreeSpaceStore forwards each store call to the database image. GetPage, FreePage and the
 * Truncate calls take THeaderLock and reload the counts. They then work through Search or Extend,
 * or through MarkPage and ScanLastUsed, and end by writing the counts that changed. Map pages pass
 * through ReadMapPage and WriteMapPage, which share FLockedMapPages: copies kept while the lock is
 * held, or kept by a sole writer until Flush. A span from ReadMapPage is good only until the next
 * map read or write.
 */
#include "storage/MRVFreeSpace.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "base/MRVMemory.h"
#include "core/MRVPage.h"
#include "storage/MRVDBHeader.h"
#include "storage/MRVDatabaseFile.h"

namespace veltrane {

namespace {

// The first byte from `from` on that is not 0xFF (`size` when none): the
// maps of a growing file are mostly full, so a search passes eight full
// bytes at a time.
int64_t FirstNotFull(const uint8_t* data, int64_t from, int64_t size) {
  // All 64 bits set, so one compare covers eight 0xFF bytes; memcpy reads the word without needing
  // alignment.
  constexpr uint64_t kFull = ~uint64_t{0};
  int64_t b = from;
  for (; b + 8 <= size; b += 8) {
    uint64_t word;
    std::memcpy(&word, data + b, sizeof word);
    if (word != kFull) break;
  }
  while (b < size && data[b] == 0xFF) ++b;
  // Example: from 0, size 10, bytes 0 to 7 are 0xFF and byte 8 is 0x7F. The word loop passes bytes
  // 0 to 7 and stops at 8 because 16 > 10, and the byte loop stops at once, giving 8.
  return b;
}

}  // namespace

// ---- the store over a database file ----

uint16_t TMRVDiskFreeSpaceStore::PageSize() const { return LImage.PageSize(); }

bool TMRVDiskFreeSpaceStore::LockHeader() { return LImage.LockDBHeader(true); }

void TMRVDiskFreeSpaceStore::UnlockHeader() { LImage.UnlockDBHeader(); }

// The header is read from the file first, so the counts reflect what another process wrote.
void TMRVDiskFreeSpaceStore::ReadPageCounts(int32_t& totalPageCount, int32_t& lastUsedPageNo) {
  LImage.ReadDBHeader();
  totalPageCount = LImage.Header().TotalPageCount;
  lastUsedPageNo = LImage.Header().LastUsedPageNo;
}

// Changes the two counts in the image's header and then writes the header back.
void TMRVDiskFreeSpaceStore::WritePageCounts(int32_t totalPageCount, int32_t lastUsedPageNo) {
  LImage.Header().TotalPageCount = totalPageCount;
  LImage.Header().LastUsedPageNo = lastUsedPageNo;
  LImage.WriteDBHeader();
}

// The cast to uint64_t comes before the multiply, so a large page count times the page size cannot
// overflow 32 bits.
void TMRVDiskFreeSpaceStore::ResizePageArray(int32_t totalPageCount) {
  LImage.File().SetSize(LImage.OffsetToFirstPage() + static_cast<uint64_t>(totalPageCount) * LImage.PageSize());
}

// Offset 0 and a page-long span make these whole-page transfers.
void TMRVDiskFreeSpaceStore::ReadPage(int32_t pageNo, std::span<uint8_t> page) {
  LImage.ReadPageRegion(page, pageNo, 0);
}

void TMRVDiskFreeSpaceStore::WritePage(int32_t pageNo, std::span<const uint8_t> page) {
  LImage.WritePageRegion(page, pageNo, 0);
}

// ---- the manager ----

// Holds the database header lock for one allocation or release. A sole
// writer takes the store's lock only to write (`toWrite`).
class TMRVDatabaseFreeSpaceManager::THeaderLock {
 public:
  // A writer that is not sole always takes the store's lock. If the lock fails, the raise comes
  // before the depth is raised, and no destructor runs for a half-built object.
  THeaderLock(TMRVDatabaseFreeSpaceManager& owner, const TMRVErrorDef& lockedError, bool toWrite = false)
      : LOwner(owner), FStoreLocked(!owner.FSoleWriter || toWrite) {
    if (FStoreLocked && !LOwner.LStore.LockHeader()) MRVRaise(lockedError);
    ++LOwner.FHeaderLockDepth;
  }
  THeaderLock(const THeaderLock&) = delete;
  THeaderLock& operator=(const THeaderLock&) = delete;
  ~THeaderLock() {
    // The depth lets locks nest (Extend inside GetPage, Truncate inside FreePage). Only the
    // outermost release drops a shared writer's copies, because another process may change the
    // pages once the lock is gone.
    if (--LOwner.FHeaderLockDepth == 0 && !LOwner.FSoleWriter) LOwner.FLockedMapPages.clear();
    if (!FStoreLocked) return;
    // Destructors are noexcept by default, so an exception escaping here would terminate the
    // program, possibly during unwinding.
    try {
      LOwner.LStore.UnlockHeader();
    } catch (...) {
    }
  }

 private:
  TMRVDatabaseFreeSpaceManager& LOwner;
  bool FStoreLocked;
};

namespace {

constexpr int32_t kFirstGrowth = 6;

// The map bits start right after the page header.
uint8_t* PageData(std::span<uint8_t> page) { return page.data() + kPageHeaderSize; }

}  // namespace

TMRVDatabaseFreeSpaceManager::TMRVDatabaseFreeSpaceManager(TMRVFreeSpaceStore& store, uint16_t pageCountInExtent,
                                                           int32_t totalPageCount, int32_t lastUsedPageNo)
    : LStore(store),
      FPageSize(store.PageSize()),
      FPageCountInExtent(pageCountInExtent),
      FTotalPageCount(totalPageCount),
      FLastUsedPageNo(lastUsedPageNo) {
  // The sizes are validated before anything is derived from them.
  TMRVDatabaseImage::CheckNewSizes(FPageSize, FPageCountInExtent);
  FPageDataSize = static_cast<uint16_t>(FPageSize - kPageHeaderSize);
  // One bit per page. With a data size of 4000 bytes, a PFS page covers 32000 pages, an EAM page
  // covers 16000 extents, and with 8 pages per extent that is 128000 pages.
  FPFSPagesAddressed = int64_t{FPageDataSize} * 8;
  FEAMExtentsAddressed = int64_t{FPageDataSize} * 4;
  FEAMPagesAddressed = FEAMExtentsAddressed * FPageCountInExtent;
  // With those numbers 128000 % 32000 == 0 gives true; with 3 pages per extent, 48000 % 32000 != 0
  // gives false.
  FEAMRangeSpansPFSRanges = FEAMPagesAddressed % FPFSPagesAddressed == 0;
}

// PFS page 0 is page 0; CheckedPageCount raises once the position passes int32_t.
int32_t TMRVDatabaseFreeSpaceManager::PFSPageNo(int64_t index) const {
  return CheckedPageCount(index * FPFSPagesAddressed);
}

int32_t TMRVDatabaseFreeSpaceManager::EAMPageNo(int64_t index) const {
  const int64_t at = index * FEAMPagesAddressed;
  // The EAM page moves one page on when its position is taken by a PFS page. EAM page 0 is
  // therefore page 1, and with the numbers above EAM page 1 is page 128001.
  return CheckedPageCount(at % FPFSPagesAddressed == 0 ? at + 1 : at);
}

bool TMRVDatabaseFreeSpaceManager::IsFreeSpacePage(int64_t p) const {
  // Asked at every page fix: below the second PFS page and the second EAM
  // page only pages 0 and 1 are map pages, with no division.
  if (p >= 2 && p < std::min(FPFSPagesAddressed, FEAMPagesAddressed)) return false;
  // The position inside the PFS range; 0 means p is a PFS page.
  const int64_t inPFSRange = p % FPFSPagesAddressed;
  if (inPFSRange == 0) return true;
  // When every EAM range starts a PFS range (an even extent size), only the
  // page after a PFS page can still be a map page: one division decides the
  // usual case.
  if (FEAMRangeSpansPFSRanges && inPFSRange != 1) return false;
  // An EAM page at its own position; a position shared with a PFS page already returned above.
  if (p % FEAMPagesAddressed == 0) return true;
  // A shifted EAM page: p - 1 is both a PFS and an EAM position, e.g. p = 1 after page 0.
  return p >= 1 && (p - 1) % FPFSPagesAddressed == 0 && (p - 1) % FEAMPagesAddressed == 0;
}

void TMRVDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t pageNo) const {
  // A negative number passes here and is refused later by MarkInPFS's range check.
  if (pageNo == FLastOrdinaryPageNo || pageNo < 0) return;
  if (IsFreeSpacePage(pageNo)) MRVRaise(errors::CannotDeleteSystemPage, pageNo);
  FLastOrdinaryPageNo = pageNo;
}

// Every computed page number passes through here so it can be narrowed to int32_t.
int32_t TMRVDatabaseFreeSpaceManager::CheckedPageCount(int64_t count) const {
  if (count > std::numeric_limits<int32_t>::max()) MRVRaise(errors::TooManyPages, std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(count);
}

int32_t TMRVDatabaseFreeSpaceManager::AddPagesStep() const {
  if (FTotalPageCount == 0) return kFirstGrowth;
  // 1000 pages with 8-page extents give max(8, 100) = 100; 50 pages give max(8, 5) = 8.
  return std::max<int32_t>(FPageCountInExtent, FTotalPageCount / 10);
}

int64_t TMRVDatabaseFreeSpaceManager::SkipFreeSpacePages(int64_t pageNo) const {
  while (IsFreeSpacePage(pageNo)) ++pageNo;
  return pageNo;
}

// The last EAM page that lies inside an array of `totalPageCount` pages, -1
// for none.
int64_t TMRVDatabaseFreeSpaceManager::LastEAMIndex(int64_t totalPageCount) const {
  if (totalPageCount <= 0) return -1;
  // The EAM range holding the last page, whose map page may lie past the end. For 128001 pages, j
  // = 1 and EAMPageNo(1) = 128001 is outside, so the result is 0.
  int64_t j = (totalPageCount - 1) / FEAMPagesAddressed;
  if (EAMPageNo(j) >= totalPageCount) --j;
  return j;
}

void TMRVDatabaseFreeSpaceManager::MapPages(int64_t pageCount, std::vector<int64_t>& out) const {
  if (pageCount <= 0) return;
  // One PFS page for each range that starts inside the array, then the EAM pages; `out` is
  // appended to, not cleared.
  for (int64_t k = 0; k <= (pageCount - 1) / FPFSPagesAddressed; ++k) out.push_back(PFSPageNo(k));
  for (int64_t j = 0; j <= LastEAMIndex(pageCount); ++j) out.push_back(EAMPageNo(j));
}

// A linear search: only the map pages touched by one operation, or by a sole writer, are kept.
TMRVMemoryBlock* TMRVDatabaseFreeSpaceManager::LockedMapPage(int32_t pageNo) {
  for (TLockedMapPage& copy : FLockedMapPages) {
    if (copy.PageNo == pageNo) return &copy.Bytes;
  }
  return nullptr;
}

std::span<uint8_t> TMRVDatabaseFreeSpaceManager::ReadMapPage(int32_t pageNo, uint16_t pageType,
                                                              const TMRVErrorDef& wrongType, TMRVMemoryBlock& scratch) {
  // Copies are used only under the header lock or for a sole writer; otherwise each read goes to
  // the store.
  const bool kept = FHeaderLockDepth > 0 || FSoleWriter;
  TMRVMemoryBlock* copy = kept ? LockedMapPage(pageNo) : nullptr;
  std::span<uint8_t> page;
  // Changes through the returned span alter the kept copy directly, which is why WriteMapPage
  // skips the memcpy when it gets the same pointer.
  if (copy != nullptr && FSoleWriter) {
    // A sole writer's copy is the page itself until the flush: it is read
    // and changed where it is (every page allocation reads and changes two).
    page = copy->Span();
  } else {
    // The caller's scratch block is reused when it is already a page long.
    if (scratch.Size() != FPageSize) scratch = TMRVMemoryBlock(FPageSize, false);
    page = scratch.Span();
    // A shared writer works on a scratch copy, so the kept bytes change only through WriteMapPage.
    if (copy != nullptr) {
      std::memcpy(page.data(), copy->Data(), FPageSize);
    } else {
      LStore.ReadPage(pageNo, page);
      if (kept) {
        TMRVMemoryBlock kept(FPageSize, false), stored;
        std::memcpy(kept.Data(), page.data(), FPageSize);
        // Stored keeps the bytes as the store holds them, so Changed can tell an untouched page
        // from a modified one.
        if (FSoleWriter) {
          stored = TMRVMemoryBlock(FPageSize, false);
          std::memcpy(stored.Data(), page.data(), FPageSize);
        }
        // push_back may reallocate the vector and move the kept blocks, which is one reason
        // earlier spans stop being good.
        FLockedMapPages.push_back({pageNo, std::move(kept), std::move(stored)});
      }
    }
  }
  const uint16_t found = MRVLoadLE<uint16_t>(page.data() + TMRVDiskPageHeader::kPageTypeOffset);
  // The page type is checked on every read, so a page number that misses a map page raises instead
  // of being treated as a bitmap.
  if (found != pageType) MRVRaise(wrongType, MRVPageTypeName(found), MRVPageTypeName(pageType));
  return page;
}

void TMRVDatabaseFreeSpaceManager::WriteMapPage(int32_t pageNo, std::span<const uint8_t> page) {
  TMRVMemoryBlock* copy = LockedMapPage(pageNo);
  if (FSoleWriter) {
    // Written at the next flush.
    if (copy == nullptr) {
      // An empty Stored makes Changed report true, so the next flush writes this page.
      FLockedMapPages.push_back({pageNo, TMRVMemoryBlock(FPageSize, false), TMRVMemoryBlock()});
      copy = &FLockedMapPages.back().Bytes;
    }
    if (copy->Data() != page.data()) std::memcpy(copy->Data(), page.data(), FPageSize);
    return;
  }
  // A copy that may no longer match the store goes before the write is tried.
  if (copy != nullptr) std::erase_if(FLockedMapPages, [&](const TLockedMapPage& c) { return c.PageNo == pageNo; });
  LStore.WritePage(pageNo, page);
  // Outside the lock nothing is kept, because the next read must see other processes' writes.
  if (FHeaderLockDepth == 0) return;
  // The written bytes are kept, so later reads within the same lock need no store read.
  TMRVMemoryBlock kept(FPageSize, false);
  std::memcpy(kept.Data(), page.data(), FPageSize);
  FLockedMapPages.push_back({pageNo, std::move(kept), TMRVMemoryBlock()});
}

void TMRVDatabaseFreeSpaceManager::WriteFreshMapPage(int32_t pageNo, uint16_t pageType) {
  TMRVMemoryBlock page(FPageSize);
  MRVInitPage(page.Span(), pageType);
  // Sets the first map entry. For a PFS page this is its own bit, marking itself used; for an EAM
  // page it sets extent 0 to 1, meaning some page is free.
  PageData(page.Span())[0] = 1;
  WriteMapPage(pageNo, page.Span());
}

void TMRVDatabaseFreeSpaceManager::MarkPage(int32_t pageNo, bool used) {
  // PFS first, so the EAM refresh reads the new bit.
  MarkInPFS(pageNo, used, errors::WrongPageTypePfsMark);
  UpdateEAM(pageNo);
}

void TMRVDatabaseFreeSpaceManager::MarkInPFS(int32_t pageNo, bool used, const TMRVErrorDef& wrongType) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) MRVRaise(errors::PfsPageNotAddressable, pageNo, FTotalPageCount);
  TMRVMemoryBlock scratch;
  const std::span<uint8_t> page = ReadMapPage(PFSPageNo(pageNo / FPFSPagesAddressed), ptPFS, wrongType, scratch);
  // Page 32005 with 32000-page ranges maps to PFS page 1 (page 32000), bit 5, byte 0, mask 0x20.
  const int64_t bit = pageNo % FPFSPagesAddressed;
  uint8_t& byte = PageData(page)[bit / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  if (used && (byte & mask) != 0) MRVRaise(errors::PageAlreadyUsed, pageNo);
  if (!used && (byte & mask) == 0) MRVRaise(errors::PageAlreadyFree, pageNo);
  // XOR flips the bit; the two checks above guarantee it was in the opposite state.
  byte = static_cast<uint8_t>(byte ^ mask);
  WriteMapPage(PFSPageNo(pageNo / FPFSPagesAddressed), page);
}

void TMRVDatabaseFreeSpaceManager::UpdateEAM(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) MRVRaise(errors::EamPageNotAddressable, pageNo, FTotalPageCount);
  // The extent, then which EAM page covers it.
  const int64_t extent = pageNo / FPageCountInExtent;
  const int64_t eamIndex = extent / FEAMExtentsAddressed;
  const int32_t eamPageNo = EAMPageNo(eamIndex);
  if (eamPageNo >= FTotalPageCount) return;  // the range's map page is not part of the file (yet)

  // Look the extent's pages up until both a used and a free one were seen.
  TMRVMemoryBlock scratch;
  std::span<uint8_t> pfs;
  int64_t pfsLoaded = -1;
  bool anyFree = false;
  bool anyUsed = false;
  const int64_t first = extent * FPageCountInExtent;
  for (int64_t p = first; p < first + FPageCountInExtent && !(anyFree && anyUsed); ++p) {
    const int64_t pfsIndex = p / FPFSPagesAddressed;
    bool used = false;
    // Pages past the end, or whose PFS page lies beyond the last used page, count as free without
    // any read.
    if (p < FTotalPageCount && PFSPageNo(pfsIndex) <= FLastUsedPageNo) {
      // A loaded PFS page is reused across the extent; the extent spans a second PFS page only
      // when the extent size does not divide the range.
      if (pfsIndex != pfsLoaded) {
        pfs = ReadMapPage(PFSPageNo(pfsIndex), ptPFS, errors::WrongPageTypeEamMark, scratch);
        pfsLoaded = pfsIndex;
      }
      const int64_t bit = p % FPFSPagesAddressed;
      used = (PageData(pfs)[bit / 8] & (1u << (bit % 8))) != 0;
    }
    (used ? anyUsed : anyFree) = true;
  }
  // 1 if any page is free, 3 if all are used; this code never writes 0.
  const uint8_t value = anyFree ? 1 : 3;

  // This read reuses the scratch block, so the PFS span is not touched afterwards.
  const std::span<uint8_t> eam = ReadMapPage(eamPageNo, ptEAM, errors::WrongPageTypeEamMark, scratch);
  const int64_t entry = extent % FEAMExtentsAddressed;
  // Four 2-bit entries per byte: entry 10 is byte 2, shift 4.
  uint8_t& byte = PageData(eam)[entry / 4];
  const int shift = static_cast<int>(2 * (entry % 4));
  const uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (unsigned{value} << shift));
  // An unchanged entry is not written.
  if (updated == byte) return;
  byte = updated;
  WriteMapPage(eamPageNo, eam);
}

int32_t TMRVDatabaseFreeSpaceManager::SearchEAM(int64_t eamIndex) {
  TMRVMemoryBlock scratch;
  const uint8_t* data = PageData(ReadMapPage(EAMPageNo(eamIndex), ptEAM, errors::WrongPageTypeSearch, scratch));

  // The first extent whose "full" bit is clear; only that one is tried.
  int64_t extent = -1;
  // FirstNotFull skips 0xFF bytes, whose four extents all hold 3.
  for (int64_t b = FirstNotFull(data, 0, FPageDataSize); b < FPageDataSize && extent < 0;
       b = FirstNotFull(data, b + 1, FPageDataSize)) {
    for (int pair = 0; pair < 4; ++pair) {
      // The high bit of the pair is clear for values 0 and 1, i.e. for an extent not recorded as
      // full.
      if (((data[b] >> (2 * pair)) & 2) == 0) {
        // Entry b * 4 + pair of this EAM page; e.g. EAM index 1, byte 2, pair 3 gives 16000 + 11 =
        // 16011.
        extent = eamIndex * FEAMExtentsAddressed + b * 4 + pair;
        break;
      }
    }
  }
  if (extent < 0) return -1;
  const int64_t first = extent * FPageCountInExtent;
  // The last page is clamped to the file end; an extent that begins past the end has first > last.
  const int64_t last = std::min<int64_t>(first + FPageCountInExtent, FTotalPageCount) - 1;
  if (first > last) return -1;

  // The lowest clear bit in the PFS pages that cover the extent.
  for (int64_t k = first / FPFSPagesAddressed; k <= last / FPFSPagesAddressed; ++k) {
    // Each PFS page is scanned from its start, not from the extent's first page.
    data = PageData(ReadMapPage(PFSPageNo(k), ptPFS, errors::WrongPageTypeSearch, scratch));
    for (int64_t b = FirstNotFull(data, 0, FPageDataSize); b < FPageDataSize;
         b = FirstNotFull(data, b + 1, FPageDataSize)) {
      for (int bit = 0; bit < 8; ++bit) {
        const int64_t p = k * FPFSPagesAddressed + b * 8 + bit;
        // A map page whose bit was lost is never handed out.
        if ((data[b] & (1u << bit)) != 0 || IsFreeSpacePage(p)) continue;
        // The lowest clear non-map bit decides: if it lies past the file end, -1 is returned and
        // later PFS pages are not tried.
        return p < FTotalPageCount ? static_cast<int32_t>(p) : -1;
      }
    }
  }
  return -1;
}

int32_t TMRVDatabaseFreeSpaceManager::Search() {
  // With nothing in use, Extend must lay the maps out, so no search is made.
  if (FLastUsedPageNo == -1) return -1;
  const int64_t lastEam = LastEAMIndex(FTotalPageCount);
  if (lastEam < 0) return -1;
  // The last EAM range is tried first, then the earlier ones from 0.
  int32_t found = SearchEAM(lastEam);
  for (int64_t j = 0; found < 0 && j < lastEam; ++j) found = SearchEAM(j);
  // The page is claimed in both maps before it is returned.
  if (found >= 0) MarkPage(found, true);
  return found;
}

int32_t TMRVDatabaseFreeSpaceManager::Extend() {
  // With nothing in use the maps are laid out afresh.
  const int64_t oldTotal = FLastUsedPageNo == -1 ? 0 : FTotalPageCount;
  // The first non-map page after the last used one; e.g. last used 31999 skips the PFS page 32000
  // and gives 32001.
  const int64_t candidate = SkipFreeSpacePages(int64_t{FLastUsedPageNo} + 1);
  int64_t step = AddPagesStep();
  // Grow far enough to include the candidate.
  if (candidate >= FTotalPageCount + step) step = candidate - FTotalPageCount + 1;
  while (IsFreeSpacePage(FTotalPageCount + step - 1)) ++step;  // never end on a map page
  const int32_t newTotal = CheckedPageCount(FTotalPageCount + step);

  if (FSoleWriter) {
    // Growing leaves every kept map page as it is.
    THeaderLock lock(*this, errors::DatabaseLockedOnAllocate, true);
    LStore.ResizePageArray(newTotal);
  } else {
    LStore.ResizePageArray(newTotal);
    // The copies are dropped whenever the array is resized, as the member's rule requires.
    FLockedMapPages.clear();
  }
  FTotalPageCount = newTotal;

  // Ceiling division: the first PFS page at or past the old end. An old total of 32000 gives 1; 0
  // gives 0.
  const int64_t firstPfs = (oldTotal + FPFSPagesAddressed - 1) / FPFSPagesAddressed;
  const int64_t lastPfs = (newTotal - 1) / FPFSPagesAddressed;
  const int64_t firstEam = LastEAMIndex(oldTotal) + 1;
  const int64_t lastEam = LastEAMIndex(newTotal);
  for (int64_t k = firstPfs; k <= lastPfs; ++k) WriteFreshMapPage(PFSPageNo(k), ptPFS);
  for (int64_t j = firstEam; j <= lastEam; ++j) WriteFreshMapPage(EAMPageNo(j), ptEAM);

  // Set before marking, so UpdateEAM reads the new PFS pages, which now lie at or below the last
  // used page.
  FLastUsedPageNo = static_cast<int32_t>(candidate);
  // Fresh EAM pages do not mark themselves in PFS, unlike fresh PFS pages.
  for (int64_t j = firstEam; j <= lastEam; ++j) MarkPage(EAMPageNo(j), true);
  // PFS pages already hold their own bit; only their extents' EAM entries need refreshing.
  for (int64_t k = firstPfs; k <= lastPfs; ++k) UpdateEAM(PFSPageNo(k));
  MarkPage(static_cast<int32_t>(candidate), true);
  return static_cast<int32_t>(candidate);
}

// The counts as another process may have left them; the header lock is held.
// A sole writer's own counts are the current ones.
void TMRVDatabaseFreeSpaceManager::ReloadPageCounts(int32_t& headerTotal, int32_t& headerLastUsed) {
  if (FSoleWriter) {
    headerTotal = FTotalPageCount;
    headerLastUsed = FLastUsedPageNo;
    return;
  }
  // Another process may have grown or shrunk the file since the last operation.
  LStore.ReadPageCounts(headerTotal, headerLastUsed);
  FTotalPageCount = headerTotal;
  FLastUsedPageNo = headerLastUsed;
}

int32_t TMRVDatabaseFreeSpaceManager::GetPage(int32_t /*desiredStartPageNo*/) {
  THeaderLock lock(*this, errors::DatabaseLockedOnAllocate);
  int32_t headerTotal = 0;
  int32_t headerLastUsed = 0;
  // headerTotal and headerLastUsed keep the header's values, so WriteChangedCounts can skip an
  // unchanged header.
  ReloadPageCounts(headerTotal, headerLastUsed);

  int32_t pageNo = Search();
  if (pageNo < 0) pageNo = Extend();
  // Search may return a page below the last used one; Extend has already raised it.
  FLastUsedPageNo = std::max(FLastUsedPageNo, pageNo);
  WriteChangedCounts(headerTotal, headerLastUsed);
  return pageNo;
}

int32_t TMRVDatabaseFreeSpaceManager::ScanLastUsed() {
  if (FTotalPageCount <= 0) return -1;
  TMRVMemoryBlock scratch;
  // PFS pages are scanned from the last one down; bytes of 0 are skipped whole.
  for (int64_t k = (int64_t{FTotalPageCount} - 1) / FPFSPagesAddressed; k >= 0; --k) {
    const uint8_t* data = PageData(ReadMapPage(PFSPageNo(k), ptPFS, errors::WrongPageTypeLastUsed, scratch));
    for (int64_t b = FPageDataSize - 1; b >= 0; --b) {
      if (data[b] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        const int64_t p = k * FPFSPagesAddressed + b * 8 + bit;
        // Map pages and bits past the end are not counted, so a file holding only map pages gives
        // -1.
        if ((data[b] & (1u << bit)) != 0 && p < FTotalPageCount && !IsFreeSpacePage(p)) {
          return static_cast<int32_t>(p);
        }
      }
    }
  }
  return -1;
}

void TMRVDatabaseFreeSpaceManager::Truncate(int32_t newTotal) {
  // An EAM page that is cut off while its PFS page stays must lose its bit,
  // or growing over it again would find it "already used".
  for (int64_t j = LastEAMIndex(newTotal) + 1; j <= LastEAMIndex(FTotalPageCount); ++j) {
    const int32_t eamPageNo = EAMPageNo(j);
    // Its bit is cleared only if its PFS page survives the cut.
    if (PFSPageNo(eamPageNo / FPFSPagesAddressed) < newTotal) MarkInPFS(eamPageNo, false, errors::WrongPageTypePfsMark);
  }
  FTotalPageCount = newTotal;
  // A sole writer takes the store's lock here, and writes what it kept
  // before the file is cut.
  std::optional<THeaderLock> lock;
  if (FSoleWriter) {
    lock.emplace(*this, errors::DatabaseLockedOnRelease, true);
    // Pages at or past the cut are forgotten rather than written.
    WriteChangedMapPages(newTotal);
  }
  // The header first: a file longer than its header says is harmless, a
  // shorter one is not.
  LStore.WritePageCounts(FTotalPageCount, FLastUsedPageNo);
  // The stored counts now match, so CountsChanged is false.
  FStoredTotal = FTotalPageCount;
  FStoredLastUsed = FLastUsedPageNo;
  LStore.ResizePageArray(FTotalPageCount);
  // Cleared for both kinds of writer after the resize.
  FLockedMapPages.clear();
}

void TMRVDatabaseFreeSpaceManager::FreePage(int32_t pageNo, bool shrink) {
  // Checked before the lock is taken, so a map page is refused without locking.
  CheckPageNoForSystemPages(pageNo);
  THeaderLock lock(*this, errors::DatabaseLockedOnRelease);
  int32_t headerTotal = 0;
  int32_t headerLastUsed = 0;
  ReloadPageCounts(headerTotal, headerLastUsed);

  MarkPage(pageNo, false);
  // Rescanned because the freed page may have been the last used one.
  FLastUsedPageNo = ScanLastUsed();
  // Truncate writes the counts itself; otherwise only changed counts are written.
  if (!shrink || !TruncateBySteps()) WriteChangedCounts(headerTotal, headerLastUsed);
}

bool TMRVDatabaseFreeSpaceManager::TruncateBySteps() {
  const int32_t step = DelPagesStep();
  // Total 1000, last used 700, step 100: 299 unused, 200 cut, new total 800.
  const int32_t unused = FTotalPageCount - FLastUsedPageNo - 1;
  if (unused < step) return false;
  Truncate(FTotalPageCount - unused / step * step);
  return true;
}

void TMRVDatabaseFreeSpaceManager::WriteChangedCounts(int32_t headerTotal, int32_t headerLastUsed) {
  if (FSoleWriter) return;  // written when flushed
  if (FTotalPageCount != headerTotal || FLastUsedPageNo != headerLastUsed) {
    LStore.WritePageCounts(FTotalPageCount, FLastUsedPageNo);
  }
}

void TMRVDatabaseFreeSpaceManager::TruncateFreeTail() {
  THeaderLock lock(*this, errors::DatabaseLockedOnRelease);
  int32_t headerTotal = 0;
  int32_t headerLastUsed = 0;
  ReloadPageCounts(headerTotal, headerLastUsed);
  TruncateBySteps();
}

void TMRVDatabaseFreeSpaceManager::TruncateToLastUsed() {
  THeaderLock lock(*this, errors::DatabaseLockedOnRelease);
  int32_t headerTotal = 0;
  int32_t headerLastUsed = 0;
  ReloadPageCounts(headerTotal, headerLastUsed);
  // E.g. 1000 pages with last used 700 become 701 pages.
  if (FTotalPageCount > FLastUsedPageNo + 1) Truncate(FLastUsedPageNo + 1);
}

bool TMRVDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) return false;
  const int32_t pfsPageNo = PFSPageNo(pageNo / FPFSPagesAddressed);
  // A PFS page beyond the last used page is not read and reports free.
  if (pfsPageNo > FLastUsedPageNo) return false;
  TMRVMemoryBlock scratch;
  const std::span<uint8_t> page = ReadMapPage(pfsPageNo, ptPFS, errors::WrongPageTypeUsage, scratch);
  const int64_t bit = pageNo % FPFSPagesAddressed;
  return (PageData(page)[bit / 8] & (1u << (bit % 8))) != 0;
}

// ---- a sole writer's deferred writes ----

void TMRVDatabaseFreeSpaceManager::SetSoleWriter(bool value) {
  if (value == FSoleWriter) return;
  // Switching off first flushes, so the store holds everything a shared writer will read.
  if (!value) Flush();
  FSoleWriter = value;
  // The counts are those the store holds: the last operation wrote them.
  FStoredTotal = FTotalPageCount;
  FStoredLastUsed = FLastUsedPageNo;
  // Inside a held lock the copies stay, since the lock's own rules still apply to them.
  if (FHeaderLockDepth == 0) FLockedMapPages.clear();
}

bool TMRVDatabaseFreeSpaceManager::TLockedMapPage::Changed() const {
  // An empty Stored means the store's bytes are unknown, so the page counts as changed.
  return Stored.Size() == 0 || std::memcmp(Bytes.Data(), Stored.Data(), Bytes.Size()) != 0;
}

bool TMRVDatabaseFreeSpaceManager::HasPendingWrites() const {
  if (!FSoleWriter) return false;
  return CountsChanged() ||
         std::any_of(FLockedMapPages.begin(), FLockedMapPages.end(), [](const TLockedMapPage& c) { return c.Changed(); });
}

void TMRVDatabaseFreeSpaceManager::WriteChangedMapPages(int32_t limit) {
  // Pages past the limit are dropped first, so nothing is written beyond the array.
  std::erase_if(FLockedMapPages, [&](const TLockedMapPage& c) { return c.PageNo >= limit; });
  for (TLockedMapPage& c : FLockedMapPages) {
    if (!c.Changed()) continue;
    LStore.WritePage(c.PageNo, c.Bytes.Span());
    if (c.Stored.Size() == 0) c.Stored = TMRVMemoryBlock(FPageSize, false);
    // Stored is brought up to date, so an unchanged page is skipped at the next flush.
    std::memcpy(c.Stored.Data(), c.Bytes.Data(), FPageSize);
  }
}

void TMRVDatabaseFreeSpaceManager::Flush() {
  if (!HasPendingWrites()) return;
  // `toWrite` makes a sole writer actually take the store's lock for these writes.
  THeaderLock lock(*this, errors::DatabaseLockedOnAllocate, true);
  WriteChangedMapPages(FTotalPageCount);
  if (CountsChanged()) {
    LStore.WritePageCounts(FTotalPageCount, FLastUsedPageNo);
    FStoredTotal = FTotalPageCount;
    FStoredLastUsed = FLastUsedPageNo;
  }
}

}  // namespace veltrane
