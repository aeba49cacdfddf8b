/*
 * Process-wide platform state behind two mutexes. gStateMutex guards the free-memory override, the
 * cached memory reading and the installed sleeper. gRandomMutex guards a 64-bit Mersenne Twister
 * created on first use and seeded from getrandom. Free memory is MemAvailable from /proc/meminfo,
 * lowered to the room left under a cgroup v2 limit, and is read from the files again only when the
 * cached reading is older than 100 ms.
 */
#include "base/MRVSystem.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "base/MRVExcept.h"

namespace veltrane {
namespace {

std::mutex gStateMutex;
std::optional<uint64_t> gFreeMemoryOverride;
// The last reading and when it was taken: every temporary table asks, and a
// query makes several, so the files are read again only when it is stale.
constexpr std::chrono::milliseconds kFreeMemoryReadingAge{100};
std::optional<uint64_t> gFreeMemoryReading;
std::chrono::steady_clock::time_point gFreeMemoryReadAt;
std::function<void(uint32_t)> gSleeper;

std::mutex gRandomMutex;
// The function-local static is initialised once, thread-safely, on first call. Callers hold
// gRandomMutex around every use of the engine.
std::mt19937_64& RandomEngine() {
  static std::mt19937_64 engine = [] {
    uint8_t seed[8];
    MRVSystemRandomBytes(seed);
    uint64_t s;
    std::memcpy(&s, seed, sizeof s);
    return std::mt19937_64(s);
  }();
  return engine;
}

// Reads one whole small text file; empty when it cannot be read.
std::string ReadSmallFile(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// Parsing stops at the first non-digit, so "2048 kB" gives 2048. Text such as "max" gives nullopt.
std::optional<uint64_t> ParseU64(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr == s.data()) return std::nullopt;
  return v;
}

uint64_t ReadMemAvailable() {
  const std::string text = ReadSmallFile("/proc/meminfo");
  const std::string_view key = "MemAvailable:";
  auto pos = text.find(key);
  if (pos == std::string::npos) return 0;
  auto kb = ParseU64(std::string_view(text).substr(pos + key.size()));
  // The meminfo value is in kB: "MemAvailable: 2048 kB" gives 2097152 bytes. An unreadable file or
  // a missing key gives 0.
  return kb ? *kb * 1024 : 0;
}

// Room left under the cgroup v2 limit of this process, when it has one.
std::optional<uint64_t> ReadCgroupRoom() {
  const std::string self = ReadSmallFile("/proc/self/cgroup");
  // The cgroup v2 entry is the line "0::<path>". Without one, no limit applies.
  auto pos = self.find("0::");
  if (pos == std::string::npos) return std::nullopt;
  std::string path = self.substr(pos + 3);
  if (auto nl = path.find('\n'); nl != std::string::npos) path.resize(nl);
  const std::string dir = "/sys/fs/cgroup" + path;
  auto max = ParseU64(ReadSmallFile((dir + "/memory.max").c_str()));
  auto current = ParseU64(ReadSmallFile((dir + "/memory.current").c_str()));
  if (!max || !current) return std::nullopt;  // "max" reads as no number: no limit
  // Usage at or above the limit reports 0 rather than wrapping around.
  return *current >= *max ? 0 : *max - *current;
}

}  // namespace

uint64_t MRVFreePhysicalMemory() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(gStateMutex);
    if (gFreeMemoryOverride) return *gFreeMemoryOverride;
    // The lock is released while the files are read, so concurrent callers may each read them; the
    // last one to store its reading wins.
    if (gFreeMemoryReading && now - gFreeMemoryReadAt < kFreeMemoryReadingAge) return *gFreeMemoryReading;
  }
  uint64_t free = ReadMemAvailable();
  // The cgroup room only ever lowers the figure, never raises it.
  if (auto room = ReadCgroupRoom(); room && *room < free) free = *room;
  std::lock_guard lock(gStateMutex);
  gFreeMemoryReading = free;
  gFreeMemoryReadAt = now;
  return free;
}

void MRVSetFreePhysicalMemory(std::optional<uint64_t> bytes) {
  std::lock_guard lock(gStateMutex);
  gFreeMemoryOverride = bytes;
  // The cached reading is dropped so that clearing the override forces a fresh read instead of
  // reusing one taken before the override.
  gFreeMemoryReading.reset();
}

void MRVRandomize(uint64_t seed) {
  std::lock_guard lock(gRandomMutex);
  RandomEngine().seed(seed);
}

uint32_t MRVRandom(uint32_t range) {
  if (range == 0) return 0;
  std::lock_guard lock(gRandomMutex);
  return static_cast<uint32_t>(RandomEngine()() % range);
}

void MRVRandomFill(std::span<uint8_t> out) {
  std::lock_guard lock(gRandomMutex);
  // Each byte is the low 8 bits of a separate 64-bit draw.
  for (auto& b : out) b = static_cast<uint8_t>(RandomEngine()());
}

void MRVSystemRandomBytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop continues until all are filled.
    // EINTR is retried and any other error raises.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      MRVRaise(errors::RandomSourceFailed, std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
}

void MRVSleep(uint32_t milliseconds) {
  std::function<void(uint32_t)> sleeper;
  {
    std::lock_guard lock(gStateMutex);
    // The sleeper is copied under the lock and called outside it, so a sleeper that waits, or that
    // calls MRVSetSleepFunction, does not hold or re-enter gStateMutex.
    sleeper = gSleeper;
  }
  if (sleeper)
    sleeper(milliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void MRVSetSleepFunction(std::function<void(uint32_t)> sleeper) {
  std::lock_guard lock(gStateMutex);
  gSleeper = std::move(sleeper);
}

}  // namespace veltrane
