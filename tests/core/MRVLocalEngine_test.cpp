// Local sessions and cursors on the in-memory and temporary databases: the
// record buffer layout, field access in the client's form, projection,
// navigation in index order with filter, range and DISTINCT, locate, the
// edit steps and their result codes, batches, two cursors on one table, and
// sessions connecting by name (with a stand-in for database files).
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/MRVLocalEngine.h"
#include "core/MRVMemEngine.h"
#include "core/MRVTableMetadata.h"
#include "core/MRVTempEngine.h"
#include "LocalTableTestUtil.h"
#include "BlobTestUtil.h"
#include "MetadataTestUtil.h"

namespace veltrane::test {
namespace {

// Looks up the field number by name in the cursor's field definitions; every helper below goes
// through it.
int Field(TMRVCursor& c, const std::string& name) { return c.FieldDefs().GetDefNumberByName(name); }

void SetInt(TMRVCursor& c, const std::string& name, int64_t v) {
  TMRVVariant value;
  value.SetAsInt64(v);
  c.SetFieldValue(value, Field(c, name), true);
}

void SetText(TMRVCursor& c, const std::string& name, const std::string& v) {
  TMRVVariant value;
  value.SetAsAnsiString(v);
  c.SetFieldValue(value, Field(c, name), true);
}

int64_t GetInt(TMRVCursor& c, const std::string& name) {
  TMRVVariant v;
  c.GetFieldValue(v, Field(c, name), true);
  // A NULL field reads as -999, so a NULL stands out in the comparisons.
  return v.IsNull() ? -999 : v.AsInt64();
}

std::string GetText(TMRVCursor& c, const std::string& name) {
  TMRVVariant v;
  c.GetFieldValue(v, Field(c, name), true);
  return v.AsAnsiString();
}

// Inserts a record with the integer fields given; answers the result code.
int32_t Insert(TMRVCursor& c, std::initializer_list<std::pair<std::string, int64_t>> values) {
  // Insert, then start a fresh record, then set the fields, then post; a refused post reports
  // through FErrorCode rather than raising, so the code is answered.
  c.InternalInsert();
  c.InternalInitRecord(nullptr, true);
  for (const auto& [name, value] : values) SetInt(c, name, value);
  c.InternalPost(true);
  return c.FErrorCode;
}

std::vector<int64_t> Values(TMRVCursor& c, const std::string& field, bool forward = true) {
  std::vector<int64_t> out;
  // The loop collects the field from each record until the step stops answering grrOK.
  forward ? c.InternalFirst() : c.InternalLast();
  while (c.GetRecordBuffer(forward ? grmNext : grmPrior) == grrOK) out.push_back(GetInt(c, field));
  return out;
}

// Scans in the current view order and stops on the first record whose field equals the value,
// leaving it current; on false the scan has run off the end.
bool MoveTo(TMRVCursor& c, const std::string& field, int64_t value) {
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    if (GetInt(c, field) == value) return true;
  }
  return false;
}

// A filter on one integer field.
struct IntFilter : TMRVFilterExpression {
  // Builds a one-condition comparison over the record layout, with Add's two false flags passed as
  // they stand.
  IntFilter(int field, TMRVSearchCondition condition, int64_t value, const TMRVRecordLayout& layout)
      : Expr(layout) {
    TMRVVariant v;
    v.SetAsInt64(value);
    Expr.Add(field, condition, v, false, false);
  }
  // Forwards to Expr, so conditions added to Expr after construction, as the contradiction case
  // does, take part too.
  bool Evaluate(TMRVBaseCursor& cursor, const uint8_t* record) override { return Expr.Evaluate(cursor, record); }
  // Hands the cursor the same conditions that Evaluate tests.
  void GetFieldConditions(std::vector<TMRVFieldCondition>& out) const override { Expr.GetFieldConditions(out); }
  TMRVFieldCompareExpression Expr;
};

// ---- layout and field access ----

TEST(LocalCursor, RecordBufferAndBookmarkLayout) {
  LocalTable t;
  TMRVLocalCursor& c = t.Create({Col("id", aftInteger), Col("naziv", aftString, 200)});
  // Field values start after one leading byte; id and the 200-character naziv fill bytes 1 to 205,
  // so the bookmark begins at 206.
  EXPECT_EQ(c.FFieldValuesOffset, 1);
  EXPECT_EQ(c.FBookmarkOffset, 206);
  EXPECT_EQ(c.FKeyOffset, 206);
  // The key buffer ends after a 6-byte record ID at 212; the record adds one flag byte at 212 for
  // 213, and with no calculated fields the buffer needs no more.
  EXPECT_EQ(c.FKeyBufferSize, 212);
  EXPECT_EQ(c.FRecordSize, 213);
  EXPECT_EQ(c.FRecordBufferSize, 213);
  EXPECT_EQ(c.FCalculatedFieldsOffset, 213);
  EXPECT_EQ(c.AllocateRecordBuffer().Size(), 213u);

  ASSERT_EQ(Insert(c, {{"id", 7}}), 0);
  // The byte after the 6-byte record ID tells how the record reached the buffer; a record just
  // posted by insert carries kBookmarkFlagInserted.
  EXPECT_EQ(c.CurrentRecord()[206 + 6], kBookmarkFlagInserted);
  // ReadBookmark turns the bookmark bytes back into the current record's ID.
  EXPECT_EQ(c.ReadBookmark(c.CurrentRecord()), c.CurrentRecordID);
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(c.CurrentRecord()[206 + 6], 0) << "a record read carries flag 0";

  // An unknown index name raises nothing; it leaves no index selected (ID -1) and falls back to
  // physical order.
  c.SetIndexName("no_such_index");
  EXPECT_EQ(c.FIndexID, -1);
  EXPECT_TRUE(c.FPhysicalOrder);
}

TEST(LocalCursor, FieldDataWidensAndNarrowsForTheClient) {
  LocalTable t;
  TMRVLocalCursor& c = t.Create({Col("b", aftByte), Col("si", aftShortint), Col("ais", aftAutoIncSmallint),
                                 Col("aib", aftAutoIncByte), Col("card", aftCardinal), Col("sng", aftSingle),
                                 Col("ext", aftExtended), Col("w", aftWord), Col("txt", aftString, 5),
                                 Col("g", aftGuid)});
  c.InternalInitRecord(nullptr, true);
  SetInt(c, "b", 200);
  SetInt(c, "si", -5);
  SetInt(c, "ais", -2);
  SetInt(c, "aib", 250);
  // 4000000000 exceeds a signed 32-bit value, so the cardinal reaches the client in 8 bytes.
  SetInt(c, "card", 4000000000LL);
  TMRVVariant v;
  v.SetAsDouble(1.5);
  c.SetFieldValue(v, Field(c, "sng"), true);
  c.SetFieldValue(v, Field(c, "ext"), true);
  SetInt(c, "w", 65535);

  struct Case {
    const char* Field;
    int32_t Size;
    int64_t Expected;  // integers
  };
  // Every buffer starts filled with 0xFF so that unset high bytes show.
  for (const Case& k : {Case{"b", 2, 200}, Case{"si", 2, -5}, Case{"ais", 4, -2}, Case{"aib", 4, 250},
                        Case{"card", 8, 4000000000LL}, Case{"w", 2, 65535}}) {
    SCOPED_TRACE(k.Field);
    const int no = Field(c, k.Field);
    // The sizes show the client's forms: byte and shortint widen to 2 bytes, both auto-increment
    // types to 4 and the cardinal to 8, while the word stays at 2.
    ASSERT_EQ(c.GetFieldDataSize(no), k.Size);
    std::vector<uint8_t> buffer(8, 0xFF);
    ASSERT_TRUE(c.GetFieldData(no, std::span(buffer.data(), static_cast<size_t>(k.Size))));
    int64_t got = 0;
    // Two-byte values load unsigned for b and w and signed for si, chosen by the name's first
    // letter and the expected sign: 200 and 65535 as uint16, -5 as int16.
    if (k.Size == 2) got = k.Expected >= 0 && k.Field[0] != 's' ? MRVLoadLE<uint16_t>(buffer.data()) : MRVLoadLE<int16_t>(buffer.data());
    if (k.Size == 4) got = MRVLoadLE<int32_t>(buffer.data());
    if (k.Size == 8) got = MRVLoadLE<int64_t>(buffer.data());
    EXPECT_EQ(got, k.Expected);
    // And back through the client's form.
    c.SetFieldData(no, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(k.Size)));
    EXPECT_EQ(GetInt(c, k.Field), k.Expected);
  }
  // Single and extended both reach the client as an 8-byte double; -2.25 is exact in a single, so
  // it reads back unchanged from both.
  for (const char* name : {"sng", "ext"}) {
    const int no = Field(c, name);
    EXPECT_EQ(c.GetFieldDataSize(no), 8);
    std::array<uint8_t, 8> buffer{};
    ASSERT_TRUE(c.GetFieldData(no, buffer));
    EXPECT_EQ(MRVLoadLE<double>(buffer.data()), 1.5);
    MRVStoreLE<double>(buffer.data(), -2.25);
    c.SetFieldData(no, buffer);
    TMRVVariant got;
    c.GetFieldValue(got, no, true);
    EXPECT_EQ(got.AsDouble(), -2.25);
  }

  // Texts: an empty text sets NULL; a NULL field answers false.
  const int txt = Field(c, "txt");
  const std::string abc = "abc";
  // The buffer includes the terminating zero, abc.size() + 1 = 4 bytes.
  c.SetFieldData(txt, std::span(reinterpret_cast<const uint8_t*>(abc.c_str()), abc.size() + 1));
  EXPECT_EQ(GetText(c, "txt"), "abc");
  const uint8_t empty[1] = {0};
  // A one-byte buffer holding only the terminator counts as an empty text.
  c.SetFieldData(txt, empty);
  EXPECT_FALSE(c.GetFieldData(txt, {}));
  const uint8_t emptyGuid[39] = {};
  c.SetFieldData(Field(c, "g"), emptyGuid);
  EXPECT_TRUE(TMRVRecordLayout::IsNull(c.CurrentRecord(), Field(c, "g")));
  // An empty span is treated like the empty text.
  c.SetFieldData(txt, {});
  EXPECT_FALSE(c.GetFieldData(txt, {}));
}

TEST(LocalCursor, FailedSetsLeaveTheFieldAsItWas) {
  LocalTable t;
  TMRVLocalCursor& c = t.Create({Col("txt", aftString, 3), Col("n", aftInteger)});
  c.InternalInitRecord(nullptr, true);
  const int txt = Field(c, "txt");
  const int n = Field(c, "n");
  // A snapshot of the field values up to the bookmark, compared at the end to show that no failed
  // set wrote anything.
  const std::vector<uint8_t> before(c.CurrentRecord(), c.CurrentRecord() + c.FBookmarkOffset);

  // Too long for the field, by value and through the client's buffer.
  TMRVVariant longText;
  longText.SetAsAnsiString("abcdef");
  // The pair Raised answers holds the native code first and the message second; six characters
  // exceed the field's 3.
  EXPECT_EQ(Raised([&] { c.SetFieldValue(longText, txt, true); }).first, 20056);
  const std::string tooLong = "abcd";
  const auto [code, text] =
      Raised([&] { c.SetFieldData(txt, std::span(reinterpret_cast<const uint8_t*>(tooLong.c_str()), 5)); });
  EXPECT_EQ(code, 31900);
  // FieldNo 0 and MemoryOffset 1 are the first field, just after the leading byte.
  EXPECT_EQ(text, "Error getting field data - FieldNo = 0, MemoryOffset = 1, MemoryDataSize = 4");
  // A buffer shorter than the value.
  const uint8_t two[2] = {1, 2};
  // Two bytes are fewer than the integer's data size, so the set is refused with the same code.
  EXPECT_EQ(Raised([&] { c.SetFieldData(n, two); }).first, 31900);
  // A value the field's type cannot take.
  TMRVVariant notANumber;
  notANumber.SetAsAnsiString("abc");
  // Only a non-zero code is required; the exact conversion error is left open.
  EXPECT_NE(Raised([&] { c.SetFieldValue(notANumber, n, true); }).first, 0);

  EXPECT_EQ(std::vector<uint8_t>(c.CurrentRecord(), c.CurrentRecord() + c.FBookmarkOffset), before)
      << "nothing of a failed set may reach the record";
  EXPECT_FALSE(c.GetFieldData(txt, {}));
  EXPECT_FALSE(c.GetFieldData(n, {}));

  // Field numbers out of range.
  std::array<uint8_t, 8> buffer{};
  TMRVVariant v;
  // With FieldCount 2 the valid numbers are 0 and 1; get data, set data, get value and set value
  // each raise their own code.
  EXPECT_EQ(Raised([&] { c.GetFieldData(2, buffer); }),
            std::make_pair(20191, std::string("Invalid field number - FieldNo = 2, FieldCount = 2")));
  EXPECT_EQ(Raised([&] { c.SetFieldData(-1, buffer); }).first, 20192);
  EXPECT_EQ(Raised([&] { c.GetFieldValue(v, 5, false); }).first, 20193);
  EXPECT_EQ(Raised([&] { c.SetFieldValue(v, 5, true); }).first, 10317);
}

TEST(LocalCursor, Projection) {
  LocalTable t;
  TMRVLocalCursor& c = t.Create({Col("id", aftInteger), Col("naziv", aftString, 20)});
  c.InternalInitRecord(nullptr, true);
  SetText(c, "naziv", "vijak");
  // Names may repeat; a repeated alias gets a suffix (X, then X_1) and an empty alias keeps the
  // field's own name.
  const std::vector<std::string> names = {"naziv", "naziv", "id"}, aliases = {"X", "X", ""};
  c.ApplyProjection(names, aliases);
  ASSERT_EQ(c.VisibleFieldDefs().GetCount(), 3);
  EXPECT_EQ(c.VisibleFieldDefs()[0].Name(), "X");
  EXPECT_EQ(c.VisibleFieldDefs()[1].Name(), "X_1");
  EXPECT_EQ(c.VisibleFieldDefs()[2].Name(), "id");
  // The data of field 1 is the stored text vijak with its terminator, so the buffer reads as a C
  // string.
  std::vector<uint8_t> buffer(static_cast<size_t>(c.GetFieldDataSize(1)));
  ASSERT_TRUE(c.GetFieldData(1, buffer));
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "vijak");
  TMRVVariant v;
  c.GetFieldValue(v, 1, false);
  EXPECT_EQ(v.AsAnsiString(), "vijak");

  const std::vector<std::string> one = {"id"}, none;
  // Names and aliases must have the same length; an empty list and an unknown name are refused
  // with their own codes.
  EXPECT_EQ(Raised([&] { c.ApplyProjection(one, none); }),
            std::make_pair(10321, std::string("Error - different list lengths. L1 = 1, L2 = 0")));
  EXPECT_EQ(Raised([&] { c.ApplyProjection(none, none); }).first, 10322);
  const std::vector<std::string> missing = {"cena"}, alias = {""};
  EXPECT_EQ(Raised([&] { c.ApplyProjection(missing, alias); }),
            std::make_pair(10323, std::string("Cannot find field cena")));
  EXPECT_EQ(c.VisibleFieldDefs().GetCount(), 3) << "a refused projection changes nothing";
}

// ---- the view ----

// grp and val with an index on (grp, val); records (grp, val) for grp 1..5,
// val 1..4.
TMRVLocalCursor& CreateGroups(LocalTable& t) {
  // po_skupini orders by grp and then val; po_id, with the leading minus, runs by id downward, as
  // the navigation below shows.
  TMRVLocalCursor& c = t.Create({Col("grp", aftInteger), Col("val", aftInteger), Col("id", aftAutoInc)},
                                [](TMRVIndexDefs& defs) {
                                  AddIndex(defs, "po_skupini", {"grp", "val"});
                                  AddIndex(defs, "po_id", {"-id"});
                                });
  // val counts down from 4, so physical order differs from po_skupini order, while id draws 1 to
  // 20 in insertion order.
  for (int v = 4; v >= 1; --v) {
    for (int g = 1; g <= 5; ++g) EXPECT_EQ(Insert(c, {{"grp", g}, {"val", v}}), 0);
  }
  return c;
}

TEST(LocalCursor, IndexOrderFilterRangeAndDistinctTogether) {
  LocalTable t;
  TMRVLocalCursor& c = CreateGroups(t);
  EXPECT_EQ(c.GetRecordCount(), 20);

  // Index order alone, both ways.
  c.SetIndexName("po_id");
  // Forward through po_id starts at the highest id, 20, and backward at 1.
  EXPECT_EQ(Values(c, "id").front(), 20);
  EXPECT_EQ(Values(c, "id", false).front(), 1);

  // A filter: val >= 2.
  c.SetSQLFilter(std::make_unique<IntFilter>(Field(c, "val"), scGreaterEqual, 2, c.FieldDefs().RecordLayout()));
  // A range on (grp): 2..4, through key buffers.
  c.SetIndexName("po_skupini");
  // The two key buffers get grp 2 and 4 as the low and high ends of the range.
  TMRVMemoryBlock low = c.AllocateKeyRecordBuffer(), high = c.AllocateKeyRecordBuffer();
  c.InternalInitKeyBuffer(low.Data());
  c.InternalInitKeyBuffer(high.Data());
  TMRVVariant v;
  v.SetAsInteger(2);
  c.SetFieldValue(v, Field(c, "grp"), true, low.Data());
  v.SetAsInteger(4);
  c.SetFieldValue(v, Field(c, "grp"), true, high.Data());
  // Only grp is set in the key buffers, so val is free; grp 2 and 4 both appear, so both ends are
  // inclusive.
  c.ApplyRange(low.Data(), high.Data(), 1, 1, false, false);
  EXPECT_TRUE(c.IsViewRestricted());
  // Three groups times val 2 to 4 after the filter give 9 records in (grp, val) order.
  EXPECT_EQ(Values(c, "grp"), (std::vector<int64_t>{2, 2, 2, 3, 3, 3, 4, 4, 4}));
  EXPECT_EQ(c.GetRecordCount(), 9);

  // DISTINCT on grp finds the index and keeps the first record of each group.
  const std::vector<std::string> fields = {"grp"}, asc = {"ASC"}, cases = {"CASE"};
  c.ApplyDistinct(fields, asc, cases);
  EXPECT_EQ(c.FIndexName, "po_skupini");
  EXPECT_EQ(c.FDistinctFieldCount, 1);
  // DISTINCT left the range and the filter in place.
  c.ApplyRange(low.Data(), high.Data(), 1, 1, false, true);
  EXPECT_EQ(Values(c, "grp"), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(Values(c, "val"), (std::vector<int64_t>{2, 2})) << "the first of each group in index order";
  // Backward the groups come in reverse, yet each group still shows its record with the lowest val
  // passing the filter, 2.
  EXPECT_EQ(Values(c, "grp", false), (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(Values(c, "val", false), (std::vector<int64_t>{2, 2})) << "going back still shows each group's first";
  EXPECT_EQ(c.GetRecordCount(), 2);
  ASSERT_TRUE(MoveTo(c, "grp", 3));
  // RecNo counts from 1 within the restricted view, so grp 3 is the second distinct record.
  EXPECT_EQ(c.GetRecNo(), 2);
  c.SetRecNo(1);
  EXPECT_EQ(GetInt(c, "grp"), 2);

  // Taking the restrictions away one by one.
  c.ResetRange();
  // Without the range, DISTINCT and the filter still apply: one record for each of the 5 groups.
  EXPECT_EQ(c.GetRecordCount(), 5);
  c.SetSQLFilter(nullptr);
  c.SetIndexName("po_skupini");  // ends DISTINCT
  EXPECT_FALSE(c.IsViewRestricted());
  EXPECT_EQ(c.GetRecordCount(), 20);

  // A filter that contradicts itself shows nothing.
  auto both = std::make_unique<IntFilter>(Field(c, "grp"), scGreater, 3, c.FieldDefs().RecordLayout());
  TMRVVariant two;
  two.SetAsInt64(2);
  both->Expr.Add(Field(c, "grp"), scLower, two, false, false);
  c.SetSQLFilter(std::move(both));
  // grp > 3 and grp < 2 cannot both hold, so the count is 0, the first step answers grrEOF and
  // GetRecNo answers -1.
  EXPECT_EQ(c.GetRecordCount(), 0);
  c.InternalFirst();
  EXPECT_EQ(c.GetRecordBuffer(grmNext), grrEOF);
  EXPECT_EQ(c.GetRecNo(), -1);

  // With the index name cleared the cursor is in physical order, and a range there raises 31907.
  EXPECT_EQ(Raised([&] {
              c.SetIndexName("");
              c.ApplyRange(low.Data(), high.Data(), 1, 1, false, false);
            }).first,
            31907);
}

TEST(LocalCursor, LocateAndMatchConditions) {
  LocalTable t;
  TMRVLocalCursor& c = t.Create({Col("id", aftInteger), Col("naziv", aftString, 20)},
                                [](TMRVIndexDefs& defs) { AddIndex(defs, "po_nazivu", {"~naziv"}); });
  for (const auto& [id, name] : std::vector<std::pair<int, std::string>>{{1, "Vijak"}, {2, "matica"}, {3, "Podloga"}}) {
    c.InternalInitRecord(nullptr, true);
    SetInt(c, "id", id);
    SetText(c, "naziv", name);
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0);
  }
  TMRVVariant value;
  value.SetAsInteger(2);
  // Locate takes semicolon-separated field names with one value each; the two flags are
  // case-insensitive and partial match, as the two-field calls below show.
  ASSERT_TRUE(c.Locate("id", std::span(&value, 1), false, false));
  EXPECT_EQ(GetText(c, "naziv"), "matica");

  // A value no record has: false, and the current record stays.
  value.SetAsInteger(99);
  EXPECT_FALSE(c.Locate("id", std::span(&value, 1), false, false));
  EXPECT_EQ(GetInt(c, "id"), 2);

  // Two fields, case-insensitive and by prefix.
  std::array<TMRVVariant, 2> values;
  values[0].SetAsAnsiString("pod");
  values[1].SetAsInteger(3);
  // With case kept, pod is no prefix of Podloga, so this fails even though prefix matching is on.
  EXPECT_FALSE(c.Locate("naziv;id", values, false, true));
  // Blanks around the names and the separator are trimmed.
  ASSERT_TRUE(c.Locate(" naziv ; id ", values, true, true));
  EXPECT_EQ(GetInt(c, "id"), 3);

  // One name with two values raises 31903, and an unknown field raises 31902 naming it.
  EXPECT_EQ(Raised([&] { c.Locate("naziv", values, false, false); }).first, 31903);
  EXPECT_EQ(Raised([&] { c.Locate("cena", std::span(&value, 1), false, false); }),
            std::make_pair(31902, std::string("Cannot find field cena")));

  // A question about the view that leaves the cursor where it is.
  value.SetAsInteger(2);
  // id <= 2 holds for records 1 and 2.
  EXPECT_TRUE(c.IsAnyRecordMatchCondition("id", scLowerEqual, value));
  value.SetAsInteger(3);
  // No id is above 3, and the search leaves the record found before current, still RecNo 3.
  EXPECT_FALSE(c.IsAnyRecordMatchCondition("id", scGreater, value));
  EXPECT_EQ(GetInt(c, "id"), 3);
  EXPECT_EQ(c.GetRecNo(), 3);

  // FindKey in the current index.
  c.SetIndexName("po_nazivu");
  // FindKey works on FKeyBuffer: init it, set the key field in it, then set FKeyFieldCount to how
  // many leading index fields to compare.
  c.InternalInitKeyBuffer(c.FKeyBuffer.Data());
  TMRVVariant key;
  // The upper-case key still finds matica, so po_nazivu compares without regard to case.
  key.SetAsAnsiString("MATICA");
  c.SetFieldValue(key, Field(c, "naziv"), true, c.FKeyBuffer.Data());
  c.FKeyFieldCount = 1;
  ASSERT_TRUE(c.FindKey(scEqual));
  EXPECT_EQ(GetInt(c, "id"), 2);
}

// ---- the edit steps ----

// artikli: id AUTOINC primary key, naziv VARCHAR(20) NOT NULL.
TMRVLocalCursor& CreateArtikli(LocalTable& t) {
  return t.Create({Col("id", aftAutoInc), Col("naziv", aftString, 20, true)},
                  [](TMRVIndexDefs& defs) { AddIndex(defs, "pk", {"id"}, true, true); });
}

// An empty name leaves naziv unset, which is how the NOT NULL refusal is produced.
int32_t InsertNamed(TMRVCursor& c, const std::string& name) {
  c.InternalInsert();
  c.InternalInitRecord(nullptr, true);
  if (!name.empty()) SetText(c, "naziv", name);
  c.InternalPost(true);
  return c.FErrorCode;
}

// Returns straight after InternalEdit when it already reports a code, so a refusal at edit time
// comes back without a post.
int32_t Update(TMRVCursor& c, const std::string& name) {
  c.InternalEdit();
  if (c.FErrorCode != 0) return c.FErrorCode;
  SetText(c, "naziv", name);
  c.InternalPost(false);
  return c.FErrorCode;
}

TEST(LocalCursor, EditInsertPostCancelDeleteResultCodes) {
  LocalTable t;
  TMRVLocalCursor& a = CreateArtikli(t);
  ASSERT_EQ(InsertNamed(a, "vijak"), 0);
  ASSERT_EQ(InsertNamed(a, "matica"), 0);
  // After a post the cursor stays on the new record, whose auto-increment id is 2.
  EXPECT_EQ(GetInt(a, "id"), 2);

  // -8: NOT NULL, with its message; nothing stored.
  EXPECT_EQ(InsertNamed(a, ""), -8);
  std::string notNull;
  // The test gives the NOT NULL constraint no name, so the name is found among the constraint
  // definitions by type to build the expected message.
  for (int i = 0; i < a.ConstraintDefs().GetCount(); ++i) {
    if (dynamic_cast<const TMRVConstraintDefNotNull*>(&a.ConstraintDefs()[i]) != nullptr) {
      notNull = a.ConstraintDefs()[i].Name();
    }
  }
  ASSERT_FALSE(notNull.empty());
  EXPECT_EQ(a.FErrorMessage, "Constraint '" + notNull + "' violated. Value in field 'naziv' cannot be null");
  EXPECT_EQ(a.GetRecordCount(), 2);
  // -8: a duplicate primary key.
  a.InternalInitRecord(nullptr, true);
  SetInt(a, "id", 1);
  SetText(a, "naziv", "dvojnik");
  a.InternalPost(true);
  EXPECT_EQ(a.FErrorCode, -8);
  EXPECT_NE(a.FErrorMessage.find("Primary Key constraint"), std::string::npos);
  EXPECT_EQ(a.GetRecordCount(), 2);
  // Success clears the code.
  ASSERT_EQ(InsertNamed(a, "podloga"), 0);
  // A successful post clears FErrorMessage as well as the code.
  EXPECT_TRUE(a.FErrorMessage.empty());

  // Edit and post; cancel puts the stored record back.
  ASSERT_TRUE(MoveTo(a, "id", 1));
  ASSERT_EQ(Update(a, "vijak M8"), 0);
  ASSERT_TRUE(MoveTo(a, "id", 1));
  EXPECT_EQ(GetText(a, "naziv"), "vijak M8");
  a.InternalEdit();
  SetText(a, "naziv", "zavrženo");
  // Cancel during an edit restores the stored naziv and reports no error.
  a.InternalCancel(false);
  EXPECT_EQ(a.FErrorCode, 0);
  EXPECT_EQ(GetText(a, "naziv"), "vijak M8");

  // Another cursor changes or deletes the record under the first.
  auto b = t.Open();
  b->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  ASSERT_TRUE(MoveTo(*b, "id", 1));
  ASSERT_TRUE(MoveTo(a, "id", 1));
  ASSERT_EQ(Update(*b, "vijak M10"), 0);
  // a still holds the record as read before b's update, so editing it answers -4 and deleting it
  // -5.
  EXPECT_EQ(Update(a, "izgubljeno"), -4) << "editing a stale copy is refused";
  a.InternalDelete();
  EXPECT_EQ(a.FErrorCode, -5);
  // Rereading the current record refreshes a's copy.
  ASSERT_EQ(a.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(GetText(a, "naziv"), "vijak M10") << "the first cursor sees the second one's change";
  // Changed between edit and post.
  a.InternalEdit();
  ASSERT_EQ(a.FErrorCode, 0);
  ASSERT_EQ(Update(*b, "vijak M12"), 0);
  SetText(a, "naziv", "prepozno");
  a.InternalPost(false);
  // b changed the record after a's edit began, so the post also answers -4.
  EXPECT_EQ(a.FErrorCode, -4);
  // Deleted between edit and post, and before edit or delete.
  ASSERT_EQ(a.GetRecordBuffer(grmCurrent), grrOK);
  a.InternalEdit();
  ASSERT_EQ(a.FErrorCode, 0);
  b->InternalDelete();
  ASSERT_EQ(b->FErrorCode, 0);
  a.InternalPost(false);
  // After b's delete the post answers -6, a further edit -6 and a delete -7; both counts show that
  // only b's delete took effect.
  EXPECT_EQ(a.FErrorCode, -6);
  a.InternalEdit();
  EXPECT_EQ(a.FErrorCode, -6);
  a.InternalDelete();
  EXPECT_EQ(a.FErrorCode, -7);
  EXPECT_EQ(b->GetRecordCount(), 2);
  EXPECT_EQ(a.GetRecordCount(), 2);

  // Delete moves to the neighbour.
  ASSERT_TRUE(MoveTo(a, "id", 2));
  a.InternalDelete();
  ASSERT_EQ(a.FErrorCode, 0);
  // Delete leaves the next record in order current.
  EXPECT_EQ(GetInt(a, "id"), 4) << "the refused NOT NULL insert had drawn 3";
  // Of vijak 1 (deleted by b), matica 2 (deleted here) and podloga 4, only id 4 remains.
  EXPECT_EQ(Values(*b, "id"), (std::vector<int64_t>{4}));
}

TEST(LocalCursor, TemporaryTablesRefuseEditAndDelete) {
  // TEMP puts the table in the temporary database, whose tables are marked FTemporary.
  LocalTable t("TEMP");
  TMRVLocalCursor& c = t.Create({Col("id", aftInteger), Col("naziv", aftString, 20, true)});
  EXPECT_TRUE(c.FTemporary);
  ASSERT_EQ(Insert(c, {{"id", 1}}), 0) << "temporary tables skip the constraint checks";
  // CheckConstraints answers true even though the NOT NULL naziv is unset.
  EXPECT_TRUE(c.CheckConstraints(true));
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  c.InternalEdit();
  // On a temporary table, edit and post answer -9 and delete answers -10; the one record stays.
  EXPECT_EQ(c.FErrorCode, -9);
  c.InternalPost(false);
  EXPECT_EQ(c.FErrorCode, -9);
  c.InternalDelete();
  EXPECT_EQ(c.FErrorCode, -10);
  EXPECT_EQ(c.GetRecordCount(), 1);
}

TEST(LocalCursor, BatchUpdates) {
  LocalTable t;
  TMRVLocalCursor& c = t.Create({Col("id", aftInteger), Col("koda", aftInteger)},
                                [](TMRVIndexDefs& defs) { AddIndex(defs, "po_kodi", {"koda"}, true); });
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Insert(c, {{"id", i}, {"koda", i * 10}}), 0);
  const auto setKoda = [&](int64_t id, int64_t koda) {
    EXPECT_TRUE(MoveTo(c, "id", id));
    c.InternalEdit();
    SetInt(c, "koda", koda);
    c.InternalPost(false);
    return c.FErrorCode;
  };

  // Swapping two unique keys passes through a duplicate inside the batch.
  EXPECT_EQ(setKoda(1, 20), -8) << "outside a batch the duplicate is refused at once";
  c.BeginBatchUpdate();
  EXPECT_TRUE(c.FBatchUpdate);
  // Inside a batch the duplicate 20 is accepted for now; the unique check comes at EndBatchUpdate.
  EXPECT_EQ(setKoda(1, 20), 0);
  EXPECT_EQ(setKoda(2, 10), 0);
  c.EndBatchUpdate();
  EXPECT_FALSE(c.FBatchUpdate);
  c.SetIndexName("po_kodi");
  // In koda order, id 2 (10), id 1 (20) and id 3 (30) show that the swap took.
  EXPECT_EQ(Values(c, "id"), (std::vector<int64_t>{2, 1, 3}));

  // A batch that ends with a duplicate is undone and raises.
  c.SetIndexName("");
  c.BeginBatchUpdate();
  EXPECT_EQ(setKoda(3, 20), 0);
  // id 1 and id 3 both hold koda 20 at the end, so EndBatchUpdate raises and id 3 goes back to 30.
  EXPECT_NE(Raised([&] { c.EndBatchUpdate(); }).first, 0);
  EXPECT_TRUE(MoveTo(c, "id", 3));
  EXPECT_EQ(GetInt(c, "koda"), 30);

  // A cancelled batch puts every record back.
  c.BeginBatchUpdate();
  EXPECT_EQ(setKoda(1, 99), 0);
  EXPECT_EQ(setKoda(2, 98), 0);
  // CancelBatchUpdate puts both records back without a check.
  c.CancelBatchUpdate();
  c.SetIndexName("po_kodi");
  EXPECT_EQ(Values(c, "koda"), (std::vector<int64_t>{10, 20, 30}));

  // Inside a transaction a batch does nothing.
  t.Session.StartTransaction();
  c.BeginBatchUpdate();
  // During a transaction BeginBatchUpdate leaves FBatchUpdate false.
  EXPECT_FALSE(c.FBatchUpdate);
  t.Session.Commit(false);
}

TEST(LocalCursor, TwoCursorsSeeEachOthersChanges) {
  LocalTable t;
  TMRVLocalCursor& a = CreateGroups(t);
  auto b = t.Open();
  b->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  // a shows only grp 6, which no record has yet.
  a.SetSQLFilter(std::make_unique<IntFilter>(Field(a, "grp"), scEqual, 6, a.FieldDefs().RecordLayout()));
  EXPECT_EQ(a.GetRecordCount(), 0);
  ASSERT_EQ(Insert(*b, {{"grp", 6}, {"val", 1}}), 0);
  EXPECT_EQ(a.GetRecordCount(), 1) << "the other cursor's insert outdates the bitmap";
  a.InternalFirst();
  ASSERT_EQ(a.GetRecordBuffer(grmNext), grrOK);
  b->InternalEdit();
  SetInt(*b, "val", 7);
  b->InternalPost(false);
  ASSERT_EQ(b->FErrorCode, 0);
  // On reread, a's current record shows b's posted val 7.
  ASSERT_EQ(a.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(GetInt(a, "val"), 7);
  b->InternalDelete();
  ASSERT_EQ(b->FErrorCode, 0);
  EXPECT_EQ(a.GetRecordCount(), 0);
  // After b's delete a's filtered view is empty and rereading its current record answers grrError,
  // while b still sees the 20 original records.
  EXPECT_EQ(a.GetRecordBuffer(grmCurrent), grrError);
  EXPECT_EQ(b->GetRecordCount(), 20);

  // Comparing positions in the cursor's order.
  a.SetSQLFilter(nullptr);
  a.SetIndexName("po_id");
  a.InternalFirst();
  ASSERT_EQ(a.GetRecordBuffer(grmNext), grrOK);
  const TMRVPageItemID first = a.CurrentRecordID;
  ASSERT_EQ(a.GetRecordBuffer(grmNext), grrOK);
  // CompareRecordsOrder is negative when the first ID comes earlier in the cursor's current order.
  EXPECT_LT(a.CompareRecordsOrder(first, a.CurrentRecordID), 0);
  a.SetIndexName("");
  EXPECT_GT(a.CompareRecordsOrder(first, a.CurrentRecordID), 0) << "physical order is the reverse of po_id";
}

// ---- sessions ----

TEST(LocalSession, MemoryAndTemporaryDatabasesByName) {
  TMRVLocalSession memory, temporary;
  // memory and TEMP connect to the process-wide objects that MRVMemoryDatabase and
  // MRVTemporaryDatabase return.
  memory.FDatabaseName = "memory";
  // Set true before connecting, to show that connecting overwrites it from the database.
  memory.FReadOnly = true;
  temporary.FDatabaseName = "TEMP";
  memory.SetConnected(true);
  temporary.SetConnected(true);
  EXPECT_EQ(memory.DatabaseData(), &MRVMemoryDatabase());
  EXPECT_EQ(temporary.DatabaseData(), &MRVTemporaryDatabase());
  EXPECT_EQ(memory.FSessionID, 0);
  EXPECT_FALSE(memory.FReadOnly) << "the session takes the database's read-only flag";
  EXPECT_EQ(memory.GetDBFileConnectionsCount(), 0);

  // Transactions.
  EXPECT_EQ(Raised([&] { memory.Commit(false); }),
            std::make_pair(20229, std::string("Database is not within a transaction. Cannot perform operation")));
  EXPECT_EQ(Raised([&] { memory.Rollback(); }).first, 20229);
  memory.StartTransaction();
  EXPECT_TRUE(memory.FInTransaction);
  memory.Commit(true);
  EXPECT_FALSE(memory.FInTransaction);
  memory.StartTransaction();
  memory.Rollback();
  EXPECT_FALSE(memory.FInTransaction);

  // A table that does not exist, and design mode.
  TMRVLocalCursor missing(memory);
  // A cursor names its table through FTableName before it opens.
  missing.FTableName = "ni_take_tabele";
  EXPECT_EQ(Raised([&] { missing.OpenTableByFieldDefs(nullptr, nullptr, nullptr); }),
            std::make_pair(10028, std::string("Table not found, table name = ni_take_tabele")));
  TMRVFieldDefs fields;
  TMRVIndexDefs indexes;
  TMRVConstraintDefs constraints;
  MRVBuildTableDefs(std::vector<TMRVColumnDeclaration>{Col("id", aftInteger)}, indexes, fields, constraints);
  // In design mode a missing table is created from the given field definitions when opened.
  missing.FIsDesignMode = true;
  missing.OpenTableByFieldDefs(&fields, nullptr, nullptr);
  EXPECT_TRUE(missing.FIsOpen);
  EXPECT_TRUE(memory.TableExists("ni_take_tabele"));
  missing.CloseTable();
  EXPECT_FALSE(memory.TableExists("ni_take_tabele")) << "a design-time memory table goes with its cursor";

  memory.SetConnected(false);
  EXPECT_FALSE(memory.Connected());
  // Once disconnected, listing tables and even constructing a cursor on the session raise 31908.
  EXPECT_EQ(Raised([&] { memory.GetTablesList(); }).first, 31908);
  EXPECT_EQ(Raised([&] { TMRVLocalCursor c(memory); }).first, 31908);
}

TEST(LocalSession, LastAutoincValuesAreKeptPerSession) {
  LocalTable t;
  TMRVLocalCursor& a = CreateArtikli(t);
  // A second session on the same memory database keeps its own last auto-increment values.
  TMRVLocalSession other;
  other.FDatabaseName = "MEMORY";
  other.SetConnected(true);
  auto b = t.Open(&other);
  b->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  ASSERT_EQ(InsertNamed(a, "vijak"), 0);
  ASSERT_EQ(InsertNamed(*b, "matica"), 0);
  ASSERT_EQ(InsertNamed(*b, "podloga"), 0);
  const int id = Field(a, "id");
  EXPECT_EQ(a.LastAutoincValue(id), 1);
  // a's session drew 1 and the other session drew 2 and 3, so each reports its own last value.
  EXPECT_EQ(b->LastAutoincValue(id), 3);
  // The value is a named object of the session, keyed by the field's ID.
  const auto* value = dynamic_cast<TMRVSessionNamedObjectSequenceValue*>(
      t.Session.GetObjectByID(a.FieldDefs()[id].FObjectID));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->FValue, 1);
}

TEST(LocalSession, TemporaryIndexesGoWhenTheirSessionDisconnects) {
  TMRVTemporaryDatabaseData db;
  TMRVBaseSession owner, sharer, other;
  // Two sessions share ID 5, so the drop can be seen waiting for the second of them.
  owner.FSessionID = sharer.FSessionID = 5;
  other.FSessionID = 7;
  for (TMRVBaseSession* s : {&owner, &sharer, &other}) db.ConnectSession(*s);
  // keeper, on session 7, creates the table and keeps it open, so the table data outlives the
  // owner's disconnect.
  TMRVLocalCursor keeper(&other, db);
  keeper.FTableName = "t";
  TMRVFieldDefs fields;
  TMRVIndexDefs indexes;
  TMRVConstraintDefs constraints;
  MRVBuildTableDefs(std::vector<TMRVColumnDeclaration>{Col("a", aftInteger), Col("b", aftInteger)}, indexes, fields,
                    constraints);
  keeper.CreateTable(fields, indexes, constraints);
  keeper.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  ASSERT_EQ(Insert(keeper, {{"a", 1}, {"b", 2}}), 0);

  // A temporary index made for the owner's session, which has no cursor
  // open on the table (a search of the SQL processor, say).
  TMRVLocalCursor searcher(&owner, db);
  searcher.FTableName = "t";
  const std::vector<std::string> names = {"b"}, asc = {"ASC"}, cases = {"CASE"};
  bool created = false;
  // FindOrCreateIndex answers the index's name and sets created when it had to build one on b.
  const std::string name = searcher.FindOrCreateIndex(names, asc, cases, created);
  EXPECT_TRUE(created);
  const TMRVTableData& table = *keeper.TableData();
  db.DisconnectSession(owner);
  EXPECT_NE(table.IndexDefs().GetIndexDefByName(name), nullptr) << "a connected session shares the number";
  db.DisconnectSession(sharer);
  EXPECT_EQ(table.IndexDefs().GetIndexDefByName(name), nullptr) << "dropped with the last session of its number";
  // Dropping the index leaves the table's record in place.
  EXPECT_EQ(keeper.GetRecordCount(), 1);
}

// A stand-in for the disk storage: file databases that open at once.
struct FakeFileDatabase : TMRVFileDatabaseData {
  // Created refers to the driver's counter, so each CreateDatabase call is counted on the driver.
  explicit FakeFileDatabase(const TMRVDatabaseOpenParams& params, int& created)
      : TMRVFileDatabaseData(params), Created(created) {}
  // An enciphered file also reports itself read-only, a flag the connecting session then takes.
  bool ReadOnly() const override { return Encrypted; }
  bool IsEncrypted() const override { return Encrypted; }
  TMRVPassword Password() const override { return {"skrivnost", 2}; }
  int32_t PageSize() const override { return 8192; }
  int32_t PageCountInExtent() const override { return 16; }
  int32_t MaxSessionCount() const override { return 3; }
  // Always reports 3 connections, which the session then answers as its own count.
  int32_t GetDBFileConnectionsCount() override { return 3; }
  void TruncateDatabase() override {}
  void CreateDatabase() override { ++Created; }
  // Tables are kept as memory table data registered through AddTableData.
  TMRVTableData& CreateTableData(TMRVBaseCursor& cursor) override {
    return AddTableData(std::make_unique<TMRVMemoryTableData>(*this, cursor.FTableName));
  }
  // Object IDs count up from 1.
  int32_t GetNewObjectId() override { return ++LastID; }
  bool Encrypted = false;
  int& Created;
  int32_t LastID = 0;
};

struct FakeDriver : TMRVDiskDatabaseDriver {
  std::unique_ptr<TMRVFileDatabaseData> CreateDatabaseData(const TMRVDatabaseOpenParams& params) override {
    auto db = std::make_unique<FakeFileDatabase>(params, Created);
    // A file name containing sifrirana marks the database as enciphered.
    db->Encrypted = params.FileName.find("sifrirana") != std::string::npos;
    return db;
  }
  void DeleteDatabase(const std::string& fileName) override { Deleted.push_back(fileName); }
  // A rename records the new name in Deleted.
  void RenameDatabase(const std::string&, const std::string& newFileName) override { Deleted.push_back(newFileName); }
  int Created = 0;
  std::vector<std::string> Deleted;
};

TEST(LocalSession, FileDatabasesAreSharedPerFileAndSessionName) {
  TMRVDatabaseRegistry& registry = TMRVDatabaseRegistry::Instance();
  TMRVLocalSession first;
  first.FDatabaseName = "podatki";
  first.FDatabaseFileName = "/tmp/lorvek-test/podatki.mrv";
  // With no disk driver registered, connecting to a file raises 31901 and the session stays
  // disconnected.
  EXPECT_EQ(Raised([&] { first.SetConnected(true); }),
            std::make_pair(31901, std::string("Cannot open database '/tmp/lorvek-test/podatki.mrv': disk databases "
                                              "are not available")));
  EXPECT_FALSE(first.Connected());

  FakeDriver driver;
  // The registry is a process-wide singleton; the driver is removed again at the end so that later
  // tests see none.
  registry.SetDiskDatabaseDriver(&driver);
  first.SetConnected(true);
  TMRVLocalSession second, otherName;
  second.FDatabaseName = "podatki";
  // ./x/.. leads back to the same directory, so this path names the same file as first's.
  second.FDatabaseFileName = "/tmp/lorvek-test/./x/../podatki.mrv";
  otherName.FDatabaseName = "podatki";
  otherName.FDatabaseFileName = first.FDatabaseFileName;
  // Same file as first but a different session name, which gets a database object of its own.
  otherName.FSessionName = "drugi";
  second.SetConnected(true);
  otherName.SetConnected(true);
  EXPECT_EQ(first.DatabaseData(), second.DatabaseData()) << "the same file by another path";
  EXPECT_NE(first.DatabaseData(), otherName.DatabaseData());
  EXPECT_EQ(registry.FileDatabaseCount(), 2);
  // On connecting, the session copies page size, extent size, session limit and password from the
  // database object.
  EXPECT_EQ(first.FPageSize, 8192);
  EXPECT_EQ(first.FPageCountInExtent, 16);
  EXPECT_EQ(first.FMaxSessionCount, 3);
  EXPECT_EQ(first.FPassword.Password, "skrivnost");
  EXPECT_EQ(first.GetDBFileConnectionsCount(), 3);

  // Tables of a file are read from it when first opened, and released when
  // no cursor has them open.
  EXPECT_EQ(Raised([&] { first.CreateDatabase(); }),
            std::make_pair(20092, std::string("Cannot create database. Database is already open")));
  // Deleting an open database raises 31910, and nothing has been created.
  EXPECT_EQ(Raised([&] { first.DeleteDatabase(); }).first, 31910);
  EXPECT_EQ(driver.Created, 0);

  first.SetConnected(false);
  EXPECT_EQ(registry.FileDatabaseCount(), 2) << "the second session keeps the object";
  second.SetConnected(false);
  otherName.SetConnected(false);
  EXPECT_EQ(registry.FileDatabaseCount(), 0) << "the last session frees it";
  // The create succeeds only once every session has disconnected.
  first.CreateDatabase();
  EXPECT_EQ(driver.Created, 1);
  EXPECT_EQ(registry.FileDatabaseCount(), 0) << "the creating object is freed at once";
  first.DeleteDatabase();
  // DeleteDatabase passes the session's file name to the driver.
  EXPECT_EQ(driver.Deleted, std::vector<std::string>{first.FDatabaseFileName});

  // An enciphered file: a different password is refused, the right one taken.
  TMRVLocalSession owner, intruder;
  for (TMRVLocalSession* s : {&owner, &intruder}) {
    s->FDatabaseName = "zaklenjena";
    s->FDatabaseFileName = "/tmp/lorvek-test/sifrirana.mrv";
  }
  owner.FPassword.Password = "skrivnost";
  intruder.FPassword.Password = "napačno";
  owner.SetConnected(true);
  // The owner takes the database's read-only flag and its algorithm 2.
  EXPECT_TRUE(owner.FReadOnly);
  EXPECT_EQ(owner.FPassword.CryptoAlgorithm, 2);
  // A password that differs from the database's raises 20298 and leaves the session disconnected.
  EXPECT_EQ(Raised([&] { intruder.SetConnected(true); }),
            std::make_pair(20298, std::string("Database password is invalid.")));
  EXPECT_FALSE(intruder.Connected());
  owner.SetConnected(false);
  // Disconnecting the owner frees the last file database.
  EXPECT_EQ(registry.FileDatabaseCount(), 0);
  registry.SetDiskDatabaseDriver(nullptr);
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// Reads "field >= number" texts.
struct FakeParser : TMRVFilterParser {
  // Reads the field name up to the first blank and the number after >=.
  std::unique_ptr<TMRVFilterExpression> ParseFilter(TMRVCursor& cursor, std::string_view text, bool, bool) override {
    const size_t at = text.find(">=");
    const int field = cursor.FieldDefs().GetDefNumberByName(text.substr(0, text.find(' ')));
    return std::make_unique<IntFilter>(field, scGreaterEqual, std::stoll(std::string(text.substr(at + 2))),
                                       cursor.FieldDefs().RecordLayout());
  }
};

TEST(LocalCursor, FilterTextsGoThroughTheInstalledParser) {
  LocalTable t;
  TMRVLocalCursor& c = CreateGroups(t);
  // The parser installed before (the SQL evaluator, once the client has started) comes back after.
  TMRVFilterParser* const before = MRVGetFilterParser();
  MRVSetFilterParser(nullptr);
  // With no parser installed, a filter text raises 31904.
  EXPECT_EQ(Raised([&] { c.ActivateFilters("grp >= 4", false, false); }).first, 31904);
  FakeParser parser;
  MRVSetFilterParser(&parser);
  c.ActivateFilters("grp >= 4", false, false);
  // The previous parser is restored before the checks, so a failing check cannot leave the local
  // parser installed.
  MRVSetFilterParser(before);
  EXPECT_TRUE(c.IsFilterApplied());
  // grp 4 and 5, with 4 val each, give 8 records.
  EXPECT_EQ(c.GetRecordCount(), 8);
  c.DeactivateFilters();
  EXPECT_FALSE(c.IsFilterApplied());
  EXPECT_EQ(c.GetRecordCount(), 20);
}

// BLOB streams of a cursor: written into the record when it is posted,
// dropped with the record's changed values when the edit is cancelled.
TEST(LocalCursorBlobs, PendingStreamsArePostedOrDropped) {
  // The memory and temporary databases go through the same steps.
  for (const char* database : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(database);
    LocalTable t(database);
    // Field 1 is the BLOB b; zlib level 6 and 1000 are passed to BlobCol as they stand.
    TMRVLocalCursor& c = t.Create({Col("k", aftInteger), BlobCol("b", TMRVCompressionAlgorithm::acaZLIB, 6, 1000)});
    const auto read = [&] {
      // Opens field 1 of the current record for reading, copies its full size and closes the
      // stream again.
      TMRVCompressedBLOBStream& s = c.InternalCreateBlobStream(false, 1, bomRead);
      std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
      EXPECT_EQ(s.Read(out), out.size());
      c.InternalCloseBLOB(1);
      return out;
    };
    c.InternalInsert();
    c.InternalInitRecord(nullptr, true);
    TMRVCompressedBLOBStream& s = c.InternalCreateBlobStream(true, 1, bomWrite);
    // The two writes append, 2500 bytes and then 10 more.
    s.Write(BlobBytes(2500));
    s.Write(BlobBytes(10, 3));
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0) << c.ErrorMessage();
    // Posting writes the pending stream into the record and releases it.
    EXPECT_EQ(c.BLOBStreamCount(), 0);
    c.InternalFirst();
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
    std::vector<uint8_t> want = BlobBytes(2500);
    const std::vector<uint8_t> tail = BlobBytes(10, 3);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(read(), want);
    // A cancelled insert leaves nothing.
    c.InternalInsert();
    c.InternalInitRecord(nullptr, true);
    c.InternalCreateBlobStream(true, 1, bomWrite).Write(BlobBytes(100));
    // Cancelling the insert drops its pending stream, and the count stays at 1.
    c.InternalCancel(true);
    EXPECT_EQ(c.BLOBStreamCount(), 0);
    EXPECT_EQ(c.GetRecordCount(), 1);
  }
  LocalTable t;
  TMRVLocalCursor& c = t.Create({Col("k", aftInteger), BlobCol("b")});
  c.InternalInsert();
  c.InternalInitRecord(nullptr, true);
  c.InternalCreateBlobStream(true, 1, bomWrite).Write(BlobBytes(100));
  c.InternalPost(true);
  ASSERT_EQ(c.FErrorCode, 0);
  // A cancelled edit keeps the stored value.
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  c.InternalEdit();
  // Written during the edit and closed, but then cancelled, so the stored 100 bytes remain.
  c.InternalCreateBlobStream(false, 1, bomWrite).Write(BlobBytes(7, 9));
  c.InternalCloseBLOB(1);
  c.InternalCancel(false);
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  TMRVCompressedBLOBStream& kept = c.InternalCreateBlobStream(false, 1, bomRead);
  std::vector<uint8_t> out(static_cast<size_t>(kept.Size()));
  kept.Read(out);
  EXPECT_EQ(out, BlobBytes(100));
  // An edit appended at the end and posted.
  c.InternalEdit();
  // bomReadWrite opens the stored 100 bytes; seeking to Size makes the 5 new bytes an append, 105
  // in all.
  TMRVCompressedBLOBStream& more = c.InternalCreateBlobStream(false, 1, bomReadWrite);
  more.Seek(more.Size());
  more.Write(BlobBytes(5, 4));
  c.InternalPost(false);
  ASSERT_EQ(c.FErrorCode, 0) << c.ErrorMessage();
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  TMRVCompressedBLOBStream& after = c.InternalCreateBlobStream(false, 1, bomRead);
  EXPECT_EQ(after.Size(), 105);
  // Releases the read stream that is still open.
  c.ClearBLOBStreams(false);
}

}  // namespace
}  // namespace veltrane::test
