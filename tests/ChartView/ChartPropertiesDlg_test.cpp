// The chart properties panel on the chart page: what it shows after a
// refresh, its change handlers and their debounce, the period list, the
// pickers and the range slider, the colours, the axis limits, and that it
// fits the page's 245 pixel column in every language; screenshots of the
// whole page.
#include <time.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <boost/signals2/connection.hpp>
#include <cmath>
#include <string>

#include "ChartPropertiesDlg.h"
#include "ChartView.h"
#include "ChartViewTestSupport.h"
#include "DisplayTexts.h"
#include "ExportIds.h"
#include "Formatting.h"
#include "Graph.h"
#include "MultiLangString.h"
#include "QtTranslations.h"
#include "RangeSlider.h"
#include "StringIds.h"
#include "Support/ColorPicking.h"
#include "Support/ScopedEnv.h"
#include "Support/TextFit.h"

namespace {

using namespace chartviewtest;
using namespace ChartPropertiesIds;
using boost::posix_time::hours;
using testsupport::ClickAndThen;

// The last position of the period list, which has 11 entries numbered from 0. The list's item data
// equal their position, so the same 10 is also the type code that the graph's period reports after
// a choice, a picker edit or a slider drag.
constexpr int kSpecificPeriod = 10;

// Copies the calendar and clock fields one by one instead of converting through seconds since an
// epoch, so no time zone can shift the result. Fractions of a second are dropped.
ptime FromPicker(const QDateTime& value) {
  const QDate d = value.date();
  const QTime t = value.time();
  return ptime(boost::gregorian::date(static_cast<unsigned short>(d.year()), static_cast<unsigned short>(d.month()),
                                      static_cast<unsigned short>(d.day())),
               boost::posix_time::time_duration(t.hour(), t.minute(), t.second()));
}

// Only hours and minutes are taken over: "12:30:45" would become 12:30:00, so the times given here
// must have zero seconds. The value is in UTC because that has no skipped or repeated hour; 02:30
// stays 02:30 on every date.
QDateTime ToPicker(const char* time) {
  const ptime t = time_from_string(time);
  return QDateTime(QDate(t.date().year(), t.date().month(), t.date().day()),
                   QTime(static_cast<int>(t.time_of_day().hours()), static_cast<int>(t.time_of_day().minutes())),
                   Qt::UTC);
}

// The slider holds its positions as OLE dates, doubles counted in days. Going back to ptime lets
// the tests compare with exact clock times instead of fractions of a day.
ptime FromSlider(double value) { return ToPosixTime(COleDateTime(value)); }

// Hourly records of channels 0 and 1 from begin, days long.
std::vector<CHistoryDataSet> Hourly(const char* begin, int days) {
  // The last record lies one hour before the end of the span: 30 days from 2025-01-01 00:00 give
  // 720 records, the last at 2025-01-30 23:00. Tests that check the end of the data rely on this.
  std::vector<CHistoryDataSet> records;
  const ptime start = time_from_string(begin);
  for (int h = 0; h < 24 * days; ++h)
    records.push_back(Record(start + hours(h), 18.0f + 4.0f * std::sin(h / 4.0f), 55.0f + 10.0f * std::cos(h / 6.0f)));
  return records;
}

// Holds one chart page in a host window and counts two things: finished refreshes of the page and
// Changed signals of its graph. A test usually calls Open, acts on a control, reads the graph at
// once, and then calls Refreshed before it looks at what the panel shows.
class ChartPanelTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    host_.emplace();
    host_->resize(1200, 760);
    host_->show();
  }
  // The order matters. The connection's slot uses this fixture, so it goes first. The page is a
  // child of the host, so it must be deleted before the host, which would otherwise delete it a
  // second time. The English texts come back last, because some tests load other languages and
  // others compare with English strings.
  void TearDown() override {
    changed_.disconnect();
    view_.reset();
    SetCurrentModel(nullptr);
    host_.reset();
    LoadQtTranslations(1033);
    Fixture::TearDown();
  }

  // The page, active, drawn once with a model of these records.
  void Open(const std::vector<CHistoryDataSet>& records) {
    // The page has to exist, with its observer set, before the model becomes current, since the
    // wait below counts the refresh which that model brings. Without records the page gets a model
    // on the plain test database instead of a loaded one.
    CreatePage();
    view_->Activate();
    model_ = records.empty() ? boost::make_shared<Model>(database_) : LoadModel(records);
    SetCurrentModel(model_);
    // Waits for a count of exactly one, so a test that opens a second page must first set
    // refreshes_ back to 0; otherwise the count would move on to 2 and the wait would run out.
    ASSERT_TRUE(WaitFor([&] { return refreshes_ == 1; }));
    // Signals sent while the page was being set up do not count; from here on changes_ holds only
    // what the test itself causes.
    changes_ = 0;
  }
  void CreatePage() {
    view_ = std::make_unique<CChartView>();
    view_->SetRefreshObserver([this] { ++refreshes_; });
    ASSERT_TRUE(view_->Create(&*host_));
    view_->resize(host_->size());
    // Assigning to the scoped connection drops the one to an earlier page. The graph is asked for
    // only after Create has succeeded.
    changed_ = view_->GetGraph()->Changed.connect([this] { ++changes_; });
    QApplication::processEvents();
  }
  // The page's refresh after the panel's last change.
  bool Refreshed() {
    // The count is taken at the time of the call, so only a later refresh satisfies it. Call this
    // right after the change: the panel delays its signal, which leaves the refresh still to come.
    // If events ran long enough in between, the refresh would already be counted and the wait
    // would fail.
    const int before = refreshes_;
    return WaitFor([&] { return refreshes_ > before; });
  }

  CChartPropertiesDlg& Panel() { return view_->PropertiesPanel(); }
  Graph& TheGraph() { return *view_->GetGraph(); }
  template <class T>
  T* Item(int id) {
    // EXPECT is used since the ASSERT macros need a function that returns void. A missing control
    // is therefore reported with its id, and the null pointer still goes back to the caller.
    T* control = Panel().Item<T>(id);
    EXPECT_NE(control, nullptr) << id;
    return control;
  }
  // The splitter holds the chart at index 0 and the scroll area around the panel at index 1.
  QScrollArea* Scroll() { return qobject_cast<QScrollArea*>(view_->Splitter()->widget(1)); }

  // On the box itself: a check box may be wider than its box and text.
  void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }
  // Selecting everything makes the first key replace the old text. Empty input needs the delete
  // key, because keyClicks with an empty string sends nothing. Keys arrive one by one, so on the
  // way to "-50" the edit also holds "-" and "-5", and the panel may see those values too.
  void Type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    if (text.isEmpty()) edit->del();
    QTest::keyClicks(edit, text);
  }
  // The user picks entry index of the list.
  void Choose(QComboBox* list, int index) {
    // QComboBox sends activated only for a choice by the user, not for setCurrentIndex, so the
    // signal is sent by hand. Without it a handler connected to activated would not run.
    list->setCurrentIndex(index);
    emit list->activated(index);
  }
  // The popup's cell of a colour button.
  void PickColor(int id, int cell) {
    // The popup's part is passed in as a callback, which finds the cell by its number. Moving to
    // the centre of the cell and releasing there makes the choice; the popup gets no press of its
    // own.
    ClickAndThen(Panel().Item(id), [cell](ColorPickerPopup& popup) {
      const QPoint at = popup.CellRect(cell).center();
      QTest::mouseMove(&popup, at);
      QTest::mouseRelease(&popup, Qt::LeftButton, {}, at);
    });
  }

  // Declared before view_, because members are destroyed in reverse order: even without TearDown
  // the page would go before the window that is its parent.
  std::optional<QWidget> host_;
  std::unique_ptr<CChartView> view_;
  boost::shared_ptr<Model> model_;
  boost::signals2::scoped_connection changed_;
  // Refreshes the page has reported since the last reset. Open and Refreshed both wait on it.
  int refreshes_ = 0;
  // Changed signals of the graph since Open, or since CreatePage in a test that does without Open.
  // The tests of the delay check that many edits add just one.
  int changes_ = 0;
};

TEST_F(ChartPanelTest, AtCreationRowsAreNamedAndButtonsKnowTheirDefaults) {
  CreatePage();
  CChartPropertiesDlg& panel = Panel();
  // A text filed under an id of the export dialog. Row labels have to come from the channel's
  // name, so the label of channel 1 is compared with this text further down.
  const std::wstring exportCheckBox = CMultiLangString(1033, ExportIds::IDC_COMMA);
  for (int channel = 0; channel < 9; ++channel) {
    const CChartPropertiesDlg::SensorControls& row = panel.Sensor(channel);
    EXPECT_EQ(GetWindowText(row.label), ChannelDisplayName(CDeviceConfig(), channel)) << channel;
    EXPECT_EQ(GetWindowText(row.label).find(L"decimal"), std::wstring::npos) << channel;
    EXPECT_EQ(GetWindowText(row.temperatureCheck), L"Temperature");
    EXPECT_EQ(GetWindowText(row.humidityCheck), L"Humidity");
    // DefaultLineColor counts its axes from 1, temperature 1 and humidity 2, whereas Graph::Axis
    // counts from 0. That is why later tests pass c.axis + 1.
    EXPECT_EQ(row.temperatureColor.GetDefaultColor(), DefaultLineColor(1, channel));
    EXPECT_EQ(row.humidityColor.GetDefaultColor(), DefaultLineColor(2, channel));
    // The check boxes keep the tips of their strings.
    EXPECT_FALSE(row.temperatureCheck->toolTip().isEmpty());
  }
  EXPECT_EQ(GetWindowText(panel.Sensor(1).label), L"Channel 1");
  EXPECT_NE(GetWindowText(panel.Sensor(1).label), exportCheckBox);
  // A COLORREF has blue in its high byte and red in its low one, so 0xE7DACF is red 207, green
  // 218, blue 231. Reading it as a web colour would swap red and blue.
  EXPECT_EQ(panel.BackgroundButton().GetDefaultColor(), 0xE7DACFu);

  // The period list: item data = position, nothing selected until the
  // first refresh; the time pickers show times.
  QComboBox* periods = Item<QComboBox>(IDC_PERIOD_LIST);
  ASSERT_EQ(periods->count(), 11);
  for (int i = 0; i < periods->count(); ++i) EXPECT_EQ(periods->itemData(i).toInt(), i);
  EXPECT_EQ(periods->currentIndex(), -1);
  EXPECT_EQ(periods->itemText(kSpecificPeriod), QStringLiteral("Specific Period"));
  EXPECT_TRUE(Item<DateTimePickerControl>(IDC_START_TIME)->IsTimeFormat());
  EXPECT_TRUE(Item<DateTimePickerControl>(IDC_END_TIME)->IsTimeFormat());
  EXPECT_FALSE(Item<DateTimePickerControl>(IDC_START_DATE)->IsTimeFormat());
  // Here changes_ has counted since CreatePage connected it, so zero means that laying out the new
  // page sent no signal.
  EXPECT_EQ(changes_, 0);
}

TEST_F(ChartPanelTest, ARefreshShowsTheGraph) {
  Open(Hourly("2025-01-01 00:00:00", 20));
  Graph& graph = TheGraph();
  graph.SetShowGrid(false);
  graph.SetShowLegend(true);
  graph.SetBackgroundColor(RGB(10, 20, 30));
  graph.LeftAxis().SetMinimum(true, 5.9f);
  graph.LeftAxis().SetMaximum(false, -7.8f);
  graph.RightAxis().SetMaximum(true, 80.0f);
  graph.SetDataInterval(minutes(180));
  graph.SetTolerance(minutes(1440));
  graph.LeftAxis().Entry(2).SetDisplayed(true);
  graph.LeftAxis().Entry(2).SetLineColor(RGB(1, 2, 3));
  graph.RightAxis().Entry(4).SetDisplayed(true);
  // The pointer is used again after the refresh to compare the pickers and the slider, so nothing
  // in between may give the graph another period.
  Period* week = PeriodFactory::Instance().create(3);
  graph.SetPeriod(week);
  // The values above were set on the graph directly, past the panel's handlers and their delay, so
  // the test sends the signal that leads to the refresh.
  graph.Changed();
  ASSERT_TRUE(Refreshed());

  EXPECT_FALSE(Item<QCheckBox>(IDC_SHOW_GRID)->isChecked());
  EXPECT_TRUE(Item<QCheckBox>(IDC_SHOW_LEGEND)->isChecked());
  EXPECT_EQ(Panel().BackgroundButton().GetColor(), RGB(10, 20, 30));
  // Limits show as whole numbers cut toward zero: 5.9 gives "5" and -7.8 gives "-7", not "-8". A
  // limit that is switched off still shows its stored number, in a disabled edit.
  const struct {
    int check, edit;
    bool uses;
    const char* text;
  } limits[] = {{IDC_LEFT_MIN_CHECK, IDC_LEFT_MIN, true, "5"},
                {IDC_LEFT_MAX_CHECK, IDC_LEFT_MAX, false, "-7"},
                {IDC_RIGHT_MIN_CHECK, IDC_RIGHT_MIN, false, "0"},
                {IDC_RIGHT_MAX_CHECK, IDC_RIGHT_MAX, true, "80"}};
  for (const auto& l : limits) {
    EXPECT_EQ(Item<QCheckBox>(l.check)->isChecked(), l.uses) << l.check;
    EXPECT_EQ(Item<QLineEdit>(l.edit)->isEnabled(), l.uses) << l.edit;
    EXPECT_EQ(Item<QLineEdit>(l.edit)->text().toStdString(), l.text) << l.edit;
  }
  EXPECT_EQ(Item<QComboBox>(IDC_PERIOD_LIST)->currentData().toInt(), 3);
  EXPECT_EQ(Item<QComboBox>(IDC_DATA_INTERVAL)->currentText(), QStringLiteral("3 hours"));
  EXPECT_EQ(Item<QComboBox>(IDC_BREAK_INTERVAL)->currentText(), QStringLiteral("1 day"));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(Item<QComboBox>(IDC_DATA_INTERVAL)->itemData(i).toInt(), Period::DataIntervalMinutes(i));
  // The pickers and the slider: the week, within the span of the data.
  EXPECT_EQ(FromPicker(Item<DateTimePickerControl>(IDC_START_DATE)->dateTime()), week->PeriodBegin());
  // A date picker and the time picker next to it each hold the full date and time and differ only
  // in what they display. A refresh must fill both, or an edit in one would bring in an old value
  // of the other half.
  EXPECT_EQ(FromPicker(Item<DateTimePickerControl>(IDC_START_TIME)->dateTime()), week->PeriodBegin());
  EXPECT_EQ(FromPicker(Item<DateTimePickerControl>(IDC_END_DATE)->dateTime()), week->PeriodEnd());
  EXPECT_EQ(FromPicker(Item<DateTimePickerControl>(IDC_END_TIME)->dateTime()), week->PeriodEnd());
  double minimum = 0, maximum = 0, left = 0, right = 0;
  // GetMinMax is the whole track, meant for the span of the data, and GetRange is the two thumbs,
  // the chosen window. The week ends with the last record, so the right thumb stands at the end of
  // the track.
  Item<CRangeSlider>(IDC_SLIDER)->GetMinMax(minimum, maximum);
  Item<CRangeSlider>(IDC_SLIDER)->GetRange(left, right);
  EXPECT_EQ(FromSlider(minimum), time_from_string("2025-01-01 00:00:00"));
  EXPECT_EQ(FromSlider(maximum), week->PeriodEnd());
  EXPECT_EQ(FromSlider(left), week->PeriodBegin());
  EXPECT_EQ(FromSlider(right), week->PeriodEnd());

  for (int channel = 0; channel < 9; ++channel) {
    const CChartPropertiesDlg::SensorControls& row = Panel().Sensor(channel);
    EXPECT_EQ(row.temperatureCheck->isChecked(), channel == 2) << channel;
    EXPECT_EQ(row.humidityCheck->isChecked(), channel == 4) << channel;
    EXPECT_EQ(row.temperatureColor.GetColor(), channel == 2 ? RGB(1, 2, 3) : DefaultLineColor(1, channel));
    EXPECT_EQ(row.humidityColor.GetColor(), DefaultLineColor(2, channel));
  }
  // The background's own colour shows as the automatic entry.
  graph.SetBackgroundColor(Graph::kDefaultBackground);
  graph.Changed();
  ASSERT_TRUE(Refreshed());
  EXPECT_EQ(Panel().BackgroundButton().GetColor(), CLR_DEFAULT);
  // Filling the panel is no change of the user's.
  EXPECT_FALSE(Panel().IsChangePending());
}

TEST_F(ChartPanelTest, AxisLimitsAreReadTruncatedAndClamped) {
  Open({});
  // Input is cut to a whole number and kept within the axis's range: -40 to 60 in °C, up to 140 in
  // °F, and 0 to 100 for humidity. The stored number is in the unit on display, so 150 typed in °F
  // is stored as 140, not as 60. Text without a number counts as 0. Numbers too big for an int or
  // even a double still end at the nearest bound, "1e400" at 100.
  const struct {
    int unit;  // 0 °C, 1 °F
    int check, edit;
    const char* typed;
    float stored;
    const char* shown;
  } cases[] = {
      {0, IDC_LEFT_MIN_CHECK, IDC_LEFT_MIN, "-50", -40.0f, "-40"},
      {0, IDC_LEFT_MIN_CHECK, IDC_LEFT_MIN, "12.7", 12.0f, "12"},
      {0, IDC_LEFT_MIN_CHECK, IDC_LEFT_MIN, "-3.9", -3.0f, "-3"},
      {0, IDC_LEFT_MAX_CHECK, IDC_LEFT_MAX, "150", 60.0f, "60"},
      {1, IDC_LEFT_MAX_CHECK, IDC_LEFT_MAX, "150", 140.0f, "140"},
      {1, IDC_LEFT_MIN_CHECK, IDC_LEFT_MIN, "-50", -40.0f, "-40"},
      {0, IDC_RIGHT_MAX_CHECK, IDC_RIGHT_MAX, "150", 100.0f, "100"},
      {0, IDC_RIGHT_MIN_CHECK, IDC_RIGHT_MIN, "-3", 0.0f, "0"},
      {0, IDC_RIGHT_MIN_CHECK, IDC_RIGHT_MIN, "55.5", 55.0f, "55"},
      {0, IDC_RIGHT_MIN_CHECK, IDC_RIGHT_MIN, "", 0.0f, "0"},
      {0, IDC_RIGHT_MAX_CHECK, IDC_RIGHT_MAX, "abc", 0.0f, "0"},
      {0, IDC_RIGHT_MAX_CHECK, IDC_RIGHT_MAX, "1e400", 100.0f, "100"},
      {0, IDC_LEFT_MIN_CHECK, IDC_LEFT_MIN, "-99999999999", -40.0f, "-40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed ") + c.typed + " into " + std::to_string(c.edit));
    Options::SetTemperatureFormat(c.unit);
    QCheckBox* check = Item<QCheckBox>(c.check);
    QLineEdit* edit = Item<QLineEdit>(c.edit);
    // Several cases use the same limit in turn, and a second click would switch it off again and
    // disable its edit.
    if (!check->isChecked()) Click(check);
    ASSERT_TRUE(edit->isEnabled());
    Type(edit, QString::fromLatin1(c.typed));
    const GraphAxis& axis = TheGraph().Axis(c.edit == IDC_RIGHT_MIN || c.edit == IDC_RIGHT_MAX ? 1 : 0);
    const bool maximum = c.edit == IDC_LEFT_MAX || c.edit == IDC_RIGHT_MAX;
    EXPECT_TRUE(maximum ? axis.UsesMaximum() : axis.UsesMinimum());
    EXPECT_EQ(maximum ? axis.Maximum() : axis.Minimum(), c.stored);
    // The graph has the corrected value at once, but the edit is checked only after the refresh
    // has written it back: "12.7" is stored as 12 right away and then shows as "12".
    ASSERT_TRUE(Refreshed());
    EXPECT_EQ(edit->text().toStdString(), c.shown);
  }
}

TEST_F(ChartPanelTest, EditsAreEnabledExactlyWithTheirCheckBoxes) {
  Open({});
  const struct {
    int check, edit, axis;
    bool maximum;
  } pairs[] = {{IDC_LEFT_MIN_CHECK, IDC_LEFT_MIN, 0, false},
               {IDC_LEFT_MAX_CHECK, IDC_LEFT_MAX, 0, true},
               {IDC_RIGHT_MIN_CHECK, IDC_RIGHT_MIN, 1, false},
               {IDC_RIGHT_MAX_CHECK, IDC_RIGHT_MAX, 1, true}};
  for (const auto& p : pairs) {
    QCheckBox* check = Item<QCheckBox>(p.check);
    QLineEdit* edit = Item<QLineEdit>(p.edit);
    const GraphAxis& axis = TheGraph().Axis(p.axis);
    EXPECT_FALSE(edit->isEnabled()) << p.edit;
    // No refresh is awaited in this test. The handler enables the edit and sets the graph's flag
    // during the click itself; only the Changed signal is delayed.
    Click(check);
    EXPECT_TRUE(edit->isEnabled()) << p.edit;
    EXPECT_TRUE(p.maximum ? axis.UsesMaximum() : axis.UsesMinimum()) << p.check;
    Click(check);
    EXPECT_FALSE(edit->isEnabled()) << p.edit;
    EXPECT_FALSE(p.maximum ? axis.UsesMaximum() : axis.UsesMinimum()) << p.check;
  }
}

TEST_F(ChartPanelTest, RowCheckBoxesShowAndHideTheirEntries) {
  Open({});
  const struct {
    int check, axis, entry;
  } cases[] = {{kSensorRows[3].humidityCheck, 1, 3},    {kSensorRows[0].temperatureCheck, 0, 0},
               {kSensorRows[0].humidityCheck, 1, 0},    {kSensorRows[6].temperatureCheck, 0, 6},
               {kSensorRows[8].temperatureCheck, 0, 8}, {kSensorRows[8].humidityCheck, 1, 8}};
  for (const auto& c : cases) {
    const GraphEntry& entry = TheGraph().Axis(c.axis).Entry(c.entry);
    // The entry must start hidden, or the click below would hide it and the test would prove the
    // opposite of what it says.
    ASSERT_FALSE(entry.IsDisplayed()) << c.check;
    Click(Item<QCheckBox>(c.check));
    EXPECT_TRUE(entry.IsDisplayed()) << c.check;
    EXPECT_EQ(entry.LineColor(), DefaultLineColor(c.axis + 1, c.entry)) << c.check;
    // No other entry moved.
    int displayed = 0;
    // Counts over all 18 entries, nine on each of two axes. A check box wired to the wrong row or
    // axis would show up here, as would one that moves two entries at once.
    for (int axis = 0; axis < 2; ++axis)
      for (int i = 0; i < 9; ++i) displayed += TheGraph().Axis(axis).Entry(i).IsDisplayed();
    EXPECT_EQ(displayed, 1) << c.check;
    Click(Item<QCheckBox>(c.check));
    EXPECT_FALSE(entry.IsDisplayed()) << c.check;
  }
}

TEST_F(ChartPanelTest, TheAutomaticColourGivesTheDefaultColour) {
  Open({});
  const int kBlue = 13;  // RGB(0, 0, 255)
  const struct {
    int button, axis, entry;
    COLORREF automatic;
  } cases[] = {
      {kSensorRows[2].humidityColor, 1, 2, DefaultLineColor(2, 2)},
      {kSensorRows[5].temperatureColor, 0, 5, DefaultLineColor(1, 5)},
      {kSensorRows[0].temperatureColor, 0, 0, DefaultLineColor(1, 0)},
  };
  for (const auto& c : cases) {
    const GraphEntry& entry = TheGraph().Axis(c.axis).Entry(c.entry);
    // Blue comes first so that the automatic cell has something to undo; an entry still in its
    // default colour would pass without any handler running.
    PickColor(c.button, kBlue);
    EXPECT_EQ(entry.LineColor(), RGB(0, 0, 255)) << c.button;
    PickColor(c.button, CColorButton::kDefaultCell);
    EXPECT_EQ(entry.LineColor(), c.automatic) << c.button;
  }
  PickColor(IDC_BACKGROUND, kBlue);
  EXPECT_EQ(TheGraph().BackgroundColor(), RGB(0, 0, 255));
  PickColor(IDC_BACKGROUND, CColorButton::kDefaultCell);
  // The graph stores the real colour and not the CLR_DEFAULT marker, which is only how the button
  // shows the automatic choice.
  EXPECT_EQ(TheGraph().BackgroundColor(), 0xE7DACFu);
}

TEST_F(ChartPanelTest, TheRangeSliderSwitchesToTheSpecificPeriod) {
  Open(Hourly("2025-01-01 00:00:00", 30));
  ASSERT_EQ(TheGraph().GetPeriod()->TypeCode(), 0);
  CRangeSlider* slider = Item<CRangeSlider>(IDC_SLIDER);
  // Each thumb dragged a third of the way in.
  const int third = slider->width() / 3;
  for (auto [thumb, by] :
       {std::pair{CRangeSlider::Thumb::Left, third}, std::pair{CRangeSlider::Thumb::Right, -third}}) {
    // The thumb's place is read anew before each drag, and the grip is at its centre, so the thumb
    // moves by about the full distance of the mouse.
    const QPoint from = slider->ThumbRect(thumb).center();
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    QTest::mouseMove(slider, from + QPoint(by, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, from + QPoint(by, 0));
  }
  double left = 0, right = 0;
  slider->GetRange(left, right);
  // Taken after the drags, which turn the graph's period from type 0 into type 10.
  const Period& period = *TheGraph().GetPeriod();
  EXPECT_EQ(period.TypeCode(), kSpecificPeriod);
  EXPECT_EQ(period.PeriodBegin(), FromSlider(left));
  EXPECT_EQ(period.PeriodEnd(), FromSlider(right));
  // The data span almost 30 days, so a third is about ten: the window should run from around 11 to
  // around 20 January. The bounds of the 8th and the 24th leave room for the width of the thumbs
  // and for whole pixels.
  EXPECT_GT(period.PeriodBegin(), time_from_string("2025-01-08 00:00:00"));
  EXPECT_LT(period.PeriodEnd(), time_from_string("2025-01-24 00:00:00"));
  // The slider keeps the span of the data.
  EXPECT_EQ(period.FirstDateTime(), time_from_string("2025-01-01 00:00:00"));
  EXPECT_EQ(period.LastDateTime(), time_from_string("2025-01-30 23:00:00"));

  // Everything above was read from the graph straight after the drags. The list and the pickers
  // are checked after the refresh that the drags bring about.
  ASSERT_TRUE(Refreshed());
  EXPECT_EQ(Item<QComboBox>(IDC_PERIOD_LIST)->currentText(), QStringLiteral("Specific Period"));
  EXPECT_EQ(FromPicker(Item<DateTimePickerControl>(IDC_START_DATE)->dateTime()), FromSlider(left));
  EXPECT_EQ(FromPicker(Item<DateTimePickerControl>(IDC_END_TIME)->dateTime()), FromSlider(right));
  double minimum = 0, maximum = 0;
  slider->GetMinMax(minimum, maximum);
  EXPECT_EQ(FromSlider(minimum), time_from_string("2025-01-01 00:00:00"));
  EXPECT_EQ(FromSlider(maximum), time_from_string("2025-01-30 23:00:00"));
}

TEST_F(ChartPanelTest, WithoutHistoryAllDataShowsTheCurrentTime) {
  // The clock is read on both sides of Open, because the refresh that fills the panel happens
  // inside it. Each time shown must lie between the two readings, however slow the machine is.
  const ptime before = LocalClockNow();
  Open({});
  const ptime after = LocalClockNow();
  ASSERT_EQ(TheGraph().GetPeriod()->TypeCode(), 0);
  // Only the display falls back to the current time. The period itself stays without a begin, so
  // the panel must not write its substitute into the graph.
  ASSERT_TRUE(TheGraph().GetPeriod()->PeriodBegin().is_not_a_date_time());
  for (int id : {IDC_START_DATE, IDC_START_TIME, IDC_END_DATE, IDC_END_TIME}) {
    const ptime shown = FromPicker(Item<DateTimePickerControl>(id)->dateTime());
    EXPECT_GE(shown, before) << id;
    EXPECT_LE(shown, after) << id;
  }
  // Track and thumbs go into one array, since with no data all four values have to be the current
  // time.
  double values[4] = {};
  Item<CRangeSlider>(IDC_SLIDER)->GetMinMax(values[0], values[1]);
  Item<CRangeSlider>(IDC_SLIDER)->GetRange(values[2], values[3]);
  for (double value : values) {
    EXPECT_GE(FromSlider(value), before);
    EXPECT_LE(FromSlider(value), after);
  }
  EXPECT_EQ(Item<QComboBox>(IDC_PERIOD_LIST)->currentText(), QStringLiteral("All Data"));
}

TEST_F(ChartPanelTest, TheSpecificPeriodWithTheStartAfterTheEndIsEmptyAtTheStart) {
  Open(Hourly("2025-01-01 00:00:00", 30));
  // The pickers as a refresh leaves them, the start later than the end.
  for (int id : {IDC_START_DATE, IDC_START_TIME})
    Item<DateTimePickerControl>(id)->SetValue(ToPicker("2025-01-20 12:30:00"));
  for (int id : {IDC_END_DATE, IDC_END_TIME})
    Item<DateTimePickerControl>(id)->SetValue(ToPicker("2025-01-10 08:00:00"));
  // Choosing this entry takes the window from the pickers. With a start on the 20th and an end on
  // the 10th, the end moves up to the start and the sides are not exchanged.
  Choose(Item<QComboBox>(IDC_PERIOD_LIST), kSpecificPeriod);
  const Period& period = *TheGraph().GetPeriod();
  EXPECT_EQ(period.TypeCode(), kSpecificPeriod);
  EXPECT_EQ(period.PeriodBegin(), time_from_string("2025-01-20 12:30:00"));
  EXPECT_EQ(period.PeriodEnd(), time_from_string("2025-01-20 12:30:00"));
  // The pickers show the new window at once.
  EXPECT_EQ(FromPicker(Item<DateTimePickerControl>(IDC_END_TIME)->dateTime()), time_from_string("2025-01-20 12:30:00"));
  ASSERT_TRUE(Refreshed());
  // The window is the single moment 12:30, and the records lie on full hours, so none falls into
  // it.
  EXPECT_TRUE(TheGraph().GetPeriod()->LeftAxisData()->Empty());

  // Other entries of the list: the kind of the entry.
  for (int type : {1, 6, 0}) {
    Choose(Item<QComboBox>(IDC_PERIOD_LIST), type);
    EXPECT_EQ(TheGraph().GetPeriod()->TypeCode(), type);
  }
}

TEST_F(ChartPanelTest, APickerMovesItsSideAndTheOtherSideFollowsWhenPassed) {
  Open(Hourly("2025-01-01 00:00:00", 30));
  // The cases build on each other, each starting from the window the one before left. The first
  // starts from all data, which is why its end is still the last record, 30 January 23:00.
  // Changing their order changes the expected values.
  const struct {
    int picker;
    const char* value;
    const char *begin, *end;
  } cases[] = {
      {IDC_START_DATE, "2025-01-05 00:00:00", "2025-01-05 00:00:00", "2025-01-30 23:00:00"},
      {IDC_END_TIME, "2025-01-07 06:00:00", "2025-01-05 00:00:00", "2025-01-07 06:00:00"},
      // The start passes the end: the end takes the start's value.
      {IDC_START_TIME, "2025-01-09 10:00:00", "2025-01-09 10:00:00", "2025-01-09 10:00:00"},
      {IDC_END_DATE, "2025-01-12 10:00:00", "2025-01-09 10:00:00", "2025-01-12 10:00:00"},
      // The end goes before the start: the start takes the end's value.
      {IDC_END_DATE, "2025-01-03 10:00:00", "2025-01-03 10:00:00", "2025-01-03 10:00:00"},
  };
  for (const auto& c : cases) {
    // Setting the value this way counts as an edit, unlike SetValue in the test above, which only
    // fills the picker: the period follows without any entry being chosen.
    Item<DateTimePickerControl>(c.picker)->setDateTime(ToPicker(c.value));
    const Period& period = *TheGraph().GetPeriod();
    EXPECT_EQ(period.TypeCode(), kSpecificPeriod) << c.picker;
    EXPECT_EQ(period.PeriodBegin(), time_from_string(c.begin)) << c.picker << " " << c.value;
    EXPECT_EQ(period.PeriodEnd(), time_from_string(c.end)) << c.picker << " " << c.value;
    // The refresh brings the pickers up to date with the new window before the next case moves one
    // of them.
    ASSERT_TRUE(Refreshed());
  }
}

// Under a zone with daylight saving the pickers keep the station's wall
// clock: the hour the local clock skips in spring and the one it shows
// twice in autumn are picked as they are.
class ChartPanelZoneTest : public ChartPanelTest {
 protected:
  // The zone must be in place before the page and its pickers are made. The C library reads TZ
  // again only on tzset, so setting the variable alone might not be enough.
  void SetUp() override {
    zone_.emplace("TZ", "Europe/Berlin");
    tzset();
    ChartPanelTest::SetUp();
  }
  // The page goes while the zone still holds. Then the old TZ returns, and the second tzset makes
  // it count for the tests that follow.
  void TearDown() override {
    ChartPanelTest::TearDown();
    zone_.reset();
    tzset();
  }
  std::optional<testsupport::ScopedEnv> zone_;
};

TEST_F(ChartPanelZoneTest, PickersKeepTheWallClockOnDaylightSavingDays) {
  // 250 days from 1 March reach to 5 November 2026, so both clock changes, on 29 March and 25
  // October, lie within the data.
  Open(Hourly("2026-03-01 00:00:00", 250));
  for (const char* time : {"2026-03-29 02:30:00", "2026-10-25 02:30:00"}) {
    Item<DateTimePickerControl>(IDC_START_TIME)->setDateTime(ToPicker(time));
    EXPECT_EQ(TheGraph().GetPeriod()->PeriodBegin(), time_from_string(time));
    ASSERT_TRUE(Refreshed());
    EXPECT_EQ(FromPicker(Item<DateTimePickerControl>(IDC_START_DATE)->dateTime()), time_from_string(time));
    EXPECT_EQ(Item<DateTimePickerControl>(IDC_START_TIME)->time(), QTime(2, 30));
  }
}

TEST_F(ChartPanelTest, SeveralChangesWithinTheDelayGiveOneChangedAfterTheLast) {
  Open(Hourly("2025-01-01 00:00:00", 3));
  QElapsedTimer sinceLast;
  // The order counts at the end: the limit's check box is clicked before its edit is typed into,
  // because a disabled edit takes no keys.
  const std::function<void()> changes[] = {
      [&] { Click(Item<QCheckBox>(IDC_SHOW_GRID)); },
      [&] { Click(Item<QCheckBox>(IDC_SHOW_LEGEND)); },
      [&] { Click(Item<QCheckBox>(kSensorRows[1].temperatureCheck)); },
      [&] { Choose(Item<QComboBox>(IDC_DATA_INTERVAL), 2); },
      [&] { Choose(Item<QComboBox>(IDC_BREAK_INTERVAL), 3); },
      [&] { Click(Item<QCheckBox>(IDC_LEFT_MIN_CHECK)); },
      [&] { Type(Item<QLineEdit>(IDC_LEFT_MIN), QStringLiteral("7")); },
  };
  for (const auto& change : changes) {
    // Guards the test itself. On a stalled machine the delay could run out between two changes and
    // give a second signal; this reports the slow run instead of a wrong count.
    if (sinceLast.isValid()) {
      ASSERT_LT(sinceLast.elapsed(), 450) << "the changes did not come within the delay";
    }
    change();
    sinceLast.start();
    EXPECT_TRUE(Panel().IsChangePending());
    // Runs the event loop for a moment, so that a timer which was wrongly not restarted, or had no
    // delay, gets its chance to fire.
    QTest::qWait(20);
  }
  EXPECT_EQ(changes_, 0);
  ASSERT_TRUE(WaitFor([&] { return changes_ == 1; }));
  // Shows that the delay runs from the last change. The six pauses before it take at least 120 ms,
  // so a delay of about 500 ms counted from the first change would end well below this bound.
  EXPECT_GE(sinceLast.elapsed(), 495);
  EXPECT_FALSE(Panel().IsChangePending());
  ASSERT_TRUE(Refreshed());
  // The refresh fills the panel again, and that must not send another signal, or page and panel
  // would keep each other busy.
  EXPECT_EQ(changes_, 1);
  // The lists were set by position: entry 2 of the data intervals is 60 minutes and entry 3 of the
  // break intervals is 180.
  EXPECT_EQ(TheGraph().DataInterval(), minutes(60));
  EXPECT_EQ(TheGraph().Tolerance(), minutes(180));
  EXPECT_EQ(TheGraph().LeftAxis().Minimum(), 7.0f);
}

TEST_F(ChartPanelTest, ChangesEqualToTheStoredValueGiveNone) {
  Open({});
  ASSERT_FALSE(TheGraph().IsModified());
  const struct {
    const char* what;
    std::function<void()> action;
  } cases[] = {
      {"the selected data interval", [&] { Choose(Item<QComboBox>(IDC_DATA_INTERVAL), 0); }},
      {"the selected break interval", [&] { Choose(Item<QComboBox>(IDC_BREAK_INTERVAL), 0); }},
      {"the automatic background", [&] { PickColor(IDC_BACKGROUND, CColorButton::kDefaultCell); }},
      {"the colour a line has", [&] { PickColor(kSensorRows[3].humidityColor, CColorButton::kDefaultCell); }},
      {"a limit that is not used", [&] { Item<QLineEdit>(IDC_LEFT_MIN)->setText(QStringLiteral("0")); }},
  };
  for (const auto& c : cases) {
    // Each action reaches a handler or an edit without changing a stored value. Both the graph's
    // modified flag and the waiting signal are checked, since either could be set without the
    // other.
    c.action();
    EXPECT_FALSE(TheGraph().IsModified()) << c.what;
    EXPECT_FALSE(Panel().IsChangePending()) << c.what;
  }
  EXPECT_EQ(changes_, 0);
  // A real change still counts.
  Click(Item<QCheckBox>(IDC_SHOW_GRID));
  // Proves that the zero above means something: the same page and counter do react once a value
  // differs.
  EXPECT_TRUE(Panel().IsChangePending());
  ASSERT_TRUE(WaitFor([&] { return changes_ == 1; }));
}

// The panel in the page's right column: 245 pixels with the splitter bar
// and a vertical scroll bar.
std::string FitProblems(CChartView& view) {
  // Collects every problem in one text instead of stopping at the first, so a failure shows the
  // whole state of a language and format. An empty result means that the panel fits.
  std::string problems;
  CChartPropertiesDlg& panel = view.PropertiesPanel();
  auto* scroll = qobject_cast<QScrollArea*>(view.Splitter()->widget(1));
  QWidget* viewport = scroll->viewport();
  if (scroll->horizontalScrollBar()->isVisible()) problems += "a horizontal scroll bar; ";
  // The vertical bar is expected, as it takes part of the column's width. Without it the controls
  // would have more room than in the tight case this check is for.
  if (!scroll->verticalScrollBar()->isVisible()) problems += "no vertical scroll bar; ";
  if (panel.minimumSizeHint().width() > viewport->width())
    problems +=
        "needs " + std::to_string(panel.minimumSizeHint().width()) + " of " + std::to_string(viewport->width()) + "; ";
  for (QWidget* control : panel.Controls()) {
    const std::string cut = testsupport::CutText(control);
    if (!cut.empty()) problems += cut + "; ";
    // Positions are taken relative to the viewport, whatever parent a control has. Only the right
    // edge is tested, since what lies below the visible part can be scrolled to.
    const QRect inViewport(control->mapTo(viewport, QPoint(0, 0)), control->size());
    // QRect::right is left + width - 1, so a control that starts at 0 and fills a viewport of 200
    // pixels has right 199 and passes; 200 would be one pixel too far.
    if (inViewport.right() >= viewport->width())
      problems += "control " + std::to_string(GetDlgCtrlID(control)) + " cut at the right; ";
  }
  // Each colour button right beside its check box, on its line.
  for (int channel = 0; channel < 9; ++channel) {
    const CChartPropertiesDlg::SensorControls& row = panel.Sensor(channel);
    for (auto [check, color] : {std::pair{row.temperatureCheck, row.temperatureColor.Control()},
                                std::pair{row.humidityCheck, row.humidityColor.Control()}}) {
      const QRect c = check->geometry(), b = color->geometry();
      // For a check box from 10 with width 60, right is 69, and a button at 72 gives a gap of 3.
      // Negative means that they overlap; more than 8 dialog units, or centres over 2 pixels apart
      // in height, means that the button has left its place.
      const int gap = b.left() - c.right();
      if (gap < 0 || gap > DluX(&panel, 8) || std::abs(c.center().y() - b.center().y()) > 2)
        problems += "colour " + std::to_string(GetDlgCtrlID(color)) + " not beside its check box; ";
    }
  }
  return problems;
}

TEST_F(ChartPanelTest, ThePanelFitsItsColumnInEveryLanguageAndFormat) {
  const LANGID languages[] = {1033, 1031, 1036, 2070};
  for (LANGID language : languages) {
    SCOPED_TRACE("language " + std::to_string(language));
    // Language and translations are set before the page is made, because the controls get their
    // texts when they are created.
    Options::SetLangID(language);
    LoadQtTranslations(language);
    refreshes_ = 0;
    Open({});
    // The 245 pixels include the splitter's bar, so the scroll area gets what is left beside it.
    ASSERT_EQ(Scroll()->width(), 245 - view_->Splitter()->handleWidth());
    // The row labels as a logger's names make them, the widest there are.
    const std::wstring names[] = {CMultiLangString(language, StringIds::IDS_INTERNAL_SENSOR), L"[8] - WWWWWWWWWW",
                                  CMultiLangString(language, StringIds::IDS_CHANNEL_NAME)};
    for (int dateFormat = 0; dateFormat < 5; ++dateFormat) {
      for (int timeFormat = 0; timeFormat < 2; ++timeFormat) {
        Options::SetDateFormat(dateFormat);
        Options::SetTimeFormat(timeFormat);
        // Called directly so that the pickers take the new date and time format without waiting
        // for a refresh. The long names are put into the labels afterwards, so that this call
        // cannot overwrite them.
        Panel().Update(model_);
        for (const std::wstring& name : names) {
          for (int channel = 0; channel < 9; ++channel) SetWindowText(Panel().Sensor(channel).label, name);
          // Handling one layout event can post others, to the parent for instance, so a single
          // round might measure a layout that is only half done.
          for (int round = 0; round < 3; ++round) QApplication::processEvents();
          const std::string problems = FitProblems(*view_);
          EXPECT_TRUE(problems.empty()) << "formats " << dateFormat << "/" << timeFormat << ": " << problems;
        }
      }
    }
    // Every list shows its whole longest entry.
    for (int id : {IDC_PERIOD_LIST, IDC_DATA_INTERVAL, IDC_BREAK_INTERVAL}) {
      QComboBox* list = Item<QComboBox>(id);
      EXPECT_GE(list->width(), list->sizeHint().width()) << id;
    }
    // Takes the page down in the same order as TearDown, so that the next language starts with a
    // new page and no current model.
    changed_.disconnect();
    view_.reset();
    SetCurrentModel(nullptr);
  }
}

// The desktop's own UI font may be wider than the one the panel's 245
// pixels were laid out for: the column then widens to what the panel needs.
TEST_F(ChartPanelTest, AWiderUiFontWidensTheColumnInsteadOfCuttingThePanel) {
  // The font belongs to the whole application and would carry over into later tests, so it is kept
  // here and put back after the loop.
  const QFont original = QApplication::font();
  for (const QFont& font : {QFont(QStringLiteral("DejaVu Sans"), 9), QFont(QStringLiteral("DejaVu Sans"), 11)}) {
    SCOPED_TRACE(font.toString().toStdString());
    QApplication::setFont(font);
    Open({});
    Options::SetDateFormat(0);
    Panel().Update(model_);
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    const std::string problems = FitProblems(*view_);
    EXPECT_TRUE(problems.empty()) << problems;
    // Only a lower bound: with a wide font the column may grow past 245 pixels, but it must not
    // become narrower.
    EXPECT_GE(Scroll()->width(), 245 - view_->Splitter()->handleWidth());
    // The chart keeps the rest of the page.
    const QList<int> sizes = view_->Splitter()->sizes();
    // The panel's extra width has to come out of the chart's share; the page itself does not grow.
    EXPECT_EQ(sizes[0] + sizes[1] + view_->Splitter()->handleWidth(), view_->width());
    SaveScreenshot(view_->grab().toImage(),
                   ("chart-page-panel-dejavu-" + std::to_string(font.pointSize()) + ".png").c_str());
    changed_.disconnect();
    view_.reset();
    SetCurrentModel(nullptr);
    refreshes_ = 0;
  }
  QApplication::setFont(original);
}

// Three weeks of ten-minute records on two channels.
std::vector<CHistoryDataSet> ThreeWeeks() {
  // There are 144 records a day, 3024 in all. The daily wave is highest at 0.625 of the day,
  // 15:00, and lowest at 03:00, and a slower one repeats every nine days. Humidity runs against
  // temperature and stays between 48 and 92 on channel 1, so no value leaves its valid range.
  std::vector<CHistoryDataSet> records;
  const ptime start = time_from_string("2025-06-02 00:00:00");
  constexpr double kPi = 3.14159265358979;
  for (int m = 0; m < 21 * 144; ++m) {
    const double day = (m % 144) / 144.0;
    const double daily = std::sin(2 * kPi * (day - 0.375));
    const double trend = 2.0 * std::sin(2 * kPi * m / (9.0 * 144));
    CHistoryDataSet record(start + minutes(10 * m));
    record.SetTemperature(0, static_cast<float>(std::round((22.0 + 0.8 * daily) * 10) / 10));
    record.SetHumidity(0, static_cast<float>(std::round(48.0 - 3.0 * daily)));
    record.SetTemperature(1, static_cast<float>(std::round((16.0 + 6.0 * daily + trend) * 10) / 10));
    record.SetHumidity(1, static_cast<float>(std::round(70.0 - 18.0 * daily - 2.0 * trend)));
    records.push_back(record);
  }
  return records;
}

TEST_F(ChartPanelTest, ScreenshotsOfThePageInThreeLanguages) {
  const std::vector<CHistoryDataSet> records = ThreeWeeks();
  // Done before Open, since CreatePage gives the page the size its host has at that moment; the
  // size check on the image depends on it.
  host_->resize(1280, 800);
  for (LANGID language : {LANGID(1033), LANGID(1031), LANGID(1036)}) {
    Options::SetLangID(language);
    LoadQtTranslations(language);
    refreshes_ = 0;
    Open(records);
    Graph& graph = TheGraph();
    for (int channel : {0, 1}) {
      graph.LeftAxis().Entry(channel).SetDisplayed(true);
      graph.RightAxis().Entry(channel).SetDisplayed(true);
    }
    // Records are ten minutes apart, well within the hour, so the lines are drawn without breaks.
    graph.SetTolerance(minutes(60));
    graph.Changed();
    ASSERT_TRUE(Refreshed());
    QApplication::processEvents();
    const QImage image = view_->grab().toImage();
    EXPECT_EQ(image.size(), QSize(1280, 800));
    SaveScreenshot(image, ("chart-page-panel-" + std::to_string(language) + ".png").c_str());
    // All of the panel, not only what the page shows of it at once.
    SaveScreenshot(Panel().grab().toImage(), ("chart-panel-" + std::to_string(language) + ".png").c_str());
    // The fit is checked here too, with real data and a page higher than the one in the other
    // tests.
    EXPECT_TRUE(FitProblems(*view_).empty()) << FitProblems(*view_);
    changed_.disconnect();
    view_.reset();
    SetCurrentModel(nullptr);
  }
}

}  // namespace
