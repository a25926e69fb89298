#pragma once
// What the dialog tests share: a private machine (folders, options, the
// database, the program's templates), models loaded from logger files the
// test writes, the modal dialogs and message boxes answered from the event
// loop, an independent CSV reader (Python's csv module) and screenshots.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <json/json.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AlarmEvent.h"
#include "Controls.h"
#include "DataStore.h"
#include "Database.h"
#include "Dialog.h"
#include "DeviceRepository.h"
#include "HWManager.h"
#include "HWRequest.h"
#include "HistoryDataSet.h"
#include "LookAndFeelClasses.h"
#include "MessageBox.h"
#include "Model.h"
#include "ModelInitializer.h"
#include "MultiLangString.h"
#include "Options.h"
#include "ProgramTemplates.h"
#include "QtTranslations.h"
#include "RecordIo.h"
#include "RegisteredMessages.h"
#include "Window.h"
#include "ServiceEndToEnd/SharedMachine.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/ScopedEnv.h"
#include "Support/TempFolder.h"

namespace dlgtest {

namespace fs = std::filesystem;
using boost::posix_time::minutes;
using boost::posix_time::ptime;

inline const LANGID kLanguages[] = {1033, 1031, 1036, 2070};

inline ptime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return ptime(boost::gregorian::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                      static_cast<unsigned short>(day)),
               boost::posix_time::hours(hour) + minutes(minute) + boost::posix_time::seconds(second));
}

// An alarm event with every field given, as the alarm-event file holds it.
struct EventFields {
  ptime time;
  int channel = 1;
  unsigned flags = 0;   // bit 0 temperature high, 1 temperature low, 2 humidity high, 3 humidity low
  unsigned active = 0;  // the same bits for the limits switched on
  float temperature = 20.0f, temperatureHigh = 30.0f, temperatureLow = 0.0f;
  float humidity = 50.0f, humidityHigh = 80.0f, humidityLow = 20.0f;
};

inline CAlarmEvent MakeEvent(const EventFields& setup) {
  unsigned char record[CAlarmEvent::kFileRecordSize] = {};
  RecordIo::PutI64(record, RecordIo::TimeToFileTicks(setup.time));
  RecordIo::PutU32(record + 8, static_cast<std::uint32_t>(setup.channel));
  RecordIo::PutU32(record + 12, setup.flags);
  RecordIo::PutU32(record + 16, setup.active);
  RecordIo::PutFloat(record + 20, setup.temperature);
  RecordIo::PutFloat(record + 24, setup.temperatureHigh);
  RecordIo::PutFloat(record + 28, setup.temperatureLow);
  RecordIo::PutFloat(record + 32, setup.humidity);
  RecordIo::PutFloat(record + 36, setup.humidityHigh);
  RecordIo::PutFloat(record + 40, setup.humidityLow);
  CAlarmEvent event;
  event.FromFileRecord(record);
  return event;
}

// Records every minute from start; temperatures and humidities from the
// index so each line differs.
inline std::vector<CHistoryDataSet> Records(std::size_t count, const ptime& start = At(2024, 3, 4, 8)) {
  std::vector<CHistoryDataSet> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    CHistoryDataSet record(start + minutes(static_cast<long>(i)));
    for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
      record.SetTemperature(c, static_cast<float>(static_cast<int>((i * 7 + c * 13) % 600) - 200) / 10.0f);
      record.SetHumidity(c, static_cast<float>(20 + (i + c) % 70));
    }
    records.push_back(record);
  }
  return records;
}

inline Device Logger(int channel = 0, int id = 0x010100, const std::wstring& name = L"KELLER") {
  Device device;
  device.SetChannel(channel);
  device.SetProductionID(id);
  device.SetName(name);
  return device;
}

// A private machine: folders, options, the database and the program's
// dialog templates. Only the store is the program's one (the service link
// maps it once per process), found with no station registered.
class Machine {
 public:
  explicit Machine(const char* name = "dialogs")
      : shared_(e2e::SharedMachine()),
        folder_(name),
        env_(folder_.Path()),
        common_("VELDRANE_COMMON_APPDATA", shared_.Common()) {
    e2e::ResetSharedMachine();
    Options::Load();
    Options::SetLangID(1033);
    Options::SetTemperatureFormat(0);
    Options::SetUseCommaAsDecimalSeparator(false);
    database_ = Database::Create();
    database_->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    RegisterLookAndFeelWindowClasses();
    SetDialogTemplateSource(ProgramDialogTemplate);
  }
  ~Machine() {
    SetMessageBoxHook({});
    SetDialogTemplateSource(nullptr);
  }

  const fs::path& Dir() const { return folder_.Path(); }
  boost::shared_ptr<Database> Db() const { return database_; }

  // A logger's two files written and loaded into a new model, as the
  // switch-logger dialog loads them.
  boost::shared_ptr<Model> LoadModel(const std::vector<CHistoryDataSet>& records,
                                     const std::vector<CAlarmEvent>& events, Device device = Logger()) {
    WriteFiles(device, records, events);
    auto model = boost::make_shared<Model>(database_);
    ModelInitializer loader(model, device, L"");
    loader.Run();
    return model;
  }

  static void WriteFiles(const Device& device, const std::vector<CHistoryDataSet>& records,
                         const std::vector<CAlarmEvent>& events) {
    {
      std::ofstream out(device.HistoryFileName(), std::ios::binary | std::ios::trunc);
      std::vector<unsigned char> buffer(CHistoryDataSet::kFileRecordSize * 4096);
      std::size_t used = 0;
      for (const CHistoryDataSet& record : records) {
        record.ToFileRecord(buffer.data() + used);
        used += CHistoryDataSet::kFileRecordSize;
        if (used == buffer.size()) {
          out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(used));
          used = 0;
        }
      }
      out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(used));
    }
    std::ofstream out(device.AlarmEventsFileName(), std::ios::binary | std::ios::trunc);
    for (const CAlarmEvent& event : events) event.Write(out);
  }

 private:
  e2e::TempMachine& shared_;
  testsupport::TempFolder folder_;
  testsupport::IsolatedEnvironment env_;
  testsupport::ScopedEnv common_;
  boost::shared_ptr<Database> database_;
};

// Registers stations in the shared store (made when missing) with their
// configurations; each id's low byte is its slot. The store object is gone
// again afterwards, so no service seems to run.
inline void RegisterStations(const std::vector<std::pair<unsigned, CDeviceConfig>>& stations,
                             const std::wstring& currentDataPath = L"") {
  CDataStore store(true);
  for (const auto& [id, config] : stations) {
    store.setLastRegisteredDevice(id);
    const unsigned slot = store.addNewDevice();
    store.getLastRegisteredDevice(true);
    store.setDeviceConfig(config, slot);
  }
  if (!currentDataPath.empty()) store.setCurrDatName(currentDataPath);
}

inline CDeviceConfig ConfigWithInterval(int code) {
  CDeviceConfig config;
  config.HistoryInterval() = code;
  config.GetCheckSum();
  return config;
}

// A window that takes back the requests that name it.
class TakingWindow : public CWindowImpl<QWidget> {
 public:
  explicit TakingWindow(CHWManager& manager) : manager_(manager) {}
  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT&, DWORD) override {
    if (message != UWM_WORKFINISHED_MSG) return false;
    manager_.TakeFinishedRequest();
    ++taken;
    return true;
  }
  int taken = 0;

 private:
  CHWManager& manager_;
};

// A request that keeps the worker busy until it is let go.
class BlockingRequest : public CHWRequest {
 public:
  BlockingRequest(HWND window, std::atomic<bool>& go) : CHWRequest(window), go_(go) {}
  void Execute() override {
    while (!go_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::wstring Name() const override { return L"BlockingRequest"; }

 private:
  std::atomic<bool>& go_;
};

// Serves the event loop until done holds; false after the deadline.
inline bool ProcessUntil(const std::function<bool()>& done, int deadlineMs = 120000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > deadlineMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A message box the dialog showed.
struct ShownBox {
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
};

// Records every message box and answers it.
class MessageBoxes {
 public:
  explicit MessageBoxes(int answer = IDOK) {
    SetMessageBoxHook([this, answer](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
      shown.push_back({text, caption, type});
      return answer;
    });
  }
  ~MessageBoxes() { SetMessageBoxHook({}); }
  std::vector<ShownBox> shown;
};

// Runs action on the next modal dialog that opens above `below` (polled
// from the event loop), once, while the returned watch lives.
class ModalWatch {
 public:
  explicit ModalWatch(QTimer* timer) : timer_(timer) {}
  ~ModalWatch() { delete timer_.data(); }
  ModalWatch(ModalWatch&&) = default;
  ModalWatch& operator=(ModalWatch&&) = default;

 private:
  QPointer<QTimer> timer_;
};

[[nodiscard]] inline ModalWatch OnNextModal(std::function<void(QWidget*)> action, QWidget* below = nullptr) {
  auto* timer = new QTimer;
  QPointer<QWidget> under(below);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, action, under] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == under.data() || !modal->isVisible()) return;
    timer->stop();
    action(modal);
  });
  timer->start(10);
  return ModalWatch(timer);
}

// Clicks the control of the dialog (a CDialogBase) by id.
inline void Click(QWidget* dialog, int id) {
  auto* base = dynamic_cast<CDialogBase*>(dialog);
  if (!base) return;
  if (auto* button = base->Item<QAbstractButton>(id)) button->click();
}

inline QString ScreenshotFolder() {
  const char* folder = std::getenv("VELDRANE_SCREENSHOT_DIR");
  return folder ? QString::fromLocal8Bit(folder) : QString();
}

inline void Screenshot(QWidget* window, const QString& name) {
  const QString folder = ScreenshotFolder();
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QApplication::processEvents();
  window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The text of a control of the dialog.
inline std::wstring TextOf(CDialogBase& dialog, int id) { return GetWindowText(dialog.Item(id)); }

// Reads CSV files with Python's csv module (semicolons, double quotes) and
// returns per file: "bom" (starts with a byte-order mark), "crlf" (every
// line ends with CR LF, no bare LF or CR), "rows" (the fields of each row).
// Nothing when python3 is missing.
inline std::optional<Json::Value> ReadCsvWithPython(const std::vector<fs::path>& files, const fs::path& scratch) {
  if (std::system("python3 -c 'import csv, json' >/dev/null 2>&1") != 0) return std::nullopt;
  const fs::path script = scratch / "read_csv.py";
  std::ofstream(script) << R"(import csv, json, sys
result = []
for name in sys.argv[1:]:
    raw = open(name, 'rb').read()
    lines = raw.split(b'\r\n')
    crlf = raw.endswith(b'\r\n') and all(b'\n' not in l and b'\r' not in l for l in lines)
    with open(name, newline='', encoding='latin-1') as f:
        rows = list(csv.reader(f, delimiter=';', quotechar='"'))
    result.append({'bom': raw.startswith(b'\xef\xbb\xbf'), 'crlf': crlf, 'rows': rows})
print(json.dumps(result))
)";
  std::string command = "python3 '" + script.string() + "'";
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (::pclose(pipe) != 0) return Json::Value();
  Json::Value parsed;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(output.data(), output.data() + output.size(), &parsed, &errors)) return Json::Value();
  return parsed;
}

}  // namespace dlgtest
