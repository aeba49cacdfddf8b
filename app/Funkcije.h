// Small helpers every window of Lorvek uses: warehouse list entries
// ("3 - Glavno"), quantities and amounts as the program compares and shows
// them, the data folder and centring a window.
#pragma once

#include <QString>

#include "client/MRVClientValue.h"

class QComboBox;
class QWidget;

// The part of `besedilo` before its first blank; empty when there is no blank.
QString IdIzBesedila(const QString& besedilo);
// Selects the first entry of `combo` whose id is `id` and answers true; false
// (selection unchanged) when there is none.
bool IzberiSkladisce(QComboBox* combo, int id);

// Quantities are floating-point numbers, entered with four decimals. Binary
// rounding leaves remainders such as 1 - 0.7 - 0.3 = 5.55e-17 that are no
// stock at all, so every quantity is compared and shown at four decimals:
// the value rounded half away from zero to 0.0001, a remainder under 0.00005
// being 0 (never -0). "Is there stock?" is Kolicina(x) > 0.
double Kolicina(double kolicina);
// A quantity as shown: Kolicina in the shortest form with a decimal comma
// ("14", "2,5", "0,3333").
QString KolicinaBesedilo(double kolicina);
// An amount as shown, "0.0000 €" with a decimal comma ("-1,2345 €").
QString ValutaBesedilo(veltrane::TMRVCurrencyUnits znesek);
// A date as "d.m.yyyy" (day and month without leading zeros).
QString DatumBesedilo(veltrane::TMRVTimeStamp datum);
// A date and time as "d.M.yyyy H:mm:ss", the time left off at midnight.
QString DatumCasBesedilo(veltrane::TMRVTimeStamp cas);

// The data folder, ending in '/': LORVEK_DATA_DIR when it is set, otherwise
// the user's local data folder followed by Kestran/Lorvek/.
QString DolociPodatkovnoMapo();
// Creates `mapa` with all missing parents; raises DataFolderNotCreated when it cannot.
void UstvariMapo(const QString& mapa);

// Places the window `okno` in the middle of the screen's free area.
void NaSredinoZaslona(QWidget* okno);
