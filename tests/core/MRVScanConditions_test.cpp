// Index scan conditions made from the comparisons of filter expressions: which
// indexes they apply to, contradictions, the choice of bounds, and taking the
// chosen comparisons out of their expressions and back.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/MRVScanConditions.h"
#include "TableDataTestUtil.h"

namespace veltrane::test {
namespace {

// A conjunction of integer comparisons, each a node of its own; a node taken
// out counts as true.
struct FakeTree : TMRVFilterExpression {
  // One comparison of the tree: field number, operator and integer constant; Extracted counts how
  // many times the node was taken out, and Evaluate skips the node while the count is above zero.
  struct Node {
    int Field;
    TMRVSearchCondition Condition;
    int64_t Value;
    // A counter, not a flag, so each ExtractCondition must be paired with a ReturnCondition before
    // the node counts again; the first test checks it goes back to 0.
    int Extracted = 0;
  };
  explicit FakeTree(const TMRVRecordLayout& layout) : Layout(layout) {}
  // Returns *this so calls chain; the node's number is its position in Nodes, the value
  // GetFieldConditions reports as NodeNo.
  FakeTree& Add(int field, TMRVSearchCondition condition, int64_t value) {
    Nodes.push_back({field, condition, value});
    return *this;
  }
  // A record passes only if every node not taken out holds; a NULL in any compared field fails the
  // record at once.
  bool Evaluate(TMRVBaseCursor&, const uint8_t* record) override {
    for (const Node& n : Nodes) {
      if (n.Extracted > 0) continue;
      if (TMRVRecordLayout::IsNull(record, n.Field)) return false;
      TMRVVariant v;
      MRVGetFieldValue(Layout, record, n.Field, v, false);
      const int64_t x = v.AsInt64();
      // Any operator other than the four named falls to the last branch and is evaluated as >=.
      const bool ok = n.Condition == scEqual ? x == n.Value
                      : n.Condition == scLower ? x < n.Value
                      : n.Condition == scGreater ? x > n.Value
                      : n.Condition == scLowerEqual ? x <= n.Value
                                                    : x >= n.Value;
      if (!ok) return false;
    }
    return true;
  }
  // Reports every node, taken out or not, with NodeNo set to its index i, the number the array
  // later hands back to ExtractCondition and ReturnCondition.
  void GetFieldConditions(std::vector<TMRVFieldCondition>& out) const override {
    for (size_t i = 0; i < Nodes.size(); ++i) {
      TMRVFieldCondition c;
      c.FieldNo = Nodes[i].Field;
      c.Condition = Nodes[i].Condition;
      c.Value.SetAsInt64(Nodes[i].Value);
      c.NodeNo = static_cast<int32_t>(i);
      out.push_back(c);
    }
  }
  // at() throws std::out_of_range for a node number outside Nodes instead of touching memory.
  void ExtractCondition(int32_t nodeNo) override { ++Nodes.at(static_cast<size_t>(nodeNo)).Extracted; }
  void ReturnCondition(int32_t nodeNo) override { --Nodes.at(static_cast<size_t>(nodeNo)).Extracted; }

  // Held by reference: the fixture's table, which owns the layout, must outlive the tree.
  const TMRVRecordLayout& Layout;
  std::vector<Node> Nodes;
};

using MemTable = TableFixture<TMRVMemoryDatabaseData>;

// Three integer columns; po_x leads with x over (x, y), po_y_padajoce is descending on y, po_z is
// on z, and Indexes keeps them in that order so Indexes[0..2] match.
struct ScanConditions : ::testing::Test {
  void SetUp() override {
    t.Create("t", {Col("x", aftInteger), Col("y", aftInteger), Col("z", aftInteger)}, [](TMRVIndexDefs& defs) {
      AddIndex(defs, "po_x", {"x", "y"});
      AddIndex(defs, "po_y_padajoce", {"-y"});
      AddIndex(defs, "po_z", {"z"});
    });
    for (const char* name : {"po_x", "po_y_padajoce", "po_z"}) {
      const TMRVIndexDef* def = t.Table->IndexDefs().GetIndexDefByName(name);
      Indexes.push_back(&t.Table->IndexManager().OpenIndex(def->FObjectID));
    }
  }
  const TMRVRecordLayout& Layout() { return t.Table->FieldDefs().RecordLayout(); }
  // Key buffers are laid out like whole records, so the key's value is read with the table's
  // record layout and the field's column number.
  int64_t KeyOf(const TMRVScanSearchCondition& c, int field) {
    TMRVVariant v;
    MRVGetFieldValue(Layout(), c.KeyRecordBuffer, field, v, false);
    return v.AsInt64();
  }

  MemTable t;
  std::vector<TMRVBTreeRecordIndex*> Indexes;
};

// where holds x > 3, y <= 9, x < 8 and z = 4 as nodes 0 to 3; filter repeats x > 3 as its own node
// 0.
TEST_F(ScanConditions, ComparisonsBecomeBoundsOfTheIndexesTheyLead) {
  FakeTree where(Layout());
  where.Add(0, scGreater, 3).Add(1, scLowerEqual, 9).Add(0, scLower, 8).Add(2, scEqual, 4);
  FakeTree filter(Layout());
  filter.Add(0, scGreater, 3);  // the same comparison in a second expression
  // The null entry lies between the two expressions; creation still succeeds with four items, so
  // it adds nothing.
  TMRVFilterExpression* const expressions[] = {&where, nullptr, &filter};
  TMRVScanSearchConditionArray a;
  ASSERT_TRUE(a.CreateIndexScanConditionsFromExpressions(expressions, Indexes, Layout()));
  // x > 3 and x < 8 on po_x; y <= 9 on the descending index, as y >= 9 in
  // its order; z = 4 on po_z.
  ASSERT_EQ(a.Count(), 4);
  // x > 3 occurs in both expressions and becomes one item whose parents list both, with node 0 in
  // each.
  EXPECT_EQ(a.Items(0).IndexID, Indexes[0]->IndexDef()->FObjectID);
  EXPECT_EQ(a.Items(0).Condition, scGreater);
  EXPECT_EQ(a.Items(0).ParentExpressions, (std::vector<TMRVFilterExpression*>{&where, &filter}));
  EXPECT_EQ(a.Items(0).ParentExpressionNodes, (std::vector<int32_t>{0, 0}));
  // The item's key buffer is its own, unlike the caller's buffer added in the next test.
  EXPECT_FALSE(a.Items(0).ExternalKeyRecordBuffer());
  EXPECT_EQ(a.Items(1).IndexID, Indexes[1]->IndexDef()->FObjectID);
  // On a descending index the comparison is turned around: y <= 9 is stored as >= 9 with key value
  // 9.
  EXPECT_EQ(a.Items(1).Condition, scGreaterEqual);
  EXPECT_EQ(KeyOf(a.Items(1), 1), 9);
  EXPECT_EQ(a.Items(2).Condition, scLower);
  EXPECT_EQ(a.Items(3).IndexID, Indexes[2]->IndexDef()->FObjectID);
  // Field 0 (x) of the z = 4 key is left NULL.
  EXPECT_TRUE(TMRVRecordLayout::IsNull(a.Items(3).KeyRecordBuffer, 0)) << "only the compared field is set";

  // Bounds for po_x: the lower and the upper one.
  const auto chosen = a.ChooseConditions(*Indexes[0]);
  // Items 0 (x > 3) and 2 (x < 8) are the lower and upper bounds chosen for po_x.
  EXPECT_EQ(chosen, (std::array<int32_t, 2>{0, 2}));
  // Drops the expression items that were not chosen, leaving the two bounds.
  a.RemoveUnusedConditionsCreatedFromExpressions();
  ASSERT_EQ(a.Count(), 2);

  // The chosen comparisons leave their expressions while the scan serves
  // them, and come back.
  a.ExtractChosenConditionsFromExpressions();
  // Node 1 (y <= 9) left the array with the removal, so it is not taken out and still filters
  // records.
  EXPECT_EQ(where.Nodes[0].Extracted, 1);
  EXPECT_EQ(where.Nodes[2].Extracted, 1);
  EXPECT_EQ(where.Nodes[1].Extracted, 0);
  // The shared x > 3 item reaches both parents, so filter's node is taken out too.
  EXPECT_EQ(filter.Nodes[0].Extracted, 1);
  // A second extraction must not count again: Extracted stays 1 rather than going to 2.
  a.ExtractChosenConditionsFromExpressions();
  EXPECT_EQ(where.Nodes[0].Extracted, 1) << "taken out once";
  // Returning brings every counter back to 0 in both expressions.
  a.ReturnExtractedConditionsToExpressions();
  for (const auto& n : where.Nodes) EXPECT_EQ(n.Extracted, 0);
  EXPECT_EQ(filter.Nodes[0].Extracted, 0);
}

TEST_F(ScanConditions, ContradictionsAndTheTightestBounds) {
  struct Case {
    std::vector<std::pair<TMRVSearchCondition, int64_t>> Comparisons;  // on x
    bool Possible;
  };
  // Each case puts two comparisons on x; creation returns false when no value can meet both, e.g.
  // x > 5 with x <= 5, and true when one can, e.g. x >= 5 with x <= 5 leaves 5.
  const Case cases[] = {
      {{{scEqual, 5}, {scEqual, 6}}, false},
      {{{scEqual, 5}, {scEqual, 5}}, true},
      {{{scGreater, 10}, {scLower, 5}}, false},
      {{{scGreaterEqual, 5}, {scLowerEqual, 5}}, true},
      {{{scGreater, 5}, {scLowerEqual, 5}}, false},
      {{{scEqual, 5}, {scGreater, 5}}, false},
      {{{scEqual, 5}, {scLowerEqual, 5}}, true},
  };
  for (const Case& k : cases) {
    FakeTree where(Layout());
    for (const auto& [condition, value] : k.Comparisons) where.Add(0, condition, value);
    TMRVFilterExpression* const expressions[] = {&where};
    TMRVScanSearchConditionArray a;
    // Case has no name, so the message prints the comparison count and the first constant to tell
    // cases apart.
    EXPECT_EQ(a.CreateIndexScanConditionsFromExpressions(expressions, Indexes, Layout()), k.Possible)
        << k.Comparisons.size() << " comparisons, first " << k.Comparisons[0].second;
  }

  // Lower bounds x > 3, x >= 5 and x > 5 give x > 5 as the tightest; upper bounds x < 20 and x <=
  // 9 give x <= 9.
  FakeTree where(Layout());
  where.Add(0, scGreater, 3).Add(0, scGreaterEqual, 5).Add(0, scGreater, 5).Add(0, scLower, 20).Add(0, scLowerEqual, 9);
  TMRVFilterExpression* const expressions[] = {&where};
  TMRVScanSearchConditionArray a;
  ASSERT_TRUE(a.CreateIndexScanConditionsFromExpressions(expressions, Indexes, Layout()));
  auto chosen = a.ChooseConditions(*Indexes[0]);
  EXPECT_EQ(a.Items(chosen[0]).Condition, scGreater);
  EXPECT_EQ(KeyOf(a.Items(chosen[0]), 0), 5);
  EXPECT_EQ(a.Items(chosen[1]).Condition, scLowerEqual);
  EXPECT_EQ(KeyOf(a.Items(chosen[1]), 0), 9);

  // An equality bounds alone; a range bound of the caller joins the choice.
  where.Add(0, scEqual, 7);
  TMRVScanSearchConditionArray b;
  ASSERT_TRUE(b.CreateIndexScanConditionsFromExpressions(expressions, Indexes, Layout()));
  chosen = b.ChooseConditions(*Indexes[0]);
  EXPECT_EQ(b.Items(chosen[0]).Condition, scEqual);
  // -1 marks that no second bound is chosen.
  EXPECT_EQ(chosen[1], -1);

  // The key is a buffer as large as a memory record with all three fields NULL first, then x = 5
  // and y = 2.
  TMRVMemoryBlock key(static_cast<size_t>(Layout().MemoryRecordSize()));
  for (int i = 0; i < 3; ++i) TMRVRecordLayout::SetNull(key.Data(), i, true);
  TMRVVariant v;
  v.SetAsInteger(5);
  MRVSetFieldValue(Layout(), key.Data(), 0, v);
  v.SetAsInteger(2);
  MRVSetFieldValue(Layout(), key.Data(), 1, v);
  TMRVScanSearchCondition range;
  range.Condition = scGreaterEqual;
  range.KeyRecordBuffer = key.Data();
  range.KeyRecordBufferSize = static_cast<int32_t>(key.Size());
  // Two key fields make the bound the compound key (5, 2) on po_x.
  range.KeyFieldCount = 2;
  range.IndexID = Indexes[0]->IndexDef()->FObjectID;
  TMRVScanSearchConditionArray c;
  const int32_t rangeItem = c.AddCondition(range);
  // The key buffer belongs to the caller, which ExternalKeyRecordBuffer reports as true.
  EXPECT_TRUE(c.Items(rangeItem).ExternalKeyRecordBuffer());
  FakeTree loose(Layout());
  loose.Add(0, scGreaterEqual, 5).Add(0, scGreater, 4);
  TMRVFilterExpression* const looseExpressions[] = {&loose};
  // The expression items are added after the caller's item in the same array.
  ASSERT_TRUE(c.CreateIndexScanConditionsFromExpressions(looseExpressions, Indexes, Layout()));
  chosen = c.ChooseConditions(*Indexes[0]);
  EXPECT_EQ(chosen[0], rangeItem) << ">= (5, 2) is tighter than >= 5 and > 4";
  c.RemoveUnusedConditionsCreatedFromExpressions();
  // Removal keeps the caller's item and drops both unused expression items.
  EXPECT_EQ(c.Count(), 1) << "the caller's condition stays";
}

// 31802 reports a bad item number with the item count; 31803 reports a condition whose IndexID
// does not fit, with the values in the message.
TEST_F(ScanConditions, ItemsAndErrors) {
  TMRVScanSearchConditionArray a;
  EXPECT_EQ(Raised([&] { a.Items(0); }),
            std::make_pair(31802, std::string("Invalid item number - ItemNo = 0, ItemCount = 0")));
  TMRVScanSearchCondition bad;
  bad.IndexID = 4;
  EXPECT_EQ(Raised([&] { a.AddCondition(bad); }),
            std::make_pair(31803, std::string("Invalid scan condition - indexID = 4, count = 0")));
  // Constants that cannot bound: NULL, a field that cannot hold the value,
  // a field no index leads.
  FakeTree where(Layout());
  // Value is left unset, the NULL constant, which cannot bound a scan.
  TMRVFieldCondition nullValue;
  nullValue.FieldNo = 0;
  nullValue.Condition = scEqual;
  EXPECT_FALSE(a.AddExpression(where, nullValue, *Indexes[0], Layout()));
  TMRVFieldCondition text = nullValue;
  text.Value.SetAsAnsiString("ni število");
  // A text constant that is not a number cannot be held by the integer field x.
  EXPECT_FALSE(a.AddExpression(where, text, *Indexes[0], Layout()));
  TMRVFieldCondition other = nullValue;
  other.FieldNo = 2;
  other.Value.SetAsInteger(1);
  // z is not the leading field of po_x, so it is refused there but accepted for po_z.
  EXPECT_FALSE(a.AddExpression(where, other, *Indexes[0], Layout()));
  EXPECT_TRUE(a.AddExpression(where, other, *Indexes[2], Layout()));
  EXPECT_EQ(a.Count(), 1);
  a.Delete(0);
  EXPECT_EQ(a.Count(), 0);
  // Deleting from the now empty array raises the same 31802 as reading an item.
  EXPECT_EQ(Raised([&] { a.Delete(0); }).first, 31802);
}

}  // namespace
}  // namespace veltrane::test
