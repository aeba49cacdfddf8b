// The database file object: the one handle through which every byte of a
// database file passes. Positioned reads and writes, size changes, flushes,
// byte-range locks and share modes, the search for an image embedded in a
// larger file, and the recovery of a lost handle.
//
// Every failed operation is tried once more after the handle was checked and,
// when it is no longer usable, opened again by name. A reopened handle takes
// its share mode and every lock it held again; when another process got one of
// them in between, the file can no longer be written through this object.
//
// Writes, size changes and flushes go through the calls of MRVFileOps(). An
// observer may be told of every write and size change before it is made (the
// rollback journal saves the bytes about to be overwritten).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/MRVConst.h"
#include "storage/MRVByteLocks.h"

namespace veltrane {

class TMRVBackgroundReader;
enum class TMRVReadAheadTake : uint8_t;
class TMRVMemoryBlock;

enum class TMRVSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// Told of a change to a file before it is made; raising stops the change.
class TMRVFileWriteObserver {
 public:
  virtual ~TMRVFileWriteObserver() = default;
  virtual void BeforeWrite(uint64_t position, uint64_t count) = 0;
  virtual void BeforeResize(uint64_t newSize) = 0;
};

class TMRVDatabaseFile {
 public:
  TMRVDatabaseFile() = default;
  TMRVDatabaseFile(const TMRVDatabaseFile&) = delete;
  TMRVDatabaseFile& operator=(const TMRVDatabaseFile&) = delete;
  // Closes the file; a failing close is ignored.
  ~TMRVDatabaseFile();

  // Creates the file for reading and writing, not shared. An existing file of
  // that name is removed first, unless another handle has it open.
  void CreateAndOpenFile(const std::string& fileName);
  // Opens an existing regular file; anything else is refused before it is
  // read ("'%s' is not a regular file").
  void OpenFile(const std::string& fileName, TMRVAccessMode accessMode, TMRVShareMode shareMode);
  void CloseFile();
  // Opens a database file for the engine, shared, or not shared with
  // `exclusive`. It is opened read-only when that is asked for, when the file
  // cannot be written, or when another handle has it open: a second process
  // never writes a file the first one holds. Answers whether it is read-only.
  bool OpenDatabaseFile(const std::string& fileName, bool readOnly, bool exclusive);

  bool IsOpened() const { return FOpened; }
  const std::string& FileName() const { return FFileName; }
  TMRVAccessMode AccessMode() const { return FAccessMode; }
  TMRVShareMode ShareMode() const { return FShareMode; }
  // Set while locking failed for a reason other than another holder.
  bool CriticalError() const { return FCriticalError; }
  // Set when a reopened handle could not take back its share mode or a lock;
  // writing is then refused.
  bool LocksLost() const { return FLocksLost; }
  // From now until the file is closed, writes through this handle are
  // refused as on a read-only handle (a process that is not the database's
  // writer keeps the read-write handle it opened with).
  void RefuseWrites() { FWritesRefused = true; }
  // Whether writes are refused: opened read-only, refused, or locks were lost.
  bool IsReadOnly() const { return FAccessMode == TMRVAccessMode::amReadOnly || FWritesRefused || FLocksLost; }
  // Set when a write or a size change failed since the file was opened: the
  // file may hold a part of what was asked.
  bool WriteFailed() const { return FWriteFailed; }
  // The file holds again exactly what it held before the failed writes (the
  // journal put it back): writing may go on.
  void ForgetFailedWrites() { FWriteFailed = false; }
  // The observer of writes and size changes; null for none.
  void SetWriteObserver(TMRVFileWriteObserver* observer) { FObserver = observer; }
  TMRVFileWriteObserver* WriteObserver() const { return FObserver; }

  // Reads buffer.size() bytes at `position`; raises `error` (a read message)
  // when they cannot all be read.
  void ReadBuffer(std::span<uint8_t> buffer, uint64_t position, const TMRVErrorDef& error);
  // The same, answering false instead of raising.
  bool ReadBuffer(std::span<uint8_t> buffer, uint64_t position);
  void WriteBuffer(std::span<const uint8_t> buffer, uint64_t position, const TMRVErrorDef& error);
  // Writes the pieces one after another from `position`, as one write.
  void WriteBuffers(std::span<const std::span<const uint8_t>> pieces, uint64_t position, const TMRVErrorDef& error);

  // Grows with every write, size change and (re)opening through this
  // object: bytes read before it moved may no longer be the file's.
  uint64_t ChangeCount() const { return FChangeCount; }
  // Has `reader` read `size` bytes at `position` beside the caller (false
  // when it could not start: the caller reads itself), and takes them
  // (swapped into `into`, as the reader's Take answers) only while the file
  // has not changed through this object since. The reader must outlive its
  // requests; this object keeps no reference to it.
  bool RequestReadAhead(TMRVBackgroundReader& reader, uint64_t position, size_t size);
  TMRVReadAheadTake TakeReadAhead(TMRVBackgroundReader& reader, uint64_t position, size_t size,
                                  TMRVMemoryBlock& into);

  uint64_t GetSize();
  void SetSize(uint64_t size);
  uint64_t GetPosition();
  void SetPosition(uint64_t position);
  uint64_t Seek(int64_t offset, TMRVSeekOrigin origin);
  void FlushFileBuffers();

  // Exclusive byte-range locks without waiting. false: another handle (or
  // this one) holds a byte of the range, or (unlock) the range is not held.
  // A lock that fails for another reason raises an error.
  bool LockByte(uint64_t offset, uint64_t count = 1);
  bool UnlockByte(uint64_t offset, uint64_t count = 1);
  bool IsByteLocked(uint64_t offset) { return IsRegionLocked(offset, 1); }
  bool IsRegionLocked(uint64_t offset, uint64_t count);

  // Whether another handle with write access has the file open (a live
  // writer, in this process or another).
  bool OtherWriterActive() const;

  // Finds the database image: its file offset, or false when the file holds none.
  bool FindSignature(uint64_t& offset);

  // Keeps a usable handle; otherwise opens the file again by name (3 tries,
  // 1 s apart) and takes back the share mode and the locks. Answers whether a
  // usable handle exists.
  bool ReopenDatabaseFile();

  // The read-only probe: whether a database file must be opened read-only.
  // True when its mode has no write bits, it cannot be opened for writing,
  // another handle has it open, or its first byte cannot be written back.
  static bool MustOpenReadOnly(const std::string& fileName);
  // Removes a file, refusing when another handle has it open.
  static void DeleteDatabaseFile(const std::string& fileName);
  // Renames a file, refusing when either name is open in another handle.
  // Deleting and renaming a database file take its rollback journal along;
  // the folders are flushed to the device before they return.
  static void RenameDatabaseFile(const std::string& fileName, const std::string& newFileName);
  // Flushes the folder that holds `fileName` to the device, so that a file
  // created, renamed or removed there stays so after a power failure.
  static void SyncFolderOf(const std::string& fileName);

  // Tests: drops the descriptor as a failing network share would.
  void SimulateLostHandle();

 private:
  void CheckOpened(std::string_view operation) const;
  void CheckClosed(std::string_view operation) const;
  void CheckWritable() const;
  int OpenHandle(int& error) const;
  bool TryOpenFile(const std::string& fileName, TMRVAccessMode accessMode, TMRVShareMode shareMode, int& error);
  bool HandleUsable() const;
  void CloseHandle();
  void Establish(int fd);
  [[noreturn]] void RaiseIo(const TMRVErrorDef& error, uint64_t position, uint64_t count, int osError);
  template <class F>
  bool Retry(F&& op, int& osError);
  bool LockCall(bool lock, uint64_t offset, uint64_t count);
  bool ReadAll(std::span<uint8_t> buffer, uint64_t position, int& osError);

  std::string FFileName;
  int FHandle = -1;
  bool FOpened = false;
  bool FCriticalError = false;
  bool FLocksLost = false;
  bool FWritesRefused = false;
  bool FWriteFailed = false;
  uint64_t FChangeCount = 0;
  TMRVFileWriteObserver* FObserver = nullptr;
  TMRVAccessMode FAccessMode = TMRVAccessMode::amReadOnly;
  TMRVShareMode FShareMode = TMRVShareMode::smShareDenyNone;
  uint64_t FDevice = 0;
  uint64_t FInode = 0;
  TMRVByteLocks FLocks;
};

}  // namespace veltrane
