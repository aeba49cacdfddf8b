// The settings window.
#include "Nastavitve.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Funkcije.h"
#include "IniDatoteka.h"
#include "siMsgDlg.h"

// Only a reference to `ini` is kept.
TANastavitve::TANastavitve(TIniDatoteka& ini, QWidget* parent) : QDialog(parent), FIni(ini) {
  setObjectName("ANastavitve");
  setWindowTitle("Nastavitve");
  setFont(QFont("Tahoma", 8));
  setFixedSize(314, 252);

  auto* stolpec = new QVBoxLayout(this);
  stolpec->setContentsMargins(8, 8, 8, 8);
  gPodjetje = new QGroupBox("Podatki podjetja (vidno na izpisih)", this);
  gPodjetje->setObjectName("gPodjetje");
  auto* skupina = new QVBoxLayout(gPodjetje);
  ePodjetje = new QPlainTextEdit(gPodjetje);
  ePodjetje->setObjectName("ePodjetje");
  ePodjetje->setTabChangesFocus(true);  // Tab leaves the box; Enter starts a new line
  ePodjetje->setAccessibleName(gPodjetje->title());
  skupina->addWidget(ePodjetje);
  // With stretch factor 1, the text box takes all the extra height.
  stolpec->addWidget(gPodjetje, 1);

  cAutoUpdate = new QCheckBox("Dovoli avtomatsko nadgradnjo programa", this);
  cAutoUpdate->setObjectName("cAutoUpdate");
  stolpec->addWidget(cAutoUpdate);

  auto* gumbi = new QHBoxLayout;
  sbPreklici = new QPushButton("Prekliči", this);
  sbPreklici->setObjectName("sbPreklici");
  sbShrani = new QPushButton("Shrani", this);
  sbShrani->setObjectName("sbShrani");
  // As the default button, Enter anywhere but in the text box saves.
  sbShrani->setDefault(true);
  gumbi->addWidget(sbPreklici);
  gumbi->addStretch(1);
  gumbi->addWidget(sbShrani);
  stolpec->addLayout(gumbi);
  // Esc answers "cancel" as "Prekliči" does; Enter outside the text box saves.
  connect(sbPreklici, &QPushButton::clicked, this, &QDialog::reject);
  connect(sbShrani, &QPushButton::clicked, this, &TANastavitve::sbShraniClick);
  setTabOrder(ePodjetje, cAutoUpdate);
  setTabOrder(cAutoUpdate, sbPreklici);
  setTabOrder(sbPreklici, sbShrani);

  ePodjetje->setPlainText(FIni.Beri(TIniDatoteka::Sys, KljucPodjetje));
  // The default of true matches the default that TNadgradnja::ObVerziji reads.
  cAutoUpdate->setChecked(FIni.BeriBool(TIniDatoteka::Sys, KljucAutoUpdate, true));
  ePodjetje->setFocus();
  NaSredinoZaslona(this);
}

void TANastavitve::sbShraniClick() {
  // Both values are set in memory first; Shrani writes them to the file.
  FIni.Pisi(TIniDatoteka::Sys, KljucPodjetje, ePodjetje->toPlainText());
  FIni.PisiBool(TIniDatoteka::Sys, KljucAutoUpdate, cAutoUpdate->isChecked());
  // The values hold for this run even when the file cannot take them.
  if (!FIni.Shrani())
    Sporocilo("Nastavitev ni bilo mogoče zapisati v datoteko " + FIni.Ime() + ".", vsNapaka, true);
  // The dialog closes as accepted even when writing failed.
  accept();
}

void OdpriNastavitve(TIniDatoteka& ini, QWidget* parent) {
  TANastavitve okno(ini, parent);
  okno.exec();
}
