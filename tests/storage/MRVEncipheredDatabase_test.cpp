// Enciphered database files end to end: created with a password through a
// session, written through cursors, read back with the right password only;
// no row text reaches the disk in clear, a damaged page is a checksum error,
// and a cipher that fails writes nothing in clear.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DiskSessionTestUtil.h"
#include "MRVCheck.h"
#include "MRVTool.h"
#include "base/MRVByteStream.h"
#include "base/MRVTempFile.h"
#include "storage/MRVCipher.h"
#include "storage/MRVDiskDatabaseData.h"
#include "storage/MRVDiskEngine.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Every row's text starts with this marker, so a byte scan of the files finds any row text that
// reached the disk in clear.
constexpr const char* kMarker = "SKRIVNOST";
// Bytes before page 0 in the file; pages follow one after another from here, which is why the
// scans below step from kPrefix in whole pages.
constexpr size_t kPrefix = 380;
constexpr size_t kPageSize = 4096;

bool Contains(const std::vector<uint8_t>& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Every file in the folder that holds the text.
std::vector<std::string> FilesHolding(const std::string& dir, std::string_view text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Reads each regular file whole, so while a session is open its journal is scanned too, not
    // only the database file.
    if (entry.is_regular_file() && Contains(ReadRaw(entry.path().string()), text)) found.push_back(entry.path());
  }
  return found;
}

// The engine's cipher, told to fail from some moment on.
class TFailingCipher : public TMRVPageCipher {
 public:
  bool Encipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) override {
    if (FailEncipher) {
      std::fill(buffer.begin(), buffer.end(), uint8_t{0x5A});  // garbage, as a broken cipher may leave
      return false;
    }
    // When not told to fail, it defers to the standard cipher, so pages written through this class
    // still open normally afterwards.
    return MRVStandardCipher().Encipher(algorithm, buffer, password);
  }
  bool Decipher(uint8_t algorithm, std::span<uint8_t> buffer, std::string_view password) override {
    if (FailDecipher) return false;
    return MRVStandardCipher().Decipher(algorithm, buffer, password);
  }
  bool FailEncipher = false;
  bool FailDecipher = false;
};

class TCipherScope {
 public:
  // Swaps in the given cipher (nullptr included) and restores the previous one on destruction;
  // scopes must end in reverse order, which block scoping of locals ensures.
  explicit TCipherScope(TMRVPageCipher* cipher) : LPrevious(MRVPageCipher()) { MRVSetPageCipher(cipher); }
  ~TCipherScope() { MRVSetPageCipher(LPrevious); }

 private:
  TMRVPageCipher* LPrevious;
};

// A fixture's Open is protected; reach it through a derived name.
struct DiskSessionTestAccess : DiskSessionTest {
  using DiskSessionTest::Open;
};

class EncipheredDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MRVInitializeDiskEngine();
    FileName = Dir.File("tajno.vdb");
  }
  // Takes the disk driver out of the registry so no test leaves it set; SetUp installs the engine
  // again before each test.
  void TearDown() override { TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr); }

  void Create(uint8_t algorithm, const std::string& password = "geslo") {
    TMRVLocalSession creator;
    creator.FDatabaseName = FileName;
    creator.FDatabaseFileName = FileName;
    creator.FPassword = {password, algorithm};
    creator.CreateDatabase();
    creator.SetConnected(true);
    CreateTable(creator, "artikli");
  }

  std::unique_ptr<TMRVLocalSession> Connect(const std::string& password) const {
    auto s = std::make_unique<TMRVLocalSession>();
    s->FDatabaseName = FileName;
    s->FDatabaseFileName = FileName;
    s->FPassword = {password, 0};
    s->SetConnected(true);
    return s;
  }

  // Row i holds the marker plus i as text, i*3, i*1.5 and whether i is even; for example Rows(2,
  // 100) gives ids 100 and 101, the first being (100, marker+"100", 300, 150.0, true).
  static std::vector<Row> Rows(int count, int first = 1) {
    std::vector<Row> rows;
    for (int i = first; i < first + count; ++i) {
      rows.push_back({i, std::string(kMarker) + std::to_string(i), i * 3, i * 1.5, i % 2 == 0});
    }
    return rows;
  }

  void InsertRows(TMRVLocalSession& s, const std::vector<Row>& rows) {
    auto c = DiskSessionTestAccess::Open(s, "artikli");
    // ASSERT_EQ only returns from this helper on failure, so the calling test carries on after a
    // failed insert.
    for (const Row& r : rows) ASSERT_EQ(Insert(*c, r), 0);
  }

  std::vector<Row> ReadRows(TMRVLocalSession& s) {
    auto c = DiskSessionTestAccess::Open(s, "artikli");
    return ReadAll(*c, "pk_artikli");
  }

  TMRVTestDir Dir;
  std::string FileName;
};

// Each test instance gets one cipher code as its parameter.
class EncipheredEveryCipher : public EncipheredDatabaseTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(EncipheredEveryCipher, RowsAreReadableWithThePasswordAndNowhereInClear) {
  const uint8_t algorithm = GetParam();
  Create(algorithm);
  const std::vector<Row> rows = Rows(60);
  {
    auto s = Connect("geslo");
    InsertRows(*s, rows);
    s->StartTransaction();
    // Rows written inside an explicit transaction must also be enciphered, in the journal as well
    // as in the file.
    InsertRows(*s, Rows(5, 100));
    s->Commit(false);
    // While the file is open: the database file and its journal.
    EXPECT_EQ(FilesHolding(Dir.Path(), kMarker), std::vector<std::string>{});
  }
  EXPECT_EQ(FilesHolding(Dir.Path(), kMarker), std::vector<std::string>{});

  const std::vector<uint8_t> bytes = ReadRaw(FileName);
  EXPECT_EQ(bytes[43], 0xFF);
  // The cipher code is stored in the header at this offset.
  EXPECT_EQ(bytes[76 + 2], algorithm);
  // Every page the engine wrote in cipher names the cipher and carries a checksum.
  int enciphered = 0;
  for (size_t at = kPrefix; at + kPageSize <= bytes.size(); at += kPageSize) {
    // A zero 32-bit field at page offset 14 marks a page not written in cipher; such pages are
    // skipped, and every other page must name the cipher at offset 20.
    if (MRVLoadLE<uint32_t>(bytes.data() + at + 14) == 0) continue;
    EXPECT_EQ(bytes[at + 20], algorithm);
    ++enciphered;
  }
  EXPECT_GE(enciphered, 4);

  {
    auto s = Connect("geslo");
    std::vector<Row> expected = rows;
    for (const Row& r : Rows(5, 100)) expected.push_back(r);
    EXPECT_TRUE(Same(ReadRows(*s), expected));
    EXPECT_EQ(s->FPassword.CryptoAlgorithm, algorithm);  // taken from the file
  }
  const tool::TMRVCheckReport report = tool::MRVCheckDatabase(FileName, {"geslo", 0});
  EXPECT_TRUE(report.Sound()) << ::testing::PrintToString(report.Problems);
  // Checking without the password must report the file as unsound.
  EXPECT_FALSE(tool::MRVCheckDatabase(FileName).Sound());
}

INSTANTIATE_TEST_SUITE_P(AllCiphers, EncipheredEveryCipher, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7),
                         [](const auto& info) { return std::string(MRVCipherInfo(info.param).Name); });

TEST_F(EncipheredDatabaseTest, WithoutPasswordNothingIsEnciphered) {
  {
    TMRVLocalSession creator;
    creator.FDatabaseName = FileName;
    creator.FDatabaseFileName = FileName;
    creator.CreateDatabase();
    creator.SetConnected(true);
    CreateTable(creator, "artikli");
    InsertRows(creator, Rows(10));
  }
  const std::vector<uint8_t> bytes = ReadRaw(FileName);
  EXPECT_EQ(bytes[43], 0);
  for (size_t at = kPrefix; at + kPageSize <= bytes.size(); at += kPageSize) {
    EXPECT_EQ(MRVLoadLE<uint32_t>(bytes.data() + at + 14), 0u);
    EXPECT_EQ(bytes[at + 20], 0);
  }
  EXPECT_TRUE(Contains(bytes, kMarker));  // the check above can see clear text
}

TEST_F(EncipheredDatabaseTest, WrongOrEmptyPasswordIsRefusedAndTheFileStaysAsItWas) {
  Create(1);
  {
    auto s = Connect("geslo");
    InsertRows(*s, Rows(10));
  }
  const std::vector<uint8_t> before = ReadRaw(FileName);
  // Passwords differing only in case or by a trailing space are refused like a wrong one.
  for (const std::string password : {"narobe", "", "Geslo", "geslo "}) {
    SCOPED_TRACE(password);
    EXPECT_EQ(CodeOf([&] { Connect(password); }), 30445);
    TMRVDiskDatabase db;
    bool readOnly = false, repair = false, multiUser = false;
    // The lower-level open refuses with the same code and leaves the database closed.
    EXPECT_EQ(CodeOf([&] { db.Open(FileName, {password, 0}, readOnly, repair, false, multiUser); }), 30445);
    EXPECT_FALSE(db.IsOpen());
  }
  // A refused open must not touch a single byte of the file.
  EXPECT_EQ(ReadRaw(FileName), before);
  EXPECT_TRUE(Same(ReadRows(*Connect("geslo")), Rows(10)));
}

TEST_F(EncipheredDatabaseTest, AnUnknownCipherCodeInTheFileIsRefused) {
  Create(0);
  std::vector<uint8_t> bytes = ReadRaw(FileName);
  // One past the highest known code.
  bytes[76 + 2] = 8;
  WriteRaw(FileName, bytes);
  EXPECT_EQ(CodeOf([&] { Connect("geslo"); }), 30445);
  bytes[76 + 2] = 0xFF;
  WriteRaw(FileName, bytes);
  EXPECT_EQ(CodeOf([&] { Connect("geslo"); }), 30445);
}

TEST_F(EncipheredDatabaseTest, OneFlippedByteOrCipherCodeInAPageIsAChecksumError) {
  Create(5);
  {
    auto s = Connect("geslo");
    InsertRows(*s, Rows(40));
  }
  const std::vector<uint8_t> good = ReadRaw(FileName);
  // The last enciphered page of the file: records or an index of the table.
  int32_t last = static_cast<int32_t>((good.size() - kPrefix) / kPageSize) - 1;
  while (last > 0 && MRVLoadLE<uint32_t>(good.data() + kPrefix + size_t(last) * kPageSize + 14) == 0) --last;
  // At least five pages before the chosen one, so the damaged page holds table data.
  ASSERT_GT(last, 4);
  const size_t at = kPrefix + size_t(last) * kPageSize;
  for (const size_t offset : {size_t{40}, size_t{1000}, kPageSize - 1, size_t{20}}) {
    SCOPED_TRACE(offset);
    std::vector<uint8_t> bad = good;
    // Flipping the low bit changes one byte; at offset 20, 5 ^ 9 gives 12, which lies outside the
    // codes 0 to 7.
    bad[at + offset] ^= offset == 20 ? 9 : 1;  // at 20: a cipher code that is not one of the eight
    WriteRaw(FileName, bad);
    TMRVDiskDatabase db;
    bool readOnly = false, repair = false, multiUser = false;
    // Open is not wrapped in CodeOf, so it must succeed; the damage appears only when that page is
    // read.
    db.Open(FileName, {"geslo", 0}, readOnly, repair, false, multiUser);
    EXPECT_EQ(CodeOf([&] { db.PageManager().GetPage(kSystemSessionID, last, kAnyPageType); }), 30446);
  }
}

TEST_F(EncipheredDatabaseTest, ASecondSessionWithAnotherPasswordIsRefused) {
  Create(2);
  auto first = Connect("geslo");
  // While one session holds the file, a second session with another password fails, but one with
  // the same password connects.
  EXPECT_EQ(CodeOf([&] { Connect("drugo"); }), 20298);
  auto second = Connect("geslo");
  EXPECT_TRUE(second->Connected());
}

TEST_F(EncipheredDatabaseTest, AFailingOrMissingCipherWritesNothing) {
  TFailingCipher cipher;
  TCipherScope scope(&cipher);
  cipher.FailEncipher = true;
  // A cipher failure during creation throws and leaves no file behind.
  EXPECT_EQ(CodeOf([&] { Create(0); }), 31451);
  EXPECT_FALSE(std::filesystem::exists(FileName));

  cipher.FailEncipher = false;
  Create(0);
  {
    auto s = Connect("geslo");
    InsertRows(*s, Rows(5));
  }
  const std::vector<uint8_t> before = ReadRaw(FileName);
  {
    auto s = Connect("geslo");
    auto c = DiskSessionTestAccess::Open(*s, "artikli");
    // Failure is switched on after the cursor opens, so only the insert's commit meets the failing
    // cipher.
    cipher.FailEncipher = true;
    Row r{77, std::string(kMarker) + "77", 1, 1.0, true};
    EXPECT_NE(Insert(*c, r), 0);  // the commit of the post failed
    cipher.FailEncipher = false;
  }
  // The 0x5A garbage left by the failing cipher never lands as clear row text; no file holds the
  // marker.
  EXPECT_EQ(FilesHolding(Dir.Path(), kMarker), std::vector<std::string>{});
  EXPECT_TRUE(Same(ReadRows(*Connect("geslo")), Rows(5)));
  {
    // The commit names the cipher's failure.
    TMRVDiskDatabase db;
    bool readOnly = false, repair = false, multiUser = false;
    db.Open(FileName, {"geslo", 0}, readOnly, repair, false, multiUser);
    cipher.FailEncipher = true;
    db.AddTable(9, std::string(kMarker) + "tabela", 10, 11, 12);
    EXPECT_EQ(CodeOf([&] { db.Commit(kSystemSessionID); }), 31452);
    cipher.FailEncipher = false;
  }
  EXPECT_EQ(FilesHolding(Dir.Path(), kMarker), std::vector<std::string>{});
  EXPECT_TRUE(Same(ReadRows(*Connect("geslo")), Rows(5)));

  // Without a cipher the file opens not at all, and its pages are never
  // written in clear.
  TCipherScope none(nullptr);
  // With no cipher installed, opening an enciphered file fails with its own code.
  EXPECT_EQ(CodeOf([&] { Connect("geslo"); }), 31401);
  cipher.FailDecipher = true;
  TCipherScope failing(&cipher);
  // A cipher that cannot decipher gives the same code as a wrong password.
  EXPECT_EQ(CodeOf([&] { Connect("geslo"); }), 30445);
  // The refused opens did not grow or cut the file.
  EXPECT_EQ(ReadRaw(FileName).size(), before.size());
}

TEST_F(EncipheredDatabaseTest, TheKeyScheduleIsMadeOncePerPassword) {
  Create(4);  // Blowfish: the costliest key expansion
  // Baseline of the standard cipher's schedule counter; 100 inserts and a full read must add at
  // most one schedule.
  const uint64_t made = MRVStandardCipher().SchedulesMade();
  {
    auto s = Connect("geslo");
    InsertRows(*s, Rows(100));
    EXPECT_EQ(ReadRows(*s).size(), 100u);
  }
  EXPECT_LE(MRVStandardCipher().SchedulesMade() - made, 1u);
}

TEST(EncipheredTempFiles, TemporaryFilesAreUnnamedAndPrivate) {
  TMRVTempFile file;
  struct stat st {};
  ASSERT_EQ(::fstat(file.Handle(), &st), 0);
  // Only the owner may read or write the temporary file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link count of zero means the file has no name in any folder.
  EXPECT_EQ(st.st_nlink, 0u);
}

// The command-line tool: create with a password, info and check with it.
TEST(EncipheredTool, CreateInfoAndCheckTakeAPassword) {
  TMRVTestDir dir;
  const std::string name = dir.File("orodje.vdb");
  // Merges standard output and standard error into one text so each check can search both.
  auto run = [](std::vector<std::string> args, std::string* out = nullptr) {
    std::string o, e;
    const int rc = tool::MRVRunTool(args, o, e);
    if (out != nullptr) *out = o + e;
    return rc;
  };
  std::string text;
  EXPECT_EQ(run({"create", name, "--password", "geslo", "--cipher", "6"}, &text), 0) << text;
  EXPECT_NE(text.find("craTwofish_256"), std::string::npos) << text;
  // Info refuses an enciphered file without a password: exit code 1 and a message saying the
  // password is wrong.
  EXPECT_EQ(run({"info", name}, &text), 1);
  EXPECT_NE(text.find("incorrect password"), std::string::npos) << text;
  EXPECT_EQ(run({"info", name, "--password", "geslo"}, &text), 0) << text;
  EXPECT_NE(text.find("Encrypted: yes"), std::string::npos) << text;
  EXPECT_NE(text.find("CryptoAlgorithm: 6 (craTwofish_256)"), std::string::npos) << text;
  EXPECT_EQ(run({"check", name, "--password", "geslo"}, &text), 0) << text;
  EXPECT_EQ(run({"check", name, "--password", "drugo"}, &text), 1) << text;
  // Bad arguments give exit code 2: a cipher without a password, or an unknown cipher code 8.
  EXPECT_EQ(run({"create", name, "--cipher", "1"}), 2);
  EXPECT_EQ(run({"create", name, "--password", "x", "--cipher", "8"}), 2);

  // An 8-bit password: a character of the code page is one byte, one
  // outside it is refused rather than replaced.
  const std::string other = dir.File("drugo.vdb");
  EXPECT_EQ(run({"create", other, "--password", "\xc5\xa1ifra"}), 0);  // "šifra"
  EXPECT_EQ(run({"check", other, "--password", "\xc5\xa1ifra"}), 0);
  // A question mark in place of the first character is not accepted, so the character was stored
  // as its own byte and not replaced.
  EXPECT_EQ(run({"check", other, "--password", "?ifra"}), 1);
  const std::string third = dir.File("tretja.vdb");
  // A password character outside the code page fails with error 31001 and leaves no file.
  EXPECT_EQ(run({"create", third, "--password", "\xe6\x97\xa5"}, &text), 1);  // a CJK character
  EXPECT_NE(text.find("31001"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(third));
}

}  // namespace
