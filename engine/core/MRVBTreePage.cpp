/*
 * Manages one index page held from a page manager: a header of kIndexPageHeaderSize bytes holding
 * the left and right sibling numbers, the key prefix size and the entry count, then fixed-size
 * entries of key bytes followed by reference bytes. GetIndexPage and AddIndexPage take a page,
 * PutIndexPage hands it back, and moves pass the page on so that only one object ever puts it.
 * Every edit marks the page dirty, and Reserve grows the buffer before entries are added.
 */
#include "core/MRVBTreePage.h"

#include <cstring>
#include <utility>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"

namespace veltrane {

// The source is left holding no page, so calling PutIndexPage on it does nothing.
TMRVBTreePage::TMRVBTreePage(TMRVBTreePage&& o) noexcept
    : TMRVPageController(std::exchange(o.LPage, nullptr)),
      FPageManager(o.FPageManager),
      FLeafReferenceSize(o.FLeafReferenceSize) {}

TMRVBTreePage& TMRVBTreePage::operator=(TMRVBTreePage&& o) noexcept {
  if (this != &o) {
    // Hands back this object's current page before taking the other one's.
    PutIndexPage();
    LPage = std::exchange(o.LPage, nullptr);
    FPageManager = o.FPageManager;
    FLeafReferenceSize = o.FLeafReferenceSize;
  }
  return *this;
}

TMRVBTreePage TMRVBTreePage::GetIndexPage(TMRVPageManager& pageManager, int32_t sessionID, int32_t pageNo,
                                          int32_t leafReferenceSize) {
  TMRVBTreePage page(pageManager, pageManager.GetPage(sessionID, pageNo, ptTableIndex), leafReferenceSize);
  // Raises IndexPageDamaged when the stored header does not describe a usable layout.
  page.CheckLayout();
  return page;
}

TMRVBTreePage TMRVBTreePage::AddIndexPage(TMRVPageManager& pageManager, int32_t sessionID,
                                          int32_t leafReferenceSize) {
  TMRVBTreePage page(pageManager, pageManager.AddPage(sessionID, ptTableIndex), leafReferenceSize);
  page.Init();
  return page;
}

void TMRVBTreePage::PutIndexPage() {
  // Calling it again does nothing, since LPage is nulled.
  if (LPage != nullptr) FPageManager->PutPage(std::exchange(LPage, nullptr));
}

void TMRVBTreePage::RemoveIndexPage(int32_t sessionID) {
  // The number is read first because PageNo needs the page, which PutIndexPage releases.
  const int32_t pageNo = PageNo();
  PutIndexPage();
  FPageManager->RemovePage(sessionID, pageNo);
}

void TMRVBTreePage::CheckLayout() const {
  if (DataSize() < kIndexPageHeaderSize) MRVRaise(errors::IndexPageDamaged, PageNo(), 0, 0);
  // Computed in 64 bits, so a large count times the entry size cannot overflow.
  const int64_t needed = int64_t{kIndexPageHeaderSize} + int64_t{EntryCount()} * EntrySize();
  // Pages with suffixes or a page prefix are refused, as are entries that run past the data.
  if (HasSuffixes() || PagePrefixSize() != 0 || needed > int64_t{DataSize()}) {
    MRVRaise(errors::IndexPageDamaged, PageNo(), EntryCount(), EntrySize());
  }
}

void TMRVBTreePage::Init() {
  uint8_t* d = Data();
  // The zeroed header means no flags, a key size of 0 and no entries.
  std::memset(d, 0, kIndexPageHeaderSize);
  SetLeftPageNo(kNoPageNo);
  SetRightPageNo(kNoPageNo);
  SetDirty();
}

// A new root starts as an empty leaf whose keys are keySize bytes long.
void TMRVBTreePage::InitAsRoot(uint16_t keySize) {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  SetKeyPrefixSize(keySize);
}

void TMRVBTreePage::SetLeftPageNo(int32_t pageNo) {
  // Header layout: left sibling at offset 2, right sibling at 6, key prefix size at 12, entry
  // count at 14 as 16 bits.
  MRVStoreLE<int32_t>(Data() + 2, pageNo);
  SetDirty();
}
void TMRVBTreePage::SetRightPageNo(int32_t pageNo) {
  MRVStoreLE<int32_t>(Data() + 6, pageNo);
  SetDirty();
}
void TMRVBTreePage::SetKeyPrefixSize(uint16_t size) {
  MRVStoreLE<uint16_t>(Data() + 12, size);
  SetDirty();
}
void TMRVBTreePage::SetEntryCount(int32_t count) {
  MRVStoreLE<uint16_t>(Data() + 14, static_cast<uint16_t>(count));
  SetDirty();
}


bool TMRVBTreePage::EntriesFit(int32_t count) const {
  return int64_t{count} * EntrySize() + PagePrefixSize() + kIndexPageHeaderSize <= int64_t{DataSize()};
}

bool TMRVBTreePage::IsUnderfull() const {
  // Underfull means the entries fill less than half the space after the headers. With 4000 such
  // bytes and 10-byte entries, 199 entries is underfull and 200 is not.
  return int64_t{EntryCount()} * EntrySize() * 2 < int64_t{DataSize()} - PagePrefixSize() - kIndexPageHeaderSize;
}

int32_t TMRVBTreePage::Capacity(int32_t dataSize, int32_t entrySize) {
  // Ignores any page prefix; an entry size that is not positive gives 0.
  return entrySize <= 0 ? 0 : (dataSize - kIndexPageHeaderSize) / entrySize;
}

void TMRVBTreePage::Reserve(int32_t count) {
  // Counts the page manager's own header as well, and only ever grows the buffer.
  const size_t need = size_t{PageManager().PageHeaderSize()} + kIndexPageHeaderSize + size_t(count) * EntrySize();
  if (need > LPage->BufferSize()) EnlargePageBuffer(need);
}

void TMRVBTreePage::InsertEntry(int32_t pos, const uint8_t* key, const uint8_t* reference) {
  const int32_t count = EntryCount();
  // pos == count appends.
  if (pos < 0 || pos > count) MRVRaise(errors::IndexInvalidPosition);
  // Reserve comes before Entry(pos) because enlarging may move the buffer.
  Reserve(count + 1);
  const int32_t size = EntrySize();
  uint8_t* at = Entry(pos);
  std::memmove(at + size, at, static_cast<size_t>(count - pos) * size);
  const int32_t keySize = KeyPrefixSize();
  // A null key leaves the key bytes zero.
  std::memset(at, 0, static_cast<size_t>(keySize));
  if (key != nullptr) std::memcpy(at, key, static_cast<size_t>(keySize));
  std::memcpy(at + keySize, reference, static_cast<size_t>(ReferenceSize()));
  SetEntryCount(count + 1);
  SetDirty();
}

void TMRVBTreePage::DeleteEntry(int32_t pos) {
  const int32_t count = EntryCount();
  // An empty page raises before the position is checked.
  if (count == 0) MRVRaise(errors::IndexPageIsEmpty);
  if (pos < 0 || pos >= count) MRVRaise(errors::IndexInvalidPosition);
  const int32_t size = EntrySize();
  uint8_t* at = Entry(pos);
  std::memmove(at, at + size, static_cast<size_t>(count - pos - 1) * size);
  SetEntryCount(count - 1);
  SetDirty();
}

void TMRVBTreePage::CopyFrom(const TMRVBTreePage& source, int32_t start, int32_t count) {
  // Replaces the page's entries with the source range.
  SetEntryCount(0);
  AppendFrom(source, start, count);
}

void TMRVBTreePage::AppendFrom(const TMRVBTreePage& source, int32_t start, int32_t count) {
  const int32_t have = EntryCount();
  // Both pages must use the same entry size, and the range must lie inside the source.
  if (source.EntrySize() != EntrySize() || start < 0 || count < 0 || start + count > source.EntryCount()) {
    MRVRaise(errors::IndexInvalidPosition);
  }
  // Grows the buffer before the entry pointers are taken.
  Reserve(have + count);
  std::memmove(Entry(have), source.Entry(start), static_cast<size_t>(count) * EntrySize());
  SetEntryCount(have + count);
  SetDirty();
}

void TMRVBTreePage::UpdateKey(int32_t pos, const uint8_t* key) {
  if (pos < 0 || pos >= EntryCount()) MRVRaise(errors::IndexInvalidPosition);
  // Overwrites only the key bytes, leaving the reference as it was.
  std::memcpy(Key(pos), key, KeyPrefixSize());
  SetDirty();
}

void TMRVBTreePage::UpdateReference(int32_t pos, const uint8_t* reference) {
  if (pos < 0 || pos >= EntryCount()) MRVRaise(errors::IndexInvalidPosition);
  std::memcpy(Reference(pos), reference, static_cast<size_t>(ReferenceSize()));
  SetDirty();
}

}  // namespace veltrane
