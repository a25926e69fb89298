// The main frame's start with files it cannot use: a chart settings file
// that cannot be read or is damaged, pages that cannot be made, a database
// made anew after a damaged one, and the boxes that tell the user about the
// database in every language.
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "ChartView.h"
#include "DesktopOpen.h"
#include "FrameTestUtil.h"
#include "Graph.h"
#include "MessageBox.h"
#include "MultiLangString.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/FileAccess.h"
#include "Support/FileText.h"
#include "Support/LogCapture.h"
#include "Support/RecordFiles.h"
#include "TesselFrontendView.h"

namespace {

using namespace frametest;
namespace fs = std::filesystem;

class StartupFilesTest : public FrameTest {
 protected:
  static std::vector<fs::path> Kept(const fs::path& folder) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".damaged") kept.push_back(entry.path());
    return kept;
  }
};

// Whatever the chart settings file is, the frame makes its pages, starts
// the worker and reads the logger. One it could not read stays as it was;
// a damaged one is kept under a dated name when the page saves at the end.
TEST_F(StartupFilesTest, ChartSettingsFileThatCannotBeUsedStopsNothing) {
  enum class Kind { Folder, NoPermission, Damaged };
  for (const Kind kind : {Kind::Folder, Kind::NoPermission, Kind::Damaged}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const fs::path chart = Graph::FilePath();
    const std::string content = kind == Kind::Damaged ? "{\"showgrid\": tru" : "{\"showgrid\": false}";
    fs::remove_all(chart);
    for (const fs::path& old : Kept(chart.parent_path())) fs::remove(old);
    if (kind == Kind::Folder) {
      fs::create_directories(chart / "inside");
    } else {
      testsupport::WriteFile(chart, content);
      if (kind == Kind::NoPermission) fs::permissions(chart, fs::perms::none);
    }
    testsupport::LogCapture log;
    {
      testsupport::DeniedFileAccess denied;
      if (kind == Kind::NoPermission && !denied.Denies(chart)) GTEST_SKIP() << "this process reads files of mode 000";
      CMainFrame& frame = StartWithLogger(10);
      ASSERT_NE(frame.GetView(), nullptr);
      EXPECT_NE(frame.GetView()->GetChartView(), nullptr);
      EXPECT_TRUE(frame.HardwareManager().IsRunning());
      EXPECT_TRUE(frame.IsReadingTimerSet());
      EXPECT_EQ(frame.GetModel()->AllHistoryCount(), 10u);
      CloseFrame();
      // The pages go with their window.
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(log.Has("Reading started"));
    EXPECT_FALSE(log.Has("Unhandled exception"));
    EXPECT_TRUE(log.Has("WARNING Graph::Load: ")) << log.Text();
    if (kind == Kind::Folder) {
      EXPECT_TRUE(fs::is_directory(chart / "inside"));
      EXPECT_TRUE(Kept(chart.parent_path()).empty());
    } else if (kind == Kind::NoPermission) {
      EXPECT_EQ(fs::status(chart).permissions(), fs::perms::none);
      fs::permissions(chart, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(testsupport::ReadFile(chart), content);
      EXPECT_TRUE(Kept(chart.parent_path()).empty());
    } else {
      const std::vector<fs::path> kept = Kept(chart.parent_path());
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(testsupport::ReadFile(kept[0]), content);
      EXPECT_NE(testsupport::ReadFile(chart).find("\"showgrid\""), std::string::npos) << "the page saved its own";
    }
  }
}

// Pages that cannot be made must not keep the worker and the reading timer
// from starting: here the loggers cannot be listed.
TEST_F(StartupFilesTest, PagesThatCannotBeMadeDoNotStopTheStart) {
  Database::Connect(Options::GetDatabasePath())->Execute(L"DROP TABLE Device");
  testsupport::LogCapture log;
  bool offered = false;
  OnNextModal(
      [&](CDialogBase& dialog) {
        offered = true;
        Click(dialog, FirstTimeConfigIds::IDC_CANCEL);
      },
      [](CDialogBase& dialog) { return dialog.GetTemplateId() == FirstTimeConfigIds::IDD; });
  CMainFrame& frame = OpenFrame();
  ASSERT_TRUE(ProcessUntil([&] { return offered && !QApplication::activeModalWidget(); }));
  EXPECT_TRUE(log.Has("CMainFrame: the pages could not be created: ")) << log.Text();
  EXPECT_TRUE(frame.HardwareManager().IsRunning());
}

// A new database after a damaged one knows no logger; the logger's files
// stay in the data folder under its channel and serve it again once it is
// synchronised on that channel.
TEST_F(StartupFilesTest, FilesOfALoggerServeItAgainWhenItIsSynchronisedOnItsChannel) {
  Device before;
  before.SetChannel(0);
  std::vector<CHistoryDataSet> history;
  for (int minute = 0; minute < 50; ++minute)
    history.push_back(testsupport::Record(minute, 20.0f, minute == 7 ? 2u : 0u));
  testsupport::WriteHistoryFile(before.HistoryFileName(), history);
  {
    std::ofstream events(before.AlarmEventsFileName(), std::ios::binary);
    unsigned char record[CAlarmEvent::kFileRecordSize];
    testsupport::Event(7, 1, 2).ToFileRecord(record);
    events.write(reinterpret_cast<const char*>(record), sizeof record);
  }
  ASSERT_TRUE(DeviceRepository(Database::Connect(Options::GetDatabasePath())).GetAll().empty());

  SynchronizeOnNextDialog(0);
  CMainFrame& frame = OpenFrame();
  ASSERT_TRUE(ProcessUntil([&] { return frame.GetModel() && !QApplication::activeModalWidget(); }));
  const Device logger = frame.GetModel()->CurrentDevice();
  EXPECT_EQ(logger.Channel(), 0);
  EXPECT_EQ(logger.ProductionID(), static_cast<int>(kFirstLogger));
  EXPECT_EQ(logger.HistoryFileName(), before.HistoryFileName());
  EXPECT_EQ(frame.GetModel()->AllHistoryCount(), 50u);
  EXPECT_EQ(frame.GetModel()->AlarmHistoryCount(), 1u);
  EXPECT_EQ(frame.GetModel()->AlarmEventCount(), 1u);
  EXPECT_TRUE(frame.IsReadingTimerSet());
  EXPECT_TRUE(DeviceRepository(Database::Connect(Options::GetDatabasePath())).GetByChannel(0).IsValid());
}

// A logger file that is there but cannot be read when the logger is loaded:
// one box per file and cause in a run, naming the file and the reason,
// over the pages of that logger and before its reading starts; loading the
// logger again in the run tells nothing new. The files stay as they are.
TEST_F(StartupFilesTest, LoggerFileThatCannotBeReadIsToldOncePerFileAndRun) {
  constexpr unsigned kOther = kTransceiverId << 8 | 3;
  const Device first = AddLogger(0, kFirstLogger, L"GARDEN");
  AddLogger(3, kOther, L"CELLAR");
  // Nothing outstanding: switching asks no question.
  Machine::Get().SetOutstanding(kFirstLogger, 0);
  Machine::Get().SetOutstanding(kOther, 0);
  fs::create_directories(first.HistoryFileName() / "inside");
  fs::create_directories(first.AlarmEventsFileName() / "inside");
  Options::SetCurrentChannel(0);
  Options::SetLangID(1031);
  bool readingWhenTold = true;
  SetMessageBoxHook([&](QWidget*, const std::wstring& text, const std::wstring& caption, UINT type) {
    boxes_.push_back({text, caption, type});
    readingWhenTold = frame_ && frame_->IsReadingTimerSet();
    return IDOK;
  });
  CMainFrame& frame = StartFrame();
  ASSERT_TRUE(frame.GetModel());
  EXPECT_EQ(frame.GetModel()->CurrentDevice().Channel(), 0);
  EXPECT_TRUE(frame.IsReadingTimerSet());
  ASSERT_EQ(boxes_.size(), 2u);
  const Model::FileProblem history{first.HistoryFileName(), EISDIR}, events{first.AlarmEventsFileName(), EISDIR};
  EXPECT_EQ(boxes_[0].text, CMainFrame::ReadProblemMessage(history));
  EXPECT_EQ(boxes_[1].text, CMainFrame::ReadProblemMessage(events));
  EXPECT_NE(boxes_[0].text.find(L"Is a directory"), std::wstring::npos);
  EXPECT_EQ(boxes_[0].caption, L"Daten nicht gelesen");
  EXPECT_EQ(boxes_[0].type & 0xF0u, static_cast<UINT>(MB_ICONERROR));
  EXPECT_FALSE(readingWhenTold);

  // To the other logger and back: nothing new to tell in this run.
  for (const int channel : {3, 0}) {
    QComboBox* selector = frame.LoggerSelector();
    const int entry = selector->findData(channel);
    ASSERT_GE(entry, 0);
    selector->setCurrentIndex(entry);
    emit selector->activated(entry);
    ASSERT_TRUE(ProcessUntil(
        [&] { return frame.GetModel()->CurrentDevice().Channel() == channel && !QApplication::activeModalWidget(); }));
  }
  EXPECT_EQ(frame.GetModel()->ReadProblems(), (std::vector<Model::FileProblem>{history, events}));
  EXPECT_EQ(boxes_.size(), 2u);
  CloseFrame();
  EXPECT_TRUE(fs::is_directory(first.HistoryFileName() / "inside"));
  EXPECT_TRUE(fs::is_directory(first.AlarmEventsFileName() / "inside"));
}

// Shows the box as the program does and checks that its label has room for
// the whole text; the screenshot goes to $VELDRANE_SCREENSHOT_DIR as name.
void ExpectBoxShowsItsWholeText(const std::wstring& text, const std::wstring& caption, UINT icon, const QString& name) {
  EXPECT_FALSE(caption.empty());
  std::string problems = "not shown";
  QSize size;
  bool noByDefault = false;
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [&, timer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    QApplication::processEvents();
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    problems = "no label";
    if (label) {
      // Paths break after their slashes, as the label wraps them.
      const QRect room = label->contentsRect();
      const QRect need = label->fontMetrics().boundingRect(room, Qt::TextWordWrap, label->text());
      problems = need.width() <= room.width() && need.height() <= room.height()
                     ? ""
                     : "needs " + std::to_string(need.width()) + "x" + std::to_string(need.height()) + " of " +
                           std::to_string(room.width()) + "x" + std::to_string(room.height());
    }
    size = box->size();
    noByDefault =
        box->defaultButton() && box->defaultButton() == qobject_cast<QPushButton*>(box->button(QMessageBox::No));
    if (const char* shots = std::getenv("VELDRANE_SCREENSHOT_DIR")) {
      QDir().mkpath(QString::fromLocal8Bit(shots));
      box->grab().save(QStringLiteral("%1/%2.png").arg(QString::fromLocal8Bit(shots), name));
    }
    box->accept();
  });
  timer->start();
  MessageBox(static_cast<QWidget*>(nullptr), text, caption, icon);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(noByDefault, (icon & MB_DEFBUTTON2) != 0) << "the default button";
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(size.width(), screen.width());
  EXPECT_LE(size.height(), screen.height());
}

const std::string kUserFolder = "/home/margarethe.schneider-lindqvist/.local/share/VeldranePro/";

// The boxes about the database show their whole text, in every language,
// with paths as long as a user's folder gives them.
TEST(DatabaseBoxes, ShowTheirWholeTextInEveryLanguage) {
  SetMessageBoxHook({});
  RegisterLookAndFeel();
  const std::string path = kUserFolder + "VeldranePro.db";
  const std::string kept = kUserFolder + "VeldranePro.db.2031_11_05_08_41_17.damaged";
  // The replaced database's box also with the longest reason, an emptied one.
  constexpr UINT kEmptied = StringIds::IDS_DATABASE_EMPTIED;
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    for (const UINT id : {StringIds::IDS_DATABASE_REPLACED, StringIds::IDS_DATABASE_REFUSED, kEmptied}) {
      SCOPED_TRACE(std::to_string(language) + " / " + std::to_string(id));
      Options::SetLangID(language);
      CMultiLangString text;
      if (id == StringIds::IDS_DATABASE_REPLACED)
        ASSERT_TRUE(text.Format(language, id, path, "database disk image is malformed", kept));
      else if (id == kEmptied)
        ASSERT_TRUE(text.Format(language, StringIds::IDS_DATABASE_REPLACED, path,
                                std::wstring(CMultiLangString(language, kEmptied)), kept));
      else ASSERT_TRUE(text.Format(language, id, path, "Permission denied"));
      ExpectBoxShowsItsWholeText(text, CMultiLangString(language, StringIds::IDS_DATABASE_CAPTION),
                                 id == StringIds::IDS_DATABASE_REFUSED ? MB_ICONERROR : MB_ICONWARNING,
                                 QStringLiteral("DatabaseBox_%1_%2").arg(id).arg(language));
    }
  }
  Options::SetLangID(1033);
}

// The box about a logger file that cannot be read, likewise, with the
// longest reasons the loader meets.
TEST(ReadProblemBox, ShowsItsWholeTextInEveryLanguage) {
  SetMessageBoxHook({});
  RegisterLookAndFeel();
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    for (const auto& [error, reason] : {std::pair<int, const wchar_t*>{EACCES, L"Permission denied"},
                                        {ELOOP, L"Too many levels of symbolic links"}}) {
      SCOPED_TRACE(std::to_string(language) + " / " + std::to_string(error));
      Options::SetLangID(language);
      const Model::FileProblem problem{kUserFolder + "12_alarmevents.dat", error};
      const std::wstring text = CMainFrame::ReadProblemMessage(problem);
      EXPECT_NE(text.find(problem.file.wstring()), std::wstring::npos);
      EXPECT_NE(text.find(reason), std::wstring::npos);
      ExpectBoxShowsItsWholeText(text, CMultiLangString(language, StringIds::IDS_DATA_NOT_READ_CAPTION), MB_ICONERROR,
                                 QStringLiteral("DataNotReadBox_%1_%2").arg(error).arg(language));
    }
  }
  Options::SetLangID(1033);
}

// The box about what the desktop could not open (a help page, the homepage)
// and the ones about an instance lock that cannot be made and a data folder
// that cannot be used, likewise.
TEST(OpenAndLockBoxes, ShowTheirWholeTextInEveryLanguage) {
  SetMessageBoxHook({});
  RegisterLookAndFeel();
  const std::wstring helpPage = Utf8ToWide(kUserFolder) + L"bin/VeldranePro_po.html";
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    const std::wstring caption = CMultiLangString(language, StringIds::IDS_ERROR_CAPTION);
    for (const auto& [name, what] :
         {std::pair<const char*, std::wstring>{"page", helpPage}, {"homepage", L"https://www.veldrane.example/"}}) {
      const std::wstring text = OpenFailedText(language, what);
      EXPECT_NE(text.find(what), std::wstring::npos);
      ExpectBoxShowsItsWholeText(text, caption, MB_ICONERROR,
                                 QStringLiteral("OpenFailedBox_%1_%2").arg(name).arg(language));
    }
    CMultiLangString lock;
    ASSERT_TRUE(lock.Format(language, StringIds::IDS_INSTANCE_LOCK_FAILED, "/var/lib/veldrane/VeldranePro.lock",
                            "Too many levels of symbolic links"));
    ExpectBoxShowsItsWholeText(lock, caption, MB_ICONERROR, QStringLiteral("InstanceLockBox_%1").arg(language));
    const fs::path dataFolder = fs::path(kUserFolder).parent_path();
    CMultiLangString refused;
    ASSERT_TRUE(refused.Format(
        language, StringIds::IDS_DATA_FOLDER_REFUSED, dataFolder,
        "other users may write to the folder \"" + dataFolder.parent_path().string() + "\" and it has no sticky bit"));
    ExpectBoxShowsItsWholeText(refused, caption, MB_ICONERROR, QStringLiteral("DataFolderBox_%1").arg(language));
  }
  Options::SetLangID(1033);
}

// The warning about what was set aside in the data folder, with as many
// names as it shows and more beyond them, likewise.
TEST(SetAsideBox, ShowsItsWholeTextInEveryLanguage) {
  SetMessageBoxHook({});
  RegisterLookAndFeel();
  const fs::path dataFolder = fs::path(kUserFolder).parent_path();
  std::string names;
  for (int channel = 0; channel < 10; ++channel)
    names += (channel ? ", \"" : "\"") + std::to_string(channel) + "_alarmevents.dat\"";
  names += ", \xE2\x80\xA6";
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    CMultiLangString text;
    ASSERT_TRUE(text.Format(language, StringIds::IDS_DATA_FOLDER_SET_ASIDE, std::size_t{14}, dataFolder, names,
                            std::string("set-aside-20250102-101112-")));
    EXPECT_NE(std::wstring(text).find(L"\"set-aside-20250102-101112-\""), std::wstring::npos);
    ExpectBoxShowsItsWholeText(text, CMultiLangString(language, StringIds::IDS_DATA_FOLDER_SET_ASIDE_CAPTION),
                               MB_ICONWARNING, QStringLiteral("SetAsideBox_%1").arg(language));
  }
  Options::SetLangID(1033);
}

// The question before a switch that would cost records, likewise: one
// logger's records lost, two loggers' (one kept, one of the store read in
// part), and a store that could not be read beside a logger's records, in
// every language; No is the default.
TEST(WaitingRecordsQuestion, ShowsItsWholeTextInEveryLanguage) {
  SetMessageBoxHook({});
  RegisterLookAndFeel();
  Device garden;
  garden.SetChannel(1);
  garden.SetProductionID(0x123401);
  garden.SetName(L"GARDEN");
  Device unnamed;
  unnamed.SetChannel(11);
  unnamed.SetProductionID(0x12340B);
  const WaitingRecords lost{garden, 65000, 64400, {{kUserFolder + "1_history.dat", ENOSPC}}, ""};
  const WaitingRecords kept{garden, 599, 0, {{kUserFolder + "1_alarmevents.dat", EACCES}}, ""};
  const WaitingRecords partly{unnamed, 7, 7, {}, ""};
  const WaitingRecords unread = WaitingRecords::Unread();
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    Options::SetLangID(language);
    CMultiLangString unreadText;
    unreadText.Format(language, StringIds::IDS_RECORDS_WAITING_UNREAD,
                      std::wstring(CMultiLangString(language, StringIds::IDS_RECORDS_WAITING_STORE)));
    for (const auto& [name, waiting] : {std::pair<const char*, std::vector<WaitingRecords>>{"one", {lost}},
                                        {"two", {kept, partly}},
                                        {"unread", {unread, lost, unread}}}) {
      SCOPED_TRACE(std::to_string(language) + " / " + name);
      const std::wstring text = CMainFrame::WaitingRecordsQuestion(waiting);
      EXPECT_NE(text.find(L"GARDEN"), std::wstring::npos);
      if (waiting.size() == 2) {
        EXPECT_NE(text.find(L"12"), std::wstring::npos) << "the unnamed logger";
      }
      const std::size_t told = text.find(std::wstring(unreadText));
      EXPECT_EQ(told != std::wstring::npos, std::string(name) == "unread");
      if (told != std::wstring::npos) {
        EXPECT_EQ(text.find(std::wstring(unreadText), told + 1), std::wstring::npos) << "said once";
      }
      ExpectBoxShowsItsWholeText(text, CMultiLangString(language, StringIds::IDS_DATA_NOT_SAVED_CAPTION),
                                 MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                                 QStringLiteral("WaitingRecordsQuestion_%1_%2").arg(name).arg(language));
    }
  }
  Options::SetLangID(1033);
}

}  // namespace
