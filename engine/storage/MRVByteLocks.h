// Byte-range locks and share modes of one open file handle.
//
// Locks are open-file-description locks, so two handles conflict even inside
// one process and closing another descriptor of the file never drops them. A
// registry of the ranges this handle holds gives the locks their classic
// meaning: re-locking a range that overlaps a held one fails, unlocking a range
// that is not held fails, and probing a range this handle holds answers
// "locked". A read-only descriptor can only take shared locks; those still
// conflict with every lock another handle takes or probes.
//
// Share modes are emulated with shared locks on marker bytes far beyond any
// page. Every handle holds the "open" marker, handles with write access the
// "writer" marker, exclusive handles the "exclusive" marker and deny-write
// handles the "deny-write" marker. A handle first takes its markers and only
// then checks for the markers it must not meet, so of two handles opened at the
// same moment at least one sees the other.
#pragma once

#include <cstdint>
#include <vector>

#include "base/MRVMemory.h"

namespace veltrane {

enum class TMRVAccessMode : uint8_t { amReadOnly, amReadWrite };
enum class TMRVShareMode : uint8_t { smExclusive, smShareDenyNone, smShareDenyWrite };

// The outcome of a lock call: done, refused because another handle (or this
// one) holds the range, or failed with an operating-system error.
enum class TMRVLockResult : uint8_t { lrDone, lrConflict, lrFailed };

class TMRVByteLocks {
 public:
  // The first marker byte; the markers lie far beyond any page of a file.
  static constexpr uint64_t kMarkerBase = uint64_t{1} << 62;

  // Binds the registry to a descriptor. Held ranges stay registered.
  void Attach(int fd, bool readOnly);
  void Detach() { FFd = -1; }

  // Takes the markers of the modes and checks that no other handle's modes
  // exclude them. lrConflict: the modes clash with another handle's. On any
  // answer but lrDone no marker stays held.
  TMRVLockResult AcquireShareMode(TMRVAccessMode access, TMRVShareMode share, int& error);

  // Locks [offset, offset + count) without waiting. A count of 0 is a conflict.
  TMRVLockResult Lock(uint64_t offset, uint64_t count, int& error);
  // Unlocks exactly a range locked before; any other range is a conflict.
  TMRVLockResult Unlock(uint64_t offset, uint64_t count, int& error);
  // Whether any handle, this one included, holds a byte of the range.
  // lrDone: free, lrConflict: locked.
  TMRVLockResult Probe(uint64_t offset, uint64_t count, int& error) const;

  // After the descriptor was replaced: takes the share markers and every
  // registered range again. Ranges that cannot be taken leave the registry.
  // Answers whether everything was taken back.
  bool Reacquire(int fd, bool readOnly, TMRVAccessMode access, TMRVShareMode share);

  // Forgets every range (the descriptor was closed, which dropped them).
  void Clear() { FHeld.clear(); }
  size_t HeldCount() const { return FHeld.size(); }

  // Whether another handle holds any lock on the range of an open file,
  // judged from a descriptor that holds nothing there.
  static TMRVLockResult ProbeOther(int fd, uint64_t offset, uint64_t count, int& error);
  // Whether another handle with write access has the file open.
  static TMRVLockResult ProbeOtherWriter(int fd, int& error);

 private:
  struct TRange {
    uint64_t Offset;
    uint64_t Count;
  };

  TMRVLockResult SetLock(short type, uint64_t offset, uint64_t count, int& error) const;
  bool Overlaps(uint64_t offset, uint64_t count) const;

  int FFd = -1;
  bool FReadOnly = false;
  using TRanges = std::vector<TRange, TMRVAllocator<TRange>>;
  TRanges FHeld;
};

}  // namespace veltrane
