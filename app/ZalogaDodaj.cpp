// The new-article window and its edit mode.
#include "ZalogaDodaj.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <cmath>
#include <optional>

#include "Aplikacija.h"
#include "Funkcije.h"
#include "IniDatoteka.h"
#include "Polozaj.h"
#include "Transakcija.h"
#include "Vnos.h"
#include "core/MRVDateFormat.h"
#include "siMsgDlg.h"

using veltrane::TMRVQuery;

namespace {

// This is the window's object name and also the ini section for its placement.
const QString ImeOkna = QStringLiteral("AZalogaDodaj");

// Rows of the group box and its two columns: labels end at the left edge of
// their control; the unit's label moves to 20 and its edit to 65 when the
// purchase controls are hidden.
constexpr int Vrstica[] = {24, 54, 84, 114, 144};
constexpr int LevoOznaka = 2, LevoPolje = 65;
constexpr int DesnoOznaka = 170, DesnoPolje = 270;
// 65 − 3 − 2 = 60, so a left label ends 3 pixels before its field.
constexpr int SirinaLeveOznake = LevoPolje - 3 - LevoOznaka;
// 270 − 3 − 170 = 97.
constexpr int SirinaDesneOznake = DesnoPolje - 3 - DesnoOznaka;
constexpr int UrejanjeOznakaEM = 20;

QLabel* Oznaka(QWidget* parent, const char* ime, const QString& napis, int x, int y, int sirina, QWidget* polje) {
  return VnosOznaka(parent, ime, napis, QRect(x, y, sirina, VisinaVrstice), polje);
}

// Runs one guarded write of a save. On an error the transaction (when it has
// begun) is rolled back first; then the error is shown under `koda` and the
// answer is false.
template <class F>
bool Korak(std::optional<TTransakcija>& transakcija, const char* koda, F&& pisi) {
  // Korak handles only std::exception; anything else passes out without a rollback or a message.
  try {
    pisi();
    return true;
  } catch (const std::exception& e) {
    // The transaction is empty when the failure happened while it was being begun, so there is
    // nothing to roll back.
    if (transakcija) transakcija->Preklici();
    Sporocilo(QString::fromUtf8(koda) + "\n" + QString::fromUtf8(e.what()), vsNapaka, true);
    return false;
  }
}

// toStdString gives the text as UTF-8.
std::string Besedilo(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

// Both factors are rounded to units of 1/10000 as 64-bit integers. The multiplication is done in
// 128 bits because the product can reach about 10^13 × 10^15, far past the 64-bit range.
TEnote128 VrednostNakupa(double kolicina, double cena) {
  const TEnote128 produkt =
      static_cast<TEnote128>(std::llround(Kolicina(kolicina) * 10000.0)) * std::llround(cena * 10000.0);
  // The product is in units of 1/10^8; back to 1/10^4, ties to even.
  const TEnote128 absolutno = produkt < 0 ? -produkt : produkt;
  TEnote128 enote = absolutno / 10000;
  const TEnote128 ostanek = absolutno % 10000;
  if (ostanek > 5000 || (ostanek == 5000 && (enote & 1) != 0)) ++enote;
  return produkt < 0 ? -enote : enote;
}

// The digits are produced by hand because QString::number has no 128-bit overload.
QString ValutaUporabnika(TEnote128 enote) {
  const auto& fs = veltrane::MRVFormatSettings();
  const bool negativno = enote < 0;
  __extension__ typedef unsigned __int128 TBrezZnaka;
  // The negation goes through the unsigned type so that even the most negative value has a
  // magnitude.
  TBrezZnaka a = negativno ? -static_cast<TBrezZnaka>(enote) : static_cast<TBrezZnaka>(enote);
  QString decimalke = QString::number(static_cast<int>(a % 10000)).rightJustified(4, '0');
  a /= 10000;
  QString cela;
  int stevk = 0;
  // The loop builds the whole part from the right, putting a separator before every third digit.
  // With enote 12345678 the decimals are "5678" and a becomes 1234, which gives "1", separator,
  // "234". Zero still yields one digit, "0".
  do {
    if (stevk > 0 && stevk % 3 == 0) cela.prepend(QChar(fs.ThousandSeparator));
    cela.prepend(QChar('0' + static_cast<int>(a % 10)));
    a /= 10;
    ++stevk;
  } while (a != 0);
  return (negativno ? QStringLiteral("-") : QString()) + cela + QChar(fs.DecimalSeparator) + decimalke +
         QStringLiteral(" €");
}

TAZalogaDodaj::TAZalogaDodaj(TIniDatoteka& ini, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(ImeOkna);
  setWindowTitle("Nov artikel");
  setFont(QFont("Tahoma", 8));
  // The fixed size must agree with the group box's 8-pixel inset at 457×225.
  setFixedSize(473, 241);
  Fsql.SetDatabaseName("Podatki");
  Fsql.SetSessionName("Default");

  gPodatki = new QGroupBox("Podatki o artiklu in nabavi", this);
  gPodatki->setObjectName("gPodatki");
  gPodatki->setGeometry(8, 8, 457, 225);
  QWidget* g = gPodatki;

  eSifra = VnosBesedila(g, "eSifra", 20, true);
  eSifra->setGeometry(LevoPolje, Vrstica[0], 115, VisinaVrstice);
  lNapisSifra = Oznaka(g, "lNapisSifra", "Šifra:", LevoOznaka, Vrstica[0], SirinaLeveOznake, eSifra);

  VnosCasa(g, dtDatum, dtCas);
  dtDatum->setGeometry(DesnoPolje, Vrstica[0], 90, VisinaVrstice);
  dtCas->setGeometry(DesnoPolje + 92, Vrstica[0], 80, VisinaVrstice);
  lNapisDatum = Oznaka(g, "lNapisDatum", "Datum vnosa:", DesnoOznaka, Vrstica[0], SirinaDesneOznake, dtDatum);

  eNaziv = VnosBesedila(g, "eNaziv", 200, true);
  eNaziv->setGeometry(LevoPolje, Vrstica[1], 382, VisinaVrstice);
  lNapisNaziv = Oznaka(g, "lNapisNaziv", "Naziv:", LevoOznaka, Vrstica[1], SirinaLeveOznake, eNaziv);

  seKol = VnosStevila(g, "seKol", 0.0, NajvecjaKolicina);
  seKol->setGeometry(LevoPolje, Vrstica[2], 115, VisinaVrstice);
  lNapisKol = Oznaka(g, "lNapisKol", "Količina:", LevoOznaka, Vrstica[2], SirinaLeveOznake, seKol);

  eEM = VnosBesedila(g, "eEM", 20, false);
  // New articles default to the unit "KOS".
  eEM->setText("KOS");
  eEM->setGeometry(DesnoPolje, Vrstica[2], 80, VisinaVrstice);
  lNapisEM = Oznaka(g, "lNapisEM", "EM:", DesnoOznaka, Vrstica[2], SirinaDesneOznake, eEM);

  // Unlike the quantity, the price may be negative.
  veCena = VnosStevila(g, "veCena", -NajvecjaCena, NajvecjaCena);
  veCena->setSuffix(" €");
  veCena->setButtonSymbols(QAbstractSpinBox::NoButtons);
  veCena->setGeometry(LevoPolje, Vrstica[3], 115, VisinaVrstice);
  lNapisCena = Oznaka(g, "lNapisCena", "Cena za 1:", LevoOznaka, Vrstica[3], SirinaLeveOznake, veCena);

  // The label shows "0" until one of the two fields first changes, because the value is only
  // computed on valueChanged.
  lVrednost = new QLabel("0", g);
  lVrednost->setObjectName("lVrednost");
  QFont krepko = lVrednost->font();
  krepko.setBold(true);
  lVrednost->setFont(krepko);
  lVrednost->setGeometry(DesnoPolje, Vrstica[3], 157, VisinaVrstice);
  // The value can be selected and copied, but not edited.
  lVrednost->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lNapisVrednost =
      Oznaka(g, "lNapisVrednost", "Vrednost:", DesnoOznaka, Vrstica[3], SirinaDesneOznake, nullptr);

  cbSkladisce = new QComboBox(g);
  cbSkladisce->setObjectName("cbSkladisce");
  cbSkladisce->setGeometry(LevoPolje, Vrstica[4], 200, VisinaVrstice);
  lNapisSkladisce =
      Oznaka(g, "lNapisSkladisce", "Skladišče:", LevoOznaka, Vrstica[4], SirinaLeveOznake, cbSkladisce);

  sbShrani = new QPushButton("Dodaj artikel", g);
  sbShrani->setObjectName("sbShrani");
  sbShrani->setAutoDefault(false);  // Enter in a field does not save
  sbShrani->setGeometry(334, 182, 113, 31);

  // A change to either factor recomputes the value at once.
  connect(seKol, &QDoubleSpinBox::valueChanged, this, &TAZalogaDodaj::IzracunajVrednost);
  connect(veCena, &QDoubleSpinBox::valueChanged, this, &TAZalogaDodaj::IzracunajVrednost);
  connect(sbShrani, &QPushButton::clicked, this, Varno([this] { sbShraniClick(); }));
  // Clicking into or entering the quantity or the price selects its whole
  // text; a typed point is the decimal comma.
  TipkeStevila(seKol);
  TipkeStevila(veCena);

  // The Tab chain follows the rows: code, date, time, name, quantity, unit, price, warehouse and
  // the button.
  setTabOrder(eSifra, dtDatum);
  setTabOrder(dtDatum, dtCas);
  setTabOrder(dtCas, eNaziv);
  setTabOrder(eNaziv, seKol);
  setTabOrder(seKol, eEM);
  setTabOrder(eEM, veCena);
  setTabOrder(veCena, cbSkladisce);
  setTabOrder(cbSkladisce, sbShrani);
  eSifra->setFocus();

  PomniPolozaj(this, ini, ImeOkna, TObsegPolozaja::opPolozaj);
}

TAZalogaDodaj::~TAZalogaDodaj() = default;

void TAZalogaDodaj::IzracunajVrednost() {
  lVrednost->setText(ValutaUporabnika(VrednostNakupa(seKol->value(), veCena->value())));
}

// Entry 0 of `seznam` is skipped. An empty result sets index −1, so nothing is selected.
void TAZalogaDodaj::NapolniSkladisca(const QComboBox& seznam) {
  cbSkladisce->clear();
  for (int i = 1; i < seznam.count(); ++i) cbSkladisce->addItem(seznam.itemText(i));
  cbSkladisce->setCurrentIndex(cbSkladisce->count() > 0 ? 0 : -1);
}

void TAZalogaDodaj::PripraviZaUrejanje(const TArtikel& artikel) {
  setWindowTitle("Urejanje artikla");
  gPodatki->setTitle("Podatki o artiklu");
  sbShrani->setText("Shrani");
  eSifra->setText(artikel.Sifra);
  eNaziv->setText(artikel.Naziv);
  eEM->setText(artikel.EM);
  // The unit's label moves to x 20 and is 65 − 3 − 20 = 42 wide. The field then takes the place of
  // the hidden quantity.
  lNapisEM->setGeometry(UrejanjeOznakaEM, Vrstica[2], LevoPolje - 3 - UrejanjeOznakaEM, VisinaVrstice);
  eEM->move(LevoPolje, Vrstica[2]);
  // The date pickers are hidden as well; ShraniArtikel never reads Datum.
  for (QWidget* w : std::initializer_list<QWidget*>{seKol, lNapisKol, veCena, lNapisCena, lVrednost, lNapisVrednost,
                                                    dtDatum, dtCas, lNapisDatum})
    w->hide();
}

veltrane::TMRVTimeStamp TAZalogaDodaj::Datum() const { return CasVnosa(*dtDatum, *dtCas); }

// When neither flag is set, nothing is saved and the window just closes. Nov is tested first, so
// it wins if both are set.
void TAZalogaDodaj::sbShraniClick() {
  bool shranjeno = true;
  if (Nov) shranjeno = ShraniNovArtikel();
  else if (Urejanje) shranjeno = ShraniArtikel();
  if (shranjeno) accept();
}

bool TAZalogaDodaj::ShraniNovArtikel() {
  // All values are read before the transaction begins, so no widget is read while it is open.
  const std::string skladisce = IdIzBesedila(cbSkladisce->currentText()).toStdString();
  const double kol = Kolicina(seKol->value());
  // The price is rounded to the nearest unit of 1/10000. For example, 1.23456 becomes 12346.
  const veltrane::TMRVCurrencyUnits cena{std::llround(veCena->value() * 10000.0)};
  const veltrane::TMRVTimeStamp datum = Datum();

  std::optional<TTransakcija> transakcija;
  // The transaction begins inside the first guarded step, so a failure to begin is reported under
  // 201 as well.
  if (!Korak(transakcija, "Koda 201:", [&] {
        transakcija.emplace(Fsql);
        Fsql.SQL().SetText(
            "insert into artikli (skladisca_id, sifra, naziv, em) values (:skladisca_id, :sifra, :naziv, :em)");
        Fsql.ParamByName("skladisca_id").SetAsString(skladisce);
        Fsql.ParamByName("sifra").SetAsString(Besedilo(eSifra));
        Fsql.ParamByName("naziv").SetAsString(Besedilo(eNaziv));
        Fsql.ParamByName("em").SetAsString(Besedilo(eEM));
        Fsql.ExecSQL();
      }))
    return false;

  // Inside the transaction the highest id is the row just inserted. An
  // error here rolls back and reaches the standard error box.
  Fsql.SQL().SetText("select max(id) id from artikli");
  int64_t artikel = 0;
  // The id is read before the lot and the movement are written, because both need it.
  PreberiInZapri(Fsql, [&] { artikel = Fsql.FieldByName("id").AsInteger(); });

  // The lot and its purchase movement take the same four values.
  auto vrednosti = [&] {
    Fsql.ParamByName("artikli_id").SetAsInteger(artikel);
    Fsql.ParamByName("datum").SetAsDateTime(datum);
    Fsql.ParamByName("kol").SetAsFloat(kol);
    Fsql.ParamByName("cena").SetAsCurrency(cena);
  };
  // The lot starts with no consumption (poraba 0).
  if (!Korak(transakcija, "Koda 202:", [&] {
        Fsql.SQL().SetText(
            "insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:artikli_id, :datum, :kol, :cena, 0)");
        vrednosti();
        Fsql.ExecSQL();
      }))
    return false;
  if (!Korak(transakcija, "Koda 203:", [&] {
        Fsql.SQL().SetText("insert into promet (artikli_id, datum, kol, cena) values (:artikli_id, :datum, :kol, :cena)");
        vrednosti();
        Fsql.ExecSQL();
      }))
    return false;
  // A failed commit rolls back and reaches the standard error box.
  transakcija->Potrdi();
  return true;
}

bool TAZalogaDodaj::ShraniArtikel() {
  // With no entry selected (the article's warehouse is not in the list) the
  // article keeps the warehouse it has.
  const bool skladisce = cbSkladisce->currentIndex() >= 0;
  std::optional<TTransakcija> transakcija;
  if (!Korak(transakcija, "Koda 206:", [&] {
        transakcija.emplace(Fsql);
        Fsql.SQL().SetText(skladisce ? "update artikli set skladisca_id=:skladisca_id, sifra=:sifra, naziv=:naziv, "
                                       "em=:em where id=:id"
                                     : "update artikli set sifra=:sifra, naziv=:naziv, em=:em where id=:id");
        Fsql.ParamByName("id").SetAsInteger(ArtikliId);
        // The warehouse parameter is bound only when the statement contains it.
        if (skladisce)
          Fsql.ParamByName("skladisca_id").SetAsString(IdIzBesedila(cbSkladisce->currentText()).toStdString());
        Fsql.ParamByName("sifra").SetAsString(Besedilo(eSifra));
        Fsql.ParamByName("naziv").SetAsString(Besedilo(eNaziv));
        Fsql.ParamByName("em").SetAsString(Besedilo(eEM));
        Fsql.ExecSQL();
      }))
    return false;
  transakcija->Potrdi();
  return true;
}

void OdpriNovArtikel(TIniDatoteka& ini, const QComboBox& skladisca, QWidget* parent) {
  // The window lives on the stack, so it is destroyed when exec returns.
  TAZalogaDodaj okno(ini, parent);
  // The flag must be set before exec, because sbShraniClick reads it.
  okno.Nov = true;
  okno.NapolniSkladisca(skladisca);
  okno.exec();
}

void OdpriUrejanjeArtikla(TIniDatoteka& ini, const QComboBox& skladisca, const TArtikel& artikel,
                          QWidget* parent) {
  TAZalogaDodaj okno(ini, parent);
  okno.Urejanje = true;
  okno.ArtikliId = artikel.Id;
  // Preparing comes before filling. NapolniSkladisca selects the first entry, and IzberiSkladisce
  // then overrides that selection.
  okno.PripraviZaUrejanje(artikel);
  okno.NapolniSkladisca(skladisca);
  // A warehouse that is not in the list (gone from the register, or none)
  // selects no entry, so that saving leaves it as it is instead of moving
  // the article to the first warehouse.
  if (!IzberiSkladisce(okno.cbSkladisce, static_cast<int>(artikel.SkladiscaId))) okno.cbSkladisce->setCurrentIndex(-1);
  okno.exec();
}

void ZbrisiArtikel(TMRVQuery& q, int64_t id) {
  TTransakcija transakcija(q);
  // All three statements bind the same :id. A throwing ExecSQL leaves before Potrdi, so no partial
  // delete is committed.
  for (const char* besedilo : {"delete from artikli where id=:id", "delete from zaloga where artikli_id=:id",
                               "delete from promet where artikli_id=:id"}) {
    q.SQL().SetText(besedilo);
    q.ParamByName("id").SetAsInteger(id);
    q.ExecSQL();
  }
  transakcija.Potrdi();
}
