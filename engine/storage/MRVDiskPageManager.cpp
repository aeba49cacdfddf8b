#include "storage/MRVDiskPageManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

#include "base/MRVBackgroundReader.h"
#include "base/MRVByteStream.h"
#include "base/MRVChecksum.h"
#include "base/MRVExcept.h"
#include "base/MRVSystem.h"
#include "storage/MRVCipher.h"
#include "storage/MRVCipherErrors.h"
#include "storage/MRVStorageErrors.h"

namespace veltrane {
namespace {

// Constant-initialized, so that no start-up order can see it unset: until a
// cipher (or none) is installed, the engine's own serves.
TMRVPageCipher* GPageCipher = nullptr;
bool GPageCipherInstalled = false;

// Releases the database header lock when the scope ends, also on an error.
class THeaderLockGuard {
 public:
  explicit THeaderLockGuard(TMRVDatabaseImage& image) : LImage(image) {}
  THeaderLockGuard(const THeaderLockGuard&) = delete;
  THeaderLockGuard& operator=(const THeaderLockGuard&) = delete;
  ~THeaderLockGuard() {
    try {
      LImage.UnlockDBHeader();
    } catch (...) {
    }
  }

 private:
  TMRVDatabaseImage& LImage;
};

// Reads ahead: at most this many pages in one call, when a read lies at most
// kReadAheadGap pages past the last one, which lay so past the one before.
// One step forward is no scan: a transaction that reads the page after the
// one the last transaction read would read a run each time.
constexpr int32_t kReadAheadPages = 32;
constexpr int32_t kReadAheadGap = 8;
// The writer's runs read beside it: that many pages each, once that many
// runs in a row each went on from the one before (a walk whose pages go back
// and forth through the file, a table whose pages lie among another's, would
// leave most of them unused), and while reading a run takes at least a
// kBackgroundShare of the time the scan spends on it. A scan that does much
// with each record gains little from it, and handing the bytes over from
// another processor costs more than reading them here.
constexpr int32_t kBackgroundRunPages = 64;
constexpr int32_t kScanRunsBeforeBackground = 2;
constexpr int64_t kBackgroundShare = 4;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t NextCommitState(int32_t state) { return state == std::numeric_limits<int32_t>::max() ? 0 : state + 1; }

// The prefix bytes a journal's identity is drawn from: the database header,
// the crypto header and the locked bytes.
constexpr size_t kIdentityBytes = kDBHeaderSize + kCryptoHeaderSize + kLockedBytesSize;

// A checksum of the prefix fields that never change once a database is
// created: signature, header size, page size, extent size, the cipher flag,
// the crypto header and the locked bytes (not the counters, the version or
// the commit state).
uint32_t PrefixIdentity(std::span<const uint8_t, kIdentityBytes> prefix) {
  const TMRVDBHeader h = TMRVDBHeader::Load(prefix.first(kDBHeaderSize));
  std::array<uint8_t, 24> fields{};
  std::copy(h.Signature.begin(), h.Signature.end(), fields.begin());
  MRVStoreLE<int16_t>(fields.data() + 16, h.HeaderSize);
  MRVStoreLE<uint16_t>(fields.data() + 18, h.PageSize);
  MRVStoreLE<uint16_t>(fields.data() + 20, h.PageCountInExtent);
  fields[22] = h.Encrypted ? 1 : 0;
  return MRVCrc32(prefix.subspan(kDBHeaderSize), MRVCrc32(fields));
}

}  // namespace

TMRVPageCipher* MRVPageCipher() { return GPageCipherInstalled ? GPageCipher : &MRVStandardCipher(); }
void MRVSetPageCipher(TMRVPageCipher* cipher) {
  GPageCipher = cipher;
  GPageCipherInstalled = true;
}

// ---- table pages cache ----

TMRVDiskTablePagesCacheManager::TSession* TMRVDiskTablePagesCacheManager::FindSession(int32_t sessionID) {
  const auto i = static_cast<size_t>(std::max(sessionID + 2, 0));
  return i < FSessions.size() ? &FSessions[i] : nullptr;
}

const TMRVDiskTablePagesCacheManager::TSession* TMRVDiskTablePagesCacheManager::FindSession(int32_t sessionID) const {
  const auto i = static_cast<size_t>(std::max(sessionID + 2, 0));
  return i < FSessions.size() ? &FSessions[i] : nullptr;
}

TMRVDTPCTableInfo& TMRVDiskTablePagesCacheManager::TableInfo(int32_t sessionID, int32_t tableID) {
  const auto i = static_cast<size_t>(std::max(sessionID + 2, 0));
  if (i >= FSessions.size()) FSessions.resize(i + 1);
  auto& tables = FSessions[i].Tables;
  for (auto& t : tables) {
    if (t.TableID == tableID) return t;
  }
  tables.push_back(TMRVDTPCTableInfo{tableID});
  return tables.back();
}

const TMRVDTPCTableInfo* TMRVDiskTablePagesCacheManager::FindTableInfo(int32_t sessionID, int32_t tableID) const {
  const TSession* session = FindSession(sessionID);
  if (session == nullptr) return nullptr;
  for (const auto& t : session->Tables) {
    if (t.TableID == tableID) return &t;
  }
  return nullptr;
}

std::span<const int32_t> TMRVDiskTablePagesCacheManager::WorkingTables(int32_t sessionID) const {
  const TSession* session = FindSession(sessionID);
  if (session == nullptr) return {};
  return session->WorkingTables;
}

void TMRVDiskTablePagesCacheManager::LockTable(int32_t sessionID, int32_t tableID, bool shared) {
  TMRVDTPCTableInfo& info = TableInfo(sessionID, tableID);
  ++(shared ? info.TableSLockCount : info.TableRWLockCount);
  auto& working = FindSession(sessionID)->WorkingTables;
  if (std::find(working.begin(), working.end(), tableID) == working.end()) working.push_back(tableID);
}

void TMRVDiskTablePagesCacheManager::UnlockTable(int32_t sessionID, int32_t tableID, bool shared) {
  TSession* session = FindSession(sessionID);
  if (session == nullptr) return;
  TMRVDTPCTableInfo& info = TableInfo(sessionID, tableID);
  int32_t& count = shared ? info.TableSLockCount : info.TableRWLockCount;
  if (count > 0) --count;
  if (info.TableSLockCount == 0 && info.TableRWLockCount == 0) {
    info.IsMostUpdatedLoaded = false;
    info.TableState = -1;
    auto& working = session->WorkingTables;
    working.erase(std::remove(working.begin(), working.end(), tableID), working.end());
  }
}

// ---- disk page manager ----

TMRVDiskPageManager::TMRVDiskPageManager() : TMRVPageManager(kDefaultPageSize, kPageHeaderSize) {}

TMRVDiskPageManager::~TMRVDiskPageManager() { CloseAfterFailure(); }

void TMRVDiskPageManager::CheckOpen() const {
  if (FNeedsReopen) MRVRaise(errors::ReopenAfterFailedCommit, FFile.FileName());
  if (!FFile.IsOpened() || !FDatabaseFreeSpaceManager) MRVRaise(errors::PageManagerNotOpen);
}

TMRVDatabaseFreeSpaceManager& TMRVDiskPageManager::FreeSpaceManager() {
  CheckOpen();
  return *FDatabaseFreeSpaceManager;
}

void TMRVDiskPageManager::CheckWritable() const {
  if (FNeedsReopen) MRVRaise(errors::ReopenAfterFailedCommit, FFile.FileName());
  TMRVPageManager::CheckWritable();
  CheckOpen();
  if (FNoJournalError != 0) {
    MRVRaise(errors::ReadOnlyWithoutJournal, FFile.FileName(), MRVJournalFileName(FFile.FileName()), FNoJournalError,
             std::strerror(FNoJournalError));
  }
  if (FFile.IsReadOnly()) MRVRaise(errors::ChangeOnReadOnlyDatabase, FFile.FileName());
  if (FFile.WriteFailed() || FJournal.Broken()) MRVRaise(errors::ReadOnlyAfterFailedWrite, FFile.FileName());
}

void TMRVDiskPageManager::SetReadOnly() {
  CheckOpen();
  // Nothing is pending here: what the journal holds (an emptied one) goes.
  FJournal.Close(true);
  FFile.RefuseWrites();
}

void TMRVDiskPageManager::SetDurability(TMRVDurability durability) {
  FDurability = durability;
  FJournal.SetDurability(durability);
}

void TMRVDiskPageManager::CloseAfterFailure() noexcept {
  const bool sound = FFile.IsOpened() && FDatabaseFreeSpaceManager && !ReadOnly();
  if (sound) {
    DiscardAllChanges();
    try {
      FDatabaseFreeSpaceManager->Flush();
    } catch (...) {
    }
  }
  // After a failure the journal stays as it is, for the next writer to roll
  // back; otherwise what is left of the epoch (a rollback's releases) is
  // committed and the journal removed.
  FJournal.Close(sound && !FFile.WriteFailed());
  DiscardAllPages();
  ForgetReadAhead();
  FLastReadPageNo = kNoPageNo;
  FSteppedForward = false;
  FDatabaseFreeSpaceManager.reset();
  FTablePagesCacheManager.Clear();
  SetCommitFailed(false);
  FNeedsReopen = false;
  FNoJournalError = 0;
  if (FViewLocked) {
    try {
      FImage.UnlockDBHeader();
    } catch (...) {
    }
  }
  FViewDepth = 0;
  FViewLocked = false;
  FViewError = nullptr;
  if (FFile.IsOpened()) {
    try {
      FFile.CloseFile();
    } catch (...) {
    }
  }
  // The password does not outlive the open database, nor does its key.
  if (!FPassword.Password.empty() && Cipher() != nullptr) Cipher()->Forget(FPassword.Password);
  MRVWipe(FPassword.Password);
}

void TMRVDiskPageManager::CreateAndOpenDatabase(const std::string& fileName, const TMRVPassword& password,
                                                uint16_t pageSize, uint16_t extentPageCount) {
  if (FFile.IsOpened()) MRVRaise(errors::DatabaseInUseOnCreate, FFile.FileName());
  TMRVDatabaseImage::CheckNewSizes(pageSize, extentPageCount);
  const bool encrypted = !password.Password.empty();
  if (encrypted && Cipher() == nullptr) MRVRaise(errors::NoCipherOnCreate, fileName);
  if (encrypted) MRVCipherInfo(password.CryptoAlgorithm);  // one of the eight, before the file is made
  // An existing file is replaced only when it is empty or a database file:
  // any other file is somebody's data.
  if (std::ifstream old{fileName, std::ios::binary}) {
    std::array<char, kMRVSignature.size()> head{};
    old.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::streamsize n = old.gcount();
    if (n != 0 && std::string_view(head.data(), static_cast<size_t>(n)) != kMRVSignature)
      MRVRaise(errors::NotADatabaseOnCreate, fileName);
  }
  FFile.CreateAndOpenFile(fileName);
  // A journal left by an older file of this name belongs to that file. It goes
  // before the new file holds anything, and only once no other handle has the
  // old file open (a live writer keeps its journal).
  std::remove(MRVJournalFileName(fileName).c_str());
  try {
    SetPageGeometry(pageSize, kPageHeaderSize);
    FPassword = password;
    FExclusive = false;
    const TMRVCryptoHeader crypto =
        encrypted ? MRVNewCryptoHeader(FPassword, *Cipher(), fileName) : TMRVCryptoHeader{};
    FImage.Create(pageSize, extentPageCount, encrypted, crypto);
    FDatabaseFreeSpaceManager =
        std::make_unique<TMRVDatabaseFreeSpaceManager>(FStore, extentPageCount, 0, kNoPageNo);
  } catch (...) {
    CloseAfterFailure();
    std::remove(fileName.c_str());  // a file without a whole prefix is no database
    throw;
  }
}

void TMRVDiskPageManager::CheckPassword() {
  TMRVCryptoHeader& crypto = FImage.CryptoHeader();
  if (Cipher() == nullptr) MRVRaise(errors::NoCipherOnOpen, FFile.FileName());
  FPassword.CryptoAlgorithm = crypto.CryptoAlgorithm;
  std::array<uint8_t, kControlBlockSize> block = crypto.ControlBlock;
  // A code that names none of the ciphers, or a cipher that fails, cannot
  // confirm the password either.
  if (!Cipher()->Decipher(crypto.CryptoAlgorithm, block, FPassword.Password) ||
      MRVCrc32(block) != crypto.ControlBlockCRC) {
    MRVRaise(errors::IncorrectPassword);
  }
}

void TMRVDiskPageManager::OpenDatabase(const std::string& fileName, const TMRVPassword& password, bool& readOnly,
                                       bool& repairNeeded, bool exclusive, bool& multiUser) {
  if (FFile.IsOpened()) MRVRaise(errors::DatabaseInUseOnOpen, FFile.FileName());
  FPassword = password;
  FKnownMaxChainLength = -1;
  if (exclusive) multiUser = false;
  readOnly = FFile.OpenDatabaseFile(fileName, readOnly, exclusive);
  FRolledBackOnOpen = false;
  try {
    if (!readOnly) {
      FRolledBackOnOpen =
          FJournal.Recover(FDurability, [this](const TMRVJournalOwner& owner) { return JournalMismatch(owner); });
      if (FUseJournal) ProbeJournal(readOnly);
    } else if (!FFile.OtherWriterActive() && TMRVJournal::IsHot(fileName)) {
      // Its writer died part-way through a commit: the file is torn until a
      // writer rolls the commit back. A live writer's journal is its own and
      // changes under a reader, so it is not read at all.
      MRVRaise(errors::DatabaseNeedsRecovery, fileName);
    }
    repairNeeded = FImage.Load();
    SetPageGeometry(FImage.Header().PageSize, kPageHeaderSize);
    if (FImage.Header().Encrypted) CheckPassword();
    FDatabaseFreeSpaceManager = std::make_unique<TMRVDatabaseFreeSpaceManager>(
        FStore, FImage.Header().PageCountInExtent, FImage.Header().TotalPageCount, FImage.Header().LastUsedPageNo);
    // Any other handle opens the file read-only: the map is this writer's
    // alone, and a commit writes what its allocations changed.
    FDatabaseFreeSpaceManager->SetSoleWriter(!readOnly);
    FExclusive = exclusive;
    SetMultiUser(multiUser);
    FViewState = FImage.Header().State;
    if (!readOnly && FUseJournal) AttachJournal();
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
}

std::string TMRVDiskPageManager::JournalMismatch(const TMRVJournalOwner& owner) {
  std::array<uint8_t, kIdentityBytes> prefix{};
  const std::string at = std::to_string(owner.ImageOffset);
  if (!FFile.ReadBuffer(prefix, owner.ImageOffset)) return "the file holds no database prefix at offset " + at;
  const TMRVDBHeader h = TMRVDBHeader::Load(std::span<const uint8_t>(prefix).first(kDBHeaderSize));
  if (!h.SignatureValid()) return "the file holds no database header at offset " + at;
  if (h.PageSize != owner.PageSize) {
    return "the journal is for pages of " + std::to_string(owner.PageSize) + " bytes, the database has pages of " +
           std::to_string(h.PageSize) + " bytes";
  }
  if (owner.HasIdentity && owner.Identity != PrefixIdentity(prefix)) {
    return "the journal was made for a database with another prefix";
  }
  return {};
}

void TMRVDiskPageManager::ProbeJournal(bool& readOnly) {
  const std::string journal = MRVJournalFileName(FFile.FileName());
  struct stat st {};
  if (::stat(journal.c_str(), &st) == 0) return;  // there is one, and it opened for writing
  // A writer whose journal cannot be created could change nothing: the file
  // is opened read-only, and a change says why.
  if (!MRVFileOps().CreateFile(journal)) {
    FNoJournalError = errno != 0 ? errno : EIO;
    FFile.RefuseWrites();
    readOnly = true;
    return;
  }
  ::unlink(journal.c_str());
}

void TMRVDiskPageManager::AttachJournal() {
  std::array<uint8_t, kIdentityBytes> prefix{};
  FFile.ReadBuffer(prefix, FImage.OffsetToDBHeader(), errors::ReadDBHeaderFailed);
  const TMRVJournalGeometry geometry{FImage.OffsetToDBHeader(), FImage.OffsetToFirstPage(), PageSize(),
                                     PrefixIdentity(prefix)};
  FJournal.Attach(geometry, [this](std::vector<int64_t>& units) {
    units.push_back(TMRVJournal::kPrefixUnit);
    const uint64_t size = FFile.GetSize();
    const uint64_t first = FImage.OffsetToFirstPage();
    if (size > first) FDatabaseFreeSpaceManager->MapPages(static_cast<int64_t>((size - first) / PageSize()), units);
  });
}

void TMRVDiskPageManager::CloseDatabase() { CloseAfterFailure(); }

int32_t TMRVDiskPageManager::GetNextObjectID(int32_t, int32_t) {
  CheckOpen();
  return FImage.GetNextObjectID();
}

void TMRVDiskPageManager::InitObjectID(int32_t, int32_t) {
  CheckOpen();
  FImage.InitObjectID();
}

void TMRVDiskPageManager::TruncateDatabase() {
  CheckWritable();
  // Cutting the file ends the journal's epoch, which would make the pending
  // changes' page allocations permanent without their pages.
  if (HasAnyChanges()) MRVRaise(errors::TruncateWithPendingChanges, FFile.FileName());
  FKnownMaxChainLength = -1;
  FDatabaseFreeSpaceManager->TruncateToLastUsed();
  FDatabaseFreeSpaceManager->Flush();
  FJournal.Commit();
}

void TMRVDiskPageManager::FlushBuffers() {
  CheckOpen();
  FFile.FlushFileBuffers();
}

void TMRVDiskPageManager::ReadPageRegion(std::span<uint8_t> buffer, int32_t pageNo, uint32_t offset) {
  CheckOpen();
  FImage.ReadPageRegion(buffer, pageNo, offset);
}

void TMRVDiskPageManager::WritePageRegion(std::span<const uint8_t> buffer, int32_t pageNo, uint32_t offset) {
  CheckOpen();
  FImage.WritePageRegion(buffer, pageNo, offset);
}

bool TMRVDiskPageManager::LockPageByte(int32_t pageNo, uint32_t offset) {
  return FFile.LockByte(FImage.PagePosition(pageNo) + offset, 1);
}

bool TMRVDiskPageManager::UnlockPageByte(int32_t pageNo, uint32_t offset) {
  return FFile.UnlockByte(FImage.PagePosition(pageNo) + offset, 1);
}

bool TMRVDiskPageManager::IsPageByteLocked(int32_t pageNo, uint32_t offset) {
  return FFile.IsByteLocked(FImage.PagePosition(pageNo) + offset);
}

bool TMRVDiskPageManager::IsPageRegionLocked(int32_t pageNo, uint32_t offset, uint32_t count) {
  return FFile.IsRegionLocked(FImage.PagePosition(pageNo) + offset, count);
}

int32_t TMRVDiskPageManager::GetPageCount() {
  CheckOpen();
  if (!FImage.LockDBHeader(false)) MRVRaise(errors::DatabaseLockedOnPageCount);
  THeaderLockGuard guard(FImage);
  FImage.ReadDBHeader();
  FPageCount = FImage.Header().TotalPageCount;
  // The writer's allocations reach the header at its next commit.
  if (FDatabaseFreeSpaceManager->SoleWriter()) FPageCount = FDatabaseFreeSpaceManager->TotalPageCount();
  return FPageCount;
}

int32_t TMRVDiskPageManager::MaxChainLength() {
  CheckOpen();
  if (FKnownMaxChainLength >= 0 && !ReadOnly()) return FKnownMaxChainLength;
  return CurrentMaxChainLength();
}

int32_t TMRVDiskPageManager::CurrentMaxChainLength() {
  CheckOpen();
  const uint64_t size = FFile.GetSize();
  const uint64_t first = FImage.OffsetToFirstPage();
  const uint64_t pages = size <= first ? 0 : (size - first) / PageSize();
  FKnownMaxChainLength = static_cast<int32_t>(std::min<uint64_t>(pages, std::numeric_limits<int32_t>::max()));
  return FKnownMaxChainLength;
}

bool TMRVDiskPageManager::PageIsCurrent(int32_t sessionID, TMRVPage& page) {
  // Without multi-user mode a cached page is used as cached.
  if (!MultiUser()) return true;
  int32_t noted = 0;
  if (!page.GetTableState(sessionID, noted)) return false;
  for (const int32_t tableID : FTablePagesCacheManager.WorkingTables(sessionID)) {
    const TMRVDTPCTableInfo* info = FTablePagesCacheManager.FindTableInfo(sessionID, tableID);
    if (info != nullptr && info->TableState != -1 && info->TableState == noted) return true;
  }
  return false;
}

void TMRVDiskPageManager::MarkPageCurrent(int32_t sessionID, TMRVPage& page) {
  if (!MultiUser()) return;
  for (const int32_t tableID : FTablePagesCacheManager.WorkingTables(sessionID)) {
    const TMRVDTPCTableInfo* info = FTablePagesCacheManager.FindTableInfo(sessionID, tableID);
    if (info != nullptr && info->TableState != -1) {
      page.SetTableState(sessionID, info->TableState);
      return;
    }
  }
}

void TMRVDiskPageManager::SynchronizePage(TMRVPage& page) {
  // The state the file reports for a page is 0 in this configuration, so a
  // page whose state is not 0 is read again.
  constexpr int32_t kReportedState = 0;
  if (page.State() == kReportedState) return;
  if (!InternalReadPage(page)) MRVRaise(errors::ErrorReadingPage, page.PageNo(), page.PageType());
}

void TMRVDiskPageManager::RemovePage(int32_t sessionID, int32_t pageNo) {
  CheckOpen();
  FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(pageNo);
  TMRVPageManager::RemovePage(sessionID, pageNo);
}

TMRVPage* TMRVDiskPageManager::GetPage(int32_t sessionID, int32_t pageNo, uint16_t pageType,
                                       bool synchronizeAllowed) {
  CheckOpen();
  FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(pageNo);
  return TMRVPageManager::GetPage(sessionID, pageNo, pageType, synchronizeAllowed);
}

void TMRVDiskPageManager::ApplyChanges(int32_t sessionID) {
  CheckOpen();
  if (FBeforeCommit) FBeforeCommit(sessionID);
  if (!HasChanges(sessionID)) return;  // the header is not touched
  TMRVSessionPageInfo* info = PrepareCommit(sessionID);
  if (FFile.IsReadOnly()) MRVRaise(errors::ChangeOnReadOnlyDatabase, FFile.FileName());
  if (!FImage.LockDBHeader(true)) MRVRaise(errors::DatabaseLockedOnCommit);
  THeaderLockGuard guard(FImage);
  const bool journaled = FJournal.Attached();
  if (journaled) ProtectCommit(*info);
  TMRVDBHeader& header = FImage.Header();
  // From here on the file may hold a part of the commit: a failure is undone
  // at once (see UndoFailedCommit).
  try {
    FImage.ReadDBHeader();
    header.WriteChangesState = kWriteChangesWriting;
    FImage.WriteDBHeader();
    RunCommit(*info);
    // The map and the counts as the commit's allocations and releases left them.
    FDatabaseFreeSpaceManager->Flush();
    header.State = NextCommitState(header.State);
    header.WriteChangesState = kWriteChangesIdle;
    FImage.WriteDBHeader();
    if (journaled) {
      FJournal.Commit();
    } else if (CommitIsDurable()) {
      FFile.FlushFileBuffers();
    }
  } catch (...) {
    SetCommitFailed(true);
    UndoFailedCommit(journaled);
    throw;
  }
}

// Neither the file nor the cache may show a part of a failed commit (the
// cache holds the pages written so far). The journal puts the file back as
// the last commit left it, which also undoes every allocation and release
// since then: every cached page and every pending change goes, and the
// header and the free-space map are read again. Without a journal, or when
// writing back fails too, the file keeps the header saying "writing" and
// the journal for the next writer, and nothing more is done here.
void TMRVDiskPageManager::UndoFailedCommit(bool journaled) noexcept {
  DiscardAllPages();
  ForgetReadAhead();
  FKnownMaxChainLength = -1;
  try {
    if (!journaled) MRVRaise(errors::ReopenAfterFailedCommit, FFile.FileName());
    FJournal.Restore();
    FFile.ForgetFailedWrites();
    FImage.ReadDBHeader();
    const TMRVDBHeader& header = FImage.Header();
    FDatabaseFreeSpaceManager = std::make_unique<TMRVDatabaseFreeSpaceManager>(
        FStore, header.PageCountInExtent, header.TotalPageCount, header.LastUsedPageNo);
    FDatabaseFreeSpaceManager->SetSoleWriter(true);
    SetCommitFailed(false);
  } catch (...) {
    FNeedsReopen = true;
  }
}

// Saves, in one batch, what the commit will overwrite: the prefix, every
// changed page and every page to release. Pages the session added have no
// committed bytes to save.
void TMRVDiskPageManager::ProtectCommit(const TMRVSessionPageInfo& info) {
  std::vector<int32_t> added(info.AddedPageNumbers.Items().begin(), info.AddedPageNumbers.Items().end());
  std::sort(added.begin(), added.end());
  std::vector<int64_t> units{TMRVJournal::kPrefixUnit};
  for (const int32_t pageNo : info.DirtyPages.PageNumbers()) {
    if (std::binary_search(added.begin(), added.end(), pageNo)) {
      FJournal.Skip(pageNo);
    } else {
      units.push_back(pageNo);
    }
  }
  for (const int32_t pageNo : info.RemovedPageNumbers.Items()) units.push_back(pageNo);
  // The map is written when the commit releases pages or allocations made
  // before it are still to be written.
  FJournal.Protect(units,
                   info.RemovedPageNumbers.ItemCount() > 0 || FDatabaseFreeSpaceManager->HasPendingWrites());
}

void TMRVDiskPageManager::CancelChanges(int32_t sessionID) {
  // Forgetting what the owner kept is right whether or not the rollback succeeds.
  if (FAfterCancel) FAfterCancel(sessionID);
  if (FNeedsReopen) MRVRaise(errors::ReopenAfterFailedCommit, FFile.FileName());
  const TMRVSessionPageInfo* info = FindSession(sessionID);
  if (info != nullptr && FJournal.Attached()) {
    for (const int32_t pageNo : info->AddedPageNumbers.Items()) FJournal.Skip(pageNo);
  }
  FReleasingAdded = true;
  try {
    TMRVPageManager::CancelChanges(sessionID);
  } catch (...) {
    FReleasingAdded = false;
    throw;
  }
  FReleasingAdded = false;
  // What is left of the allocations reaches the file now (usually nothing:
  // they were kept in memory and are given back).
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->Flush();
}

void TMRVDiskPageManager::InternalAddPage(TMRVPage& page) {
  CheckOpen();
  FKnownMaxChainLength = -1;  // the file may grow
  page.SetPageNo(FDatabaseFreeSpaceManager->GetPage(kNoPageNo));
  page.AllocPageBuffer();
}

void TMRVDiskPageManager::InternalRemovePage(int32_t pageNo) {
  if (!FReleasingAdded) {
    std::array<uint8_t, 4> released{};
    MRVStoreLE(released.data(), kReleasedPageState);
    FImage.WritePageRegion(released, pageNo, TMRVDiskPageHeader::kStateOffset, errors::WritePageStateFailed);
  }
  FDatabaseFreeSpaceManager->FreePage(pageNo, false);
}

void TMRVDiskPageManager::InternalShrink() {
  FKnownMaxChainLength = -1;
  FDatabaseFreeSpaceManager->TruncateFreeTail();
}

bool TMRVDiskPageManager::Enciphers(const TMRVPage& page) const {
  return FImage.Header().Encrypted && !FDatabaseFreeSpaceManager->IsFreeSpacePage(page.PageNo());
}

bool TMRVDiskPageManager::BeginRead() noexcept {
  if (FViewDepth++ > 0 || !FFile.IsOpened() || !FFile.IsReadOnly() || FNeedsReopen) return false;
  FViewError = nullptr;
  try {
    // The writer holds this lock from before a commit's first write to after
    // its last: taking it waits for a commit in progress and keeps the next
    // one from beginning.
    if (!FImage.LockDBHeader(true)) MRVRaise(errors::DatabaseLockedOnOpen);
    FViewLocked = true;
    FImage.ReadDBHeader();
    const TMRVDBHeader& header = FImage.Header();
    // Nobody commits while the lock is held here: a commit said to be under
    // way was interrupted, and the file is torn until a writer rolls it back.
    if (header.WriteChangesState == kWriteChangesWriting) MRVRaise(errors::DatabaseNeedsRecovery, FFile.FileName());
    if (header.State == FViewState) return false;
    FViewState = header.State;
    FKnownMaxChainLength = -1;
    ForgetReadAhead();
    DropCachedPages();
    return true;
  } catch (...) {
    FViewError = std::current_exception();
  }
  return false;
}

void TMRVDiskPageManager::EndRead() noexcept {
  if (FViewDepth == 0 || --FViewDepth > 0) return;
  FViewError = nullptr;
  if (!FViewLocked) return;
  FViewLocked = false;
  try {
    FImage.UnlockDBHeader();
  } catch (...) {
  }
}

int32_t TMRVDiskPageManager::RunLength(int32_t pageNo, int32_t longest) const {
  const int64_t left = int64_t{FImage.Header().TotalPageCount} - pageNo;
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, longest));
}

void TMRVDiskPageManager::ForgetReadAhead() {
  FReadAheadCount = 0;
  FRequestedEnd = FRequestedFirst;
  FScanRuns = 0;
  if (FReader) FReader->Drop();
}

bool TMRVDiskPageManager::ReadRun(int32_t pageNo, int32_t count) {
  const size_t pageSize = PageSize();
  const size_t size = static_cast<size_t>(count) * pageSize;
  const uint64_t position = FImage.PagePosition(pageNo);
  FReadAheadCount = 0;
  bool taken = false;
  if (FRequestedFirst != FRequestedEnd) {
    // The reader's oldest run, when it is this one; any other drops them all.
    const TMRVReadAheadTake take = FRequestedFirst == pageNo ? FFile.TakeReadAhead(*FReader, position, size, FReadAhead)
                                                             : TMRVReadAheadTake::rtRefused;
    taken = take == TMRVReadAheadTake::rtTaken;
    if (take == TMRVReadAheadTake::rtRefused) {
      ForgetReadAhead();
    } else {
      FRequestedFirst = pageNo + count;
    }
  }
  if (!taken) {
    const size_t longest = static_cast<size_t>(std::max(kReadAheadPages, kBackgroundRunPages)) * pageSize;
    if (FReadAhead.Size() < longest) FReadAhead = TMRVMemoryBlock(longest, false);
    // A run that cannot be read whole (the file ends sooner) leaves the page
    // to a read of its own.
    if (!FFile.ReadBuffer(FReadAhead.Span().first(size), position)) return false;
  }
  FReadAheadFirst = pageNo;
  FReadAheadCount = count;
  FReadAheadChange = FFile.ChangeCount();
  return true;
}

void TMRVDiskPageManager::RequestNextRuns() {
  // A reader of the file (not its writer) reads only inside its views, where
  // no commit runs: a read beside it could see one half done.
  if (FFile.IsReadOnly()) return;
  if (FRequestedFirst == FRequestedEnd) FRequestedFirst = FRequestedEnd = FReadAheadFirst + FReadAheadCount;
  try {
    if (!FReader) FReader = std::make_unique<TMRVBackgroundReader>();
  } catch (const std::exception&) {
    return;
  }
  for (;;) {
    const int32_t count = RunLength(FRequestedEnd, kBackgroundRunPages);
    if (count <= 1 ||
        !FFile.RequestReadAhead(*FReader, FImage.PagePosition(FRequestedEnd), static_cast<size_t>(count) * PageSize())) {
      return;
    }
    FRequestedEnd += count;
  }
}

bool TMRVDiskPageManager::FollowsLastRead(int32_t pageNo) const {
  return FLastReadPageNo != kNoPageNo && pageNo > FLastReadPageNo && pageNo - FLastReadPageNo <= kReadAheadGap;
}

bool TMRVDiskPageManager::ReadPageBytes(int32_t pageNo, std::span<uint8_t> bytes) {
  const size_t pageSize = PageSize();
  const auto inRun = [&] {
    return FReadAheadCount > 0 && FReadAheadChange == FFile.ChangeCount() && pageNo >= FReadAheadFirst &&
           pageNo - FReadAheadFirst < FReadAheadCount;
  };
  if (!inRun()) {
    const int32_t oldest = FRequestedFirst != FRequestedEnd ? RunLength(FRequestedFirst, kBackgroundRunPages) : 0;
    const bool requested = pageNo >= FRequestedFirst && pageNo - FRequestedFirst < oldest;
    const bool sequential = FSteppedForward && FollowsLastRead(pageNo);
    const int32_t first = requested ? FRequestedFirst : pageNo;
    const int32_t count = requested ? oldest : RunLength(pageNo, kReadAheadPages);
    // A run that goes on from the one before: a scan, not a few neighbouring
    // pages. A page past the reader's oldest run starts a run of its own,
    // which drops the reader's.
    const bool goesOn = requested || (FReadAheadCount > 0 && first == FReadAheadFirst + FReadAheadCount);
    if ((requested || sequential) && count > 1) {
      const int64_t start = NowNs();
      if (ReadRun(first, count)) {
        const int64_t end = NowNs();
        // The time a read of a run takes, learnt from the runs read here.
        if (!requested) FRunReadNs = end - start;
        const bool readsMatter = FBackgroundReads == TBackgroundReads::brAlways ||
                                 (FBackgroundReads == TBackgroundReads::brWhenReadsMatter &&
                                  start - FRunMadeAt < kBackgroundShare * FRunReadNs);
        FRunMadeAt = end;
        FScanRuns = goesOn ? FScanRuns + 1 : 0;
        if (FScanRuns >= kScanRunsBeforeBackground && readsMatter) RequestNextRuns();
      }
    }
  }
  FSteppedForward = FollowsLastRead(pageNo);
  FLastReadPageNo = pageNo;
  if (inRun()) {
    std::memcpy(bytes.data(), FReadAhead.Data() + static_cast<size_t>(pageNo - FReadAheadFirst) * pageSize, pageSize);
    return true;
  }
  return FFile.ReadBuffer(bytes, FImage.PagePosition(pageNo));
}

bool TMRVDiskPageManager::InternalReadPage(TMRVPage& page) {
  if (FViewError) std::rethrow_exception(FViewError);
  const std::span<uint8_t> bytes = page.Span().first(PageSize());
  if (!ReadPageBytes(page.PageNo(), bytes)) {
    page.SetState(kReleasedPageState);
    return false;
  }
  if (Enciphers(page)) {
    // Without a cipher, with a cipher code that names none, or when the
    // cipher fails, the data cannot be trusted: a checksum error.
    const bool deciphered =
        Cipher() != nullptr &&
        Cipher()->Decipher(page.Buffer()[TMRVDiskPageHeader::kCipherTypeOffset], page.DataSpan(), FPassword.Password);
    const uint32_t stored = MRVLoadLE<uint32_t>(page.Buffer() + TMRVDiskPageHeader::kCRC32Offset);
    if (!IgnoreCRCErrors() && (!deciphered || MRVCrc32(page.DataSpan()) != stored)) {
      MRVRaise(errors::DecryptPageCRCFailed, page.PageNo());
    }
  }
  page.SetReloaded(true);
  return true;
}

void TMRVDiskPageManager::InternalWritePage(TMRVPage& page) {
  TMRVPage* const one = &page;
  InternalWritePages({&one, 1});
}

bool TMRVDiskPageManager::WritesEnciphered(const TMRVPage& page) const {
  return Enciphers(page) && page.EncryptionEnabled();
}

std::span<const uint8_t> TMRVDiskPageManager::BytesToWrite(TMRVPage& page, std::span<uint8_t> copy) {
  if (!WritesEnciphered(page)) return page.Span().first(PageSize());
  // Never in clear: without a working cipher the page is not written.
  if (Cipher() == nullptr) MRVRaise(errors::NoCipherOnWrite, page.PageNo());
  // The page in memory stays plain: a copy is enciphered and written.
  page.Buffer()[TMRVDiskPageHeader::kCipherTypeOffset] = FPassword.CryptoAlgorithm;
  MRVStoreLE(page.Buffer() + TMRVDiskPageHeader::kCRC32Offset, MRVCrc32(page.DataSpan()));
  std::memcpy(copy.data(), page.Buffer(), PageSize());
  if (!Cipher()->Encipher(FPassword.CryptoAlgorithm, copy.subspan(PageHeaderSize()), FPassword.Password)) {
    MRVRaise(errors::CipherFailedOnWrite, page.PageNo());
  }
  return copy;
}

void TMRVDiskPageManager::InternalWritePages(std::span<TMRVPage* const> pages) {
  if (pages.empty()) return;
  const size_t pageSize = PageSize();
  for (size_t i = 1; i < pages.size(); ++i) {
    if (pages[i]->PageNo() != pages[0]->PageNo() + static_cast<int32_t>(i)) {
      MRVRaise(errors::InvalidPageNo, pages[i]->PageNo());
    }
  }
  // Enciphered copies, made only when a page needs one.
  TMRVMemoryBlock copies;
  std::vector<std::span<const uint8_t>> pieces(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    TMRVPage& page = *pages[i];
    page.SetState(MRVNextPageState(page.State()));
    if (copies.Size() == 0 && WritesEnciphered(page)) {
      copies = TMRVMemoryBlock(pages.size() * pageSize, false);
    }
    const std::span<uint8_t> copy =
        copies.Size() == 0 ? std::span<uint8_t>() : copies.Span().subspan(i * pageSize, pageSize);
    pieces[i] = BytesToWrite(page, copy);
  }
  FFile.WriteBuffers(pieces, FImage.PagePosition(pages[0]->PageNo()), errors::WritePageFailed);
  // The journal keeps what the file now holds, to save the page from memory
  // when the next commit changes it again.
  for (size_t i = 0; i < pages.size(); ++i) FJournal.KeepCopy(pages[i]->PageNo(), pieces[i]);
}

}  // namespace veltrane
