/*
 * Pins the byte sizes of four record types, so a changed member or padding fails here.
 */
#include <gtest/gtest.h>

#include "AlarmEvent.h"
#include "CurrentData.h"
#include "DeviceConfig.h"
#include "HistoryDataSet.h"

TEST(RecordLayout, StoreSizes) {
  EXPECT_EQ(sizeof(CCurrentData), 948u);
  EXPECT_EQ(sizeof(CHistoryDataSet), 88u);
  EXPECT_EQ(sizeof(CAlarmEvent), 48u);
  EXPECT_EQ(sizeof(_SWeatherStationConfig), 412u);
}
