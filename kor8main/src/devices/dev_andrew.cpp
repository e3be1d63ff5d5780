// The Andrew ACU driver: every 200 ms a drive command (or, when the ACU's
// angle offsets are wanted, an offsets request) and the ACU's reply, from
// which it takes the angles, velocities and offsets; with its BITE record
// and the status bits it maps into the status image.
#include <cmath>
#include <cstring>

#include "kor8main/dev_andrew.h"
#include "kor8main/kor8main.h"
#include "kor8main/servo.h"

// Runs the exchange with the antenna control unit as one request and one reply per turn of the
// device task loop. Each turn sends one fixed-length record, sleeps, then looks for the answer,
// and only an answer with a good checksum is stored or passed on. The stored status record is the
// shared state: the BITE record and the status image are made from it, so they show the last good
// status even while replies are missing. andrewReset has to run before the first turn, because it
// works out the rate limits that go into the drive commands.
andrewState andrew;

namespace {

constexpr int TURN_SLEEP_MS = 100;
constexpr int READ_MAX = 150;
constexpr uint32_t OFFSETS_FIRST_MS = 1000;    // until the ACU answered an offsets request
constexpr uint32_t OFFSETS_AGAIN_MS = 60000;   // once it has
constexpr float ACU_MAX_RATE_DEG = 8738.0f;    // no jump rejection in practice

// Status and control image bytes.
enum : int { S_SERVOPWR = 49, S_LOCAL = 52, S_INTERLOCK = 54, S_LOWEREL = 58, S_UPPEREL = 59, K_SERVOPWR = 19 };

devBiteClock biteClock;

void put16(uint8_t *r, int at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v >> 8);
  r[at + 1] = static_cast<uint8_t>(v & 0xFF);
}
uint16_t get16(const uint8_t *r, int at) { return static_cast<uint16_t>(r[at] << 8 | r[at + 1]); }

bool inUse(const kor8_nv *nv) { return nv->landrew_inuse != 0; }

const kor8_aesetup &setupOf(int axis) { return axis == SERVO_AZ ? kor8Live.azsetup : kor8Live.elsetup; }

// andrewReset sets lNoReply, so this stays false until a turn has found input waiting.
bool communicating() { return !andrew.lNoReply && !andrew.lChecksumError; }

void andrewReset() {
  memset(&andrew, 0, sizeof andrew);
  andrew.lNoReply = 1;
  for (int axis = 0; axis < 2; axis++) {
    const kor8_aesetup &ae = setupOf(axis);
    // Turns the axis's top speed into binary angle units per second, rounded to the nearest:
    // 182.0444 is 65536 / 360, so a product of 48 degrees per second gives 8738.1 and is kept as
    // 8738.
    double limit = std::floor(fTachScale(&ae) * ae.fvel_max * 182.0444 + 0.5);
    // A tach calibration of zero level gives no number: no rate then.
    if (!(limit >= 0.0)) limit = 0.0;
    // The limit travels as an unsigned 16-bit field, and converting a larger double to uint16_t is
    // undefined in C++.
    if (limit > 65535.0) limit = 65535.0;
    andrew.rateLimit[axis] = static_cast<uint16_t>(limit);
  }
  // Both flags are set only when the ACU's positions and velocities are not used, the case in
  // which takeReply delivers no angles.
  const uint8_t local = kor8Live.landrew_useposvel ? 0 : 1;
  lLocalAngles = local;
  lLocalServo = local;
  // Starting the timer here puts the first offsets request more than a second after the reset, so
  // drive commands go out first.
  andrew.offsetsRequestMs = uMsecClock();
  biteClock = devBiteClock{};
}

// Expects a record whose length and checksum andrewTurn has already checked. In a status reply
// bytes 4 to 7 hold the two angles and 8 to 11 the two velocities, high byte first.
void takeReply(const uint8_t *r, uint32_t t) {
  if (r[1] == ANDREW_STATUS) {
    memcpy(andrew.lastStatus, r, ANDREW_RECORD_BYTES);
    // The record is kept above in either case, since the BITE record and the status image need it
    // even when the angles are not used.
    if (kor8Live.landrew_useposvel)
      devDeliverAngles(get16(r, 4), get16(r, 6), t, ACU_MAX_RATE_DEG, 1, false, static_cast<int16_t>(get16(r, 8)),
                       static_cast<int16_t>(get16(r, 10)));
  } else if (r[1] == ANDREW_OFFSETS) {
    memcpy(andrew.lastOffsets, r, ANDREW_RECORD_BYTES);
    andrew.lOffsetsReceived = 1;
    if (kor8Live.landrew_useoffsets) {
      int16_t az = static_cast<int16_t>(get16(r, 2)), el = static_cast<int16_t>(get16(r, 4));
      // Offsets are negated unless landrew_suboffsets is set: 0x2000, which is 45 degrees, is then
      // stored as -8192.
      if (!kor8Live.landrew_suboffsets) {
        az = static_cast<int16_t>(-az);
        el = static_cast<int16_t>(-el);
      }
      servoCoef[SERVO_AZ].angleOffset = az;
      servoCoef[SERVO_EL].angleOffset = el;
    }
  }
}

void andrewTurn(devPort *port) {
  uint8_t cmd[ANDREW_RECORD_BYTES];
  const uint32_t now = uMsecClock();
  // A received offsets reply is remembered until the next reset, so later requests stay a minute
  // apart even if one goes unanswered.
  const uint32_t wait = andrew.lOffsetsReceived ? OFFSETS_AGAIN_MS : OFFSETS_FIRST_MS;
  // An offsets request takes the place of the drive command, so the ACU gets no new drive values
  // in that turn.
  if (kor8Live.landrew_useoffsets && ElapsedMsClamp(now - andrew.offsetsRequestMs) > wait) {
    andrewCommandBuild(ANDREW_OFFSETS, cmd);
    andrew.offsetsRequestMs = now;
  } else {
    andrewCommandBuild(ANDREW_DRIVE, cmd);
  }
  iDevPortWrite(port, cmd, sizeof cmd, SIO_XACU);
  devSleepMs(TURN_SLEEP_MS);

  // A zero wait is enough because the sleep above has already given the ACU 100 ms to answer.
  const bool waiting = lDevPortWaitInput(port, 0);
  andrew.lNoReply = waiting ? 0 : 1;
  if (waiting) {
    uint8_t r[READ_MAX];
    const int n = iDevPortRead(port, r, sizeof r, SIO_RACU);
    const uint32_t t = uMsecClock();
    if (n > 0 && r[0] == ANDREW_START) {
      // A reply cut short has no checksum to trust: it counts as a bad one.
      const bool bad = n < ANDREW_RECORD_BYTES || get16(r, 16) != andrewChecksum(r);
      andrew.lChecksumError = bad ? 1 : 0;
      if (!bad) takeReply(r, t);
    }
  }
  devSleepMs(TURN_SLEEP_MS);
}

} // namespace

// Plain sum of the first 16 bytes, leaving out the checksum field at 16 and 17. It reaches 16 *
// 255 = 4080 at most, so the mask cuts nothing off.
uint16_t andrewChecksum(const uint8_t *r) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; i++) sum += r[i];
  return static_cast<uint16_t>(sum & 0xFFFF);
}

// For an unknown code the record is left all zero and the result is false. Mode 3 sends a
// position; any other mode sets the axis's velocity flag, and only mode 2 supplies a velocity, so
// the remaining modes command zero speed.
bool andrewCommandBuild(int code, uint8_t *r) {
  memset(r, 0, ANDREW_RECORD_BYTES);
  if (code != ANDREW_DRIVE && code != ANDREW_OFFSETS) return false;
  r[0] = ANDREW_START;
  r[1] = static_cast<uint8_t>(code);
  if (code == ANDREW_DRIVE) {
    const uint8_t velocityFlag[2] = {ANDREW_AZ_VELOCITY, ANDREW_EL_VELOCITY};
    for (int axis = 0; axis < 2; axis++) {
      const axisCommand &c = axisCmd[axis];
      uint16_t value = 0;
      if (c.mode == 3) {
        value = iSoftLimitClamp(c.target, &setupOf(axis), &servo.axis[axis]);
      } else {
        r[2] = static_cast<uint8_t>(r[2] | velocityFlag[axis]);
        if (c.mode == 2) value = static_cast<uint16_t>(c.velocity);
      }
      put16(r, 4 + 2 * axis, value);
      put16(r, 8 + 2 * axis, andrew.rateLimit[axis]);
    }
    if (controlFinal[K_SERVOPWR] & 1) r[2] = static_cast<uint8_t>(r[2] | ANDREW_SERVO_POWER);
  }
  // Comes last because the sum covers the bytes set above.
  put16(r, 16, andrewChecksum(r));
  return true;
}

void andrewBiteRecord(uint8_t *record) {
  // Bit 0 communicating, bits 1 and 2 clear, bits 3 to 34 the status bytes S0 to S3.
  const uint8_t *s = andrew.lastStatus + 12;
  // The status bytes are widened to 64 bits before the shift by 3, or the top three bits of S3
  // would be lost. With S0 = 0x01, the others zero and the link up, the field is 0x09.
  const uint64_t field = (communicating() ? 1u : 0u) |
                         static_cast<uint64_t>(s[0] | s[1] << 8 | s[2] << 16 | static_cast<uint32_t>(s[3]) << 24) << 3;
  uint8_t bits[5];
  for (int i = 0; i < 5; i++) bits[i] = static_cast<uint8_t>(field >> (8 * i));
  iDevBiteStatusBuild(record, kor8Live.iandrew_biteid, bits, 35);
}

int andrewBiteStatus(uint8_t *lastRecord, uint32_t nowMs) {
  if (!inUse(&kor8Live) || !lDevBiteBuildDue(&biteClock, nowMs, DEV_BITE_PERIOD_MS)) return 0;
  uint8_t r[ANDREW_BITE_BYTES];
  andrewBiteRecord(r);
  return iDevBiteOffer(&biteClock, lastRecord, r, sizeof r);
}

void andrewBiteCommand(int code, int unitId, uint32_t) {
  if (!inUse(&kor8Live) || !lDevBiteAddressed(unitId, static_cast<int32_t>(kor8Live.iandrew_biteid))) return;
  if (lDevBiteInterrogation(code)) biteClock.force = 1;
}

void andrewStatusTick(uint8_t *image) {
  const kor8_nv &nv = kor8Live;
  const uint8_t *r = andrew.lastStatus;
  const uint8_t s0 = r[12], s2 = r[14], s3 = r[15];
  image[S_LOCAL] = nv.llocal_sts && (r[2] & ANDREW_LOCAL);
  image[S_SERVOPWR] = nv.lservopwr_sts && (r[2] & ANDREW_SERVO_POWER);
  // The EL limit switch is the lower one below 45 degrees, the upper one from 45 on.
  const bool limit = (s2 & 0x04) != 0;
  // High byte of the elevation, read as signed so that angles below the horizon count as low. 45
  // degrees is 0x2000, high byte 32, hence the split between 31 and 32.
  const int elHigh = static_cast<int8_t>(r[6]);
  image[S_LOWEREL] = nv.lelimlo_sts && limit && elHigh <= 31;
  image[S_UPPEREL] = nv.lelimhi_sts && limit && elHigh > 31;
  image[S_INTERLOCK] = nv.linterlock_sts && ((s0 & 0x08) || (s3 & 0x60));
  if (nv.landrew_mapstatus) {
    memcpy(image + 4, r + 12, 4);
    // Bit 5 shows the link and bits 6 and 7 are cleared, while the low five bits keep what was
    // there.
    image[3] = static_cast<uint8_t>((image[3] & 0x1F) | (communicating() ? 0x20 : 0));
  }
}

void *andrewAcuTask(void *task) {
  const devTaskShape shape = {kor8Live.andrew_device, sizeof kor8Live.andrew_device, 19200, DEV_PARITY_ODD, true,
                              andrewReset, andrewTurn, nullptr};
  devTaskRun(static_cast<kor8Task *>(task), &shape);
  return nullptr;
}

const devUnit andrewUnit = {"Andrew ACU",
                            inUse,
                            andrewAcuTask,
                            andrewAcuSimTask,
                            {{andrewBiteStatus, andrewBiteCommand, ANDREW_BITE_BYTES}},
                            andrewStatusTick,
                            nullptr,
                            nullptr,
                            nullptr};
