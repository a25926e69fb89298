// Random bytes through every decoder (run under the sanitizers): no crash,
// no undefined behaviour, and results that stay within the record's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "AlarmEvent.h"
#include "BcdCodec.h"
#include "CurrentData.h"
#include "DeviceConfig.h"
#include "HistoryDataSet.h"

namespace {

// Rounds per test. The generators have fixed seeds, so a failing round comes up again when the
// same build is rerun.
constexpr int kRounds = 3000;

// Half the buffers are plain random bytes, half mostly valid digits with a
// few error and filler nibbles, so the valid paths are reached too.
void Fill(std::mt19937& rng, unsigned char* p, std::size_t n) {
  const bool digits = rng() % 2 == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!digits) {
      p[i] = static_cast<unsigned char>(rng());
      continue;
    }
    auto nibble = [&rng] {
      // Values 0 to 9 are used as the digit, 10 to 17 draw another digit, and 18 or 19 gives 10 to
      // 15. So about one nibble in ten is not decimal.
      const unsigned r = rng() % 20;
      return r < 10 ? r : r < 18 ? rng() % 10 : 10 + rng() % 6;
    };
    p[i] = static_cast<unsigned char>(nibble() | nibble() << 4);
  }
}

bool IsTemperature(float t) { return t == 81.1f || t == 136.0f || (t >= -40.0f && t <= 60.0f); }
bool IsHumidity(float h) { return h == 110.0f || h == 121.0f || (h >= 0.0f && h <= 99.0f); }

}  // namespace

TEST(RecordsFuzz, HistoryAndAlarmEventRecords) {
  std::mt19937 rng(20091231);
  for (int round = 0; round < kRounds; ++round) {
    unsigned char record[28];
    Fill(rng, record, sizeof record);
    const CHistoryDataSet h(record);
    const CAlarmEvent e(record);
    for (unsigned c = 0; c < 9; ++c) {
      ASSERT_TRUE(IsTemperature(h.Temperature(c))) << h.Temperature(c);
      ASSERT_TRUE(IsHumidity(h.Humidity(c))) << h.Humidity(c);
    }
    ASSERT_GE(e.Channel(), 0);
    ASSERT_LE(e.Channel(), 15);
    ASSERT_TRUE(IsTemperature(e.Temperature()) && IsTemperature(e.TemperatureHighAlarm()) &&
                IsTemperature(e.TemperatureLowAlarm()));
    ASSERT_TRUE(IsHumidity(e.Humidity()) && IsHumidity(e.HumidityHighAlarm()) && IsHumidity(e.HumidityLowAlarm()));

    std::wostringstream text;
    text << h << e;
    ASSERT_FALSE(text.str().empty());

    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    h.Write(file);
    e.Write(file);
    CHistoryDataSet h2;
    CAlarmEvent e2;
    ASSERT_TRUE(h2.Read(file));
    ASSERT_TRUE(e2.Read(file));
    ASSERT_TRUE(h2.IsIdentical(h));
    // The decoded channel can be 9 to 15, but reading such an event back from the file turns it
    // into -1, so full equality cannot be expected then.
    ASSERT_TRUE(e.Channel() > 8 ? e2.Channel() == -1 : e2 == e);
  }
}

TEST(RecordsFuzz, CurrentDataFrames) {
  std::mt19937 rng(222);
  for (int round = 0; round < kRounds; ++round) {
    unsigned char data[222];
    Fill(rng, data, sizeof data);
    const CCurrentData d(data);
    for (unsigned c = 0; c < 9; ++c) {
      ASSERT_TRUE(IsTemperature(d.Temperature[c]));
      ASSERT_TRUE(IsHumidity(d.Humidity[c]));
      const CMinMax& t = d.TemperatureMinMax(c);
      // A minimum that is only a marker must have no valid time, whatever the time bytes held.
      if (t.MinIsError() || t.MinIsOverflow()) {
        ASSERT_FALSE(t.MinTime().IsValid());
      }
    }
    std::wostringstream text;
    text << d;
    ASSERT_FALSE(text.str().empty());
  }
}

TEST(RecordsFuzz, ConfigurationPayloads) {
  std::mt19937 rng(120);
  int valid = 0;
  for (int round = 0; round < kRounds; ++round) {
    unsigned char payload[120];
    Fill(rng, payload, sizeof payload);
    if (rng() % 4 == 0) {
      // A correct checksum now and then, so the accepted path runs as well.
      int sum = 7;
      // Starts at 7 and leaves out byte 117, as the checksum does. The largest sum, 7 + 117 * 255
      // = 29842, fits in two bytes.
      for (int i = 0; i < 117; ++i) sum += payload[i];
      payload[118] = static_cast<unsigned char>(sum >> 8);
      payload[119] = static_cast<unsigned char>(sum);
    }
    CDeviceConfig config;
    const bool ok = config.Decode(payload);
    ASSERT_EQ(ok, config.IsValid());
    valid += ok;
    for (unsigned i = 0; i < 8; ++i) ASSERT_LE(config.Name[i].size(), 10u);

    // Whatever was decoded encodes into a well-formed payload.
    unsigned char out[120];
    const int sum = config.Encode(out);
    for (std::size_t i = 3; i < 48; ++i) ASSERT_TRUE((out[i] & 0x0F) <= 9 && (out[i] >> 4) <= 9) << i;
    unsigned char copy[120];
    std::memcpy(copy, out, sizeof copy);
    for (unsigned c = 0; c < 9; ++c) {
      // Encode and Decode use opposite byte orders within these groups, so the output has to be
      // turned round before it can be read back.
      ReverseBytes(copy + 3 + 3 * c, 3);
      ReverseBytes(copy + 30 + 2 * c, 2);
    }
    ReverseBytes(copy + 48, 5);
    for (unsigned i = 0; i < 8; ++i) ReverseBytes(copy + 53 + 8 * i, 8);
    CDeviceConfig again;
    // This must hold even if the first Decode refused the payload, because Encode computes a new
    // sum over what it writes.
    ASSERT_TRUE(again.Decode(copy));
    ASSERT_EQ(again.CheckSum, sum);

    const _SWeatherStationConfig stored(config);
    // A refused record has to carry its -1 through the store form in the same way.
    ASSERT_EQ(stored.ToDeviceConfig().CheckSum, config.CheckSum);
    std::wostringstream text;
    text << config;
    ASSERT_FALSE(text.str().empty());
  }
  // Guards against Decode refusing everything, which the checks in the loop would let pass.
  EXPECT_GT(valid, 0);
}
