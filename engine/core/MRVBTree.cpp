/*
 * Keeps a B-tree of fixed-size entries in pages of a page manager and provides its searching,
 * stepping, inserting with page splits, deleting with page merges, entry numbering and integrity
 * checks. Pages come from FPageManager through GetPage and AddPage, and keys are compared by
 * FKeyRef. Each change calls Changed(), which raises FState and so makes paths from earlier
 * searches stale. Insert and DeleteAt work from the path that Seek or FindEntry built, and Split
 * and Rebalance climb that same path one level at a time. A cached end path (FEndPath) lets Seek
 * skip the descent for keys that sort after the last entry, as long as nothing has changed since
 * it was recorded.
 */
#include "core/MRVBTree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"

namespace veltrane {
namespace {

// Returns its own copy of a key, so a separator or bound key can still be read after the page it
// came from is changed.
std::vector<uint8_t> CopyKey(const uint8_t* key, int32_t size) { return {key, key + size}; }

}  // namespace

// Compares only entry numbers, not page numbers, the first difference from the root deciding:
// entries (0,3) against (0,5) give -1.
int MRVCompareKeyPaths(const TMRVKeyPath& path1, const TMRVKeyPath& path2) {
  if (path1.Count != path2.Count) MRVRaise(errors::InvalidKeyPath);
  for (int32_t k = 0; k < path1.Count; ++k) {
    const int32_t a = path1.Items[static_cast<size_t>(k)].EntryNo;
    const int32_t b = path2.Items[static_cast<size_t>(k)].EntryNo;
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// The leaf reference size is read once here. Node pages use kNodeReferenceSize for their child
// page numbers instead.
TMRVBTree::TMRVBTree(TMRVPageManager& pageManager, TMRVBTreeKeyRef& keyRef)
    : FPageManager(pageManager), FKeyRef(keyRef), FLeafReferenceSize(keyRef.ReferenceSize()) {}

void TMRVBTree::CheckRoot(const TMRVErrorDef& error) const {
  if (FRootPageNo == kNoPageNo) MRVRaise(error);
}

void TMRVBTree::CheckKeySize() const {
  const int32_t keySize = FKeyRef.ShortKeySize();
  // The widest entry is the short key plus the larger of the leaf and node reference sizes. The
  // page must hold at least three such entries, and the key size must fit the uint16_t prefix
  // field that AddPage and InitAsRoot write.
  const int32_t widest = keySize + std::max(FLeafReferenceSize, kNodeReferenceSize);
  if (keySize > UINT16_MAX || TMRVBTreePage::Capacity(FPageManager.PageDataSize(), widest) < 3) {
    MRVRaise(errors::IndexKeyTooLarge, keySize, FPageManager.PageDataSize());
  }
}

TMRVBTreePage TMRVBTree::GetPage(int32_t sessionID, int32_t pageNo) const {
  TMRVBTreePage page = TMRVBTreePage::GetIndexPage(FPageManager, sessionID, pageNo, FLeafReferenceSize);
  // Any page whose stored key prefix size differs from the tree's short key size is reported as
  // damaged. So every page the tree reads has the entry layout that Key and Reference expect.
  if (page.KeyPrefixSize() != FKeyRef.ShortKeySize()) {
    MRVRaise(errors::IndexPageDamaged, pageNo, page.EntryCount(), page.EntrySize());
  }
  return page;
}

TMRVBTreePage TMRVBTree::AddPage(int32_t sessionID) const {
  TMRVBTreePage page = TMRVBTreePage::AddIndexPage(FPageManager, sessionID, FLeafReferenceSize);
  // The caller still sets IsLeaf; Split copies it from the page being split.
  page.SetHasKeys(true);
  page.SetKeyPrefixSize(static_cast<uint16_t>(FKeyRef.ShortKeySize()));
  return page;
}

int32_t TMRVBTree::CreateRoot(int32_t sessionID) {
  // Checking first means no tree is made whose keys are too wide for a page to be split.
  CheckKeySize();
  TMRVBTreePage root = TMRVBTreePage::AddIndexPage(FPageManager, sessionID, FLeafReferenceSize);
  root.InitAsRoot(static_cast<uint16_t>(FKeyRef.ShortKeySize()));
  FRootPageNo = root.PageNo();
  Changed();
  return FRootPageNo;
}

void TMRVBTree::FreeAllPages(int32_t sessionID, bool keepRootPage) {
  if (FRootPageNo == kNoPageNo) return;
  // Collects pages breadth-first from the root. The seen set stops a child listed twice, or a
  // loop, from being queued again, so no page is removed twice.
  std::vector<int32_t> pages{FRootPageNo};
  std::unordered_set<int32_t> seen{FRootPageNo};
  for (size_t i = 0; i < pages.size(); ++i) {
    TMRVBTreePage page = GetPage(sessionID, pages[i]);
    if (page.IsLeaf()) continue;
    for (int32_t e = 0; e < page.EntryCount(); ++e) {
      const int32_t child = page.ChildPageNo(e);
      if (seen.insert(child).second) pages.push_back(child);
    }
  }
  // Starts at 1 because pages[0] is the root, which is either reset or removed below.
  for (size_t i = 1; i < pages.size(); ++i) FPageManager.RemovePage(sessionID, pages[i]);
  if (keepRootPage) {
    TMRVBTreePage root = GetPage(sessionID, FRootPageNo);
    root.InitAsRoot(static_cast<uint16_t>(FKeyRef.ShortKeySize()));
  } else {
    FPageManager.RemovePage(sessionID, FRootPageNo);
    FRootPageNo = kNoPageNo;
  }
  // Raises FState, so old paths and the cached end path (its IndexState no longer matches) are not
  // used again.
  Changed();
}

// ---- searching ----

bool TMRVBTree::Before(int32_t sessionID, const TMRVSearchKey& key, bool afterEqual, const uint8_t* entryKey,
                       const uint8_t* entryReference) {
  const int r = FKeyRef.CompareSearchKey(key, entryKey, entryReference, sessionID);
  // r > 0 means the search key sorts after the entry. With afterEqual, equal entries also count as
  // before, so a seek passes over them.
  return afterEqual ? r >= 0 : r > 0;
}

void TMRVBTree::LoadFirstEntry(int32_t sessionID, int32_t pageNo) {
  // Follows child 0 down, at most kMaxKeyPathDepth levels. A longer chain raises with -1, and an
  // empty page on the way raises with 0.
  for (int32_t depth = 0; depth < kMaxKeyPathDepth; ++depth) {
    TMRVBTreePage page = GetPage(sessionID, pageNo);
    if (page.EntryCount() == 0) MRVRaise(errors::IndexIntegrityError, pageNo, 0);
    if (!page.IsLeaf()) {
      pageNo = page.ChildPageNo(0);
      continue;
    }
    // The key prefix and reference are copied into the member buffers because the page goes out of
    // scope when this returns.
    FProbeKey.assign(page.Key(0), page.Key(0) + page.KeyPrefixSize());
    FProbeReference.assign(page.Reference(0), page.Reference(0) + page.ReferenceSize());
    return;
  }
  MRVRaise(errors::IndexIntegrityError, pageNo, -1);
}

int32_t TMRVBTree::ChooseChild(int32_t sessionID, const TMRVBTreePage& node, const TMRVSearchKey& key,
                               bool afterEqual) {
  const int32_t n = node.EntryCount();
  // Compares without a reference, since node keys carry none.
  auto compare = [&](int32_t i) { return FKeyRef.CompareSearchKey(key, node.Key(i), nullptr, sessionID); };
  // Node keys below the search key, then node keys that tie with it.
  int32_t lo = 1, hi = n;
  // Searches entries 1 to n-1 only, because entry 0's key is unused. Example: keys [_,10,20,20,30]
  // and target 20 give tieStart 2; target 25 gives tieStart 4.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (compare(mid) > 0) lo = mid + 1;
    else hi = mid;
  }
  const int32_t tieStart = lo;
  // The usual case: no node key ties with the search key.
  if (tieStart == n || compare(tieStart) < 0) return tieStart - 1;
  hi = n;
  // Finds the first node key above the target. For target 20 in the example, tieEnd is 4.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (compare(mid) >= 0) lo = mid + 1;
    else hi = mid;
  }
  const int32_t tieEnd = lo;
  if (tieStart == tieEnd) return tieStart - 1;
  // Equal node keys say nothing about the references and full keys below
  // them: the first entries of the children decide.
  lo = tieStart;
  hi = tieEnd;
  // Only tied children are probed, and each probe costs a descent to that child's first leaf
  // entry. The result is the last child in tieStart-1..tieEnd-1 whose first entry still sorts
  // before the target; for target 20 it lies between 1 and 3.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    LoadFirstEntry(sessionID, node.ChildPageNo(mid));
    if (Before(sessionID, key, afterEqual, FProbeKey.data(), FProbeReference.data())) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

bool TMRVBTree::IsEndPath(const TMRVKeyPath& path) const {
  // An end path stands before a key and sits after the tree's last entry. Every node item is on
  // its page's last entry, and the leaf item is one past the leaf's last entry.
  if (path.Count <= 0 || path.PositionType != kppBeforeKey) return false;
  for (int32_t k = 0; k + 1 < path.Count; ++k) {
    const TMRVKeyPathItem& item = path.Items[static_cast<size_t>(k)];
    if (item.EntryNo != item.EntryCount - 1) return false;
  }
  return path.Leaf().EntryNo == path.Leaf().EntryCount;
}

void TMRVBTree::NoteEndPath(int32_t sessionID, const TMRVKeyPath& path) {
  // Records only end paths that are still current. The session, root number and page manager
  // change generation are saved so SeekPastEnd can tell whether anything moved.
  if (!IsEndPath(path) || path.IndexState != FState) return;
  FEndPath = path;
  FEndSessionID = sessionID;
  FEndRootPageNo = FRootPageNo;
  FEndGeneration = FPageManager.ChangeGeneration();
}

bool TMRVBTree::SeekPastEnd(int32_t sessionID, const TMRVSearchKey& key, bool afterEqual, TMRVKeyPath& path,
                            TMRVBTreePage* leafOut) {
  // Any change to the tree, a different session, a new root or a page manager change makes the
  // cached path unusable, and the caller falls back to a full descent.
  if (FEndPath.Count == 0 || FEndPath.IndexState != FState || FEndSessionID != sessionID ||
      FEndRootPageNo != FRootPageNo || FEndGeneration != FPageManager.ChangeGeneration()) {
    return false;
  }
  const TMRVKeyPathItem& end = FEndPath.Leaf();
  TMRVBTreePage leaf = GetPage(sessionID, end.PageNo);
  const int32_t n = leaf.EntryCount();
  // The leaf itself is checked again: it is still a leaf, it has the same entry count and it is
  // the rightmost page.
  if (!leaf.IsLeaf() || n == 0 || n != end.EntryCount || leaf.RightPageNo() != kNoPageNo) return false;
  // The target sorts after the last entry, so the end path is reused as it is.
  if (Before(sessionID, key, afterEqual, leaf.Key(n - 1), leaf.Reference(n - 1))) {
    path = FEndPath;
  } else if (n >= 2 && Before(sessionID, key, afterEqual, leaf.Key(n - 2), leaf.Reference(n - 2))) {
    // Between the last two entries: the place of the last one (the page
    // index asks about its last page this way for every record added).
    path = FEndPath;
    // Example: a leaf ending in entries 7 and 9 with target 8 gives EntryNo n-1, before the entry
    // 9. With n == 1 and no match above, the function returns false.
    path.Leaf().EntryNo = n - 1;
  } else {
    return false;
  }
  if (leafOut != nullptr) *leafOut = std::move(leaf);
  return true;
}

void TMRVBTree::Seek(int32_t sessionID, const TMRVSearchKey& key, bool afterEqual, TMRVKeyPath& path,
                     TMRVBTreePage* leafOut) {
  CheckRoot(errors::IndexWithoutRootPage);
  if (SeekPastEnd(sessionID, key, afterEqual, path, leafOut)) return;
  // Resets the path so the descent refills it from the root.
  path.Count = 0;
  int32_t pageNo = FRootPageNo;
  for (;;) {
    // Raises before writing past Items, whose size is kMaxKeyPathDepth.
    if (path.Count >= kMaxKeyPathDepth) MRVRaise(errors::IndexIntegrityError, pageNo, -1);
    TMRVBTreePage page = GetPage(sessionID, pageNo);
    const int32_t n = page.EntryCount();
    TMRVKeyPathItem& item = path.Items[static_cast<size_t>(path.Count++)];
    if (page.IsLeaf()) {
      // lo ends at the first entry that is not before the target, and it may equal n. Example:
      // leaf [3,5,5,8] and target 5 give 1, or 3 with afterEqual.
      int32_t lo = 0, hi = n;
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (Before(sessionID, key, afterEqual, page.Key(mid), page.Reference(mid))) lo = mid + 1;
        else hi = mid;
      }
      // The item stores n, so later moves know the leaf's size without reading the page again.
      item = {pageNo, lo, n};
      if (leafOut != nullptr) *leafOut = std::move(page);
      break;
    }
    // A node page with no children is corruption, since ChooseChild needs entry 0.
    if (n == 0) MRVRaise(errors::IndexIntegrityError, pageNo, 0);
    const int32_t child = ChooseChild(sessionID, page, key, afterEqual);
    item = {pageNo, child, n};
    pageNo = page.ChildPageNo(child);
  }
  path.PositionType = kppBeforeKey;
  path.IndexState = FState;
  // Stamps the path with the current state and, if it ended past the last entry, keeps it for
  // later seeks.
  NoteEndPath(sessionID, path);
}

bool TMRVBTree::Normalize(int32_t sessionID, TMRVKeyPath& path) {
  // Other positions are not moved; only an on-key path counts as being on an entry.
  if (path.PositionType != kppBeforeKey) return path.PositionType == kppOnKey;
  if (path.Leaf().EntryNo < path.Leaf().EntryCount) return true;
  // A path past its leaf's end goes to the next leaf's first entry and stays kppBeforeKey, now
  // before a real entry.
  if (NextLeaf(sessionID, path)) return true;
  path.PositionType = kppEOF;
  return false;
}

bool TMRVBTree::FindEntry(int32_t sessionID, const TMRVSearchKey& key, TMRVKeyPath& path) {
  // Searches with afterEqual false, so the path stands before the first entry not below the key.
  // That entry is the match when it compares equal on both key and reference.
  Seek(sessionID, key, false, path);
  if (!Normalize(sessionID, path)) return false;
  TMRVBTreePage leaf = GetPage(sessionID, path.Leaf().PageNo);
  const int32_t e = path.Leaf().EntryNo;
  if (FKeyRef.CompareSearchKey(key, leaf.Key(e), leaf.Reference(e), sessionID) != 0) return false;
  path.PositionType = kppOnKey;
  return true;
}

// ---- moving ----

void TMRVBTree::DescendEdge(int32_t sessionID, TMRVKeyPath& path, int32_t level, bool first) {
  // Cuts the path below `level`, then follows the child at each level's EntryNo down to a leaf.
  // Each new level is put on its first or last entry. The item at `level` must already hold a page
  // and an entry.
  path.Count = level + 1;
  TMRVBTreePage page = GetPage(sessionID, path.Items[static_cast<size_t>(level)].PageNo);
  while (!page.IsLeaf()) {
    const TMRVKeyPathItem& item = path.Items[static_cast<size_t>(path.Count - 1)];
    // Raises when a node entry number is out of range, which also catches a path that has gone
    // stale.
    if (item.EntryNo < 0 || item.EntryNo >= page.EntryCount()) MRVRaise(errors::IndexInvalidPosition);
    if (path.Count >= kMaxKeyPathDepth) MRVRaise(errors::IndexIntegrityError, item.PageNo, item.EntryNo);
    const int32_t child = page.ChildPageNo(item.EntryNo);
    page = GetPage(sessionID, child);
    const int32_t n = page.EntryCount();
    if (n == 0) MRVRaise(errors::IndexIntegrityError, child, 0);
    path.Items[static_cast<size_t>(path.Count++)] = {child, first ? 0 : n - 1, n};
  }
}

bool TMRVBTree::NextLeaf(int32_t sessionID, TMRVKeyPath& path) {
  int32_t k = path.Count - 2;
  while (k >= 0 && path.Items[static_cast<size_t>(k)].EntryNo + 1 >= path.Items[static_cast<size_t>(k)].EntryCount) --k;
  if (k < 0) return false;
  const int32_t depth = path.Count;
  ++path.Items[static_cast<size_t>(k)].EntryNo;
  DescendEdge(sessionID, path, k, true);
  // A different depth on the new side means the leaves do not lie at one level.
  if (path.Count != depth) MRVRaise(errors::IndexIntegrityError, path.Leaf().PageNo, -1);
  return true;
}

bool TMRVBTree::PriorLeaf(int32_t sessionID, TMRVKeyPath& path) {
  int32_t k = path.Count - 2;
  while (k >= 0 && path.Items[static_cast<size_t>(k)].EntryNo <= 0) --k;
  if (k < 0) return false;
  const int32_t depth = path.Count;
  --path.Items[static_cast<size_t>(k)].EntryNo;
  DescendEdge(sessionID, path, k, false);
  if (path.Count != depth) MRVRaise(errors::IndexIntegrityError, path.Leaf().PageNo, -1);
  return true;
}

bool TMRVBTree::First(int32_t sessionID, TMRVKeyPath& path) { return Edge(sessionID, path, true); }

bool TMRVBTree::Last(int32_t sessionID, TMRVKeyPath& path) { return Edge(sessionID, path, false); }

// Positions the path on the first or the last entry of the tree.
bool TMRVBTree::Edge(int32_t sessionID, TMRVKeyPath& path, bool first) {
  CheckRoot(errors::IndexWithoutRootPage);
  path.IndexState = FState;
  // An empty tree has a root that is an empty leaf. First then leaves kppEOF and Last leaves
  // kppBOF, so Next and Prior from those positions also return false.
  const TMRVBTreePage root = GetPage(sessionID, FRootPageNo);
  const int32_t n = root.EntryCount();
  if (n == 0) {
    path.Count = 0;
    path.PositionType = first ? kppEOF : kppBOF;
    return false;
  }
  // Sets the root item, then DescendEdge fills the levels below it.
  path.Items[0] = {FRootPageNo, first ? 0 : n - 1, n};
  DescendEdge(sessionID, path, 0, first);
  path.PositionType = kppOnKey;
  return true;
}

bool TMRVBTree::Next(int32_t sessionID, TMRVKeyPath& path) {
  int32_t e;
  switch (path.PositionType) {
    case kppBOF: return First(sessionID, path);
    case kppEOF: return false;
    case kppOnKey: e = path.Leaf().EntryNo + 1; break;
    // A before-key path names the entry it stands before, which may be one past the leaf's end and
    // is then resolved by NextLeaf.
    case kppBeforeKey: e = path.Leaf().EntryNo; break;
    // kppUnknown and kppAfterKey positions cannot be stepped from.
    default: MRVRaise(errors::IndexInvalidPosition);
  }
  if (e < path.Leaf().EntryCount) {
    path.Leaf().EntryNo = e;
  } else if (!NextLeaf(sessionID, path)) {
    path.PositionType = kppEOF;
    return false;
  }
  path.PositionType = kppOnKey;
  return true;
}

bool TMRVBTree::Prior(int32_t sessionID, TMRVKeyPath& path) {
  switch (path.PositionType) {
    case kppEOF: return Last(sessionID, path);
    case kppBOF: return false;
    // Both positions step to entry EntryNo-1, because the entry before a before-key place is the
    // one just behind it.
    case kppOnKey: case kppBeforeKey: break;
    default: MRVRaise(errors::IndexInvalidPosition);
  }
  const int32_t e = path.Leaf().EntryNo - 1;
  if (e >= 0) {
    path.Leaf().EntryNo = e;
  } else if (!PriorLeaf(sessionID, path)) {
    path.PositionType = kppBOF;
    return false;
  }
  path.PositionType = kppOnKey;
  return true;
}

TMRVBTreePage TMRVBTree::GetLeaf(int32_t sessionID, const TMRVKeyPath& path) const {
  // Only checks the position type; IndexState is not compared with FState here.
  if (path.PositionType != kppOnKey || path.Count == 0) MRVRaise(errors::IndexInvalidPosition);
  TMRVBTreePage leaf = GetPage(sessionID, path.Leaf().PageNo);
  const int32_t e = path.Leaf().EntryNo;
  // Also checks that the page is still a leaf and still holds the entry number, which guards
  // against paths into pages that have since changed.
  if (!leaf.IsLeaf() || e < 0 || e >= leaf.EntryCount()) MRVRaise(errors::IndexInvalidPosition);
  return leaf;
}

void TMRVBTree::ReadEntry(int32_t sessionID, const TMRVKeyPath& path, uint8_t* key, uint8_t* reference) {
  const TMRVBTreePage leaf = GetLeaf(sessionID, path);
  const int32_t e = path.Leaf().EntryNo;
  // The key buffer must hold KeyPrefixSize bytes and the reference buffer ReferenceSize bytes.
  if (key != nullptr) std::memcpy(key, leaf.Key(e), leaf.KeyPrefixSize());
  if (reference != nullptr) std::memcpy(reference, leaf.Reference(e), static_cast<size_t>(leaf.ReferenceSize()));
}

void TMRVBTree::UpdateReference(int32_t sessionID, const TMRVKeyPath& path, const uint8_t* reference) {
  if (path.PositionType != kppOnKey || path.Count == 0) MRVRaise(errors::IndexInvalidPosition);
  TMRVBTreePage leaf = GetPage(sessionID, path.Leaf().PageNo);
  if (!leaf.IsLeaf()) MRVRaise(errors::IndexInvalidPosition);
  // Writes over the reference in place without calling Changed(), so FState and existing paths
  // stay as they were.
  leaf.UpdateReference(path.Leaf().EntryNo, reference);
}

// ---- changing ----

void TMRVBTree::Insert(int32_t sessionID, const TMRVSearchKey& key) {
  TMRVKeyPath path;
  TMRVBTreePage leaf;
  // The seek also hands back the leaf page, so the duplicate check and the insert do not read it
  // again.
  Seek(sessionID, key, false, path, &leaf);
  const int32_t pos = path.Leaf().EntryNo;
  if (pos < leaf.EntryCount()) {
    // An equal entry (key and reference) at the insert position is a duplicate.
    if (FKeyRef.CompareSearchKey(key, leaf.Key(pos), leaf.Reference(pos), sessionID) == 0) {
      MRVRaise(errors::IndexEntryExists);
    }
  } else if (leaf.RightPageNo() != kNoPageNo) {
    const TMRVBTreePage right = GetPage(sessionID, leaf.RightPageNo());
    if (right.EntryCount() > 0 && FKeyRef.CompareSearchKey(key, right.Key(0), right.Reference(0), sessionID) == 0) {
      MRVRaise(errors::IndexEntryExists);
    }
  }
  // Only a full leaf at the deepest allowed path can push a split up to the root. The insert is
  // refused only when no page above the leaf on the path has room to stop that split.
  if (path.Count >= kMaxKeyPathDepth && !leaf.HasRoom()) {
    // A split reaching the root would add a level the paths cannot hold.
    bool roomAbove = false;
    for (int32_t k = 0; k + 1 < path.Count && !roomAbove; ++k) {
      roomAbove = GetPage(sessionID, path.Items[static_cast<size_t>(k)].PageNo).HasRoom();
    }
    if (!roomAbove) MRVRaise(errors::IndexTooDeep, kMaxKeyPathDepth);
  }
  // Tested before the insert, since the insert changes the leaf's entry count.
  const bool atEnd = IsEndPath(path);
  leaf.InsertEntry(pos, key.ShortKey, key.Reference);
  // FState is raised before any split, so every path from before the insert is stale.
  Changed();
  if (leaf.IsOverfull()) {
    Split(sessionID, path, path.Count - 1, std::move(leaf));
    return;
  }
  if (atEnd) {
    // Nothing above the leaf changed: the path still leads to the end.
    path.Leaf().EntryNo = path.Leaf().EntryCount = leaf.EntryCount();
    path.IndexState = FState;
    NoteEndPath(sessionID, path);
  }
}

void TMRVBTree::Split(int32_t sessionID, const TMRVKeyPath& path, int32_t level, TMRVBTreePage page) {
  const int32_t n = page.EntryCount();
  // The left part keeps entries [0,m) and the right takes [m,n). Example: n = 9 gives m = 4, so
  // the left holds 4 and the right 5.
  const int32_t m = n / 2;
  const int32_t keySize = page.KeyPrefixSize();
  uint8_t reference[kNodeReferenceSize];
  // Keeping the root's number leaves FRootPageNo unchanged.
  if (page.IsRoot()) {
    // The root keeps its number: its entries go to two new pages and it
    // becomes the node above them.
    TMRVBTreePage left = AddPage(sessionID);
    TMRVBTreePage right = AddPage(sessionID);
    left.SetIsLeaf(page.IsLeaf());
    right.SetIsLeaf(page.IsLeaf());
    left.CopyFrom(page, 0, m);
    right.CopyFrom(page, m, n - m);
    left.SetRightPageNo(right.PageNo());
    right.SetLeftPageNo(left.PageNo());
    // The separator is the first key of the right part, copied before the root's entries are
    // overwritten.
    const std::vector<uint8_t> separator = CopyKey(right.Key(0), keySize);
    page.SetEntryCount(0);
    page.SetIsLeaf(false);
    // The child page number is stored little-endian as the node entry's reference.
    MRVStoreLE<int32_t>(reference, left.PageNo());
    // Entry 0 of a node has no key of its own, so none is passed.
    page.InsertEntry(0, nullptr, reference);
    MRVStoreLE<int32_t>(reference, right.PageNo());
    page.InsertEntry(1, separator.data(), reference);
    return;
  }
  TMRVBTreePage right = AddPage(sessionID);
  right.SetIsLeaf(page.IsLeaf());
  // The new right page takes the upper half, and the page keeps the lower half by truncation.
  right.CopyFrom(page, m, n - m);
  page.SetEntryCount(m);
  right.SetLeftPageNo(page.PageNo());
  // The new page goes into the sibling chain between the page and its old right neighbour, whose
  // left link is changed to point to it.
  right.SetRightPageNo(page.RightPageNo());
  if (page.RightPageNo() != kNoPageNo) GetPage(sessionID, page.RightPageNo()).SetLeftPageNo(right.PageNo());
  page.SetRightPageNo(right.PageNo());
  const std::vector<uint8_t> separator = CopyKey(right.Key(0), keySize);
  MRVStoreLE<int32_t>(reference, right.PageNo());
  page.PutIndexPage();
  right.PutIndexPage();
  // The parent is the item one level up the path from the same seek. The new entry goes just after
  // the entry that leads to the split page.
  const TMRVKeyPathItem& up = path.Items[static_cast<size_t>(level - 1)];
  TMRVBTreePage parent = GetPage(sessionID, up.PageNo);
  if (parent.IsLeaf()) MRVRaise(errors::NodeEntryIntoLeaf);
  parent.InsertEntry(up.EntryNo + 1, separator.data(), reference);
  // The split climbs level by level as long as each parent in turn is overfull.
  if (parent.IsOverfull()) Split(sessionID, path, level - 1, std::move(parent));
}

bool TMRVBTree::Delete(int32_t sessionID, const TMRVSearchKey& key) {
  TMRVKeyPath path;
  if (!FindEntry(sessionID, key, path)) return false;
  DeleteAt(sessionID, path);
  return true;
}

void TMRVBTree::DeleteAt(int32_t sessionID, TMRVKeyPath& path) {
  if (path.PositionType != kppOnKey || path.Count == 0) MRVRaise(errors::IndexInvalidPosition);
  TMRVBTreePage leaf = GetPage(sessionID, path.Leaf().PageNo);
  if (!leaf.IsLeaf()) MRVRaise(errors::NodeEntryFromLeaf);
  leaf.DeleteEntry(path.Leaf().EntryNo);
  Changed();
  Rebalance(sessionID, path, path.Count - 1, std::move(leaf));
}

void TMRVBTree::Unlink(int32_t sessionID, const TMRVBTreePage& page) {
  const int32_t left = page.LeftPageNo(), right = page.RightPageNo();
  if (left != kNoPageNo) GetPage(sessionID, left).SetRightPageNo(right);
  if (right != kNoPageNo) GetPage(sessionID, right).SetLeftPageNo(left);
}

// An emptied page leaves the tree; an underfull one joins its left or right
// sibling under the same parent when both fit one page. The parent loses the
// entry of the page that went, and may be rebalanced in turn.
void TMRVBTree::Rebalance(int32_t sessionID, const TMRVKeyPath& path, int32_t level, TMRVBTreePage page) {
  if (page.IsRoot()) {
    CollapseRoot(sessionID, page);
    return;
  }
  const int32_t n = page.EntryCount();
  // A page is left alone when it still has entries and is not underfull.
  if (n > 0 && !page.IsUnderfull()) return;
  const TMRVKeyPathItem& up = path.Items[static_cast<size_t>(level - 1)];
  TMRVBTreePage parent = GetPage(sessionID, up.PageNo);
  const int32_t i = up.EntryNo;
  const int32_t count = parent.EntryCount();
  // The parent's entry i must lead to this page, or the path is stale or the tree damaged.
  if (parent.IsLeaf() || i >= count || parent.ChildPageNo(i) != page.PageNo()) {
    MRVRaise(errors::IndexIntegrityError, up.PageNo, i);
  }
  int32_t gone = -1;
  // An empty page is unlinked from its siblings and removed without trying a merge.
  if (n == 0) {
    Unlink(sessionID, page);
    page.RemoveIndexPage(sessionID);
    gone = i;
  }
  if (gone < 0 && i > 0) {
    TMRVBTreePage left = GetPage(sessionID, parent.ChildPageNo(i - 1));
    // Example: a page with 3 entries at i = 2 and a left sibling with 5 entries merge when 8 fit.
    // The page's entries then start at position 5 of the left sibling.
    if (left.EntriesFit(left.EntryCount() + n)) {
      const int32_t at = left.EntryCount();
      left.AppendFrom(page, 0, n);
      // The first entry of a node page has no key of its own: it takes the
      // parent's key that bounded the page from below.
      if (!left.IsLeaf()) left.UpdateKey(at, parent.Key(i));
      Unlink(sessionID, page);
      page.RemoveIndexPage(sessionID);
      gone = i;
    }
  }
  // Otherwise the right sibling is pulled into this page, and it is the right sibling that is
  // removed.
  if (gone < 0 && i + 1 < count) {
    TMRVBTreePage right = GetPage(sessionID, parent.ChildPageNo(i + 1));
    if (page.EntriesFit(n + right.EntryCount())) {
      page.AppendFrom(right, 0, right.EntryCount());
      if (!page.IsLeaf()) page.UpdateKey(n, parent.Key(i + 1));
      Unlink(sessionID, right);
      right.RemoveIndexPage(sessionID);
      gone = i + 1;
    }
  }
  // When neither sibling fits, the page stays underfull and the parent is unchanged.
  if (gone < 0) return;
  page.PutIndexPage();
  // If gone is 0, the parent's next entry becomes entry 0 and its key stops being used.
  parent.DeleteEntry(gone);
  Rebalance(sessionID, path, level - 1, std::move(parent));
}

// A root node left with one child takes that child's entries, so that the
// tree shrinks at the top as it grew there.
void TMRVBTree::CollapseRoot(int32_t sessionID, TMRVBTreePage& root) {
  // A leaf root, even an empty one, is never changed here.
  while (!root.IsLeaf() && root.EntryCount() <= 1) {
    // A node root with no children becomes an empty leaf.
    if (root.EntryCount() == 0) {
      root.SetIsLeaf(true);
      return;
    }
    // Takes the only child's entries and its leaf flag, then removes the child. The loop repeats
    // while the new root is again a node with one entry.
    TMRVBTreePage child = GetPage(sessionID, root.ChildPageNo(0));
    root.SetEntryCount(0);
    root.SetIsLeaf(child.IsLeaf());
    root.CopyFrom(child, 0, child.EntryCount());
    child.RemoveIndexPage(sessionID);
  }
}

// ---- numbers ----

int64_t TMRVBTree::EntryNumber(int32_t sessionID, const TMRVKeyPath& path) {
  if (path.PositionType != kppOnKey || path.Count == 0) MRVRaise(errors::IndexInvalidPosition);
  // Starts from the entry's 1-based place in its leaf, then adds the counts of all leaves to its
  // left. Example: entry 2 with left leaves of 12 and 10 entries gives 3+12+10 = 25.
  int64_t number = path.Leaf().EntryNo + 1;
  int32_t pageNo = GetPage(sessionID, path.Leaf().PageNo).LeftPageNo();
  // The walk is capped at the page manager's MaxChainLength plus one steps, so a cycle in the
  // sibling links raises instead of looping forever.
  const int64_t limit = int64_t{FPageManager.MaxChainLength()} + 1;
  for (int64_t steps = 0; pageNo != kNoPageNo; ++steps) {
    if (steps > limit) MRVRaise(errors::IndexCircularLinks, pageNo, -1);
    const TMRVBTreePage page = GetPage(sessionID, pageNo);
    number += page.EntryCount();
    pageNo = page.LeftPageNo();
  }
  return number;
}

bool TMRVBTree::EntryByNumber(int32_t sessionID, int64_t number, uint8_t* key, uint8_t* reference) {
  TMRVKeyPath path;
  // Numbers below 1 and an empty tree give false.
  if (number < 1 || !First(sessionID, path)) return false;
  int32_t pageNo = path.Leaf().PageNo;
  const int64_t limit = int64_t{FPageManager.MaxChainLength()} + 1;
  for (int64_t steps = 0; pageNo != kNoPageNo; ++steps) {
    if (steps > limit) MRVRaise(errors::IndexCircularLinks, pageNo, -1);
    const TMRVBTreePage page = GetPage(sessionID, pageNo);
    // Walks right from the first leaf, subtracting each leaf's count. Example: number 15 with a
    // first leaf of 10 entries leaves 5, which is entry 4 of the second leaf.
    if (number <= page.EntryCount()) {
      const int32_t e = static_cast<int32_t>(number - 1);
      if (key != nullptr) std::memcpy(key, page.Key(e), page.KeyPrefixSize());
      if (reference != nullptr) std::memcpy(reference, page.Reference(e), static_cast<size_t>(page.ReferenceSize()));
      return true;
    }
    number -= page.EntryCount();
    pageNo = page.RightPageNo();
  }
  return false;
}

int64_t TMRVBTree::EntryCount(int32_t sessionID) {
  TMRVKeyPath path;
  // An empty tree counts 0; otherwise the counts of all leaves along the right links are added up.
  if (!First(sessionID, path)) return 0;
  int64_t count = 0;
  int32_t pageNo = path.Leaf().PageNo;
  const int64_t limit = int64_t{FPageManager.MaxChainLength()} + 1;
  for (int64_t steps = 0; pageNo != kNoPageNo; ++steps) {
    if (steps > limit) MRVRaise(errors::IndexCircularLinks, pageNo, -1);
    const TMRVBTreePage page = GetPage(sessionID, pageNo);
    count += page.EntryCount();
    pageNo = page.RightPageNo();
  }
  return count;
}

double TMRVBTree::PathFraction(const TMRVKeyPath& path) {
  double fraction = 0, scale = 1;
  for (int32_t k = 0; k < path.Count; ++k) {
    const TMRVKeyPathItem& item = path.Items[static_cast<size_t>(k)];
    // A count of 0 is taken as 1 to avoid dividing by zero. The entry is clamped to [0,count], so
    // a position one past a leaf's end counts in full.
    const double count = std::max(item.EntryCount, 1);
    // Each level adds its share, scaled by the product of the counts above. Example: root entry 1
    // of 4 and leaf entry 2 of 5 give 0.25 + 0.25·0.4 = 0.35.
    fraction += scale * std::clamp(item.EntryNo, 0, item.EntryCount) / count;
    scale /= count;
  }
  return std::clamp(fraction, 0.0, 1.0);
}

int32_t TMRVBTree::MaxEntriesPerPage() const {
  // Computed from the node entry size, so it is the radix PathToBitNo and BitNoToPath use at every
  // level.
  return FPageManager.PageDataSize() / (FKeyRef.ShortKeySize() + kNodeReferenceSize);
}

int64_t TMRVBTree::PathToBitNo(const TMRVKeyPath& path) const {
  if (path.PositionType != kppOnKey || path.Count == 0) MRVRaise(errors::IndexInvalidPosition);
  const int64_t radix = int64_t{MaxEntriesPerPage()} + 1;
  int64_t number = 0;
  for (int32_t k = 0; k < path.Count; ++k) {
    // Digits are EntryNo+1 in base MaxEntriesPerPage()+1, so 0 never occurs. Example: radix 101
    // and entries (2,7) give 3·101+8 = 311. A digit that reaches the radix, or an int64 overflow,
    // raises IndexPositionOverflow.
    const int64_t digit = int64_t{path.Items[static_cast<size_t>(k)].EntryNo} + 1;
    if (digit >= radix || __builtin_mul_overflow(number, radix, &number) ||
        __builtin_add_overflow(number, digit, &number)) {
      MRVRaise(errors::IndexPositionOverflow);
    }
  }
  return number;
}

int32_t TMRVBTree::Depth(int32_t sessionID) {
  CheckRoot(errors::IndexWithoutRootPage);
  // Counts levels along child 0 with the root as 1, raising on an empty node or more than
  // kMaxKeyPathDepth levels.
  int32_t depth = 1;
  int32_t pageNo = FRootPageNo;
  for (;;) {
    const TMRVBTreePage page = GetPage(sessionID, pageNo);
    if (page.IsLeaf()) return depth;
    if (page.EntryCount() == 0 || depth >= kMaxKeyPathDepth) MRVRaise(errors::IndexIntegrityError, pageNo, 0);
    pageNo = page.ChildPageNo(0);
    ++depth;
  }
}

bool TMRVBTree::BitNoToPath(int32_t sessionID, int64_t bitNo, TMRVKeyPath& path) {
  const int32_t depth = Depth(sessionID);
  const int64_t radix = int64_t{MaxEntriesPerPage()} + 1;
  // Takes digits from the leaf level up using the tree's current depth. Example: 311 with depth 2
  // and radix 101 gives leaf entry 7, then root entry 2, with 0 left over. A zero digit or a
  // remainder after the last digit means the number is not a valid encoding.
  for (int32_t k = depth - 1; k >= 0; --k) {
    const int64_t digit = bitNo % radix;
    bitNo /= radix;
    if (digit == 0) return false;
    path.Items[static_cast<size_t>(k)].EntryNo = static_cast<int32_t>(digit - 1);
  }
  if (bitNo != 0) return false;
  int32_t pageNo = FRootPageNo;
  // Walks from the root to confirm each entry exists and that only the last level is a leaf,
  // filling in page numbers and counts on the way.
  for (int32_t k = 0; k < depth; ++k) {
    const TMRVBTreePage page = GetPage(sessionID, pageNo);
    TMRVKeyPathItem& item = path.Items[static_cast<size_t>(k)];
    if (item.EntryNo >= page.EntryCount() || page.IsLeaf() != (k == depth - 1)) return false;
    item.PageNo = pageNo;
    item.EntryCount = page.EntryCount();
    if (!page.IsLeaf()) pageNo = page.ChildPageNo(item.EntryNo);
  }
  path.Count = depth;
  path.PositionType = kppOnKey;
  path.IndexState = FState;
  return true;
}

// ---- integrity ----

int64_t TMRVBTree::CheckIntegrity(int32_t sessionID, std::unordered_set<int32_t>* pages) {
  CheckRoot(errors::IndexWithoutRootPage);
  std::vector<std::vector<TMRVLevelPage>> levels;
  std::unordered_set<int32_t> ownVisited;
  // A caller's set is cleared first, and the walk then fills it, also when it stops at a fault.
  std::unordered_set<int32_t>& visited = pages != nullptr ? *pages : ownVisited;
  visited.clear();
  int32_t leafLevel = -1;
  int64_t entries = 0;
  CheckPage(sessionID, FRootPageNo, 0, nullptr, nullptr, levels, visited, leafLevel, entries);
  // Children are visited in entry order, so each level's list is in key order. Each page's left
  // and right links must name its neighbours in that list, with kNoPageNo at both ends, on node
  // levels as well as leaves.
  for (const auto& level : levels) {
    for (size_t j = 0; j < level.size(); ++j) {
      const int32_t left = j > 0 ? level[j - 1].PageNo : kNoPageNo;
      const int32_t right = j + 1 < level.size() ? level[j + 1].PageNo : kNoPageNo;
      if (level[j].Left != left || level[j].Right != right) {
        MRVRaise(errors::IndexInvalidLeafLink, level[j].PageNo, static_cast<int32_t>(j));
      }
    }
  }
  return entries;
}

// Checks one page and its subtree: the page is met once, its keys are in
// order and within the node keys that bound it, and its leaves lie at one depth.
void TMRVBTree::CheckPage(int32_t sessionID, int32_t pageNo, int32_t level, const std::vector<uint8_t>* low,
                          const std::vector<uint8_t>* high, std::vector<std::vector<TMRVLevelPage>>& levels,
                          std::unordered_set<int32_t>& visited, int32_t& leafLevel, int64_t& entries) {
  if (level >= kMaxKeyPathDepth) MRVRaise(errors::IndexIntegrityError, pageNo, -1);
  // A page met twice means two parents share it, or there is a cycle.
  if (!visited.insert(pageNo).second) MRVRaise(errors::IndexCircularLinks, pageNo, -1);
  const TMRVBTreePage page = GetPage(sessionID, pageNo);
  const int32_t n = page.EntryCount();
  // Only level 0 may be the root, every page must have keys, and only the root may be empty.
  if (page.IsRoot() != (level == 0) || !page.HasKeys() || (level > 0 && n == 0)) {
    MRVRaise(errors::IndexIntegrityError, pageNo, -1);
  }
  if (levels.size() <= static_cast<size_t>(level)) levels.resize(static_cast<size_t>(level) + 1);
  levels[static_cast<size_t>(level)].push_back({pageNo, page.LeftPageNo(), page.RightPageNo()});
  const int32_t keySize = page.KeyPrefixSize();
  const bool leaf = page.IsLeaf();
  if (leaf) {
    // The first leaf reached fixes the leaf level. Any other leaf, or a node at or below that
    // level, is a fault.
    if (leafLevel < 0) leafLevel = level;
    if (leafLevel != level) MRVRaise(errors::IndexIntegrityError, pageNo, -1);
  } else if (leafLevel >= 0 && level >= leafLevel) {
    MRVRaise(errors::IndexIntegrityError, pageNo, -1);
  }
  // Node pages start at entry 1 because entry 0's key is unused. The bounds are inclusive on both
  // sides, since entries equal to a node key may lie on either side of it.
  for (int32_t i = leaf ? 0 : 1; i < n; ++i) {
    const uint8_t* key = page.Key(i);
    if (low != nullptr && FKeyRef.CompareShortKeys(low->data(), key, false, sessionID, nullptr, nullptr) > 0) {
      MRVRaise(errors::IndexIntegrityError, pageNo, i);
    }
    if (high != nullptr && FKeyRef.CompareShortKeys(key, high->data(), false, sessionID, nullptr, nullptr) > 0) {
      MRVRaise(errors::IndexIntegrityError, pageNo, i);
    }
    if (i == (leaf ? 0 : 1)) continue;
    const uint8_t* prior = page.Key(i - 1);
    if (leaf) {
      // Leaf keys are compared in full with references. Equal keys must have strictly increasing
      // references, so a duplicate entry is a fault.
      const int r = FKeyRef.CompareShortKeys(prior, key, true, sessionID, page.Reference(i - 1), page.Reference(i));
      if (r > 0 || (r == 0 && TMRVBTreeKeyRef::CompareReferences(page.Reference(i - 1), page.Reference(i),
                                                                 page.ReferenceSize()) >= 0)) {
        MRVRaise(errors::IndexIntegrityError, pageNo, i);
      }
    } else if (FKeyRef.CompareShortKeys(prior, key, false, sessionID, nullptr, nullptr) > 0) {
      MRVRaise(errors::IndexIntegrityError, pageNo, i);
    }
  }
  if (leaf) {
    entries += n;
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    // Child i is bounded by node keys i and i+1. The first and last children keep the bounds that
    // this page itself received.
    const std::vector<uint8_t> childLow = i > 0 ? CopyKey(page.Key(i), keySize) : std::vector<uint8_t>();
    const std::vector<uint8_t> childHigh = i + 1 < n ? CopyKey(page.Key(i + 1), keySize) : std::vector<uint8_t>();
    CheckPage(sessionID, page.ChildPageNo(i), level + 1, i > 0 ? &childLow : low, i + 1 < n ? &childHigh : high,
              levels, visited, leafLevel, entries);
  }
}

}  // namespace veltrane
