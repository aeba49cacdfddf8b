// Rebuilding a database file under a new password: rows survive every change
// of password and cipher, the old password stops working, and a rebuild that
// fails at any file call leaves the old file exactly as it was.
#include "storage/MRVRebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DiskSessionTestUtil.h"
#include "MRVCheck.h"
#include "base/MRVByteStream.h"
#include "storage/MRVCipher.h"
#include "storage/MRVCrashHarness.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Every row's text starts with this marker, so searching the raw file bytes for its 9 characters
// shows whether any row text lies in clear anywhere in the file.
constexpr const char* kMarker = "SKRIVNOST";

// Makes the protected Open of DiskSessionTest callable here, so the fixture can open a cursor on a
// table through a connected session.
struct DiskSessionTestAccess : DiskSessionTest {
  using DiskSessionTest::Open;
};

class RebuildTest : public ::testing::Test {
 protected:
  // Builds a file under the password "staro" with rows 1 to 80, then deletes rows 1 to 20. The
  // file ends with 60 live rows plus released pages that still carry the deleted rows' bytes.
  void SetUp() override {
    MRVInitializeDiskEngine();
    FileName = Dir.File("zaloga.vdb");
    TMRVLocalSession creator;
    creator.FDatabaseName = FileName;
    creator.FDatabaseFileName = FileName;
    creator.FPassword = {"staro", 0};
    creator.CreateDatabase();
    creator.SetConnected(true);
    CreateTable(creator, "artikli");
    auto c = DiskSessionTestAccess::Open(creator, "artikli");
    for (int i = 1; i <= 80; ++i) ASSERT_EQ(Insert(*c, Expected(i)), 0);
    // Released pages keep what they held: delete some rows.
    c->SetIndexName("pk_artikli");
    // MoveTo seeks each id through pk_artikli. Deleting ids 1 to 20 leaves ids 21 to 80, which
    // ExpectedRows lists.
    for (int i = 1; i <= 20; ++i) {
      ASSERT_TRUE(MoveTo(*c, i));
      c->InternalDelete();
    }
  }
  void TearDown() override { TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr); }

  // Row i holds i, the marker followed by i, i, i * 0.5 and true; row 21, for example, is {21,
  // "SKRIVNOST21", 21, 10.5, true}.
  static Row Expected(int i) { return {i, std::string(kMarker) + std::to_string(i), i, i * 0.5, true}; }
  static std::vector<Row> ExpectedRows() {
    std::vector<Row> rows;
    for (int i = 21; i <= 80; ++i) rows.push_back(Expected(i));
    return rows;
  }

  // The rows read with `password`; the error code when it cannot be opened.
  int32_t ReadWith(const std::string& password, std::vector<Row>& rows) {
    // CodeOf returns 0 when the lambda raises nothing. On a failed open, rows is never assigned
    // and keeps what it held.
    return CodeOf([&] {
      TMRVLocalSession s;
      s.FDatabaseName = FileName;
      s.FDatabaseFileName = FileName;
      s.FPassword = {password, 0};
      s.SetConnected(true);
      auto c = DiskSessionTestAccess::Open(s, "artikli");
      rows = ReadAll(*c, "pk_artikli");
    });
  }

  // Checks that the given password reads exactly rows 21 to 80, that the other password is refused
  // with 30445, that the integrity check finds the file sound and that no ".tmp" file is left
  // behind.
  void ExpectReadableOnlyWith(const std::string& password, const std::string& refused) {
    std::vector<Row> rows;
    EXPECT_EQ(ReadWith(password, rows), 0);
    EXPECT_TRUE(Same(rows, ExpectedRows()));
    EXPECT_EQ(ReadWith(refused, rows), 30445);
    EXPECT_TRUE(tool::MRVCheckDatabase(FileName, {password, 0}).Sound());
    EXPECT_FALSE(std::filesystem::exists(FileName + ".tmp"));
  }

  TMRVTestDir Dir;
  std::string FileName;
};

TEST_F(RebuildTest, PasswordAndCipherChangeKeepTheRows) {
  MRVRebuildWithPassword(FileName, {"staro", 0}, {"novo", 4});
  ExpectReadableOnlyWith("novo", "staro");
  std::vector<uint8_t> bytes = ReadRaw(FileName);
  EXPECT_EQ(bytes[76 + 2], 4);
  // Once the file is enciphered, no copy of the marker may remain in the raw bytes, not even in
  // the released pages that SetUp left.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), kMarker, kMarker + 9), bytes.end());

  // The source password is passed with 0 as its second field, yet the file written with 4 still
  // opens.
  MRVRebuildWithPassword(FileName, {"novo", 0}, {"tretje", 7});
  ExpectReadableOnlyWith("tretje", "novo");

  // Into clear and back.
  MRVRebuildWithPassword(FileName, {"tretje", 0}, {});
  std::vector<Row> rows;
  // An empty password opens the file once the rebuild has put it into clear.
  EXPECT_EQ(ReadWith("", rows), 0);
  EXPECT_TRUE(Same(rows, ExpectedRows()));
  bytes = ReadRaw(FileName);
  EXPECT_EQ(bytes[43], 0);
  for (size_t at = 380; at + 4096 <= bytes.size(); at += 4096) EXPECT_EQ(MRVLoadLE<uint32_t>(bytes.data() + at + 14), 0u);
  MRVRebuildWithPassword(FileName, {}, {"zadnje", 3});
  ExpectReadableOnlyWith("zadnje", "");
}

TEST_F(RebuildTest, AWrongPasswordOrADamagedPageLeavesTheFile) {
  const std::vector<uint8_t> before = ReadRaw(FileName);
  // A wrong source password must fail with 30445 before any byte of the file changes or a
  // temporary file is left.
  EXPECT_EQ(CodeOf([&] { MRVRebuildWithPassword(FileName, {"narobe", 0}, {"novo", 0}); }), 30445);
  EXPECT_EQ(ReadRaw(FileName), before);
  EXPECT_FALSE(std::filesystem::exists(FileName + ".tmp"));

  std::vector<uint8_t> damaged = before;
  // Starts at the last whole 4096-byte block and steps back over blocks whose 32-bit value at +14
  // is zero. One bit is then flipped at +200 of the block found.
  size_t last = damaged.size() - 4096;
  while (MRVLoadLE<uint32_t>(damaged.data() + last + 14) == 0) last -= 4096;
  damaged[last + 200] ^= 0x10;
  WriteRaw(FileName, damaged);
  EXPECT_EQ(CodeOf([&] { MRVRebuildWithPassword(FileName, {"staro", 0}, {"novo", 0}); }), 30446);
  EXPECT_EQ(ReadRaw(FileName), damaged);
  EXPECT_FALSE(std::filesystem::exists(FileName + ".tmp"));
}

TEST_F(RebuildTest, NewGeometryIsNotAvailableYetAndLeavesTheFile) {
  const std::vector<uint8_t> before = ReadRaw(FileName);
  // Passing the default MaxConnections unchanged is accepted, while one more connection or a page
  // size of 8192 fails with 31300 and leaves the file as it was.
  const int32_t connections = TMRVDatabaseSettings{}.MaxConnections;
  EXPECT_EQ(CodeOf([&] { MRVRebuildDatabase(FileName, {"staro", 0}, {.Password = {"novo", 0}, .PageSize = 8192}); }),
            31300);
  EXPECT_EQ(CodeOf([&] {
              MRVRebuildDatabase(FileName, {"staro", 0}, {.Password = {"novo", 0}, .MaxConnections = connections + 1});
            }),
            31300);
  EXPECT_EQ(ReadRaw(FileName), before);
  MRVRebuildDatabase(FileName, {"staro", 0}, {.Password = {"novo", 2}, .MaxConnections = connections});
  ExpectReadableOnlyWith("novo", "staro");
}

// Every write, flush and folder flush of a rebuild fails in turn: the old
// file stays byte for byte, or the new one is whole.
TEST_F(RebuildTest, AFailureAtAnyFileCallLeavesTheOldFile) {
  const std::vector<uint8_t> before = ReadRaw(FileName);
  // A dry run on a copy counts how many file calls a whole rebuild makes, so that the loop can
  // fail each of those calls in turn.
  TMRVFailingFileOps ops;
  int64_t calls = 0;
  {
    const std::string copy = Dir.File("copy.vdb");
    MRVCopyDatabase(FileName, copy);
    TMRVFileOpsInstalled installed(ops);
    MRVRebuildWithPassword(copy, {"staro", 0}, {"novo", 1});
    calls = ops.Calls();
  }
  ASSERT_GT(calls, 10);
  int failures = 0;
  for (int64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    // Each round restores the original bytes and resets the counter, so counting starts again from
    // the first call.
    WriteRaw(FileName, before);
    ops.Reset();
    ops.FailAt(n, true);
    int32_t code = 0;
    {
      TMRVFileOpsInstalled installed(ops);
      code = CodeOf([&] { MRVRebuildWithPassword(FileName, {"staro", 0}, {"novo", 1}); });
    }
    EXPECT_FALSE(std::filesystem::exists(FileName + ".tmp"));
    // A round counts as a clean failure when the rebuild raised and the file still matches the
    // snapshot. Otherwise the replaced file must read correctly with "novo".
    if (code != 0 && ReadRaw(FileName) == before) {
      ++failures;
      continue;
    }
    // Failed after the rename (the folder flush): the new file is in place.
    std::vector<Row> rows;
    EXPECT_EQ(ReadWith("novo", rows), 0);
    EXPECT_TRUE(Same(rows, ExpectedRows()));
  }
  // At most one failing call may land after the file has been replaced; every other call must
  // leave the old file.
  EXPECT_GE(failures, calls - 1);
}

}  // namespace
