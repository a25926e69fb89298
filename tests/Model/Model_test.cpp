#include "Model.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "ModelInitializer.h"
#include "ModelTestSupport.h"
#include "Support/FaultyFileCalls.h"

namespace {

using namespace ModelTest;
namespace fs = std::filesystem;

class ModelFixture : public Fixture {
 protected:
  // A model of the test logger loaded from whatever files there are.
  boost::shared_ptr<Model> Load() {
    auto model = boost::make_shared<Model>();
    ModelInitializer loader(model, device_, L"");
    loader.Run();
    model->Changed.connect([this] { ++changes_; });
    return model;
  }

  // Merge by value, as the read request passes its freshly polled vectors.
  static void Merge(Model& model, std::vector<CHistoryDataSet> records, std::vector<CHistoryDataSet> updates = {},
                    std::vector<CAlarmEvent> events = {}) {
    model.MergeNewData(records, updates, events);
  }

  // Makes the path unusable as a file (root may write anywhere, so no
  // permission tricks): a folder that is not empty.
  static void BlockWith(const fs::path& path) {
    fs::create_directories(path);
    std::ofstream(path / "blocker").put('x');
  }

  static std::vector<std::int64_t> FileTicks(const fs::path& path) {
    std::vector<std::int64_t> ticks;
    for (const auto& r : ReadHistoryFile(path)) ticks.push_back(r.ticks);
    return ticks;
  }

  int changes_ = 0;
};

// --- merge -----------------------------------------------------------------

TEST_F(ModelFixture, MergeWritesMemoryAndFilesAndSignalsOnlyWhenSomethingIsLeft) {
  auto model = Load();
  Merge(*model, {}, {}, {});
  EXPECT_EQ(changes_, 0);

  Merge(*model, Minutes(0, 5));
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(model->AllHistoryCount(), 5u);
  EXPECT_EQ(FileTicks(HistoryPath()).size(), 5u);

  // Only duplicates (and an invalid record): filtered away, no signal.
  auto again = Minutes(1, 3);
  again.push_back(CHistoryDataSet());
  Merge(*model, again);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(model->AllHistoryCount(), 5u);

  // A known time with other values is an update, in memory and in place in the file.
  Merge(*model, {Record(2, 33.5f), Record(7, 1.0f), Record(6, 2.0f)});
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(model->AllHistoryCount(), 7u);
  EXPECT_EQ(model->AllHistory(2).Temperature(0), 33.5f);
  const auto file = ReadHistoryFile(HistoryPath());
  ASSERT_EQ(file.size(), 7u);
  EXPECT_EQ(file[2].temperature0, 33.5f);
  EXPECT_EQ(file[5].ticks, Ticks(6));
  EXPECT_EQ(file[6].ticks, Ticks(7));
}

TEST_F(ModelFixture, AlarmEventsMarkRecordsInFileAndMemory) {
  auto model = Load();
  Merge(*model, Minutes(0, 10));
  // An invalid event is dropped; channel 3 marks bit 3 of the record.
  CAlarmEvent invalid;
  Merge(*model, {}, {}, {Event(4, 3, 1), invalid, Event(6, 0, 2)});
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(model->AlarmEventCount(), 2u);
  EXPECT_EQ(model->AlarmHistoryCount(), 2u);
  EXPECT_EQ(model->AllHistory(4).AlarmFlags().to_ulong(), 1u << 3);
  const auto file = ReadHistoryFile(HistoryPath());
  EXPECT_EQ(file[4].flags, 1u << 3);
  EXPECT_EQ(file[6].flags, 1u);
  const auto events = ReadEventFile(EventPath());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].channel, 3);

  EXPECT_EQ(model->FindAlarmEvent(At(6), 0).Channel(), 0);
  EXPECT_TRUE(model->FindAlarmEvent(At(6), 1).Timestamp().is_not_a_date_time());
  std::vector<CAlarmEvent> found;
  model->GetAlarmEvents(At(4), At(5), found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Timestamp(), At(4));

  // Updating an alarm record keeps its mark and refreshes the alarm copy.
  Merge(*model, {Record(4, 40.0f)});
  EXPECT_EQ(model->AllHistory(4).AlarmFlags().to_ulong(), 1u << 3);
  EXPECT_EQ(ReadHistoryFile(HistoryPath())[4].flags, 1u << 3);
  model->SetAlarmEventsOnly(true);
  EXPECT_EQ(model->History(0).Temperature(0), 40.0f);
}

// The alarm list is kept up to date batch by batch; after every merge it
// must be exactly what building it from the whole history gives: the
// flagged records, in order, with their current values. The file holds
// records of equal time too (written while the filter was off).
TEST_F(ModelFixture, AlarmListFollowsEveryKindOfMergeLikeARebuild) {
  std::vector<CHistoryDataSet> file;
  for (int m = 0; m < 300; m += 2) file.push_back(Record(m, 1.0f, m % 14 == 0 ? 4u : 0u));
  file.insert(file.begin() + 10, Record(20, 9.0f, 1u));
  file.insert(file.begin() + 30, Record(58, 9.0f));
  WriteHistoryFile(HistoryPath(), file);
  auto model = Load();
  model->SetAlarmEventsOnly(true);

  std::mt19937 random(5);
  int next = 300;
  for (int round = 0; round < 60; ++round) {
    std::vector<CHistoryDataSet> records;
    std::vector<CAlarmEvent> events;
    for (int i = 0; i < 4; ++i) {
      const int old = static_cast<int>(random() % static_cast<unsigned>(next));
      // A new record, flagged or not, a stored or missing (odd) minute with
      // other values, and alarms on old, new and missing times.
      records.push_back(Record(next + i, 2.0f, random() % 3 == 0 ? 8u : 0u));
      records.push_back(Record(old, static_cast<float>(round), random() % 5 == 0 ? 16u : 0u));
      events.push_back(Event(static_cast<int>(random() % static_cast<unsigned>(next + 6)), 1 + i, 1));
    }
    next += 4;
    Merge(*model, records, {}, events);

    std::vector<CHistoryDataSet> flagged;
    const unsigned all = model->AllHistoryCount();
    for (unsigned i = 0; i < all; ++i) {
      const CHistoryDataSet r = model->AllHistory(i);
      if (i > 0) {
        ASSERT_FALSE(r.Timestamp() < model->AllHistory(i - 1).Timestamp()) << "round " << round;
      }
      if (r.AlarmFlags().any()) flagged.push_back(r);
    }
    ASSERT_EQ(model->HistoryCount(), flagged.size()) << "round " << round;
    for (unsigned i = 0; i < flagged.size(); ++i)
      ASSERT_TRUE(model->History(i).IsIdentical(flagged[i])) << "round " << round << " record " << i;
  }
}

TEST_F(ModelFixture, FindAlarmEventGivesTheFirstStoredEventOfTimeAndChannel) {
  // A file in no time order, with one time and channel stored twice.
  WriteEventFile(EventPath(), {Event(9, 2, 1), Event(3, 5, 2), Event(3, 2, 4), Event(9, 2, 8), Event(1, 0, 1)});
  auto model = Load();
  struct Case {
    int minute;
    unsigned channel;
    unsigned flags;  // 0: no event found
  };
  const Case cases[] = {{9, 2, 1}, {3, 5, 2}, {3, 2, 4},  {1, 0, 1}, {3, 0, 0},
                        {9, 5, 0}, {2, 2, 0}, {10, 2, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    const CAlarmEvent found = model->FindAlarmEvent(At(c.minute), c.channel);
    if (c.flags == 0) {
      EXPECT_TRUE(found.Timestamp().is_not_a_date_time()) << c.minute << "/" << c.channel;
      continue;
    }
    EXPECT_EQ(found.Timestamp(), At(c.minute));
    EXPECT_EQ(found.Channel(), static_cast<int>(c.channel));
    EXPECT_EQ(found.AlarmFlags().to_ulong(), c.flags) << c.minute << "/" << c.channel;
  }
  EXPECT_TRUE(model->FindAlarmEvent(ptime(), 0).Timestamp().is_not_a_date_time());

  // The look-up follows every change of the events, also one that leaves
  // their number as it was.
  model->DeleteAllAlarmEvents();
  EXPECT_TRUE(model->FindAlarmEvent(At(9), 2).Timestamp().is_not_a_date_time());
  Merge(*model, Minutes(0, 12));
  Merge(*model, {}, {}, {Event(11, 4, 8), Event(2, 1, 2), Event(7, 3, 1), Event(5, 2, 4), Event(6, 6, 1)});
  EXPECT_EQ(model->FindAlarmEvent(At(11), 4).AlarmFlags().to_ulong(), 8u);
  EXPECT_EQ(model->FindAlarmEvent(At(2), 1).AlarmFlags().to_ulong(), 2u);
  EXPECT_TRUE(model->FindAlarmEvent(At(9), 2).Timestamp().is_not_a_date_time());
  Merge(*model, {}, {}, {Event(9, 2, 1)});
  EXPECT_EQ(model->FindAlarmEvent(At(9), 2).AlarmFlags().to_ulong(), 1u);
}

TEST_F(ModelFixture, SlotsMayReadTheModelWhileChangedIsEmitted) {
  auto model = Load();
  unsigned seen = 0;
  model->Changed.connect([&] { seen = model->AllHistoryCount() + model->HistoryCount(); });
  Merge(*model, Minutes(0, 3));
  EXPECT_EQ(seen, 6u);
  model->SetAlarmEventsOnly(true);
  EXPECT_EQ(seen, 3u);
}

// Records taken from the store whose file write failed are written later.
TEST_F(ModelFixture, UnwrittenRecordsArePendingAndWrittenAtTheNextMerge) {
  auto model = Load();
  Merge(*model, Minutes(0, 3));
  BlockWith(EventPath());
  fs::rename(HistoryPath(), dir_ / "moved.dat");
  BlockWith(HistoryPath());

  Merge(*model, Minutes(3, 2), {}, {Event(1, 2, 1), Event(3, 1, 1)});
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(model->AllHistoryCount(), 5u) << "memory has them";
  // 2 appends, 2 events, 2 marks.
  EXPECT_EQ(model->PendingCount(), 6u);
  const std::vector<Model::FileProblem> problems{{HistoryPath(), EISDIR}, {EventPath(), EISDIR}};
  EXPECT_EQ(model->WriteProblems(), problems);

  // The record waiting for the file gets an update meanwhile, and one that
  // is in the file too; both still cannot be written. The first goes with
  // its append, the second waits as an update.
  Merge(*model, {Record(4, 44.0f), Record(0, 10.0f)});
  EXPECT_EQ(model->PendingCount(), 7u);
  // Each file's cause is logged once, not once per merge.
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(Log(), "Could not open history file " + HistoryPath().string()), 1u);
  EXPECT_EQ(count(Log(), "Could not open alarm event file " + EventPath().string()), 1u);

  fs::remove_all(HistoryPath());
  fs::remove_all(EventPath());
  fs::rename(dir_ / "moved.dat", HistoryPath());
  Merge(*model, {}, {}, {});
  EXPECT_EQ(model->PendingCount(), 0u);
  EXPECT_TRUE(model->WriteProblems().empty());
  EXPECT_EQ(changes_, 3) << "writing what was pending changes nothing in memory";

  const auto file = ReadHistoryFile(HistoryPath());
  ASSERT_EQ(file.size(), 5u);
  for (int m = 0; m < 5; ++m) EXPECT_EQ(file[static_cast<std::size_t>(m)].ticks, Ticks(m));
  EXPECT_EQ(file[0].temperature0, 10.0f);
  EXPECT_EQ(file[1].flags, 1u << 2);
  EXPECT_EQ(file[3].flags, 1u << 1);
  EXPECT_EQ(file[4].temperature0, 44.0f);
  EXPECT_EQ(ReadEventFile(EventPath()).size(), 2u);
}

TEST_F(ModelFixture, PendingRecordsAreWrittenWhenTheModelEnds) {
  {
    auto model = Load();
    BlockWith(HistoryPath());
    Merge(*model, Minutes(0, 4));
    EXPECT_EQ(model->PendingCount(), 4u);
    fs::remove_all(HistoryPath());
  }
  EXPECT_EQ(FileTicks(HistoryPath()).size(), 4u);
}

// --- writing at places known from memory --------------------------------------

// The merge writes records at the places memory has them while it knows the
// file is memory's picture, and looks them up in the file otherwise. Each
// case makes memory and file differ (or not) before two polls touch records
// on both sides of the difference; then every record and event memory has
// must be in the file once, as memory has it, and nothing else changed.
TEST_F(ModelFixture, RecordsAreWrittenAtTheirPlaceWhateverMemoryAndFileDiffer) {
  using Records = std::vector<CHistoryDataSet>;
  struct Setup {
    boost::shared_ptr<Model> model;
    Records foreign;  // records of the file that memory does not have
  };
  // A second program changes the history file: write the whole file anew
  // (O_TRUNC, same inode) or put a new file in its place.
  auto rewrite = [this](const Records& records) { WriteHistoryFile(HistoryPath(), records); };
  auto replace = [this](const Records& records) {
    WriteHistoryFile(dir_ / "other.dat", records);
    fs::rename(dir_ / "other.dat", HistoryPath());
  };
  auto appendEvent = [this](const CAlarmEvent& event) {
    std::ofstream out(EventPath(), std::ios::binary | std::ios::app);
    unsigned char b[44];
    event.ToFileRecord(b);
    out.write(reinterpret_cast<const char*>(b), 44);
  };
  auto reloaded = [this] {
    Options::SetFilterHistoryDuplicates(true);
    return Load();
  };

  struct Case {
    const char* name;
    std::function<Setup()> setup;
  };
  const std::vector<Case> cases = {
      {"loaded whole, nothing else changes it",
       [&] {
         return Setup{reloaded(), {}};
       }},
      {"history read only in part",
       [&] {
         WriteHistoryFile(HistoryPath(), Minutes(0, 1500));
         auto model = boost::make_shared<Model>();
         ModelInitializer loader(model, device_, L"");
         loader.Progress.connect([](unsigned n, unsigned) {
           if (n == 1000) throw std::runtime_error("slot failed");
         });
         loader.Run();
         EXPECT_EQ(model->AllHistoryCount(), 1000u);
         return Setup{model, Minutes(1000, 500)};
       }},
      {"records that waited for the history file",
       [&] {
         auto model = reloaded();
         fs::rename(HistoryPath(), dir_ / "moved.dat");
         BlockWith(HistoryPath());
         Merge(*model, {Record(3000, 3.0f), Record(3001, 3.0f)}, {Record(7, 70.0f)}, {Event(3000, 2, 1)});
         EXPECT_EQ(model->PendingCount(), 4u);
         fs::remove_all(HistoryPath());
         fs::rename(dir_ / "moved.dat", HistoryPath());
         return Setup{model, {}};
       }},
      {"filter off, records out of time order",
       [&] {
         auto model = reloaded();
         Options::SetFilterHistoryDuplicates(false);
         Merge(*model, {Record(15, 1.5f), Record(12, 1.2f)});
         return Setup{model, {}};
       }},
      {"new records that memory puts before the last",
       [&] {
         auto model = reloaded();
         Merge(*model, {Record(6000, 6.0f)});
         Merge(*model, {Record(5500, 5.5f)});
         return Setup{model, {}};
       }},
      {"history file written anew by someone else, a record more at its front",
       [&] {
         auto model = reloaded();
         Records file = Minutes(0, 10);
         file.insert(file.begin(), Record(-5, 5.0f));
         rewrite(file);
         return Setup{model, {Record(-5, 5.0f)}};
       }},
      {"history file replaced by one of the same size in another order",
       [&] {
         auto model = reloaded();
         Records file = Minutes(0, 10);
         std::reverse(file.begin(), file.end());
         replace(file);
         return Setup{model, {}};
       }},
      {"alarm event file given an event by someone else",
       [&] {
         auto model = reloaded();
         appendEvent(Event(5, 2, 4));
         return Setup{model, {}};
       }},
      {"alarm event file ending in part of a record",
       [&] {
         std::ofstream(EventPath(), std::ios::binary | std::ios::app).write("\x5A\x5A\x5A", 3);
         return Setup{reloaded(), {}};
       }},
      {"alarm events that waited for their file",
       [&] {
         auto model = reloaded();
         fs::rename(EventPath(), dir_ / "moved.dat");
         BlockWith(EventPath());
         Merge(*model, {}, {}, {Event(6, 3, 2), Event(1, 4, 1)});
         fs::remove_all(EventPath());
         fs::rename(dir_ / "moved.dat", EventPath());
         return Setup{model, {}};
       }},
      {"records deleted, the history file written from memory",
       [&] {
         auto model = reloaded();
         EXPECT_TRUE(model->DeleteHistoryDatasets({Record(2, 0.0f)}));
         return Setup{model, {}};
       }},
      {"everything deleted, then merged again",
       [&] {
         auto model = reloaded();
         model->DeleteAllHistory();
         model->DeleteAllAlarmEvents();
         Merge(*model, Minutes(0, 10), {}, {Event(2, 1, 1), Event(6, 3, 1)});
         return Setup{model, {}};
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(HistoryPath());
    fs::remove(EventPath());
    Options::SetFilterHistoryDuplicates(true);
    WriteHistoryFile(HistoryPath(), Minutes(0, 10));
    WriteEventFile(EventPath(), {Event(2, 1, 1), Event(6, 3, 1)});
    Setup setup = c.setup();
    Model& model = *setup.model;

    // Stored records on both sides of any difference, a new one, alarms on
    // all three kinds and on a stored event; then the new record again.
    Merge(model, {Record(5000, 50.0f)}, {Record(4, 44.0f), Record(8, 88.0f)},
          {Event(5, 2, 1), Event(6, 3, 8), Event(5000, 1, 1)});
    Merge(model, {}, {Record(5000, 77.0f), Record(9, 99.0f)}, {Event(9, 4, 1), Event(5000, 5, 2)});
    EXPECT_EQ(model.PendingCount(), 0u);

    std::map<std::int64_t, CHistoryDataSet> memory;
    for (unsigned i = 0; i < model.AllHistoryCount(); ++i) {
      const CHistoryDataSet r = model.AllHistory(i);
      memory.emplace(testsupport::Ticks(0) + (r.Timestamp() - At(0)).total_microseconds(), r);
    }
    std::map<std::int64_t, CHistoryDataSet> foreign;
    for (const auto& r : setup.foreign)
      foreign.emplace(testsupport::Ticks(0) + (r.Timestamp() - At(0)).total_microseconds(), r);
    std::map<std::int64_t, int> seen;
    for (const FileHistory& f : ReadHistoryFile(HistoryPath())) {
      ++seen[f.ticks];
      const auto m = memory.find(f.ticks);
      const CHistoryDataSet* expected = m != memory.end() ? &m->second : nullptr;
      if (!expected) {
        const auto o = foreign.find(f.ticks);
        ASSERT_NE(o, foreign.end()) << "a record of neither memory nor the other program";
        expected = &o->second;
      }
      EXPECT_EQ(f.temperature0, expected->Temperature(0)) << f.ticks;
      EXPECT_EQ(f.flags, expected->AlarmFlags().to_ulong()) << f.ticks;
    }
    for (const auto& [ticks, record] : memory) EXPECT_EQ(seen[ticks], 1) << "memory's record " << ticks;
    EXPECT_EQ(memory.at(Ticks(5000)).Temperature(0), 77.0f);
    EXPECT_EQ(memory.at(Ticks(5000)).AlarmFlags().to_ulong(), (1u << 1) | (1u << 5));
    EXPECT_EQ(memory.at(Ticks(9)).AlarmFlags().to_ulong(), 1u << 4);

    // Each event memory has is in the file once, with at least its flags
    // (an event the other program added has its own as well).
    const auto fileEvents = ReadEventFile(EventPath());
    for (unsigned i = 0; i < model.AlarmEventCount(); ++i) {
      const CAlarmEvent e = model.AlarmEvent(i);
      const std::int64_t ticks = testsupport::Ticks(0) + (e.Timestamp() - At(0)).total_microseconds();
      int copies = 0;
      for (const FileEvent& f : fileEvents)
        if (f.ticks == ticks && f.channel == e.Channel()) {
          ++copies;
          EXPECT_EQ(f.flags & e.AlarmFlags().to_ulong(), e.AlarmFlags().to_ulong()) << ticks << "/" << e.Channel();
        }
      EXPECT_EQ(copies, 1) << ticks << "/" << e.Channel();
    }
  }
}

// Without the filter a time may be stored twice and the list is in no
// order: the file gets the first record of the time in file order, as a
// search of the file finds it, whatever memory's search finds.
TEST_F(ModelFixture, WithoutTheFilterTheFirstRecordOfItsTimeInTheFileIsUpdated) {
  Options::SetFilterHistoryDuplicates(false);
  std::vector<CHistoryDataSet> file = Minutes(0, 10);
  file.insert(file.begin(), Record(5, 1.0f));
  WriteHistoryFile(HistoryPath(), file);
  auto model = Load();
  Merge(*model, {}, {Record(5, 55.0f)}, {Event(5, 3, 1)});
  const auto written = ReadHistoryFile(HistoryPath());
  ASSERT_EQ(written.size(), 11u);
  EXPECT_EQ(written[0].temperature0, 55.0f);
  EXPECT_EQ(written[0].flags, 1u << 3);
  EXPECT_EQ(written[6].temperature0, 5.0f);
  EXPECT_EQ(written[6].flags, 0u);
}

// --- reading a period ---------------------------------------------------------

TEST_F(ModelFixture, GetHistoryIncludesBothEndsAndThinsByInterval) {
  for (const bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "records in time order" : "filter off, records out of order");
    fs::remove(HistoryPath());
    auto records = Minutes(0, 120);
    if (!sorted) std::swap(records[0], records[119]);
    WriteHistoryFile(HistoryPath(), records);
    Options::SetFilterHistoryDuplicates(sorted);
    auto model = Load();

    std::vector<CHistoryDataSet> out;
    model->GetHistory(At(10), At(20), minutes(0), out);
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out.front().Timestamp(), At(10));
    EXPECT_EQ(out.back().Timestamp(), At(20));

    // From begin every minute, interval 10: first kept at begin + 20, then every 10.
    out.clear();
    model->GetHistory(At(0), At(60), minutes(10), out);
    std::vector<ptime> kept;
    for (const auto& r : out) kept.push_back(r.Timestamp());
    EXPECT_EQ(kept, (std::vector<ptime>{At(20), At(30), At(40), At(50), At(60)}));

    // Records the caller already had are neither thinned nor reordered.
    out.assign(3, Record(500, 1.0f));
    model->GetHistory(At(100), At(200), minutes(5), out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[2].Timestamp(), At(500));
    // In order 110 and 115; out of order 119 (stored first) and 115.
    EXPECT_EQ(out.size(), 3u + 2u);

    ptime first, last;
    ASSERT_TRUE(model->HistoryTimeRange(first, last));
    EXPECT_EQ(first, sorted ? At(0) : At(119));
  }
  Options::SetFilterHistoryDuplicates(true);
}

// --- records held for the service's store ---------------------------------

// Records leave the store only once they are on disk. A new model has not
// synced what it finds in the files (a crash may have left them in the
// cache only), so its first release syncs them even when the merge finds
// every record there already and writes nothing.
TEST_F(ModelFixture, TheFirstReleaseOfANewModelSyncsTheFiles) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 3));
  auto model = Load();
  const Model::StoreRecords polled{Minutes(0, 3), {}};
  Merge(*model, model->NotYetMerged(polled).history);
  ASSERT_EQ(ReadHistoryFile(HistoryPath()).size(), 3u) << "found in the file, nothing written";
  model->HoldPolled(polled);
  testsupport::FaultyFileCalls calls;
  EXPECT_EQ(model->Releasable().history.size(), 3u);
  EXPECT_EQ(calls.Count(Platform::AtomicStep::SyncFile), 1);
  model->Released(true, false);

  // Written since: synced again; then nothing new, nothing to sync.
  const Model::StoreRecords next{{Record(5, 1.0f)}, {}};
  Merge(*model, model->NotYetMerged(next).history);
  model->HoldPolled(next);
  EXPECT_EQ(model->Releasable().history.size(), 1u);
  EXPECT_EQ(model->Releasable().history.size(), 1u);
  EXPECT_EQ(calls.Count(Platform::AtomicStep::SyncFile), 2);
}

// A file the model wrote to and someone removed before the sync took those
// records with it: memory's copy takes its place before anything is
// released. A file that was never there, or that the model removed itself,
// keeps nothing to sync.
TEST_F(ModelFixture, AFileRemovedAfterTheWriteIsWrittenAgainBeforeTheRelease) {
  auto model = Load();
  const Model::StoreRecords polled{Minutes(0, 4), {Event(2, 1, 1)}};
  Model::StoreRecords fresh = model->NotYetMerged(polled);
  Merge(*model, fresh.history, {}, fresh.events);
  model->HoldPolled(polled);
  fs::remove(HistoryPath());
  fs::remove(EventPath());
  const Model::StoreRecords safe = model->Releasable();
  EXPECT_EQ(safe.history.size(), 4u);
  EXPECT_EQ(safe.events.size(), 1u);
  EXPECT_EQ(FileTicks(HistoryPath()), (std::vector<std::int64_t>{Ticks(0), Ticks(1), Ticks(2), Ticks(3)}));
  EXPECT_EQ(ReadHistoryFile(HistoryPath())[2].flags, 2u) << "with its alarm mark";
  EXPECT_EQ(ReadEventFile(EventPath()).size(), 1u);
  EXPECT_TRUE(model->WriteProblems().empty());
  EXPECT_EQ(log_->Count("was removed while the program ran"), 2u);
  model->Released(true, true);

  // Merges go on in the new files.
  Merge(*model, {Record(4, 1.0f)});
  EXPECT_EQ(FileTicks(HistoryPath()).size(), 5u);

  // Removed by the model itself: nothing comes back.
  model->DeleteAllHistory();
  model->HoldPolled({{Record(9, 1.0f)}, {}});
  EXPECT_EQ(model->Releasable().history.size(), 1u);
  EXPECT_FALSE(fs::exists(HistoryPath()));
}

// A list the store could not give (its lock not had) keeps what was held of
// it: the records polled earlier are not taken for new ones again.
TEST_F(ModelFixture, AListNotReadKeepsWhatWasHeldOfIt) {
  auto model = Load();
  const Model::StoreRecords polled{Minutes(0, 3), {Event(1, 0, 1)}};
  Model::StoreRecords fresh = model->NotYetMerged(polled);
  Merge(*model, fresh.history, {}, fresh.events);
  model->HoldPolled(polled);

  // Events read, history not: the history held stays.
  model->HoldPolled({{}, {Event(1, 0, 1)}}, false, true);
  const Model::StoreRecords again{Minutes(0, 4), {Event(1, 0, 1)}};
  fresh = model->NotYetMerged(again);
  ASSERT_EQ(fresh.history.size(), 1u) << "only the record that came since";
  EXPECT_EQ(fresh.history[0].Timestamp(), Record(3, 0).Timestamp());
  EXPECT_TRUE(fresh.events.empty());
}

// --- deleting records --------------------------------------------------------

TEST_F(ModelFixture, DeleteWithoutHistoryFileWritesItWithoutBackup) {
  auto model = Load();
  {
    // Records only in memory: put there by a merge whose file write failed.
    BlockWith(HistoryPath());
    Merge(*model, Minutes(0, 4));
    fs::remove_all(HistoryPath());
  }
  ASSERT_TRUE(model->DeleteHistoryDatasets({Record(1, 0)}));
  EXPECT_EQ(FileTicks(HistoryPath()), (std::vector<std::int64_t>{Ticks(0), Ticks(2), Ticks(3)}));
  EXPECT_FALSE(fs::exists(data_ / "0_history.dat.bak"));
  EXPECT_FALSE(fs::exists(data_ / "0_history.dat.new"));
  EXPECT_EQ(model->PendingCount(), 0u) << "the new file holds what was pending";
}

TEST_F(ModelFixture, DeleteRewritesFileKeepsBackupAndSignals) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 6, 2));
  auto model = Load();
  ASSERT_EQ(model->AlarmHistoryCount(), 3u);
  // Unsorted list, a time that is not stored.
  ASSERT_TRUE(model->DeleteHistoryDatasets({Record(4, 0), Record(1, 0), Record(99, 0)}));
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(model->AllHistoryCount(), 4u);
  EXPECT_EQ(model->AlarmHistoryCount(), 2u);
  EXPECT_EQ(FileTicks(HistoryPath()), (std::vector<std::int64_t>{Ticks(0), Ticks(2), Ticks(3), Ticks(5)}));
  EXPECT_EQ(FileTicks(data_ / "0_history.dat.bak").size(), 6u);

  // The next deletion replaces the backup; merges go on in the new file.
  ASSERT_TRUE(model->DeleteHistoryDatasets({Record(0, 0)}));
  EXPECT_EQ(FileTicks(data_ / "0_history.dat.bak").size(), 4u);
  Merge(*model, {Record(6, 1.0f)});
  EXPECT_EQ(FileTicks(HistoryPath()), (std::vector<std::int64_t>{Ticks(2), Ticks(3), Ticks(5), Ticks(6)}));
}

// Where hard links are not possible the backup is a copy: until the new
// file takes its name, the history file stays where it is, whole.
TEST_F(ModelFixture, ADeletionWithoutHardLinksLeavesTheHistoryFileInPlaceUntilTheSwap) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 5));
  const auto before = ReadBytes(HistoryPath());
  auto model = Load();
  std::vector<std::vector<unsigned char>> atSwap;
  {
    testsupport::FaultyFileCalls calls;
    calls.RefuseLinks();
    calls.beforeRename = [&](int, const char*, const char* to) {
      if (fs::path(to).filename() == HistoryPath().filename()) atSwap.push_back(ReadBytes(HistoryPath()));
    };
    ASSERT_TRUE(model->DeleteHistoryDatasets({Record(2, 0)}));
    EXPECT_EQ(calls.Links(), 1);
  }
  ASSERT_EQ(atSwap.size(), 1u);
  EXPECT_EQ(atSwap[0], before) << "a crash before the swap finds the old file";
  EXPECT_EQ(ReadBytes(data_ / "0_history.dat.bak"), before);
  EXPECT_EQ(FileTicks(HistoryPath()).size(), 4u);
}

// A deletion that cannot reach the file is no deletion at all.
TEST_F(ModelFixture, FailedDeletionLeavesMemoryAndFileAsTheyWere) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 5, 2));
  const auto before = ReadBytes(HistoryPath());
  auto model = Load();

  // The new file cannot be created.
  BlockWith(data_ / "0_history.dat.new");
  EXPECT_FALSE(model->DeleteHistoryDatasets({Record(2, 0)}));
  EXPECT_EQ(model->AllHistoryCount(), 5u);
  EXPECT_EQ(model->AlarmHistoryCount(), 3u);
  EXPECT_EQ(ReadBytes(HistoryPath()), before);
  EXPECT_EQ(changes_, 0);
  fs::remove_all(data_ / "0_history.dat.new");

  // The backup cannot be replaced: the path library's error, nothing changed.
  BlockWith(data_ / "0_history.dat.bak");
  EXPECT_THROW(model->DeleteHistoryDatasets({Record(2, 0)}), fs::filesystem_error);
  EXPECT_EQ(model->AllHistoryCount(), 5u);
  EXPECT_EQ(ReadBytes(HistoryPath()), before);
  EXPECT_FALSE(fs::exists(data_ / "0_history.dat.new"));
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(model->HistoryCount(), 5u) << "the lock was released";
  fs::remove_all(data_ / "0_history.dat.bak");

  // A full disk while writing, in a child process with a file-size limit.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200, 200};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int failures = 0;
    if (model->DeleteHistoryDatasets({Record(0, 0)})) failures |= 1;
    if (model->AllHistoryCount() != 5u) failures |= 2;
    if (fs::exists(data_ / "0_history.dat.new")) failures |= 4;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes(HistoryPath()), before);
  EXPECT_NE(Log().find("Could not create file"), std::string::npos);
}

// The new file is complete on disk, but cannot take the history file's name.
TEST_F(ModelFixture, ADeletionWhoseRenameFailsChangesNothing) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 5, 2));
  const auto before = ReadBytes(HistoryPath());
  auto model = Load();
  {
    testsupport::FaultyFileCalls calls;
    calls.Fail(Platform::AtomicStep::Rename, 1, EIO);
    EXPECT_THROW(model->DeleteHistoryDatasets({Record(2, 0)}), fs::filesystem_error);
    EXPECT_EQ(calls.Count(Platform::AtomicStep::SyncFile), 1);
  }
  EXPECT_EQ(model->AllHistoryCount(), 5u);
  EXPECT_EQ(ReadBytes(HistoryPath()), before);
  EXPECT_FALSE(fs::exists(data_ / "0_history.dat.new"));
  EXPECT_EQ(changes_, 0);
  EXPECT_NE(Log().find("Could not replace history file"), std::string::npos);

  ASSERT_TRUE(model->DeleteHistoryDatasets({Record(2, 0)}));
  EXPECT_EQ(model->AllHistoryCount(), 4u);
  EXPECT_EQ(FileTicks(data_ / "0_history.dat.bak").size(), 5u);
}

TEST_F(ModelFixture, DeleteAllEmptiesMemoryAndRemovesFiles) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 5, 2));
  WriteEventFile(EventPath(), {Event(0, 1, 1)});
  auto model = Load();

  model->DeleteAllAlarmEvents();
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(model->AlarmEventCount(), 0u);
  EXPECT_FALSE(fs::exists(EventPath()));
  EXPECT_EQ(model->AlarmHistoryCount(), 3u) << "alarm flags stay";

  model->DeleteAllHistory();
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(model->AllHistoryCount(), 0u);
  EXPECT_EQ(model->AlarmHistoryCount(), 0u);
  EXPECT_FALSE(fs::exists(HistoryPath()));
  ptime first, last;
  EXPECT_FALSE(model->HistoryTimeRange(first, last));

  // Nothing there any more is no error either.
  model->DeleteAllHistory();
  model->DeleteAllAlarmEvents();
  EXPECT_EQ(changes_, 4);

  // A file that cannot be removed: the error, and memory stays as the file.
  Merge(*model, Minutes(0, 2));
  fs::remove(HistoryPath());
  BlockWith(HistoryPath());
  EXPECT_THROW(model->DeleteAllHistory(), fs::filesystem_error);
  EXPECT_EQ(model->AllHistoryCount(), 2u);
  EXPECT_EQ(changes_, 5);
}

// The chart reads its window in place: the same records as GetHistory, in
// the same order, in runs that point into the model, with nothing copied
// and no run for an empty window.
TEST_F(ModelFixture, VisitHistoryGivesGetHistorysRecordsInPlace) {
  struct Window {
    int begin, end, interval;
    std::size_t runs;  // in time order
  };
  const Window windows[] = {
      {10, 20, 0, 1},    // both ends included, one run
      {0, 60, 10, 5},    // thinned: first at begin + 20, then every 10
      {100, 200, 5, 2},  // thinned: 110 and 115, each a run
      {50, 70, 1, 1},    // every record from begin + 2 on: one run
      {300, 400, 0, 0},  // after the last record
      {20, 10, 0, 0},    // begin after end
      {119, 119, 0, 1},  // the last record alone
  };
  for (const bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "records in time order" : "filter off, records out of order");
    fs::remove(HistoryPath());
    auto records = Minutes(0, 120);
    if (!sorted) std::swap(records[3], records[117]);
    WriteHistoryFile(HistoryPath(), records);
    Options::SetFilterHistoryDuplicates(sorted);
    auto model = Load();
    for (const Window& w : windows) {
      SCOPED_TRACE(::testing::Message() << w.begin << " to " << w.end << " every " << w.interval);
      std::vector<CHistoryDataSet> copied;
      model->GetHistory(At(w.begin), At(w.end), minutes(w.interval), copied);
      std::vector<CHistoryDataSet> visited;
      std::vector<const CHistoryDataSet*> starts;
      model->VisitHistory(At(w.begin), At(w.end), minutes(w.interval), [&](HistorySource::HistoryRun run) {
        ASSERT_FALSE(run.empty());
        starts.push_back(run.data());
        visited.insert(visited.end(), run.begin(), run.end());
      });
      ASSERT_EQ(visited.size(), copied.size());
      for (std::size_t i = 0; i < copied.size(); ++i) EXPECT_TRUE(visited[i].IsIdentical(copied[i])) << i;
      if (sorted) {
        EXPECT_EQ(starts.size(), w.runs);
      }
      // Read where they are: a second visit starts at the same places.
      std::vector<const CHistoryDataSet*> again;
      model->VisitHistory(At(w.begin), At(w.end), minutes(w.interval),
                          [&](HistorySource::HistoryRun run) { again.push_back(run.data()); });
      EXPECT_EQ(again, starts);
    }
  }
  Options::SetFilterHistoryDuplicates(true);
}

TEST_F(ModelFixture, WithoutTheFilterEverythingIsAppendedAsItCame) {
  Options::SetFilterHistoryDuplicates(false);
  auto model = Load();
  Merge(*model, {Record(5, 1.0f), Record(3, 1.0f)});
  Merge(*model, {Record(3, 1.0f)});
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(model->AllHistoryCount(), 3u);
  EXPECT_EQ(FileTicks(HistoryPath()), (std::vector<std::int64_t>{Ticks(5), Ticks(3), Ticks(3)}));
  std::vector<CHistoryDataSet> out;
  model->GetHistory(At(3), At(4), minutes(0), out);
  EXPECT_EQ(out.size(), 2u);
  Options::SetFilterHistoryDuplicates(true);
}

// --- device flags ------------------------------------------------------------

TEST_F(ModelFixture, DeviceFlagsAreWrittenToTheDeviceRow) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 9, 3));
  auto model = Load();
  model->SetAlarmEventsOnly(true);
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(model->AlarmEventsOnly());
  EXPECT_EQ(model->HistoryCount(), model->AlarmHistoryCount());
  EXPECT_EQ(model->HistoryCount(), 3u);
  EXPECT_TRUE(StoredDevice().AlarmEventsOnly());

  model->SetShowDewpointInOverview(true);
  EXPECT_EQ(changes_, 1) << "no signal";
  EXPECT_TRUE(model->ShowDewpointInOverview());
  EXPECT_TRUE(StoredDevice().ShowDewpointInOverview());

  model->SetAlarmEventsOnly(false);
  EXPECT_EQ(model->HistoryCount(), 9u);

  // A row that cannot be written changes nothing.
  db_->Execute(L"DROP TABLE Device");
  EXPECT_ANY_THROW(model->SetAlarmEventsOnly(true));
  EXPECT_FALSE(model->AlarmEventsOnly());
  EXPECT_FALSE(model->CurrentDevice().AlarmEventsOnly());
  EXPECT_EQ(model->HistoryCount(), 9u);
  EXPECT_EQ(changes_, 2);
}

TEST_F(ModelFixture, LastStatIsKeptAsSet) {
  auto model = Load();
  EXPECT_EQ(model->LastStat().OutstandingHistorySets, 0xFFFFFFFFu);
  CDataStore::TLastStat stat;
  stat.OutstandingHistorySets = 12;
  model->SetLastStat(stat);
  EXPECT_EQ(model->LastStat().OutstandingHistorySets, 12u);
}

// --- current model -----------------------------------------------------------

TEST_F(ModelFixture, CurrentModelIsStoredThenAnnounced) {
  EXPECT_EQ(GetCurrentDeviceId(boost::shared_ptr<Model>()), -1);
  auto unloaded = boost::make_shared<Model>();
  EXPECT_EQ(GetCurrentDeviceId(unloaded), -1);
  auto model = Load();
  EXPECT_EQ(GetCurrentDeviceId(model), kProductionId);

  std::vector<std::string> order;
  auto first = ConnectCurrentModelChanged([&](boost::shared_ptr<Model> m) {
    order.push_back("first");
    EXPECT_EQ(GetCurrentModel(), m) << "stored before the signal";
  });
  auto second = ConnectCurrentModelChanged([&](boost::shared_ptr<Model>) { order.push_back("second"); });
  SetCurrentModel(model);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(GetCurrentModel(), model);
  first.disconnect();
  second.disconnect();
  SetCurrentModel(boost::shared_ptr<Model>());
  EXPECT_FALSE(GetCurrentModel());
}

// --- threads -----------------------------------------------------------------

TEST_F(ModelFixture, WorkerMergesWhileTheWindowThreadReads) {
  auto model = Load();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int batch = 0; batch < 40; ++batch) Merge(*model, Minutes(batch * 10, 10, 7), {}, {Event(batch * 10, 1, 1)});
    done = true;
  });
  unsigned reads = 0;
  while (!done) {
    std::vector<CHistoryDataSet> out;
    model->GetHistory(At(0), At(400), minutes(0), out);
    for (std::size_t i = 1; i < out.size(); ++i) ASSERT_LT(out[i - 1].Timestamp(), out[i].Timestamp());
    const unsigned count = model->HistoryCount();
    if (count > 0) (void)model->History(count - 1);
    ++reads;
  }
  worker.join();
  EXPECT_EQ(model->AllHistoryCount(), 400u);
  EXPECT_EQ(model->AlarmEventCount(), 40u);
  EXPECT_EQ(FileTicks(HistoryPath()).size(), 400u);
  EXPECT_EQ(changes_, 40);
  EXPECT_GT(reads, 0u);
}

}  // namespace
