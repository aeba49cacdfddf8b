// The turnover report "Izpis prometa": the turnover window's list as it
// stands (filtered and sorted as on screen) with its period, under the
// company block and the print time.
#pragma once

#include <QString>

#include "Izpis.h"
#include "MemTabela.h"

// The report of the visible rows of `promet` (the turnover list's fields)
// with the period line `obdobje`; `promet` must outlive the report, which
// reads its rows as it draws.
TIzpis IzpisPrometa(const TMemTabela& promet, const QString& podjetje, const QString& obdobje);
