// A growable array of bits that keeps the number of its set bits, so that a
// cursor's record bitmap answers its record count and maps between record
// positions and record numbers without scanning bit by bit.
#pragma once

#include <cstdint>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVMemory.h"

namespace veltrane {

class TMRVBitsArray {
 public:
  TMRVBitsArray() = default;
  explicit TMRVBitsArray(int32_t bitCount) { SetSize(bitCount); }

  // Keeps existing bits; new bits are zero. Shrinking recounts the set bits.
  void SetSize(int32_t bitCount);
  int32_t GetSize() const { return FBitCount; }
  int32_t GetNonZeroBitCount() const { return FNonZeroBitCount; }

  bool GetBit(int32_t bitNo) const;
  void SetBit(int32_t bitNo, bool value);
  // Sets or clears every bit.
  void SetAllBits(bool value);

  // The number of the (k+1)-th set bit; -1 when there are not that many.
  int32_t GetBitNoByBitPosition(int32_t k) const;
  // How many set bits precede bit n.
  int32_t GetBitPositionByBitNo(int32_t n) const;

  // Finds the next (GoForward) or previous set bit after `curBitNo`, or the
  // first or last set bit when `restart`. Answers false when there is none.
  bool Find(bool restart, bool goForward, int32_t& foundBitNo, int32_t curBitNo) const;

  // Stream form: BitCount (Int32), NonZeroBitCount (Int32), then the bytes.
  void SaveToStream(TMRVByteWriter& out) const;
  void LoadFromStream(TMRVByteReader& in);

  const uint8_t* Bytes() const { return FBits.data(); }

  // Set bits in each byte value.
  static const uint8_t* BitsTable();

 private:
  static int32_t ByteCount(int32_t bits) { return static_cast<int32_t>((int64_t{bits} + 7) / 8); }
  void ClearTail();
  void Recount();

  std::vector<uint8_t, TMRVAllocator<uint8_t>> FBits;
  int32_t FBitCount = 0;
  int32_t FNonZeroBitCount = 0;
};

}  // namespace veltrane
