#include "storage/MRVJournal.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MRVTool.h"
#include "base/MRVByteStream.h"
#include "base/MRVChecksum.h"
#include "storage/MRVCrashHarness.h"
#include "storage/MRVDiskEngine.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

constexpr size_t kPageOffset = 380;

// A disk page manager whose page writes can be made to raise, leaving a
// commit part-way. The device goes away with the failing write: nothing
// more reaches the files, so the writer cannot undo the commit either and
// it stays interrupted, as after a crash, until the page manager goes.
class TStoppingPageManager : public TMRVDiskPageManager {
 public:
  int WritesBeforeFailure = -1;

 protected:
  void InternalWritePages(std::span<TMRVPage* const> pages) override {
    for (TMRVPage* page : pages) {
      if (WritesBeforeFailure == 0) {
        FDeviceGone.FailAt(1, true);
        FGone.emplace(FDeviceGone);
        MRVRaise(errors::WritePageFailed, FileName(), 0, 0, 0, 0, 5, "I/O error");
      }
      if (WritesBeforeFailure > 0) --WritesBeforeFailure;
      TMRVDiskPageManager::InternalWritePages({&page, 1});
    }
  }

 private:
  TMRVFailingFileOps FDeviceGone;
  std::optional<TMRVFileOpsInstalled> FGone;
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
  void SetUp() override { CreateWithRecordPages(Name, {.MaxConnections = 3}); }

  // A database whose pages 5 and 6 are record pages holding 0xA5 and 0xA6.
  static void CreateWithRecordPages(const std::string& name, const TMRVDatabaseSettings& settings) {
    TMRVDiskDatabase::CreateDatabase(name, settings);
    TMRVDiskPageManager pm;
    Open(pm, name);
    for (const uint8_t v : {0xA5, 0xA6}) {
      TMRVFixedPage page(pm, pm.AddPage(0, ptTableRecord));
      page->Data()[0] = v;
    }
    pm.ApplyChanges(0);
  }

  // Leaves a commit that changed pages 5 and 6 part-way: page 5 written,
  // page 6 not, the journal holding what it overwrote.
  void InterruptCommit(const std::string& name) {
    TStoppingPageManager pm;
    Open(pm, name);
    SetFirstDataByte(pm, 5, 0xB5);
    SetFirstDataByte(pm, 6, 0xB6);
    pm.WritesBeforeFailure = 1;
    EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 10469);
    EXPECT_TRUE(TMRVJournal::IsHot(name));
  }
  void InterruptCommit() {
    InterruptCommit(Name);
    EXPECT_EQ(FirstDataByte(Name, 5), 0xB5);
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
  // The writer keeps an allocation in memory until the commit: nothing is
  // written yet.
  TMRVFixedPage(pm, pm.AddPage(0, ptTableRecord));
  EXPECT_FALSE(pm.Journal().Active());
  EXPECT_EQ(pm.GetDBHeader().LastUsedPageNo, 6);
  // The first write begins the epoch: the map pages and prefix are saved.
  pm.FreeSpaceManager().Flush();
  EXPECT_TRUE(pm.Journal().Active());
  EXPECT_TRUE(TMRVJournal::IsHot(Name));
  EXPECT_EQ(pm.GetDBHeader().LastUsedPageNo, 7);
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
  pm.FreeSpaceManager().Flush();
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
    TMRVFixedPage(pm, pm.AddPage(0, ptTableRecord));
    pm.FreeSpaceManager().Flush();  // batch 0: prefix and map pages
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
    EXPECT_NE(CodeOf([&] {
                TMRVFixedPage(pm, pm.AddPage(0, ptTableRecord));
                pm.FreeSpaceManager().Flush();
              }),
              0);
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

// A page the last commits wrote again is saved from the journal's copy of
// it, and only while the file holds what the copy does: a write to the page
// or a size change that cuts it drops the copy, and the commit after it
// saves the page as the file holds it. A page the last commit wrote for the
// first time is only noted, not copied. A byte changed behind the journal's
// back (where no write of the database reaches it) shows which of the two a
// rollback put back.
TEST_F(JournalTest, APageTheLastCommitsWroteIsSavedFromItsCopyOnlyWhileTheFileHoldsIt) {
  constexpr uint32_t kHidden = 100;  // a byte of page 6 no write here touches
  const uint64_t page6 = kPageOffset + 6 * 4096;
  struct TCase {
    const char* Name;
    int Commits;  // that wrote page 6
    std::function<void(TMRVDiskPageManager&)> Touch;  // between them and the last commit, in an epoch of its own
    bool FromCopy;
  };
  const std::vector<TCase> cases = {
      {"untouched", 2, [](TMRVDiskPageManager&) {}, true},
      {"written by one commit", 1, [](TMRVDiskPageManager&) {}, false},
      {"written directly", 2,
       [](TMRVDiskPageManager& pm) {
         const std::array<uint8_t, 1> b{0xD6};
         pm.WritePageRegion(b, 6, 40);
       },
       false},
      {"cut off and grown again", 2,
       [&](TMRVDiskPageManager& pm) {
         const uint64_t size = pm.File().GetSize();
         pm.File().SetSize(page6 + 10);
         pm.File().SetSize(size);
       },
       false},
      {"another page written", 2,
       [](TMRVDiskPageManager& pm) { pm.WritePageRegion(std::array<uint8_t, 1>{0xD5}, 5, 40); }, true},
  };
  for (const TCase& c : cases) {
    std::filesystem::remove(Name);
    CreateWithRecordPages(Name, {.MaxConnections = 3});
    std::vector<uint8_t> committed;
    {
      TStoppingPageManager pm;
      Open(pm, Name);
      for (int i = 0; i < c.Commits; ++i) {
        SetFirstDataByte(pm, 6, uint8_t(0xC0 + i));
        pm.ApplyChanges(0);
      }
      c.Touch(pm);
      pm.Journal().Commit();
      committed = ReadRaw(Name);
      std::vector<uint8_t> behind = committed;
      behind.at(page6 + kHidden) ^= 0xFF;
      WriteRaw(Name, behind);
      SetFirstDataByte(pm, 6, 0xB6);
      pm.WritesBeforeFailure = 0;
      EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 10469) << c.Name;
      ASSERT_TRUE(TMRVJournal::IsHot(Name)) << c.Name;
    }
    if (!c.FromCopy) committed.at(page6 + kHidden) ^= 0xFF;  // the file's byte was saved
    TMRVDiskPageManager pm;
    Open(pm, Name);
    EXPECT_TRUE(pm.RolledBackOnOpen()) << c.Name;
    pm.CloseDatabase();
    EXPECT_TRUE(ReadRaw(Name) == committed) << c.Name;
  }
}

// The journal's header and batch layout, for tests that forge journals: the
// header's size by its version, and checksums from its nonce.
struct TForgedJournal {
  std::vector<uint8_t> Bytes;
  size_t HeaderSize() const { return Bytes.at(16) == 1 ? 48 : 64; }
  uint32_t Seed() const {
    const uint64_t nonce = MRVLoadLE<uint64_t>(Bytes.data() + 32);
    return static_cast<uint32_t>(nonce ^ (nonce >> 32)) | 0x80000000u;
  }
  void SealHeader() {
    const size_t checked = HeaderSize() - 4;
    MRVStoreLE<uint32_t>(Bytes.data() + checked, MRVCrc32(std::span<const uint8_t>(Bytes.data(), checked), Seed()));
  }
  void SealFirstBatch() {
    uint8_t* b = Bytes.data() + HeaderSize();
    MRVStoreLE<uint32_t>(b + 28, MRVCrc32(std::span<const uint8_t>(b, 28), Seed()));
  }
};

void Resize(const std::string& name, uint64_t size) { ASSERT_EQ(::truncate(name.c_str(), off_t(size)), 0); }

// A journal is read in pieces of bounded size, whatever it declares: a huge
// one (holes of a sparse file) costs neither its size in memory nor the time
// to read it whole, a batch that claims more bytes than the journal holds is
// cut short, and one whose checksums pass but which saves bytes past the
// size it recorded is reported damaged and left alone. (Each case runs in a
// child that an alarm stops, so that reading 64 GiB fails, not hangs.)
TEST_F(JournalTest, AHugeOrLyingJournalIsReadInBoundedPieces) {
  const std::vector<uint8_t> before = ReadRaw(Name);
  InterruptCommit();
  const std::vector<uint8_t> torn = ReadRaw(Name);
  const TForgedJournal journal{ReadRaw(Journal)};
  constexpr uint64_t k64GiB = uint64_t{64} << 30;
  struct TCase {
    const char* What;
    std::vector<uint8_t> Database;
    std::vector<uint8_t> Journal;
    uint64_t JournalSize;  // grown with holes to this size
    int32_t Code;          // of the opening
    bool RolledBack;
  };
  TForgedJournal claims = journal;
  MRVStoreLE<uint32_t>(claims.Bytes.data() + claims.HeaderSize() + 20, 0xFFFFFF00u);
  claims.SealFirstBatch();
  TForgedJournal lies = journal;
  MRVStoreLE<uint64_t>(lies.Bytes.data() + 24, 1000);  // smaller than the records it saves
  lies.SealHeader();
  const std::vector<TCase> cases = {
      {"64 GiB of holes", before, {}, k64GiB, 0, false},
      {"a valid journal and 64 GiB of holes after it", torn, journal.Bytes, k64GiB, 0, true},
      {"a batch claiming 4 GiB", before, claims.Bytes, k64GiB, 0, false},
      {"records past the recorded size", torn, lies.Bytes, 0, 31710, false},
  };
  for (const TCase& c : cases) {
    WriteRaw(Name, c.Database);
    WriteRaw(Journal, c.Journal);
    if (c.JournalSize > 0) Resize(Journal, c.JournalSize);
    const auto started = std::chrono::steady_clock::now();
    TMRVChild child([&](TMRVChild&) {
      ::alarm(20);
      TMRVDiskPageManager pm;
      const int32_t code = CodeOf([&] { Open(pm, Name); });
      if (code != c.Code) return 10;
      if (code != 0) return ReadRaw(Name) == c.Database && ReadRaw(Journal) == c.Journal ? 0 : 11;
      if (pm.RolledBackOnOpen() != c.RolledBack) return 12;
      if (std::filesystem::file_size(Journal) != 0) return 13;
      pm.CloseDatabase();
      return ReadRaw(Name) == before ? 0 : 14;
    });
    EXPECT_EQ(child.Wait(), 0) << c.What;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%s: opened in %.3f s, largest child so far %ld MiB\n", c.What, seconds, usage.ru_maxrss / 1024);
  }
}

// A journal is applied only to the database it was made for: one made for a
// database with other pages or another prefix is left as it is and
// reported, by a writer and by the tool; a file and its journal copied
// together still recover.
TEST_F(JournalTest, AJournalOfAnotherDatabaseIsLeftAloneAndReported) {
  const std::vector<uint8_t> before = ReadRaw(Name);
  struct TCase {
    const char* What;
    TMRVDatabaseSettings Settings;
  };
  const std::vector<TCase> cases = {
      {"1 KiB pages", {.PageSize = 1024, .MaxConnections = 3}},
      {"another extent size", {.PageCountInExtent = 4, .MaxConnections = 3}},
  };
  for (const TCase& c : cases) {
    const std::string other = Dir.File("other.mrv");
    CreateWithRecordPages(other, c.Settings);
    InterruptCommit(other);
    const std::vector<uint8_t> foreign = ReadRaw(MRVJournalFileName(other));
    WriteRaw(Name, before);
    WriteRaw(Journal, foreign);
    {
      TMRVDiskPageManager pm;
      EXPECT_EQ(CodeOf([&] { Open(pm, Name); }), 31709) << c.What;
      EXPECT_FALSE(pm.IsOpen());
    }
    std::string out;
    std::string err;
    const std::vector<std::string> args{"info", Name};
    EXPECT_EQ(tool::MRVRunTool(args, out, err), 1) << c.What;
    EXPECT_NE(err.find("does not belong to database file '" + Name + "'"), std::string::npos) << err;
    EXPECT_EQ(ReadRaw(Name), before) << c.What;
    EXPECT_EQ(ReadRaw(Journal), foreign) << c.What;
  }
  std::filesystem::remove(Journal);

  InterruptCommit();
  const std::string copy = Dir.File("copy.mrv");
  std::filesystem::copy_file(Name, copy);
  std::filesystem::copy_file(Journal, MRVJournalFileName(copy));
  TMRVDiskPageManager pm;
  Open(pm, copy);
  EXPECT_TRUE(pm.RolledBackOnOpen());
  pm.CloseDatabase();
  EXPECT_EQ(ReadRaw(copy), before);
}

}  // namespace
