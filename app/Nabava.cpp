// The purchase and lot-correction window.
#include "Nabava.h"

#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <cmath>

#include "Aplikacija.h"
#include "Funkcije.h"
#include "Main.h"
#include "Polozaj.h"
#include "Transakcija.h"
#include "Vnos.h"
#include "ZalogaDodaj.h"

using veltrane::TMRVCurrencyUnits;
using veltrane::TMRVTimeStamp;

namespace {

// The window's name, also the section of its placement.
constexpr const char* ImeOkna = "ANabava";

// The columns of the group box: a label ends where its control begins.
constexpr int LevoPolje = 65;
constexpr int DesnoOznaka = 170, DesnoPolje = 270;

// The four values of a lot and of its movement.
void NastaviVrednosti(veltrane::TMRVQuery& q, int64_t artikel, TMRVTimeStamp datum, double kol,
                      TMRVCurrencyUnits cena) {
  // The parameter names here must match those of both insert statements, so the lot row and its
  // movement row always get the same article, time, quantity and price.
  q.ParamByName("artikli_id").SetAsInteger(artikel);
  q.ParamByName("datum").SetAsDateTime(datum);
  q.ParamByName("kol").SetAsFloat(kol);
  q.ParamByName("cena").SetAsCurrency(cena);
}

// Converts the spin box value to whole units of a ten-thousandth, rounded to the nearest: 12.345 €
// becomes 123450. PripraviZaUrejanje divides by the same 10000.0, so a price shown and then saved
// unchanged gives back the same units.
TMRVCurrencyUnits Valuta(const QDoubleSpinBox* s) { return TMRVCurrencyUnits{std::llround(s->value() * 10000.0)}; }

}  // namespace

TANabava::TANabava(TIniDatoteka& ini, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  Fsql.SetDatabaseName("Podatki");
  Fsql.SetSessionName("Default");
  // The assignment fills the inherited TGlavaGibanja part (date, time, article fields and group
  // box). It must come first, because gPodatki is read on the next line.
  static_cast<TGlavaGibanja&>(*this) =
      VnosGlave(this, ImeOkna, "Nabava", QSize(461, 196), "Podatki o nabavi artikla", "Čas nabave:", LevoPolje);
  QWidget* g = gPodatki;

  // The quantity cannot be negative; it runs from 0 to NajvecjaKolicina.
  seKol = VnosStevila(g, "seKol", 0.0, NajvecjaKolicina);
  seKol->setGeometry(LevoPolje, VrsticaVnosa[2], 115, VisinaVrstice);
  lNapisKol = VnosOznaka(g, "lNapisKol", "Količina:", LevaOznaka(2, LevoPolje), seKol);
  lEM = KrepkaOznaka(g, "lEM", QString());
  lEM->setGeometry(LevoPolje + 119, VrsticaVnosa[2], 80, VisinaVrstice);

  // Unlike the quantity, the price range is symmetric, so a negative unit price is accepted.
  veCena = VnosStevila(g, "veCena", -NajvecjaCena, NajvecjaCena);
  veCena->setSuffix(" €");
  veCena->setButtonSymbols(QAbstractSpinBox::NoButtons);
  veCena->setGeometry(LevoPolje, VrsticaVnosa[3], 115, VisinaVrstice);
  lNapisCena = VnosOznaka(g, "lNapisCena", "Cena za 1:", LevaOznaka(3, LevoPolje), veCena);

  lVrednost = KrepkaOznaka(g, "lVrednost", "0");
  lVrednost->setGeometry(DesnoPolje, VrsticaVnosa[3], 165, VisinaVrstice);
  // The computed value is read-only but selectable, so it can be copied.
  lVrednost->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The label has no buddy control, because lVrednost is not an input. Its width, 270 - 3 - 170 =
  // 97, ends it 3 pixels before the value.
  lNapisVrednost = VnosOznaka(
      g, "lNapisVrednost",
      "Vrednost:", QRect(DesnoOznaka, VrsticaVnosa[3], DesnoPolje - 3 - DesnoOznaka, VisinaVrstice), nullptr);

  // Both buttons take the same place; the mode shows one of them.
  sbPotrdi = new QPushButton("Dodaj v zalogo", g);
  sbPotrdi->setObjectName("sbPotrdi");
  sbShrani = new QPushButton("Shrani spremembe", g);
  sbShrani->setObjectName("sbShrani");
  for (QPushButton* b : {sbPotrdi, sbShrani}) {
    b->setAutoDefault(false);  // Enter in a field does not save
    b->setGeometry(315, 141, 120, 31);
  }
  // Only the purchase button shows until PripraviZaUrejanje swaps the two.
  sbShrani->hide();

  // A change in either spin box recomputes the displayed value.
  connect(seKol, &QDoubleSpinBox::valueChanged, this, &TANabava::IzracunajVrednost);
  connect(veCena, &QDoubleSpinBox::valueChanged, this, &TANabava::IzracunajVrednost);
  connect(sbPotrdi, &QPushButton::clicked, this, Varno([this] { sbPotrdiClick(); }));
  connect(sbShrani, &QPushButton::clicked, this, Varno([this] { sbShraniClick(); }));
  TipkeStevila(seKol);
  TipkeStevila(veCena);

  setTabOrder(dtDatum, dtCas);
  setTabOrder(dtCas, seKol);
  setTabOrder(seKol, veCena);
  setTabOrder(veCena, sbPotrdi);
  setTabOrder(sbPotrdi, sbShrani);
  seKol->setFocus();

  NaSredinoZaslona(this);
  // Only the position is restored, never the size. This runs before the dialog is shown, so the
  // saved position is in place at the first show.
  PomniPolozaj(this, ini, ImeOkna, TObsegPolozaja::opPolozaj);
}

TANabava::~TANabava() = default;

void TANabava::PokaziArtikel(const QString& sifra, const QString& naziv, const QString& em) {
  eSifra->setText(sifra);
  eSifra->setCursorPosition(0);
  eNaziv->setText(naziv);
  eNaziv->setCursorPosition(0);
  lEM->setText(em);
}

bool TANabava::PripraviZaUrejanje(int64_t zalogaId) {
  // The lot's own values: the row of the list may sum several lots.
  Fsql.SQL().SetText("select kol, cena from zaloga where id=:id");
  Fsql.ParamByName("id").SetAsInteger(zalogaId);
  bool najdena = false;
  double kol = 0;
  TMRVCurrencyUnits cena;
  PreberiInZapri(Fsql, [&] {
    najdena = !Fsql.Eof();
    if (!najdena) return;
    kol = Fsql.FieldByName("kol").AsFloat();
    // The stored price is read as a float and turned into currency units, then shown through the
    // reverse of Valuta.
    cena = veltrane::MRVCurrencyFromDouble(Fsql.FieldByName("cena").AsFloat());
  });
  if (!najdena) return false;

  // Fields and captions change only after the lot was found, which keeps the window unchanged on
  // failure.
  Urejanje = true;
  UrejanjeId = zalogaId;
  setWindowTitle("Urejanje postavke");
  sbPotrdi->hide();
  sbShrani->show();
  seKol->setValue(kol);
  // Example: Units 123450 is shown as 12.345.
  veCena->setValue(static_cast<double>(cena.Units) / 10000.0);
  return true;
}

void TANabava::IzracunajVrednost() {
  // The value is recomputed from the current contents of both spin boxes, not from the signal's
  // argument.
  lVrednost->setText(ValutaUporabnika(VrednostNakupa(seKol->value(), veCena->value())));
}

void TANabava::sbPotrdiClick() {
  // A single timestamp, built from the date and time edits, is shared by the lot and the movement.
  const TMRVTimeStamp datum = CasVnosa(*dtDatum, *dtCas);
  const double kol = seKol->value();
  const TMRVCurrencyUnits cena = Valuta(veCena);
  // The transaction object exists before the first statement. Potrdi is reached only after both
  // ExecSQL calls have returned.
  TTransakcija transakcija(Fsql);
  Fsql.SQL().SetText(
      "insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:artikli_id, :datum, :kol, :cena, 0)");
  NastaviVrednosti(Fsql, ArtikliId, datum, kol, cena);
  Fsql.ExecSQL();
  Fsql.SQL().SetText("insert into promet (artikli_id, datum, kol, cena) values (:artikli_id, :datum, :kol, :cena)");
  NastaviVrednosti(Fsql, ArtikliId, datum, kol, cena);
  Fsql.ExecSQL();
  transakcija.Potrdi();
  // This dialog closes with Accepted only after the commit.
  accept();
}

void TANabava::sbShraniClick() {
  const TMRVTimeStamp datum = CasVnosa(*dtDatum, *dtCas);
  const double kol = seKol->value();
  const TMRVCurrencyUnits cena = Valuta(veCena);
  TTransakcija transakcija(Fsql);
  // Only quantity and price of the lot change; its own date stays as it is. The edited date and
  // time go into the correction movement only.
  Fsql.SQL().SetText("update zaloga set kol=:kol, cena=:cena where id=:id");
  Fsql.ParamByName("kol").SetAsFloat(kol);
  Fsql.ParamByName("cena").SetAsCurrency(cena);
  Fsql.ParamByName("id").SetAsInteger(UrejanjeId);
  Fsql.ExecSQL();
  Fsql.SQL().SetText(
      "insert into promet (artikli_id, datum, kol, cena, izdaja) values (:artikli_id, :datum, :kol, :cena, 2)");
  NastaviVrednosti(Fsql, ArtikliId, datum, kol, cena);
  Fsql.ExecSQL();
  transakcija.Potrdi();
}

namespace {

// Opens the window for the row `vrstica`, for a correction of its lot when
// `popravek` is set.
void Odpri(TIniDatoteka& ini, const TIzbranaVrstica& vrstica, QWidget* parent, bool popravek) {
  // A row with Id 0 opens nothing.
  if (vrstica.Id == 0) return;
  // The window lives on the stack: exec below blocks until it closes, and it is destroyed on
  // return.
  TANabava okno(ini, parent);
  okno.ArtikliId = vrstica.Id;
  okno.PokaziArtikel(vrstica.Sifra, vrstica.Naziv, vrstica.EM);
  // When the lot cannot be read, the window is discarded without being shown.
  if (popravek && !okno.PripraviZaUrejanje(vrstica.ZalogaId)) return;
  okno.exec();
}

}  // namespace

void OdpriNabavo(TIniDatoteka& ini, const TIzbranaVrstica& vrstica, QWidget* parent) {
  Odpri(ini, vrstica, parent, false);
}

void OdpriUrejanjePostavke(TIniDatoteka& ini, const TIzbranaVrstica& vrstica, QWidget* parent) {
  Odpri(ini, vrstica, parent, true);
}
