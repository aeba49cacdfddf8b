// PPMd variant G compression of byte buffers (the coder of compressed BLOB
// blocks of algorithm 3; the 4-byte info word that names order and memory is
// written by the caller).
//
// Stream: the range coder's bytes only, no header. The data are coded symbol
// by symbol with the model of MRVPPMdModel.h (order `order`, `memoryMB` MB of
// model memory, restarted from scratch whenever that memory runs out), then
// the end marker (an escape out of every context), then the 4 final bytes of
// the range coder. The decoder reads exactly as many bytes as the encoder
// wrote; it is given the size of the uncompressed data, produces no more than
// that and checks that the end marker follows.
// Invariants: equal input, order and memory always give equal output; the
// decoder needs the same order and memory as the encoder. Whatever the coded
// bytes, the decoder's model takes the path the encoder takes for the bytes
// decoded so far (an impossible count decodes as an escape), so damaged data
// cannot lead the model anywhere the encoder cannot go; heap references are
// still bounds-checked (31973), input past its end is damage (31972), and the
// work is bounded by the output size and the input length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veltrane {

inline constexpr int kMRVPPMdMinOrder = 2;
inline constexpr int kMRVPPMdMaxOrder = 64;
inline constexpr int kMRVPPMdMinMemoryMB = 1;
inline constexpr int kMRVPPMdMaxMemoryMB = 256;

// Compresses `input` with PPMd variant G; `order` 2..64 is the model order,
// `memoryMB` 1..256 the model's memory. Out-of-range parameters raise
// EMRVException (31970, 31971).
std::vector<uint8_t> MRVPPMdCompress(std::span<const uint8_t> input, int order, int memoryMB);

// Decompresses exactly `outputSize` bytes; raises EMRVException on damaged
// input (31972) or parameters out of range. The output grows as it is decoded
// (a size the data cannot reach fails before it is allocated); the model takes
// `memoryMB` MB besides.
std::vector<uint8_t> MRVPPMdDecompress(std::span<const uint8_t> input, size_t outputSize, int order, int memoryMB);

}  // namespace veltrane
