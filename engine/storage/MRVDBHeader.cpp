/*
 * Reads and writes the prefix that comes before the page array of a database image: the database
 * header, the crypto header, the locked-bytes block and the last object identifier. Each structure
 * is written field by field into a zero-filled array of its fixed size, and read back in the same
 * order. TMRVDatabaseImage computes the prefix offsets from the stored sizes, and later page
 * positions, lock targets and object identifiers all depend on those offsets. Load must finish, or
 * Create must write a new prefix, before pages are addressed, because only then do the offsets
 * describe the file. Locks are single file bytes taken through the database file.
 */
#include "storage/MRVDBHeader.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVSystem.h"
#include "core/MRVPage.h"
#include "storage/MRVDatabaseFile.h"

namespace veltrane {
namespace {

// The bound passed to MRVRandom for the addend that separates identifiers handed out on read-only
// files.
constexpr uint32_t kReadOnlyObjectIdSpread = 10000;

// Copies at most N bytes and zero-fills the rest, so a short serialization always yields a
// full-size block and extra bytes are dropped.
template <size_t N>
std::array<uint8_t, N> ToArray(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// The found signature for a message: control bytes shown as '?'.
std::string SignatureText(const std::array<uint8_t, 16>& signature) {
  // Each signature byte is taken as one ANSI character before conversion, so a damaged signature
  // still produces a readable message.
  std::string ansi(signature.begin(), signature.end());
  for (char& c : ansi) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return MRVAnsiToUtf8(ansi);
}

// Unlocks a prefix lock when the scope ends, also on an error.
template <class F>
struct TUnlockGuard {
  F Unlock;
  ~TUnlockGuard() {
    // Any exception is swallowed because the guard may run while another error is unwinding the
    // stack, and a second throw from a destructor would terminate the program.
    try {
      Unlock();
    } catch (...) {
    }
  }
};
// Lets `TUnlockGuard guard{lambda}` deduce the lambda type, which cannot be named.
template <class F>
TUnlockGuard(F) -> TUnlockGuard<F>;

}  // namespace

// All other fields keep their defaults: no pages (TotalPageCount 0, LastUsedPageNo -1), an idle
// write state and the current version.
TMRVDBHeader TMRVDBHeader::CreateNew(uint16_t pageSize, uint16_t pageCountInExtent, bool encrypted) {
  TMRVDBHeader h;
  std::copy(kMRVSignature.begin(), kMRVSignature.end(), h.Signature.begin());
  h.PageSize = pageSize;
  h.PageCountInExtent = pageCountInExtent;
  h.Encrypted = encrypted;
  return h;
}

// Compares as many bytes as kMRVSignature holds, starting at the first byte of Signature.
bool TMRVDBHeader::SignatureValid() const {
  return std::equal(kMRVSignature.begin(), kMRVSignature.end(), Signature.begin());
}

// The reads must follow the order and widths used by Store. Any nonzero Encrypted byte counts as
// encrypted.
TMRVDBHeader TMRVDBHeader::Load(std::span<const uint8_t> bytes) {
  TMRVByteReader r(bytes);
  TMRVDBHeader h;
  const auto signature = r.ReadBytes(h.Signature.size());
  std::copy(signature.begin(), signature.end(), h.Signature.begin());
  h.HeaderSize = r.Read<int16_t>();
  h.Version = r.Read<double>();
  h.PageSize = r.Read<uint16_t>();
  h.PageCountInExtent = r.Read<uint16_t>();
  h.TotalPageCount = r.Read<int32_t>();
  h.LastUsedPageNo = r.Read<int32_t>();
  h.State = r.Read<int32_t>();
  h.WriteChangesState = r.Read<uint8_t>();
  h.Encrypted = r.Read<uint8_t>() != 0;
  return h;
}

// Written in the same order Load reads. If each field takes its own size, the fields fill 44 of
// the 76 bytes.
std::array<uint8_t, kDBHeaderSize> TMRVDBHeader::Store() const {
  std::vector<uint8_t> out;
  out.reserve(kDBHeaderSize);
  TMRVByteWriter w(out);
  w.WriteBytes(Signature);
  w.Write(HeaderSize);
  w.Write(Version);
  w.Write(PageSize);
  w.Write(PageCountInExtent);
  w.Write(TotalPageCount);
  w.Write(LastUsedPageNo);
  w.Write(State);
  w.Write(WriteChangesState);
  // Written as 0xFF. Load accepts any nonzero value.
  w.Write(static_cast<uint8_t>(Encrypted ? 0xFF : 0));
  return ToArray<kDBHeaderSize>(out);  // the reserved bytes stay zero
}

TMRVCryptoHeader TMRVCryptoHeader::Load(std::span<const uint8_t> bytes) {
  TMRVByteReader r(bytes);
  TMRVCryptoHeader h;
  h.CryptoHeaderSize = r.Read<int16_t>();
  h.CryptoAlgorithm = r.Read<uint8_t>();
  h.CryptoMode = r.Read<uint8_t>();
  // The control block is copied as stored, still enciphered. ControlBlockCRC is the only check on
  // it.
  const auto block = r.ReadBytes(kControlBlockSize);
  std::copy(block.begin(), block.end(), h.ControlBlock.begin());
  h.ControlBlockCRC = r.Read<uint32_t>();
  return h;
}

std::array<uint8_t, kCryptoHeaderSize> TMRVCryptoHeader::Store() const {
  std::vector<uint8_t> out;
  out.reserve(kCryptoHeaderSize);
  TMRVByteWriter w(out);
  w.Write(CryptoHeaderSize);
  w.Write(CryptoAlgorithm);
  w.Write(CryptoMode);
  w.WriteBytes(ControlBlock);
  w.Write(ControlBlockCRC);
  return ToArray<kCryptoHeaderSize>(out);
}

// Only the size field is read. The lock-target bytes carry no data.
TMRVLockedBytes TMRVLockedBytes::Load(std::span<const uint8_t> bytes) {
  TMRVByteReader r(bytes);
  TMRVLockedBytes b;
  b.LockedByteSize = r.Read<int16_t>();
  return b;
}

std::array<uint8_t, kLockedBytesSize> TMRVLockedBytes::Store() const {
  std::vector<uint8_t> out;
  out.reserve(kLockedBytesSize);
  TMRVByteWriter w(out);
  w.Write(LockedByteSize);
  return ToArray<kLockedBytesSize>(out);  // the lock-target bytes stay zero
}

// A page size of 50 is refused and 51 is accepted. An extent of zero pages is refused. Both checks
// run before anything is written.
void TMRVDatabaseImage::CheckNewSizes(uint16_t pageSize, uint16_t pageCountInExtent) {
  if (pageSize < kMinPageSize) MRVRaise(errors::InvalidPageSizeOnCreate, pageSize);
  if (pageCountInExtent == 0) MRVRaise(errors::InvalidExtentSizeOnCreate, pageCountInExtent);
}

// Cannot underflow for headers that passed CheckNewSizes or CheckHeader, because both require
// PageSize >= kMinPageSize.
uint16_t TMRVDatabaseImage::PageDataSize() const {
  return static_cast<uint16_t>(FHeader.PageSize - kPageHeaderSize);
}

void TMRVDatabaseImage::CheckOpened(const TMRVErrorDef& error) const {
  if (!LFile.IsOpened()) MRVRaise(error);
}

// Each structure starts right after the previous one. With the standard sizes and image 0 the
// offsets are: header 0, crypto header 76, locked bytes 356, last object identifier 376, first
// page 380.
void TMRVDatabaseImage::ComputeOffsets(uint64_t imageOffset, int16_t headerSize, int16_t cryptoHeaderSize,
                                       int16_t lockedByteSize) {
  FOffsetToDBHeader = imageOffset;
  FOffsetToCryptoHeader = FOffsetToDBHeader + static_cast<uint64_t>(headerSize);
  FOffsetToLockedBytes = FOffsetToCryptoHeader + static_cast<uint64_t>(cryptoHeaderSize);
  FOffsetToLastObjectID = FOffsetToLockedBytes + static_cast<uint64_t>(lockedByteSize);
  FOffsetToFirstPage = FOffsetToLastObjectID + sizeof(int32_t);
}

void TMRVDatabaseImage::Create(uint16_t pageSize, uint16_t pageCountInExtent, bool encrypted,
                               const TMRVCryptoHeader& crypto) {
  // The sizes are checked first, so a refused size leaves the file untouched.
  CheckNewSizes(pageSize, pageCountInExtent);
  CheckOpened(errors::WriteHeaderNotOpened);
  FHeader = TMRVDBHeader::CreateNew(pageSize, pageCountInExtent, encrypted);
  FCryptoHeader = crypto;
  // The size is forced, whatever the caller passed, because Load refuses any other crypto header
  // size.
  FCryptoHeader.CryptoHeaderSize = kCryptoHeaderSize;
  FLockedBytes = TMRVLockedBytes{};
  ComputeOffsets(0, kDBHeaderSize, kCryptoHeaderSize, kLockedBytesSize);
  WriteDBHeader();
  WriteCryptoHeader();
  WriteLockedBytes();
  InitObjectID();
}

bool TMRVDatabaseImage::Load() {
  CheckOpened(errors::ReadHeaderNotOpened);
  if (!LockDBHeader(true)) MRVRaise(errors::DatabaseLockedOnOpen);
  {
    // The header byte lock is released when this block ends, also when locating or reading raises.
    // The later structures are read after the lock is gone.
    TUnlockGuard guard{[this] { UnlockDBHeader(); }};
    uint64_t image = 0;
    // When no signature is found the image is assumed to start at 0, and the signature check below
    // then reports what was read there.
    if (!LFile.FindSignature(image)) image = 0;
    ComputeOffsets(image, kDBHeaderSize, kCryptoHeaderSize, kLockedBytesSize);
    ReadDBHeader();
  }
  // Written as a negated >= so that a NaN version also counts as the old format.
  const bool repairNeeded = FHeader.WriteChangesState != kWriteChangesIdle || !(FHeader.Version >= kOldFormatVersion);
  if (!FHeader.SignatureValid()) MRVRaise(errors::InvalidSignature, SignatureText(FHeader.Signature), kMRVSignature);

  // Every offset follows from the sizes stored in the file; sizes other than
  // the ones this format has would shift every later structure and page.
  if (FHeader.HeaderSize != kDBHeaderSize) MRVRaise(errors::InvalidDatabaseFormat);
  // The crypto header is read at the offset that follows from the stored header size.
  ComputeOffsets(FOffsetToDBHeader, FHeader.HeaderSize, kCryptoHeaderSize, kLockedBytesSize);
  ReadCryptoHeader();
  if (FCryptoHeader.CryptoHeaderSize != kCryptoHeaderSize) MRVRaise(errors::InvalidDatabaseFormat);
  ReadLockedBytes();
  if (FLockedBytes.LockedByteSize != kLockedBytesSize) MRVRaise(errors::InvalidDatabaseFormat);
  // From here on, every offset is based on sizes read from this file.
  ComputeOffsets(FOffsetToDBHeader, FHeader.HeaderSize, FCryptoHeader.CryptoHeaderSize, FLockedBytes.LockedByteSize);
  CheckHeader(LFile.GetSize());
  return repairNeeded;
}

// For example, 10 pages of 4096 bytes with the first page at 380 need a file of at least 41340
// bytes. A file with no pages must have LastUsedPageNo -1.
void TMRVDatabaseImage::CheckHeader(uint64_t fileSize) const {
  const TMRVDBHeader& h = FHeader;
  const bool sizesValid = h.PageSize >= kMinPageSize && h.PageCountInExtent > 0;
  const bool countsValid = h.TotalPageCount >= 0 && h.LastUsedPageNo >= -1 && h.LastUsedPageNo < h.TotalPageCount;
  if (!sizesValid || !countsValid) MRVRaise(errors::InvalidDatabaseFormat);
  // The product is at most about 2^31 × 65535, which fits in 64 bits.
  const uint64_t pagesEnd = FOffsetToFirstPage + static_cast<uint64_t>(h.TotalPageCount) * h.PageSize;
  if (fileSize < pagesEnd) MRVRaise(errors::InvalidDatabaseFormat);  // the page array was cut short
}

void TMRVDatabaseImage::ReadDBHeader() {
  CheckOpened(errors::ReadHeaderNotOpened);
  std::array<uint8_t, kDBHeaderSize> bytes{};
  LFile.ReadBuffer(bytes, FOffsetToDBHeader, errors::ReadDBHeaderFailed);
  FHeader = TMRVDBHeader::Load(bytes);
}

void TMRVDatabaseImage::WriteDBHeader() {
  CheckOpened(errors::WriteHeaderNotOpened);
  LFile.WriteBuffer(FHeader.Store(), FOffsetToDBHeader, errors::WriteDBHeaderFailed);
}

void TMRVDatabaseImage::ReadCryptoHeader() {
  CheckOpened(errors::ReadCryptoHeaderNotOpened);
  std::array<uint8_t, kCryptoHeaderSize> bytes{};
  LFile.ReadBuffer(bytes, FOffsetToCryptoHeader, errors::ReadCryptoHeaderFailed);
  FCryptoHeader = TMRVCryptoHeader::Load(bytes);
}

void TMRVDatabaseImage::WriteCryptoHeader() {
  CheckOpened(errors::WriteCryptoHeaderNotOpened);
  LFile.WriteBuffer(FCryptoHeader.Store(), FOffsetToCryptoHeader, errors::WriteCryptoHeaderFailed);
}

void TMRVDatabaseImage::ReadLockedBytes() {
  CheckOpened(errors::ReadLockedBytesNotOpened);
  std::array<uint8_t, kLockedBytesSize> bytes{};
  LFile.ReadBuffer(bytes, FOffsetToLockedBytes, errors::ReadLockedBytesFailed);
  FLockedBytes = TMRVLockedBytes::Load(bytes);
}

void TMRVDatabaseImage::WriteLockedBytes() {
  CheckOpened(errors::WriteLockedBytesNotOpened);
  LFile.WriteBuffer(FLockedBytes.Store(), FOffsetToLockedBytes, errors::WriteLockedBytesFailed);
}

// For example, with pages of 4096 bytes and the first page at 380, page 2 starts at 8572.
uint64_t TMRVDatabaseImage::PagePosition(int32_t pageNo) const {
  if (pageNo < 0) MRVRaise(errors::InvalidPageNo, pageNo);
  return FOffsetToFirstPage + static_cast<uint64_t>(pageNo) * FHeader.PageSize;
}

void TMRVDatabaseImage::ReadPageRegion(std::span<uint8_t> buffer, int32_t pageNo, uint32_t offset) {
  // Summed in 64 bits so that a large offset plus the buffer size cannot wrap. For example, 200
  // bytes at offset 4000 of a 4096-byte page end at 4200 and are refused.
  if (uint64_t{offset} + buffer.size() > FHeader.PageSize) {
    MRVRaise(errors::InvalidPageOffsetRead, uint64_t{offset} + buffer.size(), FHeader.PageSize);
  }
  LFile.ReadBuffer(buffer, PagePosition(pageNo) + offset, errors::ReadPageRegionFailed);
}

void TMRVDatabaseImage::WritePageRegion(std::span<const uint8_t> buffer, int32_t pageNo, uint32_t offset,
                                        const TMRVErrorDef& error) {
  if (uint64_t{offset} + buffer.size() > FHeader.PageSize) {
    MRVRaise(errors::InvalidPageOffsetWrite, uint64_t{offset} + buffer.size(), FHeader.PageSize);
  }
  LFile.WriteBuffer(buffer, PagePosition(pageNo) + offset, error);
}

bool MRVWaitForLock(const TMRVLockWait& wait, const std::function<bool()>& tryLock) {
  // A Tries value of 0 is treated as 1. With the defaults, 4500 tries give 4499 pauses of 20 ms,
  // about 90 s of waiting.
  const uint32_t tries = std::max<uint32_t>(wait.Tries, 1);
  for (uint32_t i = 0; i < tries; ++i) {
    if (tryLock()) return true;
    if (i + 1 < tries) MRVSleep(wait.DelayMs);
  }
  return false;
}

bool TMRVDatabaseImage::TakeLock(uint64_t offset, bool wait) {
  // Without waiting there is one try and no pause.
  const TMRVLockWait once{1, 0};
  return MRVWaitForLock(wait ? FLockWait : once, [&] { return LFile.LockByte(offset, 1); });
}

void TMRVDatabaseImage::Release(uint64_t offset) { LFile.UnlockByte(offset, 1); }

bool TMRVDatabaseImage::LockDBHeader(bool wait) {
  // Nested calls only raise the count, so the file lock is taken once.
  if (FHeaderLockCount > 0) {
    ++FHeaderLockCount;
    return true;
  }
  // The offset is kept: locating the image may move the prefix meanwhile.
  const uint64_t offset = FOffsetToLockedBytes + TMRVLockedBytes::kDBHeaderByteOffset;
  // On failure the count stays 0, so the caller must not call UnlockDBHeader.
  if (!TakeLock(offset, wait)) return false;
  // Release uses this stored offset, so the byte taken is the byte freed even if ComputeOffsets
  // moved the prefix in between.
  FHeaderLockOffset = offset;
  FHeaderLockCount = 1;
  return true;
}

void TMRVDatabaseImage::UnlockDBHeader() {
  // An unlock without a matching lock is ignored.
  if (FHeaderLockCount == 0) return;
  if (--FHeaderLockCount == 0) Release(FHeaderLockOffset);
}

bool TMRVDatabaseImage::LockFreeSpaceManager(bool wait) {
  return TakeLock(FOffsetToLockedBytes + TMRVLockedBytes::kFSMByteOffset, wait);
}

void TMRVDatabaseImage::UnlockFreeSpaceManager() { Release(FOffsetToLockedBytes + TMRVLockedBytes::kFSMByteOffset); }

bool TMRVDatabaseImage::LockTables(bool wait) {
  return TakeLock(FOffsetToLockedBytes + TMRVLockedBytes::kTablesByteOffset, wait);
}

void TMRVDatabaseImage::UnlockTables() { Release(FOffsetToLockedBytes + TMRVLockedBytes::kTablesByteOffset); }

bool TMRVDatabaseImage::LockLastObjectID(bool wait) { return TakeLock(FOffsetToLastObjectID, wait); }

void TMRVDatabaseImage::UnlockLastObjectID() { Release(FOffsetToLastObjectID); }

int32_t TMRVDatabaseImage::GetNextObjectID() {
  CheckOpened(errors::ObjectIdNotOpened);
  if (!LockLastObjectID(true)) MRVRaise(errors::ObjectIdLocked);
  TUnlockGuard guard{[this] { UnlockLastObjectID(); }};
  std::array<uint8_t, 4> bytes{};
  LFile.ReadBuffer(bytes, FOffsetToLastObjectID, errors::ReadObjectIdFailed);
  const int32_t last = MRVLoadLE<int32_t>(bytes.data());
  // The maximum is refused before adding 1, which would overflow.
  if (last == std::numeric_limits<int32_t>::max()) MRVRaise(errors::ObjectIdsExhausted, last);
  int32_t next = last + 1;
  // The new value is never written back, so every read-only user starts from the same stored
  // value. For example, a stored 41 and a random 1234 give 1276.
  if (LFile.IsReadOnly()) {
    // Nothing can be stored: spread the identifiers of read-only users apart.
    const int32_t spread = static_cast<int32_t>(MRVRandom(kReadOnlyObjectIdSpread));
    // Checked before adding, so the sum cannot overflow.
    if (next > std::numeric_limits<int32_t>::max() - spread) MRVRaise(errors::ObjectIdsExhausted, last);
    return next + spread;
  }
  // Stored little-endian, the same way it was read.
  MRVStoreLE(bytes.data(), next);
  LFile.WriteBuffer(bytes, FOffsetToLastObjectID, errors::WriteObjectIdFailed);
  return next;
}

int32_t TMRVDatabaseImage::ReadLastObjectID() {
  CheckOpened(errors::ObjectIdNotOpened);
  std::array<uint8_t, 4> bytes{};
  LFile.ReadBuffer(bytes, FOffsetToLastObjectID, errors::ReadObjectIdFailed);
  return MRVLoadLE<int32_t>(bytes.data());
}

void TMRVDatabaseImage::InitObjectID() {
  CheckOpened(errors::ObjectIdNotOpened);
  // Returns without writing on a read-only file.
  if (LFile.IsReadOnly()) return;
  if (!LockLastObjectID(true)) MRVRaise(errors::ObjectIdLocked);
  TUnlockGuard guard{[this] { UnlockLastObjectID(); }};
  const std::array<uint8_t, 4> zero{};
  LFile.WriteBuffer(zero, FOffsetToLastObjectID, errors::InitObjectIdFailed);
}

}  // namespace veltrane
