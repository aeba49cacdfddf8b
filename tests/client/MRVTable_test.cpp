// The table component over the engine's own local sessions, on a database
// file and on the in-memory database: open with its index, navigation, the
// edit steps and their errors, key searches and ranges, the maintenance
// operations, and the operations between tables (copy, import, export,
// batch move, SQL script).
#include "client/MRVTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/MRVExcept.h"
#include "client/MRVLocalConnection.h"
#include "client/MRVQuery.h"
#include "core/MRVTableErrors.h"
#include "storage/MRVDiskDatabaseDriver.h"
#include "support/MRVTestFiles.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using test::CodeOf;

TMRVTableColumn Column(std::string name, TMRVAdvancedFieldType type, int32_t size = 0, bool required = false) {
  TMRVTableColumn c;
  c.Name = std::move(name);
  c.DataType = type;
  c.Size = size;
  c.Required = required;
  return c;
}

TMRVIndexDef& Index(TMRVIndexDefs& defs, const std::string& name, const std::vector<std::string>& fields,
                    bool unique = false, bool primary = false) {
  TMRVIndexDef& def = defs.AddCreated();
  std::string list;
  for (const std::string& f : fields) list += (list.empty() ? "" : ";") + f;
  TMRVTableOperations::BuildIndexDef(def, name, list, (primary ? ioPrimary : 0) | (unique ? ioUnique : 0), {}, {});
  return def;
}

TMRVClientValue Int(int64_t v) { return TMRVClientValue::FromInteger(v); }
TMRVClientValue Str(std::string v) { return TMRVClientValue::FromString(std::move(v)); }

// A database file "Skladisce" reached through the local engine, and a
// table "artikli" on it (id autoinc primary key, koda unique, naziv, kolicina).
struct TableFixture : ::testing::Test {
  std::unique_ptr<TMRVClientEngine> Previous;
  TMRVDatabase DB;
  // A private folder per test: ctest runs tests of this fixture side by side.
  test::TMRVTestDir Dir;
  fs::path File = Dir.File("skladisce.vdb");
  TMRVTable T;

  void SetUp() override {
    MRVInitializeDiskEngine();
    Previous = MRVInstallLocalClientEngine();
    DB.SetDatabaseName("Skladisce");
    DB.SetDatabaseFileName(File.string());
    DB.CreateDatabase();
    DB.Open();
    T.SetDatabaseName("Skladisce");
    T.SetTableName("artikli");
    T.AdvFieldDefs = {Column("id", aftAutoInc), Column("koda", aftString, 10, true), Column("naziv", aftString, 30),
                      Column("kolicina", aftInteger)};
    Index(T.AdvIndexDefs, "pk", {"id"}, true, true);
    Index(T.AdvIndexDefs, "ix_koda", {"koda"}, true);
    Index(T.AdvIndexDefs, "ix_naziv", {"naziv", "kolicina"});
  }
  void TearDown() override {
    T.Close();
    DB.Close();
    MRVSetClientEngine(std::move(Previous));
    TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr);
  }
  void Add(TMRVTable& t, const std::string& koda, const std::string& naziv, int64_t kolicina) {
    t.Insert();
    t.SetFieldValue("koda", Str(koda));
    t.SetFieldValue("naziv", Str(naziv));
    t.SetFieldValue("kolicina", Int(kolicina));
    t.Post();
  }
  void Fill() {
    T.CreateTable();
    T.Open();
    Add(T, "A1", "vijak", 10);
    Add(T, "B2", "matica", 5);
    Add(T, "C3", "vijak", 3);
    Add(T, "D4", "podloga", 8);
  }
  // The values of a field over the dataset in its order.
  static std::vector<std::string> Column_(TMRVDataSet& d, const std::string& field) {
    std::vector<std::string> out;
    for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName(field).AsString());
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST_F(TableFixture, OpenNavigateAndEdit) {
  Fill();
  EXPECT_EQ(T.RecordCount(), 4);
  EXPECT_EQ(Column_(T, "koda"), (Strings{"A1", "B2", "C3", "D4"}));
  T.SetIndexName("ix_naziv");
  EXPECT_EQ(Column_(T, "koda"), (Strings{"B2", "D4", "C3", "A1"})) << "naziv, then kolicina";
  T.SetIndexFieldNames("koda");
  EXPECT_EQ(T.IndexName(), "");
  T.Last();
  EXPECT_EQ(T.FieldByName("koda").AsString(), "D4");

  // Edit and post; the fields show the record being edited.
  T.First();
  T.Edit();
  EXPECT_EQ(T.State(), dsEdit);
  T.SetFieldValue("naziv", Str("vijak M8"));
  EXPECT_EQ(T.FieldByName("naziv").AsString(), "vijak M8");
  T.Post();
  EXPECT_EQ(T.State(), dsBrowse);
  // Cancel puts the stored values back.
  T.Edit();
  T.SetFieldValue("naziv", Str("zavrženo"));
  T.Cancel();
  EXPECT_EQ(T.FieldByName("naziv").AsString(), "vijak M8");
  // A refused post keeps the insert, which can be mended.
  T.Insert();
  T.SetFieldValue("koda", Str("A1"));
  EXPECT_THROW(T.Post(), EMRVEngineError);
  EXPECT_EQ(T.State(), dsInsert);
  T.SetFieldValue("koda", Str("E5"));
  T.Post();
  // A refused insert on a file takes its counter back with its changes.
  EXPECT_EQ(T.FieldByName("id").AsInteger(), 5);
  EXPECT_EQ(T.LastAutoincValue("id"), 5);
  // Delete moves on.
  T.First();
  T.Delete();
  EXPECT_EQ(T.FieldByName("koda").AsString(), "B2");
  EXPECT_EQ(T.RecordCount(), 4);

  // The dataset errors.
  try {
    T.SetFieldValue("naziv", Str("x"));
    FAIL();
  } catch (const EMRVDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  try {
    T.Post();
    FAIL();
  } catch (const EMRVDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset is not in insert or edit mode");
  }
  T.Close();
  T.SetReadOnly(true);
  T.Open();
  try {
    T.Edit();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 10106);
  }
  T.Close();
  T.SetReadOnly(false);
  T.SetTableName("   ");
  try {
    T.Open();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.Text(), "Missing TableName property");
  }
}

TEST_F(TableFixture, KeySearchesAndRanges) {
  Fill();
  // Without an index.
  EXPECT_THROW(T.SetKey(), EMRVDatabaseError);
  T.SetIndexName("ix_naziv");
  EXPECT_TRUE(T.FindKey(std::vector<TMRVClientValue>{Str("vijak"), Int(10)}));
  EXPECT_EQ(T.FieldByName("koda").AsString(), "A1");
  EXPECT_FALSE(T.FindKey(std::vector<TMRVClientValue>{Str("zobnik")}));
  EXPECT_EQ(T.FieldByName("koda").AsString(), "A1") << "a key not found leaves the position";
  // A partial key: the first record with the leading column.
  T.SetKey();
  T.SetFieldValue("naziv", Str("vijak"));
  EXPECT_TRUE(T.GotoKey());
  EXPECT_EQ(T.FieldByName("koda").AsString(), "C3");
  T.FindNearest(std::vector<TMRVClientValue>{Str("n")});
  EXPECT_EQ(T.FieldByName("naziv").AsString(), "podloga");
  // Ranges: inclusive bounds, then an exclusive start.
  T.SetRange(std::vector<TMRVClientValue>{Str("matica")}, std::vector<TMRVClientValue>{Str("podloga")});
  EXPECT_EQ(Column_(T, "koda"), (Strings{"B2", "D4"}));
  T.EditRangeStart();
  T.SetKeyExclusive(true);
  T.ApplyRange();
  EXPECT_EQ(Column_(T, "koda"), (Strings{"D4"}));
  T.CancelRange();
  EXPECT_EQ(T.RecordCount(), 4);
  EXPECT_EQ(Column_(T, "koda").size(), 4u);
}

TEST_F(TableFixture, ADetailTableFollowsItsMaster) {
  Fill();
  TMRVTable detail;
  detail.SetDatabaseName("Skladisce");
  detail.SetTableName("artikli");
  detail.SetIndexFieldNames("naziv");
  detail.Open();
  detail.SetMasterFields("naziv");
  detail.SetMasterSource(&T);
  T.First();  // vijak
  EXPECT_EQ(Column_(detail, "koda"), (Strings{"C3", "A1"})) << "in the order of naziv, kolicina";
  T.Next();  // matica
  EXPECT_EQ(Column_(detail, "koda"), (Strings{"B2"}));
  T.Close();
  EXPECT_EQ(detail.RecordCount(), 4) << "without an open master the detail shows every record";
  detail.SetMasterSource(nullptr);
}

TEST_F(TableFixture, MaintenanceOperations) {
  Fill();
  T.Close();
  EXPECT_TRUE(T.Exists());
  T.AddIndex("ix_kol", "kolicina", 0, "kolicina");
  T.Open();
  T.SetIndexName("ix_kol");
  EXPECT_EQ(Column_(T, "kolicina"), (Strings{"10", "8", "5", "3"}));
  T.DeleteIndex("ix_kol");
  EXPECT_EQ(T.IndexName(), "");
  T.RenameField("naziv", "opis");
  EXPECT_EQ(T.FieldByName("opis").AsString(), "vijak");
  // A restructure: kolicina becomes text, a new column with a default.
  T.Close();
  T.LoadRestructureDefs();
  T.RestructureFieldDefs[3].DataType = aftString;
  T.RestructureFieldDefs[3].Size = 6;
  TMRVTableColumn enota = Column("enota", aftString, 5);
  enota.DefaultValue.SetAsAnsiString("kos");
  T.RestructureFieldDefs.push_back(enota);
  std::string log;
  ASSERT_TRUE(T.RestructureTable(log)) << log;
  T.Open();
  EXPECT_EQ(Column_(T, "kolicina"), (Strings{"10", "5", "3", "8"}));
  EXPECT_EQ(Column_(T, "enota"), (Strings{"kos", "kos", "kos", "kos"}));
  // A failing one answers false with the reason and changes nothing.
  T.Close();
  T.LoadRestructureDefs();
  T.RestructureFieldDefs[1].Size = 1;
  EXPECT_FALSE(T.RestructureTable(log));
  EXPECT_NE(log.find("Error restructuring table."), std::string::npos) << log;
  T.Open();
  EXPECT_EQ(Column_(T, "koda"), (Strings{"A1", "B2", "C3", "D4"}));
  // Inside a transaction the refusal is raised.
  T.Close();
  DB.StartTransaction();
  try {
    T.RestructureTable(log);
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 20180);
  }
  DB.Rollback();
  T.RenameTable("izdelki");
  EXPECT_EQ(T.TableName(), "izdelki");
  EXPECT_TRUE(T.Exists());
  T.EmptyTable();
  T.Open();
  EXPECT_EQ(T.RecordCount(), 0);
  T.DeleteTable();
  EXPECT_FALSE(T.Exists());
}

// The platform's definitions: used when the engine's are not given, mapped
// with their sizes, NOT NULL and index options; the engine's win when given.
TEST_F(TableFixture, CreateTableFromPlatformDefinitions) {
  TMRVTable t;
  t.SetDatabaseName("Skladisce");
  t.SetTableName("partnerji");
  t.FieldDefs = {{"sifra", ftInteger, 0, true}, {"ime", ftString, 25, false}, {"kraj", ftString, 20, false},
                 {"oznaka", ftGuid, 0, false}};
  t.IndexDefs = {{"pk", "sifra", tioPrimary, {}, {}},
                 {"ix_ime", "ime;kraj", tioCaseInsensitive | tioDescending, "kraj", {}}};
  t.CreateTable();
  t.Open();
  ASSERT_EQ(t.RestructureFieldDefs.size(), 4u);
  EXPECT_EQ(t.RestructureFieldDefs[0].DataType, aftInteger);
  EXPECT_TRUE(t.RestructureFieldDefs[0].Required);
  EXPECT_EQ(t.RestructureFieldDefs[1].DataType, aftString);
  EXPECT_EQ(t.RestructureFieldDefs[1].Size, 25);
  EXPECT_FALSE(t.RestructureFieldDefs[1].Required);
  EXPECT_EQ(t.RestructureFieldDefs[3].Size, 38);
  ASSERT_EQ(t.RestructureIndexDefs.GetCount(), 2);
  EXPECT_TRUE(t.RestructureIndexDefs[0].FPrimary);
  const TMRVIndexDef& ix = t.RestructureIndexDefs[1];
  EXPECT_FALSE(ix.FUnique);
  ASSERT_EQ(ix.FIndexColumns.size(), 2u);
  // Case-insensitive for every field (no list given), descending only for the one listed.
  EXPECT_TRUE(ix.FIndexColumns[0].FCaseInsensitive && ix.FIndexColumns[1].FCaseInsensitive);
  EXPECT_FALSE(ix.FIndexColumns[0].FDescending);
  EXPECT_TRUE(ix.FIndexColumns[1].FDescending);
  // NOT NULL holds.
  t.Insert();
  t.SetFieldValue("ime", Str("Kovač"));
  EXPECT_THROW(t.Post(), EMRVEngineError);
  t.Cancel();
  t.Close();
  t.DeleteTable();

  // The engine's definitions win over the platform's, list by list.
  t.AdvFieldDefs = {Column("sifra", aftInteger), Column("opis", aftString, 5)};
  t.IndexDefs.resize(1);
  t.CreateTable();
  t.Open();
  ASSERT_EQ(t.RestructureFieldDefs.size(), 2u);
  EXPECT_EQ(t.RestructureFieldDefs[1].Name, "opis");
  ASSERT_EQ(t.RestructureIndexDefs.GetCount(), 1);
  EXPECT_EQ(t.RestructureIndexDefs[0].Name(), "pk") << "no engine indexes given: the platform's";
  t.Close();
  t.DeleteTable();
  Index(t.AdvIndexDefs, "ix_opis", {"opis"});
  t.CreateTable();
  t.Open();
  ASSERT_EQ(t.RestructureIndexDefs.GetCount(), 1);
  EXPECT_EQ(t.RestructureIndexDefs[0].Name(), "ix_opis");
  t.Close();
}

TEST_F(TableFixture, PlatformDefinitionErrors) {
  TMRVTable t;
  t.SetDatabaseName("Skladisce");
  t.SetTableName("napacna");
  t.FieldDefs = {{"a", ftString, 0, false}};
  EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), 30453) << "a string without a size";
  t.FieldDefs = {{"a", ftInteger, 0, false}};
  t.IndexDefs = {{" ", "a", 0, {}, {}}};
  EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), 20046);
  t.IndexDefs = {{"ix", " ; ", 0, {}, {}}};
  EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), 20047);
  EXPECT_FALSE(t.Exists());
}

// A temporary or in-memory table that does not exist is built from the
// design-time definitions when it opens; an existing one is opened as it is.
TEST_F(TableFixture, OpenBuildsTemporaryAndMemoryTablesFromDefinitions) {
  for (const bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "temporary");
    TMRVTable t;
    if (memory) {
      t.SetInMemory(true);
    } else {
      t.SetDatabaseName("Skladisce");
      t.SetTemporary(true);
    }
    t.SetTableName("zacasna_t20");
    t.FieldDefs = {{"koda", ftString, 8, false}, {"kolicina", ftInteger, 0, false}};
    t.IndexDefs = {{"ix_koda", "koda", tioUnique, {}, {}}};
    t.Open();
    t.Insert();
    t.SetFieldValue("koda", Str("X1"));
    t.SetFieldValue("kolicina", Int(4));
    t.Post();
    t.SetIndexName("ix_koda");
    EXPECT_TRUE(t.FindKey(std::vector<TMRVClientValue>{Str("X1")}));
    t.Close();
    // Opened again: the rows stay (the table exists, nothing is rebuilt).
    t.FieldDefs.push_back({"nova", ftInteger, 0, false});
    t.Open();
    if (!memory) {
      // A temporary table may go with its last cursor; either way it opens.
      EXPECT_GE(t.FieldCount(), 2);
    } else {
      EXPECT_EQ(t.FieldCount(), 2);
      EXPECT_EQ(t.RecordCount(), 1);
    }
    t.Close();
    t.DeleteTable();
  }
}

TEST_F(TableFixture, CopyTable) {
  Fill();
  std::string log;
  ASSERT_TRUE(T.CopyTable("artikli_kopija", log)) << log;
  TMRVTable copy;
  copy.SetDatabaseName("Skladisce");
  copy.SetTableName("artikli_kopija");
  copy.Open();
  EXPECT_EQ(Column_(copy, "koda"), (Strings{"A1", "B2", "C3", "D4"}));
  copy.SetIndexName("ix_koda");  // the indexes came along
  copy.Close();
  // Onto itself, and onto an existing table.
  EXPECT_EQ(CodeOf([&] { T.CopyTable("ARTIKLI", log); }), 30447);
  EXPECT_EQ(CodeOf([&] { T.CopyTable("artikli_kopija", log); }), 30448);
  EXPECT_FALSE(T.CopyTable("artikli_kopija", log, true));
  EXPECT_NE(log.find("already exists"), std::string::npos);
}

TEST_F(TableFixture, ImportAndExport) {
  Fill();
  TMRVTable imported;
  imported.SetDatabaseName("Skladisce");
  imported.SetTableName("uvoz");
  std::string log;
  ASSERT_TRUE(imported.ImportTable(T, log)) << log;
  EXPECT_EQ(Column_(imported, "naziv"), (Strings{"vijak", "matica", "vijak", "podloga"}));
  imported.Close();
  TMRVTable exported;
  exported.SetInMemory(true);
  exported.SetTableName("izvoz_t20");
  ASSERT_TRUE(T.ExportTable(exported, log)) << log;
  EXPECT_EQ(Column_(exported, "kolicina"), (Strings{"10", "5", "3", "8"}));
  exported.DeleteTable();
}

// Import with indexes (one the engine cannot build is skipped with a log
// line); export through the caller's table-creating procedure.
TEST_F(TableFixture, ImportWithIndexesAndExportThroughProcedure) {
  Fill();
  TMRVTable imported;
  imported.SetDatabaseName("Skladisce");
  imported.SetTableName("uvoz2");
  const std::vector<TMRVTableIndexDef> indexes = {{"ix_koda", "koda", tioUnique, {}, {}},
                                                  {"ix_nic", "ni_polja", 0, {}, {}},
                                                  {"ix_naziv", "naziv", tioDescending, {}, {}}};
  std::string log;
  ASSERT_TRUE(imported.ImportTable(T, log, indexes)) << log;
  EXPECT_EQ(log, "Cannot import index 'ix_nic'. Index type is not supported, index skipped\r\n");
  imported.SetIndexName("ix_naziv");
  EXPECT_EQ(Column_(imported, "naziv"), (Strings{"vijak", "vijak", "podloga", "matica"}));
  imported.SetIndexName("ix_koda");
  EXPECT_TRUE(imported.FindKey(std::vector<TMRVClientValue>{Str("C3")}));
  imported.Close();

  // The procedure decides the destination's shape: here two columns only.
  TMRVTable exported;
  exported.SetDatabaseName("Skladisce");
  exported.SetTableName("izvoz2");
  int calls = 0;
  const auto create = [&](TMRVTable& destination, TMRVTable& source) {
    ++calls;
    EXPECT_EQ(&source, &T);
    destination.AdvFieldDefs = {Column("koda", aftString, 10), Column("kolicina", aftInteger)};
    destination.CreateTable();
  };
  log.clear();
  ASSERT_TRUE(T.ExportTable(exported, create, log)) << log;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(exported.FieldCount(), 2);
  EXPECT_EQ(Column_(exported, "kolicina"), (Strings{"10", "5", "3", "8"}));
  exported.Close();
  // A procedure that fails fails the export with a log line.
  TMRVTable refused;
  refused.SetDatabaseName("Skladisce");
  refused.SetTableName("izvoz3");
  const auto failing = [](TMRVTable& destination, TMRVTable&) {
    destination.AdvFieldDefs = {Column("koda", aftString, 0)};
    destination.CreateTable();
  };
  EXPECT_FALSE(T.ExportTable(refused, failing, log));
  EXPECT_NE(log.find("Error exporting table. Cannot create table due to error: "), std::string::npos) << log;
}

TEST_F(TableFixture, BatchMove) {
  Fill();
  TMRVTable target;
  target.SetDatabaseName("Skladisce");
  target.SetTableName("cilj");
  target.BatchMove(T, bmtCopy);
  EXPECT_EQ(Column_(target, "koda"), (Strings{"A1", "B2", "C3", "D4"}));
  // Change the source: one row updated, one deleted, one added.
  T.First();
  T.Edit();
  T.SetFieldValue("kolicina", Int(99));
  T.Post();
  T.Next();
  T.Delete();
  Add(T, "F6", "zobnik", 1);
  target.BatchMove(T, bmtSynchronize);
  EXPECT_EQ(Column_(target, "koda"), (Strings{"A1", "C3", "D4", "F6"}));
  EXPECT_EQ(Column_(target, "kolicina"), (Strings{"99", "3", "8", "1"}));
  target.BatchMove(T, bmtDelete);
  EXPECT_EQ(target.RecordCount(), 0);
}

// The before, progress and after events of each long operation, in order;
// a progress that answers stop ends the operation with false; without an
// operation's own progress handler OnProgress is asked.
TEST_F(TableFixture, OperationEvents) {
  Fill();
  for (int i = 0; i < 40; ++i) Add(T, "K" + std::to_string(i), "del", i);
  std::vector<std::string> trace;
  const auto watch = [&](TMRVTable::TOperationEvents& events, const std::string& name) {
    events.Before = [&trace, name](TMRVTable&) { trace.push_back(name + " before"); };
    events.Progress = [&trace, name](int percent) {
      if (trace.empty() || trace.back() != name + " progress") trace.push_back(name + " progress");
      return percent >= 0 && percent <= 100;
    };
    events.After = [&trace, name](TMRVTable&) { trace.push_back(name + " after"); };
  };
  std::string log;
  TMRVTable other;
  other.SetDatabaseName("Skladisce");
  watch(T.CopyEvents, "copy");
  ASSERT_TRUE(T.CopyTable("kopija", log)) << log;
  other.SetTableName("uvoz");
  watch(other.ImportEvents, "import");
  ASSERT_TRUE(other.ImportTable(T, log)) << log;
  other.Close();
  other.SetTableName("izvoz");
  watch(T.ExportEvents, "export");
  ASSERT_TRUE(T.ExportTable(other, log)) << log;
  other.Close();
  other.SetTableName("premik");
  watch(other.BatchMoveEvents, "move");
  other.BatchMove(T, bmtCopy);
  other.Close();
  T.Close();
  watch(T.RestructureEvents, "restructure");
  ASSERT_TRUE(T.RestructureTable(log)) << log;
  const Strings expected = {"copy before",        "copy progress",        "copy after",   "import before",
                            "import progress",    "import after",         "export before", "export progress",
                            "export after",       "move before",          "move progress", "move after",
                            "restructure before", "restructure progress", "restructure after"};
  EXPECT_EQ(trace, expected);

  // Stopped by its progress handler: false and the log says so; the shared
  // OnProgress serves an operation without its own handler.
  T.CopyEvents.Progress = nullptr;
  int shared = 0;
  T.OnProgress = [&](int) { return ++shared < 1; };
  log.clear();
  EXPECT_FALSE(T.CopyTable("kopija2", log));
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(log, "Terminated by User.\r\n");
  T.RestructureEvents.Progress = [](int) { return false; };
  log.clear();
  EXPECT_FALSE(T.RestructureTable(log));
  EXPECT_EQ(log, "Terminated by User.\r\n");
}

TEST_F(TableFixture, ExportToSQL) {
  Fill();
  T.ExportToSqlOptions.Data = true;
  T.ExportToSqlOptions.FieldNamesInInserts = true;
  const std::string script = T.ExportToSQL();
  EXPECT_NE(script.find("DROP TABLE artikli;"), std::string::npos) << script;
  EXPECT_NE(script.find("CREATE TABLE artikli (\r\n  id AUTOINC,\r\n  koda STRING(10) NOT NULL,"), std::string::npos)
      << script;
  EXPECT_NE(script.find("  PRIMARY KEY pk (id),\r\n  UNIQUE INDEX ix_koda (koda),\r\n  INDEX ix_naziv (naziv, kolicina)\r\n);"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("INSERT INTO artikli (id, koda, naziv, kolicina) values (2, 'B2', 'matica', 5);"),
            std::string::npos)
      << script;
}

// A script that carries what the table holds: the auto-increment settings of
// its column type, and memo and BLOB values as MimeToBin text, so that running
// the script gives the same table and rows again.
TEST_F(TableFixture, ExportToSQLCarriesAutoincSettingsAndBlobValues) {
  TMRVTableColumn id = Column("id", aftAutoInc);
  id.AutoincIncrement = 5;
  id.AutoincInitialValue = 100;
  T.AdvFieldDefs = {id, Column("opomba", aftMemo), Column("slika", aftBlob)};
  T.AdvIndexDefs.Clear();
  T.CreateTable();
  T.Open();
  const std::string binary("\0\1\2\xff'x", 6);
  T.Insert();
  T.SetFieldValue("opomba", Str("memo čšž 'z' narekovaji"));
  T.SetFieldValue("slika", Str(binary));
  T.Post();
  T.Insert();
  T.Post();
  T.ExportToSqlOptions.Data = true;
  T.ExportToSqlOptions.AutoincSettings = true;
  const std::string script = T.ExportToSQL();
  EXPECT_NE(script.find("  id AUTOINC(INCREMENT 5, INITIALVALUE 100),"), std::string::npos) << script;
  EXPECT_NE(script.find("MimeToBin('"), std::string::npos) << script;
  T.Close();

  TMRVQuery q;
  q.SetDatabaseName("Skladisce");
  q.SQL().SetText(script);
  q.ExecSQL();
  q.SQL().SetText("select id, opomba, slika from artikli order by id");
  q.Open();
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 105);
  EXPECT_EQ(q.FieldByName("opomba").AsString(), "memo čšž 'z' narekovaji");
  EXPECT_EQ(q.FieldByName("slika").AsString(), binary);
  q.Next();
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 110);
  EXPECT_TRUE(q.FieldByName("opomba").IsNull());
  EXPECT_TRUE(q.FieldByName("slika").IsNull());
  q.Close();
  T.Open();
  ASSERT_FALSE(T.RestructureFieldDefs.empty());
  EXPECT_EQ(T.RestructureFieldDefs[0].AutoincIncrement, 5);
  EXPECT_EQ(T.RestructureFieldDefs[0].AutoincInitialValue, 100);
}

}  // namespace
}  // namespace veltrane
