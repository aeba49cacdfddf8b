// A seeded generator of small SQL test cases: a schema of three tables, their
// rows and one query over them, each query written twice, once in the
// engine's dialect and once in SQLite's, so that both engines must answer the
// same rows. The differential test runs the cases on both engines; the SQL
// fuzzer takes the engine's texts (queries and data changes) as the seeds of
// its mutations. The same seed always gives the same cases.
//
// What the generator leaves out or writes differently for SQLite, and why, is
// listed in the header of MRVDifferential_test.cpp.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace veltrane::test {

// One statement in both dialects.
struct TSqlPair {
  std::string Engine;
  std::string Lite;
  // What the expression is in the engine's parse: 0 computed, 1 a column
  // reference, 2 a constant (a comparison of a column with a text constant
  // follows other NULL rules than one of two computed values).
  int Kind = 0;
};

// One case: the statements that make and fill the tables (the same text for
// both engines), the query, and whether its ORDER BY fixes the order of the
// whole result (then the rows are compared as lists, else as multisets).
struct TDiffCase {
  std::vector<std::string> Setup;
  std::vector<std::string> Teardown;
  TSqlPair Query;
  bool Ordered = false;
};

class TSqlGenerator {
 public:
  // `tablePrefix` names the case's tables (prefix0, prefix1, prefix2).
  explicit TSqlGenerator(uint64_t seed, std::string tablePrefix = "t");

  // A new schema with new rows and a query over it.
  TDiffCase NextCase();
  // One more query over the schema of the last case.
  TSqlPair NextQuery(bool& ordered);
  // A random statement of the engine's dialect over the last case's schema:
  // a query, an INSERT, an UPDATE or a DELETE.
  std::string NextStatement();

  std::mt19937_64& Random() { return FRandom; }

 private:
  struct TTableRef {
    std::string Table;  // name of the table
    std::string Alias;  // its alias in the query
  };
  // The tables a part of a query may name, and whether a column of them may
  // be NULL although the table's column is not (outer joins).
  using TScope = std::vector<TTableRef>;

  int Pick(int n);  // 0 .. n-1
  bool Chance(int percent);
  std::string Table(int i) const;
  std::string Column(const TScope& scope, const char* name);

  TSqlPair IntConst();
  TSqlPair TextConst();
  TSqlPair IntExpr(const TScope& scope, int depth, bool allowSubquery);
  TSqlPair TextExpr(const TScope& scope, int depth);
  // `nullFree`: the condition must never be NULL in the engine (a searched
  // CASE cannot take a NULL condition).
  TSqlPair Condition(const TScope& scope, int depth, bool nullFree, bool allowSubquery);
  TSqlPair Comparison(const TScope& scope, int depth);
  TSqlPair Subquery(bool forIn);
  TSqlPair Aggregate(const TScope& scope, bool& isText);

  TSqlPair SimpleSelect(int table, int columns, const std::vector<bool>& textColumns, bool& distinct);
  TSqlPair SingleTableQuery(bool& ordered);
  TSqlPair JoinQuery(bool& ordered);
  TSqlPair GroupQuery(bool& ordered);
  TSqlPair SetQuery(bool& ordered);
  TSqlPair DerivedQuery(bool& ordered);
  std::string OrderBy(int columns, bool& ordered);

  std::mt19937_64 FRandom;
  std::string FPrefix;
  int FAliasNo = 0;
  std::vector<int> FRowCounts;
};

}  // namespace veltrane::test
