// Serial units on the KX-44 card itself: the Andrew ACU driver talking
// through the card's serializer ("kx44-tty0") to a unit that answers on the
// card's line, and the DCU simulator paced by the card's interrupt channel 0.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "kor8_fixture.h"
#include "kor8main/dev_andrew.h"
#include "kor8main/dev_dcu.h"
#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/wait.h"
#include "vez/kx44_aliases.h"
#include "vez/vez.h"
#include "vezsim/vezsim.h"

namespace {

using kor8test::Kor8State;

class CardPort : public Kor8State {
protected:
  void openCard(const char *config) {
    ASSERT_TRUE(taltest::sim_init(&tree, config));
    iVezInitBoards();
    tal_status st = TAL_SUCCESS;
    kx44Card[0] = Kx44Open(0, 1, &st);
    ASSERT_NE(kx44Card[0], nullptr) << std::hex << st;
  }
  void TearDown() override {
    stopUnit = true;
    if (unit.joinable()) unit.join();
    stopTasks();
    taskCount = 0;
    memset(&andrew, 0, sizeof andrew);
    servoStateClear();
    if (kx44Card[0]) Kx44Close(kx44Card[0]);
    kx44Card[0] = nullptr;
    dcuSimPacing = 0;
    Kor8State::TearDown();
  }
  int16_t antenna(int axis) {
    pthread_mutex_lock(&angleSampleLock);
    int16_t a = servo.axis[axis].antennaAngle;
    pthread_mutex_unlock(&angleSampleLock);
    return a;
  }
  std::thread unit;
  std::atomic<bool> stopUnit{false};
  std::atomic<bool> badChecksum{false};
};

// A status reply of the unit, high byte first: AZ 0x2000 (45 deg), EL 0x0400
// (5.6 deg), AZ rate 0x0123, EL rate -2; the checksum is the 16-bit sum of
// bytes 0 to 15.
void statusReply(uint8_t r[ANDREW_RECORD_BYTES], bool corrupt) {
  memset(r, 0, ANDREW_RECORD_BYTES);
  r[0] = ANDREW_START;
  r[1] = ANDREW_STATUS;
  r[4] = 0x20;
  r[6] = 0x04;
  r[8] = 0x01;
  r[9] = 0x23;
  r[10] = 0xFF;
  r[11] = 0xFE;
  const unsigned sum = 0xAA + 0x20 + 0x04 + 0x01 + 0x23 + 0xFF + 0xFE;
  r[16] = static_cast<uint8_t>(sum >> 8);
  r[17] = static_cast<uint8_t>(corrupt ? (sum + 1) & 0xFF : sum & 0xFF);
}

TEST_F(CardPort, AndrewUnitAnswersThroughTheCardsSerializer) {
  openCard("card kx44 0\n");
  kor8Live.landrew_inuse = 1;
  kor8Live.landrew_useposvel = 1;
  snprintf(kor8Live.andrew_device, sizeof kor8Live.andrew_device, "kx44-tty0");
  kor8Live.andrew_deviceSim[0] = '\0';
  kor8Live.azsetup.lusetach = 0;
  kor8Live.azsetup.fvtach_fullspeed = 36;
  kor8Live.azsetup.fvel_max = 50;
  taskCount = 0;
  iCreateTask(andrewAcuTask, "Andrew/ACU", SCHED_RR, 11);
  for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);

  // The unit: whenever the card's receive queue is empty, one reply arrives
  // on the line (the driver reads once a turn of about 200 ms).
  unit = std::thread([this] {
    while (!stopUnit) {
      if (iKx44SerializerQueued(kx44Card[0]) == 0) {
        uint8_t r[ANDREW_RECORD_BYTES];
        statusReply(r, badChecksum);
        vezsim_serial_receive("kx44-0", r, sizeof r, stderr);
      }
      usleep(20000);
    }
  });
  // The driver's commands leave through the card.
  ASSERT_TRUE(taltest::wait_until([] { return iKx44SerializerTxQueued(kx44Card[0]) > 0; }, taltest::kEventBoundMs));
  ASSERT_TRUE(taltest::wait_until([&] { return antenna(SERVO_AZ) == 0x2000 && antenna(SERVO_EL) == 0x0400; },
                                  taltest::kEventBoundMs))
      << antenna(SERVO_AZ) << " " << antenna(SERVO_EL);
  EXPECT_EQ(lLocalAngles, 0);
  EXPECT_EQ(andrew.lNoReply, 0);
  EXPECT_EQ(andrew.lChecksumError, 0);
  EXPECT_EQ(andrew.lastStatus[0], ANDREW_START);
  EXPECT_EQ(andrew.lastStatus[9], 0x23);

  // A reply whose checksum is wrong is seen as such.
  badChecksum = true;
  ASSERT_TRUE(taltest::wait_until([] { return andrew.lChecksumError == 1; }, taltest::kEventBoundMs));
  badChecksum = false;
  ASSERT_TRUE(taltest::wait_until([] { return andrew.lChecksumError == 0; }, taltest::kEventBoundMs));
}

// Channel 0 counts at 20 kHz: a paced simulator loop waits for 5000 counts
// (250 ms), the unpaced one sleeps 5 ms (100 counts).  Four paced loops
// cannot end before the count has moved 20000 past its value at the start,
// however slow the machine.
TEST_F(CardPort, DcuSimulatorPacesOnTheCardsChannelZero) {
  openCard("card kx44 0\nclock kx44-0 0 hz=20000 start=0\n");
  dcuSimReset(uMsecClock());
  dcuSimPacing = 1;
  devPort port;
  memset(&port, 0, sizeof port);   // no line: the loop's reads and replies go nowhere
  const uint32_t before = iKx44ReadInput(kx44Card[0], 0);
  for (int i = 0; i < 4; i++) dcuSimTurn(&port);
  const uint32_t after = iKx44ReadInput(kx44Card[0], 0);
  EXPECT_GE((after - before) & 0xFFFFF, 20000u) << before << " -> " << after;
}

} // namespace
