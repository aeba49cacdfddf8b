// The name entry window of the warehouse register.
#include "SkladiscaDodaj.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Funkcije.h"

// The window has a title bar with only a close button, and its size is fixed.
TASkladiscaDodaj::TASkladiscaDodaj(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("ASkladiscaDodaj");
  setWindowTitle("Dodaj skladišče");
  setFont(QFont("Tahoma", 8));
  setFixedSize(431, 134);

  gPodatki = new QGroupBox("Podatki skladišča", this);
  gPodatki->setObjectName("gPodatki");
  gPodatki->setGeometry(8, 8, 415, 75);
  eNaziv = new QLineEdit(gPodatki);
  eNaziv->setObjectName("eNaziv");
  // At most 200 characters, the width of skladisca.naziv.
  eNaziv->setMaxLength(200);
  eNaziv->setGeometry(65, 32, 334, 21);
  lNapisNaziv = new QLabel("Naziv:", gPodatki);
  lNapisNaziv->setObjectName("lNapisNaziv");
  lNapisNaziv->setGeometry(8, 32, 54, 21);
  lNapisNaziv->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lNapisNaziv->setBuddy(eNaziv);

  sbPreklici = new QPushButton("Prekliči", this);
  sbPreklici->setObjectName("sbPreklici");
  sbPreklici->setGeometry(8, 95, 100, 31);
  sbShrani = new QPushButton("Shrani", this);
  sbShrani->setObjectName("sbShrani");
  sbShrani->setGeometry(323, 95, 100, 31);
  // Enter in the name saves, Esc cancels.
  sbShrani->setDefault(true);
  connect(sbPreklici, &QPushButton::clicked, this, &QDialog::reject);
  connect(sbShrani, &QPushButton::clicked, this, &QDialog::accept);
  // Tab moves from the name to Shrani and then to Prekliči.
  setTabOrder(eNaziv, sbShrani);
  setTabOrder(sbShrani, sbPreklici);
  eNaziv->setFocus();
  NaSredinoZaslona(this);
}

std::optional<QString> VnesiNazivSkladisca(const QString& naslov, const QString& naziv, QWidget* parent) {
  TASkladiscaDodaj okno(parent);
  okno.setWindowTitle(naslov);
  // The caller's title replaces the constructor's default "Dodaj skladišče".
  okno.eNaziv->setText(naziv);
  if (okno.exec() != QDialog::Accepted) return std::nullopt;
  // The name is returned as typed, untrimmed and possibly empty, whenever the dialog was accepted.
  return okno.eNaziv->text();
}
