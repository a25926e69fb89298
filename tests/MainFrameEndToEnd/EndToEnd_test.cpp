// The whole system under a virtual X server: the service in console mode
// on the simulated transceiver, a new station with live values and weeks of
// history in its memory, and the desktop program, whose first-time
// configuration registers the station when its user presses Synchronize
// (a key press through the X server), which then downloads the backlog and
// shows the values; then a screenshot of the main window in each language.
#include <gtest/gtest.h>

#include <QImage>
#include <QSet>
#include <cstdlib>
#include <memory>
#include <regex>

#include "BackEndComu.h"
#include "DataStore.h"
#include "Database.h"
#include "DesktopMachine.h"
#include "DeviceRepository.h"
#include "GlobalMutex.h"
#include "StationRig.h"
#include "Support/ProgramProcess.h"
#include "VirtualDisplay.h"

namespace {

using namespace desktope2e;
using testsupport::ChildProcess;

constexpr unsigned kBacklogDays = 7;
constexpr unsigned kStepMinutes = 15;
constexpr unsigned kBacklog = kBacklogDays * 24 * 60 / kStepMinutes;

// A station that waits to be registered, with a week of records behind it.
stationsim::StationSetup WaitingStation() {
  stationsim::StationSetup station;
  station.awaitRegistration = true;
  station.callPeriod = 50ms;
  station.currentEveryCalls = 20;
  stationsim::LiveSetup live;
  live.channels = 3;
  live.step = std::chrono::minutes(kStepMinutes);
  stationsim::SetBacklogDays(live, kBacklogDays);
  station.live = live;
  station.config.SetName(0, "GARDEN");
  station.config.SetName(1, "CELLAR");
  station.config.HistoryInterval() = 3;  // 15 minutes, the step of its records
  return station;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BinDir().empty()) << "VELDRANE_TEST_BIN_DIR is not set";
    xvfb_ = testsupport::FindProgram("Xvfb");
    import_ = testsupport::FindProgram("import");
    if (xvfb_.empty()) GTEST_SKIP() << "Xvfb is not installed: the desktop program cannot run under a virtual display";
    if (import_.empty()) GTEST_SKIP() << "import (imagemagick) is not installed: no screenshots of the X server";
    xdotool_ = testsupport::FindProgram("xdotool");
    if (xdotool_.empty()) GTEST_SKIP() << "xdotool is not installed: nobody can press Synchronize";
  }

  void SetLanguage(unsigned language) {
    fs::create_directories(machine_.DataFolder());
    std::string options = testsupport::ReadFile(machine_.OptionsFile());
    if (options.empty()) options = "<?xml version=\"1.0\"?>\n<Options>\n</Options>\n";
    for (const auto& [key, value] : {std::pair<std::string, unsigned>{"_LangID", language}, {"_LogLevel", 6u}}) {
      const std::regex element("<" + key + " value=\"[^\"]*\"\\s*/>");
      const std::string wanted = "<" + key + " value=\"" + std::to_string(value) + "\"/>";
      if (std::regex_search(options, element)) options = std::regex_replace(options, element, wanted);
      else options.insert(options.find("</Options>"), wanted + "\n");
    }
    testsupport::WriteFile(machine_.OptionsFile(), options);
  }

  std::unique_ptr<ChildProcess> StartProgram(const std::string& display, const std::string& tag) {
    runStart_ = machine_.ProgramLogText().size();
    ChildProcess::Options options;
    options.env["DISPLAY"] = display;
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["VELDRANE_MESSAGEBOX_LOG"] = (machine_.Root() / "boxes.txt").string();
    // The session bus library keeps a buffer to the end of the process
    // under X; that is not the program's to free.
    const fs::path suppressions = machine_.Root() / "lsan.supp";
    testsupport::WriteFile(suppressions, "leak:libdbus-1.so\n");
    options.env["LSAN_OPTIONS"] = "suppressions=" + suppressions.string();
    options.output = machine_.Root() / ("program-" + tag + ".out");
    return std::make_unique<ChildProcess>(BinDir() / "VeldranePro", std::vector<std::string>{}, options);
  }

  // The program's log from the start of the current run on.
  std::string RunLog() const {
    const std::string log = machine_.ProgramLogText();
    return log.size() > runStart_ ? log.substr(runStart_) : std::string();
  }

  // Waits until the program has read the logger twice more after `after`
  // appeared in this run's log, so that the status bar shows the values.
  bool WaitForValues(const std::string& after) {
    std::size_t readings = 0;
    if (!WaitUntil(
            [&] {
              const std::string log = RunLog();
              const std::size_t at = log.find(after);
              if (at == std::string::npos) return false;
              readings = Count(log, "Read device data finished", at);
              return true;
            },
            180s))
      return false;
    return WaitUntil(
        [&] {
          const std::string log = RunLog();
          return Count(log, "Read device data finished", log.find(after)) >= readings + 2;
        },
        120s);
  }

  void Screenshot(const std::string& display, const std::string& name) {
    const char* folder = std::getenv("VELDRANE_SCREENSHOT_DIR");
    const fs::path dir = folder ? fs::path(folder) : machine_.Root();
    fs::create_directories(dir);
    const fs::path file = dir / name;
    ChildProcess shot(import_, {"-display", display, "-window", "root", file.string()});
    const std::optional<int> exit = shot.Wait(120s);
    ASSERT_TRUE(exit.has_value());
    ASSERT_EQ(*exit, 0);
    const QImage image(QString::fromStdString(file.string()));
    ASSERT_EQ(image.size(), QSize(1280, 800)) << file;
    // The window covers the screen: much more than the server's one colour.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
      for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20) << file;
  }

  void StopProgram(std::unique_ptr<ChildProcess>& program, const std::string& tag) {
    program->Signal(SIGTERM);
    const std::optional<int> exit = program->Wait(120s);
    ASSERT_TRUE(exit.has_value()) << tag << ": the program did not end on SIGTERM";
    EXPECT_EQ(*exit, 0) << testsupport::ReadFile(machine_.Root() / ("program-" + tag + ".out"));
    program.reset();
  }

  bool PressSynchronize(const std::string& display) {
    return desktope2e::PressSynchronize(xdotool_, display, machine_.Root() / "xdotool.out");
  }

  DesktopMachine machine_;
  fs::path xvfb_, import_, xdotool_;
  std::size_t runStart_ = 0;
};

TEST_F(EndToEndTest, RegistersDownloadsAndShowsInEveryLanguage) {
  VirtualDisplay display(xvfb_, machine_.Root() / "xvfb.out");
  ASSERT_FALSE(display.Name().empty()) << testsupport::ReadFile(machine_.Root() / "xvfb.out");
  StationRig rig(machine_.Root() / "transceiver.sock", WaitingStation());
  ::setenv("KAVRIX_SIMULATOR", rig.Socket().c_str(), 1);

  ChildProcess::Options serviceOptions;
  serviceOptions.inputPipe = true;
  serviceOptions.output = machine_.Root() / "service.out";
  serviceOptions.serviceAccount = true;
  ChildProcess service(ServiceProgram(), {"NON_SERVICE", "LOGGING", "4"}, serviceOptions);
  ASSERT_TRUE(WaitUntil([] { return GlobalMutexExists(CDataStore::STORE_NAME_W); }, 120s));
  ASSERT_TRUE(WaitUntil([&] { return rig.Receiving(); }, 120s));
  {
    // The station is in reach at once: three seconds of registration
    // preamble do, rather than ten.
    CDataStore store(false);
    ASSERT_TRUE(store.IsOpen());
    store.setPreambleDuration(3000);
  }

  // First start: no logger yet. The first-time configuration registers the
  // station, then the backlog comes down.
  SetLanguage(1033);
  std::unique_ptr<ChildProcess> program = StartProgram(display.Name(), "1033");
  // A key that came before the dialog could take it is pressed again, as
  // its user would; once the search runs, the dialog ignores Enter.
  bool searching = false;
  for (int attempt = 0; attempt < 3 && !searching; ++attempt) {
    ASSERT_TRUE(PressSynchronize(display.Name())) << testsupport::ReadFile(machine_.Root() / "xdotool.out") << RunLog();
    searching =
        WaitUntil([&] { return rig.Registered() || RunLog().find("Synchronize device") != std::string::npos; }, 60s);
  }
  ASSERT_TRUE(searching) << "Synchronize was not pressed\n" << RunLog();
  ASSERT_TRUE(WaitUntil([&] { return rig.Registered(); }, 180s)) << RunLog();
  const unsigned device = rig.DeviceId();
  const fs::path history = machine_.DataFolder() / (std::to_string(device & 0xFF) + "_history.dat");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(history) && fs::file_size(history) >= kBacklog * 84; }, 240s))
      << "history file: " << (fs::exists(history) ? fs::file_size(history) : 0) << " bytes\n"
      << RunLog();
  EXPECT_NE(RunLog().find("CHWRequestFirstTimeConfig finished successfully"), std::string::npos);
  ASSERT_TRUE(WaitForValues("Reading started"));
  Screenshot(display.Name(), "EndToEnd_MainFrame_1033.png");
  StopProgram(program, "1033");
  {
    DeviceRepository loggers(Database::Connect(machine_.DataFolder() / "VeldranePro.db"));
    const Device stored = loggers.GetByProductionID(static_cast<int>(device));
    ASSERT_TRUE(stored.IsValid());
    EXPECT_EQ(stored.Channel(), static_cast<int>(device & 0xFF));
    EXPECT_EQ(stored.Name(), L"LOGGER " + std::to_wstring((device & 0xFF) + 1));
  }

  // Later starts load the logger behind the progress bar and go on reading.
  for (const unsigned language : {1031u, 1036u, 2070u}) {
    SCOPED_TRACE(language);
    SetLanguage(language);
    const std::string tag = std::to_string(language);
    program = StartProgram(display.Name(), tag);
    ASSERT_TRUE(WaitForValues("CSwitchDeviceDlg::OnFinishedImpl")) << RunLog();
    Screenshot(display.Name(), "EndToEnd_MainFrame_" + tag + ".png");
    StopProgram(program, tag);
  }
  EXPECT_GE(fs::file_size(history), kBacklog * 84);
  EXPECT_EQ(testsupport::ReadFile(machine_.Root() / "boxes.txt"), "") << "a message box came up";

  service.Type("q");
  const std::optional<int> serviceExit = service.Wait(60s);
  ASSERT_TRUE(serviceExit.has_value());
  EXPECT_EQ(*serviceExit, 0);
  ::unsetenv("KAVRIX_SIMULATOR");
}

}  // namespace
