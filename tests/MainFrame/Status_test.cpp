// What the main frame shows: status texts and icons, the menu of the
// configured language with its help texts, toolbar tooltips, command
// states, the pages the help and web commands open, and screenshots.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "ChartPropertiesDlg.h"
#include "FrameTestUtil.h"
#include "Graph.h"
#include "ImageIds.h"
#include "MultiLangString.h"
#include "RegisteredMessages.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "Support/FileText.h"
#include "Support/ScopedEnv.h"
#include "TesselFrontendView.h"

namespace {

using namespace frametest;
namespace fs = std::filesystem;

// Drives a CMainFrame as a user and the service would and reads back what it shows. A test puts
// the logger, the service or the store into a state through Machine, lets the frame take it in
// with UpdateUI, a message or the event loop, and then compares panes, icons, menus and actions
// with the string table. Message boxes and opened pages are collected in boxes_ and urls_, which
// tests clear between rounds. The language is an option of the whole process: it is set before the
// texts are asked for, and many tests put it back to 1033. Rounds that add a logger remove it
// again before the next language.
constexpr unsigned kLogger = kFirstLogger;

class StatusTest : public FrameTest {};

// The third argument decides whether outstanding datasets are named: 0 is a real count and is
// shown, 0xFFFFFFFF leaves that part out.
TEST(StatusTexts, DatasetsPane) {
  Options::SetLangID(1033);
  EXPECT_EQ(CMainFrame::DatasetsText(100, 3, 5), L"100 datasets / 3 alarm events / 5 outstanding");
  EXPECT_EQ(CMainFrame::DatasetsText(100, 3, 0), L"100 datasets / 3 alarm events / 0 outstanding");
  // A count of one gives the short singular form without alarm events, and the next line shows
  // that an alarm count of 1 does not change that.
  EXPECT_EQ(CMainFrame::DatasetsText(1, 0, 0xFFFFFFFFu), L"1 dataset");
  EXPECT_EQ(CMainFrame::DatasetsText(1, 1, 0xFFFFFFFFu), L"1 dataset");
  // Zero datasets take the plural, and the alarm events are named even when there are none.
  EXPECT_EQ(CMainFrame::DatasetsText(0, 0, 0xFFFFFFFFu), L"0 datasets / 0 alarm events");
  // 4000000000 lies above 2147483647, the largest signed 32-bit number, so a count formatted as
  // signed would come out negative here.
  EXPECT_EQ(CMainFrame::DatasetsText(4000000000u, 2, 0xFFFFFFFFu), L"4000000000 datasets / 2 alarm events");
}

// The text for a state is found by adding its code to a base string id. Code 0 has no text, as a
// working connection needs no message.
TEST(StatusTexts, ConnectionIsBlankForCodeZeroInEveryLanguage) {
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    EXPECT_EQ(CMainFrame::ConnectionText(0), L"");
    // An absent code is kept apart from 0: it says that the store was not read, and a blank pane
    // would wrongly look like a connected logger.
    EXPECT_EQ(CMainFrame::ConnectionText(std::nullopt),
              std::wstring(CMultiLangString(language, StringIds::IDS_STORE_NOT_READ_YET)))
        << "a store that could not be read is no connection state";
    for (UINT code = 1; code <= 5; ++code) {
      EXPECT_EQ(CMainFrame::ConnectionText(static_cast<int>(code)),
                std::wstring(CMultiLangString(language, StringIds::IDS_CONNECTION_STATE + code)));
      // Needed beside the comparison: if a string were missing in a language, both sides could be
      // empty and still be equal.
      EXPECT_FALSE(CMainFrame::ConnectionText(static_cast<int>(code)).empty());
    }
  }
  // This test uses no fixture, so it puts the shared language back itself.
  Options::SetLangID(1033);
}

TEST_F(StatusTest, ConnectedLoggerShowsNoTextAndTheConnectedIcon) {
  for (const LANGID language : {1033, 1031}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    // The number is the count of records the logger starts with; with 1 the datasets pane reads "1
    // dataset" in the test below.
    CMainFrame& frame = StartWithLogger(100);
    // The logger must be seen before UpdateUI, which works out the connection shown in the pane
    // and the icon.
    Machine::Get().SeenNow(kLogger);
    frame.UpdateUI();
    // An empty pane alone could also mean suppressed texts. Together with the icon and the filled
    // datasets pane it means connected.
    EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT), L"");
    EXPECT_EQ(frame.ConnectionIcon(), ImageIds::IDB_CONNECTED);
    EXPECT_NE(frame.PaneText(CMainFrame::PANE_DATASETS), L"");
    CloseFrame();
    // The next language adds the same logger again, so the devices in the database and the
    // registrations in the machine have to go first.
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
  }
}

// Goes through never seen, service stopped, connected and suppressed with one frame, so each text
// also has to replace the one before it.
TEST_F(StatusTest, StatusTextsFollowTheConnectionAndCanBeSuppressed) {
  CMainFrame& frame = StartWithLogger(1);
  // Never seen: the logger could not be found.
  Machine::Get().SeenAt(kLogger, COleDateTime::Invalid());
  frame.UpdateUI();
  // Code 5 stands for this case. The datasets pane is independent of it and still counts the
  // stored record.
  EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT),
            std::wstring(CMultiLangString(StringIds::IDS_CONNECTION_STATE + 5)));
  EXPECT_EQ(frame.ConnectionIcon(), ImageIds::IDB_NOT_CONNECTED);
  EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DATASETS), L"1 dataset");
  // The service stops.
  Machine::Get().SetServiceRunning(false);
  // The logger is still unseen at this point, so the changed text shows that a stopped service
  // takes precedence over a logger that is not found.
  frame.UpdateUI();
  EXPECT_EQ(
      frame.PaneText(CMainFrame::PANE_DEFAULT),
      std::wstring(CMultiLangString(1033, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_SERVICE_NOT_RUNNING)));
  Machine::Get().SetServiceRunning(true);
  // Both causes are removed together: a running service alone would leave the logger as never
  // seen.
  Machine::Get().SeenNow(kLogger);
  frame.UpdateUI();
  EXPECT_EQ(frame.ConnectionIcon(), ImageIds::IDB_CONNECTED);
  // Suppressed: both texts go, the icon stays.
  frame.SendMessage(UWM_CLEARSTATUS);
  // No UpdateUI is called after the message, so handling it must empty the panes by itself.
  EXPECT_TRUE(frame.IsStatusSuppressed());
  EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT), L"");
  EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DATASETS), L"");
  EXPECT_EQ(frame.ConnectionIcon(), ImageIds::IDB_CONNECTED);
  frame.SendMessage(UWM_SHOWSTATUS);
  // The text comes back from the unchanged model, so suppressing hides it and does not discard the
  // count.
  EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DATASETS), L"1 dataset");
}

// No logger shown (the first-time configuration cancelled): the status bar
// names a service that does not run, which is what keeps a logger from
// being synchronised, and otherwise says that none is. The installed
// service is started with its unit's command; one that the terminal of
// scripts/run runs, from there, as that terminal says.
TEST_F(StatusTest, WithoutALoggerTheStatusSaysWhetherTheServiceRuns) {
  // One way the service can be run, with the string the program must choose for it. The last field
  // is the command that string has to contain.
  const struct {
    const char* name;
    const char* inTerminal;  // VELDRANE_SERVICE_IN_TERMINAL
    unsigned text;
    const wchar_t* names;
  } cases[] = {
      {"the installed service", nullptr, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_SERVICE_NOT_RUNNING,
       L"sudo systemctl start veldrane.service"},
      {"a service in the terminal of scripts/run", "1", StringIds::IDS_SERVICE_IN_TERMINAL_NOT_RUNNING, L"scripts/run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one case, so all four languages run under the same setting and the next case
    // begins with its own.
    testsupport::ScopedEnv inTerminal("VELDRANE_SERVICE_IN_TERMINAL", c.inTerminal);
    for (const LANGID language : {1031, 1033, 1036, 2070}) {
      SCOPED_TRACE(language);
      Options::SetLangID(language);
      // Stopped before the frame starts, because the dialog that opens during the start already
      // shows the state of the service.
      Machine::Get().SetServiceRunning(false);
      std::wstring dialogSaid;
      // Set up before StartFrame: the first-time dialog is modal, and StartFrame comes back only
      // after this function has cancelled it.
      OnNextModal([&](CDialogBase& dialog) {
        dialogSaid = GetWindowText(dialog.Item(FirstTimeConfigIds::IDC_STATUS));
        Click(dialog, FirstTimeConfigIds::IDC_CANCEL);
      });
      CMainFrame& frame = StartFrame();
      // Cancelling leaves the frame without a model, which is the state the rest of the test is
      // about. With a model the pane would describe a logger.
      ASSERT_FALSE(frame.GetModel());
      const std::wstring noService = CMultiLangString(language, c.text);
      EXPECT_NE(noService.find(c.names), std::wstring::npos) << WideToUtf8(noService);
      // The two texts must not be mixed: each names its own way to start the service and not that
      // of the other case.
      EXPECT_EQ(noService.find(c.inTerminal ? L"systemctl" : L"scripts/run"), std::wstring::npos);
      // The dialog and the status bar use the same string, so the user reads the same advice in
      // both places.
      EXPECT_EQ(dialogSaid, noService);
      frame.showNormal();
      frame.resize(1000, 560);
      frame.UpdateUI();
      QApplication::processEvents();
      EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT), noService);
      EXPECT_EQ(frame.ConnectionIcon(), ImageIds::IDB_NOT_CONNECTED);
      EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DATASETS), L"");
      // Language and case are part of the name, as in
      // MainFrame_NoLogger_NoService_1031_InTerminal, so no picture replaces another.
      Screenshot(frame, QStringLiteral("MainFrame_NoLogger_NoService_%1%2")
                            .arg(language)
                            .arg(c.inTerminal ? QStringLiteral("_InTerminal") : QString()));
      // The service starts: no logger is synchronised yet.
      Machine::Get().SetServiceRunning(true);
      // With the service running, the reason for the missing data is a different one, and the text
      // has to change at the next update.
      frame.UpdateUI();
      EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT),
                std::wstring(CMultiLangString(
                    language, StringIds::IDS_CONNECTION_STATE + CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED)));
      // Suppressed, the pane says nothing of either.
      Machine::Get().SetServiceRunning(false);
      // The service was stopped again just before, so there is a message that the suppression has
      // to hold back.
      frame.SendMessage(UWM_CLEARSTATUS);
      EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT), L"");
      frame.SendMessage(UWM_SHOWSTATUS);
      // The pane last spoke of a logger not synchronised, and UpdateUI was not called since the
      // service stopped. Showing the status again therefore has to read the state anew.
      EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT), noService);
      CloseFrame();
    }
  }
  Options::SetLangID(1033);
}

TEST_F(StatusTest, MenuComesInTheConfiguredLanguage) {
  const std::vector<std::pair<LANGID, QString>> cases = {{1033, QStringLiteral("&File")},
                                                         {1036, QStringLiteral("&Fichier")}};
  for (const auto& [language, first] : cases) {
    // Set before the frame opens, as the menu is built then; hence a new frame for each language.
    Options::SetLangID(language);
    CMainFrame& frame = OpenFrame();
    const QList<QAction*> popups = frame.CommandBar()->actions();
    // Five popups in both languages. The assertion also protects the access to the first one
    // below.
    ASSERT_EQ(popups.size(), 5);
    EXPECT_EQ(popups[0]->text(), first);
    // The menu texts differ by language but the command ids do not, so a command is found by its
    // id in any of them.
    ASSERT_NE(frame.CommandAction(CMainFrame::ID_EXIT), nullptr);
    CloseFrame();
  }
  Options::SetLangID(1033);
}

TEST_F(StatusTest, ALanguageWithoutMenuGivesABareWindow) {
  AddLogger(0, kLogger, L"LOGGER 1");
  // 1040 is not among the four languages the other tests go through. It has no menu here, while
  // the help command falls back to the English page for it.
  Options::SetLangID(1040);
  CMainFrame& frame = OpenFrame();
  EXPECT_TRUE(frame.CommandBar()->actions().isEmpty());
  EXPECT_EQ(frame.ToolBar(), nullptr);
  EXPECT_EQ(frame.GetView(), nullptr);
  // Called with no toolbar and no view, so updating has to check for both before it uses them.
  frame.UpdateUI();
  // Commands still work: the first-time configuration opens and is cancelled.
  bool shown = false;
  // Has to be set before the message is sent, since SendMessage returns only after the dialog has
  // closed. The template id shows that it is the right dialog.
  OnNextModal([&](CDialogBase& dialog) {
    shown = dialog.GetTemplateId() == FirstTimeConfigIds::IDD;
    Click(dialog, FirstTimeConfigIds::IDC_CANCEL);
  });
  // The high word 0 marks a command from a menu, so this is the same message that choosing the
  // entry would send.
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_SYNCHRONIZE, 0));
  EXPECT_TRUE(shown);
  EXPECT_FALSE(frame.GetModel());
  Options::SetLangID(1033);
}

// The simple pane covers the normal panes while a menu is open. Messages are sent by hand first,
// then a real menu must lead to the same result.
TEST_F(StatusTest, MenuHelpTextsGoToTheSimplePane) {
  CMainFrame& frame = OpenFrame();
  // The low word is the command, the high word its flags, and the last argument the menu's handle.
  // Any nonzero handle will do, as only zero together with 0xFFFF means closed.
  frame.Dispatch(WM_MENUSELECT, MAKEWPARAM(CMainFrame::ID_OPTIONS, 0), 1);
  EXPECT_TRUE(frame.IsSimpleStatus());
  EXPECT_EQ(frame.SimpleStatusText(), L"Show the dialog with general options");
  // A string without a line break is shown whole.
  frame.Dispatch(WM_MENUSELECT, MAKEWPARAM(3, 0), 1);
  EXPECT_EQ(frame.SimpleStatusText(), L"Chart");
  // A popup shows an empty simple pane.
  frame.Dispatch(WM_MENUSELECT, MAKEWPARAM(0, 0x10), 1);
  // The flag 0x10 says that the entry is a popup, which has no command and so no help text. The
  // pane stays simple, since the menu is still open.
  EXPECT_TRUE(frame.IsSimpleStatus());
  EXPECT_EQ(frame.SimpleStatusText(), L"");
  // Flags of 0xFFFF with a zero handle are how Windows reports that the menu has closed; the
  // normal panes come back.
  frame.Dispatch(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  EXPECT_FALSE(frame.IsSimpleStatus());
  // Hovering a toolbar button shows its tooltip only, though its action is
  // a menu entry too.
  frame.show();
  QAction* dewpoint = frame.CommandAction(CMainFrame::ID_DEWPOINT_IN_OVERVIEW);
  // The check is worth something only if the action really sits on the toolbar.
  ASSERT_TRUE(frame.ToolBar()->actions().contains(dewpoint));
  // Menu and toolbar share one QAction, and hover() emits the same signal for both. The frame has
  // to tell from something other than the action whether a menu is open.
  dewpoint->hover();
  EXPECT_FALSE(frame.IsSimpleStatus());
  // Hovering an entry of an open menu takes the way of WM_MENUSELECT, and
  // the menu's closing ends it.
  QAction* options = frame.CommandAction(CMainFrame::ID_OPTIONS);
  QMenu* menu = nullptr;
  // An action does not know one menu as its owner, so the menu is picked out of all the objects
  // the action was added to.
  for (QObject* owner : options->associatedObjects())
    if (auto* found = qobject_cast<QMenu*>(owner)) menu = found;
  ASSERT_NE(menu, nullptr);
  // Unlike exec(), popup() returns at once, so the test can go on while the menu is open.
  menu->popup(frame.mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(ProcessUntil([&] { return menu->isVisible(); }));
  // Makes the entry the active one as a mouse or key would, which emits its hovered signal.
  menu->setActiveAction(options);
  EXPECT_TRUE(frame.IsSimpleStatus());
  EXPECT_EQ(frame.SimpleStatusText(), L"Show the dialog with general options");
  // Hiding must end the simple pane without any WM_MENUSELECT from the test.
  menu->hide();
  EXPECT_FALSE(frame.IsSimpleStatus());
}

// Each button is looked up by its command id, so the order on the bar may change without breaking
// the test.
TEST_F(StatusTest, ToolbarShowsItsButtonsWithTooltipsFromTheStrings) {
  CMainFrame& frame = OpenFrame();
  const std::vector<std::pair<unsigned, QString>> buttons = {
      {CMainFrame::ID_LOGGER_SETTINGS, QStringLiteral("Show the settings of the logger")},
      {CMainFrame::ID_EXPORT, QStringLiteral("Export the data of the logger to a text file")},
      {CMainFrame::ID_DELETE, QStringLiteral("Delete the selected datasets")},
      {CMainFrame::ID_ALARM_EVENTS_ONLY, QStringLiteral("Show only the datasets with an alarm")},
      {CMainFrame::ID_DEWPOINT_IN_OVERVIEW, QStringLiteral("Show the dew point columns in the device overview")},
      {CMainFrame::ID_ABOUT, QStringLiteral("Show the program version")}};
  const QList<QAction*> onBar = frame.ToolBar()->actions();
  for (const auto& [id, tip] : buttons) {
    QAction* action = frame.CommandAction(id);
    // Asserted rather than expected, because the lines below use the pointer.
    ASSERT_NE(action, nullptr) << id;
    EXPECT_TRUE(onBar.contains(action)) << id;
    EXPECT_EQ(action->toolTip(), tip) << id;
    // A picture that fails to load leaves a null icon and a blank button, which no other check
    // here would notice.
    EXPECT_FALSE(action->icon().isNull()) << id;
  }
  // The selector is not one of the command buttons and has no id in the list above, so it is asked
  // for separately.
  EXPECT_NE(frame.LoggerSelector(), nullptr);
}

TEST_F(StatusTest, CommandStatesFollowTheModel) {
  CMainFrame& frame = OpenFrame();
  frame.UpdateUI();
  // These commands act on a logger or its data and are off while none is loaded. Synchronising
  // stays on, because it is the way to get a logger.
  for (const unsigned id : {CMainFrame::ID_ALARM_EVENTS_ONLY, CMainFrame::ID_DEWPOINT_IN_OVERVIEW,
                            CMainFrame::ID_EXPORT, CMainFrame::ID_OVERVIEW_CHANNELS, CMainFrame::ID_REMOVE_LOGGER,
                            CMainFrame::ID_LOGGER_SETTINGS, CMainFrame::ID_DELETE})
    EXPECT_FALSE(frame.CommandAction(id)->isEnabled()) << id;
  EXPECT_TRUE(frame.CommandAction(CMainFrame::ID_SYNCHRONIZE)->isEnabled());
  CloseFrame();

  // A logger with no records lies between the two extremes: it can be removed, but there is
  // nothing to export.
  CMainFrame& loaded = StartWithLogger(0);
  loaded.UpdateUI();
  EXPECT_TRUE(loaded.CommandAction(CMainFrame::ID_REMOVE_LOGGER)->isEnabled());
  EXPECT_FALSE(loaded.CommandAction(CMainFrame::ID_EXPORT)->isEnabled());  // no record yet
  EXPECT_FALSE(loaded.CommandAction(CMainFrame::ID_ALARM_EVENTS_ONLY)->isChecked());
  // The command changes the model; UpdateUI then carries the model's state over to the check mark,
  // so both are compared afterwards.
  loaded.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_ALARM_EVENTS_ONLY, 0));
  loaded.UpdateUI();
  EXPECT_TRUE(loaded.GetModel()->AlarmEventsOnly());
  EXPECT_TRUE(loaded.CommandAction(CMainFrame::ID_ALARM_EVENTS_ONLY)->isChecked());
}

// One frame serves all languages, so the page has to be chosen when the command arrives and not
// when the frame opens.
TEST_F(StatusTest, HelpOpensThePageOfTheLanguageAsAFileUrl) {
  // The page for 2070 ends in "po". 1040 has no page of its own and gets the English one.
  const std::vector<std::pair<LANGID, std::string>> cases = {{1031, "VeldranePro_de.html"},
                                                             {1033, "VeldranePro_en.html"},
                                                             {1036, "VeldranePro_fr.html"},
                                                             {2070, "VeldranePro_po.html"},
                                                             {1040, "VeldranePro_en.html"}};
  CMainFrame& frame = OpenFrame();
  fs::create_directories(Options::GetApplicationPath());
  for (const auto& [language, page] : cases) {
    Options::SetLangID(language);
    // The page has to exist, since a missing one leads to a box instead of a URL.
    testsupport::WriteFile(Options::GetApplicationPath() / page, "<html></html>");
    urls_.clear();
    frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_HELP, 0));
    // Exactly one page per command; the assertion also protects the access to the first entry.
    ASSERT_EQ(urls_.size(), 1u) << language;
    EXPECT_TRUE(urls_[0].isLocalFile());
    EXPECT_EQ(urls_[0].toLocalFile().toStdString(), (Options::GetApplicationPath() / page).string());
  }
  Options::SetLangID(1033);
  // The file URLs of the loop must go, or the count below would include the last help page.
  urls_.clear();
  frame.SendMessage(WM_COMMAND, MAKEWPARAM(CMainFrame::ID_HOMEPAGE, 0));
  ASSERT_EQ(urls_.size(), 1u);
  EXPECT_EQ(urls_[0].scheme(), QStringLiteral("https"));
  EXPECT_TRUE(urls_[0].host().endsWith(QStringLiteral(".example")));
  // The boxes were not cleared in between, so this covers all the languages and the homepage.
  EXPECT_TRUE(boxes_.empty());
}

// Where the desktop opens nothing (no launcher) or the help page is not
// there, a box in the program's language names what could not be opened.
TEST_F(StatusTest, HelpAndHomepageThatCannotBeOpenedAreNamedInABox) {
  CMainFrame& frame = OpenFrame();
  fs::create_directories(Options::GetApplicationPath());
  // Changed after the frame has opened: the boxes follow the language at the time of the command.
  Options::SetLangID(1031);
  const fs::path page = Options::GetApplicationPath() / "VeldranePro_de.html";
  struct Case {
    const char* name;
    UINT command;
    // The two conditions are kept apart, because either one alone is enough to bring up the box.
    bool pageThere, desktopOpens;
    std::wstring named;
  };
  const Case cases[] = {
      {"no launcher", CMainFrame::ID_HELP, true, false, page.wstring()},
      {"no page", CMainFrame::ID_HELP, false, true, page.wstring()},
      {"no browser", CMainFrame::ID_HOMEPAGE, true, false, L"https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the page an earlier case has written. Removing a file that does not exist is no
    // error.
    fs::remove(page);
    if (c.pageThere) testsupport::WriteFile(page, "<html></html>");
    // The returned value is the desktop's answer, on which the program decides whether to show the
    // box. It is replaced in each round to give the answer of that case.
    SetShellHook([&](const QUrl& url, bool) {
      urls_.push_back(url);
      return c.desktopOpens;
    });
    boxes_.clear();
    frame.SendMessage(WM_COMMAND, MAKEWPARAM(c.command, 0));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, L"Fehler");
    EXPECT_EQ(boxes_[0].type, MB_ICONERROR);
    // Searching backwards from position 0 can match only there, so this checks that the text
    // begins with these words. For the homepage only the scheme is compared, not the whole
    // address.
    EXPECT_EQ(boxes_[0].text.rfind(L"Veldrane Pro konnte " + c.named, 0), 0u) << WideToUtf8(boxes_[0].text);
    // The launcher is named in all three cases, also where the page itself is missing.
    EXPECT_NE(boxes_[0].text.find(L"(xdg-open)"), std::wstring::npos);
  }
  Options::SetLangID(1033);
}

// A logger whose history file cannot be written: one message box naming
// the file and the reason, the status bar says so until the file takes the
// records again, and the store keeps them meanwhile.
TEST_F(StatusTest, FilesThatCannotBeWrittenAreReportedOnceAndUntilTheyCan) {
  for (const LANGID language : {1033, 1031, 1036, 2070}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    // Boxes of the previous language would satisfy the wait below before this round's box has come
    // up.
    boxes_.clear();
    CMainFrame& frame = StartWithLogger(0);
    Machine::Get().SeenNow(kLogger);
    const std::filesystem::path history = frame.GetModel()->CurrentDevice().HistoryFileName();
    // A directory at the file's own path makes opening it for writing fail with EISDIR. Unlike
    // taken-away permissions, this works for root too.
    std::filesystem::create_directories(history);
    CDataStore& store = Machine::Get().ServiceStore();
    // The store is addressed by the low byte of the logger's number: a number of 0x1234 would give
    // slot 0x34.
    const unsigned slot = kLogger & 0xFF;
    for (int m = 0; m < 3; ++m) store.addHistoryData(testsupport::Record(m, 20.0f), slot);
    // Waits for both: the three records are in the model, although the file took none of them, and
    // the box has been shown.
    ASSERT_TRUE(ProcessUntil([&] { return frame.GetModel()->AllHistoryCount() == 3 && !boxes_.empty(); }));
    // The same path and errno the program should have met. Its message and status text are built
    // from them below.
    const Model::FileProblem problem{history, EISDIR};
    EXPECT_EQ(boxes_[0].caption, std::wstring(CMultiLangString(language, StringIds::IDS_DATA_NOT_SAVED_CAPTION)));
    EXPECT_EQ(boxes_[0].text, CMainFrame::WriteProblemMessage(problem));
    EXPECT_NE(boxes_[0].text.find(history.wstring()), std::wstring::npos);
    EXPECT_NE(boxes_[0].text.find(L"Is a directory"), std::wstring::npos);
    // The mask keeps the bits that hold the icon and drops those for the buttons, so the choice of
    // buttons does not matter here.
    EXPECT_EQ(boxes_[0].type & 0xF0u, static_cast<UINT>(MB_ICONERROR));
    frame.UpdateUI();
    EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT), CMainFrame::WriteProblemStatus(problem));
    // The logger was seen just now, so this icon comes from the write problem alone, which
    // outranks a good connection.
    EXPECT_EQ(frame.ConnectionIcon(), ImageIds::IDB_NOT_CONNECTED);
    frame.showNormal();
    frame.resize(1000, 560);
    QApplication::processEvents();
    Screenshot(frame, QStringLiteral("MainFrame_NotSaved_%1").arg(language));

    // More readings, more records: no second box for the same cause.
    store.addHistoryData(testsupport::Record(3, 20.0f), slot);
    // The fourth record has to arrive first; only then has the program had a new occasion to
    // report the problem.
    ASSERT_TRUE(ProcessUntil([&] { return frame.GetModel()->AllHistoryCount() == 4; }));
    std::vector<CHistoryDataSet> held;
    store.getHistoryData(held, slot, false);
    // Three records and the later one: as long as the file refuses them, the store must not let
    // any go, or they would be lost when the program ends.
    EXPECT_EQ(held.size(), 4u);
    EXPECT_EQ(boxes_.size(), 1u);

    // The file can be written again: the records go there, leave the store,
    // and the status bar shows the connection again.
    std::filesystem::remove(history);
    // Four record sizes mean that the held records were written too, once each, and not just the
    // newest.
    ASSERT_TRUE(ProcessUntil([&] {
      std::error_code ec;
      // With an error code passed, a file that is not there gives no exception but the largest
      // possible number, so the wait simply goes on.
      return std::filesystem::file_size(history, ec) == 4 * CHistoryDataSet::kFileRecordSize &&
             frame.GetModel()->WriteProblems().empty();
    }));
    // A wait of its own, since the store may be emptied only after the file has the records, which
    // can take a moment longer.
    ASSERT_TRUE(ProcessUntil([&] {
      store.getHistoryData(held, slot, false);
      return held.empty();
    }));
    frame.UpdateUI();
    // A blank pane is the sign of a connected logger, so the write problem is gone from the
    // status. The count below shows that recovery brings no box either.
    EXPECT_EQ(frame.PaneText(CMainFrame::PANE_DEFAULT), L"");
    EXPECT_EQ(boxes_.size(), 1u);
    CloseFrame();
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
    // The next round makes a directory at its logger's history path, which a file left there would
    // prevent.
    std::filesystem::remove(history);
  }
  Options::SetLangID(1033);
}

TEST_F(StatusTest, ScreenshotsInEveryLanguage) {
  for (const LANGID language : {1031, 1033, 1036, 2070}) {
    SCOPED_TRACE(language);
    Options::SetLangID(language);
    CMainFrame& frame = StartWithLogger(2500);
    Machine::Get().SeenNow(kLogger);
    frame.showNormal();
    frame.resize(1000, 560);
    frame.UpdateUI();
    // Lets the pending layout and paint events run, so that the picture shows the new size and
    // texts.
    QApplication::processEvents();
    EXPECT_EQ(frame.windowTitle(), QString::fromStdWString(CMultiLangString(language, StringIds::IDR_MAINFRAME)));
    // Holds at a device pixel ratio of 1, since grab() gives its size in device pixels.
    EXPECT_EQ(frame.grab().size(), frame.size());
    // The overview, the chart page and the indoor sensor's page.
    const std::pair<int, const char*> pages[] = {{CTesselFrontendView::OVERVIEW_PAGE, "Overview"},
                                                 {CTesselFrontendView::CHART_PAGE, "Chart"},
                                                 {CTesselFrontendView::FIRST_SENSOR_PAGE, "Sensor"}};
    // The pages are visited in one frame, so each picture is taken after a switch from the page
    // before.
    for (const auto& [page, name] : pages) {
      frame.GetView()->SetActivePage(page);
      // The indoor temperature and humidity chosen in the panel; the chart
      // draws them once it is shown and its delay has passed.
      if (page == CTesselFrontendView::CHART_PAGE) {
        CChartView* chart = frame.GetView()->GetChartView();
        bool drawn = false;
        // Called at a refresh of the chart, it notes whether both curves are there: temperature on
        // the left axis, humidity on the right.
        chart->SetRefreshObserver([&] {
          const Graph& graph = *chart->GetGraph();
          // Assigned anew at each refresh, so an early one with only the first curve does not end
          // the wait.
          drawn = graph.LeftAxis().Entry(0).IsDisplayed() && graph.RightAxis().Entry(0).IsDisplayed();
        });
        // The settings file may hold them from an earlier language's run:
        // off first, so that switching them on is always a change.
        for (auto* check :
             {chart->PropertiesPanel().Sensor(0).temperatureCheck, chart->PropertiesPanel().Sensor(0).humidityCheck}) {
          // A box that is on is clicked off and then on, one that is off only on. Both end up
          // checked, and the last click is a change in either case.
          if (check->isChecked()) check->click();
          check->click();
        }
        // Drawing is delayed, so a picture taken directly after the clicks could show an empty
        // chart.
        ASSERT_TRUE(ProcessUntil([&] { return drawn; }));
        // The observer refers to a local variable of this block and must be taken off before the
        // block ends.
        chart->SetRefreshObserver({});
      }
      // Page and language make up the name, for example MainFrame_Chart_1031.
      Screenshot(frame, QStringLiteral("MainFrame_%1_%2").arg(QString::fromLatin1(name)).arg(language));
    }
    CloseFrame();
    // Leaves no logger behind, so that the next language starts with the same single one and the
    // same number of records.
    DeviceRepository(Database::Connect(Options::GetDatabasePath())).DeleteAll();
    Machine::Get().UnregisterAll();
  }
  // The last round leaves 2070 set; English is what tests that set no language of their own
  // expect.
  Options::SetLangID(1033);
}

}  // namespace
