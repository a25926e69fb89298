/*
 * Checks the pure text functions behind the service's command line and systemd unit, then the
 * notify call against real sockets. The parsing and unit tests compare returned values alone, so
 * they start no process and write no unit. The notify test binds its own datagram socket, names it
 * in NOTIFY_SOCKET and reads back what arrives. That variable belongs to the whole process, so the
 * test clears it at the end.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceHost.h"
#include "ServiceManager.h"
#include "Support/TempFolder.h"

using namespace ServiceHost;

TEST(CommandLine, CommandWordIsOnlyTheFirstArgumentAnyCase) {
  struct Case {
    std::vector<std::string> args;
    ECommand command;
    std::vector<int> levels;
  };
  // Each LOGGING adds a level read from the argument after it, or 0 when none follows. That
  // argument is still looked at as a keyword itself: LOGGING LOGGING 3 gives 0 for the first, then
  // 3 for the second.
  const Case cases[] = {
      {{}, ECommand::Service, {}},
      {{"install"}, ECommand::Install, {}},
      {{"INSTALL", "LOGGING", "5"}, ECommand::Install, {5}},
      {{"UnInstall"}, ECommand::Uninstall, {}},
      {{"createstore"}, ECommand::CreateStore, {}},
      {{"non_service", "logging", "6"}, ECommand::NonService, {6}},
      {{"LOGGING", "6", "NON_SERVICE"}, ECommand::Service, {6}},
      {{"installx"}, ECommand::Service, {}},
      {{"instal"}, ECommand::Service, {}},
      {{"x", "install"}, ECommand::Service, {}},
      {{"NON_SERVICE", "LOGGING"}, ECommand::NonService, {0}},
      {{"LOGGING", "2", "LOGGING", "4x", "Logging", "abc"}, ECommand::Service, {2, 4, 0}},
      {{"LOGGING", "LOGGING", "3"}, ECommand::Service, {0, 3}},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    SCOPED_TRACE(text);
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.command, c.command);
    EXPECT_EQ(line.logLevels, c.levels);
  }
}

TEST(CommandLine, LevelsReadAsDecimalIntegers) {
  // Reading stops at the first character that is no digit, so 0x10 gives 0 and 3.9 gives 3; values
  // beyond int end at its limits.
  const std::pair<const char*, int> cases[] = {
      {"5", 5},
      {" 6", 6},
      {"+4", 4},
      {"-1", -1},
      {"07", 7},
      {"0x10", 0},
      {"", 0},
      {"3.9", 3},
      {"12ab", 12},
      {"abc", 0},
      {"99999999999999", 2147483647},
      {"-99999999999999", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ReadDecimal(text), value) << text;
}

TEST(UnitText, WordsAreQuotedForSystemd) {
  EXPECT_EQ(QuoteUnitWord("/opt/a b/VeldraneProService", true), "\"/opt/a b/VeldraneProService\"");
  // Percent signs and, with true, dollars are doubled, while quotes and backslashes get a
  // backslash. With false, as in the next case, the dollar stays single.
  EXPECT_EQ(QuoteUnitWord("/x/100%/\"q\"\\$HOME", true), "\"/x/100%%/\\\"q\\\"\\\\$$HOME\"");
  EXPECT_EQ(QuoteUnitWord("A=$x%", false), "\"A=$x%%\"");
  EXPECT_FALSE(QuoteUnitWord("/x\n[Service]", true).has_value());
  // The explicit length 4 keeps the zero byte and the y; without it the string would end at /x.
  EXPECT_FALSE(QuoteUnitWord(std::string("/x\0y", 4), true).has_value());
}

TEST(UnitText, NamesThatWouldChangeTheUnitAreRefused) {
  ServiceManagerSettings s;
  s.account = "veldrane";
  s.group = "veldrane";
  const auto text = MakeUnitText(s, "/usr/bin/VeldraneProService", {});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("Environment="), std::string::npos);
  EXPECT_NE(text->find("\nUser=veldrane\n"), std::string::npos);
  // The second name would add a command line of its own to the unit if it were written unchecked.
  for (const char* bad : {"", "a\nExecStartPre=/bin/sh", "a b", "x;y"}) {
    s.account = bad;
    EXPECT_FALSE(MakeUnitText(s, "/usr/bin/VeldraneProService", {}).has_value()) << bad;
  }
}

TEST(SdNotify, SendsDatagramsToPathAndAbstractSockets) {
  const testsupport::TempFolder folder("veldrane-notify");
  const std::string path = (folder.Path() / "notify").string();
  // Abstract names lie outside the temporary folder, so the process id keeps parallel runs apart.
  const std::string abstractName = std::string("veldrane-notify-test-") + std::to_string(getpid());
  for (const bool abstract : {false, true}) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t size = sizeof address;
    if (abstract) {
      std::memcpy(address.sun_path + 1, abstractName.data(), abstractName.size());
      // The length must end with the name, since trailing zero bytes would count as part of an
      // abstract name.
      size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
      setenv("NOTIFY_SOCKET", ("@" + abstractName).c_str(), 1);
    } else {
      std::memcpy(address.sun_path, path.data(), path.size());
      setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_TRUE(StartedBySystemd());
    EXPECT_TRUE(SdNotify("READY=1\nSTATUS=Running"));
    char buffer[64] = {};
    // 7 + 1 + 14 bytes; not waiting makes a lost datagram fail here instead of hanging the test.
    EXPECT_EQ(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 22);
    EXPECT_STREQ(buffer, "READY=1\nSTATUS=Running");
    close(fd);
  }
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(SdNotify("READY=1"));
  setenv("NOTIFY_SOCKET", "relative/path", 1);
  EXPECT_FALSE(SdNotify("READY=1"));
  unsetenv("NOTIFY_SOCKET");
}
