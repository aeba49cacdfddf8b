// The transaction statements: `START TRANSACTION`, `COMMIT [WORK] [FLUSH]`
// and `ROLLBACK`. They run on the transactions of the query's database
// (TMRVSQLQueryContext) and affect no rows. After the keywords that make
// them, later tokens are ignored; `FLUSH` anywhere after `COMMIT` makes the
// commit write the database's buffers through to the device.
#pragma once

#include "sql/MRVSQLCommand.h"

namespace veltrane {

class TMRVSQLStartTransaction : public TMRVSQLCommand {
 public:
  TMRVSQLStartTransaction(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCommand(lexer, query) {}
  void Parse() override;
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) override;
};

class TMRVSQLCommit : public TMRVSQLCommand {
 public:
  TMRVSQLCommit(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCommand(lexer, query) {}
  void Parse() override;
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) override;
  bool Flush() const { return FFlush; }

 private:
  bool FFlush = false;
};

class TMRVSQLRollback : public TMRVSQLCommand {
 public:
  TMRVSQLRollback(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCommand(lexer, query) {}
  void Parse() override;
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) override;
};

}  // namespace veltrane
