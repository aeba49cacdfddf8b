#include "storage/MRVDiskPageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "storage/MRVDiskEngine.h"
#include "storage/MRVCrashHarness.h"
#include "support/MRVTestFiles.h"

using namespace veltrane;
using veltrane::test::CodeOf;
using veltrane::test::TMRVFileOpsInstalled;
using veltrane::test::ReadRaw;
using veltrane::test::TMRVTestDir;
using veltrane::test::WriteRaw;

namespace {

// A disk page manager whose page writes can be made to fail.
class TFailingPageManager : public TMRVDiskPageManager {
 public:
  int WritesBeforeFailure = -1;
  std::vector<std::string> Log;

 protected:
  void InternalWritePages(std::span<TMRVPage* const> pages) override {
    for (TMRVPage* page : pages) {
      if (WritesBeforeFailure == 0) MRVRaise(errors::WritePageFailed, FileName(), 0, 0, 0, 0, 28, "No space left");
      if (WritesBeforeFailure > 0) --WritesBeforeFailure;
      TMRVDiskPageManager::InternalWritePages({&page, 1});
      Log.push_back("write " + std::to_string(page->PageNo()));
    }
  }
  void InternalRemovePage(int32_t pageNo) override {
    TMRVDiskPageManager::InternalRemovePage(pageNo);
    Log.push_back("release " + std::to_string(pageNo));
  }
};

struct THeaderOnDisk {
  int32_t State;
  uint8_t WriteChangesState;
};

THeaderOnDisk HeaderOnDisk(const std::string& name) {
  const std::vector<uint8_t> b = ReadRaw(name);
  return {MRVLoadLE<int32_t>(b.data() + 38), b[42]};
}

int32_t PageStateOnDisk(const std::string& name, int32_t pageNo, uint16_t pageSize = 4096) {
  return MRVLoadLE<int32_t>(ReadRaw(name).data() + 380 + size_t(pageNo) * pageSize + 4);
}

void Open(TMRVDiskPageManager& pm, const std::string& name, const TMRVPassword& password = {}) {
  bool readOnly = false;
  bool repair = false;
  bool multiUser = false;
  pm.OpenDatabase(name, password, readOnly, repair, false, multiUser);
}

// Adds pages in session 0 with their number in the first data byte.
std::vector<int32_t> AddPages(TMRVDiskPageManager& pm, int count) {
  std::vector<int32_t> pages;
  for (int i = 0; i < count; ++i) {
    TMRVFixedPage page(pm, pm.AddPage(0, ptTableRecord));
    page->Data()[0] = uint8_t(page->PageNo());
    pages.push_back(page->PageNo());
  }
  return pages;
}

class DiskPageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { TMRVDiskDatabase::CreateDatabase(Name, {}); }
  TMRVTestDir Dir;
  std::string Name = Dir.File("db.mrv");
};

TEST_F(DiskPageManagerTest, CommitMarksTheHeaderAroundThePageWrites) {
  TMRVDiskPageManager pm;
  Open(pm, Name);
  EXPECT_EQ(HeaderOnDisk(Name).State, 1);
  pm.ApplyChanges(0);  // nothing to commit: the header is left alone
  EXPECT_EQ(HeaderOnDisk(Name).State, 1);

  const std::vector<int32_t> pages = AddPages(pm, 3);
  EXPECT_EQ(pages, (std::vector<int32_t>{5, 6, 7}));  // the fourth page grew the file
  const int32_t before = PageStateOnDisk(Name, 6);
  pm.ApplyChanges(0);
  EXPECT_EQ(HeaderOnDisk(Name).State, 2);
  EXPECT_EQ(HeaderOnDisk(Name).WriteChangesState, 2);
  EXPECT_NE(PageStateOnDisk(Name, 6), before);
  EXPECT_EQ(pm.GetPageCount(), 14);

  // A page is released only at the commit: State marked, bit cleared.
  pm.RemovePage(0, 6);
  EXPECT_TRUE(pm.FreeSpaceManager().GetPageUsageFromPFS(6));
  pm.ApplyChanges(0);
  EXPECT_EQ(PageStateOnDisk(Name, 6), 0x7FFFFFFF);
  EXPECT_FALSE(pm.FreeSpaceManager().GetPageUsageFromPFS(6));
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, 1); }), 30434);
  EXPECT_EQ(CodeOf([&] { pm.RemovePage(0, 0); }), 30434);
}

TEST_F(DiskPageManagerTest, RolledBackPagesAreFreeAgainAndTheFileShrinks) {
  TMRVDiskPageManager pm;
  Open(pm, Name);
  AddPages(pm, 12);
  EXPECT_GT(pm.GetPageCount(), 14);
  pm.CancelChanges(0);
  EXPECT_EQ(pm.GetDBHeader().LastUsedPageNo, 4);
  EXPECT_EQ(pm.GetPageCount(), 6);
  EXPECT_EQ(ReadRaw(Name).size(), 380u + 6 * 4096);
}

// A commit that fails after it began to overwrite the file is undone at
// once: the file holds the last commit again, byte for byte, the cache shows
// nothing of the failed commit, every pending change goes with it (its
// allocations went with the journal's epoch), and the database takes
// changes again. Without a journal it cannot be undone: the header keeps
// saying "writing", every further call is refused until the file is
// reopened, and opening it again finds the interruption.
TEST_F(DiskPageManagerTest, AFailedCommitIsUndoneAtOnceOrRefusesEverythingUntilReopened) {
  std::vector<int32_t> pages;
  {
    TMRVDiskPageManager pm;
    Open(pm, Name);
    pages = AddPages(pm, 3);
    pm.ApplyChanges(0);
  }
  const std::vector<uint8_t> committed = ReadRaw(Name);
  const int32_t state = HeaderOnDisk(Name).State;
  auto change = [&](TMRVDiskPageManager& pm) {
    for (const int32_t p : pages) {
      TMRVFixedPage page(pm, pm.GetPage(0, p));
      page->Data()[1] = 0xEE;
      page->SetDirty();
    }
    pm.RemovePage(0, pages[0]);
    AddPages(pm, 2);
  };
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "with the journal" : "without a journal");
    WriteRaw(Name, committed);
    TFailingPageManager pm;
    pm.SetUseJournal(journal);
    Open(pm, Name);
    change(pm);
    pm.WritesBeforeFailure = 1;
    EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 10469);
    EXPECT_EQ(pm.Log.size(), 1u);
    if (journal) {
      EXPECT_EQ(ReadRaw(Name), committed);
      EXPECT_FALSE(pm.ReadOnly());
      EXPECT_FALSE(pm.HasAnyChanges());
      EXPECT_EQ(pm.SharedPageCount(), 0);
      for (const int32_t p : pages) {
        TMRVFixedPage page(pm, pm.GetPage(0, p));
        EXPECT_EQ(page->Data()[1], 0) << "page " << p;
      }
      pm.WritesBeforeFailure = -1;
      change(pm);
      pm.ApplyChanges(0);
      EXPECT_EQ(HeaderOnDisk(Name).State, state + 1);
      EXPECT_EQ(HeaderOnDisk(Name).WriteChangesState, 2);
    } else {
      EXPECT_EQ(HeaderOnDisk(Name).WriteChangesState, 1);
      EXPECT_TRUE(pm.ReadOnly());
      EXPECT_TRUE(pm.NeedsReopen());
      EXPECT_EQ(CodeOf([&] { pm.GetPage(0, pages[1]); }), 31712);
      EXPECT_EQ(CodeOf([&] { pm.AddPage(0, ptTableRecord); }), 31712);
      EXPECT_EQ(CodeOf([&] { pm.CancelChanges(0); }), 31712);
      EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 31712);
      pm.CloseDatabase();
      bool readOnly = false;
      bool repair = false;
      bool multiUser = false;
      pm.OpenDatabase(Name, {}, readOnly, repair, false, multiUser);
      EXPECT_TRUE(repair);
      EXPECT_FALSE(pm.NeedsReopen());
    }
  }
}

// A commit hands the file each run of consecutive pages, up to 64, in one
// write; the file holds every page as it was changed.
TEST_F(DiskPageManagerTest, ACommitWritesRunsOfConsecutivePagesAtOnce) {
  struct TRunOps : TMRVFileOps {
    std::vector<std::pair<uint64_t, size_t>> Writes;  // offset, pieces
    bool WriteAtV(int fd, std::span<const std::span<const uint8_t>> pieces, uint64_t offset) override {
      Writes.emplace_back(offset, pieces.size());
      return TMRVFileOps::WriteAtV(fd, pieces, offset);
    }
  } ops;
  auto at = [](int32_t pageNo) { return 380 + uint64_t(pageNo) * 4096; };
  auto wrote = [&](int32_t pageNo, size_t pages) {
    return std::count(ops.Writes.begin(), ops.Writes.end(), std::make_pair(at(pageNo), pages)) == 1;
  };
  TMRVFileOpsInstalled installed(ops);
  std::vector<int32_t> pages;
  {
    TMRVDiskPageManager pm;
    Open(pm, Name);
    pages = AddPages(pm, 70);
    ASSERT_EQ(pages.back(), pages.front() + 69);
    ops.Writes.clear();
    pm.ApplyChanges(0);
    EXPECT_TRUE(wrote(pages[0], 64));
    EXPECT_TRUE(wrote(pages[64], 6));

    // Pages changed apart from each other go apart.
    for (const int i : {0, 1, 2, 40, 42}) {
      TMRVFixedPage page(pm, pm.GetPage(0, pages[i]));
      page->Data()[1] = uint8_t(100 + i);
      page->SetDirty();
    }
    ops.Writes.clear();
    pm.ApplyChanges(0);
    EXPECT_TRUE(wrote(pages[0], 3));
    EXPECT_TRUE(wrote(pages[40], 1));
    EXPECT_TRUE(wrote(pages[42], 1));
    EXPECT_FALSE(wrote(pages[41], 1));
  }
  const std::vector<uint8_t> bytes = ReadRaw(Name);
  for (size_t i = 0; i < pages.size(); ++i) {
    const size_t data = at(pages[i]) + 40;  // past the page header
    ASSERT_LT(data + 1, bytes.size());
    EXPECT_EQ(bytes[data], uint8_t(pages[i])) << i;
    const bool changed = i <= 2 || i == 40 || i == 42;
    EXPECT_EQ(bytes[data + 1], changed ? uint8_t(100 + i) : 0) << i;
  }
}

TEST_F(DiskPageManagerTest, CreateAndOpenRefuseAnOpenPageManager) {
  TMRVDiskPageManager pm;
  Open(pm, Name);
  EXPECT_EQ(CodeOf([&] { Open(pm, Name); }), 10462);
  EXPECT_EQ(CodeOf([&] { pm.CreateAndOpenDatabase(Dir.File("b.mrv"), {}, 4096, 8); }), 10461);
  pm.CloseDatabase();
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, 2); }), 31405);
}

TEST_F(DiskPageManagerTest, OnlyMultiUserModeReadsACachedPageAgain) {
  {
    TMRVDiskPageManager pm;
    Open(pm, Name);
    AddPages(pm, 1);
    pm.ApplyChanges(0);
  }
  for (const bool multi : {false, true}) {
    TMRVDiskPageManager pm;
    bool readOnly = false;
    bool repair = false;
    bool multiUser = multi;
    pm.OpenDatabase(Name, {}, readOnly, repair, false, multiUser);
    TMRVPage* first = pm.GetPage(0, 5);
    const uint8_t before = first->Data()[0];
    pm.PutPage(first);
    // Another process changes the page behind the cache.
    const uint8_t changed = multi ? 0x77 : 0x66;
    std::vector<uint8_t> bytes = ReadRaw(Name);
    bytes[380 + 5 * 4096 + 40] = changed;
    WriteRaw(Name, bytes);
    TMRVPage* cached = pm.GetPage(0, 5, ptTableRecord, false);
    EXPECT_EQ(cached->Data()[0], before);
    pm.PutPage(cached);
    TMRVFixedPage synced(pm, pm.GetPage(0, 5, ptTableRecord, true));
    EXPECT_EQ(synced->Data()[0], multi ? changed : before) << multi;
    EXPECT_EQ(synced->Reloaded(), multi);
  }
}

// Pages read by rising numbers come from runs read ahead, the later ones read
// beside the caller; a commit or a write of the file is seen by the next read
// of a page in a run read before it, also by a scan that was half way through
// when the page ahead of it changed.
TEST_F(DiskPageManagerTest, PagesReadAheadNeverOutliveAChangeOfTheFile) {
  TMRVDiskPageManager pm;
  Open(pm, Name);
  const std::vector<int32_t> pages = AddPages(pm, 400);
  pm.ApplyChanges(0);
  pm.SetCacheCapacity(0);  // every read goes to the file
  // The runs are read beside the test whatever its speed (a sanitizer's).
  pm.SetBackgroundReads(TMRVDiskPageManager::TBackgroundReads::brAlways);
  std::map<int32_t, uint8_t> changed;
  // Reads every page; before the page at `at` (when given) calls `change`.
  const auto readAll = [&](size_t at = SIZE_MAX, const std::function<void()>& change = {}) {
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i == at) change();
      const int32_t p = pages[i];
      TMRVFixedPage page(pm, pm.GetPage(0, p, ptTableRecord));
      const auto found = changed.find(p);
      ASSERT_EQ(page->Data()[0], found != changed.end() ? found->second : uint8_t(p)) << p << " at " << at;
    }
  };
  readAll();

  const int32_t target = pages[40];
  changed[target] = 0xA1;
  {
    TMRVFixedPage page(pm, pm.GetPage(0, target));
    page->Data()[0] = changed[target];
    page->SetDirty();
  }
  pm.ApplyChanges(0);
  readAll();

  const auto write = [&](int32_t pageNo, uint8_t value) {
    changed[pageNo] = value;
    const uint8_t written[1] = {value};
    pm.WritePageRegion(written, pageNo, kPageHeaderSize);
  };
  write(target, 0xB2);
  readAll();
  // A page ahead of the scan changes while the runs ahead are being read or
  // were read already; over a stretch longer than a run, one of the changes
  // comes just as the scan moves on to a run read beside it.
  for (size_t at = 150; at < 230; ++at) {
    readAll(at, [&] { write(pages[at + 100], uint8_t(at)); });
    if (HasFatalFailure()) return;
  }
}

// A toy cipher: XOR with the password and the algorithm number.
class TXorCipher : public TMRVPageCipher {
 public:
  bool Encipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) override {
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] ^= uint8_t(password[i % password.size()] + algorithm);
    return true;
  }
  bool Decipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) override {
    return Encipher(algorithm, buffer, password);
  }
};

// Installs a cipher for its scope, then puts the process's cipher back.
class TCipherInstalled {
 public:
  explicit TCipherInstalled(TMRVPageCipher* cipher) : LPrevious(MRVPageCipher()) { MRVSetPageCipher(cipher); }
  ~TCipherInstalled() { MRVSetPageCipher(LPrevious); }

 private:
  TMRVPageCipher* LPrevious;
};

TEST(MRVDiskPageManagerCipher, PagesOfAPasswordDatabasePassThroughTheCipherHook) {
  TMRVTestDir dir;
  const std::string name = dir.File("secret.mrv");
  TXorCipher cipher;
  {
    TCipherInstalled installed(&cipher);
    TMRVDiskDatabase::CreateDatabase(name, {.Password = {"geslo", 3}, .MaxConnections = 3});
    TMRVDiskDatabase db;
    bool readOnly = false;
    bool repair = false;
    bool multiUser = false;
    EXPECT_EQ(CodeOf([&] { db.Open(name, {"narobe", 0}, readOnly, repair, false, multiUser); }), 30445);
    EXPECT_FALSE(db.IsOpen());
    db.Open(name, {"geslo", 0}, readOnly, repair, false, multiUser);
    EXPECT_EQ(db.PageManager().Password().CryptoAlgorithm, 3);  // taken from the file
    db.AddTable(1, "artikli", 10, 11, 12);
    db.Commit(kSystemSessionID);
    EXPECT_EQ(db.GetTablesList(), std::vector<std::string>{"artikli"});
  }
  std::vector<uint8_t> bytes = ReadRaw(name);
  EXPECT_EQ(bytes[43], 0xFF);
  EXPECT_EQ(bytes[76 + 2], 3);
  EXPECT_EQ(bytes[380 + 40], 0x1F);          // PFS data stays plain
  EXPECT_EQ(bytes[380 + 3 * 4096 + 40], 10);  // so do the sessions file's pages
  const size_t list = 380 + 4 * 4096;
  EXPECT_NE(bytes[list + 40], 10);  // the table list's data is enciphered
  EXPECT_EQ(bytes[list + 20], 3);   // with the database's cipher
  EXPECT_NE(MRVLoadLE<uint32_t>(bytes.data() + list + 14), 0u);

  {
    TCipherInstalled none(nullptr);
    TMRVDiskDatabase db;
    bool readOnly = false;
    bool repair = false;
    bool multiUser = false;
    EXPECT_EQ(CodeOf([&] { db.Open(name, {"geslo", 0}, readOnly, repair, false, multiUser); }), 31401);
  }
  bytes[list + 100] ^= 1;  // damage one enciphered byte
  WriteRaw(name, bytes);
  TCipherInstalled installed(&cipher);
  TMRVDiskPageManager pm;
  Open(pm, name, {"geslo", 0});
  EXPECT_EQ(CodeOf([&] { pm.GetPage(kSystemSessionID, 4, ptTableList); }), 30446);
  EXPECT_FALSE(pm.IsCached(4));
  pm.SetIgnoreCRCErrors(true);
  TMRVFixedPage page(pm, pm.GetPage(kSystemSessionID, 4, ptTableList));
  EXPECT_EQ(page->Data()[0], 10);
}

}  // namespace
