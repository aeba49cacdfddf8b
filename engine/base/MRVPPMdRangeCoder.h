// The range coder of the PPMd coder: a carryless range coder working on 32-bit
// low and range. A symbol is given as the sub-range [low, high) of a total
// (`scale`, or 2^shift for binary contexts); the range is divided first, then
// moved and narrowed. Normalisation sends the top byte out while it is settled
// (low and low + range share it) or, when the range has fallen below 2^15,
// cuts the range at the next 2^15 boundary so that it is settled; the range is
// then at least 2^15 again. The encoder ends with the 4 bytes of low; the
// decoder starts by reading 4 bytes, so both see the same number of bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace veltrane {

struct TMRVPPMdRange {
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;
};

class TMRVPPMdRangeEncoder {
 public:
  // Bytes are appended to `out`, which must outlive the encoder.
  explicit TMRVPPMdRangeEncoder(std::vector<uint8_t>& out) : FOut(out) {}

  void Encode(uint32_t lowCount, uint32_t highCount, uint32_t scale) {
    FRange /= scale;
    FLow += lowCount * FRange;
    FRange *= highCount - lowCount;
  }
  void EncodeShift(uint32_t lowCount, uint32_t highCount, uint32_t shift) {
    FRange >>= shift;
    FLow += lowCount * FRange;
    FRange *= highCount - lowCount;
  }
  void Normalize() {
    while ((FLow ^ (FLow + FRange)) < TMRVPPMdRange::kTop ||
           (FRange < TMRVPPMdRange::kBottom && ((FRange = (0u - FLow) & (TMRVPPMdRange::kBottom - 1)), true))) {
      FOut.push_back(static_cast<uint8_t>(FLow >> 24));
      FRange <<= 8;
      FLow <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      FOut.push_back(static_cast<uint8_t>(FLow >> 24));
      FLow <<= 8;
    }
  }

 private:
  std::vector<uint8_t>& FOut;
  uint32_t FLow = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

class TMRVPPMdRangeDecoder {
 public:
  // Reads the first 4 bytes; `in` must outlive the decoder. Raises the
  // damaged-data error when the input ends early.
  explicit TMRVPPMdRangeDecoder(std::span<const uint8_t> in);

  // The position of the code within `scale` (not checked against it: a count
  // past the symbols of a context decodes as an escape).
  uint32_t GetCount(uint32_t scale) {
    FRange /= scale;
    if (FRange == 0) RaiseDamaged();
    return (FCode - FLow) / FRange;
  }
  uint32_t GetShiftCount(uint32_t shift) {
    FRange >>= shift;
    if (FRange == 0) RaiseDamaged();
    return (FCode - FLow) / FRange;
  }
  // Takes the decoded sub-range out; the range was divided by GetCount.
  void Remove(uint32_t lowCount, uint32_t highCount) {
    FLow += FRange * lowCount;
    FRange *= highCount - lowCount;
  }
  void Normalize() {
    while ((FLow ^ (FLow + FRange)) < TMRVPPMdRange::kTop ||
           (FRange < TMRVPPMdRange::kBottom && ((FRange = (0u - FLow) & (TMRVPPMdRange::kBottom - 1)), true))) {
      FCode = (FCode << 8) | NextByte();
      FRange <<= 8;
      FLow <<= 8;
    }
  }

 private:
  uint32_t NextByte() {
    if (FPos == FIn.size()) RaiseDamaged();
    return FIn[FPos++];
  }
  [[noreturn]] static void RaiseDamaged();

  std::span<const uint8_t> FIn;
  size_t FPos = 0;
  uint32_t FLow = 0;
  uint32_t FCode = 0;
  uint32_t FRange = 0xFFFFFFFFu;
};

}  // namespace veltrane
