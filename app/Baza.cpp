// Building a new stock database and the schema-version hook.
#include "Baza.h"

#include <QFile>

namespace {

const char* const UstvariTabele[] = {
    "CREATE TABLE artikli (id AUTOINCINTEGER, skladisca_id SMALLINT, sifra VARCHAR(20), naziv VARCHAR(200), "
    "em VARCHAR(20), PRIMARY KEY 'Primary' (id));",
    "CREATE TABLE zaloga (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
    "poraba EXTENDED DEFAULT 0, PRIMARY KEY iId (id), INDEX iAId (artikli_id));",
    "CREATE TABLE promet (id AUTOINCINTEGER, artikli_id INTEGER, datum DATETIME, kol EXTENDED, cena EXTENDED, "
    "izdaja SHORTINT DEFAULT 0, racun VARCHAR(20), PRIMARY KEY iId (id), INDEX iAid (artikli_id));",
    "CREATE TABLE skladisca (id AUTOINCSMALLINT, naziv VARCHAR(200), PRIMARY KEY iId (id));",
    "CREATE TABLE razno (verzija SMALLINT);",
};

void Izvedi(veltrane::TMRVQuery& q, const char* stavek) {
  q.SQL().SetText(stavek);
  q.ExecSQL();
}

// Removes a database file (with its journal) that may be left over.
void OdstraniBazo(veltrane::TMRVDatabase& db) {
  if (db.Exists()) db.DeleteDatabase();
}

}  // namespace

QString ZacasnoImeBaze(const QString& datoteka) { return datoteka + ".novo"; }

void UstvariBazo(veltrane::TMRVDatabase& db, veltrane::TMRVQuery& q) {
  const std::string koncno = db.DatabaseFileName();
  const std::string zacasno = ZacasnoImeBaze(QString::fromStdString(koncno)).toStdString();
  db.SetDatabaseFileName(zacasno);
  try {
    OdstraniBazo(db);
    db.CreateDatabase();
    db.Open();
    for (const char* stavek : UstvariTabele) Izvedi(q, stavek);
    q.SQL().SetText("insert into skladisca (naziv) values (:naziv)");
    q.ParamByName("naziv").SetAsString("Skladišče");
    q.ExecSQL();
    Izvedi(q, "insert into razno (verzija) values (1)");
    // Every statement has committed; closing writes the file out, and the
    // file takes its own name only now that it is whole.
    db.Close();
    db.RenameDatabase(koncno);
  } catch (...) {
    q.Close();
    db.Close();
    try {
      OdstraniBazo(db);
    } catch (...) {
      // The build's own error is the one to report.
    }
    db.SetDatabaseFileName(koncno);
    throw;
  }
  db.Open();
}

void PreveriVerzijo(veltrane::TMRVQuery&) {}
