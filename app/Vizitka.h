// The about window: the program's picture, name and version, the maker's
// line and logo, and "V redu".
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

class TAVizitka : public QDialog {
  Q_OBJECT
 public:
  explicit TAVizitka(QWidget* parent = nullptr);

  QFrame* gOkvir;
  QLabel* iProgram;
  QLabel* lNaslov;
  QLabel* lVerzija;
  QLabel* lBesedilo;
  QLabel* iLogo;
  QPushButton* sbVRedu;
};

// Creates the about window, shows it modally and frees it.
void OdpriVizitko(QWidget* parent);

// The program's picture, at the size given (pixels).
QPixmap SlikaPrograma(int velikost);
