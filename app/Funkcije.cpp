// Warehouse list entries and the data folder.
#include "Funkcije.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <cmath>
#include <cstdlib>

#include "base/MRVExcept.h"

QString IdIzBesedila(const QString& besedilo) {
  const qsizetype blank = besedilo.indexOf(' ');
  // "3 - Glavno" gives "3"; "Glavno", which has no blank, gives an empty id.
  return blank < 0 ? QString() : besedilo.left(blank);
}

bool IzberiSkladisce(QComboBox* combo, int id) {
  // Ids are matched as text, so an entry "03 - X" is not found for id 3.
  const QString iskani = QString::number(id);
  for (int i = 0; i < combo->count(); ++i) {
    if (IdIzBesedila(combo->itemText(i)) == iskani) {
      combo->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

double Kolicina(double kolicina) {
  // NaN and infinities are returned as they are.
  if (!std::isfinite(kolicina)) return kolicina;
  const double zaokrozeno = std::round(kolicina * 10000.0) / 10000.0;
  // Example: 5.55e-17 scales to 5.55e-13 and rounds to 0, while -0.00001 rounds to -0.0, which
  // compares equal to 0.0 and is replaced by 0.0.
  return zaokrozeno == 0.0 ? 0.0 : zaokrozeno;  // no -0
}

QString KolicinaBesedilo(double kolicina) {
  return QString::number(Kolicina(kolicina), 'g', 15).replace('.', ',');
}

QString ValutaBesedilo(veltrane::TMRVCurrencyUnits znesek) {
  const int64_t e = znesek.Units;
  // The magnitude is taken in unsigned arithmetic so the most negative value does not overflow;
  // units carry four decimals, so -12345 prints as "-1,2345 €".
  const uint64_t abs = e < 0 ? 0 - static_cast<uint64_t>(e) : static_cast<uint64_t>(e);
  return QString("%1%2,%3 €").arg(e < 0 ? "-" : "").arg(abs / 10000).arg(abs % 10000, 4, 10, QChar('0'));
}

QString DatumBesedilo(veltrane::TMRVTimeStamp datum) {
  const veltrane::TMRVDecodedTimeStamp d = veltrane::MRVDecodeTimeStamp(datum);
  return QString("%1.%2.%3").arg(d.Day).arg(d.Month).arg(d.Year);
}

QString DatumCasBesedilo(veltrane::TMRVTimeStamp cas) {
  const veltrane::TMRVDecodedTimeStamp d = veltrane::MRVDecodeTimeStamp(cas);
  // A time part of exactly 0 counts as midnight and shows the date alone.
  if (cas.Time == 0) return DatumBesedilo(cas);
  return QString("%1 %2:%3:%4")
      .arg(DatumBesedilo(cas))
      .arg(d.Hour)
      .arg(d.Minute, 2, 10, QChar('0'))
      .arg(d.Second, 2, 10, QChar('0'));
}

QString DolociPodatkovnoMapo() {
  QString mapa = qEnvironmentVariable("LORVEK_DATA_DIR");
  if (mapa.isEmpty())
    mapa = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Kestran/Lorvek/";
  if (!mapa.endsWith('/')) mapa += '/';
  return mapa;
}

void UstvariMapo(const QString& mapa) {
  if (QDir(mapa).exists()) return;
  if (!QDir().mkpath(mapa)) veltrane::MRVRaise(veltrane::errors::DataFolderNotCreated, mapa.toStdString());
}

void NaSredinoZaslona(QWidget* okno) {
  // Without a primary screen the window stays where it is.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    okno->move(screen->availableGeometry().center() - okno->rect().center());
}
