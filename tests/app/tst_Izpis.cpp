// The stock and the turnover report on a real database in a temporary data
// folder: the pages a list is broken into, both reports written as PDF into
// the build folder and read back with pdftotext (titles, company block,
// period line, column titles on every page, every row on its page, totals,
// page numbers), long names kept inside their boxes, the printer path giving
// the same pages as the PDF path, and the print preview. The first page of
// each report is also rendered as PNG, to be looked at.
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QTest>

#include "Funkcije.h"
#include "Izpis.h"
#include "Promet.h"
#include "ZalogaTest.h"
#include "iPromet.h"
#include "iZaloga.h"

namespace {

QString VMapi(const QString& ime) { return QDir(qEnvironmentVariable("LORVEK_TEST_TMP", QDir::tempPath())).filePath(ime); }

// The PDF's text as pdftotext -layout gives it; pages end in a form feed.
QString Besedilo(const QString& pdf) {
  QProcess p;
  p.start("pdftotext", {"-layout", "-enc", "UTF-8", pdf, "-"});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    qWarning("pdftotext %s: %s", qPrintable(pdf), p.readAllStandardError().constData());
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The pages' lines with their blanks run together, empty lines left out.
QList<QStringList> Strani(const QString& besedilo) {
  QList<QStringList> strani;
  QStringList stran = besedilo.split('\f');
  if (!stran.isEmpty() && stran.last().trimmed().isEmpty()) stran.removeLast();
  for (const QString& s : stran) {
    QStringList vrstice;
    for (const QString& v : s.split('\n'))
      if (!v.simplified().isEmpty()) vrstice << v.simplified();
    strani << vrstice;
  }
  return strani;
}

// The first page as PNG beside the PDF.
void Slika(const QString& pdf, const QString& png) {
  QString koren = png;
  koren.chop(4);
  QProcess p;
  p.start("pdftoppm", {"-png", "-r", "96", "-f", "1", "-l", "1", "-singlefile", pdf, koren});
  QVERIFY(p.waitForFinished(60000));
  QVERIFY2(QFile::exists(png), qPrintable(png));
}

// Writes the report shown next as PDF (and its first page as PNG) instead of
// showing the preview; the PDF's pages.
class TZajemIzpisa {
 public:
  explicit TZajemIzpisa(const QString& ime) : FPdf(VMapi(ime + ".pdf")), FPng(VMapi(ime + ".png")) {
    QFile::remove(FPdf);
    NastaviPrikazIzpisa([this](const TIzpis& izpis) {
      ++Prikazov;
      Vrstic = izpis.Vrstic;
      QVERIFY(IzvoziPdf(izpis, FPdf));
    });
  }
  ~TZajemIzpisa() { NastaviPrikazIzpisa(nullptr); }
  QList<QStringList> Strani() {
    Slika(FPdf, FPng);
    return ::Strani(Besedilo(FPdf));
  }
  int Prikazov = 0, Vrstic = -1;

 private:
  QString FPdf, FPng;
};

const QStringList GlavaZaloge = {"Šifra Artikel Nabava EM Kol. Cena Vrednost Poraba Vr. porabe Zaloga Vr. zaloge"};
const QString GlavaPrometa = "Datum Tip Šifra Artikel Kol. EM Cena Vrednost Račun";

QString Ime(int i) { return QString("Izdelek %1").arg(i, 3, 10, QChar('0')); }

}  // namespace

class TestIzpis : public QObject {
  Q_OBJECT
  TZalogaTest T;

  // 120 articles S1..S120 "Izdelek 001".., each with one lot of i pieces at
  // 1.5 bought on 5.1.2024, half of it issued.
  void StoArtiklov(int n = 120) {
    for (int i = 1; i <= n; ++i) {
      const int64_t a = T.Artikel(QString("S%1").arg(i), Ime(i));
      T.Lot(a, Cas(2024, 1, 5), i, 1.5, i / 2.0);
    }
    T.Main->OsveziZalogo();
  }
  void Podjetje(const QString& besedilo) { T.Main->ini.Pisi(TIniDatoteka::Sys, "Podjetje", besedilo); }

 private slots:
  void initTestCase() { T.Zacni(); }
  void cleanupTestCase() { T.Koncaj(); }
  void init() { T.Odpri(); }
  void cleanup() { T.ZapriBrezNapak(); }

  // Title 118, column header 25, detail 18, summary 47, footer 30 on a
  // printable height of 1047: 48 rows on the first page, 55 on the others.
  void razporeditev_data() {
    QTest::addColumn<int>("vrstic");
    QTest::addColumn<double>("naslovni");
    QTest::addColumn<QString>("strani");  // rows of each page, '+' where the summary prints
    QTest::newRow("prazen") << 0 << 118.0 << "0+";
    QTest::newRow("ena") << 1 << 118.0 << "1+";
    QTest::newRow("povzetek se prilega") << 45 << 118.0 << "45+";
    QTest::newRow("povzetek na drugo stran") << 46 << 118.0 << "46 0+";
    QTest::newRow("polna prva") << 48 << 118.0 << "48 0+";
    QTest::newRow("prva vrstica druge") << 49 << 118.0 << "48 1+";
    QTest::newRow("polna druga") << 103 << 118.0 << "48 55 0+";
    QTest::newRow("120") << 120 << 118.0 << "48 55 17+";
    QTest::newRow("visok naslovni") << 10 << 900.0 << "5 5+";
    QTest::newRow("naslovni do dna") << 3 << 1000.0 << "0 3+";
  }
  void razporeditev() {
    QFETCH(int, vrstic);
    QFETCH(double, naslovni);
    QFETCH(QString, strani);
    TIzpis izpis;
    izpis.Naslovni.Visina = naslovni;
    izpis.Glava.Visina = 25;
    izpis.Povzetek.Visina = 47;
    izpis.Noga.Visina = 30;
    izpis.Vrstic = vrstic;
    izpis.Vrstica = [](int) { return TPas{}; };
    QStringList dobljeno;
    int naslednja = 0;
    const std::vector<TStranIzpisa> s = RazporediStrani(izpis);
    for (size_t i = 0; i < s.size(); ++i) {
      QCOMPARE(s[i].Naslovni, i == 0);
      QCOMPARE(s[i].Prva, naslednja);  // no row skipped or printed twice
      naslednja += s[i].Vrstic;
      QCOMPARE(s[i].Povzetek, i + 1 == s.size());
      dobljeno << QString::number(s[i].Vrstic) + (s[i].Povzetek ? "+" : "");
    }
    QCOMPARE(naslednja, vrstic);
    QCOMPARE(dobljeno.join(' '), strani);
  }

  void izpisZaloge() {
    StoArtiklov();
    Podjetje("Kestran d.o.o.\nGlavna cesta 1\n1000 Ljubljana");
    TZajemIzpisa zajem("lorvek-izpis-zaloge");
    T.Main->sbIzpis->click();
    QCOMPARE(zajem.Prikazov, 1);
    const QList<QStringList> strani = zajem.Strani();
    QCOMPARE(strani.size(), 3);
    const QStringList& prva = strani[0];
    QVERIFY2(prva.size() > 6, qPrintable(prva.join('\n')));
    // Company block, print time, title, column titles, in that order.
    QVERIFY2(prva[0].startsWith("Kestran d.o.o.") && prva[0].contains(QRegularExpression(
                                                         "Čas izpisa: \\d{1,2}\\.\\d{1,2}\\.\\d{4} \\d{1,2}:\\d\\d:\\d\\d$")),
             qPrintable(prva[0]));
    QCOMPARE(prva[1], QString("Glavna cesta 1"));
    QCOMPARE(prva[2], QString("1000 Ljubljana"));
    QCOMPARE(prva[3], QString("Izpis zaloge"));
    // Every page: the column titles, its rows in the list's order, its footer.
    const int prve[] = {1, 49, 104, 121};
    for (int s = 0; s < 3; ++s) {
      const QStringList& stran = strani[s];
      const int glava = stran.indexOf(GlavaZaloge[0]);
      QVERIFY2(glava >= 0, qPrintable(stran.join('\n')));
      QCOMPARE(glava, s == 0 ? 4 : 0);
      for (int i = prve[s]; i < prve[s + 1]; ++i) {
        const QString kol = KolicinaBesedilo(i), pol = KolicinaBesedilo(i / 2.0);
        const QString vrstica = QString("S%1 %2 5.1.2024 KOS %3 1,5000 € %4 %5 %6 %7 %8")
                                    .arg(i)
                                    .arg(Ime(i), kol, ValutaBesedilo({i * 15000}), pol, ValutaBesedilo({i * 7500}),
                                         pol, ValutaBesedilo({i * 7500}));
        QCOMPARE(stran.value(glava + 1 + i - prve[s]), vrstica);
      }
      QCOMPARE(stran.last(), QString("Lorvek FIFO v1.50 - Kestran Stran %1 od 3").arg(s + 1));
    }
    // The summary closes the last page: the count and the totals as the main window shows them.
    QCOMPARE(T.Main->eVrednost->text(), QString("10890,0000 €"));
    QCOMPARE(strani[2].value(strani[2].size() - 2), QString("Artiklov: 120 10890,0000 € 5445,0000 € 5445,0000 €"));
    QCOMPARE(Besedilo(VMapi("lorvek-izpis-zaloge.pdf")).count("Izpis zaloge"), 1);
  }

  // With a name filter and names sorted Z to A the report lists only the
  // rows shown, in their order, and the totals shown; the count stays that
  // of all articles.
  void izpisZalogeSFiltrom() {
    StoArtiklov(20);
    QTest::keyClicks(T.Main->eNaziv, "01");
    QCOMPARE(T.Main->mem.Vidnih(), 11);  // 001 and 010..019
    QCOMPARE(T.Main->cbSort->currentText(), QString("Nazivu"));
    T.Main->cObratno->click();
    TZajemIzpisa zajem("lorvek-izpis-zaloge-filter");
    T.Main->findChild<QAction*>("mmIzpisZaloge")->trigger();
    const QList<QStringList> strani = zajem.Strani();
    QCOMPARE(strani.size(), 1);
    QCOMPARE(zajem.Vrstic, 11);
    const QString vse = strani[0].join('\n');
    QVERIFY(vse.contains("S1 Izdelek 001 "));
    QVERIFY(vse.contains("S19 Izdelek 019 "));
    QVERIFY(!vse.contains("Izdelek 002"));
    QVERIFY(!vse.contains("Izdelek 020"));
    QStringList imena;
    for (const QString& v : strani[0].filter(" Izdelek ")) imena << v.section(' ', 2, 2);
    QCOMPARE(imena, QStringList({"019", "018", "017", "016", "015", "014", "013", "012", "011", "010", "001"}));
    const QString skupaj = "Artiklov: 20 " + T.Main->eVrednost->text() + ' ' + T.Main->eVrednostPorabe->text() +
                           ' ' + T.Main->eVrednostZaloge->text();
    QCOMPARE(T.Main->eVrednost->text(), ValutaBesedilo({(1 + 10 + 11 + 12 + 13 + 14 + 15 + 16 + 17 + 18 + 19) * 15000}));
    QVERIFY2(strani[0].contains(skupaj), qPrintable(vse));
  }

  // An empty list: title, column titles, the summary and the footer.
  void prazenIzpis() {
    TZajemIzpisa zajem("lorvek-izpis-zaloge-prazen");
    T.Main->sbIzpis->click();
    const QList<QStringList> strani = zajem.Strani();
    QCOMPARE(strani.size(), 1);
    QCOMPARE(strani[0].value(0).section("Čas izpisa:", 0, 0).trimmed(), QString());  // no company block
    QCOMPARE(strani[0].value(1), QString("Izpis zaloge"));
    QCOMPARE(strani[0].value(2), GlavaZaloge[0]);
    QCOMPARE(strani[0].value(3), QString("Artiklov: 0 0,0000 € 0,0000 € 0,0000 €"));
    QCOMPARE(strani[0].value(4), QString("Lorvek FIFO v1.50 - Kestran Stran 1 od 1"));
  }

  // Names and codes longer than their boxes are shortened inside them;
  // large numbers are printed whole; a company block longer than the title
  // band can hold ends with an ellipsis instead of running into the list.
  void dolgaBesedila() {
    const QString naziv = "Zelo dolgo ime " + QString(180, 'W') + "KONEC";
    const int64_t a = T.Artikel("ABCDEFGHIJKLMNOPQRST", naziv, "KOSOVKOSOVKOSOVKOSOV");
    T.Lot(a, Cas(2024, 1, 5), 123456789.5, 98765.4321);
    T.Main->OsveziZalogo();
    QStringList podjetje;
    for (int i = 1; i <= 80; ++i) podjetje << QString("Vrstica podjetja %1").arg(i);
    Podjetje(podjetje.join('\n'));
    TZajemIzpisa zajem("lorvek-izpis-zaloge-dolgo");
    T.Main->sbIzpis->click();
    const QList<QStringList> strani = zajem.Strani();
    QCOMPARE(strani.size(), 1);
    const QString vse = strani[0].join('\n');
    QVERIFY2(vse.contains("Vrstica podjetja 1 "), qPrintable(vse));
    QVERIFY(!vse.contains("Vrstica podjetja 80"));
    QVERIFY(vse.contains("…"));
    QVERIFY(!vse.contains("KONEC"));
    QVERIFY(!vse.contains("ABCDEFGHIJKLMNOPQRST"));
    const QString vrstica = strani[0].filter("Zelo dolgo ime").value(0);
    QVERIFY2(vrstica.contains("…"), qPrintable(vrstica));
    // The numbers are whole, the last one at the right edge.
    QVERIFY2(vrstica.contains("123456789,5") && vrstica.contains("98765,4321 €") &&
                 vrstica.endsWith(ValutaBesedilo(veltrane::MRVCurrencyFromDouble(123456789.5 * 98765.4321))),
             qPrintable(vrstica));
  }

  void izpisPrometa() {
    const int64_t a = T.Artikel("S1", Ime(1));
    const int64_t b = T.Artikel("S2", Ime(2));
    // 120 movements from 1.1.2024 to 30.3.2024, one before and one after the period.
    for (int i = 0; i < 120; ++i)
      T.Mapa->Izvedi(
          "insert into promet (artikli_id, datum, kol, cena, izdaja, racun) values (:a, :d, :k, 1.5, :i, :r)",
          {{"a", qlonglong(i % 2 ? b : a)},
           {"d", QDateTime(QDate(2024, 1, 1).addDays(i * 90 / 120), QTime(8, 0).addSecs(i * 60))},
           {"k", i + 1},
           {"i", i % 3},
           {"r", i % 3 == 1 ? QString("R-%1").arg(i) : QString()}});
    T.Mapa->Izvedi("insert into promet (artikli_id, datum, kol, cena) values (:a, :d, 1, 1)",
                   {{"a", qlonglong(a)}, {"d", Cas(2023, 12, 31, 23, 59, 59)}});
    T.Mapa->Izvedi("insert into promet (artikli_id, datum, kol, cena) values (:a, :d, 1, 1)",
                   {{"a", qlonglong(a)}, {"d", Cas(2024, 4, 1)}});
    Podjetje("Kestran d.o.o.\nGlavna cesta 1\n1000 Ljubljana");
    TAPromet okno(T.Main->ini, T.Main.get());
    okno.dtOd->setDate(QDate(2024, 1, 1));
    okno.dtDo->setDate(QDate(2024, 3, 31));
    okno.cVse->click();
    QCOMPARE(okno.mem.Vidnih(), 120);
    TZajemIzpisa zajem("lorvek-izpis-prometa");
    okno.sbIzpis->click();
    const QList<QStringList> strani = zajem.Strani();
    QCOMPARE(strani.size(), 3);
    const QStringList& prva = strani[0];
    QVERIFY2(prva.value(0).startsWith("Kestran d.o.o. ") && prva.value(0).contains("Čas izpisa: "),
             qPrintable(prva.join('\n')));
    QCOMPARE(prva.value(1), QString("Glavna cesta 1"));
    QCOMPARE(prva.value(2), QString("1000 Ljubljana"));
    QCOMPARE(prva.value(3), QString("Izpis prometa"));
    QCOMPARE(prva.value(4), QString("Obdobje: 1.1.2024 do 31.3.2024"));
    const int prve[] = {0, 48, 103, 120};
    const char* const tipi[] = {"Nabava", "Izdaja", "Popravek"};
    for (int s = 0; s < 3; ++s) {
      const QStringList& stran = strani[s];
      const int glava = stran.indexOf(GlavaPrometa);
      QCOMPARE(glava, s == 0 ? 5 : 0);
      for (int i = prve[s]; i < prve[s + 1]; ++i) {
        const QDateTime cas(QDate(2024, 1, 1).addDays(i * 90 / 120), QTime(8, 0).addSecs(i * 60));
        QString vrstica = QString("%1 %2 S%3 %4 %5 KOS 1,5000 € %6")
                              .arg(cas.toString("d.M.yyyy H:mm:ss"), tipi[i % 3])
                              .arg(i % 2 + 1)
                              .arg(Ime(i % 2 + 1))
                              .arg(i + 1)
                              .arg(ValutaBesedilo({(i + 1) * 15000}));
        if (i % 3 == 1) vrstica += QString(" R-%1").arg(i);
        QCOMPARE(stran.value(glava + 1 + i - prve[s]), vrstica);
      }
      QCOMPARE(stran.last(), QString("Lorvek FIFO v1.50 - Kestran Stran %1 od 3").arg(s + 1));
    }
    // "Vse": the period line says so, and every movement is there.
    okno.cVse->click();
    TZajemIzpisa vse("lorvek-izpis-prometa-vse");
    okno.sbIzpis->click();
    QCOMPARE(vse.Vrstic, 122);
    QCOMPARE(vse.Strani().value(0).value(4), QString("Ves promet"));
  }

  // The printer gets the very pages the PDF file gets: the same drawing.
  void tiskalnikInPdf() {
    StoArtiklov(60);
    const TIzpis izpis = IzpisZaloge(T.Main->mem, "Kestran d.o.o.", {"60", "a", "b", "c"});
    const QString pdf = VMapi("lorvek-izpis-pdf.pdf"), tisk = VMapi("lorvek-izpis-tisk.pdf");
    QVERIFY(IzvoziPdf(izpis, pdf));
    QPrinter tiskalnik(QPrinter::HighResolution);
    tiskalnik.setOutputFormat(QPrinter::PdfFormat);
    tiskalnik.setOutputFileName(tisk);
    QVERIFY(NarisiIzpis(izpis, tiskalnik));
    const QString a = Besedilo(pdf), b = Besedilo(tisk);
    QVERIFY(!a.isEmpty());
    QCOMPARE(Strani(b), Strani(a));
    QCOMPARE(Strani(a).size(), 2);
    QVERIFY(!IzvoziPdf(izpis, VMapi("ni-mape/izpis.pdf")));
    QCOMPARE(PredlaganoImePdf(izpis), "Izpis zaloge " + QDate::currentDate().toString("yyyy-MM-dd") + ".pdf");
  }

  // The preview shows the report's pages; its "Shrani PDF" proposes a file
  // named after the report and the day and writes the same pages there.
  void predogled() {
    StoArtiklov(120);
    const QString pot = VMapi("lorvek-predogled.pdf");
    QFile::remove(pot);
    int strani = -1;
    QString naslov, predlagano;
    TObOknu<QPrintPreviewDialog> ob([&](QPrintPreviewDialog& dlg) {
      naslov = dlg.windowTitle();
      if (auto* w = dlg.findChild<QPrintPreviewWidget*>()) strani = w->pageCount();
      dlg.resize(900, 700);
      QTest::qWait(50);
      Posnetek(&dlg, "lorvek-predogled.png");
      auto* pdf = dlg.findChild<QAction*>("aShraniPdf");
      QVERIFY(pdf);
      TObOknu<QFileDialog> datoteka([&](QFileDialog& fd) {
        predlagano = QFileInfo(fd.selectedFiles().value(0)).fileName();
        fd.selectFile(pot);
        static_cast<QDialog&>(fd).accept();
      });
      pdf->trigger();
      QVERIFY(datoteka.Odprto());
      dlg.reject();
    });
    T.Main->sbIzpis->click();
    QVERIFY(ob.Odprto());
    QCOMPARE(naslov, QString("Izpis zaloge"));
    QCOMPARE(strani, 3);
    QCOMPARE(predlagano, "Izpis zaloge " + QDate::currentDate().toString("yyyy-MM-dd") + ".pdf");
    const QList<QStringList> pdf = Strani(Besedilo(pot));
    QCOMPARE(pdf.size(), 3);
    QVERIFY(pdf[2].contains("Artiklov: 120 10890,0000 € 5445,0000 € 5445,0000 €"));
  }
};

QTEST_MAIN(TestIzpis)
#include "tst_Izpis.moc"
