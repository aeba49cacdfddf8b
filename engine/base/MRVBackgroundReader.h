// A reader of ranges of a file on a thread of its own: while the caller works
// through one run of a sequential read, the next runs are copied from the
// operating system beside it. Each range is read through a duplicate of the
// caller's descriptor, so the caller may close or reopen its own at any time;
// the bytes read are handed over by swapping buffers, never copied.
//
// Requests form a queue of at most kDepth, read and taken in the order they
// were made. The caller names each with a tag (for instance the file's change
// count) and takes the oldest only under the same tag, offset and size: a
// request made before the file changed is never taken after it. Calls come
// from one thread at a time; the object waits for a read under way before it
// goes.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/MRVMemory.h"

namespace veltrane {

// What became of the request a caller came to take.
enum class TMRVReadAheadTake : uint8_t {
  rtTaken,       // its bytes are the caller's
  rtNotStarted,  // the thread had not begun it: withdrawn, the caller reads
  rtRefused      // another request, or the read failed: all are dropped
};

class TMRVBackgroundReader {
 public:
  static constexpr int32_t kDepth = 3;

  TMRVBackgroundReader() = default;
  ~TMRVBackgroundReader();
  TMRVBackgroundReader(const TMRVBackgroundReader&) = delete;
  TMRVBackgroundReader& operator=(const TMRVBackgroundReader&) = delete;

  // Queues a read of `size` bytes at `offset` of the file `fd` refers to.
  // False when nothing was queued (the queue is full, or no duplicate
  // descriptor, thread or memory could be had): the caller reads itself.
  bool Request(int fd, uint64_t offset, size_t size, uint64_t tag);
  // How many requests are queued, read or being read.
  int32_t Pending();
  // Takes the oldest request when it is this one: waits for its read and
  // swaps its bytes into `into` (whose old block becomes a buffer of later
  // requests); the first `size` bytes of `into` are then the range. A read
  // the thread has not begun (it had no processor meanwhile) is withdrawn
  // rather than waited for, the later ones staying queued. Refused when the
  // oldest request is another one, or its read failed or came short (the
  // end of the file). Except when taken, `into` is left as it was.
  TMRVReadAheadTake Take(uint64_t offset, size_t size, uint64_t tag, TMRVMemoryBlock& into);
  // Waits for a read under way and forgets every request.
  void Drop();
  // Waits until the thread has read every request queued.
  void WaitUntilRead();

 private:
  enum class TState : uint8_t { Queued, Reading, Read, Failed };
  struct TSlot {
    TState State = TState::Queued;
    int Fd = -1;
    uint64_t Offset = 0;
    size_t Size = 0;
    uint64_t Tag = 0;
    // Written only by the thread while its read is under way, and only by
    // the caller otherwise.
    TMRVMemoryBlock Buffer;
  };
  void Work();
  TSlot& Slot(int32_t n) { return FSlots[static_cast<size_t>((FFirst + n) % kDepth)]; }
  // With the mutex held: forgets the oldest request (waiting while it is
  // read) and closes its descriptor.
  void PopLocked(std::unique_lock<std::mutex>& lock);
  void DropLocked(std::unique_lock<std::mutex>& lock);

  std::mutex FMutex;
  std::condition_variable FWake;  // a request or the end, for the thread
  std::condition_variable FDone;  // a read finished, for the caller
  std::thread FThread;
  bool FStop = false;
  std::array<TSlot, kDepth> FSlots;
  int32_t FFirst = 0;  // the oldest request's slot
  int32_t FCount = 0;  // requests in the queue
  int32_t FNext = 0;   // requests (from the oldest) already taken by the thread
};

}  // namespace veltrane
