// Positioned file reads and writes that finish the whole request: short counts
// and interrupted calls are resumed. Failures answer false with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace veltrane {

// Reads up to buf.size() bytes at `offset`; stops early only at the end of the
// file. `done` receives the bytes read.
bool MRVReadAt(int fd, std::span<uint8_t> buf, uint64_t offset, size_t& done);
// Writes all of `buf` at `offset`.
bool MRVWriteAt(int fd, std::span<const uint8_t> buf, uint64_t offset);
// Writes the pieces one after another from `offset`, in as few calls as the
// system allows (one for up to 1024 pieces): a run of consecutive pages goes
// to the file in one call, which lets it take the bytes in large blocks.
bool MRVWriteAtV(int fd, std::span<const std::span<const uint8_t>> pieces, uint64_t offset);

}  // namespace veltrane
