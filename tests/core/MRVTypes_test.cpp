/*
 * Checks the type tables and the record layout. The first tests look types up by base type,
 * dataset kind, name and DDL keyword, then check storage sizes and the errors for types that have
 * none. The layout tests add fields one at a time and check where each one lands. A null bitmap at
 * the front grows a byte per eight fields and shifts every offset. Memory and disk record sizes
 * are checked, and sizes past 32 bits are refused. A round trip writes a value of every sized
 * type, converts the record to disk form and back, and reads each value again.
 */
#include "core/MRVTypes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ValueTestUtil.h"
#include "base/MRVExcept.h"
#include "core/MRVVariant.h"

using namespace veltrane;
using namespace veltrane::test;

// The expected count of 62 keyword rows catches a row added or removed. Unmapped types give
// aftUnknown or "Unknown", while DatasetKindToAdvancedFieldType raises for ftCursor with the
// kind's numeric value in the message.
TEST(MRVTypeKeywords, LookupsTakeTheFirstMatchingRow) {
  EXPECT_EQ(MRVTypeKeywords().size(), 62u);
  EXPECT_EQ(BaseToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(BaseToAdvancedFieldType(bftDouble), aftDouble);
  EXPECT_EQ(BaseToAdvancedFieldType(bftClob), aftMemo);
  EXPECT_EQ(BaseToAdvancedFieldType(bftBFile), aftUnknown);
  EXPECT_EQ(DatasetKindToAdvancedFieldType(ftFloat), aftDouble);
  EXPECT_EQ(DatasetKindToAdvancedFieldType(ftBCD), aftDouble);
  EXPECT_EQ(DatasetKindToAdvancedFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(DatasetKindToAdvancedFieldType(ftSmallint), aftSmallint);
  EXPECT_EQ(DatasetKindToAdvancedFieldType(ftWord), aftWord);
  EXPECT_EQ(DatasetKindToAdvancedFieldType(ftLargeint), aftLargeint);
  EXPECT_EQ(DatasetKindToAdvancedFieldType(ftOraClob), aftBlob);
  try {
    DatasetKindToAdvancedFieldType(ftCursor);
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30289);
    EXPECT_EQ(e.Text(), "Unknown DataType: '22'");
  }
  struct {
    TMRVBaseFieldType Type;
    const char* Name;
  } names[] = {{bftVarchar, "STRING"}, {bftDouble, "FLOAT"}, {bftSignedInt8, "SHORTINT"}, {bftLogical, "LOGICAL"},
               {bftClob, "MEMO"}, {bftChar, "CHAR"}, {bftUnknown, "Unknown"}, {bftBFile, "Unknown"}};
  for (const auto& n : names) EXPECT_EQ(BaseFieldTypeName(n.Type), n.Name);
  EXPECT_EQ(AdvancedFieldTypeName(aftTimeStamp), "TIMESTAMP");
  EXPECT_EQ(AdvancedFieldTypeName(aftUnknown), "Unknown");

  // FLOAT in DDL: stored as bftDouble, declared aftDouble, named FLOAT.
  const TMRVTypeKeyword* row = MRVFindTypeKeyword("float");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->BaseType, bftDouble);
  EXPECT_EQ(row->DatasetKind, ftFloat);
  EXPECT_EQ(AdvancedFieldTypeName(row->AdvancedType), "FLOAT");
  // Keyword lookup ignores case, as "float" and "VarChar2" show, and returns nullptr for a keyword
  // not in the table.
  EXPECT_EQ(MRVFindTypeKeyword("VarChar2")->AdvancedType, aftString);
  EXPECT_EQ(MRVFindTypeKeyword("NUMBER"), nullptr);
  // AdvancedToDatasetKind reports through its return value whether a kind exists and writes the
  // kind through its reference; for aftUnknown it returns false.
  TMRVDatasetFieldKind kind = ftUnknown;
  EXPECT_TRUE(AdvancedToDatasetKind(aftCardinal, kind));
  EXPECT_EQ(kind, ftLargeint);
  EXPECT_EQ(AdvancedToBaseFieldType(aftGuid), bftChar);
  EXPECT_FALSE(AdvancedToDatasetKind(aftUnknown, kind));
}

// A 10-character bftChar takes 11 bytes and a 10-character bftWideVarchar 22, two bytes per
// character and two more; bftBytes of 4 takes 5. Fixed types ignore the length. A blob slot takes
// 10 bytes in memory, while a bftWideClob takes 6 on disk.
TEST(MRVTypes, DataSizes) {
  EXPECT_EQ(GetDataSize(bftChar, 10), 11);
  EXPECT_EQ(GetDataSize(bftWideVarchar, 10), 22);
  EXPECT_EQ(GetDataSize(bftBytes, 4), 5);
  EXPECT_EQ(GetDataSize(bftExtended, 0), 10);
  EXPECT_EQ(GetDataSize(bftBlob, 0), 10);
  EXPECT_EQ(GetDiskDataSize(bftWideClob, 0), 6);
  EXPECT_EQ(GetDataSize(bftLogical, 0), 2);
  for (auto t : {bftUnknown, bftBFile}) {
    try {
      GetDataSize(t, 0);
      FAIL();
    } catch (const EMRVException& e) {
      EXPECT_EQ(e.NativeError(), 30050);
    }
  }
}

// Sizes computed for texts (SUBSTRING ... FOR 2147483647, long concatenations)
// reach the layout unchecked: a slot or a record that 32-bit offsets cannot
// address is refused with the engine's error instead of overflowing.
TEST(MRVRecordLayout, SlotsAndRecordsPastThirtyTwoBitsAreRefused) {
  const auto code = [](auto&& f) {
    try {
      f();
    } catch (const EMRVException& e) {
      return e.NativeError();
    }
    return 0;
  };
  // The longest accepted bftVarchar length is 2147483646, because the extra byte brings its size
  // to exactly INT32_MAX. One more character raises, and so do 2^30 wide characters, which need
  // 2^31 bytes.
  EXPECT_EQ(GetDataSize(bftVarchar, 2147483646), 2147483647);
  EXPECT_EQ(code([] { GetDataSize(bftVarchar, 2147483647); }), 31107);
  EXPECT_EQ(code([] { GetDataSize(bftWideChar, 1073741824); }), 31107);
  // The first two fields fit in 1 + 4 + 2000000001 bytes. A second 2000000000-character text would
  // pass INT32_MAX, so AddField raises and the layout keeps its two fields.
  TMRVRecordLayout layout;
  layout.AddField(bftSignedInt32);
  layout.AddField(bftVarchar, 2000000000);
  EXPECT_EQ(code([&] { layout.AddField(bftVarchar, 2000000000); }), 31505);
  EXPECT_EQ(layout.FieldCount(), 2);
  EXPECT_EQ(layout.MemoryRecordSize(), 1 + 4 + 2000000001);
}

// Eight fields fit a one-byte bitmap, so field 0 sits at offset 1. The ninth field grows the
// bitmap to two bytes, so the eight one-byte slots start at 2 and the blob at 10. The memory size
// of 20 leaves the blob slot 10 bytes, and the disk size of 16 leaves it 6. Field 8 is the lowest
// bit of the second bitmap byte.
TEST(MRVRecordLayout, NineFieldsHaveATwoByteBitmapAndPackedSlots) {
  TMRVRecordLayout layout;
  for (int i = 0; i < 8; ++i) layout.AddField(bftSignedInt8);
  EXPECT_EQ(layout.Field(0).MemoryOffset, 1);
  layout.AddField(bftBlob);
  EXPECT_EQ(layout.NullBitmapSize(), 2);
  EXPECT_EQ(layout.Field(0).MemoryOffset, 2);  // offsets follow the grown bitmap
  EXPECT_EQ(layout.Field(8).MemoryOffset, 10);
  EXPECT_EQ(layout.MemoryRecordSize(), 20);
  EXPECT_EQ(layout.DiskRecordSize(), 16);
  std::vector<uint8_t> rec(static_cast<size_t>(layout.MemoryRecordSize()), 0);
  TMRVRecordLayout::SetNull(rec.data(), 8, true);
  EXPECT_EQ(rec[1], 1);
  EXPECT_TRUE(TMRVRecordLayout::IsNull(rec.data(), 8));
  EXPECT_FALSE(TMRVRecordLayout::IsNull(rec.data(), 0));
}

namespace {

// A table with one field of every storage type that has a size.
TMRVRecordLayout EveryTypeLayout() {
  // The loop covers every type value from bftChar through bftVarBytes. Each field gets length 6,
  // enough for the four-character sample text.
  TMRVRecordLayout layout;
  for (int t = bftChar; t <= bftVarBytes; ++t) layout.AddField(static_cast<TMRVBaseFieldType>(t), 6);
  return layout;
}

// Texts, floats, the date-time, the logical and the byte types get their own samples; every other
// type gets the integer -3.
Bytes SampleValue(TMRVBaseFieldType t) {
  switch (t) {
    case bftChar: case bftVarchar: case bftWideChar: case bftWideVarchar: return Txt(t, u"Žaba");
    case bftSingle: case bftDouble: case bftExtended: case bftCurrency: return Flt(t, -12.25L);
    case bftDateTime: return DT(738323, 30600000);
    case bftLogical: return Lg(true);
    case bftBytes: case bftVarBytes: return Bytes{0, 1, 0xFF, 0, 7, 8, 9};
    default: return Int(t, -3);
  }
}

}  // namespace

// The record starts as 0xEE with only the bitmap cleared, so any byte left unwritten stays
// visible. Blob slots get cache handle 0xABCD, which the disk form drops, so the handle reads 0
// after the round trip. The raw bytes therefore differ, while RecordsEqual still finds the records
// equal.
TEST(MRVRecordLayout, EveryStorageTypeRoundTripsThroughMemoryAndDiskRecords) {
  const TMRVRecordLayout layout = EveryTypeLayout();
  std::vector<uint8_t> rec(static_cast<size_t>(layout.MemoryRecordSize()), 0xEE);
  std::memset(rec.data(), 0, static_cast<size_t>(layout.NullBitmapSize()));
  for (int i = 0; i < layout.FieldCount(); ++i) {
    const auto t = layout.Field(i).DataType;
    if (IsBlobType(t)) {
      MRVStoreBlobSlot(layout.FieldData(rec.data(), i), {{1000 + i, static_cast<uint16_t>(i)}, 0xABCD});
      continue;
    }
    const Bytes v = SampleValue(t);
    TMRVVariant value;
    value.SetData(v.data(), static_cast<int32_t>(v.size()), t, true);
    MRVSetFieldValue(layout, rec.data(), i, value);
  }
  std::vector<uint8_t> disk(static_cast<size_t>(layout.DiskRecordSize()));
  layout.MemoryToDisk(rec, disk);
  std::vector<uint8_t> back(static_cast<size_t>(layout.MemoryRecordSize()));
  layout.DiskToMemory(disk, back);
  for (int i = 0; i < layout.FieldCount(); ++i) {
    const auto t = layout.Field(i).DataType;
    SCOPED_TRACE(std::string(BaseFieldTypeName(t)));
    if (IsBlobType(t)) {
      EXPECT_EQ(MRVLoadBlobSlot(layout.FieldData(back.data(), i)),
                (TMRVBlobSlot{{1000 + i, static_cast<uint16_t>(i)}, 0}));  // no cache handle on disk
      continue;
    }
    TMRVVariant value;
    // Reading with true leaves the value linked to the record's bytes, which the IsDataLinked
    // check expects.
    MRVGetFieldValue(layout, back.data(), i, value, true);
    EXPECT_TRUE(value.IsDataLinked());
    const Bytes expected = SampleValue(t);
    ASSERT_EQ(value.DataSize(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Bytes(value.pData(), value.pData() + value.DataSize()), expected);
  }
  // Only the BLOB cache handles differ.
  EXPECT_NE(std::memcmp(rec.data(), back.data(), rec.size()), 0);
  EXPECT_TRUE(layout.RecordsEqual(rec.data(), back.data()));
}

// Writing "abc" over "longtext" puts "abc" and its terminator into the 9-byte slot and leaves the
// old 5 bytes after them. The copy b has those 5 bytes zeroed and compares unequal. CleanKeyBuffer
// zeroes them in a, after which the records match.
TEST(MRVRecordLayout, EqualityIncludesLeftoversAndKeyCleaningRemovesThem) {
  TMRVRecordLayout layout;
  layout.AddField(bftVarchar, 8);
  layout.AddField(bftWideVarchar, 4);
  layout.AddField(bftSignedInt32);
  std::vector<uint8_t> a(static_cast<size_t>(layout.MemoryRecordSize()), 0), b;
  TMRVVariant v;
  v.SetAsAnsiString("longtext");
  MRVSetFieldValue(layout, a.data(), 0, v);
  v.SetAsAnsiString("abc");
  MRVSetFieldValue(layout, a.data(), 0, v);  // leaves "text" after the terminator
  v.Clear();
  v.SetAsWideString(u"wx");
  MRVSetFieldValue(layout, a.data(), 1, v);
  TMRVRecordLayout::SetNull(a.data(), 2, true);
  b = a;
  std::memset(layout.FieldData(b.data(), 0) + 4, 0, 5);
  EXPECT_FALSE(layout.RecordsEqual(a.data(), b.data()));
  layout.CleanKeyBuffer(a.data());
  EXPECT_TRUE(layout.RecordsEqual(a.data(), b.data()));

  // A too long text fails and leaves the record as it was.
  const auto before = a;
  v.Clear();
  // Nine characters against a declared length of 8.
  v.SetAsAnsiString("nine char");
  try {
    MRVSetFieldValue(layout, a.data(), 0, v);
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 20056);
  }
  EXPECT_EQ(a, before);
  // The empty string is NULL.
  v.Clear(bftVarchar);
  v.SetAsAnsiString("");
  MRVSetFieldValue(layout, a.data(), 0, v);
  EXPECT_TRUE(TMRVRecordLayout::IsNull(a.data(), 0));
  // After cleaning, all 9 bytes of the NULL slot (length 8 plus the terminator) must be zero.
  layout.CleanKeyBuffer(a.data());
  for (int k = 0; k < 9; ++k) EXPECT_EQ(layout.FieldData(a.data(), 0)[k], 0);
}
