// A growable array of 32-bit integers for lists of page numbers and record
// numbers. It grows by AllocBy items at a time (doubling the step up to
// MaxAllocBy) and gives memory back when more than deAllocBy items are unused.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/MRVMemory.h"

namespace veltrane {

class TMRVIntegerArray {
 public:
  explicit TMRVIntegerArray(int32_t allocBy = 16, int32_t deAllocBy = 256, int32_t maxAllocBy = 65536);

  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  int32_t AllocItemCount() const { return static_cast<int32_t>(FItems.capacity()); }
  int32_t AllocBy() const { return FAllocBy; }
  int32_t DeAllocBy() const { return FDeAllocBy; }
  int32_t MaxAllocBy() const { return FMaxAllocBy; }

  int32_t operator[](int32_t index) const { return FItems[Checked(index)]; }
  int32_t& operator[](int32_t index) { return FItems[Checked(index)]; }
  std::span<const int32_t> Items() const { return {FItems.data(), FItems.size()}; }

  // New items are zero.
  void SetSize(int32_t count);
  void Assign(const TMRVIntegerArray& source);
  void Assign(std::span<const int32_t> values);
  void Append(int32_t value);
  // Inserts before `index` (0..ItemCount).
  void Insert(int32_t index, int32_t value);
  void Delete(int32_t index);
  // Hands every item to `dest` and leaves this array empty.
  void MoveTo(TMRVIntegerArray& dest);
  // Makes `dest` a copy of this array.
  void CopyTo(TMRVIntegerArray& dest) const { dest.Assign(*this); }
  bool IsValueExists(int32_t value) const { return IndexOf(value) >= 0; }
  // The first index holding `value`, or -1.
  int32_t IndexOf(int32_t value) const;
  void Clear() { SetSize(0); }

 private:
  size_t Checked(int32_t index) const;
  void GrowFor(size_t count);
  void ShrinkIfSparse();

  std::vector<int32_t, TMRVAllocator<int32_t>> FItems;
  int32_t FAllocBy;
  int32_t FDeAllocBy;
  int32_t FMaxAllocBy;
};

}  // namespace veltrane
