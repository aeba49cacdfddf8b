/*
 * Parses SQL condition and value text from a lexer into a tree of expression nodes, and provides
 * the operations that run on that tree. The nested TParser is a recursive-descent parser.
 * Conditions go OR, AND, NOT, IS test, then predicate. Values go concatenation, sum, term, sign,
 * then primary. All methods share the current token T, and most of them restore the token position
 * and return null when their construct is absent, so the caller can try another reading.
 * TMRVExpression owns the root node, flattens nested ANDs into one conjunction, binds fields to a
 * cursor, evaluates, and splits conjunctions so parts can be placed on joins and scans.
 * TMRVExprFilter evaluates a filter on each record buffer, with a fast path for plain
 * column-against-constant comparisons, and MRVInstallExpressionEvaluator registers the
 * default-value and filter parsers.
 */
#include "sql/MRVExpressions.h"

#include "core/MRVLocalEngine.h"

#include <algorithm>
#include <cmath>

#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "core/MRVConverts.h"
#include "core/MRVCursor.h"
#include "core/MRVMetadata.h"
#include "sql/MRVSQLConst.h"
#include "sql/MRVSQLSelect.h"

namespace veltrane {

namespace {

// Maps the six comparison spellings to their operator through `op`. On any other text it returns
// false and leaves `op` untouched, so callers must check the result before reading `op`.
bool IsComparisonText(std::string_view s, TMRVDataOperator& op) {
  if (s == "=") op = doEQ;
  else if (s == "<>") op = doNE;
  else if (s == "<") op = doLT;
  else if (s == ">") op = doGT;
  else if (s == "<=") op = doLE;
  else if (s == ">=") op = doGE;
  else return false;
  return true;
}

// Text tokens that are arithmetic, concatenation or comparison operators. The parser uses this to
// tell such tokens apart from column names, because they arrive as plain tktString tokens. The
// local `op` only receives the mapping and is then discarded.
bool IsOperatorText(std::string_view s) {
  TMRVDataOperator op;
  return s == "+" || s == "-" || s == "*" || s == "/" || s == "||" || s == "|" || IsComparisonText(s, op);
}

// `a op b` is `b Mirror(op) a`.
TMRVDataOperator Mirror(TMRVDataOperator op) {
  // EQ, NE and every non-ordering operator come back unchanged, because swapping the sides does
  // not change their meaning.
  switch (op) {
    case doLT: return doGT;
    case doGT: return doLT;
    case doLE: return doGE;
    case doGE: return doLE;
    default: return op;
  }
}

// Wraps a variant in a constant node. The node holds its own TMRVVariant built from `v`.
TMRVExprNodePtr MakeConst(const TMRVVariant& v) { return std::make_unique<TMRVExprNodeConst>(v); }

// A non-null logical constant. TRUE and FALSE literals and IS TRUE/FALSE tests use this.
TMRVExprNodePtr MakeBool(bool b) {
  TMRVVariant v(bftLogical);
  v.SetAsBoolean(b);
  return MakeConst(v);
}

// Gives `node` a one-child parent. doSUB becomes an arithmetic node, which is how unary minus is
// represented. Any other operator (NOT, ISNULL, ISNOTNULL) becomes a boolean node.
TMRVExprNodePtr Wrap(TMRVExprNodePtr node, TMRVDataOperator op) {
  TMRVExprNodePtr w = (op == doSUB) ? TMRVExprNodePtr(std::make_unique<TMRVExprNodeArithmetic>(op))
                                    : TMRVExprNodePtr(std::make_unique<TMRVExprNodeBoolean>(op));
  w->AddChild(std::move(node));
  return w;
}

// Downcast that yields null when the node is of another class. The node stays owned by the
// pointer.
template <class T>
T* As(const TMRVExprNodePtr& n) {
  return dynamic_cast<T*>(n.get());
}

// True also for a NULL constant of a text or date type, such as a parameter bound to a null
// string. The NULL keyword itself is an integer constant and does not count here.
bool IsTextOrDateConst(const TMRVExprNode* n) {
  auto* c = dynamic_cast<const TMRVExprNodeConst*>(n);
  return c != nullptr && (IsStringType(c->Value.DataType()) || IsDateTimeType(c->Value.DataType()));
}

// Any constant whose value is null, whatever its type.
bool IsNullConst(const TMRVExprNode* n) {
  auto* c = dynamic_cast<const TMRVExprNodeConst*>(n);
  return c != nullptr && c->Value.IsNull();
}

// A text constant with a value. Comparison and Like rewrite these in place, so null text constants
// are left out.
bool IsTextConst(const TMRVExprNode* n) {
  auto* c = dynamic_cast<const TMRVExprNodeConst*>(n);
  return c != nullptr && !c->Value.IsNull() && IsStringType(c->Value.DataType());
}

}  // namespace

// ---- the parser ----

class TMRVExpression::TParser {
 public:
  // Loads the lexer's current token into T, so the first construct is read without a Next() call.
  TParser(TMRVLexer& lexer, bool caseInsensitive, bool partialKey)
      : L(lexer), FCaseInsensitive(caseInsensitive), FPartialKey(partialKey) {
    L.GetCurrentToken(T);
  }

  // Shared with the caller. Positions saved by Pos() and passed to Restore() are token numbers in
  // this lexer's current command.
  TMRVLexer& L;
  // The current token. All token helpers read it, and Next/Restore refill it.
  TToken T;
  bool FCaseInsensitive;
  bool FPartialKey;
  // Nesting levels open right now, counted by TDepth guards against kMaxExprDepth. Deep input is
  // refused with an error before recursion can exhaust the stack.
  int32_t FDepth = 0;
  // The query's session and in-memory setting (LASTAUTOINC); may be null.
  TMRVLocalSession* LSession = nullptr;
  // Copied by the caller into every LASTAUTOINC node. The node then knows whether the enclosing
  // query runs in memory.
  bool FInMemory = false;

  // ---- token helpers ----
  bool AtEnd() const { return T.TokenType == tktNone; }
  bool Word(TReservedWord w) const { return IsReservedWord(T, w); }
  bool Is(TTokenType t) const { return T.TokenType == t; }
  bool IsText(std::string_view s) const { return T.TokenType == tktString && T.Text == s; }
  int32_t Pos() const { return L.GetCurrentTokenNo(); }
  // Rewinds the lexer to a saved token number and reloads T. Backtracking after a failed attempt
  // relies on this.
  void Restore(int32_t p) { L.SetCurrentTokenNo(p, T); }
  void Next() { L.GetNextToken(T); }
  // Peeks one token ahead without moving. `(` followed by SELECT and a function name followed by
  // `(` are recognised this way.
  bool NextIs(TTokenType t) const {
    TToken n;
    return L.LookNextToken(n) && n.TokenType == t;
  }
  bool NextIsWord(TReservedWord w) const {
    TToken n;
    return L.LookNextToken(n) && IsReservedWord(n, w);
  }
  // The place of the current token; at the end of the command, of its last token.
  int32_t Line() const { return AtEnd() ? LastToken().LineNum : T.LineNum; }
  int32_t Col() const { return AtEnd() ? LastToken().ColumnNum : T.ColumnNum; }
  // Gives an empty token when no valid command is current or the command has no tokens. An error
  // at the end then reports that empty token's line and column.
  TToken LastToken() const {
    if (L.CurrentCommandNo() < 0 || L.CurrentCommandNo() >= L.NumCommands()) return {};
    const TSQLCommand& c = L.Command(L.CurrentCommandNo());
    return c.Tokens.empty() ? TToken{} : c.Tokens.back();
  }
  std::string_view WordName(TReservedWord w) const { return MRVReservedWords[w]; }

  // Used wherever a construct needs more tokens but the command has ended, so all such errors
  // share one message.
  [[noreturn]] void RaiseEnd() const { MRVRaise(errors::ExprEndConstruct, Line(), Col()); }
  // "Token '%s' expected" (the end of the command: "Unexpected end").
  [[noreturn]] void RaiseExpected(const TMRVErrorDef& def, std::string_view expected) const {
    // Checked first because T.Text is empty at the end and would make the "found" part of the
    // message meaningless.
    if (AtEnd()) RaiseEnd();
    MRVRaise(def, expected, T.Text, Line(), Col());
  }
  // Errors of the form "... but '%s' found at line %d, column %d".
  [[noreturn]] void RaiseFound(const TMRVErrorDef& def) const {
    if (AtEnd()) RaiseEnd();
    MRVRaise(def, T.Text, Line(), Col());
  }
  [[noreturn]] void RaiseArgument(const TMRVErrorDef& def, std::string_view function) const {
    if (AtEnd()) RaiseEnd();
    MRVRaise(def, function, Line(), Col());
  }
  // Fails with `def`, naming "(" as the expected token. Otherwise it consumes the parenthesis.
  void ExpectOpen(const TMRVErrorDef& def) {
    if (!Is(tktLeftParenthesis)) RaiseExpected(def, "(");
    Next();
  }
  void ExpectClose(const TMRVErrorDef& def) {
    if (!Is(tktRightParenthesis)) RaiseExpected(def, ")");
    Next();
  }
  void ExpectWord(const TMRVErrorDef& def, TReservedWord w) {
    if (!Word(w)) RaiseExpected(def, WordName(w));
    Next();
  }

  // One level of nesting more for the life of the guard.
  struct TDepth {
    TParser& P;
    // Levels this guard added, so the destructor takes back exactly these and no others.
    int32_t N = 0;
    explicit TDepth(TParser& p, int32_t levels = 1) : P(p) {
      for (int32_t i = 0; i < levels; ++i) Add();
    }
    // Restores FDepth on every exit, including when an error is thrown while parsing the nested
    // construct.
    ~TDepth() { P.FDepth -= N; }
    // Refuses a level once FDepth has reached kMaxExprDepth. With a limit of 3, the fourth nested
    // Condition or Value raises ExprTooDeep.
    void Add() {
      if (P.FDepth >= kMaxExprDepth) MRVRaise(errors::ExprTooDeep, kMaxExprDepth, P.Line(), P.Col());
      ++P.FDepth;
      ++N;
    }
  };

  // ---- conditions ----

  TMRVExprNodePtr Condition() {
    // Each parenthesised condition re-enters here, so this guard bounds nesting of `(`, NOT and
    // CASE WHEN conditions.
    TDepth depth(*this);
    return Chain(rwOR, doOR, errors::ExprOrTermExpected, &TParser::AndTerm);
  }

  // AND binds tighter than OR, because each OR term is a chain of AND terms.
  TMRVExprNodePtr AndTerm() { return Chain(rwAND, doAND, errors::ExprAndTermExpected, &TParser::NotTerm); }

  // term { word term }: one node holds all terms as children, in order (OR
  // is evaluated left to right as the nested two-operand form would be).
  TMRVExprNodePtr Chain(TReservedWord word, TMRVDataOperator op, const TMRVErrorDef& missingTerm,
                        TMRVExprNodePtr (TParser::*term)()) {
    // Returns null untouched when no term is there, so the caller can backtrack. A single term
    // without the keyword is returned bare, with no wrapping node. For `a OR b OR c` the result is
    // one OR node with children a, b, c.
    TMRVExprNodePtr first = (this->*term)();
    if (!first || !Word(word)) return first;
    auto node = std::make_unique<TMRVExprNodeBoolean>(op);
    node->AddChild(std::move(first));
    while (Word(word)) {
      Next();
      TMRVExprNodePtr next = (this->*term)();
      // Once the keyword has been consumed a term is mandatory. `a AND` followed by nothing or a
      // stray token raises missingTerm.
      if (!next) RaiseFound(missingTerm);
      node->AddChild(std::move(next));
    }
    return node;
  }

  // Only one NOT is taken per level, because the operand is an IsTest and not a NotTerm. `NOT NOT
  // x` therefore fails on the second NOT unless it appears inside parentheses.
  TMRVExprNodePtr NotTerm() {
    if (!Word(rwNOT)) return IsTest();
    Next();
    TMRVExprNodePtr inner = IsTest();
    if (!inner) RaiseFound(errors::ExprBooleanExpected);
    return Wrap(std::move(inner), doNOT);
  }

  // Handles `IS [NOT] TRUE|FALSE|UNKNOWN` after a condition. `at` saves the position of IS so that
  // `IS NULL` can be handed back.
  TMRVExprNodePtr IsTest() {
    TMRVExprNodePtr c = PrimaryCondition();
    if (!c || !Word(rwIS)) return c;
    const int32_t at = Pos();
    Next();
    const bool negated = Word(rwNOT);
    if (negated) Next();
    if (Word(rwTRUE) || Word(rwFALSE)) {
      // True when the words say the condition must be true. Example: IS FALSE gives false !=
      // false, which is false, so the condition is wrapped in NOT. IS NOT FALSE gives false !=
      // true, which is true, so the condition is returned as it is.
      const bool wantTrue = Word(rwTRUE) != negated;
      Next();
      return wantTrue ? std::move(c) : Wrap(std::move(c), doNOT);
    }
    if (Word(rwUNKNOWN)) {
      Next();
      return Wrap(std::move(c), negated ? doISNOTNULL : doISNULL);
    }
    if (Word(rwNULL)) {  // `(condition) IS NULL` is no truth test; left to the caller
      // Puts IS back as the current token, so whoever called IsTest sees it unconsumed.
      Restore(at);
      return c;
    }
    RaiseExpected(errors::ExprTruthValueExpected, "TRUE, FALSE or UNKNOWN");
  }

  // Tries a predicate first. Then it tries a parenthesised condition, and finally a bare value,
  // for example a logical column used as a condition.
  TMRVExprNodePtr PrimaryCondition() {
    if (TMRVExprNodePtr p = Predicate()) return p;
    if (Is(tktLeftParenthesis)) {
      const int32_t at = Pos();
      Next();
      TMRVExprNodePtr c = Condition();
      if (c && Is(tktRightParenthesis)) {
        Next();
        // `(a + b) * c` goes on as a value: the parentheses were the value's own.
        if (!(Is(tktString) && IsOperatorText(T.Text))) return c;
      }
      // The parenthesised text was not a condition on its own, so its tokens are read again by
      // Value() from the parenthesis.
      Restore(at);
    }
    return Value();
  }

  // `start` lets every failed attempt rewind, so PrimaryCondition can read the same tokens as a
  // parenthesised condition or as a value.
  TMRVExprNodePtr Predicate() {
    const int32_t start = Pos();
    if (Word(rwTRUE) || Word(rwFALSE)) {
      const bool b = Word(rwTRUE);
      Next();
      return MakeBool(b);
    }
    // Only a parameter already bound to a logical value becomes a truth constant here. Other
    // parameters are read as values by Value().
    if (Is(tktParameter) && T.ParamValue && T.ParamValue->DataType() == bftLogical) {
      TMRVExprNodePtr c = MakeConst(*T.ParamValue);
      Next();
      return c;
    }
    // EXISTS is handled by Exists(), which reads its own subquery.
    if (Word(rwEXISTS)) return Exists();

    TMRVExprNodePtr left = Value();
    if (!left) {
      // No value here, for example at `(` starting a condition. The parser returns to the start
      // with nothing consumed.
      Restore(start);
      return nullptr;
    }
    TMRVDataOperator op;
    if (Is(tktString) && IsComparisonText(T.Text, op)) {
      Next();
      // SOME is a synonym of ANY: both become qANY.
      if (Word(rwALL) || Word(rwANY) || Word(rwSOME)) {
        const TMRVQuantifier q = Word(rwALL) ? qALL : qANY;
        Next();
        // A quantifier must be followed by a parenthesised SELECT. A value list is rejected with
        // the IN error message.
        if (!(Is(tktLeftParenthesis) && NextIsWord(rwSELECT))) RaiseExpected(errors::ExprInOpenParen, "(");
        auto sub = Subquery(true, false);
        // The subquery node also learns the operator and quantifier, besides the comparison node
        // that holds it.
        static_cast<TMRVExprNodeSubquery&>(*sub).FCompareOperator = op;
        static_cast<TMRVExprNodeSubquery&>(*sub).FCompareQuantifier = q;
        auto node = std::make_unique<TMRVExprNodeComparison>(op, std::move(left), std::move(sub), q);
        node->FCaseInsensitive = FCaseInsensitive;
        return node;
      }
      if (AtEnd()) RaiseEnd();
      TMRVExprNodePtr right = Value();
      // No right operand: the whole predicate is given up and parsing rewinds to its start.
      if (!right) {
        Restore(start);
        return nullptr;
      }
      return Comparison(op, std::move(left), std::move(right));
    }
    // NOT here belongs to the predicate, as in `x NOT LIKE`, `x NOT BETWEEN` or `x NOT IN`. `x NOT
    // IS` is not accepted.
    const bool negated = Word(rwNOT);
    if (negated) Next();
    if (Word(rwLIKE)) return Like(std::move(left), negated);
    if (Word(rwBETWEEN)) return Between(std::move(left), negated);
    if (Word(rwIN)) return In(std::move(left), negated);
    // `value IS [NOT] NULL`. After IS without NULL, control falls through and rewinds, so IsTest
    // can still read `IS TRUE` and the like.
    if (!negated && Word(rwIS)) {
      Next();
      const bool isNot = Word(rwNOT);
      if (isNot) Next();
      if (Word(rwNULL)) {
        Next();
        return Wrap(std::move(left), isNot ? doISNOTNULL : doISNULL);
      }
    }
    // A bare value. PrimaryCondition will read it again as a value condition.
    Restore(start);
    return nullptr;
  }

  // A comparison, with the rewrites of constants against columns.
  TMRVExprNodePtr Comparison(TMRVDataOperator op, TMRVExprNodePtr left, TMRVExprNodePtr right) {
    // Partial matching applies only when FPartialKey was requested. The right operand is checked
    // first, and at most one side is rewritten.
    bool partial = false;
    if (FPartialKey) {
      for (int side = 0; side < 2 && !partial; ++side) {
        TMRVExprNodePtr& c = side == 0 ? right : left;
        if (!IsTextConst(c.get())) continue;
        // Whether a text ends in `*` decides the comparison: a new value needs a new reading.
        static_cast<TMRVExprNodeConst&>(*c).ParamTokenNo = -1;
        // Example: `Name = 'Sm*'` becomes `Name = 'Sm'` with FPartialKey set. The constant is
        // changed in place.
        std::string s = c->Value.AsAnsiString();
        if (s.empty() || s.back() != '*') continue;
        s.pop_back();
        c->Value.SetAsAnsiString(s);
        partial = true;
        if (side == 1) {  // the constant goes right: it gives the compared length
          std::swap(left, right);
          op = Mirror(op);
        }
      }
    }
    // Whether each side is a bare column. This picks the NULL rewrite and the logic mode below.
    const bool leftField = As<TMRVExprNodeField>(left) != nullptr;
    const bool rightField = As<TMRVExprNodeField>(right) != nullptr;
    // A column against a NULL text or date constant: IS [NOT] NULL.
    if (op == doEQ || op == doNE) {
      for (int side = 0; side < 2; ++side) {
        TMRVExprNodePtr& col = side == 0 ? left : right;
        TMRVExprNodePtr& other = side == 0 ? right : left;
        // `col = :p` with `:p` a null text or date becomes `col IS NULL`, and `<>` becomes IS NOT
        // NULL. A NULL keyword is an integer constant, so it does not take this path.
        if ((side == 0 ? leftField : rightField) && IsNullConst(other.get()) && IsTextOrDateConst(other.get()))
          return Wrap(std::move(col), op == doEQ ? doISNULL : doISNOTNULL);
      }
    }
    // Two-valued comparisons: a column against any text or date constant, or a text constant
    // against a null one. All other comparisons keep three-valued logic, where NULL satisfies no
    // operator.
    const bool twoValued = (leftField && IsTextOrDateConst(right.get())) ||
                           (rightField && IsTextOrDateConst(left.get())) ||
                           (IsTextConst(left.get()) && IsNullConst(right.get())) ||
                           (IsTextConst(right.get()) && IsNullConst(left.get()));
    auto node = std::make_unique<TMRVExprNodeComparison>(op, std::move(left), std::move(right));
    node->F3ValueLogic = !twoValued;
    node->FCaseInsensitive = FCaseInsensitive;
    node->FPartialKey = partial;
    return node;
  }

  // On entry T is LIKE, which Next() skips.
  TMRVExprNodePtr Like(TMRVExprNodePtr left, bool negated) {
    Next();
    if (AtEnd()) RaiseEnd();
    TMRVExprNodePtr pattern = Value();
    if (!pattern) RaiseFound(errors::ExprUnexpectedToken);
    std::string escape;
    bool hasEscape = false;
    if (Word(rwESCAPE)) {
      Next();
      if (Is(tktQuotedString)) escape = T.Text;
      else if (Is(tktParameter) && T.ParamValue) escape = T.ParamValue->AsAnsiString();
      else RaiseFound(errors::ExprUnexpectedToken);
      // The escape, from a quoted string or a bound parameter, must be exactly one character.
      if (escape.size() != 1) MRVRaise(errors::ExprInvalidEscape, Line(), Col());
      hasEscape = true;
      Next();
    }
    // A constant prefix followed by one `%` is a partial comparison an index can serve.
    if (!hasEscape && IsTextConst(pattern.get())) {
      // The pattern's value decides which comparison this is.
      static_cast<TMRVExprNodeConst&>(*pattern).ParamTokenNo = -1;
      // Without an escape, the pattern decides whether an indexed partial comparison can replace
      // LIKE.
      const std::string p = pattern->Value.AsAnsiString();
      // Needs at least one character before the `%`, exactly one `%` at the end, and no `_`. 'Sm%'
      // qualifies. '%' is too short. 'S%m%' has its first `%` at index 1 instead of 3, so it stays
      // a LIKE.
      if (p.size() >= 2 && p.find('%') == p.size() - 1 && p.find('_') == std::string::npos) {
        pattern->Value.SetAsAnsiString(p.substr(0, p.size() - 1));
        // 'Sm%' becomes `col = 'Sm'` compared as a prefix. NOT LIKE becomes `<>` with the same
        // prefix semantics.
        auto node = std::make_unique<TMRVExprNodeComparison>(negated ? doNE : doEQ, std::move(left), std::move(pattern));
        node->F3ValueLogic = false;
        node->FPartialKey = true;
        node->FCaseInsensitive = FCaseInsensitive;
        return node;
      }
    }
    auto node = std::make_unique<TMRVExprNodeBoolean>(negated ? doNOTLIKE : doLIKE);
    node->AddChild(std::move(left));
    node->AddChild(std::move(pattern));
    node->EscapeStr = escape;
    node->FCaseInsensitive = FCaseInsensitive;
    return node;
  }

  // Bounds are read by Value(), which never takes the word AND. The AND between the bounds is
  // therefore left for ExpectWord.
  TMRVExprNodePtr Between(TMRVExprNodePtr value, bool negated) {
    Next();
    TMRVExprNodePtr lo = Value();
    if (!lo) RaiseFound(errors::ExprUnexpectedToken);
    ExpectWord(errors::ExprBetweenAnd, rwAND);
    TMRVExprNodePtr hi = Value();
    if (!hi) RaiseFound(errors::ExprUnexpectedToken);
    auto node = std::make_unique<TMRVExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN);
    node->AddChild(std::move(value));
    node->AddChild(std::move(lo));
    node->AddChild(std::move(hi));
    return node;
  }

  // Children are the tested value first, then either one subquery or the listed items in order.
  TMRVExprNodePtr In(TMRVExprNodePtr value, bool negated) {
    Next();
    auto node = std::make_unique<TMRVExprNodeBoolean>(negated ? doNOTIN : doIN);
    node->AddChild(std::move(value));
    // `( SELECT` makes a subquery that must yield one column but may yield many rows.
    if (Is(tktLeftParenthesis) && NextIsWord(rwSELECT)) {
      node->AddChild(Subquery(true, false));
      return node;
    }
    // A value list needs at least one item. An empty `()` raises ExprArgumentExpected for IN.
    ExpectOpen(errors::ExprInOpenParen);
    for (;;) {
      TMRVExprNodePtr item = Value();
      if (!item) RaiseArgument(errors::ExprArgumentExpected, "IN");
      node->AddChild(std::move(item));
      if (!Is(tktComma)) break;
      Next();
    }
    ExpectClose(errors::ExprInCloseParen);
    return node;
  }

  // Accepts redundant parentheses around the query, as in EXISTS ((SELECT ...)).
  TMRVExprNodePtr Exists() {
    Next();
    int32_t parens = 0;
    // Counts the extra opening parentheses. The same number of closing ones must follow the
    // subquery.
    while (Is(tktLeftParenthesis) && !NextIsWord(rwSELECT)) {
      Next();
      ++parens;
    }
    if (!(Is(tktLeftParenthesis) && NextIsWord(rwSELECT))) RaiseFound(errors::ExprUnexpectedToken);
    auto node = std::make_unique<TMRVExprNodeBoolean>(doEXISTS);
    node->AddChild(Subquery(false, false));
    // Each counted parenthesis must close here. Example: with two extra `(`, two `)` are required
    // after the subquery's own `)`.
    for (; parens > 0; --parens) {
      if (!Is(tktRightParenthesis)) MRVRaise(errors::ExprMissingParen, Line(), Col());
      Next();
    }
    return node;
  }

  // `(` SELECT … `)`: keeps the place of the query's tokens and moves past them.
  TMRVExprNodePtr Subquery(bool mustHaveOneField, bool mustHaveOneRow) {
    // T was `(`. `first` is the position of SELECT, the first token of the query text.
    Next();  // the parenthesis
    const int32_t first = Pos();
    // Parentheses opened inside the query and not yet closed. The `)` met at depth 0 is the
    // subquery's own.
    int32_t depth = 0;
    // Open parentheses that begin a query, innermost last: queries nested
    // deeper than a query may be are refused here, before every level copies
    // and parses the text of the levels inside it.
    std::vector<bool> queries;
    // How many open parentheses in `queries` start a SELECT, which is the current query nesting
    // inside this subquery.
    int32_t nestedQueries = 0;
    bool afterOpen = false;
    while (!AtEnd()) {
      // A SELECT right after `(` marks that parenthesis as a query, and so counts one nesting
      // level.
      if (afterOpen && Word(rwSELECT)) {
        queries.back() = true;
        if (++nestedQueries >= kMaxQueryNesting) MRVRaise(errors::ExprTooDeep, kMaxQueryNesting, Line(), Col());
      }
      // Remembers whether this token was `(`, so the next token can be checked for SELECT.
      afterOpen = Is(tktLeftParenthesis);
      if (afterOpen) {
        ++depth;
        queries.push_back(false);
      }
      if (Is(tktRightParenthesis)) {
        // The closing parenthesis at depth 0 ends the query and the scan stops on it. Inner
        // closings drop their query mark.
        if (depth-- == 0) break;
        if (queries.back()) --nestedQueries;
        queries.pop_back();
      }
      Next();
    }
    // The command ended before the matching `)`.
    if (AtEnd()) MRVRaise(errors::ExprMissingParen, Line(), Col());
    // The node keeps the lexer, the command and the token range from SELECT up to, but not
    // including, the closing `)`. The query is parsed later from that range.
    auto node = std::make_unique<TMRVExprNodeSubquery>(&L, L.CurrentCommandNo(), first, Pos(), mustHaveOneField,
                                                       mustHaveOneRow);
    Next();
    return node;
  }

  // ---- values ----

  TMRVExprNodePtr Value() {
    // Guards every value nesting, including parentheses, function arguments and CASE parts.
    TDepth depth(*this);
    TMRVExprNodePtr first = Sum();
    if (!first || !IsText("||")) return first;
    auto node = std::make_unique<TMRVExprNodeStringFunction>(doCONCAT);
    // `a + b || c` joins a, b and c: `+` between texts is a concatenation too.
    auto* sum = As<TMRVExprNodeArithmetic>(first);
    // A sum counts as plain only if it is an ADD node with no unary-minus child. `a - b || c`
    // keeps the subtraction as one part: CONCAT(ADD(a, -b), c).
    const bool plainSum = sum != nullptr && sum->Operator == doADD &&
                          std::none_of(sum->Children.begin(), sum->Children.end(), [](const TMRVExprNodePtr& c) {
                            return c->Operator == doSUB && c->Children.size() == 1;
                          });
    // For `a + b || c` the ADD node's operands become concatenation parts, giving CONCAT(a, b, c).
    if (plainSum) {
      for (auto& c : sum->Children) node->AddChild(std::move(c));
    } else {
      node->AddChild(std::move(first));
    }
    // Each `||` needs a following sum. Otherwise an error names `||` and the token found.
    while (IsText("||")) {
      Next();
      TMRVExprNodePtr part = Sum();
      if (!part) {
        if (AtEnd()) RaiseEnd();
        MRVRaise(errors::ExprStringArgumentExpected, "||", T.Text, Line(), Col());
      }
      node->AddChild(std::move(part));
    }
    return node;
  }

  // Builds one ADD node. A subtracted term is a child wrapped in unary minus, so `a - b + c`
  // becomes ADD(a, -b, c).
  TMRVExprNodePtr Sum() {
    TMRVExprNodePtr first = Term();
    if (!first || !(IsText("+") || IsText("-"))) return first;
    auto node = std::make_unique<TMRVExprNodeArithmetic>(doADD);
    node->AddChild(std::move(first));
    // `at` lets a trailing sign that has no term after it be given back instead of consumed.
    while (IsText("+") || IsText("-")) {
      const bool minus = IsText("-");
      const int32_t at = Pos();
      Next();
      if (AtEnd()) RaiseEnd();
      TMRVExprNodePtr term = Term();
      // The sign did not start a term, so it is left for the caller.
      if (!term) {
        Restore(at);
        break;
      }
      node->AddChild(minus ? Wrap(std::move(term), doSUB) : std::move(term));
    }
    // When every following term failed, the lone first term is returned instead of a one-child
    // ADD.
    if (node->Children.size() == 1) return std::move(node->Children[0]);
    return node;
  }

  // Unlike Sum, Term nests binary nodes to the left: `a * b / c` becomes DIV(MUL(a, b), c).
  TMRVExprNodePtr Term() {
    TMRVExprNodePtr left = Signed();
    if (!left) return nullptr;
    TDepth depth(*this, 0);  // each `*` or `/` nests the term one level deeper
    // The guard starts at zero levels. Each operator adds one, so a long chain of `*` also counts
    // toward kMaxExprDepth.
    while (IsText("*") || IsText("/")) {
      const TMRVDataOperator op = IsText("*") ? doMUL : doDIV;
      const int32_t at = Pos();
      Next();
      if (AtEnd()) RaiseEnd();
      TMRVExprNodePtr right = Signed();
      if (!right) {
        Restore(at);
        break;
      }
      // Added only once both operands exist. The guard's destructor takes all levels back when the
      // term ends.
      depth.Add();
      auto node = std::make_unique<TMRVExprNodeArithmetic>(op);
      node->AddChild(std::move(left));
      node->AddChild(std::move(right));
      left = std::move(node);
    }
    return left;
  }

  // A leading `+` is dropped. A leading `-` becomes a unary SUB wrapper around the primary.
  TMRVExprNodePtr Signed() {
    if (!(IsText("-") || IsText("+"))) return Primary();
    const bool minus = IsText("-");
    const int32_t at = Pos();
    Next();
    TMRVExprNodePtr f = Primary();
    // The sign is given back when no primary follows, so `-` can still be read as an operator.
    if (!f) {
      Restore(at);
      return nullptr;
    }
    return minus ? Wrap(std::move(f), doSUB) : std::move(f);
  }

  // Returns null, without consuming, for tokens that cannot start a value. Callers then backtrack
  // or report an error.
  TMRVExprNodePtr Primary() {
    switch (T.TokenType) {
      case tktInt:
      case tktFloat: return Number();
      case tktQuotedString: {
        TMRVVariant v(bftVarchar);
        v.SetAsAnsiString(T.Text);
        Next();
        return MakeConst(v);
      }
      case tktParameter: return Parameter();
      case tktLeftParenthesis: {
        // A parenthesised SELECT used as a value must give one column and one row.
        if (NextIsWord(rwSELECT)) return Subquery(true, true);
        const int32_t at = Pos();
        Next();
        TMRVExprNodePtr v = Value();
        // Parentheses that do not close right after a value, as in `(a = 1)`, are rewound here and
        // read as a condition by PrimaryCondition.
        if (v && Is(tktRightParenthesis)) {
          Next();
          return v;
        }
        Restore(at);
        return nullptr;
      }
      case tktString:
        // Operator text such as `*` is not a column name.
        if (IsOperatorText(T.Text)) return nullptr;
        return Column();
      case tktBracketedString: return Column();
      case tktReservedWord:
        // A reserved-word token whose ReservedWord is rwNone is read as a column name.
        if (T.ReservedWord == rwNone) return Column();  // a quoted name that is a reserved word
        return Keyword();
      default: return nullptr;
    }
  }

  // Integers are tried first. Text that is not a 64-bit integer, or a float token, is read as a
  // double with `.` as the decimal separator.
  TMRVExprNodePtr Number() {
    TMRVVariant v;
    int64_t i;
    long double f;
    if (Is(tktInt) && MRVTryStrToInt64(T.Text, i)) {
      // Both bounds are exclusive. 123 becomes Int32, while 2147483647 and -2147483647 become
      // Int64.
      if (i > -2147483647 && i < 2147483647) {
        v.Clear(bftSignedInt32);
        v.SetAsInteger(static_cast<int32_t>(i));
      } else {
        v.Clear(bftSignedInt64);
        v.SetAsInt64(i);
      }
    } else if (MRVTryStrToFloat(T.Text, '.', f) && std::isfinite(static_cast<double>(f))) {
      v.Clear(bftDouble);
      v.SetAsDouble(static_cast<double>(f));
    } else {
      // Also reached for a float token whose value is infinite, such as a mantissa with a huge
      // exponent.
      MRVRaise(errors::ExprUnexpectedToken, T.Text, Line(), Col());
    }
    Next();
    return MakeConst(v);
  }

  // An unbound parameter, or one bound without a type, is an error at parse time.
  TMRVExprNodePtr Parameter() {
    if (!T.ParamValue || T.ParamValue->DataType() == bftUnknown) MRVRaise(errors::ParameterNotBound, T.Text);
    auto c = std::make_unique<TMRVExprNodeConst>(*T.ParamValue);
    // Records which token the value came from. Comparison and Like clear this to -1 when they
    // rewrite the value.
    c->ParamTokenNo = Pos();
    Next();
    return c;
  }

  // A name followed by `(` is an unknown function call, not a column, so null is returned without
  // consuming it.
  TMRVExprNodePtr Column() {
    if (NextIs(tktLeftParenthesis)) return nullptr;
    std::string first = T.Text;
    Next();
    // An unqualified column has an empty table name.
    if (!Is(tktDot)) return std::make_unique<TMRVExprNodeField>("", first);
    Next();
    // After `table.` the name may be a plain, bracketed or reserved-word token, but not operator
    // text.
    if (!(Is(tktString) || Is(tktBracketedString) || Is(tktReservedWord)) || IsOperatorText(T.Text))
      RaiseFound(errors::ExprUnexpectedToken);
    auto node = std::make_unique<TMRVExprNodeField>(first, T.Text);
    Next();
    return node;
  }

  // Reserved words that are not literals, date keywords or known functions return null.
  TMRVExprNodePtr Keyword() {
    const TReservedWord w = T.ReservedWord;
    switch (w) {
      case rwTRUE:
      case rwFALSE: Next(); return MakeBool(w == rwTRUE);
      // NULL is a null Int32 constant. Comparison therefore leaves `col = NULL` as a three-valued
      // comparison instead of rewriting it to IS NULL.
      case rwNULL: Next(); return MakeConst(TMRVVariant(bftSignedInt32));
      case rwDATE:
      case rwTIME:
      case rwTIMESTAMP: return DateLiteral(w);
      case rwCOUNT:
      case rwSUM:
      case rwAVG:
      case rwMIN:
      case rwMAX: return Aggregate(w);
      case rwCASE: return Case();
      case rwCOALESCE: return Coalesce();
      case rwCAST: return Cast();
      case rwUPPER: return TextFunction(doUPPER);
      case rwLOWER: return TextFunction(doLOWER);
      case rwTRIM: return TextFunction(doTRIM);
      case rwLTRIM: return TextFunction(doLTRIM);
      case rwRTRIM: return TextFunction(doRTRIM);
      case rwLENGTH: return TextFunction(doLENGTH);
      case rwSUBSTRING: return Substring();
      case rwPOSITION:
      case rwPOS: return Position();
      case rwTOSTRING:
      case rwTODATE: return DateFormatFunction(w == rwTOSTRING ? doTOSTRING : doTODATE);
      case rwEXTRACT: return Extract();
      case rwSYSDATE:
      case rwNOW:
      case rwCURRENT_TIMESTAMP: Next(); return std::make_unique<TMRVExprNodeDateFunction>(doSYSDATE);
      case rwCURRENT_DATE: Next(); return std::make_unique<TMRVExprNodeDateFunction>(doCURRENT_DATE);
      case rwCURRENT_TIME: Next(); return std::make_unique<TMRVExprNodeDateFunction>(doCURRENT_TIME);
      case rwROWNUM: Next(); return std::make_unique<TMRVExprNodeSystem>(doROWNUM);
      case rwLASTAUTOINC: return LastAutoinc();
      case rwMIMETOBIN: return MimeToBin();
      case rwABS: return NumericFunction(doABS, w);
      case rwACOS: return NumericFunction(doACOS, w);
      case rwASIN: return NumericFunction(doASIN, w);
      case rwATAN: return NumericFunction(doATAN, w);
      case rwCEIL: return NumericFunction(doCEIL, w);
      case rwCOS: return NumericFunction(doCOS, w);
      case rwEXP: return NumericFunction(doEXP, w);
      case rwFLOOR: return NumericFunction(doFLOOR, w);
      case rwLOG: return NumericFunction(doLOG, w);
      case rwPOWER: return NumericFunction(doPOWER, w);
      case rwRAND: return NumericFunction(doRAND, w);
      case rwROUND: return NumericFunction(doROUND, w);
      case rwSIGN: return NumericFunction(doSIGN, w);
      case rwSIN: return NumericFunction(doSIN, w);
      case rwSQR: return NumericFunction(doSQR, w);
      case rwSQRT: return NumericFunction(doSQRT, w);
      default: return nullptr;
    }
  }

  // The keyword must be followed by a quoted ISO string. The constant takes the DATE, TIME or
  // TIMESTAMP type even before parsing succeeds.
  TMRVExprNodePtr DateLiteral(TReservedWord w) {
    Next();
    if (!Is(tktQuotedString)) {
      const TMRVErrorDef& def = w == rwDATE ? errors::ExprDateStringExpected
                                : w == rwTIME ? errors::ExprTimeStringExpected
                                              : errors::ExprTimeStampStringExpected;
      MRVRaise(def, T.Text, Line(), Col());
    }
    TMRVVariant v;
    bool ok;
    if (w == rwDATE) {
      int32_t day = 0;
      ok = MRVTryParseIsoDate(T.Text, day);
      v.Clear(bftDate);
      if (ok) v.SetAsMRVDate(day);
    } else if (w == rwTIME) {
      int32_t ms = 0;
      ok = MRVTryParseIsoTime(T.Text, ms);
      v.Clear(bftTime);
      if (ok) v.SetAsMRVTime(ms);
    } else {
      TMRVDateTime dt;
      ok = MRVTryParseIsoDateTime(T.Text, dt);
      v.Clear(bftDateTime);
      if (ok) v.SetAsMRVDateTime(dt);
    }
    // The shape in the message is HH:MM:SS for TIME and YYYY-MM-DD for both DATE and TIMESTAMP.
    if (!ok) MRVRaise(errors::ExprDateLiteralShape, w == rwTIME ? "HH:MM:SS" : "YYYY-MM-DD", T.Text, Line(), Col());
    Next();
    return MakeConst(v);
  }

  // An argument that must be there: "Argument expected for function" otherwise.
  TMRVExprNodePtr Argument(std::string_view function, bool numeric = false) {
    TDepth depth(*this);  // a numeric argument does not pass through Value()
    // A numeric argument is read by Sum and so cannot contain `||` concatenation.
    TMRVExprNodePtr v = numeric ? Sum() : Value();
    if (!v) RaiseArgument(errors::ExprArgumentExpected, function);
    return v;
  }

  // A DISTINCT is accepted before the parenthesis, inside it, or both.
  TMRVExprNodePtr Aggregate(TReservedWord w) {
    static constexpr TMRVDataOperator ops[] = {doCOUNT, doSUM, doAVG, doMIN, doMAX};
    // Maps the keyword to its operator. Any word other than COUNT, SUM, AVG or MIN gives index 4,
    // which is MAX.
    const TMRVDataOperator op = ops[w == rwCOUNT ? 0 : w == rwSUM ? 1 : w == rwAVG ? 2 : w == rwMIN ? 3 : 4];
    Next();
    bool distinct = Word(rwDISTINCT);
    if (distinct) Next();
    ExpectOpen(errors::ExprAggregateOpenParen);
    // COUNT(*) is a count of rows with no argument. COUNT DISTINCT (*) does not take this path.
    if (op == doCOUNT && !distinct && IsText("*")) {
      Next();
      ExpectClose(errors::ExprCountAllParen);
      return std::make_unique<TMRVExprNodeAggregated>(doCOUNTALL, false);
    }
    // Also covers COUNT(DISTINCT x), where DISTINCT follows the parenthesis.
    if (Word(rwDISTINCT)) {
      distinct = true;
      Next();
    }
    TMRVExprNodePtr arg = Value();
    if (!arg) RaiseArgument(errors::ExprAggregateArgument, MRVDataOperatorName(op));
    ExpectClose(errors::ExprAggregateCloseParen);
    auto node = std::make_unique<TMRVExprNodeAggregated>(op, distinct);
    node->AddChild(std::move(arg));
    return node;
  }

  // Every part is a child of the node. The fields store child indexes. Example: CASE x WHEN 1 THEN
  // 'a' ELSE 'b' END gives children [x, 1, 'a', 'b'], input 0, whens [1], results [2], else 3.
  TMRVExprNodePtr Case() {
    Next();
    auto node = std::make_unique<TMRVExprNodeCase>();
    // The searched form starts with WHEN right after CASE, and its WHEN parts are conditions. The
    // simple form has an input value, and its WHEN parts are values compared with it.
    const bool searched = Word(rwWHEN);
    // Appends a part and returns its index, the last position in Children.
    auto add = [&node](TMRVExprNodePtr n) {
      node->AddChild(std::move(n));
      return static_cast<int32_t>(node->Children.size() - 1);
    };
    // The simple form needs an input value followed by at least one WHEN.
    if (!searched) {
      TMRVExprNodePtr input = Value();
      if (!input) RaiseFound(errors::ExprCaseInputExpected);
      node->FInputExpression = add(std::move(input));
      if (!Word(rwWHEN)) RaiseExpected(errors::ExprCaseWhen, "WHEN");
    }
    while (Word(rwWHEN)) {
      Next();
      TMRVExprNodePtr when = searched ? Condition() : Value();
      if (!when) RaiseFound(searched ? errors::ExprCaseSearchExpected : errors::ExprCaseWhenExpected);
      node->FWhenExpressions.push_back(add(std::move(when)));
      ExpectWord(errors::ExprCaseThen, rwTHEN);
      TMRVExprNodePtr result = Value();
      if (!result) RaiseFound(errors::ExprCaseResultExpected);
      node->FResultExpressions.push_back(add(std::move(result)));
    }
    if (Word(rwELSE)) {
      Next();
      TMRVExprNodePtr e = Value();
      if (!e) RaiseFound(errors::ExprCaseElseExpected);
      node->FElseResultExpression = add(std::move(e));
    }
    ExpectWord(errors::ExprCaseEnd, rwEND);
    return node;
  }

  // COALESCE is built as a CASE node with FIsCoalesceExpression set. Its arguments are its
  // children in order.
  TMRVExprNodePtr Coalesce() {
    Next();
    ExpectOpen(errors::ExprCoalesceOpenParen);
    // The first argument has its own error. Each argument after a comma is mandatory.
    auto node = std::make_unique<TMRVExprNodeCase>();
    node->FIsCoalesceExpression = true;
    TMRVExprNodePtr first = Value();
    if (!first) {
      if (AtEnd()) RaiseEnd();
      MRVRaise(errors::ExprCoalesceArgumentsMissing, Line(), Col());
    }
    node->AddChild(std::move(first));
    while (Is(tktComma)) {
      Next();
      node->AddChild(Argument("COALESCE"));
    }
    ExpectClose(errors::ExprCoalesceCloseParen);
    return node;
  }

  // Both `CAST(x AS type)` and `CAST(x, type)` are accepted.
  TMRVExprNodePtr Cast() {
    Next();
    ExpectOpen(errors::ExprFunctionOpenParen);
    TMRVExprNodePtr v = Argument("CAST");
    // Next() consumes either AS or the comma, whichever was found.
    if (!(Is(tktComma) || Word(rwAS))) RaiseExpected(errors::ExprCastAs, "AS");
    Next();
    if (AtEnd()) RaiseEnd();
    const TMRVTypeKeyword* kw = MRVFindTypeKeyword(T.Text);
    if (kw == nullptr) MRVRaise(errors::ExprCannotConvertToType, "Unknown");
    const TMRVAdvancedFieldType t = kw->AdvancedType;
    // Only the advanced types from aftChar through aftTimeStamp, plus the three memo types, are
    // allowed as targets.
    const bool castable = (t >= aftChar && t <= aftTimeStamp) || t == aftMemo || t == aftFormattedMemo ||
                          t == aftWideMemo;
    if (!castable) MRVRaise(errors::ExprCannotConvertToType, AdvancedFieldTypeName(t));
    Next();
    int32_t size = 0;
    // An optional non-negative size in its own parentheses, as in VARCHAR(20). Its `)` is consumed
    // here, before the closing `)` of CAST.
    if (Is(tktLeftParenthesis)) {
      Next();
      if (!Is(tktInt) || !MRVTryStrToInt32(T.Text, size) || size < 0) RaiseExpected(errors::ExprCastCloseParen, "size");
      Next();
      ExpectClose(errors::ExprCastCloseParen);
    }
    // The closing parenthesis of CAST itself.
    ExpectClose(errors::ExprCastCloseParen);
    auto node = std::make_unique<TMRVExprNodeCast>(t, size);
    node->AddChild(std::move(v));
    return node;
  }

  // One-argument text functions. The keyword's name is kept before Next() so errors can name the
  // function.
  TMRVExprNodePtr TextFunction(TMRVDataOperator op) {
    const std::string name(WordName(T.ReservedWord));
    Next();
    ExpectOpen(errors::ExprFunctionOpenParen);
    TMRVExprNodePtr arg = Value();
    if (!arg) {
      if (AtEnd()) RaiseEnd();
      MRVRaise(errors::ExprStringArgumentExpected, name, T.Text, Line(), Col());
    }
    ExpectClose(errors::ExprFunctionCloseParen);
    auto node = std::make_unique<TMRVExprNodeStringFunction>(op);
    node->AddChild(std::move(arg));
    return node;
  }

  // `SUBSTRING(s FROM a [FOR n])` or the comma form. The arguments become children in that order.
  TMRVExprNodePtr Substring() {
    Next();
    ExpectOpen(errors::ExprFunctionOpenParen);
    auto node = std::make_unique<TMRVExprNodeStringFunction>(doSUBSTRING);
    node->AddChild(Argument("SUBSTRING"));
    if (!(Word(rwFROM) || Is(tktComma))) RaiseExpected(errors::ExprSubstringFrom, "FROM");
    Next();
    node->AddChild(Argument("SUBSTRING"));
    if (Word(rwFOR) || Is(tktComma)) {
      Next();
      node->AddChild(Argument("SUBSTRING"));
    }
    ExpectClose(errors::ExprFunctionCloseParen);
    return node;
  }

  // LASTAUTOINC(table [MEMORY], column): with a session the column is looked up now.
  TMRVExprNodePtr LastAutoinc() {
    Next();
    ExpectOpen(errors::ExprFunctionOpenParen);
    // Table and column names may be plain, quoted, bracketed or reserved-word tokens.
    constexpr TTokenTypes kName{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
    if (!kName.Contains(T.TokenType)) RaiseFound(errors::TableNameExpected);
    auto node = std::make_unique<TMRVExprNodeSystem>(doLASTAUTOINC);
    node->FTableName = T.Text;
    Next();
    // MEMORY after the table name marks an in-memory table.
    if (Word(rwMEMORY)) {
      node->FInMemory = true;
      Next();
    }
    if (!Is(tktComma)) RaiseExpected(errors::ExprFunctionCloseParen, ",");
    Next();
    if (!kName.Contains(T.TokenType)) RaiseFound(errors::ExprLastAutoincColumnExpected);
    node->FColumnName = T.Text;
    Next();
    ExpectClose(errors::ExprFunctionCloseParen);
    node->LSession = LSession;
    node->FQueryInMemory = FInMemory;
    // The column is checked at parse time only when a connected session is known. Otherwise
    // checking waits for the node itself.
    if (LSession != nullptr && LSession->Connected()) node->CheckColumn();
    return node;
  }

  // POSITION and POS share one node, with the searched text first and the text searched in second.
  // The error names "," for POS and "IN" for POSITION.
  TMRVExprNodePtr Position() {
    const std::string name(WordName(T.ReservedWord));
    Next();
    ExpectOpen(errors::ExprFunctionOpenParen);
    auto node = std::make_unique<TMRVExprNodeStringFunction>(doPOS);
    node->AddChild(Argument(name));
    if (!(Word(rwIN) || Is(tktComma))) RaiseExpected(errors::ExprPositionIn, name == "POS" ? "," : "IN");
    Next();
    node->AddChild(Argument(name));
    ExpectClose(errors::ExprFunctionCloseParen);
    return node;
  }

  // The first argument is the value. The format must be a quoted literal, parsed once into the
  // node's TDateFormater.
  TMRVExprNodePtr DateFormatFunction(TMRVDataOperator op) {
    const std::string name(WordName(T.ReservedWord));
    Next();
    ExpectOpen(errors::ExprFunctionOpenParen);
    auto node = std::make_unique<TMRVExprNodeDateFunction>(op);
    node->AddChild(Argument(name));
    // TOSTRING also accepts FROM before the format. TODATE accepts only a comma.
    if (!(Is(tktComma) || (op == doTOSTRING && Word(rwFROM)))) RaiseExpected(errors::ExprFunctionCloseParen, ",");
    Next();
    if (!Is(tktQuotedString))
      RaiseFound(op == doTOSTRING ? errors::ExprToStringFormatExpected : errors::ExprToDateFormatExpected);
    node->DateFormater = std::make_unique<TDateFormater>(T.Text);
    Next();
    ExpectClose(errors::ExprFunctionCloseParen);
    return node;
  }

  TMRVExprNodePtr Extract() {
    Next();
    ExpectOpen(errors::ExprFunctionOpenParen);
    auto node = std::make_unique<TMRVExprNodeDateFunction>(doEXTRACT);
    static constexpr TReservedWord words[] = {rwYEAR, rwMONTH, rwDAY, rwHOUR, rwMINUTE, rwSECOND};
    const auto* it = std::find_if(std::begin(words), std::end(words), [this](TReservedWord w) { return Word(w); });
    if (it == std::end(words)) RaiseExpected(errors::ExprExtractField, "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND");
    // The field is the word's index in `words`: YEAR gives 0 and SECOND gives 5. This order has to
    // match TMRVDateTimeExtractField.
    node->ExtractDateTimeField = static_cast<TMRVDateTimeExtractField>(it - std::begin(words));
    Next();
    ExpectWord(errors::ExprExtractFrom, rwFROM);
    TMRVExprNodePtr v = Value();
    if (!v) RaiseArgument(errors::ExprExtractArgument, "EXTRACT (... FROM ...)");
    node->AddChild(std::move(v));
    ExpectClose(errors::ExprFunctionCloseParen);
    return node;
  }

  // The argument must be a quoted literal. It becomes a text constant child of the blob node.
  TMRVExprNodePtr MimeToBin() {
    Next();
    ExpectOpen(errors::ExprFunctionOpenParen);
    if (!Is(tktQuotedString)) {
      if (AtEnd()) RaiseEnd();
      MRVRaise(errors::ExprStringArgumentExpected, "MIMETOBIN", T.Text, Line(), Col());
    }
    TMRVVariant v(bftVarchar);
    v.SetAsAnsiString(T.Text);
    Next();
    ExpectClose(errors::ExprFunctionCloseParen);
    auto node = std::make_unique<TMRVExprNodeBlob>(doMIMETOBIN);
    node->AddChild(MakeConst(v));
    return node;
  }

  // Arguments are numeric, read by Sum. POWER needs exactly two arguments. ROUND takes an optional
  // second argument and an optional mode word after it.
  TMRVExprNodePtr NumericFunction(TMRVDataOperator op, TReservedWord w) {
    const std::string_view name = WordName(w);
    Next();
    ExpectOpen(errors::ExprFunctionOpenParen);
    auto node = std::make_unique<TMRVExprNodeArithmetic>(op);
    node->AddChild(Argument(name, true));
    if (op == doPOWER) {
      if (!Is(tktComma)) MRVRaise(errors::ExprCommaExpected, Line(), Col());
      Next();
      node->AddChild(Argument(name, true));
    } else if (op == doROUND && Is(tktComma)) {
      Next();
      node->AddChild(Argument(name, true));
      if (Is(tktComma)) {
        Next();
        // The mode must be a reserved word between rwHALFEVEN and rwRNDUP. Its offset from
        // rwHALFEVEN becomes the TMRVRoundMode.
        if (!(Is(tktReservedWord) && T.ReservedWord >= rwHALFEVEN && T.ReservedWord <= rwRNDUP))
          RaiseArgument(errors::ExprRoundMode, name);
        node->FRoundMode = static_cast<TMRVRoundMode>(T.ReservedWord - rwHALFEVEN);
        Next();
      }
    }
    ExpectClose(errors::ExprFunctionCloseParen);
    return node;
  }
};

// ---- the expression ----

namespace {

// Only a boolean AND node counts. An arithmetic or comparison node that carries doAND is not
// split.
bool IsConjunction(const TMRVExprNode& n) {
  return n.Operator == doAND && dynamic_cast<const TMRVExprNodeBoolean*>(&n) != nullptr;
}

// Appends `node` to a conjunction's parts; a conjunction gives its own parts
// instead, at any depth, in their order. Linear in the parts, so a condition
// of tens of thousands of ANDs is split and rebuilt without quadratic time.
void AppendConjuncts(std::vector<TMRVExprNodePtr>& parts, TMRVExprNodePtr node) {
  // A non-conjunction is added whole, even if it contains ANDs deeper inside, for example under OR
  // or NOT.
  if (!IsConjunction(*node)) {
    parts.push_back(std::move(node));
    return;
  }
  // Recursion follows only AND-under-AND, so ((a AND b) AND c) gives a, b, c.
  for (auto& c : node->Children) AppendConjuncts(parts, std::move(c));
}

// Nested ANDs directly under a root AND become children of the root.
void MoveAndNodesToRoot(TMRVExprNode& root) {
  // A root that is not an AND is left as it is.
  if (!IsConjunction(root)) return;
  std::vector<TMRVExprNodePtr> parts;
  parts.reserve(root.Children.size());
  for (auto& c : root.Children) AppendConjuncts(parts, std::move(c));
  root.Children = std::move(parts);
}

// Moves the parts of a conjunction that `take` accepts, in their order, out
// of `parts` into the answer; the others stay in their order.
template <typename Take>
std::vector<TMRVExprNodePtr> TakeParts(std::vector<TMRVExprNodePtr>& parts, Take take) {
  // Every part moves to exactly one of the two lists, and the relative order is kept within each.
  std::vector<TMRVExprNodePtr> taken, kept;
  for (auto& p : parts) (take(*p) ? taken : kept).push_back(std::move(p));
  parts = std::move(kept);
  return taken;
}

}  // namespace

TMRVExpression::TMRVExpression() = default;
TMRVExpression::TMRVExpression(TMRVExprNodePtr root) : FRootExprNode(std::move(root)) {}
TMRVExpression::~TMRVExpression() = default;

// Resets the root first, so a failed parse leaves the expression empty. The parser receives this
// expression's case, partial-key, session and in-memory settings.
void TMRVExpression::ParseForBooleanExpression(TMRVLexer& lexer) {
  FRootExprNode.reset();
  TParser p(lexer, FCaseInsensitive, FPartialKey);
  p.LSession = LSession;
  p.FInMemory = FInMemory;
  if (p.AtEnd()) MRVRaise(errors::ExprEndBoolean, p.Line(), p.Col());
  TMRVExprNodePtr root = p.Condition();
  if (!root) MRVRaise(errors::ExprBooleanExpected, p.T.Text, p.Line(), p.Col());
  // Flattens the root so the split and filter methods below see each conjunct as a direct child.
  MoveAndNodesToRoot(*root);
  FRootExprNode = std::move(root);
}

// Reads through Condition, so a comparison is accepted as a value too. If nothing parses, the root
// is left null without an error.
void TMRVExpression::ParseForValueExpression(TMRVLexer& lexer) {
  FRootExprNode.reset();
  TParser p(lexer, FCaseInsensitive, FPartialKey);
  p.LSession = LSession;
  p.FInMemory = FInMemory;
  if (p.AtEnd()) MRVRaise(errors::ExprEndValue, p.Line(), p.Col());
  FRootExprNode = p.Condition();
}

// The text must begin with a parenthesised SELECT, which becomes the root. No one-column or
// one-row requirement is set.
void TMRVExpression::ParseForRowSubqueryExpression(TMRVLexer& lexer) {
  FRootExprNode.reset();
  TParser p(lexer, FCaseInsensitive, FPartialKey);
  p.LSession = LSession;
  p.FInMemory = FInMemory;
  if (p.AtEnd()) MRVRaise(errors::ExprEndRowSubquery, p.Line(), p.Col());
  if (!(p.Is(tktLeftParenthesis) && p.NextIsWord(rwSELECT)))
    MRVRaise(errors::ExprUnexpectedToken, p.T.Text, p.Line(), p.Col());
  FRootExprNode = p.Subquery(false, false);
}

// Reports failure through its result instead of throwing. The text must be exactly one command,
// fully consumed, with a non-empty result. Any parse error or leftover token gives false with the
// root cleared.
bool TMRVExpression::ParseForDefaultValueExpression(std::string_view defaultValue) {
  try {
    TMRVLexer lexer(defaultValue, nullptr, true);
    // The lexer's GetNextCommand must be called before parsing can start on the command.
    if (lexer.NumCommands() != 1 || !lexer.GetNextCommand()) return false;
    ParseForValueExpression(lexer);
    TToken rest;
    // GetCurrentToken returning true means tokens remain after the value, as in `1 2`.
    if (IsEmpty() || lexer.GetCurrentToken(rest)) {
      FRootExprNode.reset();
      return false;
    }
    return true;
  } catch (const EMRVException&) {
    FRootExprNode.reset();
    return false;
  }
}

// Sets the case and partial-key options before parsing, because the parser copies them into every
// comparison it builds.
void TMRVExpression::ParseForFilter(TMRVCursor& cursor, std::string_view filter, bool caseInsensitive,
                                    bool partialKey) {
  FCaseInsensitive = caseInsensitive;
  FPartialKey = partialKey;
  TMRVLexer lexer(filter, nullptr, true);
  // An empty or blank filter text is an error, not an empty condition.
  if (lexer.NumCommands() == 0) MRVRaise(errors::ExprBlankFilter);
  lexer.GetNextCommand();
  ParseForBooleanExpression(lexer);
  TToken rest;
  // Leftover tokens in this command, or any token in a following command, make the filter invalid.
  // The error reports the first such token's place.
  if (lexer.GetCurrentToken(rest) || (lexer.GetNextCommand() && lexer.GetCurrentToken(rest))) {
    FRootExprNode.reset();
    MRVRaise(errors::ExprUnexpectedToken, rest.Text, rest.LineNum, rest.ColumnNum);
  }
  AssignCursor(cursor);
}

// Builds the condition directly instead of parsing text: one two-valued equality per field, all
// joined by AND.
void TMRVExpression::ParseForLocate(TMRVCursor& cursor, std::string_view fieldNames,
                                    std::span<const TMRVVariant> keyValues, bool caseInsensitive, bool partialKey) {
  std::vector<std::string> names;
  // Splits on `;`, trims each name, and skips empty names. "Name; City;" gives Name and City.
  for (size_t start = 0;;) {
    const size_t end = fieldNames.find(';', start);
    const std::string_view name = MRVTrim(fieldNames.substr(start, end == std::string_view::npos ? end : end - start));
    if (!name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Each remaining name needs exactly one key value.
  if (names.size() != keyValues.size())
    MRVRaise(errors::ExprLocateCountMismatch, static_cast<int32_t>(names.size()),
             static_cast<int32_t>(keyValues.size()));
  FCaseInsensitive = caseInsensitive;
  FPartialKey = partialKey;
  F3ValueLogic = false;
  auto root = std::make_unique<TMRVExprNodeBoolean>(doAND);
  const TMRVFieldDefs& defs = cursor.FieldDefs();
  for (size_t i = 0; i < names.size(); ++i) {
    TMRVVariant value(keyValues[i]);
    const int no = defs.GetDefNumberByName(names[i]);
    // A numeric key for a date or time field is converted to that field's type through
    // SetAsTDateTime. A field name not found in the definitions is left to fail later at binding.
    if (no >= 0 && IsDateTimeType(defs[no].FBaseFieldType) && value.IsNumericDataType()) {
      const double n = value.AsDouble();
      value.Clear(defs[no].FBaseFieldType);
      value.SetAsTDateTime(n);
    }
    auto cmp = std::make_unique<TMRVExprNodeComparison>(doEQ, std::make_unique<TMRVExprNodeField>("", names[i]),
                                                        MakeConst(value));
    cmp->F3ValueLogic = false;
    cmp->FCaseInsensitive = caseInsensitive;
    cmp->FPartialKey = partialKey;
    root->AddChild(std::move(cmp));
  }
  FRootExprNode = std::move(root);
  AssignCursor(cursor);
}

// A single two-valued comparison of one field with `value`, bound to the cursor at once.
void TMRVExpression::ParseForIsAnyRecordMatchCondition(TMRVCursor& cursor, std::string_view fieldName,
                                                       TMRVDataOperator op, const TMRVVariant& value) {
  auto cmp =
      std::make_unique<TMRVExprNodeComparison>(op, std::make_unique<TMRVExprNodeField>("", fieldName), MakeConst(value));
  cmp->F3ValueLogic = false;
  FRootExprNode = std::move(cmp);
  AssignCursor(cursor);
}

// An empty expression gives an unassigned variant. With trueFalseNullLogic false, a null result
// becomes FALSE.
TMRVVariant TMRVExpression::GetValue(bool trueFalseNullLogic) {
  if (!FRootExprNode) return TMRVVariant();
  const TMRVVariant& v = FRootExprNode->GetDataValue();
  if (v.IsNull() && !trueFalseNullLogic) {
    TMRVVariant f(bftLogical);
    f.SetAsBoolean(false);
    return f;
  }
  return v;
}

// Unlike GetValue, this raises on an empty expression. The reference points into the root node's
// own value.
const TMRVVariant& TMRVExpression::Evaluate() {
  if (!FRootExprNode) MRVRaise(errors::ExprValueIsNull);
  return FRootExprNode->GetDataValue();
}

// NULL counts as not satisfied.
bool TMRVExpression::GetResult() {
  const TMRVVariant& v = Evaluate();
  return !v.IsNull() && v.AsBoolean();
}

// The data type, size and precision come from the root node. An empty expression gives aftUnknown
// and zeros.
TMRVAdvancedFieldType TMRVExpression::GetDataType() {
  return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}
int32_t TMRVExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }
int32_t TMRVExpression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

bool TMRVExpression::IsAggregated() const { return FRootExprNode && FRootExprNode->IsAggregated(); }
bool TMRVExpression::IsAggregatedCountAll() const { return FRootExprNode && FRootExprNode->IsAggregatedCountAll(); }
void TMRVExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}
void TMRVExpression::Accumulate() {
  if (FRootExprNode) FRootExprNode->Accumulate();
}
void TMRVExpression::SetCountAll(int64_t recordCount) {
  if (FRootExprNode) FRootExprNode->SetCountAll(recordCount);
}

// Runs after fields are bound, so constant types can be adjusted to the types of the fields they
// meet.
void TMRVExpression::BindDone() {
  if (FRootExprNode) FRootExprNode->AdjustConstTypes();
}

// Binds the fields and then adjusts constant types. Callers with their own source use this
// directly.
void TMRVExpression::AssignFieldSource(TMRVExprFieldSource* source) {
  if (FRootExprNode) FRootExprNode->AssignFieldSource(source);
  BindDone();
}

// The cursor source is owned by the expression. A new call replaces it, and the previous source is
// destroyed only after the tree is bound to the new one.
void TMRVExpression::AssignCursor(TMRVCursor& cursor) {
  FOwnedSource = std::make_unique<TMRVCursorFieldSource>(cursor);
  AssignFieldSource(FOwnedSource.get());
}

void TMRVExpression::SetSubqueryRunner(TMRVSubqueryRunner* runner) {
  if (FRootExprNode) FRootExprNode->AssignSubqueryRunner(runner);
}

void TMRVExpression::AssignCursorBuffer(const uint8_t* buffer) {
  if (FRootExprNode) FRootExprNode->AssignCursorBuffer(buffer);
}

// An AND node left with no children also counts as empty.
bool TMRVExpression::IsEmpty() const {
  return !FRootExprNode ||
         (dynamic_cast<TMRVExprNodeBoolean*>(FRootExprNode.get()) != nullptr && FRootExprNode->Children.empty());
}

bool TMRVExpression::IsField() const { return dynamic_cast<TMRVExprNodeField*>(FRootExprNode.get()) != nullptr; }

void TMRVExpression::GetFieldInfo(std::string& tableName, std::string& fieldName) const {
  auto* f = dynamic_cast<TMRVExprNodeField*>(FRootExprNode.get());
  if (f == nullptr) MRVRaise(errors::ExprNodeNotField);
  tableName = f->FTableName;
  fieldName = f->FFieldName;
}

// True when the root is a field, or when any direct child of the root is a field. Deeper nodes are
// not examined.
bool TMRVExpression::IsFieldsExpression() const {
  if (IsField()) return true;
  if (!FRootExprNode) return false;
  return std::any_of(FRootExprNode->Children.begin(), FRootExprNode->Children.end(),
                     [](const TMRVExprNodePtr& c) { return dynamic_cast<TMRVExprNodeField*>(c.get()) != nullptr; });
}

bool TMRVExpression::RefersToFields() const { return FRootExprNode && FRootExprNode->RefersToFields(); }

// The first node simply becomes the root. After that the root is made an AND, and nested ANDs are
// flattened, so the expression stays one flat conjunction.
void TMRVExpression::AddNode(TMRVExprNodePtr node) {
  if (!FRootExprNode) {
    FRootExprNode = std::move(node);
    return;
  }
  if (!(FRootExprNode->Operator == doAND && dynamic_cast<TMRVExprNodeBoolean*>(FRootExprNode.get()))) {
    auto root = std::make_unique<TMRVExprNodeBoolean>(doAND);
    root->AddChild(std::move(FRootExprNode));
    FRootExprNode = std::move(root);
  }
  FRootExprNode->AddChild(std::move(node));
  MoveAndNodesToRoot(*FRootExprNode);
}

// Moves the whole tree of `expr`, leaving it empty.
void TMRVExpression::AddAndMoveNodesFromExpression(TMRVExpression& expr) {
  if (expr.FRootExprNode) AddNode(std::move(expr.FRootExprNode));
}

// ---- the table engine's services ----

// ---- placing the expression on relational operators ----

namespace {

// Whether every column reference passes `canBind`. Constants and functions without columns pass.
// Past four times kMaxExprDepth the answer is false, so a too-deep tree is never placed.
bool NodeCanBeAssigned(const TMRVExprNode& node, const TMRVExpression::TMRVColumnTest& canBind, bool allowAggregates,
                       int32_t depth) {
  if (depth > kMaxExprDepth * 4) return false;
  // A subquery's own columns are its own business; the outer columns it
  // refers to (its children, once its statement has prepared it) decide.
  if (dynamic_cast<const TMRVExprNodeSubquery*>(&node) != nullptr) {
    return std::all_of(node.Children.begin(), node.Children.end(),
                       [&](const auto& c) { return NodeCanBeAssigned(*c, canBind, allowAggregates, depth + 1); });
  }
  // A field answers for itself. A field has no children to check.
  if (const auto* f = dynamic_cast<const TMRVExprNodeField*>(&node)) return canBind(f->FTableName, f->FFieldName);
  // An aggregate node may be placed only where allowAggregates is set.
  if (node.IsAggregated() && dynamic_cast<const TMRVExprNodeAggregated*>(&node) != nullptr && !allowAggregates)
    return false;
  for (const auto& c : node.Children)
    if (!NodeCanBeAssigned(*c, canBind, allowAggregates, depth + 1)) return false;
  return true;
}

// An aggregate is usable whatever columns it reads. Outside aggregates, every column must be a
// grouping column.
bool NodeUsableInGroupBy(const TMRVExprNode& node, const TMRVExpression::TMRVColumnTest& isGroupColumn,
                         int32_t depth) {
  if (depth > kMaxExprDepth * 4) return false;
  if (dynamic_cast<const TMRVExprNodeAggregated*>(&node) != nullptr) return true;
  if (const auto* f = dynamic_cast<const TMRVExprNodeField*>(&node)) return isGroupColumn(f->FTableName, f->FFieldName);
  for (const auto& c : node.Children)
    if (!NodeUsableInGroupBy(*c, isGroupColumn, depth + 1)) return false;
  return true;
}

// Gives `table.field`, or just `field` when the table is empty.
std::string QualifiedName(const TMRVExprNodeField& f) {
  return f.FTableName.empty() ? f.FFieldName : f.FTableName + "." + f.FFieldName;
}

}  // namespace

bool TMRVExpression::CanBeAssigned(const TMRVColumnTest& canBind, bool allowAggregates) const {
  return FRootExprNode != nullptr && NodeCanBeAssigned(*FRootExprNode, canBind, allowAggregates, 0);
}

bool TMRVExpression::CanBeUsedInGroupBy(const TMRVColumnTest& isGroupColumn) const {
  return FRootExprNode != nullptr && NodeUsableInGroupBy(*FRootExprNode, isGroupColumn, 0);
}

// Moves what can be placed into a new expression and keeps the rest. A non-conjunction root moves
// whole or stays whole.
std::unique_ptr<TMRVExpression> TMRVExpression::ExtractAssignable(const TMRVColumnTest& canBind,
                                                                  bool allowAggregates) {
  auto taken = std::make_unique<TMRVExpression>();
  if (FRootExprNode == nullptr) return taken;
  if (!IsConjunction(*FRootExprNode)) {
    if (NodeCanBeAssigned(*FRootExprNode, canBind, allowAggregates, 0)) taken->FRootExprNode = std::move(FRootExprNode);
    return taken;
  }
  auto& parts = FRootExprNode->Children;
  std::vector<TMRVExprNodePtr> assignable =
      TakeParts(parts, [&](const TMRVExprNode& n) { return NodeCanBeAssigned(n, canBind, allowAggregates, 0); });
  // When every conjunct was taken, this expression becomes empty instead of an AND with no
  // children.
  if (parts.empty()) FRootExprNode.reset();
  // One taken part becomes the root by itself. Several taken parts are joined under a new flat
  // AND.
  if (assignable.size() == 1) {
    taken->FRootExprNode = std::move(assignable[0]);
  } else if (!assignable.empty()) {
    auto root = std::make_unique<TMRVExprNodeBoolean>(doAND);
    for (auto& p : assignable) AppendConjuncts(root->Children, std::move(p));
    taken->FRootExprNode = std::move(root);
  }
  return taken;
}

int32_t TMRVExpression::ExtractJoinConditions(const TMRVColumnTest& inFirst, const TMRVColumnTest& inSecond,
                                              std::vector<std::string>& fieldList1,
                                              std::vector<std::string>& fieldList2) {
  // An equality of two columns, one of each input: the pair, first input first.
  auto joinPair = [&](const TMRVExprNode& n, std::string& a, std::string& b) {
    // Only an unquantified two-column `=` qualifies. `A.x = B.y + 1` or `A.x = ANY (...)` does
    // not.
    if (n.Operator != doEQ || n.Children.size() != 2) return false;
    const auto* cmp = dynamic_cast<const TMRVExprNodeComparison*>(&n);
    if (cmp == nullptr || cmp->FQuantifier != qUNDEFINED) return false;
    const auto* l = dynamic_cast<const TMRVExprNodeField*>(n.Children[0].get());
    const auto* r = dynamic_cast<const TMRVExprNodeField*>(n.Children[1].get());
    if (l == nullptr || r == nullptr) return false;
    // Whichever side belongs to the first input goes to `a`. With A first, `B.k = A.k` gives a =
    // "A.k" and b = "B.k".
    if (inFirst(l->FTableName, l->FFieldName) && inSecond(r->FTableName, r->FFieldName)) {
      a = QualifiedName(*l);
      b = QualifiedName(*r);
      return true;
    }
    if (inFirst(r->FTableName, r->FFieldName) && inSecond(l->FTableName, l->FFieldName)) {
      a = QualifiedName(*r);
      b = QualifiedName(*l);
      return true;
    }
    return false;
  };
  // Returns the number of pairs appended, and removes those conditions from the expression.
  if (FRootExprNode == nullptr) return 0;
  std::string a, b;
  if (!IsConjunction(*FRootExprNode)) {
    if (!joinPair(*FRootExprNode, a, b)) return 0;
    fieldList1.push_back(a);
    fieldList2.push_back(b);
    FRootExprNode.reset();
    return 1;
  }
  int32_t count = 0;
  // The predicate records each pair as TakeParts accepts it, so the lists follow the conjunction's
  // order.
  TakeParts(FRootExprNode->Children, [&](const TMRVExprNode& n) {
    if (!joinPair(n, a, b)) return false;
    fieldList1.push_back(a);
    fieldList2.push_back(b);
    ++count;
    return true;
  });
  if (FRootExprNode->Children.empty()) FRootExprNode.reset();
  return count;
}

// Binds the tree to a buffer only when the buffer changes. Quick tests are sought once, at the
// first evaluation, after fields are bound to a layout.
bool TMRVExprFilter::Evaluate(TMRVBaseCursor& cursor, const uint8_t* recordBuffer) {
  (void)cursor;
  // A scan hands the same buffer record after record: the columns stay bound to it.
  if (!FBound || recordBuffer != FBoundBuffer) {
    FExpr->AssignCursorBuffer(recordBuffer);
    FBoundBuffer = recordBuffer;
    if (!FBound) FindQuickTests();
    FBound = true;
  }
  // When the quick path cannot decide, the full expression gives the answer.
  if (FQuick) {
    bool answered = false;
    const bool passes = QuickResult(recordBuffer, answered);
    if (answered) return passes;
  }
  return FExpr->GetResult();
}

// Quick tests are used only when every conjunct qualifies. The first unsuitable part returns with
// FQuick false, so no partial set is used.
void TMRVExprFilter::FindQuickTests() {
  FQuick = false;
  FQuickTests.clear();
  TMRVExprNode* root = FExpr->Root();
  if (root == nullptr) return;
  std::vector<TMRVExprNode*> parts;
  // The parts are the root's direct children when the root is a boolean AND, and the root alone
  // otherwise.
  if (root->Operator == doAND && dynamic_cast<TMRVExprNodeBoolean*>(root) != nullptr) {
    for (auto& child : root->Children) parts.push_back(child.get());
  } else {
    parts.push_back(root);
  }
  // Types stored as fixed-size values in the record. Text, memo and blob columns never qualify.
  const auto fixedSize = [](TMRVBaseFieldType t) {
    return IsIntegerType(t) || IsFloatType(t) || t == bftCurrency || t == bftDate || t == bftTime ||
           t == bftDateTime;
  };
  for (TMRVExprNode* part : parts) {
    auto* cmp = dynamic_cast<TMRVExprNodeComparison*>(part);
    // A part must be an unquantified comparison with two operands and one of the six comparison
    // operators.
    if (cmp == nullptr || cmp->FQuantifier != qUNDEFINED || cmp->Children.size() != 2) return;
    switch (cmp->Operator) {
      case doEQ: case doNE: case doLT: case doLE: case doGT: case doGE: break;
      default: return;
    }
    auto* field = dynamic_cast<TMRVExprNodeField*>(cmp->Children[0].get());
    const TMRVExprNode* constant = cmp->Children[1].get();
    bool constantFirst = false;
    // The column may be on either side. ConstantFirst keeps the original order for the comparison.
    if (field == nullptr) {
      field = dynamic_cast<TMRVExprNodeField*>(cmp->Children[1].get());
      constant = cmp->Children[0].get();
      constantFirst = true;
    }
    if (field == nullptr || dynamic_cast<const TMRVExprNodeConst*>(constant) == nullptr) return;
    // The field must be bound to a layout and its number must be within it.
    if (field->LLayout == nullptr || field->FFieldNo < 0 || field->FFieldNo >= field->LLayout->FieldCount()) return;
    const TMRVFieldSlot& slot = field->LLayout->Field(field->FFieldNo);
    // The slot's type must equal the field's base type, so the raw bytes at MemoryOffset can be
    // compared directly.
    if (slot.DataType != field->FBaseFieldType || !fixedSize(slot.DataType)) return;
    FQuickTests.push_back({cmp, constant, field->FFieldNo, slot.MemoryOffset, slot.MemorySize, slot.DataType,
                           constantFirst});
  }
  FQuick = !FQuickTests.empty();
}

bool TMRVExprFilter::QuickResult(const uint8_t* recordBuffer, bool& answered) const {
  answered = false;
  // Checked first for every test: a constant of another type than its column
  // leaves the answer to the expression.
  for (const TQuickTest& t : FQuickTests) {
    const TMRVVariant& c = t.Constant->Value;
    // A non-null constant whose type or size differs from its column's makes a raw comparison
    // meaningless, so the expression is left to decide. A null constant passes this check.
    if (!c.IsNull() && (c.DataType() != t.Type || c.DataSize() != t.Size)) return false;
  }
  answered = true;
  for (const TQuickTest& t : FQuickTests) {
    // A condition with a positive FExtracted count is skipped.
    if (t.Node->FExtracted > 0) continue;
    // The column is read straight from the record bytes, with its null flag from the layout.
    const TMRVValueRef column{recordBuffer + t.Offset, t.Size, t.Type, TMRVRecordLayout::IsNull(recordBuffer, t.FieldNo)};
    const TMRVValueRef constant = t.Constant->Value.Ref();
    // A size of -1 makes CompareValues compare the whole values. Keeping the constant first when
    // it was written first keeps `<` and `>` as written.
    TMRVCompareResult r = t.ConstantFirst ? CompareValues(constant, column, -1, false)
                                          : CompareValues(column, constant, -1, false);
    // As the comparison node answers: with two-valued logic NULL sorts first
    // and equals NULL; with three it satisfies no operator, and the
    // conjunction is then not true either.
    if (!t.Node->F3ValueLogic) {
      if (r == cmprLeftNull) r = cmprLower;
      else if (r == cmprRightNull) r = cmprGreater;
      else if (r == cmprBothNull) r = cmprEqual;
    }
    if (!MRVCompareSatisfies(t.Node->Operator, r, t.Node->F3ValueLogic)) return false;
  }
  return true;
}

// A non-conjunction root can only be node 0. An out-of-range number or a part that is not a
// comparison gives null.
TMRVExprNodeComparison* TMRVExprFilter::ConditionNode(int32_t nodeNo) const {
  TMRVExprNode* root = FExpr->Root();
  if (root == nullptr) return nullptr;
  const bool conjunction = root->Operator == doAND && dynamic_cast<TMRVExprNodeBoolean*>(root) != nullptr;
  // A non-conjunction root can be asked for only as node 0.
  if (!conjunction) return nodeNo == 0 ? dynamic_cast<TMRVExprNodeComparison*>(root) : nullptr;
  if (nodeNo < 0 || static_cast<size_t>(nodeNo) >= root->Children.size()) return nullptr;
  return dynamic_cast<TMRVExprNodeComparison*>(root->Children[static_cast<size_t>(nodeNo)].get());
}

// Lists comparisons of a bound field with a non-null constant as field conditions. NE and
// quantified comparisons are skipped.
void TMRVExprFilter::GetFieldConditions(std::vector<TMRVFieldCondition>& conditions) const {
  TMRVExprNode* root = FExpr->Root();
  if (root == nullptr) return;
  const size_t count = (root->Operator == doAND && dynamic_cast<TMRVExprNodeBoolean*>(root)) ? root->Children.size() : 1;
  for (size_t i = 0; i < count; ++i) {
    TMRVExprNodeComparison* cmp = ConditionNode(static_cast<int32_t>(i));
    // `<>` gives no usable range and is never listed.
    if (cmp == nullptr || cmp->FQuantifier != qUNDEFINED || cmp->Operator == doNE) continue;
    auto* lf = dynamic_cast<TMRVExprNodeField*>(cmp->Children[0].get());
    auto* rf = dynamic_cast<TMRVExprNodeField*>(cmp->Children[1].get());
    auto* lc = dynamic_cast<TMRVExprNodeConst*>(cmp->Children[0].get());
    auto* rc = dynamic_cast<TMRVExprNodeConst*>(cmp->Children[1].get());
    TMRVExprNodeField* field = lf && rc ? lf : rf && lc ? rf : nullptr;
    TMRVExprNodeConst* constant = lf && rc ? rc : rf && lc ? lc : nullptr;
    // A field that is not bound, or a null constant, gives no condition.
    if (field == nullptr || field->FFieldNo < 0 || constant->Value.IsNull()) continue;
    // The operator is read with the field on the left. `5 < Qty` becomes Qty > 5, which is
    // scGreater.
    const TMRVDataOperator op = field == lf ? cmp->Operator : Mirror(cmp->Operator);
    // With two-valued logic a NULL field passes `<` and `<=`: no bound may skip it.
    if (!cmp->F3ValueLogic && (op == doLT || op == doLE)) continue;
    TMRVFieldCondition c;
    c.FieldNo = field->FFieldNo;
    // Anything not EQ, LT, GT or LE here is GE, as NE was skipped above.
    c.Condition = op == doEQ ? scEqual : op == doLT ? scLower : op == doGT ? scGreater : op == doLE ? scLowerEqual
                                                                                            : scGreaterEqual;
    c.Value = constant->Value;
    c.CaseInsensitive = cmp->FCaseInsensitive;
    c.PartialCompare = cmp->FPartialKey;
    // Numbers the part by its position in the conjunction. ExtractCondition and ReturnCondition
    // take this same number.
    c.NodeNo = static_cast<int32_t>(i);
    conditions.push_back(std::move(c));
  }
}

// Counts how many times the condition was taken away. While the count is positive, the quick path
// skips it.
void TMRVExprFilter::ExtractCondition(int32_t nodeNo) {
  if (TMRVExprNodeComparison* c = ConditionNode(nodeNo)) ++c->FExtracted;
}

// Never lowers the count below zero. An unknown node number is ignored.
void TMRVExprFilter::ReturnCondition(int32_t nodeNo) {
  if (TMRVExprNodeComparison* c = ConditionNode(nodeNo); c && c->FExtracted > 0) --c->FExtracted;
}

namespace {

// Adapts a parsed expression to the value-expression interface and owns it. Each call to Evaluate
// copies the current result into `result`.
class TMRVExprValueExpression : public TMRVValueExpression {
 public:
  explicit TMRVExprValueExpression(std::unique_ptr<TMRVExpression> expr) : FExpr(std::move(expr)) {}
  bool RefersToFields() const override { return FExpr->RefersToFields(); }
  void Evaluate(TMRVVariant& result) override { result = FExpr->Evaluate(); }

 private:
  std::unique_ptr<TMRVExpression> FExpr;
};

// Gives null when the default text does not parse, or when it is a bare non-text literal.
// Otherwise it gives an evaluable expression.
class TMRVExprDefaultValueParser : public TMRVDefaultValueParser {
 public:
  std::unique_ptr<TMRVValueExpression> ParseDefaultValue(const TMRVVariant& text) override {
    auto expr = std::make_unique<TMRVExpression>();
    if (!expr->ParseForDefaultValueExpression(text.AsAnsiString())) return nullptr;
    // A plain literal ('007', '1.5', '-3') is the stored text itself: read as
    // a number it would lose its zeros or take the locale's decimal comma.
    // A quoted literal ("abc", as CREATE TABLE stores DEFAULT 'abc') is read:
    // its value is the text without the quotes.
    const TMRVExprNode* root = expr->Root();
    // `-3` parses as a unary minus over 3, so one minus level is stripped before the literal test.
    if (root->Operator == doSUB && root->Children.size() == 1) root = root->Children[0].get();
    const auto* literal = dynamic_cast<const TMRVExprNodeConst*>(root);
    if (literal != nullptr && !literal->Value.IsStringDataType()) return nullptr;
    return std::make_unique<TMRVExprValueExpression>(std::move(expr));
  }
};

// Parses filter text against a cursor and hands the expression to a TMRVExprFilter. Parse errors
// propagate to the caller as exceptions.
class TMRVExprFilterParser : public TMRVFilterParser {
 public:
  std::unique_ptr<TMRVFilterExpression> ParseFilter(TMRVCursor& cursor, std::string_view filterText,
                                                    bool caseInsensitive, bool partialKey) override {
    auto expr = std::make_unique<TMRVExpression>();
    expr->ParseForFilter(cursor, filterText, caseInsensitive, partialKey);
    return std::make_unique<TMRVExprFilter>(std::move(expr));
  }
};

}  // namespace

// The parser objects are function-local statics, so the registered pointers stay valid for the
// rest of the program. Calling this again registers the same objects again.
void MRVInstallExpressionEvaluator() {
  static TMRVExprDefaultValueParser defaultValueParser;
  static TMRVExprFilterParser filterParser;
  MRVSetDefaultValueParser(&defaultValueParser);
  MRVSetFilterParser(&filterParser);
}

}  // namespace veltrane
