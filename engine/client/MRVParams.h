// Named parameters of a query, the parameter extraction from SQL text, and the
// line list that holds a query's SQL text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/MRVClientValue.h"

namespace veltrane {

// One named parameter: a data type (ftUnknown until a typed setter or
// SetDataType gives one) and a value (null until set).
class TMRVParam {
 public:
  explicit TMRVParam(std::string name) : FName(std::move(name)) {}

  const std::string& Name() const { return FName; }
  TMRVFieldKind DataType() const { return FDataType; }
  void SetDataType(TMRVFieldKind kind) { FDataType = kind; }
  const TMRVClientValue& Value() const { return FValue; }
  bool IsNull() const { return FValue.IsNull(); }
  // Set by the typed setters; a bound parameter is never filled from a master dataset.
  bool Bound() const { return FBound; }
  void SetBound(bool bound) { FBound = bound; }

  // Text must be representable in the engine's 8-bit code page; other text
  // is refused here with the code page's error.
  void SetAsString(std::string_view value);
  // Memo text: as SetAsString, for a memo column of any length.
  void SetAsMemo(std::string_view value);
  // The bytes of a BLOB value, taken as they are (no text conversion).
  void SetAsBlob(std::string_view bytes);
  void SetAsInteger(int64_t value);
  void SetAsFloat(double value);
  void SetAsCurrency(double value);
  void SetAsCurrency(TMRVCurrencyUnits value);
  void SetAsDateTime(TMRVTimeStamp value);
  void SetAsBoolean(bool value);
  // Sets the value as a null of the current data type.
  void Clear();
  // Takes a value and its type from a master dataset's field; the parameter
  // stays unbound.
  void AssignFieldValue(TMRVFieldKind kind, const TMRVClientValue& value) {
    FDataType = kind;
    FValue = value;
  }

  std::string AsString() const { return FValue.AsString(); }
  int64_t AsInteger() const { return FValue.AsInteger(FName); }
  double AsFloat() const { return FValue.AsFloat(FName); }
  TMRVCurrencyUnits AsCurrency() const { return FValue.AsCurrency(FName); }
  TMRVTimeStamp AsDateTime() const { return FValue.AsDateTime(FName); }

  // Takes the data type, the value and the bound state of `other`, not its name.
  void AssignValue(const TMRVParam& other);

 private:
  void Set(TMRVFieldKind kind, TMRVClientValue value);

  std::string FName;
  TMRVFieldKind FDataType = TMRVFieldKind::ftUnknown;
  TMRVClientValue FValue;
  bool FBound = false;
};

// Parameter names compare without regard to case (ASCII letters).
bool MRVSameParamName(std::string_view a, std::string_view b);

class TMRVParams {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TMRVParam& operator[](int index) { return *FItems.at(static_cast<size_t>(index)); }
  const TMRVParam& operator[](int index) const { return *FItems.at(static_cast<size_t>(index)); }
  TMRVParam& Add(std::string name);
  void Clear() { FItems.clear(); }
  // The first parameter of that name, or null.
  TMRVParam* FindParam(std::string_view name);
  const TMRVParam* FindParam(std::string_view name) const;
  // As FindParam, but a missing name raises "Parameter '%s' not found".
  TMRVParam& ParamByName(std::string_view name);
  // Gives every parameter of this list the value of the parameter of the
  // same name in `source`, where there is one.
  void AssignValues(const TMRVParams& source);

 private:
  std::vector<std::unique_ptr<TMRVParam>> FItems;
};

// The result of reading the parameters out of SQL text.
struct TMRVParsedSQL {
  std::string Text;                // the text with every reference replaced by "?"
  std::vector<std::string> Names;  // each name once, in order of first appearance
};

// Reads parameter references out of SQL text: a colon followed by a name made
// of letters, digits and '_' (or a name in quotes, ":"my name""). Colons
// inside '...', "..." and `...` are text; "::" stands for one colon.
TMRVParsedSQL MRVParseSQLParams(std::string_view sql);

// As MRVParseSQLParams, but the three characters `":"` are kept as they are
// and never start a parameter, wherever they stand.
TMRVParsedSQL MRVExtractQueryParams(std::string_view sql);

// A list of text lines with a change notification.
class TMRVStringList {
 public:
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& operator[](int index) const { return FLines.at(static_cast<size_t>(index)); }
  // The lines joined, each followed by a line break.
  std::string Text() const;
  // Splits at CR LF, LF or CR.
  void SetText(std::string_view text);
  void Add(std::string_view line);
  void Clear();
  void SetOnChange(std::function<void()> handler) { FOnChange = std::move(handler); }

 private:
  void Changed() {
    if (FOnChange) FOnChange();
  }
  std::vector<std::string> FLines;
  std::function<void()> FOnChange;
};

}  // namespace veltrane
