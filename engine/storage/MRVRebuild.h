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
// is not done here; the client's maintenance copies tables and places its
// new file with MRVPlaceFileOver.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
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

// Makes the file `newName` durable with the permissions `mode`, renames it
// over `target` (`renamed`, when given, hears that the rename is done), then
// makes the folder durable. A failure before the rename leaves `target` as it
// was. Raises RebuildFailed naming `newName` and the step.
void MRVPlaceFileOver(const std::string& newName, const std::string& target, mode_t mode,
                      const std::function<void()>& renamed = {});

// "There is not enough free space on drive to perform required operation with
// the database file." (20303) unless the folder of `fileName` has at least
// `needed` bytes free for an ordinary user.
void MRVCheckFreeSpace(const std::string& fileName, uint64_t needed);

}  // namespace veltrane
