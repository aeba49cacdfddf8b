// The stock database for SQL statement tests: a database file with the
// program's five tables made by their CREATE TABLE statements, a small set
// of rows written through cursors (NULLs, duplicate keys, case variants,
// č š ž, dates with and without a time of day), and helpers that run SQL
// through the processor and answer the rows of the result as text.
//
// Rows are "a|b|c" texts: NULL for a null value, integers as numbers,
// floating-point and currency values with %g, dates as YYYY-MM-DD and
// date-times as YYYY-MM-DD HH:MM (the time left off at midnight), texts as
// their Windows-1250 bytes (kCep, kSilo, kZebelj hold č š ž).
#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ShemaBaze.h"

#include "../storage/DiskSessionTestUtil.h"
#include "VariantTestUtil.h"
#include "core/MRVConverts.h"
#include "core/MRVCursor.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVSQLProcessor.h"

namespace veltrane::test {

using Rows = std::vector<std::string>;

// The program's tables, made by the statements it creates its database with.
inline const std::string kStockSchema = [] {
  std::string script;
  for (const char* statement : UstvariTabele) script += statement;
  return script;
}();

// č š ž in the tables' single-byte code page.
inline const std::string kCep = "\xE8" "ep";
inline const std::string kSilo = "\x9A" "ilo";
inline const std::string kZebelj = "\x9E" "ebelj";
inline const std::string kSkladisce = "Skladi\x9A\xE8" "e";

// A date-time value; minutes after midnight.
inline TMRVVariant DateTime(int y, int m, int d, int hour = 0, int minute = 0) {
  TMRVDateTime dt;
  MRVTryEncodeDate(y, m, d, dt.Date);
  dt.Time = (hour * 60 + minute) * 60 * 1000;
  TMRVVariant v(bftDateTime);
  v.SetAsMRVDateTime(dt);
  return v;
}

inline std::string ShowValue(const TMRVVariant& v) {
  if (v.IsNull()) return "NULL";
  char buf[48];
  int y = 0, mo = 0, d = 0;
  switch (v.DataType()) {
    case bftDate:
      MRVTryDecodeDate(v.AsMRVDate(), y, mo, d);
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
      return buf;
    case bftDateTime: {
      const TMRVDateTime dt = v.AsMRVDateTime();
      MRVTryDecodeDate(dt.Date, y, mo, d);
      int h = 0, mi = 0, s = 0, ms = 0;
      MRVDecodeTime(dt.Time, h, mi, s, ms);
      if (dt.Time == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
      } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", y, mo, d, h, mi);
      }
      return buf;
    }
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      std::snprintf(buf, sizeof buf, "%g", v.AsDouble());
      return buf;
    default:
      return v.AsAnsiString();
  }
}

// The visible rows of a cursor from its first record, "a|b|c" each.
inline Rows ReadRows(TMRVCursor& c) {
  Rows out;
  const int32_t n = c.VisibleFieldDefs().GetCount();
  c.InternalFirst();
  TMRVVariant v;
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    std::string row;
    for (int32_t i = 0; i < n; ++i) {
      c.GetFieldValue(v, i, false);
      row += (i ? "|" : "") + ShowValue(v);
    }
    out.push_back(std::move(row));
  }
  return out;
}

inline std::vector<std::string> ColumnNames(const TMRVCursor& c) {
  std::vector<std::string> names;
  for (int i = 0; i < c.VisibleFieldDefs().GetCount(); ++i) names.push_back(c.VisibleFieldDefs()[i].Name());
  return names;
}

inline Rows Sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

// A named parameter value.
using Param = std::pair<std::string, TMRVVariant>;

class StockDatabaseTest : public DiskSessionTest {
 protected:
  void SetUp() override {
    DiskSessionTest::SetUp();
    MRVInstallExpressionEvaluator();
    Session = Connect();
    Run(kStockSchema);
  }
  void TearDown() override {
    Processor.reset();
    Session.reset();
    DiskSessionTest::TearDown();
  }

  // A processor with the script and its parameters; it stays for reading
  // the result.
  TMRVSQLProcessor& Prepare(const std::string& sql, std::initializer_list<Param> params = {}, bool live = false) {
    Processor = std::make_unique<TMRVLocalSQLProcessor>(TMRVSQLQueryContext(Session.get()));
    Processor->Query().RequestLive = live;
    for (const Param& p : params) {
      TMRVSQLParam& param = Processor->Params().AddCreated();
      param.Name = p.first;
      param.Assign(p.second, true);
    }
    Processor->PrepareStatement(sql);
    return *Processor;
  }

  TMRVSQLProcessor& Run(const std::string& sql, std::initializer_list<Param> params = {}) {
    Prepare(sql, params).ExecuteQuery();
    return *Processor;
  }

  // The result cursor of a query (valid until the next run).
  TMRVCursor& Open(const std::string& sql, std::initializer_list<Param> params = {}, bool live = false) {
    TMRVCursor* c = Prepare(sql, params, live).OpenQuery();
    if (c == nullptr) throw std::runtime_error("no result: " + sql);
    return *c;
  }
  using DiskSessionTest::Open;

  // The rows of a query, in the result's order.
  Rows Query(const std::string& sql, std::initializer_list<Param> params = {}) { return ReadRows(Open(sql, params)); }

  // The error code a script raises, 0 for none.
  int32_t ErrorOf(const std::string& sql, std::initializer_list<Param> params = {}) {
    try {
      Run(sql, params);
    } catch (const EMRVException& e) {
      return e.NativeError();
    }
    return 0;
  }

  // Appends a row through a cursor: the named columns get the values (NULL
  // left unset); the other columns take their defaults and numbers.
  void AddRow(const std::string& table, std::initializer_list<const char*> columns,
              std::initializer_list<TMRVVariant> values) {
    auto c = Open(*Session, table);
    c->InternalInsert();
    c->InternalInitRecord(nullptr, true);
    auto v = values.begin();
    for (const char* name : columns) {
      if (!v->IsNull()) c->SetFieldValue(*v, Field(*c, name), true);
      ++v;
    }
    c->InternalPost(true);
    ASSERT_EQ(c->FErrorCode, 0) << table;
  }

  // The fixture's rows. Articles 1 and 2 share a code in two cases; article
  // 5 has no lots; lot 6 has no date; article 3's lots 4 and 5 share a
  // price; article 4's cheaper lot 7 is its later one.
  void FillStock() {
    const TMRVVariant null;
    for (const std::string& name : {kSkladisce, std::string("Trgovina")}) AddRow("skladisca", {"naziv"}, {Str(name)});
    AddRow("razno", {"verzija"}, {Int(1)});
    struct A {
      int64_t Warehouse;
      std::string Code, Name;
      TMRVVariant Unit;
    };
    const A articles[] = {{1, "A1", "vijak", Str("KOS")},   {1, "a1", "Vijak", Str("KOS")},
                          {2, "B2", kCep, Str("m")},        {1, "C3", kSilo, null},
                          {2, "Z5", kZebelj, Str("KOS")}};
    for (const A& a : articles)
      AddRow("artikli", {"skladisca_id", "sifra", "naziv", "em"}, {Int(a.Warehouse), Str(a.Code), Str(a.Name), a.Unit});
    struct Lot {
      int64_t Article;
      TMRVVariant When;
      double Qty, Price, Used;
    };
    const Lot lots[] = {{1, DateTime(2024, 1, 5, 8, 0), 10, 2, 5},  {1, DateTime(2024, 2, 1, 9, 30), 4, 3, 0},
                        {2, DateTime(2024, 1, 10), 7, 1.5, 7},       {3, DateTime(2024, 3, 1), 1.5, 4, 0},
                        {3, DateTime(2024, 1, 20), 2, 4, 1},         {4, null, 3, 1, 0},
                        {4, DateTime(2024, 1, 2), 1, 0.5, 0}};
    for (const Lot& l : lots)
      AddRow("zaloga", {"artikli_id", "datum", "kol", "cena", "poraba"},
             {Int(l.Article), l.When, Dbl(l.Qty), Dbl(l.Price), Dbl(l.Used)});
    struct Move {
      int64_t Article;
      TMRVVariant When;
      double Qty, Price;
      int64_t Kind;
      TMRVVariant Doc;
    };
    const Move moves[] = {{1, DateTime(2024, 1, 5, 8, 0), 10, 2, 0, null},  {1, DateTime(2024, 2, 1, 9, 30), 4, 3, 0, null},
                          {1, DateTime(2024, 2, 10), 5, 2, 1, Str("R-1")},  {2, DateTime(2024, 1, 10), 7, 1.5, 0, null},
                          {2, DateTime(2024, 3, 15), 7, 1.5, 1, Str("R-2")}, {3, DateTime(2024, 1, 20), 2, 4, 0, null},
                          {3, DateTime(2024, 2, 2), 1, 4, 1, Str("R-3")},    {3, DateTime(2024, 3, 1), 1.5, 4, 0, null}};
    for (const Move& m : moves)
      AddRow("promet", {"artikli_id", "datum", "kol", "cena", "izdaja", "racun"},
             {Int(m.Article), m.When, Dbl(m.Qty), Dbl(m.Price), Int(m.Kind), m.Doc});
  }

  std::unique_ptr<TMRVLocalSession> Session;
  std::unique_ptr<TMRVSQLProcessor> Processor;
};

}  // namespace veltrane::test
