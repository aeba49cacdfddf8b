/*
 * Raises StreamReadPastEnd when a read of count bytes would pass the end of the data.
 */
#include "storage/MRVByteStream.h"

#include "storage/MRVExcept.h"

namespace veltrane {

void TMRVByteReader::Need(size_t count) const {
  if (count > FData.size() - FPos) MRVRaise(errors::StreamReadPastEnd, count, FPos, FData.size());
}

}  // namespace veltrane
