// The in-memory table behind a grid: typed columns, rows copied from an open
// query (its fields matched to the columns by name, ignoring case), a filter
// whose conditions a row must all pass, and a sort by one column.
//
// The table keeps every row it was given in arrival order; the filter and the
// sort only decide which rows are visible and in what order, so switching
// the filter off shows every row again. Emptying the table drops the rows and
// the sort; the filter stays in force over the rows that come next.
//
// Values are kept the way the program shows and compares them: currency at
// four decimals, floating-point columns (the program's quantities) through
// Kolicina, texts cut to their column's size.
#pragma once

#include <QString>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "client/MRVMain.h"

enum class TMemTip { mtInteger, mtString, mtDateTime, mtCurrency, mtFloat };
// How a value is shown: the type's own form, or a format of the column.
enum class TMemPrikaz { mpPrivzeto, mpDatum /* d.m.yyyy */, mpValuta /* 0.0000 € */ };

struct TMemStolpec {
  const char* Ime;
  TMemTip Tip;
  int Velikost = 0;  // characters of a string column; 0 for other types
  TMemPrikaz Prikaz = TMemPrikaz::mpPrivzeto;
};

using TMemVrednost =
    std::variant<std::monostate, int64_t, double, veltrane::TMRVCurrencyUnits, QString, veltrane::TMRVTimeStamp>;

// A condition of the filter on one column: equal to a number, or matching a
// mask in which '*' stands for any run of characters and '?' for one
// character, ignoring case (every other character, '[' too, stands for itself).
struct TMemPogoj {
  enum TVrsta { pEnako, pMaska };
  int Stolpec;
  TVrsta Vrsta;
  int64_t Stevilo = 0;
  QString Maska;
};

// The condition that column `stolpec` contains `besedilo` anywhere, ignoring
// case ('*' and '?' in it are wildcards too).
TMemPogoj PogojVsebuje(int stolpec, const QString& besedilo);

// Whether `besedilo` matches the mask as a filter condition does.
bool UstrezaMaski(const QString& besedilo, const QString& maska);

class TMemTabela {
 public:
  // `stolpci` must outlive the table (a constant table of the window).
  explicit TMemTabela(std::span<const TMemStolpec> stolpci);

  std::span<const TMemStolpec> Stolpci() const { return FStolpci; }
  // The column of that name, ignoring case; -1 when there is none.
  int Stolpec(QString ime) const;

  // Drops every row and the sort.
  void Izprazni();
  // Appends the rows of the open query from its current row to its end and
  // leaves it at its end. A column without a field of its name stays null.
  void DodajIzPoizvedbe(veltrane::TMRVDataSet& q);
  // Appends one row of values in column order (missing values are null).
  void DodajVrstico(std::vector<TMemVrednost> vrstica);
  // Sets a value of a row (by row number in arrival order).
  void Nastavi(int vrstica, int stolpec, TMemVrednost vrednost);

  // The filter: rows must pass every condition; none shows every row.
  void NastaviFilter(std::vector<TMemPogoj> pogoji);
  const std::vector<TMemPogoj>& Filter() const { return FFilter; }
  // Sorts the visible order by one column, ignoring case, descending when
  // asked; rows with equal values keep their arrival order.
  void Razvrsti(int stolpec, bool padajoce);
  // Back to arrival order.
  void BrezRazvrscanja();

  int Vrstic() const { return static_cast<int>(FVrstice.size()); }
  int Vidnih() const { return static_cast<int>(FVidne.size()); }
  // The row number (arrival order) of the i-th visible row.
  int VidnaVrstica(int i) const { return FVidne.at(static_cast<size_t>(i)); }
  const TMemVrednost& Vrednost(int vrstica, int stolpec) const;
  const TMemVrednost& VidnaVrednost(int i, int stolpec) const { return Vrednost(VidnaVrstica(i), stolpec); }
  // The sum of a currency column over the visible rows, exact in units of 1/10000.
  veltrane::TMRVCurrencyUnits Vsota(int stolpec) const;

  // The text of a value as the column shows it.
  QString Besedilo(int vrstica, int stolpec) const;

 private:
  TMemVrednost Pretvori(const TMemStolpec& s, const veltrane::TMRVClientValue& v) const;
  bool Ustreza(const std::vector<TMemVrednost>& vrstica) const;
  void Osvezi();

  std::span<const TMemStolpec> FStolpci;
  std::vector<std::vector<TMemVrednost>> FVrstice;
  std::vector<TMemPogoj> FFilter;
  int FRazvrsti = -1;
  bool FPadajoce = false;
  std::vector<int> FVidne;
};

// Integer, float, currency and text views of a value (0 or empty for null).
int64_t MemCelo(const TMemVrednost& v);
double MemStevilo(const TMemVrednost& v);
veltrane::TMRVCurrencyUnits MemValuta(const TMemVrednost& v);
QString MemNiz(const TMemVrednost& v);
