// Differential test of queries against SQLite: a seeded generator
// (SqlGenerator) makes three small tables with rows and queries over them
// (projections, WHERE with AND/OR/NOT, comparisons, BETWEEN, IN lists, LIKE,
// IS NULL, arithmetic, CASE, COALESCE, text functions, inner, left, right,
// full, cross and comma joins of two and three tables, GROUP BY with
// aggregates and HAVING, DISTINCT, ORDER BY, UNION, EXCEPT, INTERSECT,
// scalar, IN and EXISTS subqueries, subqueries in FROM); both engines run
// them and must answer the same rows: as lists where ORDER BY names every
// column, else as multisets. Cases alternate between tables in the database
// file and in the in-memory database.
//
// Running: the CI runs a bounded number of cases. On demand:
//   VELTRANE_DIFF_SEED=<n>   first case's seed (case i has seed n + i)
//   VELTRANE_DIFF_CASES=<n>  number of cases (each a schema and 4 queries)
//   VELTRANE_DIFF_VERBOSE=1  print every statement
// A failure names the seed of its case; VELTRANE_DIFF_SEED=<that seed>
// VELTRANE_DIFF_CASES=1 runs that case alone.
//
// The dialects differ; the generator writes only what both define alike, or
// writes SQLite's text so that it computes the engine's rule:
// - Text comparison: the engine compares texts with the locale's collation
//   (lower case before upper case, punctuation weighted), SQLite by bytes.
//   Texts are lower-case letters and digits only, where the orders agree;
//   UPPER is not generated. IN lists, BETWEEN, MIN/MAX and the simple CASE
//   compare texts without regard to case in the engine; with lower-case
//   texts that changes nothing.
// - LIKE respects case in the engine and not in SQLite: SQLite runs with
//   case_sensitive_like. A NULL text is matched as empty text by the
//   engine's LIKE (`NULL LIKE '%'` is true): SQLite's side reads
//   COALESCE(x, '') LIKE p.
// - Empty text: the engine stores an empty text as NULL. Generated texts are
//   never empty (SUBSTRING starts at 1 with a length of 1 or more); an empty
//   text in SQLite's results would count as NULL.
// - NULL in comparisons: an engine comparison is never NULL. Between two
//   computed values (or a column and a number) a NULL operand makes it false
//   (`NOT (a > 1)` is true for a NULL a): SQLite's side reads
//   COALESCE(x op y, 0). A column compared with a text constant uses
//   two-valued logic, NULL sorting below every text and equal to NULL
//   (`s < 'b'` is true for a NULL s): SQLite's side reads CASE WHEN s IS
//   NULL THEN <that truth> ELSE s op 'b' END. `x = NULL` is not generated.
// - IN lists with NULL items and BETWEEN with NULL bounds are not
//   generated: NULL items never match in the engine (`1 NOT IN (2, NULL)` is
//   true), and BETWEEN is NULL when a bound is NULL. The subqueries of IN
//   answer ids, which are never NULL, for the same reason. `NULL IN
//   (subquery)` is NULL, or false when the subquery has no rows, in both.
// - An ON term that names no column: SQLite 3.40 takes a constant false one
//   on an inner join as false for the whole query, losing the rows a RIGHT
//   or FULL JOIN after it adds. SQLite's side reads
//   (COALESCE(t.id, 0) * 0 + term), which names the joined table.
// - NATURAL JOIN and USING: SQLite's * shows a column paired by name once,
//   the engine's twice; * is not generated over them, and they join two
//   tables only (SQLite resolves the names of a third differently).
// - Correlated subqueries are not generated (their rules are tested in
//   MRVSQLSelect_test); nor are TOP, dates, floating-point columns, BLOBs.
// - A searched CASE whose condition is NULL fails in the engine ("Value is
//   Null"): CASE conditions are built from comparisons, IS NULL and LIKE
//   only, which are never NULL in the engine.
// - Concatenation: a NULL part counts as empty text in the engine and all
//   parts NULL give NULL; SQLite's side spells that out. `+` on texts
//   (concatenation in the engine) is not generated.
// - LENGTH(NULL) is 0 in the engine: SQLite's side reads COALESCE(LENGTH(x), 0).
// - Integer overflow: the engine computes 32-bit integer columns in 32 bits,
//   wrapping; SQLite in 64 bits. Values lie within -5..5 and products are
//   nested at most twice, far from the limit.
// - Division by zero fails in the engine and gives NULL in SQLite: divisors
//   are non-zero constants. Both divide integers truncating toward zero.
//   There is no % operator in the engine.
// - Numbers: SUM of integers is 64-bit in the engine, AVG a double in both.
//   Values are compared as texts: whole numbers as integers, others with 9
//   significant digits (NumberText), so that the width of a type and the
//   printing of floating-point values do not count.
// - Set operations: INTERSECT binds tighter than UNION and EXCEPT in the
//   engine and equally tight, left to right, in SQLite; INTERSECT only
//   stands first. INTERSECT ALL and EXCEPT ALL are not generated (SQLite
//   has neither). The engine names a set operation's columns after its left
//   operand; only values are compared, never names.
// - Column names, the engine's names of duplicated columns (id_1) and
//   results without rows' order (no ORDER BY) are not compared.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "SqlGenerator.h"
#include "SqlRunner.h"
#include "base/MRVExcept.h"

namespace veltrane::test {
namespace {

// The default run of the CI: about a minute under the sanitizers.
constexpr uint64_t kDefaultSeed = 20261213;
constexpr int kDefaultCases = 250;
constexpr int kQueriesPerCase = 4;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// SQLite's side: an in-memory database.
class TLiteDatabase {
 public:
  TLiteDatabase() {
    sqlite3_open(":memory:", &FDb);
    Run("PRAGMA case_sensitive_like = ON");
  }
  ~TLiteDatabase() { sqlite3_close(FDb); }
  TLiteDatabase(const TLiteDatabase&) = delete;
  TLiteDatabase& operator=(const TLiteDatabase&) = delete;

  void Run(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("SQLite: " + text);
    }
  }

  std::vector<TResultRow> Query(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(FDb));
    }
    std::vector<TResultRow> rows;
    int rc = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      TResultRow row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_NULL: row.push_back("NULL"); break;
          case SQLITE_INTEGER: row.push_back(std::to_string(sqlite3_column_int64(st, i))); break;
          case SQLITE_FLOAT: row.push_back(NumberText(sqlite3_column_double(st, i))); break;
          default: {
            const std::string text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            row.push_back(text.empty() ? "NULL" : text);
          }
        }
      }
      rows.push_back(std::move(row));
    }
    const std::string message = sqlite3_errmsg(FDb);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error("SQLite: " + message);
    return rows;
  }

 private:
  sqlite3* FDb = nullptr;
};

std::string Show(const std::vector<TResultRow>& rows) {
  std::string text;
  for (const TResultRow& r : rows) {
    text += "  ";
    for (size_t i = 0; i < r.size(); ++i) text += (i ? "|" : "") + r[i];
    text += "\n";
  }
  return text.empty() ? "  (no rows)\n" : text;
}

// Runs one case on both engines; answers the description of a mismatch, or
// an empty text.
std::string RunCase(TEngineDatabase& engine, uint64_t seed, bool inMemory, bool verbose) {
  TSqlGenerator gen(seed, "dt");
  TDiffCase c = gen.NextCase();
  TLiteDatabase lite;
  std::string failure;
  try {
    for (const std::string& sql : c.Setup) {
      if (verbose) std::printf("%s\n", sql.c_str());
      engine.Run(sql, inMemory);
      lite.Run(sql);
    }
    for (int q = 0; q < kQueriesPerCase && failure.empty(); ++q) {
      if (q > 0) c.Query = gen.NextQuery(c.Ordered);
      if (verbose) std::printf("%s\n", c.Query.Engine.c_str());
      std::vector<TResultRow> expected = lite.Query(c.Query.Lite);
      std::vector<TResultRow> actual;
      try {
        actual = engine.Query(c.Query.Engine, inMemory);
      } catch (const EMRVException& e) {
        failure = "engine error: " + std::string(e.what());
      }
      if (failure.empty()) {
        if (!c.Ordered) {
          std::sort(expected.begin(), expected.end());
          std::sort(actual.begin(), actual.end());
        }
        if (actual != expected) failure = "engine rows:\n" + Show(actual) + "SQLite rows:\n" + Show(expected);
      }
      if (!failure.empty()) {
        failure = "seed " + std::to_string(seed) + (inMemory ? " (in memory)" : " (file)") + "\n" +
                  c.Query.Engine + "\nSQLite: " + c.Query.Lite + "\n" + failure;
      }
    }
  } catch (const std::exception& e) {
    failure = "seed " + std::to_string(seed) + ": setup failed: " + e.what();
  }
  for (const std::string& sql : c.Teardown) {
    try {
      engine.Run(sql, inMemory);
    } catch (const EMRVException&) {
      // A table the failed setup did not make.
    }
  }
  return failure;
}

TEST(MRVDifferential, QueriesAnswerTheRowsOfSQLite) {
  const uint64_t seed = EnvNumber("VELTRANE_DIFF_SEED", kDefaultSeed);
  const auto cases = static_cast<int>(EnvNumber("VELTRANE_DIFF_CASES", kDefaultCases));
  const bool verbose = EnvNumber("VELTRANE_DIFF_VERBOSE", 0) != 0;
  TEngineDatabase engine;
  int failures = 0;
  for (int i = 0; i < cases; ++i) {
    const std::string failure = RunCase(engine, seed + static_cast<uint64_t>(i), i % 2 == 1, verbose);
    if (failure.empty()) continue;
    if (++failures <= 10) ADD_FAILURE() << failure;
  }
  EXPECT_EQ(failures, 0) << "of " << cases << " cases";
}

}  // namespace
}  // namespace veltrane::test
