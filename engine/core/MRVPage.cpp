/*
 * Maps page-type codes to names, reads and writes the page header field by field, and steps a
 * page's change counter. The field order in Load and Store matches the offsets the header
 * declares, so code that reads single fields at those offsets agrees with them. MRVInitPage zeroes
 * the whole buffer, then Store writes a default header of the given type over its start. Load and
 * Store touch only the header bytes, never the page data after them.
 */
#include "core/MRVPage.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "base/MRVSystem.h"

namespace veltrane {
namespace {

constexpr std::array<std::string_view, 13> kPageTypeNames = {
    "Unknown Page",      "Empty Page",        "EAM Page",           "PFS Page",
    "FileSystemDirectory Page", "ActiveSessionList Page", "TableList Page", "TableLocks Page",
    "TableMetaData Page", "TableMostUpdated Page", "TableRecord Page", "TableBlob Page",
    "TableIndex Page"};

}  // namespace

std::string MRVPageTypeName(uint16_t pageType) {
  // Codes 0 to 12 index the table; kAnyPageType (255) and every other code get the formatted text
  // instead.
  if (pageType < kPageTypeNames.size()) return std::string(kPageTypeNames[pageType]);
  const TMRVFormatArg args[] = {pageType};
  return MRVFormat(errors::UnknownPageType.Text, args);
}

TMRVDiskPageHeader TMRVDiskPageHeader::Load(std::span<const uint8_t> page) {
  TMRVByteReader r(page.first(std::min<size_t>(page.size(), kPageHeaderSize)));
  TMRVDiskPageHeader h;
  const auto signature = r.ReadBytes(4);
  std::copy(signature.begin(), signature.end(), h.Signature);
  h.State = r.Read<int32_t>();
  h.PageType = r.Read<uint16_t>();
  h.NextPageNo = r.Read<int32_t>();
  h.CRC32 = r.Read<uint32_t>();
  h.CRCType = r.Read<uint8_t>();
  h.HashType = r.Read<uint8_t>();
  h.CipherType = r.Read<uint8_t>();
  h.MACType = r.Read<uint8_t>();
  h.ObjectID = r.Read<int32_t>();
  h.RecordPageNo = r.Read<int32_t>();
  h.RecordItemNo = r.Read<uint16_t>();
  return h;
}

void TMRVDiskPageHeader::Store(std::span<uint8_t> page) const {
  std::vector<uint8_t> out;
  out.reserve(kPageHeaderSize);
  TMRVByteWriter w(out);
  w.WriteBytes(Signature);
  w.Write(State);
  w.Write(PageType);
  w.Write(NextPageNo);
  w.Write(CRC32);
  w.Write(CRCType);
  w.Write(HashType);
  w.Write(CipherType);
  w.Write(MACType);
  w.Write(ObjectID);
  w.Write(RecordPageNo);
  w.Write(RecordItemNo);
  // The fields fill 32 bytes (4+4+2+4+4+1+1+1+1+4+4+2), so 8 zero bytes pad the header out to
  // kPageHeaderSize.
  w.WriteZeros(kPageHeaderSize - w.Position());
  // `page` must hold at least kPageHeaderSize bytes for first() to be valid.
  std::copy(out.begin(), out.end(), page.first(kPageHeaderSize).begin());
}

void MRVInitPage(std::span<uint8_t> page, uint16_t pageType) {
  std::fill(page.begin(), page.end(), uint8_t{0});
  TMRVDiskPageHeader header;
  header.PageType = pageType;
  header.Store(page);
}

int32_t MRVNextPageState(int32_t state) {
  // Damaged or released values start over as well.
  if (state < 0 || state >= kPageStateWrapAt) return 0;
  // Example: 5 gives 6, and kPageStateWrapAt - 1 gives kPageStateWrapAt, which the next call turns
  // into 0.
  return state + 1;
}

int32_t MRVNewPageState() { return static_cast<int32_t>(MRVRandom(kPageStateStartLimit)); }

}  // namespace veltrane
