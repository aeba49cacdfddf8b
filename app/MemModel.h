// The grid's view of an in-memory table (TMemTabela): one grid row per
// visible row of the table, the columns a window chooses with their titles,
// each value in its column's shown form, numbers right-aligned.
//
// The table changes only inside a TSprememba, which tells the grid once that
// everything changed when it ends: a reload of many rows, a new filter or a
// new sort repaints the grid once, never row by row.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <span>

#include "MemTabela.h"

// A column of a grid: field of the table, title and width in pixels.
struct TStolpec {
  const char* Polje;
  const char* Naslov;
  int Sirina;
};

class TMemModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // `tabela` and `stolpci` must outlive the model.
  TMemModel(TMemTabela& tabela, std::span<const TStolpec> stolpci, QObject* parent);

  // A change of the table's rows, filter or sort, announced to the grid as
  // one reset.
  class TSprememba {
   public:
    explicit TSprememba(TMemModel& model) : FModel(model) { FModel.beginResetModel(); }
    ~TSprememba() { FModel.endResetModel(); }
    TSprememba(const TSprememba&) = delete;
    TSprememba& operator=(const TSprememba&) = delete;

   private:
    TMemModel& FModel;
  };

  TMemTabela& Tabela() { return FTabela; }
  const TMemTabela& Tabela() const { return FTabela; }
  // The table's column shown in grid column `stolpec`.
  int StolpecTabele(int stolpec) const { return FPolja.at(static_cast<size_t>(stolpec)); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  TMemTabela& FTabela;
  std::span<const TStolpec> FStolpci;
  std::vector<int> FPolja;
};

// A read-only grid named "grid" that selects one whole row, rows 18 pixels
// high, titles left-aligned and never drawn as highlighted; Tab leaves it.
// It shows `model`, a child of the grid's window.
QTableView* NovaMreza(QWidget* parent, TMemModel* model);

// Sets the filter of the model's table and tells the grid once.
void NastaviFilter(TMemModel& model, std::vector<TMemPogoj> pogoji);
// Sorts the model's table by the field named `polje` (ignoring case),
// descending when asked, and tells the grid once; false when the table has
// no such field.
bool RazvrstiPo(TMemModel& model, const QString& polje, bool padajoce);
