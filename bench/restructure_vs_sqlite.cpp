// restructure_vs_sqlite: a table's restructure (one column changes its type,
// the rows are kept and converted, two indexes are rebuilt) through the
// engine's table operations, against SQLite's way of doing the same: a new
// table, a copy of the rows, the old table dropped and the new one renamed,
// and its indexes made again, all in one transaction. Both sides hold the
// same rows; the case prints its two times and a line "ratio restructure X"
// with X = our time / SQLite's time.
//
//   restructure_vs_sqlite [ROWS]      (default 100000)
//
// SQLite runs with journal_mode=DELETE and synchronous=OFF, as our commits do
// not flush unless durability is full. The files lie in a new directory under
// $TMPDIR (or /tmp), removed at the end.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/MRVExcept.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableOperations.h"
#include "storage/MRVDiskDatabaseDriver.h"

using namespace veltrane;

namespace {

// Every error in this program becomes a std::runtime_error, which main catches, prints to stderr
// and turns into exit status 1.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// One row as both sides store it; Qty is the column whose type the restructure widens, and its sum
// is the check both sides must agree on.
struct Row {
  int32_t Qty;
  std::string Name;
  double Price;
};

std::vector<Row> MakeRows(int64_t count) {
  static const char* const words[] = {"vijak", "matica", "podloska", "zakovica", "sornik", "cev", "ventil"};
  // A fixed seed gives both sides, and every run, the same rows: Qty from 0 to 99999, Price in
  // hundredths from 0.00 to 9999.99.
  std::mt19937_64 random(20261213);
  std::vector<Row> rows;
  for (int64_t i = 0; i < count; ++i) {
    Row r;
    r.Qty = static_cast<int32_t>(random() % 100000);
    r.Name = std::string(words[random() % std::size(words)]) + " M" + std::to_string(random() % 100000);
    r.Price = static_cast<double>(random() % 1000000) / 100.0;
    rows.push_back(std::move(r));
  }
  return rows;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  // Elapsed seconds on the steady clock, which wall-clock adjustments cannot move.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// -- our engine --

TMRVTableColumn Column(const std::string& name, TMRVAdvancedFieldType type, int32_t size = 0) {
  TMRVTableColumn c;
  c.Name = name;
  c.DataType = type;
  // Size stays 0 for fixed-size types; only the string column passes a length (60).
  c.Size = size;
  return c;
}

// Fills the table, then answers the restructure's time; `check` gets the
// sum of the converted column read back.
double Ours(const std::string& fileName, const std::vector<Row>& rows, int64_t& check) {
  MRVInitializeDiskEngine();
  {
    // The creating session lives in its own scope, so it is gone before the working session
    // connects to the new file.
    TMRVLocalSession creator;
    creator.FDatabaseName = fileName;
    creator.FDatabaseFileName = fileName;
    creator.CreateDatabase();
  }
  TMRVLocalSession session;
  session.FDatabaseName = fileName;
  session.FDatabaseFileName = fileName;
  // With durability off our commits do not flush, matching SQLite's synchronous=OFF below.
  session.FDurability = TMRVDurability::drOff;
  session.SetConnected(true);
  TMRVTableOperations ops(session, "artikli");
  ops.Columns = {Column("id", aftInteger), Column("qty", aftInteger), Column("name", aftString, 60),
                 Column("price", aftDouble)};
  // The primary key on id and the index on qty are the two indexes the restructure rebuilds.
  TMRVTableOperations::BuildIndexDef(ops.Indexes.AddCreated(), "pk_artikli", "id", ioPrimary, {}, {});
  TMRVTableOperations::BuildIndexDef(ops.Indexes.AddCreated(), "po_kolicini", "qty", 0, {}, {});
  ops.CreateTable();
  {
    TMRVLocalCursor c(session);
    c.FTableName = "artikli";
    c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // All rows go in one transaction, committed after the loop.
    session.StartTransaction();
    TMRVVariant id, qty, name, price;
    for (size_t i = 0; i < rows.size(); ++i) {
      c.InternalInsert();
      c.InternalInitRecord(nullptr, true);
      // Ids start at 1, as SQLite's explicit ids do; field positions 0 to 3 follow the order of
      // ops.Columns.
      id.SetAsInteger(static_cast<int32_t>(i + 1));
      c.SetFieldValue(id, 0, true);
      qty.SetAsInteger(rows[i].Qty);
      c.SetFieldValue(qty, 1, true);
      name.SetAsAnsiString(rows[i].Name);
      c.SetFieldValue(name, 2, true);
      price.SetAsDouble(rows[i].Price);
      c.SetFieldValue(price, 3, true);
      c.InternalPost(true);
      // The error code is checked after each post, so a failed insert stops the run at its row.
      if (c.FErrorCode != 0) Fail("insert failed: " + c.FErrorMessage);
    }
    session.Commit(false);
  }
  // qty becomes a 64-bit integer; both indexes are rebuilt.
  ops.LoadDefinitions();
  // Column 1 is qty; only its type changes, from a 32-bit to a 64-bit integer.
  ops.Columns[1].DataType = aftLargeint;
  // Only RestructureTable is timed; loading and reading back stay outside.
  const auto start = std::chrono::steady_clock::now();
  ops.RestructureTable();
  const double seconds = Seconds(start);
  // A fresh cursor opens the table as restructured, so column 1 is read in its new type.
  TMRVLocalCursor c(session);
  c.FTableName = "artikli";
  c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  c.InternalFirst();
  TMRVVariant v;
  check = 0;
  // Reads until the cursor answers anything but grrOK, adding every converted qty as a 64-bit
  // value.
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    c.GetFieldValue(v, 1, true);
    check += v.AsInt64();
  }
  return seconds;
}

// -- SQLite --

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite's message is copied before sqlite3_free releases it, then thrown.
    const std::string text = error != nullptr ? error : "?";
    sqlite3_free(error);
    Fail(text);
  }
}

double Lite(const std::string& fileName, const std::vector<Row>& rows, int64_t& check) {
  sqlite3* db = nullptr;
  if (sqlite3_open(fileName.c_str(), &db) != SQLITE_OK) Fail("cannot open " + fileName);
  // The handle closes on every exit, including when Fail throws.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  Exec(db, "PRAGMA journal_mode=DELETE");
  Exec(db, "PRAGMA synchronous=OFF");
  // id INTEGER PRIMARY KEY is SQLite's row key, so only the qty index is made as a separate index.
  Exec(db, "CREATE TABLE artikli (id INTEGER PRIMARY KEY, qty INTEGER, name VARCHAR(60), price REAL)");
  Exec(db, "CREATE INDEX po_kolicini ON artikli (qty)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO artikli VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    sqlite3_bind_int64(insert, 1, static_cast<int64_t>(i + 1));
    sqlite3_bind_int(insert, 2, rows[i].Qty);
    // SQLITE_TRANSIENT has SQLite copy the text before the row's string can change.
    sqlite3_bind_text(insert, 3, rows[i].Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 4, rows[i].Price);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
    // The statement is reset after each step so it can be bound and run again.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  const auto start = std::chrono::steady_clock::now();
  // The timed part runs from BEGIN to COMMIT, the commit included.
  Exec(db, "BEGIN");
  Exec(db, "CREATE TABLE artikli_new (id INTEGER PRIMARY KEY, qty BIGINT, name VARCHAR(60), price REAL)");
  Exec(db, "INSERT INTO artikli_new SELECT id, CAST(qty AS BIGINT), name, price FROM artikli");
  Exec(db, "DROP TABLE artikli");
  Exec(db, "ALTER TABLE artikli_new RENAME TO artikli");
  // Dropping the old table dropped its index, so it is made again on the renamed table.
  Exec(db, "CREATE INDEX po_kolicini ON artikli (qty)");
  Exec(db, "COMMIT");
  const double seconds = Seconds(start);
  sqlite3_stmt* sum = nullptr;
  sqlite3_prepare_v2(db, "SELECT SUM(qty) FROM artikli", -1, &sum, nullptr);
  if (sqlite3_step(sum) != SQLITE_ROW) Fail(sqlite3_errmsg(db));
  check = sqlite3_column_int64(sum, 0);
  sqlite3_finalize(sum);
  return seconds;
}

struct TempDir {
  std::string Path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp needs a writable buffer ending in XXXXXX, which it replaces in place.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/restructure-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) Fail("cannot create a directory from " + pattern);
    Path = name.data();
  }
  ~TempDir() {
    std::error_code ec;
    // remove_all takes an error_code so the destructor never throws; it removes both database
    // files with the directory.
    std::filesystem::remove_all(Path, ec);
  }
};

int Run(int64_t count) {
  // The same rows feed both sides; ours runs first, then SQLite, in one process.
  const std::vector<Row> rows = MakeRows(count);
  TempDir dir;
  int64_t ourCheck = 0, liteCheck = 0;
  const double ours = Ours(dir.Path + "/ours.vdb", rows, ourCheck);
  const double lite = Lite(dir.Path + "/sqlite.db", rows, liteCheck);
  // 100000 rows with qty under 100000 sum to below 1e10, well within int64, so the sums must match
  // exactly.
  if (ourCheck != liteCheck) {
    Fail("the engine's column sums to " + std::to_string(ourCheck) + ", SQLite's to " + std::to_string(liteCheck));
  }
  std::printf("time restructure ours %.3f ms sqlite %.3f ms (%lld rows)\n", ours * 1000.0, lite * 1000.0,
              static_cast<long long>(count));
  // A ratio above 1 means our restructure took longer than SQLite's.
  std::printf("ratio restructure %.3f\n", ours / lite);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  try {
    int64_t count = 100000;
    if (argc > 2) Fail("usage: restructure_vs_sqlite [ROWS]");
    if (argc == 2) {
      char* end = nullptr;
      // The end pointer rejects an empty argument and trailing text: "5k" stops at 'k' and fails.
      count = std::strtoll(argv[1], &end, 10);
      if (end == argv[1] || *end != '\0' || count < 1 || count > 10000000) Fail("ROWS must be from 1 to 10000000");
    }
    return Run(count);
  } catch (const EMRVException& e) {
    // Engine exceptions carry a native error number, printed before their message.
    error = "engine error " + std::to_string(e.NativeError()) + ": " + e.Message();
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::fprintf(stderr, "restructure_vs_sqlite: %s\n", error.c_str());
  return 1;
}
