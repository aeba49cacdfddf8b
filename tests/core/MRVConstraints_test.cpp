/*
 * Tests the constraint layer of a table's metadata, which builds not-null, check, primary-key and
 * unique constraints from field and index definitions, names them, links them to object IDs and
 * checks memory records against them. Each test creates a TestTable from column and index
 * descriptions, then reads its constraint list or calls its constraint object. A record is a byte
 * buffer laid out by the table's field definitions and filled through the Record helper.
 * CheckConstraints is driven through the fixture, whose Keys member stands in for the table's
 * duplicate-key lookup and records each call it gets. Error codes and messages are checked as
 * pairs returned by Raised.
 */
#include "core/MRVConstraints.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "MetadataTestUtil.h"
#include "base/MRVSystem.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

// A memory record of a table's fields, every field NULL to begin with.
struct Record {
  // Held by reference, so the field definitions must outlive the record; field names are resolved
  // through them on every Set or Null.
  const TMRVFieldDefs& Fields;
  // Sized from the field definitions' memory-record size, which covers the null flags as well as
  // the values.
  std::vector<uint8_t> Bytes;
  explicit Record(const TMRVFieldDefs& fields)
      : Fields(fields), Bytes(static_cast<size_t>(fields.GetMemoryRecordBufferSize())) {
    // Starting with every field null means only the fields a test sets carry values; for example,
    // Good leaves "a" null on purpose.
    for (int i = 0; i < fields.GetCount(); ++i) TMRVRecordLayout::SetNull(Bytes.data(), i, true);
  }
  // The setters return the record so calls can be chained, as Good and the test cases do.
  Record& Set(const std::string& field, int32_t v) {
    TMRVVariant x;
    x.SetAsInteger(v);
    return Set(field, x);
  }
  Record& Set(const std::string& field, const std::string& text) {
    TMRVVariant x;
    x.SetAsAnsiString(text);
    return Set(field, x);
  }
  Record& Set(const std::string& field, const TMRVVariant& x) {
    // Writes by field number looked up from the name; Good relies on this also clearing the null
    // flag, since the required field "s" passes once it is set.
    MRVSetFieldValue(Fields.RecordLayout(), Bytes.data(), Fields.GetDefNumberByName(field), x);
    return *this;
  }
  Record& Null(const std::string& field) {
    // Looks up the field by name, as Set does, and only raises its null flag; the stored value
    // bytes are left as they are.
    TMRVRecordLayout::SetNull(Bytes.data(), Fields.GetDefNumberByName(field), true);
    return *this;
  }
};

// Indexes the table's constraint list directly; callers must keep i below its count.
const TMRVConstraintDef& Constraint(const TestTable& t, int i) { return t.Constraints.ConstraintDefs()[i]; }

// Gives the names in list order, so tests can assert both naming and ordering with one comparison.
std::vector<std::string> ConstraintNames(const TestTable& t) {
  std::vector<std::string> names;
  for (int i = 0; i < t.Constraints.ConstraintDefs().GetCount(); ++i) names.push_back(Constraint(t, i).Name());
  return names;
}

}  // namespace

// A non-unique index such as iNaziv yields no constraint, so three indexes give only two
// constraints.
TEST(MRVConstraints, ANewTableGetsItsKeyConstraintsLinkedAndNamed) {
  TestTable t;
  t.Create("artikli", {Col("id", aftAutoInc), Col("sifra", aftString, 10), Col("naziv", aftString, 50)},
           [](TMRVIndexDefs& ix) {
             AddIndex(ix, "Primary", {"id"}, true, true);
             AddIndex(ix, "iSifraNaziv", {"sifra", "~naziv"}, true);
             AddIndex(ix, "iNaziv", {"naziv"});
           });
  ASSERT_EQ(t.Indexes.GetCount(), 3);
  EXPECT_EQ(t.Indexes[0].Name(), "Primary");
  // Object IDs: the fields, then the indexes, then the constraints.
  EXPECT_EQ(t.Fields[2].FObjectID, 3);
  // Three fields take IDs 1 to 3 and three indexes 4 to 6, so the first constraint is expected to
  // get 7.
  EXPECT_EQ(t.Indexes[2].FObjectID, 6);
  // Key constraint names join the prefix with the column names by "$"; the "~" in front of naziv
  // in the index description does not appear in the name.
  ASSERT_EQ(ConstraintNames(t), (std::vector<std::string>{"C_PK$id", "C_Unique$sifra$naziv"}));
  const auto& pk = static_cast<const TMRVConstraintDefUnique&>(Constraint(t, 0));
  EXPECT_EQ(pk.ConstraintType(), ctPK);
  EXPECT_EQ(pk.FObjectID, 7);
  EXPECT_EQ(pk.FIndexName, "Primary");
  EXPECT_EQ(pk.FIndexObjectID, t.Indexes[0].FObjectID);
  EXPECT_EQ(pk.FTableName, "artikli");
  ASSERT_EQ(pk.Columns.size(), 1u);
  EXPECT_EQ(pk.Columns[0].ColumnObjectID, t.Fields[0].FObjectID);
  const auto& unique = static_cast<const TMRVConstraintDefUnique&>(Constraint(t, 1));
  EXPECT_EQ(unique.ConstraintType(), ctUnique);
  EXPECT_EQ(unique.Columns[1].ColumnName, "naziv");
  EXPECT_EQ(unique.Columns[1].ColumnObjectID, t.Fields[2].FObjectID);
}

// A required column gives a not-null constraint and a column with a bound gives a check, named
// "$C_<kind>$<table>$<column>". For each column the not-null comes before its check.
TEST(MRVConstraints, RequiredColumnsAndBoundsGetAutomaticNames) {
  TestTable t;
  auto a = Col("A", aftInteger, 0, true);
  a.MinValue.SetAsInteger(1);
  t.Create("T", {a, Col("B", aftString, 5, true)});
  EXPECT_EQ(ConstraintNames(t), (std::vector<std::string>{"$C_NotNull$T$A", "$C_Check$T$A", "$C_NotNull$T$B"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Constraint(t, i).FTableName, "T");
  const auto& nn = static_cast<const TMRVConstraintDefNotNull&>(Constraint(t, 2));
  EXPECT_EQ(nn.FColumnObjectID, t.Fields[1].FObjectID);
}

// Seeding the random generator keeps the numeric suffixes the same on every run.
TEST(MRVConstraints, ATakenAutomaticNameGetsARandomNumberInsideTheLengthLimit) {
  MRVRandomize(5);
  TestTable t;
  t.Create("T", {Col("A", aftInteger, 0, true)});
  TMRVConstraintDefs& defs = t.Constraints.ConstraintDefs();
  defs.AddNotNull().FColumnName = "A";
  TMRVConstraintDefCheck& check = defs.AddCheck();
  check.FColumnName = "A";
  // The taken name differs from the automatic one only in letter case, yet constraint 3 still gets
  // a suffix, so names are compared ignoring case.
  check.SetName("$c_check$t$a");  // another constraint already has the base name
  defs.AddCheck().FColumnName = "A";
  t.Constraints.FillConstraintAutoNames();
  const auto names = ConstraintNames(t);
  // Constraint 1 collides with the automatic name of constraint 0 and constraint 3 with the
  // lower-case name of constraint 2; each must get its base name followed by digits only, below
  // 65535.
  for (size_t i : {size_t{1}, size_t{3}}) {
    const std::string base = i == 1 ? "$C_NotNull$T$A" : "$C_Check$T$A";
    ASSERT_GT(names[i].size(), base.size()) << names[i];
    EXPECT_EQ(names[i].substr(0, base.size()), base);
    const std::string number = names[i].substr(base.size());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << names[i];
    EXPECT_LT(std::stol(number), 65535);
  }
  // With the longest names the number still fits in 255 characters.
  TestTable longT;
  // A 255-character table and column make the base name far longer than 255, so the name is cut to
  // make room for the number.
  longT.Create(std::string(255, 't'), {Col(std::string(255, 'c'), aftInteger, 0, true)});
  longT.Constraints.ConstraintDefs().AddNotNull().FColumnName = std::string(255, 'c');
  longT.Constraints.FillConstraintAutoNames();
  const auto longNames = ConstraintNames(longT);
  ASSERT_EQ(longNames.size(), 2u);
  EXPECT_EQ(longNames[0].size(), 255u);
  EXPECT_EQ(longNames[1].size(), 255u);
  // Both names are cut to 255, so the second is told apart only by the digits at its end.
  EXPECT_NE(longNames[0], longNames[1]);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(longNames[1].back())));
}

// The index is created as "i" but the key constraints below name it "I"; linking still finds it,
// so index lookup ignores case.
TEST(MRVConstraints, LinkingAndNamingFailures) {
  TestTable t;
  t.Create("T", {Col("a", aftInteger)}, [](TMRVIndexDefs& ix) { AddIndex(ix, "i", {"a"}); });
  // Raised returns the native error code and message of the exception, which is what each
  // expectation compares.
  auto linkFails = [&](TMRVConstraintDef& def) { return Raised([&] { t.Constraints.LinkObjectId(def); }); };
  TMRVConstraintDefNotNull nn;
  nn.FColumnName = "x";
  EXPECT_EQ(linkFails(nn), std::make_pair(30027, std::string("Field 'x' not found")));
  TMRVConstraintDefCheck check;
  check.FColumnName = "y";
  EXPECT_EQ(linkFails(check).first, 30027);
  TMRVConstraintDefPrimary pk;
  pk.FIndexName = "nope";
  EXPECT_EQ(linkFails(pk), std::make_pair(30325, std::string("Index 'nope' not found")));
  TMRVConstraintDefUnique unique;
  unique.FIndexName = "nope";
  EXPECT_EQ(linkFails(unique).first, 30326);
  pk.FIndexName = unique.FIndexName = "I";
  pk.Columns = unique.Columns = {{"a", -1}, {"b", -1}};
  // Column "a" exists and "b" does not, so linking fails on the second column with its own error,
  // 30331 for primary and 30332 for unique.
  EXPECT_EQ(linkFails(pk), std::make_pair(30331, std::string("Field 'b' not found")));
  EXPECT_EQ(linkFails(unique).first, 30332);
  // The failure leaves the earlier links in place: the index ID and the first column's ID are
  // already filled in.
  EXPECT_EQ(pk.FIndexObjectID, t.Indexes[0].FObjectID);  // linked up to the missing column
  EXPECT_EQ(pk.Columns[0].ColumnObjectID, t.Fields[0].FObjectID);
  // Primary and unique constraints are named from their index, never automatically.
  t.Constraints.ConstraintDefs().AddPK();
  // The added primary key has no name, and the automatic naming step raises 30038 for it rather
  // than making one up.
  EXPECT_EQ(Raised([&] { t.Constraints.FillConstraintAutoNames(); }),
            std::make_pair(30038, std::string("Not implemented yet")));
}

class CheckConstraintsTest : public ::testing::Test {
 protected:
  // Fields a and b form the primary key, s is required and has a unique index, n has a lower bound
  // of 0 and m an upper bound of 10; the list order asserted below decides which violation is
  // reported first.
  void SetUp() override {
    auto n = Col("n", aftInteger);
    n.MinValue.SetAsInteger(0);
    auto m = Col("m", aftInteger);
    m.MaxValue.SetAsInteger(10);
    T.Create("t", {Col("a", aftInteger), Col("b", aftInteger), Col("s", aftString, 10, true), n, m},
             [](TMRVIndexDefs& ix) {
               AddIndex(ix, "pk", {"a", "b"}, true, true);
               AddIndex(ix, "u", {"s"}, true);
             });
    ASSERT_EQ(ConstraintNames(T), (std::vector<std::string>{"$C_NotNull$t$s", "$C_Check$t$n", "$C_Check$t$m",
                                                            "C_PK$a$b", "C_Unique$s"}));
  }
  // A record that passes every constraint.
  Record Good() { return std::move(Record(T.Fields).Set("b", 5).Set("s", "x").Set("n", 0).Set("m", 10)); }
  // Session 1, the record, no old record, inserting, an empty record ID, raise on violation and
  // the chosen unique check. The result is (0, "") when nothing is raised, and then the call must
  // also have returned true.
  std::pair<int32_t, std::string> Check(const Record& r, bool checkUnique = true) {
    return Raised([&] {
      EXPECT_TRUE(T.Constraints.CheckConstraints(1, r.Bytes.data(), nullptr, true, {}, true, checkUnique));
    });
  }
  // Same call with raising turned off, so a violation shows up as a false result.
  bool Quiet(const Record& r) {
    return T.Constraints.CheckConstraints(1, r.Bytes.data(), nullptr, true, {}, false, true);
  }
  // Fixture shared by all CheckConstraints tests and rebuilt for each one.
  TestTable T;
};

TEST_F(CheckConstraintsTest, ViolationsRaiseTheirMessagesOrAnswerFalse) {
  // Good sets n to exactly 0 and m to exactly 10, so both bounds are inclusive. Null values are
  // not checked against bounds. A primary key with a and b both null is rejected, but one non-null
  // key field is enough. With three violations at once the not-null on s wins because it comes
  // first in the constraint list.
  const struct {
    std::function<void(Record&)> Change;
    int32_t Error;
    std::string Text;
  } cases[] = {
      {[](Record&) {}, 0, ""},
      {[](Record& r) { r.Null("b"); }, 30330, "Constraint 'C_PK$a$b' violated. Value in field 'a,b' cannot be null"},
      {[](Record& r) { r.Null("b").Set("a", 1); }, 0, ""},  // one key field is enough
      {[](Record& r) { r.Null("s"); }, 30026, "Constraint '$C_NotNull$t$s' violated. Value in field 's' cannot be null"},
      {[](Record& r) { r.Set("n", -1); }, 30029,
       "Constraint '$C_Check$t$n' violated. Value in field 'n' cannot be lower than '0'"},
      {[](Record& r) { r.Null("n"); }, 0, ""},
      {[](Record& r) { r.Set("m", 11); }, 30030,
       "Constraint '$C_Check$t$m' violated. Value in field 'm' cannot be greater than '10'"},
      {[](Record& r) { r.Set("m", -1000); }, 0, ""},  // no lower bound on m
      {[](Record& r) { r.Set("n", -1).Null("s").Null("b"); }, 30026, ""},  // the first in list order
  };
  for (const auto& c : cases) {
    Record r = Good();
    c.Change(r);
    const auto [code, text] = Check(r);
    EXPECT_EQ(code, c.Error) << text;
    // An empty expected text means only the code is compared.
    if (!c.Text.empty()) {
      EXPECT_EQ(text, c.Text);
    }
    // The quiet call must agree with the raising one: true exactly when no error is expected.
    EXPECT_EQ(Quiet(r), c.Error == 0) << text;
  }
  // Key constraints are left out when unique indexes are not checked.
  Record r = Good();
  r.Null("b");
  // Both key indexes are set to report duplicates, so any lookup would fail the check.
  T.Keys.Failing = {T.Indexes[0].FObjectID, T.Indexes[1].FObjectID};
  const int calls = T.Keys.Calls;
  EXPECT_EQ(Check(r, false).first, 0);
  // The unchanged call count shows that turning off the unique check skips the key constraints
  // entirely, including the null check on the primary key that would otherwise raise 30330.
  EXPECT_EQ(T.Keys.Calls, calls);
}

TEST_F(CheckConstraintsTest, DuplicateKeysAreAskedOfTheTableWithTheRecordBeingReplaced) {
  Record r = Good();
  Record old = Good();
  const int32_t pkIndex = T.Indexes[0].FObjectID, uIndex = T.Indexes[1].FObjectID;
  T.Keys.Failing = {pkIndex};
  // Session 4, replacing old with r at record ID {7, 2}, not inserting; the expectations below
  // show each of these reaching the key lookup unchanged.
  EXPECT_EQ(Raised([&] { T.Constraints.CheckConstraints(4, r.Bytes.data(), old.Bytes.data(), false, {7, 2}, true, true); }),
            std::make_pair(30319, std::string("Primary Key constraint 'C_PK$a$b' violated. Duplicate found.")));
  EXPECT_EQ(T.Keys.LastIndex, pkIndex);
  EXPECT_EQ(T.Keys.LastSession, 4);
  EXPECT_EQ(T.Keys.LastNew, r.Bytes.data());
  EXPECT_EQ(T.Keys.LastOld, old.Bytes.data());
  EXPECT_FALSE(T.Keys.LastToInsert);
  EXPECT_EQ(T.Keys.LastRecordID, (TMRVPageItemID{7, 2}));
  T.Keys.Failing = {uIndex};
  // Only the unique index fails now, so the primary key passes and the unique constraint reports
  // 30320.
  EXPECT_EQ(Check(r), std::make_pair(30320, std::string("Constraint unique 'C_Unique$s' violated. Duplicate found.")));
  EXPECT_FALSE(Quiet(r));
}

TEST_F(CheckConstraintsTest, FieldsAreFoundByObjectId) {
  // A renamed field keeps its constraints and is named by its new name.
  Record r = Good();
  // Field 3 is "n"; after the rename its check constraint still applies and the message uses the
  // new name.
  T.Fields[3].SetName("kolicina");
  r.Set("kolicina", -5);
  EXPECT_EQ(Check(r).second, "Constraint '$C_Check$t$n' violated. Value in field 'kolicina' cannot be lower than '0'");
  // The old name is restored because the loop below builds Good records, which set "n" by name.
  T.Fields[3].SetName("n");
  // A field whose object ID is gone.
  const struct {
    int Field;
    int32_t Error;
  } cases[] = {{2, 30024}, {3, 30028}, {1, 30329}};
  for (const auto& c : cases) {
    const int32_t id = T.Fields[c.Field].FObjectID;
    // 999 matches no object ID, so the constraint can no longer find its field; the original ID is
    // put back after each case.
    T.Fields[c.Field].FObjectID = 999;
    EXPECT_EQ(Check(Good()), std::make_pair(c.Error, "Field #" + std::to_string(id) + " not found"));
    T.Fields[c.Field].FObjectID = id;
  }
}

TEST(MRVConstraints, IndexesAddedAndDroppedLaterBringAndTakeTheirConstraints) {
  TestTable t;
  t.Create("t", {Col("a", aftInteger), Col("b", aftInteger)}, [](TMRVIndexDefs& ix) {
    AddIndex(ix, "pk", {"a"}, true, true);
  });
  TMRVIndexDef& u = AddIndex(t.Indexes, "u", {"b", "a"}, true);
  // An index added after creation needs an object ID before a constraint is made from it, since
  // the constraint stores that ID.
  u.FObjectID = t.Ids.GetNewObjectId();
  t.Constraints.AddConstraintFromIndex(u);
  t.Constraints.AddConstraintFromIndex(AddIndex(t.Indexes, "plain", {"b"}));  // gives none
  ASSERT_EQ(ConstraintNames(t), (std::vector<std::string>{"C_PK$a", "C_Unique$b$a"}));
  const auto& c = static_cast<const TMRVConstraintDefUnique&>(Constraint(t, 1));
  // The new constraint takes the next object ID after the index, the one given out after
  // u.FObjectID.
  EXPECT_EQ(c.FObjectID, u.FObjectID + 1);
  EXPECT_EQ(c.FIndexObjectID, u.FObjectID);
  // Columns keep the index order b, a, so the second column links to field a.
  EXPECT_EQ(c.Columns[1].ColumnObjectID, t.Fields[0].FObjectID);
  EXPECT_EQ(c.FTableName, "t");
  // An unknown index ID removes nothing, while the primary key's index ID removes C_PK$a.
  t.Constraints.DeleteConstraintForIndexID(12345);
  t.Constraints.DeleteConstraintForIndexID(t.Indexes[0].FObjectID);
  EXPECT_EQ(ConstraintNames(t), (std::vector<std::string>{"C_Unique$b$a"}));
}

// The source gets four constraints from the table: not-null and check for "a", then the primary
// key and unique.
TEST(MRVConstraints, TheListCopiesEveryKindAndCreatesOnlyByType) {
  TestTable t;
  auto a = Col("a", aftInteger, 0, true);
  a.MaxValue.SetAsInteger(3);
  t.Create("t", {a}, [](TMRVIndexDefs& ix) {
    AddIndex(ix, "pk", {"a"}, true, true);
    AddIndex(ix, "u", {"a"}, true);
  });
  TMRVConstraintDefs source, copy;
  source.Assign(t.Constraints.ConstraintDefs());
  // Assigning a list to itself must leave it as it was; the count of 5 asserted below depends on
  // it.
  source.Assign(source);  // onto itself: unchanged
  source.Add(MRVCreateConstraintDef(ctNotNull));
  // A duplicate name is accepted here, so Assign must copy it rather than reject it.
  source[4].SetName(source[0].Name());  // constraint lists allow a name twice
  copy.Assign(source);
  ASSERT_EQ(copy.GetCount(), 5);
  const char* classes[] = {"TMRVConstraintDefNotNull", "TMRVConstraintDefCheck", "TMRVConstraintDefPrimary",
                           "TMRVConstraintDefUnique", "TMRVConstraintDefNotNull"};
  for (int i = 0; i < 5; ++i) {
    // Each copy has the class of its source, so Assign creates each element by its type.
    EXPECT_EQ(copy[i].ClassName(), classes[i]);
    EXPECT_EQ(copy[i].Name(), source[i].Name());
    EXPECT_EQ(copy[i].FObjectID, source[i].FObjectID);
  }
  EXPECT_EQ(static_cast<const TMRVConstraintDefCheck&>(copy[1]).FMaxValue.AsInteger(), 3);
  // The base list class does not create elements by itself, so calling InternalAddCreated on it
  // raises.
  EXPECT_EQ(Raised([&] { copy.InternalAddCreated(); }).second,
            "The method 'InternalAddCreated' is not overrided in class 'TMRVConstraintDefs'");
  // The factory creates only the kinds it knows; a foreign-key type raises 30316.
  EXPECT_EQ(Raised([] { MRVCreateConstraintDef(ctFK); }),
            std::make_pair(30316, std::string("Unknown Constraint Type: '1'")));
  TMRVConstraintDefCheck check;
  check.SetNames("c", "t", "s");
  // SetNames sets the column, the table and the schema name, in that order of arguments.
  EXPECT_EQ(check.FColumnName + check.FTableName + check.FTableSchemaName, "cts");
}
