// Entry controls shared by the windows that change stock (new article,
// purchase, lot correction, issue): labels that name the control beside
// them, number and currency fields with four decimals in the Slovenian form,
// read-only article fields, the date and time pickers of a movement and the
// moment they give, and the keys of the quantity and price fields.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include "client/MRVMain.h"

class QDialog;
class QDateEdit;
class QGroupBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QTimeEdit;
class QWidget;

// Height of one row of controls in these windows.
inline constexpr int VisinaVrstice = 21;

// A label right-aligned in `okvir` that names `polje` (which may be null).
QLabel* VnosOznaka(QWidget* parent, const char* ime, const QString& napis, const QRect& okvir, QWidget* polje);
// A text field of at most `dolzina` characters, bold when asked.
QLineEdit* VnosBesedila(QWidget* parent, const char* ime, int dolzina, bool krepko);
// A read-only, borderless, bold field that shows an article's code or name.
QLineEdit* VnosPrikaz(QWidget* parent, const char* ime);
// A number field with four decimals between `najmanj` and `najvec`.
QDoubleSpinBox* VnosStevila(QWidget* parent, const char* ime, double najmanj, double najvec);
// A bold label.
QLabel* KrepkaOznaka(QWidget* parent, const char* ime, const QString& napis);

// The date and the time picker of a movement, both at the current moment to
// the second it shows; `datum` and `cas` receive them.
void VnosCasa(QWidget* parent, QDateEdit*& datum, QTimeEdit*& cas);
// The whole days of `datum` with the time of day of `cas`, seconds included.
veltrane::TMRVTimeStamp CasVnosa(const QDateEdit& datum, const QTimeEdit& cas);

// The top of a window that records a movement of an article: a group box
// filling the dialog and in it, on the first row, the article's code shown
// read-only and the movement's date and time pickers, on the second its name.
struct TGlavaGibanja {
  QGroupBox* gPodatki;
  QLabel* lNapisSifra;
  QLineEdit* eSifra;
  QLabel* lNapisDatum;
  QDateEdit* dtDatum;
  QTimeEdit* dtCas;
  QLabel* lNapisNaziv;
  QLineEdit* eNaziv;
};
// Gives `okno` its name, caption, font (Tahoma 8) and fixed client size and
// builds the top; the labels of the left column end where `levoPolje` begins.
TGlavaGibanja VnosGlave(QDialog* okno, const char* ime, const QString& naslov, QSize velikost,
                        const QString& naslovSkupine, const QString& napisCasa, int levoPolje);
// The rows of a movement window, from the top of its group box.
inline constexpr int VrsticaVnosa[] = {24, 54, 84, 114, 144};
// Where a label of the left column stands on row `vrstica`.
QRect LevaOznaka(int vrstica, int levoPolje);

// Makes `polje` select its whole text each time it is clicked into or
// entered, and take a typed point (the keypad's decimal key) as the decimal
// comma. The watcher is a child of `polje`.
void TipkeStevila(QDoubleSpinBox* polje);

// Limits of the quantity and price fields: four decimals stay exact in a
// double up to these, and their product stays far inside 128 bits.
inline constexpr double NajvecjaKolicina = 999999999.9999;
inline constexpr double NajvecjaCena = 99999999999.9999;
