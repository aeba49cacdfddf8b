#include "MRVTool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/MRVExcept.h"
#include "storage/MRVDiskEngine.h"
#include "support/MRVTestFiles.h"

using veltrane::test::CodeOf;
using veltrane::test::ReadRaw;
using veltrane::test::TMRVChild;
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

// A connection count is stored as a byte per connection in the sessions file
// and twelve bytes per connection in every table's locks file, and each
// connect locks every session byte: counts past a sane bound are refused
// before anything is created.
TEST(VeltraneTool, CreateRefusesConnectionCountsBeyondASaneBound) {
  TMRVTestDir dir;
  const std::string name = dir.File("many.mrv");
  for (const char* count : {"178956969", "10001"}) {
    const TRun r = RunTool({"create", name, "--max-connections", count});
    EXPECT_EQ(r.Code, 2) << count;
    EXPECT_TRUE(Has(r.Err, "invalid value for --max-connections: '" + std::string(count) + "' (1 to 10000)")) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(name)) << count;
  }
  veltrane::TMRVDatabaseSettings settings;
  settings.MaxConnections = 178956969;
  EXPECT_EQ(CodeOf([&] { veltrane::TMRVDiskDatabase::CreateDatabase(name, settings); }), 31406);
  EXPECT_FALSE(std::filesystem::exists(name));
  const TRun bound = RunTool({"create", name, "--max-connections", "10000"});
  EXPECT_EQ(bound.Code, 0) << bound.Err;
  EXPECT_TRUE(Has(RunTool({"info", name}).Out, "MaxConnections: 10000"));
}

// Reading a named pipe would wait for a writer that never comes: info and
// check refuse anything that is not a regular file, and say so. (Run in a
// child that an alarm stops, so that a hang fails instead of blocking.)
TEST(VeltraneTool, InfoAndCheckRefuseWhatIsNotARegularFile) {
  TMRVTestDir dir;
  const std::string fifo = dir.File("pipe.mrv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string folder = dir.File("folder.mrv");
  std::filesystem::create_directory(folder);
  for (const std::string& name : {fifo, std::string("/dev/null"), folder}) {
    for (const char* command : {"info", "check"}) {
      TMRVChild child([&](TMRVChild&) {
        ::alarm(10);
        const TRun r = RunTool({command, name});
        const std::string said = r.Out + r.Err;
        if (!Has(said, "'" + name + "' is not a regular file")) return 10;
        return r.Code;
      });
      EXPECT_EQ(child.Wait(), 1) << command << " " << name;
    }
  }
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
}

// A writer stopped in the middle of a transaction has pages allocated that
// nothing refers to yet: beside a live writer the check cannot give a
// verdict, and says so with an exit status of its own.
TEST(VeltraneTool, CheckBesideALiveWriterSaysTheFileIsInUse) {
  TMRVTestDir dir;
  const std::string name = dir.File("busy.mrv");
  ASSERT_EQ(RunTool({"create", name, "--max-connections", "3"}).Code, 0);
  const TRun idle = RunTool({"check", name});
  EXPECT_EQ(idle.Code, 0) << idle.Out;
  veltrane::TMRVDiskDatabase db;
  bool readOnly = false;
  bool repair = false;
  bool multiUser = false;
  db.Open(name, {}, readOnly, repair, false, multiUser);
  ASSERT_FALSE(readOnly);
  for (int i = 0; i < 20; ++i) db.PageManager().PutPage(db.PageManager().AddPage(0, veltrane::ptTableRecord));
  const TRun busy = RunTool({"check", name});
  EXPECT_EQ(busy.Code, 3) << busy.Out << busy.Err;
  EXPECT_TRUE(Has(busy.Out, "in use by a writer: this result is not a verdict")) << busy.Out;
  db.Rollback(0);
  db.Close();
  EXPECT_EQ(RunTool({"check", name}).Code, 0);
}

}  // namespace

#include "../sql/StockDatabaseTestUtil.h"

namespace veltrane::test {
namespace {

class VeltraneToolPlan : public StockDatabaseTest {};

TEST_F(VeltraneToolPlan, ShowsOperatorsIndexesAndRows) {
  FillStock();
  const TRun stock = RunTool({"plan", FileName,
                              "select a.id, sum(z.kol) kol from artikli a inner join zaloga z on (a.id = z.artikli_id) "
                              "group by a.id order by a.id"});
  ASSERT_EQ(stock.Code, 0) << stock.Err;
  // The join reads articles by their primary key and lots by iAId; the
  // estimate of a leaf is its table's rows.
  for (const char* part : {"group by, rows 4", "inner join, rows 7", "table artikli a: index Primary, rows 5",
                           "table zaloga z: index iAId, rows 7", "result rows: 4"}) {
    EXPECT_TRUE(Has(stock.Out, part)) << part << "\n" << stock.Out;
  }
  const TRun lots = RunTool({"plan", FileName, "select id from zaloga where artikli_id = 3"});
  ASSERT_EQ(lots.Code, 0) << lots.Err;
  EXPECT_TRUE(Has(lots.Out, "table zaloga: index iAId, rows 7, with condition")) << lots.Out;
  EXPECT_TRUE(Has(lots.Out, "result rows: 2, records read: 2")) << lots.Out;

  const TRun bad = RunTool({"plan", FileName, "select nic from zaloga"});
  EXPECT_EQ(bad.Code, 1);
  EXPECT_TRUE(Has(bad.Err, "Cannot find field nic")) << bad.Err;
  EXPECT_EQ(RunTool({"plan", FileName}).Code, 2);
}

}  // namespace
}  // namespace veltrane::test
