// Pages and the page manager base: a shared cache of clean pages with LRU
// eviction, a private list per session of the pages it changed, added or
// released, and the commit and rollback of those lists. Code above asks for a
// page by number, fixes it while it reads or changes its bytes, and puts it
// back; changes reach the store only when the session commits.
//
// A page manager is completed by four operations on its store (give a page a
// number, release a number, read a page, write a page). Disk, memory and
// temporary page managers supply them; B-tree pages reach their pages through
// TMRVPageController.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/MRVHashSlot.h"
#include "base/MRVIntegerArray.h"
#include "base/MRVMemory.h"
#include "core/MRVPage.h"

namespace veltrane {

class TMRVByteReader;
class TMRVByteWriter;
class TMRVPageManager;
class TMRVSortedPageList;

// Session numbers seen by page managers: the system session makes structure
// changes; -1 is no session and is refused.
inline constexpr int32_t kSystemSessionID = -2;
inline constexpr int32_t kInvalidSessionID = -1;

// The table state a session noted on a page (multi-user freshness).
struct TMRVPageTableStateInfo {
  int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
};

class TMRVPage {
 public:
  // A page object without buffer; AllocPageBuffer gives it one.
  explicit TMRVPage(TMRVPageManager& pageManager, int32_t pageNo = kNoPageNo);
  TMRVPage(const TMRVPage&) = delete;
  TMRVPage& operator=(const TMRVPage&) = delete;

  TMRVPageManager& PageManager() const { return LPageManager; }
  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t pageNo) { FPageNo = pageNo; }

  // The whole page: header, then data.
  uint8_t* Buffer() { return FBuffer; }
  const uint8_t* Buffer() const { return FBuffer; }
  size_t BufferSize() const { return FBufferSize; }
  std::span<uint8_t> Span() { return {FBuffer, FBufferSize}; }
  std::span<const uint8_t> Span() const { return {FBuffer, FBufferSize}; }
  // The page data after the page header.
  uint8_t* Data();
  const uint8_t* Data() const;
  uint16_t DataSize() const;
  std::span<uint8_t> DataSpan() { return {Data(), DataSize()}; }
  std::span<const uint8_t> DataSpan() const { return {Data(), DataSize()}; }

  bool OwnBuffer() const { return FOwnBuffer; }
  bool IsDirty() const { return FIsDirty; }
  void SetDirty(bool value = true) { FIsDirty = value; }
  int32_t UseCount() const { return FUseCount; }
  const TMRVSortedPageList* ParentList() const { return FParentList; }
  int32_t SessionID() const { return FSessionID; }
  // Read from the store since the page was last fully released.
  bool Reloaded() const { return FReloaded; }
  void SetReloaded(bool value) { FReloaded = value; }
  // Pages of direct-access internal files are never enciphered.
  bool EncryptionEnabled() const { return FEncryptionEnabled; }
  void SetEncryptionEnabled(bool value) { FEncryptionEnabled = value; }

  // The header of a page prepared in memory (pages that carry a header only).
  void InitHeader(uint16_t pageType = ptUnknown);
  // A zero-filled owned buffer of PageSize bytes, then InitHeader.
  void AllocPageBuffer();
  void ClearPageBuffer();
  void FreeAndNilPageBuffer();
  // Lets the page work on a buffer it does not own (PageSize bytes).
  void SetBorrowedBuffer(uint8_t* buffer);
  // Grows the buffer to `newSize` bytes (at least PageSize); a borrowed
  // buffer is first copied into an owned one.
  void EnlargePageBuffer(size_t newSize);
  // Brings the page up to date with the store, when its manager can tell.
  void Synchronize();
  // Makes a page taken out of every list the fresh page object `pageNo`
  // with a zero-filled buffer, as a new object with AllocPageBuffer would be;
  // without `zeroFill` the buffer keeps its bytes (a read overwrites them all).
  // Only a page that owns a buffer of PageSize bytes can be.
  bool CanRecycle() const;
  void Recycle(int32_t pageNo, bool zeroFill = true);

  bool GetTableState(int32_t sessionID, int32_t& tableState) const;
  void SetTableState(int32_t sessionID, int32_t tableState);

  // Header fields of pages that carry the page header.
  uint16_t PageType() const;
  void SetPageType(uint16_t pageType);
  int32_t State() const;
  void SetState(int32_t state);
  int32_t NextPageNo() const;
  void SetNextPageNo(int32_t pageNo);

 private:
  friend class TMRVPageManager;
  friend class TMRVSortedPageList;
  bool HasHeader() const;

  TMRVPageManager& LPageManager;
  int32_t FPageNo;
  TMRVMemoryBlock FOwned;
  uint8_t* FBuffer = nullptr;
  size_t FBufferSize = 0;
  bool FOwnBuffer = true;
  bool FIsDirty = false;
  int32_t FUseCount = 0;
  const TMRVSortedPageList* FParentList = nullptr;
  int32_t FSessionID = kInvalidSessionID;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  // Loaded by a run of reads through ascending page numbers (a scan): the
  // page makes way for the next page of the run instead of the cache's
  // other pages.
  bool FScanned = false;
  std::vector<TMRVPageTableStateInfo, TMRVAllocator<TMRVPageTableStateInfo>> FTableStates;
  // The stamp and the neighbours in the LRU order of the list that holds
  // the page.
  int64_t FLRUStamp = 0;
  TMRVPage* FLRUPrior = nullptr;
  TMRVPage* FLRUNext = nullptr;
};

using TMRVPagePtr = std::unique_ptr<TMRVPage>;

// Wraps one page for the classes built on pages (B-tree pages).
class TMRVPageController {
 public:
  explicit TMRVPageController(TMRVPage* page = nullptr) : LPage(page) {}
  virtual ~TMRVPageController() = default;

  TMRVPage* Page() const { return LPage; }
  void SetPage(TMRVPage* page) { LPage = page; }
  int32_t PageNo() const { return LPage->PageNo(); }
  uint8_t* Buffer() const { return LPage->Buffer(); }
  bool OwnBuffer() const { return LPage->OwnBuffer(); }
  bool IsDirty() const { return LPage->IsDirty(); }
  void SetDirty(bool value = true) const { LPage->SetDirty(value); }
  int32_t UseCount() const { return LPage->UseCount(); }
  TMRVPageManager& PageManager() const { return LPage->PageManager(); }
  uint8_t* Data() const { return LPage->Data(); }
  uint16_t DataSize() const { return LPage->DataSize(); }
  void EnlargePageBuffer(size_t newSize) const { LPage->EnlargePageBuffer(newSize); }

 protected:
  TMRVPage* LPage;
};

// Pages by page number, each with an LRU stamp. Every insertion and every
// UpdateLRU stamps the page with the next value of a running counter, so a
// smaller stamp means less recently used. The list owns its pages. Finding,
// adding and taking out a page cost the same however many pages it holds;
// PageNumbers gives them in ascending order.
class TMRVSortedPageList {
 public:
  TMRVSortedPageList() = default;
  // Counts the page objects that join and leave the list into `moves` as
  // well (the counter must outlive the list).
  explicit TMRVSortedPageList(uint64_t& moves) : FMoves(&moves) {}
  ~TMRVSortedPageList();
  TMRVSortedPageList(const TMRVSortedPageList&) = delete;
  TMRVSortedPageList& operator=(const TMRVSortedPageList&) = delete;

  int32_t ItemCount() const { return FCount; }
  int64_t LRUCount() const { return FLRUCount; }
  // The page numbers held, ascending.
  std::vector<int32_t> PageNumbers() const;
  // Visits every page, in no particular order.
  template <class F>
  void ForEach(F&& visit) const {
    for (const TSlot& slot : FSlots) {
      if (slot.Page) visit(*slot.Page);
    }
  }

  // The page of a number, or null.
  TMRVPage* Find(int32_t pageNo) const;
  // Takes the page in; its number must not be in the list yet.
  TMRVPage* Insert(TMRVPagePtr page);
  // Takes a page out and hands it over.
  TMRVPagePtr Extract(int32_t pageNo);
  // Takes a page out and frees it.
  void Delete(int32_t pageNo) { Extract(pageNo); }
  // Marks a page of this list as the most recently used.
  void UpdateLRU(TMRVPage& page);
  // Marks a page of this list as the least recently used.
  void MakeOldest(TMRVPage& page);
  // The least recently used page that nobody fixes, or null.
  TMRVPage* LeastRecentlyUnfixed() const;
  void Clear();

 private:
  // The LRU chain: a page joins at the newest end and leaves from anywhere.
  void LinkNewest(TMRVPage* page);
  void LinkOldest(TMRVPage* page);
  void Unlink(TMRVPage* page);

  // The pages by number: an open-addressing table (linear probing, at most
  // half full, a removal shifts the run after it back), so that a look-up
  // touches one or two neighbouring slots and a page joins without an
  // allocation of its own.
  struct TSlot {
    int32_t PageNo = 0;
    TMRVPagePtr Page;  // null: the slot is free
  };
  size_t Home(int32_t pageNo) const { return MRVSlotOf(pageNo, FShift); }
  // The slot of a number, or -1.
  ptrdiff_t SlotOf(int32_t pageNo) const;
  // Moves the pages into a table of `size` slots (a power of two, or 0).
  void Resize(size_t size);
  std::vector<TSlot, TMRVAllocator<TSlot>> FSlots;
  int32_t FCount = 0;
  int FShift = 32;
  // The page found last: a reader asks for the same page many times running.
  mutable TMRVPage* FLastFound = nullptr;
  // The pages in stamp order, oldest first, chained through the pages, so
  // that a stamp changes and the page to evict is found without searching.
  TMRVPage* FOldest = nullptr;
  TMRVPage* FNewest = nullptr;
  int64_t FLRUCount = 0;
  uint64_t FOwnMoves = 0;
  uint64_t* FMoves = &FOwnMoves;
};

// The pages one session changed, added and released since its last commit.
struct TMRVSessionPageInfo {
  // `moves` counts the pages joining and leaving DirtyPages (it must outlive
  // the info).
  TMRVSessionPageInfo(int32_t sessionID, uint64_t& moves) : SessionID(sessionID), DirtyPages(moves) {}
  bool Empty() const {
    return DirtyPages.ItemCount() == 0 && AddedPageNumbers.ItemCount() == 0 && RemovedPageNumbers.ItemCount() == 0;
  }

  int32_t SessionID;
  // Pages of the shared cache the session has fixed (a commit refuses to
  // run while it holds any).
  int32_t FixedSharedPages = 0;
  TMRVSortedPageList DirtyPages;
  TMRVIntegerArray AddedPageNumbers;
  TMRVIntegerArray RemovedPageNumbers;
};

class TMRVPageManager {
 public:
  TMRVPageManager(uint16_t pageSize, uint16_t pageHeaderSize);
  TMRVPageManager(const TMRVPageManager&) = delete;
  TMRVPageManager& operator=(const TMRVPageManager&) = delete;
  // Frees every page; uncommitted changes are lost (see FreeAllPages).
  virtual ~TMRVPageManager();

  uint16_t PageSize() const { return FPageSize; }
  uint16_t PageHeaderSize() const { return FPageHeaderSize; }
  uint16_t PageDataSize() const { return FPageDataSize; }
  // Clean pages the shared cache keeps: min(1000, free memory / 64 KiB).
  int32_t CacheCapacity() const { return FCacheCapacity; }
  void SetCacheCapacity(int32_t capacity);
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool value) { FMultiUser = value; }
  // Suspends the page type and checksum checks (repair).
  bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
  void SetIgnoreCRCErrors(bool value) { FIgnoreCRCErrors = value; }

  virtual int32_t GetPageCount();
  // Multi-user freshness: whether a cached page is known to be current for
  // the session, and noting the session's state on a page.
  virtual bool PageIsCurrent(int32_t sessionID, TMRVPage& page);
  virtual void MarkPageCurrent(int32_t sessionID, TMRVPage& page);
  virtual void LoadFromStream(TMRVByteReader& stream);
  virtual void SaveToStream(TMRVByteWriter& stream);

  // Release of a page number when the session commits.
  virtual void RemovePage(int32_t sessionID, int32_t pageNo);
  // Fixes a page: the session's own copy when it changed the page, else the
  // shared one. `pageType` kAnyPageType accepts any type. Pair every call
  // with one PutPage.
  virtual TMRVPage* GetPage(int32_t sessionID, int32_t pageNo, uint16_t pageType = kAnyPageType,
                            bool synchronizeAllowed = false);
  // Commits the session's pages.
  virtual void ApplyChanges(int32_t sessionID);
  // Rolls the session's pages back: changed pages are dropped, added page
  // numbers released.
  virtual void CancelChanges(int32_t sessionID);

  // A new page with a fresh number, fixed once and counted as changed in the
  // session.
  TMRVPage* AddPage(int32_t sessionID, uint16_t pageType);
  // Releases one fix of a page.
  void PutPage(TMRVPage* page);

  // Brings a cached page up to date with the store; nothing by default.
  virtual void SynchronizePage(TMRVPage& page);
  // The most pages a chain of pages can have: walks stop there. A store may
  // answer from what it learned last; CurrentMaxChainLength asks the store
  // again, for a walk that reaches the answer.
  virtual int32_t MaxChainLength() { return GetPageCount(); }
  virtual int32_t CurrentMaxChainLength() { return MaxChainLength(); }

  // Whether the session has changes to commit.
  bool HasChanges(int32_t sessionID) const;
  // Whether any session has changes not committed yet.
  bool HasAnyChanges() const;
  int32_t SharedPageCount() const { return FSharedPages.ItemCount(); }
  bool IsCached(int32_t pageNo) const { return FSharedPages.Find(pageNo) != nullptr; }
  // Drops every session's uncommitted changes (as CancelChanges, errors
  // ignored) and every cached page; used when the store closes.
  void DiscardAllChanges() noexcept;
  // Drops the cached pages nobody fixes: another process changed the store.
  void DropCachedPages() noexcept;

  // Bumped whenever pages may have changed behind the page objects a caller
  // kept an eye on: a commit, a rollback, cached pages dropped. Together with
  // a B-tree's own state it tells whether what was learnt from the tree's
  // pages still holds.
  uint64_t ChangeGeneration() const { return FChangeGeneration; }
  // Grows whenever a page object joins or leaves the cache or a session's
  // list (read, evicted, changed, written, dropped). While it and
  // ChangeGeneration stay the same, a page GetPage answered for a session is
  // still the object it answers for that number, with current bytes, and
  // may be read without being fixed again (the table lock held).
  uint64_t PageMoves() const { return FPageMoves; }
  // Grows with every rollback of a session's pages and whenever every page
  // is dropped: what was learnt from pages since may no longer hold, where
  // commits and reads leave it true.
  uint64_t Rollbacks() const { return FRollbacks; }

  // Set when a commit stopped after it began to write: the store may hold a
  // part of it, so nothing more may be changed until the store is reopened.
  // A retry of the commit writes what was left.
  bool CommitFailed() const { return FCommitFailed; }

  // Frees every cached page and session list; raises "Cannot free
  // non-committed pages" when a session still has changed pages.
  void FreeAllPages();

 protected:
  // Give the page a number and an initialised buffer; release a number; read
  // a page (false when it cannot be read); write a page.
  virtual void InternalAddPage(TMRVPage& page) = 0;
  virtual void InternalRemovePage(int32_t pageNo) = 0;
  virtual bool InternalReadPage(TMRVPage& page) = 0;
  virtual void InternalWritePage(TMRVPage& page) = 0;
  // Writes pages of consecutive numbers, in order, at most
  // CommitRunPages() of them (a commit's run); by default one by one.
  virtual void InternalWritePages(std::span<TMRVPage* const> pages);
  // How many pages of consecutive numbers a commit hands the store at once:
  // one by default, so that a commit that fails part-way has written exactly
  // the pages that left the session's lists.
  virtual size_t CommitRunPages() const { return 1; }
  // Runs once after a commit or rollback released page numbers: the store may
  // give back the space at its end.
  virtual void InternalShrink() {}
  // Refuses changes while the store cannot take them.
  virtual void CheckWritable() const;

  // For stores that learn their geometry when they open; no page may exist.
  void SetPageGeometry(uint16_t pageSize, uint16_t pageHeaderSize);
  void SetCommitFailed(bool value) { FCommitFailed = value; }
  // The commit in two steps, so that a store can wrap the writes: the checks
  // that must pass before anything is written (the session's page info, or
  // null when it has none), then the writes.
  TMRVSessionPageInfo* PrepareCommit(int32_t sessionID);
  void RunCommit(TMRVSessionPageInfo& info);
  TMRVSessionPageInfo* FindSession(int32_t sessionID) const {
    // A reader asks for the same session's pages many times running.
    if (FLastSession != nullptr && FLastSession->SessionID == sessionID) return FLastSession;
    return SearchSession(sessionID);
  }
  // Drops every page and list without writing anything.
  void DiscardAllPages();

  int32_t FPageCount = 0;

 private:
  TMRVSessionPageInfo& SessionInfo(int32_t sessionID) {
    if (FLastSession != nullptr && FLastSession->SessionID == sessionID) return *FLastSession;
    return AddSession(sessionID);
  }
  TMRVSessionPageInfo* SearchSession(int32_t sessionID) const;
  // The session's page info, made when it has none.
  TMRVSessionPageInfo& AddSession(int32_t sessionID);
  TMRVPagePtr LoadPage(int32_t pageNo, uint16_t pageType);
  void CheckPageType(const TMRVPage& page, uint16_t pageType) const;
  void EvictPages();

  // Declared before the lists that count into it.
  uint64_t FPageMoves = 0;
  uint16_t FPageSize;
  uint16_t FPageHeaderSize;
  uint16_t FPageDataSize;
  int32_t FCacheCapacity;
  bool FMultiUser = false;
  bool FIgnoreCRCErrors = false;
  bool FCommitFailed = false;
  TMRVSortedPageList FSharedPages{FPageMoves};
  std::vector<std::unique_ptr<TMRVSessionPageInfo>, TMRVAllocator<std::unique_ptr<TMRVSessionPageInfo>>> FSessions;
  uint64_t FChangeGeneration = 0;
  uint64_t FRollbacks = 0;
  // The session found last (one of FSessions), or null.
  mutable TMRVSessionPageInfo* FLastSession = nullptr;
  // The page last read from the store, and how many reads before it went up
  // by a few page numbers each: a long run of them is a scan.
  int32_t FLastLoadedPageNo = kNoPageNo;
  int32_t FAscendingReads = 0;
  // A page evicted from the cache, kept to carry the next page read, so that
  // a scan through more pages than the cache holds does not free and
  // allocate a buffer for every page.
  TMRVPagePtr FSparePage;
};

inline uint8_t* TMRVPage::Data() { return FBuffer + LPageManager.PageHeaderSize(); }
inline const uint8_t* TMRVPage::Data() const { return FBuffer + LPageManager.PageHeaderSize(); }
inline uint16_t TMRVPage::DataSize() const { return LPageManager.PageDataSize(); }

// A fixed page released when the scope ends.
class TMRVFixedPage {
 public:
  TMRVFixedPage(TMRVPageManager& pageManager, TMRVPage* page) : LPageManager(pageManager), LPage(page) {}
  TMRVFixedPage(const TMRVFixedPage&) = delete;
  TMRVFixedPage& operator=(const TMRVFixedPage&) = delete;
  ~TMRVFixedPage() {
    if (LPage != nullptr) LPageManager.PutPage(LPage);
  }
  TMRVPage* operator->() const { return LPage; }
  TMRVPage& operator*() const { return *LPage; }
  TMRVPage* Get() const { return LPage; }

 private:
  TMRVPageManager& LPageManager;
  TMRVPage* LPage;
};

}  // namespace veltrane
