// sql_vs_sqlite: the program's own SQL workload on the stock schema, through
// the query component (SQL text with named parameters) against SQLite
// through prepared statements, on the same rows in the same run. Both sides
// have the same tables, primary keys and article indexes. Each case prints
// its two times and then a line "ratio NAME X" with X = our time / SQLite's
// time; each case's results (rows, sums) must agree or the run fails.
//
//   sql_vs_sqlite [ARTICLES [CASE [REPEAT]]]  (default 10000; 10 lots and 30 movements an article)
//
// With CASE only that case runs after the load (for profiling one case).
// With REPEAT our side alone runs the case that many times and prints only
// its time, nothing is compared (for a profile of one case's statements).
//
// Cases: stock_grouped and stock_expanded (the stock list, read to the end,
// three times), open_lots (the open lots of 1,000 articles in FIFO order),
// remainder (the remaining stock of 1,000 articles), turnover_month (the
// turnover list of each month of a year), fifo_issue (1,000 issues, each two
// lot updates and two movement inserts in one transaction), new_article
// (1,000 new articles with their first purchase, each in one transaction)
// and restructure (a column added to the movements: our ALTER TABLE rewrites
// the table, so SQLite does the same with a new table, a copy, a drop, a
// rename and the index made again; its own ADD COLUMN, which only changes
// the schema, is printed for information). The repeated cases scale down
// with fewer articles. The ratio is of processor time (user and system) of
// the process, as the machines that run it are shared with other work and
// neither side waits for the device; the wall-clock times are printed too.
// SQLite runs with journal_mode=DELETE and
// synchronous=OFF, our database with durability off. The files lie in a new
// directory under $TMPDIR (or /tmp), removed at the end.
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "MRVBenchFiles.h"
#include "base/MRVExcept.h"
#include "client/MRVMain.h"
#include "ShemaBaze.h"

using namespace veltrane;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// ---- the workload: the program's statements ----

// Ours are the program's own tables (UstvariTabele). The same tables as SQLite declares them; dates are text "YYYY-MM-DD HH:MM:SS",
// index names carry their table, as SQLite keeps one name space for them.
const char* const kSchemaLite[] = {
    "CREATE TABLE artikli (id INTEGER PRIMARY KEY, skladisca_id SMALLINT, sifra VARCHAR(20), naziv VARCHAR(200), "
    "em VARCHAR(20))",
    "CREATE TABLE zaloga (id INTEGER PRIMARY KEY, artikli_id INTEGER, datum TEXT, kol REAL, cena REAL, "
    "poraba REAL DEFAULT 0)",
    "CREATE INDEX zaloga_iAId ON zaloga (artikli_id)",
    "CREATE TABLE promet (id INTEGER PRIMARY KEY, artikli_id INTEGER, datum TEXT, kol REAL, cena REAL, "
    "izdaja SMALLINT DEFAULT 0, racun VARCHAR(20))",
    "CREATE INDEX promet_iAid ON promet (artikli_id)",
};

std::string StockListSql(bool expanded) {
  std::string text =
      "select a.id, min(z.id) zaloga_id, a.skladisca_id, a.sifra, a.naziv, a.em, min(z.datum) datum, "
      "avg(z.cena) cena2, sum(z.kol) kol, sum(z.cena * kol) vrednost, sum(poraba) poraba, "
      "sum(z.cena * poraba) vrednostporabe, sum(kol - poraba) zaloga, sum(z.cena * (kol - poraba)) vrednostzaloge "
      "from artikli a inner join zaloga z on (a.id = z.artikli_id) group by ";
  if (expanded) text += "z.cena, ";
  text += "a.id, a.skladisca_id, a.sifra, a.naziv, a.em ";
  text += "order by a.id, z.datum";
  return text;
}

const char* const kOpenLots =
    "select id, datum, kol, cena, poraba from zaloga where artikli_id=:id and (kol - poraba) > 0 "
    "order by datum, id";
const char* const kRemainder = "select sum(kol - poraba) z from zaloga where artikli_id=:id";
const char* const kTurnover =
    "select a.id, a.sifra, a.naziv, a.em, p.datum, p.kol, p.cena, (p.cena * kol) vrednost, p.izdaja, p.racun "
    "from artikli a inner join promet p on (a.id = p.artikli_id) where datum >= :od and datum <= :do "
    "order by datum desc";
const char* const kInsertArticle =
    "insert into artikli (skladisca_id, sifra, naziv, em) values (:skladisca_id, :sifra, :naziv, :em)";
const char* const kMaxArticle = "select max(id) id from artikli";
const char* const kInsertLot =
    "insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:artikli_id, :datum, :kol, :cena, :poraba)";
const char* const kInsertPurchase =
    "insert into promet (artikli_id, datum, kol, cena) values (:artikli_id, :datum, :kol, :cena)";
const char* const kInsertMovement =
    "insert into promet (artikli_id, datum, kol, cena, izdaja, racun) "
    "values (:artikli_id, :datum, :kol, :cena, :izdaja, :racun)";
const char* const kUseLot = "update zaloga set poraba=poraba + :poraba where id=:id";
const char* const kIssueMovement =
    "insert into promet (artikli_id, datum, kol, cena, izdaja, racun) "
    "values (:artikli_id, :datum, :kol, :cena, 1, :racun)";
// Read after each case, not timed: what both sides must hold alike.
const char* const kStateLots = "select count(*) n, sum(poraba) s from zaloga";
const char* const kStateMovements = "select count(*) n, sum(kol * cena) s from promet";

// ---- the data both sides store ----

// A moment as seconds from 1 January 2025 00:00.
using Moment = int64_t;

struct Article {
  int32_t Warehouse;
  std::string Code, Name, Unit;
};

struct Lot {
  int64_t ArticleId;
  Moment When;
  double Qty, Price, Used;
};

struct Movement {
  int64_t ArticleId;
  Moment When;
  double Qty, Price;
  int32_t Kind;
  std::string Document;
};

// One FIFO issue: two lots of one article, each giving up some quantity.
struct Issue {
  int64_t ArticleId;
  int64_t LotA, LotB;
  double QtyA, QtyB, PriceA, PriceB;
  Moment When;
  std::string Document;
};

struct NewArticle {
  Article A;
  Moment When;
  double Qty, Price;
};

struct Workload {
  std::vector<Article> Articles;
  std::vector<Lot> Lots;
  std::vector<Movement> Movements;
  std::vector<int64_t> LookupArticles;  // open_lots, remainder
  std::vector<std::pair<Moment, Moment>> Months;
  std::vector<Issue> Issues;
  std::vector<NewArticle> NewArticles;
};

// Quantities are whole and prices quarters, so that every sum is exact on both sides.
double Quantity(std::mt19937_64& r) { return static_cast<double>(1 + r() % 100); }
double Price(std::mt19937_64& r) { return static_cast<double>(1 + r() % 40000) / 4.0; }
Moment SomeMoment(std::mt19937_64& r) { return static_cast<Moment>(r() % (2 * 365 * 86400)); }

Article MakeArticle(std::mt19937_64& r, int64_t number) {
  static const char* const words[] = {"vijak", "matica", "podloska", "zakovica", "sornik", "cev", "ventil",
                                      "tesnilo", "objemka", "spojka", "koleno", "ploscica"};
  Article a;
  a.Warehouse = static_cast<int32_t>(1 + r() % 3);
  a.Code = "S" + std::to_string(100000 + number);
  a.Name = std::string(words[r() % std::size(words)]) + " " + words[r() % std::size(words)] + " M" +
           std::to_string(r() % 1000);
  a.Unit = (r() % 2) ? "KOS" : "KG";
  return a;
}

Workload MakeWorkload(int64_t articles) {
  Workload w;
  std::mt19937_64 r(20261213);
  for (int64_t i = 1; i <= articles; ++i) w.Articles.push_back(MakeArticle(r, i));
  // Ten lots an article, each with its purchase; some used up, some in part.
  const int64_t lots = articles * 10;
  for (int64_t i = 0; i < lots; ++i) {
    Lot l;
    l.ArticleId = 1 + static_cast<int64_t>(r() % articles);
    l.When = SomeMoment(r);
    l.Qty = Quantity(r);
    l.Price = Price(r);
    const uint64_t state = r() % 10;
    l.Used = state < 4 ? 0 : state < 7 ? l.Qty : static_cast<double>(r() % static_cast<uint64_t>(l.Qty));
    w.Lots.push_back(l);
    w.Movements.push_back({l.ArticleId, l.When, l.Qty, l.Price, 0, std::string()});
  }
  // Twenty issues an article besides.
  for (int64_t i = 0; i < articles * 20; ++i) {
    Movement m{1 + static_cast<int64_t>(r() % articles), SomeMoment(r), Quantity(r), Price(r), 1,
               "R-" + std::to_string(r() % 100000)};
    w.Movements.push_back(std::move(m));
  }
  const int64_t repeats = std::clamp<int64_t>(articles / 10, 1, 1000);
  for (int64_t i = 0; i < repeats; ++i) w.LookupArticles.push_back(1 + static_cast<int64_t>(r() % articles));
  for (int month = 0; month < 12; ++month) {
    // The months of 2025 as thirty-day periods, the end second included.
    w.Months.push_back({static_cast<Moment>(month) * 30 * 86400, static_cast<Moment>(month + 1) * 30 * 86400 - 1});
  }
  for (int64_t i = 0; i < repeats; ++i) {
    Issue s;
    const Lot& a = w.Lots[r() % w.Lots.size()];
    s.LotA = 1 + static_cast<int64_t>(&a - w.Lots.data());
    s.LotB = 1 + static_cast<int64_t>(r() % w.Lots.size());
    s.ArticleId = a.ArticleId;
    s.QtyA = 0.25;
    s.QtyB = 0.5;
    s.PriceA = a.Price;
    s.PriceB = w.Lots[static_cast<size_t>(s.LotB - 1)].Price;
    s.When = SomeMoment(r);
    s.Document = "I-" + std::to_string(i);
    w.Issues.push_back(std::move(s));
  }
  for (int64_t i = 0; i < repeats; ++i) {
    w.NewArticles.push_back({MakeArticle(r, articles + 1 + i), SomeMoment(r), Quantity(r), Price(r)});
  }
  return w;
}

// What a case answers: rows seen and a sum over them; both sides must agree.
struct Check {
  int64_t Rows = 0;
  double Sum = 0;
};

bool Same(const Check& a, const Check& b) {
  return a.Rows == b.Rows && std::fabs(a.Sum - b.Sum) <= 1e-9 * std::max(1.0, std::fabs(a.Sum));
}

void Add(Check& c, const Check& more) {
  c.Rows += more.Rows;
  c.Sum += more.Sum;
}

std::string Show(const Check& c) {
  char text[80];
  std::snprintf(text, sizeof text, "%lld rows, sum %.4f", static_cast<long long>(c.Rows), c.Sum);
  return text;
}

// ---- the two sides ----

class Side {
 public:
  virtual ~Side() = default;
  virtual void Load(const Workload& w) = 0;
  virtual Check StockList(bool expanded) = 0;
  virtual Check OpenLots(const std::vector<int64_t>& articles) = 0;
  virtual Check Remainder(const std::vector<int64_t>& articles) = 0;
  virtual Check Turnover(const std::vector<std::pair<Moment, Moment>>& months) = 0;
  virtual Check FifoIssue(const std::vector<Issue>& issues) = 0;
  virtual Check NewArticles(const std::vector<NewArticle>& articles) = 0;
  virtual Check Restructure() = 0;
  // A row count and a sum read with a statement of two columns "n" and "s".
  virtual Check State(const char* sql) = 0;
};

// -- our engine, through the query component --

TMRVTimeStamp Stamp(Moment m) {
  static const int32_t first = MRVEncodeTimeStamp(2025, 1, 1).Date;
  return TMRVTimeStamp{first + static_cast<int32_t>(m / 86400), static_cast<int32_t>(m % 86400) * 1000};
}

class Ours : public Side {
 public:
  explicit Ours(const std::string& file) {
    FDB.SetDatabaseName(kName);
    FDB.SetDatabaseFileName(file);
    FDB.SetDurability(TMRVDurability::drOff);
    FDB.CreateDatabase();
    FDB.Open();
    for (const char* sql : UstvariTabele) Exec(sql);
  }
  ~Ours() override { FDB.Close(); }

  void Load(const Workload& w) override {
    FDB.StartTransaction();
    TMRVQuery& article = Query(kInsertArticle);
    for (const Article& a : w.Articles) SetArticle(article, a), article.ExecSQL();
    TMRVQuery& lot = Query(kInsertLot);
    for (const Lot& l : w.Lots) {
      SetValues(lot, l.ArticleId, l.When, l.Qty, l.Price);
      lot.ParamByName("poraba").SetAsFloat(l.Used);
      lot.ExecSQL();
    }
    TMRVQuery& movement = Query(kInsertMovement);
    for (const Movement& m : w.Movements) {
      SetValues(movement, m.ArticleId, m.When, m.Qty, m.Price);
      movement.ParamByName("izdaja").SetAsInteger(m.Kind);
      movement.ParamByName("racun").SetAsString(m.Document);
      movement.ExecSQL();
    }
    FDB.Commit(false);
  }

  Check StockList(bool expanded) override {
    TMRVQuery& q = Query(StockListSql(expanded));
    return Read(q, "zaloga", "vrednostzaloge");
  }

  Check OpenLots(const std::vector<int64_t>& articles) override {
    TMRVQuery& q = Query(kOpenLots);
    Check c;
    for (int64_t id : articles) {
      q.ParamByName("id").SetAsInteger(id);
      Add(c, Read(q, "kol", "poraba"));
    }
    return c;
  }

  Check Remainder(const std::vector<int64_t>& articles) override {
    TMRVQuery& q = Query(kRemainder);
    Check c;
    for (int64_t id : articles) {
      q.ParamByName("id").SetAsInteger(id);
      Add(c, Read(q, "z", nullptr));
    }
    return c;
  }

  Check Turnover(const std::vector<std::pair<Moment, Moment>>& months) override {
    TMRVQuery& q = Query(kTurnover);
    Check c;
    for (const auto& [from, to] : months) {
      q.ParamByName("od").SetAsDateTime(Stamp(from));
      q.ParamByName("do").SetAsDateTime(Stamp(to));
      Add(c, Read(q, "vrednost", nullptr));
    }
    return c;
  }

  Check FifoIssue(const std::vector<Issue>& issues) override {
    TMRVQuery& use = Query(kUseLot);
    TMRVQuery& movement = Query(kIssueMovement);
    for (const Issue& s : issues) {
      FDB.StartTransaction();
      for (const auto& [lot, qty, price] : {std::tuple{s.LotA, s.QtyA, s.PriceA}, std::tuple{s.LotB, s.QtyB, s.PriceB}}) {
        use.ParamByName("poraba").SetAsFloat(qty);
        use.ParamByName("id").SetAsInteger(lot);
        use.ExecSQL();
        SetValues(movement, s.ArticleId, s.When, qty, price);
        movement.ParamByName("racun").SetAsString(s.Document);
        movement.ExecSQL();
      }
      FDB.Commit(false);
    }
    return Check{static_cast<int64_t>(issues.size()), 0};
  }

  Check NewArticles(const std::vector<NewArticle>& articles) override {
    TMRVQuery& article = Query(kInsertArticle);
    TMRVQuery& max = Query(kMaxArticle);
    TMRVQuery& lot = Query(kInsertLot);
    TMRVQuery& purchase = Query(kInsertPurchase);
    Check c;
    for (const NewArticle& n : articles) {
      FDB.StartTransaction();
      SetArticle(article, n.A);
      article.ExecSQL();
      max.Open();
      const int64_t id = max.FieldByName("id").AsInteger();
      max.Close();
      SetValues(lot, id, n.When, n.Qty, n.Price);
      lot.ParamByName("poraba").SetAsFloat(0);
      lot.ExecSQL();
      SetValues(purchase, id, n.When, n.Qty, n.Price);
      purchase.ExecSQL();
      FDB.Commit(false);
      c.Rows += 1;
      c.Sum += static_cast<double>(id);
    }
    return c;
  }

  Check Restructure() override {
    Exec("ALTER TABLE promet ADD (opomba VARCHAR(40))");
    return Check{1, 0};
  }

  Check State(const char* sql) override {
    TMRVQuery& q = Query(sql);
    q.Open();
    const Check c{q.FieldByName("n").AsInteger(), q.FieldByName("s").AsFloat()};
    q.Close();
    return c;
  }

 private:
  static constexpr const char* kName = "Podatki";

  // The query of a statement text, made once and kept for the run.
  TMRVQuery& Query(const std::string& sql) {
    for (auto& q : FQueries)
      if (q->SQL().Text() == sql + "\n") return *q;
    auto q = std::make_unique<TMRVQuery>();
    q->SetDatabaseName(kName);
    q->SQL().SetText(sql);
    FQueries.push_back(std::move(q));
    return *FQueries.back();
  }

  void Exec(const std::string& sql) {
    TMRVQuery q;
    q.SetDatabaseName(kName);
    q.SQL().SetText(sql);
    q.ExecSQL();
  }

  static void SetArticle(TMRVQuery& q, const Article& a) {
    q.ParamByName("skladisca_id").SetAsInteger(a.Warehouse);
    q.ParamByName("sifra").SetAsString(a.Code);
    q.ParamByName("naziv").SetAsString(a.Name);
    q.ParamByName("em").SetAsString(a.Unit);
  }

  static void SetValues(TMRVQuery& q, int64_t article, Moment when, double qty, double price) {
    q.ParamByName("artikli_id").SetAsInteger(article);
    q.ParamByName("datum").SetAsDateTime(Stamp(when));
    q.ParamByName("kol").SetAsFloat(qty);
    q.ParamByName("cena").SetAsCurrency(price);
  }

  // Opens the query and reads every row: the sum of field `plus` less field
  // `minus` (when given), as the program reads its fields.
  static Check Read(TMRVQuery& q, const char* plus, const char* minus) {
    Check c;
    q.Open();
    TMRVField& p = q.FieldByName(plus);
    TMRVField* m = minus != nullptr ? &q.FieldByName(minus) : nullptr;
    for (; !q.Eof(); q.Next()) {
      c.Rows += 1;
      c.Sum += p.AsFloat() - (m != nullptr ? m->AsFloat() : 0.0);
    }
    q.Close();
    return c;
  }

  TMRVDatabase FDB;
  std::vector<std::unique_ptr<TMRVQuery>> FQueries;
};

// -- SQLite, through prepared statements --

std::string LiteStamp(Moment m) {
  const TMRVDecodedTimeStamp d = MRVDecodeTimeStamp(Stamp(m));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                d.Second);
  return text;
}

// SQLite has no named parameters of the form ":name" bound by name here;
// the same texts are used, bound by their names' positions.
class Lite : public Side {
 public:
  explicit Lite(const std::string& file) {
    if (sqlite3_open(file.c_str(), &FDB) != SQLITE_OK) Fail("cannot open " + file);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=OFF");
    for (const char* sql : kSchemaLite) Exec(sql);
  }
  ~Lite() override {
    FStatements.clear();
    sqlite3_close(FDB);
  }

  void Load(const Workload& w) override {
    Exec("BEGIN");
    sqlite3_stmt* article = Statement(kInsertArticle);
    for (const Article& a : w.Articles) SetArticle(article, a), Done(article);
    sqlite3_stmt* lot = Statement(kInsertLot);
    for (const Lot& l : w.Lots) {
      SetValues(lot, l.ArticleId, l.When, l.Qty, l.Price);
      sqlite3_bind_double(lot, Index(lot, ":poraba"), l.Used);
      Done(lot);
    }
    sqlite3_stmt* movement = Statement(kInsertMovement);
    for (const Movement& m : w.Movements) {
      SetValues(movement, m.ArticleId, m.When, m.Qty, m.Price);
      sqlite3_bind_int(movement, Index(movement, ":izdaja"), m.Kind);
      BindText(movement, ":racun", m.Document);
      Done(movement);
    }
    Exec("COMMIT");
  }

  Check StockList(bool expanded) override {
    return Read(Statement(StockListSql(expanded)), "zaloga", "vrednostzaloge");
  }

  Check OpenLots(const std::vector<int64_t>& articles) override {
    sqlite3_stmt* s = Statement(kOpenLots);
    Check c;
    for (int64_t id : articles) {
      sqlite3_bind_int64(s, Index(s, ":id"), id);
      Add(c, Read(s, "kol", "poraba"));
    }
    return c;
  }

  Check Remainder(const std::vector<int64_t>& articles) override {
    sqlite3_stmt* s = Statement(kRemainder);
    Check c;
    for (int64_t id : articles) {
      sqlite3_bind_int64(s, Index(s, ":id"), id);
      Add(c, Read(s, "z", nullptr));
    }
    return c;
  }

  Check Turnover(const std::vector<std::pair<Moment, Moment>>& months) override {
    sqlite3_stmt* s = Statement(kTurnover);
    Check c;
    for (const auto& [from, to] : months) {
      BindText(s, ":od", LiteStamp(from));
      BindText(s, ":do", LiteStamp(to));
      Add(c, Read(s, "vrednost", nullptr));
    }
    return c;
  }

  Check FifoIssue(const std::vector<Issue>& issues) override {
    sqlite3_stmt* use = Statement(kUseLot);
    sqlite3_stmt* movement = Statement(kIssueMovement);
    for (const Issue& s : issues) {
      Exec("BEGIN");
      for (const auto& [lot, qty, price] : {std::tuple{s.LotA, s.QtyA, s.PriceA}, std::tuple{s.LotB, s.QtyB, s.PriceB}}) {
        sqlite3_bind_double(use, Index(use, ":poraba"), qty);
        sqlite3_bind_int64(use, Index(use, ":id"), lot);
        Done(use);
        SetValues(movement, s.ArticleId, s.When, qty, price);
        BindText(movement, ":racun", s.Document);
        Done(movement);
      }
      Exec("COMMIT");
    }
    return Check{static_cast<int64_t>(issues.size()), 0};
  }

  Check NewArticles(const std::vector<NewArticle>& articles) override {
    sqlite3_stmt* article = Statement(kInsertArticle);
    sqlite3_stmt* max = Statement(kMaxArticle);
    sqlite3_stmt* lot = Statement(kInsertLot);
    sqlite3_stmt* purchase = Statement(kInsertPurchase);
    Check c;
    for (const NewArticle& n : articles) {
      Exec("BEGIN");
      SetArticle(article, n.A);
      Done(article);
      if (sqlite3_step(max) != SQLITE_ROW) Fail(sqlite3_errmsg(FDB));
      const int64_t id = sqlite3_column_int64(max, 0);
      sqlite3_reset(max);
      SetValues(lot, id, n.When, n.Qty, n.Price);
      sqlite3_bind_double(lot, Index(lot, ":poraba"), 0);
      Done(lot);
      SetValues(purchase, id, n.When, n.Qty, n.Price);
      Done(purchase);
      Exec("COMMIT");
      c.Rows += 1;
      c.Sum += static_cast<double>(id);
    }
    return c;
  }

  Check Restructure() override {
    FStatements.clear();  // they name the old table
    Exec("BEGIN");
    Exec("CREATE TABLE promet_novo (id INTEGER PRIMARY KEY, artikli_id INTEGER, datum TEXT, kol REAL, cena REAL, "
         "izdaja SMALLINT DEFAULT 0, racun VARCHAR(20), opomba VARCHAR(40))");
    Exec("INSERT INTO promet_novo SELECT id, artikli_id, datum, kol, cena, izdaja, racun, NULL FROM promet");
    Exec("DROP TABLE promet");
    Exec("ALTER TABLE promet_novo RENAME TO promet");
    Exec("CREATE INDEX promet_iAid ON promet (artikli_id)");
    Exec("COMMIT");
    return Check{1, 0};
  }

  // SQLite's own ADD COLUMN, which leaves the rows as they are.
  void AddColumn() { Exec("ALTER TABLE promet ADD COLUMN opomba2 VARCHAR(40)"); }

  Check State(const char* sql) override {
    sqlite3_stmt* s = Statement(sql);
    if (sqlite3_step(s) != SQLITE_ROW) Fail(sqlite3_errmsg(FDB));
    const Check c{sqlite3_column_int64(s, 0), sqlite3_column_double(s, 1)};
    sqlite3_reset(s);
    return c;
  }

 private:
  using Stmt = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDB, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      Fail(text + " in " + sql);
    }
  }

  // The prepared statement of a text, made once and kept for the run.
  sqlite3_stmt* Statement(const std::string& sql) {
    for (auto& [text, s] : FStatements)
      if (text == sql) return s.get();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDB, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(FDB));
    FStatements.emplace_back(sql, Stmt(s, sqlite3_finalize));
    return s;
  }

  static int Index(sqlite3_stmt* s, const char* name) {
    const int i = sqlite3_bind_parameter_index(s, name);
    if (i == 0) Fail(std::string("no parameter ") + name);
    return i;
  }

  void Done(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) Fail(sqlite3_errmsg(FDB));
    sqlite3_reset(s);
  }

  static void BindText(sqlite3_stmt* s, const char* name, const std::string& value) {
    sqlite3_bind_text(s, Index(s, name), value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }

  static void SetArticle(sqlite3_stmt* s, const Article& a) {
    sqlite3_bind_int(s, Index(s, ":skladisca_id"), a.Warehouse);
    BindText(s, ":sifra", a.Code);
    BindText(s, ":naziv", a.Name);
    BindText(s, ":em", a.Unit);
  }

  static void SetValues(sqlite3_stmt* s, int64_t article, Moment when, double qty, double price) {
    sqlite3_bind_int64(s, Index(s, ":artikli_id"), article);
    BindText(s, ":datum", LiteStamp(when));
    sqlite3_bind_double(s, Index(s, ":kol"), qty);
    sqlite3_bind_double(s, Index(s, ":cena"), price);
  }

  static int Column(sqlite3_stmt* s, const char* name) {
    for (int i = 0; i < sqlite3_column_count(s); ++i)
      if (std::string_view(sqlite3_column_name(s, i)) == name) return i;
    Fail(std::string("no column ") + name);
  }

  Check Read(sqlite3_stmt* s, const char* plus, const char* minus) {
    Check c;
    const int p = Column(s, plus);
    const int m = minus != nullptr ? Column(s, minus) : -1;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      c.Rows += 1;
      c.Sum += sqlite3_column_double(s, p) - (m >= 0 ? sqlite3_column_double(s, m) : 0.0);
    }
    if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(FDB));
    sqlite3_reset(s);
    return c;
  }

  sqlite3* FDB = nullptr;
  std::vector<std::pair<std::string, Stmt>> FStatements;
};

// ---- the run ----

// Wall-clock and processor time of one piece of work, in seconds.
struct Times {
  double Wall = 0, Cpu = 0;
};

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Times Measure(const std::function<void()>& work) {
  const double cpu = CpuNow();
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuNow() - cpu};
}

void PrintTimes(const char* name, const Times& ours, const Times& lite, const std::string& note) {
  std::printf("time %s ours %.3f ms (cpu %.3f) sqlite %.3f ms (cpu %.3f) (%s)\n", name, ours.Wall * 1000.0,
              ours.Cpu * 1000.0, lite.Wall * 1000.0, lite.Cpu * 1000.0, note.c_str());
}

// Times `work` on both sides, checks that they answered alike and prints the case.
// The one case to run, or empty for all of them.
std::string gOnly;
bool gFound = false;
// Profiling: our side runs the one case this many times, nothing is compared.
int64_t gRepeat = 0;

void Case(const char* name, Side& ours, Side& lite, const std::function<Check(Side&)>& work,
          const std::vector<const char*>& states = {}) {
  if (!gOnly.empty() && gOnly != name) return;
  gFound = true;
  if (gRepeat > 0) {
    const Times t = Measure([&] {
      for (int64_t i = 0; i < gRepeat; ++i) (void)work(ours);
    });
    std::printf("time %s ours x%lld %.3f ms (cpu %.3f)\n", name, static_cast<long long>(gRepeat), t.Wall * 1000.0,
                t.Cpu * 1000.0);
    return;
  }
  Check a, b;
  const Times tOurs = Measure([&] { a = work(ours); });
  const Times tLite = Measure([&] { b = work(lite); });
  if (!Same(a, b)) Fail(std::string(name) + ": ours " + Show(a) + ", SQLite " + Show(b));
  for (const char* sql : states) {
    const Check sa = ours.State(sql), sb = lite.State(sql);
    if (!Same(sa, sb)) Fail(std::string(name) + " left ours " + Show(sa) + ", SQLite " + Show(sb) + ": " + sql);
  }
  PrintTimes(name, tOurs, tLite, Show(a));
  std::printf("ratio %s %.3f\n", name, tOurs.Cpu / std::max(tLite.Cpu, 1e-6));
  std::fflush(stdout);
}

int Run(int64_t articles) {
  const Workload w = MakeWorkload(articles);
  bench::TMRVBenchTempDir dir("sql-vs-sqlite");
  Ours ours(dir.Path + "/ours.mrv");
  Lite lite(dir.Path + "/sqlite.db");
  const Times tOurs = Measure([&] { ours.Load(w); });
  const Times tLite = Measure([&] { lite.Load(w); });
  PrintTimes("load", tOurs, tLite,
             std::to_string(w.Articles.size()) + " articles, " + std::to_string(w.Lots.size()) + " lots, " +
                 std::to_string(w.Movements.size()) + " movements");
  for (const char* sql : {kStateLots, kStateMovements}) {
    const Check a = ours.State(sql), b = lite.State(sql);
    if (!Same(a, b)) Fail("the loaded tables differ: ours " + Show(a) + ", SQLite " + Show(b));
  }
  auto three = [](Side& s, bool expanded) {
    Check c;
    for (int i = 0; i < 3; ++i) c = s.StockList(expanded);
    return c;
  };
  Case("stock_grouped", ours, lite, [&](Side& s) { return three(s, false); });
  Case("stock_expanded", ours, lite, [&](Side& s) { return three(s, true); });
  Case("open_lots", ours, lite, [&](Side& s) { return s.OpenLots(w.LookupArticles); });
  Case("remainder", ours, lite, [&](Side& s) { return s.Remainder(w.LookupArticles); });
  Case("turnover_month", ours, lite, [&](Side& s) { return s.Turnover(w.Months); });
  Case("fifo_issue", ours, lite, [&](Side& s) { return s.FifoIssue(w.Issues); }, {kStateLots, kStateMovements});
  Case("new_article", ours, lite, [&](Side& s) { return s.NewArticles(w.NewArticles); },
       {kStateLots, kStateMovements});
  Case("restructure", ours, lite, [](Side& s) { return s.Restructure(); }, {kStateMovements});
  if (!gOnly.empty()) {
    if (!gFound) Fail("no case " + gOnly);
    return 0;
  }
  const Times add = Measure([&] { lite.AddColumn(); });
  std::printf("time sqlite_add_column %.3f ms (cpu %.3f) (SQLite's ADD COLUMN keeps the rows as they are)\n",
              add.Wall * 1000.0, add.Cpu * 1000.0);
  return 0;
}

int64_t ParseArticles(int argc, char** argv) {
  if (argc > 4) Fail("usage: sql_vs_sqlite [ARTICLES [CASE [REPEAT]]]");
  if (argc < 2) return 10000;
  if (argc >= 3) gOnly = argv[2];
  if (argc == 4) {
    gRepeat = std::strtoll(argv[3], nullptr, 10);
    if (gRepeat < 1 || gRepeat > 1000000) Fail("REPEAT must be from 1 to 1000000");
  }
  char* end = nullptr;
  const long long n = std::strtoll(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || n < 1 || n > 1000000) Fail("ARTICLES must be from 1 to 1000000");
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  try {
    return Run(ParseArticles(argc, argv));
  } catch (const EMRVException& e) {
    error = "engine error " + std::to_string(e.NativeError()) + ": " + e.Message();
  } catch (const std::exception& e) {
    error = e.what();
  }
  std::fprintf(stderr, "sql_vs_sqlite: %s\n", error.c_str());
  return 1;
}
