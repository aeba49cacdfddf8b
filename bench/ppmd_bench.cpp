// PPMd variant G speed and ratio on text, at the order and memory of the
// compression modes 1, 3, 5, 7 and 9 (the argument is the mode). The text is
// the file named by LORVEK_PPMD_BENCH_TEXT, else 1 MiB of generated stock-
// keeping prose. Throughput counts uncompressed bytes; "ratio" is compressed
// size / original size.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/MRVPPMd.h"

using namespace veltrane;

namespace {

struct TModeParams {
  int Order;
  int MemoryMB;
};
constexpr std::array<TModeParams, 10> kModes = {
    {{0, 0}, {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}}};

std::vector<uint8_t> GeneratedText(size_t n) {
  static const char* const kWords[] = {
      "stock", "item", "warehouse", "receipt", "issue", "price", "FIFO", "quantity", "the", "of", "and", "is",
      "valued", "batch", "supplier", "returned", "to", "layer", "a", "was", "for", "on", "in", "invoice",
      "customer", "date", "cost", "average", "remaining", "sold", "purchase", "order", "at", "with"};
  std::vector<uint8_t> v;
  v.reserve(n);
  uint32_t s = 99;
  size_t prev = 0;
  while (v.size() < n) {
    s = s * 1664525u + 1013904223u;
    const uint32_t r = s >> 8;
    // Words depend on the previous one often enough to give the model context.
    const size_t w = (r % 3 == 0) ? (prev * 7 + 3) % std::size(kWords) : r % std::size(kWords);
    prev = w;
    std::string t = kWords[w];
    if (r % 17 == 0) t += " " + std::to_string(r % 10000) + ".00";
    t += (r % 23 == 0) ? ".\n" : (r % 9 == 0 ? ", " : " ");
    for (char c : t)
      if (v.size() < n) v.push_back(static_cast<uint8_t>(c));
  }
  return v;
}

const std::vector<uint8_t>& BenchText() {
  static const std::vector<uint8_t> text = [] {
    if (const char* path = std::getenv("LORVEK_PPMD_BENCH_TEXT"); path != nullptr && *path != '\0') {
      std::ifstream f(path, std::ios::binary);
      std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (!v.empty()) return v;
    }
    return GeneratedText(1u << 20);
  }();
  return text;
}

void BM_PPMdCompress(benchmark::State& state) {
  const auto& text = BenchText();
  const auto p = kModes[static_cast<size_t>(state.range(0))];
  size_t packed = 0;
  for (auto _ : state) {
    auto out = MRVPPMdCompress(text, p.Order, p.MemoryMB);
    packed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(text.size());
}

void BM_PPMdDecompress(benchmark::State& state) {
  const auto& text = BenchText();
  const auto p = kModes[static_cast<size_t>(state.range(0))];
  const auto packed = MRVPPMdCompress(text, p.Order, p.MemoryMB);
  for (auto _ : state) {
    auto out = MRVPPMdDecompress(packed, text.size(), p.Order, p.MemoryMB);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(text.size());
}

}  // namespace

BENCHMARK(BM_PPMdCompress)->Arg(1)->Arg(3)->Arg(5)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PPMdDecompress)->Arg(1)->Arg(3)->Arg(5)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);
