/*
 * Checks the singleton memory manager. Blocks come zeroed and report their size, resizing keeps
 * content, and resizing to 0 frees. A zero request, a damaged back guard, a foreign pointer and an
 * impossible size each raise their own code. A limit caps the allocated bytes and the reported
 * free memory. The limit and the simulated free physical memory are process-wide, so TearDown
 * resets both after each test.
 */
#include "base/MRVMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/MRVExcept.h"
#include "base/MRVSystem.h"

using namespace veltrane;

namespace {

// Returns the code of the exception f raises, or 0 if it raises none.
int32_t CodeOf(auto&& f) {
  try {
    f();
  } catch (const EMRVException& e) {
    return e.NativeError();
  }
  return 0;
}

class MemoryManagerTest : public ::testing::Test {
 protected:
  TMRVMemoryManager& mm = TMRVMemoryManager::Instance();
  void TearDown() override {
    mm.SetLimit(0);
    MRVSetFreePhysicalMemory(std::nullopt);
  }
};

}  // namespace

TEST_F(MemoryManagerTest, BlocksKeepTheirSizeAndContent) {
  auto* p = static_cast<uint8_t*>(mm.AllocMem(100));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 100u);
  std::memset(p, 0xAB, 100);
  void* v = p;
  mm.ReallocMem(v, 5000);
  p = static_cast<uint8_t*>(v);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 5000u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0xAB);
  mm.ReallocMem(v, 10);
  EXPECT_EQ(mm.GetMemoryBufferSize(v), 10u);
  // Resizing to 0 frees the block and sets the pointer to null.
  mm.ReallocMem(v, 0);
  EXPECT_EQ(v, nullptr);
  mm.FreeMem(nullptr);  // ignored
}

TEST_F(MemoryManagerTest, ZeroSizeIsRefused) {
  EXPECT_EQ(CodeOf([&] { mm.GetMem(0); }), 30286);
  EXPECT_EQ(CodeOf([&] { mm.AllocMem(0); }), 30286);
}

TEST_F(MemoryManagerTest, OverrunIsDetectedOnFreeResizeAndSizeQuery) {
  for (int op = 0; op < 3; ++op) {
    auto* p = static_cast<uint8_t*>(mm.GetMem(32));
    p[32] = 0;  // one byte past the end lands on the back guard
    void* v = p;
    int32_t code = 0;
    if (op == 0) code = CodeOf([&] { mm.FreeMem(v); });
    if (op == 1) code = CodeOf([&] { mm.ReallocMem(v, 64); });
    if (op == 2) code = CodeOf([&] { mm.GetMemoryBufferSize(v); });
    // The guard check runs the same way for free, resize and size query.
    EXPECT_EQ(code, 30137) << op;
    // Mend the guard so the block can be released.
    std::memcpy(p + 32, "BLOCKEND", 8);
    mm.FreeMem(p);
  }
}

TEST_F(MemoryManagerTest, ForeignPointerIsInvalid) {
  // Memory the manager never allocated.
  std::vector<uint64_t> foreign(16, 0x1234);
  EXPECT_EQ(CodeOf([&] { mm.FreeMem(&foreign[4]); }), 30001);
  EXPECT_EQ(CodeOf([&] { mm.GetMemoryBufferSize(nullptr); }), 30001);
}

TEST_F(MemoryManagerTest, LimitCapsLiveBlocksAndFreeMemory) {
  // Blocks already live elsewhere in the process count too, so the limit is set relative to them.
  const uint64_t base = mm.AllocatedSize();
  mm.SetLimit(base + 1000);
  void* a = mm.GetMem(600);
  try {
    mm.GetMem(600);
    FAIL() << "the limit was not applied";
  } catch (const EMRVException& e) {
    EXPECT_EQ(e.NativeError(), 30004);
    EXPECT_NE(e.Message().find("(Limit = " + std::to_string(base + 1000) + " bytes)"), std::string::npos);
  }
  // A 1200-byte block alone exceeds the 1000 bytes allowed.
  EXPECT_EQ(CodeOf([&] { mm.ReallocMem(a, 1200); }), 30004);
  EXPECT_EQ(mm.GetMemoryBufferSize(a), 600u);  // untouched by the refused resize
  MRVSetFreePhysicalMemory(1u << 30);
  // Under a limit, free memory is the room left below it, 1000 - 600 = 400, even though the
  // simulated system has far more.
  EXPECT_EQ(mm.GetFreeMemorySize(), 400u);
  mm.FreeMem(a);
  EXPECT_EQ(mm.AllocatedSize(), base);
  mm.SetLimit(0);
  // Without a limit, it is the simulated free physical memory.
  EXPECT_EQ(mm.GetFreeMemorySize(), 1u << 30);
}

TEST_F(MemoryManagerTest, ImpossibleSizeFailsWithGetMemError) {
  // A size no allocation can satisfy raises the allocation error, not the limit error.
  EXPECT_EQ(CodeOf([&] { mm.GetMem(SIZE_MAX - 8); }), 30015);
}

TEST_F(MemoryManagerTest, OwnedBlockResizesAndZeroFills) {
  TMRVMemoryBlock b(8);
  b.Data()[7] = 9;
  b.Resize(16);
  EXPECT_EQ(b.Data()[7], 9);
  // Growth is zero-filled while the old bytes stay.
  EXPECT_EQ(b.Data()[15], 0);
  TMRVMemoryBlock c = std::move(b);
  EXPECT_EQ(c.Size(), 16u);
  EXPECT_EQ(b.Size(), 0u);
}
