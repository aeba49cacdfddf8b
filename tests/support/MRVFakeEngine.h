// A stand-in engine for tests of the client components and the program: it
// records every statement with its parameters, answers queries from canned
// results, and creates database files as empty files.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/MRVExcept.h"
#include "client/MRVClientEngine.h"
#include "client/MRVParams.h"

namespace veltrane::testing {

// The canned answer to one query: its field definitions and rows. Each cursor opened for the query
// gets its own copy.
struct TFakeResult {
  std::vector<TMRVEngineFieldDef> Fields;
  std::vector<std::vector<TMRVClientValue>> Rows;
};

// One recorded execution: the prepared text, the name and value of each parameter in the order
// they were passed, and the connection pointer the caller gave.
struct TFakeRun {
  std::string SQL;
  std::vector<std::pair<std::string, TMRVClientValue>> Params;
  TMRVEngineConnection* Connection = nullptr;
};

// Shared through a shared_ptr by the scope, the engine and every connection and statement it
// creates. A test sets answers and failures here and reads back everything that ran.
struct TFakeState {
  std::vector<TFakeRun> Runs;
  // The lookup uses the exact prepared text. A query with no entry here gets an empty result, with
  // no fields and no rows.
  std::map<std::string, TFakeResult> Results;  // by SQL text
  std::vector<std::string> CreatedFiles;
  int Connects = 0;
  int Disconnects = 0;
  int64_t RowsAffected = 0;
  // Empty means no statement fails. A failing statement is still recorded in Runs before it
  // raises.
  std::string FailOn;  // a statement containing this text raises
  int PasswordPrompts = 0;
  std::string NeededPassword;  // connecting needs this password when set
  // Rebuilds are recorded only when FailRebuild is false, because the raise comes first.
  std::vector<TMRVConnectionSettings> Rebuilds;  // the new settings of each rebuild
  bool FailRebuild = false;
};

// The position runs from -1 (before the first row) to the row count (after the last row). Moving
// past either end clamps to that end, so the cursor can turn around there.
class TFakeCursor final : public TMRVEngineCursor {
 public:
  explicit TFakeCursor(TFakeResult result) : FResult(std::move(result)) {}
  const std::vector<TMRVEngineFieldDef>& FieldDefs() const override { return FResult.Fields; }
  void InternalFirst() override { FPos = -1; }
  // Setting the position past the last row means the next grmPrior returns the last row.
  void InternalLast() override { FPos = static_cast<int64_t>(FResult.Rows.size()); }
  // Trace with 2 rows from position -1: grmNext gives row 0 with id {1,0}, then row 1 with id
  // {2,0}, then EOF with the position at 2. A grmPrior after that gives row 1. Any other mode
  // reads the current row without moving, and returns grrError while the position is off the rows.
  TMRVGetRecordResult GetRecordBuffer(TMRVGetRecordMode mode, std::vector<TMRVClientValue>& values,
                                      TMRVRecordID& id) override {
    const auto count = static_cast<int64_t>(FResult.Rows.size());
    if (mode == TMRVGetRecordMode::grmNext) {
      // The comma expression parks the position at the row count before it returns EOF.
      if (FPos + 1 >= count) return FPos = count, TMRVGetRecordResult::grrEOF;
      ++FPos;
    } else if (mode == TMRVGetRecordMode::grmPrior) {
      if (FPos - 1 < 0) return FPos = -1, TMRVGetRecordResult::grrBOF;
      --FPos;
    } else if (FPos < 0 || FPos >= count) {
      return TMRVGetRecordResult::grrError;
    }
    values = FResult.Rows[static_cast<size_t>(FPos)];
    // Ids are the 1-based row position with 0 as the second part.
    id = {static_cast<int32_t>(FPos + 1), 0};
    return TMRVGetRecordResult::grrOK;
  }
  int64_t GetRecordCount() override { return static_cast<int64_t>(FResult.Rows.size()); }

 private:
  TFakeResult FResult;
  int64_t FPos = -1;
};

class TFakeConnection final : public TMRVEngineConnection {
 public:
  TFakeConnection(std::shared_ptr<TFakeState> state, TMRVConnectionSettings settings)
      : S(std::move(state)), FSettings(std::move(settings)) {}
  // Writes a small real file, so tests that look on disk find the database file there.
  void CreateDatabase() override {
    std::ofstream(FSettings.DatabaseFileName) << "fake";
    S->CreatedFiles.push_back(FSettings.DatabaseFileName);
  }
  void Connect() override {
    // A connect with the wrong password counts a prompt and raises. Connects and the connected
    // flag stay unchanged.
    if (!S->NeededPassword.empty() && FSettings.Password != S->NeededPassword) {
      ++S->PasswordPrompts;
      throw EMRVException(30445, "Password needed");
    }
    ++S->Connects;
    FConnected = true;
  }
  void Disconnect() override {
    // Only a live connection counts, so repeated disconnects add one at most.
    if (FConnected) ++S->Disconnects;
    FConnected = false;
  }
  bool Connected() const override { return FConnected; }
  bool RepairNeeded() const override { return false; }
  TMRVConnectionSettings StoredSettings() const override { return FSettings; }
  void StartTransaction() override { FInTransaction = true; }
  void Commit(bool) override { FInTransaction = false; }
  void Rollback() override { FInTransaction = false; }
  bool InTransaction() const override { return FInTransaction; }
  void FlushBuffers() override {}
  std::vector<std::string> GetTablesList() override { return {}; }
  bool TableExists(std::string_view) override { return false; }
  int32_t GetDBFileConnectionsCount() override { return 1; }
  void DeleteDatabase() override {}
  void RenameDatabase(std::string_view) override {}
  // This connection keeps its own settings. Only the requested ones are recorded.
  void RebuildDatabase(const TMRVConnectionSettings& newSettings, bool, std::string&) override {
    if (S->FailRebuild) throw EMRVException(31454, "Rebuild failed");
    S->Rebuilds.push_back(newSettings);
  }

 private:
  std::shared_ptr<TFakeState> S;
  TMRVConnectionSettings FSettings;
  bool FConnected = false;
  bool FInTransaction = false;
};

class TFakeStatement final : public TMRVEngineStatement {
 public:
  explicit TFakeStatement(std::shared_ptr<TFakeState> state) : S(std::move(state)) {}
  // Only the text is kept. The two flags are ignored.
  void PrepareStatement(std::string_view sqlText, bool, bool) override { FText = sqlText; }
  std::unique_ptr<TMRVEngineCursor> OpenQuery(TMRVEngineConnection* connection,
                                              std::span<const TMRVParam* const> params) override {
    Run(connection, params);
    const auto it = S->Results.find(FText);
    // The result is copied, so cursors opened from one statement move independently.
    return std::make_unique<TFakeCursor>(it == S->Results.end() ? TFakeResult{} : it->second);
  }
  void ExecuteQuery(TMRVEngineConnection* connection, std::span<const TMRVParam* const> params) override {
    Run(connection, params);
    // The count is taken from the shared state at execution time. Changing the state later does
    // not alter this statement's count until it runs again.
    FRowsAffected = S->RowsAffected;
  }
  int64_t RowsAffected() const override { return FRowsAffected; }
  bool ResultReadOnly() const override { return true; }

 private:
  // The run is recorded before the failure check, so a statement made to fail still shows in Runs
  // with its parameters.
  void Run(TMRVEngineConnection* connection, std::span<const TMRVParam* const> params) {
    TFakeRun run{FText, {}, connection};
    for (const TMRVParam* p : params) run.Params.emplace_back(p->Name(), p->Value());
    S->Runs.push_back(std::move(run));
    if (!S->FailOn.empty() && FText.find(S->FailOn) != std::string::npos)
      throw EMRVException(12345, "Fake failure");
  }
  std::shared_ptr<TFakeState> S;
  std::string FText;
  int64_t FRowsAffected = 0;
};

class TFakeEngine final : public TMRVClientEngine {
 public:
  explicit TFakeEngine(std::shared_ptr<TFakeState> state) : S(std::move(state)) {}
  std::unique_ptr<TMRVEngineConnection> CreateConnection(const TMRVConnectionSettings& settings) override {
    return std::make_unique<TFakeConnection>(S, settings);
  }
  std::unique_ptr<TMRVEngineStatement> CreateStatement() override { return std::make_unique<TFakeStatement>(S); }

 private:
  std::shared_ptr<TFakeState> S;
};

// Registers a fake engine for the life of the object.
class TFakeEngineScope {
 public:
  // The state exists before the engine is registered. Tests keep State to set answers and read
  // records.
  TFakeEngineScope() : State(std::make_shared<TFakeState>()) {
    MRVSetClientEngine(std::make_unique<TFakeEngine>(State));
  }
  // Copying is deleted, so only one object ever unregisters the engine.
  ~TFakeEngineScope() { MRVSetClientEngine(nullptr); }
  TFakeEngineScope(const TFakeEngineScope&) = delete;
  TFakeEngineScope& operator=(const TFakeEngineScope&) = delete;
  std::shared_ptr<TFakeState> State;
};

}  // namespace veltrane::testing
