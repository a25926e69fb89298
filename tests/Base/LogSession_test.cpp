#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Platform/Process.h"
#include "TestSupport.h"
#include "Tracer.h"

namespace {

using basetest::CapturedStandardError;
using basetest::ReadFile;
using basetest::ScopedEnv;
using basetest::TempDir;
using basetest::WriteFile;

std::string LogName() { return Platform::ProgramPath().stem().string() + ".log"; }

class LogSessionTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path docs_ = dir_.Path() / "docs" / "nested";
  std::filesystem::path common_ = dir_.Path() / "common";
  ScopedEnv docsEnv_{"XDG_DOCUMENTS_DIR", docs_};
  ScopedEnv commonEnv_{"VELDRANE_COMMON_APPDATA", common_};
  Tracer tracer_;
};

TEST_F(LogSessionTest, StartsInTheDocumentsFolderAndEndsWithLevelZero) {
  const auto expected = docs_ / LogName();
  {
    LogSession session(tracer_);
    EXPECT_EQ(session.GetPath(), expected);
    EXPECT_EQ(tracer_.GetLevel(), 3);
    tracer_.Log(4, "not at level 3");
    tracer_.Log(3, "working");
  }
  EXPECT_EQ(tracer_.GetLevel(), 0);
  const std::string text = ReadFile(expected);
  const auto start = text.find("STANDARD === START LOGGING ===\r\n");
  const auto work = text.find("STANDARD working\r\n");
  const std::string endLine = "STANDARD === END LOGGING ===\r\n";
  const auto end = text.find(endLine);
  ASSERT_NE(start, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(start, work);
  EXPECT_LT(work, end);
  EXPECT_EQ(text.find("not at level 3"), std::string::npos);
  EXPECT_EQ(text.size(), end + endLine.size()) << "the end line comes last";
}

TEST_F(LogSessionTest, UnwritableDocumentsFallBackToTheMachineWideFolder) {
  std::filesystem::create_directories(docs_.parent_path());
  WriteFile(docs_, "a regular file where the folder should be");
  {
    LogSession session(tracer_);
    EXPECT_EQ(session.GetPath(), common_ / LogName());
    EXPECT_EQ(tracer_.GetLevel(), 3);
  }
  EXPECT_NE(ReadFile(common_ / LogName()).find("=== END LOGGING ==="), std::string::npos);
}

TEST_F(LogSessionTest, NoWritableFolderRunsWithTheLogOff) {
  std::filesystem::create_directories(docs_.parent_path());
  WriteFile(docs_, "file");
  WriteFile(common_, "file");
  {
    LogSession session(tracer_);
    EXPECT_TRUE(session.GetPath().empty());
    EXPECT_EQ(tracer_.GetLevel(), 0);
    EXPECT_NO_THROW(tracer_.Log(1, "nowhere"));
  }
  EXPECT_EQ(tracer_.GetLevel(), 0);
}

// The service's session says in one line on standard error (the journal)
// when its log is not where it belongs, and where it went.
TEST_F(LogSessionTest, TheServiceSaysOnStandardErrorWhereItsLogIsNot) {
  struct Case {
    const char* name;
    bool commonWorks;
    std::string tail;
  };
  const Case cases[] = {
      {"the machine-wide folder takes it", true, "; it goes to \"" + (common_ / LogName()).string() + "\"\n"},
      {"no folder takes it", false, "; there is no log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.Path() / "docs");
    std::filesystem::remove_all(common_);
    std::filesystem::create_directories(docs_.parent_path());
    WriteFile(docs_, "a regular file where the folder should be");
    if (!c.commonWorks) WriteFile(common_, "file");
    CapturedStandardError captured(dir_.Path() / "stderr.txt");
    {
      LogSession session(tracer_, true);
      EXPECT_EQ(session.GetPath().empty(), !c.commonWorks);
    }
    const std::string text = captured.Text();
    const std::string head =
        Platform::ProgramPath().stem().string() + ": cannot open the log \"" + (docs_ / LogName()).string() + "\": ";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    ASSERT_GE(text.size(), c.tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line: " << text;
  }
  // The desktop program's session says nothing there.
  CapturedStandardError captured(dir_.Path() / "stderr.txt");
  { LogSession session(tracer_); }
  EXPECT_EQ(captured.Text(), "");
}

// The program's own session: a function-local static whose end line is
// written by the exit handlers, in a real process.
TEST_F(LogSessionTest, ProgramSessionEndsAtExit) {
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    StartLogSession();
    Tracer::Instance().Log(3, "in main");
    std::exit(Tracer::Instance().GetLevel() == 3 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = ReadFile(docs_ / LogName());
  const auto start = text.find("=== START LOGGING ===");
  const auto main = text.find("in main");
  const auto end = text.find("=== END LOGGING ===");
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(start, main);
  EXPECT_LT(main, end);
}

}  // namespace
