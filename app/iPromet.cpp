// The turnover report's layout.
#include "iPromet.h"

#include "Promet.h"

namespace {

using P = TPrileganje;
constexpr Qt::Alignment L = Qt::AlignLeft;
constexpr Qt::Alignment R = Qt::AlignRight;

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
  TIzpis izpis;
  izpis.Ime = "Izpis prometa";
  izpis.Naslovni = NaslovniPas(podjetje, {4, 5}, izpis.Ime, {295, 60});
  // The period line, centred around 353.
  izpis.Naslovni.Polja.push_back(
      {QRectF(353 - 110, 90, 220, 17), obdobje, PisavaIzpisa("Arial", 10), Qt::AlignHCenter});
  izpis.Glava = GlavaStolpcev({{0, "Datum"}, {90, "Tip"}, {130, "Šifra"}, {180, "Artikel"}, {460, "Kol."},
                               {490, "EM"}, {545, "Cena"}, {595, "Vrednost"}, {710, "Račun"}});
  izpis.Vrstic = promet.Vidnih();
  izpis.Vrstica = [&promet](int i) { return VrsticaTabele(promet, i, StolpciIzpisaPrometa); };
  izpis.Povzetek.Visina = 47;
  izpis.Povzetek.Crte.push_back(0);
  izpis.Noga = NogaStrani();
  izpis.Stran = OznaciStran;
  return izpis;
}
