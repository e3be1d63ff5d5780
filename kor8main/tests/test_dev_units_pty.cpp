// The DCU, DAU, Appsys and Kavouras TCU drivers against their simulators,
// each pair as the program runs them (all tasks started, the control tick
// evaluating equations) over a linked pseudo-terminal pair: angles reach
// the servo, BITE and quantitative records reach the host link's hooks,
// equation changes reach the units, status bits reach the status image,
// and a unit that falls silent is marked stale.
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "kor8_fixture.h"
#include "tal/timerec.h"
#include "kor8main/dev_appsys.h"
#include "kor8main/dev_dau.h"
#include "kor8main/dev_dcu.h"
#include "kor8main/dev_kavtcu.h"
#include "kor8main/devices.h"
#include "taltest/ptypair.h"
#include "tal/bitarray.h"

namespace {

using bytes = std::vector<uint8_t>;

bool waitUntil(const std::function<bool()> &cond, int ms = taltest::kEventBoundMs) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (cond()) return true;
    usleep(10000);
  }
  return cond();
}

std::vector<bytes> g_records;
void captureRecord(const uint8_t *r, int n) { g_records.emplace_back(r, r + n); }

class UnitOnPty : public kor8test::Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    ASSERT_TRUE(pair.open());
    kor8Live.isio_devType = 0;
    kor8Live.lsio_control_okay = 0;
    memset(statusFinal, 0, sizeof statusFinal);
    memset(controlIn, 0, sizeof controlIn);
    memset(controlFinal, 0, sizeof controlFinal);
    for (kor8BoolEqn &e : boolEqns) boolEqnClear(&e);
    boolEqnLink(boolEqns, true);
    devBiteRecordsClear();
    g_records.clear();
  }
  void TearDown() override {
    stopTasks();
    taskCount = 0;
    resetShutdown(0);   // whatever the tasks latched stays with this test
    pair.close();
    for (kor8BoolEqn &e : boolEqns) boolEqnClear(&e);
    boolEqnLink(boolEqns, true);
    Kor8State::TearDown();
  }
  static void device(char *field, size_t size, const std::string &name) { snprintf(field, size, "%s", name.c_str()); }
  // An equation changed while the tasks run, as the control menu does it.
  static void equation(int i, const char *text) {
    pthread_mutex_lock(&controlTickLock);
    int r = iBoolEqnCompile(&boolEqns[i], text, "");
    boolEqnLink(boolEqns, true);
    pthread_mutex_unlock(&controlTickLock);
    ASSERT_EQ(r, 0) << text;
  }
  // One pass of the host link over the units' BITE hooks after a command
  // code to all units; the records that went out.
  static std::vector<bytes> interrogate(int code) {
    g_records.clear();
    devBiteCommands(code, -1, uMsecClock());
    devBiteStatusPass(uMsecClock(), captureRecord);
    return g_records;
  }
  static bytes recordStarting(const std::vector<bytes> &records, uint8_t start, uint8_t id) {
    for (const bytes &r : records)
      if (r.size() > 2 && r[0] == start && r[1] == id) return r;
    return {};
  }
  taltest::PtyPair pair;
};

TEST_F(UnitOnPty, DcuDeliversAnglesBiteAndGoesStale) {
  kor8Live.ldcu_inuse = 1;
  device(kor8Live.dcu_device, sizeof kor8Live.dcu_device, pair.nameA());
  device(kor8Live.dcu_deviceSim, sizeof kor8Live.dcu_deviceSim, pair.nameB());
  kor8Live.idcu_biteid = 4;
  kor8Live.idcu_biteid_st[0] = 5;
  kor8Live.idcu_biteid_st[1] = 6;
  startTasks();
  ASSERT_EQ(taskCount, 5);   // tick, servos, watchdog, driver, simulator
  EXPECT_EQ(lLocalAngles, 0);
  EXPECT_EQ(lLocalServo, 0);
  axisCmd[SERVO_AZ].target = 0x0800;   // 11.25 deg
  axisCmd[SERVO_AZ].mode = 3;
  axisCmd[SERVO_EL].velocity = 2000;
  axisCmd[SERVO_EL].mode = 2;
  // The simulated pedestal follows; its angles come back to the servo.
  ASSERT_TRUE(waitUntil([] { return std::abs(servo.axis[SERVO_AZ].antennaAngle - 0x0800) <= 16; }))
      << servo.axis[SERVO_AZ].antennaAngle;
  // EL climbs at 1984 bin/s (2000 with the low four bits cut), over at
  // least half a second of the simulated pedestal's own clock: the angle
  // the servo holds is that of the last record taken, whose age a loaded
  // machine (the simulator's, the relay's or the driver's thread held off)
  // makes anything, so the rate is taken from the pedestal's positions and
  // the times of its steps, and the servo's angle must then come up to the
  // later of them.
  struct Truth {
    int16_t el;
    uint32_t ms;
  };
  auto truth = [] {
    // The simulator's task writes the step time and then moves the axes: a
    // reading between two alike readings of the step time belongs to it.
    for (;;) {
      const uint32_t a = __atomic_load_n(&dcuSim.lastStepMs, __ATOMIC_SEQ_CST);
      const uint32_t pos = __atomic_load_n(&dcuSim.axis[SERVO_EL].iAxisPos, __ATOMIC_SEQ_CST);
      usleep(1000);
      if (__atomic_load_n(&dcuSim.lastStepMs, __ATOMIC_SEQ_CST) == a &&
          __atomic_load_n(&dcuSim.axis[SERVO_EL].iAxisPos, __ATOMIC_SEQ_CST) == pos)
        return Truth{static_cast<int16_t>(pos >> 16), a};
    }
  };
  const Truth t0 = truth();
  ASSERT_TRUE(waitUntil([&] { return ElapsedMsClamp(truth().ms - t0.ms) >= 500; }));
  const Truth t1 = truth();
  const double seconds = ElapsedMsClamp(t1.ms - t0.ms) / 1000.0;
  ASSERT_LT(seconds, 15.0) << "held off past the wrap of the measurement";
  const int moved = static_cast<int16_t>(t1.el - t0.el);
  EXPECT_GE(moved, 1984 * seconds - 300) << seconds << " s";
  EXPECT_LE(moved, 1984 * seconds + 300) << seconds << " s";
  ASSERT_TRUE(waitUntil([&] { return static_cast<int16_t>(servo.axis[SERVO_EL].antennaAngle - t1.el) >= 0; }))
      << servo.axis[SERVO_EL].antennaAngle << " below " << t1.el;

  // BIT data come every 1.5 s; the BITE record shows nothing stale then.
  const uint32_t bitBefore = dcuDriver.bitMs;
  ASSERT_TRUE(waitUntil([&] { return dcuDriver.bitMs != bitBefore; }));
  bytes bite = recordStarting(interrogate(BITE_INTERROGATE_ALL), 0xC0, 4);
  ASSERT_EQ(bite.size(), 11u);
  EXPECT_EQ(bytes(bite.begin() + 2, bite.end()), (bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xFF}));

  // A self test 1 request: the pattern comes back as a record of its own.
  devBiteCommands(BITE_SAMPLE_ONE, 5, uMsecClock());
  ASSERT_TRUE(waitUntil([] {
    devBiteStatusPass(uMsecClock(), captureRecord);
    return !recordStarting(g_records, 0xC0, 5).empty();
  }));
  EXPECT_EQ(recordStarting(g_records, 0xC0, 5), (bytes{0xC0, 5, 0x00, 0x00, 0x08, 0x08, 0x00, 0xFF}));
  // The driver reports the delay just after it marks the record new.
  EXPECT_TRUE(waitUntil([] { return kor8test::g_reports.find("ST1 packet delay: ") != std::string::npos; }))
      << kor8test::g_reports;

  // The unit falls silent: reported once, and stale in the record and the status image (s119).
  pair.cut(true);
  ASSERT_TRUE(waitUntil([] { return lTestBit8(statusFinal, 119) == 1; }));
  EXPECT_TRUE(waitUntil([] { return kor8test::g_reports.find("No data from DCU for ") != std::string::npos; }))
      << kor8test::g_reports;
  // A driver held off over the cut still takes what reached it before; the
  // record goes stale half a second after the last of that.
  EXPECT_TRUE(waitUntil([&] {
    bite = recordStarting(interrogate(BITE_INTERROGATE_ONE), 0xC0, 4);
    return bite.size() == 11u && (bite[9] & 0x40) == 0x40;
  }));
  ASSERT_EQ(bite.size(), 11u);
  EXPECT_EQ(bite[9] & 0x40, 0x40);
}

TEST_F(UnitOnPty, DauPollsSendsControlOnEquationChangesAndTimesOut) {
  kor8Live.ldau_inuse = 1;
  device(kor8Live.dau_device, sizeof kor8Live.dau_device, pair.nameA());
  device(kor8Live.dau_deviceSim, sizeof kor8Live.dau_deviceSim, pair.nameB());
  kor8Live.idau_biteid = 7;
  kor8Live.idau_Qbiteid = 8;
  startTasks();
  ASSERT_TRUE(waitUntil([] { return dauDriver.replies > 0; }));
  // The quantitative record carries the simulator's readings.
  const bytes q = recordStarting(interrogate(BITE_INTERROGATE_QUANT), 0xAF, 8);
  ASSERT_EQ(q.size(), 63u);
  EXPECT_EQ(q[62], 0xFF);
  EXPECT_EQ(q[2] | q[3] << 7, dauDriver.reply[14]);
  EXPECT_EQ(q[50] | q[51] << 7, dauDriver.reply[59]);

  // The first control record (nothing set) went out after start; an
  // equation that sets c60 sends the next.
  ASSERT_TRUE(waitUntil([] { return dauSim.controlRecords >= 1; }));
  EXPECT_EQ(bytes(dauSim.control, dauSim.control + 4), (bytes{0x01, 0x01, 0x01, 0x01}));
  equation(0, "c60 = true");
  ASSERT_TRUE(waitUntil([] { return dauSim.control[1] == 0x81; }));
  // Two more polls of the unit, each a turn that would repeat the record.
  const uint32_t records = dauSim.controlRecords, replies = dauDriver.replies;
  ASSERT_TRUE(waitUntil([=] { return dauDriver.replies >= replies + 2; }));
  EXPECT_EQ(dauSim.controlRecords, records);   // unchanged: not repeated

  // The signal generator level of the control image becomes attenuator bits: -64 dB.
  controlIn[14] = 0xC0;
  controlIn[15] = 0xFF;
  ASSERT_TRUE(waitUntil([] { return lTestBit8(controlFinal, 31) == 1; }));
  for (int b = 32; b <= 37; b++) EXPECT_EQ(lTestBit8(controlFinal, b), b == 33 || b == 34) << b;

  // No reply: the time-out flag in the record and in s245.
  pair.cut(true);
  ASSERT_TRUE(waitUntil([] { return lTestBit8(statusFinal, 245) == 1; }));
  const bytes bite = recordStarting(interrogate(BITE_INTERROGATE_ALL), 0xC0, 7);
  ASSERT_EQ(bite.size(), 21u);
  EXPECT_EQ(bite[19], 0x40);
}

TEST_F(UnitOnPty, AppsysOperatesOnItsBitAndCountsFailures) {
  kor8Live.lappsys_inuse = 1;
  device(kor8Live.appsys_device, sizeof kor8Live.appsys_device, pair.nameA());
  device(kor8Live.appsys_deviceSim, sizeof kor8Live.appsys_deviceSim, pair.nameB());
  kor8Live.iappsys_biteid = 12;
  kor8Live.iappsys_Qbiteid = 13;
  kor8Live.iappsys_mapSts = 64;
  kor8Live.iappsys_mapCnt = 64;
  startTasks();
  ASSERT_TRUE(waitUntil([] { return appsysDriver.reply[0] == APPSYS_STX; }));
  EXPECT_EQ(recordStarting(interrogate(BITE_INTERROGATE_QUANT), 0xAF, 13),
            (bytes{0xAF, 13, 0x4E, 0x09, 0x50, 0x23, 0x52, 0x3D, 0xFF}));
  // k0 set by an equation: "O" switches the transmitter on, the status shows it.
  equation(0, "c64 = true");
  ASSERT_TRUE(waitUntil([] { return lTestBit8(statusFinal, 64 + 6) == 1; }));
  EXPECT_EQ(recordStarting(interrogate(BITE_INTERROGATE_ALL), 0xC0, 12),
            (bytes{0xC0, 12, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF}));
  // Six failed turns in a row: the communication fault (s92 and 0x40).
  pair.cut(true);
  ASSERT_TRUE(waitUntil([] { return lTestBit8(statusFinal, 64 + 28) == 1; }, 20000));
  EXPECT_EQ(recordStarting(interrogate(BITE_INTERROGATE_ALL), 0xC0, 12),
            (bytes{0xC0, 12, 0x01, 0x00, 0x00, 0x00, 0x40, 0xFF}));
  EXPECT_EQ(lTestBit8(statusFinal, 64 + 6), 1);   // the last good reply stays in use
}

TEST_F(UnitOnPty, KavourasFollowsTheModeResetsAndShowsErrors) {
  kor8Live.lkavtcu_inuse = 1;
  device(kor8Live.kavtcu_device, sizeof kor8Live.kavtcu_device, pair.nameA());
  device(kor8Live.kavtcu_deviceSim, sizeof kor8Live.kavtcu_deviceSim, pair.nameB());
  kor8Live.ikavtcu_biteid = 9;
  kor8Live.ikavtcu_Qbiteid = 10;
  startTasks();
  ASSERT_TRUE(waitUntil([] { return kavDriver.turn > 1 && !kavDriver.commError; }));
  EXPECT_EQ(statusFinal[51], 0);
  // Power and radiate from the equations: the unit goes to mode "2".
  equation(0, "cTransmitPwr = true");
  equation(1, "cRadiate = true");
  ASSERT_TRUE(waitUntil([] { return statusFinal[48] == 1 && statusFinal[51] == 1; }));
  EXPECT_EQ(kavSim.mode, '2');
  // The readings of the quantitative record are those of the last "T" answer.
  const bytes q = recordStarting(interrogate(BITE_INTERROGATE_QUANT), 0xAF, 10);
  ASSERT_EQ(q.size(), 27u);
  EXPECT_EQ(q[6] | q[7] << 7, kavDriver.analog[0]);
  // A rising c63 resets the unit once.
  equation(2, "c63 = true");
  ASSERT_TRUE(waitUntil([] { return kavSim.resets == 1; }));
  // Two whole turns later (each looks at c63 again), still one reset.
  const uint32_t turn = kavDriver.turn;
  ASSERT_TRUE(waitUntil([=] { return kavDriver.turn >= turn + 2; }));
  EXPECT_EQ(kavSim.resets, 1u);
  EXPECT_EQ(kavSim.mode, '2');
  // Silence: the communication error in the record and in s133.
  pair.cut(true);
  ASSERT_TRUE(waitUntil([] { return lTestBit8(statusFinal, 133) == 1; }));
  const bytes bite = recordStarting(interrogate(BITE_INTERROGATE_ALL), 0xC0, 9);
  ASSERT_EQ(bite.size(), 13u);
  EXPECT_EQ(bite[11] & 0x40, 0x40);
}

} // namespace
