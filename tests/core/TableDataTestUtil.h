// Helpers of the table data tests: a table in a database of its own with a
// session and a cursor, and record builders and readers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/MRVBaseEngine.h"
#include "core/MRVMemEngine.h"
#include "core/MRVTableMetadata.h"
#include "core/MRVTempEngine.h"
#include "MetadataTestUtil.h"

namespace veltrane::test {

// A filter over one integer field: passes the records whose value meets the
// condition, and tells the search the condition.
struct IntFilter : TMRVFilterExpression {
  IntFilter(const TMRVRecordLayout& layout, int field, TMRVSearchCondition condition, int64_t value)
      : Layout(layout), Field(field), Condition(condition), Value(value) {}
  bool Evaluate(TMRVBaseCursor&, const uint8_t* record) override {
    ++Calls;
    if (TMRVRecordLayout::IsNull(record, Field)) return false;
    TMRVVariant v;
    MRVGetFieldValue(Layout, record, Field, v, false);
    const int64_t x = v.AsInt64();
    switch (Condition) {
      case scEqual: return x == Value;
      case scLower: return x < Value;
      case scGreater: return x > Value;
      case scLowerEqual: return x <= Value;
      case scGreaterEqual: return x >= Value;
      default: return false;
    }
  }
  void GetFieldConditions(std::vector<TMRVFieldCondition>& out) const override {
    TMRVFieldCondition c;
    c.FieldNo = Field;
    c.Condition = Condition;
    c.Value.SetAsInt64(Value);
    out.push_back(c);
  }
  const TMRVRecordLayout& Layout;
  int Field;
  TMRVSearchCondition Condition;
  int64_t Value;
  int Calls = 0;
};

// A cursor on a table of a database.
struct TestCursor {
  TMRVBaseCursor C;
  TMRVTableData* T = nullptr;

  const TMRVRecordLayout& Layout() const { return T->FieldDefs().RecordLayout(); }
  int Field(const std::string& name) const { return T->FieldDefs().GetDefNumberByName(name); }
  uint8_t* Rec() { return C.CurrentRecord(); }

  void New() { T->InitRecord(C, Rec(), true); }
  void Set(const std::string& field, int64_t v) {
    TMRVVariant value;
    value.SetAsInt64(v);
    MRVSetFieldValue(Layout(), Rec(), Field(field), value);
  }
  void SetText(const std::string& field, const std::string& v) {
    TMRVVariant value;
    value.SetAsAnsiString(v);
    MRVSetFieldValue(Layout(), Rec(), Field(field), value);
  }
  void SetNull(const std::string& field) { TMRVRecordLayout::SetNull(Rec(), Field(field), true); }
  bool IsNull(const std::string& field) { return TMRVRecordLayout::IsNull(Rec(), Field(field)); }
  int64_t Get(const std::string& field) {
    TMRVVariant v;
    MRVGetFieldValue(Layout(), Rec(), Field(field), v, false);
    return v.AsInt64();
  }
  std::string GetText(const std::string& field) {
    TMRVVariant v;
    MRVGetFieldValue(Layout(), Rec(), Field(field), v, false);
    return v.AsAnsiString();
  }
  bool Post(bool insert = true) { return T->PostRecord(C, insert); }
  // A new record with integer fields set, posted.
  bool Insert(std::initializer_list<std::pair<std::string, int64_t>> values) {
    New();
    for (const auto& [name, value] : values) Set(name, value);
    return Post(true);
  }
  void First() {
    C.FirstPosition = true;
    C.LastPosition = false;
  }
  void Last() {
    C.FirstPosition = false;
    C.LastPosition = true;
  }
  bool Next() { return T->GetRecordBuffer(C, grmNext) == grrOK; }
  bool Prior() { return T->GetRecordBuffer(C, grmPrior) == grrOK; }
  // The field's values of the view in the cursor's order.
  std::vector<int64_t> Values(const std::string& field, bool forward = true) {
    std::vector<int64_t> out;
    forward ? First() : Last();
    while (forward ? Next() : Prior()) out.push_back(Get(field));
    return out;
  }
  void UseIndex(const std::string& name) {
    const TMRVIndexDef* def = T->IndexDefs().GetIndexDefByName(name);
    C.FIndexName = name;
    C.FIndexID = def != nullptr ? def->FObjectID : -1;
    C.DisableRecordBitmap();
  }
  // Moves to the first record whose field has the value.
  bool Find(const std::string& field, int64_t v) {
    First();
    while (Next()) {
      if (Get(field) == v) return true;
    }
    return false;
  }
};

// SetRecNo with a number below 1 or past the view's record count raises
// "Cannot set RecNo greater than RecordCount" and leaves the cursor exactly
// as it was: its record, and its BOF and EOF flags, after First, after Last
// and on a record (`onRecord` is a record of the view).
inline void ExpectSetRecNoOutOfRangeLeavesCursor(TestCursor& c, int64_t recordCount,
                                                 const std::function<void()>& onRecord) {
  const std::vector<std::pair<const char*, std::function<void()>>> places = {
      {"after First", [&] { onRecord(); c.First(); }},
      {"after Last", [&] { onRecord(); c.Last(); }},
      {"on a record", onRecord},
  };
  for (const auto& [where, place] : places) {
    for (const int64_t recNo : {int64_t{0}, int64_t{-1}, recordCount + 1, recordCount + 100}) {
      place();
      const TMRVPageItemID id = c.C.CurrentRecordID;
      const bool bof = c.C.FirstPosition;
      const bool eof = c.C.LastPosition;
      int32_t code = 0;
      try {
        c.T->SetRecNo(c.C, recNo);
      } catch (const EMRVException& e) {
        code = e.NativeError();
      }
      EXPECT_EQ(code, 31605) << where << ", RecNo " << recNo;
      EXPECT_EQ(c.C.CurrentRecordID, id) << where << ", RecNo " << recNo;
      EXPECT_EQ(c.C.FirstPosition, bof) << where << ", RecNo " << recNo;
      EXPECT_EQ(c.C.LastPosition, eof) << where << ", RecNo " << recNo;
    }
  }
}

// A database, a session and cursors on one table of it.
template <class TDatabase>
struct TableFixture {
  TDatabase Db;
  TMRVBaseSession Session;
  TestCursor Cursor;
  TMRVTableData* Table = nullptr;

  TableFixture() { Db.ConnectSession(Session); }

  void Create(const std::string& name, const std::vector<TMRVColumnDeclaration>& columns,
              const std::function<void(TMRVIndexDefs&)>& addIndexes = {}, bool disableTempFiles = false) {
    TestTableDefs defs(columns, addIndexes);
    Cursor.C.FSession = &Session;
    Cursor.C.FTableName = name;
    Cursor.C.FDisableTempFiles = disableTempFiles;
    Table = &Db.CreateTable(Cursor.C, defs.Fields, defs.Indexes, defs.Constraints);
    Table->OpenTable(Cursor.C);
    Cursor.T = Table;
  }

  std::unique_ptr<TestCursor> Open(TMRVBaseSession* session = nullptr) {
    auto cursor = std::make_unique<TestCursor>();
    cursor->C.FSession = session != nullptr ? session : &Session;
    cursor->C.FTableName = Table->TableName();
    cursor->T = Db.FindTableData(cursor->C);
    cursor->T->OpenTable(cursor->C);
    return cursor;
  }
};

inline TMRVColumnDeclaration AutoCol(std::string name, TMRVAdvancedFieldType type = aftAutoInc) {
  return Col(std::move(name), type);
}

}  // namespace veltrane::test
