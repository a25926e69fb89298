#pragma once
// The loggers as rows of the Device table, at most one row per channel.
#include <sqlite3.h>

#include <boost/shared_ptr.hpp>
#include <vector>

#include "Database.h"
#include "Device.h"

class DeviceRepository {
 public:
  DeviceRepository();
  explicit DeviceRepository(boost::shared_ptr<Database> database);
  ~DeviceRepository();
  DeviceRepository(const DeviceRepository&) = delete;
  DeviceRepository& operator=(const DeviceRepository&) = delete;

  void SetDatabase(boost::shared_ptr<Database> database);

  // Ordered by Channel.
  std::vector<Device> GetAll();
  // A reset (invalid) device when there is no such row.
  Device GetByChannel(int channel);
  Device GetByProductionID(int productionID);
  // Replaces the row of the device's channel when there is one. The device
  // must be valid.
  void Insert(const Device& d);
  // Writes every column of the row of the device's channel.
  void Update(const Device& d);
  // Deletes the row of the device's channel, then resets the device.
  void Delete(Device& d);
  void DeleteAll();

 private:
  Device GetOne(sqlite3_stmt** stmt, const wchar_t* whereClause, int value);
  static Device ReadRow(sqlite3_stmt* stmt);
  void DeleteChannel(int channel);
  void FinalizeAll();

  sqlite3_stmt* _Insert = nullptr;
  sqlite3_stmt* _Update = nullptr;
  sqlite3_stmt* _SelectAll = nullptr;
  sqlite3_stmt* _SelectByChannel = nullptr;
  sqlite3_stmt* _SelectByProductionID = nullptr;
  boost::shared_ptr<Database> _Database;
};
