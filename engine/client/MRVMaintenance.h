// The maintenance of a whole database file through the engine's own local
// sessions: a file copied table by table into a fresh one (compacting,
// repairing, and new settings that change the file's geometry), the file
// cut back to its last used page, and a database placed behind a program
// stub.
//
// A copy never touches the old file until the new one is whole: it is
// written as `<new file>.tmp` with commits that skip the device flushes, then
// flushed, renamed over its target and the folder flushed; a failure or a
// stop removes the `.tmp` file and leaves the target as it was, byte for
// byte. Each table keeps its fields, indexes and constraints; every row is
// copied as it is stored (BLOB values in their stored, compressed form).
// An auto-increment field goes on from the largest value its rows hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/MRVConst.h"
#include "client/MRVClientEngine.h"

namespace veltrane {

namespace errors {
inline constexpr TMRVErrorDef MaintenanceOperationFailed{30456, "Operation %s failed: %s"};
inline constexpr TMRVErrorDef MaintenanceUnknownError{31990, "Unknown error"};
inline constexpr TMRVErrorDef MaintenanceFileError{31991, "Cannot %s '%s': %s"};
}  // namespace errors

// Percentage of a long operation; answering false stops it.
using TMRVMaintenanceProgress = std::function<bool(int)>;

// Copies every table of the file `source` names (opened exclusively with its
// password) into a fresh file with the password, cipher, page size, extent
// size and connection limit of `target`, which replaces `target`'s
// DatabaseFileName (the same name as the source's replaces the source).
// Checks first that the folder holds the source's size free (20303). With
// `ignoreErrors` (repair) the source is opened with header errors
// suppressed, and a table or row that cannot be copied is left out with a
// log line; otherwise the first error passes on. Answers false, with
// "Terminated by User." logged and nothing replaced, when `progress` stops it.
bool MRVCopyDatabaseFile(const TMRVConnectionSettings& source, const TMRVConnectionSettings& target,
                         bool ignoreErrors, std::string& log, const TMRVMaintenanceProgress& progress = {});

// Opens the file exclusively, gives the pages past the last used one back
// to the file system, and closes it.
void MRVTruncateDatabaseFile(const TMRVConnectionSettings& settings);

// Writes `exeDbFileName`: the bytes of `exeStubFileName` followed by those
// of `databaseFileName`, copied in blocks of 1 MiB; the new file is placed
// only when whole (as a copy above).
void MRVMakeExecutableDatabase(std::string_view exeStubFileName, std::string_view databaseFileName,
                               std::string_view exeDbFileName);

}  // namespace veltrane
