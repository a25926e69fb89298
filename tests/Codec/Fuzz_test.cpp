/*
 * Feeds random bytes to the BCD decoders and random floats to the encoders and formatters, and
 * checks properties in place of fixed results. Decoded values must be a marker or lie in the range
 * of the field, the two date decoders must agree with each other, and encoded bytes must hold
 * decimal digits only. The buffers are heap blocks of the exact field size, so a sanitizer can
 * notice an access past the end. Fixed seeds make a failure repeatable.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "BcdCodec.h"
#include "Formatting.h"
#include "TestSupport.h"

namespace {

// A heap buffer of exactly the bytes a field may touch, so that the
// sanitizer reports any read past it.
std::unique_ptr<unsigned char[]> Exact(std::mt19937& rng, std::size_t n) {
  auto p = std::make_unique<unsigned char[]>(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(rng());
  return p;
}

// Bytes a field of `digits` nibbles spans.
std::size_t Span(int digits, bool lowFirst) { return static_cast<std::size_t>((digits + (lowFirst ? 1 : 2)) / 2); }

// A NaN fails every one of these comparisons, so a decoder that returns one is caught too.
bool IsMarkerOr(float v, float lo, float hi, float m1, float m2) { return v == m1 || v == m2 || (v >= lo && v <= hi); }

TEST(CodecFuzz, RandomBuffersDecodeWithinTheirRanges) {
  std::mt19937 rng(20091231);
  for (int round = 0; round < 20000; ++round) {
    const bool lowFirst = rng() & 1;
    {
      // Two digits fit in one byte when they start at the low nibble: (2 + 1) / 2 = 1. Starting at
      // the high nibble they reach into a second: (2 + 2) / 2 = 2.
      auto p = Exact(rng, Span(2, lowFirst));
      const float h = BcdToHumidity(p.get(), lowFirst);
      ASSERT_TRUE(IsMarkerOr(h, 0.0f, 99.0f, kHumidityNoValue, kHumidityOverflow)) << h;
      ASSERT_LE(BcdToNumber2(p.get(), lowFirst), 1515.0f);
      (void)BcdIsEmpty2(p.get(), lowFirst);
    }
    {
      auto p = Exact(rng, Span(3, lowFirst));
      const float t = BcdToTemperature(p.get(), lowFirst);
      // The 1e-4 leaves room for float rounding at the upper end.
      ASSERT_TRUE(IsMarkerOr(t, -40.0f, 59.9f + 1e-4f, kTemperatureNoValue, kTemperatureOverflow)) << t;
      (void)BcdIsEmpty3(p.get(), lowFirst);
    }
    {
      auto p = Exact(rng, Span(5, lowFirst));
      const float t = BcdToTemperature5(p.get(), lowFirst);
      ASSERT_TRUE(IsMarkerOr(t, -40.0f, 59.999f + 1e-4f, kTemperatureNoValue, kTemperatureOverflow)) << t;
      (void)BcdWeightedSum(p.get(), lowFirst, 10, 5);
      (void)BcdIsEmpty5(p.get(), lowFirst);
    }
    {
      auto p = Exact(rng, Span(8, lowFirst));
      const COleDateTime t = BcdToDateTimePacked(p.get(), lowFirst);
      if (t.IsValid()) {
        ASSERT_GE(t.GetYear(), 2000);
        ASSERT_LE(t.GetHour(), 23);
      }
      (void)FormatTimestamp(t);
    }
    {
      // Matches Span(10, lowFirst): ten digits need 5 bytes, or 6 when they start in the middle of
      // one.
      auto p = Exact(rng, lowFirst ? 5 : 6);
      const auto pt = BcdToPosixTime(p.get(), lowFirst);
      const COleDateTime ot = BcdToDateTime(p.get(), lowFirst);
      // Both decoders read the same bytes and must accept or reject them together. Accepted ones
      // must then name the same moment.
      ASSERT_EQ(pt.is_not_a_date_time(), !ot.IsValid());
      if (!pt.is_not_a_date_time()) {
        ASSERT_EQ(ToPosixTime(ot), pt);
        ASSERT_EQ(SecondsToPosixTime(PosixTimeToSeconds(pt)), pt);
      }
    }
  }
}

TEST(CodecFuzz, RandomFloatsAlwaysEncodeDecimalDigits) {
  LogCapture log;  // keeps the clamp warnings out of the real log
  std::mt19937 rng(1262274060);
  for (int round = 0; round < 5000; ++round) {
    // Any bit pattern: NaNs, infinities, subnormals, huge and negative values.
    const float a = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    // Half of the rounds use tenths from -10.0 to 109.9, as purely random bit patterns seldom fall
    // near the values that can be encoded.
    const float b = (rng() & 1) ? std::bit_cast<float>(static_cast<std::uint32_t>(rng()))
                                : static_cast<float>(rng() % 1200) / 10.0f - 10.0f;
    auto t = std::make_unique<unsigned char[]>(3);
    EncodeTemperaturePair(t.get(), a, b);
    auto h = std::make_unique<unsigned char[]>(2);
    EncodeHumidityPair(h.get(), a, b);
    // Whatever the input, both nibbles of each byte must be at most 9.
    for (int i = 0; i < 3; ++i) ASSERT_FALSE((t[i] & 0x0F) > 9 || (t[i] >> 4) > 9);
    for (int i = 0; i < 2; ++i) ASSERT_FALSE((h[i] & 0x0F) > 9 || (h[i] >> 4) > 9);
    (void)FormatTemperature(a);
    (void)FormatHumidity(a);
    (void)CelsiusToFahrenheit(a);
    (void)DewPoint(a, b);
  }
}

}  // namespace
