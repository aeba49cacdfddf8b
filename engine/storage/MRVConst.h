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


// Data types and values
inline constexpr TMRVErrorDef ValueIsNull{30016, "Value is Null"};
inline constexpr TMRVErrorDef BufferSizeExceeded{20056, "Buffer size exceeded"};
inline constexpr TMRVErrorDef UnknownDataTypeSize{30050, "Unknown DataType: '%s'"};
inline constexpr TMRVErrorDef UnknownDatasetKind{30289, "Unknown DataType: '%s'"};
inline constexpr TMRVErrorDef CastFailed{30051, "Cannot cast from '%s' to '%s'"};
inline constexpr TMRVErrorDef CannotCast{30052, "Cannot cast from '%s' to '%s'"};
inline constexpr TMRVErrorDef CannotCopyData{30054, "Cannot copy data into new memory"};
inline constexpr TMRVErrorDef UnsupportedVariantKind{30113, "Unsupported Variant Type %s"};
inline constexpr TMRVErrorDef UnsupportedVariantType{30114, "Unsupported Variant Type %s"};
inline constexpr TMRVErrorDef CannotInvertValue{30123, "Cannot invert value with non-numeric type '%s'"};
inline constexpr TMRVErrorDef NonNumericAdd{30124, "Non-numeric argument in numeric operator '%s'"};
inline constexpr TMRVErrorDef NonNumericSub{30125, "Non-numeric argument in numeric operator '%s'"};
inline constexpr TMRVErrorDef NonNumericMul{30126, "Non-numeric argument in numeric operator '%s'"};
inline constexpr TMRVErrorDef NonNumericDiv{30127, "Non-numeric argument in numeric operator '%s'"};
inline constexpr TMRVErrorDef DivisionError{30128, "Division error: %s"};
inline constexpr TMRVErrorDef CannotCompareTypes{30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'"};
inline constexpr TMRVErrorDef UnknownCollationResult{30045, "Unknown return code: %d"};
inline constexpr TMRVErrorDef UnknownWideCollationResult{30046, "Unknown return code of the wide text collation: %d"};
inline constexpr TMRVErrorDef CannotCompareType{30047, "Unknown DataType: '%s'"};
inline constexpr TMRVErrorDef CompareValueIsNull{30140, "Value is Null"};
inline constexpr TMRVErrorDef AmPmExpected{30129, "AM/PM word expected, but '%s' found"};
inline constexpr TMRVErrorDef UnsupportedAdvancedType{30007, "Unsupported data type '%s'"};
inline constexpr TMRVErrorDef UnsupportedBaseType{30008, "Unsupported data type '%s'"};

// Data types and values (ours)
inline constexpr TMRVErrorDef IntegerOverflow{31100, "Integer overflow"};
inline constexpr TMRVErrorDef DivisionByZero{31101, "Division by zero"};
inline constexpr TMRVErrorDef FloatDivisionByZero{31102, "Floating point division by zero"};
inline constexpr TMRVErrorDef FloatInvalidOperation{31103, "Invalid floating point operation"};
inline constexpr TMRVErrorDef FloatOverflow{31104, "Floating point overflow"};
inline constexpr TMRVErrorDef DateDoesNotMatchFormat{31105, "'%s' is not a valid date for the format '%s'"};
inline constexpr TMRVErrorDef RecordBufferTooSmall{31106, "Record buffer of %d bytes is too small: the record needs %d bytes"};
inline constexpr TMRVErrorDef ValueSizeInvalid{31107, "Invalid size %d of a '%s' value"};
inline constexpr TMRVErrorDef BlobFieldValue{31108, "Field %d is a BLOB field: its value is kept in BLOB storage, not in the record"};
inline constexpr TMRVErrorDef DateTimeNumberOutOfRange{31109, "Date-time number out of range"};

}  // namespace errors
}  // namespace veltrane
