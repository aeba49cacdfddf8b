// Editing and deleting an article from the main window, on a real database
// in a temporary data folder: every way of opening each command, the edit
// window filled from the selected row, the question before a deletion and
// its answers, everything read back through SQL; an article whose warehouse
// is not in the list keeps it; a deletion that fails at any statement leaves
// every row as it was.
#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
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

// Two warehouses and three articles: Moka (warehouse 1) with two lots, one
// partly issued, and their three movements; Sladkor (warehouse 2) and Sol
// (warehouse 1) with one lot and one purchase each.
void Napolni(TPodatkovnaMapa& mapa) {
  mapa.Izvedi("insert into skladisca (naziv) values ('Trgovina')");
  const char* artikel = "insert into artikli (skladisca_id, sifra, naziv, em) values (:s, :sifra, :naziv, :em)";
  mapa.Izvedi(artikel, {{"s", 1}, {"sifra", "A-1"}, {"naziv", "Moka"}, {"em", "kg"}});
  mapa.Izvedi(artikel, {{"s", 2}, {"sifra", "B-2"}, {"naziv", "Sladkor"}, {"em", "KOS"}});
  mapa.Izvedi(artikel, {{"s", 1}, {"sifra", "C-3"}, {"naziv", "Sol"}, {"em", "KOS"}});
  const char* lot = "insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:a, :d, :kol, :cena, :poraba)";
  const char* gibanje =
      "insert into promet (artikli_id, datum, kol, cena, izdaja, racun) values (:a, :d, :kol, :cena, :izdaja, :racun)";
  auto dan = [](int m, int d) { return QDateTime(QDate(2024, m, d), QTime(9, 30, 15)); };
  mapa.Izvedi(lot, {{"a", 1}, {"d", dan(1, 10)}, {"kol", 10.0}, {"cena", 1.5}, {"poraba", 4.0}});
  mapa.Izvedi(lot, {{"a", 2}, {"d", dan(1, 15)}, {"kol", 3.0}, {"cena", 0.9}, {"poraba", 0.0}});
  mapa.Izvedi(lot, {{"a", 1}, {"d", dan(2, 1)}, {"kol", 5.0}, {"cena", 2.0}, {"poraba", 0.0}});
  mapa.Izvedi(lot, {{"a", 3}, {"d", dan(2, 3)}, {"kol", 1.0}, {"cena", 0.5}, {"poraba", 0.0}});
  mapa.Izvedi(gibanje, {{"a", 1}, {"d", dan(1, 10)}, {"kol", 10.0}, {"cena", 1.5}, {"izdaja", 0}, {"racun", ""}});
  mapa.Izvedi(gibanje, {{"a", 2}, {"d", dan(1, 15)}, {"kol", 3.0}, {"cena", 0.9}, {"izdaja", 0}, {"racun", ""}});
  mapa.Izvedi(gibanje, {{"a", 1}, {"d", dan(1, 20)}, {"kol", 4.0}, {"cena", 1.5}, {"izdaja", 1}, {"racun", "R-7"}});
  mapa.Izvedi(gibanje, {{"a", 1}, {"d", dan(2, 1)}, {"kol", 5.0}, {"cena", 2.0}, {"izdaja", 0}, {"racun", ""}});
  mapa.Izvedi(gibanje, {{"a", 3}, {"d", dan(2, 3)}, {"kol", 1.0}, {"cena", 0.5}, {"izdaja", 0}, {"racun", ""}});
}

// The rows of the list's column "Naziv", in the grid's order.
QStringList Nazivi(const TAMain& okno) {
  QStringList out;
  const QAbstractItemModel* m = okno.grid->model();
  for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, StolpecNaziv).data().toString();
  return out;
}

// The rows of `vrstice` ("id|artikli_id|…") that do not belong to article `id`.
QStringList BrezArtikla(const QStringList& vrstice, const QString& id) {
  QStringList out;
  for (const QString& v : vrstice)
    if (v.section('|', 1, 1) != id) out << v;
  return out;
}

// Whether a modal window showed while `dejanje` ran (it is closed with Esc).
bool OdpreOkno(const std::function<void()>& dejanje) {
  bool odprto = false;
  QTimer casovnik;
  casovnik.setInterval(5);
  QObject::connect(&casovnik, &QTimer::timeout, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      odprto = true;
      QTest::keyClick(w, Qt::Key_Escape);
    }
  });
  casovnik.start();
  dejanje();
  QTest::qWait(20);
  return odprto;
}

}  // namespace

class TestUrejanjeArtikla : public QObject {
  Q_OBJECT

  std::unique_ptr<TPodatkovnaMapa> FMapa;
  std::unique_ptr<TAMain> FMain;
  QStringList FNapake;

  QStringList Vrstice(const char* sql) { return FMapa->Vrstice(sql); }
  // Every row of the three tables an article owns, for "nothing changed".
  QStringList Stanje() { return Vrstice(IzberiArtikle) + Vrstice(IzberiZalogo) + Vrstice(IzberiPromet); }

  void IzberiVrstico(int vrstica) { FMain->grid->setCurrentIndex(FMain->grid->model()->index(vrstica, 0)); }

  // Opens a command of the selected row the way `kako` names.
  void Odpri(const QString& kako) {
    if (kako == "sbUredi") FMain->sbUredi->click();
    else if (kako == "popUrediArtikel") FMain->popUrediArtikel->trigger();
    else if (kako == "double click") {
      const QRect r = FMain->grid->visualRect(FMain->grid->currentIndex());
      // A real double click: a click, then the second press as a double click.
      QTest::mouseClick(FMain->grid->viewport(), Qt::LeftButton, {}, r.center());
      QTest::mouseDClick(FMain->grid->viewport(), Qt::LeftButton, {}, r.center());
    } else if (kako == "Enter") QTest::keyClick(FMain->grid, Qt::Key_Return);
    else if (kako == "sbZbrisi") FMain->sbZbrisi->click();
    else if (kako == "popZbrisiArtikel") FMain->popZbrisiArtikel->trigger();
    else QFAIL(qPrintable("unknown opener " + kako));
  }

  // Edits the selected row's article through `kako`: `uredi` acts on the
  // shown window and saves it (or not).
  void Uredi(const QString& kako, const std::function<void(TAZalogaDodaj&)>& uredi) {
    TObOknu<TAZalogaDodaj> ob([&](TAZalogaDodaj& okno) {
      uredi(okno);
      if (okno.isVisible()) okno.reject();
    });
    Odpri(kako);
    QVERIFY(ob.Odprto());
  }

 private slots:
  void initTestCase() { PripraviOkolje(FNapake); }
  void cleanupTestCase() { PospraviOkolje(); }
  void init() {
    FNapake.clear();
    FMapa = std::make_unique<TPodatkovnaMapa>();
    Napolni(*FMapa);
    FMain = std::make_unique<TAMain>();
    FMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(FMain.get()));
    QCOMPARE(Nazivi(*FMain), QStringList({"Moka", "Sladkor", "Sol"}));
  }
  void cleanup() {
    FMain.reset();
    FMapa.reset();
    QVERIFY2(FNapake.isEmpty(), qPrintable(FNapake.join("; ")));
  }

  // Each way of opening the editor shows the selected row's article; a save
  // changes its header row alone, and the list shows it after the reload.
  void urejanje_data() {
    QTest::addColumn<QString>("kako");
    QTest::newRow("button") << "sbUredi";
    QTest::newRow("pop-up") << "popUrediArtikel";
    QTest::newRow("double click") << "double click";
    QTest::newRow("Enter") << "Enter";
  }
  void urejanje() {
    QFETCH(QString, kako);
    const QStringList zaloga = Vrstice(IzberiZalogo);
    const QStringList promet = Vrstice(IzberiPromet);
    IzberiVrstico(1);
    Uredi(kako, [&](TAZalogaDodaj& okno) {
      QVERIFY(okno.Urejanje && !okno.Nov);
      QCOMPARE(okno.ArtikliId, int64_t(2));
      QCOMPARE(okno.windowTitle(), QString("Urejanje artikla"));
      QCOMPARE(okno.gPodatki->title(), QString("Podatki o artiklu"));
      QCOMPARE(okno.sbShrani->text(), QString("Shrani"));
      QCOMPARE(okno.eSifra->text(), QString("B-2"));
      QCOMPARE(okno.eNaziv->text(), QString("Sladkor"));
      QCOMPARE(okno.eEM->text(), QString("KOS"));
      QCOMPARE(okno.cbSkladisce->count(), 2);  // without "Vsi"
      QCOMPARE(okno.cbSkladisce->currentText(), QString("2 - Trgovina"));
      QVERIFY(!okno.seKol->isVisible() && !okno.dtDatum->isVisible());
      if (kako == "sbUredi") QVERIFY(!Posnetek(&okno, "lorvek-artikel-urejanje.png").isEmpty());
      okno.eSifra->setText("B-2a");
      okno.eNaziv->setText("Sladkor v prahu");
      okno.eEM->setText("kg");
      okno.cbSkladisce->setCurrentIndex(0);
      okno.sbShrani->click();
    });
    QCOMPARE(Vrstice(IzberiArtikle),
             QStringList({"1|1|A-1|Moka|kg", "2|1|B-2a|Sladkor v prahu|kg", "3|1|C-3|Sol|KOS"}));
    QCOMPARE(Vrstice(IzberiZalogo), zaloga);
    QCOMPARE(Vrstice(IzberiPromet), promet);
    QCOMPARE(Nazivi(*FMain), QStringList({"Moka", "Sladkor v prahu", "Sol"}));
    QCOMPARE(FMain->Izbrana().SkladiscaId, int64_t(1));  // the reload starts at the first row

    // Closing the window without saving changes nothing.
    const QStringList pred = Stanje();
    IzberiVrstico(2);
    Uredi(kako, [](TAZalogaDodaj& okno) { okno.eNaziv->setText("Ne shrani"); });
    QCOMPARE(Stanje(), pred);
  }

  // An article moved to another warehouse leaves a list filtered by its old
  // warehouse; the list then empty, editing and deleting do nothing.
  void premikVDrugoSkladisce() {
    FMain->cbSkladisce->setCurrentIndex(2);  // "2 - Trgovina"
    FMain->Filtriraj();
    QCOMPARE(Nazivi(*FMain), QStringList({"Sladkor"}));
    Uredi("sbUredi", [](TAZalogaDodaj& okno) {
      okno.cbSkladisce->setCurrentIndex(0);
      okno.sbShrani->click();
    });
    QCOMPARE(Vrstice("select skladisca_id from artikli where id=2"), QStringList({"1"}));
    QCOMPARE(Nazivi(*FMain), QStringList());
    QCOMPARE(FMain->Izbrana().Id, int64_t(0));
    const QStringList pred = Stanje();
    for (const QString kako : {"sbUredi", "popUrediArtikel", "Enter", "sbZbrisi", "popZbrisiArtikel"}) {
      QVERIFY2(!OdpreOkno([&] { Odpri(kako); }), qPrintable(kako));
    }
    QCOMPARE(Stanje(), pred);
  }

  // An article whose warehouse is not in the list (gone from the register,
  // or none at all) shows no warehouse and keeps its own when saved; picking
  // an entry still moves it.
  void skladisceNiVSeznamu_data() {
    QTest::addColumn<QString>("skladisce");
    QTest::newRow("deleted warehouse") << "7";
    QTest::newRow("no warehouse") << "NULL";
  }
  void skladisceNiVSeznamu() {
    QFETCH(QString, skladisce);
    FMapa->Izvedi("update artikli set skladisca_id=" + skladisce + " where id=2");
    FMain->OsveziZalogo();
    IzberiVrstico(1);
    Uredi("sbUredi", [](TAZalogaDodaj& okno) {
      QCOMPARE(okno.cbSkladisce->currentIndex(), -1);
      QCOMPARE(okno.cbSkladisce->currentText(), QString());
      okno.eNaziv->setText("Sladkor rjavi");
      okno.sbShrani->click();
      QVERIFY(!okno.isVisible());
    });
    QCOMPARE(Vrstice("select skladisca_id, naziv from artikli where id=2"),
             QStringList({skladisce + "|Sladkor rjavi"}));

    IzberiVrstico(1);
    Uredi("sbUredi", [](TAZalogaDodaj& okno) {
      okno.cbSkladisce->setCurrentIndex(1);
      okno.sbShrani->click();
    });
    QCOMPARE(Vrstice("select skladisca_id, naziv from artikli where id=2"), QStringList({"2|Sladkor rjavi"}));
  }

  // The question names the article; "Da" deletes the article with all its
  // lots and movements and nothing else, "Ne" and Esc change nothing.
  void brisanje_data() {
    QTest::addColumn<QString>("kako");
    QTest::addColumn<int>("odgovor");
    QTest::addColumn<bool>("zbrisano");
    QTest::newRow("button, Da") << "sbZbrisi" << int(TOdgovori::oDa) << true;
    QTest::newRow("pop-up, Da") << "popZbrisiArtikel" << int(TOdgovori::oDa) << true;
    QTest::newRow("button, Ne") << "sbZbrisi" << int(TOdgovori::oNe) << false;
    QTest::newRow("pop-up, Esc") << "popZbrisiArtikel" << int(TOdgovori::oEsc) << false;
  }
  void brisanje() {
    QFETCH(QString, kako);
    QFETCH(int, odgovor);
    QFETCH(bool, zbrisano);
    const QStringList artikli = Vrstice(IzberiArtikle);
    const QStringList zaloga = Vrstice(IzberiZalogo);
    const QStringList promet = Vrstice(IzberiPromet);
    IzberiVrstico(0);
    {
      TOdgovori odgovori({TOdgovori::TOdgovor(odgovor)});
      Odpri(kako);
      QCOMPARE(odgovori.Sporocila.size(), size_t(1));
      QCOMPARE(odgovori.Sporocila[0].Naslov, QString("Potrditev"));
      QCOMPARE(odgovori.Sporocila[0].Besedilo, QString("Resnično želiš izbrisati izbran artikel?\n\nMoka"));
      QVERIFY(!odgovori.Sporocila[0].SamoOK);
    }
    if (zbrisano) {
      QCOMPARE(Vrstice(IzberiArtikle), QStringList({"2|2|B-2|Sladkor|KOS", "3|1|C-3|Sol|KOS"}));
      // lots 1 and 3 and movements 1, 3 and 4 were Moka's
      QCOMPARE(Vrstice(IzberiZalogo), BrezArtikla(zaloga, "1"));
      QCOMPARE(Vrstice(IzberiZalogo).size(), 2);
      QCOMPARE(Vrstice(IzberiPromet), BrezArtikla(promet, "1"));
      QCOMPARE(Vrstice(IzberiPromet).size(), 2);
      QCOMPARE(Nazivi(*FMain), QStringList({"Sladkor", "Sol"}));
      QCOMPARE(FMain->eArtiklov->text(), QString("2"));
    } else {
      QCOMPARE(Vrstice(IzberiArtikle), artikli);
      QCOMPARE(Vrstice(IzberiZalogo), zaloga);
      QCOMPARE(Vrstice(IzberiPromet), promet);
      QCOMPARE(Nazivi(*FMain), QStringList({"Moka", "Sladkor", "Sol"}));
    }
  }

  // A deletion is one transaction: whichever of its statements fails, the
  // standard error box shows the engine's message and every row of the
  // article, its lots and its movements is still there; the next try
  // deletes all of them.
  void brisanjeNeuspesno_data() {
    QTest::addColumn<QString>("stavek");
    QTest::newRow("article") << "delete from artikli";
    QTest::newRow("lots") << "delete from zaloga";
    QTest::newRow("movements") << "delete from promet";
    QTest::newRow("commit") << "COMMIT";
  }
  void brisanjeNeuspesno() {
    QFETCH(QString, stavek);
    const QStringList pred = Stanje();
    IzberiVrstico(2);  // Sol
    {
      TNapakaStroja stroj(stavek.toStdString());
      TOdgovori odgovori({TOdgovori::oDa});
      FMain->sbZbrisi->click();
      QCOMPARE(stroj.Zadetkov(), 1);
      QCOMPARE(odgovori.Sporocila.size(), size_t(1));
    }
    QCOMPARE(FNapake, QStringList({BesediloNapake(veltrane::EMRVException(TNapakaStroja::Koda, "Injected failure"))}));
    FNapake.clear();
    QCOMPARE(Stanje(), pred);
    QCOMPARE(Nazivi(*FMain), QStringList({"Moka", "Sladkor", "Sol"}));

    IzberiVrstico(2);
    TOdgovori odgovori({TOdgovori::oDa});
    FMain->sbZbrisi->click();
    QCOMPARE(Vrstice("select count(*) from artikli where id=3"), QStringList({"0"}));
    QCOMPARE(Vrstice("select count(*) from zaloga where artikli_id=3"), QStringList({"0"}));
    QCOMPARE(Vrstice("select count(*) from promet where artikli_id=3"), QStringList({"0"}));
    QCOMPARE(Nazivi(*FMain), QStringList({"Moka", "Sladkor"}));
  }

  // A real failure part-way (the movement table is gone): the article and
  // its lots stay.
  void brisanjeBrezTabelePrometa() {
    const QStringList artikli = Vrstice(IzberiArtikle);
    const QStringList zaloga = Vrstice(IzberiZalogo);
    FMapa->Izvedi("DROP TABLE promet");
    IzberiVrstico(0);
    TOdgovori odgovori({TOdgovori::oDa});
    FMain->sbZbrisi->click();
    QCOMPARE(FNapake.size(), 1);
    FNapake.clear();
    QCOMPARE(Vrstice(IzberiArtikle), artikli);
    QCOMPARE(Vrstice(IzberiZalogo), zaloga);
  }

  void posnetekVprasanja() {
    IzberiVrstico(1);
    bool odprto = false;
    ObOdprtju([&](QWidget* w) {
      auto* dlg = qobject_cast<TDlg*>(w);
      QVERIFY(dlg);
      odprto = true;
      QVERIFY(!Posnetek(dlg, "lorvek-artikel-brisanje.png").isEmpty());
      dlg->sbNe->click();
    });
    FMain->sbZbrisi->click();
    QVERIFY(odprto);
  }
};

QTEST_MAIN(TestUrejanjeArtikla)
#include "tst_UrejanjeArtikla.moc"
