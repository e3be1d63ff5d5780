// Pulse-width record checks: bring each record's impulse length, filter
// window, range-mask spacing and the PRT quantum into what the receiver can
// do, with a WARNING line per change; and the spacing/clock conversions.
#include <cmath>
#include <cstring>

#include "tal/numeric.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_fir.h"
#include "zel8main/menus.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

// Without a receiver the figures are those of the newer card at the setup's clock.
int rxModeInForce() { return zg() ? zg()->iRxMode : 0; }

// A null stream makes the checks silent; the corrections to the records are made all the same.
void put(FILE *stream, const char *text) {
  if (stream) std::fputs(text, stream);
}

} // namespace

int iMaxImpulseTaps(const zel8Pwdef *pw) {
  if (zm.rx[0]) return iZel8RxMaxTaps(zm.rx[0], pw->fRangeMaskRes);
  return ZEL8RX_NEW_TAPS_PER_DECIMATION *
         iZel8RxSpacingToDecimationFor(true, rxModeInForce(), nvLive()->fSyClk, pw->fRangeMaskRes);
}

int iRangeToAqClocks(const zel8Pwdef *pw) {
  if (zm.rx[0]) return iZel8RxSpacingToDecimation(zm.rx[0], pw->fRangeMaskRes);
  return iZel8RxSpacingToDecimationFor(true, rxModeInForce(), nvLive()->fSyClk, pw->fRangeMaskRes);
}

float fAqClocksToRange(const zel8Pwdef *pw) {
  if (zm.rx[0]) return fZel8RxMinSpacing(zm.rx[0], pw->implength);
  return fZel8RxMinSpacingFor(true, rxModeInForce(), nvLive()->fSyClk, pw->implength);
}

// The order matters: the minimum of 6 comes before the limit to the impulse length, so a 4-tap
// response gets a 4-tap window. The start is then pulled back to fit: 40 taps with start 30 and
// length 20 give start 20.
void clampFirWindow(zel8Pwdef *pw) {
  if (pw->ibfelength < 6) pw->ibfelength = 6;
  if (pw->ibfelength > pw->implength) pw->ibfelength = pw->implength;
  if (pw->ibfestart > pw->implength - pw->ibfelength) pw->ibfestart = pw->implength - pw->ibfelength;
  if (pw->ibfestart < 0) pw->ibfestart = 0;
}

bool lFirWindowFull(const zel8Pwdef *pw) { return pw->ibfestart == 0 && pw->ibfelength == pw->implength; }

// Returns true when the record was changed. Wave type 0 is only ever shortened; other types take
// the tap count from iOddTapCount, and the pulse length then follows it. The warnings end without
// a line break, which the caller adds.
bool lCheckImpulseLength(FILE *stream, zel8Pwdef *pw) {
  char line[160];
  int taps = iMaxImpulseTaps(pw);
  if (pw->txSpecs.iWaveType == 0) {
    if (pw->implength <= taps) return false;
    std::snprintf(line, sizeof line, "WARNING: Rx impulse response shortened from %d to %d taps", pw->implength,
                  taps);
    put(stream, line);
    pw->implength = taps;
    clampFirWindow(pw);
    return true;
  }
  float r = zm.rx[0] ? fZel8RxSampleRate(zm.rx[0]) : nvLive()->fSyClk;
  int odd = iOddTapCount(pw, r, taps);
  bool changed = false;
  const char *sep = "";
  if (odd != pw->implength) {
    std::snprintf(line, sizeof line, "WARNING: Rx impulse response changed from %d to %d taps", pw->implength, odd);
    put(stream, line);
    // The window is opened to the whole new response, so no part of the old window can lie outside
    // it.
    pw->implength = pw->ibfelength = odd;
    pw->ibfestart = 0;
    sep = "\r\n";
    changed = true;
  }
  // Compared in whole samples, so a difference too small to alter the tap count leaves the pulse
  // length alone. At 36 MHz, 1.00 usec is 36 samples; with 37 taps it becomes 1.03 usec.
  if (r > 0 && odd != static_cast<int>(std::floor(pw->txSpecs.fPulseLenUSec * r + 0.5))) {
    float len = odd / r;
    std::snprintf(line, sizeof line, "%sWARNING: Tx pulselength changed from %.2fusec to %.2fusec", sep,
                  pw->txSpecs.fPulseLenUSec, len);
    put(stream, line);
    pw->txSpecs.fPulseLenUSec = len;
    changed = true;
  }
  return changed;
}

bool lCheckRangeSpacing(FILE *stream, zel8Pwdef *pw) {
  float m = fAqClocksToRange(pw);
  // The spacing is only ever raised, to the least one allowed for the impulse length now in the
  // record.
  if (!(pw->fRangeMaskRes < m)) return false;
  char line[160];
  std::snprintf(line, sizeof line, "WARNING: Range mask spacing changed from %.3f to %.3f meters", pw->fRangeMaskRes,
                m);
  put(stream, line);
  pw->fRangeMaskRes = m;
  return true;
}

bool lCheckAllPwSettings(FILE *stream, zel8Pwdef *pwdefs) {
  int n = nvLive()->nPWidths;
  if (n > 16) n = 16;
  bool any = false;
  char line[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(line, sizeof line, " (PW:%d)\r\n", i);
    // The impulse check goes first because it may change the length from which the spacing check
    // derives its minimum. The suffix printed after each one completes its warning line.
    if (lCheckImpulseLength(stream, &pwdefs[i])) {
      put(stream, line);
      any = true;
    }
    if (lCheckRangeSpacing(stream, &pwdefs[i])) {
      put(stream, line);
      any = true;
    }
  }
  return any;
}

bool lCheckQuantizedPrt(FILE *stream) {
  zel8NV *nv = nvLive();
  int n = 0;
  for (const zel8TxChanSetup &c : nv->txChans)
    if (c.iMode == 2) ++n;
  if (n == 0) return false;
  double aq = zm.rx[0] ? fZel8RxAqClkMHz(zm.rx[0]) : nv->fSyClk;
  if (!(aq > 0)) return false;
  // The transmit clock is shared among the n channels in mode 2 before it is related to the
  // receiver's clock. The sign of the result is dropped, and zero leaves the setup as it is.
  int q = std::abs(iFindIntegerMultiple((nv->fTxClk / n) / aq, 512));
  if (q <= 0) return false;
  // Already in force, so a repeated check neither warns nor reports a change. Otherwise the live
  // setup itself is altered, not a copy.
  if (q == nv->iPrtQuantMpy && nv->iPrtQuantOff == 0) return false;
  nv->iPrtQuantMpy = q;
  nv->iPrtQuantOff = 0;
  char line[120];
  std::snprintf(line, sizeof line, "WARNING: Quantized PRT changed to ((%d x AQ) + %d) clocks\r\n", q, 0);
  put(stream, line);
  return true;
}

// Flags 5 give "Pattern/Memory". The buffer must hold at least 22 characters, for all three names,
// two slashes and the NUL.
char *printTrigWarnings(int flags, char *buffer) {
  static const char *const names[3] = {"Pattern", "Period", "Memory"};
  buffer[0] = '\0';
  for (int b = 0; b < 3; ++b) {
    if (!(flags & (1 << b))) continue;
    if (buffer[0]) std::strcat(buffer, "/");
    std::strcat(buffer, names[b]);
  }
  return buffer;
}
