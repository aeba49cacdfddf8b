// Page indexes: B-trees keyed by page number that keep a small count per
// page (records on a record page, bytes taken on a BLOB page), so that the
// storage finds a page with room and counts records page by page.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/MRVBTree.h"
#include "core/MRVBTreeKeys.h"

namespace veltrane {

class TMRVBTreePageIndex {
 public:
  explicit TMRVBTreePageIndex(TMRVPageManager& pageManager);
  virtual ~TMRVBTreePageIndex() = default;
  TMRVBTreePageIndex(const TMRVBTreePageIndex&) = delete;
  TMRVBTreePageIndex& operator=(const TMRVBTreePageIndex&) = delete;

  int32_t RootPageNo() const { return FTree.RootPageNo(); }
  // Answers the new root page number.
  int32_t CreateIndex(int32_t sessionID);
  void DropIndex(int32_t sessionID);
  void EmptyIndex(int32_t sessionID);
  void OpenIndex(int32_t rootPageNo) { FTree.SetRootPageNo(rootPageNo); }
  // The count kept for a page, 0 when the page is not in the index.
  int32_t GetPageCount(int32_t sessionID, int32_t pageNo);
  // The sum of all counts.
  int64_t GetTotalCount(int32_t sessionID);
  // Raises on the first fault of the tree; answers the number of pages it
  // counts. `pages` receives the tree's own pages reached.
  int64_t CheckIntegrity(int32_t sessionID, std::unordered_set<int32_t>* pages = nullptr);

 protected:
  // Adds `addCount` to a page's count, adding the page when it is new;
  // "Cannot add data item to page. Page is full" past `capacity`.
  void AddToPage(int32_t sessionID, int32_t pageNo, int32_t addCount, int32_t capacity);
  // Sets a page's count (newCount >= 0) or lowers it by `decrease`; the page
  // leaves the index at 0. A page not in the index: "Invalid page number";
  // lowering a count below 0: "Index error: page is empty".
  void ChangePage(int32_t sessionID, int32_t pageNo, int32_t newCount, int32_t decrease);
  // A page whose count leaves `needed` below `capacity`: the last leaf's
  // entries from its end, then the first leaf's from its start.
  bool FindPageWithRoom(int32_t sessionID, int32_t needed, int32_t capacity, int32_t& pageNo);
  // The first, last, next or prior page of the index.
  bool EdgePage(int32_t sessionID, bool first, int32_t& pageNo);
  bool NeighbourPage(int32_t sessionID, bool next, int32_t& pageNo);
  // Positions on the entry of a page; false when absent.
  bool FindPage(int32_t sessionID, int32_t pageNo, TMRVKeyPath& path, int32_t& count);
  void ReadEntry(int32_t sessionID, const TMRVKeyPath& path, int32_t& pageNo, int32_t& count);
  // Visits the entries in page order while `visit(pageNo, count)` answers
  // true; answers whether a visit stopped the walk.
  template <class TVisit>
  bool ForEachEntry(int32_t sessionID, TVisit&& visit);
  void CheckRoot() const;
  // Grows with every change this object makes to the counts or the tree.
  uint64_t CountsState() const { return FCountsState; }

  // What an answer kept for later was learnt from: it holds while the index,
  // its pages and the session asking stay the same.
  struct TLearntFrom {
    int32_t SessionID = kInvalidSessionID;
    int32_t RootPageNo = kNoPageNo;
    uint64_t CountsState = 0;
    int64_t TreeState = 0;
    uint64_t PageGeneration = 0;
    bool operator==(const TLearntFrom&) const = default;
  };
  TLearntFrom LearntNow(int32_t sessionID) const;

  TMRVPageKeyRef FKeyRef;
  TMRVBTree FTree;

 private:
  uint64_t FCountsState = 0;
  // The entry NeighbourPage answered last: a walk through the pages goes on
  // from it instead of searching the tree again for every page.
  TMRVKeyPath FNeighbourPath;
  int32_t FNeighbourPageNo = kNoPageNo;
  TLearntFrom FNeighbourFrom;
  // What the last search for room learnt: the entry it answered and its
  // count, and whether a search for OthersFullFor or more (within Capacity)
  // finds no other entry (no entry at all when PageNo is kNoPageNo). While
  // nothing else changed, a search answers from it (the entries a search
  // passes before the answer had no room and still have none), and adding
  // to the entry's count needs no search: rows added one by one fill a page,
  // and the next page joins at the end, without a walk through the index.
  struct TRoomEntry {
    bool Valid = false;
    TMRVKeyPath Path;
    int32_t PageNo = kNoPageNo;
    int32_t Count = 0;
    int32_t OthersFullFor = 0;
    int32_t Capacity = 0;
    TLearntFrom From;
  };
  TRoomEntry FRoom;
  // FRoom when it still holds for the session, else null.
  TRoomEntry* KnownRoomEntry(int32_t sessionID);
};

class TMRVBTreeRecordPageIndex : public TMRVBTreePageIndex {
 public:
  TMRVBTreeRecordPageIndex(TMRVPageManager& pageManager, int32_t maxRecordsOnPage)
      : TMRVBTreePageIndex(pageManager), FMaxRecordsOnPage(maxRecordsOnPage) {}

  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  bool FindPageForNewRecord(int32_t sessionID, int32_t& pageNo) {
    return FindPageWithRoom(sessionID, 1, FMaxRecordsOnPage, pageNo);
  }
  void AddRecord(int32_t sessionID, int32_t pageNo, int32_t addCount) {
    AddToPage(sessionID, pageNo, addCount, FMaxRecordsOnPage);
  }
  // A negative `newItemCount` lowers the count by one.
  void DeleteRecord(int32_t sessionID, int32_t pageNo, int32_t newItemCount) {
    ChangePage(sessionID, pageNo, newItemCount, 1);
  }
  bool GetFirstRecordPage(int32_t sessionID, int32_t& pageNo) { return EdgePage(sessionID, true, pageNo); }
  bool GetLastRecordPage(int32_t sessionID, int32_t& pageNo) { return EdgePage(sessionID, false, pageNo); }
  // From the page in `pageNo` (which need not be in the index) to the next or prior one.
  bool GetNextRecordPage(int32_t sessionID, int32_t& pageNo) { return NeighbourPage(sessionID, true, pageNo); }
  bool GetPriorRecordPage(int32_t sessionID, int32_t& pageNo) { return NeighbourPage(sessionID, false, pageNo); }
  // Record numbers count from 0 in page order: the page holding a record
  // number and the number on that page; false past the last record. Both
  // directions search the pages' running totals, which one walk through the
  // index gathers and which hold until the index, its pages or the session
  // asking change.
  bool GetRecordByRecNo(int32_t sessionID, int64_t recNo, int32_t& pageNo, int32_t& recNoOnPage);
  // The inverse; false when the page is not in the index.
  bool GetRecNoByRecord(int32_t sessionID, int32_t pageNo, int32_t recNoOnPage, int64_t& recNo);
  // Raises when the counts do not add up to the stored record count.
  void Validate(int32_t sessionID, int64_t storedRecordCount);

 private:
  // The pages in index order and the records before each (one more total
  // at the end), with what they were gathered from.
  struct TRunningTotals {
    bool Valid = false;
    TLearntFrom From;
    std::vector<int32_t> Pages;
    std::vector<int64_t> Before;
  };
  const TRunningTotals& RunningTotals(int32_t sessionID);

  int32_t FMaxRecordsOnPage;
  TRunningTotals FTotals;
};

class TMRVBTreeBlobPageIndex : public TMRVBTreePageIndex {
 public:
  // `blobPageCapacity`: the bytes a BLOB page can give its values.
  TMRVBTreeBlobPageIndex(TMRVPageManager& pageManager, int32_t blobPageCapacity)
      : TMRVBTreePageIndex(pageManager), FBlobPageCapacity(blobPageCapacity) {}

  bool FindPageForNewBlob(int32_t sessionID, int32_t blobSize, int32_t& pageNo) {
    return FindPageWithRoom(sessionID, blobSize, FBlobPageCapacity, pageNo);
  }
  void AddBlob(int32_t sessionID, int32_t blobSize, int32_t pageNo) {
    AddToPage(sessionID, pageNo, blobSize, FBlobPageCapacity);
  }
  void DeleteBlob(int32_t sessionID, int32_t blobSize, int32_t pageNo) { ChangePage(sessionID, pageNo, -1, blobSize); }
  int32_t GetBlobPageAllocatedSpace(int32_t sessionID, int32_t pageNo) { return GetPageCount(sessionID, pageNo); }
  // The pages of the index in page order.
  bool GetFirstBlobPage(int32_t sessionID, int32_t& pageNo) { return EdgePage(sessionID, true, pageNo); }
  bool GetNextBlobPage(int32_t sessionID, int32_t& pageNo) { return NeighbourPage(sessionID, true, pageNo); }

 private:
  int32_t FBlobPageCapacity;
};

}  // namespace veltrane
