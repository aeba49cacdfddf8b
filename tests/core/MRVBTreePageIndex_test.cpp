// Page indexes, the memory page manager, and B-trees in a database file.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <unordered_set>
#include <vector>

#include "BTreeTestUtil.h"
#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "core/MRVBTreePageIndex.h"
#include "core/MRVBTreeRecordIndex.h"
#include "core/MRVMemEngine.h"
#include "storage/MRVDiskPageManager.h"
#include "support/MRVTestFiles.h"

namespace veltrane::test {
namespace {

// Every single-session test here works as session 0.
constexpr int32_t kSession = 0;

// Page numbers are 1, 4, 7, and so on (rng() % 300 * 3 + 1), and each page holds at most 10
// records. The model keeps only pages that have at least one record.
TEST(PageIndexTest, RecordPageCountsAgainstAModel) {
  TMRVMemoryPageManager pm(128);
  TMRVBTreeRecordPageIndex index(pm, 10);
  index.CreateIndex(kSession);
  std::map<int32_t, int32_t> model;  // page -> records
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    const int32_t page = static_cast<int32_t>(rng() % 300) * 3 + 1;
    if (rng() % 3 != 0) {
      const int32_t add = static_cast<int32_t>(rng() % 4) + 1;
      // An add beyond 10 must throw PageIsFull. The model[page] lookup above may have created a
      // zero entry, which is erased so the model matches the index.
      if (model[page] + add > 10) {
        EXPECT_EQ(CodeOf([&] { index.AddRecord(kSession, page, add); }), errors::PageIsFull.Code);
        if (model[page] == 0) model.erase(page);
        continue;
      }
      index.AddRecord(kSession, page, add);
      model[page] += add;
    } else if (model.count(page)) {
      if (rng() % 2) {
        // A count of -1 removes one record. A count of 0 or more sets the page's count, and 0
        // takes the page out, which is how the model is updated below.
        index.DeleteRecord(kSession, page, -1);
        if (--model[page] == 0) model.erase(page);
      } else {
        const int32_t rest = static_cast<int32_t>(rng() % 3);
        index.DeleteRecord(kSession, page, rest);
        if (rest == 0) model.erase(page);
        else model[page] = rest;
      }
    } else {
      // A page the index does not hold cannot lose a record.
      EXPECT_EQ(CodeOf([&] { index.DeleteRecord(kSession, page, -1); }), errors::PageNotInPageIndex.Code);
      model.erase(page);
    }
  }
  // The walk reaches every page of the tree and no other page.
  pm.ApplyChanges(kSession);
  // The integrity walk collects the pages the tree uses and answers the number of entries. The
  // loop below then requires the tree's pages and the manager's allocated pages to be the same
  // set.
  std::unordered_set<int32_t> treePages;
  ASSERT_EQ(index.CheckIntegrity(kSession, &treePages), static_cast<int64_t>(model.size()));
  for (int32_t p = 0; p <= pm.LastAllocatedPageNo(); ++p) {
    EXPECT_EQ(treePages.count(p) != 0, pm.IsPageAllocated(p)) << p;
  }
  int64_t total = 0;
  for (const auto& [page, count] : model) total += count;
  // Validate checks the sum of the counts; a total that is off by one must throw
  // InvalidPageIndexCounts.
  index.Validate(kSession, total);
  EXPECT_EQ(CodeOf([&] { index.Validate(kSession, total + 1); }), errors::InvalidPageIndexCounts.Code);

  // Record numbers count from 0 in page order.
  int64_t recNo = 0;
  for (const auto& [page, count] : model) {
    int32_t foundPage = -1, onPage = -1;
    // Asking for recNo + count - 1 gives the last record of this page. For example, with page 1
    // holding 3 and page 4 holding 2, number 4 is page 4, item 1.
    ASSERT_TRUE(index.GetRecordByRecNo(kSession, recNo + count - 1, foundPage, onPage));
    EXPECT_EQ(foundPage, page);
    EXPECT_EQ(onPage, count - 1);
    int64_t back = -1;
    ASSERT_TRUE(index.GetRecNoByRecord(kSession, page, 1, back));
    EXPECT_EQ(back, recNo + 1);
    recNo += count;
  }
  int32_t p, r;
  // total is one past the last record number, so nothing is found.
  EXPECT_FALSE(index.GetRecordByRecNo(kSession, total, p, r));

  // Walking the pages both ways.
  std::vector<int32_t> pages, back;
  for (bool more = index.GetFirstRecordPage(kSession, p); more; more = index.GetNextRecordPage(kSession, p)) pages.push_back(p);
  for (bool more = index.GetLastRecordPage(kSession, p); more; more = index.GetPriorRecordPage(kSession, p)) back.push_back(p);
  std::vector<int32_t> expected;
  for (const auto& [page, count] : model) expected.push_back(page);
  EXPECT_EQ(pages, expected);
  EXPECT_EQ(back, std::vector<int32_t>(expected.rbegin(), expected.rend()));
  // A page number between pages finds its neighbours.
  p = expected[3] + 1;
  ASSERT_TRUE(index.GetNextRecordPage(kSession, p));
  EXPECT_EQ(p, expected[4]);

  // Room: the last leaf from its end first.
  int32_t found = -1;
  // The search may find no page. When it finds one, that page must be below the capacity of 10.
  const bool room = index.FindPageForNewRecord(kSession, found);
  if (room) {
    EXPECT_LT(model.at(found), 10);
  }
}

// A search for room answers from what the last one learnt while rows are
// added one by one; its answer is always the one a fresh search of the same
// tree gives, whatever is added, deleted or emptied between searches.
TEST(PageIndexTest, RoomIsFoundAsAFreshSearchFindsIt) {
  // The fresh index opens the same root and has learnt nothing, so its answer is the reference for
  // each search.
  TMRVMemoryPageManager pm(128);
  TMRVBTreeRecordPageIndex index(pm, 10);
  index.CreateIndex(kSession);
  std::map<int32_t, int32_t> model;
  std::mt19937 rng(31);
  // New pages are numbered from 100000 upward, so they sort after the reused numbers 1 to 99999
  // added below.
  int32_t nextPage = 100000;
  const auto fresh = [&](int32_t& page) {
    TMRVBTreeRecordPageIndex other(pm, 10);
    other.OpenIndex(index.RootPageNo());
    return other.FindPageForNewRecord(kSession, page);
  };
  for (int step = 0; step < 4000; ++step) {
    int32_t page = -1, expected = -1;
    const bool room = index.FindPageForNewRecord(kSession, page);
    ASSERT_EQ(room, fresh(expected)) << step;
    if (room) {
      ASSERT_EQ(page, expected) << step;
      ASSERT_LT(model.at(page), 10);
    } else {
      page = nextPage++;
    }
    // Each step puts one record on the answered page, or on a new page when there was no room.
    // This changes the tree before the next search.
    index.AddRecord(kSession, page, 1);
    ++model[page];
    const uint32_t what = rng() % 40;
    if (what == 0 && !model.empty()) {
      // A record of some page goes.
      auto it = std::next(model.begin(), static_cast<ptrdiff_t>(rng() % model.size()));
      index.DeleteRecord(kSession, it->first, -1);
      if (--it->second == 0) model.erase(it);
    } else if (what == 1) {
      // A page number below the others comes back (a page given back and reused).
      const int32_t back = static_cast<int32_t>(rng() % 99999) + 1;
      if (model.count(back) == 0) {
        // The low page comes in already full, so it never offers room. It still changes the tree
        // before the part the last search learnt about.
        index.AddRecord(kSession, back, 10);
        model[back] = 10;
      }
    } else if (what == 2 && step % 500 == 0) {
      index.EmptyIndex(kSession);
      model.clear();
    }
  }
  int64_t total = 0;
  for (const auto& [p, count] : model) total += count;
  index.Validate(kSession, total);
}

// A walk through the pages goes on from the entry it answered last; pages
// added or removed between its steps (also the page it stands on) must be
// seen by the next step.
TEST(PageIndexTest, WalkSeesChangesBetweenSteps) {
  // Pages 10, 20, …, 3990 start with one record each, 399 pages in all.
  TMRVMemoryPageManager pm(128);
  TMRVBTreeRecordPageIndex index(pm, 10);
  index.CreateIndex(kSession);
  std::map<int32_t, int32_t> model;
  for (int32_t page = 10; page < 4000; page += 10) {
    index.AddRecord(kSession, page, 1);
    model[page] = 1;
  }
  std::mt19937 rng(11);
  for (const bool forward : {true, false}) {
    int32_t p = -1;
    bool more = forward ? index.GetFirstRecordPage(kSession, p) : index.GetLastRecordPage(kSession, p);
    for (int step = 0; more; ++step) {
      // Caps the walk at 2000 steps, so a walk that never ends fails instead of hanging.
      ASSERT_LT(step, 2000);
      switch (rng() % 5) {
        case 0: {  // a page added just past the one the walk stands on
          // The added page lies between the current page and the next one in the walk's direction,
          // so the next step must return it.
          const int32_t added = forward ? p + 1 : p - 1;
          if (model.count(added) == 0 && added > 0) {
            index.AddRecord(kSession, added, 1);
            model[added] = 1;
          }
          break;
        }
        case 1: {  // the page the walk stands on leaves the index
          // A count of 0 removes the page the walk stands on, and the next step must still go on
          // from its place.
          index.DeleteRecord(kSession, p, 0);
          model.erase(p);
          break;
        }
        // One record is added while the page is below the capacity of 10; the model takes the same
        // amount.
        case 2: index.AddRecord(kSession, p, model[p] < 10 ? 1 : 0); model[p] += model[p] < 10 ? 1 : 0; break;
        default: break;
      }
      // Forward, upper_bound gives the first page above p. Backward, the page before
      // lower_bound(p) is the last page below p. Both hold whether or not p is still in the model.
      const auto next = forward ? model.upper_bound(p) : model.lower_bound(p);
      const bool expected = forward ? next != model.end() : next != model.begin();
      const int32_t from = p;
      more = forward ? index.GetNextRecordPage(kSession, p) : index.GetPriorRecordPage(kSession, p);
      ASSERT_EQ(more, expected) << from;
      if (more) ASSERT_EQ(p, forward ? next->first : std::prev(next)->first) << from;
    }
    std::vector<int32_t> pages, expected;
    // After the disturbed walk, a clean forward walk must list exactly the model's pages.
    for (more = index.GetFirstRecordPage(kSession, p); more; more = index.GetNextRecordPage(kSession, p)) pages.push_back(p);
    for (const auto& entry : model) expected.push_back(entry.first);
    EXPECT_EQ(pages, expected);
  }
}

// Every record number a session can ask about, against the page counts it
// should see.
void ExpectRecordNumbers(TMRVBTreeRecordPageIndex& index, int32_t session, const std::map<int32_t, int32_t>& model) {
  // Numbers count from 0 across pages in page order. The first and last record of each page are
  // checked both ways, and they are the same record when the page holds one.
  int64_t recNo = 0;
  for (const auto& [page, count] : model) {
    for (const int32_t onPage : {0, count - 1}) {
      int32_t foundPage = -1, foundOnPage = -1;
      ASSERT_TRUE(index.GetRecordByRecNo(session, recNo + onPage, foundPage, foundOnPage)) << recNo + onPage;
      EXPECT_EQ(foundPage, page) << recNo + onPage;
      EXPECT_EQ(foundOnPage, onPage) << recNo + onPage;
      int64_t back = -1;
      ASSERT_TRUE(index.GetRecNoByRecord(session, page, onPage, back)) << page;
      EXPECT_EQ(back, recNo + onPage) << page;
    }
    int64_t none = -1;
    // A page number missing from the index gives no record number.
    if (model.count(page + 1) == 0) EXPECT_FALSE(index.GetRecNoByRecord(session, page + 1, 0, none)) << page + 1;
    recNo += count;
  }
  int32_t p = -1, r = -1;
  EXPECT_FALSE(index.GetRecordByRecNo(session, recNo, p, r));
  EXPECT_FALSE(index.GetRecordByRecNo(session, -1, p, r));
}

// Record numbers are answered from running totals kept between questions:
// each kind of change must be seen by the next question, also the changes
// that do not go through the index (a rollback) and those of another session.
// (In a database file, where sessions keep their changes apart.)
TEST(PageIndexTest, RecordNumbersFollowEveryChange) {
  // The disk page manager is used here because it keeps each session's uncommitted changes apart,
  // which the memory manager does not.
  TMRVTestDir dir;
  TMRVDiskPageManager pm;
  pm.CreateAndOpenDatabase(dir.File("recno.mrv"), {}, 1024, 8);
  TMRVBTreeRecordPageIndex index(pm, 10);
  index.CreateIndex(kSession);
  std::map<int32_t, int32_t> committed;
  for (int32_t page = 2; page < 400; page += 2) {
    // Counts run from 1 to 7, within the capacity of 10. For example, page 100 gets 100 % 7 + 1 =
    // 3.
    const int32_t count = page % 7 + 1;
    index.AddRecord(kSession, page, count);
    committed[page] = count;
  }
  // Committing makes these counts the ones every other session sees, and they are checked again
  // after the rollback.
  pm.ApplyChanges(kSession);
  ExpectRecordNumbers(index, kSession, committed);

  struct Step {
    const char* Name;
    void (*Change)(TMRVBTreeRecordPageIndex&, std::map<int32_t, int32_t>&);
  };
  // The steps run in order and each changes the index and the model together. Every step is
  // followed by a full check, so stale running totals show at once.
  const Step steps[] = {
      {"a record more on a page",
       [](TMRVBTreeRecordPageIndex& i, std::map<int32_t, int32_t>& m) {
         i.AddRecord(kSession, 100, 1);
         ++m[100];
       }},
      {"a new page in the middle",
       [](TMRVBTreeRecordPageIndex& i, std::map<int32_t, int32_t>& m) {
         // Page 101 falls between the existing pages 100 and 102, which shifts every later record
         // number by 3.
         i.AddRecord(kSession, 101, 3);
         m[101] = 3;
       }},
      {"a record less on the first page",
       [](TMRVBTreeRecordPageIndex& i, std::map<int32_t, int32_t>& m) {
         i.DeleteRecord(kSession, 2, -1);
         if (--m[2] == 0) m.erase(2);
       }},
      {"a page emptied",
       [](TMRVBTreeRecordPageIndex& i, std::map<int32_t, int32_t>& m) {
         i.DeleteRecord(kSession, 50, 0);
         m.erase(50);
       }},
      {"a count set",
       [](TMRVBTreeRecordPageIndex& i, std::map<int32_t, int32_t>& m) {
         // Page 300 held 300 % 7 + 1 = 7 records; its count is set to 1.
         i.DeleteRecord(kSession, 300, 1);
         m[300] = 1;
       }},
      {"many pages added at the end",
       [](TMRVBTreeRecordPageIndex& i, std::map<int32_t, int32_t>& m) {
         for (int32_t page = 1000; page < 1300; ++page) {
           i.AddRecord(kSession, page, 2);
           m[page] = 2;
         }
       }},
  };
  std::map<int32_t, int32_t> model = committed;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Change(index, model);
    ExpectRecordNumbers(index, kSession, model);
  }

  // Another session sees the committed counts, and the changing session
  // still its own.
  constexpr int32_t kOther = 1;
  // Session 1 has made no changes, so it must see only the committed counts.
  ExpectRecordNumbers(index, kOther, committed);
  ExpectRecordNumbers(index, kSession, model);

  // A rollback takes the pages back without the index being told.
  pm.CancelChanges(kSession);
  ExpectRecordNumbers(index, kSession, committed);

  // Emptied, and refilled.
  index.EmptyIndex(kSession);
  // With no pages, even record number 0 must not be found.
  ExpectRecordNumbers(index, kSession, {});
  index.AddRecord(kSession, 7, 4);
  ExpectRecordNumbers(index, kSession, {{7, 4}});
}

// Each page holds at most 3 records. A search before CreateIndex must throw PageIndexWithoutRoot.
TEST(PageIndexTest, FindsRoomAndEmpties) {
  TMRVMemoryPageManager pm(128);
  TMRVBTreeRecordPageIndex index(pm, 3);
  int32_t page = -1;
  EXPECT_EQ(CodeOf([&] { index.FindPageForNewRecord(kSession, page); }), errors::PageIndexWithoutRoot.Code);
  index.CreateIndex(kSession);
  EXPECT_FALSE(index.FindPageForNewRecord(kSession, page));
  for (int32_t p = 1; p <= 40; ++p) index.AddRecord(kSession, p, 3);
  EXPECT_FALSE(index.FindPageForNewRecord(kSession, page));
  // Setting page 40's count to 2 leaves one place free, so 40 is the only page with room.
  index.DeleteRecord(kSession, 40, 2);
  ASSERT_TRUE(index.FindPageForNewRecord(kSession, page));
  EXPECT_EQ(page, 40);
  index.AddRecord(kSession, 40, 1);
  // Page 40 is full again and page 1 drops to 2, so page 1 becomes the only page with room.
  index.DeleteRecord(kSession, 1, -1);
  ASSERT_TRUE(index.FindPageForNewRecord(kSession, page));
  EXPECT_EQ(page, 1);
  index.DeleteRecord(kSession, 1, 0);
  EXPECT_EQ(index.GetPageCount(kSession, 1), 0);
  index.EmptyIndex(kSession);
  EXPECT_EQ(index.GetTotalCount(kSession), 0);
  index.DropIndex(kSession);
  // Dropping the index leaves it with no root.
  EXPECT_EQ(index.RootPageNo(), kNoPageNo);
}

// Each page offers 4000 bytes; page 5 uses 3000 and page 6 uses 900.
TEST(PageIndexTest, BlobPageSpace) {
  TMRVMemoryPageManager pm;
  TMRVBTreeBlobPageIndex index(pm, 4000);
  index.CreateIndex(kSession);
  index.AddBlob(kSession, 3000, 5);
  index.AddBlob(kSession, 900, 6);
  int32_t page = -1;
  // The last leaf is searched from its end.
  ASSERT_TRUE(index.FindPageForNewBlob(kSession, 1000, page));
  // Page 6 is found because the search starts from the end of the last leaf. It has 3100 bytes
  // free, as against 1000 on page 5.
  EXPECT_EQ(page, 6);
  // 900 + 3100 is exactly 4000, so an exact fit counts as room.
  ASSERT_TRUE(index.FindPageForNewBlob(kSession, 3100, page));
  EXPECT_EQ(page, 6);
  EXPECT_FALSE(index.FindPageForNewBlob(kSession, 3500, page));
  // 3000 + 1001 exceeds 4000 on page 5.
  EXPECT_EQ(CodeOf([&] { index.AddBlob(kSession, 1001, 5); }), errors::PageIsFull.Code);
  index.DeleteBlob(kSession, 1000, 5);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 5), 2000);
  // Only 2000 bytes remain on page 5, so taking 2500 must fail.
  EXPECT_EQ(CodeOf([&] { index.DeleteBlob(kSession, 2500, 5); }), errors::IndexPageIsEmpty.Code);
  index.DeleteBlob(kSession, 2000, 5);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kSession, 5), 0);
  // Page 5 has dropped to zero bytes, so a single entry is left.
  EXPECT_EQ(index.CheckIntegrity(kSession), 1);
}

TEST(MemoryPageManagerTest, ReusesNumbersAndRoundTripsThroughAStream) {
  TMRVMemoryPageManager pm;
  // The default manager has 4096-byte pages and no page header; new pages are numbered from 0.
  EXPECT_EQ(pm.PageSize(), 4096);
  EXPECT_EQ(pm.PageHeaderSize(), 0);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 60; ++i) {
    TMRVPage* page = pm.AddPage(kSession, ptTableIndex);
    numbers.push_back(page->PageNo());
    page->Data()[0] = static_cast<uint8_t>(i);
    pm.PutPage(page);
  }
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 59);
  pm.ApplyChanges(kSession);
  pm.RemovePage(kSession, 7);
  pm.RemovePage(kSession, 3);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(pm.GetPageCount(), 58);
  // Page 3's removal was committed, so reading it must throw.
  EXPECT_EQ(CodeOf([&] { pm.GetPage(kSession, 3); }), errors::MemPageReadUnallocated.Code);
  TMRVPage* reused = pm.AddPage(kSession, ptTableIndex);
  // The freed number 3 is handed out again instead of a new number 60.
  EXPECT_EQ(reused->PageNo(), 3);
  EXPECT_EQ(reused->Data()[0], 0);  // a reused number starts clean
  pm.PutPage(reused);
  pm.ApplyChanges(kSession);
  // The buffers grew while pages were in use: every page kept its bytes.
  for (int32_t no : numbers) {
    if (no == 3 || no == 7) continue;
    TMRVPage* kept = pm.GetPage(kSession, no);
    EXPECT_EQ(kept->Data()[0], no) << no;
    pm.PutPage(kept);
  }

  std::vector<uint8_t> bytes;
  TMRVByteWriter writer(bytes);
  pm.SaveToStream(writer);
  // The 512 given here is replaced by the 4096 page size read from the stream.
  TMRVMemoryPageManager copy(512);
  TMRVByteReader reader(bytes);
  copy.LoadFromStream(reader);
  EXPECT_EQ(copy.PageSize(), 4096);
  // 60 pages, less the 2 removed, plus the 1 reused, gives 59.
  EXPECT_EQ(copy.GetPageCount(), 59);
  EXPECT_EQ(copy.LastAllocatedPageNo(), 59);
  EXPECT_FALSE(copy.IsPageAllocated(7));
  TMRVPage* page = copy.GetPage(kSession, 42);
  EXPECT_EQ(page->Data()[0], 42);
  copy.PutPage(page);
  // The copy is cut to its first 100 bytes, so loading must throw some error.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 100);
  TMRVByteReader shortReader(cut);
  TMRVMemoryPageManager other;
  EXPECT_NE(CodeOf([&] { other.LoadFromStream(shortReader); }), 0);
}

TEST(MemoryPageManagerTest, EnlargedPageIsWrittenBackAtCommit) {
  TMRVMemoryPageManager pm(256);
  TMRVPage* page = pm.AddPage(kSession, ptTableIndex);
  const int32_t no = page->PageNo();
  // The buffer is enlarged past the 256-byte page size, so the page holds a buffer of its own.
  page->EnlargePageBuffer(300);
  EXPECT_TRUE(page->OwnBuffer());
  page->Data()[10] = 99;
  pm.PutPage(page);
  pm.ApplyChanges(kSession);
  // With no cache, the next GetPage gets the page as committed, not the buffer still held in
  // memory.
  pm.SetCacheCapacity(0);
  page = pm.GetPage(kSession, no);
  EXPECT_FALSE(page->OwnBuffer());
  EXPECT_EQ(page->Data()[10], 99);
  pm.PutPage(page);
}

// A record index and a page index in a database file survive closing and
// opening it; their pages carry the index page type.
TEST(BTreeDiskTest, IndexesPersistInADatabaseFile) {
  TMRVTestDir dir;
  const std::string name = dir.File("idx.mrv");
  FakeIndexTable table;
  const int f = table.AddField("NAME", aftString, 60);
  TMRVIndexDef def;
  SetColumns(def, {{"NAME"}});
  std::vector<TMRVPageItemID> ids;
  int32_t pageIndexRoot = kNoPageNo, recordPage = kNoPageNo;
  {
    TMRVDiskPageManager pm;
    pm.CreateAndOpenDatabase(name, {}, 1024, 8);
    TMRVBTreeRecordIndex index(pm, table, table.Fields);
    index.CreateIndex(kSystemSessionID, def);
    for (int i = 0; i < 500; ++i) {
      auto r = table.NewRecord();
      // Every name shares a long prefix and ends with 999 - i, so the last record inserted has the
      // smallest key and is record number 1.
      table.SetText(r, f, "same prefix for all names " + std::to_string(999 - i));
      ids.push_back(table.Add(r));
      index.InsertRecord(kSystemSessionID, r.data(), ids.back());
    }
    TMRVBTreeRecordPageIndex pages(pm, 50);
    pageIndexRoot = pages.CreateIndex(kSystemSessionID);
    // 300 even page numbers get counts from 1 to 50, within the capacity of 50.
    for (int32_t p = 0; p < 300; ++p) pages.AddRecord(kSystemSessionID, p * 2, 1 + p % 50);
    // A record page is made only so that it can later be refused as an index page.
    TMRVPage* record = pm.AddPage(kSystemSessionID, ptTableRecord);
    recordPage = record->PageNo();
    pm.PutPage(record);
    pm.ApplyChanges(kSystemSessionID);
    // CreateIndex stored the root in def.FRootPageNo, which OpenIndex uses after the database is
    // reopened.
    TMRVPage* root = pm.GetPage(kSystemSessionID, def.FRootPageNo);
    EXPECT_EQ(root->PageType(), ptTableIndex);
    pm.PutPage(root);
    pm.CloseDatabase();
  }
  TMRVDiskPageManager pm;
  bool readOnly = false, repair = false, multiUser = false;
  pm.OpenDatabase(name, {}, readOnly, repair, false, multiUser);
  TMRVBTreeRecordIndex index(pm, table, table.Fields);
  index.OpenIndex(def);
  EXPECT_EQ(index.CheckIntegrity(kSystemSessionID), 500);
  EXPECT_EQ(index.GetRecordIDByRecNo(kSystemSessionID, 1), ids.back());
  TMRVBTreeRecordPageIndex pages(pm, 50);
  pages.OpenIndex(pageIndexRoot);
  EXPECT_EQ(pages.CheckIntegrity(kSystemSessionID), 300);
  int64_t total = 0;
  // The same counts are added up again, so Validate checks the reopened totals.
  for (int32_t p = 0; p < 300; ++p) total += 1 + p % 50;
  pages.Validate(kSystemSessionID, total);
  // A record page asked for as an index page is refused.
  EXPECT_EQ(CodeOf([&] { TMRVBTreePage::GetIndexPage(pm, kSystemSessionID, recordPage, 6); }),
            errors::InvalidPageTypeFound.Code);
  pm.CloseDatabase();
}

}  // namespace
}  // namespace veltrane::test
