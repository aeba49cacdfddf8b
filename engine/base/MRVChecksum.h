// The engine checksum stored in the database file (control block, page data,
// compressed blocks): the reflected CRC-32 table of polynomial 0xEDB88320, but
// started from 0 and with no final inversion. It is not zlib's crc32; "abc"
// gives 0xCA6598D0.
#pragma once

#include <cstdint>
#include <span>

namespace veltrane {

// Continues `crc` over `data`; start with 0.
uint32_t MRVCrc32(std::span<const uint8_t> data, uint32_t crc = 0);

}  // namespace veltrane
