// Small helpers every window of Lorvek uses: warehouse list entries
// ("3 - Glavno"), the data folder and centring a window.
#pragma once

#include <QString>

class QComboBox;
class QWidget;

// The part of `besedilo` before its first blank; empty when there is no blank.
QString IdIzBesedila(const QString& besedilo);
// Selects the first entry of `combo` whose id is `id` and answers true; false
// (selection unchanged) when there is none.
bool IzberiSkladisce(QComboBox* combo, int id);

// The data folder, ending in '/': LORVEK_DATA_DIR when it is set, otherwise
// the user's local data folder followed by Kestran/Lorvek/.
QString DolociPodatkovnoMapo();
// Creates `mapa` with all missing parents; raises DataFolderNotCreated when it cannot.
void UstvariMapo(const QString& mapa);

// Places the window `okno` in the middle of the screen's free area.
void NaSredinoZaslona(QWidget* okno);
