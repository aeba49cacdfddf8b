/*
 * Exercises TMRVDatabaseFile, the handle under the database image: open-state checks, positioned
 * reads and writes, sizes, byte-range locks, share modes, the read-only probe, the choice of at
 * most one writer among processes, guarded replace, delete and rename, recovery of a lost handle,
 * and the signature search. Cross-process cases run in a TMRVChild, whose Ready, WaitGo and Go
 * handshake keeps the child's handle or lock alive while the parent checks; Wait returns the
 * child's result code. Each fixture starts from a 100-byte file of 7s, which several tests compare
 * against to show that nothing was written.
 */
#include "storage/MRVDatabaseFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/MRVExcept.h"
#include "base/MRVSystem.h"
#include "storage/MRVDBHeader.h"
#include "support/MRVTestFiles.h"

using namespace veltrane;
using veltrane::test::TMRVChild;
using veltrane::test::TMRVTestDir;
using veltrane::test::CodeOf;
using veltrane::test::ReadRaw;
using veltrane::test::WriteRaw;

namespace {

using AM = TMRVAccessMode;
using SM = TMRVShareMode;

// Copies the characters of a string into a byte vector, for writes and comparisons.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Runs in a child: opens the file with the given modes; 0 when it opened,
// 1 when it was refused with the open error, 2 otherwise.
int TryOpen(const std::string& name, AM access, SM share) {
  TMRVDatabaseFile f;
  try {
    f.OpenFile(name, access, share);
    return 0;
  } catch (const EMRVException& e) {
    // Only the CannotOpenFile code counts as a refusal; an open that fails for any other reason
    // returns 2, so it cannot pass as a refused open.
    return e.NativeError() == errors::CannotOpenFile.Code ? 1 : 2;
  }
}

class DatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FName = FDir.File("db.mrv");
    // Known content: later tests check against these 100 bytes of 7.
    WriteRaw(FName, std::vector<uint8_t>(100, 7));
  }
  // Several tests record sleeps instead of waiting; resetting here stops the next test from
  // inheriting the capture.
  void TearDown() override { MRVSetSleepFunction({}); }

  TMRVTestDir FDir;
  std::string FName;
};

}  // namespace

TEST_F(DatabaseFileTest, OperationsNeedTheRightOpenState) {
  TMRVDatabaseFile f;
  uint8_t b[4] = {};
  // Each operation, CloseFile included, must refuse on a handle that was never opened.
  const std::vector<std::pair<std::string, std::function<void()>>> closedOps = {
      {"GetSize", [&] { f.GetSize(); }},
      {"SetSize", [&] { f.SetSize(1); }},
      {"GetPosition", [&] { f.GetPosition(); }},
      {"SetPosition", [&] { f.SetPosition(1); }},
      {"Seek", [&] { f.Seek(0, TMRVSeekOrigin::soEnd); }},
      {"ReadBuffer", [&] { f.ReadBuffer(b, 0, errors::ReadDBHeaderFailed); }},
      {"WriteBuffer", [&] { f.WriteBuffer(b, 0, errors::WriteDBHeaderFailed); }},
      {"FlushFileBuffers", [&] { f.FlushFileBuffers(); }},
      {"LockByte", [&] { f.LockByte(0); }},
      {"UnlockByte", [&] { f.UnlockByte(0); }},
      {"IsByteLocked", [&] { f.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { f.IsRegionLocked(0, 4); }},
      {"CloseFile", [&] { f.CloseFile(); }},
  };
  for (const auto& [name, op] : closedOps) {
    try {
      op();
      ADD_FAILURE() << name << " worked on a closed file";
    } catch (const EMRVException& e) {
      EXPECT_EQ(e.NativeError(), 30376) << name;
      // The message names the refused operation.
      EXPECT_EQ(e.Text(), "Cannot perform this operation (" + name + ") on a closed file");
    }
  }
  // An empty name raises 30374 and a missing file 30364; neither leaves the handle open.
  EXPECT_EQ(CodeOf([&] { f.CreateAndOpenFile(""); }), 30374);
  EXPECT_EQ(CodeOf([&] { f.OpenFile(FDir.File("missing"), AM::amReadOnly, SM::smShareDenyNone); }), 30364);
  EXPECT_FALSE(f.IsOpened());

  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  // A second open on an opened handle is refused with 30377, as is CreateAndOpenFile.
  try {
    f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30377);
    EXPECT_EQ(e.Text(), "Cannot perform this operation (OpenFile) on a opened file");
  }
  EXPECT_EQ(CodeOf([&] { f.CreateAndOpenFile(FName); }), 30377);
  f.CloseFile();
  EXPECT_FALSE(f.IsOpened());
}

TEST_F(DatabaseFileTest, ReadsWritesSizesAndPositions) {
  TMRVDatabaseFile f;
  // The 100-byte file is cut to zero, and the handle is read-write and exclusive.
  f.CreateAndOpenFile(FName);  // replaces the existing file
  EXPECT_EQ(f.AccessMode(), AM::amReadWrite);
  EXPECT_EQ(f.ShareMode(), SM::smExclusive);
  EXPECT_EQ(f.GetSize(), 0u);
  // Writing at 1000 on an empty file extends it to 1000 + 5 = 1005 bytes.
  f.WriteBuffer(Bytes("hello"), 1000, errors::WriteDBHeaderFailed);
  EXPECT_EQ(f.GetSize(), 1005u);
  std::vector<uint8_t> back(5);
  f.ReadBuffer(back, 1000, errors::ReadDBHeaderFailed);
  EXPECT_EQ(back, Bytes("hello"));

  // A read past the end fails with the caller's code and the file's state.
  try {
    // 1003 + 5 = 1008 runs past the 1005-byte file; the error carries the caller's code, which is
    // the crypto header read error 30439.
    f.ReadBuffer(back, 1003, errors::ReadCryptoHeaderFailed);
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30439);
    EXPECT_NE(e.Text().find("Position = 1003, Count = 5"), std::string::npos) << e.Text();
    EXPECT_NE(e.Text().find("FileSize = 1005"), std::string::npos) << e.Text();
  }
  // The two-argument form returns false instead of raising: 1001 + 5 = 1006 is past the end, while
  // 1000 + 5 = 1005 fits exactly.
  EXPECT_FALSE(f.ReadBuffer(back, 1001));
  EXPECT_TRUE(f.ReadBuffer(back, 1000));

  f.SetSize(10);
  EXPECT_EQ(f.GetSize(), 10u);
  f.SetSize(4096);
  EXPECT_EQ(f.GetSize(), 4096u);
  f.SetPosition(77);
  EXPECT_EQ(f.GetPosition(), 77u);
  // Seek returns the new position: 4096 - 6 = 4090 from the end, then 4090 + 5 = 4095 from there.
  EXPECT_EQ(f.Seek(-6, TMRVSeekOrigin::soEnd), 4090u);
  EXPECT_EQ(f.Seek(5, TMRVSeekOrigin::soCurrent), 4095u);
  f.FlushFileBuffers();
  f.CloseFile();

  TMRVDatabaseFile ro;
  ro.OpenFile(FName, AM::amReadOnly, SM::smShareDenyNone);
  EXPECT_TRUE(ro.IsReadOnly());
  // A read-only handle refuses both writes and resizing with 31207.
  EXPECT_EQ(CodeOf([&] { ro.WriteBuffer(Bytes("x"), 0, errors::WriteDBHeaderFailed); }), 31207);
  EXPECT_EQ(CodeOf([&] { ro.SetSize(0); }), 31207);
}

TEST_F(DatabaseFileTest, DescriptorIsCloseOnExec) {
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  const auto target = std::filesystem::canonical(FName);
  int found = 0;
  // /proc/self/fd is Linux-specific and lists each open descriptor as a symlink to its file; the
  // error_code overload keeps entries that vanish or cannot be read from throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) != target) continue;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ++found;
  }
  // Exactly one descriptor refers to the file, and it has FD_CLOEXEC, so programs started by exec
  // do not inherit it.
  EXPECT_EQ(found, 1);
}

TEST_F(DatabaseFileTest, LockRulesOfOneHandle) {
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  EXPECT_FALSE(f.IsRegionLocked(10, 5));
  // LockByte(start, count) takes bytes 10 to 14 as one range.
  EXPECT_TRUE(f.LockByte(10, 5));
  EXPECT_FALSE(f.LockByte(10, 5));  // held already
  // Bytes 14 to 16 share byte 14 with the held range.
  EXPECT_FALSE(f.LockByte(14, 3));  // overlaps a held range
  EXPECT_TRUE(f.IsByteLocked(12));  // one's own lock answers "locked"
  // The region 0 to 10 includes byte 10.
  EXPECT_TRUE(f.IsRegionLocked(0, 11));
  // Unlocking must name the exact range that was locked.
  EXPECT_FALSE(f.UnlockByte(10, 2));  // not the range that was locked
  EXPECT_FALSE(f.UnlockByte(50));     // never locked
  // Zero-length locks fail and zero-length queries answer false.
  EXPECT_FALSE(f.LockByte(60, 0));
  EXPECT_FALSE(f.IsRegionLocked(10, 0));
  EXPECT_TRUE(f.UnlockByte(10, 5));
  EXPECT_FALSE(f.UnlockByte(10, 5));
  EXPECT_FALSE(f.IsByteLocked(12));

  // Two handles of one process conflict as two processes do.
  TMRVDatabaseFile g;
  g.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  EXPECT_TRUE(f.LockByte(20));
  // The second handle is refused even though it belongs to the same process.
  EXPECT_FALSE(g.LockByte(20));
  EXPECT_TRUE(g.IsByteLocked(20));
  f.CloseFile();  // closing drops the handle's locks
  // Once f is closed, g can take the byte.
  EXPECT_TRUE(g.LockByte(20));
}

TEST_F(DatabaseFileTest, LocksAcrossProcesses) {
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  // The parent holds 360 while the first child runs its checks.
  ASSERT_TRUE(f.LockByte(360));
  const std::string name = FName;
  {
    TMRVChild child([&](TMRVChild&) {
      TMRVDatabaseFile g;
      g.OpenFile(name, AM::amReadWrite, SM::smShareDenyNone);
      if (g.LockByte(360)) return 1;        // held by the parent
      if (!g.IsByteLocked(360)) return 2;   // the probe sees it
      // 61 bytes from 300 end at 360, the parent's byte.
      if (!g.IsRegionLocked(300, 61)) return 3;
      if (g.UnlockByte(360)) return 4;      // cannot unlock another's lock
      if (!g.LockByte(361)) return 5;       // the next byte is free
      return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
  }
  // A child's lock ends with the child; a read-only handle's lock still
  // keeps a writer out.
  {
    TMRVChild child([&](TMRVChild& c) {
      TMRVDatabaseFile g;
      g.OpenFile(name, AM::amReadOnly, SM::smShareDenyNone);
      if (!g.LockByte(500)) return 1;
      c.Ready();
      c.WaitGo();
      return 0;
    });
    ASSERT_TRUE(child.WaitReady());
    // A read-write handle cannot take byte 500 while a read-only handle in another process holds
    // it.
    EXPECT_FALSE(f.LockByte(500));
    EXPECT_TRUE(f.IsByteLocked(500));
    child.Go();
    EXPECT_EQ(child.Wait(), 0);
  }
  // The child has exited, so its lock on 500 is gone.
  EXPECT_TRUE(f.LockByte(500));
  EXPECT_TRUE(f.UnlockByte(360));
  TMRVChild child([&](TMRVChild&) {
    TMRVDatabaseFile g;
    g.OpenFile(name, AM::amReadWrite, SM::smShareDenyNone);
    // After the parent's unlock, a new process can take 360.
    return g.LockByte(360) ? 0 : 1;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DatabaseFileTest, ShareModesAcrossProcesses) {
  struct Case {
    AM HeldAccess;
    SM HeldShare;
    AM Access;
    SM Share;
    bool Opens;
  };
  // Read from the table: an exclusive holder keeps everyone out, and an exclusive request fails
  // while anyone holds the file; a deny-write holder admits readers only; a deny-write request
  // fails while a writer holds the file.
  const Case cases[] = {
      {AM::amReadWrite, SM::smExclusive, AM::amReadOnly, SM::smShareDenyNone, false},
      {AM::amReadOnly, SM::smExclusive, AM::amReadOnly, SM::smShareDenyNone, false},
      {AM::amReadWrite, SM::smShareDenyNone, AM::amReadWrite, SM::smShareDenyNone, true},
      {AM::amReadWrite, SM::smShareDenyNone, AM::amReadWrite, SM::smExclusive, false},
      {AM::amReadOnly, SM::smShareDenyNone, AM::amReadOnly, SM::smExclusive, false},
      {AM::amReadWrite, SM::smShareDenyWrite, AM::amReadOnly, SM::smShareDenyNone, true},
      {AM::amReadWrite, SM::smShareDenyWrite, AM::amReadWrite, SM::smShareDenyNone, false},
      {AM::amReadOnly, SM::smShareDenyNone, AM::amReadOnly, SM::smShareDenyWrite, true},
      {AM::amReadWrite, SM::smShareDenyNone, AM::amReadOnly, SM::smShareDenyWrite, false},
      {AM::amReadOnly, SM::smShareDenyWrite, AM::amReadOnly, SM::smShareDenyWrite, true},
      {AM::amReadOnly, SM::smShareDenyWrite, AM::amReadWrite, SM::smShareDenyWrite, false},
  };
  const std::string name = FName;
  for (const Case& c : cases) {
    TMRVDatabaseFile held;
    held.OpenFile(name, c.HeldAccess, c.HeldShare);
    // The child only tries to open, so it returns 0 or 1; 2 would be an unexpected error.
    TMRVChild child([&](TMRVChild&) { return TryOpen(name, c.Access, c.Share); });
    EXPECT_EQ(child.Wait(), c.Opens ? 0 : 1)
        << "held " << int(c.HeldAccess) << "/" << int(c.HeldShare) << ", asked " << int(c.Access) << "/"
        << int(c.Share);
    // Closing before the next case keeps one case's holder from affecting the next.
    held.CloseFile();
  }
  // Once the holder is gone, anything opens.
  TMRVChild child([&](TMRVChild&) { return TryOpen(name, AM::amReadWrite, SM::smExclusive); });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DatabaseFileTest, ReadOnlyProbe) {
  // With no other process holding the file, the probe answers false.
  EXPECT_FALSE(TMRVDatabaseFile::MustOpenReadOnly(FName));
  EXPECT_EQ(ReadRaw(FName), std::vector<uint8_t>(100, 7));  // the probe's write changed nothing
  const std::string name = FName;
  {
    TMRVChild child([&](TMRVChild& c) {
      TMRVDatabaseFile g;
      g.OpenFile(name, AM::amReadWrite, SM::smShareDenyNone);
      c.Ready();
      c.WaitGo();
      return 0;
    });
    ASSERT_TRUE(child.WaitReady());
    // While another process holds the file read-write, the probe says to open read-only.
    EXPECT_TRUE(TMRVDatabaseFile::MustOpenReadOnly(FName));
    child.Go();
    EXPECT_EQ(child.Wait(), 0);
  }
  EXPECT_FALSE(TMRVDatabaseFile::MustOpenReadOnly(FName));
  ::chmod(FName.c_str(), 0444);  // also when running as root
  // Without write permission, the probe also says read-only.
  EXPECT_TRUE(TMRVDatabaseFile::MustOpenReadOnly(FName));
}

TEST_F(DatabaseFileTest, SecondProcessNeverWrites) {
  const std::string name = FName;
  // Runs in a child: 0 opened read-only and refused a write, 1 opened for writing.
  auto openInChild = [&](bool exclusive) {
    // The child returns 0 when it opened read-only and a write was refused with 31207, 1 when it
    // became the writer, 2 for another error, and 3 when the write went through.
    return [&name, exclusive](TMRVChild&) {
      TMRVDatabaseFile g;
      // OpenDatabaseFile returns true when the handle ended up read-only.
      if (!g.OpenDatabaseFile(name, false, exclusive)) return 1;
      const uint8_t b = 1;
      try {
        g.WriteBuffer(std::span<const uint8_t>(&b, 1), 0, errors::WriteDBHeaderFailed);
      } catch (const EMRVException& e) {
        return e.NativeError() == 31207 ? 0 : 2;
      }
      return 3;
    };
  };
  {
    TMRVDatabaseFile f;
    // The first opener becomes the writer.
    EXPECT_FALSE(f.OpenDatabaseFile(FName, false, false));
    EXPECT_EQ(TMRVChild(openInChild(false)).Wait(), 0);
    // An exclusive request from a second process is also downgraded to read-only.
    EXPECT_EQ(TMRVChild(openInChild(true)).Wait(), 0);
    // The first handle can still write while the others are read-only.
    f.WriteBuffer(Bytes("z"), 0, errors::WriteDBHeaderFailed);
  }
  // Once the parent's handle is gone, a new process becomes the writer.
  EXPECT_EQ(TMRVChild(openInChild(false)).Wait(), 1);
  {
    TMRVDatabaseFile f;
    // A true second argument asks for read-only outright.
    EXPECT_TRUE(f.OpenDatabaseFile(FName, true, false));
    EXPECT_TRUE(f.IsReadOnly());
  }

  // Processes opening at the same moment: at most one of them writes.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<TMRVChild>> children;
    for (int i = 0; i < 4; ++i) {
      // The first handshake lines up the opens; the second keeps each handle open until all four
      // have opened, so a writer closing early cannot pass the role to a late opener.
      children.push_back(std::make_unique<TMRVChild>([&name](TMRVChild& c) {
        c.Ready();
        c.WaitGo();
        TMRVDatabaseFile g;
        const bool writer = !g.OpenDatabaseFile(name, false, false);
        c.Ready();
        c.WaitGo();
        return writer ? 1 : 0;
      }));
    }
    for (auto& c : children) ASSERT_TRUE(c->WaitReady());
    for (auto& c : children) c->Go();
    for (auto& c : children) ASSERT_TRUE(c->WaitReady());
    for (auto& c : children) c->Go();
    int writers = 0;
    for (auto& c : children) writers += c->Wait();
    // The expectation allows no writer as well as one.
    EXPECT_LE(writers, 1) << "round " << round;
  }

  ::chmod(FName.c_str(), 0444);
  TMRVDatabaseFile f;
  // A file without write permission opens read-only even when exclusive access is asked for.
  EXPECT_TRUE(f.OpenDatabaseFile(FName, false, true));
}

TEST_F(DatabaseFileTest, FileHeldByAnotherProcessIsNeverReplacedOrDeleted) {
  const std::string name = FName;
  const std::string other = FDir.File("other.mrv");
  WriteRaw(other, Bytes("other"));
  {
    TMRVChild child([&](TMRVChild& c) {
      TMRVDatabaseFile g;
      g.OpenFile(name, AM::amReadOnly, SM::smShareDenyNone);
      c.Ready();
      c.WaitGo();
      return 0;
    });
    ASSERT_TRUE(child.WaitReady());
    TMRVDatabaseFile f;
    // While a child holds the file, replacing it raises 31205 and leaves f closed.
    EXPECT_EQ(CodeOf([&] { f.CreateAndOpenFile(name); }), 31205);
    EXPECT_FALSE(f.IsOpened());
    EXPECT_EQ(CodeOf([&] { TMRVDatabaseFile::DeleteDatabaseFile(name); }), 31205);
    EXPECT_EQ(CodeOf([&] { TMRVDatabaseFile::RenameDatabaseFile(name, FDir.File("moved")); }), 31205);
    // Renaming another file onto the held name is refused as well.
    EXPECT_EQ(CodeOf([&] { TMRVDatabaseFile::RenameDatabaseFile(other, name); }), 31205);
    EXPECT_EQ(ReadRaw(name), std::vector<uint8_t>(100, 7));
    child.Go();
    EXPECT_EQ(child.Wait(), 0);
  }
  // After the child exits, the rename replaces the target's content.
  TMRVDatabaseFile::RenameDatabaseFile(other, name);
  EXPECT_EQ(ReadRaw(name), Bytes("other"));
  ::chmod(name.c_str(), 0444);
  TMRVDatabaseFile f;
  f.CreateAndOpenFile(name);  // a read-only file is replaced as well
  EXPECT_EQ(f.GetSize(), 0u);
  f.CloseFile();
  TMRVDatabaseFile::DeleteDatabaseFile(name);
  EXPECT_FALSE(std::filesystem::exists(name));
  // Deleting a file that no longer exists raises 31208.
  EXPECT_EQ(CodeOf([&] { TMRVDatabaseFile::DeleteDatabaseFile(name); }), 31208);
}

TEST_F(DatabaseFileTest, LostHandleIsReopenedWithItsLocks) {
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyWrite);
  // Locks bytes 40 and 41 on a deny-write handle; both must survive the lost handle.
  ASSERT_TRUE(f.LockByte(40, 2));
  f.SimulateLostHandle();
  std::vector<uint8_t> b(3);
  f.ReadBuffer(b, 0, errors::ReadDBHeaderFailed);  // reopened behind the scenes
  EXPECT_EQ(b, std::vector<uint8_t>(3, 7));
  // The reopen took the locks back, so none count as lost.
  EXPECT_FALSE(f.LocksLost());
  const std::string name = FName;
  TMRVChild child([&](TMRVChild&) {
    TMRVDatabaseFile g;
    g.OpenFile(name, AM::amReadOnly, SM::smShareDenyNone);
    if (g.LockByte(41)) return 1;  // the lock was taken back
    return TryOpen(name, AM::amReadWrite, SM::smShareDenyNone) == 1 ? 0 : 2;  // and the share mode
  });
  EXPECT_EQ(child.Wait(), 0);
  // The reopened handle can still write.
  f.WriteBuffer(Bytes("ab"), 0, errors::WriteDBHeaderFailed);
}

TEST_F(DatabaseFileTest, LocksTakenByOthersMeanwhileMakeTheFileReadOnly) {
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  ASSERT_TRUE(f.LockByte(360));
  f.SimulateLostHandle();  // the lock is gone with the handle
  const std::string name = FName;
  TMRVChild child([&](TMRVChild& c) {
    TMRVDatabaseFile g;
    g.OpenFile(name, AM::amReadWrite, SM::smShareDenyNone);
    // The child takes byte 360 while the parent has no handle.
    if (!g.LockByte(360)) return 1;
    c.Ready();
    c.WaitGo();
    return 0;
  });
  ASSERT_TRUE(child.WaitReady());
  // GetSize reopens the handle, which cannot take 360 back; the handle is then marked as having
  // lost locks, turns read-only, and refuses writes with 31204.
  EXPECT_GT(f.GetSize(), 0u);  // reopens
  EXPECT_TRUE(f.LocksLost());
  EXPECT_TRUE(f.IsReadOnly());
  EXPECT_EQ(CodeOf([&] { f.WriteBuffer(Bytes("x"), 0, errors::WriteDBHeaderFailed); }), 31204);
  child.Go();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DatabaseFileTest, LockOnUnusableHandleFailsInsteadOfSucceeding) {
  std::vector<uint32_t> slept;
  // Records the retry pauses instead of waiting through them.
  MRVSetSleepFunction([&](uint32_t ms) { slept.push_back(ms); });
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  f.SimulateLostHandle();
  const std::string away = FDir.File("away.mrv");
  std::filesystem::rename(FName, away);  // the file cannot be reached by its name
  // The reopen cannot reach the file, so LockByte raises 31202 and marks a critical error, after
  // two recorded 1000 ms sleeps.
  EXPECT_EQ(CodeOf([&] { f.LockByte(360); }), 31202);
  EXPECT_TRUE(f.CriticalError());
  EXPECT_EQ(slept, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_EQ(CodeOf([&] { f.LockByte(360); }), 31202);  // still an error, never "locked"
  uint8_t b = 0;
  // The bool-returning read reports the failure with false rather than raising.
  EXPECT_FALSE(f.ReadBuffer(std::span<uint8_t>(&b, 1), 0));

  // Another file under the name is not taken for the lost one.
  WriteRaw(FName, Bytes("impostor"));
  // A new file under the old name is refused, not reopened in place of the lost one.
  EXPECT_EQ(CodeOf([&] { f.LockByte(360); }), 31202);
  std::filesystem::remove(FName);

  std::filesystem::rename(away, FName);
  // With the original file back under its name, the reopen succeeds, the lock is taken, and the
  // critical error clears.
  EXPECT_TRUE(f.LockByte(360));
  EXPECT_FALSE(f.CriticalError());
  EXPECT_TRUE(f.ReadBuffer(std::span<uint8_t>(&b, 1), 0));
  // The reopened handle reads the original content, 7.
  EXPECT_EQ(b, 7);
}

TEST_F(DatabaseFileTest, FindSignatureLocatesAnEmbeddedImage) {
  TMRVDBHeader header = TMRVDBHeader::CreateNew(4096, 8, false);
  // Store gives the prefix bytes of a new image, signature first, to embed in filler.
  const auto image = header.Store();
  // Offsets around the ends of the search windows, including the last
  // position a window can test and the first one only the next window holds.
  for (uint64_t at : {0ull, 1ull, 500ull, 9981ull, 9982ull, 9983ull, 9984ull, 19965ull, 19966ull, 19967ull, 25000ull}) {
    std::vector<uint8_t> data(at, 'x');
    data.insert(data.end(), image.begin(), image.end());
    // 50 trailing bytes keep the image from ending at the file end.
    data.resize(data.size() + 50, 'y');
    WriteRaw(FName, data);
    TMRVDatabaseFile f;
    f.OpenFile(FName, AM::amReadOnly, SM::smShareDenyNone);
    // The search must leave the position at 33, as the check below shows.
    f.SetPosition(33);
    // 12345 shows that FindSignature overwrote the output with the image's start.
    uint64_t found = 12345;
    EXPECT_TRUE(f.FindSignature(found)) << at;
    EXPECT_EQ(found, at);
    EXPECT_EQ(f.GetPosition(), 33u);
  }
  // The signature alone, without the header size after it, is no image.
  std::vector<uint8_t> data(20000, 'x');
  // The signature is copied into filler at offset 7000 without the header that should follow it.
  std::copy(kMRVSignature.begin(), kMRVSignature.end(), data.begin() + 7000);
  WriteRaw(FName, data);
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadOnly, SM::smShareDenyNone);
  uint64_t found = 0;
  EXPECT_FALSE(f.FindSignature(found));
  WriteRaw(FName, {});
  // An empty file has no signature to find.
  EXPECT_FALSE(f.FindSignature(found));
}
