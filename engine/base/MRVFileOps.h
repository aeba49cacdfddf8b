// The low-level calls that change a file: positioned writes, size changes,
// flushes to the device and the creation of a side file, behind one narrow
// interface. The engine's files call
// them through MRVFileOps(); the default is the operating system's own calls.
// Tests install a layer of their own to make a write fail or to play a power
// failure, without touching the engine's code paths.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veltrane {

// Whether a commit waits for its data to reach the device. Full: every step
// of the commit is flushed, so a commit that returned survives a power
// failure. Off: nothing is flushed; a commit is still atomic when the process
// dies, but not when the machine does.
enum class TMRVDurability : uint8_t { drOff, drFull };

class TMRVFileOps {
 public:
  virtual ~TMRVFileOps() = default;
  // Each answers false with errno set when the call failed.
  // Writes all of `buffer` at `offset`.
  virtual bool WriteAt(int fd, std::span<const uint8_t> buffer, uint64_t offset);
  // Writes the pieces one after another from `offset`. This layer writes
  // them one by one through WriteAt, so that a layer which only changes
  // WriteAt sees every piece; the operating system's layer writes them in
  // one call.
  virtual bool WriteAtV(int fd, std::span<const std::span<const uint8_t>> pieces, uint64_t offset);
  // Cuts or extends the file to `size` bytes.
  virtual bool Truncate(int fd, uint64_t size);
  // Makes the file's data (and its size) reach the device.
  virtual bool Sync(int fd);
  // Makes the directory's entries (a file created in it) reach the device.
  virtual bool SyncDirectory(const std::string& directory);
  // Creates an empty file of that name unless one exists (and closes it).
  virtual bool CreateFile(const std::string& name);
};

// The calls the engine's files use now; never null.
TMRVFileOps& MRVFileOps();
// Installs a layer (tests); null restores the operating system's calls.
// Answers the layer installed before.
TMRVFileOps* MRVSetFileOps(TMRVFileOps* ops);

// The directory that holds a file name ("." for a bare name).
std::string MRVDirectoryOf(const std::string& fileName);

}  // namespace veltrane
