// The fixed system structures of a database file, each an internal file: the
// system directory at page 2 (which internal file holds what), the active
// sessions file (one lockable byte per allowed connection) and the list of
// tables with the first pages of each table's own files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/MRVDBHeader.h"
#include "storage/MRVInternalFiles.h"

namespace veltrane {

class TMRVDiskPageManager;

enum TMRVDBFileType : uint8_t { dbftTablesList = 1, dbftActiveSessionsList = 2 };

inline constexpr int32_t kSystemDirectoryPageNo = 2;

struct TMRVSystemDirectoryListItem {
  uint8_t FileID = 0;
  int32_t FirstPageNo = -1;
  static constexpr size_t kSize = 5;
};

class TMRVSystemDirectory {
 public:
  explicit TMRVSystemDirectory(TMRVDiskPageManager& pageManager);

  // Creates the directory's file in the system session; it must land on page 2.
  void CreateDirectory();
  void LoadDirectory();
  // Writes the entries in the system session.
  void SaveDirectory();
  // Appends an entry.
  void CreateFile(uint8_t fileType, int32_t firstPageNo);
  // The first entry of that type, -1 when none.
  int32_t GetFileFirstPageNo(uint8_t fileType) const;
  const std::vector<TMRVSystemDirectoryListItem>& Items() const { return FItems; }

 private:
  TMRVInternalDBTransactedAccessFile FFile;
  std::vector<TMRVSystemDirectoryListItem> FItems;
};

// An entry of the table list: the table's name (8-bit text, at most 255
// bytes), identifier and the first pages of its files.
struct TMRVTableListItem {
  std::string TableName;
  int32_t TableID = 0;
  int32_t MetaDataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;
  static constexpr size_t kSize = 272;
  static constexpr size_t kMaxNameLength = 255;
};

class TMRVTableListFile {
 public:
  explicit TMRVTableListFile(TMRVDiskPageManager& pageManager);

  // A new, empty list in the system session; answers its first page.
  int32_t CreateFile();
  void OpenFile(int32_t startPageNo);
  void CloseFile();
  bool IsOpen() const { return FFile.IsOpen(); }
  // Reads the list from the file (system session), unless the list in
  // memory is the committed one the file still holds (its stamp).
  void Load();
  // Writes the list, uncompressed, in the system session.
  void Save();

  // Table names are compared without regard to letter case.
  void AddTable(int32_t tableID, std::string_view tableName, int32_t metadataFilePageNo,
                int32_t mostUpdatedFilePageNo, int32_t locksFilePageNo);
  TMRVTableListItem OpenTable(std::string_view tableName) const;
  void RemoveTable(std::string_view tableName);
  void RenameTable(std::string_view tableName, std::string_view newTableName);
  bool TableExists(std::string_view tableName) const;
  std::vector<std::string> GetTablesList() const;
  const std::vector<TMRVTableListItem>& Items() const { return FItems; }

 private:
  int32_t IndexOf(std::string_view tableName) const;
  // FItems changed in memory: not the loaded content any more.
  void ItemsChanged();

  TMRVInternalDBTransactedAccessFile FFile;
  std::vector<TMRVTableListItem> FItems;
  // FItems is the committed content of stamp FLoadedStamp, unchanged since.
  bool FLoaded = false;
  TMRVInternalFileStamp FLoadedStamp;
  // The names of FItems upper-cased, made at the first lookup after a change.
  mutable std::vector<std::string> FKeys;
};

// The active sessions file: MaxConnections content bytes that exist to be
// locked. The process that writes the database holds a lock on each of them;
// the first byte of the file's first page guards taking and dropping them.
class TMRVActiveSessionsFile {
 public:
  explicit TMRVActiveSessionsFile(TMRVDiskPageManager& pageManager);

  // Creates the file in the system session; answers its first page.
  int32_t CreateFile(int32_t maxSessionCount);
  void OpenFile(int32_t startPageNo);
  void CloseFile();
  bool IsOpen() const { return FHandle.IsOpen(); }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  TMRVInternalDBDirectAccessFile& Handle() { return FHandle; }

  // Takes every session byte when no one holds any: answers whether this
  // process is now the writer. Nothing is probed without the sessions-file
  // lock ("Cannot unlock sessions file" when it cannot be had or given back),
  // and a connect that fails or answers false holds no session byte.
  bool SingleUserConnect();
  // Gives the session bytes back; without the sessions-file lock they stay
  // held and the error is raised.
  void SingleUserDisconnect();
  // How many session bytes are locked (by anyone, this process included).
  int32_t GetDBFileConnectionsCount();
  // Locks every session byte from the first upward; when one cannot be had,
  // those taken are released and the answer is false.
  bool LockSessionBytes();

 private:
  // Runs `work` holding the sessions-file lock, waited for like the
  // database's other byte locks; `error` when it cannot be had or released.
  template <class TWork>
  void UnderSessionsFileLock(const TMRVErrorDef& error, TWork&& work);
  void UnlockSessionBytes(int32_t count) noexcept;

  TMRVDiskPageManager& LPageManager;
  TMRVInternalDBDirectAccessFile FHandle;
  int32_t FMaxSessionCount = 0;
};

}  // namespace veltrane
