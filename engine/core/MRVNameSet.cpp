/*
 * Folds names to upper-case keys and picks free suffixed names, resuming each base's count.
 */
#include "core/MRVNameSet.h"

#include <algorithm>

#include "base/MRVStrUtils.h"

namespace veltrane {

std::string TMRVNameSet::Key(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(MRVAnsiUpperChar(static_cast<uint8_t>(c)));
  return key;
}

std::string TMRVNameSet::FreeName(std::string_view base) {
  if (!Contains(base)) return std::string(base);
  // A reference into FNextNo, so the k found stays stored for this base's next call; a new entry's
  // 0 is raised to 1.
  int32_t& k = FNextNo[Key(base)];
  for (k = std::max(k, 1);; ++k) {
    std::string candidate = std::string(base) + "_" + std::to_string(k);
    if (!Contains(candidate)) return candidate;
  }
}

}  // namespace veltrane
