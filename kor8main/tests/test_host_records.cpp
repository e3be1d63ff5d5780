// Host link records: the 7-bit packers, the angle records of the four
// formats, the time, BITE and chat records, and the inbound decoder.
#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include "kor8_fixture.h"
#include "kor8main/host_link.h"
#include "kor8main/servo.h"

namespace {

using bytes = std::vector<uint8_t>;

class HostRecords : public kor8test::Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    memset(statusFinal, 0, sizeof statusFinal);
    memset(controlIn, 0, sizeof controlIn);
    memset(controlFinal, 0, sizeof controlFinal);
    memset(virtualBits, 0, sizeof virtualBits);
    memset(hostAxisCommands, 0, sizeof hostAxisCommands);
    hostCounters = hostLinkCounters{};
    hostControl = 1;
    hostPolCode = 0;
    intBiteForce = 0;
    adcBiteForce = 0;
    auxStsBiteForce = 0;
    kor8Live.isio_sgen_maxlev = 100;
    kor8Live.ldkor_inuse = 0;
  }
  int decode(const bytes &r) { return hostRecordDecode(static_cast<int>(r.size()), r.data()); }
};

TEST(HostPackers, GroupsLowFirst) {
  uint8_t b[5];
  pack7bit32(b, 0xFFFFFFFFu);
  EXPECT_EQ(bytes(b, b + 5), (bytes{0x7F, 0x7F, 0x7F, 0x7F, 0x0F}));
  pack7bit21(b, 0x1FFFFF & static_cast<uint32_t>(-1000000));
  EXPECT_EQ(bytes(b, b + 3), (bytes{0x40, 0x7B, 0x42}));
  pack7bit14(b, 0x3FFF);
  EXPECT_EQ(bytes(b, b + 2), (bytes{0x7F, 0x7F}));

  const struct {
    uint16_t v;
    uint8_t lo, hi;
  } angles[] = {
      {0x0000, 0x00, 0x00}, {0xFFFF, 0x00, 0x00},   // rounding wraps to 0
      {0x4000, 0x00, 0x20}, {0x0002, 0x01, 0x00},   // 2 rounds up to one 14-bit step
      {0x0001, 0x00, 0x00}, {0x8004, 0x01, 0x40},
      {0xFFFC, 0x7F, 0x7F},                         // -4 bin/s as a velocity
  };
  for (const auto &c : angles) {
    packAngle14(b, c.v);
    EXPECT_EQ(b[0], c.lo) << c.v;
    EXPECT_EQ(b[1], c.hi) << c.v;
  }
  const uint8_t target[2] = {0x01, 0x40};
  EXPECT_EQ(uUnpackAngle14(target), 0x8004);
}

TEST_F(HostRecords, FormatCodesGiveTheirRecords) {
  hostAngleSample s{};
  const struct {
    int format;
    int length;
    const char *name;
  } cases[] = {{0, 0, ""}, {1, 47, "RCV03"}, {2, 16, "RCV02"}, {3, 8, "RCV01"},
               {4, 16, "RCV02"}, {5, 16, "RCV02"}, {6, 24, "RCV05"}};
  for (const auto &c : cases) {
    uint8_t b[64];
    char name[8] = "";
    int n = angleRecordBuild(c.format, &s, b, name);
    EXPECT_EQ(n, c.length) << c.format;
    EXPECT_STREQ(name, c.name);
    if (n) {
      EXPECT_EQ(b[0], 0x80);
      EXPECT_EQ(b[n - 1], 0xFF);
      for (int i = 1; i < n - 1; i++) EXPECT_LT(b[i], 0x80) << c.format << " byte " << i;
    }
  }
}

TEST_F(HostRecords, Rcv02CarriesAnglesVelocitiesStatusAndTime) {
  statusFinal[56] = 1;   // sAirflowFlt
  statusFinal[48] = 1;   // sRadiate
  statusFinal[46] = 1;   // sPWidth0
  statusFinal[84] = 1;   // sShaftAzCal
  statusFinal[61] = 1;   // sTavo0
  statusFinal[41] = 1;   // sSigGenOn
  statusFinal[44] = 30;  // signal generator level 30 -> attenuation 70
  hostAngleSample s{};
  s.servoAngle[0] = 0x4000;     // 90 deg
  s.servoAngle[1] = 0x0800;
  s.velocity[0] = 0x0400;
  s.velocity[1] = -4;
  s.sampleTimeMs = 0x12345;     // low 14 bits 0x2345
  uint8_t b[16];
  ASSERT_EQ(angleRecordBuild(2, &s, b, nullptr), 16);
  bytes expected = {0x80, 0x00, 0x20, 0x00, 0x04, 0x00, 0x02, 0x7F, 0x7F,
                    0x41,          // airflow, radiate
                    0x24,          // PWidth0, shaft AZ calibration
                    0x12,          // Tavo0, signal generator on
                    70, 0x45, 0x46, 0xFF};
  EXPECT_EQ(bytes(b, b + 16), expected);

  // RCV01: shaft calibration only with both axes; with ldkor_inuse flag
  // byte 3 carries the dual-controller state instead of the Tavo bits.
  ASSERT_EQ(angleRecordBuild(3, &s, b, nullptr), 8);
  EXPECT_EQ(b[6], 0x20);
  statusFinal[87] = 1;
  ASSERT_EQ(angleRecordBuild(3, &s, b, nullptr), 8);
  EXPECT_EQ(b[6], 0x24);
  kor8Live.ldkor_inuse = 1;
  s.dualStateWord = 0x0D;
  ASSERT_EQ(angleRecordBuild(2, &s, b, nullptr), 16);
  EXPECT_EQ(b[11], 0x50 | 0x08 | 0x02);
  statusFinal[44] = 0;
  statusFinal[45] = 1;   // level 256: attenuation limited to 0
  ASSERT_EQ(angleRecordBuild(2, &s, b, nullptr), 16);
  EXPECT_EQ(b[12], 0);
}

TEST_F(HostRecords, Rcv03CarriesTheInu) {
  hostAngleSample s{};
  s.pitch = 0x0100;
  s.inuStatus = 0x20 | 0x80 | 0x02 | 0x08;
  s.pitchRate = 0x0004;           // would set bit 0 of byte 20: cleared
  s.latitude = 0x40000000u;       // 90 deg
  s.height = 12345;               // hundredths -> 123
  s.northVelocity = 1;            // bit 0 of byte 42 cleared
  uint8_t b[47];
  ASSERT_EQ(angleRecordBuild(1, &s, b, nullptr), 47);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[10], 0x40);
  EXPECT_EQ(b[20], 0x00);
  EXPECT_EQ(b[22], 0x01);
  EXPECT_EQ(b[24], 0x01);
  uint32_t lat = 0x40000000u + 1024;
  EXPECT_EQ(b[32], (lat >> 11) & 0x7F);
  EXPECT_EQ(b[33], (lat >> 18) & 0x7F);
  EXPECT_EQ(b[34], (lat >> 25) & 0x7F);
  EXPECT_EQ(b[38], 123);
  EXPECT_EQ(b[40], 0x01);
  EXPECT_EQ(b[42], 0x00);
  EXPECT_EQ(b[44], 0x01);
}

TEST_F(HostRecords, TimeBiteAndChatRecords) {
  uint8_t t[11];
  timeRecordBuild(t, 2026, 12, 14, 13 * 3600 + 45 * 60 + 7, 996);
  EXPECT_EQ(bytes(t, t + 11), (bytes{0xB0, 2026 & 0x7F, 2026 >> 7, 12, 14, 13, 45, 7, 100, 0, 0xFF}));

  float volts[10] = {2000.0f, -2000.0f, 1.25f, -0.001f, 0, 0, 0, 0, 0, 0};
  uint8_t a[33];
  adcBiteBuild(a, 21, volts);
  EXPECT_EQ(a[0], 0xAF);
  EXPECT_EQ(a[1], 21);
  EXPECT_EQ(bytes(a + 2, a + 5), (bytes{0x40, 0x04, 0x3D}));   // +1000000 mV
  EXPECT_EQ(bytes(a + 5, a + 8), (bytes{0x40, 0x7B, 0x42}));   // -1000000 mV
  EXPECT_EQ(bytes(a + 8, a + 11), (bytes{1250 & 0x7F, 1250 >> 7, 0}));
  EXPECT_EQ(bytes(a + 11, a + 14), (bytes{0x7F, 0x7F, 0x7F}));   // -1 mV
  EXPECT_EQ(a[32], 0xFF);

  statusFinal[51] = 1;   // sTransmitPwr
  virtualBits[0] = 0x81; // v0, v7
  virtualBits[1] = 0x20; // v13
  uint8_t r[13];
  intBiteBuild(r, 5, 0x90000081u, true, true, 0x83, true);
  EXPECT_EQ(bytes(r, r + 13), (bytes{0xC0, 5, 0x01, 0x01, 0x00, 0x00, 0x09 | 0x10 | 0x20,
                                     0x41,          // INU 0x02 -> bit 6, 0x80 -> bit 0
                                     0x40 | 0x20 | 0x10, 0x00, 0x01, 0x01 | 0x40, 0xFF}));

  uint8_t image[8] = {0xFF, 0, 0, 0, 0, 0, 0x80, 0x81};
  uint8_t x[13];
  auxStsBiteBuild(x, 9, image);
  EXPECT_EQ(bytes(x, x + 13), (bytes{0xC0, 9, 0x7F, 0x01, 0, 0, 0, 0, 0, 0x40, 0x01, 0x01, 0xFF}));
  uint8_t back[8];
  unpackAuxBits(back, x + 2);
  EXPECT_EQ(bytes(back, back + 8), bytes(image, image + 8));

  uint8_t c[8];
  chatRecordBuild(c, "\xC1Z", 2);
  EXPECT_EQ(bytes(c, c + 8), (bytes{0xF1, 0x41, 'Z', 0, 0, 0, 0, 0xFF}));
}

TEST_F(HostRecords, AntennaCommandsByFormat) {
  kor8Live.lsio_control_okay = 1;
  kor8Live.isio_rcvfmt = 2;   // XMT02
  // AZ velocity (+0x0400 bin/s), EL position at 0x2000; servo and radiate on.
  bytes xmt02 = {0x80, 0x00, 0x10, 0x00, 0x10, 0x01, 0x06, 0x30, 40, 0x00, 0x02, 0x00, 0x00};
  ASSERT_EQ(decode(xmt02), 1);
  EXPECT_EQ(hostAxisCommands[0].mode, HOST_AXIS_VELOCITY);
  EXPECT_EQ(hostAxisCommands[0].velocity, 0x0400);
  EXPECT_EQ(hostAxisCommands[1].mode, HOST_AXIS_POSITION);
  EXPECT_EQ(hostAxisCommands[1].target, 0x2000);
  EXPECT_EQ(controlIn[19], 1);   // cServoPwr
  EXPECT_EQ(controlIn[18], 1);   // cRadiate
  EXPECT_EQ(controlIn[20], 0);   // cTransmitPwr
  EXPECT_EQ(controlIn[22], 1);   // cTavo0
  EXPECT_EQ(controlIn[23], 1);   // cTavo1
  EXPECT_EQ(controlIn[14] | (controlIn[15] << 8), 60);   // 100 - 40
  EXPECT_EQ(hostCounters.goodIn, 1);

  // Wrong length for the format: bad, nothing stored.
  hostAxisCommands[1].target = 0;
  EXPECT_EQ(decode(bytes(xmt02.begin(), xmt02.end() - 1)), 0);
  EXPECT_EQ(hostAxisCommands[1].target, 0);
  EXPECT_EQ(hostCounters.badIn, 1);

  // XMT01 with both mode bits: AZ in velocity, EL in position; s = -64.
  kor8Live.isio_rcvfmt = 3;
  ASSERT_EQ(decode({0x80, 0, 0, 0, 0, 0x03, 0, 0, 0, 0x40}), 1);
  EXPECT_EQ(hostAxisCommands[0].mode, HOST_AXIS_VELOCITY);
  EXPECT_EQ(hostAxisCommands[1].mode, HOST_AXIS_POSITION);
  EXPECT_EQ(hostAxisCommands[0].velocity, (51264 * -64 + 256) >> 9);
  EXPECT_EQ(hostAxisCommands[1].velocity, 0);

  // Without the host's control the record counts but stores nothing.
  hostControl = 0;
  ASSERT_EQ(decode({0x80, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x01}), 1);
  EXPECT_EQ(hostAxisCommands[0].mode, HOST_AXIS_VELOCITY);
  EXPECT_EQ(hostCounters.goodIn, 3);

  // Format 0: antenna commands are ignored, not even counted.
  kor8Live.isio_rcvfmt = 0;
  EXPECT_EQ(decode({0x80, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x01}), 0);
  EXPECT_EQ(hostCounters.goodIn, 3);
  EXPECT_EQ(hostCounters.badIn, 1);
}

TEST_F(HostRecords, Xmt05Polarisation) {
  kor8Live.lsio_control_okay = 1;
  kor8Live.isio_rcvfmt = 6;
  logicPeriod = 0.01f;
  bytes r(17, 0);
  r[0] = 0x80;
  r[14] = 1;   // vertical
  ASSERT_EQ(decode(r), 1);
  EXPECT_EQ(controlIn[50], 1);
  EXPECT_EQ(controlIn[49] + controlIn[51] + controlIn[52], 0);
  EXPECT_EQ(controlIn[53], 1);   // cPolChanged
  EXPECT_EQ(polChangeCount, 25);
  controlIn[53] = 0;
  r[14] = 5;   // no code: nothing changes
  ASSERT_EQ(decode(r), 1);
  EXPECT_EQ(controlIn[50], 1);
  EXPECT_EQ(controlIn[53], 0);
  r[13] = 0x40 | 0x10;   // dual mode 2, relinquish
  ASSERT_EQ(decode(r), 1);
  EXPECT_EQ(hostDualModeRequest, 2);
  EXPECT_EQ(hostActiveUnit, 2);   // shown by the front panel
  EXPECT_EQ(controlIn[45], 1);
}

TEST_F(HostRecords, BiteAuxiliaryAndChatRecords) {
  kor8Live.lsio_send_intbite = 1;
  kor8Live.isio_intbite_id = 5;
  kor8Live.lsio_send_adcbite = 1;
  kor8Live.isio_adcbite_id = 6;
  kor8Live.lsio_recv_auxcntbite = 1;
  kor8Live.isio_auxcntbite_id = 'M';   // the id happens to be a command letter
  EXPECT_EQ(decode({0xC0, 'M'}), 1);   // interrogate all: code 2
  EXPECT_EQ(intBiteForce, 1);
  EXPECT_EQ(adcBiteForce, 0);
  EXPECT_EQ(decode({0x90, 0x01}), 1);  // code 3: the analog unit
  EXPECT_EQ(adcBiteForce, 1);
  intBiteForce = 0;
  EXPECT_EQ(decode({0xC1, 6, 'M'}), 1);   // code 1 for unit 6 only
  EXPECT_EQ(intBiteForce, 0);
  EXPECT_EQ(decode({0xC1, 5, 'M'}), 1);
  EXPECT_EQ(intBiteForce, 1);
  EXPECT_EQ(hostCounters.goodIn, 4);

  const bytes bad[] = {{0x90, 0x02}, {0xC0, 'Q'}, {0xC0, 0x7E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0xA5, 1}, {0xC1, 5, 'Z'}};
  for (const bytes &b : bad) EXPECT_EQ(decode(b), 0);
  EXPECT_EQ(hostCounters.badIn, 5);

  bytes aux = {0xC0, 'M', 0x7F, 0x01, 0, 0, 0, 0, 0, 0x40, 0x01, 0x01};
  ASSERT_EQ(decode(aux), 1);
  EXPECT_EQ(controlIn[0], 0xFF);
  EXPECT_EQ(controlIn[6], 0x80);
  EXPECT_EQ(controlIn[7], 0x81);

  int fd = fileno(chatIn);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  ASSERT_EQ(decode({0xF1, 'l', 's', 0x0D, 0, 'x', 'y'}), 1);
  char got[16] = {};
  EXPECT_EQ(read(fd, got, sizeof got), 3);
  EXPECT_STREQ(got, "ls\r");
}

// RCV05's dual-controller bytes from the servo's sample (the controller
// state words and the host's mode request), worked out by hand for either
// unit of the pair.
TEST_F(HostRecords, Rcv05DualControllerBytes) {
  kor8Live.ldkor_inuse = 1;
  kor8Live.ldkor_unit_a = 1;
  kor8Live.ldkor_preferred = 1;
  kor8Live.ldkor_allowFlip = 1;
  hostDualModeRequest = 2;
  dkorStateWords[0] = 1;   // this unit warming up
  dkorStateWords[1] = 2;   // the other one on
  statusFinal[71] = 1;     // other alive
  statusFinal[72] = 1;     // other disabled
  statusFinal[77] = 1;     // other would use
  controlFinal[44] = 1;    // own okay
  controlFinal[45] = 1;    // own relinquishes
  statusFinal[80] = 1;     // cPolAlter in force
  statusFinal[82] = 1;     // sPolOkay
  hostAngleSample s{};
  ASSERT_TRUE(hostAngleSampleHook(&s));
  EXPECT_EQ(s.dualStateWord, 1);
  uint8_t b[24];
  ASSERT_EQ(angleRecordBuild(6, &s, b, nullptr), 24);
  EXPECT_EQ(b[11], 0x10);   // flag byte 3: state word bits 0-2 in bits 4-6
  // A is this unit: 0x40 in use, mode request 2, unit A, other alive, preferred, B disabled.
  EXPECT_EQ(bytes(b + 15, b + 24), (bytes{0x6F, 0x25, 0x58, 0x0A, 0, 0, 0, 0, 0xFF}));

  // This unit is B: the two sides swap.
  kor8Live.ldkor_unit_a = 0;
  ASSERT_TRUE(hostAngleSampleHook(&s));
  ASSERT_EQ(angleRecordBuild(6, &s, b, nullptr), 24);
  EXPECT_EQ(bytes(b + 15, b + 19), (bytes{0x64, 0x5A, 0x64, 0x0A}));
  // No polarisation in force: unit B's mode (this unit's 1), with sPolOkay.
  statusFinal[80] = 0;
  ASSERT_EQ(angleRecordBuild(6, &s, b, nullptr), 24);
  EXPECT_EQ(b[18], 0x09);

  // The front panel's dual-controller line shows the same words.
  char line[21] = {};
  hostActiveUnit = 1;
  kor8Live.ldkor_unit_a = 1;
  frontPanelTemplate(line, 17);
  EXPECT_EQ(std::string(line, 20), "En/Di Ok/Er Wm/On  A");   // this unit at 0, the other at 3
  dkorStateWords[0] = 0;
  dkorStateWords[1] = 0;
}

} // namespace
