/*
 * Byte-range locks and share-mode markers built on fcntl open-file-description locks: SetLock sets
 * a lock without waiting, and ProbeOther asks whether another description would block a write
 * lock. Lock, Unlock and Probe consult the registry FHeld before the system, and Reacquire
 * rebuilds the markers and the registry after Attach binds a new descriptor.
 */
#include "storage/MRVByteLocks.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace veltrane {
namespace {

// Four consecutive marker bytes, so one unlock from kOpenMarker with count kMarkerCount releases
// all of them, including any never taken, which unlocking accepts.
constexpr uint64_t kOpenMarker = TMRVByteLocks::kMarkerBase;
constexpr uint64_t kWriterMarker = TMRVByteLocks::kMarkerBase + 1;
constexpr uint64_t kExclusiveMarker = TMRVByteLocks::kMarkerBase + 2;
constexpr uint64_t kDenyWriteMarker = TMRVByteLocks::kMarkerBase + 3;
constexpr uint64_t kMarkerCount = 4;

// Rejects a count of 0 and any range whose end passes the largest off_t; with offset equal to that
// maximum, even count 1 fails because kMax - offset is 0.
bool RangeFits(uint64_t offset, uint64_t count) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  return count != 0 && offset <= kMax && count <= kMax - offset;
}

struct flock MakeLock(short type, uint64_t offset, uint64_t count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

// A lock held elsewhere may be reported as either EAGAIN or EACCES, so both mean conflict rather
// than failure.
bool IsConflict(int error) { return error == EAGAIN || error == EACCES; }

}  // namespace

void TMRVByteLocks::Attach(int fd, bool readOnly) {
  FFd = fd;
  FReadOnly = readOnly;
}

TMRVLockResult TMRVByteLocks::SetLock(short type, uint64_t offset, uint64_t count, int& error) const {
  if (!RangeFits(offset, count)) {
    error = EINVAL;
    return TMRVLockResult::lrFailed;
  }
  struct flock fl = MakeLock(type, offset, count);
  int rc;
  // Only a set interrupted by a signal is retried; F_OFD_SETLK never waits for the lock itself.
  do {
    rc = ::fcntl(FFd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return TMRVLockResult::lrDone;
  error = errno;
  return IsConflict(error) ? TMRVLockResult::lrConflict : TMRVLockResult::lrFailed;
}

TMRVLockResult TMRVByteLocks::ProbeOther(int fd, uint64_t offset, uint64_t count, int& error) {
  if (!RangeFits(offset, count)) {
    error = EINVAL;
    return TMRVLockResult::lrFailed;
  }
  // An exclusive request conflicts with any lock of another description; the
  // locks of this description never count.
  struct flock fl = MakeLock(F_WRLCK, offset, count);
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_GETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = errno;
    return TMRVLockResult::lrFailed;
  }
  // The get rewrites l_type to F_UNLCK when nothing would block the write lock, so any other value
  // means another description holds a byte of the range.
  return fl.l_type == F_UNLCK ? TMRVLockResult::lrDone : TMRVLockResult::lrConflict;
}

TMRVLockResult TMRVByteLocks::ProbeOtherWriter(int fd, int& error) { return ProbeOther(fd, kWriterMarker, 1, error); }

// Half-open test: a held range at offset 10 with count 10 covers [10,20); a query at 19 for 5
// overlaps, one at 20 for 5 does not.
bool TMRVByteLocks::Overlaps(uint64_t offset, uint64_t count) const {
  return std::any_of(FHeld.begin(), FHeld.end(), [&](const TRange& r) {
    return offset < r.Offset + r.Count && r.Offset < offset + count;
  });
}

TMRVLockResult TMRVByteLocks::AcquireShareMode(TMRVAccessMode access, TMRVShareMode share, int& error) {
  const bool writer = access == TMRVAccessMode::amReadWrite;
  const bool exclusive = share == TMRVShareMode::smExclusive;
  const bool denyWrite = share == TMRVShareMode::smShareDenyWrite;

  // First every marker of this handle, then the checks (see the unit comment).
  TMRVLockResult r = SetLock(F_RDLCK, kOpenMarker, 1, error);
  if (r == TMRVLockResult::lrDone && writer) r = SetLock(F_RDLCK, kWriterMarker, 1, error);
  if (r == TMRVLockResult::lrDone && exclusive) r = SetLock(F_RDLCK, kExclusiveMarker, 1, error);
  if (r == TMRVLockResult::lrDone && denyWrite) r = SetLock(F_RDLCK, kDenyWriteMarker, 1, error);

  auto check = [&](bool needed, uint64_t marker) {
    if (r == TMRVLockResult::lrDone && needed) r = ProbeOther(FFd, marker, 1, error);
  };
  // Each check runs only while r is still lrDone, so the first clash or error decides the result
  // and later probes are skipped.
  check(true, kExclusiveMarker);  // someone holds the file exclusively
  check(exclusive, kOpenMarker);  // we want it alone, but others have it open
  check(writer, kDenyWriteMarker);
  check(denyWrite, kWriterMarker);

  // A clash from a marker or a probe is reported as EBUSY; a failure keeps the system's error.
  if (r == TMRVLockResult::lrConflict) error = EBUSY;
  if (r != TMRVLockResult::lrDone) {
    int ignored = 0;
    SetLock(F_UNLCK, kOpenMarker, kMarkerCount, ignored);
  }
  return r;
}

TMRVLockResult TMRVByteLocks::Lock(uint64_t offset, uint64_t count, int& error) {
  // Overlap with a range this handle already holds is refused here, before any system call,
  // because the system merges locks of one description without complaint.
  if (count == 0 || Overlaps(offset, count)) {
    error = EAGAIN;
    return TMRVLockResult::lrConflict;
  }
  // A read-only descriptor cannot take write locks, so it takes a shared one; only a lock that
  // succeeded is registered.
  const TMRVLockResult r = SetLock(FReadOnly ? F_RDLCK : F_WRLCK, offset, count, error);
  if (r == TMRVLockResult::lrDone) FHeld.push_back({offset, count});
  return r;
}

TMRVLockResult TMRVByteLocks::Unlock(uint64_t offset, uint64_t count, int& error) {
  auto it = std::find_if(FHeld.begin(), FHeld.end(),
                         [&](const TRange& r) { return r.Offset == offset && r.Count == count; });
  // A range not registered exactly, such as part of a held range, is refused with EINVAL; if the
  // system unlock fails, the range stays registered.
  if (it == FHeld.end()) {
    error = EINVAL;
    return TMRVLockResult::lrConflict;
  }
  const TMRVLockResult r = SetLock(F_UNLCK, offset, count, error);
  if (r == TMRVLockResult::lrDone) FHeld.erase(it);
  return r;
}

TMRVLockResult TMRVByteLocks::Probe(uint64_t offset, uint64_t count, int& error) const {
  // A count of 0 is free, and a range overlapping this handle's own locks answers locked without
  // asking the system, which would ignore them.
  if (count == 0) return TMRVLockResult::lrDone;
  if (Overlaps(offset, count)) return TMRVLockResult::lrConflict;
  return ProbeOther(FFd, offset, count, error);
}

// A share-mode failure does not stop the ranges from being taken again; the error value is
// discarded, and each range that cannot be locked leaves the registry.
bool TMRVByteLocks::Reacquire(int fd, bool readOnly, TMRVAccessMode access, TMRVShareMode share) {
  Attach(fd, readOnly);
  int error = 0;
  bool all = AcquireShareMode(access, share, error) == TMRVLockResult::lrDone;
  TRanges kept;
  for (const TRange& r : FHeld) {
    if (SetLock(readOnly ? F_RDLCK : F_WRLCK, r.Offset, r.Count, error) == TMRVLockResult::lrDone) {
      kept.push_back(r);
    } else {
      all = false;
    }
  }
  FHeld.swap(kept);
  return all;
}

}  // namespace veltrane
