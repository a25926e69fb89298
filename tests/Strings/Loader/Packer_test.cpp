/*
 * Runs the string packer as a separate program and judges it from outside, by exit code, error
 * text and the source file it writes. The fixture's Pack writes a table into a temporary folder,
 * starts the packer on it and collects the errors. One test feeds it broken tables, the other a
 * valid one whose output is searched for the expected blocks.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Support/FileText.h"
#include "Support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class StringPacker : public ::testing::Test {
 protected:
  // Runs the packer on one table holding text; returns its exit code.
  int Pack(const std::string& text, std::string* errors = nullptr) {
    testsupport::WriteFile(dir_ / "1033.txt", text);
    // The shell runs this line, so the paths are in single quotes to survive spaces; stderr goes
    // to a file to be read back afterwards.
    std::string command = std::string("'") + STRING_PACKER_PATH + "' '" + (dir_ / "out.cpp").string() + "' 1033='" +
                          (dir_ / "1033.txt").string() + "' 2>'" + (dir_ / "err.txt").string() + "'";
    int status = std::system(command.c_str());
    if (errors) *errors = testsupport::ReadFile(dir_ / "err.txt");
    // A packer ended by a signal gives -1, which no exit code from 0 to 255 can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::TempFolder folder_{"string-packer"};
  // Must stay below folder_, since members are initialised in order of declaration and this one
  // reads the folder's path.
  const fs::path dir_ = folder_.Path();
};

TEST_F(StringPacker, RefusesBrokenTables) {
  struct Case {
    const char* table;
    const char* message;
  } cases[] = {
      {"15 no tab\n", ":1: expected"},
      {"1x\ttext\n", "not a decimal number"},
      {"70000\ttext\n", "above 65535"},
      {"5\ta\n# comment\n5\tb\n", ":3: string number 5 appears twice"},
      {"5\tbad \\q escape\n", "unknown escape"},
      {"5\tends with \\\n", "backslash at end"},
      {"5\t\\u12\n", "four hexadecimal digits"},
      {"5\t\\uD800\n", "surrogate"},
      {"5\tbroken \xC3\n", "UTF-8"},
      {"5\toverlong \xC0\xAF\n", "invalid UTF-8"},
      {"5\tbeyond the plane \xF0\x9F\x98\x80\n", "Basic Multilingual Plane"},
  };
  for (const auto& c : cases) {
    std::string errors;
    EXPECT_EQ(Pack(c.table, &errors), 1) << c.table;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.table << " gave " << errors;
    // A refused table must leave no output, which a build could otherwise take for a finished one.
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp")) << c.table;
  }
}

TEST_F(StringPacker, WritesOnlyTheBlocksThatHoldStrings) {
  // The byte order mark, CRLF line ends, comment and blank line must all be accepted without
  // ending up in a string.
  ASSERT_EQ(Pack("\xEF\xBB\xBF# comment\r\n\r\n15\tA\r\n40\t\n"), 0);
  const std::string source = testsupport::ReadFile(dir_ / "out.cpp");
  // Block 1 with entry 15 = "A"; string 40 is empty, so block 3 is all zero lengths.
  EXPECT_NE(source.find("kBlock_1033_1[]"), std::string::npos);
  EXPECT_NE(source.find("0x0001, 0x0041"), std::string::npos);
  EXPECT_NE(source.find("kBlock_1033_3[]"), std::string::npos);
  // Block 2 would hold numbers 16 to 31, and the table has none of them.
  EXPECT_EQ(source.find("kBlock_1033_2[]"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "out.cpp.tmp"));
}

}  // namespace
