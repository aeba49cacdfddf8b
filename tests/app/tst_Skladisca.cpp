// The warehouse register and its name entry window on a real database in a
// temporary data folder: controls and captions, adding, renaming and
// deleting read back through SQL, the two rules of deletion (one warehouse
// remains, only an empty one goes) also when the database changed while the
// question was shown, and the main window's warehouse list after each change.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <memory>

#include "Aplikacija.h"
#include "Main.h"
#include "ModalnaOkna.h"
#include "PodatkovnaMapa.h"
#include "Skladisca.h"
#include "SkladiscaDodaj.h"
#include "siMsgDlg.h"

namespace {

const char* const IzberiSkladisca = "select id, naziv from skladisca order by id";

QStringList Vnosi(const QComboBox& cb) {
  QStringList out;
  for (int i = 0; i < cb.count(); ++i) out << cb.itemText(i);
  return out;
}

// The register's rows as "id|Naziv", in the grid's order.
QStringList Prikazane(const TASkladisca& okno) {
  QStringList out;
  const QAbstractItemModel* m = okno.grid->model();
  for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString() + '|' + m->index(r, 1).data().toString();
  return out;
}

}  // namespace

class TestSkladisca : public QObject {
  Q_OBJECT

  std::unique_ptr<TPodatkovnaMapa> FMapa;
  std::unique_ptr<TAMain> FMain;
  QStringList FNapake;

  QStringList Vrstice(const char* sql) { return FMapa->Vrstice(sql); }
  std::unique_ptr<TASkladisca> Register() {
    return std::make_unique<TASkladisca>([this] { FMain->OsveziSkladisca(); }, FMain.get());
  }
  void IzberiVrstico(TASkladisca& okno, int vrstica) { okno.grid->setCurrentIndex(okno.model->index(vrstica, 0)); }

  // Presses `gumb` of the register and answers the name entry window that
  // opens: types `naziv` and presses `shrani` ("Shrani" or "Prekliči").
  // The caption and the name shown are kept.
  QString FNaslov, FPrikazano;
  void Vnesi(QPushButton* gumb, const QString& naziv, bool shrani = true) {
    FNaslov.clear();
    FPrikazano.clear();
    TObOknu<TASkladiscaDodaj> ob([&](TASkladiscaDodaj& okno) {
      FNaslov = okno.windowTitle();
      FPrikazano = okno.eNaziv->text();
      okno.eNaziv->setText(naziv);
      (shrani ? okno.sbShrani : okno.sbPreklici)->click();
    });
    gumb->click();
    QVERIFY(ob.Odprto());
  }

 private slots:
  void initTestCase() { PripraviOkolje(FNapake); }
  void cleanupTestCase() { PospraviOkolje(); }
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

  void kontrole() {
    auto okno = Register();
    QCOMPARE(okno->objectName(), QString("ASkladisca"));
    QCOMPARE(okno->windowTitle(), QString("Skladišča"));
    QCOMPARE(okno->size(), QSize(669, 418));
    QCOMPARE(okno->model->headerData(0, Qt::Horizontal).toString(), QString("Id"));
    QCOMPARE(okno->model->headerData(1, Qt::Horizontal).toString(), QString("Naziv"));
    QCOMPARE(okno->grid->columnWidth(1), 419);
    QVERIFY(okno->grid->verticalHeader()->isVisibleTo(okno.get()));  // the row indicator
    QCOMPARE(okno->grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(okno->grid->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(okno->sbDodaj->text(), QString("Dodaj"));
    QCOMPARE(okno->sbDodaj->toolTip(), QString("Dodaj skladišče"));
    QCOMPARE(okno->sbUredi->text(), QString("Uredi"));
    QCOMPARE(okno->sbUredi->toolTip(), QString("Uredi izbrano skladišče"));
    QVERIFY(okno->sbZbrisi->text().isEmpty() && !okno->sbZbrisi->icon().isNull());
    QCOMPARE(okno->sbZbrisi->toolTip(), QString("Zbriši izbrano skladišče"));
    QCOMPARE(Prikazane(*okno), QStringList({"1|Skladišče"}));

    TASkladiscaDodaj vnos;
    QCOMPARE(vnos.objectName(), QString("ASkladiscaDodaj"));
    QCOMPARE(vnos.windowTitle(), QString("Dodaj skladišče"));
    QCOMPARE(vnos.size(), QSize(431, 134));
    QCOMPARE(vnos.gPodatki->title(), QString("Podatki skladišča"));
    QCOMPARE(vnos.lNapisNaziv->text(), QString("Naziv:"));
    QCOMPARE(vnos.eNaziv->maxLength(), 200);
    QCOMPARE(vnos.sbPreklici->text(), QString("Prekliči"));
    QCOMPARE(vnos.sbShrani->text(), QString("Shrani"));
    QVERIFY(vnos.sbPreklici->geometry().left() < vnos.sbShrani->geometry().left());
    QVERIFY(vnos.gPodatki->isAncestorOf(vnos.eNaziv));
    // "Shrani" answers OK, "Prekliči" and Esc cancel
    vnos.sbShrani->click();
    QCOMPARE(vnos.result(), int(QDialog::Accepted));
    vnos.sbPreklici->click();
    QCOMPARE(vnos.result(), int(QDialog::Rejected));
  }

  // The main menu opens the register; the stock list is not reloaded after it.
  void izMenija() {
    QAction* meni = FMain->findChild<QAction*>("mmSkladisca");
    QVERIFY(meni);
    FMapa->Izvedi("insert into artikli (skladisca_id, sifra, naziv, em) values (1, 'X', 'Dodan mimo', 'KOS')");
    const QString artiklov = FMain->eArtiklov->text();
    TObOknu<TASkladisca> ob([](TASkladisca& okno) {
      QCOMPARE(Prikazane(okno), QStringList({"1|Skladišče"}));
      okno.reject();
    });
    meni->trigger();
    QVERIFY(ob.Odprto());
    QCOMPARE(FMain->eArtiklov->text(), artiklov);
  }

  // Adding writes the name, shows the new row as the current one and gives
  // the main window's list its entry with "Vsi" selected; cancelling writes
  // nothing; an empty name is accepted.
  void dodajanje() {
    FMain->cbSkladisce->setCurrentIndex(1);
    FMain->Filtriraj();
    auto okno = Register();
    Vnesi(okno->sbDodaj, "Glavno skladišče");
    QCOMPARE(FNaslov, QString("Dodaj skladišče"));
    QCOMPARE(FPrikazano, QString());
    QCOMPARE(Vrstice(IzberiSkladisca), QStringList({"1|Skladišče", "2|Glavno skladišče"}));
    QCOMPARE(Prikazane(*okno), QStringList({"1|Skladišče", "2|Glavno skladišče"}));
    QCOMPARE(okno->IzbranId(), int64_t(2));
    QCOMPARE(Vnosi(*FMain->cbSkladisce), QStringList({"Vsi", "1 - Skladišče", "2 - Glavno skladišče"}));
    QCOMPARE(FMain->cbSkladisce->currentIndex(), 0);
    QVERIFY(FMain->mem.Filter().empty());

    Vnesi(okno->sbDodaj, "Ne", false);
    QCOMPARE(Vrstice(IzberiSkladisca).size(), 2);

    Vnesi(okno->sbDodaj, "");
    QCOMPARE(Vrstice(IzberiSkladisca).last(), QString("3|NULL"));
    QCOMPARE(Vnosi(*FMain->cbSkladisce).last(), QString("3 - "));
  }

  // Renaming changes the name alone: the articles keep their warehouse, and
  // the main window's entry shows the new name. A double click renames too.
  void preimenovanje_data() {
    QTest::addColumn<bool>("dvoklik");
    QTest::newRow("button") << false;
    QTest::newRow("double click") << true;
  }
  void preimenovanje() {
    QFETCH(bool, dvoklik);
    FMapa->Izvedi("insert into skladisca (naziv) values ('Trgovina')");
    FMapa->Izvedi("insert into artikli (skladisca_id, sifra, naziv, em) values (2, 'A', 'Artikel', 'KOS')");
    auto okno = Register();
    IzberiVrstico(*okno, 1);
    FNaslov.clear();
    if (dvoklik) {
      okno->show();
      QVERIFY(QTest::qWaitForWindowExposed(okno.get()));
      TObOknu<TASkladiscaDodaj> ob([&](TASkladiscaDodaj& vnos) {
        FNaslov = vnos.windowTitle();
        vnos.eNaziv->setText("Trgovina Center");
        vnos.sbShrani->click();
      });
      const QPoint p = okno->grid->visualRect(okno->model->index(1, 1)).center();
      QTest::mouseClick(okno->grid->viewport(), Qt::LeftButton, {}, p);
      QTest::mouseDClick(okno->grid->viewport(), Qt::LeftButton, {}, p);
      QVERIFY(ob.Odprto());
    } else {
      Vnesi(okno->sbUredi, "Trgovina Center");
      QCOMPARE(FPrikazano, QString("Trgovina"));
    }
    QCOMPARE(FNaslov, QString("Urejanje skladišča"));
    QCOMPARE(Vrstice(IzberiSkladisca), QStringList({"1|Skladišče", "2|Trgovina Center"}));
    QCOMPARE(Vrstice("select skladisca_id from artikli"), QStringList({"2"}));
    QCOMPARE(okno->IzbranId(), int64_t(2));
    QCOMPARE(Vnosi(*FMain->cbSkladisce), QStringList({"Vsi", "1 - Skladišče", "2 - Trgovina Center"}));

    Vnesi(okno->sbUredi, "Ne", false);
    QCOMPARE(Vrstice(IzberiSkladisca), QStringList({"1|Skladišče", "2|Trgovina Center"}));
    if (dvoklik) okno->hide();
  }

  // Deletion: the messages in the order of the checks, and what stays.
  void brisanje_data() {
    QTest::addColumn<int>("skladisc");     // warehouses in the database
    QTest::addColumn<int>("artiklov");     // articles in the warehouse to delete (the last one)
    QTest::addColumn<int>("odgovor");      // the answer to the question, when asked
    QTest::addColumn<QString>("sporocilo");  // the notice, or empty
    QTest::addColumn<bool>("zbrisano");
    QTest::newRow("the only one, empty") << 1 << 0 << 0 << "Obstajati mora vsaj eno skladišče." << false;
    QTest::newRow("the only one, with articles") << 1 << 2 << 0 << "Obstajati mora vsaj eno skladišče." << false;
    QTest::newRow("3 articles") << 2 << 3 << 0
                                << "V tem skladišču obstaja 3 artiklov. Izbrišete lahko samo prazno skladišče!" << false;
    QTest::newRow("empty, Ne") << 2 << 0 << int(TOdgovori::oNe) << "" << false;
    QTest::newRow("empty, Esc") << 2 << 0 << int(TOdgovori::oEsc) << "" << false;
    QTest::newRow("empty, Da") << 3 << 0 << int(TOdgovori::oDa) << "" << true;
  }
  void brisanje() {
    QFETCH(int, skladisc);
    QFETCH(int, artiklov);
    QFETCH(int, odgovor);
    QFETCH(QString, sporocilo);
    QFETCH(bool, zbrisano);
    for (int i = 2; i <= skladisc; ++i) FMapa->Izvedi("insert into skladisca (naziv) values ('S" + QString::number(i) + "')");
    for (int i = 0; i < artiklov; ++i)
      FMapa->Izvedi("insert into artikli (skladisca_id, sifra, naziv, em) values (" + QString::number(skladisc) +
                    ", 'A', 'Artikel', 'KOS')");
    // an article elsewhere does not count
    if (skladisc > 1) FMapa->Izvedi("insert into artikli (skladisca_id, sifra, naziv, em) values (1, 'B', 'B', 'KOS')");
    auto okno = Register();
    const QStringList pred = Vrstice(IzberiSkladisca);
    IzberiVrstico(*okno, skladisc - 1);
    const QString naziv = okno->IzbranNaziv();
    {
      TOdgovori odgovori({sporocilo.isEmpty() ? TOdgovori::TOdgovor(odgovor) : TOdgovori::oOK});
      okno->sbZbrisi->click();
      QCOMPARE(odgovori.Sporocila.size(), size_t(1));
      const TPrikazanoSporocilo& s = odgovori.Sporocila[0];
      if (sporocilo.isEmpty()) {
        QCOMPARE(s.Naslov, QString("Potrditev"));
        QCOMPARE(s.Besedilo, "Resnično zbrišem izbrano skladišče? (" + naziv + ")");
        QVERIFY(!s.SamoOK);
      } else {
        QCOMPARE(s.Naslov, QString("Informacija"));
        QCOMPARE(s.Besedilo, sporocilo);
        QVERIFY(s.SamoOK);
      }
    }
    if (zbrisano) {
      QCOMPARE(Vrstice(IzberiSkladisca), pred.mid(0, skladisc - 1));
      QCOMPARE(Prikazane(*okno), pred.mid(0, skladisc - 1));
      QCOMPARE(Vnosi(*FMain->cbSkladisce), QStringList({"Vsi", "1 - Skladišče", "2 - S2"}));
    } else {
      QCOMPARE(Vrstice(IzberiSkladisca), pred);
      QCOMPARE(Vnosi(*FMain->cbSkladisce).size(), skladisc + 1);
    }
  }

  // The database changed while the question was shown: the warehouse
  // gained an article, or the other warehouse went, so this one is the last.
  // "Da" then deletes nothing and says why, and the lists show the database
  // as it is.
  void medVprasanjem_data() {
    QTest::addColumn<QString>("sprememba");
    QTest::addColumn<QString>("sporocilo");
    QTest::newRow("gained an article")
        << "insert into artikli (skladisca_id, sifra, naziv, em) values (2, 'N', 'Nov', 'KOS')"
        << "V tem skladišču obstaja 1 artiklov. Izbrišete lahko samo prazno skladišče!";
    QTest::newRow("became the last") << "delete from skladisca where id=1" << "Obstajati mora vsaj eno skladišče.";
  }
  void medVprasanjem() {
    QFETCH(QString, sprememba);
    QFETCH(QString, sporocilo);
    FMapa->Izvedi("insert into skladisca (naziv) values ('Trgovina')");
    auto okno = Register();
    IzberiVrstico(*okno, 1);
    TOdgovori odgovori({TOdgovori::oDa, TOdgovori::oOK});
    odgovori.PredOdgovorom = [&](size_t i) {
      if (i == 0) FMapa->Izvedi(sprememba);
    };
    okno->sbZbrisi->click();
    QCOMPARE(odgovori.Besedila(), QStringList({"Resnično zbrišem izbrano skladišče? (Trgovina)", sporocilo}));
    QCOMPARE(Vrstice("select count(*) from skladisca where id=2"), QStringList({"1"}));
    QCOMPARE(Prikazane(*okno), Vrstice(IzberiSkladisca));
    QCOMPARE(Vnosi(*FMain->cbSkladisce).size(), Vrstice(IzberiSkladisca).size() + 1);
  }

  // A failing deletion reaches the standard error box and deletes nothing.
  void neuspesnoBrisanje() {
    FMapa->Izvedi("insert into skladisca (naziv) values ('Trgovina')");
    auto okno = Register();
    IzberiVrstico(*okno, 1);
    {
      TNapakaStroja stroj("delete from skladisca");
      TOdgovori odgovori({TOdgovori::oDa});
      okno->sbZbrisi->click();
      QCOMPARE(stroj.Zadetkov(), 1);
    }
    QCOMPARE(FNapake, QStringList({BesediloNapake(veltrane::EMRVException(TNapakaStroja::Koda, "Injected failure"))}));
    FNapake.clear();
    QCOMPARE(Vrstice(IzberiSkladisca), QStringList({"1|Skladišče", "2|Trgovina"}));
    QCOMPARE(Prikazane(*okno), QStringList({"1|Skladišče", "2|Trgovina"}));
  }

  void posnetki() {
    for (const char* naziv : {"Trgovina Ljubljana, Šmartinska cesta", "Žalec"})
      FMapa->Izvedi("insert into skladisca (naziv) values (:naziv)", {{"naziv", naziv}});
    auto okno = Register();
    okno->show();
    QVERIFY(QTest::qWaitForWindowExposed(okno.get()));
    IzberiVrstico(*okno, 1);
    QVERIFY(!Posnetek(okno.get(), "lorvek-skladisca.png").isEmpty());
    TObOknu<TASkladiscaDodaj> ob([](TASkladiscaDodaj& vnos) {
      QVERIFY(!Posnetek(&vnos, "lorvek-skladisca-urejanje.png").isEmpty());
      vnos.sbPreklici->click();
    });
    okno->sbUredi->click();
    QVERIFY(ob.Odprto());
    okno->hide();
  }
};

QTEST_MAIN(TestSkladisca)
#include "tst_Skladisca.moc"
