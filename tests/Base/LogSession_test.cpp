/*
 * Checks where a LogSession puts its log, which lines frame the text, and what level the Tracer
 * has during and after the session. The fixture points both candidate folders into a temporary
 * directory through environment variables, and a test blocks a folder when it wants opening to
 * fail. A session normally runs in an inner block, because its destruction writes the end line and
 * sets the level to 0; the file is read after that. The exit test gets the same effect from a
 * child process, and the held sessions cover lines logged before a file is named.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Process.h"
#include "TestSupport.h"
#include "Tracer.h"

namespace {

using basetest::CapturedStandardError;
using basetest::ReadFile;
using basetest::ScopedEnv;
using basetest::TempDir;
using basetest::WriteFile;

// The expected name follows the running test binary: a program called base_tests gives
// base_tests.log.
std::string LogName() { return Platform::ProgramPath().stem().string() + ".log"; }

// Member order matters here. The paths are built from dir_ and the environment variables from the
// paths, so dir_ must come first. Destruction runs backwards, so the tracer and both variables go
// before the directory they refer to.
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
    // Level 4 is above the session's 3, so this line must be dropped while the next one is kept.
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
  // No separate check for a missing "working" line is needed: find would return npos, the largest
  // size_t, and the comparison with end would fail.
  EXPECT_LT(start, work);
  EXPECT_LT(work, end);
  EXPECT_EQ(text.find("not at level 3"), std::string::npos);
  EXPECT_EQ(text.size(), end + endLine.size()) << "the end line comes last";
}

TEST_F(LogSessionTest, UnwritableDocumentsFallBackToTheMachineWideFolder) {
  std::filesystem::create_directories(docs_.parent_path());
  // A regular file in the folder's place blocks it even when the tests run as root, which
  // permission bits would not do.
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
    // With no file and level 0, logging must still be harmless for callers, even for a level 1
    // message.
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
    // The first case leaves common_ as a folder holding a log, so both places are cleared before
    // each case sets up its own obstacles.
    std::filesystem::remove_all(dir_.Path() / "docs");
    std::filesystem::remove_all(common_);
    std::filesystem::create_directories(docs_.parent_path());
    WriteFile(docs_, "a regular file where the folder should be");
    if (!c.commonWorks) WriteFile(common_, "file");
    CapturedStandardError captured(dir_.Path() / "stderr.txt");
    {
      LogSession session(tracer_, LogSession::Kind::Service);
      EXPECT_EQ(session.GetPath().empty(), !c.commonWorks);
    }
    const std::string text = captured.Text();
    const std::string head =
        Platform::ProgramPath().stem().string() + ": cannot open the log \"" + (docs_ / LogName()).string() + "\": ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The system's reason, between head and tail, is left unchecked.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    // Without this guard a short text would make the unsigned subtraction below wrap, and substr
    // would throw instead of reporting a failed check.
    ASSERT_GE(text.size(), c.tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one line: " << text;
  }
  // The desktop program's session says nothing there.
  CapturedStandardError captured(dir_.Path() / "stderr.txt");
  { LogSession session(tracer_); }
  // The last case left regular files in place of both folders, so this session has no log either
  // and still must stay silent.
  EXPECT_EQ(captured.Text(), "");
}

// The program's own session: a function-local static whose end line is
// written by the exit handlers, in a real process.
TEST_F(LogSessionTest, ProgramSessionEndsAtExit) {
  // The child inherits the fixture's environment variables, so its log lands in the same temporary
  // folder. std::exit runs the exit handlers but does not destroy the fixture, which leaves that
  // folder for the parent to read.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    StartLogSession();
    Tracer::Instance().Log(3, "in main");
    // A failed expectation in the child would not reach the parent's results, so the level check
    // travels as the exit code: 0 for level 3, otherwise 2.
    std::exit(Tracer::Instance().GetLevel() == 3 ? 0 : 2);
  }
  int status = 0;
  // The end line is written while the child exits, so the log can be read only after this wait.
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

// The desktop program's session: what is said before the program names its
// log's file waits in memory and opens that file; the documents folder gets
// a log only when the program ends before it named one.
TEST_F(LogSessionTest, HeldLinesGoToTheFileTheProgramNamesFirst) {
  const auto named = dir_.Path() / "data" / "Program.log";
  std::filesystem::create_directories(named.parent_path());
  {
    LogSession session(tracer_, LogSession::Kind::HeldForProgram);
    // An empty path here means the lines are being held, not that logging is off; the level of 3
    // tells the two apart.
    EXPECT_TRUE(session.GetPath().empty());
    EXPECT_EQ(tracer_.GetLevel(), 3);
    tracer_.Log(3, "before the file");
    tracer_.Log(4, "above the level");
    tracer_.SetFile(named);
    // Raising the level affects later lines only. The level 4 line logged earlier was dropped at
    // that moment and must not reappear.
    tracer_.SetLevel(4);
    tracer_.Log(4, "after the file");
  }
  EXPECT_FALSE(std::filesystem::exists(docs_ / LogName())) << "no second log";
  const std::string text = ReadFile(named);
  const std::vector<std::string> inOrder = {"STANDARD === START LOGGING ===\r\n", "STANDARD before the file\r\n",
                                            "INFO after the file\r\n", "STANDARD === END LOGGING ===\r\n"};
  // Each search starts behind the previous match, which proves the order. After the loop, at
  // equals the text's size only if nothing follows the end line.
  std::size_t at = 0;
  for (const std::string& line : inOrder) {
    const auto found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in order in:\n" << text;
    at = found + line.size();
  }
  EXPECT_EQ(at, text.size()) << text;
  EXPECT_EQ(text.find("above the level"), std::string::npos);
  EXPECT_EQ(text.find("START LOGGING"), text.rfind("START LOGGING")) << "one start line";
}

TEST_F(LogSessionTest, HeldLinesOfAProgramThatEndsEarlyGoToTheDocumentsFolder) {
  struct Case {
    const char* name;
    bool fileFails;  // the program named a file that cannot be opened
  };
  for (const Case& c : {Case{"no file named", false}, Case{"the named file cannot be opened", true}}) {
    SCOPED_TRACE(c.name);
    // Removes the first case's log, so the second case cannot pass by reading it.
    std::filesystem::remove_all(dir_.Path() / "docs");
    {
      LogSession session(tracer_, LogSession::Kind::HeldForProgram);
      tracer_.Log(1, "the data folder cannot be used");
      if (c.fileFails) {
        // The parent folder does not exist, so opening fails. The exception must not lose the held
        // line or stop the next one from being held.
        EXPECT_ANY_THROW(tracer_.SetFile(dir_.Path() / "missing" / "Program.log"));
      }
      tracer_.Log(3, "Exiting");
    }
    EXPECT_EQ(tracer_.GetLevel(), 0);
    const std::string text = ReadFile(docs_ / LogName());
    const auto start = text.find("=== START LOGGING ===");
    // The level picks the prefix: 1 gives ERROR, as 3 gives STANDARD and 4 gives INFO in the tests
    // above.
    const auto why = text.find("ERROR the data folder cannot be used");
    const auto exiting = text.find("Exiting");
    const auto end = text.find("=== END LOGGING ===");
    ASSERT_NE(end, std::string::npos) << text;
    EXPECT_LT(start, why);
    EXPECT_LT(why, exiting);
    EXPECT_LT(exiting, end);
  }
}

// Held lines are bounded: the rest are counted and the count is said once.
TEST_F(LogSessionTest, HeldLinesStayWithinTheirMemory) {
  const auto named = dir_.Path() / "Program.log";
  const std::string message(1000, 'x');
  {
    LogSession session(tracer_, LogSession::Kind::HeldForProgram);
    // Offers 200,000 characters of message text, meant to be more than the session holds.
    for (int i = 0; i < 200; ++i) tracer_.Log(3, "%s", message.c_str());
    tracer_.SetFile(named);
  }
  const std::string text = ReadFile(named);
  // Each kept message adds 1000 x's, and the division rounds away a few stray ones from other
  // lines. If 60 messages were kept, the log would have to report 140 that did not fit. The exact
  // limit is left open.
  const std::size_t kept = static_cast<std::size_t>(std::count(text.begin(), text.end(), 'x')) / message.size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 200u);
  EXPECT_NE(text.find(std::to_string(200 - kept) + " earlier line(s) did not fit"), std::string::npos) << kept;
  EXPECT_EQ(text.find("did not fit"), text.rfind("did not fit"));
}
