// The turnover window.
#include "Promet.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "Aplikacija.h"
#include "Funkcije.h"
#include "IniDatoteka.h"
#include "Izpis.h"
#include "Polozaj.h"
#include "iPromet.h"

namespace {

// The window's name, also the section of its placement.
constexpr const char* ImeOkna = "APromet";

// The grid's columns; Datum and Racun at the grid's default width.
constexpr int PrivzetaSirina = 64;
// The grid's columns in display order, each with its field in the list, its header title and its
// design width. StolpecDatum, StolpecTip and StolpecNaziv below are positions in this array, so
// reordering it means changing them too.
constexpr TStolpec StolpciPrometa[] = {
    {"Datum", "Datum", PrivzetaSirina}, {"Tip", "Tip", 55},       {"Sifra", "Šifra", 46},
    {"Naziv", "Naziv", 218},            {"Kol", "Količina", 43},  {"EM", "EM", 40},
    {"Cena", "Cena", 88},               {"Vrednost", "Vrednost", 97}, {"Racun", "Za račun", PrivzetaSirina},
};
constexpr int StolpecDatum = 0;
constexpr int StolpecTip = 1;
constexpr int StolpecNaziv = 3;

// The sort choices: the first text of each pair is shown in cbSort, and the second is stored as
// that item's data, which Sortiraj hands to RazvrstiPo as the field name. Entry 0 is the choice at
// start.
const char* const SortPolja[][2] = {
    {"Datumu", "Datum"}, {"Šifri", "Sifra"}, {"Nazivu", "Naziv"},
    {"Količini", "Kol"}, {"Ceni", "Cena"},   {"Vrednosti", "Vrednost"},
};

// Rows whose Izdaja field is 1 get BarvaIzdaje; rows with any other value, purchases and
// corrections included, get BarvaDrugih.
const QColor BarvaIzdaje(255, 222, 222);
const QColor BarvaDrugih(222, 255, 222);

// The day's midnight, with no time part, as the timestamp that the period's parameters take.
veltrane::TMRVTimeStamp Polnoc(const QDate& d) { return veltrane::MRVEncodeTimeStamp(d.year(), d.month(), d.day()); }

QString KratekDatum(const QDate& d) { return d.toString("d.M.yyyy"); }

}  // namespace

// The query gives only the numeric kind, so OsveziPromet writes this text into each row's Tip
// field after loading.
QString TipPrometa(int64_t izdaja) {
  switch (izdaja) {
    case 0: return "Nabava";
    case 1: return "Izdaja";
    case 2: return "Popravek";
    default: return {};
  }
}

// Only the background role is changed. A row at or past Vidnih() falls through to the base model,
// so the shading never reads beyond the visible rows.
QVariant TPrometModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::BackgroundRole && index.isValid() && index.row() < Tabela().Vidnih())
    return MemCelo(Tabela().VidnaVrednost(index.row(), ppIzdaja)) == 1 ? BarvaIzdaje : BarvaDrugih;
  return TMemModel::data(index, role);
}

TAPromet::TAPromet(TIniDatoteka& ini, QWidget* parent) : QDialog(parent), FIni(ini) {
  setObjectName(ImeOkna);
  setWindowTitle("Promet");
  setFont(QFont("Tahoma", 8));
  resize(836, 509);
  setMinimumSize(836, 300);
  // Every statement of the window runs through this one query on database "Podatki" in session
  // "Default".
  Fsql.SetDatabaseName("Podatki");
  Fsql.SetSessionName("Default");

  auto* stolpec = new QVBoxLayout(this);
  stolpec->setContentsMargins(0, 0, 0, 0);
  stolpec->setSpacing(0);

  // mem is a member built before the constructor body runs, so the model can take it here together
  // with the column list.
  model = new TPrometModel(mem, StolpciPrometa, this);
  grid = NovaMreza(this, model);
  grid->verticalHeader()->hide();
  // Each column as wide as the design has it, or as its title or a date and
  // time need; "Naziv" takes the spare width.
  for (int i = 0; i < model->columnCount(); ++i) {
    // Each column gets the largest of its design width, its header's size hint and, for Datum and
    // Tip, the width of its longest text plus 8. For example, a design width of 46 with a header
    // hint of 52 gives 52.
    int sirina = std::max(StolpciPrometa[i].Sirina, grid->horizontalHeader()->sectionSizeHint(i));
    if (i == StolpecDatum) sirina = std::max(sirina, grid->fontMetrics().horizontalAdvance("28.12.2024 23:59:59") + 8);
    if (i == StolpecTip) sirina = std::max(sirina, grid->fontMetrics().horizontalAdvance("Popravek") + 8);
    grid->setColumnWidth(i, sirina);
  }
  // Naziv stretches, so it takes whatever width the window has beyond the other columns' fixed
  // sizes.
  grid->horizontalHeader()->setSectionResizeMode(StolpecNaziv, QHeaderView::Stretch);
  stolpec->addWidget(grid, 1);

  // The bottom panel: filters, sorting, the period and the report.
  auto* pSpodaj = new QWidget(this);
  pSpodaj->setObjectName("pSpodaj");
  pSpodaj->setFixedHeight(46);
  auto* spodaj = new QHBoxLayout(pSpodaj);
  spodaj->setContentsMargins(4, 1, 4, 3);
  spodaj->setSpacing(4);
  // Makes a titled group in the bottom row and returns it with its horizontal layout, into which
  // the caller adds its widgets.
  auto skupina = [&](const char* ime, const QString& naslov) {
    auto* g = new QGroupBox(naslov, pSpodaj);
    g->setObjectName(ime);
    auto* vrstica = new QHBoxLayout(g);
    vrstica->setContentsMargins(5, 0, 5, 2);
    vrstica->setSpacing(3);
    spodaj->addWidget(g);
    return std::pair{g, vrstica};
  };
  // A label that names its field as its buddy, so the label and the field belong together for
  // focus.
  auto napis = [](const char* ime, const QString& besedilo, QWidget* stars, QWidget* polje) {
    auto* l = new QLabel(besedilo, stars);
    l->setObjectName(ime);
    l->setBuddy(polje);
    return l;
  };

  auto [gFiltri, filtri] = skupina("gFiltri", "Filtri");
  eSifra = new QLineEdit(gFiltri);
  eSifra->setObjectName("eSifra");
  eSifra->setFixedSize(50, 20);
  eNaziv = new QLineEdit(gFiltri);
  eNaziv->setObjectName("eNaziv");
  eNaziv->setFixedSize(85, 20);
  filtri->addWidget(napis("lSifra", "Šifra:", gFiltri, eSifra));
  filtri->addWidget(eSifra);
  filtri->addWidget(napis("lNaziv", "Naziv:", gFiltri, eNaziv));
  filtri->addWidget(eNaziv);

  auto [gSort, sort] = skupina("gSortiranje", "Sortiranje");
  cbSort = new QComboBox(gSort);
  cbSort->setObjectName("cbSort");
  for (const auto& s : SortPolja) cbSort->addItem(QString::fromUtf8(s[0]), QString::fromUtf8(s[1]));
  cbSort->setCurrentIndex(0);  // "Datumu"
  cbSort->setFixedSize(78, 20);
  cObratno = new QCheckBox("Obratno", gSort);
  cObratno->setObjectName("cObratno");
  sort->addWidget(napis("lSortiraj", "Sortiraj po:", gSort, cbSort));
  sort->addWidget(cbSort);
  sort->addWidget(cObratno);

  auto [gObdobje, obdobje] = skupina("gObdobje", "Obdobje");
  // A date picker with a calendar popup in the period group. Its maximum date leaves room for
  // addDays(1) in OsveziPromet.
  auto datum = [&](const char* ime, const QDate& d, const QString& namig) {
    auto* dt = new QDateEdit(d, gObdobje);
    dt->setObjectName(ime);
    dt->setDisplayFormat("d.M.yyyy");
    dt->setCalendarPopup(true);
    dt->setFixedSize(89, 20);
    dt->setToolTip(namig);
    // The period ends at the midnight after the end day, which must exist too.
    dt->setMaximumDate(QDate(9999, 12, 30));
    return dt;
  };
  const QDate danes = QDate::currentDate();
  // The default period runs from January 1 of the current year to today. It counts only once "Vse"
  // is unchecked.
  dtOd = datum("dtOd", QDate(danes.year(), 1, 1), "Izberi začetni datum za prikaz");
  dtDo = datum("dtDo", danes, "Izberi končni datum za prikaz");
  cVse = new QCheckBox("Vse", gObdobje);
  cVse->setObjectName("cVse");
  cVse->setToolTip("Prikaži ves promet, neglede na izbrano obdobje");
  obdobje->addWidget(dtOd);
  obdobje->addWidget(napis("lDo", "do", gObdobje, dtDo));
  obdobje->addWidget(dtDo);
  obdobje->addWidget(cVse);

  spodaj->addStretch(1);
  sbIzpis = new QPushButton("Izpis prometa", pSpodaj);
  sbIzpis->setObjectName("sbIzpis");
  sbIzpis->setFixedSize(92, 36);
  sbIzpis->setAutoDefault(false);
  spodaj->addWidget(sbIzpis, 0, Qt::AlignVCenter);
  stolpec->addWidget(pSpodaj);

  // "Vse" is checked at first: every movement, the pickers disabled.
  cVse->setChecked(true);
  dtOd->setEnabled(false);
  dtDo->setEnabled(false);
  // The first load comes before any signal is connected, so setting up the pickers and the
  // checkbox starts no extra reloads.
  OsveziPromet();

  connect(cVse, &QCheckBox::clicked, this, Varno([this] { cVseClick(); }));
  connect(dtOd, &QDateEdit::dateChanged, this, Varno([this] { OsveziPromet(); }));
  connect(dtDo, &QDateEdit::dateChanged, this, Varno([this] { OsveziPromet(); }));
  connect(eSifra, &QLineEdit::textChanged, this, Varno([this] { Filtriraj(); }));
  connect(eNaziv, &QLineEdit::textChanged, this, Varno([this] { Filtriraj(); }));
  // activated and clicked fire only on the user's action, not on setCurrentIndex or setChecked
  // from code.
  connect(cbSort, &QComboBox::activated, this, Varno([this] { Sortiraj(); }));
  connect(cObratno, &QCheckBox::clicked, this, Varno([this] { Sortiraj(); }));
  connect(sbIzpis, &QPushButton::clicked, this, Varno([this] { sbIzpisClick(); }));

  // The window is centred first, and then PomniPolozaj ties its size and position to section
  // ImeOkna of ini.
  NaSredinoZaslona(this);
  PomniPolozaj(this, ini, ImeOkna, TObsegPolozaja::opVelikostInPolozaj);
}

TAPromet::~TAPromet() = default;

// Toggling "Vse" changes the statement itself (with or without its where clause), so the list is
// reloaded rather than filtered.
void TAPromet::cVseClick() {
  const bool vse = cVse->isChecked();
  dtOd->setEnabled(!vse);
  dtDo->setEnabled(!vse);
  OsveziPromet();
}

void TAPromet::OsveziPromet() {
  QString besedilo =
      "select a.id, a.sifra, a.naziv, a.em, p.datum, p.kol, p.cena, (p.cena * kol) vrednost, p.izdaja, p.racun "
      "from artikli a inner join promet p on (a.id = p.artikli_id) ";
  const bool vse = cVse->isChecked();
  // The end is the midnight after the end day, not its 23:59:59: a movement
  // stored with milliseconds late in the day's last second belongs to it.
  if (!vse) besedilo += "where datum >= :od and datum < :do";
  besedilo += " order by datum desc";
  Fsql.SQL().SetText(besedilo.toStdString());
  if (!vse) {
    Fsql.ParamByName("od").SetAsDateTime(Polnoc(dtOd->date()));
    Fsql.ParamByName("do").SetAsDateTime(Polnoc(dtDo->date().addDays(1)));
  }
  {
    // The inner block ends sprememba's life after emptying, loading and filling Tip, before
    // Sortiraj runs.
    TMemModel::TSprememba sprememba(*model);
    mem.Izprazni();
    PreberiInZapri(Fsql, [this] { mem.DodajIzPoizvedbe(Fsql); });
    // For example, an Izdaja value of 1 writes "Izdaja" into Tip, and an unknown value writes an
    // empty text.
    for (int i = 0; i < mem.Vrstic(); ++i) mem.Nastavi(i, ppTip, TipPrometa(MemCelo(mem.Vrednost(i, ppIzdaja))));
  }
  // The chosen sort is applied again, because the load itself is always ordered by date, newest
  // first.
  Sortiraj();
}

void TAPromet::Filtriraj() {
  std::vector<TMemPogoj> pogoji;
  // Only boxes with text add a condition. With both boxes empty, the empty list goes to
  // NastaviFilter, and with both filled, each box adds its own condition.
  if (!eSifra->text().isEmpty()) pogoji.push_back(PogojVsebuje(ppSifra, eSifra->text()));
  if (!eNaziv->text().isEmpty()) pogoji.push_back(PogojVsebuje(ppNaziv, eNaziv->text()));
  NastaviFilter(*model, std::move(pogoji));
}

// The field name is the current item's data, for example "Cena" when "Ceni" is shown, and cObratno
// picks the direction.
void TAPromet::Sortiraj() { RazvrstiPo(*model, cbSort->currentData().toString(), cObratno->isChecked()); }

QString TAPromet::Obdobje() const {
  if (cVse->isChecked()) return "Ves promet";
  // Both dates are written as day.month.year with no leading zeros, the same format as the
  // pickers.
  return "Obdobje: " + KratekDatum(dtOd->date()) + " do " + KratekDatum(dtDo->date());
}

void TAPromet::sbIzpisClick() {
  // The report takes the rows of mem as they were loaded, the "Podjetje" value from section Sys of
  // the ini, and the line from Obdobje().
  const TIzpis izpis = IzpisPrometa(mem, FIni.Beri(TIniDatoteka::Sys, "Podjetje"), Obdobje());
  // Printed from the main menu the window is never shown: the preview
  // belongs to the main window then.
  PokaziIzpis(izpis, isVisible() ? this : parentWidget());
}

void OdpriPromet(TIniDatoteka& ini, QWidget* parent) {
  // The window lives on the stack, so it is freed when exec returns.
  TAPromet okno(ini, parent);
  okno.exec();
}

void IzpisVsegaPrometa(TIniDatoteka& ini, QWidget* parent) {
  // The constructor has already loaded every movement with "Vse" checked, so the report covers all
  // of them. The window is never shown and is freed on return.
  TAPromet okno(ini, parent);
  okno.sbIzpisClick();
}
