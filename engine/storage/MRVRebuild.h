// Rebuilding a database file under a new password or cipher, page by page:
// every page is copied at its own position, its data deciphered with the old
// password (its checksum must hold: a damaged page stops the rebuild) and
// enciphered with the new one. Free-space pages and the pages of the
// direct-access files (sessions and table locks) stay in clear; pages that
// are not in use are copied with their data cleared, so that nothing keyed
// by the old password stays behind.
//
// The new file is written beside the old one (its name with ".tmp"
// appended), made durable, and renamed over the old file; then the folder is
// made durable. Until the rename the old file is untouched, so a failure at
// any step leaves it as it was (and removes the new file).
//
// Table by table copying (new page size, extent size or connection limit)
// is not done here.
#pragma once

#include <string>

#include "core/MRVPassword.h"
#include "storage/MRVDiskEngine.h"

namespace veltrane {

// Rebuilds `fileName`, opened exclusively with `oldPassword`, so that it is
// enciphered with `newPassword` (in clear when its text is empty).
void MRVRebuildWithPassword(const std::string& fileName, const TMRVPassword& oldPassword,
                            const TMRVPassword& newPassword);

// The same with the whole of a file's settings. Only the password and the
// cipher can change so far: a new page size, extent size or connection
// limit needs the tables copied one by one and raises EngineNotAvailable,
// with the file untouched.
void MRVRebuildDatabase(const std::string& fileName, const TMRVPassword& oldPassword,
                        const TMRVDatabaseSettings& newSettings);

}  // namespace veltrane
