// The shutdown word: the latched 32-bit record of the faults that stop the
// antenna, its names, and its reset with a hold-off.
#include <atomic>
#include <cstring>

#include "kor8main/kor8main.h"

uint16_t resetPulseCount;

namespace {

std::atomic<uint32_t> shutdownWord{0};
// Millisecond clock at the last reset and the hold-off length (0: none).
std::atomic<uint32_t> resetTimeMs{0};
std::atomic<uint32_t> holdoffMs{0};

const char *const kBitNames[15] = {
    "Startup Errors Noted", "AZ Tach Inconsistent", "EL Tach Inconsistent", "AZ Axis Unresponsive",
    "EL Axis Unresponsive", "AZ Velocity Exceeded", "EL Velocity Exceeded", "AZ-LO Shutdown Limit",
    "AZ-HI Shutdown Limit", "EL-LO Shutdown Limit", "EL-UP Shutdown Limit", "EL Lower Lim Switch ",
    "EL Upper Lim Switch ", "AZ Synchro Voltage  ", "EL Synchro Voltage  ",
};

} // namespace

uint32_t getShutdownWord() { return shutdownWord.load(); }

void iSetShutdownBit(uint32_t bits) {
  // Under local control only an operator's user shutdown alone is taken.
  if (statusFinal[KOR8_SLOCAL_BYTE] & 1) {
    if (bits != 0x40000000u && bits != 0x80000000u) return;
  }
  if (uResetHoldoffLeft() != 0) return;
  shutdownWord.fetch_or(bits);
}

uint32_t uResetHoldoffLeft() {
  uint32_t length = holdoffMs.load();
  uint32_t elapsed = uMsecClock() - resetTimeMs.load();
  if (elapsed >= length) {
    holdoffMs.store(0);
    return 0;
  }
  return length - elapsed;
}

void resetShutdown(uint32_t ms) {
  resetTimeMs.store(uMsecClock());
  holdoffMs.store(ms);
  resetPulseCount = logicPeriod > 0 ? static_cast<uint16_t>(1.0f / logicPeriod) : 0;
  statusIn[KOR8_SSHAFTAZCALFAILED_BYTE] = 0;
  statusIn[KOR8_SSHAFTELCALFAILED_BYTE] = 0;
  if (shutdownWord.exchange(0) != 0) {
    axisCmd[SERVO_AZ].mode = 0;
    axisCmd[SERVO_EL].mode = 0;
    resetServoAxis(&servo.axis[SERVO_AZ], &servoCoef[SERVO_AZ]);
    resetServoAxis(&servo.axis[SERVO_EL], &servoCoef[SERVO_EL]);
  }
}

void shutdownBitName(int bit, char field[20]) {
  bit &= 31;
  char text[21];
  if (bit < 15) {
    memcpy(field, kBitNames[bit], 20);
    return;
  }
  if (bit >= 30) {
    const char *user = kor8Live.userShutdownText[bit - 30];
    snprintf(text, sizeof text, "%-20.20s", user);
    memcpy(field, text, 20);
    return;
  }
  memcpy(field, "*** Unknown Bit *** ", 20);
}
