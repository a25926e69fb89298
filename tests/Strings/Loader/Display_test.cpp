/*
 * Checks that display texts follow the process-wide Options. Each test sets a language or the date
 * and time formats there, then compares what GetUiLanguage, CMultiLangString, ChannelDisplayName
 * or FormatDateTime return. Because that state outlives a test, the fixture puts the language back
 * and the date test restores both formats itself.
 */
#include <gtest/gtest.h>

#include "DisplayTexts.h"
#include "MultiLangString.h"
#include "Options.h"

namespace {

class UiLanguage : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Options::GetLangID(); }
  // Runs even after a failed ASSERT, so a language set midway through a test does not leak into
  // the next one.
  void TearDown() override { Options::SetLangID(saved_); }
  LANGID saved_ = 1033;
};

TEST_F(UiLanguage, FollowsTheOptions) {
  Options::SetLangID(1036);
  EXPECT_EQ(GetUiLanguage(), 1036);
  EXPECT_EQ(CMultiLangString(28u), L"Canal %u");
  EXPECT_TRUE(CMultiLangString(40u).empty());  // no fallback to English
  Options::SetLangID(1031);
  EXPECT_EQ(CMultiLangString(40u), L"Only not in French");
}

TEST_F(UiLanguage, ChannelDisplayNames) {
  CDeviceConfig config;
  // SetName counts from 0 while ChannelDisplayName takes 0 for the internal sensor, so name index
  // 2 appears as channel 3.
  ASSERT_TRUE(config.SetName(2, "CELLAR"));
  ASSERT_TRUE(config.SetName(0, "A"));
  struct Case {
    LANGID language;
    int channel;
    const wchar_t* expected;
  } cases[] = {
      {1033, 0, L"Internal Sensor"}, {1031, 0, L"Interner Sensor"}, {1033, 1, L"[1] - A"},
      {1033, 3, L"[3] - CELLAR"},    {1036, 3, L"[3] - CELLAR"},    {1033, 8, L"Channel 8"},
      {1036, 8, L"Canal 8"},         {2070, 2, L"Canal 2"},         {1031, 4, L"Kanal 4"},
  };
  for (const auto& c : cases) {
    Options::SetLangID(c.language);
    EXPECT_EQ(ChannelDisplayName(config, c.channel), c.expected) << c.language << "/" << c.channel;
  }
  EXPECT_THROW(ChannelDisplayName(config, 9), std::exception);
  EXPECT_THROW(ChannelDisplayName(config, -1), std::exception);
}

TEST(FormatDateTime, InvalidGivesDashesElseTheOptionsPattern) {
  EXPECT_EQ(FormatDateTime(COleDateTime::Invalid()), L"---");
  COleDateTime t(2024, 2, 29, 13, 5, 9);
  ASSERT_TRUE(t.IsValid());
  const int savedDate = Options::GetDateFormat(), savedTime = Options::GetTimeFormat();
  Options::SetDateFormat(4);  // YYYY-MM-DD
  Options::SetTimeFormat(0);  // 24 hour
  EXPECT_EQ(FormatDateTime(t), L"2024-02-29 13:05");
  Options::SetDateFormat(0);
  EXPECT_EQ(FormatDateTime(t), L"29.02.2024 13:05");
  Options::SetDateFormat(savedDate);
  Options::SetTimeFormat(savedTime);
}

}  // namespace
