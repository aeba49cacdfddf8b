// Evaluation of SQL expressions on a record buffer, as a cursor filter runs it
// once per record: column nodes link their values to the buffer's bytes, and
// comparison, arithmetic and Boolean nodes work in the values' inline storage,
// so an evaluation must not allocate. Every run first evaluates outside the
// timed loop and reports the heap allocations per evaluation of that pass
// (every malloc of this binary is counted, the engine memory manager's and
// operator new's included): it must be 0. Throughput is reported as nodes
// evaluated per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql/MRVExpressions.h"
#include "sql/MRVLexer.h"
#include "sql/MRVSQLParams.h"

#if !defined(__SANITIZE_ADDRESS__)
namespace {
std::atomic<uint64_t> gMallocs{0};
}
// glibc lets a program replace malloc; the replacement counts and hands on.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
  gMallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
#define LORVEK_COUNTS_MALLOC 1
#endif

using namespace veltrane;

namespace {

uint64_t Mallocs() {
#ifdef LORVEK_COUNTS_MALLOC
  return gMallocs.load(std::memory_order_relaxed);
#else
  return 0;
#endif
}

int CountNodes(const TMRVExprNode& n) {
  int c = 1;
  for (const auto& child : n.Children) c += CountNodes(*child);
  return c;
}

// A record of the stock table's lot columns, kept in records that the filter
// visits in turn.
struct TLots {
  TMRVRecordFieldSource Source;
  std::vector<std::vector<uint8_t>> Records;

  TLots() {
    Source.AddField("artikli_id", aftInteger);
    Source.AddField("kol", aftDouble);
    Source.AddField("poraba", aftDouble);
    Source.AddField("naziv", aftString, 40);
    for (int i = 0; i < 64; ++i) {
      std::vector<uint8_t> r(static_cast<size_t>(Source.Layout().MemoryRecordSize()));
      TMRVVariant v(bftSignedInt32);
      v.SetAsInteger(i % 8);
      MRVSetFieldValue(Source.Layout(), r.data(), 0, v);
      TMRVVariant d(bftDouble);
      d.SetAsDouble(10 + i);
      MRVSetFieldValue(Source.Layout(), r.data(), 1, d);
      d.SetAsDouble((i * 7) % 80);
      MRVSetFieldValue(Source.Layout(), r.data(), 2, d);
      TMRVVariant s(bftVarchar);
      s.SetAsAnsiString(i % 2 ? "Vijak M8 pocinkan, 100 kosov v skatli" : "Matica M8");
      MRVSetFieldValue(Source.Layout(), r.data(), 3, s);
      Records.push_back(std::move(r));
    }
  }
};

void Run(benchmark::State& state, const char* text) {
  TLots lots;
  TMRVSQLParams params;
  TMRVSQLParam& id = params.AddCreated();
  id.Name = "id";
  id.Clear(bftSignedInt32);
  id.SetAsInteger(3);
  TMRVLexer lexer(text, &params, false);
  lexer.GetNextCommand();
  TMRVExpression expr;
  expr.ParseForBooleanExpression(lexer);
  expr.AssignFieldSource(&lots.Source);
  const int nodes = CountNodes(*expr.Root());

  auto evaluate = [&](size_t i) {
    expr.AssignCursorBuffer(lots.Records[i % lots.Records.size()].data());
    return expr.GetResult();
  };
  int sink = 0;
  for (size_t i = 0; i < lots.Records.size(); ++i) sink += evaluate(i);  // warm: first use may size buffers
  constexpr size_t kPass = 4096;
  const uint64_t before = Mallocs();
  for (size_t i = 0; i < kPass; ++i) sink += evaluate(i);
  const uint64_t after = Mallocs();
  state.counters["allocs_per_eval"] = static_cast<double>(after - before) / kPass;
  state.counters["nodes"] = nodes;
  size_t i = 0;
  for (auto _ : state) sink += evaluate(i++);
  benchmark::DoNotOptimize(sink);
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * nodes, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ExprStockFilter(benchmark::State& state) { Run(state, "kol - poraba > 0 and artikli_id = :id"); }
void BM_ExprArithmeticComparison(benchmark::State& state) { Run(state, "kol * 2 - poraba / 4 + 1 >= artikli_id"); }
void BM_ExprTextComparison(benchmark::State& state) { Run(state, "naziv = 'Matica M8' or naziv > 'W'"); }
void BM_ExprBetweenInLike(benchmark::State& state) {
  Run(state, "kol between 12 and 60 and artikli_id in (1, 3, 5) and naziv like '%M8%'");
}

// Building text allocates (the result outgrows the inline storage): shown
// here so that the counter above is seen to count.
void BM_ExprConcatenationAllocates(benchmark::State& state) { Run(state, "naziv || ' (kos)' > 'M'"); }

}  // namespace

BENCHMARK(BM_ExprStockFilter);
BENCHMARK(BM_ExprArithmeticComparison);
BENCHMARK(BM_ExprTextComparison);
BENCHMARK(BM_ExprBetweenInLike);
BENCHMARK(BM_ExprConcatenationAllocates);
