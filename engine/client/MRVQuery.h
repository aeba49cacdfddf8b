// The query component: SQL text with named parameters that the engine's SQL
// processor runs. ExecSQL runs a script without a result; Open runs it and
// reads the rows of its last statement's result, field by field. The text is
// parsed for parameters when it changes; the statement is prepared (a
// processor made and given the text) when the query first runs and
// unprepared when its database is released, which is when RowsAffected is
// read. An unprepared statement whose run has ended is kept aside and serves
// the next Prepare of the same text (so its text is not tokenized again, and
// a statement the processor keeps is not parsed or planned again); a change
// of the text drops it.
//
// A query keeps its statement, and the statement its result cursor, while the
// query is open; the query's database must stay open meanwhile (closing it
// closes the query first).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/MRVMain.h"

namespace veltrane {

// An SQL query: SQL text with named parameters, run by the engine's SQL processor.
class TMRVQuery : public TMRVDataSet {
 public:
  TMRVQuery();
  ~TMRVQuery() override;

  TMRVStringList& SQL() { return FSQL; }
  const TMRVStringList& SQL() const { return FSQL; }
  TMRVParams& Params() { return FParams; }
  int ParamCount() const { return FParams.Count(); }
  TMRVParam& ParamByName(std::string_view name) { return FParams.ParamByName(name); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool value) { FParamCheck = value; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { CheckInactive(), FRequestLive = value; }
  // The master dataset whose fields fill unbound parameters.
  // Setting a master that leads back to this query raises "Circular datalinks are not allowed".
  TMRVDataSet* DataSource() const { return Master(); }
  void SetDataSource(TMRVDataSet* master) { SetMaster(master); }
  // The SQL as prepared, parameters replaced by "?".
  const std::string& Text() const { return FText; }
  bool Prepared() const { return FStmt != nullptr; }
  void Prepare();
  void UnPrepare();
  void ExecSQL();
  // Rows changed by the last ExecSQL; -1 until known.
  int64_t RowsAffected() const { return FRowsAffected; }
  TMRVEngineStatement* StmtHandle() const { return FStmt.get(); }

 protected:
  std::unique_ptr<TMRVEngineCursor> CreateCursor() override;
  void UsageEnded() override;
  void MasterChanged() override;

 private:
  void SQLChanged();
  void BindMasterParams();
  std::vector<const TMRVParam*> ParamList() const;

  TMRVStringList FSQL;
  TMRVParams FParams;
  std::string FText;
  bool FParamCheck = true;
  bool FRequestLive = false;
  std::unique_ptr<TMRVEngineStatement> FStmt;
  // The statement of the last run, unprepared; its run has ended. The
  // generations of the client engine that made FStmt and FSpare.
  std::unique_ptr<TMRVEngineStatement> FSpare;
  uint64_t FStmtGeneration = 0;
  uint64_t FSpareGeneration = 0;
  int64_t FRowsAffected = -1;
  bool FReadRowsAffected = false;
};

}  // namespace veltrane
