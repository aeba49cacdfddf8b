// The purchase window: a new lot of an existing article (quantity, unit
// price, date and time) with its purchase movement, and, in correction mode
// ("Uredi postavko"), a new quantity and price for one lot with a
// correction movement (izdaja 2) holding the new values.
//
// Each save writes its lot and its movement in one transaction, so that a
// failed save leaves neither; its error reaches the standard error box and
// the window stays open. A correction shows the lot's own quantity and price
// (a row of the expanded list can stand for several lots), so that saving
// the values shown unchanged leaves the lot as it was. The window reaches the
// database "Podatki" of session "Default" through a query of its own.
#pragma once

#include <QDialog>
#include <cstdint>

#include "Vnos.h"
#include "client/MRVMain.h"

class QDateEdit;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class TIniDatoteka;
struct TIzbranaVrstica;

class TANabava : public QDialog, public TGlavaGibanja {
  Q_OBJECT
 public:
  // The placement is kept in section "ANabava" of `ini`, which must outlive
  // the window.
  explicit TANabava(TIniDatoteka& ini, QWidget* parent = nullptr);
  ~TANabava() override;

  // Correction mode; set by the opener through PripraviZaUrejanje.
  bool Urejanje = false;
  // The lot being corrected.
  int64_t UrejanjeId = 0;
  // The article.
  int64_t ArtikliId = 0;

  // Shows the article's code, name and unit.
  void PokaziArtikel(const QString& sifra, const QString& naziv, const QString& em);
  // Turns the window into the corrector of lot `zalogaId`: caption, buttons,
  // and the lot's own quantity and price read from the database. False (the
  // window unchanged) when the lot is not there.
  bool PripraviZaUrejanje(int64_t zalogaId);

  QLabel* lNapisKol;
  QDoubleSpinBox* seKol;
  QLabel* lEM;
  QLabel* lNapisCena;
  QDoubleSpinBox* veCena;
  QLabel* lNapisVrednost;
  QLabel* lVrednost;
  QPushButton* sbPotrdi;
  QPushButton* sbShrani;

 public slots:
  // "Dodaj v zalogo": writes the lot and its purchase movement and closes.
  void sbPotrdiClick();
  // "Shrani spremembe": writes the lot's new quantity and price and a
  // correction movement; the window stays open.
  void sbShraniClick();
  // Shows quantity times price in lVrednost.
  void IzracunajVrednost();

 private:
  veltrane::TMRVQuery Fsql;
};

// Opens the purchase window for the row `vrstica` of the stock list, modally;
// nothing when the row's Id is 0. The caller reloads the list afterwards.
void OdpriNabavo(TIniDatoteka& ini, const TIzbranaVrstica& vrstica, QWidget* parent);
// Opens the window to correct the lot of the row `vrstica` (its Zaloga_id);
// nothing when the row's Id is 0 or the lot is gone.
void OdpriUrejanjePostavke(TIniDatoteka& ini, const TIzbranaVrstica& vrstica, QWidget* parent);
