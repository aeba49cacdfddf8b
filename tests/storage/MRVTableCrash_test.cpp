// Crash tests at the table level: a known sequence of commits made through
// sessions and cursors on two indexed tables with a BLOB field each (values
// small and large, compressed in one table; single records committed on
// their own, and transactions spanning both tables) is interrupted by
// SIGKILL, by failing writes and by a simulated power failure. Every time the
// file must reopen sound (the integrity check finds nothing) and hold exactly
// the rows of the commits that had returned, read through every index.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../core/MetadataTestUtil.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVTableMetadata.h"
#include "storage/MRVCrashHarness.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVDiskDatabaseDriver.h"
#include "MRVCheck.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

constexpr int32_t kPageSize = 128;  // small pages: few keys a node, map pages every 704 pages
constexpr int32_t kExtentPages = 4;
constexpr int kCycle = 30;          // steps 1-17 of a cycle grow the tables, the rest shrink them
constexpr int kGrowSteps = 17;
constexpr int kSteps = 2 * kCycle;
constexpr int kTables = 2;
// A transaction makes some hundreds of file calls: the tests that interrupt
// a step at chosen calls take about this many of them.
constexpr int64_t kInterruptionPoints = 16;

struct TRow {
  int32_t Id = 0;
  std::string Name;
  int64_t Quantity = 0;
  int32_t Version = 0;  // the step that wrote the row
  std::vector<uint8_t> Memo;
  bool operator==(const TRow&) const = default;
};

void PrintTo(const TRow& r, std::ostream* os) {
  *os << "{" << r.Id << ", " << r.Name << ", " << r.Quantity << ", " << r.Version << ", " << r.Memo.size()
      << " bytes}";
}

// The BLOB value of a row version: none, small (sharing BLOB pages) or large
// (pages of its own), drawn from the row's identity and step so that the
// plan's other draws stay as they are.
std::vector<uint8_t> MemoOf(int32_t id, int32_t step) {
  std::mt19937 rng(uint32_t(id) * 7907u + uint32_t(step) * 104729u);
  const uint32_t kind = rng() % 4;
  const size_t size = kind == 0 ? 0 : kind == 1 ? 1 + rng() % 60 : 100 + rng() % 1500;
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = i % 5 == 0 ? uint8_t(rng()) : uint8_t('a' + (i + uint32_t(id)) % 7);
  return v;
}

// The rows of each table after a commit.
using TModel = std::array<std::map<int32_t, TRow>, kTables>;

// A table and the orders its indexes keep. Names are made of letters that
// form no digraph in any collation of the code page, so that byte order is
// the collation's order.
struct TIndex {
  const char* Name;
  std::function<bool(const TRow&, const TRow&)> Less;
};
struct TTable {
  const char* Name;
  std::vector<TIndex> Indexes;  // the primary key first
};

const std::array<TTable, kTables>& Tables() {
  static const std::array<TTable, kTables> tables = {
      TTable{"artikli",
             {{"pk_artikli", [](const TRow& a, const TRow& b) { return a.Id < b.Id; }},
              {"po_nazivu",
               [](const TRow& a, const TRow& b) { return std::tie(a.Name, a.Id) < std::tie(b.Name, b.Id); }}}},
      TTable{"gibanja",
             {{"pk_gibanja", [](const TRow& a, const TRow& b) { return a.Id < b.Id; }},
              {"po_kolicini",
               [](const TRow& a, const TRow& b) { return std::tie(b.Quantity, a.Id) < std::tie(a.Quantity, b.Id); }},
              {"po_nazivu",
               [](const TRow& a, const TRow& b) { return std::tie(a.Name, b.Id) < std::tie(b.Name, a.Id); }}}}};
  return tables;
}

// The tables' fields, in their order.
enum : int { kIdField, kNameField, kQuantityField, kVersionField, kMemoField };
constexpr std::array<const char*, 5> kFieldNames = {"id", "naziv", "kolicina", "verzija", "opis"};

void CreateTables(TMRVLocalSession& s) {
  for (int t = 0; t < kTables; ++t) {
    TMRVColumnDeclaration memo = Col(kFieldNames[kMemoField], aftMemo);
    // The first table's values are compressed in blocks of 256 bytes.
    if (t == 0) {
      memo.BLOBCompressionAlgorithm = TMRVCompressionAlgorithm::acaZLIB;
      memo.BLOBCompressionMode = 1;
      memo.BLOBBlockSize = 256;
    }
    const TestTableDefs defs(
        {Col(kFieldNames[kIdField], aftInteger, 0, true), Col(kFieldNames[kNameField], aftString, 10),
         Col(kFieldNames[kQuantityField], aftLargeint), Col(kFieldNames[kVersionField], aftInteger), memo},
        [&](TMRVIndexDefs& indexes) {
          AddIndex(indexes, Tables()[t].Indexes[0].Name, {"id"}, true, true);
          if (t == 0) {
            AddIndex(indexes, "po_nazivu", {"~naziv", "id"});
          } else {
            AddIndex(indexes, "po_kolicini", {"-kolicina", "id"});
            AddIndex(indexes, "po_nazivu", {"naziv", "-id"});
          }
        });
    TMRVLocalCursor c(s);
    c.FTableName = Tables()[t].Name;
    c.CreateTable(defs.Fields, defs.Indexes, defs.Constraints);
  }
}

// One change of a commit.
struct TOp {
  enum TKind { okInsert, okUpdate, okDelete } Kind;
  int Table;
  TRow Row;  // the row written, or (for a delete) the row's key
};

struct TStep {
  bool Transaction = false;
  std::vector<TOp> Ops;
};

// The file opened through a session, with a cursor on each table.
class TSessionConnection : public TMRVCrashConnection {
 public:
  // `password`: the file's password, empty for a file in clear.
  TSessionConnection(const std::string& name, TMRVDurability durability, const std::string& password = {}) {
    FSession.FDatabaseName = name;
    FSession.FDatabaseFileName = name;
    FSession.FPassword = {password, 0};
    FSession.FDurability = durability;
    FSession.SetConnected(true);
    EXPECT_FALSE(FSession.FReadOnly);
    EXPECT_FALSE(FSession.FRepairNeeded) << "a recovered file never needs repair";
    for (int t = 0; t < kTables; ++t) {
      FCursors[t] = std::make_unique<TMRVLocalCursor>(FSession);
      FCursors[t]->FTableName = Tables()[t].Name;
      FCursors[t]->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      FCursors[t]->SetIndexName(Tables()[t].Indexes[0].Name);
      for (int f = 0; f < int(kFieldNames.size()); ++f) {
        EXPECT_EQ(FCursors[t]->FieldDefs().GetDefNumberByName(kFieldNames[size_t(f)]), f);
      }
    }
  }
  ~TSessionConnection() override {
    try {
      Disconnect();
    } catch (const EMRVException& e) {
      ADD_FAILURE() << "the session cannot disconnect: " << e.Message();
    }
  }

  // Closes the cursors and disconnects the session.
  void Disconnect() {
    for (auto& c : FCursors) c.reset();
    FSession.SetConnected(false);
  }

  TMRVDiskDatabase& Database() override {
    return dynamic_cast<TMRVDiskDatabaseData&>(*FSession.FileDatabaseData()).Database();
  }
  TMRVLocalSession& Session() { return FSession; }
  TMRVLocalCursor& Cursor(int table) { return *FCursors[size_t(table)]; }

 private:
  TMRVLocalSession FSession;
  std::array<std::unique_ptr<TMRVLocalCursor>, kTables> FCursors;
};

void Fill(TMRVLocalCursor& c, const TRow& r, bool toInsert) {
  auto set = [&](int field, const std::function<void(TMRVVariant&)>& assign) {
    TMRVVariant v;
    assign(v);
    c.SetFieldValue(v, field, true);
  };
  set(kIdField, [&](TMRVVariant& v) { v.SetAsInteger(r.Id); });
  set(kNameField, [&](TMRVVariant& v) { v.SetAsAnsiString(r.Name); });
  set(kQuantityField, [&](TMRVVariant& v) { v.SetAsInt64(r.Quantity); });
  set(kVersionField, [&](TMRVVariant& v) { v.SetAsInteger(r.Version); });
  TMRVCompressedBLOBStream& memo = c.InternalCreateBlobStream(toInsert, kMemoField, bomWrite);
  if (!r.Memo.empty()) memo.Write(r.Memo);
}

// The current record as a row (each value read into a variant of its own:
// a value read stays linked to its field).
TRow Current(TMRVLocalCursor& c) {
  auto get = [&](int field) {
    TMRVVariant v;
    c.GetFieldValue(v, field, true);
    return v;
  };
  TMRVCompressedBLOBStream& memo = c.InternalCreateBlobStream(false, kMemoField, bomRead);
  std::vector<uint8_t> bytes(size_t(memo.Size()));
  EXPECT_EQ(memo.Read(bytes), bytes.size());
  c.InternalCloseBLOB(kMemoField);
  return {get(kIdField).AsInteger(), get(kNameField).AsAnsiString(), get(kQuantityField).AsInt64(),
          get(kVersionField).AsInteger(), std::move(bytes)};
}

// Raises the cursor's outcome when the last step failed.
void Check(TMRVCursor& c, const char* what, const TOp& op) {
  if (c.FErrorCode != 0) {
    throw EMRVException(c.FErrorCode, std::string(what) + " of row " + std::to_string(op.Row.Id) + " in " +
                                          Tables()[size_t(op.Table)].Name + " failed: " + c.ErrorMessage());
  }
}

void RunOp(TSessionConnection& connection, const TOp& op) {
  TMRVLocalCursor& c = connection.Cursor(op.Table);
  if (op.Kind == TOp::okInsert) {
    c.InternalInsert();
    Check(c, "insert", op);
    c.InternalInitRecord(nullptr, true);
    Fill(c, op.Row, true);
    c.InternalPost(true);
    Check(c, "insert", op);
    return;
  }
  TMRVVariant key;
  key.SetAsInteger(op.Row.Id);
  // A row the commits before left must be there: not an injected failure.
  if (!c.Locate("id", std::span(&key, 1), false, false)) {
    throw std::logic_error("row " + std::to_string(op.Row.Id) + " not found in " + Tables()[size_t(op.Table)].Name);
  }
  if (op.Kind == TOp::okUpdate) {
    c.InternalEdit();
    Check(c, "edit", op);
    Fill(c, op.Row, false);
    c.InternalPost(false);
    Check(c, "update", op);
  } else {
    c.InternalDelete();
    Check(c, "delete", op);
  }
}

// Two tables filled in cycles: a cycle's first steps insert many rows (so
// that B-tree and record pages split and the file grows), its last ones
// delete the newest rows (so that the pages at the end of the file come free
// and the file shrinks). Every third step is one record committed on its
// own; the others are transactions over both tables.
class TTableWorkload : public TMRVCrashWorkload {
 public:
  // Plans every step, then runs them on a copy of `initial`, keeping a copy
  // of the file before each step (named from `scratch`) and its size after.
  // `password`: the files' password, empty for files in clear.
  TTableWorkload(const std::string& initial, const std::string& scratch, const std::string& password = {})
      : FPassword(password) {
    FModels.push_back({});
    for (int step = 1; step <= kSteps; ++step) Plan(step);
    MRVCopyDatabase(initial, scratch);
    {
      TSessionConnection c(scratch, TMRVDurability::drOff, FPassword);
      FBaseState = c.Database().PageManager().GetDBHeader().State;
    }
    FFileSizes.push_back(std::filesystem::file_size(scratch));
    for (int step = 1; step <= kSteps; ++step) {
      FBefore.push_back(scratch + ".before" + std::to_string(step));
      MRVCopyDatabase(scratch, FBefore.back());
      {
        TSessionConnection c(scratch, TMRVDurability::drOff, FPassword);
        EXPECT_EQ(CommittedSteps(c), step - 1) << "opening the tables commits nothing";
        RunStep(c, step);
        // The reference itself: one commit a step, holding the model.
        EXPECT_EQ(CommittedSteps(c), step) << "reference step " << step;
        Verify(c, step);
      }
      VerifyClosed(scratch, step);
      FFileSizes.push_back(std::filesystem::file_size(scratch));
    }
  }

  int StepCount() const override { return kSteps; }
  std::unique_ptr<TMRVCrashConnection> Open(const std::string& name, TMRVDurability durability) override {
    return std::make_unique<TSessionConnection>(name, durability, FPassword);
  }

  void RunStep(TMRVCrashConnection& connection, int step) override {
    auto& c = static_cast<TSessionConnection&>(connection);
    const TStep& plan = FSteps.at(size_t(step - 1));
    if (!plan.Transaction) {
      RunOp(c, plan.Ops.at(0));
      return;
    }
    c.Session().StartTransaction();
    try {
      for (const TOp& op : plan.Ops) RunOp(c, op);
    } catch (...) {
      try {
        c.Session().Rollback();
      } catch (const EMRVException&) {
        // The failure stands; the disconnect rolls back what is left.
      }
      throw;
    }
    c.Session().Commit(false);
  }

  int CommittedSteps(TMRVCrashConnection& connection) override {
    return connection.Database().PageManager().GetDBHeader().State - FBaseState;
  }

  void Verify(TMRVCrashConnection& connection, int step) override {
    auto& c = static_cast<TSessionConnection&>(connection);
    const TModel& model = FModels.at(size_t(step));
    for (int t = 0; t < kTables; ++t) {
      TMRVLocalCursor& cursor = c.Cursor(t);
      const TTable& table = Tables()[size_t(t)];
      EXPECT_EQ(cursor.GetRecordCount(), int64_t(model[size_t(t)].size())) << table.Name << " after " << step;
      for (const TIndex& index : table.Indexes) {
        std::vector<TRow> want;
        for (const auto& [id, row] : model[size_t(t)]) want.push_back(row);
        std::sort(want.begin(), want.end(), index.Less);
        std::vector<TRow> have;
        cursor.SetIndexName(index.Name);
        cursor.InternalFirst();
        while (cursor.GetRecordBuffer(grmNext) == grrOK) have.push_back(Current(cursor));
        EXPECT_EQ(have, want) << table.Name << " through " << index.Name << " after " << step << " commits";
      }
      cursor.SetIndexName(table.Indexes[0].Name);
    }
  }

  void VerifyClosed(const std::string& name, int step) override {
    const tool::TMRVCheckReport report = tool::MRVCheckDatabase(name, {FPassword, 0});
    EXPECT_TRUE(report.Sound()) << "after " << step << " commits:\n" << ::testing::PrintToString(report.Problems);
  }

  const std::vector<std::string>& Before() const { return FBefore; }
  const TStep& Step(int step) const { return FSteps.at(size_t(step - 1)); }
  uint64_t FileSize(int step) const { return FFileSizes.at(size_t(step)); }
  size_t Rows(int step) const { return FModels.at(size_t(step))[0].size() + FModels.at(size_t(step))[1].size(); }

 private:
  // Plans commit `step` from the rows the commit before left.
  void Plan(int step) {
    TModel model = FModels.back();
    std::mt19937_64 rng(uint64_t(step) * 7919u);
    auto below = [&](int n) { return int(rng() % uint64_t(n)); };
    auto name = [&] {
      static constexpr char kLetters[] = "abdefgikmnoprstuv";
      std::string s(size_t(2 + below(7)), 'a');
      for (char& ch : s) ch = kLetters[below(int(sizeof kLetters) - 1)];
      return s;
    };
    auto row = [&](int32_t id) {
      TRow r{id, name(), int64_t(below(2001)) - 1000, step};
      r.Memo = MemoOf(id, step);
      return r;
    };
    const int phase = (step - 1) % kCycle;
    const bool growing = phase < kGrowSteps;

    TStep plan;
    plan.Transaction = step % 3 != 0;
    std::array<std::vector<TOp>, kTables> ops;
    for (int t = 0; t < kTables; ++t) {
      std::map<int32_t, TRow>& rows = model[size_t(t)];
      if (!plan.Transaction && t != step % kTables) continue;
      std::vector<int32_t> ids;
      for (const auto& [id, r] : rows) ids.push_back(id);
      int inserts, updates, deletes;
      if (!plan.Transaction) {
        const int kind = rows.size() < 4 ? 0 : (step / 3) % 3;
        inserts = kind == 0;
        updates = kind == 1;
        deletes = kind == 2;
      } else if (growing) {
        inserts = 8 + below(10);
        updates = below(4);
        deletes = below(3);
      } else {
        inserts = below(2);
        updates = below(4);
        deletes = 14 + below(12);
      }
      // Shrinking deletes the newest rows, whose pages lie at the end of the file.
      if (growing || !plan.Transaction) {
        std::shuffle(ids.begin(), ids.end(), rng);
      } else {
        std::reverse(ids.begin(), ids.end());
      }
      deletes = std::min<int>(deletes, int(ids.size()));
      updates = std::min<int>(updates, int(ids.size()) - deletes);
      for (int i = 0; i < deletes; ++i) {
        ops[size_t(t)].push_back({TOp::okDelete, t, rows.at(ids[size_t(i)])});
        rows.erase(ids[size_t(i)]);
      }
      for (int i = deletes; i < deletes + updates; ++i) {
        TRow changed = row(ids[size_t(i)]);
        ops[size_t(t)].push_back({TOp::okUpdate, t, changed});
        rows[changed.Id] = changed;
      }
      for (int i = 0; i < inserts; ++i) {
        const TRow added = row(++FNextId[size_t(t)]);
        ops[size_t(t)].push_back({TOp::okInsert, t, added});
        rows[added.Id] = added;
      }
      // The changes are made in a random order.
      std::shuffle(ops[size_t(t)].begin(), ops[size_t(t)].end(), rng);
    }
    // The tables' changes interleave.
    for (size_t i = 0; i < std::max(ops[0].size(), ops[1].size()); ++i) {
      for (const auto& list : ops) {
        if (i < list.size()) plan.Ops.push_back(list[i]);
      }
    }
    FSteps.push_back(std::move(plan));
    FModels.push_back(std::move(model));
  }

  std::array<int32_t, kTables> FNextId{};
  std::vector<TStep> FSteps;
  std::string FPassword;
  std::vector<TModel> FModels;
  std::vector<uint64_t> FFileSizes;
  std::vector<std::string> FBefore;
  int32_t FBaseState = 0;
};

// The workload's first file: small pages, the two tables, no rows.
void CreateInitialFile(const std::string& name, const TMRVPassword& password) {
  TMRVLocalSession creator;
  creator.FDatabaseName = name;
  creator.FDatabaseFileName = name;
  creator.FPageSize = kPageSize;
  creator.FPageCountInExtent = kExtentPages;
  creator.FPassword = password;
  creator.CreateDatabase();
  creator.SetConnected(true);
  CreateTables(creator);
}

class TableCrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MRVInitializeDiskEngine();
    Dir = new TMRVTestDir;
    Initial = Dir->File("initial.vdb");
    CreateInitialFile(Initial, {});
    Workload = new TTableWorkload(Initial, Dir->File("reference.vdb"));
  }
  static void TearDownTestSuite() {
    delete Workload;
    delete Dir;
    TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr);
  }

  // The steps that grow the file most and shrink it most.
  static std::vector<int> ResizingSteps() {
    auto change = [](int s) { return int64_t(Workload->FileSize(s)) - int64_t(Workload->FileSize(s - 1)); };
    int grows = 1, shrinks = 1;
    for (int s = 2; s <= kSteps; ++s) {
      if (change(s) > change(grows)) grows = s;
      if (change(s) < change(shrinks)) shrinks = s;
    }
    return {grows, shrinks};
  }

  // Steps worth interrupting: the first, the first single record, and the
  // resizing ones.
  static std::vector<int> InterestingSteps() {
    int single = 2;
    while (Workload->Step(single).Transaction) ++single;
    std::vector<int> steps = ResizingSteps();
    steps.push_back(1);
    steps.push_back(single);
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    return steps;
  }

  static TMRVTestDir* Dir;
  static std::string Initial;
  static TTableWorkload* Workload;
};

TMRVTestDir* TableCrashTest::Dir = nullptr;
std::string TableCrashTest::Initial;
TTableWorkload* TableCrashTest::Workload = nullptr;

TEST_F(TableCrashTest, TheWorkloadSplitsPagesGrowsAndShrinks) {
  uint64_t largest = 0;
  size_t mostRows = 0;
  int shrinks = 0, singles = 0;
  for (int s = 1; s <= kSteps; ++s) {
    largest = std::max(largest, Workload->FileSize(s));
    mostRows = std::max(mostRows, Workload->Rows(s));
    if (Workload->FileSize(s) < Workload->FileSize(s - 1)) ++shrinks;
    if (!Workload->Step(s).Transaction) ++singles;
  }
  std::printf("table crash workload: %d commits (%d single records), up to %zu rows, file %llu to %llu bytes\n",
              kSteps, singles, mostRows, static_cast<unsigned long long>(Workload->FileSize(0)),
              static_cast<unsigned long long>(largest));
  EXPECT_GE(largest, 4 * Workload->FileSize(0));
  EXPECT_GE(shrinks, 2);
  EXPECT_GE(singles, kSteps / 4);
}

TEST_F(TableCrashTest, KilledChildrenLeaveExactlyTheCommitsThatReturned) {
  // A child gets through a commit or two before its kill: each run after a
  // verified one starts before a step of its own, and every third run's file
  // is left for the next child to roll back.
  const int rolledBack = MRVRunKillTest(*Workload, Initial, Dir->File("kill.vdb"),
                                        {.Runs = 200,
                                         .Seed = 31,
                                         .MaxPause = std::chrono::milliseconds(40),
                                         .LeaveForChildEvery = 3,
                                         .PauseFromOpen = true,
                                         .Before = &Workload->Before()});
  // Many kills land inside a commit; how many depends on the machine's speed
  // and load (on a quiet machine about half, under a loaded parallel build
  // fewer than 40), so the floor only makes sure the test still reaches
  // commits at all. Every run is checked exactly either way.
  EXPECT_GE(rolledBack, 10);
  RecordProperty("RolledBack", rolledBack);
}

TEST_F(TableCrashTest, AFailingWriteAnywhereInACommitLeavesItWholeOrAbsent) {
  MRVRunFailureTest(*Workload, Workload->Before(), Dir->File("fail.vdb"), InterestingSteps(), kInterruptionPoints);
}

TEST_F(TableCrashTest, APowerFailureWithFullDurabilityLosesNoReturnedCommit) {
  MRVRunPowerFailTest(*Workload, Workload->Before(), Dir->File("power.vdb"), InterestingSteps(), 2, 17,
                      kInterruptionPoints);
}

TEST_F(TableCrashTest, APowerFailureWhileRollingBackLosesNothingEither) {
  MRVRunRecoveryPowerFailTest(*Workload, Workload->Before(), Dir->File("rollback.vdb"), ResizingSteps(), 23, 6);
}

// A transaction whose commit failed on the device stays open in its
// session, and rolling it back fails too while the file refuses changes; the
// session still leaves when it disconnects, the file closes, and it holds
// the commits before.
TEST_F(TableCrashTest, ASessionWhoseCommitFailedStillDisconnects) {
  const std::string name = Dir->File("leave.vdb");
  MRVCopyDatabase(Workload->Before()[1], name);
  ASSERT_TRUE(Workload->Step(2).Transaction);
  TMRVFailingFileOps ops;
  {
    TSessionConnection c(name, TMRVDurability::drFull);
    c.Session().StartTransaction();
    for (const TOp& op : Workload->Step(2).Ops) RunOp(c, op);
    TMRVFileOpsInstalled installed(ops);
    ops.FailAt(1, true);
    EXPECT_THROW(c.Session().Commit(false), EMRVException);
    EXPECT_TRUE(c.Session().FInTransaction);
    EXPECT_THROW(c.Session().Rollback(), EMRVException);
    ops.FailAt(0, false);
    EXPECT_NO_THROW(c.Disconnect());
    EXPECT_FALSE(c.Session().Connected());
    EXPECT_EQ(TMRVDatabaseRegistry::Instance().FileDatabaseCount(), 0);
  }
  MRVRecoverAndVerify(*Workload, name, {1}, "after the failed transaction");
}

// What a single-record commit costs with either durability: its time (on
// this machine, under this build; recorded, never asserted) and the file
// calls and flushes it makes.
TEST_F(TableCrashTest, CostPerCommitIsRecorded) {
  constexpr int kCommits = 50;
  const std::string name = Dir->File("cost.vdb");
  for (const TMRVDurability durability : {TMRVDurability::drOff, TMRVDurability::drFull}) {
    const bool full = durability == TMRVDurability::drFull;
    MRVCopyDatabase(Initial, name);
    TSessionConnection c(name, durability);
    int32_t id = 0;
    auto commit = [&] {
      ++id;
      RunOp(c, {TOp::okInsert, id % kTables, {id, "stavka", id, id}});
    };
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kCommits; ++i) commit();
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count() / kCommits;
    // The calls are counted by a layer that passes them on without flushing.
    TMRVFailingFileOps counter;
    {
      TMRVFileOpsInstalled installed(counter);
      for (int i = 0; i < kCommits; ++i) commit();
    }
    const double calls = double(counter.Calls()) / kCommits;
    const double syncs = double(counter.Syncs()) / kCommits;
    std::printf("single-record commit, durability %s: %.0f us, %.1f file calls, %.1f flushes\n", full ? "full" : "off",
                micros, calls, syncs);
    RecordProperty(full ? "MicrosecondsPerCommitFull" : "MicrosecondsPerCommitOff", int(micros));
    RecordProperty(full ? "FlushesPerCommitFull" : "FlushesPerCommitOff", std::to_string(syncs));
    EXPECT_EQ(syncs == 0, !full) << "durability off flushes nothing; full flushes every commit";
  }
}

// The same workload on an enciphered file: pages are enciphered as they are
// written and the journal saves them as the file holds them, so a killed
// writer's commit rolls back to pages that decipher and pass their checksums.
class EncipheredTableCrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MRVInitializeDiskEngine();
    Dir = new TMRVTestDir;
    Initial = Dir->File("initial.vdb");
    CreateInitialFile(Initial, {"geslo", 3});  // 24-byte blocks: a partial block on every 128-byte page
    Workload = new TTableWorkload(Initial, Dir->File("reference.vdb"), "geslo");
  }
  static void TearDownTestSuite() {
    delete Workload;
    delete Dir;
    TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr);
  }

  static TMRVTestDir* Dir;
  static std::string Initial;
  static TTableWorkload* Workload;
};

TMRVTestDir* EncipheredTableCrashTest::Dir = nullptr;
std::string EncipheredTableCrashTest::Initial;
TTableWorkload* EncipheredTableCrashTest::Workload = nullptr;

TEST_F(EncipheredTableCrashTest, KilledChildrenLeaveExactlyTheCommitsThatReturned) {
  const int rolledBack = MRVRunKillTest(*Workload, Initial, Dir->File("kill.vdb"),
                                        {.Runs = 60,
                                         .Seed = 29,
                                         .MaxPause = std::chrono::milliseconds(40),
                                         .LeaveForChildEvery = 3,
                                         .PauseFromOpen = true,
                                         .Before = &Workload->Before()});
  EXPECT_GE(rolledBack, 3);  // as above: a floor that load cannot break
  RecordProperty("RolledBack", rolledBack);
  const std::vector<uint8_t> bytes = ReadRaw(Dir->File("kill.vdb"));
  EXPECT_EQ(bytes[43], 0xFF);
}

}  // namespace
