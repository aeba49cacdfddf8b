/*
 * Finds the storage type in which two operands meet, compares raw values, and runs the integer and
 * floating-point arithmetic kernels and the LIKE matcher. CompareValues is the centre: NULLs
 * decide alone, equal storage types go straight to CompareSameType, and other pairs are first
 * converted by ConvertValue to the type GetResultDataType picks from the 22 by 22 promotion table.
 * The arithmetic kernels work on values already loaded by the caller and raise engine errors
 * instead of producing undefined results. Like backtracks only to the most recent "%", so it runs
 * without recursion.
 */
#include "core/MRVTypesRoutines.h"

#include <cmath>
#include <cstring>

#include "base/MRVByteStream.h"
#include "base/MRVCollation.h"
#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "core/MRVConverts.h"

namespace veltrane {
namespace {

// Short aliases keep each row of the promotion table on one line; xx (bftUnknown) marks a pair
// with no common type.
constexpr auto A_ = bftChar, W_ = bftWideChar, V_ = bftVarchar, WV = bftWideVarchar;
constexpr auto S8 = bftSignedInt8, S16 = bftSignedInt16, S32 = bftSignedInt32, S64 = bftSignedInt64;
constexpr auto U8 = bftUnsignedInt8, U16 = bftUnsignedInt16, U32 = bftUnsignedInt32;
constexpr auto F32 = bftSingle, F64 = bftDouble, F80 = bftExtended, D_ = bftDate, T_ = bftTime, DT = bftDateTime;
constexpr auto B_ = bftBlob, CL = bftClob, WCL = bftWideClob, L_ = bftLogical, CUR = bftCurrency, xx = bftUnknown;

// Rows: left operand, columns: right operand, both bftChar .. bftCurrency.
constexpr TMRVBaseFieldType kResultType[22][22] = {
    /* A   */ {A_ , W_ , V_ , WV , A_ , A_ , A_ , A_ , A_ , A_ , A_ , A_ , A_ , A_ , A_ , A_ , A_ , xx , A_ , W_ , A_ , A_ },
    /* W   */ {W_ , W_ , W_ , WV , W_ , W_ , W_ , W_ , W_ , W_ , W_ , W_ , W_ , W_ , W_ , W_ , W_ , xx , W_ , W_ , W_ , W_ },
    /* V   */ {V_ , W_ , V_ , WV , V_ , V_ , V_ , V_ , V_ , V_ , V_ , V_ , V_ , V_ , V_ , V_ , V_ , xx , V_ , WV , V_ , V_ },
    /* WV  */ {WV , WV , WV , WV , WV , WV , WV , WV , WV , WV , WV , WV , WV , WV , WV , WV , WV , xx , WV , WV , WV , WV },
    /* S8  */ {A_ , W_ , V_ , WV , S8 , S16, S32, S64, S16, U16, U32, F32, F64, F80, D_ , T_ , DT , xx , xx , xx , S8 , CUR},
    /* S16 */ {A_ , W_ , V_ , WV , S16, S16, S32, S64, S16, U16, U32, F32, F64, F80, D_ , T_ , DT , xx , xx , xx , S16, CUR},
    /* S32 */ {A_ , W_ , V_ , WV , S32, S32, S32, S64, S32, S32, S64, F32, F64, F80, D_ , T_ , DT , xx , xx , xx , S32, CUR},
    /* S64 */ {A_ , W_ , V_ , WV , S64, S64, S64, S64, S64, S64, S64, F32, F64, F80, D_ , T_ , DT , xx , xx , xx , S64, CUR},
    /* U8  */ {A_ , W_ , V_ , WV , S16, S16, S32, S64, U8 , U16, U32, F32, F64, F80, D_ , T_ , DT , xx , xx , xx , U8 , CUR},
    /* U16 */ {A_ , W_ , V_ , WV , S32, S32, S32, S64, U16, U16, U32, F32, F64, F80, D_ , T_ , DT , xx , xx , xx , U16, CUR},
    /* U32 */ {A_ , W_ , V_ , WV , S64, S64, S64, S64, U32, U32, U32, F32, F64, F80, D_ , T_ , DT , xx , xx , xx , U32, CUR},
    /* F32 */ {A_ , W_ , V_ , WV , F32, F32, F32, F32, F32, F32, F32, F32, F64, F80, D_ , T_ , DT , xx , xx , xx , F32, CUR},
    /* F64 */ {A_ , W_ , V_ , WV , F64, F64, F64, F64, F64, F64, F64, F64, F64, F80, D_ , T_ , DT , xx , xx , xx , F64, CUR},
    /* F80 */ {A_ , W_ , V_ , WV , F80, F80, F80, F80, F80, F80, F80, F80, F80, F80, D_ , T_ , DT , xx , xx , xx , F80, CUR},
    /* D   */ {A_ , W_ , V_ , WV , D_ , D_ , D_ , D_ , D_ , D_ , D_ , D_ , D_ , D_ , D_ , DT , DT , xx , xx , xx , xx , xx },
    /* T   */ {A_ , W_ , V_ , WV , T_ , T_ , T_ , T_ , T_ , T_ , T_ , T_ , T_ , T_ , DT , T_ , DT , xx , xx , xx , xx , xx },
    /* DT  */ {A_ , W_ , V_ , WV , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , DT , xx , xx , xx , xx , xx },
    /* B   */ {xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx },
    /* CL  */ {A_ , W_ , V_ , WV , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , A_ , W_ , xx , xx },
    /* WCL */ {W_ , W_ , WV , WV , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , xx , W_ , W_ , xx , xx },
    /* L   */ {A_ , W_ , V_ , WV , S8 , S16, S32, S64, U8 , U16, U32, F32, F64, F80, xx , xx , xx , xx , xx , xx , L_ , xx },
    /* CUR */ {A_ , W_ , V_ , WV , CUR, CUR, CUR, CUR, CUR, CUR, CUR, F32, F64, F80, xx , xx , xx , xx , xx , xx , xx , CUR},};

}  // namespace

// The range check sends bftUnknown, bftBytes, bftVarBytes and bftBFile to bftUnknown, because the
// table only covers bftChar through bftCurrency.
TMRVBaseFieldType GetResultDataType(TMRVBaseFieldType left, TMRVBaseFieldType right, bool dateWins) {
  if (left < bftChar || left > bftCurrency || right < bftChar || right > bftCurrency) return bftUnknown;
  // Without dateWins, bftChar meeting bftDate reads row A, column D of the table and gives
  // bftChar; with dateWins it gives bftDate, so '2020-01-01' compares as a date. CLOB types are
  // not string types here, so a CLOB meeting a date stays bftUnknown.
  if (dateWins) {
    if (IsStringType(left) && IsDateTimeType(right)) return right;
    if (IsDateTimeType(left) && IsStringType(right)) return left;
  }
  // bftChar is code 1 and sits in row and column 0, so both codes drop by one. For example,
  // bftSignedInt8 (5) meeting bftUnsignedInt8 (9) reads [4][8] and gives bftSignedInt16.
  return kResultType[left - 1][right - 1];
}

// Maps both declared types to storage types, promotes them, and prefers a declared type that is
// already an operand, so that the declared type survives when the storage type does not change.
TMRVAdvancedFieldType GetResultDataType(TMRVAdvancedFieldType left, TMRVAdvancedFieldType right, bool dateWins) {
  const TMRVBaseFieldType l = AdvancedToBaseFieldType(left), r = AdvancedToBaseFieldType(right);
  const TMRVBaseFieldType result = GetResultDataType(l, r, dateWins);
  if (result == l) return left;
  if (result == r) return right;
  return BaseToAdvancedFieldType(result);
}

// ---- comparison ----

namespace {

// Folds any negative, zero or positive collation or memcmp result into the three ordering results.
TMRVCompareResult FromInt(int c) { return c < 0 ? cmprLower : c > 0 ? cmprGreater : cmprEqual; }

// Uses only operator <, so it also orders bool values (false below true) for bftLogical.
template <class T>
TMRVCompareResult CompareNumbers(T a, T b) {
  return a < b ? cmprLower : b < a ? cmprGreater : cmprEqual;
}

// NaN breaks the ordinary ordering, so it is handled first. Two NaNs are equal, and a NaN is
// greater than any number: NaN against 1.0 gives cmprGreater, and 1.0 against NaN gives cmprLower.
template <class T>
TMRVCompareResult CompareFloats(T a, T b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb ? cmprEqual : na ? cmprGreater : cmprLower;
  return CompareNumbers(a, b);
}

// Checks the declared size before the little-endian load, so a short value raises ValueSizeInvalid
// instead of reading past its bytes.
template <class T>
T Load(const TMRVValueRef& v) {
  if (v.Size < static_cast<int32_t>(sizeof(T))) MRVRaise(errors::ValueSizeInvalid, v.Size, BaseFieldTypeName(v.DataType));
  return MRVLoadLE<T>(v.Data);
}

// Text length up to the first zero byte, or all of Size when there is none; bytes after a
// terminator in a key slot are ignored.
size_t AnsiLength(const TMRVValueRef& v) {
  const void* z = std::memchr(v.Data, 0, static_cast<size_t>(v.Size));
  return z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - v.Data) : static_cast<size_t>(v.Size);
}

// Counts whole 16-bit units up to the first all-zero unit; an odd trailing byte is never read.
size_t WideLength(const TMRVValueRef& v) {
  const size_t units = static_cast<size_t>(v.Size) / 2;
  size_t k = 0;
  while (k < units && (v.Data[2 * k] | v.Data[2 * k + 1]) != 0) ++k;
  return k;
}

// A negative partialLength means no limit. With n = 5, partialLength 3 gives 3 and partialLength 7
// gives 5.
size_t Limit(size_t n, int32_t partialLength) {
  return partialLength >= 0 && static_cast<size_t>(partialLength) < n ? static_cast<size_t>(partialLength) : n;
}

// Both operands of one storage type, neither NULL.
TMRVCompareResult CompareSameType(const TMRVValueRef& a, const TMRVValueRef& b, int32_t partialLength, bool ci) {
  switch (a.DataType) {
    case bftChar: case bftVarchar: {
      const auto* pa = reinterpret_cast<const char*>(a.Data);
      const auto* pb = reinterpret_cast<const char*>(b.Data);
      return FromInt(MRVCompareAnsiText({pa, Limit(AnsiLength(a), partialLength)},
                                        {pb, Limit(AnsiLength(b), partialLength)}, ci));
    }
    case bftWideChar: case bftWideVarchar:
      return FromInt(MRVCompareWideBytes(a.Data, Limit(WideLength(a), partialLength), b.Data,
                                         Limit(WideLength(b), partialLength), ci));
    // Compares the common prefix as unsigned bytes, and a tie goes to the shorter value: "AB" is
    // lower than "ABC".
    case bftBytes: case bftVarBytes: {
      const size_t na = Limit(static_cast<size_t>(a.Size), partialLength);
      const size_t nb = Limit(static_cast<size_t>(b.Size), partialLength);
      const int c = std::memcmp(a.Data, b.Data, na < nb ? na : nb);
      return c != 0 ? FromInt(c) : CompareNumbers(na, nb);
    }
    case bftSignedInt8: return CompareNumbers(Load<int8_t>(a), Load<int8_t>(b));
    case bftSignedInt16: return CompareNumbers(Load<int16_t>(a), Load<int16_t>(b));
    // Dates and times are single int32 numbers, so they order like signed 32-bit integers.
    case bftSignedInt32: case bftDate: case bftTime: return CompareNumbers(Load<int32_t>(a), Load<int32_t>(b));
    case bftSignedInt64: return CompareNumbers(Load<int64_t>(a), Load<int64_t>(b));
    case bftUnsignedInt8: return CompareNumbers(Load<uint8_t>(a), Load<uint8_t>(b));
    case bftUnsignedInt16: return CompareNumbers(Load<uint16_t>(a), Load<uint16_t>(b));
    case bftUnsignedInt32: return CompareNumbers(Load<uint32_t>(a), Load<uint32_t>(b));
    case bftSingle: return CompareFloats(Load<float>(a), Load<float>(b));
    // Currency is stored as a double holding the amount itself, so it orders like bftDouble.
    case bftDouble: case bftCurrency: return CompareFloats(Load<double>(a), Load<double>(b));
    case bftExtended:
      // The 80-bit form needs 10 bytes, a size that Load<T> has no type for, so it is checked
      // here.
      if (a.Size < 10 || b.Size < 10) MRVRaise(errors::ValueSizeInvalid, a.Size < 10 ? a.Size : b.Size, "EXTENDED");
      return CompareFloats(MRVLoadExtended(a.Data), MRVLoadExtended(b.Data));
    case bftDateTime: {
      // Both halves are compared as signed int32, Date first. One little-endian int64 would put
      // Time in the high half and order by time before date.
      const auto da = Load<int64_t>(a), db = Load<int64_t>(b);  // forces the size check of both halves
      (void)da, (void)db;
      const auto r = CompareNumbers(MRVLoadLE<int32_t>(a.Data), MRVLoadLE<int32_t>(b.Data));
      return r != cmprEqual ? r : CompareNumbers(MRVLoadLE<int32_t>(a.Data + 4), MRVLoadLE<int32_t>(b.Data + 4));
    }
    // Any nonzero int16 counts as true, so -1 and 1 are equal, and false sorts below true.
    case bftLogical: return CompareNumbers(Load<int16_t>(a) != 0, Load<int16_t>(b) != 0);
    // Reached by BLOB slots, bftUnknown and bftBFile. CLOBs never get here because CompareValues
    // converts them to text first.
    default: MRVRaise(errors::CannotCompareType, BaseFieldTypeName(a.DataType));
  }
}

}  // namespace

TMRVCompareResult CompareValues(const TMRVValueRef& left, const TMRVValueRef& right, int32_t partialLength,
                                bool caseInsensitive) {
  // NULL decides before the types are looked at, so a NULL compares with a value of any type, even
  // a BLOB.
  if (left.IsNull || right.IsNull) {
    if (left.IsNull && right.IsNull) return cmprBothNull;
    return left.IsNull ? cmprLeftNull : cmprRightNull;
  }
  // CLOB text has no terminator, so CLOBs leave this path. Their table entry, CLOB meeting CLOB,
  // converts both to bftChar.
  if (left.DataType == right.DataType && left.DataType != bftClob && left.DataType != bftWideClob) {
    if (!left.Data || !right.Data) MRVRaise(errors::CompareValueIsNull);
    return CompareSameType(left, right, partialLength, caseInsensitive);
  }
  // dateWins is true, so text compared with a date is parsed as a date rather than the date being
  // printed as text.
  const TMRVBaseFieldType common = GetResultDataType(left.DataType, right.DataType, true);
  if (common == bftUnknown)
    MRVRaise(errors::CannotCompareTypes, BaseFieldTypeName(left.DataType), BaseFieldTypeName(right.DataType));
  // Converted copies live until the comparison returns.
  TMRVValueBuffer lb, rb;
  TMRVValueRef l = left, r = right;
  // Only the operand whose type differs from the common one is converted. lb and rb own the
  // converted bytes for as long as l and r point into them.
  if (l.DataType != common) {
    lb = ConvertValue(l.Data, l.Size, l.DataType, common);
    l = {lb.Data(), static_cast<int32_t>(lb.Size()), common, false};
  }
  if (r.DataType != common) {
    rb = ConvertValue(r.Data, r.Size, r.DataType, common);
    r = {rb.Data(), static_cast<int32_t>(rb.Size()), common, false};
  }
  // An operand that was not converted may still carry a null Data pointer.
  if (!l.Data || !r.Data) MRVRaise(errors::CompareValueIsNull);
  return CompareSameType(l, r, partialLength, caseInsensitive);
}

// NULL on the left counts as lower, so NULLs sort first in an ascending order.
int CompareValuesInt(const TMRVValueRef& left, const TMRVValueRef& right, int32_t partialLength, bool caseInsensitive) {
  return MRVCompareResultToInt(CompareValues(left, right, partialLength, caseInsensitive));
}

// ---- arithmetic ----

int64_t MRVReduceInteger(int64_t v, TMRVBaseFieldType t) {
  // Keeps the low bytes and extends them by sign or zero: 200 reduced to bftSignedInt8 gives -56,
  // and -1 reduced to bftUnsignedInt8 gives 255. bftSignedInt64 and any other type pass through
  // unchanged.
  switch (t) {
    case bftSignedInt8: return static_cast<int8_t>(static_cast<uint8_t>(v));
    case bftSignedInt16: return static_cast<int16_t>(static_cast<uint16_t>(v));
    case bftSignedInt32: case bftDate: case bftTime: return static_cast<int32_t>(static_cast<uint32_t>(v));
    case bftUnsignedInt8: return static_cast<uint8_t>(v);
    case bftUnsignedInt16: return static_cast<uint16_t>(v);
    case bftUnsignedInt32: return static_cast<uint32_t>(v);
    default: return v;
  }
}

int64_t MRVIntegerArithmetic(TMRVArithmeticOp op, TMRVBaseFieldType t, int64_t a, int64_t b) {
  // Operands are reduced first, so inputs wider than the type wrap just as stored values would.
  a = MRVReduceInteger(a, t);
  b = MRVReduceInteger(b, t);
  // Add, subtract and multiply run on uint64_t, which wraps without signed-overflow undefined
  // behaviour; the result is then reduced. bftSignedInt8 100 + 100 gives 200, which reduces to
  // -56.
  const auto ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  switch (op) {
    case aoAdd: return MRVReduceInteger(static_cast<int64_t>(ua + ub), t);
    case aoSub: return MRVReduceInteger(static_cast<int64_t>(ua - ub), t);
    case aoMul: return MRVReduceInteger(static_cast<int64_t>(ua * ub), t);
    case aoDiv:
      if (b == 0) MRVRaise(errors::DivisionByZero);
      if (b == -1) {
        // The most negative value of a 32- or 64-bit type has no positive
        // counterpart; narrower types compute wider and wrap.
        if ((t == bftSignedInt64 && a == INT64_MIN) ||
            ((t == bftSignedInt32 || t == bftDate || t == bftTime) && a == INT32_MIN))
          MRVRaise(errors::IntegerOverflow);
        // Negation also goes through unsigned arithmetic. For bftSignedInt8, -128 / -1 gives 128,
        // which reduces to -128 instead of raising.
        return MRVReduceInteger(static_cast<int64_t>(0 - ua), t);
      }
      // C++ division truncates toward zero: -7 / 2 gives -3.
      return MRVReduceInteger(a / b, t);
  }
  // Reached only for an op code outside aoAdd..aoDiv.
  return 0;
}

long double MRVFloatArithmetic(TMRVArithmeticOp op, long double a, long double b) {
  switch (op) {
    case aoAdd: return a + b;
    case aoSub: return a - b;
    case aoMul: return a * b;
    case aoDiv: {
      // 0/0 and NaN/0 have no sensible result and raise FloatInvalidOperation; any other dividend
      // over zero, infinities included, raises FloatDivisionByZero.
      if (b == 0) {
        if (a == 0 || std::isnan(a)) MRVRaise(errors::FloatInvalidOperation);
        MRVRaise(errors::FloatDivisionByZero);
      }
      const long double q = a / b;
      // Only finite operands whose quotient becomes infinite count as an overflow; an infinite
      // dividend passes through.
      if (std::isinf(q) && std::isfinite(a) && std::isfinite(b)) MRVRaise(errors::FloatOverflow);
      return q;
    }
  }
  return 0;
}

// ---- LIKE ----

namespace {

template <class Char, class Eq>
bool Like(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern, bool hasEscape, Char escape, Eq eq) {
  // The match is greedy with one backtrack point. starP is the pattern position just after the
  // most recent "%", and starT is the text position where that "%" began.
  size_t t = 0, p = 0;
  size_t starP = std::basic_string_view<Char>::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const Char c = pattern[p];
      if (hasEscape && c == escape) {
        // The escaped character is literal; an escape ending the pattern is itself.
        const size_t step = p + 1 < pattern.size() ? 2 : 1;
        if (eq(text[t], pattern[p + step - 1])) {
          ++t, p += step;
          continue;
        }
      } else if (c == Char('%')) {
        // The "%" first matches nothing. Later mismatches widen it one text character at a time.
        starP = ++p, starT = t;
        continue;
      } else if (c == Char('_') || eq(text[t], c)) {
        ++t, ++p;
        continue;
      }
    }
    // A mismatch with no "%" seen yet cannot be retried, so the match fails.
    if (starP == std::basic_string_view<Char>::npos) return false;
    // Text "abc" against "a%c": at t=1, 'c' differs from 'b', so the "%" absorbs 'b', t becomes 2
    // and p returns to 2, and then 'c' matches.
    p = starP, t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == Char('%')) ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchLike(std::string_view text, std::string_view pattern, bool hasEscape, bool ignoreCase, char escapeChar) {
  // Bytes are passed to the collation as unsigned, so characters above 127 keep their code.
  return Like<char>(text, pattern, hasEscape, escapeChar, [ignoreCase](char a, char b) {
    return MRVAnsiCharsEqual(static_cast<uint8_t>(a), static_cast<uint8_t>(b), ignoreCase);
  });
}

bool MatchLike(std::u16string_view text, std::u16string_view pattern, bool hasEscape, bool ignoreCase,
               char16_t escapeChar) {
  return Like<char16_t>(text, pattern, hasEscape, escapeChar,
                        [ignoreCase](char16_t a, char16_t b) { return MRVWideCharsEqual(a, b, ignoreCase); });
}

}  // namespace veltrane
