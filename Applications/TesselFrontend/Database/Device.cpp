#include "Device.h"

#include <charconv>
#include <string_view>

#include "Options.h"
#include "StringUtils.h"

Device::Device() { Reset(); }

void Device::Reset() {
  _Channel = INVALID_CHANNEL;
  _ProductionID = INVALID_DEVICE_ID;
  _Name.clear();
  _OverviewChannel1 = _OverviewChannel2 = _OverviewChannel3 = _OverviewChannel4 = true;
  _OverviewChannel5 = _OverviewChannel6 = _OverviewChannel7 = _OverviewChannel8 = true;
  _AlarmEventsOnly = false;
  _ShowDewpointInOverview = false;
}

std::filesystem::path Device::HistoryFileName() const { return DataFileName(L"_history.dat"); }

std::filesystem::path Device::AlarmEventsFileName() const { return DataFileName(L"_alarmevents.dat"); }

bool Device::IsDataFileName(const std::filesystem::path& name) {
  const std::string text = name.filename().string();
  for (const std::string_view suffix : {std::string_view("_history.dat"), std::string_view("_alarmevents.dat")}) {
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::size_t digits = text.size() - suffix.size();
    if (text.find_first_not_of("0123456789") == digits) return true;
  }
  return false;
}

std::filesystem::path Device::DataFileName(const std::wstring& suffix) const {
  // Plain decimal whatever the process locale is.
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, _Channel);
  return Options::GetDataFolder() / WideToPath(std::wstring(digits, result.ptr) + suffix);
}
