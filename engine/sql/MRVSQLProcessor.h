// The SQL processor: runs a script of SQL commands with named parameters.
//
// The first run tokenizes the whole text; a later run of the same text keeps
// that token list and only gives its parameter tokens the values of that
// moment (the tokens then hold exactly what tokenizing anew would give them).
// A new text drops the token list. A one-command text whose statement can
// run again (a plain INSERT, a query, UPDATE or DELETE whose parameters are
// plain values: TMRVSQLCommand::CanRunAgain) keeps that statement, parse
// and plan, from the end of one run to the next, where it only takes the
// new values (or, when it cannot, is dropped and the text parsed anew).
// Each run then takes the commands one after another: the first keyword
// (and for CREATE, DROP, ALTER and RENAME the next one) decides the statement
// class, the class parses the command, the statement runs, and its rows
// affected are added to the run's sum. An error stops the run; the commands
// before it stay done. The result cursor of the last command is handed back.
//
// Ownership: the processor owns its parameter list, the lexer of the last
// run and the statement being run (at most one), which owns its result. The
// cursor OpenQuery hands back is valid until the next run or the
// processor's destruction. The session named in Query() is not owned: it
// must outlive every run and every cursor a run hands back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sql/MRVLexer.h"
#include "sql/MRVSQLCommand.h"
#include "sql/MRVSQLParams.h"
#include "sql/MRVSQLQueryContext.h"
#include "sql/MRVSQLStatements.h"

namespace veltrane {

class TMRVCursor;

class TMRVSQLProcessor {
 public:
  TMRVSQLProcessor() = default;
  // The query's side: `query` is copied (its session must outlive the runs).
  explicit TMRVSQLProcessor(const TMRVSQLQueryContext& query) : FQuery(query) {}
  TMRVSQLProcessor(const TMRVSQLProcessor&) = delete;
  TMRVSQLProcessor& operator=(const TMRVSQLProcessor&) = delete;
  virtual ~TMRVSQLProcessor() = default;

  // The session, in-memory and request-live settings every statement sees.
  TMRVSQLQueryContext& Query() { return FQuery; }
  // The parameters; the client fills them before a run.
  TMRVSQLParams& Params() { return FSQLParams; }

  // Stores the text; nothing is parsed. A text other than the last one
  // drops the tokens of the last run.
  void PrepareStatement(std::string_view sqlText);
  const std::string& SqlText() const { return FSqlText; }
  // Runs the whole script and answers the result cursor of the last command,
  // moved to its first record (InternalFirst), or null when it has none.
  TMRVCursor* OpenQuery();
  // Runs the whole script.
  void ExecuteQuery() { Run(); }

  // Rows affected by the last run, summed over its commands.
  int64_t RowsAffected() const { return FRowsAffected; }
  // Whether the result of the last run's root SELECT cannot be edited.
  bool ReadOnly() const { return FReadOnly; }
  // Frees the statement of the last run and its result (the cursor OpenQuery
  // handed back goes with it); the tokens of the text stay for the next run,
  // and so does the statement of a one-command text that can run again
  // (TMRVSQLCommand::CanRunAgain); it closes what it holds open
  // (TMRVSQLCommand::Park).
  void EndRun();
  // How many times the text has been tokenized, and statements parsed (tests
  // watch the reuse).
  int64_t Tokenizations() const { return FTokenizations; }
  int64_t Parses() const { return FParses; }

  // The statement kind of the lexer's current command. Leaves the reading
  // position where the kind's class begins to parse and `first` on the
  // command's first token. Raises the dispatch errors.
  static TMRVSQLStatementKind Dispatch(TMRVLexer& lexer, TToken& first);

 protected:
  // Makes and parses the statement of `kind` (MRVCreateStatement); a
  // processor that runs statements of its own (tests) replaces it.
  virtual std::unique_ptr<TMRVSQLCommand> CreateStatement(TMRVSQLStatementKind kind, const TToken& first,
                                                          TMRVLexer& lexer, TMRVSQLQueryContext& query) {
    return MRVCreateStatement(kind, first, lexer, query);
  }

 private:
  void Run();

  TMRVSQLQueryContext FQuery;
  TMRVSQLParams FSQLParams;
  std::string FSqlText;
  int64_t FRowsAffected = 0;
  int64_t FTokenizations = 0;
  int64_t FParses = 0;
  bool FReadOnly = false;
  // Declared in this order so that the statement, which refers to the lexer,
  // goes first.
  std::unique_ptr<TMRVLexer> FLex;
  std::unique_ptr<TMRVSQLCommand> FCommand;
  // The statement of the last run, kept for the next run of the same text.
  std::unique_ptr<TMRVSQLCommand> FKept;
};

// The processor a query component makes.
class TMRVLocalSQLProcessor final : public TMRVSQLProcessor {
 public:
  using TMRVSQLProcessor::TMRVSQLProcessor;
};

}  // namespace veltrane
