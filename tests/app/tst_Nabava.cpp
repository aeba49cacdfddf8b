// The purchase and lot-correction window on a real database in a temporary
// data folder: captions and controls of both modes, a purchase and a
// correction read back through SQL and through the stock list, the
// correction filled from its own lot, and saves that fail part-way and leave
// nothing behind.
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include "Nabava.h"
#include "ZalogaTest.h"

class TestNabava : public QObject {
  Q_OBJECT
  TZalogaTest T;

  // Runs `izpolni` on the purchase or correction window the main window
  // opens with `ukaz`; false when none opened.
  bool VOknu(const std::function<void()>& ukaz, const std::function<void(TANabava&)>& izpolni) {
    bool odprto = false;
    QTimer::singleShot(0, [&] {
      auto* okno = qobject_cast<TANabava*>(QApplication::activeModalWidget());
      if (!okno) return;
      odprto = true;
      izpolni(*okno);
      if (okno->isVisible()) okno->reject();
    });
    ukaz();
    QCoreApplication::processEvents();
    return odprto;
  }
  static void Vnesi(TANabava& okno, double kol, double cena, const QDateTime& cas) {
    okno.seKol->setValue(kol);
    okno.veCena->setValue(cena);
    okno.dtDatum->setDate(cas.date());
    okno.dtCas->setTime(cas.time());
  }

 private slots:
  void initTestCase() { T.Zacni(); }
  void cleanupTestCase() { T.Koncaj(); }
  void init() { T.Odpri(); }
  void cleanup() {
    T.Zapri();
    QVERIFY2(T.Napake.isEmpty(), qPrintable(T.Napake.join("; ")));
  }

  void napisi_data() {
    QTest::addColumn<QString>("ime");
    QTest::addColumn<QString>("napis");
    QTest::newRow("gPodatki") << "gPodatki"
                              << "Podatki o nabavi artikla";
    QTest::newRow("lNapisSifra") << "lNapisSifra"
                                 << "Šifra:";
    QTest::newRow("lNapisDatum") << "lNapisDatum"
                                 << "Čas nabave:";
    QTest::newRow("lNapisNaziv") << "lNapisNaziv"
                                 << "Naziv:";
    QTest::newRow("lNapisKol") << "lNapisKol"
                               << "Količina:";
    QTest::newRow("lNapisCena") << "lNapisCena"
                                << "Cena za 1:";
    QTest::newRow("lNapisVrednost") << "lNapisVrednost"
                                    << "Vrednost:";
    QTest::newRow("lVrednost") << "lVrednost"
                               << "0";
    QTest::newRow("sbPotrdi") << "sbPotrdi"
                              << "Dodaj v zalogo";
    QTest::newRow("sbShrani") << "sbShrani"
                              << "Shrani spremembe";
  }
  void napisi() {
    QFETCH(QString, ime);
    QFETCH(QString, napis);
    TANabava okno(T.Main->ini);
    QObject* o = okno.findChild<QObject*>(ime);
    QVERIFY2(o, qPrintable(ime));
    QCOMPARE(Napis(o), napis);
    if (auto* w = qobject_cast<QWidget*>(o); w != okno.gPodatki) QVERIFY(okno.gPodatki->isAncestorOf(w));
  }

  // Both modes: the article shown read-only, the fields' bounds, the one
  // button of the mode in the same place, the correction's caption.
  void kontrole() {
    const int64_t a = T.Artikel("N-1", "Žebelj", "kg");
    T.Lot(a, Cas(2024, 1, 1), 10, 2);
    TANabava okno(T.Main->ini);
    QCOMPARE(okno.objectName(), QString("ANabava"));
    QCOMPARE(okno.size(), QSize(461, 196));
    QVERIFY(!okno.Urejanje);
    okno.PokaziArtikel("N-1", "Žebelj", "kg");
    QVERIFY(okno.eSifra->isReadOnly() && !okno.eSifra->hasFrame() && okno.eSifra->font().bold());
    QVERIFY(okno.eNaziv->isReadOnly() && !okno.eNaziv->hasFrame() && okno.eNaziv->font().bold());
    QCOMPARE(okno.eNaziv->text(), QString("Žebelj"));
    QCOMPARE(okno.lEM->text(), QString("kg"));
    QVERIFY(okno.lEM->font().bold() && okno.lVrednost->font().bold());
    QCOMPARE(okno.seKol->decimals(), 4);
    QCOMPARE(okno.veCena->decimals(), 4);
    QCOMPARE(okno.seKol->minimum(), 0.0);
    QVERIFY(!okno.sbPotrdi->isHidden() && okno.sbShrani->isHidden());
    okno.seKol->setValue(2.5);
    okno.veCena->setValue(1.2345);
    QCOMPARE(okno.lVrednost->text(), QString("3,0862 €"));

    TANabava popravek(T.Main->ini);
    QVERIFY(popravek.PripraviZaUrejanje(1));
    QVERIFY(popravek.Urejanje);
    QCOMPARE(popravek.UrejanjeId, int64_t(1));
    QCOMPARE(popravek.windowTitle(), QString("Urejanje postavke"));
    QVERIFY(popravek.sbPotrdi->isHidden() && !popravek.sbShrani->isHidden());
    QCOMPARE(popravek.sbShrani->geometry(), okno.sbPotrdi->geometry());
    // a lot that is not there opens nothing
    TANabava brez(T.Main->ini);
    QVERIFY(!brez.PripraviZaUrejanje(99));
    QVERIFY(!brez.Urejanje);
  }

  // A purchase of 3 at 1.5 beside an earlier lot: a second lot, its purchase
  // movement at the window's date and time, the grouped list summing both.
  // A purchase of 0 is a lot of 0. With no row nothing opens.
  void nabava() {
    QVERIFY(!VOknu([&] { T.Main->sbNabava->click(); }, [](TANabava&) {}));
    const int64_t a = T.Artikel("N-1", "Vijak M6");
    T.Lot(a, Cas(2024, 1, 10, 8), 10, 2);
    T.Izberi(a);
    QVERIFY(VOknu([&] { T.Main->sbNabava->click(); },
                  [&](TANabava& okno) {
                    QCOMPARE(okno.ArtikliId, a);
                    QCOMPARE(okno.eSifra->text(), QString("N-1"));
                    QCOMPARE(okno.eNaziv->text(), QString("Vijak M6"));
                    QCOMPARE(okno.lEM->text(), QString("KOS"));
                    Vnesi(okno, 3, 1.5, Cas(2024, 2, 3, 9, 15, 42));
                    QCOMPARE(okno.lVrednost->text(), QString("4,5000 €"));
                    okno.sbPotrdi->click();
                    QCOMPARE(okno.result(), int(QDialog::Accepted));
                  }));
    QCOMPARE(T.Vrstice(IzberiZalogo),
             QStringList({"1|1|2024-01-10 08:00:00|10|2|0", "2|1|2024-02-03 09:15:42|3|1.5|0"}));
    QCOMPARE(T.Vrstice(IzberiPromet).last(), QString("2|1|2024-02-03 09:15:42|3|1.5|0|NULL"));
    // 10 x 2 + 3 x 1.5 = 24.5 over 13: the grouped row's price is the average 1.8846
    QCOMPARE(T.Seznam(a), QStringList({"1,8846 €|13|24,5000 €|0|0,0000 €|13|24,5000 €"}));
    QVERIFY(!T.Main->ini.Beri("ANabava", "NormPos").isEmpty());

    T.Izberi(a);
    QVERIFY(VOknu([&] { T.Main->popNabava->trigger(); },
                  [&](TANabava& okno) {
                    Vnesi(okno, 0, 4, Cas(2024, 2, 4));
                    okno.sbPotrdi->click();
                  }));
    QCOMPARE(T.Vrstice(IzberiZalogo).last(), QString("3|1|2024-02-04 00:00:00|0|4|0"));
    QCOMPARE(T.Vrstice(IzberiPromet).last(), QString("3|1|2024-02-04 00:00:00|0|4|0|NULL"));
  }

  // Correcting a lot from 10 at 2.00 (4 issued) to 8 at 2.10: the lot's
  // consumption and date stay, a correction movement holds the new values at
  // the window's date; the window stays open and a second press writes again.
  void popravek() {
    const int64_t a = T.Artikel("P-1", "Barva");
    T.Lot(a, Cas(2024, 1, 10, 8), 10, 2, 4);
    T.Izberi(a, true);
    T.Main->popMeniPopup();
    QVERIFY(T.Main->popUrediPostavko->isVisible());
    QVERIFY(VOknu([&] { T.Main->popUrediPostavko->trigger(); },
                  [&](TANabava& okno) {
                    QVERIFY(okno.Urejanje);
                    QCOMPARE(okno.UrejanjeId, int64_t(1));
                    QCOMPARE(okno.seKol->value(), 10.0);
                    QCOMPARE(okno.veCena->value(), 2.0);
                    Vnesi(okno, 8, 2.1, Cas(2024, 6, 1, 14, 0, 5));
                    okno.sbShrani->click();
                    QVERIFY(okno.isVisible());  // stays open
                    okno.sbShrani->click();
                    QVERIFY(!Posnetek(&okno, "lorvek-nabava-popravek.png").isEmpty());
                  }));
    QCOMPARE(T.Vrstice(IzberiZalogo), QStringList({"1|1|2024-01-10 08:00:00|8|2.1|4"}));
    QCOMPARE(T.Vrstice(IzberiPromet).mid(1),
             QStringList({"2|1|2024-06-01 14:00:05|8|2.1|2|NULL", "3|1|2024-06-01 14:00:05|8|2.1|2|NULL"}));
    QCOMPARE(T.Seznam(a), QStringList({"2,1000 €|8|16,8000 €|4|8,4000 €|4|8,4000 €"}));
  }

  // A row of the expanded list may stand for several lots at one price: the
  // correction shows and changes its own lot (the first), so saving the
  // values shown leaves every lot as it was.
  void popravekSvojeParcele() {
    const int64_t a = T.Artikel("S-1", "Sol");
    T.Lot(a, Cas(2024, 1, 1), 10, 1.25);
    T.Lot(a, Cas(2024, 1, 2), 5, 1.25);
    T.Lot(a, Cas(2024, 1, 3), 1, 9);
    const QStringList zaloga = T.Vrstice(IzberiZalogo);
    T.Izberi(a, true, 1);
    QVERIFY(T.Seznam(a).contains("1,2500 €|15|18,7500 €|0|0,0000 €|15|18,7500 €"));
    QVERIFY(VOknu([&] { T.Main->popUrediPostavko->trigger(); },
                  [&](TANabava& okno) {
                    QCOMPARE(okno.UrejanjeId, int64_t(1));
                    QCOMPARE(okno.seKol->value(), 10.0);
                    QCOMPARE(okno.veCena->value(), 1.25);
                    okno.sbShrani->click();
                  }));
    QCOMPARE(T.Vrstice(IzberiZalogo), zaloga);
    QCOMPARE(T.Vrstice(IzberiPromet).last().section('|', 3), QString("10|1.25|2|NULL"));
  }

  // A save whose second statement (or commit) fails writes nothing: the
  // error reaches the standard error box, the window stays open, and a
  // second press saves once.
  void neuspesnoShranjevanje_data() {
    QTest::addColumn<bool>("urejanje");
    QTest::addColumn<QString>("stavek");
    QTest::newRow("purchase, movement") << false << "insert into promet";
    QTest::newRow("purchase, commit") << false << "COMMIT";
    QTest::newRow("correction, movement") << true << "insert into promet";
    QTest::newRow("correction, commit") << true << "COMMIT";
  }
  void neuspesnoShranjevanje() {
    QFETCH(bool, urejanje);
    QFETCH(QString, stavek);
    const int64_t a = T.Artikel("F-1", "Kabel");
    T.Lot(a, Cas(2024, 1, 1), 10, 2, 1);
    const QStringList zaloga = T.Vrstice(IzberiZalogo);
    const QStringList promet = T.Vrstice(IzberiPromet);
    TANabava okno(T.Main->ini);
    okno.ArtikliId = a;
    if (urejanje) QVERIFY(okno.PripraviZaUrejanje(1));
    Vnesi(okno, 7, 3.5, Cas(2024, 3, 3, 3, 3, 3));
    QPushButton* gumb = urejanje ? okno.sbShrani : okno.sbPotrdi;
    {
      TNapakaStroja stroj(stavek.toStdString());
      gumb->click();
      QCOMPARE(stroj.Zadetkov(), 1);
    }
    QCOMPARE(T.Napake, QStringList({BesediloNapake(veltrane::EMRVException(TNapakaStroja::Koda, "Injected failure"))}));
    T.Napake.clear();
    QCOMPARE(okno.result(), int(QDialog::Rejected));
    QCOMPARE(T.Vrstice(IzberiZalogo), zaloga);
    QCOMPARE(T.Vrstice(IzberiPromet), promet);

    gumb->click();
    const QString novaParcela = urejanje ? "1|1|2024-01-01 00:00:00|7|3.5|1" : "2|1|2024-03-03 03:03:03|7|3.5|0";
    QCOMPARE(T.Vrstice(IzberiZalogo).last(), novaParcela);
    QCOMPARE(T.Vrstice(IzberiZalogo).size(), urejanje ? 1 : 2);
    QCOMPARE(T.Vrstice(IzberiPromet),
             promet + QStringList({QString("2|1|2024-03-03 03:03:03|7|3.5|%1|NULL").arg(urejanje ? 2 : 0)}));
  }

  void posnetek() {
    const int64_t a = T.Artikel("ČŠŽ-20", "Čokoladni bonboni z lešniki, škatla 250 g", "škatla");
    TANabava okno(T.Main->ini);
    okno.ArtikliId = a;
    okno.PokaziArtikel("ČŠŽ-20", "Čokoladni bonboni z lešniki, škatla 250 g", "škatla");
    Vnesi(okno, 12.5, 3.4567, Cas(2024, 12, 24, 16, 5, 9));
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    const QString pot = Posnetek(&okno, "lorvek-nabava.png");
    QVERIFY(!pot.isEmpty());
    qInfo("screenshot: %s", qPrintable(pot));
    okno.hide();
  }
};

QTEST_MAIN(TestNabava)
#include "tst_Nabava.moc"
