// The Seapath inertial navigation unit: its 42-byte binary record, the
// driver that turns it into the INU record (servo.h) and the simulator that
// plays the unit.
#pragma once

#include <cstdint>

#include "kor8main/devices.h"
#include "kor8main/servo.h"
#include "tal/timerec.h"

// Unit record: 'q', seconds (4 bytes) and hundredths, then 18 big-endian
// 16-bit words from byte 6; the CRC in bytes 40-41 low byte first.
constexpr int INU_RECORD_BYTES = 42;
constexpr uint8_t INU_RECORD_START = 'q';
constexpr uint32_t INU_STALE_MS = 150;
constexpr uint16_t INU_STATUS_INVALID = 0x20 | 0x80;   // status bits of a record that is not valid
constexpr tal_status KOR8_INU_STATUS = 0xE0005;        // the unit's status word changed

// Byte offsets of the words.
enum : int {
  INU_LAT = 6, INU_LON = 10, INU_HEIGHT = 14, INU_NORTH_VEL = 20, INU_EAST_VEL = 22, INU_DOWN_VEL = 24,
  INU_ROLL = 26, INU_PITCH = 28, INU_HEADING = 30, INU_ROLL_RATE = 32, INU_PITCH_RATE = 34, INU_HEADING_RATE = 36,
  INU_STATUS = 38, INU_CRC = 40,
};

void *seapathInuTask(void *task);
void *seapathInuSimTask(void *task);

// Collects bytes of the port behind the count already held; true when the
// buffer holds a complete accepted record (the caller then sets the count
// to 0).  Waits up to 150 ms for input.
bool lInuReadRecord(devPort *port, uint8_t *buffer, int *count);
// Swaps the 18 16-bit words of bytes 6 to 41 (wire <-> host order).
void inuSwapWords(uint8_t *record);
// Stores a host-order record read at receiveTime (UTC).
void inuRecordDecode(const uint8_t *record, const full_time_spec *receiveTime);
// The attitude of the antenna library (pitch, pitch rate, roll, roll rate,
// heading, heading rate, latitude, longitude, height, east, north and
// vertical velocity) in degrees, metres and m/s.
void inuAttitudeDegrees(double attitude[12], const inuAttitude *inu);
// CRC-16/X-25 of the bytes (reflected 0x8408, start 0xFFFF, complemented).
uint16_t inuCrc16(const uint8_t *bytes, int count);

struct inuSimState {
  double phase[3];          // roll, pitch, heading, radians
  double rateAmplitude[3];  // deg/s
  double latitude, longitude;   // radians
  double height;            // metres
  uint8_t lFalling;
  uint32_t uptimeMs;
};
void inuSimStart(inuSimState *s, const kor8_nv *nv);
// Builds the next simulated record (20 ms on) in wire order.
void inuSimRecord(uint8_t *record, inuSimState *s, const kor8_nv *nv);
