// Crash-test harness: file layers that make writes fail or play a power
// failure, and drivers that run a known sequence of commits on a database
// file while crashing it (a killed child process, a failing write, a power
// failure), then open it again and have the workload verify that it holds
// exactly the commits that had returned.
//
// A workload knows its commits, how it opens a file (directly, or through a
// session with its cursors) and how to check a file after any number of
// them; the drivers know nothing of pages, sessions or tables, so the same
// drivers serve a page-level workload and a table-level one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/MRVFileOps.h"
#include "storage/MRVDiskEngine.h"
#include "storage/MRVJournal.h"
#include "support/MRVTestFiles.h"

namespace veltrane::test {

// ---- file layers ----

// Installs a file layer for the scope.
class TMRVFileOpsInstalled {
 public:
  explicit TMRVFileOpsInstalled(TMRVFileOps& ops) { FOld = MRVSetFileOps(&ops); }
  TMRVFileOpsInstalled(const TMRVFileOpsInstalled&) = delete;
  TMRVFileOpsInstalled& operator=(const TMRVFileOpsInstalled&) = delete;
  ~TMRVFileOpsInstalled() { MRVSetFileOps(FOld); }

 private:
  TMRVFileOps* FOld;
};

// Counts the calls that change files (writes, size changes, flushes) and
// makes the Nth one fail: only that one, or (sticky) that one and every later
// one, as a device that went away. Flushes do not reach the device: no power
// fails in these tests, and the tests run faster.
class TMRVFailingFileOps : public TMRVFileOps {
 public:
  void FailAt(int64_t n, bool sticky) {
    FFailAt = n;
    FSticky = sticky;
    FRunEnd = 0;
  }
  // Makes `count` calls from the Nth on fail with `error`, then lets the
  // calls through again: a device that was full for a moment (a failed write
  // is tried once more before it is given up, so two make a write fail).
  void FailRun(int64_t n, int64_t count, int error = ENOSPC) {
    FFailAt = n;
    FSticky = true;
    FRunEnd = n + count;
    FError = error;
  }
  void Reset() {
    FCalls = 0;
    FFailAt = 0;
    FFailed = 0;
    FSyncs = 0;
    FRunEnd = 0;
    FError = EIO;
  }
  int64_t Calls() const { return FCalls; }
  int64_t Failed() const { return FFailed; }
  // Flushes of files and of directories since the last Reset.
  int64_t Syncs() const { return FSyncs; }

  bool WriteAt(int fd, std::span<const uint8_t> buffer, uint64_t offset) override {
    return !Fails() && TMRVFileOps::WriteAt(fd, buffer, offset);
  }
  bool Truncate(int fd, uint64_t size) override { return !Fails() && TMRVFileOps::Truncate(fd, size); }
  bool Sync(int) override {
    ++FSyncs;
    return !Fails();
  }
  bool SyncDirectory(const std::string&) override {
    ++FSyncs;
    return !Fails();
  }

 private:
  bool Fails() {
    ++FCalls;
    if (FFailAt <= 0 || FCalls < FFailAt || (!FSticky && FCalls > FFailAt)) return false;
    if (FRunEnd > 0 && FCalls >= FRunEnd) return false;
    ++FFailed;
    errno = FError;
    return true;
  }
  int64_t FCalls = 0;
  int64_t FFailAt = 0;
  int64_t FFailed = 0;
  int64_t FSyncs = 0;
  int64_t FRunEnd = 0;
  int FError = EIO;
  bool FSticky = false;
};

// A power failure. The layer passes every call through, but remembers for
// each watched file what was made durable (its content at its last flush,
// its name once its directory was flushed) and the writes and size changes
// since. After CutPower(n) the nth call and every later one fail, as the
// machine stopped there; Crash then leaves each file as the device would:
// the durable content plus a random subset of the later changes, each write
// kept or lost sector by sector (512 bytes), so pages are torn.
class TMRVPowerFailFileOps : public TMRVFileOps {
 public:
  static constexpr uint64_t kSector = 512;

  // Watches a file; its present content (or its absence) counts as durable.
  void Watch(const std::string& name) {
    TFile f;
    f.Name = name;
    f.Exists = f.DurablyExists = std::filesystem::exists(name);
    if (f.Exists) f.Durable = ReadRaw(name);
    FFiles.push_back(std::move(f));
  }
  void CutPower(int64_t n) { FCutAt = n; }
  int64_t Calls() const { return FCalls; }
  bool PowerCut() const { return FCutAt > 0 && FCalls >= FCutAt; }

  // Leaves every watched file as the device would hold it after the failure.
  void Crash(std::mt19937_64& rng) {
    for (TFile& f : FFiles) {
      bool exists = f.DurablyExists || (std::filesystem::exists(f.Name) && rng() % 2 == 0);
      std::vector<uint8_t> content = f.DurablyExists ? f.Durable : std::vector<uint8_t>();
      if (exists) {
        for (const TOp& op : f.Pending) {
          if (op.Write) {
            for (uint64_t at = op.Offset; at < op.Offset + op.Bytes.size();) {
              const uint64_t end = std::min<uint64_t>((at / kSector + 1) * kSector, op.Offset + op.Bytes.size());
              if (rng() % 2 == 0) {
                if (content.size() < end) content.resize(end);
                std::copy(op.Bytes.begin() + (at - op.Offset), op.Bytes.begin() + (end - op.Offset),
                          content.begin() + at);
              }
              at = end;
            }
          } else if (rng() % 2 == 0) {
            content.resize(op.Offset);
          }
        }
      }
      std::filesystem::remove(f.Name);
      if (exists) WriteRaw(f.Name, content);
    }
    FFiles.clear();
  }

  bool WriteAt(int fd, std::span<const uint8_t> buffer, uint64_t offset) override {
    if (Cut()) return false;
    if (TFile* f = Find(fd)) f->Pending.push_back({true, offset, {buffer.begin(), buffer.end()}});
    return TMRVFileOps::WriteAt(fd, buffer, offset);
  }
  bool Truncate(int fd, uint64_t size) override {
    if (Cut()) return false;
    if (TFile* f = Find(fd)) f->Pending.push_back({false, size, {}});
    return TMRVFileOps::Truncate(fd, size);
  }
  bool Sync(int fd) override {
    if (Cut()) return false;
    if (TFile* f = Find(fd)) {
      f->Durable = ReadRaw(f->Name);
      f->Pending.clear();
    }
    return true;  // the device is simulated: no real flush needed
  }
  bool SyncDirectory(const std::string&) override {
    if (Cut()) return false;
    for (TFile& f : FFiles) {
      const bool exists = std::filesystem::exists(f.Name);
      if (exists && !f.DurablyExists) f.Durable.clear();
      f.DurablyExists = exists;
    }
    return true;
  }

 private:
  struct TOp {
    bool Write;
    uint64_t Offset;  // the new size for a size change
    std::vector<uint8_t> Bytes;
  };
  struct TFile {
    std::string Name;
    bool Exists = false;
    bool DurablyExists = false;
    std::vector<uint8_t> Durable;
    std::vector<TOp> Pending;
  };
  bool Cut() {
    ++FCalls;
    if (FCutAt <= 0 || FCalls < FCutAt) return false;
    errno = EIO;
    return true;
  }
  TFile* Find(int fd) {
    struct stat byFd {};
    if (::fstat(fd, &byFd) != 0) return nullptr;
    for (TFile& f : FFiles) {
      struct stat byName {};
      if (::stat(f.Name.c_str(), &byName) == 0 && byName.st_ino == byFd.st_ino && byName.st_dev == byFd.st_dev) {
        if (!f.Exists) {
          f.Exists = true;  // created since it was watched: nothing of it is durable
          f.Durable.clear();
        }
        return &f;
      }
    }
    return nullptr;
  }
  std::vector<TFile> FFiles;
  int64_t FCalls = 0;
  int64_t FCutAt = 0;
};

// ---- workloads and drivers ----

inline void MRVOpenWriter(TMRVDiskDatabase& db, const std::string& name, TMRVDurability durability) {
  bool readOnly = false;
  bool repair = false;
  bool multiUser = false;
  db.PageManager().SetDurability(durability);
  db.Open(name, {}, readOnly, repair, false, multiUser);
  EXPECT_FALSE(readOnly);
  EXPECT_FALSE(repair) << "a recovered file never needs repair";
}

// A database file a workload has open as its writer; closing it is
// destroying it.
class TMRVCrashConnection {
 public:
  virtual ~TMRVCrashConnection() = default;
  // The open file's database, whatever opened it.
  virtual TMRVDiskDatabase& Database() = 0;
};

// A database file opened directly, with no session around it.
class TMRVDiskCrashConnection : public TMRVCrashConnection {
 public:
  TMRVDiskCrashConnection(const std::string& name, TMRVDurability durability) { MRVOpenWriter(FDb, name, durability); }
  TMRVDiskDatabase& Database() override { return FDb; }

 private:
  TMRVDiskDatabase FDb;
};

// A known sequence of commits on a database file.
class TMRVCrashWorkload {
 public:
  virtual ~TMRVCrashWorkload() = default;
  virtual int StepCount() const = 0;
  // Opens the file as its writer (rolling back what its journal holds).
  virtual std::unique_ptr<TMRVCrashConnection> Open(const std::string& name, TMRVDurability durability) {
    return std::make_unique<TMRVDiskCrashConnection>(name, durability);
  }
  // Makes and commits the changes of commit `step` (1-based) on the open
  // file; raises when that fails.
  virtual void RunStep(TMRVCrashConnection& connection, int step) = 0;
  // How many commits the open file holds.
  virtual int CommittedSteps(TMRVCrashConnection& connection) = 0;
  // Checks (with gtest) that the open file holds exactly the state after
  // `step` commits and is sound.
  virtual void Verify(TMRVCrashConnection& connection, int step) = 0;
  // Checks (with gtest) the file once it is closed again.
  virtual void VerifyClosed(const std::string& /*name*/, int /*step*/) {}
};

// Opens (recovering it) and verifies a file that must hold one of `allowed`
// commits; answers the commits it holds, -1 when it failed.
inline int MRVRecoverAndVerify(TMRVCrashWorkload& workload, const std::string& name, const std::set<int>& allowed,
                               const std::string& context, bool* rolledBack = nullptr) {
  SCOPED_TRACE(context);
  std::unique_ptr<TMRVCrashConnection> connection;
  try {
    connection = workload.Open(name, TMRVDurability::drOff);
  } catch (const EMRVException& e) {
    ADD_FAILURE() << context << ": cannot open after the crash: " << e.Message();
    return -1;
  }
  EXPECT_FALSE(TMRVJournal::IsHot(name)) << context;
  if (rolledBack != nullptr) *rolledBack = connection->Database().PageManager().RolledBackOnOpen();
  const int held = workload.CommittedSteps(*connection);
  if (allowed.count(held) == 0) {
    ADD_FAILURE() << context << ": the file holds " << held << " commits; expected one of "
                  << ::testing::PrintToString(allowed);
    return -1;
  }
  workload.Verify(*connection, held);
  connection.reset();
  if (!::testing::Test::HasFailure()) workload.VerifyClosed(name, held);
  return ::testing::Test::HasFailure() ? -1 : held;
}

// Copies a database file (and no journal) over another.
inline void MRVCopyDatabase(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(MRVJournalFileName(to));
}

struct TMRVKillTestOptions {
  int Runs = 200;
  uint64_t Seed = 1;
  // The child is killed after a random pause up to this long.
  std::chrono::microseconds MaxPause{20000};
  // Every how many runs the file is left unopened, so that the next child
  // rolls the journal back itself (and may be killed doing it).
  int LeaveForChildEvery = 5;
  // When true, every other run's pause begins once the child has opened the
  // file rather than when it starts, so that kills land in commits however
  // long the opening takes.
  bool PauseFromOpen = false;
  // The files before each step (element s - 1 before step s). When given,
  // a run after a verified one starts from the file before a step taken in
  // turn from a shuffled order of all steps, so that the kills spread over
  // the whole workload however few commits a child gets through.
  const std::vector<std::string>* Before = nullptr;
};

// Runs the workload in child processes and kills each with SIGKILL at a
// random moment. The child opens the file, reports the commits it holds, then
// runs the next commits in turn, reporting each that returned through a
// pipe. After each kill the file is opened, rolled back and verified.
// `initial` is the file before the first commit. Answers how many of the
// openings after a kill rolled an interrupted commit back.
inline int MRVRunKillTest(TMRVCrashWorkload& workload, const std::string& initial, const std::string& name,
                          const TMRVKillTestOptions& options) {
  int rolledBackCount = 0;
  std::mt19937_64 rng(options.Seed);
  MRVCopyDatabase(initial, name);
  std::set<int> allowed{0};
  std::vector<int> starts;
  size_t nextStart = 0;
  if (options.Before != nullptr) {
    for (int s = 1; s <= workload.StepCount(); ++s) starts.push_back(s);
    std::shuffle(starts.begin(), starts.end(), rng);
  }
  // The child reports where it began (as -1 - commits held) and each commit
  // that returned: the file holds that many commits or, as one may have
  // ended after its last report, one more.
  const auto take = [&](int32_t value) {
    if (value < 0) {
      allowed = {-1 - value, -value};
    } else {
      allowed = {value, value + 1};
    }
  };
  for (int run = 0; run < options.Runs && !::testing::Test::HasFailure(); ++run) {
    const TMRVDurability durability = run % 4 == 3 ? TMRVDurability::drFull : TMRVDurability::drOff;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      ::close(fds[0]);
      int rc = 0;
      try {
        const std::unique_ptr<TMRVCrashConnection> connection = workload.Open(name, durability);
        int32_t step = workload.CommittedSteps(*connection);
        int32_t start = -1 - step;
        (void)!::write(fds[1], &start, sizeof start);
        while (step < workload.StepCount()) {
          workload.RunStep(*connection, ++step);
          (void)!::write(fds[1], &step, sizeof step);
        }
        ::pause();  // the workload is done: wait for the kill
      } catch (...) {
        rc = 99;
      }
      ::_exit(rc);
    }
    ::close(fds[1]);
    int32_t value = 0;
    if (options.PauseFromOpen && run % 2 == 0 && ::read(fds[0], &value, sizeof value) == sizeof value) take(value);
    const auto pause = std::chrono::microseconds(rng() % static_cast<uint64_t>(options.MaxPause.count() + 1));
    std::this_thread::sleep_for(pause);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (::read(fds[0], &value, sizeof value) == sizeof value) take(value);
    ::close(fds[0]);
    if (!WIFSIGNALED(status)) {
      ADD_FAILURE() << "run " << run << ": the child failed with " << WEXITSTATUS(status);
      break;
    }
    // Never past the end of the workload.
    std::erase_if(allowed, [&](int s) { return s > workload.StepCount(); });
    if (options.LeaveForChildEvery > 0 && run % options.LeaveForChildEvery == options.LeaveForChildEvery - 1) {
      continue;
    }
    bool rolledBack = false;
    const int held = MRVRecoverAndVerify(workload, name, allowed, "kill run " + std::to_string(run), &rolledBack);
    if (held < 0) break;
    rolledBackCount += rolledBack ? 1 : 0;
    allowed = {held};
    if (!starts.empty()) {
      const int start = starts[nextStart++ % starts.size()];
      MRVCopyDatabase((*options.Before)[size_t(start - 1)], name);
      allowed = {start - 1};
    } else if (held == workload.StepCount()) {
      MRVCopyDatabase(initial, name);
      allowed = {0};
    }
  }
  return rolledBackCount;
}

// The calls of a step, numbered 1 to `calls`, at which a test interrupts it:
// every one, or with `maxPoints` (when there are more calls) about that many:
// half spread over the whole step and half over its last quarter, where the
// commit writes its pages and reaches its commit point, always with the
// first two and the last three.
inline std::vector<int64_t> MRVInterruptionPoints(int64_t calls, int64_t maxPoints) {
  std::set<int64_t> points;
  if (maxPoints <= 0 || calls <= maxPoints) {
    for (int64_t n = 1; n <= calls; ++n) points.insert(n);
  } else {
    const int64_t half = std::max<int64_t>(maxPoints / 2, 2);
    const int64_t tail = calls - calls / 4;
    for (int64_t i = 0; i < half; ++i) {
      points.insert(1 + i * (calls - 1) / (half - 1));
      points.insert(tail + i * (calls - tail) / (half - 1));
    }
    for (const int64_t n : {int64_t{1}, int64_t{2}, calls - 2, calls - 1, calls}) points.insert(n);
  }
  return {points.begin(), points.end()};
}

// For each step in `steps`: counts the file calls of the step, then for every
// N (or the interruption points of `maxPoints`) makes the Nth call fail (once, and for good) while the step runs on a copy
// of the file before it, reopens the file and verifies it. A step that
// returned must be in the file; one that raised must not, unless only the
// very last call failed (the journal was emptied, so the commit had ended).
inline void MRVRunFailureTest(TMRVCrashWorkload& workload, const std::vector<std::string>& before,
                              const std::string& name, const std::vector<int>& steps, int64_t maxPoints = 0) {
  TMRVFailingFileOps ops;
  for (const int step : steps) {
    MRVCopyDatabase(before[static_cast<size_t>(step - 1)], name);
    int64_t calls = 0;
    {
      const std::unique_ptr<TMRVCrashConnection> connection = workload.Open(name, TMRVDurability::drFull);
      TMRVFileOpsInstalled installed(ops);
      ops.Reset();
      workload.RunStep(*connection, step);
      calls = ops.Calls();
    }
    ASSERT_GT(calls, 2);
    for (const bool sticky : {true, false}) {
      for (const int64_t n : MRVInterruptionPoints(calls, maxPoints)) {
        if (::testing::Test::HasFailure()) break;
        MRVCopyDatabase(before[static_cast<size_t>(step - 1)], name);
        bool returned = false;
        {
          const std::unique_ptr<TMRVCrashConnection> connection = workload.Open(name, TMRVDurability::drFull);
          TMRVFileOpsInstalled installed(ops);
          ops.Reset();
          ops.FailAt(n, sticky);
          try {
            workload.RunStep(*connection, step);
            returned = true;
          } catch (const EMRVException&) {
          }
          if (sticky) ops.FailAt(0, false);  // the device is back for the close
        }
        const std::string context = "step " + std::to_string(step) + (sticky ? ", calls from " : ", call ") +
                                    std::to_string(n) + " of " + std::to_string(calls) + " failing";
        EXPECT_TRUE(returned || ops.Failed() > 0) << context;
        const std::set<int> allowed = returned || n == calls ? std::set<int>{step} : std::set<int>{step - 1};
        const int held = MRVRecoverAndVerify(workload, name, allowed, context);
        if (held == step - 1) {
          // The rolled-back file takes the same commit again.
          workload.RunStep(*workload.Open(name, TMRVDurability::drOff), step);
          MRVRecoverAndVerify(workload, name, {step}, context + ", then committed again");
        }
      }
    }
  }
}

// The file calls of `step` run with durability full on a copy of `before`.
inline int64_t MRVCountPowerFailCalls(TMRVCrashWorkload& workload, const std::string& before,
                                      const std::string& name, int step) {
  MRVCopyDatabase(before, name);
  TMRVPowerFailFileOps ops;
  const std::unique_ptr<TMRVCrashConnection> connection = workload.Open(name, TMRVDurability::drFull);
  TMRVFileOpsInstalled installed(ops);
  workload.RunStep(*connection, step);
  return ops.Calls();
}

// Runs `step` with durability full on a copy of `before`, the power failing
// at call `n`, and leaves the file and its journal as the device would hold
// them. Answers whether the step returned.
inline bool MRVCutPowerInStep(TMRVCrashWorkload& workload, const std::string& before, const std::string& name,
                              int step, int64_t n, std::mt19937_64& rng) {
  MRVCopyDatabase(before, name);
  TMRVPowerFailFileOps ops;
  ops.Watch(name);
  ops.Watch(MRVJournalFileName(name));
  bool returned = false;
  {
    const std::unique_ptr<TMRVCrashConnection> connection = workload.Open(name, TMRVDurability::drFull);
    TMRVFileOpsInstalled installed(ops);
    ops.CutPower(n);
    try {
      workload.RunStep(*connection, step);
      returned = true;
    } catch (const EMRVException&) {
    }
    // The machine stops here: the process gets no further.
    connection->Database().PageManager().Journal().Close(false);
  }
  ops.Crash(rng);
  return returned;
}

// For each step in `steps` and every cut point over it (or the interruption
// points of `maxPoints`, the call after the last included): the step runs with
// durability full on a copy of the file before it, the power fails at that
// call, and the file is left as the device would hold it (`rounds` random
// outcomes per cut point). A step that returned must be in the file.
inline void MRVRunPowerFailTest(TMRVCrashWorkload& workload, const std::vector<std::string>& before,
                                const std::string& name, const std::vector<int>& steps, int rounds, uint64_t seed,
                                int64_t maxPoints = 0) {
  std::mt19937_64 rng(seed);
  for (const int step : steps) {
    const std::string& start = before[static_cast<size_t>(step - 1)];
    const int64_t calls = MRVCountPowerFailCalls(workload, start, name, step);
    for (const int64_t n : MRVInterruptionPoints(calls + 1, maxPoints)) {
      if (::testing::Test::HasFailure()) break;
      for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
        const bool returned = MRVCutPowerInStep(workload, start, name, step, n, rng);
        const std::string context = "step " + std::to_string(step) + ", power cut at call " + std::to_string(n) +
                                    " of " + std::to_string(calls) + ", round " + std::to_string(round);
        const std::set<int> allowed = returned ? std::set<int>{step} : std::set<int>{step - 1, step};
        MRVRecoverAndVerify(workload, name, allowed, context);
      }
    }
  }
}

// The power fails twice: in a step, as MRVRunPowerFailTest plays it, and,
// when that leaves an interrupted commit to roll back, again while the next
// opening rolls it back (at each interruption point of `maxPoints` over the
// rollback). The opening after that must still find the file as the first
// failure allows.
inline void MRVRunRecoveryPowerFailTest(TMRVCrashWorkload& workload, const std::vector<std::string>& before,
                                        const std::string& name, const std::vector<int>& steps, uint64_t seed,
                                        int64_t maxPoints) {
  std::mt19937_64 rng(seed);
  const std::string journal = MRVJournalFileName(name);
  int interrupted = 0;
  for (const int step : steps) {
    const std::string& start = before[static_cast<size_t>(step - 1)];
    const int64_t calls = MRVCountPowerFailCalls(workload, start, name, step);
    for (const int64_t n : MRVInterruptionPoints(calls, maxPoints)) {
      if (::testing::Test::HasFailure()) break;
      const bool returned = MRVCutPowerInStep(workload, start, name, step, n, rng);
      if (!TMRVJournal::IsHot(name)) continue;
      ++interrupted;
      const std::vector<uint8_t> database = ReadRaw(name);
      const std::vector<uint8_t> saved = ReadRaw(journal);
      int64_t rollbackCalls = 0;
      {
        TMRVPowerFailFileOps ops;
        TMRVFileOpsInstalled installed(ops);
        workload.Open(name, TMRVDurability::drFull);
        rollbackCalls = ops.Calls();
      }
      for (const int64_t m : MRVInterruptionPoints(rollbackCalls, maxPoints)) {
        if (::testing::Test::HasFailure()) break;
        WriteRaw(name, database);
        WriteRaw(journal, saved);
        TMRVPowerFailFileOps ops;
        ops.Watch(name);
        ops.Watch(journal);
        {
          TMRVFileOpsInstalled installed(ops);
          ops.CutPower(m);
          try {
            const std::unique_ptr<TMRVCrashConnection> connection = workload.Open(name, TMRVDurability::drFull);
            connection->Database().PageManager().Journal().Close(false);
          } catch (const EMRVException&) {
          }
        }
        ops.Crash(rng);
        const std::string context = "step " + std::to_string(step) + ", power cut at call " + std::to_string(n) +
                                    " of " + std::to_string(calls) + ", then at call " + std::to_string(m) + " of " +
                                    std::to_string(rollbackCalls) + " of the rollback";
        const std::set<int> allowed = returned ? std::set<int>{step} : std::set<int>{step - 1, step};
        MRVRecoverAndVerify(workload, name, allowed, context);
      }
    }
  }
  EXPECT_GT(interrupted, 0) << "no power failure left a commit to roll back";
}

}  // namespace veltrane::test
