// The messages of the table-level operations (create, delete, empty, rename,
// field rename, index add and delete, restructure) and of the definitions a
// new or restructured table is built from.
#pragma once

#include "base/MRVConst.h"

namespace veltrane::errors {

// A structure change refused while the session is inside a transaction; the
// argument is the operation's name ("AddIndex", "RestructureTable", ...).
inline constexpr std::string_view kInTransactionText = "Cannot perform '%s' operation on a database in a transaction";
inline constexpr TMRVErrorDef AddIndexInTransaction{20175, kInTransactionText};
inline constexpr TMRVErrorDef DeleteIndexInTransaction{20177, kInTransactionText};
inline constexpr TMRVErrorDef DeleteAllIndexesInTransaction{20178, kInTransactionText};
inline constexpr TMRVErrorDef RenameFieldInTransaction{20179, kInTransactionText};
inline constexpr TMRVErrorDef RestructureTableInTransaction{20180, kInTransactionText};
inline constexpr TMRVErrorDef RenameTableInTransaction{20181, kInTransactionText};
inline constexpr TMRVErrorDef CreateTableInTransaction{20182, kInTransactionText};
inline constexpr TMRVErrorDef DeleteTableInTransaction{20183, kInTransactionText};

// Index definitions.
inline constexpr TMRVErrorDef TableOpsInvalidIndexName{20046, "Invalid index name '%s'"};
inline constexpr TMRVErrorDef TableOpsIndexFieldNotFound{20047, "Cannot find index field '%s'"};
inline constexpr TMRVErrorDef TableOpsExclusiveLockFailed{
    20228, "Cannot access table '%s' in exclusive mode. Table is open by another user"};

// Field definitions of a new table.
inline constexpr TMRVErrorDef TableOpsMissingFieldName{30499, "Missing field name. FieldNo=%d, table '%s'"};
inline constexpr TMRVErrorDef TableOpsInvalidFieldSize{30453, "Cannot create table '%s' with field: %s %s(%d)"};
inline constexpr TMRVErrorDef TableOpsInvalidBlobCompressionMode{
    20257, "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'"};

// The operations' own preconditions (codes of this engine, 20401 on).
inline constexpr TMRVErrorDef TableOpsMissingTableName{20401, "Missing TableName property"};
inline constexpr TMRVErrorDef TableOpsRestructureNoFields{20402, "Cannot restructure table '%s' without fields"};
inline constexpr TMRVErrorDef TableOpsRestructureOpenTable{
    20300, "Cannot restructure table '%s'. Table is open by another cursor"};
inline constexpr TMRVErrorDef TableOpsRestructureSourceField{
    20301, "Cannot restructure table '%s'. Field with ID %d does not exist"};
inline constexpr TMRVErrorDef TableOpsNotImplemented{20405, "Operation '%s' is not available for table '%s'"};
inline constexpr TMRVErrorDef TableOpsRecordNotStored{20407, "Cannot restructure table '%s'. A record could not be stored"};
inline constexpr TMRVErrorDef TableOpsFieldNotFound{20406, "Field '%s' not found in table '%s'"};
inline constexpr TMRVErrorDef TableOpsCopyFieldsDiffer{
    20408, "Cannot copy the rows of table '%s' into table '%s': their fields differ"};
inline constexpr TMRVErrorDef TableOpsCopyRowRefused{20409, "Table '%s' refused a copied record: %s"};

}  // namespace veltrane::errors
