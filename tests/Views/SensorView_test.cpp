// The sensor page: its list's columns and widths, the page channel's alarm
// colours, double clicks, the column-width signal, the splitter, and the
// list's commands reaching it through the page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTest>
#include <algorithm>
#include <cstddef>

#include "Options.h"
#include "RegisteredMessages.h"
#include "SensorView.h"
#include "ViewTestSupport.h"

namespace {

using namespace ViewTest;

// Checks sensor pages, each made for one channel, by way of their list, splitter and signals. A
// page gets its five columns only once the event loop has turned after CreateWindowMessages, so
// MakePage waits for them before it hands the page over. Models then usually arrive through
// SetCurrentModel, which reaches each open page, and the tests read colours, opened events, widths
// or remaining records back. DialogStandIn takes the place of the dialogs and records what would
// have been shown or asked.
int TextWidth(const QWidget& widget, const QString& text) {
  return QFontMetrics(widget.font()).horizontalAdvance(text);
}

class SensorViewTest : public ViewFixture {
 protected:
  std::unique_ptr<CSensorView> MakePage(int channel, QSize size = QSize(1000, 320)) {
    auto page = std::make_unique<CSensorView>(NoHardware(), channel);
    EXPECT_TRUE(page->CreateWindowMessages());
    page->resize(size);
    page->show();
    // Without this wait a test would work on a list with no columns, where cell positions and
    // header sections do not exist yet.
    EXPECT_TRUE(ProcessUntil([&] { return page->GetDataView().model()->columnCount() == 5; }));
    return page;
  }

  // Row 0: alarm on channel 2, its event a low temperature; row 1: alarm
  // on channel 4 without an event; row 2 plain; row 3: alarm on channel 2
  // without an event.
  boost::shared_ptr<Model> AlarmModel() {
    // The flag bits are numbered by channel, and the single event lies at minute 0, the time of
    // row 0. Row 3 has the same flag as row 0, so the two differ just in having an event.
    std::vector<CHistoryDataSet> records = Readings(0, 4);
    records[0].SetAlarmFlags(std::bitset<9>(1u << 2));
    records[1].SetAlarmFlags(std::bitset<9>(1u << 4));
    records[3].SetAlarmFlags(std::bitset<9>(1u << 2));
    return LoadModel(records, {AlarmAt(0, 2, 2)});
  }
};

TEST_F(SensorViewTest, ColumnsComeWithTheirTitlesAndDefaultWidthsAfterCreation) {
  struct Case {
    LANGID language;
    const char* titles;
  };
  for (const Case& c : {Case{1033, "Nr;Date & Time;Temperature;Humidity;Dewpoint"},
                        Case{1031, "Nr;Datum & Zeit;Temperatur;Luftfeuchtigkeit;Taupunkt"}}) {
    SCOPED_TRACE(c.titles);
    Options::SetLangID(c.language);
    CSensorView page(NoHardware(), 3);
    CSensorDataView& list = page.GetDataView();
    // The frame may set a stored width before the columns exist; it never
    // makes a column narrower than its title.
    page.SetColumnWidth(3, 77);
    ASSERT_TRUE(page.CreateWindowMessages());
    // Creation alone adds no columns, so the width set above has to be remembered until they come.
    EXPECT_EQ(list.model()->columnCount(), 0);
    ASSERT_TRUE(ProcessUntil([&] { return list.model()->columnCount() == 5; }));
    const QStringList titles = Titles(list);
    EXPECT_EQ(titles.join(QLatin1Char(';')), QString::fromLatin1(c.titles));
    // Number and time are measured in digits, 9 and 18 of them. The value columns take their
    // translated title plus three digits, so their widths change with the language.
    const int widths[5] = {TextWidth(list, QStringLiteral("111111111")),
                           TextWidth(list, QStringLiteral("111111111111111111")),
                           TextWidth(list, titles[2]) + TextWidth(list, QStringLiteral("111")),
                           std::max(77, list.Header()->sectionSizeHint(3)),
                           TextWidth(list, titles[4]) + TextWidth(list, QStringLiteral("111"))};
    // Makes sure that both sides of the limit are met: the English title fits into 77 pixels and
    // the German one pushes the column wider.
    EXPECT_EQ(widths[3] > 77, c.language == 1031) << "\"Luftfeuchtigkeit\" needs more than 77 pixels";
    for (int column = 0; column < 5; ++column) {
      EXPECT_EQ(list.Header()->sectionSize(column), widths[column]) << column;
      // Column 3 shows the width set by hand, which need not be its default.
      if (column != 3) {
        EXPECT_EQ(page.DefaultColumnWidth(column), widths[column]) << column;
      }
    }
  }
  Options::SetLangID(1033);
}

TEST_F(SensorViewTest, OnlyThePageChannelsAlarmPaintsARow) {
  auto model = AlarmModel();
  auto two = MakePage(2);
  auto four = MakePage(4);
  // Both pages take the same model from this one call, so the differences below come from their
  // channels alone.
  SetCurrentModel(model);
  const QColor dark(128, 32, 32), white(255, 255, 255), light(255, 80, 80);
  auto background = [](CSensorView& page, int row, int column) {
    return page.GetDataView().model()->index(row, column).data(Qt::BackgroundRole);
  };
  auto text = [](CSensorView& page, int row, int column) {
    return qvariant_cast<QBrush>(page.GetDataView().model()->index(row, column).data(Qt::ForegroundRole)).color();
  };
  for (int column = 0; column < 5; ++column) {
    EXPECT_EQ(qvariant_cast<QBrush>(background(*two, 0, column)).color(), dark) << column;
    EXPECT_FALSE(background(*two, 1, column).isValid()) << column;
    EXPECT_FALSE(background(*two, 2, column).isValid()) << column;
    EXPECT_FALSE(background(*four, 0, column).isValid()) << column;
    EXPECT_EQ(qvariant_cast<QBrush>(background(*four, 1, column)).color(), dark) << column;
  }
  // The event of row 0 is a temperature alarm, so that value alone is light red.
  EXPECT_EQ(text(*two, 0, 2), light);
  EXPECT_EQ(text(*two, 0, 3), white);
  EXPECT_EQ(text(*two, 0, 4), white);
  // Row 3 is flagged for this channel but has no event to name a kind, so even its temperature
  // stays white.
  EXPECT_EQ(text(*two, 3, 2), white);
  EXPECT_EQ(text(*four, 1, 2), white);

  const QImage image = two->GetDataView().viewport()->grab().toImage();
  CSensorDataView& list = two->GetDataView();
  EXPECT_EQ(image.pixelColor(EmptyPartOf(list, 0, 1)), dark);
  EXPECT_NE(image.pixelColor(EmptyPartOf(list, 1, 1)), dark);
  EXPECT_TRUE(HasLightRedText(image, list.visualRect(list.model()->index(0, 2))));
  EXPECT_FALSE(HasLightRedText(image, list.visualRect(list.model()->index(0, 3))));
}

TEST_F(SensorViewTest, DoubleClickAnywhereOnARowOfThePageChannelsAlarmOpensItsEvent) {
  auto model = AlarmModel();
  auto page = MakePage(2);
  SetCurrentModel(model);
  CSensorDataView& list = page->GetDataView();
  struct Case {
    int row, column;
    bool opens;
  };
  // Number and time open the event as well, unlike in the device overview, because the whole row
  // belongs to the page's channel.
  const Case cases[] = {{0, 0, true},  {0, 1, true}, {0, 4, true}, {1, 2, false},  // another channel's alarm
                        {2, 0, false},                                             // no alarm
                        {3, 2, false}};                                            // no event recorded
  for (const Case& c : cases) {
    DialogStandIn dialogs;
    DoubleClick(list.viewport(), list.visualRect(list.model()->index(c.row, c.column)).center());
    // Asserted, so that shown[0] is not read when nothing opened.
    ASSERT_EQ(dialogs.shown.size(), c.opens ? 1u : 0u) << c.row << "/" << c.column;
    if (c.opens) {
      EXPECT_EQ(dialogs.shown[0].Timestamp(), At(0));
      EXPECT_EQ(dialogs.shown[0].Channel(), 2);
    }
  }
}

TEST_F(SensorViewTest, TheColumnWidthSignalComesWhenTheUserHasFinishedResizing) {
  auto page = MakePage(1);
  CSensorDataView& list = page->GetDataView();
  QHeaderView* header = list.Header();
  std::vector<std::pair<int, int>> heard;
  page->ColumnWidthChanged().connect([&](int column, int width) { heard.emplace_back(column, width); });

  // Widths the frame sets are not the user's.
  page->SetColumnWidth(2, 90);
  EXPECT_EQ(header->sectionSize(2), 90);
  EXPECT_TRUE(heard.empty());

  const int y = header->height() / 2;
  // The last pixel of column 2, where the header takes a press as the start of resizing.
  const int edge = header->sectionViewportPosition(2) + header->sectionSize(2) - 1;
  SendMouse(header->viewport(), QEvent::MouseButtonPress, QPoint(edge, y), Qt::LeftButton, Qt::LeftButton);
  SendMouse(header->viewport(), QEvent::MouseMove, QPoint(edge + 20, y), Qt::NoButton, Qt::LeftButton);
  SendMouse(header->viewport(), QEvent::MouseMove, QPoint(edge + 40, y), Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(heard.empty()) << "while dragging";
  SendMouse(header->viewport(), QEvent::MouseButtonRelease, QPoint(edge + 40, y), Qt::LeftButton, Qt::NoButton);
  // Two moves give one signal, sent on release with the final width: 90 + 40 = 130.
  EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{2, 130}}));

  // A double click on a divider fits the column and tells its new width.
  heard.clear();
  // Far wider than the contents need, so that fitting the column has to make it narrower.
  page->SetColumnWidth(3, 300);
  const int divider = header->sectionViewportPosition(3) + header->sectionSize(3) - 1;
  DoubleClick(header->viewport(), QPoint(divider, y));
  // Exactly one signal, although the width changes without a drag.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, 3);
  EXPECT_EQ(heard[0].second, header->sectionSize(3));
  EXPECT_LT(heard[0].second, 300);
}

TEST_F(SensorViewTest, TheSplitterBarIsBackInTheMiddleAfterEveryResize) {
  auto page = MakePage(0, QSize(1000, 300));
  QSplitter& splitter = page->GetSplitter();
  ASSERT_EQ(splitter.count(), 2);
  EXPECT_EQ(splitter.widget(0), &page->GetDataView());
  EXPECT_EQ(splitter.widget(1), &page->GetPropertiesView());
  EXPECT_EQ(splitter.geometry(), page->rect());
  // One pixel of difference is allowed, because an odd width cannot be split into equal halves.
  auto centred = [&] {
    const QList<int> sizes = splitter.sizes();
    return sizes.size() == 2 && std::abs(sizes[0] - sizes[1]) <= 1;
  };
  EXPECT_TRUE(centred());
  splitter.setSizes({200, 700});
  // Proves that the bar really was moved; otherwise the loop below would pass without any
  // centring.
  ASSERT_FALSE(centred());
  // One smaller and one larger size, the second with an odd width.
  for (const QSize size : {QSize(800, 300), QSize(1217, 500)}) {
    page->resize(size);
    QApplication::processEvents();
    EXPECT_EQ(splitter.geometry(), page->rect());
    EXPECT_TRUE(centred()) << size.width();
  }
}

TEST_F(SensorViewTest, DeleteReachesTheListThroughThePageAndFollowsTheModel) {
  auto model = LoadModel(Readings(0, 8));
  auto page = MakePage(5);
  SetCurrentModel(model);
  CSensorDataView& list = page->GetDataView();
  ASSERT_EQ(list.Items().ItemCount(), 8);
  for (int row : {1, 2, 6})
    list.selectionModel()->select(list.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  DialogStandIn dialogs;
  // Sent to the page, not to the list: the command has to travel down to reach it.
  SendMessageToDescendants(page.get(), WM_COMMAND, ID_DELETE_DATASETS);
  EXPECT_EQ(dialogs.asked, 1);
  EXPECT_EQ(model->HistoryCount(), 5u);
  EXPECT_EQ(list.Items().ItemCount(), 5);
  // Rows 1, 2 and 6 are gone, so the record of minute 3 has moved up to index 1.
  EXPECT_EQ(model->History(1).Timestamp(), At(3));
  EXPECT_NE(Log().find("Deleted 3 datasets in "), std::string::npos);

  page->DestroyWindow();
  // The page was the model's one listener, so closing it leaves no slot behind.
  EXPECT_EQ(model->Changed.num_slots(), 0u);
}

}  // namespace
