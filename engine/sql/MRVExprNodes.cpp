/*
 * Evaluates SQL expression trees: each evaluating node computes its result into its own Value
 * member and returns a reference to it, pulling operands by calling its children's GetDataValue.
 * Column nodes read a record buffer through a field source. The base node passes the source, the
 * buffer and the subquery runner down to every child, so binding at the root reaches every leaf.
 * Aggregate nodes follow Init, then Accumulate once per row, then GetDataValue for the group
 * result. Typing goes through GetDataType and GetDataSize, which fold child types with
 * GetResultDataType and assume 4096 characters for text of unknown width.
 */
#include "sql/MRVExprNodes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <ctime>
#include <limits>

#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "base/MRVSystem.h"
#include "core/MRVConverts.h"
#include "core/MRVCursor.h"
#include "core/MRVDecimalRounding.h"
#include "core/MRVLocalEngine.h"
#include "core/MRVMetadata.h"
#include "core/MRVTypesRoutines.h"
#include "sql/MRVSQLConst.h"
#include "sql/MRVSQLStatementSession.h"

namespace veltrane {

namespace {

// The text of a value in Windows-1250 without copying when it already is
// 8-bit text; otherwise converted into `tmp`.
std::string_view AnsiView(const TMRVVariant& v, std::string& tmp) {
  // NULL gives an empty view, so callers that must tell NULL from empty text check IsNull
  // themselves.
  if (v.IsNull()) return {};
  if (IsAnsiStringType(v.DataType())) {
    const auto* p = reinterpret_cast<const char*>(v.pData());
    const size_t n = static_cast<size_t>(v.DataSize());
    // The view stops at the first NUL byte, so any stored bytes from that byte on are left out of
    // the text.
    return std::string_view(p, std::find(p, p + n, '\0') - p);
  }
  // tmp owns the converted text and the returned view points into it, so the view is valid only
  // while the caller's tmp lives and is not reassigned.
  tmp = v.AsAnsiString();
  return tmp;
}

// Every code unit at or below the space counts as blank for trimming, control characters included.
bool IsBlank(char32_t c) { return c <= U' '; }

// Works on string_view or u16string_view, widening each unit through its unsigned type so 8-bit
// text above 127 is never taken as negative and blank. LTRIM strips only the front, RTRIM only the
// back, anything else both ends: ' a b ' with LTRIM gives 'a b '.
template <class S>
S TrimText(S s, TMRVDataOperator op) {
  size_t b = 0, e = s.size();
  if (op != doRTRIM)
    while (b < e && IsBlank(static_cast<char32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[b])))) ++b;
  if (op != doLTRIM)
    while (e > b && IsBlank(static_cast<char32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[e - 1])))) --e;
  return s.substr(b, e - b);
}

// 1-based SQL substring: a start below 1 is moved to 1, and a length of zero or less gives empty
// text. For 'abcdef', start 2 and length 3 give count min(5, 3) = 3 and 'bcd'. Start 7 gives empty
// text, and without a length everything from start to the end is kept.
template <class S>
S SubText(const S& s, int64_t start, bool hasLength, int64_t length) {
  if (start < 1) start = 1;
  if (start > static_cast<int64_t>(s.size())) return {};
  size_t count = s.size() - static_cast<size_t>(start - 1);
  if (hasLength) {
    if (length <= 0) return {};
    count = std::min<size_t>(count, static_cast<size_t>(length));
  }
  return s.substr(static_cast<size_t>(start - 1), count);
}

// A double result of a numeric function: NaN of a number and infinities of a
// finite argument are the floating-point errors of the platform.
double CheckedFloat(double r, double x) {
  // NaN from a non-NaN argument, as with SQRT(-1) or ACOS(2), is an invalid operation; a NaN
  // argument just passes through.
  if (std::isnan(r) && !std::isnan(x)) MRVRaise(errors::FloatInvalidOperation);
  if (std::isinf(r) && std::isfinite(x)) {
    // Negative infinity from zero is the LOG(0) case, reported as division by zero; any other
    // infinity from a finite argument, such as EXP(1000), is overflow.
    if (r < 0 && x == 0) MRVRaise(errors::FloatDivisionByZero);
    MRVRaise(errors::FloatOverflow);
  }
  return r;
}

// The 32-bit result of CEIL, FLOOR or ROUND; a value outside the range (or
// not a number) is refused instead of wrapping.
int32_t ToInt32Checked(double r, TMRVDataOperator op) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too; the error names the function, with anything other than CEIL or FLOOR shown as ROUND.
  if (!(r >= -2147483648.0 && r <= 2147483647.0))
    MRVRaise(errors::ExprIntegerResultRange, op == doCEIL ? "CEIL" : op == doFLOOR ? "FLOOR" : "ROUND",
             MRVFloatToStr(r, '.'));
  return static_cast<int32_t>(r);
}

TMRVDateTime LocalNow() {
  using namespace std::chrono;
  // One clock reading feeds both the calendar fields and the milliseconds, so both parts describe
  // the same instant.
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Milliseconds within the current second come from the epoch count, since std::tm has no
  // sub-second field.
  const auto ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  TMRVDateTime v;
  MRVTryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, v.Date);
  // tm_sec may be 60 on a leap second, which a time of day cannot hold, so it is clamped to 59.
  MRVTryEncodeTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59), ms, v.Time);
  return v;
}

// Standard Base64 alphabet: A-Z map to 0-25, a-z to 26-51, 0-9 to 52-61, '+' to 62 and '/' to 63.
// Every other character, '=' included, gives -1.
int DecodeBase64Char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Display text of an operator for error messages; operators without a case here, such as IN,
// BETWEEN or the numeric functions, all show as 'unknown'.
std::string_view MRVDataOperatorName(TMRVDataOperator op) {
  switch (op) {
    case doEQ: return "=";
    case doNE: return "<>";
    case doGT: return ">";
    case doLT: return "<";
    case doGE: return ">=";
    case doLE: return "<=";
    case doNOT: return "NOT";
    case doAND: return "AND";
    case doOR: return "OR";
    case doLIKE: return "LIKE";
    case doNOTLIKE: return "NOT LIKE";
    case doISNULL: return "IS NULL";
    case doISNOTNULL: return "IS NOT NULL";
    case doADD: return "+";
    case doSUB: return "-";
    case doMUL: return "*";
    case doDIV: return "/";
    case doCONCAT: return "||";
    case doUPPER: return "UPPER";
    case doLOWER: return "LOWER";
    case doTRIM: return "TRIM";
    case doLTRIM: return "LTRIM";
    case doRTRIM: return "RTRIM";
    case doSUM: return "SUM";
    case doAVG: return "AVG";
    case doMIN: return "MIN";
    case doMAX: return "MAX";
    case doCOUNT: return "COUNT";
    case doCOUNTALL: return "COUNT(*)";
    default: return "unknown";
  }
}

// Rounds x to digits decimal places, with negative digits rounding left of the point. It scales x
// to a long double y, picks an integer r by mode and scales back. Beyond ±330 digits x is returned
// as is or as a signed zero, and if scaling overflows x is returned unchanged.
double MRVRoundValue(double x, int digits, TMRVRoundMode mode) {
  if (!std::isfinite(x)) return x;
  if (digits > 330) return x;
  if (digits < -330) return std::copysign(0.0, x);
  // For digits 2 and x 1234.5678, y = 123456.78. For digits -2 and x 1234, y = 12.34, which rounds
  // to 12 and scales back to 1200.
  const long double scale = std::pow(10.0L, static_cast<long double>(std::abs(digits)));
  const long double y = digits >= 0 ? x * scale : x / scale;
  if (!std::isfinite(y)) return x;
  const long double fl = std::floor(y);
  const long double frac = y - fl;
  // y counts as lying on .5 when its fraction is within a tolerance that grows with |y|, so scaled
  // values that miss .5 only by representation error still use the tie rule.
  const bool onHalf = std::fabs(frac - 0.5L) <= 5.481726184209375e-16L * std::fabs(y);
  long double r;
  switch (mode) {
    // Directed modes ignore ties: rmRndNeg floors, rmRndPos ceils, rmRndDown truncates toward zero
    // and rmRndUp rounds away from zero, so -2.1 becomes -3 under rmRndUp.
    case rmRndNeg: r = fl; break;
    case rmRndPos: r = std::ceil(y); break;
    case rmRndDown: r = std::trunc(y); break;
    case rmRndUp: r = y > 0 ? std::ceil(y) : std::floor(y); break;
    default:
      // Off a tie every half mode simply rounds to the nearest integer.
      if (!onHalf) {
        r = frac < 0.5L ? fl : fl + 1;
      } else {
        switch (mode) {
          case rmHalfPos: r = fl + 1; break;
          case rmHalfNeg: r = fl; break;
          // On a tie rmHalfDown goes toward zero and rmHalfUp away from it: y = -2.5 has fl = -3,
          // so rmHalfDown gives -2 and rmHalfUp gives -3.
          case rmHalfDown: r = y > 0 ? fl : fl + 1; break;
          case rmHalfUp: r = y > 0 ? fl + 1 : fl; break;
          // Any other mode, rmHalfEven included, picks the even neighbour: 2.5 gives 2, 3.5 gives
          // 4, and -2.5 (fl = -3, fmod -1) gives -2.
          default: r = std::fmod(fl, 2.0L) == 0 ? fl : fl + 1; break;
        }
      }
  }
  return static_cast<double>(digits >= 0 ? r / scale : r * scale);
}

// Maps a three-way comparison result onto a comparison operator, raising for any other operator.
// With threeValueLogic, <> holds only for cmprLower or cmprGreater; without it every result except
// cmprEqual satisfies <>.
bool MRVCompareSatisfies(TMRVDataOperator op, TMRVCompareResult r, bool threeValueLogic) {
  switch (op) {
    case doEQ: return r == cmprEqual;
    case doNE: return threeValueLogic ? (r == cmprLower || r == cmprGreater) : r != cmprEqual;
    case doGT: return r == cmprGreater;
    case doLT: return r == cmprLower;
    case doGE: return r == cmprEqual || r == cmprGreater;
    case doLE: return r == cmprEqual || r == cmprLower;
    default: MRVRaise(errors::ExprUnknownOperator, MRVDataOperatorName(op));
  }
}

// Evaluates value op ANY/ALL over the first column of the rows. ANY returns true at the first
// satisfying row and ALL returns false at the first failing one. On an empty result ANY is false
// and ALL is true, and any other quantifier gives false.
bool MRVQuantifiedCompare(TMRVDataOperator op, TMRVQuantifier quantifier, const TMRVVariant& value,
                          const TMRVSubqueryResult& rows, bool threeValueLogic) {
  for (size_t i = 0; i < rows.RowCount(); ++i) {
    const bool ok =
        MRVCompareSatisfies(op, value.Compare(rows.At(i, 0), threeValueLogic, false, false), threeValueLogic);
    if (quantifier == qANY && ok) return true;
    if (quantifier == qALL && !ok) return false;
  }
  return quantifier == qALL;
}

// ---- field sources ----

void TMRVExprFieldSource::GetBlobValue(const uint8_t* record, int32_t fieldNo, TMRVVariant& value) {
  (void)record, (void)fieldNo, (void)value;
  // This source holds no BLOB data, so reading any memo or BLOB column through it is refused.
  MRVRaise(errors::EngineNotAvailable, "a memo or BLOB column in an expression");
}

int32_t TMRVCursorFieldSource::FindField(std::string_view tableName, std::string_view fieldName) const {
  // A qualifier must name the cursor's table, while an empty qualifier matches any table; a
  // negative result is reported by the field node as ExprFieldNotFound.
  if (!tableName.empty() && !MRVSameName(tableName, FCursor.FTableName)) return -1;
  return FCursor.FieldDefs().GetDefNumberByName(fieldName);
}

const TMRVRecordLayout& TMRVCursorFieldSource::Layout() const { return FCursor.FieldDefs().RecordLayout(); }

TMRVAdvancedFieldType TMRVCursorFieldSource::FieldType(int32_t fieldNo) const {
  return FCursor.FieldDefs()[fieldNo].FAdvancedFieldType;
}

int32_t TMRVCursorFieldSource::FieldSize(int32_t fieldNo) const { return FCursor.FieldDefs()[fieldNo].FFieldSize; }

void TMRVCursorFieldSource::GetBlobValue(const uint8_t* record, int32_t fieldNo, TMRVVariant& value) {
  // BLOB columns are fetched through the cursor rather than read from the record layout.
  FCursor.GetBlobFieldValue(value, fieldNo, record);
}

int32_t TMRVRecordFieldSource::AddField(std::string_view name, TMRVAdvancedFieldType type, int32_t size) {
  // FFields and FLayout grow together here, so the position FindField returns from FFields is used
  // as the field number in FLayout.
  FFields.push_back({std::string(name), type, size});
  return FLayout.AddField(AdvancedToBaseFieldType(type), size);
}

int32_t TMRVRecordFieldSource::FindField(std::string_view tableName, std::string_view fieldName) const {
  // The qualifier is checked only when both it and the source's own table name are set. Names
  // match through MRVSameName, and with duplicate names the first added field wins.
  if (!tableName.empty() && !FTableName.empty() && !MRVSameName(tableName, FTableName)) return -1;
  for (size_t i = 0; i < FFields.size(); ++i)
    if (MRVSameName(FFields[i].Name, fieldName)) return static_cast<int32_t>(i);
  return -1;
}

// ---- base node ----

TMRVExprNode::~TMRVExprNode() = default;

// Takes ownership of the child and returns a reference so callers can keep configuring it in
// place; the reference stays valid while this node owns it.
TMRVExprNode& TMRVExprNode::AddChild(std::unique_ptr<TMRVExprNode> child) {
  Children.push_back(std::move(child));
  return *Children.back();
}

void TMRVExprNode::AdjustConstTypes() {
  for (auto& c : Children) c->AdjustConstTypes();
}

bool TMRVExprNode::IsAggregated() const {
  return std::any_of(Children.begin(), Children.end(), [](const auto& c) { return c->IsAggregated(); });
}

bool TMRVExprNode::IsAggregatedCountAll() const {
  return std::any_of(Children.begin(), Children.end(), [](const auto& c) { return c->IsAggregatedCountAll(); });
}

// Init and Accumulate reach aggregate nodes anywhere below, so a caller drives them from the root
// once per group and once per row.
void TMRVExprNode::Init() {
  for (auto& c : Children) c->Init();
}

void TMRVExprNode::Accumulate() {
  for (auto& c : Children) c->Accumulate();
}

void TMRVExprNode::SetCountAll(int64_t recordCount) {
  for (auto& c : Children) c->SetCountAll(recordCount);
}

// Binding hooks pass straight down, so only the node kinds that override them keep anything.
void TMRVExprNode::AssignFieldSource(TMRVExprFieldSource* source) {
  for (auto& c : Children) c->AssignFieldSource(source);
}

void TMRVExprNode::AssignCursorBuffer(const uint8_t* buffer) {
  for (auto& c : Children) c->AssignCursorBuffer(buffer);
}

void TMRVExprNode::AssignSubqueryRunner(TMRVSubqueryRunner* runner) {
  for (auto& c : Children) c->AssignSubqueryRunner(runner);
}

bool TMRVExprNode::RefersToFields() const {
  return std::any_of(Children.begin(), Children.end(), [](const auto& c) { return c->RefersToFields(); });
}

bool TMRVExprNode::HasSubquery() const {
  return std::any_of(Children.begin(), Children.end(), [](const auto& c) { return c->HasSubquery(); });
}

// Folds child types from index first onward, left to right, through GetResultDataType, and any
// pair with no common type raises. No children gives aftUnknown, and a single child gives its own
// type, unknown or not.
TMRVAdvancedFieldType TMRVExprNode::FoldChildTypes(size_t first) {
  if (Children.size() <= first) return aftUnknown;
  TMRVAdvancedFieldType t = Children[first]->GetDataType();
  for (size_t i = first + 1; i < Children.size(); ++i) {
    t = GetResultDataType(t, Children[i]->GetDataType(), false);
    if (t == aftUnknown) MRVRaise(errors::ExprCannotDetermineType);
  }
  return t;
}

TMRVAdvancedFieldType TMRVExprNode::GetDataType() { return FoldChildTypes(); }

// A node with no children reports width 0; otherwise the first operand's width is taken as the
// result's.
int32_t TMRVExprNode::GetDataSize() { return Children.empty() ? 0 : Children[0]->GetDataSize(); }

// ---- constants and columns ----

TMRVAdvancedFieldType TMRVExprNodeConst::GetDataType() {
  // A constant with no type yet reports aftUnknown instead of converting bftUnknown.
  return Value.DataType() == bftUnknown ? aftUnknown : BaseToAdvancedFieldType(Value.DataType());
}

// Only text constants report a width, and a negative length is clamped to 0.
int32_t TMRVExprNodeConst::GetDataSize() { return Value.IsStringDataType() ? std::max(Value.StrLen(), 0) : 0; }

// All binding is cleared first, the record buffer included. After a null source or a failed lookup
// the node is unbound, and GetDataType or GetDataValue raise ExprNotAssigned. A buffer has to be
// assigned again after each source change.
void TMRVExprNodeField::AssignFieldSource(TMRVExprFieldSource* source) {
  LSource = source;
  LLayout = nullptr;
  LRecordBuffer = nullptr;
  FFieldNo = -1;
  if (source == nullptr) return;
  const int32_t no = source->FindField(FTableName, FFieldName);
  // The error shows 'table.field' when the column was qualified.
  if (no < 0) MRVRaise(errors::ExprFieldNotFound, FTableName.empty() ? FFieldName : FTableName + "." + FFieldName);
  FFieldNo = no;
  LLayout = &source->Layout();
  // The base type from the layout decides how the value is read from the buffer; the advanced type
  // and size from the source drive typing.
  FBaseFieldType = LLayout->Field(no).DataType;
  FFieldType = source->FieldType(no);
  FFieldSize = source->FieldSize(no);
}

TMRVVariant& TMRVExprNodeField::GetDataValue() {
  if (LLayout == nullptr || LRecordBuffer == nullptr) MRVRaise(errors::ExprNotAssigned);
  // BLOB values are not read through the layout: the NULL flag is checked in the buffer and the
  // data is then requested from the source, which for the plain base source raises.
  if (IsBlobType(FBaseFieldType)) {
    if (TMRVRecordLayout::IsNull(LRecordBuffer, FFieldNo)) Value.Clear(FBaseFieldType);
    else LSource->GetBlobValue(LRecordBuffer, FFieldNo, Value);
  } else {
    MRVGetFieldValue(*LLayout, LRecordBuffer, FFieldNo, Value, true);
  }
  return Value;
}

TMRVAdvancedFieldType TMRVExprNodeField::GetDataType() {
  if (FFieldNo < 0) MRVRaise(errors::ExprNotAssigned);
  return FFieldType;
}

int32_t TMRVExprNodeField::GetDataSize() { return FFieldSize; }

// ---- comparison ----

TMRVExprNodeComparison::TMRVExprNodeComparison(TMRVDataOperator op, TMRVExprNodePtr left, TMRVExprNodePtr right,
                                               TMRVQuantifier quantifier)
    : TMRVExprNode(op), FQuantifier(quantifier) {
  // The result is always Boolean, so the node starts as a Boolean NULL.
  Value.Clear(bftLogical);
  AddChild(std::move(left));
  AddChild(std::move(right));
}

// Runs for both orders, field = constant and constant = field. When an 8-bit text column meets a
// wide text constant, narrowing of the constant is attempted so both sides can compare as 8-bit
// text.
void TMRVExprNodeComparison::AdjustConstTypes() {
  TMRVExprNode::AdjustConstTypes();
  for (int side = 0; side < 2; ++side) {
    auto* field = dynamic_cast<TMRVExprNodeField*>(Children[side].get());
    auto* constant = dynamic_cast<TMRVExprNodeConst*>(Children[1 - side].get());
    if (field != nullptr && constant != nullptr && IsAnsiStringType(field->FBaseFieldType) &&
        constant->Value.IsWideStringDataType())
      constant->Value.TryToReduceWideStringToAnsiString();
  }
}

TMRVVariant& TMRVExprNodeComparison::GetDataValue() {
  // A positive FExtracted makes the node yield true without evaluating either side.
  if (FExtracted > 0) {
    Value.SetAsBoolean(true);
    return Value;
  }
  // A quantified comparison needs a subquery as its right child; anything else is refused by
  // operator name.
  if (FQuantifier != qUNDEFINED) {
    auto* sub = dynamic_cast<TMRVExprNodeSubquery*>(Children[1].get());
    if (sub == nullptr) MRVRaise(errors::ExprUnknownOperator, MRVDataOperatorName(Operator));
    const TMRVVariant& l = Children[0]->GetDataValue();
    Value.SetAsBoolean(MRVQuantifiedCompare(Operator, FQuantifier, l, sub->Rows(), F3ValueLogic));
    return Value;
  }
  const TMRVVariant& l = Children[0]->GetDataValue();
  const TMRVVariant& r = Children[1]->GetDataValue();
  // The node's own flags decide three-valued handling, case-insensitivity and partial-key
  // matching.
  const TMRVCompareResult c = l.Compare(r, F3ValueLogic, FCaseInsensitive, FPartialKey);
  Value.SetAsBoolean(MRVCompareSatisfies(Operator, c, F3ValueLogic));
  return Value;
}

// ---- Boolean operators ----

TMRVExprNodeBoolean::TMRVExprNodeBoolean(TMRVDataOperator op) : TMRVExprNode(op) { Value.Clear(bftLogical); }

// Every branch writes into Value through setNull or set and returns it, so the result is always a
// Boolean or a Boolean NULL.
TMRVVariant& TMRVExprNodeBoolean::GetDataValue() {
  auto setNull = [this]() -> TMRVVariant& {
    Value.Clear(bftLogical);
    return Value;
  };
  auto set = [this](bool b) -> TMRVVariant& {
    Value.SetAsBoolean(b);
    return Value;
  };
  switch (Operator) {
    case doNOT: {
      const TMRVVariant& v = Children[0]->GetDataValue();
      return v.IsNull() ? setNull() : set(!v.AsBoolean());
    }
    case doAND:
    case doOR: {
      // AND and OR share one loop. stopOn is the value that settles the result at once, true for
      // OR and false for AND, and later children are then not evaluated. Otherwise any NULL makes
      // the result NULL: TRUE AND NULL is NULL, FALSE AND NULL is false.
      const bool stopOn = Operator == doOR;
      bool anyNull = false;
      for (auto& c : Children) {
        const TMRVVariant& v = c->GetDataValue();
        if (v.IsNull()) anyNull = true;
        else if (v.AsBoolean() == stopOn) return set(stopOn);
      }
      return anyNull ? setNull() : set(!stopOn);
    }
    case doIN:
    case doNOTIN: {
      // The list form keeps its items as children 1..n; a single subquery child at index 1
      // switches to the rows of its first column.
      auto* sub = Children.size() == 2 ? dynamic_cast<TMRVExprNodeSubquery*>(Children[1].get()) : nullptr;
      const TMRVSubqueryResult* rows = sub != nullptr ? &sub->Rows() : nullptr;
      const TMRVVariant& v = Children[0]->GetDataValue();
      // Nothing is in an empty subquery result, NULL neither.
      if (v.IsNull()) return rows != nullptr && rows->RowCount() == 0 ? set(Operator == doNOTIN) : setNull();
      // A NULL item never matches and does not make the result NULL, so 1 IN (2, NULL) is false.
      // Items are compared with three-valued logic and without regard to case.
      auto matches = [&v](const TMRVVariant& item) {
        return !item.IsNull() && v.Compare(item, true, true, false) == cmprEqual;
      };
      bool found = false;
      if (rows != nullptr) {
        // Scanning stops at the first match, so later list items are not evaluated.
        for (size_t i = 0; i < rows->RowCount() && !found; ++i) found = matches(rows->At(i, 0));
      } else {
        for (size_t i = 1; i < Children.size() && !found; ++i) found = matches(Children[i]->GetDataValue());
      }
      return set(found == (Operator == doIN));
    }
    case doEXISTS: {
      auto* sub = dynamic_cast<TMRVExprNodeSubquery*>(Children[0].get());
      if (sub == nullptr) MRVRaise(errors::ExprUnknownBooleanOperator, MRVDataOperatorName(Operator));
      // Only whether the subquery returned a row counts; its values are not read.
      return set(sub->Rows().RowCount() > 0);
    }
    case doBETWEEN:
    case doNOTBETWEEN: {
      const TMRVVariant& v = Children[0]->GetDataValue();
      const TMRVVariant& lo = Children[1]->GetDataValue();
      const TMRVVariant& hi = Children[2]->GetDataValue();
      // Any NULL among the three operands makes the result NULL.
      if (v.IsNull() || lo.IsNull() || hi.IsNull()) return setNull();
      const TMRVCompareResult a = v.Compare(lo, true, true, false);
      const TMRVCompareResult b = v.Compare(hi, true, true, false);
      // Both bounds are inclusive: 5 BETWEEN 1 AND 5 gives a = cmprGreater and b = cmprEqual, so
      // true. Reversed bounds never match.
      const bool in = (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower);
      return set(in == (Operator == doBETWEEN));
    }
    case doLIKE:
    case doNOTLIKE: {
      const TMRVVariant& text = Children[0]->GetDataValue();
      const TMRVVariant& pattern = Children[1]->GetDataValue();
      // Only a NULL pattern gives NULL; NULL text is matched as empty text.
      if (pattern.IsNull()) return setNull();
      // Untyped text takes the pattern's type, so the pattern alone then decides the common type.
      const TMRVBaseFieldType lt = text.DataType() == bftUnknown ? pattern.DataType() : text.DataType();
      const TMRVBaseFieldType t = GetResultDataType(lt, pattern.DataType(), false);
      if (!IsStringType(t)) MRVRaise(errors::ExprNonStringLike, "LIKE");
      const bool hasEscape = !EscapeStr.empty();
      bool match;
      // Wide matching is used when the common type is wide. The escape is stored as 8-bit text, so
      // it is converted through TempVal and its first wide character is used.
      if (IsWideStringType(t)) {
        char16_t esc = 0;
        if (hasEscape) {
          TempVal.Clear(bftVarchar);
          TempVal.SetAsAnsiString(EscapeStr);
          esc = TempVal.AsWideString()[0];
        }
        const std::u16string s = text.IsNull() ? std::u16string() : text.AsWideString();
        match = MatchLike(s, pattern.AsWideString(), hasEscape, FCaseInsensitive, esc);
      } else {
        std::string t1, t2;
        // The 8-bit path matches on views of both values, and only the first character of
        // EscapeStr serves as the escape.
        match = MatchLike(AnsiView(text, t1), AnsiView(pattern, t2), hasEscape, FCaseInsensitive,
                          hasEscape ? EscapeStr[0] : '\0');
      }
      return set(match == (Operator == doLIKE));
    }
    case doISNULL: return set(Children[0]->GetDataValue().IsNull());
    case doISNOTNULL: return set(!Children[0]->GetDataValue().IsNull());
    default: MRVRaise(errors::ExprUnknownBooleanOperator, MRVDataOperatorName(Operator));
  }
}

// ---- arithmetic and numeric functions ----

TMRVVariant& TMRVExprNodeArithmetic::GetDataValue() {
  switch (Operator) {
    case doADD:
      // ADD folds any number of operands left to right with the variant's own addition.
      Value.Assign(Children[0]->GetDataValue(), true);
      for (size_t i = 1; i < Children.size(); ++i) Value.Add(Children[i]->GetDataValue());
      return Value;
    case doSUB:
      // SUB has a single operand here and negates it.
      Value.Assign(Children[0]->GetDataValue(), true);
      Value.InvertValue();
      return Value;
    case doMUL:
    case doDIV: {
      // MUL and DIV read only the first two children and combine them in Value.
      Value.Assign(Children[0]->GetDataValue(), true);
      const TMRVVariant& r = Children[1]->GetDataValue();
      if (Operator == doMUL) Value.Mul(r);
      else Value.Division(r);
      return Value;
    }
    case doSQR: {
      const TMRVVariant& v = Children[0]->GetDataValue();
      Value.Assign(v, true);
      Value.Mul(v);
      return Value;
    }
    case doABS: {
      const TMRVVariant& v = Children[0]->GetDataValue();
      Value.Assign(v, true);
      // The sign test goes through AsDouble, so a negative value of any numeric type is negated,
      // while zero and NULL are left as they are.
      if (!v.IsNull() && v.AsDouble() < 0) Value.InvertValue();
      return Value;
    }
    default: break;
  }
  // The functions read their first argument as a double; NULL gives NULL.
  const TMRVVariant& a = Children[0]->GetDataValue();
  // The result type is fixed before the NULL check, so a NULL argument yields a NULL of the
  // function's type, an integer for CEIL, FLOOR, SIGN and RAND.
  const TMRVAdvancedFieldType resultType = GetDataType();
  if (a.IsNull()) {
    Value.Clear(AdvancedToBaseFieldType(resultType));
    return Value;
  }
  if (Operator == doRAND) {
    const double n = a.AsDouble();
    // RAND takes a whole number from 1 to 2147483647 and passes it to MRVRandom as the bound;
    // RAND(2.5) or RAND(0) raise ExprRandRange.
    if (!(n >= 1 && n <= 2147483647.0) || n != std::floor(n)) MRVRaise(errors::ExprRandRange, a.AsAnsiString());
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(static_cast<int32_t>(MRVRandom(static_cast<uint32_t>(n))));
    return Value;
  }
  const double x = a.AsDouble();
  double r = 0;
  switch (Operator) {
    case doACOS: r = std::acos(x); break;
    case doASIN: r = std::asin(x); break;
    case doATAN: r = std::atan(x); break;
    case doCOS: r = std::cos(x); break;
    case doSIN: r = std::sin(x); break;
    case doEXP: r = std::exp(x); break;
    case doSQRT: r = std::sqrt(x); break;
    case doLOG: r = std::log(x); break;
    case doCEIL: r = std::ceil(x); break;
    case doFLOOR: r = std::floor(x); break;
    case doSIGN: r = x > 0 ? 1 : x < 0 ? -1 : 0; break;
    case doPOWER: {
      const TMRVVariant& y = Children[1]->GetDataValue();
      if (y.IsNull()) {
        Value.Clear(bftDouble);
        return Value;
      }
      // POWER has its own checks because both operands can be NaN: POWER(-8, 0.5) is an invalid
      // operation, POWER(0, -1) division by zero and POWER(10, 400) overflow. A NULL exponent
      // gives a NULL double.
      r = std::pow(x, y.AsDouble());
      if (std::isnan(r) && !std::isnan(y.AsDouble()) && !std::isnan(x)) MRVRaise(errors::FloatInvalidOperation);
      if (std::isinf(r) && std::isfinite(x)) MRVRaise(x == 0 ? errors::FloatDivisionByZero : errors::FloatOverflow);
      Value.Clear(bftDouble);
      Value.SetAsDouble(r);
      return Value;
    }
    case doROUND: {
      // With one argument, ROUND uses half-even and returns an integer through the common path
      // below, so ROUND(2.5) = 2 and ROUND(3.5) = 4. With a digits argument it returns a double
      // rounded by FRoundMode, e.g. ROUND(1234.5678, 2) = 1234.57 under half-even.
      if (Children.size() == 1) {
        r = MRVRoundValue(x, 0, rmHalfEven);
        break;
      }
      const TMRVVariant& d = Children[1]->GetDataValue();
      if (d.IsNull()) {
        Value.Clear(bftDouble);
        return Value;
      }
      Value.Clear(bftDouble);
      Value.SetAsDouble(MRVRoundValue(x, d.AsInteger(), FRoundMode));
      return Value;
    }
    default: MRVRaise(errors::ExprUnknownArithmeticOperator, MRVDataOperatorName(Operator));
  }
  if (resultType == aftInteger) {
    // SIGN is always -1, 0 or 1 and skips the range check. CEIL, FLOOR and one-argument ROUND
    // raise instead of wrapping, so CEIL(3e9) raises ExprIntegerResultRange.
    const int32_t i = Operator == doSIGN ? static_cast<int32_t>(r) : ToInt32Checked(r, Operator);
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(i);
  } else {
    Value.Clear(bftDouble);
    // Double results are checked against the argument, so SQRT(-1) or LOG(0) raise instead of
    // storing NaN or infinity.
    Value.SetAsDouble(CheckedFloat(r, x));
  }
  return Value;
}

// ADD, MUL and DIV take the common type of their operands, and the unary ones keep their operand's
// type. Every other function, including ROUND with digits and POWER, is a double.
TMRVAdvancedFieldType TMRVExprNodeArithmetic::GetDataType() {
  switch (Operator) {
    case doADD:
    case doMUL:
    case doDIV: return FoldChildTypes();
    case doSUB:
    case doABS:
    case doSQR: return Children[0]->GetDataType();
    case doCEIL:
    case doFLOOR:
    case doSIGN:
    case doRAND: return aftInteger;
    case doROUND: return Children.size() == 1 ? aftInteger : aftDouble;
    default: return aftDouble;
  }
}

// ---- text functions ----

TMRVVariant& TMRVExprNodeStringFunction::GetDataValue() {
  switch (Operator) {
    // The first pass evaluates every child and settles whether any part is wide text. The second
    // pass reads each child's Value member, which still holds the first pass's result, so no child
    // is evaluated twice.
    case doCONCAT: {
      bool wide = false, any = false;
      for (auto& c : Children) {
        const TMRVVariant& v = c->GetDataValue();
        wide = wide || IsWideStringType(v.DataType()) || v.DataType() == bftWideClob;
      }
      if (wide) {
        std::u16string s;
        for (auto& c : Children) {
          const TMRVVariant& v = c->Value;
          // NULL parts are skipped and the result is NULL only when every part is NULL, so 'a' ||
          // NULL || 'b' gives 'ab'.
          if (!v.IsNull()) any = true, s += v.AsWideString();
        }
        Value.Clear(bftWideVarchar);
        if (any) Value.SetAsWideString(s);
      } else {
        std::string s, tmp;
        for (auto& c : Children) {
          const TMRVVariant& v = c->Value;
          if (!v.IsNull()) any = true, s += AnsiView(v, tmp);
        }
        Value.Clear(bftVarchar);
        if (any) Value.SetAsAnsiString(s);
      }
      return Value;
    }
    case doLENGTH: {
      const TMRVVariant& v = Children[0]->GetDataValue();
      Value.Clear(bftSignedInt32);
      // A NULL argument gives 0, not NULL. Wide text counts UTF-16 code units, and 8-bit text
      // counts bytes up to the first NUL.
      int64_t n = 0;
      if (!v.IsNull()) {
        if (IsWideStringType(v.DataType()) || v.DataType() == bftWideClob) n = static_cast<int64_t>(v.AsWideString().size());
        else {
          std::string tmp;
          n = static_cast<int64_t>(AnsiView(v, tmp).size());
        }
      }
      Value.SetAsInteger(static_cast<int32_t>(n));
      return Value;
    }
    case doPOS: {
      const TMRVVariant& part = Children[0]->GetDataValue();
      const TMRVVariant& text = Children[1]->GetDataValue();
      std::string t1, t2;
      // Both 8-bit views are built up front, even when the wide branch is taken.
      const std::string_view p = AnsiView(part, t1), s = AnsiView(text, t2);
      size_t at = std::string_view::npos;
      // Either side being wide makes the search wide. An empty or NULL part, or text where the
      // part does not occur, gives 0; otherwise the 1-based position, so POS('c', 'abc') = 3.
      if (IsWideStringType(part.DataType()) || IsWideStringType(text.DataType())) {
        const std::u16string wp = part.IsNull() ? u"" : part.AsWideString();
        const std::u16string ws = text.IsNull() ? u"" : text.AsWideString();
        if (!wp.empty()) at = ws.find(wp);
      } else if (!p.empty()) {
        at = s.find(p);
      }
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1));
      return Value;
    }
    default: break;
  }
  const TMRVVariant& v = Children[0]->GetDataValue();
  // The result keeps the argument's width, a wide CLOB counting as wide. A NULL argument, start or
  // length gives a NULL of that width.
  const bool wide = IsWideStringType(v.DataType()) || v.DataType() == bftWideClob;
  Value.Clear(wide ? bftWideVarchar : bftVarchar);
  if (v.IsNull()) return Value;
  int64_t start = 1, length = 0;
  bool hasLength = false;
  // Only SUBSTRING reads more children: the start, and the length when a third child exists; both
  // go to SubText unchanged.
  if (Operator == doSUBSTRING) {
    const TMRVVariant& s = Children[1]->GetDataValue();
    if (s.IsNull()) return Value;
    start = s.AsInt64();
    if (Children.size() > 2) {
      const TMRVVariant& l = Children[2]->GetDataValue();
      if (l.IsNull()) return Value;
      hasLength = true;
      length = l.AsInt64();
    }
  }
  if (wide) {
    // Wide functions work on UTF-16 code units, so SUBSTRING counts units there.
    std::u16string s = v.AsWideString();
    switch (Operator) {
      case doUPPER: s = MRVWideUpperCase(s); break;
      case doLOWER: s = MRVWideLowerCase(s); break;
      case doTRIM:
      case doLTRIM:
      case doRTRIM: s = std::u16string(TrimText(std::u16string_view(s), Operator)); break;
      case doSUBSTRING: s = SubText(s, start, hasLength, length); break;
      default: MRVRaise(errors::ExprUnknownStringOperator, MRVDataOperatorName(Operator));
    }
    Value.SetAsWideString(s);
  } else {
    std::string tmp;
    // The 8-bit branch works on bytes; SUBSTRING copies the view into a std::string because
    // SubText returns the same string type it is given.
    const std::string_view in = AnsiView(v, tmp);
    std::string s;
    switch (Operator) {
      case doUPPER: s = MRVAnsiUpperCase(in); break;
      case doLOWER: s = MRVAnsiLowerCase(in); break;
      case doTRIM:
      case doLTRIM:
      case doRTRIM: s = std::string(TrimText(in, Operator)); break;
      case doSUBSTRING: s = SubText(std::string(in), start, hasLength, length); break;
      default: MRVRaise(errors::ExprUnknownStringOperator, MRVDataOperatorName(Operator));
    }
    Value.SetAsAnsiString(s);
  }
  return Value;
}

// LENGTH and POS are integers. A wide memo is reported as a wide string, wide and 8-bit string and
// char types pass through, and any other type, numbers included, becomes aftString.
TMRVAdvancedFieldType TMRVExprNodeStringFunction::GetDataType() {
  if (Operator == doLENGTH || Operator == doPOS) return aftInteger;
  TMRVAdvancedFieldType t = Operator == doCONCAT ? FoldChildTypes() : Children[0]->GetDataType();
  if (t == aftWideMemo || t == aftWideChar || t == aftWideString) return t == aftWideMemo ? aftWideString : t;
  if (t == aftChar || t == aftString) return t;
  return aftString;
}

// Width estimates for the result column. CONCAT adds child widths with 4096 standing for each
// unknown one, so a 2-character constant joined to a part of size 0 gives 4098. SUBSTRING takes
// the source width, else a constant length with negatives counted as 0, else 4096.
int32_t TMRVExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doCONCAT: {
      int32_t n = 0;
      for (auto& c : Children) {
        const int32_t s = c->GetDataSize();
        n += s > 0 ? s : 4096;
      }
      return n;
    }
    case doLENGTH:
    case doPOS: return 0;
    case doSUBSTRING: {
      const int32_t s = Children[0]->GetDataSize();
      if (s > 0) return s;
      if (Children.size() > 2) {
        if (auto* c = dynamic_cast<TMRVExprNodeConst*>(Children[2].get()); c && !c->Value.IsNull())
          return std::max(c->Value.AsInteger(), 0);
      }
      return 4096;
    }
    // The other text functions keep the width of their argument.
    default: return Children[0]->GetDataSize();
  }
}

// ---- date functions ----

TMRVVariant& TMRVExprNodeDateFunction::GetDataValue() {
  // Each evaluation reads the clock again, so rows of one statement can see different times.
  switch (Operator) {
    case doSYSDATE:
      Value.Clear(bftDateTime);
      Value.SetAsMRVDateTime(LocalNow());
      return Value;
    case doCURRENT_DATE:
      Value.Clear(bftDate);
      Value.SetAsMRVDate(LocalNow().Date);
      return Value;
    case doCURRENT_TIME:
      Value.Clear(bftTime);
      Value.SetAsMRVTime(LocalNow().Time);
      return Value;
    default: break;
  }
  const TMRVVariant& v = Children[0]->GetDataValue();
  // TODATE's type comes from the formatter, so the same node can yield a date, a time or a
  // date-time.
  const TMRVBaseFieldType resultType = AdvancedToBaseFieldType(GetDataType());
  Value.Clear(resultType);
  if (v.IsNull()) return Value;
  switch (Operator) {
    case doTODATE: {
      std::string tmp;
      // The formatter parses the text, and the parsed value is cut down to the part the result
      // type holds.
      const TMRVDateTime dt = DateFormater->Parse(AnsiView(v, tmp));
      if (resultType == bftDate) Value.SetAsMRVDate(dt.Date);
      else if (resultType == bftTime) Value.SetAsMRVTime(dt.Time);
      else Value.SetAsMRVDateTime(dt);
      return Value;
    }
    case doTOSTRING: Value.SetAsAnsiString(DateFormater->Format(v.AsMRVDateTime())); return Value;
    case doEXTRACT: {
      const TMRVDateTime dt = v.AsMRVDateTime();
      int part = 0;
      // Fields up to dtefDay are date parts and the rest are time parts. Within each group, any
      // field not named explicitly falls to the last part, day or second.
      if (ExtractDateTimeField <= dtefDay) {
        int y = 0, m = 0, d = 0;
        MRVTryDecodeDate(dt.Date, y, m, d);
        part = ExtractDateTimeField == dtefYear ? y : ExtractDateTimeField == dtefMonth ? m : d;
      } else {
        int h = 0, n = 0, s = 0, ms = 0;
        MRVDecodeTime(dt.Time, h, n, s, ms);
        part = ExtractDateTimeField == dtefHour ? h : ExtractDateTimeField == dtefMinute ? n : s;
      }
      // EXTRACT yields an unsigned 16-bit word, matching aftWord from GetDataType.
      Value.SetAsWord(static_cast<uint16_t>(part));
      return Value;
    }
    default: MRVRaise(errors::ExprUnknownDateOperator, MRVDataOperatorName(Operator));
  }
}

TMRVAdvancedFieldType TMRVExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE: return aftDateTime;
    case doCURRENT_DATE: return aftDate;
    case doCURRENT_TIME: return aftTime;
    case doTODATE: return DateFormater->ValueType();
    case doTOSTRING: return aftString;
    case doEXTRACT: return aftWord;
    default: return aftUnknown;
  }
}

int32_t TMRVExprNodeDateFunction::GetDataSize() {
  // Only TOSTRING has a width, the formatter's maximum length; without a formatter it is 0.
  return Operator == doTOSTRING && DateFormater ? DateFormater->MaxLength() : 0;
}

// ---- aggregates ----

TMRVExprNodeAggregated::TMRVExprNodeAggregated(TMRVDataOperator op, bool isDistinct)
    : TMRVExprNode(op), distinct(isDistinct) {}

// Resets the running state, so it has to run before each group for counts, sums and the DISTINCT
// set to start empty.
void TMRVExprNodeAggregated::Init() {
  count = 0;
  FKept.Clear();
  AvgSum.Clear();
  FSeen.clear();
}

// FSeen is kept sorted by CompareValuesInt, so lookup is a binary search and a new value is
// inserted at its place. Returns true for a value already present; otherwise it records the value
// and returns false.
bool TMRVExprNodeAggregated::SeenBefore(const TMRVVariant& v) {
  auto less = [](const TMRVVariant& a, const TMRVVariant& b) {
    return CompareValuesInt(a.Ref(), b.Ref()) < 0;
  };
  auto it = std::lower_bound(FSeen.begin(), FSeen.end(), v, less);
  if (it != FSeen.end() && CompareValuesInt(it->Ref(), v.Ref()) == 0) return true;
  FSeen.insert(it, v);
  return false;
}

void TMRVExprNodeAggregated::Accumulate() {
  // COUNT(*) counts every row, NULL or not, and never reads its child.
  if (Operator == doCOUNTALL) {
    ++count;
    return;
  }
  const TMRVVariant& v = Children[0]->GetDataValue();
  // Every other aggregate ignores NULL values, so they are neither counted nor entered into the
  // DISTINCT set.
  if (v.IsNull()) return;
  if ((Operator == doSUM || Operator == doAVG) && !v.IsNumericDataType())
    MRVRaise(Operator == doSUM ? errors::ExprNonNumericSum : errors::ExprNonNumericAvg, MRVDataOperatorName(Operator));
  // With DISTINCT a repeated value is dropped before counting, so COUNT(DISTINCT x) over 1, 1, 2
  // gives 2.
  if (distinct && SeenBefore(v)) return;
  switch (Operator) {
    case doCOUNT: break;
    case doSUM:
      if (count == 0) {
        FKept.Assign(v, true);
        // An integer sum starts as a 64-bit integer, matching aftLargeint from GetDataType, while
        // floating-point and currency sums keep their own type.
        if (!IsFloatType(v.DataType()) && v.DataType() != bftCurrency) FKept.Cast(bftSignedInt64);
      } else {
        FKept.Add(v);
      }
      break;
    case doAVG:
      if (count == 0) {
        // AVG keeps its total as a double and divides by count when read: 1, 2 and 4 give 7 / 3.
        AvgSum.Clear(bftDouble);
        AvgSum.SetAsDouble(v.AsDouble());
      } else {
        AvgSum.SetAsDouble(AvgSum.AsDouble() + v.AsDouble());
      }
      break;
    case doMIN:
    case doMAX: {
      if (FKept.IsNull()) {
        FKept.Assign(v, true);
        break;
      }
      // Compared with three-valued logic and without regard to case; on a tie the first value seen
      // is kept.
      const TMRVCompareResult c = v.Compare(FKept, true, true, false);
      if ((Operator == doMIN && c == cmprLower) || (Operator == doMAX && c == cmprGreater)) FKept.Assign(v, true);
      break;
    }
    default: MRVRaise(errors::ExprUnknownAggregateOperator, MRVDataOperatorName(Operator));
  }
  // count holds the accepted non-NULL values. AVG divides by it, and for SUM, MIN and MAX it tells
  // whether any value arrived.
  ++count;
}

TMRVVariant& TMRVExprNodeAggregated::GetDataValue() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      Value.Clear(bftSignedInt32);
      // A count beyond the 32-bit range is reported as INT32_MAX.
      Value.SetAsInteger(static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
      return Value;
    case doAVG:
      Value.Clear(bftDouble);
      // AVG over no values stays a NULL double.
      if (count > 0) Value.SetAsDouble(AvgSum.AsDouble() / static_cast<double>(count));
      return Value;
    default:
      // SUM, MIN and MAX over no values give a NULL of the aggregate's type.
      if (count == 0) Value.Clear(AdvancedToBaseFieldType(GetDataType()));
      else Value.Assign(FKept, true);
      return Value;
  }
}

TMRVAdvancedFieldType TMRVExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL: return aftInteger;
    case doAVG: return aftDouble;
    case doSUM: {
      const TMRVAdvancedFieldType t = Children[0]->GetDataType();
      // Integer and other non-float inputs widen to aftLargeint, while floating-point and currency
      // keep their type.
      return (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency) ? t : aftLargeint;
    }
    default: return Children[0]->GetDataType();
  }
}

// ---- CAST, CASE, COALESCE ----

TMRVVariant& TMRVExprNodeCast::GetDataValue() {
  const TMRVVariant& v = Children[0]->GetDataValue();
  const TMRVBaseFieldType t = AdvancedToBaseFieldType(FCastType);
  // A NULL stays NULL but takes the target type.
  if (v.IsNull()) {
    Value.Clear(t);
    return Value;
  }
  Value.Assign(v, true);
  Value.Cast(t);
  // Text results are cut to FSize, or to 4096 when no size was given, counted in StrLen units;
  // with FSize 3, 'abcdef' becomes 'abc'.
  if (IsStringType(t) && !Value.IsNull()) {
    const int32_t limit = FSize > 0 ? FSize : 4096;
    if (Value.StrLen() > limit) {
      if (IsWideStringType(t)) Value.SetAsWideString(Value.AsWideString().substr(0, static_cast<size_t>(limit)));
      else Value.SetAsAnsiString(Value.AsAnsiString().substr(0, static_cast<size_t>(limit)));
    }
  }
  return Value;
}

int32_t TMRVExprNodeCast::GetDataSize() {
  // Uses the same limit as GetDataValue, so the declared width and the stored text agree.
  return IsStringAdvancedType(FCastType) ? (FSize > 0 ? FSize : 4096) : 0;
}

// One node serves both COALESCE and CASE. For CASE, FWhenExpressions, FResultExpressions,
// FElseResultExpression and FInputExpression hold child indexes, and a negative index means that
// part is absent.
TMRVVariant& TMRVExprNodeCase::GetDataValue() {
  const TMRVVariant* result = nullptr;
  if (FIsCoalesceExpression) {
    // COALESCE returns the first non-NULL child, and later children are not evaluated.
    for (auto& c : Children) {
      const TMRVVariant& v = c->GetDataValue();
      if (!v.IsNull()) {
        result = &v;
        break;
      }
    }
  } else {
    // A simple CASE evaluates its input once and compares it with each WHEN in turn, without
    // three-valued logic and without regard to case. The first hit wins, and later WHEN values are
    // not evaluated.
    const TMRVVariant* input = FInputExpression >= 0 ? &Children[FInputExpression]->GetDataValue() : nullptr;
    for (size_t i = 0; i < FWhenExpressions.size() && result == nullptr; ++i) {
      const TMRVVariant& w = Children[FWhenExpressions[i]]->GetDataValue();
      // A searched WHEN whose condition is NULL is not true: the next one is tried.
      const bool hit = input != nullptr ? input->Compare(w, false, true, false) == cmprEqual
                                        : (!w.IsNull() && w.AsBoolean());
      if (hit) result = &Children[FResultExpressions[i]]->GetDataValue();
    }
    if (result == nullptr && FElseResultExpression >= 0) result = &Children[FElseResultExpression]->GetDataValue();
  }
  // With no hit and no ELSE, or with every COALESCE argument NULL, the result is a NULL of the
  // node's type.
  if (result == nullptr) Value.Clear(AdvancedToBaseFieldType(GetDataType()));
  else Value.Assign(*result, true);
  return Value;
}

// The type is folded from the THEN results and the ELSE only; WHEN conditions and the input do not
// count.
TMRVAdvancedFieldType TMRVExprNodeCase::GetDataType() {
  if (FIsCoalesceExpression) return FoldChildTypes();
  std::vector<int32_t> parts = FResultExpressions;
  if (FElseResultExpression >= 0) parts.push_back(FElseResultExpression);
  TMRVAdvancedFieldType t = aftUnknown;
  for (size_t i = 0; i < parts.size(); ++i) {
    const TMRVAdvancedFieldType c = Children[parts[i]]->GetDataType();
    t = i == 0 ? c : GetResultDataType(t, c, false);
    if (t == aftUnknown) MRVRaise(errors::ExprCannotDetermineType);
  }
  return t;
}

// The width is that of the widest possible result.
int32_t TMRVExprNodeCase::GetDataSize() {
  int32_t n = 0;
  if (FIsCoalesceExpression) {
    for (auto& c : Children) n = std::max(n, c->GetDataSize());
  } else {
    for (int32_t i : FResultExpressions) n = std::max(n, Children[i]->GetDataSize());
    if (FElseResultExpression >= 0) n = std::max(n, Children[FElseResultExpression]->GetDataSize());
  }
  return n;
}

// ---- MIMETOBIN, system values, subqueries ----

TMRVVariant& TMRVExprNodeBlob::GetDataValue() {
  // Decodes Base64 text into a BLOB. Whitespace and line breaks are skipped and '=' ends the data.
  // Any other character outside the alphabet, or any data after '=', raises ExprInvalidMime.
  const TMRVVariant& v = Children[0]->GetDataValue();
  Value.Clear(bftBlob);
  if (v.IsNull()) return Value;
  std::string tmp;
  const std::string_view in = AnsiView(v, tmp);
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : in) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int d = DecodeBase64Char(c);
    if (d < 0 || padding) MRVRaise(errors::ExprInvalidMime);
    // acc is never masked. bits stays below 8 after each step, so at most its low 14 bits are
    // read, and older bits shifted out of the 32-bit value do no harm.
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    // Each full byte is emitted as soon as 8 bits are in: 'TWE=' gives the bytes 77 and 97, and
    // the 2 bits left after E are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Input with no data bytes, empty or padding only, leaves a NULL BLOB.
  if (!out.empty())
    Value.SetData(reinterpret_cast<const uint8_t*>(out.data()), static_cast<int32_t>(out.size()), bftBlob, true);
  return Value;
}

TMRVVariant& TMRVExprNodeSystem::GetDataValue() {
  // ROWNUM pre-increments its counter on each evaluation, so the value depends on how often this
  // node has been evaluated.
  if (Operator == doROWNUM) {
    Value.Clear(bftSignedInt32);
    Value.SetAsInteger(static_cast<int32_t>(++FRowNumValue));
    return Value;
  }
  // The other system value reads the column's last autoincrement value through a cursor opened for
  // this call, typed with the column's type that TableField sets.
  Value.Clear(AdvancedToBaseFieldType(FFieldType));
  Value.SetAsInt64(TableField([](TMRVLocalCursor& cursor, int32_t fieldNo) { return cursor.LastAutoincValue(fieldNo); }));
  return Value;
}

// Checks that the column exists and records its type without reading a value.
void TMRVExprNodeSystem::CheckColumn() {
  TableField([](TMRVLocalCursor&, int32_t) { return int64_t{0}; });
}

// Opens a statement session and a cursor over FTableName on every call and passes the column's
// number to ask. FFieldType is set here as a side effect, so GetDataType reports the column's type
// only after CheckColumn or an evaluation.
int64_t TMRVExprNodeSystem::TableField(const std::function<int64_t(TMRVLocalCursor&, int32_t)>& ask) {
  if (LSession == nullptr) MRVRaise(errors::DatabaseIsClosed);
  TMRVStatementSession session(*LSession, FQueryInMemory, {}, {}, FInMemory);
  TMRVLocalCursor cursor(session.Session());
  cursor.FTableName = FTableName;
  cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  const int32_t fieldNo = cursor.FieldDefs().GetDefNumberByName(FColumnName);
  if (fieldNo < 0) MRVRaise(errors::ExprLastAutoincField, FColumnName);
  FFieldType = cursor.FieldDefs()[fieldNo].FAdvancedFieldType;
  return ask(cursor, fieldNo);
}

TMRVAdvancedFieldType TMRVExprNodeSystem::GetDataType() { return Operator == doROWNUM ? aftInteger : FFieldType; }

void TMRVExprNodeSubquery::RaiseNotAvailable() const {
  MRVRaise(errors::EngineNotAvailable, "subqueries in expressions (IN, EXISTS, ANY, ALL and scalar subqueries)");
}

// Runs the subquery through the runner and caches the rows. A result marked Correlated is run
// again on every call, and a failure stored by TypedResult is raised again without running.
const TMRVSubqueryResult& TMRVExprNodeSubquery::Rows() {
  if (LRunner == nullptr) RaiseNotAvailable();
  if (FTypeRunError) std::rethrow_exception(FTypeRunError);
  if (!FHaveResult || FResult.Correlated) {
    // The cache is dropped before running, so if Run or the checks below raise, the next call runs
    // again instead of returning a partial result.
    FHaveResult = false;
    FResult = TMRVSubqueryResult();
    LRunner->Run(*this, FResult);
    // Values holds the rows one after another, FieldCount values each, so its size must be a
    // multiple of FieldCount.
    if (FResult.FieldCount < 0 || (FResult.FieldCount > 0 && FResult.Values.size() % static_cast<size_t>(FResult.FieldCount) != 0))
      MRVRaise(errors::ExprSubqueryFieldCount, FResult.FieldCount);
    // FMustHaveOneField demands exactly one column, whatever the row count.
    if (FMustHaveOneField && FResult.FieldCount != 1) MRVRaise(errors::ExprSubqueryFieldCount, FResult.FieldCount);
    FHaveResult = true;
  }
  return FResult;
}

// Supplies a result only to type a scalar subquery; other subqueries, or a node with no runner,
// report no type.
const TMRVSubqueryResult* TMRVExprNodeSubquery::TypedResult() {
  if (!FMustHaveOneRow || LRunner == nullptr) return nullptr;
  if (!Children.empty()) {
    // A correlated subquery (its outer columns are its children) is typed
    // from its query's layout, not run against an outer row that is not
    // there yet. A query the runner cannot lay out stays untyped; its
    // evaluation reports what is wrong with it.
    if (!FLayoutAsked) {
      // Asked once the outer columns have their types (once bound).
      if (std::any_of(Children.begin(), Children.end(), [](const auto& c) { return c->GetDataType() == aftUnknown; }))
        return nullptr;
      FLayoutAsked = true;
      try {
        FHaveLayout = LRunner->Describe(*this, FLayout) && FLayout.FieldCount == 1;
      } catch (const EMRVException&) {
        FHaveLayout = false;
      }
    }
    return FHaveLayout ? &FLayout : nullptr;
  }
  // An uncorrelated scalar subquery is run once for typing, and its cached rows also serve the
  // later evaluation.
  if (FHaveResult) return &FResult;
  if (FTypeRunError) return nullptr;
  try {
    Rows();
  } catch (const EMRVException&) {
    // Kept for the evaluation, which raises it without running the query
    // again: a failing subquery nested in failing subqueries runs once a
    // level, not twice.
    FTypeRunError = std::current_exception();
    return nullptr;
  }
  return &FResult;
}

TMRVAdvancedFieldType TMRVExprNodeSubquery::GetDataType() {
  const TMRVSubqueryResult* r = TypedResult();
  return r != nullptr ? r->FirstFieldType : aftUnknown;
}

int32_t TMRVExprNodeSubquery::GetDataSize() {
  const TMRVSubqueryResult* r = TypedResult();
  return r != nullptr ? r->FirstFieldSize : 0;
}

// A scalar subquery needs exactly one row, and its value is the first column of that row.
TMRVVariant& TMRVExprNodeSubquery::GetDataValue() {
  const TMRVSubqueryResult& rows = Rows();
  if (rows.RowCount() == 0) MRVRaise(errors::ExprSubqueryNoRows);
  if (rows.RowCount() > 1) MRVRaise(errors::ExprSubqueryManyRows);
  Value.Assign(rows.At(0, 0), true);
  return Value;
}

}  // namespace veltrane
