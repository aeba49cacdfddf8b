// Automatic update against a local HTTPS server started by the test (Python's
// http.server with ssl, a certificate made for the test with openssl): the
// answers of the version check, the download and its failures, closing
// during a download, and the installer started with "/silent".
//
// The first path segment of the base address picks the server's behaviour:
// "<version answer>-<download answer>", e.g. "151-ok" or "151-rez".
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "Aplikacija.h"
#include "IniDatoteka.h"
#include "Main.h"
#include "Nadgradnja.h"
#include "siMsgDlg.h"

namespace {

constexpr int CasPrenosa = 1500;  // ms; the slow answers stall far longer

// A small HTTPS server for these tests, run as `python3 streznik.py cert key payload log`. It
// appends each request path to the log and splits the first path segment at its first '-' into a
// version answer and a download answer. For the version check, "404" answers 404, "pocasi" sends
// the headers and then waits STALL seconds, and anything else comes back as the body followed by
// CRLF. For the download, "ok" sends the payload, "rez" closes after half, "pocasi" stalls after
// half, "dolgo" sends ten pieces 80 ms apart, and "brezdolzine" sends no Content-Length. The first
// line on stdout is the port the OS picked.
const char* const Streznik = R"PY(
import http.server, os, socket, ssl, sys, threading, time
cert, key, payload_path, log_path = sys.argv[1:5]
payload = open(payload_path, 'rb').read()
STALL = 8.0

class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def handle(self):
        try:
            super().handle()
        except (OSError, ssl.SSLError):
            pass  # the client gave up: that is what some cases test
    def head(self, code, length=None, close=False):
        self.send_response(code)
        if length is not None:
            self.send_header('Content-Length', str(length))
        if close:
            self.send_header('Connection', 'close')
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
    def body(self, data):
        self.wfile.write(data)
        self.wfile.flush()
    def do_GET(self):
        with open(log_path, 'a') as f:
            f.write(self.path + '\n')
        parts = self.path.split('/', 2)
        if len(parts) < 3 or '-' not in parts[1]:
            return self.answer(404, b'no scenario')
        version, download = parts[1].split('-', 1)
        rest = '/' + parts[2]
        if rest == '/apps/latest.php?app=lorvek&v=150':
            if version == '404':
                return self.answer(404, b'151')
            if version == 'pocasi':
                self.head(200, 3)
                time.sleep(STALL)
                return self.body(b'151')
            return self.answer(200, version.encode() + b'\r\n')
        if rest == '/apps/lorvek/lorvek-namestitev.exe':
            half = len(payload) // 2
            if download == 'ok':
                return self.answer(200, payload)
            if download == '404':
                return self.answer(404, b'<html><body>Not found</body></html>')
            if download == 'rez':
                self.head(200, len(payload))
                self.body(payload[:half])
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True
                return
            if download == 'pocasi':
                self.head(200, len(payload))
                self.body(payload[:half])
                time.sleep(STALL)
                return self.body(payload[half:])
            if download == 'dolgo':
                self.head(200, len(payload))
                step = len(payload) // 10 + 1
                for i in range(0, len(payload), step):
                    self.body(payload[i:i + step])
                    time.sleep(0.08)
                return
            if download == 'brezdolzine':
                self.head(200, None, close=True)
                return self.body(payload)
        self.answer(404, b'not found')
    def answer(self, code, data):
        self.head(code, len(data))
        self.body(data)

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def get_request(self):
        sock, addr = super().get_request()
        sock.settimeout(10)
        return sock, addr

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.minimum_version = ssl.TLSVersion.TLSv1_2
ctx.load_cert_chain(cert, key)
httpd = Server(('127.0.0.1', 0), H)
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
print(httpd.server_address[1], flush=True)
# The test holds stdin open; when it ends, however it ends, so does the server.
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
httpd.serve_forever()
)PY";

// The two paths the server knows, once the scenario segment is taken off. Zahteve compares the
// logged requests against these: the first is the version check and the second is the download.
const QString Poti[] = {"/apps/latest.php?app=lorvek&v=150", "/apps/lorvek/lorvek-namestitev.exe"};

// A missing or unreadable file reads as empty, so the QTRY polls below for argumenti.txt simply
// keep waiting until the script has written it.
QByteArray Vsebina(const QString& pot) {
  QFile f(pot);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Succeeds only if every byte was written; Truncate replaces any earlier contents.
bool Zapisi(const QString& pot, const QByteArray& bajti) {
  QFile f(pot);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bajti) == bajti.size();
}

// Runs `action` once on the next modal window, whenever it comes.
class TOdgovarjalec : public QObject {
 public:
  // The 10 ms poll keeps firing while the program runs a modal dialog's own event loop. The timer
  // stops before the action runs, so the action runs at most once even if it leads to another
  // modal window; Klicev stays 0 or becomes 1.
  explicit TOdgovarjalec(std::function<void(QWidget*)> action) : FAction(std::move(action)) {
    connect(&FTimer, &QTimer::timeout, this, [this] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        FTimer.stop();
        ++Klicev;
        FAction(w);
      }
    });
    FTimer.start(10);
  }
  int Klicev = 0;

 private:
  std::function<void(QWidget*)> FAction;
  QTimer FTimer;
};

}  // namespace

// One server process and one temporary folder serve all the tests. Each test gets a fresh data
// folder and a scenario that picks the server's answers.
class TestNadgradnja : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FDir;
  // Its stdin stays open for the whole run, so the server lives until cleanupTestCase kills it, or
  // until this process ends and closes that pipe.
  QProcess FStreznik;
  QString FOsnova;  // https://127.0.0.1:<port>
  // The server's request log. Scenarij deletes it, so Zahteve sees only the requests of the
  // current scenario.
  QString FDnevnik;
  QByteArray FNamestitev;
  // Error texts the program would have shown. init clears them, and odgovori requires the list to
  // stay empty.
  QStringList FNapake;
  // Gives each call to Podatki its own folder (podatki1, podatki2, …), so no test sees another
  // test's files.
  int FStevec = 0;

  // A fresh data folder, with lorvek.ini when `ini` is given.
  QString Podatki(const QByteArray& ini = {}) {
    // LORVEK_DATA_DIR, set below, makes each TAMain or TNadgradnja created afterwards use this
    // folder.
    const QString mapa = FDir->filePath(QString("podatki%1/").arg(++FStevec));
    QDir().mkpath(mapa);
    if (!ini.isEmpty()) Zapisi(mapa + "lorvek.ini", ini);
    qputenv("LORVEK_DATA_DIR", mapa.toUtf8());
    return mapa;
  }
  void Scenarij(const QString& ime) {
    qputenv("LORVEK_UPDATE_URL", (FOsnova + '/' + ime + '/').toUtf8());
    QFile::remove(FDnevnik);
  }
  QStringList Zahteve(const QString& scenarij) {
    QStringList out;
    // Strips the scenario segment from each path: "/151-ok/apps/lorvek/lorvek-namestitev.exe"
    // becomes "/apps/lorvek/lorvek-namestitev.exe".
    for (const QByteArray& v : Vsebina(FDnevnik).split('\n')) {
      if (!v.isEmpty()) out << QString::fromUtf8(v).remove('/' + scenarij);
    }
    return out;
  }
  static QStringList Datoteke(const QString& mapa) {
    // Hidden entries and folders are listed too, so a leftover temporary download would make the
    // exact comparisons fail.
    return QDir(mapa).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
  // The installer stand-in's record of its arguments, once it has run.
  static QString Argumenti(const QString& mapa) { return mapa + "argumenti.txt"; }

 private slots:
  void initTestCase() {
    const QString python = QStandardPaths::findExecutable("python3");
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (python.isEmpty() || openssl.isEmpty()) QFAIL("the update tests need python3 and openssl");
    const QString koren = qEnvironmentVariable("LORVEK_TEST_TMP", QDir::tempPath());
    QDir().mkpath(koren);
    // Everything the tests write goes under this folder, and it is removed when FDir is destroyed.
    FDir = std::make_unique<QTemporaryDir>(koren + "/tst_Nadgradnja-XXXXXX");
    QVERIFY(FDir->isValid());

    // A certificate for 127.0.0.1, trusted by this process only.
    const QString cert = FDir->filePath("cert.pem");
    const QString key = FDir->filePath("key.pem");
    QProcess ssl;
    // A self-signed P-256 certificate valid for two days. The subjectAltName IP entry lets TLS
    // host checks accept the address 127.0.0.1.
    ssl.start(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"});
    QVERIFY(ssl.waitForFinished(20000));
    QVERIFY2(ssl.exitCode() == 0, ssl.readAllStandardError().constData());
    // Changing the default configuration affects only the TLS connections made later in this
    // process.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(cert));
    QSslConfiguration::setDefaultConfiguration(tls);

    // The installer's stand-in: a script that records its arguments beside itself.
    FNamestitev = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/argumenti.txt\"\n";
    // 400 padding lines make the halves sent by "rez" and "pocasi" and the tenths sent by "dolgo"
    // each many bytes long.
    for (int i = 0; i < 400; ++i) FNamestitev += "# padding of the installer stand-in, line " + QByteArray::number(i) + "\n";
    QVERIFY(Zapisi(FDir->filePath("namestitev"), FNamestitev));
    FDnevnik = FDir->filePath("zahteve.log");
    QVERIFY(Zapisi(FDir->filePath("streznik.py"), Streznik));
    // The server's stderr goes to the test's stderr; stdout is kept for reading the port line.
    FStreznik.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FStreznik.start(python, {FDir->filePath("streznik.py"), cert, key, FDir->filePath("namestitev"), FDnevnik});
    // The server prints its port only after it is listening, so reading that line also waits until
    // it is ready.
    QVERIFY(FStreznik.waitForReadyRead(20000));
    const int port = FStreznik.readLine().trimmed().toInt();
    QVERIFY(port > 0);
    FOsnova = QString("https://127.0.0.1:%1").arg(port);

    NastaviPrikazNapake([this](const QString& text) { FNapake << text; });
    NastaviZaslonDpi(96);
    // A 10 ms start delay instead of 5000, and a 1500 ms download limit instead of 5000 (the
    // defaults are checked in streznik). The server's stalls of 8 s go well past that limit.
    CasiNadgradnje() = {10, CasPrenosa};
  }
  void cleanupTestCase() {
    // cleanupTestCase undoes every global change made in initTestCase.
    FStreznik.kill();
    FStreznik.waitForFinished(5000);
    NastaviPrikazNapake(nullptr);
    NastaviZaslonDpi(std::nullopt);
    CasiNadgradnje() = {};
    qunsetenv("LORVEK_UPDATE_URL");
  }
  void init() { FNapake.clear(); }

  // Each answer of the server, with the file and the progress bar after it.
  void odgovori_data() {
    QTest::addColumn<QString>("scenarij");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("vprasanje");  // 0 none, 1 asked and "Da", 2 asked and "Ne"
    QTest::addColumn<bool>("prenos");    // the download was requested
    QTest::addColumn<bool>("namestitev");  // update.exe is there after it
    // With AutoUpdate false the program asks before downloading; with true or no settings file it
    // downloads without asking.
    const QByteArray ne = "[sys]\nAutoUpdate=FALSE\n";
    const QByteArray da = "[sys]\nAutoUpdate=TRUE\n";
    QTest::newRow("150") << "150-ok" << QByteArray() << 0 << false << false;
    QTest::newRow("149, AutoUpdate false") << "149-ok" << ne << 0 << false << false;
    QTest::newRow("151") << "151-ok" << QByteArray() << 0 << true << true;
    QTest::newRow("151, AutoUpdate true") << "151-ok" << da << 0 << true << true;
    QTest::newRow("151, AutoUpdate false, Da") << "151-ok" << ne << 1 << true << true;
    QTest::newRow("151, AutoUpdate false, Ne") << "151-ok" << ne << 2 << false << false;
    // "15l" has a letter where a digit should be, "1510000000" has too many digits, and the
    // 70-digit body is too long; none of them leads to a download.
    QTest::newRow("not a number") << "15l-ok" << QByteArray() << 0 << false << false;
    QTest::newRow("too many digits") << "1510000000-ok" << QByteArray() << 0 << false << false;
    QTest::newRow("a long body") << QString(70, '9') + "-ok" << QByteArray() << 0 << false << false;
    // A 404 answer is ignored even though its body reads 151.
    QTest::newRow("404 with 151") << "404-ok" << QByteArray() << 0 << false << false;
    // The version answer stalls 8 s, past the 1500 ms limit.
    QTest::newRow("slow version check") << "pocasi-ok" << QByteArray() << 0 << false << false;
    QTest::newRow("download 404") << "151-404" << QByteArray() << 0 << true << false;
    QTest::newRow("cut half-way") << "151-rez" << QByteArray() << 0 << true << false;
    QTest::newRow("stalls past the time-out") << "151-pocasi" << QByteArray() << 0 << true << false;
    QTest::newRow("no announced length") << "151-brezdolzine" << QByteArray() << 0 << true << false;
  }
  void odgovori() {
    QFETCH(QString, scenarij);
    QFETCH(QByteArray, ini);
    QFETCH(int, vprasanje);
    QFETCH(bool, prenos);
    QFETCH(bool, namestitev);
    const QString mapa = Podatki(ini);
    Scenarij(scenarij);
    QString besedilo;
    TOdgovarjalec odgovor([&besedilo, vprasanje](QWidget* w) {
      besedilo = w->windowTitle() + ": " + w->findChild<QLabel*>("lSporocilo")->text();
      QTest::mouseClick(w->findChild<QPushButton*>(vprasanje == 1 ? "sbDa" : "sbNe"), Qt::LeftButton);
    });
    TAMain okno;
    QSignalSpy koncano(okno.Nadgradnja(), &TNadgradnja::Koncano);
    okno.show();
    // Koncano is counted once for the version check and once more when a download follows.
    QTRY_COMPARE_WITH_TIMEOUT(koncano.count(), prenos ? 2 : 1, 10000);
    // The short wait, followed by the same comparison, catches any extra Koncano that would arrive
    // late.
    QTest::qWait(20);
    QCOMPARE(koncano.count(), prenos ? 2 : 1);

    QCOMPARE(odgovor.Klicev, vprasanje ? 1 : 0);
    if (vprasanje) {
      QCOMPARE(besedilo,
               QString("Potrditev: Na voljo je novejša verzija programa. Želite avtomatično nadgraditi program?\n\n"
                       "Nova verzija programa se bo prenesla v ozadju. Program se bo posodobil avtomatično, ko boste "
                       "končali z delom in ga zaprli."));
    }
    QStringList zahteve{Poti[0]};
    if (prenos) zahteve << Poti[1];
    QCOMPARE(Zahteve(scenarij), zahteve);
    QVERIFY(okno.pbPrenos->isHidden());
    // After both requests end, none is pending and the progress bar is hidden again.
    QVERIFY(okno.Nadgradnja()->HttpRequest.isEmpty());
    QStringList datoteke{"podatki.mrv"};
    if (!ini.isEmpty()) datoteke.prepend("lorvek.ini");
    if (namestitev) datoteke << "update.exe";
    QCOMPARE(Datoteke(mapa), datoteke);  // no temporary file left
    if (namestitev) {
      QCOMPARE(Vsebina(mapa + "update.exe"), FNamestitev);
      QVERIFY(QFileInfo(mapa + "update.exe").isExecutable());
      // On a successful download the bar's range equals the payload's byte count.
      QCOMPARE(okno.pbPrenos->maximum(), int(FNamestitev.size()));
    }
    // The window closes; a downloaded installer starts with "/silent".
    QVERIFY(okno.close());
    if (namestitev) {
      // The script has finished writing once the file ends in its newline.
      QTRY_VERIFY_WITH_TIMEOUT(Vsebina(Argumenti(mapa)).endsWith('\n'), 5000);
      QCOMPARE(Vsebina(Argumenti(mapa)), QByteArray("/silent\n"));
    } else {
      // With no installer in place, closing starts nothing.
      QTest::qWait(50);
      QVERIFY(!QFile::exists(Argumenti(mapa)));
    }
    QVERIFY2(FNapake.isEmpty(), qPrintable(FNapake.join('\n')));
  }

  // Closing during a download shows the waiting message and keeps the window;
  // the progress bar follows the bytes; after the download the close starts
  // the installer.
  void zapiranjeMedPrenosom() {
    const QString mapa = Podatki();
    Scenarij("151-dolgo");
    TAMain okno;
    QSignalSpy koncano(okno.Nadgradnja(), &TNadgradnja::Koncano);
    okno.show();
    // The "dolgo" answer takes about 0.8 s, so this state is reached while bytes are still
    // arriving.
    QTRY_VERIFY_WITH_TIMEOUT(!okno.pbPrenos->isHidden() && okno.pbPrenos->value() > 0, 5000);
    QCOMPARE(okno.pbPrenos->maximum(), int(FNamestitev.size()));
    QVERIFY(okno.pbPrenos->value() < okno.pbPrenos->maximum());
    // While a download runs, HttpRequest holds "dl".
    QCOMPARE(okno.Nadgradnja()->HttpRequest, QString("dl"));
    QVERIFY(okno.lPrenos->isVisible());
    const QString posnetek = QDir(qEnvironmentVariable("LORVEK_TEST_TMP", QDir::tempPath())).filePath("lorvek-prenos.png");
    QVERIFY(okno.grab().save(posnetek));
    QVERIFY(!QFile::exists(mapa + "update.exe"));  // only the temporary file so far

    QString besedilo;
    TOdgovarjalec ok([&besedilo](QWidget* w) {
      besedilo = w->windowTitle() + ": " + w->findChild<QLabel*>("lSporocilo")->text();
      QTest::mouseClick(w->findChild<QPushButton*>("sbOK"), Qt::LeftButton);
    });
    // The close is refused while the download runs. The information box appears and is answered
    // with sbOK.
    QVERIFY(!okno.close());
    QVERIFY(okno.isVisible());
    QCOMPARE(besedilo, QString("Informacija: Prosimo počakajte, da se prenos nadgradnje konča. "
                               "Ponavadi traja to le nekaj sekund."));
    QVERIFY(!QFile::exists(Argumenti(mapa)));

    QTRY_COMPARE_WITH_TIMEOUT(koncano.count(), 2, 10000);
    QVERIFY(okno.pbPrenos->isHidden());
    QCOMPARE(Vsebina(mapa + "update.exe"), FNamestitev);
    QVERIFY(okno.close());
    // Once the download is complete, a close is accepted and starts update.exe with "/silent".
    QTRY_COMPARE_WITH_TIMEOUT(Vsebina(Argumenti(mapa)), QByteArray("/silent\n"), 5000);
  }

  // "Zapri" during a download leaves nothing behind; "Zapri" after it starts
  // no installer, the next run's close does.
  void zapri() {
    const QString mapa = Podatki();
    Scenarij("151-dolgo");
    {
      TAMain okno;
      okno.show();
      QTRY_VERIFY_WITH_TIMEOUT(!okno.pbPrenos->isHidden() && okno.pbPrenos->value() > 0, 5000);
      // The download is in a temporary file, unnamed where the file system allows.
      QVERIFY(!QFile::exists(mapa + "update.exe"));
      okno.findChild<QAction*>("mmZapri")->trigger();
    }
    QTest::qWait(50);
    QCOMPARE(Datoteke(mapa), QStringList({"lorvek.ini", "podatki.mrv"}));
    {
      TAMain okno;
      QSignalSpy koncano(okno.Nadgradnja(), &TNadgradnja::Koncano);
      okno.show();
      // The folder has no update.exe, so this second run downloads again from the start.
      QTRY_COMPARE_WITH_TIMEOUT(koncano.count(), 2, 10000);
      QVERIFY(QFile::exists(mapa + "update.exe"));
      okno.findChild<QAction*>("mmZapri")->trigger();
    }
    QTest::qWait(100);
    // Quitting with "Zapri" after a completed download still leaves the installer unstarted.
    QVERIFY(!QFile::exists(Argumenti(mapa)));
    // Version 150 means no new download, so the close of this third window starts the update.exe
    // the second run left behind.
    Scenarij("150-ok");
    TAMain okno;
    okno.show();
    QVERIFY(okno.close());
    QTRY_COMPARE_WITH_TIMEOUT(Vsebina(Argumenti(mapa)), QByteArray("/silent\n"), 5000);
  }

  // Only a regular file named update.exe in the data folder is started: not
  // one in the working folder, not a folder or a link of that name.
  void samoPravaNamestitev() {
    const QString mapa = Podatki();
    const QString drugje = FDir->filePath("drugje/");
    QDir().mkpath(drugje);
    QVERIFY(Zapisi(drugje + "update.exe", FNamestitev));
    QFile::setPermissions(drugje + "update.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString delo = QDir::currentPath();
    // With the working folder set to drugje, a relative "update.exe" would resolve to the file
    // there.
    QVERIFY(QDir::setCurrent(drugje));
    TIniDatoteka ini;
    TNadgradnja nadgradnja(nullptr, ini, mapa);
    QVERIFY(!nadgradnja.ZazeniNamestitev());  // the working folder's is not ours
    // A symbolic link, a folder and an empty file of that name are each refused in turn.
    QVERIFY(QFile::link(drugje + "update.exe", mapa + "update.exe"));
    QVERIFY(!nadgradnja.ZazeniNamestitev());
    QVERIFY(QFile::remove(mapa + "update.exe"));
    QVERIFY(QDir().mkpath(mapa + "update.exe"));
    QVERIFY(!nadgradnja.ZazeniNamestitev());
    QVERIFY(QDir().rmdir(mapa + "update.exe"));
    QVERIFY(Zapisi(mapa + "update.exe", {}));
    QVERIFY(!nadgradnja.ZazeniNamestitev());
    QDir::setCurrent(delo);
    QTest::qWait(50);
    // Neither the copy in drugje nor anything in the data folder ran.
    QVERIFY(!QFile::exists(Argumenti(drugje)));
    QVERIFY(!QFile::exists(Argumenti(mapa)));
  }

  // The server's address: the environment, then the settings file, then
  // ours; only https counts. A leftover temporary download is removed.
  void streznik() {
    const QString mapa = Podatki();
    QVERIFY(Zapisi(mapa + "update.exe.Ab12Cd", "half"));
    QVERIFY(Zapisi(mapa + "update.exe.old", "kept"));
    TIniDatoteka ini;
    TNadgradnja nadgradnja(nullptr, ini, mapa);
    QCOMPARE(Datoteke(mapa), QStringList({"update.exe.old"}));
    // Trailing slashes are dropped: "…/a//" becomes "…/a".
    qputenv("LORVEK_UPDATE_URL", "https://127.0.0.1:1/a//");
    QCOMPARE(nadgradnja.Streznik(), QString("https://127.0.0.1:1/a"));
    // A non-https address, from the environment or from the settings file, gives an empty address.
    qputenv("LORVEK_UPDATE_URL", "http://127.0.0.1:1");
    QCOMPARE(nadgradnja.Streznik(), QString());
    qunsetenv("LORVEK_UPDATE_URL");
    QCOMPARE(nadgradnja.Streznik(), TNadgradnja::PrivzetiStreznik);
    // With the environment variable unset, UpdateURL from the settings file is used.
    ini.Preberi("[sys]\nUpdateURL=https://drugi.example/\n");
    QCOMPARE(nadgradnja.Streznik(), QString("https://drugi.example"));
    ini.Preberi("[sys]\nUpdateURL=file:///etc/passwd\n");
    QCOMPARE(nadgradnja.Streznik(), QString());
    // With an empty address, the timer's slot starts no request.
    nadgradnja.tmrNadgradnjaTimer();  // nothing is asked without an address
    QVERIFY(nadgradnja.HttpRequest.isEmpty());
    // the program's own times
    QCOMPARE(TCasiNadgradnje{}.Zamik, 5000);
    QCOMPARE(TCasiNadgradnje{}.CasPrenosa, 5000);
  }
};

int main(int argc, char** argv) {
  TLorvekApplication app(argc, argv);
  NastaviAplikacijo(app);
  // Closing a TAMain must not end the event loop that QTest still needs for the later tests.
  QApplication::setQuitOnLastWindowClosed(false);
  TestNadgradnja test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_Nadgradnja.moc"
