#include "MRVCheck.h"

#include <array>
#include <exception>
#include <set>
#include <string_view>

#include "core/MRVCodePage.h"
#include "core/MRVStrUtils.h"
#include "storage/MRVDiskEngine.h"
#include "storage/MRVExcept.h"
#include "storage/MRVInternalFiles.h"
#include "storage/MRVPage.h"

namespace veltrane::tool {
namespace {

std::string Num(int64_t v) { return MRVIntToStr(v); }

class TChecker {
 public:
  TChecker(TMRVDiskDatabase& db, TMRVCheckReport& report)
      : FDb(db), FPm(db.PageManager()), FReport(report), FTotal(FPm.FreeSpaceManager().TotalPageCount()) {}

  void Run() {
    CheckSystemChains();
    CheckTableChains();
    CheckFreeSpace();
  }

 private:
  void Problem(std::string text) { FReport.Problems.push_back(std::move(text)); }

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

  static std::string ExceptionText(const std::exception& e) {
    if (const auto* m = dynamic_cast<const EMRVException*>(&e)) return m->Message();
    return e.what();
  }

  // Follows a chain of pages from `first`; every page must lie inside the
  // file, carry `pageType`, and be reached once only. Answers the pages.
  int64_t WalkChain(const std::string& what, int32_t first, uint16_t pageType) {
    int64_t count = 0;
    int32_t pageNo = first;
    std::set<int32_t> seen;
    while (pageNo != kNoPageNo) {
      if (pageNo < 0 || pageNo >= FTotal) {
        Problem(what + ": page number " + Num(pageNo) + " outside the file (" + Num(FTotal) + " pages)");
        break;
      }
      if (!seen.insert(pageNo).second) {
        Problem(what + ": the chain loops back to page " + Num(pageNo));
        break;
      }
      if (!FReached.insert(pageNo).second) {
        Problem(what + ": page " + Num(pageNo) + " also belongs to another file");
      }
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
    FReport.Checked.push_back(what + ": chain from page " + Num(first) + ", " + Num(count) + " pages");
    return count;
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

  void CheckTableChains() {
    const auto& tables = FDb.TableListFile().Items();
    FReport.Checked.push_back("table list: " + Num(static_cast<int64_t>(tables.size())) + " tables");
    for (const TMRVTableListItem& t : tables) {
      const std::string name = "table '" + MRVAnsiToUtf8(t.TableName) + "'";
      FTableIDs.insert(t.TableID);
      const size_t before = FReport.Problems.size();
      WalkChain(name + " metadata", t.MetaDataFilePageNo, ptTableMetaData);
      if (FReport.Problems.size() == before) ReadMetadata(name, t.MetaDataFilePageNo);
      WalkChain(name + " counters", t.MostUpdatedFilePageNo, ptTableMostUpdated);
      WalkChain(name + " locks", t.LocksFilePageNo, ptTableLocks);
    }
  }

  // The metadata file is read whole: its header, size and compression.
  void ReadMetadata(const std::string& what, int32_t first) {
    try {
      TMRVInternalDBTransactedAccessFile file(FPm, ptTableMetaData);
      file.OpenFile(first);
      const TMRVBytes bytes = file.ReadAll(kSystemSessionID, false);
      FReport.Checked.push_back(what + " metadata: " + Num(static_cast<int64_t>(bytes.size())) + " bytes read");
    } catch (const std::exception& e) {
      Problem(what + " metadata cannot be read: " + ExceptionText(e));
    }
  }

  // Pages reached must be marked used; pages marked used must be reached
  // (or be the record, blob and index pages of the listed tables).
  void CheckFreeSpace() {
    TMRVDatabaseFreeSpaceManager& fsm = FPm.FreeSpaceManager();
    int64_t used = 0;
    int64_t tablePages = 0;
    int64_t indexPages = 0;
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
      if (!marked || reached) {
        used += marked ? 1 : 0;
        continue;
      }
      ++used;
      TMRVDiskPageHeader header;
      if (!ReadHeader(p, header)) continue;
      // Record and blob pages carry their table's identifier; index pages do
      // not, so they are only accepted while some table exists.
      const bool recordPage = header.PageType == ptTableRecord || header.PageType == ptTableBlob;
      if (recordPage && FTableIDs.count(header.ObjectID) != 0) {
        ++tablePages;
      } else if (header.PageType == ptTableIndex && !FTableIDs.empty()) {
        ++indexPages;
      } else {
        Problem("page " + Num(p) + " (" + MRVPageTypeName(header.PageType) + ") is marked used but unreachable: leaked");
      }
    }
    FReport.Checked.push_back("free-space maps: " + Num(FTotal) + " pages, " + Num(used) + " marked used, " +
                              Num(tablePages) + " record pages, " + Num(indexPages) + " index pages");
  }

  TMRVDiskDatabase& FDb;
  TMRVDiskPageManager& FPm;
  TMRVCheckReport& FReport;
  int32_t FTotal;
  std::set<int32_t> FReached;
  std::set<int32_t> FTableIDs;
};

}  // namespace

TMRVCheckReport MRVCheckDatabase(const std::string& fileName) {
  TMRVCheckReport report;
  try {
    TMRVDiskDatabase db;
    bool readOnly = false;
    bool repairNeeded = false;
    bool multiUser = false;
    db.Open(fileName, {}, readOnly, repairNeeded, false, multiUser);
    report.Checked.push_back("prefix: database and crypto headers read, page size " +
                             Num(int64_t{db.PageManager().GetDBHeader().PageSize}));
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
