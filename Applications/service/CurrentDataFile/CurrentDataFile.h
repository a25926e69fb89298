#pragma once
// The per-station text file of current values for programs outside the
// system: "<base path><station number>", replaced through a fresh hidden
// temporary beside it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "CurrentData.h"
#include "DataFile.h"

// The text with a double quote before and after.
std::string QuoteValue(const std::string& text);

// 1 to 256: the low byte of the device id (the device index) plus one.
unsigned CurrentDataStationNumber(unsigned deviceIndex);

// "<basePath><station number>".
std::filesystem::path CurrentDataFilePath(const std::filesystem::path& basePath, unsigned deviceIndex);

// The file's sections and values for the record; now is the time written
// under "last_actualisation", in whole seconds since 1970-01-01 UTC.
CDataFile MakeCurrentDataFile(const CCurrentData& data, std::int64_t now);

// The bytes MakeCurrentDataFile(data, now).Text() gives, built in one pass:
// what each frame writes.
std::string CurrentDataText(const CCurrentData& data, std::int64_t now);

// Writes the station's file. The base path comes from a store that desktop
// users can change, so it must be absolute, its folder must pass the checks
// of CheckedFolder (SafeFile.h), and only a regular file at the target's
// name is replaced. On failure error says why, the same way each time for
// the same cause.
bool WriteCurrentDataFile(const std::filesystem::path& basePath, unsigned deviceIndex, const CCurrentData& data,
                          std::int64_t now, std::string& error);

// Whether the current-data files can be written: tries "<basePath>.tst".
// A file of that name that exists already is left untouched, and a new
// uniquely named file beside it answers the question instead. false for a
// path that is not absolute and for a folder the writes would refuse.
bool ProbeCurrentDataFolder(const std::filesystem::path& basePath);
