/*
 * Turns a sensor channel or a time into display text, with a placeholder where the name or a valid
 * time is lacking.
 */
#include "DisplayTexts.h"

#include <stdexcept>

#include "MultiLangString.h"
#include "Options.h"
#include "StringIds.h"

std::wstring ChannelDisplayName(const CDeviceConfig& config, int channel) {
  if (channel == 0) return CMultiLangString(StringIds::IDS_INTERNAL_SENSOR);
  if (channel < 0) throw std::out_of_range("Invalid Index");
  // Names are indexed from 0, so channel 3 reads name 2; negatives must be gone before the
  // unsigned cast.
  const std::wstring name = CDeviceConfig::NameToWide(config.GetName(static_cast<unsigned>(channel - 1)));
  if (!name.empty()) return TesselStrings::Format(L"[%d] - %s", channel, name);
  CMultiLangString text;
  text.Format(GetUiLanguage(), StringIds::IDS_CHANNEL_NAME, channel);
  return text;
}

std::wstring FormatDateTime(const COleDateTime& time) {
  if (time.GetStatus() == COleDateTime::invalid) return L"---";
  return time.Format(Options::GetDateTimeFormatString().c_str());
}
