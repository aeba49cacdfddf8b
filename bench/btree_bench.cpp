// Record indexes with one million keys in memory pages: inserts, point
// look-ups of a record's entry and full scans, for an INTEGER key and a
// VARCHAR(200) key of Slovenian words (whose values often share the 20
// bytes the tree keeps, so that full values decide). Each case reports
// items per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/MRVCodePage.h"
#include "core/MRVBTreeRecordIndex.h"
#include "core/MRVMemEngine.h"
#include "core/MRVMetadata.h"

using namespace veltrane;

namespace {

// One million records and index entries per tree; names, records and inserts all count up to this.
constexpr int kKeys = 1000000;
constexpr int32_t kSession = 0;

// Records in one array; a record's identity is its number.
class TBenchTable : public TMRVIndexRecordSource {
 public:
  // Builds a one-field layout named K of the given type and size; FSize is then the in-memory size
  // of one whole record.
  explicit TBenchTable(TMRVAdvancedFieldType type, int32_t size) {
    TMRVFieldDef& f = Fields.AddCreated();
    f.SetName("K");
    f.SetFieldDefDataType(type, size);
    Fields.RecalcFieldOffsets();
    FSize = static_cast<size_t>(Fields.GetMemoryRecordBufferSize());
  }
  // Grows the array by one zero-filled record and answers its start; a later Append may reallocate
  // the vector, so earlier pointers from Append or Record must not be kept across it.
  uint8_t* Append() {
    FData.resize(FData.size() + FSize);
    return FData.data() + FData.size() - FSize;
  }
  const uint8_t* Record(int32_t i) const { return FData.data() + size_t(i) * FSize; }
  // The record number is carried in the PageNo of the identity and the item part is ignored,
  // matching the identities {i, 0} that InsertAll hands to the index.
  bool ReadIndexRecord(int32_t, const TMRVPageItemID& id, uint8_t* buffer) override {
    std::memcpy(buffer, Record(id.PageNo), FSize);
    return true;
  }
  // Does nothing: the index is filled only through InsertAll.
  void ScanIndexRecords(int32_t, const std::function<void(const TMRVPageItemID&, const uint8_t*)>&) override {}

  TMRVFieldDefs Fields;

 private:
  size_t FSize = 0;
  std::vector<uint8_t> FData;
};

const char* const kWords[] = {
    "zaloga", "nabava", "izdaja", "skladišče", "artikel", "cena", "količina", "prodaja", "dobavitelj", "kupec",
    "račun", "popravek", "vrednost", "enota", "mera", "kilogram", "liter", "komad", "škatla", "paleta",
    "vijak", "matica", "žebelj", "čevelj", "jabolko", "hruška", "češnja", "žito", "moka", "sladkor",
    "olje", "mleko", "sir", "kruh", "voda", "sok", "pivo", "vino", "čaj", "kava",
    "stol", "miza", "omara", "postelja", "okno", "vrata", "streha", "zid", "opeka", "cement",
    "barva", "lepilo", "žica", "cev", "ventil", "pipa", "svetilka", "žarnica", "kabel", "stikalo",
};

// Names of two to four words: many share their first 20 bytes.
std::vector<std::string> SlovenianNames() {
  // A fixed seed gives the same names, and so the same tree, on every run.
  std::mt19937 rng(2024);
  std::vector<std::string> names;
  names.reserve(kKeys);
  const size_t count = std::size(kWords);
  for (int i = 0; i < kKeys; ++i) {
    std::string name;
    // rng() % 3 is 0 to 2, so a name has two to four words joined by single spaces.
    const int parts = 2 + static_cast<int>(rng() % 3);
    for (int p = 0; p < parts; ++p) {
      if (p) name += ' ';
      name += kWords[rng() % count];
    }
    // Each name is converted from UTF-8 before it is stored, so the words with č, š or ž are kept
    // in that converted form.
    names.push_back(MRVUtf8ToAnsi(name));
  }
  return names;
}

struct TBenchIndex {
  TBenchIndex(bool text) : Table(text ? aftString : aftInteger, text ? 200 : 0), PM() {
    // The whole tree stays cached, so that the tree is measured and not the
    // page cache's eviction.
    PM.SetCacheCapacity(1 << 20);
    Def.FObjectID = 1;
    Def.FIndexColumns.push_back({"K", false, false, kDefaultMaxIndexedSize});
    std::mt19937 rng(11);
    const std::vector<std::string> names = text ? SlovenianNames() : std::vector<std::string>();
    const int32_t offset = Table.Fields[0].FMemoryOffset;
    for (int i = 0; i < kKeys; ++i) {
      uint8_t* r = Table.Append();
      // Marks field 0 of the record as not null.
      TMRVRecordLayout::SetNull(r, 0, false);
      if (text) {
        // Only the name's bytes are copied; the rest of the field stays zero from Append.
        std::memcpy(r + offset, names[size_t(i)].data(), names[size_t(i)].size());
      } else {
        // A pseudo-random 32-bit key, so equal keys can occur and the tree must hold duplicates.
        const int32_t v = static_cast<int32_t>(rng());
        std::memcpy(r + offset, &v, 4);
      }
    }
    // The index is built only after every record exists, since the tree reads records back through
    // Table.
    Index = std::make_unique<TMRVBTreeRecordIndex>(PM, Table, Table.Fields);
    Index->CreateIndex(kSession, Def);
  }
  void InsertAll() {
    for (int32_t i = 0; i < kKeys; ++i) Index->InsertRecord(kSession, Table.Record(i), TMRVPageItemID{i, 0});
    // Inserts only touch the page manager's pending changes until ApplyChanges.
    PM.ApplyChanges(kSession);
  }

  TBenchTable Table;
  TMRVMemoryPageManager PM;
  TMRVIndexDef Def;
  std::unique_ptr<TMRVBTreeRecordIndex> Index;
};

// Builds each kind of index once, on first use, and shares it between the look-up and scan cases;
// the call sits outside the timed loop.
TBenchIndex& Filled(bool text) {
  static std::unique_ptr<TBenchIndex> indexes[2];
  auto& index = indexes[text ? 1 : 0];
  if (!index) {
    index = std::make_unique<TBenchIndex>(text);
    index->InsertAll();
  }
  return *index;
}

void BM_BTreeInsert(benchmark::State& state) {
  const bool text = state.range(0) != 0;
  for (auto _ : state) {
    // Building the records and destroying the index are paused, so only the million inserts and
    // ApplyChanges are timed.
    state.PauseTiming();
    auto index = std::make_unique<TBenchIndex>(text);
    state.ResumeTiming();
    index->InsertAll();
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_BTreeLookup(benchmark::State& state) {
  TBenchIndex& index = Filled(state.range(0) != 0);
  std::mt19937 rng(5);
  TMRVKeyPath path;
  for (auto _ : state) {
    const int32_t i = static_cast<int32_t>(rng() % kKeys);
    // Looks up the entry of a random record by its identity and key; a miss stops the case with an
    // error.
    if (!index.Index->GetIndexPosition(kSession, TMRVPageItemID{i, 0}, index.Table.Record(i), path)) {
      state.SkipWithError("entry not found");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BTreeScan(benchmark::State& state) {
  TBenchIndex& index = Filled(state.range(0) != 0);
  int64_t entries = 0;
  for (auto _ : state) {
    TMRVKeyPath path;
    TMRVPageItemID id;
    for (bool more = index.Index->Tree().First(kSession, path); more; more = index.Index->Tree().Next(kSession, path)) {
      index.Index->GetRecordIDByIndexPosition(kSession, path, id);
      ++entries;
    }
    benchmark::DoNotOptimize(id);
  }
  // entries adds up over every iteration, so it is the total number of entries visited.
  state.SetItemsProcessed(entries);
}

}  // namespace

// Arg 0 is the INTEGER key and 1 the VARCHAR(200) key; one iteration, since each builds a whole
// tree.
BENCHMARK(BM_BTreeInsert)->ArgName("varchar")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTreeLookup)->ArgName("varchar")->Arg(0)->Arg(1);
BENCHMARK(BM_BTreeScan)->ArgName("varchar")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
