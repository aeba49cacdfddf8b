// Entry controls of the stock windows.
#include "Vnos.h"

#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTimeEdit>
#include <QTimer>

namespace {

// Copies the widget's current font so that only the weight changes; the family and size it
// inherited stay as they were.
void Krepko(QWidget* w) {
  QFont f = w->font();
  f.setBold(true);
  w->setFont(f);
}

// The keys of a number field: the whole text selected after the toolkit has
// placed the cursor for a click or the focus, and a typed point (the keypad's
// decimal key) taken as the decimal comma.
class TTipkeStevila final : public QObject {
 public:
  // The field is the watcher's parent, so the watcher is destroyed with the field.
  explicit TTipkeStevila(QDoubleSpinBox* polje) : QObject(polje), FPolje(polje) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type vrsta = event->type();
    // Only presses addressed to the spin box itself are translated. The comma is sent
    // synchronously to the same field and passes this filter again, but as a comma, so it is not
    // translated twice.
    if (vrsta == QEvent::KeyPress && watched == FPolje) {
      const auto* tipka = static_cast<QKeyEvent*>(event);
      if (tipka->key() == Qt::Key_Period) {
        QKeyEvent vejica(QEvent::KeyPress, Qt::Key_Comma, tipka->modifiers(), QStringLiteral(","));
        QCoreApplication::sendEvent(FPolje, &vejica);
        // Returning true swallows the original point, so the field never sees it.
        return true;
      }
    }
    // This reaches the filter from both the spin box and its inner line edit. The zero-delay timer
    // runs selectAll after the toolkit has finished handling the click or focus, which would
    // otherwise place the cursor over the selection. The field is the timer's context, so a field
    // destroyed first cancels the call.
    if (vrsta == QEvent::FocusIn || vrsta == QEvent::MouseButtonRelease) {
      QDoubleSpinBox* s = FPolje;
      QTimer::singleShot(0, s, [s] { s->selectAll(); });
    }
    // Every other event, and the focus or click itself, goes on to its target unchanged.
    return false;
  }

 private:
  QDoubleSpinBox* FPolje;
};

}  // namespace

QLabel* VnosOznaka(QWidget* parent, const char* ime, const QString& napis, const QRect& okvir, QWidget* polje) {
  auto* l = new QLabel(napis, parent);
  l->setObjectName(ime);
  l->setGeometry(okvir);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // With a null `polje` the label has no buddy, and its mnemonic moves focus nowhere.
  l->setBuddy(polje);
  return l;
}

QLineEdit* VnosBesedila(QWidget* parent, const char* ime, int dolzina, bool krepko) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(ime);
  e->setMaxLength(dolzina);
  if (krepko) Krepko(e);
  return e;
}

QLineEdit* VnosPrikaz(QWidget* parent, const char* ime) {
  // 32767 is the line edit's own default maximum, so shown text is not cut.
  QLineEdit* e = VnosBesedila(parent, ime, 32767, true);
  e->setReadOnly(true);
  e->setFrame(false);
  e->setFocusPolicy(Qt::ClickFocus);  // shown, not entered with the Tab key
  // The transparent background together with the missing frame makes the read-only field look like
  // plain text.
  e->setStyleSheet("QLineEdit { background: transparent; }");
  return e;
}

// Decimals are set before the range because the spin box rounds its limits to the current number
// of decimals. At the default of two, 999999999.9999 would not stay a limit.
QDoubleSpinBox* VnosStevila(QWidget* parent, const char* ime, double najmanj, double najvec) {
  auto* s = new QDoubleSpinBox(parent);
  s->setObjectName(ime);
  s->setDecimals(4);
  s->setRange(najmanj, najvec);
  // The Slovenian locale gives the decimal comma. Dropping the group separator keeps the text free
  // of thousands points while it is typed and shown.
  QLocale sl(QLocale::Slovenian, QLocale::Slovenia);
  sl.setNumberOptions(QLocale::OmitGroupSeparator);
  s->setLocale(sl);
  s->setAlignment(Qt::AlignRight);
  s->setAccelerated(true);
  return s;
}

QLabel* KrepkaOznaka(QWidget* parent, const char* ime, const QString& napis) {
  auto* l = new QLabel(napis, parent);
  l->setObjectName(ime);
  Krepko(l);
  return l;
}

void VnosCasa(QWidget* parent, QDateEdit*& datum, QTimeEdit*& cas) {
  // The current moment is read once, so that the date and the time cannot fall on either side of
  // midnight.
  const QDateTime zdaj = QDateTime::currentDateTime();
  datum = new QDateEdit(zdaj.date(), parent);
  datum->setObjectName("dtDatum");
  datum->setDisplayFormat("d.M.yyyy");
  datum->setCalendarPopup(true);
  const QTime t = zdaj.time();
  // The milliseconds are dropped, so the picker and CasVnosa hold whole seconds.
  cas = new QTimeEdit(QTime(t.hour(), t.minute(), t.second()), parent);
  cas->setObjectName("dtCas");
  cas->setDisplayFormat("H:mm:ss");
}

veltrane::TMRVTimeStamp CasVnosa(const QDateEdit& datum, const QTimeEdit& cas) {
  const QDate d = datum.date();
  const QTime t = cas.time();
  return veltrane::MRVEncodeTimeStamp(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

void TipkeStevila(QDoubleSpinBox* polje) {
  auto* watcher = new TTipkeStevila(polje);
  polje->installEventFilter(watcher);
  // findChild returns the first line edit below the spin box. If there is none, only the spin box
  // itself is watched.
  if (auto* vnos = polje->findChild<QLineEdit*>()) vnos->installEventFilter(watcher);
}

// The label starts at x 2 and ends 3 pixels before the field. For levoPolje 65 on row 0 this gives
// (2, 24, 60, 21), which ends at 62.
QRect LevaOznaka(int vrstica, int levoPolje) { return {2, VrsticaVnosa[vrstica], levoPolje - 5, VisinaVrstice}; }

TGlavaGibanja VnosGlave(QDialog* okno, const char* ime, const QString& naslov, QSize velikost,
                        const QString& naslovSkupine, const QString& napisCasa, int levoPolje) {
  // The time picker's column is the same in every movement window.
  constexpr int DesnoOznaka = 180, DesnoPolje = 270;
  okno->setObjectName(ime);
  okno->setWindowTitle(naslov);
  okno->setFont(QFont("Tahoma", 8));
  okno->setFixedSize(velikost);

  TGlavaGibanja v;
  v.gPodatki = new QGroupBox(naslovSkupine, okno);
  v.gPodatki->setObjectName("gPodatki");
  // The group box is inset 8 pixels on every side of the dialog.
  v.gPodatki->setGeometry(8, 8, velikost.width() - 16, velikost.height() - 16);
  QWidget* g = v.gPodatki;
  const int vrsta = VrsticaVnosa[0];

  v.eSifra = VnosPrikaz(g, "eSifra");
  // The code field ends 5 pixels before the date label at 180. For levoPolje 65 it is 110 wide.
  v.eSifra->setGeometry(levoPolje, vrsta, DesnoOznaka - levoPolje - 5, VisinaVrstice);
  v.lNapisSifra = VnosOznaka(g, "lNapisSifra", "Šifra:", LevaOznaka(0, levoPolje), v.eSifra);

  VnosCasa(g, v.dtDatum, v.dtCas);
  v.dtDatum->setGeometry(DesnoPolje, vrsta, 90, VisinaVrstice);
  v.dtCas->setGeometry(DesnoPolje + 92, vrsta, 72, VisinaVrstice);
  // The date label runs from 180 and is 270 − 3 − 180 = 87 wide, so it ends 3 pixels before the
  // date picker.
  v.lNapisDatum = VnosOznaka(g, "lNapisDatum", napisCasa,
                             QRect(DesnoOznaka, vrsta, DesnoPolje - 3 - DesnoOznaka, VisinaVrstice), v.dtDatum);

  v.eNaziv = VnosPrikaz(g, "eNaziv");
  // The name field spans the group box's width less a 10-pixel right margin. For a width of 473
  // and levoPolje 65 this is 457 − 10 − 65 = 382.
  v.eNaziv->setGeometry(levoPolje, VrsticaVnosa[1], velikost.width() - 16 - 10 - levoPolje, VisinaVrstice);
  v.lNapisNaziv = VnosOznaka(g, "lNapisNaziv", "Naziv:", LevaOznaka(1, levoPolje), v.eNaziv);
  return v;
}
