// The relational operators a query runs as: a tree of TMRVAO objects whose
// leaves read base tables and whose inner nodes join, group, combine, limit
// and compute.
//
// Columns: every operator has a list of field links, one per column; a link
// names the column, gives its type and says where its value comes from (a
// column of an input operator, of the leaf's table, or a computed
// expression). Hidden links exist for lookups and conditions only; the
// visible order (FResultFieldsOrder) is what the result shows.
//
// Rows: a table leaf reads its table through its own cursor, with its
// conditions handed to the table as an SQL filter, so that the table turns
// comparisons of an indexed column with a constant into index range scans.
// Every other operator, when executed, produces its rows into its row buffer
// (one memory record over all its links; expressions bind to it) and
// materialises them into a temporary table of the process's temporary
// database, which keeps records in memory up to its share and spills the
// rest to delete-on-close files. The result table holds every link (hidden
// ones too, so that operators further up can still join on them); the root's
// cursor shows only the visible columns under their display names.
//
// Ordering: a requested sort becomes an index of the leaf's table (an
// existing one when it fits) or of the result table. Joins and groupings ask
// their inputs for their key order; DISTINCT removes repeats by reading the
// rows in the order of the distinct columns and comparing each with the
// previous (NULL equal to NULL, case-sensitive); a row limit is applied after
// the sort, so TOP keeps the first rows in sort order.
//
// Building a query's tree: a leaf per table; joins over them, their join
// columns taken out of the ON condition (TMRVExpression::
// ExtractJoinConditions) and the rest kept as the join's condition; the
// WHERE condition placed with ApplyFilterParts on the top of the joins; then
// a grouping (SetResultFields with the aggregates, then ApplyFilterParts for
// HAVING) or a table expression (SetResultFields); set operations combine
// such trees; SetIndex for ORDER BY and SetTopRowCount for TOP on the root.
// Then LockTables, Execute(true), read the rows, UnlockTables.
//
// Ownership: an operator owns its inputs, its conditions, its computed
// links' expressions and its result table (deleted with it). A table leaf's
// session must outlive the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVLocalEngine.h"
#include "core/MRVVariant.h"
#include "sql/MRVExpressions.h"
#include "sql/MRVSQLParamSlots.h"

namespace veltrane {

class TMRVAO;

enum TMRVJoinType : uint8_t { jtInner, jtLeftOuter, jtRightOuter, jtFullOuter, jtCross };
enum TMRVUnionType : uint8_t { utUnion, utIntersect, utExcept };

struct TMRVFieldLink {
  std::string FieldName;
  std::string DisplayName;
  // The name the column has where it comes from (the base table's column,
  // an input's display name); kept when FieldName is made unique.
  std::string ColumnName;
  // The qualifiers that name the column: the leaf's table name and alias.
  std::string TableName;
  std::string TableAlias;
  TMRVAdvancedFieldType FieldType = aftUnknown;
  int32_t FieldPrecision = 0;
  int32_t FieldSize = 0;
  TMRVAO* AO = nullptr;  // the input the column comes from
  int32_t FieldNo = -1;  // its number there (or in the leaf's table)
  bool IsHidden = true;
  bool IsExpression = false;
  bool IsAggregate = false;
  std::unique_ptr<TMRVExpression> Expr;  // a computed column's expression
};

// One item of a select list: a column (FieldName, "*" for all of them), or
// a computed value (Expr); the alias is optional.
struct TMRVSelectItem {
  std::string TableName;
  std::string FieldName;
  std::string Alias;
  std::unique_ptr<TMRVExpression> Expr;
};

class TMRVAO {
 public:
  virtual ~TMRVAO();
  TMRVAO(const TMRVAO&) = delete;
  TMRVAO& operator=(const TMRVAO&) = delete;

  int32_t FieldCount() const { return static_cast<int32_t>(FFieldLinks.size()); }
  const TMRVFieldLink& Link(int32_t fieldNo) const;
  // How many columns match [tableName.]fieldName ("*": all of the table's);
  // their numbers are appended (no number twice). With `unhide` they become
  // visible.
  virtual int32_t FieldExists(std::string_view fieldName, std::string_view tableName, bool unhide,
                              std::vector<int32_t>& fieldNumbers);
  // The one column of that name; -1 when none or several.
  int32_t FindUniqueField(std::string_view tableName, std::string_view fieldName);

  // Adds a condition on this operator's rows (the first is kept, later ones
  // are moved into it as further AND terms).
  void SetFilter(std::unique_ptr<TMRVExpression> filter);
  // Places the conjuncts of `condition` on the lowest operators of this tree
  // that can evaluate them; what no operator can evaluate stays in it.
  void ApplyFilterParts(TMRVExpression& condition, bool allowRecurse = true);
  // ";"-separated lists: the sort columns, those of them descending, those
  // compared ignoring case. Replaces an earlier request.
  void SetIndex(std::string_view indexFieldNames, std::string_view descFields = {},
                std::string_view caseInsensitiveFields = {});
  // Rows kept: at most `topRowCount` (-1: all), from row `firstRowNo` (from
  // 1), counted in the requested order after DISTINCT.
  void SetTopRowCount(int64_t firstRowNo, int64_t topRowCount);
  // The select list (empty: every column); computed items move into links.
  virtual void SetResultFields(std::vector<TMRVSelectItem>& items, bool distinct);
  // Repeats of the visible columns are removed when materialising.
  void ApplyDistinct() { FDistinctApplied = true; }
  // Whether SetResultFields gave the operator its columns.
  bool HasResultFields() const { return FHasSetResultFields; }
  // The visible columns in result order (the result fields, or else every
  // column not hidden).
  std::vector<int32_t> VisibleFields() const;
  // Names the operator and all its columns by `alias` (a subquery in FROM):
  // operators above find them as alias.column.
  void SetTableAlias(std::string_view alias);

  // Shared locks on the base tables of the tree's leaves, left to right
  // (each tried twice, 20 ms apart): false at the first refusal, the locks
  // taken so far staying held until UnlockTables. A leaf destroyed while it
  // holds its lock releases it.
  virtual bool LockTables();
  virtual void UnlockTables();

  // Executes the inputs, then materialises this operator's rows.
  virtual void Execute(bool isRoot);

  // ---- after Execute ----
  // The rows: the leaf's table or the result table, in the requested order
  // ("Nil pointer occured" before execution).
  TMRVLocalCursor& ResultCursor() const;
  // The number of rows, without reading them.
  int64_t CountRows() const;
  // The number of rows as a plan weighs its inputs: exact for a result
  // table, and for a table leaf its rows before its condition (counting
  // the rows that pass would read the whole table once more).
  virtual int64_t EstimateRows() const { return CountRows(); }
  // Moves to the first row / the next one; false at the end.
  bool First();
  bool Next();
  // Moves to the last row; false when there is none.
  bool Last();
  // Column `fieldNo` of the current row (a copy).
  void GetFieldValue(TMRVVariant& value, int32_t fieldNo, bool accessToHidden = true);
  // The same read in place: valid until the row moves.
  void ReadFieldInPlace(TMRVVariant& value, int32_t fieldNo) {
    ResultCursor().GetFieldValue(value, ResultFieldNo(fieldNo), true);
  }
  // The result table's field that holds link `fieldNo`.
  int32_t ResultFieldNo(int32_t fieldNo) const { return FResultFieldNos.at(static_cast<size_t>(fieldNo)); }
  // The index that serves the requested order; whether it had to be made.
  const std::string& OrderIndexName() const { return FOrderIndexName; }
  bool OrderIndexCreated() const { return FOrderIndexCreated; }

  // ---- running again ----
  // A tree whose every operator is a table leaf, a table expression or a
  // grouping, without DISTINCT or a row limit, can run again with its
  // conditions' constants given new values: kept (KeepForRerun before the
  // first Execute), it keeps its inputs, its computed columns' expressions
  // and its result tables after Execute. Park closes the leaves' table
  // cursors between runs; Reopen opens them again and answers false when a
  // table's definitions (fields, indexes) are no longer those the tree was
  // built on; Execute then empties each result table and fills it anew.
  bool CanRunAgain() const;
  virtual void KeepForRerun();
  // Adds the parameter constants of the tree's conditions to `slots`
  // (before Execute, while the leaves hold their conditions).
  void CollectParamSlots(TMRVParamSlots& slots, int32_t shift) const;
  virtual void Park();
  // The leaves open their tables on `session`, which must outlive the tree.
  virtual bool Reopen(TMRVLocalSession& session);

  // Which records the leaves of this tree read (filter checks or rows).
  virtual int64_t RecordsRead() const;
  // The tree as executed, one operator a line, inputs indented below their
  // operator: its kind and rows; a leaf's index ("table zaloga z: index
  // iAId, rows 7, with condition"). Kept after the inputs are freed.
  std::vector<std::string> PlanNotes() const;

  std::vector<int32_t> FResultFieldsOrder;
  std::string FTableName;
  std::string FTableAlias;
  bool FDisableTempFiles = false;

 protected:
  TMRVAO() = default;
  // Called with the row buffer filled; answers false to stop producing.
  using TMRVRowSink = std::function<bool()>;
  // Produces every row of the operator into the row buffer (input columns
  // only; computed links are evaluated by the caller).
  virtual void Produce(const TMRVRowSink& sink) = 0;
  virtual bool IsTableLeaf() const { return false; }
  virtual std::string KindName() const = 0;
  virtual bool IsGroupBy() const { return false; }
  // Conditions are not pushed into the inputs of an outer join.
  virtual bool BlocksPushDown() const { return false; }

  // Appends links, one per column of `input`, each referring to it.
  void LinkInputColumns(TMRVAO& input, bool visibleOrderOnly);
  // Makes the names of the links unique ("_1", "_2", ... appended).
  void MakeFieldNamesUnique();
  // Lays out the row buffer over the links and binds the expressions to it.
  void PrepareRow();
  // Copies the current row of `input` into the row buffer (its columns'
  // links; with `only`, those it marks).
  void CopyInputColumns(TMRVAO& input, bool nullExtended, const std::vector<bool>* only = nullptr);
  // The links the computed columns and the condition read, once bound to
  // the row buffer (all of them when a column is bound elsewhere).
  std::vector<bool> ColumnsRead() const;
  void SetRowValue(int32_t fieldNo, const TMRVVariant& value);
  // `inPlace`: the value reads the row buffer's bytes (valid until the row
  // changes) instead of a copy of them; BLOB values are copied either way.
  void GetRowValue(int32_t fieldNo, TMRVVariant& value, bool inPlace = false) const;
  // Column numbers of the ";"- or list-named columns; raises `error` for one
  // that does not match exactly one column.
  std::vector<int32_t> ResolveFields(const std::vector<std::string>& names, const TMRVErrorDef& error);
  // Compares the current rows of two executed operators on paired columns.
  static TMRVCompareResult CompareRows(TMRVAO& a, const std::vector<int32_t>& fa, TMRVAO& b,
                                       const std::vector<int32_t>& fb, bool threeValued, const TMRVErrorDef& error);
  // The column a sort names (its own name first, then as FieldExists finds it).
  int32_t OrderFieldNo(std::string_view name);
  void Materialise();
  // Sorts the result as SetIndex asked (an index on the result table), unless
  // an inner operator's rows already come in that order.
  void ApplyOrder();
  // Whether the result's rows, read as they stand, are in the order of the
  // result fields (ties in any order).
  bool RowsAlreadyInOrder(const std::vector<int32_t>& resultFields);
  void FreeInputs();
  // When `input` is a table leaf whose requested order would walk the whole
  // table along an index only to test a condition that index does not
  // narrow, puts it under a table expression: the rows that pass are copied
  // in the table's own order and the copy is sorted. This operator's links
  // to the leaf are moved onto the copy (its columns keep their numbers).
  void SortCopyOfFilteredInput(std::unique_ptr<TMRVAO>& input);

  class TRowSource;
  std::vector<TMRVFieldLink> FFieldLinks;
  std::unique_ptr<TMRVExpression> FFilterExpr;
  std::unique_ptr<TMRVAO> FLeftAO;
  std::unique_ptr<TMRVAO> FRightAO;
  int64_t FTopRowCount = -1;
  int64_t FFirstRowNo = -1;
  bool FDistinctApplied = false;
  bool FHasSetResultFields = false;
  bool FIsRootAO = false;
  bool FIsMaterialized = false;
  bool FKeep = false;  // kept to run again
  std::vector<std::string> FResultIndexFieldsList, FResultIndexAscDescFieldsList, FResultIndexCaseInsFieldsList;
  std::string FOrderIndexName;
  bool FOrderIndexCreated = false;
  int64_t FRecordsReadBelow = 0;
  int64_t FRowsStepped = 0;
  std::vector<std::string> FPlanNotes;  // the inputs' lines, kept when they are freed
  std::string FPlanLine;

  // Row buffer and its layout (a field source expressions bind to).
  std::unique_ptr<TRowSource> FRowSource;
  TMRVMemoryBlock FRowBuffer;
  // The values of the row's BLOB columns (their record slots stay empty).
  std::vector<TMRVVariant> FRowBlobs;
  // The result table after materialisation.
  TMRVLocalSession* FSession = nullptr;
  std::unique_ptr<TMRVLocalCursor> FResult;
  std::vector<int32_t> FResultFieldNos;
};

// A leaf over one base table of a session's database. The session must
// outlive the operator.
class TMRVAOTable : public TMRVAO {
 public:
  TMRVAOTable(std::string_view tableName, std::string_view tableAlias, TMRVLocalSession& session);
  ~TMRVAOTable() override;
  void Execute(bool isRoot) override;
  void SetResultFields(std::vector<TMRVSelectItem>& items, bool distinct) override;
  int64_t RecordsRead() const override;
  int64_t EstimateRows() const override { return FRowsBeforeCondition; }
  // Closes the table cursor; the leaf keeps its condition (for Reopen).
  void CloseTable();
  void Park() override { CloseTable(); }
  bool LockTables() override;
  void UnlockTables() override;
  void KeepForRerun() override;
  // Opens the table again; false when its definitions differ from those
  // the leaf was built on.
  bool Reopen(TMRVLocalSession& session) override;
  // For the MIN or MAX of column `fieldNo` (a link) over the whole table:
  // when no condition narrows the table, the column holds numbers or dates
  // and an ascending index is led by it, the table is read in that index's
  // order (NULLs first) and the answer is true.
  bool OrderForExtremes(int32_t fieldNo);
  // Whether the order asked for (a join's) would walk the whole table along
  // an index only to test a condition on other columns.
  bool OrderWalksWholeTableForCondition();

 protected:
  void Produce(const TMRVRowSink& sink) override;
  bool IsTableLeaf() const override { return true; }
  std::string KindName() const override { return "table " + FTableName; }

 private:
  void ChooseScanIndex();
  // Opens the table on the session into a new cursor.
  void OpenTable(TMRVLocalSession& session);
  // Keeps the definitions of the table as the cursor holds them, and
  // compares those of the open cursor with them.
  void KeepDefinitions();
  bool SameDefinitions() const;
  std::unique_ptr<TMRVFieldDefs> FKeptFields;
  std::unique_ptr<TMRVIndexDefs> FKeptIndexes;
  // A kept leaf's index for its scan, chosen at its first run.
  bool FScanChosen = false;
  std::string FScanIndex;
  int64_t FFilterCount = -1;  // the records the condition looked at before the table closed
  // The field conditions the leaf's condition holds (cursor field numbers).
  std::vector<TMRVFieldCondition> ConditionFields();
  friend class TMRVAO;  // locks
  bool FLocked = false;
  class TCountingFilter;
  TCountingFilter* FFilter = nullptr;  // owned by the cursor
  int64_t FRowsBeforeCondition = 0;
};

// A join of two inputs. Field lists name the join columns ("t.x" or "x").
class TMRVAOJoin : public TMRVAO {
 public:
  TMRVAOJoin(std::unique_ptr<TMRVAO> left, std::unique_ptr<TMRVAO> right, TMRVJoinType joinType,
             std::vector<std::string> fieldList1, std::vector<std::string> fieldList2,
             std::unique_ptr<TMRVExpression> joinCondition);
  void Execute(bool isRoot) override;

 protected:
  void Produce(const TMRVRowSink& sink) override;
  bool BlocksPushDown() const override { return FJoinType != jtInner && FJoinType != jtCross; }
  std::string KindName() const override;

 private:
  void ProduceCross(const TMRVRowSink& sink);
  TMRVJoinType FJoinType;
  std::vector<int32_t> FFields1, FFields2;  // join columns in each input
  std::unique_ptr<TMRVExpression> FJoinCondition;
  int32_t FLeftCount = 0;  // links of the left input come first
};

// UNION, INTERSECT, EXCEPT of two inputs, with or without CORRESPONDING.
class TMRVAOUnion : public TMRVAO {
 public:
  // `correspondingBy`: the CORRESPONDING BY list (empty: all equal names).
  TMRVAOUnion(std::unique_ptr<TMRVAO> left, std::unique_ptr<TMRVAO> right, TMRVUnionType unionType,
              bool isCorresponding, bool distinct, const std::vector<std::string>& correspondingBy = {});

 protected:
  void Produce(const TMRVRowSink& sink) override;
  std::string KindName() const override;

 private:
  TMRVUnionType FUnionType;
  bool FDistinct;
  std::vector<int32_t> FFields1, FFields2;
};

// One input; shows its visible columns and computes further ones.
class TMRVAOTableExpr : public TMRVAO {
 public:
  explicit TMRVAOTableExpr(std::unique_ptr<TMRVAO> child);

 protected:
  void Produce(const TMRVRowSink& sink) override;
  std::string KindName() const override { return "table expression"; }
};

// TOP: the input's rows, limited by SetTopRowCount.
class TMRVAOSQLTopRowCount : public TMRVAOTableExpr {
 public:
  using TMRVAOTableExpr::TMRVAOTableExpr;

 protected:
  std::string KindName() const override { return "top"; }
};

// Grouping with aggregates. `groupBy` names the grouping columns (empty: the
// whole input is one group).
class TMRVAOGroupBy : public TMRVAO {
 public:
  TMRVAOGroupBy(std::unique_ptr<TMRVAO> child, const std::vector<std::string>& groupBy);
  void SetResultFields(std::vector<TMRVSelectItem>& items, bool distinct) override;

 protected:
  void Produce(const TMRVRowSink& sink) override;
  bool IsGroupBy() const override { return true; }
  std::string KindName() const override { return FAllFields ? "aggregate" : "group by"; }

 private:
  // MIN and MAX of one indexed column of a whole table, from the ends of
  // the index instead of every row; false when the aggregates or the input
  // are anything else (nothing is accumulated then).
  bool ProduceExtremes(TMRVAO& in, const std::vector<TMRVExpression*>& aggregates);
  std::vector<int32_t> FFields;
  bool FAllFields;
};

}  // namespace veltrane
