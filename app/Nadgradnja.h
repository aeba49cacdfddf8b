// Automatic update: a while after start the program asks the update server
// for the latest version; when it is newer the installer is downloaded in the
// background (with the main window's progress bar) and started with
// "/silent" when the main window closes.
//
// Requests, relative to the server's base address:
//   GET <base>/apps/latest.php?app=lorvek&v=150   body: the latest version in
//                                                 hundredths, a decimal integer
//   GET <base>/apps/lorvek/lorvek-namestitev.exe  the installer
// The base address is LORVEK_UPDATE_URL when set, else the key UpdateURL of
// section "sys", else our server; it must be an https address, otherwise
// nothing is asked. TLS 1.2 or later; every transfer ends after CasPrenosa
// without data.
//
// Invariants of the download: the installer is written to a temporary file
// in the data folder and renamed to "update.exe" there only when the answer
// was 200 with a Content-Length (at most MaxVelikost) and exactly that many
// bytes arrived; on any failure the temporary file is deleted and the
// progress bar hidden, so the window can always close. An "update.exe" in
// the data folder is thus always a complete installer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QSaveFile;
class TIniDatoteka;

// The times of the update, in ms; tests shorten them.
struct TCasiNadgradnje {
  int Zamik = 5000;       // from start to the version check
  int CasPrenosa = 5000;  // a transfer without data for this long ends
};
TCasiNadgradnje& CasiNadgradnje();

class TNadgradnja : public QObject {
  Q_OBJECT
 public:
  static constexpr int Verzija = 150;  // own version in hundredths
  static constexpr qint64 MaxVelikost = qint64(1) << 29;  // a larger installer is refused
  static inline const QString PrivzetiStreznik = QStringLiteral("https://nadgradnje.kestran.si");

  // `pbPrenos` shows the download; `ini` answers AutoUpdate and UpdateURL;
  // `mapa` is the data folder ending in '/'. The bar and `ini` must outlive
  // this object.
  TNadgradnja(QProgressBar* pbPrenos, const TIniDatoteka& ini, const QString& mapa, QObject* parent = nullptr);
  ~TNadgradnja() override;

  // The server's base address without a trailing '/'.
  QString Streznik() const;
  // Starts the one-shot timer of the version check.
  void Zacni();
  // The timer's tick: sends the version check.
  void tmrNadgradnjaTimer();
  // Starts the download of the installer.
  void PrenesiNadgradnjo();
  // Step 1 of closing the main window: false (after the waiting message)
  // while a download runs.
  bool LahkoZapre();
  // Step 2: starts a complete "update.exe" of the data folder with "/silent";
  // true when it was started.
  bool ZazeniNamestitev();
  // The installer's path: data folder + "update.exe".
  QString PotNamestitve() const { return FMapa + "update.exe"; }

  // "latest" while the version check runs, "dl" while the download runs.
  QString HttpRequest;
  QTimer tmrNadgradnja;

 signals:
  // A request ended, whatever its outcome (tests wait for it).
  void Koncano();

 private:
  QNetworkReply* Poslji(const QString& pot);
  void Koncaj(QNetworkReply* odgovor);
  void ObVerziji(QNetworkReply* odgovor);
  void ObPrenosu(QNetworkReply* odgovor);
  void ObGlavi(QNetworkReply* odgovor);
  void ObPodatkih(QNetworkReply* odgovor);
  void PrekiniPrenos();

  QProgressBar* FBar;
  const TIniDatoteka& FIni;
  QString FMapa;
  std::unique_ptr<QNetworkAccessManager> FHttp;
  std::unique_ptr<QSaveFile> fsUpdate;
  QPointer<QNetworkReply> FOdgovor;
  qint64 FNapovedano = -1;
  qint64 FZapisano = 0;
  bool FNapaka = false;
};
