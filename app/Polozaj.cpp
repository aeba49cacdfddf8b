// Window placement in the settings file.
#include "Polozaj.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "IniDatoteka.h"

namespace {

constexpr int ZastavicaPovecano = 2;  // restore to maximised
constexpr int TrakNaslova = 24;       // the top strip a window is grabbed by
// The limit is at most this many pixels, or the whole width of a narrower window.
constexpr int NajmanjVidno = 80;      // pixels of that strip that must show

const QString Flags = QStringLiteral("Flags");
const QString PixelsPerInch = QStringLiteral("PixelsPerInch");
const QString MinMaxPos = QStringLiteral("MinMaxPos");
const QString NormPos = QStringLiteral("NormPos");

int Dpi() {
  const QScreen* s = QGuiApplication::primaryScreen();
  // The value falls back to 96 when there is no screen.
  return s ? qRound(s->logicalDotsPerInch()) : 96;
}

// Four integers "%d,%d,%d,%d"; false when the text is not exactly that.
bool StiriStevila(const QString& text, int (&out)[4]) {
  // Example: " 10, 20,30,40" gives four numbers, while "1,2,3" or "a,2,3,4" gives false.
  const QStringList deli = text.split(',');
  if (deli.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    out[i] = deli[i].trimmed().toInt(&ok);
    if (!ok) return false;
  }
  return true;
}

bool PostavljanjeDovoljeno() {
  // Under Wayland a program cannot place its windows.
  return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

// Saves the placement each time the shown window hides.
class TPolozajOkna : public QObject {
 public:
  // The watcher is a child of the window, so it is destroyed along with it.
  TPolozajOkna(QWidget* okno, TIniDatoteka& ini, const QString& sekcija, std::function<void()> obShranjevanju)
      : QObject(okno), FOkno(okno), FIni(ini), FSekcija(sekcija), FObShranjevanju(std::move(obShranjevanju)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FOkno) {
      if (event->type() == QEvent::Show) {
        FPrikazano = true;
      } else if (event->type() == QEvent::Hide && FPrikazano && !event->spontaneous()) {
        FPrikazano = false;
        // The callback runs before ShraniPolozaj, so the Shrani call there also writes the
        // callback's keys.
        if (FObShranjevanju) FObShranjevanju();
        ShraniPolozaj(FOkno, FIni, FSekcija);
      }
    }
    // Returning false passes the event on unchanged.
    return false;
  }

 private:
  QWidget* FOkno;
  TIniDatoteka& FIni;
  QString FSekcija;
  std::function<void()> FObShranjevanju;
  bool FPrikazano = false;
};

}  // namespace

bool NaVidnemZaslonu(const QRect& okvir) {
  if (!okvir.isValid()) return false;
  const QRect trak(okvir.left(), okvir.top(), okvir.width(), std::min(okvir.height(), TrakNaslova));
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect vidno = trak & s->availableGeometry();
    // The strip must lie fully within a screen vertically. Example: a 300-pixel-wide window needs
    // 80 pixels of its strip visible; a 50-pixel-wide one needs all 50.
    if (vidno.height() == trak.height() && vidno.width() >= std::min(okvir.width(), NajmanjVidno)) return true;
  }
  return false;
}

void ShraniPolozaj(const QWidget* okno, TIniDatoteka& ini, const QString& sekcija) {
  // The position is the frame's (as a window is moved), the size the client
  // area's (as it is resized), so that restoring puts it back exactly.
  const QRect normalno = okno->normalGeometry().isValid() ? okno->normalGeometry() : okno->geometry();
  // This is the offset of the client area inside the frame.
  const QPoint okvir = okno->geometry().topLeft() - okno->frameGeometry().topLeft();
  // A maximised window's frame position is taken from its normal geometry minus that offset.
  // Example: frame at 100,100 with a 400×300 client area saves NormPos 100,100,500,400.
  const QRect r(okno->isMaximized() ? normalno.topLeft() - okvir : okno->pos(), normalno.size());
  ini.PisiInt(sekcija, Flags, okno->isMaximized() ? ZastavicaPovecano : 0);
  ini.PisiInt(sekcija, PixelsPerInch, Dpi());
  ini.Pisi(sekcija, MinMaxPos, QStringLiteral("-1,-1,-1,-1"));
  ini.Pisi(sekcija, NormPos, QString::asprintf("%d,%d,%d,%d", r.left(), r.top(), r.left() + r.width(),
                                               r.top() + r.height()));
  ini.Shrani();
}

bool ObnoviPolozaj(QWidget* okno, const TIniDatoteka& ini, const QString& sekcija, TObsegPolozaja obseg) {
  int robovi[4];
  if (!StiriStevila(ini.Beri(sekcija, NormPos), robovi)) return false;
  const auto [levo, zgoraj, desno, spodaj] = robovi;
  // Bounds keep the arithmetic below far from overflow.
  constexpr int Meja = 1 << 20;
  for (int v : robovi) {
    if (v < -Meja || v > Meja) return false;
  }
  // When only the position is restored, the current or hinted size is used for the visibility
  // check.
  QSize velikost = okno->testAttribute(Qt::WA_Resized) ? okno->size() : okno->sizeHint();
  if (obseg == TObsegPolozaja::opVelikostInPolozaj) {
    if (desno <= levo || spodaj <= zgoraj) return false;
    velikost = QSize(desno - levo, spodaj - zgoraj);
    const int shranjenDpi = ini.BeriInt(sekcija, PixelsPerInch, 0);
    // Example: saved at 96, now at 144, a width of 400 becomes 600. Saved values of 0 or above 960
    // are not used for scaling.
    if (shranjenDpi > 0 && shranjenDpi <= 10 * 96 && shranjenDpi != Dpi()) {
      velikost = QSize(velikost.width() * Dpi() / shranjenDpi, velikost.height() * Dpi() / shranjenDpi);
    }
    velikost = velikost.expandedTo(okno->minimumSize()).boundedTo(okno->maximumSize());
    okno->resize(velikost);
  }
  const QRect okvir(QPoint(levo, zgoraj), velikost);
  // The window is moved only where it could still be grabbed.
  if (PostavljanjeDovoljeno() && NaVidnemZaslonu(okvir)) okno->move(okvir.topLeft());
  if (obseg == TObsegPolozaja::opVelikostInPolozaj &&
      ini.BeriInt(sekcija, Flags, 0) & ZastavicaPovecano) {
    okno->setWindowState(okno->windowState() | Qt::WindowMaximized);
  }
  return true;
}

void PomniPolozaj(QWidget* okno, TIniDatoteka& ini, const QString& sekcija, TObsegPolozaja obseg,
                  std::function<void()> obShranjevanju) {
  // The placement is restored before the watcher exists, so restoring cannot trigger a save.
  ObnoviPolozaj(okno, ini, sekcija, obseg);
  okno->installEventFilter(new TPolozajOkna(okno, ini, sekcija, std::move(obShranjevanju)));
}
