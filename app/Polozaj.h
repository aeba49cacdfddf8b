// Window placement: a window's position (and size) kept in its own section
// of the settings file, restored before it is shown and saved when it hides
// (closes).
//
// A window takes part with one line at the end of its constructor, before it
// is shown, naming its section (its instance name) and what is kept:
//   PomniPolozaj(this, AMain->ini, "ANabava", TObsegPolozaja::opPolozaj);
// The routine restores at once and installs a watcher on the window that
// saves and writes the file each time the shown window hides. A window with
// more to keep passes `obShranjevanju`, which writes its own keys into the
// section just before the file is written, and reads them back itself.
//
// Keys of the section:
//   Flags=<n>          2 when the window was maximised, else 0
//   PixelsPerInch=<n>  the screen's logical resolution at saving
//   MinMaxPos=-1,-1,-1,-1  (minimised and maximised positions: the desktop's)
//   NormPos=<left>,<top>,<right>,<bottom>  the normal (not maximised) window:
//                      left and top of its frame, as it is moved; right and
//                      bottom are left + width and top + height of its client
//                      area, as it is resized
// Restoring is done only where the desktop allows it: a position only when
// the window's top strip lies on a screen (so it can be grabbed) and the
// windowing system lets programs place windows (not under Wayland); the size
// is scaled when the screen's resolution changed, and the window's own
// minimum and maximum size still hold. Damaged values restore nothing.
#pragma once

#include <QRect>
#include <QString>
#include <functional>

class QWidget;
class TIniDatoteka;

enum class TObsegPolozaja { opPolozaj, opVelikostInPolozaj };

// Restores `okno` from section `sekcija` of `ini` and saves it there whenever
// the shown window hides. `ini` must outlive `okno`'s last hiding; the
// watcher is a child of `okno`.
void PomniPolozaj(QWidget* okno, TIniDatoteka& ini, const QString& sekcija, TObsegPolozaja obseg,
                  std::function<void()> obShranjevanju = {});

// The two halves, for a window that steps them itself.
void ShraniPolozaj(const QWidget* okno, TIniDatoteka& ini, const QString& sekcija);
bool ObnoviPolozaj(QWidget* okno, const TIniDatoteka& ini, const QString& sekcija, TObsegPolozaja obseg);

// Whether a window at `okvir` could be grabbed by its top strip on some screen.
bool NaVidnemZaslonu(const QRect& okvir);
