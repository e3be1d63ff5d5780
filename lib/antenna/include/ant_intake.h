// Angle and attitude intake: the angle master's samples into the filters of
// tavo_antenna (with derived rates, jump watch, update times and log lines),
// and the decoding of the pedestal's angle packets and their status bytes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "antenna.h"

// AngleFilter channels: azimuth [0, 360), elevation (-90, 270], azimuth and
// elevation rate (deg/s), second azimuth and elevation.
enum : int { ANT_CH_AZ = 0, ANT_CH_EL, ANT_CH_AZ_RATE, ANT_CH_EL_RATE, ANT_CH_AZ2, ANT_CH_EL2 };
// AttitudeFilter channels (degrees, deg/s, metres, m/s).
enum : int {
  ANT_CH_PITCH = 0, ANT_CH_PITCH_RATE, ANT_CH_ROLL, ANT_CH_ROLL_RATE, ANT_CH_HEADING, ANT_CH_HEADING_RATE,
  ANT_CH_LAT, ANT_CH_LON, ANT_CH_HEIGHT, ANT_CH_VEL0, ANT_CH_VEL1, ANT_CH_VEL2,
};

// A sample of 16-bit binary angles at the pedestal's millisecond time btime.
// Non-zero shifts first turn the stored history by that much.  The rates are
// derived from the history half a second back.  1 when this process is the
// angle master, else 0 and nothing happens.
int logAngles16(uint16_t az, uint16_t el, uint16_t az2, uint16_t el2, uint16_t azShift, uint16_t elShift,
                uint32_t btime, FILE *log);
// The same with the rates given (deg/s).
int logAngles32(uint16_t az, uint16_t el, uint16_t az2, uint16_t el2, uint16_t azShift, uint16_t elShift,
                   float azRate, float elRate, uint32_t btime, FILE *log);
// An attitude record in the AttitudeFilter's channel order; 1 or 0 as above.
int logAttitude(const double attitude[12], uint32_t btime, FILE *log);
// The packet intake of ped_rcv for an angle packet of status format 1..6:
// stamps the packet time, posts the raw packet into command record 36,
// feeds the filters when this process is the angle master, and decodes the
// status bytes.  A packet shorter than its format's length is posted and
// stamped but not decoded.
void logAnglePacket(const uint8_t *packet, uint32_t btime, int format, int length, FILE *log);

// lTimePacketValid (segment) is declared with the segment (antenna.h).
