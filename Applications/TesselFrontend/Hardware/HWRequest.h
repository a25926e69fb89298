#pragma once
// One piece of work for the hardware worker: it names the window to notify,
// runs once on the worker thread and keeps its results until that window
// takes it back.
#include <boost/shared_ptr.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "AlarmEvent.h"
#include "DataStore.h"
#include "DeviceConfig.h"
#include "Event.h"
#include "HistoryDataSet.h"
#include "WindowTypes.h"

class CBackEndComu;
class Model;

class thread_aborted : public std::runtime_error {
 public:
  thread_aborted() : std::runtime_error("Thread aborted") {}
};

class CHWRequest {
 public:
  explicit CHWRequest(HWND notifyWindow);
  virtual ~CHWRequest();
  CHWRequest(const CHWRequest&) = delete;
  CHWRequest& operator=(const CHWRequest&) = delete;

  // Worker thread.
  virtual void Execute() = 0;
  virtual std::wstring Name() const = 0;

  void SetSucceeded(bool succeeded) { succeeded_ = succeeded; }
  bool Succeeded() const { return succeeded_; }
  bool Aborted() const { return aborted_; }
  HWND NotifyWindow() const { return notifyWindow_; }
  // Logs, marks the request aborted and throws thread_aborted.
  [[noreturn]] void Abort();

 private:
  bool succeeded_ = false;
  bool aborted_ = false;
  HWND notifyWindow_;
  Event event_{true, true};
};

class CHWRequestReadCurrentData : public CHWRequest {
 public:
  CHWRequestReadCurrentData(HWND notifyWindow, boost::shared_ptr<Model> model);
  void Execute() override;
  std::wstring Name() const override { return L"CHWRequestReadCurrentData"; }

  const CDataStore::TLastStat& LastStat() const { return lastStat_; }
  // False when the status could not be read: LastStat() is then none.
  bool LastStatRead() const { return lastStatRead_; }
  const CDeviceConfig& Config() const { return config_; }
  // False when the configuration could not be read: Config() is then none.
  bool ConfigRead() const { return configRead_; }
  const std::vector<CHistoryDataSet>& NewHistory() const { return history_; }
  const std::vector<CHistoryDataSet>& UpdatedHistory() const { return updates_; }
  const std::vector<CAlarmEvent>& NewAlarmEvents() const { return alarmEvents_; }
  unsigned Status() const { return status_; }

 private:
  boost::shared_ptr<Model> model_;
  CDataStore::TLastStat lastStat_;
  bool lastStatRead_ = false;
  CDeviceConfig config_;
  bool configRead_ = false;
  std::vector<CHistoryDataSet> history_;
  std::vector<CHistoryDataSet> updates_;
  std::vector<CAlarmEvent> alarmEvents_;
  unsigned status_ = 3;
};

class CHWRequestWriteConfig : public CHWRequest {
 public:
  CHWRequestWriteConfig(HWND notifyWindow, unsigned deviceId, const CDeviceConfig& config);
  void Execute() override;
  std::wstring Name() const override { return L"CHWRequestWriteConfig"; }
  unsigned Status() const { return status_; }

 private:
  unsigned deviceId_;
  CDeviceConfig config_;
  unsigned status_ = 3;
};

class CHWRequestFirstTimeConfig : public CHWRequest {
 public:
  // device: the store slot to register into (its station is removed first),
  // 256 or more for any free slot.
  CHWRequestFirstTimeConfig(HWND notifyWindow, unsigned device);
  void Execute() override;
  std::wstring Name() const override { return L"CHWRequestFirstTimeConfig"; }
  // After success: the new station's device id.
  unsigned Device() const { return device_; }
  const CDeviceConfig& Config() const { return config_; }
  unsigned Status() const { return status_; }

 private:
  unsigned device_;
  CDeviceConfig config_;
  unsigned status_ = 3;
};

// The text the dialogs show for a result code, in the UI language.
std::wstring HWRequestStatusText(unsigned status);

// The string that tells the logger's connection state, the store's code
// (IDS_CONNECTION_STATE plus the code). A service that is not running is
// started through its systemd unit; where a script that started this
// program runs it in its terminal (VELDRANE_SERVICE_IN_TERMINAL set, as
// scripts/run does), that terminal says how instead.
unsigned ConnectionStateTextId(int code);
