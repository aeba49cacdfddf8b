// The query statements: SELECT blocks, their combinations with UNION,
// EXCEPT (MINUS) and INTERSECT, and the result a query hands out.
//
// A statement is parsed into a tree of TMRVQueryExprNode whose leaves are
// TMRVSQLSelect blocks (one per SELECT) and built, when it runs, into a tree
// of relational operators (MRVSQLAO.h): a leaf per table, joins, grouping,
// table expressions for computed columns, set operations, a sort and a row
// limit. The tree runs under shared table locks taken in a bounded retry loop
// and released as soon as it has run.
//
// The result: with RequestLive false it is always a copy, a temporary table
// that lives with the operator tree (until the command runs again or goes)
// and is read-only. With RequestLive true, a single table and no grouping,
// computed column or TOP, the root operator is the table leaf itself: its
// cursor is a live view of the base table (the WHERE condition as its SQL
// filter, ORDER BY as an index, the select list as a projection under the
// aliases), and changes through it change the table.
//
// Names: in WHERE, HAVING and ON a column that no source table has but that
// is the alias of a plain column of the select list stands for that column
// (`select sifra kode from artikli where kode = 'A1'`); a real column of the
// sources always wins over an alias.
//
// Subqueries in expressions (IN, EXISTS, ANY/ALL, scalar) run through a
// runner that each SELECT block gives its expressions: the subquery's
// tokens are parsed anew and run as a query of their own. A column the
// subquery's tables do not have but the outer block's sources do makes it
// correlated: that column is bound in the outer row, and its value replaces
// the column in the subquery at every evaluation (a correlated subquery that
// reads one table with its condition is read and built once and only given
// each row's values).
//
// Bounds on hostile text: nesting of parenthesised query expressions, table
// references and subqueries is limited (kMaxQueryNesting).
//
// Ownership: a command owns its parsed parts and the operator tree of its
// last execution; the result cursor belongs to that tree and lives until the
// next execution or the command's destruction. The lexer and query context
// the command was made with must outlive it, and the query's session must
// outlive the result cursor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVNameSet.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVSQLAO.h"
#include "sql/MRVSQLCommand.h"

namespace veltrane {

inline constexpr int32_t kMaxQueryNesting = 64;

class TMRVSQLSelect;
class TMRVSQLUnion;
class TMRVSubqueryRunnerImpl;
std::unique_ptr<TMRVSQLUnion> MRVNewQuery(TMRVLexer& lexer, TMRVSQLQueryContext& query, int32_t depth);

// One sort column of ORDER BY: [table.]column or a column number, ascending
// unless Descending.
struct TMRVSortSpecification {
  std::string TableName;
  std::string ColumnName;
  bool Descending = false;
};

// One item of a select list (also one column of GROUP BY).
struct TMRVSelectListItem {
  std::string TableName;   // qualifier of a plain column
  bool AllFields = false;  // t.*
  std::string FieldName;   // the column of a plain item, "*" for t.*
  bool IsExpression = false;
  bool IsDuplicatedField = false;  // repeats an earlier plain column
  std::unique_ptr<TMRVExpression> ValueExpr;  // null for plain columns
  std::string Pseudonym;
};

// A list of columns (GROUP BY): plain items only.
class TMRVFields {
 public:
  std::vector<TMRVSelectListItem> Items;
  int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }
  // Appends a copy of the item's names (its expression is not copied).
  void Append(const TMRVSelectListItem& item);
};

// The common part of SELECT blocks and query expressions: ORDER BY, INTO,
// execution under locks and the result.
class TMRVSQLCursorCommand : public TMRVSQLCommand {
 public:
  ~TMRVSQLCursorCommand() override;

  // Builds and executes the operator tree (the last one is freed first);
  // RowsAffected is 0. For the root command `readOnly` tells whether the
  // result cannot be edited.
  void ExecSQL(TMRVSQLQueryContext& query, bool isRoot, bool requestLive, bool& readOnly, TMRVAO* parentQueryAO,
               TMRVCursor* parentCursor) override;
  // The rows of the last execution, null before it. Live results are the
  // base table's cursor; others a temporary table's. The cursor belongs to
  // the operator tree: valid until the next execution or destruction.
  TMRVCursor* GetResultCursor() override { return GetResultDataset(); }
  TMRVLocalCursor* GetResultDataset() const;
  // The root operator of the last execution (null before it).
  TMRVAO* RootAO() const { return FRootAO.get(); }

  // True when every condition found an operator (see BuildAOTree).
  virtual bool AllConditionsApplied() const = 0;
  // Builds the operator tree; the caller owns it. `parentQueryAO` and
  // `parentCursor` are accepted for callers that have them and not needed:
  // a correlated subquery receives the outer row's values from its runner.
  // The command's expressions move into the tree, so a command builds one
  // tree (31391 on a second call; parse the text again to run it again, or
  // run a kept tree again: TakeNewValues). With `allowNotAppliedConditions`
  // a condition that no operator can evaluate is left in place
  // (AllConditionsApplied then answers false) instead of raising.
  virtual std::unique_ptr<TMRVAO> BuildAOTree(TMRVSQLQueryContext& query, bool requestLive, TMRVAO* parentQueryAO,
                                              TMRVCursor* parentCursor, bool allowNotAppliedConditions) = 0;
  // Whether a SELECT block of the command has an INTO table.
  virtual bool HasInto() const = 0;

  // Running again: a root command whose tree can run again (TMRVAO::
  // CanRunAgain, no INTO, only tables of the query's own database) keeps it;
  // TakeNewValues gives its parameter constants the new values and opens its
  // tables again, and the next ExecSQL runs the kept tree instead of
  // building one. A copied result lets go of its tables as soon as it is
  // made; a live one when the run ends (Park). A run that fails drops the tree.
  bool CanRunAgain() const override { return FRerun; }
  bool TakeNewValues(TMRVSQLQueryContext& query) override;
  void Park() override;
  // The statement that runs this query for its own rows (UPDATE, DELETE)
  // holds the parameter values: the constants' tokens are numbered in its
  // command (this command's token number + `shift`) and it checks and
  // gives the values itself (ParamSlots, then Reopen).
  void TakeValuesFromOuter(int32_t shift) {
    FValuesFromOwnTokens = false;
    FSlotShift = shift;
  }
  const TMRVParamSlots& ParamSlots() const { return FSlots; }
  // Opens the kept tree's tables on `query`'s session for the next ExecSQL;
  // false (the tree is dropped) when one is gone or its definitions changed.
  bool Reopen(TMRVSQLQueryContext& query);

  std::string IntoDatabase, IntoTable;
  bool IntoImmediate = false;
  std::vector<TMRVSortSpecification> OrderBySpecs;
  int32_t OrderBySpecsCount() const { return static_cast<int32_t>(OrderBySpecs.size()); }

  // The lock loop: passes and the pause between them (tests shorten them).
  int32_t LockPasses = 900;
  int32_t LockPauseMs = 100;

 protected:
  TMRVSQLCursorCommand(TMRVLexer& lexer, TMRVSQLQueryContext& query) : TMRVSQLCommand(lexer, query) {}
  // ORDER BY on Token (which is ORDER).
  void ParseOrderBy();
  // A sort column: the operator's column number.
  struct TSortColumn {
    int32_t FieldNo;
    bool Descending;
  };
  // The operator's columns that the ORDER BY items name (a number
  // counts the visible columns from 1).
  static std::vector<TSortColumn> ResolveOrderBy(TMRVAO& ao, const std::vector<TMRVSortSpecification>& sortColumns);
  static void SetOrder(TMRVAO& ao, const std::vector<TSortColumn>& columns);
  // Sorts `ao` by the ORDER BY items.
  static void ApplyOrderBy(TMRVAO& ao, const std::vector<TMRVSortSpecification>& sortColumns);
  // Sessions of the in-memory database and of other database files that the
  // tree's leaves read; declared before the tree, so they outlive it.
  std::vector<std::unique_ptr<TMRVLocalSession>> FSessions;
  TMRVLocalSession& SessionFor(TMRVSQLQueryContext& query, const std::string& databaseName,
                               const std::string& password, bool inMemory);
  // One pass of the lock loop: shared locks on every table of the tree,
  // false at the first refusal.
  virtual bool TryLockTables(TMRVAO& root) { return root.LockTables(); }
  // The lock loop over the tree's tables; raises when the locks cannot be
  // had. The caller releases them with UnlockTables.
  void LockTablesOrRaise(TMRVAO& root);
  // Copies the result into the INTO table.
  void CopyIntoTable(TMRVSQLQueryContext& query);
  // Decides after a root build whether the tree is kept to run again.
  void KeepTree(const TMRVSQLQueryContext& query, bool requestLive);
  std::unique_ptr<TMRVAO> FRootAO;
  TMRVParamSlots FSlots;  // the tree's parameter constants
  int32_t FCommandNo = -1;  // the lexer's command the text was parsed from
  int32_t FSlotShift = 0;
  bool FValuesFromOwnTokens = true;
  bool FRerun = false;  // the tree is kept to run again
  bool FReady = false;  // reopened: the next ExecSQL runs the kept tree
  // The session (compared, never used) and settings the tree was built for.
  const TMRVLocalSession* FBuiltSession = nullptr;
  bool FBuiltLive = false, FBuiltInMemory = false;
  int32_t FNesting = 0;  // depth of the command within subqueries and parentheses
  friend class TMRVSQLUnion;
  friend class TMRVSubqueryRunnerImpl;
  friend std::unique_ptr<TMRVSQLUnion> MRVNewQuery(TMRVLexer& lexer, TMRVSQLQueryContext& query, int32_t depth);
};

enum TMRVQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };

// A node of a query expression: a SELECT block or a combination of two.
class TMRVQueryExprNode {
 public:
  TMRVQueryExprNode();
  ~TMRVQueryExprNode();
  // Turns the node into a combination: its present contents become Left.
  void AddNode(TMRVQueryExprType newType, std::unique_ptr<TMRVQueryExprNode> rightNode, bool all,
               bool corresponding, std::vector<std::string> columnList);
  bool HasInto() const;

  TMRVQueryExprType NodeType = qetSelect;
  std::unique_ptr<TMRVQueryExprNode> Left, Right;
  bool All = false;
  bool Corresponding = false;
  std::vector<std::string> CorrespondingFields;
  std::unique_ptr<TMRVSQLSelect> SelectCommand;
};

// One SELECT block.
class TMRVSQLSelect : public TMRVSQLCursorCommand {
 public:
  // Parses from the lexer's current token (MRVNewCommand calls Parse).
  TMRVSQLSelect(TMRVLexer& lexer, TMRVSQLQueryContext& query);
  ~TMRVSQLSelect() override;
  void Parse() override;
  bool AllConditionsApplied() const override;
  std::unique_ptr<TMRVAO> BuildAOTree(TMRVSQLQueryContext& query, bool requestLive, TMRVAO* parentQueryAO,
                                      TMRVCursor* parentCursor, bool allowNotAppliedConditions) override;
  bool HasInto() const override { return !IntoTable.empty(); }

  // How many times the text of a subquery was read into a query (counted for
  // the whole process; a correlated subquery that is kept is read twice in
  // all, once to find its outer columns and once for its first run).
  static std::atomic<int64_t> SubqueryParses;

  bool Distinct = false;
  int64_t TopRowCount = -1;
  int64_t FirstRowNo = -1;
  bool AllFields = false;
  std::vector<TMRVSelectListItem> SelectList;
  int32_t SelectListCount() const { return static_cast<int32_t>(SelectList.size()); }
  std::vector<TMRVTableReference> FromTables;
  int32_t FromTablesCount() const { return static_cast<int32_t>(FromTables.size()); }
  std::unique_ptr<TMRVExpression> SearchCondition;
  TMRVFields GroupByFields;
  std::unique_ptr<TMRVExpression> HavingCondition;

 private:
  friend class TMRVSQLUnion;
  friend class TMRVSubqueryRunnerImpl;
  void ParseSelectList();
  void ParseSelectItem();
  // Appends an item to the select list and indexes its names.
  void AddSelectItem(TMRVSelectListItem item);
  // Table references parsed so far (they count against kMaxQueryNesting).
  int32_t FReferences = 0;
  void ParseInto();
  void ParseFrom();
  void ParseReference(TMRVTableReference& reference, const TMRVErrorDef& nameError, int32_t depth);
  void ParseJoins(TMRVTableReference& reference, int32_t depth);
  std::unique_ptr<TMRVExpression> ParseCondition();
  void ParseGroupBy();
  std::unique_ptr<TMRVAO> ReferenceOperator(TMRVTableReference& reference, TMRVSQLQueryContext& query,
                                            bool allowNotApplied);
  std::unique_ptr<TMRVAO> SourceOperator(TMRVSQLQueryContext& query, bool allowNotApplied);
  // Each expression of the block (select list, WHERE, HAVING, ON).
  void ForEachExpression(const std::function<void(TMRVExpression&)>& f);
  // Prepares the subqueries of the block's expressions against `source`.
  void PrepareSubqueries(TMRVAO& source, TMRVSQLQueryContext& query);
  void ReplaceAliases(TMRVExpression& condition, TMRVAO& sources) const;
  // Gives the block's expressions the runner of their subqueries.
  void InstallSubqueryRunner();

  bool FSubqueryHasNotAppliedConditions = false;
  bool FNotApplied = false;
  bool FBuilt = false;
  std::unique_ptr<TMRVSubqueryRunnerImpl> FRunner;
  // The select list's names with their qualifiers: the plain columns, and
  // every column name and alias (a repeat alias is found in about one step).
  TMRVNameSet FPlainItemNames;
  TMRVNameSet FItemNames;
};

// A query expression: the statement the dispatcher makes for SELECT.
class TMRVSQLUnion : public TMRVSQLCursorCommand {
 public:
  TMRVSQLUnion(TMRVLexer& lexer, TMRVSQLQueryContext& query);
  ~TMRVSQLUnion() override;
  void Parse() override;
  bool AllConditionsApplied() const override;
  std::unique_ptr<TMRVAO> BuildAOTree(TMRVSQLQueryContext& query, bool requestLive, TMRVAO* parentQueryAO,
                                      TMRVCursor* parentCursor, bool allowNotAppliedConditions) override;
  bool HasInto() const override { return FRootNode && FRootNode->HasInto(); }
  TMRVQueryExprNode* RootNode() const { return FRootNode.get(); }
  // Every SELECT block, left to right.
  std::vector<TMRVSQLSelect*> Blocks() const;

 private:
  friend class TMRVSQLSelect;
  friend class TMRVSubqueryRunnerImpl;
  std::unique_ptr<TMRVQueryExprNode> ParseExpression(int32_t depth);
  std::unique_ptr<TMRVQueryExprNode> ParseTerm(int32_t depth);
  std::unique_ptr<TMRVQueryExprNode> ParsePrimary(int32_t depth);
  void ParseCorrespondence(bool& corresponding, std::vector<std::string>& columns);
  // The operator on Token, ALL, CORRESPONDING and the right operand: the
  // node becomes their combination.
  void ParseCombination(TMRVQueryExprNode& node, TMRVQueryExprType type,
                        const std::function<std::unique_ptr<TMRVQueryExprNode>()>& operand);
  std::unique_ptr<TMRVAO> BuildNode(TMRVQueryExprNode& node, TMRVSQLQueryContext& query, bool requestLive,
                                    bool isRootLeaf, bool allowNotApplied);
  std::unique_ptr<TMRVQueryExprNode> FRootNode;
  // Set operations parsed so far: each nests the operator tree one level
  // deeper, so they count against kMaxQueryNesting.
  int32_t FCombinations = 0;
};

// Makes a query expression of the lexer's current command at nesting
// `depth` (subqueries in FROM and in expressions).
std::unique_ptr<TMRVSQLUnion> MRVNewQuery(TMRVLexer& lexer, TMRVSQLQueryContext& query, int32_t depth);

// Runs the subqueries of expressions that a statement other than a query
// owns (UPDATE's `SET (a, b) = (SELECT ...)`). A column that `outerHas`
// answers for and the subquery's own tables do not have makes the subquery
// correlated: it is read from the row the expression is bound to at every
// evaluation. The query context must outlive the runner, and the runner the
// evaluations of the expressions it was installed in.
class TMRVStatementSubqueries {
 public:
  TMRVStatementSubqueries(TMRVSQLQueryContext& query, int32_t nesting);
  ~TMRVStatementSubqueries();
  TMRVStatementSubqueries(const TMRVStatementSubqueries&) = delete;
  TMRVStatementSubqueries& operator=(const TMRVStatementSubqueries&) = delete;
  void Install(TMRVExpression& expression, const TMRVExpression::TMRVColumnTest& outerHas);

 private:
  std::unique_ptr<TMRVSubqueryRunnerImpl> FRunner;
};

}  // namespace veltrane
