/*
 * Compresses and decompresses whole buffers with zlib, bzip2 or PPMd, as TMRVCompressionAlgorithm
 * selects, and answers false on failure with a message kept per thread for
 * MRVLastCompressionMessage. The public entry points refuse empty input and oversized buffers,
 * then dispatch to one coder per algorithm. Each coder sizes its output ahead, then grows it or
 * fails when the data need more. A decompressor given an expected size treats larger output as
 * damaged data. PPM output starts with a little-endian info word holding the model order and
 * memory size, from which decompression rebuilds the parameters.
 */
#include "base/MRVCompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/MRVPPMd.h"

namespace veltrane {
namespace {

// Being thread_local, each thread sees only its own last failure; every Fail replaces it.
thread_local std::string tLastMessage;

bool Fail(std::string message) {
  tLastMessage = std::move(message);
  return false;
}

// e.g. 1 rounds to 256, 256 stays 256 and 257 becomes 512.
size_t RoundUp256(size_t n) { return (n + 255) / 256 * 256; }

bool ZlibCompress(int level, std::span<const uint8_t> in, TMRVBytes& out) {
  z_stream z{};
  int rc = deflateInit(&z, level);
  if (rc != Z_OK) return Fail(z.msg ? z.msg : "deflateInit failed");
  const size_t n = in.size();
  // The output starts at the input size plus a tenth plus 12, rounded up to 256: 1000 input bytes
  // give 1112, rounded to 1280.
  out.resize(RoundUp256(n + n / 10 + 12));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Z_OK, or Z_BUF_ERROR with a full output buffer, means deflate needs more room; any other code
  // ends the loop.
  while ((rc = deflate(&z, Z_FINISH)) == Z_OK || (rc == Z_BUF_ERROR && z.avail_out == 0)) {
    // The coder wants room: grow by 256 bytes at a time.
    const size_t used = out.size() - z.avail_out;
    out.resize(out.size() + 256);
    // next_out is taken again from the new data(), since the resize may have moved the buffer.
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
  }
  // The message and the byte total are read before deflateEnd ends the stream.
  const std::string message = z.msg ? z.msg : "deflate failed";
  const size_t produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail(message);
  out.resize(produced);
  return true;
}

bool ZlibDecompress(std::span<const uint8_t> in, int64_t expected, TMRVBytes& out) {
  z_stream z{};
  int rc = inflateInit(&z);
  if (rc != Z_OK) return Fail(z.msg ? z.msg : "inflateInit failed");
  // Without an expected size, the output starts at the input size rounded up to 256 and grows by
  // that step each time it fills.
  const size_t step = RoundUp256(in.size());
  out.resize(expected >= 0 ? static_cast<size_t>(expected) : step);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (;;) {
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (z.avail_out != 0) {
      // No progress possible with room left: the input ends before the stream does.
      if (z.avail_in == 0) {
        rc = Z_DATA_ERROR;
        z.msg = const_cast<char*>("unexpected end of compressed data");
      }
      // Z_BUF_ERROR with output room left means inflate made no progress, so it is reported as a
      // data error; a plain Z_OK loops again.
      if (rc == Z_BUF_ERROR) rc = Z_DATA_ERROR;
      if (rc != Z_OK) break;
      continue;
    }
    if (expected >= 0) {
      // More output than the caller expects: the data are damaged.
      rc = Z_DATA_ERROR;
      z.msg = const_cast<char*>("decompressed data larger than expected");
      break;
    }
    const size_t used = out.size() - z.avail_out;
    out.resize(out.size() + step);
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
  }
  const std::string message = z.msg ? z.msg : "inflate failed";
  const size_t produced = z.total_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return Fail(message);
  out.resize(produced);
  return true;
}

const char* BzipMessage(int rc) {
  switch (rc) {
    case BZ_CONFIG_ERROR: return "bzip2 library configuration error";
    case BZ_PARAM_ERROR: return "bzip2 parameter error";
    case BZ_MEM_ERROR: return "bzip2 out of memory";
    case BZ_OUTBUFF_FULL: return "bzip2 output buffer full";
    case BZ_DATA_ERROR: return "bzip2 data integrity error";
    case BZ_DATA_ERROR_MAGIC: return "bzip2 data has no bzip2 signature";
    case BZ_UNEXPECTED_EOF: return "bzip2 data ends unexpectedly";
    default: return "bzip2 error";
  }
}

bool BzipCompress(int blockSize, std::span<const uint8_t> in, TMRVBytes& out) {
  const size_t n = in.size();
  // Sized at 1% over the input plus 600 bytes, e.g. 10000 input bytes give 10700; a block that
  // does not fit fails with bzip2's error rather than growing.
  out.resize(static_cast<size_t>(static_cast<double>(n) * 1.01) + 600);
  auto destLen = static_cast<unsigned>(out.size());
  int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &destLen,
                                    const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                    static_cast<unsigned>(n), blockSize, 0, 0);
  if (rc != BZ_OK) return Fail(BzipMessage(rc));
  out.resize(destLen);
  return true;
}

bool BzipDecompress(std::span<const uint8_t> in, int64_t expected, TMRVBytes& out) {
  // Each BZ_OUTBUFF_FULL retry adds ten times the input size, rounded up to a multiple of 65536;
  // e.g. 5000 input bytes give a step of 65536.
  const size_t step = (10 * in.size() + 65535) / 65536 * 65536;
  size_t size = expected >= 0 ? static_cast<size_t>(expected) : step;
  for (;;) {
    out.resize(size);
    auto destLen = static_cast<unsigned>(size);
    int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &destLen,
                                        const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                        static_cast<unsigned>(in.size()), 0, 0);
    if (rc == BZ_OK) {
      out.resize(destLen);
      return true;
    }
    // With an expected size, a full buffer is not retried: the data have to fit that size.
    if (rc != BZ_OUTBUFF_FULL || expected >= 0) return Fail(BzipMessage(rc));
    size += step;
  }
}

bool PPMCompress(int mode, std::span<const uint8_t> in, TMRVBytes& out) {
  const TMRVPPMParams params = MRVPPMParamsOfMode(mode);
  // The info word plus the coded block may exceed the input by at most a twentieth plus 50 bytes;
  // e.g. 1000 input bytes allow 1100.
  const size_t limit = in.size() + in.size() / 20 + 50;
  std::vector<uint8_t> coded;
  try {
    coded = MRVPPMdCompress(in, params.Order, params.MemoryMB);
  } catch (const std::exception&) {
    return Fail("PPM Compression error");
  }
  // The coded block must fit the buffer the format allows for it.
  if (coded.size() + kPPMInfoWordSize > limit) return Fail("PPM Compression error");
  out.resize(kPPMInfoWordSize + coded.size());
  const uint32_t word = MRVPPMInfoWord(params);
  // The info word goes little-endian into the first kPPMInfoWordSize bytes, ahead of the coded
  // data.
  for (uint32_t i = 0; i < kPPMInfoWordSize; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
  std::copy(coded.begin(), coded.end(), out.begin() + kPPMInfoWordSize);
  return true;
}

bool PPMDecompress(std::span<const uint8_t> in, int64_t expected, TMRVBytes& out) {
  // PPM decoding needs the exact output size, so a negative expected size is refused.
  if (expected < 0) return Fail("PPM DecpmpressBuf: OutSize must be set");
  if (in.size() < kPPMInfoWordSize) return Fail("PPM Decompression error");
  uint32_t word = 0;
  for (uint32_t i = 0; i < kPPMInfoWordSize; ++i) word |= uint32_t{in[i]} << (8 * i);
  TMRVPPMParams params;
  if (!MRVPPMParamsOfInfoWord(word, params)) return Fail("PPM Decompression error");
  try {
    std::vector<uint8_t> plain =
        MRVPPMdDecompress(in.subspan(kPPMInfoWordSize), static_cast<size_t>(expected), params.Order, params.MemoryMB);
    // Output shorter than expected counts as damaged, the same as a bad info word.
    if (plain.size() != static_cast<size_t>(expected)) return Fail("PPM Decompression error");
    out.assign(plain.begin(), plain.end());
  } catch (const std::exception&) {
    return Fail("PPM Decompression error");
  }
  return true;
}

}  // namespace

TMRVPPMParams MRVPPMParamsOfMode(int mode) {
  static constexpr std::array<int, 9> kOrder{2, 3, 4, 5, 7, 8, 10, 13, 16};
  static constexpr std::array<int, 9> kMemoryMB{2, 3, 7, 16, 22, 25, 40, 100, 100};
  // Modes outside 1 to 9 are clamped, so 0 acts as 1 and 12 as 9; mode 5 gives order 7 with 22 MB.
  const size_t i = static_cast<size_t>(std::clamp(mode, 1, 9) - 1);
  return {kOrder[i], kMemoryMB[i]};
}

// Packs order - 1 into bits 0 to 3, MemoryMB - 1 into bits 4 to 11 and 'G' - 'A' from bit 12 up;
// mode 5 gives 6 | (21 << 4) | (6 << 12) = 0x6156.
uint32_t MRVPPMInfoWord(const TMRVPPMParams& params) {
  return static_cast<uint32_t>(params.Order - 1) | (static_cast<uint32_t>(params.MemoryMB - 1) << 4) |
         (uint32_t{'G' - 'A'} << 12);
}

bool MRVPPMParamsOfInfoWord(uint32_t word, TMRVPPMParams& params) {
  // A word whose bits from 12 up are not 'G' - 'A' is refused; otherwise both fields are unpacked,
  // and an order field of 0 (order 1) is refused too.
  if ((word >> 12) != uint32_t{'G' - 'A'}) return false;
  params.Order = static_cast<int>(word & 0xF) + 1;
  params.MemoryMB = static_cast<int>((word >> 4) & 0xFF) + 1;
  return params.Order >= 2;
}

bool MRVCompressBuffer(TMRVCompressionAlgorithm algorithm, int mode, std::span<const uint8_t> input, TMRVBytes& output) {
  if (input.empty()) return Fail("nothing to compress");
  // Keeps the input size well inside uInt, the count type of the zlib stream, with room left for
  // output larger than the input.
  if (input.size() > std::numeric_limits<uInt>::max() / 2) return Fail("buffer too large to compress");
  switch (algorithm) {
    case TMRVCompressionAlgorithm::acaZLIB:
      // The mode is the deflate level for zlib, the block size for bzip2 and the index into the
      // PPM mode table for PPM.
      return ZlibCompress(mode, input, output);
    case TMRVCompressionAlgorithm::acaBZIP:
      return BzipCompress(mode, input, output);
    case TMRVCompressionAlgorithm::acaPPM:
      return PPMCompress(mode, input, output);
    default:
      return Fail("no compression algorithm");
  }
}

bool MRVDecompressBuffer(TMRVCompressionAlgorithm algorithm, std::span<const uint8_t> input, int64_t expectedSize,
                         TMRVBytes& output) {
  if (input.empty()) return Fail("nothing to decompress");
  // A negative expected size means unknown and passes this check; zlib and bzip2 then grow their
  // buffers, while PPM refuses it.
  if (input.size() > std::numeric_limits<uInt>::max() / 2 || expectedSize > std::numeric_limits<uInt>::max() / 2)
    return Fail("buffer too large to decompress");
  switch (algorithm) {
    case TMRVCompressionAlgorithm::acaZLIB:
      return ZlibDecompress(input, expectedSize, output);
    case TMRVCompressionAlgorithm::acaBZIP:
      return BzipDecompress(input, expectedSize, output);
    case TMRVCompressionAlgorithm::acaPPM:
      return PPMDecompress(input, expectedSize, output);
    default:
      return Fail("no compression algorithm");
  }
}

// Answers the message of the last failure on this thread; a later success does not clear it.
const std::string& MRVLastCompressionMessage() { return tLastMessage; }

}  // namespace veltrane
