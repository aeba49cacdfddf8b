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
// Raised for a ')' that closes nothing. The two %d slots take the line and then the column, the
// same order every positional entry in this table uses.
inline constexpr TMRVErrorDef LexUnexpectedRightParenthesis{30060, "Unexpected symbol ')' found at line %d, column %d"};
// A quoted string with no closing quote before the text runs out. It takes only a line and a
// column, with no token text.
inline constexpr TMRVErrorDef LexUnterminatedString{30061, "Unterminated string at line %d, column %d"};
// Takes three arguments in this order: the symbol's text for %s, then the line, then the column.
inline constexpr TMRVErrorDef LexInvalidNumericSymbol{30062, "Invalid numeric symbol '%s' at line %d, column %d"};
// Takes one %s, the parameter's name, and no position. Its code sits in the 30300 range although
// it is grouped with the lexer entries.
inline constexpr TMRVErrorDef LexParamValueNotFound{30358, "Value for parameter '%s' not found"};
// Bounds on hostile text (ours): line and column numbers stay within 32 bits
// and the token list within a fixed memory budget.
inline constexpr TMRVErrorDef LexTextTooLong{31350, "SQL text is too long: %d bytes (the limit is %d bytes)"};
// Takes three integers: the token limit first, then the line and the column. Arguments passed in
// any other order would print the wrong numbers in the message.
inline constexpr TMRVErrorDef LexTooManyTokens{31351, "SQL text has too many tokens (the limit is %d) at line %d, column %d"};

// Parameter list (ours: the classic list did not check its indexes)
inline constexpr TMRVErrorDef SQLParamIndexOutOfRange{31352, "SQL parameter index out of range: index = %d, count = %d"};

// Statement dispatch
inline constexpr std::string_view BlankSQLCommandText = "Blank SQL command";
// Each shared text below is the format of several entries. Editing one changes the message of
// every entry that names it, and every raise site must still pass arguments that match its %s and
// %d slots.
inline constexpr std::string_view ObjectTypeExpectedText = "Object type keyword expected, but '%s' found at line %d, column %d";
// Has slots for the line and column only. No token text is printed, since no token is left to
// show.
inline constexpr std::string_view UnexpectedEndText = "Unexpected end of SQL command found at line %d, column %d";
// Takes the found token's text, then the line and column.
inline constexpr std::string_view SQLTokenExpectedText = "SQL token expected, but '%s' found at line %d, column %d";
// Takes two %s arguments, the token wanted first and the token found second, then the line and
// column.
inline constexpr std::string_view TokenExpectedText = "Token '%s' expected, but '%s' found at line %d, column %d";
// Takes the found token's text, then the line and column.
inline constexpr std::string_view TableNameExpectedText = "Table name expected, but '%s' found at line %d, column %d";
// A literal '...' follows the %s, so a raise site may pass only the first part of the expression.
inline constexpr std::string_view FieldNameExpectedText =
    "Field name expected, but expression '%s...' found at line %d, column %d";
// ScriptBlank and CommandBlank share one text that has no slots. The two entries differ only in
// their code.
inline constexpr TMRVErrorDef ScriptBlank{30145, BlankSQLCommandText};
inline constexpr TMRVErrorDef CommandBlank{30146, BlankSQLCommandText};
// The Create, Drop and Alter pairs follow one pattern. A wrong word after the keyword takes the
// found text and a position, while an early end takes a position only.
inline constexpr TMRVErrorDef CreateObjectTypeExpected{30147, ObjectTypeExpectedText};
inline constexpr TMRVErrorDef CreateUnexpectedEnd{30148, UnexpectedEndText};
inline constexpr TMRVErrorDef DropObjectTypeExpected{30149, ObjectTypeExpectedText};
inline constexpr TMRVErrorDef DropUnexpectedEnd{30150, UnexpectedEndText};
inline constexpr TMRVErrorDef AlterObjectTypeExpected{30151, ObjectTypeExpectedText};
inline constexpr TMRVErrorDef AlterUnexpectedEnd{30152, UnexpectedEndText};
// RENAME has only an unexpected-end entry here. Its code 30353 lies outside the 30145 to 30154 run
// of its neighbours.
inline constexpr TMRVErrorDef RenameUnexpectedEnd{30353, UnexpectedEndText};
// SQLTokenExpectedWord and SQLTokenExpectedOther share one text and one argument order, and differ
// only in their code.
inline constexpr TMRVErrorDef SQLTokenExpectedWord{30153, SQLTokenExpectedText};
inline constexpr TMRVErrorDef SQLTokenExpectedOther{30154, SQLTokenExpectedText};
// Written out in full rather than shared. It takes the found token and its position, and its code
// is in the 20000 series.
inline constexpr TMRVErrorDef EndOfCommandExpected{20260, "End of SQL command expected, but '%s' found at line %d, column %d"};
// A statement kind that this engine does not run yet (ours).
inline constexpr TMRVErrorDef StatementNotAvailable{31353, "The %s statement is not available yet (line %d, column %d)"};

// Token routines of the command base
inline constexpr TMRVErrorDef ExpectNextTokenEnd{30161, UnexpectedEndText};
// Both table-name entries use TableNameExpectedText. The one named for MEMORY differs only by its
// code, 30231.
inline constexpr TMRVErrorDef TableNameExpected{30230, TableNameExpectedText};
inline constexpr TMRVErrorDef TableNameExpectedAfterMemory{30231, TableNameExpectedText};
// The message spells out the expected shape: PASSWORD followed by a double-quoted string. After
// that come the found token and its position.
inline constexpr TMRVErrorDef QuotedPasswordExpected{
    30238, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"};
// Takes the found token, then the line and column.
inline constexpr TMRVErrorDef FieldPseudonymExpected{30177, "Field pseudonym expected, but '%s' found at line %d, column %d"};
// The three column-list entries use codes in the 10400s, apart from the 30000 series around them.
inline constexpr TMRVErrorDef ColumnListUnexpectedToken{10406, "Unexpected token '%s' found at line %d, column %d"};
// Both field-name entries print the found expression followed by a trailing '...', so passing a
// prefix of the expression is enough.
inline constexpr TMRVErrorDef ColumnListFieldNameExpected{10407, FieldNameExpectedText};
inline constexpr TMRVErrorDef ColumnListFieldNameExpected2{10408, FieldNameExpectedText};

// Transaction statements
inline constexpr TMRVErrorDef StartTransactionBlank{30457, BlankSQLCommandText};
// StartExpected and TransactionExpected each take the word wanted and the word found. This lets a
// START TRANSACTION error name whichever of its two words was wrong.
inline constexpr TMRVErrorDef StartExpected{30458, TokenExpectedText};
// Takes only the line and column.
inline constexpr TMRVErrorDef StartUnexpectedEnd{30459, UnexpectedEndText};
inline constexpr TMRVErrorDef TransactionExpected{30460, TokenExpectedText};
// COMMIT and ROLLBACK each have a blank entry with no slots and an expected-token entry that takes
// four arguments.
inline constexpr TMRVErrorDef CommitBlank{30461, BlankSQLCommandText};
inline constexpr TMRVErrorDef CommitExpected{30462, TokenExpectedText};
inline constexpr TMRVErrorDef RollbackBlank{30463, BlankSQLCommandText};
// Takes the wanted word, the found word, the line and the column, in that order.
inline constexpr TMRVErrorDef RollbackExpected{30464, TokenExpectedText};

// ---- end of the lexer, parameters and statement dispatch ----

// ---- Expressions: parsing and evaluation ----
// Codes 31970 to 31979 are the evaluator's own: checks the classic evaluator
// did not make (nesting depth, RAND's range, integer results out of range).

// ---- parsing ----
inline constexpr std::string_view ExprUnexpectedEndText = "Unexpected end of SQL command found at line %d, column %d";
// The four unexpected-end entries of the expression parser share one text and differ only in their
// code. They take the line and column only.
inline constexpr TMRVErrorDef ExprEndBoolean{30118, ExprUnexpectedEndText};
inline constexpr TMRVErrorDef ExprEndValue{30136, ExprUnexpectedEndText};
inline constexpr TMRVErrorDef ExprEndRowSubquery{30497, ExprUnexpectedEndText};
inline constexpr TMRVErrorDef ExprEndConstruct{30063, ExprUnexpectedEndText};
// Takes the token's text, then the line and column.
inline constexpr TMRVErrorDef ExprUnexpectedToken{30064, "Unexpected token '%s' found at line %d, column %d"};

// One text serves three codes. The Or and And entries are raised under their own names, but their
// messages read the same as ExprBooleanExpected.
inline constexpr std::string_view ExprBooleanExpectedText = "Boolean expression expected, but '%s' found at line %d, column %d";
inline constexpr TMRVErrorDef ExprBooleanExpected{30066, ExprBooleanExpectedText};
inline constexpr TMRVErrorDef ExprOrTermExpected{30069, ExprBooleanExpectedText};
inline constexpr TMRVErrorDef ExprAndTermExpected{30070, ExprBooleanExpectedText};

// Every entry from ExprTruthValueExpected to ExprBetweenAnd passes four arguments: the token
// wanted, the token found, the line and the column.
inline constexpr std::string_view ExprTokenExpectedText = "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr TMRVErrorDef ExprTruthValueExpected{30067, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprCountAllParen{30073, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprAggregateOpenParen{30074, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprAggregateCloseParen{30075, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprCastCloseParen{30076, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprCastAs{30078, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprFunctionOpenParen{30080, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprFunctionCloseParen{30082, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprExtractField{30083, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprExtractFrom{30084, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprPositionIn{30086, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprSubstringFrom{30089, ExprTokenExpectedText};
// A malformed date literal is reported in the token-expected form, so the raise site names the
// token it wanted in place of a date format.
inline constexpr TMRVErrorDef ExprDateLiteralShape{30465, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprCaseWhen{30468, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprCaseThen{30470, ExprTokenExpectedText};
// The CASE keywords WHEN, THEN and END each have their own code but share this four-argument text.
inline constexpr TMRVErrorDef ExprCaseEnd{30472, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprCoalesceOpenParen{30478, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprCoalesceCloseParen{30479, ExprTokenExpectedText};
// The opening and closing parentheses of IN use codes 30481 and 30501, which are far apart.
inline constexpr TMRVErrorDef ExprInOpenParen{30481, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprInCloseParen{30501, ExprTokenExpectedText};
inline constexpr TMRVErrorDef ExprBetweenAnd{30091, ExprTokenExpectedText};

// Here %s is the function's name, not the token found. It is followed by the line and column.
inline constexpr std::string_view ExprArgumentExpectedText = "Argument expected for function '%s' at line %d, column %d";
inline constexpr TMRVErrorDef ExprArgumentExpected{30102, ExprArgumentExpectedText};
inline constexpr TMRVErrorDef ExprAggregateArgument{30079, ExprArgumentExpectedText};
// ExprRoundMode reuses the argument-expected text, so its message names the function rather than a
// rounding mode.
inline constexpr TMRVErrorDef ExprRoundMode{30081, ExprArgumentExpectedText};
inline constexpr TMRVErrorDef ExprExtractArgument{30085, ExprArgumentExpectedText};

// Takes two strings, the function's name and then the found token, before the line and column.
inline constexpr TMRVErrorDef ExprStringArgumentExpected{30092, "String argument expected for function '%s', but '%s' found at line %d, column %d"};
// The ToString and ToDate entries print identical text under codes 30096 and 30109. Only the code
// shows which of them was raised.
inline constexpr TMRVErrorDef ExprToStringFormatExpected{30096, "Const DateFormat string expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef ExprToDateFormatExpected{30109, "Const DateFormat string expected, but '%s' found at line %d, column %d"};
// Only the type name is formatted, and no position is given.
inline constexpr TMRVErrorDef ExprCannotConvertToType{30077, "Cannot convert an expression to specified type: '%s'"};
// Takes a position only. Its text begins in lower case and quotes the comma in double quotes.
inline constexpr TMRVErrorDef ExprCommaExpected{20267, "comma (\",\") expected but not found at line %d, column %d"};
inline constexpr TMRVErrorDef ExprCoalesceArgumentsMissing{20276, "COALESCE arguments are missing at line %d, column %d"};
// The CASE entries each take the found token and a position, and each has its own code in the
// 30467 to 30476 range.
inline constexpr TMRVErrorDef ExprCaseInputExpected{30467, "Input expression for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef ExprCaseWhenExpected{30469, "When Expression for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef ExprCaseResultExpected{30476, "When Expression for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef ExprCaseSearchExpected{30474, "Search Condition for CASE function expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef ExprCaseElseExpected{30471, "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d"};
// The expected YYYY-MM-DD shape is part of the text. The found string is printed in double quotes
// before the position.
inline constexpr TMRVErrorDef ExprDateStringExpected{20283, "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d"};
inline constexpr TMRVErrorDef ExprTimeStringExpected{20285, "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d"};
inline constexpr TMRVErrorDef ExprTimeStampStringExpected{20287, "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d"};
// Takes a position only. The text itself states that an escape must be exactly one character.
inline constexpr TMRVErrorDef ExprInvalidEscape{20294, "Invalid escape character length (should be a single character) at line %d, column %d"};
// Has the same words as LexMissingRightParenthesis under another code.
inline constexpr TMRVErrorDef ExprMissingParen{30492, "Missing symbol ')' at line %d, column %d"};
// Takes only the field name, with no table and no position.
inline constexpr TMRVErrorDef ExprLastAutoincField{30337, "Field '%s' not found"};
// Ours: LASTAUTOINC's column is not a name.
inline constexpr TMRVErrorDef ExprLastAutoincColumnExpected{31393, "Field name expected, but '%s' found at line %d, column %d"};
// Has the same words as BlankSQLCommandText but is written out, so a change to that shared text
// does not reach this entry.
inline constexpr TMRVErrorDef ExprBlankFilter{30119, "Blank SQL command"};
// Takes two integers: the count of field names first, then the count of key values.
inline constexpr TMRVErrorDef ExprLocateCountMismatch{30112, "Count of FieldNames (%d) does not equal counts of KeyValues (%d)"};

// ---- evaluation ----
inline constexpr TMRVErrorDef ExprNonStringLike{30120, "Non-string argument in function '%s'"};
// The Sum and Avg entries share one text. The %s is the operator's name.
inline constexpr TMRVErrorDef ExprNonNumericSum{30132, "Non-numeric argument in numeric operator '%s'"};
inline constexpr TMRVErrorDef ExprNonNumericAvg{30133, "Non-numeric argument in numeric operator '%s'"};
// Has no slots. The entries from here to ExprValueIsNull describe a state, not a token, and take
// no position.
inline constexpr TMRVErrorDef ExprNotAssigned{30196, "Dataset and AO not assigned"};
inline constexpr TMRVErrorDef ExprNodeNotField{30198, "Node is not a field"};
inline constexpr TMRVErrorDef ExprCannotDetermineType{30283, "Cannot determine expression type"};
inline constexpr TMRVErrorDef ExprValueIsNull{30110, "Value is Null"};
// The %d is the subquery's actual field count.
inline constexpr TMRVErrorDef ExprSubqueryFieldCount{20246, "Subquery must have only one result field, but subquery's FieldCount=%d"};
// This entry and the next split the row check into zero rows and more than one row. Neither takes
// an argument.
inline constexpr TMRVErrorDef ExprSubqueryNoRows{20249, "Subquery must have one row, but it contains 0 rows"};
inline constexpr TMRVErrorDef ExprSubqueryManyRows{20247, "Subquery must have only one row"};
// Six entries print 'Unknown operator' with the operator in %s. Only their codes, 30116 to 30134,
// separate them.
inline constexpr TMRVErrorDef ExprUnknownOperator{30116, "Unknown operator: '%s'"};
inline constexpr TMRVErrorDef ExprUnknownBooleanOperator{30117, "Unknown operator: '%s'"};
inline constexpr TMRVErrorDef ExprUnknownArithmeticOperator{30121, "Unknown operator: '%s'"};
inline constexpr TMRVErrorDef ExprUnknownStringOperator{30130, "Unknown operator: '%s'"};
inline constexpr TMRVErrorDef ExprUnknownDateOperator{30131, "Unknown operator: '%s'"};
inline constexpr TMRVErrorDef ExprUnknownAggregateOperator{30134, "Unknown operator: '%s'"};

// ---- ours ----
inline constexpr TMRVErrorDef ExprTooDeep{31970, "Expression nested too deeply (more than %d levels) at line %d, column %d"};
// The given argument is passed as text for %s, so a value of any type can be shown. The accepted
// range is written into the message itself.
inline constexpr TMRVErrorDef ExprRandRange{31971, "Argument of RAND must be an integer from 1 to 2147483647, but %s was given"};
// Takes two strings: the function's name and the result written as text.
inline constexpr TMRVErrorDef ExprIntegerResultRange{31972, "Result of function '%s' does not fit a 32-bit integer: %s"};
// Has the same words as ExprLastAutoincField and AlterFieldNotFound but its own code.
inline constexpr TMRVErrorDef ExprFieldNotFound{31973, "Field '%s' not found"};
// Has no slots.
inline constexpr TMRVErrorDef ExprInvalidMime{31974, "Invalid MIME (Base64) text in function 'MIMETOBIN'"};

// ---- end of the expressions ----

// ---- DDL statements ----
// Codes 31980 to 31989 are the DDL statements' own.

inline constexpr std::string_view DDLTokenExpectedText = "Token '%s' expected, but '%s' found at line %d, column %d";
// The DDL texts repeat words from the dispatch texts above but are separate objects. Editing one
// leaves the other unchanged.
inline constexpr std::string_view DDLUnexpectedTokenText = "Unexpected token '%s' found at line %d, column %d";
inline constexpr std::string_view DDLFieldNameExpectedText = "Field name expected, but '%s' found at line %d, column %d";
// Three entries below share this text: column lists, size lists and index column lists.
inline constexpr std::string_view DDLCloseOrCommaExpectedText = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view DDLOpenExpectedText = "'(' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view DDLIntegerExpectedText = "Integer expected, but '%s' found at line %d, column %d";
// The INDEX and ON texts each serve two codes. Both take the found token and a position.
inline constexpr std::string_view DDLIndexExpectedText = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view DDLOnExpectedText = "'ON' keyword expected, but '%s' found at line %d, column %d";
// Takes one %s and a position. The text is split over two source lines only because of its length.
inline constexpr std::string_view DDLPasswordExpectedText =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";
// Lists the three words ALTER TABLE accepts, then the found token and a position.
inline constexpr std::string_view DDLActionExpectedText =
    "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";

// Nothing after the statement's keyword
inline constexpr TMRVErrorDef CreateTableBlank{30249, BlankSQLCommandText};
// All six blank DDL entries share BlankSQLCommandText and are raised without arguments.
inline constexpr TMRVErrorDef DropTableBlank{30251, BlankSQLCommandText};
inline constexpr TMRVErrorDef TruncateTableBlank{30490, BlankSQLCommandText};
inline constexpr TMRVErrorDef AlterTableBlank{30261, BlankSQLCommandText};
inline constexpr TMRVErrorDef RenameTableBlank{30354, BlankSQLCommandText};
inline constexpr TMRVErrorDef CreateIndexBlank{30266, BlankSQLCommandText};
// A keyword or symbol of the grammar missing
inline constexpr TMRVErrorDef CreateTableNotExpected{30486, DDLTokenExpectedText};
// These keyword entries take four arguments each: the word wanted, the word found, the line and
// the column.
inline constexpr TMRVErrorDef CreateTableExistsExpected{30487, DDLTokenExpectedText};
inline constexpr TMRVErrorDef ColumnNotExpected{30488, DDLTokenExpectedText};
inline constexpr TMRVErrorDef ColumnExistsExpected{30489, DDLTokenExpectedText};
inline constexpr TMRVErrorDef DropTableExistsExpected{30485, DDLTokenExpectedText};
inline constexpr TMRVErrorDef ElementListOpenExpected{30226, DDLTokenExpectedText};
inline constexpr TMRVErrorDef RenameColumnToExpected{30352, DDLTokenExpectedText};
inline constexpr TMRVErrorDef RenameTableToExpected{30355, DDLTokenExpectedText};
// Takes the token's text, then the line and column.
inline constexpr TMRVErrorDef DDLUnexpectedToken{30246, DDLUnexpectedTokenText};
// Element list, column types and options
inline constexpr TMRVErrorDef DDLFieldNameExpected{30227, DDLFieldNameExpectedText};
// The element list and CREATE INDEX report a missing field name with the same text, under codes
// 30227 and 30274.
inline constexpr TMRVErrorDef CreateIndexFieldNameExpected{30274, DDLFieldNameExpectedText};
// Takes the found token, then the line and column.
inline constexpr TMRVErrorDef FieldTypeExpected{30228, "Field type expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef ColumnCloseOrCommaExpected{30229, DDLCloseOrCommaExpectedText};
inline constexpr TMRVErrorDef SizeCloseOrCommaExpected{30236, DDLCloseOrCommaExpectedText};
inline constexpr TMRVErrorDef CreateIndexCloseOrCommaExpected{30276, DDLCloseOrCommaExpectedText};
// Takes the type word that was read, then its line and column.
inline constexpr TMRVErrorDef UnknownFieldType{30232, "Unknown field type '%s' at line %d, column %d"};
inline constexpr TMRVErrorDef SizeOpenExpected{30233, DDLOpenExpectedText};
inline constexpr TMRVErrorDef CreateIndexOpenExpected{30273, DDLOpenExpectedText};
// Takes the found token and its position.
inline constexpr TMRVErrorDef DecimalConstantExpected{30235, "Decimal constant expected, but '%s' found at line %d, column %d"};
// The Autoinc and Column integer entries share one text and differ only in their code.
inline constexpr TMRVErrorDef AutoincIntegerExpected{30291, DDLIntegerExpectedText};
inline constexpr TMRVErrorDef ColumnIntegerExpected{30292, DDLIntegerExpectedText};
inline constexpr TMRVErrorDef AutoincUnexpectedWord{30293, DDLUnexpectedTokenText};
inline constexpr TMRVErrorDef AutoincUnexpectedToken{30294, DDLUnexpectedTokenText};
// The %s is the data type's name, which the text wraps in parentheses.
inline constexpr TMRVErrorDef AutoincUnsupportedType{30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d"};
// Each unexpected-end entry from here to DropIndexUnexpectedEnd takes a line and column only.
inline constexpr TMRVErrorDef AutoincUnexpectedEnd{30290, UnexpectedEndText};
inline constexpr TMRVErrorDef ElementListUnexpectedEnd{30237, UnexpectedEndText};
inline constexpr TMRVErrorDef DefaultUnexpectedEnd{30297, UnexpectedEndText};
inline constexpr TMRVErrorDef NotNullUnexpectedEnd{30300, UnexpectedEndText};
inline constexpr TMRVErrorDef IndexColumnsUnexpectedEnd{30333, UnexpectedEndText};
inline constexpr TMRVErrorDef CreateIndexUnexpectedEnd{30277, UnexpectedEndText};
inline constexpr TMRVErrorDef CreateIndexColumnsUnexpectedEnd{30278, UnexpectedEndText};
inline constexpr TMRVErrorDef DropIndexUnexpectedEnd{30281, UnexpectedEndText};
// Takes the token found where NULL should follow NOT, then the line and column.
inline constexpr TMRVErrorDef NullExpectedAfterNot{2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d"};
// The %s is the text of the default value that failed to parse.
inline constexpr TMRVErrorDef DefaultValueParseError{30297, "Error parsing parameter '%s' at line %d, column %d"};
// Takes the column's name only, with no position.
inline constexpr TMRVErrorDef DefaultValueTwice{30299, "Default value for column '%s' declared twice"};
// Indexes
inline constexpr TMRVErrorDef IndexKeywordExpected{30267, DDLIndexExpectedText};
inline constexpr TMRVErrorDef CreateIndexKeywordExpected{30268, DDLIndexExpectedText};
// Takes the found token and a position. The text starts with a lower-case 'index'.
inline constexpr TMRVErrorDef IndexNameExpected{30269, "index name expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef OnKeywordExpected{30270, DDLOnExpectedText};
inline constexpr TMRVErrorDef OnKeywordExpectedWord{30271, DDLOnExpectedText};
// The two index password entries share DDLPasswordExpectedText and differ only in their code.
inline constexpr TMRVErrorDef IndexPasswordExpected{30275, DDLPasswordExpectedText};
inline constexpr TMRVErrorDef IndexPasswordExpected2{30282, DDLPasswordExpectedText};
// Has the same words as TableNameExpectedText but is written out in full.
inline constexpr TMRVErrorDef DropIndexTableNameExpected{30498, "Table name expected, but '%s' found at line %d, column %d"};
// ALTER TABLE
inline constexpr TMRVErrorDef AlterActionExpected{30252, DDLActionExpectedText};
// The two ALTER action entries share one text and take the found token and a position.
inline constexpr TMRVErrorDef AlterActionMissing{30253, DDLActionExpectedText};
// Execution
inline constexpr TMRVErrorDef CreateTableAlreadyExists{30247, "Cannot create table. Table '%s' already exists"};
// The execution entries each take one %s, a table or field name, and no line or column.
inline constexpr TMRVErrorDef ErrorCreatingTable{30248, "Error creating table: '%s'"};
inline constexpr TMRVErrorDef ErrorDroppingTable{30250, "Error dropping table: '%s'"};
inline constexpr TMRVErrorDef ErrorTruncatingTable{30491, "Error truncating table: '%s'"};
// Takes the name of the field that already exists.
inline constexpr TMRVErrorDef AlterFieldExists{30351, "A field with the name '%s' already exists"};
inline constexpr TMRVErrorDef AlterFieldNotFound{30259, "Field '%s' not found"};
// The %s is the table's name.
inline constexpr TMRVErrorDef RestructureTableError{30347, "Restructure table error: '%s'"};
inline constexpr TMRVErrorDef ErrorAlteringTable{30265, "Error altering table: '%s'"};

// ---- ours ----
// A number that does not fit its attribute (sizes are 32-bit, auto-increment
// settings 64-bit).
inline constexpr TMRVErrorDef DDLNumberOutOfRange{31980, "Number '%s' out of range at line %d, column %d"};
// ALTER TABLE ... DROP: a name where a comma or the end of the list belongs.
inline constexpr TMRVErrorDef AlterDropCloseOrCommaExpected{31981, DDLCloseOrCommaExpectedText};
// ALTER TABLE ... DROP of a column the table does not have.
inline constexpr TMRVErrorDef AlterDropFieldNotFound{31982, "Field '%s' not found"};
// More columns or indexes in one statement than a table can hold.
inline constexpr TMRVErrorDef DDLTooManyElements{31983, "Too many columns or indexes in one statement (the limit is %d) at line %d, column %d"};

// ---- end of the DDL statements ----

}  // namespace veltrane::errors
