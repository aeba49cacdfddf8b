// Model-based random test of record indexes: inserts, deletes, updates and
// navigation checked against an ordered multimap, with the tree's integrity
// check after every batch. LORVEK_BTREE_STRESS=n runs n times as many steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BTreeTestUtil.h"
#include "core/MRVBTreeRecordIndex.h"
#include "core/MRVMemEngine.h"

namespace veltrane::test {
namespace {

constexpr uint32_t kSeed = 20240817;
constexpr int kBatch = 400;

int StressFactor() {
  const char* s = std::getenv("LORVEK_BTREE_STRESS");
  return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 1;
}

// The order of the index (text ascending, NULL first; number descending,
// NULL last). Texts are lower-case letters, whose collation order is their
// byte order.
struct ModelKey {
  bool TextNull = true;
  std::string Text;
  bool NumberNull = true;
  int32_t Number = 0;
};
struct ModelLess {
  bool operator()(const ModelKey& a, const ModelKey& b) const {
    if (a.TextNull != b.TextNull) return a.TextNull;
    if (!a.TextNull && a.Text != b.Text) return a.Text < b.Text;
    if (a.NumberNull != b.NumberNull) return b.NumberNull;
    if (!a.NumberNull && a.Number != b.Number) return a.Number > b.Number;
    return false;
  }
};
// Equal keys keep their records in identity order (see Put).
using Model = std::multimap<ModelKey, TMRVPageItemID, ModelLess>;

bool IdLess(const TMRVPageItemID& a, const TMRVPageItemID& b) {
  return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
}

void Put(Model& model, const ModelKey& key, const TMRVPageItemID& id) {
  auto [lo, hi] = model.equal_range(key);
  while (lo != hi && IdLess(lo->second, id)) ++lo;
  model.emplace_hint(lo, key, id);
}

struct Config {
  const char* Name;
  uint16_t PageSize;
  bool Wide;
  int Letters;      // alphabet size: few letters give many ties on the prefix
  int MaxLength;
  int32_t MaxIndexedSize;
  int NumberRange;  // small ranges give many equal keys
  // Steps of the run. Trees of many small pages run fewer: their pages overflow
  // the page cache, whose every release then searches it for a page to evict.
  int Steps;
};

class BTreeModelTest : public ::testing::TestWithParam<Config> {};

TEST_P(BTreeModelTest, MatchesMultimapModel) {
  const Config cfg = GetParam();
  FakeIndexTable table;
  const int textField = table.AddField("T", cfg.Wide ? aftWideString : aftString, 40);
  const int numberField = table.AddField("N", aftInteger);
  TMRVMemoryPageManager pm(cfg.PageSize);
  TMRVIndexDef def;
  def.FObjectID = 5;
  SetColumns(def, {{"T", false, false, cfg.MaxIndexedSize}, {"N", true, false}});
  TMRVBTreeRecordIndex index(pm, table, table.Fields);
  const int32_t session = 0;
  index.CreateIndex(session, def);

  std::mt19937 rng(kSeed + cfg.PageSize + (cfg.Wide ? 1 : 0));
  auto random = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  Model model;
  std::vector<TMRVPageItemID> live;

  auto makeKey = [&](std::vector<uint8_t>& rec) {
    ModelKey k;
    if (random(12) != 0) {
      k.TextNull = false;
      const int len = random(cfg.MaxLength + 1);
      for (int i = 0; i < len; ++i) k.Text += static_cast<char>('a' + random(cfg.Letters));
      table.SetText(rec, textField, k.Text);
    }
    if (random(10) != 0) {
      k.NumberNull = false;
      k.Number = random(cfg.NumberRange) - cfg.NumberRange / 2;
      table.SetInt(rec, numberField, k.Number);
    }
    return k;
  };
  auto eraseModel = [&](const ModelKey& k, const TMRVPageItemID& id) {
    auto [lo, hi] = model.equal_range(k);
    for (auto it = lo; it != hi; ++it) {
      if (it->second == id) {
        model.erase(it);
        return;
      }
    }
    FAIL() << "model entry missing";
  };
  std::map<std::pair<int32_t, uint16_t>, ModelKey> keys;
  auto modelKeyOf = [&](const TMRVPageItemID& id) -> const ModelKey& { return keys.at({id.PageNo, id.PageItemNo}); };

  auto checkAll = [&] {
    ASSERT_EQ(index.CheckIntegrity(session), static_cast<int64_t>(model.size()));
    TMRVKeyPath path;
    auto it = model.begin();
    for (bool more = index.Tree().First(session, path); more; more = index.Tree().Next(session, path), ++it) {
      ASSERT_NE(it, model.end());
      TMRVPageItemID id;
      index.GetRecordIDByIndexPosition(session, path, id);
      ASSERT_EQ(id, it->second);
    }
    ASSERT_EQ(it, model.end());
  };

  const int steps = cfg.Steps * StressFactor();
  for (int step = 1; step <= steps; ++step) {
    const int op = random(100);
    if (op < 50 || live.size() < 20) {
      std::vector<uint8_t> rec = table.NewRecord();
      const ModelKey k = makeKey(rec);
      const TMRVPageItemID id = table.Add(rec);
      index.InsertRecord(session, rec.data(), id);
      Put(model, k, id);
      keys[{id.PageNo, id.PageItemNo}] = k;
      live.push_back(id);
    } else if (op < 75) {
      const size_t at = static_cast<size_t>(random(static_cast<int>(live.size())));
      const TMRVPageItemID id = live[at];
      index.DeleteRecord(session, table.Get(id).data(), id);
      eraseModel(modelKeyOf(id), id);
      table.Remove(id);
      keys.erase({id.PageNo, id.PageItemNo});
      live[at] = live.back();
      live.pop_back();
    } else if (op < 85) {
      // An update keeps the identity and moves the entry.
      const TMRVPageItemID id = live[static_cast<size_t>(random(static_cast<int>(live.size())))];
      index.UpdateRecord(session, table.Get(id).data(), id, true);
      eraseModel(modelKeyOf(id), id);
      std::vector<uint8_t> rec = table.NewRecord();
      const ModelKey k = makeKey(rec);
      table.Records[{id.PageNo, id.PageItemNo}] = rec;
      index.UpdateRecord(session, rec.data(), id, false);
      Put(model, k, id);
      keys[{id.PageNo, id.PageItemNo}] = k;
    } else if (op < 95) {
      // A few steps from a record, forward or back, through the position cache.
      const TMRVPageItemID start = live[static_cast<size_t>(random(static_cast<int>(live.size())))];
      auto it = model.begin();
      for (auto [lo, hi] = model.equal_range(modelKeyOf(start)); lo != hi; ++lo) {
        if (lo->second == start) it = lo;
      }
      const bool forward = random(2) == 0;
      TMRVIndexPositionCache cache;
      std::vector<uint8_t> buffer(static_cast<size_t>(table.RecordSize()));
      TMRVNavigationInfo nav;
      nav.GetRecordMode = forward ? grmNext : grmPrior;
      nav.RecordID = start;
      nav.RecordBuffer = buffer.data();
      for (int k = 0; k < 5; ++k) {
        index.GetRecordBuffer(session, nav, &cache, 1);
        if (forward) {
          ++it;
          if (it == model.end()) {
            ASSERT_EQ(nav.GetRecordResult, grrEOF);
            break;
          }
        } else {
          if (it == model.begin()) {
            ASSERT_EQ(nav.GetRecordResult, grrBOF);
            break;
          }
          --it;
        }
        ASSERT_EQ(nav.GetRecordResult, grrOK);
        ASSERT_EQ(nav.RecordID, it->second);
        ASSERT_EQ(buffer, table.Get(it->second));
      }
    } else {
      // Record numbers against the model's positions.
      const int64_t recNo = random(static_cast<int>(model.size())) + 1;
      const auto it = std::next(model.begin(), recNo - 1);
      ASSERT_EQ(index.GetRecordIDByRecNo(session, recNo), it->second);
      ASSERT_EQ(index.GetRecNoByRecordID(session, it->second, table.Get(it->second).data()), recNo);
    }
    if (step % 2000 == 0) pm.ApplyChanges(session);
    if (step % kBatch == 0) {
      checkAll();
      if (HasFatalFailure()) return;
    }
  }
  // Emptying the index through deletes shrinks it back to a root leaf.
  for (const TMRVPageItemID& id : live) index.DeleteRecord(session, table.Get(id).data(), id);
  model.clear();
  checkAll();
  EXPECT_EQ(index.Tree().Depth(session), 1);
  pm.ApplyChanges(session);
  EXPECT_EQ(pm.GetPageCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, BTreeModelTest,
    ::testing::Values(Config{"TinyPages", 96, false, 3, 12, 4, 6, 12000},
                      Config{"SmallPagesWide", 160, true, 3, 14, 8, 4, 20000},
                      Config{"SmallPages", 256, false, 4, 30, 6, 1000, 25000},
                      Config{"DefaultPages", 4096, false, 2, 30, 20, 3, 40000},
                      Config{"DefaultPagesWide", 4096, true, 26, 25, 20, 100000, 40000}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace veltrane::test
