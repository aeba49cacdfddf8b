// A data folder for program tests: a fresh folder under LORVEK_TEST_TMP (or
// the system's temporary folder), named by LORVEK_DATA_DIR while the object
// lives, with a stock database built as a first start builds it (UstvariBazo),
// and SQL run on that database through a database object of the test's own,
// opened for each call and closed again, so that a main window (database
// "Podatki") can have the same file open at the same time.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <initializer_list>
#include <utility>

#include "Baza.h"
#include "client/MRVLocalConnection.h"
#include "client/MRVMain.h"

class TPodatkovnaMapa {
 public:
  enum TBaza { bBrezBaze, bZBazo };

  explicit TPodatkovnaMapa(TBaza baza = bZBazo)
      : FDir(Koren() + "/mapa-XXXXXX"), FPrejsnja(qgetenv("LORVEK_DATA_DIR")) {
    QVERIFY2(FDir.isValid(), qPrintable(FDir.errorString()));
    qputenv("LORVEK_DATA_DIR", Pot().toUtf8());
    if (baza == bZBazo) UstvariBazo();
  }
  ~TPodatkovnaMapa() { qputenv("LORVEK_DATA_DIR", FPrejsnja); }
  TPodatkovnaMapa(const TPodatkovnaMapa&) = delete;
  TPodatkovnaMapa& operator=(const TPodatkovnaMapa&) = delete;

  // The folder, ending in '/'.
  QString Pot() const { return FDir.path() + '/'; }
  QString Baza() const { return Pot() + "podatki.mrv"; }

  // Builds podatki.mrv with the program's own UstvariBazo.
  void UstvariBazo() {
    TOdprta b(Baza(), false);
    ::UstvariBazo(b.Db, b.Q);
  }

  // Runs a statement; parameters by name, each set by its value's type.
  using TParametri = std::initializer_list<std::pair<const char*, QVariant>>;
  void Izvedi(const QString& sql, TParametri parametri = {}) { Izvedi(Baza(), sql, parametri); }
  // The same on the database file `baza` (of a folder a test made itself).
  static void Izvedi(const QString& baza, const QString& sql, TParametri parametri = {}) {
    TOdprta b(baza, true);
    Nastavi(b.Q, sql, parametri);
    try {
      b.Q.ExecSQL();
    } catch (const std::exception& e) {
      qWarning("%s: %s", qPrintable(sql), e.what());
      throw;
    }
  }

  // Adds `artiklov` articles in the first warehouse and `lotov` lots spread
  // over them (three prices, dates a day apart, a third of each lot issued),
  // in one transaction without waiting for the device: test data in bulk.
  void Napolni(int artiklov, int lotov) {
    TOdprta b(Baza(), false);
    b.Db.SetDurability(veltrane::TMRVDurability::drOff);
    b.Db.Open();
    b.Db.StartTransaction();
    b.Q.SQL().SetText("insert into artikli (skladisca_id, sifra, naziv, em) values (1, :sifra, :naziv, 'KOS')");
    for (int i = 1; i <= artiklov; ++i) {
      b.Q.ParamByName("sifra").SetAsString(QString("A%1").arg(i, 5, 10, QChar('0')).toStdString());
      b.Q.ParamByName("naziv").SetAsString(QString("Artikel številka %1").arg(i * 7919 % 100003).toStdString());
      b.Q.ExecSQL();
    }
    b.Q.SQL().SetText(
        "insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:a, :datum, :kol, :cena, :poraba)");
    for (int i = 0; i < lotov; ++i) {
      b.Q.ParamByName("a").SetAsInteger(i % artiklov + 1);
      b.Q.ParamByName("datum").SetAsDateTime(veltrane::MRVDaysToTimeStamp(45000 + i / artiklov));
      b.Q.ParamByName("kol").SetAsFloat(3 + i % 7);
      b.Q.ParamByName("cena").SetAsFloat(1.25 * (1 + i / artiklov % 3));
      b.Q.ParamByName("poraba").SetAsFloat((3 + i % 7) / 3.0);
      b.Q.ExecSQL();
    }
    b.Db.Commit();
  }

  // The rows of a query as "a|b|c": NULL for null, numbers in the shortest
  // form with a point, date-times as yyyy-MM-dd hh:mm:ss, texts as they are.
  QStringList Vrstice(const QString& sql, TParametri parametri = {}) {
    TOdprta b(Baza(), true);
    Nastavi(b.Q, sql, parametri);
    b.Q.Open();
    QStringList vrstice;
    while (!b.Q.Eof()) {
      QStringList polja;
      for (int i = 0; i < b.Q.FieldCount(); ++i) polja << Besedilo(b.Q.Field(i).Value());
      vrstice << polja.join('|');
      b.Q.Next();
    }
    b.Q.Close();
    return vrstice;
  }

  static QString Besedilo(const veltrane::TMRVClientValue& v) {
    using namespace veltrane;
    return std::visit(
        [](const auto& x) -> QString {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) return "NULL";
          else if constexpr (std::is_same_v<T, bool>) return x ? "1" : "0";
          else if constexpr (std::is_same_v<T, int64_t>) return QString::number(x);
          else if constexpr (std::is_same_v<T, double>) return QString::number(x, 'g', 15);
          else if constexpr (std::is_same_v<T, TMRVCurrencyUnits>) return QString::number(x.Units / 10000.0, 'g', 15);
          else if constexpr (std::is_same_v<T, std::string>) return QString::fromStdString(x);
          else {
            const TMRVDecodedTimeStamp d = MRVDecodeTimeStamp(x);
            return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                                     d.Second);
          }
        },
        v.Get());
  }

 private:
  static QString Koren() {
    const QString tmp = qEnvironmentVariable("LORVEK_TEST_TMP");
    const QString koren = tmp.isEmpty() ? QDir::tempPath() : tmp;
    QDir().mkpath(koren);
    return koren;
  }

  // The test's own database object on the folder's file, and its query.
  struct TOdprta {
    TOdprta(const QString& baza, bool odpri) {
      Db.SetDatabaseName("TestnaBaza");
      Db.SetSessionName("Default");
      Db.SetMaxConnections(3);
      Db.SetDatabaseFileName(baza.toStdString());
      Q.SetDatabaseName("TestnaBaza");
      Q.SetSessionName("Default");
      if (odpri) Db.Open();
    }
    ~TOdprta() {
      Q.Close();
      Db.Close();
    }
    veltrane::TMRVDatabase Db;
    veltrane::TMRVQuery Q;
  };

  static void Nastavi(veltrane::TMRVQuery& q, const QString& sql, TParametri parametri) {
    q.SQL().SetText(sql.toStdString());
    for (const auto& [ime, vrednost] : parametri) {
      veltrane::TMRVParam& p = q.ParamByName(ime);
      switch (vrednost.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong: p.SetAsInteger(vrednost.toLongLong()); break;
        case QMetaType::Double: p.SetAsFloat(vrednost.toDouble()); break;
        case QMetaType::QDateTime: {
          const QDateTime t = vrednost.toDateTime();
          p.SetAsDateTime(veltrane::MRVEncodeTimeStamp(t.date().year(), t.date().month(), t.date().day(),
                                                       t.time().hour(), t.time().minute(), t.time().second(),
                                                       t.time().msec()));
          break;
        }
        default: p.SetAsString(vrednost.toString().toStdString());
      }
    }
  }

  QTemporaryDir FDir;
  QByteArray FPrejsnja;
};

// The engine of local sessions with one fault: the `n`-th statement run
// (counted from 1 while the object lives) whose text contains `besedilo`
// raises an engine error instead of running, on a real database file; the
// statements before and after it run as usual.
class TNapakaStroja {
 public:
  TNapakaStroja(std::string besedilo, int n = 1)
      : FStanje(std::make_shared<TStanje>(TStanje{std::move(besedilo), n, 0})) {
    FPrejsnji = veltrane::MRVSetClientEngine(std::make_unique<TStroj>(FStanje));
  }
  ~TNapakaStroja() { veltrane::MRVSetClientEngine(std::move(FPrejsnji)); }
  TNapakaStroja(const TNapakaStroja&) = delete;
  TNapakaStroja& operator=(const TNapakaStroja&) = delete;
  // Statements that matched so far.
  int Zadetkov() const { return FStanje->Zadetkov; }

  static constexpr int32_t Koda = 31999;

 private:
  struct TStanje {
    std::string Besedilo;
    int N;
    int Zadetkov;
  };
  class TStavek final : public veltrane::TMRVEngineStatement {
   public:
    explicit TStavek(std::shared_ptr<TStanje> s)
        : S(std::move(s)), FPravi(veltrane::MRVLocalClientEngine().CreateStatement()) {}
    void PrepareStatement(std::string_view sqlText, bool requestLive, bool inMemory) override {
      FText = sqlText;
      FPravi->PrepareStatement(sqlText, requestLive, inMemory);
    }
    std::unique_ptr<veltrane::TMRVEngineCursor> OpenQuery(veltrane::TMRVEngineConnection* c,
                                                          std::span<const veltrane::TMRVParam* const> p) override {
      Preveri();
      return FPravi->OpenQuery(c, p);
    }
    void ExecuteQuery(veltrane::TMRVEngineConnection* c, std::span<const veltrane::TMRVParam* const> p) override {
      Preveri();
      FPravi->ExecuteQuery(c, p);
    }
    int64_t RowsAffected() const override { return FPravi->RowsAffected(); }
    bool ResultReadOnly() const override { return FPravi->ResultReadOnly(); }

   private:
    void Preveri() {
      if (FText.find(S->Besedilo) == std::string::npos) return;
      if (++S->Zadetkov == S->N) throw veltrane::EMRVException(Koda, "Injected failure");
    }
    std::shared_ptr<TStanje> S;
    std::unique_ptr<veltrane::TMRVEngineStatement> FPravi;
    std::string FText;
  };
  class TStroj final : public veltrane::TMRVClientEngine {
   public:
    explicit TStroj(std::shared_ptr<TStanje> s) : S(std::move(s)) {}
    std::unique_ptr<veltrane::TMRVEngineConnection> CreateConnection(
        const veltrane::TMRVConnectionSettings& settings) override {
      return veltrane::MRVLocalClientEngine().CreateConnection(settings);
    }
    std::unique_ptr<veltrane::TMRVEngineStatement> CreateStatement() override { return std::make_unique<TStavek>(S); }

   private:
    std::shared_ptr<TStanje> S;
  };

  std::shared_ptr<TStanje> FStanje;
  std::unique_ptr<veltrane::TMRVClientEngine> FPrejsnji;
};
