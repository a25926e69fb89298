// The dumps go to the log: numbers keep the classic form whatever locale
// the stream carries.
#include <gtest/gtest.h>

#include <locale>
#include <sstream>

#include "Alarm.h"
#include "CurrentData.h"
#include "DeviceConfig.h"
#include "HistoryDataSet.h"

namespace {

// A stream that used this facet would print 1234.5 as 1.234,5 and 12345 as 12.345, so a dump that
// follows the stream's locale cannot match the expected text.
struct GermanPunct : std::numpunct<wchar_t> {
  wchar_t do_decimal_point() const override { return L','; }
  wchar_t do_thousands_sep() const override { return L'.'; }
  std::string do_grouping() const override { return "\3"; }
};

std::wostringstream GermanStream() {
  std::wostringstream out;
  // The locale keeps the facet by reference count and deletes it with the last locale that uses
  // it, so the plain new needs no delete.
  out.imbue(std::locale(std::locale::classic(), new GermanPunct));
  return out;
}

}  // namespace

TEST(RecordsLocale, DumpsKeepTheClassicNumberForm) {
  CHighLowAlarm alarm;
  alarm.SetHighLimit(1234.5f);
  alarm.SetLowLimit(-5.25f);
  auto a = GermanStream();
  a << alarm;
  EXPECT_EQ(a.str(), L"HIGH: OFF 1234.5 LOW: OFF  -5.25 ");

  CDeviceConfig config;
  config.ClockMode = 12345;
  config.Name[1] = "GARDEN";
  auto c = GermanStream();
  c << config;
  // Searching backwards from position 0 can match only at the very start, so this checks the first
  // line of the dump without copying it.
  EXPECT_EQ(c.str().rfind(L"ClockMode 12345\n", 0), 0u) << c.str();
  EXPECT_NE(c.str().find(L"\n   2(GARDEN) Hi/Lo Temperature Alarm HIGH: OFF      0 LOW: OFF      0 "),
            std::wstring::npos)
      << c.str();

  CHistoryDataSet history;
  history.SetTemperature(0, 1234.5f);
  auto h = GermanStream();
  h << history;
  EXPECT_NE(h.str().find(L"Temperatures: 1234.50, ---"), std::wstring::npos) << h.str();

  unsigned char frame[222] = {};
  const CCurrentData data(frame);
  auto d = GermanStream();
  d << data;
  EXPECT_NE(d.str().find(L"0 ; -40.00 ; Min: --- -40  Max: --- -40 \n"), std::wstring::npos) << d.str();
}
