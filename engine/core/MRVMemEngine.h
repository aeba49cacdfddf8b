// Memory storage: the page manager of memory tables. Its pages live in
// buffers of its own, one per page number ever used; a released number keeps
// its buffer for the next page that receives it. Cached pages work on those
// buffers directly; a page that had to take a buffer of its own (a B-tree page
// enlarged while it splits) is copied back when its session commits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/MRVBitsArray.h"
#include "storage/MRVMemory.h"
#include "storage/MRVPageManager.h"

namespace veltrane {

inline constexpr uint16_t kMemoryPageSize = 4096;

class TMRVMemoryPageManager : public TMRVPageManager {
 public:
  // Memory pages carry no page header. Another page size serves tests that
  // need small pages.
  explicit TMRVMemoryPageManager(uint16_t pageSize = kMemoryPageSize);

  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  int32_t LastAllocatedPageNo() const { return FLastAllocatedPageNo; }
  bool IsPageAllocated(int32_t pageNo) const;

  // Stream form: allocated page count (Int32), last allocated page number
  // (Int32), allocation step (Int32), page size (UInt16), page header size
  // (UInt16), pages in use (Int32), the allocation map as a bits array, then
  // the allocated page count of pages of page size bytes. Loading replaces
  // every page; the cache must hold no uncommitted change.
  void SaveToStream(TMRVByteWriter& stream) override;
  void LoadFromStream(TMRVByteReader& stream) override;

 protected:
  void InternalAddPage(TMRVPage& page) override;
  void InternalRemovePage(int32_t pageNo) override;
  bool InternalReadPage(TMRVPage& page) override;
  void InternalWritePage(TMRVPage& page) override;

 private:
  int32_t LowestFreePageNo() const;
  void GrowMap(int32_t pageNo);
  void GrowBuffers(int32_t pageNo);

  TMRVBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  int32_t FAllocateBy = 50;
  int32_t FLastAllocatedPageNo = -1;
  std::vector<TMRVMemoryBlock, TMRVAllocator<TMRVMemoryBlock>> FDataPtrs;
};

}  // namespace veltrane
