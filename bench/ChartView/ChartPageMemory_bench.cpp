// Resident memory of the chart page with a long history, the page and the
// model built as the program builds them: the page (settings, chart dialog,
// properties panel) in a window of 1600 x 900, the logger's model loaded
// from its history file by the loader and made current, the page's refresh
// after its debounce. Each case runs in a process of its own:
//   empty      a logger without history, the page hidden (its first refresh)
//   hidden     the loaded logger, the page hidden (its first refresh)
//   no lines   then the page shown and refreshed, no line ticked
//   4 lines    then two temperature and two humidity lines ticked
// Prints VmRSS for each and, for the loaded cases, the growth above the
// empty logger per byte of the history file.
//
//   ChartPageMemoryBench [records]      (default 1,000,000)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChartView.h"
#include "ChartView/ChartDialogTemplate.h"
#include "ChartWidget.h"
#include "Graph.h"
#include "LookAndFeelClasses.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "Support/LoggerEnvironment.h"
#include "Support/OffscreenApplication.h"

namespace {

using boost::posix_time::minutes;
using boost::posix_time::ptime;

// VmRSS of this process in bytes.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024.0;
  }
  return 0.0;
}

// One-minute records on all channels with daily swings, an hour's gap
// after every 50,000 records, as the chart page benchmark writes them.
void WriteHistory(const Device& device, std::size_t count) {
  std::ofstream out(device.HistoryFileName(), std::ios::binary | std::ios::trunc);
  unsigned char buffer[84];
  ptime time(boost::gregorian::date(2024, 1, 1));
  for (std::size_t i = 0; i < count; ++i) {
    time += minutes(i % 50'000 == 49'999 ? 61 : 1);
    const double day = std::sin(static_cast<double>(i % 1440) / 1440.0 * 6.283);
    CHistoryDataSet record(time);
    for (unsigned channel = 0; channel < 9; ++channel) {
      record.SetTemperature(channel, static_cast<float>(std::round(210.0 + 15.0 * day + channel)) / 10.0f);
      record.SetHumidity(channel, static_cast<float>(std::round(70.0 - 15.0 * day)));
    }
    record.ToFileRecord(buffer);
    out.write(reinterpret_cast<const char*>(buffer), sizeof buffer);
  }
}

bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 120000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

enum class Case { Empty, Loaded };

// Runs in the child: prints one line "name rss" per step.
int RunCase(Case which, int argc, char** argv, benchsupport::LoggerEnvironment& env, int out) {
  testsupport::OffscreenApplication app(argc, argv);
  RegisterChartWindowClass();
  RegisterLookAndFeelWindowClasses();
  SetDialogTemplateSource(&chartviewtest::Templates);

  QWidget host;
  host.resize(1600, 900);
  host.show();
  int refreshes = 0;
  auto view = std::make_unique<CChartView>();
  view->SetRefreshObserver([&] { ++refreshes; });
  if (!view->Create(&host)) return 1;
  view->resize(host.size());
  // Another page is shown: the chart page is hidden and not active.
  view->hide();
  QApplication::processEvents();

  auto report = [&](const char* name) {
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%s %.0f\n", name, ResidentBytes());
    return ::write(out, line, static_cast<std::size_t>(n)) == n;
  };

  // Without a history file the loader leaves the history empty.
  auto model = boost::make_shared<Model>(env.database);
  ModelInitializer(model, env.device, L"").Run();
  SetCurrentModel(model);
  if (!WaitFor([&] { return refreshes == 1; })) return 2;
  QApplication::processEvents();
  if (!report(which == Case::Empty ? "empty" : "hidden")) return 3;
  if (which == Case::Empty) return 0;

  view->show();
  view->Activate();
  model->Changed();
  if (!WaitFor([&] { return refreshes == 2; })) return 2;
  QApplication::processEvents();
  if (!report("nolines")) return 3;

  const boost::shared_ptr<Graph>& graph = view->GetGraph();
  for (int channel : {0, 1}) {
    graph->LeftAxis().Entry(channel).SetDisplayed(true);
    graph->RightAxis().Entry(channel).SetDisplayed(true);
  }
  graph->Changed();
  if (!WaitFor([&] { return refreshes == 3; })) return 2;
  QApplication::processEvents();
  if (!report("lines")) return 3;
  view.reset();
  SetCurrentModel(nullptr);
  return 0;
}

// Forks a child for the case and collects its lines.
std::string InChild(Case which, int argc, char** argv, benchsupport::LoggerEnvironment& env) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    const int rc = RunCase(which, argc, argv, env, pipeFds[1]);
    ::close(pipeFds[1]);
    ::_exit(rc);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "case failed: status %d\n", status);
  return text;
}

// The number on the line whose first word is name.
double Value(const std::string& text, const char* name) {
  std::istringstream lines(text);
  std::string word;
  double value = 0.0;
  while (lines >> word >> value)
    if (word == name) return value;
  return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000'000;
  benchsupport::LoggerEnvironment env("chartpagememory");

  const std::string empty = InChild(Case::Empty, argc, argv, env);
  WriteHistory(env.device, records);
  const double fileBytes = static_cast<double>(std::filesystem::file_size(env.device.HistoryFileName()));
  const std::string loaded = InChild(Case::Loaded, argc, argv, env);

  const double base = Value(empty, "empty");
  const double mb = 1024.0 * 1024.0;
  std::printf("records %zu, history file %.1f MiB\n", records, fileBytes / mb);
  std::printf("%-28s %10s %14s %18s\n", "case", "RSS MiB", "above empty MiB", "above / file bytes");
  std::printf("%-28s %10.1f\n", "empty logger, page hidden", base / mb);
  const struct {
    const char* key;
    const char* name;
  } cases[] = {
      {"hidden", "loaded, page hidden"}, {"nolines", "loaded, shown, no lines"}, {"lines", "loaded, shown, 4 lines"}};
  for (const auto& c : cases) {
    const double rss = Value(loaded, c.key);
    std::printf("%-28s %10.1f %14.1f %18.2f\n", c.name, rss / mb, (rss - base) / mb, (rss - base) / fileBytes);
  }
  return 0;
}
