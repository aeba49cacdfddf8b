// The index scan conditions of a search: bounds taken from a cursor's range
// and from the comparisons of a field with a constant in filter expressions,
// each on an index whose first column is that field; the choice of at most a
// lower and an upper bound for the index a scan walks; and taking the chosen
// comparisons out of their expressions while the scan serves them, and giving
// them back afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/MRVBase.h"
#include "core/MRVIndex.h"

namespace veltrane {

class TMRVBTreeRecordIndex;
class TMRVRecordLayout;

class TMRVScanSearchConditionArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // "Invalid item number - ItemNo = %d, ItemCount = %d" out of range.
  TMRVScanSearchCondition& Items(int32_t itemNo);
  const TMRVScanSearchCondition& Items(int32_t itemNo) const;

  // Appends a copy of a condition whose key record stays the caller's. A
  // condition without a comparison, a key record or key columns: "Invalid
  // scan condition - indexID = %d, count = %d".
  int32_t AddCondition(const TMRVScanSearchCondition& condition);
  // Appends the bound that a comparison of `expression` gives on `index`,
  // whose first column must be the compared field, with a key record of its
  // own. The same comparison met again (from another expression) joins the
  // condition already there. False, adding nothing, when the comparison
  // cannot bound the index: NULL or a constant the field cannot hold, or a
  // text compared with another case rule than the column's.
  bool AddExpression(TMRVFilterExpression& expression, const TMRVFieldCondition& fieldCondition,
                     TMRVBTreeRecordIndex& index, const TMRVRecordLayout& layout);
  void Delete(int32_t itemNo);
  void Clear();

  // Adds, for every comparison of a field with a constant in the
  // expressions, its bound on each of `indexes` whose first column is that
  // field. False when the bounds on one index contradict each other (no key
  // meets them all): then no record passes the expressions.
  bool CreateIndexScanConditionsFromExpressions(std::span<TMRVFilterExpression* const> expressions,
                                                std::span<TMRVBTreeRecordIndex* const> indexes,
                                                const TMRVRecordLayout& layout);
  // Chooses the bounds a scan of `index` uses: an equality alone, else the
  // tightest lower and the tightest upper bound. Answers the item numbers of
  // the start (lower bound or equality) and of the end bound, -1 for none,
  // and marks them chosen (clearing the marks of the index's other items).
  std::array<int32_t, 2> ChooseConditions(TMRVBTreeRecordIndex& index);
  // Deletes every condition made from an expression that was not chosen.
  void RemoveUnusedConditionsCreatedFromExpressions();
  // Takes the comparisons of the chosen conditions out of their expressions.
  void ExtractChosenConditionsFromExpressions();
  // Gives every comparison taken out back to its expression.
  void ReturnExtractedConditionsToExpressions();

 private:
  static bool IsLower(const TMRVScanSearchCondition& c) {
    return c.Condition == scEqual || c.Condition == scGreater || c.Condition == scGreaterEqual;
  }
  static bool IsUpper(const TMRVScanSearchCondition& c) {
    return c.Condition == scEqual || c.Condition == scLower || c.Condition == scLowerEqual;
  }
  static bool IsExclusive(const TMRVScanSearchCondition& c) {
    return c.Condition == scGreater || c.Condition == scLower;
  }
  bool Contradicts(TMRVBTreeRecordIndex& index) const;
  // Whether `a` bounds tighter than `b` (both lower or both upper bounds).
  static bool Tighter(TMRVBTreeRecordIndex& index, const TMRVScanSearchCondition& a, const TMRVScanSearchCondition& b,
                      bool lower);

  std::vector<TMRVScanSearchCondition> FItems;
};

}  // namespace veltrane
