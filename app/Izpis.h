// The report engine of Lorvek: a printed report made of bands, as the stock
// and the turnover report are laid out, drawn by one function on any paged
// device, so that the preview, the printer and a PDF file get the same pages.
//
// Geometry: A4 portrait, margins top and bottom 10 mm, left and right 5 mm.
// Every position is in design pixels at 96 dots per inch from the top left
// corner of the printable area (756 by 1047 pixels, 200 by 277 mm); the
// drawing converts them to the device's own resolution.
//
// Bands: the title band opens the first page only; the column header band
// heads every page; one detail band per row follows; the summary band closes
// the report after the last row; the page footer ends every page, the last
// included. A page holds as many whole detail bands as fit above its footer,
// so no row is ever split or lost at a page break; the summary goes onto a
// page of its own (under its column header) when it no longer fits. An empty
// report still prints its title, column header, summary and footer.
//
// Texts never spill out of their boxes: a name longer than its box is
// shortened with an ellipsis; a number or a fixed caption that does not fit
// is squeezed sideways to the box's width, so that no digit is lost.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <functional>
#include <span>
#include <vector>

#include "MemTabela.h"

class QPagedPaintDevice;
class QPainter;
class QWidget;

// Printable width and height in design pixels.
inline constexpr double IzpisSirina = 756;
inline constexpr double IzpisVisina = 1047;

// What a text does when it is wider than its box.
enum class TPrileganje { pSkrajsaj /* ellipsis */, pStisni /* squeezed sideways */ };

// A text in a band: its box (from the band's top left), alignment, font and
// what it does when too wide. A text with several lines is drawn line by
// line from the top of its box.
struct TIzpisPolje {
  QRectF Okvir;
  QString Besedilo;
  QFont Pisava;
  Qt::Alignment Poravnava = Qt::AlignLeft;
  TPrileganje Prileganje = TPrileganje::pStisni;
};

// A band: its height, its texts and its horizontal lines across the whole
// printable width (at these heights from the band's top).
struct TPas {
  double Visina = 0;
  std::vector<TIzpisPolje> Polja;
  std::vector<double> Crte;
};

struct TIzpis {
  QString Ime;  // "Izpis zaloge": the caption of the preview and the PDF file's name
  TPas Naslovni, Glava, Povzetek, Noga;
  // The detail band of row i (0 <= i < Vrstic); every detail band is
  // VisinaPodrobnosti high. Without Vrstica the report has no rows.
  int Vrstic = 0;
  double VisinaPodrobnosti = 18;
  std::function<TPas(int)> Vrstica;
  // Fills the page footer's texts with the page number and the page count.
  std::function<void(TPas&, int stran, int strani)> Stran;
};

// Which rows and bands a page carries.
struct TStranIzpisa {
  bool Naslovni = false;
  int Prva = 0, Vrstic = 0;  // detail rows [Prva, Prva + Vrstic)
  bool Povzetek = false;
};
// The pages of the report, in order (at least one).
std::vector<TStranIzpisa> RazporediStrani(const TIzpis& izpis);

// Sets the report's paper and margins on `naprava` and draws every page.
// false when the painter cannot begin on the device.
bool NarisiIzpis(const TIzpis& izpis, QPagedPaintDevice& naprava);
// Writes the report as a PDF file; false when the file cannot be written.
bool IzvoziPdf(const TIzpis& izpis, const QString& pot);
// The file name proposed for the PDF: the report's name and today's date.
QString PredlaganoImePdf(const TIzpis& izpis);

// Shows the report in the print preview, modally, from which the user prints
// it or saves it as PDF. While a replacement is set (tests) it gets the
// report instead; NastaviPrikazIzpisa returns the previous replacement.
void PokaziIzpis(const TIzpis& izpis, QWidget* parent);
void NastaviPrikazIzpisa(std::function<void(const TIzpis&)> prikaz);

// The fonts of the reports, at their point sizes.
QFont PisavaIzpisa(const char* druzina, double tock, bool krepko = false);
// "Čas izpisa: " and the current date and time (d.M.yyyy H:mm:ss).
QString CasIzpisa();
// The title band shared by both reports: the company block (the lines of
// `podjetje`) at `memo`, the title at `naslov` and the print time at the top
// right. The band grows when the company block needs more room, so that no
// line of it is lost.
TPas NaslovniPas(const QString& podjetje, QPointF memo, const QString& naslov, QPointF mestoNaslova);
// The column header band: the titles at their left edges and the line at 20;
// each title may take the room up to the next one.
TPas GlavaStolpcev(const std::vector<std::pair<double, QString>>& naslovi);
// A data column of a detail band: the table's field, its box from `Levo` to
// `Desno` and alignment; names are shortened, numbers squeezed.
struct TStolpecIzpisa {
  int Polje;
  double Levo, Desno;
  Qt::Alignment Poravnava;
  TPrileganje Prileganje;
};
// Short names for the column tables of the report layouts.
namespace izpis {
using P = TPrileganje;
inline constexpr Qt::Alignment L = Qt::AlignLeft;
inline constexpr Qt::Alignment R = Qt::AlignRight;
}  // namespace izpis
// The detail band of visible row `vidna` of `tabela`: each column's text as
// the table shows it, in Arial Narrow 8 pt.
TPas VrsticaTabele(const TMemTabela& tabela, int vidna, std::span<const TStolpecIzpisa> stolpci);

// A report of the visible rows of `tabela`, one detail band a row made of
// `stolpci`: the title band (NaslovniPas with the report's name as title),
// the column header of `naslovi`, a summary band 47 high with a line at its
// top, and the page footer with the page numbers. `tabela` and `stolpci`
// must outlive the report, which reads the rows as it draws.
TIzpis IzpisTabele(const QString& ime, const TMemTabela& tabela, std::span<const TStolpecIzpisa> stolpci,
                   const std::vector<std::pair<double, QString>>& naslovi, const QString& podjetje, QPointF memo,
                   QPointF mestoNaslova);

// The page footer shared by both reports: a line, the program's credit line
// and "Stran n od m".
TPas NogaStrani();
void OznaciStran(TPas& noga, int stran, int strani);
