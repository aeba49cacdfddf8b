// The message dialog TDlg and the functions Sporocilo and Vprasanje.
#include "siMsgDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "Funkcije.h"

// The TDlg constructor and Tipka read this flag. It must be set before a dialog is constructed,
// because the buttons are chosen there.
bool SamoOK = false;

namespace {

constexpr int ShortTextLimit = 25;  // texts this long or longer size the window
constexpr int ShortLabelWidth = 136;
constexpr int ExtraWidth = 90;
constexpr int ExtraHeight = 110;
constexpr int DesktopMargin = 50;
constexpr int PanelHeight = 41;

// The override is a function-local static, created on first use. It stays empty until
// NastaviZaslonDpi sets it.
std::optional<int>& DpiOverride() {
  static std::optional<int> dpi;
  return dpi;
}

struct TVrsta {
  const char* Caption;
  QStyle::StandardPixmap Icon;
  QMessageBox::Icon BoxIcon;
};

// Entries are indexed by the `vrsta` argument. Their order also matches the four icon labels
// created in the constructor.
constexpr TVrsta Vrste[] = {
    {"Opozorilo", QStyle::SP_MessageBoxWarning, QMessageBox::Warning},
    {"Napaka", QStyle::SP_MessageBoxCritical, QMessageBox::Critical},
    {"Informacija", QStyle::SP_MessageBoxInformation, QMessageBox::Information},
    {"Potrditev", QStyle::SP_MessageBoxQuestion, QMessageBox::Question},
};

// Any value outside 0..3 falls back to the warning entry; for example, 7 gives "Opozorilo".
const TVrsta& Vrsta(int vrsta) { return Vrste[vrsta >= 0 && vrsta <= 3 ? vrsta : 0]; }

// Every button starts hidden. The constructor then shows either OK alone or Da and Ne.
QPushButton* Gumb(QWidget* parent, const char* name, const QString& text, int x, int width) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setGeometry(x, 7, width, 27);
  b->setAutoDefault(false);
  b->hide();
  return b;
}

}  // namespace

TDlg::TDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint) {
  setObjectName("Dlg");
  setFont(QFont("Tahoma", 8));
  // The minimum size keeps the window from shrinking below the design layout that PostaviGumbe
  // centres on.
  resize(DesignWidth, DesignHeight);
  setMinimumSize(DesignWidth, DesignHeight);

  QLabel** ikone[] = {&iOpozorilo, &iNapaka, &iInformacija, &iPotrditev};
  const char* imena[] = {"iOpozorilo", "iNapaka", "iInformacija", "iPotrditev"};
  for (int i = 0; i < 4; ++i) {
    auto* ikona = new QLabel(this);
    ikona->setObjectName(imena[i]);
    ikona->setGeometry(10, 10, 32, 32);
    ikona->setPixmap(style()->standardIcon(Vrste[i].Icon).pixmap(32, 32));
    ikona->hide();
    *ikone[i] = ikona;
  }

  lSporocilo = new QLabel(this);
  lSporocilo->setObjectName("lSporocilo");
  lSporocilo->move(55, 20);

  pGumbi = new QWidget(this);
  pGumbi->setObjectName("pGumbi");
  sbDa = Gumb(pGumbi, "sbDa", "&Da", 8, 75);
  sbNe = Gumb(pGumbi, "sbNe", "&Ne", 87, 75);
  sbOK = Gumb(pGumbi, "sbOK", "OK", 40, 80);
  connect(sbDa, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(sbNe, &QPushButton::clicked, this, [this] { done(mrNo); });
  connect(sbOK, &QPushButton::clicked, this, [this] { done(mrOk); });
  // The filter sits on the buttons as well as the dialog, so Enter and Esc reach Tipka whichever
  // control has focus.
  for (QPushButton* b : {sbDa, sbNe, sbOK}) b->installEventFilter(this);
  PostaviGumbe();
  installEventFilter(this);

  // The buttons the program-wide flag asks for: OK alone, or Da and Ne.
  if (SamoOK) {
    sbOK->show();
    sbOK->setDefault(true);
    sbOK->setFocus();
  } else {
    sbDa->show();
    sbNe->show();
    sbDa->setDefault(true);
    sbDa->setFocus();
  }
}

// The maximum size is the available screen area less 50 pixels each way.
void TDlg::Pripravi(const QString& text, int vrsta) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->availableGeometry();
    setMaximumSize(desktop.width() - DesktopMargin, desktop.height() - DesktopMargin);
  }
  lSporocilo->setText(text);
  // For a text of at least 25 characters the label takes its natural size, and the window is the
  // label plus 90 by 110. A 300×40 label gives 390×150, held between the minimum and maximum
  // sizes.
  if (text.size() >= ShortTextLimit) {
    lSporocilo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lSporocilo->adjustSize();
    resize(lSporocilo->width() + ExtraWidth, lSporocilo->height() + ExtraHeight);
    // The buttons are placed at once rather than waiting for the resize event.
    PostaviGumbe();
  } else {
    // For a short text the height comes from the text, and the width is fixed at 136 with the text
    // centred.
    lSporocilo->adjustSize();
    lSporocilo->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lSporocilo->resize(ShortLabelWidth, lSporocilo->height());
  }
  QLabel* ikone[] = {iOpozorilo, iNapaka, iInformacija, iPotrditev};
  const int v = vrsta >= 0 && vrsta <= 3 ? vrsta : 0;
  // Exactly one icon is visible, chosen with the same fallback as Vrsta.
  for (int i = 0; i < 4; ++i) ikone[i]->setVisible(i == v);
  setWindowTitle(Vrsta(vrsta).Caption);
}

void TDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  PostaviGumbe();
}

void TDlg::PostaviGumbe() {
  // The panel keeps to the bottom edge; the buttons keep their place
  // relative to the middle of the window.
  pGumbi->setGeometry(0, height() - PanelHeight, width(), PanelHeight);
  // For example, a window 60 pixels wider than the design gives a shift of 30, which puts Da at
  // 38.
  const int shift = (width() - DesignWidth) / 2;
  sbDa->move(8 + shift, 7);
  sbNe->move(87 + shift, 7);
  sbOK->move(40 + shift, 7);
}

bool TDlg::Tipka(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter answers OK when OK is in use and Da otherwise. Esc answers Ne even when only OK is
      // shown.
      done(sbOK->isVisible() || SamoOK ? mrOk : mrYes);
      return true;
    case Qt::Key_Escape:
      done(mrNo);
      return true;
    default:
      return false;
  }
}

bool TDlg::eventFilter(QObject* watched, QEvent* event) {
  // Key preview: the window answers Enter and Esc before any button sees them.
  if (event->type() == QEvent::KeyPress && Tipka(static_cast<QKeyEvent*>(event)->key())) return true;
  return QDialog::eventFilter(watched, event);
}

int ZaslonDpi() {
  if (DpiOverride()) return *DpiOverride();
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen the answer is 96.
  return screen ? qRound(screen->logicalDotsPerInch()) : 96;
}

// An empty value removes the override.
void NastaviZaslonDpi(std::optional<int> dpi) { DpiOverride() = dpi; }

bool Sporocilo(const QString& text, int vrsta, bool samoOK) {
  // At any DPI other than 96 the standard message box replaces the fixed-layout TDlg. In OK-only
  // mode the box returns true whatever the answer.
  if (ZaslonDpi() != 96) {
    QMessageBox box(Vrsta(vrsta).BoxIcon, Vrsta(vrsta).Caption, text,
                    samoOK ? QMessageBox::Ok : (QMessageBox::Yes | QMessageBox::No), QApplication::activeWindow());
    const int answer = box.exec();
    return samoOK || answer == QMessageBox::Yes;
  }
  // The flag is set before construction, because the constructor chooses the buttons from it.
  SamoOK = samoOK;
  TDlg dlg;
  dlg.Pripravi(text, vrsta);
  NaSredinoZaslona(&dlg);
  // Only a Da answer gives true; OK and Ne both give false.
  return dlg.exec() == mrYes;
}

bool Vprasanje(const QString& text) { return Sporocilo(text, vsPotrditev, false); }
