// Crash tests of the structure changes of a table: a sequence of restructures,
// renames (of a field and of the table), an index added, an emptying and a
// drop, each one commit, is interrupted by SIGKILL, by failing writes and by a
// simulated power failure. Every time the file must reopen sound and hold the
// old table or the new one, whole: its definitions and every row, read
// through every index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../core/MetadataTestUtil.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableOperations.h"
#include "storage/MRVCrashHarness.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVDiskDatabaseDriver.h"
#include "MRVCheck.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

constexpr int32_t kPageSize = 256;
constexpr int32_t kExtentPages = 4;
constexpr int kRows = 300;

// Builds a column by assigning only its declaration base from Col, so every other TMRVTableColumn
// member, the default value among them, keeps its default until a caller sets it.
TMRVTableColumn Column(std::string name, TMRVAdvancedFieldType type, int32_t size = 0, bool required = false) {
  TMRVTableColumn c;
  static_cast<TMRVColumnDeclaration&>(c) = Col(std::move(name), type, size, required);
  return c;
}

// The file opened through a session.
class TOpsConnection : public TMRVCrashConnection {
 public:
  // Connects as soon as it is built, so a connection always comes open; the path serves as both
  // the database name and the file name.
  TOpsConnection(const std::string& name, TMRVDurability durability) {
    FSession.FDatabaseName = name;
    FSession.FDatabaseFileName = name;
    FSession.FDurability = durability;
    FSession.SetConnected(true);
  }
  // A failed disconnect becomes a test failure and is not rethrown, because an exception leaving a
  // destructor would end the whole test program.
  ~TOpsConnection() override {
    try {
      FSession.SetConnected(false);
    } catch (const EMRVException& e) {
      ADD_FAILURE() << "the session cannot disconnect: " << e.Message();
    }
  }
  TMRVDiskDatabase& Database() override {
    // The dynamic_cast of a reference throws std::bad_cast if the session's data is not
    // disk-backed, so a wrong engine fails at once.
    return dynamic_cast<TMRVDiskDatabaseData&>(*FSession.FileDatabaseData()).Database();
  }
  TMRVLocalSession& Session() { return FSession; }

 private:
  TMRVLocalSession FSession;
};

// Everything the file holds of its tables, as text: per table its
// definitions and its rows in physical order and through each index.
std::string Snapshot(TMRVLocalSession& session) {
  // Sorting the names keeps the text the same whatever order the session lists the tables in, so
  // two snapshots can be compared as strings.
  std::vector<std::string> tables = session.GetTablesList();
  std::sort(tables.begin(), tables.end());
  std::string out;
  for (const std::string& name : tables) {
    TMRVTableOperations ops(session, name);
    ops.LoadDefinitions();
    out += "table " + name + ":";
    for (const TMRVTableColumn& c : ops.Columns) {
      out += " " + c.Name + " " + std::string(AdvancedFieldTypeName(c.DataType)) + "(" + std::to_string(c.Size) + ")";
    }
    // The empty order name comes first and reads the rows in physical order; each index name is
    // then added in turn.
    std::vector<std::string> orders{""};
    for (int i = 0; i < ops.Indexes.GetCount(); ++i) orders.push_back(ops.Indexes[i].Name());
    TMRVLocalCursor cursor(session);
    cursor.FTableName = name;
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    out += " count " + std::to_string(cursor.GetRecordCount()) + "\n";
    for (const std::string& order : orders) {
      cursor.SetIndexName(order);
      out += " order [" + order + "]:";
      cursor.InternalFirst();
      TMRVVariant v;
      // Rows are read until the cursor returns anything but grrOK, so a table with no rows gives
      // an order line with no entries.
      while (cursor.GetRecordBuffer(grmNext) == grrOK) {
        out += " (";
        for (int f = 0; f < cursor.FieldDefs().GetCount(); ++f) {
          cursor.GetFieldValue(v, f, true);
          // A null field is written as "-"; for row 1, with name art37 and quantity 7919 % 1000 -
          // 500 = 419, this gives "(1,art37,419)".
          out += (f > 0 ? "," : "") + (v.IsNull() ? std::string("-") : v.AsAnsiString());
        }
        out += ")";
      }
      out += "\n";
    }
  }
  return out;
}

// The structure changes, one commit each, on the table "artikli" of kRows rows.
class TStructureWorkload : public TMRVCrashWorkload {
 public:
  // Leaves FSnapshots[k] as the file's text after k commits and FBefore[k-1] as a copy of the file
  // just before step k; all steps run with durability off.
  TStructureWorkload(const std::string& initial, const std::string& scratch) {
    MRVCopyDatabase(initial, scratch);
    {
      TOpsConnection c(scratch, TMRVDurability::drOff);
      // The header State of the untouched copy is the base that CommittedSteps counts from.
      FBaseState = c.Database().PageManager().GetDBHeader().State;
      FSnapshots.push_back(Snapshot(c.Session()));
    }
    for (int step = 1; step <= StepCount(); ++step) {
      FBefore.push_back(scratch + ".before" + std::to_string(step));
      MRVCopyDatabase(scratch, FBefore.back());
      {
        TOpsConnection c(scratch, TMRVDurability::drOff);
        RunStep(c, step);
        // Step k must leave State exactly k above the base, so each structure change adds one to
        // State.
        EXPECT_EQ(CommittedSteps(c), step) << "step " << step << " is one commit";
        FSnapshots.push_back(Snapshot(c.Session()));
      }
      // Runs after the inner block has closed the connection, so the check sees the file as it
      // lies on disk.
      VerifyClosed(scratch, step);
    }
  }

  // Indexed by step minus one.
  static constexpr const char* kNames[] = {"restructure (retype, add a column)", "rename a field", "rename the table",
                                           "add an index", "restructure (drop a column, retype back)",
                                           "empty the table", "drop the table"};
  int StepCount() const override { return 7; }
  std::unique_ptr<TMRVCrashConnection> Open(const std::string& name, TMRVDurability durability) override {
    return std::make_unique<TOpsConnection>(name, durability);
  }

  void RunStep(TMRVCrashConnection& connection, int step) override {
    TMRVLocalSession& session = static_cast<TOpsConnection&>(connection).Session();
    // Step 3 renames "artikli" to "izdelki", so steps 4 to 7 must open the table by its new name.
    TMRVTableOperations ops(session, step <= 3 ? "artikli" : "izdelki");
    switch (step) {
      case 1: {
        ops.LoadDefinitions();
        // Column 2 is retyped to a string, and the new column's default "kos" fills the existing
        // rows, as the test expecting "(1,art37,419,kos)" shows.
        ops.Columns[2].DataType = aftString;  // kolicina
        ops.Columns[2].Size = 12;
        TMRVTableColumn enota = Column("enota", aftString, 5);
        enota.DefaultValue.SetAsAnsiString("kos");
        ops.Columns.push_back(enota);
        ops.RestructureTable();
        break;
      }
      case 2: ops.RenameField("naziv", "opis"); break;
      case 3: ops.RenameTable("izdelki"); break;
      case 4: ops.AddIndex("po_kolicini", "kolicina;id", 0, "kolicina"); break;
      case 5: {
        ops.LoadDefinitions();
        // Drops the last column, the one step 1 appended, and turns column 2 back into a LARGEINT;
        // the test then expects row 1 to read "(1,art37,419)" again.
        ops.Columns.pop_back();  // enota
        ops.Columns[2].DataType = aftLargeint;
        ops.Columns[2].Size = 0;
        ops.RestructureTable();
        break;
      }
      case 6: ops.EmptyTable(); break;
      case 7: ops.DeleteTable(); break;
      default: break;
    }
  }

  int CommittedSteps(TMRVCrashConnection& connection) override {
    // Because the count is a difference of header State values, it stays right only while nothing
    // but the workload's commits changes State.
    return connection.Database().PageManager().GetDBHeader().State - FBaseState;
  }

  void Verify(TMRVCrashConnection& connection, int step) override {
    // Here, step is the number of commits the file should hold; at() throws rather than reading
    // past the eight stored snapshots.
    EXPECT_EQ(Snapshot(static_cast<TOpsConnection&>(connection).Session()), FSnapshots.at(size_t(step)))
        << "after " << step << " commits";
  }

  void VerifyClosed(const std::string& name, int step) override {
    // Checks the closed file with the checking tool and prints every problem it reports if the
    // file is not sound.
    const tool::TMRVCheckReport report = tool::MRVCheckDatabase(name);
    EXPECT_TRUE(report.Sound()) << "after " << step << " commits:\n" << ::testing::PrintToString(report.Problems);
  }

  const std::vector<std::string>& Before() const { return FBefore; }
  const std::string& SnapshotAfter(int step) const { return FSnapshots.at(size_t(step)); }

 private:
  std::vector<std::string> FSnapshots;
  std::vector<std::string> FBefore;
  int32_t FBaseState = 0;
};

class TableOpsCrashTest : public ::testing::Test {
 protected:
  // Builds the starting file once for every test in the suite: three columns, two indexes and
  // kRows rows inserted in a single transaction.
  static void SetUpTestSuite() {
    MRVInitializeDiskEngine();
    Dir = new TMRVTestDir;
    Initial = Dir->File("initial.vdb");
    {
      TMRVLocalSession creator;
      creator.FDatabaseName = Initial;
      creator.FDatabaseFileName = Initial;
      creator.FPageSize = kPageSize;
      creator.FPageCountInExtent = kExtentPages;
      creator.CreateDatabase();
      creator.SetConnected(true);
      TMRVTableOperations ops(creator, "artikli");
      ops.Columns = {Column("id", aftInteger, 0, true), Column("naziv", aftString, 12), Column("kolicina", aftLargeint)};
      AddIndex(ops.Indexes, "pk_artikli", {"id"}, true, true);
      AddIndex(ops.Indexes, "po_nazivu", {"~naziv", "id"});
      ops.CreateTable();
      TMRVLocalCursor c(creator);
      c.FTableName = "artikli";
      c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      creator.StartTransaction();
      for (int i = 1; i <= kRows; ++i) {
        c.InternalInsert();
        c.InternalInitRecord(nullptr, true);
        // A value keeps the type it was first given: one value a field.
        TMRVVariant id, name, quantity;
        id.SetAsInteger(i);
        c.SetFieldValue(id, 0, true);
        // Because 37 and 300 share no factor, i * 37 % 300 runs through every value from 0 to 299
        // once, so the 300 names are all different.
        name.SetAsAnsiString("art" + std::to_string((i * 37) % kRows));
        c.SetFieldValue(name, 1, true);
        // Quantities fall between -500 and 499, since the remainder lies between 0 and 999.
        quantity.SetAsInt64((i * 7919) % 1000 - 500);
        c.SetFieldValue(quantity, 2, true);
        c.InternalPost(true);
        // ASSERT_EQ returns from SetUpTestSuite at the first failed post, leaving the remaining
        // rows unwritten and Workload null.
        ASSERT_EQ(c.FErrorCode, 0) << c.FErrorMessage;
      }
      creator.Commit(false);
    }
    // The reference file is changed step by step here, so the snapshots and the before-copies
    // exist before any test runs.
    Workload = new TStructureWorkload(Initial, Dir->File("reference.vdb"));
  }
  static void TearDownTestSuite() {
    delete Workload;
    delete Dir;
    // Clears the disk driver in the registry after the workload and the test directory have been
    // deleted.
    TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr);
  }

  static std::vector<int> AllSteps() {
    std::vector<int> steps;
    for (int s = 1; s <= Workload->StepCount(); ++s) steps.push_back(s);
    return steps;
  }

  static TMRVTestDir* Dir;
  static std::string Initial;
  static TStructureWorkload* Workload;
};

TMRVTestDir* TableOpsCrashTest::Dir = nullptr;
std::string TableOpsCrashTest::Initial;
TStructureWorkload* TableOpsCrashTest::Workload = nullptr;

TEST_F(TableOpsCrashTest, EveryStepChangesTheTable) {
  for (int s = 1; s <= Workload->StepCount(); ++s) {
    EXPECT_NE(Workload->SnapshotAfter(s), Workload->SnapshotAfter(s - 1)) << TStructureWorkload::kNames[s - 1];
  }
  EXPECT_NE(Workload->SnapshotAfter(1).find("kolicina STRING(12) enota STRING(5)"), std::string::npos);
  EXPECT_NE(Workload->SnapshotAfter(1).find("(1,art37,419,kos)"), std::string::npos);
  EXPECT_NE(Workload->SnapshotAfter(5).find("(1,art37,419)"), std::string::npos);
  EXPECT_NE(Workload->SnapshotAfter(5).find("table izdelki: id INTEGER(0) opis STRING(12) kolicina LARGEINT(0) count 300"),
            std::string::npos);
  // After the drop, the file lists no tables, so the snapshot is the empty string.
  EXPECT_EQ(Workload->SnapshotAfter(7), "");
}

TEST_F(TableOpsCrashTest, KilledChildrenLeaveTheOldTableOrTheNewOne) {
  // Returns how many of the 60 openings found an interrupted change and rolled it back; the run is
  // fixed by the seed 47.
  const int rolledBack = MRVRunKillTest(*Workload, Initial, Dir->File("kill.vdb"),
                                        {.Runs = 60,
                                         .Seed = 47,
                                         .MaxPause = std::chrono::milliseconds(30),
                                         .LeaveForChildEvery = 3,
                                         .PauseFromOpen = true,
                                         .Before = &Workload->Before()});
  std::printf("structure-change kill test: %d of 60 openings rolled an interrupted change back\n", rolledBack);
  // Requires at least 5 rolled-back openings, so the kills must land inside changes and not only
  // between them.
  EXPECT_GE(rolledBack, 5);
}

TEST_F(TableOpsCrashTest, AFailingWriteAnywhereInAChangeLeavesItWholeOrAbsent) {
  // Every one of the seven steps is tested, each starting from its own before-copy.
  MRVRunFailureTest(*Workload, Workload->Before(), Dir->File("fail.vdb"), AllSteps(), 8);
}

TEST_F(TableOpsCrashTest, APowerFailureInAChangeLeavesItWholeOrAbsent) {
  // Only steps 1, 3, 5 and 7 are tested here, again from their before-copies.
  MRVRunPowerFailTest(*Workload, Workload->Before(), Dir->File("power.vdb"), {1, 3, 5, 7}, 1, 29, 6);
}

}  // namespace
