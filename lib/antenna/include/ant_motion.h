// Axis motion model: one antenna axis that follows a rate or a position
// command, slows square-root-wise near its target or a sector limit and
// changes its rate at a limited acceleration.
#pragma once

#include <cstddef>
#include <cstdint>

// Axis modes (iAxisMode); any other value stops the axis.
enum : uint8_t { AXIS_MODE_RATE = 1, AXIS_MODE_POSITION = 2 };

// One axis (24 bytes; the pedestal simulator keeps its axes in shared memory).
struct ant_axis_model {
  uint32_t iAxisPos;        // position, 32-bit binary angle (upper 16 bits: 16-bit angle)
  int32_t iAxisRate;        // present rate, 32-bit binary angle per second
  uint8_t iAxisMode;        // AXIS_MODE_*, other values stop
  uint8_t lAxisSector;      // sector limits in force
  uint8_t lAxisElevation;   // position errors taken in the elevation frame (+0x4000 on both)
  uint8_t lAxisSettled;     // dead-band state of the position loop
  uint8_t pad0[2];
  uint16_t iAxisPosCmd;     // position command, 16-bit binary angle
  int16_t iAxisRateCmd;     // rate command, 16-bit binary angle per second
  int16_t iAxisMaxRate;     // largest rate, 16-bit binary angle per second
  uint16_t iAxisLimitLow;   // allowed sector runs forward from here ...
  uint16_t iAxisLimitHigh;  // ... to here
};
static_assert(sizeof(ant_axis_model) == 24);
static_assert(offsetof(ant_axis_model, iAxisMode) == 8 && offsetof(ant_axis_model, iAxisPosCmd) == 14 &&
              offsetof(ant_axis_model, iAxisLimitHigh) == 22);

// Rate (16-bit binary angle per second) toward a target error counts away:
// 30 x (sqrt(|error| + 25) - 5) with the error's sign, inside a dead band of
// 12 counts while settled and 5 while moving.  settled (may be null, then
// the axis counts as settled) is updated: above 12 moving, below 5 settled.
int32_t iAxisLoopRate(int16_t error, uint8_t *settled);

// Advances the axis by dt seconds; dt below 0 or above 2 does nothing.
void antAxisStep(ant_axis_model *axis, float dt);
