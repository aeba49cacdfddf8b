// The errors of BLOB values shared by every kind of table: the stream classes
// that carry BLOB content, the compressed block form and the record-level
// BLOB manager of memory, temporary and disk tables.
#pragma once

#include <string_view>

#include "base/MRVConst.h"

namespace veltrane::errors {

// One text is shared by several definitions that differ only in their code. The raised code
// identifies the call site while the message stays the same.
inline constexpr std::string_view StreamBlockSizeZeroText = "Stream block size = 0 is not allowed";
// The two arguments are the size present and the size required. The compressed stream passes the
// carrier size and the end that the declared blocks would need.
inline constexpr std::string_view StreamTooSmallText = "Stream size = %d too small. Should be at least = %d";
// The stream calls pass the descriptor's block size with this definition, and the position, stream
// size, block size and byte count fill the four %d arguments.
inline constexpr std::string_view StreamReadText =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
// CompressedWriteBeforeEnd reuses this text with 0 as the byte count, because Write raises before
// writing anything.
inline constexpr std::string_view StreamWriteText =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
// Shared by 20162 (the stream copy) and 20291 (the direct read), so only the code tells the two
// call sites apart.
inline constexpr std::string_view CannotReadBlobText = "Cannot read BLOB field value";

// Block size of a field definition or of a stream copy.
inline constexpr TMRVErrorDef DiskBlobBlockSizeZero{20149, StreamBlockSizeZeroText};
// Raised by the compressed stream's constructor when a block size of 0 or less comes with a
// nonzero block count or size.
inline constexpr TMRVErrorDef StreamCopyBlockSizeZero{10418, StreamBlockSizeZeroText};
// The default answer of TMRVBlobManager::BlockSizeZeroError, which CreateBlobStream raises for a
// field whose block size is 0 or less.
inline constexpr TMRVErrorDef LocalBlobBlockSizeZero{10420, StreamBlockSizeZeroText};

// The compressed block form.
inline constexpr TMRVErrorDef UncompressedStreamTooSmall{10081, StreamTooSmallText};
// Raised by ScanBlocks, both by its early check of the block count against the carrier size and
// when a header would run past the carrier's end.
inline constexpr TMRVErrorDef CompressedStreamTooSmall{10082, StreamTooSmallText};
// Also raised when compression gives no bytes or more than INT32_MAX, because a block header keeps
// the compressed size in an int32.
inline constexpr TMRVErrorDef CompressBufferFailed{
    10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d"};
inline constexpr TMRVErrorDef BlockReadFailed{10086, StreamReadText};
inline constexpr TMRVErrorDef DecompressBufferFailed{10087,
                                                     "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d"};
// The decompressor reported success, but the number of bytes it produced differs from the header's
// uncompressed size.
inline constexpr TMRVErrorDef DecompressSizeMismatch{10088,
                                                     "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d"};
// The CRC-32 of the decompressed block differs from the one stored in its header.
inline constexpr TMRVErrorDef DecompressChecksumMismatch{10089,
                                                         "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d"};

// Stream positioning, reading and writing, one code per call site.
inline constexpr std::string_view StreamPositionText = "Cannot set stream position to %d. Position = %d, Size = %d";
// Also raised by SetSize for a negative size, with the size, the position and the value's size as
// arguments.
inline constexpr TMRVErrorDef CompressedStreamPosition{10079, StreamPositionText};
inline constexpr TMRVErrorDef CompressedHeaderRead{10080, StreamReadText};
inline constexpr TMRVErrorDef CompressedBlockWrite{10083, StreamWriteText};
inline constexpr TMRVErrorDef CompressedHeaderWrite{10084, StreamWriteText};
// Raised by Write when the position lies before the value's end, because the compressed stream can
// only append.
inline constexpr TMRVErrorDef CompressedWriteBeforeEnd{10090, StreamWriteText};
inline constexpr TMRVErrorDef UncompressedStreamRead{10091, StreamReadText};
inline constexpr TMRVErrorDef UncompressedStreamWrite{10092, StreamWriteText};
inline constexpr TMRVErrorDef MemoryStreamPosition{10093, StreamPositionText};
inline constexpr TMRVErrorDef FileStreamPosition{10094, StreamPositionText};
inline constexpr TMRVErrorDef FileStreamRead{10095, StreamReadText};
inline constexpr TMRVErrorDef FileStreamWrite{10096, StreamWriteText};
inline constexpr TMRVErrorDef StreamCopyRead{10097, StreamReadText};
inline constexpr TMRVErrorDef StreamCopyWrite{10098, StreamWriteText};
// Used when StoredForm reads the stored bytes; StoredFormCopyWrite is used when the manager writes
// them into a stream.
inline constexpr TMRVErrorDef StoredFormCopyRead{10099, StreamReadText};
inline constexpr TMRVErrorDef StoredFormCopyWrite{10100, StreamWriteText};
inline constexpr TMRVErrorDef CannotOpenStreamFile{10105, "Cannot open file. FileName = %s, Mode = %d"};

// Memory tables.
inline constexpr TMRVErrorDef MemoryBlobRead{10117, StreamReadText};
inline constexpr TMRVErrorDef MemoryBlobNil{10118, NilPointerText};
// Temporary tables: the BLOB file.
inline constexpr TMRVErrorDef TemporaryBlobFileMissingOnOpen{10140, NilPointerText};
inline constexpr TMRVErrorDef TemporaryBlobOpenPosition{10141, StreamPositionText};
inline constexpr TMRVErrorDef TemporaryBlobOpenRead{10142, StreamReadText};
inline constexpr TMRVErrorDef TemporaryBlobFileMissingOnWrite{10144, NilPointerText};
inline constexpr TMRVErrorDef TemporaryBlobWrite{10145, StreamWriteText};
inline constexpr TMRVErrorDef TemporaryBlobWritePosition{10422, StreamPositionText};
inline constexpr TMRVErrorDef TemporaryBlobDirectPosition{10509, StreamPositionText};
inline constexpr TMRVErrorDef TemporaryBlobDirectRead{10510, StreamReadText};

// The BLOB manager.
inline constexpr TMRVErrorDef BlobCacheNotReleased{20150, "Blob cache not released"};
inline constexpr TMRVErrorDef CannotReadBlobForStream{20162, CannotReadBlobText};
// Raised when a value read for a stream has a negative uncompressed size, or when
// CheckStoredCounters is given one.
inline constexpr TMRVErrorDef InvalidBlobFieldSize{20248, "Invalid blob field size"};
inline constexpr TMRVErrorDef CannotReadBlobDirect{20291, CannotReadBlobText};
// ours (31960-31969)
inline constexpr TMRVErrorDef BlobValueDamaged{31960, "A stored BLOB value is damaged: %s"};
// Raised by BlobField for a field number out of range or for a field that is not a BLOB.
inline constexpr TMRVErrorDef NotABlobField{31961, "Field %d is not a BLOB field"};

}  // namespace veltrane::errors
