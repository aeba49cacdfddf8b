/*
 * Keeps the process's list of open file databases, each matched by session name and normalized
 * file path, beside the shared memory and temporary databases, which are found by name alone.
 * FindOrCreate returns a shared database, or an open file database of the same session and file.
 * Otherwise it asks the installed disk driver to make a new one and adds it to the list.
 * FreeIfUnused removes a list entry once its database reports that no sessions are connected.
 * Without a driver, making a file database raises DiskDatabasesUnavailable.
 */
#include "core/MRVDatabaseRegistry.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/MRVExcept.h"
#include "core/MRVMemEngine.h"
#include "core/MRVMetadata.h"
#include "core/MRVTempEngine.h"

namespace veltrane {

namespace {

std::string NormalPath(std::string_view fileName) {
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and normalizes the rest lexically.
  // If it fails, lexical normalization alone still makes "a/./b" and "a/b" equal.
  const std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::path(fileName), error);
  if (error) return std::filesystem::path(fileName).lexically_normal().string();
  return path.string();
}

}  // namespace

bool MRVSameDatabaseFile(std::string_view fileName1, std::string_view fileName2) {
  // Identical texts match without touching the filesystem.
  return fileName1 == fileName2 || NormalPath(fileName1) == NormalPath(fileName2);
}

TMRVDatabaseRegistry& TMRVDatabaseRegistry::Instance() {
  // The shared databases are made first so that they outlive the list.
  MRVMemoryDatabase();
  MRVTemporaryDatabase();
  static TMRVDatabaseRegistry registry;
  return registry;
}

TMRVDatabaseRegistry::~TMRVDatabaseRegistry() = default;

void TMRVDatabaseRegistry::SetDiskDatabaseDriver(TMRVDiskDatabaseDriver* driver) {
  std::lock_guard<std::mutex> lock(FLock);
  FDriver = driver;
}

TMRVDiskDatabaseDriver& TMRVDatabaseRegistry::DiskDatabaseDriver(std::string_view fileName) const {
  if (FDriver == nullptr) MRVRaise(errors::DiskDatabasesUnavailable, std::string(fileName));
  return *FDriver;
}

bool TMRVDatabaseRegistry::IsMemoryName(std::string_view databaseName) {
  return MRVSameName(databaseName, kMemoryDatabaseName);
}

bool TMRVDatabaseRegistry::IsTemporaryName(std::string_view databaseName) {
  return MRVSameName(databaseName, kTemporaryDatabaseName);
}

TMRVDatabaseData* TMRVDatabaseRegistry::FindSharedDatabase(std::string_view databaseName) {
  if (IsMemoryName(databaseName)) return &MRVMemoryDatabase();
  if (IsTemporaryName(databaseName)) return &MRVTemporaryDatabase();
  return nullptr;
}

TMRVDatabaseData& TMRVDatabaseRegistry::FindOrCreate(std::string_view databaseName,
                                                     const TMRVDatabaseOpenParams& params) {
  // Shared names are checked first, so the memory and temporary databases never reach the file
  // list or the driver.
  if (TMRVDatabaseData* shared = FindSharedDatabase(databaseName)) return *shared;
  // The same file open under another session name gets a separate entry.
  if (TMRVFileDatabaseData* open = FindFileDatabase(params.FileName, params.SessionName)) return *open;
  std::unique_ptr<TMRVFileDatabaseData> created = DiskDatabaseDriver(params.FileName).CreateDatabaseData(params);
  FFileDatabases.push_back(std::move(created));
  return *FFileDatabases.back();
}

TMRVFileDatabaseData* TMRVDatabaseRegistry::FindFileDatabase(std::string_view fileName,
                                                             std::string_view sessionName) const {
  for (const auto& d : FFileDatabases) {
    if (MRVSameName(d->SessionName(), sessionName) && MRVSameDatabaseFile(d->FileName(), fileName)) return d.get();
  }
  return nullptr;
}

bool TMRVDatabaseRegistry::IsFileOpen(std::string_view fileName) const {
  return std::any_of(FFileDatabases.begin(), FFileDatabases.end(),
                     [&](const auto& d) { return MRVSameDatabaseFile(d->FileName(), fileName); });
}

void TMRVDatabaseRegistry::FreeIfUnused(TMRVDatabaseData& database) {
  for (auto it = FFileDatabases.begin(); it != FFileDatabases.end(); ++it) {
    if (it->get() != &database) continue;
    // The database decides for itself whether it can be freed. While sessions remain, it stays in
    // the list. A database that is not in the list, such as a shared one, is never touched.
    if (!database.FreeIfNoSessionsConnected()) return;
    // The entry is moved out before the erase, so the database is destroyed on return, after the
    // list no longer holds it.
    std::unique_ptr<TMRVFileDatabaseData> freed = std::move(*it);
    FFileDatabases.erase(it);
    return;
  }
}

// Counts only file databases. The two shared databases are not in the list.
int32_t TMRVDatabaseRegistry::FileDatabaseCount() const { return static_cast<int32_t>(FFileDatabases.size()); }

}  // namespace veltrane
