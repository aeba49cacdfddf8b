/*
 * Implements a BLOB stream over a carrier that holds a value from the descriptor's StartPosition,
 * either as raw bytes or as a chain of compressed blocks, each a little-endian header followed by
 * its packed bytes. The constructor checks the descriptor, and for compressed values ScanBlocks
 * walks the chain once to build FBlocks, an index of each block's header and carrier position.
 * Reads turn the position into a block and an offset and decompress through Block, which caches
 * one block. Writes only append, refilling a short last block in place, and SetSize grows the
 * value with zeros or cuts it back and appends the head of the cut block again.
 */
#include "core/MRVCompressedBlobStream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/MRVByteStream.h"
#include "base/MRVChecksum.h"
#include "base/MRVExcept.h"
#include "core/MRVBlobErrors.h"

namespace veltrane {

// Fields sit at offsets 0, 4, 8 and 12, the last one 8 bytes wide, all little-endian, matching
// Store.
TMRVCompressedStreamBlockHeader TMRVCompressedStreamBlockHeader::Load(const uint8_t* p) {
  TMRVCompressedStreamBlockHeader h;
  h.CompressedSize = MRVLoadLE<int32_t>(p);
  h.UncompressedSize = MRVLoadLE<int32_t>(p + 4);
  h.Crc32 = MRVLoadLE<uint32_t>(p + 8);
  h.OffsetToNextHeader = MRVLoadLE<int64_t>(p + 12);
  return h;
}

void TMRVCompressedStreamBlockHeader::Store(uint8_t* p) const {
  MRVStoreLE<int32_t>(p, CompressedSize);
  MRVStoreLE<int32_t>(p + 4, UncompressedSize);
  MRVStoreLE<uint32_t>(p + 8, Crc32);
  MRVStoreLE<int64_t>(p + 12, OffsetToNextHeader);
}

// The count is 4 bytes at offset 0, and the two 8-byte sizes sit at offsets 4 and 12.
TMRVPartialTemporaryBLOBDescriptor TMRVPartialTemporaryBLOBDescriptor::Load(const uint8_t* p) {
  TMRVPartialTemporaryBLOBDescriptor d;
  d.NumBlocks = MRVLoadLE<int32_t>(p);
  d.UncompressedSize = MRVLoadLE<int64_t>(p + 4);
  d.CompressedSize = MRVLoadLE<int64_t>(p + 12);
  return d;
}

void TMRVPartialTemporaryBLOBDescriptor::Store(uint8_t* p) const {
  MRVStoreLE<int32_t>(p, NumBlocks);
  MRVStoreLE<int64_t>(p + 4, UncompressedSize);
  MRVStoreLE<int64_t>(p + 12, CompressedSize);
}

// Mode 0 or less gives 102400, modes 1 to 3 give 524288, modes 4 to 6 give 1048576, and anything
// higher gives 1572864.
int32_t MRVBlockSizeForMode(int mode) {
  if (mode <= 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

namespace {

[[noreturn]] void Damaged(const std::string& what) { MRVRaise(errors::BlobValueDamaged, what); }

}  // namespace

TMRVCompressedBLOBStream::TMRVCompressedBLOBStream(std::unique_ptr<TMRVStream> carrier,
                                                   const TMRVBLOBDescriptor& descriptor, bool repair)
    : FCarrier(std::move(carrier)), FDescriptor(descriptor) {
  // Negative counters are rejected before they take part in any arithmetic below.
  if (FDescriptor.NumBlocks < 0 || FDescriptor.UncompressedSize < 0 || FDescriptor.StartPosition < 0) {
    Damaged("negative block count, size or start");
  }
  // A missing block size is accepted only for an empty value. It is replaced by the mode's
  // default, so later divisions by BlockSize have a nonzero divisor.
  if (FDescriptor.BlockSize <= 0) {
    if (FDescriptor.NumBlocks != 0 || FDescriptor.UncompressedSize != 0) MRVRaise(errors::StreamCopyBlockSizeZero);
    FDescriptor.BlockSize = MRVBlockSizeForMode(FDescriptor.CompressionMode);
  }
  FStoredEnd = FDescriptor.StartPosition;
  if (Compressed()) {
    ScanBlocks(repair);
  } else {
    if (FDescriptor.NumBlocks != 0) Damaged("blocks in a value without compression");
    // The carrier must hold at least the value's size after StartPosition. Any bytes beyond that
    // lie past FStoredEnd and are not part of the value.
    const int64_t present = FCarrier->Size() - FDescriptor.StartPosition;
    if (present < FDescriptor.UncompressedSize) {
      MRVRaise(errors::UncompressedStreamTooSmall, present, FDescriptor.UncompressedSize);
    }
    FUncompressedSize = FDescriptor.UncompressedSize;
    FStoredEnd += FUncompressedSize;
  }
  // Rewritten from what was found. These values differ from the input only when repair stopped
  // early.
  FDescriptor.NumBlocks = NumBlocks();
  FDescriptor.UncompressedSize = FUncompressedSize;
}

// Every block but the last must hold exactly BlockSize bytes, so reads can find a block by
// division. Example: block size 102400 and size 250000 gives two full blocks and a last block of
// 45200. With repair set, the scan stops at the first bad header, keeps the blocks before it, and
// takes the value's size from them.
void TMRVCompressedBLOBStream::ScanBlocks(bool repair) {
  const int64_t carrierSize = FCarrier->Size();
  // Every block takes at least a header and one byte: a count beyond that is
  // damage, found before anything is reserved for it.
  if (FDescriptor.NumBlocks > (carrierSize - FDescriptor.StartPosition) / (TMRVCompressedStreamBlockHeader::kSize + 1) &&
      !repair) {
    const int64_t need = FDescriptor.StartPosition + FDescriptor.NumBlocks * (TMRVCompressedStreamBlockHeader::kSize + 1);
    MRVRaise(errors::CompressedStreamTooSmall, carrierSize, need);
  }
  const int32_t blockSize = FDescriptor.BlockSize;
  int64_t position = FDescriptor.StartPosition;
  int64_t total = 0;
  for (int64_t i = 0; i < FDescriptor.NumBlocks; ++i) {
    if (carrierSize - position < TMRVCompressedStreamBlockHeader::kSize) {
      if (repair) break;
      MRVRaise(errors::CompressedStreamTooSmall, carrierSize, position + TMRVCompressedStreamBlockHeader::kSize);
    }
    uint8_t raw[TMRVCompressedStreamBlockHeader::kSize];
    FCarrier->Seek(position);
    // The header is read at the block's recorded position, which the previous header's
    // OffsetToNextHeader gave.
    FCarrier->ReadExact(raw, errors::CompressedHeaderRead, blockSize);
    const auto h = TMRVCompressedStreamBlockHeader::Load(raw);
    const int64_t room = carrierSize - position - TMRVCompressedStreamBlockHeader::kSize;
    const bool last = i == FDescriptor.NumBlocks - 1;
    const char* fault = nullptr;
    if (h.CompressedSize <= 0 || h.CompressedSize > room) fault = "a block's compressed size";
    else if (h.UncompressedSize <= 0 || h.UncompressedSize > blockSize) fault = "a block's uncompressed size";
    else if (!last && h.UncompressedSize != blockSize) fault = "a short block before the last";
    else if (h.OffsetToNextHeader != int64_t{h.CompressedSize} + TMRVCompressedStreamBlockHeader::kSize)
      fault = "a block's offset to the next header";
    if (fault != nullptr) {
      if (repair) break;
      Damaged(std::string(fault) + " at " + std::to_string(position));
    }
    FBlocks.push_back({h, position});
    total += h.UncompressedSize;
    position += h.OffsetToNextHeader;
  }
  // The totals check is skipped in repair mode, so the size becomes whatever the accepted blocks
  // hold.
  if (!repair && total != FDescriptor.UncompressedSize) Damaged("the blocks do not add up to the value's size");
  FUncompressedSize = total;
  // The end of the last accepted block, where appends continue.
  FStoredEnd = position;
}

const TMRVErrorDef& TMRVCompressedBLOBStream::PositionError() const { return errors::CompressedStreamPosition; }

// A raw value's stored bytes are the value itself. For a compressed value, only packed bytes count
// here, not headers.
int64_t TMRVCompressedBLOBStream::CompressedSize() const {
  if (!Compressed()) return FUncompressedSize;
  int64_t sum = 0;
  for (const TBlock& b : FBlocks) sum += b.Header.CompressedSize;
  return sum;
}

double TMRVCompressedBLOBStream::CompressionRate() const {
  if (FUncompressedSize == 0) return 0;
  // The percentage saved. Example: 1000 bytes packed into 250 gives 75.0. It is negative when
  // compression grows the data.
  return (1.0 - static_cast<double>(CompressedSize()) / static_cast<double>(FUncompressedSize)) * 100.0;
}

TMRVBytes TMRVCompressedBLOBStream::StoredForm() {
  // Copies StoredSize() bytes from StartPosition. This is the form the manager keeps in its cache
  // and stores.
  TMRVBytes out(static_cast<size_t>(StoredSize()));
  FCarrier->Seek(FDescriptor.StartPosition);
  FCarrier->ReadExact(out, errors::StoredFormCopyRead, FDescriptor.BlockSize);
  return out;
}

const TMRVBytes& TMRVCompressedBLOBStream::Block(size_t index) {
  if (FCachedIndex == static_cast<int64_t>(index)) return FCached;
  const TBlock& b = FBlocks[index];
  TMRVBytes packed(static_cast<size_t>(b.Header.CompressedSize));
  FCarrier->Seek(b.Position + TMRVCompressedStreamBlockHeader::kSize);
  FCarrier->ReadExact(packed, errors::BlockReadFailed, FDescriptor.BlockSize);
  // The cache is emptied before decompression, so a failed check leaves no block cached under the
  // old index.
  FCachedIndex = -1;
  FCached.clear();
  TMRVBytes plain;
  if (!MRVDecompressBuffer(FDescriptor.CompressionAlgorithm, packed, b.Header.UncompressedSize, plain)) {
    MRVRaise(errors::DecompressBufferFailed, static_cast<int>(FDescriptor.CompressionAlgorithm),
             b.Header.CompressedSize, b.Header.UncompressedSize);
  }
  if (plain.size() != static_cast<size_t>(b.Header.UncompressedSize)) {
    MRVRaise(errors::DecompressSizeMismatch, plain.size(), b.Header.UncompressedSize);
  }
  const uint32_t crc = MRVCrc32(plain);
  if (crc != b.Header.Crc32) MRVRaise(errors::DecompressChecksumMismatch, crc, b.Header.Crc32);
  // Counts only real decompressions, not cache hits.
  ++FDecompressions;
  FCached = std::move(plain);
  FCachedIndex = static_cast<int64_t>(index);
  return FCached;
}

size_t TMRVCompressedBLOBStream::Read(std::span<uint8_t> out) {
  TMRVStreamLock lock(*this);
  // Reading at or past the end, or into an empty buffer, answers 0. Otherwise n is clamped to the
  // bytes left.
  if (FPosition >= FUncompressedSize || out.empty()) return 0;
  const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size()), FUncompressedSize - FPosition));
  if (!Compressed()) {
    FCarrier->Seek(FDescriptor.StartPosition + FPosition);
    FCarrier->ReadExact(out.first(n), errors::UncompressedStreamRead, FDescriptor.BlockSize);
    FPosition += static_cast<int64_t>(n);
    return n;
  }
  size_t done = 0;
  while (done < n) {
    // Works because every block but the last is full. Example: block size 102400 at position
    // 150000 gives block 1, offset 47600.
    const auto index = static_cast<size_t>(FPosition / FDescriptor.BlockSize);
    const auto offset = static_cast<size_t>(FPosition % FDescriptor.BlockSize);
    const TMRVBytes& block = Block(index);
    const size_t take = std::min(n - done, block.size() - offset);
    std::memcpy(out.data() + done, block.data() + offset, take);
    done += take;
    FPosition += static_cast<int64_t>(take);
  }
  return done;
}

TMRVCompressedStreamBlockHeader TMRVCompressedBLOBStream::WriteBlock(int64_t position, std::span<const uint8_t> data) {
  TMRVCompressedStreamBlockHeader h;
  // The CRC covers the uncompressed bytes, which is what Block checks after decompression.
  h.Crc32 = MRVCrc32(data);
  TMRVBytes packed;
  const bool ok = MRVCompressBuffer(FDescriptor.CompressionAlgorithm, FDescriptor.CompressionMode, data, packed);
  if (!ok || packed.empty() || packed.size() > static_cast<size_t>(INT32_MAX)) {
    MRVRaise(errors::CompressBufferFailed, static_cast<int>(FDescriptor.CompressionAlgorithm),
             static_cast<int>(FDescriptor.CompressionMode), data.size(), packed.size());
  }
  h.CompressedSize = static_cast<int32_t>(packed.size());
  h.UncompressedSize = static_cast<int32_t>(data.size());
  // The header and its packed bytes are written next to each other, so the next block starts at
  // position plus this offset.
  h.OffsetToNextHeader = int64_t{h.CompressedSize} + TMRVCompressedStreamBlockHeader::kSize;
  uint8_t raw[TMRVCompressedStreamBlockHeader::kSize];
  h.Store(raw);
  FCarrier->Seek(position);
  FCarrier->WriteExact(raw, errors::CompressedHeaderWrite, FDescriptor.BlockSize);
  FCarrier->WriteExact(packed, errors::CompressedBlockWrite, FDescriptor.BlockSize);
  return h;
}

// Example: block size 102400 with a last block of 45200 and 100000 bytes appended. The last block
// takes 57200 and is rewritten, then one new block of 42800 follows.
void TMRVCompressedBLOBStream::Append(std::span<const uint8_t> data) {
  if (data.empty()) return;
  if (!Compressed()) {
    FCarrier->Seek(FStoredEnd);
    FCarrier->WriteExact(data, errors::UncompressedStreamWrite, FDescriptor.BlockSize);
    FStoredEnd += static_cast<int64_t>(data.size());
    FUncompressedSize += static_cast<int64_t>(data.size());
    return;
  }
  const auto blockSize = static_cast<size_t>(FDescriptor.BlockSize);
  size_t done = 0;
  if (!FBlocks.empty() && FBlocks.back().Header.UncompressedSize < FDescriptor.BlockSize) {
    // The last block is filled up and written again at its own place.
    const size_t index = FBlocks.size() - 1;
    // Copied out of the cache, because WriteBlock may fail and the cached block must not change.
    TMRVBytes content = Block(index);
    done = std::min(data.size(), blockSize - content.size());
    content.insert(content.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(done));
    FCachedIndex = -1;
    TBlock& last = FBlocks.back();
    const auto h = WriteBlock(last.Position, content);
    last.Header = h;
    FStoredEnd = last.Position + h.OffsetToNextHeader;
    // The refilled block may pack to a different size, so the carrier is cut at its new end and no
    // old bytes remain after it.
    FCarrier->SetSize(FStoredEnd);
    FUncompressedSize += static_cast<int64_t>(done);
    FCached = std::move(content);
    FCachedIndex = static_cast<int64_t>(index);
  }
  while (done < data.size()) {
    const size_t take = std::min(blockSize, data.size() - done);
    const auto part = data.subspan(done, take);
    const auto h = WriteBlock(FStoredEnd, part);
    FBlocks.push_back({h, FStoredEnd});
    FStoredEnd += h.OffsetToNextHeader;
    FUncompressedSize += static_cast<int64_t>(take);
    done += take;
  }
}

void TMRVCompressedBLOBStream::AppendZeros(int64_t count) {
  // One buffer of at most one block of zeros is reused for every chunk.
  const TMRVBytes zeros(static_cast<size_t>(std::min<int64_t>(count, FDescriptor.BlockSize)), 0);
  while (count > 0) {
    const auto n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(zeros.size())));
    Append(std::span<const uint8_t>(zeros.data(), n));
    count -= static_cast<int64_t>(n);
  }
}

size_t TMRVCompressedBLOBStream::Write(std::span<const uint8_t> data) {
  TMRVStreamLock lock(*this);
  if (data.empty()) return 0;
  if (FPosition < FUncompressedSize) {
    MRVRaise(errors::CompressedWriteBeforeEnd, FPosition, FUncompressedSize, FDescriptor.BlockSize, int64_t{0});
  }
  // A position past the end is filled with zeros first, so a seek beyond the end followed by a
  // write leaves a gap of zeros.
  if (FPosition > FUncompressedSize) AppendZeros(FPosition - FUncompressedSize);
  Append(data);
  FPosition = FUncompressedSize;
  FDescriptor.NumBlocks = NumBlocks();
  FDescriptor.UncompressedSize = FUncompressedSize;
  FModified = true;
  return data.size();
}

void TMRVCompressedBLOBStream::SetSize(int64_t size) {
  TMRVStreamLock lock(*this);
  if (size < 0) MRVRaise(errors::CompressedStreamPosition, size, FPosition, FUncompressedSize);
  // Setting the same size does not mark the stream modified.
  if (size == FUncompressedSize) return;
  if (size > FUncompressedSize) {
    AppendZeros(size - FUncompressedSize);
  } else if (!Compressed()) {
    FUncompressedSize = size;
    FStoredEnd = FDescriptor.StartPosition + size;
    FCarrier->SetSize(FStoredEnd);
  } else {
    // Whole blocks from the cut on go; the block that holds the cut keeps its head.
    const auto keepBlocks = static_cast<size_t>(size / FDescriptor.BlockSize);
    const auto headBytes = static_cast<size_t>(size % FDescriptor.BlockSize);
    TMRVBytes head;
    if (headBytes > 0) {
      // Read before FBlocks is resized, because Block looks the block up in FBlocks.
      const TMRVBytes& block = Block(keepBlocks);
      head.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(headBytes));
    }
    FStoredEnd = keepBlocks < FBlocks.size() ? FBlocks[keepBlocks].Position : FStoredEnd;
    FBlocks.resize(keepBlocks);
    FUncompressedSize = static_cast<int64_t>(keepBlocks) * FDescriptor.BlockSize;
    // The cached block may be one of the dropped blocks.
    FCachedIndex = -1;
    FCarrier->SetSize(FStoredEnd);
    Append(head);
  }
  FDescriptor.NumBlocks = NumBlocks();
  FDescriptor.UncompressedSize = FUncompressedSize;
  FModified = true;
}

}  // namespace veltrane
