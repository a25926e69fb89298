#pragma once
// A private machine-wide folder for a benchmark's store, removed at the end;
// the log stays off so it costs nothing.
#include <string>

#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

class StoreFolder {
 public:
  explicit StoreFolder(const char* name)
      : folder_(std::string("veldrane-") + name + "-bench"), common_("VELDRANE_COMMON_APPDATA", folder_.Path()) {
    Tracer::Instance().SetLevel(0);
  }

 private:
  testsupport::TempFolder folder_;
  testsupport::ScopedEnv common_;
};
