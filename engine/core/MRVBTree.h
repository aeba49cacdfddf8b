// B-trees of fixed-size entries in pages of a page manager: the operations
// shared by record indexes and page indexes.
//
// In a node page entry i leads to the child that holds the keys from entry
// i's key up to entry i+1's key; entry 0's key is not used. Node keys carry
// neither a reference nor the full key, so entries with keys equal to a node
// key may lie on both sides of it: a search descends to the leftmost child
// that may hold its target and, among children whose node keys tie with the
// search key, picks the child by the first entry of each child's subtree.
// The root page keeps its number for the life of the tree; it grows and
// shrinks at the top.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/MRVBTreeKeys.h"
#include "core/MRVBTreePage.h"

namespace veltrane {

struct TMRVErrorDef;

inline constexpr int32_t kMaxKeyPathDepth = 32;

enum TMRVKeyPathPosition : uint8_t { kppUnknown, kppOnKey, kppBeforeKey, kppAfterKey, kppBOF, kppEOF };

struct TMRVKeyPathItem {
  int32_t PageNo;
  int32_t EntryNo;
  int32_t EntryCount;
};

// A position in a tree: one item per level from the root down. On a leaf,
// kppOnKey names an entry and kppBeforeKey the place before an entry (which
// may be one past the leaf's last entry). A path is good while the tree's
// state equals its IndexState.
//
// Only the first Count items hold levels; the others are never read. Paths
// are made and copied for every search, so neither making one nor copying
// it touches the unused items.
struct TMRVKeyPath {
  std::array<TMRVKeyPathItem, kMaxKeyPathDepth> Items;
  int32_t Count = 0;
  TMRVKeyPathPosition PositionType = kppUnknown;
  int64_t IndexState = -1;

  TMRVKeyPath() = default;
  TMRVKeyPath(const TMRVKeyPath& other) { *this = other; }
  TMRVKeyPath& operator=(const TMRVKeyPath& other) {
    if (this == &other) return *this;
    Count = other.Count;
    std::copy_n(other.Items.begin(), std::clamp(Count, 0, kMaxKeyPathDepth), Items.begin());
    PositionType = other.PositionType;
    IndexState = other.IndexState;
    return *this;
  }

  TMRVKeyPathItem& Leaf() { return Items[static_cast<size_t>(Count - 1)]; }
  const TMRVKeyPathItem& Leaf() const { return Items[static_cast<size_t>(Count - 1)]; }
};

// Compares the entry numbers of two paths level by level from the root;
// paths of different depth: "Invalid index key path".
int MRVCompareKeyPaths(const TMRVKeyPath& path1, const TMRVKeyPath& path2);

class TMRVBTree {
 public:
  TMRVBTree(TMRVPageManager& pageManager, TMRVBTreeKeyRef& keyRef);

  TMRVPageManager& PageManager() const { return FPageManager; }
  TMRVBTreeKeyRef& KeyRef() const { return FKeyRef; }
  int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t pageNo) { FRootPageNo = pageNo; }
  // Grows with every change; paths made before a change are stale.
  int64_t State() const { return FState; }
  bool IsCurrent(const TMRVKeyPath& path) const { return path.Count > 0 && path.IndexState == FState; }
  // Raises `error` when the tree has no root page.
  void CheckRoot(const TMRVErrorDef& error) const;
  // Checks that the key leaves room for at least three entries a page.
  void CheckKeySize() const;

  // Adds and initialises the root page; answers its number.
  int32_t CreateRoot(int32_t sessionID);
  // Frees every page below the root, which becomes an empty leaf, or every
  // page with the root.
  void FreeAllPages(int32_t sessionID, bool keepRootPage);

  // Inserts the entry (key.ShortKey, key.Reference); `key` must carry the
  // full key when the key has truncated parts. An entry already there:
  // IndexEntryExists.
  void Insert(int32_t sessionID, const TMRVSearchKey& key);
  // Deletes the entry equal to `key` (key and reference); false when missing.
  bool Delete(int32_t sessionID, const TMRVSearchKey& key);
  // Deletes the entry at an on-key path.
  void DeleteAt(int32_t sessionID, TMRVKeyPath& path);

  // Positions before the first entry that does not sort before `key` (with
  // `afterEqual`, before the first entry that sorts after it). The leaf item
  // may stand one past the leaf's last entry.
  // `leaf`, when given, receives the path's leaf page, held.
  void Seek(int32_t sessionID, const TMRVSearchKey& key, bool afterEqual, TMRVKeyPath& path,
            TMRVBTreePage* leaf = nullptr);
  // Positions on the entry equal to `key`; false when there is none.
  bool FindEntry(int32_t sessionID, const TMRVSearchKey& key, TMRVKeyPath& path);
  // Moves a before-key path that stands past its leaf's end onto the next
  // entry; false (kppEOF) when there is none.
  bool Normalize(int32_t sessionID, TMRVKeyPath& path);

  bool First(int32_t sessionID, TMRVKeyPath& path);
  bool Last(int32_t sessionID, TMRVKeyPath& path);
  // The first (or last) entry; false on an empty tree.
  bool Edge(int32_t sessionID, TMRVKeyPath& path, bool first);
  // From an on-key or before-key path (or kppBOF/kppEOF); false at the end,
  // leaving kppEOF or kppBOF.
  bool Next(int32_t sessionID, TMRVKeyPath& path);
  bool Prior(int32_t sessionID, TMRVKeyPath& path);

  // Copies the key and reference of the entry at an on-key path (either
  // buffer may be null).
  void ReadEntry(int32_t sessionID, const TMRVKeyPath& path, uint8_t* key, uint8_t* reference);
  // From the entry of an on-key path along its leaf, towards the leaf's
  // first entry (`backward`) or its last, to the first entry for which
  // `accept(key, reference)` is true: the path stands there. False, with the
  // path on the leaf's edge entry, when none is. The leaf is fixed once for
  // the whole walk.
  template <class F>
  bool FindInLeaf(int32_t sessionID, TMRVKeyPath& path, bool backward, F&& accept) {
    const TMRVBTreePage leaf = GetLeaf(sessionID, path);
    int32_t& e = path.Leaf().EntryNo;
    for (;;) {
      if (accept(static_cast<const uint8_t*>(leaf.Key(e)), static_cast<const uint8_t*>(leaf.Reference(e)))) {
        return true;
      }
      if (backward ? e == 0 : e + 1 >= leaf.EntryCount()) return false;
      backward ? --e : ++e;
    }
  }
  void UpdateReference(int32_t sessionID, const TMRVKeyPath& path, const uint8_t* reference);

  // The 1-based number of the entry at an on-key path in key order.
  int64_t EntryNumber(int32_t sessionID, const TMRVKeyPath& path);
  // Finds the entry with a 1-based number; false when beyond the last.
  bool EntryByNumber(int32_t sessionID, int64_t number, uint8_t* key, uint8_t* reference);
  int64_t EntryCount(int32_t sessionID);

  // The place of a position in the tree as a fraction from 0 to 1.
  static double PathFraction(const TMRVKeyPath& path);

  // Entries a node page can hold.
  int32_t MaxEntriesPerPage() const;
  // The number of an on-key path as a mixed-radix number (bitmap bit numbers
  // of positions), and back.
  int64_t PathToBitNo(const TMRVKeyPath& path) const;
  bool BitNoToPath(int32_t sessionID, int64_t bitNo, TMRVKeyPath& path);
  int32_t Depth(int32_t sessionID);

  // Walks the whole tree and raises on the first fault; answers the number
  // of entries. `pages`, when given, receives every page reached, also when
  // the walk stops at a fault.
  int64_t CheckIntegrity(int32_t sessionID, std::unordered_set<int32_t>* pages = nullptr);

 private:
  struct TMRVLevelPage {
    int32_t PageNo, Left, Right;
  };

  TMRVBTreePage GetPage(int32_t sessionID, int32_t pageNo) const;
  // The leaf of an on-key path, checked to hold the path's entry.
  TMRVBTreePage GetLeaf(int32_t sessionID, const TMRVKeyPath& path) const;
  TMRVBTreePage AddPage(int32_t sessionID) const;
  // Whether the entry sorts before the search target.
  bool Before(int32_t sessionID, const TMRVSearchKey& key, bool afterEqual, const uint8_t* entryKey,
              const uint8_t* entryReference);
  // The child of a node page a search descends to.
  int32_t ChooseChild(int32_t sessionID, const TMRVBTreePage& node, const TMRVSearchKey& key, bool afterEqual);
  // Loads the first entry of the subtree under `pageNo` into the probe buffers.
  void LoadFirstEntry(int32_t sessionID, int32_t pageNo);
  // Moves the path to the first entry of the next leaf, or the last of the
  // previous one.
  bool NextLeaf(int32_t sessionID, TMRVKeyPath& path);
  bool PriorLeaf(int32_t sessionID, TMRVKeyPath& path);
  void DescendEdge(int32_t sessionID, TMRVKeyPath& path, int32_t level, bool first);
  void Split(int32_t sessionID, const TMRVKeyPath& path, int32_t level, TMRVBTreePage page);
  void Rebalance(int32_t sessionID, const TMRVKeyPath& path, int32_t level, TMRVBTreePage page);
  void CollapseRoot(int32_t sessionID, TMRVBTreePage& root);
  void Unlink(int32_t sessionID, const TMRVBTreePage& page);
  void CheckPage(int32_t sessionID, int32_t pageNo, int32_t level, const std::vector<uint8_t>* low,
                 const std::vector<uint8_t>* high, std::vector<std::vector<TMRVLevelPage>>& levels,
                 std::unordered_set<int32_t>& visited, int32_t& leafLevel, int64_t& entries);
  void Changed() { ++FState; }
  // Increasing keys (an automatic number, the usual insert) sort after every
  // entry: their search goes straight to the end of the last leaf, along the
  // path learnt from an earlier search that ended there, as does a search
  // for the last entry. The path holds while the tree, its root, its pages
  // and the session stay as they were.
  bool IsEndPath(const TMRVKeyPath& path) const;
  void NoteEndPath(int32_t sessionID, const TMRVKeyPath& path);
  bool SeekPastEnd(int32_t sessionID, const TMRVSearchKey& key, bool afterEqual, TMRVKeyPath& path,
                   TMRVBTreePage* leaf);

  TMRVPageManager& FPageManager;
  TMRVBTreeKeyRef& FKeyRef;
  int32_t FRootPageNo = kNoPageNo;
  int64_t FState = 0;
  int32_t FLeafReferenceSize;
  std::vector<uint8_t> FProbeKey;
  std::vector<uint8_t> FProbeReference;
  TMRVKeyPath FEndPath;  // good while its IndexState is FState
  int32_t FEndSessionID = -1;
  int32_t FEndRootPageNo = kNoPageNo;
  uint64_t FEndGeneration = 0;
};

}  // namespace veltrane
