// The errors of the row-changing statements INSERT, UPDATE and DELETE, with
// the native code of the place that raises each. Codes 31393 to 31399 are
// ours: column counts that the statements refuse instead of writing values
// into the wrong columns.
#pragma once

#include "base/MRVConst.h"
#include "sql/MRVSQLConst.h"

namespace veltrane::errors {

inline constexpr std::string_view TableNameExpectedAtText = TableNameExpectedText;

// ---- INSERT ----
inline constexpr TMRVErrorDef InsertRowNotClosed{30203, UnexpectedEndText};
inline constexpr TMRVErrorDef InsertBlank{30204, "Blank SQL command"};
inline constexpr TMRVErrorDef InsertEndAfterInsert{30205, UnexpectedEndText};
inline constexpr TMRVErrorDef InsertIntoExpected{30206, TokenExpectedText};
inline constexpr TMRVErrorDef InsertTableNameExpected{30207, TableNameExpectedAtText};
inline constexpr TMRVErrorDef InsertTableNameAfterMemory{30208, TableNameExpectedAtText};
inline constexpr TMRVErrorDef InsertEndAfterTable{30209, UnexpectedEndText};
inline constexpr TMRVErrorDef InsertPasswordExpected{
    30210, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef InsertEndAfterPassword{30211, UnexpectedEndText};
inline constexpr TMRVErrorDef InsertParenOrCommaExpected{30212,
                                                         "')' or ',' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef InsertSourceExpected{30213, UnexpectedEndText};
inline constexpr TMRVErrorDef InsertValuesParenExpected{30214, "'(' symbol expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef InsertTableNameAfterDot{30493, TableNameExpectedAtText};
inline constexpr TMRVErrorDef InsertMissingParen{20256, "Missing symbol ')' at line %d, column %d"};
inline constexpr TMRVErrorDef InsertFieldNameExpected{2156, "Field name expected, but '%s' found at line %d, column %d"};
inline constexpr TMRVErrorDef InsertValueParseError{30357, "Error parsing parameter '%s' at line %d, column %d"};
inline constexpr TMRVErrorDef InsertCountMismatch{
    20259, "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d"};
inline constexpr TMRVErrorDef InsertValueUndefined{30356, "Parameter Value undefined (FieldName='%s', Type='%s')"};
inline constexpr TMRVErrorDef InsertTableLocked{20224, "Table is locked"};
// Ours: a row without a column list that has more values than the table has columns.
inline constexpr TMRVErrorDef InsertTooManyValues{
    31396, "Number of field values (%d) exceeds the number of columns of table '%s' (%d)"};
// Ours: INSERT … SELECT whose query gives another number of columns than the list, or than the table.
inline constexpr TMRVErrorDef InsertQueryColumnCount{
    31397, "Number of field names does not equal the number of query columns: %d <> %d"};
inline constexpr TMRVErrorDef InsertQueryTableColumnCount{
    31398, "Number of columns of table '%s' does not equal the number of query columns: %d <> %d"};
// Ours: a listed column the table does not have.
inline constexpr TMRVErrorDef DMLFieldNotFound{31399, "Field '%s' not found in table '%s'"};

// ---- UPDATE ----
inline constexpr TMRVErrorDef UpdateBlank{30216, "Blank SQL command"};
inline constexpr TMRVErrorDef UpdateTableNameExpected{30217, TableNameExpectedAtText};
inline constexpr TMRVErrorDef UpdateSetExpected{30220, TokenExpectedText};
inline constexpr TMRVErrorDef UpdateEqualExpected{30221, TokenExpectedText};
inline constexpr TMRVErrorDef UpdateCommaExpected{30222, TokenExpectedText};
inline constexpr TMRVErrorDef UpdateEndAfterComma{30223, UnexpectedEndText};
inline constexpr TMRVErrorDef UpdateRowParenExpected{30494, TokenExpectedText};
inline constexpr TMRVErrorDef UpdateRowEqualExpected{30495, TokenExpectedText};
inline constexpr TMRVErrorDef UpdateValueNull{30359, "Value is Null"};
inline constexpr TMRVErrorDef UpdateTableLocked{20223, "Table is locked"};

// ---- DELETE ----
inline constexpr TMRVErrorDef DeleteEnd{30224, UnexpectedEndText};
// Ours: DELETE not followed by FROM.
inline constexpr TMRVErrorDef DeleteFromExpected{31394, TokenExpectedText};

}  // namespace veltrane::errors
