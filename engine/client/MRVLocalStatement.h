// The client's SQL statement on the engine's own processor: a query
// component's prepared statement is a TMRVLocalStatement, which hands the
// text, the modes and the parameters to a TMRVLocalSQLProcessor and runs it
// on the local session of the query's database connection.
//
// Parameters cross here: each client parameter becomes an engine parameter
// of the same name, a typed null of its declared kind or its value (text in
// UTF-8 becomes 8-bit text; text the code page cannot hold is refused).
//
// Lifetime: the connection given to a run must stay connected while the
// cursor OpenQuery hands back is in use; that cursor is valid until the
// next run or the statement's destruction.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "client/MRVClientEngine.h"
#include "sql/MRVSQLProcessor.h"

namespace veltrane {

class TMRVLocalStatement final : public TMRVEngineStatement {
 public:
  TMRVLocalStatement() = default;
  void PrepareStatement(std::string_view sqlText, bool requestLive, bool inMemory) override;
  std::unique_ptr<TMRVEngineCursor> OpenQuery(TMRVEngineConnection* connection,
                                              std::span<const TMRVParam* const> params) override;
  void ExecuteQuery(TMRVEngineConnection* connection, std::span<const TMRVParam* const> params) override;
  int64_t RowsAffected() const override { return FProcessor.RowsAffected(); }
  bool ResultReadOnly() const override { return FProcessor.ReadOnly(); }
  // The processor keeps the tokens of its text for the next run.
  bool EndRun() override {
    FProcessor.EndRun();
    return true;
  }

  TMRVLocalSQLProcessor& Processor() { return FProcessor; }

 private:
  // Points the processor at the connection's session and copies the parameters.
  void Bind(TMRVEngineConnection* connection, std::span<const TMRVParam* const> params);

  TMRVLocalSQLProcessor FProcessor;
};

}  // namespace veltrane
