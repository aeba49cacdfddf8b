/*
 * Wraps one POSIX descriptor of a database file. It opens regular files only, creates files
 * exclusively, and places share-mode markers through TMRVByteLocks to decide whether an open may
 * write. Reads, writes, size and position calls go through Retry: when a call fails, the file is
 * reopened once, but only if the name still leads to the same device and inode, and the call is
 * repeated. FChangeCount rises on each open, reopen, write and resize, and read-ahead requests and
 * takes are tagged with it. Failures are kept in flags: FLocksLost makes CheckWritable refuse
 * writes, FWriteFailed records a failed write or resize, and FCriticalError records a failed lock
 * call.
 */
#include "storage/MRVDatabaseFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/MRVBackgroundReader.h"
#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "base/MRVFileIO.h"
#include "base/MRVFileOps.h"
#include "base/MRVMemory.h"
#include "base/MRVSystem.h"
#include "storage/MRVDBHeader.h"
#include "storage/MRVJournal.h"
#include "storage/MRVStorageErrors.h"

namespace veltrane {
namespace {

// Up to 3 reopen attempts with a 1000 ms pause between them, so at most 2 s of waiting.
constexpr int kReopenAttempts = 3;
constexpr uint32_t kReopenDelayMs = 1000;
// Each pass covers one race in which the name is created, removed or replaced by someone else
// between two steps.
constexpr int kOpenAttempts = 3;

// The search for an embedded image reads windows of this size; consecutive
// windows overlap by one byte less than the pattern, so no position is missed.
constexpr size_t kSearchWindow = 10000;
// The image is first looked for at position 0 with one read of this many bytes. A shorter file
// fails that read and falls through to the window search.
constexpr size_t kLeadingBytes = 92;

std::string ErrorText(int osError) {
  // ENODATA is the code ReadAll sets for a short read, so such failures are reported as end of
  // file.
  if (osError == ENODATA) return std::string(errors::EndOfFileText);
  if (osError == EBUSY) return std::string(errors::SharingViolationText);
  return std::strerror(osError);
}

bool SameFile(const struct stat& a, uint64_t device, uint64_t inode) {
  return static_cast<uint64_t>(a.st_dev) == device && static_cast<uint64_t>(a.st_ino) == inode;
}

// Whether the name still leads to the file open at `fd` (it was not removed or
// replaced while it was being opened).
bool NameLeadsTo(const std::string& name, int fd) {
  struct stat byFd {}, byName {};
  if (::fstat(fd, &byFd) != 0 || ::stat(name.c_str(), &byName) != 0) return false;
  // A link count of 0 means the file was unlinked after it was opened, so it is not accepted even
  // though the descriptor still works.
  return byFd.st_nlink > 0 && byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
}

// The error an open answers for a name that is not a regular file.
constexpr int kNotRegularFile = -1;

// Opens an existing regular file. Anything else (a named pipe, a device, a
// folder) is refused before it is read, as reading a pipe would wait for a
// writer: the open itself does not wait, and the descriptor is closed again.
int OpenRegular(const std::string& name, int flags, int& error) {
  int fd;
  do {
    // The open is retried when a signal interrupts it. O_NONBLOCK keeps the open of a named pipe
    // from waiting for a writer.
    fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A folder is reported as a non-regular file rather than as an OS error.
    error = errno == EISDIR ? kNotRegularFile : errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = kNotRegularFile;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

[[noreturn]] void RaiseOpenFailed(const std::string& name, int error) {
  if (error == kNotRegularFile) MRVRaise(errors::NotARegularFile, name);
  MRVRaise(errors::CannotOpenFile, name, error, ErrorText(error));
}

// An owned descriptor, closed when it goes.
class TFd {
 public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }
  int Get() const { return FFd; }
  // Hands the descriptor to the caller, who then owns it and must close it.
  int Release() { return std::exchange(FFd, -1); }
  void Reset(int fd = -1) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

// Opens an existing file and takes it exclusively, so that no other handle has
// it open while it is removed or renamed. An invalid descriptor when there is
// no such file; raises when another handle has it open.
TFd HoldExclusively(const std::string& name) {
  int error = 0;
  TFd fd(OpenRegular(name, O_RDONLY, error));
  // Any failure to open, not only a missing file, gives an invalid descriptor here.
  if (fd.Get() < 0) return TFd();
  TMRVByteLocks locks;
  // Attached as read-only, matching the O_RDONLY open.
  locks.Attach(fd.Get(), true);
  if (locks.AcquireShareMode(TMRVAccessMode::amReadOnly, TMRVShareMode::smExclusive, error) !=
      TMRVLockResult::lrDone) {
    MRVRaise(errors::FileHeldByOther, name);
  }
  return TFd(fd.Release());
}

// The write bits of the file's mode (checked as such: root may write anyway).
bool WritableByMode(const std::string& name) {
  struct stat st {};
  // If the file cannot be examined it counts as writable, so the open that follows reports the
  // actual error.
  return ::stat(name.c_str(), &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Whether the first byte can be written back with its own value.
bool FirstByteWritable(int fd) {
  uint8_t first = 0;
  size_t done = 0;
  if (!MRVReadAt(fd, std::span<uint8_t>(&first, 1), 0, done)) return false;
  // Writing the byte back with its own value leaves the contents unchanged. An empty file counts
  // as writable because there is nothing to write back.
  return done == 0 || MRVWriteAt(fd, std::span<const uint8_t>(&first, 1), 0);
}

// Open errors that mean "not for writing" rather than "not at all".
bool IsRefusal(int error) { return error == EBUSY || error == EACCES || error == EPERM || error == EROFS; }

bool IsImageStart(const uint8_t* p) {
  // The signature must be followed by the little-endian header size 76, which makes an 18-byte
  // pattern.
  return std::memcmp(p, kMRVSignature.data(), kMRVSignature.size()) == 0 &&
         MRVLoadLE<int16_t>(p + kMRVSignature.size()) == kDBHeaderSize;
}

}  // namespace

TMRVDatabaseFile::~TMRVDatabaseFile() {
  if (FOpened) CloseHandle();
}

void TMRVDatabaseFile::CheckOpened(std::string_view operation) const {
  if (!FOpened) MRVRaise(errors::OperationOnClosedFile, operation);
}

void TMRVDatabaseFile::CheckClosed(std::string_view operation) const {
  if (FOpened) MRVRaise(errors::OperationOnOpenedFile, operation);
}

void TMRVDatabaseFile::CheckWritable() const {
  if (FLocksLost) MRVRaise(errors::FileLocksLost, FFileName);
  // Lost locks are reported before the read-only state, because a handle without its locks must
  // not write even in read-write mode.
  if (FAccessMode == TMRVAccessMode::amReadOnly || FWritesRefused) MRVRaise(errors::WriteToReadOnlyFile, FFileName);
}

int TMRVDatabaseFile::OpenHandle(int& error) const {
  return OpenRegular(FFileName, FAccessMode == TMRVAccessMode::amReadWrite ? O_RDWR : O_RDONLY, error);
}

// Also clears the failure flags left by an earlier handle and records the file's identity for
// ReopenDatabaseFile.
void TMRVDatabaseFile::Establish(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  FDevice = static_cast<uint64_t>(st.st_dev);
  FInode = static_cast<uint64_t>(st.st_ino);
  FHandle = fd;
  ++FChangeCount;
  FOpened = true;
  FCriticalError = false;
  FLocksLost = false;
  FWriteFailed = false;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Does not reset FCriticalError, FLocksLost or FWriteFailed. They stay readable after close until
// the next Establish.
void TMRVDatabaseFile::CloseHandle() {
  ++FChangeCount;
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FOpened = false;
  FWritesRefused = false;
  FLocks.Detach();
  FLocks.Clear();
}

void TMRVDatabaseFile::CreateAndOpenFile(const std::string& fileName) {
  CheckClosed("CreateFile");
  if (fileName.empty()) MRVRaise(errors::BlankFileName);
  // Each pass handles a file that someone else created between the removal and the O_EXCL open.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    {
      // A file another handle has open is never replaced: that handle would
      // go on working on a file nobody else sees.
      TFd old = HoldExclusively(fileName);
      // A missing file gives an invalid descriptor, so nothing is removed. A file that another
      // handle holds raises inside HoldExclusively.
      if (old.Get() >= 0 && ::unlink(fileName.c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        MRVRaise(errors::CannotCreateFile, fileName, e, ErrorText(e));
      }
    }
    // O_EXCL makes the open fail rather than reuse a file created in the meantime.
    TFd fd(::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.Get() < 0) {
      const int e = errno;
      if (e == EEXIST) continue;  // created by someone else in between: look again
      MRVRaise(errors::CannotCreateFile, fileName, e, ErrorText(e));
    }
    FFileName = fileName;
    FAccessMode = TMRVAccessMode::amReadWrite;
    FShareMode = TMRVShareMode::smExclusive;
    FLocks.Clear();
    FLocks.Attach(fd.Get(), false);
    int error = 0;
    if (FLocks.AcquireShareMode(FAccessMode, FShareMode, error) != TMRVLockResult::lrDone) {
      // The descriptor is detached before it is closed, so FLocks keeps no reference to it.
      FLocks.Detach();
      MRVRaise(errors::CannotCreateFile, fileName, error, ErrorText(error));
    }
    Establish(fd.Release());
    return;
  }
  // Reached only after every attempt met a file that existed again.
  MRVRaise(errors::CannotCreateFile, fileName, EEXIST, ErrorText(EEXIST));
}

bool TMRVDatabaseFile::TryOpenFile(const std::string& fileName, TMRVAccessMode accessMode, TMRVShareMode shareMode,
                                   int& error) {
  FFileName = fileName;
  FAccessMode = accessMode;
  FShareMode = shareMode;
  const bool readOnly = accessMode == TMRVAccessMode::amReadOnly;
  // If every attempt finds the name replaced, the call fails with ENOENT.
  error = ENOENT;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    TFd fd(OpenHandle(error));
    if (fd.Get() < 0) return false;
    FLocks.Clear();
    FLocks.Attach(fd.Get(), readOnly);
    const TMRVLockResult r = FLocks.AcquireShareMode(accessMode, shareMode, error);
    // Detached until the name is confirmed, so a descriptor of a replaced file is never left
    // attached.
    FLocks.Detach();
    if (r != TMRVLockResult::lrDone) return false;
    // The file may have been removed or replaced between the open and the
    // share-mode markers; a removed file is never worked on.
    if (!NameLeadsTo(fileName, fd.Get())) {
      error = ENOENT;
      continue;
    }
    // Reattached only for the descriptor that is kept.
    FLocks.Attach(fd.Get(), readOnly);
    Establish(fd.Release());
    return true;
  }
  return false;
}

void TMRVDatabaseFile::OpenFile(const std::string& fileName, TMRVAccessMode accessMode,
                                TMRVShareMode shareMode) {
  CheckClosed("OpenFile");
  int error = 0;
  if (!TryOpenFile(fileName, accessMode, shareMode, error)) RaiseOpenFailed(fileName, error);
}

// Returns true when the file ended up open read-only and false when it is open for writing.
bool TMRVDatabaseFile::OpenDatabaseFile(const std::string& fileName, bool readOnly, bool exclusive) {
  CheckClosed("OpenFile");
  // A file without write bits goes straight to read-only, whatever the caller asked.
  readOnly = readOnly || !WritableByMode(fileName);
  if (!readOnly) {
    int error = 0;
    if (TryOpenFile(fileName, TMRVAccessMode::amReadWrite,
                    exclusive ? TMRVShareMode::smExclusive : TMRVShareMode::smShareDenyNone, error)) {
      // This handle's markers are in place before the others' are looked at,
      // so of two processes opening at once at least one ends up read-only.
      int probeError = 0;
      // In shared mode, another process's marker at kMarkerBase means this process falls back to
      // read-only.
      const bool shared = !exclusive && TMRVByteLocks::ProbeOther(FHandle, TMRVByteLocks::kMarkerBase, 1,
                                                                  probeError) != TMRVLockResult::lrDone;
      // Keeps read-write access only if no other writer was found and the first byte could be
      // written back.
      if (!shared && FirstByteWritable(FHandle)) return false;
      CloseHandle();
    } else if (!IsRefusal(error)) {
      RaiseOpenFailed(fileName, error);
    }
  }
  OpenFile(fileName, TMRVAccessMode::amReadOnly, TMRVShareMode::smShareDenyNone);
  return true;
}

void TMRVDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  // The descriptor is taken out first so that CloseHandle does not close it, and the close below
  // can report its own error.
  const int fd = FHandle;
  FHandle = -1;
  CloseHandle();
  // EINTR is not reported as a failure.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    const int e = errno;
    MRVRaise(errors::CannotCloseFile, FFileName, e, ErrorText(e));
  }
}

bool TMRVDatabaseFile::HandleUsable() const {
  if (FHandle < 0) return false;
  struct stat st {};
  // A descriptor whose fstat fails or shows another device or inode is treated as lost.
  return ::fstat(FHandle, &st) == 0 && SameFile(st, FDevice, FInode);
}

bool TMRVDatabaseFile::ReopenDatabaseFile() {
  if (!FOpened) return false;
  // A usable handle is kept unchanged, so Retry simply repeats the call on it.
  if (HandleUsable()) return true;
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FLocks.Detach();
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    if (attempt > 0) MRVSleep(kReopenDelayMs);
    int error = 0;
    TFd fd(OpenHandle(error));
    if (fd.Get() < 0) continue;
    struct stat st {};
    // Only the very file that was lost is taken back, never another file that
    // now carries its name.
    if (::fstat(fd.Get(), &st) != 0 || !SameFile(st, FDevice, FInode)) continue;
    FHandle = fd.Release();
    ++FChangeCount;
    ::posix_fadvise(FHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
    // If the locks cannot be taken again, the reopen still succeeds, but FLocksLost makes
    // CheckWritable refuse all writes.
    if (!FLocks.Reacquire(FHandle, FAccessMode == TMRVAccessMode::amReadOnly, FAccessMode, FShareMode)) {
      FLocksLost = true;
    }
    return true;
  }
  return false;
}

// FOpened stays set, so the next call through Retry or LockCall goes through ReopenDatabaseFile.
void TMRVDatabaseFile::SimulateLostHandle() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FLocks.Detach();
}

template <class F>
bool TMRVDatabaseFile::Retry(F&& op, int& osError) {
  if (op()) return true;
  // errno is saved before the reopen, which may change it.
  osError = errno;
  if (!ReopenDatabaseFile()) return false;
  if (op()) return true;
  osError = errno;
  return false;
}

void TMRVDatabaseFile::RaiseIo(const TMRVErrorDef& error, uint64_t position, uint64_t count, int osError) {
  // When the handle is gone, the position and size are reported as -1.
  int64_t filePosition = -1;
  int64_t fileSize = -1;
  if (FHandle >= 0) {
    filePosition = ::lseek(FHandle, 0, SEEK_CUR);
    struct stat st {};
    if (::fstat(FHandle, &st) == 0) fileSize = st.st_size;
  }
  MRVRaise(error, FFileName, position, count, filePosition, fileSize, osError, ErrorText(osError));
}

bool TMRVDatabaseFile::ReadAll(std::span<uint8_t> buffer, uint64_t position, int& osError) {
  CheckOpened("ReadBuffer");
  return Retry(
      [&] {
        size_t done = 0;
        if (!MRVReadAt(FHandle, buffer, position, done)) return false;
        if (done == buffer.size()) return true;
        // A short read becomes an error, so it is retried once and then reported as end of file.
        errno = ENODATA;
        return false;
      },
      osError);
}

// Returns false on an I/O failure instead of raising. CheckOpened can still raise.
bool TMRVDatabaseFile::ReadBuffer(std::span<uint8_t> buffer, uint64_t position) {
  int osError = 0;
  return ReadAll(buffer, position, osError);
}

void TMRVDatabaseFile::ReadBuffer(std::span<uint8_t> buffer, uint64_t position, const TMRVErrorDef& error) {
  int osError = 0;
  if (!ReadAll(buffer, position, osError)) RaiseIo(error, position, buffer.size(), osError);
}

bool TMRVDatabaseFile::RequestReadAhead(TMRVBackgroundReader& reader, uint64_t position, size_t size) {
  // The request is tagged with the current change count, and no request is made without a handle.
  return FHandle >= 0 && reader.Request(FHandle, position, size, FChangeCount);
}

TMRVReadAheadTake TMRVDatabaseFile::TakeReadAhead(TMRVBackgroundReader& reader, uint64_t position, size_t size,
                                                  TMRVMemoryBlock& into) {
  // Passes the current change count, so the reader can compare it with the count the request was
  // tagged with.
  return reader.Take(position, size, FChangeCount, into);
}

void TMRVDatabaseFile::WriteBuffer(std::span<const uint8_t> buffer, uint64_t position,
                                   const TMRVErrorDef& error) {
  WriteBuffers({&buffer, 1}, position, error);
}

void TMRVDatabaseFile::WriteBuffers(std::span<const std::span<const uint8_t>> pieces, uint64_t position,
                                    const TMRVErrorDef& error) {
  CheckOpened("WriteBuffer");
  CheckWritable();
  // Raised before the write, so a change is recorded even when the write fails.
  ++FChangeCount;
  uint64_t count = 0;
  for (const std::span<const uint8_t> piece : pieces) count += piece.size();
  // The observer is told the position and the total byte count before anything reaches the file.
  if (FObserver != nullptr) FObserver->BeforeWrite(position, count);
  int osError = 0;
  if (!Retry([&] { return MRVFileOps().WriteAtV(FHandle, pieces, position); }, osError)) {
    // Marks the failed write before raising. Neither the failure nor the raise undoes the pieces
    // that were already written.
    FWriteFailed = true;
    RaiseIo(error, position, count, osError);
  }
}

uint64_t TMRVDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  struct stat st {};
  int osError = 0;
  if (!Retry([&] { return ::fstat(FHandle, &st) == 0; }, osError)) {
    MRVRaise(errors::CannotGetSize, FFileName, osError, ErrorText(osError));
  }
  return static_cast<uint64_t>(st.st_size);
}

void TMRVDatabaseFile::SetSize(uint64_t size) {
  CheckOpened("SetSize");
  CheckWritable();
  // The change count rises and the observer is told the new size before the file is resized.
  ++FChangeCount;
  if (FObserver != nullptr) FObserver->BeforeResize(size);
  int osError = 0;
  if (!Retry([&] { return MRVFileOps().Truncate(FHandle, size); }, osError)) {
    FWriteFailed = true;
    MRVRaise(errors::CannotTruncate, FFileName, size, osError, ErrorText(osError));
  }
}

uint64_t TMRVDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  off_t at = -1;
  int osError = 0;
  if (!Retry([&] { return (at = ::lseek(FHandle, 0, SEEK_CUR)) >= 0; }, osError)) {
    MRVRaise(errors::CannotGetPosition, FFileName, osError, ErrorText(osError));
  }
  return static_cast<uint64_t>(at);
}

void TMRVDatabaseFile::SetPosition(uint64_t position) {
  CheckOpened("SetPosition");
  int osError = 0;
  if (!Retry([&] { return ::lseek(FHandle, static_cast<off_t>(position), SEEK_SET) >= 0; }, osError)) {
    RaiseIo(errors::CannotSetPosition, position, 0, osError);
  }
}

uint64_t TMRVDatabaseFile::Seek(int64_t offset, TMRVSeekOrigin origin) {
  CheckOpened("Seek");
  // Any origin other than the beginning or the current position is taken as the end of the file.
  const int whence = origin == TMRVSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TMRVSeekOrigin::soCurrent ? SEEK_CUR
                                                           : SEEK_END;
  off_t at = -1;
  int osError = 0;
  if (!Retry([&] { return (at = ::lseek(FHandle, static_cast<off_t>(offset), whence)) >= 0; }, osError)) {
    RaiseIo(errors::CannotSetPosition, static_cast<uint64_t>(offset), 0, osError);
  }
  return static_cast<uint64_t>(at);
}

void TMRVDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  int osError = 0;
  if (!Retry([&] { return MRVFileOps().Sync(FHandle); }, osError)) {
    MRVRaise(errors::CannotFlush, FFileName, osError, ErrorText(osError));
  }
}

bool TMRVDatabaseFile::LockCall(bool lock, uint64_t offset, uint64_t count) {
  CheckOpened(lock ? "LockByte" : "UnlockByte");
  int error = 0;
  auto attempt = [&] { return lock ? FLocks.Lock(offset, count, error) : FLocks.Unlock(offset, count, error); };
  // lrConflict means another holder has the bytes. It is answered as false and not raised.
  TMRVLockResult r = attempt();
  if (r == TMRVLockResult::lrFailed) {
    // Not another holder but a broken handle: never report such a lock as
    // taken, or two processes could both write.
    FCriticalError = true;
    if (ReopenDatabaseFile()) {
      FCriticalError = false;
      // The same lock or unlock is tried once more on the reopened handle.
      r = attempt();
    }
    if (r == TMRVLockResult::lrFailed) {
      FCriticalError = true;
      MRVRaise(lock ? errors::ByteLockFailed : errors::ByteUnlockFailed, count, offset, FFileName, error,
               ErrorText(error));
    }
  }
  return r == TMRVLockResult::lrDone;
}

bool TMRVDatabaseFile::LockByte(uint64_t offset, uint64_t count) { return LockCall(true, offset, count); }

bool TMRVDatabaseFile::UnlockByte(uint64_t offset, uint64_t count) { return LockCall(false, offset, count); }

bool TMRVDatabaseFile::IsRegionLocked(uint64_t offset, uint64_t count) {
  CheckOpened(count == 1 ? "IsByteLocked" : "IsRegionLocked");
  int error = 0;
  TMRVLockResult r = FLocks.Probe(offset, count, error);
  if (r == TMRVLockResult::lrFailed && ReopenDatabaseFile()) r = FLocks.Probe(offset, count, error);
  if (r == TMRVLockResult::lrFailed) {
    FCriticalError = true;
    MRVRaise(errors::ByteLockFailed, count, offset, FFileName, error, ErrorText(error));
  }
  // Only a conflict counts as locked. A free region answers false.
  return r == TMRVLockResult::lrConflict;
}

bool TMRVDatabaseFile::OtherWriterActive() const {
  CheckOpened("IsRegionLocked");
  int error = 0;
  // There is no reopen here. A failed probe answers false.
  return TMRVByteLocks::ProbeOtherWriter(FHandle, error) == TMRVLockResult::lrConflict;
}

bool TMRVDatabaseFile::FindSignature(uint64_t& offset) {
  // The file position is restored when the search ends, whether it returns or raises.
  const uint64_t saved = GetPosition();
  struct TRestore {
    TMRVDatabaseFile& File;
    uint64_t Position;
    ~TRestore() {
      try {
        File.SetPosition(Position);
      } catch (...) {
      }
    }
  } restore{*this, saved};

  const size_t patternSize = kMRVSignature.size() + sizeof(int16_t);
  uint8_t leading[kLeadingBytes];
  if (ReadBuffer(leading, 0) && IsImageStart(leading)) {
    offset = 0;
    return true;
  }
  const uint64_t size = GetSize();
  TMRVMemoryBlock window(kSearchWindow, false);
  // Consecutive windows overlap by 17 bytes. The first window covers bytes 0 to 9999 and the next
  // starts at 9983, so a pattern across a window edge is still found.
  for (uint64_t start = 0; start + patternSize <= size; start += kSearchWindow - (patternSize - 1)) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kSearchWindow, size - start));
    // A failed read ends the search as not found.
    if (!ReadBuffer(window.Span().first(count), start)) return false;
    for (size_t i = 0; i + patternSize <= count; ++i) {
      if (IsImageStart(window.Data() + i)) {
        offset = start + i;
        return true;
      }
    }
    // Stops once a window has reached the end of the file.
    if (start + count >= size) break;
  }
  return false;
}

bool TMRVDatabaseFile::MustOpenReadOnly(const std::string& fileName) {
  struct stat st {};
  // A name that cannot be examined returns false, so that opening it reports the reason.
  if (::stat(fileName.c_str(), &st) != 0) return false;  // opening it will report why
  if (!WritableByMode(fileName)) return true;
  int error = 0;
  TFd fd(OpenRegular(fileName, O_RDWR, error));
  if (fd.Get() < 0) return true;
  TMRVByteLocks locks;
  locks.Attach(fd.Get(), false);
  // If another handle holds the file, it must be opened read-only.
  if (locks.AcquireShareMode(TMRVAccessMode::amReadWrite, TMRVShareMode::smExclusive, error) !=
      TMRVLockResult::lrDone) {
    return true;
  }
  return !FirstByteWritable(fd.Get());
}

void TMRVDatabaseFile::DeleteDatabaseFile(const std::string& fileName) {
  TFd held = HoldExclusively(fileName);
  // The file is held exclusively while it is removed, so a file that another handle has open
  // raises instead of being deleted.
  if (held.Get() < 0 || ::unlink(fileName.c_str()) != 0) {
    const int e = held.Get() < 0 ? ENOENT : errno;
    MRVRaise(errors::CannotDeleteFile, fileName, e, ErrorText(e));
  }
  // A journal left behind would be applied to the next file of that name.
  ::unlink(MRVJournalFileName(fileName).c_str());
  // The folder is synced so that the removal reaches the disk.
  SyncFolderOf(fileName);
}

void TMRVDatabaseFile::SyncFolderOf(const std::string& fileName) {
  const std::string folder = MRVDirectoryOf(fileName);
  if (!MRVFileOps().SyncDirectory(folder)) {
    const int e = errno;
    MRVRaise(errors::DirectorySyncFailed, folder, e, ErrorText(e));
  }
}

void TMRVDatabaseFile::RenameDatabaseFile(const std::string& fileName, const std::string& newFileName) {
  TFd source = HoldExclusively(fileName);
  // The target is held too, so an existing target that another handle has open raises instead of
  // being replaced.
  TFd target = HoldExclusively(newFileName);
  if (source.Get() < 0 || ::rename(fileName.c_str(), newFileName.c_str()) != 0) {
    const int e = source.Get() < 0 ? ENOENT : errno;
    MRVRaise(errors::CannotRenameFile, fileName, newFileName, e, ErrorText(e));
  }
  // An interrupted commit's journal follows its file; a journal of the
  // replaced file is no longer wanted.
  const std::string journal = MRVJournalFileName(fileName);
  const std::string newJournal = MRVJournalFileName(newFileName);
  // If the journal cannot be moved, for example because there is none, any journal left under the
  // new name is removed.
  if (::rename(journal.c_str(), newJournal.c_str()) != 0) ::unlink(newJournal.c_str());
  SyncFolderOf(newFileName);
  // When the folders differ, both are synced, because both folder entries changed.
  if (MRVDirectoryOf(fileName) != MRVDirectoryOf(newFileName)) SyncFolderOf(fileName);
}

}  // namespace veltrane
