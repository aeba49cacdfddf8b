/*
 * Keeps three fixed internal files of a database. The system directory is a flat list of 5-byte
 * records, each a file ID plus that file's first page, in a transacted file that must start at
 * page 2. The table list holds 272-byte records: a length byte, a 255-byte zero-padded name and
 * four int32 fields. It is reloaded only when its committed stamp changes, and name lookups
 * compare upper-cased copies that are cached in FKeys. The active sessions file has one lockable
 * byte per allowed connection. Each operation on those bytes runs under the file's own lock, and a
 * single-user connect takes all the bytes only when none is held.
 */
#include "storage/MRVSystemFiles.h"

#include <algorithm>

#include "base/MRVByteStream.h"
#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "storage/MRVDiskPageManager.h"

namespace veltrane {

// ---- system directory ----

TMRVSystemDirectory::TMRVSystemDirectory(TMRVDiskPageManager& pageManager)
    : FFile(pageManager, ptFileSystemDirectory) {}

void TMRVSystemDirectory::CreateDirectory() {
  // Entries are dropped first so that a later SaveDirectory does not write entries from an earlier
  // directory.
  FItems.clear();
  FFile.CloseFile();
  FFile.CreateFile(kSystemSessionID);
  // LoadDirectory opens the directory by this fixed page number, so a directory created anywhere
  // else would never be found again.
  if (FFile.StartPageNo() != kSystemDirectoryPageNo) {
    MRVRaise(errors::SystemDirectoryNotAtPage2, FFile.StartPageNo(), kSystemDirectoryPageNo);
  }
}

void TMRVSystemDirectory::LoadDirectory() {
  FFile.OpenFile(kSystemDirectoryPageNo);
  const TMRVBytes bytes = FFile.ReadAll(kSystemSessionID);
  FItems.clear();
  TMRVByteReader r(bytes);
  // A trailing run of fewer than 5 bytes is ignored.
  while (r.Remaining() >= TMRVSystemDirectoryListItem::kSize) {
    TMRVSystemDirectoryListItem item;
    item.FileID = r.Read<uint8_t>();
    item.FirstPageNo = r.Read<int32_t>();
    FItems.push_back(item);
  }
}

void TMRVSystemDirectory::SaveDirectory() {
  std::vector<uint8_t> bytes;
  TMRVByteWriter w(bytes);
  for (const auto& item : FItems) {
    w.Write(item.FileID);
    w.Write(item.FirstPageNo);
  }
  FFile.WriteFile(kSystemSessionID, bytes);
}

// Appends in memory only, with no duplicate check; nothing reaches the file until SaveDirectory.
void TMRVSystemDirectory::CreateFile(uint8_t fileType, int32_t firstPageNo) {
  FItems.push_back({fileType, firstPageNo});
}

int32_t TMRVSystemDirectory::GetFileFirstPageNo(uint8_t fileType) const {
  for (const auto& item : FItems) {
    if (item.FileID == fileType) return item.FirstPageNo;
  }
  return kNoPageNo;
}

// ---- table list ----

namespace {

// Names are cut to 255 bytes wherever they are stored or looked up, so a 300-byte name matches the
// entry that was stored from its first 255 bytes.
std::string StoredName(std::string_view name) {
  return std::string(name.substr(0, TMRVTableListItem::kMaxNameLength));
}

}  // namespace

TMRVTableListFile::TMRVTableListFile(TMRVDiskPageManager& pageManager) : FFile(pageManager, ptTableList) {}

int32_t TMRVTableListFile::CreateFile() {
  FItems.clear();
  // Clears the loaded flag so that the next Load reads the new file instead of trusting the old
  // stamp.
  ItemsChanged();
  FFile.CloseFile();
  FFile.CreateFile(kSystemSessionID);
  return FFile.StartPageNo();
}

void TMRVTableListFile::OpenFile(int32_t startPageNo) {
  if (FFile.IsOpen()) MRVRaise(errors::TableListAlreadyOpened);
  FFile.OpenFile(startPageNo);
}

void TMRVTableListFile::CloseFile() {
  FFile.CloseFile();
  FItems.clear();
  ItemsChanged();
}

void TMRVTableListFile::ItemsChanged() {
  FLoaded = false;
  FKeys.clear();
}

void TMRVTableListFile::Load() {
  // Read before every table is opened: unchanged, it is not read again.
  TMRVInternalFileStamp stamp;
  const bool committed = FFile.CommittedStamp(kSystemSessionID, stamp);
  // Skipping the read needs all three: a committed stamp, a list loaded from one, and the same
  // stamp.
  if (committed && FLoaded && stamp == FLoadedStamp) return;
  ItemsChanged();
  const TMRVBytes bytes = FFile.ReadAll(kSystemSessionID);
  std::vector<TMRVTableListItem> items;
  TMRVByteReader r(bytes);
  while (r.Remaining() >= TMRVTableListItem::kSize) {
    TMRVTableListItem item;
    const uint8_t length = r.Read<uint8_t>();
    const auto name = r.ReadBytes(TMRVTableListItem::kMaxNameLength);
    // The length byte selects the meaningful prefix of the fixed 255-byte name field.
    item.TableName.assign(name.begin(), name.begin() + length);
    item.TableID = r.Read<int32_t>();
    item.MetaDataFilePageNo = r.Read<int32_t>();
    item.MostUpdatedFilePageNo = r.Read<int32_t>();
    item.LocksFilePageNo = r.Read<int32_t>();
    items.push_back(std::move(item));
  }
  FItems = std::move(items);
  // Set only for committed content, so that a list read while uncommitted is read again next time.
  FLoaded = committed;
  FLoadedStamp = stamp;
}

void TMRVTableListFile::Save() {
  std::vector<uint8_t> bytes;
  bytes.reserve(FItems.size() * TMRVTableListItem::kSize);
  TMRVByteWriter w(bytes);
  for (const auto& item : FItems) {
    w.Write(static_cast<uint8_t>(item.TableName.size()));
    w.WriteBytes(std::span(reinterpret_cast<const uint8_t*>(item.TableName.data()), item.TableName.size()));
    // Pads the name field to 255 bytes; 1 + 255 + 4 × 4 gives the 272-byte record.
    w.WriteZeros(TMRVTableListItem::kMaxNameLength - item.TableName.size());
    w.Write(item.TableID);
    w.Write(item.MetaDataFilePageNo);
    w.Write(item.MostUpdatedFilePageNo);
    w.Write(item.LocksFilePageNo);
  }
  FFile.WriteFile(kSystemSessionID, bytes);
}

int32_t TMRVTableListFile::IndexOf(std::string_view tableName) const {
  // Every change empties FKeys, so a size mismatch rebuilds the whole key cache at the next
  // lookup.
  if (FKeys.size() != FItems.size()) {
    FKeys.clear();
    FKeys.reserve(FItems.size());
    for (const TMRVTableListItem& item : FItems) FKeys.push_back(MRVAnsiUpperCase(item.TableName));
  }
  const std::string wanted = MRVAnsiUpperCase(StoredName(tableName));
  for (size_t i = 0; i < FKeys.size(); ++i) {
    if (FKeys[i] == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

void TMRVTableListFile::AddTable(int32_t tableID, std::string_view tableName, int32_t metadataFilePageNo,
                                 int32_t mostUpdatedFilePageNo, int32_t locksFilePageNo) {
  // The duplicate check is case-insensitive: "Orders" clashes with "ORDERS".
  if (IndexOf(tableName) >= 0) MRVRaise(errors::TableAlreadyExists, MRVAnsiToUtf8(tableName));
  ItemsChanged();
  FItems.push_back({StoredName(tableName), tableID, metadataFilePageNo, mostUpdatedFilePageNo, locksFilePageNo});
}

TMRVTableListItem TMRVTableListFile::OpenTable(std::string_view tableName) const {
  const int32_t i = IndexOf(tableName);
  if (i < 0) MRVRaise(errors::TableNotFoundOnOpen, MRVAnsiToUtf8(tableName));
  return FItems[static_cast<size_t>(i)];
}

void TMRVTableListFile::RemoveTable(std::string_view tableName) {
  const int32_t i = IndexOf(tableName);
  if (i < 0) MRVRaise(errors::TableNotFoundOnRemove, MRVAnsiToUtf8(tableName));
  ItemsChanged();
  FItems.erase(FItems.begin() + i);
}

void TMRVTableListFile::RenameTable(std::string_view tableName, std::string_view newTableName) {
  const int32_t i = IndexOf(tableName);
  if (i < 0) MRVRaise(errors::TableNotFoundOnRename, MRVAnsiToUtf8(tableName));
  // Two entries of one name would make the second table unreachable.
  const int32_t clash = IndexOf(newTableName);
  // A clash with itself is allowed, so a table can be renamed to a different letter case of its
  // own name.
  if (clash >= 0 && clash != i) MRVRaise(errors::TableAlreadyExists, MRVAnsiToUtf8(newTableName));
  ItemsChanged();
  FItems[static_cast<size_t>(i)].TableName = StoredName(newTableName);
}

bool TMRVTableListFile::TableExists(std::string_view tableName) const { return IndexOf(tableName) >= 0; }

std::vector<std::string> TMRVTableListFile::GetTablesList() const {
  std::vector<std::string> names;
  names.reserve(FItems.size());
  for (const auto& item : FItems) names.push_back(item.TableName);
  return names;
}

// ---- active sessions file ----

TMRVActiveSessionsFile::TMRVActiveSessionsFile(TMRVDiskPageManager& pageManager)
    : LPageManager(pageManager), FHandle(pageManager, ptActiveSessionList) {}

int32_t TMRVActiveSessionsFile::CreateFile(int32_t maxSessionCount) {
  FMaxSessionCount = maxSessionCount;
  return FHandle.CreateFile(maxSessionCount);
}

void TMRVActiveSessionsFile::OpenFile(int32_t startPageNo) {
  FHandle.OpenFile(startPageNo);
  FMaxSessionCount = FHandle.GetSize();
}

void TMRVActiveSessionsFile::CloseFile() {
  FHandle.CloseFile();
  FMaxSessionCount = 0;
}

template <class TWork>
void TMRVActiveSessionsFile::UnderSessionsFileLock(const TMRVErrorDef& error, TWork&& work) {
  // The lock is waited for with the page manager's lock-wait setting; if it cannot be had, `error`
  // is raised and `work` never runs.
  if (!MRVWaitForLock(LPageManager.LockWait(), [this] { return FHandle.LockFile(); })) MRVRaise(error);
  try {
    work();
  } catch (...) {
    // Released on any exception from `work` before it is rethrown; the result of this unlock is
    // not checked here.
    FHandle.UnlockFile();
    throw;
  }
  if (!FHandle.UnlockFile()) MRVRaise(error);
}

// Failures are swallowed one byte at a time so that the bytes after a failing one are still
// released.
void TMRVActiveSessionsFile::UnlockSessionBytes(int32_t count) noexcept {
  for (int32_t i = 0; i < count; ++i) {
    try {
      FHandle.UnlockByte(i);
    } catch (...) {
      // The handle's close drops what is left.
    }
  }
}

bool TMRVActiveSessionsFile::LockSessionBytes() {
  // Example: with 4 sessions and byte 2 held elsewhere, bytes 0 and 1 are unlocked again and the
  // answer is false.
  for (int32_t i = 0; i < FMaxSessionCount; ++i) {
    bool locked = false;
    try {
      locked = FHandle.LockByte(i);
    } catch (...) {
      UnlockSessionBytes(i);
      throw;
    }
    if (!locked) {
      UnlockSessionBytes(i);
      return false;
    }
  }
  return true;
}

bool TMRVActiveSessionsFile::SingleUserConnect() {
  bool taken = false;
  try {
    UnderSessionsFileLock(errors::CannotUnlockSessionsFileOnConnect, [this, &taken] {
      // A count of 0 answers false, and any byte already locked in the range answers false before
      // anything is taken.
      taken = FMaxSessionCount > 0 && !FHandle.IsRegionLocked(0, FMaxSessionCount) && LockSessionBytes();
    });
  } catch (...) {
    // The bytes were taken but the sessions-file lock could not be given back, so the bytes are
    // released to leave a failed connect holding none.
    if (taken) UnlockSessionBytes(FMaxSessionCount);
    throw;
  }
  return taken;
}

void TMRVActiveSessionsFile::SingleUserDisconnect() {
  UnderSessionsFileLock(errors::CannotUnlockSessionsFileOnDisconnect, [this] { UnlockSessionBytes(FMaxSessionCount); });
}

int32_t TMRVActiveSessionsFile::GetDBFileConnectionsCount() {
  int32_t count = 0;
  UnderSessionsFileLock(errors::CannotUnlockSessionsFileOnCount, [this, &count] {
    // Counts every locked byte in the range, this process's own included.
    for (int32_t i = 0; i < FMaxSessionCount; ++i) count += FHandle.IsByteLocked(i) ? 1 : 0;
  });
  return count;
}

}  // namespace veltrane
