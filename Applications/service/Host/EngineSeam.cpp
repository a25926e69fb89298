// Stand-in for the communication engine until it exists: it marks the
// service as running and opens the store in service mode, nothing more.
// The engine's own implementation of CreateServiceEngine replaces this file.
#include <memory>

#include "DataStore.h"
#include "Engine.h"
#include "GlobalMutex.h"

namespace {

class CEngineSeam final : public IServiceEngine {
 public:
  CEngineSeam() : mutex_(CDataStore::STORE_NAME_W) {
    if (mutex_.IsOwner()) store_ = std::make_unique<CDataStore>(true);
  }
  // The store goes before the mutex that says the service runs.
  ~CEngineSeam() override { store_.reset(); }

  bool IsComplete() const override { return mutex_.IsOwner() && store_ && store_->IsOpen(); }

 private:
  CGlobalMutex mutex_;
  std::unique_ptr<CDataStore> store_;
};

}  // namespace

std::unique_ptr<IServiceEngine> CreateServiceEngine() { return std::make_unique<CEngineSeam>(); }
