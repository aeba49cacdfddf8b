#include "storage/MRVJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MRVTool.h"
#include "base/MRVByteStream.h"
#include "storage/MRVCrashHarness.h"
#include "storage/MRVDiskEngine.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

constexpr size_t kPageOffset = 380;

// A disk page manager whose page writes can be made to raise, leaving a
// commit part-way.
class TStoppingPageManager : public TMRVDiskPageManager {
 public:
  int WritesBeforeFailure = -1;

 protected:
  void InternalWritePage(TMRVPage& page) override {
    if (WritesBeforeFailure == 0) MRVRaise(errors::WritePageFailed, FileName(), 0, 0, 0, 0, 5, "I/O error");
    if (WritesBeforeFailure > 0) --WritesBeforeFailure;
    TMRVDiskPageManager::InternalWritePage(page);
  }
};

void Open(TMRVDiskPageManager& pm, const std::string& name, bool requestReadOnly = false) {
  bool readOnly = requestReadOnly;
  bool repair = false;
  bool multiUser = false;
  pm.OpenDatabase(name, {}, readOnly, repair, false, multiUser);
  EXPECT_FALSE(repair);
}

uint8_t FirstDataByte(const std::string& name, int32_t pageNo) {
  return ReadRaw(name).at(kPageOffset + size_t(pageNo) * 4096 + 40);
}

void SetFirstDataByte(TMRVDiskPageManager& pm, int32_t pageNo, uint8_t value) {
  TMRVFixedPage page(pm, pm.GetPage(0, pageNo, ptTableRecord));
  page->Data()[0] = value;
  page->SetDirty();
}

class JournalTest : public ::testing::Test {
 protected:
  // A database whose pages 5 and 6 are record pages holding 0xA5 and 0xA6.
  void SetUp() override {
    TMRVDiskDatabase::CreateDatabase(Name, {.MaxConnections = 3});
    TMRVDiskPageManager pm;
    Open(pm, Name);
    for (const uint8_t v : {0xA5, 0xA6}) {
      TMRVFixedPage page(pm, pm.AddPage(0, ptTableRecord));
      page->Data()[0] = v;
    }
    pm.ApplyChanges(0);
  }

  // Leaves a commit that changed pages 5 and 6 part-way: page 5 written,
  // page 6 not, the journal holding what it overwrote.
  void InterruptCommit() {
    TStoppingPageManager pm;
    Open(pm, Name);
    SetFirstDataByte(pm, 5, 0xB5);
    SetFirstDataByte(pm, 6, 0xB6);
    pm.WritesBeforeFailure = 1;
    EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 10469);
    EXPECT_EQ(FirstDataByte(Name, 5), 0xB5);
    EXPECT_TRUE(TMRVJournal::IsHot(Name));
  }

  void ExpectCommittedState() {
    EXPECT_EQ(FirstDataByte(Name, 5), 0xA5);
    EXPECT_EQ(FirstDataByte(Name, 6), 0xA6);
    EXPECT_EQ(ReadRaw(Name)[42], 2);  // WriteChangesState: idle
  }

  TMRVTestDir Dir;
  std::string Name = Dir.File("db.mrv");
  std::string Journal = MRVJournalFileName(Name);
};

TEST_F(JournalTest, AnEpochLastsFromTheFirstChangeToTheCommitAndLeavesNoFile) {
  EXPECT_EQ(Journal, Name + "-journal");
  EXPECT_FALSE(std::filesystem::exists(Journal));
  TMRVDiskPageManager pm;
  Open(pm, Name);
  EXPECT_FALSE(pm.Journal().Active());
  // An allocation begins the epoch: the map pages and prefix are saved.
  TMRVFixedPage(pm, pm.AddPage(0, ptTableRecord));
  EXPECT_TRUE(pm.Journal().Active());
  EXPECT_TRUE(TMRVJournal::IsHot(Name));
  SetFirstDataByte(pm, 5, 0xC5);
  pm.ApplyChanges(0);
  EXPECT_FALSE(pm.Journal().Active());
  EXPECT_EQ(std::filesystem::file_size(Journal), 0u);  // the commit point
  EXPECT_FALSE(TMRVJournal::IsHot(Name));
  pm.CloseDatabase();
  EXPECT_FALSE(std::filesystem::exists(Journal));
  EXPECT_EQ(FirstDataByte(Name, 5), 0xC5);
}

TEST_F(JournalTest, AReadOnlyOpenerRefusesAnInterruptedCommitAndAWriterRollsItBack) {
  InterruptCommit();
  {
    TMRVDiskPageManager reader;
    EXPECT_EQ(CodeOf([&] { Open(reader, Name, true); }), 31700);
    EXPECT_FALSE(reader.IsOpen());
  }
  // The tool's writer opening rolls the commit back and says so.
  std::string out;
  std::string err;
  const std::vector<std::string> args{"info", Name};
  EXPECT_EQ(tool::MRVRunTool(args, out, err), 0) << err;
  EXPECT_NE(out.find("Interrupted commit rolled back: yes"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(Journal));
  ExpectCommittedState();
  InterruptCommit();
  TMRVDiskPageManager pm;
  Open(pm, Name);
  EXPECT_TRUE(pm.RolledBackOnOpen());
  EXPECT_FALSE(pm.ReadOnly());
  EXPECT_EQ(std::filesystem::file_size(Journal), 0u);
  ExpectCommittedState();
  // A live writer's journal is its own: a reader opens beside it.
  TMRVFixedPage(pm, pm.AddPage(0, ptTableRecord));
  EXPECT_TRUE(TMRVJournal::IsHot(Name));
  TMRVDiskPageManager reader;
  Open(reader, Name);
  EXPECT_TRUE(reader.ReadOnly());
}

// The check only reads: an interrupted commit is a problem it reports, and
// the file and its journal stay as they were for a writer to roll back.
TEST_F(JournalTest, TheCheckReportsAnInterruptedCommitAndLeavesItAlone) {
  InterruptCommit();
  const std::vector<uint8_t> file = ReadRaw(Name);
  const std::vector<uint8_t> journal = ReadRaw(Journal);
  std::string out;
  std::string err;
  const std::vector<std::string> args{"check", Name};
  EXPECT_EQ(tool::MRVRunTool(args, out, err), 1) << out << err;
  EXPECT_NE(out.find("PROBLEM: cannot open or read the file: Database file '" + Name + "' needs recovery"),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadRaw(Name), file);
  EXPECT_EQ(ReadRaw(Journal), journal);
}

TEST_F(JournalTest, AJournalCutShortOrDamagedIsDiscarded) {
  const std::vector<uint8_t> before = ReadRaw(Name);
  InterruptCommit();
  const std::vector<uint8_t> journal = ReadRaw(Journal);
  ASSERT_GT(journal.size(), 48u + 32u + 16u + 380u);
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    bool RolledBack;
  };
  const std::vector<TCase> cases = {
      {"intact", [](std::vector<uint8_t>&) {}, true},
      {"header cut", [](std::vector<uint8_t>& j) { j.resize(40); }, false},
      {"last byte cut", [](std::vector<uint8_t>& j) { j.pop_back(); }, false},
      {"record byte flipped", [](std::vector<uint8_t>& j) { j[j.size() - 100] ^= 1; }, false},
      {"saved size flipped", [](std::vector<uint8_t>& j) { j[24] ^= 1; }, false},
      {"batch header zeroed", [](std::vector<uint8_t>& j) { std::fill(j.begin() + 48, j.begin() + 80, 0); }, false},
      // A hole where the last record (a page of mostly zeros) should be.
      {"last record zero-filled", [](std::vector<uint8_t>& j) { std::fill(j.end() - 16 - 4096, j.end(), 0); }, false},
  };
  for (const TCase& c : cases) {
    // The commit had not begun to overwrite when its journal was incomplete.
    WriteRaw(Name, before);
    std::vector<uint8_t> damaged = journal;
    c.Damage(damaged);
    WriteRaw(Journal, damaged);
    TMRVDiskPageManager pm;
    Open(pm, Name);
    EXPECT_EQ(pm.RolledBackOnOpen(), c.RolledBack) << c.Name;
    EXPECT_FALSE(TMRVJournal::IsHot(Name)) << c.Name;
    pm.CloseDatabase();
    EXPECT_EQ(ReadRaw(Name), before) << c.Name;
  }
}

TEST_F(JournalTest, ABatchCutShortIsIgnoredButTheOnesBeforeItAreRolledBack) {
  const std::vector<uint8_t> before = ReadRaw(Name);
  {
    TStoppingPageManager pm;
    Open(pm, Name);
    TMRVFixedPage(pm, pm.AddPage(0, ptTableRecord));  // batch 0: prefix and map pages
    EXPECT_EQ(pm.GetDBHeader().LastUsedPageNo, 7);
    SetFirstDataByte(pm, 5, 0xB5);  // batch 1: page 5
    pm.WritesBeforeFailure = 0;
    EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 10469);
  }
  std::vector<uint8_t> journal = ReadRaw(Journal);
  journal.pop_back();  // batch 1 never became durable
  WriteRaw(Journal, journal);
  TMRVDiskPageManager pm;
  Open(pm, Name);
  EXPECT_TRUE(pm.RolledBackOnOpen());
  EXPECT_EQ(pm.GetDBHeader().LastUsedPageNo, 6);  // the allocation is undone
  EXPECT_FALSE(pm.FreeSpaceManager().GetPageUsageFromPFS(7));
  pm.CloseDatabase();
  EXPECT_EQ(ReadRaw(Name), before);
}

TEST_F(JournalTest, ANewFileDropsAStaleJournalAndDeleteAndRenameTakeItAlong) {
  InterruptCommit();
  const std::vector<uint8_t> journal = ReadRaw(Journal);
  TMRVDiskDatabase::CreateDatabase(Name, {.MaxConnections = 3});
  EXPECT_FALSE(std::filesystem::exists(Journal));

  WriteRaw(Journal, journal);
  const std::string moved = Dir.File("moved.mrv");
  WriteRaw(MRVJournalFileName(moved), {1, 2, 3});  // the replaced file's journal goes
  TMRVDatabaseFile::RenameDatabaseFile(Name, moved);
  EXPECT_FALSE(std::filesystem::exists(Journal));
  EXPECT_EQ(ReadRaw(MRVJournalFileName(moved)), journal);
  TMRVDatabaseFile::DeleteDatabaseFile(moved);
  EXPECT_FALSE(std::filesystem::exists(MRVJournalFileName(moved)));
}

TEST_F(JournalTest, DurabilityDecidesWhichStepsAreFlushed) {
  struct TCase {
    TMRVDurability Durability;
    bool UseJournal;
    int64_t FirstCommitSyncs;  // the journal file is created then
    int64_t NextCommitSyncs;
  };
  const TCase cases[] = {
      {TMRVDurability::drFull, true, 4, 3},  // directory, journal, database, emptied journal
      {TMRVDurability::drOff, true, 0, 0},
      {TMRVDurability::drFull, false, 1, 1},  // the database once, at the end
      {TMRVDurability::drOff, false, 0, 0},
  };
  TMRVFailingFileOps ops;
  for (const TCase& c : cases) {
    TMRVDiskPageManager pm;
    pm.SetDurability(c.Durability);
    pm.SetUseJournal(c.UseJournal);
    Open(pm, Name);
    TMRVFileOpsInstalled installed(ops);
    for (const int64_t expected : {c.FirstCommitSyncs, c.NextCommitSyncs}) {
      ops.Reset();
      SetFirstDataByte(pm, 5, uint8_t(expected));
      pm.ApplyChanges(0);
      EXPECT_EQ(ops.Syncs(), expected) << int(c.Durability) << c.UseJournal;
    }
    EXPECT_EQ(pm.Journal().Attached(), c.UseJournal);
  }
  TMRVDiskDatabase db;
  EXPECT_EQ(db.Durability(), TMRVDurability::drFull);
}

TEST_F(JournalTest, AFailedWriteOutsideACommitStopsChangesUntilTheJournalIsRolledBack) {
  TMRVFailingFileOps ops;
  {
    TMRVDiskPageManager pm;
    Open(pm, Name);
    TMRVFileOpsInstalled installed(ops);
    ops.Reset();
    ops.FailAt(4, true);  // directory flush, journal write and flush pass; the map page write fails
    EXPECT_NE(CodeOf([&] { TMRVFixedPage(pm, pm.AddPage(0, ptTableRecord)); }), 0);
    ops.FailAt(0, false);
    EXPECT_TRUE(pm.ReadOnly());
    EXPECT_EQ(CodeOf([&] { pm.AddPage(0, ptTableRecord); }), 31702);
  }
  TMRVDiskPageManager pm;
  Open(pm, Name);
  EXPECT_TRUE(pm.RolledBackOnOpen());
  EXPECT_EQ(pm.GetDBHeader().LastUsedPageNo, 6);
  ExpectCommittedState();
}

}  // namespace
