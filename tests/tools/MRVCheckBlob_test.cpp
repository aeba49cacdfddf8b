// `veltrane check` of BLOB pages: every value of every record is read whole,
// every BLOB page is accounted for, and damage to them is reported.
#include <gtest/gtest.h>

#include <functional>
#include <map>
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

// Joins lines with a newline after each, for readable failure messages.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Substring match on each line. An empty list gives false.
bool Mentions(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

// A closed database whose table "memo" has an integer key and two BLOB columns: "b" is compressed
// and "n" uses the defaults. Large identifies the 9000-byte "n" value of record 3, which sits in a
// large-value page.
struct BlobFile {
  DiskDb D;
  TMRVPageItemID Large;
  int32_t PageSize = 0;

  BlobFile() {
    auto c = D.Create("memo", {Col("k", aftInteger), BlobCol("b", Alg::acaZLIB, 6, 4096), BlobCol("n")});
    // Sizes: "b" holds i*997 bytes (0 for i=0). "n" holds 9000 bytes when i%3==0 and 50 bytes
    // otherwise, so short and multi-page values are mixed.
    for (int i = 0; i < 40; ++i) {
      c->New();
      c->Set("k", i);
      PutBlob(*c, "b", BlobBytes(size_t(i) * 997, uint32_t(i)));
      PutBlob(*c, "n", BlobBytes(i % 3 == 0 ? 9000 : 50, uint32_t(i)));
      EXPECT_TRUE(c->Post(true));
    }
    EXPECT_TRUE(c->Find("k", 3));
    // Read from the stored slot of field "n" in record 3. Since 3%3==0, this is a 9000-byte value.
    Large = MRVLoadBlobSlot(c->Layout().FieldData(c->Rec(), c->Field("n"))).ID;
    EXPECT_EQ(Large.PageItemNo, kLargeBlobItemNo);
    // Some values go again, some are replaced.
    for (int i = 0; i < 40; i += 7) {
      EXPECT_TRUE(c->Find("k", i));
      EXPECT_TRUE(c->T->DeleteRecord(c->C));
    }
    EXPECT_TRUE(c->Find("k", 5));
    // Record 5's "b" value is replaced by a 30000-byte value, so the old value's pages must be
    // released.
    PutBlob(*c, "b", BlobBytes(30000, 1), false);
    EXPECT_TRUE(c->Post(false));
    c->T->CloseTable(c->C);
    PageSize = D.Pm().PageSize();
    // The file is closed, so the check opens it on its own.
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
  // 68 is 34 remaining records times 2 BLOB columns. Every value is counted.
  EXPECT_TRUE(Mentions(r.Checked, "BLOB values: 68 values")) << Lines(r.Checked);
}

TEST(VeltraneCheckBlobs, DamageAndLeakedPagesAreReported) {
  {
    BlobFile f;
    // Stores 99 as a little-endian int32 at byte 28 of the page holding record 3's large value.
    // The check must flag that value's page count.
    f.Patch(f.Large.PageNo, [](uint8_t* p) { MRVStoreLE<int32_t>(p + 28, 99); });
    const TMRVCheckReport r = MRVCheckDatabase(f.D.Name);
    EXPECT_TRUE(Mentions(r.Problems, "page count that does not fit")) << Lines(r.Problems);
  }
  {
    BlobFile f;
    // A BLOB page nobody points at.
    f.D.Open();
    // A new BLOB-typed page that no value refers to.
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
    // The emptied table must still accept a new 100000-byte value, which is then checked along
    // with the rest.
    ASSERT_TRUE(InsertBlob(*c, 1, BlobBytes(100000)));
    c->T->CloseTable(c->C);
  }
  f.D.Close();
  TMRVCheckReport r = MRVCheckDatabase(f.D.Name);
  EXPECT_TRUE(r.Sound()) << Lines(r.Problems);
  f.D.Open();
  {
    // A second table, so that after "memo" is dropped the table list still holds exactly one
    // table, as the last expectation requires.
    auto c = f.D.Create("other", {Col("k", aftInteger)});
    c->T->CloseTable(c->C);
  }
  {
    auto c = f.D.OpenCursor("memo", true);
    c->T->DeleteTable(c->C, false);
    // After the table is deleted, its data is released before the file closes.
    f.D.Db->FreeTableData(c->T);
  }
  f.D.Close();
  r = MRVCheckDatabase(f.D.Name);
  EXPECT_TRUE(r.Sound()) << Lines(r.Problems);
  EXPECT_TRUE(Mentions(r.Checked, "table list: 1 tables")) << Lines(r.Checked);
}

// A batch of updates on a disk table keeps the values its updates replace
// until it ends: a key clash found at the end, or a cancel, puts back records
// whose values all read, and whatever way the batch ends (also with a
// transaction begun inside it, committed or rolled back) every BLOB page of
// the file belongs to a value.
TEST(VeltraneCheckBlobs, DiskBatchesKeepReplacedValuesAndLeaveNoPageBehind) {
  using Values = std::map<int64_t, std::vector<uint8_t>>;  // key -> value, empty for NULL
  // Sizes: small1 is 40 bytes, large2 is 30000, b is 60 and c2 is 20000, which mixes short and
  // multi-page values.
  const auto small1 = BlobBytes(40, 1), large2 = BlobBytes(30000, 2), b = BlobBytes(60, 3), c2 = BlobBytes(20000, 4);
  // Key 3 starts with a NULL "b".
  const Values initial{{1, small1}, {2, large2}, {3, {}}};
  // Finds record k, optionally gives it a new key, replaces "b" and posts. newKey 0 means the key
  // is kept.
  const auto update = [](int64_t k, std::vector<uint8_t> v, int64_t newKey = 0) {
    return [=](TestCursor& c) {
      ASSERT_TRUE(c.Find("k", k));
      if (newKey != 0) c.Set("k", newKey);
      PutBlob(c, "b", v, false);
      ASSERT_TRUE(c.Post(false));
    };
  };
  const auto remove = [](int64_t k) {
    return [k](TestCursor& c) {
      ASSERT_TRUE(c.Find("k", k));
      ASSERT_TRUE(c.T->DeleteRecord(c.C));
    };
  };
  using Step = std::function<void(TestCursor&)>;
  // Runs the given steps in order as a single step.
  const auto steps = [](std::vector<Step> all) {
    return [all](TestCursor& c) {
      for (const Step& s : all) s(c);
    };
  };
  enum End { kEnd, kEndInTransactionCommitted, kCancel, kCancelInTransactionCommitted, kCancelInTransactionRolledBack };
  struct Case {
    const char* Name;
    Step Change;  // inside the batch
    End HowItEnds;
    Values After;
    bool Raises = false;
  };
  // What every record holds after updateBoth when the batch's changes stay.
  const Values changed{{1, b}, {2, c2}, {3, {}}};
  const Step updateBoth = steps({update(1, b), update(2, c2)});
  // A clash comes from moving key 2 onto key 1 under the unique index "uk". In a clash the
  // replaced values come back. In the delete case the deleted record 3 stays gone while records 1
  // and 2 revert.
  const std::vector<Case> cases{
      {"ended", updateBoth, kEnd, changed},
      {"key clash at the end", steps({update(1, b), update(2, c2, 1)}), kEnd, initial, true},
      {"key clash after two updates of one record", steps({update(2, b), update(2, c2), update(1, BlobBytes(9000, 5), 2)}),
       kEnd, initial, true},
      {"key clash with a delete in the batch", steps({update(1, b), remove(3), update(2, c2, 1)}), kEnd,
       {{1, small1}, {2, large2}}, true},
      {"key clash after delete and insert",
       steps({update(1, b), remove(1), [&](TestCursor& c) { ASSERT_TRUE(InsertBlob(c, 7, c2)); }, update(2, c2, 3)}), kEnd,
       initial, true},
      {"key clash in a transaction begun in the batch", steps({update(1, b), update(2, c2, 1)}), kEndInTransactionCommitted, initial, true},
      {"key clash after another cursor's update", steps({update(1, b), [&](TestCursor& c) {
        // A second cursor on the same session and table data, opened and closed around its own
        // update of record 1.
        TestCursor other;
        other.C.FSession = c.C.FSession;
        other.C.FTableName = "memo";
        other.T = c.T;
        other.T->OpenTable(other.C);
        update(1, c2)(other);
        other.T->CloseTable(other.C);
      }, update(2, c2, 1)}), kEnd, initial, true},
      {"cancelled", updateBoth, kCancel, initial},
      {"cancelled after update and delete", steps({update(2, b), remove(2)}), kCancel, initial},
      {"cancelled in a transaction that commits", updateBoth, kCancelInTransactionCommitted, changed},
      {"cancelled in a transaction that rolls back", updateBoth, kCancelInTransactionRolledBack, initial},
      {"updated twice, cancelled in a transaction that commits", steps({update(2, b), update(2, c2)}),
       kCancelInTransactionCommitted, {{1, small1}, {2, c2}, {3, {}}}},
  };
  // Each case gets its own database, so no case sees another's pages.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    DiskDb d;
    {
      // The unique index on k makes a duplicate key raise when the batch ends.
      auto c = d.Create("memo", {Col("k", aftInteger), BlobCol("b", Alg::acaZLIB, 6, 4096)},
                        [](TMRVIndexDefs& defs) { AddIndex(defs, "uk", {"k"}, true); });
      for (const auto& [key, value] : initial) ASSERT_TRUE(InsertBlob(*c, key, value));
      // The initial inserts happen before the batch, so they are not undone with it.
      c->T->BeginBatchUpdate(c->C);
      k.Change(*c);
      int32_t code = 0;
      switch (k.HowItEnds) {
        // CodeOf gives the native error code, and 0 when ending raises nothing.
        case kEnd: code = CodeOf([&] { c->T->EndBatchUpdate(c->C); }); break;
        case kCancel: c->T->CancelBatchUpdate(c->C); break;
        case kEndInTransactionCommitted:
          d.Session.StartTransaction();
          code = CodeOf([&] { c->T->EndBatchUpdate(c->C); });
          d.Db->Commit(d.Session.FSessionID, false);
          // The commit goes through Db directly, and the session's own flag is cleared here.
          d.Session.FInTransaction = false;
          break;
        case kCancelInTransactionCommitted:
        case kCancelInTransactionRolledBack:
          d.Session.StartTransaction();
          c->T->CancelBatchUpdate(c->C);
          if (k.HowItEnds == kCancelInTransactionCommitted) d.Db->Commit(d.Session.FSessionID, false);
          else d.Db->Rollback(d.Session.FSessionID);
          d.Session.FInTransaction = false;
          break;
      }
      // Raising must match the case's expectation, whatever the code.
      EXPECT_EQ(code != 0, k.Raises) << code;
      Values found;
      c->First();
      while (c->Next()) {
        const int64_t key = c->Get("k");
        std::vector<uint8_t> value;
        // Every surviving value must read whole, without raising.
        EXPECT_EQ(CodeOf([&] { value = GetBlob(*c, "b"); }), 0) << "key " << key;
        found[key] = value;
      }
      EXPECT_EQ(found.size(), k.After.size());
      EXPECT_TRUE(found == k.After);
      // No cached BLOB entries may outlive the batch.
      EXPECT_EQ(c->T->BlobManager()->CacheEntryCount(), 0);
      c->T->CloseTable(c->C);
    }
    d.Close();
    // Checked after closing: every BLOB page must belong to a value.
    const TMRVCheckReport r = MRVCheckDatabase(d.Name);
    EXPECT_TRUE(r.Sound()) << Lines(r.Problems);
  }
}

}  // namespace
}  // namespace veltrane::test
