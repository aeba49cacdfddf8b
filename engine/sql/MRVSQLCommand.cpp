/*
 * Implements the token helpers that every statement parser shares, and opens a separate session
 * for a table of another database file or of the in-memory database. Each token routine reads from
 * the lexer into Token and leaves it on the first token it did not take. Errors raised here carry
 * the text, line and column of the token where parsing stopped. MakeJoin turns a table reference
 * into a join node in place, and NewExpression gives parsers an expression tied to the query's
 * session and in-memory setting.
 */
#include "sql/MRVSQLCommand.h"

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVSQLConst.h"
#include "sql/MRVSQLSelect.h"

namespace veltrane {

namespace {

constexpr TTokenTypes kNameTokens{tktString, tktQuotedString, tktBracketedString};
// Table names also accept reserved words and parameters; NameOf turns a parameter into its value's
// text.
constexpr TTokenTypes kTableNameTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
constexpr TTokenTypes kAliasAfterAs{tktString, tktQuotedString, tktBracketedString, tktParameter};
// A quoted string counts as an alias only after AS.
constexpr TTokenTypes kAliasWithoutAs{tktString, tktBracketedString, tktParameter};

}  // namespace

std::unique_ptr<TMRVLocalSession> MRVOpenExternalSession(const TMRVLocalSession& querySession,
                                                         std::string_view databaseFile, std::string_view password,
                                                         bool inMemory) {
  // Null tells the caller to use the query's session: no file is named, and either no in-memory
  // table is wanted or the query's session is already on MEMORY. A named file always gets a
  // session of its own.
  if (databaseFile.empty() && (!inMemory || MRVSameName(querySession.FDatabaseName, "MEMORY"))) return nullptr;
  auto own = std::make_unique<TMRVLocalSession>();
  own->FSessionName = querySession.FSessionName;
  if (!databaseFile.empty()) {
    // Names and passwords in statements are 8-bit text; the file system
    // names files in UTF-8, while a password stays the 8-bit text it is.
    own->FDatabaseName = MRVAnsiToUtf8(databaseFile);
    own->FDatabaseFileName = own->FDatabaseName;
    own->FPassword.Password = std::string(password);
    own->FMultiUser = querySession.FMultiUser;
  } else {
    own->FDatabaseName = "MEMORY";
  }
  // The session is connected before it is returned, so callers can open tables on it at once.
  own->SetConnected(true);
  return own;
}

TMRVTableReference::TMRVTableReference() = default;
TMRVTableReference::~TMRVTableReference() = default;
TMRVTableReference::TMRVTableReference(TMRVTableReference&&) noexcept = default;
TMRVTableReference& TMRVTableReference::operator=(TMRVTableReference&&) noexcept = default;

void TMRVTableReference::MakeJoin(std::unique_ptr<TMRVTableReference> right, TMRVJoinType joinType, bool natural,
                                  std::vector<std::string> usingFields,
                                  std::unique_ptr<TMRVExpression> onCondition) {
  // The old contents move into the new left child first; the reset that follows clears alias,
  // password and subquery, so the join node keeps none of them.
  auto left = std::make_unique<TMRVTableReference>(std::move(*this));
  *this = TMRVTableReference();
  TableType = attJoinedTable;
  LeftTable = std::move(left);
  RightTable = std::move(right);
  JoinType = joinType;
  NaturalJoin = natural;
  UsingFields = std::move(usingFields);
  SearchCondition = std::move(onCondition);
}

void TMRVSQLCommand::RaiseAt(const TMRVErrorDef& error, const TToken& token) {
  // The first message format that matches raises: with "%s" it gets the token's text, line and
  // column; with only "%d" it gets line and column; otherwise no arguments.
  if (error.Text.find("%s") != std::string_view::npos) MRVRaise(error, token.Text, token.LineNum, token.ColumnNum);
  if (error.Text.find("%d") != std::string_view::npos) MRVRaise(error, token.LineNum, token.ColumnNum);
  MRVRaise(error);
}

void TMRVSQLCommand::RaiseTokenExpected(const TMRVErrorDef& error, TReservedWord expected, const TToken& found) {
  MRVRaise(error, MRVReservedWords[expected], found.Text, found.LineNum, found.ColumnNum);
}

std::string TMRVSQLCommand::NameOf(const TToken& token) {
  // A parameter that holds no value falls back to its token text.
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
  // With no error given, nothing is checked and the answer only says whether a token was read.
  if (error == nullptr) return read;
  if (!read) RaiseAt(errors::ExpectNextTokenEnd, Token);
  // An empty token set accepts a token of any kind.
  if (!tokenTypes.Empty() && !tokenTypes.Contains(Token.TokenType)) RaiseAt(*error, Token);
  return true;
}

void TMRVSQLCommand::ParseTableReference(TMRVTableReference& reference) {
  ParseTableReference(reference, errors::TableNameExpected, errors::QuotedPasswordExpected);
}

void TMRVSQLCommand::ParseTableReference(TMRVTableReference& reference, const TMRVErrorDef& nameError,
                                         const TMRVErrorDef& passwordError) {
  if (!kTableNameTokens.Contains(Token.TokenType)) RaiseAt(nameError, Token);
  // MEMORY marks both the reference and the whole statement as in-memory; a table name must follow
  // it.
  if (IsReservedWord(Token, rwMEMORY)) {
    reference.InMemory = true;
    IntoMemory = true;
    GetNextToken();
    if (!kTableNameTokens.Contains(Token.TokenType)) RaiseAt(errors::TableNameExpectedAfterMemory, Token);
  }
  reference.TableName = NameOf(Token);
  GetNextToken();
  // A dot turns the name read so far into the database name: for "db.t", DatabaseName is "db" and
  // TableName is "t".
  if (Token.TokenType == tktDot) {
    reference.DatabaseName = std::move(reference.TableName);
    GetNextToken();
    if (!kTableNameTokens.Contains(Token.TokenType)) RaiseAt(nameError, Token);
    reference.TableName = NameOf(Token);
    GetNextToken();
  }
  // An optional alias comes first, then an optional PASSWORD with a quoted string or a parameter.
  CheckPseudonym(reference.Alias);
  if (IsReservedWord(Token, rwPASSWORD)) {
    GetNextToken();
    if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter) {
      RaiseAt(passwordError, Token);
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
    // Token is left untouched, so the caller sees the same token again.
    return false;
  }
  pseudonym = NameOf(Token);
  GetNextToken();
  return true;
}

void TMRVSQLCommand::ParseColumnNameList(std::vector<std::string>& names) {
  if (!kNameTokens.Contains(Token.TokenType)) RaiseAt(errors::ColumnListFieldNameExpected, Token);
  for (;;) {
    // The raw token text is stored, so a quoted or bracketed name is kept as the lexer gives it.
    names.push_back(Token.Text);
    GetNextToken();
    if (Token.TokenType != tktComma) return;
    // A comma at the end of the command raises an error.
    if (!GetNextToken()) RaiseAt(errors::ColumnListFieldNameExpected2, Token);
    if (!kNameTokens.Contains(Token.TokenType)) RaiseAt(errors::ColumnListUnexpectedToken, Token);
  }
}

std::unique_ptr<TMRVExpression> TMRVSQLCommand::NewExpression() const {
  auto expr = std::make_unique<TMRVExpression>();
  expr->LSession = LQuery.SessionOrNull();
  expr->FInMemory = LQuery.InMemory;
  return expr;
}

}  // namespace veltrane
