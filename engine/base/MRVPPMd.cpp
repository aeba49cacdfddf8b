#include "base/MRVPPMd.h"

#include <algorithm>

#include "base/MRVExcept.h"
#include "base/MRVPPMdErrors.h"
#include "base/MRVPPMdModel.h"

namespace veltrane {

namespace {

uint32_t CheckedModelMemory(int order, int memoryMB) {
  if (order < kMRVPPMdMinOrder || order > kMRVPPMdMaxOrder) throw EMRVException(errors::PPMdInvalidOrder, {order});
  if (memoryMB < kMRVPPMdMinMemoryMB || memoryMB > kMRVPPMdMaxMemoryMB)
    throw EMRVException(errors::PPMdInvalidMemory, {memoryMB});
  return static_cast<uint32_t>(memoryMB) << 20;
}

}  // namespace

std::vector<uint8_t> MRVPPMdCompress(std::span<const uint8_t> input, int order, int memoryMB) {
  TMRVPPMdModel model(order, CheckedModelMemory(order, memoryMB));
  std::vector<uint8_t> out;
  out.reserve(input.size() / 2 + 16);
  TMRVPPMdRangeEncoder rc(out);
  for (uint8_t c : input) model.EncodeSymbol(rc, c);
  // The end marker is in no context, so it escapes out of every one.
  if (model.EncodeSymbol(rc, -1)) throw EMRVException(errors::PPMdModelDamaged);
  rc.Flush();
  return out;
}

std::vector<uint8_t> MRVPPMdDecompress(std::span<const uint8_t> input, size_t outputSize, int order, int memoryMB) {
  TMRVPPMdModel model(order, CheckedModelMemory(order, memoryMB));
  TMRVPPMdRangeDecoder rc(input);
  // The buffer grows with the decoded data, so that a size that the coded data
  // cannot reach fails as damaged before it is allocated.
  std::vector<uint8_t> out;
  out.reserve(std::min(outputSize, input.size() * 16 + 65536));
  while (out.size() < outputSize) {
    const int c = model.DecodeSymbol(rc);
    if (c < 0) throw EMRVException(errors::PPMdDataDamaged);
    out.push_back(static_cast<uint8_t>(c));
  }
  if (model.DecodeSymbol(rc) >= 0) throw EMRVException(errors::PPMdDataDamaged);
  return out;
}

}  // namespace veltrane
