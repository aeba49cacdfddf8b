/*
 * Keeps the items in a vector over the engine allocator and chooses its capacity itself: GrowFor
 * reserves in steps that grow across calls, and ShrinkIfSparse gives the slack back after size
 * cuts, assigns and deletes. Indexed access goes through Checked, which raises for an index
 * outside 0..ItemCount-1.
 */
#include "base/MRVIntegerArray.h"

#include <algorithm>

#include "base/MRVExcept.h"

namespace veltrane {

// Steps below 1 become 1.
TMRVIntegerArray::TMRVIntegerArray(int32_t allocBy, int32_t deAllocBy, int32_t maxAllocBy)
    : FAllocBy(std::max(allocBy, 1)), FDeAllocBy(std::max(deAllocBy, 1)), FMaxAllocBy(std::max(maxAllocBy, allocBy)) {}

size_t TMRVIntegerArray::Checked(int32_t index) const {
  if (index < 0 || index >= ItemCount()) MRVRaise(errors::IntegerArrayIndexOutOfRange, index, ItemCount());
  return static_cast<size_t>(index);
}

// Reserves room for `count` items in steps that double up to MaxAllocBy.
void TMRVIntegerArray::GrowFor(size_t count) {
  // The step doubles for good, not just within one call. Capacity 0, step 16, count 20: 16 (step
  // 32), then 48 (step 64), so 48 is reserved.
  if (count <= FItems.capacity()) return;
  size_t capacity = FItems.capacity();
  while (capacity < count) {
    capacity += static_cast<size_t>(FAllocBy);
    FAllocBy = std::min(FAllocBy * 2, FMaxAllocBy);
  }
  FItems.reserve(capacity);
}

void TMRVIntegerArray::ShrinkIfSparse() {
  // Capacity 100, size 10, deAllocBy 64: 90 unused exceeds 64, so the spare room is released.
  if (FItems.capacity() - FItems.size() > static_cast<size_t>(FDeAllocBy)) {
    FItems.shrink_to_fit();
  }
}

void TMRVIntegerArray::SetSize(int32_t count) {
  if (count < 0) count = 0;
  GrowFor(static_cast<size_t>(count));
  FItems.resize(static_cast<size_t>(count), 0);
  ShrinkIfSparse();
}

void TMRVIntegerArray::Assign(const TMRVIntegerArray& source) {
  // Assigning an array to itself does nothing.
  if (&source != this) Assign(source.Items());
}

void TMRVIntegerArray::Assign(std::span<const int32_t> values) {
  GrowFor(values.size());
  FItems.assign(values.begin(), values.end());
  ShrinkIfSparse();
}

void TMRVIntegerArray::Append(int32_t value) {
  GrowFor(FItems.size() + 1);
  FItems.push_back(value);
}

void TMRVIntegerArray::Insert(int32_t index, int32_t value) {
  // ItemCount is allowed and appends at the end.
  if (index < 0 || index > ItemCount()) MRVRaise(errors::IntegerArrayIndexOutOfRange, index, ItemCount());
  GrowFor(FItems.size() + 1);
  FItems.insert(FItems.begin() + index, value);
}

void TMRVIntegerArray::Delete(int32_t index) {
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Checked(index)));
  ShrinkIfSparse();
}

void TMRVIntegerArray::MoveTo(TMRVIntegerArray& dest) {
  if (&dest == this) return;
  dest.FItems = std::move(FItems);
  // Leaves this vector in a known empty state after the move.
  FItems.clear();
}

int32_t TMRVIntegerArray::IndexOf(int32_t value) const {
  auto it = std::find(FItems.begin(), FItems.end(), value);
  // A linear scan; the first match wins.
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

}  // namespace veltrane
