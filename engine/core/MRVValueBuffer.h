// Owned bytes of one value. Values up to 16 bytes (every number, date and
// short text) live inside the object; longer ones in a block of the engine
// memory manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "base/MRVMemory.h"

namespace veltrane {

class TMRVValueBuffer {
 public:
  static constexpr size_t kInlineSize = 16;

  TMRVValueBuffer() = default;
  // `size` zero bytes.
  explicit TMRVValueBuffer(size_t size) { Resize(size); }
  TMRVValueBuffer(const void* data, size_t size) { Assign(data, size); }
  TMRVValueBuffer(std::span<const uint8_t> data) { Assign(data.data(), data.size()); }
  TMRVValueBuffer(const TMRVValueBuffer& o) { Assign(o.Data(), o.FSize); }
  TMRVValueBuffer& operator=(const TMRVValueBuffer& o) {
    if (this != &o) Assign(o.Data(), o.FSize);
    return *this;
  }
  TMRVValueBuffer(TMRVValueBuffer&& o) noexcept { *this = std::move(o); }
  TMRVValueBuffer& operator=(TMRVValueBuffer&& o) noexcept {
    if (this != &o) {
      FBlock = std::move(o.FBlock);
      std::memcpy(FInline, o.FInline, kInlineSize);
      FSize = std::exchange(o.FSize, 0);
    }
    return *this;
  }

  // Makes the buffer `size` bytes long; the contents are zero. A block up to
  // twice as long is kept, so that texts of varying length set one after
  // another allocate once.
  void Resize(size_t size) {
    if (size > kInlineSize) {
      if (FBlock.Size() < size || FBlock.Size() / 2 > size) FBlock = TMRVMemoryBlock(size);
      else std::memset(FBlock.Data(), 0, size);
    } else {
      FBlock.Reset();
      std::memset(FInline, 0, kInlineSize);
    }
    FSize = size;
  }
  void Assign(const void* data, size_t size) {
    Resize(size);
    if (size) std::memmove(Data(), data, size);
  }
  void Clear() {
    FBlock.Reset();
    FSize = 0;
  }

  uint8_t* Data() { return FSize > kInlineSize ? FBlock.Data() : FInline; }
  const uint8_t* Data() const { return FSize > kInlineSize ? FBlock.Data() : FInline; }
  size_t Size() const { return FSize; }
  std::span<const uint8_t> Span() const { return {Data(), FSize}; }

 private:
  alignas(8) uint8_t FInline[kInlineSize] = {};
  TMRVMemoryBlock FBlock;
  size_t FSize = 0;
};

}  // namespace veltrane
