// The stock report's layout.
#include "iZaloga.h"

#include "Main.h"

namespace {

using namespace izpis;

// A right-aligned number ends where its field's name ended in the design.
constexpr TStolpecIzpisa StolpciIzpisaZaloge[] = {
    {pzSifra, 5, 36, L, P::pSkrajsaj},      {pzNaziv, 40, 201, L, P::pSkrajsaj},
    {pzDatum, 203, 254, R, P::pStisni},     {pzEM, 266, 296, L, P::pSkrajsaj},
    {pzKol, 298, 331, R, P::pStisni},       {pzCena2, 333, 384, R, P::pStisni},
    {pzVrednost, 386, 467, R, P::pStisni},  {pzPoraba, 469, 529, R, P::pStisni},
    {pzVrednostPorabe, 531, 616, R, P::pStisni}, {pzZaloga, 618, 670, R, P::pStisni},
    {pzVrednostZaloge, 672, 756, R, P::pStisni},
};

}  // namespace

TIzpis IzpisZaloge(const TMemTabela& zaloga, const QString& podjetje, const TSkupneZaloge& skupne) {
  // The heading x positions sit near the starts of the matching columns.
  TIzpis izpis = IzpisTabele("Izpis zaloge", zaloga, StolpciIzpisaZaloge,
                             {{5, "Šifra"}, {40, "Artikel"}, {205, "Nabava"}, {266, "EM"}, {306, "Kol."},
                              {351, "Cena"}, {406, "Vrednost"}, {481, "Poraba"}, {546, "Vr. porabe"},
                              {627, "Zaloga"}, {690, "Vr. zaloge"}},
                             podjetje, {5, 5}, {305, 80});
  // One font is used for all four total fields.
  const QFont skupaj = PisavaIzpisa("Tahoma", 9, true);
  // Each total ends where its column ends: the value at 204 + 263 = 467, consumption at 471 + 145
  // = 616, and stock at 620 + 136 = 756. Only the article count is left-aligned.
  izpis.Povzetek.Polja = {
      {QRectF(5, 15, 195, 16), "Artiklov: " + skupne.Artiklov, skupaj},
      {QRectF(204, 15, 263, 16), skupne.Vrednost, skupaj, R},
      {QRectF(471, 15, 145, 16), skupne.VrednostPorabe, skupaj, R},
      {QRectF(620, 15, 136, 16), skupne.VrednostZaloge, skupaj, R},
  };
  return izpis;
}
