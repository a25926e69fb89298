#pragma once
// The chart model: the time window, break and data interval, the look of
// the chart and two value axes of nine series each (one per channel). The
// chart page owns it, the properties panel edits it, and UpdateChart pushes
// it with the window's history records into a chart component. Its settings
// live in the JSON file VeldranePro.chart in the data folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "ChartControl.h"
#include "DataTypeCategory.h"
#include "HistoryDataSet.h"
#include "Period.h"

class CDeviceConfig;

// Line colour of channel index (0-8) for a category type code: 1 selects
// the reds of the temperatures, every other code the blues of the
// humidities. Throws std::out_of_range for any other index.
COLORREF DefaultLineColor(int typeCode, int index);

// One series: a channel of one measured-value category.
class GraphEntry {
 public:
  using CategoryPtr = boost::shared_ptr<CDataTypeCategory>;
  using DataSets = Period::DataSets;

  static constexpr int kChannelCount = 9;

  // Hidden, in the channel's default colour, no series yet.
  GraphEntry(CategoryPtr category, int sensorIndex);
  GraphEntry(const GraphEntry& other) = default;
  // Copies the settings and the modified flag; the series index and the
  // datasets stay this entry's own.
  GraphEntry& operator=(const GraphEntry& other);

  const CategoryPtr& Category() const { return m_category; }
  void SetCategory(CategoryPtr category);
  int SensorIndex() const { return m_sensorIndex; }
  // Throws std::out_of_range "Invalid Index" outside 0-8.
  void SetSensorIndex(int index);
  COLORREF LineColor() const { return m_lineColor; }
  void SetLineColor(COLORREF color);
  // The default colour of the category's type code and the sensor index.
  void SetDefaultLineColor();
  bool IsDisplayed() const { return m_displayed; }
  void SetDisplayed(bool displayed);
  const DataSets& Datasets() const { return m_datasets; }
  void SetDatasets(DataSets datasets);

  // Index of the entry's series in the chart component; -1 for none.
  int SeriesIndex() const { return m_seriesIndex; }
  void SetSeriesIndex(int index) { m_seriesIndex = index; }

  bool IsModified() const { return m_modified; }
  void SetModified(bool modified) { m_modified = modified; }

  // Installs category, then reads "isdisplayed", "sensorindex" (when
  // present) and "linecolor" (the default colour when missing). Throws
  // what the JSON library throws for a member of the wrong type, and
  // std::out_of_range for a sensor index outside 0-8.
  void Load(const Json::Value& value, CategoryPtr category);
  void Save(Json::Value& value) const;

 private:
  CategoryPtr m_category;
  int m_sensorIndex;
  COLORREF m_lineColor;
  int m_seriesIndex = -1;
  bool m_displayed = false;
  bool m_modified = false;
  DataSets m_datasets;
};

// One value axis: type 0 is drawn on the chart's left value axis, type 1 on
// the right one.
class GraphAxis {
 public:
  using CategoryPtr = GraphEntry::CategoryPtr;
  using DataSets = GraphEntry::DataSets;

  // Type 0: temperature; type 1: humidity.
  explicit GraphAxis(int type);

  // Throws std::out_of_range outside 0-8.
  GraphEntry& Entry(int index);
  const GraphEntry& Entry(int index) const;

  const CategoryPtr& Category() const { return m_category; }
  // The axis only; the entries take a category when they are loaded.
  void SetCategory(CategoryPtr category);

  // The flag and the value are compared and marked separately.
  void SetMinimum(bool uses, float value);
  void SetMaximum(bool uses, float value);
  bool UsesMinimum() const { return m_usesMinimum; }
  float Minimum() const { return m_minimum; }
  bool UsesMaximum() const { return m_usesMaximum; }
  float Maximum() const { return m_maximum; }

  int Type() const { return m_type; }

  const DataSets& Datasets() const { return m_datasets; }
  // Passed on to the nine entries.
  void SetDatasets(DataSets datasets);

  // The axis's own flag or any entry's.
  bool IsModified() const;
  // The axis's own flag.
  void SetModified(bool modified) { m_modified = modified; }
  // The axis's flag and all entries' flags.
  void SetAllModified(bool modified);

  // Throws what the JSON library throws for a member of the wrong type and
  // std::out_of_range for an entry's sensor index outside 0-8; the axis may
  // then be partly loaded.
  void Load(const Json::Value& value);
  void Save(Json::Value& value) const;

  // Title and range of the chart's value axis of this type; see the
  // source for the range. Clears the axis's modified flag.
  void ApplyToChart(IChartControl& chart, bool sameCategory);

 private:
  friend class Graph;
  // Everything but the type, the datasets and the entries' series.
  void AssignSettings(const GraphAxis& other);

  CategoryPtr m_category;
  float m_minimum = 0.0f;
  float m_maximum = 0.0f;
  bool m_usesMinimum = false;
  bool m_usesMaximum = false;
  int m_type;
  std::vector<GraphEntry> m_entries;
  bool m_modified = false;
  DataSets m_datasets;
};

class Graph {
 public:
  using Duration = boost::posix_time::time_duration;

  static constexpr COLORREF kDefaultBackground = 0xE7DACF;

  // Period "all data", temperature left and humidity right, all series
  // hidden, grid and legend shown.
  Graph();
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Emitted by the properties panel after its edits.
  boost::signals2::signal<void()> Changed;

  // The chart settings file in the data folder of the options.
  static std::filesystem::path FilePath();
  // Reads or writes FilePath(). On failure error receives the message in
  // the UI language and the result is false; a failed load changes nothing.
  // A file the load could not read is not written over by Save; a damaged
  // one is first kept beside itself under a dated name ("...damaged").
  bool Load(std::wstring& error);
  bool Save(std::wstring& error) const;
  // Never throws: a file that cannot be read is a failed load like a
  // damaged one, logged as a warning.
  bool LoadFrom(const std::filesystem::path& path, std::wstring& error);
  // Replaces the file atomically.
  bool SaveTo(const std::filesystem::path& path, std::wstring& error) const;

  Period* GetPeriod() const { return m_period.get(); }
  // Takes ownership. A different period replaces (and deletes) the current
  // one and hands its datasets to both axes. Throws std::invalid_argument
  // for a null period.
  void SetPeriod(Period* period);

  GraphAxis& LeftAxis() { return m_leftAxis; }
  const GraphAxis& LeftAxis() const { return m_leftAxis; }
  GraphAxis& RightAxis() { return m_rightAxis; }
  const GraphAxis& RightAxis() const { return m_rightAxis; }
  // The right axis for a non-zero index, else the left one.
  GraphAxis& Axis(int index) { return index ? m_rightAxis : m_leftAxis; }
  const GraphAxis& Axis(int index) const { return index ? m_rightAxis : m_leftAxis; }

  // The break interval: a gap between records longer than this breaks the
  // line. Zero draws every gap.
  Duration Tolerance() const { return m_tolerance; }
  void SetTolerance(const Duration& tolerance);
  Duration DataInterval() const { return m_dataInterval; }
  void SetDataInterval(const Duration& interval);
  COLORREF BackgroundColor() const { return m_backgroundColor; }
  void SetBackgroundColor(COLORREF color);
  bool ShowGrid() const { return m_showGrid; }
  void SetShowGrid(bool show);
  bool ShowLegend() const { return m_showLegend; }
  void SetShowLegend(bool show);

  const std::wstring& HeaderText() const { return m_headerText; }
  const ChartFont& HeaderFont() const { return m_headerFont; }

  // The graph's flag, either axis's or any entry's.
  bool IsModified() const;
  // The graph's own flag.
  void SetModified(bool modified) { m_modified = modified; }
  // The flags of the graph, both axes and all eighteen entries.
  void MarkAllModified();

  // Index of the tip tool in the chart component; -1 for none.
  int TipToolIndex() const { return m_tipToolIndex; }
  // Gives the chart its tip tool, switched on; UpdateChart keeps it on.
  void ActivateTipTool(IChartControl& chart);

  // Pushes the model and the period's records into the chart; config
  // gives the channel names. A failing chart call ends the update there:
  // its exception reaches the caller, automatic repainting switched back
  // on. Clears all modified flags when it completes.
  void UpdateChart(IChartControl& chart, const CDeviceConfig& config);

 private:
  // The axis's nine series; a displayed one gets its points as a source
  // that reads the period's records when the chart asks for them.
  void AddAxisSeries(IChartControl& chart, GraphAxis& axis, const CDeviceConfig& config,
                     const boost::posix_time::ptime& start);
  void ApplyLook(IChartControl& chart);
  // Adds the tip tool and remembers its index.
  void AddTipTool(IChartControl& chart);

  // What the last LoadFrom found at its path.
  enum class FileState { Unknown, Missing, Read, Unreadable, Damaged };
  FileState ReadSettingsFile(const std::filesystem::path& path, std::wstring& error);
  // False when path must not be written over now.
  bool MayWrite(const std::filesystem::path& path, std::wstring& error) const;

  std::unique_ptr<Period> m_period;
  GraphAxis m_leftAxis;
  GraphAxis m_rightAxis;
  Duration m_tolerance;
  Duration m_dataInterval;
  COLORREF m_backgroundColor = kDefaultBackground;
  std::wstring m_headerText;
  ChartFont m_headerFont;
  bool m_showLegend = true;
  bool m_showGrid = true;
  bool m_modified = false;
  int m_tipToolIndex = -1;
  std::filesystem::path m_loadedPath;
  // Save keeps a damaged file once, then it is the graph's own.
  mutable FileState m_loadedState = FileState::Unknown;
  std::string m_loadProblem;
};
