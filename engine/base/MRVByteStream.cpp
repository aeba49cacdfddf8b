/*
 * Raises the engine errors for a write past the writer's limit or a failed allocation, and for a
 * read past the reader's end.
 */
#include "base/MRVByteStream.h"

#include <new>
#include <stdexcept>

#include "base/MRVExcept.h"

namespace veltrane {

size_t TMRVByteWriter::GrowChecked(size_t count) {
  const size_t at = FOut.size();
  // The test is at > FLimit - count so that at + count never wraps: with limit 100, at 90 and
  // count 20 it raises, since 90 > 80.
  if (count > FLimit || at > FLimit - count) MRVRaise(*FError, at, at, count, 0);
  try {
    FOut.resize(at + count);
  } catch (const std::bad_alloc&) {
    MRVRaise(*FError, at, at, count, 0);
  } catch (const std::length_error&) {
    MRVRaise(*FError, at, at, count, 0);
  }
  return at;
}

void TMRVByteReader::RaiseShortRead(size_t count) const {
  if (FError) MRVRaise(*FError, FPos, FData.size(), count, FData.size() - FPos);
  MRVRaise(errors::StreamReadPastEnd, count, FPos, FData.size());
}

}  // namespace veltrane
