// The statement kinds of the SQL dialect and the one place that makes the
// statement object of a kind. The processor decides the kind from a
// command's first keywords; MRVCreateStatement constructs and parses the
// class of that kind. A kind whose class this engine does not have yet raises
// "The %s statement is not available yet" at the command's first token, so
// that such a command never runs as something else. A new statement class is
// added to MRVCreateStatement and nowhere else.
#pragma once

#include <memory>
#include <string_view>

#include "sql/MRVSQLCommand.h"

namespace veltrane {

enum TMRVSQLStatementKind : uint8_t {
  skUnion,  // a query expression: SELECT … [UNION …], or one in parentheses
  skInsert,
  skUpdate,
  skDelete,
  skCreateTable,
  skCreateIndex,
  skDropTable,
  skDropIndex,
  skAlterTable,
  skRenameTable,
  skTruncateTable,
  skStartTransaction,
  skCommit,
  skRollback,
};

// The statement's name in messages ("SELECT", "CREATE TABLE", …).
std::string_view MRVStatementKindName(TMRVSQLStatementKind kind);

// Makes and parses the statement of `kind` on the lexer's current command,
// whose reading position the dispatch has left where the class begins to
// parse. `first` is the command's first token (for the message of a kind not
// available). The statement keeps references to `lexer` and `query`, which
// must outlive it.
std::unique_ptr<TMRVSQLCommand> MRVCreateStatement(TMRVSQLStatementKind kind, const TToken& first, TMRVLexer& lexer,
                                                   TMRVSQLQueryContext& query);

}  // namespace veltrane
