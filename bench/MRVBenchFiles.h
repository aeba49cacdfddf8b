// Helpers of the storage benchmarks: a private file name for a benchmark's
// database, and a database with a number of committed record pages.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/MRVDiskEngine.h"

namespace veltrane::bench {

// A file in $TMPDIR (or /tmp) named after `tag` and the process.
inline std::string BenchFileName(const std::string& tag) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/veltrane-" + tag + "-bench-" +
         std::to_string(::getpid()) + ".mrv";
}

// A new directory under $TMPDIR (or /tmp) named from `tag`, removed with
// everything in it when the object goes, however the run ends.
struct TMRVBenchTempDir {
  explicit TMRVBenchTempDir(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + tag + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a directory from " + pattern);
    Path = name.data();
  }
  ~TMRVBenchTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TMRVBenchTempDir(const TMRVBenchTempDir&) = delete;
  TMRVBenchTempDir& operator=(const TMRVBenchTempDir&) = delete;
  std::string Path;
};

// Creates the database `name`, opens it in `db` (as configured before) and
// commits `count` new record pages; answers their numbers.
inline std::vector<int32_t> PrepareDatabase(TMRVDiskDatabase& db, const std::string& name, int count) {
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

}  // namespace veltrane::bench
