/*
 * Saves station states as text and reads them back. Each station is a line of key=value fields
 * followed by a config line and a current line in hex, and the parser attaches those two to the
 * latest station line. The helpers report bad input by throwing; ParseStationStates catches that
 * and returns false with a line number. Results are collected in a separate vector, so the
 * caller's list changes only when the whole input is accepted.
 */
#include "StationState.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "CurrentData.h"
#include "Scenario.h"

namespace stationsim {

namespace {

namespace pt = boost::posix_time;

// Derives from std::runtime_error, so the single std::exception handler in ParseStationStates
// catches it along with errors from the libraries.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr std::size_t kConfigSize = 120;

// Written without spaces, because the parser reads the whole value as one word.
std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

Bytes FromHex(const std::string& text, std::size_t size) {
  // Checking the length first keeps every two-character read below inside the text. A missing
  // value arrives as an empty string and fails here too.
  if (text.size() != 2 * size) throw ParseError("expected " + std::to_string(size) + " bytes in hex");
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    const auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
    // from_chars stops quietly at the first character that isn't hex: "1G" yields 1 without an
    // error, and only the end pointer shows that a character was left over.
    if (ec != std::errc() || end != text.data() + 2 * i + 2) throw ParseError("bad hex");
  }
  return bytes;
}

std::string TimeText(const pt::ptime& at) {
  const auto date = at.date();
  const auto time = at.time_of_day();
  char text[32];
  // Whole seconds only, as in 2024-01-05T07:08:09; any fraction is dropped.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<int>(date.month()), static_cast<int>(date.day()), static_cast<int>(time.hours()),
                static_cast<int>(time.minutes()), static_cast<int>(time.seconds()));
  return text;
}

pt::ptime ParseTime(const std::string& text) {
  int f[6] = {};
  char tail = 0;
  // Six conversions are wanted. The seventh, %c, succeeds only if text follows the seconds, so
  // trailing characters are refused as well as missing fields.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &tail) != 6)
    throw ParseError("bad time \"" + text + "\"");
  // The date constructor throws for a day that doesn't exist, such as 30 February; the catch turns
  // that into a message quoting the text.
  try {
    return pt::ptime(boost::gregorian::date(static_cast<unsigned short>(f[0]), static_cast<unsigned short>(f[1]),
                                            static_cast<unsigned short>(f[2])),
                     pt::hours(f[3]) + pt::minutes(f[4]) + pt::seconds(f[5]));
  } catch (const std::exception&) {
    throw ParseError("bad time \"" + text + "\"");
  }
}

// TIME/MINUTES,TIME/MINUTES,... in the order given.
std::vector<RecordingChange> ParseRecording(const std::string& text) {
  // Text such as 2024-01-05T07:00:00/5,2024-01-05T09:00:00/10 gives two changes, of 5 and 10
  // minutes. Empty text gives none.
  std::vector<RecordingChange> changes;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const auto slash = item.find('/');
    if (slash == std::string::npos) throw ParseError("expected TIME/MINUTES, not \"" + item + "\"");
    RecordingChange change;
    change.at = ParseTime(item.substr(0, slash));
    change.minutes = static_cast<unsigned>(ParseUnsigned(item.substr(slash + 1), 1440));
    if (change.minutes == 0) throw ParseError("a recording interval of 0 minutes");
    // Equal times are accepted; only a step back in time is refused.
    if (!changes.empty() && change.at < changes.back().at) throw ParseError("recording changes out of order");
    changes.push_back(change);
  }
  return changes;
}

}  // namespace

std::string FormatStationStates(const std::vector<StationState>& states) {
  std::ostringstream out;
  // The parser strips everything from # on, so this heading reads back as an empty line.
  out << "# station-sim state, read back with --state\n";
  for (const StationState& s : states) {
    char head[128];
    std::snprintf(head, sizeof head, "station id=0x%06X registered=%d service-history=%u interval=%u checksum=0x%04X",
                  static_cast<unsigned>(s.deviceId), s.registered ? 1 : 0, s.serviceHistory, s.lastInterval,
                  s.checksum);
    out << head;
    // Written as a pair or not at all, since the parser refuses one without the other.
    if (s.liveFirst && s.liveNext)
      out << " live-first=" << TimeText(*s.liveFirst) << " live-next=" << TimeText(*s.liveNext);
    // The first change brings the key and the later ones a comma, so the list stays a single word
    // without spaces.
    for (std::size_t i = 0; i < s.recording.size(); ++i)
      out << (i == 0 ? " recording=" : ",") << TimeText(s.recording[i].at) << '/' << s.recording[i].minutes;
    out << "\nconfig " << Hex(s.configPayload) << "\ncurrent " << Hex(s.currentData) << '\n';
  }
  return out.str();
}

bool ParseStationStates(std::istream& in, std::vector<StationState>& states, std::string* error) {
  std::vector<StationState> parsed;
  std::string line;
  unsigned number = 0;
  try {
    while (std::getline(in, line)) {
      ++number;
      // A comment may also follow data on the same line; what is left is skipped if it holds no
      // word.
      if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      std::istringstream words(line);
      std::string kind;
      if (!(words >> kind)) continue;
      if (kind == "station") {
        // The reference stays valid because parsed grows only at the next station line. Keys that
        // are absent leave the member's initial value.
        StationState& s = parsed.emplace_back();
        std::map<std::string, std::string> fields;
        for (std::string word; words >> word;) {
          const auto eq = word.find('=');
          if (eq == std::string::npos) throw ParseError("expected key=value, not \"" + word + "\"");
          // Fields are collected before they are converted, so a repeated key keeps its last value
          // and the order on the line doesn't matter.
          fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        for (const auto& [key, value] : fields) {
          // Device ids are limited to 24 bits, the three bytes that begin a transmitted frame.
          if (key == "id") s.deviceId = static_cast<std::uint32_t>(ParseUnsigned(value, 0xFFFFFF));
          else if (key == "registered") s.registered = ParseUnsigned(value, 1) != 0;
          else if (key == "service-history") s.serviceHistory = static_cast<unsigned>(ParseUnsigned(value, 0xFFFFFFFF));
          else if (key == "interval") s.lastInterval = static_cast<unsigned>(ParseUnsigned(value, 0xFFF));
          else if (key == "checksum") s.checksum = static_cast<unsigned>(ParseUnsigned(value, 0xFFFF));
          else if (key == "live-first") s.liveFirst = ParseTime(value);
          else if (key == "live-next") s.liveNext = ParseTime(value);
          else if (key == "recording") s.recording = ParseRecording(value);
          else throw ParseError("unknown station key \"" + key + "\"");
        }
        // Checked after all fields are in, because the rule spans two keys. Equal times pass.
        if (s.liveFirst.has_value() != s.liveNext.has_value() || (s.liveFirst && *s.liveNext < *s.liveFirst))
          throw ParseError("live-first and live-next belong together, in this order");
        if (!s.recording.empty() && !s.liveFirst) throw ParseError("recording changes without live records");
        continue;
      }
      // config and current belong to the station line above them, so parsed.back() needs at least
      // one station.
      if (parsed.empty()) throw ParseError("\"" + kind + "\" before any station line");
      std::string value;
      words >> value;
      if (kind == "config") parsed.back().configPayload = FromHex(value, kConfigSize);
      else if (kind == "current") parsed.back().currentData = FromHex(value, CCurrentData::kFrameDataSize);
      else throw ParseError("unknown line \"" + kind + "\"");
    }
    // FromHex accepts only full-size values, so an empty payload here means its line never came.
    // The number reported is then that of the last line read. Input without any station passes and
    // gives an empty list.
    for (const StationState& s : parsed)
      if (s.configPayload.empty() || s.currentData.empty()) throw ParseError("a station without config or current");
  } catch (const std::exception& e) {
    if (error) *error = "line " + std::to_string(number) + ": " + e.what();
    return false;
  }
  // Reached only when everything parsed; after a failure the caller's list still holds what it
  // had.
  states = std::move(parsed);
  return true;
}

bool LoadStationStates(const std::filesystem::path& path, std::vector<StationState>& states, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    // No line number here, as nothing has been read; error may be null when the caller only needs
    // the result.
    if (error) *error = "cannot open " + path.string();
    return false;
  }
  return ParseStationStates(in, states, error);
}

}  // namespace stationsim
