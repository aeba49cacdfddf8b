#include "MRVTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/MRVDiskEngine.h"
#include "support/MRVTestFiles.h"

using veltrane::test::ReadRaw;
using veltrane::test::TMRVTestDir;
using veltrane::test::WriteRaw;

namespace {

struct TRun {
  int Code;
  std::string Out;
  std::string Err;
};

TRun RunTool(std::vector<std::string> args) {
  TRun r;
  r.Code = veltrane::tool::MRVRunTool(args, r.Out, r.Err);
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(VeltraneTool, CreateWithDefaultsThenInfo) {
  TMRVTestDir dir;
  const std::string name = dir.File("podatki.mrv");
  const TRun created = RunTool({"create", name});
  ASSERT_EQ(created.Code, 0) << created.Err;
  EXPECT_EQ(ReadRaw(name).size(), 380u + 6 * 4096);

  const TRun info = RunTool({"info", name});
  ASSERT_EQ(info.Code, 0) << info.Err;
  for (const char* part :
       {"Opened: read-write", "Repair needed: no", "Interrupted commit rolled back: no", "Signature: MERV4NESDATABASE", "Version: 7.92", "PageSize: 4096",
        "PageCountInExtent: 8", "TotalPageCount: 6", "LastUsedPageNo: 4", "State: 1", "WriteChangesState: 2",
        "Encrypted: no", "CryptoHeaderSize: 280", "LastObjectID: 0", "MaxConnections: 500", "Tables (0):",
        "PFS Page: 1", "EAM Page: 1", "FileSystemDirectory Page: 1", "ActiveSessionList Page: 1",
        "TableList Page: 1", "free: 1"}) {
    EXPECT_TRUE(Has(info.Out, part)) << part << "\n" << info.Out;
  }
}

TEST(VeltraneTool, CreateOptionsAndTablesShowInInfo) {
  TMRVTestDir dir;
  const std::string name = dir.File("small.mrv");
  ASSERT_EQ(RunTool({"create", name, "--page-size", "512", "--extent-pages", "4", "--max-connections", "3"}).Code, 0);
  {
    veltrane::TMRVDiskDatabase db;
    bool readOnly = false;
    bool repair = false;
    bool multiUser = false;
    db.Open(name, {}, readOnly, repair, false, multiUser);
    db.AddTable(1, "artikli", 7, 8, 9);
    db.Commit(veltrane::kSystemSessionID);

    // Held open here, the file is opened read-only by the tool.
    const TRun info = RunTool({"info", name});
    ASSERT_EQ(info.Code, 0) << info.Err;
    EXPECT_TRUE(Has(info.Out, "Opened: read-only"));
    EXPECT_TRUE(Has(info.Out, "PageSize: 512"));
    EXPECT_TRUE(Has(info.Out, "PageCountInExtent: 4"));
    EXPECT_TRUE(Has(info.Out, "MaxConnections: 3"));
    EXPECT_TRUE(Has(info.Out, "Tables (1):\n  artikli: ID 1, metadata page 7, most-updated page 8, locks page 9"));
  }
}

TEST(VeltraneTool, UsageErrorsAndDamagedFiles) {
  TMRVTestDir dir;
  const std::string name = dir.File("x.mrv");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"drop", name},
           {"create"},
           {"create", name, "--page-size"},
           {"create", name, "--page-size", "40"},
           {"create", name, "--max-connections", "many"},
           {"create", name, "--colour", "blue"},
           {"info"}}) {
    const TRun r = RunTool(args);
    EXPECT_EQ(r.Code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(Has(r.Err, "usage: veltrane"));
  }
  EXPECT_EQ(RunTool({"--version"}).Out, "veltrane 1.50\n");

  const TRun missing = RunTool({"info", dir.File("none.mrv")});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_TRUE(Has(missing.Err, "Native error: 30364"));

  ASSERT_EQ(RunTool({"create", name}).Code, 0);
  std::vector<uint8_t> bytes = ReadRaw(name);
  bytes[0] = 'X';
  WriteRaw(name, bytes);
  const TRun damaged = RunTool({"info", name});
  EXPECT_EQ(damaged.Code, 1);
  EXPECT_TRUE(Has(damaged.Err, "Invalid file format. Found signature: 'XERV4NESDATABASE'")) << damaged.Err;
}

}  // namespace
