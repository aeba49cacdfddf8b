// The password of a database file as sessions and the disk storage pass it
// on: the password as 8-bit text and the number of the cipher it keys.
#pragma once

#include <cstdint>
#include <string>

namespace veltrane {

// A database password (8-bit text) and the cipher it keys.
struct TMRVPassword {
  std::string Password;
  uint8_t CryptoAlgorithm = 0;
};

}  // namespace veltrane
