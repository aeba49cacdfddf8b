// A table's field manager: its field list, the default values a new record
// receives and the auto-increment counters, one per field, with the block in
// which the current counters are stored apart from the metadata.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/MRVMetadata.h"

namespace veltrane {

class TMRVBaseSession;

class TMRVBaseFieldManager {
 public:
  TMRVBaseFieldManager() = default;
  virtual ~TMRVBaseFieldManager() = default;
  TMRVBaseFieldManager(const TMRVBaseFieldManager&) = delete;
  TMRVBaseFieldManager& operator=(const TMRVBaseFieldManager&) = delete;

  TMRVFieldDefs& FieldDefs() { return FFieldDefs; }
  const TMRVFieldDefs& FieldDefs() const { return FFieldDefs; }
  const TMRVRecordLayout& Layout() const { return FFieldDefs.RecordLayout(); }
  int32_t MemoryRecordSize() const { return FFieldDefs.GetMemoryRecordBufferSize(); }
  std::span<const int64_t> LastAutoIncValues() const { return FLastAutoIncValues; }

  // The counter step of field `fieldNo`: the next value, not yet given out.
  // Past the field's maximum (the smaller of its declared maximum and the
  // largest value its type holds): "Autoinc max value exceeded for field
  // '%s'", or its minimum when the counter cycles.
  virtual int64_t NextAutoincValue(int32_t fieldNo);
  // Every field with a default receives it (its null bit cleared).
  virtual void ApplyDefaultValuesToRecordBuffer(TMRVBaseSession* session, uint8_t* recordBuffer);
  // Each NULL auto-increment field receives the next value; a value given
  // explicitly raises the counter when it is greater.
  virtual void ApplyAutoincsToRecordBuffer(TMRVBaseSession* session, uint8_t* recordBuffer);
  // Steps the counter and records the value in the session.
  virtual int64_t GetNextAutoinc(TMRVBaseSession* session, int32_t fieldNo);
  // The session's last value of the field; without one, in a multi-user
  // session "No SequenceLastValue in session ...", else the table's counter.
  virtual int64_t GetLastAutoinc(TMRVBaseSession* session, int32_t fieldNo);

  void LoadMetadata(TMRVByteReader& stream) { FFieldDefs.LoadFromStream(stream); }
  void SaveMetadata(TMRVByteWriter& stream) const { FFieldDefs.SaveToStream(stream); }
  // The current counters: Count (Int32), then Count values (Int64 each), in
  // field order. Loading takes the values of the fields the block covers.
  void LoadMostUpdated(TMRVByteReader& stream);
  void SaveMostUpdated(TMRVByteWriter& stream) const;
  void RecalcFieldOffsets() { FFieldDefs.RecalcFieldOffsets(); }
  // Every counter back to its field's initial value (0 for other fields).
  void InitLastAutoIncValues();
  void DiskRecordBufferToMemRecordBuffer(std::span<const uint8_t> disk, std::span<uint8_t> memory) const {
    Layout().DiskToMemory(disk, memory);
  }
  void MemRecordBufferToDiskRecordBuffer(std::span<const uint8_t> memory, std::span<uint8_t> disk) const {
    Layout().MemoryToDisk(memory, disk);
  }
  // Record equality: the stored parts of two memory records.
  bool CompareRecordBuffers(const uint8_t* a, const uint8_t* b) const { return Layout().RecordsEqual(a, b); }
  // Whether the table has BLOB fields; a BLOB field with block size 0 fails
  // with "BLOB block size should be > 0 for field %s".
  bool BlobFieldsPresent() const;
  // Raises the counter to `insertedValue` when that is greater and records it
  // in the session.
  void UpdateLastAutoinc(TMRVBaseSession* session, int32_t fieldNo, int64_t insertedValue);

  // The value an auto-increment field holds, read as its type (signed types
  // sign-extended).
  int64_t ReadAutoincField(const uint8_t* recordBuffer, int32_t fieldNo) const;
  // The largest value the field can take.
  int64_t AutoincMaxValue(int32_t fieldNo) const;

 private:
  void CheckCounter(int32_t fieldNo, const TMRVErrorDef& error) const;
  void RecordInSession(TMRVBaseSession* session, int32_t fieldNo, int64_t value) const;

  TMRVFieldDefs FFieldDefs;
  std::vector<int64_t> FLastAutoIncValues;
};

}  // namespace veltrane
