/*
 * Keeps the queue as a ring of kDepth slots starting at FFirst, with every field shared with the
 * thread guarded by FMutex. FNext counts how many of the oldest FCount slots the thread has
 * already claimed. The thread is started by the first request that gets a buffer. It waits on
 * FWake, marks the next slot Reading, reads with the mutex released, then marks the slot Read or
 * Failed and signals FDone. Callers remove slots only through PopLocked, which waits on FDone
 * while the front slot is Reading, so a slot and its buffer are never reused during a read.
 */
#include "base/MRVBackgroundReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <span>
#include <utility>

#include "base/MRVFileIO.h"

namespace veltrane {

// Dropping first waits for any read under way and closes every duplicate descriptor. Only then is
// the thread told to stop, and it is joined outside the lock so that it can take the mutex to see
// FStop.
TMRVBackgroundReader::~TMRVBackgroundReader() {
  {
    std::unique_lock lock(FMutex);
    DropLocked(lock);
    FStop = true;
  }
  FWake.notify_one();
  if (FThread.joinable()) FThread.join();
}

bool TMRVBackgroundReader::Request(int fd, uint64_t offset, size_t size, uint64_t tag) {
  std::unique_lock lock(FMutex);
  // A full ring refuses at once. Otherwise the slot FCount places after the oldest is the first
  // free one.
  if (fd < 0 || size == 0 || FCount == kDepth) return false;
  TSlot& slot = Slot(FCount);
  try {
    // A slot keeps its buffer across requests and replaces it only when it is too small, so after
    // a few reads of one run size no allocation happens.
    if (slot.Buffer.Size() < size) slot.Buffer = TMRVMemoryBlock(size, false);
    if (!FThread.joinable()) FThread = std::thread([this] { Work(); });
  } catch (const std::exception&) {
    return false;
  }
  // The duplicate belongs to the slot until PopLocked closes it.
  slot.Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (slot.Fd < 0) return false;
  slot.State = TState::Queued;
  slot.Offset = offset;
  slot.Size = size;
  slot.Tag = tag;
  ++FCount;
  lock.unlock();
  FWake.notify_one();
  return true;
}

int32_t TMRVBackgroundReader::Pending() {
  std::lock_guard lock(FMutex);
  return FCount;
}

TMRVReadAheadTake TMRVBackgroundReader::Take(uint64_t offset, size_t size, uint64_t tag, TMRVMemoryBlock& into) {
  std::unique_lock lock(FMutex);
  if (FCount == 0) return TMRVReadAheadTake::rtRefused;
  TSlot& slot = Slot(0);
  if (slot.Offset != offset || slot.Size != size || slot.Tag != tag) {
    DropLocked(lock);
    return TMRVReadAheadTake::rtRefused;
  }
  // The thread claims slots in order, so a queued oldest slot means it has claimed none (FNext is
  // 0). Withdrawing it therefore leaves the later slots queued.
  if (slot.State == TState::Queued) {
    PopLocked(lock);
    return TMRVReadAheadTake::rtNotStarted;
  }
  // Here the slot is either Reading or already finished, and the wait ends once the thread sets
  // Read or Failed.
  FDone.wait(lock, [&] { return slot.State == TState::Read || slot.State == TState::Failed; });
  if (slot.State != TState::Read) {
    DropLocked(lock);
    return TMRVReadAheadTake::rtRefused;
  }
  // The caller's old block goes into the freed slot, where a later request reuses it.
  std::swap(slot.Buffer, into);
  PopLocked(lock);
  return TMRVReadAheadTake::rtTaken;
}

void TMRVBackgroundReader::Drop() {
  std::unique_lock lock(FMutex);
  DropLocked(lock);
}

void TMRVBackgroundReader::WaitUntilRead() {
  std::unique_lock lock(FMutex);
  // Slots are claimed in order, so once all are claimed and the newest is no longer Reading, every
  // earlier one has finished too.
  FDone.wait(lock, [this] { return FNext == FCount && (FCount == 0 || Slot(FCount - 1).State != TState::Reading); });
}

void TMRVBackgroundReader::PopLocked(std::unique_lock<std::mutex>& lock) {
  TSlot& slot = Slot(0);
  FDone.wait(lock, [&] { return slot.State != TState::Reading; });
  if (slot.Fd >= 0) ::close(slot.Fd);
  slot.Fd = -1;
  // A request the thread had not come to yet is simply withdrawn.
  if (FNext > 0) --FNext;
  FFirst = (FFirst + 1) % kDepth;
  --FCount;
}

void TMRVBackgroundReader::DropLocked(std::unique_lock<std::mutex>& lock) {
  while (FCount > 0) PopLocked(lock);
}

void TMRVBackgroundReader::Work() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FWake.wait(lock, [this] { return FStop || FNext < FCount; });
    if (FStop) return;
    // This reference stays valid with the lock released, because no caller pops a slot that is
    // Reading.
    TSlot& slot = Slot(FNext++);
    slot.State = TState::Reading;
    const int fd = slot.Fd;
    // The buffer may be larger than the request, so only its first Size bytes are read into. The
    // target, descriptor and offset are copied while the lock is held.
    const std::span<uint8_t> target = slot.Buffer.Span().first(slot.Size);
    const uint64_t offset = slot.Offset;
    lock.unlock();
    size_t done = 0;
    const bool read = MRVReadAt(fd, target, offset, done) && done == target.size();
    lock.lock();
    slot.State = read ? TState::Read : TState::Failed;
    FDone.notify_all();
  }
}

}  // namespace veltrane
