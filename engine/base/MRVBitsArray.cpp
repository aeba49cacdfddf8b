/*
 * Stores bit n in byte n/8 at position n%8 and keeps FNonZeroBitCount equal to the number of set
 * bits. SetBit and SetAllBits adjust that count directly, while shrinking and loading recompute it
 * from the bytes. A table of per-byte set-bit counts serves both the recount and the two lookups
 * that map between a bit's number and its place among the set bits. Find scans a byte at a time in
 * either direction and relies on bits beyond the size being zero. The stream form is the bit
 * count, the set count, then the bytes.
 */
#include "base/MRVBitsArray.h"

#include <array>
#include <bit>

#include "base/MRVExcept.h"

namespace veltrane {
namespace {

// Entry v is the number of set bits in byte value v, computed at compile time.
constexpr std::array<uint8_t, 256> MakeBitsTable() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(v)));
  return t;
}
constexpr std::array<uint8_t, 256> kBitsTable = MakeBitsTable();

}  // namespace

const uint8_t* TMRVBitsArray::BitsTable() { return kBitsTable.data(); }

// Negative sizes become 0. Growing pads with zero bytes and leaves the count valid, since the old
// tail bits were already zero. Shrinking may cut off set bits, so the tail is cleared and the
// count rebuilt.
void TMRVBitsArray::SetSize(int32_t bitCount) {
  if (bitCount < 0) bitCount = 0;
  const bool shrinking = bitCount < FBitCount;
  FBits.resize(static_cast<size_t>(ByteCount(bitCount)), 0);
  FBitCount = bitCount;
  if (shrinking) {
    ClearTail();
    Recount();
  }
}

// Bits past FBitCount in the last byte stay zero, so whole-byte counts hold.
void TMRVBitsArray::ClearTail() {
  // For example, 13 bits keep only the low 5 bits of the second byte (mask 0x1F).
  if (FBitCount % 8 != 0) FBits.back() &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
}

void TMRVBitsArray::Recount() {
  int32_t n = 0;
  for (uint8_t b : FBits) n += kBitsTable[b];
  FNonZeroBitCount = n;
}

bool TMRVBitsArray::GetBit(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount) MRVRaise(errors::GetBitInvalidBitNo, bitNo, FBitCount);
  return (FBits[static_cast<size_t>(bitNo / 8)] >> (bitNo % 8)) & 1;
}

void TMRVBitsArray::SetBit(int32_t bitNo, bool value) {
  if (bitNo < 0 || bitNo >= FBitCount) MRVRaise(errors::SetBitInvalidBitNo, bitNo, FBitCount);
  uint8_t& byte = FBits[static_cast<size_t>(bitNo / 8)];
  const auto mask = static_cast<uint8_t>(1u << (bitNo % 8));
  const bool was = (byte & mask) != 0;
  // Returning early when the bit already holds the value stops repeated calls from making the set
  // count drift.
  if (was == value) return;
  if (value) {
    byte |= mask;
    ++FNonZeroBitCount;
  } else {
    byte &= static_cast<uint8_t>(~mask);
    --FNonZeroBitCount;
  }
}

void TMRVBitsArray::SetAllBits(bool value) {
  std::fill(FBits.begin(), FBits.end(), value ? 0xFF : 0x00);
  // Filling with 0xFF also sets the padding bits past FBitCount, so they are cleared again.
  if (value) ClearTail();
  FNonZeroBitCount = value ? FBitCount : 0;
}

int32_t TMRVBitsArray::GetBitNoByBitPosition(int32_t k) const {
  // With every bit set, the k-th set bit is bit k itself, so no scan is needed.
  if (FNonZeroBitCount == FBitCount) return k;
  if (k < 0 || k >= FNonZeroBitCount) return -1;
  int32_t remaining = k;
  size_t i = 0;
  while (kBitsTable[FBits[i]] <= remaining) remaining -= kBitsTable[FBits[i++]];
  const uint8_t b = FBits[i];
  for (int bit = 0; bit < 8; ++bit) {
    if ((b >> bit) & 1) {
      if (remaining == 0) return static_cast<int32_t>(i * 8) + bit;
      --remaining;
    }
  }
  return -1;  // not reached: the byte holds more than `remaining` set bits
}

// Counts the set bits below bit n, with n clamped to 0..FBitCount. With bytes 0x05 and 0x02 and n
// = 10, byte 0 adds 2 and the low two bits of byte 1 (0x02 & 0x03) add 1, giving 3.
int32_t TMRVBitsArray::GetBitPositionByBitNo(int32_t n) const {
  if (FNonZeroBitCount == FBitCount) return n;
  if (n <= 0) return 0;
  if (n > FBitCount) n = FBitCount;
  int32_t count = 0;
  const auto whole = static_cast<size_t>(n / 8);
  for (size_t i = 0; i < whole; ++i) count += kBitsTable[FBits[i]];
  if (n % 8 != 0) count += kBitsTable[FBits[whole] & ((1u << (n % 8)) - 1)];
  return count;
}

bool TMRVBitsArray::Find(bool restart, bool goForward, int32_t& foundBitNo, int32_t curBitNo) const {
  if (FNonZeroBitCount == 0) return false;
  int32_t from;
  if (goForward) {
    // A forward search starts after curBitNo, or at 0 on restart. The mask drops bits below the
    // start within its byte, so from = 10 masks byte 1 with 0xFC, and the trailing zeros of the
    // first non-zero byte give the bit found.
    from = restart ? 0 : curBitNo + 1;
    if (from < 0) from = 0;
    if (from >= FBitCount) return false;
    auto i = static_cast<size_t>(from / 8);
    uint8_t b = static_cast<uint8_t>(FBits[i] & (0xFFu << (from % 8)));
    while (b == 0) {
      if (++i >= FBits.size()) return false;
      b = FBits[i];
    }
    foundBitNo = static_cast<int32_t>(i * 8) + std::countr_zero(b);
    return true;
  }
  from = restart ? FBitCount - 1 : curBitNo - 1;
  if (from >= FBitCount) from = FBitCount - 1;
  if (from < 0) return false;
  auto i = static_cast<size_t>(from / 8);
  // A backward search keeps bits 0 through from%8, so from = 10 gives mask 0x07. Seven minus the
  // byte's leading zeros is then its highest set bit.
  uint8_t b = static_cast<uint8_t>(FBits[i] & (0xFFu >> (7 - from % 8)));
  while (b == 0) {
    if (i == 0) return false;
    b = FBits[--i];
  }
  foundBitNo = static_cast<int32_t>(i * 8) + 7 - std::countl_zero(b);
  return true;
}

void TMRVBitsArray::SaveToStream(TMRVByteWriter& out) const {
  out.Write<int32_t>(FBitCount);
  out.Write<int32_t>(FNonZeroBitCount);
  out.WriteBytes({FBits.data(), FBits.size()});
}

void TMRVBitsArray::LoadFromStream(TMRVByteReader& in) {
  const auto bitCount = in.Read<int32_t>();
  const auto storedNonZero = in.Read<int32_t>();
  if (bitCount < 0) MRVRaise(errors::BitsArrayStreamDamaged, bitCount, storedNonZero, 0);
  // The reader refuses a byte count the stream does not hold before anything is allocated.
  auto bytes = in.ReadBytes(static_cast<size_t>(ByteCount(bitCount)));
  FBits.assign(bytes.begin(), bytes.end());
  FBitCount = bitCount;
  // Padding bits are cleared and the count is taken from the bytes themselves. A stored count that
  // disagrees marks the stream as damaged, and the array is emptied before the error is raised.
  ClearTail();
  Recount();
  if (FNonZeroBitCount != storedNonZero) {
    const int32_t found = FNonZeroBitCount;
    FBits.clear();
    FBitCount = FNonZeroBitCount = 0;
    MRVRaise(errors::BitsArrayStreamDamaged, bitCount, storedNonZero, found);
  }
}

}  // namespace veltrane
