#include "storage/MRVJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/MRVByteStream.h"
#include "base/MRVChecksum.h"
#include "base/MRVExcept.h"
#include "base/MRVSystem.h"
#include "storage/MRVStorageErrors.h"

namespace veltrane {
namespace {

constexpr std::string_view kMagic = "VELTRANE JOURNAL";
constexpr uint32_t kVersion = 2;
constexpr uint32_t kVersion1 = 1;
constexpr size_t kHeaderSize = 64;
constexpr size_t kHeaderSize1 = 48;
constexpr uint32_t kBatchMagic = 0x4256524D;  // "MRVB"
constexpr size_t kBatchHeaderSize = 32;
constexpr size_t kBatchChecked = kBatchHeaderSize - 4;
constexpr size_t kRecordHeaderSize = 16;
// Saved bytes are checked and copied back in pieces of at most this size.
constexpr size_t kPieceSize = 64 * 1024;
// No database is larger: 2^31 pages of the largest page size after its
// image's offset and prefix.
constexpr uint64_t kMaxPageArrayBytes = (uint64_t{1} << 31) * 65536;
constexpr uint64_t kMaxPrefixBytes = 1 << 20;
// Kept copies of pages: at most this many slots, and at most this many bytes.
constexpr size_t kMaxCopies = 128;
constexpr size_t kMaxCopyBytes = 1 << 20;

// Checksums of the journal start from its nonce, never from 0.
uint32_t Seed(uint64_t nonce) { return static_cast<uint32_t>(nonce ^ (nonce >> 32)) | 0x80000000u; }

struct THeader {
  bool Valid = false;
  size_t Size = 0;
  TMRVJournalOwner Owner;
  uint32_t PageSize = 0;  // as stored, before it is known to fit
  uint64_t OriginalSize = 0;
  uint64_t Nonce = 0;
};

// The valid part of a journal: its header, and the batches up to the first
// one that is cut short or fails a checksum.
struct TScan {
  THeader Header;
  bool Hot = false;  // at least one whole batch: the commit may have begun
  uint64_t ValidEnd = 0;
  bool SavesPastSize = false;
};

THeader ReadHeader(TMRVDatabaseFile& file, uint64_t size) {
  THeader h;
  std::array<uint8_t, kHeaderSize> b{};
  if (size < kHeaderSize1) return h;
  file.ReadBuffer(std::span(b).first(kHeaderSize1), 0, errors::JournalReadFailed);
  if (std::memcmp(b.data(), kMagic.data(), kMagic.size()) != 0) return h;
  const uint32_t version = MRVLoadLE<uint32_t>(b.data() + 16);
  if (version == kVersion) {
    if (size < kHeaderSize) return h;
    file.ReadBuffer(b, 0, errors::JournalReadFailed);
    h.Size = kHeaderSize;
  } else if (version == kVersion1) {
    h.Size = kHeaderSize1;
  } else {
    return h;
  }
  h.Nonce = MRVLoadLE<uint64_t>(b.data() + 32);
  const size_t checked = h.Size - 4;
  if (MRVCrc32(std::span<const uint8_t>(b.data(), checked), Seed(h.Nonce)) != MRVLoadLE<uint32_t>(b.data() + checked)) {
    return h;
  }
  h.PageSize = MRVLoadLE<uint32_t>(b.data() + 20);
  h.OriginalSize = MRVLoadLE<uint64_t>(b.data() + 24);
  if (version == kVersion) {
    h.Owner.ImageOffset = MRVLoadLE<uint64_t>(b.data() + 40);
    h.Owner.HasIdentity = true;
    h.Owner.Identity = MRVLoadLE<uint32_t>(b.data() + 48);
  }
  h.Owner.PageSize = static_cast<uint16_t>(std::min<uint32_t>(h.PageSize, UINT16_MAX));
  h.Valid = true;
  return h;
}

// Reads a journal in pieces of bounded size, whatever sizes it declares: no
// batch or record is taken as longer than what the file really holds.
// `firstBatch`: stop at the first whole batch (whether the journal is hot).
TScan Scan(TMRVDatabaseFile& file, bool firstBatch = false) {
  TScan out;
  const uint64_t size = file.GetSize();
  out.Header = ReadHeader(file, size);
  if (!out.Header.Valid) return out;
  const uint64_t nonce = out.Header.Nonce;
  const uint32_t seed = Seed(nonce);
  std::vector<uint8_t> piece;
  uint64_t at = out.Header.Size;
  for (uint32_t batchNo = 0; size - at >= kBatchHeaderSize; ++batchNo) {
    std::array<uint8_t, kBatchHeaderSize> b{};
    file.ReadBuffer(b, at, errors::JournalReadFailed);
    if (MRVLoadLE<uint32_t>(b.data()) != kBatchMagic || MRVLoadLE<uint32_t>(b.data() + 4) != batchNo ||
        MRVLoadLE<uint64_t>(b.data() + 8) != nonce ||
        MRVCrc32(std::span<const uint8_t>(b.data(), kBatchChecked), seed) != MRVLoadLE<uint32_t>(b.data() + kBatchChecked)) {
      break;
    }
    const uint32_t count = MRVLoadLE<uint32_t>(b.data() + 16);
    const uint64_t payload = MRVLoadLE<uint32_t>(b.data() + 20);
    if (size - at - kBatchHeaderSize < payload) break;
    const uint64_t end = at + kBatchHeaderSize + payload;
    uint64_t r = at + kBatchHeaderSize;
    bool valid = true;
    bool past = false;
    // Each record takes at least its header, so the count is bounded by the
    // payload the file holds.
    for (uint32_t i = 0; i < count && valid; ++i) {
      std::array<uint8_t, kRecordHeaderSize> rh{};
      if (end - r < kRecordHeaderSize) {
        valid = false;
        break;
      }
      file.ReadBuffer(rh, r, errors::JournalReadFailed);
      const uint64_t offset = MRVLoadLE<uint64_t>(rh.data());
      const uint64_t length = MRVLoadLE<uint32_t>(rh.data() + 8);
      if (end - r - kRecordHeaderSize < length) {
        valid = false;
        break;
      }
      uint32_t crc = MRVCrc32(std::span<const uint8_t>(rh.data(), 12), seed);
      for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceSize, length - done));
        piece.resize(n);
        file.ReadBuffer(piece, r + kRecordHeaderSize + done, errors::JournalReadFailed);
        crc = MRVCrc32(piece, crc);
        done += n;
      }
      if (crc != MRVLoadLE<uint32_t>(rh.data() + 12)) valid = false;
      if (offset > out.Header.OriginalSize || length > out.Header.OriginalSize - offset) past = true;
      r += kRecordHeaderSize + length;
    }
    if (!valid || r != end) break;
    out.Hot = true;
    out.ValidEnd = end;
    out.SavesPastSize = out.SavesPastSize || past;
    at = end;
    if (firstBatch) break;
  }
  return out;
}

// Copies the saved bytes of a scanned journal's whole batches back into the
// database file, piece by piece.
void WriteBack(TMRVDatabaseFile& journal, TMRVDatabaseFile& database, const TScan& scan) {
  std::vector<uint8_t> piece;
  uint64_t at = scan.Header.Size;
  while (at < scan.ValidEnd) {
    std::array<uint8_t, kBatchHeaderSize> b{};
    journal.ReadBuffer(b, at, errors::JournalReadFailed);
    const uint32_t count = MRVLoadLE<uint32_t>(b.data() + 16);
    uint64_t r = at + kBatchHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
      std::array<uint8_t, kRecordHeaderSize> rh{};
      journal.ReadBuffer(rh, r, errors::JournalReadFailed);
      const uint64_t offset = MRVLoadLE<uint64_t>(rh.data());
      const uint64_t length = MRVLoadLE<uint32_t>(rh.data() + 8);
      for (uint64_t done = 0; done < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceSize, length - done));
        piece.resize(n);
        journal.ReadBuffer(piece, r + kRecordHeaderSize + done, errors::JournalReadFailed);
        database.WriteBuffer(piece, offset + done, errors::RollbackWriteFailed);
        done += n;
      }
      r += kRecordHeaderSize + length;
    }
    at = at + kBatchHeaderSize + MRVLoadLE<uint32_t>(b.data() + 20);
  }
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

}  // namespace

std::string MRVJournalFileName(const std::string& databaseFileName) { return databaseFileName + "-journal"; }

TMRVJournal::~TMRVJournal() {
  if (Attached()) LDatabase.SetWriteObserver(nullptr);
}

bool TMRVJournal::IsHot(const std::string& databaseFileName) {
  const std::string name = MRVJournalFileName(databaseFileName);
  if (!FileExists(name)) return false;
  TMRVDatabaseFile file;
  file.OpenFile(name, TMRVAccessMode::amReadOnly, TMRVShareMode::smShareDenyNone);
  const uint64_t size = file.GetSize();
  try {
    return Scan(file, true).Hot;
  } catch (const EMRVException&) {
    // A writer that began meanwhile emptied it: what it held was rolled back
    // or committed by that writer, and is no reader's concern.
    if (file.GetSize() < size) return false;
    throw;
  }
}

void TMRVJournal::OpenJournalFile(bool create) {
  if (FJournalFile.IsOpened()) return;
  const std::string name = MRVJournalFileName(LDatabase.FileName());
  if (create && !FileExists(name)) {
    if (!MRVFileOps().CreateFile(name)) {
      const int e = errno;
      MRVRaise(errors::CannotCreateJournal, name, e, std::strerror(e));
    }
    // The new name must reach the device before the journal is relied on.
    if (Durable() && !MRVFileOps().SyncDirectory(MRVDirectoryOf(name))) {
      const int e = errno;
      MRVRaise(errors::DirectorySyncFailed, MRVDirectoryOf(name), e, std::strerror(e));
    }
  }
  FJournalFile.OpenFile(name, TMRVAccessMode::amReadWrite, TMRVShareMode::smShareDenyNone);
}

bool TMRVJournal::Recover(TMRVDurability durability, const TBelongs& belongs) {
  FDurability = durability;
  if (!FileExists(MRVJournalFileName(LDatabase.FileName()))) return false;
  OpenJournalFile(false);
  if (FJournalFile.GetSize() == 0) return false;
  return RollBack(true, belongs);
}

bool TMRVJournal::RollBack(bool verifyOwner, const TBelongs& belongs) {
  const std::string name = FJournalFile.FileName();
  const TScan scan = Scan(FJournalFile);
  if (scan.Hot) {
    // Nothing is written back before the journal is known to be this
    // database's and whole.
    if (verifyOwner && belongs) {
      const std::string why = belongs(scan.Header.Owner);
      if (!why.empty()) MRVRaise(errors::JournalForeign, name, LDatabase.FileName(), why);
    }
    if (scan.SavesPastSize) MRVRaise(errors::JournalDamaged, name, "it saves bytes past the file size it recorded");
    if (scan.Header.OriginalSize > scan.Header.Owner.ImageOffset + kMaxPrefixBytes + kMaxPageArrayBytes) {
      MRVRaise(errors::JournalDamaged, name, "the file size it recorded is larger than any database");
    }
    WriteBack(FJournalFile, LDatabase, scan);
    LDatabase.SetSize(scan.Header.OriginalSize);
    if (Durable()) LDatabase.FlushFileBuffers();
  }
  // Emptied only once the database holds the saved bytes again: a crash
  // before this point rolls back once more, to the same result.
  FJournalFile.SetSize(0);
  if (Durable()) FJournalFile.FlushFileBuffers();
  return scan.Hot;
}

void TMRVJournal::Restore() {
  ForgetCopies();
  // The database is written only after an epoch began, and an epoch begins
  // in the journal file: without one, nothing was overwritten.
  if (FJournalFile.IsOpened()) {
    // The saved bytes go back past the observer: they need no saving.
    TMRVFileWriteObserver* observer = LDatabase.WriteObserver();
    LDatabase.SetWriteObserver(nullptr);
    try {
      RollBack(false, {});
    } catch (...) {
      LDatabase.SetWriteObserver(observer);
      FBroken = true;
      throw;
    }
    LDatabase.SetWriteObserver(observer);
  }
  FActive = false;
  FBroken = false;
  FJournalSize = 0;
  FSaved.clear();
}

void TMRVJournal::Attach(const TMRVJournalGeometry& geometry, TBaseUnits baseUnits) {
  ForgetCopies();
  FGeometry = geometry;
  FBaseUnits = std::move(baseUnits);
  LDatabase.SetWriteObserver(this);
}

TMRVJournal::TRange TMRVJournal::UnitRange(int64_t unit) const {
  if (unit == kLeadUnit) return {0, FGeometry.ImageOffset};
  if (unit == kPrefixUnit) return {FGeometry.ImageOffset, FGeometry.FirstPageOffset};
  const uint64_t start = FGeometry.FirstPageOffset + static_cast<uint64_t>(unit) * FGeometry.PageSize;
  return {start, start + FGeometry.PageSize};
}

void TMRVJournal::AppendRecord(TBatch& batch, int64_t unit, uint64_t fileSize, uint32_t& count) {
  const TRange range = UnitRange(unit);
  const uint64_t end = std::min({range.End, FOriginalSize, fileSize});
  if (range.Start >= end) return;  // nothing of it existed when the epoch began
  const size_t length = static_cast<size_t>(end - range.Start);
  const size_t at = batch.size();
  batch.resize(at + kRecordHeaderSize + length);
  uint8_t* rh = batch.data() + at;
  const std::span<uint8_t> data(rh + kRecordHeaderSize, length);
  if (const uint8_t* copy = FindCopy(unit)) {
    std::memcpy(data.data(), copy, length);
  } else {
    LDatabase.ReadBuffer(data, range.Start, errors::JournalSaveReadFailed);
  }
  MRVStoreLE<uint64_t>(rh, range.Start);
  MRVStoreLE<uint32_t>(rh + 8, static_cast<uint32_t>(length));
  MRVStoreLE<uint32_t>(rh + 12, MRVCrc32(data, MRVCrc32(std::span<const uint8_t>(rh, 12), Seed(FNonce))));
  ++count;
}

void TMRVJournal::Protect(std::span<const int64_t> units, bool withBaseUnits) {
  if (FBroken) MRVRaise(errors::JournalBroken, MRVJournalFileName(LDatabase.FileName()));
  const bool begin = !FActive;
  std::vector<int64_t> wanted;
  if (begin) {
    FOriginalSize = LDatabase.GetSize();
    MRVRandomFill(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&FNonce), sizeof FNonce));
    FBatchNo = 0;
    if (withBaseUnits && FBaseUnits) FBaseUnits(wanted);
  }
  wanted.insert(wanted.end(), units.begin(), units.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::erase_if(wanted, [&](int64_t u) { return FSaved.count(u) != 0; });
  if (!begin && wanted.empty()) return;

  try {
    TBatch batch;
    batch.reserve(kHeaderSize + kBatchHeaderSize + wanted.size() * (kRecordHeaderSize + FGeometry.PageSize) +
                  static_cast<size_t>(FGeometry.FirstPageOffset));
    if (begin) {
      batch.resize(kHeaderSize);
      std::memset(batch.data(), 0, kHeaderSize);
      std::memcpy(batch.data(), kMagic.data(), kMagic.size());
      MRVStoreLE<uint32_t>(batch.data() + 16, kVersion);
      MRVStoreLE<uint32_t>(batch.data() + 20, FGeometry.PageSize);
      MRVStoreLE<uint64_t>(batch.data() + 24, FOriginalSize);
      MRVStoreLE<uint64_t>(batch.data() + 32, FNonce);
      MRVStoreLE<uint64_t>(batch.data() + 40, FGeometry.ImageOffset);
      MRVStoreLE<uint32_t>(batch.data() + 48, FGeometry.Identity);
      // Bytes 52 to 59 are reserved (zero).
      constexpr size_t kHeaderChecked = kHeaderSize - 4;
      MRVStoreLE<uint32_t>(batch.data() + kHeaderChecked,
                           MRVCrc32(std::span<const uint8_t>(batch.data(), kHeaderChecked), Seed(FNonce)));
    }
    const size_t batchStart = batch.size();
    batch.resize(batchStart + kBatchHeaderSize);
    std::memset(batch.data() + batchStart, 0, kBatchHeaderSize);
    const uint64_t fileSize = begin ? FOriginalSize : LDatabase.GetSize();
    uint32_t count = 0;
    for (const int64_t unit : wanted) AppendRecord(batch, unit, fileSize, count);
    uint8_t* b = batch.data() + batchStart;
    MRVStoreLE<uint32_t>(b, kBatchMagic);
    MRVStoreLE<uint32_t>(b + 4, FBatchNo);
    MRVStoreLE<uint64_t>(b + 8, FNonce);
    MRVStoreLE<uint32_t>(b + 16, count);
    MRVStoreLE<uint32_t>(b + 20, static_cast<uint32_t>(batch.size() - batchStart - kBatchHeaderSize));
    MRVStoreLE<uint32_t>(b + 24, 0);
    MRVStoreLE<uint32_t>(b + kBatchChecked, MRVCrc32(std::span<const uint8_t>(b, kBatchChecked), Seed(FNonce)));

    OpenJournalFile(true);
    const uint64_t at = begin ? 0 : FJournalSize;
    FJournalFile.WriteBuffer(batch, at, errors::JournalWriteFailed);
    if (Durable()) FJournalFile.FlushFileBuffers();
    FJournalSize = at + batch.size();
    ++FBatchNo;
    FActive = true;
    FSaved.insert(wanted.begin(), wanted.end());
  } catch (...) {
    // The journal may end in a part of a batch: what follows it would be
    // ignored, so nothing more may be written.
    FBroken = true;
    throw;
  }
}

void TMRVJournal::Skip(int64_t pageNo) { FSaved.insert(pageNo); }

void TMRVJournal::KeepCopy(int64_t pageNo, std::span<const uint8_t> bytes) {
  if (!Attached() || FBroken || pageNo < 0 || FGeometry.PageSize == 0 || bytes.size() != FGeometry.PageSize) return;
  if (FCopies.empty()) {
    // A power of two of slots, within both bounds.
    size_t slots = 1;
    while (slots * 2 <= kMaxCopies && slots * 2 * FGeometry.PageSize <= kMaxCopyBytes) slots *= 2;
    FCopies.resize(slots);
    FCopyShift = MRVSlotShift(slots);
  }
  TCopy& slot = FCopies[CopySlot(pageNo)];
  if (slot.Unit != pageNo) {
    slot.Unit = pageNo;
    slot.Valid = false;
    return;
  }
  if (slot.Bytes.Size() != bytes.size()) slot.Bytes = TMRVMemoryBlock(bytes.size(), false);
  std::memcpy(slot.Bytes.Data(), bytes.data(), bytes.size());
  slot.Valid = true;
}

const uint8_t* TMRVJournal::FindCopy(int64_t unit) const {
  if (unit < 0 || FCopies.empty()) return nullptr;
  const TCopy& slot = FCopies[CopySlot(unit)];
  return slot.Unit == unit && slot.Valid ? slot.Bytes.Data() : nullptr;
}

void TMRVJournal::DropCopies(uint64_t start, uint64_t end) {
  if (FCopies.empty() || end <= FGeometry.FirstPageOffset || FGeometry.PageSize == 0) return;
  const auto first = static_cast<int64_t>((std::max(start, FGeometry.FirstPageOffset) - FGeometry.FirstPageOffset) /
                                          FGeometry.PageSize);
  const auto last = static_cast<int64_t>(
      std::min<uint64_t>((end - 1 - FGeometry.FirstPageOffset) / FGeometry.PageSize, INT64_MAX - 1));
  if (static_cast<uint64_t>(last - first) < FCopies.size()) {
    for (int64_t p = first; p <= last; ++p) {
      TCopy& slot = FCopies[CopySlot(p)];
      if (slot.Unit == p) slot.Valid = false;
    }
    return;
  }
  for (TCopy& c : FCopies) {
    if (c.Unit >= first && c.Unit <= last) c.Valid = false;
  }
}

void TMRVJournal::Commit() {
  if (!FActive) return;
  if (FBroken) MRVRaise(errors::JournalBroken, MRVJournalFileName(LDatabase.FileName()));
  try {
    if (Durable()) LDatabase.FlushFileBuffers();
    FJournalFile.SetSize(0);
    if (Durable()) FJournalFile.FlushFileBuffers();
  } catch (...) {
    FBroken = true;
    throw;
  }
  FActive = false;
  FJournalSize = 0;
  FSaved.clear();
}

void TMRVJournal::Close(bool finish) noexcept {
  if (Attached()) LDatabase.SetWriteObserver(nullptr);
  if (finish && FActive && !FBroken) {
    try {
      Commit();
    } catch (...) {
    }
  }
  if (FJournalFile.IsOpened()) {
    const std::string name = FJournalFile.FileName();
    bool empty = false;
    try {
      empty = !FActive && FJournalFile.GetSize() == 0;
      FJournalFile.CloseFile();
    } catch (...) {
    }
    if (empty) ::unlink(name.c_str());
  }
  FActive = false;
  FBroken = false;
  FJournalSize = 0;
  FSaved.clear();
  FBaseUnits = nullptr;
  ForgetCopies();
}

void TMRVJournal::BeforeWrite(uint64_t position, uint64_t count) {
  if (count == 0) return;
  const uint64_t end = position + count;
  DropCopies(position, end);
  // The units the write touches, in order; `visit` answers false to stop.
  auto forEachUnit = [&](auto&& visit) {
    if (position < FGeometry.ImageOffset && !visit(kLeadUnit)) return;
    if (position < FGeometry.FirstPageOffset && end > FGeometry.ImageOffset && !visit(kPrefixUnit)) return;
    if (end <= FGeometry.FirstPageOffset || FGeometry.PageSize == 0) return;
    const uint64_t first = (std::max(position, FGeometry.FirstPageOffset) - FGeometry.FirstPageOffset) / FGeometry.PageSize;
    const uint64_t last = (end - 1 - FGeometry.FirstPageOffset) / FGeometry.PageSize;
    for (uint64_t p = first; p <= last; ++p) {
      if (!visit(static_cast<int64_t>(p))) return;
    }
  };
  // The usual case, a write to parts already saved, costs no allocation.
  bool allSaved = FActive;
  if (allSaved) forEachUnit([&](int64_t u) { return (allSaved = FSaved.count(u) != 0); });
  if (allSaved) return;
  std::vector<int64_t> units;
  forEachUnit([&](int64_t u) {
    units.push_back(u);
    return true;
  });
  Protect(units);
}

void TMRVJournal::BeforeResize(uint64_t newSize) {
  // Pages the new size cuts (partly) off lose their copies; growing keeps them.
  DropCopies(newSize, UINT64_MAX);
  // Growing adds bytes a rollback cuts off again; shrinking cuts off pages
  // whose bytes need not be saved, but for map pages (see the unit comment).
  // Either way the size must be saved first.
  if (!FActive) {
    Protect({});
  } else if (FBaseUnits && newSize < LDatabase.GetSize()) {
    std::vector<int64_t> base;
    FBaseUnits(base);
    Protect(base);
  }
}

}  // namespace veltrane
