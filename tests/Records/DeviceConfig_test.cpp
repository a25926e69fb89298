/*
 * Takes the 120-byte configuration record of CDeviceConfig through its encoded payload, decoded
 * object, packed names, store struct and printed text. The round trips encode a filled record,
 * pass the frame through ReverseGroups and decode it, because Encode writes multi-byte groups in
 * one byte order and Decode reads them in the other. CheckSum carries state between the steps: -2
 * until computed, -1 after a failed Decode, otherwise the sum that IsValid and == depend on.
 * Encode returns that sum without storing it, so GetCheckSum has to run before two objects can
 * compare equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

#include "BcdCodec.h"
#include "DeviceConfig.h"

namespace {

// What the station does to a payload on its way back: every multi-byte
// group in the opposite byte order.
void ReverseGroups(unsigned char* p) {
  // Nine temperature groups fill bytes 3 to 29, nine humidity pairs 30 to 47, the alarm flags 48
  // to 52 and eight names 53 to 116. The first three and last three bytes stay as they are.
  // Reversal undoes itself, so a second call would restore the frame.
  for (unsigned c = 0; c < 9; ++c) {
    ReverseBytes(p + 3 + 3 * c, 3);
    ReverseBytes(p + 30 + 2 * c, 2);
  }
  ReverseBytes(p + 48, 5);
  for (unsigned i = 0; i < 8; ++i) ReverseBytes(p + 53 + 8 * i, 8);
}

// Raised values round-trip exactly when written as N.Mf - 40.0f.
CDeviceConfig Sample() {
  CDeviceConfig c;
  c.ClockMode = 1;
  c.TemperatureFormat = 0;
  c.LCDContrast = 5;
  c.HistoryInterval() = 7;
  c.EDCFMode = 1;
  c.EDSTMode = 0;
  c.ETimeZone = 0xFE;
  const float highs[9] = {70.5f, 65.0f, 99.9f, 40.0f, 41.2f, 80.0f, 55.5f, 60.1f, 62.3f};
  const float lows[9] = {34.7f, 0.0f, 10.0f, 39.9f, 5.0f, 20.0f, 35.5f, 38.8f, 1.1f};
  for (unsigned ch = 0; ch < 9; ++ch) {
    CHighLowAlarm& t = c.TemperatureAlarm(ch);
    t.SetHighLimit(highs[ch] - 40.0f);
    t.SetLowLimit(lows[ch] - 40.0f);
    // Different conditions give the channels different flag patterns, so a flag written to the
    // wrong bit or channel shows up. Channel 0 gets both temperature alarms, channel 1 only the
    // humidity high alarm.
    t.SetHighAlarmOn(ch % 2 == 0);
    t.SetLowAlarmOn(ch % 3 == 0);
    CHighLowAlarm& h = c.HumidityAlarm(ch);
    h.SetHighLimit(static_cast<float>(60 + ch * 4));
    h.SetLowLimit(static_cast<float>(ch * 5));
    h.SetHighAlarmOn(ch % 4 == 1);
    h.SetLowAlarmOn(ch >= 6);
  }
  const char* names[8] = {"AB",
                          "TEMP 1",
                          "\xB0"
                          "C",
                          "12AF",
                          "ABCDEFGHIJ",
                          "(-+)*,/\\.",
                          "FFFF",
                          "0123456789"};
  for (unsigned i = 0; i < 8; ++i) c.Name[i] = names[i];
  c.RawName[3] = true;
  c.RawName[6] = true;
  c.ResetMinMaxFlags().set(0);
  return c;
}

// Compares field by field because == also depends on whether the checksums have been computed.
// CheckSum is left to the callers, since it may still be unset on one side. Limits must match
// exactly, with no rounding tolerance.
void ExpectSameFields(const CDeviceConfig& a, const CDeviceConfig& b) {
  EXPECT_EQ(a.ClockMode, b.ClockMode);
  EXPECT_EQ(a.TemperatureFormat, b.TemperatureFormat);
  EXPECT_EQ(a.LCDContrast, b.LCDContrast);
  EXPECT_EQ(a.HistoryInterval(), b.HistoryInterval());
  EXPECT_EQ(a.EDCFMode, b.EDCFMode);
  EXPECT_EQ(a.EDSTMode, b.EDSTMode);
  EXPECT_EQ(a.ETimeZone, b.ETimeZone);
  for (unsigned ch = 0; ch < 9; ++ch) {
    auto same = [ch](const CHighLowAlarm& x, const CHighLowAlarm& y) {
      EXPECT_EQ(x.HighLimit(), y.HighLimit()) << ch;
      EXPECT_EQ(x.LowLimit(), y.LowLimit()) << ch;
      EXPECT_EQ(x.HighAlarmOn(), y.HighAlarmOn()) << ch;
      EXPECT_EQ(x.LowAlarmOn(), y.LowAlarmOn()) << ch;
    };
    same(a.TemperatureAlarm(ch), b.TemperatureAlarm(ch));
    same(a.HumidityAlarm(ch), b.HumidityAlarm(ch));
  }
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(a.Name[i], b.Name[i]) << i;
    EXPECT_EQ(a.RawName[i], b.RawName[i]) << i;
  }
  EXPECT_EQ(a.ResetMinMaxFlags(), b.ResetMinMaxFlags());
}

}  // namespace

TEST(DeviceConfig, DefaultRecordEncodesToAFixedChecksum) {
  CDeviceConfig a, b;
  EXPECT_EQ(a.CheckSum, -2);
  EXPECT_FALSE(a.IsValid());
  // Two records with equal fields still differ while their sums are unset; an object compared with
  // itself is equal even then.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == a);

  unsigned char out[120];
  const int sum = a.Encode(out);
  // Each temperature pair encodes 40.0 and 40.0: bytes 0x00 0x04 0x40.
  for (unsigned c = 0; c < 9; ++c) {
    EXPECT_EQ(out[3 + 3 * c], 0x00);
    EXPECT_EQ(out[4 + 3 * c], 0x04);
    EXPECT_EQ(out[5 + 3 * c], 0x40);
  }
  // The sum starts at 7 and adds the bytes, here only nine groups of 0x00 + 0x04 + 0x40 = 0x44.
  // That is 7 + 612 = 619 = 0x026B, stored high byte first as 0x02 and 0x6B.
  EXPECT_EQ(sum, 7 + 9 * 0x44);
  EXPECT_EQ(out[118], sum >> 8);
  EXPECT_EQ(out[119], sum & 0xFF);
  EXPECT_EQ(a.GetCheckSum(), sum);
  EXPECT_EQ(b.GetCheckSum(), sum);
  EXPECT_TRUE(a.IsValid());
  EXPECT_TRUE(a == b);
}

TEST(DeviceConfig, EncodesHeaderAndFieldsAtTheirPlaces) {
  CDeviceConfig c = Sample();
  unsigned char out[120];
  c.Encode(out);
  EXPECT_EQ(out[0], 0x56);  // LCD 5, DCF, clock mode
  EXPECT_EQ(out[1], 0xFE);
  EXPECT_EQ(out[2], 0x07);
  // Channel 0: low 34.7 (tenths 7, units 4, tens 3), high 70.5 (5, 0, 7).
  EXPECT_EQ(out[3], 0x47);
  // Nibbles are filled low half first: 7 and 4 give 0x47, 3 and 5 give 0x53, 0 and 7 give 0x70.
  // The middle byte is therefore shared by the low and the high limit.
  EXPECT_EQ(out[4], 0x53);
  EXPECT_EQ(out[5], 0x70);
  // Humidity of channel 2: low 10, high 68.
  EXPECT_EQ(out[34], 0x10);
  // Humidity pairs start at byte 30, low limit first, with the tens digit in the high nibble.
  // Channel 2 sits at 30 + 2 * 2 = 34.
  EXPECT_EQ(out[35], 0x68);
  // Alarm flags of channels 0 and 1: ch0 temp high+low (0xC), ch1 hum high (0x1).
  EXPECT_EQ(out[48], 0x1C);
  // Nine channels of four flags need 36 bits, so the fifth flag byte uses only its low nibble, for
  // channel 8.
  EXPECT_EQ(out[52] & 0xF0, 0);
  // "AB": codes 11, 12 -> 0x2C 0xC0 -> nibbles swapped.
  const unsigned char ab[8] = {0xC2, 0x0C, 0, 0, 0, 0, 0, 0};
  // Ten six-bit codes take 60 of the 64 bits in a name field. Here 001011 and 001100 are packed as
  // 0010 1100 1100 0000 before the swap.
  EXPECT_EQ(std::memcmp(out + 53, ab, 8), 0);
  // Raw "12AF": byte 1 = digits 2, 3; byte 2 = digits 0, 1.
  const unsigned char raw[8] = {0, 0xAF, 0x12, 0, 0, 0, 0, 0};
  // Byte 0 stays zero because a first code of zero is what marks a raw name when reading.
  EXPECT_EQ(std::memcmp(out + 53 + 8 * 3, raw, 8), 0);
  EXPECT_EQ(out[117], 1);
}

TEST(DeviceConfig, EncodedGroupReversedAndDecodedBack) {
  CDeviceConfig sent = Sample();
  unsigned char frame[120];
  const int sum = sent.Encode(frame);
  ReverseGroups(frame);

  CDeviceConfig received;
  ASSERT_TRUE(received.Decode(frame));
  EXPECT_EQ(received.CheckSum, sum);
  EXPECT_TRUE(received.IsValid());
  ExpectSameFields(sent, received);
  EXPECT_EQ(received.TemperatureAlarm(0).LowLimit(), 34.7f - 40.0f);
  EXPECT_EQ(received.GetName(2),
            "\xB0"
            "C");
  // The stored text is still FFFF, as compared above; it is GetName that turns this raw code into
  // an empty name.
  EXPECT_EQ(received.GetName(6), "");  // raw FFFF
  // Encode left sent.CheckSum at -2, so the sum has to be computed here before == can hold.
  EXPECT_EQ(sent.GetCheckSum(), sum);
  EXPECT_TRUE(sent == received);
}

TEST(DeviceConfig, ChangedByteFailsTheChecksum) {
  // At least one position from the header, temperatures, humidities, flags, names and checksum.
  // Byte 117 is absent because the sum covers only bytes 0 to 116.
  const std::vector<std::size_t> positions = {0, 1, 4, 31, 50, 60, 116, 119};
  for (std::size_t pos : positions) {
    unsigned char frame[120];
    Sample().Encode(frame);
    ReverseGroups(frame);
    // Flipping the lowest bit moves the sum or its stored copy by exactly one, so a mismatch is
    // certain.
    frame[pos] ^= 0x01;
    CDeviceConfig received;
    EXPECT_FALSE(received.Decode(frame)) << pos;
    EXPECT_EQ(received.CheckSum, -1) << pos;
    EXPECT_FALSE(received.IsValid()) << pos;
    EXPECT_EQ(received.HistoryInterval(), 7) << pos;  // fields filled either way
  }
}

TEST(DeviceConfig, SwappedBytesInAGroupKeepTheChecksumButNotTheLimits) {
  unsigned char frame[120];
  Sample().Encode(frame);
  ReverseGroups(frame);
  unsigned char swapped[120];
  std::memcpy(swapped, frame, 120);
  // An additive sum cannot see a change of order. The group 0x70 0x53 0x47 becomes 0x53 0x70 0x47,
  // which reads as low 04.7 and high 53.7 instead of 34.7 and 70.5.
  std::swap(swapped[3], swapped[4]);
  CDeviceConfig a, b;
  ASSERT_TRUE(a.Decode(frame));
  ASSERT_TRUE(b.Decode(swapped));
  EXPECT_EQ(a.CheckSum, b.CheckSum);
  EXPECT_NE(a.TemperatureAlarm(0).HighLimit(), b.TemperatureAlarm(0).HighLimit());
}

TEST(DeviceConfig, OutOfFieldValuesAreClampedNotSpilled) {
  CDeviceConfig c;
  // These integers lose their upper bits when encoded: 0x1F leaves 0xF in the high nibble of byte
  // 0, 20 leaves 4 and 300 leaves 44.
  c.LCDContrast = 0x1F;
  c.HistoryInterval() = 20;
  c.ETimeZone = 300;
  c.ClockMode = 2;                            // only the lowest bit counts
  const float temps[][2] = {{-45.0f, 60.0f},  // raised -5 and 100.0
                            {81.1f, 136.0f},  // markers
                            {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()},
                            {59.96f, -40.04f},
                            {-0.0f - 40.0f, 1e30f}};
  // Rows hold a low and a high limit and repeat over the nine channels through ch % 5, so channels
  // 5 to 8 reuse the first four rows.
  const float hums[][2] = {{-3.0f, 99.5f}, {110.0f, 121.0f}, {std::nanf(""), -1e30f}, {99.4f, 0.4f}, {1000, 5}};
  for (unsigned ch = 0; ch < 9; ++ch) {
    c.TemperatureAlarm(ch).SetLowLimit(temps[ch % 5][0]);
    c.TemperatureAlarm(ch).SetHighLimit(temps[ch % 5][1]);
    c.HumidityAlarm(ch).SetLowLimit(hums[ch % 5][0]);
    c.HumidityAlarm(ch).SetHighLimit(hums[ch % 5][1]);
  }
  c.Name[0] = "ABCDEFGHIJKLMNOP";  // only ten characters fit
  unsigned char frame[120];
  const int sum = c.Encode(frame);
  EXPECT_EQ(frame[0], 0xF0);
  EXPECT_EQ(frame[1], 300 & 0xFF);
  EXPECT_EQ(frame[2], 20 & 0x0F);
  // Bytes 3 to 47 hold the limits, and a nibble above 9 would not be a decimal digit. This is also
  // the check that covers NaN and infinity, whose exact results are not asserted below.
  for (std::size_t i = 3; i < 48; ++i) {
    EXPECT_LE(frame[i] & 0x0F, 9) << i;
    EXPECT_LE(frame[i] >> 4, 9) << i;
  }
  ReverseGroups(frame);
  CDeviceConfig back;
  ASSERT_TRUE(back.Decode(frame));
  EXPECT_EQ(back.CheckSum, sum);
  // Channel 0 asked for -45, which is -5 when raised; it is held at 0.0 and so reads back as -40.
  EXPECT_EQ(back.TemperatureAlarm(0).LowLimit(), -40.0f);
  EXPECT_EQ(back.TemperatureAlarm(0).HighLimit(), 99.9f - 40.0f);
  EXPECT_EQ(back.TemperatureAlarm(1).LowLimit(), 99.9f - 40.0f);
  EXPECT_EQ(back.TemperatureAlarm(3).LowLimit(), 99.9f - 40.0f);  // 99.96 rounds to 100.0
  EXPECT_EQ(back.TemperatureAlarm(3).HighLimit(), -40.0f);
  EXPECT_EQ(back.HumidityAlarm(0).LowLimit(), 0.0f);
  EXPECT_EQ(back.HumidityAlarm(0).HighLimit(), 99.0f);  // 99.5 rounds to 100
  EXPECT_EQ(back.HumidityAlarm(1).LowLimit(), 99.0f);
  EXPECT_EQ(back.HumidityAlarm(3).LowLimit(), 99.0f);
  EXPECT_EQ(back.HumidityAlarm(3).HighLimit(), 0.0f);
  EXPECT_EQ(back.Name[0], "ABCDEFGHIJ");
}

TEST(DeviceConfig, NameCodec) {
  struct Case {
    const char* name;
    std::string in;
    bool raw;
    std::string out;
    bool outRaw;
  };
  // A raw code needs exactly four upper-case hexadecimal digits. Other non-empty text falls back
  // to the character map despite the flag, so "0a1b" loses its lower-case letters and returns as
  // "01". An empty name leaves the first code zero and therefore reads back as raw.
  const Case cases[] = {
      {"two letters", "AB", false, "AB", false},
      {"degree sign is one byte",
       "21\xB0"
       "C",
       false,
       "21\xB0"
       "C",
       false},
      {"every symbol", "-+()*,/\\ .", false, "-+()*,/\\ .", false},
      {"characters outside the map are skipped", "Ab?c\xE4", false, "A", false},
      {"raw code", "09AF", true, "09AF", true},
      {"raw FFFF", "FFFF", true, "FFFF", true},
      {"raw flag on a longer name encodes it as a name", "ABCDE", true, "ABCDE", false},
      {"raw flag on a short name", "AB", true, "AB", false},
      {"raw flag with lower-case hex", "0a1b", true, "01", false},
      {"raw flag on an empty name", "", true, "0000", true},
      {"empty normal name reads back as raw 0000", "", false, "0000", true},
  };
  for (const Case& c : cases) {
    unsigned char bytes[8];
    CDeviceConfig::EncodeName(bytes, c.in, c.raw);
    // Both outputs start with wrong values, so a case passes only if DecodeName overwrites them.
    std::string name = "junk";
    bool raw = !c.outRaw;
    CDeviceConfig::DecodeName(bytes, name, raw);
    EXPECT_EQ(name, c.out) << c.name;
    EXPECT_EQ(raw, c.outRaw) << c.name;
  }
  // First six bits zero: raw, whatever the other bits hold.
  const unsigned char zeroCode[8] = {0x00, 0x34, 0x12, 0xC2, 0x0C, 0xFF, 0xFF, 0xFF};
  std::string name;
  bool raw = false;
  // Bytes 2 and 1 give the four digits, 0x12 and then 0x34; the bytes after them are ignored.
  CDeviceConfig::DecodeName(zeroCode, name, raw);
  EXPECT_TRUE(raw);
  EXPECT_EQ(name, "1234");
  // Codes 48-63 add nothing.
  const unsigned char unmapped[8] = {0xCF, 0xFB, 0x0C, 0, 0, 0, 0, 0};  // codes 63, 11, 63
  // Swapping nibbles gives 0xFC 0xBF 0xC0, which is 111111 001011 111111 in six-bit steps. The old
  // contents of name and raw are replaced, not added to.
  CDeviceConfig::DecodeName(unmapped, name, raw);
  EXPECT_FALSE(raw);
  EXPECT_EQ(name, "A");
}

TEST(DeviceConfig, NamesAndTheirChecks) {
  EXPECT_FALSE(CDeviceConfig::IsValidName(std::string()));
  EXPECT_FALSE(CDeviceConfig::IsValidName(std::string("ABCDEFGHIJK")));
  EXPECT_FALSE(CDeviceConfig::IsValidName(std::string("abc")));
  // The length of 3 keeps the zero byte inside the string; without it construction would stop
  // after the A.
  EXPECT_FALSE(CDeviceConfig::IsValidName(std::string("A\0B", 3)));
  EXPECT_TRUE(CDeviceConfig::IsValidName(std::string("ABCDEFGHIJ")));
  EXPECT_TRUE(
      CDeviceConfig::IsValidName(std::string("22\xB0"
                                             "C")));
  EXPECT_TRUE(CDeviceConfig::IsValidName(std::wstring(L"22\u00B0C")));
  EXPECT_FALSE(CDeviceConfig::IsValidName(std::wstring(L"22\u2103")));
  EXPECT_EQ(CDeviceConfig::NameToWide("22\xB0"
                                      "C"),
            L"22\u00B0C");
  EXPECT_EQ(CDeviceConfig::WideToName(L"22\u00B0C"),
            "22\xB0"
            "C");

  CDeviceConfig c;
  c.Name[0] = "FFFF";
  c.RawName[0] = true;
  c.Name[1] = "12AF";
  c.RawName[1] = true;
  EXPECT_EQ(c.GetName(0), "");
  // A slot holding raw FFFF refuses a new name, while one holding another raw code takes it and
  // has its raw flag cleared.
  EXPECT_FALSE(c.SetName(0, "GARDEN"));
  EXPECT_EQ(c.GetName(1), "12AF");
  EXPECT_TRUE(c.SetName(1, "GARDEN"));
  EXPECT_FALSE(c.RawName[1]);
  EXPECT_EQ(c.GetName(1), "GARDEN");
  EXPECT_FALSE(c.SetName(2, "garden"));
  EXPECT_EQ(c.GetName(2), "");
  // With eight names and nine channels, 8 and 9 are the first bad indexes. std::function gives the
  // lambdas, which all differ in type, one element type for the vector.
  for (auto call : std::vector<std::function<void()>>{[&] { c.GetName(8); }, [&] { c.SetName(8, "A"); },
                                                      [&] { c.TemperatureAlarm(9); }, [&] { c.HumidityAlarm(9); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Invalid Index");
    }
  }
}

TEST(DeviceConfig, StoreFormKeepsEveryField) {
  CDeviceConfig c = Sample();
  // Computed first so that the store form has a real sum to carry instead of -2.
  c.GetCheckSum();
  const _SWeatherStationConfig stored(c);
  EXPECT_EQ(std::memcmp(stored.Name[4], "ABCDEFGHIJ", 10), 0);  // no terminator
  EXPECT_EQ(stored.Name[0][2], '\0');
  EXPECT_EQ(stored.ResetMinMaxFlags, 1u);
  EXPECT_EQ(stored.TemperatureAlarm[0].HighLimit, 70.5f - 40.0f);
  EXPECT_TRUE(stored.TemperatureAlarm[0].HighAlarmOn);

  // Through raw bytes, as the store file holds it.
  unsigned char raw[sizeof(_SWeatherStationConfig)];
  std::memcpy(raw, &stored, sizeof raw);
  // The two offsets pin the struct's layout, which the stored bytes follow. Finding 5 in the
  // field's first byte also needs little-endian order.
  EXPECT_EQ(raw[8], 5);  // LCDContrast
  EXPECT_EQ(std::memcmp(raw + 316, "AB", 2), 0);
  _SWeatherStationConfig copy;
  std::memcpy(static_cast<void*>(&copy), raw, sizeof raw);
  const CDeviceConfig back = copy.ToDeviceConfig();
  ExpectSameFields(c, back);
  EXPECT_EQ(back.CheckSum, c.CheckSum);

  // Padding bytes are checked too, so a default record has the same bytes each time it is stored.
  const _SWeatherStationConfig zero;
  const unsigned char* z = reinterpret_cast<const unsigned char*>(&zero);
  for (std::size_t i = 0; i < sizeof zero; ++i) ASSERT_EQ(z[i], 0) << i;
}

TEST(DeviceConfig, PrintsTheDump) {
  CDeviceConfig c = Sample();
  c.ETimeZone = 0xFE;
  std::wostringstream out;
  out << c;
  const std::wstring text = out.str();
  unsigned char scratch[120];
  wchar_t sum[8];
  std::swprintf(sum, 8, L"%04x", c.Encode(scratch));
  // The time zone byte 0xFE is printed as a signed value: 254 - 256 = -2.
  const std::wstring head =
      L"ClockMode 1\nTemperatureFormat 0\nLCDContrast 5\nHistoryInterval 7\nEDCFMode 1\n"
      L"EDSTMode 0\nETimeZone -2\nResetMinMaxFlags 1\nCheckSumm " +
      std::wstring(sum) + L"\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find(L"\n    0(INDOR) Hi/Lo Temperature Alarm HIGH: ON    30.5 LOW: ON    -5.3  Hi/Lo Humidity Alarm "
                      L"HIGH: OFF     60 LOW: OFF      0 \n"),
            std::wstring::npos)
      << text;
  // Channel 0 has a fixed label, and the names start at channel 1, so channel 3 shows Name[2] and
  // channel 8 shows Name[7].
  EXPECT_NE(text.find(L"\n       3(\u00B0C) Hi/Lo Temperature Alarm"), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"\n8(0123456789) Hi/Lo"), std::wstring::npos) << text;
  EXPECT_NE(text.back(), L'\n');
  EXPECT_EQ(c.CheckSum, -2);  // printing computes on a copy
}
