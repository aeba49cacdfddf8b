// The errors of the client components. `EMRVDatabaseError` is the dataset
// layer's database error: its message is the text alone. `EMRVEngineError`
// reports a cursor's record-level outcome ("Veltrane Engine Error # -2 Error
// updating record"). Engine-side checks raise EMRVException as the engine does.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "base/MRVExcept.h"
#include "core/MRVCursorErrors.h"

namespace veltrane {

class EMRVDatabaseError : public std::exception {
 public:
  explicit EMRVDatabaseError(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

class EMRVEngineError : public EMRVDatabaseError {
 public:
  // `cursorMessage` is the cursor's own text, used for code -8.
  EMRVEngineError(int32_t errorCode, std::string_view cursorMessage = {});
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode;
};


// Raises the database error `def`, formatted with `args` when any are given.
template <class... A>
[[noreturn]] void MRVDatabaseError(const TMRVErrorDef& def, A&&... args) {
  if constexpr (sizeof...(A) == 0) {
    throw EMRVDatabaseError(std::string(def.Text));
  } else {
    const TMRVFormatArg list[] = {TMRVFormatArg(std::forward<A>(args))...};
    throw EMRVDatabaseError(MRVFormat(def.Text, list));
  }
}

namespace errors {

// The table component: its dataset-layer checks (no native code) and the
// engine-side checks of its operations between tables.
inline constexpr TMRVErrorDef NoIndexActive{0, "No index currently active"};
inline constexpr TMRVErrorDef TableIndexNotFound{10325, "Cannot find index %s"};
inline constexpr TMRVErrorDef CopyTableIntoItself{30447, "Cannot copy table '%s.%s' into it self"};
inline constexpr TMRVErrorDef CopyTableExists{30448, "Table '%s.%s' already exists"};
inline constexpr TMRVErrorDef CopyMemoryTableExists{10515, "Table '%s.%s' already exists"};
inline constexpr TMRVErrorDef CopyTableCreateError{30450, "Create table '%s.%s' error: '%s'"};

}  // namespace errors

// Raises EMRVEngineError when a cursor step left a non-zero code.
void MRVCheckEngineError(int32_t errorCode, std::string_view cursorMessage = {});

}  // namespace veltrane
