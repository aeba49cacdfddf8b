// The in-memory table: rows, filter, sort and the shown form of values.
#include "MemTabela.h"

#include <algorithm>
#include <numeric>

#include "Funkcije.h"
#include "base/MRVCollation.h"

namespace {

// A UTF-16 view of the string's own storage, with no copy; it stays valid only while `s` lives
// unchanged.
std::u16string_view Siroko(const QString& s) {
  return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size())};
}

bool EnakZnak(QChar a, QChar b) { return veltrane::MRVWideCharsEqual(a.unicode(), b.unicode(), true); }

// < 0, 0, > 0; a null sorts before every value.
int Primerjaj(const TMemVrednost& a, const TMemVrednost& b) {
  // A null sorts first. Non-null values of different types compare as equal, which matters little
  // because Pretvori gives each column one type.
  if (a.index() != b.index()) return a.index() == 0 ? -1 : b.index() == 0 ? 1 : 0;
  return std::visit(
      [&b](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        // The index check above makes both sides the same alternative, so this get cannot fail.
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<T, QString>) {
          return veltrane::MRVCompareWideText(Siroko(x), Siroko(y), true);
        } else if constexpr (std::is_same_v<T, veltrane::TMRVCurrencyUnits>) {
          return x.Units < y.Units ? -1 : x.Units > y.Units ? 1 : 0;
        } else if constexpr (std::is_same_v<T, veltrane::TMRVTimeStamp>) {
          // The date decides first, and the time only breaks a tie.
          if (x.Date != y.Date) return x.Date < y.Date ? -1 : 1;
          return x.Time < y.Time ? -1 : x.Time > y.Time ? 1 : 0;
        } else {
          return x < y ? -1 : y < x ? 1 : 0;
        }
      },
      a);
}

// The shared null that Vrednost returns for a row out of range, so that it can still return a
// reference.
const TMemVrednost Prazna;

}  // namespace

TMemPogoj PogojVsebuje(int stolpec, const QString& besedilo) {
  // The text is wrapped in stars, so "ab" becomes "*ab*" and matches it anywhere.
  return {stolpec, TMemPogoj::pMaska, 0, '*' + besedilo + '*'};
}

bool UstrezaMaski(const QString& besedilo, const QString& maska) {
  // Greedy match with one point to return to: the last '*' and the text
  // position it has taken up to; at most length(text) * length(mask) steps.
  const qsizetype n = besedilo.size(), m = maska.size();
  qsizetype t = 0, k = 0, zvezda = -1, doZvezde = 0;
  // Example: with mask "*ab*" and text "xaab", the star takes "x", 'a' matches and 'b' fails
  // against the second 'a', the star takes "xa", then "ab" matches and the trailing star matches
  // the empty rest.
  while (t < n) {
    if (k < m && maska[k] == '*') {
      zvezda = k++;
      doZvezde = t;
    } else if (k < m && (maska[k] == '?' || EnakZnak(maska[k], besedilo[t]))) {
      ++k;
      ++t;
    } else if (zvezda >= 0) {
      // Back off: the last star swallows one more character, and matching restarts after it.
      k = zvezda + 1;
      t = ++doZvezde;
    } else {
      return false;
    }
  }
  while (k < m && maska[k] == '*') ++k;
  return k == m;
}

TMemTabela::TMemTabela(std::span<const TMemStolpec> stolpci) : FStolpci(stolpci) {}

int TMemTabela::Stolpec(QString ime) const {
  for (size_t i = 0; i < FStolpci.size(); ++i)
    if (ime.compare(QLatin1String(FStolpci[i].Ime), Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

void TMemTabela::Izprazni() {
  FVrstice.clear();
  FRazvrsti = -1;
  FPadajoce = false;
  // The filter is kept, so the rows added next are filtered as before.
  Osvezi();
}

TMemVrednost TMemTabela::Pretvori(const TMemStolpec& s, const veltrane::TMRVClientValue& v) const {
  // A null from the query stays null whatever the column's type.
  if (v.IsNull()) return {};
  switch (s.Tip) {
    case TMemTip::mtInteger: return v.AsInteger(s.Ime);
    case TMemTip::mtFloat: return Kolicina(v.AsFloat(s.Ime));
    case TMemTip::mtCurrency: return v.AsCurrency(s.Ime);
    case TMemTip::mtDateTime: return v.AsDateTime(s.Ime);
    case TMemTip::mtString: {
      QString niz = QString::fromStdString(v.AsString());
      // For example, a 25-character code in Sifra (size 20) keeps its first 20 characters.
      if (s.Velikost > 0 && niz.size() > s.Velikost) niz.truncate(s.Velikost);
      return niz;
    }
  }
  return {};
}

void TMemTabela::DodajIzPoizvedbe(veltrane::TMRVDataSet& q) {
  std::vector<veltrane::TMRVField*> polja;
  polja.reserve(FStolpci.size());
  for (const TMemStolpec& s : FStolpci) polja.push_back(q.FindField(s.Ime));
  // The record count is used only to reserve space; a count of zero or less skips the reservation.
  const int64_t znanih = q.RecordCount();
  if (znanih > 0) FVrstice.reserve(FVrstice.size() + static_cast<size_t>(znanih));
  while (!q.Eof()) {
    std::vector<TMemVrednost> vrstica(FStolpci.size());
    for (size_t i = 0; i < FStolpci.size(); ++i)
      if (polja[i]) vrstica[i] = Pretvori(FStolpci[i], polja[i]->Value());
    FVrstice.push_back(std::move(vrstica));
    q.Next();
  }
  // Visibility is rebuilt once after all the rows; each DodajVrstico call rebuilds it again.
  Osvezi();
}

void TMemTabela::DodajVrstico(std::vector<TMemVrednost> vrstica) {
  vrstica.resize(FStolpci.size());
  FVrstice.push_back(std::move(vrstica));
  Osvezi();
}

void TMemTabela::Nastavi(int vrstica, int stolpec, TMemVrednost vrednost) {
  // Nothing is refiltered or resorted here; the change shows in the visible order only after the
  // next filter, sort or append.
  FVrstice.at(static_cast<size_t>(vrstica)).at(static_cast<size_t>(stolpec)) = std::move(vrednost);
}

void TMemTabela::NastaviFilter(std::vector<TMemPogoj> pogoji) {
  FFilter = std::move(pogoji);
  Osvezi();
}

void TMemTabela::Razvrsti(int stolpec, bool padajoce) {
  FRazvrsti = stolpec;
  FPadajoce = padajoce;
  Osvezi();
}

void TMemTabela::BrezRazvrscanja() {
  FRazvrsti = -1;
  Osvezi();
}

bool TMemTabela::Ustreza(const std::vector<TMemVrednost>& vrstica) const {
  for (const TMemPogoj& p : FFilter) {
    const TMemVrednost& v = vrstica.at(static_cast<size_t>(p.Stolpec));
    if (p.Vrsta == TMemPogoj::pEnako) {
      // A null never passes. Otherwise the value is compared as a double, so a currency of 12.5
      // does not equal 12.
      if (v.index() == 0 || MemStevilo(v) != static_cast<double>(p.Stevilo)) return false;
    } else if (!UstrezaMaski(MemNiz(v), p.Maska)) {
      return false;
    }
  }
  return true;
}

void TMemTabela::Osvezi() {
  // The visible rows are rebuilt from scratch: filtered in arrival order, then sorted.
  FVidne.clear();
  for (int i = 0; i < Vrstic(); ++i)
    if (Ustreza(FVrstice[static_cast<size_t>(i)])) FVidne.push_back(i);
  if (FRazvrsti < 0) return;
  const auto s = static_cast<size_t>(FRazvrsti);
  // The stable sort, with a strict comparison both ways, keeps equal values in arrival order even
  // when descending.
  std::stable_sort(FVidne.begin(), FVidne.end(), [this, s](int a, int b) {
    const int r = Primerjaj(FVrstice[static_cast<size_t>(a)][s], FVrstice[static_cast<size_t>(b)][s]);
    return FPadajoce ? r > 0 : r < 0;
  });
}

const TMemVrednost& TMemTabela::Vrednost(int vrstica, int stolpec) const {
  if (vrstica < 0 || vrstica >= Vrstic()) return Prazna;
  return FVrstice[static_cast<size_t>(vrstica)].at(static_cast<size_t>(stolpec));
}

veltrane::TMRVCurrencyUnits TMemTabela::Vsota(int stolpec) const {
  int64_t vsota = 0;
  // Only visible rows count, summed in whole 1/10000 units so no rounding builds up; nulls add 0.
  for (int i : FVidne) vsota += MemValuta(Vrednost(i, stolpec)).Units;
  return {vsota};
}

QString TMemTabela::Besedilo(int vrstica, int stolpec) const {
  const TMemVrednost& v = Vrednost(vrstica, stolpec);
  if (v.index() == 0) return {};
  const TMemStolpec& s = FStolpci[static_cast<size_t>(stolpec)];
  // A column's display format takes precedence over its type's own form.
  if (s.Prikaz == TMemPrikaz::mpDatum) return DatumBesedilo(std::get<veltrane::TMRVTimeStamp>(v));
  if (s.Prikaz == TMemPrikaz::mpValuta) return ValutaBesedilo(MemValuta(v));
  switch (s.Tip) {
    case TMemTip::mtInteger: return QString::number(MemCelo(v));
    case TMemTip::mtFloat: return KolicinaBesedilo(MemStevilo(v));
    case TMemTip::mtCurrency: return ValutaBesedilo(MemValuta(v));
    case TMemTip::mtDateTime: return DatumCasBesedilo(std::get<veltrane::TMRVTimeStamp>(v));
    case TMemTip::mtString: return MemNiz(v);
  }
  return {};
}

int64_t MemCelo(const TMemVrednost& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  return static_cast<int64_t>(MemStevilo(v));
}

double MemStevilo(const TMemVrednost& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  // Units are ten-thousandths, so 125000 units give 12.5.
  if (const auto* c = std::get_if<veltrane::TMRVCurrencyUnits>(&v)) return static_cast<double>(c->Units) / 10000.0;
  return 0;
}

veltrane::TMRVCurrencyUnits MemValuta(const TMemVrednost& v) {
  if (const auto* c = std::get_if<veltrane::TMRVCurrencyUnits>(&v)) return *c;
  // Integers are scaled to units, so 3 becomes 30000.
  if (const auto* i = std::get_if<int64_t>(&v)) return {*i * 10000};
  if (const auto* d = std::get_if<double>(&v)) return veltrane::MRVCurrencyFromDouble(*d);
  return {};
}

QString MemNiz(const TMemVrednost& v) {
  if (const auto* s = std::get_if<QString>(&v)) return *s;
  return {};
}
