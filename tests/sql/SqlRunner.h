// Runs SQL texts on a fresh engine database for the differential test and the
// SQL fuzzer: a database file in a private temporary folder with one
// connected session, statements run through the SQL processor with their
// results in the file or in the in-memory database, and result rows as
// texts in one form that both engines' values can be brought to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/MRVLocalEngine.h"
#include "core/MRVVariant.h"
#include "sql/MRVSQLProcessor.h"
#include "support/MRVTestFiles.h"

namespace veltrane::test {

// One row: its values as texts (see ValueText), NULL as "NULL".
using TResultRow = std::vector<std::string>;

// The text of a number: whole numbers as integers, others with 9
// significant digits.
std::string NumberText(double v);
// The text of an engine value; empty text counts as NULL, as the engine
// stores it.
std::string ValueText(const TMRVVariant& v);

class TEngineDatabase {
 public:
  // Installs the engine and creates the database file.
  TEngineDatabase();
  ~TEngineDatabase();
  TEngineDatabase(const TEngineDatabase&) = delete;
  TEngineDatabase& operator=(const TEngineDatabase&) = delete;

  // Runs a script; with `inMemory` its tables live in the in-memory database.
  void Run(const std::string& sql, bool inMemory);
  // Runs a query and answers its rows in the result's order; `bind` (may be
  // empty) fills the parameter list first. A statement without a result
  // answers no rows.
  std::vector<TResultRow> Query(const std::string& sql, bool inMemory,
                                const std::function<void(TMRVSQLParams&)>& bind = {});
  // The processor of the last run (the rows of its result stay readable
  // until the next run); it names bound parameters through Params().
  TMRVSQLProcessor& Prepare(const std::string& sql, bool inMemory);

  const std::string& FileName() const { return FFileName; }

 private:
  TMRVTestDir FDir;
  std::string FFileName;
  // Declared before the processor: the processor's results refer to the session.
  std::unique_ptr<TMRVLocalSession> FSession;
  std::unique_ptr<TMRVSQLProcessor> FProcessor;
};

}  // namespace veltrane::test
