// The grid's view of an in-memory table.
#include "MemModel.h"

#include <QHeaderView>

// Finds each grid column's field in the table once, so that data() reaches the table column by
// index; every field named in `stolpci` must exist in the table.
TMemModel::TMemModel(TMemTabela& tabela, std::span<const TStolpec> stolpci, QObject* parent)
    : QAbstractTableModel(parent), FTabela(tabela), FStolpci(stolpci) {
  for (const TStolpec& s : stolpci) {
    const int i = tabela.Stolpec(QString::fromUtf8(s.Polje));
    Q_ASSERT(i >= 0);
    FPolja.push_back(i);
  }
}

// The grid has one row per visible table row, so the filter and the sort show up here; a valid
// parent gets no rows because the table is flat.
int TMemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FTabela.Vidnih(); }

int TMemModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FStolpci.size());
}

QVariant TMemModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= FTabela.Vidnih()) return {};
  const int stolpec = StolpecTabele(index.column());
  // The grid row is the position in the visible order, turned into the arrival-order row before
  // the table formats it; under a descending sort, grid row 0 can be, for example, row 7 in
  // arrival order.
  if (role == Qt::DisplayRole) return FTabela.Besedilo(FTabela.VidnaVrstica(index.row()), stolpec);
  if (role == Qt::TextAlignmentRole) {
    const TMemTip tip = FTabela.Stolpci()[static_cast<size_t>(stolpec)].Tip;
    // Integer, float and currency columns are right-aligned; date and text columns are
    // left-aligned.
    const bool stevilo = tip == TMemTip::mtInteger || tip == TMemTip::mtFloat || tip == TMemTip::mtCurrency;
    return QVariant::fromValue(Qt::AlignVCenter | (stevilo ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

QVariant TMemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display titles come from the column list; every other header request keeps the
  // default answer.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(FStolpci.size()))
    return QAbstractTableModel::headerData(section, orientation, role);
  return QString::fromUtf8(FStolpci[static_cast<size_t>(section)].Naslov);
}

void NastaviFilter(TMemModel& model, std::vector<TMemPogoj> pogoji) {
  // The change object lives until the function returns, so the grid's reset ends only after the
  // new filter has rebuilt the visible rows.
  TMemModel::TSprememba sprememba(model);
  model.Tabela().NastaviFilter(std::move(pogoji));
}

bool RazvrstiPo(TMemModel& model, const QString& polje, bool padajoce) {
  const int stolpec = model.Tabela().Stolpec(polje);
  // An unknown field returns before any reset starts, so the grid is left untouched.
  if (stolpec < 0) return false;
  TMemModel::TSprememba sprememba(model);
  model.Tabela().Razvrsti(stolpec, padajoce);
  return true;
}

QTableView* NovaMreza(QWidget* parent, TMemModel* model) {
  auto* grid = new QTableView(parent);
  grid->setObjectName("grid");
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setTabKeyNavigation(false);  // arrows move in the grid, Tab leaves it
  grid->verticalHeader()->setDefaultSectionSize(18);
  grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grid->setModel(model);
  // Whole rows are selected, so no title is drawn as highlighted (bold).
  grid->horizontalHeader()->setHighlightSections(false);
  return grid;
}
