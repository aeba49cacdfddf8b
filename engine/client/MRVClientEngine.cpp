// The registered engine of the client components; the engine of local
// sessions until another one is registered.
#include "client/MRVClientEngine.h"

#include <mutex>

#include "client/MRVLocalConnection.h"

namespace veltrane {

namespace {

std::mutex GEngineLock;
std::unique_ptr<TMRVClientEngine> GEngine;
uint64_t GEngineGeneration = 0;

}  // namespace

TMRVClientEngine& MRVClientEngine() {
  std::lock_guard lock(GEngineLock);
  return GEngine ? *GEngine : MRVLocalClientEngine();
}

std::unique_ptr<TMRVClientEngine> MRVSetClientEngine(std::unique_ptr<TMRVClientEngine> engine) {
  std::lock_guard lock(GEngineLock);
  std::swap(GEngine, engine);
  ++GEngineGeneration;
  return engine;
}

uint64_t MRVClientEngineGeneration() {
  std::lock_guard lock(GEngineLock);
  return GEngineGeneration;
}

}  // namespace veltrane
