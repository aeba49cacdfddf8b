/*
 * Tests ConvertValue, which turns the raw bytes of a value of one base field type into the bytes
 * of another, against cases grouped by conversion rule. It also tests the calendar helpers that
 * encode days, times and date-time numbers. Each case builds its input and expected bytes with the
 * Txt, Int, Flt, DT and Lg helpers and expects either the exact output bytes or an EMRVException
 * with the case's native error. The fixture switches to Slovenian format settings before each
 * test, so text uses a decimal comma and d.m.yyyy dates. One test changes the settings and puts
 * them back.
 */
#include "core/MRVConverts.h"

#include <gtest/gtest.h>

#include <optional>

#include "ValueTestUtil.h"
#include "base/MRVExcept.h"
#include "core/MRVDateFormat.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

// Day numbers count from 1 at 0001-01-01, as the calendar test checks.
constexpr int32_t kJune17 = 738323;  // 2022-06-17
// Times are milliseconds since midnight: 8.5 hours times 3600000.
constexpr int32_t k0830 = 30600000;  // 08:30:00

// Rule is only a label for the trace; Out is ignored when Error is non-zero.
struct ConvertCase {
  const char* Rule;
  TMRVBaseFieldType From;
  Bytes In;
  TMRVBaseFieldType To;
  Bytes Out;          // expected bytes when Error is 0
  int32_t Error = 0;  // expected native error
};

class ConvertValueTest : public ::testing::Test {
 protected:
  // Text conversions read the global format settings, so every test starts from the same ones.
  void SetUp() override { MRVSetFormatSettings(TMRVFormatSettings::Slovenian()); }
};

}  // namespace

// One or more cases for every row of the conversion rules, and the failures.
TEST_F(ConvertValueTest, EveryRuleOfTheConversionTable) {
  // 8-bit text to date accepts both the ISO form and the formatted d.m.yyyy form, but wide text
  // accepts only the formatted form, so "2022-06-17" fails from W. Two-digit years such as
  // "17.6.22" are accepted.
  const auto V = bftVarchar, A = bftChar, W = bftWideVarchar, CL = bftClob, WCL = bftWideClob;
  const auto S8 = bftSignedInt8, S16 = bftSignedInt16, S32 = bftSignedInt32, S64 = bftSignedInt64;
  // An empty date and a time of 0 convert to empty text and to false. A date-time with an empty
  // date converts to just its day fraction, 0.5 for noon, which makes datetime->float the day
  // number plus the time as a fraction of a day.
  const auto U8 = bftUnsignedInt8, U16 = bftUnsignedInt16, U32 = bftUnsignedInt32;
  // Float to time keeps what is left above a whole day: 90000000.5 ms is 3600000 more than
  // 86400000, so the result is 3600000 with the fraction dropped. Float to integer cuts toward
  // zero, so -2.7 gives -2.
  const auto F32 = bftSingle, F64 = bftDouble, F80 = bftExtended, CUR = bftCurrency;
  // Text gives true only for "true" and "1", so "yes" gives false; numbers, dates and times give
  // true when non-zero or not empty.
  const auto D = bftDate, T = bftTime, DTT = bftDateTime, L = bftLogical, B = bftBlob;
  // kFail is for values a rule cannot convert, kNoRule for type pairs that have no rule at all.
  const int32_t kFail = 30051, kNoRule = 30052;
  // Integers out of the target's range keep their low bits: "300" into 8 bits gives 44, that is
  // 300 minus 256, and so do int->int and float 300.9. "4294967295" fails under text->int32 while
  // 9000000000 parses under text->int64. Leading spaces are accepted by integer parsing but not a
  // trailing one, while float parsing takes both. Float text must use a point, currency text a
  // comma; currency output is rounded to four decimals, so -1234.56789 gives -1234,5679.
  const ConvertCase cases[] = {
      {"text->text", V, Txt(V, u"abc"), W, Txt(W, u"abc")},
      {"text->text", W, Txt(W, u"čšž"), A, Txt(A, u"čšž")},
      {"text->text", CL, Txt(CL, u"memo"), V, Txt(V, u"memo")},
      {"text->text", V, Txt(V, u"memo"), CL, Txt(CL, u"memo")},
      {"text->text", WCL, Txt(WCL, u"ž"), V, Txt(V, u"ž")},
      {"text->text", W, Txt(W, u"\u4E2D"), V, {}, kFail},
      {"text->int32", V, Txt(V, u"42"), S8, Int(S8, 42)},
      {"text->int32", V, Txt(V, u"  -5"), S32, Int(S32, -5)},
      {"text->int32", V, Txt(V, u"$FF"), U8, Int(U8, 255)},
      {"text->int32", W, Txt(W, u"0x10"), S16, Int(S16, 16)},
      {"text->int32", V, Txt(V, u"300"), U8, Int(U8, 44)},
      {"text->int32", V, Txt(V, u"4294967295"), U32, {}, kFail},
      {"text->int32", V, Txt(V, u"4x"), S32, {}, kFail},
      {"text->int32", V, Txt(V, u"7 "), U16, {}, kFail},
      {"text->int64", V, Txt(V, u"9000000000"), S64, Int(S64, 9000000000)},
      {"text->int64", W, Txt(W, u"-9000000000"), S64, Int(S64, -9000000000)},
      {"clob->int64", CL, Txt(CL, u"-7"), S64, Int(S64, -7)},
      {"clob->int64", CL, Txt(CL, u"9000000000"), S64, {}, kFail},
      {"text->float", V, Txt(V, u"1.5"), F64, Flt(F64, 1.5)},
      {"text->float", W, Txt(W, u" 2.25 "), F32, Flt(F32, 2.25)},
      {"text->float", V, Txt(V, u"-1e3"), F80, Flt(F80, -1000)},
      {"text->float", V, Txt(V, u"1,5"), F64, {}, kFail},
      {"text->float", V, Txt(V, u"inf"), F64, {}, kFail},
      {"text->currency", V, Txt(V, u"12,34565"), CUR, Flt(CUR, 12.3456)},
      {"text->currency", W, Txt(W, u"-3"), CUR, Flt(CUR, -3)},
      {"text->currency", V, Txt(V, u"1.5"), CUR, {}, kFail},
      {"8-bit->date", V, Txt(V, u"2022-06-17"), D, Int(D, kJune17)},
      {"8-bit->date", V, Txt(V, u"2022-06-17 08:30:00"), D, Int(D, kJune17)},
      {"8-bit->date", A, Txt(A, u"17.6.2022"), D, Int(D, kJune17)},
      {"8-bit->date", V, Txt(V, u"2022-13-01"), D, {}, kFail},
      {"8-bit->date", V, Txt(V, u"20220617"), D, {}, kFail},
      {"8-bit->time", V, Txt(V, u"08:30:00"), T, Int(T, k0830)},
      {"8-bit->time", V, Txt(V, u"8:30"), T, Int(T, k0830)},
      {"8-bit->time", V, Txt(V, u"25:00:00"), T, {}, kFail},
      {"8-bit->datetime", V, Txt(V, u"2022-06-17 08:30:00"), DTT, DT(kJune17, k0830)},
      {"8-bit->datetime", V, Txt(V, u"2022-06-17"), DTT, DT(kJune17, 0)},
      {"8-bit->datetime", V, Txt(V, u"17.6.2022 8:30:00"), DTT, DT(kJune17, k0830)},
      {"wide->date", W, Txt(W, u"2022-06-17"), D, {}, kFail},
      {"wide->date", W, Txt(W, u"17.6.2022"), D, Int(D, kJune17)},
      {"clob->date", CL, Txt(CL, u"17.6.22"), D, Int(D, kJune17)},
      {"wide->time", WCL, Txt(WCL, u"8:30:00"), T, Int(T, k0830)},
      {"wide->datetime", W, Txt(W, u"17.6.2022 8:30"), DTT, DT(kJune17, k0830)},
      {"text->logical", V, Txt(V, u"true"), L, Lg(true)},
      {"text->logical", W, Txt(W, u"1"), L, Lg(true)},
      {"text->logical", V, Txt(V, u"yes"), L, Lg(false)},
      {"8-bit->blob", V, Txt(V, u"ab"), B, Txt(V, u"ab")},
      {"clob->blob", CL, Txt(CL, u"ab"), B, Txt(V, u"ab")},
      {"wide->blob", W, Txt(W, u"ab"), B, Txt(W, u"ab")},
      {"int->text", S32, Int(S32, -42), V, Txt(V, u"-42")},
      {"int->text", U32, Int(U32, 4000000000), W, Txt(W, u"4000000000")},
      {"int->int", S32, Int(S32, 300), S8, Int(S8, 44)},
      {"int->int", S8, Int(S8, -1), U16, Int(U16, 65535)},
      {"int->int", U32, Int(U32, 4000000000), S64, Int(S64, 4000000000)},
      {"int->float", S16, Int(S16, -3), F64, Flt(F64, -3)},
      {"int->float", S64, Int(S64, 7), CUR, Flt(CUR, 7)},
      {"int->date", S32, Int(S32, kJune17), D, Int(D, kJune17)},
      {"int->time", U32, Int(U32, k0830), T, Int(T, k0830)},
      {"int->datetime", S16, Int(S16, 12), DTT, DT(12, 0)},
      {"int->logical", U8, Int(U8, 5), L, Lg(true)},
      {"int->logical", S64, Int(S64, 0), L, Lg(false)},
      {"float->text", F64, Flt(F64, 1.5), V, Txt(V, u"1,5")},
      {"float->text", F64, Flt(F64, 1e20), V, Txt(V, u"1E20")},
      {"float->text", F64, Flt(F64, 0.1), W, Txt(W, u"0,1")},
      {"float->text", F64, Flt(F64, 123456789012345678.0), V, Txt(V, u"1,23456789012346E17")},
      {"float->text", F32, Flt(F32, -0.5), V, Txt(V, u"-0,5")},
      {"float->text", F80, Flt(F80, 0.00001L), V, Txt(V, u"0,00001")},
      {"float->int", F64, Flt(F64, -2.7), S32, Int(S32, -2)},
      {"float->int", F64, Flt(F64, 300.9), U8, Int(U8, 44)},
      {"float->int", F64, Flt(F64, 1e30), S64, {}, kFail},
      {"float->float", F64, Flt(F64, 0.5), F32, Flt(F32, 0.5)},
      {"float->float", F32, Flt(F32, 0.25), CUR, Flt(CUR, 0.25)},
      {"float->date", F64, Flt(F64, kJune17 + 0.9), D, Int(D, kJune17)},
      {"float->time", F64, Flt(F64, 90000000.5), T, Int(T, 3600000)},
      {"float->datetime", F64, Flt(F64, 2.5), DTT, DT(2, 43200000)},
      {"float->logical", F64, Flt(F64, 0.0), L, Lg(false)},
      {"date->text", D, Int(D, kJune17), V, Txt(V, u"17.6.2022")},
      {"date->text", D, Int(D, EmptyDate), W, Txt(W, u"")},
      {"date->number", D, Int(D, kJune17), S32, Int(S32, kJune17)},
      {"date->number", D, Int(D, kJune17), CUR, Flt(CUR, kJune17)},
      {"date->time", D, Int(D, kJune17), T, Int(T, 0)},
      {"date->datetime", D, Int(D, kJune17), DTT, DT(kJune17, 0)},
      {"date->logical", D, Int(D, EmptyDate), L, Lg(false)},
      {"date->logical", D, Int(D, kJune17), L, Lg(true)},
      {"time->text", T, Int(T, k0830 + 5000), V, Txt(V, u"8:30:05")},
      {"time->text", T, Int(T, 0), V, Txt(V, u"")},
      {"time->number", T, Int(T, k0830), S64, Int(S64, k0830)},
      {"time->number", T, Int(T, k0830), F64, Flt(F64, k0830)},
      {"time->date", T, Int(T, k0830), D, Int(D, EmptyDate)},
      {"time->datetime", T, Int(T, k0830), DTT, DT(EmptyDate, k0830)},
      {"time->logical", T, Int(T, 0), L, Lg(false)},
      {"datetime->text", DTT, DT(kJune17, k0830), V, Txt(V, u"17.6.2022 8:30:00")},
      {"datetime->text", DTT, DT(kJune17, 0), V, Txt(V, u"17.6.2022")},
      {"datetime->text", DTT, DT(EmptyDate, 0), V, Txt(V, u"")},
      {"datetime->int", DTT, DT(kJune17, k0830), S32, Int(S32, kJune17)},
      {"datetime->float", DTT, DT(kJune17, 43200000), F64, Flt(F64, kJune17 + 0.5)},
      {"datetime->float", DTT, DT(EmptyDate, 43200000), CUR, Flt(CUR, 0.5)},
      {"datetime->date", DTT, DT(kJune17, k0830), D, Int(D, kJune17)},
      {"datetime->time", DTT, DT(kJune17, k0830), T, Int(T, k0830)},
      {"datetime->logical", DTT, DT(EmptyDate, 0), L, Lg(false)},
      {"datetime->logical", DTT, DT(EmptyDate, 1), L, Lg(true)},
      {"logical->text", L, Lg(true), V, Txt(V, u"True")},
      {"logical->text", L, Lg(false), W, Txt(W, u"False")},
      {"logical->number", L, Lg(true), S16, Int(S16, 1)},
      {"logical->number", L, Lg(false), F64, Flt(F64, 0)},
      {"currency->text", CUR, Flt(CUR, 12.5), V, Txt(V, u"12,5")},
      {"currency->text", CUR, Flt(CUR, 3), V, Txt(V, u"3")},
      {"currency->text", CUR, Flt(CUR, -1234.56789), V, Txt(V, u"-1234,5679")},
      {"currency->int", CUR, Flt(CUR, -2.7), S32, Int(S32, -2)},
      {"currency->float", CUR, Flt(CUR, 2.5), F80, Flt(F80, 2.5)},
      {"currency->logical", CUR, Flt(CUR, 0.01), L, Lg(true)},
      {"no rule", B, Txt(V, u"x"), V, {}, kNoRule},
      {"no rule", bftBytes, Bytes{1, 2}, V, {}, kNoRule},
      {"no rule", bftVarBytes, Bytes{1, 2}, S32, {}, kNoRule},
      {"no rule", L, Lg(true), D, {}, kNoRule},
      {"no rule", L, Lg(true), CUR, {}, kNoRule},
      {"no rule", CUR, Flt(CUR, 1), D, {}, kNoRule},
      {"no rule", CUR, Flt(CUR, 1), DTT, {}, kNoRule},
      {"no rule", WCL, Txt(WCL, u"x"), B, {}, kNoRule},
      {"no rule", S32, Int(S32, 1), CL, {}, kNoRule},
      {"no rule", V, Txt(V, u"1"), bftBytes, {}, kNoRule},
      {"no rule", bftUnknown, Bytes{}, S32, {}, kNoRule},
  };
  // The trace labels each failing expectation with the rule and both type names.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Rule) + ": " + std::string(BaseFieldTypeName(c.From)) + " -> " +
                 std::string(BaseFieldTypeName(c.To)));
    try {
      // The size passed is the whole byte buffer built for the case.
      const TMRVValueBuffer out = ConvertValue(c.In.data(), static_cast<int32_t>(c.In.size()), c.From, c.To);
      // A failure case that converts anyway is reported here, and its output is not compared.
      EXPECT_EQ(c.Error, 0) << "converted although it should fail";
      if (c.Error == 0) {
        EXPECT_EQ(Bytes(out.Span().begin(), out.Span().end()), c.Out);
      }
    } catch (const EMRVException& e) {
      // An exception in a success case fails here too, because 0 never equals a native error.
      EXPECT_EQ(e.NativeError(), c.Error) << e.Message();
    }
  }
}

// The message names both types by the names shown in it: varchar as STRING and signed int32 as
// INTEGER.
TEST_F(ConvertValueTest, FailuresNameBothTypes) {
  const Bytes in = Txt(bftVarchar, u"4x");
  try {
    ConvertValue(in.data(), static_cast<int32_t>(in.size()), bftVarchar, bftSignedInt32);
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.Text(), "Cannot cast from 'STRING' to 'INTEGER'");
  }
}

TEST_F(ConvertValueTest, NumbersFollowTheFormatSettingsButFloatTextAlwaysReadsAPoint) {
  TMRVFormatSettings fs = TMRVFormatSettings::Slovenian();
  fs.DecimalSeparator = '.';
  // With a point as the decimal separator, float to text writes "1.5" and text to float reads it
  // back.
  MRVSetFormatSettings(fs);
  const Bytes d = Flt(bftDouble, 1.5);
  const TMRVValueBuffer text = ConvertValue(d.data(), 8, bftDouble, bftVarchar);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.Data())), "1.5");
  const Bytes t = Txt(bftVarchar, u"1.5");
  const TMRVValueBuffer back = ConvertValue(t.data(), 4, bftVarchar, bftDouble);
  EXPECT_EQ(MRVLoadLE<double>(back.Data()), 1.5);
  MRVSetFormatSettings(TMRVFormatSettings::Slovenian());
  // After the comma setting returns, "1.5" still parses, because float text always reads a point.
  EXPECT_EQ(MRVLoadLE<double>(ConvertValue(t.data(), 4, bftVarchar, bftDouble).Data()), 1.5);
}

// kDateTimeDelta is the day number of 1899-12-30, the zero of date-time numbers: kJune17 minus it
// is 44729, and 0.75 of a day is 64800000 ms, 18:00.
TEST(MRVCalendar, DayNumbersAndDateTimeNumbers) {
  int32_t day = 0;
  ASSERT_TRUE(MRVTryEncodeDate(1, 1, 1, day));
  EXPECT_EQ(day, 1);
  ASSERT_TRUE(MRVTryEncodeDate(1899, 12, 30, day));
  EXPECT_EQ(day, kDateTimeDelta);
  ASSERT_TRUE(MRVTryEncodeDate(2022, 6, 17, day));
  EXPECT_EQ(day, kJune17);
  EXPECT_EQ(MRVDayOfWeek(kJune17), 5);  // a Friday
  EXPECT_FALSE(MRVTryEncodeDate(2023, 2, 29, day));
  EXPECT_TRUE(MRVTryEncodeDate(2024, 2, 29, day));
  // Years must stay below 10000, and February 29 is accepted only in leap years.
  EXPECT_FALSE(MRVTryEncodeDate(10000, 1, 1, day));
  // Every day of a few centuries round-trips.
  for (int32_t d = 600000; d < 800000; d += 7) {
    int y, m, dd;
    ASSERT_TRUE(MRVTryDecodeDate(d, y, m, dd));
    int32_t back;
    ASSERT_TRUE(MRVTryEncodeDate(y, m, dd, back));
    ASSERT_EQ(back, d);
  }
  int y, m, dd;
  // The empty date is not a real day, so decoding it fails.
  EXPECT_FALSE(MRVTryDecodeDate(EmptyDate, y, m, dd));

  EXPECT_EQ(MRVDateTimeNumberToDay(44729.75), kJune17);
  EXPECT_EQ(MRVDateTimeNumberToTime(44729.75), 64800000);
  EXPECT_EQ(MRVDayToDateTimeNumber(kJune17), 44729.0);
  EXPECT_EQ(MRVTimeToDateTimeNumber(64800000), 0.75);
  EXPECT_EQ(MRVDateTimeToNumber({kJune17, 64800000}), 44729.75);
  // A fraction just below the next day rounds to it.
  const TMRVDateTime carry = MRVNumberToDateTime(1.9999999999);
  EXPECT_EQ(carry, (TMRVDateTime{kDateTimeDelta + 2, 0}));
}

TEST(MRVCalendar, IsoFormsNeedExactDigitGroups) {
  struct {
    const char* Text;
    bool Ok;
  } cases[] = {{"2022-06-17", true}, {"2022/06/17", true}, {"2022 06 17", true}, {"2022-6-17", false},
               {"2022-06-17x", false}, {"22-06-17", false}, {"2022--06-17", false}};
  for (const auto& c : cases) {
    int32_t day = 0;
    EXPECT_EQ(MRVTryParseIsoDate(c.Text, day), c.Ok) << c.Text;
  }
  TMRVDateTime v;
  // Date and time may be joined by "T".
  EXPECT_TRUE(MRVTryParseIsoDateTime("2022-06-17T08:30:00", v));
  EXPECT_EQ(v, (TMRVDateTime{kJune17, k0830}));
  int32_t t;
  // Minute 61 is out of range, so the time is rejected.
  EXPECT_FALSE(MRVTryParseIsoTime("08:61:00", t));
}
