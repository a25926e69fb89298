// The simulated stations against a minimal service loop over the real
// transceiver library and the simulator socket.
#include <gtest/gtest.h>

#include <deque>

#include "AlarmEvent.h"
#include "BcdCodec.h"
#include "CurrentData.h"
#include "DeviceConfig.h"
#include "HistoryDataSet.h"
#include "StationSimFixture.h"

#include <boost/date_time/posix_time/time_parsers.hpp>

using namespace stationsim;
using radio::FrameType;
using radio::RequestCode;
namespace pt = boost::posix_time;

namespace {

// Keeps the order of the frames, so a whole exchange can be compared with one expected list.
std::vector<FrameKind> Kinds(const std::vector<SentFrame>& frames) {
  std::vector<FrameKind> kinds;
  for (const auto& f : frames) kinds.push_back(f.kind);
  return kinds;
}

std::vector<ReplyKind> Kinds(const std::vector<ReceivedReply>& replies) {
  std::vector<ReplyKind> kinds;
  for (const auto& r : replies) kinds.push_back(r.kind);
  return kinds;
}

// Two samples differ in name and interval and agree in the rest. GetCheckSum comes last, after the
// values are set, and its result is dropped because the tests read the CheckSum member instead. A
// name that SetName refuses fails the test that asked for it.
CDeviceConfig SampleConfig(const std::string& name, int interval) {
  CDeviceConfig config;
  config.HistoryInterval() = interval;
  config.LCDContrast = 4;
  EXPECT_TRUE(config.SetName(0, name));
  config.TemperatureAlarm(1).SetHighLimit(30.5f);
  config.TemperatureAlarm(1).SetHighAlarmOn(true);
  config.GetCheckSum();
  return config;
}

}  // namespace

// One responder plays the service and knows three frames: the id request under the shared
// registration id, then the time request and the configuration under the new id 0x123402. A
// station that did not take up the new id would get no second reply, and the wait for its
// registration would time out.
TEST_F(StationSimTest, RegistersAfterThePreambleInThreeSteps) {
  StationSetup stationSetup;
  stationSetup.awaitRegistration = true;
  stationSetup.callPeriod = 20ms;
  stationSetup.config = SampleConfig("GARDEN", 3);
  const std::size_t s = peer_->AddStation(stationSetup);
  ASSERT_TRUE(service_->Start());

  // A station waiting for registration stays silent until it hears the preamble.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(service_->Pass([](const Bytes&) { return std::nullopt; }));
  // Thirty passes sleep 2 ms each, at least 60 ms in all. That is three call periods of 20 ms,
  // enough for a station that does not wait to have been heard.
  EXPECT_TRUE(service_->received.empty());
  EXPECT_TRUE(peer_->Station(s).WaitingForRegistration());

  service_->Preamble(30ms);
  const COleDateTime now(2010, 1, 3, 9, 5, 7);
  // Filled by the responder and read again by the checks at the end, so it lives outside the
  // lambda.
  CDeviceConfig stored;
  const Responder respond = [&](const Bytes& f) -> std::optional<Bytes> {
    const std::uint32_t id = radio::DeviceId(f.data());
    if (f.size() == 7 && id == radio::REGISTRATION_DEVICE_ID && f[3] == 0x51)
      return Reply(f, [](unsigned char* b) { return radio::BuildDeviceIdFrame(b, 3, 0x123402); });
    if (f.size() == 7 && id == 0x123402 && f[3] == 0x53)
      return Reply(f, [&](unsigned char* b) { return radio::BuildTimeFrame(b, 0xFFFF, now); });
    // The 125 bytes are 5 ahead of the payload and 120 of configuration.
    if (f.size() == 125 && id == 0x123402 && FrameType(f.data()) == 0x20) {
      Bytes payload(f.begin() + 5, f.end());
      // A configuration that does not decode gets no reply, so the station is not acknowledged and
      // RunUntil gives up at its deadline.
      if (!stored.Decode(payload.data())) return std::nullopt;
      return Reply(f, [&](unsigned char* b) {
        // The checksum sent back is the one just decoded, so the decoding has to come before the
        // reply is built.
        return radio::BuildAckFrame(b, radio::ACTION_NO, static_cast<unsigned>(stored.CheckSum),
                                    radio::UNKNOWN_HISTORY_INDEX, radio::INTERVAL_REGISTRATION);
      });
    }
    return std::nullopt;
  };
  ASSERT_TRUE(service_->RunUntil([&] { return peer_->Station(s).Registered(); }, respond));

  // A copy taken once, so that the checks below all look at the same state of a station that is
  // still active in the peer.
  const CSimStation station = peer_->Station(s);
  EXPECT_EQ(station.DeviceId(), 0x123402u);
  EXPECT_EQ(Kinds(station.Replies()), (std::vector<ReplyKind>{ReplyKind::DeviceId, ReplyKind::Time, ReplyKind::Ack}));
  // Registered, the station goes on calling: what it sent up to the
  // acknowledgement is the registration.
  ASSERT_EQ(station.Replies().size(), 3u);
  // The time of the third reply is the cut: a frame sent before it belongs to the registration, a
  // later one is an ordinary call.
  std::vector<SentFrame> registration;
  for (const SentFrame& frame : station.Sent())
    if (frame.at < station.Replies().back().at) registration.push_back(frame);
  EXPECT_EQ(Kinds(registration),
            (std::vector<FrameKind>{FrameKind::NextActionRegister, FrameKind::NextActionTime, FrameKind::Config}));
  for (const auto& reply : station.Replies()) EXPECT_TRUE(reply.latency.has_value());
  ASSERT_EQ(station.ReceivedTimes().size(), 1u);
  EXPECT_EQ(station.ReceivedTimes()[0], now);
  // Sunday is expected as 7, not as 0.
  EXPECT_EQ(station.ReceivedDaysOfWeek()[0], 7);  // a Sunday
  EXPECT_EQ(station.LastInterval(), 3u);
  ASSERT_TRUE(stored.IsValid());
  EXPECT_EQ(stored.CheckSum, stationSetup.config.CheckSum);
  EXPECT_EQ(stored.GetName(0), "GARDEN");
  ASSERT_EQ(service_->received.front().size(), 7u);
  // The first three bytes are the device id, here the one shared by stations waiting for
  // registration, and the fourth is the id request the responder matches.
  EXPECT_EQ(Bytes(service_->received.front().begin(), service_->received.front().begin() + 5),
            (Bytes{0xF0, 0xF0, 0xFF, 0x51, 100}));

  // What the service did to the radio: preamble, then receive.
  const auto log = peer_->RadioLog();
  // 0x1E is the state that Preamble sets, so this event marks the start of the preamble.
  auto preamble = std::find_if(log.begin(), log.end(),
                               [](const RadioEvent& e) { return e.kind == RadioEvent::StateSet && e.state == 0x1E; });
  ASSERT_NE(preamble, log.end());
  // The search starts at the preamble because Start had already switched the radio to receive, and
  // that earlier event must not be taken for the one that ends the preamble.
  auto receive = std::find_if(preamble, log.end(), [](const RadioEvent& e) { return e.kind == RadioEvent::Receive; });
  ASSERT_NE(receive, log.end());
  // Preamble sleeps 30 ms between the two calls, so the logged events cannot lie closer together
  // than that.
  EXPECT_GE(receive->at - preamble->at, 30ms);
  EXPECT_EQ(model_.PreamblePattern(), 0xAA);
}

// The USB button: a registered station forgets its registration, keeps
// silent until the preamble and registers again under the id it is given,
// and a later simulator goes on with it waiting. A station of a fixed id
// has no button.
TEST_F(StationSimTest, TheUsbButtonLetsARegisteredStationRegisterAgain) {
  // The first station takes part in the exchange, the second is there to show what the button
  // leaves alone. A frame from the second would get no reply, since the responder matches just the
  // registration id and givenId.
  StationSetup registering;
  registering.awaitRegistration = true;
  registering.callPeriod = 20ms;
  registering.config = SampleConfig("GARDEN", 3);
  const std::size_t s = peer_->AddStation(registering);
  StationSetup fixed;
  fixed.deviceId = 0x123405;
  fixed.callPeriod = 1h;
  fixed.idleFrame = IdleFrame::None;
  const std::size_t f = peer_->AddStation(fixed);
  ASSERT_TRUE(service_->Start());

  // Captured by reference: changing it later makes the same responder give out the second id and
  // accept the frames sent under it.
  unsigned givenId = 0x123402;
  CDeviceConfig stored;
  const Responder respond = [&](const Bytes& frame) -> std::optional<Bytes> {
    const std::uint32_t id = radio::DeviceId(frame.data());
    if (frame.size() == 7 && id == radio::REGISTRATION_DEVICE_ID && frame[3] == 0x51)
      return Reply(frame, [&](unsigned char* b) { return radio::BuildDeviceIdFrame(b, 3, givenId); });
    if (frame.size() == 7 && id == givenId && frame[3] == 0x53)
      return Reply(frame, [&](unsigned char* b) { return radio::BuildTimeFrame(b, 0xFFFF, COleDateTime(2010, 1, 3, 9, 5, 7)); });
    if (frame.size() == 125 && id == givenId && FrameType(frame.data()) == 0x20) {
      Bytes payload(frame.begin() + 5, frame.end());
      if (!stored.Decode(payload.data())) return std::nullopt;
      return Reply(frame, [&](unsigned char* b) {
        return radio::BuildAckFrame(b, radio::ACTION_NO, static_cast<unsigned>(stored.CheckSum),
                                    radio::UNKNOWN_HISTORY_INDEX, radio::INTERVAL_REGISTRATION);
      });
    }
    return std::nullopt;
  };
  service_->Preamble(30ms);
  ASSERT_TRUE(service_->RunUntil([&] { return peer_->Station(s).Registered(); }, respond));
  ASSERT_EQ(peer_->Station(s).DeviceId(), 0x123402u);

  // The count is 1 with two stations present: the one with the fixed id does not take part.
  EXPECT_EQ(peer_->PressButtons(), 1u);
  EXPECT_FALSE(peer_->Station(s).Registered());
  EXPECT_TRUE(peer_->Station(s).WaitingForRegistration());
  // The id given before is gone as well, so the next request goes out under the registration id
  // and the responder's first branch applies again.
  EXPECT_EQ(peer_->Station(s).DeviceId(), kRegistrationId);
  EXPECT_EQ(peer_->Station(f).DeviceId(), 0x123405u);
  EXPECT_TRUE(peer_->Station(f).Registered());
  // A later simulator goes on with the station waiting.
  {
    const StationState kept = peer_->States()[s];
    EXPECT_FALSE(kept.registered);
    // Made from the original setup and the kept state together, as a later run of the simulator
    // would do it.
    const CSimStation later(registering, kept);
    EXPECT_TRUE(later.WaitingForRegistration());
    EXPECT_EQ(later.DeviceId(), kRegistrationId);
  }

  // Silent until the preamble.
  const std::size_t sentBefore = peer_->Station(s).Sent().size();
  // At least 60 ms again, three call periods in which a station still registered would have
  // called.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(service_->Pass([](const Bytes&) { return std::nullopt; }));
  // Sent still holds the frames of the first registration, so the count is compared instead of
  // expecting an empty list.
  EXPECT_EQ(peer_->Station(s).Sent().size(), sentBefore);

  // Has to change before the preamble: the station may ask for its id as soon as it hears it. A
  // second id different from the first shows that the station takes the new one and does not fall
  // back on the old.
  givenId = 0x123403;
  service_->Preamble(30ms);
  ASSERT_TRUE(service_->RunUntil([&] { return peer_->Station(s).Registered(); }, respond));
  EXPECT_EQ(peer_->Station(s).DeviceId(), 0x123403u);
  EXPECT_TRUE(peer_->States()[s].registered);
}

// The acknowledgements carry a script of actions, and the frames the station sends in turn show
// that it followed them. The test ends with the configuration the station sends back, which must
// be the one it was given two steps earlier.
TEST_F(StationSimTest, FollowsEveryActionOfTheAcknowledge) {
  StationSetup stationSetup;
  stationSetup.deviceId = 0x123401;
  stationSetup.callPeriod = 20ms;
  // With nothing to deliver, the station calls with a plain request. Those calls matter here,
  // because their acknowledgements carry the next action of the script.
  stationSetup.idleFrame = IdleFrame::NextAction;
  stationSetup.config = SampleConfig("KITCHEN", 2);
  stationSetup.current.Temperature[0] = 21.5f;
  stationSetup.current.Humidity[3] = 45.0f;
  stationSetup.current.BatteryLowFlags().set(3);
  const std::size_t s = peer_->AddStation(stationSetup);
  ASSERT_TRUE(service_->Start());

  const CDeviceConfig wanted = SampleConfig("CELLAR", 9);
  // Handed out one per acknowledgement. Three go out in answer to plain calls and one, for the
  // time, in answer to the current data. The time and configuration replies are not
  // acknowledgements and use up none.
  std::deque<radio::EAction> actions = {radio::ACTION_SEND_CURRENT, radio::ACTION_FETCH_TIME,
                                        radio::ACTION_FETCH_CONFIG, radio::ACTION_SEND_CONFIG};
  std::vector<CCurrentData> currents;
  std::vector<CDeviceConfig> configs;
  std::vector<unsigned> ackChecksums;
  const COleDateTime now(2024, 12, 30, 23, 59, 30);
  // Inside this lambda the checks are EXPECT and not ASSERT: a fatal assertion returns without a
  // value, which a function returning a reply cannot do.
  const Responder respond = [&](const Bytes& f) -> std::optional<Bytes> {
    EXPECT_EQ(radio::DeviceId(f.data()), 0x123401u);
    EXPECT_TRUE(radio::IsAcceptedFrame(f.data(), static_cast<unsigned>(f.size()))) << f.size();
    // With the script used up the action is ACTION_NO, which is what the final configuration gets.
    // The 5 and the 4 are the history index and the interval that the last checks find in the
    // station.
    const auto ack = [&](unsigned checksum) {
      const radio::EAction action = actions.empty() ? radio::ACTION_NO : actions.front();
      if (!actions.empty()) actions.pop_front();
      return Reply(f, [&](unsigned char* b) { return radio::BuildAckFrame(b, action, checksum, 5, 4); });
    };
    switch (FrameType(f.data())) {
      // The station's own acknowledgement ends an exchange, so it gets no reply. Its checksum
      // tells which configuration the station held at that moment.
      case 0x10: ackChecksums.push_back(radio::WsAckChecksum(f.data())); return std::nullopt;
      case 0x30: {
        // The values start at byte 7 of a current data frame, while the configuration payload
        // below starts at byte 5.
        Bytes data(f.begin() + 7, f.end());
        currents.emplace_back(data.data());
        return ack(0x1111);
      }
      case 0x20: {
        Bytes payload(f.begin() + 5, f.end());
        configs.emplace_back();
        configs.back().Decode(payload.data());
        return ack(static_cast<unsigned>(configs.back().CheckSum));
      }
      case 0x50:
        // Code 3 of type 0x50 is the time request, which other tests match as byte 3 equal to
        // 0x53. Code 2 asks for the configuration.
        if (RequestCode(f.data()) == 3)
          return Reply(f, [&](unsigned char* b) { return radio::BuildTimeFrame(b, 1, now); });
        if (RequestCode(f.data()) == 2)
          return Reply(f, [&](unsigned char* b) { return radio::BuildConfigFrame(b, wanted); });
        // A request with another code is a plain call, and this is where the script moves on after
        // the time and after the configuration.
        return ack(0x2222);
      default: return std::nullopt;
    }
  };
  // The condition is looked at between passes, so the acknowledgement of the configuration has
  // been handed to the radio by the time the loop ends.
  ASSERT_TRUE(service_->RunUntil([&] { return !configs.empty(); }, respond));

  const CSimStation station = peer_->Station(s);
  // Each fetch takes three frames: the request, the station's acknowledgement of what it got, and
  // a plain call that collects the next action. The two kinds of sending take one frame each.
  const std::vector<FrameKind> expected = {
      FrameKind::NextActionNone, FrameKind::CurrentData,    FrameKind::NextActionTime,
      FrameKind::WsAck,          FrameKind::NextActionNone, FrameKind::NextActionConfig,
      FrameKind::WsAck,          FrameKind::NextActionNone, FrameKind::Config};
  // Up to its configuration: after it the station goes on calling of its own.
  std::vector<FrameKind> sent = Kinds(station.Sent());
  const auto config = std::find(sent.begin(), sent.end(), FrameKind::Config);
  // If no configuration was sent the list stays whole, and the comparison below fails with
  // everything that went out.
  if (config != sent.end()) sent.erase(config + 1, sent.end());
  EXPECT_EQ(sent, expected) << Kinds(station.Sent()).size() << " frames in all";
  ASSERT_EQ(currents.size(), 1u);
  EXPECT_FLOAT_EQ(currents[0].Temperature[0], 21.5f);
  EXPECT_FLOAT_EQ(currents[0].Humidity[3], 45.0f);
  // A channel the setup left unset must arrive as the no-value mark, not as zero.
  EXPECT_EQ(currents[0].Temperature[1], kTemperatureNoValue);
  EXPECT_TRUE(currents[0].BatteryLowFlags()[3]);
  // The time acknowledged with the old checksum, the configuration with the new one.
  ASSERT_EQ(ackChecksums.size(), 2u);
  EXPECT_EQ(ackChecksums[0], static_cast<unsigned>(stationSetup.config.CheckSum));
  EXPECT_EQ(ackChecksums[1], static_cast<unsigned>(wanted.CheckSum));
  EXPECT_EQ(station.ConfigChecksum(), static_cast<unsigned>(wanted.CheckSum));
  EXPECT_EQ(station.Config().GetName(0), "CELLAR");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_TRUE(configs[0] == wanted);
  EXPECT_EQ(configs[0].HistoryInterval(), 9);
  ASSERT_EQ(station.ReceivedTimes().size(), 1u);
  EXPECT_EQ(station.ReceivedTimes()[0], now);
  EXPECT_EQ(station.ServiceHistoryIndex(), 5u);
  EXPECT_EQ(station.LastInterval(), 4u);
}

TEST_F(StationSimTest, DeliversHistoryAcrossTheRingEndAndRereadsOnRequest) {
  using boost::posix_time::time_from_string;
  StationSetup stationSetup;
  stationSetup.deviceId = 0x123403;
  stationSetup.callPeriod = 10ms;
  stationSetup.idleFrame = IdleFrame::None;
  // Eight entries from here take the indexes 51196 to 51199 and then 0 to 3, so the ring's end
  // falls inside the first frame of six.
  stationSetup.historyFirstIndex = 51196;
  const auto t0 = time_from_string("2024-03-01 10:00:00");
  for (int i = 0; i < 8; ++i) {
    // Entry 2 puts an alarm among the records of the six-record frame, entry 7 puts one in a frame
    // of its own.
    if (i == 2 || i == 7) {
      AlarmEventSetup e;
      e.time = t0 + boost::posix_time::minutes(i);
      e.channel = static_cast<unsigned>(i);
      e.alarmFlags.set(0);
      e.temperature = 31.0f;
      e.temperatureHigh = 30.0f;
      stationSetup.history.emplace_back(e);
    } else {
      CHistoryDataSet record(t0 + boost::posix_time::minutes(i));
      // The temperature follows the entry number, as the time does, so no two records are alike.
      record.SetTemperature(0, static_cast<float>(i));
      stationSetup.history.emplace_back(record);
    }
  }
  const std::size_t s = peer_->AddStation(stationSetup);
  ASSERT_TRUE(service_->Start());

  struct Stored {
    bool alarm;
    boost::posix_time::ptime time;
  };
  std::vector<Stored> stored;
  std::vector<std::pair<unsigned, unsigned>> indexes;  // latest, this
  bool reread = false;
  const Responder respond = [&](const Bytes& f) -> std::optional<Bytes> {
    const unsigned length = static_cast<unsigned>(f.size());
    // Frames without history records get no reply and leave the lists below untouched.
    if (!radio::IsAcceptedFrame(f.data(), length) || radio::HistoryRecordCount(length) == 0) return std::nullopt;
    // A copy, because the records are reversed in place below and the reply is still built from
    // the untouched frame.
    Bytes frame = f;
    // Bytes 7 to 9 hold the address of the station's newest record, bytes 10 to 12 that of the
    // newest record in this frame.
    const unsigned latest = radio::HistoryAddressToIndex(radio::Read24(frame.data() + 7));
    unsigned current = radio::HistoryAddressToIndex(radio::Read24(frame.data() + 10));
    indexes.emplace_back(latest, current);
    // Counts down because record 0 is the newest: six records are taken as 5, 4, 3, 2, 1, 0 and
    // stored oldest first. The test happens before the decrement, so the unsigned counter ends the
    // loop at zero.
    for (unsigned r = radio::HistoryRecordCount(length); r-- > 0;) {
      unsigned char* record = radio::HistoryRecord(frame.data(), r);
      // Must come before the alarm test and the constructors, which all work on the reversed
      // record.
      radio::ReverseHistoryRecord(record);
      if (radio::IsAlarmEventRecord(record)) stored.push_back({true, CAlarmEvent(record).Timestamp()});
      else stored.push_back({false, CHistoryDataSet(record).Timestamp()});
    }
    // Takes effect for one reply. Later replies carry the real position again, otherwise the
    // station would start over with every frame.
    if (reread) {
      reread = false;
      current = radio::UNKNOWN_HISTORY_INDEX;
    }
    return Reply(f, [&](unsigned char* b) { return radio::BuildAckFrame(b, 0, 0, current, 60); });
  };
  // Six, one and one record make exactly 8. An extra record would step past the number and let the
  // wait run out.
  ASSERT_TRUE(service_->RunUntil([&] { return stored.size() == 8; }, respond));

  // Six in a 0x40 frame, record 0 the newest; then the rest one at a time.
  const auto sent = peer_->Station(s).Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes.size(), radio::HISTORY_SIZE_6);
  EXPECT_EQ(sent[0].bytes[3], 0x40);
  EXPECT_EQ(sent[1].bytes.size(), radio::HISTORY_SIZE_1);
  EXPECT_EQ(sent[1].bytes[3], 0xC0);
  ASSERT_EQ(indexes.size(), 3u);
  EXPECT_EQ(indexes[0], std::make_pair(3u, 1u));  // 51196 + 7 and + 5 across the ring's end
  EXPECT_EQ(indexes[1], std::make_pair(3u, 2u));
  EXPECT_EQ(indexes[2], std::make_pair(3u, 3u));
  // Index 3 less index 1: the two records still to come after the first frame.
  EXPECT_EQ(radio::OutstandingHistorySets(indexes[0].first, indexes[0].second), 2u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].alarm, i == 2 || i == 7) << i;
    EXPECT_EQ(stored[i].time, t0 + boost::posix_time::minutes(static_cast<long>(i))) << i;
  }
  EXPECT_EQ(peer_->Station(s).OutstandingHistory(), 0u);

  // A caught-up station sends its newest record again when asked; an unknown
  // position in the reply makes it deliver everything again.
  reread = true;
  peer_->Force(s, FrameKind::History);
  // The forced frame brings the newest record alone, which is the 1. Its reply names the unknown
  // position, and all eight follow from the oldest on.
  ASSERT_TRUE(service_->RunUntil([&] { return stored.size() == 8 + 1 + 8; }, respond));
  EXPECT_EQ(stored[8].time, t0 + boost::posix_time::minutes(7));
  EXPECT_EQ(stored[9].time, t0);
}

// A reply whose position did not move (the service had no room for the
// frame) makes the station send the same records again at its next call,
// paced by the interval it was told.
TEST_F(StationSimTest, SendsTheSameRecordsAgainWhileThePositionStays) {
  using boost::posix_time::time_from_string;
  StationSetup stationSetup;
  stationSetup.deviceId = 0x123405;
  stationSetup.idleFrame = IdleFrame::None;
  stationSetup.usPerIntervalSecond = 250;  // interval 40: a call every 10 ms
  const auto t0 = time_from_string("2024-03-01 10:00:00");
  // Twelve records make two full frames of six, indexes 0 to 5 and 6 to 11.
  for (int i = 0; i < 12; ++i) stationSetup.history.emplace_back(CHistoryDataSet(t0 + boost::posix_time::minutes(i)));
  const std::size_t s = peer_->AddStation(stationSetup);
  ASSERT_TRUE(service_->Start());

  std::vector<Bytes> frames;
  // The position the service claims to have reached. It changes only when a frame counts as
  // stored, and every reply repeats its current value.
  unsigned kept = radio::UNKNOWN_HISTORY_INDEX;
  const Responder respond = [&](const Bytes& f) -> std::optional<Bytes> {
    const unsigned length = static_cast<unsigned>(f.size());
    if (!radio::IsAcceptedFrame(f.data(), length) || radio::HistoryRecordCount(length) == 0) return std::nullopt;
    frames.push_back(f);
    // The first frame is stored, the next three are not, then all are.
    if (frames.size() == 1 || frames.size() > 4) kept = radio::HistoryAddressToIndex(radio::Read24(f.data() + 10));
    return Reply(f, [&](unsigned char* b) { return radio::BuildAckFrame(b, 0, 0, kept, 40); });
  };
  ASSERT_TRUE(service_->RunUntil([&] { return peer_->Station(s).OutstandingHistory() == 0; }, respond));

  // One frame for the first six records, then the second frame three times in vain and once
  // stored: kept goes from 5 to 11 at the fifth frame and nothing is outstanding.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(radio::HistoryAddressToIndex(radio::Read24(frames[0].data() + 10)), 5u);
  // Compared byte for byte, so a repeat must not differ even outside its records.
  for (std::size_t f = 2; f < 5; ++f) EXPECT_EQ(frames[f], frames[1]) << f;
  EXPECT_EQ(radio::HistoryAddressToIndex(radio::Read24(frames[1].data() + 10)), 11u);
  const auto sent = peer_->Station(s).Sent();
  ASSERT_EQ(sent.size(), 5u);
  for (std::size_t f = 1; f < sent.size(); ++f) EXPECT_GE(sent[f].at - sent[f - 1].at, 10ms) << f;
}

TEST_F(StationSimTest, AsksForTheTimeAgainAfterTheMinuteRuleWait) {
  StationSetup stationSetup;
  stationSetup.deviceId = 0x123404;
  stationSetup.idleFrame = IdleFrame::None;
  stationSetup.msPerIntervalSecond = 10;
  const std::size_t s = peer_->AddStation(stationSetup);
  // Forced before the service starts, so that the request for the time is the first frame sent.
  peer_->Force(s, FrameKind::NextActionTime);
  ASSERT_TRUE(service_->Start());

  int asked = 0;
  const Responder respond = [&](const Bytes& f) -> std::optional<Bytes> {
    if (f.size() != 7 || f[3] != 0x53) return std::nullopt;
    // The first request gets an acknowledgement with interval 4 instead of the time. The station
    // has to keep the request open and ask again after that interval.
    if (++asked == 1) return Reply(f, [](unsigned char* b) { return radio::BuildAckFrame(b, 0, 0, 0, 4); });
    return Reply(f, [](unsigned char* b) { return radio::BuildTimeFrame(b, 0, COleDateTime(2024, 1, 1, 0, 1, 6)); });
  };
  ASSERT_TRUE(service_->RunUntil([&] { return !peer_->Station(s).ReceivedTimes().empty(); }, respond));
  const auto sent = peer_->Station(s).Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1].kind, FrameKind::NextActionTime);
  EXPECT_GE(sent[1].at - sent[0].at, 40ms);  // interval 4 at 10 ms a second
}

TEST_F(StationSimTest, RoutesRepliesByDeviceIdAmongSeveralStations) {
  std::vector<std::size_t> stations;
  // The ids differ in their last byte, which the responder puts into the checksum of its reply. A
  // reply that reached the wrong station would show there.
  for (std::uint32_t id : {0x123405u, 0x123406u, 0x123407u}) {
    StationSetup stationSetup;
    stationSetup.deviceId = id;
    stationSetup.callPeriod = 15ms;
    stationSetup.idleFrame = IdleFrame::NextAction;
    stations.push_back(peer_->AddStation(stationSetup));
  }
  ASSERT_TRUE(service_->Start());
  int answered = 0;
  const Responder respond = [&](const Bytes& f) -> std::optional<Bytes> {
    // Every fifth reply goes to an id nobody has.
    Bytes reply =
        Reply(f, [&](unsigned char* b) { return radio::BuildAckFrame(b, 0, radio::DeviceId(f.data()) & 0xFF, 0, 60); });
    // Readdressed after it is built, so the station that called gets nothing and has to call
    // again.
    if (++answered % 5 == 0) radio::Write24(reply.data(), 0x777777);
    return reply;
  };
  // Three replies for three stations are nine delivered. With every fifth one lost that takes at
  // least eleven answers, so the list of unrouted replies cannot be empty at the end.
  auto enough = [&] {
    for (std::size_t s : stations)
      if (peer_->Station(s).Replies().size() < 3) return false;
    return true;
  };
  ASSERT_TRUE(service_->RunUntil(enough, respond));
  for (std::size_t s : stations) {
    const CSimStation station = peer_->Station(s);
    for (const auto& reply : station.Replies()) {
      EXPECT_EQ(radio::DeviceId(reply.bytes.data()), station.DeviceId());
      // Bytes 4 and 5 of the acknowledgement are its checksum, high byte first: 0x0005 for station
      // 0x123405.
      EXPECT_EQ(reply.bytes[4] << 8 | reply.bytes[5], static_cast<int>(station.DeviceId() & 0xFF));
    }
  }
  EXPECT_FALSE(peer_->UnroutedReplies().empty());
  for (const auto& reply : peer_->UnroutedReplies()) EXPECT_EQ(radio::DeviceId(reply.data()), 0x777777u);
}

TEST_F(StationSimTest, AFrameWithoutReplyFreesTheAirAfterTheTimeout) {
  StationSetup stationSetup;
  stationSetup.deviceId = 0x123408;
  stationSetup.callPeriod = 10ms;
  stationSetup.idleFrame = IdleFrame::NextAction;
  const std::size_t s = peer_->AddStation(stationSetup);
  ASSERT_TRUE(service_->Start());
  // Two timeouts of 300 ms come to about 600 ms, well inside the 3000 ms allowed.
  ASSERT_TRUE(service_->RunUntil([&] { return peer_->Station(s).Unanswered() >= 2; },
                                 [](const Bytes&) { return std::nullopt; }, 3000ms));
  const auto sent = peer_->Station(s).Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_GE(sent[1].at - sent[0].at, 300ms);  // the reply timeout, not the call period
}

// A held station's own calls stop delivering history at the given entry
// until the hold is lifted.
TEST(StationHistoryHold, DeliversUpToTheHeldEntry) {
  // No server and no radio here: the station is asked for its frames directly.
  StationSetup setup;
  setup.deviceId = 0x123401;
  for (int minute = 0; minute < 12; ++minute)
    setup.history.emplace_back(CHistoryDataSet(pt::ptime(boost::gregorian::date(2024, 1, 2), pt::minutes(minute))));
  CSimStation station(setup);
  station.HoldHistoryAt(6);
  // Time is passed in and moved on by hand, so the pauses between calls cost no waiting.
  auto now = Clock::now();
  const std::optional<SentFrame> first = station.NextFrame(now);
  ASSERT_TRUE(first && first->kind == FrameKind::History);
  // Confirms index 5, the last entry below the hold, and gives interval 1, which is why one second
  // later the next call is due.
  station.OnReply(Reply(first->bytes, [](unsigned char* b) { return radio::BuildAckFrame(b, 0, 0, 5, 1); }), now,
                  first);
  // Twelve entries less the six confirmed. The hold stops delivery but does not hide what is
  // outstanding.
  EXPECT_EQ(station.OutstandingHistory(), 6u);
  now += 1s;
  const std::optional<SentFrame> held = station.NextFrame(now);
  ASSERT_TRUE(held);
  // The held station still calls, with a frame that carries no history.
  EXPECT_EQ(held->kind, FrameKind::WsAck);
  station.HoldHistoryAt(std::nullopt);
  now += 1s;
  const std::optional<SentFrame> again = station.NextFrame(now);
  ASSERT_TRUE(again);
  // Lifting the hold is enough: the entries were kept back, not dropped.
  EXPECT_EQ(again->kind, FrameKind::History);
}
