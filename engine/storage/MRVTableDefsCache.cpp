/*
 * Keeps recently used table definition entries by table ID in least-recently-used order, bounded
 * both by entry count and by an approximate byte cost. FUse lists IDs with the most recent first,
 * and each slot keeps its iterator into FUse so that touching or erasing it costs no search. Find
 * drops an entry whose files or metadata stamp no longer match the table list.
 */
#include "storage/MRVTableDefsCache.h"

#include <utility>

namespace veltrane {

bool TMRVTableDefsEntry::SameFiles(const TMRVTableListItem& item) const {
  return TableID == item.TableID && MetaDataFilePageNo == item.MetaDataFilePageNo &&
         MostUpdatedFilePageNo == item.MostUpdatedFilePageNo && LocksFilePageNo == item.LocksFilePageNo &&
         Locks.StartPageNo == item.LocksFilePageNo;
}

TMRVTableDefsCache::TMRVTableDefsCache(size_t maxEntries, size_t maxBytes)
    : FMaxEntries(maxEntries), FMaxBytes(maxBytes) {}

size_t TMRVTableDefsCache::Cost(const TMRVTableDefsEntry& entry) {
  // An estimate: the struct, the metadata bytes and one int32 per locks page.
  return sizeof(TMRVTableDefsEntry) + entry.Metadata.size() + entry.Locks.Pages.size() * sizeof(int32_t);
}

void TMRVTableDefsCache::Erase(std::unordered_map<int32_t, TSlot>::iterator it) {
  FBytes -= Cost(*it->second.Entry);
  FUse.erase(it->second.Use);
  FEntries.erase(it);
}

std::shared_ptr<const TMRVTableDefsEntry> TMRVTableDefsCache::Find(const TMRVTableListItem& item,
                                                                   const TMRVInternalFileStamp& stamp) {
  const auto it = FEntries.find(item.TableID);
  if (it == FEntries.end()) return nullptr;
  const TMRVTableDefsEntry& entry = *it->second.Entry;
  // A stale entry is erased rather than returned, so the caller rebuilds it.
  if (!entry.SameFiles(item) || !(entry.MetadataStamp == stamp)) {
    Erase(it);
    return nullptr;
  }
  // Moves the ID to the front without invalidating the iterators held by slots.
  FUse.splice(FUse.begin(), FUse, it->second.Use);
  ++FHits;
  return it->second.Entry;
}

void TMRVTableDefsCache::Store(std::shared_ptr<const TMRVTableDefsEntry> entry) {
  if (!entry) return;
  Forget(entry->TableID);
  const size_t cost = Cost(*entry);
  // An entry too large for the budget, or a cache of zero capacity, stores nothing, but the old
  // entry stays forgotten.
  if (cost > FMaxBytes || FMaxEntries == 0) return;
  // Evicts from the least recently used end until both limits leave room.
  while (!FEntries.empty() && (FEntries.size() >= FMaxEntries || FBytes + cost > FMaxBytes)) {
    Erase(FEntries.find(FUse.back()));
  }
  const int32_t id = entry->TableID;
  FUse.push_front(id);
  FEntries.emplace(id, TSlot{std::move(entry), FUse.begin()});
  FBytes += cost;
}

void TMRVTableDefsCache::Forget(int32_t tableID) {
  const auto it = FEntries.find(tableID);
  if (it != FEntries.end()) Erase(it);
}

void TMRVTableDefsCache::Clear() {
  FEntries.clear();
  FUse.clear();
  FBytes = 0;
}

}  // namespace veltrane
