/*
 * Parses and runs the DDL statements: CREATE, DROP, TRUNCATE, ALTER and RENAME TABLE, and CREATE
 * and DROP INDEX. Each Parse walks the lexer's tokens through the shared Token and the
 * ExpectNext/Fail helpers, and collects column definitions (TSQLFieldDef, where each attribute has
 * a `new…` flag telling whether the statement set it), index clauses and name lists in the
 * statement's fields. Execute must run after Parse, since it reads those fields. It opens the
 * table through TTableAccess, turns the collected definitions into table columns and index
 * definitions, and calls the matching table operation inside Wrapped, which turns engine errors
 * into the statement's own error.
 */
#include "sql/MRVDDLStatements.h"

#include <charconv>
#include <functional>

#include "base/MRVCodePage.h"
#include "base/MRVExcept.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVSQLConst.h"

namespace veltrane {

namespace {

// ASCII-only upper case: bytes outside 'a'..'z' stay as they are, so "zlib" becomes "ZLIB" and
// letters of other code pages keep their case.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// A whole decimal integer literal as 64 bits; false when it does not fit.
bool ParseInt64(std::string_view text, int64_t& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars must consume the whole text: "12x" stops at 'x' and fails, "" gives
  // invalid_argument, "+5" is rejected because from_chars takes no '+', and a value beyond int64
  // gives result_out_of_range.
  return ec == std::errc() && ptr == end;
}

}  // namespace

// ---- index clauses ----

std::string MRVIndexClauseName(const TMRVIndexClause& index) {
  // Without a given name, one is built from the kind and the columns. PRIMARY on A and B gives
  // "C_PK$A$B", UNIQUE gives "C_Unique$A$B", and a plain index gives "i$A$B". Primary is tested
  // first, so a clause that is both gets the C_PK prefix.
  if (!index.IndexName.empty()) return index.IndexName;
  std::string name = index.Primary ? "C_PK" : index.Unique ? "C_Unique" : "i";
  for (const TMRVIndexField& f : index.IndexFields) name += "$" + f.FieldName;
  return name;
}

void MRVIndexClauseToDef(const TMRVIndexClause& index, TMRVIndexDef& def) {
  // Three parallel lists hold one entry per index column, in the clause's order: the meta name,
  // "ASC"/"DESC" and "CASE"/"NO_CASE".
  std::vector<std::string> names, dirs, cases;
  for (const TMRVIndexField& f : index.IndexFields) {
    names.push_back(MRVMetaName(f.FieldName));
    dirs.emplace_back(f.desc ? "DESC" : "ASC");
    cases.emplace_back(f.nocase ? "NO_CASE" : "CASE");
  }
  def.SetName(MRVMetaName(MRVIndexClauseName(index)));
  def.AssignByNames(names, dirs, cases);
  def.FPrimary = index.Primary;
  // A primary index is always unique, even when the clause leaves Unique unset.
  def.FUnique = index.Unique || index.Primary;
}

// ---- columns ----

void TSQLFieldDef::ApplyTo(TMRVColumnDeclaration& c, bool setName) const {
  // Only attributes whose `new…` flag is set overwrite the column. ALTER TABLE MODIFY relies on
  // this: attributes the statement does not mention keep the table's loaded values. With setName
  // false, the column keeps its existing name.
  if (setName) c.Name = MRVMetaName(FieldName);
  if (newFieldType) c.DataType = FieldType;
  if (newLength) c.Size = Length;
  if (newRequired) c.Required = Required;
  if (newAutoincIncrement) c.AutoincIncrement = AutoincIncrement;
  if (newAutoincLastValue) c.AutoincInitialValue = AutoincLastValue;
  if (newAutoincMinValue) c.AutoincMinValue = AutoincMinValue;
  if (newAutoincMaxValue) c.AutoincMaxValue = AutoincMaxValue;
  if (newAutoincCycled) c.AutoincCycled = AutoincCycled;
  if (newBlobBlockSize) c.BLOBBlockSize = BlobBlockSize;
  // The stored number is the index into the algorithm names that ParseColumnOptions recognises,
  // from 0 to 3.
  if (newBlobCompressionAlgorithm)
    c.BLOBCompressionAlgorithm = static_cast<TMRVCompressionAlgorithm>(BlobCompressionAlgorithm);
  if (newBlobCompressionMode) c.BLOBCompressionMode = BlobCompressionMode;
  // Copied with copyData true, so the column's values own their data and do not depend on the
  // definition outliving them.
  if (newDefaultValue) c.DefaultValue.Assign(DefaultValue, true);
  if (newMinValue) c.MinValue.Assign(MinValue, true);
  if (newMaxValue) c.MaxValue.Assign(MaxValue, true);
}

TSQLFieldDef& TSQLFieldDefs::AddCreated() {
  // Each definition lives on the heap, so the returned reference stays valid when later additions
  // grow the vector.
  FDefs.push_back(std::make_unique<TSQLFieldDef>());
  return *FDefs.back();
}

// ---- token routines ----

TMRVDDLCommand::TMRVDDLCommand(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCommand(lexer, query) {
  // Loads the lexer's current token, so the Parse methods start from the statement's current
  // token.
  GetCurrentToken();
}

// Only the session and the InMemory flag of the query reach Execute; the other parameters are not
// used.
void TMRVDDLCommand::ExecSQL(TMRVSQLQueryContext& query, bool, bool, bool&, TMRVAO*, TMRVCursor*) {
  Execute({query.Session(), query.InMemory});
}

bool TMRVDDLCommand::NextToken() { return GetNextToken(); }

// Every step that needs another token goes through here, so a statement that is cut short reports
// endError at the last token's line and column.
void TMRVDDLCommand::ExpectNext(const TMRVErrorDef& endError) {
  if (!NextToken()) FailAtEnd(endError);
}

void TMRVDDLCommand::FailAtEnd(const TMRVErrorDef& error) const { MRVRaise(error, Token.LineNum, Token.ColumnNum); }

void TMRVDDLCommand::FailExpected(const TMRVErrorDef& error, std::string_view expected) const {
  // The message holds both the word that was expected and the text that was actually found.
  MRVRaise(error, expected, Token.Text, Token.LineNum, Token.ColumnNum);
}

bool TMRVDDLCommand::IsName() const {
  // Reserved words count as names. So PRIMARY, UNIQUE and INDEX pass ParseElementList's name check
  // before they are recognised as keywords.
  return Is(tktString) || Is(tktQuotedString) || Is(tktBracketedString) || Is(tktReservedWord);
}

// ---- element list ----

void TMRVDDLTableManipulation::ParseReference() {
  TMRVTableReference reference;
  ParseTableReference(reference);
  DatabaseName = std::move(reference.DatabaseName);
  TableName = std::move(reference.TableName);
  TableAlias = std::move(reference.Alias);
  Password = std::move(reference.Password);
}

void TMRVDDLTableManipulation::CheckNothingFollows() {
  // Any token after the element list's closing `)` is an error.
  if (NextToken()) Fail(errors::DDLUnexpectedToken);
}

void TMRVDDLTableManipulation::AddIndex(TMRVIndexClause index) {
  // The limit is checked before adding, so Indexes never holds more than kMaxDDLElements clauses.
  if (Indexes.size() >= static_cast<size_t>(kMaxDDLElements))
    MRVRaise(errors::DDLTooManyElements, kMaxDDLElements, Token.LineNum, Token.ColumnNum);
  Indexes.push_back(std::move(index));
}

// Starts on `(`. Each pass moves to an element's first token, and the element parsers leave the
// position on the `,` or `)` after it. The loop returns with the position on the closing `)`.
void TMRVDDLTableManipulation::ParseElementList() {
  for (;;) {
    ExpectNext(errors::ElementListUnexpectedEnd);
    if (!IsName()) Fail(errors::DDLFieldNameExpected);
    if (IsWord(rwPRIMARY)) {
      ExpectNext(errors::ElementListUnexpectedEnd);
      if (IsWord(rwKEY)) ExpectNext(errors::ElementListUnexpectedEnd);
      // With anyTokenIsName, any token after PRIMARY [KEY] other than `(` is taken as the index
      // name, even one IsName rejects.
      ParseIndexClause(false, true, true);
    } else if (IsWord(rwUNIQUE)) {
      ExpectNext(errors::ElementListUnexpectedEnd);
      // UNIQUE in an element list must be followed by INDEX. The column-level UNIQUE is handled in
      // ParseColumnOptions.
      if (!IsWord(rwINDEX)) Fail(errors::IndexKeywordExpected);
      ExpectNext(errors::ElementListUnexpectedEnd);
      ParseIndexClause(true, false, false);
    } else if (IsWord(rwINDEX)) {
      ExpectNext(errors::ElementListUnexpectedEnd);
      ParseIndexClause(false, false, false);
    } else {
      // Anything else starts a column definition: its name, or IF NOT EXISTS followed by the name.
      ParseColumn();
    }
    // The element ends on `,` or `)`.
    if (Is(tktRightParenthesis)) return;
    if (!Is(tktComma)) Fail(errors::ColumnCloseOrCommaExpected);
  }
}

// From the token after PRIMARY [KEY] or after INDEX: [name] `(` columns `)`;
// leaves the position on the token after the `)`.
void TMRVDDLTableManipulation::ParseIndexClause(bool unique, bool primary, bool anyTokenIsName) {
  TMRVIndexClause index;
  index.Unique = unique;
  index.Primary = primary;
  // The index name is optional. When a name is given, `(` must still follow it.
  if (!Is(tktLeftParenthesis)) {
    if (!anyTokenIsName && !IsName()) Fail(errors::IndexNameExpected);
    index.IndexName = TokenText();
    ExpectNext(errors::ElementListUnexpectedEnd);
    if (!Is(tktLeftParenthesis)) Fail(errors::SizeOpenExpected);
  }
  ParseIndexColumns(index);
  AddIndex(std::move(index));
  // ParseIndexColumns stops on `)`. Moving past it puts the `,` or `)` that ends the element in
  // Token, as ParseElementList expects.
  ExpectNext(errors::ElementListUnexpectedEnd);
}

// From `(` to its `)`: columns with ASC, DESC, CASE and NOCASE.
void TMRVDDLTableManipulation::ParseIndexColumns(TMRVIndexClause& index) {
  for (;;) {
    ExpectNext(errors::IndexColumnsUnexpectedEnd);
    if (!IsName()) Fail(errors::DDLFieldNameExpected);
    // The limit applies to each clause on its own: one index may list up to kMaxDDLElements
    // columns.
    if (index.IndexFields.size() >= static_cast<size_t>(kMaxDDLElements))
      MRVRaise(errors::DDLTooManyElements, kMaxDDLElements, Token.LineNum, Token.ColumnNum);
    TMRVIndexField field;
    field.FieldName = TokenText();
    for (;;) {
      ExpectNext(errors::IndexColumnsUnexpectedEnd);
      // The modifiers may come in any order and the last one wins: "A DESC ASC" ends up ascending.
      // The first token that is not a modifier ends the column and must be `,` or `)`.
      if (IsWord(rwASC)) field.desc = false;
      else if (IsWord(rwDESC)) field.desc = true;
      else if (IsWord(rwCASE)) field.nocase = false;
      else if (IsWord(rwNOCASE)) field.nocase = true;
      else break;
    }
    index.IndexFields.push_back(std::move(field));
    if (Is(tktRightParenthesis)) return;
    if (!Is(tktComma)) Fail(errors::ColumnCloseOrCommaExpected);
  }
}

void TMRVDDLTableManipulation::ParseColumn() {
  // The limit is checked before the definition is added, so the count never goes beyond
  // kMaxDDLElements.
  if (SQLFieldDefs.GetCount() >= kMaxDDLElements)
    MRVRaise(errors::DDLTooManyElements, kMaxDDLElements, Token.LineNum, Token.ColumnNum);
  TSQLFieldDef& def = SQLFieldDefs.AddCreated();
  if (IsWord(rwIF)) {
    ExpectNext(errors::ElementListUnexpectedEnd);
    if (!IsWord(rwNOT)) FailExpected(errors::ColumnNotExpected, "NOT");
    ExpectNext(errors::ElementListUnexpectedEnd);
    if (!IsWord(rwEXISTS)) FailExpected(errors::ColumnExistsExpected, "EXISTS");
    ExpectNext(errors::ElementListUnexpectedEnd);
    if (!IsName()) Fail(errors::DDLFieldNameExpected);
    // Of the code shown, only ALTER TABLE ADD reads this flag: it skips a column that already
    // exists instead of failing.
    def.CreateIfNotExists = true;
  }
  def.FieldName = TokenText();
  ParseColumnType(def);
  ParseColumnOptions(def);
}

// The token must be an integer literal whose whole text fits in 64 bits. The position does not
// move.
int64_t TMRVDDLTableManipulation::ReadInteger(const TMRVErrorDef& error) const {
  int64_t value = 0;
  if (!Is(tktInt) || !ParseInt64(Token.Text, value)) Fail(error);
  return value;
}

int64_t TMRVDDLTableManipulation::ReadSignedInteger(const TMRVErrorDef& error, const TMRVErrorDef& endError) {
  // The lexer gives a minus sign as its own tktString token. The sign is put back in front of the
  // digits before parsing, so "-9223372036854775808" parses as INT64_MIN; its positive part alone
  // would not fit.
  if (!(Is(tktString) && Token.Text == "-")) return ReadInteger(error);
  ExpectNext(endError);
  int64_t value = 0;
  if (!Is(tktInt) || !ParseInt64("-" + Token.Text, value)) Fail(error);
  return value;
}

// From the column name: the type and its size or auto-increment settings;
// leaves the position on the first token after them.
void TMRVDDLTableManipulation::ParseColumnType(TSQLFieldDef& def) {
  ExpectNext(errors::ElementListUnexpectedEnd);
  // Quoted strings are not accepted as type names; the text is looked up in the type keyword
  // table.
  if (!(Is(tktString) || Is(tktBracketedString) || Is(tktReservedWord))) Fail(errors::FieldTypeExpected);
  const TMRVTypeKeyword* type = MRVFindTypeKeyword(Token.Text);
  if (type == nullptr) Fail(errors::UnknownFieldType);
  def.newFieldType = true;
  def.FieldType = type->AdvancedType;
  const TMRVAdvancedFieldType t = def.FieldType;
  // The sized types are the advanced types from aftChar to aftWideString, in enum order, plus the
  // byte types. They require "(n)": a type written as X(40) sets Length to 40, while n below 0 or
  // above INT32_MAX fails.
  const bool sized = (t >= aftChar && t <= aftWideString) || IsBytesAdvancedType(t);
  if (sized) {
    ExpectNext(errors::ElementListUnexpectedEnd);
    if (!Is(tktLeftParenthesis)) Fail(errors::SizeOpenExpected);
    ExpectNext(errors::ElementListUnexpectedEnd);
    const int64_t size = ReadInteger(errors::DecimalConstantExpected);
    if (size < 0 || size > INT32_MAX) Fail(errors::DDLNumberOutOfRange);
    def.newLength = true;
    def.Length = static_cast<int32_t>(size);
    ExpectNext(errors::ElementListUnexpectedEnd);
    if (!Is(tktRightParenthesis)) Fail(errors::SizeCloseOrCommaExpected);
  }
  ExpectNext(errors::ElementListUnexpectedEnd);
  // Only an auto-increment type may be followed by a parenthesised settings list. After the list
  // the position moves past its `)`.
  if (IsAutoincType(t) && Is(tktLeftParenthesis)) {
    ParseAutoincSettings(def);
    ExpectNext(errors::ElementListUnexpectedEnd);
  }
}

// From `(` to its `)`.
void TMRVDDLTableManipulation::ParseAutoincSettings(TSQLFieldDef& def) {
  // Only a plain AUTOINC column can change its width through a type word inside its settings.
  const bool plainAutoinc = def.FieldType == aftAutoInc;
  auto number = [&](int64_t& target, bool& flag) {
    ExpectNext(errors::AutoincUnexpectedEnd);
    target = ReadSignedInteger(errors::AutoincIntegerExpected, errors::AutoincUnexpectedEnd);
    flag = true;
  };
  for (;;) {
    ExpectNext(errors::AutoincUnexpectedEnd);
    // A comma between settings is optional, so "INCREMENT 2 MINVALUE 1" and "INCREMENT 2, MINVALUE
    // 1" both parse. A `,` followed directly by `)` also ends the list.
    if (Is(tktComma)) ExpectNext(errors::AutoincUnexpectedEnd);
    if (Is(tktRightParenthesis)) return;
    if (!(Is(tktString) || Is(tktReservedWord))) Fail(errors::AutoincUnexpectedToken);
    const std::string word = Upper(Token.Text);
    if (word == "INCREMENT") number(def.AutoincIncrement, def.newAutoincIncrement);
    else if (word == "INITIALVALUE" || word == "STARTVALUE") number(def.AutoincLastValue, def.newAutoincLastValue);
    else if (word == "MINVALUE") number(def.AutoincMinValue, def.newAutoincMinValue);
    else if (word == "MAXVALUE") number(def.AutoincMaxValue, def.newAutoincMaxValue);
    else if (word == "NOMINVALUE") def.AutoincMinValue = 0, def.newAutoincMinValue = true;
    else if (word == "NOMAXVALUE") def.AutoincMaxValue = INT64_MAX, def.newAutoincMaxValue = true;
    else if (word == "CYCLED") def.AutoincCycled = true, def.newAutoincCycled = true;
    else if (word == "NOCYCLED") def.AutoincCycled = false, def.newAutoincCycled = true;
    else if (const TMRVTypeKeyword* type = plainAutoinc ? MRVFindTypeKeyword(word) : nullptr) {
      static constexpr std::pair<TMRVAdvancedFieldType, TMRVAdvancedFieldType> kWidths[] = {
          {aftShortint, aftAutoIncShortint}, {aftSmallint, aftAutoIncSmallint}, {aftInteger, aftAutoInc},
          {aftLargeint, aftAutoIncLargeint}, {aftByte, aftAutoIncByte},         {aftWord, aftAutoIncWord},
          {aftCardinal, aftAutoIncCardinal}};
      TMRVAdvancedFieldType chosen = aftUnknown;
      // Within plain AUTOINC(…), an auto-increment type word is taken as it is, and a plain
      // integer word is mapped through kWidths: SMALLINT gives aftAutoIncSmallint. Any other type
      // word fails.
      if (IsAutoincType(type->AdvancedType)) chosen = type->AdvancedType;
      for (const auto& [plain, autoinc] : kWidths)
        if (type->AdvancedType == plain) chosen = autoinc;
      if (chosen == aftUnknown) Fail(errors::AutoincUnsupportedType);
      def.FieldType = chosen;
    } else {
      Fail(errors::AutoincUnexpectedWord);
    }
  }
}

// From the first token after the type to the `,` or `)` that ends the column.
void TMRVDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& def) {
  // Each option leaves the position on its last token, and the ExpectNext at the end of the loop
  // moves to the next one. Tokens that match no option are passed over.
  while (!Is(tktComma) && !Is(tktRightParenthesis)) {
    const std::string word = Upper(Token.Text);
    // NOT NULL makes the column required and NULL makes it optional. When both are written, the
    // last one wins.
    if (IsWord(rwNOT)) {
      ExpectNext(errors::NotNullUnexpectedEnd);
      if (!IsWord(rwNULL)) Fail(errors::NullExpectedAfterNot);
      def.newRequired = true;
      def.Required = true;
    } else if (IsWord(rwNULL)) {
      def.newRequired = true;
      def.Required = false;
    } else if (IsWord(rwBLOBBLOCKSIZE) || IsWord(rwBLOBCOMPRESSIONMODE)) {
      const bool blockSize = IsWord(rwBLOBBLOCKSIZE);
      ExpectNext(errors::ElementListUnexpectedEnd);
      const int64_t n = ReadInteger(errors::ColumnIntegerExpected);
      if (blockSize) {
        // The block size must fit an int32 and the compression mode a byte, from 0 to 255.
        if (n < 0 || n > INT32_MAX) Fail(errors::DDLNumberOutOfRange);
        def.BlobBlockSize = static_cast<int32_t>(n);
        def.newBlobBlockSize = true;
      } else {
        if (n < 0 || n > UINT8_MAX) Fail(errors::DDLNumberOutOfRange);
        def.BlobCompressionMode = static_cast<uint8_t>(n);
        def.newBlobCompressionMode = true;
      }
    } else if (IsWord(rwBLOBCOMPRESSIONALGORITHM)) {
      ExpectNext(errors::ElementListUnexpectedEnd);
      static constexpr std::string_view kAlgorithms[] = {"NONE", "ZLIB", "BZIP", "PPM"};
      const std::string name = Upper(Token.Text);
      // The name's index in kAlgorithms becomes the number: "bzip" gives 2. An unknown name leaves
      // 0, the same as NONE, without an error.
      def.BlobCompressionAlgorithm = 0;
      for (uint8_t i = 0; i < 4; ++i)
        if (name == kAlgorithms[i]) def.BlobCompressionAlgorithm = i;
      def.newBlobCompressionAlgorithm = true;
    } else if (IsWord(rwDEFAULT)) {
      ParseDefault(def);
    } else if (IsWord(rwMINVALUE) || IsWord(rwMAXVALUE)) {
      const bool min = IsWord(rwMINVALUE);
      ExpectNext(errors::ElementListUnexpectedEnd);
      int64_t n = 0;
      // The token is not checked for tktInt; ParseInt64 rejects text such as "1.5". A minus token
      // followed by "5" stores -5 as an int64 value.
      if (Is(tktString) && Token.Text == "-") {
        ExpectNext(errors::ElementListUnexpectedEnd);
        if (!ParseInt64("-" + Token.Text, n)) Fail(errors::ColumnIntegerExpected);
      } else if (!ParseInt64(Token.Text, n)) {
        Fail(errors::ColumnIntegerExpected);
      }
      (min ? def.MinValue : def.MaxValue).SetAsInt64(n);
      (min ? def.newMinValue : def.newMaxValue) = true;
    } else if (IsWord(rwNOMINVALUE) || IsWord(rwNOMAXVALUE)) {
      // Clear leaves an unlinked NULL of bftUnknown, and the flag makes ApplyTo copy that NULL,
      // which removes the bound on MODIFY.
      const bool min = IsWord(rwNOMINVALUE);
      (min ? def.MinValue : def.MaxValue).Clear();
      (min ? def.newMinValue : def.newMaxValue) = true;
    } else if (IsWord(rwPRIMARY) || IsWord(rwUNIQUE)) {
      // An inline PRIMARY KEY or UNIQUE makes a one-column index clause without a name. For column
      // ID, MRVIndexClauseName later gives "C_PK$ID" or "C_Unique$ID".
      TMRVIndexClause index;
      index.Primary = IsWord(rwPRIMARY);
      index.Unique = !index.Primary;
      index.IndexFields.push_back({def.FieldName, false, false});
      if (index.Primary) {
        TToken next;
        // The lexer is only peeked, so KEY is consumed only when it follows: a bare PRIMARY works
        // too.
        if (LLex.LookNextToken(next) && IsReservedWord(next, rwKEY)) NextToken();
      }
      AddIndex(std::move(index));
    }
    // Any other token is passed over. The next one must be a name, `)` or `,`.
    ExpectNext(errors::ElementListUnexpectedEnd);
    // Reserved words pass IsName, so the next option's keyword is accepted here.
    if (!(IsName() || Is(tktRightParenthesis) || Is(tktComma))) Fail(errors::ColumnCloseOrCommaExpected);
  }
}

// From DEFAULT; leaves the position on the default's last token.
void TMRVDDLTableManipulation::ParseDefault(TSQLFieldDef& def) {
  ExpectNext(errors::DefaultUnexpectedEnd);
  // This check runs after moving past DEFAULT, so a second DEFAULT on the same column fails even
  // when its value is missing.
  if (def.newDefaultValue) MRVRaise(errors::DefaultValueTwice, def.FieldName);
  def.newDefaultValue = true;
  TMRVVariant& value = def.DefaultValue;
  const std::string word = Upper(Token.Text);
  if (Is(tktString) || Is(tktReservedWord)) {
    for (std::string_view w : {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"}) {
      if (word == w) {
        // Date-time keywords are stored as their upper-case text, so "now" is stored as "NOW" and
        // is not evaluated while parsing.
        value.SetAsAnsiString(word);
        return;
      }
    }
  }
  if (Is(tktQuotedString)) {
    // The text itself: a literal whose value is exactly the text, so that a
    // new row never receives an expression read out of it. An empty text is
    // an empty default (no value), not the two quotes of its literal.
    if (Token.Text.empty()) {
      value.SetAsWideString(u"");
      return;
    }
    // Each double quote inside the text is doubled and the whole is wrapped in double quotes: a"b
    // becomes "a""b".
    std::string literal = "\"";
    for (char c : Token.Text) {
      literal += c;
      if (c == '"') literal += '"';
    }
    literal += '"';
    value.SetAsWideString(MRVAnsiToWide(literal));
    return;
  }
  if (IsWord(rwNULL)) {
    // DEFAULT NULL leaves the value as an unlinked NULL of bftUnknown.
    value.Clear();
    return;
  }
  // The first token and its number are kept, so errors can point at where the default starts and
  // the position can be restored after parsing.
  const TToken first = Token;
  const int32_t start = LLex.GetCurrentTokenNo();
  TMRVExpression expr;
  try {
    expr.ParseForValueExpression(LLex);
  } catch (const EMRVException&) {
    MRVRaise(errors::DefaultValueParseError, first.Text, first.LineNum, first.ColumnNum);
  }
  // An expression that parses to nothing is reported the same way as a parse error.
  if (expr.IsEmpty()) MRVRaise(errors::DefaultValueParseError, first.Text, first.LineNum, first.ColumnNum);
  const int32_t after = LLex.GetCurrentTokenNo();
  try {
    // The default is evaluated once, while parsing. A result that is neither a single integer nor
    // a single float token is stored as its text, or as NULL.
    const TMRVVariant result = expr.GetValue(true);
    int64_t n = 0;
    // A difference of 1 means the expression took exactly one token. A lone integer is read from
    // its token text, so its exact int64 value is kept whatever GetValue returns.
    if (after - start == 1 && first.TokenType == tktInt && ParseInt64(first.Text, n)) {
      value.SetAsInt64(n);
    } else if (after - start == 1 && first.TokenType == tktFloat) {
      value.SetAsDouble(result.AsDouble());
    } else if (result.IsNull()) {
      value.Clear();
    } else {
      value.SetAsWideString(result.AsWideString());
    }
  } catch (const EMRVException&) {
    MRVRaise(errors::DefaultValueParseError, first.Text, first.LineNum, first.ColumnNum);
  }
  // Back onto the default's last token.
  LLex.SetCurrentTokenNo(after - 1, Token);
}

std::vector<TMRVTableColumn> TMRVDDLTableManipulation::ColumnDeclarations() const {
  std::vector<TMRVTableColumn> columns;
  for (int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i) {
    TMRVTableColumn c;
    // Each definition sets the name too, in the order the columns were written.
    SQLFieldDefs.GetDef(i).ApplyTo(c, true);
    columns.push_back(std::move(c));
  }
  return columns;
}

void TMRVDDLTableManipulation::BuildIndexDefs(TMRVIndexDefs& defs) const {
  // Appends and does not clear: CREATE TABLE clears first, while ALTER TABLE adds the statement's
  // clauses to the indexes it loaded.
  for (const TMRVIndexClause& index : Indexes) MRVIndexClauseToDef(index, defs.AddCreated());
}

// ---- the table a statement works on ----

namespace {

// The table of a statement: its table operations on the query's session, or
// on a session of its own on the in-memory database or on another database
// file, alive while the statement runs. The context's session must outlive
// this object.
class TTableAccess {
 public:
  TTableAccess(const TMRVDDLContext& context, std::string_view databaseFile, std::string_view password,
               bool inMemory, std::string_view tableName) {
    // When MRVOpenExternalSession returns no session, the query's own session is used. Either the
    // statement's INTO-memory flag or the context's flag selects the in-memory database.
    FOwnSession = MRVOpenExternalSession(context.Session, databaseFile, password, inMemory || context.InMemory);
    TMRVLocalSession* session = FOwnSession ? FOwnSession.get() : &context.Session;
    FOps = std::make_unique<TMRVTableOperations>(*session, tableName);
  }

  TMRVTableOperations& operator*() const { return *FOps; }
  TMRVTableOperations* operator->() const { return FOps.get(); }

 private:
  // Declared first: the operations go before their session.
  std::unique_ptr<TMRVLocalSession> FOwnSession;
  std::unique_ptr<TMRVTableOperations> FOps;
};

// Runs `body`; an engine error becomes `wrapper` with its message, except
// the statement's own errors listed in `passThrough`.
void Wrapped(const TMRVErrorDef& wrapper, std::initializer_list<int32_t> passThrough,
             const std::function<void()>& body) {
  try {
    // Exceptions other than EMRVException pass through unchanged. A code listed in passThrough is
    // rethrown as the original exception.
    body();
  } catch (const EMRVException& e) {
    for (int32_t code : passThrough)
      if (e.NativeError() == code) throw;
    // The new error carries only the original message.
    MRVRaise(wrapper, e.Message());
  }
}

}  // namespace

// ---- CREATE TABLE ----

void TMRVDDLCreateTable::Parse() {
  // CREATE TABLE [IF NOT EXISTS] reference `(` elements `)`, with nothing after the closing
  // parenthesis.
  if (!NextToken()) MRVRaise(errors::CreateTableBlank);
  if (IsWord(rwIF)) {
    ExpectNext(errors::ExpectNextTokenEnd);
    if (!IsWord(rwNOT)) FailExpected(errors::CreateTableNotExpected, "NOT");
    ExpectNext(errors::ExpectNextTokenEnd);
    if (!IsWord(rwEXISTS)) FailExpected(errors::CreateTableExistsExpected, "EXISTS");
    ExpectNext(errors::ExpectNextTokenEnd);
    FCreateIfNotExists = true;
  }
  ParseReference();
  if (!Is(tktLeftParenthesis)) FailExpected(errors::ElementListOpenExpected, "(");
  ParseElementList();
  CheckNothingFollows();
}

void TMRVDDLCreateTable::Execute(const TMRVDDLContext& context) {
  TTableAccess table(context, DatabaseName, Password, IntoMemory, TableName);
  // The existence check runs outside Wrapped, so CreateTableAlreadyExists reaches the caller as it
  // is and is not turned into ErrorCreatingTable.
  if (table->Exists()) {
    if (FCreateIfNotExists) return;
    MRVRaise(errors::CreateTableAlreadyExists, TableName);
  }
  Wrapped(errors::ErrorCreatingTable, {}, [&] {
    table->Columns = ColumnDeclarations();
    // Cleared first, so the new table gets exactly the statement's index clauses.
    table->Indexes.Clear();
    BuildIndexDefs(table->Indexes);
    table->CreateTable();
  });
}

// ---- DROP TABLE ----

void TMRVDDLDropTable::Parse() {
  if (!NextToken()) MRVRaise(errors::DropTableBlank);
  // IF EXISTS is accepted but sets no flag: Execute checks whether the table exists in any case.
  if (IsWord(rwIF)) {
    ExpectNext(errors::ExpectNextTokenEnd);
    if (!IsWord(rwEXISTS)) FailExpected(errors::DropTableExistsExpected, "EXISTS");
    ExpectNext(errors::ExpectNextTokenEnd);
  }
  ParseReference();
  // The reference must end the statement.
  if (!Is(tktNone)) Fail(errors::DDLUnexpectedToken);
}

void TMRVDDLDropTable::Execute(const TMRVDDLContext& context) {
  TTableAccess table(context, DatabaseName, Password, IntoMemory, TableName);
  Wrapped(errors::ErrorDroppingTable, {}, [&] {
    // A table that does not exist is passed over without an error.
    if (table->Exists()) table->DeleteTable();
  });
}

// ---- TRUNCATE TABLE ----

void TMRVDDLTruncateTable::Parse() {
  if (!NextToken()) MRVRaise(errors::TruncateTableBlank);
  // The word TABLE is optional: "TRUNCATE TABLE t" and "TRUNCATE t" are the same statement.
  if (IsWord(rwTABLE) && !NextToken()) MRVRaise(errors::TruncateTableBlank);
  ParseReference();
  if (!Is(tktNone)) Fail(errors::DDLUnexpectedToken);
}

void TMRVDDLTruncateTable::Execute(const TMRVDDLContext& context) {
  TTableAccess table(context, DatabaseName, Password, IntoMemory, TableName);
  Wrapped(errors::ErrorTruncatingTable, {}, [&] { table->EmptyTable(); });
}

// ---- ALTER TABLE ----

void TMRVDDLAlterTable::Parse() {
  if (!NextToken()) MRVRaise(errors::AlterTableBlank);
  ParseReference();
  if (Is(tktNone)) Fail(errors::AlterActionMissing);
  // ADD and MODIFY take the same element list as CREATE TABLE, so index clauses may appear among
  // the columns.
  if (IsWord(rwADD) || IsWord(rwMODIFY)) {
    AlterType = IsWord(rwADD) ? atAdd : atModify;
    ExpectNext(errors::ExpectNextTokenEnd);
    if (!Is(tktLeftParenthesis)) FailExpected(errors::ElementListOpenExpected, "(");
    ParseElementList();
  } else if (IsWord(rwDROP)) {
    AlterType = atDrop;
    ParseDropList();
  } else if (IsWord(rwRENAME)) {
    ExpectNext(errors::ExpectNextTokenEnd);
    if (IsWord(rwTO)) {
      AlterType = atRenameTable;
      ExpectNext(errors::ExpectNextTokenEnd);
      if (!(IsName() || Is(tktParameter))) Fail(errors::TableNameExpected);
      NewTableName = TokenText();
    } else {
      // RENAME [COLUMN] old TO new adds one pair of names. Execute walks the two lists pairwise.
      AlterType = atRenameColumn;
      if (IsWord(rwCOLUMN)) ExpectNext(errors::ExpectNextTokenEnd);
      if (!IsName()) Fail(errors::DDLFieldNameExpected);
      RenameColumnOldNamesList.push_back(TokenText());
      ExpectNext(errors::ExpectNextTokenEnd);
      if (!IsWord(rwTO)) FailExpected(errors::RenameColumnToExpected, "TO");
      ExpectNext(errors::ExpectNextTokenEnd);
      if (!IsName()) Fail(errors::DDLFieldNameExpected);
      RenameColumnNewNamesList.push_back(TokenText());
    }
  } else {
    Fail(errors::AlterActionExpected);
  }
  // Tokens after the action are ignored.
}

// DROP [(] name { , name } [)]: every name is a column to drop and nothing
// else is; the opening parenthesis is optional, so the first name is never
// passed over.
void TMRVDDLAlterTable::ParseDropList() {
  // "DROP (A, B)" and "DROP A, B" both give A and B. Without parentheses the list ends at the
  // statement's end, and a `)` fails. With them, the statement ending before `)` fails. COLUMN is
  // accepted only before the first name.
  ExpectNext(errors::ExpectNextTokenEnd);
  const bool parenthesised = Is(tktLeftParenthesis);
  if (parenthesised) ExpectNext(errors::ExpectNextTokenEnd);
  if (IsWord(rwCOLUMN)) ExpectNext(errors::ExpectNextTokenEnd);
  for (;;) {
    if (!IsName()) Fail(errors::DDLFieldNameExpected);
    if (DropColumnNamesList.size() >= static_cast<size_t>(kMaxDDLElements))
      MRVRaise(errors::DDLTooManyElements, kMaxDDLElements, Token.LineNum, Token.ColumnNum);
    DropColumnNamesList.push_back(TokenText());
    if (!NextToken()) {
      if (parenthesised) FailAtEnd(errors::ExpectNextTokenEnd);
      return;
    }
    if (Is(tktRightParenthesis) && parenthesised) return;
    if (!Is(tktComma)) Fail(errors::AlterDropCloseOrCommaExpected);
    ExpectNext(errors::ExpectNextTokenEnd);
  }
}

void TMRVDDLAlterTable::Execute(const TMRVDDLContext& context) {
  TTableAccess table(context, DatabaseName, Password, IntoMemory, TableName);
  // These errors pass through Wrapped as they are; every other engine error becomes
  // ErrorAlteringTable.
  const auto own = {errors::AlterFieldExists.Code, errors::AlterFieldNotFound.Code,
                    errors::AlterDropFieldNotFound.Code};
  Wrapped(errors::ErrorAlteringTable, own, [&] {
    switch (AlterType) {
      // Renames run without loading the table's definitions and without restructuring the table.
      case atRenameColumn:
        for (size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
          table->RenameField(MRVMetaName(RenameColumnOldNamesList[i]),
                            MRVMetaName(RenameColumnNewNamesList[i]));
        return;
      case atRenameTable:
        table->RenameTable(NewTableName);
        return;
      default:
        break;
    }
    table->LoadDefinitions();
    std::vector<TMRVTableColumn>& columns = table->Columns;
    TMRVIndexDefs& indexes = table->Indexes;
    // A linear search that compares meta names with MRVSameName; -1 when no column matches.
    auto find = [&](std::string_view columnName) {
      const std::string name = MRVMetaName(columnName);
      for (size_t i = 0; i < columns.size(); ++i)
        if (MRVSameName(columns[i].Name, name)) return static_cast<int64_t>(i);
      return int64_t{-1};
    };
    if (AlterType == atDrop) {
      for (const std::string& name : DropColumnNamesList) {
        const int64_t at = find(name);
        if (at < 0) MRVRaise(errors::AlterDropFieldNotFound, name);
        // The name is copied before the erase, because the erase invalidates columns[at].
        const std::string fieldName = columns[static_cast<size_t>(at)].Name;
        columns.erase(columns.begin() + at);
        // An index on a dropped column goes with it.
        for (int i = indexes.GetCount() - 1; i >= 0; --i) {
          const TMRVIndexDef& index = indexes[i];
          for (const TMRVIndexColumn& c : index.FIndexColumns) {
            if (MRVSameName(c.FFieldName, fieldName)) {
              indexes.Delete(i);
              break;
            }
          }
        }
      }
    } else {
      for (int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i) {
        const TSQLFieldDef& def = SQLFieldDefs.GetDef(i);
        const int64_t at = find(def.FieldName);
        if (AlterType == atAdd) {
          if (at >= 0) {
            // A column that exists fails ADD unless IF NOT EXISTS was written, in which case it is
            // skipped.
            if (def.CreateIfNotExists) continue;
            MRVRaise(errors::AlterFieldExists, def.FieldName);
          }
          TMRVTableColumn column;
          def.ApplyTo(column, true);
          columns.push_back(std::move(column));
        } else {
          if (at < 0) MRVRaise(errors::AlterFieldNotFound, def.FieldName);
          // MODIFY keeps the column's name and changes only the attributes the statement gave.
          def.ApplyTo(columns[static_cast<size_t>(at)], false);
        }
      }
      // Index clauses are added after all columns are changed, so they can name columns added in
      // the same statement.
      BuildIndexDefs(indexes);
    }
    table->RestructureTable();
  });
}

// ---- RENAME TABLE ----

void TMRVDDLRenameTable::Parse() {
  AlterType = atRenameTable;
  // Unlike the other Parse methods, this one starts on the current token instead of moving to the
  // next.
  if (!GetCurrentToken()) MRVRaise(errors::RenameTableBlank);
  ParseReference();
  if (!IsWord(rwTO)) FailExpected(errors::RenameTableToExpected, "TO");
  ExpectNext(errors::ExpectNextTokenEnd);
  if (!(IsName() || Is(tktParameter))) Fail(errors::TableNameExpected);
  NewTableName = TokenText();
}

// ---- CREATE INDEX ----

void TMRVDDLCreateIndex::Parse() {
  GetCurrentToken();
  if (IsWord(rwUNIQUE)) {
    Unique = true;
    if (!NextToken()) MRVRaise(errors::CreateIndexBlank);
    // A token that is not a reserved word and a reserved word other than INDEX fail with different
    // errors.
    if (!Is(tktReservedWord)) Fail(errors::IndexKeywordExpected);
    if (!IsWord(rwINDEX)) Fail(errors::CreateIndexKeywordExpected);
  }
  if (!NextToken()) MRVRaise(errors::CreateIndexBlank);
  // Forms: CREATE [UNIQUE] INDEX name ON table `(` columns `)`.
  if (!IsName()) Fail(errors::IndexNameExpected);
  IndexName = TokenText();
  ExpectNext(errors::CreateIndexUnexpectedEnd);
  if (!Is(tktReservedWord)) Fail(errors::OnKeywordExpected);
  if (!IsWord(rwON)) Fail(errors::OnKeywordExpectedWord);
  ExpectNext(errors::CreateIndexUnexpectedEnd);
  TMRVTableReference reference;
  ParseTableReference(reference);
  DatabaseFileName = std::move(reference.DatabaseName);
  TableName = std::move(reference.TableName);
  TableAlias = std::move(reference.Alias);
  Password = std::move(reference.Password);
  if (!Is(tktLeftParenthesis)) Fail(errors::CreateIndexOpenExpected);
  for (;;) {
    ExpectNext(errors::CreateIndexColumnsUnexpectedEnd);
    // PASSWORD inside the column list sets the table's password and replaces one given in the
    // table reference.
    if (IsWord(rwPASSWORD)) {
      ExpectNext(errors::CreateIndexColumnsUnexpectedEnd);
      if (!(Is(tktQuotedString) || Is(tktParameter))) Fail(errors::IndexPasswordExpected);
      Password = TokenText();
      ExpectNext(errors::CreateIndexColumnsUnexpectedEnd);
      if (!(Is(tktRightParenthesis) || Is(tktComma))) Fail(errors::CreateIndexCloseOrCommaExpected);
    } else {
      if (!IsName()) Fail(errors::CreateIndexFieldNameExpected);
      if (MRVIndexFields.size() >= static_cast<size_t>(kMaxDDLElements))
        MRVRaise(errors::DDLTooManyElements, kMaxDDLElements, Token.LineNum, Token.ColumnNum);
      TMRVIndexField field;
      field.FieldName = TokenText();
      // Direction and case words; other words are passed over up to `,` or `)`.
      for (;;) {
        ExpectNext(errors::CreateIndexColumnsUnexpectedEnd);
        // Unlike ParseIndexColumns, words that are not modifiers are passed over here instead of
        // failing.
        if (Is(tktComma) || Is(tktRightParenthesis)) break;
        if (IsWord(rwASC)) field.desc = false;
        else if (IsWord(rwDESC)) field.desc = true;
        else if (IsWord(rwCASE)) field.nocase = false;
        else if (IsWord(rwNOCASE)) field.nocase = true;
      }
      MRVIndexFields.push_back(std::move(field));
    }
    if (Is(tktRightParenthesis)) break;
  }
  // Tokens after the closing `)` are ignored.
}

void TMRVDDLCreateIndex::Execute(const TMRVDDLContext& context) {
  TTableAccess table(context, DatabaseFileName, Password, IntoMemory, TableName);
  // Primary is not set, so the index is unique only with UNIQUE. A given name goes through
  // MRVMetaName in MRVIndexClauseToDef.
  TMRVIndexClause clause;
  clause.IndexName = IndexName;
  clause.Unique = Unique;
  clause.IndexFields = MRVIndexFields;
  TMRVIndexDefs defs;
  MRVIndexClauseToDef(clause, defs.AddCreated());
  table->AddIndex(defs[0]);
}

// ---- DROP INDEX ----

void TMRVDDLDropIndex::Parse() {
  ExpectNext(errors::DropIndexUnexpectedEnd);
  TMRVTableReference reference;
  ParseTableReference(reference);
  // first and second refer into reference, which lives until Parse returns.
  const std::string& first = reference.DatabaseName;
  const std::string& second = reference.TableName;
  TableAlias = reference.Alias;
  Password = reference.Password;
  // With a further dot, the three names are database, table and index, optionally followed by
  // PASSWORD. Otherwise the reference's two parts are the table and the index: when it yields
  // database part T and table part I, the table is T and the index is I.
  if (Is(tktDot)) {
    ExpectNext(errors::DropIndexUnexpectedEnd);
    if (!(IsName() || Is(tktParameter))) Fail(errors::IndexNameExpected);
    DatabaseFileName = first;
    TableName = second;
    IndexName = TokenText();
    if (NextToken() && IsWord(rwPASSWORD)) {
      ExpectNext(errors::DropIndexUnexpectedEnd);
      if (!(Is(tktQuotedString) || Is(tktParameter))) Fail(errors::IndexPasswordExpected2);
      Password = TokenText();
    }
    return;
  }
  // A single name gives no table, and fails with that name in the message.
  if (first.empty()) {
    MRVRaise(errors::DropIndexTableNameExpected, second, Token.LineNum, Token.ColumnNum);
  }
  TableName = first;
  IndexName = second;
}

void TMRVDDLDropIndex::Execute(const TMRVDDLContext& context) {
  TTableAccess table(context, DatabaseFileName, Password, IntoMemory, TableName);
  // The index is found by the meta form of its name.
  table->DeleteIndex(MRVMetaName(IndexName));
}

}  // namespace veltrane
