// The turnover window on a real database in a temporary data folder, driven
// by its controls' names: its controls and captions, the kinds and shades of
// the movements, the period of whole days (movements at the first and the
// last millisecond of a day), filters and sorting, the way in from the main
// window, and the turnover report of what the list shows.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "Izpis.h"
#include "Promet.h"
#include "ZalogaTest.h"

namespace {

// The grid's rows as the user reads them: the chosen columns' texts joined by '|'.
QStringList Prikazano(const TAPromet& okno, std::initializer_list<int> stolpci) {
  QStringList vrstice;
  const QAbstractItemModel* m = okno.grid->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    QStringList polja;
    for (int c : stolpci) polja << m->index(r, c).data().toString();
    vrstice << polja.join('|');
  }
  return vrstice;
}
// The column of the grid whose title is `naslov`.
int Stolpec(const TAPromet& okno, const QString& naslov) {
  const QAbstractItemModel* m = okno.grid->model();
  for (int c = 0; c < m->columnCount(); ++c)
    if (m->headerData(c, Qt::Horizontal).toString() == naslov) return c;
  return -1;
}

template <class T>
T* Kontrola(QObject& okno, const char* ime) {
  auto* k = okno.findChild<T*>(ime);
  if (!k) qWarning("no control %s", ime);
  return k;
}

}  // namespace

class TestPromet : public QObject {
  Q_OBJECT
  TZalogaTest T;

  // A movement of `artikel` straight into the table.
  void Gibanje(int64_t artikel, const QDateTime& datum, double kol, double cena, int izdaja, const QString& racun) {
    T.Mapa->Izvedi(
        "insert into promet (artikli_id, datum, kol, cena, izdaja, racun) values (:a, :d, :k, :c, :i, :r)",
        {{"a", qlonglong(artikel)}, {"d", datum}, {"k", kol}, {"c", cena}, {"i", izdaja}, {"r", racun}});
  }
  // The racun column of the rows, in the grid's order: each test movement
  // carries its own document number.
  QStringList Racuni(const TAPromet& okno) { return Prikazano(okno, {Stolpec(okno, "Za račun")}); }

 private slots:
  void initTestCase() { T.Zacni(); }
  void cleanupTestCase() { T.Koncaj(); }
  void init() { T.Odpri(); }
  void cleanup() { T.ZapriBrezNapak(); }

  void kontroleInNapisi() {
    TAPromet okno(T.Main->ini, T.Main.get());
    QCOMPARE(okno.objectName(), QString("APromet"));
    QCOMPARE(okno.windowTitle(), QString("Promet"));
    QCOMPARE(okno.size(), QSize(836, 509));
    QCOMPARE(okno.minimumSize(), QSize(836, 300));
    for (const char* ime : {"grid", "eSifra", "eNaziv", "cbSort", "cObratno", "dtOd", "dtDo", "cVse", "sbIzpis"})
      QVERIFY2(okno.findChild<QWidget*>(ime), ime);
    QCOMPARE(Kontrola<QGroupBox>(okno, "gFiltri")->title(), QString("Filtri"));
    QCOMPARE(Kontrola<QGroupBox>(okno, "gSortiranje")->title(), QString("Sortiranje"));
    QCOMPARE(Kontrola<QGroupBox>(okno, "gObdobje")->title(), QString("Obdobje"));
    QCOMPARE(Kontrola<QLabel>(okno, "lSifra")->text(), QString("Šifra:"));
    QCOMPARE(Kontrola<QLabel>(okno, "lNaziv")->text(), QString("Naziv:"));
    QCOMPARE(Kontrola<QLabel>(okno, "lSortiraj")->text(), QString("Sortiraj po:"));
    QCOMPARE(Kontrola<QLabel>(okno, "lDo")->text(), QString("do"));
    QCOMPARE(Kontrola<QPushButton>(okno, "sbIzpis")->text(), QString("Izpis prometa"));
    QCOMPARE(Kontrola<QCheckBox>(okno, "cObratno")->text(), QString("Obratno"));

    auto* cb = Kontrola<QComboBox>(okno, "cbSort");
    QStringList vnosi;
    for (int i = 0; i < cb->count(); ++i) vnosi << cb->itemText(i);
    QCOMPARE(vnosi, QStringList({"Datumu", "Šifri", "Nazivu", "Količini", "Ceni", "Vrednosti"}));
    QCOMPARE(cb->currentText(), QString("Datumu"));

    auto* vse = Kontrola<QCheckBox>(okno, "cVse");
    auto* od = Kontrola<QDateEdit>(okno, "dtOd");
    auto* dO = Kontrola<QDateEdit>(okno, "dtDo");
    QCOMPARE(vse->text(), QString("Vse"));
    QVERIFY(vse->isChecked());
    QVERIFY(!od->isEnabled() && !dO->isEnabled());
    QCOMPARE(od->date(), QDate(QDate::currentDate().year(), 1, 1));
    QCOMPARE(dO->date(), QDate::currentDate());
    QCOMPARE(od->toolTip(), QString("Izberi začetni datum za prikaz"));
    QCOMPARE(dO->toolTip(), QString("Izberi končni datum za prikaz"));
    QCOMPARE(vse->toolTip(), QString("Prikaži ves promet, neglede na izbrano obdobje"));
    QVERIFY(!okno.Tiskaj);
    // The last day a period can end on: the midnight after it still exists.
    od->setDate(QDate(9999, 12, 31));
    QCOMPARE(od->date(), QDate(9999, 12, 30));

    QStringList naslovi;
    for (int c = 0; c < okno.grid->model()->columnCount(); ++c)
      naslovi << okno.grid->model()->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(naslovi,
             QStringList({"Datum", "Tip", "Šifra", "Naziv", "Količina", "EM", "Cena", "Vrednost", "Za račun"}));
    // Clicking "Vse" off enables the pickers.
    QTest::mouseClick(vse, Qt::LeftButton, {}, QPoint(5, vse->height() / 2));
    QVERIFY(!vse->isChecked());
    QVERIFY(od->isEnabled() && dO->isEnabled());
  }

  // Every kind with its text, values and shade; a name cut to 100
  // characters; a movement without its article is not listed.
  void vrsteInBarve() {
    const int64_t a = T.Artikel("AB-1", QString(120, 'N'), "KG");
    const int64_t b = T.Artikel("xy-2", "Vijak", "KOS");
    Gibanje(a, Cas(2024, 1, 5, 8), 10, 2.5, 0, "");
    Gibanje(a, Cas(2024, 1, 6, 9), 4, 2.5, 1, "R-7");
    Gibanje(a, Cas(2024, 1, 7, 10), 8, 3.125, 2, "");
    Gibanje(b, Cas(2024, 1, 8, 11), 1.5, 0.3333, 5, "");
    Gibanje(b + 100, Cas(2024, 1, 9), 1, 1, 0, "sirota");
    TAPromet okno(T.Main->ini, T.Main.get());
    QCOMPARE(Prikazano(okno, {0, 1, 2, 4, 5, 6, 7, 8}),
             QStringList({"5.1.2024 8:00:00|Nabava|AB-1|10|KG|2,5000 €|25,0000 €|",
                          "6.1.2024 9:00:00|Izdaja|AB-1|4|KG|2,5000 €|10,0000 €|R-7",
                          "7.1.2024 10:00:00|Popravek|AB-1|8|KG|3,1250 €|25,0000 €|",
                          "8.1.2024 11:00:00||xy-2|1,5|KOS|0,3333 €|0,5000 €|"}));
    QCOMPARE(okno.model->index(0, 3).data().toString(), QString(100, 'N'));
    const QColor rdeca(255, 222, 222), zelena(222, 255, 222);
    const QList<QColor> barve = {zelena, rdeca, zelena, zelena};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < okno.model->columnCount(); ++c)
        QCOMPARE(okno.model->index(r, c).data(Qt::BackgroundRole).value<QColor>(), barve[r]);
    const QString pot = Posnetek(&okno, "lorvek-promet.png");
    QVERIFY(!pot.isEmpty());
  }

  // The window's size and position are kept in section "APromet".
  void polozaj() {
    {
      TAPromet okno(T.Main->ini, T.Main.get());
      okno.show();
      okno.resize(900, 400);
      QVERIFY(QTest::qWaitForWindowExposed(&okno));
      okno.close();
    }
    const QStringList normPos = T.Main->ini.Beri("APromet", "NormPos").split(',');
    QCOMPARE(normPos.size(), 4);
    QCOMPARE(normPos[2].toInt() - normPos[0].toInt(), 900);
    QCOMPARE(normPos[3].toInt() - normPos[1].toInt(), 400);
    TAPromet okno(T.Main->ini, T.Main.get());
    QCOMPARE(okno.size(), QSize(900, 400));
  }

  // Movements at the first and the last millisecond of days, and the
  // periods that take them in or leave them out.
  void obdobje_data() {
    QTest::addColumn<QDate>("od");
    QTest::addColumn<QDate>("do_");
    QTest::addColumn<QStringList>("racuni");
    const QDate d1(2024, 3, 1), d2(2024, 3, 2), d3(2024, 3, 3);
    QTest::newRow("en dan") << d1 << d1 << QStringList({"d1-0", "d1-konec"});
    QTest::newRow("dva dni") << d1 << d2 << QStringList({"d1-0", "d1-konec", "d2-poldne", "d2-konec"});
    QTest::newRow("zadnja milisekunda") << d2 << d2 << QStringList({"d2-poldne", "d2-konec"});
    QTest::newRow("naslednji dan") << d3 << d3 << QStringList({"d3-0"});
    QTest::newRow("obrnjeno") << d2 << d1 << QStringList();
    QTest::newRow("brez gibanj") << QDate(2023, 1, 1) << QDate(2023, 12, 31) << QStringList();
  }
  void obdobje() {
    QFETCH(QDate, od);
    QFETCH(QDate, do_);
    QFETCH(QStringList, racuni);
    const int64_t a = T.Artikel("A", "Artikel");
    const auto ms = [](int y, int m, int d, int h, int mi, int s, int msec) {
      return QDateTime(QDate(y, m, d), QTime(h, mi, s, msec));
    };
    Gibanje(a, ms(2024, 2, 29, 23, 59, 59, 999), 1, 1, 0, "prej");
    Gibanje(a, ms(2024, 3, 1, 0, 0, 0, 0), 1, 1, 0, "d1-0");
    Gibanje(a, ms(2024, 3, 1, 23, 59, 59, 999), 1, 1, 1, "d1-konec");
    Gibanje(a, ms(2024, 3, 2, 12, 0, 0, 0), 1, 1, 0, "d2-poldne");
    Gibanje(a, ms(2024, 3, 2, 23, 59, 59, 500), 1, 1, 1, "d2-konec");
    Gibanje(a, ms(2024, 3, 3, 0, 0, 0, 0), 1, 1, 2, "d3-0");
    TAPromet okno(T.Main->ini, T.Main.get());
    // "Vse": everything, by date ascending.
    QCOMPARE(Racuni(okno), QStringList({"prej", "d1-0", "d1-konec", "d2-poldne", "d2-konec", "d3-0"}));
    // With "Vse" checked, the dates change nothing.
    okno.dtOd->setDate(od);
    okno.dtDo->setDate(do_);
    QCOMPARE(okno.mem.Vidnih(), 6);
    QTest::mouseClick(okno.cVse, Qt::LeftButton, {}, QPoint(5, okno.cVse->height() / 2));
    QCOMPARE(Racuni(okno), racuni);
    QCOMPARE(okno.Obdobje(), "Obdobje: " + od.toString("d.M.yyyy") + " do " + do_.toString("d.M.yyyy"));
    // Back to all of it.
    QTest::mouseClick(okno.cVse, Qt::LeftButton, {}, QPoint(5, okno.cVse->height() / 2));
    QCOMPARE(okno.mem.Vidnih(), 6);
    QCOMPARE(okno.Obdobje(), QString("Ves promet"));
  }

  void filtriInRazvrscanje() {
    const int64_t a = T.Artikel("Ab-10", "Matica M8");
    const int64_t b = T.Artikel("cd-20", "Vijak M8");
    const int64_t c = T.Artikel("aB-30", "Podložka");
    Gibanje(a, Cas(2024, 1, 3), 5, 2, 0, "1");
    Gibanje(b, Cas(2024, 1, 1), 7, 1, 0, "2");
    Gibanje(c, Cas(2024, 1, 2), 3, 4, 0, "3");
    Gibanje(a, Cas(2024, 1, 4), 1, 2, 1, "4");
    TAPromet okno(T.Main->ini, T.Main.get());
    QCOMPARE(Racuni(okno), QStringList({"2", "3", "1", "4"}));
    // Sorts: each entry with its field, ascending and descending.
    // Rows with equal values keep the order the query gave (newest first).
    const struct {
      const char* vnos;
      QStringList narascajoce, padajoce;
    } primeri[] = {
        {"Šifri", {"4", "1", "3", "2"}, {"2", "3", "4", "1"}},
        {"Nazivu", {"4", "1", "3", "2"}, {"2", "3", "4", "1"}},
        {"Količini", {"4", "3", "1", "2"}, {"2", "1", "3", "4"}},
        {"Ceni", {"2", "4", "1", "3"}, {"3", "4", "1", "2"}},
        {"Vrednosti", {"4", "2", "1", "3"}, {"3", "1", "2", "4"}},
        {"Datumu", {"2", "3", "1", "4"}, {"4", "1", "3", "2"}},
    };
    for (const auto& p : primeri) {
      okno.cbSort->setCurrentText(QString::fromUtf8(p.vnos));
      emit okno.cbSort->activated(okno.cbSort->currentIndex());
      QCOMPARE(Racuni(okno), p.narascajoce);
      okno.cObratno->click();
      QCOMPARE(Racuni(okno), p.padajoce);
      okno.cObratno->click();
    }
    // Filters ignore case and stay in force over a reload.
    QTest::keyClicks(okno.eSifra, "ab");
    QCOMPARE(Racuni(okno), QStringList({"3", "1", "4"}));
    QTest::keyClicks(okno.eNaziv, "m8");
    QCOMPARE(Racuni(okno), QStringList({"1", "4"}));
    okno.OsveziPromet();
    QCOMPARE(Racuni(okno), QStringList({"1", "4"}));
    okno.eSifra->clear();
    okno.eNaziv->setText("'");
    QCOMPARE(Racuni(okno), QStringList());
    okno.eNaziv->clear();
    QCOMPARE(okno.mem.Vidnih(), 4);
  }

  // "Promet" of the main window opens the window; "Izpis prometa" of the
  // main menu prints all movements without showing it.
  void izGlavnegaOkna() {
    const int64_t a = T.Artikel("A", "Artikel");
    Gibanje(a, Cas(2020, 5, 5), 2, 3, 0, "star");
    Gibanje(a, Cas(QDate::currentDate().year(), 1, 1), 1, 3, 1, "nov");
    int vrstic = -1;
    TObOknu<TAPromet> ob([&](TAPromet& okno) {
      vrstic = okno.mem.Vidnih();
      okno.close();
    });
    T.Main->sbPromet->click();
    QVERIFY(ob.Odprto());
    QCOMPARE(vrstic, 2);

    QString ime, obdobje;
    int izpisanih = -1;
    NastaviPrikazIzpisa([&](const TIzpis& izpis) {
      ime = izpis.Ime;
      izpisanih = izpis.Vrstic;
      for (const TIzpisPolje& p : izpis.Naslovni.Polja) obdobje += p.Besedilo + '|';
    });
    T.Main->findChild<QAction*>("mmIzpisPrometa")->trigger();
    NastaviPrikazIzpisa(nullptr);
    QCOMPARE(ime, QString("Izpis prometa"));
    QCOMPARE(izpisanih, 2);
    QVERIFY2(obdobje.contains("|Ves promet|"), qPrintable(obdobje));
    QVERIFY(QApplication::topLevelWidgets().count() < 10);
  }
};

QTEST_MAIN(TestPromet)
#include "tst_Promet.moc"
