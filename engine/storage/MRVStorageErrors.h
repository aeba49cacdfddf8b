// The storage layer's own errors beyond the engine's error table: a journal
// that does not belong to its database or is damaged, a name that is not a
// regular file, a failed commit that could not be undone, and a database
// opened read-only because no journal can be created beside it. Codes
// continue the crash-safe commit range (31700-31799) of the error table.
#pragma once

#include "base/MRVConst.h"

namespace veltrane::errors {

inline constexpr TMRVErrorDef JournalForeign{31709, "The rollback journal '%s' does not belong to database file '%s' (%s); it was left as it is. Move it away to open the database"};
inline constexpr TMRVErrorDef JournalDamaged{31710, "The rollback journal '%s' is damaged: %s"};
inline constexpr TMRVErrorDef NotARegularFile{31711, "'%s' is not a regular file"};
inline constexpr TMRVErrorDef ReopenAfterFailedCommit{31712, "A commit to database file '%s' failed and could not be undone; reopen the database"};
inline constexpr TMRVErrorDef NotADatabaseOnCreate{31714, "Cannot create database: file '%s' exists and is not a database file; it was left as it is"};
inline constexpr TMRVErrorDef ReadOnlyWithoutJournal{31713, "Database file '%s' is open read-only: its rollback journal '%s' cannot be created. Error code: %d. ErrorMessage: %s"};

}  // namespace veltrane::errors
