/*
 * Reads and writes whole buffers at explicit file offsets with pread and pwritev, looping over
 * short transfers and retrying calls interrupted by signals. The single-buffer write is a
 * one-piece gather write. The gather write tracks the first unfinished piece and how much of it is
 * done, so each call resumes right after the written bytes.
 */
#include "base/MRVFileIO.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace veltrane {

bool MRVReadAt(int fd, std::span<uint8_t> buf, uint64_t offset, size_t& done) {
  // done counts the bytes read, even on failure. End of file stops the loop but still answers
  // true, so callers must compare done with the buffer size.
  done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool MRVWriteAt(int fd, std::span<const uint8_t> buf, uint64_t offset) { return MRVWriteAtV(fd, {&buf, 1}, offset); }

bool MRVWriteAtV(int fd, std::span<const std::span<const uint8_t>> pieces, uint64_t offset) {
  constexpr size_t kMaxPiecesPerCall = 1024;  // IOV_MAX on Linux
  std::array<iovec, kMaxPiecesPerCall> vector;  // the first `count` are filled for each call
  size_t next = 0;       // the first piece not yet fully written
  size_t nextDone = 0;   // bytes of it already written
  while (next < pieces.size()) {
    // Finished and empty leading pieces are skipped so the first iovec always holds data, which
    // makes a zero-byte result mean no progress.
    if (pieces[next].size() == nextDone) {
      ++next;
      nextDone = 0;
      continue;
    }
    // One call takes at most 1024 pieces; later passes send the rest.
    const size_t count = std::min(pieces.size() - next, kMaxPiecesPerCall);
    for (size_t i = 0; i < count; ++i) {
      const std::span<const uint8_t> piece = pieces[next + i].subspan(i == 0 ? nextDone : 0);
      vector[i] = iovec{const_cast<uint8_t*>(piece.data()), piece.size()};
    }
    const ssize_t n = ::pwritev(fd, vector.data(), static_cast<int>(count), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A write that moves nothing would loop forever, so it fails with EIO instead.
      errno = EIO;
      return false;
    }
    // Steps over what was written, which may end inside a piece.
    offset += static_cast<uint64_t>(n);
    size_t left = static_cast<size_t>(n);
    while (left > 0 && next < pieces.size()) {
      const size_t rest = pieces[next].size() - nextDone;
      if (left < rest) {
        nextDone += left;
        break;
      }
      left -= rest;
      ++next;
      nextDone = 0;
    }
  }
  return true;
}

}  // namespace veltrane
