// The nodes of a parsed SQL expression and their evaluation.
//
// A tree of TMRVExprNode objects: each node owns its children (in source
// order: the left operand first, BETWEEN's value, low and high bound, the
// text then the start and length of SUBSTRING, ...) and a TMRVVariant in
// which it leaves its last result. Evaluation runs from the root on demand,
// children first; GetDataValue answers a reference to the node's own Value,
// valid until the node is evaluated again.
//
// Column nodes are bound to a record buffer of a table (a record layout and
// the bytes of one memory record) and link their Value to the buffer's bytes
// instead of copying them: the buffer must outlive every evaluation made
// while it is bound. Comparisons and arithmetic on such columns use the
// variant's inline storage, so evaluating them allocates nothing.
//
// Three-valued logic: NOT, AND, OR, IN, BETWEEN and LIKE may answer NULL; a
// comparison answers true or false only (with NULL on either side it is
// false, or, with two-valued logic, NULL sorts below every value).
//
// Subquery nodes keep the place of their query's tokens; the statement that
// owns the expression gives them a runner of that query. Aggregate nodes keep
// their running state between Init calls; with DISTINCT they remember the
// values met in the group.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/MRVDateFormat.h"
#include "core/MRVTypes.h"
#include "core/MRVVariant.h"

namespace veltrane {

class TMRVLocalSession;
class TMRVLocalCursor;

class TMRVCursor;
class TMRVSubqueryRunner;

// The operators of nodes; the ordinal is the position in this list.
enum TMRVDataOperator : uint8_t {
  doUNDEFINED, doEQ, doNE, doGT, doLT, doGE, doLE, doNOT, doAND, doOR, doIN, doNOTIN, doEXISTS, doBETWEEN,
  doNOTBETWEEN, doLIKE, doNOTLIKE, doISNULL, doISNOTNULL, doTRUE, doFALSE, doADD, doSUB, doMUL, doDIV, doCONCAT,
  doUPPER, doLOWER, doTRIM, doLTRIM, doRTRIM, doLENGTH, doPOS, doSUBSTRING, doSUM, doAVG, doMIN, doMAX, doCOUNT,
  doCOUNTALL, doSYSDATE, doCURRENT_DATE, doCURRENT_TIME, doTODATE, doTOSTRING, doEXTRACT, doCAST, doLASTAUTOINC,
  doMIMETOBIN, doROWNUM, doABS, doACOS, doASIN, doATAN, doCEIL, doCOS, doEXP, doFLOOR, doLOG, doPOWER, doRAND,
  doROUND, doSIGN, doSIN, doSQR, doSQRT,
};
inline constexpr int kDataOperatorCount = doSQRT + 1;

// The name of an operator in messages; "unknown" for most functions.
std::string_view MRVDataOperatorName(TMRVDataOperator op);

enum TMRVQuantifier : uint8_t { qUNDEFINED, qALL, qANY };
enum TMRVDateTimeExtractField : uint8_t { dtefYear, dtefMonth, dtefDay, dtefHour, dtefMinute, dtefSecond };
// Rounding modes of ROUND, in the order of their keywords.
enum TMRVRoundMode : uint8_t {
  rmHalfEven, rmHalfPos, rmHalfNeg, rmHalfDown, rmHalfUp, rmRndNeg, rmRndPos, rmRndDown, rmRndUp,
};
// x rounded to `digits` decimal places (negative: tens, hundreds, ...) by `mode`.
double MRVRoundValue(double x, int digits, TMRVRoundMode mode);

// Where column references find their values: the fields of one table and the
// layout of its memory records.
class TMRVExprFieldSource {
 public:
  virtual ~TMRVExprFieldSource() = default;
  // The number of field [tableName.]fieldName (names ignore case); -1 when none.
  virtual int32_t FindField(std::string_view tableName, std::string_view fieldName) const = 0;
  virtual const TMRVRecordLayout& Layout() const = 0;
  virtual TMRVAdvancedFieldType FieldType(int32_t fieldNo) const = 0;
  virtual int32_t FieldSize(int32_t fieldNo) const = 0;
  // The value of a BLOB field of `record` (memo text is read through the table).
  virtual void GetBlobValue(const uint8_t* record, int32_t fieldNo, TMRVVariant& value);
};

// The fields of a cursor's table. The cursor must outlive the source.
class TMRVCursorFieldSource : public TMRVExprFieldSource {
 public:
  explicit TMRVCursorFieldSource(TMRVCursor& cursor) : FCursor(cursor) {}
  int32_t FindField(std::string_view tableName, std::string_view fieldName) const override;
  const TMRVRecordLayout& Layout() const override;
  TMRVAdvancedFieldType FieldType(int32_t fieldNo) const override;
  int32_t FieldSize(int32_t fieldNo) const override;
  // Read through the cursor's BLOB storage (`record` is one of its records).
  void GetBlobValue(const uint8_t* record, int32_t fieldNo, TMRVVariant& value) override;

 private:
  TMRVCursor& FCursor;
};

// The fields of a record laid out from names and declared types alone (rows
// the SQL processor builds itself). A table name, when set, must match a
// qualified reference.
class TMRVRecordFieldSource : public TMRVExprFieldSource {
 public:
  // Appends a field; answers its number.
  int32_t AddField(std::string_view name, TMRVAdvancedFieldType type, int32_t size = 0);
  int32_t FindField(std::string_view tableName, std::string_view fieldName) const override;
  const TMRVRecordLayout& Layout() const override { return FLayout; }
  TMRVAdvancedFieldType FieldType(int32_t fieldNo) const override { return FFields.at(static_cast<size_t>(fieldNo)).Type; }
  int32_t FieldSize(int32_t fieldNo) const override { return FFields.at(static_cast<size_t>(fieldNo)).Size; }

  std::string FTableName;

 private:
  struct TField {
    std::string Name;
    TMRVAdvancedFieldType Type;
    int32_t Size;
  };
  std::vector<TField> FFields;
  TMRVRecordLayout FLayout;
};

class TMRVExprNode {
 public:
  TMRVExprNode() = default;
  explicit TMRVExprNode(TMRVDataOperator op) : Operator(op) {}
  virtual ~TMRVExprNode();
  TMRVExprNode(const TMRVExprNode&) = delete;
  TMRVExprNode& operator=(const TMRVExprNode&) = delete;

  TMRVExprNode& AddChild(std::unique_ptr<TMRVExprNode> child);
  TMRVExprNode& Child(size_t i) const { return *Children[i]; }

  // Runs after binding: lets nodes fit the types of their constants.
  virtual void AdjustConstTypes();
  // Evaluates the node on the rows it is bound to and answers its Value.
  virtual TMRVVariant& GetDataValue() { return Value; }

  // Aggregation (passed to every child by default).
  virtual bool IsAggregated() const;
  virtual bool IsAggregatedCountAll() const;
  virtual void Init();
  virtual void Accumulate();
  virtual void SetCountAll(int64_t recordCount);

  // Binding of column nodes: to the fields of `source` (the source must
  // outlive the binding), then to one record buffer of that source's layout.
  virtual void AssignFieldSource(TMRVExprFieldSource* source);
  virtual void AssignCursorBuffer(const uint8_t* buffer);
  // Gives the subquery nodes of the subtree the runner of their queries.
  virtual void AssignSubqueryRunner(TMRVSubqueryRunner* runner);
  // Whether a column node is in the subtree.
  virtual bool RefersToFields() const;
  // Whether a subquery node is in the subtree.
  virtual bool HasSubquery() const;

  virtual TMRVAdvancedFieldType GetDataType();
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision() { return 0; }

  std::vector<std::unique_ptr<TMRVExprNode>> Children;
  TMRVDataOperator Operator = doUNDEFINED;
  TMRVVariant Value;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;

 protected:
  // The children's declared types folded from the left; 30283 when they do not meet.
  TMRVAdvancedFieldType FoldChildTypes(size_t first = 0);
};

using TMRVExprNodePtr = std::unique_ptr<TMRVExprNode>;

class TMRVExprNodeConst : public TMRVExprNode {
 public:
  explicit TMRVExprNodeConst(const TMRVVariant& value) { Value = value; }
  TMRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  // The parameter token (its number in the command) whose value this is,
  // when the statement may give it a new value and run again; -1 for a
  // literal, and for a parameter whose value decided how the text was read.
  int32_t ParamTokenNo = -1;
};

class TMRVExprNodeField : public TMRVExprNode {
 public:
  TMRVExprNodeField(std::string_view tableName, std::string_view fieldName)
      : FTableName(tableName), FFieldName(fieldName) {}
  TMRVVariant& GetDataValue() override;
  void AssignFieldSource(TMRVExprFieldSource* source) override;
  void AssignCursorBuffer(const uint8_t* buffer) override { LRecordBuffer = buffer; }
  bool RefersToFields() const override { return true; }
  TMRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  TMRVExprFieldSource* LSource = nullptr;
  const TMRVRecordLayout* LLayout = nullptr;
  const uint8_t* LRecordBuffer = nullptr;
  std::string FTableName;
  std::string FFieldName;
  int32_t FFieldNo = -1;
  TMRVAdvancedFieldType FFieldType = aftUnknown;
  TMRVBaseFieldType FBaseFieldType = bftUnknown;
  int32_t FFieldSize = 0;
};

class TMRVExprNodeComparison : public TMRVExprNode {
 public:
  TMRVExprNodeComparison(TMRVDataOperator op, TMRVExprNodePtr left, TMRVExprNodePtr right,
                         TMRVQuantifier quantifier = qUNDEFINED);
  TMRVVariant& GetDataValue() override;
  void AdjustConstTypes() override;
  TMRVAdvancedFieldType GetDataType() override { return aftBoolean; }

  bool F3ValueLogic = true;
  TMRVQuantifier FQuantifier = qUNDEFINED;
  // While an index scan serves this comparison, it counts as true.
  int32_t FExtracted = 0;
};

class TMRVExprNodeBoolean : public TMRVExprNode {
 public:
  explicit TMRVExprNodeBoolean(TMRVDataOperator op);
  TMRVVariant& GetDataValue() override;
  TMRVAdvancedFieldType GetDataType() override { return aftBoolean; }

  TMRVVariant TempVal;
  std::string EscapeStr;
};

class TMRVExprNodeArithmetic : public TMRVExprNode {
 public:
  using TMRVExprNode::TMRVExprNode;
  TMRVVariant& GetDataValue() override;
  TMRVAdvancedFieldType GetDataType() override;
  TMRVRoundMode FRoundMode = rmHalfEven;
};

class TMRVExprNodeStringFunction : public TMRVExprNode {
 public:
  using TMRVExprNode::TMRVExprNode;
  TMRVVariant& GetDataValue() override;
  TMRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
};

class TMRVExprNodeDateFunction : public TMRVExprNode {
 public:
  using TMRVExprNode::TMRVExprNode;
  TMRVVariant& GetDataValue() override;
  TMRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  std::unique_ptr<TDateFormater> DateFormater;
  TMRVDateTimeExtractField ExtractDateTimeField = dtefYear;
};

class TMRVExprNodeAggregated : public TMRVExprNode {
 public:
  TMRVExprNodeAggregated(TMRVDataOperator op, bool isDistinct);
  TMRVVariant& GetDataValue() override;
  bool IsAggregated() const override { return true; }
  bool IsAggregatedCountAll() const override { return Operator == doCOUNTALL; }
  void Init() override;
  void Accumulate() override;
  void SetCountAll(int64_t recordCount) override { count = recordCount; }
  TMRVAdvancedFieldType GetDataType() override;

  int64_t count = 0;
  bool distinct = false;
  TMRVVariant AvgSum;

 private:
  // Whether `v` was met before in this group (DISTINCT); remembers it.
  bool SeenBefore(const TMRVVariant& v);
  TMRVVariant FKept;
  std::vector<TMRVVariant> FSeen;  // sorted
};

class TMRVExprNodeCast : public TMRVExprNode {
 public:
  TMRVExprNodeCast(TMRVAdvancedFieldType castType, int32_t size) : FCastType(castType), FSize(size) {}
  TMRVVariant& GetDataValue() override;
  TMRVAdvancedFieldType GetDataType() override { return FCastType; }
  int32_t GetDataSize() override;

  TMRVAdvancedFieldType FCastType;
  int32_t FSize;  // 0: none given
};

class TMRVExprNodeCase : public TMRVExprNode {
 public:
  TMRVVariant& GetDataValue() override;
  TMRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  // Children hold the parts; these name them. Input and else are -1 when absent.
  std::vector<int32_t> FWhenExpressions, FResultExpressions;
  int32_t FElseResultExpression = -1;
  int32_t FInputExpression = -1;
  bool FIsCoalesceExpression = false;
};

class TMRVExprNodeBlob : public TMRVExprNode {
 public:
  using TMRVExprNode::TMRVExprNode;
  TMRVVariant& GetDataValue() override;
  TMRVAdvancedFieldType GetDataType() override { return aftString; }
};

// ROWNUM, and LASTAUTOINC: the last value the session was handed by an
// auto-increment column of a table (of the in-memory database with
// FInMemory). The session must outlive the node's evaluations.
class TMRVExprNodeSystem : public TMRVExprNode {
 public:
  using TMRVExprNode::TMRVExprNode;
  TMRVVariant& GetDataValue() override;
  TMRVAdvancedFieldType GetDataType() override;
  // Looks the column up in its table: "Field '%s' not found" when it has none.
  void CheckColumn();

  std::string FTableName, FColumnName;
  bool FInMemory = false;
  bool FQueryInMemory = false;
  TMRVLocalSession* LSession = nullptr;
  TMRVAdvancedFieldType FFieldType = aftLargeint;
  int64_t FRowNumValue = 0;

 private:
  // Opens the table on the session, finds the column and answers `ask` on them.
  int64_t TableField(const std::function<int64_t(TMRVLocalCursor&, int32_t)>& ask);
};

class TMRVLexer;
class TMRVExprNodeSubquery;

// The rows a subquery gave: FieldCount values a row, row after row.
struct TMRVSubqueryResult {
  int32_t FieldCount = 0;
  std::vector<TMRVVariant> Values;
  // A result that depends on the outer row is asked for anew at every
  // evaluation; any other is kept for the life of the node.
  bool Correlated = false;
  // The declared type and size of the first column.
  TMRVAdvancedFieldType FirstFieldType = aftUnknown;
  int32_t FirstFieldSize = 0;
  size_t RowCount() const { return FieldCount > 0 ? Values.size() / static_cast<size_t>(FieldCount) : 0; }
  const TMRVVariant& At(size_t row, int32_t field) const {
    return Values[row * static_cast<size_t>(FieldCount) + static_cast<size_t>(field)];
  }
};

// Runs the query of a subquery node: the SELECT statements give one to the
// expressions they own (TMRVExpression::SetSubqueryRunner). The runner must
// outlive the evaluations of those expressions.
class TMRVSubqueryRunner {
 public:
  virtual void Run(const TMRVExprNodeSubquery& node, TMRVSubqueryResult& result) = 0;
  // The layout of a correlated query's result (FieldCount and the first
  // column's type and size, no rows) without reading it for any outer row;
  // false when the runner cannot tell.
  virtual bool Describe(const TMRVExprNodeSubquery& node, TMRVSubqueryResult& layout) {
    (void)node;
    (void)layout;
    return false;
  }

 protected:
  ~TMRVSubqueryRunner() = default;
};

// A subquery in parentheses: the place of its tokens in the lexer's command
// is kept (the lexer must outlive the node's evaluations). Without a runner
// its evaluation raises 31300: the query engine does not run it yet.
class TMRVExprNodeSubquery : public TMRVExprNode {
 public:
  TMRVExprNodeSubquery(const TMRVLexer* lexer, int32_t commandNo, int32_t tokenNo, int32_t endTokenNo,
                       bool mustHaveOneField, bool mustHaveOneRow)
      : FMustHaveOneField(mustHaveOneField), FMustHaveOneRow(mustHaveOneRow), LLexer(lexer), FCommandNo(commandNo),
        FTokenNo(tokenNo), FEndTokenNo(endTokenNo) {}
  // A scalar subquery: the one field of its one row.
  TMRVVariant& GetDataValue() override;
  void AssignSubqueryRunner(TMRVSubqueryRunner* runner) override { LRunner = runner; }
  bool HasSubquery() const override { return true; }
  // A scalar subquery has the type and size of its column: known once its
  // query has run, or for a correlated one from its query's layout; one that
  // cannot run yet has none.
  TMRVAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // The rows of the query (run now, or kept from an earlier run); "Subquery
  // must have only one result field" when one field is required.
  const TMRVSubqueryResult& Rows();
  [[noreturn]] void RaiseNotAvailable() const;

  bool FMustHaveOneField;
  bool FMustHaveOneRow;
  const TMRVLexer* LLexer;
  int32_t FCommandNo;
  int32_t FTokenNo;     // the subquery's first token (after its parenthesis)
  int32_t FEndTokenNo;  // its closing parenthesis
  TMRVDataOperator FCompareOperator = doUNDEFINED;
  TMRVQuantifier FCompareQuantifier = qUNDEFINED;

 private:
  // The result that gives the column's type (the rows, or a correlated
  // query's layout); null when it is not known.
  const TMRVSubqueryResult* TypedResult();

  TMRVSubqueryRunner* LRunner = nullptr;
  TMRVSubqueryResult FResult;
  bool FHaveResult = false;
  // A correlated query's layout, asked for once.
  TMRVSubqueryResult FLayout;
  bool FLayoutAsked = false;
  bool FHaveLayout = false;
  // The error of the run that asked for the type, raised again by the
  // evaluation.
  std::exception_ptr FTypeRunError;
};

// Answers of the quantified comparison `value op ANY/ALL` over the first
// field of a subquery's rows: ANY is true when some row satisfies it, ALL
// when none fails it (so ALL over no rows is true, ANY over no rows false).
bool MRVQuantifiedCompare(TMRVDataOperator op, TMRVQuantifier quantifier, const TMRVVariant& value,
                          const TMRVSubqueryResult& rows, bool threeValueLogic);
// Whether a comparison result satisfies operator `op` (doEQ ... doLE).
bool MRVCompareSatisfies(TMRVDataOperator op, TMRVCompareResult r, bool threeValueLogic);

}  // namespace veltrane
