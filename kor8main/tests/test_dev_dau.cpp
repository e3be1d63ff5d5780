// WSR-88D DAU driver and simulator: the control record, the attenuator
// code, the BITE and quantitative records, the poll/reset/control schedule
// and the simulator's byte handling, values worked out by hand.
#include <cstring>
#include <vector>

#include "kor8_fixture.h"
#include "kor8main/dev_dau.h"
#include "tal/bitarray.h"

namespace {

using bytes = std::vector<uint8_t>;

std::vector<bytes> g_sent;
void captureSend(const uint8_t *b, int n) { g_sent.emplace_back(b, b + n); }

class Dau : public kor8test::Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    kor8Live.ldau_inuse = 1;
    kor8Live.idau_biteid = 7;
    kor8Live.idau_Qbiteid = 8;
    memset(controlFinal, 0, sizeof controlFinal);
    g_sent.clear();
    dauWrite = captureSend;
    dauSimWrite = captureSend;
    dauDriverReset(0);
  }
  void TearDown() override {
    dauWrite = [](const uint8_t *, int) {};
    dauSimWrite = [](const uint8_t *, int) {};
    Kor8State::TearDown();
  }
};

TEST_F(Dau, ControlRecordBits) {
  const struct {
    std::vector<int> bits;
    uint8_t b2, b3;
  } rows[] = {
      {{}, 0x01, 0x01},       {{63}, 0x11, 0x01}, {{60}, 0x81, 0x01}, {{59}, 0x01, 0x05},
      {{54}, 0x01, 0x81},     {{63, 54}, 0x11, 0x81}, {{53, 64}, 0x01, 0x01},   // outside the ten bits
      {{54, 55, 56, 57, 58, 59, 60, 61, 62, 63}, 0xF1, 0xFD},
  };
  for (const auto &r : rows) {
    uint8_t c[56] = {};
    for (int b : r.bits) lSetBit8(c, b);
    uint8_t rec[DAU_CONTROL_BYTES];
    dauControlRecord(rec, c);
    EXPECT_EQ(bytes(rec, rec + 5), (bytes{0x06, 0x01, r.b2, r.b3, 0x01})) << r.bits.size();
  }
}

TEST_F(Dau, AttenuatorCodes) {
  const struct {
    int16_t level;
    int code, pad;
  } rows[] = {{-63, 63, 0}, {-64, 24, 1}, {-110, 63, 1}, {-103, 63, 1}, {0, 0, 0}, {5, 0, 0}, {-1, 1, 0}};
  for (const auto &r : rows) {
    int code, pad;
    dauAttenuation(r.level, &code, &pad);
    EXPECT_EQ(code, r.code) << r.level;
    EXPECT_EQ(pad, r.pad) << r.level;
  }
  // -64 dB in the final control image: code 24 (bits 3 and 4) on c34 and c33, the pad on c31.
  controlFinal[14] = 0xC0;
  controlFinal[15] = 0xFF;
  uint8_t image[56] = {};
  memset(image, 0, sizeof image);
  lSetBit8(image, 32);   // cleared by the tick
  dauControlTick(image);
  for (int b = 31; b <= 37; b++) EXPECT_EQ(lTestBit8(image, b), b == 31 || b == 33 || b == 34) << b;
}

TEST_F(Dau, BiteAndQuantitativeRecords) {
  uint8_t reply[DAU_REPLY_BYTES] = {};
  lSetBit8(reply, 0);
  lSetBit8(reply, 7);
  lSetBit8(reply, 111);
  reply[14] = 200;
  reply[20] = 1;
  reply[27] = 2;   // third value after 20
  reply[59] = 7;
  reply[21] = 99;  // not carried
  dauReplyStore(reply);
  uint8_t r[DAU_BITE_BYTES];
  dauBiteRecord(r);
  bytes expected(21, 0);
  expected[0] = 0xC0;
  expected[1] = 7;
  expected[2] = 0x01;   // bit 0
  expected[3] = 0x01;   // bit 7
  expected[17] = 0x40;  // bit 111 = 15 x 7 + 6
  expected[20] = 0xFF;
  EXPECT_EQ(bytes(r, r + 21), expected);
  dauDriver.timeout = 1;
  dauBiteRecord(r);
  EXPECT_EQ(r[19], 0x40);

  uint8_t q[DAU_QBITE_BYTES];
  dauQbiteRecord(q);
  EXPECT_EQ(q[0], 0xAF);
  EXPECT_EQ(q[1], 8);
  EXPECT_EQ(bytes(q + 2, q + 4), (bytes{0x48, 0x01}));   // 200
  EXPECT_EQ(bytes(q + 14, q + 18), (bytes{1, 0, 2, 0})); // values 7 and 8: bytes 20 and 27
  EXPECT_EQ(bytes(q + 50, q + 52), (bytes{7, 0}));       // value 25: byte 59
  EXPECT_EQ(bytes(q + 52, q + 62), bytes(10, 0));        // five zeros
  EXPECT_EQ(q[62], 0xFF);

  // Status tick: s120 on, s245 the time-out flag.
  uint8_t image[92] = {};
  dauStatusTick(image);
  EXPECT_EQ(lTestBit8(image, 120), 1);
  EXPECT_EQ(lTestBit8(image, 127), 1);
  EXPECT_EQ(lTestBit8(image, 231), 1);
  EXPECT_EQ(lTestBit8(image, 245), 1);
  EXPECT_EQ(lTestBit8(image, 244), 0);
}

TEST_F(Dau, PollControlAndResetSchedule) {
  EXPECT_FALSE(dauTurn(100));      // within 200 ms of the start
  EXPECT_TRUE(dauTurn(2000));      // a poll is due
  EXPECT_EQ(dauDriver.state, DAU_SEND_POLL);
  dauTurn(2000);
  EXPECT_EQ(g_sent.back(), (bytes{0x02}));
  EXPECT_EQ(dauDriver.state, DAU_RECEIVE);
  uint8_t reply[DAU_REPLY_BYTES] = {};
  reply[14] = 5;
  dauReceive(reply, 30, 2010);
  EXPECT_EQ(dauDriver.state, DAU_RECEIVE);
  dauReceive(reply + 30, 32, 2020);
  EXPECT_EQ(dauDriver.state, DAU_IDLE);
  EXPECT_EQ(dauDriver.reply[14], 5);

  // The first control record differs from the empty one sent last.
  EXPECT_TRUE(dauTurn(2200));
  dauTurn(2200);
  EXPECT_EQ(g_sent.back(), (bytes{0x06, 0x01, 0x01, 0x01, 0x01}));
  EXPECT_FALSE(dauTurn(2400));     // unchanged: never repeated
  lSetBit8(controlFinal, 60);
  EXPECT_FALSE(dauTurn(2399));     // 199 ms after the last record
  EXPECT_TRUE(dauTurn(2400));
  dauTurn(2400);
  EXPECT_EQ(g_sent.back(), (bytes{0x06, 0x01, 0x81, 0x01, 0x01}));
  dauBiteCommand(8, -1, 0);        // set values: sent again
  EXPECT_TRUE(dauTurn(2600));
  dauTurn(2600);
  EXPECT_EQ(g_sent.back(), (bytes{0x06, 0x01, 0x81, 0x01, 0x01}));

  // Resets at most every 2000 ms; polls wait with them.
  dauBiteCommand(6, -1, 0);
  EXPECT_TRUE(dauTurn(2800));
  dauTurn(2800);
  EXPECT_EQ(g_sent.back(), (bytes{0x03}));
  dauQbiteCommand(7, -1, 0);
  EXPECT_FALSE(dauTurn(4799));
  EXPECT_TRUE(dauTurn(4800));      // the poll comes first
  EXPECT_EQ(dauDriver.state, DAU_SEND_POLL);
  dauTurn(4800);
  dauReceive(nullptr, 0, 5466);
  EXPECT_EQ(dauDriver.state, DAU_RECEIVE);
  dauReceive(nullptr, 0, 5467);    // more than 666 ms: no reply
  EXPECT_EQ(dauDriver.state, DAU_IDLE);
  EXPECT_EQ(dauDriver.timeout, 1);
  EXPECT_TRUE(dauTurn(5467));
  dauTurn(5467);
  EXPECT_EQ(g_sent.back(), (bytes{0x03}));
}

TEST_F(Dau, HooksFollowTheirPeriods) {
  uint8_t last[64] = {};
  EXPECT_EQ(dauBiteStatus(last, 100), 0);     // 250 ms rule from the reset time 0
  EXPECT_EQ(dauBiteStatus(last, 251), 1);
  EXPECT_EQ(dauBiteStatus(last, 600), 0);     // unchanged
  dauBiteCommand(1, 7, 0);
  EXPECT_EQ(dauBiteStatus(last, 601), 1);
  EXPECT_EQ(dauQbiteStatus(last, 5000), 0);
  EXPECT_EQ(dauQbiteStatus(last, 5001), 1);
  dauQbiteCommand(2, -1, 0);                  // code 2 does not force the quantitative record
  EXPECT_EQ(dauQbiteStatus(last, 5002), 0);
  dauQbiteCommand(3, -1, 0);
  EXPECT_EQ(dauQbiteStatus(last, 5003), 1);
  dauBiteCommand(6, 9, 0);                    // another unit
  EXPECT_EQ(dauDriver.resetRequest, 0);
}

TEST_F(Dau, SimulatorBytes) {
  dauSimReset();
  dauSim.controlBytes = 4;
  for (uint8_t b : {0x06, 0x11, 0x81, 0x01, 0x01, 0x05}) dauSimByte(b, 0);
  EXPECT_EQ(dauSim.controlRecords, 1u);
  EXPECT_EQ(bytes(dauSim.control, dauSim.control + 4), (bytes{0x11, 0x81, 0x01, 0x01}));
  EXPECT_TRUE(g_sent.empty());
  dauSimByte(0x02, 123456);
  ASSERT_EQ(g_sent.size(), 1u);
  ASSERT_EQ(g_sent[0].size(), 62u);
  EXPECT_EQ(g_sent[0][14], 123);   // 123456 / 1000
  EXPECT_EQ(g_sent[0][15], 61);    // / 2000
  EXPECT_EQ(g_sent[0][16], 41);    // / 3000
  EXPECT_EQ(g_sent[0][61], 2);     // / 48000
  EXPECT_EQ(g_sent[0][0], 0);
  dauSimByte(0x03, 0);
  EXPECT_EQ(dauSim.reply[14], 0);
}

} // namespace
