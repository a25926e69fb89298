/*
 * Reads a line-based text into station setups. ParseScenario strips comments, takes the first word
 * as the kind of line and gathers the key=value words into maps, which the Apply and Parse
 * functions turn into settings of the station begun by the latest station line. The helpers report
 * bad input by throwing, and ParseScenario turns that into a message with the line number and a
 * false result. Stations collect in a local list, so the caller's list changes only when the whole
 * text was good.
 */
#include "Scenario.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "BcdCodec.h"

namespace stationsim {

namespace {

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Fields = std::map<std::string, std::string>;

// getline yields no empty last part, so one is added for a trailing separator: "1,2," gives "1",
// "2" and "". Empty text gives no parts, which callers must expect.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

float ParseFloat(const std::string& text) {
  float value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end test is what refuses "21.5C".
  // It ignores the locale, so the decimal sign is a point everywhere.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw ParseError("bad value \"" + text + "\"");
  return value;
}

float ParseTemperature(const std::string& text) {
  if (text == "---") return kTemperatureNoValue;
  if (text == "OFL") return kTemperatureOverflow;
  return ParseFloat(text);
}

float ParseHumidity(const std::string& text) {
  if (text == "---") return kHumidityNoValue;
  if (text == "OFL") return kHumidityOverflow;
  return ParseFloat(text);
}

// YYYY-MM-DDTHH:MM[:SS]
void ParseTimeFields(const std::string& text, int f[6]) {
  // With no seconds in the text, sscanf converts five fields and leaves this element untouched.
  f[5] = 0;
  char tail = 0;
  // The last %c catches text after the seconds: it makes the count 7, which is refused.
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &tail);
  if (n != 5 && n != 6) throw ParseError("bad time \"" + text + "\"");
}

boost::posix_time::ptime ParsePosixTime(const std::string& text) {
  int f[6];
  ParseTimeFields(text, f);
  try {
    return boost::posix_time::ptime(
        boost::gregorian::date(static_cast<unsigned short>(f[0]), static_cast<unsigned short>(f[1]),
                               static_cast<unsigned short>(f[2])),
        boost::posix_time::hours(f[3]) + boost::posix_time::minutes(f[4]) + boost::posix_time::seconds(f[5]));
  } catch (const std::exception&) {
    // Boost throws its own types for an impossible date such as month 13; here they get the same
    // message as a malformed time.
    throw ParseError("bad time \"" + text + "\"");
  }
}

COleDateTime ParseOleTime(const std::string& text) {
  int f[6];
  ParseTimeFields(text, f);
  COleDateTime time(f[0], f[1], f[2], f[3], f[4], f[5]);
  // COleDateTime marks itself invalid instead of throwing, so it must be asked.
  if (!time.IsValid()) throw ParseError("bad time \"" + text + "\"");
  return time;
}

unsigned Channel(const std::string& text, unsigned first, unsigned last) {
  const unsigned long c = ParseUnsigned(text, last);
  if (c < first) throw ParseError("bad channel \"" + text + "\"");
  return static_cast<unsigned>(c);
}

bool OnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  throw ParseError("expected on or off, not \"" + text + "\"");
}

// value@time for a minimum or maximum.
void SetMinMax(CMinMaxValue& target, const std::string& text, bool temperature) {
  const auto at = text.find('@');
  // Without an @, find gives npos and substr takes the whole text; the value then gets an invalid
  // time.
  const std::string valueText = text.substr(0, at);
  const float value = temperature ? ParseTemperature(valueText) : ParseHumidity(valueText);
  const COleDateTime time = at == std::string::npos ? COleDateTime::Invalid() : ParseOleTime(text.substr(at + 1));
  const float error = temperature ? kTemperatureNoValue : kHumidityNoValue;
  const float overflow = temperature ? kTemperatureOverflow : kHumidityOverflow;
  // The two flags come from comparing with the constants that the parsers return for --- and OFL.
  target.Set(value, value == error, value == overflow, time);
}

LiveSetup& Live(StationSetup& s) {
  // The first live key creates the setup with its defaults, and later ones change the same object.
  // So grow=off alone already makes the station a live one.
  if (!s.live) s.live.emplace();
  return *s.live;
}

void ApplyStation(StationSetup& s, const Fields& fields) {
  // Held back because the map hands out keys in alphabetical order: backlog comes before
  // history-step, and the record count depends on the step.
  std::optional<unsigned long> backlogDays;
  for (const auto& [key, value] : fields) {
    if (key == "id") s.deviceId = static_cast<std::uint32_t>(ParseUnsigned(value, 0xFFFFFF));
    else if (key == "register") s.awaitRegistration = true;
    else if (key == "lq") s.linkQuality = static_cast<unsigned>(ParseUnsigned(value, 127));
    else if (key == "period") s.callPeriod = std::chrono::milliseconds(ParseUnsigned(value, 3600000));
    else if (key == "interval-ms") s.msPerIntervalSecond = static_cast<unsigned>(ParseUnsigned(value, 60000));
    else if (key == "follow-up") s.followUpDelay = std::chrono::milliseconds(ParseUnsigned(value, 3600000));
    else if (key == "registration-delay")
      s.registrationDelay = std::chrono::milliseconds(ParseUnsigned(value, 3600000));
    else if (key == "current-every") s.currentEveryCalls = static_cast<unsigned>(ParseUnsigned(value, 1000000));
    else if (key == "history") s.sendHistory = OnOff(value);
    else if (key == "history-first")
      s.historyFirstIndex = static_cast<unsigned>(ParseUnsigned(value, kRingEntries - 1));
    else if (key == "live") Live(s).channels = static_cast<unsigned>(ParseUnsigned(value, 9));
    else if (key == "history-step") Live(s).step = std::chrono::minutes(std::max(1ul, ParseUnsigned(value, 1440)));
    else if (key == "backlog") backlogDays = ParseUnsigned(value, 365);
    else if (key == "grow") Live(s).grow = OnOff(value);
    else if (key == "live-alarm") Live(s).alarmAbove = ParseTemperature(value);
    else if (key == "idle") {
      if (value == "ack") s.idleFrame = IdleFrame::WsAck;
      else if (value == "next") s.idleFrame = IdleFrame::NextAction;
      else if (value == "none") s.idleFrame = IdleFrame::None;
      else throw ParseError("idle is ack, next or none");
    } else throw ParseError("unknown station key \"" + key + "\"");
  }
  // Days of records at the step, whichever key came first.
  if (backlogDays) SetBacklogDays(Live(s), *backlogDays);
}

void ApplyCurrent(CCurrentData& d, const Fields& fields) {
  // Looked up ahead of the loop, as alarms and battery sort before ch but need its channel.
  const auto ch = fields.find("ch");
  if (ch == fields.end()) throw ParseError("current needs ch=");
  const unsigned c = Channel(ch->second, 0, 8);
  for (const auto& [key, value] : fields) {
    if (key == "ch") continue;
    else if (key == "temp") d.Temperature[c] = ParseTemperature(value);
    else if (key == "hum") d.Humidity[c] = ParseHumidity(value);
    else if (key == "temp-min") SetMinMax(d.TemperatureMinMax(c).Min, value, true);
    else if (key == "temp-max") SetMinMax(d.TemperatureMinMax(c).Max, value, true);
    else if (key == "hum-min") SetMinMax(d.HumidityMinMax(c).Min, value, false);
    else if (key == "hum-max") SetMinMax(d.HumidityMinMax(c).Max, value, false);
    else if (key == "battery") d.BatteryLowFlags().set(c, ParseUnsigned(value, 1) != 0);
    else if (key == "alarms") {
      const unsigned long bits = ParseUnsigned(value, 0xF);
      // Each channel owns four bits: ch=2 with alarms=5 sets bits 8 and 10 and clears 9 and 11.
      for (unsigned k = 0; k < 4; ++k) d.AlarmRingingFlags.set(4 * c + k, (bits >> k) & 1);
    } else throw ParseError("unknown current key \"" + key + "\"");
  }
}

CHistoryDataSet ParseHistory(const Fields& fields) {
  const auto time = fields.find("time");
  if (time == fields.end()) throw ParseError("history needs time=");
  CHistoryDataSet record(ParsePosixTime(time->second));
  for (const auto& [key, value] : fields) {
    if (key == "time") continue;
    const auto values = Split(value, ',');
    if (values.size() > CHistoryDataSet::DATA_SIZE) throw ParseError("more than nine values");
    // The place in the list is the channel, starting at 0. A short list leaves the remaining
    // channels as the constructor set them, and --- fills a gap in the middle.
    for (unsigned c = 0; c < values.size(); ++c) {
      if (key == "temp") record.SetTemperature(c, ParseTemperature(values[c]));
      else if (key == "hum") record.SetHumidity(c, ParseHumidity(values[c]));
      else throw ParseError("unknown history key \"" + key + "\"");
    }
  }
  return record;
}

AlarmEventSetup ParseAlarm(const Fields& fields) {
  AlarmEventSetup e;
  if (!fields.count("time")) throw ParseError("alarm needs time=");
  for (const auto& [key, value] : fields) {
    // Built anew for each key, as it reads that key's value. The word off gives no limit; the
    // parser passed in decides which constants --- and OFL become.
    auto limit = [&](float (*parse)(const std::string&)) -> std::optional<float> {
      if (value == "off") return std::nullopt;
      return parse(value);
    };
    if (key == "time") e.time = ParsePosixTime(value);
    else if (key == "ch") e.channel = Channel(value, 0, 15);
    else if (key == "flags") e.alarmFlags = std::bitset<4>(ParseUnsigned(value, 0xF));
    else if (key == "temp") e.temperature = ParseTemperature(value);
    else if (key == "temp-high") e.temperatureHigh = limit(ParseTemperature);
    else if (key == "temp-low") e.temperatureLow = limit(ParseTemperature);
    else if (key == "hum") e.humidity = ParseHumidity(value);
    else if (key == "hum-high") e.humidityHigh = limit(ParseHumidity);
    else if (key == "hum-low") e.humidityLow = limit(ParseHumidity);
    else throw ParseError("unknown alarm key \"" + key + "\"");
  }
  return e;
}

// channel:highOn:high:lowOn:low
void SetAlarm(CHighLowAlarm& alarm, const std::vector<std::string>& p, float (*parse)(const std::string&)) {
  // Checked before p[1] to p[4] are read. A limit must be there even when its alarm is off, as in
  // 1:on:30:off:5; the caller has already used p[0], the channel.
  if (p.size() != 5) throw ParseError("alarm limits are channel:on|off:high:on|off:low");
  alarm.SetHighAlarmOn(OnOff(p[1]));
  alarm.SetHighLimit(parse(p[2]));
  alarm.SetLowAlarmOn(OnOff(p[3]));
  alarm.SetLowLimit(parse(p[4]));
}

void ApplyConfig(CDeviceConfig& config, const Fields& fields) {
  for (const auto& [key, value] : fields) {
    if (key == "contrast") config.LCDContrast = static_cast<std::uint8_t>(ParseUnsigned(value, 15));
    else if (key == "format") config.TemperatureFormat = static_cast<int>(ParseUnsigned(value, 1));
    else if (key == "clock") config.ClockMode = static_cast<int>(ParseUnsigned(value, 1));
    else if (key == "dcf") config.EDCFMode = static_cast<int>(ParseUnsigned(value, 1));
    else if (key == "dst") config.EDSTMode = static_cast<int>(ParseUnsigned(value, 1));
    else if (key == "timezone") config.ETimeZone = static_cast<int>(ParseUnsigned(value, 255));
    else if (key == "history-interval") config.HistoryInterval() = static_cast<int>(ParseUnsigned(value, 15));
    else if (key == "reset-minmax") config.ResetMinMaxFlags().set(0, ParseUnsigned(value, 1) != 0);
    else if (key == "name") {
      // Only the first colon separates, so later ones belong to the name. The text can't hold
      // blanks or a #, because ParseScenario has already split or cut the line there.
      const auto colon = value.find(':');
      if (colon == std::string::npos) throw ParseError("name is channel:TEXT");
      const unsigned c = Channel(value.substr(0, colon), 1, 8);
      // Channels 1 to 8 map to name indexes 0 to 7.
      if (!config.SetName(c - 1, value.substr(colon + 1))) throw ParseError("invalid name \"" + value + "\"");
    } else if (key == "temp-alarm" || key == "hum-alarm") {
      const auto p = Split(value, ':');
      // Split gives no parts for an empty value; the empty string passed on then fails as a bad
      // number, and p[0] isn't touched.
      const unsigned c = Channel(p.empty() ? "" : p[0], 0, 8);
      if (key == "temp-alarm") SetAlarm(config.TemperatureAlarm(c), p, ParseTemperature);
      else SetAlarm(config.HumidityAlarm(c), p, ParseHumidity);
    } else throw ParseError("unknown config key \"" + key + "\"");
  }
}

}  // namespace

unsigned long ParseUnsigned(const std::string& text, unsigned long max) {
  int base = 10;
  std::string digits = text;
  // from_chars takes no 0x prefix, so it is cut off: 0x1F is read as 1F in base 16, which is 31. A
  // leading zero alone stays decimal, so 010 is 10, not 8. A bare 0x is too short for this branch
  // and fails at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Overflow shows in ec, and a sign is refused because the target is unsigned.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > max)
    throw ParseError("bad number \"" + text + "\"");
  return value;
}

bool ParseScenario(std::istream& in, std::vector<StationSetup>& stations, std::string* error) {
  std::string line;
  unsigned number = 0;
  std::vector<StationSetup> parsed;
  try {
    while (std::getline(in, line)) {
      ++number;
      // Cuts at the first # anywhere in the line, even inside a value.
      if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      std::istringstream words(line);
      std::string kind, word;
      if (!(words >> kind)) continue;
      // Several values of one key (name=, temp-alarm=) may appear; each is applied in turn.
      std::vector<Fields> groups(1);
      while (words >> word) {
        // A word without = becomes a key with an empty value, which is how register is written.
        const auto eq = word.find('=');
        const std::string key = word.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        // A repeated key opens a new map: name=1:A name=2:B contrast=5 gives one map with name=1:A
        // and a second with name=2:B and contrast=5.
        if (groups.back().count(key)) groups.emplace_back();
        groups.back()[key] = value;
      }
      if (kind == "station") {
        parsed.emplace_back();
        for (const auto& g : groups) ApplyStation(parsed.back(), g);
        continue;
      }
      if (parsed.empty()) throw ParseError("\"" + kind + "\" before any station line");
      StationSetup& s = parsed.back();
      // Station lines have already gone on to the next line here, so they may repeat a key too;
      // the later value is applied last.
      if (kind != "config" && groups.size() > 1) throw ParseError("a key given twice");
      if (kind == "current") {
        ApplyCurrent(s.current, groups.front());
      } else if (kind == "history") {
        // History records and alarms share one list and keep the order of their lines.
        s.history.emplace_back(ParseHistory(groups.front()));
      } else if (kind == "alarm") {
        s.history.emplace_back(ParseAlarm(groups.front()));
      } else if (kind == "config") {
        for (const auto& g : groups) ApplyConfig(s.config, g);
      } else {
        throw ParseError("unknown line \"" + kind + "\"");
      }
    }
  } catch (const std::exception& e) {
    // Other standard exceptions end here too, not just ParseError. The number counts from 1 and
    // includes blank and comment lines.
    if (error) *error = "line " + std::to_string(number) + ": " + e.what();
    return false;
  }
  stations.insert(stations.end(), parsed.begin(), parsed.end());
  return true;
}

bool LoadScenarioFile(const std::string& path, std::vector<StationSetup>& stations, std::string* error) {
  std::ifstream in(path);
  // Only a file that can't be opened fails here; an empty one parses to no stations and succeeds.
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  return ParseScenario(in, stations, error);
}

}  // namespace stationsim
