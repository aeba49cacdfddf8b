// Page allocation and release in a database file: every call takes the header
// lock, re-reads the header and reads and writes map pages straight from the
// file, so its cost is a handful of small system calls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "MRVBenchFiles.h"
#include "storage/MRVDBHeader.h"
#include "storage/MRVDatabaseFile.h"
#include "storage/MRVFreeSpace.h"

using namespace veltrane;
using veltrane::bench::BenchFileName;

namespace {

// Allocates range(0) pages in a new file with 4 KB pages, then releases them
// from the top, so the file grows and shrinks by its steps.
void BM_AllocateAndRelease(benchmark::State& state) {
  const std::string name = BenchFileName("fsm");
  const auto count = static_cast<int>(state.range(0));
  std::vector<int32_t> pages(static_cast<size_t>(count));
  for (auto _ : state) {
    TMRVDatabaseFile file;
    file.CreateAndOpenFile(name);
    TMRVDatabaseImage image(file);
    image.Create(kDefaultPageSize, kDefaultPageCountInExtent, false, {});
    TMRVDiskFreeSpaceStore store(image);
    TMRVDatabaseFreeSpaceManager fsm(store, kDefaultPageCountInExtent, 0, -1);
    for (auto& p : pages) p = fsm.GetPage();
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) fsm.FreePage(*it);
  }
  ::unlink(name.c_str());
  state.SetItemsProcessed(state.iterations() * count * 2);
}

}  // namespace

BENCHMARK(BM_AllocateAndRelease)->Arg(1000)->Unit(benchmark::kMillisecond);
