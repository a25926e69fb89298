#pragma once
// One-minute history records and the batches a poll brings: new records at
// the end, changed values of stored records and alarm events on both.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "AlarmEvent.h"
#include "HistoryDataSet.h"
#include "RecordIo.h"

namespace benchhistory {

inline const boost::posix_time::ptime kStart(boost::gregorian::date(2009, 1, 1));

// The record of minute `minute`; one in 50 carries an alarm flag.
inline CHistoryDataSet Record(long minute, float value) {
  CHistoryDataSet record(kStart + boost::posix_time::minutes(minute));
  for (unsigned c = 0; c < 9; ++c) {
    record.SetTemperature(c, value);
    record.SetHumidity(c, 50.0f);
  }
  if (minute % 50 == 0) record.SetAlarmFlags(std::bitset<9>(1));
  return record;
}

inline CAlarmEvent Event(long minute, int channel) {
  unsigned char r[CAlarmEvent::kFileRecordSize] = {};
  RecordIo::PutI64(r, RecordIo::TimeToFileTicks(kStart + boost::posix_time::minutes(minute)));
  RecordIo::PutU32(r + 8, static_cast<std::uint32_t>(channel));
  RecordIo::PutU32(r + 12, 1);
  RecordIo::PutU32(r + 16, 1);
  CAlarmEvent event;
  event.FromFileRecord(r);
  return event;
}

// The history sizes a growth shows over: 10^4, 10^5 and 10^6 records.
inline void HistorySizes(benchmark::internal::Benchmark* b) {
  for (const long records : {10'000L, 100'000L, 1'000'000L}) b->Arg(records);
}

// Records of minutes 0 .. count-1.
inline void WriteFile(const std::filesystem::path& path, long count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<unsigned char> buffer(CHistoryDataSet::kFileRecordSize * 4096);
  for (long first = 0; first < count; first += 4096) {
    const long n = std::min(4096L, count - first);
    for (long i = 0; i < n; ++i)
      Record(first + i, 20.0f).ToFileRecord(&buffer[static_cast<std::size_t>(i) * CHistoryDataSet::kFileRecordSize]);
    out.write(reinterpret_cast<const char*>(buffer.data()),
              static_cast<std::streamsize>(n * static_cast<long>(CHistoryDataSet::kFileRecordSize)));
  }
}

// A poll's batch for a history of minutes 0 .. next-1: 6 new records, 6
// changed stored ones (they end up as updates) and 6 alarm events, half on
// new and half on stored records. next moves on by 6.
struct Batch {
  std::vector<CHistoryDataSet> newSets, updates;
  std::vector<CAlarmEvent> events;
};

inline Batch NextBatch(long& next, std::mt19937& random) {
  Batch batch;
  for (int i = 0; i < 6; ++i) {
    batch.newSets.push_back(Record(next + i, 21.0f));
    const long old = static_cast<long>(random() % static_cast<unsigned>(next));
    batch.newSets.push_back(Record(old, 22.0f + static_cast<float>(next % 7)));
    batch.events.push_back(Event(i % 2 ? next + i : old, i + 1));
  }
  next += 6;
  return batch;
}

}  // namespace benchhistory
