/*
 * Drives the background writer against real files in a temporary folder, with a clock passed in so
 * that times and thread order are repeatable. A test posts records, lets WaitIdle, Stop or the
 * destructor bring the writer's thread up to date, and only then reads the files back. Where the
 * order matters, the clock blocks the thread in the middle of a write, so records posted meanwhile
 * have to queue. Such a gate must be opened before the test waits for the writer, or both sides
 * wait forever.
 */
#include "CurrentDataWriter.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CurrentDataFile.h"
#include "CurrentDataTestSupport.h"
#include "StringUtils.h"
#include "Tracer.h"

using namespace CurrentDataTest;

namespace {

constexpr std::int64_t kNow = 1765886400;

// The indoor temperature is the only thing that varies, so it serves as the mark by which a test
// recognises which record reached the file.
CCurrentData Record(float indoorTemperature) {
  CCurrentData data;
  data.Temperature[0] = indoorTemperature;
  data.Humidity[0] = 40.0f;
  return data;
}

// Returns the text between the quotes after the key, so deg_C="20.0" gives 20.0. A file without
// the key gives an empty string, which fails the comparison instead of throwing.
std::string IndoorCelsius(const std::filesystem::path& file) {
  const std::string text = ReadFile(file);
  const std::string key = "[temperature_channel_0]\r\ndeg_C=\"";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + key.size();
  return text.substr(begin, text.find('"', begin) - begin);
}

// A clock that holds the writer inside its first write until released.
class GateClock {
 public:
  // The call is counted before it blocks, which lets WaitForCall return while the writer is still
  // held. Once the gate is open it stays open, and later calls pass straight through.
  std::int64_t operator()() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    ++m_Calls;
    m_Changed.notify_all();
    // Waiting releases the mutex; otherwise WaitForCall, Open and Calls could not get in while the
    // writer is held.
    m_Changed.wait(lock, [this] { return m_Open; });
    return kNow;
  }
  void WaitForCall() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Calls > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Open = true;
    m_Changed.notify_all();
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Calls;
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  int m_Calls = 0;
  bool m_Open = false;
};

class CurrentDataWriterTest : public ::testing::Test {
 protected:
  std::wstring Base() const { return PathToWide(m_Dir.Path() / "Veldrane.dat"); }
  // File names count stations from 1 while Post counts from 0: Post(0, ...) ends up in
  // Veldrane.dat1, and device id 0x4203 with low byte 3 in Veldrane.dat4.
  std::filesystem::path File(unsigned station) const {
    return m_Dir.Path() / ("Veldrane.dat" + std::to_string(station));
  }
  TempDir m_Dir;
};

TEST_F(CurrentDataWriterTest, PostedRecordIsWrittenWithTheClocksTime) {
  CCurrentDataWriter writer([] { return kNow; });
  ASSERT_TRUE(writer.Post(0x4203, Base(), Record(21.5f)));  // a device id: its low byte counts
  writer.WaitIdle();
  EXPECT_EQ(ReadFile(File(4)), MakeCurrentDataFile(Record(21.5f), kNow).Text());
  EXPECT_EQ(EntryCount(m_Dir.Path()), 1u);
}

TEST_F(CurrentDataWriterTest, NewerRecordReplacesTheWaitingOneOfTheSameStation) {
  GateClock gate;
  CCurrentDataWriter writer([&gate] { return gate(); });
  ASSERT_TRUE(writer.Post(0, Base(), Record(1.0f)));
  gate.WaitForCall();  // the writer is inside station 1's first write
  for (int i = 2; i <= 20; ++i) ASSERT_TRUE(writer.Post(0, Base(), Record(static_cast<float>(i))));
  ASSERT_TRUE(writer.Post(1, Base(), Record(-3.0f)));
  gate.Open();
  writer.WaitIdle();
  EXPECT_EQ(gate.Calls(), 3);  // the first record, the newest of station 1, station 2
  EXPECT_EQ(IndoorCelsius(File(1)), "20.0");
  EXPECT_EQ(IndoorCelsius(File(2)), "-3.0");
  EXPECT_EQ(EntryCount(m_Dir.Path()), 2u);
}

TEST_F(CurrentDataWriterTest, StopWritesWhatWaitsAndRefusesLaterPosts) {
  GateClock gate;
  CCurrentDataWriter writer([&gate] { return gate(); });
  ASSERT_TRUE(writer.Post(0, Base(), Record(1.0f)));
  gate.WaitForCall();
  ASSERT_TRUE(writer.Post(0, Base(), Record(2.0f)));
  ASSERT_TRUE(writer.Post(5, Base(), Record(6.0f)));
  // Stop needs its own thread because the writer is still held at the gate, and this thread must
  // stay free to open it.
  std::thread stopper([&writer] { writer.Stop(); });
  // Stop is under way when Post starts failing.
  while (writer.Post(7, Base(), Record(8.0f))) std::this_thread::yield();
  // Opening only after a post was refused proves that the records 2.0 and 6.0 were still waiting
  // when the stop began.
  gate.Open();
  stopper.join();
  writer.Stop();  // a second call returns at once
  EXPECT_EQ(IndoorCelsius(File(1)), "2.0");
  EXPECT_EQ(IndoorCelsius(File(6)), "6.0");
  EXPECT_FALSE(writer.Post(0, Base(), Record(9.0f)));
  writer.WaitIdle();
  EXPECT_EQ(IndoorCelsius(File(1)), "2.0");
}

TEST_F(CurrentDataWriterTest, ManyThreadsPostingForManyStationsEndWithTheLastRecordOfEach) {
  constexpr unsigned kStations = 16;
  constexpr int kRounds = 50;
  {
    CCurrentDataWriter writer;
    std::vector<std::thread> posters;
    // Each station has exactly one posting thread, so its records arrive in the order 1 to 50 and
    // the last one is certain. Two posters for one station would leave the final value to chance.
    for (unsigned s = 0; s < kStations; ++s)
      posters.emplace_back([&writer, this, s] {
        for (int r = 1; r <= kRounds; ++r) writer.Post(s, Base(), Record(static_cast<float>(r)));
      });
    for (auto& t : posters) t.join();
  }  // the destructor writes what waits and joins the thread
  for (unsigned s = 1; s <= kStations; ++s) EXPECT_EQ(IndoorCelsius(File(s)), "50.0") << s;
  EXPECT_EQ(EntryCount(m_Dir.Path()), kStations);  // no temporary file left
}

TEST_F(CurrentDataWriterTest, FailuresAreLoggedOnceUntilTheFileIsWrittenAgain) {
  TempDir logDir;
  Tracer::Instance().SetFile(logDir.Path() / "service.log");
  Tracer::Instance().SetLevel(Tracer::LEVEL_INFO);
  {
    CCurrentDataWriter writer([] { return kNow; });
    for (int i = 0; i < 3; ++i) {
      writer.Post(0, L"relative/Veldrane.dat", Record(1.0f));
      // Waiting after every post makes each one a separate failed write; without it a newer record
      // could replace the waiting one and fewer failures would happen.
      writer.WaitIdle();
    }
    writer.Post(0, Base(), Record(1.0f));
    writer.WaitIdle();
    writer.Post(0, L"relative/Veldrane.dat", Record(1.0f));
    writer.WaitIdle();
  }
  // The tracer is shared by the whole process, so it is detached from the log file before the
  // folder's scope ends.
  Tracer::Instance().SetLevel(0);
  Tracer::Instance().SetFile(std::filesystem::path());
  const std::string log = ReadFile(logDir.Path() / "service.log");
  std::size_t failures = 0;
  for (std::size_t at = log.find("cannot write current data file 1"); at != std::string::npos;
       at = log.find("cannot write current data file 1", at + 1))
    ++failures;
  // Three failures in a row give one line, the good write ends that run, and the failure after it
  // gives the second line.
  EXPECT_EQ(failures, 2u) << log;
  EXPECT_NE(log.find("current data file 1 written again"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(File(1)));
}

}  // namespace
