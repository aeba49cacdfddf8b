#include "MRVCheck.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_set>

#include "base/MRVByteStream.h"
#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "core/MRVPage.h"
#include "storage/MRVDiskBlobManager.h"
#include "storage/MRVDiskEngine.h"
#include "storage/MRVDiskRecordManager.h"
#include "storage/MRVDiskTableData.h"
#include "storage/MRVInternalFiles.h"

namespace veltrane::tool {
namespace {

constexpr int32_t kSession = kSystemSessionID;
// Faulty entries reported one by one per index; the rest are counted.
constexpr int kMaxEntryProblems = 10;

std::string Num(int64_t v) { return MRVIntToStr(v); }

std::string ExceptionText(const std::exception& e) {
  if (const auto* m = dynamic_cast<const EMRVException*>(&e)) return m->Message();
  return e.what();
}

std::string RecordName(const TMRVPageItemID& id) {
  return "record at page " + Num(id.PageNo) + ", slot " + Num(int64_t{id.PageItemNo});
}

// A table of the file loaded from its files the way opening it loads it,
// without a session and without changing anything: the definitions, the
// counters and the record manager. Its indexes read their records here.
class TStoredTable : public TMRVIndexRecordSource, TMRVObjectIdProvider, TMRVUniqueKeyTester {
 public:
  TStoredTable(TMRVDiskPageManager& pageManager, const TMRVTableListItem& item)
      : FPageManager(pageManager), FItem(item) {}
  TStoredTable(const TStoredTable&) = delete;
  TStoredTable& operator=(const TStoredTable&) = delete;

  void LoadMetadata(std::span<const uint8_t> bytes) {
    TMRVByteReader stream(bytes);
    MRVLoadDiskTableDefinitions(stream, FItem.TableName, FFields, FIndexDefs, FConstraints);
    FRecords = MRVCreateDiskRecordManager(FPageManager, FItem.TableID, FFields);
    FBlobs = MRVCreateDiskBlobManager(FPageManager, FItem.TableID, FFields);
    MRVLoadDiskStorageRoots(stream, FItem.TableName, *FRecords, FBlobs.get());
    FRecordBuffer = TMRVMemoryBlock(static_cast<size_t>(std::max(FFields.MemoryRecordSize(), 1)));
  }
  void LoadCounters(std::span<const uint8_t> bytes) { MRVLoadDiskCounters(bytes, FFields, *FRecords); }

  const TMRVFieldDefs& FieldDefs() const { return FFields.FieldDefs(); }
  TMRVIndexDefs& IndexDefs() { return FIndexDefs; }
  const TMRVConstraintDefs& ConstraintDefs() const { return FConstraints.ConstraintDefs(); }
  TMRVDiskRecordManager& Records() { return *FRecords; }
  TMRVDiskBlobManager* Blobs() { return FBlobs.get(); }
  uint8_t* RecordBuffer() { return FRecordBuffer.Data(); }

  // TMRVIndexRecordSource
  bool ReadIndexRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer) override {
    return FRecords->ReadRecord(sessionID, recordID, recordBuffer);
  }
  void ScanIndexRecords(int32_t sessionID,
                        const std::function<void(const TMRVPageItemID&, const uint8_t*)>& visit) override {
    TMRVMemoryBlock buffer(FRecordBuffer.Size());
    FRecords->ScanRecords(sessionID, buffer.Data(), visit);
  }

 private:
  // Loading gives out no identifiers and tests no keys.
  int32_t GetNewObjectId() override { MRVRaise(errors::ChangeOnReadOnlyDatabase, FPageManager.FileName()); }
  bool IsUniqueConstraintFailed(int32_t, int32_t, const uint8_t*, const uint8_t*, bool,
                                const TMRVPageItemID&) override {
    return false;
  }

  TMRVDiskPageManager& FPageManager;
  TMRVTableListItem FItem;
  TMRVBaseFieldManager FFields;
  TMRVIndexDefs FIndexDefs;
  TMRVBaseConstraintManager FConstraints{FFields.FieldDefs(), FIndexDefs, *this, *this};
  std::unique_ptr<TMRVDiskRecordManager> FRecords;
  std::unique_ptr<TMRVDiskBlobManager> FBlobs;
  TMRVMemoryBlock FRecordBuffer;
};

class TChecker {
 public:
  TChecker(TMRVDiskDatabase& db, TMRVCheckReport& report)
      : FDb(db), FPm(db.PageManager()), FReport(report), FTotal(FPm.FreeSpaceManager().TotalPageCount()) {}

  void Run() {
    CheckPrefix();
    CheckSystemChains();
    CheckTables();
    CheckFreeSpace();
  }

 private:
  void Problem(std::string text) { FReport.Problems.push_back(std::move(text)); }
  void Checked(std::string text) { FReport.Checked.push_back(std::move(text)); }

  bool ReadHeader(int32_t pageNo, TMRVDiskPageHeader& header) {
    std::array<uint8_t, kPageHeaderSize> bytes{};
    try {
      FPm.ReadPageRegion(bytes, pageNo, 0);
      header = TMRVDiskPageHeader::Load(bytes);
      return true;
    } catch (const std::exception& e) {
      Problem("page " + Num(pageNo) + ": cannot be read: " + ExceptionText(e));
      return false;
    }
  }

  // A page reached from a structure: it must lie inside the file and belong
  // to that structure only. False when it lies outside.
  bool Claim(const std::string& what, int32_t pageNo) {
    if (pageNo < 0 || pageNo >= FTotal) {
      Problem(what + ": page number " + Num(pageNo) + " outside the file (" + Num(FTotal) + " pages)");
      return false;
    }
    if (!FReached.insert(pageNo).second) Problem(what + ": page " + Num(pageNo) + " also belongs to another structure");
    return true;
  }

  // The pages of a B-tree walk, in page order so that reports are stable.
  void ClaimTree(const std::string& what, const std::unordered_set<int32_t>& pages) {
    for (const int32_t p : std::set<int32_t>(pages.begin(), pages.end())) Claim(what, p);
  }

  // The page array the header counts must be in the file whole.
  void CheckPrefix() {
    const TMRVDBHeader& h = FPm.GetDBHeader();
    // The pages the file holds whole (a chain longer than that runs in a circle).
    const int64_t pages = FPm.MaxChainLength();
    if (pages < FTotal) {
      Problem("prefix: the header counts " + Num(FTotal) + " pages, the file holds " + Num(pages));
    }
    if (h.LastUsedPageNo >= FTotal) {
      Problem("prefix: last used page " + Num(h.LastUsedPageNo) + " lies outside the " + Num(FTotal) + " pages");
    }
    Checked("prefix: database and crypto headers read, page size " + Num(int64_t{h.PageSize}) + ", " + Num(FTotal) +
            " pages");
  }

  // Follows a chain of pages from `first`; every page must lie inside the
  // file, carry `pageType`, and be reached once only. Answers whether it did.
  bool WalkChain(const std::string& what, int32_t first, uint16_t pageType) {
    const size_t problems = FReport.Problems.size();
    int64_t count = 0;
    int32_t pageNo = first;
    std::set<int32_t> seen;
    while (pageNo != kNoPageNo) {
      if (seen.count(pageNo) != 0) {
        Problem(what + ": the chain loops back to page " + Num(pageNo));
        break;
      }
      seen.insert(pageNo);
      if (!Claim(what, pageNo)) break;
      TMRVDiskPageHeader header;
      if (!ReadHeader(pageNo, header)) break;
      ++count;
      if (header.PageType != pageType) {
        Problem(what + ": page " + Num(pageNo) + " is a " + MRVPageTypeName(header.PageType) + ", expected " +
                MRVPageTypeName(pageType));
        break;
      }
      pageNo = header.NextPageNo;
    }
    Checked(what + ": chain from page " + Num(first) + ", " + Num(count) + " pages");
    return FReport.Problems.size() == problems;
  }

  void CheckSystemChains() {
    WalkChain("system directory", kSystemDirectoryPageNo, ptFileSystemDirectory);
    for (const TMRVSystemDirectoryListItem& item : FDb.SystemDirectory().Items()) {
      switch (item.FileID) {
        case dbftTablesList:
          WalkChain("table list", item.FirstPageNo, ptTableList);
          break;
        case dbftActiveSessionsList:
          WalkChain("session list", item.FirstPageNo, ptActiveSessionList);
          break;
        default:
          Problem("system directory: unknown file type " + Num(int64_t{item.FileID}));
      }
    }
  }

  // Table identifiers tell whose record pages are whose, and names are
  // looked up without regard to letter case: neither may repeat.
  void CheckTables() {
    const auto& tables = FDb.TableListFile().Items();
    Checked("table list: " + Num(static_cast<int64_t>(tables.size())) + " tables");
    std::map<int32_t, std::string> ids;
    std::map<std::string, std::string> names;
    for (const TMRVTableListItem& t : tables) {
      const std::string name = "'" + MRVAnsiToUtf8(t.TableName) + "'";
      const auto id = ids.emplace(t.TableID, name);
      if (!id.second) {
        Problem("table list: tables " + id.first->second + " and " + name + " have one identifier, " + Num(t.TableID));
      }
      const auto same = names.emplace(MRVAnsiUpperCase(t.TableName), name);
      if (!same.second) Problem("table list: tables " + same.first->second + " and " + name + " have one name");
    }
    for (const TMRVTableListItem& t : tables) CheckTable(t);
  }

  // Reads an internal file whole; false (a problem) when it cannot be read.
  bool ReadFile(const std::string& what, int32_t first, uint16_t pageType, TMRVBytes& bytes) {
    try {
      TMRVInternalDBTransactedAccessFile file(FPm, pageType);
      file.OpenFile(first);
      bytes = file.ReadAll(kSession, false);
      return true;
    } catch (const std::exception& e) {
      Problem(what + " cannot be read: " + ExceptionText(e));
      return false;
    }
  }

  // The locks file holds the bytes of every connection the file allows.
  void CheckLocksFile(const std::string& what, int32_t first) {
    try {
      TMRVInternalDBDirectAccessFile file(FPm, ptTableLocks);
      file.OpenFile(first);
      const int32_t need = MRVTableLocksFileSize(FDb.MaxConnections());
      if (file.GetSize() < need) {
        Problem(what + ": " + Num(file.GetSize()) + " bytes, " + Num(FDb.MaxConnections()) + " connections need " +
                Num(need));
      }
    } catch (const std::exception& e) {
      Problem(what + " cannot be read: " + ExceptionText(e));
    }
  }

  void CheckTable(const TMRVTableListItem& t) {
    const std::string name = "table '" + MRVAnsiToUtf8(t.TableName) + "'";
    const bool metadataChained = WalkChain(name + " metadata", t.MetaDataFilePageNo, ptTableMetaData);
    const bool countersChained = WalkChain(name + " counters", t.MostUpdatedFilePageNo, ptTableMostUpdated);
    if (WalkChain(name + " locks", t.LocksFilePageNo, ptTableLocks)) CheckLocksFile(name + " locks", t.LocksFilePageNo);
    TMRVBytes metadata;
    if (!metadataChained || !ReadFile(name + " metadata", t.MetaDataFilePageNo, ptTableMetaData, metadata)) {
      FIncomplete = true;
      return;
    }
    TStoredTable table(FPm, t);
    try {
      table.LoadMetadata(metadata);
    } catch (const std::exception& e) {
      Problem(name + " metadata does not parse: " + ExceptionText(e));
      FIncomplete = true;
      return;
    }
    Checked(name + " metadata: " + Num(static_cast<int64_t>(metadata.size())) + " bytes read, " +
            Num(table.FieldDefs().GetCount()) + " fields, " + Num(table.IndexDefs().GetCount()) + " indexes, " +
            Num(table.ConstraintDefs().GetCount()) + " constraints");

    bool countersLoaded = false;
    TMRVBytes counters;
    if (countersChained && ReadFile(name + " counters", t.MostUpdatedFilePageNo, ptTableMostUpdated, counters)) {
      try {
        table.LoadCounters(counters);
        countersLoaded = true;
      } catch (const std::exception& e) {
        Problem(name + " counters do not parse: " + ExceptionText(e));
      }
    }
    const int64_t found = CheckRecords(name, t.TableID, table);
    if (countersLoaded && found >= 0) {
      const int64_t stored = table.Records().RecordCount();
      if (stored != found) {
        Problem(name + ": its counters hold a record count of " + Num(stored) + ", its record pages hold " +
                Num(found) + " records");
      }
    }
    TMRVIndexDefs& defs = table.IndexDefs();
    for (int i = 0; i < defs.GetCount(); ++i) CheckIndex(name, defs[i], table, found);
    if (table.Blobs() != nullptr) CheckBlobs(name, table, found >= 0);
  }

  // The BLOB values of every record: each must read back whole (its blocks
  // decompressed and their checksums compared); the pages of large values
  // belong to them alone, and the small BLOB pages are those of the BLOB
  // page index, holding the values that point there and the bytes it counts.
  void CheckBlobs(const std::string& name, TStoredTable& table, bool recordsComplete) {
    TMRVDiskBlobManager& blobs = *table.Blobs();
    TMRVBTreeBlobPageIndex& index = blobs.BlobPageIndex();
    const std::string what = name + " BLOB page index";
    std::unordered_set<int32_t> treePages;
    std::map<int32_t, int32_t> counted;  // small page -> bytes the index counts
    try {
      index.CheckIntegrity(kSession, &treePages);
      int32_t pageNo = kNoPageNo;
      for (bool more = index.GetFirstBlobPage(kSession, pageNo); more && counted.size() <= size_t(FTotal);
           more = index.GetNextBlobPage(kSession, pageNo)) {
        counted[pageNo] = index.GetBlobPageAllocatedSpace(kSession, pageNo);
      }
    } catch (const std::exception& e) {
      ClaimTree(what, treePages);
      Problem(what + ": " + ExceptionText(e));
      FIncomplete = true;
      return;
    }
    ClaimTree(what, treePages);
    const TMRVFieldDefs& fields = table.FieldDefs();
    std::map<int32_t, int32_t> smallValues;  // small page -> values found pointing there
    int64_t values = 0;
    int64_t largeValues = 0;
    int bad = 0;
    try {
      table.Records().ScanRecords(kSession, table.RecordBuffer(), [&](const TMRVPageItemID& id, const uint8_t* record) {
        for (int f = 0; f < fields.GetCount(); ++f) {
          if (!fields[f].IsBlob() || TMRVRecordLayout::IsNull(record, f)) continue;
          const TMRVBlobSlot slot = MRVLoadBlobSlot(fields.RecordLayout().FieldData(record, f));
          if (!blobs.IsAddress(slot.ID)) continue;
          const std::string value = RecordName(id) + " field '" + fields[f].NameUtf8() + "'";
          try {
            CheckBlobValue(blobs, record, f);
            const TMRVBlobPages pages = blobs.ValuePages(kSession, slot.ID);
            ++values;
            if (pages.Large) {
              ++largeValues;
              for (const int32_t p : pages.Pages) Claim(name + " BLOB value of " + value, p);
            } else {
              ++smallValues[pages.Pages.front()];
            }
          } catch (const std::exception& e) {
            if (++bad <= kMaxEntryProblems) Problem(name + " BLOB value of " + value + ": " + ExceptionText(e));
            FIncomplete = true;
          }
        }
      });
    } catch (const std::exception& e) {
      Problem(name + " BLOB values: the records cannot be read: " + ExceptionText(e));
      FIncomplete = true;
      return;
    }
    if (bad > kMaxEntryProblems) Problem(name + ": " + Num(bad - kMaxEntryProblems) + " more faulty BLOB values");
    for (const auto& [pageNo, bytes] : counted) {
      const std::string page = name + " small BLOB page " + Num(pageNo);
      if (!Claim(name + " small BLOB pages", pageNo)) continue;
      try {
        int32_t held = 0;
        const int32_t used = blobs.SmallPageUsage(kSession, pageNo, held);
        if (used != bytes) Problem(page + " holds " + Num(used) + " bytes of values, the index counts " + Num(bytes));
        const auto found = smallValues.find(pageNo);
        const int32_t reached = found == smallValues.end() ? 0 : found->second;
        if (recordsComplete && held != reached) {
          Problem(page + " holds " + Num(held) + " values, " + Num(reached) + " records point there");
        }
      } catch (const std::exception& e) {
        Problem(page + ": " + ExceptionText(e));
      }
    }
    for (const auto& [pageNo, n] : smallValues) {
      if (counted.count(pageNo) == 0) Problem(name + ": " + Num(n) + " values on BLOB page " + Num(pageNo) + ", which the BLOB page index does not list");
    }
    Checked(name + " BLOB values: " + Num(values) + " values (" + Num(largeValues) + " large) read whole, " +
            Num(static_cast<int64_t>(counted.size())) + " small BLOB pages, BLOB page index of " +
            Num(static_cast<int64_t>(treePages.size())) + " pages from page " + Num(index.RootPageNo()));
  }

  // Reads a value through the compressed stream: every block is
  // decompressed and its checksum compared.
  static void CheckBlobValue(TMRVDiskBlobManager& blobs, const uint8_t* record, int fieldNo) {
    auto stream = blobs.CreateBlobStream(kSession, record, fieldNo, bomRead, false);
    std::vector<uint8_t> chunk(1 << 16);
    while (stream->Read(chunk) > 0) {
    }
  }

  // The record page index, and every record page it lists: a record page of
  // this table whose records the index counts right. Answers the records
  // found, -1 when the pages could not all be read.
  int64_t CheckRecords(const std::string& name, int32_t tableID, TStoredTable& table) {
    const std::string what = name + " record page index";
    TMRVDiskRecordManager& records = table.Records();
    TMRVBTreeRecordPageIndex& index = records.RecordPageIndex();
    std::unordered_set<int32_t> treePages;
    int64_t pageCount = 0;
    try {
      pageCount = index.CheckIntegrity(kSession, &treePages);
    } catch (const std::exception& e) {
      ClaimTree(what, treePages);
      Problem(what + ": " + ExceptionText(e));
      FIncomplete = true;
      return -1;
    }
    ClaimTree(what, treePages);
    int64_t found = 0;
    int64_t listed = 0;
    bool complete = true;
    try {
      int32_t pageNo = kNoPageNo;
      for (bool more = index.GetFirstRecordPage(kSession, pageNo); more && listed < pageCount;
           more = index.GetNextRecordPage(kSession, pageNo)) {
        ++listed;
        const std::string page = name + " record page " + Num(pageNo);
        if (!Claim(name + " records", pageNo)) {
          complete = false;
          continue;
        }
        if (!CheckRecordPage(page, pageNo, index.GetPageCount(kSession, pageNo), tableID, records, found)) {
          complete = false;
        }
      }
    } catch (const std::exception& e) {
      Problem(what + ": " + ExceptionText(e));
      complete = false;
    }
    if (listed != pageCount) {
      Problem(what + ": " + Num(pageCount) + " pages counted, " + Num(listed) + " listed");
      complete = false;
    }
    if (!complete) {
      FIncomplete = true;
      return -1;
    }
    Checked(name + " records: " + Num(listed) + " record pages, " + Num(found) + " records, record page index of " +
            Num(static_cast<int64_t>(treePages.size())) + " pages from page " + Num(index.RootPageNo()));
    return found;
  }

  // One record page the record page index lists with `counted` records;
  // adds the records it holds to `found`. False when it is not a page of
  // the table or cannot be read.
  bool CheckRecordPage(const std::string& page, int32_t pageNo, int32_t counted, int32_t tableID,
                       TMRVDiskRecordManager& records, int64_t& found) {
    try {
      TMRVFixedPage fixed(FPm, FPm.GetPage(kSession, pageNo, kAnyPageType));
      const int32_t owner = MRVLoadLE<int32_t>(fixed->Buffer() + TMRVDiskPageHeader::kObjectIDOffset);
      if (fixed->PageType() != ptTableRecord) {
        Problem(page + " is a " + MRVPageTypeName(fixed->PageType()) + ", expected " + MRVPageTypeName(ptTableRecord));
        return false;
      }
      if (!records.PageBelongsToTable(*fixed)) {
        // The test the engine makes of a record page before it uses it.
        Problem(page + (owner != tableID
                            ? " belongs to object " + Num(owner) + ", not to the table (" + Num(tableID) + ")"
                            : " is marked released (state " + Num(fixed->State()) + ")"));
        return false;
      }
      const int32_t used =
          TMRVSmallRecordPage(*fixed, records.MaxRecordsOnPage(), records.DiskRecordBufferSize()).UsedCount();
      if (used != counted) {
        Problem(page + " holds " + Num(used) + " records, the record page index counts " + Num(counted));
      }
      found += used;
      return true;
    } catch (const std::exception& e) {
      Problem(page + ": " + ExceptionText(e));
      return false;
    }
  }

  // The tree of an index: its pages and order, its entry count against the
  // records, and every entry against its record (which must exist and give
  // the entry's key). `records` is -1 when the records could not be counted.
  void CheckIndex(const std::string& name, TMRVIndexDef& def, TStoredTable& table, int64_t records) {
    const std::string what = name + " index '" + def.NameUtf8() + "'";
    TMRVBTreeRecordIndex index(FPm, table, table.FieldDefs());
    std::unordered_set<int32_t> treePages;
    int64_t entries = 0;
    try {
      index.OpenIndex(def);
      entries = index.CheckIntegrity(kSession, &treePages);
    } catch (const std::exception& e) {
      ClaimTree(what, treePages);
      Problem(what + ": " + ExceptionText(e));
      FIncomplete = true;
      return;
    }
    ClaimTree(what, treePages);
    if (records < 0) {
      Checked(what + ": " + Num(entries) + " entries in order; not compared with the records");
      return;
    }
    if (entries != records) Problem(what + ": " + Num(entries) + " entries for " + Num(records) + " records");
    int bad = 0;
    const auto entryProblem = [&](std::string text) {
      if (++bad <= kMaxEntryProblems) Problem(what + ": " + text);
    };
    int64_t n = 0;
    try {
      TMRVBTree& tree = index.Tree();
      TMRVKeyPath path;
      for (bool more = tree.First(kSession, path); more && n < entries; more = tree.Next(kSession, path)) {
        ++n;
        TMRVPageItemID id;
        index.GetRecordIDByIndexPosition(kSession, path, id);
        bool exists = false;
        try {
          exists = table.ReadIndexRecord(kSession, id, table.RecordBuffer());
        } catch (const std::exception&) {
          exists = false;
        }
        if (!exists) {
          entryProblem("entry " + Num(n) + " points at a missing " + RecordName(id));
          continue;
        }
        TMRVKeyPath own;
        if (!index.GetIndexPosition(kSession, id, table.RecordBuffer(), own) || MRVCompareKeyPaths(own, path) != 0) {
          entryProblem("the key of entry " + Num(n) + " does not match its " + RecordName(id));
        }
      }
    } catch (const std::exception& e) {
      Problem(what + ": entry " + Num(n) + ": " + ExceptionText(e));
      return;
    }
    if (bad > kMaxEntryProblems) Problem(what + ": " + Num(bad - kMaxEntryProblems) + " more faulty entries");
    Checked(what + ": " + Num(entries) + " entries in order in " + Num(static_cast<int64_t>(treePages.size())) +
            " pages from page " + Num(def.FRootPageNo) + ", each pointing at its record");
  }

  // Pages reached must be marked used; pages marked used must be reached.
  // When damage kept some table's pages from being walked, its record and
  // index pages cannot be told from leaked ones and are only counted.
  void CheckFreeSpace() {
    TMRVDatabaseFreeSpaceManager& fsm = FPm.FreeSpaceManager();
    int64_t used = 0;
    int64_t unattributed = 0;
    int32_t lastUsed = kNoPageNo;
    for (int32_t p = 0; p < FTotal; ++p) {
      if (fsm.IsFreeSpacePage(p)) {
        ++used;
        continue;
      }
      bool marked = false;
      try {
        marked = fsm.GetPageUsageFromPFS(p);
      } catch (const std::exception& e) {
        Problem("free-space map of page " + Num(p) + " cannot be read: " + ExceptionText(e));
        continue;
      }
      const bool reached = FReached.count(p) != 0;
      if (reached && !marked) Problem("page " + Num(p) + " is in use but marked free");
      if (!marked) continue;
      ++used;
      lastUsed = p;
      if (reached) continue;
      TMRVDiskPageHeader header;
      if (!ReadHeader(p, header)) continue;
      const bool tablePage =
          header.PageType == ptTableRecord || header.PageType == ptTableBlob || header.PageType == ptTableIndex;
      if (tablePage && FIncomplete) {
        ++unattributed;
      } else {
        Problem("page " + Num(p) + " (" + MRVPageTypeName(header.PageType) +
                ") is marked used but unreachable: leaked");
      }
    }
    // Allocation takes the page after the last used one for free.
    if (lastUsed > fsm.LastUsedPageNo()) {
      Problem("page " + Num(lastUsed) + " is marked used after the last used page the header names, " +
              Num(fsm.LastUsedPageNo()));
    }
    std::string line = "free-space maps: " + Num(FTotal) + " pages, " + Num(used) + " marked used, " +
                       Num(static_cast<int64_t>(FReached.size())) + " reached";
    if (unattributed > 0) line += ", " + Num(unattributed) + " table pages not attributed because of the damage";
    Checked(line);
  }

  TMRVDiskDatabase& FDb;
  TMRVDiskPageManager& FPm;
  TMRVCheckReport& FReport;
  int32_t FTotal;
  std::set<int32_t> FReached;
  // Some table's records or indexes could not be walked whole.
  bool FIncomplete = false;
};

}  // namespace

TMRVCheckReport MRVCheckDatabase(const std::string& fileName, const TMRVPassword& password) {
  TMRVCheckReport report;
  try {
    TMRVDiskDatabase db;
    // Read-only: the check never writes, not even to roll back a journal.
    bool readOnly = true;
    bool repairNeeded = false;
    bool multiUser = false;
    db.Open(fileName, password, readOnly, repairNeeded, false, multiUser);
    report.InUse = db.PageManager().File().OtherWriterActive();
    if (repairNeeded) report.Problems.push_back("the file is marked as needing repair");
    TChecker(db, report).Run();
  } catch (const EMRVException& e) {
    report.Problems.push_back("cannot open or read the file: " + e.Message());
  } catch (const std::exception& e) {
    report.Problems.push_back(std::string("cannot open or read the file: ") + e.what());
  }
  return report;
}

}  // namespace veltrane::tool
