// The SQL processor's error table: every message of the lexer, the
// parameter list, the statement dispatch and the statements with the native
// code of the place that raises it. Raise sites name an entry from here.
//
// Codes 31350 to 31369 are the processor's own (limits on hostile text and
// statements that this engine does not run yet).
#pragma once

#include "base/MRVConst.h"

namespace veltrane::errors {

// ---- Lexer, parameters and statement dispatch ----

// Lexer
inline constexpr TMRVErrorDef LexMissingRightParenthesis{30059, "Missing symbol ')' at line %d, column %d"};
inline constexpr TMRVErrorDef LexUnexpectedRightParenthesis{30060, "Unexpected symbol ')' found at line %d, column %d"};
inline constexpr TMRVErrorDef LexUnterminatedString{30061, "Unterminated string at line %d, column %d"};
inline constexpr TMRVErrorDef LexInvalidNumericSymbol{30062, "Invalid numeric symbol '%s' at line %d, column %d"};
inline constexpr TMRVErrorDef LexParamValueNotFound{30358, "Value for parameter '%s' not found"};
// Bounds on hostile text (ours): line and column numbers stay within 32 bits
// and the token list within a fixed memory budget.
inline constexpr TMRVErrorDef LexTextTooLong{31350, "SQL text is too long: %d bytes (the limit is %d bytes)"};
inline constexpr TMRVErrorDef LexTooManyTokens{31351, "SQL text has too many tokens (the limit is %d) at line %d, column %d"};

// Parameter list (ours: the classic list did not check its indexes)
inline constexpr TMRVErrorDef SQLParamIndexOutOfRange{31352, "SQL parameter index out of range: index = %d, count = %d"};

// Statement dispatch
inline constexpr std::string_view BlankSQLCommandText = "Blank SQL command";
inline constexpr std::string_view ObjectTypeExpectedText = "Object type keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view UnexpectedEndText = "Unexpected end of SQL command found at line %d, column %d";
inline constexpr std::string_view SQLTokenExpectedText = "SQL token expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view TokenExpectedText = "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view TableNameExpectedText = "Table name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view FieldNameExpectedText =
    "Field name expected, but expression '%s...' found at line %d, column %d";
inline constexpr TMRVErrorDef ScriptBlank{30145, BlankSQLCommandText};
inline constexpr TMRVErrorDef CommandBlank{30146, BlankSQLCommandText};
inline constexpr TMRVErrorDef CreateObjectTypeExpected{30147, ObjectTypeExpectedText};
inline constexpr TMRVErrorDef CreateUnexpectedEnd{30148, UnexpectedEndText};
inline constexpr TMRVErrorDef DropObjectTypeExpected{30149, ObjectTypeExpectedText};
inline constexpr TMRVErrorDef DropUnexpectedEnd{30150, UnexpectedEndText};
inline constexpr TMRVErrorDef AlterObjectTypeExpected{30151, ObjectTypeExpectedText};
inline constexpr TMRVErrorDef AlterUnexpectedEnd{30152, UnexpectedEndText};
inline constexpr TMRVErrorDef RenameUnexpectedEnd{30353, UnexpectedEndText};
inline constexpr TMRVErrorDef SQLTokenExpectedWord{30153, SQLTokenExpectedText};
inline constexpr TMRVErrorDef SQLTokenExpectedOther{30154, SQLTokenExpectedText};
inline constexpr TMRVErrorDef EndOfCommandExpected{20260, "End of SQL command expected, but '%s' found at line %d, column %d"};
// A statement kind that this engine does not run yet (ours).
inline constexpr TMRVErrorDef StatementNotAvailable{31353, "The %s statement is not available yet (line %d, column %d)"};

// Token routines of the command base
inline constexpr TMRVErrorDef ExpectNextTokenEnd{30161, UnexpectedEndText};
inline constexpr TMRVErrorDef TableNameExpected{30230, TableNameExpectedText};
inline constexpr TMRVErrorDef TableNameExpectedAfterMemory{30231, TableNameExpectedText};
inline constexpr TMRVErrorDef QuotedPasswordExpected{
    30238, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef FieldPseudonymExpected{30177, "Field pseudonym expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef ColumnListUnexpectedToken{10406, "Unexpected token '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef ColumnListFieldNameExpected{10407, FieldNameExpectedText};
inline constexpr TMRVErrorDef ColumnListFieldNameExpected2{10408, FieldNameExpectedText};

// Transaction statements
inline constexpr TMRVErrorDef StartTransactionBlank{30457, BlankSQLCommandText};
inline constexpr TMRVErrorDef StartExpected{30458, TokenExpectedText};
inline constexpr TMRVErrorDef StartUnexpectedEnd{30459, UnexpectedEndText};
inline constexpr TMRVErrorDef TransactionExpected{30460, TokenExpectedText};
inline constexpr TMRVErrorDef CommitBlank{30461, BlankSQLCommandText};
inline constexpr TMRVErrorDef CommitExpected{30462, TokenExpectedText};
inline constexpr TMRVErrorDef RollbackBlank{30463, BlankSQLCommandText};
inline constexpr TMRVErrorDef RollbackExpected{30464, TokenExpectedText};

// ---- end of the lexer, parameters and statement dispatch ----

}  // namespace veltrane::errors
