/*
 * Tests the disk engine by creating database files, opening them through OpenDb, and checking both
 * what the engine reports and the raw bytes it wrote. Expected images are built with Put and
 * PutPageHeader at offsets of a 380-byte database header followed by pages that each begin with a
 * 40-byte page header. Many tests read a file with ReadRaw, change or damage some bytes, write it
 * back with WriteRaw and check the error code that CodeOf catches on opening. The cross-process
 * tests run a check in a TMRVChild and compare its return value, which is 0 on success, or bit
 * flags or step numbers naming what went wrong.
 */
#include "storage/MRVDiskEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "base/MRVSystem.h"
#include "support/MRVTestFiles.h"

using namespace veltrane;
using veltrane::test::CodeOf;
using veltrane::test::ReadRaw;
using veltrane::test::TMRVChild;
using veltrane::test::TMRVTestDir;
using veltrane::test::WriteRaw;

namespace {

// Little-endian pokes into an expected image, written by hand from the file
// format's tables.
template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
  // Copies sizeof(T) bytes of v at offset at as the host stores them; the caller keeps at +
  // sizeof(T) within b.
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A page header as a freshly prepared page has it: "MRVP", state, type, no
// next page, ObjectID -1, RecordID -1/0.
void PutPageHeader(std::vector<uint8_t>& b, size_t page, int32_t state, uint16_t type, int32_t next = -1) {
  // Page n starts right after the 380-byte database header, so page 2 begins at 380 + 2 * 4096 =
  // 8572; this ties the helper to 4096-byte pages. Bytes of the header not set here stay zero.
  const size_t at = 380 + page * 4096;
  std::memcpy(b.data() + at, "MRVP", 4);
  Put<int32_t>(b, at + 4, state);
  Put<uint16_t>(b, at + 8, type);
  Put<int32_t>(b, at + 10, next);
  Put<int32_t>(b, at + 22, -1);
  Put<int32_t>(b, at + 26, -1);
}

// Skips the 40-byte page header; page 1's data begins at 380 + 4096 + 40 = 4516.
size_t DataAt(size_t page) { return 380 + page * 4096 + 40; }

struct TOpened {
  bool ReadOnly = false;
  bool RepairNeeded = false;
  bool MultiUser = false;
};

// The flags are passed to Open by reference, so the returned TOpened carries what Open reports,
// such as ReadOnly turning true when another process holds the file.
TOpened OpenDb(TMRVDiskDatabase& db, const std::string& name, bool readOnly = false) {
  TOpened o;
  o.ReadOnly = readOnly;
  db.Open(name, {}, o.ReadOnly, o.RepairNeeded, false, o.MultiUser);
  return o;
}

class DiskEngineTest : public ::testing::Test {
 protected:
  TMRVTestDir Dir;
  // Dir is declared before Name, so it is built first and Name can ask it for a path.
  std::string Name = Dir.File("podatki.mrv");
};

TEST_F(DiskEngineTest, NewDatabaseIsTheSixPageFileOfTheFormat) {
  TMRVDiskDatabase::CreateDatabase(Name, {});
  std::vector<uint8_t> actual = ReadRaw(Name);
  // 380 + 6 * 4096 = 24956 bytes, the same size the next test expects.
  ASSERT_EQ(actual.size(), 380u + 6 * 4096);

  std::vector<uint8_t> expected(380 + 6 * 4096, 0);
  // Database header.
  std::memcpy(expected.data(), "MERV4NESDATABASE", 16);
  Put<int16_t>(expected, 16, 76);
  Put<double>(expected, 18, 7.92);
  Put<uint16_t>(expected, 26, 4096);
  Put<uint16_t>(expected, 28, 8);
  Put<int32_t>(expected, 30, 6);  // TotalPageCount
  Put<int32_t>(expected, 34, 4);  // LastUsedPageNo
  Put<int32_t>(expected, 38, 1);  // one commit
  expected[42] = 2;               // no commit in progress
  expected[43] = 0;               // no password
  Put<int16_t>(expected, 76, 280);
  Put<int16_t>(expected, 356, 20);
  Put<int32_t>(expected, 376, 0);  // LastObjectID
  // Page 0: PFS, pages 0 to 4 in use.
  PutPageHeader(expected, 0, 0, 3);
  // Bit i stands for page i, so 0x1F marks pages 0 to 4 in use and leaves page 5 free.
  expected[DataAt(0)] = 0x1F;
  // Page 1: EAM, extent 0 has a free page.
  PutPageHeader(expected, 1, 0, 2);
  expected[DataAt(1)] = 0x01;
  // Page 2: system directory, sessions file first, then the table list.
  PutPageHeader(expected, 2, 0, 4);
  const size_t dir = DataAt(2);
  // Each entry after the leading fields is a byte followed by a 32-bit first page number: 2 with
  // page 3 and 1 with page 4, which the next test reads back as the sessions file and the table
  // list.
  expected[dir] = 10;
  Put<int32_t>(expected, dir + 1, 10);
  Put<int32_t>(expected, dir + 5, 10);
  expected[dir + 10] = 2;
  Put<int32_t>(expected, dir + 11, 3);
  expected[dir + 15] = 1;
  Put<int32_t>(expected, dir + 16, 4);
  // Page 3: active sessions file of 500 zero bytes.
  PutPageHeader(expected, 3, 0, 5);
  expected[DataAt(3)] = 10;
  // 500 matches the default connection count that a later test reads back from MaxConnections.
  Put<int32_t>(expected, DataAt(3) + 1, 500);
  // Page 4: empty table list. Page 5: free, never written.
  PutPageHeader(expected, 4, 0, 6);
  expected[DataAt(4)] = 10;

  // Pages 2 to 4 start from a random state and were written once.
  for (size_t page : {2, 3, 4}) {
    // The state is at offset 4 of each page header; its random value is range-checked and then
    // zeroed so the byte comparison below ignores it.
    const size_t at = 380 + page * 4096 + 4;
    const int32_t state = MRVLoadLE<int32_t>(actual.data() + at);
    EXPECT_GE(state, 1) << page;
    EXPECT_LE(state, 0x3FFFFFFF) << page;
    Put<int32_t>(actual, at, 0);
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    // Header bytes report page -1; byte 8600, for example, reports page (8600 - 380) / 4096 = 2.
    ASSERT_EQ(actual[i], expected[i]) << "byte " << i << " (page " << (i < 380 ? -1 : int((i - 380) / 4096)) << ")";
  }
}

TEST_F(DiskEngineTest, OpensACreatedDatabase) {
  TMRVDiskDatabase::CreateDatabase(Name, {.MaxConnections = 3});
  EXPECT_EQ(ReadRaw(Name).size(), 24956u);
  TMRVDiskDatabase db;
  const TOpened o = OpenDb(db, Name);
  EXPECT_FALSE(o.ReadOnly);
  EXPECT_FALSE(o.RepairNeeded);
  EXPECT_EQ(db.MaxConnections(), 3);
  EXPECT_EQ(db.SystemDirectory().GetFileFirstPageNo(dbftActiveSessionsList), 3);
  EXPECT_EQ(db.SystemDirectory().GetFileFirstPageNo(dbftTablesList), 4);
  EXPECT_TRUE(db.GetTablesList().empty());
  const TMRVDBHeader& h = db.PageManager().GetDBHeader();
  EXPECT_EQ(h.TotalPageCount, 6);
  EXPECT_EQ(h.LastUsedPageNo, 4);
  EXPECT_EQ(db.PageManager().Image().ReadLastObjectID(), 0);
  // LastObjectID is 0 in a new file, so successive calls hand out 1 and then 2.
  EXPECT_EQ(db.GetNewObjectId(), 1);  // the first table's identifier
  EXPECT_EQ(db.GetNewObjectId(), 2);
}

TEST_F(DiskEngineTest, ManyConnectionsSpreadTheSessionsFileOverPages) {
  // With 512-byte pages, 2000 connections need more than one page of the sessions file;
  // SingleUserConnect takes every slot, so the count becomes the maximum.
  TMRVDiskDatabase::CreateDatabase(Name, {.PageSize = 512, .MaxConnections = 2000});
  TMRVDiskDatabase db;
  OpenDb(db, Name);
  EXPECT_EQ(db.MaxConnections(), 2000);
  EXPECT_EQ(db.ActiveSessionsFile().GetDBFileConnectionsCount(), 0);
  EXPECT_TRUE(db.ActiveSessionsFile().SingleUserConnect());
  EXPECT_EQ(db.ActiveSessionsFile().GetDBFileConnectionsCount(), 2000);
  db.ActiveSessionsFile().SingleUserDisconnect();
  EXPECT_EQ(db.ActiveSessionsFile().GetDBFileConnectionsCount(), 0);
}

TEST_F(DiskEngineTest, CreateRefusesBadSettingsAndLeavesNoFile) {
  EXPECT_EQ(CodeOf([&] { TMRVDiskDatabase::CreateDatabase(Name, {.MaxConnections = 0}); }), 31406);
  EXPECT_EQ(CodeOf([&] { TMRVDiskDatabase::CreateDatabase(Name, {.PageSize = 50}); }), 31200);
  TMRVPageCipher* const installed = MRVPageCipher();
  MRVSetPageCipher(nullptr);  // no cipher: a password cannot be kept
  EXPECT_EQ(CodeOf([&] { TMRVDiskDatabase::CreateDatabase(Name, {.Password = {"geslo", 0}}); }), 31400);
  MRVSetPageCipher(installed);
  EXPECT_EQ(CodeOf([&] { TMRVDiskDatabase::CreateDatabase(Name, {.Password = {"geslo", 8}}); }), 31450);
  // None of the refused settings above may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(Name));
  EXPECT_EQ(CodeOf([&] { TMRVDiskDatabase::CreateDatabase("", {}); }), 30374);
}

TEST_F(DiskEngineTest, TableListKeepsOrderAndIgnoresCase) {
  TMRVDiskDatabase::CreateDatabase(Name, {});
  {
    TMRVDiskDatabase db;
    OpenDb(db, Name);
    // The arguments are the table identifier, its name and the metadata, most-updated and locks
    // file page numbers, as the OpenTable checks below show.
    db.AddTable(1, "artikli", 10, 11, 12);
    db.AddTable(2, "zaloga", 20, 21, 22);
    db.AddTable(3, "promet", 30, 31, 32);
    // Names are compared without regard to case, so "ZALOGA" clashes with "zaloga".
    EXPECT_EQ(CodeOf([&] { db.AddTable(4, "ZALOGA", 0, 0, 0); }), 30395);
    db.RemoveTable("Zaloga");
    db.RenameTable("PROMET", "gibanja");
    EXPECT_EQ(CodeOf([&] { db.RenameTable("gibanja", "Artikli"); }), 30395);
    EXPECT_EQ(CodeOf([&] { db.RenameTable("nic", "x"); }), 30397);
    EXPECT_EQ(CodeOf([&] { db.RemoveTable("nic"); }), 30405);
    EXPECT_EQ(CodeOf([&] { db.OpenTable("nic"); }), 30396);
    db.AddTable(5, std::string(300, 'x'), 50, 51, 52);  // cut to 255 bytes
    db.Commit(kSystemSessionID);
  }
  TMRVDiskDatabase db;
  OpenDb(db, Name);
  // The list keeps the order of addition, a renamed table keeps its place, and the 300-character
  // name comes back as 255 bytes.
  EXPECT_EQ(db.GetTablesList(), (std::vector<std::string>{"artikli", "gibanja", std::string(255, 'x')}));
  const TMRVTableListItem item = db.OpenTable("GIBANJA");
  EXPECT_EQ(item.TableID, 3);
  EXPECT_EQ(item.MetaDataFilePageNo, 30);
  EXPECT_EQ(item.MostUpdatedFilePageNo, 31);
  EXPECT_EQ(item.LocksFilePageNo, 32);
  EXPECT_TRUE(db.TableExists("ARTIKLI"));
  EXPECT_FALSE(db.TableExists("zaloga"));
}

TEST_F(DiskEngineTest, UncommittedTableListChangesAreRolledBack) {
  TMRVDiskDatabase::CreateDatabase(Name, {});
  TMRVDiskDatabase db;
  OpenDb(db, Name);
  db.AddTable(1, "artikli", 10, 11, 12);
  db.Rollback(kSystemSessionID);
  EXPECT_TRUE(db.GetTablesList().empty());
}

TEST_F(DiskEngineTest, AnImageAfterOtherBytesOpensAndIsWrittenInPlace) {
  TMRVDiskDatabase::CreateDatabase(Name, {});
  // 12345 bytes of 0x5A go before the image; the engine must find the database after them.
  std::vector<uint8_t> bytes(12345, 0x5A);
  const std::vector<uint8_t> image = ReadRaw(Name);
  bytes.insert(bytes.end(), image.begin(), image.end());
  WriteRaw(Name, bytes);
  {
    TMRVDiskDatabase db;
    OpenDb(db, Name);
    EXPECT_EQ(db.MaxConnections(), 500);
    db.AddTable(1, "artikli", 10, 11, 12);
    db.Commit(kSystemSessionID);
  }
  const std::vector<uint8_t> after = ReadRaw(Name);
  // The commit writes inside the image and leaves the leading bytes untouched.
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 12345, bytes.begin()));  // the leading bytes are kept
  TMRVDiskDatabase db;
  OpenDb(db, Name);
  EXPECT_EQ(db.GetTablesList(), std::vector<std::string>{"artikli"});
}

TEST_F(DiskEngineTest, InterruptedCommitOrOldVersionNeedsRepair) {
  TMRVDiskDatabase::CreateDatabase(Name, {});
  const std::vector<uint8_t> fresh = ReadRaw(Name);
  struct TCase {
    uint8_t WriteChangesState;
    double Version;
    bool RepairNeeded;
  };
  // State 1 marks a commit in progress; version 2.98 also needs repair while 2.99 does not.
  for (const TCase c : {TCase{1, 7.92, true}, TCase{2, 2.98, true}, TCase{2, 2.99, false}}) {
    std::vector<uint8_t> bytes = fresh;
    bytes[42] = c.WriteChangesState;
    Put<double>(bytes, 18, c.Version);
    WriteRaw(Name, bytes);
    TMRVDiskDatabase db;
    EXPECT_EQ(OpenDb(db, Name).RepairNeeded, c.RepairNeeded) << int(c.WriteChangesState) << " " << c.Version;
  }
}

TEST_F(DiskEngineTest, DamagedFilesAreRefusedAndLeftClosed) {
  TMRVDiskDatabase::CreateDatabase(Name, {});
  const std::vector<uint8_t> fresh = ReadRaw(Name);
  struct TCase {
    const char* What;
    size_t At;
    std::vector<uint8_t> Bytes;
    int32_t Code;
  };
  // DataAt(p) - 40 + 8 is page p's type field and DataAt(p) - 40 + 10 its next-page field. A table
  // list page that points to itself still opens with code 0; the following test turns such a loop
  // into an error by also inflating the stored size.
  const TCase cases[] = {
      {"signature", 0, {'X'}, 10470},
      {"crypto header size", 76, {0x19, 0x01}, 20237},
      {"directory page type", DataAt(2) - 40 + 8, {9, 0}, 20153},
      {"directory size beyond the file", DataAt(2) + 1, {0xFF, 0xFF, 0xFF, 0x0F}, 31404},
      {"sessions file page type", DataAt(3) - 40 + 8, {6, 0}, 20155},
      {"table list loops to itself", DataAt(4) - 40 + 10, {4, 0, 0, 0}, 0},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes = fresh;
    std::copy(c.Bytes.begin(), c.Bytes.end(), bytes.begin() + ptrdiff_t(c.At));
    WriteRaw(Name, bytes);
    TMRVDiskDatabase db;
    EXPECT_EQ(CodeOf([&] { OpenDb(db, Name); }), c.Code) << c.What;
    // Only refused files must leave the database closed.
    if (c.Code != 0) {
      EXPECT_FALSE(db.IsOpen()) << c.What;
    }
  }
}

TEST_F(DiskEngineTest, ACycleInAChainIsReportedNotFollowed) {
  TMRVDiskDatabase::CreateDatabase(Name, {.PageSize = 128});
  {
    TMRVDiskDatabase db;
    OpenDb(db, Name);
    // A 128-byte page holds 128 - 40 = 88 data bytes, so the 282-byte list needs four pages.
    db.AddTable(1, "a", 1, 1, 1);  // 282 bytes: three pages of 88 data bytes and more
    db.Commit(kSystemSessionID);
  }
  std::vector<uint8_t> bytes = ReadRaw(Name);
  // Make the table list's last page point back to its first one.
  TMRVDiskDatabase probe;
  OpenDb(probe, Name);
  int32_t page = probe.SystemDirectory().GetFileFirstPageNo(dbftTablesList);
  int32_t last = page;
  // Follows the next-page field at offset 10 of each page header until -1 to find the chain's last
  // page.
  while (page != -1) {
    last = page;
    page = MRVLoadLE<int32_t>(bytes.data() + 380 + size_t(page) * 128 + 10);
  }
  const int32_t first = probe.SystemDirectory().GetFileFirstPageNo(dbftTablesList);
  // The probe is closed before the altered bytes are written back.
  probe.Close();
  Put<int32_t>(bytes, 380 + size_t(last) * 128 + 10, first);
  // The stored size claims more than the chain's pages hold, so a reader
  // would walk on for ever without a bound.
  Put<int32_t>(bytes, 380 + size_t(first) * 128 + 40 + 1, 1000);
  // Both 32-bit size fields after the first data byte, laid out as in the directory entry of a new
  // file, now claim 1000 bytes.
  Put<int32_t>(bytes, 380 + size_t(first) * 128 + 40 + 5, 1000);
  WriteRaw(Name, bytes);
  TMRVDiskDatabase db;
  EXPECT_EQ(CodeOf([&] { OpenDb(db, Name); }), 20300);
}

TEST_F(DiskEngineTest, ReadOnlyFileOpensReadOnlyAndObjectIdsDoNotWrite) {
  TMRVDiskDatabase::CreateDatabase(Name, {});
  const std::vector<uint8_t> before = ReadRaw(Name);
  TMRVDiskDatabase db;
  const TOpened o = OpenDb(db, Name, true);
  EXPECT_TRUE(o.ReadOnly);
  EXPECT_TRUE(db.ReadOnly());
  // The identifier stays within 1 to 10000 although nothing may be written.
  const int32_t id = db.GetNewObjectId();
  EXPECT_GE(id, 1);
  EXPECT_LT(id, 10001);
  db.AddTable(1, "a", 1, 1, 1);  // in memory only: the commit refuses it
  EXPECT_EQ(CodeOf([&] { db.Commit(kSystemSessionID); }), 31409);
  EXPECT_EQ(CodeOf([&] { db.PageManager().AddPage(0, ptTableRecord); }), 31409);
  db.Close();
  // Neither the refused commit nor the refused page leaves any change in the file.
  EXPECT_EQ(ReadRaw(Name), before);
}

TEST_F(DiskEngineTest, SecondProcessReadsWhatTheFirstCommittedAndOpensReadOnly) {
  TMRVDiskDatabase::CreateDatabase(Name, {.MaxConnections = 3});
  TMRVDiskDatabase db;
  OpenDb(db, Name);
  // This process holds the session bytes, so the child opens read-only and cannot connect.
  ASSERT_TRUE(db.ActiveSessionsFile().SingleUserConnect());
  db.AddTable(1, "artikli", 10, 11, 12);
  db.Commit(kSystemSessionID);

  TMRVChild child([&](TMRVChild&) {
    TMRVDiskDatabase other;
    const TOpened o = OpenDb(other, Name);
    int rc = 0;
    if (!o.ReadOnly) rc |= 1;
    if (other.GetTablesList() != std::vector<std::string>{"artikli"}) rc |= 2;
    if (other.ActiveSessionsFile().SingleUserConnect()) rc |= 4;  // the writer holds the session bytes
    // The child sees all three slots taken by the writer.
    if (other.ActiveSessionsFile().GetDBFileConnectionsCount() != 3) rc |= 8;
    return rc;
  });
  EXPECT_EQ(child.Wait(), 0);

  // And the other way round: a child writes, this process reads.
  db.ActiveSessionsFile().SingleUserDisconnect();
  db.Close();
  TMRVChild writer([&](TMRVChild&) {
    TMRVDiskDatabase other;
    const TOpened o = OpenDb(other, Name);
    if (o.ReadOnly) return 1;
    other.AddTable(2, "zaloga", 20, 21, 22);
    other.Commit(kSystemSessionID);
    return 0;
  });
  ASSERT_EQ(writer.Wait(), 0);
  OpenDb(db, Name);
  EXPECT_EQ(db.GetTablesList(), (std::vector<std::string>{"artikli", "zaloga"}));
  // 2 is the header's "no commit in progress" value, as in a new file.
  EXPECT_EQ(db.PageManager().GetDBHeader().WriteChangesState, 2);
}

}  // namespace
