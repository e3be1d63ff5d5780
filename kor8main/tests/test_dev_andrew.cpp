// The Andrew ACU driver and simulator: command records and checksums worked
// out by hand, soft limits, the BITE record and its send rule through the
// host link's hooks, the status bits, and driver and simulator linked over a
// pseudo-terminal pair (angles, offsets, a silent unit); a scripted unit that
// never answers an offsets request.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kor8_fixture.h"
#include "kor8main/dev_andrew.h"
#include "kor8main/host_link.h"
#include "tal/angle.h"
#include "tal/fdpoll.h"
#include "taltest/bounds.h"
#include "taltest/ptypair.h"
#include "taltest/wait.h"

namespace {

using kor8test::Kor8State;

std::vector<std::vector<uint8_t>> g_sent;
void capture(const uint8_t *r, int n) { g_sent.emplace_back(r, r + n); }

class Andrew : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    kor8Live.landrew_inuse = 1;
    kor8Live.iandrew_biteid = 0x21;
    memset(&andrew, 0, sizeof andrew);
    devBiteRecordsClear();
    g_sent.clear();
    servoStateClear();
  }
  void TearDown() override {
    stopTasks();
    taskCount = 0;
    memset(&andrew, 0, sizeof andrew);
    memset(controlFinal, 0, sizeof controlFinal);
    servoStateClear();
    Kor8State::TearDown();
  }
};

TEST_F(Andrew, CommandRecordsByHand) {
  andrew.rateLimit[0] = 0x0100;
  andrew.rateLimit[1] = 0x0080;
  axisCmd[SERVO_AZ].mode = 2;
  axisCmd[SERVO_AZ].velocity = 1000;
  axisCmd[SERVO_EL].mode = 3;
  axisCmd[SERVO_EL].target = 0x1234;
  controlFinal[19] = 1;   // cServoPwr
  uint8_t r[ANDREW_RECORD_BYTES];
  ASSERT_TRUE(andrewCommandBuild(6, r));
  const uint8_t drive[18] = {0xAA, 6, 0x60, 0, 0x03, 0xE8, 0x12, 0x34, 0x01, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0x02, 0xC2};
  EXPECT_EQ(memcmp(r, drive, 18), 0);
  // Any other mode: a velocity of 0; no servo power.
  axisCmd[SERVO_AZ].mode = 4;
  controlFinal[19] = 0;
  ASSERT_TRUE(andrewCommandBuild(6, r));
  EXPECT_EQ(r[2], 0x20);
  EXPECT_EQ(r[4] | r[5], 0);
  ASSERT_TRUE(andrewCommandBuild(10, r));
  const uint8_t offsets[18] = {0xAA, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xB4};
  EXPECT_EQ(memcmp(r, offsets, 18), 0);
  EXPECT_FALSE(andrewCommandBuild(7, r));
  const uint8_t zero[18] = {};
  EXPECT_EQ(memcmp(r, zero, 18), 0);
}

TEST_F(Andrew, ElevationTargetOutsideTheSoftLimitsGoesAsTheNearerLimit) {
  kor8Live.elsetup.lsoftlimits_on = 1;
  servo.axis[SERVO_EL].softLow = iDegToBin16(-1.0f);
  servo.axis[SERVO_EL].softHigh = iDegToBin16(90.0f);
  axisCmd[SERVO_EL].mode = 3;
  const struct {
    float target, sent;
  } cases[] = {{100, 90}, {45, 45}, {-5, -1}, {90, 90}};
  for (const auto &c : cases) {
    axisCmd[SERVO_EL].target = iDegToBin16(c.target);
    uint8_t r[ANDREW_RECORD_BYTES];
    andrewCommandBuild(6, r);
    EXPECT_EQ(r[6] << 8 | r[7], iDegToBin16(c.sent)) << c.target;
  }
}

TEST_F(Andrew, BiteRecordAndItsSendRuleThroughTheHostHooks) {
  uint8_t *s = andrew.lastStatus;
  s[12] = 0x01;
  s[13] = 0x80;
  s[14] = 0x04;
  s[15] = 0x60;
  andrew.lNoReply = 0;
  uint8_t r[ANDREW_BITE_BYTES];
  andrewBiteRecord(r);
  // Field: bit 0 communicating, S0..S3 = 0x60048001 from bit 3; 7 bits a byte.
  const uint8_t want[8] = {0xC0, 0x21, 0x09, 0x00, 0x10, 0x01, 0x30, 0xFF};
  EXPECT_EQ(memcmp(r, want, 8), 0);
  andrew.lChecksumError = 1;
  andrewBiteRecord(r);
  EXPECT_EQ(r[2], 0x08);

  // The host link's pass: sent when it changes, at most every 250 ms, and
  // again at once after an interrogation of its id or of all units.
  const uint32_t t0 = 1000000;
  EXPECT_TRUE(devBiteStatusPass(t0, capture));
  EXPECT_FALSE(devBiteStatusPass(t0 + 251, capture));   // unchanged
  const uint8_t toUnit[3] = {0xC1, 0x21, 'M'}, toOther[3] = {0xC1, 0x22, 'M'}, toAll[2] = {0xC0, 'M'};
  hostRecordDecode(3, toOther);
  EXPECT_FALSE(devBiteStatusPass(t0 + 300, capture));
  hostRecordDecode(3, toUnit);
  EXPECT_TRUE(devBiteStatusPass(t0 + 300, capture));
  hostRecordDecode(2, toAll);
  EXPECT_TRUE(devBiteStatusPass(t0 + 301, capture));
  andrew.lChecksumError = 0;   // changed, but within 250 ms of the last build
  EXPECT_FALSE(devBiteStatusPass(t0 + 551, capture));
  EXPECT_TRUE(devBiteStatusPass(t0 + 552, capture));
  ASSERT_EQ(g_sent.size(), 4u);
  EXPECT_EQ(g_sent[0][2], 0x08);
  EXPECT_EQ(g_sent[3][2], 0x09);
  // A unit that is not in use sends nothing and takes no command.
  kor8Live.landrew_inuse = 0;
  hostRecordDecode(2, toAll);
  EXPECT_FALSE(devBiteStatusPass(t0 + 2000, capture));
  kor8Live.landrew_inuse = 1;
  EXPECT_FALSE(devBiteStatusPass(t0 + 2000, capture));
}

TEST_F(Andrew, StatusBitsOfTheStatusImage) {
  kor8Live.llocal_sts = kor8Live.lservopwr_sts = kor8Live.lelimlo_sts = kor8Live.lelimhi_sts = 1;
  kor8Live.linterlock_sts = 1;
  kor8Live.landrew_mapstatus = 1;
  struct Case {
    uint8_t flags, elHigh, s0, s2, s3;
    bool local, servo, lower, upper, interlock;
  } cases[] = {
      {0x80, 10, 0, 0, 0, true, false, false, false, false},
      {0x40, 10, 0x08, 0, 0, false, true, false, false, true},
      {0, 31, 0, 0x04, 0x20, false, false, true, false, true},    // 43.6 deg: the lower switch
      {0, 32, 0, 0x04, 0x40, false, false, false, true, true},    // 45 deg: the upper one
      {0, 0xF0, 0, 0x04, 0, false, false, true, false, false},    // below the horizon
  };
  for (const Case &c : cases) {
    uint8_t *r = andrew.lastStatus;
    r[2] = c.flags;
    r[6] = c.elHigh;
    r[12] = c.s0;
    r[14] = c.s2;
    r[15] = c.s3;
    uint8_t image[KOR8_STATUS_BYTES];
    memset(image, 0xFF, sizeof image);
    andrew.lNoReply = 1;
    andrewStatusTick(image);
    EXPECT_EQ(image[52], c.local);
    EXPECT_EQ(image[49], c.servo);
    EXPECT_EQ(image[58], c.lower);
    EXPECT_EQ(image[59], c.upper);
    EXPECT_EQ(image[54], c.interlock);
    EXPECT_EQ(image[4], c.s0);
    EXPECT_EQ(image[6], c.s2);
    EXPECT_EQ(image[3], 0x1F);   // not communicating (no reply yet)
  }
  andrew.lNoReply = 0;
  uint8_t image[KOR8_STATUS_BYTES] = {};
  andrewStatusTick(image);
  EXPECT_EQ(image[3], 0x20);
  // The enables gate every bit.
  kor8Live.llocal_sts = 0;
  andrew.lastStatus[2] = 0x80;
  andrewStatusTick(image);
  EXPECT_EQ(image[52], 0);
}

TEST_F(Andrew, TaskTableCreatesTheUnitsTasksOnlyWhenInUseAndNamed) {
  const struct {
    uint32_t inUse;
    const char *device, *sim;
    bool driver, simulator;
  } cases[] = {{1, "/dev/null", "/dev/null", true, true}, {0, "/dev/null", "/dev/null", false, false},
               {1, " /dev/null", "/dev/null", false, true}, {1, "/dev/null", "", true, false}};
  for (const auto &c : cases) {
    kor8Live.landrew_inuse = c.inUse;
    snprintf(kor8Live.andrew_device, sizeof kor8Live.andrew_device, "%s", c.device);
    snprintf(kor8Live.andrew_deviceSim, sizeof kor8Live.andrew_deviceSim, "%s", c.sim);
    computeRates();
    startTasks();
    bool driver = false, simulator = false;
    for (int i = 0; i < taskCount; i++) {
      driver |= strcmp(taskTable[i].name, "Andrew/ACU") == 0;
      simulator |= strcmp(taskTable[i].name, "Andrew/ACU-SIM") == 0;
    }
    stopTasks();
    EXPECT_EQ(driver, c.driver) << c.inUse << c.device;
    EXPECT_EQ(simulator, c.simulator) << c.inUse << c.sim;
  }
}

class AndrewLinked : public Andrew {
protected:
  void start(bool withSim) {
    ASSERT_TRUE(pair.open());
    snprintf(kor8Live.andrew_device, sizeof kor8Live.andrew_device, "%s", pair.nameA().c_str());
    if (withSim) snprintf(kor8Live.andrew_deviceSim, sizeof kor8Live.andrew_deviceSim, "%s", pair.nameB().c_str());
    kor8Live.azsetup.lusetach = 0;
    kor8Live.azsetup.fvtach_fullspeed = 36;
    kor8Live.azsetup.fvel_max = 50;
    taskCount = 0;
    lLocalAngles = lLocalServo = 1;
    iCreateTask(andrewAcuTask, "Andrew/ACU", SCHED_RR, 11);
    if (withSim) iCreateTask(andrewAcuSimTask, "Andrew/ACU-SIM", SCHED_RR, 11);
    for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
  }
  int16_t antenna(int axis) {
    pthread_mutex_lock(&angleSampleLock);
    int16_t a = servo.axis[axis].antennaAngle;
    pthread_mutex_unlock(&angleSampleLock);
    return a;
  }
  taltest::PtyPair pair;
};

TEST_F(AndrewLinked, AnglesFromTheSimulatedUnitReachTheServo) {
  kor8Live.landrew_useposvel = 1;
  axisCmd[SERVO_AZ].mode = 2;
  axisCmd[SERVO_AZ].velocity = 4096;   // 22.5 deg/s
  axisCmd[SERVO_EL].mode = 3;
  axisCmd[SERVO_EL].target = 0x0100;   // 1.4 deg
  start(true);
  EXPECT_EQ(lLocalAngles, 0);
  EXPECT_EQ(lLocalServo, 0);
  EXPECT_EQ(andrew.rateLimit[SERVO_AZ], 3277);   // 0.36 x 50 x 182.0444 = 3276.8
  // The unit's position loop settles within its dead band of 12.
  ASSERT_TRUE(taltest::wait_until([&] { return std::abs(antenna(SERVO_EL) - 0x0100) <= 12; }, 5000))
      << antenna(SERVO_EL);
  ASSERT_TRUE(taltest::wait_until([&] { return antenna(SERVO_AZ) > 0x1000; }, 5000));
  EXPECT_EQ(andrew.lNoReply, 0);
  EXPECT_EQ(andrew.lChecksumError, 0);
  pthread_mutex_lock(&angleSampleLock);
  EXPECT_NEAR(servo.axis[SERVO_AZ].smoothedVelocity, 4096, 41);   // the unit's rate, near its command
  EXPECT_EQ(servo.axis[SERVO_AZ].servoAngle, servo.axis[SERVO_AZ].antennaAngle);
  pthread_mutex_unlock(&angleSampleLock);
  uint8_t r[ANDREW_BITE_BYTES];
  andrewBiteRecord(r);
  EXPECT_EQ(r[2] & 1, 1);
  // The unit falls silent: no reply, not communicating.
  pair.cut(true);
  ASSERT_TRUE(taltest::wait_until([] { return andrew.lNoReply == 1; }, 2000));
  andrewBiteRecord(r);
  EXPECT_EQ(r[2] & 1, 0);
}

TEST_F(AndrewLinked, WithoutPositionTakeOverTheServoKeepsItsOwnAngles) {
  kor8Live.landrew_useposvel = 0;
  kor8Live.landrew_useoffsets = 1;
  axisCmd[SERVO_AZ].mode = 2;
  axisCmd[SERVO_AZ].velocity = 8000;
  start(true);
  EXPECT_EQ(lLocalAngles, 1);
  const uint32_t samples = angleSampleCount;
  // Offsets come after the first second: negated, as they are not to be subtracted.
  ASSERT_TRUE(taltest::wait_until([] { return andrew.lOffsetsReceived != 0; }, 4000));
  EXPECT_EQ(servoCoef[SERVO_AZ].angleOffset, -0x2000);
  EXPECT_EQ(servoCoef[SERVO_EL].angleOffset, -0x0200);
  ASSERT_TRUE(taltest::wait_until([] { return andrew.lastStatus[0] == 0xAA; }, 2000));
  EXPECT_EQ(angleSampleCount, samples);
  EXPECT_EQ(antenna(SERVO_AZ), 0);
}

TEST_F(AndrewLinked, UnansweredOffsetsRequestIsRepeatedEverySecond) {
  kor8Live.landrew_useoffsets = 1;
  const auto started = std::chrono::steady_clock::now();
  start(false);
  // A unit on the far end that answers drive commands only.
  tty_handle unit;
  tty_device d;
  devPortRecord(&d, pair.nameB().c_str(), 80, 19200, DEV_PARITY_ODD);
  ASSERT_EQ(iTtyOpen(&unit, &d), TAL_SUCCESS);
  const int in = fileno(unit.pRead), out = fileno(unit.pWrite);
  std::vector<int> codes;
  std::string buf;
  // Until the third request: the first comes a second after the start,
  // each further one a second after the one before.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  bool answered = false;
  std::vector<std::chrono::steady_clock::time_point> requestTimes;
  auto requestsSeen = [&] { return std::count(codes.begin(), codes.end(), 10); };
  while (requestsSeen() < 3 && std::chrono::steady_clock::now() < end) {
    if (!lReadReadyFD(in, 20)) continue;
    char b[64];
    ssize_t n = read(in, b, sizeof b);
    if (n > 0) buf.append(b, static_cast<size_t>(n));
    while (buf.size() >= 18) {
      const uint8_t *r = reinterpret_cast<const uint8_t *>(buf.data());
      codes.push_back(r[1]);
      if (r[1] == 10) requestTimes.push_back(std::chrono::steady_clock::now());
      if (r[1] == 6) {
        uint8_t reply[18] = {0xAA, 0};
        reply[16] = 0;
        reply[17] = 0xAA;
        ASSERT_EQ(write(out, reply, 18), 18);
        answered = true;
      }
      buf.erase(0, 18);
    }
  }
  stopTasks();
  iTtyClose(&unit);
  EXPECT_TRUE(answered);
  int requests = 0, drives = 0;
  for (int c : codes) (c == 10 ? requests : drives)++;
  ASSERT_GE(requests, 3);
  // Each request in place of one drive command, a second (five turns of
  // 200 ms) apart: drive commands between them, not a request every turn.
  int between = 0, fewest = 1 << 30;
  bool counting = false;
  for (int c : codes) {
    if (c != 10) {
      between++;
      continue;
    }
    if (counting) fewest = std::min(fewest, between);
    counting = true;
    between = 0;
  }
  // The spacing as seen here (a figure only: a loaded machine delays the reads).
  std::printf("fewest drive commands between two requests: %d; requests %.2f s apart\n", fewest,
              std::chrono::duration<double>(requestTimes.back() - requestTimes.front()).count() / 2);
  EXPECT_GE(fewest, 1);
  EXPECT_GT(drives, 2 * requests);
  // The third request comes at least three seconds after the start, as the
  // program counts them; a loaded machine only delays what is read here.
  EXPECT_GE(std::chrono::duration<double>(requestTimes[2] - started).count(), 2.9);
  EXPECT_EQ(andrew.lOffsetsReceived, 0);
}

} // namespace
