/*
 * Turns chart settings and the records of a period into a drawn chart, and keeps the settings in a
 * JSON file. UpdateChart sets the look, adds a line series for each entry of both axes and gives
 * the displayed ones an EntryPoints source, which reads the shared records whenever the chart
 * asks. The value axes are scaled after that, since their limits may come from the series. Setters
 * raise modified flags, which a completed update lowers. A load reads into copies before it
 * touches the graph and notes the state of the file, which decides whether Save may write over it.
 */
#include "Graph.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "AtomicFile.h"
#include "ChartJson.h"
#include "DeviceConfig.h"
#include "DisplayTexts.h"
#include "Formatting.h"
#include "MultiLangString.h"
#include "Options.h"
#include "Platform/DamagedFile.h"
#include "Platform/Process.h"
#include "Tracer.h"

namespace {

using boost::posix_time::ptime;

// A COLORREF holds blue, green and red from the high byte down, so 0x0000FF is pure red and
// 0xFF0000 pure blue. The index is the channel, 0 being indoor.
constexpr COLORREF kTemperatureColors[GraphEntry::kChannelCount] = {0x0000FF, 0x0000AA, 0x3C3CAA, 0x7878AA, 0x3C3CFF,
                                                                    0x7878FF, 0x5A5AFF, 0xB4B4FF, 0xDCDCFF};
constexpr COLORREF kHumidityColors[GraphEntry::kChannelCount] = {0xFF0000, 0xAA0000, 0xAA3C3C, 0xAA7878, 0xFF3C3C,
                                                                 0xFF7878, 0xFF5A5A, 0xFFB4B4, 0xFFDCDC};

constexpr UINT kStringCouldNotWrite = 15;
constexpr UINT kStringDate = 1167;
constexpr UINT kStringCouldNotLoad = 1221;

// The tip tool: how long a tip stays, and its text style.
constexpr int kTipHideDelayMs = 2000;
constexpr int kTipStyle = 2;

constexpr int kDateLabelAngle = 90;

void CheckChannel(int index) {
  if (index < 0 || index >= GraphEntry::kChannelCount) throw std::out_of_range("Invalid Index");
}

// Rounds towards zero. A special duration (infinite or not a time) has no usable tick count and
// counts as 0.
std::int64_t WholeMinutes(const boost::posix_time::time_duration& d) {
  if (d.is_special()) return 0;
  return d.ticks() / d.ticks_per_second() / 60;
}

// Far beyond any sensible interval, yet safe from overflow in microseconds.
constexpr std::int64_t kMaxIntervalMinutes = 1000000000;

// Throws beyond the limit, which makes a settings file with such an interval be refused. The limit
// itself comes to 6 * 10^16 microseconds, well below the 9.2 * 10^18 that a 64-bit tick count can
// hold.
boost::posix_time::time_duration Minutes(std::int64_t minutes) {
  if (minutes > kMaxIntervalMinutes || minutes < -kMaxIntervalMinutes) throw std::out_of_range("interval out of range");
  return boost::posix_time::seconds(minutes * 60);
}

// Day 0 of the OLE dates; 1 January 1970 is day 25569.
const ptime kOleEpoch(boost::gregorian::date(1899, 12, 30));

// The OLE date of whole seconds since the OLE epoch.
double OleDateOfSeconds(std::int64_t seconds) {
  // Days and the rest are separated as integers, so only the fraction of a day is rounded: 129600
  // seconds are 1 day and 43200 seconds, which gives 1.5. Seconds must not be negative, because
  // OLE dates before the epoch count their time of day the other way.
  return static_cast<double>(seconds / 86400) + static_cast<double>(seconds % 86400) / 86400.0;
}

// The OLE date of a record time, whole seconds as ToOleDateTime gives them,
// from the tick count: this runs once per point.
double OleDate(const ptime& time) {
  // Special times have no tick difference, and before the epoch the fraction of an OLE date still
  // counts forwards from midnight while the days go down. Both cases take the slower conversion.
  if (time.is_special() || time < kOleEpoch) return ToOleDateTime(time).GetOleDate();
  const std::int64_t perSecond = boost::posix_time::time_duration::ticks_per_second();
  return OleDateOfSeconds((time - kOleEpoch).ticks() / perSecond);
}

// Record times as ticks since the OLE epoch, so that the points of a line
// of a million records are made with integer steps, not the date library's
// checks for special values at every step.
std::int64_t TicksSinceOleEpoch(const ptime& time) { return (time - kOleEpoch).ticks(); }

// The points of a displayed entry: the period's records of its channel,
// read where they are kept each time the chart asks. A marker or a record
// without a time gives no point; a gap longer than the break interval
// after the last point (at first the start) gives a break point at that
// last point's time with the new value, in no colour. Entries of the same
// period read its records together, once for all of them.
class EntryPoints final : public ChartPointSource {
 public:
  // A zero, negative or special tolerance turns the breaks off, and the line then runs through
  // every gap. All settings are copied, so later changes to the graph do not reach a source that
  // already exists.
  EntryPoints(GraphEntry::DataSets records, ChannelValues values, const ptime& start,
              const boost::posix_time::time_duration& tolerance, const ptime& spanBegin, const ptime& spanEnd)
      : records_(std::move(records)),
        values_(values),
        start_(start),
        tolerance_(tolerance),
        breaks_(!tolerance.is_special() && tolerance > boost::posix_time::time_duration(0, 0, 0)),
        spanBegin_(spanBegin),
        spanEnd_(spanEnd) {}

  // With no others, Together succeeds at once, so this reads the records directly and does not
  // come back here through the default PointsWith.
  bool Points(const Sink& sink) const override { return PointsWith({}, std::span<const Sink>(&sink, 1)); }

  bool LikelySpan(double& first, double& last) const override {
    if (spanBegin_.is_special() || spanEnd_.is_special()) return false;
    first = ToOleDateTime(spanBegin_).GetOleDate();
    last = ToOleDateTime(spanEnd_).GetOleDate();
    return true;
  }

  // A source of another class fails the cast and gives false. For entries the same record handle
  // is required, not merely equal records.
  bool ReadsWith(const ChartPointSource& other) const override {
    const auto* entry = dynamic_cast<const EntryPoints*>(&other);
    return entry && entry->records_ == records_;
  }

  bool PointsWith(std::span<const ChartPointSource* const> others, std::span<const Sink> sinks) const override {
    std::vector<const EntryPoints*> sources;
    // One source with other records is enough to have them all read one after the other.
    if (!Together(others, sources)) return ChartPointSource::PointsWith(others, sinks);
    return Read(sources, sinks, [&](const PeriodRecords::Visitor& visit) { return records_->Visit(visit); });
  }

  // Goes through the records as Read does, but keeps only a count and extremes per line. extents
  // needs one element for this source and one for each of others, in that order.
  bool ExtentsWith(std::span<const ChartPointSource* const> others, std::span<Extent> extents) const override {
    std::vector<const EntryPoints*> sources;
    if (!Together(others, sources)) return false;
    // Per line the seconds of its first, earliest, latest and last points:
    // the points' x (OleDateOfSeconds) rises with them.
    struct Seen {
      std::int64_t first = 0, low = 0, high = 0, last = 0;
    };
    std::vector<Seen> seen(sources.size());
    // A count of 0 marks the first value of a line below, so counts left over from an earlier use
    // would spoil the extremes.
    for (Extent& extent : extents) extent = Extent();
    const std::int64_t perSecond = boost::posix_time::time_duration::ticks_per_second();
    bool early = false;
    const bool read = records_->Visit([&](PeriodRecords::Run records) {
      constexpr std::size_t kAhead = 16;
      for (std::size_t r = 0; r < records.size(); ++r) {
        if (r + kAhead < records.size()) __builtin_prefetch(&records[r + kAhead]);
        const CHistoryDataSet& record = records[r];
        const ptime& time = record.Timestamp();
        if (time.is_special()) continue;
        const std::int64_t ticks = TicksSinceOleEpoch(time);
        // Before the OLE epoch x no longer rises with the time.
        if (ticks < 0) {
          early = true;
          continue;
        }
        // The points' x has whole seconds only. Two records within the same second therefore share
        // one x and do not count as out of order.
        const std::int64_t second = ticks / perSecond;
        for (std::size_t i = 0; i < sources.size(); ++i) {
          float value;
          // NaN or an infinity would make the scale of the axis useless, so such values are left
          // out along with the markers.
          if (!sources[i]->values_.Read(record, value) || !std::isfinite(value)) continue;
          Extent& extent = extents[i];
          Seen& at = seen[i];
          const double y = value;
          // The first value of a line sets all extremes at once; the zeros in Extent must not take
          // part in the comparison.
          if (extent.count++ == 0) {
            at.first = at.low = at.high = second;
            extent.minY = extent.maxY = y;
          } else {
            // Only a step back clears the flag; at.last is the second of the previous value of
            // this line, not of the previous record.
            if (second < at.last) extent.inOrder = false;
            at.low = std::min(at.low, second);
            at.high = std::max(at.high, second);
            extent.minY = std::min(extent.minY, y);
            extent.maxY = std::max(extent.maxY, y);
          }
          at.last = second;
        }
      }
    });
    // extents may already be partly filled here, so its contents count only when the result is
    // true.
    if (!read || early) return false;
    for (std::size_t i = 0; i < extents.size(); ++i) {
      if (extents[i].count == 0) continue;
      extents[i].minX = OleDateOfSeconds(seen[i].low);
      extents[i].maxX = OleDateOfSeconds(seen[i].high);
    }
    return true;
  }

  bool PointsAround(double first, double last, std::span<const ChartPointSource* const> others,
                    std::span<const Sink> sinks) const override {
    std::vector<const EntryPoints*> sources;
    if (!Together(others, sources)) return ChartPointSource::PointsAround(first, last, others, sinks);
    const ptime windowBegin = records_->Begin();
    const ptime windowEnd = records_->End();
    ptime from, to;
    // Without both window ends there is no bound for the widening. In that case, and for a span
    // that does not convert or runs backwards, all points are given, which a chart must accept
    // anyway.
    if (windowBegin.is_special() || windowEnd.is_special() || !TimeOfOleDate(first, from) || !TimeOfOleDate(last, to) ||
        to < from)
      return PointsWith(others, sinks);
    // A second of room for the rounding of the OLE dates.
    from -= boost::posix_time::seconds(1);
    to += boost::posix_time::seconds(1);
    // Every line needs its last value before the span and its first one
    // after it, which may lie far out when markers or gaps come first:
    // the reading widens until each line has them or the window ends.
    const boost::posix_time::time_duration room =
        std::max((to - from) / 4, boost::posix_time::time_duration(boost::posix_time::minutes(10)));
    // For a span from 08:00 to 12:00 the first reach is about 07:00 on this side and 13:00 on the
    // other. Where a line still has no value the reach moves on by another 4 hours, then by 16.
    const ptime low = Widen(sources, from, -room, windowBegin);
    const ptime high = Widen(sources, to, room, windowEnd);
    return Read(sources, sinks,
                [&](const PeriodRecords::Visitor& visit) { return records_->VisitWithin(low, high, visit); });
  }

 private:
  // This source and the others, when all read the same records.
  bool Together(std::span<const ChartPointSource* const> others, std::vector<const EntryPoints*>& sources) const {
    // This source comes first, so that sources[i] belongs to sinks[i] and extents[i].
    sources.assign(1, this);
    for (const ChartPointSource* other : others) {
      if (!ReadsWith(*other)) return false;
      // ReadsWith has just checked the type with a dynamic_cast, so the static one is enough.
      sources.push_back(static_cast<const EntryPoints*>(other));
    }
    return true;
  }

  // The time an OLE date of a record from 1970 on names, to the second.
  static bool TimeOfOleDate(double oleDate, ptime& time) {
    // Written as a negated range test so that NaN is refused as well. The upper bound is the day
    // after 31 December 9999, where the date library's range ends.
    if (!(oleDate >= 25569.0 && oleDate < 2958466.0)) return false;
    static const ptime kUnixEpoch(boost::gregorian::date(1970, 1, 1));
    // 25569.5 gives 43200 seconds, noon of the first day. Rounding in the double may put the floor
    // one second too early, which the extra second in PointsAround covers.
    time = kUnixEpoch + boost::posix_time::seconds(static_cast<long>(std::floor((oleDate - 25569.0) * 86400.0)));
    return true;
  }

  // From edge outwards by steps (negative: towards earlier records) until
  // each source has a value between edge and the time returned, or the
  // window's bound is reached.
  ptime Widen(const std::vector<const EntryPoints*>& sources, const ptime& edge, boost::posix_time::time_duration step,
              const ptime& bound) const {
    // The sign of step alone picks the direction, and step must not be zero or the loop would
    // stand still.
    const bool earlier = step.is_negative();
    ptime reach = edge;
    // An edge already at or beyond the bound is returned unchanged, without reading anything.
    while (earlier ? reach > bound : reach < bound) {
      reach += step;
      // A step that overshoots ends exactly on the bound; that range is still read once, and then
      // the loop stops.
      if (earlier ? reach < bound : reach > bound) reach = bound;
      // Each round reads again from edge and so starts with nothing found. As the steps grow
      // fourfold, few rounds are needed even when the next value is far away.
      std::vector<char> found(sources.size(), 0);
      std::size_t missing = sources.size();
      records_->VisitWithin(earlier ? reach : edge, earlier ? edge : reach, [&](PeriodRecords::Run records) {
        for (const CHistoryDataSet& record : records) {
          // This leaves only the current run. Further runs may still come in, and each ends here
          // at once.
          if (missing == 0) return;
          if (record.Timestamp().is_special()) continue;
          for (std::size_t i = 0; i < sources.size(); ++i) {
            float value;
            // found is tested first, so a source is counted off only once however many values it
            // has in the range.
            if (!found[i] && sources[i]->values_.Read(record, value)) {
              found[i] = 1;
              --missing;
            }
          }
        }
      });
      if (missing == 0) break;
      step = step * 4;
    }
    return reach;
  }

  // The points of the sources from the records visit gives, each to its
  // sink, reading each record once.
  bool Read(const std::vector<const EntryPoints*>& sources, std::span<const Sink> sinks,
            const std::function<bool(const PeriodRecords::Visitor&)>& visitRecords) const {
    std::vector<Line> lines(sources.size());
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].Start(*sources[i], sinks[i]);
    const std::int64_t perSecond = boost::posix_time::time_duration::ticks_per_second();
    const bool read = visitRecords([&](PeriodRecords::Run records) {
      constexpr std::size_t kAhead = 16;
      for (std::size_t r = 0; r < records.size(); ++r) {
        // The records come from memory one after the other: the next ones
        // are on their way while this one is worked on.
        if (r + kAhead < records.size()) __builtin_prefetch(&records[r + kAhead]);
        const CHistoryDataSet& record = records[r];
        const ptime& time = record.Timestamp();
        // A special time has no tick count and no place on the date axis.
        if (time.is_special()) continue;
        const std::int64_t ticks = TicksSinceOleEpoch(time);
        double x = 0.0;
        bool placed = false;
        for (Line& line : lines) {
          float value;
          if (!line.source->values_.Read(record, value)) continue;
          // x is worked out for the first line that has a value and shared by the others; a record
          // with only markers costs no conversion at all.
          if (!placed) {
            // ticks already counts from the epoch, so the usual case needs no further date
            // arithmetic. Earlier records go through OleDate and its slower conversion.
            x = ticks >= 0 ? OleDateOfSeconds(ticks / perSecond) : OleDate(time);
            placed = true;
          }
          line.Add(ticks, x, value);
        }
      }
    });
    // Up to kRun - 1 points per line are still waiting here. A line without points has n at 0, and
    // its sink is not called.
    for (Line& line : lines) line.Flush();
    return read;
  }

  // The points of one source on their way to its sink, in runs that stay
  // in the cache.
  struct Line {
    static constexpr std::size_t kRun = 256;

    void Start(const EntryPoints& from, const Sink& to) {
      source = &from;
      sink = &to;
      breaks = from.breaks_;
      tolerance = breaks ? from.tolerance_.ticks() : 0;
      // The start stands in for a previous point, so a first record that comes later than the
      // tolerance is preceded by a break at the start. The start must be a real time; UpdateChart
      // adds no series for a side whose start is special.
      last = TicksSinceOleEpoch(from.start_);
      lastX = OleDate(from.start_);
    }
    void Add(std::int64_t ticks, double x, float value) {
      // With a tolerance of 10 minutes, points at 08:00 and 08:25 get a colourless point at 08:00
      // between them, carrying the value of 08:25. A gap of exactly 10 minutes is no break.
      if (breaks && ticks - last > tolerance) run[n++] = {lastX, value, kChartNoColor};
      run[n++] = {x, value, kChartDefaultColor};
      last = ticks;
      lastX = x;
      if (n >= kRun) Flush();
    }
    void Flush() {
      // The span points into run, which the next points overwrite, so a sink must use or copy the
      // points before it returns.
      if (n != 0) (*sink)(std::span<const ChartPoint>(run, n));
      n = 0;
    }

    const EntryPoints* source = nullptr;
    const Sink* sink = nullptr;
    bool breaks = false;
    std::int64_t tolerance = 0;
    std::int64_t last = 0;
    double lastX = 0.0;
    std::size_t n = 0;
    // One place more than kRun, because Add may put a break and a point into a run that already
    // holds 255: 255 + 2 = 257.
    ChartPoint run[kRun + 1];
  };

  GraphEntry::DataSets records_;
  ChannelValues values_;
  ptime start_;
  boost::posix_time::time_duration tolerance_;
  bool breaks_;
  // The window the bottom axis is given.
  ptime spanBegin_;
  ptime spanEnd_;
};

std::wstring FileMessage(UINT id, const std::filesystem::path& path) {
  CMultiLangString text;
  text.Format(GetUiLanguage(), id, path);
  return text;
}

}  // namespace

COLORREF DefaultLineColor(int typeCode, int index) {
  CheckChannel(index);
  // Type code 1 takes the temperature colours, every other code the humidity colours.
  return typeCode == 1 ? kTemperatureColors[index] : kHumidityColors[index];
}

// ---------------------------------------------------------------------------
// GraphEntry

GraphEntry::GraphEntry(CategoryPtr category, int sensorIndex)
    : m_category(std::move(category)), m_sensorIndex(sensorIndex) {
  // The category must not be null, since its type code picks the default colour below.
  CheckChannel(sensorIndex);
  m_lineColor = DefaultLineColor(m_category->TypeCode(), m_sensorIndex);
}

// Copies the settings but not m_datasets or the series index: those belong to the period and the
// chart of the entry assigned to. GraphAxis::AssignSettings relies on this.
GraphEntry& GraphEntry::operator=(const GraphEntry& other) {
  m_category = other.m_category;
  m_sensorIndex = other.m_sensorIndex;
  m_lineColor = other.m_lineColor;
  m_displayed = other.m_displayed;
  m_modified = other.m_modified;
  return *this;
}

void GraphEntry::SetCategory(CategoryPtr category) {
  // Objects are compared, not type codes. A load makes a new category object and so marks the
  // entry as modified even when the type stays the same.
  if (category == m_category) return;
  m_category = std::move(category);
  m_modified = true;
}

void GraphEntry::SetSensorIndex(int index) {
  CheckChannel(index);
  if (index == m_sensorIndex) return;
  m_sensorIndex = index;
  m_modified = true;
}

void GraphEntry::SetLineColor(COLORREF color) {
  if (color == m_lineColor) return;
  m_lineColor = color;
  m_modified = true;
}

void GraphEntry::SetDefaultLineColor() { SetLineColor(DefaultLineColor(m_category->TypeCode(), m_sensorIndex)); }

void GraphEntry::SetDisplayed(bool displayed) {
  if (displayed == m_displayed) return;
  m_displayed = displayed;
  m_modified = true;
}

void GraphEntry::SetDatasets(DataSets datasets) {
  if (datasets == m_datasets) return;
  m_datasets = std::move(datasets);
  m_modified = true;
}

// Category and channel are set before the colour, because the default colour depends on both. An
// exception may leave the entry half loaded, which is why the graph loads into copies.
void GraphEntry::Load(const Json::Value& value, CategoryPtr category) {
  SetCategory(std::move(category));
  SetDisplayed(value["isdisplayed"].asBool());
  const Json::Value& index = value["sensorindex"];
  // Without this member the entry keeps the channel it has.
  if (!index.isNull()) {
    // Checked as unsigned first so that a negative number is refused too.
    const Json::UInt channel = index.asUInt();
    if (channel >= static_cast<Json::UInt>(kChannelCount)) throw std::out_of_range("Invalid Index");
    SetSensorIndex(static_cast<int>(channel));
  }
  const Json::Value& color = value["linecolor"];
  if (color.isNull()) {
    SetDefaultLineColor();
  } else {
    SetLineColor(color.asUInt());
  }
}

void GraphEntry::Save(Json::Value& value) const {
  value["isdisplayed"] = m_displayed;
  value["linecolor"] = static_cast<Json::UInt>(m_lineColor);
  value["sensorindex"] = static_cast<Json::UInt>(m_sensorIndex);
}

// ---------------------------------------------------------------------------
// GraphAxis

GraphAxis::GraphAxis(int type)
    : m_category(type == 0 ? GraphEntry::CategoryPtr(new CTemperature) : GraphEntry::CategoryPtr(new CHumidity)),
      m_type(type) {
  m_entries.reserve(GraphEntry::kChannelCount);
  // Entry i starts on channel i, but a load may give it another one. The position in the vector
  // and SensorIndex() are therefore not interchangeable. All entries share the category object of
  // the axis.
  for (int i = 0; i < GraphEntry::kChannelCount; ++i) m_entries.emplace_back(m_category, i);
}

GraphEntry& GraphAxis::Entry(int index) {
  CheckChannel(index);
  return m_entries[static_cast<std::size_t>(index)];
}

const GraphEntry& GraphAxis::Entry(int index) const {
  CheckChannel(index);
  return m_entries[static_cast<std::size_t>(index)];
}

void GraphAxis::SetCategory(CategoryPtr category) {
  if (category == m_category) return;
  m_category = std::move(category);
  m_modified = true;
}

// Flag and value are compared separately, so a new value counts as a change even while the limit
// is not in use.
void GraphAxis::SetMinimum(bool uses, float value) {
  if (uses != m_usesMinimum) {
    m_usesMinimum = uses;
    m_modified = true;
  }
  if (value != m_minimum) {
    m_minimum = value;
    m_modified = true;
  }
}

void GraphAxis::SetMaximum(bool uses, float value) {
  if (uses != m_usesMaximum) {
    m_usesMaximum = uses;
    m_modified = true;
  }
  if (value != m_maximum) {
    m_maximum = value;
    m_modified = true;
  }
}

// The axis' own flag stays as it is: each entry marks itself when its records change, and
// IsModified asks the entries as well.
void GraphAxis::SetDatasets(DataSets datasets) {
  m_datasets = datasets;
  for (GraphEntry& entry : m_entries) entry.SetDatasets(datasets);
}

bool GraphAxis::IsModified() const {
  return m_modified ||
         std::any_of(m_entries.begin(), m_entries.end(), [](const GraphEntry& e) { return e.IsModified(); });
}

void GraphAxis::SetAllModified(bool modified) {
  m_modified = modified;
  for (GraphEntry& entry : m_entries) entry.SetModified(modified);
}

// A missing member reads as null and gives false or 0, and type code 0 makes a temperature
// category. A missing entry is hidden, keeps its channel and gets the default colour.
void GraphAxis::Load(const Json::Value& value) {
  SetMaximum(value["usesmaximum"].asBool(), value["maximum"].asFloat());
  SetMinimum(value["usesminimum"].asBool(), value["minimum"].asFloat());
  CategoryPtr category = CreateDataTypeCategory(value["type"].asInt());
  // The axis and its entries share this one object, as they do after construction.
  SetCategory(category);
  for (int i = 0; i < GraphEntry::kChannelCount; ++i) {
    const std::string name = "entry" + std::to_string(i);
    m_entries[static_cast<std::size_t>(i)].Load(value[name], category);
  }
}

void GraphAxis::Save(Json::Value& value) const {
  value["usesmaximum"] = m_usesMaximum;
  value["maximum"] = static_cast<double>(m_maximum);
  value["usesminimum"] = m_usesMinimum;
  value["minimum"] = static_cast<double>(m_minimum);
  value["type"] = m_category->TypeCode();
  for (int i = 0; i < GraphEntry::kChannelCount; ++i) {
    Json::Value entry(Json::objectValue);
    m_entries[static_cast<std::size_t>(i)].Save(entry);
    value["entry" + std::to_string(i)] = entry;
  }
}

// Leaves out m_type and m_datasets, so the axis keeps its side and its records. The modified flag
// comes along, so that changes found while loading into the copy are not lost.
void GraphAxis::AssignSettings(const GraphAxis& other) {
  m_category = other.m_category;
  m_minimum = other.m_minimum;
  m_maximum = other.m_maximum;
  m_usesMinimum = other.m_usesMinimum;
  m_usesMaximum = other.m_usesMaximum;
  m_modified = other.m_modified;
  for (std::size_t i = 0; i < m_entries.size(); ++i) m_entries[i] = other.m_entries[i];
}

// The series of both sides must be in the chart before this runs, because the computed limits are
// read back from them. With sameCategory the other axis gets the same limits.
void GraphAxis::ApplyToChart(IChartControl& chart, bool sameCategory) {
  IChartAxis& axis = chart.Axis(m_type == 1 ? ChartAxisId::Right : ChartAxisId::Left);
  IChartAxis& other = chart.Axis(m_type == 1 ? ChartAxisId::Left : ChartAxisId::Right);

  axis.SetTitle(m_category->Name() + L" (" + m_category->UnitText() + L")");

  // Computed limits get a margin of a tenth of the larger magnitude of the
  // two on both sides; magnitudes so that negative ranges widen as well.
  double maximum = 0.0;
  double marginMax = 0.0;
  if (m_usesMaximum) {
    maximum = m_maximum;
  } else if (m_type == 1) {
    maximum = 100.0;
  } else {
    maximum = axis.MaxSeriesValue();
    // Two axes of one category share a scale, so the series of the other side count for the
    // extremes too.
    if (sameCategory) maximum = std::max(maximum, other.MaxSeriesValue());
    marginMax = std::fabs(maximum) / 100.0 * 10.0;
  }
  double minimum = 0.0;
  double marginMin = 0.0;
  if (m_usesMinimum) {
    minimum = m_minimum;
  } else if (m_type == 1) {
    minimum = 0.0;
  } else {
    minimum = axis.MinSeriesValue();
    if (sameCategory) minimum = std::min(minimum, other.MinSeriesValue());
    marginMin = std::fabs(minimum) / 100.0 * 10.0;
  }
  // Extremes of -5 and 20 give margins of 0.5 and 2; the larger one goes to both sides, and the
  // axis runs from -7 to 22. A limit with margin 0, because it is fixed or its extreme is 0, stays
  // exactly where it is.
  const double margin = std::max(marginMin, marginMax);
  if (marginMin != 0.0) minimum -= margin;
  if (marginMax != 0.0) maximum += margin;
  // Extremes of 0 are also what the chart reports for an axis without values. A range of no height
  // could not be drawn, so it is opened up around zero.
  if (minimum == 0.0 && maximum == 0.0) {
    minimum = -3.0;
    maximum = 3.0;
  }

  axis.SetMinMax(minimum, maximum);
  if (sameCategory) other.SetMinMax(minimum, maximum);
  axis.SetVisible(true);
  m_modified = false;
}

// ---------------------------------------------------------------------------
// Graph

Graph::Graph()
    : m_period(PeriodFactory::Instance().create(0)),
      m_leftAxis(0),
      m_rightAxis(1),
      m_tolerance(0, 0, 0),
      m_dataInterval(0, 0, 0) {
  m_headerFont.name = L"Arial";
  m_headerFont.size = 10;
  // The axes do not look at the period themselves but hold its records. They must be given new
  // ones whenever the period changes, as SetPeriod does.
  m_leftAxis.SetDatasets(m_period->LeftAxisData());
  m_rightAxis.SetDatasets(m_period->RightAxisData());
  // A new graph counts as unchanged.
  m_leftAxis.SetAllModified(false);
  m_rightAxis.SetAllModified(false);
}

Graph::~Graph() = default;

std::filesystem::path Graph::FilePath() { return Options::GetDataFolder() / kFileName; }

bool Graph::Load(std::wstring& error) { return LoadFrom(FilePath(), error); }

bool Graph::Save(std::wstring& error) const {
  const std::filesystem::path path = FilePath();
  // MayWrite comes first, because it may have to keep a damaged file under another name before the
  // write replaces it.
  return MayWrite(path, error) && SaveTo(path, error);
}

bool Graph::MayWrite(const std::filesystem::path& path, std::wstring& error) const {
  // Only the file last loaded is guarded; nothing is known of any other path that would speak
  // against writing there.
  if (path != m_loadedPath) return true;
  Tracer& log = Tracer::Instance();
  if (m_loadedState == FileState::Unreadable) {
    // Its settings may be whole: the ones of this run must not replace them.
    log.Log(2, "Graph::Save: %s is not written: it could not be read (%s)", path.c_str(), m_loadProblem.c_str());
    error = FileMessage(kStringCouldNotWrite, path);
    return false;
  }
  if (m_loadedState == FileState::Damaged) {
    std::filesystem::path keptAs;
    const int failure = Platform::KeepDamagedFile(path, keptAs);
    // ENOENT means that the damaged file has gone in the meantime. There is nothing left to keep,
    // and the save may go on.
    if (failure != 0 && failure != ENOENT) {
      log.Log(1, "Graph::Save: %s is damaged and cannot be kept (%s): it is not written", path.c_str(),
              Platform::ErrnoText(failure).c_str());
      error = FileMessage(kStringCouldNotWrite, path);
      return false;
    }
    if (failure == 0) log.Log(2, "Graph::Save: the damaged %s is kept as %s", path.c_str(), keptAs.c_str());
    // The damaged contents are dealt with. Without this the next save would treat the file just
    // written as damaged again.
    m_loadedState = FileState::Read;
  }
  return true;
}

bool Graph::LoadFrom(const std::filesystem::path& path, std::wstring& error) {
  // Noted before reading, so that path and state belong together even when the read fails;
  // MayWrite needs both.
  m_loadedPath = path;
  m_loadProblem.clear();
  try {
    m_loadedState = ReadSettingsFile(path, error);
  } catch (const std::exception& e) {
    // Nothing known of the file: it must stay as it is.
    Tracer::Instance().Log(2, "Graph::Load: cannot read %s: %s", path.c_str(), e.what());
    m_loadProblem = e.what();
    error = FileMessage(kStringCouldNotLoad, path);
    m_loadedState = FileState::Unreadable;
  }
  // A missing file gives false too, with a message in error, although it does not stand in the way
  // of a later save.
  return m_loadedState == FileState::Read;
}

// Sorts the outcome into the states that MayWrite goes by: Missing for no file or an empty one,
// Unreadable when reading failed, Damaged when the contents cannot be used, and Read when all
// settings were taken over.
Graph::FileState Graph::ReadSettingsFile(const std::filesystem::path& path, std::wstring& error) {
  std::string text;
  const int failure = Platform::ReadWholeFile(path, text);
  if (failure == ENOENT) {
    // Before the first save (a first start) there is none: no problem.
    Tracer::Instance().Log(4, "Graph::Load: no chart settings in %s yet: the defaults are used", path.c_str());
    error = FileMessage(kStringCouldNotLoad, path);
    return FileState::Missing;
  }
  if (failure != 0) {
    m_loadProblem = Platform::ErrnoText(failure);
    Tracer::Instance().Log(2, "Graph::Load: cannot read %s: %s", path.c_str(), m_loadProblem.c_str());
    error = FileMessage(kStringCouldNotLoad, path);
    return FileState::Unreadable;
  }
  // An empty file holds nothing worth keeping.
  const FileState broken = text.empty() ? FileState::Missing : FileState::Damaged;
  Json::Value root;
  std::string why;
  if (!ChartJson::Parse(text, root, why)) {
    Tracer::Instance().Log(2, "Graph::Load: %s is not valid: %s", path.c_str(), why.c_str());
    m_loadProblem = why;
    error = FileMessage(kStringCouldNotLoad, path);
    return broken;
  }

  // Everything is read into copies first, so that a member of a wrong type
  // or an impossible value leaves the graph as it was.
  try {
    // A missing member gives 0 or false. One that does not convert, or an array in place of the
    // root object, throws and ends in the handler below.
    const COLORREF background = root["backgroundcolor"].asUInt();
    const bool showGrid = root["showgrid"].asBool();
    const bool showLegend = root["showlegend"].asBool();
    const Duration tolerance = Minutes(root["tolerance"].asInt64());
    const Duration dataInterval = Minutes(root["datainterval"].asInt64());
    GraphAxis left(m_leftAxis);
    left.Load(root["leftaxis"]);
    GraphAxis right(m_rightAxis);
    right.Load(root["rightaxis"]);
    const Json::Value& periodValue = root["period"];
    // Owned here until the graph takes it, so that an exception in its Load or in a later step
    // does not leak it.
    std::unique_ptr<Period> period(PeriodFactory::Instance().create(periodValue["typecode"].asInt()));
    period->Load(periodValue);

    // All values from the file have been converted and checked by now. The setters raise a flag
    // only where a value differs from the current one.
    SetBackgroundColor(background);
    SetShowGrid(showGrid);
    SetShowLegend(showLegend);
    SetTolerance(tolerance);
    SetDataInterval(dataInterval);
    m_leftAxis.AssignSettings(left);
    m_rightAxis.AssignSettings(right);
    // Ownership passes to the graph. SetPeriod also hands the new period's records to both axes,
    // since AssignSettings carries none over.
    SetPeriod(period.release());
  } catch (const std::exception& e) {
    Tracer::Instance().Log(2, "Graph::Load: %s refused: %s", path.c_str(), e.what());
    m_loadProblem = e.what();
    error = FileMessage(kStringCouldNotLoad, path);
    return FileState::Damaged;
  }
  return FileState::Read;
}

bool Graph::SaveTo(const std::filesystem::path& path, std::wstring& error) const {
  // The header text and font are not among the saved settings.
  Json::Value root(Json::objectValue);
  // Saved in whole minutes: a tolerance of 90 seconds comes back as one minute, and one below a
  // minute as 0, which turns the breaks off.
  root["tolerance"] = static_cast<Json::Int64>(WholeMinutes(m_tolerance));
  root["datainterval"] = static_cast<Json::Int64>(WholeMinutes(m_dataInterval));
  root["backgroundcolor"] = static_cast<Json::UInt>(m_backgroundColor);
  root["showlegend"] = m_showLegend;
  root["showgrid"] = m_showGrid;
  Json::Value period(Json::objectValue);
  m_period->Save(period);
  root["period"] = period;
  Json::Value left(Json::objectValue);
  m_leftAxis.Save(left);
  root["leftaxis"] = left;
  Json::Value right(Json::objectValue);
  m_rightAxis.Save(right);
  root["rightaxis"] = right;

  std::string why;
  if (!Settings::WriteFileAtomically(path, ChartJson::Write(root), &why)) {
    Tracer::Instance().Log(1, "Graph::Save: %s", why.c_str());
    error = FileMessage(kStringCouldNotWrite, path);
    return false;
  }
  return true;
}

// Takes ownership of period, which must come from new and must not be deleted by the caller. A
// null pointer throws before anything has changed.
void Graph::SetPeriod(Period* period) {
  if (!period) throw std::invalid_argument("Graph::SetPeriod: no period");
  // Resetting to the pointer already held would delete the period that is still in use.
  if (period == m_period.get()) return;
  m_period.reset(period);
  m_modified = true;
  // Until here the axes still refer to the records of the old period.
  m_leftAxis.SetDatasets(m_period->LeftAxisData());
  m_rightAxis.SetDatasets(m_period->RightAxisData());
}

// Takes effect with the next UpdateChart: point sources made earlier keep the tolerance they were
// built with.
void Graph::SetTolerance(const Duration& tolerance) {
  if (tolerance == m_tolerance) return;
  m_tolerance = tolerance;
  m_modified = true;
}

void Graph::SetDataInterval(const Duration& interval) {
  if (interval == m_dataInterval) return;
  m_dataInterval = interval;
  m_modified = true;
}

void Graph::SetBackgroundColor(COLORREF color) {
  if (color == m_backgroundColor) return;
  m_backgroundColor = color;
  m_modified = true;
}

void Graph::SetShowGrid(bool show) {
  if (show == m_showGrid) return;
  m_showGrid = show;
  m_modified = true;
}

void Graph::SetShowLegend(bool show) {
  if (show == m_showLegend) return;
  m_showLegend = show;
  m_modified = true;
}

// The flags are kept at three levels, and a change in a single entry is enough to make the graph
// count as modified.
bool Graph::IsModified() const { return m_modified || m_leftAxis.IsModified() || m_rightAxis.IsModified(); }

// Raises the flag of the graph, both axes and every entry; a completed UpdateChart lowers them all
// again.
void Graph::MarkAllModified() {
  m_modified = true;
  m_leftAxis.SetAllModified(true);
  m_rightAxis.SetAllModified(true);
}

// Sets what does not depend on the series, so it can run before they are replaced.
void Graph::ApplyLook(IChartControl& chart) {
  chart.SetLegendVisible(m_showLegend);

  const std::wstring date = CMultiLangString(GetUiLanguage(), kStringDate);
  for (ChartAxisId id : {ChartAxisId::Bottom, ChartAxisId::Top}) {
    IChartAxis& axis = chart.Axis(id);
    axis.SetTitle(date);
    axis.SetLabelAngle(kDateLabelAngle);
  }
  chart.Axis(ChartAxisId::Bottom).SetGridVisible(m_showGrid);
  chart.Axis(ChartAxisId::Left).SetGridVisible(m_showGrid);
  chart.Axis(ChartAxisId::Right).SetGridVisible(m_showGrid);
  // The top axis shares the dates of the bottom one and is hidden in the end, so it gets no grid
  // whatever the setting says.
  chart.Axis(ChartAxisId::Top).SetGridVisible(false);
  for (ChartAxisId id : {ChartAxisId::Left, ChartAxisId::Right, ChartAxisId::Top, ChartAxisId::Bottom}) {
    chart.Axis(id).SetGridColor(kChartDefaultColor);
  }
  for (ChartAxisId id : {ChartAxisId::Left, ChartAxisId::Right}) {
    IChartAxis& axis = chart.Axis(id);
    axis.SetGridStyle(ChartPenStyle::SmallDots);
    axis.SetMinorGridVisible(false);
  }

  // Header lines are appended, so without clearing them each update would add the same text once
  // more.
  chart.ClearHeader();
  chart.AddHeaderLine(m_headerText);
  chart.SetHeaderFont(m_headerFont);
  chart.SetPanelColor(m_backgroundColor);
}

// Adds a series for every entry, hidden ones included, so the series of an axis follow the order
// of its entries without gaps. When both sides are added, the left one has indices 0 to 8 and the
// right one 9 to 17. start is where the gap check of each line begins.
void Graph::AddAxisSeries(IChartControl& chart, GraphAxis& axis, const CDeviceConfig& config, const ptime& start) {
  const ChartVerticalAxis vertical = axis.Type() == 1 ? ChartVerticalAxis::Right : ChartVerticalAxis::Left;
  for (int i = 0; i < GraphEntry::kChannelCount; ++i) {
    GraphEntry& entry = axis.Entry(i);
    const int index = chart.AddLineSeries();
    entry.SetSeriesIndex(index);
    IChartSeries& series = chart.Series(index);
    series.SetXValuesDateTime(true);
    if (entry.IsDisplayed()) {
      series.SetTitle(ChannelDisplayName(config, entry.SensorIndex()) + L" " + entry.Category()->Name());
      series.SetColor(entry.LineColor());
      series.SetPenStyle(ChartPenStyle::Solid);
      series.SetVerticalAxis(vertical);
      series.SetHorizontalAxis(ChartHorizontalAxis::Bottom);
      series.SetActive(true);
      // A displayed entry without records remains an active series without points.
      if (entry.Datasets()) {
        // The unit as it is when the line is filled.
        const CDataTypeCategory& category = *entry.Category();
        series.SetPoints(std::make_shared<EntryPoints>(
            entry.Datasets(), ChannelValues(category, entry.SensorIndex(), category.Unit()), start, m_tolerance,
            m_period->PeriodBegin(), m_period->PeriodEnd()));
      }
    } else {
      // A hidden series must be inactive, or it would count for the extremes and show up in the
      // legend.
      series.SetActive(false);
    }
    entry.SetModified(false);
  }
}

void Graph::AddTipTool(IChartControl& chart) { m_tipToolIndex = chart.AddTipTool(kTipHideDelayMs, kTipStyle); }

void Graph::ActivateTipTool(IChartControl& chart) {
  // The index is -1 while there is no tool, and it may lie beyond the tools the chart has now. In
  // both cases a new tool is made, and AddTipTool stores its index.
  if (m_tipToolIndex < 0 || m_tipToolIndex >= chart.ToolCount()) AddTipTool(chart);
  chart.SetToolActive(m_tipToolIndex, true);
}

// Rebuilds the chart in a fixed order: the tip tool goes, then come the look, the series, the
// value axes and the date axis, and a new tip tool at the end. If a component call throws, the
// chart keeps what was done up to then and the exception goes to the caller.
void Graph::UpdateChart(IChartControl& chart, const CDeviceConfig& config) {
  bool tipActive = false;
  if (m_tipToolIndex >= 0 && m_tipToolIndex < chart.ToolCount()) {
    // The tool is deleted and made anew, so its state is remembered here and given to the new one
    // at the end.
    tipActive = chart.IsToolActive(m_tipToolIndex);
    chart.DeleteTool(m_tipToolIndex);
  }
  // Should the update fail further down, ActivateTipTool then makes a new tool instead of using
  // the index of a deleted one.
  m_tipToolIndex = -1;

  chart.SetAutoRepaint(false);
  try {
    ApplyLook(chart);

    // Type codes are compared because each axis has a category object of its own, even when both
    // are of the same type.
    const bool sameCategory = m_leftAxis.Category()->TypeCode() == m_rightAxis.Category()->TypeCode();
    chart.RemoveAllSeries();

    const ptime periodBegin = m_period->PeriodBegin();
    const ptime rangeBegin = m_period->RangeBegin();
    // Without a start there is nothing to place the points against, and this side gets no series
    // at all. The two sides may differ: the left one begins with the period, the right one with
    // the range.
    if (!periodBegin.is_special()) AddAxisSeries(chart, m_leftAxis, config, periodBegin);
    if (!rangeBegin.is_special()) AddAxisSeries(chart, m_rightAxis, config, rangeBegin);

    // Only now are the series of both sides in place. With a shared category each axis also reads
    // the extremes of the other.
    m_leftAxis.ApplyToChart(chart, sameCategory);
    m_rightAxis.ApplyToChart(chart, sameCategory);

    if (!periodBegin.is_special() && !rangeBegin.is_special()) {
      // Both sides are drawn against this one date axis, which spans the period. If either start
      // is missing, its limits stay as they were.
      chart.Axis(ChartAxisId::Bottom)
          .SetMinMax(ToOleDateTime(periodBegin).GetOleDate(), ToOleDateTime(m_period->PeriodEnd()).GetOleDate());
    }

    bool anyDisplayed = false;
    for (int i = 0; i < GraphEntry::kChannelCount; ++i) {
      anyDisplayed = anyDisplayed || m_leftAxis.Entry(i).IsDisplayed() || m_rightAxis.Entry(i).IsDisplayed();
    }
    // Goes by the settings, not by the points: a displayed entry without records still keeps the
    // date axis visible.
    chart.Axis(ChartAxisId::Bottom).SetVisible(anyDisplayed);
    chart.Axis(ChartAxisId::Top).SetVisible(false);

    chart.SetAutoRepaint(true);
  } catch (...) {
    // Leave the chart painting what it has; the first failure is the one
    // reported.
    try {
      chart.SetAutoRepaint(true);
    } catch (...) {
    }
    throw;
  }
  chart.Repaint();

  AddTipTool(chart);
  // AddTipTool has just set m_tipToolIndex to the new tool, which takes over the state of the old
  // one.
  chart.SetToolActive(m_tipToolIndex, tipActive);

  // Lowered last, so an exception anywhere above leaves the graph's own flag as it was.
  m_modified = false;
  m_leftAxis.SetAllModified(false);
  m_rightAxis.SetAllModified(false);
}
