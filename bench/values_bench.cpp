// Value comparison, the inner loop of index searches and sorts: comparing two
// values of one storage type must neither allocate nor convert. Every run
// first compares every value with others outside the timed loop and reports
// the heap allocations per comparison of that pass (counted by the global
// operator new of this binary): it must be 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVCodePage.h"
#include "base/MRVCollation.h"
#include "core/MRVTypesRoutines.h"
#include "core/MRVVariant.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
}

// The replaced global operators pair malloc with free themselves; GCC's
// mismatch warning cannot see that the two replacements belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

using namespace veltrane;

namespace {

constexpr size_t kValues = 1024;

// `kValues` values of one type in storage form, each in its own slot.
struct TValues {
  TMRVBaseFieldType Type;
  int32_t SlotSize;
  std::vector<uint8_t> Bytes;
  TMRVValueRef At(size_t i) const {
    return {Bytes.data() + i * static_cast<size_t>(SlotSize), SlotSize, Type, false};
  }
};

TValues Integers() {
  TValues v{bftSignedInt32, 4, std::vector<uint8_t>(kValues * 4)};
  std::mt19937 rng(1);
  for (size_t i = 0; i < kValues; ++i) MRVStoreLE<int32_t>(v.Bytes.data() + 4 * i, static_cast<int32_t>(rng()));
  return v;
}

TValues Doubles() {
  TValues v{bftDouble, 8, std::vector<uint8_t>(kValues * 8)};
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  for (size_t i = 0; i < kValues; ++i) MRVStoreLE<double>(v.Bytes.data() + 8 * i, d(rng));
  return v;
}

// Short Slovenian article names in VARCHAR(20) slots, many sharing a beginning.
TValues Names(bool wide) {
  static const char16_t* kWords[] = {u"Čokolada", u"čaj", u"Šampon", u"šivanka", u"Žebelj", u"žlica", u"Cement",
                                     u"sol", u"Sol", u"Zobna pasta", u"Moka", u"moka gladka", u"Čevlji", u"Ćevapčiči"};
  const int32_t slot = wide ? 2 * 21 : 21;
  TValues v{wide ? bftWideVarchar : bftVarchar, slot, std::vector<uint8_t>(kValues * static_cast<size_t>(slot))};
  std::mt19937 rng(3);
  for (size_t i = 0; i < kValues; ++i) {
    std::u16string name = kWords[rng() % std::size(kWords)];
    name += u' ';
    name += static_cast<char16_t>(u'0' + rng() % 10);
    uint8_t* p = v.Bytes.data() + i * static_cast<size_t>(slot);
    if (wide) {
      for (size_t k = 0; k < name.size(); ++k) MRVStoreLE<uint16_t>(p + 2 * k, name[k]);
    } else {
      const std::string a = MRVWideToAnsi(name);
      std::copy(a.begin(), a.end(), p);
    }
  }
  return v;
}

// Heap allocations per call of `compare(i)` over kValues calls.
template <class F>
double AllocationsPerCall(F compare) {
  int sink = 0;
  const uint64_t before = gAllocations.load();
  for (size_t i = 0; i < kValues; ++i) sink += compare(i);
  const uint64_t after = gAllocations.load();
  benchmark::DoNotOptimize(sink);
  return static_cast<double>(after - before) / kValues;
}

void Run(benchmark::State& state, const TValues& values, bool caseInsensitive) {
  auto compare = [&](size_t i) {
    return CompareValuesInt(values.At(i % kValues), values.At((i * 7 + 3) % kValues), -1, caseInsensitive);
  };
  state.counters["allocs_per_compare"] = AllocationsPerCall(compare);
  size_t i = 0;
  int sink = 0;
  for (auto _ : state) sink += compare(i++);
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_CompareInt32(benchmark::State& state) { Run(state, Integers(), false); }
void BM_CompareDouble(benchmark::State& state) { Run(state, Doubles(), false); }
void BM_CompareSlovenianVarchar(benchmark::State& state) { Run(state, Names(false), state.range(0) != 0); }
void BM_CompareSlovenianWideVarchar(benchmark::State& state) { Run(state, Names(true), state.range(0) != 0); }

// Equal texts take the fast path of equal bytes.
void BM_CompareEqualVarchar(benchmark::State& state) {
  const TValues v = Names(false);
  TValues same{v.Type, v.SlotSize, std::vector<uint8_t>(v.Bytes.begin(), v.Bytes.begin() + v.SlotSize)};
  same.Bytes.insert(same.Bytes.end(), v.Bytes.begin(), v.Bytes.begin() + v.SlotSize);
  size_t i = 0;
  int sink = 0;
  for (auto _ : state) sink += CompareValuesInt(same.At(i & 1), same.At((i + 1) & 1)), ++i;
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Through TMRVVariant values linked to record slots, as a cursor compares keys.
void BM_VariantCompareLinked(benchmark::State& state) {
  const TValues v = Names(false);
  std::vector<TMRVVariant> values(kValues);
  for (size_t i = 0; i < kValues; ++i) values[i].SetData(v.At(i).Data, v.SlotSize, v.Type, false);
  auto compare = [&](size_t i) {
    return static_cast<int>(values[i % kValues].Compare(values[(i * 7 + 3) % kValues], false, false, false));
  };
  state.counters["allocs_per_compare"] = AllocationsPerCall(compare);
  size_t i = 0;
  int sink = 0;
  for (auto _ : state) sink += compare(i++);
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_CompareInt32);
BENCHMARK(BM_CompareDouble);
BENCHMARK(BM_CompareSlovenianVarchar)->Arg(0)->Arg(1)->ArgName("ci");
BENCHMARK(BM_CompareSlovenianWideVarchar)->Arg(0)->Arg(1)->ArgName("ci");
BENCHMARK(BM_CompareEqualVarchar);
BENCHMARK(BM_VariantCompareLinked);
