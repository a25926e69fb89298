/*
 * Gives a Device its empty state and derives its data file paths from the channel number, so
 * devices with equal channels share files.
 */
#include "Device.h"

#include <charconv>

#include "Options.h"
#include "StringUtils.h"

Device::Device() { Reset(); }

// The constructor relies on this for every plain field, as none has an initializer; a new field
// must be set here too.
void Device::Reset() {
  _Channel = INVALID_CHANNEL;
  _ProductionID = INVALID_DEVICE_ID;
  _Name.clear();
  _OverviewChannel1 = _OverviewChannel2 = _OverviewChannel3 = _OverviewChannel4 = true;
  _OverviewChannel5 = _OverviewChannel6 = _OverviewChannel7 = _OverviewChannel8 = true;
  _AlarmEventsOnly = false;
  _ShowDewpointInOverview = false;
}

std::filesystem::path Device::HistoryFileName() const { return DataFileName(Utf8ToWide(Options::kHistoryFileSuffix)); }

std::filesystem::path Device::AlarmEventsFileName() const {
  return DataFileName(Utf8ToWide(Options::kAlarmEventsFileSuffix));
}

bool Device::IsDataFileName(const std::filesystem::path& name) {
  return Options::IsLoggerFileName(name.filename().string());
}

std::filesystem::path Device::DataFileName(const std::wstring& suffix) const {
  // Plain decimal whatever the process locale is.
  char digits[16];
  // Sixteen characters suffice, since the longest 32-bit value, -2147483648, takes eleven. Channel
  // 7 with suffix "_x" gives "7_x".
  const auto result = std::to_chars(digits, digits + sizeof digits, _Channel);
  return Options::GetDataFolder() / WideToPath(std::wstring(digits, result.ptr) + suffix);
}
