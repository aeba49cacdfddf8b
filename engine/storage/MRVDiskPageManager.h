// The disk page manager: the page manager over one database file. It creates
// and opens the file's prefix, allocates and releases page numbers through the
// free-space map, reads and writes pages (enciphering their data in a database
// with a password), and wraps every commit in the header protocol: the header
// says "writing" before the first page is written and "idle", with the commit
// counter increased, after the last one, so that an interrupted commit is
// detected when the file is opened next.
//
// A writer's commits also go through the rollback journal (TMRVJournal): a
// commit, and every allocation or release since the last one, is rolled back
// as a whole when the process or the machine dies before the commit ended.
// The journal is rolled back when a writer opens the file, before anything
// else; a read-only opener refuses a file whose commit was interrupted. A
// commit that fails after it began to overwrite the file is rolled back at
// once by its own writer, which drops every cached page and pending change
// with it; when that fails too, every further call is refused until the
// file is reopened. A writer that cannot create the journal beside the file
// opens it read-only and says why.
//
// A process that is not the file's writer reads it in views: a view waits
// for a commit in progress and holds the header lock, so that no commit
// begins until it ends, and drops the cached pages when the header's commit
// counter moved since the last one. The database data object opens one
// around each operation.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/MRVFileOps.h"
#include "core/MRVPageManager.h"
#include "core/MRVPassword.h"
#include "storage/MRVDBHeader.h"
#include "storage/MRVDatabaseFile.h"
#include "storage/MRVFreeSpace.h"
#include "storage/MRVJournal.h"

namespace veltrane {

class TMRVBackgroundReader;

// The cipher the storage layer calls, in place, on the control block and on
// the data of every enciphered page. Each call stands alone (a fresh cipher
// state per buffer). The answer is false when the cipher failed: the storage
// layer then writes nothing (never the clear bytes), and a page or control
// block that failed to decipher counts as failing its checksum.
class TMRVPageCipher {
 public:
  virtual ~TMRVPageCipher() = default;
  virtual bool Encipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) = 0;
  virtual bool Decipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) = 0;
  // The database of the password closed: whatever was kept for it goes.
  virtual void Forget(std::string_view /*password*/) {}
};

// The process's cipher: the engine's own (MRVStandardCipher) unless another
// is installed; with none installed (nullptr), databases with a password can
// be neither created nor opened. An installed cipher must outlive every
// database opened while it is installed.
TMRVPageCipher* MRVPageCipher();
void MRVSetPageCipher(TMRVPageCipher* cipher);

// What a session learnt about a table's pages (multi-user freshness).
struct TMRVDTPCTableInfo {
  int32_t TableID = 0;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  int32_t TableState = -1;  // -1: not loaded yet
};

// Per session (index SessionID + 2) the working tables and their infos.
class TMRVDiskTablePagesCacheManager {
 public:
  // The table's info for the session, created when missing.
  TMRVDTPCTableInfo& TableInfo(int32_t sessionID, int32_t tableID);
  const TMRVDTPCTableInfo* FindTableInfo(int32_t sessionID, int32_t tableID) const;
  // The tables a session works on (locked tables).
  std::span<const int32_t> WorkingTables(int32_t sessionID) const;
  void LockTable(int32_t sessionID, int32_t tableID, bool shared);
  // When both lock counters return to zero the table's info is reset.
  void UnlockTable(int32_t sessionID, int32_t tableID, bool shared);
  void Clear() { FSessions.clear(); }

 private:
  struct TSession {
    std::vector<int32_t> WorkingTables;
    std::vector<TMRVDTPCTableInfo> Tables;
  };
  TSession* FindSession(int32_t sessionID);
  const TSession* FindSession(int32_t sessionID) const;
  std::vector<TSession> FSessions;
};

class TMRVDiskPageManager : public TMRVPageManager {
 public:
  // When the file's writer reads the runs of a scan on a thread beside it:
  // while reading them takes a good share of the scan's time (the default),
  // always, or never.
  enum class TBackgroundReads : uint8_t { brWhenReadsMatter, brAlways, brNever };

  TMRVDiskPageManager();
  ~TMRVDiskPageManager() override;
  void SetBackgroundReads(TBackgroundReads reads) { FBackgroundReads = reads; }

  // Creates the file with the prefix of an empty database and keeps it open.
  void CreateAndOpenDatabase(const std::string& fileName, const TMRVPassword& password, uint16_t pageSize,
                             uint16_t extentPageCount);
  // Opens and checks a database file. `readOnly` in: requested; out: how it
  // was opened. `repairNeeded` out: a commit was interrupted or the file is of
  // the old format. `multiUser` is forced off with `exclusive`.
  void OpenDatabase(const std::string& fileName, const TMRVPassword& password, bool& readOnly, bool& repairNeeded,
                    bool exclusive, bool& multiUser);
  // Closes the file (a failing close counts as closed); uncommitted changes
  // are rolled back and every cached page is dropped.
  void CloseDatabase();
  bool IsOpen() const { return FFile.IsOpened(); }
  // Opened read-only, or a commit, a write or the journal failed since it was
  // opened.
  bool ReadOnly() const {
    return FFile.IsReadOnly() || CommitFailed() || FFile.WriteFailed() || FJournal.Broken() || FNeedsReopen;
  }
  // A failed commit could not be undone: every call but the close is refused.
  bool NeedsReopen() const { return FNeedsReopen; }

  // A view of the file for a process that is not its writer (see above);
  // nested views share the outermost one. BeginRead answers whether the
  // file changed since the last view (the cached pages were dropped). A view
  // that cannot begin raises at its first page read. A writer's views do
  // nothing.
  bool BeginRead() noexcept;
  void EndRead() noexcept;

  // Takes no more changes until the file is closed: allocations, releases,
  // commits and header writes are refused as on a read-only file. For a
  // process that opened the file read-write but is not its writer.
  void SetReadOnly();
  // Raises the reason why the database takes no changes, if it takes none.
  void CheckChangesAllowed() const { CheckWritable(); }

  // Whether each commit waits for the device (full, the default) or not.
  void SetDurability(TMRVDurability durability);
  TMRVDurability Durability() const { return FDurability; }
  // Whether a commit that returned is on the device.
  bool CommitIsDurable() const { return FDurability == TMRVDurability::drFull; }
  // Whether a writer's changes go through the rollback journal; on by
  // default. Takes effect when the database is opened next. An interrupted
  // commit's journal is rolled back on opening either way.
  void SetUseJournal(bool value) { FUseJournal = value; }
  bool UseJournal() const { return FUseJournal; }
  // Whether the last opening rolled back an interrupted commit.
  bool RolledBackOnOpen() const { return FRolledBackOnOpen; }
  TMRVJournal& Journal() { return FJournal; }
  bool Exclusive() const { return FExclusive; }
  const std::string& FileName() const { return FFile.FileName(); }
  const TMRVPassword& Password() const { return FPassword; }
  bool Encrypted() const { return FImage.Header().Encrypted; }

  // Draws a new object identifier; the arguments are not used, the wait is
  // the database's standard one.
  int32_t GetNextObjectID(int32_t tryCount = 0, int32_t delayMs = 0);
  void InitObjectID(int32_t tryCount = 0, int32_t delayMs = 0);
  // Shortens the page array to end at the last page in use.
  void TruncateDatabase();
  void FlushBuffers();

  // Bytes inside one page straight on disk, bypassing the cache.
  void ReadPageRegion(std::span<uint8_t> buffer, int32_t pageNo, uint32_t offset);
  void WritePageRegion(std::span<const uint8_t> buffer, int32_t pageNo, uint32_t offset);

  bool LockDBHeader(bool wait = true) { return FImage.LockDBHeader(wait); }
  void UnlockDBHeader() { FImage.UnlockDBHeader(); }
  bool LockFreeSpaceManager(bool wait = true) { return FImage.LockFreeSpaceManager(wait); }
  void UnlockFreeSpaceManager() { FImage.UnlockFreeSpaceManager(); }
  bool LockTables(bool wait = true) { return FImage.LockTables(wait); }
  void UnlockTables() { FImage.UnlockTables(); }
  bool LockLastObjectID(bool wait = true) { return FImage.LockLastObjectID(wait); }
  void UnlockLastObjectID() { FImage.UnlockLastObjectID(); }
  // Byte locks on a byte of a page's area in the file, without waiting.
  bool LockPageByte(int32_t pageNo, uint32_t offset);
  bool UnlockPageByte(int32_t pageNo, uint32_t offset);
  bool IsPageByteLocked(int32_t pageNo, uint32_t offset);
  bool IsPageRegionLocked(int32_t pageNo, uint32_t offset, uint32_t count);
  // How long the database's byte locks are waited for (tests shorten it).
  void SetLockWait(TMRVLockWait wait) { FImage.SetLockWait(wait); }
  const TMRVLockWait& LockWait() const { return FImage.LockWait(); }

  const TMRVDBHeader& GetDBHeader() const { return FImage.Header(); }
  const TMRVCryptoHeader& GetCryptoHeader() { return FImage.CryptoHeader(); }
  TMRVDatabaseImage& Image() { return FImage; }
  TMRVDatabaseFile& File() { return FFile; }
  TMRVDatabaseFreeSpaceManager& FreeSpaceManager();
  TMRVDiskTablePagesCacheManager& TablePagesCacheManager() { return FTablePagesCacheManager; }
  // The cipher of this page manager; the process's cipher unless set.
  void SetCipher(TMRVPageCipher* cipher) { FCipher = cipher; }

  int32_t GetPageCount() override;
  bool PageIsCurrent(int32_t sessionID, TMRVPage& page) override;
  void MarkPageCurrent(int32_t sessionID, TMRVPage& page) override;
  void RemovePage(int32_t sessionID, int32_t pageNo) override;
  TMRVPage* GetPage(int32_t sessionID, int32_t pageNo, uint16_t pageType = kAnyPageType,
                    bool synchronizeAllowed = false) override;
  void ApplyChanges(int32_t sessionID) override;
  void CancelChanges(int32_t sessionID) override;
  // What the owner of the page manager keeps of a session's changes in
  // memory until its commit: `beforeCommit` writes it into the session's
  // pages as a commit of that session begins (its failure fails the commit),
  // `afterCancel` forgets it as the session's pages are rolled back. The
  // owner of both must outlive their use by this page manager.
  void SetSessionHooks(std::function<void(int32_t)> beforeCommit, std::function<void(int32_t)> afterCancel) {
    FBeforeCommit = std::move(beforeCommit);
    FAfterCancel = std::move(afterCancel);
  }
  void SynchronizePage(TMRVPage& page) override;
  // Pages the file holds: a chain longer than that runs in a circle. A
  // writer remembers the count until its own allocations, releases or
  // truncations may change the file's size (no other process changes it
  // then); a read-only opener asks the file each time.
  int32_t MaxChainLength() override;
  int32_t CurrentMaxChainLength() override;

 protected:
  void InternalAddPage(TMRVPage& page) override;
  void InternalRemovePage(int32_t pageNo) override;
  bool InternalReadPage(TMRVPage& page) override;
  void InternalWritePage(TMRVPage& page) override;
  // One write for the run; the journal keeps a copy of each page as written.
  void InternalWritePages(std::span<TMRVPage* const> pages) override;
  // 256 KB of 4 KB pages: the file takes a run in large blocks, several
  // times faster than page by page. A commit that fails part-way keeps the
  // whole run listed, and a retry writes it again.
  size_t CommitRunPages() const override { return 64; }
  void InternalShrink() override;
  void CheckWritable() const override;

 private:
  void CheckOpen() const;
  TMRVPageCipher* Cipher() const { return FCipher != nullptr ? FCipher : MRVPageCipher(); }
  bool Enciphers(const TMRVPage& page) const;
  // Whether the page goes to the file enciphered (from a copy).
  bool WritesEnciphered(const TMRVPage& page) const;
  // The bytes that go to the file for the page: its own, or, when it is
  // enciphered, `copy` (a page long) filled with the enciphered bytes.
  std::span<const uint8_t> BytesToWrite(TMRVPage& page, std::span<uint8_t> copy);
  void CheckPassword();
  void CloseAfterFailure() noexcept;
  void AttachJournal();
  void ProtectCommit(const TMRVSessionPageInfo& info);
  void UndoFailedCommit(bool journaled) noexcept;
  // Why the open file is not the database a journal was made for; empty
  // when it is.
  std::string JournalMismatch(const TMRVJournalOwner& owner);
  // Opens the file read-only when no journal can be created beside it.
  void ProbeJournal(bool& readOnly);
  // The stored bytes of a page. A read a little past the last one reads a
  // run of the pages that follow with the same call, and later reads of
  // those pages take them from that run while the file has not changed.
  // The file's writer has the run after that one read beside it meanwhile.
  bool ReadPageBytes(int32_t pageNo, std::span<uint8_t> bytes);
  // Makes the run of `count` pages from `pageNo` the run read ahead, from
  // the reader when it holds that run, else from the file.
  bool ReadRun(int32_t pageNo, int32_t count);
  // Keeps the reader's queue full with the runs after the one read ahead.
  void RequestNextRuns();
  // The pages from `pageNo` to the file's end, at most `longest`.
  int32_t RunLength(int32_t pageNo, int32_t longest) const;
  // Whether a read of `pageNo` lies a little past the page read last.
  bool FollowsLastRead(int32_t pageNo) const;
  void ForgetReadAhead();

  TMRVDatabaseFile FFile;
  TMRVJournal FJournal{FFile};
  TMRVDatabaseImage FImage{FFile};
  TMRVDiskFreeSpaceStore FStore{FImage};
  std::unique_ptr<TMRVDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  TMRVDiskTablePagesCacheManager FTablePagesCacheManager;
  TMRVPassword FPassword;
  bool FExclusive = false;
  // Set while a rollback gives back the pages its session added: the file
  // holds nothing of theirs to mark released.
  bool FReleasingAdded = false;
  TMRVPageCipher* FCipher = nullptr;
  TMRVDurability FDurability = TMRVDurability::drFull;
  // MaxChainLength as last asked of the file; -1 when it must be asked again.
  int32_t FKnownMaxChainLength = -1;
  bool FUseJournal = true;
  bool FRolledBackOnOpen = false;
  bool FNeedsReopen = false;
  // The error of creating the journal, when that made the file read-only.
  int FNoJournalError = 0;
  // The reader's view: nesting depth, whether it holds the header lock, the
  // commit counter its cached pages belong to, and why it could not begin.
  int32_t FViewDepth = 0;
  bool FViewLocked = false;
  int32_t FViewState = 0;
  std::exception_ptr FViewError;
  // The run read ahead: its first page, its page count and the file's change
  // count when it was read; the page read last.
  TMRVMemoryBlock FReadAhead;
  int32_t FReadAheadFirst = kNoPageNo;
  int32_t FReadAheadCount = 0;
  uint64_t FReadAheadChange = 0;
  int32_t FLastReadPageNo = kNoPageNo;
  // Whether the page read last lay a little past the one before it.
  bool FSteppedForward = false;
  // Runs read in a row, each going on from the one before; the time the last
  // run read here took, and when the last run was ready (monotonic clock).
  int32_t FScanRuns = 0;
  int64_t FRunReadNs = 0;
  int64_t FRunMadeAt = 0;
  TBackgroundReads FBackgroundReads = TBackgroundReads::brWhenReadsMatter;
  // The runs asked of the reader, one after the other from the first page to
  // the end page (equal: none); the reader is made when the writer's
  // sequential reads first need it.
  std::unique_ptr<TMRVBackgroundReader> FReader;
  int32_t FRequestedFirst = kNoPageNo;
  int32_t FRequestedEnd = kNoPageNo;
  std::function<void(int32_t)> FBeforeCommit;
  std::function<void(int32_t)> FAfterCancel;
};

}  // namespace veltrane
