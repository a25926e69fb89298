// The requests' checks before they reach the service (no service runs
// here), and the texts of their result codes in the UI language.
// The requests use the process's one service link: the store is that of the
// program's one machine.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <optional>

#include "BackEndComu.h"
#include "Database.h"
#include "GlobalMutex.h"
#include "HWRequest.h"
#include "Model.h"
#include "MultiLangString.h"
#include "Options.h"
#include "ServiceEndToEnd/SharedMachine.h"
#include "SimServer.h"
#include "StringIds.h"
#include "Support/LogCapture.h"
#include "Support/RecordFiles.h"
#include "Support/ScopedEnv.h"
#include "Support/StoreLockHolder.h"
#include "Support/TempFolder.h"
#include "TransceiverModel.h"

namespace {

// The text follows the process-wide language option, so the test switches it between 1033 and 1031
// and puts the saved value back in its last line. The checks are all EXPECT, which do not leave
// the function, so a mismatch cannot skip that line.
TEST(HWRequestStatusText, TextsOfTheUiLanguage) {
  const LANGID saved = Options::GetLangID();
  Options::SetLangID(1033);
  const std::pair<unsigned, const wchar_t*> english[] = {
      {0, L""},
      {1, L"The logger could not be found. A timeout occurred."},
      {2, L"The Veldrane communication service is not running. Please start the Veldrane communication service."},
      {3,
       L"Your logger is not synchronized with your PC. To synchronize your logger and PC, select the Logger / "
       L"Synchronize Logger menu item."},
      {4,
       L"The USB communication device that is needed for communicating with the logger could not be found. "
       L"Please connect the USB device to your PC to receive data from the logger."},
      {5, L"Unknown error"},
      {6, L"Unknown error"},
      {0xFFFFFFFF, L"Unknown error"},
  };
  // The table goes past both ends of the codes with a text of their own: 0 gives an empty text, 1
  // to 4 their own, and 5, 6 and 0xFFFFFFFF share one fallback.
  for (const auto& [status, text] : english) EXPECT_EQ(HWRequestStatusText(status), text) << status;

  Options::SetLangID(1031);
  // The string ids do not run in step with the codes: status 3 takes string 22 and status 4 string
  // 21, so the id cannot be computed as status plus 18.
  const std::pair<unsigned, UINT> strings[] = {{1, 19}, {2, 20}, {3, 22}, {4, 21}};
  for (const auto& [status, id] : strings) {
    const std::wstring german = HWRequestStatusText(status);
    EXPECT_FALSE(german.empty()) << status;
    EXPECT_EQ(german, CMultiLangString(1031, id)) << status;
    // The German text must differ from the English one, otherwise a lookup that falls back to
    // English would pass.
    EXPECT_NE(german, CMultiLangString(1033, id)) << status;
  }
  EXPECT_EQ(HWRequestStatusText(0), L"");
  // The fallback for unknown codes is the same English text under 1031 as under 1033.
  EXPECT_EQ(HWRequestStatusText(5), L"Unknown error");
  Options::SetLangID(saved);
}

// The low byte of a device number is its slot in the store: 0x010103 & 0xFF is 3, the slot that
// SetUp expects from addNewDevice.
constexpr unsigned kRegistered = 0x010103;
// The low byte gives slot 5, which SetUp does not register.
constexpr unsigned kUnregistered = 0x010105;

enum class Kind { Read, Write, FirstTime };

// The rows are filled by position and the last two fields have defaults, so a row that needs the
// service must spell out registryHeld as false first. A new field belongs at the end, with a
// default.
struct CheckCase {
  const char* name;
  Kind kind;
  unsigned device;
  bool transceiver;
  unsigned status;
  // Another process holds the store's registry past its lock deadline.
  bool registryHeld = false;
  // True makes the test own the mutex named STORE_NAME_W, which the requests take as the sign of a
  // running service.
  bool service = false;
};

// Gives each test a registered logger, a model on a database and a simulated transceiver. A test
// chooses for itself whether the service seems to run, by owning the mutex, and whether the
// transceiver can be reached, by the KAVRIX_SIMULATOR variable.
class RequestCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::ResetSharedMachine();
    log_.emplace(folder_.Path() / "test.log");
    // Loaded before GetDatabasePath is asked for the place of the database.
    Options::Load();
    db_ = Database::Create();
    db_->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    model_ = boost::make_shared<Model>(db_);
    {
      // The inner block closes this store before the simulator starts and before a test body opens
      // its own.
      CDataStore store(true);
      ASSERT_TRUE(store.IsOpen());
      store.setLastRegisteredDevice(kRegistered);
      // The number set as last registered is what addNewDevice registers. It must land in slot 3,
      // the low byte of 0x010103, since the tests address the store by kRegistered & 0xFF.
      ASSERT_EQ(store.addNewDevice(), kRegistered & 0xFFu);
      store.getLastRegisteredDevice(true);
    }
    server_.emplace(transceiver_, (folder_.Path() / "k.sock").string());
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  // GoogleTest calls this even when an ASSERT ended SetUp early, so server_ may still be empty.
  // The model goes before the database it was made with, and the log capture is closed while the
  // folder with its file still exists.
  void TearDown() override {
    if (server_) server_->Stop();
    model_.reset();
    db_.reset();
    log_.reset();
  }

  // Declared first and so destroyed last, after the members whose files and socket lie in it.
  testsupport::TempFolder folder_{"hwrequest-test"};
  std::optional<testsupport::LogCapture> log_;
  boost::shared_ptr<Database> db_;
  boost::shared_ptr<Model> model_;
  // The server works on this object and the tests read its transcript, so it is declared before
  // the server and outlives it.
  kavrixsim::CTransceiverModel transceiver_;
  std::optional<kavrixsim::CSimServer> server_;
};

// The read request tests registration, service, transceiver; the others
// service, then transceiver: without the service the transceiver is
// nobody's. A failed check leaves every result as it was. A registry that
// cannot be read is unread, not a logger that is not synchronised.
TEST_F(RequestCheckTest, ChecksBeforeTheServiceInTheirOrder) {
  // The rows that lack two things fix the order of the checks. A registered logger with neither
  // service nor transceiver must report the service, and the first row, which has no service
  // either, must report the registration.
  const CheckCase cases[] = {
      {"read, unknown logger", Kind::Read, kUnregistered, true, CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED},
      {"read, registry not read", Kind::Read, kRegistered, true, CDataStore::ERR_STORE_UNREAD, true},
      {"read, no transceiver and no service", Kind::Read, kRegistered, false, CDataStore::ERR_SERVICE_NOT_RUNNING},
      {"read, the service but no transceiver", Kind::Read, kRegistered, false, CDataStore::ERR_NO_TRANSCEIVER, false,
       true},
      {"write, the service but no transceiver", Kind::Write, kRegistered, false, CDataStore::ERR_NO_TRANSCEIVER, false,
       true},
      {"registration, the service but no transceiver", Kind::FirstTime, 256, false, CDataStore::ERR_NO_TRANSCEIVER,
       false, true},
      {"read, no service", Kind::Read, kRegistered, true, CDataStore::ERR_SERVICE_NOT_RUNNING},
      {"write, no transceiver and no service", Kind::Write, kRegistered, false, CDataStore::ERR_SERVICE_NOT_RUNNING},
      {"write, no service", Kind::Write, kRegistered, true, CDataStore::ERR_SERVICE_NOT_RUNNING},
      {"registration, no transceiver and no service", Kind::FirstTime, 256, false,
       CDataStore::ERR_SERVICE_NOT_RUNNING},
      {"registration, no service", Kind::FirstTime, 256, true, CDataStore::ERR_SERVICE_NOT_RUNNING},
  };
  const std::string socket = server_->SocketPath();
  // Nothing listens at this path, which plays a PC without the transceiver.
  const std::string absent = (folder_.Path() / "absent.sock").string();
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnv simulator("KAVRIX_SIMULATOR", c.transceiver ? socket.c_str() : absent.c_str());
    // The checks on the transcript below must see the traffic of this row alone.
    transceiver_.ClearTranscript();
    std::optional<CGlobalMutex> service;
    // Owning the mutex is enough to pass the service check. The variable ends with the loop's
    // body, so the next row starts without a service again.
    if (c.service) service.emplace(CDataStore::STORE_NAME_W);
    std::optional<testsupport::StoreLockHolder> holder;
    if (c.registryHeld) {
      holder.emplace(CDataStore::LOCK_SETTINGS, folder_.Path() / "lock-holder.out");
      // If the helper did not get the lock, the registry would be readable and the row would test
      // something else, so the test stops here.
      ASSERT_TRUE(holder->Holds()) << holder->Said();
    }
    switch (c.kind) {
      case Kind::Read: {
        // The read request takes its logger from the model's current device, while the other two
        // get the number in their constructor.
        model_->CurrentDevice().SetProductionID(static_cast<int>(c.device));
        CHWRequestReadCurrentData request(nullptr, model_);
        request.Execute();
        EXPECT_EQ(request.Status(), c.status);
        EXPECT_FALSE(request.Succeeded());
        EXPECT_FALSE(request.LastStat().LastCurrentWeatherTime.IsValid());
        EXPECT_FALSE(request.Config().IsValid()) << "the configuration stays empty";
        EXPECT_TRUE(request.NewHistory().empty());
        EXPECT_TRUE(request.NewAlarmEvents().empty());
        EXPECT_EQ(model_->HistoryCount(), 0u);
        EXPECT_FALSE(model_->LastStat().LastCurrentWeatherTime.IsValid());
        // Both of these rows fail at the registration, which comes before the transceiver, so no
        // traffic may have reached the simulator.
        if (c.status == CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED || c.registryHeld) {
          EXPECT_TRUE(transceiver_.Transcript().empty()) << "an unknown logger needs no transceiver";
        }
        break;
      }
      case Kind::Write: {
        CDeviceConfig config;
        config.HistoryInterval() = 3;
        CHWRequestWriteConfig request(nullptr, c.device, config);
        request.Execute();
        EXPECT_EQ(request.Status(), c.status);
        EXPECT_FALSE(request.Succeeded());
        break;
      }
      case Kind::FirstTime: {
        CHWRequestFirstTimeConfig request(nullptr, c.device);
        request.Execute();
        EXPECT_EQ(request.Status(), c.status);
        EXPECT_FALSE(request.Succeeded());
        // The device number stays the one passed in, since no registration took place that could
        // have changed it.
        EXPECT_EQ(request.Device(), c.device);
        EXPECT_FALSE(request.Config().IsValid()) << "the configuration stays empty";
        break;
      }
    }
    if (c.status == CDataStore::ERR_SERVICE_NOT_RUNNING) {
      EXPECT_TRUE(transceiver_.Transcript().empty()) << "without the service the transceiver is not looked for";
    }
    if (c.transceiver && c.status != CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED && !c.registryHeld &&
        c.status != CDataStore::ERR_SERVICE_NOT_RUNNING) {
      EXPECT_FALSE(transceiver_.Transcript().empty()) << "the transceiver was asked for";
    }
    if (holder) {
      // The lock must be let go before the next row, which needs a readable registry.
      EXPECT_EQ(holder->Release(), 0);
    }
  }
  // Writing and synchronising are logged past the checks, so rows that fail there leave no such
  // line.
  EXPECT_FALSE(log_->Has("Write device config"));
  EXPECT_FALSE(log_->Has("Synchronize device"));
  // The read request logs its line before it checks anything, so the table's five Read rows give
  // five lines although they all fail. A further Read row raises this number.
  EXPECT_EQ(log_->Count("Read device data\r\n"), 5u);
}

// A write that never reached the service (the link refuses it while the
// store's hand-over to the logger waits, the registry or the request block
// cannot be had) is told as data that cannot be read yet, never as a
// logger that did not answer in time.
TEST_F(RequestCheckTest, AWriteNeverPostedIsNoTimeOut) {
  testsupport::ScopedEnv simulator("KAVRIX_SIMULATOR", server_->SocketPath().c_str());
  CGlobalMutex service(CDataStore::STORE_NAME_W);
  // Without ownership another process would be acting as the service, and the state set up below
  // would not be the test's own.
  ASSERT_TRUE(service.IsOwner());
  CDataStore desk(false);
  // The test sets the flag in the service's place, so that the request passes the transceiver
  // check and gets as far as the link.
  desk.setFlag<FLAG_TRANSCEIVER_PRESENT>(true);
  // One row is one way to keep the write from being posted: a lock that another process holds, or
  // a hand-over that is still pending for the slot.
  struct Case {
    const char* name;
    std::optional<CDataStore::ELock> held;
    bool pending;
  };
  const Case cases[] = {
      {"hand-over pending", std::nullopt, true},
      {"registry held", CDataStore::LOCK_SETTINGS, false},
      {"request block held", CDataStore::LOCK_REQUEST, false},
  };
  CBackEndComu& link = CBackEndComu::Instance();
  const unsigned slot = kRegistered & 0xFFu;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pending) link.HandOverPending(slot);
    std::optional<testsupport::StoreLockHolder> holder;
    if (c.held) {
      holder.emplace(*c.held, folder_.Path() / "lock-holder.out");
      ASSERT_TRUE(holder->Holds()) << holder->Said();
    }
    CDeviceConfig config;
    config.HistoryInterval() = 3;
    CHWRequestWriteConfig request(nullptr, kRegistered, config);
    request.Execute();
    EXPECT_FALSE(request.Succeeded());
    EXPECT_EQ(request.Status(), CDataStore::ERR_STORE_UNREAD);
    EXPECT_EQ(HWRequestStatusText(request.Status()),
              std::wstring(CMultiLangString(GetUiLanguage(), StringIds::IDS_STORE_NOT_READ_YET)));
    // Users must be able to tell the two apart, so it is not enough that the codes differ; the
    // texts must too.
    EXPECT_NE(HWRequestStatusText(request.Status()), HWRequestStatusText(CDataStore::ERR_TIMEOUT));
    if (holder) {
      EXPECT_EQ(holder->Release(), 0);
    }
    // The process's link as the other tests find it: handed over to none.
    if (c.pending) link.HandedOverTo(CDataStore::MAX_DEVICES);
  }
  // The flag lives in the store that the program's tests share, so it is taken back here.
  desk.setFlag<FLAG_TRANSCEIVER_PRESENT>(false);
}

// The read request leaves the records in the store until they are in the
// logger's files: a file that cannot be written keeps them there (and the
// model says why), and the next reads neither lose nor repeat them.
TEST_F(RequestCheckTest, RecordsLeaveTheStoreOnlyOnceTheyAreOnDisk) {
  testsupport::ScopedEnv simulator("KAVRIX_SIMULATOR", server_->SocketPath().c_str());
  CGlobalMutex service(CDataStore::STORE_NAME_W);
  ASSERT_TRUE(service.IsOwner());
  // The temperature moves with the minute, 21, 22 and 23 degrees for minutes 1 to 3, so the
  // duplicate filter finds nothing to drop and both passes can expect the same counts.
  auto record = [](int minute) { return testsupport::Record(minute, 20.0f + minute); };
  auto event = [](int minute) { return testsupport::Event(minute, 0, 1); };
  for (const bool filter : {true, false}) {
    SCOPED_TRACE(filter ? "duplicates filtered" : "duplicates kept");
    Options::SetFilterHistoryDuplicates(filter);
    // A new model starts the pass with empty lists; the old one would already know the records of
    // these minutes.
    model_ = boost::make_shared<Model>(db_);
    // Set before the file names are asked for below. The channel differs between the two passes.
    model_->CurrentDevice().SetChannel(filter ? 1 : 2);
    model_->CurrentDevice().SetProductionID(static_cast<int>(kRegistered));
    const std::filesystem::path history = model_->CurrentDevice().HistoryFileName();
    const std::filesystem::path events = model_->CurrentDevice().AlarmEventsFileName();
    // Files of an earlier run of this test (--gtest_repeat) start none.
    std::filesystem::remove_all(history);
    std::filesystem::remove_all(events);
    CDataStore store(false);
    for (int m = 1; m <= 3; ++m) store.addHistoryData(record(m), kRegistered & 0xFF);
    store.addAlarmEventData(event(2), kRegistered & 0xFF);

    // The history file cannot be written: everything stays in the store.
    std::filesystem::create_directories(history);
    // Runs one whole read and returns how many records were new to the model, which is not the
    // number written to the file.
    auto read = [&] {
      CHWRequestReadCurrentData request(nullptr, model_);
      request.Execute();
      EXPECT_TRUE(request.Succeeded());
      return request.NewHistory().size();
    };
    // The request succeeds although the file failed: the three records are in the model, and the
    // failure shows in WriteProblems.
    EXPECT_EQ(read(), 3u);
    std::vector<CHistoryDataSet> held;
    store.getHistoryData(held, kRegistered & 0xFF, false);
    EXPECT_EQ(held.size(), 3u);
    const std::vector<Model::FileProblem> problems{{history, EISDIR}};
    EXPECT_EQ(model_->WriteProblems(), problems);
    // The alarm file takes its event, which still waits for its mark.
    std::vector<CAlarmEvent> heldEvents;
    store.getAlarmEventData(heldEvents, kRegistered & 0xFF, false);
    // The event's mark belongs in the history record of minute 2, which is not on disk yet, so the
    // event has to stay in the store as well.
    EXPECT_EQ(heldEvents.size(), 1u);

    // Read again, with one more record: only that one is new.
    store.addHistoryData(record(4), kRegistered & 0xFF);
    // The store now offers four records again, but the model already has minutes 1 to 3 and counts
    // only minute 4 as new.
    EXPECT_EQ(read(), 1u);
    EXPECT_EQ(model_->AllHistoryCount(), 4u);
    EXPECT_EQ(log_->Count("Could not open history file " + history.string()), 1u) << "logged once per cause";

    // Writable again: everything reaches the files once and leaves the store.
    std::filesystem::remove(history);
    // Nothing is new to the model, yet this read is the one that writes the four held records to
    // the file.
    EXPECT_EQ(read(), 0u);
    EXPECT_TRUE(model_->WriteProblems().empty());
    store.getHistoryData(held, kRegistered & 0xFF, false);
    // The vector still had the three records of the earlier look, so this also relies on the call
    // replacing its content.
    EXPECT_TRUE(held.empty());
    store.getAlarmEventData(heldEvents, kRegistered & 0xFF, false);
    EXPECT_TRUE(heldEvents.empty());
    // Exactly four records: the first three were offered in three reads and still must be in the
    // file once.
    EXPECT_EQ(std::filesystem::file_size(history), 4u * CHistoryDataSet::kFileRecordSize);
    EXPECT_EQ(std::filesystem::file_size(events), CAlarmEvent::kFileRecordSize);
    EXPECT_EQ(model_->AllHistoryCount(), 4u);
    EXPECT_EQ(model_->AlarmHistoryCount(), 1u);
  }
  // The option is process-wide and the last pass turned it off.
  Options::SetFilterHistoryDuplicates(true);
}

TEST(HWRequest, NamesAndAbort) {
  CHWRequestWriteConfig write(nullptr, 1, CDeviceConfig());
  CHWRequestFirstTimeConfig first(nullptr, 256);
  // An empty model pointer will do here because this request is constructed but not executed.
  CHWRequestReadCurrentData read(nullptr, boost::shared_ptr<Model>());
  EXPECT_EQ(write.Name(), L"CHWRequestWriteConfig");
  EXPECT_EQ(first.Name(), L"CHWRequestFirstTimeConfig");
  EXPECT_EQ(read.Name(), L"CHWRequestReadCurrentData");
  // A request starts with status 3, the code of a logger that is not synchronised, so one that has
  // not run is not taken for a success.
  EXPECT_EQ(read.Status(), 3u);
  EXPECT_EQ(write.Status(), 3u);
  EXPECT_EQ(first.Status(), 3u);

  testsupport::LogCapture log;
  EXPECT_FALSE(write.Aborted());
  // Abort leaves by throwing on the calling thread. The catch is written out so that the message
  // can be checked too, and ADD_FAILURE covers a normal return.
  try {
    write.Abort();
    ADD_FAILURE() << "Abort returned";
  } catch (const thread_aborted& e) {
    EXPECT_STREQ(e.what(), "Thread aborted");
  }
  // The mark stays set after the exception, so the request can still be asked later whether it was
  // aborted.
  EXPECT_TRUE(write.Aborted());
  EXPECT_TRUE(log.Has("INFO Request CHWRequestWriteConfig Aborted"));
}

}  // namespace
