/*
 * Checks Device as a plain value: its defaults, copying and resetting, and the file names it
 * derives from the data folder and its channel. No database is opened; the fixture supplies the
 * folder and the environment. The file name test also depends on process-wide state, the locale
 * and the loaded Options, so it sets up both before the checks and puts the locale back at the
 * end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "DatabaseTestSupport.h"
#include "Device.h"
#include "Options.h"

namespace {

class DeviceTest : public TempFolderTest {};

TEST_F(DeviceTest, DefaultDeviceIsInvalidWithAllOverviewChannels) {
  const Device d;
  EXPECT_FALSE(d.IsValid());
  EXPECT_EQ(d.Channel(), Device::INVALID_CHANNEL);
  EXPECT_EQ(d.ProductionID(), Device::INVALID_DEVICE_ID);
  EXPECT_TRUE(d.Name().empty());
  EXPECT_TRUE(d.OverviewChannel1() && d.OverviewChannel2() && d.OverviewChannel3() && d.OverviewChannel4() &&
              d.OverviewChannel5() && d.OverviewChannel6() && d.OverviewChannel7() && d.OverviewChannel8());
  EXPECT_FALSE(d.AlarmEventsOnly());
  EXPECT_FALSE(d.ShowDewpointInOverview());
}

TEST_F(DeviceTest, CopyAndResetCoverEveryMember) {
  Device d;
  d.SetChannel(7);
  d.SetProductionID(0x4207);
  d.SetName(L"Dachboden");
  // A mixed pattern of flags, so that a member left out or swapped with its neighbour in a copy
  // shows up.
  d.SetOverviewChannel1(false);
  d.SetOverviewChannel3(false);
  d.SetOverviewChannel5(false);
  d.SetOverviewChannel8(false);
  d.SetAlarmEventsOnly(true);
  d.SetShowDewpointInOverview(true);

  Device copied(d);
  Device assigned;
  assigned = d;
  for (const Device* c : {&copied, &assigned}) {
    EXPECT_EQ(c->Channel(), 7);
    EXPECT_EQ(c->ProductionID(), 0x4207);
    EXPECT_EQ(c->Name(), L"Dachboden");
    EXPECT_EQ(
        (std::vector<bool>{c->OverviewChannel1(), c->OverviewChannel2(), c->OverviewChannel3(), c->OverviewChannel4(),
                           c->OverviewChannel5(), c->OverviewChannel6(), c->OverviewChannel7(), c->OverviewChannel8(),
                           c->AlarmEventsOnly(), c->ShowDewpointInOverview()}),
        (std::vector<bool>{false, true, false, true, false, true, true, false, true, true}));
  }

  d.Reset();
  EXPECT_FALSE(d.IsValid());
  EXPECT_EQ(d.Channel(), -1);
  EXPECT_TRUE(d.Name().empty());
  EXPECT_TRUE(d.OverviewChannel1() && d.OverviewChannel8());
  EXPECT_FALSE(d.AlarmEventsOnly() || d.ShowDewpointInOverview());
}

TEST_F(DeviceTest, FileNamesJoinDataFolderAndChannel) {
  // Numbers in file names stay plain under a locale that groups digits.
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  // Done only if the system has this locale, because constructing a missing one throws. Without it
  // the checks still run, under the plain locale.
  if (german) std::locale::global(std::locale("de_DE.UTF-8"));
  Options::Load();
  const std::filesystem::path folder = folder_ / "XDG_DATA_HOME" / "VeldranePro";
  ASSERT_EQ(Options::GetDataFolder(), folder);

  struct Case {
    int channel;
    std::filesystem::path history, events;
  };
  const Case cases[] = {
      {0, folder / "0_history.dat", folder / "0_alarmevents.dat"},
      {12, folder / "12_history.dat", folder / "12_alarmevents.dat"},
      {1234, folder / "1234_history.dat", folder / "1234_alarmevents.dat"},
      {-1, folder / "-1_history.dat", folder / "-1_alarmevents.dat"},
  };
  for (const auto& c : cases) {
    Device d;
    d.SetProductionID(0x100);
    d.SetChannel(c.channel);
    // Holds for channel -1 too: with a production ID set, an invalid channel alone does not make
    // the device invalid.
    EXPECT_TRUE(d.IsValid());
    EXPECT_EQ(d.HistoryFileName(), c.history);
    EXPECT_EQ(d.AlarmEventsFileName(), c.events);
    EXPECT_EQ(d.DataFileName(L".x"), folder / (std::to_string(c.channel) + ".x"));
  }
  // Both the C++ and the C locale belong to the whole process, and later tests would inherit them.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, "C");
}

}  // namespace
