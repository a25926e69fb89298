#pragma once
// The desktop program's only top-level window: menu, toolbar with the
// logger selector, status bar, the tab view with all pages, the hardware
// worker, the current model and the program's database connection; its
// timers, the reading cycle, the commands and the closing sequence.
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DataStore.h"
#include "Database.h"
#include "DeviceConfig.h"
#include "DeviceRepository.h"
#include "HWManager.h"
#include "ImageIds.h"
#include "LangMenu.h"
#include "Model.h"
#include "NamedScopedLock.h"
#include "PendingChange.h"
#include "StoreTransfer.h"
#include "StringIds.h"
#include "TesselFrontendView.h"
#include "Window.h"

class Bracket;
class Model;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QToolBar;

// The radio frequency the store gets at every start for the option
// _TransmissionFrequency.
unsigned TransmissionFrequencyHz(int option);

class CMainFrame : public CWindowImpl<QMainWindow> {
 public:
  // Window timers.
  static constexpr UINT_PTR READING_TIMER = 1;
  static constexpr UINT_PTR START_TIMER = 3;
  static constexpr UINT_PTR HEARTBEAT_TIMER = 4;
  static constexpr UINT READING_PERIOD = 3000;
  static constexpr UINT START_DELAY = 500;
  static constexpr UINT HEARTBEAT_PERIOD = 1000;

  // Commands of menu 128 and toolbar 128.
  enum Command : unsigned {
    ID_HELP = 233,
    ID_HOMEPAGE = 232,
    ID_REMOVE_LOGGER = 10257,
    ID_OPTIONS = 32776,
    ID_LOGGER_SELECTOR = 32775,
    ID_DELETE = 32785,
    ID_EXPORT = 32786,
    ID_DEWPOINT_IN_OVERVIEW = 32794,
    ID_OVERVIEW_CHANNELS = 32798,
    ID_SYNCHRONIZE = 32810,
    ID_LOGGER_SETTINGS = 32814,
    ID_ALARM_EVENTS_ONLY = 32816,
    ID_ABOUT = 57664,
    ID_EXIT = 57665,
  };

  // Status bar panes.
  enum Pane {
    PANE_CONNECTION_ICON = StringIds::IDS_PANE_CONNECTION,
    PANE_DEFAULT = 0,
    PANE_DATASETS = StringIds::IDS_PANE_DATASETS
  };

  CMainFrame();
  ~CMainFrame() override;

  // The first show of the process: the placement stored as "MainFrm" when
  // it fits a screen, else maximised on the primary screen.
  void ShowWindow();
  // What the first show does.
  void ShowFirstTime();
  // Asks the window to close as the close box does (posted).
  void PostClose();

  // The selector entry's channel; -1 for "None synchronized" or no entry.
  int SelectedChannel() const;
  CTesselFrontendView* GetView() const { return m_View; }
  QComboBox* LoggerSelector() const { return m_LoggerSelector; }
  boost::shared_ptr<Model> GetModel() const { return m_Model; }
  CHWManager& HardwareManager() { return *m_HWManager; }
  // The action of a menu or toolbar command; nullptr when neither has it.
  QAction* CommandAction(unsigned id) const;
  QMenuBar* CommandBar() const;
  QToolBar* ToolBar() const { return m_ToolBar; }
  std::wstring PaneText(Pane pane) const;
  // The image id the connection pane shows (ImageIds::IDB_CONNECTED or IDB_NOT_CONNECTED).
  unsigned ConnectionIcon() const { return m_ConnectionIcon; }
  bool IsStatusSuppressed() const { return m_StatusSuppressed; }
  bool IsSimpleStatus() const;
  std::wstring SimpleStatusText() const;
  bool IsClosing() const { return m_Closing; }
  bool IsReadingTimerSet() const { return HasTimer(READING_TIMER); }
  const std::vector<int>& SensorColumnWidths() const { return m_SensorColumnWidths; }
  // The change of the store's active device that waits for the store.
  const PendingChange& WaitingChange() const { return m_Changes; }

  // Texts of the status bar (configured language). Code 0 shows nothing;
  // no code (the store could not be read) says so.
  static std::wstring ConnectionText(std::optional<int> code);
  static std::wstring DatasetsText(unsigned datasets, unsigned alarmDatasets, unsigned outstanding);
  // A logger file that cannot be written: the status bar's line and the
  // message box's text, naming the file and the system's reason.
  static std::wstring WriteProblemStatus(const Model::FileProblem& problem);
  static std::wstring WriteProblemMessage(const Model::FileProblem& problem);
  // A logger file that could not be read when it was loaded: the message
  // box's text, naming the file and the system's reason.
  static std::wstring ReadProblemMessage(const Model::FileProblem& problem);
  // The question before a change that would cost records of the store:
  // how many of each logger wait, why, and how many would be lost.
  static std::wstring WaitingRecordsQuestion(const std::vector<WaitingRecords>& waiting);

  // Fills the logger selector with the loggers of the database that the
  // store's registry knows and creates or destroys the tab view; false, with
  // the selector and the view as they were, when the registry could not be
  // read: a registry not read is never one without loggers.
  bool CreateViews(int channelToSelect);
  // Replaces the device overview page (its columns changed).
  void UpdateOverview();
  // Loads the logger of the selected entry (of the channel's entry); true
  // when it did. The selector names the logger shown.
  bool SwitchDevice(bool askWhileHistoryOutstanding);
  bool SwitchDevice(bool askWhileHistoryOutstanding, int channel);
  // First-time configuration of a new logger.
  void Synchronize();
  // What became of a change's hand-over of the store.
  enum class HandOver {
    // The user stays (without asking: anything was left): nothing changes.
    Stay,
    // Saved, or what is left accepted: handed over to the change's station.
    Done,
    // Yes while the store could not be read: a switch may be shown, but
    // the link refuses to make its station active until a later attempt
    // has saved first and handed over; a registration does not start.
    // Also a registration that finds the store unread, without asking:
    // going on could only be refused.
    Pending,
  };
  // Before a change that makes another station the store's active device:
  // saves, in one attempt, what the change would cost. What cannot be
  // saved, or a store that cannot be read, is asked about, the default
  // being to stay; after Yes it saves once more and asks again while what
  // would be lost has grown.
  HandOver KeepStoreRecords(const StoreChange& change, bool ask);
  void UpdateUI();
  void UpdateStatusBar();
  void OnSensorColumnWidthChanged(int column, int width);

 protected:
  bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId) override;
  void OnMessageMapException(const char* what) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Creation and the look of the window.
  LRESULT OnCreate();
  void BuildMenu(const LangMenu& menu);
  void AddMenuEntries(QMenu* menu, const std::vector<MenuEntry>& entries);
  QAction* EnsureAction(unsigned id);
  void BuildToolBar();
  void BuildStatusBar();
  // False when the pane had that text already.
  bool SetPaneText(QLabel* pane, const std::wstring& text);
  void SetConnectionIcon(unsigned id);
  void SetSimpleStatus(bool on, const std::wstring& text = std::wstring());
  void OnMenuSelect(unsigned id, unsigned flags, bool menuClosed);
  // Tooltip of a toolbar command: the part after the line break.
  static std::wstring ToolTipText(unsigned id);
  void ScheduleIdle();
  void OnIdle();

  // Timers and the reading cycle.
  void OnInitialize();
  void OnTimer(UINT_PTR id);
  bool StartHardwareManager();
  void StopHardwareManager();
  void StartReading();
  bool StopReading();
  void OnStopTimers();
  void OnStartTimers();
  void ReadCurrentData();
  void OnWorkFinished();
  // Tells the user once per cause that the logger's files cannot be written.
  void ReportWriteProblem();
  // Tells the user, once per file and cause in a run, that a file of the
  // model just taken could not be read.
  void ReportReadProblems();
  void OnUpdateView(WPARAM what);
  void UpdateTabTitlesFromStore();
  bool UpdateTabTitles(const CDeviceConfig& config);
  // The sensor tabs while no configuration could be read.
  void ShowTabTitlesUnread();
  void OnActivateApp(bool active);
  void OnClearStatus();
  void OnShowStatus();
  void OnClose();
  void OnDestroy();
  // Stops the reading timer around a dialog until the bracket ends; without
  // a model reading then stays off.
  Bracket ReadingPaused();
  // The selector filled with these loggers, in their order ("None
  // synchronized" for none), the channel's entry selected (else the first),
  // and the tab view made or removed to match.
  void FillSelector(const std::vector<Device>& loggers, int channelToSelect);
  // The loggers the selector offers, in its order.
  std::vector<Device> SelectorLoggers();
  // After a registration or a removal with the registry unread: the
  // selector offers what it offered, with the change the program made.
  void ChangeSelector(const Device& added, const Device& removed, int channelToSelect);
  // One attempt of what the start waits for; false while it waits.
  bool StartFindsStore();
  // The start waits for the store: said in the status bar, logged once per
  // cause.
  void StartWaits(const char* why);
  // The frequency of the option _TransmissionFrequency into the store, once
  // it could be written; a round's attempt while it waits.
  void WriteTransmissionFrequency();
  // At the start, the logger to show instead of the one of the last session
  // when the store's records of the active logger could not be saved;
  // false when the store could not be read (the start waits).
  bool SelectLoggerWithWaitingRecords();
  // One attempt of the change's hand-over, with the hardware worker stopped.
  std::vector<WaitingRecords> SaveStoreRecords(const StoreChange& change);
  // What KeepStoreRecords decides once the attempt has found `waiting`.
  HandOver AskAboutWaitingRecords(const StoreChange& change, std::vector<WaitingRecords> waiting, bool ask);
  // The model of the logger whose records the store's large buffer holds as
  // far as the window knows (m_Changes).
  boost::shared_ptr<Model> StoreModel() const;
  // A reading tick while a change waits for the store: one attempt instead
  // of the reading; true when nothing waits any more and reading goes on.
  bool FinishWaitingChange();
  // Shows the switch to `next` as the hand-over decided; false for Stay.
  bool ShowSwitch(const StoreChange& change, HandOver handOver, const boost::shared_ptr<Model>& next, int channel);
  // The user stays after all: the logger of the store's large buffer is
  // shown again where it is the one shown before, else none.
  void StayWithStoreLogger(const std::vector<WaitingRecords>& waiting);
  // The logger whose records the store's large buffer keeps while a
  // switch's hand-over is pending, shown again (never loaded a second time
  // beside its model); the switch is given up.
  void ShowStoreLoggerAgain();
  void ShowLogger(const boost::shared_ptr<Model>& model, int channel);
  void ShowNoLogger();
  // The status bar while the start or a hand-over waits for the store;
  // false while nothing waits.
  bool ShowStoreWait();

  // Commands.
  // False for an id that is not one of the frame's commands.
  bool OnCommand(unsigned id);
  void OnToolBarCombo();
  void OnAlarmEventsOnly();
  void OnDewpointInOverview();
  void OnOverviewChannels();
  void OnExport();
  void OnLoggerSettings();
  void OnRemoveLogger();
  void OnDelete();
  void OnOptions();
  void OnHelp();
  void OnHomepage();
  void OnAbout();
  void SaveSensorDataColumns();
  void LoadSensorDataColumns();
  void DestroyView();
  void CreateView();

  // The window thread's reads meet a busy store once a reading or start
  // tick at most (and, while reading is stopped, once in two periods):
  // waiting for it is the timers' job.
  StoreWaitRounds::Rounds m_StoreRounds{std::chrono::milliseconds(2 * READING_PERIOD)};
  QToolBar* m_ToolBar = nullptr;
  QComboBox* m_LoggerSelector = nullptr;
  QLabel* m_PaneIcon = nullptr;       // PANE_CONNECTION_ICON
  QLabel* m_PaneDefault = nullptr;    // PANE_DEFAULT
  QWidget* m_PaneDatasets = nullptr;  // PANE_DATASETS: icon and text
  QLabel* m_PaneDatasetsText = nullptr;
  QLabel* m_SimplePane = nullptr;
  unsigned m_ConnectionIcon = ImageIds::IDB_NOT_CONNECTED;
  std::map<unsigned, QAction*> m_Actions;
  // Held by pointer: its destructor may throw, a widget's must not.
  std::unique_ptr<CHWManager> m_HWManager;
  QPointer<CTesselFrontendView> m_View;
  bool m_ApplicationActive = false;
  bool m_WantReading = false;
  bool m_ResumeReading = false;
  bool m_Closing = false;
  bool m_Synchronizing = false;
  bool m_StatusSuppressed = false;
  // The start waits for the service's store; its wait is logged once per
  // cause.
  bool m_StartWaiting = false;
  const char* m_StartWaitLogged = nullptr;
  // The registry could not be read when the selector was to be filled at
  // the start: the start waits for it.
  bool m_RegistryUnread = false;
  // The transmission frequency is not written into the store yet.
  bool m_FrequencyPending = true;
  bool m_FrequencyWaitLogged = false;
  // The last reading could not read the logger's configuration or status.
  bool m_ReadingUnread = false;
  // A switch that waits for the store, and where the store is handed over.
  PendingChange m_Changes;
  // An exception of the hand-over's saving, logged once.
  std::string m_HandOverFailure;
  // Stop/start brackets still open: reading resumes when the outermost one
  // ends, never inside a bracket that another still encloses.
  int m_TimerStops = 0;
  LangMenu m_LangMenu;
  boost::shared_ptr<Database> m_Database;
  DeviceRepository m_DeviceRepository;
  boost::shared_ptr<Model> m_Model;
  std::vector<Model::FileProblem> m_ReportedWriteProblems;
  std::vector<Model::FileProblem> m_ReportedReadProblems;
  std::vector<int> m_SensorColumnWidths;
  QTimer m_IdleTimer;
  bool m_IdleHandler = false;
  // The stored placement is applied by the first show only.
  bool m_PlacementShown = false;
};
