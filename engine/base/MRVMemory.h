// The engine memory manager: one per process. Every block carries its size and
// a guard word before and after its data, so that a foreign pointer and a
// write past the end are detected when the block is resized or freed. An
// optional limit caps the bytes held by all blocks together.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <utility>

namespace veltrane {

class TMRVMemoryManager {
 public:
  static TMRVMemoryManager& Instance();

  // A new block of `size` bytes (not initialised). Size 0: "Cannot allocate 0 bytes".
  void* GetMem(size_t size);
  // A new zero-filled block.
  void* AllocMem(size_t size);
  // Resizes the block in place of `p` (which may be null: a new block); size 0
  // frees it and sets `p` to null. The kept bytes are preserved; new bytes are
  // not initialised.
  void ReallocMem(void*& p, size_t size);
  // Frees a block; null is ignored. Checks both guards first.
  void FreeMem(void* p);
  // The size the block was asked with. Checks both guards.
  size_t GetMemoryBufferSize(const void* p) const;
  // Checks both guards of a block without changing it.
  void CheckBlock(const void* p) const;

  // Available physical memory, capped by the room left under the limit.
  uint64_t GetFreeMemorySize() const;

  // 0 means no limit (the default).
  void SetLimit(uint64_t bytes) { FLimit.store(bytes, std::memory_order_relaxed); }
  uint64_t Limit() const { return FLimit.load(std::memory_order_relaxed); }
  // Bytes held by live blocks (their asked sizes).
  uint64_t AllocatedSize() const { return FAllocated.load(std::memory_order_relaxed); }

 private:
  TMRVMemoryManager() = default;
  void Reserve(size_t size);
  void Unreserve(size_t size) { FAllocated.fetch_sub(size, std::memory_order_relaxed); }

  std::atomic<uint64_t> FLimit{0};
  std::atomic<uint64_t> FAllocated{0};
};

// A block of the memory manager owned by one object: freed when it goes.
class TMRVMemoryBlock {
 public:
  TMRVMemoryBlock() = default;
  explicit TMRVMemoryBlock(size_t size, bool zeroed = true);
  TMRVMemoryBlock(TMRVMemoryBlock&& o) noexcept
      : FData(std::exchange(o.FData, nullptr)), FSize(std::exchange(o.FSize, 0)) {}
  TMRVMemoryBlock& operator=(TMRVMemoryBlock&& o) noexcept;
  TMRVMemoryBlock(const TMRVMemoryBlock&) = delete;
  TMRVMemoryBlock& operator=(const TMRVMemoryBlock&) = delete;
  // An empty block is the common case of a value held inline elsewhere: its
  // test stays inline, only a held block goes to the manager.
  ~TMRVMemoryBlock() {
    if (FData != nullptr) Free();
  }

  // Keeps the first min(old, new) bytes; new bytes are zero-filled.
  void Resize(size_t size);
  void Reset() {
    if (FData != nullptr) Free();
    FSize = 0;
  }

  uint8_t* Data() { return static_cast<uint8_t*>(FData); }
  const uint8_t* Data() const { return static_cast<const uint8_t*>(FData); }
  size_t Size() const { return FSize; }
  std::span<uint8_t> Span() { return {Data(), FSize}; }
  std::span<const uint8_t> Span() const { return {Data(), FSize}; }

 private:
  void Free();

  void* FData = nullptr;
  size_t FSize = 0;
};

}  // namespace veltrane

namespace veltrane {

// A standard allocator over the engine memory manager, so that engine
// containers count against its limit and carry its guards.
template <class T>
struct TMRVAllocator {
  using value_type = T;
  TMRVAllocator() noexcept = default;
  template <class U>
  TMRVAllocator(const TMRVAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(TMRVMemoryManager::Instance().GetMem(n * sizeof(T))); }
  void deallocate(T* p, size_t) noexcept {
    // Guards are checked by the manager; a failure here cannot be raised from
    // a container's destructor and is caught by CheckBlock users instead.
    try {
      TMRVMemoryManager::Instance().FreeMem(p);
    } catch (...) {
      std::terminate();
    }
  }
  template <class U>
  bool operator==(const TMRVAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace veltrane
