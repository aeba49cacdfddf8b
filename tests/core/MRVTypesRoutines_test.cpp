/*
 * Checks the type and value routines against expected outcomes. It covers the result type of every
 * pair of base types, read from a Markdown-style table kept in a raw string, then value comparison
 * across types, NULLs and types without order, wrapping integer and checked float arithmetic, and
 * LIKE matching with wildcards and escapes. Cells splits each table line and FromAbbreviation
 * turns each cell back into a base type, so a wrong or unknown abbreviation fails the test instead
 * of being skipped. Ref wraps a Bytes buffer as a non-NULL value reference of a chosen type, and
 * most comparison cases go through it.
 */
#include "core/MRVTypesRoutines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "ValueTestUtil.h"
#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "core/MRVDateFormat.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

// The promotion table as documented (left operand = row).
constexpr const char* kPromotionTable = R"(
| L \ R | A | W | V | WV | S8 | S16 | S32 | S64 | U8 | U16 | U32 | F32 | F64 | F80 | D | T | DT | B | CL | WCL | L | CUR |
|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|
| A | A | W | V | WV | A | A | A | A | A | A | A | A | A | A | A | A | A | - | A | W | A | A |
| W | W | W | W | WV | W | W | W | W | W | W | W | W | W | W | W | W | W | - | W | W | W | W |
| V | V | W | V | WV | V | V | V | V | V | V | V | V | V | V | V | V | V | - | V | WV | V | V |
| WV | WV | WV | WV | WV | WV | WV | WV | WV | WV | WV | WV | WV | WV | WV | WV | WV | WV | - | WV | WV | WV | WV |
| S8 | A | W | V | WV | S8 | S16 | S32 | S64 | S16 | U16 | U32 | F32 | F64 | F80 | D | T | DT | - | - | - | S8 | CUR |
| S16 | A | W | V | WV | S16 | S16 | S32 | S64 | S16 | U16 | U32 | F32 | F64 | F80 | D | T | DT | - | - | - | S16 | CUR |
| S32 | A | W | V | WV | S32 | S32 | S32 | S64 | S32 | S32 | S64 | F32 | F64 | F80 | D | T | DT | - | - | - | S32 | CUR |
| S64 | A | W | V | WV | S64 | S64 | S64 | S64 | S64 | S64 | S64 | F32 | F64 | F80 | D | T | DT | - | - | - | S64 | CUR |
| U8 | A | W | V | WV | S16 | S16 | S32 | S64 | U8 | U16 | U32 | F32 | F64 | F80 | D | T | DT | - | - | - | U8 | CUR |
| U16 | A | W | V | WV | S32 | S32 | S32 | S64 | U16 | U16 | U32 | F32 | F64 | F80 | D | T | DT | - | - | - | U16 | CUR |
| U32 | A | W | V | WV | S64 | S64 | S64 | S64 | U32 | U32 | U32 | F32 | F64 | F80 | D | T | DT | - | - | - | U32 | CUR |
| F32 | A | W | V | WV | F32 | F32 | F32 | F32 | F32 | F32 | F32 | F32 | F64 | F80 | D | T | DT | - | - | - | F32 | CUR |
| F64 | A | W | V | WV | F64 | F64 | F64 | F64 | F64 | F64 | F64 | F64 | F64 | F80 | D | T | DT | - | - | - | F64 | CUR |
| F80 | A | W | V | WV | F80 | F80 | F80 | F80 | F80 | F80 | F80 | F80 | F80 | F80 | D | T | DT | - | - | - | F80 | CUR |
| D | A | W | V | WV | D | D | D | D | D | D | D | D | D | D | D | DT | DT | - | - | - | - | - |
| T | A | W | V | WV | T | T | T | T | T | T | T | T | T | T | DT | T | DT | - | - | - | - | - |
| DT | A | W | V | WV | DT | DT | DT | DT | DT | DT | DT | DT | DT | DT | DT | DT | DT | - | - | - | - | - |
| B | - | - | - | - | - | - | - | - | - | - | - | - | - | - | - | - | - | - | - | - | - | - |
| CL | A | W | V | WV | - | - | - | - | - | - | - | - | - | - | - | - | - | - | A | W | - | - |
| WCL | W | W | WV | WV | - | - | - | - | - | - | - | - | - | - | - | - | - | - | W | W | - | - |
| L | A | W | V | WV | S8 | S16 | S32 | S64 | U8 | U16 | U32 | F32 | F64 | F80 | - | - | - | - | - | - | L | - |
| CUR | A | W | V | WV | CUR | CUR | CUR | CUR | CUR | CUR | CUR | F32 | F64 | F80 | - | - | - | - | - | - | - | CUR |
)";

// Maps a table abbreviation to its base type, with "-" meaning bftUnknown, the answer for pairs
// that have no common type. map::at throws std::out_of_range for an abbreviation missing from the
// map, so a typo in the table makes the test fail rather than compare against a default.
TMRVBaseFieldType FromAbbreviation(const std::string& s) {
  static const std::map<std::string, TMRVBaseFieldType> kNames = {
      {"A", bftChar}, {"W", bftWideChar}, {"V", bftVarchar}, {"WV", bftWideVarchar}, {"S8", bftSignedInt8},
      {"S16", bftSignedInt16}, {"S32", bftSignedInt32}, {"S64", bftSignedInt64}, {"U8", bftUnsignedInt8},
      {"U16", bftUnsignedInt16}, {"U32", bftUnsignedInt32}, {"F32", bftSingle}, {"F64", bftDouble},
      {"F80", bftExtended}, {"D", bftDate}, {"T", bftTime}, {"DT", bftDateTime}, {"B", bftBlob}, {"CL", bftClob},
      {"WCL", bftWideClob}, {"L", bftLogical}, {"CUR", bftCurrency}, {"-", bftUnknown}};
  return kNames.at(s);
}

// Splits one table line on '|' and trims the spaces around each cell, so "| A | W |" yields {"A",
// "W"}. The first getline throws away the text before the leading '|'. Cells that are empty or
// only spaces are dropped, so a blank cell would shift the columns; the size assertion in the test
// catches that.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  std::string cell;
  std::getline(ss, cell, '|');
  while (std::getline(ss, cell, '|')) {
    // b is npos only for an all-space cell, and then e is npos too, so substr is never reached
    // with a bad range.
    const auto b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
    if (b != std::string::npos) out.push_back(cell.substr(b, e - b + 1));
  }
  return out;
}

// The last field is the NULL flag. It is false here, while the null reference in NullsDecideAlone
// sets it true with no data.
TMRVValueRef Ref(const Bytes& b, TMRVBaseFieldType t) { return {b.data(), static_cast<int32_t>(b.size()), t, false}; }

}  // namespace

// The first line that is not a separator gives the column types, and each later line gives one
// left operand. Every cell is checked twice, with the last argument false and then true. With
// true, a string type meeting a date/time type yields the date/time operand's type. For example,
// row V against column D gives V from the table but D with the flag.
TEST(GetResultDataType, EveryCellOfThePromotionTable) {
  std::stringstream table(kPromotionTable);
  std::string line;
  std::vector<TMRVBaseFieldType> columns;
  int rows = 0;
  while (std::getline(table, line)) {
    // Skips the blank lines at both ends of the raw string and the |--- separator row; rfind at
    // position 0 is a prefix test.
    if (line.empty() || line.rfind("|---", 0) == 0) continue;
    const auto cells = Cells(line);
    if (columns.empty()) {
      for (size_t k = 1; k < cells.size(); ++k) columns.push_back(FromAbbreviation(cells[k]));
      continue;
    }
    const TMRVBaseFieldType left = FromAbbreviation(cells[0]);
    // A data row needs its left type plus one cell per column; a short row would misalign every
    // expected value after the gap.
    ASSERT_EQ(cells.size(), columns.size() + 1);
    for (size_t k = 0; k < columns.size(); ++k) {
      const TMRVBaseFieldType expected = FromAbbreviation(cells[k + 1]);
      EXPECT_EQ(GetResultDataType(left, columns[k], false), expected) << cells[0] << " with column " << k;
      // The date rule applies on either side: the result is whichever operand is the date/time
      // type. Every other pair keeps the table's answer under both flag values.
      const bool dateMeetsText = (IsStringType(left) && IsDateTimeType(columns[k])) ||
                                 (IsDateTimeType(left) && IsStringType(columns[k]));
      const TMRVBaseFieldType withDates = dateMeetsText ? (IsDateTimeType(left) ? left : columns[k]) : expected;
      EXPECT_EQ(GetResultDataType(left, columns[k], true), withDates) << cells[0] << " with column " << k;
    }
    ++rows;
  }
  // All 22 base types of the table must have been read as rows, so a row dropped by the parser is
  // caught.
  EXPECT_EQ(rows, 22);
  // Types absent from the table give bftUnknown, on the left with the flag false and on the right
  // with it true.
  for (auto t : {bftUnknown, bftBytes, bftVarBytes, bftBFile}) {
    EXPECT_EQ(GetResultDataType(t, bftSignedInt32, false), bftUnknown);
    EXPECT_EQ(GetResultDataType(bftVarchar, t, true), bftUnknown);
  }
}

// The declared-type overload returns an operand's own declared type when its base type is the
// promoted one. aftGuid, stored as bftChar, keeps its own type against aftDate without the flag
// and turns into aftDate with it, following the string-meets-date rule of the table test.
TEST(GetResultDataType, DeclaredTypesKeepTheOperandsOwnDeclaredType) {
  EXPECT_EQ(GetResultDataType(aftAutoInc, aftInteger, false), aftAutoInc);       // S32 = left
  EXPECT_EQ(GetResultDataType(aftShortint, aftTimeStamp, false), aftTimeStamp);  // DT = right
  EXPECT_EQ(GetResultDataType(aftShortint, aftByte, false), aftSmallint);        // S16: neither
  EXPECT_EQ(GetResultDataType(aftGuid, aftDate, true), aftDate);
  EXPECT_EQ(GetResultDataType(aftGuid, aftDate, false), aftGuid);
}

// A NULL on either side decides the result before the types matter, so a bftBlob NULL raises no
// error even though blobs cannot be compared by value. CompareValuesInt maps these results to -1,
// 1 and 0, which places NULL below every value.
TEST(CompareValues, NullsDecideAlone) {
  const Bytes one = Int(bftSignedInt32, 1);
  const TMRVValueRef value = Ref(one, bftSignedInt32);
  const TMRVValueRef null{nullptr, 0, bftBlob, true};  // a NULL of any type, even one without order
  EXPECT_EQ(CompareValues(null, value), cmprLeftNull);
  EXPECT_EQ(CompareValues(value, null), cmprRightNull);
  EXPECT_EQ(CompareValues(null, null), cmprBothNull);
  EXPECT_EQ(CompareValuesInt(null, value), -1);
  EXPECT_EQ(CompareValuesInt(value, null), 1);
  EXPECT_EQ(CompareValuesInt(null, null), 0);
}

// The cases cover integers of different widths compared by value, and NaN equal to NaN and above
// +infinity. Date-times compare by day first, then by time. Dates are also compared with texts in
// two formats under the format settings set just above. Logicals compare by truth, so 1 equals -1.
// Byte strings compare as unsigned bytes, so 0x80 is above 0x7F, and a shorter prefix is lower.
TEST(CompareValues, TypesAndOrders) {
  MRVSetFormatSettings(TMRVFormatSettings::Slovenian());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Bytes A;
    TMRVBaseFieldType TA;
    Bytes B;
    TMRVBaseFieldType TB;
    TMRVCompareResult Expected;
  } cases[] = {
      {Int(bftSignedInt8, 5), bftSignedInt8, Int(bftUnsignedInt16, 5), bftUnsignedInt16, cmprEqual},
      {Int(bftSignedInt32, -1), bftSignedInt32, Int(bftSignedInt32, 1), bftSignedInt32, cmprLower},
      {Int(bftUnsignedInt32, 0xFFFFFFFF), bftUnsignedInt32, Int(bftUnsignedInt32, 1), bftUnsignedInt32, cmprGreater},
      {Int(bftSignedInt64, INT64_MIN), bftSignedInt64, Int(bftSignedInt64, 0), bftSignedInt64, cmprLower},
      {Flt(bftDouble, 1.5), bftDouble, Int(bftSignedInt32, 1), bftSignedInt32, cmprGreater},
      {Flt(bftDouble, nan), bftDouble, Flt(bftDouble, nan), bftDouble, cmprEqual},
      {Flt(bftDouble, nan), bftDouble, Flt(bftDouble, inf), bftDouble, cmprGreater},
      {Flt(bftSingle, -inf), bftSingle, Flt(bftSingle, nan), bftSingle, cmprLower},
      {Flt(bftExtended, 1e4000L), bftExtended, Flt(bftExtended, 1e3999L), bftExtended, cmprGreater},
      {Flt(bftCurrency, 0.1), bftCurrency, Flt(bftCurrency, 0.2), bftCurrency, cmprLower},
      {DT(738323, 5), bftDateTime, DT(738323, 4), bftDateTime, cmprGreater},
      {DT(738322, 9), bftDateTime, DT(738323, 0), bftDateTime, cmprLower},
      {Int(bftDate, 738323), bftDate, Txt(bftVarchar, u"2022-06-17"), bftVarchar, cmprEqual},
      {Txt(bftVarchar, u"17.6.2022"), bftVarchar, Int(bftDate, 738324), bftDate, cmprLower},
      {Int(bftTime, 1), bftTime, Int(bftDate, 1), bftDate, cmprLower},  // date-times: a time has EmptyDate
      {Lg(false), bftLogical, Lg(true), bftLogical, cmprLower},
      {Int(bftLogical, 1), bftLogical, Int(bftLogical, -1), bftLogical, cmprEqual},
      {Txt(bftVarchar, u"abc"), bftVarchar, Txt(bftVarchar, u"ABC"), bftVarchar, cmprLower},
      {Txt(bftChar, u"c"), bftChar, Txt(bftWideChar, u"č"), bftWideChar, cmprLower},
      {Txt(bftClob, u"b"), bftClob, Txt(bftClob, u"a"), bftClob, cmprGreater},
      {Txt(bftWideClob, u"a"), bftWideClob, Txt(bftVarchar, u"a"), bftVarchar, cmprEqual},
      {Bytes{0x00, 0x80}, bftBytes, Bytes{0x00, 0x7F}, bftBytes, cmprGreater},
      {Bytes{0x01, 0x00, 0x02}, bftBytes, Bytes{0x01, 0x00, 0x01}, bftBytes, cmprGreater},
      {Bytes{0x01}, bftVarBytes, Bytes{0x01, 0x00}, bftVarBytes, cmprLower},
  };
  // The cases have no names, so the case index in the failure message identifies the failing row.
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    EXPECT_EQ(CompareValues(Ref(c.A, c.TA), Ref(c.B, c.TB)), c.Expected) << "case " << k;
  }
}

// Passing true after the length makes "abc" equal "ABC". A third argument other than -1 limits the
// compare to that many characters, so "Skladisce" and "Sklad" are equal on 5 and differ without a
// limit.
TEST(CompareValues, CaseInsensitiveAndPartialTexts) {
  const Bytes abc = Txt(bftVarchar, u"abc"), ABC = Txt(bftVarchar, u"ABC");
  EXPECT_NE(CompareValues(Ref(abc, bftVarchar), Ref(ABC, bftVarchar)), cmprEqual);
  EXPECT_EQ(CompareValues(Ref(abc, bftVarchar), Ref(ABC, bftVarchar), -1, true), cmprEqual);
  // A key slot may hold leftovers after the terminator.
  Bytes slot = Txt(bftVarchar, u"Sklad");
  slot.insert(slot.end(), {'x', 'y', 0});
  const Bytes longer = Txt(bftWideVarchar, u"Skladisce"), shortWide = Txt(bftWideVarchar, u"Sklad");
  // The trailing "xy" after the terminator does not count, and the result matches a clean "Sklad"
  // buffer.
  EXPECT_EQ(CompareValues(Ref(slot, bftVarchar), Ref(Txt(bftVarchar, u"Sklad"), bftVarchar)), cmprEqual);
  EXPECT_EQ(CompareValues(Ref(longer, bftWideVarchar), Ref(shortWide, bftWideVarchar), 5), cmprEqual);
  EXPECT_EQ(CompareValues(Ref(longer, bftWideVarchar), Ref(shortWide, bftWideVarchar)), cmprGreater);
}

// A type without order fails with one native code when both sides have it and another when it
// meets a different type. A logical against a date also gets the second code, though both have an
// order. Only the type tag matters here: the blob bytes are just a short text buffer.
TEST(CompareValues, TypesWithoutOrderFail) {
  const Bytes blob = Txt(bftVarchar, u"x"), n = Int(bftSignedInt32, 1);
  // Returns the native code the call raised, or 0 when it raised nothing, so a missing exception
  // shows as a mismatch against 0.
  const auto code = [](auto f) {
    try {
      f();
    } catch (const EMRVException& e) {
      return e.NativeError();
    }
    return 0;
  };
  EXPECT_EQ(code([&] { CompareValues(Ref(blob, bftBlob), Ref(blob, bftBlob)); }), 30047);
  EXPECT_EQ(code([&] { CompareValues(Ref(blob, bftBlob), Ref(n, bftSignedInt32)); }), 30044);
  EXPECT_EQ(code([&] { CompareValues(Ref(n, bftSignedInt32), Ref(blob, bftBytes)); }), 30044);
  EXPECT_EQ(code([&] { CompareValues(Ref(n, bftLogical), Ref(n, bftDate)); }), 30044);
}

// Integer results wrap to the width of the type: 127 + 1 in S8 gives -128, 0 - 1 in U8 gives 255,
// and 65536 * 65536 in S32 gives 0. Division truncates toward zero, so -7 / 2 is -3. Dividing by
// zero raises, and so do INT32_MIN / -1 and INT64_MIN / -1, yet -128 / -1 in S8 returns -128
// without an error.
TEST(Arithmetic, IntegerKernelsWrapAndCheckDivision) {
  EXPECT_EQ(MRVIntegerArithmetic(aoAdd, bftSignedInt8, 127, 1), -128);
  EXPECT_EQ(MRVIntegerArithmetic(aoSub, bftUnsignedInt8, 0, 1), 255);
  EXPECT_EQ(MRVIntegerArithmetic(aoMul, bftSignedInt32, 65536, 65536), 0);
  EXPECT_EQ(MRVIntegerArithmetic(aoAdd, bftSignedInt64, INT64_MAX, 1), INT64_MIN);
  EXPECT_EQ(MRVIntegerArithmetic(aoMul, bftSignedInt64, INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(MRVIntegerArithmetic(aoDiv, bftSignedInt32, -7, 2), -3);
  EXPECT_EQ(MRVIntegerArithmetic(aoDiv, bftSignedInt8, -128, -1), -128);
  EXPECT_EQ(MRVIntegerArithmetic(aoDiv, bftUnsignedInt32, 0xFFFFFFFF, 2), 0x7FFFFFFF);
  auto code = [](TMRVBaseFieldType t, int64_t a, int64_t b) {
    try {
      MRVIntegerArithmetic(aoDiv, t, a, b);
    } catch (const EMRVException& e) {
      return e.NativeError();
    }
    return 0;
  };
  EXPECT_EQ(code(bftSignedInt32, 7, 0), errors::DivisionByZero.Code);
  EXPECT_EQ(code(bftSignedInt32, INT32_MIN, -1), errors::IntegerOverflow.Code);
  EXPECT_EQ(code(bftSignedInt64, INT64_MIN, -1), errors::IntegerOverflow.Code);
  // Float division raises on a zero divisor, on 0/0 and on huge over tiny; otherwise it returns
  // the quotient, here exactly 0.25.
  EXPECT_THROW(MRVFloatArithmetic(aoDiv, 1, 0), EMRVException);
  EXPECT_THROW(MRVFloatArithmetic(aoDiv, 0, 0), EMRVException);
  EXPECT_THROW(MRVFloatArithmetic(aoDiv, 1e4000L, 1e-4000L), EMRVException);
  EXPECT_EQ(MRVFloatArithmetic(aoDiv, 1, 4), 0.25L);
}

// Each case is matched twice, in UTF-16 and converted to ANSI, with backslash as escape; both must
// give the expected answer. '%' matches any run, including an empty one, and '_' matches exactly
// one character. The pattern must cover the whole text, so "abc" against "ab" fails. The third
// argument is false here and true in the escape cases below.
TEST(MatchLike, PatternsAndEscapes) {
  struct Case {
    const char16_t* Text;
    const char16_t* Pattern;
    bool IgnoreCase;
    bool Expected;
  } cases[] = {
      {u"Skladišče", u"Sklad%", false, true},
      {u"Skladišče", u"%išč%", false, true},
      {u"Skladišče", u"%IŠČ%", false, false},
      {u"Skladišče", u"%IŠČ%", true, true},
      {u"abc", u"a_c", false, true},
      {u"abc", u"a_", false, false},
      {u"abc", u"abc%", false, true},
      {u"a", u"a%%", false, true},
      {u"abc", u"%", false, true},
      {u"abcabd", u"%ab_", false, true},
      {u"aXb", u"a%b%", false, true},
      {u"ab", u"abc", false, false},
      {u"abc", u"ab", false, false},
      {u"ac", u"a%%c", false, true},
      {u"mississippi", u"%iss%ppi", false, true},
      {u"mississippi", u"%iss%ppx", false, false},
  };
  for (const auto& c : cases) {
    const std::u16string text = c.Text, pattern = c.Pattern;
    EXPECT_EQ(MatchLike(text, pattern, false, c.IgnoreCase, u'\\'), c.Expected) << MRVWideToUtf8(pattern);
    EXPECT_EQ(MatchLike(MRVWideToAnsi(text), MRVWideToAnsi(pattern), false, c.IgnoreCase, '\\'), c.Expected)
        << MRVWideToUtf8(pattern);
  }
  // Escapes: the escaped character is literal; an escape at the end is itself.
  EXPECT_TRUE(MatchLike(std::string("50%"), std::string("50!%"), true, false, '!'));
  EXPECT_FALSE(MatchLike(std::string("500"), std::string("50!%"), true, false, '!'));
  EXPECT_TRUE(MatchLike(std::string("a_b"), std::string("a!_b"), true, false, '!'));
  EXPECT_FALSE(MatchLike(std::string("axb"), std::string("a!_b"), true, false, '!'));
  EXPECT_TRUE(MatchLike(std::string("ab!"), std::string("ab!"), true, false, '!'));
  EXPECT_FALSE(MatchLike(std::string("ab"), std::string("ab!"), true, false, '!'));
  // With a leading '%', the final '!' still has to match a literal '!' at the end of the text.
  EXPECT_TRUE(MatchLike(std::u16string(u"x!"), std::u16string(u"%!"), true, false, u'!'));
}
