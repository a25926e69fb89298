#pragma once
// Every test runs in a folder of its own with HOME and the XDG folders
// pointing into it, and with a known locale environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/FileText.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"

using testsupport::ScopedEnv;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("settings-test");
    root_ = folder_->Path();
    Set("HOME", root_);
    Set("XDG_DATA_HOME", root_ / "data");
    Set("XDG_CONFIG_HOME", root_ / "config");
    Set("XDG_DOCUMENTS_DIR", root_ / "Documents");
    env_.push_back(std::make_unique<ScopedEnv>("LC_ALL", nullptr));
    env_.push_back(std::make_unique<ScopedEnv>("LC_NUMERIC", nullptr));
    env_.push_back(std::make_unique<ScopedEnv>("LANG", "C.UTF-8"));
  }
  void TearDown() override {
    env_.clear();
    folder_.reset();
  }
  void Set(const char* name, const std::filesystem::path& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }

  static std::string ReadFile(const std::filesystem::path& path) { return testsupport::ReadFile(path); }
  // Makes the folders on the way.
  static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    testsupport::WriteFile(path, bytes);
  }
  // Runs xmllint --noout on the file; true when it accepts it.
  static bool XmllintAccepts(const std::filesystem::path& path) {
    const std::string command = "xmllint --noout '" + path.string() + "' 2>&1";
    return std::system(command.c_str()) == 0;
  }

  std::optional<testsupport::TempFolder> folder_;
  std::filesystem::path root_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};
