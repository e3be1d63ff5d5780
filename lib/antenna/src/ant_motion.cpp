// Axis motion model: the square-root position loop, sector limits and the
// acceleration-limited rate of one axis.
#include "ant_motion.h"

#include <cmath>

#include "tal/angle.h"

namespace {

constexpr int DEAD_BAND_SETTLED = 12;   // counts of 16-bit binary angle
constexpr int DEAD_BAND_MOVING = 5;
constexpr double ACCEL_GAIN = 8.0;      // deg/s^2 per deg/s of rate error
constexpr double ACCEL_MAX = 20.0;      // deg/s^2

// Whether angle lies on the forward arc from start to end, ends included.
bool onArc(uint16_t start, uint16_t angle, uint16_t end) {
  return static_cast<uint16_t>(angle - start) <= static_cast<uint16_t>(end - start);
}

int16_t signedDiff(uint16_t to, uint16_t from) { return static_cast<int16_t>(static_cast<uint16_t>(to - from)); }

} // namespace

int32_t iAxisLoopRate(int16_t error, uint8_t *settled) {
  int a = error < 0 ? -static_cast<int>(error) : error;
  int state = 1;
  if (settled) {
    if (a > DEAD_BAND_SETTLED) *settled = 0;
    else if (a < DEAD_BAND_MOVING) *settled = 1;
    state = *settled;
  }
  if ((state == 1 && a < DEAD_BAND_SETTLED) || (state == 0 && a < DEAD_BAND_MOVING)) return 0;
  double rate = 30.0 * (std::sqrt(a + 25.0) - 5.0);
  if (error < 1) rate = -rate;
  return static_cast<int32_t>(std::floor(rate + 0.5));
}

void antAxisStep(ant_axis_model *r, float dt) {
  if (!(dt >= 0.0f && dt <= 2.0f)) return;   // also refuses NaN
  uint16_t pos = static_cast<uint16_t>(r->iAxisPos >> 16);

  int32_t v = 0;
  if (r->iAxisMode == AXIS_MODE_RATE) {
    v = r->iAxisRateCmd;
  } else if (r->iAxisMode == AXIS_MODE_POSITION) {
    int32_t e;
    if (r->lAxisElevation) {
      // Elevation frame: -90..270 degrees becomes 0..360 before subtracting, so no wrap at 0.
      e = static_cast<int32_t>(static_cast<uint16_t>(r->iAxisPosCmd + 0x4000)) -
          static_cast<int32_t>(static_cast<uint16_t>(pos + 0x4000));
      if (e < -32768) e = -32768;
      if (e > 32767) e = 32767;
    } else {
      e = signedDiff(r->iAxisPosCmd, pos);
    }
    v = iAxisLoopRate(static_cast<int16_t>(e), &r->lAxisSettled);
  }

  if (r->lAxisSector) {
    uint16_t low = r->iAxisLimitLow, high = r->iAxisLimitHigh;
    uint16_t midAllowed = iBin16MidFwd(low, high);
    uint16_t midForbidden = iBin16MidFwd(high, low);
    if (onArc(midForbidden, pos, midAllowed)) {
      int32_t floorRate = iAxisLoopRate(signedDiff(low, pos), nullptr);
      if (v < floorRate) v = floorRate;
    } else if (onArc(midAllowed, pos, midForbidden)) {
      int32_t ceilRate = iAxisLoopRate(signedDiff(high, pos), nullptr);
      if (v > ceilRate) v = ceilRate;
    }
  }

  int32_t maxRate = r->iAxisMaxRate > 0 ? r->iAxisMaxRate : 0;
  if (v > maxRate) v = maxRate;
  if (v < -maxRate) v = -maxRate;

  // Rate change: the error in deg/s sets the acceleration, which is bounded.
  int32_t target = static_cast<int32_t>(static_cast<uint32_t>(v) << 16);
  double accel = fBin32ToDeg180(static_cast<uint32_t>(target) - static_cast<uint32_t>(r->iAxisRate)) * ACCEL_GAIN;
  if (accel > ACCEL_MAX) accel = ACCEL_MAX;
  if (accel < -ACCEL_MAX) accel = -ACCEL_MAX;
  // The change is at most 40 deg/s, so its binary angle read signed is the
  // change itself; the sum is taken wide so a rate near 180 deg/s cannot wrap.
  int32_t change = static_cast<int32_t>(iDegToBin32(static_cast<double>(dt) * accel));
  int64_t rate = static_cast<int64_t>(r->iAxisRate) + change;
  if (accel > 0 && rate > target) rate = target;
  if (accel < 0 && rate < target) rate = target;
  r->iAxisRate = static_cast<int32_t>(rate);

  double step = std::floor(static_cast<double>(r->iAxisRate) * dt + 0.5);
  r->iAxisPos += static_cast<uint32_t>(static_cast<int64_t>(step));
}
