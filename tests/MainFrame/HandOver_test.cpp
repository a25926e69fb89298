// Before another logger becomes the store's active device (a switch, a
// synchronisation, the close with work as service, the start), the frame
// saves what the store holds of the logger it leaves; what cannot be saved
// is asked about, and the answer's default is to stay. Also the start step
// that must not end a bracket it did not open.
#include <QComboBox>
#include <filesystem>

#include "FirstTimeConfigIds.h"
#include "FrameTestUtil.h"
#include "MultiLangString.h"
#include "RegisteredMessages.h"
#include "StringIds.h"
#include "Support/RecordFiles.h"

namespace {

using namespace frametest;
namespace fs = std::filesystem;

// Stations of the store's transceiver in slots 0, 1 and 3; slot 0 has a
// large buffer of its own, the others 600 records.
constexpr unsigned kLogger0 = kFirstLogger;
constexpr unsigned kLogger1 = kTransceiverId << 8 | 1;
constexpr unsigned kLogger3 = kTransceiverId << 8 | 3;

class HandOverTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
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
    for (int m = first; m <= last; ++m)
      Machine::Get().ServiceStore().addHistoryData(testsupport::Record(m, 20.0f), id & 0xFF);
  }
  static std::size_t Held(unsigned id) { return StoredRecordCount(CBackEndComu::Instance(), id); }
  static unsigned Active() { return CBackEndComu::Instance().GetActiveDevice(); }
  static fs::path HistoryOf(unsigned id) {
    return Options::GetDataFolder() / (std::to_string(id & 0xFF) + "_history.dat");
  }
  static std::size_t InFile(unsigned id) {
    std::error_code ec;
    return static_cast<std::size_t>(fs::file_size(HistoryOf(id), ec) / CHistoryDataSet::kFileRecordSize);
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

  int answer_ = IDNO;
};

TEST_F(HandOverTest, ASwitchSavesTheRecordsOfTheLoggerItLeaves) {
  CMainFrame& frame = StartWithTwoLoggers();
  frame.SendMessage(UWM_STOPTIMERS);
  Receive(kLogger1, 1, 2000);
  frame.SendMessage(UWM_STARTTIMERS);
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
  frame.SendMessage(UWM_STOPTIMERS);
  Receive(kLogger1, 1, 2000);
  frame.SendMessage(UWM_STARTTIMERS);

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
  frame.SendMessage(UWM_STOPTIMERS);
  Receive(kLogger1, 1, 300);
  frame.SendMessage(UWM_STARTTIMERS);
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
  frame.SendMessage(UWM_STOPTIMERS);
  Receive(kLogger1, 1, 700);
  frame.SendMessage(UWM_STARTTIMERS);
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
  EXPECT_FALSE(CBackEndComu::Instance().IsDeviceRegistered(kTransceiverId << 8 | 5)) << "nothing was registered";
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
    EXPECT_TRUE(CBackEndComu::Instance().GetDownloadHistory());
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
    SetCurrentModel(boost::shared_ptr<Model>());
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
    fs::remove(HistoryOf(kLogger1));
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
    CloseFrame();
    SetCurrentModel(boost::shared_ptr<Model>());
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
    fs::remove_all(HistoryOf(kLogger1));
  }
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
