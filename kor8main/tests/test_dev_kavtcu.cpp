// Kavouras TCU driver and simulator: echoes before answers, the mode and
// reset characters, the control tick, the BITE and quantitative records,
// status bits and the simulator, worked out by hand.
#include <cstring>
#include <string>
#include <vector>

#include "kor8_fixture.h"
#include "kor8main/dev_kavtcu.h"
#include "tal/bitarray.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string g_sent;
void captureSend(const uint8_t *b, int n) { g_sent.append(reinterpret_cast<const char *>(b), static_cast<size_t>(n)); }

class KavTcu : public kor8test::Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    kor8Live.lkavtcu_inuse = 1;
    kor8Live.ikavtcu_biteid = 9;
    kor8Live.ikavtcu_Qbiteid = 10;
    memset(controlFinal, 0, sizeof controlFinal);
    g_sent.clear();
    kavWrite = captureSend;
    kavSimWrite = captureSend;
    kavDriverReset();
    kavSimReset();
  }
  void TearDown() override {
    kavWrite = [](const uint8_t *, int) {};
    kavSimWrite = [](const uint8_t *, int) {};
    Kor8State::TearDown();
  }
};

TEST_F(KavTcu, AnswersFollowTheEchoes) {
  kavSend('2');   // a mode character sent at the end of the last turn
  kavSend('S');
  std::string in = "2S1";
  in += std::string("\x07\x08", 2);
  in += std::string(8, '\0');
  in[5] = 0x01;   // status bit 0
  in[12] = static_cast<char>(0x80);   // status bit 63
  ASSERT_EQ(in.size(), 13u);
  EXPECT_TRUE(kavTakeAnswer(reinterpret_cast<const uint8_t *>(in.data()), 13, KAV_STATUS_BYTES, kavDriver.status));
  EXPECT_EQ(kavDriver.echoCount, 0);
  EXPECT_EQ(kavDriver.status[0], '1');
  // A unit that does not echo the mode character is failing.
  kavSend('S');
  uint8_t scratch[KAV_STATUS_BYTES] = {};
  EXPECT_FALSE(kavTakeAnswer(reinterpret_cast<const uint8_t *>(in.data()) + 2, 11, KAV_STATUS_BYTES, scratch));
  EXPECT_EQ(scratch[0], 0);
  EXPECT_EQ(kavDriver.echoCount, 0);

  uint8_t r[KAV_BITE_BYTES];
  kavBiteRecord(r);
  EXPECT_EQ(bytes(r, r + 13), (bytes{0xC0, 9, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF}));
  kavDriver.commError = 1;
  kavBiteRecord(r);
  EXPECT_EQ(r[11], 0x41);
  kavDriver.analog[7] = 255;
  uint8_t q[KAV_QBITE_BYTES];
  kavQbiteRecord(q);
  EXPECT_EQ(bytes(q, q + 6), (bytes{0xAF, 10, 0x07, 0x00, 0x08, 0x00}));
  EXPECT_EQ(bytes(q + 20, q + 27), (bytes{0x7F, 0x01, 0, 0, 0, 0, 0xFF}));

  uint8_t image[92] = {};
  kavStatusTick(image);
  EXPECT_EQ(lTestBit8(image, 64), 1);
  EXPECT_EQ(lTestBit8(image, 64 + 63), 1);
  EXPECT_EQ(lTestBit8(image, 64 + 69), 1);   // communication error
  EXPECT_EQ(image[51], 1);   // sTransmitPwr with mode "1"
  EXPECT_EQ(image[48], 0);
  kavDriver.status[0] = '2';
  kavStatusTick(image);
  EXPECT_EQ(image[48], 1);
  kavDriver.status[0] = '7';
  kavStatusTick(image);
  EXPECT_EQ(image[48] | image[51], 0);
}

TEST_F(KavTcu, ModeAndResetCharacters) {
  const struct {
    bool power, radiate;
    char mode;
  } rows[] = {{false, false, '0'}, {false, true, '0'}, {true, false, '1'}, {true, true, '2'}};
  for (const auto &r : rows) {
    controlFinal[20] = r.power;
    controlFinal[18] = r.radiate;
    kavControlTick();
    EXPECT_EQ(kavDriver.wantedMode, r.mode);
  }
  // Wanted "2", the unit reports "0": sent, and again while the unit says otherwise.
  kavDriver.status[0] = '0';
  kavTurnControl();
  EXPECT_EQ(g_sent, "2");
  EXPECT_EQ(kavDriver.sentMode, '2');
  kavDriver.status[0] = '2';
  kavTurnControl();
  EXPECT_EQ(g_sent, "2");
  // A rising c63 and a host reset: one "*" in place of the mode character.
  kavDriver.status[0] = '0';
  lSetBit8(controlFinal, 63);
  kavControlTick();
  kavControlTick();   // still set: no second request
  kavTurnControl();
  EXPECT_EQ(g_sent, "2*");
  kavBiteCommand(7, -1, 0);
  kavTurnControl();
  kavTurnControl();
  EXPECT_EQ(g_sent, "2**2");
  EXPECT_EQ(kavDriver.echoCount, 4);
}

TEST_F(KavTcu, SimulatorEchoesAndAnswers) {
  for (char c : std::string("S1xS")) kavSimByte(static_cast<uint8_t>(c), 0);
  std::string expected = "S0" + std::string(10, '\0') + "1" + "S1" + std::string(10, '\0');
  EXPECT_EQ(g_sent, expected);
  g_sent.clear();
  kavSimByte('T', 123456);
  EXPECT_EQ(bytes(g_sent.begin(), g_sent.end()), (bytes{'T', 123, 61, 41, 30, 24, 20, 17, 15}));
  kavSimByte('*', 0);
  EXPECT_EQ(kavSim.readings[0], 0);
}

TEST_F(KavTcu, HooksDisabledAndAddressed) {
  uint8_t last[32] = {};
  EXPECT_EQ(kavBiteStatus(last, 1000), 1);
  EXPECT_EQ(kavBiteStatus(last, 1100), 0);
  kavBiteCommand(2, -1, 0);
  EXPECT_EQ(kavBiteStatus(last, 1101), 1);
  kavQbiteCommand(1, 3, 0);   // not its id
  EXPECT_EQ(kavDriver.qbite.force, 0);
  kavQbiteCommand(1, 10, 0);
  EXPECT_EQ(kavDriver.qbite.force, 1);
  kor8Live.lkavtcu_inuse = 0;
  kavBiteCommand(6, -1, 0);
  EXPECT_EQ(kavDriver.resetRequest, 0);
  EXPECT_EQ(kavQbiteStatus(last, 99999), 0);
}

} // namespace
