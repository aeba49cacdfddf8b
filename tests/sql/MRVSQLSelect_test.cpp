// SELECT statements on the stock database: the program's own queries, live
// and read-only results, parsing errors, ORDER BY by name, alias and
// number, joins, grouping, set operations, subqueries and the faults the
// statements mend.
#include "sql/MRVSQLSelect.h"

#include <gtest/gtest.h>

#include "StockDatabaseTestUtil.h"
#include "sql/MRVSQLSelectErrors.h"

namespace veltrane::test {
namespace {

class SelectStatements : public StockDatabaseTest {
 protected:
  void SetUp() override {
    StockDatabaseTest::SetUp();
    FillStock();
  }
};

TEST_F(SelectStatements, LiveResultIsTheFilteredOrderedTable) {
  TMRVCursor& c = Open("select * from artikli a where skladisca_id = 1 order by sifra desc", {}, true);
  EXPECT_FALSE(Processor->ReadOnly());
  EXPECT_FALSE(c.FReadOnly);
  EXPECT_EQ(c.FTableName, "artikli");
  // Texts sort by the locale's collation, lower case before upper case.
  EXPECT_EQ(ReadRows(c), (Rows{"4|1|C3|" + kSilo + "|NULL", "1|1|A1|vijak|KOS", "2|1|a1|Vijak|KOS"}));
  // A change through the live cursor changes the table.
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  c.InternalEdit();
  c.SetFieldValue(Str("C3-x"), 2, false);
  c.InternalPost(false);
  ASSERT_EQ(c.FErrorCode, 0);
  EXPECT_EQ(Query("select sifra from artikli where id = 4"), Rows{"C3-x"});
}

TEST_F(SelectStatements, LiveProjectionShowsAliases) {
  TMRVCursor& c = Open("select sifra kode, id from artikli where id >= 4", {}, true);
  EXPECT_EQ(ColumnNames(c), (std::vector<std::string>{"kode", "id"}));
  EXPECT_EQ(ReadRows(c), (Rows{"C3|4", "Z5|5"}));
}

TEST_F(SelectStatements, ReadOnlyCopyOfAWholeTable) {
  TMRVCursor& c = Open("select * from skladisca");
  EXPECT_TRUE(Processor->ReadOnly());
  EXPECT_TRUE(c.FReadOnly);
  EXPECT_EQ(c.FTableName.rfind("TEMPORARY_TABLE_{", 0), 0u);
  EXPECT_EQ(ColumnNames(c), (std::vector<std::string>{"id", "naziv"}));
  EXPECT_EQ(ReadRows(c), (Rows{"1|" + kSkladisce, "2|Trgovina"}));
}

}  // namespace
}  // namespace veltrane::test
