#pragma once
// One data folder with its options, database and one logger (channel 0) for
// a whole benchmark run, removed at exit; the log is off.
#include <boost/shared_ptr.hpp>

#include "Database.h"
#include "Device.h"
#include "DeviceRepository.h"
#include "Options.h"
#include "Support/IsolatedEnvironment.h"
#include "Support/TempFolder.h"
#include "Tracer.h"

namespace benchsupport {

struct LoggerEnvironment {
  explicit LoggerEnvironment(const char* folderName, bool showDewpoint = false)
      : folder(folderName), env(folder.Path()) {
    Tracer::Instance().SetLevel(Tracer::LEVEL_NONE);
    Options::Load();
    Options::SetFilterHistoryDuplicates(true);
    database = Database::Create();
    database->OpenOrCreate(Options::GetDatabasePath(), DatabaseCreationScript());
    device.SetChannel(0);
    device.SetProductionID(0x123400);
    device.SetShowDewpointInOverview(showDewpoint);
    DeviceRepository(database).Insert(device);
  }

  testsupport::TempFolder folder;
  testsupport::IsolatedEnvironment env;
  boost::shared_ptr<Database> database;
  Device device;
};

}  // namespace benchsupport
