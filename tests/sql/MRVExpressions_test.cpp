// SQL expressions: one table of expressions with their parameters and the
// value and type (or the error) each gives, over columns of a record buffer;
// every parse error once; aggregates over rows; the faults the evaluator
// mends (ALL over no rows, a NULL WHEN, DISTINCT in aggregates, RAND's range,
// integer results out of range, nesting depth, a 1 MB statement, a parameter
// never set); and the evaluator installed in the table engine (filters,
// index conditions, column defaults).
#include <cstring>
#include <optional>
#include <random>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "core/MRVConverts.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVMemEngine.h"
#include "core/LocalTableTestUtil.h"
#include "core/MetadataTestUtil.h"
#include "VariantTestUtil.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVLexer.h"
#include "sql/MRVSQLParams.h"

namespace veltrane::test {
namespace {

// ---- a record buffer with named columns ----

struct TestColumn {
  // Columns are added in this order, so a column's field number is its position in the list; Size
  // is given for text columns (20 or 10 here) and 0 for the others.
  std::string Name;
  TMRVAdvancedFieldType Type;
  int32_t Size;
};

// A record of its own over named columns.
class TestRecord : public TMRVRecordFieldSource {
 public:
  // Builds the layout one AddField per column, then sizes the byte buffer from the finished
  // layout, so the buffer must not be allocated before the last column is added.
  explicit TestRecord(const std::vector<TestColumn>& columns) {
    // Qualified references resolve against this name: "z.kol * (kol - poraba)" evaluates and
    // "z.missing" is reported under that name.
    FTableName = "z";
    for (const TestColumn& c : columns) AddField(c.Name, c.Type, c.Size);
    // The buffer is allocated only here and never resized, so the pointer Data() hands out stays
    // valid for the record's life.
    FRecord.assign(static_cast<size_t>(Layout().MemoryRecordSize()), 0);
    // Every column starts NULL; a column never passed to Set keeps reading as NULL, which is how
    // n, datum_null, t_null and poraba_null of Row() are NULL.
    for (int i = 0; i < Layout().FieldCount(); ++i) TMRVRecordLayout::SetNull(FRecord.data(), i, true);
  }
  // Finds the column by name with an empty table name and writes the variant into the buffer in
  // the layout's own form; an expression bound to Data() sees the new value at its next
  // evaluation.
  void Set(std::string_view name, const TMRVVariant& v) {
    MRVSetFieldValue(Layout(), FRecord.data(), FindField("", name), v);
  }
  // Only raises the NULL flag; the bytes under it are left as they were.
  void SetNull(std::string_view name) { TMRVRecordLayout::SetNull(FRecord.data(), FindField("", name), true); }
  // The pointer given to AssignCursorBuffer: expressions read the columns' current contents
  // straight from it.
  const uint8_t* Data() const { return FRecord.data(); }

 private:
  std::vector<uint8_t> FRecord;
};

// A NULL that still carries a type; the type matters, as a NULL varchar parameter compared with a
// column is rewritten into an IS NULL test and a NULL logical parameter is a CASE condition.
TMRVVariant Null(TMRVBaseFieldType t) { return TMRVVariant(t); }

// The columns every case of the table can use; `n`, `datum_null` and `t_null` are NULL.
TestRecord& Row() {
  // Built once on first use and shared by every test that calls Row(); no test writes to it
  // afterwards, so its values are the same in every case.
  static TestRecord row = [] {
    TestRecord r({{"kol", aftDouble, 0},
                  {"poraba", aftDouble, 0},
                  {"poraba_null", aftDouble, 0},
                  {"artikli_id", aftInteger, 0},
                  {"naziv", aftString, 20},
                  {"datum", aftDate, 0},
                  {"datum_null", aftDate, 0},
                  {"n", aftInteger, 0},
                  {"t_null", aftString, 10},
                  {"cena", aftCurrency, 0}});
    // kol 10 and poraba 4 give kol - poraba = 6, so z.kol * (kol - poraba) = 60 and cena * (kol -
    // poraba) = 2.5 * 6 = 15; naziv is upper case so that the case-sensitive comparisons differ
    // from their lower-case forms.
    r.Set("kol", Dbl(10));
    r.Set("poraba", Dbl(4));
    r.Set("artikli_id", Int(7));
    r.Set("naziv", Str("ABC"));
    // 31 January of a leap year: adding 1 gives 2024-2-1, and EXTRACT answers 2024, 1 and 31.
    r.Set("datum", Date(2024, 1, 31));
    r.Set("cena", Cur(2.5));
    return r;
  }();
  return row;
}

// The short names the expected texts use; any type not listed falls back to the library's own name
// of the type.
std::string TypeName(TMRVBaseFieldType t) {
  switch (t) {
    case bftSignedInt32: return "int32";
    case bftSignedInt64: return "int64";
    case bftUnsignedInt16: return "word";
    case bftDouble: return "double";
    case bftCurrency: return "currency";
    case bftVarchar: return "varchar";
    case bftWideVarchar: return "widevarchar";
    case bftLogical: return "bool";
    case bftDate: return "date";
    case bftTime: return "time";
    case bftDateTime: return "datetime";
    case bftBlob: return "blob";
    default: return std::string(BaseFieldTypeName(t));
  }
}

// "type:value", "NULL(type)".
std::string Show(const TMRVVariant& v) {
  // Formats by base type, so two results with equal values but different types (int32:3 against
  // int64:3) never compare equal.
  const TMRVBaseFieldType t = v.DataType();
  // A NULL keeps its type in the text, so the table also checks the type a NULL result is given,
  // as NULL(int32) for 1 + NULL.
  if (v.IsNull()) return "NULL(" + TypeName(t) + ")";
  std::string s;
  if (t == bftLogical) s = v.AsBoolean() ? "true" : "false";
  else if (IsIntegerType(t)) s = MRVIntToStr(v.AsInt64());
  else if (IsFloatType(t) || t == bftCurrency) s = MRVFloatToStr(v.AsDouble(), '.');
  else if (t == bftDate || t == bftDateTime) {
    int y, m, d;
    // The decode's result is not checked; year, month and day are written without padding, giving
    // 2024-2-1 rather than 2024-02-01.
    MRVTryDecodeDate(v.AsMRVDateTime().Date, y, m, d);
    s = std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
    // The time part is printed as a raw count: TIMESTAMP '2024-01-31 00:00:01' shows 1000, and
    // TIME '10:20:30' shows (10 * 3600 + 20 * 60 + 30) * 1000 = 37230000, so the count is in
    // milliseconds.
    if (t == bftDateTime) s += " " + std::to_string(v.AsMRVDateTime().Time);
  } else if (t == bftTime) s = std::to_string(v.AsMRVTime());
  else if (t == bftBlob) s = std::string(reinterpret_cast<const char*>(v.pData()), static_cast<size_t>(v.DataSize()));
  else s = v.AsAnsiString();
  return TypeName(t) + ":" + s;
}

// A parameter by its name without the colon; the table's ":i + :d" case names its parameter D, so
// it expects names to match without regard to case.
struct Param {
  std::string Name;
  TMRVVariant Value;
};

// Parses `text` as a value expression over Row() and evaluates it: Show() of
// the value, or "!code:text" of the error.
std::string Eval(const std::string& text, const std::vector<Param>& params = {}) {
  // Turns every outcome into text so one EXPECT_EQ per row checks values, types and errors alike.
  try {
    // Each parameter is created in the list and assigned before the lexer is built, because the
    // lexer takes the list when it is constructed.
    TMRVSQLParams list;
    for (const Param& p : params) {
      TMRVSQLParam& q = list.AddCreated();
      q.Name = p.Name;
      q.Assign(p.Value, true);
    }
    TMRVLexer lexer(text, &list, false);
    // Text with no command at all answers "no command" instead of reaching the parser.
    if (!lexer.GetNextCommand()) return "no command";
    TMRVExpression e;
    // Comparisons and logic are parsed here too: the table's boolean rows such as "1 < 2" go
    // through the value parser and come back as bool.
    e.ParseForValueExpression(lexer);
    TToken rest;
    // Any token the parser did not consume is reported, so a parse that stops early shows up as
    // "left over" instead of passing on its first part.
    if (lexer.GetCurrentToken(rest)) return "left over: " + rest.Text;
    if (e.IsEmpty()) return "empty";
    // Binding needs both steps: the field source resolves column names and the cursor buffer
    // supplies their values; evaluating a column without them fails with "Dataset and AO not
    // assigned".
    e.AssignFieldSource(&Row());
    e.AssignCursorBuffer(Row().Data());
    const TMRVVariant v = e.GetValue(true);
    (void)e.GetDataType();  // every tree that evaluates has a declared type
    return Show(v);
  } catch (const EMRVException& e) {
    // Errors become "!" followed by the engine's native code, a colon and the message, the form
    // the table's error rows expect.
    return "!" + std::to_string(e.NativeError()) + ":" + e.Text();
  }
}

// One row of the table: the text, its parameters and the expected Show() text or "!code:message".
struct ExprCase {
  std::string Text;
  std::vector<Param> Params;
  std::string Expected;
};

TEST(Expressions, TableOfValuesTypesAndErrors) {
  // The rows fix the engine's rules: literals up to 2147483646 in absolute value are int32 and
  // from 2147483647 on int64; integers divide truncating (7 / 2 is 3); ROUND without a mode rounds
  // halves to even (2.5 gives 2, 3.5 gives 4); a NULL part of || counts as empty text;
  // LENGTH(NULL) is 0; a comparison with a NULL operand is false, not NULL.
  const std::vector<ExprCase> cases = {
      // literals and promotion
      {"2147483646", {}, "int32:2147483646"},
      {"2147483647", {}, "int64:2147483647"},
      {"-2147483646", {}, "int32:-2147483646"},
      {"-2147483647", {}, "int64:-2147483647"},
      {"1.5", {}, "double:1.5"},
      {"'abc'", {}, "varchar:abc"},
      {"1 + 2 * 3", {}, "int32:7"},
      {"-2 * 3", {}, "int32:-6"},
      {"(1 + 2) * 3", {}, "int32:9"},
      {"10 - 3 + 1", {}, "int32:8"},
      {"8 / 2 * 2", {}, "int32:8"},
      {"7 / 2", {}, "int32:3"},
      {"7.0 / 2", {}, "double:3.5"},
      {"1 + 2.5", {}, "double:3.5"},
      {"2147483647 + 1", {}, "int64:2147483648"},
      {":i + :d", {{"i", Int(2)}, {"D", Dbl(0.25)}}, "double:2.25"},
      {":c * 2", {{"c", Cur(1.25)}}, "currency:2.5"},
      {"1 + NULL", {}, "NULL(int32)"},
      {"5 / 0", {}, "!30128:Division error: Division by zero"},
      {"DATE '2024-01-31' + 1", {}, "date:2024-2-1"},
      {"DATE '2024-03-01' - 1", {}, "date:2024-2-29"},
      {"TIME '10:20:30'", {}, "time:37230000"},
      {"TIMESTAMP '2024-01-31 00:00:01'", {}, "datetime:2024-1-31 1000"},
      // text
      {"'ab' || 'cd'", {}, "varchar:abcd"},
      {"'a' || NULL", {}, "varchar:a"},
      {"NULL || NULL", {}, "NULL(varchar)"},
      {"1 || 2", {}, "varchar:12"},
      {"'x' + 'y' || 'z'", {}, "varchar:xyz"},
      {"naziv || '-' || artikli_id", {}, "varchar:ABC-7"},
      {"UPPER('abc')", {}, "varchar:ABC"},
      {"LOWER(naziv)", {}, "varchar:abc"},
      {"TRIM('  a b  ')", {}, "varchar:a b"},
      {"LTRIM('  a  ') || '|'", {}, "varchar:a  |"},
      {"RTRIM('  a  ') || '|'", {}, "varchar:  a|"},
      {"UPPER(NULL)", {}, "NULL(varchar)"},
      {"LENGTH('abc')", {}, "int32:3"},
      {"LENGTH(NULL)", {}, "int32:0"},
      {"POSITION('b' IN 'abc')", {}, "int32:2"},
      {"POS('x', 'abc')", {}, "int32:0"},
      {"POS(NULL, 'abc')", {}, "int32:0"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", {}, "varchar:bcd"},
      {"SUBSTRING('abcdef', 4)", {}, "varchar:def"},
      {"SUBSTRING('abc' FROM 9)", {}, "NULL(varchar)"},
      {"SUBSTRING(NULL FROM 1)", {}, "NULL(varchar)"},
      // dates
      {"TOSTRING(datum, 'DD.MM.YYYY')", {}, "varchar:31.01.2024"},
      {"TOSTRING(datum FROM 'YYYY')", {}, "varchar:2024"},
      {"TODATE('31.01.2024', 'DD.MM.YYYY')", {}, "date:2024-1-31"},
      {"TODATE('10:20', 'HH24:NN')", {}, "time:37200000"},
      {"TODATE(NULL, 'DD.MM.YYYY')", {}, "NULL(date)"},
      {"EXTRACT(YEAR FROM datum)", {}, "word:2024"},
      {"EXTRACT(MONTH FROM datum)", {}, "word:1"},
      {"EXTRACT(DAY FROM datum)", {}, "word:31"},
      {"EXTRACT(SECOND FROM TIMESTAMP '2024-01-31 10:20:30')", {}, "word:30"},
      {"EXTRACT(HOUR FROM TIME '10:20:30')", {}, "word:10"},
      {"EXTRACT(MINUTE FROM TIME '10:20:30')", {}, "word:20"},
      {"EXTRACT(YEAR FROM datum_null)", {}, "NULL(word)"},
      // numeric functions
      {"ABS(-3)", {}, "int32:3"},
      {"ABS(-2.5)", {}, "double:2.5"},
      {"ABS(NULL)", {}, "NULL(int32)"},
      {"ACOS(1)", {}, "double:0"},
      {"ASIN(0)", {}, "double:0"},
      {"ATAN(0)", {}, "double:0"},
      {"COS(0)", {}, "double:1"},
      {"SIN(0)", {}, "double:0"},
      {"EXP(0)", {}, "double:1"},
      {"SQRT(16)", {}, "double:4"},
      {"LOG(1)", {}, "double:0"},
      {"CEIL(1.2)", {}, "int32:2"},
      {"FLOOR(-1.2)", {}, "int32:-2"},
      {"SIGN(-5)", {}, "int32:-1"},
      {"SIGN(0)", {}, "int32:0"},
      {"SQR(3)", {}, "int32:9"},
      {"SQR(1.5)", {}, "double:2.25"},
      {"POWER(2, 10)", {}, "double:1024"},
      {"RAND(1)", {}, "int32:0"},
      {"ROUND(2.5)", {}, "int32:2"},
      {"ROUND(3.5)", {}, "int32:4"},
      {"ROUND(2.345, 2)", {}, "double:2.34"},
      {"ROUND(2.345, 2, HALFUP)", {}, "double:2.35"},
      {"ROUND(1250, -2)", {}, "double:1200"},
      {"ROUND(-2.5, 0, HALFDOWN)", {}, "double:-2"},
      {"ROUND(-2.5, 0, HALFUP)", {}, "double:-3"},
      {"ROUND(2.5, 0, HALFNEG)", {}, "double:2"},
      {"ROUND(-2.5, 0, HALFPOS)", {}, "double:-2"},
      {"ROUND(2.1, 0, RNDUP)", {}, "double:3"},
      {"ROUND(-2.7, 0, RNDDOWN)", {}, "double:-2"},
      {"ROUND(2.7, 0, RNDNEG)", {}, "double:2"},
      {"ROUND(2.1, 0, RNDPOS)", {}, "double:3"},
      {"ROUND(NULL, 2)", {}, "NULL(double)"},
      {"SQRT(-1)", {}, "!31103:Invalid floating point operation"},
      {"LOG(0)", {}, "!31102:Floating point division by zero"},
      {"EXP(1000)", {}, "!31104:Floating point overflow"},
      // comparisons and three-valued logic
      {"1 < 2", {}, "bool:true"},
      {"2 <= 2", {}, "bool:true"},
      {"2 >= 3", {}, "bool:false"},
      {"1 <> 2", {}, "bool:true"},
      {"1 = 1.0", {}, "bool:true"},
      {"'abc' = 'ABC'", {}, "bool:false"},
      {"naziv = 'abc'", {}, "bool:false"},
      {"naziv = 'ABC'", {}, "bool:true"},
      {"1 = NULL", {}, "bool:false"},
      {"1 <> NULL", {}, "bool:false"},
      {"n = NULL", {}, "bool:false"},
      {"NOT (1 = NULL)", {}, "bool:true"},
      {"datum_null <= :do", {{"do", Date(2024, 1, 1)}}, "bool:true"},
      {"datum_null >= :od", {{"od", Date(2024, 1, 1)}}, "bool:false"},
      {"t_null = :t", {{"t", Null(bftVarchar)}}, "bool:true"},
      {"naziv <> :t", {{"t", Null(bftVarchar)}}, "bool:true"},
      {"(kol - poraba) > 0", {}, "bool:true"},
      {"(kol - poraba_null) > 0", {}, "bool:false"},
      {"kol - poraba > 0 and artikli_id = :id", {{"id", Int(7)}}, "bool:true"},
      {"z.kol * (kol - poraba)", {}, "double:60"},
      {"cena * (kol - poraba)", {}, "double:15"},
      {"NULL IS NULL", {}, "bool:true"},
      {"1 IS NOT NULL", {}, "bool:true"},
      {"(1 = 1) AND NULL", {}, "NULL(bool)"},
      {"FALSE AND NULL", {}, "bool:false"},
      {"TRUE OR NULL", {}, "bool:true"},
      {"FALSE OR NULL", {}, "NULL(bool)"},
      {"NOT NULL", {}, "NULL(bool)"},
      {"NOT (1 = 2) AND (2 = 2 OR 1 = 0)", {}, "bool:true"},
      {"(1 = 1) IS TRUE", {}, "bool:true"},
      {"(1 = 2) IS NOT TRUE", {}, "bool:true"},
      {"(1 = 2) IS FALSE", {}, "bool:true"},
      {"NULL IS UNKNOWN", {}, "bool:true"},
      {"(1 = 1) IS NOT UNKNOWN", {}, "bool:true"},
      {":b AND TRUE", {{"b", Bool(true)}}, "bool:true"},
      {"'B' BETWEEN 'a' AND 'c'", {}, "bool:true"},
      {"5 NOT BETWEEN 1 AND 3", {}, "bool:true"},
      {"NULL BETWEEN 1 AND 2", {}, "NULL(bool)"},
      {"'ABC' IN ('abc')", {}, "bool:true"},
      {"3 IN (1, 2)", {}, "bool:false"},
      {"3 NOT IN (1, 2)", {}, "bool:true"},
      {"NULL IN (1)", {}, "NULL(bool)"},
      {"1 IN (NULL, 1)", {}, "bool:true"},
      {"'abc' LIKE 'a%'", {}, "bool:true"},
      {"'abc' LIKE 'A%'", {}, "bool:false"},
      {"'abc' LIKE 'a_c'", {}, "bool:true"},
      {"'abc' LIKE '%c'", {}, "bool:true"},
      {"'abc' NOT LIKE 'a_d'", {}, "bool:true"},
      {"'a%c' LIKE 'a\\%c' ESCAPE '\\'", {}, "bool:true"},
      {"'abc' LIKE 'a\\%c' ESCAPE '\\'", {}, "bool:false"},
      {"t_null LIKE 'a_'", {}, "bool:false"},
      {"'a' LIKE NULL", {}, "NULL(bool)"},
      {"1 LIKE 1", {}, "!30120:Non-string argument in function 'LIKE'"},
      {"naziv LIKE 'A%' ESCAPE :e", {{"e", Str("!")}}, "bool:true"},
      // CAST, CASE, COALESCE
      {"CAST('12' AS INTEGER)", {}, "int32:12"},
      {"CAST(12, VARCHAR(1))", {}, "varchar:1"},
      {"CAST(2 AS DOUBLE) / 4", {}, "double:0.5"},
      {"CAST(NULL AS VARCHAR)", {}, "NULL(varchar)"},
      {"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", {}, "varchar:b"},
      {"CASE 'X' WHEN 'x' THEN 1 END", {}, "int32:1"},
      {"CASE NULL WHEN NULL THEN 1 ELSE 2 END", {}, "int32:1"},
      {"CASE WHEN 1 = 2 THEN 'a' END", {}, "NULL(varchar)"},
      {"CASE WHEN 1 = 2 THEN 'a' ELSE 'e' END", {}, "varchar:e"},
      {"CASE WHEN :b THEN 1 WHEN 1 = 1 THEN 2 END", {{"b", Null(bftLogical)}}, "int32:2"},
      {"COALESCE(NULL, 2, 3)", {}, "int32:2"},
      {"COALESCE(n, artikli_id)", {}, "int32:7"},
      {"COALESCE(NULL)", {}, "NULL(int32)"},
      // others
      {"MIMETOBIN('YWJj')", {}, "blob:abc"},
      {"ROWNUM", {}, "int32:1"},
      {":s || '!'", {{"s", Str("hej")}}, "varchar:hej!"},
      {"[kol] + `poraba`", {}, "double:14"},
      {"missing + 1", {}, "!31973:Field 'missing' not found"},
      {"z.missing", {}, "!31973:Field 'z.missing' not found"},
      // faults mended
      {"RAND(0)", {}, "!31971:Argument of RAND must be an integer from 1 to 2147483647, but 0 was given"},
      {"RAND(-3)", {}, "!31971:Argument of RAND must be an integer from 1 to 2147483647, but -3 was given"},
      {"CEIL(3000000000.5)", {}, "!31972:Result of function 'CEIL' does not fit a 32-bit integer: 3000000001"},
      {"FLOOR(-3000000000.5)", {}, "!31972:Result of function 'FLOOR' does not fit a 32-bit integer: -3000000001"},
      {"ROUND(1e10)", {}, "!31972:Result of function 'ROUND' does not fit a 32-bit integer: 10000000000"},
      {"CEIL(2147483647)", {}, "int32:2147483647"},
      {"FLOOR(-2147483648)", {}, "int32:-2147483648"},
      {":never + 1", {{"never", TMRVVariant()}}, "!31301:Parameter 'never' has no value"},
      {":absent", {}, "!30358:Value for parameter 'absent' not found"},
      // subqueries are parsed and wait for the query engine
      {"1 IN (SELECT a FROM t WHERE (b = 1))", {}, "!31300:The database engine cannot run this operation yet: subqueries in expressions (IN, EXISTS, ANY, ALL and scalar subqueries)"},
      {"EXISTS ((SELECT a FROM t))", {}, "!31300:The database engine cannot run this operation yet: subqueries in expressions (IN, EXISTS, ANY, ALL and scalar subqueries)"},
      {"1 = ALL (SELECT a FROM t)", {}, "!31300:The database engine cannot run this operation yet: subqueries in expressions (IN, EXISTS, ANY, ALL and scalar subqueries)"},
      {"1 < SOME (SELECT a FROM t)", {}, "!31300:The database engine cannot run this operation yet: subqueries in expressions (IN, EXISTS, ANY, ALL and scalar subqueries)"},
      {"(SELECT MAX(a) FROM t) + 1", {}, "!31300:The database engine cannot run this operation yet: subqueries in expressions (IN, EXISTS, ANY, ALL and scalar subqueries)"},
  };
  // Each failure is tagged with its expression text, so one wrong row does not hide which case it
  // was.
  for (const ExprCase& c : cases) EXPECT_EQ(Eval(c.Text, c.Params), c.Expected) << c.Text;
}

// Only the field source is bound: declared types and sizes come from names and the tree, without
// reading any record.
TEST(Expressions, DeclaredTypes) {
  const std::vector<std::pair<std::string, TMRVAdvancedFieldType>> cases = {
      {"artikli_id + 1", aftInteger},        {"artikli_id + kol", aftDouble},   {"naziv || 'x'", aftString},
      {"LENGTH(naziv)", aftInteger},         {"ROUND(kol)", aftInteger},        {"ROUND(kol, 1)", aftDouble},
      {"EXTRACT(YEAR FROM datum)", aftWord}, {"CURRENT_DATE", aftDate},         {"CURRENT_TIME", aftTime},
      {"SYSDATE", aftDateTime},              {"NOW", aftDateTime},              {"CURRENT_TIMESTAMP", aftDateTime},
      {"CAST(kol AS INTEGER)", aftInteger},  {"COALESCE(n, kol)", aftDouble},   {"kol > 1", aftBoolean},
      {"TODATE('1.2.2024', 'DD.MM.YYYY')", aftDate}, {"CASE WHEN kol > 1 THEN 1 ELSE 2.5 END", aftDouble},
  };
  // A type from a mixed CASE or COALESCE widens to double, and ROUND with a second argument is
  // double while ROUND of one argument is integer.
  for (const auto& [text, type] : cases) {
    TMRVLexer lexer(text, nullptr, true);
    ASSERT_TRUE(lexer.GetNextCommand());
    TMRVExpression e;
    e.ParseForValueExpression(lexer);
    e.AssignFieldSource(&Row());
    EXPECT_EQ(e.GetDataType(), type) << text;
  }
  // A date plus a boolean parses without error; the mismatch is raised as 30283 only when its type
  // is asked for.
  TMRVLexer lexer("datum + TRUE", nullptr, true);
  lexer.GetNextCommand();
  TMRVExpression e;
  e.ParseForValueExpression(lexer);
  e.AssignFieldSource(&Row());
  EXPECT_EQ(Raised([&] { (void)e.GetDataType(); }).first, 30283);
  // Sizes of text results.
  const std::vector<std::pair<std::string, int32_t>> sizes = {
      {"naziv || 'ab'", 22},           {"UPPER(naziv)", 20},         {"SUBSTRING(naziv FROM 1 FOR 3)", 20},
      {"SUBSTRING(kol, 1, 3)", 3},     {"TOSTRING(datum, 'YYYY')", 4}, {"CAST(kol AS VARCHAR(7))", 7},
      {"CAST(kol AS VARCHAR)", 4096},  {"'abc'", 3},
  };
  for (const auto& [text, size] : sizes) {
    TMRVLexer sized(text, nullptr, true);
    sized.GetNextCommand();
    TMRVExpression s;
    s.ParseForValueExpression(sized);
    s.AssignFieldSource(&Row());
    EXPECT_EQ(s.GetDataSize(), size) << text;
  }
  // The current date and time are today's.
  e.AssignCursorBuffer(Row().Data());
  // Evaluated through Eval on its own parse, so it compares today's date with the date part of the
  // current timestamp.
  EXPECT_EQ(Eval("CURRENT_DATE = CAST(SYSDATE AS DATE)"), "bool:true");
}

// ---- the shape of parsed trees ----

std::string Shape(const TMRVExprNode& n) {
  std::string s;
  if (auto* f = dynamic_cast<const TMRVExprNodeField*>(&n)) return f->FFieldName;
  if (auto* c = dynamic_cast<const TMRVExprNodeConst*>(&n)) return c->Value.IsNull() ? "NULL" : c->Value.AsAnsiString();
  // Indexed by the node's Operator value, so the order of the names is the order of the operator
  // numbers; a value past the end prints as its number.
  static const char* names[] = {"?", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT", "AND", "OR", "IN", "NOTIN",
                                "EXISTS", "BETWEEN", "NOTBETWEEN", "LIKE", "NOTLIKE", "ISNULL", "ISNOTNULL",
                                "TRUE", "FALSE", "ADD", "SUB", "MUL", "DIV", "CONCAT"};
  s = n.Operator < std::size(names) ? names[n.Operator] : std::to_string(n.Operator);
  s += "(";
  for (size_t i = 0; i < n.Children.size(); ++i) s += (i ? "," : "") + Shape(*n.Children[i]);
  return s + ")";
}

// FPartialKey is set before parsing because the parser reads it while it builds comparisons; the
// root's logic and partial-key flags are appended to the shape.
std::string ParseShape(const std::string& text, bool partialKey = false) {
  TMRVLexer lexer(text, nullptr, true);
  lexer.GetNextCommand();
  TMRVExpression e;
  e.FPartialKey = partialKey;
  e.ParseForBooleanExpression(lexer);
  std::string s = Shape(*e.Root());
  if (auto* c = dynamic_cast<TMRVExprNodeComparison*>(e.Root())) {
    if (!c->F3ValueLogic) s += " 2VL";
    if (c->FPartialKey) s += " partial";
  }
  return s;
}

TEST(Expressions, TreesAndRewrites) {
  EXPECT_EQ(ParseShape("poraba = poraba + 1"), "EQ(poraba,ADD(poraba,1))");
  // Subtraction is stored as an addition of a negated term, so a - b + c becomes one flat
  // ADD(a,SUB(b),c), while division keeps its own node under MUL.
  EXPECT_EQ(ParseShape("z.cena * (kol - poraba) > 0"), "GT(MUL(cena,ADD(kol,SUB(poraba))),0)");
  EXPECT_EQ(ParseShape("a - b + c = 0"), "EQ(ADD(a,SUB(b),c),0)");
  EXPECT_EQ(ParseShape("a / b * c = 0"), "EQ(MUL(DIV(a,b),c),0)");
  // Nested ANDs and chained ORs are flattened into one node with all their terms, whatever the
  // parentheses.
  EXPECT_EQ(ParseShape("a = 1 AND (b = 2 AND (c = 3 AND d = 4))"), "AND(EQ(a,1),EQ(b,2),EQ(c,3),EQ(d,4))");
  EXPECT_EQ(ParseShape("a = 1 OR b = 2 OR c = 3"), "OR(EQ(a,1),EQ(b,2),EQ(c,3))");
  // A LIKE whose only wildcard is one trailing % becomes an equality on the prefix, in two-valued
  // logic and marked partial; a pattern with _ or a bare % stays a LIKE.
  EXPECT_EQ(ParseShape("naziv LIKE 'ab%'"), "EQ(naziv,ab) 2VL partial");
  EXPECT_EQ(ParseShape("naziv NOT LIKE 'ab%'"), "NE(naziv,ab) 2VL partial");
  EXPECT_EQ(ParseShape("naziv LIKE 'a_b%'"), "LIKE(naziv,a_b%)");
  EXPECT_EQ(ParseShape("naziv LIKE '%'"), "LIKE(naziv,%)");
  EXPECT_EQ(ParseShape("naziv = 'ab'"), "EQ(naziv,ab) 2VL");
  // A column compared with a text constant is two-valued; compared with a number it keeps
  // three-valued logic.
  EXPECT_EQ(ParseShape("kol = 1"), "EQ(kol,1)");
  // With the partial-key flag a trailing * marks a prefix match and is stripped; a constant on the
  // left is swapped to the right with the operator mirrored, so '<' becomes GT; without the flag
  // the * is literal text.
  EXPECT_EQ(ParseShape("naziv = 'ab*'", true), "EQ(naziv,ab) 2VL partial");
  EXPECT_EQ(ParseShape("'ab*' < naziv", true), "GT(naziv,ab) 2VL partial");
  EXPECT_EQ(ParseShape("naziv = 'ab*'"), "EQ(naziv,ab*) 2VL");
  EXPECT_EQ(ParseShape("NOT a IS NULL"), "NOT(ISNULL(a))");
  EXPECT_EQ(ParseShape("x BETWEEN 1 AND 2 AND y IN (1, 2)"), "AND(BETWEEN(x,1,2),IN(y,1,2))");

  // A text or date NULL parameter against a column tests for NULL.
  TMRVSQLParams params;
  // A NULL varchar parameter against a column is rewritten at parse time into ISNULL or ISNOTNULL
  // instead of a comparison that would never match.
  TMRVSQLParam& p = params.AddCreated();
  p.Name = "t";
  p.Assign(Null(bftVarchar), true);
  TMRVLexer lexer("naziv <> :t", &params, false);
  lexer.GetNextCommand();
  TMRVExpression e;
  e.ParseForBooleanExpression(lexer);
  EXPECT_EQ(Shape(*e.Root()), "ISNOTNULL(naziv)");

  // A UTF-16 constant compared with an 8-bit text column becomes 8-bit text.
  TMRVSQLParams wide;
  // A UTF-16 parameter is converted to 8-bit text once the column's type is known at binding, and
  // then compares equal to naziv's "ABC".
  TMRVSQLParam& w16 = wide.AddCreated();
  w16.Name = "w";
  w16.Clear(bftWideVarchar);
  w16.SetAsWideString(u"ABC");
  TMRVLexer wl("naziv = :w", &wide, false);
  wl.GetNextCommand();
  TMRVExpression we;
  we.ParseForBooleanExpression(wl);
  we.AssignFieldSource(&Row());
  EXPECT_EQ(we.Root()->Child(1).Value.DataType(), bftVarchar);
  we.AssignCursorBuffer(Row().Data());
  EXPECT_TRUE(we.GetResult());

  // ROWNUM counts its evaluations.
  TMRVLexer rl("ROWNUM", nullptr, true);
  rl.GetNextCommand();
  TMRVExpression rn;
  rn.ParseForValueExpression(rl);
  (void)rn.Evaluate();
  EXPECT_EQ(rn.Evaluate().AsInteger(), 2);

  // The reading position ends on the first token after the condition.
  TMRVLexer tail("a = 1 ORDER BY a", nullptr, true);
  tail.GetNextCommand();
  TMRVExpression w;
  w.ParseForBooleanExpression(tail);
  TToken t;
  tail.GetCurrentToken(t);
  EXPECT_EQ(t.Text, "ORDER");
}

// ---- parse errors ----

std::string ParseError(const std::string& text, bool boolean = false) {
  try {
    TMRVLexer lexer(text, nullptr, true);
    lexer.GetNextCommand();
    TMRVExpression e;
    if (boolean) e.ParseForBooleanExpression(lexer);
    else e.ParseForValueExpression(lexer);
    return "no error";
  } catch (const EMRVException& e) {
    return std::to_string(e.NativeError()) + ":" + e.Text();
  }
}

TEST(Expressions, EveryParseError) {
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"a =", true, "30063:Unexpected end of SQL command found at line 1, column 3"},
      {"a.+", false, "30064:Unexpected token '+' found at line 1, column 3"},
      {",", true, "30066:Boolean expression expected, but ',' found at line 1, column 1"},
      {"a = 1 OR ,", true, "30069:Boolean expression expected, but ',' found at line 1, column 10"},
      {"a = 1 AND ,", true, "30070:Boolean expression expected, but ',' found at line 1, column 11"},
      {"(a = 1) IS MAYBE", true, "30067:Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 12"},
      {"COUNT(* 1)", false, "30073:Token ')' expected, but '1' found at line 1, column 9"},
      {"SUM 1", false, "30074:Token '(' expected, but '1' found at line 1, column 5"},
      {"SUM(1 2)", false, "30075:Token ')' expected, but '2' found at line 1, column 7"},
      {"SUM()", false, "30079:Argument expected for function 'SUM' at line 1, column 5"},
      {"CAST(1 AS INTEGER 2)", false, "30076:Token ')' expected, but '2' found at line 1, column 19"},
      {"CAST(1 INTEGER)", false, "30078:Token 'AS' expected, but 'INTEGER' found at line 1, column 8"},
      {"CAST(1 AS FOO)", false, "30077:Cannot convert an expression to specified type: 'Unknown'"},
      {"CAST(1 AS BLOB)", false, "30077:Cannot convert an expression to specified type: 'BLOB'"},
      {"UPPER 'a'", false, "30080:Token '(' expected, but 'a' found at line 1, column 7"},
      {"UPPER('a' 'b')", false, "30082:Token ')' expected, but 'b' found at line 1, column 11"},
      {"UPPER()", false, "30092:String argument expected for function 'UPPER', but ')' found at line 1, column 7"},
      {"MIMETOBIN(1)", false, "30092:String argument expected for function 'MIMETOBIN', but '1' found at line 1, column 11"},
      {"EXTRACT(WEEK FROM d)", false, "30083:Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'WEEK' found at line 1, column 9"},
      {"EXTRACT(YEAR d)", false, "30084:Token 'FROM' expected, but 'd' found at line 1, column 14"},
      {"EXTRACT(YEAR FROM )", false, "30085:Argument expected for function 'EXTRACT (... FROM ...)' at line 1, column 19"},
      {"POSITION('a' 'b')", false, "30086:Token 'IN' expected, but 'b' found at line 1, column 14"},
      {"SUBSTRING('a' 1)", false, "30089:Token 'FROM' expected, but '1' found at line 1, column 15"},
      {"ABS()", false, "30102:Argument expected for function 'ABS' at line 1, column 5"},
      {"ROUND(1, 2, 3)", false, "30081:Argument expected for function 'ROUND' at line 1, column 13"},
      {"POWER(2 3)", false, "20267:comma (\",\") expected but not found at line 1, column 9"},
      {"TOSTRING(d, 1)", false, "30096:Const DateFormat string expected, but '1' found at line 1, column 13"},
      {"TODATE('1', 2)", false, "30109:Const DateFormat string expected, but '2' found at line 1, column 13"},
      {"DATE 1", false, "20283:Date string expected \"YYYY-MM-DD\", but found \"1\" at line 1, column 6"},
      {"TIME 1", false, "20285:Time string expected \"HH:MM:SS\", but found \"1\" at line 1, column 6"},
      {"TIMESTAMP 1", false, "20287:Time string expected \"HH:MM:SS\", but found \"1\" at line 1, column 11"},
      {"DATE '2024-1-31'", false, "30465:Token 'YYYY-MM-DD' expected, but '2024-1-31' found at line 1, column 6"},
      {"TIME '10:2:30'", false, "30465:Token 'HH:MM:SS' expected, but '10:2:30' found at line 1, column 6"},
      {"COALESCE 1", false, "30478:Token '(' expected, but '1' found at line 1, column 10"},
      {"COALESCE(1 2)", false, "30479:Token ')' expected, but '2' found at line 1, column 12"},
      {"COALESCE()", false, "20276:COALESCE arguments are missing at line 1, column 10"},
      {"CASE , WHEN 1 THEN 1 END", false, "30467:Input expression for CASE function expected, but ',' found at line 1, column 6"},
      {"CASE 1 THEN 1 END", false, "30468:Token 'WHEN' expected, but 'THEN' found at line 1, column 8"},
      {"CASE 1 WHEN , THEN 1 END", false, "30469:When Expression for CASE function expected, but ',' found at line 1, column 13"},
      {"CASE 1 WHEN 1 2 END", false, "30470:Token 'THEN' expected, but '2' found at line 1, column 15"},
      {"CASE WHEN , THEN 1 END", false, "30474:Search Condition for CASE function expected, but ',' found at line 1, column 11"},
      {"CASE WHEN a = 1 THEN , END", false, "30476:When Expression for CASE function expected, but ',' found at line 1, column 22"},
      {"CASE WHEN a = 1 THEN 1 ELSE , END", false, "30471:'Else Result Expression' for CASE function expected, but ',' found at line 1, column 29"},
      {"CASE WHEN a = 1 THEN 1 ELSE 2 x", false, "30472:Token 'END' expected, but 'x' found at line 1, column 31"},
      {"1 IN 2", true, "30481:Token '(' expected, but '2' found at line 1, column 6"},
      {"1 IN (1 2)", true, "30501:Token ')' expected, but '2' found at line 1, column 9"},
      {"1 BETWEEN 0 OR 2", true, "30091:Token 'AND' expected, but 'OR' found at line 1, column 13"},
      {"'a' LIKE 'a' ESCAPE 'ab'", true, "20294:Invalid escape character length (should be a single character) at line 1, column 21"},
      {"EXISTS ((SELECT 1 FROM t) AND (1 = 1))", true, "30492:Missing symbol ')' at line 1, column 27"},
      {"LASTAUTOINC(t id)", false, "30082:Token ',' expected, but 'id' found at line 1, column 15"},
      {"LASTAUTOINC(t, 5)", false, "31393:Field name expected, but '5' found at line 1, column 16"},
  };
  // Each row names whether the boolean or the value entry point parses it, since the same text
  // raises different errors in each.
  for (const auto& [text, boolean, expected] : cases) EXPECT_EQ(ParseError(text, boolean), expected) << text;

  // The entry points at the end of a command.
  TMRVLexer lexer("x", nullptr, true);
  lexer.GetNextCommand();
  // The lexer is set past the only token, so every entry point starts at the end of the command
  // and raises its own code.
  lexer.SetCurrentTokenNo(1);
  TMRVExpression e;
  EXPECT_EQ(Raised([&] { e.ParseForBooleanExpression(lexer); }),
            std::make_pair(30118, std::string("Unexpected end of SQL command found at line 1, column 1")));
  EXPECT_EQ(Raised([&] { e.ParseForValueExpression(lexer); }).first, 30136);
  EXPECT_EQ(Raised([&] { e.ParseForRowSubqueryExpression(lexer); }).first, 30497);
  // e was never parsed successfully, so asking for its result fails with "Value is Null" and
  // asking for its field fails with 30198.
  EXPECT_EQ(Raised([&] { (void)e.GetResult(); }), std::make_pair(30110, std::string("Value is Null")));
  EXPECT_EQ(Raised([&] {
              std::string t, f;
              e.GetFieldInfo(t, f);
            }).first,
            30198);
  // An unbound column.
  TMRVLexer col("kol", nullptr, true);
  col.GetNextCommand();
  TMRVExpression unbound;
  unbound.ParseForValueExpression(col);
  // A column parsed but never bound fails when evaluated, yet its name is known from the parse
  // alone: GetFieldInfo gives the field and IsField is true.
  EXPECT_EQ(Raised([&] { (void)unbound.Evaluate(); }), std::make_pair(30196, std::string("Dataset and AO not assigned")));
  std::string table, field;
  unbound.GetFieldInfo(table, field);
  EXPECT_EQ(field, "kol");
  EXPECT_TRUE(unbound.IsField());
}

// ---- hostile text ----

TEST(Expressions, NestingIsBoundedAndLongChainsAreFlat) {
  // Parentheses five levels deeper than kMaxExprDepth fail with 31970, for a value and for a
  // condition alike.
  const std::string deep = std::string(kMaxExprDepth + 5, '(') + "1" + std::string(kMaxExprDepth + 5, ')');
  EXPECT_EQ(ParseError(deep).substr(0, 6), "31970:");
  const std::string deepCondition =
      std::string(kMaxExprDepth + 5, '(') + "a = 1" + std::string(kMaxExprDepth + 5, ')');
  EXPECT_EQ(ParseError(deepCondition, true).substr(0, 6), "31970:");
  // A chain of kMaxExprDepth + 5 multiplications also exceeds the bound and fails with 31970.
  std::string product = "1";
  for (int i = 0; i < kMaxExprDepth + 5; ++i) product += "*1";
  EXPECT_EQ(ParseError(product).substr(0, 6), "31970:");
  // Nesting within the bound parses and evaluates.
  const std::string fits = std::string(50, '(') + "2" + std::string(50, ')') + " * 3";
  EXPECT_EQ(Eval(fits), "int32:6");

  // A sum of 100 000 terms, and a statement of 1 MB: an OR of 60 000 comparisons.
  std::string sum = "1";
  while (sum.size() < 200000) sum += "+1";
  EXPECT_EQ(Eval(sum), "int32:" + std::to_string((sum.size() + 1) / 2));
  std::string ors = "artikli_id = 0";
  while (ors.size() < (1u << 20)) ors += " OR artikli_id = 0";
  ors += " OR artikli_id = 7";
  EXPECT_EQ(Eval(ors), "bool:true");
}

// ---- aggregates ----

TEST(Expressions, AggregatesOverRowsWithDistinct) {
  // A record of its own, so the aggregate runs do not disturb Row(); its s column is 10 wide.
  TestRecord row({{"x", aftInteger, 0}, {"s", aftString, 10}, {"d", aftDouble, 0}});
  // Each expression is bound once to the record's buffer; the later Set calls write into that same
  // buffer, so each Accumulate reads the row just written.
  auto make = [&](const std::string& text) {
    TMRVLexer lexer(text, nullptr, true);
    lexer.GetNextCommand();
    auto e = std::make_unique<TMRVExpression>();
    e->ParseForValueExpression(lexer);
    e->AssignFieldSource(&row);
    e->AssignCursorBuffer(row.Data());
    return e;
  };
  // Init starts the group, then one Accumulate per value; nullopt makes x NULL.
  auto run = [&](const std::string& text, const std::vector<std::optional<int>>& xs) {
    auto e = make(text);
    e->Init();
    for (const auto& x : xs) {
      if (x) row.Set("x", Int(*x));
      else row.SetNull("x");
      // s is "v0" or "v1" by x's parity, and empty text for the NULL row; COUNT(DISTINCT s)
      // expects 2, so that empty s is not counted as a third value.
      row.Set("s", Str(x ? "v" + std::to_string(*x % 2) : ""));
      // d is half of x, so SUM(d) over the rows is 14 / 2 = 7.
      row.Set("d", Dbl(x ? *x * 0.5 : 0));
      e->Accumulate();
    }
    return Show(e->GetValue(true));
  };
  // x values 1, 2, 2, NULL, 3, 3, 3: seven rows, six non-NULL, three distinct; SUM 14, SUM
  // DISTINCT 6, AVG DISTINCT 2, and MAX - MIN + COUNT(*) = 3 - 1 + 7 = 9.
  const std::vector<std::optional<int>> rows = {1, 2, 2, std::nullopt, 3, 3, 3};
  EXPECT_EQ(run("COUNT(*)", rows), "int32:7");
  EXPECT_EQ(run("COUNT(x)", rows), "int32:6");
  EXPECT_EQ(run("COUNT(DISTINCT x)", rows), "int32:3");
  EXPECT_EQ(run("COUNT DISTINCT (x)", rows), "int32:3");
  EXPECT_EQ(run("SUM(x)", rows), "int64:14");
  EXPECT_EQ(run("SUM(DISTINCT x)", rows), "int64:6");
  EXPECT_EQ(run("SUM(d)", rows), "double:7");
  EXPECT_EQ(run("AVG(x)", {1, 2}), "double:1.5");
  EXPECT_EQ(run("AVG(DISTINCT x)", rows), "double:2");
  EXPECT_EQ(run("MIN(x)", rows), "int32:1");
  EXPECT_EQ(run("MAX(x)", rows), "int32:3");
  EXPECT_EQ(run("COUNT(DISTINCT s)", rows), "int32:2");
  EXPECT_EQ(run("MAX(x) - MIN(x) + COUNT(*)", rows), "int32:9");
  // Over no rows or only NULLs, COUNT answers 0 while SUM, AVG and MAX answer a typed NULL.
  EXPECT_EQ(run("COUNT(x)", {std::nullopt, std::nullopt}), "int32:0");
  EXPECT_EQ(run("SUM(x)", {std::nullopt}), "NULL(int64)");
  EXPECT_EQ(run("AVG(x)", {}), "NULL(double)");
  EXPECT_EQ(run("MAX(s)", {}), "NULL(varchar)");
  // A text argument to SUM or AVG is refused when a value is accumulated, with its own code for
  // each.
  EXPECT_EQ(Raised([&] { run("SUM(s)", {1}); }),
            std::make_pair(30132, std::string("Non-numeric argument in numeric operator 'SUM'")));
  EXPECT_EQ(Raised([&] { run("AVG(s)", {1}); }).first, 30133);
  // Init starts a new group.
  auto e = make("SUM(x)");
  e->Init();
  row.Set("x", Int(5));
  e->Accumulate();
  e->Init();
  e->Accumulate();
  EXPECT_EQ(Show(e->GetValue(true)), "int64:5");
  EXPECT_TRUE(e->IsAggregated());
  auto all = make("COUNT(*)");
  EXPECT_TRUE(all->IsAggregatedCountAll());
  // A COUNT(*) can be given its count directly, without any Accumulate, and answers it as int32.
  all->SetCountAll(42);
  EXPECT_EQ(Show(all->GetValue(true)), "int32:42");
}

// Builds a subquery result: the cell values, the number of result columns, and whether it is
// correlated.
TMRVSubqueryResult Rows(int32_t fieldCount, std::vector<TMRVVariant> values, bool correlated = false) {
  TMRVSubqueryResult r;
  r.FieldCount = fieldCount;
  r.Values = std::move(values);
  r.Correlated = correlated;
  return r;
}

TEST(Expressions, QuantifiedComparisonOverRows) {
  const TMRVVariant five = Int(5);
  const TMRVSubqueryResult none = Rows(1, {}), rows = Rows(1, {Int(1), Int(7)});
  // Over no rows ALL holds and ANY fails; against 1 and 7, 5 > ALL fails because of 7, 5 > ANY
  // holds because of 1, and 0 < ALL holds.
  EXPECT_TRUE(MRVQuantifiedCompare(doGT, qALL, five, none, true)) << "nothing fails the comparison";
  EXPECT_FALSE(MRVQuantifiedCompare(doGT, qANY, five, none, true));
  EXPECT_FALSE(MRVQuantifiedCompare(doGT, qALL, five, rows, true));
  EXPECT_TRUE(MRVQuantifiedCompare(doGT, qANY, five, rows, true));
  EXPECT_TRUE(MRVQuantifiedCompare(doLT, qALL, Int(0), rows, true));
}

// Answers each subquery by the name after its FROM, and counts its runs.
struct FakeRunner : TMRVSubqueryRunner {
  int Runs = 0;
  // Reads the subquery's tokens from the lexer's command and takes the token after the last FROM
  // as the table name; the node's span starts at SELECT and ends on the closing parenthesis, as
  // the two checks require.
  void Run(const TMRVExprNodeSubquery& node, TMRVSubqueryResult& result) override {
    ++Runs;
    const auto& tokens = node.LLexer->Command(node.FCommandNo).Tokens;
    std::string table;
    for (int32_t i = node.FTokenNo; i + 1 < node.FEndTokenNo; ++i)
      if (IsReservedWord(tokens[static_cast<size_t>(i)], rwFROM)) table = tokens[static_cast<size_t>(i) + 1].Text;
    EXPECT_TRUE(IsReservedWord(tokens[static_cast<size_t>(node.FTokenNo)], rwSELECT));
    EXPECT_EQ(tokens[static_cast<size_t>(node.FEndTokenNo)].TokenType, tktRightParenthesis);
    // A name with no branch leaves the result as it was.
    if (table == "prazna") result = Rows(1, {});
    else if (table == "ena") result = Rows(1, {Int(42)});
    else if (table == "dve") result = Rows(1, {Int(1), Int(7)});
    else if (table == "z_null") result = Rows(1, {Null(bftSignedInt32), Int(7)});
    else if (table == "siroka") result = Rows(2, {Int(1), Int(2)});
    else if (table == "vrstica") result = Rows(1, {Dbl(Row().Data()[0] == 0 ? 0 : 1)}, true);
  }
};

TEST(Expressions, SubqueriesThroughTheirRunner) {
  FakeRunner runner;
  // Each expression is evaluated twice; differing answers are shown as "first then again", so a
  // kept or re-run result must give the same answer both times.
  auto eval = [&runner](const std::string& text) {
    try {
      TMRVLexer lexer(text, nullptr, true);
      lexer.GetNextCommand();
      TMRVExpression e;
      e.ParseForValueExpression(lexer);
      e.AssignFieldSource(&Row());
      e.AssignCursorBuffer(Row().Data());
      // Without a runner a subquery fails with 31300, as the table test expects.
      e.SetSubqueryRunner(&runner);
      const std::string first = Show(e.GetValue(true));
      const std::string again = Show(e.GetValue(true));
      return first == again ? first : first + " then " + again;
    } catch (const EMRVException& e) {
      return "!" + std::to_string(e.NativeError()) + ":" + e.Text();
    }
  };
  // 3 IN over {NULL, 7} is expected false rather than NULL, and NULL IN over rows is NULL; a
  // scalar subquery must give exactly one row of one column, else 20247, 20249 or 20246.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5 > ALL (SELECT x FROM prazna)", "bool:true"},
      {"5 > ANY (SELECT x FROM prazna)", "bool:false"},
      {"5 > ALL (SELECT x FROM dve)", "bool:false"},
      {"5 > SOME (SELECT x FROM dve)", "bool:true"},
      {"8 > ALL (SELECT x FROM dve WHERE (x > 0))", "bool:true"},
      {"7 IN (SELECT x FROM dve)", "bool:true"},
      {"3 IN (SELECT x FROM z_null)", "bool:false"},
      {"3 NOT IN (SELECT x FROM dve)", "bool:true"},
      {"NULL IN (SELECT x FROM dve)", "NULL(bool)"},
      {"EXISTS (SELECT x FROM prazna)", "bool:false"},
      {"NOT EXISTS ((SELECT x FROM prazna))", "bool:true"},
      {"EXISTS (SELECT x FROM siroka)", "bool:true"},
      {"(SELECT x FROM ena) + 1", "int32:43"},
      {"(SELECT x FROM dve)", "!20247:Subquery must have only one row"},
      {"(SELECT x FROM prazna)", "!20249:Subquery must have one row, but it contains 0 rows"},
      {"(SELECT x, y FROM siroka)", "!20246:Subquery must have only one result field, but subquery's FieldCount=2"},
      {"1 IN (SELECT x, y FROM siroka)", "!20246:Subquery must have only one result field, but subquery's FieldCount=2"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(eval(text), expected) << text;

  // A row subquery (UPDATE … SET (a, b) = (SELECT …)) may have any width.
  TMRVLexer rowLexer("(SELECT x, y FROM siroka) WHERE", nullptr, true);
  rowLexer.GetNextCommand();
  TMRVExpression row;
  row.ParseForRowSubqueryExpression(rowLexer);
  row.SetSubqueryRunner(&runner);
  auto* sub = dynamic_cast<TMRVExprNodeSubquery*>(row.Root());
  ASSERT_NE(sub, nullptr);
  // The subquery node's Rows() answers the runner's result with its two columns.
  EXPECT_EQ(sub->Rows().FieldCount, 2);
  TToken next;
  rowLexer.GetCurrentToken(next);
  EXPECT_EQ(next.Text, "WHERE");

  // An uncorrelated result is kept; a correlated one is asked for at each evaluation.
  runner.Runs = 0;
  EXPECT_EQ(eval("(SELECT x FROM ena)"), "int32:42");
  EXPECT_EQ(runner.Runs, 1);
  runner.Runs = 0;
  EXPECT_EQ(eval("(SELECT x FROM vrstica)"), "double:1");
  EXPECT_EQ(runner.Runs, 2);
}

TEST(Expressions, RandStaysInItsRange) {
  for (int i = 0; i < 200; ++i) {
    // RAND(3) is expected to answer only 0, 1 or 2, over 200 draws.
    const std::string r = Eval("RAND(3)");
    EXPECT_TRUE(r == "int32:0" || r == "int32:1" || r == "int32:2") << r;
  }
}

// ---- the evaluator in the table engine ----

// A table of the memory database with rows inserted through its cursor.
struct MemTable : LocalTable {
  explicit MemTable(const std::vector<TMRVColumnDeclaration>& columns,
                    const std::function<void(TMRVIndexDefs&)>& addIndexes = {}) {
    Create(columns, addIndexes);
  }
  // Insert, init the record, set each named value, post; a posting error stops the insert through
  // the ASSERT and fails the test.
  void Insert(const std::vector<std::pair<std::string, TMRVVariant>>& values) {
    TMRVLocalCursor& c = *Cursor;
    c.InternalInsert();
    c.InternalInitRecord(nullptr, true);
    for (const auto& [name, v] : values) c.SetFieldValue(v, c.FieldDefs().GetDefNumberByName(name), true);
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0);
  }
};

TEST(Expressions, FiltersOfCursorsAndTheirIndexConditions) {
  // Installs the expression evaluator into the table engine before any filter is set, so the
  // cursor's filters are parsed and run by it.
  MRVInstallExpressionEvaluator();
  MemTable t({Col("artikli_id", aftInteger), Col("kol", aftDouble), Col("poraba", aftDouble),
              Col("naziv", aftString, 20)},
             [](TMRVIndexDefs& defs) { AddIndex(defs, "po_artiklu", {"artikli_id"}); });
  // Row i has artikli_id i % 5, kol i, poraba i when i is a multiple of 3 and 1 otherwise, and
  // naziv "Vijak" for odd i, "matica" for even i.
  for (int i = 1; i <= 20; ++i)
    t.Insert({{"artikli_id", Int(i % 5)}, {"kol", Dbl(i)}, {"poraba", Dbl(i % 3 == 0 ? i : 1)},
              {"naziv", Str(i % 2 ? "Vijak" : "matica")}});
  TMRVLocalCursor& c = *t.Cursor;
  // artikli_id 2 is rows 2, 7, 12 and 17; kol - poraba is 1, 6, 0 and 16, so row 12 drops out and
  // 3 remain.
  c.ActivateFilters("kol - poraba > 0 and artikli_id = 2", false, false);
  EXPECT_EQ(c.GetRecordCount(), 3);  // rows 2, 7 and 17 (row 12 has used all of its quantity)
  // With both flags on, 'vijak*' matches the 10 "Vijak" rows as a prefix without regard to case;
  // with both off, 'vijak' matches none.
  c.ActivateFilters("naziv = 'vijak*'", true, true);
  EXPECT_EQ(c.GetRecordCount(), 10);
  c.ActivateFilters("naziv = 'vijak'", false, false);
  EXPECT_EQ(c.GetRecordCount(), 0);
  // Odd rows with i % 5 in {1, 3} are 1, 3, 11 and 13.
  c.ActivateFilters("naziv LIKE 'V%' AND artikli_id IN (1, 3)", false, false);
  EXPECT_EQ(c.GetRecordCount(), 4);
  // Blank text, trailing tokens and unknown columns are refused when the filter is set, with the
  // parser's codes.
  EXPECT_EQ(Raised([&] { c.ActivateFilters("  ", false, false); }),
            std::make_pair(30119, std::string("Blank SQL command")));
  EXPECT_EQ(Raised([&] { c.ActivateFilters("kol > 1 kol", false, false); }).first, 30064);
  EXPECT_EQ(Raised([&] { c.ActivateFilters("nothing > 1", false, false); }).first, 31973);
  c.DeactivateFilters();
  EXPECT_EQ(c.GetRecordCount(), 20);

  // The comparisons of a column with a constant are the index's conditions;
  // one taken out for an index scan counts as true until it is given back.
  auto expr = std::make_unique<TMRVExpression>();
  // Only comparisons of a column with a constant become conditions: artikli_id >= 3 and kol > 1
  // (the constant moved right); the LIKE with _ and the <> do not.
  expr->ParseForFilter(c, "artikli_id >= 3 AND 1 < kol AND naziv LIKE 'x_' AND kol <> 2", false, false);
  TMRVExprFilter filter(std::move(expr));
  std::vector<TMRVFieldCondition> conditions;
  filter.GetFieldConditions(conditions);
  ASSERT_EQ(conditions.size(), 2u);
  EXPECT_EQ(conditions[0].FieldNo, 0);
  EXPECT_EQ(conditions[0].Condition, scGreaterEqual);
  EXPECT_EQ(conditions[0].Value.AsInteger(), 3);
  EXPECT_EQ(conditions[1].FieldNo, 1);
  EXPECT_EQ(conditions[1].Condition, scGreater);
  // NodeNo is the position of the condition's term in the AND, 1 for the second term.
  EXPECT_EQ(conditions[1].NodeNo, 1);
  c.InternalFirst();
  // The first record is row 1, with artikli_id 1 and kol 1, which fails both conditions.
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);  // artikli_id 1
  EXPECT_FALSE(filter.Evaluate(c, c.CurrentRecord()));
  // Extracting a condition makes its term count as true until ReturnCondition gives it back; an
  // index that is not a column condition, or a filter over an empty expression, is left alone
  // without error.
  filter.ExtractCondition(0);
  filter.ExtractCondition(2);  // not a column condition: nothing happens
  TMRVExprFilter only(std::make_unique<TMRVExpression>());
  only.ExtractCondition(0);
  filter.ReturnCondition(0);
  EXPECT_FALSE(filter.Evaluate(c, c.CurrentRecord()));

  // The cursor's search through the engine uses the filter's conditions.
  c.SetSQLFilter(std::make_unique<TMRVExprFilter>([&] {
    auto e = std::make_unique<TMRVExpression>();
    e->ParseForFilter(c, "artikli_id = 4 AND kol > 10", false, false);
    return e;
  }()));
  EXPECT_EQ(c.GetRecordCount(), 2);  // 14 and 19
  c.SetSQLFilter(nullptr);

  // A filter evaluated on the cursor's record, on a copy of it, and on a
  // second buffer that takes each record in turn (the same place holding
  // new contents, as a scan hands its buffer): each answers for the record
  // it is given.
  {
    auto e = std::make_unique<TMRVExpression>();
    e->ParseForFilter(c, "kol > 10 and artikli_id <> 2", false, false);
    TMRVExprFilter f(std::move(e));
    // Copies are taken at the cursor's record buffer size, so each copy holds the whole record.
    const auto size = static_cast<size_t>(c.FRecordBufferSize);
    std::vector<uint8_t> held(size);
    int passed = 0, passedHeld = 0, passedCopy = 0;
    c.InternalFirst();
    // held is one buffer overwritten with each record in turn, copy a fresh vector each time; both
    // must give the same answers as the cursor's own record.
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      passed += f.Evaluate(c, c.CurrentRecord());
      std::memcpy(held.data(), c.CurrentRecord(), size);
      passedHeld += f.Evaluate(c, held.data());
      const std::vector<uint8_t> copy(c.CurrentRecord(), c.CurrentRecord() + size);
      passedCopy += f.Evaluate(c, copy.data());
    }
    // Rows 11 to 20 have kol > 10; rows 12 and 17 have artikli_id 2, leaving 8.
    EXPECT_EQ(passed, 8);  // 11, 13 to 16, 18 to 20
    EXPECT_EQ(passedHeld, 8);
    EXPECT_EQ(passedCopy, 8);
  }

  // Locate's and the match condition's expressions.
  TMRVExpression locate;
  // Keys are matched to the semicolon-separated fields in order; "MATICA" must match the stored
  // "matica", so this locate compares text without regard to case.
  const TMRVVariant keys[] = {Int(4), Str("MATICA")};
  locate.ParseForLocate(c, "artikli_id;naziv", keys, true, false);
  int found = 0;
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    locate.AssignCursorBuffer(c.CurrentRecord());
    found += locate.GetResult();
  }
  // artikli_id 4 with "matica" (even rows) is rows 4 and 14.
  EXPECT_EQ(found, 2);  // 4 and 14
  // The number of field names and of key values must agree, else 30112.
  EXPECT_EQ(Raised([&] { locate.ParseForLocate(c, "artikli_id", keys, false, false); }),
            std::make_pair(30112, std::string("Count of FieldNames (1) does not equal counts of KeyValues (2)")));
  TMRVExpression match;
  // Builds the single comparison kol >= 20, which only row 20 meets.
  match.ParseForIsAnyRecordMatchCondition(c, "kol", doGE, Dbl(20));
  c.InternalFirst();
  found = 0;
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    match.AssignCursorBuffer(c.CurrentRecord());
    found += match.GetResult();
  }
  EXPECT_EQ(found, 1);
}

// A filter of comparisons of number and date columns with constants answers
// from the record's bytes; every answer must be the expression's own, NULLs,
// two-valued date comparisons, a constant on the left and a constant of
// another type than its column included.
TEST(Expressions, QuickFilterTestsAnswerAsTheExpression) {
  MRVInstallExpressionEvaluator();
  MemTable t({Col("n", aftInteger), Col("x", aftDouble), Col("d", aftDate)});
  // Row i leaves n NULL when i % 4 is 3, x when i % 5 is 4 and d when i % 3 is 2, so every filter
  // meets NULLs in each column.
  for (int i = 0; i < 12; ++i) {
    std::vector<std::pair<std::string, TMRVVariant>> row;
    if (i % 4 != 3) row.push_back({"n", Int(i % 5)});
    if (i % 5 != 4) row.push_back({"x", Dbl(i * 1.5)});
    if (i % 3 != 2) row.push_back({"d", Date(2025, 1, 1 + i * 3)});
    t.Insert(row);
  }
  TMRVLocalCursor& c = *t.Cursor;
  // Date columns are compared with text constants, constants stand on either side, and n > 2.5
  // compares an integer column with a double.
  const char* const filters[] = {
      "n >= 2 and x < 10",        "3 < x",           "n <> 4",
      "d >= '2025-01-10' and d <= '2025-01-25'",     "'2025-01-10' <= d",
      "n = 2 and d <> '2025-01-07'", "n > 2.5",      "x = 3 and n = 2 and 1 < n",
  };
  for (const char* text : filters) {
    SCOPED_TRACE(text);
    auto parsed = std::make_unique<TMRVExpression>();
    parsed->ParseForFilter(c, text, false, false);
    // The same text parsed twice: once inside the filter, which may answer from the record's
    // bytes, and once as a plain expression whose answer is the reference.
    TMRVExprFilter quick(std::move(parsed));
    TMRVExpression plain;
    plain.ParseForFilter(c, text, false, false);
    int passed = 0;
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      plain.AssignCursorBuffer(c.CurrentRecord());
      const bool expected = plain.GetResult();
      EXPECT_EQ(quick.Evaluate(c, c.CurrentRecord()), expected);
      passed += expected;
    }
    // Each filter must select at least one record, so agreement is not only on all-false answers.
    EXPECT_GT(passed, 0);
  }
}

// A cursor walking its filtered view along an index keeps the bounds it
// worked out between its steps; another filter or order set half way counts
// from the next step on.
TEST(Expressions, AFilteredWalkSeesChangesOfItsViewHalfWay) {
  MRVInstallExpressionEvaluator();
  MemTable t({Col("artikli_id", aftInteger), Col("kol", aftDouble)},
             [](TMRVIndexDefs& defs) { AddIndex(defs, "po_artiklu", {"artikli_id"}); });
  // Row i has artikli_id i % 3 and kol i; along the index, each article's rows come in kol order,
  // as the expected walks show.
  for (int i = 1; i <= 30; ++i) t.Insert({{"artikli_id", Int(i % 3)}, {"kol", Dbl(i)}});
  TMRVLocalCursor& c = *t.Cursor;
  c.SetIndexName("po_artiklu");
  // Each call replaces the cursor's filter while the cursor stays on its record.
  const auto filter = [&](const char* text) {
    auto e = std::make_unique<TMRVExpression>();
    e->ParseForFilter(c, text, false, false);
    c.SetSQLFilter(std::make_unique<TMRVExprFilter>(std::move(e)));
  };
  // Steps in one direction until the cursor stops, collecting (artikli_id, kol) of each record.
  const auto walk = [&](TMRVGetRecordMode mode) {
    std::vector<std::pair<int, double>> rows;
    while (c.GetRecordBuffer(mode) == grrOK) {
      TMRVVariant a, k;
      c.GetFieldValue(a, 0, true);
      c.GetFieldValue(k, 1, true);
      rows.emplace_back(static_cast<int>(a.AsInteger()), k.AsDouble());
    }
    return rows;
  };
  using Rows = std::vector<std::pair<int, double>>;
  // Article 1 rows with kol > 20 are 22, 25 and 28; the cursor stops on 22.
  filter("artikli_id = 1 and kol > 20");
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);  // 1|22
  // Wider bounds half way: the walk goes on past the article's rows.
  filter("artikli_id >= 1 and kol > 24");
  // From 1|22 the walk finds 25 and 28, then goes on into article 2 for 26 and 29; article 0 lies
  // behind the cursor along the index.
  EXPECT_EQ(walk(grmNext), (Rows{{1, 25}, {1, 28}, {2, 26}, {2, 29}}));
  // Bounds that lie ahead of the cursor's record: the walk reaches them.
  filter("artikli_id = 0 and kol > 20");
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);  // 0|21
  filter("artikli_id = 2 and kol > 20");
  EXPECT_EQ(walk(grmNext), (Rows{{2, 23}, {2, 26}, {2, 29}}));
  // And going back from behind them.
  filter("artikli_id = 2");
  c.InternalLast();
  ASSERT_EQ(c.GetRecordBuffer(grmPrior), grrOK);  // 2|29
  filter("artikli_id = 0 and kol < 7");
  EXPECT_EQ(walk(grmPrior), (Rows{{0, 6}, {0, 3}}));
  // Back from the end with wider bounds.
  filter("artikli_id >= 1 and kol > 24");
  c.InternalLast();
  // From the end backwards with the wider bounds: article 2 then article 1, each in falling kol.
  EXPECT_EQ(walk(grmPrior), (Rows{{2, 29}, {2, 26}, {1, 28}, {1, 25}}));
  // Physical order half way: the walk goes on in the table's order.
  filter("artikli_id = 0 and kol > 20");
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);  // 0|21
  // With the index cleared the walk continues in the table's order after row 21: article 0 rows
  // 24, 27 and 30.
  c.SetIndexName("");
  EXPECT_EQ(walk(grmNext), (Rows{{0, 24}, {0, 27}, {0, 30}}));
  c.SetSQLFilter(nullptr);
}

TEST(Expressions, ColumnDefaultsAreEvaluated) {
  MRVInstallExpressionEvaluator();
  TMRVColumnDeclaration dan = Col("dan", aftDate);
  // Every default is given as text; the engine decides whether it becomes an expression.
  dan.DefaultValue = Str("current_date");
  TMRVColumnDeclaration vsota = Col("vsota", aftInteger);
  vsota.DefaultValue = Str("1+2");
  TMRVColumnDeclaration besedilo = Col("besedilo", aftString, 10);
  besedilo.DefaultValue = Str("abc");
  TMRVColumnDeclaration stevilo = Col("stevilo", aftInteger);
  stevilo.DefaultValue = Str("5");
  TMRVColumnDeclaration koda = Col("koda", aftString, 10);
  koda.DefaultValue = Str("007");
  TMRVColumnDeclaration decimalka = Col("decimalka", aftString, 10);
  decimalka.DefaultValue = Str("1.5");
  MemTable t({Col("id", aftInteger), dan, vsota, besedilo, stevilo, koda, decimalka});
  TMRVLocalCursor& c = *t.Cursor;
  // current_date and 1+2 get an expression; a bare word stays a text value and a plain constant
  // stays a constant, with no expression.
  EXPECT_NE(c.FieldDefs()[1].DefaultValueExpr(), nullptr);
  EXPECT_NE(c.FieldDefs()[2].DefaultValueExpr(), nullptr);
  EXPECT_EQ(c.FieldDefs()[3].DefaultValueExpr(), nullptr) << "a column name stays a text";
  EXPECT_EQ(c.FieldDefs()[4].DefaultValueExpr(), nullptr) << "a constant stays a constant";
  // Only id is given, so every other column takes its default when the row is posted.
  t.Insert({{"id", Int(1)}});
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  TMRVVariant v;
  c.GetFieldValue(v, 2, true);
  EXPECT_EQ(Show(v), "int32:3");
  c.GetFieldValue(v, 3, true);
  EXPECT_EQ(Show(v), "varchar:abc");
  c.GetFieldValue(v, 1, true);
  // The date default is compared with what CURRENT_DATE evaluates to now, not with a fixed date.
  EXPECT_EQ(Show(v), Eval("CURRENT_DATE"));
  // A literal default of a text column stays as written.
  c.GetFieldValue(v, 5, true);
  // Text defaults that look like numbers keep their text: the leading zeros of 007 and the form of
  // 1.5.
  EXPECT_EQ(Show(v), "varchar:007");
  c.GetFieldValue(v, 6, true);
  EXPECT_EQ(Show(v), "varchar:1.5");

  TMRVExpression e;
  // Only complete single expressions are accepted; incomplete text, extra tokens, a second command
  // or an unterminated string answer false and leave the expression empty.
  EXPECT_TRUE(e.ParseForDefaultValueExpression("1 + 2"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1 +"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1 2"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("1; 2"));
  EXPECT_FALSE(e.ParseForDefaultValueExpression("'unterminated"));
  EXPECT_TRUE(e.IsEmpty());
}

}  // namespace
}  // namespace veltrane::test

namespace veltrane::test {
namespace {

// Random token soup from the expression vocabulary: parsing, binding and
// evaluating may refuse with the engine's error, never crash or hang.
// LORVEK_EXPR_FUZZ_COUNT and LORVEK_EXPR_FUZZ_SEED widen a run.
TEST(Expressions, RandomTextIsRefusedCleanly) {
  // Operators, keywords, literals, Row()'s column names and function names, joined in random
  // order.
  static const char* kWords[] = {
      "(", ")", ",", "+", "-", "*", "/", "||", "=", "<>", "<", ">=", "AND", "OR", "NOT", "IS", "NULL", "TRUE",
      "FALSE", "UNKNOWN", "IN", "BETWEEN", "LIKE", "ESCAPE", "'%'", "'a_'", "'x'", "''", "1", "0", "-1", "2.5",
      "1e308", "2147483647", "kol", "poraba", "naziv", "datum", "n", "t_null", "z.kol", "CASE", "WHEN", "THEN",
      "ELSE", "END", "COALESCE", "CAST", "AS", "INTEGER", "VARCHAR", "DATE", "'2024-01-31'", "UPPER", "SUBSTRING",
      "FROM", "FOR", "POSITION", "EXTRACT", "YEAR", "TOSTRING", "TODATE", "'DD.MM.YYYY'", "ROUND", "HALFUP",
      "CEIL", "RAND", "POWER", "SQRT", "LOG", "ABS", "SUM", "COUNT", "DISTINCT", "MAX", "EXISTS", "SELECT",
      "ALL", "ANY", "MIMETOBIN", "ROWNUM", "SYSDATE", "LENGTH", "TRIM"};
  const char* countText = std::getenv("LORVEK_EXPR_FUZZ_COUNT");
  const char* seedText = std::getenv("LORVEK_EXPR_FUZZ_SEED");
  // Both variables are read with atoi; without them 3000 texts are made from seed 19, so a run is
  // repeatable.
  const int count = countText ? std::atoi(countText) : 3000;
  std::mt19937 rng(seedText ? static_cast<uint32_t>(std::atoi(seedText)) : 19u);
  int evaluated = 0;
  for (int i = 0; i < count; ++i) {
    std::string text;
    // Each text has 1 to 24 words.
    const int length = 1 + static_cast<int>(rng() % 24);
    int depth = 0;
    for (int k = 0; k < length; ++k) {
      std::string w = kWords[rng() % std::size(kWords)];
      // A closing parenthesis at depth 0 is turned into an opening one, so the text never closes
      // more than it has opened.
      if (w == ")" && depth == 0) w = "(";
      depth += w == "(" ? 1 : w == ")" ? -1 : 0;
      text += w + " ";
    }
    // Closes every parenthesis left open, so the texts are balanced.
    text += std::string(static_cast<size_t>(depth), ')');
    try {
      TMRVLexer lexer(text, nullptr, true);
      // Text the lexer finds no command in is skipped.
      if (!lexer.GetNextCommand()) continue;
      TMRVExpression e;
      // Half the texts go to the boolean parser and half to the value parser.
      if (rng() % 2) e.ParseForBooleanExpression(lexer);
      else e.ParseForValueExpression(lexer);
      e.AssignFieldSource(&Row());
      e.AssignCursorBuffer(Row().Data());
      // A parsed tree is bound to Row() and put through aggregation, evaluation, size and type;
      // any EMRVException counts as a refusal, while any other exception leaves the test and fails
      // it.
      e.Init();
      e.Accumulate();
      (void)e.GetValue(true);
      (void)e.GetDataSize();
      (void)e.GetDataType();
      ++evaluated;
    } catch (const EMRVException&) {
    }
  }
  // At least one random text must get through every step, so the run does not only exercise parse
  // errors.
  EXPECT_GT(evaluated, 0);
}

}  // namespace
}  // namespace veltrane::test
