// The main window of Lorvek FIFO: start-up (data folder, database, warehouse
// list, stock list), the stock grid with its totals and filters, and every
// command of the program on buttons, menus and the grid's pop-up menu.
#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

#include "IniDatoteka.h"
#include "client/MRVMain.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;
class TNadgradnja;

// The data folder, ending in '/', for the whole run.
extern QString PotPodatkov;

class TAMain;
// The single main window.
extern TAMain* AMain;

// A column of the stock grid: field, title and width in pixels.
struct TStolpec {
  const char* Polje;
  const char* Naslov;
  int Sirina;
};
inline constexpr TStolpec StolpciZaloge[] = {
    {"Datum", "Datum", 56},        {"Sifra", "Šifra", 44},
    {"Naziv", "Naziv", 198},       {"EM", "EM", 35},
    {"Cena2", "Cena", 89},         {"Kol", "Količina", 45},
    {"Vrednost", "Vrednost", 104}, {"Poraba", "Poraba", 54},
    {"VrednostPorabe", "Vrednost porabe", 86}, {"Zaloga", "Zaloga", 48},
    {"VrednostZaloge", "Vrednost zaloge", 86},
};
inline constexpr int StolpecNaziv = 2;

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
  void Filtriraj();
  void Sortiraj();
  void OsveziSkupne();

  // Controls, named as in the design.
  QPushButton* sbDodajNov;
  QPushButton* sbNabava;
  QPushButton* sbIzdaja;
  QCheckBox* cRazsiri;
  QPushButton* sbPromet;
  QPushButton* sbIzpis;
  QTableView* grid;
  QStandardItemModel* model;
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

  veltrane::TMRVDatabase FADB;
  veltrane::TMRVQuery Fsql;
  QString FIniFileName;
  std::unique_ptr<TNadgradnja> FNadgradnja;
};
