// The cost of enciphered database files.
//
// BM_PageCipher: one page's data (4056 bytes) enciphered and deciphered by
// the engine's cipher, per choice, with the key schedule kept; beside it
// BM_RawAesPage, the library's own AES-128 over a 4096-byte page in its
// bulk (ECB, hardware-assisted where the processor allows) path, the ceiling
// of what a page cipher can reach. The chaining of the stored format feeds
// each block from the one before, so it cannot run blocks in parallel.
//
// BM_InsertPages / BM_ScanPages: 256 record pages written and committed, and
// read back from a freshly opened file, in clear (range 0) and enciphered
// with AES-128 (range 1); compare the two for the ratio.
#include <benchmark/benchmark.h>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MRVBenchFiles.h"
#include "storage/MRVCipher.h"
#include "storage/MRVDiskEngine.h"

using namespace veltrane;

namespace {

constexpr int kPages = 256;

// range(0): the cipher; range(1): 1 enciphers, 0 deciphers.
void BM_PageCipher(benchmark::State& state) {
  const auto algorithm = static_cast<uint8_t>(state.range(0));
  const bool encipher = state.range(1) != 0;
  TMRVCipher cipher;
  std::vector<uint8_t> page(4096 - 40, 0x5A);
  for (auto _ : state) {
    if (encipher) {
      cipher.Encipher(algorithm, page, "geslo");
    } else {
      cipher.Decipher(algorithm, page, "geslo");
    }
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
  state.SetLabel(std::string(MRVCipherInfo(algorithm).Name) + (encipher ? " encipher" : " decipher"));
}
BENCHMARK(BM_PageCipher)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0}});

void BM_RawAesPage(benchmark::State& state) {
  const std::vector<uint8_t> key = MRVCipherKeyBytes(0, "geslo");
  CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption aes(key.data(), key.size());
  std::vector<uint8_t> page(4096, 0x5A);
  for (auto _ : state) {
    aes.ProcessData(page.data(), page.data(), page.size());
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_RawAesPage);

// The key schedule alone, as it was paid on every page before it was kept.
void BM_KeySchedule(benchmark::State& state) {
  const auto algorithm = static_cast<uint8_t>(state.range(0));
  for (auto _ : state) {
    TMRVCipherKey key(algorithm, "geslo");
    benchmark::DoNotOptimize(&key);
  }
  state.SetLabel(std::string(MRVCipherInfo(algorithm).Name));
}
BENCHMARK(BM_KeySchedule)->DenseRange(0, 7);

TMRVPassword Password(int64_t enciphered) { return enciphered != 0 ? TMRVPassword{"geslo", 0} : TMRVPassword{}; }

void OpenDb(TMRVDiskDatabase& db, const std::string& name, int64_t enciphered) {
  bool readOnly = false;
  bool repair = false;
  bool multiUser = false;
  db.PageManager().SetUseJournal(false);
  db.SetDurability(TMRVDurability::drOff);
  db.Open(name, Password(enciphered), readOnly, repair, false, multiUser);
}

void BM_InsertPages(benchmark::State& state) {
  const std::string name = veltrane::bench::BenchFileName("cipher-insert");
  TMRVDiskDatabase::CreateDatabase(name, {.Password = Password(state.range(0))});
  TMRVDiskDatabase db;
  OpenDb(db, name, state.range(0));
  TMRVDiskPageManager& pm = db.PageManager();
  std::vector<int32_t> added;
  for (auto _ : state) {
    for (int i = 0; i < kPages; ++i) {
      TMRVFixedPage page(pm, pm.AddPage(0, ptTableRecord));
      std::fill(page->Data(), page->Data() + 4056, uint8_t(i));
      page->SetDirty();
      added.push_back(page->PageNo());
    }
    db.Commit(0);
    state.PauseTiming();
    for (const int32_t p : added) pm.RemovePage(0, p);
    db.Commit(0);
    added.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPages);
  state.SetLabel(state.range(0) != 0 ? "AES-128" : "clear");
  db.Close();
  std::remove(name.c_str());
}
BENCHMARK(BM_InsertPages)->Arg(0)->Arg(1)->UseRealTime();

void BM_ScanPages(benchmark::State& state) {
  const std::string name = veltrane::bench::BenchFileName("cipher-scan");
  TMRVDiskDatabase::CreateDatabase(name, {.Password = Password(state.range(0))});
  std::vector<int32_t> pages;
  {
    TMRVDiskDatabase db;
    OpenDb(db, name, state.range(0));
    for (int i = 0; i < kPages; ++i) {
      TMRVFixedPage page(db.PageManager(), db.PageManager().AddPage(0, ptTableRecord));
      page->SetDirty();
      pages.push_back(page->PageNo());
    }
    db.Commit(0);
  }
  for (auto _ : state) {
    TMRVDiskDatabase db;
    OpenDb(db, name, state.range(0));
    for (const int32_t p : pages) {
      TMRVFixedPage page(db.PageManager(), db.PageManager().GetPage(0, p, ptTableRecord));
      benchmark::DoNotOptimize(page->Data()[0]);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPages);
  state.SetLabel(state.range(0) != 0 ? "AES-128" : "clear");
  std::remove(name.c_str());
}
BENCHMARK(BM_ScanPages)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
