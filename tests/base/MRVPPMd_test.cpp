#include "base/MRVPPMd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>

#include "base/MRVExcept.h"
#include "base/MRVPPMdErrors.h"
#include "base/MRVPPMdModel.h"

using namespace veltrane;

namespace {

uint32_t NextRandom(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// Text of words drawn from a small vocabulary, with punctuation and numbers.
std::vector<uint8_t> Text(size_t n, uint32_t seed = 7) {
  static const char* const kWords[] = {"stock",  "item",    "warehouse", "receipt", "issue", "price",
                                       "FIFO",   "quantity", "the",      "of",      "and",   "Lorvek",
                                       "valued", "batch",   "supplier",  "returned", "to",   "layer"};
  std::vector<uint8_t> v;
  v.reserve(n);
  uint32_t s = seed;
  while (v.size() < n) {
    const uint32_t r = NextRandom(s);
    std::string w = kWords[r % std::size(kWords)];
    if (r % 11 == 0) w += std::to_string(r % 1000);
    w += (r % 13 == 0) ? ".\n" : (r % 7 == 0 ? ", " : " ");
    for (char c : w) {
      if (v.size() == n) break;
      v.push_back(static_cast<uint8_t>(c));
    }
  }
  return v;
}

std::vector<uint8_t> Random(size_t n, uint32_t seed = 11) {
  std::vector<uint8_t> v(n);
  uint32_t s = seed;
  for (auto& b : v) b = static_cast<uint8_t>(NextRandom(s));
  return v;
}

std::vector<uint8_t> AllBytes() {
  std::vector<uint8_t> v;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 256; ++i) v.push_back(static_cast<uint8_t>(k == 1 ? 255 - i : i));
  return v;
}

struct TParams {
  int Order;
  int MemoryMB;
};

// Model order and memory of the compression modes 1..9, and the extremes.
const TParams kParams[] = {{2, 2},  {3, 3},   {4, 7},    {5, 16}, {7, 22}, {8, 25},
                           {10, 40}, {13, 100}, {16, 100}, {2, 1},  {64, 1}, {64, 256}};

void ExpectRoundTrip(const std::vector<uint8_t>& input, TParams p, const std::string& what) {
  SCOPED_TRACE(what + " order " + std::to_string(p.Order) + " memory " + std::to_string(p.MemoryMB));
  const auto packed = MRVPPMdCompress(input, p.Order, p.MemoryMB);
  const auto back = MRVPPMdDecompress(packed, input.size(), p.Order, p.MemoryMB);
  ASSERT_EQ(back.size(), input.size());
  EXPECT_TRUE(back == input);
}

int ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EMRVException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace

TEST(MRVPPMd, RoundTripsEveryInputAtEveryOrderAndMemory) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"one zero byte", {0x00}},
      {"all byte values", AllBytes()},
      {"text", Text(100000)},
      {"random", Random(30000)},
      {"runs", std::vector<uint8_t>(30000, 0x20)},
  };
  for (const auto& p : kParams)
    for (const auto& [name, data] : inputs) ExpectRoundTrip(data, p, name);
}

TEST(MRVPPMd, CompressesTextAndBarelyExpandsRandomData) {
  const auto text = Text(200000);
  const auto packedText = MRVPPMdCompress(text, 6, 16);
  EXPECT_LT(packedText.size(), text.size() / 3);
  const auto random = Random(100000);
  const auto packedRandom = MRVPPMdCompress(random, 6, 16);
  EXPECT_LT(packedRandom.size(), random.size() + random.size() / 50);
  // Empty data still carry the end marker and the coder's final bytes.
  const auto empty = MRVPPMdCompress({}, 6, 16);
  EXPECT_GE(empty.size(), 4u);
  EXPECT_LE(empty.size(), 8u);
}

// 8 MiB of mixed text and random bytes fill a 1 MB model many times over: the
// model restarts, and encoder and decoder must do it at the same symbol.
TEST(MRVPPMd, RestartsTheModelWhenMemoryRunsOut) {
  std::vector<uint8_t> input;
  const size_t total = 8u << 20;
  uint32_t seed = 3;
  while (input.size() < total) {
    const auto part = (NextRandom(seed) % 3 == 0) ? Random(40000, seed) : Text(90000, seed);
    input.insert(input.end(), part.begin(), part.end());
  }
  input.resize(total);

  std::vector<uint8_t> packed;
  {
    TMRVPPMdModel model(3, 1u << 20);
    TMRVPPMdRangeEncoder rc(packed);
    for (uint8_t c : input) model.EncodeSymbol(rc, c);
    EXPECT_FALSE(model.EncodeSymbol(rc, -1));
    rc.Flush();
    EXPECT_GT(model.Restarts(), 3u);
  }
  const auto back = MRVPPMdDecompress(packed, input.size(), 3, 1);
  EXPECT_TRUE(back == input);
}

TEST(MRVPPMd, EqualInputGivesEqualOutput) {
  const auto text = Text(50000);
  EXPECT_EQ(MRVPPMdCompress(text, 5, 16), MRVPPMdCompress(text, 5, 16));
  // Order and memory change the coded data (memory only once it runs out).
  EXPECT_NE(MRVPPMdCompress(text, 5, 16), MRVPPMdCompress(text, 4, 16));
  // The coded form is pinned: stored values must stay readable.
  const std::string abra = "abracadabra abracadabra abracadabra";
  const auto packed = MRVPPMdCompress(std::span(reinterpret_cast<const uint8_t*>(abra.data()), abra.size()), 4, 1);
  std::string hex;
  for (uint8_t b : packed) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(hex, "b41c9afb0e538146d0943ef32e9d5600");
}

TEST(MRVPPMd, RefusesParametersOutOfRange) {
  const std::vector<uint8_t> data = {1, 2, 3};
  for (int order : {-1, 0, 1, 65, 1000}) {
    EXPECT_EQ(ErrorCodeOf([&] { MRVPPMdCompress(data, order, 1); }), errors::PPMdInvalidOrder.Code) << order;
    EXPECT_EQ(ErrorCodeOf([&] { MRVPPMdDecompress(data, 3, order, 1); }), errors::PPMdInvalidOrder.Code) << order;
  }
  for (int memory : {-5, 0, 257, 4096}) {
    EXPECT_EQ(ErrorCodeOf([&] { MRVPPMdCompress(data, 4, memory); }), errors::PPMdInvalidMemory.Code) << memory;
    EXPECT_EQ(ErrorCodeOf([&] { MRVPPMdDecompress(data, 3, 4, memory); }), errors::PPMdInvalidMemory.Code)
        << memory;
  }
}

// Damaged coded data raise the engine's error (or, for a change the coder
// cannot see, give data of the expected size); they never read past the
// input, loop or crash.
TEST(MRVPPMd, DamagedInputRaisesTheEngineError) {
  const auto text = Text(3000);
  const auto packed = MRVPPMdCompress(text, 6, 2);
  const int damaged = errors::PPMdDataDamaged.Code;

  // Every truncation is seen: the decoder needs every byte the encoder wrote.
  for (size_t n = 0; n < packed.size(); ++n) {
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(ErrorCodeOf([&] { MRVPPMdDecompress(cut, text.size(), 6, 2); }), damaged) << n;
  }
  // A wrong size: the end marker is not where it is expected.
  EXPECT_EQ(ErrorCodeOf([&] { MRVPPMdDecompress(packed, text.size() - 1, 6, 2); }), damaged);
  EXPECT_EQ(ErrorCodeOf([&] { MRVPPMdDecompress(packed, text.size() + 1, 6, 2); }), damaged);
  // A size far beyond the data fails as damaged, without reserving it first.
  EXPECT_EQ(ErrorCodeOf([&] { MRVPPMdDecompress(packed, size_t{1} << 40, 6, 2); }), damaged);

  // Flipped bits: nearly always seen.
  size_t seen = 0;
  size_t tried = 0;
  for (size_t pos = 0; pos < packed.size(); ++pos) {
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}}) {
      auto bad = packed;
      bad[pos] ^= mask;
      ++tried;
      try {
        const auto out = MRVPPMdDecompress(bad, text.size(), 6, 2);
        EXPECT_EQ(out.size(), text.size());
      } catch (const EMRVException& e) {
        EXPECT_EQ(e.NativeError(), damaged);
        ++seen;
      }
    }
  }
  EXPECT_GT(seen * 10, tried * 9) << seen << " of " << tried;
}

// Random data: LORVEK_PPMD_FUZZ_SEED and LORVEK_PPMD_FUZZ_COUNT choose the
// seed and raise the count for long runs.
TEST(MRVPPMd, RandomInputNeverCrashes) {
  const char* countEnv = std::getenv("LORVEK_PPMD_FUZZ_COUNT");
  const char* seedEnv = std::getenv("LORVEK_PPMD_FUZZ_SEED");
  const int count = countEnv ? std::atoi(countEnv) : 300;
  uint32_t seed = seedEnv ? static_cast<uint32_t>(std::strtoul(seedEnv, nullptr, 10)) : 12345;
  SCOPED_TRACE("seed " + std::to_string(seed));
  int raised = 0;
  for (int i = 0; i < count; ++i) {
    const auto junk = Random(1 + NextRandom(seed) % 2000, seed);
    const size_t outSize = NextRandom(seed) % 20000;
    const int order = 2 + static_cast<int>(NextRandom(seed) % 15);
    try {
      const auto out = MRVPPMdDecompress(junk, outSize, order, 1);
      EXPECT_EQ(out.size(), outSize);
    } catch (const EMRVException& e) {
      EXPECT_EQ(e.NativeError(), errors::PPMdDataDamaged.Code);
      ++raised;
    }
  }
  EXPECT_GT(raised * 10, count * 9);
}

// An independent decoder of the format, when one is named: the command in
// LORVEK_PPMD_REFERENCE_DECODER is run as `CMD IN OUT SIZE ORDER MEMORY_MB`
// and must write the SIZE decoded bytes of the raw coded data IN to OUT.
// No distribution package offers such a decoder, so the test is skipped
// unless one is built by hand from a public variant G release.
TEST(MRVPPMd, ReferenceDecoderReadsOurOutput) {
  const char* cmd = std::getenv("LORVEK_PPMD_REFERENCE_DECODER");
  if (cmd == nullptr || *cmd == '\0') GTEST_SKIP() << "LORVEK_PPMD_REFERENCE_DECODER is not set";
  namespace fs = std::filesystem;
  const char* base = std::getenv("LORVEK_TEST_TMP");
  const fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) / "ppmd_reference";
  fs::create_directories(dir);

  std::vector<uint8_t> mixed;
  for (uint32_t seed = 1; mixed.size() < (3u << 20); ++seed) {
    const auto part = (seed % 3 == 0) ? Random(40000, seed) : Text(90000, seed);
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs = {
      {"empty", {}}, {"all", AllBytes()}, {"text", Text(200000)}, {"random", Random(50000)}, {"mixed", mixed}};
  // The reference keeps orders up to 16 (the info word's limit).
  const TParams params[] = {{2, 1}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 1}, {13, 100}, {16, 2}};
  for (const auto& p : params) {
    for (const auto& [name, data] : inputs) {
      SCOPED_TRACE(name + " order " + std::to_string(p.Order) + " memory " + std::to_string(p.MemoryMB));
      const auto packed = MRVPPMdCompress(data, p.Order, p.MemoryMB);
      const fs::path in = dir / "in.ppm";
      const fs::path out = dir / "out.bin";
      fs::remove(out);
      std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()),
                                                 static_cast<std::streamsize>(packed.size()));
      const std::string line = std::string(cmd) + " '" + in.string() + "' '" + out.string() + "' " +
                               std::to_string(data.size()) + " " + std::to_string(p.Order) + " " +
                               std::to_string(p.MemoryMB) + " > /dev/null";
      ASSERT_EQ(std::system(line.c_str()), 0) << line;
      std::ifstream f(out, std::ios::binary);
      const std::vector<uint8_t> decoded((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(decoded == data);
    }
  }
}
