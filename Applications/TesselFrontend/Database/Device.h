#pragma once
// A logger as the desktop program keeps it: one row of the Device table and
// the key to the logger's two data files.
#include <filesystem>
#include <string>

class Device {
 public:
  static constexpr int INVALID_CHANNEL = -1;
  static constexpr int INVALID_DEVICE_ID = -1;

  Device();
  Device(const Device&) = default;
  Device& operator=(const Device&) = default;

  void Reset();

  int Channel() const { return _Channel; }
  void SetChannel(int channel) { _Channel = channel; }
  int ProductionID() const { return _ProductionID; }
  void SetProductionID(int productionID) { _ProductionID = productionID; }
  const std::wstring& Name() const { return _Name; }
  void SetName(const std::wstring& name) { _Name = name; }

  bool OverviewChannel1() const { return _OverviewChannel1; }
  bool OverviewChannel2() const { return _OverviewChannel2; }
  bool OverviewChannel3() const { return _OverviewChannel3; }
  bool OverviewChannel4() const { return _OverviewChannel4; }
  bool OverviewChannel5() const { return _OverviewChannel5; }
  bool OverviewChannel6() const { return _OverviewChannel6; }
  bool OverviewChannel7() const { return _OverviewChannel7; }
  bool OverviewChannel8() const { return _OverviewChannel8; }
  void SetOverviewChannel1(bool on) { _OverviewChannel1 = on; }
  void SetOverviewChannel2(bool on) { _OverviewChannel2 = on; }
  void SetOverviewChannel3(bool on) { _OverviewChannel3 = on; }
  void SetOverviewChannel4(bool on) { _OverviewChannel4 = on; }
  void SetOverviewChannel5(bool on) { _OverviewChannel5 = on; }
  void SetOverviewChannel6(bool on) { _OverviewChannel6 = on; }
  void SetOverviewChannel7(bool on) { _OverviewChannel7 = on; }
  void SetOverviewChannel8(bool on) { _OverviewChannel8 = on; }

  bool AlarmEventsOnly() const { return _AlarmEventsOnly; }
  void SetAlarmEventsOnly(bool on) { _AlarmEventsOnly = on; }
  bool ShowDewpointInOverview() const { return _ShowDewpointInOverview; }
  void SetShowDewpointInOverview(bool on) { _ShowDewpointInOverview = on; }

  // The channel is not part of the test.
  bool IsValid() const { return _ProductionID != INVALID_DEVICE_ID; }

  // <data folder>/<channel>_history.dat
  std::filesystem::path HistoryFileName() const;
  // <data folder>/<channel>_alarmevents.dat
  std::filesystem::path AlarmEventsFileName() const;
  // The data folder joined with the channel in decimal followed by suffix.
  std::filesystem::path DataFileName(const std::wstring& suffix) const;
  // A name the two files above have for some channel.
  static bool IsDataFileName(const std::filesystem::path& name);

 private:
  int _Channel;
  int _ProductionID;
  std::wstring _Name;
  bool _OverviewChannel1;
  bool _OverviewChannel2;
  bool _OverviewChannel3;
  bool _OverviewChannel4;
  bool _OverviewChannel5;
  bool _OverviewChannel6;
  bool _OverviewChannel7;
  bool _OverviewChannel8;
  bool _AlarmEventsOnly;
  bool _ShowDewpointInOverview;
};
