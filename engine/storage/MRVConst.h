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

// Database file, file prefix, byte locks and free-space map
inline constexpr std::string_view FileNotOpenedText = "Error - database file is not opened.";
inline constexpr TMRVErrorDef ReadHeaderNotOpened{10459, FileNotOpenedText};
inline constexpr TMRVErrorDef WriteHeaderNotOpened{10460, FileNotOpenedText};
inline constexpr TMRVErrorDef ReadCryptoHeaderNotOpened{30436, FileNotOpenedText};
inline constexpr TMRVErrorDef WriteCryptoHeaderNotOpened{30437, FileNotOpenedText};
inline constexpr TMRVErrorDef ReadLockedBytesNotOpened{30441, FileNotOpenedText};
inline constexpr TMRVErrorDef WriteLockedBytesNotOpened{30443, FileNotOpenedText};
inline constexpr TMRVErrorDef ObjectIdNotOpened{30399, FileNotOpenedText};
inline constexpr TMRVErrorDef DatabaseLockedOnOpen{20230, "Database is locked"};
inline constexpr TMRVErrorDef DatabaseLockedOnAllocate{20231, "Database is locked"};
inline constexpr TMRVErrorDef DatabaseLockedOnRelease{20232, "Database is locked"};
inline constexpr TMRVErrorDef InvalidSignature{10470, "Invalid file format. Found signature: '%s', expected: '%s'"};
inline constexpr TMRVErrorDef InvalidDatabaseFormat{20237, "Invalid database format"};
inline constexpr TMRVErrorDef ObjectIdLocked{30401, "Cannot get NextObjectID. File area is Locked."};
inline constexpr TMRVErrorDef InvalidPageNo{10471, "Invalid PageNo = %d"};
inline constexpr TMRVErrorDef InvalidPageOffsetRead{10476, "Error - invalid page offset = %d, page size = %d"};
inline constexpr TMRVErrorDef InvalidPageOffsetWrite{10477, "Error - invalid page offset = %d, page size = %d"};
inline constexpr TMRVErrorDef UnknownPageType{30382, "Unknown Page Type: (%d)"};
inline constexpr TMRVErrorDef BlankFileName{30374, "Cannot create file with blank FileName"};
inline constexpr TMRVErrorDef CannotCreateFile{30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef CannotOpenFile{30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef CannotCloseFile{30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef CannotSetPosition{30372, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d"};
inline constexpr TMRVErrorDef CannotGetPosition{30373, "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef CannotGetSize{30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef CannotTruncate{30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef CannotFlush{30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef OperationOnClosedFile{30376, "Cannot perform this operation (%s) on a closed file"};
inline constexpr TMRVErrorDef OperationOnOpenedFile{30377, "Cannot perform this operation (%s) on a opened file"};
inline constexpr std::string_view FileReadText =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
inline constexpr std::string_view FileWriteText =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
inline constexpr TMRVErrorDef ReadDBHeaderFailed{10464, FileReadText};
inline constexpr TMRVErrorDef ReadCryptoHeaderFailed{30439, FileReadText};
inline constexpr TMRVErrorDef ReadLockedBytesFailed{30442, FileReadText};
inline constexpr TMRVErrorDef ReadObjectIdFailed{30400, FileReadText};
inline constexpr TMRVErrorDef ReadPageRegionFailed{10474, FileReadText};
inline constexpr TMRVErrorDef WriteDBHeaderFailed{10462, FileWriteText};
inline constexpr TMRVErrorDef WriteCryptoHeaderFailed{30438, FileWriteText};
inline constexpr TMRVErrorDef WriteLockedBytesFailed{30444, FileWriteText};
inline constexpr TMRVErrorDef WriteObjectIdFailed{30404, FileWriteText};
inline constexpr TMRVErrorDef InitObjectIdFailed{30406, FileWriteText};
inline constexpr TMRVErrorDef WritePageFailed{10469, FileWriteText};
inline constexpr TMRVErrorDef WritePageRegionFailed{10475, FileWriteText};
inline constexpr TMRVErrorDef WritePageStateFailed{20198, FileWriteText};
inline constexpr std::string_view WrongPageTypeText = "Wrong page type. Found '%s', but expecting: '%s'";
inline constexpr TMRVErrorDef WrongPageTypeSearch{30423, WrongPageTypeText};
inline constexpr TMRVErrorDef WrongPageTypePfsMark{30424, WrongPageTypeText};
inline constexpr TMRVErrorDef WrongPageTypeEamMark{30428, WrongPageTypeText};
inline constexpr TMRVErrorDef WrongPageTypeUsage{30430, WrongPageTypeText};
inline constexpr TMRVErrorDef WrongPageTypeLastUsed{30432, WrongPageTypeText};
inline constexpr TMRVErrorDef PageAlreadyUsed{30425, "Page: %d already used"};
inline constexpr TMRVErrorDef PageAlreadyFree{30427, "Page: %d already free"};
inline constexpr TMRVErrorDef PfsPageNotAddressable{30430, "Page: %d cannot be addressed. TotalPageCount=%d"};
inline constexpr TMRVErrorDef EamPageNotAddressable{30431, "Page: %d cannot be addressed. TotalPageCount=%d"};
inline constexpr TMRVErrorDef CannotDeleteSystemPage{30434, "Cannot delete PFS or EAM page. PageNo=%d"};
// (ours)
inline constexpr TMRVErrorDef InvalidPageSizeOnCreate{31200, "Invalid page size %d: a page holds 51 to 65535 bytes"};
inline constexpr TMRVErrorDef InvalidExtentSizeOnCreate{31201, "Invalid extent size %d: an extent holds 1 to 65535 pages"};
inline constexpr TMRVErrorDef ByteLockFailed{31202, "Cannot lock %d bytes at offset %d of file '%s'. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef ByteUnlockFailed{31203, "Cannot unlock %d bytes at offset %d of file '%s'. ErrorCode:%d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef FileLocksLost{31204, "The database file '%s' lost its locks when it was reopened and can no longer be written"};
inline constexpr TMRVErrorDef FileHeldByOther{31205, "Cannot replace or delete file '%s': it is open in another process"};
inline constexpr TMRVErrorDef ObjectIdsExhausted{31206, "No object identifier is left in this database (LastObjectID = %d)"};
inline constexpr TMRVErrorDef WriteToReadOnlyFile{31207, "Cannot write to file '%s': it is open read-only"};
inline constexpr TMRVErrorDef CannotDeleteFile{31208, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef CannotRenameFile{31209, "Cannot rename file '%s' to '%s' Error code: %d. ErrorMessage: %s"};
inline constexpr TMRVErrorDef TooManyPages{31210, "The database file cannot hold more than %d pages"};
inline constexpr std::string_view SharingViolationText = "The file is being used by another process";
inline constexpr std::string_view EndOfFileText = "Reached the end of the file";

}  // namespace errors
}  // namespace veltrane
