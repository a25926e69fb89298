// The device overview: its columns by shown channels and dew point, the
// widths it keeps per logger, the alarm colours, where a double click opens
// the alarm event, the scroll rule, Delete, and model changes that come
// from other threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <thread>

#include "ColumnWidths.h"
#include "DeviceOverview.h"
#include "Options.h"
#include "Property.h"
#include "RegisteredMessages.h"
#include "ViewTestSupport.h"

namespace {

using namespace ViewTest;

// Drives overview pages through Qt events and window messages and checks what their header, item
// model and painted pixels then show. A test loads records into a model, hands it to the list with
// ModelChanged or SetCurrentModel, acts as a user or a worker thread would, and reads the outcome
// back from the list, the model or the database. Data columns number 29 fixed places (number,
// time, then three for each of nine channels), while list columns number just those on show;
// Columns() translates between the two. DestroyWindow matters to the tests of storage and signals,
// because closing saves the widths and disconnects.
int Ones(const QWidget& widget, int count) {
  return QFontMetrics(widget.font()).horizontalAdvance(QString(count, QLatin1Char('1')));
}

// The blob starts out empty and what GetBinary returns is not looked at, so a value that was never
// stored reads as an empty vector. Key 0 is the one under which these tests find the widths of a
// closed page.
std::vector<unsigned char> StoredWidths(const boost::shared_ptr<Database>& db) {
  std::vector<unsigned char> blob;
  Property(db).GetBinary(DeviceOverviewColumnsKey(0), blob);
  return blob;
}

// Tests that need only columns or cell data construct the container directly. Those that need
// geometry, painting, mouse input or delivered messages go through MakePage.
class DeviceOverviewTest : public ViewFixture {
 protected:
  // A page as the main frame makes it: created, sized, shown.
  std::unique_ptr<CDeviceOverviewContainer> MakePage(bool dewpoint, QSize size = QSize(900, 320)) {
    auto page = std::make_unique<CDeviceOverviewContainer>(dewpoint);
    EXPECT_TRUE(page->CreateWindowMessages());
    page->resize(size);
    page->show();
    // Handles the pending show and resize events now, so that cell positions and the rows per page
    // are settled before a test asks for them.
    QApplication::processEvents();
    return page;
  }
};

// --- columns -------------------------------------------------------------------

TEST_F(DeviceOverviewTest, ColumnsFollowTheShownChannelsAndTheDewPoint) {
  // dataColumns[i] is the data column expected at list column i. The block of a channel begins at
  // 2 + 3 * channel with temperature, humidity and dew point in that order: channel 2 has 8, 9 and
  // 10, channel 5 has 17, 18 and 19.
  struct Case {
    bool dewpoint;
    LANGID language;
    const char* titles;
    std::vector<int> dataColumns;
  };
  const Case cases[] = {
      {false, 1033, "Nr;Date & Time;TI;RHI;T2;RH2;T5;RH5", {0, 1, 2, 3, 8, 9, 17, 18}},
      {true, 1033, "Nr;Date & Time;TI;RHI;DEWI;T2;RH2;DEW2;T5;RH5;DEW5", {0, 1, 2, 3, 4, 8, 9, 10, 17, 18, 19}},
      {false, 1031, "Nr;Datum & Zeit;TI;LFI;T2;LF2;T5;LF5", {0, 1, 2, 3, 8, 9, 17, 18}},
  };
  // Channel 0 is not asked for, yet TI and RHI are expected in each case: its columns are there
  // whichever others are chosen.
  ShowChannels({2, 5});
  auto model = LoadModel(Readings(0, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.titles);
    Options::SetLangID(c.language);
    CDeviceOverviewContainer page(c.dewpoint);
    CDeviceOverview& overview = page.GetOverview();
    overview.ModelChanged(model);
    EXPECT_EQ(Titles(overview).join(QLatin1Char(';')), QString::fromLatin1(c.titles));
    // left leads from list to data column, right leads back. The size is asserted first because
    // at() throws on a missing key.
    const auto& map = overview.Columns();
    ASSERT_EQ(map.size(), c.dataColumns.size());
    for (std::size_t list = 0; list < c.dataColumns.size(); ++list) {
      EXPECT_EQ(map.left.at(static_cast<int>(list)), c.dataColumns[list]);
      EXPECT_EQ(map.right.at(c.dataColumns[list]), static_cast<int>(list));
    }
    // Data column 5 is 2 + 3 * 1. A hidden column has no entry at all, so code that may meet one
    // has to use count or find before at.
    EXPECT_EQ(map.right.count(5), 0u);  // T1 is not shown
    EXPECT_EQ(overview.Items().ItemCount(), 3);
  }
  Options::SetLangID(1033);
}

TEST_F(DeviceOverviewTest, DataColumnsNameTheirChannelAndKind) {
  // The inverse of the column formula: 17 - 2 = 15 is channel 5 with remainder 0, and 28 - 2 = 26
  // is channel 8 with remainder 2. The remainder is the kind, and the type is the kind plus 2.
  struct Case {
    int dataColumn, type;
    unsigned channel;
    int kind;
  };
  for (const Case& c : {Case{2, 2, 0, 0}, Case{3, 3, 0, 1}, Case{4, 4, 0, 2}, Case{17, 2, 5, 0}, Case{28, 4, 8, 2}}) {
    EXPECT_EQ(CDeviceOverview::ColumnDataType(c.dataColumn), c.type) << c.dataColumn;
    EXPECT_EQ(CDeviceOverview::ColumnChannel(c.dataColumn), c.channel) << c.dataColumn;
    EXPECT_EQ(CDeviceOverview::ColumnValueType(c.dataColumn), c.kind) << c.dataColumn;
  }
  // Number and time belong to no channel, so they are asked for their type alone.
  EXPECT_EQ(CDeviceOverview::ColumnDataType(0), 0);
  EXPECT_EQ(CDeviceOverview::ColumnDataType(1), 1);
}

// --- widths ------------------------------------------------------------------

TEST_F(DeviceOverviewTest, WidthsAreKeptPerLoggerAndSurviveTheDewPointSwitch) {
  ShowChannels({2, 5});
  auto model = LoadModel(Readings(0, 3));
  // Taken before the resize, as the base that both later comparisons need.
  std::vector<int> defaults;
  {
    auto page = MakePage(false);
    CDeviceOverview& overview = page->GetOverview();
    overview.ModelChanged(model);
    defaults = overview.ColumnWidths();
    ASSERT_EQ(defaults.size(), 29u);
    for (int data = 0; data < 29; ++data) {
      // Default widths are measured in digits of the list's own font: 9 for the number, 18 for the
      // time, 8 for a dew point, 6 for a temperature or humidity. Data column 10 gives (10 - 2) %
      // 3 = 2 and so 8 digits; data column 8 gives 0 and so 6.
      const int ones = data == 0 ? 9 : data == 1 ? 18 : (data - 2) % 3 == 2 ? 8 : 6;
      EXPECT_EQ(defaults[static_cast<std::size_t>(data)], Ones(overview, ones)) << data;
    }
    // The user widens T2 (list column 4); closing the page stores the widths.
    overview.Header()->resizeSection(4, 97);
    page->DestroyWindow();
  }
  const std::vector<int> stored = ColumnWidthsFromBlob(StoredWidths(db_), 29);
  ASSERT_EQ(stored.size(), 29u);
  std::vector<int> expected = defaults;
  // The blob is indexed by data column and holds the hidden columns too. T2 was list column 4 on
  // that page, but its width belongs at 8.
  expected[8] = 97;
  EXPECT_EQ(stored, expected);

  // The page made anew with the dew point shown.
  auto page = MakePage(true);
  CDeviceOverview& overview = page->GetOverview();
  overview.ModelChanged(model);
  // With the dew point shown, T2 moves from list column 4 to 5, and its width follows because it
  // was stored by data column. DEW2 was hidden when the widths were saved and comes back with its
  // default.
  const int t2 = overview.Columns().right.at(8);
  const int dew2 = overview.Columns().right.at(10);
  EXPECT_EQ(overview.Header()->sectionSize(t2), 97);
  EXPECT_EQ(overview.Header()->sectionSize(dew2), defaults[10]);
}

TEST_F(DeviceOverviewTest, AStoredValueOfAnotherLengthGivesTheDefaultsForAllColumns) {
  auto model = LoadModel(Readings(0, 3));
  // Widths from 40 to 68, a different one for each column, so that values shifted by a place would
  // not pass.
  std::vector<int> given(29);
  for (int i = 0; i < 29; ++i) given[static_cast<std::size_t>(i)] = 40 + i;
  struct Case {
    std::size_t bytes;
    bool taken;
  };
  // 29 widths of 4 bytes make 116. The lengths 20, 112 and 120 are whole numbers of widths as well
  // (5, 28 and 30), but the count has to match exactly: even with 28 good widths in the blob, no
  // column takes its own.
  for (const Case c : {Case{116, true}, Case{20, false}, Case{112, false}, Case{120, false}, Case{0, false}}) {
    SCOPED_TRACE(c.bytes);
    std::vector<unsigned char> blob = ColumnWidthsToBlob(given);
    // Cuts the blob off at the end or pads it with 0x11 bytes, so the widths that remain at the
    // front are still the given ones.
    blob.resize(c.bytes, 0x11);
    Property(db_).SetBinary(DeviceOverviewColumnsKey(0), blob);
    CDeviceOverviewContainer page(false);
    CDeviceOverview& overview = page.GetOverview();
    overview.ModelChanged(model);
    std::vector<int> defaults;
    for (int data = 0; data < 29; ++data) defaults.push_back(overview.DefaultColumnWidth(data));
    // ColumnWidths returns the stored number itself, 41 for the time column, even where the header
    // has to show more.
    EXPECT_EQ(overview.ColumnWidths(), c.taken ? given : defaults);
    // A stored width narrower than its title gives way to the title.
    EXPECT_EQ(overview.Header()->sectionSize(1),
              std::max(c.taken ? given[1] : defaults[1], overview.Header()->sectionSizeHint(1)));
    EXPECT_EQ(overview.Header()->sectionSize(2), c.taken ? given[2] : defaults[2]);
  }
}

TEST(ColumnWidthBlobs, AreLittleEndianSigned32BitValuesOfExactlyTheCount) {
  // Picked for byte order and sign: 300 is 0x012C and is stored as 2C 01 00 00, -2 as FE FF FF FF,
  // and 0x01020304 with its low byte first as 04 03 02 01.
  const std::vector<int> widths = {1, 300, -2, 0x01020304, 65};
  const std::vector<unsigned char> blob = ColumnWidthsToBlob(widths);
  ASSERT_EQ(blob.size(), 20u);
  EXPECT_EQ(std::vector<unsigned char>(blob.begin(), blob.begin() + 8),
            (std::vector<unsigned char>{1, 0, 0, 0, 0x2C, 0x01, 0, 0}));
  EXPECT_EQ(std::vector<unsigned char>(blob.begin() + 8, blob.begin() + 16),
            (std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
  EXPECT_EQ(ColumnWidthsFromBlob(blob, 5), widths);
  // A count that does not fit gives an empty vector in both directions: 20 bytes read as 29
  // widths, and 116 bytes read as 5.
  EXPECT_TRUE(ColumnWidthsFromBlob(blob, 29).empty());
  EXPECT_TRUE(ColumnWidthsFromBlob(ColumnWidthsToBlob(std::vector<int>(29, 50)), 5).empty());
  EXPECT_EQ(ColumnWidthsFromBlob(ColumnWidthsToBlob(std::vector<int>(29, 50)), 29), std::vector<int>(29, 50));
}

TEST_F(DeviceOverviewTest, WithoutAValidLoggerNothingIsReadOrStored) {
  auto model = LoadModel(Readings(0, 3));
  // Has to come before ModelChanged, because the list would otherwise meet a valid logger first.
  model->CurrentDevice().SetProductionID(Device::INVALID_DEVICE_ID);
  {
    auto page = MakePage(false);
    page->GetOverview().ModelChanged(model);
    // The list still has a full set of widths to work with; it is just the database that is left
    // alone.
    EXPECT_EQ(page->GetOverview().ColumnWidths().size(), 29u);
    page->DestroyWindow();
  }
  EXPECT_TRUE(StoredWidths(db_).empty());
  // No model: an empty list.
  CDeviceOverviewContainer page(false);
  // A null model is an allowed argument and stands for no logger, so the list must not follow the
  // pointer.
  page.GetOverview().ModelChanged(boost::shared_ptr<Model>());
  EXPECT_EQ(page.GetOverview().Items().ItemCount(), 0);
}

// --- alarm colours -----------------------------------------------------------

class AlarmColours : public DeviceOverviewTest {
 protected:
  // Row 0 plain; rows 1 to 3 with an alarm on channel 3: row 1 its event has
  // a temperature alarm, row 2 a humidity alarm, row 3 has no event.
  boost::shared_ptr<Model> AlarmModel() {
    ShowChannels({3});
    std::vector<CHistoryDataSet> records = Readings(0, 6);
    // Bit n of the flags belongs to channel n, so 1u << 3 flags channel 3.
    for (int row : {1, 2, 3}) records[static_cast<std::size_t>(row)].SetAlarmFlags(std::bitset<9>(1u << 3));
    // The events lie at minutes 1 and 2, the times of rows 1 and 2. The flag of row 3 is left
    // without a partner on purpose.
    return LoadModel(records, {AlarmAt(1, 3, 1), AlarmAt(2, 3, 8)});
  }
  // An invalid variant casts to a default brush, which is black, so a missing colour cannot pass
  // for one of the reds or for white.
  static QColor Colour(const VirtualTableView& view, int row, int column, int role) {
    return qvariant_cast<QBrush>(view.model()->index(row, column).data(role)).color();
  }
};

TEST_F(AlarmColours, RowsOfAlarmsAreDarkRedWithWhiteTextAndTheValueInAlarmLightRed) {
  auto model = AlarmModel();
  auto page = MakePage(true);
  CDeviceOverview& overview = page->GetOverview();
  overview.ModelChanged(model);
  ASSERT_EQ(Titles(overview).join(QLatin1Char(';')), QStringLiteral("Nr;Date & Time;TI;RHI;DEWI;T3;RH3;DEW3"));
  const QColor dark(128, 32, 32), darker(112, 32, 32), white(255, 255, 255), light(255, 80, 80);

  for (int column = 0; column < 8; ++column) {
    // A plain row answers with invalid variants, not with ordinary colours, which leaves its look
    // to the palette.
    EXPECT_FALSE(overview.model()->index(0, column).data(Qt::BackgroundRole).isValid()) << column;
    EXPECT_FALSE(overview.model()->index(0, column).data(Qt::ForegroundRole).isValid()) << column;
    for (int row : {1, 2, 3}) {
      EXPECT_EQ(Colour(overview, row, column, Qt::BackgroundRole), dark) << row << "/" << column;
      EXPECT_EQ(Colour(overview, row, column, SelectedBackgroundRole), darker) << row << "/" << column;
    }
  }
  struct Text {
    int row, column;
    QColor colour;
  };
  // Columns 5, 6 and 7 are T3, RH3 and DEW3. The event decides which value stands out: T3 in row
  // 1, RH3 in row 2. Row 3 is flagged but has no event to name the kind, so its values stay white.
  const Text texts[] = {{1, 0, white}, {1, 1, white}, {1, 2, white}, {1, 5, light}, {1, 6, white}, {1, 7, white},
                        {2, 5, white}, {2, 6, light}, {2, 7, white}, {3, 5, white}, {3, 6, white}};
  for (const Text& t : texts)
    EXPECT_EQ(Colour(overview, t.row, t.column, Qt::ForegroundRole), t.colour) << t.row << "/" << t.column;

  // What is painted: the selected alarm row has its own darker red and no
  // highlight; a selected plain row is highlighted as usual.
  overview.selectionModel()->select(overview.model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  overview.selectionModel()->select(overview.model()->index(4, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QApplication::processEvents();
  // The viewport is grabbed, not the page, because visualRect answers in viewport coordinates.
  const QImage image = overview.viewport()->grab().toImage();
  for (int column = 0; column < 8; ++column) {
    EXPECT_EQ(image.pixelColor(EmptyPartOf(overview, 1, column)), dark) << column;
    EXPECT_EQ(image.pixelColor(EmptyPartOf(overview, 2, column)), darker) << column;
    EXPECT_NE(image.pixelColor(EmptyPartOf(overview, 0, column)), dark) << column;
    EXPECT_EQ(image.pixelColor(EmptyPartOf(overview, 4, column)), overview.palette().color(QPalette::Highlight))
        << column;
  }
  auto cell = [&](int row, int column) { return overview.visualRect(overview.model()->index(row, column)); };
  EXPECT_TRUE(HasLightRedText(image, cell(1, 5)));
  EXPECT_FALSE(HasLightRedText(image, cell(1, 6)));
  EXPECT_TRUE(HasWhiteText(image, cell(1, 6)));
  // Row 2 is selected, and its humidity still keeps the light red instead of taking the colour of
  // selected text.
  EXPECT_TRUE(HasLightRedText(image, cell(2, 6)));
  EXPECT_FALSE(HasLightRedText(image, cell(2, 5)));
  EXPECT_FALSE(HasLightRedText(image, cell(3, 5)));
  EXPECT_FALSE(HasLightRedText(image, cell(1, 2)));
}

// --- double click ------------------------------------------------------------

TEST_F(AlarmColours, DoubleClickOpensTheEventOnlyOnAChannelCellOfItsAlarm) {
  auto model = AlarmModel();
  auto page = MakePage(true);
  CDeviceOverview& overview = page->GetOverview();
  overview.ModelChanged(model);
  struct Case {
    int row, column;
    int eventMinute;  // -1: nothing opens
  };
  // The kind of alarm does not matter here, unlike for the text colour: row 1 has a temperature
  // alarm, yet RH3 and DEW3 open its event too.
  const Case cases[] = {
      {1, 0, -1},                                               // number of an alarm row
      {1, 1, -1},                                               // time of an alarm row
      {1, 2, -1},                                               // TI: channel 0 has no alarm
      {1, 5, 1},  {1, 6, 1}, {1, 7, 1}, {2, 5, 2}, {3, 5, -1},  // alarm flag without an event
      {0, 5, -1},                                               // no alarm
  };
  for (const Case& c : cases) {
    DialogStandIn dialogs;
    const QPoint at = overview.visualRect(overview.model()->index(c.row, c.column)).center();
    DoubleClick(overview.viewport(), at);
    if (c.eventMinute < 0) {
      EXPECT_TRUE(dialogs.shown.empty()) << c.row << "/" << c.column;
      continue;
    }
    // Asserted, because shown[0] below would be out of range if nothing had opened.
    ASSERT_EQ(dialogs.shown.size(), 1u) << c.row << "/" << c.column;
    EXPECT_EQ(dialogs.shown[0].Timestamp(), At(c.eventMinute));
    EXPECT_EQ(dialogs.shown[0].Channel(), 3);
  }
}

// --- following the model -----------------------------------------------------

TEST_F(DeviceOverviewTest, NewRecordsScrollToTheEndOnlyWhileItIsInSight) {
  auto model = LoadModel(Readings(0, 200));
  auto page = MakePage(false, QSize(700, 300));
  CDeviceOverview& overview = page->GetOverview();
  overview.ModelChanged(model);
  // The spies start after the model was taken over, so the first filling of the list is not
  // counted.
  QSignalSpy resets(&overview.Items(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(&overview.Items(), &QAbstractItemModel::rowsInserted);
  auto lastRowInSight = [&] {
    const int last = overview.Items().ItemCount() - 1;
    return overview.TopRow() <= last && last < overview.TopRow() + overview.RowsPerPage();
  };
  ASSERT_TRUE(lastRowInSight());
  // The list has to be longer than a page. Otherwise its last row would be in sight at any scroll
  // position and the checks below would prove nothing.
  ASSERT_GT(overview.TopRow(), 0);

  std::vector<CHistoryDataSet> more = Readings(200, 5), none;
  std::vector<CAlarmEvent> noEvents;
  model->MergeNewData(more, none, noEvents);
  EXPECT_EQ(overview.Items().ItemCount(), 205);
  EXPECT_TRUE(lastRowInSight());

  // The user looks at older rows: they stay where they are.
  overview.verticalScrollBar()->setValue(10);
  more = Readings(205, 5);
  model->MergeNewData(more, none, noEvents);
  EXPECT_EQ(overview.Items().ItemCount(), 210);
  EXPECT_EQ(overview.TopRow(), 10);

  // One row short of the end still counts as the end.
  overview.verticalScrollBar()->setValue(210 - overview.RowsPerPage() - 1);
  more = Readings(210, 3);
  model->MergeNewData(more, none, noEvents);
  EXPECT_TRUE(lastRowInSight());

  // Three merges give three inserts, one for each block and not one for each record. A reset would
  // also make the selection model drop its selection.
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserts.count(), 3);
}

TEST_F(DeviceOverviewTest, FewerRowsKeepTheColumnsAndShowTheRecordsThatAreLeft) {
  std::vector<CHistoryDataSet> records = Readings(0, 100);
  // Bit 0 flags channel 0; the filter below keeps a record for its flag, as no alarm events are
  // loaded here.
  for (int row : {10, 20, 30}) records[static_cast<std::size_t>(row)].SetAlarmFlags(std::bitset<9>(1u));
  auto model = LoadModel(records);
  auto page = MakePage(false);
  CDeviceOverview& overview = page->GetOverview();
  overview.ModelChanged(model);
  overview.Header()->resizeSection(3, 88);
  QSignalSpy resets(&overview.Items(), &QAbstractItemModel::modelReset);

  model->SetAlarmEventsOnly(true);
  EXPECT_EQ(overview.Items().ItemCount(), 3);
  // The list shrinks without a reset, and the width set by hand stays.
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(overview.Header()->sectionSize(3), 88);
  EXPECT_EQ(overview.model()->index(0, 1).data().toString(), QStringLiteral("01.02.2010 10:10"));
  EXPECT_EQ(overview.model()->index(2, 1).data().toString(), QStringLiteral("01.02.2010 10:30"));
  EXPECT_FALSE(overview.model()->index(3, 1).isValid());

  model->SetAlarmEventsOnly(false);
  EXPECT_EQ(overview.Items().ItemCount(), 100);
  // A row is a position in what the model shows at the moment, not a fixed record: row 2 was the
  // reading of 10:30 under the filter and is that of 10:02 without it.
  EXPECT_EQ(overview.model()->index(2, 1).data().toString(), QStringLiteral("01.02.2010 10:02"));
}

TEST_F(DeviceOverviewTest, CellsFollowTheDisplayFormatsOfTheOptions) {
  auto model = LoadModel({Reading(0)});
  auto page = MakePage(false);
  CDeviceOverview& overview = page->GetOverview();
  overview.ModelChanged(model);
  auto text = [&](int column) { return overview.model()->index(0, column).data().toString(); };
  EXPECT_EQ(text(1), QStringLiteral("01.02.2010 10:00"));
  EXPECT_EQ(text(2), QStringLiteral("18.0"));
  Options::SetDateFormat(4);
  Options::SetTimeFormat(1);
  Options::SetTemperatureFormat(1);
  // Tells the open page that the formats have changed. The cells are read straight afterwards,
  // with no turn of the event loop between.
  SendMessageToDescendants(page.get(), UWM_UPDATEVIEW_MSG, UPDATEVIEW_FORMATS);
  EXPECT_EQ(text(1), QStringLiteral("2010-02-01 10:00 AM"));
  // 18.0 * 9 / 5 + 32 = 64.4. The humidity in the next column has no part in the temperature
  // format.
  EXPECT_EQ(text(2), QStringLiteral("64.4"));
  EXPECT_EQ(text(3), QStringLiteral("40"));
  // Options outlives the page, so the formats are set to 0 again before the test ends.
  Options::SetDateFormat(0);
  Options::SetTimeFormat(0);
  Options::SetTemperatureFormat(0);
}

TEST_F(DeviceOverviewTest, ChangesFromWorkerThreadsReachTheListBeforeTheWorkerGoesOn) {
  auto model = LoadModel(Readings(0, 20));
  auto page = MakePage(false);
  CDeviceOverview& overview = page->GetOverview();

  // The loader's thread makes the model current.
  std::atomic<bool> done{false};
  std::thread loader([&] {
    SetCurrentModel(model);
    done = true;
  });
  // The event loop has to turn here before the join. The worker waits for this thread to take the
  // change, so joining at once would leave the two waiting for each other.
  ProcessUntil([&] { return done.load(); });
  loader.join();
  EXPECT_EQ(overview.CurrentModel(), model);
  EXPECT_EQ(overview.Items().ItemCount(), 20);
  // No channels were chosen in this test, so all nine show, with two columns each while the dew
  // point is off: 2 + 18 = 20.
  EXPECT_EQ(overview.model()->columnCount(), 2 + 2 * 9);

  // The hardware worker merges: its Changed waits until the list has taken
  // the new count, so the count is there as soon as the worker is done,
  // without another turn of the event loop.
  done = false;
  std::thread worker([&] {
    std::vector<CHistoryDataSet> more = Readings(20, 7), none;
    std::vector<CAlarmEvent> events;
    model->MergeNewData(more, none, events);
    done = true;
  });
  ProcessUntil([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(overview.Items().ItemCount(), 27);
}

// The frame holds the tab view's drawing while it switches loggers, and
// records saved meanwhile reach the list: once the frame draws again, so
// does the list, which must not go on showing what it drew before.
TEST_F(DeviceOverviewTest, DrawingHeldAroundTheListComesBackWithItsHolder) {
  auto model = LoadModel(Readings(0, 20));
  auto page = MakePage(false);
  CDeviceOverview& overview = page->GetOverview();
  overview.ModelChanged(model);
  // Switching a parent's updates off switches them off for its children too, which is how the hold
  // reaches the list.
  page->setUpdatesEnabled(false);
  std::vector<CHistoryDataSet> more = Readings(20, 5), none;
  std::vector<CAlarmEvent> events;
  model->MergeNewData(more, none, events);
  EXPECT_EQ(overview.Items().ItemCount(), 25);
  // The merge changes the row count, but it must not switch drawing on again while the page still
  // holds it.
  EXPECT_FALSE(overview.updatesEnabled());
  page->setUpdatesEnabled(true);
  // Qt does not enable a child again whose own updates were switched off explicitly. This
  // therefore also shows that the merge left no such hold on the list or its viewport.
  EXPECT_TRUE(overview.updatesEnabled());
  EXPECT_TRUE(overview.viewport()->updatesEnabled());
}

TEST_F(DeviceOverviewTest, DestroyingThePageDisconnectsFromBothSignals) {
  auto model = LoadModel(Readings(0, 5));
  // Other slots may already be connected to the shared holder, so the counts are compared with
  // this one and not with zero.
  const std::size_t before = CurrentModelHolder::Instance().modelChanged.num_slots();
  auto page = MakePage(false);
  page->GetOverview().ModelChanged(model);
  EXPECT_EQ(CurrentModelHolder::Instance().modelChanged.num_slots(), before + 1);
  EXPECT_EQ(model->Changed.num_slots(), 1u);
  page->DestroyWindow();
  // The page object is still alive here: it is DestroyWindow that disconnects, not the destructor.
  EXPECT_EQ(CurrentModelHolder::Instance().modelChanged.num_slots(), before);
  EXPECT_EQ(model->Changed.num_slots(), 0u);
}

// --- delete ------------------------------------------------------------------

TEST_F(DeviceOverviewTest, DeleteRemovesExactlyTheSelectedRecordsAfterConfirming) {
  auto model = LoadModel(Readings(0, 10));
  auto page = MakePage(false);
  CDeviceOverview& overview = page->GetOverview();
  overview.ModelChanged(model);
  auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
    QTest::mouseClick(overview.viewport(), Qt::LeftButton, modifiers,
                      overview.visualRect(overview.model()->index(row, 1)).center());
  };
  // Reads the timestamps from the model, not from the list, so that it shows which records are
  // left and not just how many.
  auto times = [&] {
    std::vector<ptime> out;
    for (unsigned i = 0; i < model->HistoryCount(); ++i) out.push_back(model->History(i).Timestamp());
    return out;
  };

  {
    // Nothing selected: nothing asked.
    DialogStandIn dialogs;
    overview.DeselectAll();
    SendMessageToDescendants(page.get(), WM_COMMAND, ID_DELETE_DATASETS);
    EXPECT_EQ(dialogs.asked, 0);
  }
  // The plain click starts a new selection; the clicks with Control add to it.
  click(2, Qt::NoModifier);
  click(5, Qt::ControlModifier);
  click(7, Qt::ControlModifier);
  ASSERT_EQ(overview.GetSelectedCount(), 3);
  {
    // Not confirmed: nothing deleted.
    DialogStandIn dialogs;
    dialogs.answer = IDCANCEL;
    SendMessageToDescendants(page.get(), WM_COMMAND, ID_DELETE_DATASETS);
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_EQ(model->HistoryCount(), 10u);
    // After a refusal the selection stays, so the same three rows can be deleted next without
    // being chosen again.
    EXPECT_EQ(overview.GetSelectedCount(), 3);
  }
  {
    DialogStandIn dialogs;
    SendMessageToDescendants(page.get(), WM_COMMAND, ID_DELETE_DATASETS);
    EXPECT_EQ(dialogs.asked, 1);
  }
  std::vector<ptime> expected;
  // Minutes 2, 5 and 7 must be gone. Removing rows 2, 5 and 7 one after another from the front
  // would take minutes 2, 6 and 9 instead, because the later rows move up each time.
  for (int minute : {0, 1, 3, 4, 6, 8, 9}) expected.push_back(At(minute));
  EXPECT_EQ(times(), expected);
  EXPECT_EQ(overview.Items().ItemCount(), 7);
  EXPECT_EQ(overview.GetSelectedCount(), 0);
  // The deletion has to reach the history file as well as the records in memory.
  EXPECT_EQ(ReadHistoryFile(HistoryPath()).size(), 7u);
  EXPECT_NE(Log().find("Deleted 3 datasets in "), std::string::npos) << Log();
}

// --- header ------------------------------------------------------------------

TEST_F(DeviceOverviewTest, HeaderClicksDoNothingAndColumnsResizeButDoNotMove) {
  auto model = LoadModel(Readings(0, 10));
  auto page = MakePage(false);
  CDeviceOverview& overview = page->GetOverview();
  overview.ModelChanged(model);
  QHeaderView* header = overview.Header();
  overview.selectionModel()->select(overview.model()->index(3, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const int column = 2;
  // sectionViewportPosition allows for horizontal scrolling, so it fits the events sent to the
  // header's viewport.
  const int middle = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  const QPoint y(0, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(middle, y.y()));
  // The row selected before is still the selection: the click on a title neither selects the
  // column nor clears the row.
  EXPECT_EQ(overview.GetSelectedCount(), 1);
  EXPECT_EQ(overview.SelectedRows(), std::vector<unsigned>{3});

  // Dragging a title does not move the column.
  SendMouse(header->viewport(), QEvent::MouseButtonPress, QPoint(middle, y.y()), Qt::LeftButton, Qt::LeftButton);
  // A move names no button of its own and gives the held one in the last argument; without that
  // the header would not see a drag.
  SendMouse(header->viewport(), QEvent::MouseMove, QPoint(middle + 150, y.y()), Qt::NoButton, Qt::LeftButton);
  SendMouse(header->viewport(), QEvent::MouseButtonRelease, QPoint(middle + 150, y.y()), Qt::LeftButton, Qt::NoButton);
  for (int i = 0; i < header->count(); ++i) EXPECT_EQ(header->logicalIndex(i), i);

  // Dragging a divider resizes.
  const int edge = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
  const int before = header->sectionSize(column);
  SendMouse(header->viewport(), QEvent::MouseButtonPress, QPoint(edge, y.y()), Qt::LeftButton, Qt::LeftButton);
  SendMouse(header->viewport(), QEvent::MouseMove, QPoint(edge + 30, y.y()), Qt::NoButton, Qt::LeftButton);
  SendMouse(header->viewport(), QEvent::MouseButtonRelease, QPoint(edge + 30, y.y()), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(header->sectionSize(column), before + 30);
}

}  // namespace
