// The Seapath INU driver and simulator: the CRC against its check value and
// a record worked out by hand, record collection with bad CRCs and lost
// starts, decoding with signs and offsets, invalid records, the status
// report, the RCV03 fields, the simulator's record sequence, and driver and
// simulator linked over a pseudo-terminal pair.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "kor8_fixture.h"
#include "kor8main/dev_inu.h"
#include "kor8main/host_link.h"
#include "tal/angle.h"
#include "taltest/bounds.h"
#include "taltest/ptypair.h"
#include "taltest/wait.h"

namespace {

using kor8test::Kor8State;

// A record in wire order, its CRC (0x21AD, low byte first) computed apart:
// 1600000000 s and 25 hundredths; latitude 0x1E1E1E1E, longitude 0xCDEF0123;
// height 123.45 m; north 10 m/s, east -3 m/s, down 0.5 m/s; roll 0x0400,
// pitch 0xFC00, heading 0x4000; rates 0x0100, -256, 0x0080; status 0x0012.
const uint8_t kRecord[INU_RECORD_BYTES] = {
    0x71, 0x5F, 0x5E, 0x10, 0x00, 0x19, 0x1E, 0x1E, 0x1E, 0x1E, 0xCD, 0xEF, 0x01, 0x23,
    0x00, 0x00, 0x30, 0x39, 0x00, 0x00, 0x03, 0xE8, 0xFE, 0xD4, 0x00, 0x32, 0x04, 0x00,
    0xFC, 0x00, 0x40, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x12, 0xAD, 0x21};

inuAttitude inuCopy() {
  pthread_mutex_lock(&angleSampleLock);
  inuAttitude c = inuRecord;
  pthread_mutex_unlock(&angleSampleLock);
  return c;
}

full_time_spec at(int32_t sec, int32_t usec) {
  full_time_spec t{};
  timeval tv{sec, usec};
  FullTimeSpecFromTimeval(&t, &tv, 1);
  return t;
}

class Inu : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    kor8Live.lstabilized = 1;
    kor8Live.inu_baudrate = 38400;
    kor8Live.iInuSimBaudRate = 38400;
    const float amp[3] = {10, 5, 2}, center[3] = {0, 1, 45}, period[3] = {4, 3, 8};
    kor8_inusetup *axes[3] = {&kor8Live.rollsetup, &kor8Live.pitchsetup, &kor8Live.headsetup};
    for (int k = 0; k < 3; k++) {
      *axes[k] = kor8_inusetup{};
      axes[k]->fsim_amplitude = amp[k];
      axes[k]->fsim_center = center[k];
      axes[k]->fsim_period = period[k];
    }
  }
  void TearDown() override {
    stopTasks();
    taskCount = 0;
    memset(&inuRecord, 0, sizeof inuRecord);
    inuRecord.lNoData = 1;
    lInuStale = 1;
    Kor8State::TearDown();
  }
  // The driver's state as at its task start, without a task.
  void driverStart() {
    // A task start with a port that does not exist resets the unit and idles.
    snprintf(kor8Live.inu_device, sizeof kor8Live.inu_device, "%s/none", tree.root.c_str());
    taskCount = 0;
    iCreateTask(seapathInuTask, "Seapath/INU", SCHED_RR, 11);
    for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
    stopTasks();
    kor8test::g_reports.clear();
  }
};

TEST(InuCrc, CheckValueAndTheRecordByHand) {
  EXPECT_EQ(inuCrc16(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x906E);
  EXPECT_EQ(inuCrc16(kRecord + 1, 39), 0x21AD);
}

TEST_F(Inu, CollectsRecordsPastGarbageAndBadCrcs) {
  taltest::PtyPair pair;
  ASSERT_TRUE(pair.open());
  driverStart();
  tty_device d, fd;
  devPortRecord(&d, pair.nameA().c_str(), 80, 38400, DEV_PARITY_NONE);
  devPortRecord(&fd, pair.nameB().c_str(), 80, 38400, DEV_PARITY_NONE);
  devPort port, far;
  ASSERT_EQ(devPortOpen(&port, &d, false), TAL_SUCCESS);
  ASSERT_EQ(devPortOpen(&far, &fd, false), TAL_SUCCESS);
  // 3 bytes of garbage, a record with one bad byte, a good record; then, with
  // the CRC ignored, a record whose CRC is wrong.
  uint8_t bad[INU_RECORD_BYTES];
  memcpy(bad, kRecord, sizeof bad);
  bad[20] ^= 0x10;
  std::string stream = "abc";
  stream.append(reinterpret_cast<const char *>(bad), sizeof bad);
  stream.append(reinterpret_cast<const char *>(kRecord), sizeof kRecord);
  ASSERT_EQ(iDevPortWrite(&far, reinterpret_cast<const uint8_t *>(stream.data()), static_cast<int>(stream.size()),
                          SIO_NONE),
            static_cast<int>(stream.size()));
  uint8_t buf[INU_RECORD_BYTES];
  int count = 0, records = 0;
  for (int i = 0; i < 40 && records == 0; i++) records += lInuReadRecord(&port, buf, &count);
  ASSERT_EQ(records, 1);
  EXPECT_EQ(memcmp(buf, kRecord, sizeof kRecord), 0);
  EXPECT_EQ(inuRecord.goodRecords, 1);
  EXPECT_EQ(inuRecord.crcErrors, 1);
  EXPECT_EQ(inuRecord.bytesDiscarded, 3 + 42);   // no record start inside the bad record
  EXPECT_EQ(inuRecord.bytesReceived, 3 + 42 + 42);

  kor8Live.linu_crcignore = 1;
  ASSERT_EQ(iDevPortWrite(&far, bad, sizeof bad, SIO_NONE), 42);
  count = 0;
  records = 0;
  for (int i = 0; i < 40 && records == 0; i++) records += lInuReadRecord(&port, buf, &count);
  EXPECT_EQ(records, 1);
  EXPECT_EQ(inuRecord.goodRecords, 2);
  EXPECT_EQ(inuRecord.crcErrors, 1);
  devPortClose(&port);
  devPortClose(&far);
}

TEST_F(Inu, DecodesWithSignsAndOffsetsAndReportsTheStatus) {
  driverStart();
  kor8Live.headsetup.lnegate = 1;
  kor8Live.headsetup.fangle_offset = 10.0f;
  kor8Live.rollsetup.fangle_offset = -1.0f;
  uint8_t r[INU_RECORD_BYTES];
  memcpy(r, kRecord, sizeof r);
  inuSwapWords(r);
  const full_time_spec t = at(1700000000, 123456);
  inuRecordDecode(r, &t);
  const inuAttitude inu = inuCopy();
  EXPECT_EQ(lInuStale, 0);
  EXPECT_EQ(inu.lNoData, 0);
  EXPECT_EQ(inu.inuStatus, 0x12);
  // Heading negated with its rate, then 10 deg (1820) off; roll gains 1 deg (182).
  EXPECT_EQ(inu.heading, static_cast<uint16_t>(0xC000 - 1820));
  EXPECT_EQ(inu.headingRate, -0x80);
  EXPECT_EQ(inu.roll, 0x0400 + 182);
  EXPECT_EQ(inu.rollRate, 0x100);
  EXPECT_EQ(inu.pitch, 0xFC00);
  EXPECT_EQ(inu.pitchRate, -256);
  EXPECT_EQ(inu.latitude, 0x1E1E1E1Eu);
  EXPECT_EQ(inu.longitude, 0xCDEF0123u);
  EXPECT_EQ(inu.height, 12345);
  EXPECT_EQ(inu.northVelocity, 1000);
  EXPECT_EQ(inu.eastVelocity, -300);
  EXPECT_EQ(inu.verticalVelocity, -50);   // upward positive
  // Unit time 2020-09-13 12:26:40.250 UTC.
  EXPECT_EQ(inu.inuTime.iyear, 2020);
  EXPECT_EQ(inu.inuTime.imon, 9);
  EXPECT_EQ(inu.inuTime.iday, 13);
  EXPECT_EQ(inu.inuTime.isec, 12u * 3600 + 26 * 60 + 40);
  EXPECT_EQ(inu.inuTime.imills & YMDS_MS_MASK, 250);
  EXPECT_EQ(inu.receiveTime.isec, t.Ymds.isec);
  EXPECT_EQ(inu.validTime.isec, t.Ymds.isec);
  // Reported with the uncorrected attitude; once per change.
  inuRecordDecode(r, &t);
  EXPECT_EQ(kor8test::g_reports, "INU status word 0012 <R:5.6, P:-5.6, H:90.0>\n");

  // The RCV03 record's INU fields.
  hostAngleSample s{};
  ASSERT_TRUE(hostAngleSampleHook(&s));
  uint8_t rec[64];
  char name[8];
  ASSERT_EQ(angleRecordBuild(HOST_FMT_RCV03, &s, rec, name), 47);
  const uint8_t want[8] = {123, 0,            // (12345 + 50) / 100
                           0x54 | 1, 0x7D,    // east -300, bit 0 = status bit 0x02
                           0x68, 0x07,        // north 1000
                           0x4E, 0x7F};       // vertical -50, bit 0 = status bit 0x08 (clear)
  EXPECT_EQ(memcmp(rec + 38, want, 8), 0);
  EXPECT_EQ(rec[11], 0x7E);   // pitch 0xFC00 in the angle encoding
}

TEST_F(Inu, InvalidRecordIsStoredOnlyWithoutAGoodOneWithinASecond) {
  driverStart();
  uint8_t good[INU_RECORD_BYTES], invalid[INU_RECORD_BYTES];
  memcpy(good, kRecord, sizeof good);
  inuSwapWords(good);
  memcpy(invalid, good, sizeof invalid);
  const uint16_t roll = 0x1000, status = 0x0080;
  memcpy(invalid + INU_ROLL, &roll, 2);
  memcpy(invalid + INU_STATUS, &status, 2);
  const full_time_spec t0 = at(1700000000, 0), t1 = at(1700000001, 0), t2 = at(1700000001, 1000);
  inuRecordDecode(good, &t0);
  inuRecordDecode(invalid, &t1);   // 1000 ms after the good one: not stored
  EXPECT_EQ(inuCopy().roll, 0x0400);
  EXPECT_EQ(inuCopy().inuStatus, 0x12);
  inuRecordDecode(invalid, &t2);   // 1001 ms: stored, the valid time stays
  EXPECT_EQ(inuCopy().roll, 0x1000);
  EXPECT_EQ(inuCopy().inuStatus, 0x80);
  EXPECT_EQ(inuCopy().validTime.imills & YMDS_MS_MASK, 0);
  EXPECT_EQ(inuCopy().receiveTime.imills & YMDS_MS_MASK, 1);
  // Both status changes were reported, the first invalid one too.
  EXPECT_EQ(kor8test::g_reports, "INU status word 0012 <R:5.6, P:-5.6, H:90.0>\n"
                                 "INU status word 0080 <R:22.5, P:-5.6, H:90.0>\n");
}

TEST_F(Inu, SimulatorRecordSequence) {
  inuSimState s;
  inuSimStart(&s, &kor8Live);
  int noStart = 0, noCrc = 0, lastNoStart = 0;
  uint16_t statusSeen[1601] = {};
  double lastLat = 0;
  for (int i = 1; i <= 1600; i++) {
    uint8_t r[INU_RECORD_BYTES];
    inuSimRecord(r, &s, &kor8Live);
    const bool hasCrc = r[40] != 0 || r[41] != 0;
    if (hasCrc) {
      EXPECT_EQ(r[40] | r[41] << 8, inuCrc16(r + 1, 39)) << i;
      EXPECT_GT(i, 500) << "no CRC in the first 10 s";
    } else if (i > 500) {
      noCrc++;   // a roll period ended
    }
    if (r[0] != 'q') {
      EXPECT_EQ(r[0], 0);
      EXPECT_EQ(r[5], 'q');
      if (lastNoStart) {
        EXPECT_NEAR(i - lastNoStart, 150, 1);   // one a pitch period
      }
      lastNoStart = i;
      noStart++;
    }
    statusSeen[i] = static_cast<uint16_t>(r[38] << 8 | r[39]);
    if (i == 1) {
      EXPECT_EQ(r[14] << 24 | r[15] << 16 | r[16] << 8 | r[17], 9999);   // 100 m less 1 cm
      EXPECT_EQ(r[24] << 8 | r[25], 50);                                  // falling
      EXPECT_EQ(r[20] << 8 | r[21], 1000);
      EXPECT_EQ(r[22] << 8 | r[23], 300);
    }
    if (i == 50) {
      // A quarter of the 4 s roll period: +10 deg; the rate passes 0.
      EXPECT_NEAR(static_cast<int16_t>(r[26] << 8 | r[27]), 1820, 1);
      EXPECT_NEAR(static_cast<int16_t>(r[32] << 8 | r[33]), 0, 1);
    }
    lastLat = fBin32ToDeg(static_cast<uint32_t>(r[6] << 24 | r[7] << 16 | r[8] << 8 | r[9]));
  }
  EXPECT_EQ(noStart, 10);
  EXPECT_GE(noCrc, 5);   // roll wraps at 12, 16, ... 32 s
  EXPECT_LE(noCrc, 6);
  // 0xFF to 14.98 s, 0xDD to 19.98 s, 0x55 to 24.98 s, 0x44 to 29.98 s, then 0.
  const struct {
    int record;
    uint16_t status;
  } steps[] = {{1, 0xFF}, {749, 0xFF}, {750, 0xDD}, {999, 0xDD}, {1000, 0x55}, {1249, 0x55},
               {1250, 0x44}, {1499, 0x44}, {1500, 0}, {1600, 0}};
  for (const auto &st : steps) EXPECT_EQ(statusSeen[st.record], st.status) << st.record;
  // The latitude grows by dt x 10 / 40030173.59 radians a record (the ship's
  // 10 m/s taken over the circumference, so it moves 1/(2 pi) as fast):
  // 1600 records from 42.365 N.
  EXPECT_NEAR(lastLat - 42.365, 1600 * 0.02 * 10 / 40030173.5920411 * 180 / M_PI, 2e-6);
}

class InuLinked : public Inu {
protected:
  void startBoth(bool crcIgnore) {
    ASSERT_TRUE(pair.open());
    snprintf(kor8Live.inu_device, sizeof kor8Live.inu_device, "%s", pair.nameA().c_str());
    snprintf(kor8Live.sInuSimDevice, sizeof kor8Live.sInuSimDevice, "%s", pair.nameB().c_str());
    kor8Live.lInuSimulate = 1;
    kor8Live.linu_crcignore = crcIgnore;
    computeRates();
    startTasks();
  }
  taltest::PtyPair pair;
};

TEST_F(InuLinked, DriverFollowsTheSimulatorAndGoesStaleWhenItFallsSilent) {
  startBoth(true);
  bool inu = false, sim = false;
  for (int i = 0; i < taskCount; i++) {
    inu |= strcmp(taskTable[i].name, "Seapath/INU") == 0;
    sim |= strcmp(taskTable[i].name, "Seapath/INU-SIM") == 0;
  }
  EXPECT_TRUE(inu && sim);
  ASSERT_TRUE(taltest::wait_until([] { return inuCopy().goodRecords >= 5; }, taltest::kEventBoundMs));
  inuAttitude c = inuCopy();
  EXPECT_EQ(lInuStale, 0);
  EXPECT_EQ(c.inuStatus, 0xFF);
  EXPECT_LE(std::abs(static_cast<int16_t>(c.roll)), 1821);   // +-10 deg
  EXPECT_NEAR(c.height, 10000, 100);
  EXPECT_EQ(c.northVelocity, 1000);
  EXPECT_EQ(c.eastVelocity, 300);
  EXPECT_EQ(c.verticalVelocity, -50);
  EXPECT_NEAR(fBin32ToDeg(c.latitude), 42.365, 0.001);
  hostInuView v{};
  EXPECT_TRUE(hostInuHook(&v));
  ymds_time today;
  GetTimeYmds(&today, 1);
  EXPECT_EQ(v.year, today.iyear);

  pair.cut(true);
  ASSERT_TRUE(taltest::wait_until([] { return lInuStale != 0; }, taltest::kEventBoundMs));
  EXPECT_EQ(inuCopy().inuStatus, 0xFF);
  EXPECT_FALSE(hostInuHook(&v));   // no time record while stale
  const int32_t good = inuCopy().goodRecords;
  pair.cut(false);
  ASSERT_TRUE(
      taltest::wait_until([&] { return inuCopy().goodRecords > good && lInuStale == 0; }, taltest::kEventBoundMs));
  stopTasks();
  EXPECT_NE(kor8test::g_reports.find("INU status word 00FF <R:"), std::string::npos) << kor8test::g_reports;
}

TEST_F(InuLinked, SimulatorSendsNoCrcForItsFirstTenSeconds) {
  startBoth(false);
  // About 500 records without a CRC come first: all refused and counted.
  ASSERT_TRUE(taltest::wait_until([] { return inuCopy().goodRecords >= 1; }, 20000));
  const inuAttitude c = inuCopy();
  EXPECT_GT(c.crcErrors, 100);
  EXPECT_GT(c.bytesDiscarded, 0);   // the record without its start byte at 3 s
  EXPECT_EQ(lInuStale, 0);
}

} // namespace
