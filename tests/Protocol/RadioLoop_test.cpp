// The radio loop against the simulated transceiver and stations.
#include <algorithm>
#include <cmath>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "AX5051Registers.h"
#include "RadioLoopFixture.h"
#include "Support/StoreLockHolder.h"

namespace {

// Builds the full text a programming must match, in table order and with the frequency word put
// in. Word 0x38900001 gives W20=38, W21=90, W22=00 and W23=01. Callers compare whole vectors, so a
// missing, extra or reordered step fails.
std::vector<std::string> ExpectedProgramming(std::uint32_t frequencyWord) {
  AX5051RegisterTable table = DefaultAX5051Registers();
  SetFrequencyWord(table, frequencyWord);
  std::vector<std::string> steps;
  char text[16];
  for (const auto& [reg, value] : table) {
    std::snprintf(text, sizeof text, "W%02X=%02X", unsigned{reg}, unsigned{value});
    steps.push_back(text);
  }
  steps.insert(steps.end(), {"X05", "PAA", "S00", "RX"});
  return steps;
}

// The steps of the last programming in the transcript.
std::vector<std::string> LastProgramming(const std::vector<std::string>& steps) {
  // Searches backwards for W08=00, the write that opens a programming. With none in the transcript
  // the result is empty, and with one still under way it is cut short; neither equals a full
  // expected list, so a caller that polls simply goes on waiting.
  auto first = std::find(steps.rbegin(), steps.rend(), "W08=00");
  if (first == steps.rend()) return {};
  // base() of a reverse iterator points one past the element found, so one step back lands on
  // W08=00 itself.
  auto begin = first.base() - 1;
  auto end = begin;
  while (end != steps.end() && (end->front() == 'W' || *end == "X05" || *end == "PAA" || *end == "S00")) ++end;
  if (end != steps.end()) ++end;  // the receive that closes it
  return std::vector<std::string>(begin, end);
}

// Joins registers 0x20 to 0x23 with the highest byte first. Each value is cut to 8 bits before the
// shift, so no higher bits of one register can spill into its neighbours.
std::uint32_t FrequencyRegisters(const kavrixsim::CTransceiverModel& model) {
  return std::uint32_t{static_cast<std::uint8_t>(model.Register(0x20))} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(model.Register(0x21))} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(model.Register(0x22))} << 8 |
         static_cast<std::uint8_t>(model.Register(0x23));
}

}  // namespace

TEST(AX5051Registers, TableAndFrequencyWords) {
  const AX5051RegisterTable table = DefaultAX5051Registers();
  EXPECT_EQ(table.size(), 50u);
  EXPECT_EQ(table.begin()->first, IFMODE);
  EXPECT_EQ(table.rbegin()->first, RXMISC);
  // 905000000 works out to the even word 0x38900000, so a missing correction and a correction of 0
  // both end at 0x38900001.
  EXPECT_EQ(FrequencyWord(905000000.0, std::nullopt), 0x38900001u);
  EXPECT_EQ(FrequencyWord(905000000.0, 0), 0x38900001u);
  EXPECT_EQ(FrequencyWord(868300000.0, std::nullopt), 0x3644CCCDu);
  // An odd sum stays, an even one gets 1 added.
  EXPECT_EQ(FrequencyWord(905000000.0, -1), 0x388FFFFFu);
  // The correction is added before the low bit is settled. 868300000 works out to 0x3644CCCC; less
  // 0x100 that is 0x3644CBCC, which is even and becomes 0x3644CBCD, while plus 3 it is 0x3644CCCF,
  // which is odd and stays.
  EXPECT_EQ(FrequencyWord(868300000.0, -0x100), 0x3644CBCDu);
  EXPECT_EQ(FrequencyWord(868300000.0, 3), 0x3644CCCFu);
}

// Reads the transcript as soon as the present flag is up, so it relies on the loop raising that
// flag only after the programming is complete.
TEST_F(RadioLoopFixture, ProgrammingTranscriptAndIdentity) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }));
  const std::vector<std::string> steps = ProgrammingSteps();
  EXPECT_EQ(LastProgramming(steps), ExpectedProgramming(0x38900001));
  // One write for each of the 50 table entries over the whole transcript, so the table went out
  // exactly once and not in a repeated attempt.
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const std::string& s) { return s[0] == 'W'; }), 50);
  EXPECT_EQ(FrequencyRegisters(model_), 0x38900001u);
  EXPECT_EQ(store_->getTransceiverId(), 0x0101u);
  EXPECT_EQ(store_->getTransceiverSerNo(), L"01020304050257");
  // At least 100 ms between the idle state and the receive that ends the programming.
  std::vector<stationsim::RadioEvent> log = peer_->RadioLog();
  auto idle = std::find_if(log.begin(), log.end(),
                           [](const auto& e) { return e.kind == stationsim::RadioEvent::StateSet && e.state == 0; });
  ASSERT_NE(idle, log.end());
  // The search starts at the idle event, so a receive logged before it cannot be taken for the one
  // that closes the programming.
  auto receive = std::find_if(idle, log.end(), [](const auto& e) { return e.kind == stationsim::RadioEvent::Receive; });
  ASSERT_NE(receive, log.end());
  EXPECT_GE(receive->at - idle->at, 100ms);
  EXPECT_EQ(model_.PreamblePattern(), 0xAA);
}

// Each case changes both the flash correction and the stored frequency while the loop runs, and
// the resulting word shows that both were read again without replugging the transceiver.
TEST_F(RadioLoopFixture, SettingChangeReprogramsWithTheFlashCorrection) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }));
  struct Case {
    std::uint32_t frequency;
    std::int32_t correction;
    std::uint32_t word;
  };
  const Case cases[] = {{868300000, 0, 0x3644CCCD}, {868300000, -0x100, 0x3644CBCD}, {905000000, -1, 0x388FFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.correction);
    // The signed correction is stored as its two's complement bytes, highest first: -0x100 becomes
    // FF FF FF 00.
    const auto u = static_cast<std::uint32_t>(c.correction);
    model_.SetFlash(kavrixsim::Flash::Config, CRadioLoop::FLASH_FREQUENCY_CORRECTION,
                    {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                     static_cast<uint8_t>(u)});
    // Flash is already in place and the old transcript is gone before the settings change, so a
    // match below can only come from a programming that this case caused.
    model_.ClearTranscript();
    CDataStore::TTransceiverSettings settings;
    store_->getTransceiverSettings(settings);
    settings.Frequency = c.frequency;
    store_->setTransceiverSettings(settings);
    const std::vector<std::string> expected = ExpectedProgramming(c.word);
    ASSERT_TRUE(WaitUntil([&] { return LastProgramming(ProgrammingSteps()) == expected; }))
        << ::testing::PrintToString(LastProgramming(ProgrammingSteps()));
    // The loop has to take the flag down no later than the receive that ends the programming,
    // since it is checked right after that receive shows up.
    EXPECT_FALSE(store_->getFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>());
    EXPECT_EQ(FrequencyRegisters(model_), c.word);
  }
}

// Nothing is programmed before the engine is complete, so the first
// programming already has the stored frequency.
TEST_F(RadioLoopFixture, NoProgrammingBeforeTheEngineIsReady) {
  CDataStore::TTransceiverSettings settings;
  store_->getTransceiverSettings(settings);
  settings.Frequency = 868300000;
  store_->setTransceiverSettings(settings);
  // With the change flag down, the stored frequency has to arrive through the first programming
  // and not through a later reaction to a settings change.
  store_->setFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>(false);
  Start(false);
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(model_.Transcript().empty());
  EXPECT_FALSE(loop_->HasTransceiver());
  loop_->SetEngineReady();
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }));
  const std::vector<std::string> steps = ProgrammingSteps();
  // W20=38 is the top byte of the 905000000 word, whereas 868300000 gives W20=36. Its absence from
  // the whole transcript shows that the table's own frequency was never sent first.
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "W20=38"), steps.end());
  EXPECT_EQ(LastProgramming(steps), ExpectedProgramming(0x3644CCCD));
}

// Transceiver settings another process holds when the radio is programmed
// are not the defaults: the radio keeps the frequency it had and is
// programmed with the stored one once the settings can be read.
TEST_F(RadioLoopFixture, SettingsHeldWhileProgrammingAreReadLater) {
  CDataStore::TTransceiverSettings settings;
  store_->getTransceiverSettings(settings);
  settings.Frequency = 868300000;
  store_->setTransceiverSettings(settings);
  store_->setFlag<FLAG_TRANSCEIVER_SETTING_CHANGE>(false);
  {
    // The inner scope keeps the settings lock with the holder until the first programming has been
    // checked. Letting go earlier would allow the loop to read the stored frequency straight away.
    testsupport::StoreLockHolder holder(CDataStore::LOCK_SETTINGS, dir_ / "lock-holder.out");
    ASSERT_TRUE(holder.Holds()) << holder.Said();
    Start();
    ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }, 120s));
    EXPECT_EQ(LastProgramming(ProgrammingSteps()), ExpectedProgramming(0x38900001)) << "the table's frequency";
    EXPECT_EQ(holder.Release(), 0);
  }
  const std::vector<std::string> expected = ExpectedProgramming(0x3644CCCD);
  ASSERT_TRUE(WaitUntil([&] { return LastProgramming(ProgrammingSteps()) == expected; }, 120s))
      << ::testing::PrintToString(LastProgramming(ProgrammingSteps()));
  EXPECT_EQ(FrequencyRegisters(model_), 0x3644CCCDu);
  // Programmed once more, not on every pass.
  model_.ClearTranscript();
  // X05 is part of every programming, so none within two retry periods means the loop has stopped
  // retrying once the settings were read.
  std::this_thread::sleep_for(2 * CRadioLoop::SETTINGS_RETRY);
  const std::vector<std::string> after = ProgrammingSteps();
  EXPECT_EQ(std::find(after.begin(), after.end(), "X05"), after.end());
}

// Follows the present flag down and up again, and expects a full programming after the return, not
// just a reopened device.
TEST_F(RadioLoopFixture, UnpluggingAndPluggingBack) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }));
  model_.SetUnplugged(true);
  // One pass is about 10 ms; give a loaded machine room.
  ASSERT_TRUE(WaitUntil([&] { return !store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }, 1s));
  EXPECT_TRUE(LogHas("A USBDevice funtion returned false!"));
  std::this_thread::sleep_for(1500ms);  // a search or two fail meanwhile
  EXPECT_FALSE(store_->getFlag<FLAG_TRANSCEIVER_PRESENT>());
  // Cleared while still unplugged; doing it after plugging back could wipe the first steps of the
  // new programming.
  model_.ClearTranscript();
  model_.SetUnplugged(false);
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }, 5s));
  EXPECT_EQ(LastProgramming(ProgrammingSteps()), ExpectedProgramming(0x38900001));
}

// The model is unplugged before the thread starts, so the very first search fails and the loop has
// to keep looking on its own.
TEST_F(RadioLoopFixture, NoTransceiverAtStartIsFoundLater) {
  model_.SetUnplugged(true);
  Start();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(store_->getFlag<FLAG_TRANSCEIVER_PRESENT>());
  model_.SetUnplugged(false);
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }, 5s));
  EXPECT_EQ(LastProgramming(ProgrammingSteps()), ExpectedProgramming(0x38900001));
}

// Stop joins the thread, so whatever the loop logs on its way out has been written when the log is
// read. The Stop in TearDown then finds nothing to join.
TEST_F(RadioLoopFixture, InterruptEndsTheThreadWithItsLogLine) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }));
  Stop();
  EXPECT_TRUE(LogHas("terminating WeatherStation communication thread."));
}

// A received frame the transceiver reports longer than 270 bytes is no
// frame and does not start a search for the transceiver.
TEST_F(RadioLoopFixture, OverlongFrameIsDroppedWithoutRecovery) {
  Register(0x010100);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }));
  model_.ClearTranscript();
  // Starts from a valid 7 byte frame of the registered device and pads it with zeros to 280, so
  // its length is what sets it apart from the good frame queued next.
  Bytes overlong = NextActionFrame(0x010100, 0);
  overlong.resize(280, 0);
  model_.QueueReceivedFrame(overlong);
  model_.QueueReceivedFrame(NextActionFrame(0x010100, 0));
  // The overlong frame is first in the queue, so a single reply shows that it got none and that
  // the loop went on to the frame behind it.
  ASSERT_TRUE(WaitUntil([&] { return model_.SentFrames().size() == 1; }));
  EXPECT_EQ(model_.SentFrames()[0].size(), 11u);
  EXPECT_FALSE(LogHas("A USBDevice funtion returned false!"));
  EXPECT_TRUE(store_->getFlag<FLAG_TRANSCEIVER_PRESENT>());
}

// The full registration through the radio: preamble, id, time, configuration.
TEST_F(RadioLoopFixture, RegistrationOverTheAir) {
  stationsim::StationSetup stationSetup;
  stationSetup.awaitRegistration = true;
  stationSetup.config.HistoryInterval() = 2;
  stationSetup.idleFrame = stationsim::IdleFrame::None;
  const std::size_t s = peer_->AddStation(stationSetup);
  store_->setPreambleDuration(300);
  // Generous: a success ends the wait early, and sanitizer builds under a
  // parallel test run can be slow.
  store_->setRegisterWaitTime(25000);
  store_->setCommModeInterval(3);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }));
  // Slots come from the low byte of an id, 0 to 255, so index 256 names none of them. The request
  // is posted only after the transceiver is present.
  SetRequest(CDataStore::REQUEST_FIRST_TIME_CONFIG, CDataStore::STATE_POSTED, 256);
  ASSERT_TRUE(WaitUntil([&] { return store_->getRequestState() == CDataStore::STATE_DONE; }, 30s));
  // The request is done before the acknowledge that completes it on the
  // station's side has gone out.
  EXPECT_TRUE(WaitUntil([&] { return peer_->Station(s).Registered(); }));
  // In a fresh store the new station gets id 0x010100, whose low byte 00 is slot 0, and both the
  // station and the store must agree on it.
  EXPECT_EQ(peer_->Station(s).DeviceId(), 0x010100u);
  unsigned index = 0;
  EXPECT_TRUE(store_->convertDeviceId(0x010100, index));
  EXPECT_EQ(index, 0u);
  // The preamble state was set with the preamble pattern.
  const auto log = peer_->RadioLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& e) {
    return e.kind == stationsim::RadioEvent::StateSet && e.state == CRadioLoop::STATE_PREAMBLE;
  }));
}

// With no station added nobody can answer, so the request has to pass from waiting to timed out by
// itself.
TEST_F(RadioLoopFixture, RegistrationTimesOutWithoutAStation) {
  store_->setPreambleDuration(50);
  store_->setRegisterWaitTime(200);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }));
  SetRequest(CDataStore::REQUEST_FIRST_TIME_CONFIG, CDataStore::STATE_POSTED, 256);
  // This state is passing and is sampled only every 5 ms, so a much shorter register wait time
  // could let it slip by unseen.
  ASSERT_TRUE(WaitUntil([&] { return store_->getRequestState() == CDataStore::STATE_WAIT_REGISTRATION; }, 2s));
  ASSERT_TRUE(WaitUntil([&] { return store_->getRequestState() == CDataStore::STATE_TIMEOUT; }, 2s));
}

TEST_F(RadioLoopFixture, WithdrawnRegistrationEndsThePreambleAtOnce) {
  // Far longer than the test waits, so the loop can reach the receive state in time only by
  // breaking off the preamble.
  store_->setPreambleDuration(20000);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return store_->getFlag<FLAG_TRANSCEIVER_PRESENT>(); }));
  SetRequest(CDataStore::REQUEST_FIRST_TIME_CONFIG, CDataStore::STATE_POSTED, 256);
  ASSERT_TRUE(WaitUntil([&] { return store_->getRequestState() == CDataStore::STATE_SENDING_PREAMBLE; }, 2s));
  EXPECT_EQ(model_.State(), CRadioLoop::STATE_PREAMBLE);
  const auto withdrawn = std::chrono::steady_clock::now();
  // Overwrites the request block under its lock while the loop is in the middle of serving it. The
  // loop must notice this and leave FINISHED standing, not replace it with an outcome of its own.
  SetRequest(CDataStore::REQUEST_NONE, CDataStore::STATE_FINISHED, 256);
  ASSERT_TRUE(WaitUntil([&] { return model_.Receiving(); }, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - withdrawn, 1s);
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_FINISHED);
}

// A registered station delivers its history (with an alarm event) and its
// current data through the loop; both sides agree on the history position.
TEST_F(RadioLoopFixture, StationTrafficReachesTheStore) {
  const boost::posix_time::ptime t0(boost::gregorian::date(2026, 3, 1), boost::posix_time::hours(6));
  stationsim::StationSetup stationSetup;
  stationSetup.deviceId = 0x010103;
  stationSetup.callPeriod = 20ms;
  stationSetup.currentEveryCalls = 2;
  stationSetup.historyFirstIndex = 51195;  // across the ring's end
  for (int r = 0; r < 9; ++r) stationSetup.history.push_back(CHistoryDataSet(t0 + boost::posix_time::minutes(r)));
  stationsim::AlarmEventSetup event;
  event.time = t0 + boost::posix_time::minutes(4);
  event.channel = 1;
  event.alarmFlags.set(1);
  event.temperatureLow = 5.0f;
  // Positions 0 to 4 hold minutes 0 to 4, so the event lands right behind the data set that has
  // the same time. The station now has ten entries: nine data sets and one event.
  stationSetup.history.insert(stationSetup.history.begin() + 5, event);
  stationSetup.current.Temperature[0] = 19.5f;
  const std::size_t s = peer_->AddStation(stationSetup);
  // The low byte of 0x010103 selects slot 3, the index used for every store read below.
  Register(0x010103);
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    // Works on a copy of the station, so both conditions are judged on the same moment even while
    // the radio thread goes on changing the original.
    const stationsim::CSimStation station = peer_->Station(s);
    return station.OutstandingHistory() == 0 && station.Sent().size() > 4;
  }));
  std::vector<CHistoryDataSet> history;
  std::vector<CAlarmEvent> events;
  store_->getHistoryData(history, 3, true);
  store_->getAlarmEventData(events, 3, true);
  ASSERT_EQ(history.size(), 9u);
  ASSERT_EQ(events.size(), 1u);
  // Sorted before the oldest set is looked up, so the check does not depend on the order in which
  // the store returns them.
  std::sort(history.begin(), history.end());
  EXPECT_EQ(history.front().Timestamp(), t0);
  EXPECT_EQ(events[0].Channel(), 1);
  CDataStore::TLastStat stat;
  store_->getLastStat(stat, 3, false);
  // The event takes up a history position too, so the indexes match only if the store counted all
  // ten entries and followed them past the ring's end.
  EXPECT_EQ(stat.LastHistoryIndex, peer_->Station(s).NewestHistoryIndex());
  EXPECT_EQ(stat.OutstandingHistorySets, 0u);
  // Current data travels in frames of its own, which the wait for the history does not cover, so
  // it is polled separately. The tolerance allows for rounding of the float.
  ASSERT_TRUE(WaitUntil([&] {
    CCurrentData current;
    store_->pollCurrentWeather(current, 3);
    return std::abs(current.Temperature[0] - 19.5f) < 0.01f;
  }));
}
