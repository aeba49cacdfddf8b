// Settings: the text form of lorvek.ini, damaged files, the settings and
// about windows, and window placement.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "Aplikacija.h"
#include "IniDatoteka.h"
#include "Main.h"
#include "ModalnaOkna.h"
#include "Nadgradnja.h"
#include "Nastavitve.h"
#include "PodatkovnaMapa.h"
#include "Polozaj.h"
#include "Vizitka.h"
#include "siMsgDlg.h"

namespace {

// Returns the file's bytes, or the marker "<missing>" when the file cannot be opened, so a
// comparison against expected text fails visibly instead of matching an empty result.
QByteArray Vsebina(const QString& pot) {
  QFile f(pot);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the whole file with the given bytes. A failed QVERIFY or QCOMPARE here is recorded, but
// it only returns from this helper, and the calling test goes on.
void Zapisi(const QString& pot, const QByteArray& bajti) {
  QFile f(pot);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bajti), bajti.size());
}

}  // namespace

// Each private slot is one test, and QTest runs them in the order they are declared. They share
// one temporary folder made in initTestCase, and each test works in its own subfolder from Mapa.
class TestNastavitve : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  // Collects every error text passed to the error callback. It is never cleared, so the final
  // check in polozajGlavnegaOkna covers errors from every test that ran before it.
  QStringList FNapake;

  // mkpath also succeeds when the folder exists, so each row of a data-driven test reuses the same
  // folder. The trailing slash lets callers append a file name directly.
  QString Mapa(const QString& ime) {
    const QString pot = FDir->filePath(ime);
    QDir().mkpath(pot);
    return pot + '/';
  }

 private slots:
  void initTestCase() {
    // LORVEK_TEST_TMP moves the root away from the system temp folder. The root is created first
    // because QTemporaryDir does not make missing parent folders, and the XXXXXX is replaced by
    // random characters.
    const QString koren = qEnvironmentVariable("LORVEK_TEST_TMP", QDir::tempPath());
    QDir().mkpath(koren);
    FDir = std::make_unique<QTemporaryDir>(koren + "/tst_Nastavitve-XXXXXX");
    QVERIFY(FDir->isValid());
    // Error texts are collected instead of shown, so no message window waits for a click during a
    // test.
    NastaviPrikazNapake([this](const QString& text) { FNapake << text; });
    NastaviZaslonDpi(96);
    // 24 * 3600 * 1000 = 86,400,000, a day counted in milliseconds.
    CasiNadgradnje().Zamik = 24 * 3600 * 1000;  // no update check in these tests
  }
  // Clears both hooks so nothing later in the process calls the lambda that captured this object.
  void cleanupTestCase() {
    NastaviPrikazNapake(nullptr);
    NastaviZaslonDpi(std::nullopt);
  }

  // The exact bytes of a saved file: sections in their order, an empty line
  // between them, line breaks and backslashes of a value escaped.
  void besediloDatoteke() {
    // The file does not exist yet, so the save below must create it.
    const QString pot = Mapa("besedilo") + "lorvek.ini";
    TIniDatoteka ini;
    ini.NastaviIme(pot);
    QVERIFY(!QFile::exists(pot));
    // The value holds a line feed, a backslash and a CRLF. In the expected text each becomes two
    // characters: backslash n, two backslashes, and backslash r backslash n.
    ini.Pisi(TIniDatoteka::Sys, "Podjetje", "Kestran d.o.o.\nŠmartinska 5\\a\r\nSI12345678");
    ini.PisiBool(TIniDatoteka::Sys, "AutoUpdate", false);
    ini.PisiInt("AMain", "Flags", 0);
    ini.Pisi("AMain", "NormPos", "10,20,870,520");
    // This overwrites the earlier false with TRUE. The file keeps the first spellings, "[sys]" and
    // "AutoUpdate", with the key in its first position.
    ini.PisiBool("sys", "autoupdate", true);  // names ignore case: the same key
    QVERIFY(ini.Shrani());
    // Sections come in the order they were first written, with one empty line between them and
    // none after the last.
    const QByteArray pricakovano =
        "[sys]\n"
        "Podjetje=Kestran d.o.o.\\nŠmartinska 5\\\\a\\r\\nSI12345678\n"
        "AutoUpdate=TRUE\n"
        "\n"
        "[AMain]\n"
        "Flags=0\n"
        "NormPos=10,20,870,520\n";
    QCOMPARE(Vsebina(pot), pricakovano);
    // QDir::Hidden also lists dot-files, so this proves no temporary file from the save is left
    // behind.
    QCOMPARE(QDir(Mapa("besedilo")).entryList(QDir::Files | QDir::Hidden), QStringList("lorvek.ini"));

    // Read back, every value comes back whole.
    TIniDatoteka nazaj;
    nazaj.NastaviIme(pot);
    // The lookup uses other letter cases, and the escapes come back decoded.
    QCOMPARE(nazaj.Beri("SYS", "podjetje"), QString("Kestran d.o.o.\nŠmartinska 5\\a\r\nSI12345678"));
    QCOMPARE(nazaj.BeriBool("sys", "AutoUpdate", false), true);
    QCOMPARE(nazaj.BeriInt("AMain", "Flags", 7), 0);
    // Text freshly read from a file is written back byte for byte.
    QCOMPARE(nazaj.Besedilo(), pricakovano);
  }

  // Each row is the whole file content. For a row where samodejno is -1, the file gives no usable
  // value, and BeriBool must return whatever default it is given.
  void branje_data() {
    QTest::addColumn<QByteArray>("besedilo");
    QTest::addColumn<QString>("podjetje");
    QTest::addColumn<int>("samodejno");  // -1: the default
    QTest::newRow("TRUE") << QByteArray("[sys]\nAutoUpdate=TRUE\n") << "" << 1;
    QTest::newRow("YES") << QByteArray("[sys]\nAutoUpdate=YES\n") << "" << 1;
    QTest::newRow("Y") << QByteArray("[sys]\nAutoUpdate=Y\n") << "" << 1;
    QTest::newRow("yes") << QByteArray("[sys]\nAutoUpdate=yes\n") << "" << 1;
    QTest::newRow("FALSE") << QByteArray("[sys]\nAutoUpdate=FALSE\n") << "" << 0;
    QTest::newRow("NO") << QByteArray("[sys]\nAutoUpdate=NO\n") << "" << 0;
    QTest::newRow("N") << QByteArray("[sys]\nAutoUpdate=N\n") << "" << 0;
    // Spaces around the key and the value are trimmed, and a lower-case n counts as NO.
    QTest::newRow("n") << QByteArray("[sys]\nAutoUpdate = n \n") << "" << 0;
    QTest::newRow("other") << QByteArray("[sys]\nAutoUpdate=maybe\n") << "" << -1;
    QTest::newRow("empty") << QByteArray("[sys]\nAutoUpdate=\n") << "" << -1;
    // A ';' line is skipped, CRLF endings are accepted, and spaces inside the brackets and the
    // case of the section name are ignored. The trailing space of "B " is trimmed, leaving "A
    // d.o.o.\nB".
    QTest::newRow("CRLF, comments") << QByteArray("; note\r\n[ Sys ]\r\nPodjetje = A d.o.o.\\nB \r\nAutoUpdate=N\r\n")
                                    << "A d.o.o.\nB" << 0;
    // With two keys that differ only in case, the first one wins: "A", not "B".
    QTest::newRow("first of equal keys") << QByteArray("[sys]\nPodjetje=A\nPODJETJE=B\n") << "A" << -1;
    // A key before any section header belongs to no section and is not read as sys.
    QTest::newRow("key outside a section") << QByteArray("Podjetje=A\n[sys]\n") << "" << -1;
    QTest::newRow("other section") << QByteArray("[AMain]\nPodjetje=A\nAutoUpdate=N\n") << "" << -1;
    // A header without "]" opens no section, so the key under it is not found.
    QTest::newRow("unclosed section") << QByteArray("[sys\nPodjetje=A\n") << "" << -1;
    // The literal is split because a hex escape takes every following hex digit, so "\x8aentjur"
    // would swallow the "e". The expected text shows that a byte that is not valid UTF-8 is read
    // in a Windows code page.
    QTest::newRow("Windows code page") << QByteArray("[sys]\nPodjetje=\x8a" "entjur\n") << "Šentjur" << -1;
    // A NUL byte makes the whole file count as damaged. Even the AutoUpdate=N after it falls back
    // to the default, and Podjetje reads as empty.
    QTest::newRow("NUL: damaged") << (QByteArray("[sys]\nPodjetje=A") + '\0' + "\nAutoUpdate=N\n") << "" << -1;
    // The header plus MaxSize spaces is always larger than MaxSize, so the file is treated as
    // damaged even though its only key comes first.
    QTest::newRow("too large: damaged")
        << QByteArray("[sys]\nAutoUpdate=N\n") + QByteArray(TIniDatoteka::MaxSize, ' ') << "" << -1;
    QTest::newRow("binary") << QByteArray::fromHex("ffd8ffe000104a464946") << "" << -1;
  }
  // Every row writes to the same path, overwriting the previous row's file.
  void branje() {
    QFETCH(QByteArray, besedilo);
    QFETCH(QString, podjetje);
    QFETCH(int, samodejno);
    const QString pot = Mapa("branje") + "lorvek.ini";
    Zapisi(pot, besedilo);
    TIniDatoteka ini;
    ini.NastaviIme(pot);
    QCOMPARE(ini.Beri(TIniDatoteka::Sys, "Podjetje"), podjetje);
    // Asking with both defaults proves that neither one came from the file.
    if (samodejno < 0) {
      QCOMPARE(ini.BeriBool(TIniDatoteka::Sys, "AutoUpdate", true), true);
      QCOMPARE(ini.BeriBool(TIniDatoteka::Sys, "AutoUpdate", false), false);
    } else {
      // The default passed is the opposite of the expected value, so the check can only pass if
      // the value was parsed. For example, the YES row passes false and expects true.
      QCOMPARE(ini.BeriBool(TIniDatoteka::Sys, "AutoUpdate", !samodejno), bool(samodejno));
    }
  }

  // A file of the largest size, all keys or all sections, reads back whole
  // (a reader that searched its keys one by one would not finish here).
  void velikaDatoteka() {
    // Both texts grow until they are within 40 bytes of MaxSize. That leaves room for the final 13
    // or 19 bytes, which the size check below confirms.
    QByteArray kljuci = "[sys]\n", sekcije;
    for (int i = 0; kljuci.size() < TIniDatoteka::MaxSize - 40; ++i) kljuci += "k" + QByteArray::number(i) + "=v\n";
    kljuci += "AutoUpdate=N\n";
    for (int i = 0; sekcije.size() < TIniDatoteka::MaxSize - 40; ++i) sekcije += "[s" + QByteArray::number(i) + "]\n";
    sekcije += "[sys]\nAutoUpdate=N\n";
    for (const QByteArray& besedilo : {kljuci, sekcije}) {
      QVERIFY(besedilo.size() <= TIniDatoteka::MaxSize);
      TIniDatoteka ini;
      ini.Preberi(besedilo);
      // The key is placed after all the others, and the default is true, so false proves it was
      // found.
      QVERIFY(!ini.BeriBool(TIniDatoteka::Sys, "AutoUpdate", true));
      const QByteArray zapisano = ini.Besedilo();
      // Only the text made of keys is compared byte for byte; the text of many sections is checked
      // for reading only.
      if (besedilo == kljuci) QCOMPARE(zapisano, besedilo);
    }
  }

  // A file that cannot be read means the defaults; writing replaces it.
  void neberljivaDatoteka() {
    const QString mapa = Mapa("neberljiva");
    // A folder at the file's path makes opening it for reading fail.
    QVERIFY(QDir().mkpath(mapa + "lorvek.ini"));  // a folder where the file should be
    TIniDatoteka ini;
    ini.NastaviIme(mapa + "lorvek.ini");
    QVERIFY(ini.BeriBool(TIniDatoteka::Sys, "AutoUpdate", true));
    ini.Pisi(TIniDatoteka::Sys, "Podjetje", "A");
    // Shrani reports the failure by returning false.
    QVERIFY(!ini.Shrani());  // cannot replace a folder; the value stays in memory
    QCOMPARE(ini.Beri(TIniDatoteka::Sys, "Podjetje"), QString("A"));
    QVERIFY(QFileInfo(mapa + "lorvek.ini").isDir());
    // The failed save leaves no stray files in the folder.
    QCOMPARE(QDir(mapa).entryList(QDir::Files | QDir::Hidden), QStringList());

    // A pipe of that name would block a reader that opened it.
    const QString cev = Mapa("cev") + "lorvek.ini";
    // Opening a FIFO for reading waits until a writer opens it. The test would hang here unless
    // the reader refuses such a file; getting the default shows that it does.
    QCOMPARE(::mkfifo(QFile::encodeName(cev).constData(), 0600), 0);
    TIniDatoteka izCevi;
    izCevi.NastaviIme(cev);
    QVERIFY(izCevi.BeriBool(TIniDatoteka::Sys, "AutoUpdate", true));
  }

  // The file is replaced whole: a second name for the old file keeps the old
  // text, the new file is a new file, and nothing else is left in the folder.
  void zamenjavaCeleDatoteke() {
    const QString mapa = Mapa("zamenjava");
    const QByteArray staro = "[sys]\nPodjetje=Staro\nAutoUpdate=FALSE\n";
    Zapisi(mapa + "lorvek.ini", staro);
    // The hard link is a second name for the same file data. Because staro.ini still holds the old
    // text after the save, the save must write a new file under the name and not rewrite the old
    // data in place.
    QCOMPARE(::link(QFile::encodeName(mapa + "lorvek.ini").constData(),
                    QFile::encodeName(mapa + "staro.ini").constData()), 0);
    TIniDatoteka ini;
    ini.NastaviIme(mapa + "lorvek.ini");
    ini.Pisi(TIniDatoteka::Sys, "Podjetje", "Novo");
    QVERIFY(ini.Shrani());
    // AutoUpdate=FALSE, which was read from the old file, is written out unchanged.
    QCOMPARE(Vsebina(mapa + "lorvek.ini"), QByteArray("[sys]\nPodjetje=Novo\nAutoUpdate=FALSE\n"));
    QCOMPARE(Vsebina(mapa + "staro.ini"), staro);
    QCOMPARE(QDir(mapa).entryList(QDir::Files | QDir::Hidden), QStringList({"lorvek.ini", "staro.ini"}));
    // Nothing changed: nothing is written.
    QFile::remove(mapa + "lorvek.ini");
    // With nothing changed since the last save, Shrani returns true and does not recreate the
    // removed file.
    QVERIFY(ini.Shrani());
    QVERIFY(!QFile::exists(mapa + "lorvek.ini"));
  }

  // No file: an empty company block and a checked switch; "Shrani" writes
  // both keys, "Prekliči" and Esc write nothing.
  void oknoNastavitev() {
    const QString pot = Mapa("okno") + "lorvek.ini";
    TIniDatoteka ini;
    ini.NastaviIme(pot);
    {
      // The block ends before the file is checked, so the window has been destroyed by then.
      TANastavitve okno(ini);
      QCOMPARE(okno.objectName(), QString("ANastavitve"));
      QCOMPARE(okno.windowTitle(), QString("Nastavitve"));
      // The size is fixed at 314x252 before the window is shown.
      QCOMPARE(okno.size(), QSize(314, 252));
      QCOMPARE(okno.findChild<QGroupBox*>("gPodjetje")->title(), QString("Podatki podjetja (vidno na izpisih)"));
      QCOMPARE(okno.findChild<QCheckBox*>("cAutoUpdate")->text(), QString("Dovoli avtomatsko nadgradnjo programa"));
      QCOMPARE(okno.findChild<QPushButton*>("sbPreklici")->text(), QString("Prekliči"));
      QCOMPARE(okno.findChild<QPushButton*>("sbShrani")->text(), QString("Shrani"));
      QVERIFY(okno.sbShrani->isDefault());
      QCOMPARE(okno.ePodjetje->toPlainText(), QString());
      QVERIFY(okno.cAutoUpdate->isChecked());
      okno.show();
      QVERIFY(QTest::qWaitForWindowExposed(&okno));
      // Prekliči sits left of Shrani, and the two buttons share a bottom edge.
      QVERIFY(okno.sbPreklici->x() < okno.sbShrani->x());
      QCOMPARE(okno.sbShrani->geometry().bottom(), okno.sbPreklici->geometry().bottom());
      // centred on the screen
      const QRect zaslon = QGuiApplication::primaryScreen()->availableGeometry();
      // A 2-pixel tolerance allows for rounding when the window is centred.
      QVERIFY(qAbs(okno.geometry().center().x() - zaslon.center().x()) <= 2);

      // From the keyboard: type two lines, Tab to the switch, Space, Enter saves.
      QCOMPARE(QApplication::focusWidget(), okno.ePodjetje);
      QTest::keyClicks(okno.ePodjetje, "Kestran d.o.o.");
      QTest::keyClick(okno.ePodjetje, Qt::Key_Return);
      okno.ePodjetje->insertPlainText("Čopova 3, Ljubljana");  // keyClicks types ASCII only
      // Tab leaves the text box instead of inserting a tab character, as the next check shows.
      QTest::keyClick(okno.ePodjetje, Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), okno.cAutoUpdate);
      QTest::keyClick(okno.cAutoUpdate, Qt::Key_Space);
      QVERIFY(!okno.cAutoUpdate->isChecked());
      QVERIFY(!Posnetek(&okno, "lorvek-nastavitve.png").isEmpty());
      // Return on the check box activates the default button Shrani, so the dialog ends Accepted.
      QTest::keyClick(okno.cAutoUpdate, Qt::Key_Return);
      QCOMPARE(okno.result(), int(QDialog::Accepted));
    }
    // The line break typed with Return is stored as a backslash and "n".
    const QByteArray shranjeno = "[sys]\nPodjetje=Kestran d.o.o.\\nČopova 3, Ljubljana\nAutoUpdate=FALSE\n";
    QCOMPARE(Vsebina(pot), shranjeno);

    // A new run reads both back.
    TIniDatoteka drugic;
    drugic.NastaviIme(pot);
    // Round 0 closes with the Prekliči button, and round 1 closes with Esc.
    for (int nacin = 0; nacin < 2; ++nacin) {  // "Prekliči", then Esc
      TANastavitve okno(drugic);
      QCOMPARE(okno.ePodjetje->toPlainText(), QString("Kestran d.o.o.\nČopova 3, Ljubljana"));
      QVERIFY(!okno.cAutoUpdate->isChecked());
      // These edits must not reach the file or the values held in memory.
      okno.ePodjetje->setPlainText("Drugo");
      okno.cAutoUpdate->setChecked(true);
      // The callback gets the window once it opens and closes it, so exec returns instead of
      // waiting for a user.
      ObOdprtju([nacin](QWidget* w) {
        if (nacin == 0) QTest::mouseClick(w->findChild<QPushButton*>("sbPreklici"), Qt::LeftButton);
        else QTest::keyClick(w, Qt::Key_Escape);
      });
      QCOMPARE(okno.exec(), int(QDialog::Rejected));
      QCOMPARE(Vsebina(pot), shranjeno);
      // Rejecting also leaves the value held in memory unchanged, not just the file.
      QCOMPARE(drugic.Beri(TIniDatoteka::Sys, "Podjetje"), QString("Kestran d.o.o.\nČopova 3, Ljubljana"));
    }
  }

  void oknoVizitka() {
    TAVizitka okno;
    QCOMPARE(okno.objectName(), QString("AVizitka"));
    QCOMPARE(okno.windowTitle(), QString("Vizitka"));
    QCOMPARE(okno.size(), QSize(437, 264));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(okno.minimumSize(), okno.maximumSize());  // a dialog frame: fixed
    QCOMPARE(okno.findChild<QLabel*>("lNaslov")->text(), QString("Lorvek FIFO"));
    QCOMPARE(okno.lNaslov->font().family(), QString("Segoe UI"));
    QCOMPARE(okno.lNaslov->font().pointSize(), 24);
    QVERIFY(okno.lNaslov->font().bold());
    QCOMPARE(okno.findChild<QLabel*>("lVerzija")->text(), QString("1.50"));
    QCOMPARE(okno.findChild<QLabel*>("iProgram")->pixmap().size(), QSize(128, 128));
    QVERIFY(!okno.findChild<QLabel*>("iLogo")->pixmap().isNull());
    QVERIFY(okno.findChild<QLabel*>("lBesedilo"));
    QCOMPARE(okno.findChild<QPushButton*>("sbVRedu")->text(), QString("V redu"));
    QVERIFY(okno.sbVRedu->isDefault());
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    QVERIFY(!Posnetek(&okno, "lorvek-vizitka.png").isEmpty());
    // The window is hidden so that each exec below opens it afresh.
    okno.hide();
    // Enter and Esc both close it.
    for (Qt::Key tipka : {Qt::Key_Return, Qt::Key_Escape}) {
      // Each key press closes the dialog and ends its exec.
      ObOdprtju([tipka](QWidget* w) { QTest::keyClick(w, tipka); });
      okno.exec();
      QVERIFY(!okno.isVisible());
    }
  }

  // The menus reach both windows, and have their accelerators.
  void meniji() {
    // Each test that builds TAMain points it at its own empty folder through LORVEK_DATA_DIR.
    qputenv("LORVEK_DATA_DIR", Mapa("meniji").toUtf8());
    TAMain okno;
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    QCOMPARE(okno.findChild<QMenu*>("mmProgram")->title(), QString("&Program"));
    QCOMPARE(okno.findChild<QAction*>("mmNastavitve")->text(), QString("&Nastavitve"));
    QCOMPARE(okno.findChild<QMenu*>("mmPomoc")->title(), QString("P&omoč"));
    QStringList naslovi;
    // QKeySequence::mnemonic turns the letter after "&" into Alt plus that letter. For example,
    // "P&omoč" gives Alt+O.
    for (QAction* a : okno.menuBar()->actions()) naslovi << QKeySequence::mnemonic(a->text()).toString();
    QCOMPARE(naslovi, QStringList({"Alt+P", "Alt+F", "Alt+I", "Alt+O"}));

    QString odprto;
    // Records which window opened, then closes it with Prekliči.
    ObOdprtju([&odprto](QWidget* w) {
      odprto = w->objectName();
      QTest::mouseClick(w->findChild<QPushButton*>("sbPreklici"), Qt::LeftButton);
    });
    // trigger runs synchronously, so the dialog has opened and closed by the time it returns.
    okno.findChild<QAction*>("mmNastavitve")->trigger();
    QCOMPARE(odprto, QString("ANastavitve"));
    ObOdprtju([&odprto](QWidget* w) {
      odprto = w->objectName();
      QTest::keyClick(w, Qt::Key_Escape);
    });
    okno.findChild<QAction*>("mmVizitka")->trigger();
    QCOMPARE(odprto, QString("AVizitka"));
  }

  // Tab walks the main window's controls in their order, leaving the grid
  // and passing over the read-only totals.
  void tabulatorGlavnegaOkna() {
    qputenv("LORVEK_DATA_DIR", Mapa("tab").toUtf8());
    TAMain okno;
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    // Fourteen Tab presses are recorded, starting from sbDodajNov. The last press returns focus to
    // sbDodajNov, so the cycle has exactly these 14 stops.
    okno.sbDodajNov->setFocus();
    QStringList pot;
    for (int i = 0; i < 14; ++i) {
      pot << QApplication::focusWidget()->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(pot, QStringList({"sbDodajNov", "sbNabava", "sbIzdaja", "cRazsiri", "sbPromet", "sbIzpis", "grid",
                               "eSifra", "eNaziv", "cbSkladisce", "cbSort", "cObratno", "sbUredi", "sbZbrisi"}));
    QCOMPARE(QApplication::focusWidget(), okno.sbDodajNov);
    QCOMPARE(okno.sbZbrisi->accessibleName(), QString("Zbriši izbran artikel"));
  }

  // Position and size of a window come back on the next run; a window kept
  // by position only keeps its own size. The position kept is the frame's.
  void polozaj() {
    const QString pot = Mapa("polozaj") + "lorvek.ini";
    TIniDatoteka ini;
    ini.NastaviIme(pot);
    QPoint okvir;
    {
      QWidget okno;
      okno.setObjectName("AProba");
      okno.resize(300, 200);
      // opVelikostInPolozaj keeps both size and position.
      PomniPolozaj(&okno, ini, "AProba", TObsegPolozaja::opVelikostInPolozaj);
      okno.show();
      QVERIFY(QTest::qWaitForWindowExposed(&okno));
      // setGeometry places the client area. The frame position read back after the short wait is
      // what gets saved.
      okno.setGeometry(41, 52, 333, 222);
      QTest::qWait(10);
      okvir = okno.pos();
      okno.close();
    }
    const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
    // NormPos holds left, top, right and bottom: the frame corner plus the client size. For
    // example, a frame at (x, y) gives x+333 and y+222. MinMaxPos is -1 throughout.
    QCOMPARE(Vsebina(pot), QString("[AProba]\nFlags=0\nPixelsPerInch=%1\nMinMaxPos=-1,-1,-1,-1\n"
                                   "NormPos=%2,%3,%4,%5\n")
                               .arg(dpi).arg(okvir.x()).arg(okvir.y()).arg(okvir.x() + 333).arg(okvir.y() + 222)
                               .toUtf8());
    {
      TIniDatoteka nazaj;
      nazaj.NastaviIme(pot);
      QWidget okno;
      okno.resize(300, 200);
      PomniPolozaj(&okno, nazaj, "AProba", TObsegPolozaja::opVelikostInPolozaj);
      // The saved position is applied at once, before the window is shown.
      QCOMPARE(okno.pos(), okvir);
      okno.show();
      QVERIFY(QTest::qWaitForWindowExposed(&okno));
      // After showing, the client area lands exactly where it was, so the frame position maps back
      // correctly.
      QCOMPARE(okno.geometry(), QRect(41, 52, 333, 222));

      QWidget samoPolozaj;
      samoPolozaj.resize(120, 90);
      // opPolozaj moves the window but keeps its own 120x90 size.
      PomniPolozaj(&samoPolozaj, nazaj, "AProba", TObsegPolozaja::opPolozaj);
      QCOMPARE(samoPolozaj.pos(), okvir);
      QCOMPARE(samoPolozaj.size(), QSize(120, 90));
    }
    // A modal dialog saves as it closes with its answer.
    {
      QDialog dlg;
      dlg.resize(150, 100);
      // This dialog is registered with the first ini, whose file is read back below.
      PomniPolozaj(&dlg, ini, "ADialog", TObsegPolozaja::opPolozaj);
      ObOdprtju([](QWidget* w) {
        w->move(70, 80);
        static_cast<QDialog*>(w)->accept();
      });
      QCOMPARE(dlg.exec(), int(QDialog::Accepted));
    }
    TIniDatoteka nazaj;
    nazaj.NastaviIme(pot);
    // 70+150 = 220 and 80+100 = 180. The dialog's own size is stored, and the file on disk already
    // holds it after accept.
    QCOMPARE(nazaj.Beri("ADialog", "NormPos"), QString("70,80,220,180"));
    QDialog dlg;
    dlg.resize(150, 100);
    PomniPolozaj(&dlg, nazaj, "ADialog", TObsegPolozaja::opPolozaj);
    QCOMPARE(dlg.pos(), QPoint(70, 80));
  }

  // Only where the desktop allows it: a position off every screen, damaged
  // values and a changed resolution.
  void polozajNaZaslonu_data() {
    QTest::addColumn<QByteArray>("vrednosti");
    QTest::addColumn<QRect>("pricakovano");
    const QRect zaslon = QGuiApplication::primaryScreen()->availableGeometry();
    const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
    const QByteArray ppi = "PixelsPerInch=" + QByteArray::number(dpi) + "\n";
    // A NormPos of 10,20,210,170 gives a width of 210-10 = 200 and a height of 170-20 = 150.
    QTest::newRow("on screen") << "NormPos=10,20,210,170\n" + ppi << QRect(10, 20, 200, 150);
    QTest::newRow("right of every screen")
        << QString("NormPos=%1,20,%2,170\n").arg(zaslon.right() + 50).arg(zaslon.right() + 250).toUtf8() + ppi
        << QRect(5, 6, 200, 150);
    // A top of -30 would put the title bar above the screen, so the position is dropped.
    QTest::newRow("title above the screen") << "NormPos=10,-30,210,120\n" + ppi << QRect(5, 6, 200, 150);
    // Only 20 pixels would show, so the position is dropped.
    QTest::newRow("only a sliver shows")
        << QString("NormPos=%1,20,%2,170\n").arg(zaslon.right() - 20).arg(zaslon.right() + 180).toUtf8() + ppi
        << QRect(5, 6, 200, 150);
    // Malformed values, including the ones below, leave the geometry 5,6,100,100 untouched.
    QTest::newRow("not four numbers") << QByteArray("NormPos=10,20,210\n") << QRect(5, 6, 100, 100);
    QTest::newRow("text") << QByteArray("NormPos=a,b,c,d\n") << QRect(5, 6, 100, 100);
    QTest::newRow("empty size") << QByteArray("NormPos=10,20,10,170\n") << QRect(5, 6, 100, 100);
    QTest::newRow("huge") << QByteArray("NormPos=0,0,2000000000,2000000000\n") << QRect(5, 6, 100, 100);
    // 10,20,30,40 gives 20x20, which grows to the widget's minimum of 50x40 while the position
    // stays.
    QTest::newRow("below the minimum") << "NormPos=10,20,30,40\n" + ppi << QRect(10, 20, 50, 40);
    QTest::newRow("twice the resolution")
        << "NormPos=10,20,410,320\nPixelsPerInch=" + QByteArray::number(dpi * 2) + "\n" << QRect(10, 20, 200, 150);
  }
  void polozajNaZaslonu() {
    QFETCH(QByteArray, vrednosti);
    QFETCH(QRect, pricakovano);
    TIniDatoteka ini;
    // Preberi parses text without any file.
    ini.Preberi("[AProba]\n" + vrednosti);
    QWidget okno;
    okno.setMinimumSize(50, 40);
    okno.setGeometry(5, 6, 100, 100);
    // The window is never shown, so the geometry compares exactly.
    ObnoviPolozaj(&okno, ini, "AProba", TObsegPolozaja::opVelikostInPolozaj);
    QCOMPARE(okno.geometry(), pricakovano);
  }

  // The main window keeps its size, position, maximised state and the check
  // box "Razširi po cenah" in section AMain, also when "Zapri" ends the run.
  void polozajGlavnegaOkna() {
    const QString mapa = Mapa("glavno");
    qputenv("LORVEK_DATA_DIR", mapa.toUtf8());
    {
      TAMain okno;
      QVERIFY(!okno.cRazsiri->isChecked());
      okno.show();
      QVERIFY(QTest::qWaitForWindowExposed(&okno));
      // Frame at 12,34 with a client of 900x520, which gives NormPos 12,34,912,554.
      okno.move(12, 34);
      okno.resize(900, 520);
      // A click turns cRazsiri on; it started unchecked.
      QTest::mouseClick(okno.cRazsiri, Qt::LeftButton);
      QTest::qWait(10);
      QVERIFY(okno.close());
    }
    TIniDatoteka ini;
    ini.NastaviIme(mapa + "lorvek.ini");
    QCOMPARE(ini.Beri("AMain", "NormPos"), QString("12,34,912,554"));
    // Flags is 0 here, while the window is not maximised. It becomes 2 below, after maximising.
    QCOMPARE(ini.Beri("AMain", "Flags"), QString("0"));
    QCOMPARE(ini.Beri("AMain", "cRazsiri"), QString("TRUE"));
    // an article with lots at two prices: one row grouped, two expanded
    TPodatkovnaMapa::Izvedi(mapa + "podatki.mrv", "insert into artikli (skladisca_id, sifra) values (1, 'A')");
    TPodatkovnaMapa::Izvedi(mapa + "podatki.mrv", "insert into zaloga (artikli_id, kol, cena) values (1, 1, 2)");
    TPodatkovnaMapa::Izvedi(mapa + "podatki.mrv", "insert into zaloga (artikli_id, kol, cena) values (1, 1, 3)");
    {
      TAMain okno;
      QVERIFY(okno.cRazsiri->isChecked());
      // the stock list was loaded expanded by price
      QCOMPARE(okno.grid->model()->rowCount(), 2);
      okno.show();
      QVERIFY(QTest::qWaitForWindowExposed(&okno));
      QCOMPARE(okno.pos(), QPoint(12, 34));
      QCOMPARE(okno.size(), QSize(900, 520));
      okno.showMaximized();
      QTest::qWait(10);
      okno.cRazsiri->setChecked(false);
      // "Zapri" ends the run without closing the window: the placement is
      // saved as the window goes.
    }
    // Setting the name again rereads the file, as the new values checked below show.
    ini.NastaviIme(mapa + "lorvek.ini");
    QCOMPARE(ini.Beri("AMain", "Flags"), QString("2"));
    // While maximised, the stored normal geometry stays 12,34,912,554.
    QCOMPARE(ini.Beri("AMain", "NormPos"), QString("12,34,912,554"));
    QCOMPARE(ini.Beri("AMain", "cRazsiri"), QString("FALSE"));
    TAMain okno;
    // The maximised state is set before the window is shown.
    QVERIFY(okno.windowState() & Qt::WindowMaximized);
    okno.show();
    QVERIFY(QTest::qWaitForWindowExposed(&okno));
    QVERIFY(okno.isMaximized());
    // The normal size of 900x520 is kept for leaving the maximised state.
    QCOMPARE(okno.normalGeometry().size(), QSize(900, 520));
    okno.showNormal();
    QTest::qWait(10);
    QCOMPARE(okno.pos(), QPoint(12, 34));
    // This covers error texts from every earlier test.
    QVERIFY2(FNapake.isEmpty(), qPrintable(FNapake.join('\n')));
  }
};

int main(int argc, char** argv) {
  TLorvekApplication app(argc, argv);
  NastaviAplikacijo(app);
  // Closing a test window must not make the application quit between tests.
  QApplication::setQuitOnLastWindowClosed(false);
  TestNastavitve test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_Nastavitve.moc"
