// blob_vs_sqlite: BLOB values of the engine's disk tables, reached through
// local sessions and cursors, against SQLite BLOB columns through prepared
// statements, on the same values in the same run. Each case prints its two
// times and then a line "ratio NAME X" with X = our time / SQLite's time.
//
//   blob_vs_sqlite [SCALE]      (default 1; 0.1 runs a tenth of the values)
//
// Cases: write_1k, write_64k, write_1m, write_16m (values of that size
// inserted in one transaction: 2,000, 200, 20 and 2 of them), read_* (the
// same values read back whole), read_1byte_16m_zlib (one byte in the middle
// of a 16 MiB value compressed with zlib in blocks of 100 KiB, opened and
// read 200 times; SQLite reads the byte of an uncompressed value through
// incremental BLOB I/O), and memos_100k (100,000 memos of 100 bytes: the
// file sizes, "size" lines, the ratio of sizes). Then the coders on 16 MiB
// of stock-list text in blocks of 100 KiB: "coder NAME ratio R compress X
// MB/s decompress Y MB/s", R = stored / original size. SQLite runs with
// journal_mode=DELETE and synchronous=OFF, as our commits do not flush unless
// durability is full. The files lie in a new directory under $TMPDIR (or
// /tmp), removed at the end.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "MRVBenchFiles.h"
#include "base/MRVExcept.h"
#include "core/MRVCompressedBlobStream.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableMetadata.h"
#include "storage/MRVDiskDatabaseDriver.h"

using namespace veltrane;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Stock-list text with numbers: what memo fields of the program hold.
std::vector<uint8_t> Text(size_t n, uint64_t seed) {
  static const char* const words[] = {"vijak", "matica", "podloska", "zakovica", "sornik", "cev", "ventil",
                                      "tesnilo", "objemka", "spojka", "koleno", "ploscica", "prevzem", "izdaja"};
  std::mt19937_64 random(seed);
  std::string s;
  s.reserve(n + 32);
  while (s.size() < n) {
    s += words[random() % std::size(words)];
    s += random() % 5 == 0 ? " " + std::to_string(random() % 100000) + "\n" : " ";
  }
  return std::vector<uint8_t>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

int64_t Sum(const std::vector<uint8_t>& v) {
  int64_t sum = 0;
  for (const uint8_t b : v) sum += b;
  return sum;
}

class Side {
 public:
  virtual ~Side() = default;
  // Inserts the values in one transaction into table `table`; answers their byte sum.
  virtual int64_t Write(const std::string& table, const std::vector<std::vector<uint8_t>>& values) = 0;
  // Reads every value of the table; answers their byte sum.
  virtual int64_t Read(const std::string& table) = 0;
  // Reads byte `at` of the first value of the table `times` times; answers their sum.
  virtual int64_t ReadOneByte(const std::string& table, int64_t at, int times) = 0;
};

// -- our engine --

class Ours : public Side {
 public:
  explicit Ours(const std::string& fileName) {
    MRVInitializeDiskEngine();
    TMRVLocalSession creator;
    creator.FDatabaseName = fileName;
    creator.FDatabaseFileName = fileName;
    creator.CreateDatabase();
    FSession = std::make_unique<TMRVLocalSession>();
    FSession->FDatabaseName = fileName;
    FSession->FDatabaseFileName = fileName;
    FSession->FDurability = TMRVDurability::drOff;
    FSession->SetConnected(true);
  }
  ~Ours() override {
    FCursors.clear();
    FSession.reset();
  }
  void CreateTable(const std::string& table, TMRVCompressionAlgorithm algorithm, uint8_t mode) {
    TMRVColumnDeclaration k, b;
    k.Name = "k";
    k.DataType = aftInteger;
    b.Name = "b";
    b.DataType = aftBlob;
    b.BLOBCompressionAlgorithm = algorithm;
    b.BLOBCompressionMode = mode;
    TMRVFieldDefs fields;
    TMRVIndexDefs indexes;
    TMRVConstraintDefs constraints;
    MRVBuildTableDefs(std::vector<TMRVColumnDeclaration>{k, b}, indexes, fields, constraints);
    TMRVLocalCursor creator(*FSession);
    creator.FTableName = table;
    creator.CreateTable(fields, indexes, constraints);
  }
  int64_t Write(const std::string& table, const std::vector<std::vector<uint8_t>>& values) override {
    TMRVLocalCursor& c = Cursor(table);
    FSession->StartTransaction();
    int64_t sum = 0;
    TMRVVariant key;
    for (size_t i = 0; i < values.size(); ++i) {
      c.InternalInsert();
      c.InternalInitRecord(nullptr, true);
      key.SetAsInteger(static_cast<int32_t>(i));
      c.SetFieldValue(key, 0, true);
      c.InternalCreateBlobStream(true, 1, bomWrite).Write(values[i]);
      c.InternalPost(true);
      if (c.FErrorCode != 0) Fail("insert failed: " + c.FErrorMessage);
      sum += Sum(values[i]);
    }
    FSession->Commit(false);
    return sum;
  }
  int64_t Read(const std::string& table) override {
    TMRVLocalCursor& c = Cursor(table);
    int64_t sum = 0;
    std::vector<uint8_t> bytes;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      TMRVCompressedBLOBStream& s = c.InternalCreateBlobStream(false, 1, bomRead);
      bytes.resize(static_cast<size_t>(s.Size()));
      if (s.Read(bytes) != bytes.size()) Fail("short read");
      c.InternalCloseBLOB(1);
      sum += Sum(bytes);
    }
    return sum;
  }
  int64_t ReadOneByte(const std::string& table, int64_t at, int times) override {
    TMRVLocalCursor& c = Cursor(table);
    int64_t sum = 0;
    for (int i = 0; i < times; ++i) {
      c.InternalFirst();
      if (c.GetRecordBuffer(grmNext) != grrOK) Fail("no value");
      TMRVCompressedBLOBStream& s = c.InternalCreateBlobStream(false, 1, bomRead);
      uint8_t b = 0;
      s.Seek(at);
      if (s.Read({&b, 1}) != 1) Fail("short read");
      c.InternalCloseBLOB(1);
      sum += b;
    }
    return sum;
  }

 private:
  TMRVLocalCursor& Cursor(const std::string& table) {
    auto& c = FCursors[table];
    if (!c) {
      c = std::make_unique<TMRVLocalCursor>(*FSession);
      c->FTableName = table;
      c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    }
    return *c;
  }
  std::unique_ptr<TMRVLocalSession> FSession;
  std::map<std::string, std::unique_ptr<TMRVLocalCursor>> FCursors;
};

// -- SQLite --

class Lite : public Side {
 public:
  explicit Lite(const std::string& fileName) {
    if (sqlite3_open(fileName.c_str(), &FDb) != SQLITE_OK) Fail("cannot open " + fileName);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=OFF");
  }
  ~Lite() override { sqlite3_close(FDb); }
  void CreateTable(const std::string& table) { Exec("CREATE TABLE " + table + " (k INTEGER PRIMARY KEY, b BLOB)"); }
  int64_t Write(const std::string& table, const std::vector<std::vector<uint8_t>>& values) override {
    sqlite3_stmt* s = Prepare("INSERT INTO " + table + " (k, b) VALUES (?, ?)");
    Exec("BEGIN");
    int64_t sum = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      sqlite3_bind_int64(s, 1, static_cast<int64_t>(i));
      sqlite3_bind_blob64(s, 2, values[i].data(), values[i].size(), SQLITE_STATIC);
      if (sqlite3_step(s) != SQLITE_DONE) Fail(sqlite3_errmsg(FDb));
      sqlite3_reset(s);
      sum += Sum(values[i]);
    }
    Exec("COMMIT");
    sqlite3_finalize(s);
    return sum;
  }
  int64_t Read(const std::string& table) override {
    sqlite3_stmt* s = Prepare("SELECT b FROM " + table);
    int64_t sum = 0;
    std::vector<uint8_t> bytes;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, 0));
      bytes.assign(p, p + sqlite3_column_bytes(s, 0));
      sum += Sum(bytes);
    }
    sqlite3_finalize(s);
    return sum;
  }
  int64_t ReadOneByte(const std::string& table, int64_t at, int times) override {
    int64_t sum = 0;
    for (int i = 0; i < times; ++i) {
      sqlite3_blob* blob = nullptr;
      if (sqlite3_blob_open(FDb, "main", table.c_str(), "b", 0, 0, &blob) != SQLITE_OK) Fail(sqlite3_errmsg(FDb));
      uint8_t b = 0;
      if (sqlite3_blob_read(blob, &b, 1, static_cast<int>(at)) != SQLITE_OK) Fail(sqlite3_errmsg(FDb));
      sqlite3_blob_close(blob);
      sum += b;
    }
    return sum;
  }

 private:
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      Fail(sql + ": " + text);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(FDb));
    return s;
  }
  sqlite3* FDb = nullptr;
};

// ---- running ----

struct Timed {
  double Seconds;
  int64_t Check;
};

Timed Time(const std::function<int64_t()>& body) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t check = body();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed.count(), check};
}


// The coders on `text` in blocks of 100 KiB through the compressed stream.
void Coders(const std::vector<uint8_t>& text) {
  struct Coder {
    const char* Name;
    TMRVCompressionAlgorithm Algorithm;
    uint8_t Mode;
  };
  using A = TMRVCompressionAlgorithm;
  const Coder coders[] = {{"zlib1", A::acaZLIB, 1}, {"zlib6", A::acaZLIB, 6}, {"zlib9", A::acaZLIB, 9},
                          {"bzip1", A::acaBZIP, 1}, {"bzip9", A::acaBZIP, 9}, {"ppm1", A::acaPPM, 1},
                          {"ppm4", A::acaPPM, 4},   {"ppm9", A::acaPPM, 9}};
  const double mb = static_cast<double>(text.size()) / 1048576.0;
  for (const Coder& c : coders) {
    TMRVBLOBDescriptor d;
    d.BlockSize = 102400;
    d.CompressionAlgorithm = c.Algorithm;
    d.CompressionMode = c.Mode;
    TMRVCompressedBLOBStream s(std::make_unique<TMRVMemoryStream>(), d);
    const Timed packed = Time([&] { return static_cast<int64_t>(s.Write(text)); });
    std::vector<uint8_t> back(text.size());
    const Timed unpacked = Time([&] {
      s.Seek(0);
      return static_cast<int64_t>(s.Read(back));
    });
    if (back != text) Fail(std::string(c.Name) + ": the value did not come back");
    std::printf("coder %s ratio %.3f compress %.1f MB/s decompress %.1f MB/s\n", c.Name,
                static_cast<double>(s.StoredSize()) / static_cast<double>(text.size()), mb / packed.Seconds,
                mb / unpacked.Seconds);
    std::fflush(stdout);
  }
}

int Run(double scale) {
  bench::TMRVBenchTempDir dir("blob-vs-sqlite");
  std::vector<std::pair<std::string, double>> ratios;
  {
    Ours ours(dir.Path + "/ours.vdb");
    Lite lite(dir.Path + "/sqlite.db");
    const auto compare = [&](const std::string& name, const std::function<int64_t(Side&)>& body) {
      const Timed a = Time([&] { return body(ours); });
      const Timed b = Time([&] { return body(lite); });
      if (a.Check != b.Check) {
        Fail(name + ": the engine answered " + std::to_string(a.Check) + ", SQLite " + std::to_string(b.Check));
      }
      ratios.emplace_back(name, a.Seconds / b.Seconds);
      std::printf("time %s ours %.3f ms sqlite %.3f ms\n", name.c_str(), a.Seconds * 1000.0, b.Seconds * 1000.0);
      std::fflush(stdout);
    };
    struct Size {
      const char* Name;
      size_t Bytes;
      int Count;
    };
    const Size sizes[] = {{"1k", 1024, 2000}, {"64k", 65536, 200}, {"1m", 1048576, 20}, {"16m", 16777216, 2}};
    for (const Size& s : sizes) {
      const std::string table = "v" + std::string(s.Name);
      ours.CreateTable(table, TMRVCompressionAlgorithm::acaNone, 0);
      lite.CreateTable(table);
      std::vector<std::vector<uint8_t>> values;
      const int count = std::max(1, static_cast<int>(s.Count * scale));
      for (int i = 0; i < count; ++i) values.push_back(Text(s.Bytes, uint64_t(i) + s.Bytes));
      compare("write_" + std::string(s.Name), [&](Side& side) { return side.Write(table, values); });
      compare("read_" + std::string(s.Name), [&](Side& side) { return side.Read(table); });
    }
    {
      ours.CreateTable("z16m", TMRVCompressionAlgorithm::acaZLIB, 6);
      lite.CreateTable("z16m");
      const std::vector<std::vector<uint8_t>> value{Text(16777216, 99)};
      ours.Write("z16m", value);
      lite.Write("z16m", value);
      compare("read_1byte_16m_zlib", [&](Side& side) { return side.ReadOneByte("z16m", 8388608 + 12345, 200); });
    }
  }
  {
    Ours ours(dir.Path + "/memos.vdb");
    Lite lite(dir.Path + "/memos.db");
    ours.CreateTable("memo", TMRVCompressionAlgorithm::acaNone, 0);
    lite.CreateTable("memo");
    std::vector<std::vector<uint8_t>> memos;
    const int count = std::max(1, static_cast<int>(100000 * scale));
    for (int i = 0; i < count; ++i) memos.push_back(Text(100, uint64_t(i)));
    ours.Write("memo", memos);
    lite.Write("memo", memos);
    const double a = static_cast<double>(std::filesystem::file_size(dir.Path + "/memos.vdb"));
    const double b = static_cast<double>(std::filesystem::file_size(dir.Path + "/memos.db"));
    std::printf("size memos_100k ours %.0f bytes sqlite %.0f bytes (%d memos of 100 bytes)\n", a, b, count);
    ratios.emplace_back("memos_100k_size", a / b);
  }
  for (const auto& [name, ratio] : ratios) std::printf("ratio %s %.3f\n", name.c_str(), ratio);
  Coders(Text(16777216, 7));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  try {
    double scale = 1;
    if (argc > 1) scale = std::strtod(argv[1], nullptr);
    if (!(scale > 0 && scale <= 10)) Fail("usage: blob_vs_sqlite [SCALE from 0 to 10]");
    return Run(scale);
  } catch (const EMRVException& e) {
    error = "engine error " + std::to_string(e.NativeError()) + ": " + e.Message();
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::fprintf(stderr, "blob_vs_sqlite: %s\n", error.c_str());
  return 1;
}
