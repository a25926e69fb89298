/*
 * Renders a station's current readings, dew points and alarm flags as sections of key and value
 * lines, and replaces the station's data file with them. The content is built in two ways:
 * MakeCurrentDataFile fills a CDataFile, while CurrentDataText appends straight to one string,
 * which is what WriteCurrentDataFile stores. Both use the same sections, keys and marker texts, so
 * a change to one has to be made in the other. Paths are a base path with the station number
 * added.
 */
#include "CurrentDataFile.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "BcdCodec.h"
#include "Formatting.h"
#include "Platform/ClassicNumbers.h"
#include "SafeFile.h"

namespace {

// "---" or "OFL" for a marker, else null.
const char* TemperatureMarker(float celsius) {
  // Exact comparison works because the markers are fixed constants, not measured values. Test
  // before any conversion: a marker turned into Fahrenheit would no longer be recognised.
  if (celsius == kTemperatureNoValue) return "---";
  if (celsius == kTemperatureOverflow) return "OFL";
  return nullptr;
}

const char* HumidityMarker(float percent) {
  if (percent == kHumidityNoValue) return "---";
  if (percent == kHumidityOverflow) return "OFL";
  return nullptr;
}

std::string TemperatureText(float celsius, bool fahrenheit) {
  if (const char* marker = TemperatureMarker(celsius)) return marker;
  return Platform::FormatFixedClassic(fahrenheit ? CelsiusToFahrenheit(celsius) : celsius, 1);
}

std::string HumidityText(float percent) {
  if (const char* marker = HumidityMarker(percent)) return marker;
  return Platform::FormatFixedClassic(percent, 0);
}

// The order is that of the alarm bits: key k of channel c is bit 4 * c + k, so Humidity_LOW of
// channel 2 is bit 11. Reordering the keys would put flags under the wrong names.
const char* const kAlarmKeys[] = {"Temperature_HIGH", "Temperature_LOW", "Humidity_HIGH", "Humidity_LOW"};

// The text of FormatFixedClassic without a string of its own.
void AppendFixed(std::string& out, double value, int decimals) {
  char buffer[64];  // a float's widest fixed form has 39 digits before the point
  // to_chars ignores the locale, so the decimal sign is a point everywhere: 21.54 with one decimal
  // gives 21.5. If the text does not fit the buffer, the slower formatter takes over.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec == std::errc()) out.append(buffer, result.ptr);
  else out += Platform::FormatFixedClassic(value, decimals);
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room and its error code is not checked.
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// The lines of the data file's Save: an empty line before each header,
// CR LF after every line.
void AppendSection(std::string& out, std::string_view name, unsigned channel) {
  out += "\r\n[";
  out += name;
  AppendInteger(out, channel);
  out += "]\r\n";
}

// Gives a line such as deg_C="21.5", or deg_C="---" when there is no value. A marker reads the
// same in both units.
void AppendTemperature(std::string& out, std::string_view key, float celsius, bool fahrenheit) {
  out += key;
  out += "=\"";
  if (const char* marker = TemperatureMarker(celsius)) out += marker;
  else AppendFixed(out, fahrenheit ? CelsiusToFahrenheit(celsius) : celsius, 1);
  out += "\"\r\n";
}

}  // namespace

std::string QuoteValue(const std::string& text) { return "\"" + text + "\""; }

// The mask comes before the addition, so the result runs from 1 to 256: index 0 gives 1, 255 gives
// 256, and 256 wraps round to 1.
unsigned CurrentDataStationNumber(unsigned deviceIndex) { return (deviceIndex & 0xFFu) + 1u; }

std::filesystem::path CurrentDataFilePath(const std::filesystem::path& basePath, unsigned deviceIndex) {
  std::filesystem::path path = basePath;
  // Adds to the last name without a separator, so the base path is a prefix and not a folder:
  // /data/current with index 0 becomes /data/current1.
  path += std::to_string(CurrentDataStationNumber(deviceIndex));
  return path;
}

CDataFile MakeCurrentDataFile(const CCurrentData& data, std::int64_t now) {
  CDataFile file;
  // The header values go in without quotes, unlike the time and the readings; CurrentDataText
  // keeps the same difference.
  file.AddValue("programm_name", "Veldrane Pro", "", "header");
  file.AddValue("programm_version", "1.0", "", "header");
  file.AddValue("file_format_version", "1.0", "", "header");
  file.AddValue("last_actualisation", QuoteValue(std::to_string(now)), "", "time");

  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    const std::string channel = std::to_string(c);
    const float temperature = data.Temperature[c];
    const float humidity = data.Humidity[c];
    // Worked out from the raw readings, markers included; the result then goes through the
    // temperature formatting, so a marker value there is written as its text too.
    const float dewPoint = DewPoint(temperature, humidity);

    const std::string temperatureSection = "temperature_channel_" + channel;
    file.AddValue("deg_C", QuoteValue(TemperatureText(temperature, false)), "", temperatureSection);
    file.AddValue("deg_F", QuoteValue(TemperatureText(temperature, true)), "", temperatureSection);
    file.AddValue("percent", QuoteValue(HumidityText(humidity)), "", "humidity_channel_" + channel);
    const std::string dewPointSection = "dewpoint_channel_" + channel;
    file.AddValue("deg_C", QuoteValue(TemperatureText(dewPoint, false)), "", dewPointSection);
    file.AddValue("deg_F", QuoteValue(TemperatureText(dewPoint, true)), "", dewPointSection);
    for (unsigned k = 0; k < 4; ++k)
      file.AddValue(kAlarmKeys[k], QuoteValue(data.AlarmRingingFlags.test(4 * c + k) ? "On" : "Off"), "",
                    "alarm_channel_" + channel);
  }
  return file;
}

std::string CurrentDataText(const CCurrentData& data, std::int64_t now) {
  std::string text;
  // Reserving once spares the string from growing step by step through the many small appends.
  text.reserve(2560);  // at most about 2.5 KB with the widest values
  text +=
      "\r\n[header]\r\nprogramm_name=Veldrane Pro\r\nprogramm_version=1.0\r\nfile_format_version=1.0\r\n"
      "\r\n[time]\r\nlast_actualisation=\"";
  AppendInteger(text, now);
  text += "\"\r\n";
  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    const float temperature = data.Temperature[c];
    const float humidity = data.Humidity[c];
    const float dewPoint = DewPoint(temperature, humidity);

    AppendSection(text, "temperature_channel_", c);
    AppendTemperature(text, "deg_C", temperature, false);
    AppendTemperature(text, "deg_F", temperature, true);
    AppendSection(text, "humidity_channel_", c);
    text += "percent=\"";
    if (const char* marker = HumidityMarker(humidity)) text += marker;
    else AppendFixed(text, humidity, 0);
    text += "\"\r\n";
    AppendSection(text, "dewpoint_channel_", c);
    AppendTemperature(text, "deg_C", dewPoint, false);
    AppendTemperature(text, "deg_F", dewPoint, true);
    AppendSection(text, "alarm_channel_", c);
    // The four flags of a channel lie side by side: channel 1 reads bits 4 to 7.
    for (unsigned k = 0; k < 4; ++k) {
      text += kAlarmKeys[k];
      text += data.AlarmRingingFlags.test(4 * c + k) ? "=\"On\"\r\n" : "=\"Off\"\r\n";
    }
  }
  return text;
}

bool WriteCurrentDataFile(const std::filesystem::path& basePath, unsigned deviceIndex, const CCurrentData& data,
                          std::int64_t now, std::string& error) {
  // A relative path would depend on the process's working directory, so it is turned down before
  // anything is touched.
  if (!basePath.is_absolute()) {
    error = "not an absolute path: \"" + basePath.string() + "\"";
    return false;
  }
  const std::filesystem::path target = CurrentDataFilePath(basePath, deviceIndex);
  // The folder and the bare file name are handed on separately, so the replacement takes place
  // inside the folder opened here.
  const CheckedFolder folder(target.parent_path());
  // Rewritten on every frame: the rename keeps readers from a part, and a
  // power cut costs at most the latest frame, so no flush to disk. The
  // temporary gets a fresh name each time: no one can block it.
  return ReplaceFileIn(folder, target.filename().string(), CurrentDataText(data, now), false, error);
}

bool ProbeCurrentDataFolder(const std::filesystem::path& basePath) {
  if (!basePath.is_absolute()) return false;
  std::filesystem::path probe = basePath;
  // The probe lies in the same folder as the data files, so it tests the place they will be
  // written to. Its name ends in .tst and theirs in a digit, so it cannot hit one of them:
  // /data/current is probed as /data/current.tst.
  probe += ".tst";
  const CheckedFolder folder(probe.parent_path());
  return ProbeCreateFileIn(folder, probe.filename().string());
}
