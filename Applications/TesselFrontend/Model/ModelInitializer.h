#pragma once
// Loads a logger's two files into a new model on a thread of its own.
// Started, then Progress (0, total) and every 1000 records, then Finished,
// which comes in every case, also after a read error or an exception. The
// signals are emitted on the load thread.
#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "Device.h"
#include "HistoryMerge.h"
#include "Model.h"

class ModelInitializer {
 public:
  boost::signals2::signal<void()> Started;
  boost::signals2::signal<void(unsigned loaded, unsigned total)> Progress;
  boost::signals2::signal<void()> Finished;

  // Copies the device into the model. The files are read from dataFolder
  // (the device's own file names there); an empty folder means the device's
  // paths under Options::GetDataFolder.
  ModelInitializer(boost::shared_ptr<Model> model, const Device& device, const std::wstring& dataFolder);
  // Joins the load thread.
  ~ModelInitializer();
  ModelInitializer(const ModelInitializer&) = delete;
  ModelInitializer& operator=(const ModelInitializer&) = delete;

  void Start();
  // The loading itself, on the calling thread.
  void Run();

  // True after Finished when a file could not be read whole or the load
  // stopped on an exception; the log says why, and the model's
  // ReadProblems name the files that could not be read.
  bool Failed() const { return _Failed; }

 private:
  bool LoadHistory();
  bool ReadHistory(const std::filesystem::path& path, std::vector<CHistoryDataSet>& loaded, LoadedFile& info);
  bool LoadAlarmEvents();

  boost::shared_ptr<Model> _Model;
  std::wstring _DataFolder;
  boost::thread _Thread;
  std::atomic<bool> _Failed{false};
};
