// Pictures of the device overview and of a sensor page with alarm rows, in
// English and German, for looking at.
#include <gtest/gtest.h>

#include <QApplication>

#include "DeviceOverview.h"
#include "Options.h"
#include "SensorView.h"
#include "ViewTestSupport.h"

namespace {

using namespace ViewTest;

class Screenshots : public ViewFixture {
 protected:
  // Sixty readings; near the end a high temperature on channel 2, a low
  // humidity on channel 3 and an alarm of channel 1 whose event is missing.
  boost::shared_ptr<Model> Logger() {
    ShowChannels({1, 2, 3});
    std::vector<CHistoryDataSet> records = Readings(0, 60);
    records[48].SetTemperature(2, 31.4f);
    records[48].SetAlarmFlags(std::bitset<9>(1u << 2));
    records[51].SetHumidity(3, 18.0f);
    records[51].SetAlarmFlags(std::bitset<9>(1u << 3));
    records[53].SetAlarmFlags(std::bitset<9>(1u << 1));
    records[56].SetTemperature(2, 30.9f);
    records[56].SetAlarmFlags(std::bitset<9>(1u << 2));
    records[57].SetTemperature(0, 136.0f);  // overflow
    records[58].SetHumidity(0, 110.0f);     // no value
    return LoadModel(records, {AlarmAt(48, 2, 1), AlarmAt(51, 3, 8), AlarmAt(56, 2, 1)});
  }

  static void Select(VirtualTableView& list, std::initializer_list<int> rows) {
    for (int row : rows)
      list.selectionModel()->select(list.model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
};

TEST_F(Screenshots, DeviceOverviewAndSensorPageInEnglishAndGerman) {
  auto model = Logger();
  for (const LANGID language : {LANGID(1033), LANGID(1031)}) {
    Options::SetLangID(language);
    const std::string suffix = QStringLiteral("-%1.png").arg(language).toStdString();
    {
      CDeviceOverviewContainer page(true);
      ASSERT_TRUE(page.CreateWindowMessages());
      page.resize(1000, 380);
      page.show();
      page.GetOverview().ModelChanged(model);
      Select(page.GetOverview(), {51, 55});
      QApplication::processEvents();
      SaveScreenshot(page.grab().toImage(), "views-device-overview" + suffix);
      page.DestroyWindow();
    }
    {
      CSensorView page(NoHardware(), 2);
      ASSERT_TRUE(page.CreateWindowMessages());
      page.resize(1000, 380);
      page.show();
      ASSERT_TRUE(ProcessUntil([&] { return page.GetDataView().model()->columnCount() == 5; }));
      page.GetDataView().ModelChanged(model);
      Select(page.GetDataView(), {56});
      QApplication::processEvents();
      SaveScreenshot(page.grab().toImage(), "views-sensor-page-2" + suffix);
      page.DestroyWindow();
    }
  }
  Options::SetLangID(1033);
}

}  // namespace
