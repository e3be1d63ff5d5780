// WSR-88D DCU driver and simulator: command words, self test patterns, the
// doublet sequence, the time-tag estimator, record taking and the BITE
// records, with values worked out by hand from the record layouts.
#include <cstring>
#include <string>
#include <vector>

#include "kor8_fixture.h"
#include "kor8main/dev_dcu.h"
#include "tal/bitarray.h"

namespace {

using bytes = std::vector<uint8_t>;

std::vector<bytes> g_sent;
void captureSend(const uint8_t *b, int n) { g_sent.emplace_back(b, b + n); }
std::vector<bytes> g_simSent;
void captureSim(const uint8_t *b, int n) { g_simSent.emplace_back(b, b + n); }
struct Angles {
  uint16_t az, el;
  uint32_t t;
};
std::vector<Angles> g_angles;
void captureAngles(uint16_t az, uint16_t el, uint32_t t) { g_angles.push_back({az, el, t}); }

class Dcu : public kor8test::Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    kor8Live.ldcu_inuse = 1;
    kor8Live.idcu_biteid = 4;
    kor8Live.idcu_biteid_st[0] = 5;
    kor8Live.idcu_biteid_st[1] = 6;
    kor8Live.fdcu_angleLagMS = 4;
    memset(controlFinal, 0, sizeof controlFinal);
    memset(axisCmd, 0, sizeof axisCmd);
    g_sent.clear();
    g_simSent.clear();
    g_angles.clear();
    kor8test::g_reports.clear();
    savedAngles = dcuAnglesHook;
    dcuWrite = captureSend;
    dcuSimWrite = captureSim;
    dcuAnglesHook = captureAngles;
    dcuDriverReset(1000);
  }
  void TearDown() override {
    dcuWrite = [](const uint8_t *, int) {};
    dcuSimWrite = [](const uint8_t *, int) {};
    dcuAnglesHook = savedAngles;
    Kor8State::TearDown();
  }
  void (*savedAngles)(uint16_t, uint16_t, uint32_t) = nullptr;
  static bytes command(uint32_t now) {
    uint8_t c[DCU_COMMAND_BYTES];
    dcuCommandBuild(c, now);
    return bytes(c, c + DCU_COMMAND_BYTES);
  }
};

TEST_F(Dcu, AxisCommandWords) {
  const struct {
    uint8_t mode;
    int16_t velocity;
    uint16_t target, offset;
    uint8_t hi, lo;
  } rows[] = {
      {2, 1000, 0, 0, 0x0F, 0xA0},        // (500 << 3) = 4000
      {2, -1000, 0, 0, 0xF0, 0x60},       // -4000
      {2, -1, 0, 0, 0xFF, 0xF8},          // -1 >> 1 = -1, times 8
      {3, 0, 0x4000, 0, 0x40, 0x04},      // position flag 0x04
      {3, 0, 0x1237, 0x0010, 0x12, 0x24}, // 0x1227 cut to 0x1220
      {3, 0, 0x0005, 0x0010, 0xFF, 0xF4}, // below the offset wraps
      {0, 500, 0x1234, 0, 0x00, 0x00},
      {4, 500, 0x1234, 0, 0x00, 0x00},
  };
  for (const auto &r : rows) {
    axisCommand c{};
    c.mode = r.mode;
    c.velocity = r.velocity;
    c.target = r.target;
    uint8_t w[2];
    dcuAxisCommand(w, &c, r.offset);
    EXPECT_EQ(w[0], r.hi) << int(r.mode) << " " << r.velocity << " " << r.target;
    EXPECT_EQ(w[1], r.lo) << int(r.mode) << " " << r.velocity << " " << r.target;
  }
}

TEST_F(Dcu, CommandRequestsOneAtATime) {
  axisCmd[SERVO_AZ].mode = 2;
  axisCmd[SERVO_AZ].velocity = 1000;
  axisCmd[SERVO_EL].mode = 3;
  axisCmd[SERVO_EL].target = 0x2000;
  EXPECT_EQ(command(1000), (bytes{0x0F, 0xA2, 0x20, 0x04, 0x00, 0x01}));
  dcuDriver.bitRequest = 1;
  dcuDriver.st1Request = 1;
  dcuDriver.st2Request = 1;
  // Self test 2 first, the others wait while it is outstanding.
  EXPECT_EQ(command(1000)[5], 0x0D);
  EXPECT_EQ(dcuDriver.expected, DCU_EXPECT_ST2);
  EXPECT_EQ(command(1000)[5], 0x01);
  dcuDriver.expected = DCU_EXPECT_ANTENNA;
  // Self test 1 replaces the axis words by the test pattern.
  EXPECT_EQ(command(1000), (bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x05}));
  dcuDriver.expected = DCU_EXPECT_ANTENNA;
  EXPECT_EQ(command(1000), (bytes{0x0F, 0xA2, 0x20, 0x04, 0x00, 0x09}));
  EXPECT_EQ(dcuDriver.expected, DCU_EXPECT_BIT);
}

TEST_F(Dcu, SelfTest1PatternWalksTheTwentyEightBits) {
  const struct {
    int bit;
    uint8_t b[4];
  } rows[] = {
      {0, {0x01, 0x02, 0x00, 0x00}},  {7, {0x80, 0x02, 0x00, 0x00}},  {8, {0x00, 0x06, 0x00, 0x00}},
      {13, {0x00, 0x82, 0x00, 0x00}}, {14, {0x00, 0x02, 0x01, 0x00}}, {21, {0x00, 0x02, 0x80, 0x00}},
      {22, {0x00, 0x02, 0x00, 0x04}}, {27, {0x00, 0x02, 0x00, 0x80}}, {28, {0x01, 0x02, 0x00, 0x00}},
  };
  int at = 0;
  for (const auto &r : rows) {
    uint8_t b[4];
    for (; at <= r.bit; at++) dcuSelfTest1Pattern(b);
    EXPECT_EQ(bytes(b, b + 4), bytes(r.b, r.b + 4)) << r.bit;
  }
}

TEST_F(Dcu, DoubletTableAndError) {
  EXPECT_EQ(iDcuElevationError(0x0190, 0x0000), 50);    // 0x190 >> 3
  EXPECT_EQ(iDcuElevationError(0x8190, 0x0000), -50);   // sign bit 15
  EXPECT_EQ(iDcuElevationError(0x0000, 0x0190), -50);
  const struct {
    int error, index, n1, n2;
  } rows[] = {
      {4, 0, 0, 0},       {5, 1, 3, 2},      {50, 10, 7, 1},    {-50, 10, 7, 1},  {75, 15, 9, 0},
      {80, 16, 9, 0},     {85, 17, 10, 2},   {130, 26, 13, 6},  {135, 27, 13, 1}, {160, 32, 14, 0},
      {980, 196, 35, 0},  {1025, 205, 35, 0}, {4000, 205, 35, 0},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(iDcuDoubletIndex(r.error), r.index) << r.error;
    int n1, n2;
    dcuDoubletEntry(r.index, &n1, &n2);
    if (r.index == 0) continue;
    EXPECT_EQ(n1, r.n1) << r.index;
    EXPECT_EQ(n2, r.n2) << r.index;
  }
}

TEST_F(Dcu, DoubletRunsFullRateThenReverseThenNormal) {
  lSetBit8(controlFinal, 30);
  axisCmd[SERVO_EL].mode = 3;
  axisCmd[SERVO_EL].target = 0x0190;   // 50 units above the antenna's 0: index 10, (7, 1)
  const bytes up = {0x7F, 0xF8}, down = {0x80, 0x00}, normal = {0x01, 0x94};
  auto el = [](uint32_t now) {
    bytes c = command(now);
    return bytes(c.begin() + 2, c.begin() + 4);
  };
  EXPECT_EQ(el(10000), up);   // t1 = 10315
  EXPECT_NE(kor8test::g_reports.find("DOUBLET:[a] 7, 1"), std::string::npos) << kor8test::g_reports;
  EXPECT_EQ(el(10100), up);
  EXPECT_EQ(el(10293), up);     // 22 ms left
  EXPECT_EQ(el(10294), down);   // 21 ms left: reverse, t2 = 10339
  EXPECT_EQ(el(10317), down);
  EXPECT_EQ(el(10318), normal);
  // Settling: the error stays 50 here, so the sequence does not start again.
  for (int i = 0; i < 20; i++) EXPECT_EQ(el(10400 + 45 * i), normal);
  // Without c30 the normal word at once.
  lPutBit8(controlFinal, 30, 0);
  EXPECT_EQ(el(12000), normal);
  EXPECT_EQ(dcuDriver.doubletState, 0);
}

TEST_F(Dcu, TimeTagFollowsTheArrivals) {
  // 45.5 -> 46; then the fraction of the delays carries one step at 1200.
  const struct {
    uint32_t arrival, tag;
  } rows[] = {{1000, 1000}, {1050, 1046}, {1100, 1092}, {1150, 1138}, {1200, 1186}, {1300, 1300}};
  for (const auto &r : rows) EXPECT_EQ(dcuTimeTag(r.arrival), r.tag) << r.arrival;
  EXPECT_DOUBLE_EQ(dcuDriver.period, 45.0);   // restarted after 100 ms
}

TEST_F(Dcu, AntennaRecordsAreTakenWithOffsetsAndAnswered) {
  kor8Live.azsetup.fangle_offset = 1.40625f;   // 256 binary-angle units
  dcuDriverReset(1000);
  uint8_t rec[8] = {0x40, 0x06, 0x10, 0x04, 0x00, 0x0A, 0x00, 0x00};
  dcuRecordSync(rec, 8, 1020);
  ASSERT_EQ(g_angles.size(), 1u);
  EXPECT_EQ(g_angles[0].az, 0x4100);
  EXPECT_EQ(g_angles[0].el, 0x1000);
  EXPECT_EQ(g_angles[0].t, 1016u);   // arrival 1020 minus the 4 ms lag
  EXPECT_EQ(dcuDriver.antenna[0], 0x41);
  ASSERT_EQ(g_sent.size(), 1u);

  // Two bytes of noise before a record cost two bytes and a report.
  const uint8_t noisy[10] = {0x11, 0x22, 0x40, 0x06, 0x10, 0x04, 0x00, 0x02, 0x00, 0x00};
  dcuRecordSync(noisy, 10, 1030);
  EXPECT_NE(kor8test::g_reports.find("Antenna record bad, flushing 2 bytes."), std::string::npos);
  EXPECT_EQ(g_angles.size(), 2u);
  EXPECT_EQ(g_sent.size(), 2u);

  // A partial record and a pause of more than 14 ms: flushed.
  dcuRecordSync(rec, 3, 1040);
  dcuRecordSync(rec, 8, 1060);
  EXPECT_NE(kor8test::g_reports.find("Flushing 3 bytes after 20 ms"), std::string::npos) << kor8test::g_reports;
  EXPECT_EQ(g_angles.size(), 3u);
}

TEST_F(Dcu, BitRecordAfterAnAntennaRecord) {
  dcuDriver.bitRequest = 1;
  const uint8_t ant[8] = {0x40, 0x06, 0x10, 0x04, 0x00, 0x0A, 0x00, 0x00};
  dcuRecordSync(ant, 8, 1010);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0][5], 0x09);
  EXPECT_EQ(dcuDriver.expected, DCU_EXPECT_BIT);
  const uint8_t both[14] = {0x40, 0x06, 0x10, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x81};
  dcuRecordSync(both, 14, 1050);
  EXPECT_EQ(dcuDriver.expected, DCU_EXPECT_ANTENNA);
  EXPECT_EQ(bytes(dcuDriver.bit, dcuDriver.bit + 6), (bytes{0x01, 0x03, 0x00, 0x01, 0x00, 0x81}));
  // BIT stream bits 0, 8 and 44; the unit flag (bit 3 of antenna byte 5).
  uint8_t r[DCU_BITE_BYTES];
  dcuBiteRecord(r, 1100);
  EXPECT_EQ(bytes(r, r + 11), (bytes{0xC0, 4, 0x01, 0x02, 0, 0, 0, 0, 0x0C, 0x00, 0xFF}));
  dcuBiteRecord(r, 1600);   // 550 ms after the antenna record
  EXPECT_EQ(r[9], 0x40);
  dcuBiteRecord(r, 3600);   // and 2550 ms after the BIT record
  EXPECT_EQ(r[9], 0x60);

  // The status tick puts the 56 bits from s64 on.
  uint8_t image[92] = {};
  dcuStatusTick(image);
  EXPECT_EQ(image[8], 0x01);           // s64
  EXPECT_EQ(lTestBit8(image, 72), 1);  // s64 + 8
  EXPECT_EQ(lTestBit8(image, 64 + 44), 1);
  EXPECT_EQ(lTestBit8(image, 64 + 45), 1);   // unit flag
}

TEST_F(Dcu, SelfTestRecordsAndTheirIds) {
  dcuDriver.expected = DCU_EXPECT_ST1;
  const uint8_t st1[4] = {0x00, 0x06, 0x00, 0x00};
  dcuRecordSync(st1, 4, 1010);
  EXPECT_EQ(dcuDriver.expected, DCU_EXPECT_ANTENNA);
  EXPECT_EQ(g_sent.size(), 1u);   // the next command at once
  uint8_t last[16] = {};
  ASSERT_EQ(dcuSelfTest1Status(last, 1010), 1);
  EXPECT_EQ(bytes(last, last + 8), (bytes{0xC0, 5, 0x00, 0x00, 0x18, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(dcuSelfTest1Status(last, 1020), 0);   // sent once

  dcuDriver.expected = DCU_EXPECT_ST2;
  const uint8_t st2[2] = {0x12, 0x34};
  dcuRecordSync(st2, 2, 1030);
  ASSERT_EQ(dcuSelfTest2Status(last, 1030), 1);
  EXPECT_EQ(bytes(last, last + 6), (bytes{0xC0, 6, 0x34, 0x24, 0x00, 0xFF}));

  // An id of 0 suppresses the record but the request still works.
  kor8Live.idcu_biteid_st[0] = 0;
  dcuSelfTest1Command(4, -1, 0);
  EXPECT_EQ(dcuDriver.st1Request, 1);
  dcuDriver.st1New = 1;
  EXPECT_EQ(dcuSelfTest1Status(last, 1040), 0);
  dcuSelfTest2Command(4, 5, 0);   // another unit's id
  EXPECT_EQ(dcuDriver.st2Request, 0);
}

// A driver that reads late finds the antenna records that the unit sent
// before it saw the request ahead of the reply, in one read or with the
// last record's head in one read and its rest with the reply in the next:
// each record is taken and answered, and the reply is the bytes after them.
TEST_F(Dcu, ReplyAfterAntennaRecordsThatCameWhileWaiting) {
  const bytes ant = {0x40, 0x06, 0x10, 0x04, 0x00, 0x02, 0x00, 0x00};
  const bytes st1 = {0x00, 0x02, 0x10, 0x00};                     // pattern bit 20
  const bytes bit = {0x01, 0x03, 0x00, 0x01, 0x00, 0x81};
  struct Case {
    int8_t expected;
    const bytes *reply;
    int records;   // antenna records before the reply
    int split;     // bytes in the first read (0: all in one)
  };
  const Case cases[] = {
      {DCU_EXPECT_ST1, &st1, 1, 0}, {DCU_EXPECT_ST1, &st1, 2, 0}, {DCU_EXPECT_ST1, &st1, 3, 0},
      {DCU_EXPECT_ST1, &st1, 2, 12}, {DCU_EXPECT_BIT, &bit, 2, 0}, {DCU_EXPECT_BIT, &bit, 3, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.expected) + ": " + std::to_string(c.records) + " records, split " +
                 std::to_string(c.split));
    dcuDriverReset(1000);
    g_sent.clear();
    g_angles.clear();
    dcuDriver.expected = c.expected;
    bytes line;
    for (int i = 0; i < c.records; i++) line.insert(line.end(), ant.begin(), ant.end());
    line.insert(line.end(), c.reply->begin(), c.reply->end());
    if (c.split > 0) {
      dcuRecordSync(line.data(), c.split, 1010);
      EXPECT_EQ(dcuDriver.expected, c.expected) << "taken before its bytes came";
      dcuRecordSync(line.data() + c.split, static_cast<int>(line.size()) - c.split, 1015);
    } else {
      dcuRecordSync(line.data(), static_cast<int>(line.size()), 1010);
    }
    EXPECT_EQ(dcuDriver.expected, DCU_EXPECT_ANTENNA);
    EXPECT_EQ(g_angles.size(), static_cast<size_t>(c.records));
    EXPECT_EQ(g_sent.size(), static_cast<size_t>(c.records + (c.expected == DCU_EXPECT_ST1)));
    EXPECT_EQ(dcuDriver.collected, 0);
    if (c.expected == DCU_EXPECT_ST1) {
      EXPECT_EQ(bytes(dcuDriver.st1, dcuDriver.st1 + DCU_ST1_BYTES), st1);
      uint8_t last[16] = {};
      ASSERT_EQ(dcuSelfTest1Status(last, 1020), 1);
      // 0x00021000 in 7-bit groups, low first: bit 12 and bit 17.
      EXPECT_EQ(bytes(last, last + 8), (bytes{0xC0, 5, 0x00, 0x20, 0x08, 0x00, 0x00, 0xFF}));
    } else {
      EXPECT_EQ(bytes(dcuDriver.bit, dcuDriver.bit + DCU_BIT_BYTES), bit);
    }
    EXPECT_EQ(kor8test::g_reports.find("bad, flushing"), std::string::npos) << kor8test::g_reports;
  }
}

TEST_F(Dcu, TimeoutsReturnToAntennaRecords) {
  dcuTurnTimeouts(1050);
  EXPECT_EQ(kor8test::g_reports, "");
  dcuTurnTimeouts(1091);
  EXPECT_NE(kor8test::g_reports.find("No data from DCU for 91 milliseconds"), std::string::npos);
  kor8test::g_reports.clear();
  dcuTurnTimeouts(1200);
  EXPECT_EQ(kor8test::g_reports, "");   // once until data arrive
  dcuDriver.expected = DCU_EXPECT_BIT;
  dcuDriver.bitRequestMs = 2000;
  dcuTurnTimeouts(2350);
  EXPECT_EQ(dcuDriver.expected, DCU_EXPECT_BIT);
  dcuTurnTimeouts(2351);
  EXPECT_EQ(dcuDriver.expected, DCU_EXPECT_ANTENNA);
  EXPECT_NE(kor8test::g_reports.find("No BIT data after 351 ms."), std::string::npos);
  // The BIT schedule: a request every 1500 ms.
  dcuTurnSchedule(true, 5000);
  dcuTurnSchedule(false, 6500);
  EXPECT_EQ(dcuDriver.bitRequest, 0);
  dcuTurnSchedule(false, 6501);
  EXPECT_EQ(dcuDriver.bitRequest, 1);
  EXPECT_EQ(dcuDriver.nextBitMs, 6500u);
}

TEST_F(Dcu, BiteStatusHookRules) {
  uint8_t last[16] = {};
  EXPECT_EQ(dcuBiteStatus(last, 1100), 1);   // the first record differs from the empty one
  EXPECT_EQ(dcuBiteStatus(last, 1300), 0);   // within 250 ms
  EXPECT_EQ(dcuBiteStatus(last, 1400), 0);   // unchanged
  EXPECT_EQ(dcuBiteStatus(last, 1660), 1);   // antenna records stale (660 ms): changed
  EXPECT_EQ(last[9], 0x40);
  EXPECT_EQ(dcuBiteStatus(last, 1950), 0);
  dcuBiteCommand(2, -1, 0);
  EXPECT_EQ(dcuBiteStatus(last, 1951), 1);
  dcuBiteCommand(5, -1, 0);
  EXPECT_EQ(dcuDriver.bitRequest, 1);
  kor8Live.ldcu_inuse = 0;
  dcuBiteCommand(1, -1, 0);
  EXPECT_EQ(dcuBiteStatus(last, 9000), 0);
}

TEST_F(Dcu, SimulatorAxesAndRecords) {
  ant_axis_model m{};
  dcuSimAxisCommand(&m, 0x4004);
  EXPECT_EQ(m.iAxisMode, AXIS_MODE_POSITION);
  EXPECT_EQ(m.iAxisPosCmd, 0x4000);
  dcuSimAxisCommand(&m, 0x0FA0);   // 1000 with the low four bits cut
  EXPECT_EQ(m.iAxisMode, AXIS_MODE_RATE);
  EXPECT_EQ(m.iAxisRateCmd, 992);
  dcuSimAxisCommand(&m, 0x8000);
  EXPECT_EQ(m.iAxisRateCmd, -8192);
  dcuSimAxisCommand(&m, 0xF060);
  EXPECT_EQ(m.iAxisRateCmd, -1008);

  dcuSimReset(0);
  dcuSim.axis[SERVO_AZ].iAxisPos = 0x40008000u;
  dcuSim.axis[SERVO_AZ].iAxisRate = 1000 << 16;
  dcuSim.axis[SERVO_EL].iAxisPos = 0x10000000u;
  uint8_t r[8];
  dcuSimAntennaRecord(r, 500);
  EXPECT_EQ(bytes(r, r + 8), (bytes{0x40, 0x06, 0x10, 0x04, 0x0F, 0xA2, 0x00, 0x00}));
  EXPECT_TRUE(lDcuAntennaValid(r));
  dcuSimAntennaRecord(r, 1001);   // no command for more than a second: unit flag
  EXPECT_EQ(r[5], 0xAA);
}

TEST_F(Dcu, SimulatorAnswersRequestsInItsTick) {
  dcuSimReset(0);
  dcuSimRandom = [] { return 0.0; };
  const uint8_t st2[6] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x0D};
  dcuSimCollect(st2, 6);
  dcuSimStep(45);
  ASSERT_EQ(g_simSent.size(), 2u);   // self test 2, then the antenna record
  EXPECT_EQ(g_simSent[0], (bytes{0x01, 0x00}));
  EXPECT_EQ(g_simSent[1].size(), 8u);
  g_simSent.clear();
  const uint8_t bit[6] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x09};
  dcuSimCollect(bit, 6);
  dcuSimStep(90);
  ASSERT_EQ(g_simSent.size(), 2u);   // antenna record, then the BIT record at once
  EXPECT_EQ(g_simSent[1], (bytes{0, 1, 0, 1, 0, 1}));
  EXPECT_TRUE(lDcuBitValid(g_simSent[1].data()));
  g_simSent.clear();
  const uint8_t bad[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};   // frame bits wrong: ignored
  dcuSimCollect(bad, 6);
  dcuSimStep(135);
  EXPECT_EQ(g_simSent.size(), 1u);
  dcuSimRandom = [] { return 0.5; };
}

// A tick that comes late finds two commands: the one that asked for self
// test 1 and the one that answered the record sent before the unit saw it,
// in either order, in one read or in two.  The echo goes out all the same,
// before the tick's antenna record, and the axes take the plain command.
TEST_F(Dcu, SimulatorAnswersEveryCommandOfALateTick) {
  const bytes ask = {0x00, 0x02, 0x10, 0x00, 0x00, 0x05};      // self test 1, pattern bit 20
  const bytes plain = {0x20, 0x06, 0x1F, 0x40, 0x00, 0x01};    // AZ to 0x2000, EL at 2000 bin/s
  struct Case {
    const char *what;
    bool askFirst;
    bool oneRead;
  };
  const Case cases[] = {{"ask, plain in two reads", true, false},
                        {"plain, ask in two reads", false, false},
                        {"ask, plain in one read", true, true},
                        {"plain, ask in one read", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dcuSimReset(0);
    g_simSent.clear();
    bytes line = c.askFirst ? ask : plain;
    const bytes &second = c.askFirst ? plain : ask;
    line.insert(line.end(), second.begin(), second.end());
    if (c.oneRead) {
      dcuSimCollect(line.data(), 12);
    } else {
      dcuSimCollect(line.data(), 6);
      dcuSimCollect(line.data() + 6, 6);
    }
    dcuSimStep(45);
    ASSERT_EQ(g_simSent.size(), 2u);
    EXPECT_EQ(g_simSent[0], (bytes{0x00, 0x02, 0x10, 0x00}));
    EXPECT_EQ(g_simSent[1].size(), 8u);
    EXPECT_EQ(dcuSim.axis[SERVO_AZ].iAxisMode, AXIS_MODE_POSITION);
    EXPECT_EQ(dcuSim.axis[SERVO_AZ].iAxisPosCmd, 0x2000);
    EXPECT_EQ(dcuSim.axis[SERVO_EL].iAxisRateCmd, 2000);
  }
}

// The driver against the simulator with the bytes passed in memory: the
// axes follow the commands and the angles come back to the servo.
TEST_F(Dcu, DriverAndSimulatorInMemory) {
  dcuSimReset(1000);
  dcuWrite = [](const uint8_t *b, int n) { dcuSimCollect(b, n); };
  static std::vector<uint8_t> toDriver;
  toDriver.clear();
  dcuSimWrite = [](const uint8_t *b, int n) { toDriver.insert(toDriver.end(), b, b + n); };
  axisCmd[SERVO_AZ].mode = 3;
  axisCmd[SERVO_AZ].target = 0x2000;   // 45 deg
  axisCmd[SERVO_EL].mode = 2;
  axisCmd[SERVO_EL].velocity = 1000;
  dcuSendCommand(1000);
  for (uint32_t now = 1005; now < 13000; now += 5) {
    dcuSimStep(now);
    if (!toDriver.empty()) {
      dcuRecordSync(toDriver.data(), static_cast<int>(toDriver.size()), now);
      toDriver.clear();
    }
  }
  ASSERT_GT(g_angles.size(), 250u);
  EXPECT_NEAR(static_cast<int16_t>(g_angles.back().az - 0x2000), 0, 16);
  // EL at 992 bin/s for about 12 s
  EXPECT_NEAR(g_angles.back().el, 12 * 992, 300);
  EXPECT_EQ(dcuDriver.badRecords, 0u);
}

} // namespace
