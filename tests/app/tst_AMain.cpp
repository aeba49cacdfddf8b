// The main window: controls, menus, the pop-up rule, start-up and the
// standard error box.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "Aplikacija.h"
#include "Main.h"


namespace {

// Raises an engine error from its event handler.
class TNapacen : public QObject {
 public:
  // The engine error is raised only for QEvent::User; every other event goes to QObject::event as
  // usual. standardnoOknoNapake expects sendEvent to come back false and the error's text to have
  // reached the collected list, so the raise must be handled during dispatch rather than escape to
  // the caller.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) veltrane::MRVRaise(veltrane::errors::EngineNotAvailable, "test");
    return QObject::event(e);
  }
};

// The caption as shown: a menu's accelerator mark '&' is not part of it.
QString Napis(QObject* o) {
  // QAbstractButton covers push buttons and check boxes alike. QMenu is tested before QAction, and
  // both drop the '&' accelerator mark, so expected captions are written as the user reads them.
  if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(o)) return g->title();
  if (auto* l = qobject_cast<QLabel*>(o)) return l->text();
  if (auto* m = qobject_cast<QMenu*>(o)) return QString(m->title()).remove('&');
  // A separator becomes "-", so a menu's action list also shows where its dividers fall.
  if (auto* a = qobject_cast<QAction*>(o)) return a->isSeparator() ? QString("-") : QString(a->text()).remove('&');
  return {};
}

// One caption per action, in the list's own order, so a whole menu can be compared with one
// QStringList.
QStringList Napisi(const QList<QAction*>& akcije) {
  QStringList out;
  for (QAction* a : akcije) out << Napis(a);
  return out;
}

}  // namespace

// All folders of the run live under FDir. FNapake holds the texts of the standard error box,
// hooked in initTestCase. Every test that starts a window calls Pripravi first.
class TestAMain : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  QStringList FNapake;
  QString FPrejsnjaMapa;

  // A fresh working folder and data folder for each start.
  QString Pripravi(const QString& ime) {
    // The working folder is made and set as the process's current folder, so the relative paths in
    // zagonSPokvarjenoBazo (updater.exe, update.exe) land there.
    const QString delo = FDir.filePath(ime + "/delo");
    QDir().mkpath(delo);
    QDir::setCurrent(delo);
    // The data folder is only named through LORVEK_DATA_DIR, not made. The window therefore starts
    // on a nested path that need not exist yet, unless the test creates it itself.
    const QString podatki = FDir.filePath(ime + "/a/b/c");
    qputenv("LORVEK_DATA_DIR", podatki.toUtf8());
    // Cleared so each test counts only the errors raised after its own start.
    FNapake.clear();
    return podatki;
  }

 private slots:
  void initTestCase() {
    QVERIFY(FDir.isValid());
    // Saved before any Pripravi changes the current folder; cleanupTestCase restores it.
    FPrejsnjaMapa = QDir::currentPath();
    NastaviPrikazNapake([this](const QString& text) { FNapake << text; });
  }
  void cleanupTestCase() {
    QDir::setCurrent(FPrejsnjaMapa);
    NastaviPrikazNapake(nullptr);
  }

  // One row per control, with the object name as both tag and lookup key. sbZbrisi is expected to
  // carry no caption text; okno checks its tooltip instead.
  void kontrole_data() {
    QTest::addColumn<QString>("ime");
    QTest::addColumn<QString>("napis");
    QTest::newRow("sbDodajNov") << "sbDodajNov" << "Dodaj NOV artikel\nv zalogo";
    QTest::newRow("sbNabava") << "sbNabava" << "Nabava\n(Dodaj v zalogo)";
    QTest::newRow("sbIzdaja") << "sbIzdaja" << "Izdaja\n(Vzemi iz zaloge)";
    QTest::newRow("cRazsiri") << "cRazsiri" << "Razširi po cenah";
    QTest::newRow("sbPromet") << "sbPromet" << "Promet\n(Nabave in izdaje)";
    QTest::newRow("sbIzpis") << "sbIzpis" << "Izpis zaloge";
    QTest::newRow("sbUredi") << "sbUredi" << "Uredi\nizbran artikel";
    QTest::newRow("sbZbrisi") << "sbZbrisi" << "";
    QTest::newRow("cObratno") << "cObratno" << "Obratno";
    QTest::newRow("gFiltri") << "gFiltri" << "Filtri";
    QTest::newRow("gSortiranje") << "gSortiranje" << "Sortiranje";
    QTest::newRow("lStatus") << "lStatus" << "Lorvek FIFO v1.50";
    QTest::newRow("lPrenos") << "lPrenos" << "Prenašanje nove verzije programa...";
    QTest::newRow("mmProgram") << "mmProgram" << "Program";
    QTest::newRow("mmNastavitve") << "mmNastavitve" << "Nastavitve";
    QTest::newRow("mmZapri") << "mmZapri" << "Zapri";
    QTest::newRow("mmSifranti") << "mmSifranti" << "Šifranti";
    QTest::newRow("mmSkladisca") << "mmSkladisca" << "Skladišča";
    QTest::newRow("mmIzpisi") << "mmIzpisi" << "Izpisi";
    QTest::newRow("mmIzpisZaloge") << "mmIzpisZaloge" << "Izpis zaloge";
    QTest::newRow("mmIzpisPrometa") << "mmIzpisPrometa" << "Izpis prometa";
    QTest::newRow("mmPomoc") << "mmPomoc" << "Pomoč";
    QTest::newRow("mmVizitka") << "mmVizitka" << "Vizitka";
    QTest::newRow("popNabava") << "popNabava" << "Nabava";
    QTest::newRow("popIzdaja") << "popIzdaja" << "Izdaja";
    QTest::newRow("popUrediPostavko") << "popUrediPostavko" << "Uredi postavko";
    QTest::newRow("popUrediArtikel") << "popUrediArtikel" << "Uredi artikel";
    QTest::newRow("popZbrisiArtikel") << "popZbrisiArtikel" << "Zbriši artikel";
    QTest::newRow("lArtiklov") << "lArtiklov" << "Artiklov:";
    QTest::newRow("lVrednostPorabe") << "lVrednostPorabe" << "Vrednost porabe:";
    QTest::newRow("lSkladisce") << "lSkladisce" << "Skladišče:";
    QTest::newRow("lSortiraj") << "lSortiraj" << "Sortiraj po:";
  }
  void kontrole() {
    QFETCH(QString, ime);
    QFETCH(QString, napis);
    Pripravi("kontrole");
    TAMain okno;
    // Looked up as QObject, so menus and actions match by name as well as widgets.
    QObject* o = okno.findChild<QObject*>(ime);
    QVERIFY2(o, qPrintable(ime));
    QCOMPARE(Napis(o), napis);
  }

  // Every control of the window carries a name (accessibility tools and
  // tests find it by that name).
  void imena() {
    Pripravi("imena");
    TAMain okno;
    QStringList brezImena;
    for (QWidget* w : okno.findChildren<QWidget*>()) {
      // Only these widget kinds count as controls. The class name and caption make each nameless
      // one identifiable in the failure message.
      const bool kontrola = qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QCheckBox*>(w) ||
                            qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QGroupBox*>(w) ||
                            qobject_cast<QTableView*>(w) || qobject_cast<QProgressBar*>(w);
      if (kontrola && w->objectName().isEmpty()) brezImena << w->metaObject()->className() + QString(" ") + Napis(w);
    }
    QVERIFY2(brezImena.isEmpty(), qPrintable(brezImena.join(", ")));
  }

  void okno() {
    Pripravi("okno");
    TAMain okno;
    QCOMPARE(okno.windowTitle(), QString("Lorvek FIFO"));
    QCOMPARE(QApplication::applicationName(), QString("Lorvek"));
    QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 200);
    QCOMPARE(okno.width(), 860);
    // Subtracting the menu bar's size hint leaves the height below the menu bar, which is expected
    // to be 478.
    QCOMPARE(okno.height() - okno.menuBar()->sizeHint().height(), 478);
    QCOMPARE(okno.font().family(), QString("Tahoma"));
    QCOMPARE(okno.font().pointSize(), 8);
    QCOMPARE(okno.cRazsiri->font().pointSize(), 10);
    QVERIFY(okno.cRazsiri->font().bold());
    QVERIFY(okno.cRazsiri->toolTip().contains("razdeljen po nabavnih cenah.\nIzklopljeno pomeni"));
    QCOMPARE(okno.sbZbrisi->toolTip(), QString("Zbriši izbran artikel"));
    QCOMPARE(okno.lStatus->width(), 250);
    QCOMPARE(okno.findChild<QWidget*>("pZgoraj")->height(), 51);
    QCOMPARE(okno.findChild<QWidget*>("pSpodaj")->height(), 99);
    QVERIFY(okno.grid->editTriggers() == QAbstractItemView::NoEditTriggers);
    QCOMPARE(okno.grid->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(okno.grid->minimumWidth() >= 750 && okno.grid->minimumHeight() >= 135);
    // isVisibleTo checks that the progress bar would stay hidden even once the window is shown;
    // the window is not shown yet at this point.
    QVERIFY(!okno.pbPrenos->isVisibleTo(&okno));

    // the menus and the pop-up in their order
    QCOMPARE(Napisi(okno.menuBar()->actions()), QStringList({"Program", "Šifranti", "Izpisi", "Pomoč"}));
    QCOMPARE(Napisi(okno.findChild<QMenu*>("mmProgram")->actions()), QStringList({"Nastavitve", "-", "Zapri"}));
    QCOMPARE(Napisi(okno.findChild<QMenu*>("mmIzpisi")->actions()),
             QStringList({"Izpis zaloge", "Izpis prometa"}));
    QCOMPARE(Napisi(okno.popMeni->actions()),
             QStringList({"Nabava", "Izdaja", "-", "Uredi postavko", "-", "Uredi artikel", "Zbriši artikel"}));
    // The sort box carries no actions of its own; its choices are plain items, read next.
    QCOMPARE(Napisi(okno.cbSort->findChildren<QAction*>()), QStringList());
    QStringList sort;
    for (int i = 0; i < okno.cbSort->count(); ++i) sort << okno.cbSort->itemText(i);
    QCOMPARE(sort, QStringList({"Šifri", "Nazivu", "Ceni artikla", "Količini", "Vrednosti", "Porabi",
                                "Vrednosti porabe", "Zalogi", "Vrednosti zaloge"}));
    QCOMPARE(okno.cbSort->currentText(), QString("Nazivu"));

    // the top panel from left to right; the last two keep to the right edge
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    const QWidget* vrsta[] = {okno.sbDodajNov, okno.sbNabava, okno.sbIzdaja, okno.cRazsiri, okno.sbPromet, okno.sbIzpis};
    for (int i = 1; i < 6; ++i) QVERIFY(vrsta[i - 1]->x() < vrsta[i]->x());
    // desno is the gap between sbIzpis's right edge and the central widget's right edge. If the
    // button were laid out from the left, widening to 1100 would grow this gap.
    const int desno = okno.centralWidget()->width() - okno.sbIzpis->geometry().right();
    okno.resize(1100, okno.height());
    // Gives the layout time to handle the resize before the geometry is read again.
    QTest::qWait(20);
    QCOMPARE(okno.centralWidget()->width() - okno.sbIzpis->geometry().right(), desno);
  }

  void stolpci() {
    Pripravi("stolpci");
    TAMain okno;
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    // Taken from StolpciZaloge, so the loop follows the program's own column list.
    const int n = static_cast<int>(std::size(StolpciZaloge));
    QCOMPARE(okno.model->columnCount(), n);
    const char* naslovi[] = {"Datum", "Šifra", "Naziv", "EM", "Cena", "Količina", "Vrednost", "Poraba",
                             "Vrednost porabe", "Zaloga", "Vrednost zaloge"};
    // Minimum widths of each column. The one at StolpecNaziv is skipped in the check, since it
    // gets whatever is left over.
    const int sirine[] = {56, 44, 198, 35, 89, 45, 104, 54, 86, 48, 86};
    int ostali = 0;
    for (int i = 0; i < n; ++i) {
      // the two long titles take two lines
      QCOMPARE(okno.model->headerData(i, Qt::Horizontal).toString().replace('\n', ' '), QString::fromUtf8(naslovi[i]));
      if (i != StolpecNaziv) {
        QVERIFY(okno.grid->columnWidth(i) >= sirine[i]);
        ostali += okno.grid->columnWidth(i);
      }
    }
    // "Naziv" takes the spare width, and grows with the window; at the
    // window's own size every column fits without scrolling
    QCOMPARE(okno.grid->columnWidth(StolpecNaziv), okno.grid->viewport()->width() - ostali);
    QVERIFY(okno.grid->columnWidth(StolpecNaziv) > 150);
    okno.resize(1200, okno.height());
    QTest::qWait(20);
    QCOMPARE(okno.grid->columnWidth(StolpecNaziv), okno.grid->viewport()->width() - ostali);
    // At 1200 the column must exceed 198, its listed width, so it grows with the window.
    QVERIFY(okno.grid->columnWidth(StolpecNaziv) > 198);
  }


  void popup() {
    Pripravi("popup");
    TAMain okno;
    okno.cRazsiri->setChecked(false);
    // The rule is called directly. With the list not expanded, the price-level entry
    // (popUrediPostavko) and its separator popLoci1 are hidden, while the article entries stay
    // visible.
    okno.popMeniPopup();
    QVERIFY(!okno.popLoci1->isVisible());
    QVERIFY(!okno.popUrediPostavko->isVisible());
    QVERIFY(okno.popLoci2->isVisible());
    QVERIFY(okno.popUrediArtikel->isVisible());
    okno.cRazsiri->setChecked(true);
    // Emitting aboutToShow runs the rule again without opening the menu on screen.
    emit okno.popMeni->aboutToShow();  // the menu runs the rule each time it opens
    QVERIFY(okno.popLoci1->isVisible());
    QVERIFY(okno.popUrediPostavko->isVisible());
  }

  // A damaged database file: the steps up to the first engine step run, the
  // engine's error reaches the standard error box once, the later steps are
  // skipped and the window still comes up.
  void zagonSPokvarjenoBazo() {
    const QString podatki = Pripravi("pokvarjena");
    // The test binary is copied as updater.exe, and a dummy update.exe is written. The start is
    // expected to delete the first and leave the second.
    QFile::copy(QCoreApplication::applicationFilePath(), "updater.exe");
    QFile upd("update.exe");
    QVERIFY(upd.open(QIODevice::WriteOnly));
    upd.write("installer");
    upd.close();
    QVERIFY(QDir().mkpath(podatki));
    QFile baza(podatki + "/podatki.mrv");
    QVERIFY(baza.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' form a file the engine cannot open as a database.
    baza.write(QByteArray(8192, 'x'));
    baza.close();

    TAMain okno;
    QVERIFY(!QFile::exists("updater.exe"));
    QVERIFY(QFile::exists("update.exe"));
    QCOMPARE(PotPodatkov, podatki + "/");
    QCOMPARE(QString::fromStdString(okno.ADB().DatabaseFileName()), podatki + "/podatki.mrv");
    QCOMPARE(okno.IniFileName(), podatki + "/lorvek.ini");
    // Exactly one error: the first failing engine step stops the later ones from raising more.
    QCOMPARE(FNapake.size(), 1);
    QVERIFY2(FNapake[0].contains("Native error:"), qPrintable(FNapake[0]));
    QCOMPARE(okno.cbSkladisce->count(), 1);  // "Vsi"; the query failed, later steps skipped
    // The size is unchanged, so the start did not replace the damaged file with a new database.
    QCOMPARE(QFile(podatki + "/podatki.mrv").size(), 8192);  // not rebuilt over
    QCOMPARE(okno.lStatus->text(), QString("Lorvek FIFO v1.50"));
    // AMain is expected to point at the window just built.
    QCOMPARE(AMain, &okno);
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));

    // An error raised by a command goes to the same box.
    FNapake.clear();
    // Toggling cRazsiri runs a command on the same damaged database, so its error should be
    // collected too.
    QTest::mouseClick(okno.cRazsiri, Qt::LeftButton);
    QCOMPARE(FNapake.size(), 1);
    QVERIFY(FNapake[0].contains("Native error:"));
  }

  // Whatever an event handler raises reaches the standard error box once,
  // with the engine's message and a closing period.
  void standardnoOknoNapake() {
    // This test does not call Pripravi, so the list is cleared here.
    FNapake.clear();
    TNapacen o;
    QEvent e(QEvent::User);
    // false because the handler did not return normally; the raise was handled during dispatch,
    // not passed back out of sendEvent.
    QVERIFY(!QCoreApplication::sendEvent(&o, &e));
    QCOMPARE(FNapake, QStringList(
        "The database engine cannot run this operation yet: test - Native error: 31300."));
  }
};

int main(int argc, char** argv) {
  // The program's own application object and settings are used instead of QTEST_MAIN. okno relies
  // on this for the application name and the 200 ms tooltip delay.
  TLorvekApplication app(argc, argv);
  NastaviAplikacijo(app);
  TestAMain test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_AMain.moc"
