/*
 * Checks how a scenario text becomes station setups, then runs the station-sim program on the same
 * text and talks to it as the service would. The parser tests work in memory. The program tests
 * start a child process, point KAVRIX_SIMULATOR at its socket, let MiniService answer the current
 * data frames, and stop the child with SIGTERM. The report and the state file are read after the
 * child has ended. kScenario is shared by the parser test and both program tests, so a changed id
 * or value there must be followed in the expected strings of each.
 */
#include "Scenario.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <fstream>
#include <sstream>

#include "BcdCodec.h"
#include "StationSimFixture.h"
#include "Support/ChildProcess.h"
#include "Support/ProgramProcess.h"

// Passed to posix_spawn, so the child runs with the environment of the test.
extern char** environ;

using namespace stationsim;
namespace fs = std::filesystem;

namespace {

// Polls every 10 ms until the path exists or the timeout has passed. The path is looked at before
// the clock, so one that is already there gives true even with a timeout of zero. The error_code
// overload keeps a failing lookup from throwing; it counts as not there yet.
bool WaitUntilExists(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (std::error_code ec; !fs::exists(path, ec); std::this_thread::sleep_for(10ms))
    if (std::chrono::steady_clock::now() > deadline) return false;
  return true;
}

// The first station is registered and has current values, two history entries and a config. The
// second has no id and waits for a registration that no test here gives it. Between them the
// values cover plain numbers, "---" for no value, OFL for overflow, and "off" for an absent limit.
const char* kScenario = R"(# two stations
station id=0x123401 period=20 idle=none current-every=1 lq=90 interval-ms=5
current ch=0 temp=21.5 hum=45 temp-min=18.5@2024-01-02T03:04 hum-max=OFL battery=1 alarms=0x5
current ch=8 temp=--- hum=---
history time=2024-01-02T10:00 temp=21.5,22,---,OFL hum=45,50
alarm time=2024-01-02T10:05 ch=1 flags=0x1 temp=30.5 temp-high=30 temp-low=off hum=45 hum-low=20
config history-interval=3 timezone=1 contrast=5 name=1:KITCHEN name=2:HALL temp-alarm=1:on:30:off:5 hum-alarm=0:off:80:on:20

station register registration-delay=5 history=off idle=next
)";

}  // namespace

TEST(Scenario, DescribesStationsAndTheirValues) {
  // Numbers are read the same under a comma locale.
  const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
  std::istringstream in(kScenario);
  std::vector<StationSetup> stations;
  std::string error;
  ASSERT_TRUE(ParseScenario(in, stations, &error)) << error;
  // setlocale returns null if the German locale is not installed. Nothing was changed then, so
  // there is nothing to put back.
  if (previous) std::setlocale(LC_ALL, "C");
  ASSERT_EQ(stations.size(), 2u);

  const StationSetup& a = stations[0];
  EXPECT_EQ(a.deviceId, 0x123401u);
  EXPECT_FALSE(a.awaitRegistration);
  EXPECT_EQ(a.callPeriod, 20ms);
  EXPECT_EQ(a.idleFrame, IdleFrame::None);
  EXPECT_EQ(a.currentEveryCalls, 1u);
  EXPECT_EQ(a.linkQuality, 90u);
  EXPECT_EQ(a.msPerIntervalSecond, 5u);
  EXPECT_FLOAT_EQ(a.current.Temperature[0], 21.5f);
  EXPECT_FLOAT_EQ(a.current.Humidity[0], 45.0f);
  EXPECT_FLOAT_EQ(a.current.TemperatureMinMax(0).MinValue(), 18.5f);
  EXPECT_EQ(a.current.TemperatureMinMax(0).MinTime(), COleDateTime(2024, 1, 2, 3, 4, 0));
  EXPECT_TRUE(a.current.HumidityMinMax(0).MaxIsOverflow());
  EXPECT_TRUE(a.current.BatteryLowFlags()[0]);
  // alarms=0x5 is binary 101, so flags 0 and 2 are set and flag 1 between them is not.
  EXPECT_TRUE(a.current.AlarmRingingFlags[0]);
  EXPECT_FALSE(a.current.AlarmRingingFlags[1]);
  EXPECT_TRUE(a.current.AlarmRingingFlags[2]);
  EXPECT_EQ(a.current.Temperature[8], kTemperatureNoValue);
  EXPECT_EQ(a.current.Humidity[8], kHumidityNoValue);
  ASSERT_EQ(a.history.size(), 2u);
  const auto& record = std::get<CHistoryDataSet>(a.history[0]);
  // The place in the comma list is the channel: 21.5,22,---,OFL gives channel 1 the value 22,
  // channel 2 none and channel 3 an overflow.
  EXPECT_FLOAT_EQ(record.Temperature(1), 22.0f);
  EXPECT_EQ(record.Temperature(2), kTemperatureNoValue);
  EXPECT_EQ(record.Temperature(3), kTemperatureOverflow);
  EXPECT_EQ(record.Temperature(4), kTemperatureNoValue);  // not given
  EXPECT_FLOAT_EQ(record.Humidity(1), 50.0f);
  // Records and alarms share one list in the order of their lines, so the alarm line after the
  // history line is entry 1.
  const auto& alarm = std::get<AlarmEventSetup>(a.history[1]);
  EXPECT_EQ(alarm.channel, 1u);
  EXPECT_TRUE(alarm.alarmFlags[0]);
  EXPECT_EQ(alarm.temperatureHigh, 30.0f);
  // An absent limit is an empty optional, not a special number.
  EXPECT_FALSE(alarm.temperatureLow.has_value());
  EXPECT_EQ(alarm.humidityLow, 20.0f);
  EXPECT_EQ(a.config.HistoryInterval(), 3);
  EXPECT_EQ(a.config.ETimeZone, 1);
  EXPECT_EQ(a.config.LCDContrast, 5);
  // Names are given by sensor number from 1 but kept by slot from 0, so name=1 lands in slot 0.
  EXPECT_EQ(a.config.GetName(0), "KITCHEN");
  EXPECT_EQ(a.config.GetName(1), "HALL");
  // The fields after the channel are high switch, high limit, low switch, low limit: 1:on:30:off:5
  // arms the high alarm at 30 and leaves the low one off.
  EXPECT_TRUE(a.config.TemperatureAlarm(1).HighAlarmOn());
  EXPECT_FLOAT_EQ(a.config.TemperatureAlarm(1).HighLimit(), 30.0f);
  EXPECT_FALSE(a.config.TemperatureAlarm(1).LowAlarmOn());
  EXPECT_TRUE(a.config.HumidityAlarm(0).LowAlarmOn());

  const StationSetup& b = stations[1];
  EXPECT_TRUE(b.awaitRegistration);
  EXPECT_EQ(b.registrationDelay, 5ms);
  EXPECT_FALSE(b.sendHistory);
  EXPECT_EQ(b.idleFrame, IdleFrame::NextAction);
}

TEST(Scenario, ErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"current ch=0 temp=1\n", "line 1"},
      {"station id=0x1\ncurrent ch=9 temp=1\n", "line 2"},
      {"station id=0x1000000\n", "line 1"},
      {"station id=1\n\nhistory time=2024-02-30T10:00\n", "line 3"},
      {"station id=1\nconfig name=1:kitchen\n", "line 2"},
      {"station id=1\nalarm time=2024-01-01T00:00 temp-high=maybe\n", "line 2"},
      {"station id=1 idle=sometimes\n", "line 1"},
      {"station id=1\nwhatever\n", "line 2"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::vector<StationSetup> stations;
    std::string error;
    EXPECT_FALSE(ParseScenario(in, stations, &error)) << c.text;
    // rfind with position 0 matches at the very start only, so the message must begin with the
    // line number.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    // In several cases a good station line comes before the bad one; it must not be handed out
    // either.
    EXPECT_TRUE(stations.empty());
  }
}

// The program serves its stations to another process and writes its account on exit.
TEST(StationSimProgram, ServesTheScenarioAndWritesAReport) {
  const char* binDir = std::getenv("VELDRANE_TEST_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const testsupport::TempFolder folder("stationsim-test");
  const auto dir = folder.Path();
  const std::string scenario = (dir / "scenario.txt").string(), socket = (dir / "s.sock").string();
  const std::string report = (dir / "report.txt").string(), program = std::string(binDir) + "/station-sim";
  std::ofstream(scenario) << kScenario;

  std::vector<std::string> args = {program, socket, "--scenario", scenario, "--report", report};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, so args must not change or go away before the
  // spawn. The closing null ends the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and 0 on success.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Ended and reaped on every way out of this test.
  testsupport::ChildGuard child(pid);

  // The socket is there before the program listens on it: try until it answers.
  ::setenv("KAVRIX_SIMULATOR", socket.c_str(), 1);
  KavrixHandle handle = Kavrix_create();
  MiniService service(handle);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool started = false;
  while (!(started = service.Start()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // A failed ASSERT leaves the test at once, so the handle and the variable are cleaned up before
  // it.
  if (!started) {
    Kavrix_destroy(handle);
    ::unsetenv("KAVRIX_SIMULATOR");
  }
  ASSERT_TRUE(started) << "station-sim did not answer";
  std::vector<CCurrentData> currents;
  // Answers current data frames, told apart by their size, and gives nullopt for others, which
  // means no reply. The values behind the 7 leading bytes are kept for the checks below.
  const Responder respond = [&](const Bytes& f) -> std::optional<Bytes> {
    if (f.size() != radio::CURRENT_DATA_SIZE) return std::nullopt;
    Bytes data(f.begin() + 7, f.end());
    currents.emplace_back(data.data());
    return Reply(f, [](unsigned char* b) { return radio::BuildAckFrame(b, 0, 0x4242, 12, 60); });
  };
  ASSERT_TRUE(service.RunUntil([&] { return currents.size() >= 2; }, respond));
  Kavrix_destroy(handle);
  ::unsetenv("KAVRIX_SIMULATOR");
  // Byte 4 of a received frame carries the link quality, here lq=90 from the scenario.
  EXPECT_EQ(service.received.front()[4], 90);  // link quality
  EXPECT_FLOAT_EQ(currents[0].Temperature[0], 21.5f);
  EXPECT_EQ(currents[0].Temperature[8], kTemperatureNoValue);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The report is written on exit, so the child must have ended before the file is read.
  const std::optional<int> status = child.Wait(30s);
  ASSERT_TRUE(status.has_value()) << "station-sim did not stop";
  // This is a raw wait status: the macros tell a normal exit with code 0 from an end by the
  // signal.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("station 0 id=0x123401 registered=1"), std::string::npos) << text.str();
  // The ack as the station got it: 12 34 01 is its id, 42 42 the checksum given in the reply, and
  // 3C the interval of 60.
  EXPECT_NE(text.str().find("reply 0 ack 12 34 01 00 42 42 80 3C 07 01 80"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("station 1 id=0xF0F0FF registered=0"), std::string::npos) << text.str();
}

// With --state the program keeps its stations between runs: a later run
// reads back what the service had confirmed, and a state that does not
// fit stops it before it serves anything.
TEST(StationSimProgram, KeepsItsStationsBetweenRuns) {
  const char* binDir = std::getenv("VELDRANE_TEST_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const testsupport::TempFolder folder("stationsim-state-test");
  const auto dir = folder.Path();
  const std::string scenario = (dir / "scenario.txt").string(), socket = (dir / "s.sock").string();
  const fs::path state = dir / "stations.state";
  std::ofstream(scenario) << kScenario;
  // Starts the program with the same scenario, socket and state file; its output goes to a file
  // per run, which the failure messages print.
  const auto start = [&](const std::string& output) {
    testsupport::ChildProcess::Options options;
    options.output = dir / output;
    return std::make_unique<testsupport::ChildProcess>(
        fs::path(binDir) / "station-sim", std::vector<std::string>{socket, "--scenario", scenario, "--state", state},
        options);
  };
  // Gives an empty string for a file that can't be opened, so a missing file shows up as a failed
  // comparison.
  const auto text = [](const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };

  {  // First run: the service confirms the history up to entry 0.
    auto program = start("first.out");
    ::setenv("KAVRIX_SIMULATOR", socket.c_str(), 1);
    KavrixHandle handle = Kavrix_create();
    MiniService service(handle);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool started = false;
    while (!(started = service.Start()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    int acks = 0;
    const Responder respond = [&](const Bytes& f) -> std::optional<Bytes> {
      if (f.size() != radio::CURRENT_DATA_SIZE) return std::nullopt;
      ++acks;
      // Confirms history index 0 and asks for an interval of 60; both must turn up in the state
      // file as service-history=0 and interval=60.
      return Reply(f, [](unsigned char* b) { return radio::BuildAckFrame(b, 0, 0x4242, 0, 60); });
    };
    // The result is kept instead of asserted here, so that the handle and the variable are cleaned
    // up first.
    const bool served = started && service.RunUntil([&] { return acks >= 2; }, respond);
    Kavrix_destroy(handle);
    ::unsetenv("KAVRIX_SIMULATOR");
    ASSERT_TRUE(served) << text(dir / "first.out");
    program->Signal(SIGTERM);
    ASSERT_EQ(program->Wait(30s), std::optional<int>(0)) << text(dir / "first.out");
  }
  const std::string first = text(state);
  EXPECT_NE(first.find("station id=0x123401 registered=1 service-history=0 interval=60"), std::string::npos) << first;
  // 4294967295 is the largest 32-bit number; it stands for the second station, for which no
  // history was confirmed.
  EXPECT_NE(first.find("station id=0xF0F0FF registered=0 service-history=4294967295 interval=0"), std::string::npos)
      << first;

  {  // Second run, nobody talks to it: it ends with what it read.
    auto program = start("second.out");
    ASSERT_TRUE(WaitUntilExists(socket, 30s));
    program->Signal(SIGTERM);
    ASSERT_EQ(program->Wait(30s), std::optional<int>(0)) << text(dir / "second.out");
    // The whole text must be equal, so reading and writing the state again loses and adds nothing.
    EXPECT_EQ(text(state), first);
  }

  // The second text cuts the state of the first run before its second station: one station is
  // left, while the scenario has two.
  const struct {
    std::string state, error;
  } refused[] = {
      {"station id=zz\n", "bad number \"zz\""},
      {first.substr(0, first.find("station id=0xF0F0FF")), "holds 1 station(s), the scenario 2"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.error);
    std::ofstream(state) << r.state;
    // Removes the output of the previous case, so the message found below comes from this run.
    fs::remove(dir / "refused.out");
    auto program = start("refused.out");
    // No signal is sent here: the program must end by itself with code 1.
    ASSERT_EQ(program->Wait(30s), std::optional<int>(1));
    EXPECT_NE(text(dir / "refused.out").find(r.error), std::string::npos) << text(dir / "refused.out");
    EXPECT_EQ(text(state), r.state) << "left as it was";
  }
}
