/*
 * Maps statement kinds to display names and to new, parsed command objects: the dispatcher's kind
 * picks the command class, and a kind outside the switch raises StatementNotAvailable naming the
 * kind at the first token's position.
 */
#include "sql/MRVSQLStatements.h"

#include "base/MRVExcept.h"
#include "sql/MRVDDLStatements.h"
#include "sql/MRVSQLConst.h"
#include "sql/MRVSQLDML.h"
#include "sql/MRVSQLSelect.h"
#include "sql/MRVSQLTransaction.h"

namespace veltrane {

// skUnion reads as SELECT because a SELECT statement is parsed as a query expression
// (TMRVSQLUnion).
std::string_view MRVStatementKindName(TMRVSQLStatementKind kind) {
  switch (kind) {
    case skUnion: return "SELECT";
    case skInsert: return "INSERT";
    case skUpdate: return "UPDATE";
    case skDelete: return "DELETE";
    case skCreateTable: return "CREATE TABLE";
    case skCreateIndex: return "CREATE INDEX";
    case skDropTable: return "DROP TABLE";
    case skDropIndex: return "DROP INDEX";
    case skAlterTable: return "ALTER TABLE";
    case skRenameTable: return "RENAME TABLE";
    case skTruncateTable: return "TRUNCATE TABLE";
    case skStartTransaction: return "START TRANSACTION";
    case skCommit: return "COMMIT";
    case skRollback: return "ROLLBACK";
  }
  // Only a value outside the enumerators, such as a cast integer, gets here; '?' then fills the
  // error message.
  return "?";
}

// Each case makes its command through MRVNewCommand, which parses from the lexer's current token;
// `first` serves only the error's position.
std::unique_ptr<TMRVSQLCommand> MRVCreateStatement(TMRVSQLStatementKind kind, const TToken& first, TMRVLexer& lexer,
                                                   TMRVSQLQueryContext& query) {
  switch (kind) {
    case skStartTransaction: return MRVNewCommand<TMRVSQLStartTransaction>(lexer, query);
    case skCommit: return MRVNewCommand<TMRVSQLCommit>(lexer, query);
    case skRollback: return MRVNewCommand<TMRVSQLRollback>(lexer, query);
    case skCreateTable: return MRVNewCommand<TMRVDDLCreateTable>(lexer, query);
    case skCreateIndex: return MRVNewCommand<TMRVDDLCreateIndex>(lexer, query);
    case skDropTable: return MRVNewCommand<TMRVDDLDropTable>(lexer, query);
    case skDropIndex: return MRVNewCommand<TMRVDDLDropIndex>(lexer, query);
    case skAlterTable: return MRVNewCommand<TMRVDDLAlterTable>(lexer, query);
    case skRenameTable: return MRVNewCommand<TMRVDDLRenameTable>(lexer, query);
    case skTruncateTable: return MRVNewCommand<TMRVDDLTruncateTable>(lexer, query);
    case skUnion: return MRVNewCommand<TMRVSQLUnion>(lexer, query);
    case skInsert: return MRVNewCommand<TMRVSQLInsert>(lexer, query);
    case skUpdate: return MRVNewCommand<TMRVSQLUpdate>(lexer, query);
    case skDelete: return MRVNewCommand<TMRVSQLDelete>(lexer, query);
  }
  // Reached only for a kind no case names; the line and column come from the statement's first
  // token.
  MRVRaise(errors::StatementNotAvailable, MRVStatementKindName(kind), first.LineNum, first.ColumnNum);
}

}  // namespace veltrane
