// The fixture of the stock-movement window tests: a main window on a data
// folder with a fresh database, articles and lots written straight into it,
// the stock list's rows picked and read as the user sees them, and the
// errors that reach the standard error box collected.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QStringList>
#include <QTableView>
#include <QtTest>
#include <memory>

#include "Aplikacija.h"
#include "Main.h"
#include "ModalnaOkna.h"
#include "PodatkovnaMapa.h"
#include "siMsgDlg.h"

inline const char* const IzberiZalogo = "select id, artikli_id, datum, kol, cena, poraba from zaloga order by id";
inline const char* const IzberiPromet =
    "select id, artikli_id, datum, kol, cena, izdaja, racun from promet order by id";

class TZalogaTest {
 public:
  std::unique_ptr<TPodatkovnaMapa> Mapa;
  std::unique_ptr<TAMain> Main;
  QStringList Napake;  // texts of the standard error box

  void Zacni() {
    qputenv("LORVEK_UPDATE_URL", "none");  // no update check
    NastaviZaslonDpi(96);
    NastaviPrikazNapake([this](const QString& text) { Napake << text; });
  }
  void Koncaj() {
    NastaviPrikazNapake(nullptr);
    NastaviZaslonDpi(std::nullopt);
  }
  void Odpri() {
    Napake.clear();
    Mapa = std::make_unique<TPodatkovnaMapa>();
    Main = std::make_unique<TAMain>();
  }
  void Zapri() {
    Main.reset();
    Mapa.reset();
  }
  // After each test: closes, and no error reached the standard error box.
  void ZapriBrezNapak() {
    Zapri();
    QVERIFY2(Napake.isEmpty(), qPrintable(Napake.join("; ")));
  }

  QStringList Vrstice(const char* sql) { return Mapa->Vrstice(sql); }
  // A new article; its id.
  int64_t Artikel(const QString& sifra, const QString& naziv, const QString& em = "KOS") {
    Mapa->Izvedi("insert into artikli (skladisca_id, sifra, naziv, em) values (1, :s, :n, :e)",
                 {{"s", sifra}, {"n", naziv}, {"e", em}});
    return Mapa->Vrstice("select max(id) from artikli").value(0).toLongLong();
  }
  // A lot of `artikel` and its purchase movement, as a purchase writes them.
  void Lot(int64_t artikel, const QDateTime& datum, double kol, double cena, double poraba = 0) {
    Mapa->Izvedi("insert into zaloga (artikli_id, datum, kol, cena, poraba) values (:a, :d, :k, :c, :p)",
                 {{"a", qlonglong(artikel)}, {"d", datum}, {"k", kol}, {"c", cena}, {"p", poraba}});
    Mapa->Izvedi("insert into promet (artikli_id, datum, kol, cena) values (:a, :d, :k, :c)",
                 {{"a", qlonglong(artikel)}, {"d", datum}, {"k", kol}, {"c", cena}});
  }

  // Reloads the list (expanded or not) and makes the row of `artikel` (the
  // one whose first lot is `zaloga`, when given) the current one.
  void Izberi(int64_t artikel, bool razsirjeno = false, int64_t zaloga = 0) {
    Main->cRazsiri->setChecked(razsirjeno);
    Main->OsveziZalogo();
    for (int i = 0; i < Main->mem.Vidnih(); ++i) {
      if (MemCelo(Main->mem.VidnaVrednost(i, pzId)) == artikel &&
          (zaloga == 0 || MemCelo(Main->mem.VidnaVrednost(i, pzZalogaId)) == zaloga)) {
        Main->grid->setCurrentIndex(Main->model->index(i, 0));
        return;
      }
    }
    QFAIL("no such row in the stock list");
  }
  // The texts of the list's rows of `artikel`: Cena, Količina, Vrednost,
  // Poraba, Vrednost porabe, Zaloga, Vrednost zaloge.
  QStringList Seznam(int64_t artikel) {
    QStringList vrstice;
    const TMemTabela& m = Main->mem;
    for (int i = 0; i < m.Vidnih(); ++i) {
      const int r = m.VidnaVrstica(i);
      if (MemCelo(m.Vrednost(r, pzId)) != artikel) continue;
      QStringList polja;
      for (int p : {pzCena2, pzKol, pzVrednost, pzPoraba, pzVrednostPorabe, pzZaloga, pzVrednostZaloge})
        polja << m.Besedilo(r, p);
      vrstice << polja.join('|');
    }
    return vrstice;
  }
};

inline QDateTime Cas(int y, int m, int d, int h = 0, int min = 0, int s = 0) {
  return QDateTime(QDate(y, m, d), QTime(h, min, s));
}
