#include "core/MRVMemEngine.h"

#include <algorithm>
#include <cstring>

#include "storage/MRVByteStream.h"
#include "storage/MRVExcept.h"

namespace veltrane {

TMRVMemoryPageManager::TMRVMemoryPageManager(uint16_t pageSize) : TMRVPageManager(pageSize, 0) {}

bool TMRVMemoryPageManager::IsPageAllocated(int32_t pageNo) const {
  return pageNo >= 0 && pageNo < FAllocatedPageCount && FAllocatedPageMap.GetBit(pageNo);
}

int32_t TMRVMemoryPageManager::LowestFreePageNo() const {
  const uint8_t* bytes = FAllocatedPageMap.Bytes();
  const int32_t byteCount = (FAllocatedPageCount + 7) / 8;
  for (int32_t i = 0; i < byteCount; ++i) {
    if (bytes[i] == 0xFF) continue;
    for (int32_t bit = 0; bit < 8; ++bit) {
      const int32_t pageNo = i * 8 + bit;
      if (pageNo >= FAllocatedPageCount) return -1;
      if (((bytes[i] >> bit) & 1) == 0) return pageNo;
    }
  }
  return -1;
}

void TMRVMemoryPageManager::GrowMap(int32_t pageNo) {
  if (pageNo < FAllocatedPageCount) return;
  FAllocatedPageCount = std::max(pageNo + 1, FAllocatedPageCount + FAllocateBy);
  FAllocatedPageMap.SetSize(FAllocatedPageCount);
}

void TMRVMemoryPageManager::GrowBuffers(int32_t pageNo) {
  const size_t have = FDataPtrs.size();
  if (static_cast<size_t>(pageNo) < have) return;
  const size_t want = std::max(static_cast<size_t>(pageNo) + 1, have + static_cast<size_t>(FAllocateBy));
  FDataPtrs.reserve(want);
  while (FDataPtrs.size() < want) FDataPtrs.emplace_back(PageSize());
}

void TMRVMemoryPageManager::InternalAddPage(TMRVPage& page) {
  int32_t pageNo = LowestFreePageNo();
  if (pageNo < 0) pageNo = FLastAllocatedPageNo < 0 ? 0 : FLastAllocatedPageNo + 1;
  GrowMap(pageNo);
  if (FAllocatedPageMap.GetBit(pageNo)) MRVRaise(errors::MemPageAllocationNotReleased);
  GrowBuffers(pageNo);
  FAllocatedPageMap.SetBit(pageNo, true);
  ++FPageCount;
  FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, pageNo);
  TMRVMemoryBlock& buffer = FDataPtrs[static_cast<size_t>(pageNo)];
  // A reused number starts as clean as a new one.
  std::memset(buffer.Data(), 0, buffer.Size());
  page.SetPageNo(pageNo);
  page.SetBorrowedBuffer(buffer.Data());
}

void TMRVMemoryPageManager::InternalRemovePage(int32_t pageNo) {
  if (!IsPageAllocated(pageNo)) return;
  FAllocatedPageMap.SetBit(pageNo, false);
  --FPageCount;
}

bool TMRVMemoryPageManager::InternalReadPage(TMRVPage& page) {
  if (!IsPageAllocated(page.PageNo())) MRVRaise(errors::MemPageReadUnallocated);
  page.SetBorrowedBuffer(FDataPtrs[static_cast<size_t>(page.PageNo())].Data());
  return true;
}

void TMRVMemoryPageManager::InternalWritePage(TMRVPage& page) {
  if (!IsPageAllocated(page.PageNo())) MRVRaise(errors::MemPageWriteUnallocated);
  if (!page.OwnBuffer()) return;  // the page works on the stored buffer itself
  std::memcpy(FDataPtrs[static_cast<size_t>(page.PageNo())].Data(), page.Buffer(), PageSize());
}

void TMRVMemoryPageManager::SaveToStream(TMRVByteWriter& stream) {
  const size_t previousLimit = stream.Limit();
  const TMRVErrorDef* previousError = stream.ShortWriteError();
  stream.SetLimit(previousLimit, &errors::MemPageStreamWrite);
  stream.Write<int32_t>(FAllocatedPageCount);
  stream.Write<int32_t>(FLastAllocatedPageNo);
  stream.Write<int32_t>(FAllocateBy);
  stream.Write<uint16_t>(PageSize());
  stream.Write<uint16_t>(PageHeaderSize());
  stream.Write<int32_t>(FPageCount);
  FAllocatedPageMap.SaveToStream(stream);
  for (int32_t i = 0; i < FAllocatedPageCount; ++i) {
    if (static_cast<size_t>(i) < FDataPtrs.size()) {
      stream.WriteBytes(FDataPtrs[static_cast<size_t>(i)].Span());
    } else {
      stream.WriteZeros(PageSize());
    }
  }
  stream.SetLimit(previousLimit, previousError);
}

void TMRVMemoryPageManager::LoadFromStream(TMRVByteReader& stream) {
  const TMRVErrorDef* previousError = stream.ShortReadError();
  stream.SetShortReadError(&errors::MemPageStreamRead);
  try {
    const int32_t allocated = stream.Read<int32_t>();
    const int32_t lastAllocated = stream.Read<int32_t>();
    const int32_t allocateBy = stream.Read<int32_t>();
    const uint16_t pageSize = stream.Read<uint16_t>();
    const uint16_t headerSize = stream.Read<uint16_t>();
    const int32_t pageCount = stream.Read<int32_t>();
    if (allocated < 0 || pageSize == 0 || headerSize >= pageSize || allocateBy < 1 ||
        lastAllocated >= allocated || pageCount < 0 || pageCount > allocated) {
      MRVRaise(errors::MemPageStreamDamaged, "invalid header");
    }
    if (static_cast<uint64_t>(allocated) * pageSize > stream.Remaining()) {
      MRVRaise(errors::MemPageStreamDamaged, "pages missing");
    }
    TMRVBitsArray map;
    map.LoadFromStream(stream);
    if (map.GetSize() != allocated || map.GetNonZeroBitCount() != pageCount) {
      MRVRaise(errors::MemPageStreamDamaged, "allocation map does not match");
    }
    std::vector<TMRVMemoryBlock, TMRVAllocator<TMRVMemoryBlock>> buffers;
    buffers.reserve(static_cast<size_t>(allocated));
    for (int32_t i = 0; i < allocated; ++i) {
      TMRVMemoryBlock block(pageSize, false);
      const auto bytes = stream.ReadBytes(pageSize);
      std::memcpy(block.Data(), bytes.data(), pageSize);
      buffers.push_back(std::move(block));
    }
    FreeAllPages();  // raises while a session holds uncommitted pages
    SetPageGeometry(pageSize, headerSize);
    FAllocatedPageMap = std::move(map);
    FAllocatedPageCount = allocated;
    FLastAllocatedPageNo = lastAllocated;
    FAllocateBy = allocateBy;
    FPageCount = pageCount;
    FDataPtrs = std::move(buffers);
  } catch (...) {
    stream.SetShortReadError(previousError);
    throw;
  }
  stream.SetShortReadError(previousError);
}

}  // namespace veltrane
