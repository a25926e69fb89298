#pragma once
// A temporary machine for the sensor dialogs and the sensor form: the
// machine-wide folder with the data store (the program's service link maps
// it for the whole test program), a logger registered in it, a simulated
// transceiver and a held service marker so that the logger counts as
// connected, the options the dialogs read, a model, and the stand-ins for
// the message box and the write-configuration dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackEndComu.h"
#include "DataStore.h"
#include "Database.h"
#include "Dialog.h"
#include "GlobalMutex.h"
#include "Label.h"
#include "LookAndFeel/LookAndFeelTestSupport.h"
#include "MessageBox.h"
#include "Model.h"
#include "MultiLangString.h"
#include "Options.h"
#include "ProgramTemplates.h"
#include "SensorPropertiesDlg.h"
#include "SimServer.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"
#include "TransceiverModel.h"

namespace sensortest {

constexpr unsigned kSlot = 3;
constexpr unsigned kLoggerId = 0x1200 | kSlot;
constexpr const wchar_t* kServiceMarker = L"VeldraneServiceDataStore";

// The folder, the store and the database of the whole test program. The
// service link is built here, after the folder, so that it is gone before
// the folder at exit.
class Machine {
 public:
  static Machine& Get() {
    static Machine machine;
    return machine;
  }

  CDataStore& Store() { return *store_; }
  const std::filesystem::path& Folder() const { return folder_.Path(); }
  boost::shared_ptr<Database> Db() const { return db_; }

 private:
  Machine() : folder_("sensor-dialogs-test"), env_(folder_.Path()) {
    store_ = std::make_unique<CDataStore>(true);
    CBackEndComu::Instance();
    db_ = Database::Create();
    db_->OpenOrCreate(folder_.Path() / "test.db", DatabaseCreationScript());
    SetDialogTemplateSource(ProgramDialogTemplate);
  }

  testsupport::TempFolder folder_;
  testsupport::IsolatedEnvironment env_;
  std::unique_ptr<CDataStore> store_;
  boost::shared_ptr<Database> db_;
};

inline void SetRegistered(bool registered) {
  CDataStore& store = Machine::Get().Store();
  auto lock = store.Lock(CDataStore::LOCK_SETTINGS, "test");
  store.SettingsRecord()->RegisteredDevices[kSlot] = registered ? kLoggerId : CDataStore::INVALID_DEVICE_ID;
}

// Channel 3 is named CELLAR, channel 5 has no name. Temperature limits of
// every channel: low 1.0 on, high 30.0 off; humidity: low 20 off, high 80 on.
inline CDeviceConfig LoggerConfig() {
  CDeviceConfig config;
  config.Name[2] = "CELLAR";
  config.Name[0] = "GARDEN";
  for (unsigned c = 0; c < CDeviceConfig::DATA_SIZE; ++c) {
    CHighLowAlarm& t = config.TemperatureAlarm(c);
    t.SetLowLimit(1.0f);
    t.SetLowAlarmOn(true);
    t.SetHighLimit(30.0f);
    t.SetHighAlarmOn(false);
    CHighLowAlarm& h = config.HumidityAlarm(c);
    h.SetLowLimit(20.0f);
    h.SetLowAlarmOn(false);
    h.SetHighLimit(80.0f);
    h.SetHighAlarmOn(true);
  }
  config.GetCheckSum();
  return config;
}

inline CDeviceConfig StoredConfig() { return CBackEndComu::Instance().ReadConfiguration(kLoggerId).Value(); }

inline void SetBatteryLow(CCurrentData& data, unsigned channel) { data.BatteryLowFlags().set(channel); }

// Minimum and maximum of channel c: temperature 10 + c and 20 + c at
// 01:0c and 02:0c on 2024-05-0c+1, humidity 40 + c and 60 + c.
inline CCurrentData LoggerCurrentData() {
  CCurrentData data;
  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    const int day = static_cast<int>(c) + 1, minute = static_cast<int>(c);
    data.TemperatureMinMax(c).Min.Set(10.0f + c, false, false, COleDateTime(2024, 5, day, 1, minute, 0));
    data.TemperatureMinMax(c).Max.Set(20.0f + c, false, false, COleDateTime(2024, 5, day, 2, minute, 0));
    data.HumidityMinMax(c).Min.Set(40.0f + c, false, false, COleDateTime(2024, 5, day, 3, minute, 0));
    data.HumidityMinMax(c).Max.Set(60.0f + c, false, false, COleDateTime(2024, 5, day, 4, minute, 0));
  }
  return data;
}

// The options the dialogs read, restored at the end of the scope.
class OptionsScope {
 public:
  OptionsScope()
      : lang_(Options::GetLangID()),
        unit_(Options::GetTemperatureFormat()),
        channel_(Options::GetCurrentChannel()),
        date_(Options::GetDateFormat()),
        time_(Options::GetTimeFormat()) {
    Options::SetLangID(1033);
    Options::SetTemperatureFormat(0);
    Options::SetCurrentChannel(0);
    Options::SetDateFormat(0);
    Options::SetTimeFormat(0);
  }
  ~OptionsScope() {
    Options::SetLangID(lang_);
    Options::SetTemperatureFormat(unit_);
    Options::SetCurrentChannel(channel_);
    Options::SetDateFormat(date_);
    Options::SetTimeFormat(time_);
  }
  OptionsScope(const OptionsScope&) = delete;
  OptionsScope& operator=(const OptionsScope&) = delete;

 private:
  std::uint16_t lang_;
  int unit_, channel_, date_, time_;
};

// A transceiver plugged in, the service running and the logger heard just
// now: Options::CheckDeviceConnection gives 0.
class Connection {
 public:
  Connection() { Plug(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Plug() {
    server_.emplace(transceiver_, (Machine::Get().Folder() / "kavrix.sock").string());
    std::string error;
    EXPECT_TRUE(server_->Start(&error)) << error;
    simulator_.emplace("KAVRIX_SIMULATOR", server_->SocketPath().c_str());
    service_.emplace(kServiceMarker);
    EXPECT_TRUE(service_->IsOwner());
    Machine::Get().Store().setLastSeen(COleDateTime::GetCurrentTime(), kSlot);
  }
  void UnplugTransceiver() {
    simulator_.emplace("KAVRIX_SIMULATOR", (Machine::Get().Folder() / "absent.sock").c_str());
  }
  void StopService() { service_.reset(); }

 private:
  kavrixsim::CTransceiverModel transceiver_;
  std::optional<kavrixsim::CSimServer> server_;
  std::optional<testsupport::ScopedEnv> simulator_;
  std::optional<CGlobalMutex> service_;
};

// One call of the write-configuration dialog as the settings dialog made it.
struct WriteCall {
  std::wstring caption;
  std::wstring message;
  CDeviceConfig config;
  unsigned deviceId = 0;
};

struct MessageBoxCall {
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
};

// Serves the event loop until done holds; false after 30 s.
inline bool ProcessUntil(const std::function<bool()>& done) { return lftest::ProcessUntil(done); }

// Runs step on the window thread, again and again, until it returns true:
// for driving a modal dialog from inside its own event loop.
inline void DriveWhile(std::function<bool()> step) {
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [step = std::move(step), timer, tick]() {
    if (step() || timer->elapsed() > 30000) {
      *tick = nullptr;  // ends the cycle of the shared pointers
      return;
    }
    QTimer::singleShot(10, [tick] {
      if (*tick) (*tick)();
    });
  };
  QTimer::singleShot(0, [tick] { (*tick)(); });
}

// The visible window of that class, if any.
template <class T>
T* FindOpenWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible()) return found;
  return nullptr;
}

inline QAbstractButton* Button(const CDialogBase& dialog, int id) { return dialog.Item<QAbstractButton>(id); }

inline std::wstring Text(const CDialogBase& dialog, int id) { return GetWindowText(dialog.Item(id)); }

inline std::wstring String(UINT id, LANGID language = 1033) { return CMultiLangString(language, id); }

// Pixels of pure red (the alarm colour) inside the control.
inline int RedPixels(const QImage& image, const QWidget* control, const QWidget* window) {
  const QRect area(control->mapTo(window, QPoint(0, 0)), control->size());
  int red = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixelColor(x, y) == QColor(255, 0, 0)) ++red;
  return red;
}

// Shown, painted and grabbed.
inline QImage Shot(QWidget* window, const std::string& name) {
  window->show();
  QApplication::processEvents();
  const QImage image = window->grab().toImage();
  lftest::SaveScreenshot(image, QString::fromStdString(name));
  return image;
}

// The stand-ins of every test: the store's logger, options, connection,
// model, message boxes and write-configuration dialog.
class SensorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::Get();
    CDataStore& store = Machine::Get().Store();
    SetRegistered(true);
    store.setDeviceConfig(LoggerConfig(), kSlot);
    store.setCurrentWeather(LoggerCurrentData(), kSlot);
    CBackEndComu::Instance().SetCommModeInterval(4);
    options_.emplace();
    connection_.emplace();
    model_ = boost::make_shared<Model>(Machine::Get().Db());
    model_->CurrentDevice().SetProductionID(static_cast<int>(kLoggerId));
    SetMessageBoxHook([this](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
      boxes_.push_back({text, caption, type});
      return IDOK;
    });
    SetWriteConfigDialogRunner([this](CHWManager&, const std::wstring& caption, const std::wstring& message,
                                      CDeviceConfig* config, unsigned deviceId) {
      writes_.push_back({caption, message, *config, deviceId});
      return writeResult_;
    });
  }

  void TearDown() override {
    SetWriteConfigDialogRunner({});
    SetMessageBoxHook({});
    model_.reset();
    connection_.reset();
    options_.reset();
  }

  void SetCurrentData(const CCurrentData& data) { Machine::Get().Store().setCurrentWeather(data, kSlot); }
  void SetConfig(const CDeviceConfig& config) { Machine::Get().Store().setDeviceConfig(config, kSlot); }

  std::optional<OptionsScope> options_;
  std::optional<Connection> connection_;
  boost::shared_ptr<Model> model_;
  std::vector<MessageBoxCall> boxes_;
  std::vector<WriteCall> writes_;
  int writeResult_ = IDOK;
};

}  // namespace sensortest
