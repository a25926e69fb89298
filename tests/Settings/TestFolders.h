#pragma once
// Every test runs in a folder of its own with HOME and the XDG folders
// pointing into it, and with a known locale environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() { if (had_) ::setenv(name_.c_str(), old_.c_str(), 1); else ::unsetenv(name_.c_str()); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "settings-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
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
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Set(const char* name, const std::filesystem::path& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // Runs xmllint --noout on the file; true when it accepts it.
  static bool XmllintAccepts(const std::filesystem::path& path) {
    const std::string command = "xmllint --noout '" + path.string() + "' 2>&1";
    return std::system(command.c_str()) == 0;
  }

  std::filesystem::path root_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};
