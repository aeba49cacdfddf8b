// The disk storage's driver for the registry of open databases: it makes the
// database data objects of database files and deletes and renames the files.
// MRVInitializeDiskEngine installs it; the engine's users (the client, the
// tools, the tests) call it once at start-up before a session names a file.
#pragma once

#include <memory>
#include <string>

#include "core/MRVDatabaseRegistry.h"

namespace veltrane {

class TMRVDiskDatabaseDriverImpl : public TMRVDiskDatabaseDriver {
 public:
  // The sizes are those of the file to create; a page size or extent size a
  // file cannot hold raises the creation's size errors.
  std::unique_ptr<TMRVFileDatabaseData> CreateDatabaseData(const TMRVDatabaseOpenParams& params) override;
  // Both refuse a file another handle has open, and take the file's
  // rollback journal along.
  void DeleteDatabase(const std::string& fileName) override;
  void RenameDatabase(const std::string& fileName, const std::string& newFileName) override;
};

// Installs the disk database driver in the registry; calling it again does
// nothing more.
void MRVInitializeDiskEngine();

}  // namespace veltrane
