// `veltrane check` of BLOB pages: every value of every record is read whole,
// every BLOB page is accounted for, and damage to them is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/BlobTestUtil.h"
#include "../storage/DiskTableTestUtil.h"
#include "MRVCheck.h"
#include "base/MRVByteStream.h"
#include "storage/MRVDiskBlobManager.h"

namespace veltrane::test {
namespace {

using Alg = TMRVCompressionAlgorithm;
using tool::MRVCheckDatabase;
using tool::TMRVCheckReport;

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

bool Mentions(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

struct BlobFile {
  DiskDb D;
  TMRVPageItemID Large;
  int32_t PageSize = 0;

  BlobFile() {
    auto c = D.Create("memo", {Col("k", aftInteger), BlobCol("b", Alg::acaZLIB, 6, 4096), BlobCol("n")});
    for (int i = 0; i < 40; ++i) {
      c->New();
      c->Set("k", i);
      PutBlob(*c, "b", BlobBytes(size_t(i) * 997, uint32_t(i)));
      PutBlob(*c, "n", BlobBytes(i % 3 == 0 ? 9000 : 50, uint32_t(i)));
      EXPECT_TRUE(c->Post(true));
    }
    EXPECT_TRUE(c->Find("k", 3));
    Large = MRVLoadBlobSlot(c->Layout().FieldData(c->Rec(), c->Field("n"))).ID;
    EXPECT_EQ(Large.PageItemNo, kLargeBlobItemNo);
    // Some values go again, some are replaced.
    for (int i = 0; i < 40; i += 7) {
      EXPECT_TRUE(c->Find("k", i));
      EXPECT_TRUE(c->T->DeleteRecord(c->C));
    }
    EXPECT_TRUE(c->Find("k", 5));
    PutBlob(*c, "b", BlobBytes(30000, 1), false);
    EXPECT_TRUE(c->Post(false));
    c->T->CloseTable(c->C);
    PageSize = D.Pm().PageSize();
    D.Close();
  }
  // Changes a page's data in place and commits it.
  void Patch(int32_t pageNo, const std::function<void(uint8_t*)>& change) {
    D.Open();
    TMRVPage* page = D.Pm().GetPage(kSystemSessionID, pageNo);
    change(page->Data());
    page->SetDirty();
    D.Pm().PutPage(page);
    D.Pm().ApplyChanges(kSystemSessionID);
    D.Close();
  }
};

TEST(VeltraneCheckBlobs, EveryValueIsReadAndEveryPageAccountedFor) {
  BlobFile f;
  const TMRVCheckReport r = MRVCheckDatabase(f.D.Name);
  EXPECT_TRUE(r.Sound()) << Lines(r.Problems);
  EXPECT_TRUE(Mentions(r.Checked, "BLOB values: 68 values")) << Lines(r.Checked);
}

TEST(VeltraneCheckBlobs, DamageAndLeakedPagesAreReported) {
  {
    BlobFile f;
    f.Patch(f.Large.PageNo, [](uint8_t* p) { MRVStoreLE<int32_t>(p + 28, 99); });
    const TMRVCheckReport r = MRVCheckDatabase(f.D.Name);
    EXPECT_TRUE(Mentions(r.Problems, "page count that does not fit")) << Lines(r.Problems);
  }
  {
    BlobFile f;
    // A BLOB page nobody points at.
    f.D.Open();
    TMRVPage* page = f.D.Pm().AddPage(kSystemSessionID, ptTableBlob);
    const int32_t leaked = page->PageNo();
    f.D.Pm().PutPage(page);
    f.D.Pm().ApplyChanges(kSystemSessionID);
    f.D.Close();
    const TMRVCheckReport r = MRVCheckDatabase(f.D.Name);
    EXPECT_TRUE(Mentions(r.Problems, "page " + std::to_string(leaked) + " (TableBlob Page) is marked used but unreachable"))
        << Lines(r.Problems);
  }
}

// Emptying and dropping a table with BLOB values leaves a sound file with no
// page of them behind.
TEST(VeltraneCheckBlobs, EmptyAndDropLeaveNoBlobPageBehind) {
  BlobFile f;
  f.D.Open();
  {
    auto c = f.D.OpenCursor("memo", true);
    c->T->EmptyTable(c->C);
    EXPECT_EQ(c->T->InternalGetRecordCount(), 0);
    ASSERT_TRUE(InsertBlob(*c, 1, BlobBytes(100000)));
    c->T->CloseTable(c->C);
  }
  f.D.Close();
  TMRVCheckReport r = MRVCheckDatabase(f.D.Name);
  EXPECT_TRUE(r.Sound()) << Lines(r.Problems);
  f.D.Open();
  {
    auto c = f.D.Create("other", {Col("k", aftInteger)});
    c->T->CloseTable(c->C);
  }
  {
    auto c = f.D.OpenCursor("memo", true);
    c->T->DeleteTable(c->C, false);
    f.D.Db->FreeTableData(c->T);
  }
  f.D.Close();
  r = MRVCheckDatabase(f.D.Name);
  EXPECT_TRUE(r.Sound()) << Lines(r.Problems);
  EXPECT_TRUE(Mentions(r.Checked, "table list: 1 tables")) << Lines(r.Checked);
}

}  // namespace
}  // namespace veltrane::test
