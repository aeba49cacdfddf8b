/*
 * Converts values between the engine's typed TMRVVariant and the client's TMRVClientValue, and
 * lets the client's datasets read an engine cursor through TMRVCursorView. MRVToClientValue maps
 * an engine value by its base type to the matching client alternative, turning 8-bit and UTF-16
 * text into UTF-8. The two MRVFromClientValue overloads go the other way; the kind-aware one also
 * decides how large text enters BLOB and wide memo fields and gives a null the kind's engine type.
 * TMRVCursorView builds its field list once at construction, or again through BuildDefs, and fills
 * a client value for each visible field of the cursor's current record.
 */
#include "client/MRVCursorValues.h"

#include <limits>
#include <string_view>
#include <variant>

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "core/MRVCursor.h"
#include "core/MRVTypes.h"

namespace veltrane {

// Types are tested in this order and the first match wins; a null of any type becomes the empty
// client value.
TMRVClientValue MRVToClientValue(const TMRVVariant& v) {
  if (v.IsNull()) return {};
  const TMRVBaseFieldType type = v.DataType();
  if (type == bftLogical) return TMRVClientValue::FromBoolean(v.AsBoolean());
  if (IsIntegerType(type)) return TMRVClientValue::FromInteger(v.AsInt64());
  if (IsFloatType(type)) return TMRVClientValue::FromFloat(v.AsDouble());
  // The engine hands currency over as a double, so it is rounded here to whole 1/10000 units.
  if (type == bftCurrency) return TMRVClientValue::FromCurrency(MRVCurrencyFromDouble(v.AsCurrency()));
  if (IsWideStringType(type) || type == bftWideClob) return TMRVClientValue::FromString(MRVWideToUtf8(v.AsWideString()));
  if (type == bftChar || type == bftVarchar) {
    // The text up to its terminator, converted where it stands.
    std::string_view text(reinterpret_cast<const char*>(v.pData()), static_cast<size_t>(v.DataSize()));
    // Cut at the first NUL; with no NUL in the buffer, find gives npos and substr keeps all
    // DataSize bytes.
    text = text.substr(0, text.find('\0'));
    return TMRVClientValue::FromString(MRVAnsiToUtf8(text));
  }
  if (IsAnsiStringType(type) || type == bftClob) return TMRVClientValue::FromString(MRVAnsiToUtf8(v.AsAnsiString()));
  // A date alone carries time 0, and a time alone carries date 0.
  if (type == bftDate) return TMRVClientValue::FromTimeStamp({v.AsMRVDate(), 0});
  if (type == bftTime) return TMRVClientValue::FromTimeStamp({0, v.AsMRVTime()});
  if (type == bftDateTime) return TMRVClientValue::FromTimeStamp(v.AsMRVDateTime());
  // BLOBs, bytes and other kinds reach the client as text of their bytes.
  return TMRVClientValue::FromString(std::string(reinterpret_cast<const char*>(v.pData()),
                                                 static_cast<size_t>(v.DataSize())));
}

TMRVVariant MRVFromClientValue(const TMRVClientValue& value) {
  TMRVVariant v;
  // One overload per Storage alternative, so std::visit does not compile if an alternative is
  // added to Storage without one here.
  struct TVisit {
    TMRVVariant& V;
    void operator()(std::monostate) const { V.SetNull(); }
    void operator()(bool b) const { V.SetAsBoolean(b); }
    void operator()(int64_t i) const { V.SetAsInt64(i); }
    void operator()(double d) const { V.SetAsDouble(d); }
    // Units back to a decimal amount: 15000 units go to the engine as 1.5.
    void operator()(TMRVCurrencyUnits c) const { V.SetAsCurrency(static_cast<double>(c.Units) / 10000.0); }
    void operator()(const std::string& s) const { V.SetAsAnsiString(MRVUtf8ToAnsi(s)); }
    void operator()(TMRVTimeStamp t) const { V.SetAsMRVDateTime(t); }
  };
  std::visit(TVisit{v}, value.Get());
  return v;
}

TMRVVariant MRVFromClientValue(TMRVFieldKind kind, const TMRVClientValue& value) {
  // ftUnknown maps straight to bftUnknown without going through the kind tables.
  const TMRVBaseFieldType type = kind == TMRVFieldKind::ftUnknown
                                     ? bftUnknown
                                     : AdvancedToBaseFieldType(DatasetKindToAdvancedFieldType(kind));
  const auto* text = std::get_if<std::string>(&value.Get());
  TMRVVariant v;
  // Only non-empty text meant for a BLOB or wide memo is handled here; empty text and every other
  // kind take the general path below.
  if (text != nullptr && !text->empty() && (type == bftBlob || type == bftWideClob)) {
    // The limit leaves the length within int32, so the cast in SetData below cannot overflow.
    if (text->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 2))
      MRVRaise(errors::ValueSizeInvalid, -1, BaseFieldTypeName(type));
    // Binary kinds keep their bytes as they are; a wide memo takes the text as UTF-16.
    if (type == bftWideClob) v.SetAsWideString(MRVUtf8ToWide(*text));
    else v.SetData(reinterpret_cast<const uint8_t*>(text->data()), static_cast<int32_t>(text->size()), bftBlob, true);
    return v;
  }
  // A non-null value keeps its own type whatever the declared kind; an integer for a string field
  // stays an integer.
  if (!value.IsNull()) return MRVFromClientValue(value);
  // A null of a known kind is first cleared to the kind's type, so the engine null carries that
  // type; with ftUnknown it stays untyped.
  if (type != bftUnknown) v.Clear(type);
  v.SetNull();
  return v;
}

std::vector<TMRVEngineFieldDef> MRVEngineFieldDefsOf(const TMRVCursor& cursor) {
  std::vector<TMRVEngineFieldDef> out;
  const TMRVFieldDefs& defs = cursor.VisibleFieldDefs();
  for (int i = 0; i < defs.GetCount(); ++i) {
    // Starts as ftUnknown so a type with no dataset kind is still described.
    TMRVDatasetFieldKind kind = ftUnknown;
    AdvancedToDatasetKind(defs[i].FAdvancedFieldType, kind);
    // Only string and byte fields report a size; every other field reports 0.
    const bool sized =
        IsStringAdvancedType(defs[i].FAdvancedFieldType) || IsBytesAdvancedType(defs[i].FAdvancedFieldType);
    out.push_back({MRVAnsiToUtf8(defs[i].Name()), kind, sized ? defs[i].FFieldSize : 0});
  }
  return out;
}

TMRVCursorView::TMRVCursorView(TMRVCursor& cursor) : LCursor(cursor) { BuildDefs(); }

void TMRVCursorView::BuildDefs() { FDefs = MRVEngineFieldDefsOf(LCursor); }

void TMRVCursorView::InternalFirst() { LCursor.InternalFirst(); }

void TMRVCursorView::InternalLast() { LCursor.InternalLast(); }

int64_t TMRVCursorView::GetRecordCount() { return LCursor.GetRecordCount(); }

TMRVGetRecordResult TMRVCursorView::GetRecordBuffer(TMRVGetRecordMode mode, std::vector<TMRVClientValue>& values,
                                                    TMRVRecordID& recordID) {
  // Reading the current record while UseEditBuffer is set skips the cursor's own record fetch, so
  // the fields come from the record being edited.
  if (mode != TMRVGetRecordMode::grmCurrent || !UseEditBuffer) {
    // Before the first or after the last record there is no current record: report BOF or EOF
    // without reading fields.
    if (mode == TMRVGetRecordMode::grmCurrent && (LCursor.FirstPosition || LCursor.LastPosition)) {
      return LCursor.FirstPosition ? TMRVGetRecordResult::grrBOF : TMRVGetRecordResult::grrEOF;
    }
    const TMRVGetRecordResult result = LCursor.GetRecordBuffer(mode);
    if (result != TMRVGetRecordResult::grrOK) return result;
  }
  const TMRVFieldDefs& defs = LCursor.VisibleFieldDefs();
  // The vector is resized to the visible field count and every slot reset to null before it is
  // filled.
  values.assign(static_cast<size_t>(defs.GetCount()), TMRVClientValue());
  TMRVVariant v;
  for (int i = 0; i < defs.GetCount(); ++i) {
    LCursor.GetFieldValue(v, i, false);
    values[static_cast<size_t>(i)] = MRVToClientValue(v);
  }
  // The cursor's current record position is reported alongside the values.
  recordID = {LCursor.CurrentRecordID.PageNo, LCursor.CurrentRecordID.PageItemNo};
  return TMRVGetRecordResult::grrOK;
}

}  // namespace veltrane
