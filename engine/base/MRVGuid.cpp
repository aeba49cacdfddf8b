#include "base/MRVGuid.h"

#include "base/MRVSystem.h"

#include <atomic>
#include <cstring>

namespace veltrane {

namespace {

// A version 4 GUID over 16 random bytes.
TMRVGuid GuidFromBytes(const uint8_t (&b)[16]) {
  TMRVGuid g;
  g.Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
            static_cast<uint32_t>(b[2]) << 8 | b[3];
  g.Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g.Data3 = static_cast<uint16_t>(((b[6] << 8 | b[7]) & 0x0FFF) | 0x4000);  // version 4
  for (int k = 0; k < 8; ++k) g.Data4[k] = b[8 + k];
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

uint64_t SplitMix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The names of temporary objects need only differ within the process (their
// owners check them against the names in use besides): a sequence seeded once
// from the system's random source gives them without a system call each.
TMRVGuid NextNameGuid() {
  static const std::array<uint64_t, 2> seed = [] {
    uint8_t b[16];
    MRVSystemRandomBytes(b);
    std::array<uint64_t, 2> out{};
    std::memcpy(out.data(), b, sizeof b);
    return out;
  }();
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  const uint64_t words[2] = {SplitMix64(seed[0] + n), SplitMix64(seed[1] ^ SplitMix64(n))};
  uint8_t b[16];
  std::memcpy(b, words, sizeof b);
  return GuidFromBytes(b);
}

}  // namespace

TMRVGuid MRVNewGuid() {
  uint8_t b[16];
  MRVSystemRandomBytes(b);
  return GuidFromBytes(b);
}

std::string MRVGuidToString(const TMRVGuid& g) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(38);
  auto put = [&](uint64_t v, int digits) {
    for (int k = digits - 1; k >= 0; --k) s += kHex[(v >> (4 * k)) & 0xF];
  };
  s += '{';
  put(g.Data1, 8);
  s += '-';
  put(g.Data2, 4);
  s += '-';
  put(g.Data3, 4);
  s += '-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  s += '-';
  for (int k = 2; k < 8; ++k) put(g.Data4[k], 2);
  s += '}';
  return s;
}

std::string MRVGenerateName(std::string_view prefix) {
  return std::string(prefix) + MRVGuidToString(NextNameGuid());
}

}  // namespace veltrane
