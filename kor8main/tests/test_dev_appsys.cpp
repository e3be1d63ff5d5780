// Appsys transmitter driver and simulator: check bytes, the letters a send
// carries, readings, the BITE and quantitative records, status bits and the
// simulator's answers, worked out by hand.
#include <cstring>
#include <string>
#include <vector>

#include "kor8_fixture.h"
#include "kor8main/dev_appsys.h"
#include "tal/bitarray.h"

namespace {

using bytes = std::vector<uint8_t>;

std::vector<bytes> g_sent;
void captureSend(const uint8_t *b, int n) { g_sent.emplace_back(b, b + n); }

class Appsys : public kor8test::Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    kor8Live.lappsys_inuse = 1;
    kor8Live.iappsys_biteid = 12;
    kor8Live.iappsys_Qbiteid = 13;
    kor8Live.iappsys_mapSts = 64;
    kor8Live.iappsys_mapCnt = 64;
    memset(controlFinal, 0, sizeof controlFinal);
    g_sent.clear();
    appsysWrite = captureSend;
    appsysSimWrite = captureSend;
    appsysDriverReset(10000);
  }
  void TearDown() override {
    appsysWrite = [](const uint8_t *, int) {};
    appsysSimWrite = [](const uint8_t *, int) {};
    Kor8State::TearDown();
  }
  // The letters of the commands sent since the last call.
  static std::string letters() {
    std::string s;
    for (const bytes &c : g_sent) s += static_cast<char>(c.size() == 4 ? c[1] : '?');
    g_sent.clear();
    return s;
  }
};

TEST_F(Appsys, CommandFramesAndCheckBytes) {
  appsysSendCommand('W');   // -(0x57 + 0x03) & 0x7F
  appsysSendCommand('O');   // -(0x4F + 0x03)
  appsysSendCommand('p');   // -(0x70 + 0x03)
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[0], (bytes{0x02, 0x57, 0x03, 0x26}));
  EXPECT_EQ(g_sent[1], (bytes{0x02, 0x4F, 0x03, 0x2E}));
  EXPECT_EQ(g_sent[2], (bytes{0x02, 0x70, 0x03, 0x0D}));
}

TEST_F(Appsys, LettersFromTheFiveBits) {
  const struct {
    uint8_t bits;
    const char *letters;
  } rows[] = {
      {0x00, "W"}, {0x01, "OW"}, {0x02, "SW"}, {0x03, "W"}, {0x08, "PW"}, {0x10, "pW"}, {0x18, "W"},
      {0x09, "OPW"}, {0x12, "SpW"}, {0x04, "RW"},
  };
  for (const auto &r : rows) {
    appsysDriver.lastBits = 0;
    char l[8];
    appsysCommandLetters(r.bits, l);
    EXPECT_STREQ(l, r.letters) << int(r.bits);
  }
  // R follows a rising k2 once; a host reset sends it at the next send.
  appsysDriver.lastBits = 0x04;
  char l[8];
  appsysCommandLetters(0x04, l);
  EXPECT_STREQ(l, "W");
  appsysBiteCommand(6, -1, 0);
  appsysCommandLetters(0x04, l);
  EXPECT_STREQ(l, "RW");
  appsysCommandLetters(0x04, l);
  EXPECT_STREQ(l, "W");
}

TEST_F(Appsys, TurnsSendOnChangeOrEvery950Ms) {
  // The time of a send is remembered at the end of its turn (after the
  // 150 ms pause), so unchanged bits give a "W" every 1.1 s.
  EXPECT_TRUE(appsysTurnSend(10000));   // the first turn
  EXPECT_EQ(letters(), "W");
  appsysTurnReply(nullptr, 0, 10150);
  EXPECT_FALSE(appsysTurnSend(11099));
  EXPECT_TRUE(appsysTurnSend(11100));
  EXPECT_EQ(letters(), "W");
  appsysTurnReply(nullptr, 0, 11250);
  lSetBit8(controlFinal, 64);           // k0
  lSetBit8(controlFinal, 66);           // k2 rising
  EXPECT_TRUE(appsysTurnSend(11300));
  EXPECT_EQ(letters(), "ORW");
  appsysTurnReply(nullptr, 0, 11450);
  EXPECT_FALSE(appsysTurnSend(11500));
  EXPECT_TRUE(appsysTurnSend(12400));
  EXPECT_EQ(letters(), "OW");
  appsysTurnReply(nullptr, 0, 12550);
  kor8Live.iappsys_mapCnt = 70;         // the bits move with the setting
  EXPECT_TRUE(appsysTurnSend(12600));
  EXPECT_EQ(letters(), "W");
}

TEST_F(Appsys, RepliesFailuresAndRecords) {
  // The simulator's answer with status 1: check byte 0x15 (sum 619).
  appsysSimReset();
  appsysSim.status = 1;
  const uint8_t w[4] = {0x02, 'W', 0x03, 0x26};
  appsysSimFeed(w, 4);
  ASSERT_EQ(g_sent.size(), 1u);
  const bytes reply = g_sent[0];
  ASSERT_EQ(reply.size(), 19u);
  EXPECT_EQ(reply[18], 0x15);
  EXPECT_EQ(std::string(reply.begin() + 5, reply.begin() + 17), "12.345.678.9");

  appsysTurnReply(reply.data(), 19, 0);
  EXPECT_EQ(appsysDriver.failures, 0);
  EXPECT_EQ(appsysDriver.noReply, 0);
  uint8_t r[APPSYS_QBITE_BYTES];
  appsysQbiteRecord(r);
  EXPECT_EQ(bytes(r, r + 9), (bytes{0xAF, 13, 0x4E, 0x09, 0x50, 0x23, 0x52, 0x3D, 0xFF}));   // 1230, 4560, 7890
  appsysBiteRecord(r);
  EXPECT_EQ(bytes(r, r + 8), (bytes{0xC0, 12, 0x01, 0, 0, 0, 0x00, 0xFF}));

  // A bad check byte keeps the last good reply; six failed turns show.
  bytes bad = reply;
  bad[1] = 0x41;
  for (int i = 0; i < 5; i++) appsysTurnReply(bad.data(), 19, 0);
  EXPECT_EQ(appsysDriver.checkError, 1);
  EXPECT_EQ(appsysDriver.reply[1], 0x01);
  appsysBiteRecord(r);
  EXPECT_EQ(r[6], 0x00);   // five
  appsysTurnReply(nullptr, 0, 0);
  EXPECT_EQ(appsysDriver.noReply, 1);
  appsysBiteRecord(r);
  EXPECT_EQ(r[6], 0x40);   // six
  uint8_t image[92] = {};
  appsysStatusTick(image);
  EXPECT_EQ(lTestBit8(image, 64 + 6), 1);   // status byte 1 bit 0 is the 7th bit
  EXPECT_EQ(lTestBit8(image, 64), 0);
  EXPECT_EQ(lTestBit8(image, 64 + 28), 1);  // the failure bit
  appsysTurnReply(reply.data(), 19, 0);
  appsysBiteRecord(r);
  EXPECT_EQ(r[6], 0x00);
}

TEST_F(Appsys, Readings) {
  const struct {
    const char *text;
    uint16_t value;
  } rows[] = {{"120.", 10000}, {"-3.0", 0}, {"12.3", 1230}, {"0.05", 5}, {"100.", 10000}, {"  7 ", 700}, {"abcd", 0}};
  for (const auto &r : rows) {
    uint16_t v = 1;
    appsysQbiteValue(r.text, &v);
    EXPECT_EQ(v, r.value) << r.text;
  }
}

TEST_F(Appsys, SimulatorFramesAndStatusBit) {
  appsysSimReset();
  const uint8_t stream[] = {0x55, 0x02, 'O', 0x03, 0x2E, 0x02, 'X', 0x03, 0x00, 0x02, 'W', 0x03, 0x26};
  appsysSimFeed(stream, sizeof stream);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0][1], 0x01);   // "O" set bit 0
  const uint8_t s[] = {0x02, 'S', 0x03, 0x2A, 0x02, 'W', 0x03};
  appsysSimFeed(s, sizeof s);
  EXPECT_EQ(g_sent.size(), 1u);    // "W" not complete yet
  const uint8_t end[] = {0x26};
  appsysSimFeed(end, 1);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[1][1], 0x00);
}

TEST_F(Appsys, HooksDisabledAndPeriods) {
  uint8_t last[16] = {};
  EXPECT_EQ(appsysBiteStatus(last, 10100), 1);   // build time 0 at the reset: changed record
  EXPECT_EQ(appsysBiteStatus(last, 10200), 0);
  appsysQbiteCommand(3, 13, 0);
  EXPECT_EQ(appsysQbiteStatus(last, 10201), 1);
  kor8Live.lappsys_inuse = 0;
  appsysBiteCommand(1, -1, 0);
  EXPECT_EQ(appsysBiteStatus(last, 20000), 0);
}

} // namespace
