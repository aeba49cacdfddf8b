// A delete-on-close temporary file: it has no name in the file system (or
// loses it at once), so nothing is left behind when the process ends, however
// it ends. Used for spilled temporary tables and large BLOB streams.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veltrane {

class TMRVTempFile {
 public:
  // Creates the file in `directory`, or in $TMPDIR or /tmp when empty.
  explicit TMRVTempFile(const std::string& directory = {});
  TMRVTempFile(TMRVTempFile&& o) noexcept;
  TMRVTempFile& operator=(TMRVTempFile&& o) noexcept;
  TMRVTempFile(const TMRVTempFile&) = delete;
  TMRVTempFile& operator=(const TMRVTempFile&) = delete;
  ~TMRVTempFile();

  // Reads up to out.size() bytes at `offset`; answers the bytes read (fewer at the end).
  size_t Read(uint64_t offset, std::span<uint8_t> out) const;
  void Write(uint64_t offset, std::span<const uint8_t> data);
  uint64_t Size() const;
  void SetSize(uint64_t size);
  int Handle() const { return FFd; }

  // The folder temporary files go to when none is given.
  static std::string DefaultDirectory();

 private:
  int FFd = -1;
};

}  // namespace veltrane
