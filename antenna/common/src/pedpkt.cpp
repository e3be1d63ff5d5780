// Encoders and decoders of the antenna link's binary packets and of the
// servo amplifier's ASCII strings.
#include "pedpkt.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Packs and unpacks link fields in buffers the caller owns and must size, since no function here
// gets a buffer length. Wide binary fields are split into 7-bit pairs, which keeps bit 7 free for
// the framing bytes. A command packet is started first, which zeroes and frames it, and the axis
// functions then fill in their fields, both axes sharing one control byte. The amplifier strings
// are patched at fixed offsets in a writable copy of the initial texts.
const char PED_SA_RATE_INIT[PED_SA_LEN + 1] = "@8RTE W0000,0000\r\n";
const char PED_SA_MODE_INIT[PED_SA_LEN + 1] = "@8MOD W000B,000B\r\n";
const char PED_SA_POS_INIT[PED_SA_LEN + 1] = "@8POS W0000,0000\r\n";

int iPedAnglePacketLength(int format) {
  switch (format) {
  case PED_FMT_RCV03: return 47;
  case PED_FMT_ENHANCED:
  case PED_FMT_ENHANCED4: return 16;
  case PED_FMT_ORIGINAL: return 8;
  case PED_FMT_DUALSYS: return 24;
  default: return 0;
  }
}

// iPedStartCommand takes both the zeroing length and the place of the end byte from here.
int iPedCommandLength(int format) {
  switch (format) {
  case PED_FMT_ENHANCED:
  case PED_FMT_ENHANCED4: return 14;
  case PED_FMT_ORIGINAL: return 11;
  case PED_FMT_DUALSYS: return 18;
  default: return 0;
  }
}

// The two lowest bits are dropped: 0x1237 is stored as 0x0D, 0x09 and reads back as 0x1234.
void pedPutAngle14(uint8_t *p, uint16_t angle) {
  p[0] = static_cast<uint8_t>((angle >> 2) & 0x7F);
  p[1] = static_cast<uint8_t>((angle >> 9) & 0x7F);
}

uint16_t iPedGetAngle14(const uint8_t *p) {
  return static_cast<uint16_t>(((p[1] & 0x7F) << 9) | ((p[0] & 0x7F) << 2));
}

// Keeps the low 14 bits in two's complement, so -2 becomes 0x7E, 0x7F. Larger counts lose their
// upper bits, which is why the rate callers clamp first.
void pedPutCount14(uint8_t *p, int count) {
  p[0] = static_cast<uint8_t>(count & 0x7F);
  p[1] = static_cast<uint8_t>((count >> 7) & 0x7F);
}

namespace {
// Bit 13 carries the sign: 0x3FFE becomes 0x3FFE - 0x4000 = -2.
int signExtend14(int n) { return (n & 0x2000) ? n - 0x4000 : n; }
} // namespace

int iPedGetCount14(const uint8_t *p) { return signExtend14(((p[1] & 0x7F) << 7) | (p[0] & 0x7F)); }

// The 0x7E mask keeps a flag in bit 0 from changing the count: 5 and 4 both read as 4.
int iPedGetFlagCount14(const uint8_t *p) { return signExtend14(((p[1] & 0x7F) << 7) | (p[0] & 0x7E)); }

float fPedGetRate14(const uint8_t *p) { return static_cast<float>(iPedGetCount14(p) / PED_RATE_COUNTS); }

int iPedCommandRateCount(float rate) {
  if (!std::isfinite(rate) || rate == 0.0f) return 0;
  // Clamped before the integer conversion, so a large rate never wraps into
  // a count of the other sign.
  double n = std::trunc(static_cast<double>(rate) * PED_RATE_COUNTS);
  if (n > 8191) n = 8191;
  if (n < -8192) n = -8192;
  int count = static_cast<int>(n);
  // A slow rate must not turn into a stop: 0.01 deg/s gives 0.455, truncates to 0 and is sent as
  // 1.
  if (count == 0) count = rate > 0 ? 1 : -1;
  return count;
}

uint8_t iPedXmt01RateByte(float rate) {
  if (!std::isfinite(rate) || rate == 0.0f) return 0;
  double n = std::trunc(static_cast<double>(rate) * PED_XMT01_RATE_COUNTS);
  // Clamping to the signed 7-bit range keeps the sign bit right: 40 deg/s gives 72, which
  // unclamped would read back as -56.
  if (n > 63) n = 63;
  if (n < -64) n = -64;
  int count = static_cast<int>(n);
  if (count == 0) return rate > 0 ? 1 : 0x7F;
  return static_cast<uint8_t>(count & 0x7F);
}

int iPedXmt01RateCount(uint8_t byte) { return (byte & 0x40) ? (byte & 0x7F) - 0x80 : (byte & 0x7F); }

// The tag wraps every 16384 ms, so tags can only be compared modulo that span.
void pedPutTag14(uint8_t *p, uint32_t ms) { pedPutCount14(p, static_cast<int>(ms & 0x3FFF)); }

int iPedGetTag14(const uint8_t *p) { return ((p[1] & 0x7F) << 7) | (p[0] & 0x7F); }

int iPedStartCommand(uint8_t *packet, int format) {
  int n = iPedCommandLength(format);
  if (n == 0) return 0;
  memset(packet, 0, static_cast<size_t>(n));
  packet[0] = PED_START_ANGLE;
  packet[n - 1] = PED_END;
  return n;
}

// Needs a packet already started by iPedStartCommand: the mode bit is ORed in so that the other
// axis keeps its own.
void pedPutAxisVelocity(uint8_t *packet, int format, int axis, float rate, uint16_t elmin, uint16_t elmax) {
  packet[PED_CMD_CA] |= axis == 0 ? 0x01 : 0x02;
  // The result is the same in either call order: elevation overwrites the byte, and azimuth leaves
  // it alone once the elevation bit is set.
  if (format == PED_FMT_ORIGINAL) {
    // One rate byte for both axes: azimuth only when elevation is not moving.
    if (axis == 1 || !(packet[PED_CMD_CA] & 0x02)) packet[9] = iPedXmt01RateByte(rate);
    return;
  }
  pedPutCount14(packet + (axis == 0 ? 9 : 11), iPedCommandRateCount(rate));
  // The position field holds the limit the axis is heading for; a zero rate takes elmin.
  if (axis == 1) pedPutAngle14(packet + 3, rate > 0 ? elmax : elmin);
}

void pedPutAxisPosition(uint8_t *packet, int format, int axis, uint16_t angle, float maxVelocity) {
  pedPutAngle14(packet + (axis == 0 ? 1 : 3), angle);
  if (format == PED_FMT_ORIGINAL) return;
  // The limit is a magnitude, so negative and non-finite values become 0.
  double n = std::isfinite(maxVelocity) ? std::trunc(static_cast<double>(maxVelocity) * PED_RATE_COUNTS) : 0;
  if (n > 8191) n = 8191;
  if (n < 0) n = 0;
  pedPutCount14(packet + (axis == 0 ? 9 : 11), static_cast<int>(n));
}

int iPedChatPacket(uint8_t *packet, const char *chars, int n) {
  memset(packet, 0, PED_CHAT_LEN);
  packet[0] = PED_START_CHAT;
  // Characters past the sixth are dropped, and the mask keeps bit 7 clear inside the frame.
  for (int i = 0; i < n && i < PED_CHAT_CHARS; i++) packet[1 + i] = static_cast<uint8_t>(chars[i] & 0x7F);
  packet[PED_CHAT_LEN - 1] = PED_END;
  return PED_CHAT_LEN;
}

int iPedTimePacket(uint8_t *packet, const ped_time_fields *t) {
  packet[0] = PED_START_TIME;
  // The year needs two bytes: 2024 is 15 x 128 + 104, stored as 0x68, 0x0F.
  pedPutCount14(packet + 1, t->year);
  packet[3] = static_cast<uint8_t>(t->month & 0x7F);
  packet[4] = static_cast<uint8_t>(t->day & 0x7F);
  packet[5] = static_cast<uint8_t>(t->hour & 0x7F);
  packet[6] = static_cast<uint8_t>(t->minute & 0x7F);
  packet[7] = static_cast<uint8_t>(t->second & 0x7F);
  packet[8] = static_cast<uint8_t>(t->hundredths & 0x7F);
  packet[9] = 0;
  packet[10] = PED_END;
  return PED_TIME_LEN;
}

// Reads the fields only; the start and end bytes are left for the caller to check.
void pedGetTimePacket(const uint8_t *packet, ped_time_fields *t) {
  t->year = ((packet[2] & 0x7F) << 7) | (packet[1] & 0x7F);
  t->month = packet[3] & 0x7F;
  t->day = packet[4] & 0x7F;
  t->hour = packet[5] & 0x7F;
  t->minute = packet[6] & 0x7F;
  t->second = packet[7] & 0x7F;
  t->hundredths = packet[8] & 0x7F;
}

namespace {
void putHex4(char *at, uint16_t value) {
  char text[5];
  snprintf(text, sizeof text, "%04X", value);
  // Copies four digits without the NUL, so the comma or CR after the field survives.
  memcpy(at, text, 4);
}
} // namespace

// The digits start at index 7 for azimuth and 12 for elevation. A rate of -1 deg/s gives -728,
// written as "FD28".
void pedSaPutRate(char *rateString, int axis, float rate) {
  double n = std::isfinite(rate) ? std::trunc(static_cast<double>(rate) * PED_SA_RATE_COUNTS) : 0;
  // Truncated to 16 bits: two's complement of a negative count.
  putHex4(rateString + (axis == 0 ? 7 : 12), static_cast<uint16_t>(static_cast<int64_t>(n) & 0xFFFF));
}

// Replaces the last character of the axis's field, turning "000B" into "0009".
void pedSaPutVelocityMode(char *modeString, int axis) { modeString[axis == 0 ? 10 : 15] = '9'; }

void pedSaPutPosition(char *posString, int axis, uint16_t angle) { putHex4(posString + (axis == 0 ? 7 : 12), angle); }
