// One page of a B-tree, fixed in its page manager while the object lives.
//
// The page data starts with an 18-byte header (little-endian):
//   0 IsRoot (1), 1 IsLeaf (1), 2 LeftPageNo (4), 6 RightPageNo (4),
//   10 HasKeys (1), 11 HasSuffixes (1), 12 KeyPrefixSize (2),
//   14 EntryCount (2), 16 PagePrefixSize (2)
// and the entries follow, packed and in key order: the key (KeyPrefixSize
// bytes), then the reference: a 4-byte child page number in node pages, the
// tree's reference in leaf pages. Pages of one level are chained both ways.
// Pages with suffix references or a page-level prefix are never written and
// are refused when read.
#pragma once

#include <cstdint>

#include "base/MRVByteStream.h"
#include "core/MRVPage.h"
#include "core/MRVPageManager.h"

namespace veltrane {

inline constexpr int32_t kIndexPageHeaderSize = 18;

class TMRVBTreePage : public TMRVPageController {
 public:
  TMRVBTreePage() = default;
  TMRVBTreePage(TMRVBTreePage&& o) noexcept;
  TMRVBTreePage& operator=(TMRVBTreePage&& o) noexcept;
  TMRVBTreePage(const TMRVBTreePage&) = delete;
  TMRVBTreePage& operator=(const TMRVBTreePage&) = delete;
  ~TMRVBTreePage() override { PutIndexPage(); }

  // Fixes an index page; a page whose entries cannot fit it is damaged.
  static TMRVBTreePage GetIndexPage(TMRVPageManager& pageManager, int32_t sessionID, int32_t pageNo,
                                    int32_t leafReferenceSize);
  // A new, initialised index page.
  static TMRVBTreePage AddIndexPage(TMRVPageManager& pageManager, int32_t sessionID, int32_t leafReferenceSize);
  // Releases the fix (also done when the object goes).
  void PutIndexPage();
  // Releases the fix and frees the page when the session commits.
  void RemoveIndexPage(int32_t sessionID);
  explicit operator bool() const { return LPage != nullptr; }

  // Not root, not leaf, no neighbours, no keys, no entries.
  void Init();
  // A root leaf of keys of `keySize` bytes.
  void InitAsRoot(uint16_t keySize);

  // Header fields; the setters mark the page changed.
  bool IsRoot() const { return Data()[0] != 0; }
  void SetIsRoot(bool value) { Data()[0] = value ? 1 : 0; SetDirty(); }
  bool IsLeaf() const { return Data()[1] != 0; }
  void SetIsLeaf(bool value) { Data()[1] = value ? 1 : 0; SetDirty(); }
  int32_t LeftPageNo() const { return MRVLoadLE<int32_t>(Data() + 2); }
  void SetLeftPageNo(int32_t pageNo);
  int32_t RightPageNo() const { return MRVLoadLE<int32_t>(Data() + 6); }
  void SetRightPageNo(int32_t pageNo);
  bool HasKeys() const { return Data()[10] != 0; }
  void SetHasKeys(bool value) { Data()[10] = value ? 1 : 0; SetDirty(); }
  bool HasSuffixes() const { return Data()[11] != 0; }
  uint16_t KeyPrefixSize() const { return MRVLoadLE<uint16_t>(Data() + 12); }
  void SetKeyPrefixSize(uint16_t size);
  int32_t EntryCount() const { return MRVLoadLE<uint16_t>(Data() + 14); }
  void SetEntryCount(int32_t count);
  uint16_t PagePrefixSize() const { return MRVLoadLE<uint16_t>(Data() + 16); }

  int32_t ReferenceSize() const { return IsLeaf() ? FLeafReferenceSize : 4; }
  int32_t EntrySize() const { return KeyPrefixSize() + ReferenceSize(); }
  uint8_t* Entry(int32_t i) const { return Data() + kIndexPageHeaderSize + i * EntrySize(); }
  uint8_t* Key(int32_t i) const { return Entry(i); }
  uint8_t* Reference(int32_t i) const { return Entry(i) + KeyPrefixSize(); }
  int32_t ChildPageNo(int32_t i) const { return MRVLoadLE<int32_t>(Reference(i)); }

  // Room rules of the page data size.
  bool HasRoom() const { return EntriesFit(EntryCount() + 1); }
  bool IsOverfull() const { return !EntriesFit(EntryCount()); }
  bool IsUnderfull() const;
  bool EntriesFit(int32_t count) const;
  // How many entries of `entrySize` bytes a page of `dataSize` bytes holds.
  static int32_t Capacity(int32_t dataSize, int32_t entrySize);

  // Inserts an entry before `pos`; a full page's buffer grows by one entry so
  // that it can be split.
  void InsertEntry(int32_t pos, const uint8_t* key, const uint8_t* reference);
  void DeleteEntry(int32_t pos);
  // The entries become `count` entries of `source` from `start`.
  void CopyFrom(const TMRVBTreePage& source, int32_t start, int32_t count);
  // Appends `count` entries of `source` from `start`.
  void AppendFrom(const TMRVBTreePage& source, int32_t start, int32_t count);
  void UpdateKey(int32_t pos, const uint8_t* key);
  void UpdateReference(int32_t pos, const uint8_t* reference);

 private:
  TMRVBTreePage(TMRVPageManager& pageManager, TMRVPage* page, int32_t leafReferenceSize)
      : TMRVPageController(page), FPageManager(&pageManager), FLeafReferenceSize(leafReferenceSize) {}
  void CheckLayout() const;
  // Makes the buffer hold `count` entries.
  void Reserve(int32_t count);

  TMRVPageManager* FPageManager = nullptr;
  int32_t FLeafReferenceSize = 0;
};

}  // namespace veltrane
