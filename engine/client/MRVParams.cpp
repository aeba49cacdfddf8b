// Query parameters, parameter extraction and the SQL line list.
#include "client/MRVParams.h"

#include "base/MRVCodePage.h"
#include "client/MRVClientErrors.h"

namespace veltrane {

namespace {

// Upper-cases ASCII letters only; bytes above 0x7F compare as they are.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Any byte of 0x80 or above counts, so every byte of a UTF-8 multi-byte letter continues a name.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || u >= 0x80;
}

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

// Stands in for `":"` while parsing; it holds no colon and no quote, so the parser copies it as
// text.
constexpr std::string_view CutColon = "<cut colon>";
constexpr std::string_view QuotedColon = "\":\"";

// Replaces matches left to right without overlap: ReplaceAll("a::b", ":", "-") gives "a--b".
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

void TMRVParam::Set(TMRVFieldKind kind, TMRVClientValue value) {
  FDataType = kind;
  FValue = std::move(value);
  // Only the typed setters mark a parameter bound; Clear and AssignFieldValue leave that flag
  // alone.
  FBound = true;
}

void TMRVParam::SetAsString(std::string_view value) {
  (void)MRVUtf8ToAnsi(value);  // refuses text the engine cannot store
  Set(TMRVFieldKind::ftString, TMRVClientValue::FromString(std::string(value)));
}
void TMRVParam::SetAsMemo(std::string_view value) {
  (void)MRVUtf8ToAnsi(value);
  Set(TMRVFieldKind::ftMemo, TMRVClientValue::FromString(std::string(value)));
}
void TMRVParam::SetAsBlob(std::string_view bytes) {
  Set(TMRVFieldKind::ftBlob, TMRVClientValue::FromString(std::string(bytes)));
}
void TMRVParam::SetAsInteger(int64_t value) { Set(TMRVFieldKind::ftInteger, TMRVClientValue::FromInteger(value)); }
void TMRVParam::SetAsFloat(double value) { Set(TMRVFieldKind::ftFloat, TMRVClientValue::FromFloat(value)); }
// The double becomes currency units first and is then stored through the other overload.
void TMRVParam::SetAsCurrency(double value) { SetAsCurrency(MRVCurrencyFromDouble(value)); }
void TMRVParam::SetAsCurrency(TMRVCurrencyUnits value) {
  Set(TMRVFieldKind::ftCurrency, TMRVClientValue::FromCurrency(value));
}
void TMRVParam::SetAsDateTime(TMRVTimeStamp value) {
  (void)MRVDecodeTimeStamp(value);  // refuses a time stamp that is no date
  Set(TMRVFieldKind::ftDateTime, TMRVClientValue::FromTimeStamp(value));
}
void TMRVParam::SetAsBoolean(bool value) { Set(TMRVFieldKind::ftBoolean, TMRVClientValue::FromBoolean(value)); }
// Keeps the data type and the bound flag; only the value becomes null.
void TMRVParam::Clear() { FValue = TMRVClientValue(); }

void TMRVParam::AssignValue(const TMRVParam& other) {
  FDataType = other.FDataType;
  FValue = other.FValue;
  FBound = other.FBound;
}

bool MRVSameParamName(std::string_view a, std::string_view b) {
  // Names of different lengths never match; "Id" and "ID" do.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

TMRVParam& TMRVParams::Add(std::string name) {
  FItems.push_back(std::make_unique<TMRVParam>(std::move(name)));
  return *FItems.back();
}

TMRVParam* TMRVParams::FindParam(std::string_view name) {
  for (auto& p : FItems) {
    if (MRVSameParamName(p->Name(), name)) return p.get();
  }
  return nullptr;
}

const TMRVParam* TMRVParams::FindParam(std::string_view name) const {
  // Reuses the non-const search; the returned pointer is const again, so nothing is changed
  // through it.
  return const_cast<TMRVParams*>(this)->FindParam(name);
}

TMRVParam& TMRVParams::ParamByName(std::string_view name) {
  if (TMRVParam* p = FindParam(name)) return *p;
  // Reached only when no name matches; the raised error carries that name.
  MRVDatabaseError(errors::ParameterNotFound, name);
}

void TMRVParams::AssignValues(const TMRVParams& source) {
  for (auto& p : FItems) {
    // A parameter with no counterpart in `source` keeps its value; the first case-insensitive
    // match in `source` is used.
    if (const TMRVParam* s = source.FindParam(p->Name())) p->AssignValue(*s);
  }
}

TMRVParsedSQL MRVParseSQLParams(std::string_view sql) {
  TMRVParsedSQL out;
  out.Text.reserve(sql.size());
  // Only the first spelling of a name is kept: ":a = :A" gives "? = ?" with Names {"a"}, so Names
  // can be shorter than the count of '?'.
  auto addName = [&](std::string name) {
    for (const std::string& n : out.Names) {
      if (MRVSameParamName(n, name)) return;
    }
    out.Names.push_back(std::move(name));
  };
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    // An unclosed quote copies the rest of the text unchanged, so no parameter is read after it.
    if (IsQuote(c)) {
      // Copy the literal through its closing quote (a doubled quote closes
      // and reopens it, which copies the same way).
      const size_t end = sql.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
      out.Text.append(sql.substr(i, stop - i));
      i = stop;
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      out.Text += ':';
      i += 2;
    } else if (c == ':' && i + 1 < sql.size() && IsQuote(sql[i + 1])) {
      const char q = sql[i + 1];
      const size_t end = sql.find(q, i + 2);
      if (end == std::string_view::npos) {  // an unclosed quoted name is text
        out.Text.append(sql.substr(i));
        break;
      }
      // A quoted name may hold any byte but its closing quote: `:"my name"` gives `my name`, and
      // `:""` gives an empty name.
      addName(std::string(sql.substr(i + 2, end - i - 2)));
      out.Text += '?';
      i = end + 1;
    } else if (c == ':' && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
      size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      addName(std::string(sql.substr(i + 1, end - i - 1)));
      out.Text += '?';
      i = end;
    } else {
      // A colon followed by anything else, or standing last, is copied as text.
      out.Text += c;
      ++i;
    }
  }
  return out;
}

TMRVParsedSQL MRVExtractQueryParams(std::string_view sql) {
  // In `x:":"` the plain parser would read a quoted name ":"; here the three characters stay text.
  TMRVParsedSQL out = MRVParseSQLParams(ReplaceAll(sql, QuotedColon, CutColon));
  out.Text = ReplaceAll(out.Text, CutColon, QuotedColon);
  return out;
}

std::string TMRVStringList::Text() const {
  std::string text;
  // Every line ends with "\n", so SetText(Text()) gives back the same lines; an empty list gives
  // "".
  for (const std::string& line : FLines) text.append(line).append("\n");
  return text;
}

void TMRVStringList::SetText(std::string_view text) {
  FLines.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    // "a\r\nb\rc" gives a, b and c; a final break adds no empty line, but "a\n\nb" keeps the empty
    // middle one.
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      FLines.emplace_back(text.substr(pos));
      break;
    }
    FLines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  // The change handler runs once per call, not once per line.
  Changed();
}

void TMRVStringList::Add(std::string_view line) {
  FLines.emplace_back(line);
  Changed();
}

void TMRVStringList::Clear() {
  FLines.clear();
  Changed();
}

}  // namespace veltrane
