/*
 * Compares 8-bit and UTF-16 text under the engine collation by turning each character into a TKey
 * of weights and then comparing the two texts one level at a time. 8-bit characters take their
 * weights from kAnsiWeights. Wide characters that have a code-page byte take that byte's key, so
 * the same text gets the same keys in either form, and all others fall back to weights built from
 * their folded code point. Both entry points first skip the common leading units.
 */
#include "base/MRVCollation.h"

#include <cstring>

#include "base/MRVCodePage.h"
#include "base/MRVCollationTables.h"
#include "base/MRVStrUtils.h"

namespace veltrane {
namespace {

using collation::kAnsiWeights;

// The weights of one character at every level.
struct TKey {
  uint32_t Primary;
  uint32_t Secondary;
  uint32_t Tertiary;
  uint32_t Fold;  // folded code point: the last level of case-insensitive order
  uint32_t Raw;   // code point: the last level of case-sensitive order
};

// Raw code points of Windows-1250 bytes.
struct TAnsiCodePoints {
  char16_t Cp[256];
  TAnsiCodePoints() {
    for (int b = 0; b < 256; ++b) Cp[b] = MRVAnsiCharToWide(static_cast<uint8_t>(b));
  }
};
const TAnsiCodePoints& AnsiCodePoints() {
  static const TAnsiCodePoints table;
  return table;
}

TKey AnsiKey(uint8_t b) {
  const auto& w = kAnsiWeights[b];
  return {w.Primary, w.Secondary, w.Tertiary, w.Fold, AnsiCodePoints().Cp[b]};
}

// The Windows-1250 byte of a code point; 0 when it has none.
uint8_t AnsiByteOf(uint32_t cp) {
  // Only the two ranges that the reverse tables cover can have a byte; everything else answers 0,
  // which WideKey reads as no byte.
  if (cp < 0x300) return collation::kWideToAnsi0000[cp];
  if (cp >= 0x2000 && cp < 0x2200) return collation::kWideToAnsi2000[cp - 0x2000];
  return 0;
}

TKey WideKey(uint32_t cp) {
  if (const uint8_t b = AnsiByteOf(cp)) return AnsiKey(b);
  const uint32_t f = MRVFoldCodePoint(cp);
  // Outside the code page, a character equal to its own folding takes case weight 0 and sorts
  // before one that folds to something else, which takes 1.
  const uint32_t case_ = f != cp ? 1 : 0;
  // A character whose folding has a byte shares that byte's base and accent weights, so it sorts
  // among the code-page letters.
  if (const uint8_t fb = AnsiByteOf(f)) return {kAnsiWeights[fb].Primary, kAnsiWeights[fb].Secondary, case_, f, cp};
  // Otherwise the primary weight is kFallbackPrimaryBase plus the folded code point, and the
  // accent weight is 0.
  return {collation::kFallbackPrimaryBase + f, 0, case_, f, cp};
}

struct TAnsiText {
  const uint8_t* P;
  size_t N;
  size_t Pos = 0;
  bool Next(TKey& k) {
    if (Pos >= N) return false;
    k = AnsiKey(P[Pos++]);
    return true;
  }
};

struct TWideText {
  const uint8_t* P;  // little-endian code units
  size_t N;          // in units
  size_t Pos = 0;
  uint16_t Unit(size_t i) const {
    uint16_t u;
    std::memcpy(&u, P + 2 * i, 2);
    return u;
  }
  bool Next(TKey& k) {
    if (Pos >= N) return false;
    uint32_t c = Unit(Pos++);
    // A high surrogate joins the next unit only when that unit is a low surrogate; a lone
    // surrogate is keyed as its own code unit.
    if (c >= 0xD800 && c < 0xDC00 && Pos < N) {
      const uint32_t lo = Unit(Pos);
      if (lo >= 0xDC00 && lo < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00), ++Pos;
    }
    k = WideKey(c);
    return true;
  }
};

template <class Text>
int CompareLevels(Text a0, Text b0, bool caseInsensitive) {
  // Level by level over the whole texts; each pass decodes again, so nothing
  // is allocated.
  const int levels = caseInsensitive ? 3 : 4;
  for (int level = 0; level < levels; ++level) {
    Text a = a0, b = b0;
    TKey ka, kb;
    for (;;) {
      const bool ha = a.Next(ka), hb = b.Next(kb);
      if (!ha || !hb) {
        // A text that runs out first sorts first at that level, whatever later levels would say;
        // e.g. "ab" against "abc" answers -1 at level 0.
        if (ha != hb) return ha ? 1 : -1;
        break;
      }
      uint32_t x, y;
      // Case-insensitive comparison runs levels 0 to 2 but maps level 2 to the folded code points,
      // so tertiary weights are never compared; case-sensitive comparison runs all four, ending
      // with raw code points.
      switch (caseInsensitive && level == 2 ? 3 : level) {
        case 0: x = ka.Primary, y = kb.Primary; break;
        case 1: x = ka.Secondary, y = kb.Secondary; break;
        case 2: x = ka.Tertiary, y = kb.Tertiary; break;
        default: x = caseInsensitive ? ka.Fold : ka.Raw, y = caseInsensitive ? kb.Fold : kb.Raw; break;
      }
      // The first differing weight decides, so a later level is reached only when every key of all
      // earlier levels matched.
      if (x != y) return x < y ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace

int MRVCompareAnsiText(std::string_view a, std::string_view b, bool caseInsensitive) {
  // A common beginning weighs the same at every level: skip it.
  size_t k = 0;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  while (k < n && a[k] == b[k]) ++k;
  // Identical texts answer 0 without building any key.
  if (k == a.size() && k == b.size()) return 0;
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data()) + k;
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data()) + k;
  return CompareLevels(TAnsiText{pa, a.size() - k}, TAnsiText{pb, b.size() - k}, caseInsensitive);
}

int MRVCompareWideBytes(const uint8_t* a, size_t unitsA, const uint8_t* b, size_t unitsB, bool caseInsensitive) {
  size_t k = 0;
  const size_t n = unitsA < unitsB ? unitsA : unitsB;
  while (k < n && a[2 * k] == b[2 * k] && a[2 * k + 1] == b[2 * k + 1]) ++k;
  if (k == unitsA && k == unitsB) return 0;
  // Never start inside a surrogate pair.
  if (k > 0) {
    uint16_t prev;
    std::memcpy(&prev, a + 2 * (k - 1), 2);
    // If the shared prefix ends on a high surrogate, k backs up one unit so that the pair is
    // decoded whole; e.g. D83D DE00 against D83D DE01 share one unit, so k drops to 0.
    if (prev >= 0xD800 && prev < 0xDC00) --k;
  }
  return CompareLevels(TWideText{a + 2 * k, unitsA - k}, TWideText{b + 2 * k, unitsB - k}, caseInsensitive);
}

int MRVCompareWideText(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
  static_assert(sizeof(char16_t) == 2);
  return MRVCompareWideBytes(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                             reinterpret_cast<const uint8_t*>(b.data()), b.size(), caseInsensitive);
}

bool MRVAnsiCharsEqual(uint8_t a, uint8_t b, bool caseInsensitive) {
  // Under case-insensitivity, two different bytes are equal when their folded code points match;
  // the wide form below compares MRVFoldCodePoint results instead.
  return a == b || (caseInsensitive && kAnsiWeights[a].Fold == kAnsiWeights[b].Fold);
}

bool MRVWideCharsEqual(char32_t a, char32_t b, bool caseInsensitive) {
  return a == b || (caseInsensitive && MRVFoldCodePoint(a) == MRVFoldCodePoint(b));
}

}  // namespace veltrane
