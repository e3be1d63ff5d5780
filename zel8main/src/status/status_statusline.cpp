// Front-panel text lines of the major modes: line 0 the antenna angles,
// line 1 the mode, pulses per ray, PRF and unfolding factor, fitted to 20
// characters.
#include <cmath>
#include <cstring>

#include "major_mode_name.h"
#include "status_private.h"
#include "tal/angle.h"
#include "tal/dsp_setup.h"
#include "tal/timerec.h"
#include "vez/zel8rx.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/modes.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

int gSpinner = 0;
// PRF measurement from the receiver's pulse count.
bool gMeasuring = false;
// Pulse count and time at the start of the present measuring interval; they mean something only
// while gMeasuring is set.
int32_t gRefCount = 0;
uint32_t gRefMs = 0;
int gLastPrf = 0;

int limitInt(int x, int lo, int hi) { return x < lo ? lo : (x > hi ? hi : x); }

int angleLine(char *buffer) {
  static const char spin[4] = {7, '|', '/', '-'};
  if (!modeHooks.onAnglesAtTime) {
    std::strcpy(buffer, " AZ/EL Unavailable");
    return static_cast<int>(std::strlen(buffer));
  }
  uint16_t az = 0, el = 0;
  modeHooks.onAnglesAtTime(&az, &el, GetTimeMs());
  const zel8NV &nv = *nvLive();
  // The digits are kept to what fits the 20 characters of the panel.
  int da = limitInt(nv.iFPDDeciDigitsAZ, 0, 3);
  int de = limitInt(nv.iFPDDeciDigitsEL, 0, 3);
  char c = spin[gSpinner++ % 4];
  // The trailing blanks matter: even the narrowest number, 4 characters, is followed by 5 of them,
  // so the text passes column 8 and no NUL is left in front of the part written there next.
  std::snprintf(buffer, 16, "%*.*f     ", da + 4, da, static_cast<double>(fBin16ToDeg(az)));
  std::snprintf(buffer + 8, 24, "AZ%cEL %*.*f", c, de + 4, de, static_cast<double>(fBin16ToDeg270(el)));
  return static_cast<int>(std::strlen(buffer));
}

int modeLine(char *buffer) {
  const zel8Global *g = zg();
  char name[16];
  sMajorModeName(name, static_cast<int16_t>(g->iMajorMode), pDspManualSetup()->sUserPModeNames);
  int samples = limitInt(g->zel8NV.opprm.isamp, 1, 3072);
  int factor = limitInt(g->iUnfoldCode + 1, 1, 4);
  bool sim = lSimulating();
  char prf[16];
  sPrfStatusText(prf);
  const char mark = static_cast<char>(226);
  char text[64];
  if (sim) std::snprintf(text, sizeof text, "%s %d%c (Sim) x%d", name, samples, mark, factor);
  else std::snprintf(text, sizeof text, "%s %d%c %sHz x%d", name, samples, mark, prf, factor);
  // The full form is measured first, and its length then picks the layout that brings the line to
  // 20 characters; exactly 20 stays as it is.
  int len = static_cast<int>(std::strlen(text));
  if (len < 20) {
    // The width is what is missing, and a blank printed in that width fills it: 17 characters get
    // 3 more, which pushes the PRF and factor to the right edge.
    int w = 20 - len;
    if (sim) std::snprintf(text, sizeof text, "%s %d%c %*c(Sim) x%d", name, samples, mark, w, ' ', factor);
    else std::snprintf(text, sizeof text, "%s %d%c %*c%sHz x%d", name, samples, mark, w, ' ', prf, factor);
  } else if (len == 21) {
    if (sim) std::snprintf(text, sizeof text, "%s %d (Sim) x%d", name, samples, factor);
    else std::snprintf(text, sizeof text, "%s %d %sHz x%d", name, samples, prf, factor);
  } else if (len == 22) {
    if (sim) std::snprintf(text, sizeof text, "%s %d (Sim)x%d", name, samples, factor);
    else std::snprintf(text, sizeof text, "%s %d %sH x%d", name, samples, prf, factor);
  } else if (len == 23) {
    if (sim) std::snprintf(text, sizeof text, "%s %d Sim x%d", name, samples, factor);
    else std::snprintf(text, sizeof text, "%s %d %s x%d", name, samples, prf, factor);
  } else if (len >= 24) {
    // The tightest layout saves 4 characters, so the mode name gives up the rest: a length of 26
    // cuts two letters, while 24 cuts none.
    int keep = static_cast<int>(std::strlen(name)) + 24 - len;
    if (keep < 0) keep = 0;
    name[keep] = '\0';
    if (sim) std::snprintf(text, sizeof text, "%s %d (S)x%d", name, samples, factor);
    else std::snprintf(text, sizeof text, "%s %d %sx%d", name, samples, prf, factor);
  }
  std::strcpy(buffer, text);
  return static_cast<int>(std::strlen(buffer));
}

} // namespace

// Keeps its measurement in file-level state between calls, so under an external trigger the value
// improves only when it is called repeatedly. The buffer needs 16 characters.
const char *sPrfStatusText(char *out) {
  int prf;
  Zel8RxUnit *rx = zm.rx[0];
  if (!lExtTrigActive()) {
    prf = static_cast<int>(std::floor(fPrfInUse() + 0.5));
    // The next switch to an external trigger then starts from a fresh reference count.
    gMeasuring = false;
  } else if (!rx || lZel8RxNoTrigger(rx)) {
    prf = -1;
  } else {
    uint32_t now = GetTimeMs();
    int32_t count = iZel8RxPulseCount(rx);
    if (!gMeasuring) {
      gMeasuring = true;
      gRefCount = count;
      gRefMs = now;
    } else {
      uint32_t elapsed = ElapsedMsClamp(now - gRefMs);
      // A new value is taken only after more than a second, and the last one is shown until then:
      // 1500 pulses in 1200 ms give 1250.
      if (elapsed > 1000) {
        gLastPrf = static_cast<int>(std::floor((count - gRefCount) * 1000.0 / elapsed + 0.5));
        gRefCount = count;
        gRefMs = now;
      }
    }
    prf = gLastPrf;
  }
  // The no-trigger mark is tested first, as -1 would otherwise count as below 50 and show "MIN".
  if (prf == -1) std::strcpy(out, "---");
  else if (prf < 50) std::strcpy(out, "MIN");
  else if (prf > 20000) std::strcpy(out, "MAX");
  else std::snprintf(out, 16, "%d", prf);
  return out;
}

// Other line numbers leave the buffer untouched and just return the number.
int statusLineHook(char *buffer, int line) {
  if (line == 0) return angleLine(buffer);
  if (line == 1) return modeLine(buffer);
  return line;
}
