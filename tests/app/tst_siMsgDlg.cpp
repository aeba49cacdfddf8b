// The message dialog: sizes, captions and icons, buttons, keys and answers.
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "Aplikacija.h"
#include "ModalnaOkna.h"
#include "siMsgDlg.h"

// SamoOK is set before each TDlg is built because the constructor reads it. The gumbi test shows
// it choosing either the single OK button or the Da/Ne pair.
class TestSiMsgDlg : public QObject {
  Q_OBJECT
 private slots:
  // Each test pins the screen at 96 DPI so that the pixel sizes and positions compared below hold.
  // cleanupTestCase lifts the override with nullopt.
  void init() { NastaviZaslonDpi(96); }
  void cleanupTestCase() { NastaviZaslonDpi(std::nullopt); }

  // A text under 25 characters keeps the design size. The label stays 136 wide at (55, 20) and is
  // centred across the dialog.
  void kratekBesediloVSredini() {
    SamoOK = true;
    TDlg dlg;
    const QString text = "Kratko sporočilo";  // fewer than 25 characters
    dlg.Pripravi(text, vsInformacija);
    QCOMPARE(dlg.lSporocilo->text(), text);
    QCOMPARE(dlg.lSporocilo->width(), 136);
    QCOMPARE(dlg.lSporocilo->pos(), QPoint(55, 20));
    QVERIFY(dlg.lSporocilo->alignment() & Qt::AlignHCenter);
    QCOMPARE(dlg.size(), QSize(TDlg::DesignWidth, TDlg::DesignHeight));
  }

  // The rows sit at the 25-character limit: 24 keeps the design size and 25 makes the dialog
  // follow the text. The Slovene row holds 29 characters, 27 of them outside ASCII. The three-line
  // row is over 25 characters and also breaks across lines.
  void dolgoBesediloDoloci_velikost_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sledi");
    QTest::newRow("24") << QString(24, 'x') << false;
    QTest::newRow("25") << QString(25, 'x') << true;
    QTest::newRow("ščž 25") << QString("ščžŠČŽ").repeated(4) + "čšžab" << true;
    QTest::newRow("lines") << QString("Prva vrstica sporočila je dolga\nDruga\nTretja") << true;
  }
  // When the size follows the text, the dialog is the label plus fixed margins: 90 across and 110
  // down. The label grows past its design width of 136 unless the text breaks into lines.
  void dolgoBesediloDoloci_velikost() {
    QFETCH(QString, text);
    QFETCH(bool, sledi);
    SamoOK = false;
    TDlg dlg;
    dlg.Pripravi(text, vsOpozorilo);
    if (sledi) {
      QCOMPARE(dlg.width(), dlg.lSporocilo->width() + 90);
      QCOMPARE(dlg.height(), dlg.lSporocilo->height() + 110);
      QVERIFY(dlg.lSporocilo->width() > 136 || text.contains('\n'));
    } else {
      QCOMPARE(dlg.size(), QSize(TDlg::DesignWidth, TDlg::DesignHeight));
      QCOMPARE(dlg.lSporocilo->width(), 136);
    }
    // With newlines the label must be at least three font lines tall. geometry().bottom() is y +
    // height − 1, so the comparison after it means the panel ends exactly on the last pixel row.
    if (text.contains('\n')) QVERIFY(dlg.lSporocilo->height() >= 3 * dlg.fontMetrics().height());
    // the buttons stay on the panel at the bottom edge
    QCOMPARE(dlg.pGumbi->geometry().bottom(), dlg.height() - 1);
  }

  // Kinds 0 to 3 pick the caption and the icon.
  void naslovInIkona_data() {
    QTest::addColumn<int>("vrsta");
    QTest::addColumn<QString>("naslov");
    QTest::newRow("0") << 0 << "Opozorilo";
    QTest::newRow("1") << 1 << "Napaka";
    QTest::newRow("2") << 2 << "Informacija";
    QTest::newRow("3") << 3 << "Potrditev";
  }
  // isVisibleTo is used because the dialog is never shown. Only the icon for the given kind is set
  // visible, and all four share the 32 by 32 spot at (10, 10).
  void naslovInIkona() {
    QFETCH(int, vrsta);
    QFETCH(QString, naslov);
    TDlg dlg;
    dlg.Pripravi("x", vrsta);
    QCOMPARE(dlg.windowTitle(), naslov);
    QLabel* ikone[] = {dlg.iOpozorilo, dlg.iNapaka, dlg.iInformacija, dlg.iPotrditev};
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(ikone[i]->isVisibleTo(&dlg), i == vrsta);
      QCOMPARE(ikone[i]->geometry(), QRect(10, 10, 32, 32));
    }
  }

  // In question mode Da and Ne are visible, OK is hidden, and Da is the default button. In OK-only
  // mode a single 80-wide OK button sits at (40, 7). The window offers minimize but not maximize.
  void gumbi() {
    SamoOK = false;
    TDlg vprasanje;
    QCOMPARE(vprasanje.sbDa->text(), QString("&Da"));
    QCOMPARE(vprasanje.sbNe->text(), QString("&Ne"));
    QVERIFY(vprasanje.sbDa->isVisibleTo(&vprasanje));
    QVERIFY(vprasanje.sbNe->isVisibleTo(&vprasanje));
    QVERIFY(!vprasanje.sbOK->isVisibleTo(&vprasanje));
    QVERIFY(vprasanje.sbDa->isDefault());
    QCOMPARE(vprasanje.sbDa->size(), QSize(75, 27));
    QCOMPARE(vprasanje.sbNe->geometry(), QRect(87, 7, 75, 27));
    SamoOK = true;
    TDlg ok;
    QCOMPARE(ok.sbOK->text(), QString("OK"));
    QVERIFY(ok.sbOK->isVisibleTo(&ok));
    QVERIFY(!ok.sbDa->isVisibleTo(&ok) && !ok.sbNe->isVisibleTo(&ok));
    QCOMPARE(ok.sbOK->geometry(), QRect(40, 7, 80, 27));
    QVERIFY(ok.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(ok.windowFlags() & Qt::WindowMaximizeButtonHint));
  }

  // In OK-only mode every way of closing answers false. In question mode Enter answers true even
  // with focus moved to Ne, while Esc and Ne answer false.
  void odgovori_data() {
    QTest::addColumn<bool>("samoOK");
    QTest::addColumn<QString>("dejanje");
    QTest::addColumn<bool>("rezultat");
    QTest::newRow("ok Esc") << true << "Esc" << false;
    QTest::newRow("ok Enter") << true << "Enter" << false;
    QTest::newRow("ok click") << true << "sbOK" << false;
    QTest::newRow("question Enter") << false << "Enter" << true;
    QTest::newRow("question Enter on Ne") << false << "Ne+Enter" << true;
    QTest::newRow("question Esc") << false << "Esc" << false;
    QTest::newRow("question Da") << false << "sbDa" << true;
    QTest::newRow("question Ne") << false << "sbNe" << false;
  }
  void odgovori() {
    QFETCH(bool, samoOK);
    QFETCH(QString, dejanje);
    QFETCH(bool, rezultat);
    // The callback runs once the dialog is open. Keys go to the focused widget, or to the dialog
    // when nothing has focus.
    ObOdprtju([dejanje](QWidget* w) {
      auto* dlg = qobject_cast<TDlg*>(w);
      QVERIFY(dlg);
      if (dejanje == "Esc") {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dlg, Qt::Key_Escape);
      } else if (dejanje == "Enter") {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dlg, Qt::Key_Return);
      } else if (dejanje == "Ne+Enter") {
        dlg->sbNe->setFocus();
        QTest::keyClick(dlg->sbNe, Qt::Key_Return);
      } else {
        QTest::mouseClick(dlg->findChild<QPushButton*>(dejanje), Qt::LeftButton);
      }
      // If a key left the dialog open, done(mrNone) ends its modal loop so that the call below
      // returns.
      if (dlg->isVisible()) dlg->done(mrNone);  // a key that did not close it
    });
    // Sporocilo with true shows the OK-only form and Vprasanje the Da/Ne question; each returns
    // the answer as a bool.
    QCOMPARE(samoOK ? Sporocilo("Sporočilo", vsInformacija, true) : Vprasanje("Ali res?"), rezultat);
  }

  // Grabs a long two-paragraph question and a short OK-only notice into the temporary folder. The
  // save must succeed.
  void posnetek() {
    SamoOK = false;
    TDlg dlg;
    dlg.Pripravi("Na voljo je novejša verzija programa. Želite avtomatično nadgraditi program?\n\n"
                 "Nova verzija programa se bo prenesla v ozadju.", vsPotrditev);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(dlg.grab().save(QDir::temp().filePath("lorvek-dlg.png")));
    SamoOK = true;
    TDlg kratko;
    kratko.Pripravi("Shranjeno.", vsInformacija);
    kratko.show();
    QVERIFY(QTest::qWaitForWindowExposed(&kratko));
    QVERIFY(kratko.grab().save(QDir::temp().filePath("lorvek-dlg-kratko.png")));
  }

  // At 120 DPI both calls show a standard QMessageBox rather than TDlg. There OK-only answers
  // true, where TDlg answers false, and Yes and No map to true and false.
  void standardnoOknoPriDrugemDpi() {
    NastaviZaslonDpi(120);
    ObOdprtju([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      QCOMPARE(box->windowTitle(), QString("Napaka"));
      QCOMPARE(box->icon(), QMessageBox::Critical);
      QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
      box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(Sporocilo("Napaka pri vnosu", vsNapaka, true));  // OK-only answers true here
    ObOdprtju([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box);
      QCOMPARE(box->icon(), QMessageBox::Question);
      box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(Vprasanje("Ali res?"));
    ObOdprtju([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::No)->click(); });
    QVERIFY(!Vprasanje("Ali res?"));
  }
};

// The tests run under TLorvekApplication, set up by NastaviAplikacijo, before qExec.
int main(int argc, char** argv) {
  TLorvekApplication app(argc, argv);
  NastaviAplikacijo(app);
  TestSiMsgDlg test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_siMsgDlg.moc"
