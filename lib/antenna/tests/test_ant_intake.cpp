// Tests of the angle and attitude intake: the angle master rule, derived and
// given rates, shifts, the jump watch, log lines, the decoding of angle
// packets of every status format, and the time packet test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ant_angles.h"
#include "ant_filter.h"
#include "ant_intake.h"
#include "tal/angle.h"
#include "tal/timerec.h"
#include "taltest/tree.h"

namespace {

// Codes the hook has caught in the running test, oldest first. SetUp empties the list before it
// installs the hook, so counts in a test start from zero.
std::vector<tal_status> gReports;
int captureReport(tal_status status, uint32_t, const tal_arg[4]) {
  gReports.push_back(tal_status_code(status));
  return 0;
}
int reportsOf(tal_status code) {
  int n = 0;
  for (tal_status s : gReports) n += s == code;
  return n;
}

// The two 7-bit digits of a 16-bit binary angle, and of a rate count.
void putAngle(uint8_t *p, uint16_t a) {
  // The low digit goes first: bits 2 to 8 of the angle, then bits 9 to 15. The two lowest bits are
  // dropped, a loss of at most 3 counts of 65536 to the turn, or 0.016 degrees, which lies inside
  // the 0.03 the packet tests allow. 90 degrees is 16384 counts and gives the bytes 0 and 32.
  p[0] = (a >> 2) & 0x7F;
  p[1] = (a >> 9) & 0x7F;
}
void putCount(uint8_t *p, int n) {
  // The count is sent as 14 bits in two's complement, low digit first: -455 is 15929 in 14 bits
  // and gives the bytes 57 and 124. The masks keep bit 7 clear, which leaves that bit to the start
  // byte 0x80 and the end byte 0xFF.
  p[0] = n & 0x7F;
  p[1] = (n >> 7) & 0x7F;
}

// Gives each test its own segment and setup files in a test tree. SetUp does not attach, because
// the angle source and the setup edits must be in the setup before iAntInitialize; a test
// therefore calls attach itself before it touches seg.
class Intake : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {ANT_SEGMENT_NAME, ANT_CLUSTER_NAME}; }
  void SetUp() override {
    TreeTest::SetUp();
    gReports.clear();
    tal_set_report_hook(captureReport);
  }
  void TearDown() override {
    // The segment is let go and the hook taken out before the tree goes. A hook left in place
    // would go on adding later reports to gReports.
    iAntDetach();
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  // zel8main's attach with the angle source given, no pedestal link.
  void attach(int angleSource, const std::function<void(ant_manual_setup &)> &edit = {}) {
    ant_manual_setup s;
    lim_read_ant_manual_setup(nullptr, &s);
    s.lAntAvailable = 1;
    s.iInterfaceType = ANT_IF_NONE;
    // The attach below is made as ANT_PROG_ZEL8. With source 2 that program feeds the angle and
    // attitude filters; with 1 its log calls return 0 and store nothing.
    s.iAngleSource = static_cast<uint8_t>(angleSource);
    // The jump tests depend on this limit: 36 degrees per second is 1.8 degrees in the 50 ms
    // between two samples.
    s.fazvelmax = 36.0f;
    s.felvelmax = 18.0f;
    s.isiggen_max = 10;
    // With lhigh 1 a set packet bit reads as status on, so the tests can compare packet bits and
    // status bits directly. The RCV02 test turns one of these over to cover the opposite sense.
    for (kor_status_def *d : {&s.status_low_airflow, &s.status_low_wgp, &s.status_servo_power, &s.status_local,
                              &s.status_interlock_open, &s.status_standby, &s.status_radiate, &s.status_shutdown,
                              &s.status_tr_power, &s.status_trlocal, &s.status_calib_az, &s.status_mag_current,
                              &s.status_calib_el, &s.status_sigfault, &s.status_siggen, &s.status_sigcw})
      d->lhigh = 1;
    // The edit runs after the values above and before the write, so its changes win and are in
    // place when iAntInitialize runs.
    if (edit) edit(s);
    ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &s), TAL_SUCCESS);
    auto *b = new bitemon_setup{};
    b->iunit_cnt = 1;
    b->units[0].iunit_length = 16;
    // The result is kept so that the heap copy is deleted before the assertion, which leaves
    // attach at once when it fails.
    tal_status st = lim_write_bitemon_setup(nullptr, b);
    delete b;
    ASSERT_EQ(st, TAL_SUCCESS);
    ASSERT_EQ(iAntInitialize(ANT_PROG_ZEL8, 0), TAL_SUCCESS);
    // Set last, so seg stays null until each step above has succeeded. The log line test uses that
    // null to tell whether it has attached yet.
    seg = pAntStatus();
  }
  // An RCV02 (or RCV05 with the extended bytes) angle packet.
  std::vector<uint8_t> rcv02(float az, float el, int azCount, int elCount, uint8_t sa, uint8_t sb, uint8_t sm,
                             uint8_t sl, int length = 16) {
    // The layout is start byte, azimuth in 1 and 2, elevation in 3 and 4, their rate counts in 5
    // to 8, then SA, SB, SM and SL in 9 to 12. The remaining bytes stay 0 up to the end byte, and
    // with length 24 the caller fills in the extended bytes from 15 on.
    std::vector<uint8_t> p(static_cast<size_t>(length), 0);
    p[0] = 0x80;
    putAngle(&p[1], iDegToBin16(az));
    putAngle(&p[3], iDegToBin16(el));
    putCount(&p[5], azCount);
    putCount(&p[7], elCount);
    p[9] = sa;
    p[10] = sb;
    p[11] = sm;
    p[12] = sl;
    p.back() = 0xFF;
    return p;
  }
  ant_status_shm *seg = nullptr;
};

TEST_F(Intake, OnlyTheAngleMasterFeedsTheFilters) {
  attach(1);   // kor8main feeds them, this is zel8main
  uint32_t before = seg->iAngleTimeMs;
  double at[ANT_ATTITUDE_CHANNELS] = {};
  EXPECT_EQ(logAngles16(100, 200, 100, 200, 0, 0, 5000, nullptr), 0);
  EXPECT_EQ(logAngles32(100, 200, 100, 200, 0, 0, 1.0f, 1.0f, 5000, nullptr), 0);
  EXPECT_EQ(logAttitude(at, 5000, nullptr), 0);
  EXPECT_EQ(seg->iAngleTimeMs, before);
  double v[ANT_ANGLE_CHANNELS];
  // An empty filter shows that the refused calls left no sample behind, which the return value 0
  // alone would not prove.
  EXPECT_EQ(filterPredict(pAntAngleFilter(), 5000, v), FILTER_EMPTY);

  // The packet intake still stamps, posts and decodes the status.
  std::vector<uint8_t> p = rcv02(90, 10, 0, 0, 0x08, 0, 0, 0);
  logAnglePacket(p.data(), 6000, 2, 16, nullptr);
  EXPECT_EQ(seg->iPacketTimeMs, 6000u);
  EXPECT_EQ(seg->iAngleTimeMs, before);
  EXPECT_EQ(seg->iStatusBits & ANT_ST_LOCAL, ANT_ST_LOCAL);
  EXPECT_EQ(seg->CommandRecord[ANT_ANGLE_RECORD].iLength, 16);
  // The record carries the link's seen mark, which keeps the link client from sending the packet
  // back to where it came from.
  EXPECT_EQ(seg->CommandRecord[ANT_ANGLE_RECORD].iSeenMask, ANT_SEEN_LINK);
}

TEST_F(Intake, DerivedRatesShiftsAndGivenRates) {
  attach(2);
  uint32_t t0 = 100000;
  // Azimuth turning at 10 deg/s through north, elevation steady.
  for (int i = 0; i <= 30; i++) {
    // Half a degree each 50 ms makes 10 degrees per second. The angle starts at 350, passes 0 at i
    // = 20 and ends at 5 at i = 30, so a rate taken without wrapping at north would show a step of
    // almost -360 degrees.
    float az = std::fmod(350.0f + 0.5f * i, 360.0f);
    ASSERT_EQ(logAngles16(iDegToBin16(az), iDegToBin16(5), iDegToBin16(az), iDegToBin16(5), 0, 0, t0 + 50 * i,
                          nullptr),
              1);
  }
  EXPECT_EQ(seg->iAngleTimeMs, t0 + 1500);
  double v[ANT_ANGLE_CHANNELS];
  // Asking for the very time of the newest sample already counts as after the newest; a time
  // inside the history, as in the next prediction, returns 0.
  ASSERT_EQ(antPredictAngles(v, t0 + 1500), FILTER_AFTER_NEWEST);
  EXPECT_NEAR(v[ANT_CH_AZ], 5.0, 0.02);
  EXPECT_NEAR(v[ANT_CH_AZ_RATE], 10.0, 0.05);
  EXPECT_NEAR(v[ANT_CH_EL_RATE], 0.0, 0.05);
  EXPECT_NEAR(v[ANT_CH_EL], 5.0, 0.01);

  // A shift of -20 degrees of azimuth turns the stored history too.
  logAngles16(iDegToBin16(345.5f), iDegToBin16(5), iDegToBin16(345.5f), iDegToBin16(5), iDegToBin16(-20.0f), 0,
              t0 + 1550, nullptr);
  // The sample at t0 + 1000 was stored as 0 degrees (i = 20), and the shift of -20 makes it 340.
  // The angle logged with the shift, 345.5, is the turn's next step of 5.5 with the 20 already
  // taken off, so old and new samples end up in one frame.
  ASSERT_EQ(antPredictAngles(v, t0 + 1000), 0);
  EXPECT_NEAR(v[ANT_CH_AZ], 340.0, 0.02);
  EXPECT_NEAR(v[ANT_CH_AZ2], 340.0, 0.02);

  // Given rates are stored as they are (constant here, so the fit returns them).
  for (uint32_t t = t0 + 1600; t <= t0 + 1800; t += 50)
    logAngles32(iDegToBin16(345.5f), iDegToBin16(5), iDegToBin16(345.5f), iDegToBin16(5), 0, 0, 3.5f, -1.25f,
                   t, nullptr);
  // Five samples with the given rates have gone in by now. The rate of about 10 from the earlier
  // turn must have no part left in the fit, or the result would not be exactly 3.5.
  antPredictAngles(v, t0 + 1800);
  EXPECT_FLOAT_EQ(v[ANT_CH_AZ_RATE], 3.5);
  EXPECT_FLOAT_EQ(v[ANT_CH_EL_RATE], -1.25);
}

TEST_F(Intake, FirstSampleHasNoRate) {
  attach(2);
  logAngles16(iDegToBin16(90), iDegToBin16(10), iDegToBin16(90), iDegToBin16(10), 0, 0, 7000, nullptr);
  double v[ANT_ANGLE_CHANNELS];
  antPredictAngles(v, 7000);
  // A derived rate needs a sample before it. With none, the stored rate is exactly 0 and not a
  // value worked out from an empty history.
  EXPECT_EQ(v[ANT_CH_AZ_RATE], 0.0);
  EXPECT_EQ(v[ANT_CH_EL_RATE], 0.0);
}

TEST_F(Intake, AngleJumpIsReportedOnceAndItsEndOnce) {
  attach(2);
  uint32_t t = 200000;
  // Moves the second azimuth alone and keeps the first at 10, so the watch is shown to cover the
  // second pair too. Each call also advances the time by 50 ms.
  auto sample = [&](float az2) {
    logAngles16(iDegToBin16(10), iDegToBin16(5), iDegToBin16(az2), iDegToBin16(5), 0, 0, t, nullptr);
    t += 50;
  };
  for (int i = 0; i < 10; i++) sample(10);
  EXPECT_TRUE(gReports.empty());
  sample(20);   // 10 degrees in 50 ms with fazvelmax 36: a jump
  EXPECT_EQ(reportsOf(ANT_ANGLE_JUMP), 1);
  // The angle stays at its new value. These samples must bring the one report of the end and no
  // second report of the jump.
  for (int i = 0; i < 10; i++) sample(20);
  EXPECT_EQ(reportsOf(ANT_ANGLE_JUMP), 1);
  EXPECT_EQ(reportsOf(ANT_ANGLE_JUMP_END), 1);
  EXPECT_EQ(gReports.size(), 2u);
}

TEST_F(Intake, AttitudeSamplesAndTheirJumps) {
  attach(2);
  uint32_t t = 300000;
  // In channel order: pitch 1 and its rate, roll 2 and its rate, heading 359.5 and its rate, then
  // latitude, longitude, height and the three velocities.
  double att[ANT_ATTITUDE_CHANNELS] = {1.0, 0, 2.0, 0, 359.5, 0, 40.0, -100.0, 12.0, 0.1, 0.2, 0.3};
  for (int i = 0; i < 10; i++, t += 50) ASSERT_EQ(logAttitude(att, t, nullptr), 1);
  EXPECT_EQ(seg->iInuTimeMs, t - 50);
  // From 359.5 to 0.5 is one degree the short way round, while a plain difference would be 359 and
  // would count as a jump.
  att[ANT_CH_HEADING] = 0.5;   // across north: no jump
  logAttitude(att, t, nullptr);
  t += 50;
  EXPECT_TRUE(gReports.empty());
  // Roll goes from 2 to 5, three degrees in 50 ms or 60 degrees per second.
  att[ANT_CH_ROLL] = 5.0;
  logAttitude(att, t, nullptr);
  t += 50;
  EXPECT_EQ(reportsOf(ANT_ATTITUDE_JUMP), 1);
  for (int i = 0; i < 10; i++, t += 50) logAttitude(att, t, nullptr);
  EXPECT_EQ(reportsOf(ANT_ATTITUDE_JUMP_END), 1);
  double v[ANT_ATTITUDE_CHANNELS];
  antPredictAttitude(v, t - 50);
  EXPECT_NEAR(v[ANT_CH_LAT], 40.0, 1e-6);
  EXPECT_NEAR(v[ANT_CH_VEL2], 0.3, 1e-6);
}

TEST_F(Intake, LogLinesFollowThePacketLoggingSetting) {
  struct Case { int logging; int angleLines; int attitudeLines; };
  for (Case c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 0, 1}, Case{3, 1, 1}}) {
    // The attach is made in the first pass alone. Later passes change the active setup in the
    // segment, which shows that the setting is read at each log call.
    if (!seg) attach(2);
    seg->ActiveSetup.iPacketLogging = static_cast<uint8_t>(c.logging);
    char *text = nullptr;
    size_t size = 0;
    FILE *log = open_memstream(&text, &size);
    ASSERT_NE(log, nullptr);
    // Each case starts a second later than the one before, so the samples stay in rising time
    // order.
    uint32_t t = 400000 + 1000 * c.logging;
    logAngles16(iDegToBin16(10), iDegToBin16(5), iDegToBin16(10), iDegToBin16(5), 0, 0, t, log);
    double att[ANT_ATTITUDE_CHANNELS] = {1.0, 0, 2.0, 0, 30.0};
    logAttitude(att, t, log);
    // The memory stream sets text and size when it is flushed or closed, so the close has to come
    // before they are read. The buffer then belongs to the caller, who frees it.
    fclose(log);
    std::string s(text, size);
    free(text);
    std::regex angle("\\d\\d-[A-Za-z]{3} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} BTime: *\\d+, A: 10\\.00, E: 5\\.00\n");
    // The attitude line has a space between day and month where the angle line has a hyphen, so
    // neither pattern can count the other's lines.
    std::regex attitude("\\d\\d [A-Za-z]{3} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} BTime: *\\d+, H: 30\\.00, R: 2\\.00, P: 1\\.00\n");
    auto count = [&](const std::regex &r) {
      return static_cast<int>(std::distance(std::sregex_iterator(s.begin(), s.end(), r), std::sregex_iterator()));
    };
    EXPECT_EQ(count(angle), c.angleLines) << c.logging << ": " << s;
    EXPECT_EQ(count(attitude), c.attitudeLines) << c.logging << ": " << s;
  }
}

TEST_F(Intake, Rcv02PacketFeedsAnglesRatesAndStatus) {
  attach(2, [](ant_manual_setup &s) { s.status_local.lhigh = 0; });
  // SA: low airflow (6), standby (1); local (3) clear reads as set with lhigh 0.
  // SB: bits 1 and 5 make PWBW state 3; SM: mode 5, siggen (1); SL 4.
  std::vector<uint8_t> p = rcv02(90, 10, 227, -455 & 0x3FFF, 0x42, 0x22, 0x52, 4);
  logAnglePacket(p.data(), 8000, 2, 16, nullptr);
  EXPECT_EQ(seg->iPacketTimeMs, 8000u);
  EXPECT_EQ(seg->iAngleTimeMs, 8000u);
  double v[ANT_ANGLE_CHANNELS];
  antPredictAngles(v, 8000);
  EXPECT_NEAR(v[ANT_CH_AZ], 90.0, 0.03);
  EXPECT_NEAR(v[ANT_CH_EL], 10.0, 0.03);
  // The divisor is 16384 / 360, so a count is one 16384th of a turn per second: 227 gives 4.988
  // degrees per second. This is the first sample, so a derived rate would have been 0; the
  // packet's own rate is what was stored.
  EXPECT_NEAR(v[ANT_CH_AZ_RATE], 227 / 45.51111111111111, 1e-9);
  EXPECT_NEAR(v[ANT_CH_EL_RATE], -455 / 45.51111111111111, 1e-9);
  // The packet has one pair of angles, which also fills the second pair.
  EXPECT_EQ(v[ANT_CH_AZ2], v[ANT_CH_AZ]);
  // Compared as a whole word, so a bit set by mistake fails the test as much as a missing one.
  int32_t want = ANT_ST_LOW_AIRFLOW | ANT_ST_STANDBY | ANT_ST_LOCAL | ANT_BIT_SIGGEN;
  EXPECT_EQ(seg->iStatusBits, want);
  EXPECT_EQ(seg->iPwbwState, 3);
  EXPECT_EQ(seg->iReportModeState, 5);
  EXPECT_EQ(seg->iSigGenLevel, 10 - 4);
  const ant_command_record &r = seg->CommandRecord[ANT_ANGLE_RECORD];
  EXPECT_EQ(r.iLength, 16);
  EXPECT_EQ(memcmp(r.sText, p.data(), 16), 0);

  // A later packet clears the bits that went away.
  p = rcv02(90, 10, 0, 0, 0x08, 0, 0, 0);
  // SA 0x08 sets the local bit, which with lhigh 0 reads as off. Together with the zero bytes this
  // leaves the status word empty.
  logAnglePacket(p.data(), 8050, 2, 16, nullptr);
  EXPECT_EQ(seg->iStatusBits, 0);
}

TEST_F(Intake, Rcv01SetsElevationCalibrationWhateverItsBytes) {
  attach(2);
  // The two values are no bits and all seven bits. Elevation calibration must be set even with the
  // first, and the signal fault must stay clear even with the second.
  for (uint8_t sa : {0x00, 0x7F}) {
    std::vector<uint8_t> p(8, 0);
    p[0] = 0x80;
    putAngle(&p[1], iDegToBin16(45));
    putAngle(&p[3], iDegToBin16(3));
    p[5] = sa;
    p[7] = 0xFF;
    seg->iStatusBits = 0;
    // A value put in by hand as a marker: it survives if the decoder leaves the mode alone for a
    // format that does not carry it.
    seg->iReportModeState = 6;
    logAnglePacket(p.data(), 9000 + sa, 3, 8, nullptr);
    EXPECT_TRUE(seg->iStatusBits & ANT_ST_CALIB_EL);
    EXPECT_EQ(seg->iStatusBits & ANT_ST_SIGFAULT, 0);
    EXPECT_EQ(seg->iReportModeState, 6);   // no SM byte in RCV01
  }
  double v[ANT_ANGLE_CHANNELS];
  antPredictAngles(v, 9000 + 0x7F);
  EXPECT_NEAR(v[ANT_CH_AZ], 45.0, 0.03);
}

TEST_F(Intake, Rcv03PacketCarriesAttitudeAndTheSecondPair) {
  attach(2, [](ant_manual_setup &s) {
    // This position differs from the one in the packet, so the test can tell which of the two was
    // used.
    s.ilat = iDegToBin32(-33.5);
    s.ilon = iDegToBin32(151.25);
    s.inu_height_offset = 250;   // cm
  });
  std::vector<uint8_t> p(47, 0);
  p[0] = 0x80;
  putAngle(&p[2], iDegToBin16(100));
  putAngle(&p[4], iDegToBin16(20));
  putAngle(&p[6], iDegToBin16(101));
  putAngle(&p[8], iDegToBin16(21));
  putAngle(&p[10], iDegToBin16(-3));     // pitch
  putAngle(&p[12], iDegToBin16(4));      // roll
  putAngle(&p[14], iDegToBin16(270));    // heading
  putCount(&p[16], 455);                 // 10 deg/s
  putCount(&p[20], 182);                 // pitch rate 4 deg/s (bit 0 is a flag, here clear)
  // -182 is 16202 in 14 bits, and the flag makes it 16203. The decoder must take bit 0 off as the
  // flag before it scales the rate, since exactly -182 is expected back.
  putCount(&p[22], (-182 & 0x3FFF) | 1);  // roll rate -4 deg/s, flag 0x20
  p[24] = 1;                             // heading rate 0, flag 0x80
  uint32_t lat = iDegToBin32(10.0), lon = iDegToBin32(-20.0);
  // The low 11 of the 32 bits are dropped and the other 21 go out as three 7-bit digits, low digit
  // first. One step is 360 / 2097152, or 0.00017 degrees, hence the tolerance of 2e-4 below.
  p[32] = (lat >> 11) & 0x7F; p[33] = (lat >> 18) & 0x7F; p[34] = lat >> 25;
  p[35] = (lon >> 11) & 0x7F; p[36] = (lon >> 18) & 0x7F; p[37] = lon >> 25;
  // An odd number that must come back whole: bit 0 belongs to the height and is not a flag, unlike
  // in the rates and in the east and up velocities.
  putCount(&p[38], 123);                 // height 123 m
  putCount(&p[40], 150);                 // east 1.5 m/s in hundredths
  putCount(&p[42], -26 & 0x3FFF);        // north -0.26 m/s
  putCount(&p[44], 2 | 1);               // up 0.02 m/s, flag 0x8
  p[46] = 0xFF;
  logAnglePacket(p.data(), 10000, 1, 47, nullptr);

  double a[ANT_ANGLE_CHANNELS], t[ANT_ATTITUDE_CHANNELS];
  antPredictAngles(a, 10000);
  EXPECT_NEAR(a[ANT_CH_AZ], 100, 0.03);
  EXPECT_NEAR(a[ANT_CH_AZ2], 101, 0.03);
  EXPECT_NEAR(a[ANT_CH_EL2], 21, 0.03);
  EXPECT_NEAR(a[ANT_CH_AZ_RATE], 455 / 45.51111111111111, 1e-9);
  antPredictAttitude(t, 10000);
  EXPECT_EQ(seg->iInuTimeMs, 10000u);
  EXPECT_NEAR(t[ANT_CH_PITCH], -3, 0.03);
  EXPECT_NEAR(t[ANT_CH_ROLL], 4, 0.03);
  EXPECT_NEAR(t[ANT_CH_HEADING], 270, 0.03);
  EXPECT_NEAR(t[ANT_CH_PITCH_RATE], 182 / 45.51111111111111, 1e-9);
  EXPECT_NEAR(t[ANT_CH_ROLL_RATE], -182 / 45.51111111111111, 1e-9);
  EXPECT_NEAR(t[ANT_CH_LAT], 10.0, 2e-4);   // 21 bits of a turn
  EXPECT_NEAR(t[ANT_CH_LON], -20.0, 2e-4);
  // The setup's offset of 250 cm is added as 2.5 m to the 123 m of the packet, giving 125.5.
  EXPECT_DOUBLE_EQ(t[ANT_CH_HEIGHT], 2.5 + 123);
  EXPECT_NEAR(t[ANT_CH_VEL0], 1.5, 1e-9);
  EXPECT_NEAR(t[ANT_CH_VEL1], -0.26, 1e-9);
  EXPECT_NEAR(t[ANT_CH_VEL2], 0.02, 1e-9);
  EXPECT_EQ(seg->iInuFlags, 0x20 | 0x80 | 0x8);

  // With byte 40 bit 0 set the position comes from the setup.
  p[40] |= 1;
  logAnglePacket(p.data(), 10050, 1, 47, nullptr);
  antPredictAttitude(t, 10050);
  EXPECT_EQ(seg->iInuFlags, 0x20 | 0x80 | 0x8 | 0x2);
  EXPECT_NEAR(t[ANT_CH_LAT], -33.5, 1e-6);
  EXPECT_NEAR(t[ANT_CH_LON], 151.25, 1e-6);
}

TEST_F(Intake, Rcv05ExtendedStatusAndPolarization) {
  attach(2);
  std::vector<uint8_t> p = rcv02(0, 0, 0, 0, 0, 0, 0, 0, 24);
  p[15] = 0x71;   // E0: bits 6, 5, 4, 0
  p[16] = 0x2B;   // E1: bits 5, 3, 1, 0
  p[17] = 0x54;   // E2: bits 6, 4, 2
  p[18] = 0x0D;   // E3: polar 5, bit 3
  logAnglePacket(p.data(), 11000, 6, 24, nullptr);
  EXPECT_EQ(seg->iPolarState, 5);
  EXPECT_TRUE(seg->iStatusBits & ANT_BIT_POLAR);
  // Entries of 2 and 3 are states made from more than one bit; the 0 and 1 entries include bits
  // that are clear in E0 to E2, so a wrong bit position shows up.
  int32_t want[17] = {1, 0, 1, 0, 3, 0, 1, 0, 1, 1, 3, 1, 1, 0, 0, 0, 2};
  for (int i = 0; i < 17; i++) EXPECT_EQ(seg->iExtStatus[i], want[i]) << i;
  // The low three bits now give state 2, where 0x0D gave 5, and bit 3 is clear.
  p[18] = 0x02;
  logAnglePacket(p.data(), 11050, 6, 24, nullptr);
  EXPECT_EQ(seg->iPolarState, 2);
  EXPECT_FALSE(seg->iStatusBits & ANT_BIT_POLAR);
}

TEST_F(Intake, ShortPacketIsPostedButNotDecoded) {
  attach(2);
  // The status bytes have all seven bits set, so a decoder that went on in spite of the length
  // would leave marks in the status word.
  std::vector<uint8_t> p = rcv02(90, 10, 0, 0, 0x7F, 0x7F, 0x7F, 0, 16);
  logAnglePacket(p.data(), 12000, 1, 16, nullptr);   // format 1 needs 47 bytes
  EXPECT_EQ(seg->iPacketTimeMs, 12000u);
  EXPECT_EQ(seg->CommandRecord[ANT_ANGLE_RECORD].iLength, 16);
  EXPECT_EQ(seg->iStatusBits, 0);
  EXPECT_NE(seg->iAngleTimeMs, 12000u);
}

TEST_F(Intake, TimePacketValidity) {
  attach(2);
  uint32_t now = GetTimeMs();
  struct Case { int32_t state, error, offset; uint32_t recv; bool want; };
  // The offset must stay below 604800000 ms, which is seven days, in either direction. A packet
  // received one hour ago, 3600000 ms, is too old. A receive time 10 seconds ahead is accepted, so
  // the age must be taken as signed: unsigned it would be 4294957296 ms.
  for (Case c : {Case{1, 0, 0, now, true}, Case{1, 0, 604799999, now - 1000, true},
                 Case{1, 0, -604799999, now, true}, Case{0, 0, 0, now, false}, Case{1, 1, 0, now, false},
                 Case{1, 0, 604800000, now, false}, Case{1, 0, 0, now - 3600000, false},
                 Case{1, 0, 0, now + 10000, true}}) {
    seg->iTimeState = c.state;
    seg->iTimeError = c.error;
    seg->iTimeOffsetMs = c.offset;
    seg->iTimeRecvMs = c.recv;
    EXPECT_EQ(lTimePacketValid(seg), c.want) << c.state << " " << c.error << " " << c.offset << " " << now - c.recv;
  }
  EXPECT_FALSE(lTimePacketValid(nullptr));
}

} // namespace
