/*
 * Stores a table's fixed-size disk records in pages, each holding a bitmap of used slots followed
 * by the slots, and addresses a record by page number and slot. TMRVSmallRecordPage is a view over
 * a fixed page's data that tests, sets and scans bitmap bits; TMRVDiskRecordManager converts
 * memory records through the field manager, chooses and releases pages through the B-tree record
 * page index, and keeps the record count and change counter. Reading for cursors remembers the
 * last record page read, so a step inside that page needs no new fetch while the page manager's
 * move and change counters stay the same. Init must run before the index is used; LoadMetadata may
 * come before or after it, because both open the index at the stored root.
 */
#include "storage/MRVDiskRecordManager.h"

#include <bit>
#include <cstring>
#include <vector>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "storage/MRVDiskPageManager.h"

namespace veltrane {

// Worked example: 4096 data bytes and 100-byte records give (4095 * 8) / 801 = 40. That is 5
// bitmap bytes plus 4000 slot bytes, which fits. The 64-bit products keep pageDataSize * 8 from
// overflowing.
int32_t MRVMaxRecordsOnPage(int32_t pageDataSize, int32_t diskRecordSize) {
  // A zero or negative size yields 0, which Init turns into the record-too-large error.
  if (pageDataSize < 1 || diskRecordSize < 1) return 0;
  // trunc((PageDataSize - 1) / (R + 1/8)) in integers.
  return static_cast<int32_t>((int64_t{pageDataSize - 1} * 8) / (int64_t{diskRecordSize} * 8 + 1));
}

// ---- record pages ----

TMRVSmallRecordPage::TMRVSmallRecordPage(TMRVPage& page, int32_t maxRecordsOnPage, int32_t recordSize)
    : FData(page.Data()),
      FMaxRecordsOnPage(maxRecordsOnPage),
      FRecordSize(recordSize),
      FRecordDataOffset((maxRecordsOnPage + 7) / 8) {
  // FRecordDataOffset is ceil(M / 8) bitmap bytes. For example, M = 40 and R = 100 need 5 + 4000 =
  // 4005 bytes, counted in 64 bits so a large M * R cannot wrap.
  const int64_t need = int64_t{FRecordDataOffset} + int64_t{maxRecordsOnPage} * recordSize;
  if (maxRecordsOnPage < 1 || recordSize < 1 || need > page.DataSize()) MRVRaise(errors::InvalidRecordCountOnPage);
}

// Slot 13 is bit 5 of byte 1. Callers keep the slot within 0..M-1, as ValidAddress does for record
// addresses.
bool TMRVSmallRecordPage::IsUsed(int32_t slot) const { return ((FData[slot >> 3] >> (slot & 7)) & 1) != 0; }

// Only the slot's own bit changes; the other seven slots sharing the byte keep theirs.
void TMRVSmallRecordPage::SetUsed(int32_t slot, bool used) {
  const auto bit = static_cast<uint8_t>(1U << (slot & 7));
  if (used) FData[slot >> 3] |= bit;
  else FData[slot >> 3] &= static_cast<uint8_t>(~bit);
}

// With offset 5 and R = 100, slot 3 spans data bytes 305 to 404. The span points into the page
// buffer itself, so writes through it change the page.
std::span<uint8_t> TMRVSmallRecordPage::Slot(int32_t slot) {
  return {FData + FRecordDataOffset + static_cast<size_t>(slot) * static_cast<size_t>(FRecordSize),
          static_cast<size_t>(FRecordSize)};
}

// RankOfSlot(M) counts whole bytes by popcount and the last partial byte bit by bit, so bits past
// slot M - 1 are never counted.
int32_t TMRVSmallRecordPage::UsedCount() const { return RankOfSlot(FMaxRecordsOnPage); }

int32_t TMRVSmallRecordPage::NextUsed(int32_t from) const {
  // A negative start is clamped to 0, so NextUsed(0) finds the first record of the page.
  for (int32_t slot = from < 0 ? 0 : from; slot < FMaxRecordsOnPage; ++slot) {
    // The whole-byte skip is taken only at a byte boundary: after slot += 7, the loop's ++slot
    // lands on the next byte's first slot.
    if (FData[slot >> 3] == 0 && (slot & 7) == 0) {
      slot += 7;  // a whole empty byte
      continue;
    }
    if (IsUsed(slot)) return slot;
  }
  return -1;
}

int32_t TMRVSmallRecordPage::PriorUsed(int32_t from) const {
  // A start past the last slot is clamped to M - 1; a negative start, such as PriorUsed(-1) from
  // slot 0, returns -1 without looping.
  for (int32_t slot = from >= FMaxRecordsOnPage ? FMaxRecordsOnPage - 1 : from; slot >= 0; --slot) {
    if (IsUsed(slot)) return slot;
  }
  return -1;
}

int32_t TMRVSmallRecordPage::FirstFree() const {
  for (int32_t slot = 0; slot < FMaxRecordsOnPage; ++slot) {
    // A byte of 0xFF has eight used slots and is skipped whole, as in NextUsed.
    if (FData[slot >> 3] == 0xFF && (slot & 7) == 0) {
      slot += 7;
      continue;
    }
    if (!IsUsed(slot)) return slot;
  }
  return -1;
}

int32_t TMRVSmallRecordPage::RankOfSlot(int32_t slot) const {
  // Slots past M are clamped, so RankOfSlot(M) is the page's used count.
  if (slot > FMaxRecordsOnPage) slot = FMaxRecordsOnPage;
  int32_t rank = 0;
  const int32_t wholeBytes = slot >> 3;
  // Example: for slot 10, byte 0 is counted by popcount, then slots 8 and 9 are tested one by one.
  for (int32_t i = 0; i < wholeBytes; ++i) rank += std::popcount(FData[i]);
  for (int32_t s = wholeBytes * 8; s < slot; ++s) rank += IsUsed(s) ? 1 : 0;
  return rank;
}

int32_t TMRVSmallRecordPage::UsedSlotByRank(int32_t rank) const {
  if (rank < 0) return -1;
  // The used slots are walked in order and rank counts down, so rank 0 gives the first used slot;
  // a rank at or past the used count gives -1.
  for (int32_t slot = NextUsed(0); slot >= 0; slot = NextUsed(slot + 1)) {
    if (rank-- == 0) return slot;
  }
  return -1;
}

// ---- the record manager ----

TMRVDiskRecordManager::TMRVDiskRecordManager(TMRVDiskPageManager& pageManager, int32_t tableID,
                                             const TMRVBaseFieldManager& fieldManager)
    : TMRVBaseRecordManager(fieldManager.MemoryRecordSize()),
      LPageManager(pageManager),
      LFieldManager(fieldManager),
      FTableID(tableID) {}

TMRVDiskRecordManager::~TMRVDiskRecordManager() = default;

// The no-fields error covers both checks: MRVCreateDiskRecordManager passes a disk size of 0 for a
// table without fields.
void TMRVDiskRecordManager::Init(int32_t recordBufferSize, int32_t diskRecordBufferSize, int32_t fieldCount) {
  if (fieldCount < 1 || diskRecordBufferSize < 1) MRVRaise(errors::DiskRecordNoFields);
  const int32_t maxRecords = MRVMaxRecordsOnPage(LPageManager.PageDataSize(), diskRecordBufferSize);
  if (maxRecords < 1) MRVRaise(errors::RecordTooLargeForPage);
  FRecordBufferSize = recordBufferSize;
  FDiskRecordBufferSize = diskRecordBufferSize;
  FMaxRecordsOnPage = maxRecords;
  FTempDiskRecordBuffer = TMRVMemoryBlock(static_cast<size_t>(diskRecordBufferSize));
  // The index is built with M so that it can tell which pages still have room.
  FRecordPageIndex = std::make_unique<TMRVBTreeRecordPageIndex>(LPageManager, maxRecords);
  // A root read by an earlier LoadMetadata is opened now; otherwise LoadMetadata opens it later.
  if (FRecordPageIndexRoot != kNoPageNo) FRecordPageIndex->OpenIndex(FRecordPageIndexRoot);
  // The count and change counter start at zero until LoadMostUpdated reads the stored values.
  FRecordCount = 0;
  FTableState = 0;
}

TMRVBTreeRecordPageIndex& TMRVDiskRecordManager::RecordPageIndex() const {
  // Before Init no index object exists, and every index operation raises here.
  if (!FRecordPageIndex) MRVRaise(errors::PageIndexWithoutRoot);
  return *FRecordPageIndex;
}

void TMRVDiskRecordManager::LoadMostUpdated(TMRVByteReader& stream) {
  const int32_t tableState = stream.Read<int32_t>();
  const uint32_t recordCount = stream.Read<uint32_t>();
  // The high bit is cleared, so a loaded table state is never negative.
  FTableState = tableState & INT32_MAX;
  FRecordCount = recordCount;
}

void TMRVDiskRecordManager::SaveMostUpdated(TMRVByteWriter& stream) const {
  stream.Write<int32_t>(FTableState);
  stream.Write<uint32_t>(static_cast<uint32_t>(static_cast<uint64_t>(FRecordCount)));
}

void TMRVDiskRecordManager::LoadMetadata(TMRVByteReader& stream) {
  FRecordPageIndexRoot = stream.Read<int32_t>();
  // If Init has not run yet, only the root is kept, and Init opens the index there.
  if (FRecordPageIndex) FRecordPageIndex->OpenIndex(FRecordPageIndexRoot);
}

void TMRVDiskRecordManager::SaveMetadata(TMRVByteWriter& stream) const {
  // The live index's root is written, since creating or dropping the index changes it; before
  // Init, the loaded root is written back unchanged.
  stream.Write<int32_t>(FRecordPageIndex ? FRecordPageIndex->RootPageNo() : FRecordPageIndexRoot);
}

void TMRVDiskRecordManager::CreateRecordPageIndex(int32_t sessionID) {
  FRecordPageIndexRoot = RecordPageIndex().CreateIndex(sessionID);
}

bool TMRVDiskRecordManager::PageBelongsToTable(const TMRVPage& page) const {
  // Old-format files and suppressed header errors make every page pass, so callers that must be
  // sure of ownership test the object ID themselves (see RebuildRecordPageIndex).
  if (LPageManager.GetDBHeader().Version < kOldFormatVersion) return true;
  if (LPageManager.FreeSpaceManager().SuppressDBHeaderErrors()) return true;
  const int32_t state = page.State();
  // A page passes only if its state lies within 0..kReleasedPageState - 2, its type is a table
  // record page, and its header's object ID equals this table's ID.
  return state >= 0 && state <= kReleasedPageState - 2 && page.PageType() == ptTableRecord &&
         MRVLoadLE<int32_t>(page.Buffer() + TMRVDiskPageHeader::kObjectIDOffset) == FTableID;
}

bool TMRVDiskRecordManager::ValidAddress(const TMRVPageItemID& recordID) const {
  // Page 0 never holds records. The slot is unsigned, so only its upper bound needs checking.
  return recordID.PageNo > 0 && recordID.PageItemNo < FMaxRecordsOnPage;
}

// ---- changes ----

bool TMRVDiskRecordManager::AddRecord(int32_t sessionID, const uint8_t* recordBuffer, TMRVPageItemID& recordID) {
  // The index either names a page with a free slot or reports none, in which case a new page is
  // added and stamped with the table's ID.
  TMRVBTreeRecordPageIndex& index = RecordPageIndex();
  int32_t pageNo = kNoPageNo;
  bool added = false;
  TMRVPage* page = nullptr;
  // The storage's own errors (a journal that cannot be made, a failed write)
  // reach the caller as they are: a bare false would lose why.
  if (index.FindPageForNewRecord(sessionID, pageNo)) {
    page = LPageManager.GetPage(sessionID, pageNo, ptTableRecord);
  } else {
    page = LPageManager.AddPage(sessionID, ptTableRecord);
    added = true;
    pageNo = page->PageNo();
    MRVStoreLE<int32_t>(page->Buffer() + TMRVDiskPageHeader::kObjectIDOffset, FTableID);
  }
  // The page stays fixed to the end of the method, including the catch that undoes the insert.
  TMRVFixedPage fixed(LPageManager, page);
  // These copies let a failure restore the count and change counter exactly.
  const int64_t recordCount = FRecordCount;
  const int32_t tableState = FTableState;
  int32_t slot = -1;
  try {
    TMRVSmallRecordPage view(*page, FMaxRecordsOnPage, FDiskRecordBufferSize);
    LFieldManager.MemRecordBufferToDiskRecordBuffer({recordBuffer, static_cast<size_t>(FRecordBufferSize)},
                                                    FTempDiskRecordBuffer.Span());
    slot = view.FirstFree();
    // The index named a page without a free slot; the catch undoes everything done so far.
    if (slot < 0) MRVRaise(errors::RecordPageIsFull);
    std::memcpy(view.Slot(slot).data(), FTempDiskRecordBuffer.Data(), FTempDiskRecordBuffer.Size());
    view.SetUsed(slot, true);
    page->SetDirty();
    ++FRecordCount;
    Changed();
    // The index learns of the record only after the slot is filled. If the index update fails, the
    // catch clears the slot again.
    index.AddRecord(sessionID, pageNo, 1);
  } catch (const std::exception&) {
    // Nothing of the record may stay: its slot, the counters, a page added for it.
    if (slot >= 0) TMRVSmallRecordPage(*page, FMaxRecordsOnPage, FDiskRecordBufferSize).SetUsed(slot, false);
    FRecordCount = recordCount;
    FTableState = tableState;
    if (added) {
      try {
        // A failure to release the new page is swallowed, so the caller sees the original error.
        LPageManager.RemovePage(sessionID, pageNo);
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  recordID = TMRVPageItemID{pageNo, static_cast<uint16_t>(slot)};
  return true;
}

bool TMRVDiskRecordManager::UpdateRecord(int32_t sessionID, const uint8_t* recordBuffer,
                                         const TMRVPageItemID& recordID) {
  // The method returns false for a bad address, a page that is not the table's record page, a free
  // slot, or any error. The record count and page index stay the same, since the record keeps its
  // slot.
  if (!ValidAddress(recordID)) return false;
  try {
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, recordID.PageNo, kAnyPageType));
    if (!PageBelongsToTable(*page) || page->PageType() != ptTableRecord) return false;
    TMRVSmallRecordPage view(*page, FMaxRecordsOnPage, FDiskRecordBufferSize);
    if (!view.IsUsed(recordID.PageItemNo)) return false;
    // The converted record is written straight into its slot, with no scratch copy.
    LFieldManager.MemRecordBufferToDiskRecordBuffer({recordBuffer, static_cast<size_t>(FRecordBufferSize)},
                                                    view.Slot(recordID.PageItemNo));
    page->SetDirty();
  } catch (const std::exception&) {
    return false;
  }
  Changed();
  return true;
}

bool TMRVDiskRecordManager::DeleteRecord(int32_t sessionID, TMRVPageItemID& recordID) {
  if (!ValidAddress(recordID)) return false;
  const int64_t recordCount = FRecordCount;
  const int32_t tableState = FTableState;
  try {
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, recordID.PageNo, kAnyPageType));
    if (!PageBelongsToTable(*page) || page->PageType() != ptTableRecord) return false;
    TMRVSmallRecordPage view(*page, FMaxRecordsOnPage, FDiskRecordBufferSize);
    const int32_t slot = recordID.PageItemNo;
    // Deleting a slot that is already free returns false and changes nothing.
    if (!view.IsUsed(slot)) return false;
    view.SetUsed(slot, false);
    page->SetDirty();
    // This is the count after clearing; for example, a page that held 3 records reports 2 to the
    // index.
    const int32_t left = view.UsedCount();
    try {
      RecordPageIndex().DeleteRecord(sessionID, recordID.PageNo, left);
    } catch (const std::exception&) {
      // If the index cannot take the new count, the slot is marked used again, so the page and
      // index still agree.
      view.SetUsed(slot, true);
      return false;
    }
    --FRecordCount;
    Changed();
    // A page that held only this record is released once the count has dropped.
    if (left == 0) LPageManager.RemovePage(sessionID, recordID.PageNo);
  } catch (const std::exception&) {
    // The outer catch restores the count and change counter to their values on entry.
    FRecordCount = recordCount;
    FTableState = tableState;
    return false;
  }
  return true;
}

void TMRVDiskRecordManager::Empty(int32_t sessionID) {
  TMRVBTreeRecordPageIndex& index = RecordPageIndex();
  std::vector<int32_t> pages;
  int32_t pageNo = kNoPageNo;
  // All pages are collected before any is released, so the index walk is not mixed with page
  // releases.
  for (bool more = index.GetFirstRecordPage(sessionID, pageNo); more; more = index.GetNextRecordPage(sessionID, pageNo)) {
    pages.push_back(pageNo);
  }
  for (const int32_t p : pages) LPageManager.RemovePage(sessionID, p);
  // The emptied index keeps existing; Delete drops it afterwards.
  index.EmptyIndex(sessionID);
  FRecordCount = 0;
  // The change counter keeps growing: a cursor's view made before must not
  // look current afterwards.
  Changed();
}

void TMRVDiskRecordManager::Delete(int32_t sessionID) {
  Empty(sessionID);
  RecordPageIndex().DropIndex(sessionID);
  FRecordPageIndexRoot = kNoPageNo;
}

// ---- reading ----

void TMRVDiskRecordManager::Deliver(TMRVSmallRecordPage& view, int32_t pageNo, int32_t slot,
                                    TMRVNavigationInfo& nav) {
  // A null record buffer delivers only the address, without converting the record.
  if (nav.RecordBuffer != nullptr) {
    LFieldManager.DiskRecordBufferToMemRecordBuffer(view.Slot(slot),
                                                    {nav.RecordBuffer, static_cast<size_t>(FRecordBufferSize)});
  }
  nav.RecordID = TMRVPageItemID{pageNo, static_cast<uint16_t>(slot)};
  nav.FirstPosition = false;
  nav.LastPosition = false;
  nav.GetRecordResult = grrOK;
}

TMRVPage* TMRVDiskRecordManager::RememberedPage(int32_t sessionID, int32_t pageNo) const {
  const TRememberedPage& r = FReadPage;
  // The remembered page is stale when the page number or session differ, or when the page manager
  // has moved pages or changed content since it was noted.
  if (r.Page == nullptr || r.PageNo != pageNo || r.SessionID != sessionID || r.PageMoves != LPageManager.PageMoves() ||
      r.ChangeGeneration != LPageManager.ChangeGeneration()) {
    return nullptr;
  }
  return r.Page;
}

void TMRVDiskRecordManager::RememberPage(int32_t sessionID, TMRVPage* page) {
  // The page pointer is kept without being fixed; the two counters are what later shows whether it
  // is still valid.
  FReadPage = {page, page->PageNo(), sessionID, LPageManager.PageMoves(), LPageManager.ChangeGeneration()};
}

int32_t TMRVDiskRecordManager::StepOnPage(TMRVPage& page, const TMRVPageItemID& id, TMRVGetRecordMode mode) {
  const TMRVSmallRecordPage view(page, FMaxRecordsOnPage, FDiskRecordBufferSize);
  switch (mode) {
    // -2 means the record the cursor stood on is gone; -1 means the step leaves the page.
    case grmCurrent: return view.IsUsed(id.PageItemNo) ? id.PageItemNo : -2;
    case grmNext: return view.NextUsed(id.PageItemNo + 1);
    // From slot 0, the start is -1, so PriorUsed returns -1 and the caller moves to the prior
    // page.
    case grmPrior: return view.PriorUsed(id.PageItemNo - 1);
  }
  // Any other mode counts as leaving the page.
  return -1;
}

void TMRVDiskRecordManager::ReadPageEdge(int32_t sessionID, int32_t pageNo, bool first, TMRVNavigationInfo& nav) {
  TMRVPage* read = nullptr;
  {
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, ptTableRecord));
    if (!PageBelongsToTable(*page)) {
      nav.GetRecordResult = grrError;
      return;
    }
    TMRVSmallRecordPage view(*page, FMaxRecordsOnPage, FDiskRecordBufferSize);
    const int32_t slot = first ? view.NextUsed(0) : view.PriorUsed(FMaxRecordsOnPage - 1);
    // The index listed this page as holding records, so an empty page is an error. For the first
    // record, the error carries the index's count for the page.
    if (slot < 0) {
      if (first) MRVRaise(errors::FirstRecordNotFound, pageNo, RecordPageIndex().GetPageCount(sessionID, pageNo));
      MRVRaise(errors::LastRecordNotFound);
    }
    Deliver(view, pageNo, slot, nav);
    read = page.Get();
  }
  // The page is noted only after its fixing scope ends, as RememberPage requires.
  RememberPage(sessionID, read);
}

void TMRVDiskRecordManager::ReadTableEdge(int32_t sessionID, bool first, TMRVNavigationInfo& nav) {
  TMRVBTreeRecordPageIndex& index = RecordPageIndex();
  int32_t pageNo = kNoPageNo;
  if (!(first ? index.GetFirstRecordPage(sessionID, pageNo) : index.GetLastRecordPage(sessionID, pageNo))) {
    nav.GetRecordResult = first ? grrEOF : grrBOF;
    // With no record pages, asking for the first record leaves the cursor at the end (EOF, last
    // position), and asking for the last leaves it at the start.
    nav.FirstPosition = !first;
    nav.LastPosition = first;
    return;
  }
  ReadPageEdge(sessionID, pageNo, first, nav);
}

void TMRVDiskRecordManager::GetRecordBuffer(int32_t sessionID, TMRVNavigationInfo& nav) {
  const auto answer = [&](TMRVGetRecordResult result) { AnswerNoRecord(nav, result); };
  // An empty table answers EOF in every mode, without touching any page.
  if (FRecordCount == 0) return answer(grrEOF);
  if (nav.FirstPosition || nav.LastPosition) {
    bool fromFirst = true;
    // StartFromEdge decides whether to read an edge and sets which one.
    if (StartFromEdge(nav, fromFirst)) ReadTableEdge(sessionID, fromFirst, nav);
    return;
  }
  const TMRVPageItemID id = nav.RecordID;
  if (!ValidAddress(id)) return answer(grrError);
  int32_t slot = -1;
  // A remembered page skips the fetch and the ownership checks.
  if (TMRVPage* known = RememberedPage(sessionID, id.PageNo)) {
    // The page passed the checks when it was read, and nothing moved since.
    slot = StepOnPage(*known, id, nav.GetRecordMode);
    if (slot >= 0) {
      TMRVSmallRecordPage view(*known, FMaxRecordsOnPage, FDiskRecordBufferSize);
      return Deliver(view, id.PageNo, slot, nav);
    }
  } else {
    TMRVPage* read = nullptr;
    {
      // Any page type is accepted here, so that a page now used for something else is detected by
      // the test below rather than raising.
      TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, id.PageNo, kAnyPageType));
      if (!PageBelongsToTable(*page) || page->PageType() != ptTableRecord) {
        // Going back from a page that is no longer the table's starts again
        // from the end.
        if (nav.GetRecordMode == grmPrior) return ReadTableEdge(sessionID, false, nav);
        return answer(grrError);
      }
      slot = StepOnPage(*page, id, nav.GetRecordMode);
      if (slot >= 0) {
        TMRVSmallRecordPage view(*page, FMaxRecordsOnPage, FDiskRecordBufferSize);
        Deliver(view, id.PageNo, slot, nav);
      }
      read = page.Get();
    }
    // The page is remembered even when the step left it, so the next page edge read does not
    // repeat the fetch of this page.
    RememberPage(sessionID, read);
    if (slot >= 0) return;
  }
  // -2 (record gone) is an error; -1 moves on to the neighbouring page in the index.
  if (slot == -2) return answer(grrError);
  int32_t pageNo = id.PageNo;
  // Only grmNext goes forward; grmPrior moves to the prior page and reads its last record.
  const bool forward = nav.GetRecordMode == grmNext;
  TMRVBTreeRecordPageIndex& index = RecordPageIndex();
  if (!(forward ? index.GetNextRecordPage(sessionID, pageNo) : index.GetPriorRecordPage(sessionID, pageNo))) {
    return answer(forward ? grrEOF : grrBOF);
  }
  ReadPageEdge(sessionID, pageNo, forward, nav);
}

int TMRVDiskRecordManager::CompareRecordID(const TMRVPageItemID& recordID1, const TMRVPageItemID& recordID2) {
  // Addresses are ordered by page, then by slot, which is the same order record numbers follow.
  if (recordID1.PageNo != recordID2.PageNo) return recordID1.PageNo < recordID2.PageNo ? -1 : 1;
  if (recordID1.PageItemNo != recordID2.PageItemNo) return recordID1.PageItemNo < recordID2.PageItemNo ? -1 : 1;
  return 0;
}

// The address is ignored; a table of 1000 records always answers 500.
int64_t TMRVDiskRecordManager::GetApproximateRecNo(int32_t, const TMRVPageItemID&) { return FRecordCount / 2; }

// ---- record numbers ----

void TMRVDiskRecordManager::SetRecNo(int32_t sessionID, TMRVPageItemID& recordID, int64_t recNo) {
  int32_t pageNo = kNoPageNo, rank = 0;
  // The index takes 0-based numbers and returns the page plus the record's rank on it. For
  // example, with pages holding 4 and 5 records, recNo 7 gives the second page at rank 2, meaning
  // its third used slot.
  if (!RecordPageIndex().GetRecordByRecNo(sessionID, recNo - 1, pageNo, rank)) MRVRaise(errors::RecNoBeyondRecordCount);
  TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, ptTableRecord));
  TMRVSmallRecordPage view(*page, FMaxRecordsOnPage, FDiskRecordBufferSize);
  const int32_t slot = view.UsedSlotByRank(rank);
  if (slot < 0) MRVRaise(errors::RecNoRecordNotFound);
  recordID = TMRVPageItemID{pageNo, static_cast<uint16_t>(slot)};
}

void TMRVDiskRecordManager::GetRecNo(int32_t sessionID, const TMRVPageItemID& recordID, int64_t& recNo) {
  recNo = -1;
  if (!ValidAddress(recordID)) return;
  int32_t rank;
  {
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, recordID.PageNo, kAnyPageType));
    if (!PageBelongsToTable(*page) || page->PageType() != ptTableRecord) return;
    // The rank is the number of used slots before this one on the page.
    rank = TMRVSmallRecordPage(*page, FMaxRecordsOnPage, FDiskRecordBufferSize).RankOfSlot(recordID.PageItemNo);
  }
  int64_t before = 0;
  // The index adds the records on all earlier pages to the rank, and the +1 makes the result
  // 1-based.
  if (RecordPageIndex().GetRecNoByRecord(sessionID, recordID.PageNo, rank, before)) recNo = before + 1;
}

int64_t TMRVDiskRecordManager::GetOrdinalCount(int32_t sessionID) {
  int32_t pageNo = kNoPageNo;
  if (!RecordPageIndex().GetLastRecordPage(sessionID, pageNo)) return 1;
  // For example, last page 9 and M = 40 give 400, one more than the largest ordinal on it, 9 * 40
  // + 39.
  return (int64_t{pageNo} + 1) * FMaxRecordsOnPage;
}

// ---- repair ----

void TMRVDiskRecordManager::ValidateRecordPageIndex(int32_t sessionID) {
  RecordPageIndex().Validate(sessionID, FRecordCount);
}

void TMRVDiskRecordManager::RebuildRecordPageIndex(int32_t sessionID) {
  TMRVBTreeRecordPageIndex& index = RecordPageIndex();
  if (index.RootPageNo() != kNoPageNo) {
    try {
      // Errors while dropping are ignored, so a damaged index does not stop the rebuild.
      index.DropIndex(sessionID);
    } catch (const std::exception&) {
      // A damaged index leaves its pages behind.
    }
  }
  CreateRecordPageIndex(sessionID);
  // The count is rebuilt from the pages found below.
  FRecordCount = 0;
  TMRVDatabaseFreeSpaceManager& freeSpace = LPageManager.FreeSpaceManager();
  const int32_t pageCount = LPageManager.GetPageCount();
  // The scan starts at 1 because page 0 never holds records.
  for (int32_t pageNo = 1; pageNo < pageCount; ++pageNo) {
    try {
      // Free-space pages, and pages the PFS marks as unused, are skipped.
      if (freeSpace.IsFreeSpacePage(pageNo) || !freeSpace.GetPageUsageFromPFS(pageNo)) continue;
      int32_t used = 0;
      {
        TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, kAnyPageType));
        // The object ID is compared directly because PageBelongsToTable passes every page in
        // old-format files.
        if (page->PageType() != ptTableRecord ||
            MRVLoadLE<int32_t>(page->Buffer() + TMRVDiskPageHeader::kObjectIDOffset) != FTableID ||
            !PageBelongsToTable(*page)) {
          continue;
        }
        used = TMRVSmallRecordPage(*page, FMaxRecordsOnPage, FDiskRecordBufferSize).UsedCount();
      }
      // A page with no used slot is left out of the new index.
      if (used == 0) continue;
      // Each page enters the index once, with all of its records.
      index.AddRecord(sessionID, pageNo, used);
      FRecordCount += used;
    } catch (const std::exception&) {
      // A page that cannot be read or fails a test is not the table's.
    }
  }
  // The change counter moves on, so views made before the rebuild do not look current.
  Changed();
}

}  // namespace veltrane
