// Warehouse list entries and the data folder.
#include "Funkcije.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include "base/MRVExcept.h"

QString IdIzBesedila(const QString& besedilo) {
  const qsizetype blank = besedilo.indexOf(' ');
  return blank < 0 ? QString() : besedilo.left(blank);
}

bool IzberiSkladisce(QComboBox* combo, int id) {
  const QString iskani = QString::number(id);
  for (int i = 0; i < combo->count(); ++i) {
    if (IdIzBesedila(combo->itemText(i)) == iskani) {
      combo->setCurrentIndex(i);
      return true;
    }
  }
  return false;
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
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    okno->move(screen->availableGeometry().center() - okno->rect().center());
}
