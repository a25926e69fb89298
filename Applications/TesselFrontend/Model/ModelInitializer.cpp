#include "ModelInitializer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "HistoryMerge.h"
#include "Options.h"
#include "Platform/Process.h"
#include "StringUtils.h"
#include "ThreadStart.h"
#include "Tracer.h"

namespace fs = std::filesystem;

namespace {

fs::path InFolder(const std::wstring& folder, const fs::path& devicePath) {
  return folder.empty() ? devicePath : WideToPath(folder) / devicePath.filename();
}

// A file that fails the same way at every load of its logger is logged once.
bool FirstTimeFor(const fs::path& path, int error) {
  static std::mutex mutex;
  static std::set<std::pair<fs::path, int>> logged;
  std::lock_guard<std::mutex> lock(mutex);
  return logged.emplace(path, error).second;
}

}  // namespace

ModelInitializer::ModelInitializer(boost::shared_ptr<Model> model, const Device& device, const std::wstring& dataFolder)
    : _Model(std::move(model)), _DataFolder(dataFolder) {
  if (!_Model) return;
  boost::lock_guard<boost::mutex> lock(_Model->_Mutex);
  _Model->_Device = device;
  _Model->SetHistoryPointer();
}

ModelInitializer::~ModelInitializer() {
  if (!_Thread.joinable()) return;
  // A slot of Finished may drop the last owner of the loader on the load
  // thread itself; that thread cannot join itself.
  if (_Thread.get_id() == boost::this_thread::get_id()) _Thread.detach();
  else _Thread.join();
}

void ModelInitializer::Start() {
  if (_Thread.joinable()) _Thread.join();
  // A slot of Finished may free this loader as soon as Run may start.
  StartThread(_Thread, [this] { Run(); });
}

void ModelInitializer::Run() {
  Tracer& log = Tracer::Instance();
  assert(_Model && "_Model");
  assert((!_Model || _Model->CurrentDevice().Channel() != Device::INVALID_CHANNEL) &&
         "_Model->CurrentDevice().Channel() != Device::INVALID_CHANNEL");
  assert((!_Model || _Model->CurrentDevice().ProductionID() != Device::INVALID_DEVICE_ID) &&
         "_Model->CurrentDevice().ProductionID() != Device::INVALID_DEVICE_ID");
  _Failed = false;

  // Whatever happens on the way, the waiting dialog gets its Finished.
  try {
    Started();
    if (!_Model) {
      log.Log(Tracer::LEVEL_ERROR, "No model to load");
      _Failed = true;
    } else {
      if (!LoadHistory()) _Failed = true;
      if (!LoadAlarmEvents()) _Failed = true;
    }
  } catch (const std::exception& e) {
    log.Log(Tracer::LEVEL_ERROR, "Loading the logger's data failed: %s", e.what());
    _Failed = true;
  } catch (...) {
    log.Log(Tracer::LEVEL_ERROR, "Loading the logger's data failed");
    _Failed = true;
  }

  try {
    Finished();
  } catch (const std::exception& e) {
    log.Log(Tracer::LEVEL_ERROR, "Handling the end of loading failed: %s", e.what());
  } catch (...) {
    log.Log(Tracer::LEVEL_ERROR, "Handling the end of loading failed");
  }
}

bool ModelInitializer::LoadHistory() {
  Model& model = *_Model;
  const fs::path path = InFolder(_DataFolder, model.CurrentDevice().HistoryFileName());
  std::vector<CHistoryDataSet> loaded;
  LoadedFile info;
  // The pointer and the alarm list are set up from whatever was read, also
  // when a slot or the read throws on the way.
  bool whole = true;
  try {
    whole = ReadHistory(path, loaded, info);
  } catch (...) {
    model.InstallLoadedHistory(loaded, false, nullptr);
    throw;
  }
  model.InstallLoadedHistory(loaded, whole, &info);
  return whole;
}

bool ModelInitializer::ReadHistory(const fs::path& path, std::vector<CHistoryDataSet>& loaded, LoadedFile& info) {
  unsigned total = 0;
  const bool opened = LoadHistoryFile(
      PathToWide(path), loaded,
      [&](unsigned n, unsigned fileTotal) {
        total = fileTotal;
        Progress(n, fileTotal);
      },
      info);
  if (!opened) {
    // No file yet is an empty history; one that is there but cannot be
    // opened is history not loaded.
    std::error_code ec;
    if (info.error == ENOENT && !fs::exists(path, ec) && !ec) return true;
    const int error = info.error != 0 ? info.error : EIO;
    if (FirstTimeFor(path, error))
      Tracer::Instance().Log(Tracer::LEVEL_ERROR, "Could not read history file %s: %s", path.string().c_str(),
                             Platform::ErrnoText(error).c_str());
    _Model->NoteReadProblem(path, error);
    info.known = KnownFile();
    return false;
  }
  bool whole = true;
  if (loaded.size() < total) {
    Tracer::Instance().Log(Tracer::LEVEL_ERROR, "Could read only %u of %u history datasets from file %s",
                           static_cast<unsigned>(loaded.size()), total, path.string().c_str());
    _Model->NoteReadProblem(path, info.error != 0 ? info.error : EIO);
    whole = false;
  }
  if (Options::GetFilterHistoryDuplicates() && !info.inTimeOrder) {
    std::stable_sort(loaded.begin(), loaded.end());
    // Memory no longer has the file's order.
    info.inTimeOrder = true;
    info.known = KnownFile();
    info.flagged.clear();
    std::copy_if(loaded.begin(), loaded.end(), std::back_inserter(info.flagged), CHistoryDataSet::HasAlarmFlags());
  }
  return whole;
}

bool ModelInitializer::LoadAlarmEvents() {
  Model& model = *_Model;
  const fs::path path = InFolder(_DataFolder, model.CurrentDevice().AlarmEventsFileName());
  std::vector<CAlarmEvent> loaded;
  int error = 0;
  KnownFile known;
  if (!LoadAlarmEventFile(PathToWide(path), loaded, known, &error)) {
    // No file yet is no events, which is what the file to come starts with;
    // one that is there but cannot be read is events not loaded.
    if (error == ENOENT) {
      if (known.agrees) model.InstallLoadedEvents(loaded, known);
      return true;
    }
    if (FirstTimeFor(path, error))
      Tracer::Instance().Log(Tracer::LEVEL_ERROR, "Could not read alarm event file %s: %s", path.string().c_str(),
                             Platform::ErrnoText(error).c_str());
    model.NoteReadProblem(path, error);
    return false;
  }
  model.InstallLoadedEvents(loaded, known);
  return true;
}
