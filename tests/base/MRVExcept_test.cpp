/*
 * Checks how the exception builds its message: the text, then " - Native error: " and the code.
 * The code is zero-padded to five digits after a plain text and blank-padded to five after a
 * formatted one. It also checks that arguments that do not fit the format keep the raw text with a
 * note, and covers the format function's specifiers and its refusals.
 */
#include "base/MRVExcept.h"

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// Wraps the initializer list as a span for MRVFormat.
std::string Fmt(std::string_view f, std::initializer_list<TMRVFormatArg> args) {
  return MRVFormat(f, std::span<const TMRVFormatArg>(args.begin(), args.size()));
}

}  // namespace

TEST(EMRVException, PlainTextCarriesZeroPaddedCode) {
  struct Case {
    int32_t code;
    const char* message;
  } cases[] = {
      {30286, "Cannot allocate 0 bytes - Native error: 30286"},
      {123, "Cannot allocate 0 bytes - Native error: 00123"},
      {7, "Cannot allocate 0 bytes - Native error: 00007"},
      {-1, "Cannot allocate 0 bytes - Native error: -00001"},
  };
  // Codes of five or more digits show as they are; a negative code puts its sign before the padded
  // digits, as in -00001.
  for (const auto& c : cases) {
    EMRVException e(c.code, "Cannot allocate 0 bytes");
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.NativeError(), c.code);
  }
}

TEST(EMRVException, FormattedTextCarriesBlankPaddedCode) {
  // The error entry supplies both the code and the format, and 1024 fills in the limit.
  EMRVException a(errors::MemoryLimitExceeded, {1024});
  EXPECT_EQ(a.Message(), "Memory limit exceeded (Limit = 1024 bytes) - Native error: 30004");
  EMRVException b(123, "Page %d", std::initializer_list<TMRVFormatArg>{5});
  EXPECT_EQ(b.Message(), "Page 5 - Native error:   123");
  // Text() leaves out the code suffix.
  EXPECT_EQ(b.Text(), "Page 5");
}

TEST(EMRVException, ArgumentsThatDoNotFitKeepTheRawText) {
  // A text where a number belongs, and too few arguments.
  EMRVException a(10394, "Invalid bit no = %d, number of bits = %d", std::initializer_list<TMRVFormatArg>{"x", 1});
  EXPECT_EQ(a.Message(), "Invalid bit no = %d, number of bits = %d Arguments are invalid! - Native error: 10394");
  // One argument for two %d also counts as not fitting.
  EMRVException b(errors::GetBitInvalidBitNo, {3});
  EXPECT_EQ(b.Text(), "Invalid bit no = %d, number of bits = %d Arguments are invalid!");
}

TEST(EMRVException, RaiseHelperChoosesPlainOrFormatted) {
  try {
    MRVRaise(errors::InvalidPointer);
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.Message(), "Invalid pointer - Native error: 30001");
  }
  try {
    // With arguments, the entry's format is filled in.
    MRVRaise(errors::GetBitInvalidBitNo, 9, 8);
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.Message(), "Invalid bit no = 9, number of bits = 8 - Native error: 10394");
  }
}

TEST(MRVFormat, Specifiers) {
  struct Case {
    std::string_view format;
    std::initializer_list<TMRVFormatArg> args;
    std::string expected;
  };
  // %x prints upper-case hex and %f defaults to two decimals. %n groups thousands with commas,
  // %1:s picks an argument by index, and %* takes its width from the arguments.
  const Case cases[] = {
      {"%d|%5d|%-5d|%.3d", {-42, 7, 7, 7}, "-42|    7|7    |007"},
      {"%x %.4x %u", {255, 10, 4000000000u}, "FF 000A 4000000000"},
      {"%s/%.2s/%6s", {"abc", "abcdef", "ab"}, "abc/ab/    ab"},
      {"%f %.3f %g", {1.5, 2.0, 0.25}, "1.50 2.000 0.25"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"100%% %1:s%0:s", {"a", "b"}, "100% ba"},
      {"%*d", {4, 3}, "   3"},
      {"%s", {std::string("\xC4\x8D")}, "\xC4\x8D"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fmt(c.format, c.args), c.expected) << c.format;
}

TEST(MRVFormat, MalformedFormatsAreRefused) {
  std::string out;
  // A lone %, an unknown specifier, a width with no type, and more specifiers than arguments.
  for (std::string_view f : {"%", "%q", "%5", "%d %d"}) {
    const TMRVFormatArg one[] = {1};
    EXPECT_FALSE(MRVTryFormat(f, one, out)) << f;
  }
  const TMRVFormatArg number[] = {1.5};
  EXPECT_FALSE(MRVTryFormat("%d", number, out));  // a float is not an integer
}
