// Simulated pulses from host words: one pulse command word with its sample
// words becomes a pulse header and (I,Q) vectors in the live stream, built as
// the acquisition would build them.
#include <cmath>
#include <cstring>
#include <ctime>

#include "datatypes.h"
#include "tal/timerec.h"
#include "vez/zel8rx.h"
#include "zel8_global.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"
#include "zel8ts_reader.h"

namespace {
struct {
  uint16_t iPrevPhase;
  uint32_t iSimTime;       // running simulated clock time, clock counts
} simState;

// PRT (clock counts) after entry index of a bank of the first Rx card.
uint32_t iBankPrtCounts(int bank, int index, float clockMHz) {
  if (!zm.rx[0] || index < 0) return 0;
  zel8RxPulse p = pZel8RxGetPulse(zm.rx[0], bank, index);
  return uint32_t(std::floor(double(clockMHz) * p.fPrtUs + 0.5));
}
} // namespace

void readSimPulseWords(int kind, uint16_t (*next)(), simPulseWords *w) {
  const int sent = next();
  const int n = sent > SIM_MAX_SAMPLES ? SIM_MAX_SAMPLES : sent;
  w->iPhase = next();
  w->iAmpCentiDb = int16_t(next());
  next();
  const int format = nvLive()->lIQPackHiSNR ? 1 : 0;
  // Samples beyond the limit are read and dropped, so that the words after
  // them are not taken for commands.
  for (int i = 0; i < sent; i++) {
    zel8tsIQ v;
    if (kind == 1) {   // not used, I, Q, not used; I and Q scaled by 2^-11
      next();
      int16_t iw = int16_t(next()), qw = int16_t(next());
      next();
      v = zel8tsIQ{iw / 2048.0f, qw / 2048.0f};
    } else {
      uint16_t iw = next(), qw = next();
      v = zel8tsIQ{fUnpackFloat16One(iw, format), fUnpackFloat16One(qw, format)};
    }
    if (i < n) w->host[i] = v;
  }
  w->nSamples = n;
  if (n <= 0) {   // one zero sample
    w->nSamples = 1;
    w->host[0] = zel8tsIQ{0, 0};
  }
}

void fillSimPulseChannel(const simPulseWords *w, zel8PulseHdr *hdr, zel8tsIQ *samples, int channel,
                         uint16_t prevPhase) {
  const double amp = std::pow(10.0, w->iAmpCentiDb * 0.0005);
  const double phi = w->iPhase * (2 * M_PI / 65536.0);
  hdr->RX[channel].fBurstMag = float(amp);
  hdr->RX[channel].iBurstArg = uint16_t(prevPhase - w->iPhase);
  samples[0] = zel8tsIQ{float(amp * std::cos(phi)), float(amp * std::sin(phi))};
  for (int i = 1; i < hdr->iNumVecs; i++) samples[i] = w->host[(i - 1) % w->nSamples];
}

void simulatePulseFromHost(int prtBins, int kind, bool low, int pulseIndex) {
  static simPulseWords words;                   // HostCmds thread only
  static zel8tsIQ samples[ZEL8_MAX_PULSE_VECS];
  const zel8Global *g = zg();
  const int channels = (g->iRxMode >= 1 && g->iRxMode <= 3) ? 2 : 1;
  readSimPulseWords(kind, getin, &words);
  const uint16_t phase = words.iPhase;

  if (!zm.ts0 || !writerHold()) return;   // not the writer: the words are consumed only
  int bins = g->iAcquiredBins;
  if (bins < 0) bins = 0;
  if (bins > ZEL8_MAX_PULSE_VECS - 1) bins = ZEL8_MAX_PULSE_VECS - 1;
  zel8PulseHdr hdr{};
  if (iTsAllocPulseIQ(zm.ts0, &hdr, channels, bins + 1) != TAL_SUCCESS) {
    writerRelease();
    return;
  }
  const float clock = fFirstRxSyClkMHz();
  const int bank = low ? 2 : 0;
  timeval now{};
  const uint32_t nowMs = GetTimeMs(&now);   // the pulse time and the angles' time are one
  hdr.iTimeUTC = uint32_t(now.tv_sec);
  hdr.iMSecUTC = uint16_t(now.tv_usec / 1000);
  hdr.iTgBank = uint8_t(bank);
  hdr.iTgWave = uint16_t(pulseIndex);
  hdr.iTxPhase = phase;
  int nVecs = (bins < prtBins ? bins : prtBins) + 1;
  if (nVecs < 1) nVecs = 1;
  if (nVecs > hdr.iMaxVecs) nVecs = hdr.iMaxVecs;
  hdr.iNumVecs = int16_t(nVecs);
  hdr.iPrevPRT = iBankPrtCounts(bank, pulseIndex - 1, clock);
  hdr.iNextPRT = iBankPrtCounts(bank, pulseIndex, clock);
  hdr.iSysTime = simState.iSimTime;
  if (modeHooks.onAnglesAtTime) modeHooks.onAnglesAtTime(&hdr.iAz, &hdr.iEl, nowMs);
  uint16_t perm[4];
  getUiqPermWords(perm);
  hdr.uiqPerm[0] = uint32_t(perm[0]) | uint32_t(perm[1]) << 16;
  hdr.uiqPerm[1] = uint32_t(perm[2]) | uint32_t(perm[3]) << 16;

  // History for the per-pulse hooks: this pulse, then the 7 newest published.
  zel8PulseHdr *history[8] = {&hdr};
  const uint32_t newest = iTsNewestSeq(zm.ts0);
  for (int k = 1; k < 8; k++) history[k] = pTsPulseHdr(zm.ts0, newest - uint32_t(k - 1));

  for (int c = 0; c < channels; c++) {
    fillSimPulseChannel(&words, &hdr, samples, c, simState.iPrevPhase);
    if (modeHooks.onPulseCorrect) modeHooks.onPulseCorrect(history, samples, c, c);
    if (lTargetSimActive()) {
      if (modeHooks.onPulseSimulate)
        modeHooks.onPulseSimulate(history, samples, c, c);
      else
        simulateTargets(history, samples, c, c);
    }
    iTsPutPulseIQ(zm.ts0, &hdr, c, samples, nVecs);
  }
  iTsPutPulseHdr(zm.ts0, &hdr);
  writerRelease();
  simState.iPrevPhase = phase;
  simState.iSimTime += hdr.iNextPRT;
}
