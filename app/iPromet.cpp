// The turnover report's layout.
#include "iPromet.h"

#include "Promet.h"

namespace {

using namespace izpis;

// A right-aligned number ends where its field's name ended in the design.
constexpr TStolpecIzpisa StolpciIzpisaPrometa[] = {
    {ppDatum, 0, 88, L, P::pStisni},       {ppTip, 90, 128, L, P::pSkrajsaj},
    {ppSifra, 130, 161, L, P::pSkrajsaj},  {ppNaziv, 180, 451, L, P::pSkrajsaj},
    {ppKol, 453, 484, R, P::pStisni},      {ppEM, 494, 524, L, P::pSkrajsaj},
    {ppCena, 526, 578, R, P::pStisni},     {ppVrednost, 580, 657, R, P::pStisni},
    {ppRacun, 662, 751, R, P::pSkrajsaj},
};

}  // namespace

TIzpis IzpisPrometa(const TMemTabela& promet, const QString& podjetje, const QString& obdobje) {
  TIzpis izpis = IzpisTabele("Izpis prometa", promet, StolpciIzpisaPrometa,
                             {{0, "Datum"}, {90, "Tip"}, {130, "Šifra"}, {180, "Artikel"}, {460, "Kol."},
                              {490, "EM"}, {545, "Cena"}, {595, "Vrednost"}, {710, "Račun"}},
                             podjetje, {4, 5}, {295, 60});
  // The period line, centred around 353.
  izpis.Naslovni.Polja.push_back(
      {QRectF(353 - 110, 90, 220, 17), obdobje, PisavaIzpisa("Arial", 10), Qt::AlignHCenter});
  return izpis;
}
