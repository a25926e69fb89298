// What the window code pays per database use: a view saving its column
// widths over a fresh connection, the main frame reading all loggers, and
// opening the file at start-up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Database.h"
#include "DeviceRepository.h"
#include "Property.h"
#include "Support/TempFolder.h"

namespace {

// A new database in its own temporary folder for one benchmark run, so rows written by one run are
// not there for the next.
class TempDb {
 public:
  TempDb() {
    // This handle ends with the constructor; the benchmarks open their own connections through
    // Path().
    auto db = Database::Create();
    db->OpenOrCreate(path_, DatabaseCreationScript());
  }
  const std::wstring& Path() const { return path_; }

 private:
  testsupport::TempFolder folder_{"dbbench"};
  // Members are initialised in declaration order, so folder_ has to stay above path_, and both are
  // ready when the constructor body opens the file.
  std::wstring path_ = (folder_.Path() / "VeldranePro.db").wstring();
};

void BM_SaveColumnsOverFreshConnection(benchmark::State& state) {
  TempDb temp;
  std::vector<unsigned char> widths(116, 0x40);
  for (auto _ : state) {
    // Going from 255 the byte wraps to 0, which still differs from the stored value, so no
    // iteration turns into a cheap no-op.
    ++widths[0];  // SQLite skips rewriting an unchanged value
    Property property(Database::Connect(temp.Path()));
    property.SetBinary(DeviceOverviewColumnsKey(0), widths);
  }
}
BENCHMARK(BM_SaveColumnsOverFreshConnection)->Unit(benchmark::kMicrosecond);

void BM_LoadColumnsOverFreshConnection(benchmark::State& state) {
  TempDb temp;
  {
    // The inner scope ends this Property before timing starts; the loop then reads the stored
    // value through connections of its own.
    Property property(Database::Connect(temp.Path()));
    property.SetBinary(SensorDataColumnsKey(0), std::vector<unsigned char>(40, 0x40));
  }
  for (auto _ : state) {
    Property property(Database::Connect(temp.Path()));
    std::vector<unsigned char> widths;
    property.GetBinary(SensorDataColumnsKey(0), widths);
    benchmark::DoNotOptimize(widths.data());
  }
}
BENCHMARK(BM_LoadColumnsOverFreshConnection)->Unit(benchmark::kMicrosecond);

void BM_GetAllLoggers(benchmark::State& state) {
  TempDb temp;
  DeviceRepository repo(Database::Connect(temp.Path()));
  // Each logger gets its own channel, production ID and name. With 255 loggers the last has
  // channel 254, ID 0x1200FE and the name "LOGGER 255".
  for (int channel = 0; channel < state.range(0); ++channel) {
    Device d;
    d.SetChannel(channel);
    d.SetProductionID(0x120000 + channel);
    d.SetName(L"LOGGER " + std::to_wstring(channel + 1));
    repo.Insert(d);
  }
  for (auto _ : state) benchmark::DoNotOptimize(repo.GetAll());
}
BENCHMARK(BM_GetAllLoggers)->Arg(1)->Arg(8)->Arg(255)->Unit(benchmark::kMicrosecond);

void BM_UpdateLogger(benchmark::State& state) {
  TempDb temp;
  DeviceRepository repo(Database::Connect(temp.Path()));
  Device d;
  d.SetChannel(0);
  d.SetProductionID(0x120000);
  d.SetName(L"LOGGER 1");
  repo.Insert(d);
  bool flag = false;
  for (auto _ : state) {
    // Flipping the flag makes each update carry a changed value; the first one sends true.
    d.SetAlarmEventsOnly(flag = !flag);
    repo.Update(d);
  }
}
BENCHMARK(BM_UpdateLogger)->Unit(benchmark::kMicrosecond);

void BM_OpenExistingAtStartUp(benchmark::State& state) {
  TempDb temp;
  // TempDb has already created the file, so each pass measures opening an existing database,
  // although the creation script is handed over as well.
  for (auto _ : state) {
    auto db = Database::Create();
    db->OpenOrCreate(temp.Path(), DatabaseCreationScript());
  }
}
BENCHMARK(BM_OpenExistingAtStartUp)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
