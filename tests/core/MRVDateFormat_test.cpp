/*
 * Tests the date and time conversions under the Slovenian format settings, covering the short
 * date, time and date-time texts, pattern formatting and the tolerant text-to-date and
 * text-to-time readers. It then tests TDateFormater, which splits a pattern into tokens, reports
 * the pattern's value type and longest output, formats a TMRVDateTime and parses text back into
 * one. Parse errors come back as EMRVException with a native code.
 */
#include "core/MRVDateFormat.h"

#include <gtest/gtest.h>

#include "base/MRVExcept.h"
#include "core/MRVConverts.h"

using namespace veltrane;

namespace {

constexpr int32_t kJune17 = 738323;  // 2022-06-17, a Friday

// Builds a value from a day number and a time of day in milliseconds: 8:05:03 gives
// ((8*60+5)*60+3)*1000 = 29103000.
TMRVDateTime At(int32_t day, int h, int n, int s) { return {day, ((h * 60 + n) * 60 + s) * 1000}; }

}  // namespace

TEST(MRVFormatSettings, SlovenianTexts) {
  const TMRVFormatSettings fs = TMRVFormatSettings::Slovenian();
  // The short date drops leading zeros on both day and month.
  EXPECT_EQ(MRVDateToStr(kJune17, fs), "17.6.2022");
  // Day 0 carries only the time; the hour has no leading zero while minutes and seconds keep two
  // digits.
  EXPECT_EQ(MRVTimeToStr(At(0, 8, 5, 3).Time, fs), "8:05:03");
  EXPECT_EQ(MRVDateTimeToStr(At(kJune17, 20, 0, 0), fs), "17.6.2022 20:00:00");
  // dddd and mmmm take the full day and month names from the settings, while hh and nn pad to two
  // digits.
  EXPECT_EQ(MRVFormatDateTime("dddd, d. mmmm yyyy hh:nn", At(kJune17, 9, 7, 0), fs), "petek, 17. junij 2022 09:07");
  // Quoted text is copied as it stands, and mm after an hour is read as minutes, so 9:07; kJune17
  // + 6 is the following Thursday, the 23rd.
  EXPECT_EQ(MRVFormatDateTime("ddd dd.mm.yy 'ob' h:mm", At(kJune17 + 6, 9, 7, 0), fs), "\xE8" "et 23.06.22 ob 9:07");
  int32_t day;
  // Blanks around the text and after each separator are accepted.
  EXPECT_TRUE(MRVTryStrToDate(" 17. 6. 2022 ", fs, day));
  EXPECT_EQ(day, kJune17);
  // February has no 31st, and a separator other than the settings' one is refused.
  EXPECT_FALSE(MRVTryStrToDate("31.2.2022", fs, day));
  EXPECT_FALSE(MRVTryStrToDate("17/6/2022", fs, day));
  int32_t t;
  // 12 AM is midnight, so the time is 0 ms.
  EXPECT_TRUE(MRVTryStrToTime("12:00 AM", fs, t));
  EXPECT_EQ(t, 0);
  EXPECT_TRUE(MRVTryStrToTime("1:02:03.5", fs, t));
  // 1:02:03.5 is 3600000 + 120000 + 3000 + 500 = 3723500 ms.
  EXPECT_EQ(t, 3723500);
}

TEST(TDateFormater, TokensLongestNameFirst) {
  // Names match without regard to case and the longest name wins, so HH24 is one token rather than
  // HH followed by 24; text in double quotes stays one literal.
  const TDateFormater f("dd.mm.yyyy HH24:NN \"hh\" Month");
  std::vector<TDateFormatType> types;
  for (const auto& t : f.Tokens()) types.push_back(t.Type);
  EXPECT_EQ(types, (std::vector<TDateFormatType>{dftDD, dftLiteral, dftMM, dftLiteral, dftYYYY, dftLiteral, dftHH24,
                                                 dftLiteral, dftNN, dftLiteral, dftLiteral, dftLiteral, dftMONTH}));
  // Token 10 is the quoted literal, holding its text without the quotes.
  EXPECT_EQ(f.Tokens()[10].Text, "hh");
  // Date and time tokens together give aftDateTime; only time tokens give aftTime and only date
  // tokens aftDate.
  EXPECT_EQ(f.ValueType(), aftDateTime);
  EXPECT_EQ(TDateFormater("HH24:NN:SS").ValueType(), aftTime);
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").ValueType(), aftDate);
  // 2 + 1 + 2 + 1 + 4 + 1 + 2 + 1 + 2 + 1 + 2 + 1 + 9
  EXPECT_EQ(f.MaxLength(), 29);
  // DAY counts 12 characters, MON 3, RM 4, DY 4 and Q 1, with 1 for each blank.
  EXPECT_EQ(TDateFormater("DAY MON RM DY Q").MaxLength(), 12 + 1 + 3 + 1 + 4 + 1 + 4 + 1 + 1);
}

TEST(TDateFormater, Formats) {
  const TMRVFormatSettings fs = TMRVFormatSettings::Slovenian();
  // Friday 17 June 2022 at 15:04:09 is the value every case formats.
  const TMRVDateTime v = At(kJune17, 15, 4, 9);
  struct {
    const char* Pattern;
    const char* Text;
  } cases[] = {
      {"YYYY-MM-DD HH24:NN:SS", "2022-06-17 15:04:09"},
      {"D.M.YY H24:N:S", "17.6.22 15:4:9"},
      {"HH12 H AMPM", "03 3 PM"},
      {"Q RM DY DW", "2 VI 168 5"},
      {"DAY, DD. MONTH YEAR", "petek, 17. junij 2022"},
      {"DDD MON", "pet jun"},
      {"'YYYY' YYYY", "YYYY 2022"},
  };
  // The pattern is streamed on failure so the failing case shows; Q gives quarter 2, RM the month
  // as VI, DY day 168 of the year (31+28+31+30+31+17) and DW 5 for the Friday.
  for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.Pattern).Format(v, fs), c.Text) << c.Pattern;
}

TEST(TDateFormater, Reads) {
  struct {
    const char* Pattern;
    const char* Text;
    TMRVDateTime Expected;
  } cases[] = {
      {"YYYY-MM-DD HH24:NN:SS", "2022-06-17 15:04:09", At(kJune17, 15, 4, 9)},
      {"D.M.YYYY", "7.6.2022", At(kJune17 - 10, 0, 0, 0)},
      {"D.M.YYYY", "17.12.2022", At(kJune17 + 183, 0, 0, 0)},
      {"DD.MM.YY", "17.06.22", At(kJune17, 0, 0, 0)},
      {"DD.MM.YY", "17.06.45", At(kJune17 - 77 * 365 - 19, 0, 0, 0)},
      {"YYYY Q", "2022 2", At(kJune17, 0, 0, 0)},  // a quarter alone has no day: 1899-12-30
      {"HH24:NN", "08:30", At(kDateTimeDelta, 8, 30, 0)},
      {"HH:NN AMPM", "12:15 AM", At(kDateTimeDelta, 0, 15, 0)},
      {"HH:NN AMPM", "12:15 PM", At(kDateTimeDelta, 12, 15, 0)},
      {"HH:NN AMPM", "1:15 pm", At(kDateTimeDelta, 13, 15, 0)},
  };
  // Each case compares date and time together; time-only patterns land on day kDateTimeDelta, and
  // YY 45 reads as 1945, 77 years and 19 leap days before kJune17.
  for (const auto& c : cases) {
    TMRVDateTime r{};
    ASSERT_NO_THROW(r = TDateFormater(c.Pattern).Parse(c.Text)) << c.Pattern;
    // A quarter with no day sets no date, so only the day number is checked and that case's
    // Expected is not used.
    if (std::string_view(c.Pattern) == "YYYY Q") {
      EXPECT_EQ(r.Date, kDateTimeDelta);
      continue;
    }
    EXPECT_EQ(r, c.Expected) << c.Pattern << " / " << c.Text;
  }
  // A quarter sets the quarter's first month.
  int y, m, d;
  // MRVTryDecodeDate splits the parsed day number into year, month and day; only the month is
  // checked.
  ASSERT_TRUE(MRVTryDecodeDate(TDateFormater("YYYY Q DD").Parse("2022 2 05").Date, y, m, d));
  EXPECT_EQ(m, 4);
  ASSERT_TRUE(MRVTryDecodeDate(TDateFormater("YYYY Q DD").Parse("2022 1 05").Date, y, m, d));
  EXPECT_EQ(m, 1);
  // Skipped tokens advance by their own length: DAY by 3 characters.
  EXPECT_EQ(TDateFormater("DAY DD.MM.YYYY").Parse("xyz 17.06.2022").Date, kJune17);

  // The error carries native code 30129 and quotes the text found where the AM/PM word should be.
  try {
    TDateFormater("HH AMPM").Parse("10 XM");
    // FAIL is reached only if Parse returns without throwing.
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30129);
    EXPECT_EQ(e.Text(), "AM/PM word expected, but 'XM' found");
  }
  // Month 13 is out of range and raises.
  EXPECT_THROW(TDateFormater("DD.MM.YYYY").Parse("17.13.2022"), EMRVException);
  // Text that ends before the pattern does also raises.
  EXPECT_THROW(TDateFormater("DD.MM.YYYY").Parse("17.06"), EMRVException);
}
