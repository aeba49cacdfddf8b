// Helpers of the BLOB tests: values of a given size, BLOB columns with their
// compression, and a field's value written and read through streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/MRVCompression.h"
#include "core/MRVBlobManager.h"
#include "TableDataTestUtil.h"

namespace veltrane::test {

// A coder and its mode.
struct Coder {
  TMRVCompressionAlgorithm Algorithm;
  uint8_t Mode;
};

// Text-like bytes with some noise, so that every coder has work to do.
inline std::vector<uint8_t> BlobBytes(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t s = seed;
  static constexpr char kText[] = "Zaloga artikla po metodi FIFO: prevzem, izdaja, stanje. ";
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525 + 1013904223;
    v[i] = static_cast<uint8_t>(i % 11 == 0 ? s >> 24 : kText[(i + seed) % (sizeof(kText) - 1)]);
  }
  return v;
}

inline TMRVColumnDeclaration BlobCol(std::string name, TMRVCompressionAlgorithm algorithm = TMRVCompressionAlgorithm::acaNone,
                                     uint8_t mode = 0, int32_t blockSize = 0, TMRVAdvancedFieldType type = aftBlob) {
  TMRVColumnDeclaration c = Col(std::move(name), type);
  c.BLOBCompressionAlgorithm = algorithm;
  c.BLOBCompressionMode = mode;
  c.BLOBBlockSize = blockSize;
  return c;
}

// Makes `value` the changed value of the field of the cursor's current record.
inline void PutBlob(TestCursor& c, const std::string& field, const std::vector<uint8_t>& value, bool toInsert = true) {
  auto stream = c.T->InternalCreateBlobStream(c.C, toInsert, c.Field(field), bomWrite);
  if (!value.empty()) stream->Write(value);
  stream->SetModified(true);
  c.T->WriteBLOBFieldToRecordBuffer(c.C, c.Field(field), *stream);
}

// The field's value of the cursor's current record.
inline std::vector<uint8_t> GetBlob(TestCursor& c, const std::string& field) {
  auto stream = c.T->InternalCreateBlobStream(c.C, false, c.Field(field), bomRead);
  std::vector<uint8_t> out(static_cast<size_t>(stream->Size()));
  EXPECT_EQ(stream->Read(out), out.size());
  return out;
}

// A new record with an integer key and a BLOB value, posted.
inline bool InsertBlob(TestCursor& c, int64_t key, const std::vector<uint8_t>& value, const std::string& field = "b") {
  c.New();
  c.Set("k", key);
  PutBlob(c, field, value);
  return c.Post(true);
}

}  // namespace veltrane::test
