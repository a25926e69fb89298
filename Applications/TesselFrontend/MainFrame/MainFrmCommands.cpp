// The main frame over time: timers, the reading cycle, the service's
// communication interval, logger selection, synchronisation and removal,
// the commands and the closing sequence.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "AboutDlg.h"
#include "BackEndComu.h"
#include "Bracket.h"
#include "ColumnWidths.h"
#include "ConfirmDlg.h"
#include "DataExportDlg.h"
#include "DesktopOpen.h"
#include "DeviceOverview.h"
#include "DeviceOverviewChannelsDlg.h"
#include "DevicePropertiesDlg.h"
#include "DisplayTexts.h"
#include "FirstTimeConfigDlg.h"
#include "MainFrm.h"
#include "MessageBox.h"
#include "Model.h"
#include "MultiLangString.h"
#include "NamedScopedLock.h"
#include "Options.h"
#include "OptionsDlg.h"
#include "Property.h"
#include "RegisteredMessages.h"
#include "SensorView.h"
#include "StringIds.h"
#include "StringUtils.h"
#include "SwitchDeviceDlg.h"
#include "TesselFrontendView.h"
#include "Tracer.h"
#include "WindowPlacement.h"

#ifndef VELDRANE_HOMEPAGE_URL
#define VELDRANE_HOMEPAGE_URL "https://www.harlund.example/veldrane"
#endif

namespace {

Tracer& Log() { return Tracer::Instance(); }

CBackEndComu& Link() { return CBackEndComu::Instance(); }

constexpr unsigned kIntervalActive = 4;
constexpr unsigned kIntervalInactive = 60;
constexpr unsigned kIntervalIdle = 4095;
constexpr std::size_t kSensorColumns = CSensorDataView::COLUMN_COUNT;

// The help page of a language in the program's folder.
std::filesystem::path HelpFile(unsigned language) {
  const char* name = "VeldranePro_en.html";
  if (language == 1031) name = "VeldranePro_de.html";
  else if (language == 1036) name = "VeldranePro_fr.html";
  else if (language == 2070) name = "VeldranePro_po.html";
  return Options::GetApplicationPath() / name;
}

}  // namespace

unsigned TransmissionFrequencyHz(int option) { return option == 1 ? 868300000u : 905000000u; }

// ---- timers and the reading cycle ----

void CMainFrame::OnInitialize() {
  SetTimer(START_TIMER, START_DELAY);
  SetTimer(HEARTBEAT_TIMER, HEARTBEAT_PERIOD);
}

void CMainFrame::OnTimer(UINT_PTR id) {
  // Each reading or start tick may meet a busy store once.
  if (id == READING_TIMER || id == START_TIMER) m_StoreRounds.NewRound();
  if (id == READING_TIMER) {
    if (m_FrequencyPending) WriteTransmissionFrequency();
    ReadCurrentData();
  } else if (id == HEARTBEAT_TIMER) {
    // A beat missed is made again by the next: a busy store is met once a round.
    const StoreWaitRounds::Gate gate;
    if (CBackEndComu::IsServiceRunning()) Link().ForntEndAlive(true);
  } else if (id == START_TIMER) {
    KillTimer(START_TIMER);
    // Nothing is shown or made active while the store cannot say which
    // loggers it knows or what showing one costs: the start waits for it,
    // with nothing to ask the user.
    if (!StartFindsStore()) {
      SetTimer(START_TIMER, READING_PERIOD);
      return;
    }
    const bool loggerSelected = SelectedChannel() != -1;
    if (loggerSelected && !m_Model) SwitchDevice(false);
    if (m_Closing || !StartHardwareManager()) return;
    // A switch that waits for the store is tried on the reading ticks.
    if (!m_Model && !m_Changes.Waits()) {
      // A logger not shown because the user stayed waits in the selector.
      if (!loggerSelected) Synchronize();
    } else {
      // A dialog opened meanwhile holds reading off until its end starts
      // it: this is no stop's start.
      m_ResumeReading = true;
      if (m_TimerStops == 0) {
        m_WantReading = true;
        StartReading();
      }
    }
  }
}

bool CMainFrame::StartHardwareManager() {
  if (m_HWManager->IsRunning()) return true;
  try {
    return m_HWManager->Start();
  } catch (const std::exception& e) {
    Log().Log(1, L"%ls", Utf8ToWide(e.what()).c_str());
    return false;
  }
}

void CMainFrame::StopHardwareManager() {
  if (!m_HWManager->IsRunning()) return;
  try {
    m_HWManager->Stop();
  } catch (const std::exception& e) {
    Log().Log(1, L"%ls", Utf8ToWide(e.what()).c_str());
  }
}

bool CMainFrame::StartFindsStore() {
  if (m_FrequencyPending) WriteTransmissionFrequency();
  if (m_RegistryUnread && !CreateViews(Options::GetCurrentChannel())) {
    StartWaits("the service's store could not be read, and which loggers it knows is not known");
    return false;
  }
  // A logger shown meanwhile (synchronised by the user) is the start's.
  if (m_Model) {
    m_StartWaiting = false;
    return true;
  }
  if (!SelectLoggerWithWaitingRecords()) {
    StartWaits("the service's store could not be read, and showing a logger would change its active device");
    return false;
  }
  m_StartWaiting = false;
  return true;
}

void CMainFrame::StartWaits(const char* why) {
  if (m_StartWaitLogged != why) Log().Log(2, "The start waits: %s", why);
  m_StartWaitLogged = why;
  m_StartWaiting = true;
  // No configuration is read meanwhile.
  ShowTabTitlesUnread();
  UpdateStatusBar();
}

void CMainFrame::WriteTransmissionFrequency() {
  // Written on its own: nothing of the settings read is written back, so a
  // read that missed its lock leaves the service's settings as they are.
  const StoreWaitRounds::Gate round;
  const unsigned hertz = TransmissionFrequencyHz(Options::GetTransmissionFrequency());
  if (Link().SetTransceiverFrequency(hertz)) {
    m_FrequencyPending = false;
    if (m_FrequencyWaitLogged)
      Log().Log(2, "The transmission frequency %u Hz is written into the service's store", hertz);
    return;
  }
  if (!m_FrequencyWaitLogged)
    Log().Log(2, "The transmission frequency %u Hz waits until the service's store can be written", hertz);
  m_FrequencyWaitLogged = true;
}

bool CMainFrame::SelectLoggerWithWaitingRecords() {
  const int channel = SelectedChannel();
  if (channel == -1 || !m_LoggerSelector) return true;
  const Device selected = m_DeviceRepository.GetByChannel(channel);
  if (!selected.IsValid()) return true;
  const auto next = static_cast<unsigned>(selected.ProductionID());
  const std::vector<WaitingRecords> waiting = SaveStoreRecords(StoreChange::Show(next));
  if (waiting.empty()) {
    m_Changes.HandedOverTo(next & 0xFFu);
    return true;
  }
  if (AnyUnread(waiting)) return false;
  const Device waitingLogger = m_DeviceRepository.GetByProductionID(waiting.front().logger.ProductionID());
  const int entry = waitingLogger.IsValid() ? m_LoggerSelector->findData(waitingLogger.Channel()) : -1;
  // A station the selector does not offer: showing the logger asks first.
  if (entry < 0) return true;
  Log().Log(2, "Logger %d is shown instead of logger %d: its records in the service's store could not be saved",
            waitingLogger.Channel(), selected.Channel());
  m_LoggerSelector->setCurrentIndex(entry);
  return true;
}

boost::shared_ptr<Model> CMainFrame::StoreModel() const { return m_Changes.StoreModel(m_Model); }

std::vector<WaitingRecords> CMainFrame::SaveStoreRecords(const StoreChange& change) {
  // Nothing else may read the store's records of the logger meanwhile.
  const bool workerRan = m_HWManager && m_HWManager->IsRunning();
  if (workerRan) StopHardwareManager();
  std::vector<WaitingRecords> waiting;
  try {
    StoreHandOver handOver(StoreModel(), m_Database, Link());
    waiting = handOver.SaveBefore(change);
    m_HandOverFailure.clear();
  } catch (const std::exception& e) {
    if (m_HandOverFailure != e.what())
      Log().Log(1, "The records of the service's store could not be saved: %s", e.what());
    m_HandOverFailure = e.what();
    // Nothing is known of what was saved: as if the store could not be read.
    waiting.assign(1, WaitingRecords::Unread());
    waiting.front().failure = e.what();
  }
  if (workerRan) StartHardwareManager();
  return waiting;
}

CMainFrame::HandOver CMainFrame::KeepStoreRecords(const StoreChange& change, bool ask) {
  return AskAboutWaitingRecords(change, SaveStoreRecords(change), ask);
}

CMainFrame::HandOver CMainFrame::AskAboutWaitingRecords(const StoreChange& change, std::vector<WaitingRecords> waiting,
                                                        bool ask) {
  // A registration cannot wait for the store: going on could only be
  // refused, so nothing is asked.
  const bool registering = !change.Shown();
  while (!waiting.empty()) {
    if (!ask) return HandOver::Stay;
    if (AnyUnread(waiting)) {
      if (registering) return HandOver::Pending;
      Log().Log(2, "The service's store could not be read: what the change would cost is not known");
    }
    if (MessageBox(this, WaitingRecordsQuestion(waiting), CMultiLangString(StringIds::IDS_DATA_NOT_SAVED_CAPTION),
                   MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
      return HandOver::Stay;
    // Records came while the box was open, or a file was mended: what the
    // user agreed to is no longer what going on costs.
    std::vector<WaitingRecords> now = SaveStoreRecords(change);
    const bool grew = CostGrew(waiting, now);
    waiting = std::move(now);
    if (!grew) break;
  }
  // Going on while the store still cannot be read would hand over without
  // saving: the change waits until an attempt could save first.
  if (AnyUnread(waiting)) {
    if (!registering)
      Log().Log(2, "The hand-over of the service's store to device[%u] waits until the store can be read",
                change.Slot());
    return HandOver::Pending;
  }
  m_Changes.HandedOverTo(change.Slot());
  return HandOver::Done;
}

bool CMainFrame::ShowSwitch(const StoreChange& change, HandOver handOver, const boost::shared_ptr<Model>& next,
                            int channel) {
  if (handOver == HandOver::Stay) return false;
  // Refused by the link before anything can ask for the new logger.
  if (handOver == HandOver::Pending) m_Changes.Pend(change, StoreModel());
  ShowLogger(next, channel);
  return true;
}

bool CMainFrame::FinishWaitingChange() {
  if (m_Changes.Counting()) {
    const PendingChange::Counted counted = *m_Changes.Counting();
    std::vector<WaitingRecords> waiting = SaveStoreRecords(counted.change);
    // Still not read: the status bar says so, the next tick tries again;
    // the user is asked once the store stays unread.
    if (AnyUnread(waiting) && !m_Changes.StaysUnread()) return false;
    // No other tick while a question is open.
    Bracket reading = ReadingPaused();
    const bool loggerShown = static_cast<bool>(m_Model);
    const HandOver handOver = AskAboutWaitingRecords(counted.change, std::move(waiting), true);
    if (handOver == HandOver::Stay) m_Changes.DropCount();
    const bool switched = ShowSwitch(counted.change, handOver, counted.next, counted.channel);
    if (!switched && !m_Model && m_LoggerSelector) m_LoggerSelector->setCurrentIndex(-1);
    if (switched) ReportReadProblems();
    if (switched && !loggerShown) m_ResumeReading = true;
    reading.End();
    return handOver == HandOver::Done;
  }
  const PendingChange::Pending pending = *m_Changes.HandOverPending();
  const std::vector<WaitingRecords> waiting = SaveStoreRecords(pending.change);
  // Still not read: the status bar says so, the next tick tries again.
  if (AnyUnread(waiting)) return false;
  if (waiting.empty()) {
    m_Changes.HandedOverTo(pending.change.Slot());
    Log().Log(2, "The service's store is handed over to device[%u]", pending.change.Slot());
    return true;
  }
  // No other tick while the question is open.
  Bracket reading = ReadingPaused();
  const HandOver result = AskAboutWaitingRecords(pending.change, waiting, true);
  if (result == HandOver::Stay && !m_Closing) StayWithStoreLogger(waiting);
  reading.End();
  return result == HandOver::Done;
}

void CMainFrame::StayWithStoreLogger(const std::vector<WaitingRecords>& waiting) {
  const boost::shared_ptr<Model> before =
      m_Changes.HandOverPending() ? m_Changes.HandOverPending()->before : boost::shared_ptr<Model>();
  // The records that would be lost are those of the store's active device.
  const bool active = before && std::any_of(waiting.begin(), waiting.end(), [&before](const WaitingRecords& entry) {
                        return entry.logger.ProductionID() == before->CurrentDevice().ProductionID();
                      });
  if (active && m_LoggerSelector && m_LoggerSelector->findData(before->CurrentDevice().Channel()) >= 0) {
    ShowStoreLoggerAgain();
    return;
  }
  Log().Log(2, "No logger is shown: showing one would cost records of the service's store");
  ShowNoLogger();
}

void CMainFrame::ShowStoreLoggerAgain() {
  const boost::shared_ptr<Model> before = m_Changes.HandOverPending()->before;
  const int channel = before->CurrentDevice().Channel();
  Log().Log(2, "Logger %d is shown again: the service's store keeps its records", channel);
  m_Changes.HandedOverTo(before);
  ShowLogger(before, channel);
}

std::wstring CMainFrame::WaitingRecordsQuestion(const std::vector<WaitingRecords>& waiting) {
  const unsigned language = GetUiLanguage();
  std::wstring text;
  bool unreadTold = false;
  for (const WaitingRecords& entry : waiting) {
    if (entry.IsUnread()) {
      // How many wait and what they cost is not known: one sentence says so.
      if (unreadTold) continue;
      unreadTold = true;
      CMultiLangString paragraph;
      paragraph.Format(language, StringIds::IDS_RECORDS_WAITING_UNREAD,
                       std::wstring(CMultiLangString(language, StringIds::IDS_RECORDS_WAITING_STORE)));
      text += paragraph;
      text += L"\n\n";
      continue;
    }
    std::wstring reason;
    if (!entry.problems.empty()) {
      const Model::FileProblem& problem = entry.problems.back();
      CMultiLangString file;
      file.Format(language, StringIds::IDS_RECORDS_WAITING_FILE, problem.file,
                  GetErrorMessage(static_cast<unsigned long>(problem.error)));
      reason = file;
    } else if (!entry.failure.empty()) {
      reason = Utf8ToWide(entry.failure);
    } else {
      reason = CMultiLangString(language, StringIds::IDS_RECORDS_WAITING_STORE);
    }
    std::wstring name = entry.logger.Name();
    if (name.empty()) {
      CMultiLangString numbered;
      numbered.Format(language, StringIds::IDS_LOGGER_NAME, static_cast<unsigned>(entry.logger.Channel() + 1));
      name = numbered;
    }
    CMultiLangString paragraph;
    if (entry.lost > 0)
      paragraph.Format(language, StringIds::IDS_RECORDS_WAITING_LOST, static_cast<unsigned>(*entry.records), name,
                       reason, static_cast<unsigned>(entry.lost));
    else
      paragraph.Format(language, StringIds::IDS_RECORDS_WAITING_KEPT, static_cast<unsigned>(*entry.records), name,
                       reason);
    text += paragraph;
    text += L"\n\n";
  }
  return text + CMultiLangString(StringIds::IDS_RECORDS_WAITING_QUESTION);
}

void CMainFrame::StartReading() {
  if (!m_WantReading || HasTimer(READING_TIMER)) return;
  SetTimer(READING_TIMER, READING_PERIOD);
  Log().Log(4, "Reading started");
}

bool CMainFrame::StopReading() {
  const bool wanted = m_WantReading;
  if (HasTimer(READING_TIMER)) {
    KillTimer(READING_TIMER);
    Log().Log(4, "Reading stopped");
  }
  return wanted;
}

void CMainFrame::OnStopTimers() {
  // Only the outermost stop decides what resumes later.
  if (m_TimerStops == 0 && HasTimer(READING_TIMER)) {
    m_ResumeReading = StopReading();
    m_WantReading = false;
  }
  ++m_TimerStops;
}

void CMainFrame::OnStartTimers() {
  if (m_TimerStops > 0) --m_TimerStops;
  if (m_TimerStops > 0 || HasTimer(READING_TIMER)) return;
  m_WantReading = m_ResumeReading;
  StartReading();
}

Bracket CMainFrame::ReadingPaused() {
  return TimerBracket(m_hWnd, [this] {
    if (!m_Model && !m_Changes.Waits()) m_ResumeReading = false;
  });
}

void CMainFrame::ReadCurrentData() {
  if (!HasTimer(READING_TIMER)) return;
  if (!m_HWManager->IsRunning() && !StartHardwareManager()) return;
  // A change waits for the store's hand-over: each tick tries it once
  // instead of reading.
  if (m_Changes.Waits() && !FinishWaitingChange()) return;
  if (!m_Model) return;
  try {
    boost::shared_ptr<CHWRequest> request(new CHWRequestReadCurrentData(m_hWnd, m_Model));
    // A refused tick is simply lost; the next one tries again.
    m_HWManager->AddRequest(request);
  } catch (const std::exception& e) {
    Log().Log(1, "%s", e.what());
  }
}

void CMainFrame::OnWorkFinished() {
  try {
    WPARAM what = 0;
    const boost::shared_ptr<CHWRequest> request = m_HWManager->TakeFinishedRequest();
    const auto read = boost::dynamic_pointer_cast<CHWRequestReadCurrentData>(request);
    if (read)
      m_ReadingUnread = read->Succeeded() ? !read->ConfigRead() || !read->LastStatRead()
                                          : read->Status() == CDataStore::ERR_STORE_UNREAD;
    if (request->Succeeded()) {
      if (read) {
        what |= UPDATEVIEW_VALUES;
        // A configuration not read leaves the names as they are.
        if (read->ConfigRead() && UpdateTabTitles(read->Config())) what |= UPDATEVIEW_NAMES;
      }
    } else if (request->Aborted()) {
      Log().Log(4, L"%ls Aborted", request->Name().c_str());
    }
    if (what != 0) {
      SendMessage(UWM_UPDATEVIEW_MSG, what);
      SendMessageToDescendants(this, UWM_UPDATEVIEW_MSG, what);
    }
    ReportWriteProblem();
  } catch (const std::exception& e) {
    Log().Log(1, "%s", e.what());
  }
}

void CMainFrame::ReportWriteProblem() {
  const std::vector<Model::FileProblem> problems =
      m_Model ? m_Model->WriteProblems() : std::vector<Model::FileProblem>();
  // Everything on disk again: a cause that comes back is told again.
  if (problems.empty()) m_ReportedWriteProblems.clear();
  for (const Model::FileProblem& problem : problems) {
    if (std::find(m_ReportedWriteProblems.begin(), m_ReportedWriteProblems.end(), problem) !=
        m_ReportedWriteProblems.end())
      continue;
    // Noted before the box: readings finishing while it is open must not
    // open another for the same cause.
    m_ReportedWriteProblems.push_back(problem);
    UpdateStatusBar();
    MessageBox(this, WriteProblemMessage(problem), CMultiLangString(StringIds::IDS_DATA_NOT_SAVED_CAPTION),
               MB_ICONERROR);
  }
}

void CMainFrame::ReportReadProblems() {
  if (!m_Model) return;
  for (const Model::FileProblem& problem : m_Model->ReadProblems()) {
    // The file stays as it is: loading the logger again meets it again.
    if (std::find(m_ReportedReadProblems.begin(), m_ReportedReadProblems.end(), problem) !=
        m_ReportedReadProblems.end())
      continue;
    m_ReportedReadProblems.push_back(problem);
    MessageBox(this, ReadProblemMessage(problem), CMultiLangString(StringIds::IDS_DATA_NOT_READ_CAPTION), MB_ICONERROR);
  }
}

void CMainFrame::OnUpdateView(WPARAM what) {
  try {
    if (what & UPDATEVIEW_NAMES) UpdateTabTitlesFromStore();
    else UpdateStatusBar();
  } catch (const std::exception& e) {
    Log().Log(1, "%s", e.what());
  }
}

void CMainFrame::UpdateTabTitlesFromStore() {
  if (!m_Model) return;
  const auto device = static_cast<unsigned>(m_Model->CurrentDevice().ProductionID());
  const StoreAnswer<bool> registered = Link().ReadDeviceRegistered(device);
  std::optional<StoreAnswer<CDeviceConfig>> config;
  if (registered.Read() && registered.Value()) config = Link().ReadConfiguration(device);
  if (!registered.Read() || (config && !config->Read())) {
    ShowTabTitlesUnread();
    return;
  }
  UpdateTabTitles(config ? config->Value() : CDeviceConfig());
}

void CMainFrame::ShowTabTitlesUnread() {
  // What could not be read leaves the names as they are; a sensor's tab
  // never named yet shows none, never the name of an empty configuration.
  if (!m_View) return;
  for (int channel = 0; channel < CTesselFrontendView::CHANNEL_COUNT; ++channel) {
    const int page = channel + CTesselFrontendView::FIRST_SENSOR_PAGE;
    if (!m_View->GetPageTitle(page).empty()) continue;
    m_View->SetPageTitle(page, channel == 0 ? ChannelDisplayName(CDeviceConfig(), 0) : std::wstring(L"---"));
  }
}

bool CMainFrame::UpdateTabTitles(const CDeviceConfig& config) {
  if (!m_View) return false;
  bool changed = false;
  for (int channel = 0; channel < CTesselFrontendView::CHANNEL_COUNT; ++channel) {
    const int page = channel + CTesselFrontendView::FIRST_SENSOR_PAGE;
    const std::wstring title = ChannelDisplayName(config, channel);
    if (title != m_View->GetPageTitle(page)) {
      m_View->SetPageTitle(page, title);
      changed = true;
    }
  }
  return changed;
}

void CMainFrame::OnActivateApp(bool active) {
  if (m_Closing) return;
  if (!active && m_ApplicationActive) {
    if (!m_Synchronizing) Link().SetCommModeInterval(kIntervalInactive);
    m_ApplicationActive = false;
  } else if (active && !m_ApplicationActive) {
    if (!m_Synchronizing) Link().SetCommModeInterval(kIntervalActive);
    m_ApplicationActive = true;
  }
}

void CMainFrame::OnClearStatus() {
  m_StatusSuppressed = true;
  UpdateUI();
}

void CMainFrame::OnShowStatus() {
  m_StatusSuppressed = false;
  UpdateUI();
}

void CMainFrame::OnClose() {
  m_Closing = true;
  SaveSensorDataColumns();
  SendMessage(UWM_STOPTIMERS);
  KillTimer(HEARTBEAT_TIMER);
  // A start not yet made would open dialogs while the window goes.
  KillTimer(START_TIMER);
  m_Changes.DropCount();
  m_ResumeReading = false;
  m_WantReading = false;
  m_ApplicationActive = false;
  Log().Log(5, "Closing");
}

void CMainFrame::OnDestroy() {
  if (m_IdleHandler) {
    qApp->removeEventFilter(this);
    m_IdleHandler = false;
  }
  m_IdleTimer.stop();
  StopHardwareManager();
  // What the service does while no desktop program runs.
  const Device first = m_DeviceRepository.GetByChannel(0);
  if (Options::GetWorkAsService() && first.IsValid()) {
    const auto device = static_cast<unsigned>(first.ProductionID());
    // Made active, the logger of channel 0 would push records that could
    // not be saved, or not be counted, out of the store's large buffer.
    if (KeepStoreRecords(StoreChange::Show(device), false) == HandOver::Done) {
      // Reading its status makes it the active device.
      if (!Link().ReadLastStatus(device).Read())
        Log().Log(2, "The service's active device stays as it is: the logger's status could not be read");
    } else {
      Log().Log(2, "The service's active device stays as it is: its records could not be saved or read");
    }
    Link().SetDownloadHistory(true);
    Link().SetCommModeInterval(kIntervalInactive);
  } else {
    Link().SetDownloadHistory(false);
    Link().SetCommModeInterval(kIntervalIdle);
  }
  WindowPlacement placement;
  placement.showCmd = isMaximized()   ? WindowPlacement::SW_SHOWMAXIMIZED
                      : isMinimized() ? WindowPlacement::SW_SHOWMINIMIZED
                                      : WindowPlacement::SW_SHOWNORMAL;
  placement.SetNormal(normalGeometry().isValid() ? normalGeometry() : geometry());
  Property(m_Database).SetBinary(MainFrmPropertyKey, placement.Encode());
}

// ---- the tab view ----

namespace {

// The item role of the selector that holds an entry's device id (its data
// is the logger's channel).
constexpr int kDeviceIdRole = Qt::UserRole + 1;

}  // namespace

bool CMainFrame::CreateViews(int channelToSelect) {
  // A window whose creation stopped early has no selector and no views.
  if (!m_LoggerSelector) return true;
  const StoreAnswer<std::vector<unsigned>> registered = Link().ReadRegisteredDevices();
  if (!registered.Read()) return false;
  m_RegistryUnread = false;
  std::vector<Device> loggers;
  for (const Device& logger : m_DeviceRepository.GetAll())
    if (std::find(registered.Value().begin(), registered.Value().end(), static_cast<unsigned>(logger.ProductionID())) !=
        registered.Value().end())
      loggers.push_back(logger);
  FillSelector(loggers, channelToSelect);
  return true;
}

void CMainFrame::FillSelector(const std::vector<Device>& loggers, int channelToSelect) {
  m_LoggerSelector->clear();
  int selected = -1;
  for (const Device& logger : loggers) {
    m_LoggerSelector->addItem(QString::fromStdWString(logger.Name()), logger.Channel());
    m_LoggerSelector->setItemData(m_LoggerSelector->count() - 1, logger.ProductionID(), kDeviceIdRole);
    if (logger.Channel() == channelToSelect) selected = m_LoggerSelector->count() - 1;
  }
  if (m_LoggerSelector->count() == 0)
    m_LoggerSelector->addItem(QString::fromStdWString(CMultiLangString(StringIds::IDS_NONE_SYNCHRONIZED)), -1);
  m_LoggerSelector->setCurrentIndex(selected >= 0 ? selected : 0);
  if (SelectedChannel() == -1) DestroyView();
  else if (!m_View) CreateView();
}

std::vector<Device> CMainFrame::SelectorLoggers() {
  std::vector<Device> loggers;
  if (!m_LoggerSelector) return loggers;
  for (int entry = 0; entry < m_LoggerSelector->count(); ++entry) {
    bool known = false;
    const int id = m_LoggerSelector->itemData(entry, kDeviceIdRole).toInt(&known);
    if (!known) continue;
    const Device logger = m_DeviceRepository.GetByProductionID(id);
    if (logger.IsValid()) loggers.push_back(logger);
  }
  return loggers;
}

void CMainFrame::ChangeSelector(const Device& added, const Device& removed, int channelToSelect) {
  if (!m_LoggerSelector) return;
  Log().Log(2, "The service's registry could not be read: the logger selector keeps the loggers it offered%s",
            added.IsValid() ? ", with the one just synchronized" : ", but the one removed");
  std::vector<Device> loggers;
  for (const Device& logger : SelectorLoggers()) {
    // The new station took its channel's slot in the store.
    if (added.IsValid() && logger.Channel() == added.Channel()) continue;
    if (removed.IsValid() && logger.ProductionID() == removed.ProductionID()) continue;
    loggers.push_back(logger);
  }
  if (added.IsValid()) loggers.push_back(added);
  FillSelector(loggers, channelToSelect);
}

void CMainFrame::CreateView() {
  auto* view = new CTesselFrontendView(this);
  view->CreateWindowMessages();
  setCentralWidget(view);
  m_View = view;
  auto* overview = new CDeviceOverviewContainer(m_Model ? m_Model->ShowDewpointInOverview() : true, view);
  overview->CreateWindowMessages();
  view->InsertPage(CTesselFrontendView::OVERVIEW_PAGE, overview, CMultiLangString(StringIds::IDS_OVERVIEW));
  view->SetOverview(overview);
  auto* chart = new CChartView();
  chart->Create(view);
  view->AddPage(chart, CMultiLangString(StringIds::IDS_CHART));
  view->SetChartView(chart);
  for (int channel = 0; channel < CTesselFrontendView::CHANNEL_COUNT; ++channel) {
    auto* sensor = new CSensorView(*m_HWManager, channel, view);
    sensor->CreateWindowMessages();
    sensor->ColumnWidthChanged().connect([this](int column, int width) { OnSensorColumnWidthChanged(column, width); });
    view->AddSensorView(sensor);
    view->AddPage(sensor, std::wstring());
  }
  view->SetActivePage(CTesselFrontendView::OVERVIEW_PAGE);
}

void CMainFrame::DestroyView() {
  if (!m_View) return;
  CTesselFrontendView* view = m_View;
  m_View = nullptr;
  takeCentralWidget();
  view->DestroyWindow();
  view->ClearSensorViews();
  view->hide();
  // Not deleted here: a page may be further up the stack of this call.
  view->deleteLater();
}

void CMainFrame::UpdateOverview() {
  if (!m_View) return;
  try {
    const int active = m_View->GetActivePage();
    QPointer<CTesselFrontendView> view = m_View;
    bool blocked = false;
    // Redraw and signals come back on every path, also after a throw.
    Bracket quiet(
        [&] {
          blocked = view->blockSignals(true);
          view->SetRedraw(false);
        },
        [&] {
          if (!view) return;
          view->SetRedraw(true);
          view->blockSignals(blocked);
        });
    auto* overview = new CDeviceOverviewContainer(m_Model ? m_Model->ShowDewpointInOverview() : true, m_View);
    overview->CreateWindowMessages();
    m_View->InsertPage(1, overview, CMultiLangString(StringIds::IDS_OVERVIEW));
    m_View->SetOverview(overview);
    m_View->RemovePage(0);
    quiet.End();
    m_View->SetActivePage(active);
    overview->ModelChanged(GetCurrentModel());
    if (CChartView* chart = m_View->GetChartView()) chart->update();
  } catch (const std::exception& e) {
    Log().Log(1, "CMainFrame Unhandled exception in UpdateOverview(): %s", e.what());
  }
}

// ---- loggers ----

bool CMainFrame::SwitchDevice(bool askWhileHistoryOutstanding) {
  return SwitchDevice(askWhileHistoryOutstanding, SelectedChannel());
}

bool CMainFrame::SwitchDevice(bool askWhileHistoryOutstanding, int channel) {
  Bracket status([this] { OnClearStatus(); }, [this] { OnShowStatus(); });
  if (channel == -1) {
    status.End();
    return false;
  }
  Bracket reading = ReadingPaused();
  Bracket redraw(
      [this] {
        if (m_View) m_View->SetRedraw(false);
      },
      [this] {
        if (m_View) m_View->SetRedraw(true);
      });
  bool switched = false;
  const bool loggerShown = static_cast<bool>(m_Model);
  // A switch still waiting to be counted is given up for this one.
  m_Changes.DropCount();
  const Device logger = m_DeviceRepository.GetByChannel(channel);
  const boost::shared_ptr<Model> store = StoreModel();
  if (logger.IsValid() && m_Changes.HandOverPending() && store &&
      store->CurrentDevice().ProductionID() == logger.ProductionID()) {
    // Back to the logger whose records the store still keeps: its model
    // lives on with what it could not write yet.
    ShowStoreLoggerAgain();
    switched = true;
  } else if (logger.IsValid()) {
    bool askFirst = false;
    if (askWhileHistoryOutstanding && m_Model && m_Model->CurrentDevice().IsValid()) {
      const auto current = static_cast<unsigned>(m_Model->CurrentDevice().ProductionID());
      if (Options::CheckDeviceConnection(current) == std::optional<int>(CDataStore::ERR_SUCCESS)) {
        // A status that could not be read tells of no transfer; the count the
        // store holds as unknown (0xFFFFFFFF) may be one.
        const StoreAnswer<CDataStore::TLastStat> stat = Link().ReadLastStatus(current);
        askFirst = stat.Read() && stat.Value().OutstandingHistorySets != 0;
      }
    }
    CSwitchDeviceDlg dialog(logger, askFirst);
    if (dialog.DoModal() == IDOK) {
      // The new logger becomes the store's active device with the first read
      // below. Also without a logger shown, what that would cost is asked.
      const StoreChange change = StoreChange::Show(static_cast<unsigned>(logger.ProductionID()));
      std::vector<WaitingRecords> waiting = SaveStoreRecords(change);
      if (AnyUnread(waiting)) {
        // A store busy for a moment: the switch waits a tick or two, as the
        // start does, and asks only when the store stays unread.
        Log().Log(2, "The switch to logger %d waits: the service's store could not be read", channel);
        m_Changes.Count(change, dialog.GetModel(), channel);
      } else {
        switched =
            ShowSwitch(change, AskAboutWaitingRecords(change, std::move(waiting), true), dialog.GetModel(), channel);
      }
    }
  }
  // No rows shown: the selector names none.
  if (!switched && !m_Model && m_LoggerSelector) m_LoggerSelector->setCurrentIndex(-1);
  redraw.End();
  status.End();
  // Over the pages of the logger now shown, before its reading starts.
  if (switched) ReportReadProblems();
  // A logger shown where none was is read from now on, once the start has
  // started the hardware worker; a switch that waits is tried on the same
  // ticks.
  if ((switched || m_Changes.Counting()) && !loggerShown && m_HWManager->IsRunning()) m_ResumeReading = true;
  reading.End();
  return switched;
}

void CMainFrame::ShowLogger(const boost::shared_ptr<Model>& model, int channel) {
  SaveSensorDataColumns();
  // The sensors' names of the logger before are not this one's, also where
  // this one's cannot be read yet.
  if (m_View && (!m_Model || m_Model->CurrentDevice().ProductionID() != model->CurrentDevice().ProductionID()))
    for (int sensor = 1; sensor < CTesselFrontendView::CHANNEL_COUNT; ++sensor)
      m_View->SetPageTitle(sensor + CTesselFrontendView::FIRST_SENSOR_PAGE, std::wstring());
  m_Model = model;
  m_ReadingUnread = false;
  SetCurrentModel(m_Model);
  Options::SetCurrentChannel(channel);
  if (m_LoggerSelector) m_LoggerSelector->setCurrentIndex(m_LoggerSelector->findData(channel));
  UpdateTabTitlesFromStore();
  // The overview was made for the logger before (or for none): its
  // dew-point columns follow the logger now shown.
  if (m_View && m_View->GetOverview() && m_View->GetOverview()->ShowDewpoint() != m_Model->ShowDewpointInOverview())
    UpdateOverview();
  if (m_View) m_View->SetActivePage(CTesselFrontendView::OVERVIEW_PAGE);
  LoadSensorDataColumns();
  if (m_View && m_SensorColumnWidths.size() == kSensorColumns) {
    for (int view = 0; view < CTesselFrontendView::CHANNEL_COUNT; ++view)
      if (CSensorView* sensor = m_View->GetSensorView(view))
        for (int column = 0; column < static_cast<int>(kSensorColumns); ++column)
          sensor->SetColumnWidth(column, m_SensorColumnWidths[static_cast<std::size_t>(column)]);
  }
}

void CMainFrame::ShowNoLogger() {
  SaveSensorDataColumns();
  m_Model.reset();
  SetCurrentModel(m_Model);
  if (m_LoggerSelector) m_LoggerSelector->setCurrentIndex(-1);
  m_Changes.HandedOverTo(CDataStore::MAX_DEVICES);
  UpdateTabTitles(CDeviceConfig());
}

void CMainFrame::Synchronize() {
  // A switch that waits for the store is tried on the reading ticks.
  Bracket reading = TimerBracket(m_hWnd, [this] { m_ResumeReading = m_Model || m_Changes.Waits(); });
  Bracket status([this] { OnClearStatus(); }, [this] { OnShowStatus(); });
  // Left at the idle interval, the service would hardly talk to the logger.
  Bracket synchronizing(
      [this] {
        m_Synchronizing = true;
        Link().SetCommModeInterval(kIntervalIdle);
      },
      [this] {
        m_Synchronizing = false;
        Link().SetCommModeInterval(kIntervalActive);
      });
  unsigned deviceId = 0xFFFFFFFFu;
  CDeviceConfig config;
  CFirstTimeConfigDlg dialog(*m_HWManager, deviceId, config);
  // The new station becomes the active device, and the one registered in
  // its slot leaves the store. Nothing else changes the active device while
  // a switch waits for the store.
  dialog.SetBeforeSynchronizing([this](unsigned slot) {
    if (m_Changes.Waits()) {
      Log().Log(2, "Nothing is synchronized into device[%u]: a switch waits for the service's store", slot);
      return CFirstTimeConfigDlg::Before::StoreNotRead;
    }
    const HandOver handOver = KeepStoreRecords(StoreChange::Register(slot), true);
    if (handOver == HandOver::Pending)
      Log().Log(2, "Nothing is synchronized into device[%u]: the service's store could not be read", slot);
    return handOver == HandOver::Done   ? CFirstTimeConfigDlg::Before::Go
           : handOver == HandOver::Stay ? CFirstTimeConfigDlg::Before::Stay
                                        : CFirstTimeConfigDlg::Before::StoreNotRead;
  });
  bool shown = false;
  if (dialog.DoModal() == IDOK) {
    Device logger = m_DeviceRepository.GetByProductionID(static_cast<int>(deviceId));
    if (!logger.IsValid()) {
      logger.SetProductionID(static_cast<int>(deviceId));
      logger.SetChannel(static_cast<int>(deviceId & 0xFFu));
      CMultiLangString name;
      name.Format(GetUiLanguage(), StringIds::IDS_LOGGER_NAME, static_cast<unsigned>(logger.Channel() + 1));
      logger.SetName(name);
      m_DeviceRepository.Insert(logger);
    }
    if (!CreateViews(logger.Channel())) ChangeSelector(logger, Device(), logger.Channel());
    shown = SwitchDevice(false);
  }
  // No new logger shown: the store's hand-over is the window's again, not
  // the one made for the registration.
  if (!shown) m_Changes.Restore(m_Model);
  synchronizing.End();
  reading.End();
  status.End();
}

void CMainFrame::OnToolBarCombo() {
  Log().Log(4, "OnToolBarCombo");
  // Also without a logger shown: one the user did not go on to may be
  // chosen again.
  const Device current = m_Model ? m_Model->CurrentDevice() : Device();
  const int channel = SelectedChannel();
  if (channel == -1) return;
  // Until the change is made, the selector names the logger whose rows are
  // shown.
  m_LoggerSelector->setCurrentIndex(current.IsValid() ? m_LoggerSelector->findData(current.Channel()) : -1);
  const Device chosen = m_DeviceRepository.GetByChannel(channel);
  if (!chosen.IsValid()) return;
  if (current.IsValid() && chosen.Channel() == current.Channel()) {
    // The logger shown chosen again: a switch still waiting is given up.
    m_Changes.DropCount();
    return;
  }
  SwitchDevice(true, channel);
}

void CMainFrame::OnRemoveLogger() {
  if (!m_Model || !m_Model->CurrentDevice().IsValid()) return;
  Bracket reading = ReadingPaused();
  Device logger = m_Model->CurrentDevice();
  CConfirmDlg confirm(CMultiLangString(StringIds::IDS_DELETE_LOGGER_CAPTION),
                      CMultiLangString(StringIds::IDS_DELETE_LOGGER));
  if (confirm.DoModal() == IDOK) {
    // A reading still under way would write the removed logger's records
    // into its files again after they are gone: let it end first.
    const bool workerRan = m_HWManager && m_HWManager->IsRunning();
    if (workerRan) StopHardwareManager();
    m_Model->DeleteAllHistory();
    m_Model->DeleteAllAlarmEvents();
    const auto device = static_cast<unsigned>(logger.ProductionID());
    m_DeviceRepository.Delete(logger);
    Options::SetCurrentChannel(-1);
    if (const CDataStore::EErrorType result = Link().UnregisterWS(device); result != CDataStore::ERR_SUCCESS)
      Log().Log(1, "Logger %d is still registered with the service: %ls", logger.Channel(),
                CBackEndComu::GetErrorText(result).c_str());
    if (!CreateViews(-1)) ChangeSelector(Device(), logger, -1);
    m_Model.reset();
    // A switch still waiting was one from or to the logger removed.
    if (m_Changes.Waits()) m_Changes.HandedOverTo(CDataStore::MAX_DEVICES);
    if (workerRan) StartHardwareManager();
    if (SelectedChannel() != -1) SwitchDevice(false);
  }
  reading.End();
}

// ---- sensor-list column widths ----

void CMainFrame::SaveSensorDataColumns() {
  if (!m_Model || !m_Model->CurrentDevice().IsValid() || m_SensorColumnWidths.size() != kSensorColumns) return;
  Property(Database::Connect(Options::GetDatabasePath()))
      .SetBinary(SensorDataColumnsKey(m_Model->CurrentDevice().Channel()), ColumnWidthsToBlob(m_SensorColumnWidths));
}

void CMainFrame::LoadSensorDataColumns() {
  m_SensorColumnWidths.clear();
  if (!m_Model || !m_Model->CurrentDevice().IsValid()) return;
  std::vector<unsigned char> bytes;
  Property(Database::Connect(Options::GetDatabasePath()))
      .GetBinary(SensorDataColumnsKey(m_Model->CurrentDevice().Channel()), bytes);
  m_SensorColumnWidths = ColumnWidthsFromBlob(bytes, kSensorColumns);
  if (m_SensorColumnWidths.empty() && m_View) {
    for (int column = 0; column < static_cast<int>(kSensorColumns); ++column)
      m_SensorColumnWidths.push_back(m_View->DefaultSensorColumnWidth(0, column));
  }
}

void CMainFrame::OnSensorColumnWidthChanged(int column, int width) {
  if (column < 0 || static_cast<std::size_t>(column) >= m_SensorColumnWidths.size()) return;
  m_SensorColumnWidths[static_cast<std::size_t>(column)] = width;
  if (!m_View) return;
  for (int view = 0; view < CTesselFrontendView::CHANNEL_COUNT; ++view)
    if (CSensorView* sensor = m_View->GetSensorView(view)) sensor->SetColumnWidth(column, width);
}

// ---- commands ----

bool CMainFrame::OnCommand(unsigned id) {
  switch (id) {
    case ID_EXIT: PostClose(); return true;
    case ID_ALARM_EVENTS_ONLY: OnAlarmEventsOnly(); return true;
    case ID_DEWPOINT_IN_OVERVIEW: OnDewpointInOverview(); return true;
    case ID_OVERVIEW_CHANNELS: OnOverviewChannels(); return true;
    case ID_EXPORT: OnExport(); return true;
    case ID_LOGGER_SETTINGS: OnLoggerSettings(); return true;
    case ID_SYNCHRONIZE: Synchronize(); return true;
    case ID_REMOVE_LOGGER: OnRemoveLogger(); return true;
    case ID_DELETE: OnDelete(); return true;
    case ID_OPTIONS: OnOptions(); return true;
    case ID_HELP: OnHelp(); return true;
    case ID_HOMEPAGE: OnHomepage(); return true;
    case ID_ABOUT: OnAbout(); return true;
    default: return false;
  }
}

void CMainFrame::OnAlarmEventsOnly() {
  if (m_Model) m_Model->SetAlarmEventsOnly(!m_Model->AlarmEventsOnly());
}

void CMainFrame::OnDewpointInOverview() {
  if (!m_Model) return;
  m_Model->SetShowDewpointInOverview(!m_Model->ShowDewpointInOverview());
  UpdateOverview();
}

void CMainFrame::OnOverviewChannels() {
  if (!m_Model) return;
  CDeviceOverviewChannelsDlg dialog(m_Model->CurrentDevice());
  if (dialog.DoModal() == IDOK && dialog.IsChanged()) {
    m_DeviceRepository.Update(m_Model->CurrentDevice());
    UpdateOverview();
  }
}

void CMainFrame::OnExport() {
  if (!m_Model || m_Model->AllHistoryCount() == 0) return;
  Bracket reading = TimerBracket(m_hWnd);
  CDataExportDlg dialog(m_Model);
  dialog.DoModal();
  reading.End();
}

void CMainFrame::OnLoggerSettings() {
  if (!m_Model || !m_Model->CurrentDevice().IsValid()) return;
  Bracket reading = TimerBracket(m_hWnd);
  DevicePropertiesDlg dialog(*m_HWManager, m_Model);
  if (dialog.DoModal() == IDOK && (dialog.ChannelsChanged() || dialog.DewpointChanged())) UpdateOverview();
  reading.End();
}

void CMainFrame::OnDelete() {
  if (!m_Model || !m_View) return;
  const int page = m_View->GetActivePage();
  if (page == CTesselFrontendView::CHART_PAGE || page < 0) return;
  SendMessageToDescendants(m_View->GetPage(page), WM_COMMAND, MAKEWPARAM(ID_DELETE, 0),
                           reinterpret_cast<LPARAM>(m_hWnd));
}

void CMainFrame::OnOptions() {
  Bracket reading = ReadingPaused();
  Bracket status([this] { OnClearStatus(); }, [this] { OnShowStatus(); });
  COptionsDlg dialog(*m_HWManager, m_Model);
  if (dialog.DoModal() == IDOK) {
    // The dialog has told the user that a restart is needed.
    if (dialog.LanguageChanged() || dialog.FormatsChanged()) {
      Log().Log(Tracer::LEVEL_STANDARD, "Ending for the new language or formats: the program must be started again");
      PostClose();
    }
    if (dialog.WorkAsServiceChanged()) Link().SetDownloadHistory(Options::GetWorkAsService());
    if (dialog.FormatsChanged()) {
      SendMessage(UWM_UPDATEVIEW_MSG, UPDATEVIEW_FORMATS);
      SendMessageToDescendants(this, UWM_UPDATEVIEW_MSG, UPDATEVIEW_FORMATS);
    }
  }
  status.End();
  reading.End();
}

void CMainFrame::OnHelp() { OpenFileOrSayWhy(this, Options::GetLangID(), HelpFile(Options::GetLangID())); }

void CMainFrame::OnHomepage() {
  OpenWebPageOrSayWhy(this, Options::GetLangID(), QUrl(QStringLiteral(VELDRANE_HOMEPAGE_URL)));
}

void CMainFrame::OnAbout() {
  CAboutDlg dialog;
  dialog.DoModal();
}
