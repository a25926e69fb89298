#pragma once
// Sends the process log to a file of the test's for the scope; afterwards
// the log is off and has no file. Needs TesselBase.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Support/TempFolder.h"
#include "Tracer.h"

namespace testsupport {

class LogCapture {
 public:
  // Into a temporary folder of its own.
  explicit LogCapture(int level = Tracer::LEVEL_DETAIL) : own_(std::in_place, "log-capture") {
    Start(own_->Path() / "test.log", level);
  }
  explicit LogCapture(const std::filesystem::path& file, int level = Tracer::LEVEL_DETAIL) { Start(file, level); }
  ~LogCapture() {
    Tracer::Instance().SetLevel(Tracer::LEVEL_NONE);
    Tracer::Instance().SetFile(std::filesystem::path());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::filesystem::path& File() const { return file_; }

  std::string Text() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The lines that hold anything, without their CR.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }
  // Overlapping occurrences count each.
  std::size_t Count(const std::string& text) const {
    const std::string log = Text();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

 private:
  void Start(const std::filesystem::path& file, int level) {
    file_ = file;
    Tracer::Instance().SetFile(file_);
    Tracer::Instance().SetLevel(level);
  }

  std::optional<TempFolder> own_;
  std::filesystem::path file_;
};

}  // namespace testsupport
