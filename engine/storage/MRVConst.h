// The engine's error table: every message text with the native code of the
// place that raises it. Raise sites name an entry from here, never a literal,
// so that a text and its code are kept in one place.
//
// Codes 31000 to 31999 belong to errors this engine adds to the classic set
// (platform services and checks that the classic engine did not make).
#pragma once

#include <cstdint>
#include <string_view>

namespace veltrane {

struct TMRVErrorDef {
  int32_t Code;
  std::string_view Text;
};

namespace errors {

// Memory manager
inline constexpr TMRVErrorDef InvalidPointer{30001, "Invalid pointer"};
inline constexpr TMRVErrorDef MemoryLimitExceeded{30004, "Memory limit exceeded (Limit = %d bytes)"};
inline constexpr TMRVErrorDef GetMemError{30015, "GetMem error: %s"};
inline constexpr TMRVErrorDef MemoryOverrun{30137, "Memory overrun detected"};
inline constexpr TMRVErrorDef CannotAllocateZero{30286, "Cannot allocate 0 bytes"};

// Bits array
inline constexpr TMRVErrorDef GetBitInvalidBitNo{10394, "Invalid bit no = %d, number of bits = %d"};
inline constexpr TMRVErrorDef SetBitInvalidBitNo{10395, "Invalid bit no = %d, number of bits = %d"};

// Bits array stream whose stored counts do not match its bits (ours)
inline constexpr TMRVErrorDef BitsArrayStreamDamaged{31011, "Damaged bits array: bit count = %d, set bits stored = %d, set bits found = %d"};

// Integer array (ours: the classic array did not check its indexes)
inline constexpr TMRVErrorDef IntegerArrayIndexOutOfRange{31010, "Integer array index out of range: index = %d, count = %d"};

// Platform services (ours)
inline constexpr TMRVErrorDef CharacterNotInCodePage{31001, "Character U+%.4x cannot be stored as Windows-1250 text"};
inline constexpr TMRVErrorDef InvalidUtf8{31002, "Invalid UTF-8 text at byte %d"};
inline constexpr TMRVErrorDef InvalidUtf16{31003, "Invalid UTF-16 text at character %d"};
inline constexpr TMRVErrorDef CannotCreateTempFile{31004, "Cannot create temporary file in '%s': %s"};
inline constexpr TMRVErrorDef RandomSourceFailed{31005, "Cannot read the system random source: %s"};
inline constexpr TMRVErrorDef TempFileIoError{31006, "Temporary file I/O error: %s"};

// Byte streams (ours)
inline constexpr TMRVErrorDef StreamReadPastEnd{31020, "Cannot read %d bytes at offset %d: the stream holds %d bytes"};

}  // namespace errors
}  // namespace veltrane
