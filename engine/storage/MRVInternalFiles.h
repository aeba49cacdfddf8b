// Internal files: byte streams kept in chains of pages of one page type,
// linked by the pages' NextPageNo and named by their first page. The first 10
// data bytes of the first page are the file header (10, stored size, content
// size before compression, compression algorithm); content byte n lies in the
// chain's page (n + 10) div PageDataSize at data offset (n + 10) mod
// PageDataSize.
//
// A transacted file is read and written through the page cache inside a
// session, so its changes commit and roll back with the session. A
// direct-access file is a fixed-size byte area, written once at creation and
// afterwards read, written and locked in place on disk; its pages are never
// enciphered.
//
// Every chain walk stops after as many pages as the file holds, so a damaged
// chain that runs in a circle is reported instead of followed for ever.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/MRVCompression.h"
#include "base/MRVMemory.h"

namespace veltrane {

class TMRVDiskPageManager;

inline constexpr uint8_t kInternalFileHeaderSize = 10;

struct TMRVInternalFileHeader {
  int32_t StoredSize = 0;
  int32_t ContentSize = 0;
  TMRVCompressionAlgorithm Algorithm = TMRVCompressionAlgorithm::acaNone;

  static TMRVInternalFileHeader Load(const uint8_t* data);
  void Store(uint8_t* data) const;
  bool operator==(const TMRVInternalFileHeader&) const = default;
};

// What tells one committed content of a transacted file from another: the
// change counter of its first page and its header. Every change of the file
// rewrites the first page (its header), and every commit that writes a page
// moves the page's counter, so equal stamps mean equal committed contents.
struct TMRVInternalFileStamp {
  int32_t PageState = 0;
  TMRVInternalFileHeader Header;
  bool operator==(const TMRVInternalFileStamp&) const = default;
};

using TMRVPageNumbers = std::vector<int32_t, TMRVAllocator<int32_t>>;

// Where a direct-access file lies: its first page, its usable size and the
// pages of its chain, as opening it found them.
struct TMRVDirectFileLayout {
  int32_t StartPageNo = -1;
  int32_t Size = 0;
  TMRVPageNumbers Pages;
};

// Pages a file of `storedSize` bytes occupies: never fewer than one.
int32_t MRVInternalFilePageCount(int64_t storedSize, uint16_t pageDataSize);


class TMRVInternalDBTransactedAccessFile {
 public:
  TMRVInternalDBTransactedAccessFile(TMRVDiskPageManager& pageManager, uint16_t pageType);

  int32_t StartPageNo() const { return FStartPageNo; }
  bool IsOpen() const { return FStartPageNo != -1; }
  uint16_t PageType() const { return FPageType; }

  // A new, empty file: one page added in the session.
  void CreateFile(int32_t sessionID);
  void OpenFile(int32_t startPageNo);
  void CloseFile() { FStartPageNo = -1; }
  // Releases every page of the chain in the session (at its commit).
  // `startPageNo` -1 is this file, which is closed then.
  void DeleteFile(int32_t sessionID, int32_t startPageNo = -1);

  // The stored size, the content size, the algorithm, and whether the first
  // page was just read from disk.
  void GetFileSize(int32_t sessionID, int32_t& size, int32_t& decompressedSize,
                   TMRVCompressionAlgorithm& compressionAlgorithm, bool& fileWasChanged, bool synchronizeAllowed);
  // The content size before compression.
  int32_t GetSize(int32_t sessionID);
  // Makes the chain hold `newSize` stored bytes and writes the header.
  // Pages cut off the chain are released in the session.
  void SetFileSize(int32_t sessionID, int32_t newSize, int32_t decompressedSize,
                   TMRVCompressionAlgorithm compressionAlgorithm);
  // Reads the first buffer.size() bytes of the content (decompressed).
  void ReadFile(int32_t sessionID, std::span<uint8_t> buffer, bool synchronizeAllowed);
  // The whole content.
  TMRVBytes ReadAll(int32_t sessionID, bool synchronizeAllowed = true);
  // The stamp of the content as the session sees it (the first page fixed
  // as ReadAll fixes it). False, and no stamp, while the session has changed
  // the file without committing: what it sees then is not a committed content.
  bool CommittedStamp(int32_t sessionID, TMRVInternalFileStamp& stamp, bool synchronizeAllowed = true);
  // Replaces the content, compressed with `algorithm` at `compressionMode`.
  void WriteFile(int32_t sessionID, std::span<const uint8_t> buffer,
                 TMRVCompressionAlgorithm algorithm = TMRVCompressionAlgorithm::acaNone, int compressionMode = 0);
  // Makes the first page a fresh, empty file (rebuilding a damaged table).
  void InitFileHeader(int32_t sessionID);
  // A byte lock on the first byte of the first page.
  bool LockFile();
  bool UnlockFile();

 private:
  void CheckOpened(const char* operation) const;
  TMRVInternalFileHeader ReadHeader(int32_t sessionID, bool synchronizeAllowed, bool* reloaded = nullptr);
  // Copies content bytes [0, size) between the chain and `bytes`.
  void ReadChain(int32_t sessionID, std::span<uint8_t> bytes, bool synchronizeAllowed);
  void WriteChain(int32_t sessionID, std::span<const uint8_t> bytes);
  template <class TPiece>
  void VisitChain(int32_t sessionID, size_t size, bool synchronizeAllowed, TPiece&& piece);

  TMRVDiskPageManager& LPageManager;
  uint16_t FPageType;
  int32_t FStartPageNo = -1;
};

class TMRVInternalDBDirectAccessFile {
 public:
  TMRVInternalDBDirectAccessFile(TMRVDiskPageManager& pageManager, uint16_t pageType);

  int32_t StartPageNo() const { return FStartPageNo; }
  bool IsOpen() const { return FStartPageNo != -1; }

  // Allocates and chains every page of a `size`-byte file in the system
  // session; the pages reach the disk with that session's commit. Answers
  // the first page.
  int32_t CreateFile(int32_t size);
  // Finds the pages of the chain; the usable size is capped by what the
  // chain holds.
  void OpenFile(int32_t startPageNo);
  // Opens the file where an earlier OpenFile found it, without reading the
  // chain again: the pages of a direct-access file never change while it
  // exists.
  void OpenFile(const TMRVDirectFileLayout& layout);
  // Where the open file lies (for the open above).
  TMRVDirectFileLayout Layout() const;
  void CloseFile();
  // Releases every page of the chain in the system session.
  void DeleteFile(int32_t startPageNo = -1);

  int32_t GetSize() const;
  void ReadBuffer(std::span<uint8_t> buffer, int32_t position);
  void WriteBuffer(std::span<const uint8_t> buffer, int32_t position);
  // Byte locks on the first byte of the first page, and on the file byte
  // where content byte `byteNo` lies.
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t byteNo);
  bool UnlockByte(int32_t byteNo);
  bool IsByteLocked(int32_t byteNo);
  bool IsRegionLocked(int32_t byteNo, int32_t byteCount);

 private:
  void CheckOpened(const char* operation) const;
  // The page and the offset inside it of content byte `byteNo`.
  void Locate(int32_t byteNo, int32_t& pageNo, uint32_t& pageOffset) const;
  void LocateLockByte(const char* operation, int32_t byteNo, int32_t& pageNo, uint32_t& offset);
  template <class F>
  void ForEachPiece(int32_t position, size_t count, F&& piece) const;

  TMRVDiskPageManager& LPageManager;
  uint16_t FPageType;
  int32_t FStartPageNo = -1;
  int32_t FSize = 0;
  TMRVPageNumbers FPages;
};

}  // namespace veltrane
