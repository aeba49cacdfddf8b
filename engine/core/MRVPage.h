// Pages of a database file: the 40-byte page header that starts every page,
// the page types with their names, and the rules for a page's change counter.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veltrane {

inline constexpr uint16_t kPageHeaderSize = 40;
// A page number that stands for "no page".
inline constexpr int32_t kNoPageNo = -1;
// A page type a caller gives when any type will do.
inline constexpr uint16_t kAnyPageType = 255;

// The change counter of a page: a page handed out fresh starts below
// kPageStateStartLimit; every write increases it and wraps to 0 after
// kPageStateWrapAt, so a written page never carries a value above that.
// kReleasedPageState marks a released page or one whose read failed.
inline constexpr int32_t kPageStateStartLimit = 0x3FFFFFFF;
inline constexpr int32_t kPageStateWrapAt = 0x7FFFFFFC;
inline constexpr int32_t kReleasedPageState = 0x7FFFFFFF;

enum TMRVPageType : uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
};

// "PFS Page", "TableRecord Page", ...; any other code gives
// "Unknown Page Type: (code)".
std::string MRVPageTypeName(uint16_t pageType);

// The page header as stored at the start of every page.
struct TMRVDiskPageHeader {
  uint8_t Signature[4] = {'M', 'R', 'V', 'P'};
  int32_t State = 0;
  uint16_t PageType = ptUnknown;
  int32_t NextPageNo = kNoPageNo;
  uint32_t CRC32 = 0;  // checksum of the page data; used in enciphered databases
  uint8_t CRCType = 0;
  uint8_t HashType = 0;
  uint8_t CipherType = 0;  // cipher the data was enciphered with
  uint8_t MACType = 0;
  int32_t ObjectID = -1;           // owning table of a record page
  int32_t RecordPageNo = kNoPageNo;  // record identity: page number ...
  uint16_t RecordItemNo = 0;        // ... and item within it

  // Field offsets within the header.
  static constexpr size_t kStateOffset = 4;
  static constexpr size_t kPageTypeOffset = 8;
  static constexpr size_t kNextPageNoOffset = 10;
  static constexpr size_t kCRC32Offset = 14;
  static constexpr size_t kCipherTypeOffset = 20;
  static constexpr size_t kObjectIDOffset = 22;

  // Reads the first kPageHeaderSize bytes of `page`.
  static TMRVDiskPageHeader Load(std::span<const uint8_t> page);
  // Writes the header over the first kPageHeaderSize bytes of `page`,
  // reserved bytes zero.
  void Store(std::span<uint8_t> page) const;
};

// Prepares a page buffer as a page fresh in memory: a new header of the given
// type and zero data.
void MRVInitPage(std::span<uint8_t> page, uint16_t pageType = ptUnknown);

// The change counter after one more write of a page.
int32_t MRVNextPageState(int32_t state);
// A start value for a page handed out fresh: at random below kPageStateStartLimit.
int32_t MRVNewPageState();

}  // namespace veltrane
