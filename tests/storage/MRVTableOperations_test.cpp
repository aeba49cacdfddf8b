// The table-level operations on the three kinds of database (the in-memory
// one, the temporary one and a database file): create, describe, rename,
// fields and indexes, the refusals inside a transaction, and restructures
// that keep and convert the rows or, failing, leave the table as it was (the
// file checked sound after each).
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DiskSessionTestUtil.h"
#include "MRVCheck.h"
#include "core/MRVMemEngine.h"
#include "core/MRVTableErrors.h"
#include "core/MRVTableOperations.h"

namespace veltrane::test {
namespace {

TMRVTableColumn Column(std::string name, TMRVAdvancedFieldType type, int32_t size = 0, bool required = false) {
  TMRVTableColumn c;
  static_cast<TMRVColumnDeclaration&>(c) = Col(std::move(name), type, size, required);
  return c;
}

TMRVVariant Text(const std::string& s) {
  TMRVVariant v;
  v.SetAsAnsiString(s);
  return v;
}

// A value of a row as text (NULL as "NULL"), integers and texts only.
std::string AsText(const TMRVVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsStringDataType()) return v.AsAnsiString();
  return std::to_string(v.AsInt64());
}

class TableOpsTest : public DiskSessionTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    DiskSessionTest::SetUp();
    Session = std::make_unique<TMRVLocalSession>();
    const std::string& kind = GetParam();
    Session->FDatabaseName = kind == "FILE" ? FileName : kind;
    Session->FDatabaseFileName = kind == "FILE" ? FileName : std::string();
    Session->SetConnected(true);
    static int counter = 0;
    Name = "ops_" + std::to_string(++counter);
    Ops = std::make_unique<TMRVTableOperations>(*Session, Name);
  }
  void TearDown() override {
    // The in-memory and temporary databases outlive the test.
    for (const std::string& name : {Name, Name + "_novo"}) {
      TMRVTableOperations drop(*Session, name);
      try {
        if (drop.Exists()) drop.DeleteTable();
      } catch (const EMRVException&) {
      }
    }
    Ops.reset();
    Session.reset();
    DiskSessionTest::TearDown();
  }
  bool IsFile() const { return GetParam() == "FILE"; }
  // Tables of the temporary database hold results: no defaults, no constraints.
  bool IsTemp() const { return GetParam() == "TEMP"; }

  // artikli: id autoinc (primary key), koda string(10) required (unique),
  // naziv string(30), kolicina integer.
  void CreateArtikli() {
    Ops->Columns = {Column("id", aftAutoInc), Column("koda", aftString, 10, true), Column("naziv", aftString, 30),
                    Column("kolicina", aftInteger)};
    Ops->Indexes.Clear();
    AddIndex(Ops->Indexes, "pk_artikli", {"id"}, true, true);
    AddIndex(Ops->Indexes, "ix_koda", {"koda"}, true);
    Ops->CreateTable();
  }
  std::unique_ptr<TMRVLocalCursor> OpenTable(const std::string& name = {}) {
    return Open(*Session, name.empty() ? Ops->TableName : name);
  }
  // Inserts rows of (field, text or number) pairs; numbers given as text are converted by the field.
  void InsertRows(const std::vector<std::vector<std::pair<std::string, std::string>>>& rows) {
    auto c = OpenTable();
    for (const auto& row : rows) {
      c->InternalInsert();
      c->InternalInitRecord(nullptr, true);
      for (const auto& [field, value] : row) c->SetFieldValue(Text(value), Field(*c, field), true);
      c->InternalPost(true);
      ASSERT_EQ(c->FErrorCode, 0) << c->FErrorMessage;
    }
  }
  // Every row in physical order: the named fields' values as text, joined by "|".
  std::vector<std::string> Rows(const std::vector<std::string>& fields) {
    auto c = OpenTable();
    std::vector<std::string> out;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      std::string line;
      for (const std::string& f : fields) line += (line.empty() ? "" : "|") + AsText(Get(*c, f));
      out.push_back(line);
    }
    return out;
  }
  // The table's definitions in a comparable form.
  std::string Describe() {
    TMRVTableOperations ops(*Session, Ops->TableName);
    ops.LoadDefinitions();
    std::string out;
    for (const TMRVTableColumn& c : ops.Columns) {
      out += c.Name + ":" + std::string(AdvancedFieldTypeName(c.DataType)) + "(" + std::to_string(c.Size) + ")" +
             (c.Required ? " NOT NULL" : "") + (c.DefaultValue.IsNull() ? "" : " DEFAULT " + AsText(c.DefaultValue)) +
             ";";
    }
    for (int i = 0; i < ops.Indexes.GetCount(); ++i) {
      const TMRVIndexDef& d = ops.Indexes[i];
      out += " " + d.Name() + (d.FPrimary ? "[P]" : d.FUnique ? "[U]" : "") + "(";
      for (const TMRVIndexColumn& ic : d.FIndexColumns) out += ic.FFieldName + ",";
      out += ")";
    }
    return out;
  }
  void ExpectFileSound() {
    if (!IsFile()) return;
    const tool::TMRVCheckReport report = tool::MRVCheckDatabase(FileName);
    EXPECT_TRUE(report.Sound()) << (report.Problems.empty() ? "" : report.Problems.front());
  }

  std::unique_ptr<TMRVLocalSession> Session;
  std::unique_ptr<TMRVTableOperations> Ops;
  std::string Name;
};

TEST_P(TableOpsTest, CreateDescribeAutoincAndDelete) {
  EXPECT_FALSE(Ops->Exists());
  CreateArtikli();
  EXPECT_TRUE(Ops->Exists());
  EXPECT_EQ(Describe(),
            "id:AUTOINC(0);koda:STRING(10) NOT NULL;naziv:STRING(30);kolicina:INTEGER(0); "
            "pk_artikli[P](id,) ix_koda[U](koda,)");
  InsertRows({{{"koda", "A1"}}, {{"koda", "A2"}}, {{"koda", "A3"}}});
  EXPECT_EQ(Ops->LastAutoincValue("id"), 3);
  EXPECT_EQ(Ops->LastAutoincValue(0), 3);
  EXPECT_EQ(CodeOf([&] { Ops->LastAutoincValue("nobeno"); }), errors::TableOpsFieldNotFound.Code);
  // A second table of the same name is refused; the first stays.
  EXPECT_NE(CodeOf([&] { CreateArtikli(); }), 0);
  EXPECT_EQ(Rows({"id", "koda"}), (std::vector<std::string>{"1|A1", "2|A2", "3|A3"}));
  Ops->EmptyTable();
  EXPECT_TRUE(Rows({"id"}).empty());
  Ops->DeleteTable();
  EXPECT_FALSE(Ops->Exists());
  ExpectFileSound();
}

TEST_P(TableOpsTest, RenameTableAndField) {
  CreateArtikli();
  InsertRows({{{"koda", "A1"}, {"naziv", "vijak"}}, {{"koda", "A2"}, {"naziv", "matica"}}});
  Ops->RenameTable(Name + "_novo");
  EXPECT_EQ(Ops->TableName, Name + "_novo");
  EXPECT_FALSE(TMRVTableOperations(*Session, Name).Exists());
  EXPECT_TRUE(Ops->Exists());
  Ops->RenameField("naziv", "opis");
  EXPECT_EQ(Describe(),
            "id:AUTOINC(0);koda:STRING(10) NOT NULL;opis:STRING(30);kolicina:INTEGER(0); "
            "pk_artikli[P](id,) ix_koda[U](koda,)");
  EXPECT_EQ(Rows({"koda", "opis"}), (std::vector<std::string>{"A1|vijak", "A2|matica"}));
  EXPECT_NE(CodeOf([&] { Ops->RenameField("nobeno", "x"); }), 0);
  EXPECT_NE(CodeOf([&] { Ops->RenameField("opis", "koda"); }), 0) << "a name already taken";
  ExpectFileSound();
}

TEST_P(TableOpsTest, IndexesAddDeleteAndTheirErrors) {
  CreateArtikli();
  InsertRows({{{"koda", "A1"}, {"naziv", "vijak"}}, {{"koda", "A2"}, {"naziv", "vijak"}}});
  struct Case {
    const char* Name;
    const char* Fields;
    TMRVIndexOptions Options;
    int32_t Code;
  };
  const Case cases[] = {
      {"", "naziv", 0, errors::TableOpsInvalidIndexName.Code},
      {"ix", "", 0, errors::TableOpsIndexFieldNotFound.Code},
      {"ix", "naziv;nobeno", 0, errors::TableOpsIndexFieldNotFound.Code},
      {"ix_koda", "naziv", 0, errors::IndexNameExists.Code},
      {"ix_naziv_u", "naziv", ioUnique, -1},  // the rows repeat "vijak"
  };
  const std::string before = Describe();
  for (const Case& c : cases) {
    const int32_t code = CodeOf([&] { Ops->AddIndex(c.Name, c.Fields, c.Options); });
    if (c.Code == -1) EXPECT_NE(code, 0) << c.Name;
    else EXPECT_EQ(code, c.Code) << c.Name << " " << c.Fields;
    EXPECT_EQ(Describe(), before) << c.Name;
  }
  Ops->AddIndex("ix_naziv", "naziv;kolicina", 0, "kolicina", "naziv");
  TMRVTableOperations look(*Session, Ops->TableName);
  look.LoadDefinitions();
  const TMRVIndexDef* def = look.Indexes.GetIndexDefByName("ix_naziv");
  ASSERT_NE(def, nullptr);
  ASSERT_EQ(def->ColumnCount(), 2);
  EXPECT_TRUE(def->FIndexColumns[0].FCaseInsensitive);
  EXPECT_FALSE(def->FIndexColumns[0].FDescending);
  EXPECT_TRUE(def->FIndexColumns[1].FDescending);
  EXPECT_FALSE(def->FUnique);
  Ops->DeleteIndex("ix_naziv");
  EXPECT_EQ(Describe(), before);
  Ops->DeleteAllIndexes();
  EXPECT_EQ(Describe(), "id:AUTOINC(0);koda:STRING(10) NOT NULL;naziv:STRING(30);kolicina:INTEGER(0);");
  EXPECT_EQ(Rows({"koda"}), (std::vector<std::string>{"A1", "A2"}));
  ExpectFileSound();
}

TEST_P(TableOpsTest, StructureChangesAreRefusedInsideATransaction) {
  CreateArtikli();
  InsertRows({{{"koda", "A1"}}});
  Ops->LoadDefinitions();
  Session->StartTransaction();
  struct Case {
    const char* Operation;
    std::function<void()> Run;
    int32_t Code;
  };
  const Case cases[] = {
      {"AddIndex", [&] { Ops->AddIndex("ix", "naziv", 0); }, 20175},
      {"DeleteIndex", [&] { Ops->DeleteIndex("ix_koda"); }, 20177},
      {"DeleteAllIndexes", [&] { Ops->DeleteAllIndexes(); }, 20178},
      {"RenameField", [&] { Ops->RenameField("naziv", "opis"); }, 20179},
      {"RestructureTable", [&] { Ops->RestructureTable(); }, 20180},
      {"RenameTable", [&] { Ops->RenameTable("drugo"); }, 20181},
      {"CreateTable", [&] { TMRVTableOperations(*Session, "drugo").CreateTable(); }, 20182},
      {"DeleteTable", [&] { Ops->DeleteTable(); }, 20183},
  };
  for (const Case& c : cases) {
    try {
      c.Run();
      ADD_FAILURE() << c.Operation << " ran inside a transaction";
    } catch (const EMRVException& e) {
      EXPECT_EQ(e.NativeError(), c.Code) << c.Operation;
      EXPECT_EQ(e.Text(), std::string("Cannot perform '") + c.Operation + "' operation on a database in a transaction");
    }
  }
  // Emptying is allowed.
  Ops->EmptyTable();
  Session->Commit(true);
  EXPECT_TRUE(Rows({"id"}).empty());
  EXPECT_TRUE(Ops->Exists());
}

TEST_P(TableOpsTest, RestructureKeepsAndConvertsTheRows) {
  CreateArtikli();
  InsertRows({{{"koda", "A1"}, {"naziv", "vijak"}, {"kolicina", "12"}},
              {{"koda", "B2"}, {"naziv", "matica"}, {"kolicina", "7"}},
              {{"koda", "C3"}, {"kolicina", "40"}}});
  Ops->LoadDefinitions();
  // kolicina becomes text, naziv is renamed and widened, koda is dropped,
  // a new column with a default comes, and an index over the new shape.
  std::vector<TMRVTableColumn>& cols = Ops->Columns;
  cols[3].DataType = aftString;
  cols[3].Size = 8;
  cols[2].Name = "opis";
  cols[2].Size = 40;
  TMRVTableColumn enota = Column("enota", aftString, 5);
  enota.DefaultValue = Text("kos");
  cols.push_back(enota);
  cols.erase(cols.begin() + 1);
  Ops->Indexes.Clear();
  AddIndex(Ops->Indexes, "pk_artikli", {"id"}, true, true);
  AddIndex(Ops->Indexes, "ix_opis", {"opis"});
  Ops->RestructureTable();
  EXPECT_EQ(Describe(),
            "id:AUTOINC(0);opis:STRING(40);kolicina:STRING(8);enota:STRING(5) DEFAULT kos; "
            "pk_artikli[P](id,) ix_opis(opis,)");
  const std::string unit = IsTemp() ? "NULL" : "kos";
  EXPECT_EQ(Rows({"id", "opis", "kolicina", "enota"}),
            (std::vector<std::string>{"1|vijak|12|" + unit, "2|matica|7|" + unit, "3|NULL|40|" + unit}));
  // And back: the text converts to numbers again; the counter goes on.
  Ops->LoadDefinitions();
  Ops->Columns[2].DataType = aftLargeint;
  Ops->Columns[2].Size = 0;
  Ops->RestructureTable();
  EXPECT_EQ(Rows({"id", "kolicina"}), (std::vector<std::string>{"1|12", "2|7", "3|40"}));
  InsertRows({{{"opis", "podloga"}}});
  EXPECT_EQ(Rows({"id", "opis"}).back(), "4|podloga");
  auto c = OpenTable();
  c->SetIndexName("ix_opis");
  c->InternalFirst();
  std::vector<std::string> order;
  while (c->GetRecordBuffer(grmNext) == grrOK) order.push_back(AsText(Get(*c, "opis")));
  EXPECT_EQ(order, (std::vector<std::string>{"NULL", "matica", "podloga", "vijak"}));
  c.reset();
  ExpectFileSound();
}

// A restructure that fails part-way leaves the table exactly as it was.
TEST_P(TableOpsTest, AFailedRestructureLeavesTheTableAsItWas) {
  CreateArtikli();
  InsertRows({{{"koda", "A1"}, {"naziv", "vijak"}, {"kolicina", "12"}},
              {{"koda", "B2"}, {"naziv", "vijak"}, {"kolicina", "7"}},
              {{"koda", "C3"}, {"naziv", "abc"}, {"kolicina", "40"}}});
  struct Case {
    const char* What;
    std::function<void(TMRVTableOperations&)> Change;
    bool Constraint;  // a constraint's failure: tables of the temporary database check none
  };
  const Case cases[] = {
      {"a text that is no number",
       [](TMRVTableOperations& o) {
         o.Columns[2].DataType = aftInteger;
         o.Columns[2].Size = 0;
       },
       false},
      {"a unique index the rows repeat",
       [](TMRVTableOperations& o) { AddIndex(o.Indexes, "ix_naziv", {"naziv"}, true); }, true},
      {"a new required column without default",
       [](TMRVTableOperations& o) { o.Columns.push_back(Column("enota", aftString, 5, true)); }, true},
      {"a text longer than the new size", [](TMRVTableOperations& o) { o.Columns[2].Size = 2; }, false},
      {"a primary key over a repeated value",
       [](TMRVTableOperations& o) {
         o.Indexes.Clear();
         AddIndex(o.Indexes, "pk_naziv", {"naziv"}, true, true);
       },
       true},
  };
  const std::string definitions = Describe();
  const std::vector<std::string> rows = Rows({"id", "koda", "naziv", "kolicina"});
  // The pages of a memory table's indexes: a failure leaves none behind.
  const auto memoryPages = [&] {
    if (GetParam() != "MEMORY") return 0;
    TMRVTableData* table = Session->DatabaseData()->FindTableDataByName(Ops->TableName);
    if (table == nullptr) return -1;
    const auto& pages = static_cast<const TMRVMemoryPageManager&>(*table->PageManager());
    int32_t inUse = 0;
    for (int32_t pageNo = 0; pageNo < pages.AllocatedPageCount(); ++pageNo) inUse += pages.IsPageAllocated(pageNo);
    return inUse;
  };
  const int32_t pagesBefore = memoryPages();
  for (const Case& c : cases) {
    if (c.Constraint && IsTemp()) continue;
    TMRVTableOperations ops(*Session, Ops->TableName);
    ops.LoadDefinitions();
    c.Change(ops);
    EXPECT_NE(CodeOf([&] { ops.RestructureTable(); }), 0) << c.What;
    EXPECT_EQ(Describe(), definitions) << c.What;
    EXPECT_EQ(Rows({"id", "koda", "naziv", "kolicina"}), rows) << c.What;
    EXPECT_EQ(memoryPages(), pagesBefore) << c.What;
    ExpectFileSound();
  }
  // The table still works, and its counter went on from where it was.
  InsertRows({{{"koda", "D4"}}});
  EXPECT_EQ(Rows({"id"}).back(), "4");
  if (IsFile()) {
    // What a new connection reads from the file is the same.
    Session.reset();
    Ops.reset();
    Session = Connect();
    Ops = std::make_unique<TMRVTableOperations>(*Session, Name);
    EXPECT_EQ(Describe(), definitions);
    EXPECT_EQ(Rows({"koda"}), (std::vector<std::string>{"A1", "B2", "C3", "D4"}));
  }
}

TEST_P(TableOpsTest, DefinitionsAreValidatedBeforeATableIsMade) {
  struct Case {
    const char* What;
    TMRVTableColumn Column;
    int32_t Code;
    std::string Text;
  };
  TMRVTableColumn blob = Column("slika", aftBlob);
  blob.BLOBCompressionAlgorithm = TMRVCompressionAlgorithm::acaZLIB;
  blob.BLOBCompressionMode = 0;
  const Case cases[] = {
      {"no name", Column(" ", aftInteger), 30499, "Missing field name. FieldNo=1, table '" + Name + "'"},
      {"no size", Column("koda", aftString, 0), 30453, "Cannot create table '" + Name + "' with field: koda STRING(0)"},
      {"negative size", Column("b", aftBytes, -1), 30453, "Cannot create table '" + Name + "' with field: b BYTES(-1)"},
      {"compression mode 0", blob, 20257,
       "Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'slika'. Cannot create table '" + Name + "'"},
  };
  for (const Case& c : cases) {
    Ops->Columns = {Column("id", aftInteger), c.Column};
    Ops->Indexes.Clear();
    try {
      Ops->CreateTable();
      ADD_FAILURE() << c.What;
    } catch (const EMRVException& e) {
      EXPECT_EQ(e.NativeError(), c.Code) << c.What;
      EXPECT_EQ(e.Text(), c.Text) << c.What;
    }
    EXPECT_FALSE(Ops->Exists()) << c.What;
  }
  TMRVTableOperations blank(*Session, "  ");
  EXPECT_EQ(CodeOf([&] { blank.CreateTable(); }), errors::TableOpsMissingTableName.Code);
  EXPECT_EQ(CodeOf([&] { blank.DeleteTable(); }), errors::TableOpsMissingTableName.Code);
}

// A restructure carries BLOB values: kept in their stored form when the
// field stores alike (also renamed), compressed anew when its compression
// changes; a dropped BLOB field's values are released, and a restructure that
// fails leaves every value readable.
TEST_P(TableOpsTest, RestructureCarriesBlobValues) {
  const auto blobColumn = [](std::string name, TMRVCompressionAlgorithm alg, uint8_t mode) {
    TMRVTableColumn c = Column(std::move(name), aftBlob);
    c.BLOBCompressionAlgorithm = alg;
    c.BLOBCompressionMode = mode;
    c.BLOBBlockSize = 4096;
    return c;
  };
  const auto bytes = [](size_t n, uint32_t seed) {
    std::string v(n, ' ');
    for (size_t i = 0; i < n; ++i) v[i] = i % 9 == 0 ? char('a' + (seed + i) % 26) : "FIFO zaloga "[i % 12];
    return v;
  };
  const std::vector<size_t> sizes{0, 1, 5000, 70000};
  Ops->Columns = {Column("k", aftInteger), blobColumn("b", TMRVCompressionAlgorithm::acaZLIB, 6),
                  blobColumn("r", TMRVCompressionAlgorithm::acaNone, 0)};
  Ops->Indexes.Clear();
  Ops->CreateTable();
  {
    auto c = OpenTable();
    for (size_t i = 0; i < sizes.size(); ++i) {
      c->InternalInsert();
      c->InternalInitRecord(nullptr, true);
      c->SetFieldValue(Text(std::to_string(i)), Field(*c, "k"), true);
      for (const char* f : {"b", "r"}) {
        const std::string v = bytes(sizes[i] * (f[0] == 'r' ? 2 : 1), uint32_t(i) + f[0]);
        if (!v.empty()) c->InternalCreateBlobStream(true, Field(*c, f), bomWrite).Write(std::span(
            reinterpret_cast<const uint8_t*>(v.data()), v.size()));
      }
      c->InternalPost(true);
      ASSERT_EQ(c->FErrorCode, 0) << c->FErrorMessage;
    }
  }
  // Every row's values of the named BLOB fields, "-" for NULL.
  const auto values = [&](const std::vector<std::string>& fields) {
    auto c = OpenTable();
    std::vector<std::string> out;
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
      for (const std::string& f : fields) {
        const int no = Field(*c, f);
        if (c->FieldDefs()[no].IsBlob() && TMRVRecordLayout::IsNull(c->CurrentRecord(), no)) {
          out.push_back("-");
          continue;
        }
        TMRVCompressedBLOBStream& s = c->InternalCreateBlobStream(false, no, bomRead);
        std::string v(static_cast<size_t>(s.Size()), '\0');
        s.Seek(0);
        s.Read(std::span(reinterpret_cast<uint8_t*>(v.data()), v.size()));
        c->InternalCloseBLOB(no);
        out.push_back(v);
      }
    }
    return out;
  };
  std::vector<std::string> expected;
  for (size_t i = 0; i < sizes.size(); ++i) {
    for (const char f : {'b', 'r'}) {
      const std::string v = bytes(sizes[i] * (f == 'r' ? 2 : 1), uint32_t(i) + f);
      expected.push_back(v.empty() ? "-" : v);
    }
  }
  ASSERT_EQ(values({"b", "r"}), expected);

  // b is renamed (stored alike), r gets compressed, a new BLOB field comes.
  Ops->LoadDefinitions();
  Ops->Columns[1].Name = "opis";
  Ops->Columns[2].BLOBCompressionAlgorithm = TMRVCompressionAlgorithm::acaBZIP;
  Ops->Columns[2].BLOBCompressionMode = 9;
  Ops->Columns.push_back(blobColumn("nov", TMRVCompressionAlgorithm::acaZLIB, 1));
  Ops->RestructureTable();
  EXPECT_EQ(values({"opis", "r"}), expected);
  std::vector<std::string> none(sizes.size(), "-");
  EXPECT_EQ(values({"nov"}), none);
  ExpectFileSound();

  // A BLOB value does not go into another kind of field.
  Ops->LoadDefinitions();
  Ops->Columns[2].DataType = aftString;
  Ops->Columns[2].Size = 10;
  EXPECT_EQ(CodeOf([&] { Ops->RestructureTable(); }), 20405);
  // A restructure that fails part-way (a unique index over repeated
  // values) leaves the values as they were.
  Ops->LoadDefinitions();
  Ops->Columns.push_back(Column("x", aftInteger));
  AddIndex(Ops->Indexes, "ux", {"x"}, true);
  if (!IsTemp()) {
    Ops->Columns.back().DefaultValue = Text("1");
    EXPECT_NE(CodeOf([&] { Ops->RestructureTable(); }), 0);
    EXPECT_EQ(values({"opis", "r"}), expected);
  }
  // Dropping a BLOB field releases its values.
  Ops->LoadDefinitions();
  Ops->Columns.erase(Ops->Columns.begin() + 1);
  Ops->RestructureTable();
  std::vector<std::string> rest;
  for (size_t i = 1; i < expected.size(); i += 2) rest.push_back(expected[i]);
  EXPECT_EQ(values({"r"}), rest);
  ExpectFileSound();
}

INSTANTIATE_TEST_SUITE_P(Databases, TableOpsTest, ::testing::Values("MEMORY", "TEMP", "FILE"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// The rows of the large restructure: LORVEK_RESTRUCTURE_ROWS (100000 for the
// full size; about 80 s under the sanitizers), 20,000 by default.
int64_t LargeRestructureRows() {
  constexpr int64_t kDefaultRows = 20000;
  const char* text = std::getenv("LORVEK_RESTRUCTURE_ROWS");
  if (text == nullptr || *text == '\0') return kDefaultRows;
  const long long rows = std::strtoll(text, nullptr, 10);
  return rows > 0 && rows <= 10000000 ? rows : kDefaultRows;
}

using LargeRestructureTest = DiskSessionTest;

// A table of many rows changes a column's type with two indexes on it: the
// file is sound afterwards and every row reads back converted, in the order
// of each index.
TEST_F(LargeRestructureTest, ManyRowsChangeAColumnsTypeWithTwoIndexes) {
  const int64_t rows = LargeRestructureRows();
  auto session = Connect();
  TMRVTableOperations ops(*session, "promet");
  ops.Columns = {Column("id", aftInteger, 0, true), Column("kolicina", aftInteger), Column("opis", aftString, 24)};
  AddIndex(ops.Indexes, "pk_promet", {"id"}, true, true);
  AddIndex(ops.Indexes, "po_kolicini", {"kolicina", "id"});
  ops.CreateTable();
  // kolicina of row i: (i * 7919) mod 100003 - 50000, so that the order by it is not the order by id.
  const auto quantity = [](int64_t i) { return (i * 7919) % 100003 - 50000; };
  {
    auto c = Open(*session, "promet");
    session->StartTransaction();
    // A value keeps the type it was first given: one value a field.
    TMRVVariant id, amount, text;
    for (int64_t i = 1; i <= rows; ++i) {
      c->InternalInsert();
      c->InternalInitRecord(nullptr, true);
      id.SetAsInteger(static_cast<int32_t>(i));
      c->SetFieldValue(id, 0, true);
      amount.SetAsInteger(static_cast<int32_t>(quantity(i)));
      c->SetFieldValue(amount, 1, true);
      text.SetAsAnsiString("vrstica " + std::to_string(i));
      c->SetFieldValue(text, 2, true);
      c->InternalPost(true);
      ASSERT_EQ(c->FErrorCode, 0) << c->FErrorMessage;
    }
    session->Commit(false);
  }
  // kolicina becomes a double, opis wider; both indexes are built anew.
  ops.LoadDefinitions();
  ops.Columns[1].DataType = aftDouble;
  ops.Columns[2].Size = 40;
  ops.RestructureTable();
  session.reset();

  const tool::TMRVCheckReport report = tool::MRVCheckDatabase(FileName);
  EXPECT_TRUE(report.Sound()) << (report.Problems.empty() ? "" : report.Problems.front());
  session = Connect();
  auto c = Open(*session, "promet");
  ASSERT_EQ(c->GetRecordCount(), rows);
  EXPECT_EQ(c->FieldDefs()[1].FAdvancedFieldType, aftDouble);
  c->SetIndexName("pk_promet");
  c->InternalFirst();
  int64_t expected = 0;
  while (c->GetRecordBuffer(grmNext) == grrOK) {
    ++expected;
    TMRVVariant id, amount, text;
    c->GetFieldValue(id, 0, true);
    ASSERT_EQ(id.AsInt64(), expected);
    c->GetFieldValue(amount, 1, true);
    ASSERT_EQ(amount.DataType(), bftDouble);
    ASSERT_EQ(amount.AsDouble(), static_cast<double>(quantity(expected))) << "row " << expected;
    c->GetFieldValue(text, 2, true);
    ASSERT_EQ(text.AsAnsiString(), "vrstica " + std::to_string(expected));
  }
  EXPECT_EQ(expected, rows);
  c->SetIndexName("po_kolicini");
  c->InternalFirst();
  double previous = -1e9;
  int64_t seen = 0;
  while (c->GetRecordBuffer(grmNext) == grrOK) {
    TMRVVariant amount;
    c->GetFieldValue(amount, 1, true);
    ASSERT_GE(amount.AsDouble(), previous);
    previous = amount.AsDouble();
    ++seen;
  }
  EXPECT_EQ(seen, rows);
}

}  // namespace
}  // namespace veltrane::test
