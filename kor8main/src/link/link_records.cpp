// Outbound host link records: the 7-bit packers, the angle records of the
// four formats and the time, BITE and chat records.
#include <cmath>
#include <cstring>

#include "kor8main/host_link.h"
#include "kor8main/kor8main.h"

namespace {

// Fixed status image bytes (one flag per byte).
enum : int {
  // S_SIGGEN_LEVEL takes two bytes, low byte first, and S_POL_FIRST starts a run of four, 78 to
  // 81.
  S_SIGGEN_ON = 41, S_SIGGEN_CW = 42, S_SIGGEN_FLT = 43, S_SIGGEN_LEVEL = 44, S_PWIDTH0 = 46, S_PWIDTH1 = 47,
  S_RADIATE = 48, S_SERVOPWR = 49, S_TRANSMITLOCAL = 50, S_TRANSMITPWR = 51, S_LOCAL = 52, S_STANDBY = 53,
  S_INTERLOCK = 54, S_MAGCURRENT = 55, S_AIRFLOW = 56, S_WAVEGP = 57, S_TAVO0 = 61, S_TAVO1 = 62, S_TAVO2 = 63,
  S_OTHER_ALIVE = 71, S_OTHER_DISABLED = 72, S_OTHER_OKAY = 75, S_OTHER_RELINQUISH = 76, S_OTHER_WOULDUSE = 77,
  S_POL_FIRST = 78, S_POLOKAY = 82, S_SHAFT_AZCAL = 84, S_SHAFT_ELCAL = 87,
};
// Fixed control image bytes of the dual-controller flags.
enum : int { C_DKOR_DISABLED = 41, C_DKOR_OKAY = 44, C_DKOR_RELINQUISH = 45, C_DKOR_WOULDUSE = 46 };

inline uint8_t bitIf(int byte, int bit) { return statusFinal[byte] ? static_cast<uint8_t>(1u << bit) : 0; }
inline bool on(const uint8_t *image, int byte) { return image[byte] != 0; }

void copyName(char *name, const char *text) {
  // name may be null, as the serial tag task passes it; otherwise it needs room for six bytes, the
  // five letters and the terminator.
  if (name) strcpy(name, text);
}

// Fills bytes 0 to 14, the part RCV02 and RCV05 share. HOST_END is left to the caller because
// RCV05 continues at byte 15.
void rcv02Head(const hostAngleSample *s, uint8_t *b) {
  b[0] = 0x80;
  packAngle14(b + 1, s->servoAngle[0]);
  packAngle14(b + 3, s->servoAngle[1]);
  packAngle14(b + 5, static_cast<uint16_t>(s->velocity[0]));
  packAngle14(b + 7, static_cast<uint16_t>(s->velocity[1]));
  b[9] = hostFlagByte1();
  b[10] = hostFlagByte2(false);
  b[11] = hostFlagByte3(s->dualStateWord);
  b[12] = hostAttenuation();
  // Only the low 14 bits of the time fit, so the field starts again from 0 after 16384 ms.
  packRaw14(b + 13, s->sampleTimeMs);
}

// Bytes 15 to 18 of RCV05: the dual-controller picture, unit A first.
void rcv05Dual(const hostAngleSample *s, uint8_t *b) {
  const kor8_nv &nv = kor8Live;
  // Own flags come from the control image and the other unit's from the status image. They are
  // sorted into A and B here, so that the bit positions below mean the same whichever controller
  // sends the record.
  bool ownIsA = nv.ldkor_unit_a != 0;
  bool ownDisabled = on(controlFinal, C_DKOR_DISABLED), ownOkay = on(controlFinal, C_DKOR_OKAY);
  bool ownRelinquish = on(controlFinal, C_DKOR_RELINQUISH), ownWould = on(controlFinal, C_DKOR_WOULDUSE);
  bool otherDisabled = on(statusFinal, S_OTHER_DISABLED), otherOkay = on(statusFinal, S_OTHER_OKAY);
  bool otherRelinquish = on(statusFinal, S_OTHER_RELINQUISH), otherWould = on(statusFinal, S_OTHER_WOULDUSE);
  bool aDisabled = ownIsA ? ownDisabled : otherDisabled, bDisabled = ownIsA ? otherDisabled : ownDisabled;
  bool aOkay = ownIsA ? ownOkay : otherOkay, bOkay = ownIsA ? otherOkay : ownOkay;
  bool aRel = ownIsA ? ownRelinquish : otherRelinquish, bRel = ownIsA ? otherRelinquish : ownRelinquish;
  bool aWould = ownIsA ? ownWould : otherWould, bWould = ownIsA ? otherWould : ownWould;
  uint8_t aMode = ownIsA ? s->ownMode : s->otherMode, bMode = ownIsA ? s->otherMode : s->ownMode;

  // Bit 1 compares the two settings as truth values, so it is set when both are nonzero or both
  // are zero. Bit 0 is unit B's disabled flag; unit A's is in byte 16.
  b[15] = static_cast<uint8_t>((nv.ldkor_inuse ? 0x40 : 0) | ((hostDualModeRequest & 3) << 4) |
                               (nv.ldkor_unit_a ? 0x08 : 0) | (on(statusFinal, S_OTHER_ALIVE) ? 0x04 : 0) |
                               ((nv.ldkor_preferred != 0) == (nv.ldkor_unit_a != 0) ? 0x02 : 0) | (bDisabled ? 1 : 0));
  // Modes of 0 to 3 keep to bits 0-1 for A and 4-5 for B, leaving bits 2, 3 and 6 free for the
  // flags. With A in mode 2 and B in mode 1 this is 0x12, and 0x16 once A is okay.
  uint8_t modes = static_cast<uint8_t>(aMode + 16 * bMode);
  modes |= static_cast<uint8_t>((bOkay ? 0x40 : 0) | (aDisabled ? 0x08 : 0) | (aOkay ? 0x04 : 0));
  b[16] = modes & 0x7F;
  b[17] = static_cast<uint8_t>((nv.ldkor_allowFlip ? 0x40 : 0) | (bRel ? 0x20 : 0) | (aRel ? 0x10 : 0) |
                               (bWould ? 0x08 : 0) | (aWould ? 0x04 : 0));
  uint8_t pol;
  // Tested from the top down, so the highest polarization wins if several bytes are set.
  if (statusFinal[S_POL_FIRST + 3]) pol = 3;
  else if (statusFinal[S_POL_FIRST + 2]) pol = 2;
  else if (statusFinal[S_POL_FIRST + 1]) pol = 1;
  else if (statusFinal[S_POL_FIRST]) pol = 0;
  else pol = bMode;
  b[18] = static_cast<uint8_t>((pol | (on(statusFinal, S_POLOKAY) ? 0x08 : 0)) & 0x7F);
}

// Latitude or longitude: (angle + 1024) bits 11-17, 18-24, 25-31.
void packLatLon(uint8_t *out, uint32_t angle) {
  // 1024 is half of the lowest bit sent, so this rounds: an angle of 1023 gives 0 and 1024 gives 1
  // in out[0]. An angle of 0x40000000 gives the bytes 0, 0, 32. The unsigned sum wraps to 0 at the
  // top of the circle.
  uint32_t v = angle + 1024u;
  out[0] = (v >> 11) & 0x7F;
  out[1] = (v >> 18) & 0x7F;
  out[2] = (v >> 25) & 0x7F;
}

void rcv03(const hostAngleSample *s, uint8_t *b) {
  b[0] = 0x80;
  b[1] = 0;
  packAngle14(b + 2, s->servoAngle[0]);
  packAngle14(b + 4, s->servoAngle[1]);
  packAngle14(b + 6, s->antennaAngle[0]);
  packAngle14(b + 8, s->antennaAngle[1]);
  packAngle14(b + 10, s->pitch);
  packAngle14(b + 12, s->roll);
  packAngle14(b + 14, s->heading);
  packAngle14(b + 16, static_cast<uint16_t>(s->velocity[0]));
  packAngle14(b + 18, static_cast<uint16_t>(s->velocity[1]));
  packAngle14(b + 20, static_cast<uint16_t>(s->pitchRate));
  // The three rates and three velocities from here on give up bit 0 of their low byte. It stays 0
  // for the pitch rate and north velocity, and carries one inuStatus bit in the others. The packer
  // writes the whole byte, so the masking has to follow it.
  b[20] &= 0x7E;
  packAngle14(b + 22, static_cast<uint16_t>(s->rollRate));
  b[22] = static_cast<uint8_t>((b[22] & 0x7E) | ((s->inuStatus & 0x20) ? 1 : 0));
  packAngle14(b + 24, static_cast<uint16_t>(s->headingRate));
  b[24] = static_cast<uint8_t>((b[24] & 0x7E) | ((s->inuStatus & 0x80) ? 1 : 0));
  b[26] = hostFlagByte1();
  b[27] = hostFlagByte2(false);
  b[28] = hostFlagByte3(s->dualStateWord);
  b[29] = hostAttenuation();
  packRaw14(b + 30, s->sampleTimeMs);
  packLatLon(b + 32, s->latitude);
  packLatLon(b + 35, s->longitude);
  // Rounds to hundreds: 149 is sent as 1 and 150 as 2.
  packRaw14(b + 38, static_cast<uint32_t>((s->height + 50) / 100));
  // A negative velocity goes out as the low 14 bits of its two's complement form.
  packRaw14(b + 40, static_cast<uint32_t>(s->eastVelocity));
  b[40] = static_cast<uint8_t>((b[40] & 0x7E) | ((s->inuStatus & 0x02) ? 1 : 0));
  packRaw14(b + 42, static_cast<uint32_t>(s->northVelocity));
  b[42] &= 0x7E;
  packRaw14(b + 44, static_cast<uint32_t>(s->verticalVelocity));
  b[44] = static_cast<uint8_t>((b[44] & 0x7E) | ((s->inuStatus & 0x08) ? 1 : 0));
  b[46] = HOST_END;
}

} // namespace

// The packers put the least significant group first and keep bit 7 of each byte clear, because
// hostRcvFeed takes bytes from 0x80 up as the start or end of a record. As an example, pack7bit14
// turns 300 into 0x2C, 0x02.
void pack7bit7(uint8_t *out, uint32_t v) { out[0] = v & 0x7F; }
void pack7bit14(uint8_t *out, uint32_t v) {
  for (int i = 0; i < 2; i++) out[i] = (v >> (7 * i)) & 0x7F;
}
void pack7bit21(uint8_t *out, uint32_t v) {
  for (int i = 0; i < 3; i++) out[i] = (v >> (7 * i)) & 0x7F;
}
void pack7bit28(uint8_t *out, uint32_t v) {
  for (int i = 0; i < 4; i++) out[i] = (v >> (7 * i)) & 0x7F;
}
void pack7bit32(uint8_t *out, uint32_t v) {
  pack7bit28(out, v);
  // Four groups of seven cover 28 bits, so the fifth byte holds just the top four.
  out[4] = (v >> 28) & 0x0F;
}

void packAngle14(uint8_t *out, uint16_t v) {
  uint32_t r = static_cast<uint32_t>(v) + 2;   // rounds to 14 bits; 0xFFFF wraps to 0
  // The two lowest bits are dropped after rounding: 1 becomes 0, 2 becomes one step, and 0x8000
  // gives the bytes 0 and 64. Signed rates pass through the cast to uint16_t with their bit
  // pattern intact.
  out[0] = (r >> 2) & 0x7F;
  out[1] = (r >> 9) & 0x7F;
}

// Unlike packAngle14 this neither rounds nor scales; bits above the 14th are discarded.
void packRaw14(uint8_t *out, uint32_t v) {
  out[0] = v & 0x7F;
  out[1] = (v >> 7) & 0x7F;
}

// Reverses packAngle14 to a multiple of 4: bytes 0 and 64 give 0x8000 again, and the largest
// result is 65532.
uint16_t uUnpackAngle14(const uint8_t *in) { return static_cast<uint16_t>((in[1] & 0x7F) * 512 + (in[0] & 0x7F) * 4); }

uint8_t hostFlagByte1() {
  return bitIf(S_AIRFLOW, 6) | bitIf(S_WAVEGP, 5) | bitIf(S_SERVOPWR, 4) | bitIf(S_LOCAL, 3) | bitIf(S_INTERLOCK, 2) |
         bitIf(S_STANDBY, 1) | bitIf(S_RADIATE, 0);
}

uint8_t hostFlagByte2(bool rcv01) {
  // RCV01 has no third flag byte, so its one shaft bit needs both axes calibrated. The other
  // formats report azimuth here and elevation in hostFlagByte3.
  bool shaft = rcv01 ? (statusFinal[S_SHAFT_AZCAL] && statusFinal[S_SHAFT_ELCAL]) : statusFinal[S_SHAFT_AZCAL] != 0;
  return static_cast<uint8_t>((getShutdownWord() != 0 ? 0x40 : 0) | bitIf(S_PWIDTH0, 5) | bitIf(S_TRANSMITPWR, 4) |
                              bitIf(S_TRANSMITLOCAL, 3) | (shaft ? 0x04 : 0) | bitIf(S_PWIDTH1, 1) |
                              bitIf(S_MAGCURRENT, 0));
}

uint8_t hostFlagByte3(uint16_t dualStateWord) {
  // Bits 4 to 6 have two uses: the low three bits of the dual state word when the dual controller
  // is in use, the three TAVO flags otherwise.
  uint8_t high = kor8Live.ldkor_inuse ? static_cast<uint8_t>((dualStateWord & 7) << 4)
                                      : static_cast<uint8_t>(bitIf(S_TAVO2, 6) | bitIf(S_TAVO1, 5) | bitIf(S_TAVO0, 4));
  return static_cast<uint8_t>(high | bitIf(S_SHAFT_ELCAL, 3) | bitIf(S_SIGGEN_FLT, 2) | bitIf(S_SIGGEN_ON, 1) |
                              bitIf(S_SIGGEN_CW, 0));
}

uint8_t hostAttenuation() {
  int level = statusFinal[S_SIGGEN_LEVEL] | (statusFinal[S_SIGGEN_LEVEL + 1] << 8);
  int a = kor8Live.isio_sgen_maxlev - level;
  // Clamped so that the result fits seven bits: with a maximum of 100, level 70 gives 30 and level
  // 110 gives 0.
  return static_cast<uint8_t>(a < 0 ? 0 : a > 127 ? 127 : a);
}

// Returns the record's length with HOST_END included, or 0 for HOST_FMT_NONE with b and name
// untouched. A format that matches no case is sent as RCV02. b must hold the longest record, the
// 47 bytes of RCV03.
int angleRecordBuild(int format, const hostAngleSample *s, uint8_t *b, char *name) {
  switch (format) {
  case HOST_FMT_NONE: return 0;
  case HOST_FMT_RCV01:
    b[0] = 0x80;
    packAngle14(b + 1, s->servoAngle[0]);
    packAngle14(b + 3, s->servoAngle[1]);
    b[5] = hostFlagByte1();
    b[6] = hostFlagByte2(true);
    b[7] = HOST_END;
    copyName(name, "RCV01");
    return sizeof(hostRcv01);
  case HOST_FMT_RCV03:
    rcv03(s, b);
    copyName(name, "RCV03");
    return sizeof(hostRcv03);
  case HOST_FMT_RCV05:
    rcv02Head(s, b);
    rcv05Dual(s, b);
    memset(b + 19, 0, 4);
    b[23] = HOST_END;
    copyName(name, "RCV05");
    return sizeof(hostRcv05);
  default:
    rcv02Head(s, b);
    b[15] = HOST_END;
    copyName(name, "RCV02");
    return sizeof(hostRcv02);
  }
}

void timeRecordBuild(uint8_t *r, uint16_t year, uint16_t month, uint16_t day, uint32_t secondsOfDay,
                     uint16_t milliseconds) {
  int16_t days;
  uint16_t hours, minutes, seconds;
  // days is needed only for the call; the date in the record comes from the separate arguments.
  SplitSeconds(secondsOfDay, &days, &hours, &minutes, &seconds);
  r[0] = 0xB0;
  // 2024 is 15 * 128 + 104 and goes out as 104, 15.
  pack7bit14(r + 1, year);
  r[3] = month & 0x7F;
  r[4] = day & 0x7F;
  r[5] = hours & 0x7F;
  r[6] = minutes & 0x7F;
  r[7] = seconds & 0x7F;
  // Rounds milliseconds to hundredths: 123 gives 12 and 126 gives 13. Values from 995 up give 100
  // or more, with the seconds left as they are.
  r[8] = static_cast<uint8_t>(((milliseconds & 0x3FF) + 5) / 10) & 0x7F;
  r[9] = 0;
  r[10] = HOST_END;
}

void intBiteBuild(uint8_t *r, uint8_t id, uint32_t sw, bool startupErrors, bool stabilised, uint8_t inuStatus,
                  bool inuStale) {
  r[0] = 0xC0;
  r[1] = id & 0x7F;
  pack7bit28(r + 2, sw);
  // The top four bits of sw share this byte with bit 4, set when sw is nonzero at all, and bit 5
  // for startup errors.
  r[6] = static_cast<uint8_t>(((sw >> 28) & 0x0F) | (sw ? 0x10 : 0) | (startupErrors ? 0x20 : 0));
  uint8_t inu = 0;
  // The bit order is reversed, so 0x82 becomes 0x41. Status bit 0 does not fit the seven data bits
  // and goes to bit 6 of the next byte. Without stabilization all of these bits stay 0.
  if (stabilised)
    for (int k = 1; k < 8; k++)   // status bit k goes to record bit 7 - k
      if (inuStatus & (1u << k)) inu |= static_cast<uint8_t>(1u << (7 - k));
  r[7] = inu;
  r[8] = static_cast<uint8_t>((stabilised && (inuStatus & 1) ? 0x40 : 0) | (stabilised && inuStale ? 0x20 : 0) |
                              bitIf(S_TRANSMITPWR, 4) | bitIf(S_TRANSMITLOCAL, 3) | bitIf(S_PWIDTH0, 2) |
                              bitIf(S_PWIDTH1, 1) | bitIf(S_MAGCURRENT, 0));
  r[9] = hostFlagByte1();
  uint32_t v = virtualBits[0] | (virtualBits[1] << 8u);
  // Two bytes hold 16 bits, of which the low 14 are sent.
  r[10] = v & 0x7F;
  r[11] = (v >> 7) & 0x7F;
  r[12] = HOST_END;
}

void adcBiteBuild(uint8_t *r, uint8_t id, const float volts[HOST_ADC_CHANNELS]) {
  r[0] = 0xAF;
  r[1] = id & 0x7F;
  for (int i = 0; i < HOST_ADC_CHANNELS; i++) {
    double mv = std::round(static_cast<double>(volts[i]) * 1000.0);
    if (!(mv >= -1000000.0)) mv = -1000000.0;   // also NaN
    // The limits must come before the integer conversion, which is undefined for a double out of
    // range. One million also fits 21 signed bits, which reach 1048575. So 2.5 V is sent as 2500,
    // and -2.5 V as 2094652.
    if (mv > 1000000.0) mv = 1000000.0;
    pack7bit21(r + 2 + 3 * i, static_cast<uint32_t>(static_cast<int32_t>(mv)) & 0x1FFFFF);
  }
  // 32 is 2 + 3 * 10, so this index has to move if HOST_ADC_CHANNELS changes.
  r[32] = HOST_END;
}

void packAuxBits(uint8_t *out, const uint8_t image[8]) {
  uint64_t bits = 0;
  // Seven image bytes make 56 bits, which fill exactly eight groups of seven; the eighth byte is
  // split by itself over out[8] and out[9]. An image[0] of 0xFF with the rest zero gives 0x7F,
  // 0x01 and then zeros.
  for (int k = 0; k < 7; k++) bits |= static_cast<uint64_t>(image[k]) << (8 * k);
  for (int k = 0; k < 8; k++) out[k] = (bits >> (7 * k)) & 0x7F;
  out[8] = image[7] & 0x7F;
  out[9] = image[7] >> 7;
}

// Reads ten bytes, so the caller must have checked the length first, as hostRecordDecode does with
// 12.
void unpackAuxBits(uint8_t image[8], const uint8_t *in) {
  uint64_t bits = 0;
  for (int k = 0; k < 8; k++) bits |= static_cast<uint64_t>(in[k] & 0x7F) << (7 * k);
  for (int k = 0; k < 7; k++) image[k] = static_cast<uint8_t>(bits >> (8 * k));
  image[7] = static_cast<uint8_t>((in[8] & 0x7F) + 128 * (in[9] & 1));
}

void auxStsBiteBuild(uint8_t *r, uint8_t id, const uint8_t image[8]) {
  r[0] = 0xC0;
  r[1] = id & 0x7F;
  packAuxBits(r + 2, image);
  r[12] = HOST_END;
}

void chatRecordBuild(uint8_t *r, const char *text, int count) {
  r[0] = 0xF1;
  // Short text is padded with zeros, which chatBytes takes as the end of the text; characters past
  // the sixth are ignored.
  for (int i = 0; i < 6; i++) r[1 + i] = i < count ? static_cast<uint8_t>(text[i] & 0x7F) : 0;
  r[7] = HOST_END;
}
