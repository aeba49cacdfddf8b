// TMRVExpression: an SQL expression parsed from the lexer's tokens into a tree
// of nodes (MRVExprNodes.h), and evaluated row by row.
//
// Parsing is recursive descent with backtracking: an alternative that does
// not fit restores the lexer's reading position and frees what it built.
// Conditions bind loosest first: OR, AND, NOT, IS truth-value, then the
// predicates (comparison, LIKE, IS NULL, BETWEEN, IN, EXISTS) over operands.
// Values are one precedence grammar: concatenation (`||`), sum (`+`, `-`),
// term (`*`, `/`), sign, then primaries (literals, parameters, columns,
// aggregates, functions, CASE, COALESCE, CAST, subqueries, parenthesised
// values). Every construct leaves the position on the first token after it.
//
// Hostile text: the nesting of conditions and values (parentheses, chains of
// `*` and `/`) is bounded by kMaxExprDepth, so neither the parser nor the
// evaluation of the tree (which recurses along it) can exhaust the stack.
// AND, OR, `+` and `||` keep their operands as the children of one node, so
// long chains of them cost no depth.
//
// Ownership: the expression owns its tree. The lexer handed to a Parse call is
// read only during that call. A bound cursor (AssignCursor) or field source
// (AssignFieldSource) must outlive the binding; a bound record buffer
// (AssignCursorBuffer) must outlive each evaluation made while it is bound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/MRVBase.h"
#include "sql/MRVExprNodes.h"
#include "sql/MRVLexer.h"

namespace veltrane {

class TMRVLocalSession;

inline constexpr int32_t kMaxExprDepth = 200;

class TMRVExpression {
 public:
  TMRVExpression();
  // Wraps an existing tree.
  explicit TMRVExpression(TMRVExprNodePtr root);
  ~TMRVExpression();
  TMRVExpression(const TMRVExpression&) = delete;
  TMRVExpression& operator=(const TMRVExpression&) = delete;

  // A condition from the lexer's current token; nested ANDs under a root AND
  // are merged into it. Raises when nothing or no condition is there.
  void ParseForBooleanExpression(TMRVLexer& lexer);
  // A value (which may also be a condition); the tree stays empty when
  // nothing could be parsed (the caller reports it).
  void ParseForValueExpression(TMRVLexer& lexer);
  // A subquery in parentheses of any width and row count.
  void ParseForRowSubqueryExpression(TMRVLexer& lexer);
  // The stored text of a default value, read without parameters: true when
  // it is exactly one value expression; every error gives false.
  bool ParseForDefaultValueExpression(std::string_view defaultValue);
  // A filter text over the cursor's fields ("Blank SQL command" when empty),
  // bound to the cursor. The cursor must outlive the expression's binding.
  void ParseForFilter(TMRVCursor& cursor, std::string_view filter, bool caseInsensitive, bool partialKey);
  // An AND of `field = value` comparisons with two-valued logic, one per name
  // of the `;`-separated list.
  void ParseForLocate(TMRVCursor& cursor, std::string_view fieldNames, std::span<const TMRVVariant> keyValues,
                      bool caseInsensitive, bool partialKey);
  // One comparison `field op value` with two-valued logic.
  void ParseForIsAnyRecordMatchCondition(TMRVCursor& cursor, std::string_view fieldName, TMRVDataOperator op,
                                         const TMRVVariant& value);

  // The value of the tree on the rows it is bound to; NULL becomes false
  // unless `trueFalseNullLogic`. An empty tree gives NULL.
  TMRVVariant GetValue(bool trueFalseNullLogic);
  // The root's own value after evaluation (no copy); the tree must not be empty.
  const TMRVVariant& Evaluate();
  // True only when the tree evaluates to true; "Value is Null" for an empty tree.
  bool GetResult();

  TMRVAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  int32_t GetPrecision();

  bool IsAggregated() const;
  bool IsAggregatedCountAll() const;
  void Init();
  void Accumulate();
  void SetCountAll(int64_t recordCount);

  // Binding; each binds the column nodes, then fits the constants' types.
  void AssignFieldSource(TMRVExprFieldSource* source);
  void AssignCursor(TMRVCursor& cursor);
  void AssignCursorBuffer(const uint8_t* buffer);
  // The runner of the subqueries' queries; it must outlive the evaluations.
  void SetSubqueryRunner(TMRVSubqueryRunner* runner);

  bool IsEmpty() const;
  bool IsField() const;
  // "Node is not a field" unless the root is a column.
  void GetFieldInfo(std::string& tableName, std::string& fieldName) const;
  bool IsFieldsExpression() const;
  bool RefersToFields() const;

  TMRVExprNode* Root() const { return FRootExprNode.get(); }
  // Appends a node to a root AND (made when the root is something else).
  void AddNode(TMRVExprNodePtr node);
  // Moves the other expression's tree into this one's root AND.
  void AddAndMoveNodesFromExpression(TMRVExpression& expr);

  // ---- placing the expression on relational operators ----
  // Answers whether a column reference (qualifier, name) can be bound.
  using TMRVColumnTest = std::function<bool(std::string_view tableName, std::string_view fieldName)>;
  // Whether every column reference of the tree passes `canBind`; aggregates
  // only when `allowAggregates`; a subquery by the outer columns it refers to.
  bool CanBeAssigned(const TMRVColumnTest& canBind, bool allowAggregates) const;
  // Takes out of the tree the conjuncts of a root AND (or the whole tree)
  // that can be assigned, and answers them as one expression (empty when
  // none). A root AND left with one conjunct keeps it as its only child.
  std::unique_ptr<TMRVExpression> ExtractAssignable(const TMRVColumnTest& canBind, bool allowAggregates);
  // Takes out the conjuncts `a = b` with `a` a column of the first input and
  // `b` of the second (either way round) and appends the two references,
  // "qualifier.name" or "name", to the lists; answers how many.
  int32_t ExtractJoinConditions(const TMRVColumnTest& inFirst, const TMRVColumnTest& inSecond,
                                std::vector<std::string>& fieldList1, std::vector<std::string>& fieldList2);
  // Whether the tree can be computed per group: aggregated, or built only
  // from grouping columns and constants.
  bool CanBeUsedInGroupBy(const TMRVColumnTest& isGroupColumn) const;

  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  // The query's session and whether the query works in memory, for
  // LASTAUTOINC; set before parsing (null: no database). The session must
  // outlive the expression's evaluations.
  TMRVLocalSession* LSession = nullptr;
  bool FInMemory = false;

 private:
  class TParser;
  void BindDone();

  TMRVExprNodePtr FRootExprNode;
  std::unique_ptr<TMRVExprFieldSource> FOwnedSource;
};

// The evaluator's services to the table engine: default values of fields and
// filter texts of cursors. Installed once by the client engine's start-up;
// idempotent.
void MRVInstallExpressionEvaluator();

// A filter of one cursor (ParseForFilter) as the table engine calls it. Its
// field conditions are the comparisons of a column with a constant that a
// conjunction at the root holds; while an index scan serves one, it counts as
// true.
class TMRVExprFilter : public TMRVFilterExpression {
 public:
  explicit TMRVExprFilter(std::unique_ptr<TMRVExpression> expr) : FExpr(std::move(expr)) {}
  bool Evaluate(TMRVBaseCursor& cursor, const uint8_t* recordBuffer) override;
  void GetFieldConditions(std::vector<TMRVFieldCondition>& conditions) const override;
  void ExtractCondition(int32_t nodeNo) override;
  void ReturnCondition(int32_t nodeNo) override;
  // The expression; whoever changes it or binds it elsewhere before the next
  // Evaluate goes through here, so the filter binds it again.
  TMRVExpression& Expression() {
    FBound = false;
    return *FExpr;
  }
  // Gives the expression back (the filter is empty afterwards).
  std::unique_ptr<TMRVExpression> Release() {
    FBound = false;
    return std::move(FExpr);
  }

 private:
  TMRVExprNodeComparison* ConditionNode(int32_t nodeNo) const;
  // A filter that is a conjunction of comparisons of a column of a number,
  // date or time with a constant is tested on the record's bytes: the
  // comparisons, found when the expression is bound.
  struct TQuickTest {
    const TMRVExprNodeComparison* Node;
    const TMRVExprNode* Constant;
    int32_t FieldNo;
    int32_t Offset;
    int32_t Size;
    TMRVBaseFieldType Type;
    bool ConstantFirst;
  };
  void FindQuickTests();
  // The filter's answer from the quick tests; false in `answered` when a
  // constant is not of its column's type now (a parameter bound anew).
  bool QuickResult(const uint8_t* recordBuffer, bool& answered) const;
  std::unique_ptr<TMRVExpression> FExpr;
  // The record buffer the expression's columns were last bound to.
  const uint8_t* FBoundBuffer = nullptr;
  bool FBound = false;
  bool FQuick = false;
  std::vector<TQuickTest> FQuickTests;
};

}  // namespace veltrane
