#include "sql/MRVSQLCommand.h"

#include "base/MRVExcept.h"
#include "sql/MRVSQLConst.h"

namespace veltrane {

namespace {

constexpr TTokenTypes kNameTokens{tktString, tktQuotedString, tktBracketedString};
constexpr TTokenTypes kTableNameTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
constexpr TTokenTypes kAliasAfterAs{tktString, tktQuotedString, tktBracketedString, tktParameter};
constexpr TTokenTypes kAliasWithoutAs{tktString, tktBracketedString, tktParameter};

}  // namespace

void TMRVSQLCommand::RaiseAt(const TMRVErrorDef& error, const TToken& token) {
  if (error.Text.find("%s") != std::string_view::npos) MRVRaise(error, token.Text, token.LineNum, token.ColumnNum);
  if (error.Text.find("%d") != std::string_view::npos) MRVRaise(error, token.LineNum, token.ColumnNum);
  MRVRaise(error);
}

void TMRVSQLCommand::RaiseTokenExpected(const TMRVErrorDef& error, TReservedWord expected, const TToken& found) {
  MRVRaise(error, MRVReservedWords[expected], found.Text, found.LineNum, found.ColumnNum);
}

std::string TMRVSQLCommand::NameOf(const TToken& token) {
  if (token.TokenType == tktParameter && token.ParamValue.has_value()) return token.ParamValue->AsAnsiString();
  return token.Text;
}

void TMRVSQLCommand::ExpectFirstKeyword(TReservedWord keyword, const TMRVErrorDef& blank,
                                        const TMRVErrorDef& expected) {
  if (!GetCurrentToken()) MRVRaise(blank);
  if (!IsReservedWord(Token, keyword)) RaiseTokenExpected(expected, keyword, Token);
}

bool TMRVSQLCommand::ExpectNextToken(TTokenTypes tokenTypes, const TMRVErrorDef* error) {
  const bool read = GetNextToken();
  if (error == nullptr) return read;
  if (!read) RaiseAt(errors::ExpectNextTokenEnd, Token);
  if (!tokenTypes.Empty() && !tokenTypes.Contains(Token.TokenType)) RaiseAt(*error, Token);
  return true;
}

void TMRVSQLCommand::ParseTableReference(TMRVTableReference& reference) {
  if (!kTableNameTokens.Contains(Token.TokenType)) RaiseAt(errors::TableNameExpected, Token);
  if (IsReservedWord(Token, rwMEMORY)) {
    reference.InMemory = true;
    IntoMemory = true;
    GetNextToken();
    if (!kTableNameTokens.Contains(Token.TokenType)) RaiseAt(errors::TableNameExpectedAfterMemory, Token);
  }
  reference.TableName = NameOf(Token);
  GetNextToken();
  if (Token.TokenType == tktDot) {
    reference.DatabaseName = std::move(reference.TableName);
    GetNextToken();
    if (!kTableNameTokens.Contains(Token.TokenType)) RaiseAt(errors::TableNameExpected, Token);
    reference.TableName = NameOf(Token);
    GetNextToken();
  }
  CheckPseudonym(reference.Alias);
  if (IsReservedWord(Token, rwPASSWORD)) {
    GetNextToken();
    if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter) {
      RaiseAt(errors::QuotedPasswordExpected, Token);
    }
    reference.Password = NameOf(Token);
    GetNextToken();
  }
}

bool TMRVSQLCommand::CheckPseudonym(std::string& pseudonym) {
  if (IsReservedWord(Token, rwAS)) {
    GetNextToken();
    if (!kAliasAfterAs.Contains(Token.TokenType)) RaiseAt(errors::FieldPseudonymExpected, Token);
  } else if (!kAliasWithoutAs.Contains(Token.TokenType)) {
    return false;
  }
  pseudonym = NameOf(Token);
  GetNextToken();
  return true;
}

void TMRVSQLCommand::ParseColumnNameList(std::vector<std::string>& names) {
  if (!kNameTokens.Contains(Token.TokenType)) RaiseAt(errors::ColumnListFieldNameExpected, Token);
  for (;;) {
    names.push_back(Token.Text);
    GetNextToken();
    if (Token.TokenType != tktComma) return;
    if (!GetNextToken()) RaiseAt(errors::ColumnListFieldNameExpected2, Token);
    if (!kNameTokens.Contains(Token.TokenType)) RaiseAt(errors::ColumnListUnexpectedToken, Token);
  }
}

}  // namespace veltrane
