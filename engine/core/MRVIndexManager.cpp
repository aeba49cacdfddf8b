/*
 * Keeps the table's index definitions in FIndexDefs and the trees opened from them in
 * FOpenIndexes, keyed by each definition's object ID; OpenIndex opens a tree the first time it is
 * asked for one. Record changes go through ChangeEntries, which hands the work to ForEachIndex so
 * that a failure in one index undoes the indexes already changed; each definition is then stamped.
 * Temporary indexes are kept in a page manager that is made once, when first needed. Their stamps
 * are compared with the table's change counter, and SynchronizeTemporaryIndexes rebuilds the stale
 * ones before committing that page manager's changes.
 */
#include "core/MRVIndexManager.h"

#include <vector>

#include "base/MRVExcept.h"
#include "base/MRVGuid.h"
#include "core/MRVBaseEngine.h"

namespace veltrane {

TMRVBaseIndexManager::TMRVBaseIndexManager(TMRVTableData& tableData) : FTableData(tableData) {}

TMRVBaseIndexManager::~TMRVBaseIndexManager() {
  // The open indexes refer to the definitions: they go first.
  FOpenIndexes.clear();
}

void TMRVBaseIndexManager::CreateIndexDefs(const TMRVIndexDefs& source) {
  // The open trees refer to the definitions that Assign is about to replace, so they are dropped
  // before it runs.
  FOpenIndexes.clear();
  FIndexDefs.Assign(source);
  // The copies get fresh object IDs, and the open-index map and every lookup by ID use these IDs
  // from here on.
  FIndexDefs.AssignNewObjectIds(FTableData.DatabaseData());
}

TMRVPageManager& TMRVBaseIndexManager::GetPageManager(const TMRVIndexDef& indexDef) {
  if (indexDef.FTemporary) {
    // The factory is asked only once. If it answers null, the flag stays set and temporary indexes
    // fall back to the table's own page manager without asking again.
    if (!FTemporaryPageManagerMade) {
      FTemporaryPageManager = FTableData.CreateTemporaryIndexPageManager();
      FTemporaryPageManagerMade = true;
    }
    if (FTemporaryPageManager) return *FTemporaryPageManager;
  }
  return *FTableData.PageManager();
}

int32_t TMRVBaseIndexManager::FindIndex(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                                        std::span<const std::string> caseSensitivity, int32_t sessionID) const {
  return FIndexDefs.FindIndex(fieldNames, ascDesc, caseSensitivity, sessionID, FTableData.FieldDefs());
}

std::string TMRVBaseIndexManager::CreateTemporaryIndex(int32_t sessionID, std::span<const std::string> fieldNames,
                                                       std::span<const std::string> ascDesc,
                                                       std::span<const std::string> caseSensitivity,
                                                       int32_t tableState) {
  std::string name;
  // A generated name may already be taken, so names are drawn again until the list has no
  // definition by that name.
  do {
    name = MRVGenerateName(kTempIndexPrefix);
  } while (FIndexDefs.GetIndexDefByName(name) != nullptr);
  auto def = std::make_unique<TMRVIndexDef>();
  def->SetName(name);
  def->AssignByNames(fieldNames, ascDesc, caseSensitivity);
  for (TMRVIndexColumn& column : def->FIndexColumns) column.FMaxIndexedSize = kDefaultMaxIndexedSize;
  def->FUnique = false;
  def->FPrimary = false;
  def->FTemporary = true;
  def->FSessionID = sessionID;
  def->FObjectID = FTableData.DatabaseData().GetNewObjectId();
  // The reference is taken while `def` still owns the definition, because `def` is empty once it
  // is moved into the list.
  TMRVIndexDef& added = *def;
  FIndexDefs.Add(std::move(def));
  try {
    CreateIndex(sessionID, added);
  } catch (...) {
    const int32_t id = added.FObjectID;
    FOpenIndexes.erase(id);
    FIndexDefs.Delete(FIndexDefs.GetDefNumberByObjectId(id));
    throw;
  }
  // The stamp is set only after the build succeeded, so it matches the records the tree was filled
  // from.
  added.FTableState = tableState;
  return name;
}

std::string TMRVBaseIndexManager::FindOrCreateIndex(int32_t sessionID, std::span<const std::string> fieldNames,
                                                    std::span<const std::string> ascDesc,
                                                    std::span<const std::string> caseSensitivity,
                                                    int32_t tableState, bool& isCreated) {
  const int32_t id = FindIndex(fieldNames, ascDesc, caseSensitivity, sessionID);
  // FindIndex answers an object ID, or -1 when no index matches. An ID that has no definition
  // raises CannotFindIndexByID instead of returning an empty name.
  if (id != -1) {
    const auto* def = static_cast<const TMRVIndexDef*>(FIndexDefs.GetDefByObjectId(id));
    if (def == nullptr) MRVRaise(errors::CannotFindIndexByID, id);
    isCreated = false;
    return def->Name();
  }
  isCreated = true;
  return CreateTemporaryIndex(sessionID, fieldNames, ascDesc, caseSensitivity, tableState);
}

void TMRVBaseIndexManager::DropTemporaryIndexes(int32_t sessionID) {
  // The IDs are collected first, because DropIndex deletes definitions and would shift the
  // positions this loop walks.
  std::vector<int32_t> ids;
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) {
    if (FIndexDefs[i].FTemporary && FIndexDefs[i].FSessionID == sessionID) ids.push_back(FIndexDefs[i].FObjectID);
  }
  for (const int32_t id : ids) DropIndex(sessionID, id);
  // The temporary page manager's changes are applied only when something was dropped.
  if (!ids.empty()) ApplyChanges(sessionID);
}

void TMRVBaseIndexManager::CreateIndexesByIndexDefs(int32_t sessionID) {
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) CreateIndex(sessionID, FIndexDefs[i]);
}

int32_t TMRVBaseIndexManager::CreateIndex(int32_t sessionID, TMRVIndexDef& indexDef) {
  auto index = std::make_unique<TMRVBTreeRecordIndex>(GetPageManager(indexDef), FTableData, FTableData.FieldDefs());
  index->CreateIndex(sessionID, indexDef);
  // Assigning into the map replaces, and so destroys, any tree already open under the same ID.
  FOpenIndexes[indexDef.FObjectID] = std::move(index);
  return indexDef.FObjectID;
}

TMRVBTreeRecordIndex* TMRVBaseIndexManager::FindOpenIndex(int32_t indexID) const {
  const auto it = FOpenIndexes.find(indexID);
  return it == FOpenIndexes.end() ? nullptr : it->second.get();
}

TMRVBTreeRecordIndex& TMRVBaseIndexManager::OpenIndex(int32_t indexID) {
  if (TMRVBTreeRecordIndex* open = FindOpenIndex(indexID)) return *open;
  auto* def = static_cast<TMRVIndexDef*>(FIndexDefs.GetDefByObjectId(indexID));
  if (def == nullptr) MRVRaise(errors::IndexNotFoundByID);
  auto index = std::make_unique<TMRVBTreeRecordIndex>(GetPageManager(*def), FTableData, FTableData.FieldDefs());
  index->OpenIndex(*def);
  TMRVBTreeRecordIndex& result = *index;
  FOpenIndexes[indexID] = std::move(index);
  return result;
}

void TMRVBaseIndexManager::CloseIndex(int32_t indexID) { FOpenIndexes.erase(indexID); }

void TMRVBaseIndexManager::DropIndex(int32_t sessionID, int32_t indexID) {
  const int number = FIndexDefs.GetDefNumberByObjectId(indexID);
  if (number < 0) MRVRaise(errors::IndexNotFoundByID);
  TMRVIndexDef& def = FIndexDefs[number];
  // A root page of kNoPageNo means the tree has no pages, so there is nothing to free and the
  // index is not opened.
  if (def.FRootPageNo != kNoPageNo) OpenIndex(indexID).DropIndex(sessionID);
  FOpenIndexes.erase(indexID);
  FIndexDefs.Delete(number);
}

void TMRVBaseIndexManager::DropAllIndexes(int32_t sessionID) {
  while (FIndexDefs.GetCount() > 0) DropIndex(sessionID, FIndexDefs[FIndexDefs.GetCount() - 1].FObjectID);
}

void TMRVBaseIndexManager::EmptyIndex(int32_t sessionID, int32_t indexID) { OpenIndex(indexID).EmptyIndex(sessionID); }

void TMRVBaseIndexManager::EmptyAllIndexes(int32_t sessionID, int32_t tableState) {
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) {
    TMRVIndexDef& def = FIndexDefs[i];
    // Every definition is opened here, including those whose tree was not yet open, so that all of
    // them are emptied.
    OpenIndex(def.FObjectID).EmptyIndex(sessionID);
    Stamp(def, tableState);
  }
}

void TMRVBaseIndexManager::GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo,
                                           TMRVIndexPositionCache* indexPositionCache, int32_t tableState) {
  // The current record may have left the index meanwhile: its place is then
  // where the caller last saw it.
  OpenIndex(navigationInfo.IndexID).GetClosestRecordBuffer(sessionID, navigationInfo, indexPositionCache, tableState);
}

void TMRVBaseIndexManager::Stamp(TMRVIndexDef& def, int32_t tableState) {
  // Declared indexes add one to their stamp. The sum is taken as unsigned to avoid signed overflow
  // and is masked to stay non-negative; for example, INT32_MAX + 1 gives 0x80000000, which the
  // mask turns into 0.
  if (def.FTemporary) def.FTableState = tableState;
  else def.FTableState = static_cast<int32_t>(static_cast<uint32_t>(def.FTableState) + 1U) & INT32_MAX;
}

template <class Change, class Undo>
void TMRVBaseIndexManager::ForEachIndex(Change change, Undo undo, bool uniqueOnly) {
  // Run for every record change: the indexes done are those before the one
  // that failed, found again by their place rather than kept in a list.
  const auto taken = [&](int i) { return !(uniqueOnly && IsDeferrable(FIndexDefs[i])); };
  int i = 0;
  try {
    for (; i < FIndexDefs.GetCount(); ++i) {
      if (taken(i)) change(OpenIndex(FIndexDefs[i].FObjectID));
    }
  } catch (...) {
    // `i` still points at the index that failed, which is not undone. The undo starts at the index
    // before it and works back to the first.
    while (--i >= 0) {
      if (!taken(i)) continue;
      try {
        // A failing undo is swallowed so that the original error is the one that propagates.
        undo(OpenIndex(FIndexDefs[i].FObjectID));
      } catch (...) {
      }
    }
    throw;
  }
}

void TMRVBaseIndexManager::ChangeEntries(int32_t sessionID, const uint8_t* recordBuffer,
                                         const TMRVPageItemID& recordID, bool insert, const uint8_t* sameAs,
                                         bool uniqueOnly) {
  const auto apply = [&](TMRVBTreeRecordIndex& index, bool add) {
    // The same check runs in both directions, so an index left alone by the change is also left
    // alone by the undo.
    if (sameAs != nullptr && index.KeyRef().SameKeyFields(recordBuffer, sameAs)) return;
    if (add) {
      index.InsertRecord(sessionID, recordBuffer, recordID);
    } else {
      index.DeleteRecord(sessionID, recordBuffer, recordID);
    }
  };
  // The undo applies the opposite operation: deleting what was inserted, or inserting back what
  // was deleted.
  ForEachIndex([&](TMRVBTreeRecordIndex& index) { apply(index, insert); },
               [&](TMRVBTreeRecordIndex& index) { apply(index, !insert); }, uniqueOnly);
}

void TMRVBaseIndexManager::InsertRecord(int32_t sessionID, const uint8_t* recordBuffer,
                                        const TMRVPageItemID& recordID, int32_t tableState) {
  ChangeEntries(sessionID, recordBuffer, recordID, true, nullptr);
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) Stamp(FIndexDefs[i], tableState);
}

void TMRVBaseIndexManager::InsertRecordIntoUniqueIndexes(int32_t sessionID, const uint8_t* recordBuffer,
                                                         const TMRVPageItemID& recordID, int32_t tableState) {
  ChangeEntries(sessionID, recordBuffer, recordID, true, nullptr, true);
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) Stamp(FIndexDefs[i], tableState);
}

void TMRVBaseIndexManager::FillDeferredIndexes(int32_t sessionID) {
  for (int i = 0; i < FIndexDefs.GetCount(); ++i)
    if (IsDeferrable(FIndexDefs[i])) OpenIndex(FIndexDefs[i].FObjectID).Fill(sessionID);
}

void TMRVBaseIndexManager::DeleteRecord(int32_t sessionID, const uint8_t* recordBuffer,
                                        const TMRVPageItemID& recordID, int32_t tableState) {
  ChangeEntries(sessionID, recordBuffer, recordID, false, nullptr);
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) Stamp(FIndexDefs[i], tableState);
}

void TMRVBaseIndexManager::UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer,
                                        const TMRVPageItemID& recordID, bool beforeNewRecordIsStored,
                                        int32_t tableState, const uint8_t* otherRecordBuffer) {
  // Before the new record is stored, the stored record's entries are deleted; afterwards, the new
  // record's entries are inserted.
  ChangeEntries(sessionID, recordBuffer, recordID, !beforeNewRecordIsStored, otherRecordBuffer);
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) {
    // The removal counts for the declared indexes; the temporary ones take
    // the table's change counter after the insertion too.
    if (beforeNewRecordIsStored || FIndexDefs[i].FTemporary) Stamp(FIndexDefs[i], tableState);
  }
}

void TMRVBaseIndexManager::SynchronizeTemporaryIndexes(int32_t sessionID, int32_t tableState, bool& isChanged) {
  isChanged = false;
  // A call made while a rebuild is under way returns at once with isChanged false.
  if (FSynchronizing) return;
  // Asked before every record read: usually there is nothing to do.
  const int count = FIndexDefs.GetCount();
  int first = 0;
  while (first < count && !(FIndexDefs[first].FTemporary && FIndexDefs[first].FTableState != tableState)) ++first;
  if (first == count) return;
  FSynchronizing = true;
  try {
    for (int i = first; i < FIndexDefs.GetCount(); ++i) {
      TMRVIndexDef& def = FIndexDefs[i];
      if (!def.FTemporary || def.FTableState == tableState) continue;
      OpenIndex(def.FObjectID).RebuildTemporaryIndex(sessionID);
      def.FTableState = tableState;
      isChanged = true;
    }
  } catch (...) {
    // The flag is cleared on failure as well, otherwise every later call would return early
    // without synchronizing.
    FSynchronizing = false;
    throw;
  }
  FSynchronizing = false;
  // The rebuilt trees live in the temporary page manager, whose changes are applied only when
  // something was rebuilt.
  if (isChanged) ApplyChanges(sessionID);
}

void TMRVBaseIndexManager::RenameField(std::string_view fieldName, std::string_view newFieldName) {
  for (int i = 0; i < FIndexDefs.GetCount(); ++i) {
    for (TMRVIndexColumn& column : FIndexDefs[i].FIndexColumns) {
      // Each column is renamed wherever the name matches, across all definitions; the new name
      // goes through MRVMetaName.
      if (MRVSameName(column.FFieldName, fieldName)) column.FFieldName = MRVMetaName(newFieldName);
    }
  }
  // The open trees were set up from the old column names, so they are laid out again.
  ReopenIndexes();
}

void TMRVBaseIndexManager::ReopenIndexes() {
  for (auto& [id, index] : FOpenIndexes) {
    // An open index whose ID no longer has a definition is skipped.
    if (auto* def = static_cast<TMRVIndexDef*>(FIndexDefs.GetDefByObjectId(id))) index->OpenIndex(*def);
  }
}

void TMRVBaseIndexManager::ApplyChanges(int32_t sessionID) {
  // This does nothing when no separate temporary page manager exists, either because none was ever
  // needed or because the factory answered null.
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(sessionID);
}

void TMRVBaseIndexManager::CancelChanges(int32_t sessionID) {
  // The same applies here: with no separate temporary page manager, cancelling does nothing.
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(sessionID);
}

}  // namespace veltrane
