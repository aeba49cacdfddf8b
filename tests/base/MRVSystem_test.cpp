/*
 * Tests the process-wide system helpers that other code reaches through global setters: a random
 * source that replays its sequence for a seed, a sleep that can be swapped for a recorder, and a
 * free-memory figure that can be pinned. The sleep and memory tests put their global back before
 * they end, so later tests see the usual behaviour. The last test checks that a temporary file is
 * unlinked at once, open to its owner only and closed on exec.
 */
#include "base/MRVSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "base/MRVTempFile.h"

using namespace veltrane;

TEST(MRVSystem, SeededRandomSourceRepeats) {
  MRVRandomize(42);
  std::vector<uint32_t> a;
  for (int i = 0; i < 8; ++i) a.push_back(MRVRandom(1000));
  MRVRandomize(42);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(MRVRandom(1000), a[i]);
  EXPECT_EQ(MRVRandom(0), 0u);
}

TEST(MRVSystem, SleepIsInjectable) {
  std::vector<uint32_t> slept;
  MRVSetSleepFunction([&](uint32_t ms) { slept.push_back(ms); });
  MRVSleep(5000);
  MRVSleep(10);
  // An empty function restores the default sleep; without this, every later test would only record
  // its sleeps.
  MRVSetSleepFunction({});
  EXPECT_EQ(slept, (std::vector<uint32_t>{5000, 10}));
}

TEST(MRVSystem, FreePhysicalMemoryIsReadAndSettable) {
  EXPECT_GT(MRVFreePhysicalMemory(), 0u);
  MRVSetFreePhysicalMemory(12345);
  EXPECT_EQ(MRVFreePhysicalMemory(), 12345u);
  MRVSetFreePhysicalMemory(std::nullopt);
  // nullopt drops the pinned value, so the figure is read from the system again.
  EXPECT_NE(MRVFreePhysicalMemory(), 12345u);
}

TEST(TMRVTempFile, HasNoNameAndIsPrivate) {
  TMRVTempFile f;
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  f.Write(10, data);
  EXPECT_EQ(f.Size(), 14u);
  std::vector<uint8_t> back(8);
  // Reading 8 bytes from offset 8 of a 14-byte file gives back 6, and the bytes written at offset
  // 10 land at back[2] through back[5].
  EXPECT_EQ(f.Read(8, back), 6u);  // short read at the end
  EXPECT_EQ(back[2], 1);
  EXPECT_EQ(back[5], 4);
  struct stat st {};
  ASSERT_EQ(fstat(f.Handle(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);  // deleted already: nothing stays behind
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC);
  f.SetSize(2);
  EXPECT_EQ(f.Size(), 2u);
}
