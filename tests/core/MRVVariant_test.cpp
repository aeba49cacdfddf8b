/*
 * Exercises the value type that holds one typed datum: each accessor's round trip, the conversions
 * a typed value applies on assignment, NULL and empty text, linked versus owned data, arithmetic
 * and negation, comparison, and the stream form. Every test runs under the Slovenian format
 * settings the fixture installs first, so decimal commas and day.month.year dates appear in
 * expected texts. Values are built either through setters or from raw storage bytes made by the
 * ValueTestUtil.h helpers, and raised errors are compared by their native codes.
 */
#include "core/MRVVariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ValueTestUtil.h"
#include "base/MRVByteStream.h"
#include "base/MRVExcept.h"
#include "core/MRVDateFormat.h"

using namespace veltrane;
using namespace veltrane::test;

namespace {

class VariantTest : public ::testing::Test {
 protected:
  // Installed before each test so number and date texts come out in one fixed form; for example
  // the double 1.5 reads back as "1,5".
  void SetUp() override { MRVSetFormatSettings(TMRVFormatSettings::Slovenian()); }
};

// Runs f and returns the native error code of the EMRVException it raises, or 0 when f returns
// normally; exceptions of any other type propagate out of the test.
template <class F>
int32_t ErrorOf(F f) {
  try {
    f();
  } catch (const EMRVException& e) {
    return e.NativeError();
  }
  return 0;
}

// Builds a value of type t from the bytes of b; with the last argument true the bytes are taken
// into the value's own storage, so callers may pass a temporary, unlike the linked form (false)
// used in LinkedDataAndCopies.
TMRVVariant Make(TMRVBaseFieldType t, const Bytes& b) {
  TMRVVariant v;
  v.SetData(b.data(), static_cast<int32_t>(b.size()), t, true);
  return v;
}

// A date-time value from a day number and the milliseconds of that day, the same two halves DT
// stores.
TMRVVariant DateTime(int32_t date, int32_t time) {
  TMRVVariant v;
  v.SetAsMRVDateTime({date, time});
  return v;
}

}  // namespace

TEST_F(VariantTest, NullAndTheEmptyString) {
  TMRVVariant v(bftSignedInt32);
  EXPECT_TRUE(v.IsNull());
  v.SetAsAnsiString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.AsAnsiString(), "");
  EXPECT_EQ(v.AsWideString(), u"");
  // A NULL reads back as empty text in both widths but refuses integer reading with code 30016.
  EXPECT_EQ(ErrorOf([&] { (void)v.AsInteger(); }), 30016);
  // StrLen of a NULL is -1, not 0, which separates it from a real text.
  EXPECT_EQ(v.StrLen(), -1);
  TMRVVariant s;
  s.SetAsWideString(u"");
  EXPECT_TRUE(s.IsNull());
  // Setting an empty wide text still gives the untyped value its type, although it stays NULL.
  EXPECT_EQ(s.DataType(), bftWideVarchar);
}

// One value set to texts of every length in turn, shorter and longer than
// the block it holds, short ones and ones past 255 bytes: each reads back
// whole, with nothing of the text before it.
TEST_F(VariantTest, TextsOfVaryingLengthSetOneAfterAnother) {
  TMRVVariant v;
  // The lengths alternate growing and shrinking and straddle 255/256, so a buffer kept from a
  // longer text or a one-byte length would show up in the checks.
  for (const size_t length : {3, 40, 17, 33, 300, 20, 600, 255, 256, 16, 1000, 12, 35}) {
    std::string text(length, 'a');
    // Letters depend on both position and length, so a leftover byte from the text before differs
    // from the expected one; length 3 gives (0*7+3)%26=3, 10, 17, that is "dkr".
    for (size_t k = 0; k < length; ++k) text[k] = char('a' + (k * 7 + length) % 26);
    v.SetAsAnsiString(text);
    EXPECT_EQ(v.AsAnsiString(), text) << length;
    // DataSize counts the terminator and StrLen does not: 40 letters give 41 and 40.
    EXPECT_EQ(v.DataSize(), int32_t(length + 1)) << length;
    EXPECT_EQ(v.StrLen(), int32_t(length)) << length;
  }
  // A text cut at its first zero byte, and a text taken from the value itself.
  v.SetAsAnsiString(std::string_view("abc\0def", 7));
  // The 7-byte view holds a zero at index 3, and only the three letters before it are kept.
  EXPECT_EQ(v.AsAnsiString(), "abc");
  v.SetAsAnsiString(std::string(50, 'q'));
  // The source points 10 bytes into the value's own buffer, so the setter has to read the 30 bytes
  // before it replaces or frees that buffer.
  v.SetAsAnsiString(std::string_view(reinterpret_cast<const char*>(v.pData()) + 10, 30));
  EXPECT_EQ(v.AsAnsiString(), std::string(30, 'q'));
}

TEST_F(VariantTest, TypedValuesConvertWhatIsAssigned) {
  TMRVVariant v(bftSignedInt32);
  v.SetAsAnsiString("42");
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsInteger(), 42);
  try {
    v.SetAsAnsiString("4x");
    FAIL();
  } catch (const EMRVException& e) {
    // "4x" is no integer, so the typed value refuses it with code 30051 and the cast text.
    EXPECT_EQ(e.NativeError(), 30051);
    EXPECT_EQ(e.Text(), "Cannot cast from 'STRING' to 'INTEGER'");
  }
  EXPECT_EQ(v.AsInteger(), 42);  // a failed assignment leaves the value

  TMRVVariant u;  // untyped: takes the type of the value
  u.SetAsDouble(1.5);
  EXPECT_EQ(u.DataType(), bftDouble);
  // Text of a double follows the fixture's format settings and uses a comma as separator.
  EXPECT_EQ(u.AsAnsiString(), "1,5");
  // Reading 1.5 as an integer drops the fraction and gives 1.
  EXPECT_EQ(u.AsInteger(), 1);
  u.SetAsAnsiString("2.25");
  // u is now typed as double, and the text "2.25" with a point still converts to 2.25.
  EXPECT_EQ(u.AsDouble(), 2.25);
}

TEST_F(VariantTest, EveryAccessorRoundTrips) {
  TMRVVariant v;
  v.SetAsShortint(-5); EXPECT_EQ(v.AsShortint(), -5);
  v.Clear(); v.SetAsSmallint(-300); EXPECT_EQ(v.AsSmallint(), -300);
  v.Clear(); v.SetAsInteger(INT32_MIN); EXPECT_EQ(v.AsInteger(), INT32_MIN);
  v.Clear(); v.SetAsInt64(INT64_MAX); EXPECT_EQ(v.AsInt64(), INT64_MAX);
  v.Clear(); v.SetAsByte(200); EXPECT_EQ(v.AsByte(), 200);
  v.Clear(); v.SetAsWord(60000); EXPECT_EQ(v.AsWord(), 60000);
  v.Clear(); v.SetAsLongWord(4000000000u); EXPECT_EQ(v.AsCardinal(), 4000000000u);
  v.Clear(); v.SetAsSingle(0.1f); EXPECT_EQ(v.AsSingle(), 0.1f);
  v.Clear(); v.SetAsExtended(1.0L / 3); EXPECT_EQ(v.AsExtended(), 1.0L / 3);
  v.Clear(); v.SetAsCurrency(12.3456); EXPECT_EQ(v.AsCurrency(), 12.3456);
  v.Clear(); v.SetAsLogical(true); EXPECT_TRUE(v.AsBoolean());
  // A true logical is stored as 16 bits with every bit set, read as -1 in little-endian order.
  EXPECT_EQ(MRVLoadLE<int16_t>(v.pData()), -1);
  // The single 8-bit byte converts through the code page to the wide letter of the expected text;
  // StrLen counts characters, 3.
  v.Clear(); v.SetAsAnsiString("\x8A" "ah"); EXPECT_EQ(v.AsWideString(), u"Šah");
  EXPECT_EQ(v.StrLen(), 3);
  v.Clear(); v.SetAsWideString(u"Žep"); EXPECT_EQ(v.AsAnsiString(), "\x8E" "ep");
  EXPECT_EQ(v.StrLen(), 3);
  // Day number 738323 prints as 17.6.2022 under the fixture's settings, and the same day is 44729
  // as a TDate, so the two day counts differ by 693594.
  v.Clear(); v.SetAsMRVDate(738323); EXPECT_EQ(v.AsAnsiString(), "17.6.2022");
  EXPECT_EQ(v.AsTDate(), 44729.0);
  // Three quarters of a day is 18 hours: 0.75 * 86400000 = 64800000 milliseconds.
  v.Clear(); v.SetAsTTime(0.75); EXPECT_EQ(v.AsMRVTime(), 64800000);
  // 44729.5 splits into day 738323 (TDate 44729 plus 693594) and half a day, 43200000 ms, and
  // converts back unchanged.
  v.Clear(); v.SetAsTDateTime(44729.5); EXPECT_EQ(v.AsMRVDateTime(), (TMRVDateTime{738323, 43200000}));
  EXPECT_EQ(v.AsTDateTime(), 44729.5);
  // A BLOB read as 8-bit text drops its last byte (the terminator).
  TMRVVariant blob = Make(bftBlob, Txt(bftVarchar, u"abc"));
  EXPECT_EQ(blob.AsAnsiString(), "abc");
}

TEST_F(VariantTest, DataTypeCastsOrClears) {
  TMRVVariant v;
  v.SetAsAnsiString("12");
  // SetDataType on a value holding text converts the held text, so "12" becomes the 16-bit integer
  // 12.
  v.SetDataType(bftSignedInt16);
  EXPECT_EQ(v.AsSmallint(), 12);
  EXPECT_EQ(ErrorOf([&] { v.SetAsAnsiString("x"); }), 30051);  // typed now: "x" is no number
  // The refused assignment of "x" leaves the 12 in place.
  EXPECT_EQ(v.AsSmallint(), 12);
  TMRVVariant t;
  t.SetAsAnsiString("abc");
  t.SetDataType(bftSignedInt32);  // the cast fails: NULL of the new type
  EXPECT_TRUE(t.IsNull());
  EXPECT_EQ(t.DataType(), bftSignedInt32);
  // Txt gives a CLOB no terminator, so the 4 bytes of "memo" contain no zero.
  TMRVVariant clob = Make(bftClob, Txt(bftClob, u"memo"));
  clob.Cast(bftVarchar);
  // Casting to VARCHAR appends the terminator: 4 letters plus one zero byte, size 5.
  EXPECT_EQ(clob.DataSize(), 5);
  EXPECT_EQ(clob.pData()[4], 0);
}

TEST_F(VariantTest, LinkedDataAndCopies) {
  const Bytes slot = Int(bftSignedInt32, 7);
  TMRVVariant linked;
  // false links the value to slot's bytes instead of copying them, so slot has to outlive every
  // value linked to it.
  linked.SetData(slot.data(), 4, bftSignedInt32, false);
  EXPECT_TRUE(linked.IsDataLinked());
  // A linked value reports the caller's own address as its data.
  EXPECT_EQ(linked.pData(), slot.data());
  TMRVVariant copy;
  // true copies the linked bytes into copy's own storage.
  copy.Assign(linked, true);
  EXPECT_FALSE(copy.IsDataLinked());
  EXPECT_EQ(copy.AsInteger(), 7);
  TMRVVariant link2;
  link2.Assign(linked, false);
  // false shares the same bytes, so link2 is linked to slot too.
  EXPECT_EQ(link2.pData(), slot.data());
  link2.SetAsInteger(9);  // a setter never writes into linked data
  EXPECT_EQ(linked.AsInteger(), 7);
  // After its setter, link2 holds storage of its own and linked still reads 7 from slot.
  EXPECT_FALSE(link2.IsDataLinked());

  uint8_t buf[4] = {};
  // With exactly 4 bytes of room the 32-bit integer is written and true returned.
  EXPECT_TRUE(copy.CopyDataToAddress(buf, 4));
  EXPECT_EQ(MRVLoadLE<int32_t>(buf), 7);
  // Three bytes of room is too little for the 4-byte integer: code 20056 is raised rather than a
  // partial copy.
  EXPECT_EQ(ErrorOf([&] { copy.CopyDataToAddress(buf, 3); }), 20056);
  TMRVVariant empty = Make(bftVarchar, Bytes{0});
  // A text of only its terminator counts as NULL, and the copy returns false rather than raising,
  // even with a room of -1.
  EXPECT_FALSE(empty.CopyDataToAddress(buf, -1));
}

TEST_F(VariantTest, ArithmeticRules) {
  TMRVVariant a;
  a.SetAsShortint(127);
  TMRVVariant one;
  one.SetAsShortint(1);
  a.Add(one);
  // 127 + 1 wraps within the 8-bit type to -128; no overflow error is raised.
  EXPECT_EQ(a.AsShortint(), -128);

  TMRVVariant dt = DateTime(738323, 72000000), four = DateTime(0, 14400000);
  dt.Add(four);
  // 20:00 plus 4:00 carries into the next day: 72000000 + 14400000 = 86400000 ms becomes day
  // 738324 at time 0.
  EXPECT_EQ(dt.AsMRVDateTime(), (TMRVDateTime{738324, 0}));
  TMRVVariant d2 = DateTime(738323, 0), hour = DateTime(0, 3600000);
  d2.Sub(hour);
  // Midnight minus one hour borrows a day: 86400000 - 3600000 = 82800000 ms on day 738322.
  EXPECT_EQ(d2.AsMRVDateTime(), (TMRVDateTime{738322, 82800000}));

  TMRVVariant seven;
  seven.SetAsInteger(7);
  TMRVVariant zero;
  zero.SetAsInteger(0);
  try {
    seven.Division(zero);
    FAIL();
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30128);
    EXPECT_EQ(e.Text(), "Division error: Division by zero");
  }
  // The refused division leaves the dividend as it was.
  EXPECT_EQ(seven.AsInteger(), 7);
  TMRVVariant minInt;
  minInt.SetAsInteger(INT32_MIN);
  TMRVVariant minusOne;
  minusOne.SetAsInteger(-1);
  // INT32_MIN / -1 has no 32-bit result and reports the same code as a division by zero.
  EXPECT_EQ(ErrorOf([&] { minInt.Division(minusOne); }), 30128);
  TMRVVariant f;
  f.SetAsDouble(1);
  TMRVVariant fz;
  fz.SetAsDouble(0);
  // A floating zero divisor is refused too, instead of giving an infinity.
  EXPECT_EQ(ErrorOf([&] { f.Division(fz); }), 30128);
  TMRVVariant half;
  half.SetAsInteger(2);
  f.Division(half);
  // An integer divisor keeps the double dividend's type: 1.0 / 2 = 0.5.
  EXPECT_EQ(f.AsDouble(), 0.5);

  // Mixed types meet in the promotion table's type.
  TMRVVariant s8;
  s8.SetAsShortint(-1);
  TMRVVariant u16;
  u16.SetAsWord(2);
  s8.Mul(u16);
  // Signed 8-bit times unsigned 16-bit yields the unsigned 16-bit type.
  EXPECT_EQ(s8.DataType(), bftUnsignedInt16);
  // -1 * 2 = -2 held as unsigned 16 bits is 65536 - 2 = 65534.
  EXPECT_EQ(s8.AsWord(), 65534);

  TMRVVariant text;
  text.SetAsAnsiString("ab");
  TMRVVariant num;
  num.SetAsInteger(12);
  text.Add(num);
  // Adding a number to text appends the number's text.
  EXPECT_EQ(text.AsAnsiString(), "ab12");
  // Text takes no subtraction (code 30125), and a BLOB no addition (code 30124).
  EXPECT_EQ(ErrorOf([&] { text.Sub(num); }), 30125);
  TMRVVariant blob = Make(bftBlob, Bytes{1, 0});
  EXPECT_EQ(ErrorOf([&] { blob.Add(num); }), 30124);
  TMRVVariant logical;
  logical.SetAsBoolean(false);
  TMRVVariant yes;
  yes.SetAsBoolean(true);
  logical.Mul(yes);
  EXPECT_TRUE(logical.AsBoolean());
}

TEST_F(VariantTest, NullOperands) {
  TMRVVariant null(bftVarchar);
  TMRVVariant text;
  text.SetAsAnsiString("x");
  TMRVVariant t2 = text;
  t2.Add(null);
  // With NULL on either side of a text addition the result is the other text.
  EXPECT_EQ(t2.AsAnsiString(), "x");  // text + NULL keeps the text
  TMRVVariant n2 = null;
  n2.Add(text);
  EXPECT_EQ(n2.AsAnsiString(), "x");  // NULL text + text is the text
  TMRVVariant num;
  num.SetAsInteger(3);
  TMRVVariant nullNum(bftSignedInt32);
  TMRVVariant n3 = num;
  n3.Add(nullNum);
  // A numeric operation with a NULL operand gives NULL, in either order.
  EXPECT_TRUE(n3.IsNull());
  TMRVVariant n4 = nullNum;
  n4.Mul(num);
  EXPECT_TRUE(n4.IsNull());
  n4.InvertValue();
  // Negating NULL keeps NULL.
  EXPECT_TRUE(n4.IsNull());
}

TEST_F(VariantTest, InvertValue) {
  TMRVVariant v;
  v.SetAsByte(200);
  v.InvertValue();
  // Negating an unsigned byte gives the signed 8-bit type, and -200 wraps by 256 to 56.
  EXPECT_EQ(v.DataType(), bftSignedInt8);
  EXPECT_EQ(v.AsShortint(), 56);  // -200 reduced to 8 bits
  v.Clear(), v.SetAsWord(5), v.InvertValue();
  // The unsigned 16-bit 5 reads back as the signed 16-bit -5 once negated.
  EXPECT_EQ(v.AsSmallint(), -5);
  v.Clear(), v.SetAsCurrency(2.5), v.InvertValue();
  EXPECT_EQ(v.AsCurrency(), -2.5);
  v.Clear(), v.SetAsBoolean(true), v.InvertValue();
  EXPECT_FALSE(v.AsBoolean());
  v.Clear(), v.SetAsInteger(INT32_MIN);
  // -INT32_MIN is beyond INT32_MAX, so the integer overflow error is raised instead of wrapping as
  // the 8-bit case does.
  EXPECT_EQ(ErrorOf([&] { v.InvertValue(); }), errors::IntegerOverflow.Code);
  v.Clear(), v.SetAsMRVDate(EmptyDate);
  // Negating the empty date raises the same integer overflow error.
  EXPECT_EQ(ErrorOf([&] { v.InvertValue(); }), errors::IntegerOverflow.Code);
  v.Clear(), v.SetAsMRVTime(5);
  // A time of day has no negation: code 30123.
  EXPECT_EQ(ErrorOf([&] { v.InvertValue(); }), 30123);
}

TEST_F(VariantTest, CompareWithNullLogicAndPartialKeys) {
  TMRVVariant a, b, null(bftVarchar);
  a.SetAsAnsiString("Skladisce");
  b.SetAsAnsiString("Sklad");
  // With the last argument true only the length of the shorter text is compared, so "Sklad"
  // matches "Skladisce" as a partial key.
  EXPECT_EQ(a.Compare(b, false, false, true), cmprEqual);
  // Compared in full, the longer text with the same start is greater.
  EXPECT_EQ(a.Compare(b, false, false, false), cmprGreater);
  EXPECT_EQ(null.Compare(a, false, false, false), cmprLower);
  // Second argument false ranks NULL below every value and two NULLs equal; true reports which
  // side is NULL instead.
  EXPECT_EQ(null.Compare(a, true, false, false), cmprLeftNull);
  EXPECT_EQ(a.Compare(null, false, false, false), cmprGreater);
  EXPECT_EQ(null.Compare(null, false, false, false), cmprEqual);
  EXPECT_EQ(null.Compare(null, true, false, false), cmprBothNull);
  TMRVVariant lower, upper;
  lower.SetAsAnsiString("abc");
  upper.SetAsAnsiString("ABC");
  EXPECT_NE(lower.Compare(upper, false, false, false), cmprEqual);
  // The third argument true compares without regard to case.
  EXPECT_EQ(lower.Compare(upper, false, true, false), cmprEqual);
}

TEST_F(VariantTest, ReducingWideText) {
  TMRVVariant v;
  v.SetAsWideString(u"Čaj");
  // Every character of the wide text has an 8-bit form in the code page, so the value turns into
  // VARCHAR.
  v.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.AsAnsiString(), "\xC8" "aj");
  TMRVVariant w;
  w.SetAsWideString(u"Ωmega");
  w.TryToReduceWideStringToAnsiString();
  // A character with no 8-bit form keeps the value wide and unchanged.
  EXPECT_EQ(w.DataType(), bftWideVarchar);
}

TEST_F(VariantTest, EveryStorageTypeRoundTripsThroughTheStreamForm) {
  std::vector<uint8_t> stream;
  TMRVByteWriter writer(stream);
  std::vector<TMRVVariant> values;
  // Walks each enumerator from bftChar through bftVarBytes by number, adding a value and a NULL of
  // every type.
  for (int t = bftChar; t <= bftVarBytes; ++t) {
    const auto type = static_cast<TMRVBaseFieldType>(t);
    // Text types get an encoded word; all other types take bytes of one 64-bit pattern.
    const Bytes b = IsStringType(type) ? Txt(type, u"vrednost") : Int(bftSignedInt64, 0x0102030405060708);
    // String, BLOB and byte types keep the whole buffer; a fixed-size type keeps GetDataSize
    // bytes, for example 4 of the 8 for a 32-bit integer.
    const size_t size = IsStringType(type) || IsBlobType(type) || type >= bftBytes ? b.size()
                                                                                   : static_cast<size_t>(GetDataSize(type, 0));
    // std::min keeps the cut inside b when a type's size is larger than the 8 bytes at hand.
    values.push_back(Make(type, Bytes(b.begin(), b.begin() + static_cast<long>(std::min(size, b.size())))));
    values.push_back(TMRVVariant(type));  // NULL
  }
  // All values share one stream, so each load has to consume exactly its own bytes for the next
  // one to line up.
  for (const auto& v : values) v.SaveToStream(writer);
  TMRVByteReader reader(stream);
  for (const auto& v : values) {
    TMRVVariant back;
    back.LoadFromStream(reader);
    EXPECT_EQ(back.DataType(), v.DataType());
    EXPECT_EQ(back.IsNull(), v.IsNull());
    ASSERT_EQ(back.DataSize(), v.DataSize());
    if (!v.IsNull()) {
      EXPECT_EQ(std::memcmp(back.pData(), v.pData(), static_cast<size_t>(v.DataSize())), 0);
    }
  }
  // Nothing is left in the stream after the last value.
  EXPECT_TRUE(reader.AtEnd());
  // Layout: type, NULL flag, size, data.
  std::vector<uint8_t> one;
  TMRVByteWriter w1(one);
  TMRVVariant i;
  i.SetAsInteger(5);
  i.SaveToStream(w1);
  TMRVVariant(bftDate).SaveToStream(w1);
  // A 32-bit 5 is its type byte, 0 for not NULL, the size 4 in four bytes, then four data bytes; a
  // NULL date is only its type byte and 0xFF, with no size or data.
  EXPECT_EQ(one, (std::vector<uint8_t>{bftSignedInt32, 0, 4, 0, 0, 0, 5, 0, 0, 0, bftDate, 0xFF}));
  // A truncated stream fails instead of reading past its end.
  one.resize(8);
  TMRVByteReader r1(one);
  EXPECT_THROW(TMRVVariant().LoadFromStream(r1), EMRVException);
}

TEST_F(VariantTest, PlatformValues) {
  TMRVVariant v;
  v.SetAsVariant(int16_t{-4});
  // int16_t maps to the signed 16-bit type and converts back to the same alternative.
  EXPECT_EQ(v.DataType(), bftSignedInt16);
  EXPECT_EQ(v.AsVariant(), TMRVPlatformValue(int16_t{-4}));
  v.Clear(), v.SetAsVariant(TMRVDateValue{44729.5});
  // The date wrapper becomes DATETIME and returns as the same wrapper.
  EXPECT_EQ(v.DataType(), bftDateTime);
  EXPECT_EQ(v.AsVariant(), TMRVPlatformValue(TMRVDateValue{44729.5}));
  v.Clear(), v.SetAsVariant(std::string("ab"));
  EXPECT_EQ(v.AsVariant(), TMRVPlatformValue(std::string("ab")));
  v.Clear(), v.SetAsVariant(TMRVWideStringValue{u"ž"});
  EXPECT_EQ(v.AsVariant(), TMRVPlatformValue(std::u16string(u"ž")));
  v.Clear(), v.SetAsVariant(TMRVCurrencyValue{1.25});
  EXPECT_EQ(v.DataType(), bftCurrency);
  // Currency is stored as its own type but comes back as a plain double 1.25.
  EXPECT_EQ(v.AsVariant(), TMRVPlatformValue(1.25));
  v.Clear(), v.SetAsVariant(uint32_t{7});
  EXPECT_EQ(v.AsVariant(), TMRVPlatformValue(uint32_t{7}));
  v.SetAsVariant(TMRVNullValue{});
  // Assigning the NULL wrapper makes the value NULL, and reading it gives the wrapper back.
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.AsVariant(), TMRVPlatformValue(TMRVNullValue{}));
  // A uint64_t has no storage type here, so the assignment raises 30113.
  EXPECT_EQ(ErrorOf([&] { v.SetAsVariant(uint64_t{1}); }), 30113);
  TMRVVariant bytes = Make(bftBytes, Bytes{1, 2});
  // A BYTES value has no platform form: reading it raises 30114.
  EXPECT_EQ(ErrorOf([&] { (void)bytes.AsVariant(); }), 30114);
}
