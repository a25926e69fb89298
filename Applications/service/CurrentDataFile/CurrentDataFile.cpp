#include "CurrentDataFile.h"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "BcdCodec.h"
#include "Formatting.h"
#include "Platform/ClassicNumbers.h"
#include "SafeFile.h"

namespace {

std::string TemperatureText(float celsius, bool fahrenheit) {
  if (celsius == kTemperatureNoValue) return "---";
  if (celsius == kTemperatureOverflow) return "OFL";
  return Platform::FormatFixedClassic(fahrenheit ? CelsiusToFahrenheit(celsius) : celsius, 1);
}

std::string HumidityText(float percent) {
  if (percent == kHumidityNoValue) return "---";
  if (percent == kHumidityOverflow) return "OFL";
  return Platform::FormatFixedClassic(percent, 0);
}

}  // namespace

std::string QuoteValue(const std::string& text) { return "\"" + text + "\""; }

unsigned CurrentDataStationNumber(unsigned deviceIndex) { return (deviceIndex & 0xFFu) + 1u; }

std::filesystem::path CurrentDataFilePath(const std::filesystem::path& basePath, unsigned deviceIndex) {
  std::filesystem::path path = basePath;
  path += std::to_string(CurrentDataStationNumber(deviceIndex));
  return path;
}

CDataFile MakeCurrentDataFile(const CCurrentData& data, std::int64_t now) {
  CDataFile file;
  file.AddValue("programm_name", "Veldrane Pro", "", "header");
  file.AddValue("programm_version", "1.0", "", "header");
  file.AddValue("file_format_version", "1.0", "", "header");
  file.AddValue("last_actualisation", QuoteValue(std::to_string(now)), "", "time");

  static const char* const kAlarmKeys[] = {"Temperature_HIGH", "Temperature_LOW", "Humidity_HIGH", "Humidity_LOW"};
  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    const std::string channel = std::to_string(c);
    const float temperature = data.Temperature[c];
    const float humidity = data.Humidity[c];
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

bool WriteCurrentDataFile(const std::filesystem::path& basePath, unsigned deviceIndex, const CCurrentData& data,
                          std::int64_t now, std::string& error) {
  if (!basePath.is_absolute()) {
    error = "not an absolute path: \"" + basePath.string() + "\"";
    return false;
  }
  const std::filesystem::path target = CurrentDataFilePath(basePath, deviceIndex);
  std::filesystem::path temp = target;
  temp += ".tmp";
  // Rewritten on every frame: the rename keeps readers from a part, and a
  // power cut costs at most the latest frame, so no flush to disk.
  return ReplaceFileThrough(target, temp, MakeCurrentDataFile(data, now).Text(), false, error);
}

bool ProbeCurrentDataFolder(const std::filesystem::path& basePath) {
  if (!basePath.is_absolute()) return false;
  std::filesystem::path probe = basePath;
  probe += ".tst";
  if (ProbeCreateFile(probe)) return true;
  // Someone's own file may carry the probe's name: ask with a fresh name
  // beside it rather than touch it.
  std::string pattern = probe.string() + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(pattern.c_str());
  return true;
}
