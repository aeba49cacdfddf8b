// The main window: layout, start-up and the commands.
#include "Main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include "Aplikacija.h"
#include "Baza.h"
#include "Funkcije.h"
#include "Izdaja.h"
#include "Nabava.h"
#include "Nadgradnja.h"
#include "Nastavitve.h"
#include "Polozaj.h"
#include "Promet.h"
#include "iZaloga.h"
#include "Skladisca.h"
#include "Vizitka.h"
#include "ZalogaDodaj.h"
#include "siMsgDlg.h"

// The folder of the database and the settings file, set in FormCreate; file names are appended to
// it directly.
QString PotPodatkov;
// The main window, set by its constructor and cleared by its destructor, for code that needs the
// window without having it passed in.
TAMain* AMain = nullptr;

namespace {

// The window's design size without the menu bar; ZgradiMenije adds the menu bar's height.
constexpr int SirinaOkna = 860;
constexpr int VisinaOkna = 478;
// The smallest window, 875 by 350 with its frame, less the frame.
constexpr int NajmanjsaSirina = 859;
constexpr int NajmanjsaVisina = 319;

const QString Razsiri = QStringLiteral("Razširi po cenah");
// The window's section in the settings file, and its key for "Razširi po cenah".
const QString SekcijaOkna = QStringLiteral("AMain");
const QString KljucRazsiri = QStringLiteral("cRazsiri");
const QString RazsiriHint = QStringLiteral(
    "Vklopljena možnost pomeni, da bo vsak artikel razdeljen po nabavnih cenah.\n"
    "Izklopljeno pomeni, da bojo nabavne cene seštete in združene v eno postavko.");

// Each entry pairs the caption shown in the sort list with the field name that Sortiraj hands to
// RazvrstiPo as the item's data. The list keeps this order, so index 1 is "Nazivu".
const char* const SortPolja[][2] = {
    {"Šifri", "Sifra"},          {"Nazivu", "Naziv"},         {"Ceni artikla", "Cena2"},
    {"Količini", "Kol"},         {"Vrednosti", "Vrednost"},   {"Porabi", "Poraba"},
    {"Vrednosti porabe", "VrednostPorabe"}, {"Zalogi", "Zaloga"}, {"Vrednosti zaloge", "VrednostZaloge"},
};

// The buttons have a fixed size, so the top panel's layout never stretches them.
QPushButton* Gumb(QWidget* parent, const char* ime, const QString& napis, int sirina, int visina) {
  auto* b = new QPushButton(napis, parent);
  b->setObjectName(ime);
  b->setFixedSize(sirina, visina);
  return b;
}

// Builds a read-only, bold, right-aligned box, 20 pixels high, for one of the totals under the
// grid.
QLineEdit* Vrednost(QWidget* parent, const char* ime, int sirina) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(ime);
  e->setReadOnly(true);
  e->setFocusPolicy(Qt::ClickFocus);  // a total is not a stop of the Tab key
  e->setFixedSize(sirina, 20);
  QFont f = e->font();
  f.setBold(true);
  e->setFont(f);
  e->setAlignment(Qt::AlignRight);
  return e;
}

// Converts the database layer's std::string values, read as UTF-8, to QString.
QString Besedilo(const std::string& s) { return QString::fromStdString(s); }

// The stock list query: the grouping by price goes in front of the article's
// columns when the list is expanded. Cena2 is the average of the lot prices,
// which in an expanded row is the row's price; a grouped row shows its
// average purchase price instead (OsveziZalogo).
QString PoizvedbaZaloge(bool razsirjeno) {
  // Each row sums the lots of its group: quantity, consumption and stock, each with its value at
  // each lot's own price. min(z.id) and min(z.datum) give the group's first lot and its earliest
  // date.
  QString text =
      "select a.id, min(z.id) zaloga_id, a.skladisca_id, a.sifra, a.naziv, a.em, min(z.datum) datum, "
      "avg(z.cena) cena2, sum(z.kol) kol, sum(z.cena * kol) vrednost, sum(poraba) poraba, "
      "sum(z.cena * poraba) vrednostporabe, sum(kol - poraba) zaloga, sum(z.cena * (kol - poraba)) vrednostzaloge "
      "from artikli a inner join zaloga z on (a.id = z.artikli_id) group by ";
  // With z.cena in the grouping, an article bought at two prices gives two rows, one per price;
  // without it the article is a single row.
  if (razsirjeno) text += "z.cena, ";
  text += "a.id, a.skladisca_id, a.sifra, a.naziv, a.em ";
  text += "order by a.id, z.datum";
  return text;
}

}  // namespace

// The calls must run in this order: the widgets must exist before FormCreate fills them, and the
// window's placement is remembered only after FormCreate has named the settings file.
TAMain::TAMain(QWidget* parent) : QMainWindow(parent) {
  // The global points here from the start, so code called during construction already finds the
  // window.
  AMain = this;
  setObjectName("AMain");
  // Both database objects get the same database and session name; FADB gets its file name later,
  // in FormCreate.
  FADB.SetDatabaseName("Podatki");
  FADB.SetSessionName("Default");
  FADB.SetExclusive(false);
  FADB.SetMultiUser(false);
  FADB.SetMaxConnections(3);
  Fsql.SetDatabaseName("Podatki");
  Fsql.SetSessionName("Default");
  Fsql.SetInMemory(false);
  Fsql.SetReadOnly(false);
  ZgradiOkno();
  ZgradiMenije();
  FormCreate();
  // The callback stores the state of "Razširi po cenah" along with the window's size and position.
  PomniPolozaj(this, ini, SekcijaOkna, TObsegPolozaja::opVelikostInPolozaj,
               [this] { ini.PisiBool(SekcijaOkna, KljucRazsiri, cRazsiri->isChecked()); });
}

TAMain::~TAMain() {
  // "Zapri" ends the run with the window still shown: hiding it here saves
  // its placement while the settings are still there.
  if (isVisible()) hide();
  // The update object is released before the widgets it was given, pbPrenos among them, are
  // destroyed with the window.
  FNadgradnja.reset();
  // The global is cleared only if it still points to this window, so another main window's pointer
  // is left alone.
  if (AMain == this) AMain = nullptr;
}

void TAMain::ZgradiOkno() {
  setWindowTitle("Lorvek FIFO");
  setFont(QFont("Tahoma", 8));

  auto* osrednji = new QWidget(this);
  auto* stolpec = new QVBoxLayout(osrednji);
  stolpec->setContentsMargins(0, 0, 0, 0);
  stolpec->setSpacing(0);
  setCentralWidget(osrednji);

  // Top panel
  auto* pZgoraj = new QWidget(osrednji);
  pZgoraj->setObjectName("pZgoraj");
  pZgoraj->setFixedHeight(51);
  auto* zgoraj = new QHBoxLayout(pZgoraj);
  zgoraj->setContentsMargins(4, 4, 4, 4);
  zgoraj->setSpacing(4);
  sbDodajNov = Gumb(pZgoraj, "sbDodajNov", "Dodaj NOV artikel\nv zalogo", 120, 43);
  sbNabava = Gumb(pZgoraj, "sbNabava", "Nabava\n(Dodaj v zalogo)", 110, 43);
  sbIzdaja = Gumb(pZgoraj, "sbIzdaja", "Izdaja\n(Vzemi iz zaloge)", 110, 43);
  cRazsiri = new QCheckBox(Razsiri, pZgoraj);
  cRazsiri->setObjectName("cRazsiri");
  QFont krepko("Tahoma", 10);
  krepko.setBold(true);
  cRazsiri->setFont(krepko);
  cRazsiri->setToolTip(RazsiriHint);
  sbPromet = Gumb(pZgoraj, "sbPromet", "Promet\n(Nabave in izdaje)", 110, 43);
  sbIzpis = Gumb(pZgoraj, "sbIzpis", "Izpis zaloge", 90, 43);
  zgoraj->addWidget(sbDodajNov);
  zgoraj->addWidget(sbNabava);
  zgoraj->addWidget(sbIzdaja);
  zgoraj->addSpacing(8);
  zgoraj->addWidget(cRazsiri);
  zgoraj->addStretch(1);
  zgoraj->addWidget(sbPromet);
  zgoraj->addWidget(sbIzpis);
  stolpec->addWidget(pZgoraj);

  // Grid
  model = new TMemModel(mem, StolpciZaloge, this);
  grid = NovaMreza(osrednji, model);
  grid->setMinimumSize(750, 135);
  grid->verticalHeader()->hide();
  grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Each column is as wide as the design has it, or wider when its title or
  // a date would be cut off in the font at hand; "Naziv" gives up what the
  // others take, so that the columns still fit the window's width.
  FNazivNajmanj = StolpciZaloge[StolpecNaziv].Sirina;
  // Example: if the date column needs 78 pixels where the design had 70, Naziv's floor drops by 8,
  // so all the columns still fit the window's width.
  for (int i = 0; i < model->columnCount(); ++i) {
    int sirina = std::max(StolpciZaloge[i].Sirina, grid->horizontalHeader()->sectionSizeHint(i));
    if (i == StolpecDatum) sirina = std::max(sirina, grid->fontMetrics().horizontalAdvance("28.12.2024") + 8);
    // Only the extra width other columns take beyond their design width comes off Naziv's floor.
    if (i != StolpecNaziv) FNazivNajmanj -= sirina - StolpciZaloge[i].Sirina;
    grid->setColumnWidth(i, sirina);
  }
  // However much the other columns take, Naziv keeps at least 100 pixels.
  FNazivNajmanj = std::max(FNazivNajmanj, 100);
  // Naziv fills the remaining width instead of the last column; PrilagodiNaziv does this.
  grid->horizontalHeader()->setStretchLastSection(false);
  // In eventFilter, the viewport's resize events drive PrilagodiNaziv, and the grid's own key
  // events give Enter its meaning.
  grid->viewport()->installEventFilter(this);
  grid->installEventFilter(this);
  // The pop-up menu is opened by the handler connected below, at the point the user clicked.
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  stolpec->addWidget(grid, 1);

  // Bottom panel
  auto* pSpodaj = new QWidget(osrednji);
  pSpodaj->setObjectName("pSpodaj");
  pSpodaj->setFixedHeight(99);
  auto* spodaj = new QVBoxLayout(pSpodaj);
  spodaj->setContentsMargins(4, 3, 4, 3);
  spodaj->setSpacing(3);

  auto* vrsticaSkupaj = new QHBoxLayout;
  vrsticaSkupaj->setSpacing(4);
  auto oznaka = [&](const char* ime, const QString& napis) {
    auto* l = new QLabel(napis, pSpodaj);
    l->setObjectName(ime);
    vrsticaSkupaj->addWidget(l);
    return l;
  };
  oznaka("lArtiklov", "Artiklov:");
  eArtiklov = Vrednost(pSpodaj, "eArtiklov", 45);
  vrsticaSkupaj->addWidget(eArtiklov);
  vrsticaSkupaj->addSpacing(8);
  oznaka("lVrednost", "Vrednost:");
  eVrednost = Vrednost(pSpodaj, "eVrednost", 110);
  vrsticaSkupaj->addWidget(eVrednost);
  vrsticaSkupaj->addSpacing(8);
  oznaka("lVrednostPorabe", "Vrednost porabe:");
  eVrednostPorabe = Vrednost(pSpodaj, "eVrednostPorabe", 110);
  vrsticaSkupaj->addWidget(eVrednostPorabe);
  vrsticaSkupaj->addSpacing(8);
  oznaka("lVrednostZaloge", "Vrednost zaloge:");
  eVrednostZaloge = Vrednost(pSpodaj, "eVrednostZaloge", 110);
  vrsticaSkupaj->addWidget(eVrednostZaloge);
  vrsticaSkupaj->addStretch(1);
  spodaj->addLayout(vrsticaSkupaj);

  // Filters and sorting: each label above its control.
  auto* vrsticaFiltri = new QHBoxLayout;
  vrsticaFiltri->setSpacing(6);
  auto skupina = [&](const char* ime, const QString& naslov) {
    auto* g = new QGroupBox(naslov, pSpodaj);
    g->setObjectName(ime);
    auto* mreza = new QGridLayout(g);
    mreza->setContentsMargins(6, 0, 6, 2);
    mreza->setHorizontalSpacing(6);
    mreza->setVerticalSpacing(1);
    vrsticaFiltri->addWidget(g);
    return std::pair{g, mreza};
  };
  auto [gFiltri, filtri] = skupina("gFiltri", "Filtri");
  eSifra = new QLineEdit(gFiltri);
  eSifra->setObjectName("eSifra");
  eSifra->setFixedSize(60, 20);
  eNaziv = new QLineEdit(gFiltri);
  eNaziv->setObjectName("eNaziv");
  eNaziv->setFixedSize(95, 20);
  cbSkladisce = new QComboBox(gFiltri);
  cbSkladisce->setObjectName("cbSkladisce");
  cbSkladisce->setFixedSize(105, 20);
  auto napis = [](const char* ime, const QString& besedilo, QWidget* stars) {
    auto* l = new QLabel(besedilo, stars);
    l->setObjectName(ime);
    return l;
  };
  filtri->addWidget(napis("lSifra", "Šifra:", gFiltri), 0, 0);
  filtri->addWidget(eSifra, 1, 0);
  filtri->addWidget(napis("lNaziv", "Naziv:", gFiltri), 0, 1);
  filtri->addWidget(eNaziv, 1, 1);
  filtri->addWidget(napis("lSkladisce", "Skladišče:", gFiltri), 0, 2);
  filtri->addWidget(cbSkladisce, 1, 2);

  auto [gSort, sort] = skupina("gSortiranje", "Sortiranje");
  cbSort = new QComboBox(gSort);
  cbSort->setObjectName("cbSort");
  // The caption is shown in the list, and the field name is kept as the item's data.
  for (const auto& s : SortPolja) cbSort->addItem(QString::fromUtf8(s[0]), QString::fromUtf8(s[1]));
  cbSort->setCurrentIndex(1);  // "Nazivu"
  cbSort->setFixedSize(105, 20);
  cObratno = new QCheckBox("Obratno", gSort);
  cObratno->setObjectName("cObratno");
  sort->addWidget(napis("lSortiraj", "Sortiraj po:", gSort), 0, 0);
  sort->addWidget(cbSort, 1, 0);
  sort->addWidget(cObratno, 1, 1);

  sbUredi = Gumb(pSpodaj, "sbUredi", "Uredi\nizbran artikel", 90, 40);
  vrsticaFiltri->addWidget(sbUredi, 0, Qt::AlignBottom);
  sbZbrisi = Gumb(pSpodaj, "sbZbrisi", QString(), 40, 40);
  sbZbrisi->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  sbZbrisi->setIconSize(QSize(24, 24));
  sbZbrisi->setToolTip("Zbriši izbran artikel");
  sbZbrisi->setAccessibleName(sbZbrisi->toolTip());
  vrsticaFiltri->addWidget(sbZbrisi, 0, Qt::AlignBottom);
  vrsticaFiltri->addStretch(1);
  // The progress bar stays hidden here; the update object receives it in FormCreate.
  pbPrenos = new QProgressBar(pSpodaj);
  pbPrenos->setObjectName("pbPrenos");
  pbPrenos->setFixedSize(200, 20);
  pbPrenos->setTextVisible(false);
  pbPrenos->setValue(0);
  pbPrenos->hide();
  vrsticaFiltri->addWidget(pbPrenos, 0, Qt::AlignBottom);
  spodaj->addLayout(vrsticaFiltri);
  stolpec->addWidget(pSpodaj);

  lStatus = new QLabel(this);
  lStatus->setObjectName("lStatus");
  lStatus->setFixedWidth(250);
  statusBar()->addWidget(lStatus);
  statusBar()->setSizeGripEnabled(true);

  // The label is a child of the progress bar so that it lies over it; FormCreate and eventFilter
  // size it to the bar's contents.
  lPrenos = new QLabel("Prenašanje nove verzije programa...", pbPrenos);
  lPrenos->setObjectName("lPrenos");
  lPrenos->hide();

  // The grid's pop-up menu
  popMeni = new QMenu(this);
  popMeni->setObjectName("popMeni");
  auto akcija = [&](const char* ime, const QString& napis) {
    QAction* a = popMeni->addAction(napis);
    a->setObjectName(ime);
    return a;
  };
  popNabava = akcija("popNabava", "Nabava");
  popIzdaja = akcija("popIzdaja", "Izdaja");
  popLoci1 = popMeni->addSeparator();
  popLoci1->setObjectName("popLoci1");
  popUrediPostavko = akcija("popUrediPostavko", "Uredi postavko");
  popLoci2 = popMeni->addSeparator();
  popLoci2->setObjectName("popLoci2");
  popUrediArtikel = akcija("popUrediArtikel", "Uredi artikel");
  popZbrisiArtikel = akcija("popZbrisiArtikel", "Zbriši artikel");
  // Just before the menu opens, its items are shown or hidden according to the "Razširi po cenah"
  // state.
  connect(popMeni, &QMenu::aboutToShow, this, Varno([this] { popMeniPopup(); }));
  // The requested point is in the viewport's coordinates, so it is mapped to the screen from the
  // viewport, not from the grid.
  connect(grid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { popMeni->exec(grid->viewport()->mapToGlobal(pos)); });

  // Every command handler is passed through Varno, here as in the menus and in eventFilter.
  connect(sbDodajNov, &QPushButton::clicked, this, Varno([this] { sbDodajNovClick(); }));
  connect(sbNabava, &QPushButton::clicked, this, Varno([this] { sbNabavaClick(); }));
  connect(sbIzdaja, &QPushButton::clicked, this, Varno([this] { sbIzdajaClick(); }));
  connect(cRazsiri, &QCheckBox::clicked, this, Varno([this] { cRazsiriClick(); }));
  connect(sbPromet, &QPushButton::clicked, this, Varno([this] { sbPrometClick(); }));
  connect(sbIzpis, &QPushButton::clicked, this, Varno([this] { sbIzpisClick(); }));
  connect(sbUredi, &QPushButton::clicked, this, Varno([this] { sbUrediClick(); }));
  connect(sbZbrisi, &QPushButton::clicked, this, Varno([this] { sbZbrisiClick(); }));
  connect(grid, &QTableView::doubleClicked, this, Varno([this] { gridDblClick(); }));
  connect(popNabava, &QAction::triggered, this, Varno([this] { sbNabavaClick(); }));
  connect(popIzdaja, &QAction::triggered, this, Varno([this] { sbIzdajaClick(); }));
  connect(popUrediPostavko, &QAction::triggered, this, Varno([this] { popUrediPostavkoClick(); }));
  connect(popUrediArtikel, &QAction::triggered, this, Varno([this] { sbUrediClick(); }));
  connect(popZbrisiArtikel, &QAction::triggered, this, Varno([this] { sbZbrisiClick(); }));
  // Each keystroke in the text filters filters the list again at once.
  connect(eSifra, &QLineEdit::textChanged, this, Varno([this] { Filtriraj(); }));
  connect(eNaziv, &QLineEdit::textChanged, this, Varno([this] { Filtriraj(); }));
  // activated fires only on the user's choice, so when OsveziSkladisca sets the index, the list is
  // not filtered again by this connection.
  connect(cbSkladisce, &QComboBox::activated, this, Varno([this] { Filtriraj(); }));
  connect(cbSort, &QComboBox::activated, this, Varno([this] { Sortiraj(); }));
  connect(cObratno, &QCheckBox::clicked, this, Varno([this] { Sortiraj(); }));
}

void TAMain::ZgradiMenije() {
  QMenuBar* mb = menuBar();
  auto meni = [&](const char* ime, const QString& napis) {
    QMenu* m = mb->addMenu(napis);
    m->setObjectName(ime);
    m->menuAction()->setObjectName(ime);
    return m;
  };
  // postavka takes a member function and connects the menu item to it through Varno.
  auto postavka = [&](QMenu* m, const char* ime, const QString& napis, void (TAMain::*slot)()) {
    QAction* a = m->addAction(napis);
    a->setObjectName(ime);
    connect(a, &QAction::triggered, this, Varno([this, slot] { (this->*slot)(); }));
    return a;
  };
  QMenu* program = meni("mmProgram", "&Program");
  postavka(program, "mmNastavitve", "&Nastavitve", &TAMain::mmNastavitveClick);
  program->addSeparator()->setObjectName("mmLoci1");
  postavka(program, "mmZapri", "&Zapri", &TAMain::mmZapriClick);
  QMenu* sifranti = meni("mmSifranti", "Ši&franti");
  postavka(sifranti, "mmSkladisca", "&Skladišča", &TAMain::mmSkladisceClick);
  QMenu* izpisi = meni("mmIzpisi", "&Izpisi");
  postavka(izpisi, "mmIzpisZaloge", "Izpis &zaloge", &TAMain::sbIzpisClick);
  postavka(izpisi, "mmIzpisPrometa", "Izpis &prometa", &TAMain::mmIzpisPrometaClick);
  QMenu* pomoc = meni("mmPomoc", "P&omoč");
  postavka(pomoc, "mmVizitka", "&Vizitka", &TAMain::mmVizitkaClick);

  // The client area holds the menu bar here, so the window is that much taller.
  resize(SirinaOkna, VisinaOkna + mb->sizeHint().height());
  setMinimumSize(NajmanjsaSirina, NajmanjsaVisina);
}

void TAMain::FormCreate() {
  lStatus->setText("Lorvek FIFO v1.50");
  try {
    // A leftover of an earlier update; "update.exe" is the installer itself and stays.
    const QString updater = QDir::current().filePath("updater.exe");
    // Only updater.exe is removed, and a failed removal is not reported.
    if (QFile::exists(updater)) QFile::remove(updater);

    // The data folder is created if needed before the database path is built from it.
    PotPodatkov = DolociPodatkovnoMapo();
    UstvariMapo(PotPodatkov);
    const QString baza = PotPodatkov + "podatki.mrv";
    FADB.SetDatabaseFileName(baza.toStdString());
    // The settings file is named before the database is touched, so that a
    // damaged database does not also cost the window its settings.
    FIniFileName = PotPodatkov + "lorvek.ini";
    ini.NastaviIme(FIniFileName);
    // The saved choice is read before the first OsveziZalogo, so the first list already uses the
    // user's grouping.
    cRazsiri->setChecked(ini.BeriBool(SekcijaOkna, KljucRazsiri, false));
    // A new database is created only when its file is missing; PreveriVerzijo runs on every start.
    if (!QFile::exists(baza)) UstvariBazo();
    PreveriVerzijo();
    OsveziSkladisca();
    OsveziZalogo();
  } catch (const std::exception& e) {
    // A failure anywhere in the start-up is shown to the user, and the window stays open without
    // its data.
    PokaziNapako(e);
  }
  // The update object is started even when the start-up above failed; it gets the progress bar,
  // the settings and the data folder.
  FNadgradnja = std::make_unique<TNadgradnja>(pbPrenos, ini, PotPodatkov);
  FNadgradnja->Zacni();
  // The label lies over the progress bar's client area, text centred both ways.
  lPrenos->setAttribute(Qt::WA_TranslucentBackground);
  lPrenos->setAttribute(Qt::WA_TransparentForMouseEvents);
  lPrenos->setAlignment(Qt::AlignCenter);
  lPrenos->setGeometry(pbPrenos->contentsRect());
  lPrenos->show();
  // From here on, the bar's resize events keep the label over it.
  pbPrenos->installEventFilter(this);
}

bool TAMain::eventFilter(QObject* watched, QEvent* event) {
  // Enter on a row does what a double click does.
  if (watched == grid && event->type() == QEvent::KeyPress) {
    // Key presses on the grid arrive here before the grid itself sees them.
    const int tipka = static_cast<QKeyEvent*>(event)->key();
    if (tipka == Qt::Key_Return || tipka == Qt::Key_Enter) {
      Varno([this] { gridDblClick(); })();
      // Returning true consumes the key, so the grid does not also move to the next row.
      return true;
    }
  }
  // Resize events of both the viewport and the progress bar are watched; resizes of the grid
  // itself need no action.
  if (event->type() == QEvent::Resize) {
    if (watched == grid->viewport()) PrilagodiNaziv();
    else if (watched == pbPrenos) lPrenos->setGeometry(pbPrenos->contentsRect());
  }
  // Every other event is handled as usual.
  return QMainWindow::eventFilter(watched, event);
}

void TAMain::PrilagodiNaziv() {
  // "Naziv" takes the width the other columns leave.
  int ostali = 0;
  for (int i = 0; i < model->columnCount(); ++i) {
    if (i != StolpecNaziv) ostali += grid->columnWidth(i);
  }
  // Example: a viewport 800 wide, with 620 taken by the other columns, leaves 180 for Naziv. At
  // 700 wide, the 80 left are below Naziv's floor, so Naziv keeps the floor and the grid scrolls
  // sideways.
  const int prosto = grid->viewport()->width() - ostali;
  grid->setColumnWidth(StolpecNaziv, std::max(prosto, FNazivNajmanj));
}

void TAMain::UstvariBazo() { ::UstvariBazo(FADB, Fsql); }

void TAMain::PreveriVerzijo() { ::PreveriVerzijo(Fsql); }

void TAMain::OsveziSkladisca() {
  // The list is rebuilt from scratch: "Vsi" at index 0, then one "id - naziv" item per warehouse,
  // the form from which Filtriraj reads the id back.
  cbSkladisce->clear();
  cbSkladisce->addItem("Vsi");
  Fsql.SQL().SetText("select * from skladisca");
  PreberiInZapri(Fsql, [this] {
    while (!Fsql.Eof()) {
      cbSkladisce->addItem(Besedilo(Fsql.FieldByName("id").AsString()) + " - " +
                           Besedilo(Fsql.FieldByName("naziv").AsString()));
      Fsql.Next();
    }
  });
  // The list shows "Vsi" now, so the list's filter must not keep a warehouse.
  cbSkladisce->setCurrentIndex(0);
  // The list is filtered again only if a filter is active; an unfiltered list already shows every
  // warehouse.
  if (!mem.Filter().empty()) Filtriraj();
}

void TAMain::OsveziZalogo() {
  QElapsedTimer cas;
  cas.start();
  // The previous refresh's timings are cleared, so each field holds this refresh only.
  FCasi = {};
  // The grid is frozen while the list is refilled and told of the new rows once.
  grid->setUpdatesEnabled(false);
  // The chosen grouping decides both the query and whether prices are recomputed below.
  const bool razsirjeno = cRazsiri->isChecked();
  try {
    // This object spans the refill of mem and ends with the try block, before the grid is
    // unfrozen.
    TMemModel::TSprememba sprememba(*model);
    mem.Izprazni();
    Fsql.SQL().SetText(PoizvedbaZaloge(razsirjeno).toStdString());
    PreberiInZapri(Fsql, [&] {
      // The query's time is taken when reading starts; everything after that counts as reading.
      FCasi.Poizvedba = cas.nsecsElapsed();
      mem.DodajIzPoizvedbe(Fsql);
    });
    // A price that sums the prices of several lots means nothing: a grouped
    // row shows its average purchase price, value / quantity.
    if (!razsirjeno) {
      // Example: lots of 10 pieces at 2.00 and 30 at 3.00 give avg(z.cena) 2.50, but their value
      // is 110 over 40 pieces, so the row shows 2.75.
      for (int i = 0; i < mem.Vrstic(); ++i) {
        const double kol = MemStevilo(mem.Vrednost(i, pzKol));
        // A row with zero quantity keeps the query's average price rather than dividing by zero.
        if (kol == 0) continue;
        const double vrednost = MemStevilo(mem.Vrednost(i, pzVrednost));
        mem.Nastavi(i, pzCena2, veltrane::MRVCurrencyFromDouble(vrednost / kol));
      }
    }
    FCasi.Branje = cas.nsecsElapsed() - FCasi.Poizvedba;
  } catch (...) {
    // On any failure the grid is unfrozen before the error passes on, so it does not stay without
    // repaints.
    grid->setUpdatesEnabled(true);
    throw;
  }
  const qint64 doMreze = FCasi.Poizvedba + FCasi.Branje;  // the grid hears of the rows from here
  grid->setUpdatesEnabled(true);
  // The first row becomes current so the commands have a selected article.
  NaPrvoVrstico();
  FCasi.Mreza = cas.nsecsElapsed() - doMreze;
  const qint64 doSkupnih = cas.nsecsElapsed();
  // The totals are refreshed last, from the refilled list.
  OsveziSkupne();
  FCasi.Skupne = cas.nsecsElapsed() - doSkupnih;
  FCasi.Skupaj = cas.nsecsElapsed();
}

void TAMain::NaPrvoVrstico() {
  if (model->rowCount() > 0) grid->setCurrentIndex(model->index(0, 0));
}

void TAMain::OsveziSkupne() {
  // The article count comes from the database and counts every article, whatever the filters; the
  // three values are sums taken from mem.
  Fsql.SQL().SetText("select count(id) artiklov from artikli");
  PreberiInZapri(Fsql, [this] { eArtiklov->setText(QString::number(Fsql.FieldByName("artiklov").AsInteger())); });
  eVrednost->setText(ValutaBesedilo(mem.Vsota(pzVrednost)));
  eVrednostPorabe->setText(ValutaBesedilo(mem.Vsota(pzVrednostPorabe)));
  eVrednostZaloge->setText(ValutaBesedilo(mem.Vsota(pzVrednostZaloge)));
}

void TAMain::Filtriraj() {
  // Conditions on values, not filter text: a quote or any other character
  // the user types is matched as itself; '*' and '?' are wildcards.
  std::vector<TMemPogoj> pogoji;
  // Index 0 is "Vsi", which adds no warehouse condition.
  const QString skladisce = cbSkladisce->currentIndex() > 0 ? IdIzBesedila(cbSkladisce->currentText()) : QString();
  bool ok = false;
  // A warehouse id that does not read as a number adds no condition either.
  const qlonglong id = skladisce.toLongLong(&ok);
  if (ok) pogoji.push_back({pzSkladiscaId, TMemPogoj::pEnako, id, {}});
  // Each filled text box adds a match built by PogojVsebuje; empty boxes add nothing.
  if (!eSifra->text().isEmpty()) pogoji.push_back(PogojVsebuje(pzSifra, eSifra->text()));
  if (!eNaziv->text().isEmpty()) pogoji.push_back(PogojVsebuje(pzNaziv, eNaziv->text()));
  // The conditions replace the model's whole filter, so clearing a box drops its condition.
  NastaviFilter(*model, std::move(pogoji));
  // After filtering, the first visible row is selected and the totals follow the new filter.
  NaPrvoVrstico();
  OsveziSkupne();
}

void TAMain::Sortiraj() {
  // The first row is selected only when RazvrstiPo reports that it sorted.
  if (RazvrstiPo(*model, cbSort->currentData().toString(), cObratno->isChecked())) NaPrvoVrstico();
}

// Returns the current row's article, lot, warehouse and values, or an empty selection when no row
// is current.
TIzbranaVrstica TAMain::Izbrana() const {
  TIzbranaVrstica v;
  const QModelIndex trenutni = grid->currentIndex();
  // A current index past the visible rows also gives the empty result, whose Id the commands
  // compare with 0.
  if (!trenutni.isValid() || trenutni.row() >= mem.Vidnih()) return v;
  // The grid's row is a visible row, so the table's own row is looked up before any value is read.
  const int r = mem.VidnaVrstica(trenutni.row());
  v.Id = MemCelo(mem.Vrednost(r, pzId));
  v.ZalogaId = MemCelo(mem.Vrednost(r, pzZalogaId));
  v.SkladiscaId = MemCelo(mem.Vrednost(r, pzSkladiscaId));
  v.Sifra = MemNiz(mem.Vrednost(r, pzSifra));
  v.Naziv = MemNiz(mem.Vrednost(r, pzNaziv));
  v.EM = MemNiz(mem.Vrednost(r, pzEM));
  v.Kol = MemStevilo(mem.Vrednost(r, pzKol));
  v.Cena2 = MemValuta(mem.Vrednost(r, pzCena2));
  return v;
}

// "Uredi postavko" and its separator show only in the expanded list, where a row stands for one
// purchase price of an article.
void TAMain::popMeniPopup() {
  const bool razsirjeno = cRazsiri->isChecked();
  popLoci1->setVisible(razsirjeno);
  popUrediPostavko->setVisible(razsirjeno);
}

// The commands below open the windows of the program as they are added.
void TAMain::sbDodajNovClick() {
  // Every command that opens a window refreshes the list when that window returns, so changes made
  // there show at once.
  OdpriNovArtikel(ini, *cbSkladisce, this);
  OsveziZalogo();
}
void TAMain::sbNabavaClick() {
  const TIzbranaVrstica vrstica = Izbrana();
  // Without a selected article the command does nothing.
  if (vrstica.Id == 0) return;
  OdpriNabavo(ini, vrstica, this);
  OsveziZalogo();
}
void TAMain::sbIzdajaClick() {
  const TIzbranaVrstica vrstica = Izbrana();
  if (vrstica.Id == 0) return;
  OdpriIzdajo(ini, vrstica, this);
  OsveziZalogo();
}
void TAMain::cRazsiriClick() { OsveziZalogo(); }
void TAMain::sbPrometClick() { OdpriPromet(ini, this); }
void TAMain::sbIzpisClick() {
  // The report gets the totals as the boxes under the grid currently show them.
  const TSkupneZaloge skupne{eArtiklov->text(), eVrednost->text(), eVrednostPorabe->text(), eVrednostZaloge->text()};
  // The company block is read from the settings under Sys, key "Podjetje".
  PokaziIzpis(IzpisZaloge(mem, ini.Beri(TIniDatoteka::Sys, "Podjetje"), skupne), this);
}
void TAMain::sbUrediClick() {
  const TIzbranaVrstica v = Izbrana();
  if (v.Id == 0) return;
  OdpriUrejanjeArtikla(ini, *cbSkladisce, TArtikel{v.Id, v.SkladiscaId, v.Sifra, v.Naziv, v.EM}, this);
  OsveziZalogo();
}
void TAMain::sbZbrisiClick() {
  const TIzbranaVrstica v = Izbrana();
  if (v.Id == 0) return;
  // Nothing is deleted unless the user confirms; the question names the article.
  if (!Vprasanje("Resnično želiš izbrisati izbran artikel?\n\n" + v.Naziv)) return;
  ZbrisiArtikel(Fsql, v.Id);
  OsveziZalogo();
}
// A double click, and Enter through eventFilter, both edit the article.
void TAMain::gridDblClick() { sbUrediClick(); }
void TAMain::popUrediPostavkoClick() {
  const TIzbranaVrstica vrstica = Izbrana();
  if (vrstica.Id == 0) return;
  OdpriUrejanjePostavke(ini, vrstica, this);
  OsveziZalogo();
}
void TAMain::mmNastavitveClick() { OdpriNastavitve(ini, this); }
// Ends the application at once, without the window's close step.
void TAMain::mmZapriClick() { QCoreApplication::exit(0); }
// The warehouse window gets a callback that refreshes the warehouse list when it is called.
void TAMain::mmSkladisceClick() { OdpriSkladisca([this] { OsveziSkladisca(); }, this); }
void TAMain::mmIzpisPrometaClick() { IzpisVsegaPrometa(ini, this); }
void TAMain::mmVizitkaClick() { OdpriVizitko(this); }

void TAMain::closeEvent(QCloseEvent* event) {
  // While the update object says the window may not close, the close is refused and the window
  // stays open.
  if (FNadgradnja && !FNadgradnja->LahkoZapre()) {
    event->ignore();
    return;
  }
  // Before the window closes, the update object starts its installation.
  if (FNadgradnja) FNadgradnja->ZazeniNamestitev();
  QMainWindow::closeEvent(event);
}
