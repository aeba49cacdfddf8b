// Record indexes: splits and merges, equal keys, every key-part option,
// unique checks, record numbers, navigation, scans, range estimates,
// DISTINCT, errors and the integrity check.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BTreeTestUtil.h"
#include "base/MRVBitsArray.h"
#include "base/MRVExcept.h"
#include "core/MRVBTreeRecordIndex.h"
#include "core/MRVMemEngine.h"
#include "support/MRVTestFiles.h"

namespace veltrane::test {
namespace {

// Every index call in these tests runs under this one session number.
constexpr int32_t kSession = 0;

// A table with one index over it, in memory pages.
struct IndexedTable {
  // PM gets the page size; the tests pick 128 or 256 so that a few hundred keys need several
  // levels.
  explicit IndexedTable(uint16_t pageSize = kMemoryPageSize) : PM(pageSize) {}

  // Call this only after the fields are added to Table, because the index is built over
  // Table.Fields. A record already in Table when CreateIndex runs is indexed then, which
  // CreateFillsFromTableEmptyAndDrop relies on.
  void Open(const std::vector<IndexColumnSpec>& columns, bool unique = false) {
    Def.FObjectID = 9;
    Def.FUnique = unique;
    SetColumns(Def, columns);
    Index = std::make_unique<TMRVBTreeRecordIndex>(PM, Table, Table.Fields);
    Index->CreateIndex(kSession, Def);
  }
  // The record goes into the table first, so the entry carries the identity the table gives it.
  // That identity is returned so tests can build the order they expect.
  TMRVPageItemID Insert(const std::vector<uint8_t>& rec) {
    const TMRVPageItemID id = Table.Add(rec);
    Index->InsertRecord(kSession, rec.data(), id);
    return id;
  }
  // The index is told before the table drops the record, because DeleteRecord finds the entry
  // through the record's bytes.
  void Delete(const TMRVPageItemID& id) {
    Index->DeleteRecord(kSession, Table.Get(id).data(), id);
    Table.Remove(id);
  }
  // Identities in index order.
  std::vector<TMRVPageItemID> Scan() {
    std::vector<TMRVPageItemID> ids;
    TMRVKeyPath path;
    // First sets path on the first entry and Next moves it on, until either returns false.
    for (bool more = Index->Tree().First(kSession, path); more; more = Index->Tree().Next(kSession, path)) {
      TMRVPageItemID id;
      // Each position is turned back into the record identity it holds.
      Index->GetRecordIDByIndexPosition(kSession, path, id);
      ids.push_back(id);
    }
    return ids;
  }
  // Fields that are never set stay NULL; the tests rely on this to insert NULL keys.
  std::vector<uint8_t> Rec() const { return Table.NewRecord(); }

  FakeIndexTable Table;
  TMRVMemoryPageManager PM;
  TMRVIndexDef Def;
  // Null until Open is called.
  std::unique_ptr<TMRVBTreeRecordIndex> Index;
};

TEST(BTreeTest, RootSplitKeepsRootNumberAndLinksBothLeaves) {
  IndexedTable t;
  const int f = t.Table.AddField("ID", aftInteger);
  t.Open({{"ID"}});
  // Taken before any split, to show that the root keeps its page number when it splits.
  const int32_t root = t.Def.FRootPageNo;
  // A 4096-byte page holds (4096 - 18) / (5 + 6) = 370 leaf entries.
  for (int i = 0; i < 371; ++i) {
    auto r = t.Rec();
    t.Table.SetInt(r, f, i);
    // 371 keys is one more than a leaf holds, so exactly one split happens.
    t.Insert(r);
  }
  EXPECT_EQ(t.Index->Tree().RootPageNo(), root);
  // Each page fetched with GetIndexPage is given back with PutIndexPage before the next pages are
  // fetched.
  TMRVBTreePage page = TMRVBTreePage::GetIndexPage(t.PM, kSession, root, kRecordReferenceSize);
  EXPECT_TRUE(page.IsRoot());
  EXPECT_FALSE(page.IsLeaf());
  // After one root split the root holds one entry for each of the two leaves.
  ASSERT_EQ(page.EntryCount(), 2);
  const int32_t left = page.ChildPageNo(0), right = page.ChildPageNo(1);
  page.PutIndexPage();
  TMRVBTreePage l = TMRVBTreePage::GetIndexPage(t.PM, kSession, left, kRecordReferenceSize);
  TMRVBTreePage r = TMRVBTreePage::GetIndexPage(t.PM, kSession, right, kRecordReferenceSize);
  EXPECT_TRUE(l.IsLeaf() && r.IsLeaf() && !l.IsRoot() && !r.IsRoot());
  // The two leaves are linked both ways, and kNoPageNo marks both outer ends.
  EXPECT_EQ(l.LeftPageNo(), kNoPageNo);
  EXPECT_EQ(l.RightPageNo(), right);
  EXPECT_EQ(r.LeftPageNo(), left);
  EXPECT_EQ(r.RightPageNo(), kNoPageNo);
  EXPECT_EQ(l.EntryCount() + r.EntryCount(), 371);
  // CheckIntegrity returns the number of entries it walked.
  EXPECT_EQ(t.Index->CheckIntegrity(kSession), 371);
}

TEST(BTreeTest, ThousandEqualKeysStayInIdentityOrderAndDeleteExactlyOne) {
  // With 256-byte pages, 1000 equal keys need more than two levels (checked below).
  IndexedTable t(256);
  const int f = t.Table.AddField("K", aftInteger);
  t.Open({{"K"}});
  std::vector<TMRVPageItemID> ids;
  for (int i = 0; i < 1000; ++i) {
    auto r = t.Rec();
    t.Table.SetInt(r, f, 7);
    ids.push_back(t.Insert(r));
  }
  // With every key equal, only the identity orders entries, so the scan must give the ids in the
  // order they were inserted.
  EXPECT_EQ(t.Scan(), ids);
  EXPECT_GT(t.Index->Tree().Depth(kSession), 2);
  // These are the first, a middle and the last entry. After two erasures 998 ids remain, so index
  // 997 is the last.
  for (size_t victim : {size_t{0}, size_t{500}, size_t{997}}) {
    t.Delete(ids[victim]);
    ids.erase(ids.begin() + static_cast<ptrdiff_t>(victim));
    EXPECT_EQ(t.Scan(), ids);
  }
  EXPECT_EQ(t.Index->CheckIntegrity(kSession), 997);
  // Deleting a record that is no longer in the index fails.
  auto r = t.Rec();
  t.Table.SetInt(r, f, 7);
  // Key 7 still has 997 entries, so the failure shows that a delete looks for the exact key and
  // identity pair, not the key alone.
  EXPECT_EQ(CodeOf([&] { t.Index->DeleteRecord(kSession, r.data(), TMRVPageItemID{0, 0}); }),
            errors::IndexEntryNotFound.Code);
}

TEST(BTreeTest, DeletesMergeUnderfullPagesAndShrinkTheTree) {
  // 128-byte pages make 400 keys fill many pages, so deleting most of them must merge pages.
  IndexedTable t(128);
  const int f = t.Table.AddField("K", aftInteger);
  t.Open({{"K"}});
  std::vector<TMRVPageItemID> ids;
  for (int i = 0; i < 400; ++i) {
    auto r = t.Rec();
    // 37 and 400 share no factor, so the keys are 0..399, each once, in scattered order. For
    // example, i=11 gives 407 % 400 = 7.
    t.Table.SetInt(r, f, (i * 37) % 400);
    ids.push_back(t.Insert(r));
  }
  // Changes are applied before the page count is read, here and after the deletes.
  t.PM.ApplyChanges(kSession);
  const int32_t fullPages = t.PM.GetPageCount();
  const int32_t fullDepth = t.Index->Tree().Depth(kSession);
  // Deleting the first 390 ids leaves 10 records.
  for (int i = 0; i < 390; ++i) t.Delete(ids[static_cast<size_t>(i)]);
  t.PM.ApplyChanges(kSession);
  EXPECT_EQ(t.Index->CheckIntegrity(kSession), 10);
  // Fewer than a fifth of the pages may remain, so merges must free pages and not just leave them
  // underfull.
  EXPECT_LT(t.PM.GetPageCount(), fullPages / 5);
  EXPECT_LT(t.Index->Tree().Depth(kSession), fullDepth);
}

// Increasing keys go straight to the end of the last leaf along a path kept
// from the search before; everything that changes the tree behind that path
// (a key placed elsewhere, a delete, a commit) must send the next search
// down from the root again.
TEST(BTreeTest, IncreasingKeysAfterChangesElsewhere) {
  IndexedTable t(128);
  const int f = t.Table.AddField("K", aftInteger);
  // Unique, so CanInsertRecord checks each key before it is inserted.
  t.Open({{"K"}}, true);
  std::map<int32_t, TMRVPageItemID> model;
  const auto insert = [&](int32_t key) {
    auto r = t.Rec();
    t.Table.SetInt(r, f, key);
    // ASSERT_TRUE inside a lambda only leaves the lambda, so the test goes on after a refused key.
    ASSERT_TRUE(t.Index->CanInsertRecord(kSession, r.data())) << key;
    // The std::map keeps keys sorted, so its values in order are the scan the index must give.
    model[key] = t.Insert(r);
  };
  const auto expectModel = [&](const char* step) {
    std::vector<TMRVPageItemID> ids;
    for (const auto& entry : model) ids.push_back(entry.second);
    EXPECT_EQ(t.Scan(), ids) << step;
    // Any divergence between the index and the model also shows in the entry count.
    EXPECT_EQ(t.Index->CheckIntegrity(kSession), static_cast<int64_t>(model.size())) << step;
  };
  // 200 even keys, each past the current end.
  for (int32_t k = 0; k < 400; k += 2) insert(k);
  // Deeper than two levels, so the kept path runs through inner pages.
  ASSERT_GT(t.Index->Tree().Depth(kSession), 2);
  expectModel("appended");
  // The last key itself is not past the end: the unique check still finds it.
  auto last = t.Rec();
  t.Table.SetInt(last, f, 398);
  EXPECT_FALSE(t.Index->CanInsertRecord(kSession, last.data()));
  // Keys in the gaps, then appends again.
  for (int32_t k = 1; k < 400; k += 50) insert(k);
  // 60 appends after the gap inserts.
  for (int32_t k = 400; k < 460; ++k) insert(k);
  expectModel("gaps, then appended");
  // The last entry deleted, then a key between the new last and the old one.
  t.Delete(model.rbegin()->second);
  model.erase(std::prev(model.end()));
  insert(459);
  // 1000 is again past the end.
  insert(1000);
  expectModel("last deleted");
  // A commit between appends.
  t.PM.ApplyChanges(kSession);
  // 200 appends right after the commit.
  for (int32_t k = 1500; k < 1700; ++k) insert(k);
  expectModel("appended after a commit");
}

// Builds records of (field value) and answers the order the index gives them.
struct OrderCase {
  const char* Name;
  TMRVAdvancedFieldType Type;
  // Passed to AddField; 0 for integers.
  int32_t Size;
  IndexColumnSpec Column;
  std::vector<const char*> Values;  // nullptr = NULL; numbers as text for INTEGER
  std::vector<int> Expected;        // positions in Values, in index order
};

TEST(BTreeTest, KeyPartOptionsOrderEntries) {
  const std::string longA(30, 'a');
  // The expected order is traced here for three cases. Values 1, NULL, 3, 2 descending give 3, 2,
  // 1, NULL, which is positions 2, 3, 0, 1. For abc, ABD, Abc, abd, abc (0) and Abc (2) tie and
  // stay in identity order, followed by ABD (1) and abd (3). For the 20-a values, all four share
  // their first 20 bytes, and the full values give 20 a's (2), then +b (1), +m (3), +z (0).
  const std::vector<OrderCase> cases = {
      {"descending puts NULL last", aftInteger, 0, {"F", true}, {"1", nullptr, "3", "2"}, {2, 3, 0, 1}},
      {"ascending puts NULL first", aftInteger, 0, {"F"}, {"1", nullptr, "3", "2"}, {1, 0, 3, 2}},
      {"case-insensitive ties keep identity order", aftString, 10, {"F", false, true}, {"abc", "ABD", "Abc", "abd"}, {0, 2, 1, 3}},
      {"case-sensitive orders lower case first", aftString, 10, {"F"}, {"Abc", "abc"}, {1, 0}},
      {"truncated prefixes tie, full values decide", aftString, 200, {"F"},
       {"aaaaaaaaaaaaaaaaaaaaz", "aaaaaaaaaaaaaaaaaaaab", "aaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaam"}, {2, 1, 3, 0}},
      {"descending truncated", aftString, 200, {"F", true, false, 3}, {"abcx", "abcz", nullptr, "abcy", "abd"}, {4, 1, 3, 0, 2}},
      {"wide prefix counted in characters", aftWideString, 20, {"F", false, false, 6}, {"abcz", "abcx", "abcy", "ab"}, {3, 1, 2, 0}},
  };
  // Each case gets a fresh table, so identities and order do not carry over between cases.
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    IndexedTable t(256);
    const int f = t.Table.AddField("F", c.Type, c.Size);
    t.Open({c.Column});
    std::vector<TMRVPageItemID> ids;
    for (const char* v : c.Values) {
      auto r = t.Rec();
      // A nullptr value leaves the field unset, which stores NULL.
      if (v != nullptr) {
        if (c.Type == aftInteger) t.Table.SetInt(r, f, std::atoi(v));
        else t.Table.SetText(r, f, v);
      }
      ids.push_back(t.Insert(r));
    }
    std::vector<TMRVPageItemID> expected;
    for (int i : c.Expected) expected.push_back(ids[static_cast<size_t>(i)]);
    EXPECT_EQ(t.Scan(), expected);
    // The integrity check must also accept each of these orders.
    EXPECT_EQ(t.Index->CheckIntegrity(kSession), static_cast<int64_t>(c.Values.size()));
  }
}

TEST(BTreeTest, ShortKeySizes) {
  FakeIndexTable table;
  table.AddField("I", aftInteger);
  table.AddField("V20", aftString, 20);
  table.AddField("V200", aftString, 200);
  table.AddField("W", aftWideString, 20);
  TMRVIndexDef def;
  SetColumns(def, {{"I"}, {"V20"}, {"V200"}, {"W", false, false, 7}});
  TMRVRecordKeyRef key;
  // Assign binds the definition to the fields without building an index, so key sizes can be
  // checked with no pages.
  key.Assign(def, table.Fields, &table);
  EXPECT_EQ(key.Part(0).ShortSize, 5);
  EXPECT_EQ(key.Part(1).ShortSize, 23);  // 21 bytes in memory, 20 kept
  EXPECT_EQ(key.Part(2).ShortSize, 23);
  EXPECT_EQ(key.Part(3).ShortSize, 10);
  EXPECT_EQ(key.Part(3).KeptLength(), 3);  // 7 bytes hold 3 whole characters
  // 5 + 23 + 23 + 10 = 61 bytes for the short key.
  EXPECT_EQ(key.ShortKeySize(), 5 + 23 + 23 + 10);
  EXPECT_EQ(key.FullKeySize(), 5 + 22 + 202 + 43);
}

TEST(BTreeTest, UniqueIndexRejectsOnlyTrulyEqualKeys) {
  IndexedTable t;
  const int f = t.Table.AddField("NAME", aftString, 200);
  t.Open({{"NAME"}}, true);
  // 20 bytes is the length kept in the short key of a 200-character string (see ShortKeySizes).
  // Values that share this prefix tie there, and only the full comparison tells them apart.
  const std::string prefix(20, 'x');
  auto rec = [&](const char* v) {
    auto r = t.Rec();
    if (v != nullptr) t.Table.SetText(r, f, v);
    return r;
  };
  const auto a = rec((prefix + "a").c_str()), b = rec((prefix + "b").c_str()), none = rec(nullptr);
  EXPECT_TRUE(t.Index->CanInsertRecord(kSession, a.data()));
  const TMRVPageItemID idA = t.Insert(a);
  EXPECT_TRUE(t.Index->CanInsertRecord(kSession, b.data()));
  const TMRVPageItemID idB = t.Insert(b);
  EXPECT_FALSE(t.Index->CanInsertRecord(kSession, rec((prefix + "a").c_str()).data()));
  EXPECT_FALSE(t.Index->CanInsertRecord(kSession, rec((prefix + "b").c_str()).data()));
  // The prefix alone is a shorter, different value, so it is admitted.
  EXPECT_TRUE(t.Index->CanInsertRecord(kSession, rec(prefix.c_str()).data()));
  // One record whose key is NULL is admitted, a second is not.
  EXPECT_TRUE(t.Index->CanInsertRecord(kSession, none.data()));
  t.Insert(none);
  EXPECT_FALSE(t.Index->CanInsertRecord(kSession, rec(nullptr).data()));
  // An update may keep its own key but not take another record's.
  EXPECT_TRUE(t.Index->CanUpdateRecord(kSession, a.data(), a.data(), idA));
  EXPECT_FALSE(t.Index->CanUpdateRecord(kSession, a.data(), b.data(), idA));
  EXPECT_TRUE(t.Index->CanUpdateRecord(kSession, a.data(), rec((prefix + "c").c_str()).data(), idA));
  EXPECT_FALSE(t.Index->CanUpdateRecord(kSession, b.data(), a.data(), idB));
  // A non-unique index admits everything.
  t.Def.FUnique = false;
  // This is the same key as an existing record, which the unique check above refused.
  EXPECT_TRUE(t.Index->CanInsertRecord(kSession, a.data()));
}

TEST(BTreeTest, RecordNumbers) {
  IndexedTable t(128);
  const int f = t.Table.AddField("K", aftInteger);
  // true makes the single column descending.
  t.Open({{"K", true}});
  // On an empty index even record number 1 is refused.
  EXPECT_EQ(CodeOf([&] { t.Index->GetRecordIDByRecNo(kSession, 1); }), errors::EmptyIndexRecNo.Code);
  std::vector<TMRVPageItemID> ids;
  for (int i = 0; i < 100; ++i) {
    auto r = t.Rec();
    t.Table.SetInt(r, f, i);
    ids.push_back(t.Insert(r));
  }
  // Descending: the record with key 99 comes first.
  EXPECT_EQ(t.Index->GetRecNoByRecordID(kSession, ids[99], t.Table.Get(ids[99]).data()), 1);
  EXPECT_EQ(t.Index->GetRecNoByRecordID(kSession, ids[0], t.Table.Get(ids[0]).data()), 100);
  // In descending order number 1 is key 99, so number 37 is key 99 - 36 = 63, which is ids[63].
  EXPECT_EQ(t.Index->GetRecordIDByRecNo(kSession, 37), ids[63]);
  auto stranger = t.Rec();
  t.Table.SetInt(stranger, f, 50);
  // Key 50 exists, but no entry has this identity, so the answer is -1 and not an error.
  EXPECT_EQ(t.Index->GetRecNoByRecordID(kSession, TMRVPageItemID{999, 0}, stranger.data()), -1);
  // Numbers run from 1 to the record count, so 101 is beyond it and 0 is invalid.
  EXPECT_EQ(CodeOf([&] { t.Index->GetRecordIDByRecNo(kSession, 101); }), errors::RecNoBeyondRecordCount.Code);
  EXPECT_EQ(CodeOf([&] { t.Index->GetRecordIDByRecNo(kSession, 0); }), errors::InvalidIndexRecNo.Code);
}

TEST(BTreeTest, NavigationAndClosestRecord) {
  IndexedTable t(128);
  const int f = t.Table.AddField("K", aftInteger);
  t.Open({{"K"}});
  std::vector<TMRVPageItemID> ids;
  for (int i = 0; i < 50; ++i) {
    auto r = t.Rec();
    t.Table.SetInt(r, f, i * 2);
    ids.push_back(t.Insert(r));
  }
  // The buffer receives a whole record copied out of the table.
  std::vector<uint8_t> buffer(static_cast<size_t>(t.Table.RecordSize()));
  TMRVIndexPositionCache cache;
  TMRVNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  // LastPosition with grmPrior starts past the end and steps back, so the first record is key 98,
  // which is ids[49].
  nav.LastPosition = true;
  nav.GetRecordMode = grmPrior;
  t.Index->GetRecordBuffer(kSession, nav, &cache, 1);
  ASSERT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(nav.RecordID, ids[49]);
  EXPECT_EQ(buffer, t.Table.Get(ids[49]));
  // The position cache is updated with the record it returned.
  EXPECT_EQ(cache.RecordID, ids[49]);
  nav.GetRecordMode = grmNext;
  t.Index->GetRecordBuffer(kSession, nav, &cache, 1);
  // Moving on from the last record gives EOF, and the cursor stays at the last position.
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.LastPosition);
  nav.GetRecordMode = grmCurrent;
  // grmCurrent is refused for this call and raises this code.
  EXPECT_EQ(CodeOf([&] { t.Index->GetRecordBuffer(kSession, nav, &cache, 1); }), errors::GetRecordModeCurrent.Code);

  // The current record leaves the index: the closest record follows it.
  nav = TMRVNavigationInfo{};
  nav.RecordBuffer = buffer.data();
  nav.RecordID = ids[20];
  // The buffer keeps the deleted record's bytes, because its key is what locates the closest
  // entry.
  std::memcpy(buffer.data(), t.Table.Get(ids[20]).data(), buffer.size());
  t.Delete(ids[20]);
  nav.GetRecordMode = grmNext;
  // GetRecordBuffer refuses a current record that has left the index. GetClosestRecordBuffer
  // instead moves on from its key, 40, to the next key, 42, which is ids[21].
  EXPECT_EQ(CodeOf([&] { t.Index->GetRecordBuffer(kSession, nav, nullptr, 2); }), errors::RecordNotInIndex.Code);
  t.Index->GetClosestRecordBuffer(kSession, nav, nullptr, 2);
  EXPECT_EQ(nav.RecordID, ids[21]);
  nav.RecordID = ids[20];
  auto gone = t.Rec();
  t.Table.SetInt(gone, f, 40);
  // The buffer now holds key 40 again, built from a new record.
  std::memcpy(buffer.data(), gone.data(), buffer.size());
  nav.GetRecordMode = grmPrior;
  // Going back from key 40 lands on key 38, which is ids[19].
  t.Index->GetClosestRecordBuffer(kSession, nav, nullptr, 2);
  EXPECT_EQ(nav.RecordID, ids[19]);
}

// Keys 0..99 (each twice: two records a key) scanned between bounds.
class BTreeScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    F = T.Table.AddField("K", aftInteger);
    G = T.Table.AddField("S", aftString, 30);
    // The second column compares without regard to case.
    T.Open({{"K"}, {"S", false, true}});
    for (int i = 0; i < 200; ++i) {
      auto r = T.Rec();
      // i / 2 gives each key twice: even i stores "alpha" and odd i stores "Beta". Compared
      // without case, "alpha" sorts first within each key.
      T.Table.SetInt(r, F, i / 2);
      T.Table.SetText(r, G, i % 2 ? "Beta" : "alpha");
      T.Insert(r);
    }
  }
  // fieldCount is how many leading index columns are compared, and partial allows a prefix match
  // on text.
  TMRVScanSearchCondition Cond(TMRVSearchCondition c, int key, int fieldCount = 1, const char* text = nullptr,
                               bool partial = false) {
    // Keys owns every key buffer because a condition keeps only a pointer. Growing the outer
    // vector moves the inner vectors without reallocating their data, so earlier pointers remain
    // valid.
    Keys.push_back(T.Rec());
    T.Table.SetInt(Keys.back(), F, key);
    if (text != nullptr) T.Table.SetText(Keys.back(), G, text);
    TMRVScanSearchCondition s;
    s.Condition = c;
    s.KeyRecordBuffer = Keys.back().data();
    s.KeyFieldCount = fieldCount;
    s.PartialCompare = partial;
    return s;
  }
  std::vector<int> Run(const TMRVScanSearchCondition* start, const TMRVScanSearchCondition* end, bool forward,
                       TMRVIndexSearchInfo* info = nullptr) {
    std::unique_ptr<TMRVIndexSearchInfo> own;
    if (info == nullptr) {
      // A scan without a given info gets a fresh one that lasts only for this call.
      own = T.Index->CreateSearchInfo();
      info = own.get();
    }
    std::vector<int> keys;
    std::vector<uint8_t> buffer(static_cast<size_t>(T.Table.RecordSize()));
    TMRVPageItemID id;
    // The first call starts the scan (restart true); each later call goes on from where the last
    // one stopped.
    for (bool restart = true; T.Index->FindRecord(kSession, restart, forward, start, end, buffer.data(), id, *info);
         restart = false) {
      int32_t k;
      // The integer key is read straight from its 4 bytes in the returned record.
      std::memcpy(&k, T.Table.Layout().FieldData(buffer.data(), F), 4);
      keys.push_back(k);
    }
    return keys;
  }
  // Expected keys with each key twice. For example, Keys2(10, 11) is {10, 10, 11, 11}, and
  // backward gives {11, 11, 10, 10}.
  std::vector<int> Keys2(int from, int to, bool forward = true) {
    std::vector<int> v;
    if (forward) {
      for (int k = from; k <= to; ++k) v.insert(v.end(), {k, k});
    } else {
      for (int k = to; k >= from; --k) v.insert(v.end(), {k, k});
    }
    return v;
  }

  IndexedTable T{128};
  int F = 0, G = 0;
  std::vector<std::vector<uint8_t>> Keys;
};

TEST_F(BTreeScanTest, BoundsInBothDirections) {
  const auto ge10 = Cond(scGreaterEqual, 10), lt15 = Cond(scLower, 15), gt10 = Cond(scGreater, 10),
             le15 = Cond(scLowerEqual, 15), eq42 = Cond(scEqual, 42), gt97 = Cond(scGreater, 97);
  EXPECT_EQ(Run(&ge10, &lt15, true), Keys2(10, 14));
  EXPECT_EQ(Run(&gt10, &le15, true), Keys2(11, 15));
  // Backward, the start bound is the upper one: from 15 down to 11.
  EXPECT_EQ(Run(&le15, &gt10, false), Keys2(11, 15, false));
  EXPECT_EQ(Run(&lt15, &ge10, false), Keys2(10, 14, false));
  // An equality bound alone gives both records of key 42, in either direction.
  EXPECT_EQ(Run(&eq42, nullptr, true), Keys2(42, 42));
  EXPECT_EQ(Run(&eq42, nullptr, false), Keys2(42, 42));
  // Keys run to 99, so above 97 only 98 and 99 remain.
  EXPECT_EQ(Run(&gt97, nullptr, true), Keys2(98, 99));
  EXPECT_EQ(Run(nullptr, &lt15, false), Keys2(0, 14, false));
  // With no bounds the scan covers all 200 records.
  EXPECT_EQ(Run(nullptr, nullptr, true).size(), 200u);
  // Bounds given the other way round for the direction still hold.
  EXPECT_EQ(Run(&lt15, &ge10, true), Keys2(10, 14));
  const auto gt50 = Cond(scGreater, 50), lt40 = Cond(scLower, 40);
  // Bounds that leave no key between them give an empty scan.
  EXPECT_TRUE(Run(&gt50, &lt40, true).empty());
}

TEST_F(BTreeScanTest, SecondColumnCaseInsensitiveAndPartial) {
  // Key 7 with "ALPHA" matches only the "alpha" record, since the comparison ignores case.
  const auto exact = Cond(scEqual, 7, 2, "ALPHA");
  EXPECT_EQ(Run(&exact, nullptr, true), std::vector<int>{7});
  // A partial compare lets "BE" match the start of "Beta".
  const auto prefix = Cond(scEqual, 7, 2, "BE", true);
  EXPECT_EQ(Run(&prefix, nullptr, true), std::vector<int>{7});
  const auto notPrefix = Cond(scEqual, 7, 2, "BE");
  // Without a partial compare, "BE" is a different value from "Beta".
  EXPECT_TRUE(Run(&notPrefix, nullptr, true).empty());
}

TEST_F(BTreeScanTest, FilterAndContinuationAfterChanges) {
  auto info = T.Index->CreateSearchInfo();
  // The filter keeps only keys ending in 3. Records it rejects are skipped and not returned.
  info->Filter = [&](const uint8_t* rec, const TMRVPageItemID&) {
    int32_t k;
    std::memcpy(&k, T.Table.Layout().FieldData(rec, F), 4);
    return k % 10 == 3;
  };
  const auto ge20 = Cond(scGreaterEqual, 20), le60 = Cond(scLowerEqual, 60);
  std::vector<uint8_t> buffer(static_cast<size_t>(T.Table.RecordSize()));
  TMRVPageItemID id;
  // The first match is one of the two records of key 23.
  ASSERT_TRUE(T.Index->FindRecord(kSession, true, true, &ge20, &le60, buffer.data(), id, *info));
  const TMRVPageItemID first = id;
  // The index changes under the scan: the scan finds its place again.
  for (const auto& [key, rec] : std::map(T.Table.Records)) {
    int32_t k;
    std::memcpy(&k, T.Table.Layout().FieldData(rec.data(), F), 4);
    // Key 43 was still ahead of the scan, and key 30 changes the tree without being a match.
    if (k == 43 || k == 30) T.Delete(TMRVPageItemID{key.first, key.second});
  }
  std::vector<int> rest;
  while (T.Index->FindRecord(kSession, false, true, &ge20, &le60, buffer.data(), id, *info)) {
    int32_t k;
    std::memcpy(&k, T.Table.Layout().FieldData(buffer.data(), F), 4);
    rest.push_back(k);
  }
  // After one record of key 23, the scan gives the other 23, then 33 twice, and 53 twice. Key 43
  // is gone.
  EXPECT_EQ(rest, (std::vector<int>{23, 33, 33, 53, 53}));
  EXPECT_NE(first, id);
  // scNone is not a usable condition.
  const TMRVScanSearchCondition bad = Cond(scNone, 1);
  EXPECT_EQ(CodeOf([&] { Run(&bad, nullptr, true); }), errors::IndexInvalidParams.Code);
  // Three fields are more than the index's two columns.
  const TMRVScanSearchCondition tooMany = Cond(scEqual, 1, 3);
  EXPECT_EQ(CodeOf([&] { Run(&tooMany, nullptr, true); }), errors::IndexInvalidParams.Code);
}

TEST_F(BTreeScanTest, ApproximateRangeCountsAndConditionOrder) {
  const auto ge10 = Cond(scGreaterEqual, 10), lt60 = Cond(scLower, 60), eq5 = Cond(scEqual, 5), gt200 = Cond(scGreater, 200);
  // Keys 10..59 are 50 keys with 2 records each, so the estimate must land within 12 of 100.
  const int64_t range = T.Index->GetApproxRangeRecordCount(kSession, 200, &ge10, &lt60);
  EXPECT_NEAR(static_cast<double>(range), 100, 12);
  EXPECT_NEAR(static_cast<double>(T.Index->GetApproxRangeRecordCount(kSession, 200, &eq5, nullptr)), 2, 2);
  // No key is above 99, so the estimate is exactly 0.
  EXPECT_EQ(T.Index->GetApproxRangeRecordCount(kSession, 200, &gt200, nullptr), 0);
  EXPECT_EQ(T.Index->GetApproxRangeRecordCount(kSession, 200, nullptr, nullptr), 200);
  // The sign orders two conditions: eq5 ranks before ge10, and ge10 before lt60.
  EXPECT_LT(T.Index->CompareConditions(eq5, ge10), 0);
  EXPECT_GT(T.Index->CompareConditions(lt60, ge10), 0);
}

TEST_F(BTreeScanTest, DistinctClearsRepeatedKeysOfVisibleRecords) {
  int64_t maxBit = T.Index->GetMaxBitNo(kSession);
  ASSERT_GT(maxBit, 0);
  // One bit more than the highest bit number, so that bit can be addressed.
  TMRVBitsArray bitmap(static_cast<int32_t>(maxBit + 1));
  TMRVKeyPath path;
  std::vector<int64_t> bits;
  for (bool more = T.Index->Tree().First(kSession, path); more; more = T.Index->Tree().Next(kSession, path)) {
    const int64_t bit = T.Index->GetBitNoByIndexPosition(path);
    TMRVKeyPath back;
    // A bit number must lead back to the same position it came from.
    ASSERT_TRUE(T.Index->FillItemsByBitmapRecNo(kSession, bit, back));
    ASSERT_EQ(MRVCompareKeyPaths(back, path), 0);
    bits.push_back(bit);
  }
  ASSERT_EQ(bits.size(), 200u);
  // Every record visible but those of keys 10 to 19 of the "alpha" kind.
  for (size_t i = 0; i < bits.size(); ++i) bitmap.SetBit(static_cast<int32_t>(bits[i]), !(i >= 20 && i < 40 && i % 2 == 0));
  // With one column, DISTINCT keeps one visible record for each key. Most keys keep "alpha" (even
  // i); keys 10..19 keep "Beta", since their "alpha" is hidden. That is 100 bits.
  T.Index->ApplyDistinctToRecordBitmap(kSession, bitmap, 1);
  EXPECT_EQ(bitmap.GetNonZeroBitCount(), 100);
  for (size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(bitmap.GetBit(static_cast<int32_t>(bits[i])), (i % 2 == 0) != (i >= 20 && i < 40)) << i;
  // On both columns every record is distinct.
  bitmap.SetAllBits(true);
  T.Index->ApplyDistinctToRecordBitmap(kSession, bitmap, 2);
  // No pair of records is equal on both columns, so no bit is cleared.
  EXPECT_EQ(bitmap.GetNonZeroBitCount(), static_cast<int32_t>(maxBit + 1));
}

TEST(BTreeTest, DefinitionErrors) {
  FakeIndexTable table;
  table.AddField("B", aftBlob);
  table.AddField("V", aftString, 2000);
  TMRVMemoryPageManager pm;
  TMRVBTreeRecordIndex index(pm, table, table.Fields);
  TMRVIndexDef def;
  SetColumns(def, {{"B"}});
  // A BLOB field cannot be a key.
  EXPECT_EQ(CodeOf([&] { index.CreateIndex(kSession, def); }), errors::CannotIndexBlobField.Code);
  SetColumns(def, {{"Missing"}});
  EXPECT_EQ(CodeOf([&] { index.CreateIndex(kSession, def); }), errors::IndexFieldNotFound.Code);
  SetColumns(def, {{"V", false, false, 2000}});
  // A 2000 length on a 2000-character string makes a key larger than allowed.
  EXPECT_EQ(CodeOf([&] { index.CreateIndex(kSession, def); }), errors::IndexKeyTooLarge.Code);
  SetColumns(def, {{"V"}});
  def.FRootPageNo = kNoPageNo;
  // Opening with no root page succeeds; only the insert after it fails.
  index.OpenIndex(def);
  auto r = table.NewRecord();
  EXPECT_EQ(CodeOf([&] { index.InsertRecord(kSession, r.data(), TMRVPageItemID{}); }), errors::IndexWithoutRootPage.Code);
}

TEST(BTreeTest, CreateFillsFromTableEmptyAndDrop) {
  IndexedTable t(128);
  const int f = t.Table.AddField("K", aftInteger);
  for (int i = 0; i < 300; ++i) {
    auto r = t.Rec();
    // Keys from 300 down to 1, placed in the table before the index exists.
    t.Table.SetInt(r, f, 300 - i);
    t.Table.Add(r);
  }
  t.Open({{"K"}});
  EXPECT_EQ(t.Index->CheckIntegrity(kSession), 300);
  t.PM.ApplyChanges(kSession);
  EXPECT_GT(t.PM.GetPageCount(), 20);
  t.Index->EmptyIndex(kSession);
  t.PM.ApplyChanges(kSession);
  // Emptying frees every page but one.
  EXPECT_EQ(t.PM.GetPageCount(), 1);
  EXPECT_EQ(t.Index->CheckIntegrity(kSession), 0);
  // Refills the index from the records still in the table.
  t.Index->RebuildTemporaryIndex(kSession);
  EXPECT_EQ(t.Index->CheckIntegrity(kSession), 300);
  t.Index->DropIndex(kSession);
  t.PM.ApplyChanges(kSession);
  EXPECT_EQ(t.PM.GetPageCount(), 0);
  // Dropping frees every page and clears the root page number in the definition.
  EXPECT_EQ(t.Def.FRootPageNo, kNoPageNo);
}

TEST(BTreeTest, IntegrityCheckFindsDamage) {
  // Each case builds its own 60-key index on 128-byte pages and commits it before damaging a page.
  auto build = [](IndexedTable& t) {
    const int f = t.Table.AddField("K", aftInteger);
    t.Open({{"K"}});
    for (int i = 0; i < 60; ++i) {
      auto r = t.Rec();
      t.Table.SetInt(r, f, i);
      t.Insert(r);
    }
    t.PM.ApplyChanges(kSession);
  };
  auto rootChild = [](IndexedTable& t, int entry) {
    TMRVBTreePage root = TMRVBTreePage::GetIndexPage(t.PM, kSession, t.Def.FRootPageNo, kRecordReferenceSize);
    return root.ChildPageNo(entry);
  };
  {
    IndexedTable t(128);
    build(t);
    TMRVBTreePage leaf = TMRVBTreePage::GetIndexPage(t.PM, kSession, rootChild(t, 0), kRecordReferenceSize);
    while (!leaf.IsLeaf()) leaf = TMRVBTreePage::GetIndexPage(t.PM, kSession, leaf.ChildPageNo(0), kRecordReferenceSize);
    std::vector<uint8_t> first(leaf.Entry(0), leaf.Entry(0) + leaf.EntrySize());
    // The first two entries of that leaf are swapped, so their order breaks.
    std::memcpy(leaf.Entry(0), leaf.Entry(1), static_cast<size_t>(leaf.EntrySize()));
    std::memcpy(leaf.Entry(1), first.data(), first.size());
    leaf.PutIndexPage();
    EXPECT_EQ(CodeOf([&] { t.Index->CheckIntegrity(kSession); }), errors::IndexIntegrityError.Code);
  }
  {
    IndexedTable t(128);
    build(t);
    TMRVBTreePage child = TMRVBTreePage::GetIndexPage(t.PM, kSession, rootChild(t, 0), kRecordReferenceSize);
    // The right link of the root's first child is cut.
    child.SetRightPageNo(kNoPageNo);
    child.PutIndexPage();
    EXPECT_EQ(CodeOf([&] { t.Index->CheckIntegrity(kSession); }), errors::IndexInvalidLeafLink.Code);
  }
  {
    IndexedTable t(128);
    build(t);
    TMRVBTreePage root = TMRVBTreePage::GetIndexPage(t.PM, kSession, t.Def.FRootPageNo, kRecordReferenceSize);
    uint8_t self[4];
    // The first 4 bytes of entry 0's reference are copied into entry 1, so two root entries point
    // at the same child.
    std::memcpy(self, root.Reference(0), 4);
    std::memcpy(root.Reference(1), self, 4);
    root.PutIndexPage();
    EXPECT_EQ(CodeOf([&] { t.Index->CheckIntegrity(kSession); }), errors::IndexCircularLinks.Code);
  }
}

}  // namespace
}  // namespace veltrane::test
