// Helpers of the B-tree tests and benchmark: a table of records in memory
// that serves an index its records, and record and index-definition builders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/MRVCodePage.h"
#include "core/MRVBTreeKeys.h"
#include "core/MRVMetadata.h"

namespace veltrane::test {

// Serves records to an index from a map keyed by page and item number, so the index's reads and
// scans can be checked against what a test stored; Reads counts every read request, found or not.
class FakeIndexTable : public TMRVIndexRecordSource {
 public:
  // Adds a field and lays the record out again; answers the field number.
  int AddField(std::string_view name, TMRVAdvancedFieldType type, int32_t size = 0) {
    TMRVFieldDef& f = Fields.AddCreated();
    f.SetName(name);
    f.SetFieldDefDataType(type, size);
    // Offsets are laid out again after each field, so records built before a later AddField have
    // the old size and must be made anew.
    Fields.RecalcFieldOffsets();
    return Fields.GetCount() - 1;
  }
  int32_t RecordSize() const { return Fields.GetMemoryRecordBufferSize(); }
  const TMRVRecordLayout& Layout() const { return Fields.RecordLayout(); }

  // A record with every field NULL.
  std::vector<uint8_t> NewRecord() const {
    // The buffer starts zeroed, so a NULL field's data bytes are zero as well as its flag being
    // set.
    std::vector<uint8_t> r(static_cast<size_t>(RecordSize()), 0);
    for (int i = 0; i < Fields.GetCount(); ++i) TMRVRecordLayout::SetNull(r.data(), i, true);
    return r;
  }
  void SetNull(std::vector<uint8_t>& r, int field) const {
    TMRVRecordLayout::SetNull(r.data(), field, true);
    // The data bytes are zeroed along with the flag, so records holding the same values compare
    // equal byte for byte.
    std::memset(Layout().FieldData(r.data(), field), 0, static_cast<size_t>(Layout().Field(field).MemorySize));
  }
  void SetInt(std::vector<uint8_t>& r, int field, int32_t v) const {
    TMRVRecordLayout::SetNull(r.data(), field, false);
    std::memcpy(Layout().FieldData(r.data(), field), &v, sizeof v);
  }
  // Windows-1250 text; wide fields take it as UTF-16.
  void SetText(std::vector<uint8_t>& r, int field, std::string_view ansi) const {
    TMRVRecordLayout::SetNull(r.data(), field, false);
    uint8_t* at = Layout().FieldData(r.data(), field);
    const size_t size = static_cast<size_t>(Layout().Field(field).MemorySize);
    std::memset(at, 0, size);
    // Text is cut to fit and the tail stays zero: a wide field keeps at least two zero bytes at
    // its end, and a narrow one keeps one.
    if (IsWideStringType(Layout().Field(field).DataType)) {
      const std::u16string wide = MRVAnsiToWide(ansi);
      std::memcpy(at, wide.data(), std::min(wide.size() * 2, size - 2));
    } else {
      std::memcpy(at, ansi.data(), std::min(ansi.size(), size - 1));
    }
  }

  // Stores a record under the next identity; identities grow in index order.
  TMRVPageItemID Add(const std::vector<uint8_t>& record) {
    // Each page number takes four item numbers. For example, FNext 5 gives page 1, item 1. Because
    // the map orders by page and then item, identity order is the order of Add calls.
    const TMRVPageItemID id{FNext / 4, static_cast<uint16_t>(FNext % 4)};
    ++FNext;
    Records[{id.PageNo, id.PageItemNo}] = record;
    return id;
  }
  // std::map::at throws std::out_of_range for an identity that was removed or never added.
  const std::vector<uint8_t>& Get(const TMRVPageItemID& id) const { return Records.at({id.PageNo, id.PageItemNo}); }
  void Remove(const TMRVPageItemID& id) { Records.erase({id.PageNo, id.PageItemNo}); }

  // The first argument is ignored. The buffer must hold RecordSize bytes. A removed identity
  // answers false and leaves the buffer untouched.
  bool ReadIndexRecord(int32_t, const TMRVPageItemID& id, uint8_t* buffer) override {
    ++Reads;
    const auto it = Records.find({id.PageNo, id.PageItemNo});
    if (it == Records.end()) return false;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return true;
  }
  void ScanIndexRecords(int32_t, const std::function<void(const TMRVPageItemID&, const uint8_t*)>& visit) override {
    // Records are visited in identity order, which is the order they were added.
    for (const auto& [key, record] : Records) visit(TMRVPageItemID{key.first, key.second}, record.data());
  }

  TMRVFieldDefs Fields;
  std::map<std::pair<int32_t, uint16_t>, std::vector<uint8_t>> Records;
  int64_t Reads = 0;

 private:
  int32_t FNext = 0;
};

struct IndexColumnSpec {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
  int32_t MaxIndexedSize = kDefaultMaxIndexedSize;
};

// Replaces every column of the definition; the order of the specs is the order of the key's
// columns.
inline void SetColumns(TMRVIndexDef& def, const std::vector<IndexColumnSpec>& columns) {
  def.FIndexColumns.clear();
  for (const auto& c : columns) def.FIndexColumns.push_back({c.Name, c.Descending, c.CaseInsensitive, c.MaxIndexedSize});
}

}  // namespace veltrane::test
