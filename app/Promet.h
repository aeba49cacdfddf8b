// The turnover window: the stock movements (purchases, issues, corrections)
// joined with their articles, for a period of whole days or for all time,
// with filters on code and name, a choice of sort column, issues shaded red
// and the other movements green, and the turnover report of the list.
//
// A period runs from the start day's midnight up to, but not including, the
// midnight after the end day, so that every movement of the end day is in
// it, to its last millisecond.
#pragma once

#include <QDate>
#include <QDialog>

#include "MemModel.h"
#include "MemTabela.h"
#include "client/MRVMain.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTableView;
class TIniDatoteka;

// The fields of the turnover list, in the list's order.
inline constexpr TMemStolpec PoljaPrometa[] = {
    {"Id", TMemTip::mtInteger},
    {"Datum", TMemTip::mtDateTime},
    {"Tip", TMemTip::mtString},
    {"Sifra", TMemTip::mtString, 20},
    {"Naziv", TMemTip::mtString, 100},
    {"EM", TMemTip::mtString, 20},
    {"Kol", TMemTip::mtFloat},
    {"Cena", TMemTip::mtCurrency, 0, TMemPrikaz::mpValuta},
    {"Vrednost", TMemTip::mtCurrency, 0, TMemPrikaz::mpValuta},
    {"Izdaja", TMemTip::mtInteger},
    {"Racun", TMemTip::mtString, 20},
};
enum TPoljePrometa { ppId, ppDatum, ppTip, ppSifra, ppNaziv, ppEM, ppKol, ppCena, ppVrednost, ppIzdaja, ppRacun };

// The text of a movement kind: "Nabava" (0), "Izdaja" (1), "Popravek" (2),
// empty for any other value.
QString TipPrometa(int64_t izdaja);

// The grid's view of the turnover list with the rows shaded by kind.
class TPrometModel : public TMemModel {
  Q_OBJECT
 public:
  using TMemModel::TMemModel;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class TAPromet : public QDialog {
  Q_OBJECT
 public:
  // The placement is kept in section "APromet" of `ini`, which must outlive
  // the window; the company block of the report is read from it. Loads all
  // movements ("Vse" checked).
  explicit TAPromet(TIniDatoteka& ini, QWidget* parent = nullptr);
  ~TAPromet() override;

  // Not read: kept as the window has always had it.
  bool Tiskaj = false;

  // Reloads the list for the period (or all of it) and sorts it.
  void OsveziPromet();
  // Applies the code and name filters.
  void Filtriraj();
  // Sorts by the field picked in cbSort, descending with "Obratno".
  void Sortiraj();
  // The period line of the report: "Ves promet" or "Obdobje: d.M.yyyy do d.M.yyyy".
  QString Obdobje() const;

  TMemTabela mem{PoljaPrometa};
  QTableView* grid;
  TPrometModel* model;
  QLineEdit* eSifra;
  QLineEdit* eNaziv;
  QComboBox* cbSort;
  QCheckBox* cObratno;
  QDateEdit* dtOd;
  QDateEdit* dtDo;
  QCheckBox* cVse;
  QPushButton* sbIzpis;

 public slots:
  void cVseClick();
  // Shows the turnover report of the list as it stands.
  void sbIzpisClick();

 private:
  TIniDatoteka& FIni;
  veltrane::TMRVQuery Fsql;
};

// Creates the turnover window, shows it modally and frees it.
void OdpriPromet(TIniDatoteka& ini, QWidget* parent);
// The main menu's "Izpis prometa": the report of all movements, through a
// window that is never shown.
void IzpisVsegaPrometa(TIniDatoteka& ini, QWidget* parent);
