/*
 * Builds B-tree keys from memory records and orders them, for both record indexes and page
 * indexes, and encodes the 6-byte record references that break ties between equal keys. Assign
 * must run first: it lays out one part per index column in both the short and the full key, and it
 * sizes the scratch buffers. CompareKeys walks the parts in order. CompareShortKeys and
 * CompareSearchKey call it first, and when a short key ties on a truncated prefix they rebuild
 * full keys by reading the records through FSource. All full-key comparisons reuse the same
 * scratch buffers, so each call overwrites the last one's record and keys.
 */
#include "core/MRVBTreeKeys.h"

#include <algorithm>
#include <cstring>

#include "base/MRVByteStream.h"
#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "core/MRVMetadata.h"
#include "core/MRVTypesRoutines.h"

namespace veltrane {
namespace {

// Values a short key may keep only a prefix of.
bool IsPrefixType(TMRVBaseFieldType t) { return IsStringType(t) || t == bftBytes || t == bftVarBytes; }

// Collapses a memcmp result to -1, 0 or 1.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The length of a text or byte value as comparisons count it.
int32_t ValueLength(const TMRVKeyPart& part, const uint8_t* value, int32_t size) {
  // Wide text counts 2-byte units up to the first all-zero unit. For example, the bytes
  // 'A',0,'B',0,0,0 give 2, and an odd last byte is never looked at.
  if (IsWideStringType(part.DataType)) {
    int32_t k = 0;
    while (k < size / 2 && (value[2 * k] | value[2 * k + 1]) != 0) ++k;
    return k;
  }
  // Ansi text ends at its first zero byte, or fills the whole field when it has none.
  if (IsAnsiStringType(part.DataType)) {
    const void* z = std::memchr(value, 0, static_cast<size_t>(size));
    return z ? static_cast<int32_t>(static_cast<const uint8_t*>(z) - value) : size;
  }
  // Byte values always count their full field size.
  return size;
}

}  // namespace

// Stores the page number at bytes 0-3 and the item number at bytes 4-5, both little-endian, for
// kRecordReferenceSize bytes in all.
void MRVStoreRecordReference(uint8_t* p, const TMRVPageItemID& id) {
  MRVStoreLE<int32_t>(p, id.PageNo);
  MRVStoreLE<uint16_t>(p + 4, id.PageItemNo);
}

TMRVPageItemID MRVLoadRecordReference(const uint8_t* p) {
  return TMRVPageItemID{MRVLoadLE<int32_t>(p), MRVLoadLE<uint16_t>(p + 4)};
}

// Record references are decoded rather than compared as bytes, so page -1 (stored FF FF FF FF)
// sorts before page 0.
int TMRVBTreeKeyRef::CompareReferences(const uint8_t* reference1, const uint8_t* reference2, int32_t size) {
  if (size == kRecordReferenceSize) {
    const int32_t p1 = MRVLoadLE<int32_t>(reference1), p2 = MRVLoadLE<int32_t>(reference2);
    if (p1 != p2) return p1 < p2 ? -1 : 1;
    const uint16_t i1 = MRVLoadLE<uint16_t>(reference1 + 4), i2 = MRVLoadLE<uint16_t>(reference2 + 4);
    return i1 < i2 ? -1 : i1 > i2 ? 1 : 0;
  }
  return Sign(std::memcmp(reference1, reference2, static_cast<size_t>(size)));
}

// ---- page keys ----

TMRVPageKeyRef::TMRVPageKeyRef() {
  // The short and full keys are the same 4 bytes, so a page key never has a truncated part.
  FShortKeySize = 4;
  FFullKeySize = 4;
  FReferenceSize = kPageReferenceSize;
}

int TMRVPageKeyRef::CompareFullKeys(const uint8_t* key1, const uint8_t* key2) {
  const int32_t a = MRVLoadLE<int32_t>(key1), b = MRVLoadLE<int32_t>(key2);
  return a < b ? -1 : a > b ? 1 : 0;
}

// The full-key arguments are ignored because page keys never tie on a prefix.
int TMRVPageKeyRef::CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool, int32_t, const uint8_t*,
                                     const uint8_t*) {
  return CompareFullKeys(key1, key2);
}

// Only the search key's ShortKey is used. Its Reference, FullKey and lengths play no part, so
// entries with the same page number compare equal.
int TMRVPageKeyRef::CompareSearchKey(const TMRVSearchKey& key, const uint8_t* entryKey, const uint8_t*, int32_t) {
  return CompareFullKeys(key.ShortKey, entryKey);
}

// ---- record keys ----

TMRVRecordKeyRef::TMRVRecordKeyRef() { FReferenceSize = kRecordReferenceSize; }

void TMRVRecordKeyRef::Assign(const TMRVIndexDef& indexDef, const TMRVFieldDefs& fieldDefs,
                              TMRVIndexRecordSource* source) {
  std::vector<TMRVKeyPart> parts;
  int32_t shortOffset = 0, fullOffset = 0;
  bool truncated = false;
  for (const TMRVIndexColumn& column : indexDef.FIndexColumns) {
    const int fieldNo = fieldDefs.GetDefNumberByName(column.FFieldName);
    if (fieldNo < 0) MRVRaise(errors::IndexFieldNotFound, MRVAnsiToUtf8(column.FFieldName));
    const TMRVFieldDef& field = fieldDefs[fieldNo];
    if (field.IsBlob()) MRVRaise(errors::CannotIndexBlobField, field.NameUtf8());
    TMRVKeyPart part;
    part.FieldNo = fieldNo;
    part.OffsetInRecordBuffer = field.FMemoryOffset;
    part.DataType = field.FBaseFieldType;
    part.Descending = column.FDescending;
    part.CaseInsensitive = column.FCaseInsensitive;
    const int32_t size = field.FMemoryDataSize;
    // FullSize is one marker byte plus the field's whole memory size.
    part.FullSize = size + 1;
    // A text or byte column is cut only when its indexed size is below the field size. For
    // example, a 100-byte field indexed to 20 gives ShortSize 23 (marker, 20 kept, 2 spare) and
    // KeptSize 20, and KeptLength 10 for wide text. A negative indexed size keeps 0 bytes.
    if (IsPrefixType(part.DataType) && column.FMaxIndexedSize < size) {
      part.ShortSize = std::max(column.FMaxIndexedSize, 0) + 3;
      part.AddedSize = 2;
      truncated = true;
    } else {
      part.ShortSize = size + 1;
    }
    // Parts sit back to back with no padding. An int32 part (size 5) followed by that cut text
    // puts the text at short offset 5 and full offset 5, for a short key of 28 bytes and a full
    // key of 106.
    part.OffsetInShortKeyBuffer = shortOffset;
    part.OffsetInFullKeyBuffer = fullOffset;
    shortOffset += part.ShortSize;
    fullOffset += part.FullSize;
    parts.push_back(part);
  }
  FParts = std::move(parts);
  FShortKeySize = shortOffset;
  FFullKeySize = fullOffset;
  // Each Assign resets comparisons to use every part.
  FCompareFieldCount = PartCount();
  FHasTruncatedParts = truncated;
  // Enables the single-int32 fast path in CompareSearchKey only for one untruncated part at least
  // 4 bytes wide.
  FSingleInt32 = FParts.size() == 1 && FParts[0].DataType == bftSignedInt32 && !FParts[0].Truncated() &&
                 FParts[0].FullSize - 1 >= 4;
  FRecordBufferSize = fieldDefs.GetMemoryRecordBufferSize();
  FSource = source;
  // Each buffer gets at least 1 byte, so an empty layout still allocates.
  FRecordScratch = TMRVMemoryBlock(static_cast<size_t>(std::max(FRecordBufferSize, 1)));
  FFullScratch1 = TMRVMemoryBlock(static_cast<size_t>(std::max(FFullKeySize, 1)));
  FFullScratch2 = TMRVMemoryBlock(static_cast<size_t>(std::max(FFullKeySize, 1)));
}

void TMRVRecordKeyRef::SetCompareFieldCount(int32_t count) {
  // A count of 5 with 3 parts becomes 3, and a negative count becomes 0.
  FCompareFieldCount = std::clamp(count, 0, PartCount());
}

void TMRVRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer) const {
  // Zero-filling first leaves NULL parts and the spare bytes all zero, so equal values always give
  // identical key bytes.
  std::memset(keyBuffer, 0, static_cast<size_t>(FShortKeySize));
  for (const TMRVKeyPart& part : FParts) {
    uint8_t* at = keyBuffer + part.OffsetInShortKeyBuffer;
    // A NULL part gets marker 1 and zero value bytes.
    if (TMRVRecordLayout::IsNull(recordBuffer, part.FieldNo)) {
      at[0] = 1;
      continue;
    }
    // Only the kept prefix is copied; the spare bytes stay zero.
    std::memcpy(at + 1, recordBuffer + part.OffsetInRecordBuffer, static_cast<size_t>(part.KeptSize()));
  }
}

void TMRVRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer) const {
  std::memset(keyBuffer, 0, static_cast<size_t>(FFullKeySize));
  for (const TMRVKeyPart& part : FParts) {
    uint8_t* at = keyBuffer + part.OffsetInFullKeyBuffer;
    if (TMRVRecordLayout::IsNull(recordBuffer, part.FieldNo)) {
      at[0] = 1;
      continue;
    }
    std::memcpy(at + 1, recordBuffer + part.OffsetInRecordBuffer, static_cast<size_t>(part.FullSize - 1));
  }
}

// Compares the raw field bytes, including any bytes past a text terminator. Two NULLs match
// whatever their bytes hold.
bool TMRVRecordKeyRef::SameKeyFields(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2) const {
  for (const TMRVKeyPart& part : FParts) {
    const bool isNull = TMRVRecordLayout::IsNull(recordBuffer1, part.FieldNo);
    if (isNull != TMRVRecordLayout::IsNull(recordBuffer2, part.FieldNo)) return false;
    if (!isNull && std::memcmp(recordBuffer1 + part.OffsetInRecordBuffer, recordBuffer2 + part.OffsetInRecordBuffer,
                               static_cast<size_t>(part.FullSize - 1)) != 0) {
      return false;
    }
  }
  return true;
}

std::vector<int32_t> TMRVRecordKeyRef::PartialCompareLengths(const uint8_t* recordBuffer, bool partialCompare) const {
  // -1 means the whole value is compared.
  std::vector<int32_t> lengths(FParts.size(), -1);
  if (!partialCompare) return lengths;
  for (size_t i = 0; i < FParts.size(); ++i) {
    const TMRVKeyPart& part = FParts[i];
    // Parts that are not text, and NULL texts, stay at -1.
    if (!IsStringType(part.DataType) || TMRVRecordLayout::IsNull(recordBuffer, part.FieldNo)) continue;
    // For example, an ansi field holding "abc" gives 3, so a search compares only the first 3
    // characters of each entry.
    lengths[i] = ValueLength(part, recordBuffer + part.OffsetInRecordBuffer, part.FullSize - 1);
  }
  return lengths;
}

int32_t TMRVRecordKeyRef::FieldCountOf(int32_t fieldCount) const {
  // A negative count means the current compare field count, and 0 compares nothing and returns 0.
  return fieldCount < 0 ? FCompareFieldCount : std::min(fieldCount, PartCount());
}

int TMRVRecordKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2, bool full, int32_t fieldCount,
                                  const int32_t* compareLengths, bool* unresolved) const {
  const int32_t count = FieldCountOf(fieldCount);
  for (int32_t i = 0; i < count; ++i) {
    const TMRVKeyPart& part = FParts[static_cast<size_t>(i)];
    // Both keys must share this layout, because one offset is used for both.
    const int32_t offset = full ? part.OffsetInFullKeyBuffer : part.OffsetInShortKeyBuffer;
    const uint8_t* a = key1 + offset;
    const uint8_t* b = key2 + offset;
    const int32_t asked = compareLengths ? compareLengths[i] : -1;
    // A short key compares no further than its kept prefix; only a tie that
    // the asked length reaches past that prefix is left open.
    const bool prefixOnly = !full && part.Truncated();
    int32_t length = asked;
    bool open = false;
    int32_t size = part.FullSize - 1;
    // A part kept at 20 characters with asked -1 is compared over 20 and left open. With asked 10
    // it is compared over 10, and a tie there is final.
    if (prefixOnly) {
      size = part.KeptSize();
      const int32_t kept = part.KeptLength();
      if (asked < 0 || asked > kept) {
        length = kept;
        open = true;
      }
    }
    int r;
    // The fast path runs only when neither value is NULL.
    if (a[0] == 0 && b[0] == 0 && part.DataType == bftSignedInt32 && size >= 4) {
      // The usual key part, compared here rather than through the general
      // comparison of values (with the same answer).
      const int32_t x = MRVLoadLE<int32_t>(a + 1), y = MRVLoadLE<int32_t>(b + 1);
      r = x < y ? -1 : y < x ? 1 : 0;
      if (part.Descending) r = -r;
      if (r != 0) return r;
      continue;
    }
    // The marker byte becomes IsNull, and the order of NULLs and of text goes by CompareValuesInt.
    const TMRVValueRef va{a + 1, size, part.DataType, a[0] != 0};
    const TMRVValueRef vb{b + 1, size, part.DataType, b[0] != 0};
    r = CompareValuesInt(va, vb, length, part.CaseInsensitive);
    // Descending columns negate the result after it is computed, NULL order included.
    if (part.Descending) r = -r;
    if (r != 0) return r;
    // An open tie stops the walk with 0, because later parts cannot decide the order until the cut
    // part is settled. A tie whose first value is NULL is not open, so the walk goes on.
    if (open && !va.IsNull) {
      if (unresolved) *unresolved = true;
      return 0;
    }
  }
  return 0;
}

void TMRVRecordKeyRef::LoadFullKey(int32_t sessionID, const uint8_t* reference, uint8_t* fullKey) {
  // Raises when there is no source or no such record. The record is read into FRecordScratch,
  // overwriting what it held.
  if (FSource == nullptr || !FSource->ReadIndexRecord(sessionID, MRVLoadRecordReference(reference), FRecordScratch.Data())) {
    MRVRaise(errors::CannotRetrieveRecordForIndex);
  }
  MakeFullKeyFromRecordBuffer(FRecordScratch.Data(), fullKey);
}

int TMRVRecordKeyRef::CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool mayUseFullKeys,
                                       int32_t sessionID, const uint8_t* reference1, const uint8_t* reference2) {
  bool unresolved = false;
  const int r = CompareKeys(key1, key2, false, -1, nullptr, &unresolved);
  // Without permission or both references, an open tie is returned as 0.
  if (r != 0 || !unresolved || !mayUseFullKeys || reference1 == nullptr || reference2 == nullptr) return r;
  // Two separate buffers are needed because both full keys must exist at once.
  LoadFullKey(sessionID, reference1, FFullScratch1.Data());
  LoadFullKey(sessionID, reference2, FFullScratch2.Data());
  // Uses the compare field count, and no reference decides a tie here.
  return CompareKeys(FFullScratch1.Data(), FFullScratch2.Data(), true, -1, nullptr, nullptr);
}

int TMRVRecordKeyRef::CompareFullKeys(const uint8_t* key1, const uint8_t* key2) {
  return CompareKeys(key1, key2, true, -1, nullptr, nullptr);
}

int TMRVRecordKeyRef::CompareSearchKey(const TMRVSearchKey& key, const uint8_t* entryKey,
                                       const uint8_t* entryReference, int32_t sessionID) {
  // The usual index, one whole 32-bit integer, compared here with the same
  // answer as below: every level of every search asks this several times.
  if (FSingleInt32 && FieldCountOf(key.FieldCount) == 1 && key.ShortKey[0] == 0 && entryKey[0] == 0) {
    const int32_t x = MRVLoadLE<int32_t>(key.ShortKey + 1), y = MRVLoadLE<int32_t>(entryKey + 1);
    // With x=3 and y=7, an ascending part gives (true != false), which is -1; a descending part
    // gives (true != true), which is 1.
    if (x != y) return (x < y) != FParts[0].Descending ? -1 : 1;
    // Equal integers are ordered by reference when both are given.
    if (key.Reference != nullptr && entryReference != nullptr) {
      return CompareReferences(key.Reference, entryReference, FReferenceSize);
    }
    return 0;
  }
  bool unresolved = false;
  int r = CompareKeys(key.ShortKey, entryKey, false, key.FieldCount, key.CompareLengths, &unresolved);
  if (r != 0) return r;
  if (unresolved) {
    // A node entry has no reference, and a search with no full key cannot settle the tie, so it
    // counts as equal.
    if (key.FullKey == nullptr || entryReference == nullptr) return 0;
    // Only the entry's record is read; the caller supplies the search side's full key.
    LoadFullKey(sessionID, entryReference, FFullScratch1.Data());
    r = CompareKeys(key.FullKey, FFullScratch1.Data(), true, key.FieldCount, key.CompareLengths, nullptr);
    if (r != 0) return r;
  }
  // References decide only when every part was compared. A search on leading parts treats all
  // entries that match those parts as equal.
  if (key.Reference != nullptr && entryReference != nullptr && FieldCountOf(key.FieldCount) == PartCount()) {
    return CompareReferences(key.Reference, entryReference, FReferenceSize);
  }
  return 0;
}

}  // namespace veltrane
