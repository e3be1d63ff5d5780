// Binary packets of the antenna link (ped_packet): start bytes, lengths by
// format, the 7-bit field encodings, command packets and the servo amplifier's
// ASCII strings.  Receive = host/pedestal towards the processor.
#pragma once

#include <cstdint>

// Start bytes (bit 7 set); every byte after it up to the last has bit 7 clear
// and the last byte is 0xFF.
enum : uint8_t {
  PED_START_ANGLE = 0x80,    // angle packet (receive) or command packet (transmit)
  PED_START_QBITE = 0x90,    // QBite interrogation
  PED_START_STATUS = 0xAF,   // BITE status packet (QBite units)
  PED_START_TIME = 0xB0,
  PED_START_BITE = 0xC0,     // BITE status (receive) or BITE command (transmit)
  PED_START_UNIT = 0xC1,     // command to one BITE unit
  PED_START_CHAT = 0xF1,
  PED_START_TEXT = 0xF2,     // antenna command text
  PED_END = 0xFF,
};

// Receive formats (istatus_format) and transmit formats (icontrol_format).
enum : int {
  PED_FMT_NONE = 0, PED_FMT_RCV03 = 1, PED_FMT_ENHANCED = 2, PED_FMT_ORIGINAL = 3,
  PED_FMT_ENHANCED4 = 4, PED_FMT_SA3860 = 5, PED_FMT_DUALSYS = 6,
};

constexpr int PED_TIME_LEN = 11;
constexpr int PED_CHAT_LEN = 8;
constexpr int PED_CHAT_CHARS = 6;
constexpr int PED_TEXT_MAX = 127;      // characters of a command text packet
constexpr int PED_BITE_CMD_LEN = 3;
constexpr int PED_UNIT_CMD_LEN = 4;
constexpr int PED_CMD_MAX = 18;        // longest command packet
constexpr int PED_ANGLE_MAX = 47;      // longest angle packet
constexpr int PED_SA_LEN = 18;         // one servo amplifier string
constexpr int PED_SA_REPLY_LEN = 5;    // '@', '8', c, CR, LF
constexpr uint8_t PED_SA_ACK = 0x06;

constexpr double PED_RATE_COUNTS = 45.5111111;     // counts per deg/s (16384 per 360 deg/s)
constexpr double PED_XMT01_RATE_COUNTS = 1.81;     // XMT01 rate byte counts per deg/s
constexpr double PED_SA_RATE_COUNTS = 728.177778;  // SA 3860 counts per deg/s (65536/90)

// Length of an angle packet of a receive format; 0 for none (0, 5, unknown).
int iPedAnglePacketLength(int format);
// Length of a command packet of a transmit format; 0 for 0, 1, 5 and unknown.
int iPedCommandLength(int format);

// angle14: lo = (a >> 2) & 0x7F, hi = (a >> 9) & 0x7F; reads back a with bits 0, 1 clear.
void pedPutAngle14(uint8_t *p, uint16_t angle);
uint16_t iPedGetAngle14(const uint8_t *p);
// rate14: signed 14-bit count in two 7-bit bytes.
void pedPutCount14(uint8_t *p, int count);
int iPedGetCount14(const uint8_t *p);          // sign bit 13
int iPedGetFlagCount14(const uint8_t *p);      // bit 0 of lo left out
float fPedGetRate14(const uint8_t *p);         // deg/s
// Rate count of a command: rate x 45.5111111 truncated toward zero, clamped
// to -8192..8191; a nonzero rate that truncates to 0 becomes +1 or -1.
int iPedCommandRateCount(float rate);
// XMT01 rate byte: rate x 1.81 truncated, saturated to -64..63, as 7 bits; a
// nonzero rate that gives 0 is sent as 1 or 0x7F.
uint8_t iPedXmt01RateByte(float rate);
// XMT01 rate byte back to its signed count -64..63.
int iPedXmt01RateCount(uint8_t byte);
// tag14: unsigned millisecond tag modulo 16384.
void pedPutTag14(uint8_t *p, uint32_t ms);
int iPedGetTag14(const uint8_t *p);

// Axis fields of a command packet (formats 2, 3, 4, 6; packet zeroed with
// 0x80 first and 0xFF last by pedStartCommand).  axis 0 azimuth, 1 elevation.
// Byte indexes of the control bytes.
enum : int { PED_CMD_CA = 5, PED_CMD_CB = 6, PED_CMD_CM = 7, PED_CMD_CL = 8, PED_CMD_CD0 = 13, PED_CMD_CD1 = 14 };
// Zeroes length bytes, 0x80 first, 0xFF last; returns the length (0 when the
// format has no command packet: nothing written).
int iPedStartCommand(uint8_t *packet, int format);
// Velocity mode: CA bit 0 / 1 and the rate (XMT02/05: rate14 with the
// elevation position field holding elmax for a positive rate, else elmin;
// XMT01: byte 9, the elevation rate winning when both axes move).
void pedPutAxisVelocity(uint8_t *packet, int format, int axis, float rate, uint16_t elmin, uint16_t elmax);
// Position mode: the 16-bit binary angle, and for XMT02/05 the maximum
// velocity (deg/s) x 45.5111111 limited to 8191 in the axis's rate field.
void pedPutAxisPosition(uint8_t *packet, int format, int axis, uint16_t angle, float maxVelocity);

// Chat packet of up to 6 characters (the rest 0); returns 8.
int iPedChatPacket(uint8_t *packet, const char *chars, int n);

// Time packet (11 bytes) fields.
struct ped_time_fields {
  int year, month, day, hour, minute, second, hundredths;
};
int iPedTimePacket(uint8_t *packet, const ped_time_fields *t);
void pedGetTimePacket(const uint8_t *packet, ped_time_fields *t);

// SA 3860 strings (18 bytes each, no NUL): the initial texts.
extern const char PED_SA_RATE_INIT[PED_SA_LEN + 1];   // "@8RTE W0000,0000\r\n"
extern const char PED_SA_MODE_INIT[PED_SA_LEN + 1];   // "@8MOD W000B,000B\r\n"
extern const char PED_SA_POS_INIT[PED_SA_LEN + 1];    // "@8POS W0000,0000\r\n"
// Rate field of an axis: "%04X" of rate x 728.177778 truncated to 16 bits.
void pedSaPutRate(char *rateString, int axis, float rate);
// Mode character '9' of an axis in velocity mode.
void pedSaPutVelocityMode(char *modeString, int axis);
// Position field of an axis: "%04X" of the 16-bit binary angle.
void pedSaPutPosition(char *posString, int axis, uint16_t angle);
