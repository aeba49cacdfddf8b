// Crash test of SQL statements: a known sequence of commits made with
// INSERT (several rows), UPDATE and DELETE of several rows each, and
// transactions of several statements, run in child processes that are killed
// with SIGKILL at random moments. After every kill the file must reopen sound
// and hold exactly the rows of the statements (or transactions) whose run had
// returned. The rows after each commit are taken from a reference run of the
// same statements on a file that nobody kills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/MRVLocalEngine.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVSQLDML.h"
#include "sql/MRVSQLProcessor.h"
#include "storage/MRVCrashHarness.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVDiskDatabaseDriver.h"
#include "MRVCheck.h"

namespace veltrane::test {
namespace {

constexpr int kSteps = 48;
// A row of `zaloga` as text: id, artikli_id, kol, poraba.
using TState = std::vector<std::string>;

// The file opened through a session.
class TSQLConnection : public TMRVCrashConnection {
 public:
  TSQLConnection(const std::string& name, TMRVDurability durability) {
    FSession.FDatabaseName = name;
    FSession.FDatabaseFileName = name;
    FSession.FDurability = durability;
    FSession.SetConnected(true);
  }
  ~TSQLConnection() override {
    try {
      FSession.SetConnected(false);
    } catch (const EMRVException& e) {
      ADD_FAILURE() << "the session cannot disconnect: " << e.Message();
    }
  }
  TMRVDiskDatabase& Database() override {
    return dynamic_cast<TMRVDiskDatabaseData&>(*FSession.FileDatabaseData()).Database();
  }
  void Run(const std::string& sql) {
    TMRVLocalSQLProcessor p{TMRVSQLQueryContext(&FSession)};
    p.PrepareStatement(sql);
    p.ExecuteQuery();
  }
  TState Rows() {
    TMRVLocalCursor c(FSession);
    c.FTableName = "zaloga";
    c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    c.SetIndexName("iId");
    TState rows;
    c.InternalFirst();
    TMRVVariant v;
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      std::string row;
      for (int f = 0; f < 4; ++f) {
        c.GetFieldValue(v, f, true);
        row += (f ? "," : "") + (v.IsNull() ? std::string("null") : std::to_string(v.AsInt64()));
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  TMRVLocalSession FSession;
};

class TSQLWorkload : public TMRVCrashWorkload {
 public:
  // `dir` receives the file as it is before each step.
  TSQLWorkload(const std::string& initial, const std::string& reference, TMRVTestDir& dir) {
    MRVCopyDatabase(initial, reference);
    TSQLConnection c(reference, TMRVDurability::drOff);
    FStates.push_back(c.Rows());
    std::mt19937 rng(17);
    int nextArticle = 1;
    for (int s = 1; s <= kSteps; ++s) {
      const TState& now = FStates.back();
      // The articles present now, from the rows.
      std::vector<int> articles;
      for (const std::string& r : now) articles.push_back(std::stoi(r.substr(r.find(',') + 1)));
      std::sort(articles.begin(), articles.end());
      articles.erase(std::unique(articles.begin(), articles.end()), articles.end());
      auto insert = [&](int count) {
        std::string sql = "insert into zaloga (artikli_id, kol, poraba) values ";
        for (int i = 0; i < count; ++i) {
          sql += (i ? ", (" : "(") + std::to_string(nextArticle) + ", " + std::to_string(1 + rng() % 50) + ", 0)";
          if (rng() % 2) ++nextArticle;
        }
        ++nextArticle;
        return sql;
      };
      auto pick = [&] { return articles.empty() ? 0 : articles[rng() % articles.size()]; };
      // A candidate: its statements, and whether they run as one transaction.
      auto candidate = [&](int attempt) -> std::pair<std::string, bool> {
        const int kind = articles.size() < 3 || attempt > 8 ? 0 : static_cast<int>(rng() % 4);
        if (kind == 0) return {insert(2 + static_cast<int>(rng() % 6)), false};
        if (kind == 1) {
          // An issue from every lot of an article, or from a range of lots.
          if (rng() % 2) return {"update zaloga set poraba = poraba + 1 where id >= " + std::to_string(rng() % 20), false};
          return {"update zaloga set poraba = poraba + " + std::to_string(1 + s) + " where artikli_id = " +
                      std::to_string(pick()),
                  false};
        }
        if (kind == 2) return {"delete from zaloga where artikli_id = " + std::to_string(pick()), false};
        return {insert(1 + static_cast<int>(rng() % 4)) + "; update zaloga set kol = kol + 1 where artikli_id = " +
                    std::to_string(pick()) + "; delete from zaloga where artikli_id = " + std::to_string(pick()),
                true};
      };
      // Every commit leaves rows the file never held before, so that the
      // rows tell how many commits a file holds: a candidate is tried in a
      // transaction that is rolled back, and taken only when it does.
      std::string sql;
      for (int attempt = 0;; ++attempt) {
        const auto [statements, transaction] = candidate(attempt);
        c.Run("start transaction; " + statements);
        const TState probe = c.Rows();
        c.Run("rollback");
        if (std::find(FStates.begin(), FStates.end(), probe) != FStates.end()) continue;
        sql = transaction ? "start transaction; " + statements + "; commit" : statements;
        break;
      }
      FBefore.push_back(dir.File("before" + std::to_string(s) + ".vdb"));
      MRVCopyDatabase(reference, FBefore.back());
      c.Run(sql);
      TState after = c.Rows();
      EXPECT_EQ(std::find(FStates.begin(), FStates.end(), after), FStates.end()) << sql;
      FSteps.push_back(sql);
      FStates.push_back(std::move(after));
    }
  }

  int StepCount() const override { return kSteps; }
  std::unique_ptr<TMRVCrashConnection> Open(const std::string& name, TMRVDurability durability) override {
    return std::make_unique<TSQLConnection>(name, durability);
  }
  void RunStep(TMRVCrashConnection& connection, int step) override {
    static_cast<TSQLConnection&>(connection).Run(FSteps[size_t(step - 1)]);
  }
  int CommittedSteps(TMRVCrashConnection& connection) override {
    const TState rows = static_cast<TSQLConnection&>(connection).Rows();
    for (int s = kSteps; s >= 0; --s) {
      if (FStates[size_t(s)] == rows) return s;
    }
    return -1;
  }
  void Verify(TMRVCrashConnection& connection, int step) override {
    EXPECT_EQ(static_cast<TSQLConnection&>(connection).Rows(), FStates[size_t(step)]);
  }
  void VerifyClosed(const std::string& name, int step) override {
    EXPECT_TRUE(tool::MRVCheckDatabase(name).Sound()) << "after " << step << " commits";
  }
  const std::vector<std::string>& Steps() const { return FSteps; }
  const TState& State(int step) const { return FStates[size_t(step)]; }
  const std::vector<std::string>& Before() const { return FBefore; }

 private:
  std::vector<std::string> FSteps;
  std::vector<TState> FStates;
  std::vector<std::string> FBefore;
};

TEST(MRVSQLCrash, KilledStatementsLeaveExactlyTheStatementsThatReturned) {
  MRVInitializeDiskEngine();
  MRVInstallExpressionEvaluator();
  TMRVTestDir dir;
  const std::string initial = dir.File("initial.vdb");
  {
    TMRVLocalSession creator;
    creator.FDatabaseName = initial;
    creator.FDatabaseFileName = initial;
    creator.FPageSize = 512;
    creator.CreateDatabase();
    TSQLConnection c(initial, TMRVDurability::drOff);
    c.Run("CREATE TABLE zaloga (id AUTOINCINTEGER, artikli_id INTEGER, kol INTEGER, poraba INTEGER, "
          "PRIMARY KEY iId (id), INDEX iAId (artikli_id))");
  }
  TSQLWorkload workload(initial, dir.File("reference.vdb"), dir);
  size_t most = 0;
  for (int s = 0; s <= kSteps; ++s) most = std::max(most, workload.State(s).size());
  EXPECT_GE(most, 20u);
  const int rolledBack = MRVRunKillTest(workload, initial, dir.File("kill.vdb"),
                                        {.Runs = 200,
                                         .Seed = 43,
                                         .MaxPause = std::chrono::milliseconds(20),
                                         .LeaveForChildEvery = 4,
                                         .PauseFromOpen = true,
                                         .Before = &workload.Before()});
  // How many kills landed inside a commit is recorded, not required: most
  // land while a statement works, before its commit begins.
  RecordProperty("RolledBack", rolledBack);
  std::printf("SQL kill test: %d steps, up to %zu rows, %d of 200 openings rolled a statement back\n", kSteps, most,
              rolledBack);
  TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr);
}

}  // namespace
}  // namespace veltrane::test
