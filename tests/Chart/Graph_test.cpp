// The chart model: defaults, modified flags and the settings file.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "Graph.h"
#include "Options.h"
#include "StringUtils.h"
#include "Support/FileAccess.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/LogCapture.h"
#include "Support/TempFolder.h"

namespace fs = std::filesystem;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// Every test runs in its own data folder with English texts and °C.
class GraphFileTest : public ::testing::Test {
 protected:
  // The order matters: the environment takes the folder's path, and Graph::FilePath() is asked
  // only once that environment is in place. Language and temperature format are set after
  // Options::Load(), so a loaded value cannot replace them.
  void SetUp() override {
    folder_.emplace("graph-test");
    root_ = folder_->Path();
    env_.emplace(root_);
    Options::Load();
    Options::SetLangID(1033);
    Options::SetTemperatureFormat(0);
    path_ = Graph::FilePath();
  }
  // Reverse of SetUp: the environment built on the folder's path ends before the folder itself
  // goes.
  void TearDown() override {
    env_.reset();
    folder_.reset();
  }

  // Binary mode writes the bytes exactly as given, which the byte-for-byte comparisons rely on.
  // Opening truncates what was there, and the stream is flushed and closed on return, so a Load
  // right after it sees the whole text.
  void WriteFile(const std::string& text) {
    std::ofstream out(path_, std::ios::binary);
    out << text;
  }
  // A missing or empty file gives an empty string, not an error, so a caller that cares about the
  // difference has to check for the file itself.
  std::string ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Optionals let SetUp and TearDown choose when these two are built and destroyed, instead of
  // tying them to the fixture's constructor.
  std::optional<testsupport::TempFolder> folder_;
  std::optional<testsupport::IsolatedEnvironment> env_;
  fs::path root_;
  fs::path path_;
};

// Used for a new graph and again after refused loads, so a failed Load has to leave every value
// listed here untouched, the modified flag included. The checks are EXPECTs: one wrong value does
// not hide the others.
void ExpectDefaults(const Graph& graph) {
  EXPECT_EQ(graph.GetPeriod()->TypeCode(), 0);
  EXPECT_EQ(graph.LeftAxis().Category()->TypeCode(), 1);
  EXPECT_EQ(graph.RightAxis().Category()->TypeCode(), 2);
  EXPECT_EQ(graph.LeftAxis().Type(), 0);
  EXPECT_EQ(graph.RightAxis().Type(), 1);
  for (int i = 0; i < 9; ++i) {
    EXPECT_FALSE(graph.LeftAxis().Entry(i).IsDisplayed());
    EXPECT_FALSE(graph.RightAxis().Entry(i).IsDisplayed());
    // The first argument is the category's type code, 1 on the left axis and 2 on the right, so
    // entry i has a different default colour on each axis.
    EXPECT_EQ(graph.LeftAxis().Entry(i).LineColor(), DefaultLineColor(1, i));
    EXPECT_EQ(graph.RightAxis().Entry(i).LineColor(), DefaultLineColor(2, i));
    EXPECT_EQ(graph.LeftAxis().Entry(i).SensorIndex(), i);
    EXPECT_EQ(graph.LeftAxis().Entry(i).SeriesIndex(), -1);
    EXPECT_EQ(graph.LeftAxis().Entry(i).Datasets(), graph.GetPeriod()->LeftAxisData());
    EXPECT_EQ(graph.RightAxis().Entry(i).Datasets(), graph.GetPeriod()->RightAxisData());
  }
  EXPECT_TRUE(graph.ShowGrid());
  EXPECT_TRUE(graph.ShowLegend());
  EXPECT_EQ(graph.BackgroundColor(), 0xE7DACFu);
  EXPECT_EQ(graph.Tolerance(), minutes(0));
  EXPECT_EQ(graph.DataInterval(), minutes(0));
  EXPECT_FALSE(graph.LeftAxis().UsesMinimum());
  EXPECT_FALSE(graph.LeftAxis().UsesMaximum());
  EXPECT_EQ(graph.HeaderFont().name, L"Arial");
  EXPECT_EQ(graph.HeaderFont().size, 10);
  EXPECT_TRUE(graph.HeaderText().empty());
  EXPECT_EQ(graph.TipToolIndex(), -1);
  EXPECT_FALSE(graph.IsModified());
}

}  // namespace

TEST(DefaultLineColorTest, TablesByTypeCode) {
  EXPECT_EQ(DefaultLineColor(1, 0), 0x0000FFu);
  EXPECT_EQ(DefaultLineColor(1, 8), 0xDCDCFFu);
  EXPECT_EQ(DefaultLineColor(2, 0), 0xFF0000u);
  EXPECT_EQ(DefaultLineColor(2, 3), 0xAA7878u);
  // Every code but 1 gives the humidity table.
  EXPECT_EQ(DefaultLineColor(0, 5), 0xFF7878u);
  // Each table has nine rows, 0 to 8. The index just past the end and a negative one must both
  // throw.
  EXPECT_THROW(DefaultLineColor(1, 9), std::out_of_range);
  EXPECT_THROW(DefaultLineColor(1, -1), std::out_of_range);
}

TEST(GraphTest, NewGraphHasTheInitialValues) {
  Graph graph;
  ExpectDefaults(graph);
}

// The first block repeats the initial values through the setters, so no flag may rise. The later
// blocks make one real change each and check how far it is seen.
TEST(GraphTest, SettersMarkOnlyRealChanges) {
  Graph graph;
  graph.SetShowGrid(true);
  graph.SetBackgroundColor(0xE7DACF);
  graph.SetTolerance(minutes(0));
  graph.LeftAxis().SetMinimum(false, 0.0f);
  graph.RightAxis().Entry(4).SetDisplayed(false);
  // Entry 4 of the right axis already has the default colour of its category and sensor index, so
  // asking for it again is no change.
  graph.RightAxis().Entry(4).SetDefaultLineColor();
  EXPECT_FALSE(graph.IsModified());

  // One changed entry is reported by itself, its axis and the graph, but not by its neighbour or
  // by the other axis.
  graph.RightAxis().Entry(4).SetLineColor(0x123456);
  EXPECT_TRUE(graph.RightAxis().Entry(4).IsModified());
  EXPECT_FALSE(graph.RightAxis().Entry(3).IsModified());
  EXPECT_TRUE(graph.RightAxis().IsModified());
  EXPECT_FALSE(graph.LeftAxis().IsModified());
  EXPECT_TRUE(graph.IsModified());
  // Clearing the graph's own flag does not reach down: IsModified() also asks the axes, and these
  // ask their entries.
  graph.SetModified(false);
  EXPECT_TRUE(graph.IsModified()) << "the entry's flag still counts";

  Graph other;
  other.LeftAxis().SetMaximum(false, 25.0f);  // value differs, flag does not
  EXPECT_TRUE(other.LeftAxis().IsModified());
  Graph third;
  third.SetDataInterval(hours(3));
  EXPECT_TRUE(third.IsModified());
}

TEST(GraphTest, SetPeriodHandsTheDatasetsOn) {
  Graph graph;
  Period* old = graph.GetPeriod();
  graph.SetPeriod(old);
  EXPECT_FALSE(graph.IsModified()) << "the same period changes nothing";

  // The graph holds the very object passed in, compared by address below. Its datasets go to all
  // nine entries of both axes, and receiving them marks the entries as modified.
  Period* next = PeriodFactory::Instance().create(6);
  graph.SetPeriod(next);
  EXPECT_EQ(graph.GetPeriod(), next);
  EXPECT_TRUE(graph.IsModified());
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(graph.LeftAxis().Entry(i).Datasets(), next->LeftAxisData());
    EXPECT_EQ(graph.RightAxis().Entry(i).Datasets(), next->RightAxisData());
    EXPECT_TRUE(graph.LeftAxis().Entry(i).IsModified());
  }
  // Null is refused before the held period is replaced, so the graph still has its former period
  // after the exception.
  EXPECT_THROW(graph.SetPeriod(nullptr), std::invalid_argument);
  EXPECT_EQ(graph.GetPeriod(), next);
}

TEST(GraphTest, MarkAllModifiedReachesEveryEntry) {
  Graph graph;
  graph.MarkAllModified();
  for (int axis = 0; axis < 2; ++axis) {
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(graph.Axis(axis).Entry(i).IsModified());
  }
  EXPECT_EQ(&graph.Axis(0), &graph.LeftAxis());
  // Index 0 gives the left axis; 7 shows that a number beyond the two axes gives the right one
  // instead of throwing.
  EXPECT_EQ(&graph.Axis(7), &graph.RightAxis());
}

// Assignment takes over sensor index, category, colour and display state. Series index and
// datasets stay with the target: it keeps 11 although the source has 3.
TEST(GraphTest, EntryAssignmentKeepsSeriesAndDatasets) {
  Graph graph;
  GraphEntry& target = graph.LeftAxis().Entry(2);
  target.SetSeriesIndex(11);
  // Taken before the assignment, so the check at the end compares with what the target held then.
  const auto datasets = target.Datasets();

  GraphEntry source(GraphEntry::CategoryPtr(new CHumidity), 7);
  source.SetDisplayed(true);
  source.SetLineColor(0xABCDEF);
  source.SetSeriesIndex(3);
  // The source gets records of its own. If both entries had the same datasets, the last comparison
  // would pass even if the assignment copied them.
  source.SetDatasets(GraphEntry::DataSets(new PeriodRecords));
  target = source;
  EXPECT_EQ(target.SensorIndex(), 7);
  EXPECT_EQ(target.Category(), source.Category());
  EXPECT_EQ(target.LineColor(), 0xABCDEFu);
  EXPECT_TRUE(target.IsDisplayed());
  EXPECT_TRUE(target.IsModified());
  EXPECT_EQ(target.SeriesIndex(), 11);
  EXPECT_EQ(target.Datasets(), datasets);
  // Sensor indices run from 0 to 8, so 9 is the first one refused.
  EXPECT_THROW(target.SetSensorIndex(9), std::out_of_range);
}

// No file is written here. Load returns false and fills in the error text, yet the graph remains
// usable with its initial values.
TEST_F(GraphFileTest, NewInstallationKeepsTheDefaults) {
  Graph graph;
  std::wstring error;
  EXPECT_FALSE(graph.Load(error));
  EXPECT_EQ(error, L"Could not load file " + Utf8ToWide(path_.string()));
  ExpectDefaults(graph);
}

// An empty object is a successful load, unlike a missing file. Absent members take the loader's
// own fallbacks, which differ from a new graph's values: background 0 instead of 0xE7DACF, and
// grid and legend off instead of on.
TEST_F(GraphFileTest, EmptyObjectTakesTheTableDefaults) {
  WriteFile("{}");
  Graph graph;
  // Period 5 is set first so that type code 0 afterwards proves that loading replaces the period
  // even when the file names none.
  graph.SetPeriod(PeriodFactory::Instance().create(5));
  std::wstring error;
  ASSERT_TRUE(graph.Load(error)) << error;
  EXPECT_EQ(graph.BackgroundColor(), 0u);
  EXPECT_FALSE(graph.ShowGrid());
  EXPECT_FALSE(graph.ShowLegend());
  EXPECT_EQ(graph.GetPeriod()->TypeCode(), 0);
  EXPECT_EQ(graph.LeftAxis().Category()->TypeCode(), 1);
  EXPECT_EQ(graph.RightAxis().Category()->TypeCode(), 1) << "a missing type gives temperature";
  EXPECT_EQ(graph.RightAxis().Type(), 1);
  // The entries follow the axis to its new category: their colours now come from table 1, while a
  // new graph's right axis uses table 2.
  for (int i = 0; i < 9; ++i) {
    const GraphEntry& entry = graph.RightAxis().Entry(i);
    EXPECT_FALSE(entry.IsDisplayed());
    EXPECT_EQ(entry.Category(), graph.RightAxis().Category());
    EXPECT_EQ(entry.SensorIndex(), i);
    EXPECT_EQ(entry.LineColor(), DefaultLineColor(1, i)) << "default colour of the new category";
  }
}

TEST_F(GraphFileTest, RoundTripKeepsEverySetting) {
  Graph graph;
  graph.SetPeriod(PeriodFactory::Instance().create(3));  // Previous Week
  graph.SetDataInterval(hours(3));
  graph.SetTolerance(hours(24));
  graph.SetBackgroundColor(0x102030);
  graph.SetShowGrid(false);
  graph.LeftAxis().SetMinimum(true, -12.5f);
  // The flag is off but the value is not the initial one: the file has to keep a limit that is not
  // in use, so that 30 is back when it is switched on again.
  graph.LeftAxis().SetMaximum(false, 30.0f);
  graph.RightAxis().SetMaximum(true, 80.0f);
  graph.LeftAxis().Entry(0).SetDisplayed(true);
  graph.LeftAxis().Entry(5).SetLineColor(0x00FF00);
  graph.RightAxis().Entry(8).SetDisplayed(true);
  std::wstring error;
  ASSERT_TRUE(graph.Save(error)) << error;

  const std::string text = ReadFile();
  // Durations are written in whole minutes: 3 hours become 180 and 24 hours become 1440. The
  // colour is a decimal number: 0x102030 is 16 * 65536 + 32 * 256 + 48 = 1056816.
  EXPECT_NE(text.find("\"typecode\" : 3"), std::string::npos) << text;
  EXPECT_NE(text.find("\"datainterval\" : 180"), std::string::npos);
  EXPECT_NE(text.find("\"tolerance\" : 1440"), std::string::npos);
  EXPECT_NE(text.find("\n\t\"backgroundcolor\" : 1056816,\n"), std::string::npos) << "tab indentation";
  EXPECT_NE(text.find("\n\t\t\"entry0\" : \n\t\t{\n\t\t\t\"isdisplayed\" : true,"), std::string::npos);
  // Members in name order.
  const char* order[] = {"backgroundcolor", "datainterval", "leftaxis",   "period",
                         "rightaxis",       "showgrid",     "showlegend", "tolerance"};
  // Each name must be found further on than the one before. The search text starts with a line
  // break and a single tab, so it matches top-level members only; nested ones are indented deeper.
  std::size_t last = 0;
  for (const char* name : order) {
    const std::size_t at = text.find(std::string("\n\t\"") + name + "\"");
    // A missing name has to stop the test here: npos is the largest size_t and would pass the
    // greater-than check below.
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }

  // Read into a fresh graph, so every value that matches must have come from the file and not from
  // the object that was saved.
  Graph loaded;
  ASSERT_TRUE(loaded.Load(error)) << error;
  EXPECT_EQ(loaded.GetPeriod()->TypeCode(), 3);
  EXPECT_EQ(loaded.DataInterval(), hours(3));
  EXPECT_EQ(loaded.Tolerance(), hours(24));
  EXPECT_EQ(loaded.BackgroundColor(), 0x102030u);
  EXPECT_FALSE(loaded.ShowGrid());
  EXPECT_TRUE(loaded.ShowLegend());
  EXPECT_TRUE(loaded.LeftAxis().UsesMinimum());
  EXPECT_EQ(loaded.LeftAxis().Minimum(), -12.5f);
  EXPECT_FALSE(loaded.LeftAxis().UsesMaximum());
  EXPECT_EQ(loaded.LeftAxis().Maximum(), 30.0f);
  EXPECT_TRUE(loaded.RightAxis().UsesMaximum());
  EXPECT_EQ(loaded.RightAxis().Maximum(), 80.0f);
  EXPECT_EQ(loaded.LeftAxis().Category()->TypeCode(), 1);
  EXPECT_EQ(loaded.RightAxis().Category()->TypeCode(), 2);
  for (int i = 0; i < 9; ++i) {
    // Only entry 0 on the left and entry 8 on the right were switched on, and only left entry 5
    // was coloured. Checking all nine also catches a setting that lands in the wrong entry or
    // axis.
    EXPECT_EQ(loaded.LeftAxis().Entry(i).IsDisplayed(), i == 0);
    EXPECT_EQ(loaded.RightAxis().Entry(i).IsDisplayed(), i == 8);
    EXPECT_EQ(loaded.LeftAxis().Entry(i).LineColor(), i == 5 ? 0x00FF00u : DefaultLineColor(1, i));
    EXPECT_EQ(loaded.RightAxis().Entry(i).LineColor(), DefaultLineColor(2, i));
    EXPECT_EQ(loaded.RightAxis().Entry(i).Datasets(), loaded.GetPeriod()->RightAxisData());
  }
}

TEST_F(GraphFileTest, SpecificPeriodKeepsItsBounds) {
  Graph graph;
  Period* period = PeriodFactory::Instance().create(10);
  // The seconds in 14:35:07 are deliberate: a format that stored only minutes would fail the
  // comparison after loading.
  period->SetPeriod(time_from_string("2010-03-10 14:35:07"), time_from_string("2010-04-01 00:00:00"));
  graph.SetPeriod(period);
  std::wstring error;
  ASSERT_TRUE(graph.Save(error)) << error;
  Graph loaded;
  ASSERT_TRUE(loaded.Load(error)) << error;
  ASSERT_EQ(loaded.GetPeriod()->TypeCode(), 10);
  EXPECT_EQ(loaded.GetPeriod()->PeriodBegin(), time_from_string("2010-03-10 14:35:07"));
  EXPECT_EQ(loaded.GetPeriod()->PeriodEnd(), time_from_string("2010-04-01 00:00:00"));
}

TEST_F(GraphFileTest, EntriesFallBackMemberByMember) {
  // Entry 3 names a sensor but no colour, so it gets row 6 of the table, not row 3. Entry 4 names
  // only a colour, so its sensor index falls back to its own position, 4.
  WriteFile(R"({"rightaxis": {"type": 2, "entry3": {"isdisplayed": true, "sensorindex": 6},
               "entry4": {"linecolor": 255}}, "showlegend": true})");
  Graph graph;
  std::wstring error;
  ASSERT_TRUE(graph.Load(error)) << error;
  const GraphAxis& right = graph.RightAxis();
  EXPECT_TRUE(right.Entry(3).IsDisplayed());
  EXPECT_EQ(right.Entry(3).SensorIndex(), 6);
  EXPECT_EQ(right.Entry(3).LineColor(), DefaultLineColor(2, 6)) << "default of the index read";
  EXPECT_EQ(right.Entry(4).SensorIndex(), 4);
  EXPECT_EQ(right.Entry(4).LineColor(), 255u);
  EXPECT_TRUE(graph.ShowLegend());
}

// Anything the file cannot give leaves the whole graph as it was.
TEST_F(GraphFileTest, BrokenFilesAreRefusedWhole) {
  // Several cases put a valid background colour of 5 before the faulty member. A loader that
  // applied members as it read them would leave that 5 behind, and ExpectDefaults would see it.
  // The tolerance fits a signed 64-bit integer, but not once the minutes are turned into finer
  // time ticks.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"not JSON", "{\"showgrid\": fals"},
      {"empty", ""},
      {"string for a number", R"({"backgroundcolor": "red"})"},
      {"period type 11", R"({"backgroundcolor": 5, "period": {"typecode": 11}})"},
      {"sensor index 9", R"({"backgroundcolor": 5, "leftaxis": {"entry2": {"sensorindex": 9}}})"},
      {"sensor index -1", R"({"backgroundcolor": 5, "rightaxis": {"entry0": {"sensorindex": -1}}})"},
      {"array", "[1, 2]"},
      {"axis not an object", R"({"backgroundcolor": 5, "leftaxis": 3})"},
      {"bad real", R"({"leftaxis": {"maximum": 1.2.3}})"},
      {"endless interval", R"({"backgroundcolor": 5, "tolerance": 9000000000000000000})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.text);
    Graph graph;
    std::wstring error;
    EXPECT_FALSE(graph.Load(error));
    EXPECT_EQ(error, L"Could not load file " + Utf8ToWide(path_.string()));
    ExpectDefaults(graph);
  }
}

// Before the first save there is no file: the defaults, and no warning at
// every first start; the first save writes the file.
TEST_F(GraphFileTest, NoFileYetGivesTheDefaultsWithoutAWarning) {
  // symlink_status does not follow links, so even a link that leads nowhere would count as
  // something already present.
  ASSERT_FALSE(fs::exists(fs::symlink_status(path_)));
  testsupport::LogCapture log;
  Graph graph;
  std::wstring error;
  EXPECT_FALSE(graph.Load(error));
  ExpectDefaults(graph);
  EXPECT_EQ(log.Count(" WARNING "), 0u) << log.Text();
  EXPECT_TRUE(log.Has("INFO Graph::Load: no chart settings in " + path_.string() + " yet: the defaults are used"))
      << log.Text();
  graph.SetShowGrid(false);
  // A failed load does not block saving when the cause was simply that no file existed; compare
  // the unreadable file further down, where Save must refuse.
  EXPECT_TRUE(graph.Save(error)) << error;
  EXPECT_TRUE(fs::exists(path_));
}

// Files beside the settings that keep a damaged one.
std::vector<fs::path> KeptCopies(const fs::path& folder) {
  // extension() is only the part from the last dot on, so any dated name ending in .damaged is
  // found. Directory order is unspecified, so callers may use an element only after checking that
  // there is exactly one.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".damaged") kept.push_back(entry.path());
  return kept;
}

// A file that cannot be read is a failed load like a damaged one: defaults,
// a warning, no exception. Its settings may be whole, so the graph never
// writes over it.
TEST_F(GraphFileTest, UnreadableFileGivesTheDefaultsAndIsNeverWritten) {
  // Valid settings that differ from the initial ones, so ExpectDefaults would notice if any of
  // this were read after all.
  const std::string content = R"({"showgrid": false, "backgroundcolor": 5})";
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "no permission");
    // The first round leaves a folder with another folder inside, which a plain remove would
    // refuse to delete.
    fs::remove_all(path_);
    if (folder) {
      fs::create_directories(path_ / "inside");
    } else {
      WriteFile(content);
      fs::permissions(path_, fs::perms::none);
    }
    testsupport::LogCapture log;
    {
      // The inner block limits the denial to Load and Save, so the checks after it can change
      // permissions and read the file normally.
      testsupport::DeniedFileAccess denied;
      if (!folder && !denied.Denies(path_)) GTEST_SKIP() << "this process reads files of mode 000";
      Graph graph;
      std::wstring error;
      // Starts as true so that an exception, which would skip the assignment, also fails the next
      // check.
      bool loaded = true;
      EXPECT_NO_THROW(loaded = graph.Load(error));
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error, L"Could not load file " + Utf8ToWide(path_.string()));
      ExpectDefaults(graph);
      graph.SetShowGrid(true);
      error.clear();
      EXPECT_FALSE(graph.Save(error));
      EXPECT_EQ(error, L"Could not write " + Utf8ToWide(path_.string()));
    }
    // The system's own messages for opening a folder as a file and for missing rights; the log has
    // to pass the reason on in both lines.
    const std::string reason = folder ? "Is a directory" : "Permission denied";
    EXPECT_TRUE(log.Has("WARNING Graph::Load: cannot read " + path_.string() + ": " + reason)) << log.Text();
    EXPECT_TRUE(log.Has("Graph::Save: " + path_.string() + " is not written: it could not be read (" + reason + ")"));
    if (folder) {
      EXPECT_TRUE(fs::is_directory(path_ / "inside"));
    } else {
      // The mode must still be none after the refused Save. Only then is read access given back,
      // to compare the content with what was written.
      EXPECT_EQ(fs::status(path_).permissions(), fs::perms::none);
      fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(ReadFile(), content);
    }
    EXPECT_TRUE(KeptCopies(path_.parent_path()).empty());
  }
}

// A damaged file is kept byte for byte under a dated name before the first
// save writes the graph's settings; an empty one holds nothing to keep.
TEST_F(GraphFileTest, DamagedFileIsKeptBeforeItIsWrittenOver) {
  // Three kinds of damage: JSON cut short, valid JSON with a value of the wrong type, and bytes
  // that are not text at all.
  for (const char* content : {"{\"showgrid\": fals", R"({"backgroundcolor": "red"})", "\x89PNG\r\n"}) {
    SCOPED_TRACE(content);
    // Copies from the previous round are removed first, so the count of one below belongs to this
    // round.
    for (const fs::path& old : KeptCopies(path_.parent_path())) fs::remove(old);
    WriteFile(content);
    Graph graph;
    std::wstring error;
    EXPECT_FALSE(graph.Load(error));
    EXPECT_TRUE(KeptCopies(path_.parent_path()).empty()) << "loading alone changes nothing";
    graph.SetShowGrid(false);
    ASSERT_TRUE(graph.Save(error)) << error;
    // The second save finds the graph's own settings in the file, not the damaged content, so it
    // must not add another copy.
    ASSERT_TRUE(graph.Save(error)) << error;
    const std::vector<fs::path> kept = KeptCopies(path_.parent_path());
    ASSERT_EQ(kept.size(), 1u);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the name
    // begins with this text.
    EXPECT_EQ(kept[0].filename().string().rfind("VeldranePro.chart.", 0), 0u) << kept[0];
    std::ifstream in(kept[0], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), content);
    Graph reread;
    ASSERT_TRUE(reread.Load(error)) << error;
    EXPECT_FALSE(reread.ShowGrid());
  }
  for (const fs::path& old : KeptCopies(path_.parent_path())) fs::remove(old);
  WriteFile("");
  Graph graph;
  std::wstring error;
  EXPECT_FALSE(graph.Load(error));
  ASSERT_TRUE(graph.Save(error)) << error;
  EXPECT_TRUE(KeptCopies(path_.parent_path()).empty());
}

TEST_F(GraphFileTest, CommentsAreAllowed) {
  // The quotes and numbers inside the comments are traps: a scanner that did not skip comments
  // would open a string or read a real there. 2.5e1 also checks exponents, giving 25.
  WriteFile("// chart \"settings\" 1.5\n{ /* \" 2.5 */ \"showgrid\": true, \"leftaxis\": {\"maximum\": 2.5e1}}");
  Graph graph;
  std::wstring error;
  ASSERT_TRUE(graph.Load(error)) << error;
  EXPECT_TRUE(graph.ShowGrid());
  EXPECT_EQ(graph.LeftAxis().Maximum(), 25.0f);
}

namespace {
template <typename Char>
struct CommaPunct : std::numpunct<Char> {
  Char do_decimal_point() const override { return Char(','); }
};
}  // namespace

TEST_F(GraphFileTest, RealsAreClassicUnderADecimalComma) {
  // A default-constructed locale is a copy of the current global one, kept here to be put back.
  // The new locales take over the facets, so nothing is deleted by hand. Narrow and wide streams
  // look up separate facets, hence the two.
  const std::locale saved;
  std::locale comma(std::locale::classic(), new CommaPunct<char>);
  comma = std::locale(comma, new CommaPunct<wchar_t>);
  std::locale::global(comma);
  Graph graph;
  graph.LeftAxis().SetMaximum(true, 12.5f);
  graph.RightAxis().SetMinimum(true, -3.25f);
  std::wstring error;
  // Results are only stored until the global locale is restored. A failing ASSERT returns at once
  // and would leave the decimal comma in force for the tests that follow.
  const bool saved_ok = graph.Save(error);
  Graph loaded;
  const bool loaded_ok = loaded.Load(error);
  std::locale::global(saved);
  ASSERT_TRUE(saved_ok);
  ASSERT_TRUE(loaded_ok) << error;
  // With the comma facet in effect the number would be 12,5, which is not a JSON number. Both test
  // values are exact in binary, so the equality checks need no tolerance.
  EXPECT_NE(ReadFile().find("12.5"), std::string::npos);
  EXPECT_EQ(loaded.LeftAxis().Maximum(), 12.5f);
  EXPECT_EQ(loaded.RightAxis().Minimum(), -3.25f);
}

TEST_F(GraphFileTest, FailedSaveReportsAndKeepsTheOldFile) {
  // Permission bits do not hold root back, so the save would succeed and the test would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  WriteFile("{\"showgrid\": true}");
  // Without write permission on the folder no file can be created or renamed in it, although the
  // old file itself is still writable.
  fs::permissions(path_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  Graph graph;
  std::wstring error;
  const bool ok = graph.Save(error);
  // Restored before any check, so the folder can be emptied again whatever the outcome.
  fs::permissions(path_.parent_path(), fs::perms::owner_all);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, L"Could not write " + Utf8ToWide(path_.string()));
  EXPECT_EQ(ReadFile(), "{\"showgrid\": true}");
}

TEST_F(GraphFileTest, SaveIntoAMissingFolderFails) {
  Graph graph;
  std::wstring error;
  // The folder is never created, and the last check also makes sure that SaveTo did not create it
  // on the way.
  const fs::path path = root_ / "missing" / "VeldranePro.chart";
  EXPECT_FALSE(graph.SaveTo(path, error));
  EXPECT_EQ(error, L"Could not write " + Utf8ToWide(path.string()));
  EXPECT_FALSE(fs::exists(path));
}
