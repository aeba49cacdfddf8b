/*
 * Checks conversion between UTF-8, UTF-16 and the Windows-1250 single-byte code page. Slovenian
 * letters and the euro map to one byte each, and all 256 bytes round-trip through either Unicode
 * form. A character the code page lacks raises an error naming its code point, and malformed UTF-8
 * or a lone surrogate is refused.
 */
#include "base/MRVCodePage.h"

#include <gtest/gtest.h>

#include "base/MRVExcept.h"

using namespace veltrane;

TEST(MRVCodePage, SlovenianLettersAreOneByteEachAndRoundTrip) {
  const std::string utf8 = "\xC4\x8C\xC4\x8D \xC5\xA0\xC5\xA1 \xC5\xBD\xC5\xBE \xC4\x86\xC4\x87 \xC4\x90\xC4\x91 \xE2\x82\xAC";  // Čč Šš Žž Ćć Đđ €
  const std::string ansi = MRVUtf8ToAnsi(utf8);
  EXPECT_EQ(ansi, "\xC8\xE8 \x8A\x9A \x8E\x9E \xC6\xE6 \xD0\xF0 \x80");
  EXPECT_EQ(MRVAnsiToUtf8(ansi), utf8);
  const std::u16string wide = u"ČčŠšŽžĆćĐđ€";
  EXPECT_EQ(MRVAnsiToWide(MRVWideToAnsi(wide)), wide);
  EXPECT_EQ(MRVWideToUtf8(MRVUtf8ToWide(utf8)), utf8);
}

TEST(MRVCodePage, EveryByteSurvivesARoundTrip) {
  std::string all;
  // Covers byte 0 and every high byte, so each byte must map to some character and back.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(MRVWideToAnsi(MRVAnsiToWide(all)), all);
  EXPECT_EQ(MRVUtf8ToAnsi(MRVAnsiToUtf8(all)), all);
}

TEST(MRVCodePage, CharacterOutsideTheCodePageIsRefused) {
  struct Case {
    std::string utf8;
    std::string code;
  } cases[] = {
      {"a\xC3\xA5", "U+00E5"},         // å is Windows-1252, not -1250
      {"\xE4\xB8\xAD", "U+4E2D"},      // a CJK character
      {"\xF0\x9F\x98\x80", "U+1F600"}, // outside the BMP
  };
  for (const auto& c : cases) {
    try {
      MRVUtf8ToAnsi(c.utf8);
      FAIL() << c.code;
    } catch (const EMRVException& e) {
      EXPECT_EQ(e.NativeError(), errors::CharacterNotInCodePage.Code);
      // The message names the refused character in U+ form, as listed in each case.
      EXPECT_NE(e.Message().find(c.code), std::string::npos) << e.Message();
    }
  }
  std::string out;
  // The Try form answers false instead of raising.
  EXPECT_FALSE(MRVTryWideToAnsi(u"x\u00E5", out));
  EXPECT_THROW(MRVWideToAnsi(u"\u4E2D"), EMRVException);
}

TEST(MRVCodePage, MalformedUnicodeIsRefused) {
  // A truncated sequence, an overlong encoding of 0, an encoded surrogate, a byte never valid in
  // UTF-8, and a stray continuation byte.
  for (std::string bad : {"\xC4", "\xC0\x80", "\xED\xA0\x80", "\xFF", "a\x80"})
    EXPECT_THROW(MRVUtf8ToWide(bad), EMRVException) << bad.size();
  const char16_t lone[] = {0xD800, 'a', 0};
  EXPECT_THROW(MRVWideToUtf8(lone), EMRVException);
}
