// The stored form of a BLOB value and the stream that presents its
// uncompressed bytes.
//
// Without compression the stored form is the value's bytes as they are.
// Otherwise it is a sequence of blocks without gaps, one per BlockSize bytes
// of the value (only the last one may be shorter), each a 20-byte header
// followed by the block compressed on its own:
//   int32 CompressedSize, int32 UncompressedSize, uint32 Crc32 (the engine
//   checksum of the uncompressed block), int64 OffsetToNextHeader
//   (CompressedSize + 20).
// Algorithm, mode and block size come from the field definition; the block
// count and the uncompressed size are kept beside the stored form.
//
// The compressed stream checks every header when it opens (sizes against
// the block size and the bytes present) and decompresses only the block a
// read needs; writes append at the end, rewriting the last block when it is
// not full. A write that starts before the end is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/MRVCompression.h"
#include "core/MRVStreams.h"

namespace veltrane {

struct TMRVCompressedStreamBlockHeader {
  static constexpr int32_t kSize = 20;
  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint32_t Crc32 = 0;
  int64_t OffsetToNextHeader = 0;
  static TMRVCompressedStreamBlockHeader Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

// How a value is cut and compressed, and where its stored form begins in
// the stream that carries it.
struct TMRVBLOBDescriptor {
  int32_t BlockSize = 0;
  int64_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t StartPosition = 0;
  TMRVCompressionAlgorithm CompressionAlgorithm = TMRVCompressionAlgorithm::acaNone;
  uint8_t CompressionMode = 0;
};

// A value's counters as the temporary tables store them before the stored
// form (20 bytes, no padding) and as direct access hands them out.
struct TMRVPartialTemporaryBLOBDescriptor {
  static constexpr int32_t kSize = 20;
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;  // bytes of the stored form
  static TMRVPartialTemporaryBLOBDescriptor Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

// The block size a compressed stream that starts empty without one takes.
int32_t MRVBlockSizeForMode(int mode);

class TMRVCompressedBLOBStream : public TMRVStream {
 public:
  // Opens over the stored form in `carrier` (owned) described by
  // `descriptor`. A header that does not fit the stream: "Stream size = %d
  // too small..." (10082), unless `repair`, which keeps the blocks read so
  // far; headers that break the block rules: "A stored BLOB value is
  // damaged". Without compression the carrier must hold the value (10081).
  TMRVCompressedBLOBStream(std::unique_ptr<TMRVStream> carrier, const TMRVBLOBDescriptor& descriptor,
                           bool repair = false);

  size_t Read(std::span<uint8_t> out) override;
  // At or after the end only (before it: "Cannot write to stream", 10090).
  size_t Write(std::span<const uint8_t> data) override;
  int64_t Size() const override { return FUncompressedSize; }
  void SetSize(int64_t size) override;

  const TMRVBLOBDescriptor& Descriptor() const { return FDescriptor; }
  int64_t NumBlocks() const { return static_cast<int64_t>(FBlocks.size()); }
  // Bytes of the stored form (headers included).
  int64_t StoredSize() const { return FStoredEnd - FDescriptor.StartPosition; }
  // The sum of the blocks' compressed sizes (the value's size without compression).
  int64_t CompressedSize() const;
  // (1 - compressed / uncompressed) * 100; 0 for an empty value.
  double CompressionRate() const;
  TMRVStream& Carrier() { return *FCarrier; }
  // The stored form's bytes.
  TMRVBytes StoredForm();
  // How many blocks were decompressed since the stream opened.
  int64_t DecompressedBlockCount() const { return FDecompressions; }

 protected:
  const TMRVErrorDef& PositionError() const override;

 private:
  struct TBlock {
    TMRVCompressedStreamBlockHeader Header;
    int64_t Position = 0;  // of the header in the carrier
  };
  bool Compressed() const { return FDescriptor.CompressionAlgorithm != TMRVCompressionAlgorithm::acaNone; }
  void ScanBlocks(bool repair);
  // The uncompressed bytes of block `index` (kept until another block is needed).
  const TMRVBytes& Block(size_t index);
  // Writes `data` as a block at `position` (header first) and answers its header.
  TMRVCompressedStreamBlockHeader WriteBlock(int64_t position, std::span<const uint8_t> data);
  void Append(std::span<const uint8_t> data);
  void AppendZeros(int64_t count);

  std::unique_ptr<TMRVStream> FCarrier;
  TMRVBLOBDescriptor FDescriptor;
  std::vector<TBlock> FBlocks;
  int64_t FUncompressedSize = 0;
  int64_t FStoredEnd = 0;
  int64_t FCachedIndex = -1;
  TMRVBytes FCached;
  int64_t FDecompressions = 0;
};

}  // namespace veltrane
