// Building a new stock database and the schema-version hook.
#include "Baza.h"
#include "ShemaBaze.h"

#include <QFile>

namespace {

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
