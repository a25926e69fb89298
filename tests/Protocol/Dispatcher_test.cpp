// Replies and stored data for frames made by hand, against a real store.
#include <algorithm>
#include <future>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "CurrentDataFile.h"
#include "CurrentDataWriter.h"
#include "ProtocolTestUtil.h"

using namespace radio;

namespace {

constexpr std::uint32_t kBase = 0x123400;
constexpr std::uint32_t kStation0 = kBase | 0;
constexpr std::uint32_t kStation1 = kBase | 1;

CDeviceConfig MakeConfig(int historyInterval, const char* name) {
  CDeviceConfig config;
  config.HistoryInterval() = historyInterval;
  config.SetName(0, name);
  config.GetCheckSum();
  return config;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

}  // namespace

class DispatcherTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    dispatcher_ = std::make_unique<CFrameDispatcher>(store_, nullptr, [this] { return now_; });
    dispatcher_->SetIdBaseSource([this] {
      ++idBaseReads_;
      return idBase_;
    });
    Register(kStation0);
    Register(kStation1);
    store_->setActiveDeviceIndex(0);
    store_->setCommModeInterval(59);
  }

  Bytes Send(const Bytes& frame) { return Answer(*dispatcher_, frame); }

  CDataStore::TLastStat Stat(unsigned index) {
    CDataStore::TLastStat stat;
    store_->getLastStat(stat, index, false);
    return stat;
  }

  COleDateTime now_{2010, 1, 3, 9, 5, 7};
  std::optional<unsigned> idBase_ = kBase;
  int idBaseReads_ = 0;
  std::unique_ptr<CFrameDispatcher> dispatcher_;
};

// A history frame from the active and an inactive station, with current
// data of various ages: action 4 from 8 s on, the store's interval only for
// the active station.
TEST_F(DispatcherTest, HistoryAcknowledgeByStationAndCurrentDataAge) {
  struct Case {
    std::uint32_t id;
    int ageSeconds;  // -1: never received
    unsigned char action;
    Bytes interval;
  };
  const Case cases[] = {
      {kStation0, 10, ACTION_SEND_CURRENT, {0x80, 59}}, {kStation1, 10, ACTION_SEND_CURRENT, {0x8F, 0xFF}},
      {kStation0, 8, ACTION_SEND_CURRENT, {0x80, 59}},  {kStation0, 7, ACTION_NO, {0x80, 59}},
      {kStation1, 2, ACTION_NO, {0x8F, 0xFF}},          {kStation0, -1, ACTION_NO, {0x80, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.id << std::dec << " age " << c.ageSeconds);
    const unsigned index = c.id & 0xFF;
    store_->setLastCurrentWeatherTime(
        c.ageSeconds < 0 ? COleDateTime::Invalid() : now_ - COleDateTimeSpan(0, 0, 0, c.ageSeconds), index);
    const Bytes reply = Send(HistoryFrame(c.id, 120, 100, std::vector<Bytes>(6, Bytes(28, 0))));
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(Read24(reply.data()), c.id);
    EXPECT_EQ(reply[3], c.action);
    EXPECT_EQ(Read16(&reply[4]), store_->GetDeviceConfigCS(index));
    EXPECT_EQ(Slice(reply, 6, 8), c.interval);
    EXPECT_EQ(Read24(&reply[8]), HistoryIndexToAddress(100));
    EXPECT_EQ(Stat(index).LastHistoryIndex, 100u);
    EXPECT_EQ(Stat(index).OutstandingHistorySets, 20u);
  }
}

TEST_F(DispatcherTest, CurrentDataRenewsItsTimeAndIsAnsweredWithActionNo) {
  store_->setLastCurrentWeatherTime(now_ - COleDateTimeSpan(0, 0, 0, 30), 1);
  CCurrentData data;
  data.Temperature[0] = 21.5f;
  data.BatteryLowFlags().set(3);
  const Bytes reply = Send(CurrentDataFrame(kStation1, data));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(reply[3], ACTION_NO);
  EXPECT_EQ(Slice(reply, 6, 8), (Bytes{0x8F, 0xFF}));
  EXPECT_EQ(Read24(&reply[8]), NO_HISTORY_ADDRESS);
  CCurrentData stored;
  store_->pollCurrentWeather(stored, 1);
  EXPECT_FLOAT_EQ(stored.Temperature[0], 21.5f);
  EXPECT_EQ(Stat(1).LastCurrentWeatherTime, now_);
  EXPECT_TRUE(Stat(1).LastBatteryStatus[3]);
  EXPECT_EQ(Stat(1).LastLinkQuality, 77u);
  EXPECT_TRUE(LogHas("handleCurrentData index=1 requestType=5 requestIndex=256 historyIndex=4294967295"));
}

TEST_F(DispatcherTest, HistoryRecordsAndAlarmEventsAreStoredAcrossTheRingEnd) {
  const boost::posix_time::ptime t0(boost::gregorian::date(2010, 1, 3), boost::posix_time::hours(8));
  stationsim::AlarmEventSetup event;
  event.time = t0 + boost::posix_time::minutes(3);
  event.channel = 2;
  event.alarmFlags.set(0);
  event.temperatureHigh = 30.0f;
  const Bytes frame =
      HistoryFrame(kStation0, 3, 51198,
                   {stationsim::EncodeHistoryRecord(CHistoryDataSet(t0)), stationsim::EncodeAlarmEvent(event),
                    stationsim::EncodeHistoryRecord(CHistoryDataSet(t0 + boost::posix_time::minutes(5)))},
                   0xC0);
  // Three records make no accepted length; cut to the one-record form.
  Bytes one(frame.begin(), frame.begin() + HISTORY_SIZE_1);
  ASSERT_EQ(Send(one).size(), 11u);
  Bytes six = frame;
  six.resize(HISTORY_SIZE_6, 0x00);
  // Records 3-5 of zeros decode as records without a valid time.
  ASSERT_EQ(Send(six).size(), 11u);

  std::vector<CHistoryDataSet> history;
  std::vector<CAlarmEvent> events;
  store_->getHistoryData(history, 0, true);
  store_->getAlarmEventData(events, 0, true);
  ASSERT_EQ(history.size(), 1u + 5u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(history[0].Timestamp(), t0);
  EXPECT_EQ(events[0].Channel(), 2);
  // Handled from the last record down: record 0 is appended last.
  EXPECT_EQ(history.back().Timestamp(), t0);
  EXPECT_EQ(history[history.size() - 2].Timestamp(), t0 + boost::posix_time::minutes(5));
  EXPECT_EQ(Stat(0).LastHistoryIndex, 51198u);
  EXPECT_EQ(Stat(0).OutstandingHistorySets, 5u);
  EXPECT_TRUE(LogHas("handleHistoryData stored 6 entries for index=0"));
}

TEST_F(DispatcherTest, HistoryAddressOutsideTheRingGivesUnknownCounts) {
  Bytes frame = HistoryFrame(kStation0, 10, 5, std::vector<Bytes>(6, Bytes(28, 0)));
  Write24(&frame[7], 0x000100);  // below the ring
  const Bytes reply = Send(frame);
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(Stat(0).LastHistoryIndex, 5u);
  EXPECT_EQ(Stat(0).OutstandingHistorySets, UNKNOWN_HISTORY_INDEX);
}

TEST_F(DispatcherTest, ReReadHistoryStoresNothingAndClearsTheFlag) {
  store_->resetHistoryMarker(0);
  ASSERT_TRUE(store_->getReReadHistory(0));
  const Bytes reply = Send(HistoryFrame(kStation0, 10, 5, std::vector<Bytes>(6, Bytes(28, 0))));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(Read24(&reply[8]), NO_HISTORY_ADDRESS);
  EXPECT_FALSE(store_->getReReadHistory(0));
  std::vector<CHistoryDataSet> history;
  store_->getHistoryData(history, 0, false);
  EXPECT_TRUE(history.empty());
}

TEST_F(DispatcherTest, ConfigurationReplyCarriesTheWantedConfiguration) {
  const CDeviceConfig wanted = MakeConfig(5, "GARDEN");
  store_->setFrontEndConfig(wanted, 1);
  dispatcher_->WithTimeMarks([](auto& marks) { marks.TimeSent.set(1); });
  const Bytes reply = Send(NextActionFrame(kStation1, NEXT_ACTION_CONFIG));
  ASSERT_EQ(reply.size(), 125u);
  EXPECT_EQ(Slice(reply, 0, 5), (Bytes{0x12, 0x34, 0x01, 0x20, 0x64}));
  Bytes expected(120);
  const int cs = wanted.Encode(expected.data());
  EXPECT_EQ(Slice(reply, 5, 125), expected);
  const CDeviceConfig received = stationsim::DecodeReceivedConfig(&reply[5]);
  EXPECT_EQ(received.CheckSum, cs);
  EXPECT_EQ(received.GetName(0), "GARDEN");
  EXPECT_FALSE(dispatcher_->WithTimeMarks([](auto& marks) { return marks.TimeSent.test(1); }));
}

TEST_F(DispatcherTest, TimeReplyPackingAndTheMinuteRule) {
  struct Case {
    COleDateTime time;
    Bytes expected;  // bytes 3.. of the reply
  };
  const unsigned cs = store_->GetDeviceConfigCS(0);
  const auto hi = static_cast<std::uint8_t>(cs >> 8);
  const auto lo = static_cast<std::uint8_t>(cs);
  const Case cases[] = {
      // A Sunday: day of week 7 in the low nibble, digits split across bytes.
      {{2010, 1, 3, 9, 5, 7}, {0x60, hi, lo, 0x07, 0x05, 0x09, 0x37, 0x10, 0x00, 0x01}},
      {{2026, 12, 16, 23, 59, 6}, {0x60, hi, lo, 0x06, 0x59, 0x23, 0x63, 0x21, 0x61, 0x02}},
      // Seconds 2 and 58: an acknowledge that calls back 6 s after the minute.
      {{2010, 1, 3, 9, 5, 2}, {0x00, hi, lo, 0x80, 0x04, 0xFF, 0xFF, 0xFF}},
      {{2010, 1, 3, 9, 5, 58}, {0x00, hi, lo, 0x80, 0x08, 0xFF, 0xFF, 0xFF}},
      {{2010, 1, 3, 9, 5, 54}, {0x60, hi, lo, 0x54, 0x05, 0x09, 0x37, 0x10, 0x00, 0x01}},
      {{2010, 1, 3, 9, 5, 55}, {0x00, hi, lo, 0x80, 0x0B, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.GetSecond());
    now_ = c.time;
    const Bytes reply = Send(NextActionFrame(kStation0, NEXT_ACTION_TIME));
    ASSERT_EQ(reply.size(), 3 + c.expected.size());
    EXPECT_EQ(Read24(reply.data()), kStation0);
    EXPECT_EQ(Slice(reply, 3, reply.size()), c.expected);
    const bool timeSent = dispatcher_->WithTimeMarks([](auto& marks) { return marks.TimeSent.test(0); });
    EXPECT_EQ(timeSent, reply.size() == TIME_REPLY_SIZE);
  }
}

// No reply and nothing stored for any type/length pair outside the table,
// from a registered station, and for any frame of an unknown id.
TEST_F(DispatcherTest, WrongTypeOrLengthGetsNoReply) {
  const unsigned lengths[] = {1, 3, 6, 7, 8, 40, 41, 42, 124, 125, 126, 180, 181, 182, 228, 229, 230, 270, 271, 300};
  unsigned answered = 0;
  for (unsigned type = 0; type < 16; ++type) {
    for (unsigned length : lengths) {
      CFrameDispatcher::Frame buffer = {};
      Write24(buffer, kStation0);
      buffer[3] = static_cast<unsigned char>(type << 4);
      unsigned len = length;
      const bool reply = dispatcher_->GenerateResponse(buffer, len);
      EXPECT_EQ(reply, len > 0);
      if (!IsAcceptedFrameType(static_cast<unsigned char>(type << 4), length)) {
        EXPECT_FALSE(reply) << "type " << type << " length " << length;
      } else if (type != 0x2 && reply) {  // a configuration of zeros may or may not check out
        ++answered;
      }
    }
  }
  // Every accepted pair but the acknowledge (never answered) gets a reply:
  // 0x30/229, 0x40/181, 0x50/7, 0xC0/41, 0xC0/181.
  EXPECT_EQ(answered, 5u);
  EXPECT_TRUE(Send(Bytes{}).empty());

  // An unknown id gets no reply whatever it sends.
  EXPECT_TRUE(Send(WsAckFrame(0x999999, 0)).empty());
  EXPECT_TRUE(Send(NextActionFrame(0x999999, 0)).empty());
  EXPECT_TRUE(Send(NextActionFrame(REGISTRATION_DEVICE_ID, NEXT_ACTION_REGISTER)).empty());
  EXPECT_TRUE(Send(HistoryFrame(0x999999, 1, 0, std::vector<Bytes>(6, Bytes(28, 0)))).empty());
  EXPECT_TRUE(Send(CurrentDataFrame(0x999999, CCurrentData())).empty());
}

TEST_F(DispatcherTest, NothingIsStoredForARejectedFrame) {
  store_->setLastSeen(COleDateTime::Invalid(), 0);
  Bytes frame = HistoryFrame(kStation0, 1, 0, std::vector<Bytes>(1, Bytes(28, 0)), 0x40);  // 41 bytes of type 0x40
  EXPECT_TRUE(Send(frame).empty());
  CCurrentData data;
  Bytes current = CurrentDataFrame(kStation0, data);
  current.pop_back();  // 228 bytes
  EXPECT_TRUE(Send(current).empty());
  EXPECT_FALSE(store_->getLastSeen(0).IsValid());
  std::vector<CHistoryDataSet> history;
  store_->getHistoryData(history, 0, false);
  EXPECT_TRUE(history.empty());
}

TEST_F(DispatcherTest, ConfigurationWithBadChecksumIsDropped) {
  Bytes frame = ConfigFrame(kStation0, MakeConfig(2, "A"));
  frame[20] ^= 0x01;
  store_->setLastSeen(COleDateTime::Invalid(), 0);
  EXPECT_TRUE(Send(frame).empty());
  EXPECT_FALSE(store_->getLastSeen(0).IsValid());
}

TEST_F(DispatcherTest, RequestTableMovesTheRequestOn) {
  // Get current weather: the request's station is asked for current data,
  // then its current data complete the request.
  SetRequest(CDataStore::REQUEST_GET_CURRENT_WEATHER, CDataStore::STATE_POSTED, 1);
  Bytes reply = Send(WsAckFrame(kStation0, 0));
  EXPECT_TRUE(reply.empty());
  reply = Send(NextActionFrame(kStation0, 0));
  store_->setLastCurrentWeatherTime(now_, 0);
  reply = Send(NextActionFrame(kStation0, 0));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(reply[3], ACTION_NO);  // not the request's station
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_POSTED);
  reply = Send(NextActionFrame(kStation1, 0));
  EXPECT_EQ(reply[3], ACTION_SEND_CURRENT);
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_IN_PROGRESS);
  reply = Send(CurrentDataFrame(kStation1, CCurrentData()));
  EXPECT_EQ(reply[3], ACTION_NO);
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_DONE);

  const std::pair<CDataStore::ERequestType, unsigned char> table[] = {
      {CDataStore::REQUEST_GET_CONFIG, ACTION_SEND_CONFIG},
      {CDataStore::REQUEST_SET_CONFIG, ACTION_FETCH_CONFIG},
      {CDataStore::REQUEST_SET_TIME, ACTION_FETCH_TIME},
  };
  for (const auto& [type, action] : table) {
    SetRequest(type, CDataStore::STATE_POSTED, 1);
    reply = Send(HistoryFrame(kStation1, 5, 5, std::vector<Bytes>(6, Bytes(28, 0))));
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(reply[3], action);
    EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_IN_PROGRESS);
  }
}

TEST_F(DispatcherTest, SetConfigCompletesOnlyWithTheWantedChecksum) {
  const CDeviceConfig wanted = MakeConfig(7, "ATTIC");
  const CDeviceConfig other = MakeConfig(9, "CELLAR");
  store_->setFrontEndConfig(wanted, 1);
  SetRequest(CDataStore::REQUEST_SET_CONFIG, CDataStore::STATE_IN_PROGRESS, 1);

  // The station still holds another configuration: not stored, asked again.
  int otherCs = 0;
  Bytes reply = Send(ConfigFrame(kStation1, other, &otherCs));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(reply[3], ACTION_FETCH_CONFIG);
  EXPECT_EQ(Read16(&reply[4]), static_cast<unsigned>(otherCs));
  EXPECT_NE(store_->GetDeviceConfigCS(1), static_cast<unsigned>(otherCs));
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_IN_PROGRESS);

  // An acknowledge with another checksum leaves the request in progress.
  EXPECT_TRUE(Send(WsAckFrame(kStation1, static_cast<unsigned>(otherCs))).empty());
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_IN_PROGRESS);

  // The station fetches the wanted configuration and acknowledges it with
  // its checksum: stored, done.
  ASSERT_EQ(Send(NextActionFrame(kStation1, NEXT_ACTION_CONFIG)).size(), 125u);
  EXPECT_TRUE(Send(WsAckFrame(kStation1, store_->GetFrontEndConfigCS(1))).empty());
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_DONE);
  EXPECT_EQ(store_->GetDeviceConfigCS(1), store_->GetFrontEndConfigCS(1));
  EXPECT_EQ(Stat(1).LastConfigTime, now_);
}

// The checksum leaves out the reset of the minimum and maximum values: a
// request that only asks for the reset matches what the station already
// holds. It completes only once the station was sent the configuration.
TEST_F(DispatcherTest, ResetOfMinimumAndMaximumReachesTheStationBeforeTheRequestCompletes) {
  const CDeviceConfig held = MakeConfig(7, "ATTIC");
  store_->setDeviceConfig(held, 1);
  CDeviceConfig wanted = held;
  wanted.ResetMinMaxFlags().set(0);
  store_->setFrontEndConfig(wanted, 1);
  ASSERT_EQ(store_->GetFrontEndConfigCS(1), store_->GetDeviceConfigCS(1));
  SetRequest(CDataStore::REQUEST_SET_CONFIG, CDataStore::STATE_POSTED, 1);

  // Its own checksum in an acknowledge or a configuration frame does not end
  // the request: the station is asked to fetch the configuration.
  EXPECT_TRUE(Send(WsAckFrame(kStation1, store_->GetDeviceConfigCS(1))).empty());
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_POSTED);
  Bytes reply = Send(ConfigFrame(kStation1, held));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(reply[3], ACTION_FETCH_CONFIG);
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_IN_PROGRESS);
  EXPECT_TRUE(Send(WsAckFrame(kStation1, store_->GetDeviceConfigCS(1))).empty());
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_IN_PROGRESS);

  // The configuration it fetches carries the reset; its acknowledge ends it.
  reply = Send(NextActionFrame(kStation1, NEXT_ACTION_CONFIG));
  ASSERT_EQ(reply.size(), 125u);
  EXPECT_EQ(reply[5 + 117] & 1, 1);
  EXPECT_TRUE(Send(WsAckFrame(kStation1, store_->GetFrontEndConfigCS(1))).empty());
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_DONE);
  EXPECT_FALSE(store_->getDeviceConfig(1).ResetMinMaxFlags().test(0));

  // The next request starts afresh: a configuration sent for the last one
  // does not count.
  SetRequest(CDataStore::REQUEST_SET_CONFIG, CDataStore::STATE_POSTED, 1);
  EXPECT_EQ(Send(NextActionFrame(kStation1, 0))[3], ACTION_FETCH_CONFIG);
  EXPECT_TRUE(Send(WsAckFrame(kStation1, store_->GetFrontEndConfigCS(1))).empty());
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_IN_PROGRESS);
}

TEST_F(DispatcherTest, OwnSetTimeRequestIsEndedByTheAcknowledge) {
  dispatcher_->WithTimeMarks([](auto& marks) { marks.TimeSetPending.set(1); });
  SetRequest(CDataStore::REQUEST_SET_TIME, CDataStore::STATE_POSTED, 1);
  now_ = COleDateTime(2010, 1, 3, 9, 5, 30);
  EXPECT_EQ(Send(NextActionFrame(kStation1, 0))[3], ACTION_FETCH_TIME);
  EXPECT_EQ(Send(NextActionFrame(kStation1, NEXT_ACTION_TIME)).size(), TIME_REPLY_SIZE);
  EXPECT_TRUE(Send(WsAckFrame(kStation1, 0)).empty());
  EXPECT_EQ(store_->getRequestType(), CDataStore::REQUEST_NONE);
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_FINISHED);
  EXPECT_EQ(store_->getRequestIndex(), 256u);
  dispatcher_->WithTimeMarks([](auto& marks) {
    EXPECT_TRUE(marks.TimeSetDone.test(1));
    EXPECT_FALSE(marks.TimeSetPending.test(1));
  });
}

// Registration with a given id base: id, time, configuration.
TEST_F(DispatcherTest, ThreeStepRegistration) {
  SetRequest(CDataStore::REQUEST_FIRST_TIME_CONFIG, CDataStore::STATE_WAIT_REGISTRATION, 256);
  store_->setCommModeInterval(3);
  now_ = COleDateTime(2010, 1, 3, 9, 5, 58);  // the minute rule does not apply

  // Registered stations are calmed down meanwhile and nothing is stored.
  store_->setLastSeen(COleDateTime::Invalid(), 0);
  Bytes reply = Send(CurrentDataFrame(kStation0, CCurrentData()));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(Slice(reply, 3, 8), (Bytes{0x00, static_cast<std::uint8_t>(store_->GetDeviceConfigCS(0) >> 8),
                                       static_cast<std::uint8_t>(store_->GetDeviceConfigCS(0)), 0x8F, 0xFF}));
  EXPECT_FALSE(store_->getLastSeen(0).IsValid());

  // A config frame before the id was sent is not answered.
  const CDeviceConfig config = MakeConfig(4, "NEW");
  EXPECT_TRUE(Send(ConfigFrame(kBase | 2, config)).empty());
  // Code 1 from another id is not answered.
  EXPECT_TRUE(Send(NextActionFrame(0x555555, NEXT_ACTION_REGISTER)).empty());

  // Every frame of the registration reads the id base again.
  idBaseReads_ = 0;
  reply = Send(NextActionFrame(REGISTRATION_DEVICE_ID, NEXT_ACTION_REGISTER));
  EXPECT_EQ(reply, (Bytes{0xF0, 0xF0, 0xFF, 0x03, 0xFF, 0xFF, 0x80, 0x03, 0x12, 0x34, 0x02}));
  EXPECT_EQ(idBaseReads_, 1);
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_ID_SENT);
  EXPECT_EQ(store_->getLastRegisteredDevice(false), kBase | 2);

  reply = Send(NextActionFrame(kBase | 2, NEXT_ACTION_TIME));
  EXPECT_EQ(idBaseReads_, 2);
  ASSERT_EQ(reply.size(), TIME_REPLY_SIZE);
  EXPECT_EQ(Read16(&reply[4]), store_->GetDeviceConfigCS(256));
  EXPECT_EQ(reply[6], 0x58);

  Bytes bad = ConfigFrame(kBase | 2, config);
  bad[30] ^= 0x40;
  EXPECT_TRUE(Send(bad).empty());
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_ID_SENT);

  int cs = 0;
  reply = Send(ConfigFrame(kBase | 2, config, &cs));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(reply, (Bytes{0x12, 0x34, 0x02, 0x00, static_cast<std::uint8_t>(cs >> 8), static_cast<std::uint8_t>(cs),
                          0x80, 0x03, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(store_->getRequestState(), CDataStore::STATE_DONE);
  EXPECT_EQ(idBaseReads_, 4);  // with the refused configuration frame
  unsigned index = 0;
  ASSERT_TRUE(store_->convertDeviceId(kBase | 2, index));
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(store_->GetDeviceConfigCS(2), static_cast<unsigned>(cs));
  EXPECT_EQ(Stat(2).LastConfigTime, now_);
  EXPECT_TRUE(LogHas("handleConfig assigned new device index=2 for first-time config"));
  EXPECT_TRUE(LogHas("handleConfig finished first-time config for index=2"));

  // With the request done, the new station is served as any other.
  reply = Send(NextActionFrame(kBase | 2, 0));
  EXPECT_EQ(reply.size(), 11u);
}

TEST_F(DispatcherTest, RegistrationIntoAGivenSlotAndWithoutAnIdBase) {
  SetRequest(CDataStore::REQUEST_FIRST_TIME_CONFIG, CDataStore::STATE_WAIT_REGISTRATION, 5);
  Bytes reply = Send(NextActionFrame(REGISTRATION_DEVICE_ID, NEXT_ACTION_REGISTER));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(Read24(&reply[8]), kBase | 5u);

  // Flash unreadable: the transceiver id stored at programming time serves.
  SetRequest(CDataStore::REQUEST_FIRST_TIME_CONFIG, CDataStore::STATE_WAIT_REGISTRATION, 7);
  idBase_.reset();
  store_->setTransceiverId(0xABCD);
  reply = Send(NextActionFrame(REGISTRATION_DEVICE_ID, NEXT_ACTION_REGISTER));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(Read24(&reply[8]), 0xABCD07u);
}

// A registration block left in state done must not add a station again:
// a configuration frame of a registered station is an ordinary one.
TEST_F(DispatcherTest, StaleRegistrationBlockDoesNotOverwriteASlot) {
  store_->setLastHistoryIndex(100, 1);
  store_->setLastRegisteredDevice(kStation1);
  SetRequest(CDataStore::REQUEST_FIRST_TIME_CONFIG, CDataStore::STATE_DONE, 256);
  int cs = 0;
  const Bytes reply = Send(ConfigFrame(kStation0, MakeConfig(3, "OLD"), &cs));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(Slice(reply, 3, 8),
            (Bytes{0x00, static_cast<std::uint8_t>(cs >> 8), static_cast<std::uint8_t>(cs), 0x80, 59}));
  EXPECT_EQ(Stat(1).LastHistoryIndex, 100u);
  EXPECT_EQ(store_->GetDeviceConfigCS(0), static_cast<unsigned>(cs));
  EXPECT_FALSE(LogHas("assigned new device index"));
}

TEST_F(DispatcherTest, CurrentDataGoesToTheStationsFile) {
  CCurrentDataWriter writer([] { return std::int64_t{1262505907}; });
  CFrameDispatcher dispatcher(store_, &writer, [this] { return now_; });
  const std::filesystem::path base = dir_ / "current";
  store_->setCurrDatName(base.wstring());
  CCurrentData data;
  data.Temperature[1] = 12.5f;
  EXPECT_EQ(Answer(dispatcher, CurrentDataFrame(kStation1, data)).size(), 11u);
  writer.WaitIdle();
  writer.Stop();
  // Station number = id byte + 1.
  EXPECT_TRUE(std::filesystem::is_regular_file(CurrentDataFilePath(base, 1)));
  EXPECT_EQ(CurrentDataFilePath(base, 1).filename(), "current2");
}

// A configuration frame with a right checksum whose alarm limits decode to
// markers (121.1 and 110 once raised) is stored; it goes out clamped, which
// gives another checksum. The log says so once, not on every reply, and
// every reply echoes the checksum the station sent.
TEST_F(DispatcherTest, ConfigurationWithMarkerLimitsWarnsOnceAndKeepsTheStationsChecksum) {
  Bytes frame = ConfigFrame(kStation0, MakeConfig(2, "A"));
  constexpr std::size_t kPayload = 5;
  frame[kPayload + 3] = 0xAA;   // error digits: the temperature marker 81.1
  frame[kPayload + 30] = 0xAA;  // and the humidity marker 110
  frame[kPayload + 31] = 0xAA;
  int sum = 7;
  for (std::size_t i = 0; i < 117; ++i) sum += frame[kPayload + i];
  frame[kPayload + 118] = static_cast<std::uint8_t>(sum >> 8);
  frame[kPayload + 119] = static_cast<std::uint8_t>(sum);
  const Bytes own{static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum)};

  ASSERT_EQ(Slice(Send(frame), 4, 6), own);
  EXPECT_FLOAT_EQ(store_->getDeviceConfig(0).HumidityAlarm(0).LowLimit(), 110.0f);
  CDeviceConfig reencoded = store_->getDeviceConfig(0);
  ASSERT_NE(reencoded.GetCheckSum(), sum) << "the clamped encoding has another checksum";
  EXPECT_EQ(store_->GetDeviceConfigCS(0), static_cast<unsigned>(sum));

  for (int round = 0; round < 20; ++round) {
    for (const Bytes& next : {WsAckFrame(kStation0, static_cast<unsigned>(sum)), NextActionFrame(kStation0, 0),
                              CurrentDataFrame(kStation0, CCurrentData()),
                              HistoryFrame(kStation0, 120, 100, std::vector<Bytes>(6, Bytes(28, 0))), frame}) {
      const Bytes reply = Send(next);
      if (!reply.empty()) {
        EXPECT_EQ(Slice(reply, 4, 6), own) << round;
      }
    }
  }
  EXPECT_EQ(LogCount("alarm limits out of range"), 1u) << Log();
  EXPECT_FALSE(LogHas("clamped to"));
}

// The dispatch's own lock is logged under the service's name for it.
TEST_F(DispatcherTest, ActiveDeviceGuardNotHadIsLoggedUnderTheServicesName) {
  Platform::RobustMutex* guard = CDataStore::MutexOf(store_->GetSyncRecords(), CDataStore::LOCK_ACTIVE_DEVICE_INDEX);
  ASSERT_NE(guard, nullptr);
  std::promise<void> held, release;
  std::thread holder([&] {
    guard->LockUntil(Platform::MonotonicDeadline(std::chrono::seconds(10)));
    held.set_value();
    release.get_future().wait();
    guard->Unlock();
  });
  held.get_future().wait();
  const Bytes reply = Send(NextActionFrame(kStation0, 0));
  release.set_value();
  holder.join();
  EXPECT_TRUE(reply.empty());
  EXPECT_TRUE(
      LogHas("failed to aquire lock \"DataStore->Guards->ActiveDeviceIndex\" in bool __thiscall "
             "CCommunicationService::GenerateResponse"))
      << Log();
}

// A history frame is stored whole or not at all; a frame that is not stored
// leaves the station's position where it was, so the station sends the same
// records again.
class HistoryFrameTest : public DispatcherTest {
 protected:
  static constexpr unsigned kKeptIndex = 90;
  static constexpr unsigned kFrameIndex = 100;

  void SetUp() override {
    DispatcherTest::SetUp();
    for (unsigned index : {0u, 1u}) {
      store_->setLastHistoryIndex(kKeptIndex, index);
      store_->setOutsatndingHistorySets(7, index);
    }
  }

  static boost::posix_time::ptime Minute(int n) {
    return boost::posix_time::ptime(boost::gregorian::date(2024, 3, 1)) + boost::posix_time::minutes(n);
  }
  static int MinuteOf(const boost::posix_time::ptime& time) {
    return static_cast<int>((time - Minute(0)).total_seconds() / 60);
  }

  // Six records, record r carrying minute `first + r`; those named in
  // `alarms` are alarm events.
  static std::vector<Bytes> Records(int first, const std::vector<int>& alarms = {}) {
    std::vector<Bytes> records;
    for (int r = 0; r < 6; ++r) {
      if (std::find(alarms.begin(), alarms.end(), r) != alarms.end()) {
        stationsim::AlarmEventSetup event;
        event.time = Minute(first + r);
        event.channel = 1;
        event.alarmFlags.set(0);
        records.push_back(stationsim::EncodeAlarmEvent(event));
      } else {
        records.push_back(stationsim::EncodeHistoryRecord(CHistoryDataSet(Minute(first + r))));
      }
    }
    return records;
  }

  // Fills a slot with `history` records and `alarms` events of minute -1.
  void Fill(unsigned slot, std::size_t history, std::size_t alarms) {
    store_->HistoryDataRecords()[slot].assign(history, CHistoryDataSet(Minute(-1)));
    CAlarmEvent event;
    event.SetChannel(2);
    store_->AlarmEventRecords()[slot].assign(alarms, event);
  }

  // Minutes of the records in a slot after the first `skip`.
  std::vector<int> HistoryMinutes(unsigned slot, std::size_t skip) {
    std::vector<int> minutes;
    const auto& buffer = store_->HistoryDataRecords()[slot];
    for (std::size_t i = skip; i < buffer.size(); ++i) minutes.push_back(MinuteOf(buffer[i].Timestamp()));
    return minutes;
  }
  std::vector<int> AlarmMinutes(unsigned slot, std::size_t skip) {
    std::vector<int> minutes;
    const auto& buffer = store_->AlarmEventRecords()[slot];
    for (std::size_t i = skip; i < buffer.size(); ++i) minutes.push_back(MinuteOf(buffer[i].Timestamp()));
    return minutes;
  }

  static std::string FullLine(const char* buffer, unsigned slot, unsigned needed, unsigned room, unsigned device) {
    return "WARNING not enough space in " + std::string(buffer) + "[" + std::to_string(slot) + "] for " +
           std::to_string(needed) + " records (" + std::to_string(room) + " free); device " + std::to_string(device) +
           " keeps its records until the buffered ones are taken";
  }
};

TEST_F(HistoryFrameTest, StoredWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::uint32_t id;
    unsigned slot;                  // where the station's records go
    std::size_t history, alarms;    // records in the slot before the frame
    std::vector<int> alarmRecords;  // records of the frame that are alarm events
    bool stored;
    std::vector<int> newHistory, newAlarms;  // minutes appended when stored
  };
  const std::size_t small = CDataStore::SMALL_BUFFER, large = CDataStore::LARGE_BUFFER;
  const Case cases[] = {
      {"inactive station, room for 4 of 6", kStation1, 1, small - 4, 0, {}, false, {}, {}},
      {"inactive station, room for all", kStation1, 1, small - 6, 0, {}, true, {5, 4, 3, 2, 1, 0}, {}},
      {"active station, active slot with room for 4", kStation0, 256, large - 4, 0, {}, false, {}, {}},
      {"active station, active slot with room for all", kStation0, 256, large - 6, 0, {}, true, {5, 4, 3, 2, 1, 0}, {}},
      {"only the alarm buffer full", kStation1, 1, 0, small, {1, 4}, false, {}, {}},
      {"alarm buffer with room for the frame's two events",
       kStation1,
       1,
       0,
       small - 2,
       {1, 4},
       true,
       {5, 3, 2, 0},
       {4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned slot : {0u, 1u, 256u}) Fill(slot, 0, 0);
    Fill(c.slot, c.history, c.alarms);
    const unsigned index = c.id & 0xFF;
    store_->setLastHistoryIndex(kKeptIndex, index);
    store_->setOutsatndingHistorySets(7, index);
    store_->setLastHistoryDataTime(COleDateTime::Invalid(), index);
    store_->setLastAlarmEventTime(COleDateTime::Invalid(), index);

    const Bytes reply = Send(HistoryFrame(c.id, 120, kFrameIndex, Records(0, c.alarmRecords)));
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(Read24(&reply[8]), HistoryIndexToAddress(c.stored ? kFrameIndex : kKeptIndex));
    EXPECT_EQ(Stat(index).LastHistoryIndex, c.stored ? kFrameIndex : kKeptIndex);
    EXPECT_EQ(Stat(index).OutstandingHistorySets, c.stored ? 20u : 7u);
    EXPECT_EQ(HistoryMinutes(c.slot, c.history), c.newHistory);
    EXPECT_EQ(AlarmMinutes(c.slot, c.alarms), c.newAlarms);
    EXPECT_EQ(store_->HistoryDataRecords()[c.slot].size(), c.history + c.newHistory.size());
    EXPECT_EQ(store_->AlarmEventRecords()[c.slot].size(), c.alarms + c.newAlarms.size());
    EXPECT_EQ(Stat(index).LastHistoryDataTime.IsValid(), !c.newHistory.empty());
    EXPECT_EQ(Stat(index).LastAlarmEventTime.IsValid(), !c.newAlarms.empty());
    // The other slots got nothing.
    for (unsigned slot : {0u, 1u, 256u}) {
      if (slot == c.slot) continue;
      EXPECT_TRUE(store_->HistoryDataRecords()[slot].empty()) << slot;
      EXPECT_TRUE(store_->AlarmEventRecords()[slot].empty()) << slot;
    }
  }
  EXPECT_FALSE(LogHas("deleted last 10 elements"));
}

// Logged once per station while its buffer stays full, and again once it
// has taken records in between.
TEST_F(HistoryFrameTest, FullBufferIsLoggedOncePerStationUntilItTakesRecordsAgain) {
  Fill(1, CDataStore::SMALL_BUFFER - 4, 0);
  Fill(256, CDataStore::LARGE_BUFFER, 0);
  for (int call = 0; call < 5; ++call) {
    Send(HistoryFrame(kStation1, 120, kFrameIndex, Records(0)));
    Send(HistoryFrame(kStation0, 120, kFrameIndex, Records(0)));
  }
  EXPECT_EQ(LogCount("not enough space"), 2u) << Log();
  EXPECT_EQ(LogCount(FullLine("HistoryData", 1, 6, 4, 1)), 1u) << Log();
  EXPECT_EQ(LogCount(FullLine("HistoryData", 256, 6, 0, 0)), 1u) << Log();

  // The desktop program took a few: the next frame fits, the one after
  // does not and is logged again.
  auto& own = store_->HistoryDataRecords()[1];
  own.erase(own.begin(), own.begin() + 6);
  Send(HistoryFrame(kStation1, 120, kFrameIndex, Records(0)));
  EXPECT_EQ(Stat(1).LastHistoryIndex, kFrameIndex);
  for (int call = 0; call < 3; ++call) Send(HistoryFrame(kStation1, 120, kFrameIndex + 6, Records(6)));
  EXPECT_EQ(Stat(1).LastHistoryIndex, kFrameIndex);
  EXPECT_EQ(LogCount(FullLine("HistoryData", 1, 6, 4, 1)), 2u) << Log();
  EXPECT_EQ(LogCount("not enough space"), 3u) << Log();
}

// A record lock not had within its deadline: nothing is stored and the
// position stays. With the status lock missing too the position is not
// known, and the frame goes unanswered rather than with a position that
// would make the station send its whole memory again.
TEST_F(HistoryFrameTest, LockHeldPastItsDeadlineStoresNothing) {
  struct Case {
    CDataStore::ELock lock;
    bool reply;
  };
  const Case cases[] = {
      {CDataStore::LOCK_ALARM_EVENT, true},
      {CDataStore::LOCK_HISTORY_DATA, true},
      {CDataStore::LOCK_STATUS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CDataStore::LockName(c.lock));
    Platform::RobustMutex* mutex = CDataStore::MutexOf(store_->GetSyncRecords(), c.lock);
    ASSERT_NE(mutex, nullptr);
    std::promise<void> held, release;
    std::thread holder([&] {
      mutex->LockUntil(Platform::MonotonicDeadline(std::chrono::seconds(10)));
      held.set_value();
      release.get_future().wait();
      mutex->Unlock();
    });
    held.get_future().wait();
    const Bytes reply = Send(HistoryFrame(kStation1, 120, kFrameIndex, Records(0, {2})));
    release.set_value();
    holder.join();

    ASSERT_EQ(reply.size(), c.reply ? 11u : 0u);
    if (c.reply) {
      EXPECT_EQ(Read24(&reply[8]), HistoryIndexToAddress(kKeptIndex));
    }
    EXPECT_EQ(Stat(1).LastHistoryIndex, kKeptIndex);
    EXPECT_EQ(Stat(1).OutstandingHistorySets, 7u);
    EXPECT_TRUE(store_->HistoryDataRecords()[1].empty());
    EXPECT_TRUE(store_->AlarmEventRecords()[1].empty());
    // Told once per run of misses, by whichever call missed it first.
    EXPECT_TRUE(LogHas(std::string("failed to aquire lock \"") + CDataStore::LockName(c.lock) + "\" in ")) << Log();
  }
  EXPECT_FALSE(LogHas("not enough space"));
  // Once the lock is free again the same frame is stored.
  const Bytes reply = Send(HistoryFrame(kStation1, 120, kFrameIndex, Records(0, {2})));
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(Read24(&reply[8]), HistoryIndexToAddress(kFrameIndex));
  EXPECT_EQ(store_->HistoryDataRecords()[1].size(), 5u);
  EXPECT_EQ(store_->AlarmEventRecords()[1].size(), 1u);
}
