// Sessions on a database file: one writing process (the holder of the
// session bytes) and read-only others, what happens when the writer dies,
// automatic commits, batch updates, transactions across tables and several
// sessions of one process sharing their uncommitted changes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <filesystem>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DiskSessionTestUtil.h"
#include "MRVCrashHarness.h"
#include "base/MRVSystem.h"
#include "storage/MRVDiskDatabaseData.h"

namespace veltrane::test {
namespace {

// The application's configuration: three connections.
class SessionsTest : public DiskSessionTest {
 protected:
  SessionsTest() { MaxConnections = 3; }

  static TMRVDiskDatabaseData& Data(TMRVLocalSession& s) { return dynamic_cast<TMRVDiskDatabaseData&>(*s.DatabaseData()); }
  // The commit counter of the file's header.
  static int32_t Commits(TMRVLocalSession& s) { return Data(s).PageManager().GetDBHeader().State; }
};

std::string Name(int64_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "n%05lld", static_cast<long long>(id));
  return text;
}

Row MakeRow(int64_t id, int64_t quantity = 1) { return {id, Name(id), quantity, double(id) / 4, id % 2 == 0}; }

std::vector<Row> Rows(int64_t from, int64_t to) {
  std::vector<Row> rows;
  for (int64_t id = from; id <= to; ++id) rows.push_back(MakeRow(id));
  return rows;
}

// The table holds exactly `want` (ordered by id), read through both indexes.
bool Holds(TMRVLocalSession& s, const std::string& table, const std::vector<Row>& want) {
  auto c = std::make_unique<TMRVLocalCursor>(s);
  c->FTableName = table;
  c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  // Names follow the ids, so both orders are the same.
  return c->GetRecordCount() == int64_t(want.size()) && Same(ReadAll(*c, "pk_" + table), want) &&
         Same(ReadAll(*c, "po_nazivu"), want);
}

// Byte ranges of the file that another handle holds locked, probed through a
// handle of our own: with the writer idle, its session bytes.
std::vector<std::pair<off_t, off_t>> LockedRanges(int fd, off_t size) {
  std::vector<std::pair<off_t, off_t>> ranges;
  off_t from = 0;
  while (from < size) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = from;
    probe.l_len = size - from;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) break;
    const off_t end = probe.l_len == 0 ? size : probe.l_start + probe.l_len;
    ranges.emplace_back(probe.l_start, end - probe.l_start);
    from = end;
  }
  return ranges;
}

bool LockRange(int fd, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Polling for byte locks does not wait in these tests.
class TNoSleep {
 public:
  TNoSleep() { MRVSetSleepFunction([](uint32_t) {}); }
  ~TNoSleep() { MRVSetSleepFunction(nullptr); }
};

void OpenDirect(TMRVDiskDatabase& db, const std::string& fileName) {
  bool readOnly = false, repairNeeded = false, multiUser = false;
  db.Open(fileName, {}, readOnly, repairNeeded, false, multiUser);
}

// (The writer is the child: a forked process shares its parent's open files.)
TEST_F(SessionsTest, ASecondProcessIsReadOnlySeesWhatWasCommittedAndChangesNothing) {
  TMRVChild writer([&](TMRVChild& self) {
    auto s = Connect();
    if (s->FReadOnly) return 1;
    if (s->FMaxSessionCount != 3) return 2;
    // The writer's own probe counts its session bytes.
    if (s->GetDBFileConnectionsCount() != 3) return 3;
    CreateTable(*s, "artikli");
    auto c = Open(*s, "artikli");
    for (const Row& r : Rows(1, 3)) {
      if (Insert(*c, r) != 0) return 4;
    }
    // Not committed yet: nobody else sees it.
    s->StartTransaction();
    if (Insert(*c, MakeRow(4)) != 0) return 5;
    self.Ready();
    self.WaitGo();
    // The writer goes on writing.
    s->Commit(false);
    if (Insert(*c, MakeRow(5)) != 0) return 6;
    return Holds(*s, "artikli", Rows(1, 5)) ? 0 : 7;
  });
  ASSERT_TRUE(writer.WaitReady());
  const std::vector<uint8_t> before = ReadRaw(FileName);
  {
    auto s = Connect();
    EXPECT_TRUE(s->FReadOnly);
    EXPECT_EQ(s->GetDBFileConnectionsCount(), 3);
    EXPECT_TRUE(Holds(*s, "artikli", Rows(1, 3)));
    auto c = Open(*s, "artikli");
    EXPECT_NE(Insert(*c, MakeRow(9)), 0);
    EXPECT_NE(CodeOf([&] { CreateTable(*s, "drugi"); }), 0);
    EXPECT_NE(CodeOf([&] { s->TruncateDatabase(); }), 0);
    s->StartTransaction();
    EXPECT_NE(Insert(*c, MakeRow(10)), 0);
    s->Rollback();
    // A later session of the reader takes its flag, whatever it asks for.
    auto second = NewSession();
    second->FReadOnly = false;
    second->SetConnected(true);
    EXPECT_TRUE(second->FReadOnly);
  }
  EXPECT_EQ(ReadRaw(FileName), before) << "the reader wrote nothing";
  writer.Go();
  EXPECT_EQ(writer.Wait(), 0);
}

TEST_F(SessionsTest, WhenTheWriterDiesTheNextProcessToConnectWrites) {
  TMRVChild writer([&](TMRVChild& self) {
    auto s = Connect();
    if (s->FReadOnly) return 1;
    CreateTable(*s, "artikli");
    auto c = Open(*s, "artikli");
    for (const Row& r : Rows(1, 3)) {
      if (Insert(*c, r) != 0) return 2;
    }
    self.Ready();
    self.WaitGo();
    ::raise(SIGKILL);  // no disconnect, no close
    return 3;
  });
  ASSERT_TRUE(writer.WaitReady());
  auto early = Connect();
  EXPECT_TRUE(early->FReadOnly);
  EXPECT_EQ(early->GetDBFileConnectionsCount(), 3);
  EXPECT_TRUE(Holds(*early, "artikli", Rows(1, 3)));
  writer.Go();
  EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
  EXPECT_EQ(early->GetDBFileConnectionsCount(), 0) << "the dead writer's locks went with it";

  // A later session of the read-only process takes the session bytes but the
  // process stays read-only until all its sessions are gone.
  auto later = Connect();
  EXPECT_TRUE(later->FReadOnly);
  EXPECT_EQ(later->GetDBFileConnectionsCount(), 3);
  EXPECT_NE(Insert(*Open(*later, "artikli"), MakeRow(4)), 0);
  TMRVChild other([&](TMRVChild&) { return Connect()->FReadOnly ? 0 : 1; });
  EXPECT_EQ(other.Wait(), 0) << "while this process holds the session bytes it is the only candidate writer";
  early->SetConnected(false);
  later->SetConnected(false);

  auto next = Connect();
  EXPECT_FALSE(next->FReadOnly);
  ASSERT_EQ(Insert(*Open(*next, "artikli"), MakeRow(4)), 0);
  EXPECT_TRUE(Holds(*next, "artikli", Rows(1, 4)));
}

TEST_F(SessionsTest, AFileOpenedExclusivelyCannotBeOpenedByAnotherProcess) {
  TMRVChild owner([&](TMRVChild& self) {
    auto s = NewSession();
    s->FExclusive = true;
    s->SetConnected(true);
    self.Ready();
    self.WaitGo();
    return s->FReadOnly ? 1 : 0;
  });
  ASSERT_TRUE(owner.WaitReady());
  auto s = NewSession();
  EXPECT_NE(CodeOf([&] { s->SetConnected(true); }), 0);
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(TMRVDatabaseRegistry::Instance().FileDatabaseCount(), 0);
  owner.Go();
  EXPECT_EQ(owner.Wait(), 0);
}

// Taking the session bytes is guarded by the sessions-file lock: without it
// the connect fails before looking, and a connect that cannot take every
// byte keeps none of them.
TEST_F(SessionsTest, TheSessionBytesAreTakenWholeUnderTheSessionsFileLockOrNotAtAll) {
  TNoSleep noSleep;
  {
    TMRVChild holder([&](TMRVChild& self) {
      TMRVDiskDatabase db;
      OpenDirect(db, FileName);
      if (!db.ActiveSessionsFile().Handle().LockFile()) return 1;
      self.Ready();
      self.WaitGo();
      return 0;
    });
    ASSERT_TRUE(holder.WaitReady());
    auto s = NewSession();
    EXPECT_EQ(CodeOf([&] { s->SetConnected(true); }), 20240);
    EXPECT_FALSE(s->Connected());
    EXPECT_EQ(TMRVDatabaseRegistry::Instance().FileDatabaseCount(), 0) << "the failed connect closed the file";
    holder.Go();
    EXPECT_EQ(holder.Wait(), 0);
  }
  {
    TMRVChild holder([&](TMRVChild& self) {
      TMRVDiskDatabase db;
      OpenDirect(db, FileName);
      TMRVInternalDBDirectAccessFile& bytes = db.ActiveSessionsFile().Handle();
      if (!bytes.LockByte(2)) return 1;
      self.Ready();
      self.WaitGo();
      // The other process kept none of the bytes it managed to lock.
      return bytes.IsByteLocked(0) || bytes.IsByteLocked(1) ? 2 : 0;
    });
    ASSERT_TRUE(holder.WaitReady());
    TMRVDiskDatabase db;
    OpenDirect(db, FileName);
    EXPECT_FALSE(db.ActiveSessionsFile().LockSessionBytes());
    EXPECT_FALSE(db.ActiveSessionsFile().SingleUserConnect());
    holder.Go();
    EXPECT_EQ(holder.Wait(), 0);
  }
}

// A process can open the file read-write and still find the session bytes
// held (here by a plain handle of another process): it is not the writer, and
// nothing it does reaches the file.
TEST_F(SessionsTest, AProcessThatIsNotTheWriterRefusesChangesThroughAReadWriteHandle) {
  {
    auto s = Connect();
    CreateTable(*s, "artikli");
    ASSERT_EQ(Insert(*Open(*s, "artikli"), MakeRow(1)), 0);
  }
  TMRVChild holder([&](TMRVChild& self) {
    const int fd = ::open(FileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 1;
    self.Ready();  // the parent connects as the writer ...
    self.WaitGo();
    const auto ranges = LockedRanges(fd, ::lseek(fd, 0, SEEK_END));
    if (ranges.empty()) return 2;
    self.Ready();  // ... and disconnects again
    self.WaitGo();
    for (const auto& [start, length] : ranges) {
      if (!LockRange(fd, start, length)) return 3;
    }
    self.Ready();
    self.WaitGo();
    ::close(fd);
    return 0;
  });
  ASSERT_TRUE(holder.WaitReady());
  auto probe = Connect();
  holder.Go();
  ASSERT_TRUE(holder.WaitReady());
  probe->SetConnected(false);
  holder.Go();
  ASSERT_TRUE(holder.WaitReady());

  auto s = Connect();
  EXPECT_TRUE(s->FReadOnly);
  EXPECT_EQ(Data(*s).Database().PageManager().File().AccessMode(), TMRVAccessMode::amReadWrite);
  EXPECT_EQ(s->GetDBFileConnectionsCount(), 3);
  const std::vector<uint8_t> before = ReadRaw(FileName);
  auto c = Open(*s, "artikli");
  EXPECT_NE(Insert(*c, MakeRow(2)), 0);
  EXPECT_NE(CodeOf([&] { CreateTable(*s, "drugi"); }), 0);
  EXPECT_NE(CodeOf([&] { s->TruncateDatabase(); }), 0);
  EXPECT_NE(CodeOf([&] { Data(*s).PageManager().AddPage(0, ptTableMetaData); }), 0);
  Data(*s).GetNewObjectId();
  EXPECT_EQ(ReadRaw(FileName), before) << "not a byte written";
  c.reset();
  s->SetConnected(false);
  holder.Go();
  EXPECT_EQ(holder.Wait(), 0);

  s = Connect();
  EXPECT_FALSE(s->FReadOnly);
  EXPECT_EQ(Insert(*Open(*s, "artikli"), MakeRow(2)), 0);
}

TEST_F(SessionsTest, TransactionsCommitAndRollBackAcrossTablesAndSurviveReopening) {
  auto s = Connect();
  EXPECT_EQ(CodeOf([&] { s->Commit(false); }), 20229);
  EXPECT_EQ(CodeOf([&] { s->Rollback(); }), 20229);
  CreateTable(*s, "artikli");
  CreateTable(*s, "zaloga");
  auto a = Open(*s, "artikli");
  auto b = Open(*s, "zaloga");
  for (const Row& r : Rows(1, 5)) ASSERT_EQ(Insert(*a, r), 0);
  const std::vector<Row> base = Rows(1, 5);

  // Enough rows to split the indexes' pages, an update and a delete, and a
  // table created on the way (a structure change commits at once).
  const auto change = [&] {
    for (const Row& r : Rows(100, 399)) {
      ASSERT_EQ(Insert(*a, r), 0);
      ASSERT_EQ(Insert(*b, r), 0);
    }
    ASSERT_TRUE(MoveTo(*a, 1));
    a->InternalEdit();
    Fill(*a, MakeRow(1, 77));
    a->InternalPost(false);
    ASSERT_EQ(a->FErrorCode, 0);
    ASSERT_TRUE(MoveTo(*a, 2));
    a->InternalDelete();
    ASSERT_EQ(a->FErrorCode, 0);
  };
  s->StartTransaction();
  const int32_t commits = Commits(*s);
  change();
  CreateTable(*s, "dnevnik");
  ASSERT_EQ(Insert(*Open(*s, "dnevnik"), MakeRow(1)), 0);
  s->Rollback();
  EXPECT_FALSE(s->FInTransaction);
  EXPECT_EQ(Commits(*s), commits + 1) << "only the table's creation was committed";
  EXPECT_TRUE(Holds(*s, "artikli", base));
  EXPECT_TRUE(Holds(*s, "zaloga", {}));
  EXPECT_TRUE(Holds(*s, "dnevnik", {}));

  s->StartTransaction();
  change();
  ASSERT_EQ(Insert(*Open(*s, "dnevnik"), MakeRow(1)), 0);
  EXPECT_EQ(Commits(*s), commits + 1) << "nothing is committed before the transaction's end";
  s->Commit(false);
  EXPECT_EQ(Commits(*s), commits + 2);
  std::vector<Row> wantA = Rows(100, 399);
  wantA.insert(wantA.begin(), {MakeRow(1, 77), MakeRow(3), MakeRow(4), MakeRow(5)});
  const std::vector<Row> wantB = Rows(100, 399);
  a.reset();
  b.reset();
  s->SetConnected(false);

  const auto check = [&]() -> int {
    auto r = Connect();
    if (!Holds(*r, "artikli", wantA)) return 1;
    if (!Holds(*r, "zaloga", wantB)) return 2;
    if (!Holds(*r, "dnevnik", {MakeRow(1)})) return 3;
    return 0;
  };
  TMRVChild child([&](TMRVChild&) { return check(); });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(check(), 0);
}

TEST_F(SessionsTest, ABatchCommitsOnceAndACancelledBatchLeavesTheLastCommit) {
  auto s = Connect();
  CreateTable(*s, "artikli");
  auto c = Open(*s, "artikli");
  int32_t commits = Commits(*s);
  for (const Row& r : Rows(1, 5)) ASSERT_EQ(Insert(*c, r), 0);
  EXPECT_EQ(Commits(*s), commits + 5) << "each change outside a batch commits";

  commits = Commits(*s);
  c->BeginBatchUpdate();
  for (const Row& r : Rows(10, 59)) ASSERT_EQ(Insert(*c, r), 0);
  EXPECT_EQ(Commits(*s), commits);
  c->EndBatchUpdate();
  EXPECT_EQ(Commits(*s), commits + 1);
  std::vector<Row> want = Rows(1, 5);
  for (const Row& r : Rows(10, 59)) want.push_back(r);
  EXPECT_TRUE(Holds(*s, "artikli", want));

  c->BeginBatchUpdate();
  for (const Row& r : Rows(100, 119)) ASSERT_EQ(Insert(*c, r), 0);
  ASSERT_TRUE(MoveTo(*c, 3));
  c->InternalDelete();
  c->CancelBatchUpdate();
  EXPECT_EQ(Commits(*s), commits + 1);
  EXPECT_EQ(c->GetRecordCount(), int64_t(want.size()));
  EXPECT_TRUE(Holds(*s, "artikli", want));

  // Inside a transaction a batch does nothing of its own.
  s->StartTransaction();
  c->BeginBatchUpdate();
  ASSERT_EQ(Insert(*c, MakeRow(200)), 0);
  c->EndBatchUpdate();
  EXPECT_EQ(Commits(*s), commits + 1);
  s->Commit(false);
  EXPECT_EQ(Commits(*s), commits + 2);
  want.push_back(MakeRow(200));
  c.reset();
  s->SetConnected(false);
  s = Connect();
  EXPECT_TRUE(Holds(*s, "artikli", want));
}

// All sessions of a process on one file share one set of uncommitted pages.
TEST_F(SessionsTest, SessionsOfOneProcessShareTheirUncommittedChanges) {
  auto first = Connect();
  auto second = Connect();
  CreateTable(*first, "artikli");
  CreateTable(*first, "zaloga");
  {
    auto a = Open(*first, "artikli");
    auto b = Open(*second, "zaloga");
    first->StartTransaction();
    ASSERT_EQ(Insert(*a, MakeRow(10)), 0);
    // The second session's automatic commit writes the first one's change too.
    ASSERT_EQ(Insert(*b, MakeRow(20)), 0);
    first->Rollback();
    EXPECT_TRUE(Holds(*first, "artikli", {MakeRow(10)}));

    // A session that leaves with an open transaction while another stays
    // leaves its changes pending for the others.
    first->StartTransaction();
    ASSERT_EQ(Insert(*a, MakeRow(11)), 0);
  }
  first->SetConnected(false);
  {
    auto b = Open(*second, "zaloga");
    ASSERT_EQ(Insert(*b, MakeRow(21)), 0);
    // The last session to leave rolls its transaction back.
    second->StartTransaction();
    ASSERT_EQ(Insert(*b, MakeRow(22)), 0);
  }
  second->SetConnected(false);
  EXPECT_EQ(TMRVDatabaseRegistry::Instance().FileDatabaseCount(), 0);

  auto s = Connect();
  EXPECT_TRUE(Holds(*s, "artikli", {MakeRow(10), MakeRow(11)}));
  EXPECT_TRUE(Holds(*s, "zaloga", {MakeRow(20), MakeRow(21)}));
}

TEST_F(SessionsTest, OnlyAnExplicitFlushOrAFlushingCommitReachesTheDeviceWhenDurabilityIsOff) {
  TMRVFailingFileOps ops;
  TMRVFileOpsInstalled installed(ops);
  auto s = NewSession();
  s->FDurability = TMRVDurability::drOff;
  s->SetConnected(true);
  CreateTable(*s, "artikli");
  auto c = Open(*s, "artikli");
  struct Case {
    const char* What;
    std::function<void()> Run;
    bool Flushes;
  };
  int64_t id = 0;
  const std::vector<Case> cases = {
      {"an automatic commit", [&] { ASSERT_EQ(Insert(*c, MakeRow(++id)), 0); }, false},
      {"a batch", [&] {
         c->BeginBatchUpdate();
         ASSERT_EQ(Insert(*c, MakeRow(++id)), 0);
         c->EndBatchUpdate();
       }, false},
      {"Commit(false)", [&] {
         s->StartTransaction();
         ASSERT_EQ(Insert(*c, MakeRow(++id)), 0);
         s->Commit(false);
       }, false},
      {"Commit(true)", [&] {
         s->StartTransaction();
         ASSERT_EQ(Insert(*c, MakeRow(++id)), 0);
         s->Commit(true);
       }, true},
      {"FlushBuffers", [&] { s->FlushBuffers(); }, true},
  };
  for (const Case& k : cases) {
    ops.Reset();
    k.Run();
    EXPECT_EQ(ops.Syncs() > 0, k.Flushes) << k.What;
  }
  EXPECT_TRUE(Holds(*s, "artikli", Rows(1, id)));

  // With full durability (the default) every commit reaches the device.
  c.reset();
  s->SetConnected(false);
  s = Connect();
  ops.Reset();
  ASSERT_EQ(Insert(*Open(*s, "artikli"), MakeRow(++id)), 0);
  EXPECT_GT(ops.Syncs(), 0);
}

TEST_F(SessionsTest, TruncatingCutsTheFileAfterItsLastPageInUseAndWaitsForPendingChanges) {
  auto s = Connect();
  CreateTable(*s, "artikli");
  CreateTable(*s, "zaloga");
  auto a = Open(*s, "artikli");
  auto b = Open(*s, "zaloga");
  ASSERT_EQ(Insert(*a, MakeRow(1)), 0);
  b->BeginBatchUpdate();
  for (const Row& r : Rows(1, 600)) ASSERT_EQ(Insert(*b, r), 0);
  b->EndBatchUpdate();
  // Emptying the big table frees its pages but leaves them in the file.
  b->BeginBatchUpdate();
  for (int64_t id = 1; id <= 600; ++id) {
    ASSERT_TRUE(MoveTo(*b, id));
    b->InternalDelete();
    ASSERT_EQ(b->FErrorCode, 0);
  }
  b->EndBatchUpdate();
  const auto size = [&] { return std::filesystem::file_size(FileName); };
  const uintmax_t before = size();

  s->StartTransaction();
  ASSERT_EQ(Insert(*a, MakeRow(2)), 0);
  EXPECT_EQ(CodeOf([&] { s->TruncateDatabase(); }), 31410);
  s->Rollback();
  s->TruncateDatabase();
  EXPECT_LT(size(), before);
  TMRVDiskPageManager& pm = Data(*s).PageManager();
  EXPECT_EQ(size(), pm.Image().OffsetToFirstPage() + uint64_t(pm.GetDBHeader().LastUsedPageNo + 1) * pm.PageSize());
  a.reset();
  b.reset();
  s->SetConnected(false);
  s = Connect();
  EXPECT_TRUE(Holds(*s, "artikli", {MakeRow(1)}));
  EXPECT_TRUE(Holds(*s, "zaloga", {}));
}

// Every piece of work on a file runs under its database's one lock, so
// sessions on several threads take turns.
TEST_F(SessionsTest, SessionsOnSeveralThreadsShareOneFile) {
  {
    auto s = Connect();
    CreateTable(*s, "artikli");
    CreateTable(*s, "zaloga");
  }
  constexpr int kThreads = 4;
  constexpr int64_t kRows = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        auto s = Connect();
        auto c = Open(*s, t % 2 == 0 ? "artikli" : "zaloga");
        for (int64_t i = 0; i < kRows; ++i) {
          if (Insert(*c, MakeRow(t * 1000 + i)) != 0) ++failures;
        }
        c.reset();
        s->SetConnected(false);
      } catch (...) {
        ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<Row> even, odd;
  for (int t = 0; t < kThreads; ++t) {
    for (int64_t i = 0; i < kRows; ++i) (t % 2 == 0 ? even : odd).push_back(MakeRow(t * 1000 + i));
  }
  auto s = Connect();
  EXPECT_TRUE(Holds(*s, "artikli", even));
  EXPECT_TRUE(Holds(*s, "zaloga", odd));
}

// A cursor left open when its session disconnects is closed with it and
// refuses further use; it is destroyed safely after the session and its
// database are gone.
TEST_F(SessionsTest, CursorsCloseWithTheirSession) {
  auto s = Connect();
  CreateTable(*s, "artikli");
  auto c = Open(*s, "artikli");
  ASSERT_EQ(Insert(*c, MakeRow(1)), 0);
  auto other = std::make_unique<TMRVLocalCursor>(*s);
  other->FTableName = "artikli";
  s->SetConnected(false);
  EXPECT_EQ(TMRVDatabaseRegistry::Instance().FileDatabaseCount(), 0);
  EXPECT_FALSE(c->FIsOpen);
  EXPECT_NE(CodeOf([&] { c->OpenTableByFieldDefs(nullptr, nullptr, nullptr); }), 0);
  EXPECT_NE(CodeOf([&] { other->GetRecordCount(); }), 0);
  s.reset();
  c.reset();
  other.reset();
  s = Connect();
  EXPECT_TRUE(Holds(*s, "artikli", {MakeRow(1)}));
}

// A commit that fails part-way (the device full for a moment) is undone at
// once by its writer, wherever in the commit the failure strikes: the
// writer's own reads, another process's reads beside the live writer and
// the writer's next commits all find the last commit. (The writer is the
// child.)
TEST_F(SessionsTest, ACommitThatFailsPartWayIsUndoneAtOnceForEveryReader) {
  constexpr int64_t kRows = 30;
  {
    auto s = Connect();
    CreateTable(*s, "artikli");
    auto c = Open(*s, "artikli");
    for (const Row& r : Rows(1, 20)) ASSERT_EQ(Insert(*c, r), 0);
  }
  // The failure strikes the commit's third file call (its header), the one
  // in the middle (a page) and the fourth from its end.
  constexpr int kPoints = 3;
  TMRVChild writer([&](TMRVChild& self) {
    ::alarm(60);
    TMRVFailingFileOps ops;
    auto s = Connect();
    if (s->FReadOnly) return 1;
    auto c = Open(*s, "artikli");
    int64_t committed = 20;
    auto transaction = [&] {
      s->StartTransaction();
      for (const Row& r : Rows(committed + 1, committed + kRows)) {
        if (Insert(*c, r) != 0) return false;
      }
      return true;
    };
    // The file calls of such a commit.
    if (!transaction()) return 2;
    int64_t calls = 0;
    {
      TMRVFileOpsInstalled installed(ops);
      ops.Reset();
      s->Commit(false);
      calls = ops.Calls();
    }
    committed += kRows;
    for (const int64_t n : {int64_t{3}, calls / 2, calls - 3}) {
      if (!transaction()) return 3;
      bool failed = false;
      {
        TMRVFileOpsInstalled installed(ops);
        ops.Reset();
        ops.FailRun(n, 2);
        try {
          s->Commit(false);
        } catch (const EMRVException&) {
          failed = true;
        }
      }
      if (!failed) return 4;
      s->Rollback();
      if (!Holds(*s, "artikli", Rows(1, committed))) return 5;
      self.Ready();
      self.WaitGo();
      // The same rows commit now, and so do others after them.
      if (!transaction()) return 6;
      s->Commit(false);
      committed += kRows;
      if (Insert(*c, MakeRow(committed + 1)) != 0) return 7;
      auto d = Open(*s, "artikli");
      if (!MoveTo(*d, committed + 1)) return 8;
      d->InternalDelete();
      if (d->FErrorCode != 0) return 8;
      if (!Holds(*s, "artikli", Rows(1, committed))) return 9;
    }
    return 0;
  });
  for (int point = 0; point < kPoints; ++point) {
    ASSERT_TRUE(writer.WaitReady(60000)) << "the writer stopped before point " << point;
    {
      auto r = Connect();
      EXPECT_TRUE(r->FReadOnly);
      EXPECT_TRUE(Holds(*r, "artikli", Rows(1, 20 + kRows * (point + 1)))) << "point " << point;
    }
    writer.Go();
  }
  EXPECT_EQ(writer.Wait(), 0);
  auto s = Connect();
  EXPECT_TRUE(Holds(*s, "artikli", Rows(1, 20 + kRows * (kPoints + 1))));
}

// Scans in another process while the writer commits in a loop find only
// committed states. Each commit adds the rows with the next ids, so a
// committed state is the rows 1 to a multiple of the commit's size: the
// record count and each index's scan must show one (a scan may see commits
// that ended while it ran, never a part of one). Scans run on fresh
// connections and on one that stays open, until the writer has committed a
// number of times beside them; scans, commits and time are all bounded.
TEST_F(SessionsTest, ScansInAnotherProcessSeeOnlyCommittedStatesWhileTheWriterCommits) {
  constexpr int64_t kRows = 100;
  constexpr int kMaxCommits = 400;
  constexpr int kCommitsBesideScans = 40;
  constexpr int kMaxScans = 400;
  constexpr auto kMaxTime = std::chrono::seconds(40);
  {
    auto s = Connect();
    CreateTable(*s, "artikli");
  }
  // Shared with the writer: whether to stop, and its commits so far.
  struct TShared {
    std::atomic<int> Stop;
    std::atomic<int> Commits;
  };
  void* mapped = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* shared = new (mapped) TShared{};
  TMRVChild writer([&](TMRVChild& self) {
    ::alarm(120);
    auto s = NewSession();
    s->FDurability = TMRVDurability::drOff;
    s->SetConnected(true);
    if (s->FReadOnly) return 1;
    auto c = Open(*s, "artikli");
    for (int k = 0; k < kMaxCommits && shared->Stop.load() == 0; ++k) {
      s->StartTransaction();
      for (const Row& r : Rows(k * kRows + 1, (k + 1) * kRows)) {
        if (Insert(*c, r) != 0) return 2;
      }
      s->Commit(false);
      shared->Commits.store(k + 1);
      if (k == 0) self.Ready();
    }
    return 0;
  });
  ASSERT_TRUE(writer.WaitReady(60000));
  const int firstCommits = shared->Commits.load();
  const auto started = std::chrono::steady_clock::now();
  int64_t largest = 0;
  int scans = 0;
  // The first half of the scans connect afresh (a process's sessions share
  // one connection to the file, so none stays open meanwhile); the second
  // half share one connection that stays open.
  std::unique_ptr<TMRVLocalSession> kept;
  for (; scans < kMaxScans && !HasFailure() && shared->Commits.load() - firstCommits < kCommitsBesideScans &&
         std::chrono::steady_clock::now() - started < kMaxTime;
       ++scans) {
    const bool keep = shared->Commits.load() - firstCommits >= kCommitsBesideScans / 2;
    if (keep && !kept) kept = Connect();
    std::unique_ptr<TMRVLocalSession> fresh;
    TMRVLocalSession& s = keep ? *kept : *(fresh = Connect());
    const std::string how = std::string(keep ? "kept" : "fresh") + " scan " + std::to_string(scans);
    EXPECT_TRUE(s.FReadOnly) << how;
    try {
      auto c = Open(s, "artikli");
      const int64_t count = c->GetRecordCount();
      EXPECT_EQ(count % kRows, 0) << how << ": " << count << " records";
      for (const char* index : {"pk_artikli", "po_nazivu"}) {
        const std::vector<Row> rows = ReadAll(*c, index);
        const int64_t seen = int64_t(rows.size());
        EXPECT_EQ(seen % kRows, 0) << how << ", " << index << ": " << seen << " rows";
        EXPECT_GE(seen, count) << how << ", " << index;
        EXPECT_TRUE(Same(rows, Rows(1, seen))) << how << ", " << index;
        largest = std::max(largest, seen);
      }
    } catch (const EMRVException& e) {
      ADD_FAILURE() << how << ": " << e.Message();
    }
  }
  kept.reset();
  const int commitsBeside = shared->Commits.load() - firstCommits;
  shared->Stop.store(1);
  EXPECT_EQ(writer.Wait(), 0);
  const int commits = shared->Commits.load();
  ::munmap(mapped, sizeof(TShared));
  EXPECT_GT(commitsBeside, 1) << "the scans ran beside commits";
  std::printf("%d scans beside %d commits of %lld rows in %.1f s; the largest state seen had %lld rows\n", scans,
              commitsBeside, static_cast<long long>(kRows),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              static_cast<long long>(largest));
  auto s = Connect();
  EXPECT_TRUE(Holds(*s, "artikli", Rows(1, commits * kRows)));
}

// A writer that cannot create the rollback journal beside the file (a
// read-only folder; here a file layer refuses it, as such a folder would
// refuse even root) opens the file read-only, and a change says why.
TEST_F(SessionsTest, WithoutARollbackJournalTheFileOpensReadOnlyAndAChangeSaysWhy) {
  {
    auto s = Connect();
    CreateTable(*s, "artikli");
    auto c = Open(*s, "artikli");
    ASSERT_EQ(Insert(*c, MakeRow(1)), 0);
  }
  class TNoJournalOps : public TMRVFileOps {
   public:
    bool CreateFile(const std::string&) override {
      errno = EACCES;
      return false;
    }
  } ops;
  TMRVFileOpsInstalled installed(ops);
  auto s = Connect();
  EXPECT_TRUE(s->FReadOnly);
  auto c = Open(*s, "artikli");
  EXPECT_NE(Insert(*c, MakeRow(2)), 0);
  EXPECT_NE(c->ErrorMessage().find("rollback journal"), std::string::npos) << c->ErrorMessage();
  EXPECT_NE(c->ErrorMessage().find(std::strerror(EACCES)), std::string::npos) << c->ErrorMessage();
  EXPECT_TRUE(Holds(*s, "artikli", {MakeRow(1)}));
  EXPECT_FALSE(std::filesystem::exists(MRVJournalFileName(FileName)));
}

// The journal is made when a connection first writes: when the folder
// refuses it only then (here a page written out while a batch grows the
// file), the change that needed it fails with the journal's clear error,
// never a bare "Error adding record", and the file keeps its last commit.
TEST_F(SessionsTest, AJournalThatCannotBeMadeLaterFailsTheChangeWithItsError) {
  {
    auto s = Connect();
    CreateTable(*s, "artikli");
    auto c = Open(*s, "artikli");
    ASSERT_EQ(Insert(*c, MakeRow(1)), 0);
  }
  auto s = Connect();
  auto c = Open(*s, "artikli");
  ASSERT_FALSE(s->FReadOnly);
  class TNoJournalOps : public TMRVFileOps {
   public:
    bool CreateFile(const std::string&) override {
      errno = EACCES;
      return false;
    }
  } ops;
  {
    TMRVFileOpsInstalled installed(ops);
    c->BeginBatchUpdate();
    int32_t code = 0;
    for (int64_t id = 2; id < 20000 && code == 0; ++id) code = Insert(*c, MakeRow(id));
    c->CancelBatchUpdate();
    EXPECT_NE(code, 0) << "the file grew without a journal";
    EXPECT_NE(code, -1) << "a bare 'Error adding record'";
    EXPECT_NE(c->ErrorMessage().find("rollback journal"), std::string::npos) << code << " " << c->ErrorMessage();
    EXPECT_NE(c->ErrorMessage().find(std::strerror(EACCES)), std::string::npos) << c->ErrorMessage();
  }
  c.reset();
  s->SetConnected(false);
  s = Connect();
  EXPECT_TRUE(Holds(*s, "artikli", {MakeRow(1)}));
}

TEST(MemorySessions, HaveNoFileConnections) {
  TMRVLocalSession s;
  s.FDatabaseName = "MEMORY";
  s.SetConnected(true);
  EXPECT_EQ(s.GetDBFileConnectionsCount(), 0);
  EXPECT_FALSE(s.FReadOnly);
}

}  // namespace
}  // namespace veltrane::test
