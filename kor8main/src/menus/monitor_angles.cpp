// The monitor command, the screen loop that all monitors share and the
// angle monitor, from which the operator drives the axes by hand.
#include <cmath>
#include <cstring>
#include <unistd.h>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

// Chooses a monitor from the operator's word and, in the angle monitor, lets the operator drive
// both axes. The shared screen loop calls the hooks given in monitorAngles: one prints a line from
// a copy of the servo state, one reports changes in the shutdown word, and one acts on command
// words. A drive command clears hostControl and fills axisCmd, and the quit hook sets zero drive
// before it restores hostControl. The echo helper here keeps the half-typed command visible behind
// the rewritten status line of each monitor.
int32_t anglePresentation;
int32_t sioPresentation;
uint32_t rawWatchMask;
// Length of the command text last echoed, so that a shorter text can blank out what is left of it.
int16_t monitorEchoLength;

namespace {

// The positions are the case numbers in monitorCommand.
const char *const kMonitorWords[] = {"angles", "sio", "inu", "status", "control", "adc", nullptr};
const char *const kAngleWords[] = {"help", "?",  "quit", ".",   "azd", "ad",    "eld",     "ed", "azt", "at",
                                   "elt",  "et", "azv",  "av",  "elv", "ev",    "azp",     "ap", "elp", "ep",
                                   "alt",  "main", "reset", "shutdown", nullptr};
// Must keep the order of kAngleWords, because the looked-up position is compared with these names.
// Long and short forms sit side by side, and axisCommandWord depends on that grouping.
enum {
  AW_HELP, AW_QUESTION, AW_QUIT, AW_DOT, AW_AZD, AW_AD, AW_ELD, AW_ED, AW_AZT, AW_AT, AW_ELT, AW_ET,
  AW_AZV, AW_AV, AW_ELV, AW_EV, AW_AZP, AW_AP, AW_ELP, AW_EP, AW_ALT, AW_MAIN, AW_RESET, AW_SHUTDOWN,
};

// Indexed by anglePresentation: both axes, azimuth in detail, elevation in detail.
const char *const kAngleHeaders[3] = {
    "AZ-Pos AzTach Az-Vel AzDrv   EL-Pos ElTach El-Vel ElDrv   Time\r\n"
    "------ ------ ------ -----   ------ ------ ------ -----   ----\r\n",
    "AZ-Pos AzTach AzDrv     T-Cal/Vel/Ratio     T-Dot T-Err I-Mom  Time\r\n"
    "------ ------ -----  --------------------  ------ ----- -----  ----\r\n",
    "EL-Pos ElTach ElDrv     T-Cal/Vel/Ratio     T-Dot T-Err I-Mom  Time\r\n"
    "------ ------ -----  --------------------  ------ ----- -----  ----\r\n",
};

const char kAngleHelp[] =
    "\r\nAngle Monitor Commands:\r\n"
    "   azd / eld <#>  Set AZ/EL drive (D-Units)\r\n"
    "   azp / elp  #   Set AZ/EL position (degrees)\r\n"
    "   azt / elt <#>  Set AZ/EL velocity (Tach-Units)\r\n"
    "   azv / elv <#>  Set AZ/EL velocity (deg/sec)\r\n"
    "         Alt      Switch among alternate presentations\r\n"
    "        Main      Back to primary presentation\r\n"
    "       Reset <#>  Reset from Shutdown (Unsafe sec)\r\n"
    "           .      Reprint header labels\r\n\n";

double azDegrees(uint16_t a) { return a * 360.0 / 65536.0; }
// Folds the circle so that it runs from -90 up to just under 270 degrees. For 65354, adding 16384
// and wrapping gives 16202, and taking 16384 off gives -182, shown as -1.00.
double elDegrees(uint16_t a) { return ((a + 16384) % 65536 - 16384) * 360.0 / 65536.0; }

double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Shutdown announcements of one cycle; prev is the word of the previous one.
void announceShutdowns(uint32_t *prev) {
  FILE *out = ttyOut();
  const uint32_t cur = getShutdownWord();
  uint32_t show = 0;
  // When some bits clear but others remain, the remaining ones are announced again; otherwise only
  // new bits are. Going from 3 to 1 shows bit 0, going from 1 to 3 shows bit 1.
  if (cur != 0 && (*prev & ~cur) != 0) show = cur;
  else show = cur & ~*prev;
  if (show) {
    for (int bit = 0; bit < 32; bit++) {
      if (!(show >> bit & 1)) continue;
      char name[20];
      shutdownBitName(bit, name);
      fprintf(out, "\r\nShutdown: %.20s", name);
    }
    fputs("\r\n", out);
  } else if (cur == 0 && *prev != 0) {
    // Reported only when the last bit has cleared, not when one of several has.
    fputs("\r\nReset from shutdown state\r\n", out);
  }
  *prev = cur;
}

void angleStatusLine(const servoState *s) {
  FILE *out = ttyOut();
  // Seconds within a ten-second cycle, so the column stays narrow and starts again from 0.00.
  const double time = (uMsecClock() % 10000) / 1000.0;
  if (anglePresentation == 0) {
    for (int k = 0; k < 2; k++) {
      const servoAxis &a = s->axis[k];
      const uint16_t angle = static_cast<uint16_t>(a.antennaAngle);
      fprintf(out, "%6.2f", k == 0 ? azDegrees(angle) : elDegrees(angle));
      // Tachometer and drive use 20.48 counts per unit, so 2048 counts read as 100.0.
      fprintf(out, "%7.1f%7.2f%6.1f", a.filteredTach / 20.48, a.velocity * 360.0 / 65536.0, a.drive / 20.48);
      fputs("   ", out);
    }
    fprintf(out, "%4.2f ", time);
    return;
  }
  const int k = anglePresentation == 1 ? 0 : 1;
  const servoAxis &a = s->axis[k];
  const uint16_t angle = static_cast<uint16_t>(a.antennaAngle);
  fprintf(out, "%6.2f", k == 0 ? azDegrees(angle) : elDegrees(angle));
  fprintf(out, "%7.1f%6.1f", a.filteredTach / 20.48, a.drive / 20.48);
  fputs("  ", out);
  const double tcal = a.watch.tachAverage / 20.48;
  const double vel = a.watch.angleTravel * 360.0 / 65536.0;
  fprintf(out, "%6.2f%7.2f", tcal, vel);
  // The ratio is shown only when both averages are large enough; this also keeps a travel near
  // zero out of the divisor.
  if (std::fabs(tcal) > 3 && std::fabs(vel) > 1) fprintf(out, "%7.3f", tcal / vel * servoCoef[k].tachScale);
  else fputs("  ---  ", out);
  int32_t rate = 0;
  const int32_t inertia = iTachCalRatio(&a, &servoCoef[k], &rate);
  fprintf(out, " %7.2f%6.1f", rate / 20971.52, a.watch.modelError / 20.48);
  // The limit of 10485 is about 0.5 in the units printed just before. An inertia of 256 reads as
  // 1.00.
  if (inertia > 0 && (rate > 10485 || rate < -10485)) fprintf(out, "%6.2f", inertia / 256.0);
  else fputs("  --- ", out);
  fprintf(out, "  %4.2f ", time);
}

// Runs one axis command word of the angle monitor; false when refused.
bool axisCommandWord(int word) {
  // Tests ranges of the enum, each covering the long and the short form of an elevation word. What
  // remains is azimuth.
  const int axis = (word >= AW_ELD && word <= AW_ED) || (word >= AW_ELT && word <= AW_ET) ||
                           (word >= AW_ELV && word <= AW_EV) || (word >= AW_ELP && word <= AW_EP)
                       ? SERVO_EL
                       : SERVO_AZ;
  axisCommand &cmd = axisCmd[axis];
  bool found = false;
  switch (word) {
  case AW_AZD: case AW_AD: case AW_ELD: case AW_ED: {
    const double v = clampTo(fNextNumber(0), -100, 100);
    hostControl = 0;
    // Adding 0.5 before floor rounds to the nearest count, for negative values too: 50 becomes
    // 1024 and -100 becomes -2048.
    cmd.driveLevel = static_cast<int16_t>(std::floor(v * 20.48 + 0.5));
    cmd.mode = 4;
    return true;
  }
  case AW_AZT: case AW_AT: case AW_ELT: case AW_ET: {
    const double v = clampTo(fNextNumber(0), -100, 100);
    hostControl = 0;
    cmd.velLevel = static_cast<int16_t>(std::floor(v * 20.48 + 0.5));
    cmd.mode = 1;
    return true;
  }
  case AW_AZV: case AW_AV: case AW_ELV: case AW_EV: {
    // The limit keeps the result well inside 16 bits: 90 deg/sec is 16384 counts, while 180 would
    // already be 32768.
    const double v = clampTo(fNextNumber(0), -90, 90);
    hostControl = 0;
    cmd.velocity = static_cast<int16_t>(std::floor(v * 65536.0 / 360.0 + 0.5));
    cmd.mode = 2;
    return true;
  }
  default: {
    const double v = clampTo(fNextNumber(0, &found), -360, 360);
    // A position needs a number, since zero is itself a valid target. Refusing before hostControl
    // is touched leaves the present control as it was.
    if (!found) return false;
    hostControl = 0;
    // Goes through a signed integer because converting a negative double straight to unsigned is
    // undefined. -90 becomes -16384 and wraps to 49152, the same angle; 360 wraps to 0.
    cmd.target = static_cast<uint16_t>(static_cast<int32_t>(std::floor(v * 65536.0 / 360.0 + 0.5)));
    cmd.mode = 3;
    return true;
  }
  }
}

bool localMode() { return (statusFinal[KOR8_SLOCAL_BYTE] & 1) != 0; }

// This unit is bit 0 or bit 1 of hostActiveUnit, depending on ldkor_unit_a. With DKOR not in use
// the answer is false.
bool dkorInactive() {
  if (!kor8Live.ldkor_inuse) return false;
  const uint8_t me = kor8Live.ldkor_unit_a ? 1 : 2;
  return (hostActiveUnit & me) == 0;
}

} // namespace

// With false it discards the typed line and its parse position; with true it redraws the line
// after the status text.
void monitorEchoLine(bool show) {
  FILE *out = ttyOut();
  if (!show) {
    tokenPos = ttyLine;
    ttyLine[0] = 0;
    monitorEchoLength = 0;
    return;
  }
  const int n = static_cast<int>(strlen(ttyLine));
  fputs(ttyLine, out);
  // If five characters were shown and three remain, two blanks erase the rest and two backspaces
  // return the cursor to the end of the text.
  for (int i = n; i < monitorEchoLength; i++) fputc(' ', out);
  for (int i = n; i < monitorEchoLength; i++) fputc('\b', out);
  monitorEchoLength = static_cast<int16_t>(n);
}

// The shutdown word of the previous status line, for the announcements.
static uint32_t prevShutdown;

static void angleHeader(FILE *out) { fputs(kAngleHeaders[anglePresentation], out); }
static void angleHelp(FILE *out) { fputs(kAngleHelp, out); }
static void angleLine(FILE *) {
  static servoState snap;
  memcpy(&snap, &servo, sizeof snap);
  angleStatusLine(&snap);
}
static void angleAnnouncements(FILE *) { announceShutdowns(&prevShutdown); }

// Leaving the screen stops both axes and gives control back to the host.
static void angleQuit() {
  // Mode 4 is the drive mode that "azd" and "eld" use, so a level of zero takes the drive off. The
  // level is cleared before the mode selects it.
  for (int k = 0; k < 2; k++) {
    axisCmd[k].driveLevel = 0;
    axisCmd[k].velocity = 0;
    axisCmd[k].mode = 4;
  }
  hostControl = 1;
}

static bool angleCommand(FILE *out, int w) {
  if (w >= AW_AZD && w <= AW_EP) {
    // The command has already been stored when a warning prints; the warning does not withdraw it.
    if (axisCommandWord(w)) {
      fputs("\n", out);
      if (localMode()) fputs("\rWarning: Commands are ineffective in LOCAL mode.\n", out);
      else if (dkorInactive()) fputs("\rWarning: Commands are ineffective in DKOR Inactive mode.\n", out);
    } else {
      fputc('\a', out);
    }
  } else if (w == AW_ALT || w == AW_MAIN) {
    // "alt" steps 0, 1, 2 and back to 0. The result indexes kAngleHeaders, so it must stay below
    // 3.
    anglePresentation = w == AW_MAIN ? 0 : (anglePresentation + 1) % 3;
    fputs("\r\n\n", out);
    return true;
  } else if (w == AW_RESET) {
    const double s = clampTo(fNextNumber(0.5), 0, 10);
    // Converts seconds to milliseconds: the default of 0.5 gives 500, the upper limit of 10 gives
    // 10000.
    resetShutdown(static_cast<uint32_t>(std::floor(s * 1000.0 + 0.5)));
    fputs("\n", out);
  } else if (w == AW_SHUTDOWN) {
    // Rounds to a whole number; 1 sets bit 30, 2 sets bit 31 and other numbers set nothing.
    const double v = std::floor(fNextNumber(1) + 0.5);
    if (v == 1) iSetShutdownBit(1u << 30);
    else if (v == 2) iSetShutdownBit(1u << 31);
    fputs("\n", out);
  } else {
    fputc('\a', out);
  }
  return false;
}

void monitorAngles() {
  // Starting from zero makes shutdown bits that are already set appear as new in the first cycle.
  prevShutdown = 0;
  const monitorScreen m = {kAngleWords, angleHeader, angleLine, angleAnnouncements,
                           angleHelp,   angleCommand, angleQuit, false};
  runMonitorScreen(m);
}

void monitorCommand() {
  char word[40];
  iNextWord(word, sizeof word);
  // An empty word selects the angle monitor; an unknown word gives a negative number and the list
  // of choices.
  int w = word[0] ? iKeywordLookup(kMonitorWords, word) : 0;
  switch (w) {
  case 0: monitorAngles(); break;
  case 1: monitorSerialIO(); break;
  case 2: monitorINU(); break;
  case 3: monitorStatusInputs(); break;
  case 4: monitorControlBits(); break;
  case 5: monitorAnalogInputs(); break;
  default:
    if (w < 0) fputs("Please choose: Angles, INU, SIO, Status, Control, or ADC.\a\r\n", ttyOut());
    else fputs("That monitor is not available\r\n", ttyOut());
    break;
  }
}
