// The engine's exception and its message formatting.
//
// A message is the text, " - Native error: " and the native code. A plain
// text carries the code zero-padded to five digits; a text formatted with
// arguments carries it blank-padded to five places. When the arguments do not
// fit the format, the raw text is kept and " Arguments are invalid!" follows it.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/MRVConst.h"

namespace veltrane {

// One argument of a formatted message: an integer, a floating-point number or
// a text. Integers keep their sign; texts are UTF-8.
class TMRVFormatArg {
 public:
  using Value = std::variant<int64_t, uint64_t, long double, std::string>;

  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  TMRVFormatArg(T v) : FValue(static_cast<int64_t>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  TMRVFormatArg(T v) : FValue(static_cast<uint64_t>(v)) {}
  TMRVFormatArg(bool v) : FValue(static_cast<int64_t>(v ? 1 : 0)) {}
  TMRVFormatArg(double v) : FValue(static_cast<long double>(v)) {}
  TMRVFormatArg(long double v) : FValue(v) {}
  TMRVFormatArg(float v) : FValue(static_cast<long double>(v)) {}
  TMRVFormatArg(std::string_view v) : FValue(std::string(v)) {}
  TMRVFormatArg(const std::string& v) : FValue(v) {}
  TMRVFormatArg(const char* v) : FValue(std::string(v ? v : "")) {}

  const Value& Get() const { return FValue; }

 private:
  Value FValue;
};

// Formats `format` with `args` as the classic engine's Format does:
// %[index:][-][width][.precision]type with the types d, u, x, s, f, e, g, n,
// m, p and %% for a percent sign. Numbers are written in the invariant form
// (decimal point, no locale). Answers false, leaving `out` unspecified, when an
// argument is missing or of the wrong kind, or the format is malformed.
bool MRVTryFormat(std::string_view format, std::span<const TMRVFormatArg> args, std::string& out);

// As MRVTryFormat, but a mismatch gives the raw format followed by
// " Arguments are invalid!".
std::string MRVFormat(std::string_view format, std::span<const TMRVFormatArg> args);

class EMRVException : public std::exception {
 public:
  // A plain text: the code is written "%.5d".
  EMRVException(int32_t nativeError, std::string_view text);
  explicit EMRVException(const TMRVErrorDef& def) : EMRVException(def.Code, def.Text) {}

  // A formatted text: the code is written "%5d".
  EMRVException(int32_t nativeError, std::string_view format, std::span<const TMRVFormatArg> args);
  EMRVException(const TMRVErrorDef& def, std::initializer_list<TMRVFormatArg> args)
      : EMRVException(def.Code, def.Text, std::span<const TMRVFormatArg>(args.begin(), args.size())) {}

  int32_t NativeError() const noexcept { return FNativeError; }
  // The text without the native error suffix.
  const std::string& Text() const noexcept { return FText; }
  // The whole message, as shown to the user.
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  int32_t FNativeError;
  std::string FText;
  std::string FMessage;
};

// Raises the error `def`, formatted with `args` when any are given.
template <class... A>
[[noreturn]] void MRVRaise(const TMRVErrorDef& def, A&&... args) {
  if constexpr (sizeof...(A) == 0) {
    throw EMRVException(def);
  } else {
    const TMRVFormatArg list[] = {TMRVFormatArg(std::forward<A>(args))...};
    throw EMRVException(def.Code, def.Text, std::span<const TMRVFormatArg>(list));
  }
}

}  // namespace veltrane
