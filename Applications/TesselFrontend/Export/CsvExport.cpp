/*
 * Writes history records and alarm events for a period into two semicolon-separated files.
 * CCsvExport is used in order: construct, Open, then Run, which copies the data out of the model,
 * writes the history file, then the alarm file, and commits the two together. Each stream's locale
 * carries its decimal point, while the lines are formatted straight into character buffers and
 * handed over in large batches. A stop or a failure abandons both files.
 */
#include "CsvExport.h"

#include <algorithm>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "Formatting.h"
#include "Model.h"
#include "Tracer.h"

namespace fs = std::filesystem;
using boost::gregorian::date;
using boost::gregorian::days;
using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace CsvExport {

const char kHistoryHeader[] =
    "\"Timestamp\";\"TI\";\"RHI\";\"DEWI\";\"T1\";\"RH1\";\"DEW1\";\"T2\";\"RH2\";\"DEW2\";\"T3\";\"RH3\";\"DEW3\";"
    "\"T4\";\"RH4\";\"DEW4\";\"T5\";\"RH5\";\"DEW5\";\"T6\";\"RH6\";\"DEW6\";\"T7\";\"RH7\";\"DEW7\";\"T8\";\"RH8\";"
    "\"DEW8\"\r\n";

const char kAlarmHeader[] =
    "\"Timestamp\";\"Temp\";\"IsTempMaxAlarm\";\"IsTempMinAlarm\";\"TempMaxAlarmSetting\";\"IsTempMaxAlarmActivated\";"
    "\"TempMinAlarmSetting\";\"IsTempMinAlarmActivated\";\"Humidity\";\"IsHumidityMaxAlarm\";"
    "\"IsHumidityMinAlarm\";\"HumidityMaxAlarmSetting\";\"IsHumidityMaxAlarmActivated\";"
    "\"HumidityMinAlarmSetting\";\"IsHumidityMinAlarmActivated\";\"ChannelNo\"\r\n";

// Starts from the classic locale in both cases, so that the user's regional settings do not affect
// the files.
std::locale NumberLocale(bool decimalComma) {
  if (decimalComma) return std::locale(std::locale::classic(), new punct_facet<char, ','>);
  return std::locale(std::locale::classic(), new punct_facet<char, '.'>);
}

// The suffix goes between stem and extension and the folder stays the same: "out/log.csv" gives
// "out/log_Alarms.csv".
fs::path AlarmFilePath(const fs::path& historyFile) {
  fs::path name = historyFile.stem();
  name += "_Alarms";
  name += historyFile.extension();
  return historyFile.parent_path() / name;
}

namespace {

ptime Midnight(const date& day) { return ptime(day); }

// The Monday on or before the day.
date MondayOf(const date& day) { return day - days((day.day_of_week().as_number() + 6) % 7); }

date FirstOfMonth(const date& day) { return date(day.year(), day.month(), 1); }

// Writes exactly two characters, zero-padded: 7 gives "07". Higher digits are dropped, so 123
// would give "23". Like the other formatters here it adds no terminator and returns the position
// after the text.
char* TwoDigits(char* out, long value) {
  *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

// "YYYY-MM-DD" into out; returns the end.
char* FormatDate(char* out, const date& day) {
  const date::ymd_type ymd = day.year_month_day();
  // Boost's years run from 1400 to 9999, so the year takes four digits without padding.
  out = std::to_chars(out, out + 12, static_cast<int>(ymd.year)).ptr;
  *out++ = '-';
  out = TwoDigits(out, ymd.month);
  *out++ = '-';
  return TwoDigits(out, ymd.day);
}

// "HH:MM:SS" into out; returns the end.
char* FormatClock(char* out, const time_duration& clock) {
  out = TwoDigits(out, clock.hours());
  *out++ = ':';
  out = TwoDigits(out, clock.minutes());
  *out++ = ':';
  return TwoDigits(out, clock.seconds());
}

// Infinite times get this same text, since callers test is_special. The length leaves out the
// literal's terminator.
char* FormatSpecialTime(char* out) {
  static const char text[] = "not-a-date-time";
  return std::copy(text, text + sizeof text - 1, out);
}

// "YYYY-MM-DD HH:MM:SS" into out (room for 32 characters); returns the end.
char* FormatTimestamp(char* out, const ptime& time) {
  if (time.is_special()) return FormatSpecialTime(out);
  out = FormatDate(out, time.date());
  *out++ = ' ';
  return FormatClock(out, time.time_of_day());
}

// "value"; for every value of a line.
char* QuotedValue(char* out, const CDataTypeCategory& category, float value, int unit, char decimalPoint) {
  *out++ = '"';
  out = category.FormatValue(out, value, unit, decimalPoint);
  *out++ = '"';
  return out;
}

// The bits of an alarm event's alarm flags and of its switched-on limits.
enum AlarmBit : unsigned { kTemperatureHigh = 0, kTemperatureLow = 1, kHumidityHigh = 2, kHumidityLow = 3 };

char* QuotedBit(char* out, bool bit) {
  *out++ = '"';
  *out++ = bit ? '1' : '0';
  *out++ = '"';
  *out++ = ';';
  return out;
}

}  // namespace

// Gives the begin and end of a period relative to now; first and last matter for AllData alone.
// The end is a moment in the period's last second, not the start of the next period. False means
// that no period was set and begin and end are unchanged: AllData without valid limits, or
// SpecificPeriod, whose limits the caller has to supply.
bool ComputePeriod(Period period, const ptime& now, const ptime& first, const ptime& last, ptime& begin, ptime& end) {
  const date today = now.date();
  const time_duration almostHour = minutes(59) + seconds(59) + microseconds(999);
  const time_duration almostDay = hours(23) + minutes(59) + seconds(59) + microseconds(999);
  switch (period) {
    case Period::AllData:
      if (first.is_special() || last.is_special()) return false;
      begin = first;
      end = last;
      return true;
    case Period::PreviousHour: {
      // At 14:20:00 this gives 13:20:00.999001, so the period begins at 13:00 and ends within
      // 13:59:59. The date comes from the shifted time too, so that 00:20 leads to 23:00 of the
      // day before.
      const ptime t = now - almostHour;
      begin = ptime(t.date(), hours(t.time_of_day().hours()));
      end = begin + almostHour;
      return true;
    }
    case Period::PreviousDay:
      begin = Midnight((now - almostDay).date());
      end = begin + almostDay;
      return true;
    case Period::PreviousWeek:
      // A week back and then to its Monday: from a Wednesday, day number 3, MondayOf goes back (3
      // + 6) % 7 = 2 days; from a Sunday, number 0, it goes back 6. The 167 hours below are seven
      // days less one hour.
      begin = Midnight(MondayOf(today - days(7)));
      end = begin + hours(167) + minutes(59) + seconds(59) + microseconds(999);
      return true;
    case Period::PreviousMonth:
      // The day before the first of this month lies in the previous month whatever its length; in
      // January it is 31 December, which also brings the right year.
      begin = Midnight(FirstOfMonth(FirstOfMonth(today) - days(1)));
      end = Midnight(FirstOfMonth(today)) - seconds(1);
      return true;
    case Period::PreviousYear:
      begin = Midnight(date(today.year() - 1, 1, 1));
      end = Midnight(date(today.year(), 1, 1)) - seconds(1);
      return true;
    case Period::CurrentDay:
      begin = Midnight(today);
      end = Midnight(today + days(1)) - seconds(1);
      return true;
    case Period::CurrentWeek:
      begin = Midnight(MondayOf(today));
      end = begin + days(7) - seconds(1);
      return true;
    case Period::CurrentMonth: {
      begin = Midnight(FirstOfMonth(today));
      // Month 13 would make the date constructor throw, so December moves on to January of the
      // next year.
      const date next = today.month() == 12 ? date(today.year() + 1, 1, 1) : date(today.year(), today.month() + 1, 1);
      end = Midnight(next) - seconds(1);
      return true;
    }
    case Period::CurrentYear:
      begin = Midnight(date(today.year(), 1, 1));
      end = Midnight(date(today.year() + 1, 1, 1)) - seconds(1);
      return true;
    case Period::SpecificPeriod: break;
  }
  return false;
}

void WriteTimestamp(std::ostream& os, const ptime& time) {
  char text[32];
  // The text has no terminator, so its length is taken from the returned end.
  os.write(text, FormatTimestamp(text, time) - text);
}

// The arrays come from calloc, so they must go back through free and not delete. Taking void* lets
// one deleter serve both array types.
void HistoryLineWriter::DewPoints::Free::operator()(void* entries) const { std::free(entries); }

namespace {
constexpr int kDewPointTemperatures = 1000;  // -40.0 .. 59.9 in tenths
constexpr int kDewPointHumidities = 100;     // 0 .. 99

// Gives the float's exact bit pattern, so that cached keys match only on identical values; memcpy
// avoids reading a float through an integer pointer.
std::uint32_t Bits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Zeroed by calloc: pages no value reaches are never touched.
template <class T>
T* ZeroedArray(std::size_t count) {
  // No constructors run, so T has to be a type for which all-zero bytes are a usable start state.
  void* memory = std::calloc(count, sizeof(T));
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<T*>(memory);
}

}  // namespace

HistoryLineWriter::DewPoints::DewPoints()
    : entries_(ZeroedArray<Entry>(kDewPointTemperatures * kDewPointHumidities)),
      saturations_(ZeroedArray<Saturation>(kDewPointTemperatures)) {}

// Returns the dew point from a table with one entry per slot. For 21.3 degrees and 45 percent the
// row is 613 and the column 45, so the index is 61345. A slot covers a range of values, so the
// exact inputs are stored with the result; another pair that falls into the slot recomputes it and
// takes its place. Values outside the table are computed directly.
float HistoryLineWriter::DewPoints::operator()(float temperature, float humidity) {
  // Slots by tenths and whole percent; NaN and the markers have none.
  const double tenths = static_cast<double>(temperature) * 10.0 + 400.5;
  const double percent = static_cast<double>(humidity) + 0.5;
  // Every comparison with NaN is false, so the negated form sends NaN to the direct computation.
  // The test must precede the casts to int, which rely on it for valid indexes.
  if (!(tenths >= 0.0 && tenths < kDewPointTemperatures && percent >= 0.0 && percent < kDewPointHumidities))
    return ::DewPoint(temperature, humidity);
  const std::uint32_t t = Bits(temperature);
  const std::uint32_t h = Bits(humidity);
  const int row = static_cast<int>(tenths);
  Entry& entry = entries_[row * kDewPointHumidities + static_cast<int>(percent)];
  // Keys are stored inverted so that a zeroed entry reads as empty: it could match only an input
  // with all bits set, which is a NaN and was turned away above. Stored plainly, 0.0 degrees at 0
  // percent would match an entry never filled.
  if (entry.temperature != ~t || entry.humidity != ~h) {
    Saturation& saturation = saturations_[row];
    // The saturation pressure depends on temperature alone, so the 100 humidity slots of a row
    // share it. 21.30 and 21.32 both fall into row 613, so here too the exact value is checked.
    if (saturation.temperature != ~t) {
      saturation.temperature = ~t;
      saturation.pressure = SaturationPressure(temperature);
    }
    entry.temperature = ~t;
    entry.humidity = ~h;
    entry.dewPoint = DewPointFromSaturation(temperature, humidity, saturation.pressure);
  }
  return entry.dewPoint;
}

// The unit and decimal point are settled here once, so all lines of one writer agree.
HistoryLineWriter::HistoryLineWriter(const CDataTypeCategory& temperature, const CDataTypeCategory& humidity,
                                     char decimalPoint)
    : temperature_(temperature.FormatFor(temperature.Unit(), decimalPoint)),
      humidity_(humidity.FormatFor(humidity.Unit(), decimalPoint)) {}

// Formats the date again only when the day changes; records of the same day reuse the kept text
// with its trailing space and format just the clock. Special times leave before this, as they have
// no usable day number.
char* HistoryLineWriter::Timestamp(char* out, const ptime& time) {
  if (time.is_special()) return FormatSpecialTime(out);
  const date day = time.date();
  const long number = static_cast<long>(day.day_number());
  if (number != day_) {
    day_ = number;
    char* end = FormatDate(date_, day);
    *end++ = ' ';
    dateLength_ = static_cast<std::size_t>(end - date_);
  }
  std::memcpy(out, date_, dateLength_);
  return FormatClock(out + dateLength_, time.time_of_day());
}

// Writes one line at out, where the caller must provide room for kMaxLine characters, and returns
// its end. Every value is followed by a semicolon, the last one included.
char* HistoryLineWriter::Write(char* out, const CHistoryDataSet& record) {
  out = Timestamp(out, record.Timestamp());
  *out++ = ';';
  for (unsigned channel = 0; channel < CHistoryDataSet::DATA_SIZE; ++channel) {
    const float t = record.Temperature(channel);
    const float h = record.Humidity(channel);
    *out++ = '"';
    out = temperature_.Write(out, t);
    *out++ = '"';
    *out++ = ';';
    *out++ = '"';
    out = humidity_.Write(out, h);
    *out++ = '"';
    *out++ = ';';
    *out++ = '"';
    // The dew point is computed from the readings as stored and goes through the temperature
    // format afterwards, so both columns are in the same unit.
    out = temperature_.Write(out, dewPoints_(t, h));
    *out++ = '"';
    *out++ = ';';
  }
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

void AppendAlarmLine(std::string& line, const CAlarmEvent& event, const CDataTypeCategory& temperature,
                     const CDataTypeCategory& humidity, char decimalPoint) {
  // The upper bound of one line: timestamp and separator, six values with two quotes and a
  // semicolon each, eight flags of four characters such as "1"; with its quotes, the quoted
  // channel, and the line end. A new column needs its share added here, since the writes below are
  // not checked.
  constexpr std::size_t kRoom = 32 + 6 * (CDataTypeCategory::kMaxValueChars + 3) + 8 * 4 + 16 + 2;
  const std::size_t start = line.size();
  // The string is grown to the bound, written through a pointer and cut to the real length at the
  // end. The pointer must be taken after this resize, which may move the text.
  line.resize(start + kRoom);
  const std::bitset<4> flags = event.AlarmFlags();
  const CAlarmEvent::Flags& active = event.ActiveAlarms();
  // The measured value, its two alarms, then each limit and whether it is on.
  const auto value = [&](char* at, const CDataTypeCategory& category, float measured, float high, float low,
                         AlarmBit highBit, AlarmBit lowBit) {
    const int unit = category.Unit();
    at = QuotedValue(at, category, measured, unit, decimalPoint);
    *at++ = ';';
    at = QuotedBit(at, flags[highBit]);
    at = QuotedBit(at, flags[lowBit]);
    at = QuotedValue(at, category, high, unit, decimalPoint);
    *at++ = ';';
    at = QuotedBit(at, active[highBit]);
    at = QuotedValue(at, category, low, unit, decimalPoint);
    *at++ = ';';
    return QuotedBit(at, active[lowBit]);
  };
  char* out = FormatTimestamp(line.data() + start, event.Timestamp());
  *out++ = ';';
  out = value(out, temperature, event.Temperature(), event.TemperatureHighAlarm(), event.TemperatureLowAlarm(),
              kTemperatureHigh, kTemperatureLow);
  out = value(out, humidity, event.Humidity(), event.HumidityHighAlarm(), event.HumidityLowAlarm(), kHumidityHigh,
              kHumidityLow);
  *out++ = '"';
  out = std::to_chars(out, out + 12, static_cast<unsigned>(event.Channel())).ptr;
  *out++ = '"';
  *out++ = '\r';
  *out++ = '\n';
  line.resize(static_cast<std::size_t>(out - line.data()));
}

}  // namespace CsvExport

namespace {

constexpr unsigned kProgressStep = 1000;
// Lines gathered before they go to the stream in one write.
constexpr std::size_t kLineBatch = 64 * 1024;

// The decimal point of the number punctuation the stream was given.
char DecimalPointOf(std::ostream& os) { return std::use_facet<std::numpunct<char>>(os.getloc()).decimal_point(); }

}  // namespace

CCsvExport::CCsvExport(boost::shared_ptr<Model> model, const fs::path& historyFile, const ptime& begin,
                       const ptime& end, bool historyComma, bool alarmComma)
    : model_(std::move(model)),
      begin_(begin),
      end_(end),
      history_(historyFile),
      alarms_(CsvExport::AlarmFilePath(historyFile)) {
  // The two files may use different decimal points; DecimalPointOf reads each one back from its
  // stream when the lines are written.
  history_.Stream().imbue(CsvExport::NumberLocale(historyComma));
  alarms_.Stream().imbue(CsvExport::NumberLocale(alarmComma));
}

// Opens both files or fails: when the alarm file cannot be opened, the history file already open
// is abandoned. On failure failedFile and reason tell which one and why.
bool CCsvExport::Open(fs::path& failedFile, std::string& reason) {
  if (!history_.Open(reason)) {
    failedFile = history_.Target();
    return false;
  }
  if (!alarms_.Open(reason)) {
    history_.Abandon();
    failedFile = alarms_.Target();
    return false;
  }
  return true;
}

// Streams do not throw by default, but a failed write leaves its error state set, so a check now
// and then also catches earlier failures.
void CCsvExport::Check(ExportFile& file) {
  if (!file.Stream().good()) throw std::runtime_error(file.WriteError());
}

// Returns false when stopped, leaving the file incomplete for Run to abandon; write errors are
// thrown. Progress is reported before every 1000th record: 2500 records give 0, 1000 and 2000,
// with no closing call for 2500.
bool CCsvExport::ExportHistory(const std::vector<CHistoryDataSet>& records, const std::atomic<bool>& stop,
                               const Progress& progress) {
  std::ostream& os = history_.Stream();
  const CTemperature temperature;
  const CHumidity humidity;
  const char point = DecimalPointOf(os);
  os << CsvExport::kHistoryHeader;
  const unsigned count = static_cast<unsigned>(records.size());
  CsvExport::HistoryLineWriter writer(temperature, humidity, point);
  // The buffer is emptied once it holds kLineBatch characters, so each line starts below that mark
  // and the extra kMaxLine always has room for it.
  const std::unique_ptr<char[]> lines(new char[kLineBatch + CsvExport::HistoryLineWriter::kMaxLine]);
  char* out = lines.get();
  for (unsigned i = 0; i < count; ++i) {
    // The flag carries no other data between the threads, so relaxed order is enough.
    if (stop.load(std::memory_order_relaxed)) return false;
    if (i % kProgressStep == 0) {
      if (progress) progress(i, count);
      Check(history_);
    }
    out = writer.Write(out, records[i]);
    if (static_cast<std::size_t>(out - lines.get()) >= kLineBatch) {
      os.write(lines.get(), out - lines.get());
      out = lines.get();
    }
  }
  // Writes what is left below the batch size; without it the last lines would be lost. With no
  // records it writes nothing and the file holds just the header.
  os.write(lines.get(), out - lines.get());
  Check(history_);
  return true;
}

bool CCsvExport::ExportAlarmEvents(std::vector<CAlarmEvent>& events, const std::atomic<bool>& stop) {
  std::ostream& os = alarms_.Stream();
  const CTemperature temperature;
  const CHumidity humidity;
  const char point = DecimalPointOf(os);
  os << CsvExport::kAlarmHeader;
  // Puts the caller's vector itself into the order of the events' own comparison.
  std::sort(events.begin(), events.end());
  std::string lines;
  for (const CAlarmEvent& event : events) {
    if (stop.load(std::memory_order_relaxed)) return false;
    CsvExport::AppendAlarmLine(lines, event, temperature, humidity, point);
    if (lines.size() >= kLineBatch) {
      os.write(lines.data(), static_cast<std::streamsize>(lines.size()));
      lines.clear();
    }
  }
  os.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  Check(alarms_);
  return true;
}

// Needs both files open. Exceptions do not leave this method: the handlers turn them into a result
// naming the file in current, which therefore has to be switched before each step that belongs to
// the other file. A null model is no error and gives two files with just their headers.
CCsvExport::Result CCsvExport::Run(const std::atomic<bool>& stop, const Progress& progress) {
  Result result;
  // The file being written when something went wrong.
  ExportFile* current = &history_;
  try {
    if (!history_.IsOpen() || !alarms_.IsOpen()) throw std::runtime_error("the export files are not open");
    // Both parts of the period are copied first and the model is let go of:
    // an export that runs on after its dialog does not keep the program's
    // model while it writes.
    std::vector<CHistoryDataSet> records;
    std::vector<CAlarmEvent> events;
    if (model_) {
      model_->GetHistory(begin_, end_, boost::posix_time::seconds(0), records);
      current = &alarms_;
      model_->GetAlarmEvents(begin_, end_, events);
      current = &history_;
      model_.reset();
    }
    bool complete = ExportHistory(records, stop, progress);
    current = &alarms_;
    // After a stop in the history the alarm file is not started, and both files are abandoned
    // together below.
    complete = complete && ExportAlarmEvents(events, stop);
    if (!complete) {
      history_.Abandon();
      alarms_.Abandon();
      result.outcome = Outcome::Cancelled;
      return result;
    }
    std::string reason;
    const ExportFile* failed = nullptr;
    if (!ExportFile::CommitBoth(history_, alarms_, failed, reason)) {
      // When no failed file is named, the history file is reported.
      current = failed == &alarms_ ? &alarms_ : &history_;
      throw std::runtime_error(reason);
    }
    result.outcome = Outcome::Succeeded;
  } catch (const std::exception& e) {
    result.file = current->Target();
    result.reason = e.what();
  } catch (...) {
    result.file = current->Target();
    result.reason = "unknown error";
  }
  // The handlers set just file and reason, so a run that neither succeeded nor was cancelled
  // arrives here with its initial outcome.
  if (result.outcome == Outcome::Failed) {
    history_.Abandon();
    alarms_.Abandon();
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "Export to %s failed: %s", result.file.string().c_str(),
                           result.reason.c_str());
  }
  return result;
}
