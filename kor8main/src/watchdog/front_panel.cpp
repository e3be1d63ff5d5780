// The front panel: two lines of 20 characters on the first KX-44 card's
// LCD.  Each line shows one of 19 templates; the status line gives way to
// the rotating names of active shutdown bits or to the reset hold-off left.
// The number texts write their digits leftwards into a field ending at a
// given position and never touch the field left of the number.
#include <cstring>

#include "kor8main/kor8main.h"
#include "tal/angle.h"

namespace {

// The text lives on between passes: templates rewrite it only when a redraw is due, while the
// shutdown or hold-off text is laid over one line on each pass. Once that condition ends, the
// overlay stays visible until the next redraw.
char fpLines[41];  // line 1, line 2, terminator
uint32_t lastRedrawMs;
bool drawNow = true;
// Bit whose name is on show; the search for the next name starts just above it.
int faultBit;
uint32_t faultChosenMs;
int spinner;
int frame;

const char kSpinner[4] = {7, '|', '/', '-'};
const char *const kFrames[6] = {">----<", "->--<-", "--><--", "--<>--", "-<-->-", "<---->"};

void put(char *line, int at, const char *text) {
  for (int i = 0; text[i] && at + i < 20; i++) line[at + i] = text[i];
}

// Digits of |v| ending at end, then '-' left of them when v < 0.
void signedDigits(char *field, int32_t v, int end, int minDigits, int maxDigits) {
  // Widening to 64 bits before the negation keeps INT32_MIN defined; its magnitude fits the
  // unsigned type.
  const uint32_t m = v < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(v)) : static_cast<uint32_t>(v);
  const int left = digitsText(field, m, end, minDigits, maxDigits, 10);
  if (v < 0) field[left - 1] = '-';
}

// Hundredths: digits end at end - 1, then the last two move right and '.'
// takes end - 2.  Tenths: digits end at end - 2, the last moves to end - 1,
// '.' takes end - 2 and end gets a blank.
void degreeText(char *field, int32_t v, int end, bool hundredths) {
  if (hundredths) {
    // At least three digits, so that a zero stands before the point: with end 5, v = -5 gives
    // "-005" in columns 1 to 4 and then "-0.05" in 1 to 5. The moves below must run from the
    // right, as each overwrites the source of the one before.
    signedDigits(field, v, end - 1, 3, 6);
    field[end] = field[end - 1];
    field[end - 1] = field[end - 2];
    field[end - 2] = '.';
  } else {
    // Two digits at least, so 5 reads "0.5". The point lands in the same column as with
    // hundredths, so switching the resolution does not shift it.
    signedDigits(field, v, end - 2, 2, 6);
    field[end] = ' ';
    field[end - 1] = field[end - 2];
    field[end - 2] = '.';
  }
}

bool hostControlPossible() {
  return kor8Live.lsio_control_okay && kor8Live.isio_rcvfmt != 0 && hostControl && ratesReady;
}

void statusText(char *line) {
  // The byte that watchdog.cpp calls S_AUTOCAL. While it is set, "LockCal" replaces both the
  // OK/Local and the Lockout text; only the missing INU data of a stabilized system ranks higher.
  const bool autoCal = statusFinal[89] & 1;
  if (kor8Live.lstabilized && inuRecord.lNoData) put(line, 0, "Status:No INU");
  else if (hostControlPossible() && !autoCal) put(line, 0, (statusFinal[KOR8_SLOCAL_BYTE] & 1) ? "Status:Local" : "Status:OK");
  else put(line, 0, autoCal ? "Status:LockCal" : "Status:Lockout");
}

void commandText(char *line, int axis) {
  const axisCommand &c = axisCmd[axis];
  const bool el = axis == SERVO_EL;
  const int end = el ? 19 : 5, letter = el ? 13 : 7;
  const bool hundredths = el ? kor8Live.lfpd_elv100 : kor8Live.lfpd_azv100;
  switch (c.mode) {
  case 0: put(line, el ? 15 : 1, "-Off-"); break;
  case 1:
    // Scales by 625/128 into hundredths; adding 64, half the divisor, rounds to nearest. A level
    // of 1024 gives 5000, shown as "50.00".
    fixed2Text(line, (c.velLevel * 625 + 64) >> 7, 6, end);
    line[letter] = 'T';
    break;
  case 2:
    // Velocities use the 16-bit angle scale, 32768 for 180 degrees: the 2184 that the azimuth
    // index search commands reads 12.0.
    signedAngleText(line, static_cast<uint16_t>(c.velocity), end, hundredths);
    line[letter] = 'V';
    break;
  case 4:
    fixed2Text(line, (c.driveLevel * 625 + 64) >> 7, 6, end);
    line[letter] = 'D';
    break;
  default:
    if (el) elevationText(line, c.target, end, kor8Live.lfpd_elp100);
    else angleText360(line, c.target, end, kor8Live.lfpd_azp100);
    line[letter] = 'P';
    break;
  }
}

void positions(char *line, int16_t az, int16_t el) {
  angleText360(line, static_cast<uint16_t>(az), 5, kor8Live.lfpd_azp100);
  elevationText(line, static_cast<uint16_t>(el), 19, kor8Live.lfpd_elp100);
}

void velocities(char *line, int16_t az, int16_t el) {
  signedAngleText(line, static_cast<uint16_t>(az), 5, kor8Live.lfpd_azv100);
  signedAngleText(line, static_cast<uint16_t>(el), 19, kor8Live.lfpd_elv100);
}

void dkorStatusText(char *line, int at, bool disabled, bool okay, int state) {
  put(line, at, disabled ? "Di" : "En");
  put(line, at + 6, okay ? "Ok" : "Er");
  put(line, at + 12, state == 1 ? "Wm" : state == 2 ? "On" : "--");
}

// The order of the tests is the rank: a failure hides a finished calibration, which in turn hides
// the index byte.
const char *encoderState(int failed, int cal, int index) {
  if (statusFinal[failed] & 1) return "Fail";
  if (statusFinal[cal] & 1) return "Ok";
  if (statusFinal[index] & 1) return "Prox";
  return "Indx";
}

} // namespace

// Returns the position of the leftmost digit, which signedDigits needs to place the sign. Zero
// still yields one digit. A value longer than maxDigits loses its high digits without notice: 1234
// with a maximum of 3 writes "234".
int digitsText(char *field, uint32_t value, int end, int minDigits, int maxDigits, int base) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (base < 2 || base > 16) base = 10;
  int pos = end, count = 0;
  do {
    field[pos--] = kDigits[value % static_cast<uint32_t>(base)];
    value /= static_cast<uint32_t>(base);
    count++;
  } while (count < maxDigits && (value != 0 || count < minDigits));
  return pos + 1;
}

// Any other character counts as 0, so a caller that must tell "0" from bad input has to check
// beforehand.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

void angleText360(char *field, uint16_t a, int end, bool hundredths) {
  int32_t v;
  // In hundredths the largest angle, 65535, rounds to 35999, so no wrap is needed. In tenths 65527
  // is the first to round to 3600, hence the cut above 65526 that shows 0.0 instead of 360.0.
  if (hundredths) v = static_cast<int32_t>((static_cast<uint32_t>(a) * 18000u + 16384u) >> 15);
  else v = a > 65526 ? 0 : static_cast<int32_t>((static_cast<uint32_t>(a) * 1800u + 16384u) >> 15);
  degreeText(field, v, end, hundredths);
}

void signedAngleText(char *field, uint16_t a, int end, bool hundredths) {
  const int32_t s = static_cast<int16_t>(a);
  const int32_t v = (s * (hundredths ? 18000 : 1800) + 16384) >> 15;
  degreeText(field, v, end, hundredths);
}

void elevationText(char *field, uint16_t a, int end, bool hundredths) {
  // Adding a quarter turn before scaling and taking 90 degrees off afterwards moves the jump away
  // from 180: readings run from -90 up to 270. 0xF000 becomes 12288, then 675 - 900 = -225, shown
  // as -22.5.
  const uint32_t u = static_cast<uint16_t>(a + 16384);
  const int32_t v = hundredths ? static_cast<int32_t>((u * 18000u + 16384u) >> 15) - 9000
                               : static_cast<int32_t>((u * 1800u + 16384u) >> 15) - 900;
  degreeText(field, v, end, hundredths);
}

// The width covers digits and point but not a minus sign, which takes one more column on the left.
void fixed1Text(char *field, int32_t value, int width, int end) {
  signedDigits(field, value, end - 1, 2, width - 1);
  field[end] = field[end - 1];
  field[end - 1] = '.';
}

void fixed2Text(char *field, int32_t value, int width, int end) {
  signedDigits(field, value, end - 1, 3, width - 1);
  field[end] = field[end - 1];
  field[end - 1] = field[end - 2];
  field[end - 2] = '.';
}

void latLonText(uint32_t angle, char *field, char degree) {
  // Degrees in units of 2^-20: a full turn of 2^32 becomes 2^23 * 45 = 360 * 2^20, which still
  // fits 32 bits.
  const uint32_t scaled = (angle >> 9) * 45u;
  // 873 is just under a twentieth of a minute in these units, so the degree steps up exactly where
  // the minutes would round to 60.0. From 0xFFFFDA00 on that step would give 360, so 0 is shown.
  const uint32_t degrees = angle >= 0xFFFFDA00u ? 0 : (scaled + 873u) >> 20;
  digitsText(field, degrees, 2, 1, 3, 10);
  field[3] = degree;
  // Stays blank only below ten minutes; otherwise the tens digit of the minutes overwrites it.
  field[4] = ' ';
  uint32_t tenths = static_cast<uint32_t>(((static_cast<uint64_t>(scaled & 0xFFFFFu) * 600u) + (1u << 19)) >> 20);
  // The degrees above have already taken this carry.
  if (tenths == 600) tenths = 0;
  fixed1Text(field, static_cast<int32_t>(tenths), 4, 7);
}

void frontPanelClear() {
  memset(fpLines, ' ', 40);
  fpLines[40] = '\0';
  lastRedrawMs = 0;
  drawNow = true;
  faultBit = 0;
  faultChosenMs = 0;
  spinner = 0;
  frame = 0;
}

// Expects a word with at least one bit set. Each name gets a turn of about a second, 750 ms of
// text and then blanks, and a bit that clears gives up its turn at once.
void frontPanelFaultText(uint32_t word, char *line) {
  const uint32_t now = uMsecClock();
  if (now - faultChosenMs > 1000 || !(word & (1u << faultBit))) {
    // Starts at the next higher bit, wraps past 31 and ends on the current bit, so a single active
    // bit is found again. With bits 1 and 4 set and 4 on show, the next is 1.
    for (int i = 1; i <= 32; i++) {
      const int b = (faultBit + i) & 31;
      if (word & (1u << b)) {
        faultBit = b;
        break;
      }
    }
    faultChosenMs = now;
  }
  if (now - faultChosenMs < 750) shutdownBitName(faultBit, line);
  else memset(line, ' ', 20);
}

// Blanks the line first, so the cases place only their own texts and an unknown number gives an
// empty line. Templates 3 and 14 advance their animation per call, not by time.
void frontPanelTemplate(char *line, int t) {
  memset(line, ' ', 20);
  const servoAxis &az = servo.axis[SERVO_AZ], &el = servo.axis[SERVO_EL];
  switch (t) {
  case 0:
    put(line, 0, "--AZ--        --EL--");
    if (kor8Live.ldkor_inuse && kor8Live.cdkor_nameCh != ' ') {
      line[9] = '[';
      line[10] = static_cast<char>(kor8Live.cdkor_nameCh);
      line[11] = ']';
    }
    break;
  case 1: put(line, 8, "Earth"); positions(line, az.servoAngle, el.servoAngle); break;
  case 2: put(line, 9, "Pos"); positions(line, az.servoAngle, el.servoAngle); break;
  case 3:
    put(line, 8, "AZ/EL");
    // Takes the place of the slash in "AZ/EL".
    line[10] = kSpinner[spinner];
    spinner = (spinner + 1) & 3;
    positions(line, az.servoAngle, el.servoAngle);
    break;
  case 4: put(line, 9, "Ped"); positions(line, az.antennaAngle, el.antennaAngle); break;
  case 5: put(line, 8, "Ped.V"); velocities(line, az.velocity, el.velocity); break;
  case 6: put(line, 8, "Geo.V"); velocities(line, az.smoothedVelocity, el.smoothedVelocity); break;
  case 7: put(line, 9, "Vel"); velocities(line, az.smoothedVelocity, el.smoothedVelocity); break;
  case 8:
    put(line, 9, "Cmd");
    commandText(line, SERVO_AZ);
    commandText(line, SERVO_EL);
    break;
  case 9:
    put(line, 0, "Rad:-- T/R:-- Srv:--");
    if (statusFinal[48] & 1) put(line, 4, "On");
    if (statusFinal[51] & 1) put(line, 11, "On");
    if (statusFinal[49] & 1) put(line, 18, "On");
    break;
  case 10:
    if (inuRecord.lNoData) {
      put(line, 0, "**No INU HRP Data** ");
    } else {
      // Heading 0..360, roll and pitch within +-180, in tenths.
      int32_t h = static_cast<int32_t>((static_cast<uint32_t>(inuRecord.heading) * 1800u + 16384u) >> 15);
      if (h >= 3600) h = 0;
      fixed1Text(line, h, 5, 4);
      line[5] = 'H';
      // Columns 6 and 13 are left free for the minus signs of roll and pitch.
      fixed1Text(line, (static_cast<int16_t>(inuRecord.roll) * 1800 + 16384) >> 15, 5, 11);
      line[12] = 'R';
      fixed1Text(line, (static_cast<int16_t>(inuRecord.pitch) * 1800 + 16384) >> 15, 5, 18);
      line[19] = 'P';
    }
    break;
  case 11:
    if (inuRecord.lNoData) {
      put(line, 0, "***No INU LL Data***");
    } else {
      const int32_t lon = static_cast<int32_t>(inuRecord.longitude), lat = static_cast<int32_t>(inuRecord.latitude);
      // The 64-bit negation lets the most negative longitude come out as 180 degrees.
      latLonText(static_cast<uint32_t>(lon < 0 ? -static_cast<int64_t>(lon) : lon), line, static_cast<char>(223));
      line[8] = lon > 0 ? 'E' : 'W';
      latLonText(static_cast<uint32_t>(lat < 0 ? -static_cast<int64_t>(lat) : lat), line + 11, static_cast<char>(223));
      line[19] = lat > 0 ? 'N' : 'S';
    }
    break;
  case 12:
    if (inuRecord.lNoData) {
      put(line, 0, "**No INU Time Data**");
    } else {
      char text[64];
      sFormatYmdsHms(&inuRecord.inuTime, text);
      put(line, 0, text);
    }
    break;
  case 13: statusText(line); break;
  case 14:
    statusText(line);
    // "Status:Lockout", the longest status text, ends in column 13, so the frame fits behind it.
    put(line, 14, kFrames[frame]);
    frame = (frame + 1) % 6;
    break;
  case 16:
    for (int b = 15, pos = 1; b >= 0; b--) {
      line[pos] = ((virtualBits[b >> 3] >> (b & 7)) & 1) ? '1' : '0';
      // Skips a column after every fourth bit, giving groups at columns 1, 6, 11 and 16.
      pos += (b & 3) == 0 ? 2 : 1;
    }
    break;
  case 17: {
    // With ldkor_unit_a set, the controlFinal values stand left of the slashes and the statusFinal
    // values right; otherwise the sides swap.
    const int k = kor8Live.ldkor_unit_a ? 3 : 0;
    if (hostActiveUnit == 1) line[19] = 'A';
    else if (hostActiveUnit == 2) line[19] = 'B';
    else if (hostActiveUnit == 3) put(line, 18, "Au");
    dkorStatusText(line, 3 - k, controlFinal[41] & 1, controlFinal[44] & 1, dkorStateWords[0]);
    if (statusFinal[71] & 1) {
      dkorStatusText(line, k, statusFinal[72] & 1, statusFinal[75] & 1, dkorStateWords[1]);
    } else {
      put(line, k, "??");
      put(line, k + 6, "??");
      put(line, k + 12, "??");
    }
    line[2] = line[8] = line[14] = '/';
    break;
  }
  case 18:
    put(line, 0, "Encdr A:     E:     ");
    put(line, 8, encoderState(85, 84, 83));
    put(line, 15, encoderState(88, 87, 86));
    break;
  default: break;
  }
}

void frontPanelUpdate() {
  Kx44Unit *card = kx44Card[0];
  // A skipped pass changes no state, so a redraw that is due waits for a later pass.
  if (!card || iKx44LcdFifoSpace(card) <= 50) return;
  const uint32_t now = uMsecClock();
  if (drawNow || now - lastRedrawMs >= kor8Live.ifpd_redrawms) {
    frontPanelTemplate(fpLines, kor8Live.ifpd_template[0]);
    frontPanelTemplate(fpLines + 20, kor8Live.ifpd_template[1]);
    lastRedrawMs = now;
    drawNow = false;
  }
  const int t1 = kor8Live.ifpd_template[0];
  char *status = (t1 == 13 || t1 == 14) ? fpLines : fpLines + 20;
  const uint32_t word = getShutdownWord();
  if (word != 0) {
    frontPanelFaultText(word, status);
  } else if (uint32_t left = uResetHoldoffLeft()) {
    // Exactly 20 characters without the terminator, so the overlay replaces the whole line and
    // nothing beyond it.
    memcpy(status, "Status:Unsafe       ", 20);
    fixed1Text(status, static_cast<int32_t>(left / 100), 4, 16);
  }
  fpLines[40] = '\0';
  Kx44LcdWrite(card, 1, false, fpLines);
}
