// SNOISE and the noise records: noise range and PRT, levels loaded by the
// host or from the setup, and the noise sample of 256 pulses x 256 bins.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host_private.h"
#include "noise_levels.h"
#include "tal/angle.h"
#include "tal/timerec.h"
#include "vez/zel8rx.h"
#include "zel8main/acquire.h"
#include "zel8main/host.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"
#include "zel8ts_reader.h"

volatile bool lNoiseSampleRunning;
volatile bool lIqNoiseSample;
volatile bool lIqInNoiseSample;
static int g_samplesInProgress;

constexpr int NOISE_PULSES = 256;
constexpr int NOISE_BINS = 256;

static float fDb(double x) { return x < 1e-15 ? -150.0f : static_cast<float>(10.0 * std::log10(x)); }

// GPARM word 8 bits that tell the host a noise sample failed.
constexpr uint16_t NOISE_FAIL_TRIGGER = 0x1;   // no trigger; receiver not there for the radar
constexpr uint16_t NOISE_FAIL_PULSES = 0x80;   // pulses missing or not the receiver's noise

// A sample that cannot stand: said with the reason, and latched in GPARM
// word 8 so that the host, which reads no log, knows the level it gets is
// not a measurement; the records keep the last good levels.
static void noiseRefused(const char *why, uint16_t bit) {
  char text[200];
  snprintf(text, sizeof text, "Noise sample refused: %s; the last good noise level stays", why);
  tal_report_status(ZEL8_AQ_ERROR, 1, text);
  pZel8Global()->gparmBlock[8] |= bit;
}

void setNoiseFromSetup(const float *levelDbm) {
  zel8Global *g = pZel8Global();
  const zel8NV *nv = &g->zel8NV;
  const float offset = g->fSaturationDBM;
  for (int i = 0; i < nv->nPWidths && i < 16; i++) {
    const float h = levelDbm ? *levelDbm : nv->pwdefs[i].fPriNoiseDbm;
    const float v = levelDbm ? *levelDbm : nv->pwdefs[i].fSecNoiseDbm;
    setNoiseLevels(g->noiseRecords[i], offset, h - offset, v - offset, 0.0f);
  }
}

float fMaxNoiseRangeKm(int pulseWidth) {
  const zel8NV *nv = nvLive();
  const zel8Pwdef *pw = &nv->pwdefs[pulseWidth & 15];
  const double f = fFirstRxSyClkMHz();
  if (!(f > 0) || !(nv->fnoise_prf > 0)) return 10.0f;
  const double e = 0.14989625 / f;   // km per clock
  const double b = iRangeToAqClocks(pw);
  double r = std::min(149896.25 / nv->fnoise_prf, e * 521024.0) - (2.0 * e * b * NOISE_BINS + 10.0);
  r = std::trunc(r);
  return static_cast<float>(r < 10.0 ? 10.0 : r);
}

float fNoiseLogUnits(const noiseRecord *record) {
  const double slope = nvLive()->opprm.iz_slope;
  if (slope == 0) return 224.0f;
  return static_cast<float>(fDb(record->fPowerI + record->fPowerQ) * 4096.0 / slope + 224.0);
}

void computeNoiseLevels(uint32_t s) {
  zel8Global *g = pZel8Global();
  const int rxMode = g->iRxMode;
  const int n = (rxMode >= 1 && rxMode <= 3) ? 2 : 1;
  double sum[2][5] = {};
  zel8PulseHdr *first = nullptr, *last = nullptr;
  for (int p = 0; p < NOISE_PULSES; p++) {
    zel8PulseHdr *h = zm.ts0 && lTsPulseValid(zm.ts0, s + p) ? pTsPulseHdr(zm.ts0, s + p) : nullptr;
    if (!h || h->iVIQPerBin != n) {
      g->gparmBlock[8] |= 0x80;
      return;
    }
    if (h->iNumVecs != NOISE_BINS + 1) {
      g->gparmBlock[8] |= 0x2;
      return;
    }
    if (p == 0) first = h;
    last = h;
    for (int c = 0; c < n; c++) {
      const zel8tsIQ *iq = pTsPulseIQ(zm.ts0, h, c);
      if (!iq) {
        g->gparmBlock[8] |= 0x80;
        return;
      }
      for (int b = 1; b <= NOISE_BINS; b++) {
        const double i = iq[b].fI, q = iq[b].fQ, pw = i * i + q * q;
        sum[c][0] += i;
        sum[c][1] += q;
        sum[c][2] += i * i;
        sum[c][3] += q * q;
        sum[c][4] += pw * pw;
      }
    }
  }
  constexpr double N = NOISE_PULSES * NOISE_BINS;
  // Noise at or above the digitizer's full scale (a power of 1) is no
  // receiver's noise: a test signal, a card set up for something else.
  for (int c = 0; c < n; c++) {
    const double power = (sum[c][2] + sum[c][3]) / N;
    if (power >= 1.0) {
      char why[120];
      snprintf(why, sizeof why, "channel %d measured %.1f dBFS, at or above full scale", c, 10.0 * std::log10(power));
      noiseRefused(why, NOISE_FAIL_PULSES);
      return;
    }
  }
  noiseRecord *pair = g->noiseRecords[g->zel8NV.ipwidth & 15];
  for (int c = 0; c < n; c++) {
    noiseRecord &r = pair[c];
    r.fMeanI = static_cast<float>(sum[c][0] / N);
    r.fMeanQ = static_cast<float>(sum[c][1] / N);
    r.fPowerI = static_cast<float>(sum[c][2] / N);
    r.fPowerQ = static_cast<float>(sum[c][3] / N);
    const double power = static_cast<double>(r.fPowerI) + r.fPowerQ;
    r.fLevelDbm = fDb(power) + g->fSaturationDBM;
    r.fStdvDb = 0.5f * fDb(power > 0 ? (sum[c][4] / N) / (power * power) - 1.0 : 0.0);
  }
  g->iNoiseAz = iBin16Mid(first->iAz, last->iAz);
  g->iNoiseEl = iBin16Mid(first->iEl, last->iEl);
}

// Waits with a yield until done() or the time is up; false on time-out.
template <typename F> static bool lWaitFor(F done, uint32_t limitMs) {
  const uint32_t start = GetTimeMs(nullptr);
  while (!done()) {
    if (ElapsedMsClamp(GetTimeMs(nullptr) - start) > limitMs) return false;
    sched_yield();
  }
  return true;
}

// Why the receivers cannot give a sample now (empty when they can).
static void rxNotReady(char *why, size_t size) {
  why[0] = '\0';
  if (zm.rx[0] && !lRxSetUpForRadar())
    snprintf(why, size, "ZEL8/Rx card %d is not set up for the radar", zm.iRxUnit[0]);
}

void noiseSample() {
  zel8Global *g = pZel8Global();
  zel8NV *nv = &g->zel8NV;
  // Only pulses of receivers set up for the radar, from start to end.
  char why[120];
  rxNotReady(why, sizeof why);
  if (why[0]) {
    noiseRefused(why, NOISE_FAIL_TRIGGER);
    return;
  }
  const uint32_t setups = iRxSetupCount();
  pthread_mutex_lock(&zm.writerMutex);
  if (!zm.lActiveWriter || !zm.ts0) {
    pthread_mutex_unlock(&zm.writerMutex);
    return;
  }
  g_samplesInProgress++;
  pthread_mutex_unlock(&zm.writerMutex);
  lNoiseSampleRunning = true;

  const zel8Pwdef *pw = &nv->pwdefs[nv->ipwidth & 15];
  loadSpacedRangeMask(nv->fnoise_range, pw->fRangeMaskRes, NOISE_BINS);
  const int bank = zm.rx[0] ? iZel8RxCurrentBank(zm.rx[0]) : 0;
  selectPulseBank(4);
  const zel8PulseTaskId savedTask = zm.taskId;
  memset(&zm.taskId, 0, sizeof zm.taskId);
  strcpy(zm.taskId.sTaskName, "__NOISESAMPLE");
  zm.lPulseInfoUpdate = true;

  // The acquisition request serves the sample too (processing is stopped).
  const uint8_t aqReqBefore = zm.aqReq;
  zm.aqReq = 1;
  // Bounded: four times the sample's length at the noise PRF, at least 5 s.
  const double prf = nv->fnoise_prf > 0 ? nv->fnoise_prf : 250.0;
  const uint32_t limitMs = static_cast<uint32_t>(std::max(5000.0, 4.0 * 1000.0 * (NOISE_PULSES + 1) / prf));
  const uint32_t f = iTsNewestSeq(zm.ts0);
  lIqNoiseSample = true;
  bool failed = false;
  const bool done = lWaitFor(
      [&] {
        // A receiver taken over gives no more pulses: refused below.
        if (zm.rx[0] && !lRxSetUpForRadar()) return true;
        if (zm.rx[0] && lZel8RxNoTrigger(zm.rx[0])) {
          failed = true;
          return true;
        }
        const uint32_t newest = iTsNewestSeq(zm.ts0);
        return lTsPulseValid(zm.ts0, newest) && newest - f > static_cast<uint32_t>(NOISE_PULSES);
      },
      limitMs);
  if (!done) failed = true;
  if (failed) g->gparmBlock[8] |= 0x1;
  lIqNoiseSample = false;
  lWaitFor([] { return !lIqInNoiseSample; }, 2000);
  // Acquisition of the sample's pulses ends before the host's bank and mask
  // go back in, so that the next start (a PROC right after) starts afresh
  // from a pulse of the host's mask.
  if (aqReqBefore) zm.aqReq = aqReqBefore;
  else aqRequestStop();
  selectPulseBank(bank);
  loadRangeMaskBits(g->rangeMaskBits);
  zm.taskId = savedTask;
  zm.lPulseInfoUpdate = true;

  if (!failed) {
    rxNotReady(why, sizeof why);
    if (why[0]) noiseRefused(why, NOISE_FAIL_TRIGGER);
    else if (iRxSetupCount() != setups) {
      snprintf(why, sizeof why, "ZEL8/Rx card %d was set up anew during the sample", zm.iRxUnit[0]);
      noiseRefused(why, NOISE_FAIL_PULSES);
    } else {
      computeNoiseLevels(f + 1);
    }
  }

  pthread_mutex_lock(&zm.writerMutex);
  g_samplesInProgress--;
  lNoiseSampleRunning = false;
  pthread_mutex_unlock(&zm.writerMutex);
}

void hostSnoise(uint16_t command) {
  zel8Global *g = pZel8Global();
  zel8NV *nv = &g->zel8NV;
  const uint16_t R = getin(), P = getin();
  if (command & 0x100) {
    const int limit = iRoundHost(fMaxNoiseRangeKm(nv->ipwidth));
    nv->fnoise_range = static_cast<float>(R < limit ? R : limit);
  }
  if ((command & 0x200) && P != 0 && (!(nv->fnoise_prf > 0) || P != iRoundHost(6.0e6 / nv->fnoise_prf))) {
    nv->fnoise_prf = 6.0e6f / P;
    hostCalls.setupTrigTiming();
    lTrigSetupPending = false;
  }
  switch (command >> 10 & 3) {
    case 1: {
      const double s = nv->opprm.iz_slope / 4096.0;
      const uint16_t L = getin();
      const float level = static_cast<float>(s * ((L & 0x3FFF) / 64.0 - 224.0));
      const float dev = static_cast<int16_t>(getin()) * 0.01f;
      const float diff = static_cast<int16_t>(getin()) * 0.01f;
      const uint16_t F = getin();
      setNoiseLevels(g->noiseRecords[nv->ipwidth & 15], g->fSaturationDBM, level, level - diff, dev);
      if (F & 1) g->gparmBlock[8] |= 0x1;
      if (F & 2) g->gparmBlock[8] |= 0x2;
      if (F & 4) g->gparmBlock[8] |= 0x80;
      break;
    }
    case 2: setNoiseFromSetup(nullptr); break;
    default:
      if (lSimulating()) {
        const float level = nv->fnoise_sim;
        setNoiseFromSetup(&level);
      } else {
        noiseSample();
      }
      break;
  }
}
