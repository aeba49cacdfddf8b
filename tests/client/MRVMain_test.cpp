// Sessions, the database component and queries, over the stand-in engine.
#include "client/MRVMain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/MRVFileOps.h"
#include "support/MRVFakeEngine.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using testing::TFakeEngineScope;
using testing::TFakeResult;

// LORVEK_TEST_TMP, when set, takes the place of the system temporary folder; the folder is created
// if missing and shared by all tests of this file, so each test removes its own files before it
// uses them.
fs::path TestDir() {
  const char* base = std::getenv("LORVEK_TEST_TMP");
  fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) / "client_main_test";
  fs::create_directories(dir);
  return dir;
}

// A database component named "Podatki" on a file of the test folder.
struct TDbFixture : ::testing::Test {
  // Declared before DB, so the engine scope is built before the database object and destroyed
  // after it, around every use the database makes of the engine.
  TFakeEngineScope Engine;
  TMRVDatabase DB;
  fs::path File = TestDir() / "podatki.mrv";
  // The file is removed before each test, so every test starts with no database file;
  // MissingFileThenCreateAndOpen depends on that.
  void SetUp() override {
    fs::remove(File);
    DB.SetDatabaseName("Podatki");
    DB.SetDatabaseFileName(File.string());
  }
  // Binds the query to the fixture's database by name only; the database is looked up when the
  // query opens.
  void Query(TMRVQuery& q, std::string_view sql) {
    q.SetDatabaseName("Podatki");
    q.SQL().SetText(sql);
  }
};

TEST(MRVSession, DefaultSessionAndLookup) {
  TMRVSessionList& list = Sessions();
  ASSERT_NE(list.FindSession(""), nullptr);
  EXPECT_EQ(list.FindSession("")->SessionName(), "Default");
  // Session names match without regard to case, and an empty name finds the default session.
  EXPECT_EQ(list.FindSession("dEFAULT"), list.FindSession(""));
  EXPECT_EQ(list.FindSession("Other"), nullptr);
  try {
    // Unlike FindSession, which returns null, GetSessionByName raises native error 20002 for an
    // unknown name.
    list.GetSessionByName("Other");
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 20002);
    EXPECT_EQ(e.Text(), "Invalid session name 'Other'");
  }
  {
    // Constructing a session adds it to the list; leaving this block destroys it, and the count
    // returns to 1.
    TMRVSession other("Other");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_THROW(TMRVSession("other"), EMRVDatabaseError);  // names compare without case
    other.Open();
    EXPECT_TRUE(MRVDefaultSession().Active());  // the default session comes first
    try {
      other.SetSessionName("Third");
      FAIL();
    } catch (const EMRVDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot perform this operation on an active session");
    }
    other.Close();
    // With the automatic name on, the session takes the base name plus a suffix (Form1_1 here) and
    // refuses a manual name afterwards.
    other.SetAutoSessionName(true, "Form1");
    EXPECT_EQ(other.SessionName(), "Form1_1");
    EXPECT_THROW(other.SetSessionName("X"), EMRVDatabaseError);
  }
  EXPECT_EQ(list.Count(), 1);
}

// Each value here is a default that a new database object must start with, such as 4096-byte pages
// in extents of 8 pages and a limit of 500 connections.
TEST(MRVDatabase, Defaults) {
  TMRVDatabase db;
  EXPECT_EQ(db.DatabaseName(), "");
  EXPECT_EQ(db.DatabaseFileName(), "");
  EXPECT_EQ(db.SessionName(), "Default");
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.Exclusive());
  EXPECT_FALSE(db.ReadOnly());
  EXPECT_FALSE(db.MultiUser());
  EXPECT_EQ(db.MaxConnections(), 500);
  EXPECT_EQ(db.Password(), "");
  EXPECT_TRUE(db.KeepConnection());
  EXPECT_FALSE(db.HandleShared());
  EXPECT_FALSE(db.SilentMode());
  EXPECT_FALSE(db.DisableTempFiles());
  EXPECT_EQ(db.PageSize(), 4096);
  EXPECT_EQ(db.PageCountInExtent(), 8);
  EXPECT_EQ(db.CryptoAlgorithm(), MRVDefaultCryptoAlgorithm);
  EXPECT_FALSE(db.Temporary());
}

// A file of 8192 'x' bytes is no database: the failed open must undo every step, so the query ends
// unprepared and unbound (Database() is null) and the database stays disconnected.
TEST(MRVDatabase, AFileThatIsNoDatabaseRaisesAndLeavesThingsClosed) {
  const fs::path file = TestDir() / "notadatabase.mrv";
  std::ofstream(file) << std::string(8192, 'x');
  TMRVDatabase db;
  db.SetDatabaseName("NoEngine");
  db.SetDatabaseFileName(file.string());
  TMRVQuery q;
  q.SetDatabaseName("NoEngine");
  q.SQL().SetText("select * from skladisca");
  try {
    q.Open();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_NE(e.NativeError(), 0);
  }
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  EXPECT_EQ(q.Database(), nullptr);
  EXPECT_FALSE(db.Connected());
}

// Creating a database over a file that is there: somebody else's file is
// refused and left as it was; an empty file or an old database is replaced.
TEST(MRVDatabase, CreateDatabaseKeepsAFileThatIsNoDatabase) {
  const fs::path file = TestDir() / "besedilo.mrv";
  const std::string text = "pomembni podatki, ki niso baza\n";
  std::ofstream(file, std::ios::binary) << text;
  TMRVDatabase db;
  db.SetDatabaseName("Besedilo");
  db.SetDatabaseFileName(file.string());
  try {
    // Creating over a non-empty file that is no database raises 31714; the file's text is compared
    // afterwards to prove it was not truncated.
    db.CreateDatabase();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 31714);
    EXPECT_NE(std::string(e.what()).find("is not a database file"), std::string::npos) << e.what();
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_FALSE(db.Connected());

  // Truncating the file to zero bytes makes it an empty file, which CreateDatabase may replace.
  std::ofstream(file, std::ios::binary | std::ios::trunc);  // empty
  db.CreateDatabase();
  db.Open();
  TMRVQuery q;
  q.SetDatabaseName("Besedilo");
  q.SQL().SetText("create table t (a INTEGER)");
  q.ExecSQL();
  db.Close();
  db.CreateDatabase();  // an old database: made anew
  db.Open();
  EXPECT_FALSE(db.TableExists("t"));
  db.Close();
  fs::remove(file);
}

// A database object's durability reaches the engine: commits of one that
// asks for durable commits reach the device, also when another object
// without durability opened the file first.
TEST(MRVDatabase, CommitsAreDurableWhenTheDatabaseObjectAsksForIt) {
  // Counts Sync calls and still performs each one, so the data reach the device while the test
  // sees how often the engine asks.
  struct TCountingOps : TMRVFileOps {
    int Syncs = 0;
    bool Sync(int fd) override {
      ++Syncs;
      return TMRVFileOps::Sync(fd);
    }
  } ops;
  const fs::path file = TestDir() / "trajnost.mrv";
  fs::remove(file);
  TMRVDatabase quick;
  quick.SetDatabaseName("Hitra");
  quick.SetDatabaseFileName(file.string());
  // With durability off, this object's commits are not synced; the table is created before the
  // counter is installed, so only the inserts are counted.
  quick.SetDurability(TMRVDurability::drOff);
  quick.CreateDatabase();
  quick.Open();
  TMRVQuery q;
  q.SetDatabaseName("Hitra");
  q.SQL().SetText("create table t (a INTEGER)");
  q.ExecSQL();
  // The previous file operations are returned here and put back at the end of the test.
  TMRVFileOps* previous = MRVSetFileOps(&ops);
  q.SQL().SetText("insert into t (a) values (1)");
  q.ExecSQL();
  EXPECT_EQ(ops.Syncs, 0);

  TMRVDatabase safe;
  safe.SetDatabaseName("Varna");
  safe.SetDatabaseFileName(file.string());
  // This object opens a file already open with durability off; its own default durability must
  // still apply to its commits.
  safe.Open();
  TMRVQuery s;
  s.SetDatabaseName("Varna");
  s.SQL().SetText("insert into t (a) values (2)");
  s.ExecSQL();
  EXPECT_GT(ops.Syncs, 0);
  MRVSetFileOps(previous);
  safe.Close();
  quick.Close();
  fs::remove(file);
}

TEST_F(TDbFixture, MissingFileThenCreateAndOpen) {
  TMRVQuery q;
  Query(q, "select * from skladisca");
  try {
    q.Open();
    FAIL();
  } catch (const EMRVDatabaseError& e) {
    // The message names the full path of the missing file.
    EXPECT_EQ(std::string(e.what()), "Database file '" + File.string() + "' does not exist");
  }
  EXPECT_FALSE(DB.Connected());
  DB.CreateDatabase();
  EXPECT_FALSE(DB.Connected());  // creating leaves it closed
  DB.Open();
  q.Open();
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.Database(), &DB);
  q.Close();
  EXPECT_TRUE(DB.Connected());  // KeepConnection
  // The statement ran on the database's own connection handle.
  EXPECT_EQ(Engine.State->Runs.back().Connection, DB.Handle());
}

TEST_F(TDbFixture, ReadsRowsFieldByField) {
  // Results are keyed by the statement text; the second row has a null datum, given as a default
  // TMRVClientValue.
  Engine.State->Results["select * from skladisca"] = TFakeResult{
      {{"id", TMRVFieldKind::ftAutoInc, 0}, {"naziv", TMRVFieldKind::ftString, 200},
       {"datum", TMRVFieldKind::ftDateTime, 0}},
      {{TMRVClientValue::FromInteger(1), TMRVClientValue::FromString("Skladišče"),
        TMRVClientValue::FromTimeStamp(MRVEncodeTimeStamp(2022, 6, 17))},
       {TMRVClientValue::FromInteger(2), TMRVClientValue::FromString("Glavno"), TMRVClientValue()}}};
  DB.CreateDatabase();
  TMRVQuery q;
  Query(q, "select * from skladisca");
  // Before Open the count is 0 rather than an error.
  EXPECT_EQ(q.RecordCount(), 0);
  q.Open();  // opens the database through the session
  EXPECT_TRUE(DB.Connected());
  EXPECT_EQ(q.RecordCount(), 2);
  EXPECT_FALSE(q.Eof());
  // Field names are looked up without regard to case, so "ID" finds id.
  EXPECT_EQ(q.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(q.FieldByName("naziv").AsString(), "Skladišče");
  EXPECT_EQ(q.FieldByName("datum").AsDateTime(), MRVEncodeTimeStamp(2022, 6, 17));
  q.Next();
  // AsString gives the integer 2 as "2".
  EXPECT_EQ(q.FieldByName("id").AsString(), "2");
  EXPECT_TRUE(q.FieldByName("datum").IsNull());
  EXPECT_FALSE(q.Eof());
  q.Next();
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.FieldByName("naziv").AsString(), "Glavno");  // stays on the last row
  q.First();
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 1);
  EXPECT_TRUE(q.Bof());
  // Backwards the same way.
  q.Last();
  EXPECT_TRUE(q.Eof());
  EXPECT_FALSE(q.Bof());
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 2);
  q.Prior();
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 1);
  EXPECT_FALSE(q.Eof());
  q.Prior();
  EXPECT_TRUE(q.Bof());
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 1);  // stays on the first row
  q.First();
  EXPECT_THROW(q.FieldByName("cena"), EMRVDatabaseError);
  // The result is read-only only while open; closing also clears Prepared.
  EXPECT_TRUE(q.ReadOnly());
  q.Close();
  EXPECT_FALSE(q.ReadOnly());
  EXPECT_FALSE(q.Prepared());

  // An empty result is at its end at once.
  TMRVQuery empty;
  Query(empty, "select * from artikli");
  // An empty result sets both Eof and Bof as soon as it opens.
  empty.Open();
  EXPECT_TRUE(empty.Eof());
  EXPECT_TRUE(empty.Bof());
}

TEST_F(TDbFixture, ExecSQLPassesParametersAndReportsRows) {
  DB.CreateDatabase();
  DB.Open();
  TMRVQuery q;
  Query(q, "update zaloga set poraba=poraba + :poraba where id=:id");
  // -1 until a statement has run.
  EXPECT_EQ(q.RowsAffected(), -1);
  // Text() shows each :name replaced by ? and ends in a newline, while the engine receives the
  // original text with the names (checked below).
  EXPECT_EQ(q.Text(), "update zaloga set poraba=poraba + ? where id=?\n");
  q.ParamByName("poraba").SetAsFloat(2.5);
  q.ParamByName("id").SetAsInteger(7);
  // The engine reports this count, which ExecSQL copies into RowsAffected.
  Engine.State->RowsAffected = 1;
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  // ExecSQL leaves the query unprepared after running.
  EXPECT_FALSE(q.Prepared());
  ASSERT_EQ(Engine.State->Runs.size(), 1u);
  const auto& run = Engine.State->Runs[0];
  EXPECT_EQ(run.SQL, "update zaloga set poraba=poraba + :poraba where id=:id");
  ASSERT_EQ(run.Params.size(), 2u);
  // Parameters reach the engine in order of appearance, named without the colon.
  EXPECT_EQ(run.Params[0].first, "poraba");
  EXPECT_EQ(run.Params[0].second, TMRVClientValue::FromFloat(2.5));
  EXPECT_EQ(run.Params[1].second, TMRVClientValue::FromInteger(7));

  // New text: parsed anew; "id" survives with its value, "racun" is new.
  q.SQL().SetText("insert into promet (artikli_id, racun) values (:id, :racun)");
  ASSERT_EQ(q.ParamCount(), 2);
  EXPECT_EQ(q.ParamByName("id").AsInteger(), 7);
  EXPECT_TRUE(q.ParamByName("racun").IsNull());
  q.ParamByName("racun").SetAsString("R-1");
  Engine.State->RowsAffected = 3;
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 3);
  EXPECT_EQ(Engine.State->Runs[1].SQL, "insert into promet (artikli_id, racun) values (:id, :racun)");
  EXPECT_EQ(Engine.State->Runs[1].Params[0].second, TMRVClientValue::FromInteger(7));
}

TEST_F(TDbFixture, FailuresLeaveTheQueryClosedAndTheDatabaseOpen) {
  DB.CreateDatabase();
  DB.Open();
  TMRVQuery q;
  Query(q, "select * from nowhere");
  // FailOn makes the engine raise for this statement; the failed open must be undone without
  // closing the connection.
  Engine.State->FailOn = "nowhere";
  EXPECT_THROW(q.Open(), EMRVException);
  EXPECT_FALSE(q.Active());
  EXPECT_FALSE(q.Prepared());
  // No dataset stays registered with the database after the failed open.
  EXPECT_EQ(DB.DataSetCount(), 0);
  EXPECT_TRUE(DB.Connected());
  EXPECT_THROW(q.ExecSQL(), EMRVException);
  EXPECT_FALSE(q.Prepared());

  TMRVQuery empty;
  empty.SetDatabaseName("Podatki");
  try {
    // A query with no SQL text raises 20034.
    empty.ExecSQL();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 20034);
  }
  TMRVQuery blank;
  // With no DatabaseName set, Open is refused with its own message.
  blank.SQL().SetText("select 1");
  try {
    blank.Open();
    FAIL();
  } catch (const EMRVDatabaseError& e) {
    EXPECT_STREQ(e.what(), "DatabaseName property is blank");
  }
}

TEST_F(TDbFixture, OpenDatabaseRules) {
  DB.CreateDatabase();
  DB.Open();
  // The name, the session and the connection limit can change only while the database is closed.
  EXPECT_THROW(DB.SetDatabaseName("Drugo"), EMRVDatabaseError);
  EXPECT_THROW(DB.SetSessionName("Other"), EMRVDatabaseError);
  EXPECT_THROW(DB.SetMaxConnections(3), EMRVDatabaseError);
  // Transactions do not nest: a second start raises.
  DB.StartTransaction();
  try {
    DB.StartTransaction();
    FAIL();
  } catch (const EMRVDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Database is already within a transaction");
  }
  DB.Commit();
  // A new file name closes the database first.
  DB.SetDatabaseFileName((TestDir() / "other.mrv").string());
  EXPECT_FALSE(DB.Connected());
  // With the database closed there is no transaction to roll back.
  EXPECT_THROW(DB.Rollback(), EMRVDatabaseError);

  TMRVDatabase twin;
  // Database names compare without case, so "podatki" clashes with the fixture's "Podatki".
  EXPECT_THROW(twin.SetDatabaseName("podatki"), EMRVDatabaseError);
}

TEST_F(TDbFixture, PasswordIsAskedUntilGivenUp) {
  DB.CreateDatabase();
  // From here on, the engine accepts only the password "geslo".
  Engine.State->NeededPassword = "geslo";
  int asked = 0;
  // Called after each refusal: the empty password fails, then napacno1, then napacno2; the third
  // call returns false, and Open gives up with 30445.
  DB.OnPassword = [&](TMRVDatabase& db) {
    ++asked;
    if (asked == 3) return false;
    db.SetPassword("napacno" + std::to_string(asked));
    return true;
  };
  try {
    DB.Open();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30445);
  }
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(DB.Connected());
  DB.OnPassword = [](TMRVDatabase& db) {
    db.SetPassword("geslo");
    return true;
  };
  DB.Open();
  EXPECT_TRUE(DB.Connected());
}

TEST_F(TDbFixture, TheSameRefusedPasswordEndsTheAsking) {
  DB.CreateDatabase();
  Engine.State->NeededPassword = "geslo";
  int asked = 0;
  DB.OnPassword = [&](TMRVDatabase& db) {
    ++asked;
    db.SetPassword("napacno");
    return true;
  };
  try {
    DB.Open();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30445);
  }
  EXPECT_EQ(asked, 2);  // the first wrong one is retried, its repetition is not
  // The engine recorded the same two prompts that the callback answered.
  EXPECT_EQ(Engine.State->PasswordPrompts, 2);
}

TEST_F(TDbFixture, APasswordOutsideTheCodePageIsRefusedNotReplaced) {
  DB.CreateDatabase();
  DB.SetPassword("\xe6\x97\xa5");  // a CJK character
  try {
    DB.Open();
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 31001);
  }
  // The password is refused before connecting, so the engine never saw a connect.
  EXPECT_EQ(Engine.State->Connects, 0);
  // The same check lets a character of the code page through.
  DB.SetPassword("\xc5\xa1ifra");  // "šifra": in the code page
  DB.Open();
  EXPECT_TRUE(DB.Connected());
}

TEST_F(TDbFixture, ChangePasswordAndSettingsRebuildTheClosedFile) {
  DB.CreateDatabase();
  DB.Open();
  // ChangePassword needs a closed database.
  EXPECT_THROW(DB.ChangePassword("novo"), EMRVDatabaseError);
  DB.Close();
  // The second argument chooses the cipher; the rebuild receives both values.
  DB.ChangePassword("novo", 4);
  ASSERT_EQ(Engine.State->Rebuilds.size(), 1u);
  EXPECT_EQ(Engine.State->Rebuilds[0].Password, "novo");
  EXPECT_EQ(Engine.State->Rebuilds[0].CryptoAlgorithm, 4);
  EXPECT_EQ(DB.Password(), "novo");
  EXPECT_EQ(DB.CryptoAlgorithm(), 4);
  DB.ChangePassword("tretje");
  EXPECT_EQ(DB.CryptoAlgorithm(), 4);  // kept when not given

  // Refused before anything is rebuilt; a failed rebuild changes nothing.
  auto code = [](auto&& f) {
    try {
      f();
    } catch (const EMRVException& e) {
      return e.NativeError();
    }
    return 0;
  };
  // A password outside the code page is refused with 31001, as Open refuses it.
  EXPECT_EQ(code([&] { DB.ChangePassword("\xe6\x97\xa5"); }), 31001);
  // Cipher 8 is refused with 31450 before any rebuild.
  EXPECT_EQ(code([&] { DB.ChangePassword("x", 8); }), 31450);
  std::string log;
  // Password "x" with cipher 0 raises 20274; the arguments after the password are cipher, page
  // size, extent size and connection limit.
  EXPECT_EQ(code([&] { DB.ChangeDatabaseSettings(log, false, "x", 0, 4096, 8, 0); }), 20274);
  Engine.State->FailRebuild = true;
  // With FailRebuild set, the rebuild fails with 31454, and the component keeps its old password.
  EXPECT_EQ(code([&] { DB.ChangePassword("peto"); }), 31454);
  EXPECT_EQ(DB.Password(), "tretje");
  Engine.State->FailRebuild = false;
  DB.ChangeDatabaseSettings(log, false, "", 0, 8192, 4, 7);
  // The rebuilds for "novo", "tretje" and this call make 3; the refused and failed calls added
  // none.
  EXPECT_EQ(Engine.State->Rebuilds.size(), 3u);
  EXPECT_EQ(DB.PageSize(), 8192);
  EXPECT_EQ(DB.MaxConnections(), 7);
  EXPECT_EQ(DB.Password(), "");
}

TEST(MRVQuery, InMemorySwitch) {
  TMRVQuery q;
  // The name "memory", in any case, selects the in-memory database; switching InMemory on writes
  // the name as MEMORY.
  q.SetDatabaseName("memory");
  EXPECT_TRUE(q.InMemory());
  q.SetDatabaseName("Podatki");
  EXPECT_FALSE(q.InMemory());
  q.SetInMemory(true);
  EXPECT_EQ(q.DatabaseName(), "MEMORY");
}

TEST(MRVQuery, MasterDetailLinks) {
  TFakeEngineScope engine;
  const fs::path file = TestDir() / "md.mrv";
  TMRVDatabase db;
  db.SetDatabaseName("MD");
  db.SetDatabaseFileName(file.string());
  fs::remove(file);
  db.CreateDatabase();
  engine.State->Results["select id from artikli"] = TFakeResult{
      {{"id", TMRVFieldKind::ftInteger, 0}},
      {{TMRVClientValue::FromInteger(4)}, {TMRVClientValue::FromInteger(5)}}};
  TMRVQuery master, detail;
  master.SetDatabaseName("MD");
  master.SQL().SetText("select id from artikli");
  detail.SetDatabaseName("MD");
  detail.SQL().SetText("select * from zaloga where artikli_id=:id");
  // The detail takes its :id parameter from the master's current row.
  detail.SetDataSource(&master);
  // A master cannot take its own detail as its source, since the link would form a loop.
  EXPECT_THROW(master.SetDataSource(&detail), EMRVDatabaseError);
  master.Open();
  detail.Open();
  master.Next();  // the detail follows the master's row
  // At least the master's run, the detail's first run and its rerun after Next.
  ASSERT_GE(engine.State->Runs.size(), 3u);
  EXPECT_EQ(engine.State->Runs.back().Params[0].second, TMRVClientValue::FromInteger(5));
  EXPECT_TRUE(detail.Active());
}

}  // namespace
}  // namespace veltrane
