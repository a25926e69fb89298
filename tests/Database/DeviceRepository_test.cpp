/*
 * Checks DeviceRepository on a database made by the creation script. Devices are written through
 * the repository, read back through it and compared member by member; RawQuery looks at the rows
 * directly where their stored form or number matters. The channel is the key by which Insert and
 * Update find the row to replace or change. The fixture makes a new database for each test, so the
 * Device table starts out empty.
 */
#include <gtest/gtest.h>

#include "Database.h"
#include "DatabaseTestSupport.h"
#include "DeviceRepository.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The flags stay at the defaults of Device, so a test sets just those that should differ.
Device MakeDevice(int channel, int productionID, const std::wstring& name) {
  Device d;
  d.SetChannel(channel);
  d.SetProductionID(productionID);
  d.SetName(name);
  return d;
}

void ExpectSameDevice(const Device& a, const Device& b) {
  EXPECT_EQ(a.Channel(), b.Channel());
  EXPECT_EQ(a.ProductionID(), b.ProductionID());
  EXPECT_EQ(a.Name(), b.Name());
  const bool flagsA[] = {a.OverviewChannel1(), a.OverviewChannel2(),      a.OverviewChannel3(), a.OverviewChannel4(),
                         a.OverviewChannel5(), a.OverviewChannel6(),      a.OverviewChannel7(), a.OverviewChannel8(),
                         a.AlarmEventsOnly(),  a.ShowDewpointInOverview()};
  const bool flagsB[] = {b.OverviewChannel1(), b.OverviewChannel2(),      b.OverviewChannel3(), b.OverviewChannel4(),
                         b.OverviewChannel5(), b.OverviewChannel6(),      b.OverviewChannel7(), b.OverviewChannel8(),
                         b.AlarmEventsOnly(),  b.ShowDewpointInOverview()};
  // The index in a failure message follows the arrays: 0 to 7 are the overview channels, 8 is
  // AlarmEventsOnly and 9 is ShowDewpointInOverview.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(flagsA[i], flagsB[i]) << "flag " << i;
}

class DeviceRepositoryTest : public OpenDatabaseTest {};

TEST_F(DeviceRepositoryTest, ReadsComeBackOrderedAndWhole) {
  DeviceRepository repo(db_);
  EXPECT_TRUE(repo.GetAll().empty());
  // A search without a hit returns an invalid device and does not throw.
  EXPECT_FALSE(repo.GetByChannel(0).IsValid());
  EXPECT_FALSE(repo.GetByProductionID(0x5501).IsValid());

  // Channel 5 goes in before 0 and 3, so the order of GetAll cannot be the order of insertion. The
  // name has characters of two, three and four UTF-8 bytes.
  Device cellar = MakeDevice(5, 0xFFFF05, L"Keller \u00e4\u00f6\u00fc \u20ac \U0001F321");
  cellar.SetOverviewChannel2(false);
  cellar.SetOverviewChannel7(false);
  cellar.SetAlarmEventsOnly(true);
  cellar.SetShowDewpointInOverview(true);
  repo.Insert(cellar);
  repo.Insert(MakeDevice(0, 0x123400, L"LOGGER 1"));
  repo.Insert(MakeDevice(3, 0x123403, L"LOGGER 4"));

  const auto all = repo.GetAll();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Channel(), 0);
  EXPECT_EQ(all[1].Channel(), 3);
  ExpectSameDevice(all[2], cellar);
  ExpectSameDevice(repo.GetByChannel(5), cellar);
  ExpectSameDevice(repo.GetByProductionID(0xFFFF05), cellar);
  // The hex form proves UTF-8 in the file: C3A4 for the first umlaut, E282AC for the euro sign,
  // F09F8CA1 for U+1F321.
  EXPECT_EQ(RawQuery(DbPath(), "SELECT hex(Name) FROM Device WHERE Channel = 5"),
            (Rows{{"4B656C6C657220C3A4C3B6C3BC20E282AC20F09F8CA1"}}));
}

TEST_F(DeviceRepositoryTest, UpdateWritesEveryColumnOfTheChannelsRow) {
  DeviceRepository repo(db_);
  repo.Insert(MakeDevice(1, 0x100001, L"a"));
  repo.Insert(MakeDevice(2, 0x100002, L"b"));

  // The production ID changes as well, so the row can only be found by its channel. 0xABCDEF is
  // the 11259375 expected below.
  Device changed = MakeDevice(1, 0xABCDEF, L"Wohnzimmer");
  changed.SetOverviewChannel1(false);
  changed.SetOverviewChannel8(false);
  changed.SetAlarmEventsOnly(true);
  repo.Update(changed);
  ExpectSameDevice(repo.GetByChannel(1), changed);
  ExpectSameDevice(repo.GetByChannel(2), MakeDevice(2, 0x100002, L"b"));
  EXPECT_EQ(RawQuery(DbPath(), "SELECT * FROM Device WHERE Channel = 1"),
            (Rows{{"1", "11259375", "Wohnzimmer", "0", "1", "1", "1", "1", "1", "1", "0", "1", "0"}}));
}

TEST_F(DeviceRepositoryTest, InsertReplacesTheRowOfItsChannel) {
  DeviceRepository repo(db_);
  repo.Insert(MakeDevice(4, 0x111104, L"old"));
  repo.Insert(MakeDevice(4, 0x222204, L"new"));
  EXPECT_EQ(RawQuery(DbPath(), "SELECT Channel, ProductionID, Name FROM Device"),
            (Rows{{"4", std::to_string(0x222204), "new"}}));

  // A file that already has two rows of one channel keeps only the new one.
  db_->Execute(L"INSERT INTO Device (Channel, ProductionID, Name) VALUES (4, 1, 'dup')");
  // The table has no unique constraint on Channel, so duplicates are possible, and Insert has to
  // remove every row of the channel before it adds its own.
  repo.Insert(MakeDevice(4, 0x333304, L"third"));
  EXPECT_EQ(RawQuery(DbPath(), "SELECT Name FROM Device"), (Rows{{"third"}}));

  // Inside a caller's transaction the insert joins it.
  db_->BeginTransaction();
  // SQLite rejects a BEGIN inside an open transaction, so Insert must not simply start one of its
  // own; the rollback then takes the row away again.
  repo.Insert(MakeDevice(6, 0x333306, L"six"));
  db_->RollbackTransaction();
  EXPECT_FALSE(repo.GetByChannel(6).IsValid());
}

TEST_F(DeviceRepositoryTest, DeleteRemovesTheRowAndResetsTheDevice) {
  DeviceRepository repo(db_);
  repo.Insert(MakeDevice(0, 0x123400, L"a"));
  repo.Insert(MakeDevice(1, 0x123401, L"b"));
  repo.Insert(MakeDevice(2, 0x123402, L"c"));

  Device d = repo.GetByChannel(1);
  repo.Delete(d);
  // Delete also changes the caller's object, which ends up equal to a new Device.
  ExpectSameDevice(d, Device());
  EXPECT_EQ(RawQuery(DbPath(), "SELECT Channel FROM Device ORDER BY Channel"), (Rows{{"0"}, {"2"}}));

  repo.DeleteAll();
  EXPECT_TRUE(repo.GetAll().empty());
}

TEST_F(DeviceRepositoryTest, StatementsAreKeptAcrossUsesAndSwitches) {
  DeviceRepository repo(db_);
  // Twenty rounds run the same statements again and again. Each read must see the row inserted
  // just before it, so no statement may hang on to its earlier result or channel.
  for (int channel = 0; channel < 20; ++channel) {
    repo.Insert(MakeDevice(channel, 0x120000 + channel, L"L"));
    EXPECT_TRUE(repo.GetByChannel(channel).IsValid());
    EXPECT_EQ(repo.GetAll().size(), static_cast<size_t>(channel + 1));
  }
  auto other = Database::Create();
  other->OpenOrCreate(DbPath("other.db"), DatabaseCreationScript());
  repo.SetDatabase(other);
  // The repository must have let go of the first database by now. That one held twenty rows, so an
  // empty result shows that the query goes to the new file.
  db_.reset();
  EXPECT_TRUE(repo.GetAll().empty());
}

}  // namespace
