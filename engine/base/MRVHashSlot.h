// The slot of a number in a table whose size is a power of two (Fibonacci
// hashing): neighbouring numbers, such as the pages of a run, spread over the
// whole table instead of crowding a few slots.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace veltrane {

// The shift for a table of `count` slots (a power of two; 0 counts as 1).
inline int MRVSlotShift(size_t count) { return 32 - (count > 1 ? std::countr_zero(count) : 0); }

// The slot of `key` (its low 32 bits) in the table of that shift.
inline size_t MRVSlotOf(int64_t key, int shift) {
  return static_cast<size_t>(uint64_t{static_cast<uint32_t>(key) * 0x9E3779B1u} >> shift);
}

}  // namespace veltrane
