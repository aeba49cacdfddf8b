// The name entry window of the warehouse register: one warehouse name, at
// most 200 characters, given for a new warehouse ("Dodaj skladišče") or to
// rename one ("Urejanje skladišča"). The window only asks; the register
// (TASkladisca) writes the name when the answer is OK.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TASkladiscaDodaj : public QDialog {
  Q_OBJECT
 public:
  explicit TASkladiscaDodaj(QWidget* parent = nullptr);

  QGroupBox* gPodatki;
  QLabel* lNapisNaziv;
  QLineEdit* eNaziv;
  // Closes with the answer "cancel".
  QPushButton* sbPreklici;
  // Closes with the answer OK.
  QPushButton* sbShrani;
};

// Asks for a warehouse name in the name entry window, modally, with the
// caption `naslov` and `naziv` filled in; the typed name, or nothing when
// the user cancelled.
std::optional<QString> VnesiNazivSkladisca(const QString& naslov, const QString& naziv, QWidget* parent);
