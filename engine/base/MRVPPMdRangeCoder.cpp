/*
 * Out-of-line parts of the PPMd range decoder: reading the starting bytes and raising the
 * damaged-data error.
 */
#include "base/MRVPPMdRangeCoder.h"

#include "base/MRVExcept.h"
#include "base/MRVPPMdErrors.h"

namespace veltrane {

TMRVPPMdRangeDecoder::TMRVPPMdRangeDecoder(std::span<const uint8_t> in) : FIn(in) {
  // The first byte read lands in the top eight bits.
  for (int i = 0; i < 4; ++i) FCode = (FCode << 8) | NextByte();
}

void TMRVPPMdRangeDecoder::RaiseDamaged() { throw EMRVException(errors::PPMdDataDamaged); }

}  // namespace veltrane
