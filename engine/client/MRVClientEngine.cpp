// The registered engine of the client components; the engine of local
// sessions until another one is registered.
#include "client/MRVClientEngine.h"

#include <mutex>

#include "client/MRVLocalConnection.h"

namespace veltrane {

namespace {

std::mutex GEngineLock;
std::unique_ptr<TMRVClientEngine> GEngine;

}  // namespace

TMRVClientEngine& MRVClientEngine() {
  std::lock_guard lock(GEngineLock);
  return GEngine ? *GEngine : MRVLocalClientEngine();
}

std::unique_ptr<TMRVClientEngine> MRVSetClientEngine(std::unique_ptr<TMRVClientEngine> engine) {
  std::lock_guard lock(GEngineLock);
  std::swap(GEngine, engine);
  return engine;
}

}  // namespace veltrane
