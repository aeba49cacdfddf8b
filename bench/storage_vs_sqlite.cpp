// storage_vs_sqlite: the engine's disk storage, reached through local
// sessions and cursors, against SQLite through prepared statements, on the
// same rows in the same run. Each case prints its two times and then a line
// "ratio NAME X" with X = our time / SQLite's time.
//
//   storage_vs_sqlite [ROWS [CASE]]      (default 100000)
//
// With CASE the run stops after that case (the cases before it load the
// rows it works on): for profiling one case.
// Cases: insert_tx (ROWS inserts in one transaction), insert_commit (2,000
// inserts, each committed), lookup_pk (ROWS look-ups by primary key),
// scan_sum (a full scan summing a column), jump_recno (200 jumps to a row
// by its number in table order, in the tenth of the table from row 90% of
// ROWS on, as a grid scrolled near the end does: our record numbers against
// SQLite's LIMIT 1 OFFSET), update_commit (10,000 updates by
// primary key, each committed) and insert_commit_full (2,000 inserts, each
// committed and flushed to the device). The commit and update counts scale
// down with a smaller ROWS. SQLite runs with journal_mode=DELETE and
// synchronous=OFF (FULL for the flushed case), as our commits do not flush
// unless durability is full. The files lie in a new directory under $TMPDIR
// (or /tmp), removed at the end.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "MRVBenchFiles.h"
#include "base/MRVExcept.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableMetadata.h"
#include "storage/MRVDiskDatabaseDriver.h"

using namespace veltrane;

namespace {

// Ends the run: main reports it once the files are removed.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// ---- the data both sides store ----

struct Row {
  // Values run from 0 to 99999, from random() % 100000. qty is the only column summed, so it
  // carries every check value.
  int32_t Qty;
  std::string Name;
  // Kept as long double for the engine's extended column; the SQLite side narrows it to double for
  // its REAL column.
  long double Price;
  double Stamp;  // days since 1899-12-30
};

// Built once before either side runs, so both store and query exactly the same rows, keys and row
// numbers.
struct Workload {
  int64_t Rows = 100000;
  int64_t Commits = 2000;
  int64_t Updates = 10000;
  std::vector<Row> Inserted;          // insert_tx
  std::vector<Row> Committed;         // insert_commit
  std::vector<Row> CommittedFull;     // insert_commit_full
  std::vector<int64_t> LookupKeys;    // lookup_pk
  std::vector<int64_t> JumpRows;      // jump_recno, 1-based
  std::vector<int64_t> UpdateKeys;    // update_commit
  // Paired by position with UpdateKeys: UpdateQty[i] is the new qty for UpdateKeys[i].
  std::vector<int32_t> UpdateQty;
};

// Draws count rows from the shared generator, advancing it, so the order of calls in MakeWorkload
// decides which rows each vector gets.
std::vector<Row> MakeRows(std::mt19937_64& random, int64_t count) {
  static const char* const words[] = {"vijak", "matica", "podloska", "zakovica", "sornik", "cev", "ventil",
                                      "tesnilo", "objemka", "spojka", "koleno", "ploscica"};
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    Row r;
    r.Qty = static_cast<int32_t>(random() % 100000);
    // Each name is 2 to 7 words from the list, then " M" and a number from 0 to 999, e.g. "cev
    // ventil M42". The longest comes to 7 words of 8 letters with 6 spaces plus " M999", 67
    // characters, well under the 200 the name column allows.
    const int words_in_name = 2 + static_cast<int>(random() % 6);
    for (int w = 0; w < words_in_name; ++w) {
      if (w > 0) r.Name += ' ';
      r.Name += words[random() % std::size(words)];
    }
    r.Name += " M" + std::to_string(random() % 1000);
    // A random count of cents up to 999999, divided by 100, gives a price from 0.00 to 9999.99.
    r.Price = static_cast<long double>(random() % 1000000) / 100.0L;
    // 45000 plus up to 3649.999 days, in steps of a thousandth of a day.
    r.Stamp = 45000.0 + static_cast<double>(random() % 3650000) / 1000.0;
    rows.push_back(std::move(r));
  }
  return rows;
}

Workload MakeWorkload(int64_t rows) {
  Workload w;
  w.Rows = rows;
  // ROWS 100000 gives 2000 commits and 10000 updates; ROWS 1000 gives 20 and 100; ROWS 10 gives 1
  // and 1, as the lower clamp keeps each case from being empty.
  w.Commits = std::clamp<int64_t>(rows / 50, 1, 2000);
  w.Updates = std::clamp<int64_t>(rows / 10, 1, 10000);
  // A fixed seed makes each run draw the same data, so timings of separate runs compare on equal
  // work.
  std::mt19937_64 random(20261212);
  w.Inserted = MakeRows(random, rows);
  w.Committed = MakeRows(random, w.Commits);
  w.CommittedFull = MakeRows(random, w.Commits);
  // Look-ups and updates reach the rows of the first case.
  for (int64_t i = 0; i < rows; ++i) w.LookupKeys.push_back(1 + static_cast<int64_t>(random() % rows));
  // ROWS 100000 gives jumps from row 90000 over a span of 10000, so rows 90000 to 99999. ROWS 5
  // gives a start of 4 and a span of 1, so every jump hits row 4. Both stay at least 1, so the
  // modulo never divides by zero.
  const int64_t jumpFrom = std::max<int64_t>(1, rows * 9 / 10), jumpSpan = std::max<int64_t>(1, rows / 10);
  for (int64_t i = 0; i < 200; ++i) w.JumpRows.push_back(jumpFrom + static_cast<int64_t>(random() % jumpSpan));
  // Update keys are drawn from 1 to ROWS and may repeat; a repeated key is simply updated again.
  for (int64_t i = 0; i < w.Updates; ++i) {
    w.UpdateKeys.push_back(1 + static_cast<int64_t>(random() % rows));
    w.UpdateQty.push_back(static_cast<int32_t>(random() % 100000));
  }
  return w;
}

// ---- the two sides ----

// One side of the comparison: each case answers a check value (rows seen,
// a sum) that both sides must agree on.
class Side {
 public:
  virtual ~Side() = default;
  // Answers the number of rows inserted.
  virtual int64_t InsertInTransaction(const std::vector<Row>& rows) = 0;
  // Each row committed on its own.
  virtual int64_t InsertCommitted(const std::vector<Row>& rows) = 0;
  // From now on every commit waits for the device (not timed).
  virtual void UseFullDurability() = 0;
  // Answers the sum of qty over the rows found; a key drawn twice counts twice.
  virtual int64_t LookupByKey(const std::vector<int64_t>& keys) = 0;
  // Answers the sum of qty over every row in the table.
  virtual int64_t ScanSum() = 0;
  // The sum of a column over rows reached by their 1-based number in table order.
  virtual int64_t JumpSum(const std::vector<int64_t>& rows) = 0;
  // Answers the sum of the new qty values taken from the input, so a side agrees only if none of
  // its updates failed.
  virtual int64_t UpdateCommitted(const std::vector<int64_t>& keys, const std::vector<int32_t>& qty) = 0;
};

// -- our engine --

TMRVColumnDeclaration Column(const std::string& name, TMRVAdvancedFieldType type, int32_t size = 0) {
  TMRVColumnDeclaration c;
  c.Name = name;
  c.DataType = type;
  // The default size of 0 goes to the columns that take no length; only name gets one.
  c.Size = size;
  return c;
}

// Adds a one-column ascending index to defs and answers the new definition; a primary index is
// also made unique.
TMRVIndexDef& AddIndex(TMRVIndexDefs& defs, const std::string& name, const std::string& column, bool primary) {
  TMRVIndexDef& def = defs.AddCreated();
  def.SetName(name);
  const std::vector<std::string> names{column}, dirs{"ASC"}, cases{"CASE"};
  def.AssignByNames(names, dirs, cases);
  def.FUnique = primary;
  def.FPrimary = primary;
  return def;
}

// The engine side keeps one session and one cursor on table artikli open across cases, and
// rebuilds them only when durability changes.
class Ours : public Side {
 public:
  explicit Ours(const std::string& fileName) : FFileName(fileName) {
    MRVInitializeDiskEngine();
    TMRVLocalSession creator;
    creator.FDatabaseName = fileName;
    creator.FDatabaseFileName = fileName;
    // A separate session creates the database file first. The working session then connects with
    // durability off, matching SQLite's synchronous=OFF.
    creator.CreateDatabase();
    Connect(TMRVDurability::drOff);

    TMRVFieldDefs fields;
    TMRVIndexDefs indexes;
    TMRVConstraintDefs constraints;
    AddIndex(indexes, "pk_artikli", "id", true);
    AddIndex(indexes, "po_kolicini", "qty", false);
    const std::vector<TMRVColumnDeclaration> columns = {Column("id", aftAutoInc), Column("qty", aftInteger),
                                                        Column("name", aftString, 200), Column("price", aftExtended),
                                                        Column("stamp", aftDateTime)};
    // Turns the column list and the two index definitions into the field, index and constraint
    // definitions that CreateTable takes.
    MRVBuildTableDefs(columns, indexes, fields, constraints);
    TMRVLocalCursor creatorCursor(*FSession);
    creatorCursor.FTableName = "artikli";
    creatorCursor.CreateTable(fields, indexes, constraints);
    // The working cursor opens the table only after it exists, through the session made by
    // Connect.
    OpenCursor();
  }
  ~Ours() override {
    // The cursor is built on the session, so it is freed first.
    FCursor.reset();
    FSession.reset();
  }

  int64_t InsertInTransaction(const std::vector<Row>& rows) override {
    FSession->StartTransaction();
    for (const Row& r : rows) Insert(r);
    // One commit for all rows, the counterpart of SQLite's BEGIN and COMMIT.
    FSession->Commit(false);
    return static_cast<int64_t>(rows.size());
  }

  int64_t InsertCommitted(const std::vector<Row>& rows) override {
    // No transaction is started here, so each posted row is committed by itself.
    for (const Row& r : rows) Insert(r);
    return static_cast<int64_t>(rows.size());
  }

  void UseFullDurability() override {
    // The durability is taken when the file is opened.
    FCursor.reset();
    FSession.reset();
    Connect(TMRVDurability::drFull);
    OpenCursor();
  }

  int64_t LookupByKey(const std::vector<int64_t>& keys) override {
    TMRVLocalCursor& c = *FCursor;
    c.SetIndexName("pk_artikli");
    int64_t sum = 0;
    TMRVVariant key, value;
    for (int64_t k : keys) {
      // Each look-up clears the key buffer, writes the id into it and sets the key field count to
      // 1, so FindKey compares on id alone.
      c.InternalInitKeyBuffer(c.FKeyBuffer.Data());
      key.SetAsInt64(k);
      c.SetFieldValue(key, FId, true, c.FKeyBuffer.Data());
      c.FKeyFieldCount = 1;
      // On a match the cursor rests on that row, so the following read takes qty from it.
      if (!c.FindKey(scEqual)) Fail("key " + std::to_string(k) + " not found");
      c.GetFieldValue(value, FQty, true);
      sum += value.AsInt64();
    }
    return sum;
  }

  int64_t ScanSum() override {
    TMRVLocalCursor& c = *FCursor;
    // An empty index name leaves the cursor in table order with no index, which jump_recno also
    // relies on.
    c.SetIndexName("");
    int64_t sum = 0;
    TMRVVariant value;
    // Starts from the first row. The loop then reads row after row through grmNext and ends at the
    // first answer other than grrOK.
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      c.GetFieldValue(value, FQty, true);
      sum += value.AsInt64();
    }
    return sum;
  }

  int64_t JumpSum(const std::vector<int64_t>& rows) override {
    TMRVLocalCursor& c = *FCursor;
    c.SetIndexName("");
    int64_t sum = 0;
    TMRVVariant value;
    for (int64_t row : rows) {
      // SQLite's side counts rows in id order, so the two sums agree only when the engine's table
      // order matches id order.
      c.SetRecNo(row);
      c.GetFieldValue(value, FQty, true);
      sum += value.AsInt64();
    }
    return sum;
  }

  int64_t UpdateCommitted(const std::vector<int64_t>& keys, const std::vector<int32_t>& qty) override {
    TMRVLocalCursor& c = *FCursor;
    c.SetIndexName("pk_artikli");
    TMRVVariant key, value;
    int64_t sum = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      c.InternalInitKeyBuffer(c.FKeyBuffer.Data());
      key.SetAsInt64(keys[i]);
      c.SetFieldValue(key, FId, true, c.FKeyBuffer.Data());
      c.FKeyFieldCount = 1;
      if (!c.FindKey(scEqual)) Fail("key " + std::to_string(keys[i]) + " not found");
      // Edit and post are each checked through FErrorCode; the key search repeats the one in
      // LookupByKey.
      c.InternalEdit();
      if (c.FErrorCode != 0) Fail("edit failed: " + std::to_string(c.FErrorCode));
      value.SetAsInteger(qty[i]);
      c.SetFieldValue(value, FQty, true);
      c.InternalPost(false);
      if (c.FErrorCode != 0) Fail("update failed: " + std::to_string(c.FErrorCode) + " " + c.FErrorMessage);
      // The sum comes from the input values, not from reading the row back.
      sum += qty[i];
    }
    return sum;
  }

 private:
  // Replaces any earlier session, so a caller must first free the cursor that refers to the old
  // one.
  void Connect(TMRVDurability durability) {
    FSession = std::make_unique<TMRVLocalSession>();
    FSession->FDatabaseName = FFileName;
    FSession->FDatabaseFileName = FFileName;
    FSession->FDurability = durability;
    FSession->SetConnected(true);
  }

  void OpenCursor() {
    FCursor = std::make_unique<TMRVLocalCursor>(*FSession);
    FCursor->FTableName = "artikli";
    FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // Field numbers stay at -1 until a cursor is opened, and are looked up again by name on each
    // open.
    const TMRVFieldDefs& defs = FCursor->FieldDefs();
    FId = defs.GetDefNumberByName("id");
    FQty = defs.GetDefNumberByName("qty");
    FName = defs.GetDefNumberByName("name");
    FPrice = defs.GetDefNumberByName("price");
    FStamp = defs.GetDefNumberByName("stamp");
  }

  void Insert(const Row& r) {
    TMRVLocalCursor& c = *FCursor;
    // Starts a new record and initializes its buffer. id is left unset, for the autoincrement
    // column to fill.
    c.InternalInsert();
    c.InternalInitRecord(nullptr, true);
    // A value keeps the type it was first given: one value a type.
    FQtyValue.SetAsInteger(r.Qty);
    c.SetFieldValue(FQtyValue, FQty, true);
    FNameValue.SetAsAnsiString(r.Name);
    c.SetFieldValue(FNameValue, FName, true);
    FPriceValue.SetAsExtended(r.Price);
    c.SetFieldValue(FPriceValue, FPrice, true);
    FStampValue.SetAsTDateTime(r.Stamp);
    c.SetFieldValue(FStampValue, FStamp, true);
    c.InternalPost(true);
    // Checked after each post, so a failed insert ends the run before the next row.
    if (c.FErrorCode != 0) Fail("insert failed: " + std::to_string(c.FErrorCode) + " " + c.FErrorMessage);
  }

  std::string FFileName;
  std::unique_ptr<TMRVLocalSession> FSession;
  std::unique_ptr<TMRVLocalCursor> FCursor;
  TMRVVariant FQtyValue, FNameValue, FPriceValue, FStampValue;
  int32_t FId = -1, FQty = -1, FName = -1, FPrice = -1, FStamp = -1;
};

// -- SQLite --

class Statement {
 public:
  // Prepares sql once; a failure ends the run with SQLite's message.
  Statement(sqlite3* db, const char* sql) : FDb(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(FStmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Gives the raw handle for binding and stepping.
  sqlite3_stmt* operator*() const { return FStmt; }
  // Steps a statement that answers no rows, and resets it.
  void Run() {
    if (sqlite3_step(FStmt) != SQLITE_DONE) Fail(sqlite3_errmsg(FDb));
    // Reset keeps the bindings, so the next use needs to rebind only what changes.
    sqlite3_reset(FStmt);
  }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

class Lite : public Side {
 public:
  // The table mirrors the engine's: an autoincrement integer key and an index on qty, so both
  // sides keep one secondary index up to date on each insert.
  explicit Lite(const std::string& fileName) {
    if (sqlite3_open(fileName.c_str(), &FDb) != SQLITE_OK) Fail("cannot open " + fileName);
    Exec("PRAGMA journal_mode=DELETE");
    // Commits are not flushed, matching the engine's durability off; UseFullDurability raises this
    // to FULL.
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE artikli (id INTEGER PRIMARY KEY AUTOINCREMENT, qty INTEGER, name VARCHAR(200), "
         "price REAL, stamp REAL)");
    Exec("CREATE INDEX po_kolicini ON artikli (qty)");
    FInsert = std::make_unique<Statement>(FDb, "INSERT INTO artikli (qty, name, price, stamp) VALUES (?, ?, ?, ?)");
    FLookup = std::make_unique<Statement>(FDb, "SELECT qty, name FROM artikli WHERE id = ?");
    FScan = std::make_unique<Statement>(FDb, "SELECT qty FROM artikli");
    // OFFSET skips rows in id order, so reaching row n steps past n minus 1 rows first.
    FJump = std::make_unique<Statement>(FDb, "SELECT qty FROM artikli ORDER BY id LIMIT 1 OFFSET ?");
    FUpdate = std::make_unique<Statement>(FDb, "UPDATE artikli SET qty = ? WHERE id = ?");
  }
  // Every statement is finalized before sqlite3_close, which otherwise fails with the database
  // busy.
  ~Lite() override {
    FInsert.reset();
    FLookup.reset();
    FScan.reset();
    FJump.reset();
    FUpdate.reset();
    sqlite3_close(FDb);
  }

  int64_t InsertInTransaction(const std::vector<Row>& rows) override {
    Exec("BEGIN");
    for (const Row& r : rows) Insert(r);
    Exec("COMMIT");
    return static_cast<int64_t>(rows.size());
  }

  // Outside BEGIN, each INSERT runs in its own autocommit transaction.
  int64_t InsertCommitted(const std::vector<Row>& rows) override {
    for (const Row& r : rows) Insert(r);
    return static_cast<int64_t>(rows.size());
  }

  void UseFullDurability() override { Exec("PRAGMA synchronous=FULL"); }

  int64_t LookupByKey(const std::vector<int64_t>& keys) override {
    sqlite3_stmt* s = **FLookup;
    int64_t sum = 0;
    for (int64_t k : keys) {
      sqlite3_bind_int64(s, 1, k);
      if (sqlite3_step(s) != SQLITE_ROW) Fail("key " + std::to_string(k) + " not found in SQLite");
      // Only column 0, qty, enters the sum.
      sum += sqlite3_column_int64(s, 0);
      sqlite3_reset(s);
    }
    return sum;
  }

  int64_t ScanSum() override {
    sqlite3_stmt* s = **FScan;
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return sum;
  }

  int64_t JumpSum(const std::vector<int64_t>& rows) override {
    sqlite3_stmt* s = **FJump;
    int64_t sum = 0;
    for (int64_t row : rows) {
      // Row numbers are 1-based and OFFSET is 0-based, so row 90000 binds OFFSET 89999.
      sqlite3_bind_int64(s, 1, row - 1);
      if (sqlite3_step(s) != SQLITE_ROW) Fail("row " + std::to_string(row) + " not found in SQLite");
      sum += sqlite3_column_int64(s, 0);
      sqlite3_reset(s);
    }
    return sum;
  }

  int64_t UpdateCommitted(const std::vector<int64_t>& keys, const std::vector<int32_t>& qty) override {
    sqlite3_stmt* s = **FUpdate;
    int64_t sum = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      sqlite3_bind_int(s, 1, qty[i]);
      sqlite3_bind_int64(s, 2, keys[i]);
      FUpdate->Run();
      // sqlite3_changes counts the rows changed by the last statement, so anything but 1 means the
      // key was absent.
      if (sqlite3_changes(FDb) != 1) Fail("SQLite update missed key " + std::to_string(keys[i]));
      sum += qty[i];
    }
    return sum;
  }

 private:
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is copied before sqlite3_free releases it; a null message becomes "?".
      const std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      Fail(text);
    }
  }

  void Insert(const Row& r) {
    sqlite3_stmt* s = **FInsert;
    sqlite3_bind_int(s, 1, r.Qty);
    // SQLITE_STATIC binds without copying, which holds because Run steps the statement while r is
    // still alive.
    sqlite3_bind_text(s, 2, r.Name.data(), static_cast<int>(r.Name.size()), SQLITE_STATIC);
    // Narrowed to double, the type a REAL binding takes.
    sqlite3_bind_double(s, 3, static_cast<double>(r.Price));
    sqlite3_bind_double(s, 4, r.Stamp);
    FInsert->Run();
  }

  sqlite3* FDb = nullptr;
  std::unique_ptr<Statement> FInsert, FLookup, FScan, FJump, FUpdate;
};

// ---- running ----

struct Timed {
  double Seconds;
  int64_t Check;
};

// Times body on the steady clock and keeps the check value it answers.
Timed Time(const std::function<int64_t()>& body) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t check = body();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return {elapsed.count(), check};
}

struct Result {
  std::string Name;
  double Ours;
  double Lite;
};


int64_t ParseRows(int argc, char** argv) {
  if (argc < 2) return 100000;
  // A third argument beyond CASE is refused.
  if (argc > 3) Fail("usage: storage_vs_sqlite [ROWS [CASE]]");
  char* end = nullptr;
  const long long rows = std::strtoll(argv[1], &end, 10);
  // "1000" gives 1000. "12x" fails on its trailing character, "abc" because no digit was read, and
  // "0" for being below 1.
  if (end == argv[1] || *end != '\0' || rows < 1 || rows > 100000000) Fail("ROWS must be a number from 1 to 100000000");
  return rows;
}

int Run(int64_t rows, const std::string& lastCase) {
  const Workload w = MakeWorkload(rows);
  // Declared before both sides, so they close their files before the directory goes at the end of
  // Run, also when an exception leaves it.
  bench::TMRVBenchTempDir dir("storage-vs-sqlite");
  Ours ours(dir.Path + "/ours.vdb");
  Lite lite(dir.Path + "/sqlite.db");

  std::vector<Result> results;
  bool stopped = false;
  // Runs body on the engine and then on SQLite, compares their check values and records both
  // times. Once the case named by lastCase has run, every later call returns at once.
  const auto compare = [&](const std::string& name, int64_t operations, const std::function<int64_t(Side&)>& body) {
    if (stopped) return;
    // An empty lastCase, or one that names no case, never matches, so all cases run.
    stopped = name == lastCase;
    const Timed a = Time([&] { return body(ours); });
    const Timed b = Time([&] { return body(lite); });
    if (a.Check != b.Check) {
      Fail(name + ": the engine answered " + std::to_string(a.Check) + ", SQLite " + std::to_string(b.Check));
    }
    results.push_back({name, a.Seconds, b.Seconds});
    std::printf("time %s ours %.3f ms sqlite %.3f ms (%lld operations)\n", name.c_str(), a.Seconds * 1000.0,
                b.Seconds * 1000.0, static_cast<long long>(operations));
    std::fflush(stdout);
  };
  compare("insert_tx", rows, [&](Side& s) { return s.InsertInTransaction(w.Inserted); });
  compare("insert_commit", w.Commits, [&](Side& s) { return s.InsertCommitted(w.Committed); });
  compare("lookup_pk", rows, [&](Side& s) { return s.LookupByKey(w.LookupKeys); });
  // At this point the table holds the ROWS rows of insert_tx and the Commits rows of
  // insert_commit.
  compare("scan_sum", rows + w.Commits, [&](Side& s) { return s.ScanSum(); });
  compare("jump_recno", static_cast<int64_t>(w.JumpRows.size()), [&](Side& s) { return s.JumpSum(w.JumpRows); });
  compare("update_commit", w.Updates, [&](Side& s) { return s.UpdateCommitted(w.UpdateKeys, w.UpdateQty); });
  // Durability is switched only if the run goes on to the flushed case.
  if (!stopped) {
    ours.UseFullDurability();
    lite.UseFullDurability();
  }
  compare("insert_commit_full", w.Commits, [&](Side& s) { return s.InsertCommitted(w.CommittedFull); });
  // One ratio line per case run; a ratio above 1 means the engine was slower.
  for (const Result& r : results) std::printf("ratio %s %.3f\n", r.Name.c_str(), r.Ours / r.Lite);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  try {
    // CASE is the second argument when given; without it the run goes through every case.
    return Run(ParseRows(argc, argv), argc > 2 ? argv[2] : "");
  } catch (const EMRVException& e) {
    error = "engine error " + std::to_string(e.NativeError()) + ": " + e.Message();
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::fprintf(stderr, "storage_vs_sqlite: %s\n", error.c_str());
  // Reached only after an exception, once Run's objects, the files among them, are gone.
  return 1;
}
