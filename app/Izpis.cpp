// The report engine: pages, bands and text boxes in design pixels.
#include "Izpis.h"

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStandardPaths>
#include <QToolBar>
#include <algorithm>

#include "siMsgDlg.h"

namespace {

// The preview replacement lives in a function-local static, created on first use. An empty
// function means no replacement is set, and PokaziIzpis then opens the real preview.
std::function<void(const TIzpis&)>& PrikazIzpisa() {
  static std::function<void(const TIzpis&)> prikaz;
  return prikaz;
}

// A4 portrait with the reports' margins, in millimetres.
QPageLayout PostavitevStrani() {
  // The margins go left, top, right, bottom: 5 mm at the sides and 10 mm above and below.
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(5, 10, 5, 10),
                     QPageLayout::Millimeter);
}

// Lines of a multi-line text follow each other at this pitch, in design
// pixels per point of the font (a 10 pt company block: 16 pixels a line).
constexpr double RazmikVrstic = 1.6;
// The company block's box and the title band's own height.
constexpr double SirinaPodjetja = 285;
constexpr double VisinaNaslovnega = 118;

// Draws the pages of a report on a painter that is already on the device.
class TRisar {
 public:
  // K is device pixels per design pixel; every design coordinate is multiplied by it just before
  // drawing, so a 1200 dpi device gives K = 12.5.
  TRisar(QPainter& p, double k) : P(p), K(k) {}

  // vrh is the band's top on the page in design pixels; the band's rules and text boxes are placed
  // relative to it.
  void Pas(const TPas& pas, double vrh) {
    for (double y : pas.Crte) {
      // A pen K wide draws each rule one design pixel thick on any device.
      P.setPen(QPen(Qt::black, K));
      P.drawLine(QPointF(0, (vrh + y) * K), QPointF(IzpisSirina * K, (vrh + y) * K));
    }
    for (const TIzpisPolje& polje : pas.Polja) Polje(polje, vrh, pas.Visina);
  }

 private:
  // Each line of the text gets its own box, one pitch high, stacked down from the top of the
  // field's box, and is handed to Vrstica to be fitted.
  void Polje(const TIzpisPolje& f, double vrh, double visinaPasu) {
    if (f.Besedilo.isEmpty()) return;
    P.setFont(f.Pisava);
    P.setPen(Qt::black);
    const QFontMetricsF fm(f.Pisava, P.device());
    // A font set in pixels reports -1 points, so the floor of 1 keeps the pitch positive; at 8 pt
    // the pitch is 12.8 design pixels.
    const double razmik = std::max(f.Pisava.pointSizeF(), 1.0) * RazmikVrstic;
    const QStringList vrstice = f.Besedilo.split('\n');
    // Lines below the box (and its band) are not drawn; the last one that
    // fits says with its ellipsis that more follows.
    const double dno = std::min(f.Okvir.bottom(), visinaPasu);
    for (qsizetype i = 0; i < vrstice.size(); ++i) {
      const double y = f.Okvir.top() + static_cast<double>(i) * razmik;
      if (i > 0 && y + razmik > dno + 0.5) break;
      const bool zadnja = i + 1 < vrstice.size() && y + 2 * razmik > dno + 0.5;
      const QRectF okvir((f.Okvir.left()) * K, (vrh + y) * K, f.Okvir.width() * K, razmik * K);
      QString besedilo = vrstice[i];
      // Splitting on '\n' leaves the '\r' of CR-LF line ends in each line, and it is removed here
      // so it is not drawn.
      besedilo.remove('\r');
      if (zadnja) besedilo += QChar(0x2026);
      Vrstica(fm, okvir, besedilo, f);
    }
  }

  void Vrstica(const QFontMetricsF& fm, const QRectF& okvir, QString besedilo, const TIzpisPolje& f) {
    // Only the horizontal part of the field's alignment is kept; each line is pinned to the top of
    // its own one-line box.
    const int poravnava = static_cast<int>((f.Poravnava & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
    const double sirina = fm.horizontalAdvance(besedilo);
    if (sirina <= okvir.width()) {
      P.drawText(okvir, poravnava, besedilo);
      return;
    }
    // Only pSkrajsaj shortens the text; every other mode falls through to the sideways squeeze
    // below.
    if (f.Prileganje == TPrileganje::pSkrajsaj) {
      P.drawText(okvir, poravnava, fm.elidedText(besedilo, Qt::ElideRight, okvir.width()));
      return;
    }
    // Squeezed sideways to the box's width: every character stays.
    P.save();
    P.translate(okvir.topLeft());
    // The scale is the box width over the text width: 120 pixels of text in a 100 pixel box are
    // drawn at 0.83 of their width. The save/restore pair keeps this transform from reaching the
    // next text.
    P.scale(okvir.width() / sirina, 1.0);
    // Left alignment is used because the squeezed text fills the box exactly, so the field's own
    // alignment would change nothing.
    P.drawText(QRectF(0, 0, sirina, okvir.height()), Qt::AlignLeft | Qt::AlignTop, besedilo);
    P.restore();
  }

  // The painter is held by reference, so it must stay active for all the drawing and outlive this
  // object.
  QPainter& P;
  double K;
};

}  // namespace

// Lays out pages without drawing them. A page is opened, rows are added while one more detail band
// still fits above the footer, and the summary is placed once every row has a page.
std::vector<TStranIzpisa> RazporediStrani(const TIzpis& izpis) {
  std::vector<TStranIzpisa> strani;
  // dno is the lowest point that the title, header, rows and summary may reach on any page.
  const double dno = IzpisVisina - izpis.Noga.Visina;
  // A detail height under 1 is taken as 1, so each row always moves y down.
  const double vrstica = std::max(izpis.VisinaPodrobnosti, 1.0);
  // Without a row function the report has no rows, whatever Vrstic says, and a negative count
  // counts as none.
  const int vrstic = izpis.Vrstica ? std::max(izpis.Vrstic, 0) : 0;
  int i = 0;
  for (;;) {
    TStranIzpisa s;
    s.Naslovni = strani.empty();
    s.Prva = i;
    double y = (s.Naslovni ? izpis.Naslovni.Visina : 0) + izpis.Glava.Visina;
    // Example: title 118, header 25, footer 30 and rows of 18 give dno 1017. The first page starts
    // at 143 and takes 48 rows, ending at 1007. Later pages start at 25 and take 55 rows each.
    while (i < vrstic && y + vrstica <= dno) {
      y += vrstica;
      ++i;
    }
    // A page after the first that cannot hold even one row takes one all
    // the same, so that every row is printed and the pages come to an end.
    if (!s.Naslovni && i == s.Prva && i < vrstic) ++i;
    s.Vrstic = i - s.Prva;
    // The summary goes on this page if it fits below the last row. In the example above, a report
    // of exactly 48 rows ends at 1007, and 1007 + 47 exceeds 1017, so a second page follows with
    // the header and the summary alone. A later page with no rows takes the summary even when it
    // is too tall, which ends the loop.
    if (i == vrstic && (y + izpis.Povzetek.Visina <= dno || (!s.Naslovni && s.Vrstic == 0))) {
      s.Povzetek = true;
      strani.push_back(s);
      return strani;
    }
    strani.push_back(s);
  }
}

bool NarisiIzpis(const TIzpis& izpis, QPagedPaintDevice& naprava) {
  naprava.setPageLayout(PostavitevStrani());
  const std::vector<TStranIzpisa> strani = RazporediStrani(izpis);
  QPainter p;
  // If the painter cannot begin, nothing is drawn and the caller gets false; the page plan above
  // is dropped.
  if (!p.begin(&naprava)) return false;
  // Design pixels are 1/96 inch; the painter's origin is the printable
  // area's top left corner.
  TRisar risar(p, naprava.logicalDpiX() / 96.0);
  const int stStrani = static_cast<int>(strani.size());
  for (int n = 0; n < stStrani; ++n) {
    const TStranIzpisa& s = strani[static_cast<size_t>(n)];
    // The device is already on its first page, so a new page is requested only between pages.
    if (n > 0) naprava.newPage();
    double y = 0;
    if (s.Naslovni) {
      risar.Pas(izpis.Naslovni, y);
      y += izpis.Naslovni.Visina;
    }
    risar.Pas(izpis.Glava, y);
    y += izpis.Glava.Visina;
    for (int r = s.Prva; r < s.Prva + s.Vrstic; ++r) {
      risar.Pas(izpis.Vrstica(r), y);
      y += izpis.VisinaPodrobnosti;
    }
    if (s.Povzetek) risar.Pas(izpis.Povzetek, y);
    // The footer is copied for each page because izpis is const and each page needs its own
    // number; Stran fills the copy before it is drawn.
    TPas noga = izpis.Noga;
    if (izpis.Stran) izpis.Stran(noga, n + 1, stStrani);
    // The footer is pinned to the bottom of the printable area, however much room the bands above
    // it took.
    risar.Pas(noga, IzpisVisina - noga.Visina);
  }
  return p.end();
}

bool IzvoziPdf(const TIzpis& izpis, const QString& pot) {
  QPdfWriter pdf(pot);
  pdf.setTitle(izpis.Ime);
  pdf.setCreator("Lorvek FIFO");
  // A path that cannot be opened keeps the painter from beginning, so the false from NarisiIzpis
  // stands for the failed write.
  return NarisiIzpis(izpis, pdf);
}

QString PredlaganoImePdf(const TIzpis& izpis) {
  // The date is formatted as year-month-day, so the proposed names of one report sort in date
  // order.
  return izpis.Ime + ' ' + QDate::currentDate().toString("yyyy-MM-dd") + ".pdf";
}

// Passing an empty function removes the replacement again.
void NastaviPrikazIzpisa(std::function<void(const TIzpis&)> prikaz) { PrikazIzpisa() = std::move(prikaz); }

void PokaziIzpis(const TIzpis& izpis, QWidget* parent) {
  // While a replacement is set, it receives the report, and no dialog is shown and nothing is
  // printed.
  if (PrikazIzpisa()) {
    PrikazIzpisa()(izpis);
    return;
  }
  // The printer serves the preview: the dialog paints into it, and printing from the dialog uses
  // its settings.
  QPrinter tiskalnik(QPrinter::HighResolution);
  tiskalnik.setDocName(izpis.Ime);
  tiskalnik.setPageLayout(PostavitevStrani());
  QPrintPreviewDialog predogled(&tiskalnik, parent);
  predogled.setObjectName("APredogled");
  predogled.setWindowTitle(izpis.Ime);
  // izpis is captured by reference; exec below is modal, so the report outlives every repaint the
  // dialog asks for.
  QObject::connect(&predogled, &QPrintPreviewDialog::paintRequested,
                   [&izpis](QPrinter* t) { NarisiIzpis(izpis, *t); });
  // Saving as PDF, beside printing: a file name with the report's name and
  // today's date is proposed.
  if (auto* orodja = predogled.findChild<QToolBar*>()) {
    // The PDF action is added only when the dialog has a toolbar; without one, the preview still
    // works without the action.
    QAction* pdf = orodja->addAction("Shrani PDF");
    pdf->setObjectName("aShraniPdf");
    pdf->setToolTip("Shrani izpis v datoteko PDF");
    QObject::connect(pdf, &QAction::triggered, &predogled, [&izpis, &predogled] {
      // The save dialog opens in the user's documents folder with the proposed file name.
      const QString mapa = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
      const QString pot = QFileDialog::getSaveFileName(&predogled, "Shrani PDF",
                                                       QDir(mapa).filePath(PredlaganoImePdf(izpis)),
                                                       "Datoteke PDF (*.pdf)");
      // An empty path means the user cancelled the dialog.
      if (pot.isEmpty()) return;
      if (!IzvoziPdf(izpis, pot)) Sporocilo("Datoteke " + pot + " ni mogoče zapisati.", vsNapaka, true);
    });
  }
  predogled.exec();
}

QFont PisavaIzpisa(const char* druzina, double tock, bool krepko) {
  // The family name is read as Latin-1, which covers the plain family names the reports pass in.
  QFont f(QString::fromLatin1(druzina));
  f.setPointSizeF(tock);
  f.setBold(krepko);
  return f;
}

QString CasIzpisa() {
  const QDateTime zdaj = QDateTime::currentDateTime();
  return "Čas izpisa: " + zdaj.toString("d.M.yyyy H:mm:ss");
}

TPas NaslovniPas(const QString& podjetje, QPointF memo, const QString& naslov, QPointF mestoNaslova) {
  TPas pas;
  const QFont besedilo = PisavaIzpisa("Arial", 10);
  // The band holds the company block whole, up to the page's room for it.
  const auto vrstic = static_cast<double>(podjetje.isEmpty() ? 0 : podjetje.count('\n') + 1);
  // Each company line takes 10 pt times 1.6, or 16 pixels, plus 4 below. With memo at y 10, 8
  // lines need 142, so the band grows to 142; 3 lines need 62, so the band stays at its floor of
  // 118.
  const double potrebno = memo.y() + vrstic * 10 * RazmikVrstic + 4;
  // The height never drops below the title band's design height nor rises above half the printable
  // height, 523.5. Past that cap, the last visible company line ends in an ellipsis.
  pas.Visina = std::clamp(potrebno, VisinaNaslovnega, IzpisVisina / 2);
  // The company box runs from memo down to the band's bottom, so it grows with the band.
  pas.Polja.push_back({QRectF(memo.x(), memo.y(), SirinaPodjetja, pas.Visina - memo.y()), podjetje, besedilo,
                       Qt::AlignLeft, TPrileganje::pSkrajsaj});
  pas.Polja.push_back({QRectF(mestoNaslova.x(), mestoNaslova.y(), IzpisSirina - mestoNaslova.x(), 30), naslov,
                       PisavaIzpisa("Verdana", 16, true)});
  // The print time sits 5 pixels inside the right edge, right-aligned in a 300 pixel box.
  pas.Polja.push_back({QRectF(IzpisSirina - 5 - 300, 5, 300, 17), CasIzpisa(), besedilo, Qt::AlignRight});
  return pas;
}

TPas GlavaStolpcev(const std::vector<std::pair<double, QString>>& naslovi) {
  TPas pas;
  pas.Visina = 25;
  pas.Crte.push_back(20);
  const QFont pisava = PisavaIzpisa("Tahoma", 10, true);
  for (size_t i = 0; i < naslovi.size(); ++i) {
    const double levo = naslovi[i].first;
    // Each title may widen to 2 pixels short of the next title's left edge, and the last one to
    // the right edge, so the titles must come in left-to-right order.
    const double desno = i + 1 < naslovi.size() ? naslovi[i + 1].first - 2 : IzpisSirina;
    pas.Polja.push_back({QRectF(levo, 2, desno - levo, 17), naslovi[i].second, pisava});
  }
  return pas;
}

TPas VrsticaTabele(const TMemTabela& tabela, int vidna, std::span<const TStolpecIzpisa> stolpci) {
  const QFont pisava = PisavaIzpisa("Arial Narrow", 8);
  TPas pas;
  pas.Visina = 18;
  // vidna counts only the rows the table shows, and it is turned into the table's own row before
  // any text is read.
  const int vrstica = tabela.VidnaVrstica(vidna);
  for (const TStolpecIzpisa& s : stolpci)
    pas.Polja.push_back({QRectF(s.Levo, 2, s.Desno - s.Levo, 14), tabela.Besedilo(vrstica, s.Polje), pisava,
                         s.Poravnava, s.Prileganje});
  return pas;
}

TIzpis IzpisTabele(const QString& ime, const TMemTabela& tabela, std::span<const TStolpecIzpisa> stolpci,
                   const std::vector<std::pair<double, QString>>& naslovi, const QString& podjetje, QPointF memo,
                   QPointF mestoNaslova) {
  TIzpis izpis;
  izpis.Ime = ime;
  izpis.Naslovni = NaslovniPas(podjetje, memo, ime, mestoNaslova);
  izpis.Glava = GlavaStolpcev(naslovi);
  izpis.Vrstic = tabela.Vidnih();
  // The lambda keeps a reference to tabela and a copy of the span, which still refers to the
  // caller's column array; both are read at drawing time.
  izpis.Vrstica = [&tabela, stolpci](int i) { return VrsticaTabele(tabela, i, stolpci); };
  izpis.Povzetek.Visina = 47;
  izpis.Povzetek.Crte.push_back(0);
  izpis.Noga = NogaStrani();
  // OznaciStran writes into the footer's last box, which NogaStrani leaves empty for it.
  izpis.Stran = OznaciStran;
  return izpis;
}

TPas NogaStrani() {
  TPas pas;
  pas.Visina = 30;
  pas.Crte.push_back(4);
  const QFont pisava = PisavaIzpisa("Arial", 8);
  pas.Polja.push_back({QRectF(0, 8, 400, 14), "Lorvek FIFO v1.50 - Kestran", pisava});
  // This box must stay the footer's last one, because OznaciStran fills Polja.back() with the page
  // number.
  pas.Polja.push_back({QRectF(IzpisSirina - 200, 8, 200, 14), QString(), pisava, Qt::AlignRight});
  return pas;
}

void OznaciStran(TPas& noga, int stran, int strani) {
  // For page 2 of 5 the text reads "Stran 2 od 5".
  noga.Polja.back().Besedilo = QString("Stran %1 od %2").arg(stran).arg(strani);
}
