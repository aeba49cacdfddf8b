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

// An entry pairs a native code with its message text and is built with braces at compile time, so
// the whole table is constant data. Several entries share one text constant and differ only in
// code, which is then the only way to tell which raise site failed. Being inline constexpr, each
// entry has a single definition however many sources include the header.
struct TMRVErrorDef {
  // The native number reported with the text. It is 0 where the message is shown alone, and
  // negative in EngineErrorTexts, where the code is printed in front of the text.
  int32_t Code;
  // A view of a string literal or of one of the shared text constants, so it refers to static
  // storage and stays valid for the program's life. It may hold printf-style conversions that the
  // raise site fills in the order they appear.
  std::string_view Text;
};

namespace errors {

// Memory manager
inline constexpr TMRVErrorDef InvalidPointer{30001, "Invalid pointer"};
// The single %d is the limit in bytes: a limit of 1048576 gives "Memory limit exceeded (Limit =
// 1048576 bytes)".
inline constexpr TMRVErrorDef MemoryLimitExceeded{30004, "Memory limit exceeded (Limit = %d bytes)"};
// The %s carries the reason the allocation failed, as a text.
inline constexpr TMRVErrorDef GetMemError{30015, "GetMem error: %s"};
// Has no conversions, so the raise site passes no arguments.
inline constexpr TMRVErrorDef MemoryOverrun{30137, "Memory overrun detected"};
// Has no conversions either; only the request for a size of zero selects it.
inline constexpr TMRVErrorDef CannotAllocateZero{30286, "Cannot allocate 0 bytes"};

// Bits array
inline constexpr TMRVErrorDef GetBitInvalidBitNo{10394, "Invalid bit no = %d, number of bits = %d"};
// Same text as the read check, but a different code for the write side. The arguments are the bit
// number, then the bit count: bit 40 of a 32-bit array reads "Invalid bit no = 40, number of bits
// = 32".
inline constexpr TMRVErrorDef SetBitInvalidBitNo{10395, "Invalid bit no = %d, number of bits = %d"};

// Bits array stream whose stored counts do not match its bits (ours)
inline constexpr TMRVErrorDef BitsArrayStreamDamaged{31011, "Damaged bits array: bit count = %d, set bits stored = %d, set bits found = %d"};

// Integer array (ours: the classic array did not check its indexes)
inline constexpr TMRVErrorDef IntegerArrayIndexOutOfRange{31010, "Integer array index out of range: index = %d, count = %d"};

// Platform services (ours)
inline constexpr TMRVErrorDef CharacterNotInCodePage{31001, "Character U+%.4x cannot be stored as Windows-1250 text"};
// The %d is the offset of the first bad byte from the start of the text.
inline constexpr TMRVErrorDef InvalidUtf8{31002, "Invalid UTF-8 text at byte %d"};
// The %d counts characters (UTF-16 units), not bytes.
inline constexpr TMRVErrorDef InvalidUtf16{31003, "Invalid UTF-16 text at character %d"};
// The folder comes first and the system's message second, so both strings must be passed in that
// order.
inline constexpr TMRVErrorDef CannotCreateTempFile{31004, "Cannot create temporary file in '%s': %s"};
// The %s is the system's reason for the failed read.
inline constexpr TMRVErrorDef RandomSourceFailed{31005, "Cannot read the system random source: %s"};
// One %s carries the whole system message; the offset and the operation are not part of the text.
inline constexpr TMRVErrorDef TempFileIoError{31006, "Temporary file I/O error: %s"};

// Byte streams (ours)
inline constexpr TMRVErrorDef StreamReadPastEnd{31020, "Cannot read %d bytes at offset %d: the stream holds %d bytes"};

// Database file, file prefix, byte locks and free-space map
inline constexpr std::string_view FileNotOpenedText = "Error - database file is not opened.";
// The first of seven entries in this group sharing FileNotOpenedText. With no conversions and one
// wording, only the code distinguishes reading the header, writing it, the crypto header, the
// locked bytes and the object identifier.
inline constexpr TMRVErrorDef ReadHeaderNotOpened{10459, FileNotOpenedText};
// Write side of the header check; same text, different code.
inline constexpr TMRVErrorDef WriteHeaderNotOpened{10460, FileNotOpenedText};
// Crypto header read; the code alone marks it apart from the plain header.
inline constexpr TMRVErrorDef ReadCryptoHeaderNotOpened{30436, FileNotOpenedText};
// Crypto header write.
inline constexpr TMRVErrorDef WriteCryptoHeaderNotOpened{30437, FileNotOpenedText};
// Read of the locked bytes region.
inline constexpr TMRVErrorDef ReadLockedBytesNotOpened{30441, FileNotOpenedText};
// Write of the locked bytes region.
inline constexpr TMRVErrorDef WriteLockedBytesNotOpened{30443, FileNotOpenedText};
// Object identifier access on a file that is not open.
inline constexpr TMRVErrorDef ObjectIdNotOpened{30399, FileNotOpenedText};
// Three entries with the same text; the code tells whether the lock was met on open, on allocation
// or on release.
inline constexpr TMRVErrorDef DatabaseLockedOnOpen{20230, "Database is locked"};
// The allocation step's code for the shared "Database is locked" text.
inline constexpr TMRVErrorDef DatabaseLockedOnAllocate{20231, "Database is locked"};
// The release step's code for the shared "Database is locked" text.
inline constexpr TMRVErrorDef DatabaseLockedOnRelease{20232, "Database is locked"};
// The found signature comes first, then the expected one, both as strings.
inline constexpr TMRVErrorDef InvalidSignature{10470, "Invalid file format. Found signature: '%s', expected: '%s'"};
// No conversions; it reports a format check without details.
inline constexpr TMRVErrorDef InvalidDatabaseFormat{20237, "Invalid database format"};
// No conversions; the text names the locked area itself.
inline constexpr TMRVErrorDef ObjectIdLocked{30401, "Cannot get NextObjectID. File area is Locked."};
// The %d is the page number that was refused.
inline constexpr TMRVErrorDef InvalidPageNo{10471, "Invalid PageNo = %d"};
// The offset, then the page size: an offset of 5000 in a 4096-byte page reads "invalid page offset
// = 5000, page size = 4096".
inline constexpr TMRVErrorDef InvalidPageOffsetRead{10476, "Error - invalid page offset = %d, page size = %d"};
// Write side of the offset check, with the same two arguments in the same order.
inline constexpr TMRVErrorDef InvalidPageOffsetWrite{10477, "Error - invalid page offset = %d, page size = %d"};
// The %d is the numeric page type that was met.
inline constexpr TMRVErrorDef UnknownPageType{30382, "Unknown Page Type: (%d)"};
// No conversions; only an empty name selects it.
inline constexpr TMRVErrorDef BlankFileName{30374, "Cannot create file with blank FileName"};
// Three arguments: the file name, the numeric system error and the system's message. The same
// order holds for the open and close entries below.
inline constexpr TMRVErrorDef CannotCreateFile{30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s"};
// Same arguments as CannotCreateFile.
inline constexpr TMRVErrorDef CannotOpenFile{30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s"};
// Same arguments as CannotCreateFile.
inline constexpr TMRVErrorDef CannotCloseFile{30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s"};
// Four arguments in this order: the target position, the file name, the current position and the
// file size. The name sits second here, not first as in most file entries.
inline constexpr TMRVErrorDef CannotSetPosition{30372, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d"};
// The file name, the system error number and the system's message.
inline constexpr TMRVErrorDef CannotGetPosition{30373, "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s"};
// The same three arguments as CannotGetPosition.
inline constexpr TMRVErrorDef CannotGetSize{30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};
// The file name, the target size, then the system error and message.
inline constexpr TMRVErrorDef CannotTruncate{30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s"};
// The file name, the system error number and the system's message.
inline constexpr TMRVErrorDef CannotFlush{30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s"};
// The %s names the operation that was refused.
inline constexpr TMRVErrorDef OperationOnClosedFile{30376, "Cannot perform this operation (%s) on a closed file"};
// Counterpart of the closed-file entry for operations that need a closed file.
inline constexpr TMRVErrorDef OperationOnOpenedFile{30377, "Cannot perform this operation (%s) on a opened file"};
// Seven conversions: name, requested position, count, current position, file size, error code and
// message. Each entry built on this text, including the journal entries further down, must be
// given all seven in this order.
inline constexpr std::string_view FileReadText =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
// Same seven arguments as FileReadText, for the write side.
inline constexpr std::string_view FileWriteText =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. ErrorMessage: %s";
// The read entries below share FileReadText, so only the code tells which region (header, crypto
// header, locked bytes, object identifier or page region) was being read.
inline constexpr TMRVErrorDef ReadDBHeaderFailed{10464, FileReadText};
inline constexpr TMRVErrorDef ReadCryptoHeaderFailed{30439, FileReadText};
inline constexpr TMRVErrorDef ReadLockedBytesFailed{30442, FileReadText};
inline constexpr TMRVErrorDef ReadObjectIdFailed{30400, FileReadText};
inline constexpr TMRVErrorDef ReadPageRegionFailed{10474, FileReadText};
// The write counterparts, again told apart only by code.
inline constexpr TMRVErrorDef WriteDBHeaderFailed{10462, FileWriteText};
inline constexpr TMRVErrorDef WriteCryptoHeaderFailed{30438, FileWriteText};
inline constexpr TMRVErrorDef WriteLockedBytesFailed{30444, FileWriteText};
inline constexpr TMRVErrorDef WriteObjectIdFailed{30404, FileWriteText};
// Writing the first object identifier uses the write text, with its own code.
inline constexpr TMRVErrorDef InitObjectIdFailed{30406, FileWriteText};
inline constexpr TMRVErrorDef WritePageFailed{10469, FileWriteText};
inline constexpr TMRVErrorDef WritePageRegionFailed{10475, FileWriteText};
// The write of a page's state, with the same seven arguments as the other write entries.
inline constexpr TMRVErrorDef WritePageStateFailed{20198, FileWriteText};
// The found page type comes first, then the expected one, both as strings.
inline constexpr std::string_view WrongPageTypeText = "Wrong page type. Found '%s', but expecting: '%s'";
// The entries below share this text; the code tells which free-space operation met the wrong page.
inline constexpr TMRVErrorDef WrongPageTypeSearch{30423, WrongPageTypeText};
inline constexpr TMRVErrorDef WrongPageTypePfsMark{30424, WrongPageTypeText};
inline constexpr TMRVErrorDef WrongPageTypeEamMark{30428, WrongPageTypeText};
inline constexpr TMRVErrorDef WrongPageTypeUsage{30430, WrongPageTypeText};
inline constexpr TMRVErrorDef WrongPageTypeLastUsed{30432, WrongPageTypeText};
// The %d is the page number.
inline constexpr TMRVErrorDef PageAlreadyUsed{30425, "Page: %d already used"};
// The %d is the page number that is already free.
inline constexpr TMRVErrorDef PageAlreadyFree{30427, "Page: %d already free"};
// The page number, then the total page count.
inline constexpr TMRVErrorDef PfsPageNotAddressable{30430, "Page: %d cannot be addressed. TotalPageCount=%d"};
// Same two arguments as the PFS entry, for the other map.
inline constexpr TMRVErrorDef EamPageNotAddressable{30431, "Page: %d cannot be addressed. TotalPageCount=%d"};
// The %d is the page number of the system page that was refused.
inline constexpr TMRVErrorDef CannotDeleteSystemPage{30434, "Cannot delete PFS or EAM page. PageNo=%d"};
// (ours)
inline constexpr TMRVErrorDef InvalidPageSizeOnCreate{31200, "Invalid page size %d: a page holds 51 to 65535 bytes"};
// The %d is the extent size that was asked for, checked against the range in the text.
inline constexpr TMRVErrorDef InvalidExtentSizeOnCreate{31201, "Invalid extent size %d: an extent holds 1 to 65535 pages"};
// The byte count comes before the offset, then the file name, the system error and the message:
// five arguments in all.
inline constexpr TMRVErrorDef ByteLockFailed{31202, "Cannot lock %d bytes at offset %d of file '%s'. ErrorCode:%d. ErrorMessage: %s"};
// The unlock side, with the same five arguments in the same order.
inline constexpr TMRVErrorDef ByteUnlockFailed{31203, "Cannot unlock %d bytes at offset %d of file '%s'. ErrorCode:%d. ErrorMessage: %s"};
// The %s is the file name.
inline constexpr TMRVErrorDef FileLocksLost{31204, "The database file '%s' lost its locks when it was reopened and can no longer be written"};
// The %s is the file that could not be replaced or deleted.
inline constexpr TMRVErrorDef FileHeldByOther{31205, "Cannot replace or delete file '%s': it is open in another process"};
// The %d is the last identifier handed out.
inline constexpr TMRVErrorDef ObjectIdsExhausted{31206, "No object identifier is left in this database (LastObjectID = %d)"};
// The %s is the file that was opened read-only.
inline constexpr TMRVErrorDef WriteToReadOnlyFile{31207, "Cannot write to file '%s': it is open read-only"};
// The file name, the system error number and the system's message.
inline constexpr TMRVErrorDef CannotDeleteFile{31208, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s"};
// Two names (old, then new) before the error number and message.
inline constexpr TMRVErrorDef CannotRenameFile{31209, "Cannot rename file '%s' to '%s' Error code: %d. ErrorMessage: %s"};
// The %d is the page limit.
inline constexpr TMRVErrorDef TooManyPages{31210, "The database file cannot hold more than %d pages"};
// These two are bare texts, not TMRVErrorDef entries: they have no code of their own and cannot be
// raised as an entry by themselves.
inline constexpr std::string_view SharingViolationText = "The file is being used by another process";
inline constexpr std::string_view EndOfFileText = "Reached the end of the file";

// Client components (session, database, dataset and query). The database and
// session checks raise the dataset layer's database error, which shows its
// text alone: those entries carry no native code (0).
inline constexpr TMRVErrorDef DatabaseNameMissing{0, "Database name missing"};
// A fixed text with code 0.
inline constexpr TMRVErrorDef DatabaseOpenError{0, "Database open error"};
inline constexpr TMRVErrorDef CannotCreateDatabase{0, "Cannot create database"};
// These state checks carry no arguments.
inline constexpr TMRVErrorDef DatabaseIsOpen{0, "Cannot perform this operation on an open database"};
inline constexpr TMRVErrorDef DatabaseIsClosed{0, "Cannot perform this operation on a closed database"};
inline constexpr TMRVErrorDef DatabaseInTransaction{0, "Database is already within a transaction"};
inline constexpr TMRVErrorDef HandleOwnedByOtherSession{0, "Database handle owned by a different session"};
// The %s is the name already in use.
inline constexpr TMRVErrorDef DuplicateDatabaseName{0, "Duplicate database name '%s'"};
// The %s is the file name that was looked for.
inline constexpr TMRVErrorDef DatabaseFileDoesNotExist{0, "Database file '%s' does not exist"};
inline constexpr TMRVErrorDef SessionNameMissing{0, "Session name missing"};
// The %s is the session name already in use.
inline constexpr TMRVErrorDef DuplicateSessionName{0, "Duplicate session name '%s'"};
inline constexpr TMRVErrorDef CircularDataLink{0, "Circular datalinks are not allowed"};
inline constexpr TMRVErrorDef SessionIsActive{0, "Cannot perform this operation on an active session"};
inline constexpr TMRVErrorDef AutoSessionNameEnabled{0, "Cannot modify SessionName while AutoSessionName is enabled"};
// Unlike DatabaseNameMissing, this wording speaks of the property being blank.
inline constexpr TMRVErrorDef DatabaseNameBlank{0, "DatabaseName property is blank"};
inline constexpr TMRVErrorDef DatasetNotOpened{0, "Dataset is not opened"};
inline constexpr TMRVErrorDef DatasetNotInEditMode{0, "Dataset is not in insert or edit mode"};
// Close in wording to DatasetNotInEditMode; with code 0 for both, the wording is the only thing
// that tells them apart.
inline constexpr TMRVErrorDef DatasetFieldNotInEditMode{0, "Dataset not in edit or insert mode"};
// The dataset layer's own checks (no native code either)
inline constexpr TMRVErrorDef ParameterNotFound{0, "Parameter '%s' not found"};
// The %s is the field name that was asked for.
inline constexpr TMRVErrorDef FieldNotFound{0, "Field '%s' not found"};
inline constexpr TMRVErrorDef DatasetIsClosed{0, "Cannot perform this operation on a closed dataset"};
inline constexpr TMRVErrorDef DatasetIsOpen{0, "Cannot perform this operation on an open dataset"};
// The %s is the text that failed to convert; the two entries below take the same argument.
inline constexpr TMRVErrorDef NotAnInteger{0, "'%s' is not a valid integer value"};
inline constexpr TMRVErrorDef NotAFloat{0, "'%s' is not a valid floating point value"};
inline constexpr TMRVErrorDef NotADateTime{0, "'%s' is not a valid date and time"};
// The field name, then the type name.
inline constexpr TMRVErrorDef CannotAccessFieldAs{0, "Cannot access field '%s' as type %s"};
// Engine-side checks of the client components
inline constexpr TMRVErrorDef ErrorCreatingTableHandle{20001, "Error creating table handle"};
inline constexpr TMRVErrorDef InvalidSessionName{20002, "Invalid session name '%s'"};
inline constexpr TMRVErrorDef EngineNotInitialized{20007, "Database Engine is not initialized"};
// Same text as NoSQLStatementPrepare; the code tells execution from preparation.
inline constexpr TMRVErrorDef NoSQLStatementExec{20034, "No SQL statement available"};
inline constexpr TMRVErrorDef NoSQLStatementPrepare{30142, "No SQL statement available"};
// Same text as DatasetIsOpen, but with a native code.
inline constexpr TMRVErrorDef PrepareOpenDataset{30141, "Cannot perform this operation on an open dataset"};
inline constexpr TMRVErrorDef CannotRetrieveRecord{10026, "Cannot retrieve record"};
inline constexpr TMRVErrorDef DatasetReadOnly{10106, "Dataset is in read only mode"};
// No arguments; the text itself states the rule.
inline constexpr TMRVErrorDef MaxConnectionsNotPositive{20274, "MaxConnections value must be positive ( >= 0)"};
inline constexpr TMRVErrorDef UnknownDataType{30289, "Unknown DataType: '%s'"};
// Same text as NilDatabaseHandle, written as a literal; the code tells a missing cursor from a
// missing database handle.
inline constexpr TMRVErrorDef NilCursor{10007, "Nil pointer occured"};
inline constexpr TMRVErrorDef NilDatabaseHandle{10008, "Nil pointer occured"};
// The cursor's record-level outcomes, shown as "Veltrane Engine Error # ",
// the code, a blank and the text (-8 carries the cursor's own message).
inline constexpr std::string_view EngineErrorPrefix = "Veltrane Engine Error # ";
// Thirteen entries, codes -1 to -13 in order, so code c sits at index -c - 1. For example, -12 is
// at index 11 and shows as "Veltrane Engine Error # -12 Record is locked". A code outside -1..-13
// has no entry in this table.
inline constexpr TMRVErrorDef EngineErrorTexts[] = {
    {-1, "Error adding record"},
    {-2, "Error updating record"},
    {-3, "Error deleting record"},
    {-4, "Error updating record - record was modified by another process"},
    {-5, "Error deleting record - record was modified by another process"},
    {-6, "Error updating record - record was deleted by another process"},
    {-7, "Error deleting record - record was deleted by another process"},
    {-8, ""},
    {-9, "Cannot update record in temporary mode"},
    {-10, "Cannot delete record in temporary mode"},
    {-11, "Cannot cancel operation in temporary mode"},
    {-12, "Record is locked"},
    {-13, "Table is locked"},
};
// Ours: operations whose engine part is not built into this program yet,
// values that do not fit, and the program's own start-up checks
inline constexpr TMRVErrorDef EngineNotAvailable{31300, "The database engine cannot run this operation yet: %s"};
// The %s is the parameter name.
inline constexpr TMRVErrorDef ParameterNotBound{31301, "Parameter '%s' has no value"};
// The day number, then the millisecond within the day.
inline constexpr TMRVErrorDef InvalidTimeStamp{31302, "Invalid date and time: day %d, millisecond %d"};
// The %s is the folder path.
inline constexpr TMRVErrorDef DataFolderNotCreated{31303, "Cannot create the data folder '%s'"};
// No arguments are passed.
inline constexpr TMRVErrorDef UnknownEngineErrorCode{31304, "Unknown engine error code"};


// Data types and values
inline constexpr TMRVErrorDef ValueIsNull{30016, "Value is Null"};
inline constexpr TMRVErrorDef BufferSizeExceeded{20056, "Buffer size exceeded"};
// Same wording as UnknownDataType and CannotCompareType; each has its own code.
inline constexpr TMRVErrorDef UnknownDataTypeSize{30050, "Unknown DataType: '%s'"};
// The source type name, then the target type name. CannotCast uses the same text and order.
inline constexpr TMRVErrorDef CastFailed{30051, "Cannot cast from '%s' to '%s'"};
inline constexpr TMRVErrorDef CannotCast{30052, "Cannot cast from '%s' to '%s'"};
inline constexpr TMRVErrorDef CannotCopyData{30054, "Cannot copy data into new memory"};
// Two codes share this text; each takes the variant type as a string.
inline constexpr TMRVErrorDef UnsupportedVariantKind{30113, "Unsupported Variant Type %s"};
inline constexpr TMRVErrorDef UnsupportedVariantType{30114, "Unsupported Variant Type %s"};
// The %s is the type name of the operand.
inline constexpr TMRVErrorDef CannotInvertValue{30123, "Cannot invert value with non-numeric type '%s'"};
// The four operator entries share one text, and the %s receives the operator. Each operator has
// its own code.
inline constexpr TMRVErrorDef NonNumericAdd{30124, "Non-numeric argument in numeric operator '%s'"};
inline constexpr TMRVErrorDef NonNumericSub{30125, "Non-numeric argument in numeric operator '%s'"};
inline constexpr TMRVErrorDef NonNumericMul{30126, "Non-numeric argument in numeric operator '%s'"};
inline constexpr TMRVErrorDef NonNumericDiv{30127, "Non-numeric argument in numeric operator '%s'"};
// The %s carries a detail of the failed division.
inline constexpr TMRVErrorDef DivisionError{30128, "Division error: %s"};
inline constexpr TMRVErrorDef CannotCompareTypes{30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'"};
// The %d is the unexpected return value of the narrow text collation; the wide one has its own
// entry below.
inline constexpr TMRVErrorDef UnknownCollationResult{30045, "Unknown return code: %d"};
inline constexpr TMRVErrorDef UnknownWideCollationResult{30046, "Unknown return code of the wide text collation: %d"};
inline constexpr TMRVErrorDef CannotCompareType{30047, "Unknown DataType: '%s'"};
inline constexpr TMRVErrorDef CompareValueIsNull{30140, "Value is Null"};
// The %s is the word found where AM or PM was expected.
inline constexpr TMRVErrorDef AmPmExpected{30129, "AM/PM word expected, but '%s' found"};
// Two codes for one text, each taking the type name.
inline constexpr TMRVErrorDef UnsupportedAdvancedType{30007, "Unsupported data type '%s'"};
inline constexpr TMRVErrorDef UnsupportedBaseType{30008, "Unsupported data type '%s'"};

// Data types and values (ours)
inline constexpr TMRVErrorDef IntegerOverflow{31100, "Integer overflow"};
inline constexpr TMRVErrorDef DivisionByZero{31101, "Division by zero"};
inline constexpr TMRVErrorDef FloatDivisionByZero{31102, "Floating point division by zero"};
inline constexpr TMRVErrorDef FloatInvalidOperation{31103, "Invalid floating point operation"};
inline constexpr TMRVErrorDef FloatOverflow{31104, "Floating point overflow"};
// The value text, then the format text.
inline constexpr TMRVErrorDef DateDoesNotMatchFormat{31105, "'%s' is not a valid date for the format '%s'"};
// The buffer size, then the size the record needs: "Record buffer of 100 bytes is too small: the
// record needs 120 bytes".
inline constexpr TMRVErrorDef RecordBufferTooSmall{31106, "Record buffer of %d bytes is too small: the record needs %d bytes"};
// The size comes before the type name here.
inline constexpr TMRVErrorDef ValueSizeInvalid{31107, "Invalid size %d of a '%s' value"};
// The %d is the field number.
inline constexpr TMRVErrorDef BlobFieldValue{31108, "Field %d is a BLOB field: its value is kept in BLOB storage, not in the record"};
inline constexpr TMRVErrorDef DateTimeNumberOutOfRange{31109, "Date-time number out of range"};
// The field number is a %d, but the size is passed as a string through %s.
inline constexpr TMRVErrorDef BlobValueTooLarge{31110, "The value of BLOB field %d is too large to be read as one value (%s bytes)"};

// Table metadata: field, index and constraint definitions
inline constexpr TMRVErrorDef MethodNotOverridden{30339, "The method '%s' is not overrided in class '%s'"};
inline constexpr TMRVErrorDef DuplicateFieldName{10424, "Duplicate field name %s"};
// Takes two lengths. It is shared by the four entries here and by ProjectionListLengths and
// LocateListLengths, each with its own code.
inline constexpr std::string_view ListLengthsText = "Error - different list lengths. L1 = %d, L2 = %d";
inline constexpr TMRVErrorDef FindIndexLengths1{10276, ListLengthsText};
inline constexpr TMRVErrorDef FindIndexLengths2{10277, ListLengthsText};
inline constexpr TMRVErrorDef AssignByNamesLengths1{10278, ListLengthsText};
inline constexpr TMRVErrorDef AssignByNamesLengths2{10279, ListLengthsText};
// The %d is the numeric constraint type, printed inside quotes.
inline constexpr TMRVErrorDef UnknownConstraintType{30316, "Unknown Constraint Type: '%d'"};
// Shared by the three entries below and ConstraintKindNotImplemented, all without arguments.
inline constexpr std::string_view NotImplementedText = "Not implemented yet";
inline constexpr TMRVErrorDef CheckConstraintNotImplemented{30036, NotImplementedText};
inline constexpr TMRVErrorDef LinkConstraintNotImplemented{30037, NotImplementedText};
inline constexpr TMRVErrorDef AutoNameNotImplemented{30038, NotImplementedText};
// Takes a field name (%s). FieldNoNotFoundText below takes a field number (%d), so raise sites
// must pick the text that matches what they hold.
inline constexpr std::string_view FieldNameNotFoundText = "Field '%s' not found";
inline constexpr TMRVErrorDef LinkColumnNotFound{30027, FieldNameNotFoundText};
inline constexpr TMRVErrorDef LinkPrimaryColumnNotFound{30331, FieldNameNotFoundText};
inline constexpr TMRVErrorDef LinkUniqueColumnNotFound{30332, FieldNameNotFoundText};
// The %s is the index name.
inline constexpr std::string_view IndexNameNotFoundText = "Index '%s' not found";
inline constexpr TMRVErrorDef LinkPrimaryIndexNotFound{30325, IndexNameNotFoundText};
inline constexpr TMRVErrorDef LinkUniqueIndexNotFound{30326, IndexNameNotFoundText};
// The %d is the field number; the autoinc entries of the table group reuse this text.
inline constexpr std::string_view FieldNoNotFoundText = "Field #%d not found";
inline constexpr TMRVErrorDef NotNullFieldNotFound{30024, FieldNoNotFoundText};
inline constexpr TMRVErrorDef CheckFieldNotFound{30028, FieldNoNotFoundText};
inline constexpr TMRVErrorDef KeyFieldNotFound{30329, FieldNoNotFoundText};
// The constraint name, then the field name.
inline constexpr std::string_view CannotBeNullText = "Constraint '%s' violated. Value in field '%s' cannot be null";
inline constexpr TMRVErrorDef NotNullViolated{30026, CannotBeNullText};
inline constexpr TMRVErrorDef PrimaryKeyNullViolated{30330, CannotBeNullText};
// The %s is the constraint name.
inline constexpr TMRVErrorDef PrimaryKeyDuplicate{30319, "Primary Key constraint '%s' violated. Duplicate found."};
inline constexpr TMRVErrorDef UniqueDuplicate{30320, "Constraint unique '%s' violated. Duplicate found."};
// The constraint, the field and the bound, all passed as strings.
inline constexpr TMRVErrorDef CheckLowerViolated{30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'"};
inline constexpr TMRVErrorDef CheckGreaterViolated{30030, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'"};

// Table metadata (ours: 31500-31599). The classic engine gave every field of
// the metadata stream its own read and write error number; this engine raises
// one error for a failed read and one for a failed write, and adds the checks
// the classic engine did not make: impossible counts and sizes in a damaged
// stream, defaults that do not fit their field, sizes that cannot be laid out.
inline constexpr TMRVErrorDef MetadataStreamRead{31500, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"};
// The same four arguments, with bytes written last.
inline constexpr TMRVErrorDef MetadataStreamWrite{31501, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"};
// The %s names what was read, followed by its value and its position in the stream.
inline constexpr TMRVErrorDef MetadataValueInvalid{31502, "Damaged table metadata: invalid %s %d at position %d"};
// The field name, the size of the default value and the field's capacity.
inline constexpr TMRVErrorDef DefaultValueTooLarge{31503, "The default value of field '%s' takes %d bytes, but the field holds only %d"};
inline constexpr TMRVErrorDef InvalidFieldSize{31504, "Invalid size %d of field '%s'"};
// The %d is the size limit in bytes.
inline constexpr TMRVErrorDef RecordTooLarge{31505, "A record of the table would take more than %d bytes"};
// The kind that was offered comes first, and the kind it would replace second.
inline constexpr TMRVErrorDef DefinitionKindMismatch{31506, "A %s cannot take the place of a %s"};
// The index, then the count.
inline constexpr TMRVErrorDef DefinitionIndexOutOfRange{31507, "List index out of bounds (%d), count = %d"};

// Page manager, page cache, commit protocol, internal files and the system
// structures of a database file
inline constexpr TMRVErrorDef InvalidPageBufferNil{20038, "Invalid page buffer. Buffer is Nil"};
inline constexpr TMRVErrorDef InvalidPageModification{20039, "Invalid page modification"};
inline constexpr TMRVErrorDef InvalidPageNumberOnAdd{20064, "Invalid page number"};
inline constexpr TMRVErrorDef InvalidPageOnCommit{20085, "Invalid page"};
inline constexpr TMRVErrorDef CannotWriteUsedPage{20086, "Cannot write used page"};
inline constexpr TMRVErrorDef InvalidPageOnCancel{20087, "Invalid index page"};
inline constexpr TMRVErrorDef CannotRemoveUsedPage{20088, "Cannot remove used page"};
inline constexpr TMRVErrorDef PageUsedByOtherSession{20090, "Page is used by other session"};
inline constexpr TMRVErrorDef CannotFreeNonCommittedPages{20097, "Cannot free non-committed pages"};
inline constexpr TMRVErrorDef SessionPagesNotReleased{20152, "Some session pages not released"};
// The expected type comes first and the found type second.
inline constexpr TMRVErrorDef InvalidPageTypeFound{20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d"};
inline constexpr TMRVErrorDef SortedListDeleteEmpty{20165, "TSortedPageList.Delete - no elements in array!"};
// The key that was looked for, then the number of items.
inline constexpr TMRVErrorDef SortedListDeleteNotFound{20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d"};
inline constexpr TMRVErrorDef PageNotFound{20167, "Page not found"};
inline constexpr TMRVErrorDef InvalidSessionID{20186, "Invalid Session ID"};
inline constexpr TMRVErrorDef DatabaseLockedOnCommit{20213, "Database is locked"};
inline constexpr TMRVErrorDef DatabaseLockedOnPageCount{20236, "Database is locked"};
// The page number, then the page type.
inline constexpr TMRVErrorDef ErrorReadingPage{20299, "Error reading database file page. Page No: %d, type %d"};
// The %d is the page whose check failed.
inline constexpr TMRVErrorDef DecryptPageCRCFailed{30446, "Decrypt page error. Check CRC failed. PageNo: %d"};
// The %s is the file name; the open variant takes the same argument.
inline constexpr TMRVErrorDef DatabaseInUseOnCreate{10461, "Error - database file %s is in use."};
inline constexpr TMRVErrorDef DatabaseInUseOnOpen{10462, "Error - database file %s is in use."};
inline constexpr TMRVErrorDef IncorrectPassword{30445, "Cannot open database - incorrect password"};
// The %d is the start page of the existing file.
inline constexpr TMRVErrorDef InternalFileExists{30383, "Cannot create internal file. File already exists. StartPageNo=%d"};
// The file size comes first and the read size second.
inline constexpr TMRVErrorDef CannotReadInternalFile{30387, "Cannot read internal file. FileSize=%d. ReadSize=%d"};
inline constexpr TMRVErrorDef ClosedInternalFile{30389, "Cannot perform this operation (%s) on closed internal file"};
inline constexpr TMRVErrorDef DirectFileInvalidPageType{20155, "Invalid PageType found: %d but expecting: %d"};
inline constexpr TMRVErrorDef ClosedDirectFile{20156, "Cannot perform this operation (%s) on closed internal file"};
inline constexpr TMRVErrorDef DirectFileExists{20157, "Cannot create internal file. File already exists. StartPageNo=%d"};
// The file size, the position and the count.
inline constexpr TMRVErrorDef DirectWriteAfterEnd{20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d"};
// The file size, then the position that was asked for.
inline constexpr TMRVErrorDef DirectSeekBeyondSize{20159, "Seek position bigger than file size. FileSize=%d. Position=%d"};
inline constexpr TMRVErrorDef TableFileCompressionError{20187, "Table file compression error"};
// The %s carries a detail of the failed decompression.
inline constexpr TMRVErrorDef TableFileDecompressionError{20189, "Table file decompression error. Possible table corruption (%s)"};
// The %d is put in front of a literal "-th", so 3 shows as "3-th".
inline constexpr TMRVErrorDef ChainPageMissing{20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair."};
inline constexpr TMRVErrorDef InvalidPageNumberOnInit{20301, "Invalid page number"};
// The expected page number comes first, then the page it landed on.
inline constexpr TMRVErrorDef SystemDirectoryNotAtPage2{30392, "Error creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d."};
inline constexpr TMRVErrorDef TableListAlreadyOpened{30393, "Table list file already opened."};
// The %s is the table name; the three "does not exist" entries below each take the name too.
inline constexpr TMRVErrorDef TableAlreadyExists{30395, "Cannot create table. Table '%s' already exists"};
inline constexpr TMRVErrorDef TableNotFoundOnOpen{30396, "Table '%s' does not exist."};
inline constexpr TMRVErrorDef TableNotFoundOnRename{30397, "Table '%s' does not exist."};
inline constexpr TMRVErrorDef TableNotFoundOnRemove{30405, "Table '%s' does not exist."};
// Three codes share this text, one each for connect, disconnect and counting.
inline constexpr TMRVErrorDef CannotUnlockSessionsFileOnConnect{20240, "Cannot unlock sessions file"};
inline constexpr TMRVErrorDef CannotUnlockSessionsFileOnDisconnect{20241, "Cannot unlock sessions file"};
inline constexpr TMRVErrorDef CannotUnlockSessionsFileOnCount{30484, "Cannot unlock sessions file"};
// (ours)
inline constexpr TMRVErrorDef NoCipherOnCreate{31400, "Cannot create an enciphered database '%s': no cipher is available"};
inline constexpr TMRVErrorDef NoCipherOnOpen{31401, "Cannot open the enciphered database '%s': no cipher is available"};
inline constexpr TMRVErrorDef ReadOnlyAfterFailedCommit{31402, "The database cannot be changed after a commit failed part-way; reopen it"};
inline constexpr TMRVErrorDef PageAlreadyInList{31403, "Page %d is already in the list"};
inline constexpr TMRVErrorDef InternalFileSizeInvalid{31404, "Internal file at page %d has an invalid size %d. Probably database is corrupted and needs repair."};
// Joins the file-not-open texts above under its own code.
inline constexpr TMRVErrorDef PageManagerNotOpen{31405, FileNotOpenedText};
// The value that was given, then the upper limit.
inline constexpr TMRVErrorDef InvalidMaxConnections{31406, "Invalid number of connections %d: a database allows 1 to %d"};
inline constexpr TMRVErrorDef InternalFileTooLarge{31407, "An internal file cannot hold %d bytes"};
// The %d is the file type that had no entry.
inline constexpr TMRVErrorDef DirectoryEntryMissing{31408, "The system directory has no entry for file type %d. Probably database is corrupted and needs repair."};
// The %s is the database name.
inline constexpr TMRVErrorDef ChangeOnReadOnlyDatabase{31409, "Cannot change database '%s': it is open read-only"};
inline constexpr TMRVErrorDef TruncateWithPendingChanges{31410, "Cannot truncate database '%s' while changes are not committed"};


// B-tree indexes and the memory page manager
inline constexpr std::string_view InternalIndexErrorText = "Internal index error";
inline constexpr TMRVErrorDef NodeEntryIntoLeaf{20020, InternalIndexErrorText};
inline constexpr TMRVErrorDef NodeEntryFromLeaf{20024, InternalIndexErrorText};
inline constexpr TMRVErrorDef IndexPageIsEmpty{20025, "Index error: page is empty"};
inline constexpr std::string_view InvalidPageNumberText = "Invalid page number";
// The two entries below share InvalidPageNumberText.
inline constexpr TMRVErrorDef IndexWithoutRootPage{20126, InvalidPageNumberText};
inline constexpr TMRVErrorDef PageNotInPageIndex{20127, InvalidPageNumberText};
inline constexpr TMRVErrorDef PageIsFull{20106, "Cannot add data item to page. Page is full"};
// The %s is the BLOB field's name.
inline constexpr TMRVErrorDef CannotIndexBlobField{20295, "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use CAST(blob_field, string) function to convert BLOB field to a string expression before indexing."};
inline constexpr TMRVErrorDef IndexFieldNotFound{20043, "Cannot find index field '%s'"};
// Three codes share this text; the read and write entries below are the other two.
inline constexpr TMRVErrorDef MemPageAllocationNotReleased{20037, "Page allocation not released"};
inline constexpr TMRVErrorDef MemPageReadUnallocated{10392, "Page allocation not released"};
inline constexpr TMRVErrorDef MemPageWriteUnallocated{10393, "Page allocation not released"};
// Same four-argument layout as the metadata stream entries.
inline constexpr TMRVErrorDef MemPageStreamWrite{10362, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"};
inline constexpr TMRVErrorDef MemPageStreamRead{10369, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"};
// The classic engine raised these without a native code of their own; this
// engine gives them codes from its own range.
inline constexpr TMRVErrorDef IndexEntryNotFound{31600, "Index error: cannot delete entry. Entry not found"};
inline constexpr TMRVErrorDef PageIndexWithoutRoot{31601, "Index error: invalid page number"};
inline constexpr TMRVErrorDef IndexInvalidPosition{31602, "Index error: invalid position"};
inline constexpr TMRVErrorDef CannotRetrieveRecordForIndex{31603, "Cannot retrieve record for index"};
inline constexpr TMRVErrorDef EmptyIndexRecNo{31604, "Cannot retrieve record from empty index"};
inline constexpr TMRVErrorDef RecNoBeyondRecordCount{31605, "Cannot set RecNo greater than RecordCount"};
inline constexpr TMRVErrorDef GetRecordModeCurrent{31606, "Invalid 'get record' mode for index: grmCurrent"};
inline constexpr TMRVErrorDef InvalidKeyPath{31607, "Invalid index key path"};
inline constexpr TMRVErrorDef IndexInvalidParams{31608, "Index error: invalid params"};
// The index number, then the record identifier given as two numbers.
inline constexpr TMRVErrorDef RecordNotInIndex{31609, "Cannot find record position in index %d, RecordID = %d %d"};
// The two record counts, in the order named in the text.
inline constexpr TMRVErrorDef InvalidPageIndexCounts{31610, "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d"};
// The page number, then the entry number; the two entries below take the same pair.
inline constexpr TMRVErrorDef IndexIntegrityError{31611, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TMRVErrorDef IndexCircularLinks{31612, "Index integrity error. Circular links. PageNo=%d EntryNo=%d"};
inline constexpr TMRVErrorDef IndexInvalidLeafLink{31613, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
// (ours)
inline constexpr TMRVErrorDef IndexKeyTooLarge{31620, "An index key of %d bytes leaves room for fewer than 3 entries in a page of %d bytes"};
// The %d is the depth limit.
inline constexpr TMRVErrorDef IndexTooDeep{31621, "Index error: the tree would grow deeper than %d levels"};
inline constexpr TMRVErrorDef IndexEntryExists{31622, "Index error: the record is already in the index"};
inline constexpr TMRVErrorDef InvalidIndexRecNo{31623, "Invalid record number %d"};
// The page number, the entry count and the entry size.
inline constexpr TMRVErrorDef IndexPageDamaged{31624, "Index page %d is damaged: %d entries of %d bytes do not fit"};
inline constexpr TMRVErrorDef IndexPositionOverflow{31625, "The index is too large to number its positions"};
inline constexpr TMRVErrorDef MemPageStreamDamaged{31626, "Damaged memory page stream: %s"};


// Table data, record operations, memory and temporary tables
inline constexpr std::string_view NoFieldsSpecifiedText = "Error creating table - no fields were specified";
inline constexpr TMRVErrorDef MemoryTableNoFields{10025, NoFieldsSpecifiedText};
inline constexpr TMRVErrorDef TableNoFields{10131, NoFieldsSpecifiedText};
inline constexpr TMRVErrorDef TemporaryTableNoFields{10132, NoFieldsSpecifiedText};
// The %s is the table name.
inline constexpr TMRVErrorDef CannotDeleteOpenTable{20017, "Cannot delete table '%s'. Table is open by another dataset"};
inline constexpr TMRVErrorDef CannotRenameOpenTable{10150, "Cannot rename table '%s'. Table is open by another dataset"};
inline constexpr TMRVErrorDef RenameFieldNotFound{30343, "Field '%s' not found"};
// The old name, then the existing name.
inline constexpr TMRVErrorDef RenameFieldExists{30344, "Cannot rename field '%s'. Field '%s' already exists"};
inline constexpr TMRVErrorDef CannotFindIndexByID{10324, "Cannot find index by ID = %d"};
// The %s is the field name.
inline constexpr TMRVErrorDef AutoincMaxExceeded{20160, "Autoinc max value exceeded for field '%s'"};
// The %s is the sequence name.
inline constexpr TMRVErrorDef NoSequenceLastValue{30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first"};
inline constexpr TMRVErrorDef AutoincFieldNotFound{30402, FieldNoNotFoundText};
inline constexpr TMRVErrorDef AutoincCounterNotFound{30403, FieldNoNotFoundText};
inline constexpr TMRVErrorDef BlobBlockSizeZero{10421, "BLOB block size should be > 0 for field %s"};
inline constexpr TMRVErrorDef TableNotFoundByName{10028, "Table not found, table name = %s"};
// Shared by the memory and temporary variants.
inline constexpr std::string_view InvalidRecordSizeText = "Invalid record size = 0";
inline constexpr TMRVErrorDef MemoryInvalidRecordSize{10011, InvalidRecordSizeText};
inline constexpr TMRVErrorDef TemporaryInvalidRecordSize{10124, InvalidRecordSizeText};
inline constexpr std::string_view ErrorRetrievingRecordText = "Error retrieving record";
inline constexpr TMRVErrorDef MemoryErrorRetrievingRecord{10019, ErrorRetrievingRecordText};
inline constexpr TMRVErrorDef TemporaryErrorRetrievingRecord{10127, ErrorRetrievingRecordText};
// The count, then the limit.
inline constexpr TMRVErrorDef InvalidWaitingRecordCount{10126, "Invalid record count = %d. Limit is %d"};
// Target position, current position and size; shared by the two spill entries.
inline constexpr std::string_view CannotSetStreamPositionText = "Cannot set stream position to %d. Position = %d, Size = %d";
inline constexpr TMRVErrorDef SpillWritePosition{10128, CannotSetStreamPositionText};
inline constexpr TMRVErrorDef SpillReadPosition{10129, CannotSetStreamPositionText};
inline constexpr TMRVErrorDef SpillWriteError{10125, "Error writing to stream"};
inline constexpr TMRVErrorDef SpillReadError{10130, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"};
inline constexpr TMRVErrorDef TempPageReadUnallocated{10396, "Page allocation not released"};
inline constexpr TMRVErrorDef TempPageWriteUnallocated{10397, "Page allocation not released"};
inline constexpr TMRVErrorDef TempPageNoSpillFile{30482, "Invalid pointer"};
inline constexpr TMRVErrorDef CannotCreateSpillFile{10104, "Cannot create file. FileName = %s"};
// Shared by the six entries here and by five in the disk-table group, told apart by code.
inline constexpr std::string_view NilPointerText = "Nil pointer occured";
inline constexpr TMRVErrorDef MemoryCountNoRecordManager{10009, NilPointerText};
inline constexpr TMRVErrorDef MemoryInsertNoRecordManager{10010, NilPointerText};
inline constexpr TMRVErrorDef MemoryInsertNoRecordBuffer{10018, NilPointerText};
inline constexpr TMRVErrorDef TemporaryCountNoRecordManager{10133, NilPointerText};
inline constexpr TMRVErrorDef TemporaryInsertNoRecordManager{10134, NilPointerText};
inline constexpr TMRVErrorDef TemporaryInsertNoRecordBuffer{10135, NilPointerText};
// The classic engine raised these without a native code of their own; this
// engine gives them codes from its own range, and adds its own checks.
inline constexpr TMRVErrorDef NoActiveIndexForKeySearch{31800, "No active index is set for Key search. Set Table.IndexName to the index on search fields."};
// The number, then the count; the two scan entries below take the same pair.
inline constexpr TMRVErrorDef InvalidConditionNumber{31801, "Invalid condition number = %d, count = %d"};
inline constexpr TMRVErrorDef InvalidScanItemNumber{31802, "Invalid item number - ItemNo = %d, ItemCount = %d"};
inline constexpr TMRVErrorDef InvalidScanCondition{31803, "Invalid scan condition - indexID = %d, count = %d"};
// (ours)
inline constexpr TMRVErrorDef MemoryTableExists{31810, "Cannot create table. Table '%s' already exists"};
inline constexpr TMRVErrorDef TableDataNotCreated{31811, "The table '%s' has not been created"};
inline constexpr TMRVErrorDef IndexNotFoundByID{31812, "Index not found"};
inline constexpr TMRVErrorDef IndexNameExists{31813, "Cannot add index. Index '%s' already exists"};

// Crash-safe commits: the rollback journal and the file layer under it
// (ours: 31700-31799)
inline constexpr TMRVErrorDef DatabaseNeedsRecovery{31700, "Database file '%s' needs recovery: a commit was interrupted. Open it for writing to roll the commit back"};
// The %s is the journal file name.
inline constexpr TMRVErrorDef JournalBroken{31701, "The rollback journal '%s' could not be written; the database cannot be changed until it is reopened"};
inline constexpr TMRVErrorDef ReadOnlyAfterFailedWrite{31702, "A write to database file '%s' failed; the database cannot be changed until it is reopened"};
// These four reuse the seven-argument read and write texts.
inline constexpr TMRVErrorDef JournalReadFailed{31703, FileReadText};
inline constexpr TMRVErrorDef JournalSaveReadFailed{31704, FileReadText};
inline constexpr TMRVErrorDef JournalWriteFailed{31705, FileWriteText};
inline constexpr TMRVErrorDef RollbackWriteFailed{31706, FileWriteText};
// The journal name, the system error number and the system's message.
inline constexpr TMRVErrorDef CannotCreateJournal{31707, "Cannot create the rollback journal '%s'. Error code: %d. ErrorMessage: %s"};
// The directory, the error number and the message.
inline constexpr TMRVErrorDef DirectorySyncFailed{31708, "Cannot flush the directory '%s' to the device. ErrorCode:%d. ErrorMessage: %s"};


// Cursors and local sessions (ours: 31900-31949)
inline constexpr TMRVErrorDef NotInTransaction{20229, "Database is not within a transaction. Cannot perform operation"};
inline constexpr TMRVErrorDef DatabasePasswordInvalid{20298, "Database password is invalid."};
inline constexpr TMRVErrorDef DatabaseAlreadyOpen{20092, "Cannot create database. Database is already open"};
inline constexpr TMRVErrorDef ProjectionListLengths{10321, ListLengthsText};
inline constexpr TMRVErrorDef ProjectionNoFields{10322, "No fields were specified while setting projection"};
inline constexpr TMRVErrorDef ProjectionFieldNotFound{10323, "Cannot find field %s"};
// The field number, then the field count; shared by the four entries below.
inline constexpr std::string_view InvalidFieldNumberText = "Invalid field number - FieldNo = %d, FieldCount = %d";
inline constexpr TMRVErrorDef GetFieldDataFieldNo{20191, InvalidFieldNumberText};
inline constexpr TMRVErrorDef SetFieldDataFieldNo{20192, InvalidFieldNumberText};
inline constexpr TMRVErrorDef GetFieldValueFieldNo{20193, InvalidFieldNumberText};
inline constexpr TMRVErrorDef SetFieldValueFieldNo{10317, InvalidFieldNumberText};
// (ours)
inline constexpr TMRVErrorDef FieldDataCopyFailed{31900, "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d"};
// The %s is the database name.
inline constexpr TMRVErrorDef DiskDatabasesUnavailable{31901, "Cannot open database '%s': disk databases are not available"};
inline constexpr TMRVErrorDef LocateFieldNotFound{31902, "Cannot find field %s"};
inline constexpr TMRVErrorDef LocateListLengths{31903, ListLengthsText};
inline constexpr TMRVErrorDef FilterParserMissing{31904, "Cannot apply the filter: no expression parser is installed"};
// The %s is the table name.
inline constexpr TMRVErrorDef CursorNotOpen{31905, "Cannot perform this operation on a closed table '%s'"};
inline constexpr TMRVErrorDef CursorIndexNotFound{31906, "Cannot find index %s"};
inline constexpr TMRVErrorDef RangeWithoutIndex{31907, "Cannot apply a range: the table '%s' has no index set"};
inline constexpr TMRVErrorDef SessionNotConnected{31908, "The session is not connected to a database"};
inline constexpr TMRVErrorDef DistinctNoFields{31909, "No fields were specified for DISTINCT"};
// The %s is the database name; the rename entry below takes the same argument.
inline constexpr TMRVErrorDef CannotDeleteOpenDatabase{31910, "Cannot delete database '%s'. Database is open"};
inline constexpr TMRVErrorDef CannotRenameOpenDatabase{31911, "Cannot rename database '%s'. Database is open"};

// Disk tables: record pages, the table's files, create, open, drop, empty and
// rename (ours: 31950-31999)
inline constexpr TMRVErrorDef DiskTableNoFields{20128, NoFieldsSpecifiedText};
inline constexpr TMRVErrorDef DiskRecordNoFields{20142, NoFieldsSpecifiedText};
// No arguments; the text gives the remedy.
inline constexpr TMRVErrorDef RecordTooLargeForPage{20174, "Cannot create table. Record is too large to fit in current database page. Please increase page size of database file or decrease record size"};
inline constexpr TMRVErrorDef ConstraintKindNotImplemented{30040, NotImplementedText};
// The %s is the table name.
inline constexpr TMRVErrorDef TableInUseNotExclusive{20242, "Cannot access table '%s' in exclusive mode. Table is open by other cursors"};
inline constexpr TMRVErrorDef DiskInsertNoRecordManager{20135, NilPointerText};
inline constexpr TMRVErrorDef DiskInsertNoRecordBuffer{20136, NilPointerText};
inline constexpr TMRVErrorDef DiskDeleteNoRecordManager{20137, NilPointerText};
inline constexpr TMRVErrorDef DiskUpdateNoRecordManager{20138, NilPointerText};
inline constexpr TMRVErrorDef DiskUpdateNoRecordBuffer{20139, NilPointerText};
inline constexpr TMRVErrorDef MostUpdatedFileMissing{20176, "Pointer is nil"};
inline constexpr TMRVErrorDef InvalidTableHeaderData{20164, "Invalid table header data"};
inline constexpr TMRVErrorDef InvalidRecordCountOnPage{20140, "Invalid number of records on page"};
inline constexpr TMRVErrorDef RecordPageIsFull{20141, "Cannot add record to page. Page is full"};
inline constexpr std::string_view RecordNotFoundText = "Record not found";
// The only entry of this group with arguments (page number and record count); the others use
// RecordNotFoundText.
inline constexpr TMRVErrorDef FirstRecordNotFound{20143, "Record not found. PageNo=%d, PageRecordCount=%d"};
inline constexpr TMRVErrorDef LastRecordNotFound{20144, RecordNotFoundText};
inline constexpr TMRVErrorDef NextRecordNotFound{20145, RecordNotFoundText};
inline constexpr TMRVErrorDef RecNoRecordNotFound{20146, RecordNotFoundText};
inline constexpr TMRVErrorDef PriorRecordNotFound{20147, RecordNotFoundText};
inline constexpr TMRVErrorDef PriorPageRecordNotFound{20148, RecordNotFoundText};
// The table name is printed between escaped double quotes.
inline constexpr TMRVErrorDef CannotRepairLargeTable{10512, "Cannot repair page index for large table. Table name: \"%s\""};
inline constexpr TMRVErrorDef DatabaseTablesLocked{20210, "Database tables are locked"};
inline constexpr TMRVErrorDef CannotUnlockDatabaseTables{20211, "Cannot unlock database tables"};
inline constexpr TMRVErrorDef DiskDatabaseAlreadyOpen{20092, "Cannot create database. Database is already open"};
// The table name, then the field name.
inline constexpr TMRVErrorDef BlobFieldsNotAvailable{31950, "BLOB fields are not available yet: table '%s', field '%s'"};
// The table name, then a detail.
inline constexpr TMRVErrorDef TableMetadataDamaged{31951, "The metadata of table '%s' is damaged: %s"};
// Position, size, block size and the bytes left.
inline constexpr TMRVErrorDef MostUpdatedFileDamaged{31952, "The counters file of a table is damaged. Position = %d, Size = %d, Block size = %d, Bytes left = %d"};
// The %s is the database name.
inline constexpr TMRVErrorDef DiskDatabaseNotOpen{31953, "Database '%s' is not open"};

}  // namespace errors
}  // namespace veltrane
