// The registered engine of the client components and its placeholder.
#include "client/MRVClientEngine.h"

#include <mutex>

#include "base/MRVExcept.h"

namespace veltrane {

namespace {

// Stands in for the engine until the engine registers itself: every request
// raises EngineNotAvailable naming the operation. (A registrar object in the
// static library would not be linked in unless referenced, so the engine's
// implementation is best installed from here once it exists.)
class TMRVUnavailableEngine final : public TMRVClientEngine {
 public:
  std::unique_ptr<TMRVEngineConnection> CreateConnection(const TMRVConnectionSettings&) override {
    MRVRaise(errors::EngineNotAvailable, "open or create a database file");
  }
  std::unique_ptr<TMRVEngineStatement> CreateStatement() override {
    MRVRaise(errors::EngineNotAvailable, "run SQL statements");
  }
};

std::mutex GEngineLock;
TMRVUnavailableEngine GUnavailable;
std::unique_ptr<TMRVClientEngine> GEngine;

}  // namespace

TMRVClientEngine& MRVClientEngine() {
  std::lock_guard lock(GEngineLock);
  return GEngine ? *GEngine : static_cast<TMRVClientEngine&>(GUnavailable);
}

std::unique_ptr<TMRVClientEngine> MRVSetClientEngine(std::unique_ptr<TMRVClientEngine> engine) {
  std::lock_guard lock(GEngineLock);
  std::swap(GEngine, engine);
  return engine;
}

}  // namespace veltrane
