// The compressor interface shared by compressed internal files (every table's
// metadata is zlib-compressed) and BLOB values: whole-buffer compression and
// decompression with zlib (zlib format, header and Adler-32) or bzip2.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/MRVMemory.h"

namespace veltrane {

enum class TMRVCompressionAlgorithm : uint8_t { acaNone = 0, acaZLIB = 1, acaBZIP = 2, acaPPM = 3 };

// A table's default BLOB compression.
struct TMRVCompression {
  TMRVCompressionAlgorithm Algorithm = TMRVCompressionAlgorithm::acaNone;
  uint8_t Mode = 0;
};

using TMRVBytes = std::vector<uint8_t, TMRVAllocator<uint8_t>>;

// Compresses `input` with `algorithm` at `mode` (zlib: the level 0..9; bzip2:
// the block size 1..9 in units of 100 000 bytes; PPM: the mode table above). Answers false for algorithm
// none, empty input or a coder failure; the coder's message is then kept as
// the thread's last compression message.
bool MRVCompressBuffer(TMRVCompressionAlgorithm algorithm, int mode, std::span<const uint8_t> input, TMRVBytes& output);

// Decompresses `input`. With `expectedSize` >= 0 the output may not grow past
// it (a larger result means damaged input); with -1 the buffer grows as the
// coder asks (PPM needs the size: "PPM DecpmpressBuf: OutSize must be set").
// Answers false for algorithm none, empty input or a coder failure.
bool MRVDecompressBuffer(TMRVCompressionAlgorithm algorithm, std::span<const uint8_t> input, int64_t expectedSize,
                         TMRVBytes& output);

// PPM blocks start with a little-endian int32 info word: (model order - 1) in
// bits 0-3, (model memory in MB - 1) in bits 4-11, the variant letter less
// 'A' (6: variant G) in bits 12-15, the upper 16 bits 0. The mode (clamped to
// 1..9) chooses order and memory from a table.
struct TMRVPPMParams {
  int Order = 0;
  int MemoryMB = 0;
};
inline constexpr uint32_t kPPMInfoWordSize = 4;
TMRVPPMParams MRVPPMParamsOfMode(int mode);
uint32_t MRVPPMInfoWord(const TMRVPPMParams& params);
// False for a word of another variant, set upper bits, or an order below 2.
bool MRVPPMParamsOfInfoWord(uint32_t word, TMRVPPMParams& params);

// The message of the last failure of this thread's coder calls.
const std::string& MRVLastCompressionMessage();

}  // namespace veltrane
