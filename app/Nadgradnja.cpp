// Automatic update: version check, download, start of the installer.
#include "Nadgradnja.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProgressBar>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QUrl>

#include "IniDatoteka.h"
#include "Nastavitve.h"
#include "siMsgDlg.h"

namespace {

// When the version answer passes this size, its transfer is aborted.
constexpr qint64 MaxVerzija = 64;  // bytes of the version check's body
// Nine digits allow at most 999999999, which fits in an int, so toInt below cannot overflow.
constexpr int MaxStevk = 9;

// %1 is filled with the program's own Verzija.
const QString PotVerzije = QStringLiteral("/apps/latest.php?app=lorvek&v=%1");
const QString PotPrenosa = QStringLiteral("/apps/lorvek/lorvek-namestitev.exe");

const QString VprasanjeNadgradnje = QStringLiteral(
    "Na voljo je novejša verzija programa. Želite avtomatično nadgraditi program?\n\n"
    "Nova verzija programa se bo prenesla v ozadju. Program se bo posodobil avtomatično, "
    "ko boste končali z delom in ga zaprli.");
const QString Pocakajte = QStringLiteral(
    "Prosimo počakajte, da se prenos nadgradnje konča. Ponavadi traja to le nekaj sekund.");

// This gives 0 when the reply carries no HTTP status.
int Status(const QNetworkReply* odgovor) {
  return odgovor->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The version number of the body: decimal digits only, surrounding blanks
// allowed; -1 when it is anything else.
int Stevilka(const QByteArray& telo) {
  // Example: " 151\n" gives 151, while "1.5", "-3" and an empty body give -1.
  const QByteArray t = telo.trimmed();
  if (t.isEmpty() || t.size() > MaxStevk) return -1;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
  }
  return t.toInt();
}

}  // namespace

TCasiNadgradnje& CasiNadgradnje() {
  static TCasiNadgradnje casi;
  return casi;
}

TNadgradnja::TNadgradnja(QProgressBar* pbPrenos, const TIniDatoteka& ini, const QString& mapa, QObject* parent)
    : QObject(parent), FBar(pbPrenos), FIni(ini), FMapa(mapa), FHttp(std::make_unique<QNetworkAccessManager>()) {
  // The check runs once per Zacni call.
  tmrNadgradnja.setSingleShot(true);
  connect(&tmrNadgradnja, &QTimer::timeout, this, &TNadgradnja::tmrNadgradnjaTimer);
  // Temporary files of a download that the program did not live to finish.
  const QDir dir(FMapa);
  // The pattern matches the six-character suffix that QSaveFile adds to update.exe for its
  // temporary file.
  for (const QFileInfo& f : dir.entryInfoList({"update.exe.??????"}, QDir::Files | QDir::Hidden))
    QFile::remove(f.filePath());
}

TNadgradnja::~TNadgradnja() {
  if (FOdgovor) {
    // The reply is disconnected first, so the finished signal from abort cannot reach this
    // half-destroyed object.
    FOdgovor->disconnect(this);
    FOdgovor->abort();
  }
  fsUpdate.reset();  // an unfinished download leaves nothing behind
}

QString TNadgradnja::Streznik() const {
  // The environment variable takes precedence over the settings file.
  QString naslov = qEnvironmentVariable("LORVEK_UPDATE_URL");
  if (naslov.isEmpty()) naslov = FIni.Beri(TIniDatoteka::Sys, "UpdateURL", PrivzetiStreznik);
  while (naslov.endsWith('/')) naslov.chop(1);
  const QUrl url(naslov, QUrl::StrictMode);
  // An empty result makes tmrNadgradnjaTimer skip the check.
  if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty()) return {};
  return naslov;
}

void TNadgradnja::Zacni() { tmrNadgradnja.start(CasiNadgradnje().Zamik); }

QNetworkReply* TNadgradnja::Poslji(const QString& pot) {
  QNetworkRequest zahteva(QUrl(Streznik() + pot));
  // The transfer ends after CasPrenosa milliseconds without data.
  zahteva.setTransferTimeout(CasiNadgradnje().CasPrenosa);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  zahteva.setSslConfiguration(tls);
  // FOdgovor is a QPointer, so it becomes null once the reply is deleted.
  FOdgovor = FHttp->get(zahteva);
  return FOdgovor;
}

void TNadgradnja::tmrNadgradnjaTimer() {
  tmrNadgradnja.stop();
  // A non-empty HttpRequest means a request is running, so no second one starts.
  if (!HttpRequest.isEmpty() || Streznik().isEmpty()) return;
  HttpRequest = "latest";
  QNetworkReply* odgovor = Poslji(PotVerzije.arg(Verzija));
  connect(odgovor, &QNetworkReply::downloadProgress, this, [odgovor](qint64 prejeto, qint64) {
    // Aborting puts an error on the reply, so ObVerziji computes -1.
    if (prejeto > MaxVerzija) odgovor->abort();
  });
  connect(odgovor, &QNetworkReply::finished, this, [this, odgovor] { ObVerziji(odgovor); });
}

void TNadgradnja::ObVerziji(QNetworkReply* odgovor) {
  // deleteLater is used because this runs inside the reply's own signal.
  odgovor->deleteLater();
  // This is cleared before PrenesiNadgradnjo, which refuses to start while it is set.
  HttpRequest.clear();
  // Only a whole, successful answer counts; anything else ends the check.
  const int verzija = odgovor->error() == QNetworkReply::NoError && Status(odgovor) == 200
                          ? Stevilka(odgovor->read(MaxVerzija + 1))
                          : -1;
  if (verzija > Verzija) {
    // AutoUpdate defaults to true. The user is asked only when it is switched off.
    if (FIni.BeriBool(TIniDatoteka::Sys, KljucAutoUpdate, true) || Vprasanje(VprasanjeNadgradnje))
      PrenesiNadgradnjo();
  }
  // Koncano is emitted even when a download has just started; that download emits it again when it
  // ends.
  emit Koncano();
}

void TNadgradnja::PrenesiNadgradnjo() {
  if (!HttpRequest.isEmpty()) return;
  FBar->setValue(0);
  // LahkoZapre reads the visible bar as "a download is running".
  FBar->show();
  fsUpdate = std::make_unique<QSaveFile>(PotNamestitve());
  if (!fsUpdate->open(QIODevice::WriteOnly)) {
    fsUpdate.reset();
    // On failure the bar is hidden again, so closing stays possible.
    FBar->hide();
    emit Koncano();
    return;
  }
  // The counters are reset for each download.
  FNapovedano = -1;
  FZapisano = 0;
  FNapaka = false;
  HttpRequest = "dl";
  QNetworkReply* odgovor = Poslji(PotPrenosa);
  connect(odgovor, &QNetworkReply::metaDataChanged, this, [this, odgovor] { ObGlavi(odgovor); });
  connect(odgovor, &QNetworkReply::readyRead, this, [this, odgovor] { ObPodatkih(odgovor); });
  connect(odgovor, &QNetworkReply::downloadProgress, this, [this](qint64 prejeto, qint64 skupaj) {
    // Unknown or out-of-range totals are ignored. Because MaxVelikost is 2^29, below INT_MAX, the
    // casts to int cannot overflow.
    if (skupaj <= 0 || skupaj > MaxVelikost || prejeto > skupaj) return;
    FBar->setMaximum(static_cast<int>(skupaj));
    FBar->setValue(static_cast<int>(prejeto));
  });
  connect(odgovor, &QNetworkReply::finished, this, [this, odgovor] { ObPrenosu(odgovor); });
}

void TNadgradnja::ObGlavi(QNetworkReply* odgovor) {
  const int status = Status(odgovor);
  if (status >= 300 && status < 400) return;  // a redirection: the answer comes later
  bool ok = false;
  const qint64 dolzina = odgovor->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
  // The Content-Length header is required and must be between 1 and MaxVelikost.
  if (status != 200 || !ok || dolzina <= 0 || dolzina > MaxVelikost) {
    PrekiniPrenos();
    return;
  }
  FNapovedano = dolzina;
}

void TNadgradnja::ObPodatkih(QNetworkReply* odgovor) {
  if (FNapaka || !fsUpdate) return;
  // Data can arrive before the headers have been handled, so they are checked here too.
  if (FNapovedano < 0) {
    ObGlavi(odgovor);
    if (FNapaka || FNapovedano < 0) return PrekiniPrenos();
  }
  const QByteArray podatki = odgovor->readAll();
  // Example: announced 1000, written 900, chunk 200 makes 1100, which aborts.
  if (FZapisano + podatki.size() > FNapovedano || fsUpdate->write(podatki) != podatki.size()) {
    PrekiniPrenos();
    return;
  }
  FZapisano += podatki.size();
}

void TNadgradnja::PrekiniPrenos() {
  // The flag is set before abort, so the finished handler treats the download as failed.
  FNapaka = true;
  if (FOdgovor) FOdgovor->abort();  // finished follows and cleans up
}

void TNadgradnja::ObPrenosu(QNetworkReply* odgovor) {
  odgovor->deleteLater();
  // A remainder still buffered is written before the download is judged.
  if (odgovor->error() == QNetworkReply::NoError) ObPodatkih(odgovor);
  HttpRequest.clear();
  bool celota = !FNapaka && odgovor->error() == QNetworkReply::NoError && Status(odgovor) == 200 &&
                FNapovedano > 0 && FZapisano == FNapovedano;
  if (fsUpdate) {
    if (celota) {
      // The installer is started at close, so it must be executable.
      fsUpdate->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      // commit renames the temporary file to update.exe. A failed commit counts as incomplete.
      celota = fsUpdate->commit();
    } else {
      fsUpdate->cancelWriting();
    }
    fsUpdate.reset();  // unless committed, the temporary file goes with it
  }
  FBar->hide();
  emit Koncano();
}

bool TNadgradnja::LahkoZapre() {
  // A hidden bar means no download is running.
  if (FBar->isHidden()) return true;
  Sporocilo(Pocakajte, vsInformacija, true);
  return false;
}

bool TNadgradnja::ZazeniNamestitev() {
  // Only a complete installer is ever renamed to "update.exe"; anything not
  // a plain file there is not started.
  const QFileInfo f(PotNamestitve());
  if (!f.exists() || f.isSymLink() || !f.isFile() || f.size() <= 0) return false;
  // The installer is started detached, so it outlives the program.
  return QProcess::startDetached(f.filePath(), {"/silent"});
}
