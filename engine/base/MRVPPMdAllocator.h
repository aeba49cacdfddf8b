// The sub-allocator of the PPMd model: one block of the model's memory cut
// into 12-byte units. Encoder and decoder must run out of memory at the same
// symbol, so every decision here (where a block comes from, when a free block
// is split, when the reserve is released) depends only on the sequence of
// calls, never on the machine; blocks are addressed by 32-bit offsets into the
// heap so that a unit holds the same bytes on every platform.
//
// Layout of the heap (offsets from the start of the buffer):
//   [0, 12)                     a zeroed dummy unit: offset 0 is the null reference
//   [12, 12 + 128*128*12)       the reserve ("last breath"): 128 blocks of 128
//                               units handed to the free lists the first time
//                               the free area runs dry
//   [LoUnit, HiUnit)            the free area between the two growth fronts:
//                               blocks of states grow up from LoUnit, contexts
//                               grow down from HiUnit
//   HiUnit ... end of heap      contexts (and blocks recycled from free lists)
//   one unit of padding         so that a bounds check of a reference against
//                               the last unit covers every field read at it
// Invariants: 12 <= LoUnit <= HiUnit once the reserve is taken out of the
// free area; HiUnit - LoUnit is a multiple of 12; a free block of list i holds
// Indx2Units[i] units and keeps the offset of the next free block of its list
// in its first 4 bytes (0 ends the list). Bytes are zero the first time they
// are handed out, so that the model never depends on the previous owner of
// the memory.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "base/MRVMemory.h"

namespace veltrane {

class TMRVPPMdAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kIndexes = 38;  // 4 sizes step 1, 4 step 2, 4 step 3, 26 step 4: 1..128 units

  // Reserves `sizeBytes` of model memory (through the engine's memory manager,
  // so that its limit applies). The heap must hold at least the reserve.
  explicit TMRVPPMdAllocator(uint32_t sizeBytes);

  // Forgets every block: the whole heap is free again (a model restart).
  void Restart();

  // A block of `units` (1..128) units taken from the free list of its size,
  // the free area or, when the area is exhausted, a larger free block that is
  // split; 0 when the memory is used up.
  uint32_t AllocUnitsRare(uint32_t units);
  // One unit for a context: from the top of the free area, else as above.
  uint32_t AllocContext();
  // Grows a block of `oldUnits` to hold one unit more (same block when its
  // size class already does); 0 when the memory is used up (the old block
  // then stays allocated).
  uint32_t ExpandUnits(uint32_t block, uint32_t oldUnits);
  // Shrinks a block of `oldUnits` to `newUnits`, moving it to a free block of
  // the smaller size when one exists, else splitting off the tail.
  uint32_t ShrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
  void FreeUnits(uint32_t block, uint32_t units);

  uint8_t* Base() { return FHeap.Data(); }
  const uint8_t* Base() const { return FHeap.Data(); }
  // The largest offset at which a whole unit still fits.
  uint32_t LastUnitOffset() const { return FLastUnit; }

 private:
  static constexpr uint32_t kHeapStart = kUnitSize;
  static constexpr uint32_t kReserveUnits = 128 * 128;

  uint32_t UnitsOf(int index) const;
  int IndexOf(uint32_t units) const;
  void InsertNode(uint32_t block, int index);
  uint32_t RemoveNode(int index);
  void SplitBlock(uint32_t block, int oldIndex, int newIndex);
  // Zeroes the part of the free area that has not been handed out before.
  void TouchLow();
  void TouchHigh();

  TMRVMemoryBlock FHeap;
  uint32_t FSize;       // model memory in bytes
  uint32_t FLastUnit;   // kHeapStart + size rounded down to units, minus one unit
  uint32_t FLoUnit = 0;
  uint32_t FHiUnit = 0;
  uint32_t FLastBreath = 0;
  uint32_t FZeroLo = 0;  // bytes below are initialised
  uint32_t FZeroHi = 0;  // bytes from here up are initialised
  std::array<uint32_t, kIndexes> FFreeList{};
};

}  // namespace veltrane
