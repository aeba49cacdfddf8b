#include "base/MRVGuid.h"

#include "base/MRVSystem.h"

namespace veltrane {

TMRVGuid MRVNewGuid() {
  uint8_t b[16];
  MRVSystemRandomBytes(b);
  TMRVGuid g;
  g.Data1 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
            static_cast<uint32_t>(b[2]) << 8 | b[3];
  g.Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  g.Data3 = static_cast<uint16_t>(((b[6] << 8 | b[7]) & 0x0FFF) | 0x4000);  // version 4
  for (int k = 0; k < 8; ++k) g.Data4[k] = b[8 + k];
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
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
  return std::string(prefix) + MRVGuidToString(MRVNewGuid());
}

}  // namespace veltrane
