// The FIFO issue window.
#include "Izdaja.h"

#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

#include "Aplikacija.h"
#include "Funkcije.h"
#include "Main.h"
#include "Polozaj.h"
#include "Transakcija.h"
#include "Vnos.h"
#include "siMsgDlg.h"

using veltrane::TMRVTimeStamp;

namespace {

// The window's name, also the section of its placement.
constexpr const char* ImeOkna = "AIzdaja";

// The columns of the group box: a label ends where its control begins.
constexpr int LevoPolje = 105;

}  // namespace

std::vector<TDelIzdaje> RazdeliIzdajo(std::span<const TPostavka> postavke, double kolicina) {
  std::vector<TDelIzdaje> deli;
  double q = kolicina;  // still to take
  for (const TPostavka& p : postavke) {
    if (Kolicina(q) <= 0) break;
    const double r = p.Kol - p.Poraba;
    if (Kolicina(r) <= 0) continue;  // used up: nothing to give
    // A lot that the rest covers at four decimals is taken whole, to its
    // exact remainder, so that it is left used up and not with a crumb.
    const double t = Kolicina(q - r) >= 0 ? r : q;
    deli.push_back({p.id, t, p.Cena});
    q -= t;
  }
  return deli;
}

double ZalogaArtikla(veltrane::TMRVQuery& q, int64_t artikel) {
  q.SQL().SetText("select sum(kol - poraba) z from zaloga where artikli_id=:id");
  q.ParamByName("id").SetAsInteger(artikel);
  double z = 0;
  PreberiInZapri(q, [&] {
    if (q.Eof()) return;
    const veltrane::TMRVField& polje = q.FieldByName("z");
    if (!polje.IsNull()) z = polje.AsFloat();
  });
  return z;
}

TAIzdaja::TAIzdaja(TIniDatoteka& ini, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  Fsql.SetDatabaseName("Podatki");
  Fsql.SetSessionName("Default");
  static_cast<TGlavaGibanja&>(*this) =
      VnosGlave(this, ImeOkna, "Izdaja", QSize(460, 201), "Podatki o izdaji artikla", "Čas izdaje:", LevoPolje);
  QWidget* g = gPodatki;

  lKol = KrepkaOznaka(g, "lKol", "0");
  lKol->setGeometry(LevoPolje + 2, VrsticaVnosa[2], 200, VisinaVrstice);
  lNapisNaVoljo = VnosOznaka(g, "lNapisNaVoljo", "Količina na voljo:", LevaOznaka(2, LevoPolje), nullptr);

  seKol = VnosStevila(g, "seKol", 0.0, 0.0);
  seKol->setGeometry(LevoPolje, VrsticaVnosa[3], 115, VisinaVrstice);
  lNapisKol = VnosOznaka(g, "lNapisKol", "Izdaj kol.:", LevaOznaka(3, LevoPolje), seKol);
  lEM = KrepkaOznaka(g, "lEM", QString());
  lEM->setGeometry(LevoPolje + 119, VrsticaVnosa[3], 80, VisinaVrstice);

  eRacun = VnosBesedila(g, "eRacun", 20, false);
  eRacun->setGeometry(LevoPolje, VrsticaVnosa[4], 115, VisinaVrstice);
  lNapisRacun = VnosOznaka(g, "lNapisRacun", "Št. računa:", LevaOznaka(4, LevoPolje), eRacun);

  sbIzdaj = new QPushButton("Izdaj", g);
  sbIzdaj->setObjectName("sbIzdaj");
  sbIzdaj->setAutoDefault(false);  // Enter in a field does not issue
  sbIzdaj->setGeometry(321, 141, 113, 31);

  connect(sbIzdaj, &QPushButton::clicked, this, Varno([this] { sbIzdajClick(); }));
  TipkeStevila(seKol);

  setTabOrder(dtDatum, dtCas);
  setTabOrder(dtCas, seKol);
  setTabOrder(seKol, eRacun);
  setTabOrder(eRacun, sbIzdaj);
  seKol->setFocus();

  NaSredinoZaslona(this);
  PomniPolozaj(this, ini, ImeOkna, TObsegPolozaja::opPolozaj);
}

TAIzdaja::~TAIzdaja() = default;

void TAIzdaja::PokaziArtikel(const QString& sifra, const QString& naziv, const QString& em, double naVoljo) {
  eSifra->setText(sifra);
  eSifra->setCursorPosition(0);
  eNaziv->setText(naziv);
  eNaziv->setCursorPosition(0);
  lEM->setText(em);
  NastaviNaVoljo(naVoljo);
}

void TAIzdaja::NastaviNaVoljo(double naVoljo) {
  const double kolicina = Kolicina(naVoljo);
  lKol->setText(KolicinaBesedilo(kolicina));
  seKol->setMaximum(std::max(kolicina, 0.0));
}

void TAIzdaja::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Varno([this] { NaloziPostavke(); })();
}

void TAIzdaja::NaloziPostavke() {
  FPostavke.clear();
  // Equal dates by lot id, so that lots bought at the same moment are
  // taken in the order they were entered, every time.
  Fsql.SQL().SetText(
      "select id, datum, kol, cena, poraba from zaloga where artikli_id=:id and (kol - poraba) > 0 "
      "order by datum, id");
  Fsql.ParamByName("id").SetAsInteger(ZalogaId);
  PreberiInZapri(Fsql, [this] {
    while (!Fsql.Eof()) {
      TPostavka p;
      p.id = Fsql.FieldByName("id").AsInteger();
      p.Datum = Fsql.FieldByName("datum").AsDateTime();
      p.Kol = Fsql.FieldByName("kol").AsFloat();
      p.Cena = veltrane::MRVCurrencyFromDouble(Fsql.FieldByName("cena").AsFloat());
      p.Poraba = Fsql.FieldByName("poraba").AsFloat();
      // A remainder below the fourth decimal is no stock.
      if (Kolicina(p.Kol - p.Poraba) > 0) FPostavke.push_back(p);
      Fsql.Next();
    }
  });
}

void TAIzdaja::sbIzdajClick() {
  try {
    Izdaj();
  } catch (...) {
    // Nothing of the issue is written; what the window shows is read again
    // from the database, so that the next press starts from the truth. An
    // error while reading is left for the next press to meet: the user is
    // told about the first one.
    try {
      NaloziPostavke();
      NastaviNaVoljo(ZalogaArtikla(Fsql, ZalogaId));
    } catch (...) {
    }
    throw;
  }
  accept();
}

void TAIzdaja::Izdaj() {
  seKol->interpretText();  // a typed value, brought within the bounds
  const std::vector<TDelIzdaje> deli = RazdeliIzdajo(FPostavke, seKol->value());
  if (deli.empty()) return;
  const TMRVTimeStamp datum = CasVnosa(*dtDatum, *dtCas);
  const std::string racun = eRacun->text().toStdString();
  TTransakcija transakcija(Fsql);
  for (const TDelIzdaje& del : deli) {
    Fsql.SQL().SetText("update zaloga set poraba=poraba + :poraba where id=:id");
    Fsql.ParamByName("poraba").SetAsFloat(del.Kol);
    Fsql.ParamByName("id").SetAsInteger(del.id);
    Fsql.ExecSQL();
    Fsql.SQL().SetText(
        "insert into promet (artikli_id, datum, kol, cena, izdaja, racun) "
        "values (:artikli_id, :datum, :kol, :cena, 1, :racun)");
    Fsql.ParamByName("artikli_id").SetAsInteger(ZalogaId);
    Fsql.ParamByName("datum").SetAsDateTime(datum);
    Fsql.ParamByName("kol").SetAsFloat(del.Kol);
    Fsql.ParamByName("cena").SetAsCurrency(del.Cena);
    Fsql.ParamByName("racun").SetAsString(racun);
    Fsql.ExecSQL();
  }
  transakcija.Potrdi();
}

void OdpriIzdajo(TIniDatoteka& ini, const TIzbranaVrstica& vrstica, QWidget* parent) {
  if (vrstica.Id == 0) return;
  double naVoljo = 0;
  {
    veltrane::TMRVQuery q;
    q.SetDatabaseName("Podatki");
    q.SetSessionName("Default");
    naVoljo = ZalogaArtikla(q, vrstica.Id);
  }
  if (Kolicina(naVoljo) <= 0) {
    Sporocilo("Ta artikel ne more biti izdan, ker je porabljena vsa zaloga.", vsInformacija, true);
    return;
  }
  TAIzdaja okno(ini, parent);
  okno.ZalogaId = vrstica.Id;
  okno.PokaziArtikel(vrstica.Sifra, vrstica.Naziv, vrstica.EM, naVoljo);
  okno.exec();
}
