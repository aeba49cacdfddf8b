// The page cache: fixing and releasing cached pages (the cost of every record
// and index access once the pages are in memory), and committing a number of
// changed pages with the header protocol.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "storage/MRVDiskEngine.h"

using namespace veltrane;

namespace {

std::string BenchFileName() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/veltrane-cache-bench-" +
         std::to_string(::getpid()) + ".mrv";
}

// A database with `count` committed record pages; answers their numbers.
std::vector<int32_t> Prepare(TMRVDiskDatabase& db, const std::string& name, int count) {
  TMRVDiskDatabase::CreateDatabase(name, {});
  bool readOnly = false;
  bool repair = false;
  bool multiUser = false;
  db.Open(name, {}, readOnly, repair, false, multiUser);
  std::vector<int32_t> pages;
  for (int i = 0; i < count; ++i) {
    TMRVFixedPage page(db.PageManager(), db.PageManager().AddPage(0, ptTableRecord));
    pages.push_back(page->PageNo());
  }
  db.Commit(0);
  return pages;
}

// Fixes and releases range(0) cached pages in turn.
void BM_CachedGetPut(benchmark::State& state) {
  const std::string name = BenchFileName();
  TMRVDiskDatabase db;
  const std::vector<int32_t> pages = Prepare(db, name, static_cast<int>(state.range(0)));
  TMRVDiskPageManager& pm = db.PageManager();
  size_t i = 0;
  for (auto _ : state) {
    TMRVPage* page = pm.GetPage(0, pages[i], ptTableRecord);
    benchmark::DoNotOptimize(page->Data()[0]);
    pm.PutPage(page);
    i = (i + 1) % pages.size();
  }
  state.SetItemsProcessed(state.iterations());
  db.Close();
  std::remove(name.c_str());
}
BENCHMARK(BM_CachedGetPut)->Arg(100)->Arg(900);

// Changes range(0) pages and commits them.
void BM_CommitPages(benchmark::State& state) {
  const std::string name = BenchFileName();
  TMRVDiskDatabase db;
  const std::vector<int32_t> pages = Prepare(db, name, static_cast<int>(state.range(0)));
  TMRVDiskPageManager& pm = db.PageManager();
  for (auto _ : state) {
    for (const int32_t p : pages) {
      TMRVFixedPage page(pm, pm.GetPage(0, p, ptTableRecord));
      ++page->Data()[0];
      page->SetDirty();
    }
    db.Commit(0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  db.Close();
  std::remove(name.c_str());
}
BENCHMARK(BM_CommitPages)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
