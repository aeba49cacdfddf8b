/*
 * Checks the metadata definitions of fields, indexes and constraints. It covers how declared types
 * map to storage types and slot sizes, how defaults are size-checked and turned into expressions
 * by an installed parser, how index lookups match columns, and how definition lists are edited and
 * laid out as records. The table metadata stream is checked against a hand-built golden stream and
 * round-tripped over every declared type, then cut, patched and written under a size cap to see
 * how damaged input and failed writes are raised. Helpers from MetadataTestUtil build tables
 * (TestTable, Col, AddIndex), and Raised runs a call and yields the error code and text it raised.
 * The local ParserInstalled swaps the process-wide default-value parser for one scope.
 */
#include "core/MRVMetadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MetadataTestUtil.h"
#include "base/MRVCodePage.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Serializes one definition through its own SaveToStream into a fresh buffer, so tests can compare
// stream sizes or feed the bytes back to LoadFromStream.
std::vector<uint8_t> SaveDef(const TMRVMetaObjectDef& def) {
  std::vector<uint8_t> out;
  TMRVByteWriter w(out);
  def.SaveToStream(w);
  return out;
}

// A default-value parser standing in for the SQL evaluator: "NOW" yields a
// date text, "SAME" yields its own text, "FIELD" refers to a field, "BAD"
// raises; anything else is no expression.
struct FakeParser : TMRVDefaultValueParser {
  // The result is always the fixed Text. Fields marks an expression that reads other fields, which
  // the field definition then refuses to keep (see the FIELD case below).
  struct Expr : TMRVValueExpression {
    std::string Text;
    bool Fields = false;
    bool RefersToFields() const override { return Fields; }
    void Evaluate(TMRVVariant& result) override { result.SetAsAnsiString(Text); }
  };
  // Returning nullptr tells the caller the text is no expression. For "BAD" the raise happens
  // before any return, so the caller sees an exception rather than a null result.
  std::unique_ptr<TMRVValueExpression> ParseDefaultValue(const TMRVVariant& text) override {
    const std::string s = text.AsAnsiString();
    auto e = std::make_unique<Expr>();
    if (s == "NOW") e->Text = "2022-06-17";
    else if (s == "SAME") e->Text = "SAME";
    else if (s == "FIELD") e->Text = "x", e->Fields = true;
    else if (s == "BAD") MRVRaise(errors::ValueIsNull);
    else return nullptr;
    return e;
  }
};

// Installs a parser (none with `fake` false) for its life; the one installed
// before (the SQL evaluator, once the client has started) comes back after.
struct ParserInstalled {
  FakeParser Parser;
  // Members are initialized before the constructor body runs, so Before captures whatever parser
  // was installed before this one replaces it.
  TMRVDefaultValueParser* Before = MRVGetDefaultValueParser();
  explicit ParserInstalled(bool fake = true) { MRVSetDefaultValueParser(fake ? &Parser : nullptr); }
  // Restoring in the destructor keeps a test's parser from reaching later tests, even when an
  // expectation fails inside the scope.
  ~ParserInstalled() { MRVSetDefaultValueParser(Before); }
};

// Builds an ANSI text variant. Size checks and parsing below apply to text defaults, so tests pass
// defaults through this rather than as typed values.
TMRVVariant Text(const std::string& s) {
  TMRVVariant v;
  v.SetAsAnsiString(s);
  return v;
}

}  // namespace

// Each row gives a declared type and size and the storage type and sizes they must produce. Text
// slots take size + 1 bytes, and wide text takes 2 × size + 2 (10 → 22). Memo and graphic take 10
// bytes in memory and 6 on disk whatever size is given, with field size 0.
TEST(MRVFieldDef, SetFieldDefDataTypeFillsTheOtherCodeAndTheSlotSizes) {
  struct Case {
    TMRVAdvancedFieldType Declared;
    int32_t Size;
    TMRVBaseFieldType Stored;
    int32_t FieldSize, Memory, Disk;
  };
  const Case cases[] = {
      {aftString, 20, bftVarchar, 20, 21, 21},   {aftWideString, 10, bftWideVarchar, 10, 22, 22},
      {aftMemo, 0, bftClob, 0, 10, 6},           {aftGraphic, 5, bftBlob, 0, 10, 6},
      {aftInteger, 4, bftSignedInt32, 0, 4, 4},  {aftTimeStamp, 0, bftDateTime, 0, 8, 8},
      {aftGuid, 38, bftChar, 38, 39, 39},        {aftVarBytes, 16, bftVarBytes, 16, 17, 17},
      {aftAutoIncLargeint, 0, bftSignedInt64, 0, 8, 8},
  };
  for (const Case& c : cases) {
    TMRVFieldDef f;
    f.SetFieldDefDataType(c.Declared, c.Size);
    // Streaming the type name identifies the failing row in the loop's output.
    EXPECT_EQ(f.FBaseFieldType, c.Stored) << AdvancedFieldTypeName(c.Declared);
    EXPECT_EQ(f.FFieldSize, c.FieldSize) << AdvancedFieldTypeName(c.Declared);
    EXPECT_EQ(f.FMemoryDataSize, c.Memory) << AdvancedFieldTypeName(c.Declared);
    EXPECT_EQ(f.FDiskDataSize, c.Disk) << AdvancedFieldTypeName(c.Declared);
  }
  // The overload taking a storage type fills in the declared type instead, e.g. bftClob maps back
  // to aftMemo.
  TMRVFieldDef f;
  f.SetFieldDefDataType(bftDouble, 0);
  EXPECT_EQ(f.FAdvancedFieldType, aftDouble);
  f.SetFieldDefDataType(bftClob, 0);
  EXPECT_EQ(f.FAdvancedFieldType, aftMemo);
}

TEST(MRVFieldDef, UnmappedTypesAndImpossibleSizesAreRefused) {
  TMRVFieldDef f;
  f.SetName("naziv");
  f.SetFieldDefDataType(aftString, 10);
  // An unknown declared type raises 30007 naming the type, while storage types with no declared
  // counterpart raise 30008.
  EXPECT_EQ(Raised([&] { f.SetFieldDefDataType(aftUnknown, 0); }),
            std::make_pair(30007, std::string("Unsupported data type 'Unknown'")));
  EXPECT_EQ(Raised([&] { f.SetFieldDefDataType(bftBFile, 0); }).first, 30008);
  EXPECT_EQ(Raised([&] { f.SetFieldDefDataType(bftUnknown, 0); }).first, 30008);
  EXPECT_EQ(Raised([&] { f.SetFieldDefDataType(aftString, -1); }),
            std::make_pair(31504, std::string("Invalid size -1 of field 'naziv'")));
  // The wide slot is 2 × size + 2. With INT32_MAX / 2 = 1073741823 that is 2147483648, one past
  // INT32_MAX, so the size check refuses it instead of storing a wrapped size.
  EXPECT_EQ(Raised([&] { f.SetFieldDefDataType(aftWideString, INT32_MAX / 2); }).first, 31504);
  // A refused change leaves the definition as it was.
  EXPECT_EQ(f.FBaseFieldType, bftVarchar);
  // 11 is the slot of the aftString 10 set at the start (10 + 1), so none of the refused calls
  // touched the stored sizes.
  EXPECT_EQ(f.FMemoryDataSize, 11);
}

// aftChar 3 gives a 4-byte slot. "abc" needs 4 bytes and fits, "abcdef" needs 7 and is refused,
// and the earlier default stays.
TEST(MRVFieldDef, ADefaultLargerThanItsSlotIsRefusedWhenTheFieldIsDefined) {
  TMRVFieldDef f;
  f.SetName("koda");
  f.SetFieldDefDataType(aftChar, 3);
  f.SetDefaultValue(Text("abc"));
  EXPECT_EQ(Raised([&] { f.SetDefaultValue(Text("abcdef")); }),
            std::make_pair(31503, std::string("The default value of field 'koda' takes 7 bytes, but the field holds only 4")));
  EXPECT_EQ(f.DefaultValue().AsAnsiString(), "abc");
  // Narrowing the field below its default is refused the same way.
  EXPECT_EQ(Raised([&] { f.SetFieldDefDataType(aftChar, 2); }).first, 31503);
  EXPECT_EQ(f.FFieldSize, 3);
  // Wide text counts in code units; numbers always fit; a text that does not
  // convert is left to the record that receives it.
  f.SetFieldDefDataType(aftWideString, 3);
  // "abcd" is four units against a declared size of 3.
  EXPECT_EQ(Raised([&] { f.SetDefaultValue(Text("abcd")); }).first, 31503);
  f.SetFieldDefDataType(aftInteger, 0);
  f.SetDefaultValue(Text("12345"));
  f.SetDefaultValue(Text("x"));
  TMRVVariant v;
  // ComputeDefaultValue converts the stored text to the field's type, so "x" raises only here.
  // "42" then yields a 32-bit integer, matching aftInteger's storage type.
  EXPECT_THROW(f.ComputeDefaultValue(v), EMRVException);
  f.SetDefaultValue(Text("42"));
  f.ComputeDefaultValue(v);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsInteger(), 42);
}

// A text default becomes an expression only if a parser is installed and returns one that reads no
// fields and yields a text other than the input. The stored default text stays as given in every
// case.
TEST(MRVFieldDef, TextDefaultsBecomeExpressionsOnlyThroughAParserThatYieldsAnotherText) {
  TMRVFieldDef f;
  f.SetFieldDefDataType(aftDate, 0);
  {
    // The scope restores the earlier parser on exit, so "NOW" is a constant here but is parsed
    // once the fake parser is installed below.
    ParserInstalled none(false);
    f.SetDefaultValue(Text("NOW"));
    EXPECT_EQ(f.DefaultValueExpr(), nullptr);  // no parser: a constant
  }
  ParserInstalled installed;
  const struct {
    const char* Text;
    bool IsExpr;
  } cases[] = {{"NOW", true}, {"SAME", false}, {"FIELD", false}, {"BAD", false}, {"2022-01-01", false}};
  for (const auto& c : cases) {
    f.SetDefaultValue(Text(c.Text));
    EXPECT_EQ(f.DefaultValueExpr() != nullptr, c.IsExpr) << c.Text;
    EXPECT_EQ(f.DefaultValue().AsAnsiString(), c.Text);
  }
  f.SetDefaultValue(Text("NOW"));
  TMRVVariant v;
  // With an expression present, ComputeDefaultValue evaluates it and converts the text result to
  // the field's date type, rather than converting the stored "NOW".
  f.ComputeDefaultValue(v);
  EXPECT_EQ(v.DataType(), bftDate);
  EXPECT_EQ(v.AsMRVDate(), 738323);
  // Assigning and loading derive the expression anew.
  TMRVFieldDef copy;
  // Assign parses the default again and owns a distinct expression object instead of sharing the
  // source's.
  copy.Assign(f);
  EXPECT_NE(copy.DefaultValueExpr(), nullptr);
  EXPECT_NE(copy.DefaultValueExpr(), f.DefaultValueExpr());
  // The fake parser must still be installed here, since loading derives the expression anew from
  // the stored text.
  const auto bytes = SaveDef(f);
  TMRVFieldDef loaded;
  TMRVByteReader r(bytes);
  loaded.LoadFromStream(r);
  EXPECT_NE(loaded.DefaultValueExpr(), nullptr);
  // A non-text default is never parsed.
  TMRVVariant five;
  five.SetAsInteger(5);
  // Setting an integer default drops the expression held for the earlier "NOW".
  f.SetDefaultValue(five);
  EXPECT_EQ(f.DefaultValueExpr(), nullptr);
}

TEST(MRVFieldDef, OnlyBlobFieldsStreamTheirBlobSettings) {
  TMRVFieldDef memo, integer;
  memo.SetName("opis");
  memo.SetFieldDefDataType(aftMemo, 0);
  integer.SetName("opis");
  integer.SetFieldDefDataType(aftInteger, 0);
  // Both fields share a name so their name bytes match. The 6 extra bytes are the memo's blob
  // settings, written only for blob kinds.
  EXPECT_EQ(SaveDef(memo).size(), SaveDef(integer).size() + 6);
}

TEST(MRVIndexDef, AssignByNamesAndColumnCount) {
  TMRVIndexDef index;
  const std::vector<std::string> names{"a", "b", "c"};
  const std::vector<std::string> dirs{"asc", "desc", "ASC"};
  const std::vector<std::string> cases{"CASE", "no_case", "NO_CASE"};
  // Direction and case words are matched without regard to letter case. Every column gets a
  // maximum indexed size of 20 unless set otherwise.
  index.AssignByNames(names, dirs, cases);
  ASSERT_EQ(index.ColumnCount(), 3);
  EXPECT_FALSE(index.GetIndexColumn(0).FDescending);
  EXPECT_TRUE(index.GetIndexColumn(1).FDescending);
  EXPECT_FALSE(index.GetIndexColumn(0).FCaseInsensitive);
  EXPECT_TRUE(index.GetIndexColumn(1).FCaseInsensitive);
  EXPECT_EQ(index.GetIndexColumn(2).FMaxIndexedSize, 20);
  const std::vector<std::string> two{"x", "y"};
  // A length mismatch in the direction list raises 10278 and one in the case list 10279. Both
  // checks come before any change, so the three columns remain.
  EXPECT_EQ(Raised([&] { index.AssignByNames(names, two, cases); }),
            std::make_pair(10278, std::string("Error - different list lengths. L1 = 3, L2 = 2")));
  EXPECT_EQ(Raised([&] { index.AssignByNames(names, dirs, two); }).first, 10279);
  EXPECT_EQ(index.ColumnCount(), 3);
  // Growing keeps existing columns and gives new ones the default 20. Shrinking to 1 drops the
  // rest, after which position 1 is out of bounds.
  index.SetColumnCount(5);
  EXPECT_EQ(index.GetIndexColumn(4).FMaxIndexedSize, 20);
  EXPECT_EQ(index.GetIndexColumn(1).FFieldName, "b");
  index.SetColumnCount(1);
  EXPECT_EQ(index.ColumnCount(), 1);
  EXPECT_EQ(Raised([&] { index.GetIndexColumn(1); }).first, 31507);
}

TEST(MRVIndexDefs, FindIndexMatchesLeadingColumnsDirectionCaseAndSession) {
  TMRVFieldDefs fields;
  for (auto [name, type] : {std::pair{"id", aftInteger}, {"artikli_id", aftInteger}, {"naziv", aftString}}) {
    TMRVFieldDef& f = fields.AddCreated();
    f.SetName(name);
    f.SetFieldDefDataType(type, 20);
  }
  // FindIndex returns the object ID of the first index, in list order, whose leading columns match
  // the asked names, directions and case rules, or -1 when none does. Temporary indexes count only
  // for their own session.
  TMRVIndexDefs indexes;
  // Going by the expected results, AddIndex reads a "~" prefix as a case-insensitive column and
  // "-" as a descending one.
  AddIndex(indexes, "iNaziv", {"~naziv"}).FObjectID = 10;
  AddIndex(indexes, "iAId", {"artikli_id", "-id"}).FObjectID = 11;
  AddIndex(indexes, "iAIdCi", {"~artikli_id"}).FObjectID = 12;
  TMRVIndexDef& temp = AddIndex(indexes, "TEMPORARY_INDEX_1", {"id"});
  temp.FObjectID = 13;
  temp.FTemporary = true;
  temp.FSessionID = 3;
  using L = std::vector<std::string>;
  const struct {
    L Names, Dirs, Cases;
    int32_t Session;
    int32_t Expected;
  } cases[] = {
      {{"artikli_id"}, {"ASC"}, {"CASE"}, 1, 11},
      {{"ARTIKLI_ID"}, {"ASC"}, {"CASE"}, 1, 11},  // names ignore case
      {{"artikli_id"}, {"DESC"}, {"CASE"}, 1, -1},
      {{"artikli_id", "id"}, {"ASC", "DESC"}, {"CASE", "CASE"}, 1, 11},
      {{"artikli_id", "id"}, {"ASC", "ASC"}, {"CASE", "CASE"}, 1, -1},
      {{"artikli_id"}, {"ASC"}, {"NO_CASE"}, 1, 12},  // NO_CASE asks a case-insensitive column of any type
      {{"naziv"}, {"ASC"}, {"CASE"}, 1, -1},         // text: CASE asks a case-sensitive column
      {{"naziv"}, {"ASC"}, {"NO_CASE"}, 1, 10},
      {{"id"}, {"ASC"}, {"CASE"}, 3, 13},
      {{"id"}, {"ASC"}, {"CASE"}, 4, -1},  // another session's temporary index
      {{"id", "artikli_id"}, {"ASC", "ASC"}, {"CASE", "CASE"}, 3, -1},  // too few columns
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indexes.FindIndex(c.Names, c.Dirs, c.Cases, c.Session, fields), c.Expected) << c.Names[0];
    // IsIndexExists must agree with FindIndex on every case.
    EXPECT_EQ(indexes.IsIndexExists(c.Names, c.Dirs, c.Cases, c.Session, fields), c.Expected != -1);
  }
  // A case-insensitive column serves CASE on a field that is not text.
  indexes.Delete(1);
  EXPECT_EQ(indexes.FindIndex(L{"artikli_id"}, L{"ASC"}, L{"CASE"}, 1, fields), 12);
  // List lengths are checked before any search. A short direction list raises 10276 and a short
  // case list 10277.
  EXPECT_EQ(Raised([&] { indexes.FindIndex(L{"a"}, L{}, L{"CASE"}, 1, fields); }),
            std::make_pair(10276, std::string("Error - different list lengths. L1 = 1, L2 = 0")));
  EXPECT_EQ(Raised([&] { indexes.FindIndex(L{"a"}, L{"ASC"}, L{}, 1, fields); }).first, 10277);
}

TEST(MRVMetaObjectDefs, LookupsIgnoreCaseAndTakeTheFirstMatch) {
  TMRVFieldDefs fields;
  // Converted to the ANSI code page so the case-insensitive lookup is tested on a letter outside
  // ASCII.
  const std::string sifra = MRVUtf8ToAnsi("šifra");
  for (const std::string& name : {sifra, std::string("Naziv"), std::string("naziv")}) {
    TMRVFieldDef& f = fields.AddCreated();
    f.SetName(name);
    // The count is read after AddCreated, so the IDs are 10, 20 and 30.
    f.FObjectID = fields.GetCount() * 10;
  }
  EXPECT_EQ(fields.GetDefNumberByName(MRVUtf8ToAnsi("ŠIFRA")), 0);
  // "Naziv" and "naziv" both match. The first, at position 1, wins even for the exact-case query
  // "naziv" below.
  EXPECT_EQ(fields.GetDefNumberByName("NAZIV"), 1);
  EXPECT_EQ(fields.GetDefNumberByName("naziv2"), -1);
  EXPECT_EQ(fields.GetDefByName("nope"), nullptr);
  EXPECT_EQ(fields.GetFieldDefByName("naziv"), &fields[1]);
  // ID lookups are exact: 30 is position 2, and 5 matches nothing.
  EXPECT_EQ(fields.GetDefNumberByObjectId(30), 2);
  EXPECT_EQ(fields.GetDefByObjectId(20), &fields[1]);
  EXPECT_EQ(fields.GetDefNumberByObjectId(5), -1);
  // Names are cut to 255 characters.
  fields[0].SetName(std::string(300, 'x'));
  EXPECT_EQ(fields[0].Name().size(), 255u);
}

TEST(MRVMetaObjectDefs, AssignRefusesADuplicateNameKeepingTheCopiesMadeSoFar) {
  TMRVFieldDefs source;
  for (const char* name : {"a", "b", "A", "c"}) {
    TMRVFieldDef& f = source.AddCreated();
    f.SetName(name);
    f.SetFieldDefDataType(aftInteger, 0);
  }
  TMRVFieldDefs target;
  target.AddCreated().SetName("old");
  // Assign drops the target's old items ("old" is gone) and copies in order. "A" clashes with "a"
  // regardless of case, so it raises after a and b are already copied.
  EXPECT_EQ(Raised([&] { target.Assign(source); }), std::make_pair(10424, std::string("Duplicate field name A")));
  ASSERT_EQ(target.GetCount(), 2);
  EXPECT_EQ(target[1].Name(), "b");
  EXPECT_EQ(target[1].FBaseFieldType, bftSignedInt32);
  source.Delete(2);
  // Without the duplicate the copy succeeds, and the items are new objects rather than the
  // source's.
  target.Assign(source);
  EXPECT_EQ(target.GetCount(), 3);
  EXPECT_NE(&target[0], &source[0]);
}

TEST(MRVMetaObjectDefs, EditingOperationsKeepOrderAndCheckPositionsAndKinds) {
  TMRVIndexDefs list;
  for (const char* name : {"a", "b", "c"}) list.AddCreated().SetName(name);
  auto names = [&] {
    std::string s;
    for (int i = 0; i < list.GetCount(); ++i) s += list[i].Name();
    return s;
  };
  // Move takes the item at 0 and puts it at 2, so "abc" becomes "bca".
  list.Move(0, 2);
  EXPECT_EQ(names(), "bca");
  auto d = std::make_unique<TMRVIndexDef>();
  d->SetName("d");
  // Inserting at the count, 3, appends.
  list.Insert(3, std::move(d));
  EXPECT_EQ(names(), "bcad");
  // Removes "c" at position 1, giving "bad". SetIndexDef below replaces in place rather than
  // inserting.
  list.Delete(1);
  EXPECT_EQ(names(), "bad");
  auto e = std::make_unique<TMRVIndexDef>();
  e->SetName("e");
  list.SetIndexDef(0, std::move(e));
  EXPECT_EQ(names(), "ead");
  // Delete, Move and GetDef accept 0 to count - 1. Insert also accepts count, so 5 is out of range
  // there.
  EXPECT_EQ(Raised([&] { list.Delete(3); }),
            std::make_pair(31507, std::string("List index out of bounds (3), count = 3")));
  EXPECT_EQ(Raised([&] { list.Move(0, 3); }).first, 31507);
  EXPECT_EQ(Raised([&] { list.GetDef(-1); }).first, 31507);
  EXPECT_EQ(Raised([&] { list.Insert(5, std::make_unique<TMRVIndexDef>()); }).first, 31507);
  // The list checks the kind of each definition it takes, and Assign checks the kind of its
  // source. Both raise 31506 and leave the list unchanged.
  EXPECT_EQ(Raised([&] { list.Add(std::make_unique<TMRVFieldDef>()); }),
            std::make_pair(31506, std::string("A TMRVFieldDef cannot take the place of a TMRVIndexDefs")));
  TMRVFieldDef field;
  EXPECT_EQ(Raised([&] { list[0].Assign(field); }).first, 31506);
  EXPECT_EQ(names(), "ead");
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(MRVMetaObjectDefs, TheBaseListCannotCreateDefinitions) {
  TMRVMetaObjectDefs base;
  // The base list has no kind of definition to make, so creating one raises 30339.
  EXPECT_EQ(Raised([&] { base.InternalAddCreated(); }),
            std::make_pair(30339, std::string("The method 'InternalAddCreated' is not overrided in class 'TMRVMetaObjectDefs'")));
  const std::vector<uint8_t> oneItem{1, 0, 0, 0, 0, 1, 0, 0, 0};
  TMRVByteReader r(oneItem);
  // Loading a stream that announces one item needs a new definition for it, so it raises the same
  // 30339.
  EXPECT_EQ(Raised([&] { base.LoadFromStream(r); }).first, 30339);
}

TEST(MRVFieldDefs, RecalcFieldOffsetsLaysOutTheBitmapThenTheSlots) {
  TMRVFieldDefs fields;
  const std::pair<TMRVAdvancedFieldType, int32_t> types[] = {
      {aftInteger, 0}, {aftMemo, 0}, {aftString, 5}, {aftShortint, 0}, {aftDouble, 0},
      {aftBoolean, 0}, {aftDate, 0}, {aftWideChar, 2}, {aftBlob, 0}};
  for (auto [t, size] : types) fields.AddCreated().SetFieldDefDataType(t, size);
  fields.RecalcFieldOffsets();
  // The two leading bytes are the bitmap for nine fields. Slots follow packed with no padding:
  // integer 4 at 2, memo 10 at 6, string 5 taking 6 at 16, shortint 1 at 22, double 8 at 23, then
  // boolean 2, date 4, wide char 2 taking 6, and blob 10. That ends at 53 in memory; on disk the
  // memo and blob take 6 each, ending at 45.
  const int32_t memory[] = {2, 6, 16, 22, 23, 31, 33, 37, 43};
  const int32_t disk[] = {2, 6, 12, 18, 19, 27, 29, 33, 39};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(fields[i].FMemoryOffset, memory[i]) << i;
    EXPECT_EQ(fields[i].FDiskOffset, disk[i]) << i;
  }
  EXPECT_EQ(fields.GetMemoryRecordBufferSize(), 53);
  EXPECT_EQ(fields.GetDiskRecordBufferSize(), 45);
  EXPECT_EQ(fields.RecordLayout().FieldCount(), 9);
  // Slots that together pass 32-bit sizes are refused.
  fields.AddCreated().SetFieldDefDataType(aftBytes, INT32_MAX - 1);
  // A slot near INT32_MAX plus the 53 bytes before it passes 32 bits, so the layout is refused
  // with 31505.
  EXPECT_EQ(Raised([&] { fields.RecalcFieldOffsets(); }).first, 31505);
}

// ---- the table metadata stream ----

// Table artikli: id INTEGER, naziv STRING(30), primary key 'Primary' on id;
// object IDs from 1 in the order fields, index, constraint. Written out from
// the stream layout of every part, byte by byte.
static const std::vector<uint8_t> kArtikliMetadata = {
    // field list
    0x02, 0x00, 0x00, 0x00,                          // count 2
    0x02, 'i', 'd',                                  // name
    0x01, 0x00, 0x00, 0x00,                          // object ID 1
    0x07,                                            // storage type bftSignedInt32
    0x07,                                            // declared type aftInteger
    0x00, 0x00, 0x00, 0x00,                          // size 0
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // auto-increment step 1
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // initial value 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // minimum 0
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  // maximum 2^63 - 1
    0x00,                                            // not cycled
    0x00, 0xFF,                                      // default: untyped NULL
    0x05, 'n', 'a', 'z', 'i', 'v',                   // name
    0x02, 0x00, 0x00, 0x00,                          // object ID 2
    0x03,                                            // storage type bftVarchar
    0x02,                                            // declared type aftString
    0x1E, 0x00, 0x00, 0x00,                          // size 30
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  //
    0x00,                                            //
    0x00, 0xFF,                                      //
    // index list
    0x01, 0x00, 0x00, 0x00,                          // count 1
    0x07, 'P', 'r', 'i', 'm', 'a', 'r', 'y',         // name
    0x03, 0x00, 0x00, 0x00,                          // object ID 3
    0x00,                                            // B-tree
    0x01,                                            // unique
    0x01,                                            // primary
    0x01, 0x00, 0x00, 0x00,                          // one column
    0xFF, 0xFF, 0xFF, 0xFF,                          // no root page yet
    0x02, 'i', 'd',                                  // column: field name
    0x00,                                            // ascending
    0x00,                                            // case-sensitive
    0x14, 0x00, 0x00, 0x00,                          // 20 bytes in the short key
    // constraint list
    0x01, 0x00, 0x00, 0x00,                          // count 1
    0x00,                                            // primary key
    0x07, 'C', '_', 'P', 'K', '$', 'i', 'd',         // name
    0x04, 0x00, 0x00, 0x00,                          // object ID 4
    0xFF, 0xFF, 0xFF, 0xFF,                          // table schema ID: none
    0xFF, 0xFF, 0xFF, 0xFF,                          // table ID: none
    0x03, 0x00, 0x00, 0x00,                          // index ID 3
    0x01, 0x00, 0x00, 0x00, 0x00,                    // schema name ""
    0x08, 0x00, 0x00, 0x00, 0x07, 'a', 'r', 't', 'i', 'k', 'l', 'i',  // table name
    0x08, 0x00, 0x00, 0x00, 0x07, 'P', 'r', 'i', 'm', 'a', 'r', 'y',  // index name
    0x01, 0x00, 0x00, 0x00,                          // one column
    0x01, 0x00, 0x00, 0x00,                          // its field ID 1
    0x03, 0x00, 0x00, 0x00, 0x02, 'i', 'd',          // its name
};

// Shared by the golden, damaged-stream and write-limit tests, so they all work on the table
// kArtikliMetadata describes.
static void CreateArtikli(TestTable& t) {
  t.Create("artikli", {Col("id", aftInteger), Col("naziv", aftString, 30)},
           [](TMRVIndexDefs& ix) { AddIndex(ix, "Primary", {"id"}, true, true); });
}

TEST(MRVTableMetadata, GoldenBytesOfASmallTable) {
  TestTable t;
  CreateArtikli(t);
  // Saving must reproduce the stream byte for byte, so any change to the order or width of a
  // written value shows here first.
  EXPECT_EQ(t.Save(), kArtikliMetadata);

  TestTable loaded;
  loaded.Load(kArtikliMetadata);
  ASSERT_EQ(loaded.Fields.GetCount(), 2);
  EXPECT_EQ(loaded.Fields[1].Name(), "naziv");
  // naziv's 30-byte text takes 31 bytes. Its offset 5 is a one-byte bitmap for two fields plus the
  // 4-byte id slot.
  EXPECT_EQ(loaded.Fields[1].FMemoryDataSize, 31);
  EXPECT_EQ(loaded.Fields[1].FMemoryOffset, 5);  // laid out after loading
  EXPECT_EQ(loaded.Fields.FLoadedItemCount, 2);
  const TMRVIndexDef& pk = loaded.Indexes[0];
  EXPECT_TRUE(pk.FPrimary && pk.FUnique);
  EXPECT_EQ(pk.FObjectID, 3);
  // The cast holds because the stream's constraint type byte marks a primary key, which loads as a
  // unique-kind definition.
  const auto& c = static_cast<const TMRVConstraintDefUnique&>(loaded.Constraints.ConstraintDefs()[0]);
  EXPECT_EQ(c.ConstraintType(), ctPK);
  EXPECT_EQ(c.Name(), "C_PK$id");
  EXPECT_EQ(c.FTableName, "artikli");
  ASSERT_EQ(c.Columns.size(), 1u);
  EXPECT_EQ(c.Columns[0].ColumnObjectID, 1);
}

// Every field of two field definitions, as stored and as derived.
static void ExpectSameField(const TMRVFieldDef& a, const TMRVFieldDef& b) {
  // Tags each failure with the field's name, since this runs in a loop over every field.
  SCOPED_TRACE(a.Name());
  EXPECT_EQ(a.Name(), b.Name());
  EXPECT_EQ(a.FObjectID, b.FObjectID);
  EXPECT_EQ(a.FBaseFieldType, b.FBaseFieldType);
  EXPECT_EQ(a.FAdvancedFieldType, b.FAdvancedFieldType);
  EXPECT_EQ(a.FFieldSize, b.FFieldSize);
  EXPECT_EQ(a.FMemoryDataSize, b.FMemoryDataSize);
  EXPECT_EQ(a.FDiskDataSize, b.FDiskDataSize);
  EXPECT_EQ(a.FMemoryOffset, b.FMemoryOffset);
  EXPECT_EQ(a.FDiskOffset, b.FDiskOffset);
  EXPECT_EQ(a.FBLOBCompressionAlgorithm, b.FBLOBCompressionAlgorithm);
  EXPECT_EQ(a.FBLOBCompressionMode, b.FBLOBCompressionMode);
  EXPECT_EQ(a.FBLOBBlockSize, b.FBLOBBlockSize);
  EXPECT_EQ(a.FAutoincIncrement, b.FAutoincIncrement);
  EXPECT_EQ(a.FAutoincInitialValue, b.FAutoincInitialValue);
  EXPECT_EQ(a.FAutoincMinValue, b.FAutoincMinValue);
  EXPECT_EQ(a.FAutoincMaxValue, b.FAutoincMaxValue);
  EXPECT_EQ(a.FAutoincCycled, b.FAutoincCycled);
  EXPECT_EQ(a.DefaultValue().IsNull(), b.DefaultValue().IsNull());
  if (!a.DefaultValue().IsNull()) {
    EXPECT_EQ(a.DefaultValue().Compare(b.DefaultValue(), true, false, false), cmprEqual);
  }
}

TEST(MRVTableMetadata, EveryFieldTypeIndexKindAndConstraintKindRoundTrips) {
  std::vector<TMRVColumnDeclaration> columns;
  // One column per declared type from aftChar to aftGuid, each with size 12. The lookups below
  // find a type's column at type - 1, which holds when aftChar is 1.
  for (int t = aftChar; t <= aftGuid; ++t) {
    const auto type = static_cast<TMRVAdvancedFieldType>(t);
    columns.push_back(Col("f_" + std::string(AdvancedFieldTypeName(type)), type, 12));
  }
  TMRVColumnDeclaration& text = columns[aftString - 1];
  text.Required = true;
  text.DefaultValue.SetAsAnsiString(MRVUtf8ToAnsi("čaj"));
  TMRVColumnDeclaration& integer = columns[aftInteger - 1];
  integer.MinValue.SetAsInteger(0);
  integer.MaxValue.SetAsInteger(1000);
  integer.DefaultValue.SetAsInteger(7);
  TMRVColumnDeclaration& autoinc = columns[aftAutoIncSmallint - 1];
  autoinc.AutoincIncrement = 5;
  autoinc.AutoincInitialValue = 100;
  autoinc.AutoincMinValue = -3;
  autoinc.AutoincMaxValue = 30000;
  autoinc.AutoincCycled = true;
  autoinc.Required = true;
  TMRVColumnDeclaration& memo = columns[aftMemo - 1];
  memo.BLOBCompressionAlgorithm = TMRVCompressionAlgorithm::acaBZIP;
  memo.BLOBCompressionMode = 9;
  memo.BLOBBlockSize = 4096;
  columns[aftDate - 1].MaxValue.SetAsMRVDate(738323);  // a bound on one side only
  columns[aftDouble - 1].DefaultValue.SetAsDouble(-2.5);

  TestTable t;
  t.Create("vse", columns, [](TMRVIndexDefs& ix) {
    AddIndex(ix, "iDesc", {"-f_DATE", "f_INTEGER"});
    AddIndex(ix, "iNoCase", {"~f_STRING"}, true);
    AddIndex(ix, "iPK", {"f_AUTOINCSMALLINT"}, true, true);
  });
  // A temporary index is never written.
  TMRVIndexDef& temp = AddIndex(t.Indexes, "TEMPORARY_INDEX_X", {"f_WORD"});
  temp.FTemporary = true;
  temp.FSessionID = 3;
  // Required on the string and autoinc columns gives the two NOT NULL constraints. Bounds on the
  // integer and date columns give the two CHECKs, and iNoCase and iPK give the unique and primary
  // ones.
  ASSERT_EQ(t.Constraints.ConstraintDefs().GetCount(), 6);  // 2 NOT NULL, 2 CHECK, unique, primary
  EXPECT_EQ(t.Fields[aftMemo - 1].FBLOBBlockSize, 4096);
  // A blob with no block size set gets 102400, while the memo keeps the 4096 it was given.
  EXPECT_EQ(t.Fields[aftBlob - 1].FBLOBBlockSize, 102400);

  const auto bytes = t.Save();
  TestTable u;
  u.Load(bytes);
  ASSERT_EQ(u.Fields.GetCount(), t.Fields.GetCount());
  for (int i = 0; i < t.Fields.GetCount(); ++i) ExpectSameField(t.Fields[i], u.Fields[i]);
  EXPECT_EQ(u.Fields.GetMemoryRecordBufferSize(), t.Fields.GetMemoryRecordBufferSize());

  // Three, not four, since the temporary index is skipped on save. The comparison loop therefore
  // covers only the first three of t's list.
  ASSERT_EQ(u.Indexes.GetCount(), 3);
  EXPECT_EQ(u.Indexes.FLoadedItemCount, 3);
  for (int i = 0; i < 3; ++i) {
    const TMRVIndexDef &a = t.Indexes[i], &b = u.Indexes[i];
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.FObjectID, b.FObjectID);
    EXPECT_EQ(a.FUnique, b.FUnique);
    EXPECT_EQ(a.FPrimary, b.FPrimary);
    EXPECT_EQ(a.FRootPageNo, b.FRootPageNo);
    ASSERT_EQ(a.ColumnCount(), b.ColumnCount());
    for (int k = 0; k < a.ColumnCount(); ++k) {
      EXPECT_EQ(a.FIndexColumns[k].FFieldName, b.FIndexColumns[k].FFieldName);
      EXPECT_EQ(a.FIndexColumns[k].FDescending, b.FIndexColumns[k].FDescending);
      EXPECT_EQ(a.FIndexColumns[k].FCaseInsensitive, b.FIndexColumns[k].FCaseInsensitive);
      EXPECT_EQ(a.FIndexColumns[k].FMaxIndexedSize, b.FIndexColumns[k].FMaxIndexedSize);
    }
  }
  EXPECT_TRUE(u.Indexes[0].FIndexColumns[0].FDescending);
  EXPECT_TRUE(u.Indexes[1].FIndexColumns[0].FCaseInsensitive);

  const TMRVConstraintDefs& tc = t.Constraints.ConstraintDefs();
  const TMRVConstraintDefs& uc = u.Constraints.ConstraintDefs();
  ASSERT_EQ(uc.GetCount(), tc.GetCount());
  for (int i = 0; i < tc.GetCount(); ++i) {
    EXPECT_EQ(uc[i].ConstraintType(), tc[i].ConstraintType());
    EXPECT_EQ(uc[i].ClassName(), tc[i].ClassName());
    EXPECT_EQ(uc[i].Name(), tc[i].Name());
    EXPECT_EQ(uc[i].FObjectID, tc[i].FObjectID);
    EXPECT_EQ(uc[i].FTableName, "vse");
  }
  // Positions follow constraint creation: 1 and 3 are the CHECKs on f_INTEGER and f_DATE, and 4 is
  // the unique constraint of iNoCase.
  const auto& check = static_cast<const TMRVConstraintDefCheck&>(uc[1]);
  EXPECT_EQ(check.Name(), "$C_Check$vse$f_INTEGER");
  EXPECT_EQ(check.FColumnObjectID, t.Fields[aftInteger - 1].FObjectID);
  EXPECT_EQ(check.FMinValue.AsInteger(), 0);
  EXPECT_EQ(check.FMaxValue.AsInteger(), 1000);
  const auto& dateCheck = static_cast<const TMRVConstraintDefCheck&>(uc[3]);
  EXPECT_TRUE(dateCheck.FMinValue.IsNull());
  EXPECT_EQ(dateCheck.FMaxValue.AsMRVDate(), 738323);
  const auto& unique = static_cast<const TMRVConstraintDefUnique&>(uc[4]);
  EXPECT_EQ(unique.ClassName(), "TMRVConstraintDefUnique");
  EXPECT_EQ(unique.FIndexName, "iNoCase");
  EXPECT_EQ(unique.FIndexObjectID, t.Indexes[1].FObjectID);

  // The loaded metadata writes the same bytes again.
  EXPECT_EQ(u.Save(), bytes);
}

TEST(MRVTableMetadata, LongestNamesSurviveTheOneByteCountOfNotNullNames) {
  const std::string table(255, 't');
  const std::string column(255, 'c');
  TestTable t;
  // The constraint name built from these names would pass 255, so it is cut to 255. The column and
  // table names, held in their own fields, must come back whole after loading.
  t.Create(table, {Col(column, aftInteger, 0, true)});
  const auto& nn = static_cast<const TMRVConstraintDefNotNull&>(t.Constraints.ConstraintDefs()[0]);
  EXPECT_EQ(nn.FColumnName, column);
  EXPECT_EQ(nn.Name().size(), 255u);
  TestTable u;
  u.Load(t.Save());
  const auto& loaded = static_cast<const TMRVConstraintDefNotNull&>(u.Constraints.ConstraintDefs()[0]);
  EXPECT_EQ(loaded.FColumnName, column);
  EXPECT_EQ(loaded.FTableName, table);
}

// ---- damaged streams and failed writes ----

TEST(MRVTableMetadata, AStreamCutShortRaisesAReadErrorAtEveryLength) {
  // Every prefix shorter than the full 212 bytes must fail, either as a short read (31500) or as a
  // count or size the remaining bytes cannot hold (31502). No prefix may load quietly.
  for (size_t n = 0; n < kArtikliMetadata.size(); ++n) {
    const std::vector<uint8_t> cut(kArtikliMetadata.begin(), kArtikliMetadata.begin() + static_cast<long>(n));
    TestTable t;
    TMRVByteReader r(cut);
    const auto [code, text] = Raised([&] { MRVLoadTableMetadata(r, t.Fields, t.Indexes, t.Constraints); });
    EXPECT_TRUE(code == 31500 || code == 31502) << n << ": " << code << " " << text;
    // The reader's short-read error setting is null again after the raise, so loading leaves the
    // reader as it found it.
    EXPECT_EQ(r.ShortReadError(), nullptr);  // the reader's own error is back
  }
  TestTable t;
  const std::vector<uint8_t> three(kArtikliMetadata.begin(), kArtikliMetadata.begin() + 3);
  TMRVByteReader r(three);
  // A count needs 4 bytes and only 3 exist, so the message reports position 0 and 3 bytes read.
  EXPECT_EQ(Raised([&] { t.Fields.LoadFromStream(r); }),
            std::make_pair(31500, std::string("Cannot read from stream. Position = 0, Stream size = 3, Block size = 4, Bytes Read = 3")));
}

TEST(MRVTableMetadata, ImpossibleCountsSizesAndCodesAreRefused) {
  // Offsets into kArtikliMetadata.
  constexpr size_t kFieldCount = 0, kIdBaseType = 11, kIdDeclared = 12, kIdDefault = 50, kNazivSize = 64;
  constexpr size_t kIndexCount = 103, kIndexType = 119, kColumnCount = 122, kConstraintCount = 139,
                   kConstraintType = 143, kSchemaNameCount = 168, kTableNameLength = 177, kColumnListCount = 197,
                   kColumnNameCount = 205;
  // These asserts pin the offsets to the table, so if the golden bytes change shape the test stops
  // instead of patching the wrong bytes.
  ASSERT_EQ(kArtikliMetadata.size(), 212u);
  ASSERT_EQ(kArtikliMetadata[kNazivSize], 0x1E);
  ASSERT_EQ(kArtikliMetadata[kIndexCount + 4], 0x07);
  ASSERT_EQ(kArtikliMetadata[kTableNameLength - 4], 0x08);
  ASSERT_EQ(kArtikliMetadata[kColumnNameCount + 4], 0x02);
  struct Patch {
    size_t At;
    std::vector<uint8_t> Bytes;
    int32_t Error;
  };
  // Worked sizes: 0x7FFFFFFF fields, 0x10000000 indexes and 0x0FFFFFFF columns all exceed what 212
  // bytes hold, while 0x80000000 reads as a negative count. The default patch is the only one that
  // ends in a plain read past the end, 31500.
  const Patch patches[] = {
      {kFieldCount, {0xFF, 0xFF, 0xFF, 0xFF}, 31502},  // -1 fields
      {kFieldCount, {0xFF, 0xFF, 0xFF, 0x7F}, 31502},  // more fields than bytes
      {kFieldCount, {0x03, 0x00, 0x00, 0x00}, 31502},  // three fields cannot fit either
      {kIdBaseType, {0xC8}, 31502},                    // storage type 200
      {kIdBaseType, {0x00}, 31502},                    // bftUnknown
      {kIdDeclared, {0x02}, 31502},                    // declared type of another storage type
      {kNazivSize, {0xFF, 0xFF, 0xFF, 0xFF}, 31502},   // text size -1
      {kIdDefault, {0x07, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}, 31500},  // a default of 2^31 - 1 bytes
      {kIndexCount, {0x00, 0x00, 0x00, 0x10}, 31502},
      {kIndexType, {0x01}, 31502},                     // only B-trees exist
      {kColumnCount, {0xFF, 0xFF, 0xFF, 0x0F}, 31502},
      {kColumnCount, {0x00, 0x00, 0x00, 0x80}, 31502},
      {kConstraintCount, {0x00, 0x01, 0x00, 0x00}, 31502},
      {kConstraintType, {0x01}, 30316},                // foreign keys are not supported
      {kConstraintType, {0x09}, 30316},
      {kSchemaNameCount, {0x00, 0x00, 0x00, 0x00}, 31502},  // a name count without its length byte
      {kSchemaNameCount, {0x01, 0x01, 0x00, 0x00}, 31502},  // 257 bytes
      {kTableNameLength, {0x06}, 31502},               // length byte disagrees with the count
      {kColumnListCount, {0xFF, 0xFF, 0xFF, 0x7F}, 31502},
      {kColumnNameCount, {0x40, 0x00, 0x00, 0x00}, 31502},
  };
  for (const Patch& p : patches) {
    // Each patch starts from a fresh copy, so patches never combine.
    std::vector<uint8_t> bytes = kArtikliMetadata;
    std::copy(p.Bytes.begin(), p.Bytes.end(), bytes.begin() + static_cast<long>(p.At));
    TestTable t;
    TMRVByteReader r(bytes);
    const auto [code, text] = Raised([&] { MRVLoadTableMetadata(r, t.Fields, t.Indexes, t.Constraints); });
    EXPECT_EQ(code, p.Error) << "patch at " << p.At << ": " << text;
  }
  std::vector<uint8_t> fk = kArtikliMetadata;
  fk[kConstraintType] = 1;
  TestTable t;
  TMRVByteReader r(fk);
  EXPECT_EQ(Raised([&] { MRVLoadTableMetadata(r, t.Fields, t.Indexes, t.Constraints); }).second,
            "Unknown Constraint Type: '1'");
  std::vector<uint8_t> negative = kArtikliMetadata;
  // Overwrites the field count with -1 to check the full message, which names the count and the
  // position it was read from.
  std::fill_n(negative.begin(), 4, 0xFF);
  TMRVByteReader r2(negative);
  EXPECT_EQ(Raised([&] { t.Fields.LoadFromStream(r2); }).second,
            "Damaged table metadata: invalid definition count -1 at position 0");
}

TEST(MRVTableMetadata, AWriteBeyondTheStreamLimitRaisesTheWriteError) {
  TestTable t;
  CreateArtikli(t);
  std::vector<uint8_t> out;
  // A 10-byte limit lets the count and the name "id" through, 7 bytes. The 4-byte object ID would
  // end at 11, so the write stops at position 7 with none of that block written.
  TMRVByteWriter w(out);
  w.SetLimit(10, &errors::StreamReadPastEnd);
  // Saving raises its own write error 31501, not the StreamReadPastEnd error set on the writer.
  EXPECT_EQ(Raised([&] { MRVSaveTableMetadata(w, t.Fields, t.Indexes, t.Constraints); }),
            std::make_pair(31501, std::string("Cannot write to stream. Position = 7, Stream size = 7, Block size = 4, Bytes Write = 0")));
  EXPECT_EQ(w.Limit(), 10u);  // the writer's own settings are back
  EXPECT_EQ(w.ShortWriteError(), &errors::StreamReadPastEnd);
  std::vector<uint8_t> out2;
  TMRVByteWriter unlimited(out2);
  // An unlimited writer reports SIZE_MAX and no error, and a successful save leaves both as they
  // were.
  MRVSaveTableMetadata(unlimited, t.Fields, t.Indexes, t.Constraints);
  EXPECT_EQ(unlimited.Limit(), SIZE_MAX);
  EXPECT_EQ(unlimited.ShortWriteError(), nullptr);
}
