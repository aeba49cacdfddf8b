/*
 * Runs the table-level work of the engine on top of its field, index, constraint, record and BLOB
 * managers: stepping through records, searching a cursor's view, storing, changing and deleting
 * records, batches, restructuring, and the database's list of tables and sessions. Most public
 * TMRVTableData methods take the table lock, which locks the database data, and check that record
 * storage exists before they touch the managers. A record change stores BLOB values first, then
 * the record, then the index entries, and a failure undoes the steps already done before it
 * rethrows. Changes are applied at the page and index managers at once unless a transaction is
 * open (or, for a record change, a batch). Views made of a range, filters, a record callback and
 * an extra expression are walked by TMRVViewScan, which picks an index and bounds and can keep
 * them on the cursor between steps.
 */
#include "core/MRVBaseEngine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "base/MRVExcept.h"
#include "core/MRVRecordBitmap.h"
#include "core/MRVScanConditions.h"
#include "core/MRVTableErrors.h"
#include "core/MRVVariant.h"

namespace veltrane {

// Reports that no record was found: EOF puts the navigation after the last record, BOF before the
// first; any other result, such as grrError, leaves both flags as they were.
void TMRVBaseRecordManager::AnswerNoRecord(TMRVNavigationInfo& nav, TMRVGetRecordResult result) {
  nav.GetRecordResult = result;
  if (result == grrEOF) {
    nav.LastPosition = true;
    nav.FirstPosition = false;
  } else if (result == grrBOF) {
    nav.FirstPosition = true;
    nav.LastPosition = false;
  }
}

// Tells a walk that can only start from an end where to start. A next step is served only while
// the navigation stands before the first record (fromFirst true); a prior step is served whenever
// it does not (from the last). Otherwise it answers EOF or BOF, and any other mode answers
// grrError.
bool TMRVBaseRecordManager::StartFromEdge(TMRVNavigationInfo& nav, bool& fromFirst) {
  switch (nav.GetRecordMode) {
    case grmNext:
      if (!nav.FirstPosition) break;
      fromFirst = true;
      return true;
    case grmPrior:
      if (nav.FirstPosition) break;
      fromFirst = false;
      return true;
    default:
      AnswerNoRecord(nav, grrError);
      return false;
  }
  AnswerNoRecord(nav, nav.GetRecordMode == grmNext ? grrEOF : grrBOF);
  return false;
}

// Reads one record by its ID through the manager's own GetRecordBuffer in grmCurrent mode; true
// only when that answers grrOK.
bool TMRVBaseRecordManager::ReadRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer) {
  TMRVNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = recordID;
  nav.RecordBuffer = recordBuffer;
  GetRecordBuffer(sessionID, nav);
  return nav.GetRecordResult == grrOK;
}

// The same navigation info is reused, so each call goes on from the record the call before found.
// The walk stops at the first result other than grrOK, end or error alike, with no report of
// which. The visitor gets the shared buffer, which the next step overwrites, so it must copy what
// it keeps.
void TMRVBaseRecordManager::ScanRecords(int32_t sessionID, uint8_t* recordBuffer,
                                        const std::function<void(const TMRVPageItemID&, const uint8_t*)>& visit) {
  TMRVNavigationInfo nav;
  nav.FirstPosition = true;
  nav.RecordBuffer = recordBuffer;
  for (;;) {
    GetRecordBuffer(sessionID, nav);
    if (nav.GetRecordResult != grrOK) return;
    visit(nav.RecordID, recordBuffer);
  }
}

// ---- the scan of a cursor's view ----

// The bounds a scan of a cursor's view takes: the index it walks (none: the
// records in physical order), the conditions that bound the walk, the ones
// chosen, or that no record can pass. A cursor may keep them between the
// steps of one scan (see TMRVViewScan).
struct TMRVViewScanPlan final : TMRVCursorScanState {
  TMRVBTreeRecordIndex* Index = nullptr;
  TMRVScanSearchConditionArray Conditions;
  // Places in Conditions of at most two bounds handed to the index search, -1 where there is none.
  std::array<int32_t, 2> Chosen = {-1, -1};
  // Set when building conditions from the filters reports that no record can pass; Next then
  // answers false at once.
  bool NothingPasses = false;
  // Search state of Index, made only when Index is set; it carries the position between steps and
  // the filter of the scan using it.
  std::unique_ptr<TMRVIndexSearchInfo> SearchInfo;
  // What they were worked out for: a kept plan serves only while these hold
  // (the cursor drops it at every change of its view besides).
  struct TView {
    int32_t IndexID = -1;
    int32_t TableState = -1;
    const TMRVFilterExpression* Filter = nullptr;
    const TMRVFilterExpression* SQLFilter = nullptr;
    bool RangeApplied = false;
    const uint8_t* RangeStart = nullptr;
    const uint8_t* RangeEnd = nullptr;
    int32_t RangeStartCount = 0;
    int32_t RangeEndCount = 0;
    bool RangeStartExclusive = false;
    bool RangeEndExclusive = false;
    // Member-wise: a kept plan serves only if every field is equal, the filter and range buffer
    // pointers included, so a new filter object or a new range buffer means a new plan.
    bool operator==(const TView&) const = default;
  } View;

  // The braces follow TView's declaration order; a field added to TView must be added here in the
  // same place.
  static TView ViewOf(const TMRVTableData& table, const TMRVBaseCursor& c) {
    return {c.FIndexID,           table.TableState(),         c.FFilterExpression.get(), c.FSQLFilterExpression.get(),
            c.FRangeApplied,      c.FRangeStartBuffer.Data(), c.FRangeEndBuffer.Data(),  c.FRangeStartKeyFieldCount,
            c.FRangeEndKeyFieldCount, c.FRangeStartExclusive, c.FRangeEndExclusive};
  }
};

namespace {
// Whether a walk in `goForward` direction starts from an end of the view
// rather than from the cursor's record: when asked to, or when the cursor
// stands before its first record (forward) or after its last (back).
bool StartsFromEnd(const TMRVBaseCursor& cursor, bool restart, bool goForward) {
  return restart || (goForward ? cursor.FirstPosition : cursor.LastPosition);
}
}  // namespace

// Walks the records of a cursor's view (and of an extra expression) in one
// direction: through an index between at most two bounds taken from the
// cursor's range and from the field conditions of its filters, or through the
// records in physical order. Every record found passes the whole view; the
// bounds only narrow the walk.
class TMRVViewScan {
 public:
  // `anyOrder`: the caller needs the records, not their order, so any index
  // with usable bounds may serve. `explicitCondition` replaces the bounds.
  // `keptPlan`: the bounds are kept in the cursor for its next steps, and a
  // step that goes on from the cursor's record (not from an end) takes those
  // it kept while the table and the index are as they were; any change of
  // the cursor's view drops them (a new scan from an end works them out
  // again, so values bound into its filters since then count).
  TMRVViewScan(TMRVTableData& table, TMRVBaseCursor& cursor, TMRVFilterExpression* extra, bool anyOrder,
               const TMRVScanSearchCondition* explicitCondition = nullptr, bool keptPlan = false,
               bool fromCurrent = false)
      : T(table), C(cursor), FExtra(extra), FSession(cursor.SessionID()) {
    // A kept plan is reused only for a step going on from the cursor's record, and only while it
    // still matches the view and the open index; any other case works out a new plan.
    if (keptPlan && fromCurrent && KeptPlanServes()) {
      P = static_cast<TMRVViewScanPlan*>(C.FViewScanState.get());
    } else {
      auto plan = std::make_unique<TMRVViewScanPlan>();
      P = plan.get();
      if (explicitCondition != nullptr) {
        // An explicit condition (as from FindKey) bounds the cursor's own index alone: no bound is
        // taken from the range or the filters.
        P->Index = &T.FIndexManager->OpenIndex(C.FIndexID);
        P->Chosen = {P->Conditions.AddCondition(*explicitCondition), -1};
      } else {
        ChooseIndex(anyOrder);
      }
      // Only an indexed walk needs search state.
      if (P->Index != nullptr) P->SearchInfo = P->Index->CreateSearchInfo();
      // Records what the plan was made for, so that KeptPlanServes can compare it later.
      P->View = TMRVViewScanPlan::ViewOf(T, C);
      // Owned by the cursor when kept, else by this scan; P points into whichever owns it.
      if (keptPlan) {
        C.FViewScanState = std::move(plan);
      } else {
        FOwnedPlan = std::move(plan);
      }
    }
    // The filter and HasPosition are set on every scan, kept plan or not: the filter captures this
    // scan's `this`, and HasPosition false makes the search start afresh unless Next gives it a
    // position.
    if (P->Index != nullptr) {
      P->SearchInfo->HasPosition = false;
      // Every record the index finds is checked against the whole view; the bounds only narrow the
      // walk.
      P->SearchInfo->Filter = [this](const uint8_t* record, const TMRVPageItemID&) {
        return T.RecordPassesView(C, record, FExtra);
      };
    }
  }
  ~TMRVViewScan() {
    // The filter refers to this scan: it goes with it.
    if (P->SearchInfo) P->SearchInfo->Filter = nullptr;
  }
  // Not copyable: the filter captures `this`, and P may point into FOwnedPlan.
  TMRVViewScan(const TMRVViewScan&) = delete;
  TMRVViewScan& operator=(const TMRVViewScan&) = delete;

  TMRVBTreeRecordIndex* Index() const { return P->Index; }
  // Only valid when Index() is not null; PrepareBitmap reads it right after a record was found.
  const TMRVKeyPath& Position() const { return P->SearchInfo->Position; }

  // The next record in `goForward` direction. The first call starts from an
  // end (`restart`) or from the cursor's position; later calls go on.
  bool Next(bool restart, bool goForward, uint8_t* recordBuffer, TMRVPageItemID& recordID) {
    // No record can pass the filters: there is nothing to walk.
    if (P->NothingPasses) return false;
    if (!FStarted) {
      FStarted = true;
      // Not a restart, and the cursor already stands past the end in this direction (after the
      // last record going forward, before the first going back): no record lies beyond.
      if (!restart && (goForward ? C.LastPosition : C.FirstPosition)) return false;
      // From here on, restart also covers a cursor standing before its first record going forward
      // or after its last going back.
      restart = StartsFromEnd(C, restart, goForward);
      if (P->Index != nullptr) {
        if (!restart) {
          // Going on from the cursor's record: where the last step left it in
          // this index serves while the tree is unchanged (the index checks);
          // otherwise the record's key finds its place again.
          const TMRVIndexPositionCache& cache = C.FIndexPositionCache;
          // The cache serves only for the same index, the same record and the same table state,
          // and only when it points right at a key (kppOnKey).
          const bool cached = cache.IndexID == IndexID() && cache.RecordID == C.CurrentRecordID &&
                              cache.TableState == T.TableState() && cache.Position.PositionType == kppOnKey;
          TMRVIndexSearchInfo& info = *P->SearchInfo;
          info.HasPosition = true;
          info.Position = cached ? cache.Position : TMRVKeyPath();
          // The record's ID and a copy of its MemoryRecordSize bytes tell the index where to go on
          // from.
          info.LastRecordID = C.CurrentRecordID;
          info.LastRecord.assign(C.CurrentRecord(), C.CurrentRecord() + T.FFieldManager->MemoryRecordSize());
        }
        return FindInIndex(restart, goForward, recordBuffer, recordID);
      }
      // Physical order: from an end the navigation stands before the first or after the last
      // record; otherwise it goes on from the cursor's record ID.
      FNav.FirstPosition = restart && goForward;
      FNav.LastPosition = restart && !goForward;
      FNav.RecordID = C.CurrentRecordID;
    } else if (P->Index != nullptr) {
      // Later calls go on in the index from the position the last find left in SearchInfo.
      return FindInIndex(false, goForward, recordBuffer, recordID);
    }
    // Steps in physical order until a record passes the view; FNav keeps its place between calls,
    // so the next call goes on after the record returned.
    FNav.RecordBuffer = recordBuffer;
    FNav.GetRecordMode = goForward ? grmNext : grmPrior;
    for (;;) {
      T.FRecordManager->GetRecordBuffer(FSession, FNav);
      // End and error alike end the walk as not found.
      if (FNav.GetRecordResult != grrOK) return false;
      if (T.RecordPassesView(C, recordBuffer, FExtra)) {
        recordID = FNav.RecordID;
        return true;
      }
    }
  }

 private:
  // A kept plan serves while the cursor's view equals the one it was made for and the index it
  // holds is the object OpenIndex gives for the cursor's index now; with no cursor index it must
  // hold none.
  bool KeptPlanServes() const {
    // The cursor's scan state may be absent or of another kind.
    const auto* kept = dynamic_cast<const TMRVViewScanPlan*>(C.FViewScanState.get());
    if (kept == nullptr || !(kept->View == TMRVViewScanPlan::ViewOf(T, C))) return false;
    return C.FIndexID == -1 ? kept->Index == nullptr : kept->Index == &T.FIndexManager->OpenIndex(C.FIndexID);
  }

  const TMRVScanSearchCondition* Bound(int k) const {
    return P->Chosen[k] == -1 ? nullptr : &P->Conditions.Items(P->Chosen[k]);
  }

  // -1 for an index without a definition.
  int32_t IndexID() const { return P->Index->IndexDef() != nullptr ? P->Index->IndexDef()->FObjectID : -1; }

  // A record found is remembered as the cursor's place in the index: the
  // cursor's next step starts there instead of searching the tree again. The
  // record number in the cache tells whether the cursor stands on it.
  bool FindInIndex(bool restart, bool goForward, uint8_t* recordBuffer, TMRVPageItemID& recordID) {
    TMRVIndexSearchInfo& info = *P->SearchInfo;
    // With restart the index starts from an end of the walk; otherwise from the position or record
    // set in info.
    if (!P->Index->FindRecord(FSession, restart, goForward, Bound(0), Bound(1), recordBuffer, recordID, info)) {
      return false;
    }
    TMRVIndexPositionCache& cache = C.FIndexPositionCache;
    cache.Position = info.Position;
    cache.IndexID = IndexID();
    cache.RecordID = recordID;
    cache.TableState = T.TableState();
    return true;
  }

  std::array<TMRVFilterExpression*, 3> Expressions() const {
    return {C.FFilterExpression.get(), C.FSQLFilterExpression.get(), FExtra};
  }

  // With a cursor index, that index is walked and the range plus the filter conditions usable on
  // it bound it. Without one, the records go in physical order unless the caller allows any order;
  // then the index whose bounds leave the fewest estimated records is walked.
  void ChooseIndex(bool anyOrder) {
    const TMRVRecordLayout& layout = T.FFieldManager->Layout();
    const auto expressions = Expressions();
    if (C.FIndexID != -1) {
      P->Index = &T.FIndexManager->OpenIndex(C.FIndexID);
      // The range's ends join the conditions as ordinary bounds, an exclusive end as a strict
      // comparison; ChooseConditions then picks among all of them.
      if (C.FRangeApplied) {
        AddRangeBound(C.FRangeStartBuffer, C.FRangeStartKeyFieldCount,
                      C.FRangeStartExclusive ? scGreater : scGreaterEqual);
        AddRangeBound(C.FRangeEndBuffer, C.FRangeEndKeyFieldCount, C.FRangeEndExclusive ? scLower : scLowerEqual);
      }
      TMRVBTreeRecordIndex* const indexes[1] = {P->Index};
      // False from building the conditions means no record can pass.
      P->NothingPasses = !P->Conditions.CreateIndexScanConditionsFromExpressions(expressions, indexes, layout);
      P->Chosen = P->Conditions.ChooseConditions(*P->Index);
      return;
    }
    // No cursor index and the order counts: physical order, no bounds.
    if (!anyOrder) return;
    // Any index whose bounds leave the fewest records.
    std::vector<TMRVBTreeRecordIndex*> indexes;
    const TMRVIndexDefs& defs = T.IndexDefs();
    for (int i = 0; i < defs.GetCount(); ++i) {
      const TMRVIndexDef& def = defs[i];
      // A temporary index belongs to one session: those of other sessions are skipped.
      if (def.FTemporary && def.FSessionID != FSession) continue;
      indexes.push_back(&T.FIndexManager->OpenIndex(def.FObjectID));
    }
    if (!P->Conditions.CreateIndexScanConditionsFromExpressions(expressions, indexes, layout)) {
      P->NothingPasses = true;
      return;
    }
    // No usable condition on any index: physical order.
    if (P->Conditions.Count() == 0) return;
    int64_t best = std::numeric_limits<int64_t>::max();
    const int64_t recordCount = T.InternalGetRecordCount();
    // Estimates each index's records within its bounds; an index with no bound is skipped, and on
    // equal estimates the first one met stays, since only a strictly lower count replaces it.
    for (TMRVBTreeRecordIndex* index : indexes) {
      const auto chosen = P->Conditions.ChooseConditions(*index);
      if (chosen[0] == -1 && chosen[1] == -1) continue;
      const auto bound = [&](int k) { return chosen[k] == -1 ? nullptr : &P->Conditions.Items(chosen[k]); };
      const int64_t count = index->GetApproxRangeRecordCount(FSession, recordCount, bound(0), bound(1));
      if (count >= best) continue;
      best = count;
      P->Index = index;
    }
    // The loop kept only the winning index: its bounds are chosen again here.
    if (P->Index != nullptr) P->Chosen = P->Conditions.ChooseConditions(*P->Index);
  }

  void AddRangeBound(const TMRVMemoryBlock& buffer, int32_t keyFieldCount, TMRVSearchCondition condition) {
    // A range end with no key fields or an empty buffer adds no bound.
    if (keyFieldCount < 1 || buffer.Size() == 0) return;
    TMRVScanSearchCondition c;
    c.Condition = condition;
    c.KeyRecordBuffer = buffer.Data();
    c.KeyRecordBufferSize = static_cast<int32_t>(buffer.Size());
    // No more key fields than the index has parts, e.g. a 3-field range on a 2-part index compares
    // 2.
    c.KeyFieldCount = std::min(keyFieldCount, P->Index->KeyRef().PartCount());
    c.IndexID = C.FIndexID;
    P->Conditions.AddCondition(c);
  }

  TMRVTableData& T;
  TMRVBaseCursor& C;
  TMRVFilterExpression* FExtra;
  int32_t FSession;
  TMRVViewScanPlan* P = nullptr;  // FOwnedPlan's, or the one the cursor keeps
  std::unique_ptr<TMRVViewScanPlan> FOwnedPlan;
  // Whether Next has run once: the first call fixes the start, later ones go on.
  bool FStarted = false;
  // Place of a physical-order walk between calls of Next.
  TMRVNavigationInfo FNav;
};

namespace {

// One record's memory size, at least one byte even when the layout's size is zero.
TMRVMemoryBlock RecordBlock(const TMRVBaseFieldManager& fields) {
  return TMRVMemoryBlock(static_cast<size_t>(std::max(fields.MemoryRecordSize(), 1)));
}

}  // namespace

// ---- table data ----

TMRVTableData::TMRVTableData(TMRVDatabaseData& databaseData, std::string_view tableName)
    : FDatabaseData(databaseData), FTableName(MRVMetaName(tableName)) {
  ResetManagers();
}

// Drops any existing managers and makes new, empty field, index and constraint managers; the
// record and BLOB managers stay unset until CreateRecordManager and CreateBlobStorage.
void TMRVTableData::ResetManagers() {
  // The indexes work on the page manager and read the records: they go first.
  FIndexManager.reset();
  FBlobManager.reset();
  FRecordManager.reset();
  FConstraintManager.reset();
  FFieldManager = std::make_unique<TMRVBaseFieldManager>();
  FIndexManager = std::make_unique<TMRVBaseIndexManager>(*this);
  // The constraint manager is handed the field and index definitions of the managers just made, so
  // it must come after them.
  FConstraintManager = std::make_unique<TMRVBaseConstraintManager>(FFieldManager->FieldDefs(),
                                                                   FIndexManager->IndexDefs(), FDatabaseData, *this);
  FConstraintManager->SetTableName(FTableName);
}

// Two scratch records sized to the current layout; they must be made again whenever the layout
// changes, as CreateTable and RestructureTable do.
void TMRVTableData::PrepareScratchBuffers() {
  const size_t recordSize = static_cast<size_t>(std::max(FFieldManager->MemoryRecordSize(), 1));
  FScratch = TMRVMemoryBlock(recordSize);
  FScratch2 = TMRVMemoryBlock(recordSize);
}

TMRVTableData::~TMRVTableData() {
  // The indexes work on the page manager and read the records: they go first.
  FIndexManager.reset();
  FBlobManager.reset();
  FRecordManager.reset();
}

// A BLOB manager exists only when the layout has BLOB fields; Blobs() raises otherwise.
void TMRVTableData::CreateBlobStorage() {
  FBlobManager.reset();
  if (FFieldManager->BlobFieldsPresent()) FBlobManager = CreateBlobManager();
}

// Raises NotABlobField with the field number when the table stores no BLOBs; the field itself is
// not checked here.
TMRVBlobManager& TMRVTableData::Blobs(int32_t fieldNo) const {
  if (!FBlobManager) MRVRaise(errors::NotABlobField, fieldNo);
  return *FBlobManager;
}

// Passes each stored record to `visit` in one buffer reused from record to record.
void TMRVTableData::ForEachStoredRecord(int32_t sessionID, const std::function<void(const uint8_t*)>& visit) {
  TMRVMemoryBlock record = RecordBlock(*FFieldManager);
  FRecordManager->ScanRecords(sessionID, record.Data(),
                              [&](const TMRVPageItemID&, const uint8_t* buffer) { visit(buffer); });
}

// The BLOB manager gets a walk over the stored records; it must run before the records are
// emptied, as in DeleteTable and EmptyTable, or there is nothing left to walk.
void TMRVTableData::EmptyBlobs(int32_t sessionID) {
  if (!FBlobManager) return;
  FBlobManager->Empty(sessionID, [&](const std::function<void(const uint8_t*)>& visit) {
    ForEachStoredRecord(sessionID, visit);
  });
}

std::unique_ptr<TMRVCompressedBLOBStream> TMRVTableData::InternalCreateBlobStream(TMRVBaseCursor& cursor,
                                                                                  bool toInsert, int32_t fieldNo,
                                                                                  TMRVBLOBOpenMode openMode) {
  TMRVTableLock lock(*this);
  CheckCreated();
  // A stored value is read from the cursor's record only while the cursor stands on one and has a
  // buffer; for an insert the record being built serves; otherwise the stream gets null.
  const bool hasRecord = !toInsert && !cursor.FirstPosition && !cursor.LastPosition && cursor.FRecordBufferSize > 0;
  const uint8_t* record = hasRecord || toInsert ? cursor.CurrentRecord() : nullptr;
  // Temporary files are off when either the table or the cursor disables them.
  return Blobs(fieldNo).CreateBlobStream(cursor.SessionID(), record, fieldNo, openMode,
                                         FDisableTempFiles || cursor.FDisableTempFiles);
}

void TMRVTableData::WriteBLOBFieldToRecordBuffer(TMRVBaseCursor& cursor, int32_t fieldNo,
                                                 TMRVCompressedBLOBStream& stream) {
  TMRVTableLock lock(*this);
  CheckCreated();
  Blobs(fieldNo).CopyBlobFromStreamToRecordBuffer(cursor.CurrentRecord(), fieldNo, stream);
}

void TMRVTableData::ClearBLOBFieldInRecordBuffer(TMRVBaseCursor& cursor, int32_t fieldNo, bool forceClear) {
  TMRVTableLock lock(*this);
  CheckCreated();
  Blobs(fieldNo).ClearBlobInRecordBuffer(cursor.CurrentRecord(), fieldNo, forceClear);
}

void TMRVTableData::ClearModifiedBLOBFieldsInRecordBuffer(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  // Without a BLOB manager or a cursor buffer there is nothing to clear; unlike its neighbours
  // this needs no created table.
  if (FBlobManager && cursor.FRecordBufferSize > 0) FBlobManager->ClearModifiedBlobsInRecordBuffer(cursor.CurrentRecord());
}

void TMRVTableData::GetDirectBlobData(TMRVBaseCursor& cursor, int32_t fieldNo,
                                      TMRVPartialTemporaryBLOBDescriptor& descriptor, TMRVBytes& blobData) {
  TMRVTableLock lock(*this);
  CheckCreated();
  Blobs(fieldNo).GetDirectBlobInfoFromRecordBuffer(cursor.SessionID(), cursor.CurrentRecord(), fieldNo, descriptor,
                                                   blobData);
}

void TMRVTableData::SetDirectBlobData(TMRVBaseCursor& cursor, int32_t fieldNo,
                                      const TMRVPartialTemporaryBLOBDescriptor& descriptor,
                                      std::span<const uint8_t> blobData) {
  TMRVTableLock lock(*this);
  CheckCreated();
  Blobs(fieldNo).SetDirectBlobInfoFromRecordBuffer(cursor.CurrentRecord(), fieldNo, descriptor, blobData);
}

void TMRVTableData::Lock() { FDatabaseData.Lock(); }
void TMRVTableData::Unlock() { FDatabaseData.Unlock(); }

void TMRVTableData::CheckCreated() const {
  // Record storage is what marks the table as created.
  if (!FRecordManager) MRVRaise(errors::TableDataNotCreated, FTableName);
}

void TMRVTableData::ApplyChanges(int32_t sessionID, bool inTransaction) {
  // Inside a transaction nothing is applied here; Commit later applies each table's changes for
  // the session.
  if (inTransaction) return;
  if (FPageManager) FPageManager->ApplyChanges(sessionID);
  FIndexManager->ApplyChanges(sessionID);
}

void TMRVTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
  // Inside a transaction nothing is cancelled here; a rollback cancels for every table.
  if (inTransaction) return;
  if (FPageManager) FPageManager->CancelChanges(sessionID);
  FIndexManager->CancelChanges(sessionID);
}

// Raises noRecordManager when the table has no record storage and, when noRecordBuffer is given,
// that error when the cursor has no record buffer.
void TMRVTableData::CheckRecordChange(const TMRVBaseCursor& cursor, const TMRVErrorDef& noRecordManager,
                                      const TMRVErrorDef* noRecordBuffer) const {
  if (!FRecordManager) MRVRaise(noRecordManager);
  if (noRecordBuffer != nullptr && (cursor.FRecordBufferSize == 0 || cursor.FCurrentRecordBuffer.Size() == 0)) {
    MRVRaise(*noRecordBuffer);
  }
}

void TMRVTableData::ApplyRecordChange(TMRVBaseCursor& cursor) {
  // A batch defers applying like a transaction, until EndBatchUpdate or DiscardBatch applies.
  ApplyChanges(cursor.SessionID(), cursor.InTransaction() || cursor.FBatchUpdate);
}

void TMRVTableData::ApplyOrCancel(TMRVBaseCursor& cursor, bool failed) {
  // Within a transaction the later commit or rollback decides; otherwise a failure cancels the
  // session's pending changes and success applies them.
  if (cursor.InTransaction()) return;
  if (failed) CancelChanges(cursor.SessionID(), false);
  else ApplyChanges(cursor.SessionID(), false);
}

// Copies the definitions, gives them new object IDs from the database, works out their offsets and
// sets up the auto-increment counters.
void TMRVTableData::CreateFieldManager(const TMRVFieldDefs& fieldDefs) {
  TMRVFieldDefs& fields = FFieldManager->FieldDefs();
  fields.Assign(fieldDefs);
  fields.AssignNewObjectIds(FDatabaseData);
  fields.RecalcFieldOffsets();
  FFieldManager->InitLastAutoIncValues();
}

void TMRVTableData::CreateIndexManager(const TMRVIndexDefs& indexDefs) { FIndexManager->CreateIndexDefs(indexDefs); }

void TMRVTableData::CreateConstraintManager(const TMRVConstraintDefs& constraintDefs) {
  FConstraintManager->SetTableName(FTableName);
  FConstraintManager->CreateConstraints(constraintDefs);
}

void TMRVTableData::PrepareCursorBufferSizes(TMRVBaseCursor& cursor) {
  const TMRVRecordLayout& layout = FFieldManager->Layout();
  // A table without fields gets a zero-size record buffer.
  cursor.SetBufferSizes(layout.FieldCount() == 0 ? 0 : layout.MemoryRecordSize(), layout.NullBitmapSize());
}

void TMRVTableData::CreateTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs, const TMRVIndexDefs& indexDefs,
                                const TMRVConstraintDefs& constraintDefs) {
  TMRVTableLock lock(*this);
  if (fieldDefs.GetCount() == 0) MRVRaise(NoFieldsError());
  // The table takes the cursor's name.
  FTableName = MRVMetaName(cursor.FTableName);
  CreateFieldManager(fieldDefs);
  CreateIndexManager(indexDefs);
  CreateConstraintManager(constraintDefs);
  CreateRecordManager(cursor);
  CreateBlobStorage();
  PrepareCursorBufferSizes(cursor);
  PrepareScratchBuffers();
  FIndexManager->CreateIndexesByIndexDefs(cursor.SessionID());
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
  FActive = true;
}

// With another cursor open it raises unless designMode, and in design mode it then leaves the data
// in place.
void TMRVTableData::DeleteTable(TMRVBaseCursor& cursor, bool designMode) {
  TMRVTableLock lock(*this);
  const bool openElsewhere =
      std::any_of(FCursorList.begin(), FCursorList.end(), [&](const TMRVBaseCursor* c) { return c != &cursor; });
  if (openElsewhere && !designMode) MRVRaise(errors::CannotDeleteOpenTable, FTableName);
  if (!FRecordManager) return;
  // Indexes first, then the BLOB values found through the records, then the records; applied at
  // once even inside a transaction.
  if (!openElsewhere) {
    const int32_t session = cursor.SessionID();
    FIndexManager->DropAllIndexes(session);
    EmptyBlobs(session);
    FRecordManager->Empty(session);
    ApplyChanges(session, false);
  }
}

void TMRVTableData::EmptyTable(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckCreated();
  const int32_t session = cursor.SessionID();
  EmptyBlobs(session);
  FRecordManager->Empty(session);
  // The index manager is given the table state read after the records were emptied.
  FIndexManager->EmptyAllIndexes(session, TableState());
  ApplyChanges(session, cursor.InTransaction());
  // Every cursor on the table goes before the first record; the calling cursor is set again in
  // case it is not in the list.
  for (TMRVBaseCursor* c : FCursorList) {
    c->FirstPosition = true;
    c->LastPosition = false;
  }
  cursor.FirstPosition = true;
  cursor.LastPosition = false;
}

void TMRVTableData::RenameTable(std::string_view newTableName, TMRVBaseCursor& cursor) {
  // Raises when another cursor is open or another table has the new name; giving a table the name
  // it has passes.
  TMRVTableLock lock(*this);
  const bool openElsewhere =
      std::any_of(FCursorList.begin(), FCursorList.end(), [&](const TMRVBaseCursor* c) { return c != &cursor; });
  if (openElsewhere) MRVRaise(errors::CannotRenameOpenTable, FTableName);
  const TMRVTableData* other = FDatabaseData.FindTableDataByName(newTableName);
  if (other != nullptr && other != this) MRVRaise(errors::MemoryTableExists, std::string(newTableName));
  FTableName = MRVMetaName(newTableName);
  FConstraintManager->SetTableName(FTableName);
  TMRVConstraintDefs& constraints = FConstraintManager->ConstraintDefs();
  // Each constraint carries the table name as well.
  for (int i = 0; i < constraints.GetCount(); ++i) constraints[i].FTableName = FTableName;
  cursor.FTableName = FTableName;
}

// Registers the cursor once even if opened twice, sizes its buffers and gives it a new record
// bitmap; it starts before the first record.
void TMRVTableData::OpenTable(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckCreated();
  if (std::find(FCursorList.begin(), FCursorList.end(), &cursor) == FCursorList.end()) FCursorList.push_back(&cursor);
  PrepareCursorBufferSizes(cursor);
  cursor.SetRecordBitmap(std::make_unique<TMRVRecordBitmap>(this));
  cursor.FirstPosition = true;
  cursor.LastPosition = false;
  cursor.FIsOpen = true;
}

void TMRVTableData::CloseTable(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), &cursor), FCursorList.end());
  cursor.SetRecordBitmap(nullptr);
  cursor.FIsOpen = false;
  // The session's temporary indexes go only if no cursor of that session is left on the table.
  DropTemporaryIndexes(cursor.SessionID());
  // Changed values nobody stored or dropped are freed with the last cursor;
  // that is a fault of the caller, reported once the table is closed.
  if (FCursorList.empty() && FBlobManager && FBlobManager->ReleaseCache() > 0) {
    MRVRaise(errors::BlobCacheNotReleased);
  }
}

// A session's temporary indexes go when it has no cursor left on this table, and only while the
// table has record storage.
void TMRVTableData::DropTemporaryIndexes(int32_t sessionID) {
  TMRVTableLock lock(*this);
  const bool sessionStillOpen = std::any_of(FCursorList.begin(), FCursorList.end(),
                                            [&](const TMRVBaseCursor* c) { return c->SessionID() == sessionID; });
  if (!sessionStillOpen && FRecordManager) FIndexManager->DropTemporaryIndexes(sessionID);
}

// Raises when no field has the old name, or another field already has the new one; then the new
// name goes into NOT NULL and UNIQUE constraint columns and into the indexes.
void TMRVTableData::RenameField(std::string_view fieldName, std::string_view newFieldName) {
  TMRVTableLock lock(*this);
  TMRVFieldDefs& fields = FFieldManager->FieldDefs();
  TMRVFieldDef* field = fields.GetFieldDefByName(fieldName);
  if (field == nullptr) MRVRaise(errors::RenameFieldNotFound, std::string(fieldName));
  const TMRVFieldDef* existing = fields.GetFieldDefByName(newFieldName);
  if (existing != nullptr && existing != field) {
    MRVRaise(errors::RenameFieldExists, std::string(fieldName), std::string(newFieldName));
  }
  // The old name is copied before SetName, since it is matched afterwards.
  const std::string oldName = field->Name();
  field->SetName(newFieldName);
  TMRVConstraintDefs& constraints = FConstraintManager->ConstraintDefs();
  for (int i = 0; i < constraints.GetCount(); ++i) {
    TMRVConstraintDef& def = constraints[i];
    if (auto* column = dynamic_cast<TMRVConstraintDefNotNull*>(&def)) {
      // The name is written as the field gives it back after SetName, not as passed.
      if (MRVSameName(column->FColumnName, oldName)) column->FColumnName = field->Name();
    } else if (auto* unique = dynamic_cast<TMRVConstraintDefUnique*>(&def)) {
      for (TMRVConstraintColumn& c : unique->Columns) {
        if (MRVSameName(c.ColumnName, oldName)) c.ColumnName = field->Name();
      }
    }
  }
  FIndexManager->RenameField(oldName, field->Name());
}

// The definition is copied with a new object ID, as a permanent index with no root page yet, and
// added to the list before the index is built; any failure takes it out again and cancels the
// session's changes.
void TMRVTableData::AddIndex(const TMRVIndexDef& indexDef, TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckCreated();
  TMRVIndexDefs& defs = FIndexManager->IndexDefs();
  if (defs.GetIndexDefByName(indexDef.Name()) != nullptr) MRVRaise(errors::IndexNameExists, indexDef.NameUtf8());
  auto copy = std::make_unique<TMRVIndexDef>();
  copy->Assign(indexDef);
  copy->FObjectID = FDatabaseData.GetNewObjectId();
  copy->FTemporary = false;
  copy->FRootPageNo = kNoPageNo;
  // `def` refers into the list, which owns the copy from the next line on.
  TMRVIndexDef& def = *copy;
  const int32_t id = def.FObjectID;
  defs.Add(std::move(copy));
  const int32_t session = cursor.SessionID();
  try {
    FIndexManager->CreateIndex(session, def);
    if (def.FUnique || def.FPrimary) {
      // The records may already repeat a key the index must keep unique.
      TMRVBTreeRecordIndex& index = FIndexManager->OpenIndex(id);
      // The index gives records in key order, so equal keys lie next to each other: each record is
      // compared with the one before it over all key parts, e.g. keys 4, 7, 7 raise at the third
      // record.
      TMRVMemoryBlock previous = RecordBlock(*FFieldManager), current = RecordBlock(*FFieldManager);
      TMRVNavigationInfo nav;
      nav.IndexID = id;
      nav.FirstPosition = true;
      nav.RecordBuffer = current.Data();
      bool first = true;
      for (;;) {
        index.GetRecordBuffer(session, nav, nullptr, TableState());
        if (nav.GetRecordResult != grrOK) break;
        if (!first && index.CompareRecordBuffersByIndex(previous.Data(), current.Data(), index.KeyRef().PartCount()) == 0) {
          MRVRaise(def.FPrimary ? errors::PrimaryKeyDuplicate : errors::UniqueDuplicate,
                   MRVConstraintFromIndex(def)->NameUtf8());
        }
        // The current record becomes the one the next is compared with.
        std::memcpy(previous.Data(), current.Data(), previous.Size());
        first = false;
      }
    }
    FConstraintManager->AddConstraintFromIndex(def);
  } catch (...) {
    try {
      FIndexManager->DropIndex(session, id);
    } catch (...) {
      // When the drop fails too, at least the definition leaves the list.
      const int number = defs.GetDefNumberByObjectId(id);
      if (number >= 0) defs.Delete(number);
    }
    // Then the first error is rethrown.
    ApplyOrCancel(cursor, true);
    throw;
  }
  ApplyChanges(session, cursor.InTransaction());
}

void TMRVTableData::DeleteIndex(int32_t indexID, TMRVBaseCursor* cursor) {
  TMRVTableLock lock(*this);
  CheckCreated();
  // Without a cursor the system session does it and the change is applied at once.
  const int32_t session = cursor != nullptr ? cursor->SessionID() : kSystemSessionID;
  FIndexManager->DropIndex(session, indexID);
  FConstraintManager->DeleteConstraintForIndexID(indexID);
  ApplyChanges(session, cursor != nullptr && cursor->InTransaction());
}

namespace {

// The four managers of a table, so that a restructure can keep the old set
// aside while it builds the new one.
struct TMRVTableManagers {
  std::unique_ptr<TMRVBaseFieldManager> Fields;
  std::unique_ptr<TMRVBaseConstraintManager> Constraints;
  std::unique_ptr<TMRVBaseIndexManager> Indexes;
  std::unique_ptr<TMRVBaseRecordManager> Records;
  // Last, so that it goes before the fields it reads its values through.
  std::unique_ptr<TMRVBlobManager> Blobs;
};

// Two BLOB fields store alike when compression algorithm, mode and block size all match; then the
// stored bytes can be carried as they are.
bool SameBlobStorage(const TMRVFieldDef& a, const TMRVFieldDef& b) {
  return a.FBLOBCompressionAlgorithm == b.FBLOBCompressionAlgorithm &&
         a.FBLOBCompressionMode == b.FBLOBCompressionMode && a.FBLOBBlockSize == b.FBLOBBlockSize;
}

// Makes the BLOB value of field `from` of `source` (stored by `oldBlobs`)
// the changed value of field `to` of `target`: its stored form as it is when
// both fields store alike, else decompressed and compressed again.
void CarryBlobValue(int32_t session, TMRVBlobManager& oldBlobs, const TMRVFieldDef& oldDef, const uint8_t* source,
                    int32_t from, TMRVBlobManager& newBlobs, const TMRVFieldDef& newDef, uint8_t* target, int32_t to,
                    bool disableTempFiles) {
  if (SameBlobStorage(oldDef, newDef)) {
    TMRVPartialTemporaryBLOBDescriptor descriptor;
    TMRVBytes stored;
    oldBlobs.GetDirectBlobInfoFromRecordBuffer(session, source, from, descriptor, stored);
    // An empty value (uncompressed size 0) is not set, leaving the target field as it was.
    if (descriptor.UncompressedSize > 0) newBlobs.SetDirectBlobInfoFromRecordBuffer(target, to, descriptor, stored);
    return;
  }
  auto in = oldBlobs.CreateBlobStream(session, source, from, bomRead, disableTempFiles);
  auto out = newBlobs.CreateBlobStream(session, nullptr, to, bomWrite, disableTempFiles);
  // One chunk of the value's size, at least one byte and at most 1 << 20 bytes: a 3 MiB value
  // moves in three reads, a 10-byte one in one.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(in->Size(), 1), 1 << 20)));
  in->Seek(0);
  // Bounded by the value's size: each step moves at least one byte on.
  for (int64_t left = in->Size(); left > 0;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    const size_t got = in->Read(std::span<uint8_t>(chunk.data(), want));
    // A read that gives nothing before the size is reached would never end the loop: it is raised
    // as a damaged value.
    if (got == 0) MRVRaise(errors::BlobValueDamaged, "a value shorter than its size");
    out->Write(std::span<const uint8_t>(chunk.data(), got));
    left -= static_cast<int64_t>(got);
  }
  // Marked as a changed value, which the new record's WriteBlobs then stores.
  out->SetModified(true);
  newBlobs.CopyBlobFromStreamToRecordBuffer(target, to, *out);
}

}  // namespace

// sourceFields[i] names the old field whose values go into new field i; -1, a negative number or
// no entry means none. The old managers are set aside and a new set is built and filled from the
// old records; only then do the old records, indexes and BLOB values go, and a failure anywhere
// puts the old set back.
void TMRVTableData::RestructureTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs,
                                     const TMRVIndexDefs& indexDefs, const TMRVConstraintDefs& constraintDefs,
                                     std::span<const int32_t> sourceFields) {
  TMRVTableLock lock(*this);
  CheckCreated();
  if (fieldDefs.GetCount() == 0) MRVRaise(errors::TableOpsRestructureNoFields, FTableName);
  if (std::any_of(FCursorList.begin(), FCursorList.end(), [&](const TMRVBaseCursor* c) { return c != &cursor; })) {
    MRVRaise(errors::TableOpsRestructureOpenTable, FTableName);
  }
  const TMRVFieldDefs& oldFieldDefs = FFieldManager->FieldDefs();
  for (int i = 0; i < fieldDefs.GetCount(); ++i) {
    const int32_t source = static_cast<size_t>(i) < sourceFields.size() ? sourceFields[static_cast<size_t>(i)] : -1;
    // Only a source past the old fields raises; a negative one means no source.
    if (source >= oldFieldDefs.GetCount()) MRVRaise(errors::TableOpsRestructureSourceField, FTableName, source);
    // A BLOB value is carried into a BLOB field only.
    if (source >= 0 && oldFieldDefs[source].IsBlob() != fieldDefs[i].IsBlob()) {
      MRVRaise(errors::TableOpsNotImplemented, "RestructureTable between a BLOB and another field", FTableName);
    }
  }
  const int32_t session = StructureSessionID(cursor);
  // Swaps all five managers with `other` at once, so methods that read the table's managers, such
  // as DropRecordStorage and the index manager, work on whichever set the table holds.
  const auto swapManagers = [this](TMRVTableManagers& other) {
    std::swap(FFieldManager, other.Fields);
    std::swap(FConstraintManager, other.Constraints);
    std::swap(FIndexManager, other.Indexes);
    std::swap(FRecordManager, other.Records);
    std::swap(FBlobManager, other.Blobs);
  };
  // The old table stays whole beside the new one until every row is in.
  TMRVTableManagers old;
  // Now `old` owns the old managers and the table has none.
  swapManagers(old);
  // Refers into old.Fields, which lives until the function returns.
  const TMRVRecordLayout& oldLayout = old.Fields->Layout();
  try {
    ResetManagers();
    CreateFieldManager(fieldDefs);
    CreateIndexManager(indexDefs);
    CreateConstraintManager(constraintDefs);
    CreateRecordManager(cursor);
    // The new record manager goes on from the old one's table state instead of starting anew.
    FRecordManager->ContinueTableState(old.Records->TableState());
    CreateRecordStorage(session);
    CreateBlobStorage();
    if (FBlobManager) CreateBlobIndex(session);
    PrepareScratchBuffers();
    FIndexManager->CreateIndexesByIndexDefs(session);
    const TMRVRecordLayout& layout = FFieldManager->Layout();
    TMRVMemoryBlock oldRecord = RecordBlock(*old.Fields), record = RecordBlock(*FFieldManager);
    TMRVVariant value;
    // Each new record starts all null, with defaults on a non-temporary table, then takes the
    // mapped old values; an old null stays null even where a default was set.
    old.Records->ScanRecords(session, oldRecord.Data(), [&](const TMRVPageItemID&, const uint8_t* source) {
      uint8_t* target = record.Data();
      std::memset(target, 0, record.Size());
      for (int i = 0; i < layout.FieldCount(); ++i) TMRVRecordLayout::SetNull(target, i, true);
      if (!FIsTemporary) FFieldManager->ApplyDefaultValuesToRecordBuffer(cursor.FSession, target);
      for (int i = 0; i < layout.FieldCount(); ++i) {
        const int32_t from = static_cast<size_t>(i) < sourceFields.size() ? sourceFields[static_cast<size_t>(i)] : -1;
        if (from < 0) continue;
        if (TMRVRecordLayout::IsNull(source, from)) {
          TMRVRecordLayout::SetNull(target, i, true);
          continue;
        }
        if (fieldDefs[i].IsBlob()) {
          CarryBlobValue(session, *old.Blobs, oldFieldDefs[from], source, from, *FBlobManager,
                         FFieldManager->FieldDefs()[i], target, i, FDisableTempFiles);
          continue;
        }
        // Other values go through a variant: read with the old layout, written with the new one.
        MRVGetFieldValue(oldLayout, source, from, value, false);
        MRVSetFieldValue(layout, target, i, value);
      }
      // Auto-increment values are applied once the copied values are in.
      FFieldManager->ApplyAutoincsToRecordBuffer(cursor.FSession, target);
      if (!FIsTemporary) FConstraintManager->CheckConstraints(session, target, nullptr, true, {}, true, true);
      TMRVPageItemID id;
      TMRVBlobWriteLog blobs;
      // BLOB values are stored first; if the record is not stored, their writes are undone and the
      // record's changed values cleared before the error goes on, and only a stored record commits
      // them.
      if (FBlobManager) blobs = FBlobManager->WriteBlobs(session, target);
      try {
        if (!FRecordManager->AddRecord(session, target, id)) MRVRaise(errors::TableOpsRecordNotStored, FTableName);
      } catch (...) {
        if (FBlobManager) FBlobManager->UndoWrites(session, target, blobs);
        if (FBlobManager) FBlobManager->ClearModifiedBlobsInRecordBuffer(target);
        throw;
      }
      if (FBlobManager) FBlobManager->CommitWrites(session, target, blobs);
      // Unique indexes take each row as it is stored; FillDeferredIndexes builds the ones it
      // deferred after the scan.
      FIndexManager->InsertRecordIntoUniqueIndexes(session, target, id, TableState());
    });
    FIndexManager->FillDeferredIndexes(session);
    // An auto-increment field goes on from the old field's counter.
    for (int i = 0; i < layout.FieldCount(); ++i) {
      const int32_t from = static_cast<size_t>(i) < sourceFields.size() ? sourceFields[static_cast<size_t>(i)] : -1;
      if (from < 0 || !IsAutoincType(fieldDefs[i].FAdvancedFieldType)) continue;
      if (IsAutoincType(oldFieldDefs[from].FAdvancedFieldType)) {
        const int64_t last = old.Fields->LastAutoIncValues()[static_cast<size_t>(from)];
        // The counter only moves up: old 120 against a new 75 sets 120, while old 75 against a new
        // 120 leaves 120.
        if (last > FFieldManager->LastAutoIncValues()[static_cast<size_t>(i)]) {
          FFieldManager->UpdateLastAutoinc(nullptr, i, last);
        }
      }
    }
    // The old records and indexes go, read through the old definitions.
    swapManagers(old);
    try {
      FIndexManager->DropAllIndexes(session);
      if (FBlobManager) DropBlobStorage(session);
      DropRecordStorage(*FRecordManager, session);
    } catch (...) {
      // A failed drop puts the new set back in the table before the outer handler, which then
      // swaps the old set in again.
      swapManagers(old);
      throw;
    }
    // New set in the table, old set in `old`; applied at once even inside a transaction.
    swapManagers(old);
    ApplyChanges(session, false);
  } catch (...) {
    // Puts the old set back in the table and frees the new one in this order: BLOB manager first,
    // then indexes and records, then constraints and fields.
    old.Blobs.swap(FBlobManager);
    old.Blobs.reset();
    old.Indexes.swap(FIndexManager);
    old.Records.swap(FRecordManager);
    old.Constraints.swap(FConstraintManager);
    old.Fields.swap(FFieldManager);
    old.Indexes.reset();
    old.Records.reset();
    old.Constraints.reset();
    old.Fields.reset();
    // Scratch buffers are sized to the old layout again.
    PrepareScratchBuffers();
    // The pages of the new records and indexes are given back: at the page
    // manager itself, as memory and temporary tables keep what an operation
    // leaves.
    try {
      // A failure while cancelling must not hide the first error, which is rethrown after it.
      if (TMRVPageManager* pages = PageManager()) pages->CancelChanges(session);
      FIndexManager->CancelChanges(session);
    } catch (...) {
    }
    throw;
  }
  // Only the old indexes and records are freed here; old.Fields, old.Constraints and old.Blobs go
  // when `old` leaves scope.
  old.Indexes.reset();
  old.Records.reset();
  // The cursor gets buffers of the new size, goes before the first record and drops its bitmap, as
  // the old record positions no longer hold.
  PrepareCursorBufferSizes(cursor);
  cursor.FirstPosition = true;
  cursor.LastPosition = false;
  cursor.DisableRecordBitmap();
}

// ---- reading ----

bool TMRVTableData::ReadRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer) {
  // Needs record storage; ReadIndexRecord is the form that answers false without it.
  return FRecordManager->ReadRecord(sessionID, recordID, recordBuffer);
}

bool TMRVTableData::ReadIndexRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer) {
  return FRecordManager && ReadRecord(sessionID, recordID, recordBuffer);
}

void TMRVTableData::ScanIndexRecords(int32_t sessionID,
                                     const std::function<void(const TMRVPageItemID&, const uint8_t*)>& visit) {
  // No storage or no records: nothing is visited.
  if (!FRecordManager || FRecordManager->RecordCount() == 0) return;
  TMRVMemoryBlock buffer = RecordBlock(*FFieldManager);
  FRecordManager->ScanRecords(sessionID, buffer.Data(), visit);
}

void TMRVTableData::SetCurrent(TMRVBaseCursor& cursor, const TMRVPageItemID& recordID, const uint8_t* recordBuffer) {
  const size_t size = static_cast<size_t>(FFieldManager->MemoryRecordSize());
  // Copies unless the record already is the cursor's own buffer, since memcpy must not overlap.
  if (recordBuffer != cursor.CurrentRecord() && size > 0) std::memcpy(cursor.CurrentRecord(), recordBuffer, size);
  cursor.CurrentRecordID = recordID;
  // Remembers which index the cursor was on when it came to this record.
  cursor.CurrentIndexID = cursor.FIndexID;
  cursor.FirstPosition = false;
  cursor.LastPosition = false;
  // The bookmark is written with flag 0.
  cursor.WriteBookmark(cursor.CurrentRecord(), recordID, 0);
}

bool TMRVTableData::RecordPassesView(TMRVBaseCursor& cursor, const uint8_t* recordBuffer,
                                     TMRVFilterExpression* extra) {
  // Tests stop at the first one failing, in this order: the range (only with a cursor index), the
  // filter, the SQL filter, the record callback, the extra expression.
  if (cursor.FRangeApplied && cursor.FIndexID != -1) {
    TMRVBTreeRecordIndex& index = FIndexManager->OpenIndex(cursor.FIndexID);
    const int32_t parts = index.KeyRef().PartCount();
    if (cursor.FRangeStartKeyFieldCount > 0 && cursor.FRangeStartBuffer.Size() > 0) {
      // Compared over the range's key fields, at most the index's parts; below the start, or equal
      // to an exclusive start, is outside: with start 10 exclusive, key 10 gives r == 0 and is
      // refused, 11 passes.
      const int r = index.CompareRecordBuffersByIndex(recordBuffer, cursor.FRangeStartBuffer.Data(),
                                                      std::min(cursor.FRangeStartKeyFieldCount, parts));
      if (r < 0 || (r == 0 && cursor.FRangeStartExclusive)) return false;
    }
    if (cursor.FRangeEndKeyFieldCount > 0 && cursor.FRangeEndBuffer.Size() > 0) {
      const int r = index.CompareRecordBuffersByIndex(recordBuffer, cursor.FRangeEndBuffer.Data(),
                                                      std::min(cursor.FRangeEndKeyFieldCount, parts));
      // Above the end, or equal to an exclusive end, is outside.
      if (r > 0 || (r == 0 && cursor.FRangeEndExclusive)) return false;
    }
  }
  if (cursor.FFilterExpression && !cursor.FFilterExpression->Evaluate(cursor, recordBuffer)) return false;
  if (cursor.FSQLFilterExpression && !cursor.FSQLFilterExpression->Evaluate(cursor, recordBuffer)) return false;
  if (cursor.FilterRecord && !cursor.FilterRecord(cursor, recordBuffer)) return false;
  return extra == nullptr || extra->Evaluate(cursor, recordBuffer);
}

bool TMRVTableData::FindViewRecord(TMRVBaseCursor& cursor, bool restart, bool goForward, TMRVFilterExpression* extra,
                                   uint8_t* recordBuffer, TMRVPageItemID& recordID) {
  // Without an extra expression this is a step of the cursor's own view: its
  // bounds are kept for the steps after it.
  const bool goesOn = !StartsFromEnd(cursor, restart, goForward);
  // The cursor's order counts (anyOrder false); the plan is kept only for the cursor's own view,
  // and taken up only when the step goes on from the cursor's record.
  TMRVViewScan scan(*this, cursor, extra, false, nullptr, extra == nullptr, goesOn);
  if (!scan.Next(restart, goForward, recordBuffer, recordID)) return false;
  TMRVBTreeRecordIndex* index = scan.Index();
  // DISTINCT takes effect only through an index.
  if (!cursor.IsDistinctApplied() || index == nullptr) return true;
  // DISTINCT: only the first record of each group of equal records shows.
  const int32_t count = std::min(cursor.FDistinctFieldCount, index->KeyRef().PartCount());
  // Going on from the cursor's record, the rest of its own group is skipped first.
  const bool fromCurrent = !restart && !cursor.FirstPosition && !cursor.LastPosition;
  const auto sameGroup = [&](const uint8_t* a, const uint8_t* b) {
    return index->CompareRecordBuffersByIndex(a, b, count) == 0;
  };
  if (fromCurrent) {
    while (sameGroup(recordBuffer, cursor.CurrentRecord())) {
      if (!scan.Next(false, goForward, recordBuffer, recordID)) return false;
    }
  }
  // Going forward, the first record met is already the first of its group.
  if (goForward) return true;
  // Going back the scan meets a group at its end: walk on to its first record.
  TMRVMemoryBlock probe = RecordBlock(*FFieldManager);
  TMRVPageItemID probeID;
  // Walking back the scan keeps the earliest record of the group; the record that ends the loop is
  // not used. Keys 3, 5, 5, 5 walked back from 7: the last 5 is found, the two 5s before it are
  // taken in turn, 3 differs, and the first 5 is answered.
  while (scan.Next(false, false, probe.Data(), probeID) && sameGroup(probe.Data(), recordBuffer)) {
    std::memcpy(recordBuffer, probe.Data(), probe.Size());
    recordID = probeID;
  }
  return true;
}

TMRVGetRecordResult TMRVTableData::GetRecordBuffer(TMRVBaseCursor& cursor, TMRVGetRecordMode getRecordMode) {
  TMRVTableLock lock(*this);
  CheckCreated();
  // The lock is held: the count is read without taking it again.
  if (FRecordManager->RecordCount() == 0) return grrEOF;
  const bool restricted = cursor.IsViewRestricted();
  // A step in physical order through the whole table reaches no index: the
  // temporary ones are brought up to date when a read needs them.
  if (cursor.FIndexID != -1 || restricted) RebuildTemporaryIndexes(cursor);
  const int32_t session = cursor.SessionID();
  if (getRecordMode == grmCurrent) {
    // grmCurrent needs the cursor on a record; it rereads it so the cursor gets the stored values,
    // and answers grrError when the record is gone or no longer passes the view.
    if (cursor.FirstPosition || cursor.LastPosition) return grrError;
    if (!ReadRecord(session, cursor.CurrentRecordID, FScratch.Data())) return grrError;
    if (restricted && !RecordPassesView(cursor, FScratch.Data(), nullptr)) return grrError;
    SetCurrent(cursor, cursor.CurrentRecordID, FScratch.Data());
    return grrOK;
  }
  const bool forward = getRecordMode == grmNext;
  // A restricted view searches into a separate buffer, so the cursor's record stays as it was when
  // nothing is found; not found puts the cursor past the end in the step's direction.
  if (restricted) {
    TMRVMemoryBlock buffer = RecordBlock(*FFieldManager);
    TMRVPageItemID id;
    if (!FindViewRecord(cursor, false, forward, nullptr, buffer.Data(), id)) {
      cursor.FirstPosition = !forward;
      cursor.LastPosition = forward;
      return forward ? grrEOF : grrBOF;
    }
    SetCurrent(cursor, id, buffer.Data());
    return grrOK;
  }
  // Unrestricted: the index manager, with the cursor's position cache, or the record manager steps
  // straight into the cursor's buffer and moves its flags.
  TMRVNavigationInfo nav;
  nav.GetRecordMode = getRecordMode;
  nav.IndexID = cursor.FIndexID;
  nav.RecordID = cursor.CurrentRecordID;
  nav.RecordBuffer = cursor.CurrentRecord();
  nav.FirstPosition = cursor.FirstPosition;
  nav.LastPosition = cursor.LastPosition;
  if (cursor.FIndexID != -1) {
    FIndexManager->GetRecordBuffer(session, nav, &cursor.FIndexPositionCache, TableState());
  } else {
    FRecordManager->GetRecordBuffer(session, nav);
  }
  cursor.FirstPosition = nav.FirstPosition;
  cursor.LastPosition = nav.LastPosition;
  // The record already sits in the cursor's buffer, so SetCurrent copies nothing.
  if (nav.GetRecordResult == grrOK) SetCurrent(cursor, nav.RecordID, cursor.CurrentRecord());
  return nav.GetRecordResult;
}

// Searches the cursor's view from its start for the first record that also passes the search
// expression; when none does the cursor stays where it was.
bool TMRVTableData::Locate(TMRVBaseCursor& cursor, TMRVFilterExpression& searchExpression) {
  TMRVTableLock lock(*this);
  CheckCreated();
  RebuildTemporaryIndexes(cursor);
  TMRVMemoryBlock buffer = RecordBlock(*FFieldManager);
  TMRVPageItemID id;
  if (!FindViewRecord(cursor, true, true, &searchExpression, buffer.Data(), id)) return false;
  SetCurrent(cursor, id, buffer.Data());
  return true;
}

bool TMRVTableData::FindKey(TMRVBaseCursor& cursor, TMRVSearchCondition searchCondition) {
  TMRVTableLock lock(*this);
  CheckCreated();
  if (cursor.FIndexID == -1) MRVRaise(errors::NoActiveIndexForKeySearch);
  RebuildTemporaryIndexes(cursor);
  TMRVBTreeRecordIndex& index = FIndexManager->OpenIndex(cursor.FIndexID);
  const int32_t parts = index.KeyRef().PartCount();
  TMRVScanSearchCondition condition;
  condition.Condition = searchCondition;
  condition.KeyRecordBuffer = cursor.FKeyBuffer.Data();
  condition.KeyRecordBufferSize = static_cast<int32_t>(cursor.FKeyBuffer.Size());
  // A key field count of zero or less searches all of the index's parts, e.g. 0 on a 3-part index
  // compares 3; otherwise at most the parts.
  condition.KeyFieldCount = cursor.FKeyFieldCount > 0 ? std::min(cursor.FKeyFieldCount, parts) : parts;
  condition.IndexID = cursor.FIndexID;
  // A search for lower keys walks back from the end, any other forward.
  const bool forward = searchCondition != scLower && searchCondition != scLowerEqual;
  // The explicit condition is the only bound, and the plan is not kept.
  TMRVViewScan scan(*this, cursor, nullptr, false, &condition);
  TMRVMemoryBlock buffer = RecordBlock(*FFieldManager);
  TMRVPageItemID id;
  if (!scan.Next(true, forward, buffer.Data(), id)) return false;
  SetCurrent(cursor, id, buffer.Data());
  return true;
}

// ---- the record bitmap, counts and numbers ----

TMRVRecordBitmap& TMRVTableData::PrepareBitmap(TMRVBaseCursor& cursor) {
  // The bitmap marks which records pass the view; it is worked out again only when the table state
  // differs from the one it was finished at.
  if (cursor.RecordBitmap() == nullptr) cursor.SetRecordBitmap(std::make_unique<TMRVRecordBitmap>(this));
  TMRVRecordBitmap& bitmap = *cursor.RecordBitmap();
  if (bitmap.IsCurrent(TableState())) return bitmap;
  RebuildTemporaryIndexes(cursor);
  const int32_t session = cursor.SessionID();
  TMRVMemoryBlock buffer = RecordBlock(*FFieldManager);
  TMRVPageItemID id;
  if (cursor.FIndexID != -1) {
    TMRVBTreeRecordIndex& index = FIndexManager->OpenIndex(cursor.FIndexID);
    const int64_t maxBitNo = index.GetMaxBitNo(session);
    // One bit per index position up to GetMaxBitNo; the count must fit an int32.
    if (maxBitNo >= std::numeric_limits<int32_t>::max()) MRVRaise(errors::IndexPositionOverflow);
    bitmap.Start(static_cast<int32_t>(maxBitNo + 1), true);
    TMRVViewScan scan(*this, cursor, nullptr, false);
    while (scan.Next(true, true, buffer.Data(), id)) bitmap.SetRecordBit(index.GetBitNoByIndexPosition(scan.Position()), true);
    if (cursor.IsDistinctApplied()) {
      index.ApplyDistinctToRecordBitmap(session, bitmap.Bitmap(),
                                        std::min(cursor.FDistinctFieldCount, index.KeyRef().PartCount()));
    }
  } else {
    // In physical order the bits stand for record ordinals; any index may serve the scan, since
    // the order does not count here.
    const int64_t ordinals = GetOrdinalCount();
    if (ordinals >= std::numeric_limits<int32_t>::max()) MRVRaise(errors::IndexPositionOverflow);
    bitmap.Start(static_cast<int32_t>(ordinals), false);
    TMRVViewScan scan(*this, cursor, nullptr, true);
    while (scan.Next(true, true, buffer.Data(), id)) bitmap.SetRecordBit(RecordIDToOrdinal(id), true);
  }
  // The state given here is what IsCurrent compares next time.
  bitmap.Finish(TableState());
  return bitmap;
}

void TMRVTableData::UpdateBitmapAfterChange(TMRVBaseCursor& cursor, const TMRVPageItemID& recordID,
                                            const uint8_t* recordBuffer, bool deleted, bool wasCurrent) {
  TMRVRecordBitmap* bitmap = cursor.RecordBitmap();
  // No bitmap, or one not active: nothing to keep up.
  if (bitmap == nullptr || !bitmap->Active()) return;
  if (bitmap->IndexBased()) {
    // Positions in the index shifted.
    bitmap->Deactivate();
    return;
  }
  // A deleted record, or one that no longer passes the view, clears its bit.
  const bool visible = !deleted && RecordPassesView(cursor, recordBuffer, nullptr);
  bitmap->SetRecordBit(RecordIDToOrdinal(recordID), visible);
  // Only a bitmap that was current before the change is marked current again; a stale one stays
  // stale until PrepareBitmap rebuilds it.
  if (wasCurrent) bitmap->Finish(TableState());
}

int64_t TMRVTableData::GetRecordCount(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckCreated();
  // A restricted view counts the records of its bitmap; otherwise the table's count is given.
  if (cursor.IsViewRestricted()) return PrepareBitmap(cursor).RecordCount();
  return InternalGetRecordCount();
}

int64_t TMRVTableData::GetRecNo(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckCreated();
  // -1 when the cursor is on no record, the table is empty or the record cannot be read.
  if (cursor.FirstPosition || cursor.LastPosition || InternalGetRecordCount() == 0) return -1;
  const int32_t session = cursor.SessionID();
  if (!ReadRecord(session, cursor.CurrentRecordID, FScratch.Data())) return -1;
  // In a restricted view the number is the record's place among the set bits, counted from 1: with
  // bits set at 2, 5 and 9, the record at bit 5 is number 2.
  if (cursor.IsViewRestricted()) {
    TMRVRecordBitmap& bitmap = PrepareBitmap(cursor);
    int64_t bitNo;
    if (cursor.FIndexID != -1) {
      TMRVBTreeRecordIndex& index = FIndexManager->OpenIndex(cursor.FIndexID);
      TMRVKeyPath path;
      if (!index.GetIndexPosition(session, cursor.CurrentRecordID, FScratch.Data(), path)) return -1;
      bitNo = index.GetBitNoByIndexPosition(path);
    } else {
      bitNo = RecordIDToOrdinal(cursor.CurrentRecordID);
    }
    const TMRVBitsArray& bits = bitmap.Bitmap();
    // A bit outside the bitmap or not set: the record is not in the view.
    if (bitNo < 0 || bitNo >= bits.GetSize() || !bits.GetBit(static_cast<int32_t>(bitNo))) return -1;
    return 1 + bits.GetBitPositionByBitNo(static_cast<int32_t>(bitNo));
  }
  if (cursor.FIndexID != -1) {
    return FIndexManager->OpenIndex(cursor.FIndexID).GetRecNoByRecordID(session, cursor.CurrentRecordID, FScratch.Data());
  }
  return InternalGetRecNo(cursor);
}

void TMRVTableData::SetRecNo(TMRVBaseCursor& cursor, int64_t recNo) {
  TMRVTableLock lock(*this);
  CheckCreated();
  const int32_t session = cursor.SessionID();
  TMRVPageItemID id;
  // A number outside the view moves nothing: the cursor keeps its record and
  // its BOF and EOF flags.
  auto checkRange = [&](int64_t count) {
    if (recNo < 1 || recNo > count) MRVRaise(errors::RecNoBeyondRecordCount);
  };
  if (cursor.IsViewRestricted()) {
    TMRVRecordBitmap& bitmap = PrepareBitmap(cursor);
    checkRange(bitmap.RecordCount());
    // recNo 1 is the first set bit.
    const int32_t bitNo = bitmap.Bitmap().GetBitNoByBitPosition(static_cast<int32_t>(recNo - 1));
    if (bitNo < 0) return;
    if (bitmap.IndexBased()) {
      TMRVBTreeRecordIndex& index = FIndexManager->OpenIndex(cursor.FIndexID);
      TMRVKeyPath path;
      if (!index.FillItemsByBitmapRecNo(session, bitNo, path)) return;
      index.GetRecordIDByIndexPosition(session, path, id);
    } else {
      id = OrdinalToRecordID(bitNo);
    }
  } else if (cursor.FIndexID != -1) {
    checkRange(InternalGetRecordCount());
    id = FIndexManager->OpenIndex(cursor.FIndexID).GetRecordIDByRecNo(session, recNo);
  } else {
    checkRange(InternalGetRecordCount());
    // InternalSetRecNo moves the cursor's record ID; it is read and put back, so the cursor moves
    // only through SetCurrent once the record is read.
    const TMRVPageItemID before = cursor.CurrentRecordID;
    InternalSetRecNo(cursor, recNo);
    id = cursor.CurrentRecordID;
    cursor.CurrentRecordID = before;
  }
  // A record that cannot be read leaves the cursor as it was.
  if (!ReadRecord(session, id, FScratch.Data())) return;
  SetCurrent(cursor, id, FScratch.Data());
}

// ---- changes ----

namespace {

// The before-image the cursor's batch keeps of a record, or null. Its BLOB
// values stay stored until the batch ends, since a cancel puts it back.
const TMRVBatchUpdatedRecord* BatchBefore(const TMRVBaseCursor& cursor, const TMRVPageItemID& id) {
  if (!cursor.FBatchUpdate) return nullptr;
  for (const TMRVBatchUpdatedRecord& r : cursor.FBatchUpdatedRecords) {
    if (r.RecordID == id) return &r;
  }
  return nullptr;
}

// Releases the BLOB values of `record` that `keep` (null: none) does not
// hold. The record change is made already: a value that cannot be released
// (damaged) keeps its pages, which a check of the file reports.
void ReleaseBlobsNotKept(TMRVTableData& table, int32_t session, const uint8_t* record, const uint8_t* keep) {
  if (table.BlobManager() == nullptr) return;
  try {
    table.BlobManager()->DeleteBlobs(session, record, keep);
  } catch (const std::exception&) {
  }
}

}  // namespace

// All fields null; defaults go in only for a record to insert into a non-temporary table.
void TMRVTableData::InitRecord(TMRVBaseCursor& cursor, uint8_t* recordBuffer, bool insertMode) {
  const TMRVRecordLayout& layout = FFieldManager->Layout();
  if (layout.FieldCount() == 0) return;
  std::memset(recordBuffer, 0, static_cast<size_t>(layout.MemoryRecordSize()));
  for (int i = 0; i < layout.FieldCount(); ++i) TMRVRecordLayout::SetNull(recordBuffer, i, true);
  if (insertMode && !FIsTemporary) FFieldManager->ApplyDefaultValuesToRecordBuffer(cursor.FSession, recordBuffer);
}

bool TMRVTableData::PostRecord(TMRVBaseCursor& cursor, bool toInsert) {
  TMRVTableLock lock(*this);
  CheckCreated();
  const int32_t session = cursor.SessionID();
  uint8_t* record = cursor.CurrentRecord();
  if (toInsert) {
    // Counters are reloaded before auto-increment values go in.
    ReloadAutoincCounters(session);
    FFieldManager->ApplyAutoincsToRecordBuffer(cursor.FSession, record);
  }
  if (!FIsTemporary) {
    const uint8_t* old = nullptr;
    TMRVMemoryBlock stored;
    if (!toInsert) {
      stored = RecordBlock(*FFieldManager);
      // An update of a record that cannot be read fails before anything is written.
      if (!ReadRecord(session, cursor.CurrentRecordID, stored.Data())) return false;
      old = stored.Data();
    }
    // The last flag is off only for updates in a batch: those unique keys are checked in
    // EndBatchUpdate.
    FConstraintManager->CheckConstraints(session, record, old, toInsert, cursor.CurrentRecordID, true,
                                         toInsert || !cursor.FBatchUpdate);
  }
  const bool stored = toInsert ? InsertRecord(cursor) : UpdateRecord(cursor);
  if (!stored) return false;
  // A new record is flagged as inserted; an update keeps the flag byte that follows the ID in the
  // record's bookmark.
  const uint8_t flag = toInsert ? kBookmarkFlagInserted
                                : (cursor.FRecordBufferSize > 0 ? record[cursor.FBookmarkOffset + kBookmarkIDSize] : 0);
  cursor.WriteBookmark(record, cursor.CurrentRecordID, flag);
  return true;
}

// srsMissing when the record cannot be read, else whether the stored record equals `expected`.
TMRVStoredRecordState TMRVTableData::CheckStoredRecord(TMRVBaseCursor& cursor, const uint8_t* expected) {
  TMRVTableLock lock(*this);
  CheckCreated();
  if (!ReadRecord(cursor.SessionID(), cursor.CurrentRecordID, FScratch.Data())) return srsMissing;
  return FFieldManager->CompareRecordBuffers(FScratch.Data(), expected) ? srsSame : srsChanged;
}

bool TMRVTableData::InsertRecord(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckCreated();
  const int32_t session = cursor.SessionID();
  const uint8_t* record = cursor.CurrentRecord();
  const TMRVRecordBitmap* bitmap = cursor.RecordBitmap();
  // Whether the bitmap was current before the change, so that UpdateBitmapAfterChange can keep it
  // current.
  const bool wasCurrent = bitmap != nullptr && bitmap->IsCurrent(TableState());
  TMRVPageItemID id;
  // New BLOB values are stored first, so that the record holds their addresses.
  TMRVBlobWriteLog blobs;
  if (FBlobManager) blobs = FBlobManager->WriteBlobs(session, cursor.CurrentRecord());
  const auto undoBlobs = [&] {
    if (FBlobManager) FBlobManager->UndoWrites(session, cursor.CurrentRecord(), blobs);
  };
  bool stored = false;
  try {
    stored = FRecordManager->AddRecord(session, record, id);
  } catch (...) {
    undoBlobs();
    throw;
  }
  // Storage refused without an error: the BLOB writes are undone and the insert fails.
  if (!stored) {
    undoBlobs();
    return false;
  }
  // The indexes refuse: the record is deleted, the BLOB writes undone and the session's changes
  // cancelled unless a transaction is open.
  try {
    FIndexManager->InsertRecord(session, record, id, TableState());
  } catch (...) {
    TMRVPageItemID added = id;
    FRecordManager->DeleteRecord(session, added);
    undoBlobs();
    ApplyOrCancel(cursor, true);
    throw;
  }
  // Only now are the BLOB writes made final.
  if (FBlobManager) FBlobManager->CommitWrites(session, cursor.CurrentRecord(), blobs);
  cursor.CurrentRecordID = id;
  cursor.CurrentIndexID = cursor.FIndexID;
  UpdateBitmapAfterChange(cursor, id, record, false, wasCurrent);
  cursor.FirstPosition = false;
  cursor.LastPosition = false;
  ApplyRecordChange(cursor);
  return true;
}

bool TMRVTableData::UpdateRecord(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckCreated();
  const int32_t session = cursor.SessionID();
  const uint8_t* record = cursor.CurrentRecord();
  const TMRVPageItemID id = cursor.CurrentRecordID;
  TMRVMemoryBlock old = RecordBlock(*FFieldManager);
  // A cursor on no record, or a record that cannot be read, fails before anything is written.
  if (cursor.FirstPosition || cursor.LastPosition || !ReadRecord(session, id, old.Data())) return false;
  const TMRVRecordBitmap* bitmap = cursor.RecordBitmap();
  const bool wasCurrent = bitmap != nullptr && bitmap->IsCurrent(TableState());
  // The new BLOB values are stored beside the old ones; the old ones go only
  // once the record holds the new addresses.
  TMRVBlobWriteLog blobs;
  if (FBlobManager) blobs = FBlobManager->WriteBlobs(session, cursor.CurrentRecord());
  const auto undoBlobs = [&] {
    if (FBlobManager) FBlobManager->UndoWrites(session, cursor.CurrentRecord(), blobs);
  };
  try {
    // Three index calls bracket the record write: old record with true before it, new record with
    // false after it; each undo path calls again with the old record and false.
    FIndexManager->UpdateRecord(session, old.Data(), id, true, TableState(), record);
  } catch (...) {
    undoBlobs();
    throw;
  }
  // The record was not stored: the index change is undone.
  if (!FRecordManager->UpdateRecord(session, record, id)) {
    FIndexManager->UpdateRecord(session, old.Data(), id, false, TableState(), record);
    undoBlobs();
    return false;
  }
  try {
    FIndexManager->UpdateRecord(session, record, id, false, TableState(), old.Data());
  } catch (...) {
    // The record goes back to the old values first, then its index entries.
    FRecordManager->UpdateRecord(session, old.Data(), id);
    FIndexManager->UpdateRecord(session, old.Data(), id, false, TableState(), record);
    undoBlobs();
    ApplyOrCancel(cursor, true);
    throw;
  }
  const TMRVBatchUpdatedRecord* before = BatchBefore(cursor, id);
  if (FBlobManager) {
    // Old BLOB values still needed stay: those of the batch's first before-image, or, in a batch,
    // the old record's, which becomes the before-image below; outside a batch none are kept.
    const uint8_t* keep = before != nullptr ? before->Before.data() : cursor.FBatchUpdate ? old.Data() : nullptr;
    FBlobManager->CommitWrites(session, cursor.CurrentRecord(), blobs, keep);
  }
  if (cursor.FBatchUpdate) {
    // Only a record's first change in a batch keeps a before-image, so undoing goes back to the
    // state before the batch.
    if (before == nullptr) {
      TMRVBatchUpdatedRecord entry;
      entry.RecordID = id;
      entry.Before.assign(old.Data(), old.Data() + old.Size());
      cursor.FBatchUpdatedRecords.push_back(std::move(entry));
    }
  }
  UpdateBitmapAfterChange(cursor, id, record, false, wasCurrent);
  ApplyRecordChange(cursor);
  return true;
}

bool TMRVTableData::DeleteRecord(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  CheckCreated();
  if (cursor.FirstPosition || cursor.LastPosition) return false;
  const int32_t session = cursor.SessionID();
  const TMRVPageItemID id = cursor.CurrentRecordID;
  TMRVMemoryBlock stored = RecordBlock(*FFieldManager);
  if (!ReadRecord(session, id, stored.Data())) return false;

  // The record that becomes current: the next one in the cursor's order,
  // else the previous one.
  const size_t cursorSize = std::max<size_t>(static_cast<size_t>(cursor.FRecordBufferSize), 1);
  TMRVMemoryBlock saved(cursorSize);
  std::memcpy(saved.Data(), cursor.CurrentRecord(), cursorSize);
  TMRVMemoryBlock neighbour = RecordBlock(*FFieldManager);
  TMRVPageItemID neighbourID;
  bool hasNeighbour = false;
  // Next is tried first, then prior; after each try the cursor's record, ID and flags are put
  // back, since GetRecordBuffer moved it.
  for (const TMRVGetRecordMode mode : {grmNext, grmPrior}) {
    const TMRVGetRecordResult result = GetRecordBuffer(cursor, mode);
    if (result == grrOK && !(cursor.CurrentRecordID == id)) {
      std::memcpy(neighbour.Data(), cursor.CurrentRecord(), neighbour.Size());
      neighbourID = cursor.CurrentRecordID;
      hasNeighbour = true;
    }
    std::memcpy(cursor.CurrentRecord(), saved.Data(), cursorSize);
    cursor.CurrentRecordID = id;
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    if (hasNeighbour) break;
  }

  const TMRVRecordBitmap* bitmap = cursor.RecordBitmap();
  const bool wasCurrent = bitmap != nullptr && bitmap->IsCurrent(TableState());
  // Index entries go before the record; if the record cannot be deleted they are put back.
  FIndexManager->DeleteRecord(session, stored.Data(), id, TableState());
  TMRVPageItemID deleted = id;
  if (!FRecordManager->DeleteRecord(session, deleted)) {
    FIndexManager->InsertRecord(session, stored.Data(), id, TableState());
    return false;
  }
  const TMRVBatchUpdatedRecord* before = BatchBefore(cursor, id);
  // BLOB values that the batch's before-image holds stay until the batch ends.
  ReleaseBlobsNotKept(*this, session, stored.Data(), before != nullptr ? before->Before.data() : nullptr);
  UpdateBitmapAfterChange(cursor, id, stored.Data(), true, wasCurrent);
  if (hasNeighbour) {
    SetCurrent(cursor, neighbourID, neighbour.Data());
  } else {
    // No neighbour: the cursor goes before the first record.
    cursor.FirstPosition = true;
    cursor.LastPosition = false;
  }
  ApplyRecordChange(cursor);
  return true;
}

// ---- batches ----

void TMRVTableData::BeginBatchUpdate(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  cursor.FBatchUpdate = true;
  // The log is cleared at every begin.
  cursor.FBatchUpdatedRecords.clear();
}

void TMRVTableData::RefreshCursorRecord(TMRVBaseCursor& cursor) {
  // The bitmap is dropped and the cursor rereads its record; a record that is gone puts it before
  // the first.
  cursor.DisableRecordBitmap();
  if (cursor.FirstPosition || cursor.LastPosition) return;
  if (!ReadRecord(cursor.SessionID(), cursor.CurrentRecordID, cursor.CurrentRecord())) {
    cursor.FirstPosition = true;
    cursor.LastPosition = false;
  }
}

namespace {

// Puts back the records a batch changed, latest change first, and releases
// the BLOB values written in the batch. A record deleted in the batch stays
// deleted and its values from before the batch go.
void UndoBatch(TMRVTableData& table, TMRVBaseCursor& cursor, std::vector<TMRVBatchUpdatedRecord>& log) {
  const int32_t session = cursor.SessionID();
  TMRVMemoryBlock current(static_cast<size_t>(std::max(table.FieldManager().MemoryRecordSize(), 1)));
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    // A record the batch deleted cannot be read: it stays deleted and its before-image values are
    // released.
    if (!table.ReadRecord(session, it->RecordID, current.Data())) {
      ReleaseBlobsNotKept(table, session, it->Before.data(), nullptr);
      continue;
    }
    // The same three steps as in UpdateRecord: index entries, record, index entries again, with
    // the before-image as the new record.
    table.IndexManager().UpdateRecord(session, current.Data(), it->RecordID, true, table.TableState(),
                                      it->Before.data());
    table.RecordManager()->UpdateRecord(session, it->Before.data(), it->RecordID);
    table.IndexManager().UpdateRecord(session, it->Before.data(), it->RecordID, false, table.TableState(),
                                      current.Data());
    // The batch's new BLOB values go, those of the before-image stay.
    ReleaseBlobsNotKept(table, session, current.Data(), it->Before.data());
  }
  table.RefreshCursorRecord(cursor);
}

}  // namespace

// At the end of a batch, releases the before-image values the record no longer holds, and all of
// them for a record that is gone.
void TMRVTableData::ReleaseReplacedBlobs(int32_t sessionID, const std::vector<TMRVBatchUpdatedRecord>& log) {
  if (!FBlobManager) return;
  TMRVMemoryBlock current = RecordBlock(*FFieldManager);
  for (const TMRVBatchUpdatedRecord& r : log) {
    const bool exists = ReadRecord(sessionID, r.RecordID, current.Data());
    ReleaseBlobsNotKept(*this, sessionID, r.Before.data(), exists ? current.Data() : nullptr);
  }
}

void TMRVTableData::EndBatchUpdate(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  if (!cursor.FBatchUpdate) return;
  cursor.FBatchUpdate = false;
  // The log is taken over and the cursor leaves batch mode first, so the checks and undo below run
  // outside the batch.
  std::vector<TMRVBatchUpdatedRecord> log = std::move(cursor.FBatchUpdatedRecords);
  cursor.FBatchUpdatedRecords.clear();
  if (!FRecordManager) return;
  const int32_t session = cursor.SessionID();
  if (!FIsTemporary) {
    // The unique keys the batch's updates skipped are checked now.
    TMRVMemoryBlock current = RecordBlock(*FFieldManager);
    try {
      for (const TMRVBatchUpdatedRecord& r : log) {
        if (!ReadRecord(session, r.RecordID, current.Data())) continue;
        FConstraintManager->CheckConstraints(session, current.Data(), r.Before.data(), false, r.RecordID, true, true);
      }
    } catch (const EMRVException&) {
      UndoBatch(*this, cursor, log);
      ApplyChanges(session, cursor.InTransaction());
      throw;
    }
  }
  // Kept: the before-images' values the records no longer hold are released.
  ReleaseReplacedBlobs(session, log);
  ApplyChanges(session, cursor.InTransaction());
}

void TMRVTableData::CancelBatchUpdate(TMRVBaseCursor& cursor) {
  TMRVTableLock lock(*this);
  if (!cursor.FBatchUpdate) return;
  cursor.FBatchUpdate = false;
  std::vector<TMRVBatchUpdatedRecord> log = std::move(cursor.FBatchUpdatedRecords);
  cursor.FBatchUpdatedRecords.clear();
  if (!FRecordManager) return;
  // Undone only while the table has record storage.
  DiscardBatch(cursor, log);
}

void TMRVTableData::DiscardBatch(TMRVBaseCursor& cursor, std::vector<TMRVBatchUpdatedRecord>& log) {
  UndoBatch(*this, cursor, log);
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
}

// ---- the rest ----

int64_t TMRVTableData::LastAutoincValue(int32_t fieldNo, TMRVBaseSession* session) {
  TMRVTableLock lock(*this);
  return FFieldManager->GetLastAutoinc(session, fieldNo);
}

void TMRVTableData::Rollback(int32_t sessionID) {
  TMRVTableLock lock(*this);
  CancelChanges(sessionID, false);
}

void TMRVTableData::EmptyIndex(int32_t indexID, TMRVBaseCursor* cursor) {
  TMRVTableLock lock(*this);
  const int32_t session = cursor != nullptr ? cursor->SessionID() : kSystemSessionID;
  FIndexManager->EmptyIndex(session, indexID);
  ApplyChanges(session, cursor != nullptr && cursor->InTransaction());
}

void TMRVTableData::DeleteAllIndexes(TMRVBaseCursor* cursor) {
  TMRVTableLock lock(*this);
  const int32_t session = cursor != nullptr ? cursor->SessionID() : kSystemSessionID;
  TMRVIndexDefs& defs = FIndexManager->IndexDefs();
  // Drops from the last definition back until the list is empty; this relies on each DropIndex
  // taking its definition out of the list.
  while (defs.GetCount() > 0) {
    const int32_t id = defs[defs.GetCount() - 1].FObjectID;
    FIndexManager->DropIndex(session, id);
    FConstraintManager->DeleteConstraintForIndexID(id);
  }
  ApplyChanges(session, cursor != nullptr && cursor->InTransaction());
}

void TMRVTableData::EmptyAllIndexes(TMRVBaseCursor* cursor) {
  TMRVTableLock lock(*this);
  const int32_t session = cursor != nullptr ? cursor->SessionID() : kSystemSessionID;
  FIndexManager->EmptyAllIndexes(session, TableState());
  ApplyChanges(session, cursor != nullptr && cursor->InTransaction());
}

std::string TMRVTableData::FindOrCreateIndex(TMRVBaseCursor& cursor, std::span<const std::string> fieldNames,
                                             std::span<const std::string> ascDesc,
                                             std::span<const std::string> caseSensitivity, bool& isCreated) {
  TMRVTableLock lock(*this);
  CheckCreated();
  const int32_t session = cursor.SessionID();
  std::string name;
  try {
    // A failure cancels the session's changes unless a transaction is open; success applies them.
    name = FIndexManager->FindOrCreateIndex(session, fieldNames, ascDesc, caseSensitivity, TableState(), isCreated);
  } catch (...) {
    CancelChanges(session, cursor.InTransaction());
    throw;
  }
  ApplyChanges(session, cursor.InTransaction());
  return name;
}

bool TMRVTableData::IndexExists(TMRVBaseCursor& cursor, std::span<const std::string> fieldNames,
                                std::span<const std::string> ascDesc, std::span<const std::string> caseSensitivity) {
  TMRVTableLock lock(*this);
  return FIndexManager->IsIndexExists(fieldNames, ascDesc, caseSensitivity, cursor.SessionID());
}

bool TMRVTableData::IsUniqueConstraintFailed(int32_t indexObjectID, int32_t sessionID, const uint8_t* newRecord,
                                             const uint8_t* oldRecord, bool toInsert,
                                             const TMRVPageItemID& currentRecordID) {
  // An empty table holds no key to collide with.
  if (InternalGetRecordCount() == 0) return false;
  TMRVBTreeRecordIndex& index = FIndexManager->OpenIndex(indexObjectID);
  if (toInsert) return !index.CanInsertRecord(sessionID, newRecord);
  // Without an old record the new one stands in for it.
  return !index.CanUpdateRecord(sessionID, oldRecord != nullptr ? oldRecord : newRecord, newRecord, currentRecordID);
}

// Brings the session's temporary indexes in line with the table state; whether anything changed is
// not used.
void TMRVTableData::RebuildTemporaryIndexes(TMRVBaseCursor& cursor) {
  bool changed = false;
  FIndexManager->SynchronizeTemporaryIndexes(cursor.SessionID(), TableState(), changed);
}

// ---- database data ----

void TMRVDatabaseData::Lock() {
  FCSect.lock();
  // The depth counts nested locks: BeginAccess runs at the outermost lock and EndAccess at its
  // unlock, so the mutex must let one thread lock it again, as nested table locks do.
  if (FLockDepth++ == 0) BeginAccess();
}

void TMRVDatabaseData::Unlock() {
  if (--FLockDepth == 0) EndAccess();
  FCSect.unlock();
}

TMRVDatabaseData::~TMRVDatabaseData() { FTableDataList.clear(); }

void TMRVDatabaseData::ConnectSession(TMRVBaseSession& session) {
  TMRVDatabaseLock lock(*this);
  // A session is listed once, however often it connects.
  if (std::find(FSessions.begin(), FSessions.end(), &session) == FSessions.end()) FSessions.push_back(&session);
}

void TMRVDatabaseData::DisconnectSession(TMRVBaseSession& session) {
  TMRVDatabaseLock lock(*this);
  if (std::find(FSessions.begin(), FSessions.end(), &session) == FSessions.end()) return;
  // The last connected session with an open transaction has it rolled back before it goes.
  if (session.FInTransaction && FSessions.size() == 1) {
    Rollback(session.FSessionID);
    session.FInTransaction = false;
  }
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), &session), FSessions.end());
  const int32_t id = session.FSessionID;
  // Several session objects may share one session ID; that ID's temporary indexes go only with the
  // last of them.
  const bool shared = std::any_of(FSessions.begin(), FSessions.end(),
                                  [&](const TMRVBaseSession* s) { return s->FSessionID == id; });
  if (shared) return;
  for (const auto& t : FTableDataList) t->DropTemporaryIndexes(id);
}

// Only reports whether no session is connected; it frees nothing itself.
bool TMRVDatabaseData::FreeIfNoSessionsConnected() {
  TMRVDatabaseLock lock(*this);
  return FSessions.empty();
}

std::vector<std::string> TMRVDatabaseData::GetTablesList() {
  TMRVDatabaseLock lock(*this);
  std::vector<std::string> names;
  for (const auto& t : FTableDataList) names.push_back(t->TableName());
  return names;
}

TMRVTableData* TMRVDatabaseData::FindTableDataByName(std::string_view tableName) {
  TMRVDatabaseLock lock(*this);
  for (const auto& t : FTableDataList) {
    // The first table whose name MRVSameName matches.
    if (MRVSameName(t->TableName(), tableName)) return t.get();
  }
  return nullptr;
}

TMRVTableData* TMRVDatabaseData::FindTableData(TMRVBaseCursor& cursor) { return FindTableDataByName(cursor.FTableName); }

TMRVTableData& TMRVDatabaseData::FindOrCreateTableData(TMRVBaseCursor& cursor) {
  TMRVDatabaseLock lock(*this);
  if (TMRVTableData* t = FindTableData(cursor)) return *t;
  return CreateTableData(cursor);
}

bool TMRVDatabaseData::TableExists(std::string_view tableName) { return FindTableDataByName(tableName) != nullptr; }

// The second argument is not used; every table applies the session's changes.
void TMRVDatabaseData::Commit(int32_t sessionID, bool) {
  TMRVDatabaseLock lock(*this);
  for (const auto& t : FTableDataList) t->ApplyChanges(sessionID, false);
}

void TMRVDatabaseData::Rollback(int32_t sessionID) {
  TMRVDatabaseLock lock(*this);
  for (const auto& t : FTableDataList) t->Rollback(sessionID);
}

TMRVTableData& TMRVDatabaseData::AddTableData(std::unique_ptr<TMRVTableData> tableData) {
  TMRVDatabaseLock lock(*this);
  FTableDataList.push_back(std::move(tableData));
  return *FTableDataList.back();
}

void TMRVDatabaseData::FreeTableData(TMRVTableData* tableData) {
  TMRVDatabaseLock lock(*this);
  for (auto it = FTableDataList.begin(); it != FTableDataList.end(); ++it) {
    if (it->get() != tableData) continue;
    // The table is moved out before the erase and destroyed on return, once the list no longer
    // holds it.
    std::unique_ptr<TMRVTableData> freed = std::move(*it);
    FTableDataList.erase(it);
    return;
  }
}

TMRVTableData& TMRVDatabaseData::CreateTable(TMRVBaseCursor& cursor, const TMRVFieldDefs& fieldDefs,
                                             const TMRVIndexDefs& indexDefs,
                                             const TMRVConstraintDefs& constraintDefs) {
  TMRVDatabaseLock lock(*this);
  CheckNewTableName(cursor);
  TMRVTableData& table = CreateTableData(cursor);
  // A table whose creation fails is taken out of the list again before the error goes on.
  try {
    table.CreateTable(cursor, fieldDefs, indexDefs, constraintDefs);
  } catch (...) {
    FreeTableData(&table);
    throw;
  }
  return table;
}

void TMRVDatabaseData::CheckNewTableName(const TMRVBaseCursor& cursor) {
  if (TableExists(cursor.FTableName)) MRVRaise(errors::MemoryTableExists, cursor.FTableName);
}

void TMRVDatabaseData::DeleteTable(TMRVBaseCursor& cursor, bool designMode) {
  TMRVDatabaseLock lock(*this);
  TMRVTableData* table = FindTableData(cursor);
  if (table == nullptr) MRVRaise(errors::TableNotFoundByName, cursor.FTableName);
  table->DeleteTable(cursor, designMode);
  const auto& cursors = table->CursorList();
  const bool openElsewhere =
      std::any_of(cursors.begin(), cursors.end(), [&](const TMRVBaseCursor* c) { return c != &cursor; });
  // The table data go only when no other cursor has the table open; in design mode it then stays.
  if (openElsewhere) return;
  FreeTableData(table);
}

}  // namespace veltrane
