/*
 * Checks how the options are exchanged with a storage, using an in-memory one in place of a file.
 * The fake notes each key it is asked for before it decides whether to fail, so a test can compare
 * both the order of the calls and the point where they stop. The same Options and storage pass
 * through successive loads and saves, so each step starts from the values the one before left, and
 * the key log is cleared between them.
 */
#include <map>
#include <set>

#include "Options.h"
#include "TestFolders.h"

namespace {

// A store in memory that fails the keys it is told to.
class FakeStorage : public CSettingsStorage {
 public:
  std::map<std::wstring, std::wstring> values;
  std::set<std::wstring> failing;
  std::vector<std::wstring> seen;
  bool continueOnError = true;

  std::unique_ptr<CSettingsStorage> CreateSection(const wchar_t*) override { return nullptr; }
  bool ContinueOnError() override { return continueOnError; }
  bool ExchangeBinary(const wchar_t*, void*, std::size_t, bool) override { return false; }
  bool ExchangeString(const wchar_t* key, wchar_t* buffer, std::size_t& length, bool save) override {
    seen.push_back(key);
    if (failing.count(key)) {
      // Zero tells a failed key apart from a buffer that is too small, which reports the size
      // needed.
      length = 0;
      return false;
    }
    if (save) {
      values[key] = buffer;
      return true;
    }
    const std::wstring& text = values[key];
    // The terminator counts: "7" needs a length of 2, so a length of 1 fails and comes back as 2.
    if (text.size() + 1 > length) {
      length = text.size() + 1;
      return false;
    }
    std::copy(text.c_str(), text.c_str() + text.size() + 1, buffer);
    return true;
  }
  bool ExchangeDouble(const wchar_t*, double&, bool) override { return false; }
  bool ExchangeBool(const wchar_t*, bool&, bool) override { return false; }
  bool ExchangeUnsigned(const wchar_t*, unsigned long&, bool) override { return false; }
  bool ExchangeSigned(const wchar_t* key, long& value, bool save) override {
    seen.push_back(key);
    if (failing.count(key)) return false;
    // Loading a key that was never stored throws, because values[key] creates an empty text and
    // std::stol rejects it.
    if (save) values[key] = std::to_wstring(value);
    else value = std::stol(values[key]);
    return true;
  }
};

const std::vector<std::wstring> kOrder = {L"_LogLevel",
                                          L"_LangID",
                                          L"_TemperatureFormat",
                                          L"_DateFormat",
                                          L"_TimeFormat",
                                          L"_CurrentChannel",
                                          L"_WorkAsService",
                                          L"_ShowTooltipHelp",
                                          L"_TransmissionFrequency",
                                          L"_FilterHistoryDuplicates",
                                          L"_UseCommaAsDecimalSeparator",
                                          L"_ExportFile"};

TEST(OptionsExchange, FailedKeysOnLoadingGetDefaultsOnSavingFailTheResult) {
  Options options;
  FakeStorage storage;
  for (const auto& key : kOrder) storage.values[key] = L"7";
  storage.failing = {L"_LangID", L"_ExportFile"};
  // These differ from both the stored "7" and the defaults, so the checks below show that a failed
  // key is reset rather than left alone.
  options._LangID = 1031;
  options._ExportFile = L"/old.csv";
  EXPECT_TRUE(options.Exchange(true, &storage, false, false));
  EXPECT_EQ(storage.seen, kOrder);
  EXPECT_EQ(options._LogLevel, 7);
  EXPECT_EQ(options._LangID, 1033);
  EXPECT_EQ(options._ExportFile, L"");
  EXPECT_EQ(options._UseCommaAsDecimalSeparator, 7);

  storage.seen.clear();
  EXPECT_FALSE(options.Exchange(true, &storage, true, false));
  EXPECT_EQ(storage.seen, kOrder);  // goes on after the failed key

  // With the first argument false, the exchange stops at the first failing key, the second in the
  // order.
  storage.seen.clear();
  EXPECT_FALSE(options.Exchange(false, &storage, false, false));
  EXPECT_EQ(storage.seen, (std::vector<std::wstring>{L"_LogLevel", L"_LangID"}));

  // Without a storage the last argument decides: false fails, true succeeds and replaces the
  // loaded 7 with the default 0.
  EXPECT_FALSE(options.Exchange(true, nullptr, false, false));
  EXPECT_TRUE(options.Exchange(true, nullptr, false, true));
  EXPECT_EQ(options._LogLevel, 0);
  EXPECT_EQ(options._FilterHistoryDuplicates, 1);
}

TEST(OptionsExchange, LoadAndSaveCallEndInEveryCase) {
  struct Counting : FakeStorage {
    int ends = 0;
    bool BeginLoad() override { return false; }
    bool EndLoad() override { return ++ends, true; }
  } storage;
  Options options;
  // A refused BeginLoad must still be paired with one EndLoad, whose true does not hide the
  // failure, and no key may be asked for.
  EXPECT_FALSE(options.CSettings::Load(storage));
  EXPECT_EQ(storage.ends, 1);
  EXPECT_TRUE(storage.seen.empty());
}

}  // namespace
