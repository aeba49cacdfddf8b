/*
 * Converts between the engine's 8-bit code page, UTF-16 and UTF-8. A 128-entry table gives the
 * wide character of each high byte, bytes below 0x80 map to themselves, and the reverse direction
 * searches that table. Conversions to 8-bit text decode code points with NextUtf8 or NextUtf16 and
 * refuse any code point the table lacks. Conversions between UTF-8 and UTF-16 pass through code
 * points and reject malformed sequences and unpaired surrogates.
 */
#include "base/MRVCodePage.h"

#include <array>

#include "base/MRVExcept.h"

namespace veltrane {
namespace {

// Bytes 0x80 to 0xFF. The five bytes the code page leaves undefined map to the
// C1 control of the same number, so that every byte survives a round trip.
constexpr std::array<char16_t, 128> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

[[noreturn]] void RaiseNotInCodePage(char32_t c) { MRVRaise(errors::CharacterNotInCodePage, static_cast<uint32_t>(c)); }

// Picks 1 to 4 bytes by the code point's range; e.g. U+010D is below 0x800, so it gives 0xC4 (0xC0
// | 4) and 0x8D (0x80 | 0x0D).
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the code point at `i` and advances past it; raises on malformed input.
char32_t NextUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  const size_t start = i;
  // Every failure reports the offset where the sequence began, not the offset of the bad byte.
  auto fail = [&]() -> char32_t { MRVRaise(errors::InvalidUtf8, start); };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len;
  char32_t c;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return fail();
  }
  // A lead byte that promises more bytes than remain fails before any continuation byte is read.
  if (s.size() - i < len) return fail();
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return fail();
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms fail on the least code point their length may carry: C0 80 decodes to 0 with
  // length 2, which is below 0x80. Values past U+10FFFF and surrogate values fail too.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return fail();
  i += len;
  return c;
}

// Decodes the code point at `i` of UTF-16 text; raises on an unpaired surrogate.
char32_t NextUtf16(std::u16string_view s, size_t& i) {
  const char16_t c = s[i];
  if (c < 0xD800 || c > 0xDFFF) {
    ++i;
    return c;
  }
  // Only a high surrogate followed by a low one combines; e.g. D83D DE00 gives 0x10000 + (0x3D <<
  // 10) + 0x200 = U+1F600. A lone low surrogate, or a high one at the end, raises with its own
  // index.
  if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
    const char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    i += 2;
    return cp;
  }
  MRVRaise(errors::InvalidUtf16, i);
}

// Decodes `text` with `next` and maps each code point to its byte, refusing
// those the code page cannot hold.
template <class View, class Next>
std::string CodePointsToAnsi(View text, Next next) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = next(text, i);
    uint8_t b;
    // Code points above 0xFFFF are refused before the narrowing to char16_t, which would otherwise
    // cut them down to some other character.
    if (cp > 0xFFFF || !MRVWideCharToAnsi(static_cast<char16_t>(cp), b)) RaiseNotInCodePage(cp);
    out += static_cast<char>(b);
  }
  return out;
}

}  // namespace

// Bytes below 0x80 are their own code point, and the rest index kHigh from 0.
char16_t MRVAnsiCharToWide(uint8_t c) { return c < 0x80 ? static_cast<char16_t>(c) : kHigh[c - 0x80]; }

bool MRVWideCharToAnsi(char16_t c, uint8_t& out) {
  if (c < 0x80) {
    out = static_cast<uint8_t>(c);
    return true;
  }
  // A reverse table of 64K entries would cost more than this short search.
  for (size_t k = 0; k < kHigh.size(); ++k) {
    if (kHigh[k] == c) {
      // The table index is the byte minus 0x80, so the byte found is 0x80 + k.
      out = static_cast<uint8_t>(0x80 + k);
      return true;
    }
  }
  return false;
}

std::u16string MRVAnsiToWide(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char c : ansi) out += MRVAnsiCharToWide(static_cast<uint8_t>(c));
  return out;
}

// Maps each UTF-16 unit on its own, without decoding surrogate pairs, and stops at the first unit
// with no byte.
bool MRVTryWideToAnsi(std::u16string_view wide, std::string& out) {
  out.clear();
  out.reserve(wide.size());
  for (char16_t c : wide) {
    uint8_t b;
    if (!MRVWideCharToAnsi(c, b)) return false;
    out += static_cast<char>(b);
  }
  return true;
}

// Both conversions to 8-bit text share CodePointsToAnsi and differ only in their decoder.
std::string MRVWideToAnsi(std::u16string_view wide) { return CodePointsToAnsi(wide, NextUtf16); }

std::string MRVAnsiToUtf8(std::string_view ansi) {
  std::string out;
  // The extra quarter is room for high bytes, each of which expands to two or three UTF-8 bytes.
  out.reserve(ansi.size() + ansi.size() / 4);
  for (char c : ansi) {
    // The code page keeps the ASCII characters where UTF-8 has them.
    if (static_cast<uint8_t>(c) < 0x80) out.push_back(c);
    else AppendUtf8(out, MRVAnsiCharToWide(static_cast<uint8_t>(c)));
  }
  return out;
}

std::string MRVUtf8ToAnsi(std::string_view utf8) { return CodePointsToAnsi(utf8, NextUtf8); }

std::u16string MRVUtf8ToWide(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = NextUtf8(utf8, i);
    // Code points past U+FFFF split into a pair: U+1F600 less 0x10000 is 0xF600, giving D800 +
    // 0x3D = D83D and DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string MRVWideToUtf8(std::u16string_view wide) {
  std::string out;
  // Two bytes per unit is only an estimate; longer output just grows the string.
  out.reserve(wide.size() * 2);
  for (size_t i = 0; i < wide.size();) AppendUtf8(out, NextUtf16(wide, i));
  return out;
}

}  // namespace veltrane
