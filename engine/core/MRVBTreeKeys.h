// Keys of B-tree indexes: how an entry's key is laid out, built from a record
// and compared, and how equal keys are ordered by their references.
//
// A record key is a run of parts, one per index column: a marker byte (1 for
// NULL, 0 for a value) and the value bytes as the record holds them. The short
// key, which the tree stores, keeps a text or byte value whole only when the
// column's indexed size covers it; otherwise it keeps the first indexed-size
// bytes and two spare bytes. The full key holds every part whole. Two short
// keys that tie on the kept prefix of a truncated part are told apart by the
// full keys of their records, which the tree reads from the table. A page key
// is a page number, compared as a signed number.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/MRVMemory.h"
#include "core/MRVTypes.h"

namespace veltrane {

class TMRVFieldDefs;
class TMRVIndexDef;

// Reference sizes: record identity in record index leaves, count in page
// index leaves, child page number in node pages.
inline constexpr int32_t kRecordReferenceSize = 6;
inline constexpr int32_t kPageReferenceSize = 2;
inline constexpr int32_t kNodeReferenceSize = 4;

// A record identity as the 6 bytes of a reference: page number, item number.
void MRVStoreRecordReference(uint8_t* p, const TMRVPageItemID& id);
TMRVPageItemID MRVLoadRecordReference(const uint8_t* p);

// What the tree needs from the table whose records an index orders. The
// table data implements it.
class TMRVIndexRecordSource {
 public:
  // Reads the stored record into `recordBuffer` (memory form, the size of a
  // record of the table); false when there is no such record.
  virtual bool ReadIndexRecord(int32_t sessionID, const TMRVPageItemID& recordID, uint8_t* recordBuffer) = 0;
  // Calls `visit` for every stored record, in physical order.
  virtual void ScanIndexRecords(int32_t sessionID,
                                const std::function<void(const TMRVPageItemID&, const uint8_t*)>& visit) = 0;

 protected:
  ~TMRVIndexRecordSource() = default;
};

// A key the tree compares its entries with.
struct TMRVSearchKey {
  const uint8_t* ShortKey = nullptr;
  // Decides ties on the kept prefix of truncated parts; without it such a tie
  // counts as equal.
  const uint8_t* FullKey = nullptr;
  // Orders entries with equal keys; without it every entry with an equal key
  // compares equal.
  const uint8_t* Reference = nullptr;
  // How many leading parts take part; -1 all.
  int32_t FieldCount = -1;
  // Per part, how many characters (bytes of byte values) of a text are
  // compared, -1 for the whole value; null: every part whole.
  const int32_t* CompareLengths = nullptr;
};

class TMRVBTreeKeyRef {
 public:
  virtual ~TMRVBTreeKeyRef() = default;

  int32_t ShortKeySize() const { return FShortKeySize; }
  int32_t FullKeySize() const { return FFullKeySize; }
  int32_t ReferenceSize() const { return FReferenceSize; }
  bool KeyIsReference() const { return FKeyIsReference; }
  virtual int32_t PartCount() const = 0;

  TMRVMemoryBlock AllocShortKeyBuffer() const { return TMRVMemoryBlock(static_cast<size_t>(FShortKeySize)); }
  TMRVMemoryBlock AllocFullKeyBuffer() const { return TMRVMemoryBlock(static_cast<size_t>(FFullKeySize)); }

  // < 0, 0, > 0 as the first short key sorts before, with or after the
  // second. A tie on a truncated part is decided by the full keys of both
  // records when `mayUseFullKeys` and both references are given.
  virtual int CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool mayUseFullKeys, int32_t sessionID,
                               const uint8_t* reference1, const uint8_t* reference2) = 0;
  virtual int CompareFullKeys(const uint8_t* key1, const uint8_t* key2) = 0;
  // The search key against an entry (`entryReference` null for node entries,
  // whose keys carry no reference): < 0 when the search key sorts first.
  virtual int CompareSearchKey(const TMRVSearchKey& key, const uint8_t* entryKey, const uint8_t* entryReference,
                               int32_t sessionID) = 0;

  // 6-byte references: page number signed, then item number unsigned; other
  // sizes byte by byte, unsigned.
  static int CompareReferences(const uint8_t* reference1, const uint8_t* reference2, int32_t size);

 protected:
  int32_t FShortKeySize = 0;
  int32_t FFullKeySize = 0;
  int32_t FReferenceSize = 0;
  bool FKeyIsReference = false;
};

// Page indexes: the key is a page number (signed 32-bit), the reference a
// 16-bit count.
class TMRVPageKeyRef : public TMRVBTreeKeyRef {
 public:
  TMRVPageKeyRef();
  int32_t PartCount() const override { return 1; }
  int CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool mayUseFullKeys, int32_t sessionID,
                       const uint8_t* reference1, const uint8_t* reference2) override;
  int CompareFullKeys(const uint8_t* key1, const uint8_t* key2) override;
  int CompareSearchKey(const TMRVSearchKey& key, const uint8_t* entryKey, const uint8_t* entryReference,
                       int32_t sessionID) override;
};

// One index column in the keys.
struct TMRVKeyPart {
  int32_t OffsetInShortKeyBuffer = 0;
  int32_t OffsetInFullKeyBuffer = 0;
  int32_t OffsetInRecordBuffer = 0;  // the field's memory offset
  int32_t FieldNo = 0;
  int32_t ShortSize = 0;  // marker, kept value bytes, spare bytes
  int32_t FullSize = 0;   // marker and the whole value
  int32_t AddedSize = 0;  // 2 for a truncated part, else 0
  TMRVBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;

  bool Truncated() const { return AddedSize != 0; }
  // Value bytes the short key keeps.
  int32_t KeptSize() const { return ShortSize - 1 - AddedSize; }
  // Characters (bytes of byte values) the short key keeps.
  int32_t KeptLength() const { return IsWideStringType(DataType) ? KeptSize() / 2 : KeptSize(); }
};

// Record indexes.
class TMRVRecordKeyRef : public TMRVBTreeKeyRef {
 public:
  TMRVRecordKeyRef();

  // Lays the keys out for the index's columns over the table's fields. A
  // column naming no field: "Cannot find index field '%s'"; a BLOB field:
  // "Cannot index BLOB field '%s'...". `source` reads records for full-key
  // comparisons; it may be null when no column is truncated.
  void Assign(const TMRVIndexDef& indexDef, const TMRVFieldDefs& fieldDefs, TMRVIndexRecordSource* source);

  int32_t PartCount() const override { return static_cast<int32_t>(FParts.size()); }
  const TMRVKeyPart& Part(int32_t i) const { return FParts[static_cast<size_t>(i)]; }
  bool HasTruncatedParts() const { return FHasTruncatedParts; }
  int32_t RecordBufferSize() const { return FRecordBufferSize; }

  void MakeShortKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer) const;
  void MakeFullKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer) const;
  // The compare lengths of a search by text prefix: for each text part the
  // length of the text the record holds (non-text parts and NULL texts whole);
  // without `partialCompare` every part whole.
  std::vector<int32_t> PartialCompareLengths(const uint8_t* recordBuffer, bool partialCompare) const;
  // Whether two memory records hold the same bytes in every key field (and
  // so the same key; records whose bytes differ may still have equal keys).
  bool SameKeyFields(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2) const;

  // How many leading parts comparisons use (all by default).
  int32_t CompareFieldCount() const { return FCompareFieldCount; }
  void SetCompareFieldCount(int32_t count);

  int CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool mayUseFullKeys, int32_t sessionID,
                       const uint8_t* reference1, const uint8_t* reference2) override;
  int CompareFullKeys(const uint8_t* key1, const uint8_t* key2) override;
  int CompareSearchKey(const TMRVSearchKey& key, const uint8_t* entryKey, const uint8_t* entryReference,
                       int32_t sessionID) override;
  // Compares keys of the first `fieldCount` parts (-1: the compare field
  // count) with the given lengths (null: whole). `full` keys or short ones;
  // `unresolved`, when given, is set when short keys tie on a truncated part.
  int CompareKeys(const uint8_t* key1, const uint8_t* key2, bool full, int32_t fieldCount,
                  const int32_t* compareLengths, bool* unresolved) const;

  // Reads a record for a full-key comparison into `fullKey`; raises "Cannot
  // retrieve record for index" when the table cannot give it.
  void LoadFullKey(int32_t sessionID, const uint8_t* reference, uint8_t* fullKey);

 private:
  int32_t FieldCountOf(int32_t fieldCount) const;

  std::vector<TMRVKeyPart> FParts;
  int32_t FCompareFieldCount = 0;
  bool FHasTruncatedParts = false;
  bool FSingleInt32 = false;  // one part: a whole 32-bit integer
  int32_t FRecordBufferSize = 0;
  TMRVIndexRecordSource* FSource = nullptr;
  // Scratch space of full-key comparisons.
  TMRVMemoryBlock FRecordScratch;
  TMRVMemoryBlock FFullScratch1;
  TMRVMemoryBlock FFullScratch2;
};

}  // namespace veltrane
