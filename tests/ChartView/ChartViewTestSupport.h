#pragma once
// What the chart page's tests share: a private data folder with options,
// log and database, the chart dialog's template (the chart control filling
// the dialog), records, a logger's history file and a model loaded from it,
// and waiting for conditions while the event loop runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ChartDialogTemplate.h"
#include "ChartWidget.h"
#include "Database.h"
#include "DeviceRepository.h"
#include "DialogTemplate.h"
#include "Graph.h"
#include "GraphViewDlg.h"
#include "HistoryDataSet.h"
#include "LookAndFeelClasses.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "Options.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"

namespace chartviewtest {

using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// The chart dialog as a child form of a shown window, as the chart page
// holds it; it takes the window's size.
class GraphDialogHost {
 public:
  explicit GraphDialogHost(const QSize& size = QSize(1000, 600)) : dialog(GraphTemplate()) {
    window.resize(size);
    window.show();
  }
  // False when the dialog could not be built.
  bool Create(boost::shared_ptr<Graph> graph) {
    dialog.SetGraph(std::move(graph));
    if (!dialog.Create(&window, true)) return false;
    Resize(window.size());
    return true;
  }
  void Resize(const QSize& size) {
    window.resize(size);
    dialog.setGeometry(QRect(QPoint(0, 0), size));
  }

  QWidget window;
  CGraphViewDlg dialog;
};

// Runs the event loop until done() or the deadline; true when done.
inline bool WaitFor(const std::function<bool()>& done, int deadlineMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > deadlineMs) return false;
    QTest::qWait(5);
  }
  return true;
}

// Into $VELDRANE_SCREENSHOT_DIR when it is set.
inline void SaveScreenshot(const QImage& image, const char* name) {
  const char* folder = std::getenv("VELDRANE_SCREENSHOT_DIR");
  if (!folder) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  image.save(QString::fromLocal8Bit(folder) + u'/' + QString::fromLatin1(name));
}

// A record with temperature t and humidity h on channels 0 and 1.
inline CHistoryDataSet Record(const ptime& time, float t, float h = 50.0f) {
  CHistoryDataSet record(time);
  for (unsigned channel : {0u, 1u}) {
    record.SetTemperature(channel, t);
    record.SetHumidity(channel, h);
  }
  return record;
}

inline CHistoryDataSet Record(const char* time, float t, float h = 50.0f) {
  return Record(time_from_string(time), t, h);
}

// Own folders, options in English with the first formats, one logger in
// the database, the window classes and the dialog templates.
class Fixture : public ::testing::Test {
 protected:
  static constexpr int kProductionId = 0x123400;

  void SetUp() override {
    folder_.emplace("chartview");
    env_.emplace(folder_->Path());
    log_.emplace(folder_->Path() / "test.log");
    Options::Load();
    Options::SetLangID(1033);
    Options::SetTemperatureFormat(0);
    Options::SetDateFormat(0);
    Options::SetTimeFormat(0);
    Options::SetFilterHistoryDuplicates(true);
    database_ = Database::Create();
    database_->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    device_.SetChannel(0);
    device_.SetProductionID(kProductionId);
    device_.SetName(L"LOGGER 1");
    DeviceRepository(database_).Insert(device_);
    RegisterChartWindowClass();
    RegisterLookAndFeelWindowClasses();
    SetDialogTemplateSource(&Templates);
  }

  void TearDown() override {
    SetDialogTemplateSource(nullptr);
    database_.reset();
    log_.reset();
    env_.reset();
    folder_.reset();
  }

  // A model of the logger whose history file holds the records.
  boost::shared_ptr<Model> LoadModel(const std::vector<CHistoryDataSet>& records) {
    {
      std::ofstream out(device_.HistoryFileName(), std::ios::binary | std::ios::trunc);
      unsigned char buffer[84];
      for (const CHistoryDataSet& record : records) {
        record.ToFileRecord(buffer);
        out.write(reinterpret_cast<const char*>(buffer), sizeof buffer);
      }
    }
    auto model = boost::make_shared<Model>(database_);
    ModelInitializer loader(model, device_, L"");
    loader.Run();
    return model;
  }

  std::string Log() const { return log_->Text(); }

  std::optional<testsupport::TempFolder> folder_;
  std::optional<testsupport::IsolatedEnvironment> env_;
  std::optional<testsupport::LogCapture> log_;
  boost::shared_ptr<Database> database_;
  Device device_;
};

// The chart dialog with its chart model, shown 1000 x 600.
class GraphDialogFixture : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    host_.emplace();
    ASSERT_TRUE(host_->Create(graph_));
    dialog_ = &host_->dialog;
    chart_ = dialog_->Chart();
    ASSERT_NE(chart_, nullptr);
    ASSERT_TRUE(WaitFor([&] { return chart_->PlotArea().width() > 500; }));
  }
  void TearDown() override {
    host_.reset();
    Fixture::TearDown();
  }

  boost::shared_ptr<Graph> graph_ = boost::make_shared<Graph>();
  std::optional<GraphDialogHost> host_;
  CGraphViewDlg* dialog_ = nullptr;
  ChartWidget* chart_ = nullptr;
};

}  // namespace chartviewtest
