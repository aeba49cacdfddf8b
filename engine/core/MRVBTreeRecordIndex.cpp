/*
 * Maintains an index over table records as a B-tree whose entries hold a short key, a full key and
 * a record reference. FKeyRef builds the keys from record buffers, and FSource supplies the
 * records. OpenIndex must run first: it binds the key layout and sizes the scratch buffers the
 * other methods use, and CreateIndex adds a root and fills it from every record the source scans.
 * Inserts, deletes and uniqueness checks build their key in the shared FKey, so a key built in one
 * call does not outlive the next. Navigation and FindRecord keep a path that a later call reuses
 * while the tree counts it current, and otherwise find it again from the record's key and ID.
 */
#include "core/MRVBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/MRVBitsArray.h"
#include "base/MRVExcept.h"
#include "core/MRVMetadata.h"

namespace veltrane {
namespace {

// Conditions that bound a scan from below or from above in index order.
bool IsLowerBound(TMRVSearchCondition c) { return c == scEqual || c == scGreater || c == scGreaterEqual; }
bool IsUpperBound(TMRVSearchCondition c) { return c == scEqual || c == scLower || c == scLowerEqual; }

// The memory a run of entries sorted before they go into a tree may take.
constexpr size_t kFillRunBytes = size_t{16} << 20;

}  // namespace

TMRVBTreeRecordIndex::TMRVBTreeRecordIndex(TMRVPageManager& pageManager, TMRVIndexRecordSource& source,
                                           const TMRVFieldDefs& fieldDefs)
    : FSource(source), FFieldDefs(fieldDefs), FTree(pageManager, FKeyRef) {}

void TMRVBTreeRecordIndex::CheckRoot() const { FTree.CheckRoot(errors::IndexWithoutRootPage); }

void TMRVBTreeRecordIndex::OpenIndex(TMRVIndexDef& indexDef) {
  // Assign comes first, since the buffer sizes below follow the key layout it sets.
  FKeyRef.Assign(indexDef, FFieldDefs, &FSource);
  FIndexDef = &indexDef;
  FTree.SetRootPageNo(indexDef.FRootPageNo);
  // The record scratch gets at least one byte even when the layout reports a zero record size.
  const size_t recordSize = static_cast<size_t>(std::max(FKeyRef.RecordBufferSize(), 1));
  FRecordScratch = TMRVMemoryBlock(recordSize);
  // Two full-key buffers let CompareEntries and CompareRecordBuffersByIndex hold both sides at
  // once.
  FFullScratch1 = FKeyRef.AllocFullKeyBuffer();
  FFullScratch2 = FKeyRef.AllocFullKeyBuffer();
}

void TMRVBTreeRecordIndex::CreateIndex(int32_t sessionID, TMRVIndexDef& indexDef) {
  // The root number is cleared before opening so the tree is never opened on a stale root.
  // CreateRoot's answer then goes into the definition, and Fill indexes the records already
  // stored.
  indexDef.FRootPageNo = kNoPageNo;
  OpenIndex(indexDef);
  indexDef.FRootPageNo = FTree.CreateRoot(sessionID);
  Fill(sessionID);
}

void TMRVBTreeRecordIndex::Fill(int32_t sessionID) {
  // The records' entries are gathered in runs, each run sorted by key and
  // inserted in that order: consecutive insertions go to the same leaf (on
  // an empty tree, always its end), where the table's order would send each
  // one to another leaf. Every entry still goes through Insert, so the tree
  // is the same whatever order the sort leaves equal keys in.
  CheckRoot();
  const size_t shortSize = static_cast<size_t>(FKeyRef.ShortKeySize());
  const size_t fullSize = static_cast<size_t>(FKeyRef.FullKeySize());
  // Each run slot holds the short key, the full key and the record reference back to back.
  // Example: a 64-byte stride gives 16 MiB / 64 = 262144 entries per run.
  const size_t stride = shortSize + fullSize + static_cast<size_t>(kRecordReferenceSize);
  const size_t runEntries = std::max<size_t>(1, kFillRunBytes / stride);
  std::vector<uint8_t> run;
  // A key led by a 32-bit integer, a date, a time or a date-time (an
  // article's number, a day) sorts first by a number made from that part, in
  // the part's order with NULL lowest; the whole key decides only ties, and
  // not even those when the part is all the key compares.
  const TMRVBaseFieldType leadType = FKeyRef.PartCount() >= 1 ? FKeyRef.Part(0).DataType : bftUnknown;
  // The part's full size counts one leading flag byte before the value, so the value must have 4
  // bytes (8 for a date-time) for its number to be read.
  const bool numericLead = (leadType == bftSignedInt32 || leadType == bftDate || leadType == bftTime ||
                            leadType == bftDateTime) &&
                           FKeyRef.Part(0).FullSize - 1 >= (leadType == bftDateTime ? 8 : 4);
  // When the lead part is all the key compares, entries equal in it are ordered by reference
  // alone.
  const bool leadIsWholeKey = numericLead && FKeyRef.CompareFieldCount() == 1;
  struct TEntry {
    uint32_t Rank;  // 0 for NULL, 1 for a value; reversed for a descending part
    uint32_t Index;
    uint64_t Lead;
  };
  // Adding 2^31 maps a signed 32-bit value to an unsigned one in the same order: -1 becomes
  // 0x7FFFFFFF and 0 becomes 0x80000000.
  const auto biased = [](const uint8_t* p) { return static_cast<uint64_t>(int64_t{MRVLoadLE<int32_t>(p)} + INT64_C(0x80000000)); };
  const auto entryOf = [&](const uint8_t* fullKey, uint32_t index) -> TEntry {
    if (!numericLead) return {0, index, 0};
    const TMRVKeyPart& part = FKeyRef.Part(0);
    const uint8_t* a = fullKey + part.OffsetInFullKeyBuffer;
    // A nonzero flag byte marks NULL, and a NULL keeps lead 0.
    const bool null = a[0] != 0;
    uint64_t lead = 0;
    // A date-time's first four value bytes form the high half of lead and the next four the low
    // half.
    if (!null) lead = leadType == bftDateTime ? biased(a + 1) << 32 | biased(a + 5) : biased(a + 1);
    uint32_t rank = null ? 0 : 1;
    // Negating lead and flipping rank reverses the order for a descending part, so a NULL ranks
    // after the values there.
    if (part.Descending) {
      lead = ~lead;
      rank = 1 - rank;
    }
    return {rank, index, lead};
  };
  std::vector<TEntry> order;
  // Builds one sort entry per slot, sorts them, inserts in that order and empties the run. The
  // final call after the scan inserts what is left; an empty run inserts nothing.
  const auto insertRun = [&] {
    const size_t n = run.size() / stride;
    const auto at = [&](uint32_t i) { return run.data() + static_cast<size_t>(i) * stride; };
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = entryOf(at(static_cast<uint32_t>(i)) + shortSize, static_cast<uint32_t>(i));
    // A stable merge sort: it stays in bounds even when the key comparison
    // is not a strict order (a NaN in a floating key).
    std::stable_sort(order.begin(), order.end(), [&](const TEntry& x, const TEntry& y) {
      // Rank and lead decide first. Comparing full keys and then references gives any two
      // different entries an order.
      if (x.Rank != y.Rank) return x.Rank < y.Rank;
      if (x.Lead != y.Lead) return x.Lead < y.Lead;
      const uint8_t* ea = at(x.Index);
      const uint8_t* eb = at(y.Index);
      if (!leadIsWholeKey) {
        const int r = FKeyRef.CompareKeys(ea + shortSize, eb + shortSize, true, -1, nullptr, nullptr);
        if (r != 0) return r < 0;
      }
      return TMRVBTreeKeyRef::CompareReferences(ea + shortSize + fullSize, eb + shortSize + fullSize,
                                                kRecordReferenceSize) < 0;
    });
    for (const TEntry& entry : order) {
      const uint8_t* e = at(entry.Index);
      // Each entry goes in with its short key, full key and reference, as a single insert would.
      FTree.Insert(sessionID, TMRVSearchKey{e, e + shortSize, e + shortSize + fullSize, -1, nullptr});
    }
    run.clear();
  };
  FSource.ScanIndexRecords(sessionID, [&](const TMRVPageItemID& recordID, const uint8_t* recordBuffer) {
    // The slot is grown first and filled in place, and the run is flushed as soon as it reaches
    // runEntries.
    const size_t at = run.size();
    run.resize(at + stride);
    uint8_t* e = run.data() + at;
    FKeyRef.MakeShortKeyFromRecordBuffer(recordBuffer, e);
    FKeyRef.MakeFullKeyFromRecordBuffer(recordBuffer, e + shortSize);
    MRVStoreRecordReference(e + shortSize + fullSize, recordID);
    if (run.size() / stride >= runEntries) insertRun();
  });
  insertRun();
}

void TMRVBTreeRecordIndex::DropIndex(int32_t sessionID) {
  FTree.FreeAllPages(sessionID, false);
  // The definition's root is cleared so it no longer names freed pages; no open root is required
  // first.
  if (FIndexDef != nullptr) FIndexDef->FRootPageNo = kNoPageNo;
}

void TMRVBTreeRecordIndex::EmptyIndex(int32_t sessionID) {
  CheckRoot();
  FTree.FreeAllPages(sessionID, true);
}

void TMRVBTreeRecordIndex::RebuildTemporaryIndex(int32_t sessionID) {
  // Rebuilding keeps the root: it empties the tree and refills it from the source.
  EmptyIndex(sessionID);
  Fill(sessionID);
}

// ---- keys ----

void TMRVBTreeRecordIndex::MakeKey(const uint8_t* recordBuffer, const TMRVPageItemID* recordID,
                                   TMRVRecordSearchKey& key) const {
  // Buffers are reallocated only when their size differs from the layout, so a key reused across
  // calls keeps its memory.
  if (key.ShortKey.Size() != static_cast<size_t>(FKeyRef.ShortKeySize())) key.ShortKey = FKeyRef.AllocShortKeyBuffer();
  if (key.FullKey.Size() != static_cast<size_t>(FKeyRef.FullKeySize())) key.FullKey = FKeyRef.AllocFullKeyBuffer();
  FKeyRef.MakeShortKeyFromRecordBuffer(recordBuffer, key.ShortKey.Data());
  FKeyRef.MakeFullKeyFromRecordBuffer(recordBuffer, key.FullKey.Data());
  // The search key points into buffers owned by key, so it stays valid only while those buffers
  // do.
  key.Key = TMRVSearchKey{key.ShortKey.Data(), key.FullKey.Data(), nullptr, -1, nullptr};
  // Without a record ID the key carries no reference, so it matches every entry with equal keys,
  // as the uniqueness checks need.
  if (recordID != nullptr) {
    MRVStoreRecordReference(key.Reference, *recordID);
    key.Key.Reference = key.Reference;
  }
}

void TMRVBTreeRecordIndex::CheckCondition(const TMRVScanSearchCondition* condition) const {
  // A null condition means no bound and passes. A condition with no comparison, no key buffer, or
  // a field count outside 1 to PartCount raises.
  if (condition == nullptr) return;
  if (condition->Condition == scNone || condition->KeyRecordBuffer == nullptr || condition->KeyFieldCount < 1 ||
      condition->KeyFieldCount > FKeyRef.PartCount()) {
    MRVRaise(errors::IndexInvalidParams);
  }
}

void TMRVBTreeRecordIndex::MakeConditionKey(const TMRVScanSearchCondition& condition, TMRVRecordSearchKey& key) const {
  MakeKey(condition.KeyRecordBuffer, nullptr, key);
  // The search key points at key.Lengths, and its FieldCount limits the comparison to the
  // condition's first KeyFieldCount parts.
  key.Lengths = FKeyRef.PartialCompareLengths(condition.KeyRecordBuffer, condition.PartialCompare);
  key.Key.FieldCount = condition.KeyFieldCount;
  key.Key.CompareLengths = key.Lengths.data();
}

bool TMRVBTreeRecordIndex::Meets(int32_t sessionID, const TMRVScanSearchCondition& condition,
                                 TMRVRecordSearchKey& key, const uint8_t* entryKey, const uint8_t* entryReference) {
  // > 0: the entry sorts before the condition's key.
  const int r = FKeyRef.CompareSearchKey(key.Key, entryKey, entryReference, sessionID);
  switch (condition.Condition) {
    // Example: scLower wants entries before the key, so it needs r > 0; scGreaterEqual takes r <=
    // 0.
    case scEqual: return r == 0;
    case scLower: return r > 0;
    case scLowerEqual: return r >= 0;
    case scGreater: return r < 0;
    case scGreaterEqual: return r <= 0;
    // Any other condition raises.
    default: MRVRaise(errors::IndexInvalidParams);
  }
}

int TMRVBTreeRecordIndex::CompareEntries(int32_t sessionID, const uint8_t* key1, const uint8_t* reference1,
                                         const uint8_t* key2, const uint8_t* reference2, int32_t fieldCount) {
  bool unresolved = false;
  // Short keys are compared first. Only when they tie without settling the order are both full
  // keys loaded through their references into the shared scratch buffers and compared.
  const int r = FKeyRef.CompareKeys(key1, key2, false, fieldCount, nullptr, &unresolved);
  if (r != 0 || !unresolved) return r;
  FKeyRef.LoadFullKey(sessionID, reference1, FFullScratch1.Data());
  FKeyRef.LoadFullKey(sessionID, reference2, FFullScratch2.Data());
  return FKeyRef.CompareKeys(FFullScratch1.Data(), FFullScratch2.Data(), true, fieldCount, nullptr, nullptr);
}

void TMRVBTreeRecordIndex::ReadRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer) {
  // A referenced record that the source cannot read raises.
  if (!FSource.ReadIndexRecord(sessionID, recordID, recordBuffer)) MRVRaise(errors::CannotRetrieveRecordForIndex);
}

// ---- changes ----

void TMRVBTreeRecordIndex::InsertRecord(int32_t sessionID, const uint8_t* recordBuffer,
                                        const TMRVPageItemID& recordID) {
  CheckRoot();
  // The key carries the record reference, so records with equal key values still get distinct
  // entries.
  MakeKey(recordBuffer, &recordID, FKey);
  FTree.Insert(sessionID, FKey.Key);
}

void TMRVBTreeRecordIndex::DeleteRecord(int32_t sessionID, const uint8_t* recordBuffer,
                                        const TMRVPageItemID& recordID) {
  CheckRoot();
  MakeKey(recordBuffer, &recordID, FKey);
  // Only the entry with both the key and this record's reference is removed; if none is found, it
  // raises.
  if (!FTree.Delete(sessionID, FKey.Key)) MRVRaise(errors::IndexEntryNotFound);
}

void TMRVBTreeRecordIndex::UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer,
                                        const TMRVPageItemID& recordID, bool beforeNewRecordIsStored) {
  // Called once on each side of storing. Before, recordBuffer is the old record and its entry
  // leaves; after, it is the new record and its entry goes in.
  if (beforeNewRecordIsStored) DeleteRecord(sessionID, recordBuffer, recordID);
  else InsertRecord(sessionID, recordBuffer, recordID);
}

bool TMRVBTreeRecordIndex::CanInsertRecord(int32_t sessionID, const uint8_t* recordBuffer) {
  // Only opened unique or primary indexes refuse duplicates; any other index accepts.
  if (FIndexDef == nullptr || (!FIndexDef->FUnique && !FIndexDef->FPrimary)) return true;
  CheckRoot();
  MakeKey(recordBuffer, nullptr, FKey);
  TMRVKeyPath path;
  // Seeking with afterEqual false places the path before any entries equal to the key, so the
  // entry there is the first candidate duplicate.
  FTree.Seek(sessionID, FKey.Key, false, path);
  // When Normalize answers false there is no entry to compare with, and the key counts as free.
  if (!FTree.Normalize(sessionID, path)) return true;
  uint8_t reference[kRecordReferenceSize];
  path.PositionType = kppOnKey;
  TMRVMemoryBlock key = FKeyRef.AllocShortKeyBuffer();
  FTree.ReadEntry(sessionID, path, key.Data(), reference);
  // The key has no reference, so any entry with equal keys compares equal and means a duplicate.
  return FKeyRef.CompareSearchKey(FKey.Key, key.Data(), reference, sessionID) != 0;
}

bool TMRVBTreeRecordIndex::CanUpdateRecord(int32_t sessionID, const uint8_t* oldRecordBuffer,
                                           const uint8_t* newRecordBuffer, const TMRVPageItemID& recordID) {
  if (FIndexDef == nullptr || (!FIndexDef->FUnique && !FIndexDef->FPrimary)) return true;
  // A new record equal to the old one on every part keeps its place and cannot create a duplicate.
  if (CompareRecordBuffersByIndex(oldRecordBuffer, newRecordBuffer, FKeyRef.PartCount()) == 0) return true;
  CheckRoot();
  MakeKey(newRecordBuffer, nullptr, FKey);
  TMRVKeyPath path;
  FTree.Seek(sessionID, FKey.Key, false, path);
  TMRVMemoryBlock key = FKeyRef.AllocShortKeyBuffer();
  uint8_t reference[kRecordReferenceSize];
  uint8_t own[kRecordReferenceSize];
  MRVStoreRecordReference(own, recordID);
  // The walk visits the entries with the new key in order. The record's own reference is passed
  // over, another record's reference means a duplicate, and the first unequal key ends the search.
  for (bool more = FTree.Next(sessionID, path); more; more = FTree.Next(sessionID, path)) {
    FTree.ReadEntry(sessionID, path, key.Data(), reference);
    if (FKeyRef.CompareSearchKey(FKey.Key, key.Data(), reference, sessionID) != 0) return true;
    if (std::memcmp(reference, own, sizeof own) != 0) return false;
  }
  return true;
}

// ---- navigation ----

void TMRVBTreeRecordIndex::LocateCurrent(int32_t sessionID, const TMRVNavigationInfo& navigationInfo,
                                         const TMRVIndexPositionCache* cache, int32_t tableState, bool closest,
                                         TMRVKeyPath& path) {
  // The cached position is used only for the same index, record and table state, when it is on a
  // key and still current in the tree.
  if (cache != nullptr && FIndexDef != nullptr && cache->IndexID == FIndexDef->FObjectID &&
      cache->RecordID == navigationInfo.RecordID && cache->TableState == tableState &&
      cache->Position.PositionType == kppOnKey && FTree.IsCurrent(cache->Position)) {
    path = cache->Position;
    return;
  }
  // The record as stored gives the exact entry through its key and reference.
  if (FSource.ReadIndexRecord(sessionID, navigationInfo.RecordID, FRecordScratch.Data())) {
    MakeKey(FRecordScratch.Data(), &navigationInfo.RecordID, FKey);
    if (FTree.FindEntry(sessionID, FKey.Key, path)) return;
  }
  // Without closest or without a caller buffer, a record missing from the index or the source
  // raises. The error carries the index ID (-1 when unopened) and the record's page and item
  // numbers.
  if (!closest || navigationInfo.RecordBuffer == nullptr) {
    MRVRaise(errors::RecordNotInIndex, FIndexDef != nullptr ? FIndexDef->FObjectID : -1,
             navigationInfo.RecordID.PageNo, navigationInfo.RecordID.PageItemNo);
  }
  // The record left the index: its place between the entries is where its
  // key, as the caller last saw it, would go.
  MakeKey(navigationInfo.RecordBuffer, &navigationInfo.RecordID, FKey);
  // FindEntry's answer is not needed; only the path it leaves matters.
  FTree.FindEntry(sessionID, FKey.Key, path);
}

void TMRVBTreeRecordIndex::Navigate(int32_t sessionID, TMRVNavigationInfo& navigationInfo,
                                    TMRVIndexPositionCache* cache, int32_t tableState, bool closest) {
  if (navigationInfo.GetRecordMode == grmCurrent) MRVRaise(errors::GetRecordModeCurrent);
  if (navigationInfo.RecordBuffer == nullptr) MRVRaise(errors::IndexInvalidParams);
  CheckRoot();
  // Any mode other than grmNext moves backwards, since grmCurrent has already raised.
  const bool forward = navigationInfo.GetRecordMode == grmNext;
  TMRVKeyPath path;
  bool found;
  // A cursor already on the end it leaves from starts at the first or last entry, and one on the
  // end it moves toward finds nothing. Otherwise the current record is located and the path steps
  // once.
  if (forward ? navigationInfo.FirstPosition : navigationInfo.LastPosition) {
    found = forward ? FTree.First(sessionID, path) : FTree.Last(sessionID, path);
  } else if (forward ? navigationInfo.LastPosition : navigationInfo.FirstPosition) {
    found = false;
  } else {
    LocateCurrent(sessionID, navigationInfo, cache, tableState, closest, path);
    found = forward ? FTree.Next(sessionID, path) : FTree.Prior(sessionID, path);
  }
  if (!found) {
    // Running off an end places the cursor on that end. After EOF going forward LastPosition is
    // set, so a following backward call starts at Last.
    navigationInfo.GetRecordResult = forward ? grrEOF : grrBOF;
    navigationInfo.FirstPosition = !forward;
    navigationInfo.LastPosition = forward;
    return;
  }
  uint8_t reference[kRecordReferenceSize];
  // Only the reference is read; the record itself comes from the source.
  FTree.ReadEntry(sessionID, path, nullptr, reference);
  const TMRVPageItemID recordID = MRVLoadRecordReference(reference);
  ReadRecord(sessionID, recordID, navigationInfo.RecordBuffer);
  navigationInfo.RecordID = recordID;
  navigationInfo.GetRecordResult = grrOK;
  navigationInfo.FirstPosition = false;
  navigationInfo.LastPosition = false;
  // The cache keeps the new position with what it was found under, for LocateCurrent's next check.
  if (cache != nullptr) {
    cache->Position = path;
    cache->IndexID = FIndexDef != nullptr ? FIndexDef->FObjectID : -1;
    cache->RecordID = recordID;
    cache->TableState = tableState;
  }
}

void TMRVBTreeRecordIndex::GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo,
                                           TMRVIndexPositionCache* indexPositionCache, int32_t tableState) {
  // The two entry points differ only in whether a record that left the index may be placed by the
  // caller's buffer.
  Navigate(sessionID, navigationInfo, indexPositionCache, tableState, false);
}

void TMRVBTreeRecordIndex::GetClosestRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo,
                                                  TMRVIndexPositionCache* indexPositionCache, int32_t tableState) {
  Navigate(sessionID, navigationInfo, indexPositionCache, tableState, true);
}

bool TMRVBTreeRecordIndex::GetIndexPosition(int32_t sessionID, const TMRVPageItemID& recordID,
                                            const uint8_t* recordBuffer, TMRVKeyPath& indexPosition) {
  CheckRoot();
  MakeKey(recordBuffer, &recordID, FKey);
  // The key includes the reference, so only this record's own entry is found.
  return FTree.FindEntry(sessionID, FKey.Key, indexPosition);
}

void TMRVBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t sessionID, const TMRVKeyPath& indexPosition,
                                                      TMRVPageItemID& recordID) {
  uint8_t reference[kRecordReferenceSize];
  FTree.ReadEntry(sessionID, indexPosition, nullptr, reference);
  recordID = MRVLoadRecordReference(reference);
}

// ---- record numbers ----

int64_t TMRVBTreeRecordIndex::GetRecNoByRecordID(int32_t sessionID, const TMRVPageItemID& recordID,
                                                 const uint8_t* recordBuffer) {
  TMRVKeyPath path;
  // A record not in the index answers -1.
  if (!GetIndexPosition(sessionID, recordID, recordBuffer, path)) return -1;
  return FTree.EntryNumber(sessionID, path);
}

TMRVPageItemID TMRVBTreeRecordIndex::GetRecordIDByRecNo(int32_t sessionID, int64_t recNo) {
  CheckRoot();
  TMRVKeyPath path;
  // An empty index raises before recNo is checked, so any recNo on an empty index reports
  // emptiness.
  if (!FTree.First(sessionID, path)) MRVRaise(errors::EmptyIndexRecNo);
  // Record numbers below 1 raise, and numbers past the last entry raise below.
  if (recNo < 1) MRVRaise(errors::InvalidIndexRecNo, recNo);
  uint8_t reference[kRecordReferenceSize];
  if (!FTree.EntryByNumber(sessionID, recNo, nullptr, reference)) MRVRaise(errors::RecNoBeyondRecordCount);
  return MRVLoadRecordReference(reference);
}

int64_t TMRVBTreeRecordIndex::GetMaxBitNo(int32_t sessionID) {
  CheckRoot();
  TMRVKeyPath path;
  // An empty index answers -1.
  return FTree.Last(sessionID, path) ? FTree.PathToBitNo(path) : -1;
}

void TMRVBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t sessionID, TMRVBitsArray& bitmap,
                                                       int32_t distinctFieldCount) {
  // The distinct fields must number 1 to PartCount.
  if (distinctFieldCount < 1 || distinctFieldCount > FKeyRef.PartCount()) MRVRaise(errors::IndexInvalidParams);
  CheckRoot();
  TMRVMemoryBlock key = FKeyRef.AllocShortKeyBuffer();
  TMRVMemoryBlock keptKey = FKeyRef.AllocShortKeyBuffer();
  uint8_t reference[kRecordReferenceSize], keptReference[kRecordReferenceSize];
  bool kept = false;
  TMRVKeyPath path;
  for (bool more = FTree.First(sessionID, path); more; more = FTree.Next(sessionID, path)) {
    const int64_t bitNo = FTree.PathToBitNo(path);
    // Entries whose bit lies past the bitmap or is clear are passed over and do not become the
    // kept entry.
    if (bitNo >= bitmap.GetSize() || !bitmap.GetBit(static_cast<int32_t>(bitNo))) continue;
    FTree.ReadEntry(sessionID, path, key.Data(), reference);
    // Entries come in key order, so equal leading parts sit together among the set bits. Each
    // entry equal to the last kept one over the first distinctFieldCount parts loses its bit.
    // Example: set bits on A, A and B keep the first A and B.
    if (kept && CompareEntries(sessionID, keptKey.Data(), keptReference, key.Data(), reference, distinctFieldCount) == 0) {
      bitmap.SetBit(static_cast<int32_t>(bitNo), false);
      continue;
    }
    // An entry that differs becomes the one later entries are compared with.
    std::memcpy(keptKey.Data(), key.Data(), key.Size());
    std::memcpy(keptReference, reference, sizeof reference);
    kept = true;
  }
}

// ---- searching ----

bool TMRVBTreeRecordIndex::FindRecord(int32_t sessionID, bool restart, bool goForward,
                                      const TMRVScanSearchCondition* startScanCondition,
                                      const TMRVScanSearchCondition* endScanCondition, uint8_t* recordBuffer,
                                      TMRVPageItemID& recordID, TMRVIndexSearchInfo& searchInfo) {
  // Conditions are checked before the buffer and the root, so a bad condition raises first.
  CheckCondition(startScanCondition);
  CheckCondition(endScanCondition);
  if (recordBuffer == nullptr) MRVRaise(errors::IndexInvalidParams);
  CheckRoot();
  const TMRVScanSearchCondition* conditions[2] = {startScanCondition, endScanCondition};
  TMRVRecordSearchKey keys[2];
  for (int i = 0; i < 2; ++i) {
    if (conditions[i] != nullptr) MakeConditionKey(*conditions[i], keys[i]);
  }
  TMRVKeyPath path;
  bool more;
  // A resumed search steps on from the record last found, so that record is not returned twice.
  if (!restart && searchInfo.HasPosition) {
    if (FTree.IsCurrent(searchInfo.Position)) {
      path = searchInfo.Position;
    } else {
      // The index changed since the last record was found: find its place again.
      TMRVRecordSearchKey last;
      MakeKey(searchInfo.LastRecord.data(), &searchInfo.LastRecordID, last);
      FTree.FindEntry(sessionID, last.Key, path);
    }
    more = goForward ? FTree.Next(sessionID, path) : FTree.Prior(sessionID, path);
  } else {
    // Start at the bound the scan begins from: the latest lower bound going
    // forward, the earliest upper bound going back.
    bool placed = false;
    for (int i = 0; i < 2; ++i) {
      const TMRVScanSearchCondition* c = conditions[i];
      if (c == nullptr || !(goForward ? IsLowerBound(c->Condition) : IsUpperBound(c->Condition))) continue;
      TMRVKeyPath candidate;
      // Going forward, scGreater seeks past keys equal to the bound so Next reaches the first
      // greater one, while scGreaterEqual seeks before them. Going back, scLowerEqual and scEqual
      // seek past them so Prior reaches the last equal one.
      const bool afterEqual = c->Condition == scGreater || c->Condition == scLowerEqual || (!goForward && c->Condition == scEqual);
      FTree.Seek(sessionID, keys[i].Key, afterEqual, candidate);
      // With two bounds of the scan's own kind, the one further along the walk wins, compared by
      // the paths' fractions through the tree.
      if (!placed || (goForward ? FTree.PathFraction(candidate) > FTree.PathFraction(path)
                                : FTree.PathFraction(candidate) < FTree.PathFraction(path))) {
        path = candidate;
      }
      placed = true;
    }
    if (!placed) {
      // With no bound, the path is emptied and placed before the first or after the last entry, so
      // the first step reaches the first or last entry.
      path.Count = 0;
      path.PositionType = goForward ? kppBOF : kppEOF;
    }
    more = goForward ? FTree.Next(sessionID, path) : FTree.Prior(sessionID, path);
  }
  TMRVMemoryBlock key = FKeyRef.AllocShortKeyBuffer();
  uint8_t reference[kRecordReferenceSize];
  for (; more; more = goForward ? FTree.Next(sessionID, path) : FTree.Prior(sessionID, path)) {
    FTree.ReadEntry(sessionID, path, key.Data(), reference);
    bool inRange = true;
    // Both conditions must hold; an entry failing one is either skipped or ends the scan.
    for (int i = 0; i < 2; ++i) {
      const TMRVScanSearchCondition* c = conditions[i];
      if (c == nullptr || Meets(sessionID, *c, keys[i], key.Data(), reference)) continue;
      // Past the far bound the scan is over; before the near one it goes on.
      // An equality bounds both ways: a walk going on from a record ahead of
      // its keys (the view changed under the cursor) has yet to reach them.
      bool past = goForward ? IsUpperBound(c->Condition) : IsLowerBound(c->Condition);
      if (c->Condition == scEqual) {
        const int r = FKeyRef.CompareSearchKey(keys[i].Key, key.Data(), reference, sessionID);
        // Example: going forward, an entry whose key sorts after an equality bound (r < 0) ends
        // the scan, while one sorting before it is skipped.
        past = goForward ? r < 0 : r > 0;
      }
      if (past) return false;
      inRange = false;
    }
    if (!inRange) continue;
    const TMRVPageItemID id = MRVLoadRecordReference(reference);
    ReadRecord(sessionID, id, recordBuffer);
    // The position and record are saved before the filter runs, so a rejected record is still
    // where the next resumed search steps from.
    searchInfo.Position = path;
    searchInfo.HasPosition = true;
    searchInfo.LastRecordID = id;
    // The saved record is what finds the place again when the tree has changed before the next
    // call.
    searchInfo.LastRecord.assign(recordBuffer, recordBuffer + FKeyRef.RecordBufferSize());
    if (searchInfo.Filter && !searchInfo.Filter(recordBuffer, id)) continue;
    recordID = id;
    return true;
  }
  return false;
}

int TMRVBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                                      int32_t indexFieldCount) {
  // Both buffers are turned into full keys in the shared scratch buffers, and only their first
  // indexFieldCount parts are compared.
  FKeyRef.MakeFullKeyFromRecordBuffer(buffer1, FFullScratch1.Data());
  FKeyRef.MakeFullKeyFromRecordBuffer(buffer2, FFullScratch2.Data());
  return FKeyRef.CompareKeys(FFullScratch1.Data(), FFullScratch2.Data(), true, indexFieldCount, nullptr, nullptr);
}

int TMRVBTreeRecordIndex::CompareConditions(const TMRVScanSearchCondition& condition1,
                                            const TMRVScanSearchCondition& condition2) {
  CheckCondition(&condition1);
  CheckCondition(&condition2);
  // Only the parts both conditions bound are compared.
  return CompareRecordBuffersByIndex(condition1.KeyRecordBuffer, condition2.KeyRecordBuffer,
                                     std::min(condition1.KeyFieldCount, condition2.KeyFieldCount));
}

int64_t TMRVBTreeRecordIndex::GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                                        const TMRVScanSearchCondition* rangeCondition1,
                                                        const TMRVScanSearchCondition* rangeCondition2) {
  CheckCondition(rangeCondition1);
  CheckCondition(rangeCondition2);
  CheckRoot();
  // low and high are fractions of the way through the index, starting as the whole range.
  double low = 0, high = 1;
  for (const TMRVScanSearchCondition* c : {rangeCondition1, rangeCondition2}) {
    if (c == nullptr) continue;
    TMRVRecordSearchKey key;
    MakeConditionKey(*c, key);
    TMRVKeyPath path;
    // A lower bound raises low to where its first match sits, past equal keys for scGreater. An
    // upper bound lowers high to where its last match ends, before equal keys for scLower. scEqual
    // does both.
    if (IsLowerBound(c->Condition)) {
      FTree.Seek(sessionID, key.Key, c->Condition == scGreater, path);
      low = std::max(low, TMRVBTree::PathFraction(path));
    }
    if (IsUpperBound(c->Condition)) {
      FTree.Seek(sessionID, key.Key, c->Condition != scLower, path);
      high = std::min(high, TMRVBTree::PathFraction(path));
    }
  }
  // The estimate is the table's count times the width of the range, never below 0. Example: 1000
  // records with low 0.25 and high 0.4 give 150.
  return std::llround(static_cast<double>(tableRecordCount) * std::max(0.0, high - low));
}

}  // namespace veltrane
