#include "core/MRVPageManager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"

namespace veltrane {
namespace {

// A scan: more than kScanRun reads from the store running, each at most
// kScanGap page numbers past the one before (record pages filled together lie
// between the index pages added with them).
constexpr int32_t kScanGap = 8;
constexpr int32_t kScanRun = 32;

constexpr int32_t kMaxCacheCapacity = 1000;
constexpr uint64_t kCacheBytesPerPage = 65536;

int32_t InitialCacheCapacity() {
  const uint64_t byMemory = TMRVMemoryManager::Instance().GetFreeMemorySize() / kCacheBytesPerPage;
  return static_cast<int32_t>(std::min<uint64_t>(kMaxCacheCapacity, byMemory));
}

size_t TableStateIndex(int32_t sessionID) { return static_cast<size_t>(std::max(sessionID + 2, 0)); }

}  // namespace

// ---- page ----

TMRVPage::TMRVPage(TMRVPageManager& pageManager, int32_t pageNo) : LPageManager(pageManager), FPageNo(pageNo) {}

bool TMRVPage::HasHeader() const { return LPageManager.PageHeaderSize() >= kPageHeaderSize; }


void TMRVPage::InitHeader(uint16_t pageType) {
  if (FBuffer == nullptr || !HasHeader()) return;
  TMRVDiskPageHeader header;
  header.PageType = pageType;
  header.Store(std::span<uint8_t>(FBuffer, kPageHeaderSize));
}

void TMRVPage::AllocPageBuffer() {
  FOwned = TMRVMemoryBlock(LPageManager.PageSize());
  FBuffer = FOwned.Data();
  FBufferSize = FOwned.Size();
  FOwnBuffer = true;
  InitHeader();
}

void TMRVPage::ClearPageBuffer() {
  if (FBuffer != nullptr) std::memset(FBuffer, 0, FBufferSize);
}

void TMRVPage::FreeAndNilPageBuffer() {
  FOwned.Reset();
  FBuffer = nullptr;
  FBufferSize = 0;
  FOwnBuffer = true;
}

void TMRVPage::SetBorrowedBuffer(uint8_t* buffer) {
  FOwned.Reset();
  FBuffer = buffer;
  FBufferSize = buffer != nullptr ? LPageManager.PageSize() : 0;
  FOwnBuffer = false;
}

void TMRVPage::EnlargePageBuffer(size_t newSize) {
  if (FBuffer == nullptr) MRVRaise(errors::InvalidPageBufferNil);
  if (newSize < LPageManager.PageSize()) MRVRaise(errors::InvalidPageModification);
  if (FOwnBuffer) {
    FOwned.Resize(newSize);
  } else {
    TMRVMemoryBlock owned(newSize);
    std::memcpy(owned.Data(), FBuffer, std::min(FBufferSize, newSize));
    FOwned = std::move(owned);
    FOwnBuffer = true;
  }
  FBuffer = FOwned.Data();
  FBufferSize = FOwned.Size();
}

void TMRVPage::Synchronize() { LPageManager.SynchronizePage(*this); }

bool TMRVPage::CanRecycle() const {
  return FOwnBuffer && FBuffer != nullptr && FBufferSize == LPageManager.PageSize() && FParentList == nullptr &&
         FUseCount == 0;
}

void TMRVPage::Recycle(int32_t pageNo, bool zeroFill) {
  FPageNo = pageNo;
  if (zeroFill) {
    ClearPageBuffer();
    InitHeader();
  }
  FScanned = false;
  FIsDirty = false;
  FSessionID = kInvalidSessionID;
  FReloaded = false;
  FEncryptionEnabled = true;
  FTableStates.clear();
}

bool TMRVPage::GetTableState(int32_t sessionID, int32_t& tableState) const {
  const size_t i = TableStateIndex(sessionID);
  if (i >= FTableStates.size() || !FTableStates[i].IsTableStateValueAssigned) return false;
  tableState = FTableStates[i].TableState;
  return true;
}

void TMRVPage::SetTableState(int32_t sessionID, int32_t tableState) {
  const size_t i = TableStateIndex(sessionID);
  if (i >= FTableStates.size()) FTableStates.resize(i + 1);
  FTableStates[i] = {tableState, true};
}

uint16_t TMRVPage::PageType() const { return MRVLoadLE<uint16_t>(FBuffer + TMRVDiskPageHeader::kPageTypeOffset); }
void TMRVPage::SetPageType(uint16_t pageType) {
  MRVStoreLE(FBuffer + TMRVDiskPageHeader::kPageTypeOffset, pageType);
}
int32_t TMRVPage::State() const { return MRVLoadLE<int32_t>(FBuffer + TMRVDiskPageHeader::kStateOffset); }
void TMRVPage::SetState(int32_t state) { MRVStoreLE(FBuffer + TMRVDiskPageHeader::kStateOffset, state); }
int32_t TMRVPage::NextPageNo() const {
  return MRVLoadLE<int32_t>(FBuffer + TMRVDiskPageHeader::kNextPageNoOffset);
}
void TMRVPage::SetNextPageNo(int32_t pageNo) {
  MRVStoreLE(FBuffer + TMRVDiskPageHeader::kNextPageNoOffset, pageNo);
}

// ---- sorted page list ----

std::vector<int32_t> TMRVSortedPageList::PageNumbers() const {
  std::vector<int32_t> numbers;
  numbers.reserve(static_cast<size_t>(FCount));
  for (const TSlot& slot : FSlots) {
    if (slot.Page) numbers.push_back(slot.PageNo);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

ptrdiff_t TMRVSortedPageList::SlotOf(int32_t pageNo) const {
  if (FCount == 0) return -1;
  const size_t mask = FSlots.size() - 1;
  for (size_t i = Home(pageNo);; i = (i + 1) & mask) {
    const TSlot& slot = FSlots[i];
    if (!slot.Page) return -1;
    if (slot.PageNo == pageNo) return static_cast<ptrdiff_t>(i);
  }
}

void TMRVSortedPageList::Resize(size_t size) {
  std::vector<TSlot, TMRVAllocator<TSlot>> old;
  if (size > 0) old.resize(size);
  old.swap(FSlots);
  FShift = MRVSlotShift(size);
  if (size == 0) return;
  const size_t mask = size - 1;
  for (TSlot& slot : old) {
    if (!slot.Page) continue;
    size_t i = Home(slot.PageNo);
    while (FSlots[i].Page) i = (i + 1) & mask;
    FSlots[i] = std::move(slot);
  }
}

TMRVPage* TMRVSortedPageList::Find(int32_t pageNo) const {
  if (FLastFound != nullptr && FLastFound->PageNo() == pageNo) return FLastFound;
  // A session's list is empty while it only reads: no hashing then.
  const ptrdiff_t at = SlotOf(pageNo);
  if (at < 0) return nullptr;
  FLastFound = FSlots[static_cast<size_t>(at)].Page.get();
  return FLastFound;
}

void TMRVSortedPageList::LinkNewest(TMRVPage* page) {
  page->FLRUPrior = FNewest;
  page->FLRUNext = nullptr;
  (FNewest != nullptr ? FNewest->FLRUNext : FOldest) = page;
  FNewest = page;
}

void TMRVSortedPageList::LinkOldest(TMRVPage* page) {
  page->FLRUPrior = nullptr;
  page->FLRUNext = FOldest;
  (FOldest != nullptr ? FOldest->FLRUPrior : FNewest) = page;
  FOldest = page;
}

void TMRVSortedPageList::Unlink(TMRVPage* page) {
  (page->FLRUPrior != nullptr ? page->FLRUPrior->FLRUNext : FOldest) = page->FLRUNext;
  (page->FLRUNext != nullptr ? page->FLRUNext->FLRUPrior : FNewest) = page->FLRUPrior;
  page->FLRUPrior = page->FLRUNext = nullptr;
}

TMRVSortedPageList::~TMRVSortedPageList() {
  if (FCount > 0) ++*FMoves;
}

TMRVPage* TMRVSortedPageList::Insert(TMRVPagePtr page) {
  const int32_t pageNo = page->PageNo();
  TMRVPage* result = page.get();
  if (SlotOf(pageNo) >= 0) MRVRaise(errors::PageAlreadyInList, pageNo);
  if (static_cast<size_t>(FCount + 1) * 2 > FSlots.size()) Resize(FSlots.empty() ? 16 : FSlots.size() * 2);
  const size_t mask = FSlots.size() - 1;
  size_t i = Home(pageNo);
  while (FSlots[i].Page) i = (i + 1) & mask;
  FSlots[i].PageNo = pageNo;
  FSlots[i].Page = std::move(page);
  ++FCount;
  result->FLRUStamp = ++FLRUCount;
  LinkNewest(result);
  result->FParentList = this;
  ++*FMoves;
  return result;
}

TMRVPagePtr TMRVSortedPageList::Extract(int32_t pageNo) {
  if (FCount == 0) MRVRaise(errors::SortedListDeleteEmpty);
  const ptrdiff_t at = SlotOf(pageNo);
  if (at < 0) MRVRaise(errors::SortedListDeleteNotFound, pageNo, ItemCount());
  auto hole = static_cast<size_t>(at);
  TMRVPagePtr page = std::move(FSlots[hole].Page);
  --FCount;
  // The entries after the hole that may sit in it (their home is not in
  // the cyclic range after the hole up to them) move back.
  const size_t mask = FSlots.size() - 1;
  for (size_t j = (hole + 1) & mask; FSlots[j].Page; j = (j + 1) & mask) {
    const size_t home = Home(FSlots[j].PageNo);
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      FSlots[hole] = std::move(FSlots[j]);
      hole = j;
    }
  }
  // A list emptied page by page (a commit's) is walked whole by the next
  // one: the table shrinks with it.
  if (FSlots.size() > 16 && static_cast<size_t>(FCount) * 8 < FSlots.size()) Resize(FCount == 0 ? 0 : FSlots.size() / 4);
  if (FLastFound == page.get()) FLastFound = nullptr;
  Unlink(page.get());
  page->FParentList = nullptr;
  ++*FMoves;
  return page;
}

void TMRVSortedPageList::UpdateLRU(TMRVPage& page) {
  if (page.FParentList != this) MRVRaise(errors::PageNotFound);
  page.FLRUStamp = ++FLRUCount;
  if (FNewest == &page) return;  // a reader going through one page's records
  Unlink(&page);
  LinkNewest(&page);
}

void TMRVSortedPageList::MakeOldest(TMRVPage& page) {
  if (page.FParentList != this) MRVRaise(errors::PageNotFound);
  page.FLRUStamp = FOldest != nullptr ? FOldest->FLRUStamp - 1 : ++FLRUCount;
  Unlink(&page);
  LinkOldest(&page);
}

TMRVPage* TMRVSortedPageList::LeastRecentlyUnfixed() const {
  // Oldest first; fixed pages are few, so this stops after a handful of steps.
  for (TMRVPage* page = FOldest; page != nullptr; page = page->FLRUNext) {
    if (page->UseCount() == 0) return page;
  }
  return nullptr;
}

void TMRVSortedPageList::Clear() {
  ++*FMoves;
  FOldest = FNewest = nullptr;
  FLastFound = nullptr;
  Resize(0);
  FCount = 0;
}

// ---- page manager ----

TMRVPageManager::TMRVPageManager(uint16_t pageSize, uint16_t pageHeaderSize) : FCacheCapacity(InitialCacheCapacity()) {
  SetPageGeometry(pageSize, pageHeaderSize);
}

TMRVPageManager::~TMRVPageManager() { DiscardAllPages(); }

void TMRVPageManager::SetPageGeometry(uint16_t pageSize, uint16_t pageHeaderSize) {
  FSparePage.reset();
  FPageSize = pageSize;
  FPageHeaderSize = pageHeaderSize;
  FPageDataSize = static_cast<uint16_t>(pageSize - pageHeaderSize);
}

void TMRVPageManager::SetCacheCapacity(int32_t capacity) {
  FCacheCapacity = std::max(capacity, 0);
  EvictPages();
}

int32_t TMRVPageManager::GetPageCount() { return FPageCount; }
bool TMRVPageManager::PageIsCurrent(int32_t, TMRVPage&) { return false; }
void TMRVPageManager::MarkPageCurrent(int32_t, TMRVPage&) {}
void TMRVPageManager::LoadFromStream(TMRVByteReader&) {}
void TMRVPageManager::SaveToStream(TMRVByteWriter&) {}
void TMRVPageManager::SynchronizePage(TMRVPage&) {}

void TMRVPageManager::CheckWritable() const {
  if (FCommitFailed) MRVRaise(errors::ReadOnlyAfterFailedCommit);
}

TMRVSessionPageInfo* TMRVPageManager::SearchSession(int32_t sessionID) const {
  for (const auto& info : FSessions) {
    if (info->SessionID == sessionID) {
      FLastSession = info.get();
      return FLastSession;
    }
  }
  return nullptr;
}

TMRVSessionPageInfo& TMRVPageManager::AddSession(int32_t sessionID) {
  if (sessionID == kInvalidSessionID) MRVRaise(errors::InvalidSessionID);
  if (TMRVSessionPageInfo* info = FindSession(sessionID)) return *info;
  FSessions.push_back(std::make_unique<TMRVSessionPageInfo>(sessionID, FPageMoves));
  FLastSession = FSessions.back().get();
  return *FLastSession;
}

bool TMRVPageManager::HasChanges(int32_t sessionID) const {
  const TMRVSessionPageInfo* info = FindSession(sessionID);
  return info != nullptr && !info->Empty();
}

bool TMRVPageManager::HasAnyChanges() const {
  return std::any_of(FSessions.begin(), FSessions.end(), [](const auto& info) { return info && !info->Empty(); });
}

void TMRVPageManager::CheckPageType(const TMRVPage& page, uint16_t pageType) const {
  if (FIgnoreCRCErrors || pageType == kAnyPageType || !page.HasHeader()) return;
  if (page.PageType() != pageType) MRVRaise(errors::InvalidPageTypeFound, pageType, page.PageType());
}

// A page read from the store and checked. It joins the cache only once it is
// good: a page that failed is never handed out later as if it were.
TMRVPagePtr TMRVPageManager::LoadPage(int32_t pageNo, uint16_t pageType) {
  TMRVPagePtr page;
  if (FSparePage) {
    page = std::move(FSparePage);
    page->Recycle(pageNo, false);
  } else {
    page = std::make_unique<TMRVPage>(*this, pageNo);
    page->AllocPageBuffer();
  }
  if (!InternalReadPage(*page)) MRVRaise(errors::ErrorReadingPage, pageNo, pageType);
  CheckPageType(*page, pageType);
  return page;
}

TMRVPage* TMRVPageManager::GetPage(int32_t sessionID, int32_t pageNo, uint16_t pageType, bool synchronizeAllowed) {
  TMRVSessionPageInfo& info = SessionInfo(sessionID);
  TMRVPage* page = info.DirtyPages.Find(pageNo);
  if (page != nullptr) {
    CheckPageType(*page, pageType);
  } else {
    page = FSharedPages.Find(pageNo);
    if (page == nullptr) {
      // Within a scan the scan's previous page goes first when the cache is
      // full, so that a scan through more pages than the cache holds keeps
      // the cache's other pages.
      const bool ascending = FLastLoadedPageNo != kNoPageNo && pageNo > FLastLoadedPageNo &&
                             pageNo - FLastLoadedPageNo <= kScanGap;
      FAscendingReads = ascending ? FAscendingReads + 1 : 0;
      const bool scan = FAscendingReads > kScanRun;
      if (scan) {
        TMRVPage* prior = FSharedPages.Find(FLastLoadedPageNo);
        if (prior != nullptr && prior->FScanned) FSharedPages.MakeOldest(*prior);
      }
      page = FSharedPages.Insert(LoadPage(pageNo, pageType));
      page->FScanned = scan;
      FLastLoadedPageNo = pageNo;
      MarkPageCurrent(sessionID, *page);
    } else {
      // Asked for again outside its scan: an ordinary page from now on.
      if (page->FScanned && pageNo != FLastLoadedPageNo) page->FScanned = false;
      CheckPageType(*page, pageType);
      if (synchronizeAllowed && !PageIsCurrent(sessionID, *page)) {
        try {
          ++FChangeGeneration;  // the bytes may change under the same object
          page->Synchronize();
        } catch (...) {
          if (page->UseCount() == 0) FSharedPages.Delete(pageNo);
          throw;
        }
        MarkPageCurrent(sessionID, *page);
      }
    }
  }
  if (page->FUseCount > 0 && page->FSessionID != sessionID) MRVRaise(errors::PageUsedByOtherSession);
  page->FSessionID = sessionID;
  if (page->FUseCount++ == 0 && page->FParentList == &FSharedPages) ++info.FixedSharedPages;
  return page;
}

TMRVPage* TMRVPageManager::AddPage(int32_t sessionID, uint16_t pageType) {
  CheckWritable();
  TMRVSessionPageInfo& info = SessionInfo(sessionID);
  auto page = std::make_unique<TMRVPage>(*this);
  InternalAddPage(*page);
  const int32_t pageNo = page->PageNo();
  if (pageNo == kNoPageNo) MRVRaise(errors::InvalidPageNumberOnAdd);
  if (page->Buffer() == nullptr) page->AllocPageBuffer();
  if (page->HasHeader()) {
    page->SetPageType(pageType);
    page->SetState(MRVNewPageState());
  }
  page->FUseCount = 1;
  page->FSessionID = sessionID;
  page->FIsDirty = true;
  page->FReloaded = false;
  // A copy left from the number's earlier life is stale.
  if (TMRVPage* stale = FSharedPages.Find(pageNo)) {
    if (stale->UseCount() > 0) MRVRaise(errors::PageUsedByOtherSession);
    FSharedPages.Delete(pageNo);
  }
  TMRVPage* result = info.DirtyPages.Insert(std::move(page));
  info.AddedPageNumbers.Append(pageNo);
  return result;
}

void TMRVPageManager::PutPage(TMRVPage* page) {
  if (page == nullptr || page->FUseCount <= 0) return;
  if (--page->FUseCount > 0) return;
  page->FReloaded = false;
  if (page->FParentList != &FSharedPages) return;
  TMRVSessionPageInfo& info = SessionInfo(page->FSessionID);
  --info.FixedSharedPages;
  const int32_t pageNo = page->PageNo();
  if (page->FIsDirty) {
    // A page changed while fixed becomes the session's own copy.
    info.DirtyPages.Insert(FSharedPages.Extract(pageNo));
    return;
  }
  FSharedPages.UpdateLRU(*page);
  if (FSharedPages.ItemCount() > FCacheCapacity) EvictPages();
}

void TMRVPageManager::EvictPages() {
  while (FSharedPages.ItemCount() > FCacheCapacity) {
    const TMRVPage* oldest = FSharedPages.LeastRecentlyUnfixed();
    if (oldest == nullptr) return;  // every page is fixed
    TMRVPagePtr evicted = FSharedPages.Extract(oldest->PageNo());
    if (!FSparePage && evicted->CanRecycle()) FSparePage = std::move(evicted);
  }
}

void TMRVPageManager::RemovePage(int32_t sessionID, int32_t pageNo) {
  CheckWritable();
  TMRVSessionPageInfo& info = SessionInfo(sessionID);
  if (!info.RemovedPageNumbers.IsValueExists(pageNo)) info.RemovedPageNumbers.Append(pageNo);
}

void TMRVPageManager::ApplyChanges(int32_t sessionID) {
  TMRVSessionPageInfo* info = PrepareCommit(sessionID);
  if (info != nullptr && !info->Empty()) RunCommit(*info);
}

TMRVSessionPageInfo* TMRVPageManager::PrepareCommit(int32_t sessionID) {
  TMRVSessionPageInfo* info = FindSession(sessionID);
  if (info == nullptr) return nullptr;
  if (info->FixedSharedPages > 0) MRVRaise(errors::SessionPagesNotReleased);
  info->DirtyPages.ForEach([](const TMRVPage& page) {
    if (!page.IsDirty()) MRVRaise(errors::InvalidPageOnCommit);
    if (page.UseCount() > 0) MRVRaise(errors::CannotWriteUsedPage);
  });
  return info;
}

// The commit's writes, in the order that keeps the store sound at every step:
//   1. the pages to write: every changed page, in page-number order, pages
//      of consecutive numbers in runs of up to CommitRunPages();
//   2. the pages to release: written over as released and given back to the
//      free-space map only after the pages that pointed to them are written;
//   3. the shrink of the store's end, once.
// Each page (or run) leaves the session's lists as soon as its step is done,
// so after a failure the lists hold what is left, and a retry finishes it.
void TMRVPageManager::RunCommit(TMRVSessionPageInfo& info) {
  ++FChangeGeneration;
  TMRVSortedPageList& dirty = info.DirtyPages;
  TMRVIntegerArray& removed = info.RemovedPageNumbers;
  // Copies of pages about to be released are dropped unwritten.
  for (const int32_t pageNo : removed.Items()) {
    if (dirty.Find(pageNo) != nullptr) dirty.Delete(pageNo);
    if (const TMRVPage* shared = FSharedPages.Find(pageNo); shared != nullptr && shared->UseCount() == 0) {
      FSharedPages.Delete(pageNo);
    }
  }
  try {
    // Pages of consecutive numbers go to the store together, up to a run.
    const std::vector<int32_t> pageNumbers = dirty.PageNumbers();
    const size_t runPages = std::max<size_t>(CommitRunPages(), 1);
    std::vector<TMRVPage*> run;
    run.reserve(std::min(pageNumbers.size(), runPages));
    for (size_t next = 0; next < pageNumbers.size();) {
      run.clear();
      do {
        run.push_back(dirty.Find(pageNumbers[next++]));
      } while (next < pageNumbers.size() && run.size() < runPages &&
               pageNumbers[next] == pageNumbers[next - 1] + 1);
      InternalWritePages(run);
      for (TMRVPage* page : run) {
        page->SetDirty(false);
        TMRVPagePtr written = dirty.Extract(page->PageNo());
        // Another session may have read the committed bytes meanwhile; that
        // copy, when unfixed, gives way to the new one.
        if (const TMRVPage* old = FSharedPages.Find(written->PageNo()); old != nullptr && old->UseCount() == 0) {
          FSharedPages.Delete(written->PageNo());
        }
        // The written page stays cached as the newest: the next transaction
        // most likely works on it again. The oldest unfixed pages give way.
        if (FSharedPages.Find(written->PageNo()) == nullptr) FSharedPages.Insert(std::move(written));
      }
    }
    EvictPages();
    if (removed.ItemCount() > 0) {
      while (removed.ItemCount() > 0) {
        InternalRemovePage(removed[0]);
        removed.Delete(0);
      }
      InternalShrink();
    }
  } catch (...) {
    FCommitFailed = true;
    throw;
  }
  info.AddedPageNumbers.Clear();
}

void TMRVPageManager::InternalWritePages(std::span<TMRVPage* const> pages) {
  for (TMRVPage* page : pages) InternalWritePage(*page);
}

void TMRVPageManager::CancelChanges(int32_t sessionID) {
  ++FRollbacks;
  TMRVSessionPageInfo* info = FindSession(sessionID);
  if (info == nullptr) return;
  ++FChangeGeneration;
  TMRVSortedPageList& dirty = info->DirtyPages;
  dirty.ForEach([](const TMRVPage& page) {
    if (!page.IsDirty()) MRVRaise(errors::InvalidPageOnCancel);
    if (page.UseCount() > 0) MRVRaise(errors::CannotRemoveUsedPage);
  });
  dirty.Clear();
  info->RemovedPageNumbers.Clear();
  TMRVIntegerArray& added = info->AddedPageNumbers;
  if (FCommitFailed) {
    // Pages added before a commit that stopped part-way may already be
    // referenced by pages it wrote: they stay allocated rather than be reused.
    added.Clear();
    return;
  }
  if (added.ItemCount() == 0) return;
  while (added.ItemCount() > 0) {
    InternalRemovePage(added[0]);
    added.Delete(0);
  }
  InternalShrink();
}

void TMRVPageManager::FreeAllPages() {
  for (const auto& info : FSessions) {
    if (info->DirtyPages.ItemCount() > 0) MRVRaise(errors::CannotFreeNonCommittedPages);
  }
  DiscardAllPages();
}

void TMRVPageManager::DiscardAllChanges() noexcept {
  for (const auto& info : FSessions) {
    try {
      CancelChanges(info->SessionID);
    } catch (...) {
    }
  }
  DiscardAllPages();
}

void TMRVPageManager::DropCachedPages() noexcept {
  ++FChangeGeneration;
  ++FRollbacks;
  std::vector<int32_t> unfixed;
  FSharedPages.ForEach([&](const TMRVPage& page) {
    if (page.UseCount() == 0) unfixed.push_back(page.PageNo());
  });
  for (const int32_t pageNo : unfixed) FSharedPages.Delete(pageNo);
}

void TMRVPageManager::DiscardAllPages() {
  ++FChangeGeneration;
  ++FRollbacks;
  FLastSession = nullptr;
  FSessions.clear();
  FSharedPages.Clear();
  FSparePage.reset();
}

}  // namespace veltrane
