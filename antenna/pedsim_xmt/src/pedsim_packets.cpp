// Packets of the simulated pedestal: the angle packet of each receive
// format with its status bytes, the QBite unit packet and the time packet.
#include <cmath>
#include <cstring>
#include <ctime>

#include "pedpkt.h"
#include "pedsim_xmt.h"

namespace {

// Turns the state that pedSimStep leaves in the shared record into the bytes sent back over the
// link. iBuildAnglePacket clears the buffer, sets the start and end bytes and has small writers
// fill fixed offsets; iBuildQBitePacket spreads configured items over 7-bit groups;
// buildTimePacket formats a clock that iClockDrift pulls off the true time. The builders only read
// the record.
constexpr double COUNTS_PER_DEG_S = PED_RATE_COUNTS;

void putAngle14(uint8_t *b, uint16_t angle) { pedPutAngle14(b, angle); }
void putCount14(uint8_t *b, int n) { pedPutCount14(b, n); }

// Rate as its count truncated toward zero to 16 bits.
void putRate14(uint8_t *b, float rate) {
  putCount14(b, static_cast<int16_t>(static_cast<int32_t>(rate * COUNTS_PER_DEG_S)));
}

// Count rounded to nearest and kept within -8192..8191.
int clampedRound(double value) {
  // Limiting before the cast keeps the conversion to int defined for huge values; a height of
  // 20000 goes out as 8191.
  double n = std::floor(value + 0.5);
  return static_cast<int>(n < -8192 ? -8192 : n > 8191 ? 8191 : n);
}

// Attitude rate and velocity fields carry a flag in bit 0 of the low byte: sent clear.
void putFlagged14(uint8_t *b, int n) {
  putCount14(b, n);
  // Odd counts move down by one: 101 goes out as 100, -1 as -2.
  b[0] &= 0x7E;
}

// 32-bit binary angle in three 7-bit bytes.
void putPos21(uint8_t *b, uint32_t a) {
  // The low 11 bits are dropped and the rest goes low group first: 0x40000000 becomes 0x00, 0x00,
  // 0x20.
  b[0] = (a >> 11) & 0x7F;
  b[1] = (a >> 18) & 0x7F;
  b[2] = static_cast<uint8_t>(a >> 25);
}

uint8_t bitIf(bool on, int bit) { return on ? static_cast<uint8_t>(1u << bit) : 0; }

// SA, SB, SM, SL and the time tag into b[0..5]; RCV01 uses b[0..1] only.
void putStatus(const ped_sim_shm *p, uint8_t *b) {
  int32_t st = p->iStatusBits;
  // Bits 5 and 6 here and bit 0 of the next byte are set while their status bit is clear, so
  // radiate with low airflow gives 0x01 | 0x20.
  b[0] = bitIf(st & ANT_BIT_RADIATE, 0) | bitIf(st & ANT_ST_STANDBY, 1) | bitIf(st & ANT_ST_INTERLOCK_OPEN, 2) |
         bitIf(st & ANT_ST_LOCAL, 3) | bitIf(st & ANT_BIT_SERVO, 4) | bitIf(!(st & ANT_ST_LOW_WGP), 5) |
         bitIf(!(st & ANT_ST_LOW_AIRFLOW), 6);
  b[1] = bitIf(!(st & ANT_ST_MAG_CURRENT), 0) | bitIf(p->iPwbwState & 2, 1) | bitIf(st & ANT_ST_TRLOCAL, 3) |
         bitIf(st & ANT_BIT_TRPOWER, 4) | bitIf(p->iPwbwState & 1, 5) | bitIf(st & ANT_ST_SHUTDOWN, 6);
  b[2] = bitIf(st & ANT_BIT_SIGCW, 0) | bitIf(st & ANT_BIT_SIGGEN, 1) | bitIf(st & ANT_ST_SIGFAULT, 2) |
         static_cast<uint8_t>((p->iReportModeState & 7) << 4);
  // The level travels as its distance below the maximum: level 30 of 100 is sent as 70.
  b[3] = static_cast<uint8_t>((p->Setup.isiggen_max - p->iSigGenLevel) & 0x7F);
  // The tag is the time of the step that produced the angles, not of the sending; 0x12345 goes out
  // as 0x2345.
  pedPutTag14(b + 4, p->iStepTimeMs);
}

// D0..D3 of RCV05.
void putDualSys(const ped_sim_shm *p, uint8_t *b) {
  auto w = [p](int offset) { return p->iExtStatus[dualsys_word(offset)]; };
  // Bit 2 takes word 520 while word 480 is set and word 496 while it is clear.
  b[0] = bitIf(w(524), 0) | bitIf(w(488), 1) | bitIf((w(496) && !w(480)) || (w(520) && w(480)), 2) |
         bitIf(w(480), 3) | static_cast<uint8_t>((w(492) & 3) << 4) | bitIf(w(476), 6);
  b[1] = static_cast<uint8_t>(w(516) & 3) | bitIf(w(504), 2) | bitIf(w(500), 3) |
         static_cast<uint8_t>((w(540) & 3) << 4) | bitIf(w(528), 6);
  b[2] = bitIf(w(512), 2) | bitIf(w(536), 3) | bitIf(w(508), 4) | bitIf(w(532), 5) | bitIf(w(484), 6);
  b[3] = static_cast<uint8_t>(p->iPolarState & 3) | bitIf(p->iStatusBits & ANT_BIT_POLAR, 3);
}

// Writes at absolute offsets of the 47-byte packet and leaves bytes 2..5, 16..19 and 26..31 to the
// caller.
void putShipboard(const ped_sim_shm *p, uint8_t *b) {
  putAngle14(b + 6, p->iAz2);
  putAngle14(b + 8, p->iEl2);
  putAngle14(b + 10, p->iPitch);
  putAngle14(b + 12, p->iRoll);
  putAngle14(b + 14, p->iHeading);
  putFlagged14(b + 20, static_cast<int>(std::floor(p->fPitchRate * COUNTS_PER_DEG_S + 0.5)));
  putFlagged14(b + 22, static_cast<int>(std::floor(p->fRollRate * COUNTS_PER_DEG_S + 0.5)));
  putFlagged14(b + 24, static_cast<int>(std::floor(p->fHeadingRate * COUNTS_PER_DEG_S + 0.5)));
  putPos21(b + 32, p->iLat);
  putPos21(b + 35, p->iLon);
  putCount14(b + 38, clampedRound(p->fHeight));
  putFlagged14(b + 40, clampedRound(p->fVelEast * 100.0));
  putFlagged14(b + 42, clampedRound(p->fVelNorth * 100.0));
  putFlagged14(b + 44, clampedRound(p->fVelUp * 100.0));
}

} // namespace

int iBuildAnglePacket(const ped_sim_shm *p, int format, uint8_t *out) {
  int length = iPedAnglePacketLength(format);
  if (length == 0) return 0;
  memset(out, 0, static_cast<size_t>(length));
  out[0] = PED_START_ANGLE;
  out[length - 1] = PED_END;
  // putStatus fills all six bytes, but the 8-byte packet of format 3 has room for two, so they are
  // built aside and copied by format.
  uint8_t status[6];
  putStatus(p, status);
  if (format == 1) {
    putAngle14(out + 2, p->iAzPos);
    putAngle14(out + 4, p->iElPos);
    putRate14(out + 16, p->fAzRate);
    putRate14(out + 18, p->fElRate);
    putShipboard(p, out);
    memcpy(out + 26, status, sizeof status);
    return length;
  }
  putAngle14(out + 1, p->iAzPos);
  putAngle14(out + 3, p->iElPos);
  if (format == 3) {
    memcpy(out + 5, status, 2);
    return length;
  }
  putRate14(out + 5, p->fAzRate);
  putRate14(out + 7, p->fElRate);
  memcpy(out + 9, status, sizeof status);
  if (format == 6) putDualSys(p, out + 15);
  return length;
}

int iBuildQBitePacket(const ped_sim_shm *p, int unit, uint8_t *out) {
  const bitemon_unit_info &info = p->BiteSetup.units[unit];
  int length = info.iunit_length;
  if (length > 128) length = 128;
  if (length < 3) length = 3;
  memset(out, 0, static_cast<size_t>(length));
  out[0] = 0xAF;
  out[1] = info.iunit_id & 0x7F;
  out[length - 1] = 0xFF;
  for (int i = 0; i < PEDSIM_BITE_ITEMS; i++) {
    const bitemon_field_def &f = p->BiteSetup.fields[i];
    if (f.iunit != unit || f.ldisabled) continue;
    uint32_t value = static_cast<uint32_t>(p->iBiteItem[i]);
    // Groups that would reach the end byte (or beyond the packet) are left out.
    for (int g = 0; g < f.ibit && f.ibyte + g < length - 1; g++) {
      // Groups aimed at the start or id byte are skipped, yet g still counts them, so later groups
      // keep their place.
      if (f.ibyte + g < 2) continue;
      // Low group first: 0x12345 gives 0x45, 0x46, 0x04. From the sixth group on the shift would
      // be 35 or more, undefined for 32 bits, so zeros are written.
      out[f.ibyte + g] = static_cast<uint8_t>((g * 7 < 32 ? value >> (g * 7) : 0) & 0x7F);
    }
  }
  return length;
}

int iClockDrift(long sec) {
  // A triangle wave of 30 minutes: up to +10 at 450 s, through 0 at 900 s, down to -10 at 1350 s
  // and back.
  long s = sec % 1800;
  if (s < 450) return static_cast<int>(s / 45);
  if (s < 1350) return static_cast<int>((900 - s) / 45);
  return static_cast<int>(s / 45 - 40);
}

void buildTimePacket(long sec, long usec, bool utc, uint8_t out[11]) {
  // Only whole seconds drift; the hundredths stay those of the true time. Second 450 is sent as
  // 460.
  time_t t = static_cast<time_t>(sec + iClockDrift(sec));
  struct tm tm;
  if (utc) gmtime_r(&t, &tm);
  else localtime_r(&t, &tm);
  ped_time_fields f = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       static_cast<int>(usec / 10000)};
  iPedTimePacket(out, &f);
}
