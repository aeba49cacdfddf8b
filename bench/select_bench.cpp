// SELECT statements whose cost must grow with their size, not faster:
//
// Correlated subqueries: an EXISTS whose subquery names a column of the outer
// row runs once per outer row, against an indexed inner table in the
// in-memory database. The time per outer row must stay flat as the outer
// table grows (the reported complexity must be linear, not quadratic): the
// subquery's text is read once per statement, and each outer row only binds
// its values and runs the query.
//
// Select lists that repeat a column many times: every repeat gets the alias
// "column_k", and the list, the operators' columns and the result's names are
// made unique in about one step a column (linear, not cubic).
#include <benchmark/benchmark.h>

#include <string>

#include "core/MRVLocalEngine.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVSQLProcessor.h"

using namespace veltrane;

namespace {

struct TMemoryTables {
  TMRVLocalSession Session;

  explicit TMemoryTables(int rows) {
    MRVInstallExpressionEvaluator();
    Session.FDatabaseName = "MEMORY";
    Session.SetConnected(true);
    Run("create table bench_a (id INTEGER, PRIMARY KEY pa (id))");
    Run("create table bench_b (id INTEGER, aid INTEGER, INDEX ib (aid))");
    for (int first = 0; first < rows; first += 500) {
      std::string a = "insert into bench_a (id) values ", b = "insert into bench_b (id, aid) values ";
      for (int i = first; i < rows && i < first + 500; ++i) {
        a += (i > first ? ", (" : "(") + std::to_string(i) + ")";
        // Every second outer row has one inner row.
        b += (i > first ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i - i % 2) + ")";
      }
      Run(a);
      Run(b);
    }
  }
  ~TMemoryTables() {
    Run("drop table bench_a");
    Run("drop table bench_b");
  }
  void Run(const std::string& sql) {
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(&Session)};
    p.PrepareStatement(sql);
    p.ExecuteQuery();
  }
  int64_t Count(const std::string& sql) {
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(&Session)};
    p.PrepareStatement(sql);
    TMRVCursor* c = p.OpenQuery();
    c->InternalFirst();
    if (c->GetRecordBuffer(grmNext) != grrOK) return -1;
    TMRVVariant v;
    c->GetFieldValue(v, 0, false);
    return v.AsInt64();
  }
};

// `sql` counts the outer rows that have an inner row: half of them.
void RunCorrelated(benchmark::State& state, const std::string& sql) {
  const int rows = static_cast<int>(state.range(0));
  TMemoryTables t(rows);
  for (auto _ : state) {
    const int64_t n = t.Count(sql);
    if (n != (rows + 1) / 2) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(n);
  }
  state.SetComplexityN(rows);
  state.counters["outer_rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

// The kept subquery: read once, given each outer row's value.
void BM_CorrelatedExists(benchmark::State& state) {
  RunCorrelated(state,
                "select count(*) n from bench_a a where exists (select id from bench_b b where b.aid = a.id)");
}
// The same question in a form that is read and built anew for every outer
// row (the outer column inside arithmetic): what the kept form saves.
void BM_CorrelatedExistsReadEachRow(benchmark::State& state) {
  RunCorrelated(state,
                "select count(*) n from bench_a a where exists (select id from bench_b b where b.aid = a.id + 0)");
}
BENCHMARK(BM_CorrelatedExists)->RangeMultiplier(2)->Range(1250, 10000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_CorrelatedExistsReadEachRow)
    ->RangeMultiplier(2)
    ->Range(1250, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// "select id, id, id, ... from bench_a" with n columns over 10 rows.
void BM_RepeatedSelectList(benchmark::State& state) {
  TMemoryTables t(10);
  const int columns = static_cast<int>(state.range(0));
  std::string sql = "select count(*) n from (select id";
  for (int i = 1; i < columns; ++i) sql += ", id";
  sql += " from bench_a) x";
  for (auto _ : state) {
    const int64_t n = t.Count(sql);
    if (n != 10) state.SkipWithError("wrong count");
  }
  state.SetComplexityN(columns);
}
BENCHMARK(BM_RepeatedSelectList)->RangeMultiplier(2)->Range(250, 2000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
