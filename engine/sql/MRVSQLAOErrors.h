// The relational operators' error table: every message the operators of a
// query raise, with the native code of the place that raises it.
//
// Codes 31380 to 31389 are the operators' own.
#pragma once

#include "base/MRVConst.h"

namespace veltrane::errors {

inline constexpr TMRVErrorDef AOOpenTable{10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s"};
inline constexpr TMRVErrorDef AOCannotFindField{10305, "Cannot find field %s"};
inline constexpr TMRVErrorDef AONilPointer{10308, "Nil pointer occured"};
inline constexpr TMRVErrorDef AOInvalidFieldNo{10307, "Invalid field number - FieldNo = %d, FieldCount = %d"};
inline constexpr TMRVErrorDef AOHiddenField{10310, "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d"};
inline constexpr TMRVErrorDef AOJoinCompare{10328, "Cannot compare values for fields: %s, %s. Error: %s"};
inline constexpr TMRVErrorDef AOJoinListLengths{10330, "Error - different list lengths. L1 = %d, L2 = %d"};
inline constexpr TMRVErrorDef AOJoinInvalidField{10331, "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"};
inline constexpr TMRVErrorDef AOJoinSameTable{10334, "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d."};
inline constexpr TMRVErrorDef AOUnionCompare{10335, "Cannot compare values for fields: %s, %s. Error: %s"};
inline constexpr TMRVErrorDef AOInvalidUnionType{10336, "Invalid union type = %d"};
inline constexpr TMRVErrorDef AOUnionListLengths{10338, "Error - different list lengths. L1 = %d, L2 = %d"};
inline constexpr TMRVErrorDef AOUnionEmptyList{10339, "Empty field list, item count = %d"};
inline constexpr TMRVErrorDef AOGroupCompare{10340, "Cannot compare values for fields: %s, %s. Error: %s"};
inline constexpr TMRVErrorDef AOGroupFieldNotFound{10341, "Cannot find field %s in table %s"};
inline constexpr TMRVErrorDef AOGroupFieldNotGrouped{10342, "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found field name = '%s'"};
inline constexpr TMRVErrorDef AOInvalidGroupByField{20245, "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d"};
inline constexpr TMRVErrorDef AOGroupExpression{20269, "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly expression is not aggregate, but it uses fields not included into group fields"};
inline constexpr TMRVErrorDef AOInvalidTableName{30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s"};
// Ours: a row that the temporary result table refused, a row limit put on a
// table leaf (which has no rows of its own to limit), and an aggregate in
// the select list of an operator that does not group.
inline constexpr TMRVErrorDef AOStoreRow{31380, "Cannot store a row of the query result: %s"};
inline constexpr TMRVErrorDef AOLeafRowLimit{31382, "A row limit on table %s needs an operator above the table"};
inline constexpr TMRVErrorDef AOAggregateWithoutGrouping{31381, "Aggregate expression \"%s\" needs a grouping operator"};

}  // namespace veltrane::errors
