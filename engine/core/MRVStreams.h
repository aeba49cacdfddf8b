// The engine's byte streams that carry BLOB content: a base with a position,
// a lock for callers that share a stream, a progress event and block-wise
// copies; a stream in engine memory; a stream on an operating-system file
// (named, or a delete-on-close temporary one); and the temporary stream that
// starts in memory and moves into a temporary file once it would grow past
// 1 MiB (unless temporary files are disabled).
//
// Positions may lie beyond the end: a write there first fills the gap with
// zeros. Reads answer the bytes they got; the *Exact calls raise the error
// they are given on a short transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/MRVCompression.h"
#include "base/MRVConst.h"
#include "base/MRVTempFile.h"

namespace veltrane {

class TMRVStream {
 public:
  static constexpr int32_t kCopyBlockSize = 102400;

  TMRVStream() = default;
  virtual ~TMRVStream() = default;
  TMRVStream(const TMRVStream&) = delete;
  TMRVStream& operator=(const TMRVStream&) = delete;

  // Reads at the position and moves it on; answers the bytes read.
  virtual size_t Read(std::span<uint8_t> out) = 0;
  // Writes at the position (after filling a gap) and moves it on.
  virtual size_t Write(std::span<const uint8_t> data) = 0;
  virtual int64_t Size() const = 0;
  // Cuts or zero-extends; the position stays where it was.
  virtual void SetSize(int64_t size) = 0;
  int64_t Position() const { return FPosition; }
  // A negative position: "Cannot set stream position to ...".
  void Seek(int64_t position);

  void ReadExact(std::span<uint8_t> out, const TMRVErrorDef& error, int32_t blockSize = 0);
  void WriteExact(std::span<const uint8_t> data, const TMRVErrorDef& error, int32_t blockSize = 0);

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  int32_t CopyBlockSize() const { return FCopyBlockSize; }
  // Block size 0: "Stream block size = 0 is not allowed".
  void SetCopyBlockSize(int32_t size);
  // Called after every block of a copy with the bytes done and the total.
  std::function<void(int64_t done, int64_t total)> OnProgress;

  // Copies the whole stream (from its start) to `dest` at dest's position.
  void SaveToStream(TMRVStream& dest);
  // Replaces the content by all of `source` from its start.
  void LoadFromStream(TMRVStream& source);
  // Replaces the content by `count` bytes of `source` from `position`.
  void LoadFromStreamWithPosition(TMRVStream& source, int64_t position, int64_t count);
  void SaveToFile(const std::string& fileName);
  void LoadFromFile(const std::string& fileName);

 protected:
  virtual const TMRVErrorDef& PositionError() const = 0;
  // Copies `count` bytes from the position of `source` to the position of `dest`.
  void CopyBlocks(TMRVStream& source, TMRVStream& dest, int64_t count);

  int64_t FPosition = 0;
  bool FModified = false;

 private:
  std::recursive_mutex FLock;
  int32_t FCopyBlockSize = kCopyBlockSize;
};

// Holds a stream's lock for a scope.
class TMRVStreamLock {
 public:
  explicit TMRVStreamLock(TMRVStream& stream) : FStream(stream) { FStream.Lock(); }
  ~TMRVStreamLock() { FStream.Unlock(); }
  TMRVStreamLock(const TMRVStreamLock&) = delete;
  TMRVStreamLock& operator=(const TMRVStreamLock&) = delete;

 private:
  TMRVStream& FStream;
};

class TMRVMemoryStream : public TMRVStream {
 public:
  // `growBy` > 0: the buffer grows by at least that many bytes at a time.
  explicit TMRVMemoryStream(size_t growBy = 0) : FGrowBy(growBy) {}
  size_t Read(std::span<uint8_t> out) override;
  size_t Write(std::span<const uint8_t> data) override;
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t size) override;
  std::span<const uint8_t> Bytes() const { return FData; }
  // Hands the bytes over; the stream is empty afterwards.
  TMRVBytes TakeBytes();

 protected:
  const TMRVErrorDef& PositionError() const override;

 private:
  TMRVBytes FData;
  size_t FGrowBy;
};

class TMRVFileStream : public TMRVStream {
 public:
  enum TOpenMode : uint8_t { fmCreate, fmOpenRead, fmOpenReadWrite };
  // A named file: created new (fmCreate, "Cannot create file. FileName = %s")
  // or opened ("Cannot open file. FileName = %s, Mode = %d").
  TMRVFileStream(const std::string& fileName, TOpenMode mode);
  // A new delete-on-close temporary file in `directory` (the system's
  // temporary folder when empty).
  explicit TMRVFileStream(const std::string& directory, bool temporary);
  ~TMRVFileStream() override;
  size_t Read(std::span<uint8_t> out) override;
  size_t Write(std::span<const uint8_t> data) override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;

 protected:
  const TMRVErrorDef& PositionError() const override;

 private:
  std::unique_ptr<TMRVTempFile> FTempFile;
  int FFd = -1;
};

class TMRVTemporaryStream : public TMRVStream {
 public:
  static constexpr int64_t kMaxMemorySize = 1048576;
  explicit TMRVTemporaryStream(bool disableTempFiles) : FDisableTempFiles(disableTempFiles) {}
  size_t Read(std::span<uint8_t> out) override;
  size_t Write(std::span<const uint8_t> data) override;
  int64_t Size() const override { return Inner().Size(); }
  void SetSize(int64_t size) override;
  bool InFile() const { return FFile != nullptr; }

 protected:
  const TMRVErrorDef& PositionError() const override;

 private:
  TMRVStream& Inner() { return FFile ? static_cast<TMRVStream&>(*FFile) : FMemory; }
  const TMRVStream& Inner() const { return FFile ? static_cast<const TMRVStream&>(*FFile) : FMemory; }
  // Moves the content into a temporary file when `size` would pass the limit.
  void MoveToFileFor(int64_t size);

  TMRVMemoryStream FMemory;
  std::unique_ptr<TMRVFileStream> FFile;
  bool FDisableTempFiles;
};

}  // namespace veltrane
