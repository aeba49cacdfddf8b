// The databases that sessions connect to, found by name: the process's
// in-memory database "MEMORY", its temporary database "TEMP", and one
// database data object per open database file and session name, kept in a
// process-wide list with a lock of its own.
//
// Databases in files are the disk storage's: it installs a driver that makes
// their database data objects (TMRVFileDatabaseData) and deletes and renames
// their files. Until a driver is installed, a session naming a file cannot
// connect.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVBaseEngine.h"
#include "core/MRVPassword.h"

namespace veltrane {

inline constexpr std::string_view kMemoryDatabaseName = "MEMORY";
inline constexpr std::string_view kTemporaryDatabaseName = "TEMP";

// What a session opens or creates a database file with.
struct TMRVDatabaseOpenParams {
  std::string FileName;
  std::string SessionName;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool MultiUser = false;
  int32_t MaxSessionCount = 500;
  TMRVPassword Password;
  int32_t PageSize = 4096;
  int32_t PageCountInExtent = 8;
};

// An open database file as the sessions see it. Its ConnectSession opens
// the file when needed and gives the session its number, RepairNeeded and
// the effective multi-user flag; the session then takes the values below.
class TMRVFileDatabaseData : public TMRVDatabaseData {
 public:
  explicit TMRVFileDatabaseData(const TMRVDatabaseOpenParams& params)
      : TMRVDatabaseData(params.FileName), FParams(params) {}

  const std::string& FileName() const { return FParams.FileName; }
  const std::string& SessionName() const { return FParams.SessionName; }

  virtual bool ReadOnly() const = 0;
  // Whether the file's pages are enciphered.
  virtual bool IsEncrypted() const = 0;
  // The password and cipher of the open file.
  virtual TMRVPassword Password() const = 0;
  virtual int32_t PageSize() const = 0;
  virtual int32_t PageCountInExtent() const = 0;
  virtual int32_t MaxSessionCount() const = 0;
  virtual int32_t GetDBFileConnectionsCount() = 0;
  virtual void TruncateDatabase() = 0;
  virtual void SetSuppressDBHeaderErrors(bool value) { (void)value; }

 protected:
  TMRVDatabaseOpenParams FParams;
};

// What the disk storage plugs in.
class TMRVDiskDatabaseDriver {
 public:
  virtual ~TMRVDiskDatabaseDriver() = default;
  // A database data object of the file, not yet open.
  virtual std::unique_ptr<TMRVFileDatabaseData> CreateDatabaseData(const TMRVDatabaseOpenParams& params) = 0;
  // Removes or renames a database file (and what belongs to it).
  virtual void DeleteDatabase(const std::string& fileName) = 0;
  virtual void RenameDatabase(const std::string& fileName, const std::string& newFileName) = 0;
};

class TMRVDatabaseRegistry {
 public:
  static TMRVDatabaseRegistry& Instance();
  ~TMRVDatabaseRegistry();

  // The driver stays the caller's and must outlive its use; null removes it.
  void SetDiskDatabaseDriver(TMRVDiskDatabaseDriver* driver);
  // "Cannot open database '%s': disk databases are not available" without one.
  TMRVDiskDatabaseDriver& DiskDatabaseDriver(std::string_view fileName) const;

  // The lock of the list; held by connect, disconnect and database creation.
  std::mutex& ListLock() { return FLock; }

  // Whether a database name selects the in-memory or the temporary
  // database (ignoring case).
  static bool IsMemoryName(std::string_view databaseName);
  static bool IsTemporaryName(std::string_view databaseName);
  // The in-memory or the temporary database for those names, else null.
  static TMRVDatabaseData* FindSharedDatabase(std::string_view databaseName);

  // With the list lock held. The database a session reaches: the shared
  // one of its name, else the file database of its file and session name,
  // created (not yet connected) and listed when missing.
  TMRVDatabaseData& FindOrCreate(std::string_view databaseName, const TMRVDatabaseOpenParams& params);
  // With the list lock held. The listed object of a file and session name:
  // the same file (a path naming it by another route is the same file) and
  // session names equal ignoring case.
  TMRVFileDatabaseData* FindFileDatabase(std::string_view fileName, std::string_view sessionName) const;
  // With the list lock held. Whether any listed object has the file open.
  bool IsFileOpen(std::string_view fileName) const;
  // With the list lock held. Removes and frees a file database no session
  // is connected to; the shared databases stay.
  void FreeIfUnused(TMRVDatabaseData& database);
  int32_t FileDatabaseCount() const;

 private:
  TMRVDatabaseRegistry() = default;

  std::mutex FLock;
  std::vector<std::unique_ptr<TMRVFileDatabaseData>> FFileDatabases;
  TMRVDiskDatabaseDriver* FDriver = nullptr;
};

// The same file: paths compared after making them absolute and resolving
// links, ".." and ".".
bool MRVSameDatabaseFile(std::string_view fileName1, std::string_view fileName2);

}  // namespace veltrane
