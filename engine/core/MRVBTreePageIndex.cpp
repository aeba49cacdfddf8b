/*
 * Keeps a per-page count in a B-tree whose entries pair a 4-byte little-endian page-number key
 * with a reference whose first two bytes hold the count, and answers lookups, updates, walks and
 * searches for room over it. Each change of the counts or the tree bumps FCountsState. Three kept
 * answers are tagged with a TLearntFrom snapshot and reused only while LearntNow still equals it:
 * FRoom for room searches, the neighbour path for page walks, and the running totals for record
 * numbers. AddToPage and FindPageWithRoom read and refresh FRoom between them, so a run of adds to
 * the last page needs no search.
 */
#include "core/MRVBTreePageIndex.h"

#include <algorithm>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"

namespace veltrane {

TMRVBTreePageIndex::TMRVBTreePageIndex(TMRVPageManager& pageManager) : FTree(pageManager, FKeyRef) {}

void TMRVBTreePageIndex::CheckRoot() const { FTree.CheckRoot(errors::PageIndexWithoutRoot); }

int32_t TMRVBTreePageIndex::CreateIndex(int32_t sessionID) {
  // Bumping the state makes every kept answer stop matching LearntNow, since those answers
  // describe the old tree.
  ++FCountsState;
  return FTree.CreateRoot(sessionID);
}

void TMRVBTreePageIndex::DropIndex(int32_t sessionID) {
  ++FCountsState;
  // Unlike EmptyIndex, this needs no open root first and passes false to FreeAllPages.
  FTree.FreeAllPages(sessionID, false);
}

void TMRVBTreePageIndex::EmptyIndex(int32_t sessionID) {
  CheckRoot();
  ++FCountsState;
  FTree.FreeAllPages(sessionID, true);
}

int64_t TMRVBTreePageIndex::CheckIntegrity(int32_t sessionID, std::unordered_set<int32_t>* pages) {
  CheckRoot();
  return FTree.CheckIntegrity(sessionID, pages);
}

bool TMRVBTreePageIndex::FindPage(int32_t sessionID, int32_t pageNo, TMRVKeyPath& path, int32_t& count) {
  CheckRoot();
  // The search key has the entries' own layout: the page number stored little-endian in 4 bytes.
  uint8_t key[4];
  MRVStoreLE<int32_t>(key, pageNo);
  if (!FTree.FindEntry(sessionID, TMRVSearchKey{key}, path)) return false;
  int32_t found;
  ReadEntry(sessionID, path, found, count);
  return true;
}

void TMRVBTreePageIndex::ReadEntry(int32_t sessionID, const TMRVKeyPath& path, int32_t& pageNo, int32_t& count) {
  uint8_t key[4], reference[kPageReferenceSize];
  FTree.ReadEntry(sessionID, path, key, reference);
  pageNo = MRVLoadLE<int32_t>(key);
  // Only the first two bytes of the reference carry the count, so it ranges from 0 to 65535.
  count = MRVLoadLE<uint16_t>(reference);
}

int32_t TMRVBTreePageIndex::GetPageCount(int32_t sessionID, int32_t pageNo) {
  TMRVKeyPath path;
  int32_t count = 0;
  return FindPage(sessionID, pageNo, path, count) ? count : 0;
}

// The walk goes First, then Next, in key order. It answers true only when visit answered false,
// and false after the last entry or on an empty index.
template <class TVisit>
bool TMRVBTreePageIndex::ForEachEntry(int32_t sessionID, TVisit&& visit) {
  CheckRoot();
  TMRVKeyPath path;
  for (bool more = FTree.First(sessionID, path); more; more = FTree.Next(sessionID, path)) {
    int32_t pageNo, count;
    ReadEntry(sessionID, path, pageNo, count);
    if (!visit(pageNo, count)) return true;
  }
  return false;
}

int64_t TMRVBTreePageIndex::GetTotalCount(int32_t sessionID) {
  // The sum is 64-bit because many entries of up to 65535 each can pass the 32-bit range.
  int64_t total = 0;
  ForEachEntry(sessionID, [&](int32_t, int32_t count) {
    total += count;
    return true;
  });
  return total;
}

TMRVBTreePageIndex::TRoomEntry* TMRVBTreePageIndex::KnownRoomEntry(int32_t sessionID) {
  // The kept entry holds when it was learnt in the same state and session. It must also either
  // record that no entry had room (PageNo kNoPageNo) or have a path that still points at a key of
  // the current tree.
  const bool holds = FRoom.Valid && FRoom.From == LearntNow(sessionID) &&
                     (FRoom.PageNo == kNoPageNo || (FTree.IsCurrent(FRoom.Path) && FRoom.Path.PositionType == kppOnKey));
  if (!holds) FRoom.Valid = false;
  return holds ? &FRoom : nullptr;
}

void TMRVBTreePageIndex::AddToPage(int32_t sessionID, int32_t pageNo, int32_t addCount, int32_t capacity) {
  TRoomEntry* known = KnownRoomEntry(sessionID);
  // When the cache already sits on this page, its path and count replace a search.
  const bool onKnown = known != nullptr && known->PageNo == pageNo && pageNo != kNoPageNo;
  // Every entry there is lacks room for this many (0: not known).
  int32_t allFullFor = 0;
  // The knowledge that every other entry lacks room for OthersFullFor carries over only when the
  // known entry is full for that much too. Example: Capacity 100, OthersFullFor 1 and Count 100
  // give 100 + 1 > 100, so allFullFor becomes 1.
  if (known != nullptr && known->OthersFullFor > 0 &&
      (known->PageNo == kNoPageNo || int64_t{known->Count} + known->OthersFullFor > known->Capacity)) {
    allFullFor = known->OthersFullFor;
  }
  const int32_t knownCapacity = known != nullptr ? known->Capacity : 0;
  // FRoom is dropped before any change, so a raise below leaves no answer about the old counts.
  FRoom.Valid = false;
  TMRVKeyPath path;
  int32_t count = 0;
  bool present = true;
  if (onKnown) {
    CheckRoot();
    path = known->Path;
    count = known->Count;
  } else {
    present = FindPage(sessionID, pageNo, path, count);
  }
  const int64_t total = int64_t{count} + addCount;
  // Raises on a negative add, on passing the caller's capacity, or on passing the 16-bit count:
  // 65000 + 600 = 65600 raises even under a larger capacity.
  if (addCount < 0 || total > capacity || total > UINT16_MAX) MRVRaise(errors::PageIsFull);
  ++FCountsState;
  uint8_t key[4], reference[kPageReferenceSize];
  MRVStoreLE<int32_t>(key, pageNo);
  MRVStoreLE<uint16_t>(reference, static_cast<uint16_t>(total));
  if (present) {
    FTree.UpdateReference(sessionID, path, reference);
    // The entry stays where it was; only its count changed.
    if (onKnown) {
      FRoom.Valid = true;
      FRoom.Count = static_cast<int32_t>(total);
      FRoom.From = LearntNow(sessionID);
    }
    return;
  }
  FTree.Insert(sessionID, TMRVSearchKey{key, nullptr, reference});
  // A new last entry is the first a search meets. An insert only splits
  // pages, so the last and the first leaf hold no entry they did not hold
  // before but the new one: what was full stays full.
  int32_t lastPageNo = kNoPageNo, lastCount = 0;
  // The cache is set only when the new page became the index's last entry, where FindPageWithRoom
  // looks first.
  if (!FTree.Last(sessionID, path)) return;
  ReadEntry(sessionID, path, lastPageNo, lastCount);
  if (lastPageNo != pageNo) return;
  FRoom.Valid = true;
  FRoom.Path = path;
  FRoom.PageNo = pageNo;
  FRoom.Count = lastCount;
  FRoom.OthersFullFor = allFullFor;
  // Carried knowledge keeps the capacity it was learnt for; without it, the capacity passed in is
  // stored.
  FRoom.Capacity = allFullFor > 0 ? knownCapacity : capacity;
  FRoom.From = LearntNow(sessionID);
}

void TMRVBTreePageIndex::ChangePage(int32_t sessionID, int32_t pageNo, int32_t newCount, int32_t decrease) {
  TMRVKeyPath path;
  int32_t count = 0;
  if (!FindPage(sessionID, pageNo, path, count)) MRVRaise(errors::PageNotInPageIndex);
  // A negative newCount asks to lower the count by decrease. A count of 3 with decrease 5 raises,
  // as does a count already at 0.
  if (newCount < 0) {
    if (count < decrease || count == 0) MRVRaise(errors::IndexPageIsEmpty);
    newCount = count - decrease;
  }
  if (newCount > UINT16_MAX) MRVRaise(errors::PageIsFull);
  ++FCountsState;
  // A count of 0 removes the page's entry rather than storing a zero.
  if (newCount == 0) {
    FTree.DeleteAt(sessionID, path);
    return;
  }
  uint8_t reference[kPageReferenceSize];
  MRVStoreLE<uint16_t>(reference, static_cast<uint16_t>(newCount));
  FTree.UpdateReference(sessionID, path, reference);
}

bool TMRVBTreePageIndex::FindPageWithRoom(int32_t sessionID, int32_t needed, int32_t capacity, int32_t& pageNo) {
  CheckRoot();
  // The cache answers without a walk in two cases. Either the known page still has room for
  // needed, or every entry was seen full for no more than needed under a capacity at least as
  // large. Example: OthersFullFor 1 and Capacity 100 make a request for 1 within 100 answer false
  // at once.
  if (const TRoomEntry* known = KnownRoomEntry(sessionID)) {
    if (known->PageNo != kNoPageNo && int64_t{known->Count} + needed <= capacity) {
      pageNo = known->PageNo;
      return true;
    }
    if (known->OthersFullFor > 0 && needed >= known->OthersFullFor && capacity <= known->Capacity) return false;
  }
  int32_t count = 0;
  // count is set for every entry visited; pageNo is set only for one with room.
  const auto hasRoom = [&](const uint8_t* key, const uint8_t* reference) {
    count = MRVLoadLE<uint16_t>(reference);
    if (int64_t{count} + needed > capacity) return false;
    pageNo = MRVLoadLE<int32_t>(key);
    return true;
  };
  // A found answer stores its entry with OthersFullFor 0. A miss stores no entry and notes that
  // nothing had room for needed.
  const auto learnt = [&](const TMRVKeyPath* path) {
    FRoom.Valid = true;
    FRoom.PageNo = path != nullptr ? pageNo : kNoPageNo;
    if (path != nullptr) FRoom.Path = *path;
    FRoom.Count = count;
    FRoom.OthersFullFor = path != nullptr ? 0 : needed;
    FRoom.Capacity = capacity;
    FRoom.From = LearntNow(sessionID);
    return path != nullptr;
  };
  TMRVKeyPath path;
  // An empty index answers false and is remembered as full for needed.
  if (!FTree.Last(sessionID, path)) return learnt(nullptr);
  const int32_t lastLeaf = path.Leaf().PageNo;
  if (FTree.FindInLeaf(sessionID, path, true, hasRoom)) return learnt(&path);
  // When the first leaf is also the last one, it has been searched already.
  if (!FTree.First(sessionID, path) || path.Leaf().PageNo == lastLeaf) return learnt(nullptr);
  return learnt(FTree.FindInLeaf(sessionID, path, false, hasRoom) ? &path : nullptr);
}

bool TMRVBTreePageIndex::EdgePage(int32_t sessionID, bool first, int32_t& pageNo) {
  CheckRoot();
  TMRVKeyPath path;
  if (!(first ? FTree.First(sessionID, path) : FTree.Last(sessionID, path))) return false;
  int32_t count;
  ReadEntry(sessionID, path, pageNo, count);
  return true;
}

// A different session, root, count state, tree state or page-manager change generation makes an
// earlier snapshot unequal.
TMRVBTreePageIndex::TLearntFrom TMRVBTreePageIndex::LearntNow(int32_t sessionID) const {
  return {sessionID, FTree.RootPageNo(), FCountsState, FTree.State(), FTree.PageManager().ChangeGeneration()};
}

bool TMRVBTreePageIndex::NeighbourPage(int32_t sessionID, bool next, int32_t& pageNo) {
  CheckRoot();
  const TLearntFrom now = LearntNow(sessionID);
  TMRVKeyPath& path = FNeighbourPath;
  // The kept path is reused only when the caller passes back the page this method answered last,
  // under the same snapshot, with the path still current and on a key.
  if (!(FNeighbourPageNo == pageNo && FNeighbourPageNo != kNoPageNo && FNeighbourFrom == now &&
        FTree.IsCurrent(path) && path.PositionType == kppOnKey)) {
    FNeighbourPageNo = kNoPageNo;
    uint8_t key[4];
    MRVStoreLE<int32_t>(key, pageNo);
    // Seeking lets pageNo be absent from the index: the position falls between entries, and
    // stepping from it reaches the neighbour in the asked direction.
    FTree.Seek(sessionID, TMRVSearchKey{key}, next, path);
  }
  // Cleared before stepping, so a failed step leaves no kept position.
  FNeighbourPageNo = kNoPageNo;
  if (!(next ? FTree.Next(sessionID, path) : FTree.Prior(sessionID, path))) return false;
  int32_t count;
  ReadEntry(sessionID, path, pageNo, count);
  FNeighbourPageNo = pageNo;
  FNeighbourFrom = now;
  return true;
}

const TMRVBTreeRecordPageIndex::TRunningTotals& TMRVBTreeRecordPageIndex::RunningTotals(int32_t sessionID) {
  CheckRoot();
  const TLearntFrom now = LearntNow(sessionID);
  TRunningTotals& t = FTotals;
  if (t.Valid && t.From == now) return t;
  t.Valid = false;
  t.Pages.clear();
  t.Before.clear();
  int64_t total = 0;
  // Before[i] holds the records on pages before Pages[i]; the push after the walk adds the grand
  // total. Example: pages 5, 9 and 12 with counts 3, 0 and 4 give Before 0, 3, 3, 7.
  ForEachEntry(sessionID, [&](int32_t pageNo, int32_t count) {
    t.Pages.push_back(pageNo);
    t.Before.push_back(total);
    total += count;
    return true;
  });
  t.Before.push_back(total);
  t.From = now;
  t.Valid = true;
  return t;
}

bool TMRVBTreeRecordPageIndex::GetRecordByRecNo(int32_t sessionID, int64_t recNo, int32_t& pageNo,
                                                int32_t& recNoOnPage) {
  CheckRoot();
  if (recNo < 0) return false;
  const TRunningTotals& t = RunningTotals(sessionID);
  // Record numbers at or past the grand total answer false, as does any number on an empty index,
  // where Before holds only 0.
  if (recNo >= t.Before.back()) return false;
  // The last page whose records start at or before recNo (pages counted
  // empty are passed over).
  const auto at = std::upper_bound(t.Before.begin(), t.Before.end(), recNo) - t.Before.begin() - 1;
  pageNo = t.Pages[static_cast<size_t>(at)];
  recNoOnPage = static_cast<int32_t>(recNo - t.Before[static_cast<size_t>(at)]);
  return true;
}

bool TMRVBTreeRecordPageIndex::GetRecNoByRecord(int32_t sessionID, int32_t pageNo, int32_t recNoOnPage,
                                                int64_t& recNo) {
  const TRunningTotals& t = RunningTotals(sessionID);
  // The binary search relies on Pages being in the ascending page order the walk produces.
  const auto it = std::lower_bound(t.Pages.begin(), t.Pages.end(), pageNo);
  if (it == t.Pages.end() || *it != pageNo) return false;
  recNo = t.Before[static_cast<size_t>(it - t.Pages.begin())] + recNoOnPage;
  return true;
}

void TMRVBTreeRecordPageIndex::Validate(int32_t sessionID, int64_t storedRecordCount) {
  const int64_t total = GetTotalCount(sessionID);
  if (total != storedRecordCount) MRVRaise(errors::InvalidPageIndexCounts, total, storedRecordCount);
}

}  // namespace veltrane
