// GUIDs and the generated names of temporary objects: a fixed prefix followed
// by a new GUID in its text form with braces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrane {

struct TMRVGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};

  bool operator==(const TMRVGuid&) const = default;
};

// A random (version 4) GUID.
TMRVGuid MRVNewGuid();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string MRVGuidToString(const TMRVGuid& guid);

inline constexpr std::string_view kTempTablePrefix = "TEMPORARY_TABLE_";
inline constexpr std::string_view kTempIndexPrefix = "TEMPORARY_INDEX_";
inline constexpr std::string_view kExprPrefix = "Expr";
inline constexpr std::string_view kTmpTableForInsertPrefix = "TmpTableForInsert";
inline constexpr std::string_view kExternalDbPrefix = "ExternalDb";
inline constexpr std::string_view kTempDbPrefix = "TEMP_DB";

// `prefix` followed by the text of a new GUID unique within the process.
std::string MRVGenerateName(std::string_view prefix);

}  // namespace veltrane
