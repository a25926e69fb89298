// Before another logger becomes the store's active device (a switch, a
// synchronisation, the close with work as service, the start), the frame
// saves what the store holds of the logger it leaves; what cannot be saved,
// or a store another process keeps from being read, is asked about, and the
// answer's default is to stay; where nothing can be asked, nothing changes.
// Going on anyway saves once more and asks again when more would be lost.
// No path makes a logger active but the one the store was handed over to. Also the start step
// that must not end a bracket it did not open.
#include <QComboBox>
#include <filesystem>

#include "FirstTimeConfigDlg.h"
#include "FirstTimeConfigIds.h"
#include "FrameTestUtil.h"
#include "MultiLangString.h"
#include "Platform/Process.h"
#include "Platform/RobustMutex.h"
#include "RegisteredMessages.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/LogCapture.h"
#include "Support/RecordFiles.h"
#include "Support/ServiceFrames.h"
#include "Support/StoreLockHolder.h"

namespace {

using namespace frametest;
namespace fs = std::filesystem;

// Stations of the store's transceiver in slots 0, 1 and 3; slot 0 has a
// large buffer of its own, the others 600 records.
constexpr unsigned kLogger0 = kFirstLogger;
constexpr unsigned kLogger1 = kTransceiverId << 8 | 1;
constexpr unsigned kLogger2 = kTransceiverId << 8 | 2;
constexpr unsigned kLogger3 = kTransceiverId << 8 | 3;

class HandOverTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    log_.emplace(data_.Path() / "frame.log");
    SetMessageBoxHook([this](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
      boxes_.push_back({text, caption, type});
      return caption == std::wstring(CMultiLangString(StringIds::IDS_DATA_NOT_SAVED_CAPTION)) &&
                     (type & 0xF) == MB_YESNO
                 ? answer_
                 : IDOK;
    });
  }

  // The service receives records first..last (one a minute) of the station.
  static void Receive(unsigned id, int first, int last) {
    ASSERT_TRUE(testsupport::ReceiveAsService(Machine::Get().ServiceStore(), id & 0xFF, first, last));
  }
  // The same between two readings of the frame, which reads none of them
  // meanwhile.
  static void ReceiveWhileNotReading(CMainFrame& frame, unsigned id, int first, int last) {
    frame.SendMessage(UWM_STOPTIMERS);
    Receive(id, first, last);
    frame.SendMessage(UWM_STARTTIMERS);
  }
  static std::optional<std::size_t> Held(unsigned id) {
    const StoreAnswer<CDataStore::THeldRecords> held = CBackEndComu::Instance().CountHeldRecords(id);
    return held.Read() ? std::optional<std::size_t>(held.Value().Total()) : std::nullopt;
  }
  static std::optional<unsigned> Active() {
    const StoreAnswer<std::optional<unsigned>> active = CBackEndComu::Instance().GetActiveDevice();
    return active.Read() ? active.Value() : std::nullopt;
  }
  static fs::path HistoryOf(unsigned id) {
    return Options::GetDataFolder() / (std::to_string(id & 0xFF) + "_history.dat");
  }
  static std::size_t InFile(unsigned id) {
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(HistoryOf(id), ec);
    // No file (or a folder in its place) holds none.
    return ec ? 0 : static_cast<std::size_t>(bytes / CHistoryDataSet::kFileRecordSize);
  }

  // The questions about records that would be lost, in the order asked.
  std::vector<ShownBox> Questions() const {
    std::vector<ShownBox> out;
    for (const ShownBox& box : boxes_)
      if ((box.type & 0xF) == MB_YESNO) out.push_back(box);
    return out;
  }

  // Loggers 1 (shown, the store's active device) and 3.
  CMainFrame& StartWithTwoLoggers() {
    AddLogger(1, kLogger1, L"GARDEN");
    AddLogger(3, kLogger3, L"CELLAR");
    Options::SetCurrentChannel(1);
    CMainFrame& frame = StartFrame();
    EXPECT_EQ(Active(), kLogger1);
    return frame;
  }

  // The frame closed and no logger, registration or history file left: the
  // next case of a table starts afresh.
  void EndCase() {
    CloseFrame();
    SetCurrentModel(boost::shared_ptr<Model>());
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
    fs::remove_all(HistoryOf(kLogger1));
  }

  void TearDown() override {
    FrameTest::TearDown();
    EXPECT_FALSE(log_->Has("before any hand-over")) << log_->Text();
    log_.reset();
  }

  // Another process holding one of the store's locks.
  testsupport::StoreLockHolder HoldLock(CDataStore::ELock lock) const {
    return testsupport::StoreLockHolder(lock, data_.Path() / "lock-holder.out");
  }

  // What the window thread did: hand-over attempts made and store lock
  // deadlines missed so far.
  static unsigned Attempts() { return Platform::CountedForTest(StoreHandOver::kAttemptPoint); }
  static unsigned Missed() { return Platform::CountedForTest(Platform::RobustMutex::kDeadlineMissed); }

  static std::wstring StoreWaitText() { return CMultiLangString(StringIds::IDS_STORE_NOT_READ_YET); }
  static std::wstring StatusText(CMainFrame& frame) {
    frame.UpdateStatusBar();
    return frame.PaneText(CMainFrame::PANE_DEFAULT);
  }

  // One reading tick now, as its timer would run it.
  static void ReadingTick(CMainFrame& frame) { frame.Dispatch(WM_TIMER, CMainFrame::READING_TIMER, 0); }
  // The ticks a switch waits for a busy store before it asks.
  static void TicksUntilAsked(CMainFrame& frame) {
    for (int tick = 0; tick < PendingChange::kCountTicks; ++tick) ReadingTick(frame);
  }

  // What the first-time configuration said and offered after Synchronize
  // into the slot was pressed; taking runs just before the press.
  struct Refusal {
    bool failed = false;
    bool retry = false;
    std::wstring said;
  };
  static void PressSynchronize(int slot, Refusal& refusal, std::function<void()> taking = {}) {
    OnNextModal(
        [slot, &refusal, taking](CDialogBase& dialog) {
          if (taking) taking();
          auto* channels = dialog.Item<QComboBox>(FirstTimeConfigIds::IDC_CHANNELS);
          channels->setCurrentIndex(channels->findData(slot));
          Click(dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
          refusal.failed = static_cast<CFirstTimeConfigDlg&>(dialog).Failed();
          refusal.retry = Enabled(dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
          refusal.said = GetWindowText(dialog.Item(FirstTimeConfigIds::IDC_STATUS));
          Click(dialog, FirstTimeConfigIds::IDC_CANCEL);
        },
        [](CDialogBase& dialog) {
          return dialog.GetTemplateId() == FirstTimeConfigIds::IDD &&
                 Enabled(dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
        });
  }

  // The question when the store could not be read.
  static std::wstring UnreadQuestion() {
    return L"The records that wait in the Veldrane communication service could not be counted (the service's data "
           L"could not be read). If you go on now, some of them may be lost.\n\nDo you want to go on anyway?";
  }

  int answer_ = IDNO;
  std::optional<testsupport::LogCapture> log_;
};

TEST_F(HandOverTest, ASwitchSavesTheRecordsOfTheLoggerItLeaves) {
  CMainFrame& frame = StartWithTwoLoggers();
  ReceiveWhileNotReading(frame, kLogger1, 1, 2000);
  ChooseLogger(frame, 3);
  ASSERT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
  EXPECT_EQ(Active(), kLogger3);
  EXPECT_EQ(InFile(kLogger1), 2000u);
  EXPECT_EQ(Held(kLogger1), 0u);
  EXPECT_TRUE(Questions().empty());
  EXPECT_TRUE(frame.HardwareManager().IsRunning());
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

// The files of the logger shown cannot be written: the switch asks, and
// staying (the default) keeps everything; once the file can be written, the
// switch goes through without a word and every record is in the file once.
TEST_F(HandOverTest, RecordsThatCannotBeSavedAreAskedAboutAndStayingKeepsThem) {
  CMainFrame& frame = StartWithTwoLoggers();
  const boost::shared_ptr<Model> shown = frame.GetModel();
  fs::create_directories(HistoryOf(kLogger1));
  ReceiveWhileNotReading(frame, kLogger1, 1, 2000);

  ChooseLogger(frame, 3);
  ASSERT_EQ(Questions().size(), 1u);
  const ShownBox question = Questions()[0];
  EXPECT_EQ(question.caption, std::wstring(CMultiLangString(StringIds::IDS_DATA_NOT_SAVED_CAPTION)));
  EXPECT_EQ(question.type, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
  const std::wstring expected = L"2000 records of GARDEN could not be saved (file " + HistoryOf(kLogger1).wstring() +
                                L": Is a directory) and wait in the Veldrane communication service. If you go on "
                                L"now, 1400 of them will be lost.\n\nDo you want to go on anyway?";
  EXPECT_EQ(question.text, expected);
  EXPECT_EQ(frame.GetModel(), shown);
  EXPECT_EQ(frame.SelectedChannel(), 1);
  EXPECT_EQ(Options::GetCurrentChannel(), 1);
  EXPECT_EQ(Active(), kLogger1);
  EXPECT_EQ(Held(kLogger1), 2000u);
  EXPECT_TRUE(frame.IsReadingTimerSet());

  fs::remove(HistoryOf(kLogger1));
  ChooseLogger(frame, 3);
  EXPECT_EQ(Questions().size(), 1u);
  ASSERT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
  EXPECT_EQ(Held(kLogger1), 0u);
  const std::vector<unsigned char> bytes = testsupport::ReadBytes(HistoryOf(kLogger1));
  ASSERT_EQ(bytes.size(), 2000u * CHistoryDataSet::kFileRecordSize);
  for (int m = 0; m < 2000; ++m) {
    CHistoryDataSet record;
    record.FromFileRecord(bytes.data() + static_cast<std::size_t>(m) * CHistoryDataSet::kFileRecordSize);
    ASSERT_EQ(record.Timestamp(), testsupport::At(m + 1)) << "record " << m;
  }
}

// Going on anyway is the user's choice: the store's hand-over keeps what
// the logger's own buffer takes.
TEST_F(HandOverTest, GoingOnAnywaySwitches) {
  CMainFrame& frame = StartWithTwoLoggers();
  fs::create_directories(HistoryOf(kLogger1));
  ReceiveWhileNotReading(frame, kLogger1, 1, 300);
  answer_ = IDYES;
  ChooseLogger(frame, 3);
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_NE(Questions()[0].text.find(L"which keeps them for this logger until they can be saved"), std::wstring::npos);
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
  EXPECT_EQ(Active(), kLogger3);
  EXPECT_EQ(Held(kLogger1), 300u) << "all fit the logger's own buffer";
}

// A synchronisation makes the new station the active device and removes the
// station registered in its slot: both cost records, so it asks first, and
// staying leaves the dialog waiting for another choice.
TEST_F(HandOverTest, SynchronisingAsksBeforeRecordsWouldBeLost) {
  CMainFrame& frame = StartWithTwoLoggers();
  fs::create_directories(HistoryOf(kLogger1));
  ReceiveWhileNotReading(frame, kLogger1, 1, 700);
  bool stillWaiting = false;
  SynchronizeOnNextDialog(5, [&](CDialogBase& dialog) {
    OnNextModal(
        [&](CDialogBase& waiting) {
          stillWaiting = Enabled(waiting, FirstTimeConfigIds::IDC_SYNCHRONIZE);
          Click(waiting, FirstTimeConfigIds::IDC_CANCEL);
        },
        [this, &dialog](CDialogBase& waiting) { return &waiting == &dialog && !Questions().empty(); });
  });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_NE(Questions()[0].text.find(L"700 records of GARDEN"), std::wstring::npos);
  EXPECT_TRUE(stillWaiting);
  EXPECT_FALSE(CBackEndComu::Instance().ReadDeviceRegistered(kTransceiverId << 8 | 5).Value())
      << "nothing was registered";
  EXPECT_EQ(Held(kLogger1), 700u);
  EXPECT_EQ(Active(), kLogger1);

  // Synchronising again the logger shown: its records are saved before it
  // leaves the store for its new registration.
  fs::remove(HistoryOf(kLogger1));
  SynchronizeOnNextDialog(1);
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  EXPECT_EQ(Questions().size(), 1u);
  EXPECT_EQ(InFile(kLogger1), 700u);
}

// Closing with work as service makes the logger of channel 0 active, but
// not at the cost of records that could not be saved: then the logger shown
// keeps the store's large buffer.
TEST_F(HandOverTest, ClosingWithWorkAsServiceLeavesNoRecordBehind) {
  for (const bool writable : {false, true}) {
    SCOPED_TRACE(writable ? "files writable" : "files not writable");
    AddLogger(0, kLogger0, L"HOUSE");
    CMainFrame& frame = StartWithTwoLoggers();
    if (!writable) fs::create_directories(HistoryOf(kLogger1));
    frame.SendMessage(UWM_STOPTIMERS);
    Receive(kLogger1, 1, 700);
    Options::SetWorkAsService(true);
    EXPECT_TRUE(CloseFrame());
    EXPECT_TRUE(CBackEndComu::Instance().ReadDownloadHistory().Value());
    EXPECT_TRUE(Questions().empty()) << "closing asks nothing";
    if (writable) {
      EXPECT_EQ(Active(), kLogger0);
      EXPECT_EQ(InFile(kLogger1), 700u);
      EXPECT_EQ(Held(kLogger1), 0u);
    } else {
      EXPECT_EQ(Active(), kLogger1);
      EXPECT_EQ(Held(kLogger1), 700u);
      fs::remove(HistoryOf(kLogger1));
    }
    Options::SetWorkAsService(false);
    EndCase();
  }
}

// The program closed with another logger active (work as service), and that
// logger's records filled more than its own buffer takes: the start saves
// them before it shows the last session's logger; where they cannot be
// saved, it shows the logger whose records wait.
TEST_F(HandOverTest, TheStartSavesTheActiveLoggersRecordsFirst) {
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "files writable" : "files not writable");
    AddLogger(1, kLogger1, L"GARDEN");
    AddLogger(3, kLogger3, L"CELLAR");
    Options::SetCurrentChannel(3);
    if (!writable) fs::create_directories(HistoryOf(kLogger1));
    Machine::Get().ServiceStore().setActiveDeviceIndex(1);
    Receive(kLogger1, 1, 700);
    CMainFrame& frame = StartFrame();
    ASSERT_TRUE(frame.GetModel());
    if (writable) {
      EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
      EXPECT_EQ(InFile(kLogger1), 700u);
      EXPECT_EQ(Held(kLogger1), 0u);
    } else {
      EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 1);
      EXPECT_EQ(Held(kLogger1), 700u);
    }
    EXPECT_TRUE(Questions().empty());
    EndCase();
  }
}

// Another process holds a lock of the store at a switch (the service busy,
// or recovering its locks): what the switch would cost cannot be counted.
// The switch waits as the start does: the logger shown stays, the status
// bar says that the program waits, and each reading tick tries the store
// once, missing one lock deadline at most. Let go within a tick or two, the
// switch goes through without a word and every record is saved; still held
// after them, it asks with a sentence of its own, and staying (the default)
// keeps the logger shown, the store's active device and every record.
TEST_F(HandOverTest, ASwitchWaitsATickOrTwoForABusyStoreAndAsksOnlyWhenItStaysUnread) {
  struct Case {
    CDataStore::ELock lock;
    // Reading ticks the lock stays held after the switch.
    int heldTicks;
  };
  const Case cases[] = {{CDataStore::LOCK_ACTIVE_DEVICE_INDEX, 0},
                        {CDataStore::LOCK_HISTORY_DATA, 1},
                        {CDataStore::LOCK_ACTIVE_DEVICE_INDEX, PendingChange::kCountTicks},
                        {CDataStore::LOCK_HISTORY_DATA, PendingChange::kCountTicks}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CDataStore::LockName(c.lock)) + ", held " + std::to_string(c.heldTicks) + " ticks");
    boxes_.clear();
    CMainFrame& frame = StartWithTwoLoggers();
    const boost::shared_ptr<Model> shown = frame.GetModel();
    ReceiveWhileNotReading(frame, kLogger1, 1, 2000);
    std::optional<testsupport::StoreLockHolder> holder;
    holder.emplace(c.lock, data_.Path() / "lock-holder.out");
    ASSERT_TRUE(holder->Holds()) << holder->Said();
    const unsigned attempts = Attempts();
    ChooseLogger(frame, 3);
    EXPECT_EQ(Attempts() - attempts, 1u);
    EXPECT_TRUE(Questions().empty()) << "a busy store is waited for first";
    EXPECT_EQ(frame.GetModel(), shown);
    EXPECT_EQ(frame.SelectedChannel(), 1);
    EXPECT_EQ(StatusText(frame), StoreWaitText());
    ASSERT_TRUE(frame.WaitingChange().Counting());
    for (int tick = 1; tick <= c.heldTicks; ++tick) {
      SCOPED_TRACE(tick);
      const unsigned before = Attempts();
      const unsigned missed = Missed();
      ReadingTick(frame);
      EXPECT_EQ(Attempts() - before, 1u);
      EXPECT_EQ(Missed() - missed, 1u);
      EXPECT_EQ(frame.GetModel(), shown);
      EXPECT_EQ(Questions().size(), tick < PendingChange::kCountTicks ? 0u : 1u);
    }
    EXPECT_EQ(holder->Release(), 0);
    holder.reset();

    if (c.heldTicks < PendingChange::kCountTicks) {
      ReadingTick(frame);
      EXPECT_TRUE(Questions().empty());
      ASSERT_TRUE(frame.GetModel());
      EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
      EXPECT_EQ(frame.SelectedChannel(), 3);
      EXPECT_EQ(Active(), kLogger3);
      EXPECT_EQ(InFile(kLogger1), 2000u);
      EXPECT_EQ(Held(kLogger1), 0u);
    } else {
      ASSERT_EQ(Questions().size(), 1u);
      EXPECT_EQ(Questions()[0].text, UnreadQuestion());
      EXPECT_EQ(Questions()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
      EXPECT_EQ(frame.GetModel(), shown);
      EXPECT_EQ(frame.SelectedChannel(), 1);
      EXPECT_EQ(Active(), kLogger1);
      EXPECT_EQ(Held(kLogger1).value_or(0) + InFile(kLogger1), 2000u) << "every record kept";
    }
    EXPECT_FALSE(frame.WaitingChange().Waits());
    EXPECT_NE(StatusText(frame), StoreWaitText());
    EXPECT_TRUE(frame.IsReadingTimerSet());
    EndCase();
  }
}

// The logger shown chosen again while a switch waits for the store: the
// switch is given up, and the ticks after it neither try nor ask anything.
TEST_F(HandOverTest, ChoosingTheLoggerShownAgainGivesUpASwitchThatWaits) {
  CMainFrame& frame = StartWithTwoLoggers();
  const boost::shared_ptr<Model> shown = frame.GetModel();
  testsupport::StoreLockHolder holder = HoldLock(CDataStore::LOCK_ACTIVE_DEVICE_INDEX);
  ASSERT_TRUE(holder.Holds()) << holder.Said();
  ChooseLogger(frame, 3);
  ASSERT_TRUE(frame.WaitingChange().Counting());
  ChooseLogger(frame, 1);
  EXPECT_FALSE(frame.WaitingChange().Waits());
  const unsigned attempts = Attempts();
  TicksUntilAsked(frame);
  EXPECT_EQ(Attempts(), attempts);
  EXPECT_TRUE(Questions().empty());
  EXPECT_EQ(frame.GetModel(), shown);
  EXPECT_EQ(frame.SelectedChannel(), 1);
  EXPECT_EQ(holder.Release(), 0);
}

// Yes is the answer to what the question said. Records that arrive while it
// is open are saved once more after it, and when more would be lost than it
// said, it is asked again; a file mended while it is open is written, and
// the switch goes on without another question.
TEST_F(HandOverTest, GoingOnAnywaySavesOnceMoreAndAsksAgainWhenMoreWouldBeLost) {
  CMainFrame& frame = StartWithTwoLoggers();
  fs::create_directories(HistoryOf(kLogger1));
  ReceiveWhileNotReading(frame, kLogger1, 1, 2000);
  std::function<int(int)> answer;
  SetMessageBoxHook([&](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
    boxes_.push_back({text, caption, type});
    return (type & 0xF) == MB_YESNO ? answer(static_cast<int>(Questions().size())) : IDOK;
  });

  answer = [](int question) {
    if (question != 1) return IDNO;
    EXPECT_TRUE(testsupport::ReceiveAsService(Machine::Get().ServiceStore(), 1, 2001, 2050));
    return IDYES;
  };
  ChooseLogger(frame, 3);
  ASSERT_EQ(Questions().size(), 2u);
  EXPECT_NE(Questions()[0].text.find(L"2000 records of GARDEN"), std::wstring::npos);
  EXPECT_NE(Questions()[0].text.find(L"1400 of them will be lost"), std::wstring::npos);
  EXPECT_NE(Questions()[1].text.find(L"2050 records of GARDEN"), std::wstring::npos) << WideToUtf8(Questions()[1].text);
  EXPECT_NE(Questions()[1].text.find(L"1450 of them will be lost"), std::wstring::npos);
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 1) << "No to the second question stays";
  EXPECT_EQ(Active(), kLogger1);
  EXPECT_EQ(Held(kLogger1), 2050u);

  answer = [this](int) {
    fs::remove(HistoryOf(kLogger1));
    return IDYES;
  };
  ChooseLogger(frame, 3);
  EXPECT_EQ(Questions().size(), 3u);
  ASSERT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
  EXPECT_EQ(Active(), kLogger3);
  EXPECT_EQ(InFile(kLogger1), 2050u);
  EXPECT_EQ(Held(kLogger1), 0u);
}

// Back to the logger shown before while the switch away from it waits for
// its hand-over: the store still keeps that logger's records, and its model
// still holds those it could not write to its files. It is shown again, not
// loaded a second time beside itself: once its files can be written, every
// record is in them once, and the model shows each once.
TEST_F(HandOverTest, BackToTheLoggerBeforeWhileTheHandOverWaitsShowsItsModelAgain) {
  CMainFrame& frame = StartWithTwoLoggers();
  const boost::shared_ptr<Model> before = frame.GetModel();
  fs::create_directories(HistoryOf(kLogger1));
  ReceiveWhileNotReading(frame, kLogger1, 1, 700);
  ASSERT_TRUE(ProcessUntil([&] { return before->AllHistoryCount() == 700; }));
  EXPECT_FALSE(before->WriteProblems().empty()) << "read, but not written";
  answer_ = IDYES;
  std::optional<testsupport::StoreLockHolder> holder;
  holder.emplace(CDataStore::LOCK_ACTIVE_DEVICE_INDEX, data_.Path() / "lock-holder.out");
  ASSERT_TRUE(holder->Holds()) << holder->Said();
  ChooseLogger(frame, 3);
  TicksUntilAsked(frame);
  ASSERT_EQ(Questions().size(), 1u);
  ASSERT_TRUE(frame.WaitingChange().HandOverPending());
  ASSERT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
  EXPECT_EQ(holder->Release(), 0);
  holder.reset();
  fs::remove(HistoryOf(kLogger1));

  // No reading tick ran since: the hand-over still waits.
  ChooseLogger(frame, 1);
  EXPECT_EQ(frame.GetModel(), before) << "the same model, not a second one loaded from the files";
  EXPECT_EQ(frame.SelectedChannel(), 1);
  EXPECT_FALSE(frame.WaitingChange().Waits());
  ASSERT_TRUE(ProcessUntil([&] { return Held(kLogger1) == 0u; }));
  EXPECT_EQ(InFile(kLogger1), 700u);
  const std::size_t readings = log_->Count("Read device data finished");
  ASSERT_TRUE(ProcessUntil([&] { return log_->Count("Read device data finished") > readings; }));
  EXPECT_EQ(InFile(kLogger1), 700u);
  EXPECT_EQ(frame.GetModel()->AllHistoryCount(), 700u);
  EXPECT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Active(), kLogger1);
}

// Synchronising while the store cannot be read, or while a switch waits for
// it: a registration cannot wait for the store, so nothing is asked. The
// dialog refuses at once, says why and lets the user try again; nothing is
// registered, nothing lost, the switch still waits.
TEST_F(HandOverTest, SynchronisingWhileTheStoreCannotBeReadOrASwitchWaitsIsRefusedAtOnce) {
  enum class Waiting { Nothing, Counted, Pending };
  struct Case {
    const char* name;
    CDataStore::ELock lock;
    Waiting waiting;
  };
  const Case cases[] = {{"the registry cannot be read", CDataStore::LOCK_SETTINGS, Waiting::Nothing},
                        {"a switch waits to be counted", CDataStore::LOCK_ACTIVE_DEVICE_INDEX, Waiting::Counted},
                        {"a switch's hand-over is pending", CDataStore::LOCK_ACTIVE_DEVICE_INDEX, Waiting::Pending}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    CMainFrame& frame = StartWithTwoLoggers();
    ReceiveWhileNotReading(frame, kLogger1, 1, 700);
    std::optional<testsupport::StoreLockHolder> holder;
    const auto hold = [&] {
      holder.emplace(c.lock, data_.Path() / "lock-holder.out");
      ASSERT_TRUE(holder->Holds()) << holder->Said();
    };
    answer_ = IDYES;
    if (c.waiting != Waiting::Nothing) {
      hold();
      ChooseLogger(frame, 3);
      if (c.waiting == Waiting::Pending) TicksUntilAsked(frame);
      ASSERT_EQ(Questions().size(), c.waiting == Waiting::Pending ? 1u : 0u);
      ASSERT_EQ(static_cast<bool>(frame.WaitingChange().HandOverPending()), c.waiting == Waiting::Pending);
    }
    const std::size_t asked = Questions().size();
    Refusal refusal;
    PressSynchronize(5, refusal, [&] {
      if (c.waiting == Waiting::Nothing) hold();
    });
    frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
    EXPECT_EQ(Questions().size(), asked) << "nothing asked";
    EXPECT_TRUE(refusal.failed);
    EXPECT_NE(refusal.said.find(std::wstring(CMultiLangString(FirstTimeConfigIds::IDS_STORE_NOT_READ))),
              std::wstring::npos)
        << WideToUtf8(refusal.said);
    EXPECT_TRUE(refusal.retry);
    EXPECT_FALSE(CBackEndComu::Instance().IsHandOverPending(5));
    EXPECT_EQ(frame.WaitingChange().Waits(), c.waiting != Waiting::Nothing) << "the switch still waits";
    EXPECT_EQ(holder->Release(), 0);
    holder.reset();
    EXPECT_FALSE(CBackEndComu::Instance().ReadDeviceRegistered(kTransceiverId << 8 | 5).Value())
        << "nothing was registered";
    EXPECT_TRUE(CBackEndComu::Instance().ReadDeviceRegistered(kLogger1).Value());
    EXPECT_EQ(Held(kLogger1), 700u);
    EXPECT_EQ(Active(), kLogger1);
    answer_ = IDNO;
    EndCase();
  }
}

// Closing with work as service while another process holds the store's
// active-device lock: nothing can be asked, so nothing changes. The logger
// shown stays the active device with every record, and the log says so.
TEST_F(HandOverTest, ClosingWhileTheStoreCannotBeReadLeavesTheActiveDeviceAsItIs) {
  AddLogger(0, kLogger0, L"HOUSE");
  CMainFrame& frame = StartWithTwoLoggers();
  frame.SendMessage(UWM_STOPTIMERS);
  Receive(kLogger1, 1, 700);
  Options::SetWorkAsService(true);
  {
    testsupport::StoreLockHolder holder = HoldLock(CDataStore::LOCK_ACTIVE_DEVICE_INDEX);
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    EXPECT_TRUE(CloseFrame());
    EXPECT_EQ(holder.Release(), 0);
  }
  Options::SetWorkAsService(false);
  EXPECT_TRUE(Questions().empty());
  EXPECT_TRUE(log_->Has("The service's active device stays as it is"));
  EXPECT_EQ(Active(), kLogger1);
  EXPECT_EQ(Held(kLogger1), 700u);
}

// At the start another process holds the store's active-device lock: the
// start waits, showing no logger and making none active, and says so once
// in the log; once the store answers it goes on as it does, saving the
// records of the logger active before.
TEST_F(HandOverTest, TheStartWaitsWhileTheStoreCannotBeRead) {
  AddLogger(1, kLogger1, L"GARDEN");
  AddLogger(3, kLogger3, L"CELLAR");
  Options::SetCurrentChannel(3);
  Machine::Get().ServiceStore().setActiveDeviceIndex(1);
  Receive(kLogger1, 1, 700);
  testsupport::StoreLockHolder holder = HoldLock(CDataStore::LOCK_ACTIVE_DEVICE_INDEX);
  ASSERT_TRUE(holder.Holds()) << holder.Said();
  CMainFrame& frame = OpenFrame();
  ASSERT_TRUE(ProcessUntil([this] { return log_->Has("The start waits"); }));
  EXPECT_FALSE(frame.GetModel());
  EXPECT_TRUE(frame.HasTimer(CMainFrame::START_TIMER));
  // What is true: the service's data cannot be read yet. Both loggers are
  // synchronised; the sensors' tabs name none meanwhile, as before any read.
  EXPECT_TRUE(ProcessUntil([&] { return frame.PaneText(CMainFrame::PANE_DEFAULT) == StoreWaitText(); }))
      << WideToUtf8(frame.PaneText(CMainFrame::PANE_DEFAULT));
  ASSERT_TRUE(frame.GetView());
  EXPECT_EQ(frame.GetView()->GetPageTitle(2), L"Internal Sensor");
  EXPECT_EQ(frame.GetView()->GetPageTitle(3), L"---");
  EXPECT_EQ(holder.Release(), 0);
  ASSERT_TRUE(ProcessUntil([&] {
    return !frame.HasTimer(CMainFrame::START_TIMER) && frame.GetModel() && !QApplication::activeModalWidget();
  }));
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
  EXPECT_EQ(InFile(kLogger1), 700u);
  EXPECT_EQ(Held(kLogger1), 0u);
  EXPECT_EQ(log_->Count("The start waits"), 1u);
  EXPECT_TRUE(Questions().empty());
  EXPECT_TRUE(ProcessUntil([&] { return frame.PaneText(CMainFrame::PANE_DEFAULT) != StoreWaitText(); }));
}

// The window thread never waits for a busy store beyond one lock deadline
// at a time: while another process holds one of the store's locks, each
// start tick makes one hand-over attempt, which gives up at the first lock
// it misses; the start's timer asks again later.
TEST_F(HandOverTest, EachStartTickTriesTheBusyStoreOnce) {
  AddLogger(1, kLogger1, L"GARDEN");
  AddLogger(3, kLogger3, L"CELLAR");
  Options::SetCurrentChannel(3);
  Machine::Get().ServiceStore().setActiveDeviceIndex(1);
  Receive(kLogger1, 1, 700);
  for (const CDataStore::ELock lock : {CDataStore::LOCK_ACTIVE_DEVICE_INDEX, CDataStore::LOCK_HISTORY_DATA}) {
    SCOPED_TRACE(CDataStore::LockName(lock));
    testsupport::StoreLockHolder holder = HoldLock(lock);
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    CMainFrame& frame = OpenFrame();
    for (int tick = 1; tick <= 3; ++tick) {
      SCOPED_TRACE(tick);
      const unsigned attempts = Attempts();
      const unsigned missed = Missed();
      frame.Dispatch(WM_TIMER, CMainFrame::START_TIMER, 0);
      EXPECT_EQ(Attempts() - attempts, 1u);
      EXPECT_EQ(Missed() - missed, 1u);
      EXPECT_TRUE(frame.HasTimer(CMainFrame::START_TIMER));
      EXPECT_FALSE(frame.GetModel());
      EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT), StoreWaitText());
    }
    EXPECT_EQ(holder.Release(), 0);
    ASSERT_TRUE(ProcessUntil([&] {
      return !frame.HasTimer(CMainFrame::START_TIMER) && frame.GetModel() && !QApplication::activeModalWidget();
    }));
    EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
    EXPECT_EQ(InFile(kLogger1), 700u);
    CloseFrame();
    SetCurrentModel(boost::shared_ptr<Model>());
    Machine::Get().ServiceStore().setActiveDeviceIndex(1);
  }
  EXPECT_TRUE(Questions().empty());
}

// With no logger shown there is nowhere to stay, but the records of a
// station the selector does not offer (registered by another user of the
// computer) are not lost without a word: the start asks, and staying shows
// no logger, keeps every record and leaves the loggers to be picked, which
// asks again.
TEST_F(HandOverTest, WithNoLoggerShownTheStartAsksBeforeRecordsOfAnotherStationAreLost) {
  AddLogger(1, kLogger1, L"GARDEN");
  Machine::Get().Register(kLogger2);
  Machine::Get().ServiceStore().setActiveDeviceIndex(2);
  Receive(kLogger2, 1, 700);
  fs::create_directories(HistoryOf(kLogger2));
  Options::SetCurrentChannel(1);
  CMainFrame& frame = StartFrame();
  // A logger shown is read, and made the store's active device, at once.
  ProcessUntil([&] { return !frame.GetModel() || Active() == kLogger1; }, 20000);
  EXPECT_EQ(Held(kLogger2).value_or(0) + InFile(kLogger2), 700u) << "every record kept";
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_NE(Questions()[0].text.find(L"700 records of LOGGER 3"), std::wstring::npos)
      << WideToUtf8(Questions()[0].text);
  EXPECT_NE(Questions()[0].text.find(L"100 of them will be lost"), std::wstring::npos);
  EXPECT_FALSE(frame.GetModel());
  EXPECT_EQ(frame.SelectedChannel(), -1) << "no logger's rows are shown";
  EXPECT_EQ(Active(), kLogger2);
  EXPECT_TRUE(frame.HardwareManager().IsRunning());
  EXPECT_FALSE(QApplication::activeModalWidget()) << "no first-time configuration";

  answer_ = IDYES;
  ChooseLogger(frame, 1);
  ASSERT_EQ(Questions().size(), 2u);
  ASSERT_TRUE(frame.GetModel());
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 1);
  EXPECT_EQ(frame.SelectedChannel(), 1);
  ASSERT_TRUE(ProcessUntil([&] { return Active() == kLogger1; }));
  EXPECT_EQ(Held(kLogger2), 600u) << "what the station's own buffer takes, as the user accepted";
}

// While the question about a switch is open, the selector names the logger
// whose rows are shown; the logger chosen only once the switch is made.
TEST_F(HandOverTest, TheSelectorNamesTheLoggerShownWhileTheQuestionIsOpen) {
  CMainFrame& frame = StartWithTwoLoggers();
  fs::create_directories(HistoryOf(kLogger1));
  ReceiveWhileNotReading(frame, kLogger1, 1, 700);
  std::vector<int> named;
  SetMessageBoxHook([&](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
    boxes_.push_back({text, caption, type});
    if ((type & 0xF) != MB_YESNO) return IDOK;
    named.push_back(frame.SelectedChannel());
    return named.size() == 1 ? IDNO : IDYES;
  });
  ChooseLogger(frame, 3);
  EXPECT_EQ(frame.SelectedChannel(), 1);
  ChooseLogger(frame, 3);
  EXPECT_EQ(frame.SelectedChannel(), 3);
  EXPECT_EQ(named, (std::vector<int>{1, 1}));
}

// "Go on" while another process holds a lock of the store: the switch is
// shown, but the store is not handed over. The new logger is not made the
// store's active device meanwhile (the link refuses it from before it is
// shown, the log says so once), and the status bar says the program waits. Once the store can be read,
// the next reading tick saves first: with the files writable every record
// is saved and the switch is done; with the files not writable the real
// count is asked, and staying shows the logger before again with every
// record kept.
TEST_F(HandOverTest, GoingOnWhileTheStoreCannotBeReadHandsOverOnceItCanBeRead) {
  struct Case {
    CDataStore::ELock lock;
    bool writable;
  };
  const Case cases[] = {{CDataStore::LOCK_ACTIVE_DEVICE_INDEX, true},
                        {CDataStore::LOCK_ACTIVE_DEVICE_INDEX, false},
                        {CDataStore::LOCK_HISTORY_DATA, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CDataStore::LockName(c.lock)) + (c.writable ? ", writable" : ", not writable"));
    boxes_.clear();
    CMainFrame& frame = StartWithTwoLoggers();
    boost::shared_ptr<Model> before = frame.GetModel();
    if (!c.writable) fs::create_directories(HistoryOf(kLogger1));
    ReceiveWhileNotReading(frame, kLogger1, 1, 2000);
    SetMessageBoxHook([this](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
      boxes_.push_back({text, caption, type});
      return text == UnreadQuestion() ? IDYES : IDNO;
    });
    const std::size_t refused = log_->Count("is refused until the service's data can be read");
    const std::size_t lost = log_->Count("will be lost");
    std::optional<testsupport::StoreLockHolder> holder;
    holder.emplace(c.lock, data_.Path() / "lock-holder.out");
    ASSERT_TRUE(holder->Holds()) << holder->Said();
    // Whether the link refused the new logger when it was shown.
    std::optional<bool> refusedWhenShown;
    const boost::signals2::scoped_connection shown(
        ConnectCurrentModelChanged([&refusedWhenShown](boost::shared_ptr<Model> model) {
          if (model && model->CurrentDevice().Channel() == 3 && !refusedWhenShown)
            refusedWhenShown = CBackEndComu::Instance().IsHandOverPending(3);
        }));
    ChooseLogger(frame, 3);
    TicksUntilAsked(frame);
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_EQ(refusedWhenShown, true);
    EXPECT_EQ(Questions()[0].text, UnreadQuestion());
    ASSERT_TRUE(frame.GetModel());
    EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
    EXPECT_EQ(frame.SelectedChannel(), 3);
    EXPECT_TRUE(CBackEndComu::Instance().IsHandOverPending(3));
    EXPECT_TRUE(ProcessUntil([&] { return frame.PaneText(CMainFrame::PANE_DEFAULT) == StoreWaitText(); }));
    // Whatever asks for the new logger meanwhile is refused.
    EXPECT_FALSE(CBackEndComu::Instance().ReadLastStatus(kLogger3).Read());
    EXPECT_FALSE(CBackEndComu::Instance().ReadLastSeen(kLogger3).Read());
    // Two reading ticks, one attempt each.
    const unsigned attempts = Attempts();
    ASSERT_TRUE(ProcessUntil([&] { return Attempts() >= attempts + 2; }));
    EXPECT_EQ(Questions().size(), 1u) << "nothing to ask while the store cannot be read";
    EXPECT_EQ(holder->Release(), 0);
    holder.reset();

    if (c.writable) {
      ASSERT_TRUE(ProcessUntil([&] { return Active() == kLogger3; }));
      EXPECT_EQ(InFile(kLogger1), 2000u);
      EXPECT_EQ(Held(kLogger1), 0u);
      EXPECT_EQ(Questions().size(), 1u);
      EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 3);
    } else {
      ASSERT_TRUE(ProcessUntil([&] { return Questions().size() == 2; }));
      EXPECT_NE(Questions()[1].text.find(L"2000 records of GARDEN"), std::wstring::npos)
          << WideToUtf8(Questions()[1].text);
      EXPECT_NE(Questions()[1].text.find(L"1400 of them will be lost"), std::wstring::npos);
      EXPECT_EQ(frame.GetModel(), before) << "staying shows the logger before again";
      EXPECT_EQ(frame.SelectedChannel(), 1);
      EXPECT_EQ(Active(), kLogger1);
      EXPECT_EQ(Held(kLogger1), 2000u);
      EXPECT_TRUE(frame.IsReadingTimerSet());
    }
    EXPECT_FALSE(CBackEndComu::Instance().IsHandOverPending(3));
    EXPECT_TRUE(ProcessUntil([&] { return frame.PaneText(CMainFrame::PANE_DEFAULT) != StoreWaitText(); }));
    EXPECT_EQ(log_->Count("is refused until the service's data can be read"), refused + 1) << "told once";
    EXPECT_EQ(log_->Count("will be lost"), lost);
    // A model writes what it holds when it ends: before the files go.
    before.reset();
    EndCase();
  }
}

// The first-time configuration while another process holds the store's
// registry: no channel is taken for free. The dialog says that the
// service's data cannot be read yet and offers no synchronisation until it
// can, which it finds out by itself.
TEST_F(HandOverTest, TheFirstTimeConfigurationWaitsForARegistryItCannotRead) {
  CMainFrame& frame = StartWithTwoLoggers();
  std::optional<testsupport::StoreLockHolder> holder;
  holder.emplace(CDataStore::LOCK_SETTINGS, data_.Path() / "lock-holder.out");
  ASSERT_TRUE(holder->Holds()) << holder->Said();
  std::wstring said, afterwards;
  bool offered = true;
  const auto status = [](CDialogBase& dialog) { return GetWindowText(dialog.Item(FirstTimeConfigIds::IDC_STATUS)); };
  OnNextModal(
      [&](CDialogBase& dialog) {
        said = status(dialog);
        offered = Enabled(dialog, FirstTimeConfigIds::IDC_SYNCHRONIZE);
        EXPECT_EQ(holder->Release(), 0);
        OnNextModal(
            [&](CDialogBase& ready) {
              afterwards = status(ready);
              Click(ready, FirstTimeConfigIds::IDC_CANCEL);
            },
            [&dialog](CDialogBase& ready) {
              return &ready == &dialog && Enabled(ready, FirstTimeConfigIds::IDC_SYNCHRONIZE);
            });
      },
      [&status](CDialogBase& dialog) {
        return dialog.GetTemplateId() == FirstTimeConfigIds::IDD && !status(dialog).empty();
      });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  EXPECT_EQ(said, StoreWaitText());
  EXPECT_FALSE(offered);
  EXPECT_EQ(afterwards, std::wstring(CMultiLangString(FirstTimeConfigIds::IDS_HOW_TO_REPLACE)))
      << "two loggers counted";
  EXPECT_TRUE(Questions().empty());
}

// A registration that fails leaves the store handed over to the logger
// shown, whose next reading is no fault (TearDown looks at the log).
TEST_F(HandOverTest, AFailedRegistrationLeavesTheHandOverToTheLoggerShown) {
  CMainFrame& frame = StartWithTwoLoggers();
  service_.answer = FakeAnswer::RegisterTimeout;
  SynchronizeOnNextDialog(5, [](CDialogBase& dialog) {
    OnNextModal([](CDialogBase& failed) { Click(failed, FirstTimeConfigIds::IDC_CANCEL); },
                [&dialog](CDialogBase& failed) {
                  return &failed == &dialog && static_cast<CFirstTimeConfigDlg&>(failed).Failed();
                });
  });
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  EXPECT_FALSE(CBackEndComu::Instance().ReadDeviceRegistered(kTransceiverId << 8 | 5).Value());
  const std::size_t readings = log_->Count("Read device data finished");
  ASSERT_TRUE(ProcessUntil([&] { return log_->Count("Read device data finished") > readings; }));
  EXPECT_EQ(Active(), kLogger1);
}

// A dialog that stops reading before the start step has run keeps it
// stopped: the start step opened no bracket and ends none.
TEST_F(HandOverTest, TheStartStepLeavesAnOpenBracketClosed) {
  AddLogger(1, kLogger1, L"GARDEN");
  Options::SetCurrentChannel(1);
  CMainFrame& frame = OpenFrame();
  frame.SendMessage(UWM_STOPTIMERS);
  ASSERT_TRUE(ProcessUntil([&] {
    return !frame.HasTimer(CMainFrame::START_TIMER) && frame.GetModel() && !QApplication::activeModalWidget();
  }));
  EXPECT_FALSE(frame.IsReadingTimerSet()) << "reading runs inside a dialog's bracket";
  frame.SendMessage(UWM_STARTTIMERS);
  EXPECT_TRUE(frame.IsReadingTimerSet());
}

}  // namespace
