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

// Client components (session, database, dataset and query). The database and
// session checks raise the dataset layer's database error, which shows its
// text alone: those entries carry no native code (0).
inline constexpr TMRVErrorDef DatabaseNameMissing{0, "Database name missing"};
inline constexpr TMRVErrorDef DatabaseOpenError{0, "Database open error"};
inline constexpr TMRVErrorDef CannotCreateDatabase{0, "Cannot create database"};
inline constexpr TMRVErrorDef DatabaseIsOpen{0, "Cannot perform this operation on an open database"};
inline constexpr TMRVErrorDef DatabaseIsClosed{0, "Cannot perform this operation on a closed database"};
inline constexpr TMRVErrorDef DatabaseInTransaction{0, "Database is already within a transaction"};
inline constexpr TMRVErrorDef HandleOwnedByOtherSession{0, "Database handle owned by a different session"};
inline constexpr TMRVErrorDef DuplicateDatabaseName{0, "Duplicate database name '%s'"};
inline constexpr TMRVErrorDef DatabaseFileDoesNotExist{0, "Database file '%s' does not exist"};
inline constexpr TMRVErrorDef SessionNameMissing{0, "Session name missing"};
inline constexpr TMRVErrorDef DuplicateSessionName{0, "Duplicate session name '%s'"};
inline constexpr TMRVErrorDef CircularDataLink{0, "Circular datalinks are not allowed"};
inline constexpr TMRVErrorDef SessionIsActive{0, "Cannot perform this operation on an active session"};
inline constexpr TMRVErrorDef AutoSessionNameEnabled{0, "Cannot modify SessionName while AutoSessionName is enabled"};
inline constexpr TMRVErrorDef DatabaseNameBlank{0, "DatabaseName property is blank"};
inline constexpr TMRVErrorDef DatasetNotOpened{0, "Dataset is not opened"};
inline constexpr TMRVErrorDef DatasetNotInEditMode{0, "Dataset is not in insert or edit mode"};
inline constexpr TMRVErrorDef DatasetFieldNotInEditMode{0, "Dataset not in edit or insert mode"};
// The dataset layer's own checks (no native code either)
inline constexpr TMRVErrorDef ParameterNotFound{0, "Parameter '%s' not found"};
inline constexpr TMRVErrorDef FieldNotFound{0, "Field '%s' not found"};
inline constexpr TMRVErrorDef DatasetIsClosed{0, "Cannot perform this operation on a closed dataset"};
inline constexpr TMRVErrorDef DatasetIsOpen{0, "Cannot perform this operation on an open dataset"};
inline constexpr TMRVErrorDef NotAnInteger{0, "'%s' is not a valid integer value"};
inline constexpr TMRVErrorDef NotAFloat{0, "'%s' is not a valid floating point value"};
inline constexpr TMRVErrorDef NotADateTime{0, "'%s' is not a valid date and time"};
inline constexpr TMRVErrorDef CannotAccessFieldAs{0, "Cannot access field '%s' as type %s"};
// Engine-side checks of the client components
inline constexpr TMRVErrorDef ErrorCreatingTableHandle{20001, "Error creating table handle"};
inline constexpr TMRVErrorDef InvalidSessionName{20002, "Invalid session name '%s'"};
inline constexpr TMRVErrorDef EngineNotInitialized{20007, "Database Engine is not initialized"};
inline constexpr TMRVErrorDef NoSQLStatementExec{20034, "No SQL statement available"};
inline constexpr TMRVErrorDef NoSQLStatementPrepare{30142, "No SQL statement available"};
inline constexpr TMRVErrorDef PrepareOpenDataset{30141, "Cannot perform this operation on an open dataset"};
inline constexpr TMRVErrorDef CannotRetrieveRecord{10026, "Cannot retrieve record"};
inline constexpr TMRVErrorDef DatasetReadOnly{10106, "Dataset is in read only mode"};
inline constexpr TMRVErrorDef MaxConnectionsNotPositive{20274, "MaxConnections value must be positive ( >= 0)"};
inline constexpr TMRVErrorDef UnknownDataType{30289, "Unknown DataType: '%s'"};
inline constexpr TMRVErrorDef NilCursor{10007, "Nil pointer occured"};
inline constexpr TMRVErrorDef NilDatabaseHandle{10008, "Nil pointer occured"};
// The cursor's record-level outcomes, shown as "Veltrane Engine Error # ",
// the code, a blank and the text (-8 carries the cursor's own message).
inline constexpr std::string_view EngineErrorPrefix = "Veltrane Engine Error # ";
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
inline constexpr TMRVErrorDef ParameterNotBound{31301, "Parameter '%s' has no value"};
inline constexpr TMRVErrorDef InvalidTimeStamp{31302, "Invalid date and time: day %d, millisecond %d"};
inline constexpr TMRVErrorDef DataFolderNotCreated{31303, "Cannot create the data folder '%s'"};
inline constexpr TMRVErrorDef UnknownEngineErrorCode{31304, "Unknown engine error code"};

}  // namespace errors
}  // namespace veltrane
