#pragma once
// A private machine-wide folder for a benchmark's store, removed at the end;
// the log stays off so it costs nothing.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Tracer.h"

class StoreFolder {
 public:
  explicit StoreFolder(const char* name) {
    std::string pattern = std::string("/tmp/veldrane-") + name + "-bench-XXXXXX";
    dir_ = mkdtemp(pattern.data());
    setenv("VELDRANE_COMMON_APPDATA", dir_.c_str(), 1);
    Tracer::Instance().SetLevel(0);
  }
  ~StoreFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StoreFolder(const StoreFolder&) = delete;
  StoreFolder& operator=(const StoreFolder&) = delete;

 private:
  std::filesystem::path dir_;
};
