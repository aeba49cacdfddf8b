// The FIFO issue window on a real database in a temporary data folder: the
// distribution over lots as a table, stories of purchases, issues and a
// correction with every value worked out by hand and read back from the
// lots, the movements and the stock list, failures injected in the middle of
// an issue, and a child process killed while it issues.
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimeEdit>
#include <cstdio>

#include "Izdaja.h"
#include "Nabava.h"
#include "ZalogaTest.h"

namespace {

const QString BesediloPorabljeno = QStringLiteral("Ta artikel ne more biti izdan, ker je porabljena vsa zaloga.");

QString Deli(const std::vector<TDelIzdaje>& deli) {
  QStringList s;
  for (const TDelIzdaje& d : deli)
    s << QString("%1:%2@%3").arg(d.id).arg(d.Kol, 0, 'g', 15).arg(d.Cena.Units / 10000.0, 0, 'g', 15);
  return s.join(';');
}

}  // namespace

class TestIzdaja : public QObject {
  Q_OBJECT
  TZalogaTest T;

  // What the main window's "Izdaja" led to: the window's state when it
  // opened, or the message it showed instead.
  struct TIzid {
    bool Odprto = false;
    QString NaVoljo;          // lKol
    double Najvec = -1;       // the quantity's upper bound
    QList<int64_t> Postavke;  // ids of the loaded lots, in their order
    QString Sporocilo;
  };
  // Picks the article's row and presses "Izdaja"; in the window enters
  // `kol`, `racun` and `cas` and presses "Izdaj".
  TIzid Izdaj(int64_t artikel, double kol, const QString& racun, const QDateTime& cas) {
    T.Izberi(artikel);
    TIzid izid;
    ObOdprtju([&](QWidget* w) {
      if (auto* dlg = qobject_cast<TDlg*>(w)) {
        izid.Sporocilo = dlg->lSporocilo->text();
        QVERIFY(dlg->sbOK->isVisible() && !dlg->sbDa->isVisible());
        dlg->sbOK->click();
        return;
      }
      auto* okno = qobject_cast<TAIzdaja*>(w);
      QVERIFY(okno);
      izid.Odprto = true;
      QCOMPARE(okno->ZalogaId, artikel);
      izid.NaVoljo = okno->lKol->text();
      izid.Najvec = okno->seKol->maximum();
      for (const TPostavka& p : okno->Postavke()) izid.Postavke << p.id;
      okno->seKol->setValue(kol);
      okno->eRacun->setText(racun);
      okno->dtDatum->setDate(cas.date());
      okno->dtCas->setTime(cas.time());
      okno->sbIzdaj->click();
      QCOMPARE(okno->result(), int(QDialog::Accepted));
    });
    T.Main->sbIzdaja->click();
    QCoreApplication::processEvents();
    return izid;
  }
  // A purchase through the main window's "Nabava".
  void Kupi(int64_t artikel, double kol, double cena, const QDateTime& cas) {
    T.Izberi(artikel);
    bool odprto = false;
    ObOdprtju([&](QWidget* w) {
      auto* okno = qobject_cast<TANabava*>(w);
      QVERIFY(okno);
      odprto = true;
      okno->seKol->setValue(kol);
      okno->veCena->setValue(cena);
      okno->dtDatum->setDate(cas.date());
      okno->dtCas->setTime(cas.time());
      okno->sbPotrdi->click();
    });
    T.Main->sbNabava->click();
    QVERIFY(odprto);
  }
  // An issue window for `artikel` as the main window prepares it, shown.
  std::unique_ptr<TAIzdaja> Okno(int64_t artikel) {
    auto okno = std::make_unique<TAIzdaja>(T.Main->ini, T.Main.get());
    okno->ZalogaId = artikel;
    okno->PokaziArtikel("X", "X", "KOS", ZalogaArtikla(T.Main->sql(), artikel));
    okno->show();
    return okno;
  }

 private slots:
  void initTestCase() { T.Zacni(); }
  void cleanupTestCase() { T.Koncaj(); }
  void init() { T.Odpri(); }
  void cleanup() {
    T.Zapri();
    QVERIFY2(T.Napake.isEmpty(), qPrintable(T.Napake.join("; ")));
  }

  void razdelitev_data() {
    QTest::addColumn<QList<QList<double>>>("lots");  // id, kol, poraba, cena
    QTest::addColumn<double>("kol");
    QTest::addColumn<QString>("deli");
    const QList<QList<double>> dva = {{1, 5, 0, 1}, {2, 10, 0, 2}};
    QTest::newRow("spans two lots") << dva << 7.0 << "1:5@1;2:2@2";
    QTest::newRow("less than the oldest") << dva << 3.0 << "1:3@1";
    QTest::newRow("all") << dva << 15.0 << "1:5@1;2:10@2";
    QTest::newRow("more than the lots hold") << dva << 15.0001 << "1:5@1;2:10@2";
    QTest::newRow("nothing") << dva << 0.0 << "";
    QTest::newRow("below the fourth decimal") << dva << 0.00004 << "";
    QTest::newRow("after 0.7 of 1, 0.3") << QList<QList<double>>{{1, 1, 0.7, 1}} << 0.3 << "1:0.3@1";
    QTest::newRow("covered at four decimals")
        << QList<QList<double>>{{1, 0.33333333, 0, 1}, {2, 1, 0, 2}} << 0.3333 << "1:0.33333333@1";
    QTest::newRow("crumb skipped") << QList<QList<double>>{{1, 1, 0.99996, 1}, {2, 2, 0, 3}} << 1.0 << "2:1@3";
    QTest::newRow("overdrawn lot skipped") << QList<QList<double>>{{1, 2, 3, 1}, {2, 4, 0, 2}} << 1.0 << "2:1@2";
    QTest::newRow("four-decimal prices") << QList<QList<double>>{{7, 2.5, 0.5, 0.0001}, {9, 1, 0, 1234.5678}} << 2.25
                                         << "7:2@0.0001;9:0.25@1234.5678";
  }
  void razdelitev() {
    QFETCH(QList<QList<double>>, lots);
    QFETCH(double, kol);
    QFETCH(QString, deli);
    std::vector<TPostavka> postavke;
    for (const auto& l : lots)
      postavke.push_back({static_cast<int64_t>(l[0]), {}, l[1], veltrane::MRVCurrencyFromDouble(l[3]), l[2]});
    const std::vector<TDelIzdaje> razdeljeno = RazdeliIzdajo(postavke, kol);
    QCOMPARE(Deli(razdeljeno), deli);
    // A lot taken whole is left with no remainder at all.
    for (const TDelIzdaje& d : razdeljeno) {
      const auto p = std::find_if(postavke.begin(), postavke.end(), [&](const TPostavka& x) { return x.id == d.id; });
      QVERIFY(d.Kol <= p->Kol - p->Poraba);
    }
  }

  void kontrole_data() {
    QTest::addColumn<QString>("ime");
    QTest::addColumn<QString>("napis");
    QTest::newRow("gPodatki") << "gPodatki"
                              << "Podatki o izdaji artikla";
    QTest::newRow("lNapisSifra") << "lNapisSifra"
                                 << "Šifra:";
    QTest::newRow("lNapisDatum") << "lNapisDatum"
                                 << "Čas izdaje:";
    QTest::newRow("lNapisNaziv") << "lNapisNaziv"
                                 << "Naziv:";
    QTest::newRow("lNapisNaVoljo") << "lNapisNaVoljo"
                                   << "Količina na voljo:";
    QTest::newRow("lNapisKol") << "lNapisKol"
                               << "Izdaj kol.:";
    QTest::newRow("lNapisRacun") << "lNapisRacun"
                                 << "Št. računa:";
    QTest::newRow("sbIzdaj") << "sbIzdaj"
                             << "Izdaj";
  }
  void kontrole() {
    QFETCH(QString, ime);
    QFETCH(QString, napis);
    TAIzdaja okno(T.Main->ini);
    QCOMPARE(okno.objectName(), QString("AIzdaja"));
    QCOMPARE(okno.size(), QSize(460, 201));
    QObject* o = okno.findChild<QObject*>(ime);
    QVERIFY2(o, qPrintable(ime));
    QCOMPARE(Napis(o), napis);
    if (auto* w = qobject_cast<QWidget*>(o); w != okno.gPodatki) QVERIFY(okno.gPodatki->isAncestorOf(w));
    QCOMPARE(okno.eRacun->maxLength(), 20);
    QCOMPARE(okno.seKol->decimals(), 4);
    QVERIFY(okno.eSifra->isReadOnly() && !okno.eSifra->hasFrame() && okno.eNaziv->isReadOnly());
    QVERIFY(okno.lKol->font().bold() && okno.lEM->font().bold() && okno.eSifra->font().bold());
    // The bound on the quantity: a value above the available one comes back to it.
    okno.PokaziArtikel("A", "B", "kg", 2.5);
    QCOMPARE(okno.lKol->text(), QString("2,5"));
    QCOMPARE(okno.seKol->minimum(), 0.0);
    QCOMPARE(okno.seKol->maximum(), 2.5);
    okno.seKol->setValue(7);
    QCOMPARE(okno.seKol->value(), 2.5);
  }

  // Clicking into the quantity selects its whole text; a typed quantity above
  // the available one is not taken, Tab goes on to the document number, and
  // a typed point is the decimal comma.
  void tipkanje() {
    TAIzdaja okno(T.Main->ini);
    okno.PokaziArtikel("T", "Tipke", "KOS", 2.5);
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    auto* vnos = okno.seKol->findChild<QLineEdit*>();
    QTest::mouseClick(vnos, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(vnos->selectedText(), QString("0,0000"));
    QTest::keyClicks(vnos, "9");
    QTest::keyClick(&okno, Qt::Key_Tab);
    QTRY_VERIFY(okno.eRacun->hasFocus());
    QVERIFY(okno.seKol->value() <= 2.5);
    QTest::mouseClick(vnos, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(vnos->selectedText(), vnos->text());
    QTest::keyClicks(okno.seKol, "1.25");  // the keypad's point is the decimal comma
    QCOMPARE(okno.seKol->value(), 1.25);
    okno.hide();
  }

  // An issue of 12 over a lot of 10 at 1.2345 and a newer one of 5 at 2.5:
  // 10 at 1.2345 and 2 at 2.5, one movement each with the document number.
  // Then the last 3 without a number: the article is used up, stays in the
  // list with a stock of 0, and the next issue is refused with the message.
  void zgodbaDvePostavki() {
    const int64_t a = T.Artikel("M-1", "Moka", "kg");
    T.Lot(a, Cas(2024, 1, 10, 10), 10, 1.2345);
    Kupi(a, 5, 2.5, Cas(2024, 2, 1, 8));
    TIzid izid = Izdaj(a, 12, "R-7", Cas(2024, 3, 1, 12, 30));
    QVERIFY(izid.Odprto);
    QCOMPARE(izid.NaVoljo, QString("15"));
    QCOMPARE(izid.Najvec, 15.0);
    QCOMPARE(izid.Postavke, QList<int64_t>({1, 2}));
    QCOMPARE(T.Vrstice(IzberiZalogo),
             QStringList({"1|1|2024-01-10 10:00:00|10|1.2345|10", "2|1|2024-02-01 08:00:00|5|2.5|2"}));
    QCOMPARE(T.Vrstice(IzberiPromet).mid(2),
             QStringList({"3|1|2024-03-01 12:30:00|10|1.2345|1|R-7", "4|1|2024-03-01 12:30:00|2|2.5|1|R-7"}));
    // bought 10 x 1.2345 + 5 x 2.5 = 24.845; issued 12.345 + 5 = 17.345; left 3 x 2.5 = 7.5;
    // the grouped price is 24.845 / 15 = 1.65633...
    QCOMPARE(T.Seznam(a), QStringList({"1,6563 €|15|24,8450 €|12|17,3450 €|3|7,5000 €"}));
    QCOMPARE(T.Main->eVrednostZaloge->text(), QString("7,5000 €"));

    izid = Izdaj(a, 3, "", Cas(2024, 3, 2));
    QCOMPARE(izid.NaVoljo, QString("3"));
    QCOMPARE(izid.Postavke, QList<int64_t>({2}));
    QCOMPARE(T.Vrstice(IzberiZalogo).last(), QString("2|1|2024-02-01 08:00:00|5|2.5|5"));
    QCOMPARE(T.Vrstice(IzberiPromet).last(), QString("5|1|2024-03-02 00:00:00|3|2.5|1|NULL"));
    QCOMPARE(T.Seznam(a), QStringList({"1,6563 €|15|24,8450 €|15|24,8450 €|0|0,0000 €"}));
    QCOMPARE(T.Main->eVrednostZaloge->text(), QString("0,0000 €"));

    const QStringList promet = T.Vrstice(IzberiPromet);
    izid = Izdaj(a, 1, "", Cas(2024, 3, 3));
    QVERIFY(!izid.Odprto);
    QCOMPARE(izid.Sporocilo, BesediloPorabljeno);
    QCOMPARE(T.Vrstice(IzberiPromet), promet);
  }

  // Lots bought out of date order are issued by date; lots with equal dates
  // in the order they were entered. 7.5 from 4 at 3 (10 May), 2 at 5 (1 May,
  // entered later), 1 at 7 and 1 at 6 (both 20 May 10:00): 2 at 5, 4 at 3,
  // 1 at 7 and 0.5 at 6 — issued value 10 + 12 + 7 + 3 = 32.
  void zgodbaVrstniRed() {
    const int64_t a = T.Artikel("V-1", "Vijak");
    T.Lot(a, Cas(2024, 5, 10, 9), 4, 3);
    Kupi(a, 2, 5, Cas(2024, 5, 1, 9));
    Kupi(a, 1, 7, Cas(2024, 5, 20, 10));
    Kupi(a, 1, 6, Cas(2024, 5, 20, 10));
    const TIzid izid = Izdaj(a, 7.5, "D-1", Cas(2024, 6, 1));
    QCOMPARE(izid.Postavke, QList<int64_t>({2, 1, 3, 4}));
    QCOMPARE(T.Vrstice("select id, poraba from zaloga order by id"), QStringList({"1|4", "2|2", "3|1", "4|0.5"}));
    QCOMPARE(T.Vrstice("select id, kol, cena, izdaja, racun from promet where izdaja=1 order by id"),
             QStringList({"5|2|5|1|D-1", "6|4|3|1|D-1", "7|1|7|1|D-1", "8|0.5|6|1|D-1"}));
    // bought 12 + 10 + 7 + 6 = 35 over 8 (average 4.375), 0.5 x 6 = 3 left
    QCOMPARE(T.Seznam(a), QStringList({"4,3750 €|8|35,0000 €|7,5|32,0000 €|0,5|3,0000 €"}));
  }

  // 0.7 and then 0.3 of a lot of 1 at 0.3333 empty it: nothing is left to
  // issue. A correction to 2.5 at 0.3334 opens it again for 1.5, which
  // empties it once more: 2.5 x 0.3334 = 0.8335 bought and issued.
  void zgodbaPopravek() {
    const int64_t a = T.Artikel("D-4", "Drobno");
    T.Lot(a, Cas(2024, 1, 1), 1, 0.3333);
    QVERIFY(Izdaj(a, 0.7, "A", Cas(2024, 1, 2)).Odprto);
    TIzid izid = Izdaj(a, 0.3, "B", Cas(2024, 1, 3));
    QCOMPARE(izid.NaVoljo, QString("0,3"));
    QCOMPARE(izid.Najvec, 0.3);
    QCOMPARE(T.Vrstice("select kol - poraba from zaloga"), QStringList({"0"}));
    QCOMPARE(T.Vrstice("select count(*) from zaloga where (kol - poraba) > 0"), QStringList({"0"}));
    QCOMPARE(T.Vrstice("select kol, cena, racun from promet where izdaja=1 order by id"),
             QStringList({"0.7|0.3333|A", "0.3|0.3333|B"}));
    QCOMPARE(Izdaj(a, 0.1, "C", Cas(2024, 1, 4)).Sporocilo, BesediloPorabljeno);

    T.Izberi(a, true);
    bool odprto = false;
    ObOdprtju([&](QWidget* w) {
      auto* okno = qobject_cast<TANabava*>(w);
      QVERIFY(okno);
      odprto = true;
      QCOMPARE(okno->seKol->value(), 1.0);
      QCOMPARE(okno->veCena->value(), 0.3333);
      okno->seKol->setValue(2.5);
      okno->veCena->setValue(0.3334);
      okno->dtDatum->setDate(QDate(2024, 1, 5));
      okno->dtCas->setTime(QTime(7, 0));
      okno->sbShrani->click();
      okno->accept();
    });
    T.Main->popUrediPostavko->trigger();
    QVERIFY(odprto);
    QCOMPARE(T.Vrstice(IzberiZalogo), QStringList({"1|1|2024-01-01 00:00:00|2.5|0.3334|1"}));
    QCOMPARE(T.Vrstice(IzberiPromet).last(), QString("4|1|2024-01-05 07:00:00|2.5|0.3334|2|NULL"));

    izid = Izdaj(a, 1.5, "R-9", Cas(2024, 1, 6));
    QCOMPARE(izid.NaVoljo, QString("1,5"));
    QCOMPARE(T.Vrstice(IzberiZalogo), QStringList({"1|1|2024-01-01 00:00:00|2.5|0.3334|2.5"}));
    QCOMPARE(T.Vrstice(IzberiPromet).last(), QString("5|1|2024-01-06 00:00:00|1.5|0.3334|1|R-9"));
    T.Izberi(a);
    QCOMPARE(T.Seznam(a), QStringList({"0,3334 €|2,5|0,8335 €|2,5|0,8335 €|0|0,0000 €"}));
  }

  // A quantity of 0 writes nothing and closes the window.
  void nicKolicine() {
    const int64_t a = T.Artikel("Z-0", "Nič");
    T.Lot(a, Cas(2024, 1, 1), 3, 1);
    const QStringList promet = T.Vrstice(IzberiPromet);
    const TIzid izid = Izdaj(a, 0, "X", Cas(2024, 1, 2));
    QVERIFY(izid.Odprto);
    QCOMPARE(T.Vrstice(IzberiPromet), promet);
    QCOMPARE(T.Vrstice("select poraba from zaloga"), QStringList({"0"}));
  }

  // A failure at any statement of an issue of 17 over lots of 5, 10 and 10
  // leaves lots and movements exactly as before; the error reaches the
  // standard error box, the window stays open with its lots, and a second
  // press issues once.
  void napakaSredIzdaje_data() {
    QTest::addColumn<QString>("stavek");
    QTest::addColumn<int>("n");
    QTest::newRow("start") << "START TRANSACTION" << 1;
    QTest::newRow("second lot's update") << "update zaloga" << 2;
    QTest::newRow("second movement") << "insert into promet" << 2;
    QTest::newRow("last movement") << "insert into promet" << 3;
    QTest::newRow("commit") << "COMMIT" << 1;
  }
  void napakaSredIzdaje() {
    QFETCH(QString, stavek);
    QFETCH(int, n);
    const int64_t a = T.Artikel("N-17", "Napaka");
    T.Lot(a, Cas(2024, 1, 1), 5, 1);
    T.Lot(a, Cas(2024, 1, 2), 10, 2);
    T.Lot(a, Cas(2024, 1, 3), 10, 3);
    const QStringList zaloga = T.Vrstice(IzberiZalogo);
    const QStringList promet = T.Vrstice(IzberiPromet);
    auto okno = Okno(a);
    okno->seKol->setValue(17);
    okno->eRacun->setText("R-17");
    okno->dtDatum->setDate(QDate(2024, 2, 1));
    okno->dtCas->setTime(QTime(9, 0));
    {
      TNapakaStroja stroj(stavek.toStdString(), n);
      okno->sbIzdaj->click();
      QCOMPARE(stroj.Zadetkov(), n);
    }
    QCOMPARE(T.Napake, QStringList({BesediloNapake(veltrane::EMRVException(TNapakaStroja::Koda, "Injected failure"))}));
    T.Napake.clear();
    QVERIFY(okno->isVisible());
    QCOMPARE(T.Vrstice(IzberiZalogo), zaloga);
    QCOMPARE(T.Vrstice(IzberiPromet), promet);
    QCOMPARE(okno->Postavke().size(), size_t(3));
    QCOMPARE(okno->lKol->text(), QString("25"));

    okno->sbIzdaj->click();
    QCOMPARE(okno->result(), int(QDialog::Accepted));
    QCOMPARE(T.Vrstice("select poraba from zaloga order by id"), QStringList({"5", "10", "2"}));
    QCOMPARE(T.Vrstice("select kol, cena, racun from promet where izdaja=1 order by id"),
             QStringList({"5|1|R-17", "10|2|R-17", "2|3|R-17"}));
  }

  // After a failed issue the window reads its lots again: when the stock
  // changed behind it, the second press issues from what is stored now and
  // the available quantity and its bound follow.
  void ponovnoNalozi() {
    const int64_t a = T.Artikel("N-2", "Nalaganje");
    T.Lot(a, Cas(2024, 1, 1), 5, 1);
    T.Lot(a, Cas(2024, 1, 2), 10, 2);
    auto okno = Okno(a);
    QCOMPARE(okno->Postavke().size(), size_t(2));
    T.Mapa->Izvedi("update zaloga set poraba = 5 where id = 1");
    okno->seKol->setValue(8);
    {
      TNapakaStroja stroj("insert into promet", 1);
      okno->sbIzdaj->click();
    }
    QCOMPARE(T.Napake.size(), 1);
    T.Napake.clear();
    QCOMPARE(okno->Postavke().size(), size_t(1));
    QCOMPARE(okno->lKol->text(), QString("10"));
    QCOMPARE(okno->seKol->maximum(), 10.0);
    okno->sbIzdaj->click();
    QCOMPARE(T.Vrstice("select poraba from zaloga order by id"), QStringList({"5", "8"}));
    QCOMPARE(T.Vrstice("select kol, cena from promet where izdaja=1"), QStringList({"8|2"}));
  }

  // A child process issues 1.5 at a time over lots of 1 (each issue touches
  // two lots) and is killed at a random moment, again and again. After each
  // kill every issue is in the file whole or not at all: each document
  // number's movements add up to 1.5, the lots' consumption equals the
  // movements' sum, and every issue the child reported done is there.
  void ubijIzdajo() {
    T.Main.reset();  // the child must be the file's only writer
    const int64_t a = T.Artikel("K-1", "Kill");
    for (int i = 0; i < 240; ++i) T.Lot(a, Cas(2024, 1, 1).addSecs(i), 1, 1 + i / 100.0);
    const quint32 seme = qEnvironmentVariableIntValue("LORVEK_KILL_SEED")
                             ? qEnvironmentVariableIntValue("LORVEK_KILL_SEED")
                             : QRandomGenerator::global()->generate();
    const int krogov =
        qEnvironmentVariableIsSet("LORVEK_KILL_COUNT") ? qEnvironmentVariableIntValue("LORVEK_KILL_COUNT") : 6;
    qInfo("LORVEK_KILL_SEED=%u LORVEK_KILL_COUNT=%d", seme, krogov);
    QRandomGenerator nakljucno(seme);
    int izdanih = 0;      // issues found in the file after the last kill
    int medIzdajo = 0;  // kills that came while an issue was being written
    for (int krog = 0; krog < krogov; ++krog) {
      QProcess otrok;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("LORVEK_IZDAJA_OTROK", QString::number(krog));
      env.insert("LORVEK_DATA_DIR", T.Mapa->Pot());
      otrok.setProcessEnvironment(env);
      otrok.start(QCoreApplication::applicationFilePath(), {});
      QVERIFY(otrok.waitForStarted());
      // Killed at a random moment once it has issued at least once.
      QByteArray izpis;
      while (izpis.count('\n') < 3 && otrok.waitForReadyRead(60000)) izpis += otrok.readAllStandardOutput();
      QVERIFY2(izpis.count('\n') >= 3, izpis.constData());
      QTest::qWait(static_cast<int>(nakljucno.bounded(500)));
      otrok.kill();
      QVERIFY(otrok.waitForFinished(30000));
      izpis += otrok.readAllStandardOutput();
      const QStringList javljeno = QString::fromUtf8(izpis).split('\n', Qt::SkipEmptyParts);
      QVERIFY2(!javljeno.contains("napaka"), qPrintable(otrok.readAllStandardError()));
      // "+n" when issue n began, "n" when it was done; the first line says ready.
      const int potrjenih = static_cast<int>(javljeno.filter(QRegularExpression("^\\d+$")).size());
      if (javljeno.last().startsWith('+')) ++medIzdajo;

      const QStringList skupine =
          T.Vrstice("select racun, count(*), sum(kol) from promet where izdaja=1 group by racun");
      for (const QString& s : skupine) QCOMPARE(s.section('|', 2), QString("1.5"));
      const int zdaj = static_cast<int>(skupine.size());
      QVERIFY2(zdaj - izdanih >= potrjenih && zdaj - izdanih <= potrjenih + 1,
               qPrintable(QString("round %1: %2 reported, %3 found").arg(krog).arg(potrjenih).arg(zdaj - izdanih)));
      izdanih = zdaj;
      const double poraba = T.Vrstice("select sum(poraba) from zaloga").value(0).toDouble();
      QCOMPARE(poraba, 1.5 * zdaj);
      QCOMPARE(T.Vrstice("select count(*) from zaloga where poraba > kol"), QStringList({"0"}));
    }
    qInfo("%d issues in the file after %d kills, %d of them during an issue", izdanih, krogov, medIzdajo);
  }

  void posnetek() {
    const int64_t a = T.Artikel("ČŠŽ-20", "Čokoladni bonboni z lešniki, škatla 250 g", "škatla");
    T.Lot(a, Cas(2024, 1, 1), 12.5, 3.4567);
    TAIzdaja okno(T.Main->ini);
    okno.ZalogaId = a;
    okno.PokaziArtikel("ČŠŽ-20", "Čokoladni bonboni z lešniki, škatla 250 g", "škatla", 12.5);
    okno.seKol->setValue(2.25);
    okno.eRacun->setText("2024-0017");
    okno.dtDatum->setDate(QDate(2024, 12, 24));
    okno.dtCas->setTime(QTime(16, 5, 9));
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    const QString pot = Posnetek(&okno, "lorvek-izdaja.png");
    QVERIFY(!pot.isEmpty());
    qInfo("screenshot: %s", qPrintable(pot));
    okno.hide();
  }
};

// The child of the kill test: opens the program's database as the program
// does and issues 1.5 at a time until it is killed, saying "pripravljen"
// once ready, then "+n" as issue n begins and "n" once it is done.
static int IzdajajDoKonca(const QString& krog) {
  try {
    TAMain main;
    std::printf("pripravljen\n");
    std::fflush(stdout);
    for (int n = 0;; ++n) {
      TAIzdaja okno(main.ini);
      okno.ZalogaId = 1;
      okno.PokaziArtikel("K-1", "Kill", "KOS", ZalogaArtikla(main.sql(), 1));
      okno.NaloziPostavke();
      okno.seKol->setValue(1.5);
      if (okno.seKol->value() != 1.5) return 0;  // used up
      okno.eRacun->setText(krog + "-" + QString::number(n));
      std::printf("+%d\n", n);
      std::fflush(stdout);
      okno.sbIzdajClick();
      std::printf("%d\n", n);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::printf("napaka\n");
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (qEnvironmentVariableIsSet("LORVEK_IZDAJA_OTROK")) {
    qputenv("LORVEK_UPDATE_URL", "none");
    return IzdajajDoKonca(qEnvironmentVariable("LORVEK_IZDAJA_OTROK"));
  }
  TestIzdaja test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_Izdaja.moc"
