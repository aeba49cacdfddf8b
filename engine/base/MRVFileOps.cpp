/*
 * Routes the engine's file changes through one replaceable object: GOps starts at the system layer
 * and MRVSetFileOps swaps it. The base vectored write goes piece by piece through the virtual
 * WriteAt, and the system layer overrides only WriteAtV to use one call. Size changes and flushes
 * are repeated through Uninterrupted when interrupted.
 */
#include "base/MRVFileOps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/MRVFileIO.h"

namespace veltrane {
namespace {

// The operating system's calls, with vectored writes in one call.
class TMRVSystemFileOps final : public TMRVFileOps {
 public:
  // Only this method is overridden; the other calls stay the base versions.
  bool WriteAtV(int fd, std::span<const std::span<const uint8_t>> pieces, uint64_t offset) override {
    return MRVWriteAtV(fd, pieces, offset);
  }
};

TMRVSystemFileOps GSystemOps;
TMRVFileOps* GOps = &GSystemOps;

template <class F>
bool Uninterrupted(F&& call) {
  int rc;
  // Repeats while the call answers nonzero with errno EINTR; any other failure returns false with
  // that errno.
  do {
    rc = call();
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

bool TMRVFileOps::WriteAt(int fd, std::span<const uint8_t> buffer, uint64_t offset) {
  return MRVWriteAt(fd, buffer, offset);
}

bool TMRVFileOps::WriteAtV(int fd, std::span<const std::span<const uint8_t>> pieces, uint64_t offset) {
  // The first failing piece ends the loop; the pieces before it stay written.
  for (const std::span<const uint8_t> piece : pieces) {
    if (!WriteAt(fd, piece, offset)) return false;
    offset += piece.size();
  }
  return true;
}

bool TMRVFileOps::Truncate(int fd, uint64_t size) {
  return Uninterrupted([&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
}

bool TMRVFileOps::Sync(int fd) {
  // fdatasync also writes the size and whatever else reading the data needs.
  return Uninterrupted([&] { return ::fdatasync(fd); });
}

bool TMRVFileOps::SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = Uninterrupted([&] { return ::fsync(fd); });
  // close may overwrite errno, so the fsync error is saved and put back.
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool TMRVFileOps::CreateFile(const std::string& name) {
  int fd;
  do {
    // Without O_TRUNC an existing file keeps its contents.
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TMRVFileOps& MRVFileOps() { return *GOps; }

TMRVFileOps* MRVSetFileOps(TMRVFileOps* ops) {
  // Answers null while the system layer is installed, so handing the answer back later restores
  // it.
  TMRVFileOps* old = GOps == &GSystemOps ? nullptr : GOps;
  GOps = ops != nullptr ? ops : &GSystemOps;
  return old;
}

std::string MRVDirectoryOf(const std::string& fileName) {
  // "a/b.db" gives "a/b", "/b.db" gives "/", "b.db" gives ".".
  const size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return fileName.substr(0, slash);
}

}  // namespace veltrane
