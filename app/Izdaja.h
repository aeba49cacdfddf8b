// The FIFO issue window: takes a quantity of an article out of stock, the
// oldest lots first, and values it lot by lot. For each lot touched the
// lot's consumed quantity grows by what is taken from it and one issue
// movement (izdaja 1) is written with that quantity, the lot's price, the
// date and time of the issue and the document number.
//
// Invariants of the distribution (RazdeliIzdajo):
// - lots are taken oldest first, lots with equal dates in the order they
//   were entered (by lot id);
// - quantities are compared at four decimals (Kolicina): a remainder under
//   0.00005 is no stock, so a lot is either open or used up, and a lot used
//   up is taken whole, to its exact remainder;
// - no lot gives more than its remainder, and the distribution ends at the
//   last open lot, whatever quantity was asked for.
// The whole issue is written in one transaction; after a failure nothing of
// it is in the database and the window reloads its lots, so that pressing
// "Izdaj" again issues once, from what is really stored.
#pragma once

#include <QDialog>
#include <cstdint>
#include <span>
#include <vector>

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

// An open lot as the window loads it.
struct TPostavka {
  int64_t id = 0;
  veltrane::TMRVTimeStamp Datum;
  double Kol = 0;
  veltrane::TMRVCurrencyUnits Cena;
  double Poraba = 0;
};

// What one lot gives to an issue: the quantity taken and the lot's price.
struct TDelIzdaje {
  int64_t id = 0;
  double Kol = 0;
  veltrane::TMRVCurrencyUnits Cena;
};

// Distributes `kolicina` over `postavke` (oldest first) as the invariants
// above say; the lots that give nothing are left out.
std::vector<TDelIzdaje> RazdeliIzdajo(std::span<const TPostavka> postavke, double kolicina);

// The quantity of article `artikel` still in stock, the sum of the remainders
// of all its lots (0 when it has none), run on `q`.
double ZalogaArtikla(veltrane::TMRVQuery& q, int64_t artikel);

class TAIzdaja : public QDialog, public TGlavaGibanja {
  Q_OBJECT
 public:
  // The placement is kept in section "AIzdaja" of `ini`, which must outlive
  // the window.
  explicit TAIzdaja(TIniDatoteka& ini, QWidget* parent = nullptr);
  ~TAIzdaja() override;

  // The article being issued.
  int64_t ZalogaId = 0;

  // Shows the article's code, name and unit and the quantity available,
  // which also bounds the quantity entry.
  void PokaziArtikel(const QString& sifra, const QString& naziv, const QString& em, double naVoljo);
  // Loads the article's open lots, oldest first.
  void NaloziPostavke();
  const std::vector<TPostavka>& Postavke() const { return FPostavke; }

  QLabel* lNapisNaVoljo;
  QLabel* lKol;
  QLabel* lNapisKol;
  QDoubleSpinBox* seKol;
  QLabel* lEM;
  QLabel* lNapisRacun;
  QLineEdit* eRacun;
  QPushButton* sbIzdaj;

 public slots:
  // Issues the quantity and closes; after a failure the window stays open
  // with its lots and the available quantity read again.
  void sbIzdajClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Izdaj();
  void NastaviNaVoljo(double naVoljo);

  veltrane::TMRVQuery Fsql;
  std::vector<TPostavka> FPostavke;
};

// Opens the issue window for the row `vrstica` of the stock list, modally:
// nothing when the row's Id is 0, the message that all stock is used up when
// nothing is left. The caller reloads the list afterwards.
void OdpriIzdajo(TIniDatoteka& ini, const TIzbranaVrstica& vrstica, QWidget* parent);
