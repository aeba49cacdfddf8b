// The program's message dialog: every message and yes/no question of Lorvek
// goes through Sporocilo and Vprasanje, shown in TDlg with Slovenian captions
// and buttons and a size that follows the text. On screens not at 96 dots
// per inch the standard message box is used instead.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

// Kinds of message.
enum TVrstaSporocila : int { vsOpozorilo = 0, vsNapaka = 1, vsInformacija = 2, vsPotrditev = 3 };

// Answers of the dialog, as the modal results of the windowing toolkit.
enum TOdgovor : int { mrNone = 0, mrOk = 1, mrYes = 6, mrNo = 7 };

// The program-wide flag the dialog reads when it is created: OK alone, or Da and Ne.
extern bool SamoOK;

class TDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TDlg(QWidget* parent = nullptr);

  // Steps of Sporocilo before the dialog is shown: text, size, icon and caption.
  void Pripravi(const QString& text, int vrsta);

  QLabel* lSporocilo;
  QLabel* iOpozorilo;
  QLabel* iNapaka;
  QLabel* iInformacija;
  QLabel* iPotrditev;
  QWidget* pGumbi;
  QPushButton* sbDa;
  QPushButton* sbNe;
  QPushButton* sbOK;

  static constexpr int DesignWidth = 194;
  static constexpr int DesignHeight = 97;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool Tipka(int key);
  void PostaviGumbe();
};

// Shows `text` with the kind `vrsta`; OK alone when `samoOK`, otherwise Da
// and Ne. True when the answer was yes (in the OK-only form: false in our own
// dialog, true in the standard message box).
bool Sporocilo(const QString& text, int vrsta, bool samoOK);
// A question with Da and Ne; true for Da.
bool Vprasanje(const QString& text);

// The screen resolution the dialog goes by; `dpi` replaces the screen's (tests).
int ZaslonDpi();
void NastaviZaslonDpi(std::optional<int> dpi);
