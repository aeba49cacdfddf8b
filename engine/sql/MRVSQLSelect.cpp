/*
 * Parses SELECT blocks and query expressions built with UNION, EXCEPT/MINUS and INTERSECT, builds
 * their operator trees, and runs subqueries that appear inside expressions. TMRVSQLSelect::Parse
 * fills one block (select list, FROM references, WHERE, GROUP BY, HAVING and ORDER BY). Its
 * BuildAOTree turns the FROM into joins, moves conditions into operators, and adds grouping,
 * result fields, order, a top-count operator and a copy wrapper. TMRVSQLUnion parses a tree of
 * blocks and combines their trees. TMRVSQLCursorCommand executes a built tree under shared table
 * locks, may copy the result INTO a table, and keeps the tree with parameter slots for a rerun.
 */
#include "sql/MRVSQLSelect.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>

#include "base/MRVExcept.h"
#include "base/MRVStrUtils.h"
#include "base/MRVSystem.h"
#include "core/MRVNameSet.h"
#include "sql/MRVSQLAOErrors.h"
#include "sql/MRVSQLSelectErrors.h"

namespace veltrane {

// Counts every subquery parse done by the runners, across all statements; tests can watch it to
// see whether a kept query was reused.
std::atomic<int64_t> TMRVSQLSelect::SubqueryParses{0};

namespace {

constexpr TTokenTypes kNameTokens{tktString, tktQuotedString, tktBracketedString};
// Table names may also be reserved words or parameters, unlike the plain name tokens above.
constexpr TTokenTypes kTableNameTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
// The first sort item may be a parameter, but an item after a comma may not (kSortNextTokens lacks
// tktParameter); a qualified name after a dot may be one again.
constexpr TTokenTypes kSortFirstTokens{tktString,         tktQuotedString, tktBracketedString, tktInt,
                                       tktReservedWord, tktParameter};
constexpr TTokenTypes kSortNextTokens{tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord};
constexpr TTokenTypes kSortQualifiedTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                           tktParameter};

// The lexer gives "*" as a tktString token, so the star is recognised by its text.
bool IsStar(const TToken& t) { return t.TokenType == tktString && t.Text == "*"; }

// A qualifier and a name as one name of a TMRVNameSet (a repeat alias,
// added at its end, keeps the qualifier).
std::string QualifiedName(std::string_view table, std::string_view name) {
  // The NUL byte keeps the parts apart: table "ab" with field "c" and table "a" with field "bc"
  // give different names.
  return std::string(table) + '\0' + std::string(name);
}

// A bare word that can be an alias: a name, not an operator.
bool IsAliasWord(const TToken& t) {
  // Quoted and bracketed names are always aliases; a bare word must begin with a letter, an
  // underscore or a byte of 0x80 or above, so "+" or "1" never is. Reserved words arrive as
  // tktReservedWord, so they are refused here.
  if (t.TokenType == tktQuotedString || t.TokenType == tktBracketedString) return true;
  if (t.TokenType != tktString || t.Text.empty()) return false;
  const auto c = static_cast<unsigned char>(t.Text[0]);
  return std::isalpha(c) != 0 || c == '_' || c >= 0x80;
}

// Calls `f` on every node slot of the tree below (and including) `slot`;
// subqueries are their own queries, so their insides are not visited.
void WalkSlots(TMRVExprNodePtr& slot, const std::function<void(TMRVExprNodePtr&)>& f, int32_t depth = 0) {
  // The depth cap ends the walk quietly; nodes deeper than kMaxExprDepth * 4 levels are not
  // visited.
  if (!slot || depth > kMaxExprDepth * 4) return;
  f(slot);
  // `f` may reset or replace the slot, so the slot is checked again before its children are read.
  if (!slot || dynamic_cast<TMRVExprNodeSubquery*>(slot.get()) != nullptr) return;
  for (auto& c : slot->Children) WalkSlots(c, f, depth + 1);
}

// The same over the nodes of an expression (the root cannot be replaced).
void WalkNodes(TMRVExpression& e, const std::function<void(TMRVExprNode&)>& f) {
  // The root is passed by reference because it cannot be swapped; only slots below it go through
  // WalkSlots.
  if (e.Root() == nullptr) return;
  TMRVExprNode& root = *e.Root();
  f(root);
  if (dynamic_cast<TMRVExprNodeSubquery*>(&root) != nullptr) return;
  for (auto& c : root.Children) WalkSlots(c, [&](TMRVExprNodePtr& s) { f(*s); });
}

// ("t", "a") gives "t.a"; an empty table gives just "a".
std::string Qualified(std::string_view table, std::string_view field) {
  return table.empty() ? std::string(field) : std::string(table) + "." + std::string(field);
}

bool HasColumn(TMRVAO& ao, std::string_view table, std::string_view field) {
  std::vector<int32_t> n;
  // FieldExists returns the number of matching columns, so any match, even an ambiguous one,
  // counts as having the column.
  return ao.FieldExists(field, table, false, n) > 0;
}

// Puts a table-expression operator above `child`, so that result fields, aliases or sorting set
// later apply to the wrapper and not to the child.
std::unique_ptr<TMRVAO> Wrap(std::unique_ptr<TMRVAO> child) {
  return std::make_unique<TMRVAOTableExpr>(std::move(child));
}

}  // namespace

// ---- subquery runner ----

// Runs the subqueries of one SELECT block's expressions. A prepared node
// carries, as its children, the outer columns its query refers to; they are
// bound where the node's condition is placed, and their values replace those
// columns in the subquery as constants. A correlated subquery is read and
// built once: when its query is a single table read with its condition (the
// table leaf is the result, nothing is copied) and each outer column stands
// as an operand of a plain comparison, the query is kept after its first run
// and every later run only puts the outer row's values into those constants
// and reads the table again. Any other query is read and built anew at
// every run.
class TMRVSubqueryRunnerImpl final : public TMRVSubqueryRunner {
 public:
  TMRVSubqueryRunnerImpl(TMRVSQLQueryContext& query, int32_t nesting) : FQuery(query), FNesting(nesting) {}

  // Parses the subquery once from a copy of its tokens, only to learn which fields are outer
  // columns: those no source of its own blocks has, but outerHas confirms. Each such (table,
  // field) pair is listed once and becomes a child field node of the subquery node, in list order,
  // so Run can read child k as outer column k.
  void Prepare(TMRVExprNodeSubquery& node, const TMRVExpression::TMRVColumnTest& outerHas) {
    // A node prepared again loses its kept query, whose constants were laid out for the earlier
    // preparation.
    FKept.erase(&node);
    auto lex = CopyTokens(node);
    auto q = MRVNewQuery(*lex, FQuery, FNesting + 1);
    ++TMRVSQLSelect::SubqueryParses;
    // operator[] creates the list the first time this node is prepared.
    std::vector<std::pair<std::string, std::string>>& refs = FOuter[&node];
    for (TMRVSQLSelect* block : q->Blocks()) {
      std::vector<std::unique_ptr<TMRVAO>> sources;
      // Sources are built with unapplied conditions allowed; they serve only the column tests
      // below.
      for (TMRVTableReference& ref : block->FromTables) sources.push_back(block->ReferenceOperator(ref, FQuery, true));
      auto innerHas = [&](std::string_view t, std::string_view f) {
        return std::any_of(sources.begin(), sources.end(), [&](auto& s) { return HasColumn(*s, t, f); });
      };
      block->ForEachExpression([&](TMRVExpression& e) {
        WalkNodes(e, [&](TMRVExprNode& n) {
          auto* f = dynamic_cast<TMRVExprNodeField*>(&n);
          // An inner column always wins: a name the subquery's own tables have stays inner even
          // when the outer query has it too.
          if (f == nullptr || innerHas(f->FTableName, f->FFieldName) || !outerHas(f->FTableName, f->FFieldName)) return;
          for (const auto& r : refs)
            if (MRVSameName(r.first, f->FTableName) && MRVSameName(r.second, f->FFieldName)) return;
          refs.emplace_back(f->FTableName, f->FFieldName);
        });
      });
    }
    // Example: in "... WHERE b.x = a.y", where only the outer query has table a, refs is
    // [("a","y")]; the node gets one child a.y, which the outer block evaluates for each of its
    // rows.
    for (const auto& r : refs) node.AddChild(std::make_unique<TMRVExprNodeField>(r.first, r.second));
  }

  // Reads the outer row's values from the node's children, in the same order as the refs, then
  // either refills a kept query or parses, substitutes and runs a new one.
  void Run(const TMRVExprNodeSubquery& node, TMRVSubqueryResult& result) override {
    auto it = FOuter.find(&node);
    const bool correlated = it != FOuter.end() && !it->second.empty();
    std::vector<TMRVVariant> values;
    if (correlated) {
      // Bounded by both sizes, so a node with fewer children than refs gives fewer values; valueOf
      // below then falls back to a NULL variant.
      for (size_t k = 0; k < it->second.size() && k < node.Children.size(); ++k)
        values.push_back(node.Children[k]->GetDataValue());
      result.Correlated = true;
    }
    auto kept = FKept.find(&node);
    if (kept != FKept.end()) {
      // The kept query with this row's values.
      for (const TOuterSlot& slot : kept->second.Slots) slot.Node->Value.Assign(values.at(slot.Ref), true);
      TMRVSQLUnion& query = *kept->second.Query;
      query.RootAO()->ResultCursor().DisableRecordBitmap();
      ReadLiveRows(query, result);
      return;
    }
    auto lex = CopyTokens(node);
    auto q = MRVNewQuery(*lex, FQuery, FNesting + 1);
    ++TMRVSQLSelect::SubqueryParses;
    std::vector<TOuterSlot> slots;
    // Keeping is possible only for a correlated query with one block; Substitute can still turn
    // this off.
    bool rebindable = correlated && q->Blocks().size() == 1;
    if (correlated) {
      auto valueOf = [&](size_t k) {
        return std::make_unique<TMRVExprNodeConst>(k < values.size() ? values[k] : TMRVVariant());
      };
      for (TMRVSQLSelect* block : q->Blocks()) Substitute(*block, it->second, valueOf, slots, rebindable);
    }
    // A query that can be kept reads its table in place (a live view), not
    // through a copy made at every run.
    bool readOnly = true;
    // requestLive is true only for a query that may be kept, so its root can be the table leaf
    // itself rather than a copy; the readOnly it writes is not used.
    q->ExecSQL(FQuery, false, rebindable, readOnly, nullptr, nullptr);
    TMRVAO& root = *q->RootAO();
    // Kept only when the root is a table leaf; the lexer is kept with it because the query's
    // tokens live there.
    if (rebindable && dynamic_cast<TMRVAOTable*>(&root) != nullptr) {
      ReadLiveRows(*q, result);
      FKept[&node] = TKept{std::move(lex), std::move(q), std::move(slots)};
    } else {
      // Otherwise the rows are read once, and q and lex are freed on return, so the next outer row
      // parses the query again.
      ReadRows(root, result);
    }
  }

  // Gives the column count and the first column's type and size without reading any row. Returns
  // false for an uncorrelated node, for a node with fewer children than refs, for an outer column
  // of unknown type, and for a result with no visible column.
  bool Describe(const TMRVExprNodeSubquery& node, TMRVSubqueryResult& layout) override {
    auto it = FOuter.find(&node);
    if (it == FOuter.end() || it->second.empty() || node.Children.size() < it->second.size()) return false;
    // The outer columns stand in the query as placeholders of their type and
    // size; the operator tree is built (which types its columns) and not
    // executed, so no row is read and nothing is evaluated.
    std::vector<std::pair<TMRVAdvancedFieldType, int32_t>> types;
    for (size_t k = 0; k < it->second.size(); ++k) {
      const TMRVAdvancedFieldType t = node.Children[k]->GetDataType();
      if (t == aftUnknown) return false;
      types.emplace_back(t, node.Children[k]->GetDataSize());
    }
    auto lex = CopyTokens(node);
    auto q = MRVNewQuery(*lex, FQuery, FNesting + 1);
    ++TMRVSQLSelect::SubqueryParses;
    std::vector<TOuterSlot> slots;
    bool rebindable = false;
    auto typeOf = [&](size_t k) { return std::make_unique<TOuterColumnType>(types[k].first, types[k].second); };
    for (TMRVSQLSelect* block : q->Blocks()) Substitute(*block, it->second, typeOf, slots, rebindable);
    const std::unique_ptr<TMRVAO> root = q->BuildAOTree(FQuery, false, nullptr, nullptr, false);
    const std::vector<int32_t> visible = root->VisibleFields();
    // The layout is reset before filling, so a false return at the next check still leaves
    // Correlated set and FieldCount at 0.
    layout = TMRVSubqueryResult();
    layout.Correlated = true;
    layout.FieldCount = static_cast<int32_t>(visible.size());
    if (visible.empty()) return false;
    layout.FirstFieldType = root->Link(visible[0]).FieldType;
    layout.FirstFieldSize = root->Link(visible[0]).FieldSize;
    return true;
  }

 private:
  // An outer column in a query that is laid out but not run: a NULL of the
  // column's type and size.
  class TOuterColumnType final : public TMRVExprNodeConst {
   public:
    // Its value is a NULL variant, but it reports the outer column's type and size, so the tree
    // types its columns as it would with real values.
    TOuterColumnType(TMRVAdvancedFieldType type, int32_t size)
        : TMRVExprNodeConst(TMRVVariant()), FType(type), FSize(size) {}
    TMRVAdvancedFieldType GetDataType() override { return FType; }
    int32_t GetDataSize() override { return FSize; }

   private:
    TMRVAdvancedFieldType FType;
    int32_t FSize;
  };

  // A constant of a kept query standing for outer column number `Ref`.
  struct TOuterSlot {
    size_t Ref;
    TMRVExprNode* Node;  // owned by the kept query's operators
  };
  struct TKept {
    std::unique_ptr<TMRVLexer> Lexer;  // the query's tokens; outlives the query
    std::unique_ptr<TMRVSQLUnion> Query;
    std::vector<TOuterSlot> Slots;
  };

  // The rows of a query whose root is its table (a live view), read under
  // the table's shared lock as a copy is made under it.
  static void ReadLiveRows(TMRVSQLUnion& query, TMRVSubqueryResult& result) {
    TMRVAO& root = *query.RootAO();
    query.LockTablesOrRaise(root);
    try {
      ReadRows(root, result);
    } catch (...) {
      root.UnlockTables();
      throw;
    }
    root.UnlockTables();
  }

  // Values are stored row by row: with 2 visible columns and 3 rows, Values holds 6 entries, r1c1,
  // r1c2, r2c1 and so on; only the first column's type and size are recorded.
  static void ReadRows(TMRVAO& root, TMRVSubqueryResult& result) {
    const std::vector<int32_t> visible = root.VisibleFields();
    result.FieldCount = static_cast<int32_t>(visible.size());
    if (!visible.empty()) {
      result.FirstFieldType = root.Link(visible[0]).FieldType;
      result.FirstFieldSize = root.Link(visible[0]).FieldSize;
    }
    TMRVVariant v;
    for (bool ok = root.First(); ok; ok = root.Next()) {
      for (int32_t col : visible) {
        root.GetFieldValue(v, col);
        result.Values.push_back(v);
      }
    }
  }

  // Builds a one-command lexer holding the subquery's own token range, from FTokenNo up to but not
  // including FEndTokenNo, taken from its command; reading starts at the first copied token.
  std::unique_ptr<TMRVLexer> CopyTokens(const TMRVExprNodeSubquery& node) const {
    auto lex = std::make_unique<TMRVLexer>("", nullptr, true);
    lex->AddCommand();
    const TSQLCommand& cmd = node.LLexer->Command(node.FCommandNo);
    // The range is clamped to the command: FTokenNo 4 and FEndTokenNo 12 in a 10-token command
    // copy tokens 4 to 9, and an empty range copies nothing.
    const int32_t begin = std::max(node.FTokenNo, 0), end = std::min(node.FEndTokenNo, cmd.NumTokens());
    if (begin < end)
      lex->AddTokens(std::span<const TToken>(cmd.Tokens).subspan(static_cast<size_t>(begin),
                                                                 static_cast<size_t>(end - begin)));
    lex->SetCurrentTokenNo(0);
    return lex;
  }

  // Replaces the outer columns of the block's conditions and select list by
  // the constants `constantOf` makes (the outer row's values, or placeholders
  // of their types), listed in `slots`. `rebindable` turns false
  // when one of them stands anywhere but as an operand of a plain comparison.
  static void Substitute(TMRVSQLSelect& block, const std::vector<std::pair<std::string, std::string>>& refs,
                         const std::function<std::unique_ptr<TMRVExprNodeConst>(size_t)>& constantOf,
                         std::vector<TOuterSlot>& slots, bool& rebindable) {
    // Answers the index of the outer column a node stands for, or refs.size() for any node that is
    // not one.
    auto refOf = [&](const TMRVExprNode& n) -> size_t {
      const auto* f = dynamic_cast<const TMRVExprNodeField*>(&n);
      if (f != nullptr)
        for (size_t k = 0; k < refs.size(); ++k)
          if (MRVSameName(refs[k].first, f->FTableName) && MRVSameName(refs[k].second, f->FFieldName)) return k;
      return refs.size();
    };
    // Every substitution records its slot. A constant keeps the query rebindable only when its
    // parent is a comparison with no quantifier and an operator from doEQ to doLE in enum order; a
    // constant with no parent, as a whole expression, never does.
    auto constant = [&](size_t k, const TMRVExprNode* parent) {
      TMRVExprNodePtr c = constantOf(k);
      slots.push_back({k, c.get()});
      const auto* comparison = dynamic_cast<const TMRVExprNodeComparison*>(parent);
      if (comparison == nullptr || comparison->FQuantifier != qUNDEFINED || comparison->Operator < doEQ ||
          comparison->Operator > doLE)
        rebindable = false;
      return c;
    };
    std::function<void(TMRVExprNodePtr&, const TMRVExprNode*, int32_t)> walk =
        [&](TMRVExprNodePtr& slot, const TMRVExprNode* parent, int32_t depth) {
          // A replaced node's subtree is not walked further; a nested subquery stops the walk and
          // rules out keeping, since its constants would not be reached through the slots.
          if (!slot || depth > kMaxExprDepth * 4) return;
          if (const size_t k = refOf(*slot); k < refs.size()) {
            slot = constant(k, parent);
            return;
          }
          if (dynamic_cast<TMRVExprNodeSubquery*>(slot.get()) != nullptr) {
            rebindable = false;
            return;
          }
          for (auto& c : slot->Children) walk(c, slot.get(), depth + 1);
        };
    auto substitute = [&](std::unique_ptr<TMRVExpression>& e) {
      if (!e || e->Root() == nullptr) return;
      // When the whole expression is an outer column, as in a select item "a.y", the expression
      // itself is replaced by one holding the constant.
      if (const size_t k = refOf(*e->Root()); k < refs.size()) {
        e = std::make_unique<TMRVExpression>(constant(k, nullptr));
        return;
      }
      if (dynamic_cast<TMRVExprNodeSubquery*>(e->Root()) != nullptr) rebindable = false;
      for (auto& c : e->Root()->Children) walk(c, e->Root(), 0);
    };
    // Only the search condition, the having condition and the select list take constants here.
    substitute(block.SearchCondition);
    substitute(block.HavingCondition);
    for (TMRVSelectListItem& item : block.SelectList) substitute(item.ValueExpr);
  }

  TMRVSQLQueryContext& FQuery;
  int32_t FNesting;
  // Keyed by node address: the list of outer (table, field) pairs of each prepared subquery node.
  std::map<const TMRVExprNodeSubquery*, std::vector<std::pair<std::string, std::string>>> FOuter;
  // Queries kept for a rerun, keyed by node address, each owning its lexer, query and slots.
  std::map<const TMRVExprNodeSubquery*, TKept> FKept;
};

// ---- lists ----

void TMRVFields::Append(const TMRVSelectListItem& item) {
  // ValueExpr is not copied, so an item added here carries no expression, only names and flags.
  TMRVSelectListItem copy;
  copy.TableName = item.TableName;
  copy.AllFields = item.AllFields;
  copy.FieldName = item.FieldName;
  copy.IsExpression = item.IsExpression;
  copy.IsDuplicatedField = item.IsDuplicatedField;
  copy.Pseudonym = item.Pseudonym;
  Items.push_back(std::move(copy));
}

// ---- cursor command ----

TMRVSQLCursorCommand::~TMRVSQLCursorCommand() { FRootAO.reset(); }

TMRVLocalCursor* TMRVSQLCursorCommand::GetResultDataset() const {
  // Null until a tree has been built.
  if (!FRootAO) return nullptr;
  return &FRootAO->ResultCursor();
}

TMRVLocalSession& TMRVSQLCursorCommand::SessionFor(TMRVSQLQueryContext& query, const std::string& databaseName,
                                                   const std::string& password, bool inMemory) {
  // The query's own session is used unless MRVOpenExternalSession returns a different one.
  TMRVLocalSession& own = query.Session();
  auto other = MRVOpenExternalSession(own, databaseName, password, inMemory);
  if (!other) return own;
  // The command owns each external session it opens, so the session lives as long as the command
  // does; KeepTree refuses a rerun while any is held.
  FSessions.push_back(std::move(other));
  return *FSessions.back();
}

void TMRVSQLCursorCommand::ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly,
                                   TMRVAO* parentQueryAO, TMRVCursor* parentCursor) {
  RowsAffected = 0;
  // A tree is reused only by a root run after Reopen has set FReady; any other call builds a new
  // tree.
  const bool again = FReady && FRootAO && isRoot;
  // FReady is cleared at once, so a later ExecSQL without a new Reopen rebuilds.
  FReady = false;
  if (!again) {
    FRerun = false;
    FRootAO.reset();
    FRootAO = BuildAOTree(query, requestLive, parentQueryAO, parentCursor, false);
    // Only a root statement records what it was built for and decides whether it can be kept.
    if (isRoot) KeepTree(query, requestLive);
  }
  // The inner handler releases the locks when Execute fails; the outer one also rules out a rerun
  // after a failed lock or execute, so a failed tree is never reused.
  try {
    LockTablesOrRaise(*FRootAO);
    try {
      FRootAO->Execute(isRoot);
    } catch (...) {
      FRootAO->UnlockTables();
      throw;
    }
    FRootAO->UnlockTables();
  } catch (...) {
    FRerun = false;
    throw;
  }
  const bool leaf = dynamic_cast<TMRVAOTable*>(FRootAO.get()) != nullptr;
  if (isRoot) {
    // The result is editable only when a live result was requested and the root is a table leaf or
    // there is an INTO copy; for example, a join with requestLive and no INTO gives a read-only
    // result.
    readOnly = !requestLive || (!leaf && IntoTable.empty());
    FRootAO->ResultCursor().FReadOnly = readOnly;
  }
  // The copy is made after the tables are unlocked, from the executed result cursor.
  if (!IntoTable.empty()) CopyIntoTable(query);
  // A kept copy does not hold its tables open while its rows are read.
  if (FRerun && !leaf) Park();
}

// Records the session and settings the tree was built for, then decides FRerun. A rerun needs no
// INTO, no external session and a tree that says it can run again. It also needs, when values come
// from this command's tokens, slots that match its parameters one to one.
void TMRVSQLCursorCommand::KeepTree(const TMRVSQLQueryContext& query, bool requestLive) {
  FSlots.Clear();
  FBuiltLive = requestLive;
  FBuiltInMemory = query.InMemory;
  FBuiltSession = query.SessionOrNull();
  FRerun = IntoTable.empty() && FSessions.empty() && FRootAO->CanRunAgain();
  if (!FRerun) return;
  FRootAO->CollectParamSlots(FSlots, FSlotShift);
  // A negative command number means there is no command of its own to check the slots against, so
  // no rerun.
  if (FValuesFromOwnTokens) FRerun = FCommandNo >= 0 && FSlots.Complete(LLex.Command(FCommandNo));
  if (FRerun) FRootAO->KeepForRerun();
}

bool TMRVSQLCursorCommand::TakeNewValues(TMRVSQLQueryContext& query) {
  // Take either refills every parameter constant or changes none; only after it succeeds are the
  // kept tree's tables reopened.
  if (!FRerun || !FValuesFromOwnTokens || !FSlots.Take(LLex.Command(FCommandNo))) return false;
  return Reopen(query);
}

bool TMRVSQLCursorCommand::Reopen(TMRVSQLQueryContext& query) {
  FReady = false;
  // The tree serves the session and settings it was built for: a live
  // result or a copy, in the in-memory database or not.
  const bool same = query.SessionOrNull() == FBuiltSession && query.InMemory == FBuiltInMemory &&
                    (!FValuesFromOwnTokens || query.RequestLive == FBuiltLive);
  if (!FRerun || !FRootAO || !same) {
    FRerun = false;
    FRootAO.reset();
    return false;
  }
  try {
    // A reopen failure becomes a false return; the fresh parse that follows then raises the real
    // error.
    FReady = FRootAO->Reopen(query.Session());
  } catch (const EMRVException&) {
    // A table that cannot be opened: the text is parsed anew and says why.
    FReady = false;
  }
  // A tree that could not reopen is dropped, so it is never half-reused.
  if (!FReady) {
    FRerun = false;
    FRootAO.reset();
  }
  return FReady;
}

void TMRVSQLCursorCommand::Park() {
  // Nothing to park before a tree exists; a failing park leaves the tree in place but rules out a
  // rerun.
  if (!FRootAO) return;
  try {
    FRootAO->Park();
  } catch (const EMRVException&) {
    FRerun = false;
  }
}

void TMRVSQLCursorCommand::LockTablesOrRaise(TMRVAO& root) {
  // Shared locks on every table of the tree, all or none per pass.
  for (int32_t pass = 0; pass < std::max(LockPasses, 1); ++pass) {
    if (TryLockTables(root)) return;
    // After a failed pass, any locks it did get are released, so each pass holds all the locks or
    // none.
    root.UnlockTables();
    if (pass + 1 < LockPasses) MRVSleep(static_cast<uint32_t>(std::max(LockPauseMs, 0)));
  }
  MRVRaise(errors::SelTableLocked);
}

// Copies the visible columns and rows of the result into a new table. INTO MEMORY, or a query kept
// in memory, goes to the in-memory session with no database name. Any EMRVException during the
// copy is raised again as SelIntoCopy with the inner message.
void TMRVSQLCursorCommand::CopyIntoTable(TMRVSQLQueryContext& query) {
  TMRVLocalCursor& from = FRootAO->ResultCursor();
  const bool memory = IntoMemory || query.InMemory;
  TMRVLocalSession& session = SessionFor(query, memory ? std::string() : IntoDatabase, {}, memory);
  try {
    const TMRVFieldDefs& shown = from.VisibleFieldDefs();
    TMRVFieldDefs defs;
    for (int i = 0; i < shown.GetCount(); ++i) {
      defs.AddCreated().Assign(shown[i]);
    }
    TMRVLocalCursor into(session);
    into.FTableName = IntoTable;
    into.FInMemory = memory;
    into.CreateTable(defs, TMRVIndexDefs(), TMRVConstraintDefs());
    into.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TMRVVariant v;
    from.InternalFirst();
    // Rows are read until GetRecordBuffer stops answering grrOK; each row's fields are copied by
    // position.
    while (from.GetRecordBuffer(grmNext) == grrOK) {
      into.InternalInsert();
      into.InternalInitRecord(nullptr, true);
      for (int i = 0; i < shown.GetCount(); ++i) {
        from.GetFieldValue(v, i, false);
        into.SetFieldValue(v, i, false);
      }
      into.InternalPost(true);
      // InternalPost reports through FErrorCode rather than by throwing, so each row is checked;
      // the raise is then wrapped as SelIntoCopy.
      if (into.FErrorCode != cecOK) MRVRaise(errors::AOStoreRow, into.FErrorMessage);
    }
  } catch (const EMRVException& e) {
    MRVRaise(errors::SelIntoCopy, e.Message());
  }
}

// Entered on ORDER. It reads BY and then items of the form [table.]column [ASC|DESC] separated by
// commas; an integer item is kept as text and resolved later as a column number.
void TMRVSQLCursorCommand::ParseOrderBy() {
  GetNextToken();
  if (!IsReservedWord(Token, rwBY)) RaiseTokenExpected(errors::SelOrderBy, rwBY, Token);
  GetNextToken();
  if (!kSortFirstTokens.Contains(Token.TokenType)) RaiseAt(errors::SelSortField, Token);
  for (;;) {
    TMRVSortSpecification sortColumn;
    sortColumn.ColumnName = NameOf(Token);
    GetNextToken();
    if (Token.TokenType == tktDot) {
      GetNextToken();
      if (!kSortQualifiedTokens.Contains(Token.TokenType)) RaiseAt(errors::SelSortAfterDot, Token);
      // After a dot, the name read first becomes the qualifier.
      sortColumn.TableName = std::move(sortColumn.ColumnName);
      sortColumn.ColumnName = NameOf(Token);
      GetNextToken();
    }
    if (IsReservedWord(Token, rwASC)) {
      GetNextToken();
    } else if (IsReservedWord(Token, rwDESC)) {
      sortColumn.Descending = true;
      GetNextToken();
    }
    OrderBySpecs.push_back(std::move(sortColumn));
    // Returns with Token on the first token after the list.
    if (Token.TokenType != tktComma) return;
    GetNextToken();
    if (!kSortNextTokens.Contains(Token.TokenType)) RaiseAt(errors::SelSortAfterComma, Token);
  }
}

// Maps each sort item to a field number of `ao`. An unqualified all-digit item counts the visible
// columns from 1; a name takes the first column FieldExists finds and raises
// SelOrderColumnNotFound when there is none.
std::vector<TMRVSQLCursorCommand::TSortColumn> TMRVSQLCursorCommand::ResolveOrderBy(
    TMRVAO& ao, const std::vector<TMRVSortSpecification>& sortColumns) {
  std::vector<TSortColumn> out;
  const std::vector<int32_t> visible = ao.VisibleFields();
  const bool grouping = dynamic_cast<TMRVAOGroupBy*>(&ao) != nullptr;
  auto shownName = [&](int32_t n) {
    const TMRVFieldLink& l = ao.Link(n);
    return l.DisplayName.empty() ? l.FieldName : l.DisplayName;
  };
  for (const TMRVSortSpecification& sortColumn : sortColumns) {
    const std::string& column = sortColumn.ColumnName;
    const bool number = sortColumn.TableName.empty() && !column.empty() &&
                        std::all_of(column.begin(), column.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) {
      // A column number counts the visible columns from 1.
      int64_t n = 0;
      const auto r = std::from_chars(column.data(), column.data() + column.size(), n);
      // Example with 2 visible columns: "ORDER BY 2" takes visible[1], and "3" raises with 3; a
      // number too large to parse raises with INT32_MAX, and "0" raises at the next check.
      if (r.ec != std::errc() || n > static_cast<int64_t>(visible.size()))
        MRVRaise(errors::SelOrderFieldNumber, r.ec != std::errc() ? INT32_MAX : static_cast<int32_t>(n));
      if (n < 1) MRVRaise(errors::SelOrderFieldNumber, static_cast<int32_t>(n));
      out.push_back({visible[static_cast<size_t>(n - 1)], sortColumn.Descending});
      continue;
    }
    std::vector<int32_t> found;
    if (ao.FieldExists(column, sortColumn.TableName, false, found) == 0)
      MRVRaise(errors::SelOrderColumnNotFound, Qualified(sortColumn.TableName, column));
    int32_t no = found[0];
    // A grouping keeps of a column it does not group only some row's value:
    // the sort takes the result column of that name (min(z.datum) datum for
    // z.datum) when there is one.
    if (grouping && ao.Link(no).IsHidden) {
      for (int32_t v : visible)
        if (MRVSameName(shownName(v), column)) {
          no = v;
          break;
        }
    }
    out.push_back({no, sortColumn.Descending});
  }
  return out;
}

// Example: a ascending and b descending give names "a;b" and desc "b"; an empty list leaves the
// operator's order as it is.
void TMRVSQLCursorCommand::SetOrder(TMRVAO& ao, const std::vector<TSortColumn>& columns) {
  if (columns.empty()) return;
  std::string names, desc;
  for (const TSortColumn& c : columns) {
    const std::string& name = ao.Link(c.FieldNo).FieldName;
    names += (names.empty() ? "" : ";") + name;
    if (c.Descending) desc += (desc.empty() ? "" : ";") + name;
  }
  ao.SetIndex(names, desc, "");
}

void TMRVSQLCursorCommand::ApplyOrderBy(TMRVAO& ao, const std::vector<TMRVSortSpecification>& sortColumns) {
  SetOrder(ao, ResolveOrderBy(ao, sortColumns));
}

// ---- query expression nodes ----

TMRVQueryExprNode::TMRVQueryExprNode() = default;
TMRVQueryExprNode::~TMRVQueryExprNode() = default;

// Moves this node's whole content into a new left child and turns this node into the combination
// of that child with `rightNode`. Repeated calls nest to the left: A, then UNION B, then EXCEPT C
// gives except(union(A, B), C).
void TMRVQueryExprNode::AddNode(TMRVQueryExprType newType, std::unique_ptr<TMRVQueryExprNode> rightNode, bool all,
                                bool corresponding, std::vector<std::string> columnList) {
  auto left = std::make_unique<TMRVQueryExprNode>();
  left->NodeType = NodeType;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->CorrespondingFields = std::move(CorrespondingFields);
  left->SelectCommand = std::move(SelectCommand);
  NodeType = newType;
  Left = std::move(left);
  Right = std::move(rightNode);
  All = all;
  Corresponding = corresponding;
  CorrespondingFields = std::move(columnList);
}

bool TMRVQueryExprNode::HasInto() const {
  // A block answers for itself; a combination has INTO when either side has it.
  if (SelectCommand) return SelectCommand->HasInto();
  return (Left && Left->HasInto()) || (Right && Right->HasInto());
}

// ---- SELECT block: parsing ----

TMRVSQLSelect::TMRVSQLSelect(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCursorCommand(lexer, query) {}

TMRVSQLSelect::~TMRVSQLSelect() { FRootAO.reset(); }

// Clauses are read in a fixed order: SELECT [ALL|DISTINCT] [TOP n[,m]] list [INTO ...] FROM ...
// [WHERE] [GROUP BY] [HAVING] [ORDER BY]. The subquery runner is installed last, once every
// expression exists.
void TMRVSQLSelect::Parse() {
  if (!GetCurrentToken()) MRVRaise(errors::SelBlank);
  if (!IsReservedWord(Token, rwSELECT)) RaiseAt(errors::SelSQLTokenExpected, Token);
  GetNextToken();
  if (IsReservedWord(Token, rwALL)) {
    GetNextToken();
  } else if (IsReservedWord(Token, rwDISTINCT)) {
    Distinct = true;
    GetNextToken();
  }
  if (IsReservedWord(Token, rwTOP)) {
    // Reads a TOP count from a parameter's value or an integer literal, raising `error` for
    // anything else, and moves to the next token.
    auto readInt = [this](const TMRVErrorDef& error) -> int64_t {
      int64_t n = 0;
      if (Token.TokenType == tktParameter && Token.ParamValue.has_value()) {
        n = Token.ParamValue->AsInt64();
      } else if (Token.TokenType == tktInt) {
        const auto r = std::from_chars(Token.Text.data(), Token.Text.data() + Token.Text.size(), n);
        if (r.ec != std::errc()) RaiseAt(error, Token);
      } else {
        RaiseAt(error, Token);
      }
      GetNextToken();
      return n;
    };
    GetNextToken();
    // "TOP 10, 5" gives TopRowCount 10 and FirstRowNo 5.
    TopRowCount = readInt(errors::SelTopCount);
    if (Token.TokenType == tktComma) {
      GetNextToken();
      FirstRowNo = readInt(errors::SelTopFirstRow);
    }
  }
  ParseSelectList();
  if (IsReservedWord(Token, rwINTO)) ParseInto();
  if (!IsReservedWord(Token, rwFROM)) RaiseTokenExpected(errors::SelFromExpected, rwFROM, Token);
  GetNextToken();
  ParseFrom();
  if (IsReservedWord(Token, rwWHERE)) {
    GetNextToken();
    SearchCondition = ParseCondition();
  }
  if (IsReservedWord(Token, rwGROUP)) {
    GetNextToken();
    if (!IsReservedWord(Token, rwBY)) RaiseTokenExpected(errors::SelGroupBy, rwBY, Token);
    GetNextToken();
    ParseGroupBy();
  }
  if (IsReservedWord(Token, rwHAVING)) {
    GetNextToken();
    HavingCondition = ParseCondition();
  }
  if (IsReservedWord(Token, rwORDER)) ParseOrderBy();
  InstallSubqueryRunner();
}

void TMRVSQLSelect::InstallSubqueryRunner() {
  // One runner per block, made on the first call; BuildAOTree calls this again, and that call only
  // points any new expressions at the same runner.
  if (!FRunner) FRunner = std::make_unique<TMRVSubqueryRunnerImpl>(LQuery, FNesting);
  ForEachExpression([this](TMRVExpression& e) { e.SetSubqueryRunner(FRunner.get()); });
}

std::unique_ptr<TMRVExpression> TMRVSQLSelect::ParseCondition() {
  auto e = NewExpression();
  // The expression reads tokens from the lexer itself, so Token is then synced with the lexer's
  // position.
  e->ParseForBooleanExpression(LLex);
  GetCurrentToken();
  return e;
}

void TMRVSQLSelect::ParseSelectList() {
  // A bare "*" is the whole list; no comma-separated items follow it.
  if (IsStar(Token)) {
    AllFields = true;
    GetNextToken();
    return;
  }
  for (;;) {
    ParseSelectItem();
    if (Token.TokenType != tktComma) return;
    GetNextToken();
  }
}

void TMRVSQLSelect::ParseSelectItem() {
  TMRVSelectListItem item;
  // t.*
  if (kNameTokens.Contains(Token.TokenType)) {
    // Looks two tokens ahead and restores the position: for "t . *", token at + 1 is the dot and
    // at + 2 the star, and reading then resumes at at + 3.
    const int32_t at = LLex.GetCurrentTokenNo();
    TToken dot, star;
    LLex.LookNextToken(dot);
    LLex.SetCurrentTokenNo(at + 2, star);
    LLex.SetCurrentTokenNo(at);
    if (dot.TokenType == tktDot && IsStar(star)) {
      item.TableName = Token.Text;
      item.AllFields = true;
      item.FieldName = "*";
      LLex.SetCurrentTokenNo(at + 3, Token);
      AddSelectItem(std::move(item));
      return;
    }
  }
  // tktNone means the tokens ran out where an item was expected.
  if (Token.TokenType == tktNone) RaiseAt(errors::SelExpressionExpected, Token);
  auto e = NewExpression();
  e->ParseForValueExpression(LLex);
  GetCurrentToken();
  if (e->IsEmpty()) RaiseAt(errors::SelExpressionExpected, Token);
  std::string alias;
  // After AS only a name token is accepted; without AS, any token that IsAliasWord accepts becomes
  // the alias.
  if (IsReservedWord(Token, rwAS)) {
    GetNextToken();
    if (!kNameTokens.Contains(Token.TokenType)) RaiseAt(errors::SelPseudonymExpected, Token);
    alias = Token.Text;
    GetNextToken();
  } else if (IsAliasWord(Token)) {
    alias = Token.Text;
    GetNextToken();
  }
  item.Pseudonym = alias;
  // An item that is not a bare column keeps its expression and is named by its alias alone.
  if (!e->IsField()) {
    item.IsExpression = true;
    item.ValueExpr = std::move(e);
    AddSelectItem(std::move(item));
    return;
  }
  std::string table, field;
  e->GetFieldInfo(table, field);
  item.TableName = table;
  item.FieldName = field;
  // A plain column already listed, as the second "a" in "SELECT a, a FROM t", becomes an
  // expression item; the substr drops the qualifier and the NUL byte, so for table "" it starts at
  // offset 1.
  if (FPlainItemNames.Contains(QualifiedName(table, field))) {
    // A repeated plain column: an expression item with the first free
    // alias "column_k" among the names of its qualifier.
    item.IsExpression = true;
    item.IsDuplicatedField = true;
    item.ValueExpr = std::move(e);
    if (item.Pseudonym.empty()) {
      const std::string qualified = FItemNames.FreeName(QualifiedName(table, field));
      item.Pseudonym = qualified.substr(table.size() + 1);
    }
  }
  AddSelectItem(std::move(item));
}

void TMRVSQLSelect::AddSelectItem(TMRVSelectListItem item) {
  // FPlainItemNames holds plain columns only, to spot repeats; FItemNames also holds aliases, so a
  // generated alias avoids every name already in use.
  if (!item.IsExpression && !item.AllFields) FPlainItemNames.Add(QualifiedName(item.TableName, item.FieldName));
  FItemNames.Add(QualifiedName(item.TableName, item.FieldName));
  if (!item.Pseudonym.empty()) FItemNames.Add(QualifiedName(item.TableName, item.Pseudonym));
  SelectList.push_back(std::move(item));
}

void TMRVSQLSelect::ParseInto() {
  // Reads INTO [MEMORY [IMMEDIATE]] [database.]table, where the name before a dot becomes the
  // database.
  GetNextToken();
  if (IsReservedWord(Token, rwMEMORY)) {
    IntoMemory = true;
    GetNextToken();
    if (IsReservedWord(Token, rwIMMEDIATE)) {
      IntoImmediate = true;
      GetNextToken();
    }
  }
  if (!kTableNameTokens.Contains(Token.TokenType)) RaiseAt(errors::SelIntoTable, Token);
  std::string name = NameOf(Token);
  GetNextToken();
  if (Token.TokenType == tktDot) {
    IntoDatabase = std::move(name);
    GetNextToken();
    if (!kTableNameTokens.Contains(Token.TokenType)) RaiseAt(errors::SelIntoTableAfterDot, Token);
    name = NameOf(Token);
    GetNextToken();
  }
  IntoTable = std::move(name);
}

void TMRVSQLSelect::ParseFrom() {
  // Every comma-separated reference may carry its own chain of joins.
  FromTables.emplace_back();
  ParseReference(FromTables.back(), errors::SelFromTable, 0);
  while (Token.TokenType == tktComma) {
    GetNextToken();
    FromTables.emplace_back();
    ParseReference(FromTables.back(), errors::SelFromNextTable, 0);
  }
}

void TMRVSQLSelect::ParseReference(TMRVTableReference& reference, const TMRVErrorDef& nameError, int32_t depth) {
  // Every table joins the operator tree one level deeper, whether written
  // with JOIN or with a comma.
  if (depth + FNesting > kMaxQueryNesting || ++FReferences + FNesting > kMaxQueryNesting)
    RaiseAt(errors::SelTooDeep, Token);
  auto subquery = [&] {
    reference.TableType = attSubQuery;
    // A FROM subquery is parsed on the same lexer, one level below this reference.
    reference.SubQuery = MRVNewQuery(LLex, LQuery, FNesting + depth + 1);
    GetCurrentToken();
  };
  if (IsReservedWord(Token, rwSELECT)) {
    subquery();
  } else if (Token.TokenType == tktLeftParenthesis) {
    GetNextToken();
    if (IsReservedWord(Token, rwSELECT)) {
      subquery();
    } else if (kTableNameTokens.Contains(Token.TokenType) || Token.TokenType == tktLeftParenthesis) {
      ParseReference(reference, nameError, depth + 1);
    } else {
      RaiseAt(errors::SelFromFieldName, Token);
    }
    // A closing parenthesis is consumed when present.
    if (Token.TokenType == tktRightParenthesis) GetNextToken();
    CheckPseudonym(reference.Alias);
  } else {
    ParseTableReference(reference, nameError, errors::SelPassword);
  }
  // Joins written after the reference fold into `reference` itself.
  ParseJoins(reference, depth);
}

void TMRVSQLSelect::ParseJoins(TMRVTableReference& reference, int32_t depth) {
  // After a join keyword the next token must be a reserved word.
  auto keyword = [this](const TMRVErrorDef& error) {
    GetNextToken();
    if (Token.TokenType != tktReservedWord) RaiseAt(error, Token);
  };
  for (;;) {
    bool natural = false, any = false;
    TMRVJoinType type = jtInner;
    // NATURAL may come before any join type; LEFT, RIGHT and FULL may be followed by OUTER.
    if (IsReservedWord(Token, rwNATURAL)) {
      natural = any = true;
      keyword(errors::SelAfterNatural);
    }
    if (IsReservedWord(Token, rwCROSS)) {
      type = jtCross;
      any = true;
      keyword(errors::SelAfterCross);
    } else if (IsReservedWord(Token, rwINNER)) {
      any = true;
      keyword(errors::SelAfterInner);
    } else if (IsReservedWord(Token, rwLEFT) || IsReservedWord(Token, rwRIGHT) || IsReservedWord(Token, rwFULL)) {
      const TReservedWord w = Token.ReservedWord;
      type = w == rwLEFT ? jtLeftOuter : w == rwRIGHT ? jtRightOuter : jtFullOuter;
      any = true;
      keyword(w == rwLEFT ? errors::SelAfterLeft : w == rwRIGHT ? errors::SelAfterRight : errors::SelAfterFull);
      if (IsReservedWord(Token, rwOUTER)) keyword(errors::SelAfterOuter);
    }
    // Join words without JOIN raise; no join word at all ends the chain.
    if (!IsReservedWord(Token, rwJOIN)) {
      if (any) RaiseTokenExpected(errors::SelJoinExpected, rwJOIN, Token);
      return;
    }
    GetNextToken();
    // The right operand without its own joins: joins nest to the left.
    auto right = std::make_unique<TMRVTableReference>();
    // A parenthesized or subquery right side is parsed fully; a plain table is counted and parsed
    // without joins of its own, so "a JOIN b JOIN c" folds into ((a b) c) over two passes of the
    // loop.
    if (Token.TokenType == tktLeftParenthesis || IsReservedWord(Token, rwSELECT)) {
      ParseReference(*right, errors::SelJoinTable, depth + 1);
    } else {
      if (++FReferences + FNesting > kMaxQueryNesting) RaiseAt(errors::SelTooDeep, Token);
      ParseTableReference(*right, errors::SelJoinTable, errors::SelPassword);
    }
    std::unique_ptr<TMRVExpression> on;
    std::vector<std::string> usingFields;
    // ON takes a condition and USING a column list; with neither, the join has no condition of its
    // own.
    if (IsReservedWord(Token, rwON)) {
      GetNextToken();
      on = ParseCondition();
    } else if (IsReservedWord(Token, rwUSING)) {
      GetNextToken();
      if (Token.TokenType != tktLeftParenthesis)
        MRVRaise(errors::SelUsingParenthesis, "(", Token.Text, Token.LineNum, Token.ColumnNum);
      GetNextToken();
      ParseColumnNameList(usingFields);
      if (Token.TokenType == tktRightParenthesis) GetNextToken();
    }
    reference.MakeJoin(std::move(right), type, natural, std::move(usingFields), std::move(on));
  }
}

void TMRVSQLSelect::ParseGroupBy() {
  // Each item is a name or reserved word with an optional qualifier; Append stores only names and
  // flags.
  for (;;) {
    if (!kNameTokens.Contains(Token.TokenType) && Token.TokenType != tktReservedWord)
      RaiseAt(errors::ColumnListFieldNameExpected, Token);
    TMRVSelectListItem item;
    item.FieldName = Token.Text;
    GetNextToken();
    if (Token.TokenType == tktDot) {
      GetNextToken();
      if (!kNameTokens.Contains(Token.TokenType) && Token.TokenType != tktReservedWord)
        RaiseAt(errors::ColumnListFieldNameExpected, Token);
      item.TableName = std::move(item.FieldName);
      item.FieldName = Token.Text;
      GetNextToken();
    }
    GroupByFields.Append(item);
    if (Token.TokenType != tktComma) return;
    GetNextToken();
  }
}

// Expressions are visited in order: select list items, WHERE, HAVING, then the ON conditions of
// every join tree, left side before right.
void TMRVSQLSelect::ForEachExpression(const std::function<void(TMRVExpression&)>& f) {
  for (TMRVSelectListItem& item : SelectList)
    if (item.ValueExpr) f(*item.ValueExpr);
  if (SearchCondition) f(*SearchCondition);
  if (HavingCondition) f(*HavingCondition);
  std::function<void(TMRVTableReference&)> onConditions = [&](TMRVTableReference& r) {
    if (r.SearchCondition) f(*r.SearchCondition);
    if (r.LeftTable) onConditions(*r.LeftTable);
    if (r.RightTable) onConditions(*r.RightTable);
  };
  for (TMRVTableReference& r : FromTables) onConditions(r);
}

// ---- SELECT block: building ----

bool TMRVSQLSelect::AllConditionsApplied() const { return !FNotApplied && !FSubqueryHasNotAppliedConditions; }

// With "*" there is nothing to replace. Otherwise, a field that no source column matches but that
// equals a plain item's alias is rewritten to that item's column. For example, in "SELECT price AS
// p FROM t WHERE p > 5", the p in WHERE becomes price.
void TMRVSQLSelect::ReplaceAliases(TMRVExpression& condition, TMRVAO& sources) const {
  if (AllFields) return;
  WalkNodes(condition, [&](TMRVExprNode& n) {
    auto* f = dynamic_cast<TMRVExprNodeField*>(&n);
    if (f == nullptr || HasColumn(sources, f->FTableName, f->FFieldName)) return;  // a real column wins
    for (const TMRVSelectListItem& item : SelectList) {
      if (item.IsExpression || item.AllFields || item.Pseudonym.empty()) continue;
      if (!MRVSameName(item.Pseudonym, f->FFieldName)) continue;
      // A qualified alias must also match the item's table.
      if (!f->FTableName.empty() && !MRVSameName(f->FTableName, item.TableName)) continue;
      f->FTableName = item.TableName;
      f->FFieldName = item.FieldName;
      return;
    }
  });
}

// Builds the operator of one FROM reference: a table leaf, a subquery's own tree, or a join built
// from both sides recursively.
std::unique_ptr<TMRVAO> TMRVSQLSelect::ReferenceOperator(TMRVTableReference& ref, TMRVSQLQueryContext& query,
                                                         bool allowNotApplied) {
  switch (ref.TableType) {
    case attTable: {
      // Each table reference picks its session, which may be an external one the command then
      // owns.
      TMRVLocalSession& session = SessionFor(query, ref.DatabaseName, ref.Password, ref.InMemory || query.InMemory);
      return std::make_unique<TMRVAOTable>(ref.TableName, ref.Alias, session);
    }
    case attSubQuery: {
      auto op = ref.SubQuery->BuildAOTree(query, true, nullptr, nullptr, allowNotApplied);
      if (!ref.SubQuery->AllConditionsApplied()) FSubqueryHasNotAppliedConditions = true;
      // The alias names the subquery's columns for the outer query; a table
      // leaf keeps its own name for its condition and projection.
      if (!ref.Alias.empty()) {
        // A table leaf is wrapped so that the alias renames the columns only for the outer query.
        if (dynamic_cast<TMRVAOTable*>(op.get()) != nullptr) op = Wrap(std::move(op));
        op->SetTableAlias(ref.Alias);
      }
      return op;
    }
    case attJoinedTable:
      break;
  }
  // Both sides are built first, because the join's column pairs and conditions are tested against
  // their columns.
  auto left = ReferenceOperator(*ref.LeftTable, query, allowNotApplied);
  auto right = ReferenceOperator(*ref.RightTable, query, allowNotApplied);
  std::vector<std::string> l1, l2;
  std::unique_ptr<TMRVExpression>& on = ref.SearchCondition;
  const bool outer = ref.JoinType == jtLeftOuter || ref.JoinType == jtRightOuter || ref.JoinType == jtFullOuter;
  auto inLeft = [&](std::string_view t, std::string_view f) { return left->FindUniqueField(t, f) >= 0; };
  auto inRight = [&](std::string_view t, std::string_view f) { return right->FindUniqueField(t, f) >= 0; };
  // A column named on one side, qualified so that the join finds it among
  // the columns of both sides.
  auto qualifiedIn = [](TMRVAO& side, const std::string& name) {
    const int32_t n = side.FindUniqueField("", name);
    if (n < 0) return name;  // the join reports it
    const TMRVFieldLink& l = side.Link(n);
    const std::string& q = !l.TableAlias.empty() ? l.TableAlias : l.TableName;
    return Qualified(q, l.FieldName);
  };
  std::vector<std::string> common;
  // NATURAL takes each left column name that both sides have as a unique column.
  if (ref.NaturalJoin) {
    // The columns of equal names.
    for (int32_t i = 0; i < left->FieldCount(); ++i) {
      const std::string& name = left->Link(i).FieldName;
      if (left->FindUniqueField("", name) >= 0 && right->FindUniqueField("", name) >= 0) common.push_back(name);
    }
  } else if (ref.JoinType != jtCross) {
    common = ref.UsingFields;
  }
  for (const std::string& name : common) {
    l1.push_back(qualifiedIn(*left, name));
    l2.push_back(qualifiedIn(*right, name));
  }
  // ON is handled here only for joins without NATURAL or USING; select list aliases are rewritten
  // first, as in ReplaceAliases.
  if (on && !ref.NaturalJoin && ref.UsingFields.empty()) {
    // Aliases of the select list stand for columns neither side has.
    WalkNodes(*on, [&](TMRVExprNode& n) {
      auto* f = dynamic_cast<TMRVExprNodeField*>(&n);
      if (f == nullptr || HasColumn(*left, f->FTableName, f->FFieldName) || HasColumn(*right, f->FTableName, f->FFieldName))
        return;
      for (const TMRVSelectListItem& item : SelectList) {
        if (AllFields || item.IsExpression || item.AllFields || !MRVSameName(item.Pseudonym, f->FFieldName)) continue;
        f->FTableName = item.TableName;
        f->FFieldName = item.FieldName;
        return;
      }
    });
    // ExtractJoinConditions gets a column test for each side and the two lists the join takes as
    // its column pairs.
    if (ref.JoinType != jtCross) on->ExtractJoinConditions(inLeft, inRight, l1, l2);
  }
  // For an inner join, the WHERE condition can also supply column pairs.
  if (ref.JoinType == jtInner && SearchCondition && !ref.NaturalJoin && ref.UsingFields.empty())
    SearchCondition->ExtractJoinConditions(inLeft, inRight, l1, l2);
  std::unique_ptr<TMRVExpression> joinCondition;
  // An outer join keeps what is left of ON as its own join condition. An inner join instead
  // applies ON as filter parts, and any part left raises SelOnNotApplicable.
  if (outer && on && !on->IsEmpty()) joinCondition = std::move(on);
  auto join = std::make_unique<TMRVAOJoin>(std::move(left), std::move(right), ref.JoinType, l1, l2,
                                           std::move(joinCondition));
  if (!outer && on && !on->IsEmpty()) {
    join->ApplyFilterParts(*on, true);
    if (!on->IsEmpty()) MRVRaise(errors::SelOnNotApplicable);
  }
  return join;
}

// Folds the comma-separated references to the left, one join per step. A step whose WHERE yields
// no column pair becomes a cross join; for example, "FROM a, b, c WHERE a.x = b.x" gives inner(a,
// b), then cross with c.
std::unique_ptr<TMRVAO> TMRVSQLSelect::SourceOperator(TMRVSQLQueryContext& query, bool allowNotApplied) {
  std::vector<std::unique_ptr<TMRVAO>> ops;
  for (TMRVTableReference& ref : FromTables) ops.push_back(ReferenceOperator(ref, query, allowNotApplied));
  std::unique_ptr<TMRVAO> cur = std::move(ops[0]);
  for (size_t i = 1; i < ops.size(); ++i) {
    std::vector<std::string> l1, l2;
    if (SearchCondition) {
      TMRVAO& a = *cur;
      TMRVAO& b = *ops[i];
      // Aliases first, so that a join pair written with them is found.
      auto inA = [&](std::string_view t, std::string_view f) { return a.FindUniqueField(t, f) >= 0; };
      auto inB = [&](std::string_view t, std::string_view f) { return b.FindUniqueField(t, f) >= 0; };
      SearchCondition->ExtractJoinConditions(inA, inB, l1, l2);
    }
    const TMRVJoinType type = l1.empty() ? jtCross : jtInner;
    cur = std::make_unique<TMRVAOJoin>(std::move(cur), std::move(ops[i]), type, l1, l2, nullptr);
  }
  return cur;
}

std::unique_ptr<TMRVAO> TMRVSQLSelect::BuildAOTree(TMRVSQLQueryContext& query, bool requestLive, TMRVAO*, TMRVCursor*,
                                                   bool allowNotAppliedConditions) {
  // A block can be built only once, because its expressions move into the operators; this is why
  // the subquery runner parses a fresh copy for every build.
  if (FBuilt) MRVRaise(errors::SelBuiltTwice);
  FBuilt = true;
  // A block its statement filled in without parsing (UPDATE, DELETE) gets
  // its runner here.
  InstallSubqueryRunner();
  FSubqueryHasNotAppliedConditions = false;
  FNotApplied = false;
  std::unique_ptr<TMRVAO> cur = SourceOperator(query, allowNotAppliedConditions);
  // Aliases are replaced only now, because the test needs the built source's columns.
  if (SearchCondition) ReplaceAliases(*SearchCondition, *cur);
  if (HavingCondition) ReplaceAliases(*HavingCondition, *cur);
  {
    TMRVAO& source = *cur;
    auto outerHas = [&](std::string_view t, std::string_view f) { return HasColumn(source, t, f); };
    // Every subquery in this block's expressions is prepared against this block's source, so its
    // outer columns are the columns of this FROM.
    ForEachExpression([&](TMRVExpression& e) {
      WalkNodes(e, [&](TMRVExprNode& n) {
        if (auto* sq = dynamic_cast<TMRVExprNodeSubquery*>(&n)) FRunner->Prepare(*sq, outerHas);
      });
    });
  }

  // The select list as the operators take it; expressions move into them.
  std::vector<TMRVSelectItem> items;
  if (!AllFields) {
    for (TMRVSelectListItem& s : SelectList) {
      TMRVSelectItem item;
      item.TableName = s.TableName;
      item.FieldName = s.FieldName;
      item.Alias = s.Pseudonym;
      // The expressions move into the operators' items, so SelectList keeps only the names
      // afterwards.
      item.Expr = std::move(s.ValueExpr);
      items.push_back(std::move(item));
    }
  }
  // The block groups when it has GROUP BY or any aggregate item.
  const bool grouped = GroupByFields.ItemCount() > 0 || std::any_of(items.begin(), items.end(), [](const TMRVSelectItem& i) {
                         return i.Expr && i.Expr->IsAggregated();
                       });
  auto computed = [](const TMRVSelectItem& i) { return i.Expr && !i.Expr->IsAggregated(); };
  // Computed items over a grouping, or directly over a table leaf, need a wrapper; an ungrouped
  // leaf is simply wrapped.
  if ((grouped || dynamic_cast<TMRVAOTable*>(cur.get()) != nullptr) &&
      std::any_of(items.begin(), items.end(), computed)) {
    if (!grouped) {
      cur = Wrap(std::move(cur));
    } else {
      // Example: "SELECT a+b AS s, COUNT(*) FROM t GROUP BY s" groups by the alias of a computed
      // item.
      const bool aliasGrouped = std::any_of(items.begin(), items.end(), [&](const TMRVSelectItem& i) {
        return computed(i) && !i.Alias.empty() &&
               std::any_of(GroupByFields.Items.begin(), GroupByFields.Items.end(),
                           [&](const TMRVSelectListItem& g) { return MRVSameName(g.FieldName, i.Alias); });
      });
      if (aliasGrouped) {
        // The computed columns become plain columns of a table expression
        // that GROUP BY can name; the other columns stay hidden below them.
        cur = Wrap(std::move(cur));
        std::vector<TMRVSelectItem> plain;
        std::vector<size_t> at;
        for (size_t k = 0; k < items.size(); ++k) {
          if (!computed(items[k])) continue;
          plain.push_back(std::move(items[k]));
          at.push_back(k);
        }
        // The wrapper computes those items as its columns; each item then names its plain column
        // by FieldName instead of carrying the expression.
        cur->SetResultFields(plain, false);
        for (size_t j = 0; j < at.size(); ++j) {
          items[at[j]].FieldName = plain[j].FieldName;
          items[at[j]].TableName.clear();
          items[at[j]].Alias = plain[j].Alias;
        }
      }
    }
  }
  // Parts of WHERE that an operator takes are removed from the condition, which the IsEmpty checks
  // below rely on.
  if (SearchCondition) cur->ApplyFilterParts(*SearchCondition, true);
  TMRVAO* group = nullptr;
  if (grouped) {
    std::vector<std::string> names;
    for (const TMRVSelectListItem& g : GroupByFields.Items) names.push_back(Qualified(g.TableName, g.FieldName));
    cur = std::make_unique<TMRVAOGroupBy>(std::move(cur), names);
    group = cur.get();
  }
  // An operator that already has result fields is wrapped, so the final SetResultFields does not
  // overwrite them.
  if (cur->HasResultFields()) cur = Wrap(std::move(cur));
  const bool plainCopy = !requestLive && dynamic_cast<TMRVAOTable*>(cur.get()) != nullptr && TopRowCount < 0 &&
                         FirstRowNo < 0;
  // A plain copy's DISTINCT goes to the table, whose cursor keeps one record
  // of each run in the order ORDER BY asks for.
  cur->SetResultFields(items, Distinct);
  // HAVING goes first to the top operator, then to the grouping when that is a different operator;
  // anything left raises unless unapplied conditions are allowed.
  if (grouped && HavingCondition && !HavingCondition->IsEmpty()) {
    cur->ApplyFilterParts(*HavingCondition, false);
    if (!HavingCondition->IsEmpty() && group != nullptr && group != cur.get())
      group->ApplyFilterParts(*HavingCondition, true);
    if (!HavingCondition->IsEmpty()) {
      if (!allowNotAppliedConditions) MRVRaise(errors::SelHavingNotApplicable);
      FNotApplied = true;
    }
  }
  // A copy of one table is sorted by the table's own index when one serves
  // the order, else as a copy: the index is built on the result, not on the
  // base table (then the condition can still narrow the table's scan).
  const std::vector<TSortColumn> order = ResolveOrderBy(*cur, OrderBySpecs);
  std::vector<TSortColumn> orderOfCopy;
  // The copy's order lists each sort column's position among the visible columns. It is cleared
  // when a sort column is hidden or when the table already has an index for that order; the sort
  // is then set on cur itself.
  if (plainCopy && !order.empty()) {
    const std::vector<int32_t> shown = cur->VisibleFields();
    std::vector<std::string> names, asc, cases;
    bool allShown = true;
    for (const TSortColumn& c : order) {
      const auto at = std::find(shown.begin(), shown.end(), c.FieldNo);
      allShown = allShown && at != shown.end();
      if (at != shown.end()) orderOfCopy.push_back({static_cast<int32_t>(at - shown.begin()), c.Descending});
      names.push_back(cur->Link(c.FieldNo).FieldName);
      asc.push_back(c.Descending ? "DESC" : "ASC");
      cases.push_back("CASE");
    }
    if (!allShown || cur->ResultCursor().IndexExists(names, asc, cases)) orderOfCopy.clear();
  }
  if (orderOfCopy.empty()) SetOrder(*cur, order);
  // WHERE parts still left get another chance at the top operator; any remainder raises unless
  // allowed.
  if (SearchCondition && !SearchCondition->IsEmpty()) {
    cur->ApplyFilterParts(*SearchCondition, true);
    if (!SearchCondition->IsEmpty()) {
      if (!allowNotAppliedConditions) MRVRaise(errors::SelSearchNotApplicable);
      FNotApplied = true;
    }
  }
  // A top-count operator is added for TOP n, or for a first row number above 0.
  if (TopRowCount >= 0 || FirstRowNo > 0) {
    auto top = std::make_unique<TMRVAOSQLTopRowCount>(std::move(cur));
    top->SetTopRowCount(FirstRowNo, TopRowCount);
    cur = std::move(top);
  }
  // A plain copy is wrapped with all columns and sorted by the copy's order; an empty order leaves
  // it unsorted by the wrapper.
  if (plainCopy) {
    cur = Wrap(std::move(cur));
    std::vector<TMRVSelectItem> all;
    cur->SetResultFields(all, false);
    SetOrder(*cur, orderOfCopy);
  }
  return cur;
}

// ---- query expression ----

std::unique_ptr<TMRVSQLUnion> MRVNewQuery(TMRVLexer& lexer, TMRVSQLQueryContext& query, int32_t depth) {
  auto q = std::make_unique<TMRVSQLUnion>(lexer, query);
  // The nesting is set before Parse because parsing checks the depth limits.
  q->FNesting = depth;
  q->Parse();
  return q;
}

TMRVSQLUnion::TMRVSQLUnion(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCursorCommand(lexer, query) {}

TMRVSQLUnion::~TMRVSQLUnion() { FRootAO.reset(); }

// Reads the whole query expression and its trailing ORDER BY. A single block passes its INTO
// settings up; a combination refuses INTO anywhere.
void TMRVSQLUnion::Parse() {
  FCommandNo = LLex.CurrentCommandNo();
  if (!GetCurrentToken()) MRVRaise(errors::SelBlank);
  FRootNode = ParseExpression(0);
  if (IsReservedWord(Token, rwORDER)) ParseOrderBy();
  TMRVQueryExprNode& root = *FRootNode;
  if (root.NodeType == qetSelect) {
    TMRVSQLSelect& block = *root.SelectCommand;
    IntoDatabase = block.IntoDatabase;
    IntoTable = block.IntoTable;
    IntoImmediate = block.IntoImmediate;
    IntoMemory = block.IntoMemory;
    return;
  }
  if (root.HasInto()) MRVRaise(errors::SelUnionInto);
  // In "SELECT a FROM t UNION SELECT a FROM u ORDER BY 1", the last block's Parse has already read
  // ORDER BY, so its sort moves up to the whole query.
  if (OrderBySpecs.empty() && root.Right && root.Right->NodeType == qetSelect)
    OrderBySpecs = std::move(root.Right->SelectCommand->OrderBySpecs);
}

// INTERSECT binds tighter than UNION and EXCEPT, and each level nests to the left: "A UNION B
// INTERSECT C" gives union(A, intersect(B, C)).
std::unique_ptr<TMRVQueryExprNode> TMRVSQLUnion::ParseExpression(int32_t depth) {
  auto node = ParseTerm(depth);
  for (;;) {
    if (IsReservedWord(Token, rwUNION)) {
      ParseCombination(*node, qetUnion, [&] { return ParseTerm(depth); });
    } else if (IsReservedWord(Token, rwMINUS) || IsReservedWord(Token, rwEXCEPT)) {
      ParseCombination(*node, qetExcept, [&] { return ParseTerm(depth); });
    } else {
      return node;
    }
  }
}

std::unique_ptr<TMRVQueryExprNode> TMRVSQLUnion::ParseTerm(int32_t depth) {
  auto node = ParsePrimary(depth);
  while (IsReservedWord(Token, rwINTERSECT)) ParseCombination(*node, qetIntersect, [&] { return ParsePrimary(depth); });
  return node;
}

void TMRVSQLUnion::ParseCombination(TMRVQueryExprNode& node, TMRVQueryExprType type,
                                    const std::function<std::unique_ptr<TMRVQueryExprNode>()>& operand) {
  // A long chain would be executed and freed by recursion as deep as the chain.
  if (FNesting + ++FCombinations > kMaxQueryNesting) RaiseAt(errors::SelTooDeep, Token);
  GetNextToken();  // the operator
  bool all = false, corresponding = false;
  std::vector<std::string> columns;
  if (IsReservedWord(Token, rwALL)) {
    all = true;
    GetNextToken();
  }
  ParseCorrespondence(corresponding, columns);
  // ALL is stored here; BuildNode passes !All as the duplicate-removal flag.
  node.AddNode(type, operand(), all, corresponding, std::move(columns));
}

std::unique_ptr<TMRVQueryExprNode> TMRVSQLUnion::ParsePrimary(int32_t depth) {
  if (depth + FNesting > kMaxQueryNesting) RaiseAt(errors::SelTooDeep, Token);
  // A parenthesized expression goes one level deeper; its closing parenthesis is consumed when
  // present.
  if (Token.TokenType == tktLeftParenthesis) {
    GetNextToken();
    auto node = ParseExpression(depth + 1);
    if (Token.TokenType == tktRightParenthesis) GetNextToken();
    return node;
  }
  if (!IsReservedWord(Token, rwSELECT)) RaiseTokenExpected(errors::SelOperandExpected, rwSELECT, Token);
  auto node = std::make_unique<TMRVQueryExprNode>();
  node->SelectCommand = std::make_unique<TMRVSQLSelect>(LLex, LQuery);
  // The block's nesting includes this parenthesis depth, so its FROM subqueries count from there.
  node->SelectCommand->FNesting = FNesting + depth;
  node->SelectCommand->Parse();
  GetCurrentToken();
  return node;
}

void TMRVSQLUnion::ParseCorrespondence(bool& corresponding, std::vector<std::string>& columns) {
  // Reads CORRESPONDING [BY (columns)]; without BY, the column list stays empty.
  if (!IsReservedWord(Token, rwCORRESPONDING)) return;
  corresponding = true;
  GetNextToken();
  if (!IsReservedWord(Token, rwBY)) return;
  GetNextToken();
  if (Token.TokenType != tktLeftParenthesis)
    MRVRaise(errors::SelCorrespondingBy, "(", Token.Text, Token.LineNum, Token.ColumnNum);
  GetNextToken();
  ParseColumnNameList(columns);
  if (Token.TokenType == tktRightParenthesis) GetNextToken();
}

std::vector<TMRVSQLSelect*> TMRVSQLUnion::Blocks() const {
  std::vector<TMRVSQLSelect*> out;
  // Blocks are listed in pre-order, the left side before the right.
  std::function<void(const TMRVQueryExprNode&)> walk = [&](const TMRVQueryExprNode& n) {
    if (n.SelectCommand) out.push_back(n.SelectCommand.get());
    if (n.Left) walk(*n.Left);
    if (n.Right) walk(*n.Right);
  };
  if (FRootNode) walk(*FRootNode);
  return out;
}

bool TMRVSQLUnion::AllConditionsApplied() const {
  const auto blocks = Blocks();
  return std::all_of(blocks.begin(), blocks.end(), [](TMRVSQLSelect* b) { return b->AllConditionsApplied(); });
}

std::unique_ptr<TMRVAO> TMRVSQLUnion::BuildNode(TMRVQueryExprNode& node, TMRVSQLQueryContext& query, bool requestLive,
                                                bool isRootLeaf, bool allowNotApplied) {
  // A block under a combination is always built with requestLive true; only a lone root block uses
  // the caller's setting.
  if (node.NodeType == qetSelect)
    return node.SelectCommand->BuildAOTree(query, isRootLeaf ? requestLive : true, nullptr, nullptr, allowNotApplied);
  auto left = BuildNode(*node.Left, query, requestLive, false, allowNotApplied);
  auto right = BuildNode(*node.Right, query, requestLive, false, allowNotApplied);
  const TMRVUnionType type = node.NodeType == qetUnion ? utUnion : node.NodeType == qetExcept ? utExcept : utIntersect;
  return std::make_unique<TMRVAOUnion>(std::move(left), std::move(right), type, node.Corresponding, !node.All,
                                       node.CorrespondingFields);
}

std::unique_ptr<TMRVAO> TMRVSQLUnion::BuildAOTree(TMRVSQLQueryContext& query, bool requestLive, TMRVAO*, TMRVCursor*,
                                                  bool allowNotAppliedConditions) {
  // The ORDER BY of the whole query is applied to the root operator.
  auto root = BuildNode(*FRootNode, query, requestLive, true, allowNotAppliedConditions);
  ApplyOrderBy(*root, OrderBySpecs);
  return root;
}

// ---- subqueries of other statements ----

TMRVStatementSubqueries::TMRVStatementSubqueries(TMRVSQLQueryContext& query, int32_t nesting)
    : FRunner(std::make_unique<TMRVSubqueryRunnerImpl>(query, nesting)) {}

// Defined here, where TMRVSubqueryRunnerImpl is a complete type, so the unique_ptr can delete it.
TMRVStatementSubqueries::~TMRVStatementSubqueries() = default;

void TMRVStatementSubqueries::Install(TMRVExpression& expression, const TMRVExpression::TMRVColumnTest& outerHas) {
  // Gives another statement's expression this runner and prepares each of its subqueries, so their
  // outer columns are the ones `outerHas` accepts.
  expression.SetSubqueryRunner(FRunner.get());
  WalkNodes(expression, [&](TMRVExprNode& n) {
    if (auto* sq = dynamic_cast<TMRVExprNodeSubquery*>(&n)) FRunner->Prepare(*sq, outerHas);
  });
}

}  // namespace veltrane
