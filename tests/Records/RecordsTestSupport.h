#pragma once
// Builders of hand-made station bytes and a private log for the records' tests.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "Tracer.h"

namespace RecordsTest {

// Writes digits into a buffer as a nibble stream: nibble 2k is the low
// nibble of byte k, nibble 2k+1 its high nibble.
inline void PutNibbles(unsigned char* buffer, unsigned firstNibble, std::initializer_list<int> digits) {
  unsigned n = firstNibble;
  for (int d : digits) {
    unsigned char& b = buffer[n / 2];
    if (n % 2 == 0) b = static_cast<unsigned char>((b & 0xF0) | (d & 0x0F));
    else b = static_cast<unsigned char>((b & 0x0F) | ((d & 0x0F) << 4));
    ++n;
  }
}

// A temporary folder of the test's own, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "records-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    m_Path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_Path, ec);
  }
  const std::filesystem::path& Path() const { return m_Path; }

 private:
  std::filesystem::path m_Path;
};

// Routes the process log into a temporary file at the given level.
class LogCapture {
 public:
  explicit LogCapture(int level) {
    Tracer::Instance().SetFile(m_Dir.Path() / "records.log");
    Tracer::Instance().SetLevel(level);
  }
  ~LogCapture() {
    Tracer::Instance().SetLevel(0);
    Tracer::Instance().SetFile({});
  }
  std::string Text() const {
    std::ifstream in(m_Dir.Path() / "records.log", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  TempDir m_Dir;
};

}  // namespace RecordsTest
