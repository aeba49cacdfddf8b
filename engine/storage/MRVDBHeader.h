// The prefix of a database image: database header, crypto header, locked-bytes
// block and the last object identifier, followed by the page array. The
// structures are written and read field by field. TMRVDatabaseImage binds them
// to an open database file: it writes a new prefix, reads and checks a stored
// one, keeps the offsets computed from the stored sizes, takes the prefix's
// byte locks and draws object identifiers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/MRVConst.h"

namespace veltrane {

class TMRVDatabaseFile;

inline constexpr std::string_view kMRVSignature = "MERV4NESDATABASE";
inline constexpr int16_t kDBHeaderSize = 76;
inline constexpr int16_t kCryptoHeaderSize = 280;
inline constexpr int16_t kLockedBytesSize = 20;
inline constexpr size_t kControlBlockSize = 256;
inline constexpr double kDBVersion = 7.92;
// Files of a version below this one are of the old format and need repair.
inline constexpr double kOldFormatVersion = 2.99;
inline constexpr uint8_t kWriteChangesIdle = 2;
inline constexpr uint8_t kWriteChangesWriting = 1;
// Header values that later arithmetic relies on: a page must hold its header
// and an internal file's header with at least one byte of content.
inline constexpr uint16_t kMinPageSize = 51;
inline constexpr uint16_t kDefaultPageSize = 4096;
inline constexpr uint16_t kDefaultPageCountInExtent = 8;

struct TMRVDBHeader {
  std::array<uint8_t, 16> Signature{};
  int16_t HeaderSize = kDBHeaderSize;
  double Version = kDBVersion;
  uint16_t PageSize = kDefaultPageSize;
  uint16_t PageCountInExtent = kDefaultPageCountInExtent;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = -1;
  int32_t State = 0;  // commit counter
  uint8_t WriteChangesState = kWriteChangesIdle;
  bool Encrypted = false;

  // A header for a new file, signature filled in.
  static TMRVDBHeader CreateNew(uint16_t pageSize, uint16_t pageCountInExtent, bool encrypted);
  static TMRVDBHeader Load(std::span<const uint8_t> bytes);
  std::array<uint8_t, kDBHeaderSize> Store() const;
  bool SignatureValid() const;
};

struct TMRVCryptoHeader {
  int16_t CryptoHeaderSize = kCryptoHeaderSize;
  uint8_t CryptoAlgorithm = 0;
  uint8_t CryptoMode = 0;
  std::array<uint8_t, kControlBlockSize> ControlBlock{};  // stored enciphered
  uint32_t ControlBlockCRC = 0;                           // checksum of the plain block

  static TMRVCryptoHeader Load(std::span<const uint8_t> bytes);
  std::array<uint8_t, kCryptoHeaderSize> Store() const;
};

// Three bytes whose file positions serve as lock targets; they carry no data.
struct TMRVLockedBytes {
  int16_t LockedByteSize = kLockedBytesSize;
  static constexpr size_t kFSMByteOffset = 2;
  static constexpr size_t kTablesByteOffset = 3;
  static constexpr size_t kDBHeaderByteOffset = 4;

  static TMRVLockedBytes Load(std::span<const uint8_t> bytes);
  std::array<uint8_t, kLockedBytesSize> Store() const;
};

// How long a byte lock of the prefix is waited for: tries, with a pause after
// each failed one. Tests shorten it.
struct TMRVLockWait {
  uint32_t Tries = 4500;
  uint32_t DelayMs = 20;
};

// Tries `tryLock` up to wait.Tries times (at least once), pausing after each
// failed try but the last. Answers whether it succeeded.
bool MRVWaitForLock(const TMRVLockWait& wait, const std::function<bool()>& tryLock);

class TMRVDatabaseImage {
 public:
  explicit TMRVDatabaseImage(TMRVDatabaseFile& file) : LFile(file) {}

  // Refuses page and extent sizes a database cannot work with.
  static void CheckNewSizes(uint16_t pageSize, uint16_t pageCountInExtent);

  // Writes the prefix of a new, empty database at the start of the file:
  // header, crypto header, locked bytes and LastObjectID 0.
  void Create(uint16_t pageSize, uint16_t pageCountInExtent, bool encrypted, const TMRVCryptoHeader& crypto);

  // Locates and reads a stored prefix and checks that its sizes agree; a
  // damaged prefix is refused. Answers whether the file needs repair (a
  // commit was interrupted, or it is of the old format). Writes nothing.
  bool Load();

  TMRVDatabaseFile& File() { return LFile; }
  TMRVDBHeader& Header() { return FHeader; }
  const TMRVDBHeader& Header() const { return FHeader; }
  TMRVCryptoHeader& CryptoHeader() { return FCryptoHeader; }
  const TMRVLockedBytes& LockedBytes() const { return FLockedBytes; }

  // The in-memory copies to and from the file.
  void ReadDBHeader();
  void WriteDBHeader();
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  void ReadLockedBytes();
  void WriteLockedBytes();

  uint64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  uint64_t OffsetToCryptoHeader() const { return FOffsetToCryptoHeader; }
  uint64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  uint64_t OffsetToLastObjectID() const { return FOffsetToLastObjectID; }
  uint64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  uint16_t PageSize() const { return FHeader.PageSize; }
  uint16_t PageDataSize() const;

  // The file position of a page; page -1 is refused.
  uint64_t PagePosition(int32_t pageNo) const;
  // Bytes inside one page straight on disk, bypassing any cache.
  void ReadPageRegion(std::span<uint8_t> buffer, int32_t pageNo, uint32_t offset);
  void WritePageRegion(std::span<const uint8_t> buffer, int32_t pageNo, uint32_t offset,
                       const TMRVErrorDef& error = errors::WritePageRegionFailed);

  // Byte locks of the prefix, without waiting (`wait` false) or waiting as set
  // by SetLockWait. The header lock is counted: nested calls take the file
  // lock once and the matching last unlock releases it.
  bool LockDBHeader(bool wait = true);
  void UnlockDBHeader();
  bool LockFreeSpaceManager(bool wait = true);
  void UnlockFreeSpaceManager();
  bool LockTables(bool wait = true);
  void UnlockTables();
  bool LockLastObjectID(bool wait = true);
  void UnlockLastObjectID();
  void SetLockWait(TMRVLockWait wait) { FLockWait = wait; }
  const TMRVLockWait& LockWait() const { return FLockWait; }

  // Draws a new object identifier under the LastObjectID lock. A read-only
  // file stores nothing and adds a random number below 10000 instead.
  int32_t GetNextObjectID();
  // The stored last object identifier, read without its lock.
  int32_t ReadLastObjectID();
  // Writes 0 as the last object identifier (read-write files only).
  void InitObjectID();

 private:
  void ComputeOffsets(uint64_t imageOffset, int16_t headerSize, int16_t cryptoHeaderSize, int16_t lockedByteSize);
  void CheckOpened(const TMRVErrorDef& error) const;
  void CheckHeader(uint64_t fileSize) const;
  bool TakeLock(uint64_t offset, bool wait);
  void Release(uint64_t offset);

  TMRVDatabaseFile& LFile;
  TMRVDBHeader FHeader;
  TMRVCryptoHeader FCryptoHeader;
  TMRVLockedBytes FLockedBytes;
  uint64_t FOffsetToDBHeader = 0;
  uint64_t FOffsetToCryptoHeader = kDBHeaderSize;
  uint64_t FOffsetToLockedBytes = kDBHeaderSize + kCryptoHeaderSize;
  uint64_t FOffsetToLastObjectID = kDBHeaderSize + kCryptoHeaderSize + kLockedBytesSize;
  uint64_t FOffsetToFirstPage = kDBHeaderSize + kCryptoHeaderSize + kLockedBytesSize + 4;
  uint32_t FHeaderLockCount = 0;
  uint64_t FHeaderLockOffset = 0;
  TMRVLockWait FLockWait;
};

}  // namespace veltrane
