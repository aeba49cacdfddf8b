// The stock report "Izpis zaloge": the main window's stock list as it stands
// (filtered and sorted as on screen), the article count and the three totals
// the main window shows, under the company block and the print time.
#pragma once

#include <QString>

#include "Izpis.h"
#include "MemTabela.h"

// What the main window shows under its list.
struct TSkupneZaloge {
  QString Artiklov, Vrednost, VrednostPorabe, VrednostZaloge;
};

// The report of the visible rows of `zaloga` (the stock list's fields);
// `zaloga` must outlive the report, which reads its rows as it draws.
TIzpis IzpisZaloge(const TMemTabela& zaloga, const QString& podjetje, const TSkupneZaloge& skupne);
