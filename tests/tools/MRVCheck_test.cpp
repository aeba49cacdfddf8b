// `veltrane check`: sound files pass, and damage planted in a file is
// reported with a non-zero exit code instead of a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../core/MetadataTestUtil.h"
#include "MRVTool.h"
#include "base/MRVByteStream.h"
#include "core/MRVBTreeKeys.h"
#include "core/MRVBTreePage.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVPage.h"
#include "storage/MRVDiskDatabaseDriver.h"
#include "storage/MRVDiskEngine.h"
#include "storage/MRVDiskRecordManager.h"
#include "storage/MRVDiskTableData.h"
#include "storage/MRVFreeSpace.h"
#include "storage/MRVInternalFiles.h"
#include "support/MRVTestFiles.h"

namespace veltrane::test {
namespace {

// Pages start after a 380-byte prefix, so page n starts at kPrefixSize + n*kPageSize. For example,
// page 4 starts at byte 380 + 4*4096 = 16764.
constexpr size_t kPrefixSize = 380;
constexpr size_t kPageSize = 4096;

// The exit code and the two output texts of one tool run.
struct TRun {
  int Code;
  std::string Out;
  std::string Err;
};

// Runs "check" in process through the tool's entry point, which collects the output instead of
// printing it.
TRun Check(const std::string& name) {
  TRun r;
  const std::vector<std::string> args = {"check", name};
  r.Code = tool::MRVRunTool(args, r.Out, r.Err);
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t PageOffset(int32_t pageNo) { return kPrefixSize + static_cast<size_t>(pageNo) * kPageSize; }

// Creates the file with the tool's own "create" command. A failure is reported, but the name is
// still returned.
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

// A file with two tables, each with a primary key and a second index, a few
// hundred records and deleted ones among them (so record pages have free
// slots), built once; each test checks a copy. Where damage is planted is
// read from the engine's own structures while the file is built.
class VeltraneCheckTables : public ::testing::Test {
 protected:
  // Every field is -1 until Fill sets it from the built file.
  struct TLayout {
    int32_t ArtikliID = -1;
    int32_t SkladiscaID = -1;
    int32_t PkRoot = -1;            // the primary key tree of artikli
    int32_t FirstRecordPage = -1;   // the first record page of artikli
    int32_t CountersPage = -1;      // the most-updated file of artikli
    int32_t MetadataPage = -1;
    int32_t LocksPage = -1;
    TMRVPageItemID DeletedRecord;   // where a deleted record of artikli was
  };

  // Builds the source file once for the whole suite. Each test then damages only its own copy.
  static void SetUpTestSuite() {
    Dir = new TMRVTestDir();
    Source = Dir->File("vzorec.vdb");
    MRVInitializeDiskEngine();
    // Other tests see the registry as the engine leaves it without start-up.
    struct TUninstall {
      // Declared before both sessions, so it runs after they are destroyed, when this function
      // returns.
      ~TUninstall() { TMRVDatabaseRegistry::Instance().SetDiskDatabaseDriver(nullptr); }
    } uninstall;
    {
      TMRVLocalSession creator;
      creator.FDatabaseName = Source;
      creator.FDatabaseFileName = Source;
      // The creating session is in its own scope, so it is gone before the second session
      // connects.
      creator.CreateDatabase();
    }
    TMRVLocalSession s;
    s.FDatabaseName = Source;
    s.FDatabaseFileName = Source;
    s.FDurability = TMRVDurability::drOff;  // no flush after each record
    s.SetConnected(true);
    for (const char* table : {"artikli", "skladisca"}) {
      // Each table gets a primary key on id and a second index on naziv, both named after the
      // table.
      const TestTableDefs defs({Col("id", aftInteger, 0, true), Col("naziv", aftString, 30)},
                               [&](TMRVIndexDefs& indexes) {
                                 AddIndex(indexes, std::string("pk_") + table, {"id"}, true, true);
                                 AddIndex(indexes, std::string("po_nazivu_") + table, {"naziv"});
                               });
      TMRVLocalCursor c(s);
      c.FTableName = table;
      c.CreateTable(defs.Fields, defs.Indexes, defs.Constraints);
    }
    // No layout is passed for skladisca, so only its table id is recorded.
    Fill(s, "skladisca", 40, nullptr);
    Fill(s, "artikli", 300, &Layout);
    s.SetConnected(false);
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }

  // `count` records, then every third one deleted, last first.
  static void Fill(TMRVLocalSession& s, const char* table, int64_t count, TLayout* layout) {
    TMRVLocalCursor c(s);
    c.FTableName = table;
    c.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    for (int64_t id = 1; id <= count; ++id) {
      c.InternalInsert();
      c.InternalInitRecord(nullptr, true);
      TMRVVariant key;
      key.SetAsInt64(id);
      c.SetFieldValue(key, c.FieldDefs().GetDefNumberByName("id"), true);
      TMRVVariant text;
      // id 1 gets "artikel 999" and id 300 gets "artikel 700". All numbers have three digits, so
      // naziv order runs opposite to id order.
      text.SetAsAnsiString("artikel " + std::to_string(1000 - id));
      c.SetFieldValue(text, c.FieldDefs().GetDefNumberByName("naziv"), true);
      c.InternalPost(true);
      ASSERT_EQ(c.FErrorCode, 0);
    }
    for (int64_t recNo = count - 1; recNo >= 1; recNo -= 3) {
      c.SetRecNo(recNo);
      // Overwritten on each pass, so this ends as the record deleted last, at recNo 2.
      if (layout != nullptr) layout->DeletedRecord = c.CurrentRecordID;
      c.InternalDelete();
      ASSERT_EQ(c.FErrorCode, 0);
    }
    // Read after the deletions, so the pages match the finished file.
    if (layout != nullptr) {
      auto& t = static_cast<TMRVDiskTableData&>(*c.TableData());
      layout->ArtikliID = t.TableID();
      layout->CountersPage = t.MostUpdatedFile().StartPageNo();
      layout->MetadataPage = t.MetadataFile().StartPageNo();
      layout->LocksPage = t.LocksFile().StartPageNo();
      const TMRVIndexDefs& defs = t.IndexDefs();
      for (int i = 0; i < defs.GetCount(); ++i) {
        if (defs[i].Name() == "pk_artikli") layout->PkRoot = defs[i].FRootPageNo;
      }
      ASSERT_TRUE(t.DiskRecordManager().RecordPageIndex().GetFirstRecordPage(kSystemSessionID,
                                                                             layout->FirstRecordPage));
    } else {
      Layout.SkladiscaID = static_cast<TMRVDiskTableData&>(*c.TableData()).TableID();
    }
    c.CloseTable();
  }

  // A fresh copy of the file.
  std::string Copy() {
    const std::string name = FDir.File("kopija.vdb");
    std::filesystem::copy_file(Source, name, std::filesystem::copy_options::overwrite_existing);
    return name;
  }

  static void Open(TMRVDiskDatabase& db, const std::string& name, bool readOnly) {
    bool repairNeeded = false;
    bool multiUser = false;
    const bool asked = readOnly;
    db.Open(name, {}, readOnly, repairNeeded, false, multiUser);
    // The test stops if Open leaves readOnly different from what was asked.
    ASSERT_EQ(readOnly, asked);
  }

  // Opens a file for writing, changes it through the engine and commits.
  static void Change(const std::string& name, const std::function<void(TMRVDiskDatabase&)>& change) {
    TMRVDiskDatabase db;
    Open(db, name, false);
    change(db);
    db.Commit(kSystemSessionID);
  }

  // Replaces the content of an internal file with what `change` makes of it.
  static void Rewrite(const std::string& name, uint16_t pageType, int32_t first,
                      const std::function<void(TMRVBytes&)>& change,
                      TMRVCompressionAlgorithm algorithm = TMRVCompressionAlgorithm::acaNone) {
    // Reads the whole internal file of the given page type from its first page, lets change edit
    // the bytes, and writes them back. The last argument is 1 when compressing and 0 otherwise.
    Change(name, [&](TMRVDiskDatabase& db) {
      TMRVInternalDBTransactedAccessFile file(db.PageManager(), pageType);
      file.OpenFile(first);
      TMRVBytes bytes = file.ReadAll(kSystemSessionID);
      change(bytes);
      file.WriteFile(kSystemSessionID, bytes, algorithm, algorithm == TMRVCompressionAlgorithm::acaNone ? 0 : 1);
    });
  }

  // The byte and bit of a page's bit in its free-space map, as the engine
  // places them.
  static void PfsBit(const std::string& name, int32_t pageNo, size_t& offset, uint8_t& mask) {
    // A map covers perPfs pages. With perPfs above 10, page 10 has bit 10 in the first map, which
    // is byte 1 after the page header, with mask 1<<2 = 4.
    TMRVDiskDatabase db;
    Open(db, name, true);
    TMRVDatabaseFreeSpaceManager& fsm = db.PageManager().FreeSpaceManager();
    const int64_t perPfs = fsm.PFSPagesAddressed();
    const int64_t bit = pageNo % perPfs;
    offset = PageOffset(fsm.PFSPageNo(pageNo / perPfs)) + kPageHeaderSize + static_cast<size_t>(bit / 8);
    mask = static_cast<uint8_t>(1u << (bit % 8));
  }

  // A page of the file that is marked free.
  static int32_t FreePage(const std::string& name) {
    // Scans from the last page down to page 1, skipping map pages. Page 0 is never returned, and
    // the result is -1 when no page is free.
    TMRVDiskDatabase db;
    Open(db, name, true);
    TMRVDatabaseFreeSpaceManager& fsm = db.PageManager().FreeSpaceManager();
    for (int32_t p = fsm.TotalPageCount() - 1; p > 0; --p) {
      if (!fsm.IsFreeSpacePage(p) && !fsm.GetPageUsageFromPFS(p)) return p;
    }
    return -1;
  }

  // The first leaf of a record index tree, fixed for a change.
  static TMRVBTreePage FirstLeaf(TMRVDiskDatabase& db, int32_t root) {
    // Descends by the first child at each level, so the result is the leaf holding the smallest
    // keys.
    TMRVBTreePage page = TMRVBTreePage::GetIndexPage(db.PageManager(), kSystemSessionID, root, kRecordReferenceSize);
    while (!page.IsLeaf()) {
      const int32_t child = page.ChildPageNo(0);
      page = TMRVBTreePage::GetIndexPage(db.PageManager(), kSystemSessionID, child, kRecordReferenceSize);
    }
    return page;
  }

  // Dir, Source and Layout are shared by every test of the suite. FDir is made fresh for each
  // test.
  static TMRVTestDir* Dir;
  static std::string Source;
  static TLayout Layout;
  TMRVTestDir FDir;
};

TMRVTestDir* VeltraneCheckTables::Dir = nullptr;
std::string VeltraneCheckTables::Source;
VeltraneCheckTables::TLayout VeltraneCheckTables::Layout;

TEST_F(VeltraneCheckTables, SoundFileWithRecordsAndIndexesPasses) {
  const TRun r = Check(Copy());
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  // The counts 200 and 27 follow from the deletions in Fill.
  for (const char* part :
       {"checked table list: 2 tables", "checked table 'artikli' metadata: ", "2 fields, 2 indexes",
        "checked table 'artikli' records: ", ", 200 records, record page index of 1 pages",
        "checked table 'skladisca' records: ", ", 27 records",
        "checked table 'artikli' index 'pk_artikli': 200 entries in order",
        "checked table 'artikli' index 'po_nazivu_artikli': 200 entries in order",
        "checked table 'skladisca' index 'po_nazivu_skladisca': 27 entries", "each pointing at its record",
        "No problems found"}) {
    EXPECT_TRUE(Has(r.Out, part)) << part << "\n" << r.Out;
  }
  // Every used page must be attributed to some structure.
  EXPECT_FALSE(Has(r.Out, "not attributed")) << r.Out;
}

// Each case plants one kind of damage in a copy of the file with tables.
TEST_F(VeltraneCheckTables, DamageIsReported) {
  const TLayout& l = Layout;
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Damage;
    std::string Expected;  // the start of a problem line
    std::string Also = {};   // and more of the report
  };
  // Edits the whole file as raw bytes, bypassing the engine.
  const auto raw = [](const std::function<void(std::vector<uint8_t>&)>& change) {
    return [change](const std::string& name) {
      std::vector<uint8_t> bytes = ReadRaw(name);
      change(bytes);
      WriteRaw(name, bytes);
    };
  };
  // The assert requires the bit to differ from its target first, so each case really changes the
  // map.
  const auto pfs = [](const std::string& name, int32_t pageNo, bool used) {
    size_t offset = 0;
    uint8_t mask = 0;
    PfsBit(name, pageNo, offset, mask);
    std::vector<uint8_t> bytes = ReadRaw(name);
    ASSERT_NE((bytes[offset] & mask) != 0, used) << "page " << pageNo;
    bytes[offset] = used ? static_cast<uint8_t>(bytes[offset] | mask) : static_cast<uint8_t>(bytes[offset] & ~mask);
    WriteRaw(name, bytes);
  };
  // Found in the source file. Each copy has the same free page.
  const int32_t freePage = FreePage(Source);
  ASSERT_GT(freePage, 0) << "the file has a free page";
  const TCase cases[] = {
      {"a cut chain: the locks file ends after its first page",
       raw([&](std::vector<uint8_t>& b) {
         // Ends the locks chain after its first page by setting the next-page number to kNoPageNo.
         MRVStoreLE<int32_t>(&b[PageOffset(l.LocksPage) + TMRVDiskPageHeader::kNextPageNoOffset], kNoPageNo);
       }),
       "table 'artikli' locks: ", " bytes, 500 connections need 6000"},
      {"a record page marked free",
       [&](const std::string& name) { pfs(name, l.FirstRecordPage, false); },
       "page " + std::to_string(l.FirstRecordPage) + " is in use but marked free"},
      {"a wrong record count in the counters",
       [&](const std::string& name) {
         // The counters are rewritten through the engine, so only the record count is wrong.
         Rewrite(name, ptTableMostUpdated, l.CountersPage, [](TMRVBytes& bytes) {
           // The record count ends the counters.
           ASSERT_EQ(MRVLoadLE<uint32_t>(&bytes[bytes.size() - 4]), 200u);
           MRVStoreLE<uint32_t>(&bytes[bytes.size() - 4], 201u);
         });
       },
       "table 'artikli': its counters hold a record count of 201, its record pages hold 200 records"},
      {"two keys of the primary key swapped",
       [&](const std::string& name) {
         Change(name, [&](TMRVDiskDatabase& db) {
           TMRVBTreePage leaf = FirstLeaf(db, l.PkRoot);
           ASSERT_GE(leaf.EntryCount(), 2);
           // Only the stored prefix of each key is swapped. The references stay, so order breaks
           // while the entries still point at records.
           const std::vector<uint8_t> first(leaf.Key(0), leaf.Key(0) + leaf.KeyPrefixSize());
           const std::vector<uint8_t> second(leaf.Key(1), leaf.Key(1) + leaf.KeyPrefixSize());
           leaf.UpdateKey(0, second.data());
           leaf.UpdateKey(1, first.data());
         });
       },
       "table 'artikli' index 'pk_artikli': "},
      {"an index entry pointing at a deleted record",
       [&](const std::string& name) {
         Change(name, [&](TMRVDiskDatabase& db) {
           TMRVBTreePage leaf = FirstLeaf(db, l.PkRoot);
           uint8_t reference[kRecordReferenceSize];
           // The first entry now points at the slot freed by the last deletion. The report numbers
           // entries from 1.
           MRVStoreRecordReference(reference, l.DeletedRecord);
           leaf.UpdateReference(0, reference);
         });
       },
       "table 'artikli' index 'pk_artikli': entry 1 points at a missing record at page " +
           std::to_string(l.DeletedRecord.PageNo) + ", slot " + std::to_string(l.DeletedRecord.PageItemNo)},
      {"a leaked index page",
       [&](const std::string& name) {
         // The free page is marked used and typed as an index page, so it belongs to nothing.
         pfs(name, freePage, true);
         std::vector<uint8_t> bytes = ReadRaw(name);
         MRVStoreLE<uint16_t>(&bytes[PageOffset(freePage) + TMRVDiskPageHeader::kPageTypeOffset], ptTableIndex);
         WriteRaw(name, bytes);
       },
       "page " + std::to_string(freePage) + " (" + MRVPageTypeName(ptTableIndex) +
           ") is marked used but unreachable: leaked",
       "PROBLEM: page " + std::to_string(freePage) + " is marked used after the last used page the header names"},
      {"a second table list entry with the identifier of another table",
       [&](const std::string& name) {
         Change(name, [&](TMRVDiskDatabase& db) {
           // Reuses artikli's id and its metadata, counters and locks pages, so both the
           // identifier and the pages clash.
           db.TableListFile().AddTable(l.ArtikliID, "tretja", l.MetadataPage, l.CountersPage, l.LocksPage);
           db.TableListFile().Save();
         });
       },
       "table list: tables 'artikli' and 'tretja' have one identifier, " + std::to_string(l.ArtikliID),
       "PROBLEM: table 'tretja' metadata: page " + std::to_string(l.MetadataPage) +
           " also belongs to another structure"},
      {"a record page of another table in the record page index",
       raw([&](std::vector<uint8_t>& b) {
         // The first record page is labelled with skladisca's object id while it stays in
         // artikli's record page index.
         MRVStoreLE<int32_t>(&b[PageOffset(l.FirstRecordPage) + TMRVDiskPageHeader::kObjectIDOffset], l.SkladiscaID);
       }),
       "table 'artikli' record page " + std::to_string(l.FirstRecordPage) + " belongs to object " +
           std::to_string(l.SkladiscaID)},
      {"a metadata page turned into another kind of page",
       raw([&](std::vector<uint8_t>& b) {
         b[PageOffset(l.MetadataPage) + TMRVDiskPageHeader::kPageTypeOffset] = ptEmpty;
       }),
       "table 'artikli' metadata: page " + std::to_string(l.MetadataPage) + " is a "},
      {"metadata that does not parse",
       [&](const std::string& name) {
         // The decompressed metadata is halved and written back compressed, so it still
         // decompresses but cannot parse.
         Rewrite(name, ptTableMetaData, l.MetadataPage, [](TMRVBytes& bytes) { bytes.resize(bytes.size() / 2); },
                 TMRVCompressionAlgorithm::acaZLIB);
       },
       "table 'artikli' metadata does not parse: "},
  };
  // Each case gets a fresh copy. Exit code 1 means problems were found.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = Copy();
    c.Damage(name);
    const TRun r = Check(name);
    EXPECT_EQ(r.Code, 1) << r.Out << r.Err;
    EXPECT_TRUE(Has(r.Out, "PROBLEM: " + c.Expected)) << c.Expected << "\n" << r.Out;
    // An empty Also is found in any output, since searching for an empty string matches at
    // position 0.
    EXPECT_TRUE(Has(r.Out, c.Also)) << c.Also << "\n" << r.Out;
  }
}

// Bytes overwritten at random across the pages, and in the headers at the
// start of pages: whatever the check finds, it finishes with a verdict
// instead of crashing or hanging.
TEST_F(VeltraneCheckTables, RandomDamageNeverCrashes) {
  // A fixed seed makes every run damage the same bytes.
  std::mt19937 rng(20261212);
  int found = 0;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = Copy();
    std::vector<uint8_t> bytes = ReadRaw(name);
    ASSERT_GT(bytes.size(), PageOffset(1));
    // at picks any byte after the prefix. page picks any whole page.
    std::uniform_int_distribution<size_t> at(kPrefixSize, bytes.size() - 1);
    std::uniform_int_distribution<int32_t> page(0, static_cast<int32_t>((bytes.size() - kPrefixSize) / kPageSize) - 1);
    for (int i = 0; i < 3; ++i) {
      bytes[at(rng)] = static_cast<uint8_t>(rng());
      // Each round changes six bytes: three anywhere, and three within the first 64 bytes of some
      // page.
      bytes[PageOffset(page(rng)) + rng() % 64] = static_cast<uint8_t>(rng());
    }
    WriteRaw(name, bytes);
    const TRun r = Check(name);
    SCOPED_TRACE(round);
    // Only a verdict counts: a crash or any other exit code fails the test.
    ASSERT_TRUE(r.Code == 0 || r.Code == 1) << r.Out << r.Err;
    EXPECT_TRUE(Has(r.Out, r.Code == 0 ? "No problems found" : "problem(s) found")) << r.Out;
    // Counts the rounds that found problems, since a problem gives code 1.
    found += r.Code;
  }
  // Most bytes of a page matter; free slots and record data do not.
  EXPECT_GT(found, kRounds / 4);
}

// Each case plants one kind of damage in a copy of a new file.
TEST(VeltraneCheck, DamageIsReportedWithoutCrashing) {
  // A new file puts the system directory on page 2, the session list on page 3 and the table list
  // on page 4. The check at the start of the loop makes sure of the last.
  struct TCase {
    const char* Name;
    void (*Damage)(std::vector<uint8_t>&);
    const char* Expected;
  };
  // Page 0 is the first free-space map. Clearing bit 4 of its first data byte marks page 4, the
  // table list, as free. The cut keeps only 100 bytes of page 3.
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
    // Stops at once if the table list is not on page 4, since the cases depend on that layout.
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
