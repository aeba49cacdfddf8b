// The main window of Lorvek FIFO: start-up (data folder, database, warehouse
// list, stock list), the stock grid with its totals and filters, and every
// command of the program on buttons, menus and the grid's pop-up menu.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

#include "IniDatoteka.h"
#include "MemModel.h"
#include "MemTabela.h"
#include "client/MRVMain.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class TNadgradnja;

// The data folder, ending in '/', for the whole run.
extern QString PotPodatkov;

class TAMain;
// The single main window.
extern TAMain* AMain;

// The fields of the stock list, in the list's order.
inline constexpr TMemStolpec PoljaZaloge[] = {
    {"Id", TMemTip::mtInteger},
    {"Zaloga_id", TMemTip::mtInteger},
    {"Skladisca_id", TMemTip::mtInteger},
    {"Sifra", TMemTip::mtString, 20},
    {"Naziv", TMemTip::mtString, 200},
    {"EM", TMemTip::mtString, 20},
    {"Datum", TMemTip::mtDateTime, 0, TMemPrikaz::mpDatum},
    {"Cena2", TMemTip::mtCurrency, 0, TMemPrikaz::mpValuta},
    {"Kol", TMemTip::mtFloat},
    {"Vrednost", TMemTip::mtCurrency, 0, TMemPrikaz::mpValuta},
    {"Poraba", TMemTip::mtFloat},
    {"VrednostPorabe", TMemTip::mtCurrency, 0, TMemPrikaz::mpValuta},
    {"Zaloga", TMemTip::mtFloat},
    {"VrednostZaloge", TMemTip::mtCurrency, 0, TMemPrikaz::mpValuta},
};
enum TPoljeZaloge {
  pzId, pzZalogaId, pzSkladiscaId, pzSifra, pzNaziv, pzEM, pzDatum, pzCena2, pzKol, pzVrednost, pzPoraba,
  pzVrednostPorabe, pzZaloga, pzVrednostZaloge
};

// The columns of the stock grid: field, title and width in pixels. The two
// long titles take two lines, so that they can be read whole at their width.
inline constexpr TStolpec StolpciZaloge[] = {
    {"Datum", "Datum", 56},        {"Sifra", "Šifra", 44},
    {"Naziv", "Naziv", 198},       {"EM", "EM", 35},
    {"Cena2", "Cena", 89},         {"Kol", "Količina", 45},
    {"Vrednost", "Vrednost", 104}, {"Poraba", "Poraba", 54},
    {"VrednostPorabe", "Vrednost\nporabe", 86}, {"Zaloga", "Zaloga", 48},
    {"VrednostZaloge", "Vrednost\nzaloge", 86},
};
inline constexpr int StolpecDatum = 0;
inline constexpr int StolpecNaziv = 2;

// What the commands of the main window read of the grid's current row; an
// Id of 0 means there is no row.
struct TIzbranaVrstica {
  int64_t Id = 0;
  int64_t ZalogaId = 0;
  int64_t SkladiscaId = 0;
  QString Sifra, Naziv, EM;
  double Kol = 0;
  veltrane::TMRVCurrencyUnits Cena2;
};

// Where the last reload of the stock list spent its time, in nanoseconds:
// the query up to its first row, copying the rows into the list, telling the
// grid, the totals, and the whole.
struct TCasiZaloge {
  qint64 Poizvedba = 0, Branje = 0, Mreza = 0, Skupne = 0, Skupaj = 0;
};

class TAMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TAMain(QWidget* parent = nullptr);
  ~TAMain() override;

  veltrane::TMRVDatabase& ADB() { return FADB; }
  veltrane::TMRVQuery& sql() { return Fsql; }
  const QString& IniFileName() const { return FIniFileName; }
  // The automatic update; null until start-up has named the data folder.
  TNadgradnja* Nadgradnja() { return FNadgradnja.get(); }

  // The settings storage, read at start-up; every window keeps its settings
  // and placement here.
  TIniDatoteka ini;

  // Rebuilds the warehouse filter list: "Vsi", then one entry per warehouse.
  void OsveziSkladisca();
  // Reloads the stock list and the totals.
  void OsveziZalogo();
  // Creates the database file and its tables with their first rows.
  void UstvariBazo();
  // The schema-version hook; nothing to do at version 1.
  void PreveriVerzijo();
  // Applies the filters by code, name and warehouse, then the totals.
  void Filtriraj();
  // Sorts the list by the field picked in cbSort, descending with "Obratno".
  void Sortiraj();
  // The article count of the database and the sums of the visible rows.
  void OsveziSkupne();
  // The grid's current row (Id 0 when there is none).
  TIzbranaVrstica Izbrana() const;
  const TCasiZaloge& CasiZaloge() const { return FCasi; }

  // The stock list behind the grid; the stock report reads it as it stands.
  TMemTabela mem{PoljaZaloge};

  // Controls, named as in the design.
  QPushButton* sbDodajNov;
  QPushButton* sbNabava;
  QPushButton* sbIzdaja;
  QCheckBox* cRazsiri;
  QPushButton* sbPromet;
  QPushButton* sbIzpis;
  QTableView* grid;
  TMemModel* model;
  QLineEdit* eArtiklov;
  QLineEdit* eVrednost;
  QLineEdit* eVrednostPorabe;
  QLineEdit* eVrednostZaloge;
  QLineEdit* eSifra;
  QLineEdit* eNaziv;
  QComboBox* cbSkladisce;
  QComboBox* cbSort;
  QCheckBox* cObratno;
  QPushButton* sbUredi;
  QPushButton* sbZbrisi;
  QProgressBar* pbPrenos;
  QLabel* lPrenos;
  QLabel* lStatus;
  QMenu* popMeni;
  QAction* popNabava;
  QAction* popIzdaja;
  QAction* popLoci1;
  QAction* popUrediPostavko;
  QAction* popLoci2;
  QAction* popUrediArtikel;
  QAction* popZbrisiArtikel;

 public slots:
  // Before the grid's pop-up menu opens: the first separator and "Uredi
  // postavko" only while "Razširi po cenah" is checked.
  void popMeniPopup();
  void sbDodajNovClick();
  void sbNabavaClick();
  void sbIzdajaClick();
  void cRazsiriClick();
  void sbPrometClick();
  void sbIzpisClick();
  void sbUrediClick();
  void sbZbrisiClick();
  void gridDblClick();
  void popUrediPostavkoClick();
  void mmNastavitveClick();
  void mmZapriClick();
  void mmSkladisceClick();
  void mmIzpisPrometaClick();
  void mmVizitkaClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Refuses while the update downloads; otherwise starts a downloaded installer.
  void closeEvent(QCloseEvent* event) override;

 private:
  void ZgradiOkno();
  void ZgradiMenije();
  void FormCreate();
  void PrilagodiNaziv();
  // Makes the list's first row the current one.
  void NaPrvoVrstico();

  veltrane::TMRVDatabase FADB;
  veltrane::TMRVQuery Fsql;
  QString FIniFileName;
  int FNazivNajmanj = 0;  // the narrowest "Naziv" column
  TCasiZaloge FCasi;
  std::unique_ptr<TNadgradnja> FNadgradnja;
};
