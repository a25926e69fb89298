#include "ModelInitializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Model.h"
#include "ModelTestSupport.h"
#include "Support/FileAccess.h"
#include "Support/HeldThreadStart.h"

namespace {

using namespace ModelTest;

// The signals as they arrive, one text each.
struct Recorder {
  std::vector<std::string> calls;
  void Connect(ModelInitializer& loader) {
    loader.Started.connect([this] { calls.push_back("Started"); });
    loader.Progress.connect([this](unsigned n, unsigned total) {
      calls.push_back("Progress " + std::to_string(n) + "/" + std::to_string(total));
    });
    loader.Finished.connect([this] { calls.push_back("Finished"); });
  }
};

class Loader : public Fixture {};

TEST_F(Loader, LoadsBothFilesOnItsThreadWithProgressPerThousand) {
  // Every tenth record carries an alarm; a partial record at the end does not count.
  WriteHistoryFile(HistoryPath(), Minutes(0, 2500, 10), 50);
  WriteEventFile(EventPath(), {Event(0, 1, 1), Event(10, 2, 4)});

  auto model = boost::make_shared<Model>();
  Recorder recorder;
  {
    ModelInitializer loader(model, device_, PathToWide(data_));
    EXPECT_EQ(model->CurrentDevice().ProductionID(), kProductionId) << "device copied in at construction";
    recorder.Connect(loader);
    loader.Start();
  }  // joins
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"Started", "Progress 0/2500", "Progress 1000/2500",
                                                      "Progress 2000/2500", "Finished"}));
  EXPECT_EQ(model->AllHistoryCount(), 2500u);
  EXPECT_EQ(model->AlarmHistoryCount(), 250u);
  EXPECT_EQ(model->HistoryCount(), 2500u);
  EXPECT_FALSE(model->AlarmEventsOnly());
  EXPECT_EQ(model->AllHistory(2499).Timestamp(), At(2499));
  ASSERT_EQ(model->AlarmEventCount(), 2u);
  EXPECT_EQ(model->AlarmEvent(1).Channel(), 2);
}

TEST_F(Loader, NoFilesGiveStartedAndFinishedOnly) {
  auto model = boost::make_shared<Model>();
  ModelInitializer loader(model, device_, L"");
  Recorder recorder;
  recorder.Connect(loader);
  loader.Run();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"Started", "Finished"}));
  EXPECT_FALSE(loader.Failed());
  EXPECT_EQ(model->AllHistoryCount(), 0u);
  EXPECT_EQ(model->AlarmEventCount(), 0u);
}

TEST_F(Loader, AlarmEventsOnlyDeviceShowsAlarmRecordsAndUnsortedFileIsSorted) {
  auto records = Minutes(0, 30, 3);
  std::swap(records[2], records[20]);
  WriteHistoryFile(HistoryPath(), records);
  device_.SetAlarmEventsOnly(true);
  auto model = boost::make_shared<Model>();
  ModelInitializer loader(model, device_, L"");
  loader.Run();
  EXPECT_TRUE(model->AlarmEventsOnly());
  EXPECT_EQ(model->HistoryCount(), 10u);
  EXPECT_EQ(model->HistoryCount(), model->AlarmHistoryCount());
  for (unsigned i = 0; i < model->AllHistoryCount(); ++i)
    EXPECT_EQ(model->AllHistory(i).Timestamp(), At(static_cast<int>(i)));
  EXPECT_EQ(model->History(1).Timestamp(), At(3));
}

// Whatever goes wrong, the waiting dialog gets Finished and the model is usable.
TEST_F(Loader, FinishedComesAfterEveryFailure) {
  struct Case {
    const char* name;
    bool historyIsFolder;  // there, but holds no records to read
    bool throwInStarted;
    bool throwInProgress;
    bool failed;
  };
  const Case cases[] = {
      {"unreadable history file", true, false, false, true},
      {"slot of Started throws", false, true, false, true},
      {"slot of Progress throws", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(HistoryPath());
    if (c.historyIsFolder) {
      std::filesystem::create_directories(HistoryPath());
      std::ofstream(HistoryPath() / "x").put('x');
    } else {
      WriteHistoryFile(HistoryPath(), Minutes(0, 1500, 5));
    }
    auto model = boost::make_shared<Model>();
    Recorder recorder;
    ModelInitializer loader(model, device_, L"");
    if (c.throwInStarted) loader.Started.connect([] { throw std::runtime_error("slot failed"); });
    if (c.throwInProgress)
      loader.Progress.connect([](unsigned n, unsigned) {
        if (n == 1000) throw std::runtime_error("slot failed");
      });
    recorder.Connect(loader);
    loader.Run();
    EXPECT_EQ(loader.Failed(), c.failed);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.back(), "Finished");
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "Finished"), 1);
    // Whatever was read is in place and consistent.
    EXPECT_EQ(model->HistoryCount(), model->AllHistoryCount());
    if (c.throwInProgress) {
      EXPECT_EQ(model->AllHistoryCount(), 1000u);
    }
    if (c.historyIsFolder) {
      EXPECT_EQ(model->AllHistoryCount(), 0u);
    }
  }
  EXPECT_NE(Log().find("Loading the logger's data failed: slot failed"), std::string::npos);
  EXPECT_NE(Log().find("Could not read history file " + HistoryPath().string() + ": Is a directory"),
            std::string::npos);
}

// An alarm-event file that is there but cannot be read is events not
// loaded, logged like the history file with the system's reason, once
// however often the logger is loaded; the history loads all the same and
// the file stays as it is.
TEST_F(Loader, UnreadableAlarmEventFileIsLoggedOncePerCause) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 20));
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "no permission");
    std::filesystem::remove_all(EventPath());
    if (folder) {
      std::filesystem::create_directories(EventPath() / "inside");
    } else {
      WriteEventFile(EventPath(), {Event(0, 1, 1)});
      std::filesystem::permissions(EventPath(), std::filesystem::perms::none);
    }
    const auto before = folder ? std::vector<unsigned char>() : ReadBytes(EventPath());
    {
      testsupport::DeniedFileAccess denied;
      if (!folder && !denied.Denies(EventPath())) GTEST_SKIP() << "this process reads files of mode 000";
      for (int load = 0; load < 3; ++load) {
        auto model = boost::make_shared<Model>();
        ModelInitializer loader(model, device_, L"");
        loader.Run();
        EXPECT_TRUE(loader.Failed());
        EXPECT_EQ(model->AllHistoryCount(), 20u);
        EXPECT_EQ(model->AlarmEventCount(), 0u);
        EXPECT_EQ(model->ReadProblems(), (std::vector<Model::FileProblem>{{EventPath(), folder ? EISDIR : EACCES}}));
      }
    }
    const std::string line = "Could not read alarm event file " + EventPath().string() + ": " +
                             (folder ? "Is a directory" : "Permission denied");
    EXPECT_EQ(log_->Count(line), 1u) << Log();
    if (folder) {
      EXPECT_TRUE(std::filesystem::is_directory(EventPath() / "inside"));
    } else {
      EXPECT_EQ(std::filesystem::status(EventPath()).permissions(), std::filesystem::perms::none);
      std::filesystem::permissions(EventPath(), std::filesystem::perms::owner_read);
      EXPECT_TRUE(ReadBytes(EventPath()) == before);
    }
  }
}

// A history file that is there but cannot be read is history not loaded:
// the model names the file and the system's reason for the window to tell,
// the log says it once however often the logger is loaded, the alarm events
// load all the same, and the file stays exactly as it is.
TEST_F(Loader, UnreadableHistoryFileIsNamedWithItsReason) {
  WriteEventFile(EventPath(), {Event(0, 1, 1)});
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "no permission");
    std::filesystem::remove_all(HistoryPath());
    if (folder) {
      std::filesystem::create_directories(HistoryPath() / "inside");
    } else {
      WriteHistoryFile(HistoryPath(), Minutes(0, 30));
      std::filesystem::permissions(HistoryPath(), std::filesystem::perms::none);
    }
    const auto before = folder ? std::vector<unsigned char>() : ReadBytes(HistoryPath());
    const int error = folder ? EISDIR : EACCES;
    {
      testsupport::DeniedFileAccess denied;
      if (!folder && !denied.Denies(HistoryPath())) GTEST_SKIP() << "this process reads files of mode 000";
      for (int load = 0; load < 3; ++load) {
        auto model = boost::make_shared<Model>();
        ModelInitializer loader(model, device_, L"");
        loader.Run();
        EXPECT_TRUE(loader.Failed());
        EXPECT_EQ(model->AllHistoryCount(), 0u);
        EXPECT_EQ(model->AlarmEventCount(), 1u);
        EXPECT_EQ(model->ReadProblems(), (std::vector<Model::FileProblem>{{HistoryPath(), error}}));
        // Nothing may rewrite what it could not read.
        EXPECT_FALSE(model->DeleteHistoryDatasets({Record(0, 0)}));
      }
    }
    const std::string line = "Could not read history file " + HistoryPath().string() + ": " +
                             (folder ? "Is a directory" : "Permission denied");
    EXPECT_EQ(log_->Count(line), 1u) << Log();
    if (folder) {
      EXPECT_TRUE(std::filesystem::is_directory(HistoryPath() / "inside"));
    } else {
      EXPECT_EQ(std::filesystem::status(HistoryPath()).permissions(), std::filesystem::perms::none);
      std::filesystem::permissions(HistoryPath(), std::filesystem::perms::owner_read);
      EXPECT_TRUE(ReadBytes(HistoryPath()) == before);
    }
  }
  // Files that load, or are not there yet, are no problem.
  std::filesystem::remove_all(HistoryPath());
  auto model = boost::make_shared<Model>();
  ModelInitializer loader(model, device_, L"");
  loader.Run();
  EXPECT_FALSE(loader.Failed());
  EXPECT_TRUE(model->ReadProblems().empty());
}

// The dialog may let go of the loader from its Finished slot.
TEST_F(Loader, LoaderMayBeDroppedFromItsOwnFinishedSlot) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 10));
  auto model = boost::make_shared<Model>();
  auto loader = std::make_shared<ModelInitializer>(model, device_, L"");
  std::promise<void> done;
  loader->Finished.connect([&] {
    loader.reset();
    done.set_value();
  });
  loader->Start();
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(model->AllHistoryCount(), 10u);
}

// A short load whose Finished slot drops the loader frees it on the load
// thread; Start must have put the thread into the loader before that can
// happen. Start is held between creating the thread and placing it until
// the load has either finished (the loader is gone) or provably waits.
TEST_F(Loader, AStartHeldBeforePlacingItsThreadNeverLetsTheLoadRun) {
  WriteHistoryFile(HistoryPath(), Minutes(0, 10));
  testsupport::HeldThreadStart held;
  auto model = boost::make_shared<Model>();
  auto loader = std::make_shared<ModelInitializer>(model, device_, L"");
  loader->Started.connect([&] { held.BodyStarted(); });
  loader->Finished.connect([&] {
    loader.reset();
    held.BodyFinished();
  });
  loader->Start();
  ASSERT_TRUE(held.WaitFinished());
  EXPECT_EQ(held.Placements(), 1) << "the loader starts its thread through StartThread";
  EXPECT_TRUE(held.WaitedAtGate());
  EXPECT_FALSE(held.RanBeforePlacement());
  EXPECT_FALSE(loader);
  EXPECT_EQ(model->AllHistoryCount(), 10u);
}

// A model that holds only part of the history file must not rewrite it:
// deleting a record would take every record not read with it.
TEST_F(Loader, HistoryNotLoadedWholeIsNotRewrittenByADeletion) {
  // Cut short by a failing slot: 1000 of 1500 records in memory.
  WriteHistoryFile(HistoryPath(), Minutes(0, 1500));
  const auto before = ReadHistoryFile(HistoryPath()).size();
  {
    auto model = boost::make_shared<Model>();
    ModelInitializer loader(model, device_, L"");
    loader.Progress.connect([](unsigned n, unsigned) {
      if (n == 1000) throw std::runtime_error("slot failed");
    });
    loader.Run();
    ASSERT_TRUE(loader.Failed());
    ASSERT_EQ(model->AllHistoryCount(), 1000u);
    EXPECT_FALSE(model->DeleteHistoryDatasets({Record(0, 0)}));
    EXPECT_EQ(model->AllHistoryCount(), 1000u);
    EXPECT_EQ(ReadHistoryFile(HistoryPath()).size(), before);

    // Once everything is gone on purpose, memory and file agree again.
    model->DeleteAllHistory();
    std::vector<CHistoryDataSet> records = Minutes(0, 3), updates;
    std::vector<CAlarmEvent> events;
    model->MergeNewData(records, updates, events);
    EXPECT_TRUE(model->DeleteHistoryDatasets({Record(1, 0)}));
    EXPECT_EQ(ReadHistoryFile(HistoryPath()).size(), 2u);
  }

  // A file that is there but cannot be opened (here a link to itself) is
  // history not loaded, not an empty history.
  std::filesystem::remove(HistoryPath());
  std::filesystem::create_symlink(HistoryPath().filename(), HistoryPath());
  auto model = boost::make_shared<Model>();
  ModelInitializer loader(model, device_, L"");
  loader.Run();
  EXPECT_TRUE(loader.Failed());
  EXPECT_NE(Log().find("Could not read history file " + HistoryPath().string() + ": Too many levels of symbolic links"),
            std::string::npos);
  EXPECT_EQ(model->ReadProblems(), (std::vector<Model::FileProblem>{{HistoryPath(), ELOOP}}));
  EXPECT_FALSE(model->DeleteHistoryDatasets({Record(0, 0)}));
  EXPECT_TRUE(std::filesystem::is_symlink(HistoryPath()));
}

}  // namespace
