// The engine memory manager against plain malloc: the guards and the limit
// accounting must stay a small fraction of an allocation's cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "base/MRVMemory.h"

using namespace veltrane;

namespace {

void BM_Malloc(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void BM_EngineGetMem(benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(0));
  auto& mm = TMRVMemoryManager::Instance();
  for (auto _ : state) {
    void* p = mm.GetMem(size);
    benchmark::DoNotOptimize(p);
    mm.FreeMem(p);
  }
}

// Many live blocks, as a page cache or a record list holds them.
void BM_MallocBatch(benchmark::State& state) {
  std::vector<void*> blocks(1024);
  for (auto _ : state) {
    for (auto& b : blocks) b = std::malloc(64 + (&b - blocks.data()) % 512);
    for (auto* b : blocks) std::free(b);
  }
}

void BM_EngineBatch(benchmark::State& state) {
  auto& mm = TMRVMemoryManager::Instance();
  std::vector<void*> blocks(1024);
  for (auto _ : state) {
    for (auto& b : blocks) b = mm.GetMem(64 + (&b - blocks.data()) % 512);
    for (auto* b : blocks) mm.FreeMem(b);
  }
}

}  // namespace

BENCHMARK(BM_Malloc)->Arg(16)->Arg(4096)->Arg(65536);
BENCHMARK(BM_EngineGetMem)->Arg(16)->Arg(4096)->Arg(65536);
BENCHMARK(BM_MallocBatch);
BENCHMARK(BM_EngineBatch);
