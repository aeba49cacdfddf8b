/*
 * Stores and finds variable-length values (BLOBs) in table pages in two forms. A small value is
 * packed as an entry into a shared small page: the page's data starts with a two-byte entry count,
 * followed by entries laid end to end, each a header and then the stored bytes. Its address is the
 * page and the entry's item number. A larger value gets a descriptor page holding the header, a
 * locator and the first bytes of the value; the rest spills over unchained data pages, followed by
 * a list of every page number, chained through NextPageNo. A B-tree index of small pages with free
 * room picks where small values go and is updated on every small store and delete, while every
 * read checks counts, sizes, offsets and page numbers against the page and the file, raising a
 * damaged-pages error instead of reading past them.
 */
#include "storage/MRVDiskBlobManager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "storage/MRVDiskPageManager.h"
#include "storage/MRVStorageBlobErrors.h"

namespace veltrane {

// The header is little-endian: the item number at byte 0, the block count at 2, the stored size at
// 6 and the uncompressed size at 14, 22 bytes in all.
TMRVBlobEntryHeader TMRVBlobEntryHeader::Load(const uint8_t* p) {
  TMRVBlobEntryHeader h;
  h.ItemNo = MRVLoadLE<int16_t>(p);
  h.NumBlocks = MRVLoadLE<int32_t>(p + 2);
  h.StoredSize = MRVLoadLE<int64_t>(p + 6);
  h.UncompressedSize = MRVLoadLE<int64_t>(p + 14);
  return h;
}

// Writes the same layout Load reads, so a stored header loads back field for field.
void TMRVBlobEntryHeader::Store(uint8_t* p) const {
  MRVStoreLE<int16_t>(p, ItemNo);
  MRVStoreLE<int32_t>(p + 2, NumBlocks);
  MRVStoreLE<int64_t>(p + 6, StoredSize);
  MRVStoreLE<int64_t>(p + 14, UncompressedSize);
}

namespace {

// Every consistency failure goes through here, so the error names the page and what was wrong with
// it.
[[noreturn]] void Damaged(int32_t pageNo, const std::string& what) { MRVRaise(errors::BlobPagesDamaged, pageNo, what); }

// The entries of a small BLOB page, checked against the page.
struct TSmallEntry {
  int32_t Offset = 0;
  TMRVBlobEntryHeader Header;
};

// Parses a small page in one pass: entries run end to end from data offset 2, each one header plus
// its StoredSize bytes, and End finishes just past the last one.
struct TSmallPage {
  std::vector<TSmallEntry> Entries;
  int32_t End = 2;  // data offset after the last entry

  TSmallPage(const TMRVPage& page, int32_t pageNo) {
    const uint8_t* data = page.Data();
    const int32_t size = page.DataSize();
    const int32_t count = MRVLoadLE<uint16_t>(data);
    // Bounds the count by how many bare headers could fit after the count field, before any entry
    // is read.
    if (count > (size - 2) / TMRVBlobEntryHeader::kSize) Damaged(pageNo, "a value count beyond the page");
    Entries.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      if (size - End < TMRVBlobEntryHeader::kSize) Damaged(pageNo, "an entry beyond the page");
      TSmallEntry e{End, TMRVBlobEntryHeader::Load(data + End)};
      // A negative size, or one running past the page, would carry End and every later copy
      // outside the page; checking it before End moves keeps End within the data size.
      if (e.Header.StoredSize < 0 || e.Header.StoredSize > size - End - TMRVBlobEntryHeader::kSize) {
        Damaged(pageNo, "an entry's stored size beyond the page");
      }
      End += TMRVBlobEntryHeader::kSize + static_cast<int32_t>(e.Header.StoredSize);
      Entries.push_back(e);
    }
  }
  // Searches by item number, not by position: deletes move entries down but keep their numbers.
  // Answers -1 when the number is absent.
  int Find(uint16_t itemNo) const {
    for (size_t i = 0; i < Entries.size(); ++i) {
      if (static_cast<uint16_t>(Entries[i].Header.ItemNo) == itemNo) return static_cast<int>(i);
    }
    return -1;
  }
};

// Fixes the small BLOB page of an address and hands the page, its entries
// and the address's entry to `use`; "Cannot find blob field" without one.
template <class TUse>
void UseSmallEntry(TMRVDiskPageManager& pageManager, int32_t sessionID, const TMRVPageItemID& address, TUse&& use) {
  // The page stays fixed for the whole call, so the offsets in view still point at the same
  // entries when use reads or writes through them.
  TMRVFixedPage page(pageManager, pageManager.GetPage(sessionID, address.PageNo, ptTableBlob));
  const TSmallPage view(*page, address.PageNo);
  const int i = view.Find(address.PageItemNo);
  if (i < 0) MRVRaise(errors::CannotFindBlobField);
  use(*page, view, view.Entries[static_cast<size_t>(i)]);
}

// Writes bytes across BLOB pages: continues on a new page when the current
// one is full (chained through NextPageNo when asked).
class TPageWriter {
 public:
  // newPage supplies each fresh page; NewPage must be called once before Write, Page, PageNo or
  // Full, which all dereference the current page.
  TPageWriter(TMRVDiskPageManager& pageManager, std::function<TMRVPage*()> newPage)
      : LPageManager(pageManager), FNewPage(std::move(newPage)) {}
  // The previous page is linked to the new one only when chaining and only when there is a
  // previous page; assigning FPage drops the previous TMRVFixedPage.
  void NewPage(bool chain) {
    TMRVPage* page = FNewPage();
    if (chain && FPage) {
      FPage->Get()->SetNextPageNo(page->PageNo());
      FPage->Get()->SetDirty();
    }
    FPage = std::make_unique<TMRVFixedPage>(LPageManager, page);
    FOffset = 0;
  }
  void Write(std::span<const uint8_t> data, bool chain, std::vector<int32_t>* listed) {
    while (!data.empty()) {
      // A new page is taken only when bytes remain and the current page is full, so Write never
      // leaves an empty trailing page; each such page's number is appended to listed.
      if (FOffset == (*FPage)->DataSize()) {
        NewPage(chain);
        if (listed != nullptr) listed->push_back(PageNo());
      }
      const size_t n = std::min(data.size(), static_cast<size_t>((*FPage)->DataSize() - FOffset));
      std::memcpy((*FPage)->Data() + FOffset, data.data(), n);
      (*FPage)->SetDirty();
      FOffset += static_cast<int32_t>(n);
      data = data.subspan(n);
    }
  }
  int32_t PageNo() const { return (*FPage)->PageNo(); }
  int32_t Offset() const { return FOffset; }
  void SetOffset(int32_t offset) { FOffset = offset; }
  TMRVPage& Page() { return **FPage; }
  bool Full() const { return FOffset == (*FPage)->DataSize(); }

 private:
  TMRVDiskPageManager& LPageManager;
  std::function<TMRVPage*()> FNewPage;
  std::unique_ptr<TMRVFixedPage> FPage;
  int32_t FOffset = 0;
};

}  // namespace

// A descriptor as ReadLarge reads and checks it: the header, where the page list starts (page and
// offset), and how many pages it lists.
struct TMRVDiskBlobManager::TLarge {
  TMRVBlobEntryHeader Header;
  int32_t ListPageNo = 0;
  int32_t ListOffset = 0;
  int32_t Count = 0;
  std::vector<int32_t> Listed;     // descriptor and data pages
  std::vector<int32_t> ListPages;  // pages holding the list, in chain order
};

// The index is given the data size less 2, the count field every small page starts with, as the
// room a page has for entries.
TMRVDiskBlobManager::TMRVDiskBlobManager(TMRVDiskPageManager& pageManager, const TMRVBaseFieldManager& fieldManager,
                                         int32_t tableID)
    : TMRVBlobManager(fieldManager),
      LPageManager(pageManager),
      FTableID(tableID),
      FPageDataSize(pageManager.PageDataSize()),
      FBlobPageIndex(std::make_unique<TMRVBTreeBlobPageIndex>(pageManager, pageManager.PageDataSize() - 2)) {}

TMRVDiskBlobManager::~TMRVDiskBlobManager() = default;

void TMRVDiskBlobManager::CreateBlobPageIndex(int32_t sessionID) { FBlobPageIndex->CreateIndex(sessionID); }

void TMRVDiskBlobManager::LoadMetadata(int32_t rootPageNo) { FBlobPageIndex->OpenIndex(rootPageNo); }

int32_t TMRVDiskBlobManager::RootPageNo() const { return FBlobPageIndex->RootPageNo(); }

void TMRVDiskBlobManager::Empty(int32_t sessionID,
                                const std::function<void(const std::function<void(const uint8_t*)>&)>& records) {
  TMRVBlobManager::Empty(sessionID, records);
  FBlobPageIndex->EmptyIndex(sessionID);
}

// Empty keeps the index for further use, while Delete drops it after the base class has handled
// the records.
void TMRVDiskBlobManager::Delete(int32_t sessionID,
                                 const std::function<void(const std::function<void(const uint8_t*)>&)>& records) {
  TMRVBlobManager::Empty(sessionID, records);
  FBlobPageIndex->DropIndex(sessionID);
}

// Page 0 and numbers at or past the page count are refused, so a damaged number never reaches
// GetPage.
void TMRVDiskBlobManager::CheckPageNo(int32_t pageNo, const char* what) {
  if (pageNo < 1 || pageNo >= LPageManager.GetPageCount()) Damaged(pageNo, std::string(what) + " outside the file");
}

TMRVPage* TMRVDiskBlobManager::NewBlobPage(int32_t sessionID) {
  TMRVPage* page = LPageManager.AddPage(sessionID, ptTableBlob);
  MRVStoreLE<int32_t>(page->Buffer() + TMRVDiskPageHeader::kObjectIDOffset, FTableID);
  // Zeroed data reads as a small page with a count of 0, ready for StoreSmall.
  std::memset(page->Data(), 0, page->DataSize());
  return page;
}

// ---- reading ----

void TMRVDiskBlobManager::ReadSmall(int32_t sessionID, const TMRVPageItemID& address, TMRVBlobValue& value) {
  CheckPageNo(address.PageNo, "a BLOB page");
  UseSmallEntry(LPageManager, sessionID, address, [&](TMRVPage& page, const TSmallPage&, const TSmallEntry& e) {
    value.NumBlocks = e.Header.NumBlocks;
    value.UncompressedSize = e.Header.UncompressedSize;
    const uint8_t* from = page.Data() + e.Offset + TMRVBlobEntryHeader::kSize;
    value.BlobData.assign(from, from + e.Header.StoredSize);
  });
}

void TMRVDiskBlobManager::ReadLarge(int32_t sessionID, int32_t pageNo, TLarge& large, TMRVBlobValue* data) {
  CheckPageNo(pageNo, "a descriptor page");
  const int32_t pds = FPageDataSize;
  // The value bytes the descriptor page holds after its header and locator.
  const int32_t firstPart = pds - kBlobDescriptorDataOffset;
  {
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, ptTableBlob));
    large.Header = TMRVBlobEntryHeader::Load(page->Data());
    // The locator: the list page number, the list offset as 16 bits at +4, and the listed page
    // count at +6.
    large.ListPageNo = MRVLoadLE<int32_t>(page->Data() + kBlobLocatorOffset);
    large.ListOffset = MRVLoadLE<uint16_t>(page->Data() + kBlobLocatorOffset + 4);
    large.Count = MRVLoadLE<int32_t>(page->Data() + kBlobLocatorOffset + 6);
  }
  const int64_t stored = large.Header.StoredSize;
  if (large.Header.ItemNo != 0) Damaged(pageNo, "a descriptor with an item number");
  // A large value must spill past its descriptor and cannot be larger than the whole file.
  if (stored <= firstPart || stored > int64_t{LPageManager.GetPageCount()} * pds) {
    Damaged(pageNo, "a stored size that does not fit a large value");
  }
  // The page count follows from the stored size.
  const int64_t expected = 1 + (stored - firstPart + pds - 1) / pds;
  // Example: with a data size of 4000 and a first part of 3960, a stored size of 10000 leaves 6040
  // bytes, which need 2 more pages, so the count must be 3.
  if (large.Count != expected) Damaged(pageNo, "a page count that does not fit the stored size");
  CheckPageNo(large.ListPageNo, "a page list");
  if (large.ListOffset >= pds) Damaged(pageNo, "a page list offset beyond the page");
  // The list, following the chain; it takes at most as many pages as its bytes need plus one.
  const int64_t listBytes = int64_t{large.Count} * 4;
  // A list that starts mid-page spans its whole pages plus at most two partial ones; e.g. 12 bytes
  // take one page, or two when they start near a page's end.
  const int64_t maxListPages = listBytes / pds + 2;
  TMRVBytes list(static_cast<size_t>(listBytes));
  int64_t done = 0;
  int32_t at = large.ListPageNo;
  int32_t offset = large.ListOffset;
  std::unordered_set<int32_t> seen;
  while (done < listBytes) {
    if (static_cast<int64_t>(large.ListPages.size()) >= maxListPages) Damaged(pageNo, "a page list chain too long");
    CheckPageNo(at, "a page list page");
    // seen catches a NextPageNo chain that comes back to an earlier page before the length bound
    // would.
    if (!seen.insert(at).second) Damaged(at, "a page list chain that loops");
    large.ListPages.push_back(at);
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, at, ptTableBlob));
    const auto n = static_cast<size_t>(std::min<int64_t>(listBytes - done, pds - offset));
    std::memcpy(list.data() + done, page->Data() + offset, n);
    done += static_cast<int64_t>(n);
    offset = 0;
    if (done < listBytes) at = page->NextPageNo();
  }
  seen.clear();
  large.Listed.resize(static_cast<size_t>(large.Count));
  for (int32_t i = 0; i < large.Count; ++i) {
    const int32_t p = MRVLoadLE<int32_t>(list.data() + int64_t{i} * 4);
    CheckPageNo(p, "a listed page");
    if (!seen.insert(p).second) Damaged(p, "a page listed twice");
    large.Listed[static_cast<size_t>(i)] = p;
  }
  // Listed[0] is the descriptor, as StoreLarge writes it.
  if (large.Listed.front() != pageNo) Damaged(pageNo, "a page list that does not start with its descriptor");
  // The list starts in the last data page or on a page of its own.
  const int32_t lastEnd = static_cast<int32_t>((stored - firstPart) - int64_t{large.Count - 2} * pds);
  // Example from above: 6040 - (3 - 2) * 4000 leaves 2040 bytes on the last data page, so the list
  // must start on that page at offset 2040. A last page filled to 4000 means the list starts at
  // offset 0 on a page that is not listed.
  const bool listInLastPage = lastEnd < pds;
  if (listInLastPage ? (large.ListPageNo != large.Listed.back() || large.ListOffset != lastEnd)
                     : (large.ListOffset != 0 || seen.count(large.ListPageNo) != 0)) {
    Damaged(pageNo, "a page list that does not follow the stored form");
  }
  // Only the first list page may also be a data page; later ones, reached through NextPageNo, must
  // hold list bytes only.
  for (size_t i = 1; i < large.ListPages.size(); ++i) {
    if (seen.count(large.ListPages[i]) != 0) Damaged(large.ListPages[i], "a list page that holds data");
  }
  if (data == nullptr) {
    // Every listed page must be a BLOB page before anything is released.
    for (size_t i = 1; i < large.Listed.size(); ++i) {
      TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, large.Listed[i], ptTableBlob));
    }
    return;
  }
  data->NumBlocks = large.Header.NumBlocks;
  data->UncompressedSize = large.Header.UncompressedSize;
  // The copy stops at the stored size, so the list bytes after the data on the last page are not
  // taken.
  data->BlobData.resize(static_cast<size_t>(stored));
  int64_t copied = 0;
  for (size_t i = 0; i < large.Listed.size(); ++i) {
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, large.Listed[i], ptTableBlob));
    // Only the descriptor holds data at an offset; every other listed page is read from its start.
    const int32_t from = i == 0 ? kBlobDescriptorDataOffset : 0;
    const auto n = static_cast<size_t>(std::min<int64_t>(stored - copied, pds - from));
    std::memcpy(data->BlobData.data() + copied, page->Data() + from, n);
    copied += static_cast<int64_t>(n);
  }
}

// Decides which form to try first, judged from the descriptor layout. In a true descriptor the
// stored size is the first part, (c - 2) full pages, and 1 to a full page of bytes on the last
// page, so it falls between (c - 2) and c page sizes. On a small page these bytes belong to other
// fields.
bool TMRVDiskBlobManager::AmbiguousLooksLarge(int32_t sessionID, int32_t pageNo) {
  CheckPageNo(pageNo, "a BLOB page");
  TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, ptTableBlob));
  const int64_t stored = MRVLoadLE<int64_t>(page->Data() + 6);
  const int64_t c = MRVLoadLE<int32_t>(page->Data() + kBlobLocatorOffset + 6);
  // c is 64-bit, so multiplying it by the page size cannot overflow.
  return (c - 2) * FPageDataSize < stored && stored < c * FPageDataSize;
}

std::vector<int32_t> TMRVDiskBlobManager::LargePages(int32_t sessionID, int32_t pageNo) {
  TLarge large;
  ReadLarge(sessionID, pageNo, large, nullptr);
  // The descriptor and data pages come first, then the list pages, all checked by ReadLarge before
  // any is returned.
  std::vector<int32_t> pages = large.Listed;
  // The first list page is the last data page when the list starts there.
  for (const int32_t p : large.ListPages) {
    if (p != large.Listed.back()) pages.push_back(p);
  }
  return pages;
}

template <class TLargeStep, class TSmallStep>
void TMRVDiskBlobManager::ByItemNo(int32_t sessionID, const TMRVPageItemID& address, TLargeStep&& large,
                                   TSmallStep&& small) {
  // kLargeBlobItemNo names a descriptor, and any other number but kAmbiguousBlobItemNo names a
  // small entry; only the ambiguous number needs a guess.
  if (address.PageItemNo == kLargeBlobItemNo) return large();
  if (address.PageItemNo != kAmbiguousBlobItemNo) return small();
  const bool largeFirst = AmbiguousLooksLarge(sessionID, address.PageNo);
  // The guessed form is tried first; an EMRVException from it leads to trying the other form, and
  // an exception from that second try propagates.
  try {
    largeFirst ? large() : small();
  } catch (const EMRVException&) {
    largeFirst ? small() : large();
  }
}

void TMRVDiskBlobManager::ReadStoredBlob(int32_t sessionID, int32_t, const TMRVPageItemID& address,
                                         TMRVBlobValue& value) {
  ByItemNo(
      sessionID, address,
      [&] {
        // Reset at the start of each try, so nothing a failed first try left behind survives into
        // the second.
        value = TMRVBlobValue();
        TLarge large;
        ReadLarge(sessionID, address.PageNo, large, &value);
      },
      [&] {
        value = TMRVBlobValue();
        ReadSmall(sessionID, address, value);
      });
}

TMRVBlobPages TMRVDiskBlobManager::ValuePages(int32_t sessionID, const TMRVPageItemID& address) {
  TMRVBlobPages pages;
  ByItemNo(
      sessionID, address,
      [&] {
        pages.Pages = LargePages(sessionID, address.PageNo);
        pages.Large = true;
      },
      [&] {
        // The read only raises when the page holds no such entry; its data is dropped.
        TMRVBlobValue v;
        ReadSmall(sessionID, address, v);
        pages.Pages = {address.PageNo};
        pages.Large = false;
      });
  return pages;
}

int32_t TMRVDiskBlobManager::SmallPageUsage(int32_t sessionID, int32_t pageNo, int32_t& valueCount) {
  CheckPageNo(pageNo, "a BLOB page");
  TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, ptTableBlob));
  const TSmallPage view(*page, pageNo);
  valueCount = static_cast<int32_t>(view.Entries.size());
  // The bytes taken by entries, not counting the two-byte count.
  return view.End - 2;
}

// ---- storing ----

TMRVPageItemID TMRVDiskBlobManager::StoreBlob(int32_t sessionID, int32_t, const TMRVBlobValue& value) {
  // IsSmall, from the base class, picks the form by stored byte count.
  return IsSmall(static_cast<int64_t>(value.BlobData.size())) ? StoreSmall(sessionID, value)
                                                              : StoreLarge(sessionID, value);
}

TMRVPageItemID TMRVDiskBlobManager::StoreSmall(int32_t sessionID, const TMRVBlobValue& value) {
  // The room the entry takes on the page: its header plus the stored bytes.
  const auto need = static_cast<int32_t>(value.BlobData.size()) + TMRVBlobEntryHeader::kSize;
  int32_t pageNo = kNoPageNo;
  TMRVPage* raw = nullptr;
  bool added = false;
  // Uses a page the index reports as having room; otherwise a fresh page is added and remembered,
  // so a failure below can remove it.
  if (FBlobPageIndex->FindPageForNewBlob(sessionID, need, pageNo)) {
    raw = LPageManager.GetPage(sessionID, pageNo, ptTableBlob);
  } else {
    raw = NewBlobPage(sessionID);
    pageNo = raw->PageNo();
    added = true;
  }
  TMRVFixedPage page(LPageManager, raw);
  try {
    const TSmallPage view(*page, pageNo);
    const auto count = static_cast<int32_t>(view.Entries.size());
    // The page itself is checked as well, so an index that disagrees with the page raises
    // BlobPageFull with both views instead of writing past the page.
    if (view.End + need > FPageDataSize) {
      MRVRaise(errors::BlobPageFull, count, view.End, need, FPageDataSize,
               FBlobPageIndex->GetBlobPageAllocatedSpace(sessionID, pageNo));
    }
    // The first free number from the count up; 255 is left out, as it could
    // be taken for a large value.
    uint16_t itemNo = 0;
    bool found = false;
    // Starts from the entry count and skips numbers in use (deletes leave gaps) and
    // kAmbiguousBlobItemNo, stopping below kLargeBlobItemNo and within int16.
    for (int32_t n = count; n < kLargeBlobItemNo && n <= INT16_MAX; ++n) {
      if (n == kAmbiguousBlobItemNo || view.Find(static_cast<uint16_t>(n)) >= 0) continue;
      itemNo = static_cast<uint16_t>(n);
      found = true;
      break;
    }
    if (!found) MRVRaise(errors::InvalidBlobFieldID);
    // The index is told before the page changes, so an index that raises leaves the page
    // untouched.
    FBlobPageIndex->AddBlob(sessionID, need, pageNo);
    TMRVBlobEntryHeader h;
    h.ItemNo = static_cast<int16_t>(itemNo);
    h.NumBlocks = value.NumBlocks;
    h.StoredSize = static_cast<int64_t>(value.BlobData.size());
    h.UncompressedSize = value.UncompressedSize;
    h.Store(page->Data() + view.End);
    std::memcpy(page->Data() + view.End + TMRVBlobEntryHeader::kSize, value.BlobData.data(), value.BlobData.size());
    // The count rises last, once the header and bytes are in place at the old End.
    MRVStoreLE<uint16_t>(page->Data(), static_cast<uint16_t>(count + 1));
    page->SetDirty();
    return {pageNo, itemNo};
  } catch (...) {
    // Only a page added by this call is removed; an error while removing it is swallowed, so the
    // original exception is the one rethrown.
    if (added) {
      try {
        LPageManager.RemovePage(sessionID, pageNo);
      } catch (...) {
      }
    }
    throw;
  }
}

TMRVPageItemID TMRVDiskBlobManager::StoreLarge(int32_t sessionID, const TMRVBlobValue& value) {
  std::vector<int32_t> added;
  try {
    std::vector<int32_t> listed;
    // Every page taken, data and list alike, is recorded in added, so a failure anywhere removes
    // all of them.
    TPageWriter writer(LPageManager, [&] {
      TMRVPage* page = NewBlobPage(sessionID);
      added.push_back(page->PageNo());
      return page;
    });
    // The descriptor is the first page; data pages are not chained, because the list names them.
    writer.NewPage(false);
    const int32_t descriptorNo = writer.PageNo();
    listed.push_back(descriptorNo);
    TMRVBlobEntryHeader h;
    h.NumBlocks = value.NumBlocks;
    h.StoredSize = static_cast<int64_t>(value.BlobData.size());
    h.UncompressedSize = value.UncompressedSize;
    h.Store(writer.Page().Data());
    writer.SetOffset(kBlobDescriptorDataOffset);
    // Each data page taken is appended to listed after the descriptor; with the numbers above,
    // 10000 bytes fill the descriptor, one full page and 2040 bytes of a third.
    writer.Write(value.BlobData, false, &listed);
    // The list follows the data, on a page of its own when the last data page is full.
    if (writer.Full()) writer.NewPage(false);
    // Where the list begins, as ReadLarge expects: the next free offset on the last data page, or
    // 0 on a fresh page.
    const int32_t listPageNo = writer.PageNo();
    const int32_t listOffset = writer.Offset();
    TMRVBytes list(listed.size() * 4);
    for (size_t i = 0; i < listed.size(); ++i) MRVStoreLE<int32_t>(list.data() + i * 4, listed[i]);
    // The list pages are chained through NextPageNo and are not listed themselves; listed already
    // holds every page it names.
    writer.Write(list, true, nullptr);
    // The descriptor is fetched again because the writer has moved past it; the locator is stored
    // only now, once the list's place and length are known.
    TMRVFixedPage descriptor(LPageManager, LPageManager.GetPage(sessionID, descriptorNo, ptTableBlob));
    MRVStoreLE<int32_t>(descriptor->Data() + kBlobLocatorOffset, listPageNo);
    MRVStoreLE<uint16_t>(descriptor->Data() + kBlobLocatorOffset + 4, static_cast<uint16_t>(listOffset));
    MRVStoreLE<int32_t>(descriptor->Data() + kBlobLocatorOffset + 6, static_cast<int32_t>(listed.size()));
    descriptor->SetDirty();
    return {descriptorNo, kLargeBlobItemNo};
  } catch (...) {
    // Errors while removing are ignored, so the original exception propagates.
    for (const int32_t p : added) {
      try {
        LPageManager.RemovePage(sessionID, p);
      } catch (...) {
      }
    }
    throw;
  }
}

// ---- deleting ----

void TMRVDiskBlobManager::DeleteSmall(int32_t sessionID, const TMRVPageItemID& address) {
  CheckPageNo(address.PageNo, "a BLOB page");
  bool emptied = false;
  UseSmallEntry(LPageManager, sessionID, address, [&](TMRVPage& page, const TSmallPage& view, const TSmallEntry& e) {
    // The entry's full extent: its header plus the stored bytes.
    const auto size = static_cast<int32_t>(e.Header.StoredSize) + TMRVBlobEntryHeader::kSize;
    FBlobPageIndex->DeleteBlob(sessionID, size, address.PageNo);
    // Later entries move down to close the gap.
    std::memmove(page.Data() + e.Offset, page.Data() + e.Offset + size, static_cast<size_t>(view.End - e.Offset - size));
    // Entries after the removed one keep their item numbers, so their addresses stay valid.
    const auto left = static_cast<uint16_t>(view.Entries.size() - 1);
    MRVStoreLE<uint16_t>(page.Data(), left);
    page.SetDirty();
    emptied = left == 0;
  });
  // The page is removed after UseSmallEntry has returned, when its TMRVFixedPage no longer holds
  // it.
  if (emptied) LPageManager.RemovePage(sessionID, address.PageNo);
}

void TMRVDiskBlobManager::DeleteStoredBlob(int32_t sessionID, const TMRVPageItemID& address) {
  // The large step removes the descriptor, data and list pages; the small step removes one entry,
  // and its page only once the page is empty.
  ByItemNo(
      sessionID, address,
      [&] {
        // The whole list is checked before the first page is released.
        for (const int32_t p : LargePages(sessionID, address.PageNo)) LPageManager.RemovePage(sessionID, p);
      },
      [&] { DeleteSmall(sessionID, address); });
}

}  // namespace veltrane
