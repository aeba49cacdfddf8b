// The engine's text collation, the same on every machine: Windows-1250 and
// UTF-16 text compare by base letter first (č after c, š after s, ž after z),
// then by accents, then by case (lower case first); punctuation and digits
// are significant. Characters outside Windows-1250 follow all others in the
// order of their case-folded code points. Texts that are the same at all
// three levels are ordered by their code points, so only identical texts are
// equal; case-insensitive comparison drops the case level and orders the rest
// by folded code points, so texts are equal exactly when their case foldings
// are. The same text compares alike as 8-bit and as wide text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrane {

// < 0, 0, > 0 as a sorts before, with or after b.
int MRVCompareAnsiText(std::string_view a, std::string_view b, bool caseInsensitive);
int MRVCompareWideText(std::u16string_view a, std::u16string_view b, bool caseInsensitive);
// Wide text as little-endian code units at any alignment (record slots).
int MRVCompareWideBytes(const uint8_t* a, size_t unitsA, const uint8_t* b, size_t unitsB, bool caseInsensitive);

// Equality of single characters under the collation.
bool MRVAnsiCharsEqual(uint8_t a, uint8_t b, bool caseInsensitive);
bool MRVWideCharsEqual(char32_t a, char32_t b, bool caseInsensitive);

}  // namespace veltrane
