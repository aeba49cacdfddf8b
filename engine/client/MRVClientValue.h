// Values as the client components hand them to the program: the dataset
// field kinds, the time stamp of a date-time value and a small tagged value
// that parameters and fields hold. Text is UTF-8 here; it becomes 8-bit text
// only where it enters the engine.
#pragma once

#include "core/MRVTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace veltrane {

// The kinds of dataset fields and parameters: the engine's own list.
using TMRVFieldKind = TMRVDatasetFieldKind;

// The name of a kind without its prefix ("String", "DateTime").
std::string_view MRVFieldKindName(TMRVFieldKind kind);

// A date and time: Date counts days with 1 January of year 1 as day 1 (so
// 30 December 1899 is day 693594), Time counts milliseconds from midnight.
using TMRVTimeStamp = TMRVDateTime;

inline constexpr int32_t MRVDateDelta = 693594;  // day number of 30 December 1899
inline constexpr int32_t MRVMSecsPerDay = 86400000;

// Builds a time stamp; raises InvalidTimeStamp for a date or time that does not exist.
TMRVTimeStamp MRVEncodeTimeStamp(int year, int month, int day, int hour = 0, int minute = 0,
                                 int second = 0, int msec = 0);
struct TMRVDecodedTimeStamp {
  int Year, Month, Day, Hour, Minute, Second, MSec;
};
TMRVDecodedTimeStamp MRVDecodeTimeStamp(TMRVTimeStamp ts);
// Days since 30 December 1899 with the time of day as the fraction, and back.
double MRVTimeStampToDays(TMRVTimeStamp ts);
TMRVTimeStamp MRVDaysToTimeStamp(double days);

// A currency amount in units of 1/10000.
struct TMRVCurrencyUnits {
  int64_t Units = 0;
  friend bool operator==(const TMRVCurrencyUnits&, const TMRVCurrencyUnits&) = default;
};
// Rounds half away from zero to four decimals.
TMRVCurrencyUnits MRVCurrencyFromDouble(double value);

// A typed value of a parameter or a field. Reading it as another type converts
// it as the dataset layer does; reading a null gives 0, false or empty text.
class TMRVClientValue {
 public:
  using Storage = std::variant<std::monostate, bool, int64_t, double, TMRVCurrencyUnits, std::string,
                               TMRVTimeStamp>;

  TMRVClientValue() = default;
  static TMRVClientValue FromBoolean(bool v) { return TMRVClientValue(Storage(v)); }
  static TMRVClientValue FromInteger(int64_t v) { return TMRVClientValue(Storage(v)); }
  static TMRVClientValue FromFloat(double v) { return TMRVClientValue(Storage(v)); }
  static TMRVClientValue FromCurrency(TMRVCurrencyUnits v) { return TMRVClientValue(Storage(v)); }
  static TMRVClientValue FromString(std::string v) { return TMRVClientValue(Storage(std::move(v))); }
  static TMRVClientValue FromTimeStamp(TMRVTimeStamp v) { return TMRVClientValue(Storage(v)); }

  bool IsNull() const { return std::holds_alternative<std::monostate>(FValue); }
  const Storage& Get() const { return FValue; }

  // `name` names the field or parameter in conversion errors.
  bool AsBoolean(std::string_view name = {}) const;
  int64_t AsInteger(std::string_view name = {}) const;
  double AsFloat(std::string_view name = {}) const;
  TMRVCurrencyUnits AsCurrency(std::string_view name = {}) const;
  std::string AsString() const;
  TMRVTimeStamp AsDateTime(std::string_view name = {}) const;

  friend bool operator==(const TMRVClientValue&, const TMRVClientValue&) = default;

 private:
  explicit TMRVClientValue(Storage v) : FValue(std::move(v)) {}
  Storage FValue;
};

}  // namespace veltrane
