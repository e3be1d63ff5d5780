// The Andrew ACU simulator: two axis models (48 deg/s at most, no sector
// limits) driven by the drive commands, answering status and offsets.
#include <cstring>

#include "ant_motion.h"
#include "kor8main/dev_andrew.h"
#include "kor8main/kor8main.h"

namespace {

// Plays the ACU's side of the exchange so that the driver can run without the antenna. Each turn
// first moves the axis models by the time that has passed, then collects input, cuts valid records
// out of it and answers them. The axis models and the collector are shared by the turns and set up
// by simReset, while andrewSimCommand acts on the models directly and needs no port.
constexpr int16_t SIM_MAX_RATE = 8738;   // binary angle units per second
constexpr int INPUT_WAIT_MS = 20;
constexpr int READ_MAX = 50;
constexpr int COLLECT_BYTES = 150;
constexpr uint16_t SIM_AZ_OFFSET = 0x2000, SIM_EL_OFFSET = 0x0200;

ant_axis_model axes[2];
uint32_t lastStepMs;
devCollector collected;

void put16(uint8_t *r, int at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v >> 8);
  r[at + 1] = static_cast<uint8_t>(v & 0xFF);
}
uint16_t get16(const uint8_t *r, int at) { return static_cast<uint16_t>(r[at] << 8 | r[at + 1]); }

// Both axes start at rest at angle zero, and the clock is taken here so that the first step covers
// only the time since the reset.
void simReset() {
  memset(axes, 0, sizeof axes);
  for (ant_axis_model &a : axes) a.iAxisMaxRate = SIM_MAX_RATE;
  axes[1].lAxisElevation = 1;
  lastStepMs = uMsecClock();
  devCollectInit(&collected, COLLECT_BYTES);
}

void simTurn(devPort *port) {
  const uint32_t now = uMsecClock();
  const float dt = static_cast<float>(ElapsedMsClamp(now - lastStepMs)) * 0.001f;
  lastStepMs = now;
  // The models move before the input check, so the antenna keeps turning on its last command while
  // no new one arrives.
  for (ant_axis_model &a : axes) antAxisStep(&a, dt);
  if (!lDevPortWaitInput(port, INPUT_WAIT_MS)) return;
  uint8_t in[READ_MAX];
  const int n = iDevPortRead(port, in, sizeof in, SIO_RACUS);
  lDevCollectAppend(&collected, in, n);
  while (collected.count >= ANDREW_RECORD_BYTES) {
    const uint8_t *r = collected.data;
    if (r[0] != ANDREW_START || get16(r, 16) != andrewChecksum(r)) {
      // Dropping one byte at a time finds the next record start again after noise or a partial
      // record.
      devCollectDrop(&collected, 1);
      continue;
    }
    uint8_t reply[ANDREW_RECORD_BYTES];
    const int length = andrewSimCommand(r, reply);
    // The record may only be dropped after andrewSimCommand has read it, because r points into the
    // collector and the bytes behind it move down.
    devCollectDrop(&collected, ANDREW_RECORD_BYTES);
    if (length > 0) iDevPortWrite(port, reply, length, SIO_XACUS);
  }
}

} // namespace

// Returns the reply length, or 0 for a code that gets no answer. A drive command falls through to
// the status case, so it is answered with the state at that moment, before the models have moved
// on the new command.
int andrewSimCommand(const uint8_t *r, uint8_t *reply) {
  memset(reply, 0, ANDREW_RECORD_BYTES);
  reply[0] = ANDREW_START;
  switch (r[1]) {
  case ANDREW_DRIVE: {
    const uint8_t velocityFlag[2] = {ANDREW_AZ_VELOCITY, ANDREW_EL_VELOCITY};
    for (int axis = 0; axis < 2; axis++) {
      ant_axis_model &a = axes[axis];
      const uint16_t value = get16(r, 4 + 2 * axis);
      if (r[2] & velocityFlag[axis]) {
        a.iAxisMode = AXIS_MODE_RATE;
        a.iAxisRateCmd = static_cast<int16_t>(value);
      } else {
        a.iAxisMode = AXIS_MODE_POSITION;
        a.iAxisPosCmd = value;
      }
    }
  }
    [[fallthrough]];
  case ANDREW_STATUS:
    reply[1] = ANDREW_STATUS;
    // Echoes the command's flag byte, so the servo power bit the driver sent comes back as status.
    reply[2] = r[2];
    for (int axis = 0; axis < 2; axis++) {
      // The top 16 bits of the model's position are the binary angle; the low half is fraction.
      put16(reply, 4 + 2 * axis, static_cast<uint16_t>(axes[axis].iAxisPos >> 16));
      put16(reply, 8 + 2 * axis, static_cast<uint16_t>(static_cast<uint32_t>(axes[axis].iAxisRate) >> 16));
    }
    break;
  case ANDREW_OFFSETS:
    reply[1] = ANDREW_OFFSETS;
    put16(reply, 2, SIM_AZ_OFFSET);
    put16(reply, 4, SIM_EL_OFFSET);
    break;
  default:
    return 0;
  }
  put16(reply, 16, andrewChecksum(reply));
  return ANDREW_RECORD_BYTES;
}

void *andrewAcuSimTask(void *task) {
  const devTaskShape shape = {kor8Live.andrew_deviceSim, sizeof kor8Live.andrew_deviceSim, 19200, DEV_PARITY_ODD,
                              false, simReset, simTurn, nullptr};
  devTaskRun(static_cast<kor8Task *>(task), &shape);
  return nullptr;
}
