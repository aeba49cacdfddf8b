// The stock list of the main window on a real database: the rows of both
// views with the text of every column, the totals, the filters by code, name
// and warehouse, sorting, the current row, and the rules for prices and
// quantities; screenshots of the filled window.
#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "Aplikacija.h"
#include "Funkcije.h"
#include "Main.h"
#include "PodatkovnaMapa.h"

namespace {

// Four articles: one with two lots at two prices (half of the first issued),
// one with two lots at the same price in the second warehouse, one whose only
// lot of 1 was issued in two steps, 0.7 and 0.3, as the issue window does it
// (leaving 1 - 0.7 - 0.3 = 5.55e-17 in stock), and one without lots.
void NapolniZalogo(TPodatkovnaMapa& mapa) {
  mapa.Izvedi("insert into skladisca (naziv) values ('Trgovina')");
  const char* artikel = "insert into artikli (skladisca_id, sifra, naziv, em) values (:s, :sifra, :naziv, :em)";
  mapa.Izvedi(artikel, {{"s", 1}, {"sifra", "A-01"}, {"naziv", "Čokolada z lešniki"}, {"em", "KOS"}});
  mapa.Izvedi(artikel, {{"s", 2}, {"sifra", "ab-7"}, {"naziv", "vijak M8"}, {"em", "kos"}});
  mapa.Izvedi(artikel, {{"s", 1}, {"sifra", "XAB"}, {"naziv", "Žebelj"}, {"em", "kg"}});
  mapa.Izvedi(artikel, {{"s", 1}, {"sifra", "B2"}, {"naziv", "Brez nabave"}, {"em", "KOS"}});
  const char* lot = "insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:a, :d, :kol, :cena, :poraba)";
  auto dan = [](int y, int m, int d, int h = 0) { return QDateTime(QDate(y, m, d), QTime(h, 0)); };
  mapa.Izvedi(lot, {{"a", 1}, {"d", dan(2024, 1, 5, 8)}, {"kol", 10.0}, {"cena", 2.0}, {"poraba", 5.0}});
  mapa.Izvedi(lot, {{"a", 1}, {"d", dan(2024, 2, 1)}, {"kol", 4.0}, {"cena", 3.0}, {"poraba", 0.0}});
  mapa.Izvedi(lot, {{"a", 2}, {"d", dan(2024, 3, 12)}, {"kol", 2.0}, {"cena", 12.5}, {"poraba", 0.0}});
  mapa.Izvedi(lot, {{"a", 2}, {"d", dan(2024, 3, 10)}, {"kol", 3.0}, {"cena", 12.5}, {"poraba", 0.0}});
  mapa.Izvedi(lot, {{"a", 3}, {"d", dan(2023, 12, 20)}, {"kol", 1.0}, {"cena", 4.0}, {"poraba", 0.0}});
  for (double del : {0.7, 0.3})
    mapa.Izvedi("update zaloga set poraba=poraba + :poraba where id=:id", {{"poraba", del}, {"id", 5}});
}

// The texts of the visible rows, one string per row, columns joined by '|'.
QStringList Vrstice(const TAMain& okno) {
  QStringList out;
  const QAbstractItemModel* m = okno.grid->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    QStringList polja;
    for (int c = 0; c < m->columnCount(); ++c) polja << m->index(r, c).data().toString();
    out << polja.join('|');
  }
  return out;
}

// One column of the visible rows.
QStringList Stolpec(const TAMain& okno, int stolpec) {
  QStringList out;
  const QAbstractItemModel* m = okno.grid->model();
  for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, stolpec).data().toString();
  return out;
}

QStringList Skupaj(const TAMain& okno) {
  return {okno.eArtiklov->text(), okno.eVrednost->text(), okno.eVrednostPorabe->text(), okno.eVrednostZaloge->text()};
}

const QStringList Skupine = {
    "5.1.2024|A-01|Čokolada z lešniki|KOS|2,2857 €|14|32,0000 €|5|10,0000 €|9|22,0000 €",
    "10.3.2024|ab-7|vijak M8|kos|12,5000 €|5|62,5000 €|0|0,0000 €|5|62,5000 €",
    "20.12.2023|XAB|Žebelj|kg|4,0000 €|1|4,0000 €|1|4,0000 €|0|0,0000 €",
};
const QStringList Razsirjeno = {
    "5.1.2024|A-01|Čokolada z lešniki|KOS|2,0000 €|10|20,0000 €|5|10,0000 €|5|10,0000 €",
    "1.2.2024|A-01|Čokolada z lešniki|KOS|3,0000 €|4|12,0000 €|0|0,0000 €|4|12,0000 €",
    "10.3.2024|ab-7|vijak M8|kos|12,5000 €|5|62,5000 €|0|0,0000 €|5|62,5000 €",
    "20.12.2023|XAB|Žebelj|kg|4,0000 €|1|4,0000 €|1|4,0000 €|0|0,0000 €",
};

}  // namespace

class TestZaloga : public QObject {
  Q_OBJECT

  QStringList FNapake;

  void BrezNapak() { QVERIFY2(FNapake.isEmpty(), qPrintable(FNapake.join('\n'))); }

 private slots:
  void initTestCase() { NastaviPrikazNapake([this](const QString& text) { FNapake << text; }); }
  void cleanupTestCase() { NastaviPrikazNapake(nullptr); }
  void init() { FNapake.clear(); }

  // Both views with the text of every column and the totals; an article
  // without lots has no row but counts.
  void obaPogleda() {
    TPodatkovnaMapa mapa;
    NapolniZalogo(mapa);
    TAMain okno;
    BrezNapak();
    QCOMPARE(Vrstice(okno), Skupine);
    QCOMPARE(Skupaj(okno), QStringList({"4", "98,5000 €", "14,0000 €", "84,5000 €"}));

    okno.cRazsiri->click();
    BrezNapak();
    QCOMPARE(Vrstice(okno), Razsirjeno);
    QCOMPARE(Skupaj(okno), QStringList({"4", "98,5000 €", "14,0000 €", "84,5000 €"}));

    // the hidden fields of the current row, first row after a load
    const TIzbranaVrstica v = okno.Izbrana();
    QCOMPARE(v.Id, 1);
    QCOMPARE(v.ZalogaId, 1);
    QCOMPARE(v.SkladiscaId, 1);
    QCOMPARE(v.Sifra, QString("A-01"));
    QCOMPARE(v.Naziv, QString("Čokolada z lešniki"));
    QCOMPARE(v.EM, QString("KOS"));
    QCOMPARE(v.Kol, 10.0);
    QCOMPARE(v.Cena2.Units, 20000);
    okno.grid->setCurrentIndex(okno.grid->model()->index(1, 0));
    QCOMPARE(okno.Izbrana().ZalogaId, 2);
    okno.grid->setCurrentIndex(okno.grid->model()->index(2, 0));
    QCOMPARE(okno.Izbrana().ZalogaId, 3);  // smallest lot id of the group, not the earliest lot (4)
    QCOMPARE(okno.Izbrana().Kol, 5.0);
  }

  // A price is a unit price: the average purchase price of a grouped row,
  // the lots' price of an expanded row, also when several lots share it.
  void cenaJeCenaEnote() {
    TPodatkovnaMapa mapa;
    NapolniZalogo(mapa);
    TAMain okno;
    QCOMPARE(Stolpec(okno, 4), QStringList({"2,2857 €", "12,5000 €", "4,0000 €"}));
    okno.cRazsiri->click();
    QCOMPARE(Stolpec(okno, 4), QStringList({"2,0000 €", "3,0000 €", "12,5000 €", "4,0000 €"}));
  }

  // 1 - 0.7 - 0.3 is no stock: the remainder binary rounding leaves shows
  // and counts as 0, in the list and its values.
  void ostanekZaokrozevanja() {
    TPodatkovnaMapa mapa;
    NapolniZalogo(mapa);
    // the database really holds a remainder (or this test tests nothing)
    const double ostanek = mapa.Vrstice("select kol - poraba from zaloga where id=5").value(0).toDouble();
    QVERIFY2(ostanek != 0 && std::abs(ostanek) < 1e-12, qPrintable(QString::number(ostanek)));
    TAMain okno;
    QCOMPARE(Stolpec(okno, 9).last(), QString("0"));
    QCOMPARE(Stolpec(okno, 10).last(), QString("0,0000 €"));
    QCOMPARE(Stolpec(okno, 7).last(), QString("1"));
    QCOMPARE(MemStevilo(okno.mem.Vrednost(2, pzZaloga)), 0.0);
  }

  void kolicina_data() {
    QTest::addColumn<double>("vhod");
    QTest::addColumn<double>("kolicina");
    QTest::addColumn<QString>("besedilo");
    QTest::newRow("whole") << 14.0 << 14.0 << "14";
    QTest::newRow("decimals") << 2.5 << 2.5 << "2,5";
    QTest::newRow("four decimals") << 1.0 / 3 << 0.3333 << "0,3333";
    QTest::newRow("1-0.7-0.3") << (1 - 0.7 - 0.3) << 0.0 << "0";
    QTest::newRow("negative remainder") << -5.55e-17 << 0.0 << "0";
    QTest::newRow("under half") << 0.0000499 << 0.0 << "0";
    QTest::newRow("half rounds up") << 0.00005001 << 0.0001 << "0,0001";
    QTest::newRow("negative") << -2.25 << -2.25 << "-2,25";
    QTest::newRow("large") << 123456789.12344 << 123456789.1234 << "123456789,1234";
  }
  void kolicina() {
    QFETCH(double, vhod);
    QFETCH(double, kolicina);
    QFETCH(QString, besedilo);
    QCOMPARE(Kolicina(vhod), kolicina);
    QVERIFY(!std::signbit(Kolicina(vhod)) || kolicina < 0);
    QCOMPARE(KolicinaBesedilo(vhod), besedilo);
  }

  void valuta_data() {
    QTest::addColumn<qlonglong>("enote");
    QTest::addColumn<QString>("besedilo");
    QTest::newRow("zero") << 0LL << "0,0000 €";
    QTest::newRow("fraction") << 22857LL << "2,2857 €";
    QTest::newRow("negative") << -12345LL << "-1,2345 €";
    QTest::newRow("negative under one") << -5LL << "-0,0005 €";
    QTest::newRow("large") << 9876543210000LL << "987654321,0000 €";
  }
  void valuta() {
    QFETCH(qlonglong, enote);
    QFETCH(QString, besedilo);
    QCOMPARE(ValutaBesedilo({enote}), besedilo);
  }

  void maska_data() {
    QTest::addColumn<QString>("besedilo");
    QTest::addColumn<QString>("maska");
    QTest::addColumn<bool>("ustreza");
    QTest::newRow("anywhere") << "xxABxx" << "*ab*" << true;
    QTest::newRow("case of č") << "Čokolada" << "*čOK*" << true;
    QTest::newRow("č is not c") << "Čokolada" << "*cok*" << false;
    QTest::newRow("one character") << "ab-7" << "*a?-*" << true;
    QTest::newRow("? needs a character") << "ab" << "ab?" << false;
    QTest::newRow("star in typed text") << "vijak M8" << "**M8*" << true;
    QTest::newRow("backtracking") << "aaab" << "*aab" << true;
    QTest::newRow("no match") << "vijak" << "*x*" << false;
    QTest::newRow("bracket is itself") << "a[1]" << "*[1]*" << true;
    QTest::newRow("bracket is no set") << "a1" << "*[1]*" << false;
    QTest::newRow("quote") << "l'ura" << "*l'*" << true;
    QTest::newRow("empty text") << "" << "**" << true;
    QTest::newRow("empty text, letter") << "" << "*a*" << false;
  }
  void maska() {
    QFETCH(QString, besedilo);
    QFETCH(QString, maska);
    QFETCH(bool, ustreza);
    QCOMPARE(UstrezaMaski(besedilo, maska), ustreza);
  }

  // The filters by code, name and warehouse, alone and together; the totals
  // follow the visible rows, the article count does not.
  void filtri_data() {
    QTest::addColumn<QString>("sifra");
    QTest::addColumn<QString>("naziv");
    QTest::addColumn<int>("skladisce");
    QTest::addColumn<QStringList>("sifre");
    QTest::addColumn<QString>("vrednost");
    QTest::newRow("none") << "" << "" << 0 << QStringList({"A-01", "ab-7", "XAB"}) << "98,5000 €";
    QTest::newRow("code, any case") << "ab" << "" << 0 << QStringList({"ab-7", "XAB"}) << "66,5000 €";
    QTest::newRow("code upper case") << "AB" << "" << 0 << QStringList({"ab-7", "XAB"}) << "66,5000 €";
    QTest::newRow("code with ?") << "a?-" << "" << 0 << QStringList({"ab-7"}) << "62,5000 €";
    QTest::newRow("name with č") << "" << "čoko" << 0 << QStringList({"A-01"}) << "32,0000 €";
    QTest::newRow("name with *") << "" << "vi*8" << 0 << QStringList({"ab-7"}) << "62,5000 €";
    QTest::newRow("quote") << "" << "l'" << 0 << QStringList() << "0,0000 €";
    QTest::newRow("bracket") << "[" << "" << 0 << QStringList() << "0,0000 €";
    QTest::newRow("warehouse 1") << "" << "" << 1 << QStringList({"A-01", "XAB"}) << "36,0000 €";
    QTest::newRow("warehouse 2") << "" << "" << 2 << QStringList({"ab-7"}) << "62,5000 €";
    QTest::newRow("warehouse and code") << "x" << "" << 1 << QStringList({"XAB"}) << "4,0000 €";
    QTest::newRow("all three, ž is not z") << "a" << "ž" << 1 << QStringList({"XAB"}) << "4,0000 €";
  }
  void filtri() {
    QFETCH(QString, sifra);
    QFETCH(QString, naziv);
    QFETCH(int, skladisce);
    QFETCH(QStringList, sifre);
    QFETCH(QString, vrednost);
    TPodatkovnaMapa mapa;
    NapolniZalogo(mapa);
    TAMain okno;
    okno.eSifra->setText(sifra);  // each change filters
    okno.eNaziv->setText(naziv);
    okno.cbSkladisce->setCurrentIndex(skladisce);
    emit okno.cbSkladisce->activated(skladisce);
    BrezNapak();
    QCOMPARE(Stolpec(okno, 1), sifre);
    QCOMPARE(okno.eVrednost->text(), vrednost);
    QCOMPARE(okno.eArtiklov->text(), QString("4"));
    QCOMPARE(okno.Izbrana().Sifra, sifre.value(0));
    QCOMPARE(okno.Izbrana().Id == 0, sifre.isEmpty());
  }

  // Back to "Vsi" shows every row again, whether picked or set by a reload
  // of the warehouse list; a filter stays in force across a reload.
  void nazajNaVse() {
    TPodatkovnaMapa mapa;
    NapolniZalogo(mapa);
    TAMain okno;
    okno.cbSkladisce->setCurrentIndex(2);
    emit okno.cbSkladisce->activated(2);
    QCOMPARE(Stolpec(okno, 1), QStringList({"ab-7"}));
    okno.cbSkladisce->setCurrentIndex(0);
    emit okno.cbSkladisce->activated(0);
    QCOMPARE(Stolpec(okno, 1), QStringList({"A-01", "ab-7", "XAB"}));
    QCOMPARE(okno.eVrednost->text(), QString("98,5000 €"));

    okno.cbSkladisce->setCurrentIndex(1);
    emit okno.cbSkladisce->activated(1);
    okno.OsveziZalogo();
    QCOMPARE(Stolpec(okno, 1), QStringList({"A-01", "XAB"}));
    okno.OsveziSkladisca();
    QCOMPARE(okno.cbSkladisce->currentText(), QString("Vsi"));
    QCOMPARE(Stolpec(okno, 1), QStringList({"A-01", "ab-7", "XAB"}));

    okno.eSifra->setText("ab");
    okno.cRazsiri->click();
    QCOMPARE(Stolpec(okno, 1), QStringList({"ab-7", "XAB"}));
    okno.eSifra->clear();
    QCOMPARE(Stolpec(okno, 1), QStringList({"A-01", "A-01", "ab-7", "XAB"}));
  }

  // Sorting by each kind of field, reversed, and back to query order on reload.
  void razvrscanje_data() {
    QTest::addColumn<QString>("po");
    QTest::addColumn<bool>("obratno");
    QTest::addColumn<QStringList>("sifre");
    QTest::newRow("name") << "Nazivu" << false << QStringList({"A-01", "ab-7", "XAB"});
    QTest::newRow("name reversed") << "Nazivu" << true << QStringList({"XAB", "ab-7", "A-01"});
    QTest::newRow("price") << "Ceni artikla" << false << QStringList({"A-01", "XAB", "ab-7"});
    QTest::newRow("quantity") << "Količini" << false << QStringList({"XAB", "ab-7", "A-01"});
    QTest::newRow("issued") << "Porabi" << false << QStringList({"ab-7", "XAB", "A-01"});
    QTest::newRow("stock") << "Zalogi" << false << QStringList({"XAB", "ab-7", "A-01"});
    QTest::newRow("stock reversed") << "Zalogi" << true << QStringList({"A-01", "ab-7", "XAB"});
    QTest::newRow("value of stock") << "Vrednosti zaloge" << true << QStringList({"ab-7", "A-01", "XAB"});
    QTest::newRow("value issued, ties in list order")
        << "Vrednosti porabe" << false << QStringList({"ab-7", "XAB", "A-01"});
  }
  void razvrscanje() {
    QFETCH(QString, po);
    QFETCH(bool, obratno);
    QFETCH(QStringList, sifre);
    TPodatkovnaMapa mapa;
    NapolniZalogo(mapa);
    TAMain okno;
    okno.eNaziv->setText("*");  // a filter in force sorts the same
    okno.cbSort->setCurrentText(po);
    QCOMPARE(okno.cbSort->currentText(), po);
    emit okno.cbSort->activated(okno.cbSort->currentIndex());
    if (obratno) okno.cObratno->click();
    BrezNapak();
    QCOMPARE(Stolpec(okno, 1), sifre);
    okno.OsveziZalogo();
    QCOMPARE(Stolpec(okno, 1), QStringList({"A-01", "ab-7", "XAB"}));
  }

  // A reload tells the grid once, whatever the number of rows.
  void brezRisanjaPoVrsticah() {
    TPodatkovnaMapa mapa;
    NapolniZalogo(mapa);
    TAMain okno;
    QSignalSpy ponastavitve(okno.grid->model(), &QAbstractItemModel::modelReset);
    QSignalSpy vstavljene(okno.grid->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy spremenjene(okno.grid->model(), &QAbstractItemModel::dataChanged);
    okno.cRazsiri->click();
    QCOMPARE(ponastavitve.count(), 1);
    okno.eSifra->setText("a");
    QCOMPARE(ponastavitve.count(), 2);
    emit okno.cbSort->activated(0);
    QCOMPARE(ponastavitve.count(), 3);
    QCOMPARE(vstavljene.count(), 0);
    QCOMPARE(spremenjene.count(), 0);
    QVERIFY(okno.grid->updatesEnabled());
  }

  // The empty list of a new database: no current row, totals zero.
  void praznaZaloga() {
    TPodatkovnaMapa mapa;
    TAMain okno;
    BrezNapak();
    QCOMPARE(okno.grid->model()->rowCount(), 0);
    QCOMPARE(okno.Izbrana().Id, 0);
    QCOMPARE(Skupaj(okno), QStringList({"0", "0,0000 €", "0,0000 €", "0,0000 €"}));
  }

  // The titles of the columns and the dates can be read whole.
  void naslovi() {
    TPodatkovnaMapa mapa;
    TAMain okno;
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    QHeaderView* glava = okno.grid->horizontalHeader();
    QVERIFY(okno.grid->fontMetrics().horizontalAdvance("28.12.2024") < okno.grid->columnWidth(StolpecDatum));
    for (int i = 0; i < glava->count(); ++i) {
      const int potrebno = glava->sectionSizeHint(i);
      QVERIFY2(potrebno <= okno.grid->columnWidth(i),
               qPrintable(QString("%1: %2 > %3").arg(StolpciZaloge[i].Naslov).arg(potrebno).arg(okno.grid->columnWidth(i))));
    }
  }

  // Opt-in measurement (LORVEK_MERITEV="articles,lots", e.g. "10000,100000"):
  // program start to a filled, painted list, then the expanded and grouped
  // views again, with the shares of the query, of copying the rows, of
  // telling the grid and of painting it.
  void meritev() {
    const QStringList n = qEnvironmentVariable("LORVEK_MERITEV").split(',');
    if (n.size() != 2) QSKIP("set LORVEK_MERITEV=articles,lots to measure");
    const int artiklov = n[0].toInt(), lotov = n[1].toInt();
    QVERIFY(artiklov > 0 && lotov > 0);
    TPodatkovnaMapa mapa;
    QElapsedTimer polnjenje;
    polnjenje.start();
    mapa.Napolni(artiklov, lotov);
    qInfo("filled %d articles, %d lots in %.1f s", artiklov, lotov, polnjenje.elapsed() / 1000.0);

    auto porocaj = [](const char* kaj, const TAMain& okno, qint64 vse, qint64 risanje) {
      const TCasiZaloge& c = okno.CasiZaloge();
      auto ms = [](qint64 ns) { return ns / 1e6; };
      auto del = [vse](qint64 ns) { return 100.0 * static_cast<double>(ns) / static_cast<double>(vse); };
      qInfo("%s: %d rows, whole %.0f ms; query %.0f ms (%.0f %%), copying rows %.0f ms (%.0f %%), "
            "telling the grid %.1f ms (%.1f %%), totals %.0f ms (%.0f %%), painting %.1f ms (%.1f %%)",
            kaj, okno.grid->model()->rowCount(), ms(vse), ms(c.Poizvedba), del(c.Poizvedba), ms(c.Branje),
            del(c.Branje), ms(c.Mreza), del(c.Mreza), ms(c.Skupne), del(c.Skupne), ms(risanje), del(risanje));
    };
    auto narisi = [](TAMain& okno) {
      QElapsedTimer t;
      t.start();
      okno.grid->viewport()->repaint();
      return t.nsecsElapsed();
    };

    QElapsedTimer zagon;
    zagon.start();
    TAMain okno;
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    const qint64 risanje = narisi(okno);
    porocaj("start, grouped", okno, zagon.nsecsElapsed(), risanje);
    QCOMPARE(okno.grid->model()->rowCount(), artiklov);
    for (const char* pogled : {"expanded", "grouped"}) {
      QElapsedTimer t;
      t.start();
      okno.cRazsiri->click();
      const qint64 r = narisi(okno);
      porocaj(pogled, okno, t.nsecsElapsed(), r);
    }
    QElapsedTimer t;
    t.start();
    okno.eNaziv->setText("7");
    qInfo("name filter: %d rows in %.0f ms", okno.grid->model()->rowCount(), t.nsecsElapsed() / 1e6);
    t.restart();
    okno.cbSort->setCurrentText("Nazivu");
    emit okno.cbSort->activated(okno.cbSort->currentIndex());
    qInfo("sort by name: %.0f ms", t.nsecsElapsed() / 1e6);
  }

  // Pictures of the filled window, grouped and expanded, in the build folder.
  void posnetki() {
    TPodatkovnaMapa mapa;
    NapolniZalogo(mapa);
    TAMain okno;
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    const QString mapaSlik = QCoreApplication::applicationDirPath();
    for (const char* ime : {"lorvek-zaloga-skupaj.png", "lorvek-zaloga-razsirjeno.png"}) {
      QTest::qWait(50);
      const QString pot = mapaSlik + '/' + ime;
      QVERIFY(okno.grab().save(pot));
      qInfo("screenshot: %s", qPrintable(pot));
      okno.cRazsiri->click();
    }
  }
};

int main(int argc, char** argv) {
  TLorvekApplication app(argc, argv);
  NastaviAplikacijo(app);
  TestZaloga test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_Zaloga.moc"
