// The new-article window on a real database in a temporary data folder:
// controls, the value label, a new article with its first purchase read back
// through SQL, the error messages, editing an article's header data, and
// saves that fail part-way and leave nothing behind.
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <functional>
#include <memory>

#include "Aplikacija.h"
#include "Main.h"
#include "ModalnaOkna.h"
#include "PodatkovnaMapa.h"
#include "ZalogaDodaj.h"
#include "siMsgDlg.h"

namespace {

const char* const IzberiArtikle = "select id, skladisca_id, sifra, naziv, em from artikli order by id";
const char* const IzberiZalogo = "select id, artikli_id, datum, kol, cena, poraba from zaloga order by id";
const char* const IzberiPromet = "select id, artikli_id, datum, kol, cena, izdaja, racun from promet order by id";

}  // namespace

class TestZalogaDodaj : public QObject {
  Q_OBJECT

  std::unique_ptr<TPodatkovnaMapa> FMapa;
  std::unique_ptr<TAMain> FMain;
  QStringList FNapake;

  QStringList Vrstice(const char* sql) { return FMapa->Vrstice(sql); }
  void Izvedi(const char* sql) { FMapa->Izvedi(sql); }

  // A window for a new article, filled with one purchase.
  void Izpolni(TAZalogaDodaj& okno, const QString& sifra, const QString& naziv, double kol, double cena) {
    okno.eSifra->setText(sifra);
    okno.eNaziv->setText(naziv);
    okno.seKol->setValue(kol);
    okno.veCena->setValue(cena);
    okno.dtDatum->setDate(QDate(2024, 3, 15));
    okno.dtCas->setTime(QTime(13, 45, 7));
  }
  std::unique_ptr<TAZalogaDodaj> NovoOkno() {
    auto okno = std::make_unique<TAZalogaDodaj>(FMain->ini, FMain.get());
    okno->Nov = true;
    okno->NapolniSkladisca(*FMain->cbSkladisce);
    return okno;
  }
  // Saves the window and answers the message it shows, if any.
  TSporocilo Shrani(TAZalogaDodaj& okno) {
    TSporocilo s;
    ZajemiSporocilo(s);
    okno.sbShrani->click();
    QCoreApplication::processEvents();  // a timer that found no message runs here
    return s;
  }

 private slots:
  void initTestCase() { PripraviOkolje(FNapake); }
  void cleanupTestCase() { PospraviOkolje(); }
  // A main window on a data folder with a fresh database.
  void init() {
    FNapake.clear();
    FMapa = std::make_unique<TPodatkovnaMapa>();
    FMain = std::make_unique<TAMain>();
  }
  void cleanup() {
    FMain.reset();
    FMapa.reset();
    QVERIFY2(FNapake.isEmpty(), qPrintable(FNapake.join("; ")));
  }

  void napisi_data() {
    QTest::addColumn<QString>("ime");
    QTest::addColumn<QString>("napis");
    QTest::newRow("gPodatki") << "gPodatki" << "Podatki o artiklu in nabavi";
    QTest::newRow("lNapisSifra") << "lNapisSifra" << "Šifra:";
    QTest::newRow("lNapisDatum") << "lNapisDatum" << "Datum vnosa:";
    QTest::newRow("lNapisNaziv") << "lNapisNaziv" << "Naziv:";
    QTest::newRow("lNapisKol") << "lNapisKol" << "Količina:";
    QTest::newRow("lNapisEM") << "lNapisEM" << "EM:";
    QTest::newRow("lNapisCena") << "lNapisCena" << "Cena za 1:";
    QTest::newRow("lNapisVrednost") << "lNapisVrednost" << "Vrednost:";
    QTest::newRow("lVrednost") << "lVrednost" << "0";
    QTest::newRow("lNapisSkladisce") << "lNapisSkladisce" << "Skladišče:";
    QTest::newRow("sbShrani") << "sbShrani" << "Dodaj artikel";
    QTest::newRow("eSifra") << "eSifra" << "";
    QTest::newRow("eNaziv") << "eNaziv" << "";
    QTest::newRow("eEM") << "eEM" << "KOS";
  }
  void napisi() {
    QFETCH(QString, ime);
    QFETCH(QString, napis);
    TAZalogaDodaj okno(FMain->ini);
    QObject* o = okno.findChild<QObject*>(ime);
    QVERIFY2(o, qPrintable(ime));
    QString besedilo;
    if (auto* g = qobject_cast<QGroupBox*>(o)) besedilo = g->title();
    else if (auto* l = qobject_cast<QLabel*>(o)) besedilo = l->text();
    else if (auto* b = qobject_cast<QPushButton*>(o)) besedilo = b->text();
    else if (auto* e = qobject_cast<QLineEdit*>(o)) besedilo = e->text();
    QCOMPARE(besedilo, napis);
    // every control lies in the group box
    if (auto* w = qobject_cast<QWidget*>(o); w != okno.gPodatki) QVERIFY(okno.gPodatki->isAncestorOf(w));
  }

  void kontrole() {
    const QDateTime pred = QDateTime::currentDateTime().addSecs(-1);
    TAZalogaDodaj okno(FMain->ini);
    QCOMPARE(okno.objectName(), QString("AZalogaDodaj"));
    QCOMPARE(okno.size(), QSize(473, 241));
    QVERIFY(!okno.Nov && !okno.Urejanje);
    QCOMPARE(okno.font().family(), QString("Tahoma"));
    QCOMPARE(okno.eSifra->maxLength(), 20);
    QCOMPARE(okno.eNaziv->maxLength(), 200);
    QCOMPARE(okno.eEM->maxLength(), 20);
    QVERIFY(okno.eSifra->font().bold() && okno.eNaziv->font().bold() && okno.lVrednost->font().bold());
    QVERIFY(!okno.eEM->font().bold());
    for (QDoubleSpinBox* s : {okno.seKol, okno.veCena}) {
      QCOMPARE(s->decimals(), 4);
      QCOMPARE(s->value(), 0.0);
    }
    QCOMPARE(okno.seKol->minimum(), 0.0);
    // both pickers start now, to the second
    const QDateTime zacetek(okno.dtDatum->date(), okno.dtCas->time());
    QVERIFY(zacetek >= pred && zacetek <= QDateTime::currentDateTime());
    QCOMPARE(okno.dtCas->time().msec(), 0);
    QCOMPARE(okno.dtCas->displayFormat(), QString("H:mm:ss"));
    // the warehouses of the main window without "Vsi", the first selected
    Izvedi("insert into skladisca (naziv) values ('Glavno')");
    FMain->OsveziSkladisca();
    okno.NapolniSkladisca(*FMain->cbSkladisce);
    QStringList vnosi;
    for (int i = 0; i < okno.cbSkladisce->count(); ++i) vnosi << okno.cbSkladisce->itemText(i);
    QCOMPARE(vnosi, QStringList({"1 - Skladišče", "2 - Glavno"}));
    QCOMPARE(okno.cbSkladisce->currentIndex(), 0);
    // With neither flag the button only closes the window.
    okno.sbShrani->click();
    QCOMPARE(okno.result(), int(QDialog::Accepted));
    QCOMPARE(Vrstice(IzberiArtikle), QStringList());
  }

  void vrednost_data() {
    QTest::addColumn<double>("kol");
    QTest::addColumn<double>("cena");
    QTest::addColumn<QString>("besedilo");
    // 12345 x 2.5 = 30862.5 units: ties go to the even unit
    QTest::newRow("tie down") << 2.5 << 1.2345 << "3,0862 €";
    QTest::newRow("tie up") << 1.5 << 0.0001 << "0,0002 €";
    QTest::newRow("half unit") << 0.5 << 0.0001 << "0,0000 €";
    QTest::newRow("above half") << 0.5001 << 0.0001 << "0,0001 €";
    QTest::newRow("0.1 x 0.7") << 0.1 << 0.7 << "0,0700 €";
    QTest::newRow("thousands") << 1000.0 << 1234.5678 << "1.234.567,8000 €";
    QTest::newRow("negative price") << 3.0 << -0.5 << "-1,5000 €";
    QTest::newRow("largest") << 999999999.9999 << 99999999999.9999 << "99.999.999.999.989.900.000,0000 €";
    QTest::newRow("zero") << 0.0 << 5.0 << "0,0000 €";
  }
  void vrednost() {
    QFETCH(double, kol);
    QFETCH(double, cena);
    QFETCH(QString, besedilo);
    TAZalogaDodaj okno(FMain->ini);
    okno.seKol->setValue(kol);
    okno.veCena->setValue(cena);
    QCOMPARE(okno.lVrednost->text(), besedilo);
  }

  // Typing a quantity and a price updates the label; clicking into or
  // entering either field selects its whole text.
  void tipkanje() {
    TAZalogaDodaj okno(FMain->ini);
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    auto* kol = okno.seKol->findChild<QLineEdit*>();
    auto* cena = okno.veCena->findChild<QLineEdit*>();
    QTest::mouseClick(kol, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(kol->selectedText(), QString("0,0000"));
    QTest::keyClicks(kol, "2,5");
    QCOMPARE(okno.seKol->value(), 2.5);
    QTest::keyClick(&okno, Qt::Key_Tab);  // to the unit
    QTest::keyClick(&okno, Qt::Key_Tab);  // to the price
    QTRY_VERIFY(okno.veCena->hasFocus());
    QTRY_COMPARE(cena->selectedText(), QString("0,0000"));
    QTest::keyClicks(okno.veCena, "1.2345");  // the point is taken as the decimal comma
    QCOMPARE(okno.veCena->value(), 1.2345);
    QCOMPARE(okno.lVrednost->text(), QString("3,0862 €"));
    QTest::mouseClick(cena, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(cena->selectedText(), QString("1,2345"));
    okno.hide();
  }

  // The main window's button opens the window; a save writes the article,
  // its lot and its purchase movement, and the list shows the article.
  void novArtikel() {
    Izvedi("insert into skladisca (naziv) values ('Glavno')");
    FMain->OsveziSkladisca();
    bool odprto = false;
    ObOdprtju([&](QWidget* w) {
      auto* okno = qobject_cast<TAZalogaDodaj*>(w);
      QVERIFY(okno);
      odprto = true;
      QVERIFY(okno->Nov && !okno->Urejanje);
      QCOMPARE(okno->cbSkladisce->count(), 2);
      Izpolni(*okno, "A-1", "Čokolada mlečna", 2.5, 1.2345);
      okno->cbSkladisce->setCurrentIndex(1);
      okno->sbShrani->click();
    });
    FMain->sbDodajNov->click();
    QVERIFY(odprto);
    QCOMPARE(Vrstice(IzberiArtikle), QStringList({"1|2|A-1|Čokolada mlečna|KOS"}));
    QCOMPARE(Vrstice(IzberiZalogo), QStringList({"1|1|2024-03-15 13:45:07|2.5|1.2345|0"}));
    QCOMPARE(Vrstice(IzberiPromet), QStringList({"1|1|2024-03-15 13:45:07|2.5|1.2345|0|NULL"}));
    QCOMPARE(FMain->grid->model()->rowCount(), 1);
    // The placement is kept under the window's name.
    QVERIFY(!FMain->ini.Beri("AZalogaDodaj", "NormPos").isEmpty());

    // A second article with the same code, empty name and unit, zero quantity
    // and price: stored as given, its lot on the new id.
    auto okno = NovoOkno();
    Izpolni(*okno, "A-1", "", 0, 0);
    okno->eEM->clear();
    okno->dtCas->setTime(QTime(0, 0, 59));
    QCOMPARE(Shrani(*okno).Besedilo, QString());
    QCOMPARE(okno->result(), int(QDialog::Accepted));
    QCOMPARE(Vrstice(IzberiArtikle),
             QStringList({"1|2|A-1|Čokolada mlečna|KOS", "2|1|A-1|NULL|NULL"}));
    QCOMPARE(Vrstice(IzberiZalogo).last(), QString("2|2|2024-03-15 00:00:59|0|0|0"));
    QCOMPARE(Vrstice(IzberiPromet).last(), QString("2|2|2024-03-15 00:00:59|0|0|0|NULL"));
  }

  // Each guarded write names itself in the message with the engine's text;
  // the statements outside them (the new id, the commit) reach the standard
  // error box. Either way the window stays open, the database keeps nothing
  // of the save, and pressing the button again saves the article once.
  void sporocila_data() {
    QTest::addColumn<QString>("stavek");  // the statement made to fail (the first with this text)
    QTest::addColumn<QString>("naziv");
    QTest::addColumn<QString>("koda");  // empty: the standard error box
    QTest::newRow("text outside the code page") << "" << "Ωmega" << "Koda 201:";
    QTest::newRow("start") << "START TRANSACTION" << "Vijak" << "Koda 201:";
    QTest::newRow("article") << "insert into artikli" << "Vijak" << "Koda 201:";
    QTest::newRow("new id") << "select max(id)" << "Vijak" << "";
    QTest::newRow("lot") << "insert into zaloga" << "Vijak" << "Koda 202:";
    QTest::newRow("movement") << "insert into promet" << "Vijak" << "Koda 203:";
    QTest::newRow("commit") << "COMMIT" << "Vijak" << "";
  }
  void sporocila() {
    QFETCH(QString, stavek);
    QFETCH(QString, naziv);
    QFETCH(QString, koda);
    QString napaka;  // the engine's message for the failure
    if (stavek.isEmpty()) {
      try {
        veltrane::TMRVParam("naziv").SetAsString(naziv.toStdString());
      } catch (const std::exception& e) {
        napaka = QString::fromUtf8(e.what());
      }
    } else {
      napaka = QString::fromUtf8(veltrane::EMRVException(TNapakaStroja::Koda, "Injected failure").what());
    }
    QVERIFY(!napaka.isEmpty());

    TNapakaStroja stroj(stavek.isEmpty() ? std::string("<none>") : stavek.toStdString());
    auto okno = NovoOkno();
    Izpolni(*okno, "V-1", naziv, 4, 0.25);
    const TSporocilo s = Shrani(*okno);
    if (koda.isEmpty()) {
      QCOMPARE(s.Besedilo, QString());
      QCOMPARE(FNapake, QStringList({BesediloNapake(veltrane::EMRVException(TNapakaStroja::Koda, "Injected failure"))}));
      FNapake.clear();
    } else {
      QCOMPARE(s.Naslov, QString("Napaka"));
      QVERIFY(s.SamoOK);
      QCOMPARE(s.Besedilo, koda + "\n" + napaka);
    }
    QCOMPARE(okno->result(), int(QDialog::Rejected));  // still open
    QCOMPARE(Vrstice("select count(*) from artikli"), QStringList({"0"}));
    QCOMPARE(Vrstice("select count(*) from zaloga"), QStringList({"0"}));
    QCOMPARE(Vrstice("select count(*) from promet"), QStringList({"0"}));

    // Corrected (the injected failure strikes once), the same window saves
    // the article once, its lot and movement on its id.
    okno->eNaziv->setText("Vijak");
    QCOMPARE(Shrani(*okno).Besedilo, QString());
    QCOMPARE(okno->result(), int(QDialog::Accepted));
    const QStringList artikli = Vrstice("select id, naziv from artikli");
    QCOMPARE(artikli.size(), 1);
    const QString id = artikli[0].section('|', 0, 0);
    QCOMPARE(artikli[0], id + "|Vijak");
    QCOMPARE(Vrstice("select artikli_id, kol, cena, poraba from zaloga"), QStringList({id + "|4|0.25|0"}));
    QCOMPARE(Vrstice("select artikli_id, kol, cena, izdaja from promet"), QStringList({id + "|4|0.25|0"}));
  }

  // A save whose second write fails for real (its table is gone) leaves no
  // article behind, also when pressed again; the articles before it stay.
  void neuspesnoShranjevanje() {
    auto prvo = NovoOkno();
    Izpolni(*prvo, "P-1", "Prvi", 1, 1);
    QCOMPARE(Shrani(*prvo).Besedilo, QString());
    const QStringList artikli = Vrstice(IzberiArtikle);
    const QStringList promet = Vrstice(IzberiPromet);
    QCOMPARE(artikli.size(), 1);

    Izvedi("DROP TABLE zaloga");
    auto okno = NovoOkno();
    Izpolni(*okno, "D-1", "Drugi", 7, 3);
    for (int poskus = 0; poskus < 2; ++poskus) {
      QVERIFY(Shrani(*okno).Besedilo.startsWith("Koda 202:\n"));
      QCOMPARE(Vrstice(IzberiArtikle), artikli);
      QCOMPARE(Vrstice(IzberiPromet), promet);
    }
  }

  // "Uredi" on a row opens the window on that article's header data alone;
  // saving changes only its row, and the list shows the change.
  void urejanje() {
    // With no row the command does nothing.
    bool odprtoBrezVrstice = false;
    QTimer::singleShot(0, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) odprtoBrezVrstice = true, w->close();
    });
    FMain->sbUredi->click();
    QCoreApplication::processEvents();
    QVERIFY(!odprtoBrezVrstice);

    Izvedi("insert into skladisca (naziv) values ('Glavno')");
    FMain->OsveziSkladisca();
    auto novo = NovoOkno();
    Izpolni(*novo, "U-1", "Urejen", 3, 2);
    novo->eEM->setText("kg");
    novo->cbSkladisce->setCurrentIndex(1);
    QCOMPARE(Shrani(*novo).Besedilo, QString());
    auto drugo = NovoOkno();
    Izpolni(*drugo, "U-2", "Drugi", 1, 1);
    QCOMPARE(Shrani(*drugo).Besedilo, QString());
    FMain->OsveziZalogo();
    QAbstractItemModel* m = FMain->grid->model();
    for (int r = 0; r < m->rowCount() && FMain->Izbrana().Id != 1; ++r) FMain->grid->setCurrentIndex(m->index(r, 0));
    QCOMPARE(FMain->Izbrana().Id, int64_t(1));
    const QStringList zaloga = Vrstice(IzberiZalogo);
    const QStringList promet = Vrstice(IzberiPromet);

    bool odprto = false;
    ObOdprtju([&](QWidget* w) {
      auto* okno = qobject_cast<TAZalogaDodaj*>(w);
      QVERIFY(okno);
      odprto = true;
      QVERIFY(okno->Urejanje && !okno->Nov);
      QCOMPARE(okno->ArtikliId, int64_t(1));
      QCOMPARE(okno->windowTitle(), QString("Urejanje artikla"));
      QCOMPARE(okno->gPodatki->title(), QString("Podatki o artiklu"));
      QCOMPARE(okno->sbShrani->text(), QString("Shrani"));
      QCOMPARE(okno->eSifra->text(), QString("U-1"));
      QCOMPARE(okno->eNaziv->text(), QString("Urejen"));
      QCOMPARE(okno->eEM->text(), QString("kg"));
      QCOMPARE(okno->lNapisEM->x(), 20);
      QCOMPARE(okno->eEM->x(), 65);
      for (QWidget* skrit : std::initializer_list<QWidget*>{
               okno->seKol, okno->lNapisKol, okno->veCena, okno->lNapisCena, okno->lVrednost,
               okno->lNapisVrednost, okno->dtDatum, okno->dtCas, okno->lNapisDatum})
        QVERIFY2(!skrit->isVisible(), qPrintable(skrit->objectName()));
      for (QWidget* viden : std::initializer_list<QWidget*>{okno->eSifra, okno->eNaziv, okno->eEM, okno->lNapisEM,
                                                           okno->cbSkladisce, okno->sbShrani})
        QVERIFY2(viden->isVisible(), qPrintable(viden->objectName()));
      QCOMPARE(okno->cbSkladisce->currentText(), QString("2 - Glavno"));
      QVERIFY(!Posnetek(okno, "lorvek-zaloga-dodaj-urejanje.png").isEmpty());
      okno->eSifra->setText("U-1b");
      okno->eNaziv->setText("Urejen artikel");
      okno->eEM->setText("KOS");
      okno->cbSkladisce->setCurrentIndex(0);
      okno->sbShrani->click();
    });
    FMain->sbUredi->click();
    QVERIFY(odprto);
    QStringList nazivi;
    for (int r = 0; r < m->rowCount(); ++r) nazivi << m->index(r, StolpecNaziv).data().toString();
    nazivi.sort();
    QCOMPARE(nazivi, QStringList({"Drugi", "Urejen artikel"}));
    QCOMPARE(Vrstice(IzberiArtikle), QStringList({"1|1|U-1b|Urejen artikel|KOS", "2|1|U-2|Drugi|KOS"}));
    QCOMPARE(Vrstice(IzberiZalogo), zaloga);
    QCOMPARE(Vrstice(IzberiPromet), promet);

    // A failed update names itself and changes nothing.
    TAZalogaDodaj okno(FMain->ini);
    okno.Urejanje = true;
    okno.ArtikliId = 2;
    okno.PripraviZaUrejanje(TArtikel{2, 1, "U-2", "Drugi", "KOS"});
    okno.NapolniSkladisca(*FMain->cbSkladisce);
    okno.eNaziv->setText("Ωmega");
    const TSporocilo s = Shrani(okno);
    QVERIFY2(s.Besedilo.startsWith("Koda 206:\n"), qPrintable(s.Besedilo));
    QVERIFY(s.Besedilo.size() > 12);
    QCOMPARE(s.Naslov, QString("Napaka"));
    QCOMPARE(okno.result(), int(QDialog::Rejected));
    QCOMPARE(Vrstice(IzberiArtikle), QStringList({"1|1|U-1b|Urejen artikel|KOS", "2|1|U-2|Drugi|KOS"}));
  }

  void posnetek() {
    auto okno = NovoOkno();
    Izpolni(*okno, "ČŠŽ-20", "Čokoladni bonboni z lešniki, škatla 250 g", 12.5, 3.4567);
    okno->show();
    QVERIFY(QTest::qWaitForWindowExposed(okno.get()));
    const QString pot = Posnetek(okno.get(), "lorvek-zaloga-dodaj.png");
    QVERIFY(!pot.isEmpty());
    qInfo("screenshot: %s", qPrintable(pot));
    okno->hide();
  }
};

QTEST_MAIN(TestZalogaDodaj)
#include "tst_ZalogaDodaj.moc"
