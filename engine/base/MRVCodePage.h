// 8-bit text of the engine is Windows-1250, whatever the machine's locale:
// Slovenian letters take one byte each. These convert it to and from UTF-16
// (the engine's wide text) and UTF-8 (the program's and the messages' text).
// A character that Windows-1250 cannot hold is refused with an engine error,
// never replaced by '?'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane {

char16_t MRVAnsiCharToWide(uint8_t c);
// Answers false when `c` has no Windows-1250 byte.
bool MRVWideCharToAnsi(char16_t c, uint8_t& out);

std::u16string MRVAnsiToWide(std::string_view ansi);
std::string MRVWideToAnsi(std::u16string_view wide);
// As MRVWideToAnsi, answering false (and `out` unspecified) instead of raising.
bool MRVTryWideToAnsi(std::u16string_view wide, std::string& out);

std::string MRVAnsiToUtf8(std::string_view ansi);
std::string MRVUtf8ToAnsi(std::string_view utf8);

// Malformed UTF-8 and unpaired surrogates raise an engine error.
std::u16string MRVUtf8ToWide(std::string_view utf8);
std::string MRVWideToUtf8(std::u16string_view wide);

}  // namespace veltrane
