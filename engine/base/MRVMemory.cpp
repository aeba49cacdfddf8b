/*
 * Wraps malloc blocks in a size word and two guard words and keeps a running total of the asked
 * sizes against an optional limit. Every allocation passes Reserve before malloc or realloc, and
 * every failure or shrink gives the bytes back through Unreserve, so the total follows the live
 * blocks. TMRVMemoryBlock and TMRVAllocator reach the one manager through Instance.
 */
#include "base/MRVMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/MRVExcept.h"
#include "base/MRVSystem.h"

namespace veltrane {
namespace {

// Block layout: [size: 8][front guard: 8][data: size][back guard: 8].
// The 16-byte head keeps the data as aligned as malloc's own result.
constexpr uint64_t kFrontGuard = 0x4B434F4C42565244ull;  // "DRVBLOCK"
constexpr uint64_t kBackGuard = 0x444E454B434F4C42ull;   // "BLOCKEND"
constexpr size_t kHead = 16;
constexpr size_t kTail = 8;
// Leaves room so that head plus size plus tail cannot wrap around.
constexpr size_t kMaxSize = SIZE_MAX - kHead - kTail - 64;

inline uint8_t* BaseOf(const void* p) { return static_cast<uint8_t*>(const_cast<void*>(p)) - kHead; }

// The back guard sits at any byte offset, so words are copied rather than dereferenced.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Checks both guards and answers the block's size.
size_t CheckedSize(const void* p) {
  // The front guard is checked before the stored size is trusted to find the back guard.
  if (p == nullptr) MRVRaise(errors::InvalidPointer);
  const uint8_t* base = BaseOf(p);
  if (Load64(base + 8) != kFrontGuard) MRVRaise(errors::InvalidPointer);
  const uint64_t size = Load64(base);
  if (Load64(base + kHead + size) != kBackGuard) MRVRaise(errors::MemoryOverrun);
  return static_cast<size_t>(size);
}

void* Stamp(uint8_t* base, size_t size) {
  Store64(base, size);
  Store64(base + 8, kFrontGuard);
  Store64(base + kHead + size, kBackGuard);
  return base + kHead;
}

[[noreturn]] void RaiseOutOfMemory() { MRVRaise(errors::GetMemError, std::strerror(ENOMEM)); }

}  // namespace

TMRVMemoryManager& TMRVMemoryManager::Instance() {
  static TMRVMemoryManager manager;
  return manager;
}

void TMRVMemoryManager::Reserve(size_t size) {
  const uint64_t limit = FLimit.load(std::memory_order_relaxed);
  // Adding first and undoing on excess keeps concurrent callers from passing the limit together.
  // Limit 100, held 90, request 20: 110 exceeds 100, so the 20 are taken back and it raises.
  const uint64_t before = FAllocated.fetch_add(size, std::memory_order_relaxed);
  if (limit != 0 && before + size > limit) {
    FAllocated.fetch_sub(size, std::memory_order_relaxed);
    MRVRaise(errors::MemoryLimitExceeded, limit);
  }
}

void* TMRVMemoryManager::GetMem(size_t size) {
  if (size == 0) MRVRaise(errors::CannotAllocateZero);
  if (size > kMaxSize) RaiseOutOfMemory();
  Reserve(size);
  // Reserved before malloc so that a block over the limit is never allocated.
  auto* base = static_cast<uint8_t*>(std::malloc(kHead + size + kTail));
  if (base == nullptr) {
    Unreserve(size);
    RaiseOutOfMemory();
  }
  return Stamp(base, size);
}

void* TMRVMemoryManager::AllocMem(size_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, size);
  return p;
}

void TMRVMemoryManager::ReallocMem(void*& p, size_t size) {
  if (p == nullptr) {
    if (size != 0) p = GetMem(size);
    return;
  }
  if (size == 0) {
    FreeMem(p);
    p = nullptr;
    return;
  }
  // Guards are checked before the block is handed to realloc.
  const size_t old = CheckedSize(p);
  if (size > kMaxSize) RaiseOutOfMemory();
  // Growth is counted before realloc; a shrink only after it succeeds.
  if (size > old) Reserve(size - old);
  auto* base = static_cast<uint8_t*>(std::realloc(BaseOf(p), kHead + size + kTail));
  if (base == nullptr) {
    if (size > old) Unreserve(size - old);
    RaiseOutOfMemory();  // the old block is untouched and still valid
  }
  if (size < old) Unreserve(old - size);
  // realloc may move the block, so the guards and the pointer are written again.
  p = Stamp(base, size);
}

void TMRVMemoryManager::FreeMem(void* p) {
  if (p == nullptr) return;
  const size_t size = CheckedSize(p);
  uint8_t* base = BaseOf(p);
  Store64(base + 8, 0);  // a second free of the same block is not taken for a live one
  Unreserve(size);
  std::free(base);
}

size_t TMRVMemoryManager::GetMemoryBufferSize(const void* p) const { return CheckedSize(p); }

void TMRVMemoryManager::CheckBlock(const void* p) const { (void)CheckedSize(p); }

uint64_t TMRVMemoryManager::GetFreeMemorySize() const {
  // Physical 8 GB free, limit 1 GB, 0.75 GB held: the answer is 0.25 GB.
  uint64_t free = MRVFreePhysicalMemory();
  const uint64_t limit = Limit();
  if (limit != 0) {
    const uint64_t used = AllocatedSize();
    const uint64_t room = used >= limit ? 0 : limit - used;
    if (room < free) free = room;
  }
  return free;
}

TMRVMemoryBlock::TMRVMemoryBlock(size_t size, bool zeroed) : FSize(size) {
  // Size 0 keeps FData null, since GetMem raises on 0.
  if (size == 0) return;
  auto& mm = TMRVMemoryManager::Instance();
  FData = zeroed ? mm.AllocMem(size) : mm.GetMem(size);
}

TMRVMemoryBlock& TMRVMemoryBlock::operator=(TMRVMemoryBlock&& o) noexcept {
  if (this != &o) {
    // The block held here is freed before the other's is taken.
    Reset();
    FData = std::exchange(o.FData, nullptr);
    FSize = std::exchange(o.FSize, 0);
  }
  return *this;
}

void TMRVMemoryBlock::Resize(size_t size) {
  TMRVMemoryManager::Instance().ReallocMem(FData, size);
  // ReallocMem leaves new bytes uninitialised, so they are zeroed here; size 0 frees the block and
  // leaves FData null.
  if (size > FSize) std::memset(Data() + FSize, 0, size - FSize);
  FSize = size;
}

void TMRVMemoryBlock::Free() {
  // A destructor cannot raise. A damaged guard means memory is already
  // corrupted; going on could carry the damage into a database file, so the
  // process stops here with the message.
  try {
    TMRVMemoryManager::Instance().FreeMem(FData);
  } catch (const EMRVException& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::abort();
  }
  FData = nullptr;
  FSize = 0;
}

}  // namespace veltrane
