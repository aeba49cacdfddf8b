/*
 * Checks how TMRVDatabaseImage lays out, writes, loads and validates the fixed prefix of a
 * database file on top of TMRVDatabaseFile, and checks the page-header helpers of MRVPage. Most
 * tests build a file through NewImage, damage or shift its raw bytes with ReadRaw/WriteRaw, reopen
 * it, and compare Load results, offsets and thrown codes. The prefix is a 76-byte header, a
 * 280-byte crypto header, 20 locked bytes and a 4-byte last object ID, so pages start 380 bytes
 * after the signature. Lock tests let a TMRVChild hold bytes while the parent retries with a
 * recording sleep function.
 */
#include "storage/MRVDBHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "base/MRVSystem.h"
#include "core/MRVPage.h"
#include "storage/MRVDatabaseFile.h"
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

class DBHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { FName = FDir.File("db.mrv"); }
  // Tests install a sleep function that only records waits; resetting it here keeps the next test
  // from inheriting it, even when an assertion ended this one early.
  void TearDown() override { MRVSetSleepFunction({}); }

  // A new prefix followed by `pages` zero pages, as the header says.
  std::vector<uint8_t> NewImage(uint16_t pageSize, int32_t pages) {
    TMRVDatabaseFile f;
    f.CreateAndOpenFile(FName);
    TMRVDatabaseImage image(f);
    image.Create(pageSize, 8, false, {});
    // LastUsedPageNo is set to pages - 1 so the last page counts as used; the damage table below
    // shows that Load refuses any value past that.
    image.Header().TotalPageCount = pages;
    image.Header().LastUsedPageNo = pages - 1;
    image.WriteDBHeader();
    // Pads the file so the page array the header claims really exists, e.g. 4096-byte pages and 6
    // pages give 380 + 24576 bytes.
    f.SetSize(image.OffsetToFirstPage() + uint64_t(pages) * pageSize);
    f.CloseFile();
    return ReadRaw(FName);
  }

  TMRVTestDir FDir;
  std::string FName;
};

}  // namespace

TEST_F(DBHeaderTest, NewPrefixIsWrittenFieldByField) {
  TMRVDatabaseFile f;
  f.CreateAndOpenFile(FName);
  TMRVDatabaseImage image(f);
  TMRVCryptoHeader crypto;
  crypto.CryptoAlgorithm = 3;
  crypto.ControlBlock[0] = 0xAB;
  crypto.ControlBlockCRC = 0x01020304;
  // Create writes the whole prefix at once, so the file is exactly 380 bytes and holds no page
  // yet.
  image.Create(4096, 8, true, crypto);
  f.CloseFile();

  const auto raw = ReadRaw(FName);
  ASSERT_EQ(raw.size(), 380u);
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 16), "MERV4NESDATABASE");
  EXPECT_EQ(MRVLoadLE<int16_t>(&raw[16]), 76);
  EXPECT_EQ(MRVLoadLE<double>(&raw[18]), 7.92);
  EXPECT_EQ(MRVLoadLE<uint16_t>(&raw[26]), 4096);
  EXPECT_EQ(MRVLoadLE<uint16_t>(&raw[28]), 8);
  EXPECT_EQ(MRVLoadLE<int32_t>(&raw[30]), 0);   // TotalPageCount
  EXPECT_EQ(MRVLoadLE<int32_t>(&raw[34]), -1);  // LastUsedPageNo
  EXPECT_EQ(MRVLoadLE<int32_t>(&raw[38]), 0);   // State
  EXPECT_EQ(raw[42], 2);                        // WriteChangesState
  // A true Encrypted flag is stored as 0xFF.
  EXPECT_EQ(raw[43], 0xFF);                     // Encrypted
  // The crypto header starts at 76 and is 280 bytes long, ending at 356, where the 20 locked bytes
  // begin; they end at 376, where the 4-byte last object ID brings the prefix to 380.
  EXPECT_EQ(MRVLoadLE<int16_t>(&raw[76]), 280);
  EXPECT_EQ(raw[78], 3);
  EXPECT_EQ(raw[80], 0xAB);
  EXPECT_EQ(MRVLoadLE<uint32_t>(&raw[336]), 0x01020304u);
  EXPECT_EQ(MRVLoadLE<int16_t>(&raw[356]), 20);
  EXPECT_EQ(MRVLoadLE<int32_t>(&raw[376]), 0);  // LastObjectID
  // Sample bytes from the gaps between fields must stay zero.
  for (size_t i : {44u, 75u, 340u, 355u, 358u, 375u}) EXPECT_EQ(raw[i], 0) << i;

  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  TMRVDatabaseImage loaded(f);
  // Load returns false when the file needs no repair.
  EXPECT_FALSE(loaded.Load());
  EXPECT_EQ(loaded.OffsetToCryptoHeader(), 76u);
  EXPECT_EQ(loaded.OffsetToLockedBytes(), 356u);
  EXPECT_EQ(loaded.OffsetToLastObjectID(), 376u);
  EXPECT_EQ(loaded.OffsetToFirstPage(), 380u);
  EXPECT_TRUE(loaded.Header().Encrypted);
  EXPECT_EQ(loaded.CryptoHeader().ControlBlockCRC, 0x01020304u);
  // 4096 - 4056 shows that 40 bytes of each page are not data.
  EXPECT_EQ(loaded.PageDataSize(), 4056);
  EXPECT_EQ(loaded.PagePosition(2), 380u + 2 * 4096);
  EXPECT_EQ(CodeOf([&] { loaded.PagePosition(-1); }), 10471);
}

TEST_F(DBHeaderTest, UnworkableSizesAreRefusedOnCreate) {
  TMRVDatabaseFile f;
  f.CreateAndOpenFile(FName);
  TMRVDatabaseImage image(f);
  EXPECT_EQ(CodeOf([&] { image.Create(50, 8, false, {}); }), 31200);
  EXPECT_EQ(CodeOf([&] { image.Create(0, 8, false, {}); }), 31200);
  EXPECT_EQ(CodeOf([&] { image.Create(4096, 0, false, {}); }), 31201);
  // The refused sizes are caught before anything is written.
  EXPECT_EQ(f.GetSize(), 0u);  // nothing written
  // 51 is accepted where 50 was refused, leaving 51 - 40 = 11 data bytes.
  image.Create(51, 1, false, {});
  EXPECT_EQ(image.PageDataSize(), 11);
}

TEST_F(DBHeaderTest, DamagedPrefixesAreRefused) {
  const auto good = NewImage(4096, 6);
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int32_t Code;
  };
  auto put16 = [](size_t at, int16_t v) { return [=](std::vector<uint8_t>& d) { MRVStoreLE(&d[at], v); }; };
  auto put32 = [](size_t at, int32_t v) { return [=](std::vector<uint8_t>& d) { MRVStoreLE(&d[at], v); }; };
  // Each case damages its own copy of a valid image with six 4096-byte pages; "LastUsedPageNo past
  // the pages" points at page 6 of pages 0..5, and a TotalPageCount of 7 needs 380 + 7 * 4096
  // bytes. A file cut inside the crypto header or the locked bytes raises the read error of that
  // part, one cut inside the header raises 10464, and inconsistent values raise 20237.
  const Case cases[] = {
      {"signature", [](std::vector<uint8_t>& d) { d[3] = 'X'; }, 10470},
      {"HeaderSize 77", put16(16, 77), 20237},
      {"HeaderSize 0", put16(16, 0), 20237},
      {"PageSize 50", put16(26, 50), 20237},
      {"PageSize 0", put16(26, 0), 20237},
      {"PageCountInExtent 0", put16(28, 0), 20237},
      {"TotalPageCount -1", put32(30, -1), 20237},
      {"LastUsedPageNo -2", put32(34, -2), 20237},
      {"LastUsedPageNo past the pages", put32(34, 6), 20237},
      {"more pages than the file holds", put32(30, 7), 20237},
      {"CryptoHeaderSize 279", put16(76, 279), 20237},
      {"LockedByteSize 19", put16(356, 19), 20237},
      {"LockedByteSize 0", put16(356, 0), 20237},
      {"page array cut short", [](std::vector<uint8_t>& d) { d.resize(d.size() - 1); }, 20237},
      {"cut in the crypto header", [](std::vector<uint8_t>& d) { d.resize(200); }, 30439},
      {"cut in the locked bytes", [](std::vector<uint8_t>& d) { d.resize(360); }, 30442},
      {"cut in the header", [](std::vector<uint8_t>& d) { d.resize(50); }, 10464},
      {"empty", [](std::vector<uint8_t>& d) { d.clear(); }, 10464},
  };
  for (const Case& c : cases) {
    auto data = good;
    c.Damage(data);
    WriteRaw(FName, data);
    TMRVDatabaseFile f;
    f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
    TMRVDatabaseImage image(f);
    EXPECT_EQ(CodeOf([&] { image.Load(); }), c.Code) << c.What;
    f.CloseFile();
    // Load must leave the damaged bytes exactly as they were, even when it refuses them.
    EXPECT_EQ(ReadRaw(FName), data) << c.What << ": a failed open wrote to the file";
  }

  auto data = good;
  std::memcpy(data.data(), "NOT A DATABASE\x01!", 16);
  WriteRaw(FName, data);
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadOnly, SM::smShareDenyNone);
  TMRVDatabaseImage image(f);
  try {
    image.Load();
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    // The message shows the non-printable signature byte as '?'.
    EXPECT_EQ(e.Text(), "Invalid file format. Found signature: 'NOT A DATABASE?!', expected: 'MERV4NESDATABASE'");
  }
}

TEST_F(DBHeaderTest, RepairNeededAfterAnInterruptedCommitOrForTheOldFormat) {
  const auto good = NewImage(1024, 6);
  struct Case {
    uint8_t WriteChangesState;
    double Version;
    bool Repair;
  };
  // WriteChangesState 1 needs repair whatever the version; with state 2, version 2.98 needs it
  // while 2.99 and 7.92 do not.
  for (const Case& c : {Case{1, 7.92, true}, Case{2, 2.98, true}, Case{2, 2.99, false}, Case{2, 7.92, false}}) {
    auto data = good;
    data[42] = c.WriteChangesState;
    MRVStoreLE(&data[18], c.Version);
    WriteRaw(FName, data);
    TMRVDatabaseFile f;
    f.OpenFile(FName, AM::amReadOnly, SM::smShareDenyNone);
    TMRVDatabaseImage image(f);
    EXPECT_EQ(image.Load(), c.Repair) << int(c.WriteChangesState) << " " << c.Version;
  }
}

TEST_F(DBHeaderTest, ImageAfterOtherBytesCountsItsOffsetsFromTheSignature) {
  auto data = NewImage(512, 3);
  // 1000 filler bytes before the signature move every offset by 1000, e.g. locked bytes 356 ->
  // 1356 and first page 380 -> 1380.
  data.insert(data.begin(), 1000, 0x5A);
  WriteRaw(FName, data);
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  TMRVDatabaseImage image(f);
  EXPECT_FALSE(image.Load());
  EXPECT_EQ(image.OffsetToDBHeader(), 1000u);
  EXPECT_EQ(image.OffsetToLockedBytes(), 1356u);
  EXPECT_EQ(image.OffsetToFirstPage(), 1380u);
  EXPECT_EQ(image.Header().TotalPageCount, 3);
  EXPECT_EQ(image.GetNextObjectID(), 1);
  // The first handed-out ID, 1, is written back at 1000 + 376.
  EXPECT_EQ(MRVLoadLE<int32_t>(&ReadRaw(FName)[1376]), 1);
  // The header lock is on the image's own byte, and is released after opening.
  EXPECT_FALSE(f.IsByteLocked(1360));
  // The header lock byte is the start of the locked bytes plus 4, here 1356 + 4 = 1360.
  ASSERT_TRUE(image.LockDBHeader(false));
  EXPECT_TRUE(f.IsByteLocked(1360));
  image.UnlockDBHeader();
}

TEST_F(DBHeaderTest, ObjectIdentifiers) {
  NewImage(1024, 1);
  {
    TMRVDatabaseFile f;
    f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
    TMRVDatabaseImage image(f);
    image.Load();
    EXPECT_EQ(image.GetNextObjectID(), 1);
    EXPECT_EQ(image.GetNextObjectID(), 2);
    EXPECT_EQ(image.GetNextObjectID(), 3);
    // The object ID byte at 376 is locked only while an ID is handed out, not afterwards.
    EXPECT_FALSE(f.IsByteLocked(376));
  }
  const auto before = ReadRaw(FName);
  // Three IDs were handed out, so the stored last ID is 3.
  EXPECT_EQ(MRVLoadLE<int32_t>(&before[376]), 3);
  {
    TMRVDatabaseFile f;
    f.OpenFile(FName, AM::amReadOnly, SM::smShareDenyNone);
    TMRVDatabaseImage image(f);
    image.Load();
    // A read-only file cannot store IDs, so the test only expects each one past the stored 3 and
    // below 10004, and the file unchanged.
    for (int i = 0; i < 20; ++i) {
      const int32_t id = image.GetNextObjectID();
      EXPECT_GE(id, 4);
      EXPECT_LT(id, 4 + 10000);
    }
    image.InitObjectID();  // nothing is written to a read-only file
  }
  EXPECT_EQ(ReadRaw(FName), before);

  auto data = before;
  // With the stored ID at the int32 maximum, the next ID would overflow and is refused with 31206;
  // InitObjectID then restarts the count at 1.
  MRVStoreLE(&data[376], std::numeric_limits<int32_t>::max());
  WriteRaw(FName, data);
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  TMRVDatabaseImage image(f);
  image.Load();
  EXPECT_EQ(CodeOf([&] { image.GetNextObjectID(); }), 31206);
  image.InitObjectID();
  EXPECT_EQ(image.GetNextObjectID(), 1);

  // An image whose file is closed raises a different code for each operation.
  TMRVDatabaseImage closed(f);
  f.CloseFile();
  EXPECT_EQ(CodeOf([&] { closed.GetNextObjectID(); }), 30399);
  EXPECT_EQ(CodeOf([&] { closed.ReadDBHeader(); }), 10459);
  EXPECT_EQ(CodeOf([&] { closed.WriteCryptoHeader(); }), 30437);
}

TEST_F(DBHeaderTest, PrefixLocksWaitAndGiveUp) {
  NewImage(1024, 1);
  std::vector<uint32_t> slept;
  MRVSetSleepFunction([&](uint32_t ms) { slept.push_back(ms); });
  const std::string name = FName;
  TMRVChild child([&](TMRVChild& c) {
    TMRVDatabaseFile g;
    g.OpenFile(name, AM::amReadWrite, SM::smShareDenyNone);
    // The child holds the object ID byte 376 and the header lock byte 360 until the parent lets it
    // go.
    if (!g.LockByte(376) || !g.LockByte(360)) return 1;
    c.Ready();
    c.WaitGo();
    return 0;
  });
  ASSERT_TRUE(child.WaitReady());
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  TMRVDatabaseImage image(f);
  // SetLockWait({3, 20}) makes Load give up with 20230, recording two 20 ms sleeps.
  image.SetLockWait({3, 20});
  EXPECT_EQ(CodeOf([&] { image.Load(); }), 20230);
  EXPECT_EQ(slept, (std::vector<uint32_t>{20, 20}));
  // While the child holds the bytes, LockDBHeader(false) fails, and GetNextObjectID, unable to
  // take byte 376, raises 30401.
  EXPECT_FALSE(image.LockDBHeader(false));
  EXPECT_EQ(CodeOf([&] { image.GetNextObjectID(); }), 30401);
  child.Go();
  EXPECT_EQ(child.Wait(), 0);

  // The header lock is counted: the file lock goes with the last unlock.
  EXPECT_TRUE(image.LockDBHeader());
  EXPECT_TRUE(image.LockDBHeader());
  image.UnlockDBHeader();
  TMRVDatabaseFile g;
  // A second handle in this process sees the image's locks as held, as another process would.
  g.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  EXPECT_TRUE(g.IsByteLocked(360));
  image.UnlockDBHeader();
  EXPECT_FALSE(g.IsByteLocked(360));
  // The tables lock is byte 359 and the free-space manager lock byte 358, just below the header
  // lock at 360.
  EXPECT_TRUE(image.LockTables());
  EXPECT_TRUE(g.IsByteLocked(359));
  image.UnlockTables();
  EXPECT_TRUE(image.LockFreeSpaceManager());
  EXPECT_TRUE(g.IsByteLocked(358));
  image.UnlockFreeSpaceManager();
  // After every unlock, no byte from 358 up to the object ID at 376 is held.
  EXPECT_FALSE(g.IsRegionLocked(358, 19));
}

TEST_F(DBHeaderTest, PageRegionsStayInsideTheirPage) {
  NewImage(128, 4);
  TMRVDatabaseFile f;
  f.OpenFile(FName, AM::amReadWrite, SM::smShareDenyNone);
  TMRVDatabaseImage image(f);
  image.Load();
  const std::vector<uint8_t> data = {1, 2, 3};
  // A 3-byte region at offset 125 ends exactly at the 128-byte page end; at offset 126 it would
  // end at 129, the value the error reports.
  image.WritePageRegion(data, 2, 125);
  std::vector<uint8_t> back(3);
  image.ReadPageRegion(back, 2, 125);
  EXPECT_EQ(back, data);
  // Page 2 starts at 380 + 2 * 128.
  EXPECT_EQ(ReadRaw(FName)[380 + 2 * 128 + 125], 1);
  try {
    image.WritePageRegion(data, 2, 126);
    ADD_FAILURE();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 10477);
    EXPECT_EQ(e.Text(), "Error - invalid page offset = 129, page size = 128");
  }
  EXPECT_EQ(CodeOf([&] { image.ReadPageRegion(back, 2, 126); }), 10476);
  // Page 9 lies past the file's four pages.
  EXPECT_EQ(CodeOf([&] { image.ReadPageRegion(back, 9, 0); }), 10474);
}

TEST(MRVPage, HeaderLayoutAndFreshPage) {
  // Filling with 0xEE shows that MRVInitPage sets every byte, not only the header fields.
  std::vector<uint8_t> page(64, 0xEE);
  MRVInitPage(page, ptTableIndex);
  EXPECT_EQ(std::string(page.begin(), page.begin() + 4), "MRVP");
  EXPECT_EQ(MRVLoadLE<int32_t>(&page[4]), 0);
  EXPECT_EQ(MRVLoadLE<uint16_t>(&page[8]), 12);
  EXPECT_EQ(MRVLoadLE<int32_t>(&page[10]), -1);
  EXPECT_EQ(MRVLoadLE<int32_t>(&page[22]), -1);
  EXPECT_EQ(MRVLoadLE<int32_t>(&page[26]), -1);
  EXPECT_EQ(MRVLoadLE<uint16_t>(&page[30]), 0);
  // Past the 32-byte page header, a fresh page is all zeros.
  for (size_t i = 32; i < page.size(); ++i) EXPECT_EQ(page[i], 0) << i;

  TMRVDiskPageHeader h;
  h.State = 0x12345678;
  h.PageType = ptTableRecord;
  h.NextPageNo = 77;
  h.CRC32 = 0xCAFEBABE;
  h.CipherType = 5;
  h.ObjectID = 9;
  h.RecordPageNo = 3;
  h.RecordItemNo = 4;
  // Store writes each field at a fixed offset, e.g. CRC32 at 14 and CipherType at 20; Load reads
  // them all back.
  h.Store(page);
  EXPECT_EQ(MRVLoadLE<uint32_t>(&page[14]), 0xCAFEBABEu);
  EXPECT_EQ(page[20], 5);
  const TMRVDiskPageHeader back = TMRVDiskPageHeader::Load(page);
  EXPECT_EQ(back.State, h.State);
  EXPECT_EQ(back.PageType, h.PageType);
  EXPECT_EQ(back.NextPageNo, 77);
  EXPECT_EQ(back.CRC32, h.CRC32);
  EXPECT_EQ(back.ObjectID, 9);
  EXPECT_EQ(back.RecordPageNo, 3);
  EXPECT_EQ(back.RecordItemNo, 4);
}

TEST(MRVPage, StateRulesAndTypeNames) {
  struct Case {
    int32_t State;
    int32_t Next;
  };
  // The next state is one more, except that 0x7FFFFFFC and above, and negative states, go back to
  // 0.
  for (const Case& c : {Case{0, 1}, Case{41, 42}, Case{0x7FFFFFFB, 0x7FFFFFFC}, Case{0x7FFFFFFC, 0},
                        Case{0x7FFFFFFF, 0}, Case{-5, 0}}) {
    EXPECT_EQ(MRVNextPageState(c.State), c.Next) << c.State;
  }
  // A fixed seed makes the 1000 draws repeatable; each one must fall in [0, 0x3FFFFFFF).
  MRVRandomize(7);
  for (int i = 0; i < 1000; ++i) {
    const int32_t s = MRVNewPageState();
    EXPECT_GE(s, 0);
    EXPECT_LT(s, 0x3FFFFFFF);
  }
  EXPECT_EQ(MRVPageTypeName(ptUnknown), "Unknown Page");
  EXPECT_EQ(MRVPageTypeName(ptPFS), "PFS Page");
  EXPECT_EQ(MRVPageTypeName(ptFileSystemDirectory), "FileSystemDirectory Page");
  EXPECT_EQ(MRVPageTypeName(ptTableIndex), "TableIndex Page");
  // A type number with no name is reported with its number.
  EXPECT_EQ(MRVPageTypeName(13), "Unknown Page Type: (13)");
}
