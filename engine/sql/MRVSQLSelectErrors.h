// The query statements' error table: every message that parsing, building
// and executing a SELECT raises, with the native code of the place that
// raises it.
//
// Codes 31390 to 31399 are the query statements' own.
#pragma once

#include "base/MRVConst.h"
#include "sql/MRVSQLConst.h"

namespace veltrane::errors {

// Shared message templates: %s takes the offending token's text and the two %d its line and
// column, so several codes below can reuse one text while each code names its own place.
inline constexpr std::string_view SelUnexpectedTokenText = "Unexpected token '%s' found at line %d, column %d";
inline constexpr std::string_view SelIntegerExpectedText = "Integer expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SelFieldNameExpectedText = "Field name expected, but '%s' found at line %d, column %d";

// Parsing a SELECT block
inline constexpr TMRVErrorDef SelBlank{30155, BlankSQLCommandText};
inline constexpr TMRVErrorDef SelSQLTokenExpected{30156, SQLTokenExpectedText};
// TOP's row count and its first-row number share one message; only 30158 or 30159 tells which
// integer was missing.
inline constexpr TMRVErrorDef SelTopCount{30158, SelIntegerExpectedText};
inline constexpr TMRVErrorDef SelTopFirstRow{30159, SelIntegerExpectedText};
inline constexpr TMRVErrorDef SelExpressionExpected{30160, "Expression expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef SelPseudonymExpected{30162, "Field pseudonym expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef SelIntoTable{30165, TableNameExpectedText};
inline constexpr TMRVErrorDef SelIntoTableAfterDot{30166, TableNameExpectedText};
inline constexpr TMRVErrorDef SelUsingParenthesis{30167, TokenExpectedText};
// Each join keyword (CROSS, NATURAL, INNER, LEFT, RIGHT, FULL, OUTER) has its own code, 30168 to
// 30174, for a bad token after it.
inline constexpr TMRVErrorDef SelAfterCross{30168, SelUnexpectedTokenText};
inline constexpr TMRVErrorDef SelAfterNatural{30169, SelUnexpectedTokenText};
inline constexpr TMRVErrorDef SelAfterInner{30170, SelUnexpectedTokenText};
inline constexpr TMRVErrorDef SelAfterLeft{30171, SelUnexpectedTokenText};
inline constexpr TMRVErrorDef SelAfterRight{30172, SelUnexpectedTokenText};
inline constexpr TMRVErrorDef SelAfterFull{30173, SelUnexpectedTokenText};
inline constexpr TMRVErrorDef SelAfterOuter{30174, SelUnexpectedTokenText};
inline constexpr TMRVErrorDef SelJoinExpected{30175, TokenExpectedText};
inline constexpr TMRVErrorDef SelJoinTable{30176, TableNameExpectedText};
inline constexpr TMRVErrorDef SelPassword{
    30178, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef SelFromFieldName{30179, SelFieldNameExpectedText};
inline constexpr TMRVErrorDef SelFromTable{30180, TableNameExpectedText};
inline constexpr TMRVErrorDef SelFromNextTable{30181, TableNameExpectedText};
inline constexpr TMRVErrorDef SelFromExpected{30184, TokenExpectedText};
inline constexpr TMRVErrorDef SelGroupBy{30185, TokenExpectedText};
inline constexpr TMRVErrorDef SelSortAfterDot{30186, SelUnexpectedTokenText};
inline constexpr TMRVErrorDef SelSortField{30187, SelFieldNameExpectedText};
inline constexpr TMRVErrorDef SelOrderBy{30188, TokenExpectedText};
inline constexpr TMRVErrorDef SelSortAfterComma{30189, SelUnexpectedTokenText};
inline constexpr TMRVErrorDef SelCorrespondingBy{30193, TokenExpectedText};
inline constexpr TMRVErrorDef SelOperandExpected{30194, TokenExpectedText};
// This message takes no format arguments; it suggests selecting from the combination as a FROM
// subquery to put INTO outside it.
inline constexpr TMRVErrorDef SelUnionInto{
    20272, "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) instead"};

// Building and executing
inline constexpr TMRVErrorDef SelOnNotApplicable{20270, "ON condition for JOIN is not applicable"};
// Building the operator tree raises these when no operator can evaluate a HAVING, WHERE or ON
// condition, unless allowNotAppliedConditions leaves the condition in place.
inline constexpr TMRVErrorDef SelHavingNotApplicable{20244, "'Having' condition is not applicable"};
inline constexpr TMRVErrorDef SelSearchNotApplicable{30144, "Search condition is not applicable"};
// %s is the ORDER BY item's column name; the next error, 20243, takes a column number given in
// ORDER BY as %d.
inline constexpr TMRVErrorDef SelOrderColumnNotFound{30195, "Column '%s' from ORDER BY clause not found"};
inline constexpr TMRVErrorDef SelOrderFieldNumber{20243, "Invalid field number in ORDER BY clause: %d"};
// Raised by the lock loop when LockPasses passes, LockPauseMs apart, end without every shared
// lock.
inline constexpr TMRVErrorDef SelTableLocked{20225, "Table is locked"};
// Both unlock codes share one text, so only the code tells the place apart: between lock passes or
// after.
inline constexpr TMRVErrorDef SelCannotUnlockBetweenPasses{20226, "Cannot unlock table"};
inline constexpr TMRVErrorDef SelCannotUnlockAfter{20227, "Cannot unlock table"};
// %s carries the message of the error that stopped the copy into the INTO table; the text ends
// with CR LF.
inline constexpr TMRVErrorDef SelIntoCopy{10403, "Error importing table. Cannot copy data due to error: %s\r\n"};

// Ours: bounds on hostile text (nesting of query expressions and joins,
// items of one list) and a statement built a second time.
inline constexpr TMRVErrorDef SelTooDeep{31390, "Query is nested too deeply at line %d, column %d"};
// Raised by BuildAOTree once the command's expressions have moved into an earlier tree.
inline constexpr TMRVErrorDef SelBuiltTwice{31391, "The query was built already; parse it again to run it again"};

}  // namespace veltrane::errors
