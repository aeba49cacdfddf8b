#include "base/MRVFileIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "base/MRVFileOps.h"
#include "support/MRVTestFiles.h"

using namespace veltrane;
using veltrane::test::ReadRaw;
using veltrane::test::TMRVTestDir;
using veltrane::test::TMRVTestFd;

namespace {

class FileIOTest : public ::testing::Test {
 protected:
  TMRVTestDir Dir;
  std::string Name = Dir.File("data.bin");
  TMRVTestFd File{Name, O_RDWR | O_CREAT | O_TRUNC};
  const int Fd = File.Get();
};

// Pieces of every size, empty ones among them, more than one call takes:
// the file holds them one after another from the offset.
TEST_F(FileIOTest, PiecesLandOneAfterAnotherAcrossCalls) {
  std::vector<std::vector<uint8_t>> pieces;
  std::vector<uint8_t> expected(100, 0);  // the gap before the offset
  for (size_t i = 0; i < 2500; ++i) {
    std::vector<uint8_t> piece(i % 7 == 3 ? 0 : 1 + i % 13);
    for (size_t k = 0; k < piece.size(); ++k) piece[k] = uint8_t(i * 31 + k);
    expected.insert(expected.end(), piece.begin(), piece.end());
    pieces.push_back(std::move(piece));
  }
  std::vector<std::span<const uint8_t>> spans(pieces.begin(), pieces.end());
  ASSERT_TRUE(MRVWriteAtV(Fd, spans, 100));
  EXPECT_EQ(ReadRaw(Name), expected);

  // The same through the layer of file calls, which writes piece by piece
  // unless it is the operating system's own.
  struct TCountingOps : TMRVFileOps {
    int Writes = 0;
    bool WriteAt(int fd, std::span<const uint8_t> buffer, uint64_t offset) override {
      ++Writes;
      return TMRVFileOps::WriteAt(fd, buffer, offset);
    }
  } ops;
  ASSERT_EQ(::ftruncate(Fd, 0), 0);
  const std::span<const std::span<const uint8_t>> first(spans.data(), 5);
  ASSERT_TRUE(ops.WriteAtV(Fd, first, 100));
  EXPECT_EQ(ops.Writes, 5);
  ASSERT_TRUE(MRVFileOps().WriteAtV(Fd, spans, 100));
  EXPECT_EQ(ReadRaw(Name), expected);
}

// A write the file cannot take in full answers false with the system's
// error, never true for the part that was written.
TEST_F(FileIOTest, AWriteCutShortFails) {
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit limit{}, saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  limit.rlim_cur = 10000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::vector<uint8_t> block(4096, 0x5A);
  const std::vector<std::span<const uint8_t>> pieces(4, std::span<const uint8_t>(block));
  errno = 0;
  const bool written = MRVWriteAtV(Fd, pieces, 0);
  const int error = errno;
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadRaw(Name).size(), 10000u);  // the part that fitted
}

}  // namespace
