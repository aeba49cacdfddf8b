// A table's index manager: its index list, the open B-trees of those
// indexes, and the temporary indexes that sorting and searching create for a
// session. Every change of the table's records passes through it so that each
// index receives or loses the record's key; a temporary index whose stamp
// differs from the table's change counter missed a change and is rebuilt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "core/MRVBTreeRecordIndex.h"
#include "core/MRVMetadata.h"

namespace veltrane {

class TMRVTableData;

class TMRVBaseIndexManager {
 public:
  explicit TMRVBaseIndexManager(TMRVTableData& tableData);
  virtual ~TMRVBaseIndexManager();
  TMRVBaseIndexManager(const TMRVBaseIndexManager&) = delete;
  TMRVBaseIndexManager& operator=(const TMRVBaseIndexManager&) = delete;

  TMRVIndexDefs& IndexDefs() { return FIndexDefs; }
  const TMRVIndexDefs& IndexDefs() const { return FIndexDefs; }

  virtual void LoadMetadata(TMRVByteReader& stream) { FIndexDefs.LoadFromStream(stream); }
  virtual void SaveMetadata(TMRVByteWriter& stream) const { FIndexDefs.SaveToStream(stream); }
  // Takes copies of the definitions of a new table, each with a new object ID.
  virtual void CreateIndexDefs(const TMRVIndexDefs& source);

  // The page manager an index lives in: the table's, or the one of
  // temporary indexes.
  TMRVPageManager& GetPageManager(const TMRVIndexDef& indexDef);
  // The page manager of temporary indexes when it is not the table's.
  TMRVPageManager* TemporaryPageManager() const { return FTemporaryPageManager.get(); }

  int32_t FindIndex(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                    std::span<const std::string> caseSensitivity, int32_t sessionID) const;
  bool IsIndexExists(std::span<const std::string> fieldNames, std::span<const std::string> ascDesc,
                     std::span<const std::string> caseSensitivity, int32_t sessionID) const {
    return FindIndex(fieldNames, ascDesc, caseSensitivity, sessionID) != -1;
  }
  // A temporary index of the session on the columns, built from every
  // record and stamped with `tableState`; answers its name.
  std::string CreateTemporaryIndex(int32_t sessionID, std::span<const std::string> fieldNames,
                                   std::span<const std::string> ascDesc, std::span<const std::string> caseSensitivity,
                                   int32_t tableState);
  std::string FindOrCreateIndex(int32_t sessionID, std::span<const std::string> fieldNames,
                                std::span<const std::string> ascDesc, std::span<const std::string> caseSensitivity,
                                int32_t tableState, bool& isCreated);
  void DropTemporaryIndexes(int32_t sessionID);

  // A tree for every definition of the list, filled from the records.
  void CreateIndexesByIndexDefs(int32_t sessionID);
  // A tree for `indexDef`, which must be in the list; answers its object ID.
  int32_t CreateIndex(int32_t sessionID, TMRVIndexDef& indexDef);
  TMRVBTreeRecordIndex* FindOpenIndex(int32_t indexID) const;
  // The open index of a definition, opened when needed; "Index not found"
  // for an ID without a definition.
  TMRVBTreeRecordIndex& OpenIndex(int32_t indexID);
  void CloseIndex(int32_t indexID);
  // Frees the tree, the definition and the open index.
  void DropIndex(int32_t sessionID, int32_t indexID);
  void DropAllIndexes(int32_t sessionID);
  void EmptyIndex(int32_t sessionID, int32_t indexID);
  void EmptyAllIndexes(int32_t sessionID, int32_t tableState);

  // Reads the record before or after the current one in the index's order.
  void GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& navigationInfo,
                       TMRVIndexPositionCache* indexPositionCache, int32_t tableState);

  // Index maintenance: each index receives or loses the record's key, then
  // its definition is stamped (declared indexes count their changes,
  // temporary ones take the table's change counter). A failure part-way
  // undoes what the indexes had received.
  void InsertRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID,
                    int32_t tableState);
  // Refilling a table from its records (restructuring): the record's entry
  // goes at once only to the indexes that keep keys unique, as their checks
  // of the records that follow need it; the definitions are stamped as by
  // InsertRecord. FillDeferredIndexes then fills the other indexes from all
  // the records, in key order.
  void InsertRecordIntoUniqueIndexes(int32_t sessionID, const uint8_t* recordBuffer,
                                     const TMRVPageItemID& recordID, int32_t tableState);
  void FillDeferredIndexes(int32_t sessionID);
  void DeleteRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID,
                    int32_t tableState);
  // Before the new record is stored, removes the keys of the stored record;
  // after, inserts those of the new one. Given the record on the other side
  // of the update, an index whose key fields hold the same bytes in both
  // keeps its entry as it is (it would be removed and put back unchanged).
  void UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID,
                    bool beforeNewRecordIsStored, int32_t tableState, const uint8_t* otherRecordBuffer = nullptr);

  // Rebuilds every temporary index whose stamp is not `tableState`.
  void SynchronizeTemporaryIndexes(int32_t sessionID, int32_t tableState, bool& isChanged);
  // Renames the columns that name the field and lays the keys out again.
  void RenameField(std::string_view fieldName, std::string_view newFieldName);
  // Lays the keys of every open index out again (after the fields changed).
  void ReopenIndexes();

  void ApplyChanges(int32_t sessionID);
  void CancelChanges(int32_t sessionID);

 private:
  void Stamp(TMRVIndexDef& def, int32_t tableState);
  // Runs `change` on every open index; on failure runs `undo` on those it
  // had reached, in reverse, and raises again.
  template <class Change, class Undo>
  void ForEachIndex(Change change, Undo undo, bool uniqueOnly = false);
  // An index whose entries may wait until every record is in: one that
  // keeps no keys unique.
  static bool IsDeferrable(const TMRVIndexDef& def) { return !def.FUnique && !def.FPrimary && !def.FTemporary; }
  // Inserts (or deletes) the record's entry in every index but those whose
  // key fields hold the same bytes in `sameAs` (when given); a failure
  // part-way undoes what the indexes had received.
  void ChangeEntries(int32_t sessionID, const uint8_t* recordBuffer, const TMRVPageItemID& recordID, bool insert,
                     const uint8_t* sameAs, bool uniqueOnly = false);

  TMRVTableData& FTableData;
  TMRVIndexDefs FIndexDefs;
  std::map<int32_t, std::unique_ptr<TMRVBTreeRecordIndex>> FOpenIndexes;
  std::unique_ptr<TMRVPageManager> FTemporaryPageManager;
  bool FTemporaryPageManagerMade = false;
  bool FSynchronizing = false;
};

}  // namespace veltrane
