/*
 * Keeps a query's parsed text and parameters in step with its SQL, and drives the engine statement
 * through prepare, run and unprepare. A change of the SQL closes and unprepares the query and
 * drops the spare statement. When ParamCheck is on, it also re-extracts the parameter names and
 * fills the new list from the old one. Prepare reuses the spare statement only when the same
 * client-engine generation made it; otherwise it asks the engine for a new one. ExecSQL and
 * CreateCursor both prepare, fill unbound parameters from the master and then run. UnPrepare reads
 * RowsAffected once and keeps a statement whose run has ended as the next spare.
 */
#include "client/MRVQuery.h"

#include "base/MRVExcept.h"

namespace veltrane {

TMRVQuery::TMRVQuery() {
  // The callback captures this, so the destructor clears it before anything else is torn down.
  FSQL.SetOnChange([this] { SQLChanged(); });
}

TMRVQuery::~TMRVQuery() {
  // Cleared first so that no SQL change during teardown can call SQLChanged on a half-destroyed
  // query.
  FSQL.SetOnChange(nullptr);
  try {
    Close();
  } catch (...) {
    // The database could not close while the query goes away; it stays as it is.
  }
  FStmt.reset();
  FSpare.reset();
}

void TMRVQuery::SQLChanged() {
  Close();
  UnPrepare();
  FSpare.reset();
  const std::string text = FSQL.Text();
  // With ParamCheck off, the text is taken unparsed and FParams keeps whatever list it had.
  if (!FParamCheck) {
    FText = text;
    return;
  }
  TMRVParsedSQL parsed = MRVExtractQueryParams(text);
  TMRVParams list;
  for (std::string& name : parsed.Names) list.Add(std::move(name));
  // AssignValues fills the new list from the old one before the old list is replaced.
  list.AssignValues(FParams);
  FParams = std::move(list);
  FText = std::move(parsed.Text);
}

void TMRVQuery::Prepare() {
  if (Active()) MRVRaise(errors::PrepareOpenDataset);
  // Already prepared: RowsAffected and the statement stay as they are.
  if (FStmt) return;
  // -1 until UnPrepare reads the count; the flag makes that read happen once per preparation.
  FRowsAffected = -1;
  FReadRowsAffected = true;
  std::string text = FSQL.Text();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() < 2) MRVRaise(errors::NoSQLStatementPrepare);
  const uint64_t generation = MRVClientEngineGeneration();
  std::unique_ptr<TMRVEngineStatement> stmt = std::move(FSpare);
  // A spare made under an older engine generation is discarded rather than reused.
  if (stmt && FSpareGeneration != generation) stmt.reset();
  if (!stmt) stmt = MRVClientEngine().CreateStatement();
  if (!stmt) MRVRaise(errors::EngineNotInitialized);
  FStmtGeneration = generation;
  // The statement is prepared on the SQL text itself, not on FText.
  stmt->PrepareStatement(text, FRequestLive, InMemory());
  // FStmt is set only after PrepareStatement succeeds; if it throws, the local statement is
  // destroyed and Prepared stays false.
  FStmt = std::move(stmt);
}

void TMRVQuery::UnPrepare() {
  if (!FStmt) return;
  if (FReadRowsAffected) {
    // The count is read while FStmt still holds the statement, before it is moved out below.
    FRowsAffected = FStmt->RowsAffected();
    FReadRowsAffected = false;
  }
  std::unique_ptr<TMRVEngineStatement> stmt = std::move(FStmt);
  // Only a statement whose EndRun reports true becomes the spare; any other is destroyed when stmt
  // leaves scope.
  if (stmt->EndRun()) {
    FSpare = std::move(stmt);
    FSpareGeneration = FStmtGeneration;
  }
}

void TMRVQuery::BindMasterParams() {
  TMRVDataSet* master = Master();
  if (!master) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    TMRVParam& p = FParams[i];
    // Parameters that were already bound keep their own values.
    if (p.Bound()) continue;
    // A field is looked up only while the master is active, by the parameter's name.
    if (TMRVField* f = master->Active() ? master->FindField(p.Name()) : nullptr)
      p.AssignFieldValue(f->DataType(), f->Value());
    // A parameter still null and untyped gets the integer type, so every parameter passed to the
    // engine has a type.
    if (p.IsNull() && p.DataType() == TMRVFieldKind::ftUnknown) p.SetDataType(TMRVFieldKind::ftInteger);
  }
}

std::vector<const TMRVParam*> TMRVQuery::ParamList() const {
  std::vector<const TMRVParam*> list;
  // The pointers point into FParams and hold only until that list next changes.
  for (int i = 0; i < FParams.Count(); ++i) list.push_back(&FParams[i]);
  return list;
}

void TMRVQuery::ExecSQL() {
  CheckInactive();
  // The usage flag is cleared on both the failing and the normal path.
  SetUsageFlag(ufExecutingSQL);
  try {
    if (FSQL.Count() == 0) MRVRaise(errors::NoSQLStatementExec);
    Prepare();
    BindMasterParams();
    const std::vector<const TMRVParam*> params = ParamList();
    FStmt->ExecuteQuery(Database()->Handle(), params);
  } catch (...) {
    ClearUsageFlag(ufExecutingSQL);
    throw;
  }
  ClearUsageFlag(ufExecutingSQL);
}

std::unique_ptr<TMRVEngineCursor> TMRVQuery::CreateCursor() {
  TMRVDatabase* db = Database();
  if (!db || !db->Handle()) MRVRaise(errors::NilDatabaseHandle);
  const bool silent = db->SilentMode();
  // Silent mode is forced on for prepare and open, and the caller's setting is restored on both
  // paths.
  db->SetSilentMode(true);
  std::unique_ptr<TMRVEngineCursor> cursor;
  try {
    if (FSQL.Count() == 0) MRVRaise(errors::NoSQLStatementExec);
    Prepare();
    BindMasterParams();
    const std::vector<const TMRVParam*> params = ParamList();
    cursor = FStmt->OpenQuery(db->Handle(), params);
  } catch (...) {
    db->SetSilentMode(silent);
    throw;
  }
  db->SetSilentMode(silent);
  if (cursor && (FStmt->ResultReadOnly() || db->ReadOnly())) SetResultReadOnly(true);
  return cursor;
}

// The statement is unprepared when the database is released, which is where RowsAffected gets
// read.
void TMRVQuery::UsageEnded() { UnPrepare(); }

// Reopens an active query so that its parameters are filled from the master's new row.
void TMRVQuery::MasterChanged() {
  if (!Active()) return;
  Close();
  Open();
}

}  // namespace veltrane
