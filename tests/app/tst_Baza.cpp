// The stock database of a first start: the data folder, the five tables with
// their indexes and first rows, a build that fails part way, and the
// warehouse list entries.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include "Aplikacija.h"
#include "Funkcije.h"
#include "Main.h"
#include "PodatkovnaMapa.h"
#include "client/MRVTable.h"

// Each test reads FNapake, the error messages the program would have shown; initTestCase fills it
// through the hook and init empties it.
class TestBaza : public QObject {
  Q_OBJECT

  QStringList FNapake;

  // The DDL the table component writes back for a table of the database.
  static QString Struktura(const QString& baza, const char* tabela) {
    // The database object is registered under the alias "Struktura" and tied to the file; the
    // table then finds it by that alias, and ExportToSQL returns the table's DDL text. The table
    // is closed before the database.
    veltrane::TMRVDatabase db;
    db.SetDatabaseName("Struktura");
    db.SetDatabaseFileName(baza.toStdString());
    veltrane::TMRVTable t;
    t.SetDatabaseName("Struktura");
    t.SetTableName(tabela);
    // With AddDropTable off, the exported text holds only what builds the table, so the checks
    // below look only at its columns and indexes.
    t.ExportToSqlOptions.AddDropTable = false;
    const QString sql = QString::fromStdString(t.ExportToSQL());
    t.Close();
    db.Close();
    return sql;
  }

 private slots:
  void initTestCase() {
    // Sends every error message into FNapake instead of showing it, so a test can assert that a
    // start reported nothing, or reported exactly one failure.
    NastaviPrikazNapake([this](const QString& text) { FNapake << text; });
  }
  void cleanupTestCase() { NastaviPrikazNapake(nullptr); }
  // Messages left by an earlier test must not count against this one.
  void init() { FNapake.clear(); }

  // A first start makes the nested data folder and a database with the five
  // tables, their indexes and exactly the first rows.
  void prviZagon() {
    TPodatkovnaMapa mapa(TPodatkovnaMapa::bBrezBaze);
    // Two folder levels that do not exist yet, so the start must create the nested path itself.
    const QString podatki = mapa.Pot() + "a/b/";
    // The program takes its data folder from this variable, so it must be set before TAMain is
    // constructed.
    qputenv("LORVEK_DATA_DIR", podatki.toUtf8());
    {
      // The block ends the window's life before the file is renamed below.
      TAMain okno;
      QVERIFY2(FNapake.isEmpty(), qPrintable(FNapake.join('\n')));
      QVERIFY(QFile::exists(podatki + "podatki.mrv"));
      // After a successful build, the file under the temporary name from ZacasnoImeBaze must be
      // gone.
      QVERIFY(!QFile::exists(ZacasnoImeBaze(podatki + "podatki.mrv")));
      QVERIFY(okno.ADB().Connected());
      QCOMPARE(okno.ADB().MaxConnections(), 3);
      QStringList tabele;
      // Names are lowercased and sorted, so the check does not depend on letter case or on the
      // order GetTablesList returns them in.
      for (const std::string& t : okno.ADB().GetTablesList()) tabele << QString::fromStdString(t).toLower();
      tabele.sort();
      QCOMPARE(tabele, QStringList({"artikli", "promet", "razno", "skladisca", "zaloga"}));
      // The warehouse list is "Vsi" followed by one "id - naziv" entry per skladisca row.
      QCOMPARE(okno.cbSkladisce->count(), 2);
      QCOMPARE(okno.cbSkladisce->itemText(0), QString("Vsi"));
      QCOMPARE(okno.cbSkladisce->itemText(1), QString("1 - Skladišče"));
      QCOMPARE(okno.eArtiklov->text(), QString("0"));
      QCOMPARE(okno.eVrednost->text(), QString("0,0000 €"));
      QCOMPARE(okno.eVrednostPorabe->text(), QString("0,0000 €"));
      QCOMPARE(okno.eVrednostZaloge->text(), QString("0,0000 €"));
    }
    qputenv("LORVEK_DATA_DIR", mapa.Pot().toUtf8());
    // The built file is moved to mapa.Baza(), so mapa's helpers read what the first start made.
    // QFile::rename fails when the target exists, so this also shows mapa had no database of its
    // own.
    QVERIFY(QFile::rename(podatki + "podatki.mrv", mapa.Baza()));

    // Vrstice gives one string per row, with the columns joined by '|'.
    QCOMPARE(mapa.Vrstice("select * from skladisca"), QStringList("1|Skladišče"));
    QCOMPARE(mapa.Vrstice("select * from razno"), QStringList("1"));
    for (const char* t : {"artikli", "zaloga", "promet"})
      QCOMPARE(mapa.Vrstice(QString("select count(*) from %1").arg(t)), QStringList("0"));
    // the columns in their order, and the defaults of poraba and izdaja
    mapa.Izvedi("insert into artikli (skladisca_id, sifra, naziv, em) values (1, 'A', 'B', 'KOS')");
    mapa.Izvedi("insert into zaloga (artikli_id, datum, kol, cena) values (1, :d, 2.5, 1.25)",
                {{"d", QDateTime(QDate(2024, 3, 1), QTime(8, 30))}});
    mapa.Izvedi("insert into promet (artikli_id, datum, kol, cena) values (1, :d, 2.5, 1.25)",
                {{"d", QDateTime(QDate(2024, 3, 1), QTime(8, 30))}});
    QCOMPARE(mapa.Vrstice("select * from artikli"), QStringList("1|1|A|B|KOS"));
    // The trailing 0 is the default of poraba. In promet the row ends with izdaja 0 and racun
    // NULL.
    QCOMPARE(mapa.Vrstice("select * from zaloga"), QStringList("1|1|2024-03-01 08:30:00|2.5|1.25|0"));
    QCOMPARE(mapa.Vrstice("select * from promet"), QStringList("1|1|2024-03-01 08:30:00|2.5|1.25|0|NULL"));

    // the indexes: primary keys and the two indexes on the article id
    const struct {
      // The fragments are checked exactly as spelled: zaloga's iAId and promet's iAid differ in
      // case.
      const char* Tabela;
      QStringList Deli;
    } indeksi[] = {
        {"artikli", {"PRIMARY KEY 'Primary' (id)"}},
        {"zaloga", {"PRIMARY KEY iId (id)", "INDEX iAId (artikli_id)"}},
        {"promet", {"PRIMARY KEY iId (id)", "INDEX iAid (artikli_id)"}},
        {"skladisca", {"PRIMARY KEY iId (id)"}},
    };
    for (const auto& i : indeksi) {
      const QString sql = Struktura(mapa.Baza(), i.Tabela);
      for (const QString& del : i.Deli) QVERIFY2(sql.contains(del), qPrintable(sql));
    }
    // razno's DDL must have no INDEX entry.
    QVERIFY(!Struktura(mapa.Baza(), "razno").contains("INDEX"));
  }

  // A second start opens the file as it is: nothing is built again.
  void drugiZagon() {
    // Here mapa already holds a database, so rows inserted before the window opens must still be
    // there after the start.
    TPodatkovnaMapa mapa;
    mapa.Izvedi("insert into skladisca (naziv) values ('Glavno')");
    mapa.Izvedi("insert into artikli (skladisca_id, sifra, naziv, em) values (2, 'X1', 'Vijak', 'KOS')");
    mapa.Izvedi("insert into zaloga (artikli_id, kol, cena) values (1, 3, 2)");
    TAMain okno;
    QVERIFY2(FNapake.isEmpty(), qPrintable(FNapake.join('\n')));
    // The new warehouse gets id 2, giving three entries: Vsi, 1 and 2.
    QCOMPARE(okno.cbSkladisce->count(), 3);
    QCOMPARE(okno.cbSkladisce->itemText(2), QString("2 - Glavno"));
    QCOMPARE(okno.eArtiklov->text(), QString("1"));
    QCOMPARE(mapa.Vrstice("select count(*) from skladisca"), QStringList("2"));
    // razno still has one row, so the start did not insert the first rows again.
    QCOMPARE(mapa.Vrstice("select count(*) from razno"), QStringList("1"));
  }

  // A build that fails at any step leaves no database file (and no
  // temporary one); the next start builds the whole database.
  void neuspelaGradnja_data() {
    QTest::addColumn<QString>("stavek");
    QTest::newRow("second table") << "CREATE TABLE zaloga";
    QTest::newRow("last table") << "CREATE TABLE razno";
    QTest::newRow("first warehouse") << "insert into skladisca";
    QTest::newRow("version row") << "insert into razno";
  }
  void neuspelaGradnja() {
    QFETCH(QString, stavek);
    TPodatkovnaMapa mapa(TPodatkovnaMapa::bBrezBaze);
    {
      // While napaka is alive, the statement matching stavek fails with "Injected failure";
      // Zadetkov counts the hits. The block ends it before the second start.
      TNapakaStroja napaka(stavek.toStdString());
      TAMain okno;
      QCOMPARE(napaka.Zadetkov(), 1);
      // Exactly one message: the failure is reported once and the build goes no further.
      QCOMPARE(FNapake.size(), 1);
      QVERIFY2(FNapake[0].contains("Injected failure"), qPrintable(FNapake[0]));
      QVERIFY(!okno.ADB().Connected());
      // The window keeps the intended file name, but it is not connected and neither the file nor
      // its temporary twin exists.
      QCOMPARE(QString::fromStdString(okno.ADB().DatabaseFileName()), mapa.Baza());
      QVERIFY(!QFile::exists(mapa.Baza()));
      QVERIFY(!QFile::exists(ZacasnoImeBaze(mapa.Baza())));
      QCOMPARE(okno.cbSkladisce->count(), 0);
    }
    // With the injector gone, the next start must build everything without a message.
    FNapake.clear();
    TAMain okno;
    QVERIFY2(FNapake.isEmpty(), qPrintable(FNapake.join('\n')));
    QCOMPARE(mapa.Vrstice("select * from skladisca"), QStringList("1|Skladišče"));
    QCOMPARE(mapa.Vrstice("select * from razno"), QStringList("1"));
  }

  // A temporary file left by a start that died is replaced.
  void ostanekGradnje() {
    TPodatkovnaMapa mapa(TPodatkovnaMapa::bBrezBaze);
    QFile ostanek(ZacasnoImeBaze(mapa.Baza()));
    QVERIFY(ostanek.open(QIODevice::WriteOnly));
    // 5000 bytes of junk under the temporary name, standing for a build that never finished.
    ostanek.write(QByteArray(5000, 'x'));
    ostanek.close();
    TAMain okno;
    QVERIFY2(FNapake.isEmpty(), qPrintable(FNapake.join('\n')));
    QVERIFY(!QFile::exists(ZacasnoImeBaze(mapa.Baza())));
    QCOMPARE(mapa.Vrstice("select * from skladisca"), QStringList("1|Skladišče"));
  }

  void idIzBesedila_data() {
    QTest::addColumn<QString>("besedilo");
    QTest::addColumn<QString>("id");
    // The id is the text before " - ". Text with no such entry form, such as "Vsi" or the empty
    // string, gives an empty id.
    QTest::newRow("entry") << "3 - Glavno" << "3";
    QTest::newRow("two digits") << "12 - Veliko skladišče" << "12";
    QTest::newRow("no blank") << "Vsi" << "";
    QTest::newRow("empty") << "" << "";
  }
  void idIzBesedila() {
    QFETCH(QString, besedilo);
    QFETCH(QString, id);
    QCOMPARE(IdIzBesedila(besedilo), id);
  }

  void izberiSkladisce() {
    QComboBox cb;
    cb.addItems({"Vsi", "1 - Skladišče", "12 - Veliko", "2 - Glavno"});
    cb.setCurrentIndex(2);
    // For an id with no entry the call returns false and leaves the selection where it was.
    QVERIFY(!IzberiSkladisce(&cb, 7));
    QCOMPARE(cb.currentIndex(), 2);
    QVERIFY(IzberiSkladisce(&cb, 2));
    QCOMPARE(cb.currentIndex(), 3);
    QVERIFY(IzberiSkladisce(&cb, 1));  // not the entry 12
    QCOMPARE(cb.currentIndex(), 1);
  }
};

int main(int argc, char** argv) {
  TLorvekApplication app(argc, argv);
  // The application is set up as the program sets it up before qExec runs the slots.
  NastaviAplikacijo(app);
  TestBaza test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_Baza.moc"
