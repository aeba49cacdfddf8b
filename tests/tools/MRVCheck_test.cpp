// `veltrane check`: sound files pass, and damage planted in a file is
// reported with a non-zero exit code instead of a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../core/MetadataTestUtil.h"
#include "MRVTool.h"
#include "core/MRVLocalEngine.h"
#include "storage/MRVByteStream.h"
#include "storage/MRVDiskDatabaseDriver.h"
#include "storage/MRVPage.h"
#include "storage/MRVTestFiles.h"

namespace veltrane::test {
namespace {

constexpr size_t kPrefixSize = 380;
constexpr size_t kPageSize = 4096;

struct TRun {
  int Code;
  std::string Out;
  std::string Err;
};

TRun Check(const std::string& name) {
  TRun r;
  const std::vector<std::string> args = {"check", name};
  r.Code = tool::MRVRunTool(args, r.Out, r.Err);
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t PageOffset(int32_t pageNo) { return kPrefixSize + static_cast<size_t>(pageNo) * kPageSize; }

std::string NewFile(TMRVTestDir& dir) {
  const std::string name = dir.File("zaloga.vdb");
  std::string out;
  std::string err;
  const std::vector<std::string> args = {"create", name};
  EXPECT_EQ(tool::MRVRunTool(args, out, err), 0) << err;
  return name;
}

TEST(VeltraneCheck, NewFileIsSound) {
  TMRVTestDir dir;
  const TRun r = Check(NewFile(dir));
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  for (const char* part : {"checked prefix", "checked system directory: chain from page 2, 1 pages",
                           "checked table list: chain", "checked session list: chain", "checked table list: 0 tables",
                           "checked free-space maps: 6 pages, 5 marked used", "No problems found"}) {
    EXPECT_TRUE(Has(r.Out, part)) << part << "\n" << r.Out;
  }
}

TEST(VeltraneCheck, FileWithTablesAndRecordsIsSound) {
  TMRVTestDir dir;
  const std::string name = dir.File("zaloga.vdb");
  MRVInitializeDiskEngine();
  // Other tests see the registry as the engine leaves it without start-up.
  struct TUninstall {
    ~TUninstall() { TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr); }
  } uninstall;
  {
    TMRVLocalSession creator;
    creator.FDatabaseName = name;
    creator.FDatabaseFileName = name;
    creator.CreateDatabase();
  }
  {
    TMRVLocalSession s;
    s.FDatabaseName = name;
    s.FDatabaseFileName = name;
    s.SetConnected(true);
    for (const char* table : {"artikli", "skladisca"}) {
      TMRVFieldDefs fields;
      TMRVIndexDefs indexes;
      TMRVConstraintDefs constraints;
      AddIndex(indexes, std::string("pk_") + table, {"id"}, true, true);
      const std::vector<TMRVColumnDeclaration> columns = {Col("id", aftInteger, 0, true), Col("naziv", aftString, 30)};
      MRVBuildTableDefs(columns, indexes, fields, constraints);
      TMRVLocalCursor c(s);
      c.FTableName = table;
      c.CreateTable(fields, indexes, constraints);
    }
    TMRVLocalCursor c(s);
    c.FTableName = "artikli";
    c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    for (int64_t id = 1; id <= 300; ++id) {
      c.InternalInsert();
      c.InternalInitRecord(nullptr, true);
      TMRVVariant key;
      key.SetAsInt64(id);
      c.SetFieldValue(key, c.FieldDefs().GetDefNumberByName("id"), true);
      TMRVVariant text;
      text.SetAsAnsiString("artikel " + std::to_string(id));
      c.SetFieldValue(text, c.FieldDefs().GetDefNumberByName("naziv"), true);
      c.InternalPost(true);
      ASSERT_EQ(c.FErrorCode, 0);
    }
    c.CloseTable();
    s.SetConnected(false);
  }

  const TRun r = Check(name);
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "checked table list: 2 tables")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "checked table 'artikli' metadata: chain")) << r.Out;
  EXPECT_TRUE(Has(r.Out, "checked table 'skladisca' metadata: ")) << r.Out;
  EXPECT_TRUE(Has(r.Out, " bytes read")) << r.Out;

  // A table's metadata page turned into another kind of page.
  ASSERT_TRUE(Has(r.Out, "checked table 'artikli' metadata: chain from page 7,")) << r.Out;
  std::vector<uint8_t> bytes = ReadRaw(name);
  bytes[PageOffset(7) + TMRVDiskPageHeader::kPageTypeOffset] = ptEmpty;
  WriteRaw(name, bytes);
  const TRun damaged = Check(name);
  EXPECT_EQ(damaged.Code, 1) << damaged.Out;
  EXPECT_TRUE(Has(damaged.Out, "PROBLEM: table 'artikli' metadata: page 7 is a ")) << damaged.Out;
}

// Each case plants one kind of damage in a copy of a new file.
TEST(VeltraneCheck, DamageIsReportedWithoutCrashing) {
  struct TCase {
    const char* Name;
    void (*Damage)(std::vector<uint8_t>&);
    const char* Expected;
  };
  const TCase cases[] = {
      {"wrong page type in the session list chain",
       [](std::vector<uint8_t>& b) { b[PageOffset(3) + TMRVDiskPageHeader::kPageTypeOffset] = ptTableRecord; },
       "PROBLEM"},
      {"chain pointing outside the file",
       [](std::vector<uint8_t>& b) { MRVStoreLE<int32_t>(&b[PageOffset(2) + TMRVDiskPageHeader::kNextPageNoOffset], 9999); },
       "PROBLEM"},
      {"table list page marked free",
       [](std::vector<uint8_t>& b) { b[PageOffset(0) + kPageHeaderSize] &= static_cast<uint8_t>(~(1u << 4)); },
       "page 4 is in use but marked free"},
      {"file cut short", [](std::vector<uint8_t>& b) { b.resize(PageOffset(3) + 100); }, "PROBLEM"},
      {"prefix overwritten", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "cannot open or read the file"},
  };
  for (const TCase& c : cases) {
    TMRVTestDir dir;
    const std::string name = NewFile(dir);
    std::vector<uint8_t> bytes = ReadRaw(name);
    ASSERT_EQ(bytes[PageOffset(4) + TMRVDiskPageHeader::kPageTypeOffset], ptTableList) << "the layout this test assumes";
    c.Damage(bytes);
    WriteRaw(name, bytes);
    const TRun r = Check(name);
    EXPECT_EQ(r.Code, 1) << c.Name << "\n" << r.Out << r.Err;
    EXPECT_TRUE(Has(r.Out, c.Expected)) << c.Name << "\n" << r.Out;
    EXPECT_TRUE(Has(r.Out, "problem(s) found")) << c.Name;
  }
}

}  // namespace
}  // namespace veltrane::test
