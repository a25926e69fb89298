// The main frame's window: creation, menu, toolbar, status bar, command
// states on idle, menu help texts and the stored placement.
#include "MainFrm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <algorithm>
#include <exception>

#include "BackEndComu.h"
#include "DeviceOverview.h"
#include "DisplayTexts.h"
#include "HWRequest.h"
#include "ImageIds.h"
#include "MessageMap.h"
#include "Model.h"
#include "MultiLangString.h"
#include "NamedScopedLock.h"
#include "Options.h"
#include "Property.h"
#include "RegisteredMessages.h"
#include "ResourcePaths.h"
#include "SensorView.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "TesselFrontendView.h"
#include "Tracer.h"
#include "WindowPlacement.h"

namespace {

constexpr unsigned MF_POPUP = 0x10;
constexpr unsigned TOOLTIP_LIMIT = 80;  // characters, terminator included

// Toolbar 128 in order; 0 is a separator, 32775 the logger selector's place.
constexpr unsigned kToolBar[] = {CMainFrame::ID_LOGGER_SELECTOR,
                                 0,
                                 CMainFrame::ID_LOGGER_SETTINGS,
                                 CMainFrame::ID_EXPORT,
                                 CMainFrame::ID_DELETE,
                                 0,
                                 CMainFrame::ID_ALARM_EVENTS_ONLY,
                                 CMainFrame::ID_DEWPOINT_IN_OVERVIEW,
                                 CMainFrame::ID_ABOUT};

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

QPixmap IconOf(unsigned id) { return QPixmap(TesselResources::ImagePath(id)); }

// A pane as wide as its sizing string (the blanks of the string table).
int PaneWidth(const QWidget* pane, UINT stringId) {
  return pane->fontMetrics().horizontalAdvance(Q(CMultiLangString(stringId)));
}

// The status bar's message: wrapped at the pane's width, the pane as high
// as its lines, so that a long message shows whole. The window would size
// the bar by the height of a pane squeezed to nothing; the pane sets its
// own height for the width it got instead.
class MessagePane : public QLabel {
 public:
  MessagePane(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

  void FitHeight() {
    // Before the bar has given it a width, and without a text, one line.
    int lines = 0;
    if (!text().isEmpty() && width() >= 4 * fontMetrics().averageCharWidth())
      lines = std::max(0, heightForWidth(width()));
    if (lines != minimumHeight()) setMinimumHeight(lines);
  }

  // One line, or the lines at the pane's width: a wrapping label would
  // guess a width of its own.
  QSize sizeHint() const override { return QSize(0, std::max(minimumHeight(), fontMetrics().height())); }
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return false; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    FitHeight();
  }
};

// The datasets pane as wide as its sizing string, wider when its text needs
// more (large counts, another font), and the bar never narrower than its
// fixed panes beside room for a few words of the message, which takes more
// lines where it is longer. The bar's own size policy would let the window
// cut it.
void FitStatusPanes(QStatusBar* bar, QWidget* datasets, const QLabel* message) {
  int width = PaneWidth(datasets, StringIds::IDS_PANE_DATASETS) + 20;
  if (datasets->layout()) width = std::max(width, datasets->layout()->sizeHint().width());
  if (datasets->minimumWidth() != width || datasets->maximumWidth() != width) datasets->setFixedWidth(width);
  const int room = 30 * message->fontMetrics().averageCharWidth();
  const int least = bar->minimumSizeHint().width() + room;
  if (bar->minimumWidth() != least) bar->setMinimumWidth(least);
}

}  // namespace

CMainFrame::CMainFrame()
    : m_HWManager(std::make_unique<CHWManager>()),
      m_Changes(CBackEndComu::Instance()),
      m_Database(Database::Connect(Options::GetDatabasePath())),
      m_DeviceRepository(m_Database) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  m_IdleTimer.setSingleShot(true);
  m_IdleTimer.setInterval(0);
  QObject::connect(&m_IdleTimer, &QTimer::timeout, this, [this] {
    Guarded(
        [this] {
          OnIdle();
          return true;
        },
        false);
  });
}

CMainFrame::~CMainFrame() {
  if (m_IdleHandler) qApp->removeEventFilter(this);
}

LRESULT CMainFrame::OnCreate() {
  setWindowTitle(Q(CMultiLangString(StringIds::IDR_MAINFRAME)));
  // Menu of the configured language; a missing one ends the creation here
  // (the window comes up without menu, toolbar and views).
  m_LangMenu = LoadLangMenu(StringIds::IDR_MAINFRAME, Options::GetLangID());
  BuildMenu(m_LangMenu);
  BuildToolBar();
  BuildStatusBar();
  SetConnectionIcon(ImageIds::IDB_NOT_CONNECTED);
  // Command states follow on idle; activation of the program reaches the
  // map as WM_ACTIVATEAPP.
  qApp->installEventFilter(this);
  m_IdleHandler = true;
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    Dispatch(WM_ACTIVATEAPP, state == Qt::ApplicationActive ? 1 : 0, 0);
  });
  // Pages that cannot be made must not keep the worker and the reading
  // timer from starting.
  try {
    // A registry not read is asked again by the start, which waits for it.
    if (!CreateViews(Options::GetCurrentChannel())) {
      m_RegistryUnread = true;
      m_StartWaiting = true;
    }
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "CMainFrame: the pages could not be created: %s", e.what());
  }
  PostMessage(UWM_INITIALIZE);
  return 0;
}

// The command bar shows the menu resource's texts as they are: "&&" is a
// literal "&" there as in Qt.
void CMainFrame::BuildMenu(const LangMenu& menu) {
  QMenuBar* bar = menuBar();
  bar->clear();
  for (const MenuEntry& entry : menu) {
    if (entry.kind != MenuEntry::Kind::Popup) continue;
    QMenu* popup = bar->addMenu(Q(entry.text));
    AddMenuEntries(popup, entry.entries);
  }
}

void CMainFrame::AddMenuEntries(QMenu* menu, const std::vector<MenuEntry>& entries) {
  // A closing menu switches the status bar out of simple mode; hovering an
  // entry shows its help text.
  QObject::connect(menu, &QMenu::aboutToHide, this, [this] { Dispatch(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0); });
  QObject::connect(menu, &QMenu::hovered, this, [this, menu](QAction* action) {
    // The menu passes on the hovering of its actions anywhere, also of the
    // toolbar's buttons, which show only their tooltips.
    if (!menu->isVisible()) return;
    const bool popup = action->menu() != nullptr;
    const unsigned id = popup ? 0 : action->data().toUInt();
    Dispatch(WM_MENUSELECT, MAKEWPARAM(id, popup ? MF_POPUP : 0), 1);
  });
  for (const MenuEntry& entry : entries) {
    switch (entry.kind) {
      case MenuEntry::Kind::Separator: menu->addSeparator(); break;
      case MenuEntry::Kind::Popup: {
        QMenu* popup = menu->addMenu(Q(entry.text));
        AddMenuEntries(popup, entry.entries);
        break;
      }
      case MenuEntry::Kind::Item: {
        QAction* action = EnsureAction(entry.id);
        action->setText(Q(entry.text));
        menu->addAction(action);
        break;
      }
    }
  }
}

QAction* CMainFrame::EnsureAction(unsigned id) {
  auto found = m_Actions.find(id);
  if (found != m_Actions.end()) return found->second;
  auto* action = new QAction(this);
  action->setData(id);
  // The toolbar's images are the menu's images too.
  const QIcon icon(TesselResources::ToolbarImagePath(id));
  if (!icon.pixmap(16, 16).isNull()) action->setIcon(icon);
  action->setToolTip(Q(ToolTipText(id)));
  if (id == ID_ALARM_EVENTS_ONLY || id == ID_DEWPOINT_IN_OVERVIEW) action->setCheckable(true);
  QObject::connect(action, &QAction::triggered, this, [this, id] { Dispatch(WM_COMMAND, MAKEWPARAM(id, 0), 0); });
  m_Actions.emplace(id, action);
  return action;
}

QAction* CMainFrame::CommandAction(unsigned id) const {
  auto found = m_Actions.find(id);
  return found == m_Actions.end() ? nullptr : found->second;
}

QMenuBar* CMainFrame::CommandBar() const { return menuBar(); }

std::wstring CMainFrame::ToolTipText(unsigned id) {
  const CMultiLangString text(id);
  const std::size_t lineBreak = text.find(L'\n');
  if (lineBreak == std::wstring::npos) return std::wstring();
  return text.substr(lineBreak + 1, TOOLTIP_LIMIT - 1);
}

void CMainFrame::BuildToolBar() {
  m_ToolBar = new QToolBar(this);
  m_ToolBar->setObjectName(QStringLiteral("ToolBar128"));
  m_ToolBar->setMovable(false);
  m_ToolBar->setFloatable(false);
  m_ToolBar->setIconSize(QSize(16, 16));
  m_ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  m_ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  // The band's text.
  auto* band = new QLabel(QStringLiteral("Logger"), m_ToolBar);
  band->setContentsMargins(4, 0, 4, 0);
  m_ToolBar->addWidget(band);
  for (const unsigned id : kToolBar) {
    if (id == 0) {
      m_ToolBar->addSeparator();
    } else if (id == ID_LOGGER_SELECTOR) {
      m_LoggerSelector = new QComboBox(m_ToolBar);
      m_LoggerSelector->setObjectName(QStringLiteral("LoggerSelector"));
      m_LoggerSelector->setEditable(false);
      m_LoggerSelector->setMinimumContentsLength(16);
      m_LoggerSelector->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      m_LoggerSelector->setMaxVisibleItems(16);
      QObject::connect(m_LoggerSelector, qOverload<int>(&QComboBox::activated), this,
                       [this] { Dispatch(WM_COMMAND, MAKEWPARAM(ID_LOGGER_SELECTOR, CBN_SELCHANGE), 0); });
      m_ToolBar->addWidget(m_LoggerSelector);
    } else {
      m_ToolBar->addAction(EnsureAction(id));
    }
  }
  addToolBar(Qt::TopToolBarArea, m_ToolBar);
}

void CMainFrame::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setSizeGripEnabled(true);
  m_PaneIcon = new QLabel(bar);
  m_PaneIcon->setObjectName(QStringLiteral("Pane1192"));
  m_PaneIcon->setMinimumWidth(std::max(PaneWidth(m_PaneIcon, StringIds::IDS_PANE_CONNECTION), 20));
  m_PaneIcon->setAlignment(Qt::AlignCenter);
  m_PaneDefault = new MessagePane(Q(CMultiLangString(StringIds::IDS_IDLE_MESSAGE)), bar);
  m_PaneDefault->setObjectName(QStringLiteral("PaneDefault"));
  m_PaneDatasets = new QWidget(bar);
  m_PaneDatasets->setObjectName(QStringLiteral("Pane214"));
  auto* datasetsLayout = new QHBoxLayout(m_PaneDatasets);
  datasetsLayout->setContentsMargins(0, 0, 0, 0);
  datasetsLayout->setSpacing(4);
  auto* datasetsIcon = new QLabel(m_PaneDatasets);
  datasetsIcon->setPixmap(IconOf(ImageIds::IDB_DATASETS));
  m_PaneDatasetsText = new QLabel(m_PaneDatasets);
  m_PaneDatasetsText->setTextFormat(Qt::PlainText);
  datasetsLayout->addWidget(datasetsIcon);
  datasetsLayout->addWidget(m_PaneDatasetsText, 1);
  m_SimplePane = new QLabel(bar);
  m_SimplePane->setObjectName(QStringLiteral("SimplePane"));
  m_SimplePane->setTextFormat(Qt::PlainText);
  m_SimplePane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  m_SimplePane->hide();
  bar->addWidget(m_PaneIcon);
  bar->addWidget(m_PaneDefault, 1);
  bar->addWidget(m_PaneDatasets);
  bar->addWidget(m_SimplePane, 1);
  FitStatusPanes(bar, m_PaneDatasets, m_PaneDefault);
}

bool CMainFrame::SetPaneText(QLabel* pane, const std::wstring& text) {
  if (!pane) return false;
  const QString value = Q(text);
  if (pane->text() == value) return false;
  pane->setText(value);
  if (auto* message = dynamic_cast<MessagePane*>(pane)) message->FitHeight();
  return true;
}

void CMainFrame::SetConnectionIcon(unsigned id) {
  if (!m_PaneIcon || (id == m_ConnectionIcon && !m_PaneIcon->pixmap().isNull())) return;
  m_ConnectionIcon = id;
  m_PaneIcon->setPixmap(IconOf(id));
}

std::wstring CMainFrame::PaneText(Pane pane) const {
  switch (pane) {
    case PANE_DEFAULT: return m_PaneDefault ? m_PaneDefault->text().toStdWString() : std::wstring();
    case PANE_DATASETS: return m_PaneDatasetsText ? m_PaneDatasetsText->text().toStdWString() : std::wstring();
    case PANE_CONNECTION_ICON: return std::wstring();
  }
  return std::wstring();
}

bool CMainFrame::IsSimpleStatus() const { return m_SimplePane && !m_SimplePane->isHidden(); }

std::wstring CMainFrame::SimpleStatusText() const {
  return m_SimplePane ? m_SimplePane->text().toStdWString() : std::wstring();
}

void CMainFrame::SetSimpleStatus(bool on, const std::wstring& text) {
  if (!m_SimplePane) return;
  m_SimplePane->setText(Q(text));
  m_PaneIcon->setVisible(!on);
  m_PaneDefault->setVisible(!on);
  m_PaneDatasets->setVisible(!on);
  m_SimplePane->setVisible(on);
}

void CMainFrame::OnMenuSelect(unsigned id, unsigned flags, bool menuClosed) {
  if (!m_SimplePane) return;
  if (flags == 0xFFFF && menuClosed) {
    SetSimpleStatus(false);
    return;
  }
  std::wstring help;
  if (!(flags & MF_POPUP) && id != 0) {
    CMultiLangString text;
    text.LoadString(id);
    const std::size_t lineBreak = text.find(L'\n');
    help = lineBreak == std::wstring::npos ? std::wstring(text) : text.substr(lineBreak + 1);
  }
  SetSimpleStatus(true, help);
}

std::wstring CMainFrame::ConnectionText(std::optional<int> code) {
  // A store that could not be read says nothing of the logger.
  if (!code) return CMultiLangString(StringIds::IDS_STORE_NOT_READ_YET);
  // Nothing to say when the logger is connected.
  if (*code == CDataStore::ERR_SUCCESS) return std::wstring();
  return CMultiLangString(ConnectionStateTextId(*code));
}

std::wstring CMainFrame::DatasetsText(unsigned datasets, unsigned alarmDatasets, unsigned outstanding) {
  CMultiLangString text;
  if (outstanding != 0xFFFFFFFFu)
    text.Format(GetUiLanguage(), StringIds::IDS_DATASETS_OUTSTANDING, datasets, alarmDatasets, outstanding);
  else if (datasets == 1) text.LoadString(StringIds::IDS_ONE_DATASET);
  else text.Format(GetUiLanguage(), StringIds::IDS_DATASETS, datasets, alarmDatasets);
  return text;
}

std::wstring CMainFrame::WriteProblemStatus(const Model::FileProblem& problem) {
  CMultiLangString text;
  text.Format(GetUiLanguage(), StringIds::IDS_DATA_NOT_SAVED_STATUS, problem.file.filename(),
              GetErrorMessage(static_cast<unsigned long>(problem.error)));
  return text;
}

std::wstring CMainFrame::WriteProblemMessage(const Model::FileProblem& problem) {
  CMultiLangString text;
  text.Format(GetUiLanguage(), StringIds::IDS_DATA_NOT_SAVED, problem.file,
              GetErrorMessage(static_cast<unsigned long>(problem.error)));
  return text;
}

std::wstring CMainFrame::ReadProblemMessage(const Model::FileProblem& problem) {
  CMultiLangString text;
  text.Format(GetUiLanguage(), StringIds::IDS_DATA_NOT_READ, problem.file,
              GetErrorMessage(static_cast<unsigned long>(problem.error)));
  return text;
}

void CMainFrame::UpdateUI() {
  bool canDelete = false;
  if (m_View) {
    const int page = m_View->GetActivePage();
    if (page == CTesselFrontendView::OVERVIEW_PAGE) {
      canDelete = m_View->GetOverview() && m_View->GetOverview()->GetSelectedCount() > 0;
    } else if (page >= CTesselFrontendView::FIRST_SENSOR_PAGE) {
      CSensorView* sensor = m_View->GetSensorView(page - CTesselFrontendView::FIRST_SENSOR_PAGE);
      canDelete = sensor && sensor->GetSelectedCount() > 0;
    }
  }
  if (QAction* action = CommandAction(ID_DELETE)) action->setEnabled(canDelete);
  const unsigned modelCommands[] = {ID_ALARM_EVENTS_ONLY, ID_DEWPOINT_IN_OVERVIEW, ID_EXPORT,
                                    ID_OVERVIEW_CHANNELS, ID_REMOVE_LOGGER,        ID_LOGGER_SETTINGS};
  for (const unsigned id : modelCommands)
    if (QAction* action = CommandAction(id)) action->setEnabled(static_cast<bool>(m_Model));
  if (m_Model) {
    if (QAction* action = CommandAction(ID_EXPORT)) action->setEnabled(m_Model->AllHistoryCount() > 0);
    if (QAction* action = CommandAction(ID_ALARM_EVENTS_ONLY)) action->setChecked(m_Model->AlarmEventsOnly());
    if (QAction* action = CommandAction(ID_DEWPOINT_IN_OVERVIEW))
      action->setChecked(m_Model->CurrentDevice().ShowDewpointInOverview());
  } else {
    for (const unsigned id : {ID_ALARM_EVENTS_ONLY, ID_DEWPOINT_IN_OVERVIEW})
      if (QAction* action = CommandAction(id)) action->setChecked(false);
  }
  UpdateStatusBar();
}

void CMainFrame::UpdateStatusBar() {
  if (!m_PaneDefault) return;
  if (ShowStoreWait()) return;
  std::optional<int> code = CDataStore::ERR_DEVICE_NOT_SYNCHRONIZED;
  if (!m_StatusSuppressed && m_Model && m_View) {
    code = Options::CheckDeviceConnection(static_cast<unsigned>(m_Model->CurrentDevice().ProductionID()));
    // The logger is there, but what the pages show could not be read.
    if (code == std::optional<int>(CDataStore::ERR_SUCCESS) && (m_ReadingUnread || m_View->AnyPageUnread()))
      code = std::nullopt;
  } else if (!CBackEndComu::IsServiceRunning())  // no logger shown, and none to be synchronised without it
    code = CDataStore::ERR_SERVICE_NOT_RUNNING;
  // Data that cannot be saved matter more than the connection.
  const std::vector<Model::FileProblem> problems =
      m_Model && !m_StatusSuppressed ? m_Model->WriteProblems() : std::vector<Model::FileProblem>();
  // A new message may need other widths: the bar keeps room for a few of its words.
  bool told = false;
  if (!problems.empty()) {
    told = SetPaneText(m_PaneDefault, WriteProblemStatus(problems.back()));
    SetConnectionIcon(ImageIds::IDB_NOT_CONNECTED);
  } else {
    told = SetPaneText(m_PaneDefault, m_StatusSuppressed ? std::wstring() : ConnectionText(code));
    if (m_Model && !m_StatusSuppressed)
      SetConnectionIcon(code == CDataStore::ERR_SUCCESS ? ImageIds::IDB_CONNECTED : ImageIds::IDB_NOT_CONNECTED);
  }
  std::wstring datasets;
  if (m_Model && !m_StatusSuppressed)
    datasets = DatasetsText(m_Model->AllHistoryCount(), m_Model->AlarmHistoryCount(),
                            m_Model->LastStat().OutstandingHistorySets);
  // Only a new text can need other widths; this runs on every idle pass.
  if (SetPaneText(m_PaneDatasetsText, datasets) || told) FitStatusPanes(statusBar(), m_PaneDatasets, m_PaneDefault);
}

bool CMainFrame::ShowStoreWait() {
  if (m_StatusSuppressed || !(m_StartWaiting || m_Changes.Waits())) return false;
  // Nothing can be known of the logger's connection until the store is read.
  const bool told = SetPaneText(m_PaneDefault, CMultiLangString(StringIds::IDS_STORE_NOT_READ_YET));
  SetConnectionIcon(ImageIds::IDB_NOT_CONNECTED);
  // The bar keeps room for a few words of the message.
  if (SetPaneText(m_PaneDatasetsText, std::wstring()) || told)
    FitStatusPanes(statusBar(), m_PaneDatasets, m_PaneDefault);
  return true;
}

void CMainFrame::ScheduleIdle() {
  if (m_IdleHandler && !m_IdleTimer.isActive()) m_IdleTimer.start();
}

void CMainFrame::OnIdle() {
  if (!m_IdleHandler || IsDestroyed()) return;
  UpdateUI();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // What the user does and every message of the program end in an idle
  // pass, as the message loop's idle processing did.
  switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
    case QEvent::ApplicationStateChange: ScheduleIdle(); break;
    default:
      if (WindowMessageEvent::IsMessageEvent(event)) ScheduleIdle();
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::ShowWindow() {
  // Only the first show looks at the stored placement.
  if (m_PlacementShown || isVisible()) {
    show();
    return;
  }
  m_PlacementShown = true;
  ShowFirstTime();
}

void CMainFrame::ShowFirstTime() {
  std::vector<unsigned char> stored;
  try {
    Property(m_Database).GetBinary(MainFrmPropertyKey, stored);
  } catch (const std::exception& e) {
    Tracer::Instance().Log(1, "CMainFrame: window placement not read: %s", e.what());
  }
  QList<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas.push_back(screen->availableGeometry());
  if (std::optional<WindowPlacement> placement = WindowPlacement::Decode(stored);
      placement && PlacementFits(*placement, areas)) {
    setGeometry(placement->Normal());
    if (placement->showCmd == WindowPlacement::SW_SHOWMAXIMIZED) showMaximized();
    else show();  // a window stored minimised opens in its normal position
    return;
  }
  // Maximised on the primary screen; the normal size is that screen's too,
  // for desktops that do not maximise.
  if (const QScreen* primary = QGuiApplication::primaryScreen()) setGeometry(primary->availableGeometry());
  showMaximized();
}

void CMainFrame::PostClose() {
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

int CMainFrame::SelectedChannel() const {
  if (!m_LoggerSelector || m_LoggerSelector->currentIndex() < 0) return -1;
  bool ok = false;
  const int channel = m_LoggerSelector->currentData().toInt(&ok);
  return ok ? channel : -1;
}

void CMainFrame::OnMessageMapException(const char* what) {
  // The map goes on as if the message was not handled; the reason is kept.
  Tracer::Instance().Log(1, "CMainFrame Unhandled exception in message map: %s",
                         what ? what : "non-standard exception");
}

bool CMainFrame::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  using Map = MessageMap<CMainFrame>;
  static const Map map{
      Map::On(WM_CREATE).Returns(&CMainFrame::OnCreate),
      Map::On(WM_DESTROY).Call(&CMainFrame::OnDestroy).LetGo(),
      Map::On(WM_CLOSE).Call(&CMainFrame::OnClose).LetGo(),
      Map::On(UWM_INITIALIZE).Call(&CMainFrame::OnInitialize),
      Map::On(UWM_WORKFINISHED_MSG).Call(&CMainFrame::OnWorkFinished),
      Map::On(UWM_STOPTIMERS).Call(&CMainFrame::OnStopTimers),
      Map::On(UWM_STARTTIMERS).Call(&CMainFrame::OnStartTimers),
      Map::On(UWM_CLEARSTATUS).Call(&CMainFrame::OnClearStatus),
      Map::On(UWM_SHOWSTATUS).Call(&CMainFrame::OnShowStatus),
      Map::On(UWM_UPDATEVIEW_MSG).WithWParam(&CMainFrame::OnUpdateView),
      Map::On(WM_ACTIVATEAPP)
          .WithWParam([](CMainFrame& frame, WPARAM active) { frame.OnActivateApp(active != 0); })
          .LetGo(),
      Map::OnTimer().WithTimerId(&CMainFrame::OnTimer),
      // Menu help needs the simple pane; without it the message goes on.
      Map::On(WM_MENUSELECT).When(&CMainFrame::m_SimplePane).Do([](CMainFrame& frame, const MessageParams& m) {
        frame.OnMenuSelect(m.CommandId(), m.CommandCode(), m.lParam == 0);
      }),
      Map::OnNotify(TBVN_PAGEACTIVATED).WithHeader([](CMainFrame& frame, const NMHDR& header) {
        if (frame.m_View) frame.m_View->OnPageActivated(static_cast<int>(header.idFrom));
      }),
      Map::OnCommand(ID_LOGGER_SELECTOR, CBN_SELCHANGE).Call(&CMainFrame::OnToolBarCombo),
      // The selector's other notifications are the frame's too.
      Map::OnCommand(ID_LOGGER_SELECTOR).Swallow(),
      Map::On(WM_COMMAND).Decides([](CMainFrame& frame, const MessageParams& m) {
        return frame.OnCommand(m.CommandId());
      }),
  };
  result = 0;
  ScheduleIdle();
  return map.Process(*this, message, wParam, lParam, result);
}
