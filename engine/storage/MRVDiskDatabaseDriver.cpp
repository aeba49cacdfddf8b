#include "storage/MRVDiskDatabaseDriver.h"

#include <cstdint>
#include <limits>

#include "base/MRVExcept.h"
#include "storage/MRVDatabaseFile.h"
#include "storage/MRVDiskDatabaseData.h"

namespace veltrane {

namespace {

// A size the file's 16-bit header fields hold; any other is refused here,
// never cut down to a different size.
uint16_t HeaderSize(int32_t value, const TMRVErrorDef& error) {
  if (value < 0 || value > std::numeric_limits<uint16_t>::max()) MRVRaise(error, value);
  return static_cast<uint16_t>(value);
}

}  // namespace

std::unique_ptr<TMRVFileDatabaseData> TMRVDiskDatabaseDriverImpl::CreateDatabaseData(
    const TMRVDatabaseOpenParams& params) {
  TMRVDatabaseSettings settings;
  settings.Password = params.Password;
  settings.PageSize = HeaderSize(params.PageSize, errors::InvalidPageSizeOnCreate);
  settings.PageCountInExtent = HeaderSize(params.PageCountInExtent, errors::InvalidExtentSizeOnCreate);
  // A session that names no connection limit (0) creates with the default one.
  if (params.MaxSessionCount != 0) settings.MaxConnections = params.MaxSessionCount;
  return MRVCreateDiskDatabaseData(params.FileName, settings, params.SessionName);
}

void TMRVDiskDatabaseDriverImpl::DeleteDatabase(const std::string& fileName) {
  TMRVDatabaseFile::DeleteDatabaseFile(fileName);
}

void TMRVDiskDatabaseDriverImpl::RenameDatabase(const std::string& fileName, const std::string& newFileName) {
  TMRVDatabaseFile::RenameDatabaseFile(fileName, newFileName);
}

void MRVInitializeDiskEngine() {
  static TMRVDiskDatabaseDriverImpl driver;
  TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(&driver);
}

}  // namespace veltrane
