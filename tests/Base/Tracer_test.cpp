/*
 * Drives a file logger through its public calls and checks the bytes, names, modes and owners that
 * end up on disk. A fixture gives each of its tests a temporary folder, a tracer of its own and a
 * clock that the test moves by assigning a field, so day changes need no waiting. The log is
 * opened once it has both a path and a level above 0, whichever call comes second, and that call
 * throws when the open fails, while Log drops its line instead. The later tests plant links,
 * pipes, folders and other users' files at the log's name, first for an ordinary program's log,
 * then for the service's.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "Platform/Process.h"
#include "QuillonException.h"
#include "StringUtils.h"
#include "TestSupport.h"
#include "Tracer.h"

namespace {

using basetest::ReadFile;
using basetest::TempDir;
using basetest::WriteFile;

// Cuts the text at each CR LF and returns the pieces without it. Anything after the last CR LF is
// reported as a failure but not returned. Empty text gives no lines and no failure. The search
// looks for the pair, so a bare LF stays inside its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

// Today's real date at a chosen time, and the days after it: the file's
// birth time comes from the real clock, so the test clock starts on the
// real date.
Tracer::LocalTime Today(int hour, int minute, int second, int microsecond, int daysLater = 0) {
  // The date is worked out at noon, with mktime left to find daylight saving, so a clock change
  // cannot push it into a neighbouring day. mktime also carries an overflowing day: January 31
  // with daysLater 1 becomes day 32 and comes back as February 1.
  time_t t = ::time(nullptr);
  tm parts{};
  ::localtime_r(&t, &parts);
  parts.tm_mday += daysLater;
  parts.tm_hour = 12;
  parts.tm_isdst = -1;
  t = ::mktime(&parts);
  ::localtime_r(&t, &parts);
  // The time of day is passed through as given and never goes through mktime. The year counts from
  // 1900 and the month from 0 in tm, hence the two additions.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, hour, minute, second, microsecond};
}

// Puts the date in front of the rest, as in "2024_03_05-Test.log". The tests pass the day on which
// the rotation happens, not the day the archived lines were written.
std::string ArchiveName(const Tracer::LocalTime& day, const std::string& rest) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d_%02d_%02d-", day.year, day.month, day.day);
  return buffer + rest;
}

// Member order matters here. The file's path is built from the folder, so the folder is declared
// first. The tracer is declared last and so destroyed first, while the time its clock reads and
// the folder still exist.
class TracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reads the field anew on every call, so assigning now_ is enough to move the
    // tracer's time.
    tracer_.SetClock([this] { return now_; });
  }
  std::string Text() const { return ReadFile(file_); }

  TempDir dir_;
  std::filesystem::path file_ = dir_.Path() / "Test.log";
  Tracer::LocalTime now_ = Today(10, 11, 12, 345678);
  Tracer tracer_;
};

TEST_F(TracerTest, LinePrefixTimeThreadAndLevelName) {
  tracer_.SetFile(file_);
  tracer_.SetLevel(3);
  tracer_.Log(3, "hello %d", 42);
  tracer_.Log(1, L"wide %ls", L"text");
  // The file is read while the tracer still has it open, so a line must have reached the file by
  // the time Log returns.
  const auto lines = Lines(Text());
  ASSERT_EQ(lines.size(), 2u);
  const std::string tid = std::to_string(Platform::CurrentThreadId());
  // The clock stands at 345678 microseconds and the line shows 345: the milliseconds are cut, not
  // rounded to 346.
  EXPECT_EQ(lines[0], "10:11:12:345 [" + tid + "] STANDARD hello 42");
  EXPECT_EQ(lines[1], "10:11:12:345 [" + tid + "] ERROR wide text");

  tracer_.SetClock({});  // the real clock keeps the same shape
  tracer_.Log(2, "x");
  const std::regex shape(R"(\d\d:\d\d:\d\d:\d\d\d \[\d+\] WARNING x)");
  EXPECT_TRUE(std::regex_match(Lines(Text()).back(), shape)) << Lines(Text()).back();
}

TEST_F(TracerTest, LevelFiltering) {
  tracer_.SetFile(file_);
  tracer_.SetLevel(0);
  // Even a message of level 0 is dropped while the level is 0, so the loop starts there.
  for (int level = 0; level <= 6; ++level) tracer_.Log(level, "m%d", level);
  EXPECT_FALSE(std::filesystem::exists(file_)) << "level 0 must not even open the file";

  tracer_.SetLevel(3);
  for (int level = 1; level <= 6; ++level) tracer_.Log(level, L"m%d", level);
  const auto lines = Lines(Text());
  // With the level at 3, messages 1 to 3 are written and 4 to 6 dropped: a higher number means
  // more detail.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" ERROR m1"), std::string::npos);
  EXPECT_NE(lines[1].find(" WARNING m2"), std::string::npos);
  EXPECT_NE(lines[2].find(" STANDARD m3"), std::string::npos);

  // A negative level is stored as 0, which turns the log off. The count of three lines below shows
  // that nothing was added.
  tracer_.SetLevel(-4);
  EXPECT_EQ(tracer_.GetLevel(), 0);
  tracer_.Log(0, "after off");
  tracer_.Log(1, "after off");
  EXPECT_EQ(Lines(Text()).size(), 3u);

  tracer_.SetLevel(6);
  tracer_.Log(6, "detail");
  EXPECT_NE(Lines(Text()).back().find(" DETAIL detail"), std::string::npos);
}

TEST_F(TracerTest, WideIsUtf8AndNarrowIsByteForByte) {
  tracer_.SetFile(file_);
  tracer_.SetLevel(3);
  // Three characters that need two, three and four bytes in UTF-8, to cover the longer encodings.
  tracer_.Log(3, L"T %ls %d", L"\u00b0C \u20ac \U0001F321", 5);
  tracer_.Log(3, "raw \xE4\xF6 \xC3\xA4 %s", "\xFF");
  const auto lines = Lines(Text());
  ASSERT_EQ(lines.size(), 2u);
  // The expected text is split before the C because a hex escape takes every hex digit that
  // follows: "\xB0C" would be read as one escape.
  EXPECT_EQ(lines[0].substr(lines[0].find("STANDARD ")),
            "STANDARD T \xC2\xB0"
            "C \xE2\x82\xAC \xF0\x9F\x8C\xA1 5");
  // The narrow text holds bytes that are not valid UTF-8, and they must arrive unchanged, from the
  // format and from the argument alike.
  EXPECT_EQ(lines[1].substr(lines[1].find("STANDARD ")), "STANDARD raw \xE4\xF6 \xC3\xA4 \xFF");
}

TEST_F(TracerTest, LongMessagesAreCutAndStillEndWithCrLf) {
  tracer_.SetFile(file_);
  tracer_.SetLevel(3);
  const std::string narrow(20000, 'x');
  tracer_.Log(3, "%s", narrow.c_str());
  const std::wstring wide(20000, L'\u00e9');
  tracer_.Log(3, L"%ls", wide.c_str());
  tracer_.Log(3, "next");
  const auto lines = Lines(Text());
  ASSERT_EQ(lines.size(), 3u);
  // kMaxLine counts the prefix and the CR LF as well as the message. Lines took the two end
  // characters off, so they are added back.
  EXPECT_EQ(lines[0].size() + 2, Tracer::kMaxLine);
  EXPECT_EQ(lines[0].back(), 'x');
  // The wide line is cut in characters, then written as UTF-8.
  const std::size_t prefix = lines[1].find("STANDARD ") + 9;
  EXPECT_EQ(prefix + (lines[1].size() - prefix) / 2 + 2, Tracer::kMaxLine);
  // The last two bytes form a whole character: the cut does not fall inside one.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "\xC3\xA9");
  EXPECT_NE(lines[2].find("STANDARD next"), std::string::npos);
}

TEST_F(TracerTest, FirstMessageAfterMidnightRotatesWithTheNewDate) {
  now_ = Today(23, 59, 59, 999000);
  tracer_.SetFile(file_);
  tracer_.SetLevel(3);
  tracer_.Log(3, "before midnight");

  // 1000 microseconds past midnight, so the first line of the new day must begin with
  // 00:00:00:001.
  const auto tomorrow = Today(0, 0, 0, 1000, 1);
  const auto archive = dir_.Path() / ArchiveName(tomorrow, "Test.log");
  WriteFile(archive, "taken");                                              // clash: " (1)"
  WriteFile(dir_.Path() / ArchiveName(tomorrow, "Test (1).log"), "taken");  // and " (2)"
  now_ = tomorrow;
  tracer_.Log(3, "after midnight");

  // The plain name and number 1 are taken, so the old log gets number 2, placed between stem and
  // extension. The date in front is the new day's, although the line inside is from the day
  // before.
  const auto moved = dir_.Path() / ArchiveName(tomorrow, "Test (2).log");
  ASSERT_TRUE(std::filesystem::exists(moved));
  const auto old = Lines(ReadFile(moved));
  ASSERT_EQ(old.size(), 1u);
  // Thirteen characters are the twelve of the time and the space after it.
  EXPECT_EQ(old[0].substr(0, 13), "23:59:59:999 ");
  EXPECT_NE(old[0].find("before midnight"), std::string::npos);
  EXPECT_EQ(ReadFile(archive), "taken");

  const auto current = Lines(Text());
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].substr(0, 13), "00:00:00:001 ");

  // The same day goes on in the same file.
  now_.hour = 8;
  tracer_.Log(3, "later");
  EXPECT_EQ(Lines(Text()).size(), 2u);
}

TEST_F(TracerTest, OpeningOnANewDayRotatesAndAFreeArchiveNameIsUsedAsIs) {
  tracer_.SetFile(file_);
  tracer_.SetLevel(3);
  tracer_.Log(3, "day one");
  // Turns the log off, so that the next level above 0 has to open the file again.
  tracer_.SetLevel(0);

  // The file was born on the real today and the clock now says two days later. The archive takes
  // the clock's date, not the day after the file's.
  now_ = Today(9, 0, 0, 0, 2);
  tracer_.SetLevel(4);  // opening on another day rotates at once
  const auto archive = dir_.Path() / ArchiveName(now_, "Test.log");
  ASSERT_TRUE(std::filesystem::exists(archive));
  EXPECT_NE(ReadFile(archive).find("day one"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file_));
  // Rotation leaves a new, empty file in place before anything has been logged.
  EXPECT_EQ(Text(), "");
}

TEST_F(TracerTest, OpenFailureThrowsWithTheFullPathAndLogStaysQuiet) {
  const auto missing = dir_.Path() / "fehlt-\xC3\xBC" / "Test.log";
  tracer_.SetLevel(3);
  try {
    // The level is already 3, so SetFile itself tries to open and throws. The missing folder is
    // not created.
    tracer_.SetFile(missing);
    FAIL() << "no exception";
  } catch (const QuillonException& e) {
    const std::wstring text = e.GetMessage();
    const std::wstring tail = L"): Error opening " + PathToWide(missing);
    // Makes sure the expected text really holds the decoded umlaut, so the comparison below cannot
    // pass on two equally garbled paths.
    EXPECT_NE(tail.find(L"fehlt-\u00fc"), std::wstring::npos);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  }
  // After the failed open both forms of Log, narrow and wide, must return quietly.
  tracer_.Log(1, "dropped");
  tracer_.Log(1, L"dropped");

  // A reopen that fails at a day change is dropped inside Log.
  tracer_.SetFile(file_);
  tracer_.Log(1, "kept");
  // An open file outlives the removal of its folder, so this alone would not disturb Log. The day
  // change that follows forces a reopen, which fails because the folder is gone.
  std::filesystem::remove_all(dir_.Path());
  now_ = Today(0, 0, 1, 0, 1);
  EXPECT_NO_THROW(tracer_.Log(1, "lost"));
  EXPECT_NO_THROW(tracer_.Log(1, L"lost"));
}

// The log's folder may be shared (the service's is the machine-wide one): a
// link or a pipe someone put at the log's name is neither written through
// nor waited at, nor moved aside at a day change; nor is another user's
// file, or a second name of one; the log stays off.
TEST_F(TracerTest, ALinkOrAPipeAtTheNameIsNeitherWrittenNorWaitedFor) {
  const auto victim = dir_.Path() / "victim";
  WriteFile(victim, "precious");
  enum class Planted { Link, PipeWithoutReader, PipeWithReader, OthersFile, SecondNameOfOthers };
  for (const Planted planted : {Planted::Link, Planted::PipeWithoutReader, Planted::PipeWithReader, Planted::OthersFile,
                                Planted::SecondNameOfOthers}) {
    SCOPED_TRACE(static_cast<int>(planted));
    const bool others = planted == Planted::OthersFile || planted == Planted::SecondNameOfOthers;
    if (others && ::geteuid() != 0) {
      std::printf("skipped row %d: only root can give a file to another user\n", static_cast<int>(planted));
      continue;
    }
    // Removes the link itself and not its target, so the victim survives from row to row.
    std::filesystem::remove(file_);
    int reader = -1;
    switch (planted) {
      case Planted::Link: std::filesystem::create_symlink(victim, file_); break;
      case Planted::PipeWithoutReader:
      case Planted::PipeWithReader:
        ASSERT_EQ(::mkfifo(file_.c_str(), 0666), 0);
        // Without O_NONBLOCK this open would wait for a writer. A pipe with a reader can be opened
        // for writing at once, so this row would catch a log that writes into it; the row without
        // a reader would catch one that waits.
        if (planted == Planted::PipeWithReader) reader = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
      case Planted::OthersFile:
        WriteFile(file_, "precious");
        // Anyone may write the file, so its mode alone would not keep the log from opening it;
        // what sets it apart is its owner.
        ASSERT_EQ(::chmod(file_.c_str(), 0666), 0);
        ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
        break;
      // A hard link shares owner and mode with the victim, so both are changed on the victim
      // itself. They stay changed, which is why this row stands last in the list.
      case Planted::SecondNameOfOthers:
        ASSERT_EQ(::chmod(victim.c_str(), 0666), 0);
        ASSERT_EQ(::chown(victim.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::link(victim.c_str(), file_.c_str()), 0);
        break;
    }
    // The row before left the clock three days ahead.
    now_ = Today(10, 0, 0, 0);
    // With the level at 0 SetFile does not open anything, so the exception comes from SetLevel
    // below.
    tracer_.SetLevel(0);
    tracer_.SetFile(file_);
    EXPECT_THROW(tracer_.SetLevel(3), QuillonException);
    tracer_.Log(1, "dropped");
    // A day later the name is still not the log's to move aside.
    now_ = Today(10, 0, 0, 0, 3);
    // Setting the same level again after a failed open tries the open once more, now on a day when
    // a log of its own would be moved aside.
    EXPECT_THROW(tracer_.SetLevel(3), QuillonException);
    tracer_.Log(1, "dropped");
    tracer_.SetLevel(0);
    if (planted == Planted::Link) {
      EXPECT_TRUE(std::filesystem::is_symlink(file_));
    } else if (others) {
      EXPECT_EQ(ReadFile(file_), "precious");
    } else {
      EXPECT_TRUE(std::filesystem::is_fifo(file_));
    }
    if (reader >= 0) {
      char byte = 0;
      // With no writer left, an empty pipe reads as 0 bytes. A written byte would give 1, and a
      // writer still holding the pipe open would give -1.
      EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into the pipe";
      ::close(reader);
    }
    EXPECT_EQ(ReadFile(victim), "precious");
    // The two entries are the victim and what was planted: no archive and no new log.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 2) << "nothing moved or made";
  }
}

// The service's log, in the folder the service owns and shares with the
// store's group: what a member put at the log's name is removed there and
// the log made afresh, and the log says so; the victim stays as it was. A
// second name of a file the group may write (the store) is no log: the
// member may write it.
TEST_F(TracerTest, TheServiceLogClearsItsNameInItsOwnFolder) {
  const auto victim = dir_.Path() / "victim";
  enum class Planted { Link, PipeWithoutReader, PipeWithReader, SecondName, OthersFile, EmptyFolder, FullFolder };
  struct Case {
    const char* name;
    Planted planted;
    // How the log's first line names what was planted.
    const char* said;
    // The words after "it is" in that line. For the full folder they stop where the new name
    // begins, which is read from the line itself further down.
    const char* fate;
  };
  const Case cases[] = {
      {"a link to another file", Planted::Link, "a link", "removed"},
      {"a pipe nobody reads", Planted::PipeWithoutReader, "a pipe", "removed"},
      {"a pipe someone reads", Planted::PipeWithReader, "a pipe", "removed"},
      {"a second name of a file the group may write", Planted::SecondName,
       "a file that the store's group or others may write", "removed"},
      {"another user's file", Planted::OthersFile, "another user's file", "removed"},
      {"an empty folder", Planted::EmptyFolder, "a folder", "removed"},
      // Moved aside under a name of the log's own: it leaves the log's name.
      {"a folder with a file in it", Planted::FullFolder, "a folder", "moved to \"."},
  };
  tracer_.SetServiceLog(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.planted == Planted::OthersFile && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a file to another user\n", c.name);
      continue;
    }
    // Closes the log of the row before, so that its name can be cleared and planted anew.
    tracer_.SetLevel(0);
    std::filesystem::remove_all(file_);
    WriteFile(victim, "precious");
    // In the second-name row the log's name shares this mode, and the group's right to write is
    // what disqualifies it. A second name with mode 0644 is kept, as a later test shows.
    ASSERT_EQ(::chmod(victim.c_str(), c.planted == Planted::SecondName ? 0660 : 0640), 0);
    int reader = -1;
    switch (c.planted) {
      case Planted::Link: std::filesystem::create_symlink(victim, file_); break;
      case Planted::PipeWithoutReader:
      case Planted::PipeWithReader:
        ASSERT_EQ(::mkfifo(file_.c_str(), 0666), 0);
        if (c.planted == Planted::PipeWithReader) reader = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
      case Planted::SecondName: ASSERT_EQ(::link(victim.c_str(), file_.c_str()), 0); break;
      case Planted::OthersFile:
        WriteFile(file_, "someone's");
        ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
        break;
      case Planted::EmptyFolder: std::filesystem::create_directory(file_); break;
      case Planted::FullFolder:
        std::filesystem::create_directory(file_);
        WriteFile(file_ / "inside", "someone's");
        break;
    }
    // Taken after the planting, so a difference afterwards comes from the tracer. Through a link
    // or a second name, a change of mode or owner made for the log would show up on the victim.
    struct stat before {};
    ASSERT_EQ(::lstat(victim.c_str(), &before), 0);

    tracer_.SetFile(file_);
    ASSERT_NO_THROW(tracer_.SetLevel(3));
    EXPECT_EQ(tracer_.OpenProblem(), "");
    tracer_.Log(3, "kept");
    struct stat log {};
    // lstat does not follow links, so a link left at the name would fail the regular-file check.
    ASSERT_EQ(::lstat(file_.c_str(), &log), 0);
    EXPECT_TRUE(S_ISREG(log.st_mode));
    EXPECT_EQ(log.st_uid, ::geteuid());
    // One name means a fresh file, not the one that was there under a second name.
    EXPECT_EQ(log.st_nlink, 1u);
    const auto lines = Lines(Text());
    ASSERT_EQ(lines.size(), 2u) << Text();
    // For the first row this looks for " WARNING a link was at the log's name; it is removed".
    EXPECT_NE(lines[0].find(std::string(" WARNING ") + c.said + " was at the log's name; it is " + c.fate),
              std::string::npos)
        << lines[0];
    if (c.planted == Planted::FullFolder) {
      // Whole, under the name the line gives.
      const std::string hidden = "." + file_.filename().string() + ".";
      // The new name starts with ".Test.log." and runs up to the closing quote. Cutting it out of
      // the line also proves that the line tells a reader where the folder went.
      const std::size_t at = lines[0].find(hidden);
      ASSERT_NE(at, std::string::npos) << lines[0];
      const auto aside = file_.parent_path() / lines[0].substr(at, lines[0].find('"', at) - at);
      EXPECT_EQ(ReadFile(aside / "inside"), "someone's") << aside;
      std::filesystem::remove_all(aside);
    }
    EXPECT_NE(lines[1].find(" STANDARD kept"), std::string::npos);

    struct stat after {};
    ASSERT_EQ(::lstat(victim.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (reader >= 0) {
      char byte = 0;
      EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into the pipe";
      ::close(reader);
    }
  }
}

// The service's own log with a second name (a backup made of hard links)
// is its log still: appended to, never replaced.
TEST_F(TracerTest, TheServiceLogWithASecondNameIsKept) {
  WriteFile(file_, "earlier\r\n");
  // Neither group nor others may write it, so the second name does not disqualify it.
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  std::filesystem::create_directories(dir_.Path() / "backup");
  std::filesystem::create_hard_link(file_, dir_.Path() / "backup" / "Test.log");
  struct stat before {};
  ASSERT_EQ(::lstat(file_.c_str(), &before), 0);
  tracer_.SetServiceLog(true);
  tracer_.SetFile(file_);
  ASSERT_NO_THROW(tracer_.SetLevel(3));
  tracer_.Log(3, "kept");
  struct stat after {};
  ASSERT_EQ(::lstat(file_.c_str(), &after), 0);
  // The same inode means the file was appended to and not made again. The two lines below also
  // show that no warning was added.
  EXPECT_EQ(after.st_ino, before.st_ino);
  const auto lines = Lines(Text());
  ASSERT_EQ(lines.size(), 2u) << Text();
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_NE(lines[1].find(" STANDARD kept"), std::string::npos) << lines[1];
}

// Whatever the umask the service runs with, its log, made afresh,
// replacing what was at its name or left writable to the group by an
// earlier run, may be read by the store's group but never written; any
// other program's log is its user's alone.
TEST_F(TracerTest, TheLogsModeIsTheSameWhateverTheUmask) {
  enum class Before { Nothing, GroupWritableLog, Link };
  // Octal masks that take away nothing, everything for others, and everything for group and
  // others.
  for (const mode_t mask : {0000, 0007, 0077}) {
    // umask returns the mask it replaces, which the guard keeps and puts back at the end of the
    // pass, also when an assertion leaves the test early.
    struct Umask {
      mode_t before;
      ~Umask() { ::umask(before); }
    } umask{::umask(mask)};
    for (const bool service : {true, false}) {
      for (const Before before : {Before::Nothing, Before::GroupWritableLog, Before::Link}) {
        // A program's log refuses a link at its name, as tested above, so for it just the fresh
        // file is checked here.
        if (!service && before != Before::Nothing) continue;
        // The mask appears in decimal in the trace: 0077 reads as 63.
        SCOPED_TRACE(std::to_string(mask) + (service ? " service " : " program ") +
                     std::to_string(static_cast<int>(before)));
        tracer_.SetLevel(0);
        tracer_.SetServiceLog(service);
        std::filesystem::remove(file_);
        if (before == Before::GroupWritableLog) {
          WriteFile(file_, "");
          ASSERT_EQ(::chmod(file_.c_str(), 0660), 0);
        }
        // The target does not exist, so a log that followed the link would create it there and
        // leave the link in place.
        if (before == Before::Link) std::filesystem::create_symlink(dir_.Path() / "elsewhere", file_);
        tracer_.SetFile(file_);
        ASSERT_NO_THROW(tracer_.SetLevel(3));
        tracer_.Log(3, "kept");
        struct stat log {};
        ASSERT_EQ(::lstat(file_.c_str(), &log), 0);
        EXPECT_TRUE(S_ISREG(log.st_mode));
        // The file type bits are masked off. Under the mask 0077 a plain create with 0644 would
        // end as 0600, so the service's mode must not depend on the umask.
        EXPECT_EQ(log.st_mode & 07777, service ? 0644u : 0600u) << std::oct << (log.st_mode & 07777);
      }
    }
  }
  tracer_.SetLevel(0);
}

// Where the service does not own the folder it cannot clear the name: the
// log stays off and says why it could not be opened.
TEST_F(TracerTest, TheServiceLogLeavesANameInAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root can give a folder to another user";
  const auto folder = dir_.Path() / "others";
  std::filesystem::create_directories(folder);
  const auto victim = dir_.Path() / "victim";
  WriteFile(victim, "precious");
  const auto file = folder / "Test.log";
  std::filesystem::create_symlink(victim, file);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  // Anyone may create files here, and the sticky bit limits who may remove them. This test runs as
  // root, which could remove the link all the same, so it is the folder's owner that decides.
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  tracer_.SetServiceLog(true);
  tracer_.SetFile(file);
  EXPECT_THROW(tracer_.SetLevel(3), QuillonException);
  EXPECT_EQ(tracer_.OpenProblem(), "a link is at its name");
  EXPECT_TRUE(std::filesystem::is_symlink(file));
  EXPECT_EQ(ReadFile(victim), "precious");
}

// The service's log that cannot be opened again at a day change says so
// once on standard error (the journal); the lines after it are dropped.
TEST_F(TracerTest, TheServiceLogSaysOnceWhenItCannotBeOpenedAtADayChange) {
  const auto folder = dir_.Path() / "gone";
  std::filesystem::create_directories(folder);
  const auto file = folder / "Test.log";
  tracer_.SetServiceLog(true);
  tracer_.SetFile(file);
  tracer_.SetLevel(3);
  tracer_.Log(1, "day one");
  std::filesystem::remove_all(folder);
  // The capture file lies outside the folder just removed, and the capture starts before the first
  // Log that has to reopen.
  basetest::CapturedStandardError captured(dir_.Path() / "stderr.txt");
  now_ = Today(0, 0, 1, 0, 1);
  for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(tracer_.Log(1, "lost"));
  // The whole captured text is compared, so five failed calls must leave exactly one message.
  EXPECT_EQ(captured.Text(), Platform::ProgramPath().stem().string() + ": cannot open the log \"" + file.string() +
                                 "\": No such file or directory\n");
}

TEST_F(TracerTest, SetFileSwitchesFilesWhileOpen) {
  // With the level set first, both SetFile calls open their file at once.
  tracer_.SetLevel(3);
  tracer_.SetFile(file_);
  tracer_.Log(3, "one");
  const auto second = dir_.Path() / "Zweite-\xC3\xBC.log";
  // The wide form of the path must name the same file as the UTF-8 one above.
  tracer_.SetFile(PathToWide(dir_.Path()) + L"/Zweite-\u00fc.log");
  tracer_.Log(3, "two");
  EXPECT_EQ(tracer_.GetFile(), second);
  EXPECT_EQ(Lines(Text()).size(), 1u);
  EXPECT_EQ(Lines(ReadFile(second)).size(), 1u);
}

TEST_F(TracerTest, ConcurrentThreadsWriteWholeLines) {
  tracer_.SetClock({});
  tracer_.SetFile(file_);
  tracer_.SetLevel(6);
  // The pattern below reads the thread number as one digit, so there can be at most ten threads.
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        // Odd lines go through the narrow form and even ones through the wide form, so both
        // compete for the same file.
        if (i % 2) tracer_.Log(4, "thread %d line %d %s", t, i, "padding-padding-padding");
        else tracer_.Log(4, L"thread %d line %d %ls", t, i, L"\u00fc\u00fc\u00fc\u00fc");
      }
    });
  }
  for (auto& th : threads) th.join();

  // A line torn or mixed by two threads matches neither of the two endings.
  const std::regex shape(
      R"(\d\d:\d\d:\d\d:\d\d\d \[(\d+)\] INFO thread (\d) line (\d+) (padding-padding-padding|\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC))");
  std::map<int, int> next;
  std::map<int, std::string> tidOf;
  for (const auto& line : Lines(Text())) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    const int t = std::stoi(m[2]);
    // The counter starts at 0 for a thread not seen before, so its lines must come as 0, 1, 2 and
    // so on, whatever lies between them.
    EXPECT_EQ(std::stoi(m[3]), next[t]++) << "lines of one thread keep their order";
    if (tidOf.count(t)) {
      EXPECT_EQ(tidOf[t], m[1]);
    }
    tidOf[t] = m[1];
  }
  // Catches lines missing at a thread's end, which the order check alone would not notice.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

TEST(TracerInstance, IsOneObject) {
  EXPECT_EQ(&Tracer::Instance(), &Tracer::Instance());
  // The shared tracer starts switched off. The fixture's tests use their own, so they leave this
  // level alone.
  EXPECT_EQ(Tracer::Instance().GetLevel(), 0);
}

}  // namespace
