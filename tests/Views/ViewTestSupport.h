#pragma once
// A logger with its files, options and database per test (the model tests'
// fixture), readings of all nine channels, a stand-in for the dialogs the
// lists open, and helpers to wait, grab and look at pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QStringList>
#include <QWidget>
#include <bitset>
#include <boost/make_shared.hpp>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Model.h"
#include "ModelInitializer.h"
#include "ModelTestSupport.h"
#include "ViewDialogs.h"
#include "VirtualTableView.h"

class CHWManager;

namespace ViewTest {

using namespace ModelTest;

// An alarm event at the minute; flags: bit 0 temperature high, 1 low,
// 2 humidity high, 3 low.
inline CAlarmEvent AlarmAt(int minute, int channel, unsigned flags) {
  return testsupport::Event(minute, channel, flags);
}

// Plausible values on every channel; alarmFlags marks channels (bit = channel).
inline CHistoryDataSet Reading(int minute, unsigned alarmFlags = 0) {
  CHistoryDataSet record(At(minute));
  for (unsigned channel = 0; channel < CHistoryDataSet::DATA_SIZE; ++channel) {
    record.SetTemperature(channel, 18.0f + 1.5f * static_cast<float>(channel) + 0.1f * static_cast<float>(minute % 10));
    record.SetHumidity(channel, 40.0f + 3.0f * static_cast<float>(channel) + static_cast<float>(minute % 7));
  }
  record.SetAlarmFlags(std::bitset<CHistoryDataSet::DATA_SIZE>(alarmFlags));
  return record;
}

inline std::vector<CHistoryDataSet> Readings(int first, int count) {
  std::vector<CHistoryDataSet> out;
  for (int minute = first; minute < first + count; ++minute) out.push_back(Reading(minute));
  return out;
}

// Answers the lists' dialogs in the test's place and notes what they asked.
class DialogStandIn {
 public:
  DialogStandIn() {
    previous_ = SetViewDialogs({[this](QWidget*, const CAlarmEvent& event) { shown.push_back(event); },
                                [this](QWidget*) {
                                  ++asked;
                                  return answer;
                                }});
  }
  ~DialogStandIn() { SetViewDialogs(previous_); }
  DialogStandIn(const DialogStandIn&) = delete;
  DialogStandIn& operator=(const DialogStandIn&) = delete;

  std::vector<CAlarmEvent> shown;
  int asked = 0;
  int answer = IDOK;

 private:
  ViewDialogs previous_;
};

class ViewFixture : public Fixture {
 protected:
  void TearDown() override {
    SetCurrentModel(boost::shared_ptr<Model>());
    Fixture::TearDown();
  }

  // The logger's files hold these, and a model is loaded from them.
  boost::shared_ptr<Model> LoadModel(const std::vector<CHistoryDataSet>& records,
                                     const std::vector<CAlarmEvent>& events = {}) {
    WriteHistoryFile(HistoryPath(), records);
    WriteEventFile(EventPath(), events);
    auto model = boost::make_shared<Model>();
    ModelInitializer loader(model, device_, L"");
    loader.Run();
    return model;
  }

  // The overview shows these sensor channels (1 to 8) only.
  void ShowChannels(std::initializer_list<int> channels) {
    std::bitset<9> on;
    for (int channel : channels) on.set(static_cast<std::size_t>(channel));
    device_.SetOverviewChannel1(on[1]);
    device_.SetOverviewChannel2(on[2]);
    device_.SetOverviewChannel3(on[3]);
    device_.SetOverviewChannel4(on[4]);
    device_.SetOverviewChannel5(on[5]);
    device_.SetOverviewChannel6(on[6]);
    device_.SetOverviewChannel7(on[7]);
    device_.SetOverviewChannel8(on[8]);
    DeviceRepository(db_).Update(device_);
  }
};

inline QStringList Titles(const VirtualTableView& view) {
  QStringList titles;
  for (int column = 0; column < view.model()->columnCount(); ++column)
    titles << view.model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  return titles;
}

inline bool ProcessUntil(const std::function<bool()>& done, int milliseconds = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

inline void SaveScreenshot(const QImage& image, const std::string& name) {
  const char* folder = getenv("VELDRANE_SCREENSHOT_DIR");
  if (!folder) return;
  QDir().mkpath(QString::fromLocal8Bit(folder));
  image.save(QString::fromLocal8Bit(folder) + QStringLiteral("/") + QString::fromStdString(name));
}

// Viewport point in the middle of a cell's empty end (away from the text:
// numbers stand right, the time left).
inline QPoint EmptyPartOf(const VirtualTableView& view, int row, int column) {
  const QRect cell = view.visualRect(view.model()->index(row, column));
  const bool textRight = column != 1;
  return QPoint(textRight ? cell.left() + 4 : cell.right() - 4, cell.center().y());
}

// True when some pixel of the cell is drawn in a light red (the colour of
// a value in alarm, antialiased against the dark red of the row).
inline bool HasLightRedText(const QImage& image, const QRect& cell) {
  for (int y = cell.top() + 1; y < cell.bottom(); ++y)
    for (int x = cell.left() + 1; x < cell.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 110 && c.blue() < 110) return true;
    }
  return false;
}

// True when some pixel of the cell is nearly white (text on dark red).
inline bool HasWhiteText(const QImage& image, const QRect& cell) {
  for (int y = cell.top() + 1; y < cell.bottom(); ++y)
    for (int x = cell.left() + 1; x < cell.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 220 && c.green() > 200 && c.blue() > 200) return true;
    }
  return false;
}

inline void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// A sensor page hands the hardware worker on to its form only, which these
// tests do not build; the reference is never used.
inline CHWManager& NoHardware() {
  alignas(std::max_align_t) static unsigned char storage[64];
  return reinterpret_cast<CHWManager&>(storage);
}

// What the system delivers for a double click: press, release, double
// click, release.
inline void DoubleClick(QWidget* target, QPoint at) {
  SendMouse(target, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  SendMouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  SendMouse(target, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  SendMouse(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

}  // namespace ViewTest
