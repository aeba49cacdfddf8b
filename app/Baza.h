// The stock database: its five tables (artikli, zaloga, promet, skladisca,
// razno), the first rows of a new file and the schema-version hook.
//
// A new database is built whole or not at all: it is created under a
// temporary name in the data folder, gets its tables and first rows there,
// is closed, and only then renamed to its own name. A start that fails part
// way leaves no file under the database's name, so the next start builds the
// database again instead of opening a half-built one; a temporary file left
// by a start that died is removed by the next build.
#pragma once

#include <QString>

#include "client/MRVMain.h"

// The schema version this program writes and understands.
inline constexpr int VerzijaSheme = 1;

// The temporary name a new database file is built under, beside its own name.
QString ZacasnoImeBaze(const QString& datoteka);

// Builds the database file `db.DatabaseFileName()` with the tables and their
// first rows, running the statements on `q` (whose DatabaseName is `db`'s);
// `db` is open on the new file afterwards. On any error `db` is closed, no
// file of that name exists and the error passes on. `q` must be closed.
void UstvariBazo(veltrane::TMRVDatabase& db, veltrane::TMRVQuery& q);

// The schema-version hook, run at every start once the database is there;
// at version 1 there is nothing to upgrade.
void PreveriVerzijo(veltrane::TMRVQuery& q);
