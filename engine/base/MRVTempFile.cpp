#include "base/MRVTempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/MRVExcept.h"
#include "base/MRVFileIO.h"

namespace veltrane {
namespace {

[[noreturn]] void RaiseIo() { MRVRaise(errors::TempFileIoError, std::strerror(errno)); }

}  // namespace

std::string TMRVTempFile::DefaultDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

// What a temporary file holds may be kept enciphered elsewhere (the
// temporary tables and BLOB streams of an enciphered database are plain
// here), so it is readable and writable by its owner only (0600, whatever
// the umask) and never has a name another process could open.
TMRVTempFile::TMRVTempFile(const std::string& directory) {
  const std::string dir = directory.empty() ? DefaultDirectory() : directory;
  FFd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (FFd < 0) {
    // File systems without unnamed files: create a named one and unlink it at once.
    std::string pattern = dir + "/veltrane-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FFd = ::mkostemp(name.data(), O_CLOEXEC);
    if (FFd < 0) MRVRaise(errors::CannotCreateTempFile, dir, std::strerror(errno));
    ::unlink(name.data());
    ::fchmod(FFd, 0600);
  }
}

TMRVTempFile::TMRVTempFile(TMRVTempFile&& o) noexcept : FFd(std::exchange(o.FFd, -1)) {}

TMRVTempFile& TMRVTempFile::operator=(TMRVTempFile&& o) noexcept {
  if (this != &o) {
    if (FFd >= 0) ::close(FFd);
    FFd = std::exchange(o.FFd, -1);
  }
  return *this;
}

TMRVTempFile::~TMRVTempFile() {
  if (FFd >= 0) ::close(FFd);
}

size_t TMRVTempFile::Read(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  if (!MRVReadAt(FFd, out, offset, done)) RaiseIo();
  return done;
}

void TMRVTempFile::Write(uint64_t offset, std::span<const uint8_t> data) {
  if (!MRVWriteAt(FFd, data, offset)) RaiseIo();
}

uint64_t TMRVTempFile::Size() const {
  struct stat st {};
  if (::fstat(FFd, &st) != 0) RaiseIo();
  return static_cast<uint64_t>(st.st_size);
}

void TMRVTempFile::SetSize(uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(FFd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseIo();
}

}  // namespace veltrane
