// Platform services of the engine that tests must be able to steer: free
// physical memory, the pseudo-random source and the sleep of lock polling loops.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace veltrane {

// MemAvailable of /proc/meminfo, capped by the cgroup v2 memory limit; a
// reading is reused for a tenth of a second.
uint64_t MRVFreePhysicalMemory();
// Replaces the reading with a fixed value (tests); nullopt restores it.
void MRVSetFreePhysicalMemory(std::optional<uint64_t> bytes);

// The engine's pseudo-random source, one per process and safe for threads.
// It starts from the system's random source; MRVRandomize makes it repeatable.
void MRVRandomize(uint64_t seed);
// A number in [0, range); 0 when range is 0.
uint32_t MRVRandom(uint32_t range);
void MRVRandomFill(std::span<uint8_t> out);

// Bytes straight from the system's random source (getrandom).
void MRVSystemRandomBytes(std::span<uint8_t> out);

// The sleep of lock polling loops. Tests install their own to avoid waiting;
// an empty function restores the real sleep.
void MRVSleep(uint32_t milliseconds);
void MRVSetSleepFunction(std::function<void(uint32_t)> sleeper);

}  // namespace veltrane
