// The settings window: the company block printed on the reports and the
// switch that lets updates install without asking, both kept in section
// "sys" of the settings file.
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class TIniDatoteka;

// Keys of section "sys".
inline constexpr const char* KljucPodjetje = "Podjetje";
inline constexpr const char* KljucAutoUpdate = "AutoUpdate";

class TANastavitve : public QDialog {
  Q_OBJECT
 public:
  // Fills the controls from `ini`; "Shrani" writes them back. `ini` must
  // outlive the window.
  explicit TANastavitve(TIniDatoteka& ini, QWidget* parent = nullptr);

  QGroupBox* gPodjetje;
  QPlainTextEdit* ePodjetje;
  QCheckBox* cAutoUpdate;
  QPushButton* sbPreklici;
  QPushButton* sbShrani;

 public slots:
  void sbShraniClick();

 private:
  TIniDatoteka& FIni;
};

// Creates the settings window, shows it modally and frees it.
void OdpriNastavitve(TIniDatoteka& ini, QWidget* parent);
