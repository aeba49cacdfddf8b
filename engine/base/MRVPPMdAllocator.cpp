/*
 * Hands out blocks of a PPMd heap as 32-bit offsets, where 0 means none. Small blocks and their
 * free lists grow up from FLoUnit, single-unit contexts grow down from FHiUnit, and a reserve
 * after the dummy unit is released when the free area first runs out. Memory is zeroed lazily:
 * FZeroLo and FZeroHi mark the zeroed edges, and because Restart leaves them, each byte is zeroed
 * at most once over the allocator's life. Block sizes are counted in units and rounded up to a
 * size class.
 */
#include "base/MRVPPMdAllocator.h"

#include "base/MRVExcept.h"
#include "base/MRVPPMdErrors.h"

namespace veltrane {

namespace {

// Units of each size class: 1,2,3,4, 6,8,10,12, 15,18,21,24, 28,32,...,128.
constexpr std::array<uint8_t, TMRVPPMdAllocator::kIndexes> MakeIndexUnits() {
  std::array<uint8_t, TMRVPPMdAllocator::kIndexes> t{};
  int i = 0;
  int k = 1;
  for (; i < 4; ++i, k += 1) t[i] = static_cast<uint8_t>(k);
  // Each band's step is one larger than the last, and the first value of a band skips one past the
  // old step.
  for (++k; i < 8; ++i, k += 2) t[i] = static_cast<uint8_t>(k);
  for (++k; i < 12; ++i, k += 3) t[i] = static_cast<uint8_t>(k);
  for (++k; i < TMRVPPMdAllocator::kIndexes; ++i, k += 4) t[i] = static_cast<uint8_t>(k);
  return t;
}
constexpr auto kIndexUnits = MakeIndexUnits();
static_assert(kIndexUnits[TMRVPPMdAllocator::kIndexes - 1] == 128);

// The smallest size class holding n+1 units, for n = 0..127.
constexpr std::array<uint8_t, 128> MakeUnitsIndex() {
  std::array<uint8_t, 128> t{};
  int i = 0;
  for (int n = 0; n < 128; ++n) {
    // Classes grow by at most 4 units, so a single step per n suffices: n=4 (5 units) moves from
    // class 4 units to class 6 units.
    if (kIndexUnits[i] < n + 1) ++i;
    t[n] = static_cast<uint8_t>(i);
  }
  return t;
}
constexpr auto kUnitsIndex = MakeUnitsIndex();

}  // namespace

TMRVPPMdAllocator::TMRVPPMdAllocator(uint32_t sizeBytes)
    : FHeap(size_t{kHeapStart} + sizeBytes + kUnitSize, false), FSize(sizeBytes) {
  // The heap must hold the reserve plus at least one unit.
  if (sizeBytes < (kReserveUnits + 1) * kUnitSize) throw EMRVException(errors::PPMdModelDamaged);
  // The start of the last whole unit; bytes past it, up to the extra unit, are zeroed below.
  FLastUnit = kHeapStart + kUnitSize * (sizeBytes / kUnitSize) - kUnitSize;
  // The dummy unit and the reserve are zeroed now; the free area as it is
  // handed out.
  FZeroLo = kHeapStart + kReserveUnits * kUnitSize;
  std::memset(Base(), 0, FZeroLo);
  FZeroHi = kHeapStart + kUnitSize * (sizeBytes / kUnitSize);
  std::memset(Base() + FZeroHi, 0, FHeap.Size() - FZeroHi);
  Restart();
}

void TMRVPPMdAllocator::Restart() {
  FFreeList.fill(0);
  FHiUnit = kHeapStart + kUnitSize * (FSize / kUnitSize);
  FLastBreath = kHeapStart;
  // The free area lies between the reserve and the top; every free list is emptied.
  FLoUnit = kHeapStart + kReserveUnits * kUnitSize;
}

uint32_t TMRVPPMdAllocator::UnitsOf(int index) const { return kIndexUnits[static_cast<size_t>(index)]; }

int TMRVPPMdAllocator::IndexOf(uint32_t units) const {
  // A unit count outside 1..128 means the model is damaged.
  if (units == 0 || units > 128) throw EMRVException(errors::PPMdModelDamaged);
  return kUnitsIndex[units - 1];
}

void TMRVPPMdAllocator::InsertNode(uint32_t block, int index) {
  // A free block's first 4 bytes hold the next free block's offset.
  std::memcpy(Base() + block, &FFreeList[static_cast<size_t>(index)], 4);
  FFreeList[static_cast<size_t>(index)] = block;
}

uint32_t TMRVPPMdAllocator::RemoveNode(int index) {
  // The list must not be empty; callers check first.
  uint32_t block = FFreeList[static_cast<size_t>(index)];
  uint32_t next;
  std::memcpy(&next, Base() + block, 4);
  FFreeList[static_cast<size_t>(index)] = next;
  return block;
}

void TMRVPPMdAllocator::SplitBlock(uint32_t block, int oldIndex, int newIndex) {
  uint32_t diff = UnitsOf(oldIndex) - UnitsOf(newIndex);
  uint32_t rest = block + UnitsOf(newIndex) * kUnitSize;
  int i = IndexOf(diff);
  // Old 15 units, new 8: 7 is not a class, so 6 units are freed, then 1.
  if (UnitsOf(i) != diff) {
    // No class of exactly `diff` units: free the next smaller class first.
    --i;
    InsertNode(rest, i);
    rest += UnitsOf(i) * kUnitSize;
    diff -= UnitsOf(i);
  }
  InsertNode(rest, IndexOf(diff));
}

void TMRVPPMdAllocator::TouchLow() {
  if (FLoUnit > FZeroLo) {
    std::memset(Base() + FZeroLo, 0, FLoUnit - FZeroLo);
    FZeroLo = FLoUnit;
  }
}

void TMRVPPMdAllocator::TouchHigh() {
  if (FHiUnit < FZeroHi) {
    std::memset(Base() + FHiUnit, 0, FZeroHi - FHiUnit);
    FZeroHi = FHiUnit;
  }
}

uint32_t TMRVPPMdAllocator::AllocUnitsRare(uint32_t units) {
  const int index = IndexOf(units);
  if (FFreeList[static_cast<size_t>(index)] != 0) return RemoveNode(index);
  const uint32_t bytes = UnitsOf(index) * kUnitSize;
  // Both tests are needed because the offsets are unsigned.
  if (FHiUnit - FLoUnit >= bytes && FLoUnit <= FHiUnit) {
    uint32_t block = FLoUnit;
    FLoUnit += bytes;
    TouchLow();
    return block;
  }
  if (FLastBreath != 0) {
    // The free area is exhausted for the first time: hand out the reserve.
    for (int n = 0; n < 128; ++n) {
      InsertNode(FLastBreath, kIndexes - 1);
      FLastBreath += 128 * kUnitSize;
    }
    FLastBreath = 0;
  }
  int i = index;
  do {
    // No larger free block exists: 0 tells the caller that memory is exhausted.
    if (++i == kIndexes) return 0;
  } while (FFreeList[static_cast<size_t>(i)] == 0);
  uint32_t block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

uint32_t TMRVPPMdAllocator::AllocContext() {
  // Contexts take one unit from the top while the free area lasts.
  if (FHiUnit != FLoUnit) {
    FHiUnit -= kUnitSize;
    TouchHigh();
    return FHiUnit;
  }
  return AllocUnitsRare(1);
}

uint32_t TMRVPPMdAllocator::ExpandUnits(uint32_t block, uint32_t oldUnits) {
  const int i0 = IndexOf(oldUnits);
  const int i1 = IndexOf(oldUnits + 1);
  // 5 units live in the 6-unit class, so a sixth fits in place.
  if (i0 == i1) return block;
  uint32_t moved = AllocUnitsRare(oldUnits + 1);
  // On failure 0 comes back and the old block is neither copied nor freed.
  if (moved != 0) {
    std::memmove(Base() + moved, Base() + block, UnitsOf(i0) * kUnitSize);
    InsertNode(block, i0);
  }
  return moved;
}

uint32_t TMRVPPMdAllocator::ShrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  const int i0 = IndexOf(oldUnits);
  const int i1 = IndexOf(newUnits);
  if (i0 == i1) return block;
  // A free block of the smaller class is reused whole, and the old block goes to its own list.
  if (FFreeList[static_cast<size_t>(i1)] != 0) {
    uint32_t moved = RemoveNode(i1);
    std::memmove(Base() + moved, Base() + block, UnitsOf(i1) * kUnitSize);
    InsertNode(block, i0);
    return moved;
  }
  // Otherwise the tail is freed in place: 12 units shrunk to 8 free their last 4.
  SplitBlock(block, i0, i1);
  return block;
}

void TMRVPPMdAllocator::FreeUnits(uint32_t block, uint32_t units) { InsertNode(block, IndexOf(units)); }

}  // namespace veltrane
