// The named parameter values of an SQL run.
//
// The client fills the list before every run, one parameter per client
// parameter and in the client's order: each is a typed value (a TMRVVariant)
// with a name. The lexer binds `:name` references by name, comparing names
// with their ASCII letters upper-cased, and `?` references by position. A
// parameter list owns its parameters; a parameter lives until it is replaced,
// the list is cleared or the list is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVVariant.h"

namespace veltrane {

// A typed value with a name.
class TMRVSQLParam : public TMRVVariant {
 public:
  TMRVSQLParam() : TMRVVariant(bftUnknown) {}
  std::string Name;
};

class TMRVSQLParams {
 public:
  TMRVSQLParams() = default;
  TMRVSQLParams(const TMRVSQLParams&) = delete;
  TMRVSQLParams& operator=(const TMRVSQLParams&) = delete;

  // Frees and removes every parameter.
  void Clear() { FParamList.clear(); }
  // Appends a parameter without a name whose value is null of type unknown.
  // The reference stays valid until the parameter is replaced or the list is
  // cleared or destroyed.
  TMRVSQLParam& AddCreated();
  int32_t Count() const { return static_cast<int32_t>(FParamList.size()); }
  // The parameter at `index`; "SQL parameter index out of range" outside the list.
  TMRVSQLParam& GetValue(int32_t index) const;
  // Frees the parameter at `index` and stores `value` there (same range check;
  // a null `value` stores a new unnamed null parameter).
  void SetValue(int32_t index, std::unique_ptr<TMRVSQLParam> value);
  // The first parameter whose name equals `name` with ASCII letters
  // upper-cased, or null.
  TMRVSQLParam* GetParamByName(std::string_view name) const;

 private:
  void CheckIndex(int32_t index) const;
  std::vector<std::unique_ptr<TMRVSQLParam>> FParamList;
};

// Whether two names are equal with their ASCII letters upper-cased (other
// bytes compare as they are).
bool MRVSameTextAscii(std::string_view a, std::string_view b);

}  // namespace veltrane
