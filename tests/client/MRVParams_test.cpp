// Parameter extraction from SQL text, parameters and values of the client components.
#include "client/MRVParams.h"

#include <gtest/gtest.h>

#include "client/MRVClientErrors.h"

namespace veltrane {
namespace {

// One row of the extraction table: the SQL as written, the text the engine receives with each
// parameter replaced by "?", and the distinct parameter names in the order they first appear.
struct TExtractCase {
  const char* SQL;
  const char* Text;
  std::vector<std::string> Names;
};

TEST(MRVParams, ExtractsNamesAndPlaceholders) {
  const TExtractCase cases[] = {
      {"update zaloga set poraba=poraba + :poraba where id=:id", "update zaloga set poraba=poraba + ? where id=?",
       {"poraba", "id"}},
      // names end at any character that cannot be part of a name
      {"select * from t where a=:a1,b=(:b_2)+:c", "select * from t where a=?,b=(?)+?", {"a1", "b_2", "c"}},
      // a name used twice (in any case) is one parameter
      {"where x=:Naziv or y=:naziv or z=:NAZIV", "where x=? or y=? or z=?", {"Naziv"}},
      // colons inside quoted text are text
      {"select ':no', \"a:b\", `c:d` from t where a=:a", "select ':no', \"a:b\", `c:d` from t where a=?", {"a"}},
      {"select 'it''s :x' from t", "select 'it''s :x' from t", {}},
      // "::" stands for one colon; a colon without a name is text
      {"select a::b, c : d from t", "select a:b, c : d from t", {}},
      // a quoted name may hold blanks
      {"insert into t values (:\"moj naziv\", :'x y')", "insert into t values (?, ?)", {"moj naziv", "x y"}},
      // Slovenian letters belong to names
      {"where a=:šifra", "where a=?", {"šifra"}},
      {"", "", {}},
  };
  for (const TExtractCase& c : cases) {
    // Every case shares the same two assertions, so the trace tags each failure with its input
    // SQL.
    SCOPED_TRACE(c.SQL);
    const TMRVParsedSQL parsed = MRVExtractQueryParams(c.SQL);
    EXPECT_EQ(parsed.Text, c.Text);
    // Names are compared as a whole list, so a name kept twice fails the case: a repeated name
    // keeps the spelling of its first use, as in "Naziv".
    EXPECT_EQ(parsed.Names, c.Names);
  }
}

TEST(MRVParams, QuotedColonNeverStartsAParameter) {
  // Read plainly, :":" names a parameter ":"; the query keeps the three characters as text.
  EXPECT_EQ(MRVParseSQLParams("select :\":\" from t").Names, std::vector<std::string>{":"});
  // After the quoted colon the scanner still finds :p, so only :p becomes "?".
  const TMRVParsedSQL parsed = MRVExtractQueryParams("select :\":\" || :p from t");
  EXPECT_EQ(parsed.Names, std::vector<std::string>{"p"});
  EXPECT_EQ(parsed.Text, "select :\":\" || ? from t");
}

TEST(MRVParams, TypedSettersAndLookup) {
  TMRVParams params;
  params.Add("naziv");
  params.Add("kol");
  // Lookup ignores case: "NAZIV" finds the parameter added as "naziv".
  params.ParamByName("NAZIV").SetAsString("Skladišče");
  params.ParamByName("kol").SetAsCurrency(2.00005);
  EXPECT_EQ(params[0].DataType(), TMRVFieldKind::ftString);
  EXPECT_EQ(params[0].AsString(), "Skladišče");
  EXPECT_TRUE(params[0].Bound());
  EXPECT_EQ(params[1].DataType(), TMRVFieldKind::ftCurrency);
  // Currency holds units of 1/10000: 2.00005 × 10000 = 20000.5, which becomes 20001.
  EXPECT_EQ(params[1].AsCurrency().Units, 20001);  // half away from zero

  try {
    params.ParamByName("cena");
    FAIL();
  } catch (const EMRVDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'cena' not found");
  }
  // Text the engine's code page cannot hold is refused where it enters.
  try {
    params[0].SetAsString("日本");
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 31001);
  }
  // A refused string leaves the earlier value and type in place.
  EXPECT_EQ(params[0].AsString(), "Skladišče");
}

TEST(MRVParams, StringListSplitsAndNotifies) {
  TMRVStringList list;
  int changes = 0;
  list.SetOnChange([&] { ++changes; });
  // CRLF, LF and a lone CR each end a line; the final CR adds no empty fourth line.
  list.SetText("select *\r\nfrom t\nwhere a=1\r");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], "from t");
  // Text rejoins the lines with "\n" after every line, the last one included.
  EXPECT_EQ(list.Text(), "select *\nfrom t\nwhere a=1\n");
  list.Add("and b=2");
  list.Clear();
  // SetText, Add and Clear notify once each, so SetText reports the whole text once, not once per
  // line.
  EXPECT_EQ(changes, 3);
}

TEST(MRVClientValue, TimeStamps) {
  // Date counts days with 1 January of year 1 as day 1.
  EXPECT_EQ(MRVEncodeTimeStamp(1899, 12, 30).Date, 693594);
  EXPECT_EQ(MRVEncodeTimeStamp(2022, 6, 17).Date, 738323);
  EXPECT_EQ(MRVEncodeTimeStamp(1, 1, 1).Date, 1);
  const TMRVTimeStamp ts = MRVEncodeTimeStamp(2024, 2, 29, 13, 5, 7, 250);
  const TMRVDecodedTimeStamp d = MRVDecodeTimeStamp(ts);
  // Packing year, month and day into one number lets a single assertion check all three.
  EXPECT_EQ(d.Year * 10000 + d.Month * 100 + d.Day, 20240229);
  EXPECT_EQ(d.Hour * 10000 + d.Minute * 100 + d.Second, 130507);
  EXPECT_EQ(d.MSec, 250);
  EXPECT_EQ(MRVDaysToTimeStamp(MRVTimeStampToDays(ts)), ts);
  // MRVTimeStampToDays counts from 1899-12-30: 1900-01-01 is two days later, and noon adds 0.5,
  // giving 2.5.
  EXPECT_DOUBLE_EQ(MRVTimeStampToDays(MRVEncodeTimeStamp(1900, 1, 1, 12)), 2.5);
  // 2023 is not a leap year, so 29 February is refused; a Date of 0 lies before day 1 and cannot
  // be decoded.
  EXPECT_THROW(MRVEncodeTimeStamp(2023, 2, 29), EMRVException);
  EXPECT_THROW(MRVDecodeTimeStamp({0, 0}), EMRVException);
}

TEST(MRVClientValue, Conversions) {
  const auto cur = TMRVClientValue::FromCurrency({325000});  // 32.5
  // AsInteger rounds half away from zero: 32.5 gives 33 and -2.5 gives -3.
  EXPECT_EQ(cur.AsInteger(), 33);
  EXPECT_DOUBLE_EQ(cur.AsFloat(), 32.5);
  EXPECT_EQ(cur.AsString(), "32.5");
  EXPECT_EQ(TMRVClientValue::FromFloat(-2.5).AsInteger(), -3);
  // Text is trimmed before parsing, and a comma is read as the decimal separator.
  EXPECT_EQ(TMRVClientValue::FromString(" 12 ").AsInteger(), 12);
  EXPECT_DOUBLE_EQ(TMRVClientValue::FromString("2,25").AsFloat(), 2.25);
  // An integer 3 becomes 3 × 10000 = 30000 currency units.
  EXPECT_EQ(TMRVClientValue::FromInteger(3).AsCurrency().Units, 30000);
  EXPECT_EQ(TMRVClientValue::FromString("17.6.2022 8:30").AsDateTime(), MRVEncodeTimeStamp(2022, 6, 17, 8, 30));
  // Day and month print without leading zeros and seconds with two digits; a time of midnight
  // prints the date alone.
  EXPECT_EQ(TMRVClientValue::FromTimeStamp(MRVEncodeTimeStamp(2022, 6, 17, 8, 30, 5)).AsString(), "17.6.2022 8:30:05");
  EXPECT_EQ(TMRVClientValue::FromTimeStamp(MRVEncodeTimeStamp(2022, 6, 7)).AsString(), "7.6.2022");
  // a null reads as zero or empty text
  const TMRVClientValue null;
  EXPECT_EQ(null.AsInteger(), 0);
  EXPECT_EQ(null.AsString(), "");
  // A null date reads as the timestamp whose Date is MRVDateDelta.
  EXPECT_EQ(null.AsDateTime().Date, MRVDateDelta);
  try {
    TMRVClientValue::FromString("12a").AsInteger();
    FAIL();
  } catch (const EMRVDatabaseError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
  // A timestamp has no integer reading, so the conversion raises EMRVDatabaseError.
  EXPECT_THROW(TMRVClientValue::FromTimeStamp({738323, 0}).AsInteger("datum"), EMRVDatabaseError);
}

TEST(MRVClientErrors, EngineErrorTexts) {
  const struct {
    int32_t Code;
    const char* Message;
  } cases[] = {
      {-1, "Veltrane Engine Error # -1 Error adding record"},
      {-4, "Veltrane Engine Error # -4 Error updating record - record was modified by another process"},
      {-8, "Veltrane Engine Error # -8 Check constraint failed"},
      {-11, "Veltrane Engine Error # -11 Cannot cancel operation in temporary mode"},
      {-13, "Veltrane Engine Error # -13 Table is locked"},
  };
  // Each message is the fixed prefix, the code and a text for that code, and ErrorCode returns the
  // code unchanged.
  for (const auto& c : cases) {
    try {
      MRVCheckEngineError(c.Code, "Check constraint failed");
      FAIL();
    } catch (const EMRVEngineError& e) {
      EXPECT_STREQ(e.what(), c.Message);
      EXPECT_EQ(e.ErrorCode(), c.Code);
    }
  }
  // Code 0 means success and raises nothing.
  EXPECT_NO_THROW(MRVCheckEngineError(0));
}

}  // namespace
}  // namespace veltrane
