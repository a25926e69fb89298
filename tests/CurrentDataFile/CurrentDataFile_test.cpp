/*
 * Checks the file that publishes the current readings: its text, its name, how it replaces the
 * previous one, and the probe that tells whether its folder can be used. The text is produced in
 * two ways, through a CDataFile and in one pass, and the first is the yardstick for the second. A
 * write goes to a fresh temporary file that is renamed over the target, so readers see whole
 * frames and a failed write leaves the old file in place. The tests for paths plant links, pipes
 * and folders to show what the writer refuses or leaves alone.
 */
#include "CurrentDataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BcdCodec.h"
#include "CurrentDataTestSupport.h"
#include "Platform/ClassicNumbers.h"
#include "Support/FaultyFileCalls.h"

using namespace CurrentDataTest;

namespace {

constexpr std::int64_t kNow = 1765886400;  // 2025-12-16 12:00:00 UTC

CCurrentData SampleRecord() {
  CCurrentData data;  // every channel starts at the no-value markers
  // Channel 0 has both values and so a dew point, channel 1 an overflowing humidity, channel 2
  // only a humidity and channel 3 only an overflowing temperature. The alarm bit is 4 * channel +
  // kind, with kind 0 for temperature high and 3 for humidity low: channel 8 gives 4 * 8 + 3 = 35.
  data.Temperature[0] = 20.0f;
  data.Humidity[0] = 50.0f;
  data.Temperature[1] = -5.25f;
  data.Humidity[1] = 121.0f;
  data.Humidity[2] = 45.0f;
  data.Temperature[3] = 136.0f;
  data.AlarmRingingFlags.set(0);   // channel 0, temperature high
  data.AlarmRingingFlags.set(7);   // channel 1, humidity low
  data.AlarmRingingFlags.set(35);  // channel 8, humidity low
  return data;
}

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

TEST(CurrentDataFileContent, StartsWithHeaderTimeAndChannelZero) {
  const std::string text = MakeCurrentDataFile(SampleRecord(), kNow).Text();
  // The expected text stops at the heading of the dew point. Its value is calculated through
  // powers and logarithms and is checked with a tolerance in another test.
  const std::string start =
      "\r\n[header]\r\nprogramm_name=Veldrane Pro\r\nprogramm_version=1.0\r\nfile_format_version=1.0\r\n"
      "\r\n[time]\r\nlast_actualisation=\"1765886400\"\r\n"
      "\r\n[temperature_channel_0]\r\ndeg_C=\"20.0\"\r\ndeg_F=\"68.0\"\r\n"
      "\r\n[humidity_channel_0]\r\npercent=\"50\"\r\n"
      "\r\n[dewpoint_channel_0]\r\n";
  ASSERT_EQ(text.substr(0, start.size()), start);
  const std::string alarms0 =
      "\r\n[alarm_channel_0]\r\nTemperature_HIGH=\"On\"\r\nTemperature_LOW=\"Off\"\r\n"
      "Humidity_HIGH=\"Off\"\r\nHumidity_LOW=\"Off\"\r\n\r\n[temperature_channel_1]\r\n";
  EXPECT_NE(text.find(alarms0), std::string::npos);
  const std::string end =
      "\r\n[alarm_channel_8]\r\nTemperature_HIGH=\"Off\"\r\nTemperature_LOW=\"Off\"\r\n"
      "Humidity_HIGH=\"Off\"\r\nHumidity_LOW=\"On\"\r\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // No bare line feeds.
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    ASSERT_EQ(text[i - 1], '\r') << i;
}

TEST(CurrentDataFileContent, EveryChannelHasNineKeysInFourSections) {
  CDataFile file = MakeCurrentDataFile(SampleRecord(), kNow);
  EXPECT_EQ(file.SectionCount(), 1 + 2 + 9 * 4);
  // Three header keys, one time and nine keys for each of nine channels: 3 + 1 + 81 = 85.
  EXPECT_EQ(file.KeyCount(), 3 + 1 + 9 * (2 + 1 + 2 + 4));
  for (int c = 0; c < 9; ++c) {
    const std::string n = std::to_string(c);
    EXPECT_EQ(file.FindSection("temperature_channel_" + n)->Keys.size(), 2u);
    EXPECT_EQ(file.FindSection("humidity_channel_" + n)->Keys.size(), 1u);
    EXPECT_EQ(file.FindSection("dewpoint_channel_" + n)->Keys.size(), 2u);
    EXPECT_EQ(file.FindSection("alarm_channel_" + n)->Keys.size(), 4u);
  }
}

TEST(CurrentDataFileContent, ValueTextsAndMarkers) {
  CDataFile file = MakeCurrentDataFile(SampleRecord(), kNow);
  // The dew point rows show the precedence of the markers: an overflowing humidity beside a real
  // temperature gives OFL, but on channel 3 the missing humidity wins over the overflowing
  // temperature and gives "---". An overflow by itself switches no alarm on.
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"temperature_channel_1", "deg_C", "-5.2"},  // exact -5.25: round half to even
      {"temperature_channel_1", "deg_F", "22.6"}, {"humidity_channel_1", "percent", "OFL"},
      {"dewpoint_channel_1", "deg_C", "OFL"},     {"dewpoint_channel_1", "deg_F", "OFL"},
      {"alarm_channel_1", "Humidity_LOW", "On"},  {"temperature_channel_2", "deg_C", "---"},
      {"temperature_channel_2", "deg_F", "---"},  {"humidity_channel_2", "percent", "45"},
      {"dewpoint_channel_2", "deg_C", "---"},     {"temperature_channel_3", "deg_C", "OFL"},
      {"temperature_channel_3", "deg_F", "OFL"},  {"humidity_channel_3", "percent", "---"},
      {"dewpoint_channel_3", "deg_F", "---"},     {"alarm_channel_3", "Temperature_HIGH", "Off"},
  };
  // GetValue returns the text with its quotation marks, so the expected one is quoted too.
  for (const auto& c : cases) EXPECT_EQ(file.GetValue(c.key, c.section), Quoted(c.value)) << c.section << " " << c.key;

  // 20 degrees at 50 percent: a dew point of about 9.3 degrees (48.7 F).
  const std::string dew = file.GetValue("deg_C", "dewpoint_channel_0");
  // Three characters and two quotation marks. The length must hold before substr(1, 3) is cut out
  // as the number.
  ASSERT_EQ(dew.size(), 5u) << dew;
  EXPECT_NEAR(*Platform::ParseDoubleClassic(dew.substr(1, 3)), 9.3, 0.15);
  const std::string dewF = file.GetValue("deg_F", "dewpoint_channel_0");
  EXPECT_NEAR(*Platform::ParseDoubleClassic(dewF.substr(1, dewF.size() - 2)), 48.7, 0.25);
}

TEST(CurrentDataFileContent, NumbersStayClassicUnderAGermanLocale) {
  GermanLocale german;
  if (!german.Active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  CCurrentData data = SampleRecord();
  data.Temperature[4] = -1234.5f;  // not a station value, but shows thousands separators
  // Thirteen digits would show grouping, and they do not fit into 32 bits.
  const std::string text = MakeCurrentDataFile(data, 1234567890123).Text();
  EXPECT_NE(text.find("deg_C=\"20.0\""), std::string::npos);
  EXPECT_NE(text.find("deg_C=\"-1234.5\""), std::string::npos);
  EXPECT_NE(text.find("last_actualisation=\"1234567890123\""), std::string::npos);
  EXPECT_EQ(text.find(','), std::string::npos);
}

// Frames whose texts the one-pass text must give byte for byte as the data
// file does: markers in every combination, sensors missing, rounding edges,
// min/max values with their times (not written), every alarm pattern.
std::vector<std::pair<CCurrentData, std::int64_t>> TextCases() {
  // The order of the cases matters: ReadersSeeOnlyWholeFrames picks some by index. New cases
  // belong at the end unless that list is adapted.
  std::vector<std::pair<CCurrentData, std::int64_t>> cases;
  cases.emplace_back(CCurrentData(), kNow);  // no sensor at all
  cases.emplace_back(SampleRecord(), kNow);
  cases.emplace_back(SampleRecord(), 0);
  cases.emplace_back(SampleRecord(), -1);
  cases.emplace_back(SampleRecord(), std::numeric_limits<std::int64_t>::max());
  // The smallest value has no positive counterpart in 64 bits, so code that negates it before
  // printing digits would fail here.
  cases.emplace_back(SampleRecord(), std::numeric_limits<std::int64_t>::min());

  CCurrentData markers;  // each marker against each other and a value
  const float temperatures[] = {kTemperatureNoValue, kTemperatureOverflow, 21.3f};
  const float humidities[] = {kHumidityNoValue, kHumidityOverflow, 55.0f};
  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    // Remainder and quotient by 3 give each of the nine pairs once. Channel 5, for example, gets
    // 21.3 degrees (5 % 3 = 2) and the humidity overflow (5 / 3 = 1).
    markers.Temperature[c] = temperatures[c % 3];
    markers.Humidity[c] = humidities[c / 3];
  }
  cases.emplace_back(markers, kNow);

  CCurrentData edges;  // halves, negative zero, extremes of the range and beyond
  // -0.04 has a sign but rounds to zero, and 81.0 lies next to the no-value marker without being
  // it. In the next list, 0.5 and 1.5 are exact halves, and 120.9 is just below the overflow
  // marker.
  const float edgeTemperatures[] = {-0.04f, 0.05f, -0.05f, 99.95f, -40.0f, 59.9f, -1234.5f, 1e30f, 81.0f};
  const float edgeHumidities[] = {0.5f, 1.5f, 99.5f, 10.0f, 9.9f, 100.0f, 1.0f, 120.9f, 0.0f};
  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    edges.Temperature[c] = edgeTemperatures[c];
    edges.Humidity[c] = edgeHumidities[c];
  }
  cases.emplace_back(edges, kNow);

  CCurrentData minMax = SampleRecord();
  const COleDateTime when(2025, 12, 16, 11, 59, 58);
  for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
    minMax.TemperatureMinMax(c).Min.Set(-12.5f, false, false, when);
    minMax.TemperatureMinMax(c).Max.Set(kTemperatureOverflow, false, true, when);
    minMax.HumidityMinMax(c).Max.Set(97.0f, false, false, when);
  }
  minMax.AlarmRingingFlags.set();
  cases.emplace_back(minMax, kNow);

  std::mt19937 random(20251216);  // fixed: the same frames every run
  // The generator's sequence is fixed by the standard, but these distributions are not, so another
  // standard library may draw other frames from the same seed.
  std::uniform_real_distribution<float> temperature(-60.0f, 90.0f), humidity(0.0f, 105.0f);
  std::uniform_int_distribution<int> pick(0, 5);
  for (int n = 0; n < 200; ++n) {
    CCurrentData data;
    for (unsigned c = 0; c < CCurrentData::DATA_SIZE; ++c) {
      const int t = pick(random), h = pick(random);
      // One draw in six gives each marker, and the other four give a measured value.
      data.Temperature[c] = t == 0 ? kTemperatureNoValue : t == 1 ? kTemperatureOverflow : temperature(random);
      data.Humidity[c] = h == 0 ? kHumidityNoValue : h == 1 ? kHumidityOverflow : humidity(random);
      // Each alarm bit is on in about one case of six, independently of the readings.
      for (unsigned k = 0; k < 4; ++k) data.AlarmRingingFlags.set(4 * c + k, pick(random) == 0);
    }
    cases.emplace_back(data, 1700000000 + n);
  }
  return cases;
}

TEST(CurrentDataFileContent, OnePassTextIsTheDataFilesTextByteForByte) {
  const auto cases = TextCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [data, now] = cases[i];
    ASSERT_EQ(CurrentDataText(data, now), MakeCurrentDataFile(data, now).Text()) << "case " << i;
  }
  // And so under a locale whose decimal point is a comma.
  GermanLocale german;
  // Returns without a skip, since the comparison in the normal locale has already been made.
  if (!german.Active()) return;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [data, now] = cases[i];
    ASSERT_EQ(CurrentDataText(data, now), MakeCurrentDataFile(data, now).Text()) << "German, case " << i;
  }
}

TEST(CurrentDataFilePath, StationNumberIsTheLowByteOfTheDeviceIdPlusOne) {
  EXPECT_EQ(CurrentDataFilePath("/data/Veldrane.dat", 0), "/data/Veldrane.dat1");
  // The sum is taken in a wider type than a byte, so 0xFF gives 256 and not 0.
  EXPECT_EQ(CurrentDataFilePath("/data/Veldrane.dat", 0xFF), "/data/Veldrane.dat256");
  // Only the low byte 0x07 counts, and 7 + 1 = 8.
  EXPECT_EQ(CurrentDataFilePath("/data/Veldrane.dat", 0x12307), "/data/Veldrane.dat8");
  EXPECT_EQ(QuoteValue(""), "\"\"");
}

class CurrentDataFileWrite : public ::testing::Test {
 protected:
  // This path itself is never written. The station number is appended to it, so index 0 ends up in
  // "Veldrane.dat1".
  std::filesystem::path Base() const { return m_Dir.Path() / "Veldrane.dat"; }
  std::filesystem::path Name(const char* suffix) const { return m_Dir.Path() / (std::string("Veldrane.dat") + suffix); }
  bool Write(const CCurrentData& data, unsigned index = 0) {
    // Keeps the message of an earlier call from being taken for one of this call.
    m_Error.clear();
    return WriteCurrentDataFile(Base(), index, data, kNow, m_Error);
  }
  TempDir m_Dir;
  std::string m_Error;
};

TEST_F(CurrentDataFileWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(Write(SampleRecord(), 0)) << m_Error;
  EXPECT_EQ(ReadFile(Name("1")), MakeCurrentDataFile(SampleRecord(), kNow).Text());

  // A reader holding the old file keeps its content; new readers see the new one.
  const int reader = ::open(Name("1").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  CCurrentData changed = SampleRecord();
  changed.Temperature[0] = 21.0f;
  // Every write takes a fresh temporary: a file of the old fixed name is
  // someone else's business.
  WriteFile(Name("1.tmp"), "not ours");
  ASSERT_TRUE(Write(changed, 0)) << m_Error;
  char first[64] = {};
  // One byte is left as the terminating zero for the string built below.
  ASSERT_GT(::pread(reader, first, sizeof first - 1, 0), 0);
  ::close(reader);
  EXPECT_EQ(std::string(first).substr(0, 10), "\r\n[header]");
  EXPECT_NE(ReadFile(Name("1")).find("deg_C=\"21.0\""), std::string::npos);
  EXPECT_EQ(ReadFile(Name("1.tmp")), "not ours");
  // The target and the planted file, so the writer's own temporary is gone.
  EXPECT_EQ(EntryCount(m_Dir.Path()), 2u);
}

TEST_F(CurrentDataFileWrite, WritesTheDataFilesBytes) {
  const auto cases = TextCases();
  // Every seventh of the 209 cases, which makes 30 real writes. The texts themselves are compared
  // in full above.
  for (std::size_t i = 0; i < cases.size(); i += 7) {
    const auto& [data, now] = cases[i];
    ASSERT_TRUE(WriteCurrentDataFile(Base(), 0, data, now, m_Error)) << m_Error;
    ASSERT_EQ(ReadFile(Name("1")), MakeCurrentDataFile(data, now).Text()) << "case " << i;
  }
}

// Frames of different lengths written one after the other while another
// thread keeps opening and reading the file: every read is one of the
// frames whole, and once there the file is never missing.
TEST_F(CurrentDataFileWrite, ReadersSeeOnlyWholeFrames) {
  const auto cases = TextCases();
  std::vector<CCurrentData> frames;
  std::set<std::string> texts;
  // Cases 2 to 5 differ from case 1 only in their time. Written with kNow here they would be the
  // same text, and the check for distinct texts below would fail.
  for (std::size_t i : {0, 1, 6, 7, 8, 9, 10, 11}) {
    frames.push_back(cases[i].first);
    texts.insert(MakeCurrentDataFile(cases[i].first, kNow).Text());
  }
  ASSERT_EQ(texts.size(), frames.size());
  {
    std::set<std::size_t> lengths;
    for (const std::string& t : texts) lengths.insert(t.size());
    ASSERT_GT(lengths.size(), 4u);  // a part of one would show
  }

  constexpr int kMinFrames = 300;
  constexpr int kMinReads = 300;
  std::atomic<int> reads{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  // Needs no lock: the main thread reads it only after the join.
  std::string readerFailure;  // the reader's until joined
  std::thread reader([&] {
    bool seen = false;
    while (!stop.load()) {
      const int fd = ::open(Name("1").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        // A missing file is accepted only until the first successful read. Later it would mean
        // that the target was removed before the new one took its place.
        if (errno == ENOENT && !seen) continue;
        readerFailure = std::string("cannot open: ") + std::strerror(errno);
        failed = true;
        return;
      }
      std::string text;
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
      ::close(fd);
      // The text must equal one frame completely, so a mixture of two frames or a cut-off end is
      // reported.
      if (n < 0 || texts.count(text) == 0) {
        readerFailure = "read " + std::to_string(text.size()) + " bytes that are no whole frame";
        failed = true;
        return;
      }
      seen = true;
      ++reads;
    }
  });
  // Frames go on until the reader has had its reads, however the two are scheduled.
  for (int n = 0; (n < kMinFrames || reads.load() < kMinReads) && !failed.load(); ++n) {
    std::string error;
    if (!WriteCurrentDataFile(Base(), 0, frames[n % frames.size()], kNow, error)) {
      ADD_FAILURE() << error;
      break;
    }
  }
  // Reached after a write error as well, since the loop is left with break. Without the flag the
  // reader would run on and the join would wait forever.
  stop = true;
  reader.join();
  EXPECT_EQ(readerFailure, "");
  EXPECT_EQ(EntryCount(m_Dir.Path()), 1u);
}

TEST_F(CurrentDataFileWrite, RefusesPathsThatAreNotAbsolute) {
  EXPECT_FALSE(WriteCurrentDataFile("Veldrane.dat", 0, SampleRecord(), kNow, m_Error));
  EXPECT_NE(m_Error.find("absolute"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("Veldrane.dat1"));
  // An empty path is not absolute either.
  EXPECT_FALSE(WriteCurrentDataFile("", 0, SampleRecord(), kNow, m_Error));
}

TEST_F(CurrentDataFileWrite, FollowsNoLinksAndRemovesNothingButRegularFiles) {
  WriteFile(m_Dir.Path() / "victim", "precious");

  // A link and a pipe at the old fixed temporary names: passed over.
  std::filesystem::create_symlink(m_Dir.Path() / "victim", Name("1.tmp"));
  EXPECT_TRUE(Write(SampleRecord(), 0)) << m_Error;
  EXPECT_TRUE(std::filesystem::is_symlink(Name("1.tmp")));
  ASSERT_EQ(::mkfifo(Name("4.tmp").c_str(), 0666), 0);
  EXPECT_TRUE(Write(SampleRecord(), 3)) << m_Error;
  EXPECT_TRUE(std::filesystem::is_fifo(Name("4.tmp")));

  // A link at the target name stays a link, and the target is untouched.
  std::filesystem::create_symlink(m_Dir.Path() / "victim", Name("2"));
  EXPECT_FALSE(Write(SampleRecord(), 1));
  // The message names the target, not the file the link leads to.
  EXPECT_EQ(m_Error, "not a regular file: \"" + Name("2").string() + "\"");
  EXPECT_TRUE(std::filesystem::is_symlink(Name("2")));

  // A folder and a pipe at the target name.
  std::filesystem::create_directory(Name("3"));
  // A folder with content makes it visible if the writer tried to clear the name by removing what
  // is there.
  WriteFile(Name("3") / "inside", "x");
  EXPECT_FALSE(Write(SampleRecord(), 2));
  EXPECT_TRUE(std::filesystem::exists(Name("3") / "inside"));
  ASSERT_EQ(::mkfifo(Name("5").c_str(), 0666), 0);
  // Opening a pipe to write normally waits for a reader, so a writer that skipped the type check
  // could hang here.
  EXPECT_FALSE(Write(SampleRecord(), 4));
  EXPECT_TRUE(std::filesystem::is_fifo(Name("5")));
  EXPECT_EQ(ReadFile(m_Dir.Path() / "victim"), "precious");
  // Nothing but the two files written and what was planted.
  EXPECT_EQ(EntryCount(m_Dir.Path()), 8u);
}

// The path comes from the store, where desktop users can write it: the
// folder it names is used only when nobody but root and the service's own
// account can rearrange it, and never through a link at its own name. The
// write probe answers alike.
TEST_F(CurrentDataFileWrite, OnlyAFolderNoOtherUserCanRearrangeIsWritten) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;          // -1: this account
    bool link;            // the path names a link to the folder
    const char* refusal;  // nullptr: written
  };
  const uid_t self = static_cast<uid_t>(-1);
  // In a folder open to everyone, the sticky bit lets only the owner of an entry, the owner of the
  // folder or root rename or delete it, hence the two different answers. The last folder has the
  // bit too, so its refusal can come only from the owner.
  const Case cases[] = {
      {"a plain folder", 0755, self, false, nullptr},
      {"writable by its group", 02770, self, false, nullptr},
      {"writable by everyone, sticky", 01777, self, false, nullptr},
      {"writable by everyone, not sticky", 0777, self, false, "has no sticky bit"},
      {"a link to a plain folder", 0755, self, true, "is a link"},
      {"another user's folder", 0777 | S_ISVTX, 65534, false, "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != self && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder to another user\n", c.name);
      continue;
    }
    const std::filesystem::path real = m_Dir.Path() / (std::string(c.name) + " folder");
    std::filesystem::create_directory(real);
    // Set separately, because the mode of a newly created folder is reduced by the umask.
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    if (c.owner != self) {
      ASSERT_EQ(::chown(real.c_str(), c.owner, c.owner), 0);
    }
    std::filesystem::path folder = real;
    if (c.link) {
      folder = m_Dir.Path() / c.name;
      std::filesystem::create_directory_symlink(real, folder);
    }
    std::string error;
    const bool written = WriteCurrentDataFile(folder / "Veldrane.dat", 0, SampleRecord(), kNow, error);
    EXPECT_EQ(ProbeCurrentDataFolder(folder / "Veldrane.dat"), written);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(written) << error;
      EXPECT_EQ(EntryCount(real), 1u);
    } else {
      EXPECT_FALSE(written);
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      // The message has to show the path as it was given, which for a link is the link itself.
      EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
      // Counted after both the write and the probe.
      EXPECT_EQ(EntryCount(real), 0u) << "nothing written, nothing probed";
    }
  }
}

// Rewritten on every frame: replaced by one rename, never flushed to disk.
// A data file saved on its own still is.
TEST_F(CurrentDataFileWrite, AFrameIsNeverFlushedToDiskButASavedDataFileIs) {
  using Step = Platform::AtomicStep;
  testsupport::FaultyFileCalls calls;
  ASSERT_TRUE(Write(SampleRecord(), 0)) << m_Error;
  EXPECT_EQ(calls.Count(Step::Rename), 1);
  EXPECT_EQ(calls.Count(Step::SyncFile), 0);
  EXPECT_EQ(calls.Count(Step::SyncFolder), 0);

  // A failed rename is reported by its step; the old file stays.
  const std::string old = ReadFile(Name("1"));
  // Renames are counted from the start of the test. The first was the successful write above, so
  // number 2 is the next one.
  calls.Fail(Step::Rename, 2, EXDEV);
  CCurrentData changed = SampleRecord();
  changed.Temperature[0] = 30.0f;
  EXPECT_FALSE(Write(changed, 0));
  EXPECT_EQ(m_Error, "cannot rename to \"" + Name("1").string() + "\": " + std::strerror(EXDEV));
  EXPECT_EQ(ReadFile(Name("1")), old);
  // The temporary file is removed after the failed rename as well.
  EXPECT_EQ(EntryCount(m_Dir.Path()), 1u);

  CDataFile file;
  file.AddValue("k", "v", "", "s");
  file.SetFileName(Name(".ini").string());
  ASSERT_TRUE(file.Save());
  // The two frames above added nothing to this count, so the 1 comes from Save alone.
  EXPECT_EQ(calls.Count(Step::SyncFile), 1);
  EXPECT_EQ(calls.Count(Step::SyncFolder), 1);
}

TEST_F(CurrentDataFileWrite, UnwritableFolderFailsAndKeepsTheOldFile) {
  ASSERT_TRUE(Write(SampleRecord(), 0));
  const std::string old = ReadFile(Name("1"));
  ::chmod(m_Dir.Path().c_str(), 0555);
  CCurrentData changed = SampleRecord();
  changed.Temperature[0] = 30.0f;
  // Root ignores the permission bits, so the write runs without those rights. The lambda also
  // returns true when the message is a different one, so the single false below proves both the
  // refusal and its reason.
  const bool written = Unprivileged([&] {
    std::string error;
    return WriteCurrentDataFile(Base(), 0, changed, kNow, error) || error.find("cannot create") == std::string::npos;
  });
  ::chmod(m_Dir.Path().c_str(), 0700);
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(Name("1")), old);
  EXPECT_EQ(EntryCount(m_Dir.Path()), 1u);
}

// Shares the folder and the name helpers and only gives the probe tests a name of their own.
class CurrentDataProbe : public CurrentDataFileWrite {};

TEST_F(CurrentDataProbe, WritableFolderAnswersTrueAndLeavesNothing) {
  EXPECT_TRUE(ProbeCurrentDataFolder(Base()));
  // The probe has to create something to find out, and must remove it again.
  EXPECT_EQ(EntryCount(m_Dir.Path()), 0u);
}

TEST_F(CurrentDataProbe, ExistingProbeNameIsNeverTouched) {
  WriteFile(Name(".tst"), "user's own file");
  // The taken name does not decide the answer: the folder is writable, so the probe says true
  // without using or changing that file.
  EXPECT_TRUE(ProbeCurrentDataFolder(Base()));
  EXPECT_EQ(ReadFile(Name(".tst")), "user's own file");
  EXPECT_EQ(EntryCount(m_Dir.Path()), 1u);

  std::filesystem::remove(Name(".tst"));
  WriteFile(m_Dir.Path() / "victim", "precious");
  std::filesystem::create_symlink(m_Dir.Path() / "victim", Name(".tst"));
  // Opening the name through the link could create or empty the victim, so its content is checked
  // below.
  EXPECT_TRUE(ProbeCurrentDataFolder(Base()));
  EXPECT_TRUE(std::filesystem::is_symlink(Name(".tst")));
  EXPECT_EQ(ReadFile(m_Dir.Path() / "victim"), "precious");
  EXPECT_EQ(EntryCount(m_Dir.Path()), 2u);
}

TEST_F(CurrentDataProbe, UnwritableMissingOrRelativePlacesAnswerFalse) {
  EXPECT_FALSE(ProbeCurrentDataFolder(m_Dir.Path() / "missing" / "Veldrane.dat"));
  EXPECT_FALSE(ProbeCurrentDataFolder("Veldrane.dat"));
  // A relative path would be resolved against the working directory, so that is where a stray
  // probe file would appear.
  EXPECT_FALSE(std::filesystem::exists("Veldrane.dat.tst"));

  ::chmod(m_Dir.Path().c_str(), 0555);
  EXPECT_FALSE(Unprivileged([&] { return ProbeCurrentDataFolder(Base()); }));
  ::chmod(m_Dir.Path().c_str(), 0700);
  EXPECT_EQ(EntryCount(m_Dir.Path()), 0u);

  // The fallback for a taken probe name must not answer true either.
  WriteFile(Name(".tst"), "user's own file");
  ::chmod(Name(".tst").c_str(), 0644);
  ::chmod(m_Dir.Path().c_str(), 0555);
  // The existing file says nothing about whether new ones can be created, and the folder does not
  // allow that here.
  EXPECT_FALSE(Unprivileged([&] { return ProbeCurrentDataFolder(Base()); }));
  ::chmod(m_Dir.Path().c_str(), 0700);
  EXPECT_EQ(ReadFile(Name(".tst")), "user's own file");
  EXPECT_EQ(EntryCount(m_Dir.Path()), 1u);
}

}  // namespace
