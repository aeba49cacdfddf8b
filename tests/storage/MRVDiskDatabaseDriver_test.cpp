// Database files reached through local sessions and cursors once the disk
// engine is installed: records inserted, edited and deleted through a cursor,
// and tables dropped and renamed, read back after the file is closed, by a
// new process and by this one.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DiskSessionTestUtil.h"
#include "base/MRVFileOps.h"

namespace veltrane::test {
namespace {

TEST_F(DiskSessionTest, CursorChangesSurviveReopeningInAnotherProcessAndThisOne) {
  std::vector<Row> byName, byId;
  {
    auto s = Connect();
    // The session takes the file's values.
    EXPECT_EQ(s->FPageSize, 4096);
    EXPECT_EQ(s->FPageCountInExtent, 8);
    EXPECT_EQ(s->FMaxSessionCount, 500);
    CreateTable(*s, "artikli");
    auto c = Open(*s, "artikli");
    const std::vector<Row> rows = {{5, "vijak", 100, 0.25, true},
                                   {2, "Matica", 40, 0.1, false},
                                   {9, "podloska", 7, 1.5, true},
                                   {1, "zakovica", -3, 2.75, false},
                                   {7, "MATICA", 12, 0.5, true}};
    for (const Row& r : rows) ASSERT_EQ(Insert(*c, r), 0);
    EXPECT_EQ(Insert(*c, {5, "dvojnik", 0, 0, false}), -8) << "the primary key refuses a duplicate";

    // Edit and post one record, delete another.
    ASSERT_TRUE(MoveTo(*c, 9));
    c->InternalEdit();
    Fill(*c, {9, "podloska M6", 70, 1.75, false});
    c->InternalPost(false);
    ASSERT_EQ(c->FErrorCode, 0);
    ASSERT_TRUE(MoveTo(*c, 2));
    c->InternalDelete();
    ASSERT_EQ(c->FErrorCode, 0);

    byId = {{1, "zakovica", -3, 2.75, false},
            {5, "vijak", 100, 0.25, true},
            {7, "MATICA", 12, 0.5, true},
            {9, "podloska M6", 70, 1.75, false}};
    byName = {byId[2], byId[3], byId[1], byId[0]};
    ASSERT_TRUE(Same(ReadAll(*c, "pk_artikli"), byId));
    ASSERT_TRUE(Same(ReadAll(*c, "po_nazivu"), byName));
    c.reset();
    s->SetConnected(false);
  }
  EXPECT_EQ(TMRVDatabaseRegistry::Instance().FileDatabaseCount(), 0);

  const auto check = [&]() -> int {
    auto s = Connect();
    if (!s->TableExists("artikli")) return 1;
    auto c = Open(*s, "artikli");
    if (c->GetRecordCount() != 4) return 2;
    if (!Same(ReadAll(*c, "pk_artikli"), byId)) return 3;
    if (!Same(ReadAll(*c, "po_nazivu"), byName)) return 4;
    // The unique index still holds after reopening.
    if (Insert(*c, {7, "opet", 0, 0, false}) != -8) return 5;
    return 0;
  };
  TMRVChild child([&](TMRVChild&) { return check(); });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(check(), 0);
}

TEST_F(DiskSessionTest, DroppedAndRenamedTablesSurviveReopening) {
  {
    auto s = Connect();
    CreateTable(*s, "stari");
    CreateTable(*s, "odbaceni");
    CreateTable(*s, "ostaje");
    CreateTable(*s, "prazen");
    auto c = Open(*s, "stari");
    ASSERT_EQ(Insert(*c, {3, "tri", 3, 3.0, true}), 0);
    // Renamed through its open cursor; another emptied and renamed by
    // cursors that do not have them open.
    c->RenameTable("novi");
    c.reset();
    c = Open(*s, "prazen");
    ASSERT_EQ(Insert(*c, {4, "stiri", 4, 4.0, false}), 0);
    c.reset();
    TMRVLocalCursor closed(*s);
    closed.FTableName = "prazen";
    closed.EmptyTable();
    closed.RenameTable("izpraznjen");
    EXPECT_EQ(closed.FTableName, "izpraznjen");
    TMRVLocalCursor dropper(*s);
    dropper.FTableName = "odbaceni";
    dropper.DeleteTable();
    s->SetConnected(false);
  }
  const auto check = [&]() -> int {
    auto s = Connect();
    std::vector<std::string> tables = s->GetTablesList();
    std::sort(tables.begin(), tables.end());
    if (tables != std::vector<std::string>{"izpraznjen", "novi", "ostaje"}) return 1;
    if (s->TableExists("stari") || s->TableExists("odbaceni")) return 2;
    auto c = Open(*s, "novi");
    const std::vector<Row> rows = ReadAll(*c, "pk_stari");
    if (rows.size() != 1 || rows[0].Name != "tri") return 3;
    if (Open(*s, "izpraznjen")->GetRecordCount() != 0) return 4;
    return 0;
  };
  TMRVChild child([&](TMRVChild&) { return check(); });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(check(), 0);
}

TEST_F(DiskSessionTest, DriverDeletesAndRenamesClosedFilesOnly) {
  auto s = Connect();
  TMRVLocalSession other;
  other.FDatabaseName = FileName;
  other.FDatabaseFileName = FileName;
  EXPECT_NE(CodeOf([&] { other.DeleteDatabase(); }), 0) << "an open file is not deleted";
  s->SetConnected(false);
  const std::string renamed = Dir.File("preimenovana.vdb");
  other.RenameDatabase(renamed);
  EXPECT_FALSE(std::filesystem::exists(FileName));
  ASSERT_TRUE(std::filesystem::exists(renamed));
  other.DeleteDatabase();
  EXPECT_FALSE(std::filesystem::exists(renamed));

  TMRVLocalSession bad;
  bad.FDatabaseFileName = Dir.File("bad.vdb");
  bad.FPageSize = 70000;
  EXPECT_EQ(CodeOf([&] { bad.CreateDatabase(); }), 31200);
}

// Creating, renaming and deleting a database file flush its folder, so that
// the name survives a power failure as the contents do; a folder that cannot
// be flushed is an error, not a silent loss.
TEST_F(DiskSessionTest, FileNamesReachTheDeviceWithTheirFolder) {
  struct TRecordingOps : TMRVFileOps {
    std::vector<std::string> Folders;
    bool Fail = false;
    bool SyncDirectory(const std::string& directory) override {
      Folders.push_back(directory);
      if (Fail) errno = EIO;
      return !Fail && TMRVFileOps::SyncDirectory(directory);
    }
  } ops;
  TMRVFileOps* previous = MRVSetFileOps(&ops);
  const std::string folder = MRVDirectoryOf(FileName);
  TMRVLocalSession s;
  s.FDatabaseName = s.FDatabaseFileName = Dir.File("nova.vdb");
  s.CreateDatabase();
  ASSERT_FALSE(ops.Folders.empty());
  EXPECT_EQ(std::count(ops.Folders.begin(), ops.Folders.end(), folder), static_cast<std::ptrdiff_t>(ops.Folders.size()));
  ops.Folders.clear();
  s.RenameDatabase(Dir.File("preimenovana.vdb"));
  EXPECT_EQ(ops.Folders, std::vector<std::string>{folder});
  ops.Folders.clear();
  ops.Fail = true;
  EXPECT_EQ(CodeOf([&] { s.DeleteDatabase(); }), 31708);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("preimenovana.vdb")));
  MRVSetFileOps(previous);
}

}  // namespace
}  // namespace veltrane::test
