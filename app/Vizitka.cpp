// The about window.
#include "Vizitka.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "Funkcije.h"

// The window has a title bar with only a close button, and its size is fixed.
TAVizitka::TAVizitka(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("AVizitka");
  setWindowTitle("Vizitka");
  setFont(QFont("Tahoma", 8));
  setFixedSize(437, 264);

  gOkvir = new QFrame(this);
  gOkvir->setObjectName("gOkvir");
  gOkvir->setFrameShape(QFrame::StyledPanel);
  gOkvir->setFrameShadow(QFrame::Sunken);
  gOkvir->setGeometry(8, 8, 421, 208);

  iProgram = new QLabel(gOkvir);
  iProgram->setObjectName("iProgram");
  iProgram->setGeometry(12, 20, 128, 128);
  iProgram->setAlignment(Qt::AlignCenter);
  // The background is translucent, so the frame shows around the program picture.
  iProgram->setAttribute(Qt::WA_TranslucentBackground);
  iProgram->setPixmap(SlikaPrograma(128));

  lNaslov = new QLabel("Lorvek FIFO", gOkvir);
  lNaslov->setObjectName("lNaslov");
  QFont naslov("Segoe UI", 24);
  naslov.setBold(true);
  lNaslov->setFont(naslov);
  lNaslov->setAlignment(Qt::AlignCenter);
  lNaslov->setGeometry(148, 40, 265, 50);

  lVerzija = new QLabel(gOkvir);
  lVerzija->setObjectName("lVerzija");
  lVerzija->setAlignment(Qt::AlignCenter);
  lVerzija->setGeometry(148, 94, 265, 20);
  // The version text shown in the window.
  lVerzija->setText("1.50");

  lBesedilo = new QLabel("Vodenje zalog po metodi FIFO. © Kestran", gOkvir);
  lBesedilo->setObjectName("lBesedilo");
  lBesedilo->setGeometry(12, 180, 400, 18);

  iLogo = new QLabel(this);
  iLogo->setObjectName("iLogo");
  iLogo->setPixmap(QPixmap(":/slike/kestran.png"));
  iLogo->setGeometry(8, 226, 96, 28);

  sbVRedu = new QPushButton("V redu", this);
  sbVRedu->setObjectName("sbVRedu");
  sbVRedu->setGeometry(354, 228, 75, 27);
  // sbVRedu is the default button, so Enter closes the window as a click does.
  sbVRedu->setDefault(true);
  sbVRedu->setFocus();
  // Esc closes as Enter does: the button is also the cancel button.
  connect(sbVRedu, &QPushButton::clicked, this, &QDialog::accept);
  NaSredinoZaslona(this);
}

void OdpriVizitko(QWidget* parent) {
  // The window lives on the stack, so it is freed when exec returns.
  TAVizitka okno(parent);
  okno.exec();
}

// Sizes up to 48 use the 48-pixel source, and larger sizes use the 128-pixel one. Any width
// mismatch is scaled with the aspect ratio kept: 32 scales the small source down, 64 scales the
// large one down, and 128 is used as is.
QPixmap SlikaPrograma(int velikost) {
  const QString ime = velikost <= 48 ? ":/slike/lorvek-48.png" : ":/slike/lorvek-128.png";
  QPixmap slika(ime);
  if (slika.width() != velikost) slika = slika.scaled(velikost, velikost, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return slika;
}
