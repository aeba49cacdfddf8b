/*
 * Implements the byte streams. The base class keeps the position and builds exact transfers,
 * block-wise copies and whole-stream loading and saving on the subclasses' Read, Write, Size and
 * SetSize. The memory stream holds a growable byte vector. The file stream holds either a
 * descriptor or a temporary file object. The temporary stream forwards to a memory stream until a
 * write or resize would pass the memory limit, then copies its bytes into a temporary file stream
 * and forwards there; its own position is the one callers see, and it pushes that position into
 * the inner stream before each transfer.
 */
#include "core/MRVStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/MRVExcept.h"
#include "base/MRVFileIO.h"
#include "core/MRVBlobErrors.h"

namespace veltrane {

// ---- base ----

void TMRVStream::Seek(int64_t position) {
  // Only negative positions are refused; a position past the end is kept, so a later write fills
  // the gap with zeros.
  if (position < 0) MRVRaise(PositionError(), position, FPosition, Size());
  FPosition = position;
}

void TMRVStream::ReadExact(std::span<uint8_t> out, const TMRVErrorDef& error, int32_t blockSize) {
  // The start is taken before Read moves the position, so the error reports where the short
  // transfer began, the size, the block size and the bytes actually moved.
  const int64_t at = FPosition;
  const size_t got = Read(out);
  if (got != out.size()) MRVRaise(error, at, Size(), blockSize, static_cast<int64_t>(got));
}

void TMRVStream::WriteExact(std::span<const uint8_t> data, const TMRVErrorDef& error, int32_t blockSize) {
  const int64_t at = FPosition;
  const size_t put = Write(data);
  if (put != data.size()) MRVRaise(error, at, Size(), blockSize, static_cast<int64_t>(put));
}

void TMRVStream::SetCopyBlockSize(int32_t size) {
  if (size <= 0) MRVRaise(errors::StreamCopyBlockSizeZero);
  FCopyBlockSize = size;
}

void TMRVStream::CopyBlocks(TMRVStream& source, TMRVStream& dest, int64_t count) {
  // The buffer holds at most one copy block and at least one byte, so a count of 0 allocates but
  // copies nothing; count 250000 with blocks of 102400 copies 102400, 102400 and then 45200.
  TMRVBytes block(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), FCopyBlockSize)));
  int64_t done = 0;
  while (done < count) {
    const auto n = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(block.size())));
    std::span<uint8_t> part(block.data(), n);
    source.ReadExact(part, errors::StreamCopyRead, FCopyBlockSize);
    dest.WriteExact(part, errors::StreamCopyWrite, FCopyBlockSize);
    done += static_cast<int64_t>(n);
    if (OnProgress) OnProgress(done, count);
  }
}

void TMRVStream::SaveToStream(TMRVStream& dest) {
  Seek(0);
  CopyBlocks(*this, dest, Size());
}

void TMRVStream::LoadFromStream(TMRVStream& source) { LoadFromStreamWithPosition(source, 0, source.Size()); }

void TMRVStream::LoadFromStreamWithPosition(TMRVStream& source, int64_t position, int64_t count) {
  // Comparing count with size minus position avoids overflowing position plus count; size 100,
  // position 40 and count 70 exceeds 60 and raises before anything changes.
  if (count < 0 || position < 0 || count > source.Size() - position) {
    MRVRaise(errors::StreamCopyRead, position, source.Size(), FCopyBlockSize, int64_t{0});
  }
  source.Seek(position);
  // The old content is dropped and the position reset before copying, so the result is exactly the
  // copied bytes; the final Seek leaves the stream at its start.
  SetSize(0);
  Seek(0);
  CopyBlocks(source, *this, count);
  Seek(0);
  FModified = true;
}

void TMRVStream::SaveToFile(const std::string& fileName) {
  TMRVFileStream file(fileName, TMRVFileStream::fmCreate);
  SaveToStream(file);
}

void TMRVStream::LoadFromFile(const std::string& fileName) {
  TMRVFileStream file(fileName, TMRVFileStream::fmOpenRead);
  LoadFromStream(file);
}

// ---- memory ----

const TMRVErrorDef& TMRVMemoryStream::PositionError() const { return errors::MemoryStreamPosition; }

size_t TMRVMemoryStream::Read(std::span<uint8_t> out) {
  // A position at or past the end reads nothing.
  if (FPosition >= Size()) return 0;
  const size_t n = std::min(out.size(), static_cast<size_t>(Size() - FPosition));
  std::memcpy(out.data(), FData.data() + FPosition, n);
  FPosition += static_cast<int64_t>(n);
  return n;
}

size_t TMRVMemoryStream::Write(std::span<const uint8_t> data) {
  if (data.empty()) return 0;
  const auto end = static_cast<size_t>(FPosition) + data.size();
  if (end > FData.size()) {
    // With a grow step the capacity grows by at least that step: capacity 100, step 64 and end 120
    // reserve 164 rather than 120.
    if (FGrowBy > 0 && end > FData.capacity()) FData.reserve(std::max(end, FData.capacity() + FGrowBy));
    // Resizing zero-fills any gap between the old end and the position before the copy.
    FData.resize(end, 0);
  }
  std::memcpy(FData.data() + FPosition, data.data(), data.size());
  FPosition = static_cast<int64_t>(end);
  FModified = true;
  return data.size();
}

void TMRVMemoryStream::SetSize(int64_t size) {
  if (size < 0) MRVRaise(PositionError(), size, FPosition, Size());
  FData.resize(static_cast<size_t>(size), 0);
  FModified = true;
}

TMRVBytes TMRVMemoryStream::TakeBytes() {
  // A moved-from vector is left in an unspecified state, so it is reset explicitly to an empty
  // one.
  TMRVBytes out = std::move(FData);
  FData = TMRVBytes();
  FPosition = 0;
  return out;
}

// ---- files ----

TMRVFileStream::TMRVFileStream(const std::string& fileName, TOpenMode mode) {
  if (mode == fmCreate) {
    FFd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FFd < 0) MRVRaise(errors::CannotCreateSpillFile, fileName);
  } else {
    FFd = ::open(fileName.c_str(), (mode == fmOpenRead ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (FFd < 0) MRVRaise(errors::CannotOpenStreamFile, fileName, static_cast<int>(mode));
  }
}

TMRVFileStream::TMRVFileStream(const std::string& directory, bool temporary) {
  (void)temporary;
  try {
    FTempFile = std::make_unique<TMRVTempFile>(directory);
  } catch (const EMRVException&) {
    MRVRaise(errors::CannotCreateSpillFile, directory.empty() ? TMRVTempFile::DefaultDirectory() : directory);
  }
}

TMRVFileStream::~TMRVFileStream() {
  if (FFd >= 0) ::close(FFd);
}

const TMRVErrorDef& TMRVFileStream::PositionError() const { return errors::FileStreamPosition; }

size_t TMRVFileStream::Read(std::span<uint8_t> out) {
  size_t got = 0;
  if (FTempFile) {
    got = FTempFile->Read(static_cast<uint64_t>(FPosition), out);
  } else if (!MRVReadAt(FFd, out, static_cast<uint64_t>(FPosition), got)) {
    MRVRaise(errors::FileStreamRead, FPosition, Size(), 0, int64_t{0});
  }
  FPosition += static_cast<int64_t>(got);
  return got;
}

size_t TMRVFileStream::Write(std::span<const uint8_t> data) {
  if (data.empty()) return 0;
  if (FTempFile) {
    FTempFile->Write(static_cast<uint64_t>(FPosition), data);
  } else if (!MRVWriteAt(FFd, data, static_cast<uint64_t>(FPosition))) {
    MRVRaise(errors::FileStreamWrite, FPosition, Size(), 0, int64_t{0});
  }
  FPosition += static_cast<int64_t>(data.size());
  FModified = true;
  return data.size();
}

int64_t TMRVFileStream::Size() const {
  if (FTempFile) return static_cast<int64_t>(FTempFile->Size());
  struct stat st {};
  // A failing fstat answers size 0.
  if (::fstat(FFd, &st) != 0) return 0;
  return st.st_size;
}

void TMRVFileStream::SetSize(int64_t size) {
  if (size < 0) MRVRaise(PositionError(), size, FPosition, Size());
  if (FTempFile) {
    FTempFile->SetSize(static_cast<uint64_t>(size));
  } else if (::ftruncate(FFd, size) != 0) {
    MRVRaise(errors::FileStreamWrite, size, Size(), 0, int64_t{0});
  }
  FModified = true;
}

// ---- temporary ----

const TMRVErrorDef& TMRVTemporaryStream::PositionError() const { return errors::MemoryStreamPosition; }

void TMRVTemporaryStream::MoveToFileFor(int64_t size) {
  // The move happens at most once and only when temporary files are allowed and the new size
  // passes 1 MiB; 1,000,000 bytes plus a 100,000-byte write gives 1,100,000 and moves.
  if (FFile || FDisableTempFiles || size <= kMaxMemorySize) return;
  auto file = std::make_unique<TMRVFileStream>(std::string(), true);
  // The bytes are written into the new file from its position 0 before the memory is emptied, so
  // the content keeps its offsets.
  file->Write(FMemory.Bytes());
  FMemory.TakeBytes();
  FFile = std::move(file);
}

size_t TMRVTemporaryStream::Read(std::span<uint8_t> out) {
  TMRVStream& inner = Inner();
  // The inner position is set from this stream's on every call, since the inner stream may just
  // have changed from memory to file.
  inner.Seek(FPosition);
  const size_t got = inner.Read(out);
  FPosition += static_cast<int64_t>(got);
  return got;
}

size_t TMRVTemporaryStream::Write(std::span<const uint8_t> data) {
  if (data.empty()) return 0;
  // The check uses the end offset of the write, so the write that passes the limit already goes to
  // the file.
  MoveToFileFor(FPosition + static_cast<int64_t>(data.size()));
  TMRVStream& inner = Inner();
  inner.Seek(FPosition);
  const size_t put = inner.Write(data);
  FPosition += static_cast<int64_t>(put);
  FModified = true;
  return put;
}

void TMRVTemporaryStream::SetSize(int64_t size) {
  // The content moves before the resize, so growing past the limit never grows the memory buffer.
  MoveToFileFor(size);
  Inner().SetSize(size);
  FModified = true;
}

}  // namespace veltrane
