// Angle and attitude intake: samples into the filters with derived rates and
// the jump watch, the angle packets of the pedestal with their attitude
// record, status bytes and extended status, the log lines, and the test of
// the time packet.
#include "ant_intake.h"

#include <cmath>
#include <cstring>

#include "ant_angles.h"
#include "ant_filter.h"
#include "tal/angle.h"
#include "tal/timerec.h"

namespace {

// A full circle is 16384 counts, so 8192 counts read as 180 and one count as about 0.022.
constexpr double RATE_COUNTS_PER_DEG = 45.51111111111111;   // 16384 / 360
constexpr uint32_t RATE_LOOKBACK_MS = 500;
constexpr uint32_t JUMP_LOOKBACK_MS = 100;
// Works out at 0.1515 times the velocity limit: with a limit of 40 the threshold is 6.06 degrees
// of difference from the prediction 100 ms back.
constexpr double JUMP_FACTOR = 1.5 * 0.101;                   // of the largest rate
constexpr double ATTITUDE_JUMP_DEG = 15 * 0.101;
// One millisecond short of seven days, accepted in either direction.
constexpr int32_t TIME_OFFSET_MAX_MS = 604799999;
// One millisecond short of an hour; the test uses <=, so an age of exactly 3600000 ms fails.
constexpr uint32_t TIME_PACKET_MAX_AGE_MS = 3599999;

// Jumps this process has reported and not yet seen end.
bool gAngleJump = false;
// Each flag follows the last state reported, so a jump gives one message when it begins and one
// when it ends, not one per sample.
bool gAttitudeJump = false;

// Two 7-bit digits of a 14-bit angle, low first, as a 16-bit binary angle.
uint16_t angle14(uint8_t lo, uint8_t hi) { return static_cast<uint16_t>(((lo & 0x7F) << 2) | ((hi & 0x7F) << 9)); }

// A signed 14-bit count of 360/16384 deg/s; flagged forms drop bit 0 of the low digit.
double rate14(uint8_t lo, uint8_t hi, bool flagged) {
  int lowBits = flagged ? (lo & 0x7E) : (lo & 0x7F);
  // The 14 bits sit at the top of the 16-bit word so that their highest bit becomes the sign. Both
  // digits 0x7F give 0xFFFC, which is -4 and so -1 count.
  int16_t v = static_cast<int16_t>(static_cast<uint16_t>((lowBits << 2) | ((hi & 0x7F) << 9)));
  return (v / 4) / RATE_COUNTS_PER_DEG;   // the division by 4 goes toward zero
}

// fmod keeps the sign of its argument, so both corrections are needed: 359 becomes -1 and -359
// becomes 1. Exactly 180 and -180 stay as they are.
double wrap180(double d) {
  d = std::fmod(d, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return d;
}

// Day of month, month name, local time of day and milliseconds: "%2.2d<sep>%s %s.%03d".
const char *logStamp(char separator, char *out, size_t size) {
  ymds_time now;
  GetTimeYmds(&now, 0);
  char hms[TAL_HMS_BYTES];
  sFormatHms(static_cast<int>(now.isec), hms);
  snprintf(out, size, "%2.2d%c%s %s.%03d", now.iday, separator, sMonthName(now.imon), hms,
           now.imills & YMDS_MS_MASK);
  // Returning the caller's buffer lets the call stand directly among the arguments of
  // antLogPrintf.
  return out;
}

// Each log line is written whole, stamp and all (a log that cannot take it
// counts it as lost).
void logAngleLine(FILE *log, uint32_t btime, double az, double el) {
  char stamp[64];
  antLogPrintf(log, "%s BTime:%10u, A:%6.2f, E:%5.2f\n", logStamp('-', stamp, sizeof stamp), btime, az, el);
}

void logAttitudeLine(FILE *log, char separator, uint32_t btime, const double *att) {
  char stamp[64];
  antLogPrintf(log, "%s BTime:%10u, H:%6.2f, R:%5.2f, P:%5.2f\n", logStamp(separator, stamp, sizeof stamp), btime,
               att[ANT_CH_HEADING], att[ANT_CH_ROLL], att[ANT_CH_PITCH]);
}

// Rates from the sample against the history half a second back; 0 with no history at all.
void derivedRates(uint32_t btime, double az, double el, double *azRate, double *elRate) {
  double past[ANT_ANGLE_CHANNELS];
  // The subtraction is modulo 2^32, like the millisecond clock. Call this before the new sample is
  // added, or an empty history could no longer be recognized.
  int flags = filterPredict(pAntAngleFilter(), btime - RATE_LOOKBACK_MS, past);
  if (flags & FILTER_EMPTY) {
    *azRate = *elRate = 0.0;
    return;
  }
  // The differences pass through a 16-bit angle and come back as a signed half circle, so a
  // crossing of north stays small: from 359 to 1 degrees in half a second is 2 degrees, or 4
  // degrees per second.
  double seconds = RATE_LOOKBACK_MS / 1000.0;
  *azRate = fBin16ToDeg180(iDegToBin16(static_cast<float>(az - past[ANT_CH_AZ]))) / seconds;
  *elRate = fBin16ToDeg180(iDegToBin16(static_cast<float>(el - past[ANT_CH_EL]))) / seconds;
}

void reportJump(tal_status status, const char *text) { tal_report_status_short(tal_status_args(status, 1, text)); }

void angleJumpCheck(const ant_status_shm *seg, uint32_t btime, double az2, double el2) {
  double p[ANT_ANGLE_CHANNELS];
  // Without a usable prediction the check is skipped and the flag keeps its value, so neither a
  // begin nor an end is reported.
  if (antPredictAngles(p, btime - JUMP_LOOKBACK_MS) != 0) return;
  // Azimuth is folded, so 359.9 to 0.1 counts as 0.2 degrees; elevation is compared as a plain
  // difference.
  double dAz = wrap180(az2 - p[ANT_CH_AZ2]);
  double dEl = el2 - p[ANT_CH_EL2];
  bool jump = std::fabs(dAz) > seg->ActiveSetup.fazvelmax * JUMP_FACTOR ||
              std::fabs(dEl) > seg->ActiveSetup.felvelmax * JUMP_FACTOR;
  // Only a change of state goes on to the report.
  if (jump == gAngleJump) return;
  char text[80];
  snprintf(text, sizeof text, "%4.2f,%4.2f was %4.2f,%4.2f", az2, el2, p[ANT_CH_AZ2], p[ANT_CH_EL2]);
  reportJump(jump ? ANT_ANGLE_JUMP : ANT_ANGLE_JUMP_END, text);
  gAngleJump = jump;
}

void attitudeJumpCheck(uint32_t btime, const double *att) {
  double p[ANT_ATTITUDE_CHANNELS];
  if (antPredictAttitude(p, btime - JUMP_LOOKBACK_MS) != 0) return;
  bool jump = std::fabs(att[ANT_CH_PITCH] - p[ANT_CH_PITCH]) > ATTITUDE_JUMP_DEG ||
              std::fabs(att[ANT_CH_ROLL] - p[ANT_CH_ROLL]) > ATTITUDE_JUMP_DEG ||
              std::fabs(wrap180(att[ANT_CH_HEADING] - p[ANT_CH_HEADING])) > ATTITUDE_JUMP_DEG;
  if (jump == gAttitudeJump) return;
  char text[80];
  // The message gives roll, pitch, heading, while the log lines give heading, roll, pitch.
  snprintf(text, sizeof text, "%4.2f,%4.2f,%4.2f was %4.2f,%4.2f,%4.2f", att[ANT_CH_ROLL], att[ANT_CH_PITCH],
           att[ANT_CH_HEADING], p[ANT_CH_ROLL], p[ANT_CH_PITCH], p[ANT_CH_HEADING]);
  reportJump(jump ? ANT_ATTITUDE_JUMP : ANT_ATTITUDE_JUMP_END, text);
  gAttitudeJump = jump;
}

// Jump check, then the sample into AngleFilter and its time.
void addAngleSample(ant_status_shm *seg, uint32_t btime, const double *sample) {
  // The check comes before filterAdd so that the prediction rests on earlier samples alone and the
  // new one cannot pull it toward itself.
  angleJumpCheck(seg, btime, sample[ANT_CH_AZ2], sample[ANT_CH_EL2]);
  filterAdd(pAntAngleFilter(), btime, sample);
  seg->iAngleTimeMs = btime;
}

int anglesCommon(uint16_t az, uint16_t el, uint16_t az2, uint16_t el2, uint16_t azShift, uint16_t elShift,
                 const float *givenRates, uint32_t btime, FILE *log) {
  ant_status_shm *seg = pAntStatus();
  // A return of 0 means the sample was not taken: there is no segment, or this process is not the
  // angle master. Nothing has been changed in that case.
  if (!seg || !lAntAngleMaster()) return 0;
  // The stored history is moved before rates and jump check look at it; otherwise a change of the
  // angle reference would appear as motion. Rates do not change with an offset, so their deltas
  // are 0. A shift of 0xFF00 moves the history by about -1.41 degrees.
  if (azShift != 0 || elShift != 0) {
    double a = fBin16ToDeg180(azShift), e = fBin16ToDeg180(elShift);
    double deltas[ANT_ANGLE_CHANNELS] = {a, e, 0.0, 0.0, a, e};
    filterShift(pAntAngleFilter(), deltas);
  }
  // The values are placed by position, so their order must match the ANT_CH_ channel numbers; the
  // two zeros are the rates filled in below.
  double sample[ANT_ANGLE_CHANNELS] = {fBin16ToDeg(az), fBin16ToDeg270(el), 0.0, 0.0, fBin16ToDeg(az2),
                                       fBin16ToDeg270(el2)};
  if (givenRates) {
    sample[ANT_CH_AZ_RATE] = givenRates[0];
    sample[ANT_CH_EL_RATE] = givenRates[1];
  } else {
    derivedRates(btime, sample[ANT_CH_AZ], sample[ANT_CH_EL], &sample[ANT_CH_AZ_RATE], &sample[ANT_CH_EL_RATE]);
  }
  addAngleSample(seg, btime, sample);
  // Logging 1 writes angles, 2 attitude and 3 both; logAttitude tests the same setting for its
  // share.
  int logging = seg->ActiveSetup.iPacketLogging;
  if (log && (logging == 1 || logging == 3)) logAngleLine(log, btime, sample[ANT_CH_AZ], sample[ANT_CH_EL]);
  return 1;
}

// Length of an angle packet of a status format (formats 2 and 4 and the
// unknown ones are read with the RCV02 layout).
int packetLength(int format) {
  // These lengths guard the fixed indexes of the decoders. The highest byte read is p[45] in
  // format 1, p[6] in format 3, p[18] in format 6 and p[12] in the others, so a new field further
  // back needs a larger length here.
  switch (format) {
  case 1: return 47;
  case 3: return 8;
  case 6: return 24;
  default: return 16;
  }
}

// The attitude record of an RCV03 packet.
void decodeAttitude(const uint8_t *p, const ant_manual_setup &setup, double *att, int16_t *inuFlags) {
  att[ANT_CH_PITCH] = fBin16ToDeg180(angle14(p[10], p[11]));
  att[ANT_CH_ROLL] = fBin16ToDeg180(angle14(p[12], p[13]));
  att[ANT_CH_HEADING] = fBin16ToDeg(angle14(p[14], p[15]));
  // Bit 0 of the low digits is not part of the rate; those of p[22] and p[24] are picked up as INU
  // flags below.
  att[ANT_CH_PITCH_RATE] = rate14(p[20], p[21], true);
  att[ANT_CH_ROLL_RATE] = rate14(p[22], p[23], true);
  att[ANT_CH_HEADING_RATE] = rate14(p[24], p[25], true);
  for (int i = 0; i < 3; i++) {
    uint8_t lo = p[40 + 2 * i], hi = p[41 + 2 * i];
    // Scaled like an angle, the count is four times its real value: digits 100 and 0 give v = 400,
    // which is 1.00 m/s.
    int16_t v = static_cast<int16_t>(static_cast<uint16_t>(((lo & 0x7E) << 2) | ((hi & 0x7F) << 9)));
    att[ANT_CH_VEL0 + i] = v * 0.0025;   // hundredths of m/s, four counts each
  }
  int16_t flags = 0;
  if (p[22] & 1) flags |= 0x20;
  if (p[24] & 1) flags |= 0x80;
  if (p[40] & 1) flags |= 0x2;
  if (p[44] & 1) flags |= 0x8;
  *inuFlags = flags;
  uint32_t lat, lon;
  // This flag comes from bit 0 of p[40], the byte that also holds the low digit of the first
  // velocity.
  if (flags & 0x2) {   // no position from the INU: the site's
    lat = setup.ilat;
    lon = setup.ilon;
  } else {
    // Three 7-bit digits, lowest first, fill the top 21 bits of a 32-bit binary angle: p[34] =
    // 0x20 with the others 0 gives 0x40000000, or 90 degrees. The casts keep the shift by 25 out
    // of signed overflow.
    lat = (static_cast<uint32_t>(p[32] & 0x7F) << 11) | (static_cast<uint32_t>(p[33] & 0x7F) << 18) |
          (static_cast<uint32_t>(p[34] & 0x7F) << 25);
    lon = (static_cast<uint32_t>(p[35] & 0x7F) << 11) | (static_cast<uint32_t>(p[36] & 0x7F) << 18) |
          (static_cast<uint32_t>(p[37] & 0x7F) << 25);
  }
  att[ANT_CH_LAT] = fBin32ToDeg180(lat);
  att[ANT_CH_LON] = fBin32ToDeg180(lon);
  int16_t h = static_cast<int16_t>(static_cast<uint16_t>(((p[38] & 0x7F) << 2) | ((p[39] & 0x7F) << 9)));
  // The offset is in hundredths and the packet's height in whole units: an offset of 250 and
  // digits 100 and 0 give 2.5 + 100 = 102.5.
  att[ANT_CH_HEIGHT] = setup.inu_height_offset / 100.0 + h / 4;
}

// One status bit of iStatusBits: a byte (0..2 for S0..S2), its bit and the definition.
struct status_pair {
  int iByte;
  int iBit;
  int32_t iStatusBit;
  kor_status_def ant_manual_setup::*pDef;
};
// S1 bits 1 and 5 and the upper bits of S2 have no row because decodeStatus turns them into
// iPwbwState and iReportModeState.
constexpr status_pair STATUS_PAIRS[] = {
    {0, 6, ANT_ST_LOW_AIRFLOW, &ant_manual_setup::status_low_airflow},
    {0, 5, ANT_ST_LOW_WGP, &ant_manual_setup::status_low_wgp},
    {0, 4, ANT_BIT_SERVO, &ant_manual_setup::status_servo_power},
    {0, 3, ANT_ST_LOCAL, &ant_manual_setup::status_local},
    {0, 2, ANT_ST_INTERLOCK_OPEN, &ant_manual_setup::status_interlock_open},
    {0, 1, ANT_ST_STANDBY, &ant_manual_setup::status_standby},
    {0, 0, ANT_BIT_RADIATE, &ant_manual_setup::status_radiate},
    {1, 6, ANT_ST_SHUTDOWN, &ant_manual_setup::status_shutdown},
    {1, 4, ANT_BIT_TRPOWER, &ant_manual_setup::status_tr_power},
    {1, 3, ANT_ST_TRLOCAL, &ant_manual_setup::status_trlocal},
    {1, 2, ANT_ST_CALIB_AZ, &ant_manual_setup::status_calib_az},
    {1, 0, ANT_ST_MAG_CURRENT, &ant_manual_setup::status_mag_current},
    {2, 3, ANT_ST_CALIB_EL, &ant_manual_setup::status_calib_el},
    {2, 2, ANT_ST_SIGFAULT, &ant_manual_setup::status_sigfault},
    {2, 1, ANT_BIT_SIGGEN, &ant_manual_setup::status_siggen},
    {2, 0, ANT_BIT_SIGCW, &ant_manual_setup::status_sigcw},
};

int bit(uint8_t byte, int n) { return (byte >> n) & 1; }

// Status bytes S0..S3 (S2 and S3 absent in format 3) and the extended status of format 6.
void decodeStatus(ant_status_shm *seg, const uint8_t *p, int format) {
  const ant_manual_setup &setup = seg->ActiveSetup;
  // Position of S0, which follows the angle and rate fields and therefore differs by format.
  int first = format == 1 ? 26 : format == 3 ? 5 : 9;
  bool second = format != 3;
  uint8_t s[4] = {p[first], p[first + 1], second ? p[first + 2] : uint8_t(0), second ? p[first + 3] : uint8_t(0)};

  // Starting from the present word keeps the bits that no row covers. The work is done on a copy
  // and stored once at the end, so half-updated bits never appear in the segment.
  int32_t bits = seg->iStatusBits;
  for (const status_pair &sp : STATUS_PAIRS) {
    // The S2 bits keep their earlier values in format 3, since the zero put in for the absent byte
    // says nothing about them.
    if (sp.iByte == 2 && !second) continue;
    // A status is on when the wire level equals its configured active level: with lhigh 0, a 0 in
    // the packet sets the bit.
    if (bit(s[sp.iByte], sp.iBit) == ((setup.*sp.pDef).lhigh ? 1 : 0)) bits |= sp.iStatusBit;
    else bits &= ~sp.iStatusBit;
  }
  if (format == 3) bits |= ANT_ST_CALIB_EL;   // RCV01 carries no elevation calibration
  // Gives 0 to 3 with S1 bit 1 as the higher digit: bit 1 set and bit 5 clear is 2.
  seg->iPwbwState = static_cast<int16_t>(2 * bit(s[1], 1) + bit(s[1], 5));
  if (second) {
    seg->iReportModeState = s[2] >> 4;
    // The byte counts down from the maximum: isiggen_max 100 and a byte of 30 give a level of 70.
    seg->iSigGenLevel = setup.isiggen_max - s[3];
  }

  if (format == 6) {
    const uint8_t *e = p + 15;
    seg->iPolarState = static_cast<int16_t>(e[3] & 7);
    if (bit(e[3], 3)) bits |= ANT_BIT_POLAR;
    else bits &= ~ANT_BIT_POLAR;
    // The index in x is the index in iExtStatus, so readers depend on this order. Entries 4, 10
    // and 16 join two bits into 0 to 3; the others are 0 or 1.
    int32_t x[17];
    x[0] = bit(e[0], 6);
    x[1] = bit(e[0], 3);
    x[2] = bit(e[2], 6);
    x[3] = bit(e[0], 1);
    x[4] = bit(e[0], 4) + 2 * bit(e[0], 5);
    x[5] = bit(e[0], 2) | bit(e[0], 3);
    x[6] = bit(e[1], 3);
    x[7] = bit(e[1], 2);
    x[8] = bit(e[2], 4);
    x[9] = bit(e[2], 2);
    x[10] = bit(e[1], 0) + 2 * bit(e[1], 1);
    // Differs from entry 5 by the inverted bit 3: with bit 2 clear and bit 3 set, entry 5 is 1 and
    // this one 0.
    x[11] = bit(e[0], 2) | (bit(e[0], 3) ^ 1);
    x[12] = bit(e[0], 0);
    x[13] = bit(e[1], 6);
    x[14] = bit(e[2], 5);
    x[15] = bit(e[2], 3);
    x[16] = bit(e[1], 4) + 2 * bit(e[1], 5);
    memcpy(seg->iExtStatus, x, sizeof x);
  }
  seg->iStatusBits = bits;
}

} // namespace

int logAngles16(uint16_t az, uint16_t el, uint16_t az2, uint16_t el2, uint16_t azShift, uint16_t elShift,
                uint32_t btime, FILE *log) {
  // The null pointer makes anglesCommon derive the rates from the history.
  return anglesCommon(az, el, az2, el2, azShift, elShift, nullptr, btime, log);
}

int logAngles32(uint16_t az, uint16_t el, uint16_t az2, uint16_t el2, uint16_t azShift, uint16_t elShift,
                   float azRate, float elRate, uint32_t btime, FILE *log) {
  float rates[2] = {azRate, elRate};
  return anglesCommon(az, el, az2, el2, azShift, elShift, rates, btime, log);
}

int logAttitude(const double attitude[12], uint32_t btime, FILE *log) {
  ant_status_shm *seg = pAntStatus();
  if (!seg || !lAntAngleMaster()) return 0;
  attitudeJumpCheck(btime, attitude);
  filterAdd(pAntAttitudeFilter(), btime, attitude);
  seg->iInuTimeMs = btime;
  int logging = seg->ActiveSetup.iPacketLogging;
  if (log && (logging == 2 || logging == 3)) logAttitudeLine(log, ' ', btime, attitude);
  return 1;
}

void logAnglePacket(const uint8_t *p, uint32_t btime, int format, int length, FILE *log) {
  ant_status_shm *seg = pAntStatus();
  if (!seg || !p) return;
  // The time and the raw record are passed on for short packets too, and by processes that are not
  // the angle master.
  seg->iPacketTimeMs = btime;
  antPostCommand(ANT_ANGLE_RECORD, p, length, ANT_SEEN_LINK);
  if (length < packetLength(format)) return;   // too short to decode safely

  if (lAntAngleMaster()) {
    // Format 1 has its angles one byte later than the others.
    int a = format == 1 ? 2 : 1;
    double sample[ANT_ANGLE_CHANNELS];
    sample[ANT_CH_AZ] = fBin16ToDeg(angle14(p[a], p[a + 1]));
    sample[ANT_CH_EL] = fBin16ToDeg270(angle14(p[a + 2], p[a + 3]));
    if (format == 1) {
      sample[ANT_CH_AZ_RATE] = rate14(p[16], p[17], false);
      sample[ANT_CH_EL_RATE] = rate14(p[18], p[19], false);
    } else if (format == 3) {
      derivedRates(btime, sample[ANT_CH_AZ], sample[ANT_CH_EL], &sample[ANT_CH_AZ_RATE], &sample[ANT_CH_EL_RATE]);
    } else {
      sample[ANT_CH_AZ_RATE] = rate14(p[5], p[6], false);
      sample[ANT_CH_EL_RATE] = rate14(p[7], p[8], false);
    }
    // Stays zero in formats without an attitude record, and logging 2 and 3 then print these
    // zeros.
    double att[ANT_ATTITUDE_CHANNELS] = {};
    if (format == 1) {
      int16_t inuFlags = 0;
      decodeAttitude(p, seg->ActiveSetup, att, &inuFlags);
      seg->iInuFlags = inuFlags;
      filterAdd(pAntAttitudeFilter(), btime, att);
      seg->iInuTimeMs = btime;
      sample[ANT_CH_AZ2] = fBin16ToDeg(angle14(p[6], p[7]));
      sample[ANT_CH_EL2] = fBin16ToDeg270(angle14(p[8], p[9]));
    } else {
      // The first pair stands in for the second, so the jump check, which looks at the second pair
      // alone, works for all formats.
      sample[ANT_CH_AZ2] = sample[ANT_CH_AZ];
      sample[ANT_CH_EL2] = sample[ANT_CH_EL];
    }
    addAngleSample(seg, btime, sample);

    if (log) {
      switch (seg->ActiveSetup.iPacketLogging) {
      case 1: logAngleLine(log, btime, sample[ANT_CH_AZ], sample[ANT_CH_EL]); break;
      case 2: logAttitudeLine(log, '-', btime, att); break;
      case 3: {
        char stamp[64];
        antLogPrintf(log, "%s BTime:%10u, A:%6.2f, E:%5.2f, H:%6.2f, R:%5.2f, P:%5.2f\n",
                     logStamp('-', stamp, sizeof stamp), btime, sample[ANT_CH_AZ], sample[ANT_CH_EL],
                     att[ANT_CH_HEADING], att[ANT_CH_ROLL], att[ANT_CH_PITCH]);
        break;
      }
      default: break;
      }
    }
  }
  // Status is decoded in every process that gets here, angle master or not.
  decodeStatus(seg, p, format);
}

bool lTimePacketValid(const ant_status_shm *seg) {
  if (!seg) return false;
  // Unsigned subtraction keeps the age right when the millisecond clock wraps.
  uint32_t age = ElapsedMsClamp(GetTimeMs() - seg->iTimeRecvMs);
  return seg->iTimeState == 1 && seg->iTimeError == 0 && seg->iTimeOffsetMs >= -TIME_OFFSET_MAX_MS &&
         seg->iTimeOffsetMs <= TIME_OFFSET_MAX_MS && age <= TIME_PACKET_MAX_AGE_MS;
}
