#pragma once
// The two semicolon-separated files of the export: the history records of a
// period and the alarm events of the same period, 8-bit text with CR LF line
// ends and no byte-order mark. Values are written as the measured-value
// categories write them, with the decimal point of an explicit number
// punctuation facet. No window code: the export dialog runs CCsvExport on
// its thread.
#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <locale>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AlarmEvent.h"
#include "DataTypeCategory.h"
#include "ExportFile.h"
#include "HistoryDataSet.h"

class Model;

namespace CsvExport {

using boost::posix_time::ptime;

// The number punctuation of the classic locale with only the decimal point
// replaced: punct_facet<char, ','> and punct_facet<char, '.'>. Digits are
// never grouped.
template <class CharT, CharT DecimalPoint>
class punct_facet : public std::numpunct<CharT> {
 protected:
  CharT do_decimal_point() const override { return DecimalPoint; }
};

// The classic locale with the decimal point ',' or '.'.
std::locale NumberLocale(bool decimalComma);

// The alarm file beside the history file: its folder, its stem, "_Alarms"
// and its extension ("log.csv" -> "log_Alarms.csv", "log" -> "log_Alarms").
std::filesystem::path AlarmFilePath(const std::filesystem::path& historyFile);

// The periods of the export dialog's list, in its order; an item's data is
// its code. Weeks run from Monday.
enum class Period {
  AllData = 0,
  PreviousHour = 1,
  PreviousDay = 2,
  PreviousWeek = 3,
  PreviousMonth = 4,
  PreviousYear = 5,
  CurrentDay = 6,
  CurrentWeek = 7,
  CurrentMonth = 8,
  CurrentYear = 9,
  SpecificPeriod = 10,
};

// Begin and end of the period at the local time now; all data runs from
// first to last, which must be valid. False for the specific period (it
// comes from the dialog's pickers) and for a code that is no period.
bool ComputePeriod(Period period, const ptime& now, const ptime& first, const ptime& last, ptime& begin, ptime& end);

// "YYYY-MM-DD HH:MM:SS", the year as a plain number.
void WriteTimestamp(std::ostream& os, const ptime& time);

// The header lines, CR LF included.
extern const char kHistoryHeader[];
extern const char kAlarmHeader[];

// The lines of the history file. Temperatures and dew points in the
// temperature category's unit, humidities in the humidity category's, both
// units taken when the writer is made; the dew point of each pair of values
// is worked out once and remembered.
class HistoryLineWriter {
 public:
  HistoryLineWriter(const CDataTypeCategory& temperature, const CDataTypeCategory& humidity, char decimalPoint);

  static constexpr std::size_t kMaxLine =
      32 + CHistoryDataSet::DATA_SIZE * 3 * (CDataTypeCategory::kMaxValueChars + 3) + 2;
  // One line, CR LF included, into out (room for kMaxLine); returns the end.
  char* Write(char* out, const CHistoryDataSet& record);

 private:
  // DewPoint(temperature, humidity), remembered for the values a station
  // gives (-40.0 to 59.9 in tenths, 0 to 99 percent) by their exact bits,
  // and so is the saturation pressure of each temperature.
  class DewPoints {
   public:
    DewPoints();
    float operator()(float temperature, float humidity);

   private:
    // Keys inverted, so that zeroed memory matches no value that has a slot.
    struct Entry {
      std::uint32_t temperature;
      std::uint32_t humidity;
      float dewPoint;
    };
    struct Saturation {
      std::uint32_t temperature;
      float pressure;
    };
    struct Free {
      void operator()(void* entries) const;
    };
    std::unique_ptr<Entry[], Free> entries_;
    std::unique_ptr<Saturation[], Free> saturations_;
  };

  // "YYYY-MM-DD HH:MM:SS", the date written anew only when the day changes.
  char* Timestamp(char* out, const ptime& time);

  CDataTypeCategory::ValueFormat temperature_;
  CDataTypeCategory::ValueFormat humidity_;
  DewPoints dewPoints_;
  long day_ = -1;
  char date_[16] = {};
  std::size_t dateLength_ = 0;
};

// One line, CR LF included, appended to line.
void AppendAlarmLine(std::string& line, const CAlarmEvent& event, const CDataTypeCategory& temperature,
                     const CDataTypeCategory& humidity, char decimalPoint);

}  // namespace CsvExport

// One export: both files of a period of the model, each written beside its
// target under a temporary name and renamed when complete.
class CCsvExport {
 public:
  using ptime = boost::posix_time::ptime;
  enum class Outcome { Succeeded, Cancelled, Failed };
  struct Result {
    Outcome outcome = Outcome::Failed;
    std::filesystem::path file;  // the file a failure concerns
    std::string reason;          // why it failed (system or exception text)
  };
  using Progress = std::function<void(unsigned current, unsigned total)>;

  // historyComma: the decimal comma in the history file (the option);
  // alarmComma: in the alarm file (a German user interface).
  CCsvExport(boost::shared_ptr<Model> model, const std::filesystem::path& historyFile, const ptime& begin,
             const ptime& end, bool historyComma, bool alarmComma);

  // Creates both temporaries; false with the file that could not be created
  // and why (nothing is left behind then).
  bool Open(std::filesystem::path& failedFile, std::string& reason);

  // Writes both files; any thread. The model is held only until the
  // period's records and events are copied. Progress (i, count) comes
  // before history record i whenever i is a multiple of 1000. stop is looked
  // at between records; a stop, an error or an exception removes both
  // temporaries and leaves the targets as they were.
  Result Run(const std::atomic<bool>& stop, const Progress& progress);

  const std::filesystem::path& HistoryFile() const { return history_.Target(); }
  const std::filesystem::path& AlarmFile() const { return alarms_.Target(); }

 private:
  // False when stopped; throws on a write error. The events are sorted.
  bool ExportHistory(const std::vector<CHistoryDataSet>& records, const std::atomic<bool>& stop,
                     const Progress& progress);
  bool ExportAlarmEvents(std::vector<CAlarmEvent>& events, const std::atomic<bool>& stop);
  static void Check(ExportFile& file);

  boost::shared_ptr<Model> model_;
  ptime begin_;
  ptime end_;
  ExportFile history_;
  ExportFile alarms_;
};
