/*
 * Implements two kinds of file stored as chains of pages of one page type. Both use TChainGuard
 * and WalkChain to follow a chain safely, and both use TMRVInternalFileHeader at the start of the
 * first page's data. The transacted file works on pages fetched from the page manager inside a
 * session, marks changed pages dirty, and sizes its chain from the header on each call. The
 * direct-access file reads the chain once when opened and keeps the page numbers and the usable
 * size in FPages and FSize. It then reads, writes and locks regions by page offset, without
 * fetching pages. Every operation except creation, opening and deletion by start page needs an
 * open file, which CheckOpened enforces through FStartPageNo.
 */
#include "storage/MRVInternalFiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>

#include "base/MRVBitsArray.h"
#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "storage/MRVDiskPageManager.h"

namespace veltrane {
namespace {

// Largest stored size whose bytes plus the header still fit in an int32_t, so page counts and
// capacities derived from it cannot overflow 32 bits.
constexpr int64_t kMaxInternalFileSize = std::numeric_limits<int32_t>::max() - kInternalFileHeaderSize;

// Follows a chain and refuses a damaged one: a page beyond the file or a page
// met twice (a chain running in a circle), so no walk takes more steps than
// the file has pages. The page manager's count of the file's pages is asked
// again before a page beyond it is refused, as the file may have grown since.
// The pages of a short chain (the usual) are remembered in a list, those of a
// longer one in a bitmap.
class TChainGuard {
 public:
  // The first bound comes from the manager's cached MaxChainLength. CurrentMaxChainLength is asked
  // only when a page number reaches that bound.
  explicit TChainGuard(TMRVPageManager& pageManager)
      : LPageManager(pageManager), FPageCount(pageManager.MaxChainLength()) {}
  void Visit(int32_t pageNo) {
    if (pageNo >= FPageCount) Extend(LPageManager.CurrentMaxChainLength());
    // The error carries FWalked, the number of pages accepted before the bad one.
    if (pageNo < 0 || pageNo >= FPageCount || Seen(pageNo)) MRVRaise(errors::ChainPageMissing, FWalked);
    // FWalked is also the next free slot in FListed while the walk is short.
    if (FWalked < kListed) {
      FListed[static_cast<size_t>(FWalked)] = pageNo;
    } else {
      // On the 17th page (FWalked 16), the bitmap is sized and filled from the list. Seen still
      // used the list for this page, because it switches to the bitmap only once FWalked exceeds
      // 16.
      if (FWalked == kListed) {
        FSeen.SetSize(FPageCount);
        for (const int32_t listed : FListed) FSeen.SetBit(listed, true);
      }
      FSeen.SetBit(pageNo, true);
    }
    ++FWalked;
  }
  int32_t Walked() const { return FWalked; }
  void Extend(int32_t pageCount) {
    if (pageCount <= FPageCount) return;
    // The bitmap exists only after the switch. Before that, only the bound is raised, and the
    // later SetSize in Visit picks it up.
    if (FWalked > kListed) FSeen.SetSize(pageCount);
    FPageCount = pageCount;
  }

 private:
  static constexpr int32_t kListed = 16;
  bool Seen(int32_t pageNo) const {
    if (FWalked > kListed) return FSeen.GetBit(pageNo);
    // Linear search over at most 16 entries, limited to the slots filled so far.
    return std::find(FListed.begin(), FListed.begin() + FWalked, pageNo) != FListed.begin() + FWalked;
  }

  TMRVPageManager& LPageManager;
  // Page numbers at or above this are treated as beyond the file.
  int32_t FPageCount;
  std::array<int32_t, kListed> FListed{};
  TMRVBitsArray FSeen;
  // Number of pages visited so far. It also decides whether the list or the bitmap is in use.
  int32_t FWalked = 0;
};

// The page numbers of a chain from `first` on, at most `wanted` of them (-1:
// to its end).
TMRVPageNumbers WalkChain(int32_t first, int32_t wanted, TChainGuard& guard,
                          const std::function<int32_t(int32_t)>& nextOf) {
  TMRVPageNumbers pages;
  // nextOf reads the page and answers its successor. The walk ends at kNoPageNo or at the wanted
  // count.
  for (int32_t pageNo = first; pageNo != kNoPageNo; pageNo = nextOf(pageNo)) {
    guard.Visit(pageNo);
    pages.push_back(pageNo);
    // wanted -1 never stops the loop early. With wanted 0 the first page is still visited and
    // returned, because the check comes after the push.
    if (wanted >= 0 && static_cast<int32_t>(pages.size()) >= wanted) break;
  }
  return pages;
}

}  // namespace

// Byte 0, the header size that Store writes, is not read back. Bytes 1 to 4 and 5 to 8 are
// little-endian sizes, and byte 9 is the algorithm.
TMRVInternalFileHeader TMRVInternalFileHeader::Load(const uint8_t* data) {
  TMRVInternalFileHeader h;
  h.StoredSize = MRVLoadLE<int32_t>(data + 1);
  h.ContentSize = MRVLoadLE<int32_t>(data + 5);
  h.Algorithm = static_cast<TMRVCompressionAlgorithm>(data[9]);
  return h;
}

void TMRVInternalFileHeader::Store(uint8_t* data) const {
  data[0] = kInternalFileHeaderSize;
  MRVStoreLE(data + 1, StoredSize);
  MRVStoreLE(data + 5, ContentSize);
  data[9] = static_cast<uint8_t>(Algorithm);
}

// Ceiling of (stored bytes + header) / page data size, at least 1. With 4000 data bytes per page,
// stored 3990 gives 4000 bytes and 1 page. Stored 3991 gives 2 pages. A negative size counts as 0,
// giving 1 page.
int32_t MRVInternalFilePageCount(int64_t storedSize, uint16_t pageDataSize) {
  const int64_t bytes = std::max<int64_t>(storedSize, 0) + kInternalFileHeaderSize;
  return static_cast<int32_t>(std::max<int64_t>(1, (bytes + pageDataSize - 1) / pageDataSize));
}

// ---- transacted file ----

TMRVInternalDBTransactedAccessFile::TMRVInternalDBTransactedAccessFile(TMRVDiskPageManager& pageManager,
                                                                       uint16_t pageType)
    : LPageManager(pageManager), FPageType(pageType) {}

void TMRVInternalDBTransactedAccessFile::CheckOpened(const char* operation) const {
  // The operation name goes into the error so the failing call can be told apart.
  if (FStartPageNo == kNoPageNo) MRVRaise(errors::ClosedInternalFile, operation);
}

// Refuses while a file is open. The new page gets an all-zero header: sizes 0 and no compression.
void TMRVInternalDBTransactedAccessFile::CreateFile(int32_t sessionID) {
  if (FStartPageNo != kNoPageNo) MRVRaise(errors::InternalFileExists, FStartPageNo);
  TMRVFixedPage page(LPageManager, LPageManager.AddPage(sessionID, FPageType));
  TMRVInternalFileHeader{}.Store(page->Data());
  FStartPageNo = page->PageNo();
}

// Reads nothing, so a bad start page is found only by the first later call.
void TMRVInternalDBTransactedAccessFile::OpenFile(int32_t startPageNo) { FStartPageNo = startPageNo; }

// The whole chain is gathered before any page is removed, so every next link is read from a page
// that still exists.
void TMRVInternalDBTransactedAccessFile::DeleteFile(int32_t sessionID, int32_t startPageNo) {
  const int32_t first = startPageNo == kNoPageNo ? FStartPageNo : startPageNo;
  if (first == kNoPageNo) MRVRaise(errors::ClosedInternalFile, "DeleteFile");
  TChainGuard guard(LPageManager);
  const TMRVPageNumbers pages = WalkChain(first, -1, guard, [&](int32_t pageNo) {
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, FPageType, false));
    return page->NextPageNo();
  });
  for (const int32_t pageNo : pages) LPageManager.RemovePage(sessionID, pageNo);
  // Only deleting this file's own chain closes it. Deleting another chain by start page leaves
  // this file open.
  if (first == FStartPageNo) FStartPageNo = kNoPageNo;
}

TMRVInternalFileHeader TMRVInternalDBTransactedAccessFile::ReadHeader(int32_t sessionID, bool synchronizeAllowed,
                                                                      bool* reloaded) {
  // reloaded receives the page's Reloaded flag, which GetFileSize passes on as fileWasChanged.
  TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, FStartPageNo, FPageType, synchronizeAllowed));
  if (reloaded != nullptr) *reloaded = page->Reloaded();
  const TMRVInternalFileHeader header = TMRVInternalFileHeader::Load(page->Data());
  // The chain cannot hold more than the file's pages: larger sizes are damage.
  const auto capacity = [&](int32_t pages) {
    return int64_t{pages} * LPageManager.PageDataSize() - kInternalFileHeaderSize;
  };
  // The cached bound is tried first. The manager's current count is asked only when the size
  // exceeds it. For example, with 4000 data bytes and 100 pages, any stored size above 399990
  // fails the first test.
  if (header.StoredSize < 0 ||
      (header.StoredSize > capacity(LPageManager.MaxChainLength()) &&
       header.StoredSize > capacity(LPageManager.CurrentMaxChainLength()))) {
    MRVRaise(errors::InternalFileSizeInvalid, FStartPageNo, header.StoredSize);
  }
  if (header.ContentSize < 0) MRVRaise(errors::InternalFileSizeInvalid, FStartPageNo, header.ContentSize);
  return header;
}

void TMRVInternalDBTransactedAccessFile::GetFileSize(int32_t sessionID, int32_t& size, int32_t& decompressedSize,
                                                     TMRVCompressionAlgorithm& compressionAlgorithm,
                                                     bool& fileWasChanged, bool synchronizeAllowed) {
  CheckOpened("GetSize");
  const TMRVInternalFileHeader header = ReadHeader(sessionID, synchronizeAllowed, &fileWasChanged);
  // All three values come from one header read, so they belong together.
  size = header.StoredSize;
  decompressedSize = header.ContentSize;
  compressionAlgorithm = header.Algorithm;
}

int32_t TMRVInternalDBTransactedAccessFile::GetSize(int32_t sessionID) {
  CheckOpened("GetSize");
  // Always allows synchronizing, unlike the other readers, which pass the caller's flag.
  return ReadHeader(sessionID, true).ContentSize;
}

// Visits the chain page by page for content bytes [0, size): `piece` gets
// each fixed page, the offset in its data, the content position and the
// byte count there.
template <class TPiece>
void TMRVInternalDBTransactedAccessFile::VisitChain(int32_t sessionID, size_t size, bool synchronizeAllowed,
                                                    TPiece&& piece) {
  // The guard bounds the walk, so a chain running in a circle raises instead of looping.
  TChainGuard guard(LPageManager);
  const uint16_t dataSize = LPageManager.PageDataSize();
  int32_t pageNo = FStartPageNo;
  size_t done = 0;
  // Content starts after the header on the first page and at offset 0 on every later page.
  uint32_t offset = kInternalFileHeaderSize;
  for (;;) {
    guard.Visit(pageNo);
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, FPageType, synchronizeAllowed));
    // For example, with 4000 data bytes and size 5000, the first page gives 3990 bytes at offset
    // 10 and the second gives 1010 at offset 0.
    const size_t count = std::min<size_t>(dataSize - offset, size - done);
    // With size 0 the first page is still fetched and visited, but piece is never called.
    if (count > 0) piece(*page, offset, done, count);
    done += count;
    if (done >= size) return;
    pageNo = page->NextPageNo();
    // The chain ended before size bytes were covered. The error reports how many pages were
    // walked.
    if (pageNo == kNoPageNo) MRVRaise(errors::ChainPageMissing, guard.Walked());
    offset = 0;
  }
}

void TMRVInternalDBTransactedAccessFile::ReadChain(int32_t sessionID, std::span<uint8_t> bytes,
                                                   bool synchronizeAllowed) {
  VisitChain(sessionID, bytes.size(), synchronizeAllowed, [&](TMRVPage& page, uint32_t offset, size_t at, size_t count) {
    std::memcpy(bytes.data() + at, page.Data() + offset, count);
  });
}

void TMRVInternalDBTransactedAccessFile::WriteChain(int32_t sessionID, std::span<const uint8_t> bytes) {
  // Fetches without synchronizing. Every touched page is marked dirty so the session's commit
  // writes it.
  VisitChain(sessionID, bytes.size(), false, [&](TMRVPage& page, uint32_t offset, size_t at, size_t count) {
    std::memcpy(page.Data() + offset, bytes.data() + at, count);
    page.SetDirty();
  });
}

void TMRVInternalDBTransactedAccessFile::SetFileSize(int32_t sessionID, int32_t newSize, int32_t decompressedSize,
                                                     TMRVCompressionAlgorithm compressionAlgorithm) {
  CheckOpened("SetSize");
  // Checked before any page is added, so a refused size leaves the chain untouched.
  if (newSize < 0 || newSize > kMaxInternalFileSize) MRVRaise(errors::InternalFileTooLarge, newSize);
  // For example, with 4000 data bytes, newSize 10000 needs 10010 bytes, which is 3 pages.
  const int32_t wanted = MRVInternalFilePageCount(newSize, LPageManager.PageDataSize());
  TChainGuard guard(LPageManager);

  // Walk (and, where the chain ends early, grow) to the page that becomes the last one.
  int32_t tail = kNoPageNo;
  // kept counts the current page as well, so the first page is page 1 of wanted.
  for (int32_t pageNo = FStartPageNo, kept = 1;; ++kept) {
    guard.Visit(pageNo);
    TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, FPageType, false));
    int32_t next = page->NextPageNo();
    // The page that becomes last has its link cut. Whatever followed it becomes the tail to
    // release.
    if (kept == wanted) {
      if (next != kNoPageNo) {
        page->SetNextPageNo(kNoPageNo);
        page->SetDirty();
        tail = next;
      }
      break;
    }
    // The chain is shorter than wanted, so a new page is added and linked after the current one.
    if (next == kNoPageNo) {
      TMRVFixedPage added(LPageManager, LPageManager.AddPage(sessionID, FPageType));
      next = added->PageNo();
      page->SetNextPageNo(next);
      page->SetDirty();
      // Raises the guard's bound so the new page number passes the next Visit.
      guard.Extend(LPageManager.CurrentMaxChainLength());  // the file grew
    }
    pageNo = next;
  }
  // The pages cut off the chain go back to the free-space map at the commit.
  if (tail != kNoPageNo) {
    // The tail walk shares the guard with the kept part. A tail that links back into the kept
    // pages is therefore caught as a repeat.
    const TMRVPageNumbers dropped = WalkChain(tail, -1, guard, [&](int32_t pageNo) {
      TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, pageNo, FPageType, false));
      return page->NextPageNo();
    });
    for (const int32_t pageNo : dropped) LPageManager.RemovePage(sessionID, pageNo);
  }
  // The header is written last, after the chain has its final length.
  TMRVFixedPage first(LPageManager, LPageManager.GetPage(sessionID, FStartPageNo, FPageType, false));
  TMRVInternalFileHeader{newSize, decompressedSize, compressionAlgorithm}.Store(first->Data());
  first->SetDirty();
}

void TMRVInternalDBTransactedAccessFile::ReadFile(int32_t sessionID, std::span<uint8_t> buffer,
                                                  bool synchronizeAllowed) {
  CheckOpened("ReadFile");
  const TMRVInternalFileHeader header = ReadHeader(sessionID, synchronizeAllowed);
  const auto count = static_cast<int64_t>(buffer.size());
  // A buffer larger than the content raises. A smaller one receives only the content's first
  // bytes.
  if (header.ContentSize < count) MRVRaise(errors::CannotReadInternalFile, header.ContentSize, count);
  if (header.Algorithm == TMRVCompressionAlgorithm::acaNone) {
    // Uncompressed content is the stored bytes, so only buffer.size() bytes are copied straight
    // from the chain.
    ReadChain(sessionID, buffer, synchronizeAllowed);
    return;
  }
  // Compressed content is read in full, decompressed to ContentSize, and then its prefix is
  // copied.
  TMRVBytes stored(static_cast<size_t>(header.StoredSize));
  ReadChain(sessionID, stored, synchronizeAllowed);
  TMRVBytes content;
  if (!MRVDecompressBuffer(header.Algorithm, stored, header.ContentSize, content)) {
    MRVRaise(errors::TableFileDecompressionError, MRVLastCompressionMessage());
  }
  // Decompression may yield fewer bytes than the header's content size, so the length is checked
  // again.
  if (static_cast<int64_t>(content.size()) < count) {
    MRVRaise(errors::CannotReadInternalFile, static_cast<int64_t>(content.size()), count);
  }
  std::copy_n(content.begin(), buffer.size(), buffer.begin());
}

TMRVBytes TMRVInternalDBTransactedAccessFile::ReadAll(int32_t sessionID, bool synchronizeAllowed) {
  CheckOpened("ReadFile");
  // The header is read here for the size and again inside ReadFile.
  TMRVBytes content(static_cast<size_t>(ReadHeader(sessionID, synchronizeAllowed).ContentSize));
  ReadFile(sessionID, content, synchronizeAllowed);
  return content;
}

bool TMRVInternalDBTransactedAccessFile::CommittedStamp(int32_t sessionID, TMRVInternalFileStamp& stamp,
                                                        bool synchronizeAllowed) {
  CheckOpened("ReadFile");
  TMRVFixedPage page(LPageManager, LPageManager.GetPage(sessionID, FStartPageNo, FPageType, synchronizeAllowed));
  // The session's own changed copy: not committed yet.
  if (page->IsDirty()) return false;
  // PageState comes from the same fetched first page that the dirty test used.
  stamp.PageState = page->State();
  stamp.Header = ReadHeader(sessionID, synchronizeAllowed);
  return true;
}

void TMRVInternalDBTransactedAccessFile::WriteFile(int32_t sessionID, std::span<const uint8_t> buffer,
                                                   TMRVCompressionAlgorithm algorithm, int compressionMode) {
  CheckOpened("WriteFile");
  // The raw length is checked before compressing, and the compressed length is checked again at
  // 299.
  if (static_cast<int64_t>(buffer.size()) > kMaxInternalFileSize) {
    MRVRaise(errors::InternalFileTooLarge, static_cast<int64_t>(buffer.size()));
  }
  // An empty content needs no coder (and a coder refuses empty input).
  if (buffer.empty()) algorithm = TMRVCompressionAlgorithm::acaNone;
  std::span<const uint8_t> stored = buffer;
  TMRVBytes compressed;
  if (algorithm != TMRVCompressionAlgorithm::acaNone) {
    if (!MRVCompressBuffer(algorithm, compressionMode, buffer, compressed)) {
      MRVRaise(errors::TableFileCompressionError);
    }
    if (static_cast<int64_t>(compressed.size()) > kMaxInternalFileSize) {
      MRVRaise(errors::InternalFileTooLarge, static_cast<int64_t>(compressed.size()));
    }
    stored = compressed;
  }
  // The chain is sized and the header written before the bytes are copied, so WriteChain always
  // finds enough pages.
  SetFileSize(sessionID, static_cast<int32_t>(stored.size()), static_cast<int32_t>(buffer.size()), algorithm);
  WriteChain(sessionID, stored);
}

void TMRVInternalDBTransactedAccessFile::InitFileHeader(int32_t sessionID) {
  if (FStartPageNo == kNoPageNo) MRVRaise(errors::InvalidPageNumberOnInit);
  // CRC errors are ignored only while the first page is fetched, and with any page type accepted.
  // The earlier setting is restored on success and on exception alike.
  const bool ignore = LPageManager.IgnoreCRCErrors();
  LPageManager.SetIgnoreCRCErrors(true);
  TMRVPage* fixed = nullptr;
  try {
    fixed = LPageManager.GetPage(sessionID, FStartPageNo, kAnyPageType, false);
  } catch (...) {
    LPageManager.SetIgnoreCRCErrors(ignore);
    throw;
  }
  LPageManager.SetIgnoreCRCErrors(ignore);
  TMRVFixedPage page(LPageManager, fixed);
  // All data bytes are cleared. The page is then re-marked with this file's page type and given an
  // empty file header.
  std::memset(page->Data(), 0, page->DataSize());
  page->InitHeader(FPageType);
  TMRVInternalFileHeader{}.Store(page->Data());
  page->SetDirty();
}

bool TMRVInternalDBTransactedAccessFile::LockFile() {
  CheckOpened("LockFile");
  // Locks byte 0 of the first page. LockByte uses offsets that start past the page header, so the
  // two never lock the same byte.
  return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TMRVInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// ---- direct-access file ----

TMRVInternalDBDirectAccessFile::TMRVInternalDBDirectAccessFile(TMRVDiskPageManager& pageManager, uint16_t pageType)
    : LPageManager(pageManager), FPageType(pageType) {}

void TMRVInternalDBDirectAccessFile::CheckOpened(const char* operation) const {
  if (FStartPageNo == kNoPageNo) MRVRaise(errors::ClosedDirectFile, operation);
}

int32_t TMRVInternalDBDirectAccessFile::CreateFile(int32_t size) {
  if (FStartPageNo != kNoPageNo) MRVRaise(errors::DirectFileExists, FStartPageNo);
  // Size limits match the transacted file, so page counts cannot overflow.
  if (size < 0 || size > kMaxInternalFileSize) MRVRaise(errors::InternalFileTooLarge, size);
  const int32_t count = MRVInternalFilePageCount(size, LPageManager.PageDataSize());
  TMRVPageNumbers pages;
  {
    // The file is built in the system session, and its pages have encryption disabled.
    TMRVFixedPage first(LPageManager, LPageManager.AddPage(kSystemSessionID, FPageType));
    first->SetEncryptionEnabled(false);
    // Header stored size is the fixed size. Content size stays 0 and no compression is used.
    TMRVInternalFileHeader{size, 0, TMRVCompressionAlgorithm::acaNone}.Store(first->Data());
    pages.push_back(first->PageNo());
  }
  // Each new page is linked from the previous one, which is fetched again by its number.
  while (static_cast<int32_t>(pages.size()) < count) {
    TMRVFixedPage added(LPageManager, LPageManager.AddPage(kSystemSessionID, FPageType));
    added->SetEncryptionEnabled(false);
    TMRVFixedPage previous(LPageManager, LPageManager.GetPage(kSystemSessionID, pages.back(), FPageType, false));
    previous->SetNextPageNo(added->PageNo());
    pages.push_back(added->PageNo());
  }
  // The file's state is set only after every page exists. An exception on the way leaves it
  // closed.
  FStartPageNo = pages.front();
  FSize = size;
  FPages = std::move(pages);
  return FStartPageNo;
}

void TMRVInternalDBDirectAccessFile::OpenFile(int32_t startPageNo) {
  const uint16_t dataSize = LPageManager.PageDataSize();
  // Page header plus file header, read straight from disk. The file header therefore sits at
  // kPageHeaderSize.
  std::array<uint8_t, kPageHeaderSize + kInternalFileHeaderSize> first{};
  LPageManager.ReadPageRegion(first, startPageNo, 0);
  const TMRVDiskPageHeader header = TMRVDiskPageHeader::Load(first);
  if (header.PageType != FPageType) MRVRaise(errors::DirectFileInvalidPageType, header.PageType, FPageType);
  const int32_t size = TMRVInternalFileHeader::Load(first.data() + kPageHeaderSize).StoredSize;
  if (size < 0) MRVRaise(errors::InternalFileSizeInvalid, startPageNo, size);

  std::array<uint8_t, kPageHeaderSize> bytes{};
  TChainGuard guard(LPageManager);
  // The walk stops at the page count the size needs, and every page's type is checked.
  TMRVPageNumbers pages = WalkChain(startPageNo, MRVInternalFilePageCount(size, dataSize), guard, [&](int32_t pageNo) {
        LPageManager.ReadPageRegion(bytes, pageNo, 0);
        const TMRVDiskPageHeader h = TMRVDiskPageHeader::Load(bytes);
        if (h.PageType != FPageType) MRVRaise(errors::DirectFileInvalidPageType, h.PageType, FPageType);
        return h.NextPageNo;
      });
  // A chain that ends early holds only what its pages can.
  const int64_t capacity = int64_t{static_cast<int32_t>(pages.size())} * dataSize - kInternalFileHeaderSize;
  FSize = static_cast<int32_t>(std::min<int64_t>(size, capacity));
  FPages = std::move(pages);
  FStartPageNo = startPageNo;
}

// Trusts the layout as given. No page is read and nothing is checked.
void TMRVInternalDBDirectAccessFile::OpenFile(const TMRVDirectFileLayout& layout) {
  FPages = layout.Pages;
  FSize = layout.Size;
  FStartPageNo = layout.StartPageNo;
}

TMRVDirectFileLayout TMRVInternalDBDirectAccessFile::Layout() const {
  CheckOpened("Layout");
  return {FStartPageNo, FSize, FPages};
}

void TMRVInternalDBDirectAccessFile::CloseFile() {
  FStartPageNo = kNoPageNo;
  FSize = 0;
  FPages.clear();
}

// Next links are read from the page headers on disk, not through the page cache.
void TMRVInternalDBDirectAccessFile::DeleteFile(int32_t startPageNo) {
  const int32_t first = startPageNo == kNoPageNo ? FStartPageNo : startPageNo;
  if (first == kNoPageNo) MRVRaise(errors::ClosedDirectFile, "DeleteFile");
  std::array<uint8_t, kPageHeaderSize> bytes{};
  TChainGuard guard(LPageManager);
  const TMRVPageNumbers pages = WalkChain(first, -1, guard, [&](int32_t pageNo) {
    LPageManager.ReadPageRegion(bytes, pageNo, 0);
    return TMRVDiskPageHeader::Load(bytes).NextPageNo;
  });
  for (const int32_t pageNo : pages) LPageManager.RemovePage(kSystemSessionID, pageNo);
  // Only deleting this file's own chain resets its state.
  if (first == FStartPageNo) CloseFile();
}

int32_t TMRVInternalDBDirectAccessFile::GetSize() const {
  CheckOpened("GetSize");
  return FSize;
}

void TMRVInternalDBDirectAccessFile::Locate(int32_t byteNo, int32_t& pageNo, uint32_t& pageOffset) const {
  // Content bytes follow the header. For example, with 4000 data bytes, byteNo 3995 gives 4005,
  // which is FPages[1], at offset kPageHeaderSize + 5.
  const int64_t at = int64_t{byteNo} + kInternalFileHeaderSize;
  const uint16_t dataSize = LPageManager.PageDataSize();
  pageNo = FPages[static_cast<size_t>(at / dataSize)];
  // The offset counts from the start of the page, including its header, as ReadPageRegion expects.
  pageOffset = static_cast<uint32_t>(kPageHeaderSize + at % dataSize);
}

// Calls piece(pageNo, pageOffset, bufferOffset, count) for each page's share
// of content bytes [position, position + count).
template <class F>
void TMRVInternalDBDirectAccessFile::ForEachPiece(int32_t position, size_t count, F&& piece) const {
  const uint16_t dataSize = LPageManager.PageDataSize();
  size_t done = 0;
  while (done < count) {
    int32_t pageNo = 0;
    uint32_t pageOffset = 0;
    Locate(static_cast<int32_t>(position + static_cast<int64_t>(done)), pageNo, pageOffset);
    // Each piece ends at the page's data end. Continuing the example, from offset kPageHeaderSize
    // + 5 at most 3995 bytes fit on that page.
    const size_t n = std::min<size_t>(count - done, kPageHeaderSize + dataSize - pageOffset);
    piece(pageNo, pageOffset, done, n);
    done += n;
  }
}

void TMRVInternalDBDirectAccessFile::ReadBuffer(std::span<uint8_t> buffer, int32_t position) {
  CheckOpened("DirectReadBuffer");
  const int64_t end = int64_t{position} + static_cast<int64_t>(buffer.size());
  // A position equal to FSize is accepted for an empty read. Only a read past the end raises.
  if (position < 0 || position > FSize) MRVRaise(errors::DirectSeekBeyondSize, FSize, position);
  if (end > FSize) MRVRaise(errors::DirectSeekBeyondSize, FSize, end);
  ForEachPiece(position, buffer.size(), [&](int32_t pageNo, uint32_t pageOffset, size_t at, size_t n) {
    LPageManager.ReadPageRegion(buffer.subspan(at, n), pageNo, pageOffset);
  });
}

void TMRVInternalDBDirectAccessFile::WriteBuffer(std::span<const uint8_t> buffer, int32_t position) {
  CheckOpened("DirectWriteBuffer");
  if (position < 0 || position > FSize) MRVRaise(errors::DirectSeekBeyondSize, FSize, position);
  // The direct file never grows, so writing past FSize raises rather than extending the chain.
  if (int64_t{position} + static_cast<int64_t>(buffer.size()) > FSize) {
    MRVRaise(errors::DirectWriteAfterEnd, FSize, position, static_cast<int64_t>(buffer.size()));
  }
  ForEachPiece(position, buffer.size(), [&](int32_t pageNo, uint32_t pageOffset, size_t at, size_t n) {
    LPageManager.WritePageRegion(buffer.subspan(at, n), pageNo, pageOffset);
  });
}

bool TMRVInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TMRVInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// The page and offset of a byte of the file that a lock is taken on.
void TMRVInternalDBDirectAccessFile::LocateLockByte(const char* operation, int32_t byteNo, int32_t& pageNo,
                                                    uint32_t& offset) {
  CheckOpened(operation);
  // Unlike ReadBuffer, byteNo must name an existing byte, so byteNo equal to FSize raises.
  if (byteNo < 0 || byteNo >= FSize) MRVRaise(errors::DirectSeekBeyondSize, FSize, byteNo);
  Locate(byteNo, pageNo, offset);
}

bool TMRVInternalDBDirectAccessFile::LockByte(int32_t byteNo) {
  int32_t pageNo = 0;
  uint32_t offset = 0;
  LocateLockByte("LockByte", byteNo, pageNo, offset);
  return LPageManager.LockPageByte(pageNo, offset);
}

bool TMRVInternalDBDirectAccessFile::UnlockByte(int32_t byteNo) {
  int32_t pageNo = 0;
  uint32_t offset = 0;
  LocateLockByte("UnlockByte", byteNo, pageNo, offset);
  return LPageManager.UnlockPageByte(pageNo, offset);
}

bool TMRVInternalDBDirectAccessFile::IsByteLocked(int32_t byteNo) {
  CheckOpened("IsByteLocked");
  return IsRegionLocked(byteNo, 1);
}

bool TMRVInternalDBDirectAccessFile::IsRegionLocked(int32_t byteNo, int32_t byteCount) {
  CheckOpened("IsRegionLocked");
  // A non-positive count answers false before any range check.
  if (byteCount <= 0) return false;
  if (byteNo < 0 || int64_t{byteNo} + byteCount > FSize) MRVRaise(errors::DirectSeekBeyondSize, FSize, byteNo);
  bool locked = false;
  ForEachPiece(byteNo, static_cast<size_t>(byteCount), [&](int32_t pageNo, uint32_t pageOffset, size_t, size_t n) {
    // Once a locked piece is found, the short-circuit skips further queries, but the remaining
    // pieces are still located.
    locked = locked || LPageManager.IsPageRegionLocked(pageNo, pageOffset, static_cast<uint32_t>(n));
  });
  return locked;
}

}  // namespace veltrane
