// Conversion of values between storage types, the calendar of day numbers,
// and the platform's floating-point date-time number.
//
// A date-time number counts days from 1899-12-30 in its integer part; its
// fraction is the time of day. Day numbers count from 0001-01-01 = day 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/MRVTypes.h"
#include "core/MRVValueBuffer.h"

namespace veltrane {

// Calendar of the proleptic Gregorian calendar, years 1 to 9999.
bool MRVTryEncodeDate(int year, int month, int day, int32_t& dayNumber);
// False for day numbers outside years 1 to 9999 (EmptyDate among them).
bool MRVTryDecodeDate(int32_t dayNumber, int& year, int& month, int& day);
// 1 = Monday ... 7 = Sunday.
int MRVDayOfWeek(int32_t dayNumber);
bool MRVTryEncodeTime(int hour, int minute, int second, int msec, int32_t& msecs);
void MRVDecodeTime(int32_t msecs, int& hour, int& minute, int& second, int& msec);

// Date-time number conversions. The time of a negative date-time number is
// its fraction's absolute value, as the platform counts it.
// truncated toward zero, + 693594; raises 31109 beyond the 32-bit day numbers
int32_t MRVDateTimeNumberToDay(double v);
int32_t MRVDateTimeNumberToTime(double v);   // fraction * 86400000, halves to even
double MRVDayToDateTimeNumber(int32_t day);  // day - 693594; EmptyDate gives 0
double MRVTimeToDateTimeNumber(int32_t msecs);
double MRVDateTimeToNumber(const TMRVDateTime& v);
TMRVDateTime MRVNumberToDateTime(double v);

// The ISO forms: groups of exactly 4 (year) and 2 digits, each followed by one
// separator character of any kind except a digit; the text must end after the
// last group. False for malformed text or an invalid calendar value.
bool MRVTryParseIsoDate(std::string_view s, int32_t& day);
bool MRVTryParseIsoTime(std::string_view s, int32_t& msecs);
bool MRVTryParseIsoDateTime(std::string_view s, TMRVDateTime& v);

// Converts one value of storage type `from` (`size` bytes at `data`) to
// storage type `to`. Text sources end at their terminator or at `size`,
// whichever comes first; CLOBs have no terminator. The result is owned by the
// caller. Raises "Cannot cast from '%s' to '%s'" with 30052 for a pair without
// a rule and with 30051 when the rule fails on this value. Date, time and
// number text follows the current MRVFormatSettings().
TMRVValueBuffer ConvertValue(const uint8_t* data, int32_t size, TMRVBaseFieldType from, TMRVBaseFieldType to);

}  // namespace veltrane
