// Measured-value categories: conversions in float steps, marker texts,
// parsing whatever the global locale, and the option read on every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BcdCodec.h"
#include "DataTypeCategory.h"
#include "HistoryDataSet.h"
#include "Options.h"

namespace {

// Restores the options the tests change.
class CategoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFormat_ = Options::GetTemperatureFormat();
    savedLanguage_ = Options::GetLangID();
    Options::SetTemperatureFormat(0);
    Options::SetLangID(1033);
  }
  void TearDown() override {
    Options::SetTemperatureFormat(savedFormat_);
    Options::SetLangID(savedLanguage_);
  }

  CTemperature temperature_;
  CHumidity humidity_;

 private:
  int savedFormat_ = 0;
  std::uint16_t savedLanguage_ = 1033;
};

template <typename Char>
struct CommaPunct : std::numpunct<Char> {
  Char do_decimal_point() const override { return Char(','); }
};

template <typename Char>
struct GermanPunct : CommaPunct<Char> {
  Char do_thousands_sep() const override { return Char('.'); }
  std::string do_grouping() const override { return "\3"; }
};

// A German global locale for C and C++ while it lives.
class GermanGlobalLocale {
 public:
  GermanGlobalLocale() : saved_(std::locale()) {
    const char* c = std::setlocale(LC_ALL, nullptr);
    savedC_ = c ? c : "C";
    // The C side only where the machine has the locale; the C++ side always.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_ALL, "de_DE.utf8");
    std::locale german(std::locale::classic(), new GermanPunct<char>);
    german = std::locale(german, new GermanPunct<wchar_t>);
    std::locale::global(german);
  }
  ~GermanGlobalLocale() {
    std::locale::global(saved_);
    std::setlocale(LC_ALL, savedC_.c_str());
  }

 private:
  std::locale saved_;
  std::string savedC_;
};

}  // namespace

TEST_F(CategoryTest, FactoryGivesHumidityOnlyForTwo) {
  for (int code : {1, 0, 7, -1, 3}) {
    auto category = CreateDataTypeCategory(code);
    ASSERT_TRUE(category);
    EXPECT_EQ(category->TypeCode(), 1) << code;
    EXPECT_NE(dynamic_cast<CTemperature*>(category.get()), nullptr) << code;
  }
  auto humidity = CreateDataTypeCategory(2);
  EXPECT_EQ(humidity->TypeCode(), 2);
  EXPECT_NE(dynamic_cast<CHumidity*>(humidity.get()), nullptr);
}

TEST_F(CategoryTest, CelsiusToFahrenheitTextsFollowTheFloatSteps) {
  struct Case {
    float celsius;
    const wchar_t* fahrenheit;
  };
  // 21.3 and 44.4 round 1.8 * v up to the next tenth (70.34, 111.92).
  const Case cases[] = {
      {20.0f, L"68.0"}, {37.0f, L"98.6"}, {21.3f, L"70.4"},   {44.4f, L"112.0"}, {-5.3f, L"22.5"},
      {0.1f, L"32.2"},  {-17.8f, L"0.0"}, {-40.0f, L"-40.0"}, {59.9f, L"139.9"}, {0.0f, L"32.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temperature_.Format(c.celsius, 1), c.fahrenheit) << c.celsius;
  }
  EXPECT_EQ(temperature_.Format(21.3f, 0), L"21.3");
  EXPECT_EQ(temperature_.Format(-17.8f, 0), L"-17.8");
  EXPECT_EQ(humidity_.Format(55.0f, 1), L"55");
  EXPECT_EQ(humidity_.Format(55.0f), L"55");
}

TEST_F(CategoryTest, UnitOptionIsReadOnEveryCall) {
  auto category = CreateDataTypeCategory(1);
  EXPECT_EQ(category->Unit(), 0);
  EXPECT_STREQ(category->UnitText(), L"°C");
  EXPECT_EQ(category->MaximumSetting(), 599);
  EXPECT_EQ(category->Format(21.3f), L"21.3");
  EXPECT_EQ(category->FormatWithUnit(21.3f), L"21.3 °C");

  Options::SetTemperatureFormat(1);
  EXPECT_EQ(category->Unit(), 1);
  EXPECT_STREQ(category->UnitText(), L"°F");
  EXPECT_EQ(category->MaximumSetting(), 1399);
  EXPECT_EQ(category->Format(21.3f), L"70.4");
  EXPECT_EQ(category->FormatWithUnit(21.3f), L"70.4 °F");
  EXPECT_FLOAT_EQ(category->ToDisplay(20.0f), 68.0f);

  // Humidity never depends on it.
  EXPECT_EQ(humidity_.Unit(), 0);
  EXPECT_STREQ(humidity_.UnitText(), L"%");
  EXPECT_EQ(humidity_.MaximumSetting(), 99);
  EXPECT_EQ(humidity_.FormatWithUnit(47.0f), L"47 %");
}

TEST_F(CategoryTest, MarkersPassEveryConversionUnchanged) {
  Options::SetTemperatureFormat(1);
  const float no = CTemperature::NoValue(), ofl = CTemperature::OverflowValue();
  EXPECT_EQ(no, 81.1f);
  EXPECT_EQ(ofl, 136.0f);
  EXPECT_EQ(CHumidity::NoValue(), 110.0f);
  EXPECT_EQ(CHumidity::OverflowValue(), 121.0f);

  EXPECT_EQ(temperature_.ToDisplay(no), no);
  EXPECT_EQ(temperature_.ToDisplay(ofl), ofl);
  EXPECT_EQ(temperature_.FromDisplay(no), no);
  EXPECT_EQ(temperature_.FromDisplay(ofl), ofl);
  EXPECT_EQ(temperature_.Format(no), L"---");
  EXPECT_EQ(temperature_.Format(ofl), L"OFL");
  EXPECT_EQ(temperature_.FormatWithUnit(no), L"--- °F");
  Options::SetTemperatureFormat(0);
  EXPECT_EQ(temperature_.FormatWithUnit(no), L"--- °C");
  EXPECT_EQ(temperature_.FormatWithUnit(ofl), L"OFL °C");

  EXPECT_EQ(humidity_.Format(110.0f), L"---");
  EXPECT_EQ(humidity_.Format(121.0f), L"OFL");
  EXPECT_TRUE(humidity_.IsSpecialValue(110.0f));
  EXPECT_FALSE(humidity_.IsSpecialValue(81.1f));
  EXPECT_TRUE(temperature_.IsSpecialValue(81.1f));
  EXPECT_FALSE(temperature_.IsSpecialValue(110.0f));
  // A near miss is a measurement.
  EXPECT_FALSE(temperature_.IsNoValue(std::nextafter(81.1f, 90.0f)));
  EXPECT_EQ(temperature_.Format(81.0f), L"81.0");
}

TEST_F(CategoryTest, FahrenheitToCelsiusIsUnrounded) {
  EXPECT_EQ(temperature_.FromDisplay(70.4f, 1), 21.333334f);
  EXPECT_EQ(temperature_.FromDisplay(98.6f, 1), 37.0f);
  EXPECT_EQ(temperature_.FromDisplay(0.0f, 1), -17.777779f);
  EXPECT_EQ(temperature_.FromDisplay(70.4f, 0), 70.4f);
  EXPECT_EQ(humidity_.FromDisplay(70.4f, 1), 70.4f);
}

TEST_F(CategoryTest, ParseMarkersAndNumbers) {
  EXPECT_EQ(temperature_.Parse(L"---"), 81.1f);
  EXPECT_EQ(humidity_.Parse(L"---"), 110.0f);
  EXPECT_EQ(temperature_.Parse(L"OFL"), 136.0f);
  EXPECT_EQ(humidity_.Parse(L"OFL"), 121.0f);
  // Case-sensitive and exact: these are no markers and no numbers.
  for (const wchar_t* text : {L"ofl", L" OFL", L"---x", L"", L"abc", L"+-1", L"nan", L"inf", L"-", L"1e50"}) {
    EXPECT_EQ(temperature_.Parse(text), 81.1f) << text;
    EXPECT_EQ(humidity_.Parse(text), 110.0f) << text;
  }
  EXPECT_EQ(temperature_.Parse(L"21.3"), 21.3f);
  EXPECT_EQ(temperature_.Parse(L" \t-5.5"), -5.5f);
  EXPECT_EQ(temperature_.Parse(L"\u00a05"), 81.1f);
  EXPECT_EQ(temperature_.Parse(L"+4"), 4.0f);
  // Like "%f": the leading number counts, the rest is ignored.
  EXPECT_EQ(temperature_.Parse(L"12.5 °C"), 12.5f);
  EXPECT_EQ(temperature_.Parse(L"21,3"), 21.0f);
  EXPECT_EQ(humidity_.Parse(L"55"), 55.0f);

  Options::SetTemperatureFormat(1);
  EXPECT_EQ(temperature_.Parse(L"70.4"), 21.333334f);
  EXPECT_EQ(temperature_.Parse(L"---"), 81.1f);
  EXPECT_EQ(humidity_.Parse(L"55"), 55.0f);
}

TEST_F(CategoryTest, GermanGlobalLocaleChangesNoText) {
  GermanGlobalLocale german;
  Options::SetTemperatureFormat(1);
  EXPECT_EQ(temperature_.Parse(L"70.4"), 21.333334f);
  EXPECT_EQ(temperature_.Format(21.3f), L"70.4");
  EXPECT_EQ(temperature_.FormatWithUnit(44.4f), L"112.0 °F");
  Options::SetTemperatureFormat(0);
  EXPECT_EQ(temperature_.Parse(L"21.3"), 21.3f);
  EXPECT_EQ(temperature_.Format(21.3f), L"21.3");
}

TEST_F(CategoryTest, WriteValueUsesTheCallersStream) {
  std::ostringstream comma;
  comma.imbue(std::locale(std::locale::classic(), new CommaPunct<char>));
  comma.precision(9);
  temperature_.WriteValue(comma, 21.3f, 1);
  comma << ';';
  temperature_.WriteValue(comma, 81.1f, 1);
  comma << ';';
  temperature_.WriteValue(comma, 136.0f);
  comma << ';';
  humidity_.WriteValue(comma, 1234.0f);
  comma << ';';
  Options::SetTemperatureFormat(1);
  temperature_.WriteValue(comma, -17.8f);
  comma << ';' << 0.5;
  EXPECT_EQ(comma.str(), "70,4;---;OFL;1234;0,0;0,5");
}

// The buffer form gives what the stream form gives through the number
// formatting of the stream library: the digits printf's "%.1f" rounds to,
// the markers, and the decimal point asked for. A stream that groups digits
// or has a width still goes through the stream library.
TEST_F(CategoryTest, FormatValueWritesWhatTheStreamWrites) {
  const float values[] = {21.25f, 21.35f, -0.05f, 0.05f,  -17.8f, 59.95f, 99.5f, 1234.0f,
                          -40.0f, 81.1f,  136.0f, 110.0f, 121.0f, 1e30f,  -1e-7f};
  for (int unit : {0, 1}) {
    for (const CDataTypeCategory* category :
         {static_cast<const CDataTypeCategory*>(&temperature_), static_cast<const CDataTypeCategory*>(&humidity_)}) {
      for (float v : values) {
        for (bool comma : {false, true}) {
          std::ostringstream stream;
          if (comma) stream.imbue(std::locale(std::locale::classic(), new CommaPunct<char>));
          // The stream library's own formatting, through a width of one.
          stream.width(1);
          category->WriteValue(stream, v, unit);
          char text[CDataTypeCategory::kMaxValueChars];
          const std::string buffered(text, category->FormatValue(text, v, unit, comma ? ',' : '.'));
          std::ostringstream fast;
          if (comma) fast.imbue(std::locale(std::locale::classic(), new CommaPunct<char>));
          category->WriteValue(fast, v, unit);
          EXPECT_EQ(buffered, stream.str()) << v << " unit " << unit << " type " << category->TypeCode();
          EXPECT_EQ(fast.str(), stream.str()) << v;
        }
      }
    }
  }
  std::ostringstream grouped;
  grouped.imbue(std::locale(std::locale::classic(), new GermanPunct<char>));
  humidity_.WriteValue(grouped, 1234.0f);
  EXPECT_EQ(grouped.str(), "1.234");
}

// What the buffer form wrote before it formatted numbers itself: the
// markers, else the display value widened to double in the library's fixed
// notation.
std::string LibraryText(const CDataTypeCategory& category, float v, int unit, char point) {
  if (category.IsOverflow(v)) return "OFL";
  if (category.IsNoValue(v)) return "---";
  char text[128];
  char* end = std::to_chars(text, text + sizeof text, static_cast<double>(category.ToDisplay(v, unit)),
                            std::chars_format::fixed, category.Decimals(unit))
                  .ptr;
  std::replace(text, end, '.', point);
  return std::string(text, end);
}

// Each tenth from first to last (in tenths) as the nearest float, the floats
// next to it, and the floats at and next to the half tenth above it, where
// the rounding of the last digit turns.
std::vector<float> TenthsAndHalves(int first, int last) {
  std::vector<float> values;
  for (int k = first; k <= last; ++k) {
    for (double x : {k / 10.0, (k + 0.5) / 10.0}) {
      const auto v = static_cast<float>(x);
      values.push_back(v);
      values.push_back(std::nextafter(v, -1000.0f));
      values.push_back(std::nextafter(v, 1000.0f));
    }
  }
  return values;
}

// Every value a temperature field of a station can hold (three digits,
// tenths first, raised by 40), as the decoder makes it.
std::vector<float> StationTemperatures() {
  std::vector<float> values;
  for (int n = 0; n < 1000; ++n) {
    const unsigned char digits[2] = {static_cast<unsigned char>(n % 10 | (n / 10 % 10) << 4),
                                     static_cast<unsigned char>(n / 100)};
    values.push_back(BcdToTemperature(digits, true));
  }
  return values;
}

// Every tenth of both categories' ranges and beyond (temperatures -100.0 to
// 200.0, which covers the Fahrenheit values too, humidities -10.0 to 150.0),
// every station temperature, -0.0 and the markers, in both units with both
// decimal points: the stream, the buffer form, a column's format and the
// library's fixed notation all give the same text.
TEST_F(CategoryTest, EveryTenthIsWrittenAsTheStreamWritesIt) {
  std::vector<float> temperatures = TenthsAndHalves(-1000, 2000);
  const std::vector<float> station = StationTemperatures();
  temperatures.insert(temperatures.end(), station.begin(), station.end());
  std::vector<float> humidities = TenthsAndHalves(-100, 1500);
  for (std::vector<float>* values : {&temperatures, &humidities})
    values->insert(values->end(), {-0.0f, 0.0f, -0.04f, 81.1f, 136.0f, 110.0f, 121.0f});

  std::ostringstream point;
  std::ostringstream comma;
  comma.imbue(std::locale(std::locale::classic(), new CommaPunct<char>));
  std::size_t checked = 0;
  for (int unit : {0, 1}) {
    for (const auto& [category, values] :
         {std::pair<const CDataTypeCategory*, const std::vector<float>*>{&temperature_, &temperatures},
          std::pair<const CDataTypeCategory*, const std::vector<float>*>{&humidity_, &humidities}}) {
      for (bool useComma : {false, true}) {
        std::ostringstream& stream = useComma ? comma : point;
        const char decimalPoint = useComma ? ',' : '.';
        const CDataTypeCategory::ValueFormat column = category->FormatFor(unit, decimalPoint);
        for (float v : *values) {
          stream.str("");
          // The stream library's own formatting, through a width of one.
          stream.width(1);
          category->WriteValue(stream, v, unit);
          const std::string expected = stream.str();
          char text[CDataTypeCategory::kMaxValueChars];
          const std::string buffered(text, category->FormatValue(text, v, unit, decimalPoint));
          const std::string columnText(text, column.Write(text, v));
          const std::string library = LibraryText(*category, v, unit, decimalPoint);
          if (buffered != expected || columnText != expected || library != expected) {
            ADD_FAILURE() << "value " << static_cast<double>(v) << " unit " << unit << " type " << category->TypeCode()
                          << " point " << decimalPoint << ": stream " << expected << ", buffer " << buffered
                          << ", column " << columnText << ", library " << library;
            return;
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 100000u);
  // The markers are texts in both units; the other category's markers are
  // numbers.
  const CDataTypeCategory::ValueFormat fahrenheit = temperature_.FormatFor(1, ',');
  char text[CDataTypeCategory::kMaxValueChars];
  EXPECT_EQ(std::string(text, fahrenheit.Write(text, 81.1f)), "---");
  EXPECT_EQ(std::string(text, fahrenheit.Write(text, 136.0f)), "OFL");
  EXPECT_EQ(std::string(text, fahrenheit.Write(text, 110.0f)), "230,0");
  EXPECT_EQ(std::string(text, fahrenheit.Write(text, -0.0f)), "32,0");
  const CDataTypeCategory::ValueFormat percent = humidity_.FormatFor(1, ',');
  EXPECT_EQ(std::string(text, percent.Write(text, 110.0f)), "---");
  EXPECT_EQ(std::string(text, percent.Write(text, 121.0f)), "OFL");
  EXPECT_EQ(std::string(text, percent.Write(text, 81.1f)), "81");
  EXPECT_EQ(std::string(text, temperature_.FormatFor(0, '.').Write(text, -0.0f)), "-0.0");
  EXPECT_EQ(std::string(text, temperature_.FormatFor(0, '.').Write(text, -0.04f)), "-0.0");
}

// Fixed notation of any float, compared with the library's for floats spread
// over every exponent and sign, the halves where rounding goes to the even
// digit, the end of the integer arithmetic, and what it leaves to the
// library: NaN, the infinities, more than three decimals.
TEST(CategoryFixedNotation, AnyFloatAsTheLibraryWritesIt) {
  const auto library = [](float v, int decimals, char point) {
    char text[128];
    char* end = std::to_chars(text, text + sizeof text, static_cast<double>(v), std::chars_format::fixed, decimals).ptr;
    std::replace(text, end, '.', point);
    return std::string(text, end);
  };
  std::vector<float> values = {0.5f,
                               1.5f,
                               2.5f,
                               -2.5f,
                               0.25f,
                               0.75f,
                               -0.25f,
                               0.125f,
                               0.375f,
                               1e-7f,
                               -1e-7f,
                               0.0f,
                               -0.0f,
                               999.5f,
                               1000.5f,
                               1e15f,
                               1e16f,
                               4.5e14f,
                               4.6e14f,
                               4.5e15f,
                               4.6e15f,
                               3.4e38f,
                               -3.4e38f,
                               1e-45f,
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN()};
  // Every 30011th bit pattern: all exponents, both signs, NaNs among them.
  for (std::uint64_t bits = 12345; bits < (std::uint64_t{1} << 32); bits += 30011) {
    const auto pattern = static_cast<std::uint32_t>(bits);
    float v = 0.0f;
    std::memcpy(&v, &pattern, sizeof v);
    values.push_back(v);
  }
  std::size_t checked = 0;
  for (int decimals : {0, 1, 2, 3, 4}) {
    for (float v : values) {
      for (char point : {'.', ','}) {
        char text[CDataTypeCategory::kMaxValueChars];
        const std::string written(text, CDataTypeCategory::WriteFixed(text, v, decimals, point));
        const std::string expected = library(v, decimals, point);
        if (written != expected) {
          ADD_FAILURE() << "bits of " << static_cast<double>(v) << " with " << decimals << " decimals: " << written
                        << " instead of " << expected;
          return;
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1400000u);
}

TEST_F(CategoryTest, ValuesOfARecord) {
  CHistoryDataSet record;
  record.SetTemperature(0, 21.3f);
  record.SetTemperature(8, -5.3f);
  record.SetHumidity(3, 47.0f);
  EXPECT_EQ(temperature_.RawValue(record, 0), 21.3f);
  EXPECT_EQ(temperature_.Value(record, 8, 1), 22.5f);
  EXPECT_EQ(temperature_.Value(record, 1), 81.1f);
  EXPECT_EQ(humidity_.Value(record, 3), 47.0f);
  EXPECT_EQ(humidity_.RawValue(record, 0), 110.0f);
  EXPECT_THROW(temperature_.RawValue(record, 9), std::exception);
  EXPECT_THROW(humidity_.RawValue(record, -1), std::exception);
}

// A category that reads another channel's humidity as its value and calls
// 30.0 its no-value marker: a chart line reads it through its operations.
class ShiftedHumidity : public CHumidity {
 public:
  bool IsNoValue(float v) const override { return v == 30.0f; }
  float ToDisplay(float v, int) const override { return v + 1000.0f; }
  float RawValue(const CHistoryDataSet& record, int channel) const override {
    return record.Humidity(static_cast<unsigned>((channel + 1) % 9));
  }
};

// What a chart line reads of each record, resolved once for the line, is
// what the category's operations give for it one value at a time.
TEST_F(CategoryTest, ChannelValuesReadWhatTheCategoryGives) {
  CHistoryDataSet record;
  const float temperatures[] = {21.3f, -5.3f, 81.1f, 136.0f, 59.9f, -40.0f, 0.1f, 37.0f, 20.0f};
  const float humidities[] = {47.0f, 110.0f, 121.0f, 30.0f, 1.0f, 99.0f, 55.0f, 0.0f, 100.0f};
  for (unsigned c = 0; c < 9; ++c) {
    record.SetTemperature(c, temperatures[c]);
    record.SetHumidity(c, humidities[c]);
  }
  const ShiftedHumidity shifted;
  const CDataTypeCategory* categories[] = {&temperature_, &humidity_, &shifted};
  for (const CDataTypeCategory* category : categories) {
    for (int unit : {0, 1}) {
      Options::SetTemperatureFormat(unit);
      for (int channel = 0; channel < 9; ++channel) {
        SCOPED_TRACE(::testing::Message() << category->TypeCode() << " unit " << unit << " channel " << channel);
        const ChannelValues values(*category, channel, unit);
        float value = -1.0f;
        const bool read = values.Read(record, value);
        const float raw = category->RawValue(record, channel);
        EXPECT_EQ(read, !category->IsSpecialValue(raw));
        if (read) {
          EXPECT_EQ(value, category->Value(record, channel, unit));
        }
      }
    }
  }
  // The unit is the one the line was resolved with, not the option's.
  Options::SetTemperatureFormat(0);
  float value = 0.0f;
  ASSERT_TRUE(ChannelValues(temperature_, 0, 1).Read(record, value));
  EXPECT_EQ(value, temperature_.Value(record, 0, 1));
  EXPECT_THROW(ChannelValues(temperature_, 9, 0).Read(record, value), std::out_of_range);
}

TEST_F(CategoryTest, SettingLimitsAndClamps) {
  EXPECT_EQ(temperature_.PrecisionFactor(), 10);
  EXPECT_EQ(temperature_.InternalDecimals(), 3);
  EXPECT_EQ(temperature_.Decimals(), 1);
  EXPECT_EQ(temperature_.Decimals(1), 1);
  EXPECT_EQ(temperature_.MinimumSetting(), -400);
  EXPECT_EQ(humidity_.PrecisionFactor(), 1);
  EXPECT_EQ(humidity_.InternalDecimals(), 0);
  EXPECT_EQ(humidity_.Decimals(), 0);
  EXPECT_EQ(humidity_.MinimumSetting(), 1);

  EXPECT_EQ(ClampTemperatureSetting(150), 60);
  EXPECT_EQ(ClampTemperatureSetting(-50), -40);
  EXPECT_EQ(ClampTemperatureSetting(25), 25);
  Options::SetTemperatureFormat(1);
  EXPECT_EQ(ClampTemperatureSetting(150), 140);
  EXPECT_EQ(ClampTemperatureSetting(-50), -40);
  EXPECT_EQ(ClampHumiditySetting(-3), 0);
  EXPECT_EQ(ClampHumiditySetting(101), 100);
  EXPECT_EQ(ClampHumiditySetting(50), 50);
}

TEST_F(CategoryTest, NamesInTheUiLanguage) {
  struct Case {
    std::uint16_t language;
    const wchar_t* temperature;
    const wchar_t* humidity;
  };
  const Case cases[] = {{1033, L"Temperature", L"Humidity"},
                        {1031, L"Temperatur", L"Luftfeuchtigkeit"},
                        {1036, L"Température", L"Humidité"},
                        {2070, L"Temperatura", L"Humidade"}};
  for (const auto& c : cases) {
    Options::SetLangID(c.language);
    EXPECT_EQ(temperature_.Name(), c.temperature) << c.language;
    EXPECT_EQ(humidity_.Name(), c.humidity) << c.language;
  }
}
