/*
 * Checks the Slovenian text comparison in three ways: fixed letter orders, agreement with ICU's
 * Slovenian collator wherever ICU tells two texts apart, and a total order. Equality in that order
 * is exact equality or, when case is ignored, equal simple case folding. The total-order checks
 * cover every Windows-1250 character compared as 8-bit text, and wide text with characters beyond
 * it; 8-bit and wide comparison must agree in sign on the same text. Random texts come from fixed
 * seeds, so any failure repeats.
 */
#include "base/MRVCollation.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <random>

#include "base/MRVCodePage.h"
#include "base/MRVStrUtils.h"

using namespace veltrane;

namespace {

// Maps any comparison result to -1, 0 or 1.
int Sign(int v) { return (v > 0) - (v < 0); }

// Random texts over `alphabet`, lengths 0 to maxLength.
std::vector<std::u16string> RandomTexts(const std::u16string& alphabet, size_t count, int maxLength, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> len(0, maxLength);
  // The alphabet must not be empty, or size() - 1 would wrap.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::vector<std::u16string> out(count);
  for (auto& s : out) {
    const int n = len(rng);
    for (int k = 0; k < n; ++k) s += alphabet[pick(rng)];
  }
  return out;
}

// Folds code point by code point with ICU simple case folding. A lead surrogate is paired with the
// trail after it, so supplementary letters fold too, and an unpaired surrogate folds alone. This
// is the equality the case-insensitive comparison must reproduce.
std::u16string SimpleFold(std::u16string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size(); ++i) {
    UChar32 c = s[i];
    if (U16_IS_LEAD(c) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) c = U16_GET_SUPPLEMENTARY(c, s[++i]);
    const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (f > 0xFFFF) out += static_cast<char16_t>(U16_LEAD(f)), out += static_cast<char16_t>(U16_TRAIL(f));
    else out += static_cast<char16_t>(f);
  }
  return out;
}

// Checks that `cmp` is a total order on `texts` whose equality is `same`.
template <class Cmp, class Same>
void CheckTotalOrder(std::vector<std::u16string> texts, Cmp cmp, Same same) {
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = 0; j < texts.size(); ++j) {
      // Every ordered pair is compared both ways: the signs must be opposite, and the result must
      // be zero exactly when same holds.
      const int ab = cmp(texts[i], texts[j]), ba = cmp(texts[j], texts[i]);
      ASSERT_EQ(Sign(ab), -Sign(ba)) << MRVWideToUtf8(texts[i]) << " / " << MRVWideToUtf8(texts[j]);
      ASSERT_EQ(ab == 0, same(texts[i], texts[j])) << MRVWideToUtf8(texts[i]) << " / " << MRVWideToUtf8(texts[j]);
    }
  }
  // Sorted, every earlier text must be lower or equal to every later one.
  std::sort(texts.begin(), texts.end(), [&](const auto& a, const auto& b) { return cmp(a, b) < 0; });
  // After sorting by cmp, any pair out of order shows the comparison is not transitive.
  for (size_t i = 0; i < texts.size(); ++i)
    for (size_t j = i + 1; j < texts.size(); ++j)
      ASSERT_LE(cmp(texts[i], texts[j]), 0) << MRVWideToUtf8(texts[i]) << " / " << MRVWideToUtf8(texts[j]);
}

// Letters with and without háček, acute and circumflex in both cases, plus space, punctuation and
// digits, so every comparison level is exercised.
const std::u16string kSlovenian = u"aAbBcCčČćĆdDđĐeEéÉsSšŠzZžŽoOôÔ -.,0129";

}  // namespace

TEST(MRVCollation, SlovenianLetterOrder) {
  // Punctuation, then digits, then letters; č and ć follow c as letters of their own, and the
  // non-Latin letters come last.
  const char16_t* ordered[] = {u"-", u"0", u"9", u"a", u"A", u"á", u"b", u"c", u"C", u"č", u"Č", u"ć", u"d", u"đ",
                               u"e", u"s", u"š", u"t", u"z", u"ž", u"Ž", u"µ", u"Ω"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(MRVCompareWideText(ordered[i], ordered[i + 1], false), 0)
        << MRVWideToUtf8(ordered[i]) << " < " << MRVWideToUtf8(ordered[i + 1]);
  }
  // Base letters first, then accents, then case.
  EXPECT_GT(MRVCompareWideText(u"Ab", u"áa", false), 0);
  // The base letters b < c decide before the accent on á.
  EXPECT_LT(MRVCompareWideText(u"áb", u"Ac", false), 0);
  EXPECT_LT(MRVCompareWideText(u"ab", u"Ab", false), 0);
  // With equal base letters, the unaccented A sorts before á even though it is upper case.
  EXPECT_LT(MRVCompareWideText(u"Ab", u"áb", false), 0);
  EXPECT_EQ(MRVCompareWideText(u"ŠKODA", u"škoda", true), 0);
  // s and š are different letters, so a case-insensitive comparison still tells them apart.
  EXPECT_NE(MRVCompareWideText(u"skoda", u"škoda", true), 0);
  // The hyphen is not ignored: a-b and ab differ.
  EXPECT_NE(MRVCompareAnsiText("a-b", "ab", true), 0);
  EXPECT_GT(MRVCompareAnsiText("abc", "ab", false), 0);
}

TEST(MRVCollation, AgreesWithIcuOnSlovenianText) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* icu = ucol_open("sl", &err);
  ASSERT_TRUE(U_SUCCESS(err));
  // Makes spaces and punctuation count at the primary level, matching the expectation that a
  // hyphen is not ignored.
  ucol_setAttribute(icu, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  for (const bool caseInsensitive : {false, true}) {
    // Secondary strength ignores case but keeps accents, the case-insensitive mode; tertiary
    // strength adds case.
    ucol_setStrength(icu, caseInsensitive ? UCOL_SECONDARY : UCOL_TERTIARY);
    const auto texts = RandomTexts(kSlovenian, 300, 6, caseInsensitive ? 7 : 8);
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = 0; j < texts.size(); ++j) {
        const auto& a = texts[i];
        const auto& b = texts[j];
        const UCollationResult r = ucol_strcoll(icu, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                                reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
        if (r == UCOL_EQUAL) continue;  // we break ICU's ties by code point
        ASSERT_EQ(Sign(MRVCompareWideText(a, b, caseInsensitive)), r == UCOL_LESS ? -1 : 1)
            << MRVWideToUtf8(a) << " / " << MRVWideToUtf8(b) << (caseInsensitive ? " (ci)" : "");
      }
    }
  }
  ucol_close(icu);
}

TEST(MRVCollation, TotalOrderOnWindows1250Text) {
  std::u16string alphabet;
  // Every byte except 0 converted to its wide character.
  for (int b = 1; b < 256; ++b) alphabet += MRVAnsiCharToWide(static_cast<uint8_t>(b));
  // Short texts over few characters so that case-only twins occur often.
  auto texts = RandomTexts(alphabet, 250, 8, 1);
  // Short texts over letter pairs that differ only by case, plus µ, to make case-insensitive ties
  // common.
  auto twins = RandomTexts(u"aAčČšŠžŽµ", 150, 3, 2);
  texts.insert(texts.end(), twins.begin(), twins.end());
  // The texts come from the code page, so converting them back to 8-bit text cannot fail.
  auto ansi = [](const std::u16string& s) { return MRVWideToAnsi(s); };
  CheckTotalOrder(texts, [&](const auto& a, const auto& b) { return MRVCompareAnsiText(ansi(a), ansi(b), false); },
                  [](const auto& a, const auto& b) { return a == b; });
  CheckTotalOrder(texts, [&](const auto& a, const auto& b) { return MRVCompareAnsiText(ansi(a), ansi(b), true); },
                  [](const auto& a, const auto& b) { return SimpleFold(a) == SimpleFold(b); });
  // The same text orders alike as 8-bit and as wide text.
  for (size_t i = 0; i + 1 < texts.size(); ++i) {
    for (const bool ci : {false, true}) {
      ASSERT_EQ(Sign(MRVCompareAnsiText(ansi(texts[i]), ansi(texts[i + 1]), ci)),
                Sign(MRVCompareWideText(texts[i], texts[i + 1], ci)))
          << MRVWideToUtf8(texts[i]) << " / " << MRVWideToUtf8(texts[i + 1]);
    }
  }
}

TEST(MRVCollation, TotalOrderOnWideTextBeyondWindows1250) {
  // Includes the Kelvin sign beside k and K, μ beside the micro sign µ, Greek and Cyrillic case
  // pairs, a CJK character, an upper/lower pair outside the BMP, and Å with å.
  const std::u16string alphabet = u"aAžŽ µμΜΩωКкД中\u212AkK\U00010400\U00010428Åå";
  const auto texts = RandomTexts(alphabet, 300, 4, 3);
  CheckTotalOrder(texts, [](const auto& a, const auto& b) { return MRVCompareWideText(a, b, false); },
                  [](const auto& a, const auto& b) { return a == b; });
  CheckTotalOrder(texts, [](const auto& a, const auto& b) { return MRVCompareWideText(a, b, true); },
                  [](const auto& a, const auto& b) { return SimpleFold(a) == SimpleFold(b); });
}

TEST(MRVCollation, CaseTables) {
  EXPECT_EQ(MRVAnsiUpperCase("\xE8\x9A\x9E abc"), "\xC8\x8A\x8E ABC");  // čšž
  EXPECT_EQ(MRVAnsiLowerCase("\xC8\x8A\x8E ABC"), "\xE8\x9A\x9E abc");
  EXPECT_EQ(MRVWideUpperCase(u"ωž\U00010428"), u"ΩŽ\U00010400");
  EXPECT_EQ(MRVWideLowerCase(u"ΩŽ"), u"ωž");
  // The Kelvin sign equals k when case is ignored.
  EXPECT_TRUE(MRVWideCharsEqual(U'\u212A', U'k', true));
  // Č and č in Windows-1250.
  EXPECT_TRUE(MRVAnsiCharsEqual(0xC8, 0xE8, true));
  EXPECT_FALSE(MRVAnsiCharsEqual(0xC8, 0xE8, false));
}
