// The windowing application: standard error box and hint timing.
#include "Aplikacija.h"

#include <QHelpEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QToolTip>
#include <QWidget>
#include <stdexcept>

#include "Vizitka.h"
#include "client/MRVMain.h"

namespace {

// Returned for SH_ToolTip_WakeUpDelay by THintStyle, so a hint appears 200 ms after the pointer
// comes to rest on a widget.
constexpr int HintPause = 200;         // ms before a hint shows
constexpr int HintHidePause = 30000;   // ms a hint stays visible

// Built on first use as a function-local static; while it holds no handler, PokaziNapako falls
// back to a QMessageBox.
std::function<void(const QString&)>& PrikazNapake() {
  static std::function<void(const QString&)> prikaz;
  return prikaz;
}

class THintStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return HintPause;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

// Shows each widget's hint for the program's hint time.
class THintFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->toolTip().isEmpty()) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), widget->toolTip(), widget, {}, HintHidePause);
    // Returning true consumes the event, so the widget does not show the same hint again with the
    // toolkit's default timeout.
    return true;
  }
};

// The engine's questions about a damaged file or a password, as message boxes.
class TQtPrompts : public veltrane::TMRVClientPrompts {
 public:
  bool AskYesNo(std::string_view text) override {
    // A string_view need not end in a NUL, so the text is converted from its pointer and length.
    return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationName(),
                                 QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) ==
           QMessageBox::Yes;
  }
  void ShowMessage(std::string_view text) override {
    QMessageBox::warning(QApplication::activeWindow(), QApplication::applicationName(),
                         QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  bool AskPassword(std::string_view databaseName, std::string& password) override {
    bool ok = false;
    const QString text = QInputDialog::getText(
        QApplication::activeWindow(), "Database authentication",
        QString::fromUtf8(databaseName.data(), static_cast<qsizetype>(databaseName.size())) + "\nPassword:",
        QLineEdit::Password, {}, &ok);
    // On cancel `password` keeps its old value and false is returned.
    if (ok) password = text.toStdString();
    return ok;
  }
};

}  // namespace

TLorvekApplication::TLorvekApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TLorvekApplication::notify(QObject* receiver, QEvent* event) {
  // An exception escaping an event handler is shown in the error box instead of leaving the event
  // loop; the event then counts as not handled (false).
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    PokaziNapako(e);
  } catch (...) {
    PokaziNapako(std::runtime_error("Unknown error"));
  }
  return false;
}

void NastaviAplikacijo(QApplication& app) {
  QApplication::setApplicationName("Lorvek");
  QApplication::setApplicationDisplayName("Lorvek");
  // The desktop entry lorvek.desktop, so that the desktop shows its name and icon.
  QGuiApplication::setDesktopFileName("lorvek");
  QIcon ikona;
  for (int velikost : {48, 128}) ikona.addPixmap(SlikaPrograma(velikost));
  QApplication::setWindowIcon(ikona);
  app.setStyle(new THintStyle);  // the application takes ownership of its style
  // Installed on the application object, the filter sees events for every object; being parented
  // to `app`, it lives as long as the application.
  app.installEventFilter(new THintFilter(&app));
  veltrane::MRVSetClientPrompts(std::make_unique<TQtPrompts>());
}

QString BesediloNapake(const std::exception& error) {
  QString text = QString::fromUtf8(error.what());
  // A period is appended when the last character's code lies above '.': "Disk full" becomes "Disk
  // full.", "Done." stays as it is, and an empty message stays empty.
  if (!text.isEmpty() && text.back() > QChar('.')) text += '.';
  return text;
}

void PokaziNapako(const std::exception& error) {
  const QString text = BesediloNapake(error);
  if (PrikazNapake()) {
    PrikazNapake()(text);
    return;
  }
  QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), text);
}

std::function<void(const QString&)> NastaviPrikazNapake(std::function<void(const QString&)> prikaz) {
  // Swapping stores the new handler and leaves the old one in `prikaz`, which is returned so a
  // test can restore it; an empty handler brings back the message box.
  std::swap(PrikazNapake(), prikaz);
  return prikaz;
}
