// The export's two CSV files without a window: names, periods, the text as
// an independent reader (Python's csv module) sees it, progress, and what is
// left on disk when an export is cancelled or fails.
#include "CsvExport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "BcdCodec.h"
#include "ExportTestSupport.h"
#include "Support/FaultyFileCalls.h"
#include "Support/FileText.h"

namespace {

using namespace exporttest;
using Outcome = CCsvExport::Outcome;
using CsvExport::Period;

// Every entry of the folder (names), the export's temporaries included.
std::vector<std::string> Entries(const fs::path& folder) {
  // A directory is read in no fixed order, so the names are sorted to let tests compare whole
  // lists. Subfolders and links are listed too, which the tests with a blocked alarm file and with
  // planted links count on.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CsvExportNames, TheAlarmFileSitsBesideTheHistoryFile) {
  // The suffix goes before the last dot of the file name only: "log.tar.gz" becomes
  // "log.tar_Alarms.gz". A dot in a folder name ("/a.dir/log") or at the start of the name
  // (".hidden") starts no extension, so there the suffix goes at the end.
  const struct {
    const char* history;
    const char* alarms;
  } cases[] = {
      {"/data/log.csv", "/data/log_Alarms.csv"},
      {"log.csv", "log_Alarms.csv"},
      {"data/sub/log.csv", "data/sub/log_Alarms.csv"},
      {"./log.csv", "./log_Alarms.csv"},
      {"/data/log", "/data/log_Alarms"},
      {"log", "log_Alarms"},
      {"/a.dir/log", "/a.dir/log_Alarms"},
      {"/data/log.tar.gz", "/data/log.tar_Alarms.gz"},
      {"/data/.hidden", "/data/.hidden_Alarms"},
      {"C:\\data\\log.csv", "C:\\data\\log_Alarms.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvExport::AlarmFilePath(c.history).string(), c.alarms) << c.history;
}

TEST(CsvExportPeriods, EachPeriodOfTheListAtAKnownTime) {
  // Wednesday 2010-03-10 14:35:20.
  const ptime now = At(2010, 3, 10, 14, 35, 20);
  // Only AllData takes its bounds from the first and last record; the calendar periods are worked
  // out from now alone.
  const ptime first = At(2009, 5, 1, 6), last = At(2010, 3, 10, 14, 30);
  // The end of the previous hour, day and week: one second before the next period, plus 999
  // microseconds. For 14:00 that is 13:59:59.000999. The other calendar periods in the table end
  // on the whole second 23:59:59.
  const auto almost = [](const ptime& t) {
    return t - boost::posix_time::seconds(1) + boost::posix_time::microseconds(999);
  };
  // The expected bounds are written out by hand from the Wednesday above: its week starts on
  // Monday the 8th, the one before on the 1st, and February 2010 has 28 days.
  const struct {
    Period period;
    ptime begin, end;
  } cases[] = {
      {Period::AllData, first, last},
      {Period::PreviousHour, At(2010, 3, 10, 13), almost(At(2010, 3, 10, 14))},
      {Period::PreviousDay, At(2010, 3, 9), almost(At(2010, 3, 10))},
      {Period::PreviousWeek, At(2010, 3, 1), almost(At(2010, 3, 8))},
      {Period::PreviousMonth, At(2010, 2, 1), At(2010, 2, 28, 23, 59, 59)},
      {Period::PreviousYear, At(2009, 1, 1), At(2009, 12, 31, 23, 59, 59)},
      {Period::CurrentDay, At(2010, 3, 10), At(2010, 3, 10, 23, 59, 59)},
      {Period::CurrentWeek, At(2010, 3, 8), At(2010, 3, 14, 23, 59, 59)},
      {Period::CurrentMonth, At(2010, 3, 1), At(2010, 3, 31, 23, 59, 59)},
      {Period::CurrentYear, At(2010, 1, 1), At(2010, 12, 31, 23, 59, 59)},
  };
  for (const auto& c : cases) {
    ptime begin, end;
    ASSERT_TRUE(CsvExport::ComputePeriod(c.period, now, first, last, begin, end)) << static_cast<int>(c.period);
    EXPECT_EQ(begin, c.begin) << static_cast<int>(c.period);
    EXPECT_EQ(end, c.end) << static_cast<int>(c.period);
  }
  ptime begin, end;
  // A specific period has bounds of its own that cannot be derived from now, so the function
  // reports false for it.
  EXPECT_FALSE(CsvExport::ComputePeriod(Period::SpecificPeriod, now, first, last, begin, end));
  EXPECT_FALSE(CsvExport::ComputePeriod(Period::AllData, now, ptime(), ptime(), begin, end))
      << "all data of an empty logger";
}

TEST(CsvExportPeriods, WeeksRunFromMondayAndYearsTurn) {
  // The periods here are given ptime() for the first and last record, which shows that calendar
  // periods work for a logger without records.
  ptime begin, end;
  // Sunday 2010-03-14: the current week is the Monday six days before to
  // that Sunday, the previous week the one before.
  ASSERT_TRUE(CsvExport::ComputePeriod(Period::CurrentWeek, At(2010, 3, 14, 22), ptime(), ptime(), begin, end));
  // A week counted from Sunday would begin on the 14th itself, so this date is the one that tells
  // the two rules apart.
  EXPECT_EQ(begin, At(2010, 3, 8));
  EXPECT_EQ(end, At(2010, 3, 14, 23, 59, 59));
  ASSERT_TRUE(CsvExport::ComputePeriod(Period::PreviousWeek, At(2010, 3, 14, 22), ptime(), ptime(), begin, end));
  EXPECT_EQ(begin, At(2010, 3, 1));
  // In January the previous month is the December before.
  ASSERT_TRUE(CsvExport::ComputePeriod(Period::PreviousMonth, At(2011, 1, 15, 9), ptime(), ptime(), begin, end));
  EXPECT_EQ(begin, At(2010, 12, 1));
  EXPECT_EQ(end, At(2010, 12, 31, 23, 59, 59));
  // In December the current month ends before January of the next year.
  ASSERT_TRUE(CsvExport::ComputePeriod(Period::CurrentMonth, At(2010, 12, 31, 23, 59), ptime(), ptime(), begin, end));
  EXPECT_EQ(begin, At(2010, 12, 1));
  EXPECT_EQ(end, At(2010, 12, 31, 23, 59, 59));
  // Just after midnight the previous hour and day belong to the day before.
  ASSERT_TRUE(CsvExport::ComputePeriod(Period::PreviousHour, At(2010, 3, 1, 0, 20), ptime(), ptime(), begin, end));
  // 00:20 on 1 March goes back to 23:00 on 28 February: hour, day and month all turn at once, in a
  // year without a leap day.
  EXPECT_EQ(begin, At(2010, 2, 28, 23));
  ASSERT_TRUE(CsvExport::ComputePeriod(Period::PreviousDay, At(2010, 3, 1, 0, 0), ptime(), ptime(), begin, end));
  EXPECT_EQ(begin, At(2010, 2, 28));
}

TEST(CsvExportText, TimestampsAndTheDecimalPointFacet) {
  // Single-digit months, days, hours, minutes and seconds show that each part is padded to two
  // digits.
  std::ostringstream os;
  CsvExport::WriteTimestamp(os, At(2024, 3, 4, 8, 5, 9));
  os << ';';
  CsvExport::WriteTimestamp(os, At(1999, 12, 31, 23, 59, 59));
  EXPECT_EQ(os.str(), "2024-03-04 08:05:09;1999-12-31 23:59:59");

  std::ostringstream comma, point;
  comma.imbue(CsvExport::NumberLocale(true));
  point.imbue(CsvExport::NumberLocale(false));
  // Seven digits before the point would show a thousands separator if the locale grouped them.
  // std::fixed without a precision writes six decimals, hence the trailing zeros.
  comma << std::fixed << 1234567.25;
  point << std::fixed << 1234567.25;
  EXPECT_EQ(comma.str(), "1234567,250000") << "a comma and no grouping";
  EXPECT_EQ(point.str(), "1234567.250000");
}

class CsvExportTest : public ::testing::Test {
 protected:
  // Writes both files of the period; the result of the run.
  CCsvExport::Result Export(const boost::shared_ptr<Model>& model, const fs::path& file, const ptime& begin,
                            const ptime& end, bool historyComma, bool alarmComma,
                            const CCsvExport::Progress& progress = {}, std::atomic<bool>* stop = nullptr) {
    // Takes the two steps every export needs: Open, which can fail with a file and a reason, then
    // Run. When Open fails, only these two are copied to the result and the outcome keeps its
    // default value. The job dies on return, so callers see the folder as a finished export leaves
    // it.
    CCsvExport job(model, file, begin, end, historyComma, alarmComma);
    fs::path failed;
    std::string reason;
    if (!job.Open(failed, reason)) {
      CCsvExport::Result result;
      result.file = failed;
      result.reason = reason;
      return result;
    }
    // Run wants a stop flag in any case. Without one from the caller this local flag is used,
    // which stays false and lives until Run has returned.
    std::atomic<bool> never{false};
    return job.Run(stop ? *stop : never, progress);
  }

  // Creates the "out" folder on demand, but not folders within the name: a test that passes a
  // folder name has to create that folder itself.
  fs::path Out(const std::string& name) const {
    fs::create_directories(machine_.Dir() / "out");
    return machine_.Dir() / "out" / name;
  }

  Machine machine_;
};

// History records with markers and alarm events out of order, as the model
// keeps them.
struct Sample {
  std::vector<CHistoryDataSet> records;
  std::vector<CAlarmEvent> events;
};

Sample MarkerSample() {
  Sample s;
  s.records = Records(4);
  // Record 1 carries the special values, at 08:01. Channel by channel it holds: two plain values,
  // two without a value, two overflows, and a plain temperature with an overflowing humidity. The
  // last mix shows that the dew point overflows as soon as one of its inputs does.
  CHistoryDataSet& r = s.records[1];
  r.SetTemperature(0, 21.5f);
  r.SetHumidity(0, 45.0f);
  r.SetTemperature(1, 81.1f);   // no value
  r.SetHumidity(1, 110.0f);     // no value
  r.SetTemperature(2, 136.0f);  // overflow
  r.SetHumidity(2, 121.0f);     // overflow
  r.SetTemperature(3, -5.3f);
  r.SetHumidity(3, 121.0f);
  const ptime t = s.records[2].Timestamp();
  // Stored out of order: a later event first, and two of one time.
  s.events.push_back(MakeEvent({t + minutes(1), 2, 0x4, 0x4, 19.0f, 30.0f, 0.0f, 85.0f, 80.0f, 20.0f}));
  // In order of storing, the events are channel 2 at 08:03, channel 5 at 08:02 and channel 1 at
  // 08:02. The file must list channels 1, 5, 2: by time first, then by channel.
  s.events.push_back(MakeEvent({t, 5, 0x2, 0x3, -5.3f, 30.0f, 0.0f, 110.0f, 80.0f, 20.0f}));
  s.events.push_back(MakeEvent({t, 1, 0x1, 0x1, 21.5f, 20.0f, 81.1f, 45.0f, 110.0f, 110.0f}));
  return s;
}

// Formats without the exporter's code, so that an expected value does not come from the thing
// under test. For instance -5.3f gives "-5.3".
std::string Fixed1(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return text;
}

std::string WithComma(std::string text) {
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

const std::vector<std::string> kHistoryHeader = {
    "Timestamp", "TI",   "RHI", "DEWI", "T1",   "RH1", "DEW1", "T2",   "RH2", "DEW2", "T3",   "RH3", "DEW3", "T4",
    "RH4",       "DEW4", "T5",  "RH5",  "DEW5", "T6",  "RH6",  "DEW6", "T7",  "RH7",  "DEW7", "T8",  "RH8",  "DEW8"};
// 16 names, and alarm rows have 16 fields too: unlike history rows they end without a ";".
const std::vector<std::string> kAlarmHeader = {"Timestamp",
                                               "Temp",
                                               "IsTempMaxAlarm",
                                               "IsTempMinAlarm",
                                               "TempMaxAlarmSetting",
                                               "IsTempMaxAlarmActivated",
                                               "TempMinAlarmSetting",
                                               "IsTempMinAlarmActivated",
                                               "Humidity",
                                               "IsHumidityMaxAlarm",
                                               "IsHumidityMinAlarm",
                                               "HumidityMaxAlarmSetting",
                                               "IsHumidityMaxAlarmActivated",
                                               "HumidityMinAlarmSetting",
                                               "IsHumidityMinAlarmActivated",
                                               "ChannelNo"};

// Copies a JSON row to plain strings, so that rows can be compared with == and are printed
// readably when they differ.
std::vector<std::string> Row(const Json::Value& rows, unsigned index) {
  std::vector<std::string> row;
  for (const Json::Value& field : rows[index]) row.push_back(field.asString());
  return row;
}

// The decimal-comma choice, the language and the unit, read back by Python.
TEST_F(CsvExportTest, AnIndependentReaderReadsBothFilesBack) {
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  ASSERT_EQ(model->HistoryCount(), 4u);
  ASSERT_EQ(model->AlarmEventCount(), 3u);

  // The history file follows the user's comma choice and the alarm file the language. The first
  // two cases set these against each other, so an export that mixed up the two settings would fail
  // both.
  const struct {
    const char* name;
    std::uint16_t language;
    bool comma;
    int unit;
    char historyPoint, alarmPoint;
  } cases[] = {
      {"english-comma", 1033, true, 0, ',', '.'},
      {"german-point", 1031, false, 0, '.', ','},
      {"fahrenheit", 1033, false, 1, '.', '.'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options::SetLangID(c.language);
    Options::SetTemperatureFormat(c.unit);
    const fs::path file = Out(std::string(c.name) + ".csv");
    const auto result = Export(model, file, sample.records.front().Timestamp(), sample.records.back().Timestamp(),
                               c.comma, c.language == 1031);
    ASSERT_EQ(result.outcome, Outcome::Succeeded) << result.reason;
    const fs::path alarms = CsvExport::AlarmFilePath(file);
    // The reader's answer has one entry per file in the order given here: index 0 is the history,
    // index 1 the alarms.
    const auto read = ReadCsvWithPython({file, alarms}, machine_.Dir());
    // No answer at all means that Python cannot be used here, which skips the test; an answer of
    // the wrong shape is a failure.
    if (!read) GTEST_SKIP() << "python3 with its csv module is not on this machine";
    ASSERT_TRUE(read->isArray() && read->size() == 2) << "the reader failed";
    const Json::Value& history = (*read)[0];
    const Json::Value& events = (*read)[1];
    for (const Json::Value* f : {&history, &events}) {
      EXPECT_FALSE((*f)["bom"].asBool());
      EXPECT_TRUE((*f)["crlf"].asBool()) << "every line ends with CR LF";
    }
    // The header, then one row per record: 28 fields and the empty one
    // after the last ";".
    ASSERT_EQ(history["rows"].size(), 5u);
    EXPECT_EQ(Row(history["rows"], 0), kHistoryHeader);
    for (unsigned i = 1; i < history["rows"].size(); ++i) {
      const auto row = Row(history["rows"], i);
      ASSERT_EQ(row.size(), 29u) << i;
      EXPECT_EQ(row.back(), "") << i;
    }
    // Row 0 is the header, so row 2 is record 1, the one with the markers.
    const auto line = Row(history["rows"], 2);
    EXPECT_EQ(line[0], "2024-03-04 08:01:00");
    // Builds the expected text of a value. A temperature is converted to the shown unit and gets
    // one decimal, a humidity becomes a whole number in either unit: 21.5 gives "21.5", "21,5" or,
    // in Fahrenheit, "70.7" (21.5 * 1.8 + 32), and 45 gives "45".
    const auto number = [&](float celsius, bool temperature, char point) {
      const float shown = temperature && c.unit == 1 ? CreateDataTypeCategory(1)->ToDisplay(celsius, 1) : celsius;
      const std::string text = temperature ? Fixed1(shown) : std::to_string(static_cast<int>(shown));
      return point == ',' ? WithComma(text) : text;
    };
    EXPECT_EQ(line[1], number(21.5f, true, c.historyPoint));
    EXPECT_EQ(line[2], "45");
    EXPECT_EQ(line[3], number(sample.records[1].DewPoint(0), true, c.historyPoint));
    EXPECT_EQ(line[4], "---");
    EXPECT_EQ(line[5], "---");
    EXPECT_EQ(line[6], "---");
    EXPECT_EQ(line[7], "OFL");
    EXPECT_EQ(line[8], "OFL");
    EXPECT_EQ(line[9], "OFL");
    EXPECT_EQ(line[10], number(-5.3f, true, c.historyPoint));
    EXPECT_EQ(line[11], "OFL");
    EXPECT_EQ(line[12], "OFL");
    // Literal texts beside the computed ones: the lambda above converts with the program's own
    // category class, so a wrong conversion would otherwise agree with itself.
    if (c.unit == 0) {
      EXPECT_EQ(line[1], c.historyPoint == ',' ? "21,5" : "21.5");
    } else {
      EXPECT_EQ(line[1], "70.7");
    }

    // Alarm events sorted by time, then channel; 16 fields each.
    ASSERT_EQ(events["rows"].size(), 4u);
    EXPECT_EQ(Row(events["rows"], 0), kAlarmHeader);
    const auto first = Row(events["rows"], 1), second = Row(events["rows"], 2), third = Row(events["rows"], 3);
    for (const auto* row : {&first, &second, &third}) ASSERT_EQ(row->size(), 16u);
    EXPECT_EQ(first[0], "2024-03-04 08:02:00");
    EXPECT_EQ(first[15], "1");
    EXPECT_EQ(second[0], "2024-03-04 08:02:00");
    EXPECT_EQ(second[15], "5");
    EXPECT_EQ(third[0], "2024-03-04 08:03:00");
    EXPECT_EQ(third[15], "2");
    // The event's first mask fills the alarm columns, the second the activated ones, and bit 0x1
    // is the temperature maximum in both. So 0x1, 0x1 gives "1" in columns 2 and 5 only. The
    // limits 81.1 and 110.0 are no-value markers and come out as "---".
    const std::vector<std::string> expectedFirst = {"2024-03-04 08:02:00",
                                                    number(21.5f, true, c.alarmPoint),
                                                    "1",
                                                    "0",
                                                    number(20.0f, true, c.alarmPoint),
                                                    "1",
                                                    "---",
                                                    "0",
                                                    "45",
                                                    "0",
                                                    "0",
                                                    "---",
                                                    "0",
                                                    "---",
                                                    "0",
                                                    "1"};
    EXPECT_EQ(first, expectedFirst);
    EXPECT_EQ(second[1], number(-5.3f, true, c.alarmPoint));
    // Channel 5 has the masks 0x2 and 0x3: the alarm itself is the temperature minimum only, while
    // both temperature limits are activated. This is the event that would show the two masks being
    // swapped.
    EXPECT_EQ(second[2], "0");
    EXPECT_EQ(second[3], "1");
    EXPECT_EQ(second[5], "1");
    EXPECT_EQ(second[7], "1");
    // A humidity of 110.0 is a marker, not a reading, in the alarm file as well.
    EXPECT_EQ(second[8], "---");
    // Mask 0x4 is the humidity maximum, so column 9 (alarm) and column 12 (activated) are set.
    EXPECT_EQ(third[9], "1");
    EXPECT_EQ(third[12], "1");
    if (c.unit == 0) {
      EXPECT_EQ(first[1], c.alarmPoint == ',' ? "21,5" : "21.5");
    }
  }
}

// The text a value had when every value went through the library's fixed
// notation: the category's markers, else the display value widened to
// double.
std::string LibraryValue(const CDataTypeCategory& category, float v, int unit, char point) {
  // The markers are tested on the raw value, before any conversion. In Fahrenheit 81.1 would
  // otherwise be printed as an ordinary temperature.
  if (category.IsOverflow(v)) return "OFL";
  if (category.IsNoValue(v)) return "---";
  char text[128];
  // to_chars ignores locales and writes a point, which is then replaced by the wanted character.
  // It writes no terminating zero either, so the string is built from the range up to the returned
  // end.
  char* end = std::to_chars(text, text + sizeof text, static_cast<double>(category.ToDisplay(v, unit)),
                            std::chars_format::fixed, category.Decimals(unit))
                  .ptr;
  std::replace(text, end, '.', point);
  return std::string(text, end);
}

// A history line written that way, the time through the date library's own
// text and the dew point from the record.
std::string LibraryLine(const CHistoryDataSet& record, int unit, char point) {
  static const CTemperature temperature;
  static const CHumidity humidity;
  // The library's text has a "T" between date and time, as in 2024-03-04T08:05:09; replacing it by
  // a space gives the export's form.
  std::string line = boost::posix_time::to_iso_extended_string(record.Timestamp());
  std::replace(line.begin(), line.end(), 'T', ' ');
  line += ';';
  // The time stands bare, while each value is quoted and followed by ";", also the last one:
  // 2024-03-04 08:05:09;"21,5";"45";"9,0"; and so on. That final ";" is the origin of the empty
  // 29th field.
  for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c) {
    line += '"' + LibraryValue(temperature, record.Temperature(c), unit, point) + "\";\"";
    line += LibraryValue(humidity, record.Humidity(c), unit, point) + "\";\"";
    line += LibraryValue(temperature, record.DewPoint(c), unit, point) + "\";";
  }
  return line + "\r\n";
}

// Lines that differ, at most a few, with their number.
std::string FirstDifferences(const std::string& written, const std::string& expected) {
  std::istringstream a(written), b(expected);
  std::string left, right, report;
  int shown = 0;
  for (unsigned n = 1; shown < 3; ++n) {
    const bool moreLeft = static_cast<bool>(std::getline(a, left));
    const bool moreRight = static_cast<bool>(std::getline(b, right));
    if (!moreLeft && !moreRight) break;
    // The results of getline are compared as well as the texts, because a missing line and an
    // empty line can leave the same string. Without that, a file that is short by an empty line
    // would count as equal.
    if (left != right || moreLeft != moreRight) {
      report += "line " + std::to_string(n) + ":\n  " + left + "\n  instead of\n  " + right + "\n";
      ++shown;
    }
  }
  return report;
}

// Every pair of a station's temperatures (-40.0 to 59.9 in tenths, as its
// decoder makes them and as the nearest floats, which need not be the same
// bits) and humidities (0 to 99, ties of the rounding, the markers) goes
// through an export in both units with both decimal points, a record an hour
// over two years and more: the files are what the library's fixed notation
// of each value and the record's own dew point made of them.
TEST_F(CsvExportTest, EveryPairOfAStationsValuesIsWrittenAsBefore) {
  std::vector<float> temperatures;
  for (int n = 0; n < 1000; ++n) {
    // Packs n, in tenths above -40.0, as decimal digits of four bits each: the two low digits in
    // the first byte, the hundreds in the second. For n = 613 that is 0x13 and 6, which stands for
    // 61.3 - 40 = 21.3, the same temperature as (613 - 400) / 10.0 in the line after.
    const unsigned char digits[2] = {static_cast<unsigned char>(n % 10 | (n / 10 % 10) << 4),
                                     static_cast<unsigned char>(n / 100)};
    temperatures.push_back(BcdToTemperature(digits, true));
    temperatures.push_back(static_cast<float>((n - 400) / 10.0));
  }
  temperatures.insert(temperatures.end(), {-0.0f, kTemperatureNoValue, kTemperatureOverflow});
  std::vector<float> humidities;
  for (int h = 0; h < 100; ++h) humidities.push_back(static_cast<float>(h));
  humidities.insert(humidities.end(), {44.5f, 45.5f, kHumidityNoValue, kHumidityOverflow});

  std::vector<CHistoryDataSet> records;
  const ptime start = At(2023, 12, 31, 20);
  // Starting at the full count makes the first pair open the first record, so back() is not used
  // on an empty list. 2003 temperatures times 104 humidities are 208312 pairs; at nine per record
  // that makes 23146 records, the last of them filled only in part.
  unsigned channel = CHistoryDataSet::DATA_SIZE;
  for (float t : temperatures) {
    for (float h : humidities) {
      if (channel == CHistoryDataSet::DATA_SIZE) {
        // The size before the insertion is the number of hours since the start, so the records are
        // an hour apart and the first lies exactly on the start time.
        records.emplace_back(start + boost::posix_time::hours(static_cast<long>(records.size())));
        channel = 0;
      }
      records.back().SetTemperature(channel, t);
      records.back().SetHumidity(channel, h);
      ++channel;
    }
  }
  // Guards the test's own reach: the times must cross several year ends and the leap day of 2024,
  // or the date part of the lines would hardly be tested.
  ASSERT_GT(records.back().Timestamp(), At(2026, 1, 1));
  const auto model = machine_.LoadModel(records, {});
  ASSERT_EQ(model->HistoryCount(), records.size());

  for (int unit : {0, 1}) {
    for (bool comma : {false, true}) {
      SCOPED_TRACE("unit " + std::to_string(unit) + (comma ? ", decimal comma" : ", decimal point"));
      Options::SetTemperatureFormat(unit);
      const fs::path file = Out("pairs.csv");
      const auto result = Export(model, file, records.front().Timestamp(), records.back().Timestamp(), comma, false);
      ASSERT_EQ(result.outcome, Outcome::Succeeded) << result.reason;
      // The header constant holds its line end too, so the record lines can follow directly.
      std::string expected = CsvExport::kHistoryHeader;
      for (const CHistoryDataSet& record : records) expected += LibraryLine(record, unit, comma ? ',' : '.');
      const std::string written = testsupport::ReadFile(file);
      // Compared with == inside EXPECT_TRUE on purpose: EXPECT_EQ would print two files of many
      // thousand lines, where FirstDifferences names three lines at most.
      EXPECT_TRUE(written == expected) << FirstDifferences(written, expected);
    }
  }
}

// A line writer remembers the date of the last line and the dew points it
// worked out: times that leave and come back to a day, a time that is no
// date, and values that share the place of a remembered pair but not its bits
// (-0.0 and 0.0, two floats of one tenth, a humidity between two whole ones)
// still give each line as written on its own.
TEST(CsvExportLines, WhatAWriterRemembersNeverLeaksIntoTheNextLine) {
  // nextafter gives the float just below 21.3f. Both print as 21.3 but differ in their bits, so a
  // lookup that matched on the printed tenth could hand out the dew point of the other one.
  const float temperatures[] = {0.0f, -0.0f, 21.3f, std::nextafter(21.3f, 0.0f), 21.3f, 81.1f, 136.0f};
  const float humidities[] = {45.0f, 45.2f, 45.0f, 9.0f, 10.0f, 0.0f, 110.0f, 121.0f, 99.4f};
  // The days go 28 February, 29 February, no date, 29 February, 28 February: each return checks
  // that the remembered date is replaced and not just kept from an earlier line.
  const ptime times[] = {At(2024, 2, 28, 23, 59, 59),        At(2024, 2, 29),     ptime(),
                         At(2024, 2, 29, 0, 0, 1),           At(2024, 2, 28, 12), At(2025, 1, 1),
                         ptime(boost::posix_time::pos_infin)};
  const CTemperature temperature;
  const CHumidity humidity;
  // The unit is a program-wide option and this test has no fixture, so the old value is put back
  // by a destructor. That also works when an ASSERT leaves the test early.
  struct RestoreUnit {
    int unit = Options::GetTemperatureFormat();
    ~RestoreUnit() { Options::SetTemperatureFormat(unit); }
  } restore;
  for (int unit : {0, 1}) {
    Options::SetTemperatureFormat(unit);
    // One writer serves all lines of a unit. A new one for each line would have nothing to
    // remember, and the test would prove nothing.
    CsvExport::HistoryLineWriter writer(temperature, humidity, ',');
    unsigned n = 0;
    for (const ptime& time : times) {
      for (float t : temperatures) {
        CHistoryDataSet record(time);
        for (unsigned c = 0; c < CHistoryDataSet::DATA_SIZE; ++c, ++n) {
          // n runs on over channels and records. With nine channels and nine humidities each
          // channel keeps its humidity, while the temperatures move on by 9 mod 7 = 2 places per
          // record. Channels 0, 3 and 6 take t instead. Thus the seven records of one time hold
          // each of the 63 pairs once.
          record.SetTemperature(c, n % 3 == 0 ? t : temperatures[n % std::size(temperatures)]);
          record.SetHumidity(c, humidities[n % std::size(humidities)]);
        }
        char line[CsvExport::HistoryLineWriter::kMaxLine];
        // Write returns the length of the line, and the string is built from exactly that many
        // characters, so nothing depends on a terminator in the buffer.
        const std::string written(line, writer.Write(line, record));
        std::string expected = LibraryLine(record, unit, ',');
        // The library has different texts for an unset time and for infinity, whereas the writer
        // has one for both. Only the part before the first ";" is replaced; the values must still
        // match.
        if (time.is_special()) {
          // The date library's text of such a time, as the export writes it.
          expected.replace(0, expected.find(';'), "not-a-date-time");
        }
        ASSERT_EQ(written, expected) << "unit " << unit;
      }
    }
  }
}

TEST_F(CsvExportTest, ProgressComesOncePerThousandRecords) {
  const auto records = Records(2500);
  const auto model = machine_.LoadModel(records, {});
  std::vector<std::pair<unsigned, unsigned>> calls;
  const auto result = Export(model, Out("progress.csv"), records.front().Timestamp(), records.back().Timestamp(), false,
                             false, [&](unsigned current, unsigned total) { calls.emplace_back(current, total); });
  ASSERT_EQ(result.outcome, Outcome::Succeeded) << result.reason;
  // The calls come before records 0, 1000 and 2000 and not at the end, so a progress display fed
  // by them alone would stop at 2000 of 2500.
  const std::vector<std::pair<unsigned, unsigned>> expected = {{0, 2500}, {1000, 2500}, {2000, 2500}};
  EXPECT_EQ(calls, expected);
  const std::string text = testsupport::ReadFile(Out("progress.csv"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2501);
}

// An export that runs on after its dialog must not keep the program's model
// while it writes: only this test holds it once the writing has begun.
TEST_F(CsvExportTest, TheModelIsLetGoOfOnceThePeriodIsCopied) {
  const auto records = Records(2500);
  const auto model = machine_.LoadModel(records, MarkerSample().events);
  // The count is taken inside the progress calls, that is, in the middle of Run. The lambda holds
  // the model by reference and adds no holder, so 1 is this test's own pointer and anything higher
  // would be the export's.
  std::vector<long> holders;
  const auto result = Export(model, Out("held.csv"), records.front().Timestamp(), records.back().Timestamp(), false,
                             false, [&](unsigned, unsigned) { holders.push_back(model.use_count()); });
  ASSERT_EQ(result.outcome, Outcome::Succeeded) << result.reason;
  EXPECT_EQ(holders, (std::vector<long>{1, 1, 1}));
}

TEST_F(CsvExportTest, AnEmptyPeriodWritesTheHeaderLinesOnly) {
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  const fs::path file = Out("empty.csv");
  bool progressed = false;
  const auto result = Export(model, file, At(2030, 1, 1), At(2030, 12, 31), true, false,
                             [&](unsigned, unsigned) { progressed = true; });
  ASSERT_EQ(result.outcome, Outcome::Succeeded);
  // Progress is tied to records: with none in the period there is not even the call with 0.
  EXPECT_FALSE(progressed);
  EXPECT_EQ(testsupport::ReadFile(file), CsvExport::kHistoryHeader);
  EXPECT_EQ(testsupport::ReadFile(CsvExport::AlarmFilePath(file)), CsvExport::kAlarmHeader);
}

TEST_F(CsvExportTest, ALongPathIsNotCut) {
  fs::path folder = machine_.Dir();
  while (folder.string().size() < 400) folder /= std::string(60, 'd');
  fs::create_directories(folder);
  const fs::path file = folder / "history-export.csv";
  // Folder names of 60 characters stay within the limit for a single name, so it is the whole path
  // that gets long. The assertion keeps the test from passing with a short one.
  ASSERT_GT(file.string().size(), 259u);
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  const auto result = Export(model, file, At(2024, 1, 1), At(2024, 12, 31), false, false);
  ASSERT_EQ(result.outcome, Outcome::Succeeded) << result.reason;
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(folder / "history-export_Alarms.csv"));
}

TEST_F(CsvExportTest, RelativeNamesAndNamesWithoutExtension) {
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  const fs::path folder = Out("relative");
  fs::create_directories(folder);
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. It is changed for the two exports only and
  // put back before anything is checked, so a failed expectation cannot leave later tests in this
  // folder.
  fs::current_path(folder);
  const auto relative = Export(model, "export.csv", At(2024, 1, 1), At(2024, 12, 31), false, false);
  const auto plain = Export(model, "export", At(2024, 1, 1), At(2024, 12, 31), false, false);
  fs::current_path(before);
  EXPECT_EQ(relative.outcome, Outcome::Succeeded) << relative.reason;
  EXPECT_EQ(plain.outcome, Outcome::Succeeded) << plain.reason;
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"export", "export.csv", "export_Alarms", "export_Alarms.csv"}));
}

TEST_F(CsvExportTest, AStoppedExportLeavesTheTargetsAsTheyWere) {
  const auto records = Records(5000);
  const auto model = machine_.LoadModel(records, MarkerSample().events);
  const fs::path file = Out("stopped.csv");
  // Only the history target exists beforehand. The alarm file must therefore still be absent after
  // the stop, which the list of entries at the end covers.
  testsupport::WriteFile(file, "the old export\r\n");
  std::atomic<bool> stop{false};
  const auto result = Export(
      model, file, records.front().Timestamp(), records.back().Timestamp(), false, false,
      [&](unsigned current, unsigned) {
        // The flag is set from within the export's own progress call, so the stop comes at the
        // same record in every run, without a second thread or any timing.
        if (current == 2000) stop = true;
      },
      &stop);
  EXPECT_EQ(result.outcome, Outcome::Cancelled);
  EXPECT_EQ(testsupport::ReadFile(file), "the old export\r\n");
  EXPECT_EQ(Entries(file.parent_path()), std::vector<std::string>{"stopped.csv"}) << "no temporary is left";
}

TEST_F(CsvExportTest, AFileThatCannotBeCreatedLeavesNothingBehind) {
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  {
    // Neither "missing" nor "folder" exists. Open has to report this instead of creating folders,
    // and it names the history file, the first of the two.
    CCsvExport job(model, Out("missing") / "folder" / "x.csv", At(2024, 1, 1), At(2024, 12, 31), false, false);
    fs::path failed;
    std::string reason;
    EXPECT_FALSE(job.Open(failed, reason));
    EXPECT_EQ(failed, Out("missing") / "folder" / "x.csv");
    EXPECT_FALSE(reason.empty());
  }
  // Only the alarm file cannot be made: the history file's temporary goes too.
  const fs::path file = Out("blocked.csv");
  // A folder with the alarm file's name stands in the way, so the history file can be prepared but
  // the alarm file cannot.
  fs::create_directories(CsvExport::AlarmFilePath(file));
  CCsvExport job(model, file, At(2024, 1, 1), At(2024, 12, 31), false, false);
  fs::path failed;
  std::string reason;
  EXPECT_FALSE(job.Open(failed, reason));
  EXPECT_EQ(failed, CsvExport::AlarmFilePath(file));
  // Checked while job is still alive: the history file's temporary must be gone when Open returns
  // false, not only once the job is destroyed.
  EXPECT_EQ(Entries(file.parent_path()), std::vector<std::string>{"blocked_Alarms.csv"});
  // /dev/full is a device, not a file that can be replaced.
  CCsvExport device(model, "/dev/full", At(2024, 1, 1), At(2024, 12, 31), false, false);
  EXPECT_FALSE(device.Open(failed, reason));
}

TEST_F(CsvExportTest, AnExceptionOnTheWayIsAFailureThatLeavesNoFile) {
  const auto records = Records(3000);
  const auto model = machine_.LoadModel(records, {});
  const fs::path file = Out("thrown.csv");
  testsupport::WriteFile(file, "kept");
  const auto result = Export(model, file, records.front().Timestamp(), records.back().Timestamp(), false, false,
                             [](unsigned current, unsigned) {
                               // Thrown by the caller's own callback in the middle of Run. Run
                               // must not let it pass but turn it into a failure with the
                               // exception's text as the reason, and remove its temporaries on the
                               // way.
                               if (current == 1000) throw std::runtime_error("the model went away");
                             });
  EXPECT_EQ(result.outcome, Outcome::Failed);
  EXPECT_EQ(result.reason, "the model went away");
  EXPECT_EQ(result.file, file);
  EXPECT_EQ(testsupport::ReadFile(file), "kept");
  EXPECT_EQ(Entries(file.parent_path()), std::vector<std::string>{"thrown.csv"});
}

// The two files are one export: when the alarm file cannot take its name,
// the history file is put back as it was.
TEST_F(CsvExportTest, WhenTheSecondFileCannotTakeItsNameTheFirstIsPutBack) {
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  struct Case {
    const char* name;
    bool history;  // the targets that were there before
    bool alarms;
  };
  const Case cases[] = {{"both there", true, true}, {"neither there", false, false}, {"history only", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Out(c.name);
    fs::create_directories(folder);
    const fs::path file = folder / "pair.csv";
    if (c.history) testsupport::WriteFile(file, "old history\r\n");
    if (c.alarms) testsupport::WriteFile(CsvExport::AlarmFilePath(file), "old alarms\r\n");
    // Taken before the export, so that the one comparison below covers new files, lost files and
    // leftover temporaries in all three cases.
    const std::vector<std::string> before = Entries(folder);

    CCsvExport::Result result;
    {
      testsupport::FaultyFileCalls calls;
      // Of the two renames that put the files in place, the second fails. By then the history file
      // already has its name, so this is the point where it has to be undone. The inner block ends
      // the faulty calls before the test reads the folder.
      calls.Fail(Platform::AtomicStep::Rename, 2, EIO);
      result = Export(model, file, At(2024, 1, 1), At(2024, 12, 31), false, false);
    }
    EXPECT_EQ(result.outcome, Outcome::Failed);
    EXPECT_EQ(result.file, CsvExport::AlarmFilePath(file));
    EXPECT_EQ(result.reason, std::generic_category().message(EIO));
    EXPECT_EQ(Entries(folder), before) << "no temporary, no new file";
    // An empty text stands for a target that was not there before; the list of entries above tells
    // such a file from one that exists but is empty.
    EXPECT_EQ(testsupport::ReadFile(file), c.history ? "old history\r\n" : "");
    EXPECT_EQ(testsupport::ReadFile(CsvExport::AlarmFilePath(file)), c.alarms ? "old alarms\r\n" : "");
  }
}

// The process may write no file larger than the limit while it lives.
class FileSizeLimit {
 public:
  // By default SIGXFSZ ends the process when a write goes over the limit. With the signal ignored
  // the write fails with EFBIG instead, which is the error the export has to handle.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    // Works on a copy that keeps the hard limit and lowers only the soft one. A lowered hard limit
    // could not be raised again without special rights, and the destructor would fail to restore
    // it.
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Limit and signal handling belong to the whole process, the test program's own output files
  // included, so an object of this class should live only for the one call it is meant for.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(CsvExportTest, AWriteErrorIsAFailureThatLeavesNoFile) {
  const auto records = Records(3000);
  const auto model = machine_.LoadModel(records, {});
  const fs::path file = Out("too-large.csv");
  testsupport::WriteFile(file, "kept");
  CCsvExport::Result result;
  {
    // 200 KiB are 204800 bytes. Even with one character per value a line takes 130 bytes (22 for
    // the time, its semicolon and the line end, 27 times 4 for the values), so 3000 records need
    // at least 390000 and the limit is hit in the history file.
    FileSizeLimit limit(200 * 1024);
    result = Export(model, file, records.front().Timestamp(), records.back().Timestamp(), false, false);
  }
  EXPECT_EQ(result.outcome, Outcome::Failed);
  EXPECT_EQ(result.file, file);
  EXPECT_EQ(result.reason, std::generic_category().message(EFBIG));
  EXPECT_EQ(testsupport::ReadFile(file), "kept");
  EXPECT_EQ(Entries(file.parent_path()), std::vector<std::string>{"too-large.csv"});
}

// A tiny file system of its own, where the machine allows mounting one.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    // Mounting needs rights that a normal user lacks. A failure is only remembered here, and the
    // test asks Mounted() and skips itself.
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TinyFileSystem() {
    // MNT_DETACH takes the file system out of the folder tree at once, even if a file on it is
    // still open, so the test folder can be removed afterwards.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(CsvExportTest, AFullDiskIsAFailureThatLeavesNoFile) {
  // A local object, so it is destroyed and unmounted before machine_, which belongs to the fixture
  // and owns the folder around it.
  TinyFileSystem disk(machine_.Dir() / "tiny");
  if (!disk.Mounted())
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root); the file size limit test covers write errors";
  const auto records = Records(3000);
  const auto model = machine_.LoadModel(records, {});
  const fs::path file = machine_.Dir() / "tiny" / "full.csv";
  testsupport::WriteFile(file, "kept");
  const auto result = Export(model, file, records.front().Timestamp(), records.back().Timestamp(), false, false);
  EXPECT_EQ(result.outcome, Outcome::Failed);
  // 64 KiB cannot hold the 390000 bytes or more of 3000 records, so the disk runs full while the
  // history file is written. The old file must survive even though there was no room for its
  // successor.
  EXPECT_EQ(result.reason, std::generic_category().message(ENOSPC));
  EXPECT_EQ(testsupport::ReadFile(file), "kept");
  EXPECT_EQ(Entries(file.parent_path()), std::vector<std::string>{"full.csv"});
}

TEST_F(CsvExportTest, ReplacingAFileKeepsItsRights) {
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  const fs::path file = Out("rights.csv");
  testsupport::WriteFile(file, "old");
  // Read and write for the owner and read for the group is a mode a newly created file would
  // hardly get by itself, so finding it afterwards means that it was carried over from the old
  // file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(Export(model, file, At(2024, 1, 1), At(2024, 12, 31), false, false).outcome, Outcome::Succeeded);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Proves that the file was replaced at all; an export that left it alone would keep the rights
  // too.
  EXPECT_NE(testsupport::ReadFile(file), "old");
}

// Another user's link in a folder everyone can write to (as /tmp) never
// chooses the file an export replaces; the user's own link still does.
TEST_F(CsvExportTest, OnlyTheUsersOwnLinkIsFollowed) {
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  const fs::path shared = Out("shared");
  fs::create_directories(shared);
  // Set with chmod because the process's file mask would cut the bits of a folder at its creation.
  // The leading 1 is the sticky bit, which makes the folder like /tmp: all users may add entries
  // but remove only their own.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path victim = Out("home") / ".profile";
  fs::create_directories(victim.parent_path());
  struct Case {
    const char* name;
    bool othersLink;     // the link at the export's name is another user's
    bool throughOthers;  // the user's own link leads to another user's link
    bool followed;
  };
  const Case cases[] = {
      {"another user's link", true, false, false},
      {"the user's own link", false, false, true},
      {"the user's own link to another user's link", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Giving a link to another user takes root. The case is passed over with continue and not
    // GTEST_SKIP, so that the user's own link is still tested without root.
    if ((c.othersLink || c.throughOthers) && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can plant another user's link here\n", c.name);
      continue;
    }
    // Each case starts with an empty folder. remove deletes a link itself and not the file it
    // leads to.
    for (const auto& name : Entries(shared)) fs::remove(shared / name);
    testsupport::WriteFile(victim, "export PATH=/usr/bin\n");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const fs::path file = shared / "export.csv";
    if (c.throughOthers) {
      fs::create_symlink(victim, shared / "planted");
      // lchown changes the owner of the link, where chown would follow it and change the target's
      // owner instead.
      ASSERT_EQ(::lchown((shared / "planted").c_str(), 65534, 65534), 0);
      // The target is a relative name, resolved from the link's own folder. The path is then file,
      // planted, victim, and only the middle link belongs to someone else, so looking at the first
      // link alone would not be enough.
      fs::create_symlink("planted", file);
    } else {
      fs::create_symlink(victim, file);
      if (c.othersLink) {
        ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
      }
    }

    const auto result = Export(model, file, At(2024, 1, 1), At(2024, 12, 31), false, false);
    EXPECT_TRUE(fs::is_symlink(file)) << "the link itself is never replaced";
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    if (c.followed) {
      EXPECT_EQ(result.outcome, Outcome::Succeeded) << result.reason;
      EXPECT_NE(testsupport::ReadFile(victim).find("Timestamp"), std::string::npos);
    } else {
      EXPECT_EQ(result.outcome, Outcome::Failed);
      EXPECT_NE(result.reason.find("another user's link"), std::string::npos) << result.reason;
      EXPECT_EQ(testsupport::ReadFile(victim), "export PATH=/usr/bin\n");
    }
    // Holds in every case: a refused export does not touch the file, and a followed one replaces
    // it but keeps the owner-only mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The alarm file is not here either: its name is made from the link's path, so in the followed
    // case it lies in the shared folder.
    EXPECT_EQ(Entries(victim.parent_path()), std::vector<std::string>{".profile"}) << "no temporary beside it";
  }
}

// A user's two files that an export must leave as they were.
struct VictimFiles {
  explicit VictimFiles(const fs::path& home) : folder(home) {
    fs::create_directories(folder);
    for (const char* name : {"report.csv", "report_Alarms.csv"}) {
      testsupport::WriteFile(folder / name, std::string("the victim's own ") + name + "\n");
      EXPECT_EQ(::chmod((folder / name).c_str(), 0600), 0);
    }
    // The snapshot is taken last, when both files have their contents and mode. Tests compare it
    // with a later call of Facts().
    before = Facts();
  }
  // Each file's bytes and mode, and the folder's entries.
  std::vector<std::string> Facts() const {
    // One list of strings holds everything that could change, so a single comparison shows a new
    // entry, changed bytes or a changed mode. lstat does not follow links and st_mode includes the
    // file type, so a file replaced by a link is noticed too.
    std::vector<std::string> facts = Entries(folder);
    for (const char* name : {"report.csv", "report_Alarms.csv"}) {
      struct stat st {};
      ::lstat((folder / name).c_str(), &st);
      facts.push_back(testsupport::ReadFile(folder / name) + " mode " + std::to_string(st.st_mode));
    }
    return facts;
  }
  fs::path folder;
  std::vector<std::string> before;
};

// Another user's link at a folder of the export's path, in a folder everyone
// may write to (as /tmp), never chooses where the export goes, also when the
// user's own link leads to it; the user's own link at a folder does.
TEST_F(CsvExportTest, AnotherUsersLinkAtAFolderOfThePathIsNotFollowed) {
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  const fs::path shared = Out("share");
  struct Case {
    const char* name;
    bool othersLink;     // share/reports is another user's link to the victim's folder
    bool throughOthers;  // share/reports is the user's link to another user's link
    bool followed;
  };
  const Case cases[] = {
      {"another user's link at a folder", true, false, false},
      {"the user's own link at a folder", false, false, true},
      {"the user's own link to another user's link at a folder", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.othersLink || c.throughOthers) && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can plant another user's link here\n", c.name);
      continue;
    }
    // Removes the links of the case before without entering the folders they point to. The shared
    // folder is then made anew, and with it its mode has to be set again.
    fs::remove_all(shared);
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // Built anew for each case, because the followed case really does overwrite these files.
    const VictimFiles victim(Out("home"));
    if (c.throughOthers) {
      fs::create_directory_symlink(victim.folder, shared / "planted");
      ASSERT_EQ(::lchown((shared / "planted").c_str(), 65534, 65534), 0);
      fs::create_directory_symlink("planted", shared / "reports");
    } else {
      fs::create_directory_symlink(victim.folder, shared / "reports");
      if (c.othersLink) {
        ASSERT_EQ(::lchown((shared / "reports").c_str(), 65534, 65534), 0);
      }
    }

    const auto result =
        Export(model, shared / "reports" / "report.csv", At(2024, 1, 1), At(2024, 12, 31), false, false);
    EXPECT_TRUE(fs::is_symlink(shared / "reports"));
    if (c.followed) {
      EXPECT_EQ(result.outcome, Outcome::Succeeded) << result.reason;
      // Both files are looked at: with the link at the folder and not at the file, the history and
      // the alarm file both end up behind it.
      EXPECT_NE(testsupport::ReadFile(victim.folder / "report.csv").find("Timestamp"), std::string::npos);
      EXPECT_NE(testsupport::ReadFile(victim.folder / "report_Alarms.csv").find("Timestamp"), std::string::npos);
    } else {
      EXPECT_EQ(result.outcome, Outcome::Failed);
      // The message has to name the link that belongs to the other user. In the chained case that
      // is "planted", although the path given to the export contains only "reports".
      const std::string link = (shared / (c.throughOthers ? "planted" : "reports")).string();
      EXPECT_EQ(result.reason, "\"" + link + "\" is another user's link");
      EXPECT_EQ(victim.Facts(), victim.before);
    }
    fs::remove_all(victim.folder);
  }
}

// The export writes into the folder it opened: that folder's name swapped
// for a link to another folder after the open sends nothing there.
TEST_F(CsvExportTest, TheFolderOpenedIsTheFolderWritten) {
  const Sample sample = MarkerSample();
  const auto model = machine_.LoadModel(sample.records, sample.events);
  const fs::path shared = Out("swapped");
  fs::create_directories(shared / "reports");
  const VictimFiles victim(Out("elsewhere"));
  CCsvExport job(model, shared / "reports" / "report.csv", At(2024, 1, 1), At(2024, 12, 31), false, false);
  fs::path failed;
  std::string reason;
  // Open and Run are called separately here, without the fixture's Export, because the folder has
  // to be swapped between the two.
  ASSERT_TRUE(job.Open(failed, reason)) << reason;
  // A rename changes a folder's name but not the folder itself, so what Open holds still refers to
  // it. The path given to the export now leads through the link to the other folder, and a Run
  // that resolved it again would write there.
  fs::rename(shared / "reports", shared / "moved");
  fs::create_directory_symlink(victim.folder, shared / "reports");
  std::atomic<bool> never{false};
  const auto result = job.Run(never, {});
  EXPECT_EQ(result.outcome, Outcome::Succeeded) << result.reason;
  EXPECT_EQ(victim.Facts(), victim.before);
  // Both files have their final names in the renamed folder and no temporary is left, so the
  // closing renames used the opened folder as well.
  EXPECT_EQ(Entries(shared / "moved"), (std::vector<std::string>{"report.csv", "report_Alarms.csv"}));
  EXPECT_NE(testsupport::ReadFile(shared / "moved" / "report.csv").find("Timestamp"), std::string::npos);
}

}  // namespace
