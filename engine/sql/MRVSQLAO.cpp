/*
 * Runs a query as a tree of operators. Each operator holds field links, and each link is either a
 * column of an input operator or a computed expression. Execute runs the inputs first. It then has
 * Materialise drive the operator's Produce with a sink: the sink evaluates the computed columns
 * into a shared row buffer, applies the filter and any early row limit, and stores the row in a
 * temporary result table. DISTINCT, late row limits and the requested order are applied
 * afterwards, through copies of that table and through indexes. A table leaf is different: it uses
 * the stored table's own cursor as its result, narrowed by a filter and an index. Joins, groupings
 * and INTERSECT/EXCEPT ask their inputs through SetIndex to sort by their keys before execution,
 * and then read both sides in step.
 */
#include "sql/MRVSQLAO.h"

#include <algorithm>
#include <utility>

#include "base/MRVExcept.h"
#include "core/MRVNameSet.h"
#include "base/MRVGuid.h"
#include "core/MRVMetadata.h"
#include "core/MRVTableMetadata.h"
#include "core/MRVTempEngine.h"
#include "base/MRVStrUtils.h"
#include "sql/MRVSQLAOErrors.h"

namespace veltrane {

namespace {

// "t.x" into ("t", "x"); "x" into ("", "x").
std::pair<std::string, std::string> SplitQualified(std::string_view name) {
  // Splits at the first dot only, so "a.b.c" gives ("a", "b.c"); a name without a dot gets an
  // empty qualifier.
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {std::string(), std::string(name)};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// Items are separated by ';' with spaces trimmed at both ends, and empty items are dropped: "a;
// ;b" gives {"a", "b"}, and "" gives an empty list. The loop runs while start <= size, so the text
// after the last ';' is still read.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(';', start), list.size());
    std::string item(list.substr(start, end - start));
    // An all-space item finds no non-space character; erase(0, npos) then clears it, and the
    // empty-item check drops it.
    item.erase(0, item.find_first_not_of(' '));
    // On an empty item find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase leaves
    // it empty.
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

// Membership goes by MRVSameName, the engine's name comparison, not by plain string equality.
bool InList(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return MRVSameName(s, name); });
}

// Unnamed computed columns get "Expr" followed by a new GUID, so two of them do not share a name.
std::string NewExprName() { return "Expr" + MRVGuidToString(MRVNewGuid()); }

// A temporary table of the process's temporary database; deleted with the object.
std::unique_ptr<TMRVLocalCursor> CreateTempTable(const std::vector<TMRVColumnDeclaration>& columns,
                                                 bool disableTempFiles) {
  // The caller owns the returned cursor; the table is built from the declared columns with no
  // indexes, created, then opened, and DropTempTable deletes it.
  TMRVTemporaryDatabaseData& db = MRVTemporaryDatabase();
  auto c = std::make_unique<TMRVLocalCursor>(nullptr, db);
  c->FTableName = db.GenerateTableName();
  c->FDisableTempFiles = disableTempFiles;
  TMRVFieldDefs fields;
  TMRVIndexDefs indexes;
  TMRVConstraintDefs constraints;
  MRVBuildTableDefs(columns, indexes, fields, constraints);
  c->CreateTable(fields, indexes, constraints);
  c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  return c;
}

// Releases the owning cursor and deletes its table through a second cursor on the same name; an
// error during the deletion is swallowed, so the destructor that calls this does not throw from
// it.
void DropTempTable(std::unique_ptr<TMRVLocalCursor>& c) {
  if (!c) return;
  const std::string name = c->FTableName;
  // The owning cursor goes first: the table is deleted only once nothing holds it open.
  c.reset();
  TMRVLocalCursor dropper(nullptr, MRVTemporaryDatabase());
  dropper.FTableName = name;
  try {
    dropper.DeleteTable();
  } catch (const EMRVException&) {
  }
}

// InternalFirst places the cursor before the first record and the grmNext read fetches it, so this
// is true only if the table has at least one visible record.
bool CursorFirst(TMRVLocalCursor& c) {
  c.InternalFirst();
  return c.GetRecordBuffer(grmNext) == grrOK;
}

// Orders a cursor by the named fields (ascending, case-sensitive unless
// given); answers the index name and whether it had to be made.
std::string OrderCursor(TMRVLocalCursor& c, const std::vector<std::string>& names, std::vector<std::string> asc,
                        std::vector<std::string> cases, bool& created) {
  // Missing direction and case entries default to ASC and CASE, and extra ones are cut: names {a,
  // b} with asc {DESC} become DESC, ASC.
  asc.resize(names.size(), "ASC");
  cases.resize(names.size(), "CASE");
  created = false;
  // FindOrCreateIndex reports through `created` whether it had to build the index; making it
  // current is what puts the cursor's rows in that order.
  std::string index = c.FindOrCreateIndex(names, asc, cases, created);
  c.SetIndexName(index);
  return index;
}

// Shows the named fields under the aliases; a list that names every field
// in its own order under its own name changes nothing and is not applied.
void Project(TMRVLocalCursor& c, const std::vector<std::string>& names, const std::vector<std::string>& aliases) {
  if (names.empty()) return;
  const TMRVFieldDefs& fields = c.FieldDefs();
  // An unchanged view needs as many names as fields, with every field visible; any hidden field
  // forces the projection.
  bool same = static_cast<int>(names.size()) == fields.GetCount() && c.VisibleFieldDefs().GetCount() == fields.GetCount();
  for (size_t i = 0; same && i < names.size(); ++i) {
    same = names[i] == fields[static_cast<int>(i)].Name() && aliases[i] == names[i] &&
           c.VisibleFieldDefs()[static_cast<int>(i)].Name() == names[i];
  }
  // Each name must sit at its own position, be aliased to itself and be the visible field there;
  // otherwise the projection is applied.
  if (!same) c.ApplyProjection(names, aliases);
}

// Whether two lists define the same fields (names, types, sizes, order).
bool SameFields(const TMRVFieldDefs& a, const TMRVFieldDefs& b) {
  // Reopen uses this to see whether the table's structure changed since it was kept.
  if (a.GetCount() != b.GetCount()) return false;
  for (int i = 0; i < a.GetCount(); ++i) {
    const TMRVFieldDef& x = a[i];
    const TMRVFieldDef& y = b[i];
    if (x.Name() != y.Name() || x.FObjectID != y.FObjectID || x.FBaseFieldType != y.FBaseFieldType ||
        x.FAdvancedFieldType != y.FAdvancedFieldType || x.FFieldSize != y.FFieldSize ||
        x.FFieldNoReference != y.FFieldNoReference)
      return false;
  }
  return true;
}

// Whether two lists define the same indexes (names, columns, kinds).
bool SameIndexes(const TMRVIndexDefs& a, const TMRVIndexDefs& b) {
  // Index columns are compared in order, including direction, case and indexed size, so a
  // reordered index counts as different.
  if (a.GetCount() != b.GetCount()) return false;
  for (int i = 0; i < a.GetCount(); ++i) {
    const TMRVIndexDef& x = a[i];
    const TMRVIndexDef& y = b[i];
    if (x.Name() != y.Name() || x.FObjectID != y.FObjectID || x.FUnique != y.FUnique || x.FPrimary != y.FPrimary ||
        x.FTemporary != y.FTemporary || x.ColumnCount() != y.ColumnCount())
      return false;
    for (int k = 0; k < x.ColumnCount(); ++k) {
      const TMRVIndexColumn& p = x.GetIndexColumn(k);
      const TMRVIndexColumn& q = y.GetIndexColumn(k);
      if (p.FFieldName != q.FFieldName || p.FDescending != q.FDescending || p.FCaseInsensitive != q.FCaseInsensitive ||
          p.FMaxIndexedSize != q.FMaxIndexedSize)
        return false;
    }
  }
  return true;
}

}  // namespace

// ---- the row buffer's field source ----

class TMRVAO::TRowSource : public TMRVExprFieldSource {
 public:
  // Lets expressions read this operator's row buffer: names are resolved through the operator's
  // links, and the layout mirrors FFieldLinks one for one.
  explicit TRowSource(TMRVAO& ao) : FAO(ao) {}
  // A column of the inputs first: a computed column named like one (`sum(kol)
  // kol`, `max(id) id`) does not hide it from the expressions.
  int32_t FindField(std::string_view tableName, std::string_view fieldName) const override {
    std::vector<int32_t> numbers;
    // FieldExists gives every link matching the name and qualifier; the loop then counts the plain
    // input columns among them.
    const int32_t count = FAO.FieldExists(fieldName, tableName, false, numbers);
    int32_t input = -1, inputs = 0;
    for (int32_t n : numbers)
      if (!FAO.Link(n).IsExpression) {
        input = n;
        ++inputs;
      }
    // For example, `sum(kol) kol` with input column kol at link 2 and the computed kol at link 5
    // gives numbers {2, 5} and one input column, so link 2 is returned.
    if (inputs == 1) return input;
    // No link matches the qualifier here, so the inputs are asked by the qualifiers they know
    // their columns by.
    if (count == 0) return FindThroughInputs(tableName, fieldName);
    // If only computed columns match, a single one is taken; several of them, or several input
    // columns, are ambiguous and give -1.
    return inputs == 0 && count == 1 ? numbers[0] : -1;
  }
  // A column of an input named by the qualifier the input knows it by: the
  // alias of a subquery in FROM renames this operator's columns for the
  // outer query, while its own expressions still use the inner qualifiers
  // (`(select i.id, i.a + 1 a from t i) d`).
  int32_t FindThroughInputs(std::string_view tableName, std::string_view fieldName) const {
    // Each input looks the name up itself, and each input column found is mapped back to the link
    // of this operator that points at it; only exactly one such link counts.
    int32_t found = -1, matches = 0;
    for (TMRVAO* in : {FAO.FLeftAO.get(), FAO.FRightAO.get()}) {
      if (in == nullptr) continue;
      std::vector<int32_t> numbers;
      in->FieldExists(fieldName, tableName, false, numbers);
      for (int32_t n : numbers)
        for (int32_t i = 0; i < FAO.FieldCount(); ++i)
          if (FAO.Link(i).AO == in && FAO.Link(i).FieldNo == n) {
            found = i;
            ++matches;
          }
    }
    return matches == 1 ? found : -1;
  }
  const TMRVRecordLayout& Layout() const override { return FLayout; }
  TMRVAdvancedFieldType FieldType(int32_t fieldNo) const override { return FAO.Link(fieldNo).FieldType; }
  int32_t FieldSize(int32_t fieldNo) const override { return FAO.Link(fieldNo).FieldSize; }
  // The record pointer is not used: the value comes from the operator's own row through
  // GetRowValue, which also holds the BLOB copies.
  void GetBlobValue(const uint8_t* record, int32_t fieldNo, TMRVVariant& value) override {
    (void)record;
    FAO.GetRowValue(fieldNo, value);
  }
  void Rebuild() {
    // Starts the layout over, so links added or changed since the last layout are laid out again
    // from the first.
    FLayout = TMRVRecordLayout();
    Extend();
  }
  // Lays out the links added since the last rebuild.
  void Extend() {
    // Begins at the layout's current field count, so it assumes links are only ever appended,
    // never reordered or removed.
    for (size_t i = static_cast<size_t>(FLayout.FieldCount()); i < FAO.FFieldLinks.size(); ++i) {
      const TMRVFieldLink& l = FAO.FFieldLinks[i];
      FLayout.AddField(AdvancedToBaseFieldType(l.FieldType), l.FieldSize);
    }
  }

 private:
  // Refers to the operator without owning it, so the source must not outlive it.
  TMRVAO& FAO;
  TMRVRecordLayout FLayout;
};

// ---- base ----

TMRVAO::~TMRVAO() {
  // A leaf's FResult is the stored table's own cursor and must not be deleted; every other
  // operator's result is a temporary table that is dropped here.
  if (!IsTableLeaf()) DropTempTable(FResult);
}

const TMRVFieldLink& TMRVAO::Link(int32_t fieldNo) const {
  // Every access by field number is range-checked and raises AOInvalidFieldNo with the number and
  // the field count.
  if (fieldNo < 0 || fieldNo >= FieldCount()) MRVRaise(errors::AOInvalidFieldNo, fieldNo, FieldCount());
  return FFieldLinks[static_cast<size_t>(fieldNo)];
}

int32_t TMRVAO::FieldExists(std::string_view fieldName, std::string_view tableName, bool unhide,
                            std::vector<int32_t>& fieldNumbers) {
  // A qualifier matches the link's table name or alias, or this operator's own name or alias; an
  // empty qualifier matches every link.
  auto qualifies = [&](const TMRVFieldLink& l) {
    if (tableName.empty()) return true;
    return (!l.TableName.empty() && MRVSameName(l.TableName, tableName)) ||
           (!l.TableAlias.empty() && MRVSameName(l.TableAlias, tableName)) ||
           (!FTableName.empty() && MRVSameName(FTableName, tableName)) ||
           (!FTableAlias.empty() && MRVSameName(FTableAlias, tableName));
  };
  int32_t count = 0;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TMRVFieldLink& l = FFieldLinks[static_cast<size_t>(i)];
    bool match;
    if (fieldName == "*") {
      // "t.*" leaves out computed columns, whose links carry no table of their own, while a bare
      // "*" includes them.
      match = qualifies(l) && (!l.IsExpression || tableName.empty());
    } else {
      // A name matches the link's field name, its column name or its display name, so an alias
      // from a select list also finds its column.
      match = (MRVSameName(l.FieldName, fieldName) || (!l.ColumnName.empty() && MRVSameName(l.ColumnName, fieldName)) ||
               (!l.DisplayName.empty() && MRVSameName(l.DisplayName, fieldName))) &&
              qualifies(l);
    }
    if (!match) continue;
    // The caller's vector may already hold numbers: none is added twice, but the count covers
    // every match of this call.
    if (std::find(fieldNumbers.begin(), fieldNumbers.end(), i) == fieldNumbers.end()) fieldNumbers.push_back(i);
    ++count;
    // In a grouping "*" leaves the input columns hidden, since the grouping constructor hides them
    // all; any other match made with unhide shows the column.
    if (unhide && !(fieldName == "*" && IsGroupBy())) l.IsHidden = false;
  }
  return count;
}

int32_t TMRVAO::FindUniqueField(std::string_view tableName, std::string_view fieldName) {
  std::vector<int32_t> numbers;
  // Gives -1 when no link matches the name and when several do.
  return FieldExists(fieldName, tableName, false, numbers) == 1 ? numbers[0] : -1;
}

void TMRVAO::SetFilter(std::unique_ptr<TMRVExpression> filter) {
  // A null or empty filter changes nothing; a second filter has its nodes moved into the one
  // already held, which leaves the argument's expression used up.
  if (!filter || filter->IsEmpty()) return;
  if (!FFilterExpr) {
    FFilterExpr = std::move(filter);
  } else {
    FFilterExpr->AddAndMoveNodesFromExpression(*filter);
  }
}

void TMRVAO::ApplyFilterParts(TMRVExpression& condition, bool allowRecurse) {
  // The inputs bind first, unless this operator blocks push-down, so a condition ends up at the
  // deepest operator that can bind it; the emptiness check afterwards relies on the inputs having
  // taken their parts out of `condition`.
  if (allowRecurse && !BlocksPushDown()) {
    if (FLeftAO) FLeftAO->ApplyFilterParts(condition, true);
    if (FRightAO) FRightAO->ApplyFilterParts(condition, true);
  }
  if (condition.IsEmpty()) return;
  // A part can be bound here only if every column it names matches exactly one link of this
  // operator.
  auto canBind = [this](std::string_view t, std::string_view f) { return FindUniqueField(t, f) >= 0; };
  SetFilter(condition.ExtractAssignable(canBind, IsGroupBy()));
}

void TMRVAO::SetIndex(std::string_view indexFieldNames, std::string_view descFields,
                      std::string_view caseInsensitiveFields) {
  // For example "a;b" with descFields "b" orders a ASC, b DESC; case-sensitivity is chosen the
  // same way from caseInsensitiveFields.
  FResultIndexFieldsList = SplitList(indexFieldNames);
  const std::vector<std::string> desc = SplitList(descFields), noCase = SplitList(caseInsensitiveFields);
  FResultIndexAscDescFieldsList.clear();
  FResultIndexCaseInsFieldsList.clear();
  for (const std::string& n : FResultIndexFieldsList) {
    FResultIndexAscDescFieldsList.push_back(InList(desc, n) ? "DESC" : "ASC");
    FResultIndexCaseInsFieldsList.push_back(InList(noCase, n) ? "NO_CASE" : "CASE");
  }
}

void TMRVAO::SetTopRowCount(int64_t firstRowNo, int64_t topRowCount) {
  // A negative count means no limit, as every test of FTopRowCount >= 0 assumes; the first row
  // number is 1-based and raised to at least 1.
  FTopRowCount = topRowCount;
  FFirstRowNo = firstRowNo < 1 ? 1 : firstRowNo;
}

void TMRVAO::SetResultFields(std::vector<TMRVSelectItem>& items, bool distinct) {
  // Builds FResultFieldsOrder, the shown columns in select order: an empty list shows every link
  // in order, a computed item appends a new link, and a plain item unhides the links it names.
  FHasSetResultFields = true;
  FResultFieldsOrder.clear();
  auto appendVisible = [this](int32_t n) {
    FFieldLinks[static_cast<size_t>(n)].IsHidden = false;
    FResultFieldsOrder.push_back(n);
  };
  if (items.empty()) {
    for (int32_t i = 0; i < FieldCount(); ++i) appendVisible(i);
  }
  // The row's layout is made once and then grows with each computed column.
  bool laidOut = false;
  for (TMRVSelectItem& item : items) {
    if (item.Expr) {
      // An aggregate needs a grouping operator; the error names the item by its alias, or by its
      // field name when it has none.
      if (item.Expr->IsAggregated() && !IsGroupBy())
        MRVRaise(errors::AOAggregateWithoutGrouping, item.Alias.empty() ? item.FieldName : item.Alias);
      TMRVFieldLink link;
      link.FieldName = item.Alias.empty() ? NewExprName() : item.Alias;
      link.DisplayName = link.FieldName;
      link.ColumnName = link.FieldName;
      link.IsExpression = true;
      link.IsAggregate = item.Expr->IsAggregated();
      link.IsHidden = false;
      if (!FRowSource) FRowSource = std::make_unique<TRowSource>(*this);
      if (laidOut) FRowSource->Extend();
      else FRowSource->Rebuild();
      laidOut = true;
      // The expression is bound before its type is asked for, so the type comes from the resolved
      // columns.
      item.Expr->AssignFieldSource(FRowSource.get());
      link.FieldType = item.Expr->GetDataType();
      // An autoincrement type is stored as a plain large integer, and an unknown type falls back
      // to a string.
      if (IsAutoincType(link.FieldType)) link.FieldType = aftLargeint;
      if (link.FieldType == aftUnknown) link.FieldType = aftString;
      link.FieldSize = std::max(item.Expr->GetDataSize(), 0);
      const bool text = link.FieldType == aftString || link.FieldType == aftChar || link.FieldType == aftWideString ||
                        link.FieldType == aftWideChar;
      // A text column without a usable size gets 255, so the result table can declare it.
      if (text && link.FieldSize <= 0) link.FieldSize = 255;
      link.FieldPrecision = item.Expr->GetPrecision();
      link.Expr = std::move(item.Expr);
      FFieldLinks.push_back(std::move(link));
      FResultFieldsOrder.push_back(FieldCount() - 1);
      // Outside a grouping the item is renamed to the new column, with its qualifier cleared, so
      // later lookups by the item find the computed link itself.
      if (!IsGroupBy()) {
        item.FieldName = FFieldLinks.back().FieldName;
        item.TableName.clear();
      }
      continue;
    }
    std::vector<int32_t> numbers;
    const int32_t found = FieldExists(item.FieldName, item.TableName, true, numbers);
    if (found == 0) MRVRaise(errors::AOCannotFindField, item.FieldName);
    // A named field keeps only the first match of several; "*" keeps every match.
    if (item.FieldName != "*") numbers.resize(1);
    for (int32_t n : numbers) {
      appendVisible(n);
      if (!item.Alias.empty()) FFieldLinks[static_cast<size_t>(n)].DisplayName = item.Alias;
    }
  }
  // Every shown link gets a display name; the root's projection and set operations show columns by
  // it.
  for (int32_t n : FResultFieldsOrder) {
    TMRVFieldLink& l = FFieldLinks[static_cast<size_t>(n)];
    if (l.DisplayName.empty()) l.DisplayName = l.FieldName;
  }
  if (distinct) ApplyDistinct();
}

std::vector<int32_t> TMRVAO::VisibleFields() const {
  // Once a select list was set, its order is returned even when it is empty; otherwise it is the
  // non-hidden links in link order.
  if (FHasSetResultFields || !FResultFieldsOrder.empty()) return FResultFieldsOrder;
  std::vector<int32_t> out;
  for (int32_t i = 0; i < FieldCount(); ++i)
    if (!FFieldLinks[static_cast<size_t>(i)].IsHidden) out.push_back(i);
  return out;
}

void TMRVAO::SetTableAlias(std::string_view alias) {
  // The alias replaces the table name on every link, so from now on the columns answer to the
  // alias and not to the table's name.
  FTableAlias = alias;
  for (TMRVFieldLink& l : FFieldLinks) {
    l.TableAlias = alias;
    l.TableName.clear();
  }
}

void TMRVAO::LinkInputColumns(TMRVAO& input, bool visibleOrderOnly) {
  // Each new link points at (input, column number) and copies the column's type, size and
  // qualifiers.
  auto add = [&](int32_t n, bool hidden, bool byDisplayName) {
    const TMRVFieldLink& src = input.Link(n);
    TMRVFieldLink l;
    l.FieldName = byDisplayName && !src.DisplayName.empty() ? src.DisplayName : src.FieldName;
    l.ColumnName = byDisplayName && !src.DisplayName.empty() ? src.DisplayName : src.ColumnName;
    l.TableName = src.TableName;
    l.TableAlias = src.TableAlias;
    l.FieldType = src.FieldType;
    l.FieldSize = src.FieldSize;
    l.FieldPrecision = src.FieldPrecision;
    l.AO = &input;
    l.FieldNo = n;
    l.IsHidden = hidden;
    FFieldLinks.push_back(std::move(l));
  };
  // With a select list on the input, only its shown columns are linked, in select order, visible
  // and named by their display names, so `(select a x from t)` exposes x; otherwise every input
  // column is linked under its own name with its hidden flag.
  if (visibleOrderOnly && input.FHasSetResultFields) {
    for (int32_t n : input.FResultFieldsOrder) add(n, false, true);
  } else {
    for (int32_t n = 0; n < input.FieldCount(); ++n) add(n, input.Link(n).IsHidden, false);
  }
}

// The first link keeps its name, and each later one gets a name from the set that no earlier link
// holds.
void TMRVAO::MakeFieldNamesUnique() {
  TMRVNameSet taken;
  for (TMRVFieldLink& l : FFieldLinks) {
    l.FieldName = taken.FreeName(l.FieldName);
    taken.Add(l.FieldName);
  }
}

// Must run before producing rows, as Materialise ensures: the layout is rebuilt over all links,
// the buffer is sized to it and every field starts as NULL.
void TMRVAO::PrepareRow() {
  if (!FRowSource) FRowSource = std::make_unique<TRowSource>(*this);
  FRowSource->Rebuild();
  const TMRVRecordLayout& layout = FRowSource->Layout();
  // At least one byte, so a row with no stored bytes still has a buffer address to bind to.
  FRowBuffer = TMRVMemoryBlock(static_cast<size_t>(std::max(layout.MemoryRecordSize(), 1)));
  for (int i = 0; i < layout.FieldCount(); ++i) TMRVRecordLayout::SetNull(FRowBuffer.Data(), i, true);
  FRowBlobs.assign(static_cast<size_t>(layout.FieldCount()), TMRVVariant());
  auto bind = [this](TMRVExpression& e) {
    e.AssignFieldSource(FRowSource.get());
    e.AssignCursorBuffer(FRowBuffer.Data());
  };
  // Every computed column and the filter read this one buffer, so a value set by SetRowValue is
  // seen by all of them.
  for (TMRVFieldLink& l : FFieldLinks)
    if (l.Expr) bind(*l.Expr);
  if (FFilterExpr) bind(*FFilterExpr);
}

void TMRVAO::SetRowValue(int32_t fieldNo, const TMRVVariant& value) {
  const TMRVRecordLayout& layout = FRowSource->Layout();
  // NULL only sets the field's null flag; the old value stays in the buffer but is not read.
  if (value.IsNull()) {
    TMRVRecordLayout::SetNull(FRowBuffer.Data(), fieldNo, true);
    return;
  }
  const TMRVBaseFieldType type = layout.Field(fieldNo).DataType;
  if (IsBlobType(type)) {
    // The row keeps a BLOB column's value beside the record, in the column's type.
    TMRVVariant& kept = FRowBlobs[static_cast<size_t>(fieldNo)];
    // A value of another type is converted to the column's BLOB type first; an empty conversion
    // leaves the kept value cleared, and the null flag follows it.
    if (value.DataType() == type) {
      kept.Assign(value, true);
    } else {
      const TMRVBytes bytes = TMRVCursor::BlobFieldBytes(value, type);
      kept.Clear(type);
      if (!bytes.empty()) kept.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), type, true);
    }
    TMRVRecordLayout::SetNull(FRowBuffer.Data(), fieldNo, kept.IsNull());
    return;
  }
  // Non-BLOB values are written into the record buffer according to the layout.
  MRVSetFieldValue(layout, FRowBuffer.Data(), fieldNo, value);
}

void TMRVAO::GetRowValue(int32_t fieldNo, TMRVVariant& value, bool inPlace) const {
  const TMRVBaseFieldType type = FRowSource->Layout().Field(fieldNo).DataType;
  if (IsBlobType(type)) {
    // A NULL BLOB comes back as a cleared value of the column's type, not as the stale kept copy.
    if (TMRVRecordLayout::IsNull(FRowBuffer.Data(), fieldNo)) value.Clear(type);
    else value.Assign(FRowBlobs[static_cast<size_t>(fieldNo)], true);
    return;
  }
  MRVGetFieldValue(FRowSource->Layout(), FRowBuffer.Data(), fieldNo, value, inPlace);
}

void TMRVAO::CopyInputColumns(TMRVAO& input, bool nullExtended, const std::vector<bool>* only) {
  TMRVVariant v;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TMRVFieldLink& l = FFieldLinks[static_cast<size_t>(i)];
    // Only plain columns of `input` are copied: computed links are evaluated afterwards, and
    // columns of the other input are left as they are.
    if (l.AO != &input || l.IsExpression) continue;
    // `only` is indexed by this operator's link numbers and must have one entry per link.
    if (only != nullptr && !(*only)[static_cast<size_t>(i)]) continue;
    // For an outer join's missing side the columns are set to NULL, not read.
    if (nullExtended) {
      TMRVRecordLayout::SetNull(FRowBuffer.Data(), i, true);
      continue;
    }
    // The value is set at once: read in place, not copied first.
    input.ReadFieldInPlace(v, l.FieldNo);
    SetRowValue(i, v);
  }
}

// Marks the links that any computed column or the filter reads, walking each tree without
// recursion.
std::vector<bool> TMRVAO::ColumnsRead() const {
  std::vector<bool> read(FFieldLinks.size(), false);
  std::vector<const TMRVExprNode*> pending;
  for (const TMRVFieldLink& l : FFieldLinks)
    if (l.Expr && l.Expr->Root() != nullptr) pending.push_back(l.Expr->Root());
  if (FFilterExpr && FFilterExpr->Root() != nullptr) pending.push_back(FFilterExpr->Root());
  // A subquery's children are the outer columns it reads: they are walked too.
  while (!pending.empty()) {
    const TMRVExprNode* n = pending.back();
    pending.pop_back();
    if (const auto* f = dynamic_cast<const TMRVExprNodeField*>(n)) {
      // A field bound elsewhere, or a number outside the links, cannot be mapped to a link, so
      // every column is reported as read.
      if (f->FFieldNo < 0 || f->FFieldNo >= FieldCount() || f->LSource != FRowSource.get())
        return std::vector<bool>(FFieldLinks.size(), true);
      read[static_cast<size_t>(f->FFieldNo)] = true;
    }
    for (const auto& c : n->Children)
      if (c) pending.push_back(c.get());
  }
  return read;
}

std::vector<int32_t> TMRVAO::ResolveFields(const std::vector<std::string>& names, const TMRVErrorDef& error) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < names.size(); ++i) {
    // Names may be qualified, as in "t.x"; each must match exactly one link, and the error gives
    // the operator's name, the field, the position in the list and the count found.
    auto [table, field] = SplitQualified(names[i]);
    std::vector<int32_t> numbers;
    const int32_t found = FieldExists(field, table, true, numbers);
    if (found != 1) MRVRaise(error, FTableName, field, static_cast<int32_t>(i), found);
    out.push_back(numbers[0]);
  }
  return out;
}

TMRVCompareResult TMRVAO::CompareRows(TMRVAO& a, const std::vector<int32_t>& fa, TMRVAO& b,
                                      const std::vector<int32_t>& fb, bool threeValued, const TMRVErrorDef& error) {
  TMRVVariant va, vb;
  // Pairs are compared left to right and the first unequal pair decides; an error while comparing
  // is raised again as `error`, naming both fields.
  for (size_t k = 0; k < fa.size(); ++k) {
    a.GetFieldValue(va, fa[k]);
    b.GetFieldValue(vb, fb[k]);
    TMRVCompareResult r;
    try {
      r = va.Compare(vb, threeValued, false, false);
    } catch (const EMRVException& e) {
      MRVRaise(error, a.Link(fa[k]).FieldName, b.Link(fb[k]).FieldName, e.Text());
    }
    if (r != cmprEqual) return r;
  }
  return cmprEqual;
}

TMRVLocalCursor& TMRVAO::ResultCursor() const {
  // Raises instead of dereferencing when the operator has no result cursor.
  if (!FResult) MRVRaise(errors::AONilPointer);
  return *FResult;
}

int64_t TMRVAO::CountRows() const { return ResultCursor().GetRecordCount(); }

bool TMRVAO::First() {
  // FRowsStepped counts the rows reached through First, Last and Next; a leaf without a filter
  // reports it as its records read.
  const bool ok = CursorFirst(ResultCursor());
  FRowsStepped += ok;
  return ok;
}

bool TMRVAO::Last() {
  TMRVLocalCursor& c = ResultCursor();
  // InternalLast places the cursor after the last record, and grmPrior fetches that record.
  c.InternalLast();
  const bool ok = c.GetRecordBuffer(grmPrior) == grrOK;
  FRowsStepped += ok;
  return ok;
}

bool TMRVAO::Next() {
  const bool ok = ResultCursor().GetRecordBuffer(grmNext) == grrOK;
  FRowsStepped += ok;
  return ok;
}

void TMRVAO::GetFieldValue(TMRVVariant& value, int32_t fieldNo, bool accessToHidden) {
  const TMRVFieldLink& l = Link(fieldNo);
  // Hidden columns can be read only with accessToHidden; otherwise AOHiddenField names the
  // operator, the field, its display name and its number.
  if (l.IsHidden && !accessToHidden)
    MRVRaise(errors::AOHiddenField, FTableName, l.FieldName, l.DisplayName, fieldNo);
  TMRVVariant linked;
  // The value is read in place into a local variant and then assigned to `value`.
  ReadFieldInPlace(linked, fieldNo);
  value = linked;
}

int64_t TMRVAO::RecordsRead() const {
  // Freed inputs left their total in FRecordsReadBelow; live inputs are asked again and added.
  int64_t n = FRecordsReadBelow;
  if (FLeftAO) n += FLeftAO->RecordsRead();
  if (FRightAO) n += FRightAO->RecordsRead();
  return n;
}

std::vector<std::string> TMRVAO::PlanNotes() const {
  // After FreeInputs the saved notes are all that is left. Otherwise each level indents its inputs
  // by two more spaces: a join over two tables gives "inner join, rows 3", then "  table a, rows
  // 5" and "  table b, rows 4".
  if (!FPlanNotes.empty()) return FPlanNotes;
  std::vector<std::string> out{FPlanLine.empty() ? KindName() : FPlanLine};
  for (const TMRVAO* in : {FLeftAO.get(), FRightAO.get()}) {
    if (in == nullptr) continue;
    for (const std::string& line : in->PlanNotes()) out.push_back("  " + line);
  }
  return out;
}

void TMRVAO::FreeInputs() {
  // Both notes and record counts are computed from the inputs, so they are captured before the
  // inputs are destroyed.
  FPlanNotes = PlanNotes();
  FRecordsReadBelow = RecordsRead();
  FLeftAO.reset();
  FRightAO.reset();
  // The links keep their field numbers, but their input pointers are cleared so that nothing
  // points at a freed operator.
  for (TMRVFieldLink& l : FFieldLinks) l.AO = nullptr;
}

bool TMRVAO::LockTables() {
  // Inputs are locked depth first, left before right; on the first failure false is returned, and
  // the tables already locked stay locked.
  for (TMRVAO* in : {FLeftAO.get(), FRightAO.get()})
    if (in != nullptr && !in->LockTables()) return false;
  return true;
}

void TMRVAO::UnlockTables() {
  for (TMRVAO* in : {FLeftAO.get(), FRightAO.get()})
    if (in != nullptr) in->UnlockTables();
}

bool TMRVAOTable::LockTables() {
  // A shared lock is asked for only while none is held, so repeated calls do not lock twice.
  if (!FLocked) FLocked = FResult->LockTable(ltS, 2, 20, false);
  return FLocked;
}

void TMRVAOTable::UnlockTables() {
  // The flag is cleared even when no lock was held.
  if (FLocked) FResult->UnlockTable(ltS, true);
  FLocked = false;
}

void TMRVAO::Execute(bool isRoot) {
  FIsRootAO = isRoot;
  // A materialised operator only serves a sort asked for since its last execution.
  if (FIsMaterialized) {
    ApplyOrder();  // a sort asked for since
    return;
  }
  if (FLeftAO) FLeftAO->Execute(false);
  if (FRightAO) FRightAO->Execute(false);
  // A kept tree's result table (already shown as the root shows it) is filled anew.
  const bool again = FResult != nullptr;
  Materialise();
  FPlanLine = KindName() + ", rows " + std::to_string(CountRows());
  if (!FKeep) FreeInputs();
  ApplyOrder();
  if (isRoot && !again) {
    std::vector<std::string> names, aliases;
    // Without a select list, the root shows its non-hidden links in link order.
    for (int32_t i = 0; i < FieldCount(); ++i) {
      const TMRVFieldLink& l = FFieldLinks[static_cast<size_t>(i)];
      if (FHasSetResultFields || l.IsHidden) continue;
      FResultFieldsOrder.push_back(i);
    }
    for (int32_t n : FResultFieldsOrder) {
      const TMRVFieldLink& l = FFieldLinks[static_cast<size_t>(n)];
      // The result table's names, made unique in Materialise, are what the projection shows under
      // the links' display names.
      names.push_back(FResult->FieldDefs()[ResultFieldNo(n)].Name());
      aliases.push_back(l.DisplayName.empty() ? l.FieldName : l.DisplayName);
    }
    Project(*FResult, names, aliases);
  }
}

void TMRVAO::Materialise() {
  // The result table's fields: the links' names, made unique (a computed
  // column may take the name of an input column it hides).
  std::vector<TMRVColumnDeclaration> columns;
  TMRVNameSet taken;
  for (const TMRVFieldLink& l : FFieldLinks) {
    TMRVColumnDeclaration c;
    // Two links named "a" get two different column names, the second one free in the set, so the
    // table can be created.
    c.Name = taken.FreeName(l.FieldName);
    taken.Add(c.Name);
    c.DataType = IsAutoincType(l.FieldType) ? aftLargeint : l.FieldType;
    c.Size = l.FieldSize;
    columns.push_back(std::move(c));
  }
  FResultFieldNos.clear();
  // Result column i holds link i, which ResultFieldNo relies on for operators that are not leaves.
  for (int32_t i = 0; i < FieldCount(); ++i) FResultFieldNos.push_back(i);
  PrepareRow();

  std::vector<int32_t> visible = FResultFieldsOrder;
  if (visible.empty())
    for (int32_t i = 0; i < FieldCount(); ++i)
      if (!FFieldLinks[static_cast<size_t>(i)].IsHidden) visible.push_back(i);
  // Rows are limited if a TOP count is set or rows are skipped at the start.
  const bool limited = FTopRowCount >= 0 || FFirstRowNo > 1;
  const bool sorted = !FResultIndexFieldsList.empty();
  // Rows are limited while producing only when neither DISTINCT nor a sort
  // decides which rows come first.
  const bool limitNow = limited && !FDistinctApplied && !sorted;
  const int64_t first = FFirstRowNo < 1 ? 1 : FFirstRowNo;

  // Inserts one record, sets fields 0 to count-1 from value(i), and posts it; a cursor error is
  // raised as AOStoreRow with the cursor's message.
  auto store = [](TMRVLocalCursor& into, const std::function<void(int32_t, TMRVVariant&)>& value, int32_t count) {
    into.InternalInsert();
    into.InternalInitRecord(nullptr, true);
    TMRVVariant v;
    for (int32_t i = 0; i < count; ++i) {
      value(i, v);
      into.SetFieldValue(v, i, true);
    }
    into.InternalPost(true);
    if (into.FErrorCode != cecOK) MRVRaise(errors::AOStoreRow, into.FErrorMessage);
  };

  if (FResult) {
    // A rerun empties the existing table, which keeps the projection already applied to it.
    FResult->EmptyTable();
  } else {
    FResult = CreateTempTable(columns, FDisableTempFiles);
  }
  int64_t rowNo = 0, kept = 0;
  // The producer calls this once per row, after it has copied the input columns into the row
  // buffer; returning false tells it to stop.
  Produce([&]() -> bool {
    for (int32_t i = 0; i < FieldCount(); ++i) {
      TMRVFieldLink& l = FFieldLinks[static_cast<size_t>(i)];
      // Computed columns are evaluated in link order, so one that reads an earlier computed column
      // sees the value just set.
      if (l.Expr) SetRowValue(i, l.Expr->Evaluate());
    }
    // A row failing the filter is neither counted nor stored.
    if (FFilterExpr && !FFilterExpr->IsEmpty() && !FFilterExpr->GetResult()) return true;
    ++rowNo;
    // With first 3 and TOP 2, rows 1 and 2 are skipped, rows 3 and 4 are stored, and after row 4
    // the sink returns false to stop production.
    if (limitNow && rowNo < first) return true;
    // With TOP 0 nothing is stored and production stops at the first row that passes the filter.
    if (limitNow && FTopRowCount >= 0 && kept >= FTopRowCount) return false;
    store(*FResult, [this](int32_t i, TMRVVariant& v) { GetRowValue(i, v, true); }, FieldCount());
    ++kept;
    return !(limitNow && FTopRowCount >= 0 && kept >= FTopRowCount);
  });

  // Copies the rows of the result, in its current order, into a new table;
  // `keep` decides for each row.
  auto copyResult = [&](const std::function<bool()>& keep) {
    // The new table has the same columns; the old one is dropped and replaced, so later steps read
    // the filtered copy.
    auto next = CreateTempTable(columns, FDisableTempFiles);
    TMRVLocalCursor& from = *FResult;
    for (bool ok = CursorFirst(from); ok; ok = from.GetRecordBuffer(grmNext) == grrOK) {
      if (!keep()) continue;
      store(*next, [&](int32_t i, TMRVVariant& v) {
        TMRVVariant linked;
        from.GetFieldValue(linked, i, true);
        v = linked;
      }, FieldCount());
    }
    DropTempTable(FResult);
    FResult = std::move(next);
  };

  // DISTINCT: an index over the visible columns puts equal rows next to each other, and a row is
  // kept only if its visible values differ from the row before.
  if (FDistinctApplied && !visible.empty()) {
    std::vector<std::string> names;
    for (int32_t n : visible) names.push_back(columns[static_cast<size_t>(n)].Name);
    bool created = false;
    OrderCursor(*FResult, names, {}, {}, created);
    std::vector<TMRVVariant> previous;
    bool havePrevious = false;
    copyResult([&] {
      std::vector<TMRVVariant> row(visible.size());
      for (size_t k = 0; k < visible.size(); ++k) {
        TMRVVariant linked;
        FResult->GetFieldValue(linked, visible[k], true);
        row[k] = linked;
      }
      bool same = havePrevious;
      for (size_t k = 0; same && k < row.size(); ++k)
        same = row[k].Compare(previous[k], false, false, false) == cmprEqual;
      // The row just read becomes the comparison base whether it was kept or not, so each run of
      // equal rows yields its first row.
      previous = std::move(row);
      havePrevious = true;
      return !same;
    });
  }
  // A limit that waited for DISTINCT or a sort is applied now: the requested order first, then
  // rows first..first+TOP-1 are copied in that order.
  if (limited && !limitNow) {
    ApplyOrder();
    int64_t n = 0, keptRows = 0;
    copyResult([&] {
      ++n;
      if (n < first) return false;
      if (FTopRowCount >= 0 && keptRows >= FTopRowCount) return false;
      ++keptRows;
      return true;
    });
  }
  FIsMaterialized = true;
  // Unless kept for a rerun, the computed expressions are freed once the rows are stored.
  if (!FKeep)
    for (TMRVFieldLink& l : FFieldLinks) l.Expr.reset();
}

// ---- running again ----

bool TMRVAO::CanRunAgain() const {
  // DISTINCT and row limits rule out a rerun. Besides leaves, only a single-input grouping or
  // table expression may run again, and never a TOP-count operator, each only if its input can
  // too.
  if (FDistinctApplied || FTopRowCount >= 0 || FFirstRowNo > 1) return false;
  if (IsTableLeaf()) return true;
  if (FRightAO || !FLeftAO) return false;
  const bool kind = dynamic_cast<const TMRVAOGroupBy*>(this) != nullptr ||
                    (dynamic_cast<const TMRVAOTableExpr*>(this) != nullptr &&
                     dynamic_cast<const TMRVAOSQLTopRowCount*>(this) == nullptr);
  return kind && FLeftAO->CanRunAgain();
}

void TMRVAO::KeepForRerun() {
  FKeep = true;
  if (FLeftAO) FLeftAO->KeepForRerun();
  if (FRightAO) FRightAO->KeepForRerun();
}

void TMRVAO::CollectParamSlots(TMRVParamSlots& slots, int32_t shift) const {
  // Only the conditions: a value in a computed column gave the result table
  // its column's type and size.
  if (FFilterExpr) slots.AddFrom(*FFilterExpr, shift);
  if (FLeftAO) FLeftAO->CollectParamSlots(slots, shift);
  if (FRightAO) FRightAO->CollectParamSlots(slots, shift);
}

void TMRVAO::Park() {
  if (FLeftAO) FLeftAO->Park();
  if (FRightAO) FRightAO->Park();
}

// Counts and the materialised flag are reset; the right input is not reopened once the left fails.
bool TMRVAO::Reopen(TMRVLocalSession& session) {
  FIsMaterialized = false;
  FRecordsReadBelow = 0;
  FRowsStepped = 0;
  return (!FLeftAO || FLeftAO->Reopen(session)) && (!FRightAO || FRightAO->Reopen(session));
}

int32_t TMRVAO::OrderFieldNo(std::string_view name) {
  auto [table, field] = SplitQualified(name);
  // A column's own (unique) name wins over the names it is also known by.
  // Of several, the one visible column (a computed column that took the name
  // of a hidden input column).
  int32_t found = -1, count = 0, visible = -1, visibleCount = 0;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TMRVFieldLink& l = FFieldLinks[static_cast<size_t>(i)];
    if (!MRVSameName(l.FieldName, field)) continue;
    if (!table.empty() && !MRVSameName(l.TableName, table) && !MRVSameName(l.TableAlias, table)) continue;
    found = i;
    ++count;
    if (!l.IsHidden) {
      visible = i;
      ++visibleCount;
    }
  }
  if (count > 1 && visibleCount == 1) {
    found = visible;
    count = 1;
  }
  // No single match by own name falls back to any unique match, which includes column and display
  // names, and otherwise raises AOCannotFindField.
  if (count != 1) found = FindUniqueField(table, field);
  if (found < 0) MRVRaise(errors::AOCannotFindField, std::string(name));
  return found;
}

// Reads the result once and is true only if every pair of neighbouring rows is proven in the
// requested order. For example ascending integers 1, 2, 2, 3 pass, while a text column that
// differs fails at once.
bool TMRVAO::RowsAlreadyInOrder(const std::vector<int32_t>& resultFields) {
  TMRVLocalCursor& c = *FResult;
  const size_t n = resultFields.size();
  std::vector<TMRVVariant> previous(n);
  TMRVVariant current;
  bool havePrevious = false;
  for (bool ok = CursorFirst(c); ok; ok = c.GetRecordBuffer(grmNext) == grrOK) {
    // Columns equal to the previous row's keep their kept copy; from the one
    // that decides on, the row's values are kept for the next step.
    size_t k = 0;
    for (; havePrevious && k < n; ++k) {
      c.GetFieldValue(current, resultFields[k], true);
      const TMRVCompareResult r = current.Compare(previous[k], false, false, false);
      if (r == cmprEqual) continue;
      // Only a number, date or time decides for certain as the index would:
      // texts may collate otherwise, and where a descending index puts its
      // NULLs is its own affair.
      const bool descending = k < FResultIndexAscDescFieldsList.size() && FResultIndexAscDescFieldsList[k] == "DESC";
      if (current.IsStringDataType() || previous[k].IsStringDataType()) return false;
      if (descending && (current.IsNull() || previous[k].IsNull())) return false;
      // The deciding column must be greater for an ascending key and less for a descending one;
      // otherwise the order is not given.
      if ((r == cmprGreater) == descending) return false;
      break;
    }
    // Columns before k equal the previous row, so their copies stand; the deciding column and
    // those after it are copied.
    for (; k < n; ++k) {
      c.GetFieldValue(current, resultFields[k], true);
      previous[k].Assign(current, true);
    }
    havePrevious = true;
  }
  return true;
}

void TMRVAO::ApplyOrder() {
  // Nothing to do without a requested order or before a result exists.
  if (FResultIndexFieldsList.empty() || !FResult) return;
  std::vector<std::string> names;
  std::vector<int32_t> resultFields;
  for (const std::string& n : FResultIndexFieldsList) {
    // Each sort name is resolved to a link and then to the result table's column and its name.
    const int32_t no = OrderFieldNo(n);
    resultFields.push_back(ResultFieldNo(no));
    names.push_back(FResult->FieldDefs()[resultFields.back()].Name());
  }
  // The rows an inner operator made often come in the order its consumer
  // asks for (a merge join's rows by the join key, for a grouping on it):
  // then they are read as they stand. The final result keeps its index.
  if (!FIsRootAO && !IsTableLeaf() && FOrderIndexName.empty() && RowsAlreadyInOrder(resultFields)) return;
  FOrderIndexName = OrderCursor(*FResult, names, FResultIndexAscDescFieldsList, FResultIndexCaseInsFieldsList,
                                FOrderIndexCreated);
}


// ---- table leaf ----

namespace {

// The fields of the leaf's table, named by the table's name or alias.
class TLeafFieldSource : public TMRVCursorFieldSource {
 public:
  // The qualifier must be the table's name or its alias, if it has one; the field is then looked
  // up by name alone.
  TLeafFieldSource(TMRVCursor& cursor, std::string name, std::string alias)
      : TMRVCursorFieldSource(cursor), FName(std::move(name)), FAlias(std::move(alias)) {}
  int32_t FindField(std::string_view tableName, std::string_view fieldName) const override {
    if (!tableName.empty() && !MRVSameName(tableName, FName) && (FAlias.empty() || !MRVSameName(tableName, FAlias)))
      return -1;
    return TMRVCursorFieldSource::FindField({}, fieldName);
  }

 private:
  std::string FName, FAlias;
};

}  // namespace

class TMRVAOTable::TCountingFilter : public TMRVExprFilter {
 public:
  TCountingFilter(std::unique_ptr<TMRVExpression> expr, std::unique_ptr<TMRVExprFieldSource> source)
      : TMRVExprFilter(std::move(expr)), FSource(std::move(source)) {}
  // Counts every record the cursor evaluates, passing or not; a filtered leaf reports this count
  // as its records read.
  bool Evaluate(TMRVBaseCursor& cursor, const uint8_t* recordBuffer) override {
    ++FCount;
    return TMRVExprFilter::Evaluate(cursor, recordBuffer);
  }
  int64_t FCount = 0;

 private:
  // The filter owns the source that the expression is bound to, so the binding lives as long as
  // the expression does in the filter.
  std::unique_ptr<TMRVExprFieldSource> FSource;  // the expression is bound to it
};

// One hidden link per table field, carrying the field's own number and no input operator; the
// result column numbers are the identity.
TMRVAOTable::TMRVAOTable(std::string_view tableName, std::string_view tableAlias, TMRVLocalSession& session) {
  FTableName = tableName;
  FTableAlias = tableAlias;
  OpenTable(session);
  const TMRVFieldDefs& defs = FResult->FieldDefs();
  for (int i = 0; i < defs.GetCount(); ++i) {
    TMRVFieldLink l;
    l.FieldName = defs[i].Name();
    l.ColumnName = l.FieldName;
    l.TableName = FTableName;
    l.TableAlias = FTableAlias;
    l.FieldType = defs[i].FAdvancedFieldType;
    l.FieldSize = defs[i].FFieldSize;
    l.FieldNo = i;
    l.IsHidden = true;
    FFieldLinks.push_back(std::move(l));
    FResultFieldNos.push_back(i);
  }
}

TMRVAOTable::~TMRVAOTable() { CloseTable(); }

void TMRVAOTable::OpenTable(TMRVLocalSession& session) {
  FSession = &session;
  // On a failed open the cursor is released first, then AOOpenTable is raised with the name,
  // whether the table was in memory, and the error text.
  FResult = std::make_unique<TMRVLocalCursor>(session);
  FResult->FTableName = FTableName;
  try {
    FResult->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  } catch (const EMRVException& e) {
    const bool inMemory = FResult->FInMemory;
    FResult.reset();
    MRVRaise(errors::AOOpenTable, FTableName, inMemory ? 1 : 0, e.Text());
  }
}

void TMRVAOTable::KeepDefinitions() {
  // Snapshots the field and index definitions, so that Reopen can see whether the table was
  // changed since.
  FKeptFields = std::make_unique<TMRVFieldDefs>();
  FKeptFields->Assign(FResult->FieldDefs());
  FKeptIndexes = std::make_unique<TMRVIndexDefs>();
  FKeptIndexes->Assign(FResult->IndexDefs());
}

bool TMRVAOTable::SameDefinitions() const {
  // Without a kept snapshot the definitions never count as the same.
  return FKeptFields && FKeptIndexes && SameFields(*FKeptFields, FResult->FieldDefs()) &&
         SameIndexes(*FKeptIndexes, FResult->IndexDefs());
}

void TMRVAOTable::CloseTable() {
  if (!FResult) return;
  // Errors while unlocking are ignored, so closing always goes on to release the cursor.
  if (FLocked) {
    try {
      FResult->UnlockTable(ltS, true);
    } catch (const EMRVException&) {
    }
    FLocked = false;
  }
  // The condition stays with the leaf; its field source goes with the filter.
  if (FFilter != nullptr) {
    // The filter's count and its expression are taken back before the cursor, which owns the
    // filter, is released.
    FFilterCount = FFilter->FCount;
    FFilterExpr = FFilter->Release();
    FFilter = nullptr;
  }
  FResult.reset();
  FIsMaterialized = false;
}

void TMRVAOTable::KeepForRerun() {
  TMRVAO::KeepForRerun();
  KeepDefinitions();
}

// After the table is reopened, false means its structure differs from the kept one.
bool TMRVAOTable::Reopen(TMRVLocalSession& session) {
  CloseTable();
  OpenTable(session);
  if (!SameDefinitions()) return false;
  // The order is asked for again on the new cursor; the scan's index, which
  // only the kinds of the conditions decide, is the one chosen before.
  FOrderIndexName.clear();
  FOrderIndexCreated = false;
  FRowsStepped = 0;
  // -1 means no saved count: RecordsRead uses the live filter's count, or else the rows stepped.
  FFilterCount = -1;
  return true;
}

void TMRVAOTable::SetResultFields(std::vector<TMRVSelectItem>& items, bool distinct) {
  // Every qualified item must name this table or its alias; the error gives the names upper-cased.
  for (const TMRVSelectItem& item : items) {
    if (item.TableName.empty()) continue;
    if (!MRVSameName(item.TableName, FTableName) && (FTableAlias.empty() || !MRVSameName(item.TableName, FTableAlias)))
      MRVRaise(errors::AOInvalidTableName, MRVAnsiUpperCase(FTableName), MRVAnsiUpperCase(FTableAlias),
               MRVAnsiUpperCase(item.TableName));
  }
  TMRVAO::SetResultFields(items, distinct);
}

void TMRVAOTable::Execute(bool isRoot) {
  FIsRootAO = isRoot;
  // A leaf is the stored table itself and cannot limit rows, so a TOP count or skipped rows here
  // raise AOLeafRowLimit.
  if (FTopRowCount >= 0 || FFirstRowNo > 1) MRVRaise(errors::AOLeafRowLimit, FTableName);
  // A sort asked for after an earlier execution (a join over an executed
  // input) is served anew; the cursor's DISTINCT keeps its own order.
  if (!FDistinctApplied) ApplyOrder();
  if (FIsMaterialized) return;
  FIsMaterialized = true;  // the table is the result; executed once
  if (FDistinctApplied) {
    // The cursor shows one record of each run of equal values, in the order
    // of the requested sort followed by the other visible columns.
    std::vector<std::string> names = FResultIndexFieldsList, asc = FResultIndexAscDescFieldsList,
                             cases = FResultIndexCaseInsFieldsList;
    // Sort names are replaced by the link names they resolve to. The other shown columns are
    // appended ascending and case-sensitive, so the distinct index covers every visible column.
    for (std::string& n : names) n = FFieldLinks[static_cast<size_t>(OrderFieldNo(n))].FieldName;
    for (int32_t i = 0; i < FieldCount(); ++i) {
      const TMRVFieldLink& l = FFieldLinks[static_cast<size_t>(i)];
      const bool shown = FHasSetResultFields
                             ? std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), i) != FResultFieldsOrder.end()
                             : !l.IsHidden;
      if (!shown || InList(names, l.FieldName)) continue;
      names.push_back(l.FieldName);
      asc.push_back("ASC");
      cases.push_back("CASE");
    }
    FResult->ApplyDistinct(names, asc, cases);
    // The index the cursor's DISTINCT made is the order the leaf is read in.
    FOrderIndexName = FResult->FIndexName;
  }
  // Without an order index a filtered leaf picks a scan index once; when kept for a rerun, later
  // runs reuse that choice.
  if (FOrderIndexName.empty() && FFilterExpr && !FFilterExpr->IsEmpty()) {
    if (!FScanChosen) {
      ChooseScanIndex();
    } else if (!FScanIndex.empty()) {
      FResult->SetIndexName(FScanIndex);
      FOrderIndexName = FScanIndex;
    }
  }
  // The plan line: the index read by (made for the query or the table's
  // own), and the table's rows as the estimate (before the condition).
  std::string line = "table " + FTableName + (FTableAlias.empty() ? "" : " " + FTableAlias);
  if (!FOrderIndexName.empty())
    line += (FOrderIndexCreated ? ": temporary index " : ": index ") + FOrderIndexName;
  // The count is taken before the filter is set, so the plan line shows the table's rows, not
  // those passing the condition.
  FRowsBeforeCondition = FResult->GetRecordCount();
  line += ", rows " + std::to_string(FRowsBeforeCondition);
  if (FFilterExpr && !FFilterExpr->IsEmpty()) line += ", with condition";
  FPlanLine = line;
  if (FFilterExpr && !FFilterExpr->IsEmpty()) {
    // The expression and its source move into a counting filter on the cursor; FFilter is only an
    // observer, and CloseTable takes the expression back.
    auto source = std::make_unique<TLeafFieldSource>(*FResult, FTableName, FTableAlias);
    FFilterExpr->AssignFieldSource(source.get());
    auto filter = std::make_unique<TCountingFilter>(std::move(FFilterExpr), std::move(source));
    FFilter = filter.get();
    FResult->SetSQLFilter(std::move(filter));
  }
  // As the root the table is the result itself (a live view): it shows the
  // select list under its aliases.
  if (isRoot && FHasSetResultFields) {
    std::vector<std::string> names, aliases;
    for (int32_t n : FResultFieldsOrder) {
      const TMRVFieldLink& l = FFieldLinks[static_cast<size_t>(n)];
      names.push_back(l.FieldName);
      aliases.push_back(l.DisplayName.empty() ? l.FieldName : l.DisplayName);
    }
    Project(*FResult, names, aliases);
  }
}

std::vector<TMRVFieldCondition> TMRVAOTable::ConditionFields() {
  TLeafFieldSource source(*FResult, FTableName, FTableAlias);
  // The source is a local, so the binding is valid only inside this call.
  FFilterExpr->AssignFieldSource(&source);
  std::vector<TMRVFieldCondition> conditions;
  {
    // The filter's conditions, the expression lent to a filter meanwhile.
    TMRVExprFilter lent(std::move(FFilterExpr));
    lent.GetFieldConditions(conditions);
    // The expression is taken back from the lent filter at the end of the block, still bound to
    // the local source, which is why Execute binds it again.
    FFilterExpr = lent.Release();
  }
  // The expression is bound again in Execute, to a source that lives as long as it.
  return conditions;
}

// True when the sort's leading column has no condition: reading by the sort index then cannot
// narrow by the condition, and SortCopyOfFilteredInput sorts a copy instead.
bool TMRVAOTable::OrderWalksWholeTableForCondition() {
  if (FIsMaterialized || FDistinctApplied || !FFilterExpr || FFilterExpr->IsEmpty() || FResultIndexFieldsList.empty())
    return false;
  const int32_t lead = ResultFieldNo(OrderFieldNo(FResultIndexFieldsList[0]));
  const std::vector<TMRVFieldCondition> conditions = ConditionFields();
  return std::none_of(conditions.begin(), conditions.end(),
                      [&](const TMRVFieldCondition& c) { return c.FieldNo == lead; });
}

// Indexes are tried in definition order. For example, with conditions a > 5 and b = 3 and indexes
// ia on a and ib on b, ia is taken first and then replaced by ib, since its condition is an
// equality.
void TMRVAOTable::ChooseScanIndex() {
  // The table narrows a scan by the conditions only along the cursor's
  // index: without a requested order, an index led by a compared column is
  // taken (one compared for equality first).
  const std::vector<TMRVFieldCondition> conditions = ConditionFields();
  const TMRVIndexDefs& defs = FResult->IndexDefs();
  const TMRVFieldDefs& fields = FResult->FieldDefs();
  std::string best;
  bool bestEqual = false;
  for (int i = 0; i < defs.GetCount(); ++i) {
    const TMRVIndexDef& def = defs[i];
    if (def.ColumnCount() == 0) continue;
    // Only an index's first column matters: the cursor narrows by conditions on its leading
    // column.
    const int32_t first = fields.GetDefNumberByName(def.GetIndexColumn(0).FFieldName);
    for (const TMRVFieldCondition& c : conditions) {
      if (c.FieldNo != first) continue;
      const bool equal = c.Condition == scEqual;
      if (best.empty() || (equal && !bestEqual)) {
        best = def.Name();
        bestEqual = equal;
      }
    }
  }
  // The choice is remembered only for a tree kept for reruns.
  FScanChosen = FKeep;
  FScanIndex = best;
  if (best.empty()) return;
  FResult->SetIndexName(best);
  FOrderIndexName = best;
}

namespace {

// Types whose index order is the order of their values: whole numbers and
// dates (text is cut and may ignore case in an index; floats have NaN).
bool IndexOrdersLikeValues(TMRVAdvancedFieldType type) {
  return (type >= aftShortint && type <= aftAutoIncCardinal) ||
         (type >= aftDate && type <= aftTimeStamp);
}

}  // namespace

bool TMRVAOTable::OrderForExtremes(int32_t fieldNo) {
  // Reading at the index's ends is valid only on the whole table: no restricted view and no
  // condition.
  if (FResult == nullptr || FResult->IsViewRestricted() || (FFilterExpr && !FFilterExpr->IsEmpty())) return false;
  const TMRVFieldDef& field = FResult->FieldDefs()[ResultFieldNo(fieldNo)];
  if (!IndexOrdersLikeValues(field.FAdvancedFieldType)) return false;
  const TMRVIndexDefs& defs = FResult->IndexDefs();
  for (int i = 0; i < defs.GetCount(); ++i) {
    const TMRVIndexDef& def = defs[i];
    // The first ascending index whose first column is this field is made current; a descending one
    // is skipped.
    if (def.ColumnCount() == 0 || def.GetIndexColumn(0).FDescending ||
        !MRVSameName(def.GetIndexColumn(0).FFieldName, field.Name()))
      continue;
    FResult->SetIndexName(def.Name());
    return true;
  }
  return false;
}

int64_t TMRVAOTable::RecordsRead() const {
  // A live filter's count wins; then the count saved at close; and without a filter, the rows
  // stepped.
  if (FFilter != nullptr) return FFilter->FCount;
  return FFilterCount >= 0 ? FFilterCount : FRowsStepped;
}

// A leaf produces nothing itself: its result is the table's cursor.
void TMRVAOTable::Produce(const TMRVRowSink&) {}

// ---- join ----

namespace {

// A NULL in any key column means the row joins with nothing.
bool HasNullKey(TMRVAO& ao, const std::vector<int32_t>& fields) {
  TMRVVariant v;
  for (int32_t f : fields) {
    ao.GetFieldValue(v, f);
    if (v.IsNull()) return true;
  }
  return false;
}

// The input's own names of its columns `fields`.
std::vector<std::string> InputNames(TMRVAO& ao, const std::vector<int32_t>& fields) {
  std::vector<std::string> names;
  for (int32_t f : fields) names.push_back(ao.Link(f).FieldName);
  return names;
}

std::string JoinList(const std::vector<std::string>& names) {
  std::string out;
  // Joins names with ';' as SetIndex splits them: {a, b} gives "a;b".
  for (const std::string& n : names) out += (out.empty() ? "" : ";") + n;
  return out;
}

}  // namespace

TMRVAOJoin::TMRVAOJoin(std::unique_ptr<TMRVAO> left, std::unique_ptr<TMRVAO> right, TMRVJoinType joinType,
                       std::vector<std::string> fieldList1, std::vector<std::string> fieldList2,
                       std::unique_ptr<TMRVExpression> joinCondition)
    : FJoinType(joinType), FJoinCondition(std::move(joinCondition)) {
  FLeftAO = std::move(left);
  FRightAO = std::move(right);
  // An inner join with neither key lists nor a condition is a cross join.
  if (FJoinType == jtInner && fieldList1.empty() && (!FJoinCondition || FJoinCondition->IsEmpty()))
    FJoinType = jtCross;
  if (fieldList1.size() != fieldList2.size())
    MRVRaise(errors::AOJoinListLengths, static_cast<int32_t>(fieldList1.size()),
             static_cast<int32_t>(fieldList2.size()));
  // Left links come first; FLeftCount marks where the right input's links begin.
  LinkInputColumns(*FLeftAO, false);
  FLeftCount = FieldCount();
  LinkInputColumns(*FRightAO, false);
  const std::vector<int32_t> a = ResolveFields(fieldList1, errors::AOJoinInvalidField);
  const std::vector<int32_t> b = ResolveFields(fieldList2, errors::AOJoinInvalidField);
  for (size_t k = 0; k < a.size(); ++k) {
    int32_t x = a[k], y = b[k];
    // Each pair needs one column from each input; a pair written right to left is swapped, and
    // FFields1 and FFields2 then hold the inputs' own column numbers.
    if ((x < FLeftCount) == (y < FLeftCount))
      MRVRaise(errors::AOJoinSameTable, fieldList1[k], fieldList2[k], x, y);
    if (x >= FLeftCount) std::swap(x, y);  // written right to left
    FFields1.push_back(Link(x).FieldNo);
    FFields2.push_back(Link(y).FieldNo);
  }
  if (!FFields1.empty()) {
    // Both inputs are asked to sort by their keys, so the merge can read them in step.
    FLeftAO->SetIndex(JoinList(InputNames(*FLeftAO, FFields1)));
    FRightAO->SetIndex(JoinList(InputNames(*FRightAO, FFields2)));
  }
  MakeFieldNamesUnique();
}

// When a filtered leaf's sort would walk the whole table, the leaf is wrapped in a table
// expression that takes the sort; the leaf then scans by its condition index and the copy is
// sorted.
void TMRVAO::SortCopyOfFilteredInput(std::unique_ptr<TMRVAO>& input) {
  auto* leaf = dynamic_cast<TMRVAOTable*>(input.get());
  if (leaf == nullptr || !leaf->OrderWalksWholeTableForCondition()) return;
  TMRVAO* old = input.get();
  auto copy = std::make_unique<TMRVAOTableExpr>(std::move(input));
  std::swap(copy->FResultIndexFieldsList, leaf->FResultIndexFieldsList);
  std::swap(copy->FResultIndexAscDescFieldsList, leaf->FResultIndexAscDescFieldsList);
  std::swap(copy->FResultIndexCaseInsFieldsList, leaf->FResultIndexCaseInsFieldsList);
  // This operator's links are redirected from the leaf to the wrapper that now stands in its
  // place.
  for (TMRVFieldLink& l : FFieldLinks)
    if (l.AO == old) l.AO = copy.get();
  input = std::move(copy);
}

void TMRVAOJoin::Execute(bool isRoot) {
  if (!FIsMaterialized && !FFields1.empty()) {
    SortCopyOfFilteredInput(FLeftAO);
    SortCopyOfFilteredInput(FRightAO);
  }
  // Inner and full outer joins run their inputs first to learn their sizes; the base Execute then
  // finds them materialised and only orders them.
  if (!FIsMaterialized && (FJoinType == jtInner || FJoinType == jtFullOuter)) {
    // The smaller input drives the merge (the join is symmetric; the links
    // keep naming their own inputs, so the columns stay in place).
    FLeftAO->Execute(false);
    FRightAO->Execute(false);
    // For example, with 1000 rows on the left and 10 on the right the inputs and key lists are
    // swapped, so the right input of 10 rows drives.
    if (FRightAO->EstimateRows() < FLeftAO->EstimateRows()) {
      std::swap(FLeftAO, FRightAO);
      std::swap(FFields1, FFields2);
    }
  }
  TMRVAO::Execute(isRoot);
}

std::string TMRVAOJoin::KindName() const {
  static constexpr const char* kNames[] = {"inner join", "left outer join", "right outer join", "full outer join",
                                           "cross join"};
  // Indexed by the join type; the names must stay in the type's order.
  return kNames[FJoinType];
}

void TMRVAOJoin::ProduceCross(const TMRVRowSink& sink) {
  TMRVAO& l = *FLeftAO;
  TMRVAO& r = *FRightAO;
  // A nested loop: the right input is read again from its first row for every left row.
  for (bool lok = l.First(); lok; lok = l.Next()) {
    CopyInputColumns(l, false);
    for (bool rok = r.First(); rok; rok = r.Next()) {
      CopyInputColumns(r, false);
      if (FJoinCondition && !FJoinCondition->IsEmpty() && !FJoinCondition->GetResult()) continue;
      if (!sink()) return;
    }
  }
}

void TMRVAOJoin::Produce(const TMRVRowSink& sink) {
  // The condition is no link's expression, so PrepareRow did not bind it; it is bound here to the
  // row source and buffer.
  if (FJoinCondition && !FJoinCondition->IsEmpty()) {
    FJoinCondition->AssignFieldSource(FRowSource.get());
    FJoinCondition->AssignCursorBuffer(FRowBuffer.Data());
  }
  if (FJoinType == jtCross) return ProduceCross(sink);
  TMRVAO& l = *FLeftAO;
  TMRVAO& r = *FRightAO;
  const bool leftOuter = FJoinType == jtLeftOuter || FJoinType == jtFullOuter;
  const bool rightOuter = FJoinType == jtRightOuter || FJoinType == jtFullOuter;
  const bool noKeys = FFields1.empty();
  auto conditionHolds = [&] { return !FJoinCondition || FJoinCondition->IsEmpty() || FJoinCondition->GetResult(); };
  auto emitLeftOnly = [&] {
    CopyInputColumns(l, false);
    CopyInputColumns(r, true);
    return sink();
  };
  auto emitRightOnly = [&] {
    CopyInputColumns(l, true);
    CopyInputColumns(r, false);
    return sink();
  };
  // Left key against right key: two-valued (NULL lowest, as indexes order).
  auto cmp = [&] { return CompareRows(l, FFields1, r, FFields2, false, errors::AOJoinCompare); };

  if (noKeys) {
    // A join by condition only: every pair is tried; unmatched rows of the
    // outer sides are remembered by their number.
    std::vector<bool> rightMatched;
    for (bool lok = l.First(); lok; lok = l.Next()) {
      bool matched = false;
      size_t i = 0;
      // Right rows are tracked by position, which assumes both readings of the right input return
      // rows in the same order.
      for (bool rok = r.First(); rok; rok = r.Next(), ++i) {
        if (rightMatched.size() <= i) rightMatched.push_back(false);
        CopyInputColumns(l, false);
        CopyInputColumns(r, false);
        if (!conditionHolds()) continue;
        matched = true;
        rightMatched[i] = true;
        if (!sink()) return;
      }
      if (!matched && leftOuter && !emitLeftOnly()) return;
    }
    // A right or full outer join then emits, with NULLs on the left, every right row that no left
    // row matched.
    if (rightOuter) {
      size_t i = 0;
      for (bool rok = r.First(); rok; rok = r.Next(), ++i)
        if ((i >= rightMatched.size() || !rightMatched[i]) && !emitRightOnly()) return;
    }
    return;
  }

  bool lok = l.First();
  bool rok = r.First();
  std::vector<bool> runMatched;
  while (lok) {
    if (HasNullKey(l, FFields1)) {
      if (leftOuter && !emitLeftOnly()) return;
      lok = l.Next();
      continue;
    }
    // Right rows below the left key (and with NULL keys) have no partner.
    while (rok && (HasNullKey(r, FFields2) || cmp() == cmprGreater)) {
      if (rightOuter && !emitRightOnly()) return;
      rok = r.Next();
    }
    // The right input is exhausted or already past the left key: this left row has no partner.
    if (!rok || cmp() != cmprEqual) {
      if (leftOuter && !emitLeftOnly()) return;
      lok = l.Next();
      continue;
    }
    // A run of equal right keys: replayed from its start for every left row
    // with the same key.
    const TMRVCursorPosition runStart = r.ResultCursor().SavePosition();
    std::vector<TMRVVariant> runKey(FFields2.size());
    for (size_t k = 0; k < FFields2.size(); ++k) r.GetFieldValue(runKey[k], FFields2[k]);
    runMatched.clear();
    auto leftHasRunKey = [&] {
      TMRVVariant v;
      for (size_t k = 0; k < FFields1.size(); ++k) {
        l.GetFieldValue(v, FFields1[k]);
        if (v.IsNull() || v.Compare(runKey[k], false, false, false) != cmprEqual) return false;
      }
      return true;
    };
    auto rewind = [&] {
      r.ResultCursor().RestorePosition(runStart);
      rok = r.ResultCursor().GetRecordBuffer(grmCurrent) == grrOK;
    };
    bool firstPass = true;
    do {
      if (!firstPass) rewind();
      firstPass = false;
      bool matched = false;
      size_t i = 0;
      // Matching pairs still have to satisfy the extra condition; runMatched records which rows of
      // the run any left row took.
      while (rok && !HasNullKey(r, FFields2) && cmp() == cmprEqual) {
        if (runMatched.size() <= i) runMatched.push_back(false);
        CopyInputColumns(l, false);
        CopyInputColumns(r, false);
        if (conditionHolds()) {
          matched = true;
          runMatched[i] = true;
          if (!sink()) return;
        }
        rok = r.Next();
        ++i;
      }
      if (!matched && leftOuter && !emitLeftOnly()) return;
      lok = l.Next();
    } while (lok && leftHasRunKey());
    // Every pass over the run left the right input after it. A right outer
    // join walks the run once more for its rows that no left row took.
    if (!rightOuter) continue;
    rewind();
    // The run is walked again for its rows that no left row took.
    for (size_t i = 0; i < runMatched.size() && rok; ++i) {
      if (rightOuter && !runMatched[i] && !emitRightOnly()) return;
      rok = r.Next();
    }
  }
  // Right rows left after the last left row have no partner.
  if (rightOuter)
    for (; rok; rok = r.Next())
      if (!emitRightOnly()) return;
}

// ---- table expression ----

TMRVAOTableExpr::TMRVAOTableExpr(std::unique_ptr<TMRVAO> child) {
  FLeftAO = std::move(child);
  LinkInputColumns(*FLeftAO, true);
  MakeFieldNamesUnique();
}

void TMRVAOTableExpr::Produce(const TMRVRowSink& sink) {
  for (bool ok = FLeftAO->First(); ok; ok = FLeftAO->Next()) {
    CopyInputColumns(*FLeftAO, false);
    if (!sink()) return;
  }
}

// ---- grouping ----

TMRVAOGroupBy::TMRVAOGroupBy(std::unique_ptr<TMRVAO> child, const std::vector<std::string>& groupBy)
    : FAllFields(groupBy.empty()) {
  FLeftAO = std::move(child);
  LinkInputColumns(*FLeftAO, false);
  for (TMRVFieldLink& l : FFieldLinks) l.IsHidden = true;
  for (size_t i = 0; i < groupBy.size(); ++i) {
    auto [table, field] = SplitQualified(groupBy[i]);
    std::vector<int32_t> numbers;
    const int32_t found = FieldExists(field, table, true, numbers);
    if (found != 1) MRVRaise(errors::AOInvalidGroupByField, FTableName, groupBy[i], static_cast<int32_t>(i), found);
    FFields.push_back(numbers[0]);
  }
  if (!FFields.empty()) FLeftAO->SetIndex(JoinList(InputNames(*FLeftAO, FFields)));
}

void TMRVAOGroupBy::SetResultFields(std::vector<TMRVSelectItem>& items, bool distinct) {
  // A plain item must name only grouped columns; any other column it matches raises
  // AOGroupFieldNotGrouped.
  for (const TMRVSelectItem& item : items) {
    if (item.Expr) continue;
    std::vector<int32_t> numbers;
    if (FieldExists(item.FieldName, item.TableName, false, numbers) == 0)
      MRVRaise(errors::AOGroupFieldNotFound, item.FieldName, FTableName);
    for (int32_t n : numbers)
      if (std::find(FFields.begin(), FFields.end(), n) == FFields.end())
        MRVRaise(errors::AOGroupFieldNotGrouped, FTableName, item.FieldName, n, Link(n).FieldName);
  }
  // DISTINCT is held back here and applied only after the computed columns pass the grouping
  // check.
  TMRVAO::SetResultFields(items, false);
  auto isGroupColumn = [this](std::string_view t, std::string_view f) {
    const int32_t n = FindUniqueField(t, f);
    return n >= 0 && std::find(FFields.begin(), FFields.end(), n) != FFields.end();
  };
  for (int32_t n : FResultFieldsOrder) {
    const TMRVFieldLink& l = Link(n);
    // A computed column may refer only to group columns outside its aggregates, as
    // CanBeUsedInGroupBy decides with isGroupColumn.
    if (l.Expr && !l.Expr->CanBeUsedInGroupBy(isGroupColumn))
      MRVRaise(errors::AOGroupExpression, l.FieldName, l.DisplayName);
  }
  if (distinct) ApplyDistinct();
}

// Answers MIN and MAX of one column of a leaf by reading at an ascending index's ends; false means
// the caller reads every row instead.
bool TMRVAOGroupBy::ProduceExtremes(TMRVAO& in, const std::vector<TMRVExpression*>& aggregates) {
  auto* leaf = dynamic_cast<TMRVAOTable*>(&in);
  if (leaf == nullptr || aggregates.empty()) return false;
  // Every aggregate must be MIN or MAX of one and the same column.
  bool wantsMin = false, wantsMax = false;
  int32_t column = -1;
  for (TMRVExpression* e : aggregates) {
    const TMRVExprNode* root = e->Root();
    if (root == nullptr || (root->Operator != doMIN && root->Operator != doMAX) || root->Children.size() != 1)
      return false;
    const auto* field = dynamic_cast<const TMRVExprNodeField*>(root->Children[0].get());
    if (field == nullptr) return false;
    const int32_t n = in.FindUniqueField(field->FTableName, field->FFieldName);
    if (n < 0 || (column >= 0 && n != column)) return false;
    column = n;
    (root->Operator == doMIN ? wantsMin : wantsMax) = true;
  }
  if (!leaf->OrderForExtremes(column)) return false;
  TMRVVariant v;
  // MIN accumulates from the index's start up to the first non-NULL value; the NULLs before it add
  // nothing to the result.
  if (wantsMin) {
    // NULLs come first in the index and count for nothing: up to the first value.
    for (bool ok = in.First(); ok; ok = in.Next()) {
      CopyInputColumns(in, false);
      for (TMRVExpression* e : aggregates) e->Accumulate();
      in.GetFieldValue(v, column);
      if (!v.IsNull()) break;
    }
  }
  // MAX reads only the last record of the index.
  if (wantsMax && in.Last()) {
    CopyInputColumns(in, false);
    for (TMRVExpression* e : aggregates) e->Accumulate();
  }
  return true;
}

void TMRVAOGroupBy::Produce(const TMRVRowSink& sink) {
  TMRVAO& in = *FLeftAO;
  std::vector<TMRVExpression*> aggregates;
  for (TMRVFieldLink& l : FFieldLinks)
    if (l.Expr && l.Expr->IsAggregated()) aggregates.push_back(l.Expr.get());
  // A condition on the groups (HAVING) accumulates its own aggregates.
  if (FFilterExpr && FFilterExpr->IsAggregated()) aggregates.push_back(FFilterExpr.get());
  auto init = [&] {
    for (TMRVExpression* e : aggregates) e->Init();
  };
  auto accumulate = [&] {
    for (TMRVExpression* e : aggregates) e->Accumulate();
  };
  if (FAllFields) {
    init();
    // Only when every aggregate is COUNT(*) is the input's row count used directly.
    const bool countOnly = !aggregates.empty() && std::all_of(aggregates.begin(), aggregates.end(), [](TMRVExpression* e) {
      return e->IsAggregatedCountAll();
    });
    if (countOnly) {
      // COUNT(*) alone: the input's row count, no row read.
      const int64_t count = in.CountRows();
      for (TMRVExpression* e : aggregates) e->SetCountAll(count);
    } else if (ProduceExtremes(in, aggregates)) {
      // MIN and MAX of an indexed column: read at the index's ends.
    } else {
      // The root's one row shows only its aggregates: of each input row only
      // the columns they read are copied.
      const std::vector<bool> read = FIsRootAO ? ColumnsRead() : std::vector<bool>();
      const std::vector<bool>* only = FIsRootAO ? &read : nullptr;
      for (bool ok = in.First(); ok; ok = in.Next()) {
        CopyInputColumns(in, false, only);
        accumulate();
      }
    }
    sink();
    return;
  }
  // An empty grouped input gives no rows at all, while an ungrouped one still gives its single
  // row.
  if (!in.First()) return;
  CopyInputColumns(in, false);
  init();
  accumulate();
  TMRVVariant a, b;
  while (in.Next()) {
    bool same = true;
    for (size_t k = 0; same && k < FFields.size(); ++k) {
      in.ReadFieldInPlace(a, Link(FFields[k]).FieldNo);
      // The incoming row's key is compared with the current group's key, held in the row buffer.
      GetRowValue(FFields[k], b, true);
      try {
        same = a.Compare(b, false, false, false) == cmprEqual;
      } catch (const EMRVException& e) {
        MRVRaise(errors::AOGroupCompare, Link(FFields[k]).FieldName, Link(FFields[k]).FieldName, e.Text());
      }
    }
    if (!same) {
      // The finished group is emitted before the new row is copied, since the row buffer still
      // holds the old group's values.
      if (!sink()) return;
      CopyInputColumns(in, false);
      init();
    } else {
      CopyInputColumns(in, false);
    }
    accumulate();
  }
  // The last group is emitted after the input runs out.
  sink();
}

// ---- set operations ----

TMRVAOUnion::TMRVAOUnion(std::unique_ptr<TMRVAO> left, std::unique_ptr<TMRVAO> right, TMRVUnionType unionType,
                         bool isCorresponding, bool distinct, const std::vector<std::string>& correspondingBy)
    : FUnionType(unionType), FDistinct(distinct) {
  FLeftAO = std::move(left);
  FRightAO = std::move(right);
  // Only UNION, INTERSECT and EXCEPT are accepted; any other type raises AOInvalidUnionType.
  if (unionType != utUnion && unionType != utIntersect && unionType != utExcept)
    MRVRaise(errors::AOInvalidUnionType, static_cast<int32_t>(unionType));
  // The visible columns of each input, in result order.
  auto visible = [](TMRVAO& ao) {
    std::vector<int32_t> out = ao.FResultFieldsOrder;
    if (out.empty())
      for (int32_t i = 0; i < ao.FieldCount(); ++i)
        if (!ao.Link(i).IsHidden) out.push_back(i);
    return out;
  };
  auto shownName = [](TMRVAO& ao, int32_t n) {
    const TMRVFieldLink& l = ao.Link(n);
    return l.DisplayName.empty() ? l.FieldName : l.DisplayName;
  };
  const std::vector<int32_t> lv = visible(*FLeftAO), rv = visible(*FRightAO);
  auto findIn = [&](TMRVAO& ao, const std::vector<int32_t>& cols, std::string_view name) {
    for (int32_t n : cols)
      if (MRVSameName(shownName(ao, n), name)) return n;
    return -1;
  };
  // Without CORRESPONDING the shown columns are paired by position, and their counts must agree.
  if (!isCorresponding) {
    if (lv.size() != rv.size())
      MRVRaise(errors::AOUnionListLengths, static_cast<int32_t>(lv.size()), static_cast<int32_t>(rv.size()));
    FFields1 = lv;
    FFields2 = rv;
  } else if (correspondingBy.empty()) {
    // CORRESPONDING pairs left columns with right columns of the same shown name; a column without
    // a partner is left out.
    for (int32_t n : lv) {
      const int32_t m = findIn(*FRightAO, rv, shownName(*FLeftAO, n));
      if (m < 0) continue;
      FFields1.push_back(n);
      FFields2.push_back(m);
    }
  } else {
    for (const std::string& name : correspondingBy) {
      const int32_t a = findIn(*FLeftAO, lv, name), b = findIn(*FRightAO, rv, name);
      if (a < 0 || b < 0) continue;
      FFields1.push_back(a);
      FFields2.push_back(b);
    }
  }
  // Pairing that leaves no columns raises AOUnionEmptyList.
  if (FFields1.empty()) MRVRaise(errors::AOUnionEmptyList, static_cast<int32_t>(correspondingBy.size()));
  for (size_t k = 0; k < FFields1.size(); ++k) {
    const TMRVFieldLink& a = FLeftAO->Link(FFields1[k]);
    const TMRVFieldLink& b = FRightAO->Link(FFields2[k]);
    TMRVFieldLink l;
    l.FieldName = shownName(*FLeftAO, FFields1[k]);
    l.ColumnName = l.FieldName;
    l.FieldType = a.FieldType;
    // Each column takes its type and precision from the left input and the larger size of both, so
    // values from the right input fit.
    l.FieldSize = std::max(a.FieldSize, b.FieldSize);
    l.FieldPrecision = a.FieldPrecision;
    l.AO = FLeftAO.get();
    l.FieldNo = FFields1[k];
    l.IsHidden = false;
    FFieldLinks.push_back(std::move(l));
  }
  MakeFieldNamesUnique();
  // INTERSECT and EXCEPT merge both inputs, so both are sorted by their paired columns.
  if (FUnionType != utUnion) {
    FLeftAO->SetIndex(JoinList(InputNames(*FLeftAO, FFields1)));
    FRightAO->SetIndex(JoinList(InputNames(*FRightAO, FFields2)));
  }
  if (FDistinct) ApplyDistinct();
}

std::string TMRVAOUnion::KindName() const {
  static constexpr const char* kNames[] = {"union", "intersect", "except"};
  // Indexed by the union type; " all" is added unless DISTINCT was given.
  return std::string(kNames[FUnionType]) + (FDistinct ? "" : " all");
}

void TMRVAOUnion::Produce(const TMRVRowSink& sink) {
  TMRVAO& l = *FLeftAO;
  TMRVAO& r = *FRightAO;
  auto copyFrom = [&](TMRVAO& from, const std::vector<int32_t>& fields) {
    TMRVVariant v;
    for (size_t k = 0; k < fields.size(); ++k) {
      from.GetFieldValue(v, fields[k]);
      SetRowValue(static_cast<int32_t>(k), v);
    }
  };
  // UNION emits every left row and then every right row; duplicates are removed only by
  // ApplyDistinct in Materialise.
  if (FUnionType == utUnion) {
    for (bool ok = l.First(); ok; ok = l.Next()) {
      copyFrom(l, FFields1);
      if (!sink()) return;
    }
    for (bool ok = r.First(); ok; ok = r.Next()) {
      copyFrom(r, FFields2);
      if (!sink()) return;
    }
    return;
  }
  // Both inputs in the order of their paired columns; NULL equals NULL.
  bool rok = r.First();
  for (bool lok = l.First(); lok; lok = l.Next()) {
    TMRVCompareResult c = cmprGreater;
    // The right input is advanced past rows below the left row; an equal right row stays current,
    // so left rows with the same values all find it.
    while (rok && (c = CompareRows(l, FFields1, r, FFields2, false, errors::AOUnionCompare)) == cmprGreater)
      rok = r.Next();
    const bool found = rok && c == cmprEqual;
    // INTERSECT keeps the left rows that found an equal right row and EXCEPT keeps those that did
    // not: left 1, 2, 2 against right 2 gives 2, 2 for INTERSECT and 1 for EXCEPT.
    if (found != (FUnionType == utIntersect)) continue;
    copyFrom(l, FFields1);
    if (!sink()) return;
  }
}

}  // namespace veltrane
