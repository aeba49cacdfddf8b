// The warehouse register.
#include "Skladisca.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include "Aplikacija.h"
#include "Funkcije.h"
#include "MemModel.h"
#include "SkladiscaDodaj.h"
#include "Transakcija.h"
#include "siMsgDlg.h"

namespace {

// StolpecNaziv is the position of Naziv here, which IzbranNaziv reads from the current row.
constexpr TStolpec StolpciSkladisc[] = {{"id", "Id", 64}, {"Naziv", "Naziv", 419}};
constexpr int StolpecNaziv = 1;

// The row indicator: a narrow column left of the rows with a triangle at the
// current row.
class TKazalecVrstice : public QHeaderView {
 public:
  // A narrow, fixed vertical header with its section highlight switched off.
  explicit TKazalecVrstice(QTableView* grid) : QHeaderView(Qt::Vertical, grid), FGrid(grid) {
    setSectionResizeMode(QHeaderView::Fixed);
    setFixedWidth(12);
    setHighlightSections(false);
  }

 protected:
  // Each section is drawn through the style as a plain frame. Only the current row's section gets
  // the triangle, which points right, is 5 wide and 8 tall, and is centred in the section.
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    // The section's frame without its number.
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    if (FGrid->currentIndex().row() != logicalIndex) return;
    const QPointF s = QRectF(rect).center();
    const QPointF trikotnik[] = {{s.x() - 2.5, s.y() - 4.0}, {s.x() + 2.5, s.y()}, {s.x() - 2.5, s.y() + 4.0}};
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette().color(QPalette::WindowText));
    painter->drawPolygon(trikotnik, 3);
    painter->restore();
  }

 private:
  QTableView* FGrid;
};

}  // namespace

TASkladisca::TASkladisca(std::function<void()> osveziSkladisca, QWidget* parent)
    : QDialog(parent), FOsveziSkladisca(std::move(osveziSkladisca)) {
  setObjectName("ASkladisca");
  setWindowTitle("Skladišča");
  setFont(QFont("Tahoma", 8));
  resize(669, 418);
  Fsql.SetDatabaseName("Podatki");
  Fsql.SetSessionName("Default");

  auto* stolpec = new QVBoxLayout(this);
  stolpec->setContentsMargins(0, 0, 0, 0);
  stolpec->setSpacing(0);

  model = new TMemModel(mem, StolpciSkladisc, this);
  grid = NovaMreza(this, model);
  // setVerticalHeader replaces the grid's default header, and the grid takes ownership of the new
  // one.
  grid->setVerticalHeader(new TKazalecVrstice(grid));
  grid->verticalHeader()->setDefaultSectionSize(18);
  for (int i = 0; i < model->columnCount(); ++i) grid->setColumnWidth(i, StolpciSkladisc[i].Sirina);
  // The triangle follows the current row.
  connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, grid->verticalHeader()->viewport(),
          qOverload<>(&QWidget::update));
  stolpec->addWidget(grid, 1);

  auto* pGumbi = new QWidget(this);
  pGumbi->setObjectName("pGumbi");
  pGumbi->setFixedHeight(41);
  auto* gumbi = new QHBoxLayout(pGumbi);
  gumbi->setContentsMargins(4, 4, 4, 4);
  gumbi->setSpacing(4);
  sbDodaj = new QPushButton("Dodaj", pGumbi);
  sbDodaj->setObjectName("sbDodaj");
  sbDodaj->setToolTip("Dodaj skladišče");
  sbDodaj->setFixedSize(90, 33);
  sbUredi = new QPushButton("Uredi", pGumbi);
  sbUredi->setObjectName("sbUredi");
  sbUredi->setToolTip("Uredi izbrano skladišče");
  sbUredi->setFixedSize(90, 33);
  sbZbrisi = new QPushButton(pGumbi);
  sbZbrisi->setObjectName("sbZbrisi");
  sbZbrisi->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  sbZbrisi->setIconSize(QSize(24, 24));
  sbZbrisi->setToolTip("Zbriši izbrano skladišče");
  sbZbrisi->setAccessibleName(sbZbrisi->toolTip());
  sbZbrisi->setFixedSize(40, 33);
  // autoDefault is off, so Enter in the grid presses none of the buttons.
  for (QPushButton* b : {sbDodaj, sbUredi, sbZbrisi}) {
    b->setAutoDefault(false);
    gumbi->addWidget(b);
  }
  gumbi->addStretch(1);
  stolpec->addWidget(pGumbi);

  connect(sbDodaj, &QPushButton::clicked, this, Varno([this] { sbDodajClick(); }));
  connect(sbUredi, &QPushButton::clicked, this, Varno([this] { sbUrediClick(); }));
  connect(sbZbrisi, &QPushButton::clicked, this, Varno([this] { sbZbrisiClick(); }));
  // A double click on a row does the same as Uredi.
  connect(grid, &QTableView::doubleClicked, this, Varno([this] { sbUrediClick(); }));

  // Osvezi calls FOsveziSkladisca, so the callback already runs once while the window is being
  // built.
  Osvezi();
  grid->setFocus();
  NaSredinoZaslona(this);
}

TASkladisca::~TASkladisca() = default;

void TASkladisca::Osvezi(int64_t naId) {
  {
    TMemModel::TSprememba sprememba(*model);
    mem.Izprazni();
    Fsql.SQL().SetText("select * from skladisca");
    PreberiInZapri(Fsql, [this] { mem.DodajIzPoizvedbe(Fsql); });
  }
  // When naId matches no row, including the default 0 when no warehouse has that id, the first row
  // becomes current. If ids repeat, the last matching row wins.
  int vrstica = 0;
  for (int i = 0; i < mem.Vidnih(); ++i) {
    if (MemCelo(mem.VidnaVrednost(i, 0)) == naId) vrstica = i;
  }
  // With an empty list, no current index is set, so IzbranId gives 0.
  if (mem.Vidnih() > 0) grid->setCurrentIndex(model->index(vrstica, 0));
  FOsveziSkladisca();
}

// It returns 0 when there is no valid current row; the callers treat any id at or below 0 as
// nothing selected.
int64_t TASkladisca::IzbranId() const {
  const QModelIndex i = grid->currentIndex();
  return i.isValid() && i.row() < mem.Vidnih() ? MemCelo(mem.VidnaVrednost(i.row(), 0)) : 0;
}

QString TASkladisca::IzbranNaziv() const {
  const QModelIndex i = grid->currentIndex();
  return i.isValid() && i.row() < mem.Vidnih() ? MemNiz(mem.VidnaVrednost(i.row(), StolpecNaziv)) : QString();
}

// With id 0, no parameter is bound, so statements using :id must be given a nonzero id. If the
// query returns no row, n stays 0.
int64_t TASkladisca::Stevilo(const char* besedilo, const char* polje, int64_t id) {
  Fsql.SQL().SetText(besedilo);
  if (id != 0) Fsql.ParamByName("id").SetAsInteger(id);
  int64_t n = 0;
  PreberiInZapri(Fsql, [&] { n = Fsql.FieldByName(polje).AsInteger(); });
  return n;
}

QString TASkladisca::Ovira(int64_t id, int64_t skladisc) {
  // The warehouse count is checked first. For example, with skladisc equal to 1 the answer is
  // ready without asking the database about articles.
  if (skladisc <= 1) return "Obstajati mora vsaj eno skladišče.";
  const int64_t artiklov = Stevilo("select count(id) artiklov from artikli where skladisca_id=:id", "artiklov", id);
  if (artiklov > 0)
    return "V tem skladišču obstaja " + QString::number(artiklov) + " artiklov. Izbrišete lahko samo prazno skladišče!";
  return {};
}

void TASkladisca::sbDodajClick() {
  const std::optional<QString> naziv = VnesiNazivSkladisca("Dodaj skladišče", QString(), this);
  if (!naziv) return;
  Fsql.SQL().SetText("insert into skladisca (naziv) values (:naziv)");
  Fsql.ParamByName("naziv").SetAsString(naziv->toStdString());
  Fsql.ExecSQL();
  // After the insert, the warehouse with the highest id becomes the current row.
  Osvezi(Stevilo("select max(id) id from skladisca", "id"));
}

void TASkladisca::sbUrediClick() {
  const int64_t id = IzbranId();
  // With no row selected there is nothing to edit, so the method returns without a dialog.
  if (id <= 0) return;
  const std::optional<QString> naziv = VnesiNazivSkladisca("Urejanje skladišča", IzbranNaziv(), this);
  if (!naziv) return;
  Fsql.SQL().SetText("update skladisca set naziv=:naziv where id=:id");
  Fsql.ParamByName("id").SetAsInteger(id);
  Fsql.ParamByName("naziv").SetAsString(naziv->toStdString());
  Fsql.ExecSQL();
  Osvezi(id);
}

void TASkladisca::sbZbrisiClick() {
  const int64_t id = IzbranId();
  if (id <= 0) return;
  // This first check uses the number of rows as listed, before the user is asked. If the user
  // declines, the method ends with no message.
  QString ovira = Ovira(id, mem.Vrstic());
  if (ovira.isEmpty()) {
    if (!Vprasanje("Resnično zbrišem izbrano skladišče? (" + IzbranNaziv() + ")")) return;
    // The rules again, on the database as it is now and inside the
    // transaction that deletes: the list and the count above may be stale.
    TTransakcija transakcija(Fsql);
    ovira = Ovira(id, Stevilo("select count(id) skladisc from skladisca", "skladisc"));
    if (ovira.isEmpty()) {
      Fsql.SQL().SetText("delete from skladisca where id=:id");
      Fsql.ParamByName("id").SetAsInteger(id);
      Fsql.ExecSQL();
      transakcija.Potrdi();
    } else {
      transakcija.Preklici();
    }
    // The list is reloaded whether the transaction was committed or rolled back, and the first row
    // becomes current.
    Osvezi();
  }
  // A message appears when either check found an obstacle: the one before the question, or the one
  // inside the transaction.
  if (!ovira.isEmpty()) Sporocilo(ovira, vsInformacija, true);
}

void OdpriSkladisca(std::function<void()> osveziSkladisca, QWidget* parent) {
  TASkladisca okno(std::move(osveziSkladisca), parent);
  okno.exec();
}
