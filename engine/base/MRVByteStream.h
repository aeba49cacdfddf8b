// Little-endian readers and writers for every integer and floating-point width.
// Everything that goes to or comes from a file is written and read field by
// field through these; in-memory structs are never copied to disk as bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace veltrane {

struct TMRVErrorDef;

static_assert(std::endian::native == std::endian::little, "the engine assumes a little-endian machine");
static_assert(std::numeric_limits<long double>::digits == 64,
              "EXTENDED values need the 80-bit x87 format with a 64-bit significand");

inline constexpr size_t kExtendedSize = 10;

// Raw little-endian access at a pointer, for fixed layouts already bounds-checked.
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, long double>)
inline T MRVLoadLE(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, long double>)
inline void MRVStoreLE(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// EXTENDED: the ten bytes of the 80-bit format (significand, then sign and exponent).
inline long double MRVLoadExtended(const uint8_t* p) {
  long double v = 0;
  std::memcpy(&v, p, kExtendedSize);
  return v;
}
inline void MRVStoreExtended(uint8_t* p, long double v) { std::memcpy(p, &v, kExtendedSize); }

// Appends values to a growing byte buffer. A writer may be given a limit and
// the error that a write raises when it would pass the limit or when memory
// for the buffer cannot be had; the error's arguments are the position, the
// stream size, the size of the block being written and the bytes written (0).
class TMRVByteWriter {
 public:
  explicit TMRVByteWriter(std::vector<uint8_t>& out) : FOut(out) {}

  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, long double> && !std::is_same_v<T, bool>)
  void Write(T v) {
    const size_t at = Grow(sizeof v);  // before data(): growing moves the buffer
    MRVStoreLE(FOut.data() + at, v);
  }
  void WriteExtended(long double v) {
    const size_t at = Grow(kExtendedSize);
    MRVStoreExtended(FOut.data() + at, v);
  }
  void WriteBytes(std::span<const uint8_t> bytes) {
    const size_t at = Grow(bytes.size());
    if (!bytes.empty()) std::memcpy(FOut.data() + at, bytes.data(), bytes.size());
  }
  void WriteZeros(size_t count) { Grow(count); }
  size_t Position() const { return FOut.size(); }

  // A null error means no limit (and the default errors of a failed allocation).
  void SetLimit(size_t limit, const TMRVErrorDef* error) {
    FLimit = error ? limit : SIZE_MAX;
    FError = error;
  }
  size_t Limit() const { return FLimit; }
  const TMRVErrorDef* ShortWriteError() const { return FError; }

 private:
  // Appends `count` zero bytes; answers where they start.
  size_t Grow(size_t count) {
    const size_t at = FOut.size();
    if (FError) return GrowChecked(count);
    FOut.resize(at + count);
    return at;
  }
  size_t GrowChecked(size_t count);

  std::vector<uint8_t>& FOut;
  size_t FLimit = SIZE_MAX;
  const TMRVErrorDef* FError = nullptr;
};

// Reads values from a byte span; reading past its end raises an engine error
// and never touches bytes outside the span. The error is StreamReadPastEnd
// unless the reader is given another one, which then receives the position,
// the stream size, the size of the block asked for and the bytes left.
class TMRVByteReader {
 public:
  explicit TMRVByteReader(std::span<const uint8_t> data) : FData(data) {}

  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, long double> && !std::is_same_v<T, bool>)
  T Read() {
    Need(sizeof(T));
    T v = MRVLoadLE<T>(FData.data() + FPos);
    FPos += sizeof(T);
    return v;
  }
  long double ReadExtended() {
    Need(kExtendedSize);
    long double v = MRVLoadExtended(FData.data() + FPos);
    FPos += kExtendedSize;
    return v;
  }
  std::span<const uint8_t> ReadBytes(size_t count) {
    Need(count);
    auto s = FData.subspan(FPos, count);
    FPos += count;
    return s;
  }
  void Skip(size_t count) {
    Need(count);
    FPos += count;
  }
  size_t Position() const { return FPos; }
  size_t Remaining() const { return FData.size() - FPos; }
  bool AtEnd() const { return FPos == FData.size(); }

  // Null: StreamReadPastEnd.
  void SetShortReadError(const TMRVErrorDef* error) { FError = error; }
  const TMRVErrorDef* ShortReadError() const { return FError; }

 private:
  void Need(size_t count) const {
    if (count > FData.size() - FPos) RaiseShortRead(count);
  }
  [[noreturn]] void RaiseShortRead(size_t count) const;

  std::span<const uint8_t> FData;
  size_t FPos = 0;
  const TMRVErrorDef* FError = nullptr;
};

}  // namespace veltrane
