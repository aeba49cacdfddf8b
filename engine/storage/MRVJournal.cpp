#include "storage/MRVJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/MRVByteStream.h"
#include "base/MRVChecksum.h"
#include "base/MRVExcept.h"
#include "base/MRVSystem.h"

namespace veltrane {
namespace {

constexpr std::string_view kMagic = "VELTRANE JOURNAL";
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 48;
constexpr size_t kHeaderChecked = kHeaderSize - 4;
constexpr uint32_t kBatchMagic = 0x4256524D;  // "MRVB"
constexpr size_t kBatchHeaderSize = 32;
constexpr size_t kBatchChecked = kBatchHeaderSize - 4;
constexpr size_t kRecordHeaderSize = 16;

// Checksums of the journal start from its nonce, never from 0.
uint32_t Seed(uint64_t nonce) { return static_cast<uint32_t>(nonce ^ (nonce >> 32)) | 0x80000000u; }

struct TRecord {
  uint64_t Offset;
  std::span<const uint8_t> Bytes;
};

struct TParsedJournal {
  bool Hot = false;
  uint64_t OriginalSize = 0;
  std::vector<TRecord> Records;
};

// Reads the valid part of a journal: the header, then batches up to the first
// one that is cut short or fails a checksum.
TParsedJournal Parse(std::span<const uint8_t> bytes) {
  TParsedJournal out;
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return out;
  const uint8_t* h = bytes.data();
  const uint64_t nonce = MRVLoadLE<uint64_t>(h + 32);
  if (MRVLoadLE<uint32_t>(h + 16) != kVersion ||
      MRVCrc32(bytes.first(kHeaderChecked), Seed(nonce)) != MRVLoadLE<uint32_t>(h + kHeaderChecked)) {
    return out;
  }
  out.OriginalSize = MRVLoadLE<uint64_t>(h + 24);
  const uint32_t seed = Seed(nonce);
  size_t at = kHeaderSize;
  for (uint32_t batchNo = 0;; ++batchNo) {
    if (bytes.size() - at < kBatchHeaderSize) break;
    const uint8_t* b = bytes.data() + at;
    if (MRVLoadLE<uint32_t>(b) != kBatchMagic || MRVLoadLE<uint32_t>(b + 4) != batchNo ||
        MRVLoadLE<uint64_t>(b + 8) != nonce ||
        MRVCrc32(std::span<const uint8_t>(b, kBatchChecked), seed) != MRVLoadLE<uint32_t>(b + kBatchChecked)) {
      break;
    }
    const uint32_t count = MRVLoadLE<uint32_t>(b + 16);
    const uint64_t payload = MRVLoadLE<uint32_t>(b + 20);
    if (bytes.size() - at - kBatchHeaderSize < payload) break;
    std::span<const uint8_t> records = bytes.subspan(at + kBatchHeaderSize, payload);
    std::vector<TRecord> found;
    bool valid = true;
    size_t r = 0;
    for (uint32_t i = 0; i < count && valid; ++i) {
      if (records.size() - r < kRecordHeaderSize) {
        valid = false;
        break;
      }
      const uint8_t* rh = records.data() + r;
      const uint64_t length = MRVLoadLE<uint32_t>(rh + 8);
      if (records.size() - r - kRecordHeaderSize < length) {
        valid = false;
        break;
      }
      const std::span<const uint8_t> data = records.subspan(r + kRecordHeaderSize, length);
      const uint32_t crc = MRVCrc32(data, MRVCrc32(std::span<const uint8_t>(rh, 12), seed));
      if (crc != MRVLoadLE<uint32_t>(rh + 12)) valid = false;
      found.push_back({MRVLoadLE<uint64_t>(rh), data});
      r += kRecordHeaderSize + length;
    }
    if (!valid || r != records.size()) break;
    out.Hot = true;  // at least one whole batch: the commit may have begun
    out.Records.insert(out.Records.end(), found.begin(), found.end());
    at += kBatchHeaderSize + payload;
  }
  return out;
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

std::vector<uint8_t> ReadWhole(TMRVDatabaseFile& file) {
  std::vector<uint8_t> bytes(static_cast<size_t>(file.GetSize()));
  if (!bytes.empty()) file.ReadBuffer(bytes, 0, errors::JournalReadFailed);
  return bytes;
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
  const std::vector<uint8_t> bytes = ReadWhole(file);
  return Parse(bytes).Hot;
}

void TMRVJournal::OpenJournalFile(bool create) {
  if (FJournalFile.IsOpened()) return;
  const std::string name = MRVJournalFileName(LDatabase.FileName());
  if (create && !FileExists(name)) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int e = errno;
      MRVRaise(errors::CannotCreateJournal, name, e, std::strerror(e));
    }
    ::close(fd);
    // The new name must reach the device before the journal is relied on.
    if (Durable() && !MRVFileOps().SyncDirectory(MRVDirectoryOf(name))) {
      const int e = errno;
      MRVRaise(errors::DirectorySyncFailed, MRVDirectoryOf(name), e, std::strerror(e));
    }
  }
  FJournalFile.OpenFile(name, TMRVAccessMode::amReadWrite, TMRVShareMode::smShareDenyNone);
}

bool TMRVJournal::Recover(TMRVDurability durability) {
  FDurability = durability;
  if (!FileExists(MRVJournalFileName(LDatabase.FileName()))) return false;
  OpenJournalFile(false);
  const std::vector<uint8_t> bytes = ReadWhole(FJournalFile);
  if (bytes.empty()) return false;
  const TParsedJournal journal = Parse(bytes);
  if (journal.Hot) {
    for (const TRecord& r : journal.Records) LDatabase.WriteBuffer(r.Bytes, r.Offset, errors::RollbackWriteFailed);
    LDatabase.SetSize(journal.OriginalSize);
    if (Durable()) LDatabase.FlushFileBuffers();
  }
  // Emptied only once the database holds the saved bytes again: a crash
  // before this point rolls back once more, to the same result.
  FJournalFile.SetSize(0);
  if (Durable()) FJournalFile.FlushFileBuffers();
  return journal.Hot;
}

void TMRVJournal::Attach(const TMRVJournalGeometry& geometry, TBaseUnits baseUnits) {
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

void TMRVJournal::AppendRecord(std::vector<uint8_t>& batch, int64_t unit, uint64_t fileSize, uint32_t& count) {
  const TRange range = UnitRange(unit);
  const uint64_t end = std::min({range.End, FOriginalSize, fileSize});
  if (range.Start >= end) return;  // nothing of it existed when the epoch began
  const size_t length = static_cast<size_t>(end - range.Start);
  const size_t at = batch.size();
  batch.resize(at + kRecordHeaderSize + length);
  uint8_t* rh = batch.data() + at;
  const std::span<uint8_t> data(rh + kRecordHeaderSize, length);
  LDatabase.ReadBuffer(data, range.Start, errors::JournalSaveReadFailed);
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
    std::vector<uint8_t> batch;
    batch.reserve(kHeaderSize + kBatchHeaderSize + wanted.size() * (kRecordHeaderSize + FGeometry.PageSize) +
                  static_cast<size_t>(FGeometry.FirstPageOffset));
    if (begin) {
      batch.resize(kHeaderSize);
      std::memcpy(batch.data(), kMagic.data(), kMagic.size());
      MRVStoreLE<uint32_t>(batch.data() + 16, kVersion);
      MRVStoreLE<uint32_t>(batch.data() + 20, FGeometry.PageSize);
      MRVStoreLE<uint64_t>(batch.data() + 24, FOriginalSize);
      MRVStoreLE<uint64_t>(batch.data() + 32, FNonce);
      MRVStoreLE<uint32_t>(batch.data() + 40, 0);
      MRVStoreLE<uint32_t>(batch.data() + kHeaderChecked,
                           MRVCrc32(std::span<const uint8_t>(batch.data(), kHeaderChecked), Seed(FNonce)));
    }
    const size_t batchStart = batch.size();
    batch.resize(batchStart + kBatchHeaderSize);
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
}

void TMRVJournal::BeforeWrite(uint64_t position, uint64_t count) {
  if (count == 0) return;
  const uint64_t end = position + count;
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
