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
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <functional>
#include <memory>

#include "Aplikacija.h"
#include "Main.h"
#include "ZalogaDodaj.h"
#include "siMsgDlg.h"

using veltrane::TMRVQuery;

namespace {

// Runs `action` on the modal window as soon as it is shown.
void ObOdprtju(std::function<void(QWidget*)> action) {
  QTimer::singleShot(0, [action] {
    QWidget* w = QApplication::activeModalWidget();
    QVERIFY(w);
    action(w);
  });
}

// Answers the message shown next, if one is, with OK and keeps its caption and text.
struct TSporocilo {
  QString Naslov;
  QString Besedilo;
  bool SamoOK = false;
};
void ZajemiSporocilo(TSporocilo& s) {
  QTimer::singleShot(0, [&s] {
    auto* dlg = qobject_cast<TDlg*>(QApplication::activeModalWidget());
    if (!dlg) return;
    s.Naslov = dlg->windowTitle();
    s.Besedilo = dlg->lSporocilo->text();
    s.SamoOK = dlg->sbOK->isVisible() && !dlg->sbDa->isVisible();
    dlg->sbOK->click();
  });
}

// A field as text: integers and floats as numbers (15 digits), date-times as
// d.M.yyyy H:mm:ss, null as NULL.
QString Vrednost(const veltrane::TMRVField& f) {
  const auto& v = f.Value().Get();
  if (std::holds_alternative<std::monostate>(v)) return "NULL";
  if (std::holds_alternative<veltrane::TMRVTimeStamp>(v)) {
    const auto d = veltrane::MRVDecodeTimeStamp(f.AsDateTime());
    return QString("%1.%2.%3 %4:%5:%6")
        .arg(d.Day)
        .arg(d.Month)
        .arg(d.Year)
        .arg(d.Hour)
        .arg(d.Minute, 2, 10, QChar('0'))
        .arg(d.Second, 2, 10, QChar('0'));
  }
  if (std::holds_alternative<double>(v) || std::holds_alternative<veltrane::TMRVCurrencyUnits>(v))
    return QString::number(f.AsFloat(), 'g', 15);
  return QString::fromStdString(f.AsString());
}

// Every row of a query, its fields joined by '|'.
QStringList Vrstice(TMRVQuery& q, const char* sql) {
  q.SQL().SetText(sql);
  q.Open();
  QStringList out;
  while (!q.Eof()) {
    QStringList polja;
    for (int i = 0; i < q.FieldCount(); ++i) polja << Vrednost(q.Field(i));
    out << polja.join('|');
    q.Next();
  }
  q.Close();
  return out;
}

void Izvedi(TMRVQuery& q, const char* sql) {
  q.SQL().SetText(sql);
  q.ExecSQL();
}

const char* const IzberiArtikle = "select id, skladisca_id, sifra, naziv, em from artikli order by id";
const char* const IzberiZalogo = "select id, artikli_id, datum, kol, cena, poraba from zaloga order by id";
const char* const IzberiPromet = "select id, artikli_id, datum, kol, cena, izdaja, racun from promet order by id";
const char* const UstvariZalogo =
    "CREATE TABLE zaloga (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
    "poraba EXTENDED DEFAULT 0, PRIMARY KEY iId (id), INDEX iAId (artikli_id));";
const char* const UstvariPromet =
    "CREATE TABLE promet (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
    "izdaja SHORTINT DEFAULT 0, racun VARCHAR(20), PRIMARY KEY iId (id), INDEX iAid (artikli_id));";

QString Posnetek(QWidget* w, const QString& ime) {
  const QString pot = QDir(qEnvironmentVariable("LORVEK_TEST_TMP", QDir::tempPath())).filePath(ime);
  return w->grab().save(pot) ? pot : QString();
}

}  // namespace

class TestZalogaDodaj : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  std::unique_ptr<TAMain> FMain;
  QStringList FNapake;
  int FStevec = 0;

  // A main window on a fresh data folder: the database is created at its start.
  TAMain& Zacni() {
    const QString podatki = FDir.filePath(QString("podatki-%1").arg(++FStevec));
    qputenv("LORVEK_DATA_DIR", podatki.toUtf8());
    FMain = std::make_unique<TAMain>();
    return *FMain;
  }
  TMRVQuery& sql() { return FMain->sql(); }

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
  // The message the engine gives for `sql` run directly.
  QString NapakaStroja(const char* sql) {
    try {
      Izvedi(this->sql(), sql);
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return "<no error>";
  }

 private slots:
  void initTestCase() {
    QVERIFY(FDir.isValid());
    qputenv("LORVEK_UPDATE_URL", "none");  // no update check
    NastaviZaslonDpi(96);
    NastaviPrikazNapake([this](const QString& text) { FNapake << text; });
  }
  void cleanupTestCase() {
    NastaviPrikazNapake(nullptr);
    NastaviZaslonDpi(std::nullopt);
  }
  void init() {
    FNapake.clear();
    Zacni();
  }
  void cleanup() {
    FMain.reset();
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
    Izvedi(sql(), "insert into skladisca (naziv) values ('Glavno')");
    FMain->OsveziSkladisca();
    okno.NapolniSkladisca(*FMain->cbSkladisce);
    QStringList vnosi;
    for (int i = 0; i < okno.cbSkladisce->count(); ++i) vnosi << okno.cbSkladisce->itemText(i);
    QCOMPARE(vnosi, QStringList({"1 - Skladišče", "2 - Glavno"}));
    QCOMPARE(okno.cbSkladisce->currentIndex(), 0);
    // With neither flag the button only closes the window.
    okno.sbShrani->click();
    QCOMPARE(okno.result(), int(QDialog::Accepted));
    QCOMPARE(Vrstice(sql(), IzberiArtikle), QStringList());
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
    QTest::keyClicks(cena, "1,2345");
    QCOMPARE(okno.veCena->value(), 1.2345);
    QCOMPARE(okno.lVrednost->text(), QString("3,0862 €"));
    QTest::mouseClick(cena, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_COMPARE(cena->selectedText(), QString("1,2345"));
    okno.hide();
  }

  // The main window's button opens the window; a save writes the article,
  // its lot and its purchase movement, and the list shows the article.
  void novArtikel() {
    Izvedi(sql(), "insert into skladisca (naziv) values ('Glavno')");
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
    QCOMPARE(Vrstice(sql(), IzberiArtikle), QStringList({"1|2|A-1|Čokolada mlečna|KOS"}));
    QCOMPARE(Vrstice(sql(), IzberiZalogo), QStringList({"1|1|15.3.2024 13:45:07|2.5|1.2345|0"}));
    QCOMPARE(Vrstice(sql(), IzberiPromet), QStringList({"1|1|15.3.2024 13:45:07|2.5|1.2345|0|NULL"}));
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
    QCOMPARE(Vrstice(sql(), IzberiArtikle),
             QStringList({"1|2|A-1|Čokolada mlečna|KOS", "2|1|A-1|NULL|NULL"}));
    QCOMPARE(Vrstice(sql(), IzberiZalogo).last(), QString("2|2|15.3.2024 0:00:59|0|0|0"));
    QCOMPARE(Vrstice(sql(), IzberiPromet).last(), QString("2|2|15.3.2024 0:00:59|0|0|0|NULL"));
  }

  // Each guarded write names itself in the message with the engine's text;
  // the window stays open and the database keeps nothing of the save.
  void sporocila_data() {
    QTest::addColumn<QString>("koda");
    QTest::addColumn<QString>("naziv");
    QTest::addColumn<QString>("pokvari");  // a statement run before the save
    QTest::addColumn<QString>("stavek");    // the failing statement, run alone for its message
    QTest::newRow("201 text outside the code page")
        << "Koda 201:" << "Ωmega" << ""
        << "insert into artikli (naziv) values (:naziv)";
    QTest::newRow("202 no lot table") << "Koda 202:" << "Vijak" << "DROP TABLE zaloga"
                                      << "insert into zaloga (kol) values (1)";
    QTest::newRow("203 no movement table") << "Koda 203:" << "Vijak" << "DROP TABLE promet"
                                           << "insert into promet (kol) values (1)";
  }
  void sporocila() {
    QFETCH(QString, koda);
    QFETCH(QString, naziv);
    QFETCH(QString, pokvari);
    QFETCH(QString, stavek);
    if (!pokvari.isEmpty()) Izvedi(sql(), pokvari.toUtf8().constData());
    QString pricakovano;
    if (koda == "Koda 201:") {
      try {
        sql().SQL().SetText(stavek.toStdString());
        sql().ParamByName("naziv").SetAsString(naziv.toStdString());
        pricakovano = "<no error>";
      } catch (const std::exception& e) {
        pricakovano = QString::fromUtf8(e.what());
      }
    } else {
      pricakovano = NapakaStroja(stavek.toUtf8().constData());
    }
    QVERIFY(!pricakovano.isEmpty() && pricakovano != "<no error>");

    auto okno = NovoOkno();
    Izpolni(*okno, "V-1", naziv, 4, 0.25);
    const TSporocilo s = Shrani(*okno);
    QCOMPARE(s.Naslov, QString("Napaka"));
    QVERIFY(s.SamoOK);
    QCOMPARE(s.Besedilo, koda + "\n" + pricakovano);
    QCOMPARE(okno->result(), int(QDialog::Rejected));  // still open
    QCOMPARE(Vrstice(sql(), "select count(*) from artikli"), QStringList({"0"}));
    if (pokvari != "DROP TABLE zaloga")
      QCOMPARE(Vrstice(sql(), "select count(*) from zaloga"), QStringList({"0"}));

    // Corrected, the same window saves the article once.
    if (koda == "Koda 201:") okno->eNaziv->setText("Omega");
    if (pokvari == "DROP TABLE zaloga") Izvedi(sql(), UstvariZalogo);
    if (pokvari == "DROP TABLE promet") Izvedi(sql(), UstvariPromet);
    QCOMPARE(Shrani(*okno).Besedilo, QString());
    QCOMPARE(okno->result(), int(QDialog::Accepted));
    const QStringList artikli = Vrstice(sql(), "select id from artikli");
    QCOMPARE(artikli.size(), 1);
    QCOMPARE(Vrstice(sql(), "select artikli_id, kol, cena from zaloga"), QStringList({artikli[0] + "|4|0.25"}));
    QCOMPARE(Vrstice(sql(), "select artikli_id, kol, cena, izdaja from promet"),
             QStringList({artikli[0] + "|4|0.25|0"}));
  }

  // A save made to fail in its second write leaves no article behind, also
  // when other articles exist, and a later save gives the next id.
  void neuspesnoShranjevanje() {
    auto prvo = NovoOkno();
    Izpolni(*prvo, "P-1", "Prvi", 1, 1);
    QCOMPARE(Shrani(*prvo).Besedilo, QString());
    const QStringList artikli = Vrstice(sql(), IzberiArtikle);
    const QStringList zaloga = Vrstice(sql(), IzberiZalogo);
    const QStringList promet = Vrstice(sql(), IzberiPromet);

    Izvedi(sql(), "DROP TABLE promet");
    auto okno = NovoOkno();
    Izpolni(*okno, "D-1", "Drugi", 7, 3);
    QVERIFY(Shrani(*okno).Besedilo.startsWith("Koda 203:\n"));
    QCOMPARE(Vrstice(sql(), IzberiArtikle), artikli);
    QCOMPARE(Vrstice(sql(), IzberiZalogo), zaloga);
    // Pressing again, still failing, adds nothing either.
    QVERIFY(Shrani(*okno).Besedilo.startsWith("Koda 203:\n"));
    QCOMPARE(Vrstice(sql(), IzberiArtikle), artikli);
    QCOMPARE(Vrstice(sql(), IzberiZalogo), zaloga);

    Izvedi(sql(), UstvariPromet);
    QCOMPARE(Shrani(*okno).Besedilo, QString());
    const QStringList po = Vrstice(sql(), "select a.sifra, z.kol, z.cena from artikli a inner join zaloga z "
                                          "on (a.id = z.artikli_id) order by a.id");
    QCOMPARE(po, QStringList({"P-1|1|1", "D-1|7|3"}));
    QCOMPARE(Vrstice(sql(), "select count(*) from artikli"), QStringList({"2"}));
    QCOMPARE(Vrstice(sql(), "select count(*) from promet"), QStringList({"1"}));  // the table was new
    Q_UNUSED(promet);
  }

  // Editing shows the article's header data alone and changes only its row.
  void urejanje() {
    Izvedi(sql(), "insert into skladisca (naziv) values ('Glavno')");
    FMain->OsveziSkladisca();
    auto novo = NovoOkno();
    Izpolni(*novo, "U-1", "Urejen", 3, 2);
    QCOMPARE(Shrani(*novo).Besedilo, QString());
    auto drugo = NovoOkno();
    Izpolni(*drugo, "U-2", "Drugi", 1, 1);
    QCOMPARE(Shrani(*drugo).Besedilo, QString());
    const QStringList zaloga = Vrstice(sql(), IzberiZalogo);
    const QStringList promet = Vrstice(sql(), IzberiPromet);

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
    OdpriUrejanjeArtikla(FMain->ini, *FMain->cbSkladisce, TArtikel{1, 2, "U-1", "Urejen", "kg"}, FMain.get());
    QVERIFY(odprto);
    QCOMPARE(Vrstice(sql(), IzberiArtikle), QStringList({"1|1|U-1b|Urejen artikel|KOS", "2|1|U-2|Drugi|KOS"}));
    QCOMPARE(Vrstice(sql(), IzberiZalogo), zaloga);
    QCOMPARE(Vrstice(sql(), IzberiPromet), promet);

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
    QCOMPARE(Vrstice(sql(), IzberiArtikle), QStringList({"1|1|U-1b|Urejen artikel|KOS", "2|1|U-2|Drugi|KOS"}));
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
