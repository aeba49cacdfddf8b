/*
 * Implements the owned parameter list: appending, index access with a range check, replacing an
 * entry, and lookup by name using a comparison that ignores the case of ASCII letters only.
 */
#include "sql/MRVSQLParams.h"

#include "base/MRVExcept.h"
#include "sql/MRVSQLConst.h"

namespace veltrane {

namespace {

// Only 'a' to 'z' change; bytes of 0x80 and above pass through unchanged, so non-ASCII letters
// must match exactly.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool MRVSameTextAscii(std::string_view a, std::string_view b) {
  // Names of different byte lengths are unequal before any byte is compared.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

TMRVSQLParam& TMRVSQLParams::AddCreated() {
  FParamList.push_back(std::make_unique<TMRVSQLParam>());
  return *FParamList.back();
}

void TMRVSQLParams::CheckIndex(int32_t index) const {
  // The valid range is 0 to Count() - 1: with 3 parameters, index 3 or -1 raises and reports both
  // the index and the count.
  if (index < 0 || index >= Count()) MRVRaise(errors::SQLParamIndexOutOfRange, index, Count());
}

TMRVSQLParam& TMRVSQLParams::GetValue(int32_t index) const {
  CheckIndex(index);
  return *FParamList[static_cast<size_t>(index)];
}

void TMRVSQLParams::SetValue(int32_t index, std::unique_ptr<TMRVSQLParam> value) {
  CheckIndex(index);
  // A null `value` is replaced by a fresh unnamed parameter, so a slot never holds a null pointer
  // and GetValue can always dereference; the assignment frees the old parameter, and references to
  // it become invalid.
  FParamList[static_cast<size_t>(index)] = value ? std::move(value) : std::make_unique<TMRVSQLParam>();
}

TMRVSQLParam* TMRVSQLParams::GetParamByName(std::string_view name) const {
  // A linear scan in list order, so when two parameters share a name, the earlier one answers.
  for (const auto& p : FParamList) {
    if (MRVSameTextAscii(p->Name, name)) return p.get();
  }
  return nullptr;
}

}  // namespace veltrane
