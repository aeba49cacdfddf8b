// The window that brings a new article into stock together with its first
// purchase (article, first lot and purchase movement, written in one
// transaction so that a save happens whole or not at all), and that edits an
// existing article's header data (code, name, unit, warehouse) with the
// purchase controls hidden; and the deletion of an article with its lots and
// movements, also in one transaction.
//
// The window reaches the database "Podatki" of session "Default" through a
// query of its own. Each write of a save is guarded by its own code, shown
// with the engine's message when it fails: 201 article, 202 lot, 203
// movement, 206 article update; the window then stays open so that the user
// can correct the data and save again.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

#include "client/MRVMain.h"

class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class TIniDatoteka;

// A whole number wide enough for the product of any quantity and price the
// entry fields hold, in units of 1/10000.
__extension__ typedef __int128 TEnote128;

// The value of a purchase: the price in units of 1/10000 times the quantity
// (at its four decimals, as Kolicina gives it), rounded to a whole unit, ties
// to the even unit. Exact for every quantity and price the entry fields hold;
// the result may exceed the range of a stored currency value, so it is wide.
TEnote128 VrednostNakupa(double kolicina, double cena);
// A currency amount in units of 1/10000 in the user's currency format:
// thousands grouped, four decimals, the currency sign after a blank
// ("1.234,5678 €").
QString ValutaUporabnika(TEnote128 enote);

// The header data of an article as the stock list holds it.
struct TArtikel {
  int64_t Id = 0;
  int64_t SkladiscaId = 0;
  QString Sifra;
  QString Naziv;
  QString EM;
};

class TAZalogaDodaj : public QDialog {
  Q_OBJECT
 public:
  // The placement is kept in section "AZalogaDodaj" of `ini`, which must
  // outlive the window.
  explicit TAZalogaDodaj(TIniDatoteka& ini, QWidget* parent = nullptr);
  ~TAZalogaDodaj() override;

  // The window adds a new article; set by the opener.
  bool Nov = false;
  // The window edits the article ArtikliId; set by the opener.
  bool Urejanje = false;
  int64_t ArtikliId = 0;

  // Takes the warehouse entries of `seznam` (the main window's filter list,
  // whose first entry "Vsi" is left out) and selects the first.
  void NapolniSkladisca(const QComboBox& seznam);
  // Turns the window into the editor of `artikel`: captions, the purchase
  // controls hidden, the unit moved into their place, the fields filled and
  // the article's warehouse selected.
  void PripraviZaUrejanje(const TArtikel& artikel);

  QGroupBox* gPodatki;
  QLabel* lNapisSifra;
  QLineEdit* eSifra;
  QLabel* lNapisDatum;
  QDateEdit* dtDatum;
  QTimeEdit* dtCas;
  QLabel* lNapisNaziv;
  QLineEdit* eNaziv;
  QLabel* lNapisKol;
  QDoubleSpinBox* seKol;
  QLabel* lNapisEM;
  QLineEdit* eEM;
  QLabel* lNapisCena;
  QDoubleSpinBox* veCena;
  QLabel* lNapisVrednost;
  QLabel* lVrednost;
  QLabel* lNapisSkladisce;
  QComboBox* cbSkladisce;
  QPushButton* sbShrani;

 public slots:
  // Saves as the flags say and closes; a failed save leaves the window open.
  void sbShraniClick();
  // Shows quantity times price in lVrednost.
  void IzracunajVrednost();

 private:
  bool ShraniNovArtikel();
  bool ShraniArtikel();
  // The date of dtDatum with the time of day of dtCas.
  veltrane::TMRVTimeStamp Datum() const;

  veltrane::TMRVQuery Fsql;
};

// Opens the window for a new article with its first purchase, modally, with
// the warehouses of `skladisca` (the main window's list); the caller reloads
// the stock list afterwards.
void OdpriNovArtikel(TIniDatoteka& ini, const QComboBox& skladisca, QWidget* parent);
// Opens the window to edit `artikel`'s header data, modally. When the
// article's warehouse is not among the entries, no entry is selected and a
// save keeps the article's warehouse.
void OdpriUrejanjeArtikla(TIniDatoteka& ini, const QComboBox& skladisca, const TArtikel& artikel,
                          QWidget* parent);

// Deletes the article `id` with all its lots and movements through `q`, in
// one transaction: all of it or, when any statement fails, nothing (the
// error passes on after the rollback). `q` must be closed.
void ZbrisiArtikel(veltrane::TMRVQuery& q, int64_t id);
