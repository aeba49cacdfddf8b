/*
 * Gathers the search conditions that bound a scan through an index, given directly or derived from
 * filter expressions whose field conditions test an index's first key column. A derived condition
 * owns a one-field key record, and identical derived conditions share one item with several parent
 * expression nodes. ChooseConditions then picks, per index, one equality or the tightest lower and
 * upper bounds; unchosen derived items can be removed, and chosen ones taken out of their
 * expressions and later put back.
 */
#include "core/MRVScanConditions.h"

#include <algorithm>

#include "base/MRVExcept.h"
#include "core/MRVBTreeRecordIndex.h"
#include "core/MRVMetadata.h"
#include "core/MRVVariant.h"

namespace veltrane {

namespace {

// Turns a bound round for a descending column: x < 5 becomes a greater-than bound in index order;
// equality and other conditions stay as they are.
TMRVSearchCondition Mirrored(TMRVSearchCondition condition) {
  switch (condition) {
    case scLower: return scGreater;
    case scGreater: return scLower;
    case scLowerEqual: return scGreaterEqual;
    case scGreaterEqual: return scLowerEqual;
    default: return condition;
  }
}

}  // namespace

TMRVScanSearchCondition& TMRVScanSearchConditionArray::Items(int32_t itemNo) {
  if (itemNo < 0 || itemNo >= Count()) MRVRaise(errors::InvalidScanItemNumber, itemNo, Count());
  return FItems[static_cast<size_t>(itemNo)];
}

const TMRVScanSearchCondition& TMRVScanSearchConditionArray::Items(int32_t itemNo) const {
  if (itemNo < 0 || itemNo >= Count()) MRVRaise(errors::InvalidScanItemNumber, itemNo, Count());
  return FItems[static_cast<size_t>(itemNo)];
}

// Refuses scNone, a missing key record or no key field; the new item's number is Count()-1 after
// the push.
int32_t TMRVScanSearchConditionArray::AddCondition(const TMRVScanSearchCondition& condition) {
  if (condition.Condition == scNone || condition.KeyRecordBuffer == nullptr || condition.KeyFieldCount < 1) {
    MRVRaise(errors::InvalidScanCondition, condition.IndexID, condition.KeyFieldCount);
  }
  FItems.push_back(condition);
  return Count() - 1;
}

// Returns false, adding nothing, when the field condition tests another field than the index's
// first key column, has no condition or a null value, differs in case sensitivity on a string
// column, or names a field outside the layout.
bool TMRVScanSearchConditionArray::AddExpression(TMRVFilterExpression& expression,
                                                 const TMRVFieldCondition& fieldCondition,
                                                 TMRVBTreeRecordIndex& index, const TMRVRecordLayout& layout) {
  if (index.KeyRef().PartCount() == 0 || index.IndexDef() == nullptr) return false;
  const TMRVKeyPart& part = index.KeyRef().Part(0);
  if (fieldCondition.FieldNo != part.FieldNo || fieldCondition.Condition == scNone || fieldCondition.Value.IsNull()) {
    return false;
  }
  if (IsStringType(part.DataType) && fieldCondition.CaseInsensitive != part.CaseInsensitive) return false;
  if (fieldCondition.FieldNo < 0 || fieldCondition.FieldNo >= layout.FieldCount()) return false;

  // The key is a whole memory record, at least one byte, with every field null but the tested one;
  // shared ownership keeps the buffer alive in every copy of the condition.
  auto key = std::make_shared<TMRVMemoryBlock>(static_cast<size_t>(std::max(layout.MemoryRecordSize(), 1)));
  for (int i = 0; i < layout.FieldCount(); ++i) TMRVRecordLayout::SetNull(key->Data(), i, true);
  try {
    MRVSetFieldValue(layout, key->Data(), fieldCondition.FieldNo, fieldCondition.Value);
  } catch (const EMRVException&) {
    return false;  // a constant the field cannot hold bounds nothing
  }
  if (TMRVRecordLayout::IsNull(key->Data(), fieldCondition.FieldNo)) return false;

  TMRVScanSearchCondition c;
  // Bounds run in the index's order: a descending column turns them round.
  c.Condition = part.Descending ? Mirrored(fieldCondition.Condition) : fieldCondition.Condition;
  c.KeyRecordBuffer = key->Data();
  c.KeyRecordBufferSize = static_cast<int32_t>(key->Size());
  c.KeyFieldCount = 1;
  c.IndexID = index.IndexDef()->FObjectID;
  c.PartialCompare = fieldCondition.PartialCompare;
  c.CreatedFromExpression = true;
  c.FOwnedKeyRecordBuffer = std::move(key);

  // An equal derived bound already on this index (same condition, partial flag and compared key)
  // takes this expression node as a further parent instead of a second item, so one extraction
  // later removes the test from every such expression.
  for (TMRVScanSearchCondition& other : FItems) {
    if (!other.CreatedFromExpression || other.IndexID != c.IndexID || other.Condition != c.Condition ||
        other.PartialCompare != c.PartialCompare || other.KeyFieldCount != 1) {
      continue;
    }
    if (index.CompareConditions(other, c) != 0) continue;
    other.ParentExpressions.push_back(&expression);
    other.ParentExpressionNodes.push_back(fieldCondition.NodeNo);
    return true;
  }
  c.ParentExpressions.push_back(&expression);
  c.ParentExpressionNodes.push_back(fieldCondition.NodeNo);
  FItems.push_back(std::move(c));
  return true;
}

void TMRVScanSearchConditionArray::Delete(int32_t itemNo) {
  Items(itemNo);  // checks the number
  FItems.erase(FItems.begin() + itemNo);
}

void TMRVScanSearchConditionArray::Clear() { FItems.clear(); }

// Each field condition of each non-null expression is offered to each index; offers that do not
// fit are dropped. Returns false when the bounds gathered for some index cannot all hold.
bool TMRVScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(
    std::span<TMRVFilterExpression* const> expressions, std::span<TMRVBTreeRecordIndex* const> indexes,
    const TMRVRecordLayout& layout) {
  std::vector<TMRVFieldCondition> found;
  for (TMRVFilterExpression* expression : expressions) {
    if (expression == nullptr) continue;
    found.clear();
    expression->GetFieldConditions(found);
    for (const TMRVFieldCondition& f : found) {
      for (TMRVBTreeRecordIndex* index : indexes) {
        if (index != nullptr) AddExpression(*expression, f, *index, layout);
      }
    }
  }
  for (TMRVBTreeRecordIndex* index : indexes) {
    if (index != nullptr && Contradicts(*index)) return false;
  }
  return true;
}

bool TMRVScanSearchConditionArray::Contradicts(TMRVBTreeRecordIndex& index) const {
  if (index.IndexDef() == nullptr) return false;
  const int32_t id = index.IndexDef()->FObjectID;
  // Only the exact one-column bounds taken from expressions are compared: a
  // prefix comparison or a range over several columns proves nothing alone.
  std::vector<const TMRVScanSearchCondition*> lowers, uppers;
  for (const TMRVScanSearchCondition& c : FItems) {
    if (c.IndexID != id || !c.CreatedFromExpression || c.PartialCompare || c.KeyFieldCount != 1) continue;
    if (IsLower(c)) lowers.push_back(&c);
    if (IsUpper(c)) uppers.push_back(&c);
  }
  // A condition in both lists is not compared with itself. Example: x > 5 with x < 3 gives r > 0,
  // a contradiction; x >= 5 with x < 5 gives r == 0 with an exclusive bound, also one; x >= 5 with
  // x <= 5 leaves 5.
  for (const TMRVScanSearchCondition* low : lowers) {
    for (const TMRVScanSearchCondition* high : uppers) {
      if (low == high) continue;
      const int r = index.CompareConditions(*low, *high);
      if (r > 0 || (r == 0 && (IsExclusive(*low) || IsExclusive(*high)))) return true;
    }
  }
  return false;
}

// Whether a is tighter than b on the same side: a lower bound when its key compares greater, an
// upper bound when smaller.
bool TMRVScanSearchConditionArray::Tighter(TMRVBTreeRecordIndex& index, const TMRVScanSearchCondition& a,
                                           const TMRVScanSearchCondition& b, bool lower) {
  const int r = index.CompareConditions(a, b);
  if (r != 0) return lower ? r > 0 : r < 0;
  // Equal on their common columns.
  if (a.KeyFieldCount == b.KeyFieldCount) return IsExclusive(a) && !IsExclusive(b);
  // With different column counts an exclusive shorter key wins, an inclusive one yields: > (5)
  // beats >= (5, 2), but >= (5) loses to it.
  const TMRVScanSearchCondition& fewer = a.KeyFieldCount < b.KeyFieldCount ? a : b;
  const TMRVScanSearchCondition& tighter = IsExclusive(fewer) ? fewer : (&fewer == &a ? b : a);
  return &tighter == &a;
}

// Returns the item numbers of the chosen lower and upper bounds, -1 where none, after clearing
// Chosen on all the index's items; a key longer than the index is never chosen.
std::array<int32_t, 2> TMRVScanSearchConditionArray::ChooseConditions(TMRVBTreeRecordIndex& index) {
  std::array<int32_t, 2> chosen = {-1, -1};
  if (index.IndexDef() == nullptr) return chosen;
  const int32_t id = index.IndexDef()->FObjectID;
  const int32_t parts = index.KeyRef().PartCount();
  for (int32_t i = 0; i < Count(); ++i) {
    TMRVScanSearchCondition& c = FItems[static_cast<size_t>(i)];
    if (c.IndexID != id) continue;
    c.Chosen = false;
    if (c.KeyFieldCount > parts) continue;
    if (c.Condition == scEqual) {
      // An equality bounds both ways alone; with several, the first.
      if (chosen[0] == -1 || FItems[static_cast<size_t>(chosen[0])].Condition != scEqual) {
        chosen = {i, -1};
      }
      continue;
    }
    // Once an equality holds the first slot, range bounds are skipped; an equality met after
    // ranges drops them by resetting both slots.
    if (chosen[0] != -1 && FItems[static_cast<size_t>(chosen[0])].Condition == scEqual) continue;
    const bool lower = IsLower(c);
    int32_t& slot = chosen[lower ? 0 : 1];
    if (slot == -1 || Tighter(index, c, FItems[static_cast<size_t>(slot)], lower)) slot = i;
  }
  for (const int32_t i : chosen) {
    if (i != -1) FItems[static_cast<size_t>(i)].Chosen = true;
  }
  return chosen;
}

// Item numbers after a removed item move down, so numbers from ChooseConditions may then name
// other items.
void TMRVScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions() {
  std::erase_if(FItems, [](const TMRVScanSearchCondition& c) { return c.CreatedFromExpression && !c.Chosen; });
}

// Extracted keeps a second call from extracting again and marks what
// ReturnExtractedConditionsToExpressions puts back.
void TMRVScanSearchConditionArray::ExtractChosenConditionsFromExpressions() {
  for (TMRVScanSearchCondition& c : FItems) {
    if (!c.Chosen || !c.CreatedFromExpression || c.Extracted) continue;
    for (size_t k = 0; k < c.ParentExpressions.size(); ++k) {
      c.ParentExpressions[k]->ExtractCondition(c.ParentExpressionNodes[k]);
    }
    c.Extracted = true;
  }
}

// Returns extracted items whether still chosen or not, clearing Extracted so they can be extracted
// again.
void TMRVScanSearchConditionArray::ReturnExtractedConditionsToExpressions() {
  for (TMRVScanSearchCondition& c : FItems) {
    if (!c.Extracted) continue;
    for (size_t k = 0; k < c.ParentExpressions.size(); ++k) {
      c.ParentExpressions[k]->ReturnCondition(c.ParentExpressionNodes[k]);
    }
    c.Extracted = false;
  }
}

}  // namespace veltrane
