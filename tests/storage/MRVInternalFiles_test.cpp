/*
 * Tests the two kinds of internal file kept as chains of database pages, using a database of
 * 128-byte pages so that small contents already span several pages. Transacted files are written
 * through a session, then committed, rolled back or reopened, and read back. Direct-access files
 * are sized at creation and then read, written and byte-locked in place. The ChainOnDisk helper
 * walks the raw file bytes rather than the page manager, so each check of the chain length or of
 * page reuse reflects what actually reached disk.
 */
#include "storage/MRVInternalFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "storage/MRVDiskEngine.h"
#include "support/MRVTestFiles.h"

using namespace veltrane;
using veltrane::test::CodeOf;
using veltrane::test::ReadRaw;
using veltrane::test::TMRVChild;
using veltrane::test::TMRVTestDir;

namespace {

constexpr uint16_t kSmallPage = 128;  // 88 data bytes a page

// Builds deterministic, size-dependent content. The i / 251 term shifts the value every 251 bytes,
// so the sequence does not simply repeat every 256 bytes. For example, with seed 5, bytes 0 and 1
// are 5 and 36.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed + i / 251);
  return v;
}

// A database of small pages, open in this process.
class InternalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMRVDiskDatabase::CreateDatabase(Name, {.PageSize = kSmallPage, .MaxConnections = 3});
    Reopen();
  }
  // Closes before opening so a test can call this after a commit and read only what the file
  // holds. Pm() references taken earlier then belong to the reopened database.
  void Reopen() {
    Db.Close();
    bool readOnly = false;
    bool repair = false;
    bool multiUser = false;
    Db.Open(Name, {}, readOnly, repair, false, multiUser);
  }
  TMRVDiskPageManager& Pm() { return Db.PageManager(); }
  // The chain's page numbers, read straight from the file.
  std::vector<int32_t> ChainOnDisk(int32_t first) {
    const std::vector<uint8_t> bytes = ReadRaw(Name);
    std::vector<int32_t> pages;
    // The 1000-page cap ends the walk if a damaged chain loops back on itself.
    for (int32_t p = first; p != -1 && pages.size() < 1000;
         p = MRVLoadLE<int32_t>(bytes.data() + 380 + size_t(p) * kSmallPage + 10)) {
      pages.push_back(p);
    }
    return pages;
  }

  TMRVTestDir Dir;
  std::string Name = Dir.File("files.mrv");
  TMRVDiskDatabase Db;
};

TEST_F(InternalFilesTest, TransactedFilesOfManySizesGrowAndShrinkAcrossPages) {
  TMRVInternalDBTransactedAccessFile file(Pm(), ptTableMostUpdated);
  file.CreateFile(kSystemSessionID);
  const int32_t first = file.StartPageNo();
  // Sizes around the page boundaries: 78 bytes fill the first page.
  for (const size_t size : {0, 1, 77, 78, 79, 166, 167, 1000, 5000, 300, 78, 0, 2000}) {
    const std::vector<uint8_t> content = Pattern(size, uint8_t(size));
    file.WriteFile(kSystemSessionID, content);
    Db.Commit(kSystemSessionID);
    // Reopening drops cached pages, so the reads below come from the committed file.
    Reopen();
    TMRVInternalDBTransactedAccessFile again(Pm(), ptTableMostUpdated);
    again.OpenFile(first);
    EXPECT_EQ(again.GetSize(0), int32_t(size));
    const TMRVBytes read = again.ReadAll(0);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), content.begin(), content.end())) << size;
    // The on-disk chain must hold exactly as many pages as the content needs. Growing must link
    // new pages, and shrinking must unlink the cut ones.
    EXPECT_EQ(int32_t(ChainOnDisk(first).size()), MRVInternalFilePageCount(int64_t(size), 88)) << size;
    // Reattaches the original object to the reopened page manager before its next write.
    file.OpenFile(first);
  }
  // After shrinking the cut pages are free again: only the file, the system
  // structures and the map pages remain in use.
  file.WriteFile(kSystemSessionID, Pattern(10, 1));
  Db.Commit(kSystemSessionID);
  EXPECT_EQ(ChainOnDisk(first), std::vector<int32_t>{first});
  // The file's first page being the highest page in use shows that every page cut off beyond it
  // was returned.
  EXPECT_EQ(Pm().GetDBHeader().LastUsedPageNo, first);
}

TEST_F(InternalFilesTest, ContentByteAfterTheFirstPageStartsTheSecondPage) {
  TMRVInternalDBTransactedAccessFile file(Pm(), ptTableMostUpdated);
  file.CreateFile(kSystemSessionID);
  std::vector<uint8_t> content(100, 0);
  content[78] = 0xAB;  // PageDataSize - 10
  file.WriteFile(kSystemSessionID, content);
  Db.Commit(kSystemSessionID);
  const std::vector<int32_t> chain = ChainOnDisk(file.StartPageNo());
  ASSERT_EQ(chain.size(), 2u);
  // Content starts 40 bytes into a page after the first, so content byte 78 lands right at the
  // second page's data start.
  EXPECT_EQ(ReadRaw(Name)[380 + size_t(chain[1]) * kSmallPage + 40], 0xAB);
}

TEST_F(InternalFilesTest, CompressedFilesRoundTripAndReportDamage) {
  TMRVInternalDBTransactedAccessFile file(Pm(), ptTableMetaData);
  file.CreateFile(kSystemSessionID);
  // Mostly repeated 'a' bytes make the content compressible, which the stored < 3000 check below
  // relies on.
  std::vector<uint8_t> content(3000, 'a');
  for (size_t i = 0; i < content.size(); i += 7) content[i] = uint8_t(i);
  for (const auto alg :
       {TMRVCompressionAlgorithm::acaZLIB, TMRVCompressionAlgorithm::acaBZIP, TMRVCompressionAlgorithm::acaPPM}) {
    // bzip2 gets block size 9 and the other coders level 1, all valid settings for their
    // algorithms.
    file.WriteFile(kSystemSessionID, content, alg, alg == TMRVCompressionAlgorithm::acaBZIP ? 9 : 1);
    int32_t stored = 0;
    int32_t decompressed = 0;
    TMRVCompressionAlgorithm found = TMRVCompressionAlgorithm::acaNone;
    bool changed = false;
    file.GetFileSize(kSystemSessionID, stored, decompressed, found, changed, false);
    EXPECT_EQ(found, alg);
    EXPECT_EQ(decompressed, 3000);
    EXPECT_LT(stored, 3000);
    const TMRVBytes read = file.ReadAll(kSystemSessionID);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), content.begin(), content.end()));
    std::vector<uint8_t> part(10);
    // A 10-byte buffer exercises a partial read that still has to decompress from the start.
    file.ReadFile(kSystemSessionID, part, false);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), content.begin()));
  }
  // bzip2 has no block size 0: the coder fails.
  EXPECT_EQ(CodeOf([&] { file.WriteFile(kSystemSessionID, content, TMRVCompressionAlgorithm::acaBZIP, 0); }), 20187);
  std::vector<uint8_t> tooMuch(3001);
  // Asking for one byte more than the decompressed size must raise rather than return short.
  EXPECT_EQ(CodeOf([&] { file.ReadFile(kSystemSessionID, tooMuch, false); }), 30387);

  // Damage the stored bytes.
  {
    // Flipping two stored bytes in the first page goes around the file object, so the damage is
    // only found when the content is decompressed.
    TMRVFixedPage page(Pm(), Pm().GetPage(kSystemSessionID, file.StartPageNo()));
    page->Data()[20] ^= 0x55;
    page->Data()[21] ^= 0x55;
    page->SetDirty();
  }
  const int32_t code = CodeOf([&] { file.ReadAll(kSystemSessionID); });
  EXPECT_EQ(code, 20189);
}

TEST_F(InternalFilesTest, TransactedFileChangesCommitAndRollBackWithTheSession) {
  TMRVInternalDBTransactedAccessFile file(Pm(), ptTableMostUpdated);
  file.CreateFile(kSystemSessionID);
  file.WriteFile(kSystemSessionID, Pattern(50, 1));
  Db.Commit(kSystemSessionID);
  // Noted after the commit so the rollback below can be shown to free the pages the 900-byte write
  // added.
  const int32_t lastUsed = Pm().GetDBHeader().LastUsedPageNo;
  file.WriteFile(kSystemSessionID, Pattern(900, 2));  // grows by pages
  Db.Rollback(kSystemSessionID);
  const TMRVBytes read = file.ReadAll(kSystemSessionID);
  const std::vector<uint8_t> expected = Pattern(50, 1);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), expected.begin(), expected.end()));
  EXPECT_EQ(Pm().GetDBHeader().LastUsedPageNo, lastUsed);
}

// The stamp tells committed contents apart, even of the same size, and
// says nothing while the session holds a change it has not committed.
TEST_F(InternalFilesTest, TheStampMovesWithEveryCommittedChangeAndOnlyThen) {
  TMRVInternalDBTransactedAccessFile file(Pm(), ptTableMetaData);
  file.CreateFile(kSystemSessionID);
  file.WriteFile(kSystemSessionID, Pattern(200, 1), TMRVCompressionAlgorithm::acaZLIB, 1);
  Db.Commit(kSystemSessionID);
  // Session 0 is a user session distinct from kSystemSessionID, so the stamp can be compared
  // across two sessions.
  const int32_t session = 0;
  TMRVInternalFileStamp first;
  ASSERT_TRUE(file.CommittedStamp(session, first));
  TMRVInternalFileStamp again;
  ASSERT_TRUE(file.CommittedStamp(session, again));
  EXPECT_EQ(again, first) << "reading does not move it";
  EXPECT_EQ(first.Header.ContentSize, 200);
  EXPECT_EQ(first.Header.Algorithm, TMRVCompressionAlgorithm::acaZLIB);

  // The same bytes written again: a new committed content all the same.
  file.WriteFile(session, Pattern(200, 1), TMRVCompressionAlgorithm::acaZLIB, 1);
  TMRVInternalFileStamp pending;
  EXPECT_FALSE(file.CommittedStamp(session, pending)) << "the session's change is not committed";
  // Another session sees the committed content and its stamp.
  ASSERT_TRUE(file.CommittedStamp(kSystemSessionID, again));
  EXPECT_EQ(again, first);
  Db.Rollback(session);
  ASSERT_TRUE(file.CommittedStamp(session, again));
  EXPECT_EQ(again, first) << "a rollback brings the committed stamp back";

  file.WriteFile(session, Pattern(200, 1), TMRVCompressionAlgorithm::acaZLIB, 1);
  Db.Commit(session);
  ASSERT_TRUE(file.CommittedStamp(session, again));
  // The header matches because the content is identical, so only the page-state part of the stamp
  // can tell the two commits apart.
  EXPECT_NE(again.PageState, first.PageState);
  EXPECT_EQ(again.Header, first.Header);
  // And after reopening, read from the file.
  const TMRVInternalFileStamp committed = again;
  // File still points at the old page manager object, which Reopen reuses, so its stamp is re-read
  // from disk.
  Reopen();
  ASSERT_TRUE(file.CommittedStamp(session, again));
  EXPECT_EQ(again, committed);
}

// A direct-access file opened from its layout is the file opened by reading
// its chain.
TEST_F(InternalFilesTest, ADirectFileOpensFromTheLayoutAnEarlierOpenFound) {
  TMRVInternalDBDirectAccessFile file(Pm(), ptTableLocks);
  const int32_t first = file.CreateFile(300);
  Db.Commit(kSystemSessionID);
  TMRVInternalDBDirectAccessFile read(Pm(), ptTableLocks);
  read.OpenFile(first);
  const TMRVDirectFileLayout layout = read.Layout();
  EXPECT_EQ(layout.StartPageNo, first);
  EXPECT_EQ(layout.Size, 300);
  EXPECT_EQ(std::vector<int32_t>(layout.Pages.begin(), layout.Pages.end()), ChainOnDisk(first));
  TMRVInternalDBDirectAccessFile known(Pm(), ptTableLocks);
  // Opening from a layout skips walking the chain. Writes through it show up in the separately
  // opened file because both address the same pages.
  known.OpenFile(layout);
  EXPECT_EQ(known.StartPageNo(), first);
  EXPECT_EQ(known.GetSize(), 300);
  const std::vector<uint8_t> content = Pattern(300, 4);
  known.WriteBuffer(content, 0);
  std::vector<uint8_t> back(300);
  read.ReadBuffer(back, 0);
  EXPECT_EQ(back, content);
  known.CloseFile();
  EXPECT_EQ(CodeOf([&] { known.Layout(); }), 20156);
}

TEST_F(InternalFilesTest, TransactedFileMisuse) {
  TMRVInternalDBTransactedAccessFile file(Pm(), ptTableMostUpdated);
  std::vector<uint8_t> buffer(1);
  // Each access before CreateFile or OpenFile raises, rather than reading an empty file.
  EXPECT_EQ(CodeOf([&] { file.ReadFile(0, buffer, false); }), 30389);
  EXPECT_EQ(CodeOf([&] { file.WriteFile(0, buffer); }), 30389);
  EXPECT_EQ(CodeOf([&] { file.GetSize(0); }), 30389);
  // InitFileHeader without an open file raises a different code than the read and write calls.
  EXPECT_EQ(CodeOf([&] { file.InitFileHeader(0); }), 20301);
  file.CreateFile(kSystemSessionID);
  EXPECT_EQ(CodeOf([&] { file.CreateFile(kSystemSessionID); }), 30383);
  file.WriteFile(kSystemSessionID, Pattern(500, 3));
  file.InitFileHeader(kSystemSessionID);
  EXPECT_EQ(file.GetSize(kSystemSessionID), 0);
  TMRVInternalDBTransactedAccessFile wrongType(Pm(), ptTableMetaData);
  // For a transacted file the page type is not checked on open; the mismatch raises on the first
  // access instead.
  wrongType.OpenFile(file.StartPageNo());
  EXPECT_EQ(CodeOf([&] { wrongType.GetSize(kSystemSessionID); }), 20153);
  file.DeleteFile(kSystemSessionID);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(InternalFilesTest, DirectFilesAreReadWrittenAndLockedInPlace) {
  TMRVInternalDBDirectAccessFile file(Pm(), ptTableLocks);
  EXPECT_EQ(CodeOf([&] { file.GetSize(); }), 20156);
  // 300 bytes need 78 on the first page plus 88 on each later page: 78 + 88 + 88 = 254, leaving 46
  // for a fourth page.
  const int32_t first = file.CreateFile(300);  // four pages of 88 bytes
  EXPECT_EQ(CodeOf([&] { file.CreateFile(10); }), 20157);
  Db.Commit(kSystemSessionID);
  EXPECT_EQ(ChainOnDisk(first).size(), 4u);

  TMRVInternalDBDirectAccessFile again(Pm(), ptTableLocks);
  again.OpenFile(first);
  EXPECT_EQ(again.GetSize(), 300);
  const std::vector<uint8_t> content = Pattern(300, 9);
  again.WriteBuffer(content, 0);
  std::vector<uint8_t> read(200);
  again.ReadBuffer(read, 70);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), content.begin() + 70));
  // A write at 101 of 200 bytes would end at 301, one past the 300-byte size. The reads fail for
  // the same reason at 101 and wholly past the end at 301.
  EXPECT_EQ(CodeOf([&] { again.WriteBuffer(read, 101); }), 20158);
  EXPECT_EQ(CodeOf([&] { again.ReadBuffer(read, 301); }), 20159);
  EXPECT_EQ(CodeOf([&] { again.ReadBuffer(read, 101); }), 20159);

  TMRVInternalDBDirectAccessFile wrongType(Pm(), ptTableMetaData);
  // For a direct file the page type is checked at open, unlike the transacted case above.
  EXPECT_EQ(CodeOf([&] { wrongType.OpenFile(first); }), 20155);

  EXPECT_FALSE(again.IsRegionLocked(0, 300));
  EXPECT_FALSE(again.IsRegionLocked(0, 0));
  ASSERT_TRUE(again.LockByte(78));  // the first byte of the second page
  EXPECT_TRUE(again.IsByteLocked(78));
  EXPECT_TRUE(again.IsRegionLocked(10, 100));
  EXPECT_FALSE(again.IsRegionLocked(79, 200));
  // A separate process opens the same file so the lock is seen across processes. Each failed
  // expectation sets its own bit in the exit code, and 0 means all held.
  TMRVChild child([&](TMRVChild&) {
    TMRVDiskDatabase other;
    bool readOnly = false;
    bool repair = false;
    bool multiUser = false;
    other.Open(Name, {}, readOnly, repair, false, multiUser);
    TMRVInternalDBDirectAccessFile seen(other.PageManager(), ptTableLocks);
    seen.OpenFile(first);
    int rc = 0;
    if (!seen.IsRegionLocked(0, 300)) rc |= 1;
    // Byte 78 is held by this process, so the child must fail to take it; the neighbouring byte 79
    // is free.
    if (seen.LockByte(78)) rc |= 2;
    if (!seen.LockByte(79)) rc |= 4;
    std::vector<uint8_t> bytes(300);
    seen.ReadBuffer(bytes, 0);
    if (bytes != content) rc |= 8;
    return rc;
  });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(again.UnlockByte(78));
  EXPECT_FALSE(again.IsRegionLocked(0, 300));

  again.DeleteFile();
  Db.Commit(kSystemSessionID);
  // After the delete is committed, the first page is marked unused in the free-space map.
  EXPECT_FALSE(Pm().FreeSpaceManager().GetPageUsageFromPFS(first));
}

TEST_F(InternalFilesTest, ADirectFileWhoseChainEndsEarlyKeepsWhatItsPagesHold) {
  TMRVInternalDBDirectAccessFile file(Pm(), ptTableLocks);
  const int32_t first = file.CreateFile(300);
  Db.Commit(kSystemSessionID);
  std::vector<uint8_t> end(4);
  MRVStoreLE<int32_t>(end.data(), -1);
  // Writes -1 over the first page's next-page link at offset 10, ending the chain there.
  Pm().WritePageRegion(end, first, 10);  // cut after the first page
  TMRVInternalDBDirectAccessFile again(Pm(), ptTableLocks);
  again.OpenFile(first);
  // Size is taken from the pages the chain still reaches, so only the first page's 78 bytes
  // remain.
  EXPECT_EQ(again.GetSize(), 78);
}

}  // namespace
