// The Seapath INU simulator: a unit on a swaying ship sailing north-east
// from 42.365 N 71.101 W, one record every 20 ms.  On purpose it sends the
// faults the driver must live with: a record without its start byte once a
// pitch period, a record without a CRC once a roll period and during its
// first 10 s, and a status word that steps from 0xFF to 0 over 30 s.
#include <sys/time.h>

#include <cmath>
#include <cstring>

#include "kor8main/dev_inu.h"
#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"
#include "tal/angle.h"
#include "tal/timerec.h"

namespace {

constexpr double TWO_PI = 2.0 * M_PI;
constexpr int SIM_PERIOD_MS = 20;
constexpr int OUTPUT_WAIT_MS = 40;
constexpr uint32_t UPTIME_LIMIT_MS = 999999;

inuSimState simState;
int64_t simNextNs;   // pacing deadline of the records

void put16(uint8_t *r, int at, uint16_t v) { memcpy(r + at, &v, 2); }
void put32(uint8_t *r, int at, uint32_t v) {
  put16(r, at, static_cast<uint16_t>(v >> 16));
  put16(r, at + 2, static_cast<uint16_t>(v & 0xFFFF));
}

const kor8_inusetup &axisSetup(const kor8_nv *nv, int k) {
  return k == 0 ? nv->rollsetup : (k == 1 ? nv->pitchsetup : nv->headsetup);
}

uint16_t statusAt(uint32_t uptimeMs) {
  if (uptimeMs <= 14999) return 0xFF;
  if (uptimeMs <= 19999) return 0xDD;
  if (uptimeMs <= 24999) return 0x55;
  if (uptimeMs <= 29999) return 0x44;
  return 0;
}

void simReset() {
  inuSimStart(&simState, &kor8Live);
  simNextNs = 0;
}

void simTurn(devPort *port) {
  uint8_t r[INU_RECORD_BYTES];
  inuSimRecord(r, &simState, &kor8Live);
  if (lDevPortWaitOutput(port, OUTPUT_WAIT_MS)) iDevPortWrite(port, r, sizeof r, SIO_XINUS);
  else sioMonitorLog(sioChannelBit(SIO_XINUS), r, sizeof r);
  // Every 20 ms on monotonic deadlines, so the unit's clock and uptime keep time.
  taskPaceNoCard(&simNextNs, SIM_PERIOD_MS * 1000);
}

} // namespace

void inuSimStart(inuSimState *s, const kor8_nv *nv) {
  memset(s, 0, sizeof *s);
  for (int k = 0; k < 3; k++) {
    const kor8_inusetup &a = axisSetup(nv, k);
    s->rateAmplitude[k] = a.fsim_period > 0 ? a.fsim_amplitude * TWO_PI / a.fsim_period : 0.0;
  }
  s->latitude = 0.739408737607397;
  s->longitude = -1.240946551460487;
  s->height = 100.0;
  s->lFalling = 1;
  s->uptimeMs = 0;
}

void inuSimRecord(uint8_t *r, inuSimState *s, const kor8_nv *nv) {
  memset(r, 0, INU_RECORD_BYTES);
  if (s->uptimeMs <= UPTIME_LIMIT_MS) s->uptimeMs += SIM_PERIOD_MS;
  bool wrapped[3] = {};
  uint16_t angle[3], rate[3];
  for (int k = 0; k < 3; k++) {
    const kor8_inusetup &a = axisSetup(nv, k);
    // A period of 0 would never move: the axis then stays at its centre.
    if (a.fsim_period > 0) s->phase[k] += TWO_PI * 0.02 / a.fsim_period;
    if (s->phase[k] >= TWO_PI) {
      s->phase[k] -= TWO_PI;
      wrapped[k] = true;
    }
    angle[k] = iDegToBin16(static_cast<float>(std::sin(s->phase[k]) * a.fsim_amplitude + a.fsim_center));
    rate[k] = iDegToBin16(static_cast<float>(std::cos(s->phase[k]) * s->rateAmplitude[k]));
  }
  put16(r, INU_ROLL, angle[0]);
  put16(r, INU_PITCH, angle[1]);
  put16(r, INU_HEADING, angle[2]);
  put16(r, INU_ROLL_RATE, rate[0]);
  put16(r, INU_PITCH_RATE, rate[1]);
  put16(r, INU_HEADING_RATE, rate[2]);
  put16(r, INU_NORTH_VEL, 1000);
  put16(r, INU_EAST_VEL, 300);

  // 10 m/s north and 3 m/s east.
  const float dt = 0.02f;
  s->latitude += dt * 10.0 / 40030173.5920411;
  s->longitude += dt * 3.0 / (2 * M_PI * 6371.0 * 1000.0 * std::cos(s->latitude));
  put32(r, INU_LAT, iRadToBin32(s->latitude));
  put32(r, INU_LON, iRadToBin32(s->longitude));

  // Down to 0 m and up to 1000 m, 0.5 m/s.
  if (s->lFalling) {
    put16(r, INU_DOWN_VEL, 50);
    s->height -= 0.01;
    if (s->height <= 0.0) s->lFalling = 0;
  } else {
    put16(r, INU_DOWN_VEL, static_cast<uint16_t>(-50));
    s->height += 0.01;
    if (s->height >= 1000.0) s->lFalling = 1;
  }
  put32(r, INU_HEIGHT, static_cast<uint32_t>(static_cast<int32_t>(std::floor(s->height * 100.0 + 0.5))));

  timeval now;
  tal_wallclock(&now);
  const uint32_t sec = static_cast<uint32_t>(now.tv_sec);
  r[1] = static_cast<uint8_t>(sec >> 24);
  r[2] = static_cast<uint8_t>(sec >> 16);
  r[3] = static_cast<uint8_t>(sec >> 8);
  r[4] = static_cast<uint8_t>(sec);
  r[5] = static_cast<uint8_t>(now.tv_usec / 10000);
  put16(r, INU_STATUS, statusAt(s->uptimeMs));
  if (wrapped[1]) {
    r[0] = 0;
    r[5] = INU_RECORD_START;
  } else {
    r[0] = INU_RECORD_START;
  }
  inuSwapWords(r);
  if (!wrapped[0] && s->uptimeMs > 10000) {
    const uint16_t crc = inuCrc16(r + 1, INU_CRC - 1);
    r[INU_CRC] = static_cast<uint8_t>(crc & 0xFF);
    r[INU_CRC + 1] = static_cast<uint8_t>(crc >> 8);
  }
}

void *seapathInuSimTask(void *task) {
  const devTaskShape shape = {kor8Live.sInuSimDevice, sizeof kor8Live.sInuSimDevice, kor8Live.iInuSimBaudRate,
                              DEV_PARITY_NONE, false, simReset, simTurn, nullptr};
  devTaskRun(static_cast<kor8Task *>(task), &shape);
  return nullptr;
}
