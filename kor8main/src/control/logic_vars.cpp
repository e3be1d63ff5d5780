// Computed logic variables: the 16 timers (driven by equations, counting
// logic ticks), the 16 ADC compares (a sum of filtered analog inputs against
// a threshold) and the 16 antenna compares (an axis angle or velocity
// against a test value); the summation text and the equation editor's help
// with its sorted, column-wrapped name listing.
#include <strings.h>

#include <cstring>

#include "kor8main/kor8main.h"
#include "tal/dirlist.h"

// Computes the timer, ADC and antenna results and prints the variable names for the equation help.
// For timers, timerVarInput takes a new input and loads the count, while timerVarsUpdate moves all
// counts on by one tick; they share timerCounts, timerInputs and timerOutputs and must agree on
// each mode number. adcVarsUpdate and antVarsUpdate keep no state between calls and work from the
// live settings. The listing functions share columnCounter, which carries the line position from
// one name to the next.
uint32_t timerCounts[16];

namespace {

int columnCounter = 80;

// Timer period and TRUE time of timer n in logic ticks.
uint32_t periodOf(int n) { return timerPeriodTicks[n]; }

} // namespace

// Reacts to an edge or a level, depending on the mode, and can switch the output at once without
// waiting for the next tick.
void timerVarInput(int n, uint8_t v) {
  uint32_t &count = timerCounts[n];
  uint8_t &out = timerOutputs[n];
  const uint8_t last = timerInputs[n];
  const uint32_t p = periodOf(n);
  const bool rising = v && !last;
  switch (kor8Live.itimer_var_modes[n]) {
  case 0:
    // Every rising edge reloads the count, even during a pulse. With p of 3 the output drops on
    // the third update after the last edge.
    if (rising) {
      count = p;
      out = 1;
    }
    break;
  case 1:
    // An edge during the pulse is ignored, so the pulse keeps its length.
    if (rising && !out) {
      count = p;
      out = 1;
    }
    break;
  // Only the stored level counts in this mode; timerVarsUpdate does the work.
  case 2: break;
  case 3:
    if (!v) {
      // The extra tick covers the update that follows the last false input. With p of 3 and one
      // update per input, 4 falls to 3 there, and the output rises on the third update after it.
      count = p + 1;
      out = 0;
    }
    break;
  case 4:
    if (v) {
      // The mirror of mode 3: the extra tick is used up by the update after the last true input,
      // so the output outlasts the input by p ticks.
      count = p + 1;
      out = 1;
    }
    break;
  case 5:
    // A rising edge only restarts the phase; the clock runs on whatever the input level is.
    if (rising) {
      count = 0;
      out = 1;
    }
    break;
  case 6:
    if (v != last) {
      count = p;
      out = 1;
    }
    break;
  case 7:
    // Comparing with the output rather than the last input means a change that came during the
    // hold time is still taken up later, if the input keeps that level.
    if (v != out && count == 0) {
      count = p;
      out = v;
    }
    break;
  default: out = 0; break;
  }
  // Stored last because the edge tests above need the previous input.
  timerInputs[n] = v;
}

void timerVarsUpdate() {
  for (int n = 0; n < 16; n++) {
    uint32_t &count = timerCounts[n];
    uint8_t &out = timerOutputs[n];
    const uint32_t p = periodOf(n);
    // The count is unsigned, so stepping below zero would wrap to a huge value.
    auto down = [&] {
      if (count > 0) count--;
    };
    switch (kor8Live.itimer_var_modes[n]) {
    case 0: case 1: case 4: case 6:
      down();
      out = count > 0;
      break;
    case 2:
      // The count climbs on true ticks and falls on false ones, and the output switches only at
      // the ends, p and 0. Short glitches move the count but not the output.
      if (timerInputs[n]) {
        if (count < p) count++;
        if (count == p) out = 1;
      } else {
        down();
        if (count == 0) out = 0;
      }
      break;
    case 3:
      down();
      out = count == 0;
      break;
    case 5:
      // With a period of 10 and a high time of 4, counts 0 to 3 are true and 4 to 9 are false.
      count++;
      if (count >= p) count = 0;
      out = count < timerHighTicks[n];
      break;
    case 7: down(); break;
    default:
      count = 0;
      out = 0;
      break;
    }
  }
}

void adcVarsUpdate() {
  for (int n = 0; n < 16; n++) {
    const kor8_adcvar &a = kor8Live.adcvars[n];
    if (!a.linuse) {
      adcCompareResults[n] = 0;
      continue;
    }
    float sum = 0;
    // Codes 0 to 9 add a channel, 10 to 19 subtract channel code - 10, and higher codes are
    // skipped: 2, 13, 20 means A2 - A3.
    for (uint8_t code : a.iSumChans) {
      if (code < 10) sum += adcVolts[code];
      else if (code < 20) sum -= adcVolts[code - 10];
    }
    adcCompareResults[n] = sum > a.fCmpVolts;
  }
}

void antVarsUpdate() {
  for (int n = 0; n < 16; n++) {
    const kor8_antvar &v = kor8Live.antvars[n];
    if (!v.lInuse) {
      antCompareResults[n] = 0;
      continue;
    }
    const int axis = v.lAzimuth ? SERVO_AZ : SERVO_EL;
    const servoAxis &a = servo.axis[axis];
    const axisCommand &c = axisCmd[axis];
    int16_t value;
    if (v.lDesired) {
      if (!v.lVelocity) value = static_cast<int16_t>(c.target);
      else value = v.lPedestal ? c.stabVelDemand : c.velDemand;
    } else if (v.lPedestal) {
      value = v.lVelocity ? a.velocity : a.antennaAngle;
    } else {
      value = v.lVelocity ? a.smoothedVelocity : a.servoAngle;
    }
    // Both tests are strict, so an equal value gives false. The comparison is on signed 16-bit
    // numbers, so angles order from -180 up to just below 180 degrees and do not wrap.
    antCompareResults[n] = v.lCompareGT ? value > v.iTestValue : value < v.iTestValue;
  }
}

// Writes codes 2 and 13 as "A2-A3". The result lives in a static buffer that the next call
// overwrites.
const char *sAdcSumText(const kor8_adcvar *a) {
  static char text[32];
  text[0] = '\0';
  size_t len = 0;
  for (uint8_t code : a->iSumChans) {
    if (code >= 20) continue;
    const char *sign = code >= 10 ? "-" : (len == 0 ? "" : "+");
    len += static_cast<size_t>(snprintf(text + len, sizeof text - len, "%sA%d", sign, code % 10));
  }
  if (len == 0) strcpy(text, "0");
  return text;
}

// 80 is past the limit of 78, so the first name put starts a new line.
void boolVarColumnStart() { columnCounter = 80; }

void boolVarColumnPut(const char *name) {
  const int n = static_cast<int>(strlen(name));
  if (columnCounter + n > 78) {
    fputs("\r\n ", ttyOut());
    columnCounter = 4;
  }
  fprintf(ttyOut(), "  %s", name);
  columnCounter += n + 2;
}

// Sorts without storage by scanning the whole table for the smallest name above the previous one,
// ignoring case. Start with ""; null means the end. Names that are equal but for case are returned
// once.
const char *sBoolVarNextSorted(const char *previous, const char *const *table) {
  const char *best = nullptr;
  for (int i = 0; table[i]; i++) {
    const char *name = table[i];
    if (!name[0]) continue;
    // boolEqnHelp prints these two groups as ranges instead.
    if (lWildcardMatch("cUseSect?", name) || lWildcardMatch("cSigGen?", name)) continue;
    if (strcasecmp(name, previous) <= 0) continue;
    if (!best || strcasecmp(name, best) < 0) best = name;
  }
  return best;
}

void boolEqnHelp(int flags) {
  FILE *out = ttyOut();
  if (flags & 1)
    fputs("Subcommands\r\n"
          "  Delete - Delete the current equation\r\n"
          "  Insert - Insert free slot before current equation\r\n"
          "    Pack - Pack equations to consolidate free slots\r\n"
          "       # - Add supplementary text to comment an equation\r\n"
          "       ! - Negate logic sense of an equation\r\n"
          "       / - Enable/Disable an equation\r\n"
          "    ?<v> - Additional help\r\n",
          out);
  if (flags & 2) {
    fputs("Control Variable Names\r\n----------------------", out);
    boolVarColumnStart();
    // Starting at slot 112 leaves out the c and v names, which are added below as ranges; 320 does
    // the same for the s names.
    for (const char *n = sBoolVarNextSorted("", controlNames + 112); n; n = sBoolVarNextSorted(n, controlNames + 112))
      boolVarColumnPut(n);
    boolVarColumnPut("cSigGen[0:7]");
    boolVarColumnPut("cUseSect[1:8]");
    char word[24];
    snprintf(word, sizeof word, "v[0:%d]", 31);
    boolVarColumnPut(word);
    snprintf(word, sizeof word, "c[0:%d]", 79);
    boolVarColumnPut(word);
    fputs("\r\n\n", out);
    fputs("Status Variable Names\r\n---------------------", out);
    boolVarColumnStart();
    for (const char *n = sBoolVarNextSorted("", statusNames + 320); n; n = sBoolVarNextSorted(n, statusNames + 320))
      boolVarColumnPut(n);
    snprintf(word, sizeof word, "s[0:%d]", 319);
    boolVarColumnPut(word);
    boolVarColumnPut("true");
    boolVarColumnPut("false");
    ttyNewLine();
  }
  if (flags != 0) ttyNewLine();
}
