// The SQL lexer: token kinds and texts, positions, parameters, the
// reserved-word table, navigation and the bounds on hostile text.
#include "sql/MRVLexer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/MRVExcept.h"
#include "sql/MRVSQLConst.h"
#include "sql/MRVSQLParams.h"
#include "sql/SQLTestUtil.h"
#include "support/MRVTestFiles.h"

namespace veltrane::test {
namespace {

// One letter per token kind, then the text: "Rselect I1 (".
std::string Describe(const TMRVLexer& lex) {
  static const char kinds[] = "-SQBIFRP(),.";
  std::string out;
  for (int32_t c = 0; c < lex.NumCommands(); ++c) {
    // Commands are joined by " ;" and the per-token space follows it, so two commands read
    // "Rselect I1 ; Rselect I2", and a script with no commands gives an empty string.
    if (c > 0) out += " ;";
    for (const TToken& t : lex.Command(c).Tokens) {
      // The empty check keeps a leading space off the very first token only; tokens after a
      // command separator still get one.
      if (!out.empty()) out += ' ';
      out += kinds[t.TokenType];
      // Kinds ordered before tktLeftParenthesis carry their text; the punctuation kinds from the
      // parenthesis on print only their letter, so "(" shows as "(" rather than "((".
      if (t.TokenType < tktLeftParenthesis) out += t.Text;
    }
  }
  return out;
}

// With params null and noParams false, any ':' or '?' parameter fails with 30358, as LexicalErrors
// shows; noParams true turns them into plain words instead.
std::string Lex(std::string_view sql, const TMRVSQLParams* params = nullptr, bool noParams = false) {
  return Describe(TMRVLexer(sql, params, noParams));
}

struct LexCase {
  const char* Sql;
  const char* Tokens;
};

TEST(MRVLexer, TokenKindsAndTexts) {
  // The cases fix several edge rules. "!=" splits into '!' and '='. A quote or '!' inside a word
  // stays part of it ("a'b'", "a!"). A sign between numbers is an operator, not part of the
  // number. A backquoted reserved word still lexes as one. Commands left empty by repeated ';' or
  // by comments are dropped.
  const LexCase cases[] = {
      {"select 1; select 2;", "Rselect I1 ; Rselect I2"},
      {"'it''s'", "Qit's"},
      {"\"a b\"", "Qa b"},
      {"[order]", "Border"},
      {"[a]]b]", "Ba]b"},
      {"`a\\b`", "Sab"},
      {"`a\\`b`", "Sa Sb`"},  // an escaped closing character still closes the name
      {"`x``y`", "Sx`y"},
      {"`select`", "Rselect"},
      {"z.cena*(kol-poraba)", "Sz . Scena S* ( Skol S- Sporaba )"},
      {"1.5 .5 1e5 1E+5 2e-3 10", "F1.5 F.5 F1e5 F1E+5 F2e-3 I10"},
      {"2-1 2+1 a-b a+b", "I2 S- I1 I2 S+ I1 Sa S- Sb Sa S+ Sb"},
      {"a<=b a<>b a>=b a<b a>b a=b a != b a!", "Sa S<= Sb Sa S<> Sb Sa S>= Sb Sa S< Sb Sa S> Sb Sa S= Sb Sa S! S= Sb Sa!"},
      {"a||b|c", "Sa S|| Sb S| Sc"},
      {"f(a,b)/2", "Sf ( Sa , Sb ) S/ I2"},
      {"select a--comment\nfrom t", "Rselect Sa Rfrom St"},
      {"select/* x ; y */a", "Rselect Sa"},
      {"select a /* never closed", "Rselect Sa"},
      {"a -- to the end", "Sa"},
      {"t. x", "St . Sx"},
      {"END-EXEC", "REND S- REXEC"},
      {"absolute AbSoLuTe rndup", "Rabsolute RAbSoLuTe Rrndup"},
      {"autoincinteger integer datetime", "Sautoincinteger Rinteger Sdatetime"},
      {"a'b' x", "Sa'b' Sx"},
      {";; ;", ""},
      {" -- only\n /* comments */ ;", ""},
      {"x;", "Sx"},
  };
  // The SQL is streamed on failure, so a broken expectation names its input.
  for (const LexCase& c : cases) EXPECT_EQ(Lex(c.Sql), c.Tokens) << c.Sql;
}

TEST(MRVLexer, ReservedWordsCarryTheirIndex) {
  TMRVLexer lex("select `from` FROM", nullptr, false);
  const auto& t = lex.Command(0).Tokens;
  EXPECT_EQ(t[0].ReservedWord, rwSELECT);
  EXPECT_TRUE(IsReservedWord(t[0], rwSELECT));
  // rwNone matches any reserved-word token, but a string token whose text is "select" matches
  // nothing, not even rwNone: the token's kind decides, not its text.
  EXPECT_TRUE(IsReservedWord(t[0], rwNone));
  EXPECT_FALSE(IsReservedWord(t[0], rwFROM));
  // A backquoted reserved word is a reserved word that matches no keyword.
  EXPECT_EQ(t[1].TokenType, tktReservedWord);
  EXPECT_EQ(t[1].ReservedWord, rwNone);
  EXPECT_FALSE(IsReservedWord(t[1], rwFROM));
  EXPECT_TRUE(IsReservedWord(t[1], rwNone));
  EXPECT_EQ(t[2].ReservedWord, rwFROM);
  TToken word;
  word.TokenType = tktString;
  word.Text = "select";
  EXPECT_FALSE(IsReservedWord(word, rwNone));
}

TEST(MRVLexer, TheReservedWordTable) {
  // ASSERT stops the test before the loop below indexes a table whose size has changed.
  ASSERT_EQ(MRVReservedWordCount, 292);
  EXPECT_EQ(MRVReservedWords[rwABSOLUTE], "ABSOLUTE");
  EXPECT_EQ(MRVReservedWords[rwEND_EXEC], "END-EXEC");
  EXPECT_EQ(MRVReservedWords[rwPASSWORD], "PASSWORD");
  EXPECT_EQ(MRVReservedWords[rwRNDUP], "RNDUP");
  for (int32_t i = 0; i < MRVReservedWordCount; ++i) {
    std::string lower(MRVReservedWords[i]);
    // The unsigned char cast keeps std::tolower defined for bytes above 127; the lower-cased
    // spelling checks that lookup ignores ASCII case.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(FindReservedWord(lower), i) << lower;
    // FindReservedWord still finds END-EXEC, but the lexer splits it at '-' into END, -, EXEC (see
    // the token cases), so it never forms one token.
    if (i == rwEND_EXEC) continue;
    TMRVLexer lex(lower, nullptr, false);
    // Each word on its own must make exactly one command whose first token carries the word's own
    // index.
    ASSERT_EQ(lex.NumCommands(), 1);
    EXPECT_EQ(lex.Command(0).Tokens[0].ReservedWord, i) << lower;
  }
  // Lookup matches whole words only: a reserved word with a letter appended gives -1.
  EXPECT_EQ(FindReservedWord("SELECTX"), -1);
  EXPECT_EQ(FindReservedWord(""), -1);
  // Only ASCII letters are upper-cased: a Windows-1250 letter stays itself.
  EXPECT_EQ(FindReservedWord("s\x9a"), -1);
}

TEST(MRVLexer, PositionsOnAMultiLineScript) {
  const std::string sql =
      "select a,\r\n"
      "\tb -- note\n"
      "  from /* two\n"
      "lines */ t where x = 'one\n"
      "two' and y=[z];\n"
      "\n"
      "  update t set c=.5";
  TMRVLexer lex(sql, nullptr, false);
  struct Pos {
    const char* Text;
    int32_t Line, Column;
  };
  const std::vector<std::vector<Pos>> expected = {
      {{"select", 1, 1}, {"a", 1, 8}, {",", 1, 9}, {"b", 2, 2}, {"from", 3, 3}, {"t", 4, 10}, {"where", 4, 12},
       {"x", 4, 18}, {"=", 4, 20}, {"one\ntwo", 4, 22}, {"and", 5, 6}, {"y", 5, 10}, {"=", 5, 11}, {"z", 5, 12}},
      {{"update", 7, 3}, {"t", 7, 10}, {"set", 7, 12}, {"c", 7, 16}, {"=", 7, 17}, {".5", 7, 18}}};
  // The ';' ending the fifth line splits the script; the trailing "c=.5" needs none.
  ASSERT_EQ(lex.NumCommands(), 2);
  for (size_t c = 0; c < expected.size(); ++c) {
    const auto& tokens = lex.Command(static_cast<int32_t>(c)).Tokens;
    ASSERT_EQ(tokens.size(), expected[c].size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].Text, expected[c][i].Text);
      EXPECT_EQ(tokens[i].LineNum, expected[c][i].Line) << tokens[i].Text;
      EXPECT_EQ(tokens[i].ColumnNum, expected[c][i].Column) << tokens[i].Text;
    }
  }
}

TEST(MRVLexer, LexicalErrors) {
  // Bracket errors point at the unmatched '(' (column 8 of "select (1") or at the stray ')'. An
  // unterminated string is reported at its opening quote or bracket; the trailing backslash in "x
  // `a\\" leaves the backquote open. A bad numeric symbol is reported at the offending character,
  // so "5a" gives column 2. Unbound parameters carry no position, and a '?' is named by its place,
  // Param1 here.
  const SQLErrorCase cases[] = {
      {"select (1", 30059, "Missing symbol ')' at line 1, column 8"},
      {"select 1)", 30060, "Unexpected symbol ')' found at line 1, column 9"},
      {"select (a)\n(", 30059, "Missing symbol ')' at line 2, column 1"},
      {"select 'abc", 30061, "Unterminated string at line 1, column 8"},
      {"select\n [abc;", 30061, "Unterminated string at line 2, column 2"},
      {"x `a\\", 30061, "Unterminated string at line 1, column 3"},
      {"5a", 30062, "Invalid numeric symbol 'a' at line 1, column 2"},
      {"select 1;\n 12x3", 30062, "Invalid numeric symbol 'x' at line 2, column 4"},
      {"where id=:id", 30358, "Value for parameter 'id' not found"},
      {"values (?)", 30358, "Value for parameter 'Param1' not found"},
  };
  // Each case lexes with no parameter list, so both parameter forms fail.
  for (const SQLErrorCase& c : cases) ExpectSQLError([&] { TMRVLexer lex(c.Sql, nullptr, false); }, c);
}

// Returns the list so calls can chain; AddCreated hands back the new entry by reference, which is
// then named and given an integer.
TMRVSQLParams& AddParam(TMRVSQLParams& params, const std::string& name, int32_t value) {
  TMRVSQLParam& p = params.AddCreated();
  p.Name = name;
  p.SetAsInteger(value);
  return params;
}

TEST(MRVLexer, NamedParametersBindIgnoringCaseAndKeepTheirValue) {
  TMRVSQLParams params;
  AddParam(params, "ID", 7);
  params.AddCreated().Name = "my name";
  params.GetValue(1).SetAsAnsiString("tekst");
  // The tokens run where(0) id(1) =(2) :id(3) … :"my name"(7) … :[my name](11), twelve in all.
  // ":id" finds "ID" regardless of ASCII case, and both quoted forms name the same entry.
  TMRVLexer lex("where id=:id and n = :\"my name\" or m = :[my name]", &params, false);
  // Changing the list afterwards does not reach the tokens.
  params.GetValue(0).SetAsInteger(8);
  const auto& t = lex.Command(0).Tokens;
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(t[3].TokenType, tktParameter);
  EXPECT_EQ(t[3].Text, "id");
  ASSERT_TRUE(t[3].ParamValue.has_value());
  EXPECT_EQ(t[3].ParamValue->DataType(), bftSignedInt32);
  EXPECT_EQ(t[3].ParamValue->AsInteger(), 7);
  // A parameter's column is that of its colon (10 in "where id=:id"), while its Text drops the
  // colon.
  EXPECT_EQ(t[3].ColumnNum, 10);
  for (size_t i : {7u, 11u}) {
    EXPECT_EQ(t[i].TokenType, tktParameter);
    EXPECT_EQ(t[i].Text, "my name");
    EXPECT_EQ(t[i].ParamValue->AsAnsiString(), "tekst");
  }
  EXPECT_FALSE(t[0].ParamValue.has_value());
  // A copy of a token carries its own copy of the value.
  TToken copy = t[3];
  copy.ParamValue->SetAsInteger(9);
  EXPECT_EQ(t[3].ParamValue->AsInteger(), 7);
}

TEST(MRVLexer, PositionalParametersBindInOrderAcrossCommands) {
  TMRVSQLParams params;
  AddParam(params, "a", 1);
  AddParam(params, "b", 2);
  AddParam(params, "c", 3);
  // Places are numbered across the whole script, not per command: the '?' in the second command is
  // Param3 and takes the third entry.
  TMRVLexer lex("values (?, ?); values(?)", &params, false);
  EXPECT_EQ(Describe(lex), "Rvalues ( PParam1 , PParam2 ) ; Rvalues ( PParam3 )");
  EXPECT_EQ(lex.Command(0).Tokens[2].ParamValue->AsInteger(), 1);
  EXPECT_EQ(lex.Command(0).Tokens[4].ParamValue->AsInteger(), 2);
  EXPECT_EQ(lex.Command(1).Tokens[2].ParamValue->AsInteger(), 3);
  // One place beyond the list.
  const SQLErrorCase beyond{"values (?, ?, ?, ?)", 30358, "Value for parameter 'Param4' not found"};
  // Four places against three entries: the first unfilled one, Param4, is named.
  ExpectSQLError([&] { TMRVLexer lex(beyond.Sql, &params, false); }, beyond);
}

// Another run of the same text: Rebind gives the same tokens the list's
// values of that moment, by name and by place, as tokenizing anew would;
// a value missing then fails as tokenizing fails, and a later Rebind with
// the value present mends the tokens. Rewind goes back to the start.
TEST(MRVLexer, RebindGivesTheSameTokensNewValues) {
  TMRVSQLParams params;
  AddParam(params, "ID", 7);
  AddParam(params, "b", 2);
  // In order the parameters are :id, ? (Param1), :Id and ? (Param2). The first place takes the
  // list's first entry, which is also the one both names find, so the values read 7, 7, 7, 2.
  TMRVLexer lex("select :id + ? from t where id = :Id; values (?)", &params, false);
  const std::string tokens = Describe(lex);
  auto values = [&] {
    std::vector<std::string> out;
    for (int32_t c = 0; c < lex.NumCommands(); ++c)
      for (const TToken& t : lex.Command(c).Tokens)
        if (t.TokenType == tktParameter) out.push_back(t.ParamValue->IsNull() ? "null" : t.ParamValue->AsAnsiString());
    return out;
  };
  EXPECT_EQ(values(), (std::vector<std::string>{"7", "7", "7", "2"}));
  // Moving into the first command before Rebind lets the later check show that Rewind returns the
  // position to before any command.
  ASSERT_TRUE(lex.GetNextCommand());
  TToken token;
  lex.GetNextToken(token);
  lex.GetNextToken(token);

  // New values of other types, a null among them.
  auto text = std::make_unique<TMRVSQLParam>();
  text->Name = "id";
  text->SetAsAnsiString("abc");
  // The replacement is named "id" in another case and holds text. Binding by name still finds it,
  // and the token's type follows the new value (bftVarchar).
  params.SetValue(0, std::move(text));
  params.GetValue(1).SetNull();
  lex.Rebind(&params);
  lex.Rewind();
  // Rebind leaves token kinds and texts unchanged; only their values follow the list.
  EXPECT_EQ(Describe(lex), tokens);
  EXPECT_EQ(values(), (std::vector<std::string>{"abc", "abc", "abc", "null"}));
  EXPECT_EQ(lex.Command(0).Tokens[1].ParamValue->DataType(), bftVarchar);
  EXPECT_EQ(lex.CurrentCommandNo(), -1);
  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetCurrentToken(token));
  EXPECT_EQ(token.Text, "select");

  // The second place missing: the error tokenizing gives, then mended.
  TMRVSQLParams one;
  AddParam(one, "id", 1);
  const SQLErrorCase missing{"", 30358, "Value for parameter 'Param2' not found"};
  // The list `one` has a single entry, so the second place fails exactly as a fresh lexer on the
  // same text does.
  ExpectSQLError([&] { lex.Rebind(&one); }, missing);
  ExpectSQLError([&] { TMRVLexer fresh(lex.SQL(), &one, false); }, missing);
  // A second entry, whatever its name, fills Param2, and a later Rebind with it mends every token.
  AddParam(one, "x", 5);
  lex.Rebind(&one);
  EXPECT_EQ(values(), (std::vector<std::string>{"1", "1", "1", "5"}));
  const SQLErrorCase byName{"", 30358, "Value for parameter 'id' not found"};
  // With no list, the first parameter in the text, :id, is the one reported.
  ExpectSQLError([&] { lex.Rebind(nullptr); }, byName);
}

TEST(MRVLexer, WithoutParametersColonAndQuestionMarkAreWords) {
  // Without parameters, ':x' and '?' lex as strings, and ":'q r'" joins the colon to the unquoted
  // text "q r".
  EXPECT_EQ(Lex("a = :x and ? :'q r'", nullptr, true), "Sa S= S:x Rand S? S:q r");
}

TEST(MRVLexer, ParameterList) {
  TMRVSQLParams params;
  EXPECT_EQ(params.GetParamByName("x"), nullptr);
  TMRVSQLParam& p = params.AddCreated();
  // A freshly created entry has unknown type and stays null until a value is set.
  EXPECT_EQ(p.DataType(), bftUnknown);
  EXPECT_TRUE(p.IsNull());
  p.Name = "Količina";
  AddParam(params, "kOLIČINA", 2);
  // ASCII letters compare without case; other bytes as they are.
  EXPECT_EQ(params.GetParamByName("KOLIčINA"), &p);
  EXPECT_EQ(params.GetParamByName("koliČina")->AsInteger(), 2);
  auto replacement = std::make_unique<TMRVSQLParam>();
  replacement->Name = "nova";
  params.SetValue(0, std::move(replacement));
  EXPECT_EQ(params.GetValue(0).Name, "nova");
  // Once the first entry is replaced, the remaining entry, spelt with Č, still does not match, so
  // the lookup answers null.
  EXPECT_EQ(params.GetParamByName("KOLIčINA"), nullptr);
  // Valid indexes run from 0 to Count()-1, here 0 and 1; 2, -1 and 5 raise 31352, for reads and
  // writes alike.
  EXPECT_EQ(CodeOf([&] { params.GetValue(2); }), 31352);
  EXPECT_EQ(CodeOf([&] { params.GetValue(-1); }), 31352);
  EXPECT_EQ(CodeOf([&] { params.SetValue(5, nullptr); }), 31352);
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
}

TEST(MRVLexer, NavigationWithinACommand) {
  // Command 0 holds a(0), b(1), ','(2), c(3); command 1 holds d.
  TMRVLexer lex("a b, c; d", nullptr, false);
  TToken t;
  // No current command yet.
  EXPECT_EQ(lex.CurrentCommandNo(), -1);
  EXPECT_FALSE(lex.GetCurrentToken(t));
  EXPECT_FALSE(lex.GetNextToken(t));
  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "a");
  // LookNextToken reads ahead without moving, as the unchanged token number 0 shows.
  ASSERT_TRUE(lex.LookNextToken(t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 0);
  // The search moves forward to the first token of a listed kind, here the comma at 2.
  ASSERT_TRUE(lex.GetNextSpecifiedToken(t, {tktComma}));
  EXPECT_EQ(lex.GetCurrentTokenNo(), 2);
  ASSERT_TRUE(lex.GetNextToken(t));
  EXPECT_EQ(t.Text, "c");
  // Past the end: no token, but the place of the last one.
  EXPECT_FALSE(lex.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_EQ(t.Text, "");
  EXPECT_EQ(t.LineNum, 1);
  EXPECT_EQ(t.ColumnNum, 6);
  EXPECT_EQ(lex.GetCurrentTokenNo(), 4);
  EXPECT_FALSE(lex.GetNextToken(t));
  EXPECT_EQ(lex.GetCurrentTokenNo(), 4) << "the position stays one past the end";
  // Only 0..3 are valid here; the two-argument form also fills t with the token it lands on.
  EXPECT_FALSE(lex.SetCurrentTokenNo(4));
  EXPECT_TRUE(lex.SetCurrentTokenNo(1, t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_FALSE(lex.GetNextSpecifiedToken(t, {tktDot}));
  // -1 is refused, yet the following GetNextToken starts again from "a".
  EXPECT_FALSE(lex.SetCurrentTokenNo(-1));
  ASSERT_TRUE(lex.GetNextToken(t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_FALSE(lex.SetCurrentTokenNo(1000000, t));
  ASSERT_TRUE(lex.GetNextCommand());
  ASSERT_TRUE(lex.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "d");
  // Once past the last command, further calls stay false and there is no current token.
  EXPECT_FALSE(lex.GetNextCommand());
  EXPECT_FALSE(lex.GetNextCommand());
  EXPECT_FALSE(lex.GetCurrentToken(t));
}

TEST(MRVLexer, AStatementBuildsItsOwnTokenList) {
  TMRVLexer lex("", nullptr, false);
  EXPECT_EQ(lex.NumCommands(), 0);
  TToken t;
  t.TokenType = tktString;
  t.Text = "x";
  // AddToken appends to the current command and makes the new token current.
  lex.AddToken(t);  // a command is made for it
  lex.AddCommand();
  lex.AddToken(t);
  t.Text = "y";
  lex.AddToken(t);
  EXPECT_EQ(lex.NumCommands(), 2);
  // After the last AddToken the current place is command 1, token 1, i.e. "y".
  EXPECT_EQ(lex.CurrentCommandNo(), 1);
  EXPECT_EQ(lex.GetCurrentTokenNo(), 1);
  TToken current;
  ASSERT_TRUE(lex.GetCurrentToken(current));
  EXPECT_EQ(current.Text, "y");
  EXPECT_EQ(Describe(lex), "Sx ; Sx Sy");
}

TEST(MRVLexer, DiagnosticListing) {
  TMRVLexer lex("select x;\n[y]", nullptr, false);
  // The short listing gives each command's token texts one per line, with a blank line after each
  // command; bracketed names appear without their brackets.
  EXPECT_EQ(lex.Test(false, false), "Number of commands: 2\nCommand #1:\nselect\nx\n\nCommand #2:\ny\n");
  // The detailed form adds type, reserved word and place for each token, with a blank line after
  // every token.
  EXPECT_EQ(lex.Test(true, true),
            "Number of commands: 2\nCommand #1:\n"
            "select\nType = tktReservedWord\nReservedWord = SELECT\nLine = 1\nColumn = 1\n\n"
            "x\nType = tktString\nReservedWord = None\nLine = 1\nColumn = 8\n\n"
            "\nCommand #2:\n"
            "y\nType = tktBracketedString\nReservedWord = None\nLine = 2\nColumn = 1\n\n");
}

TEST(MRVLexer, AOneMegabyteStatement) {
  const std::string big(1 << 20, 'x');
  std::string sql = "insert into t (a, b) values ('" + big + "', 1";
  for (int i = 0; i < 50000; ++i) sql += ", " + std::to_string(i);
  sql += ")";
  TMRVLexer lex(sql, nullptr, false);
  ASSERT_EQ(lex.NumCommands(), 1);
  const auto& t = lex.Command(0).Tokens;
  // Before the numbers the statement has 13 tokens: insert into t ( a , b ) values ( '…' , 1. Each
  // of the 50000 numbers adds a comma and itself, and the closing ')' adds one more. The long
  // string is token 10.
  ASSERT_EQ(t.size(), 13u + 2 * 50000u + 1u);
  EXPECT_EQ(t[10].Text, big);
  EXPECT_EQ(t.back().TokenType, tktRightParenthesis);
  // All on one line, the closing parenthesis is the last character, so its 1-based column equals
  // the text's length.
  EXPECT_EQ(t.back().ColumnNum, static_cast<int32_t>(sql.size()));
}

TEST(MRVLexer, BoundsOnHostileText) {
  // Too many tokens: refused where the limit is crossed, before memory runs out.
  const std::string commas(static_cast<size_t>(MRVMaxSQLTokens) + 1, ',');
  // The limit is 1048576 tokens, and the error names the column of the comma that crosses it,
  // 1048577.
  ExpectSQLError([&] { TMRVLexer lex(commas, nullptr, false); },
                 {"commas", 31351, "SQL text has too many tokens (the limit is 1048576) at line 1, column 1048577"});
  // Too long a text is refused before anything is copied.
  const std::string huge(static_cast<size_t>(MRVMaxSQLTextLength) + 1, ' ');
  // One byte over MRVMaxSQLTextLength is refused with 31350, even though the text is only spaces.
  EXPECT_EQ(CodeOf([&] { TMRVLexer lex(huge, nullptr, false); }), 31350);
  // Deep parentheses need no recursion.
  const std::string deep = std::string(100000, '(') + std::string(100000, ')');
  // 100000 nested pairs lex to 200000 tokens without the depth raising an error.
  EXPECT_EQ(TMRVLexer(deep, nullptr, false).Command(0).NumTokens(), 200000);
}

// Random text, from the SQL alphabet and from all bytes: every text either
// tokenizes or raises the engine's error, and tokens keep their places within
// the text. LORVEK_SQL_FUZZ sets the number of texts (default 3000).
TEST(MRVLexer, RandomTextTokenizesOrFailsCleanly) {
  const char* env = std::getenv("LORVEK_SQL_FUZZ");
  // A positive LORVEK_SQL_FUZZ overrides the count; zero, negative or non-numeric values fall back
  // to 3000.
  const int count = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 3000;
  // The fixed seed makes every run lex the same texts, so a failure can be repeated.
  std::mt19937 rng(20261213);
  const std::string alphabet = "abcE019 .,;:?()[]`'\"-+*/=<>|!\\\n\r\t";
  TMRVSQLParams params;
  // There is only one entry: ":a" or a first '?' binds, while a second '?' fails with 30358.
  AddParam(params, "a", 1);
  for (int n = 0; n < count; ++n) {
    std::string sql(rng() % 64, ' ');
    // Every fourth text uses arbitrary bytes and every third disables parameters, so the two mixes
    // overlap on some texts.
    const bool anyByte = n % 4 == 0;
    for (char& c : sql) c = anyByte ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
    try {
      TMRVLexer lex(sql, &params, n % 3 == 0);
      for (int32_t c = 0; c < lex.NumCommands(); ++c) {
        for (const TToken& t : lex.Command(c).Tokens) {
          ASSERT_GE(t.LineNum, 1);
          ASSERT_GE(t.ColumnNum, 1);
          // A column may equal the length plus one, one past the last character.
          ASSERT_LE(t.ColumnNum, static_cast<int32_t>(sql.size()) + 1);
          ASSERT_EQ(t.ParamValue.has_value(), t.TokenType == tktParameter);
        }
      }
    } catch (const EMRVException& e) {
      const int32_t code = e.NativeError();
      // Only the lexical and parameter codes seen in LexicalErrors may occur; any other exception
      // type escapes the catch and fails the test.
      ASSERT_TRUE(code == 30059 || code == 30060 || code == 30061 || code == 30062 || code == 30358) << code;
    }
  }
}

}  // namespace
}  // namespace veltrane::test
