/*
 * Tests a reader that queues up to kDepth file reads for a background thread and hands each
 * finished buffer to Take. Take accepts only the oldest request, with the same offset, size and
 * tag. The fixture writes a 1 MiB patterned file, opens it read-only, and compares every taken
 * block against the bytes it wrote. The tests cover the order of requests, refusals that empty the
 * queue, withdrawing a request not yet begun, and Drop or destruction while reads are under way.
 */
#include "base/MRVBackgroundReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/MRVTestFiles.h"

using namespace veltrane;
using veltrane::test::TMRVTestDir;
using veltrane::test::TMRVTestFd;
using veltrane::test::WriteRaw;

namespace {

class BackgroundReaderTest : public ::testing::Test {
 protected:
  // The byte pattern i*7 + i/251, truncated to 8 bits, gives different runs at different offsets.
  // For example, i = 251 gives 1758, stored as 222.
  static std::vector<uint8_t> Written(const std::string& name) {
    std::vector<uint8_t> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    WriteRaw(name, bytes);
    return bytes;
  }
  // Same checks that the block holds at least size bytes and that they match the file starting at
  // offset.
  bool Same(const TMRVMemoryBlock& block, uint64_t offset, size_t size) const {
    return block.Size() >= size && std::memcmp(block.Data(), Bytes.data() + offset, size) == 0;
  }

  // Members initialise in declaration order: the folder, then the name inside it, then the file
  // written, and only then opened for reading.
  TMRVTestDir Dir;
  std::string Name = Dir.File("data.bin");
  std::vector<uint8_t> Bytes = Written(Name);
  TMRVTestFd File{Name, O_RDONLY};
  const int Fd = File.Get();
};

// Fills the queue with kDepth 64 KiB runs under tag 5, so one request more is refused. Each Take
// swaps in the read buffer, so the 16-byte block ends up 64 KiB long.
TEST_F(BackgroundReaderTest, RunsAreTakenInOrderAsTheFileHoldsThem) {
  TMRVBackgroundReader reader;
  constexpr size_t kRun = 64 * 1024;
  for (int i = 0; i < TMRVBackgroundReader::kDepth; ++i) ASSERT_TRUE(reader.Request(Fd, i * kRun, kRun, 5));
  EXPECT_FALSE(reader.Request(Fd, 9 * kRun, kRun, 5));  // the queue is full
  // The caller's descriptor may go at once: each request reads its own.
  File.Close();
  reader.WaitUntilRead();
  TMRVMemoryBlock into(16);
  for (int i = 0; i < TMRVBackgroundReader::kDepth; ++i) {
    const uint8_t* before = into.Data();
    ASSERT_EQ(reader.Take(i * kRun, kRun, 5, into), TMRVReadAheadTake::rtTaken) << i;
    EXPECT_TRUE(Same(into, i * kRun, kRun)) << i;
    EXPECT_NE(into.Data(), before);  // swapped, not copied
  }
  EXPECT_EQ(reader.Pending(), 0);
  EXPECT_EQ(reader.Take(0, kRun, 5, into), TMRVReadAheadTake::rtRefused);
}

// Only the oldest request, under its own tag, offset and size, is taken; a
// wrong one or a short read drops the queue; a read not begun is withdrawn
// alone.
TEST_F(BackgroundReaderTest, AnythingButTheOldestRequestAsMadeIsRefused) {
  // A wrong tag, offset or size is refused, empties the whole queue, and leaves the caller's block
  // untouched (still 0xEE).
  struct TCase {
    const char* Name;
    uint64_t Offset;
    size_t Size;
    uint64_t Tag;
    int32_t PendingAfter;
  };
  const uint64_t end = Bytes.size();
  const TCase cases[] = {
      {"another tag (the file changed)", 0, 4096, 8, 0},
      {"another offset (a later run)", 4096, 4096, 7, 0},
      {"another size", 0, 8192, 7, 0},
  };
  for (const TCase& c : cases) {
    TMRVBackgroundReader reader;
    ASSERT_TRUE(reader.Request(Fd, 0, 4096, 7));
    ASSERT_TRUE(reader.Request(Fd, 4096, 4096, 7));
    TMRVMemoryBlock into(4096);
    std::memset(into.Data(), 0xEE, 4096);
    EXPECT_EQ(reader.Take(c.Offset, c.Size, c.Tag, into), TMRVReadAheadTake::rtRefused) << c.Name;
    EXPECT_EQ(reader.Pending(), c.PendingAfter) << c.Name;
    EXPECT_EQ(into.Data()[0], 0xEE) << c.Name;
  }
  TMRVBackgroundReader reader;
  // Reading 4096 bytes from 100 before the end comes back short. Taking it is refused and drops
  // the good request behind it as well.
  ASSERT_TRUE(reader.Request(Fd, end - 100, 4096, 1));  // past the end
  ASSERT_TRUE(reader.Request(Fd, end - 4096, 4096, 1));
  reader.WaitUntilRead();
  TMRVMemoryBlock into(4096);
  EXPECT_EQ(reader.Take(end - 100, 4096, 1, into), TMRVReadAheadTake::rtRefused);
  EXPECT_EQ(reader.Pending(), 0);
  // Taken or withdrawn, as the thread came to it or not: never refused.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(reader.Request(Fd, end - 4096, 4096, 2));
    ASSERT_TRUE(reader.Request(Fd, 0, 4096, 2));
    const TMRVReadAheadTake first = reader.Take(end - 4096, 4096, 2, into);
    ASSERT_NE(first, TMRVReadAheadTake::rtRefused);
    if (first == TMRVReadAheadTake::rtTaken) EXPECT_TRUE(Same(into, end - 4096, 4096));
    EXPECT_EQ(reader.Pending(), 1);
    reader.WaitUntilRead();
    ASSERT_EQ(reader.Take(0, 4096, 2, into), TMRVReadAheadTake::rtTaken);
    EXPECT_TRUE(Same(into, 0, 4096));
  }
  // A negative descriptor and a zero size are refused.
  EXPECT_FALSE(reader.Request(-1, 0, 4096, 1));
  EXPECT_FALSE(reader.Request(Fd, 0, 0, 1));
}

// Each round queues kDepth whole-file reads. Even rounds Drop them while they run and then reuse
// the reader. Odd rounds leave them under way when the reader is destroyed.
TEST_F(BackgroundReaderTest, DroppingOrEndingWithReadsUnderWayWaitsForThem) {
  for (int round = 0; round < 20; ++round) {
    TMRVBackgroundReader reader;
    for (int i = 0; i < TMRVBackgroundReader::kDepth; ++i) ASSERT_TRUE(reader.Request(Fd, 0, Bytes.size(), 2));
    if (round % 2 == 0) {
      reader.Drop();
      EXPECT_EQ(reader.Pending(), 0);
      ASSERT_TRUE(reader.Request(Fd, 512, 1024, 3));
      reader.WaitUntilRead();
      TMRVMemoryBlock into;
      ASSERT_EQ(reader.Take(512, 1024, 3, into), TMRVReadAheadTake::rtTaken);
      EXPECT_TRUE(Same(into, 512, 1024));
    }
  }
}

}  // namespace
