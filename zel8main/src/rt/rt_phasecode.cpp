// Transmit phase codes and PRT sequences: the phase sequence of the set-up
// (or the host's table), its combination with a PRT pattern into at most
// 1,024 pulses, the batch and sector-trigger sequences, and the per-CPI check
// that the measured burst phases follow the 32-step code.
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "noise_levels.h"
#include "zel8main/acquire.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"
#include "zel8main/zel8main.h"

// Builds arrays of pulse entries, each with a PRT, a transmit phase and polarization and flag
// bits, and checks received burst phases against the code. iBuildPulseSequence is the common
// builder: it asks iMakePhaseSequence for phases and repeats them against a PRT list, while the
// default and batch functions choose that list. The sector generator produces one bank per call
// through the PRT hook and keeps its place in seqState, so steps must start at 0 and go up in
// order. lPhaseCodeCheck stands apart and works on the pulses of a finished CPI.
volatile int32_t sectorTrigWord = 0;

// Keeps the top bits of a 16-bit angle, where 65536 is a full turn. With bits = 3 the mask is
// 0xE000, which leaves eight phases 45 degrees apart.
static uint16_t iPhaseMask(int bits) {
  if (bits < 1) bits = 1;
  if (bits > 8) bits = 8;
  return uint16_t(0xFFFFu << (16 - bits));
}

// Any angle is first wrapped to 0..1 turn, so -90 gives 0.75 and then 0xC000. Rounding just below
// a full turn can reach 65536, which the final mask brings back to 0.
static uint16_t iBinaryAngle(double degrees) {
  double t = std::fmod(degrees / 360.0, 1.0);
  if (t < 0) t += 1;
  return uint16_t(uint32_t(std::floor(t * 65536.0 + 0.5)) & 0xFFFF);
}

void makeRandomPhases(uint16_t *phases, int bits, int count) {
  const uint16_t mask = iPhaseMask(bits);
  for (int i = 0; i < count; i++) phases[i] = iBinaryAngle(drand48() * 360.0) & mask;
}

// Returns the length really written, which may differ from count; callers must repeat the sequence
// by that length.
int iMakePhaseSequence(uint16_t *phases, int type, uint16_t idle, int bits, int count) {
  const uint16_t mask = iPhaseMask(bits);
  const zel8Global *g = zg();
  // A host table overrides the type and the count, but its phases are still cut to the phase
  // shifter's bits.
  if (g->nPhaseCodes > 0) {
    int n = g->nPhaseCodes > PSEQ_MAX ? PSEQ_MAX : g->nPhaseCodes;
    for (int i = 0; i < n; i++) phases[i] = g->phaseCodeTable[i] & mask;
    return n;
  }
  int n = count;
  // Alternating polarization needs an even length, so that the repeat starts again on the first
  // polarization: 25 becomes 26.
  if (polarizationCode() == 2 && (n & 1)) n++;
  if (n < 1) n = 1;
  if (n > PSEQ_MAX) n = PSEQ_MAX;
  if (type == 1) {
    makeRandomPhases(phases, bits, n);
    return n;
  }
  // The length is fixed at 32 because the sum over k < 32 is 10416, a multiple of 16, so the code
  // closes on itself without a jump.
  if (type == 3) {   // phase i = (sum of k^2 for k < i) mod 16, in 22.5 degree steps
    uint32_t s = 0;
    for (int i = 0; i < 32; i++) {
      phases[i] = uint16_t(((s & 0xF) << 12) & mask);
      s += uint32_t(i * i);
    }
    return 32;
  }
  for (int i = 0; i < n; i++) phases[i] = idle & mask;
  return n;
}

int iBuildPulseSequence(pulseSeqEntry *out, const prtList *prts, int count) {
  static thread_local uint16_t phases[PSEQ_MAX];
  const zel8NV *nv = nvLive();
  int nPh = nv->lphcode_inuse
                ? iMakePhaseSequence(phases, nv->iphcode_seq, iBinaryAngle(nv->fphcode_idle), int(nv->iphcode_nbits), count)
                : iMakePhaseSequence(phases, 0, 0, 8, count);
  int nPrt = prts->nPrts < 1 ? 1 : (prts->nPrts > 64 ? 64 : prts->nPrts);
  // The least common multiple lets both patterns end together: 32 phases with 3 PRTs give 96
  // entries. Above PSEQ_MAX the sequence is cut, and the patterns then no longer wrap at its end.
  long n = std::lcm(long(nPh), long(nPrt));
  if (n <= 0) n = 1;
  if (n > PSEQ_MAX) n = PSEQ_MAX;
  const int pol = polarizationCode();
  for (int i = 0; i < n; i++) {
    pulseSeqEntry &e = out[i];
    e.fPrtUSec = prts->nPrts > 0 ? prts->fPrts[i % nPrt] : 0.0f;
    e.iTxPhase = phases[i % nPh];
    // In alternating mode the switch changes on every pulse, and just the odd entry of each pair
    // carries PSEQ_NORMAL.
    if (pol == 2) {
      bool odd = i & 1;
      e.iPolSwitch = odd ? 0xFF : 0x00;
      e.iFlags = odd ? PSEQ_NORMAL : 0;
    } else {
      e.iPolSwitch = pol == 1 ? 0xFF : 0x00;
      e.iFlags = PSEQ_NORMAL;
    }
  }
  return int(n);
}

static prtList singlePrt(float prfHz) {
  prtList l{};
  l.nPrts = 1;
  l.fPrts[0] = prfHz > 0 ? 1.0e6f / prfHz : 0.0f;
  return l;
}

// A host PRT list takes precedence over prfHz until clearPrtSequence empties it.
int defaultPrtSequence(pulseSeqEntry *out, float prfHz, const zel8Pwdef *) {
  const zel8Global *g = zg();
  prtList l;
  if (g->nPrtList > 0) {
    l.nPrts = g->nPrtList > 64 ? 64 : g->nPrtList;
    for (int i = 0; i < l.nPrts; i++) l.fPrts[i] = g->fPrtList[i];
  } else {
    l = singlePrt(prfHz);
  }
  return iBuildPulseSequence(out, &l, nvLive()->opprm.isamp);
}

int batchPrtSequence(pulseSeqEntry *out, float prfHz, const zel8Pwdef *) {
  prtList low = singlePrt(fBatchLowPrf(prfHz)), high = singlePrt(prfHz);
  int b = iBuildPulseSequence(out, &low, iBatchSamples());
  // The two parts share the 1,024 entries.
  if (b >= PSEQ_MAX) return b;
  // The high-PRF part is built in its own buffer because the builder may write up to PSEQ_MAX
  // entries, more than remain in out after the low part. With b = 16, at most 1008 are copied.
  static thread_local pulseSeqEntry tail[PSEQ_MAX];
  int c = iBuildPulseSequence(tail, &high, nvLive()->opprm.isamp);
  if (c > PSEQ_MAX - b) c = PSEQ_MAX - b;
  for (int i = 0; i < c; i++) out[b + i] = tail[i];
  // Marks the first high-PRF pulse, the boundary between the two parts.
  if (c > 0 && (zg()->iUnfoldCode != 0 || lAngleSyncOn())) out[b].iFlags |= PSEQ_FIRST_DOPPLER;
  return b + c;
}

void clearPrtSequence() { zg()->nPrtList = 0; }

// ---------------------------------------------------------------------------
// Sequence generators of the trigger-sequence hook.

namespace {
using seqGenerator = int (*)(pulseSeqEntry *, zel8RxTrigger *, int *, int, const zel8Pwdef *);
const seqGenerator sectorGenerators[] = {iSectorSequenceStep};
// Progress kept between calls: the generator in use, the step at which it began and the sector it
// has reached.
struct {
  int iCurrent;
  int iBegin;
  int iSector;
} seqState;

int iRunSequenceGenerators(const seqGenerator *gens, int nGens, pulseSeqEntry *out, zel8RxTrigger *tmpl, int *bank,
                           int step, const zel8Pwdef *pw) {
  if (step == 0) {
    seqState.iCurrent = 0;
    seqState.iBegin = 0;
    *bank = -1;
  }
  int result = 0;
  while (result == 0 && seqState.iCurrent < nGens) {
    // Each generator sees steps counted from its own start. When it returns 0, the next one is
    // tried at the same step and sees 0, its signal to reset; a final 0 means that all are
    // exhausted.
    result = gens[seqState.iCurrent](out, tmpl, bank, step - seqState.iBegin, pw);
    if (result == 0) {
      seqState.iCurrent++;
      seqState.iBegin = step;
      *bank = -1;
    }
  }
  return result;
}
} // namespace

int sectorTrigSequence(pulseSeqEntry *out, zel8RxTrigger *tmpl, int *bank, int step, const zel8Pwdef *pw) {
  return iRunSequenceGenerators(sectorGenerators, 1, out, tmpl, bank, step, pw);
}

// Each sector in use takes two steps, first at its own PRF and then at that PRF times the dual-PRF
// factor. Sector 3 therefore fills banks 12 and 13. Returns 0 once no sector is left.
int iSectorSequenceStep(pulseSeqEntry *out, zel8RxTrigger *, int *bank, int a, const zel8Pwdef *pw) {
  if (a == 0) seqState.iSector = 0;
  const zel8Global *g = zg();
  while (seqState.iSector < 8 && !g->prfSectors[seqState.iSector].lInUse) seqState.iSector++;
  if (seqState.iSector >= 8) return 0;
  const int s = seqState.iSector;
  float prf = g->prfSectors[s].fPrfHz;
  if (pw && prf > pw->fmaxprf) {
    prf = pw->fmaxprf;
    iTrigWarnFlags = iTrigWarnFlags | 2;   // Period
  }
  if (a & 1) prf *= fDualPrfRatioFactor(g->iUnfoldCode);
  auto hook = modeHooks.onPrtSequence ? modeHooks.onPrtSequence : defaultPrtSequence;
  int result = hook(out, prf, pw);
  *bank = 6 + 2 * s + (a & 1);
  sectorTrigWord = sectorTrigWord | 1;
  // The sector moves on after the odd step, so both banks of a pair come from the same sector.
  if (a & 1) seqState.iSector++;
  return result;
}

// ---------------------------------------------------------------------------
// Per-CPI phase-code check: the DFT of the conjugated burst phasors shows
// eight equal lines, and the line phases step by every odd code once.

bool lPhaseCodeCheck(void *resultArg, cpiDescriptor *cpi, zel8PulseHdr **hdrs) {
  phaseCodeResult *result = resultArg ? static_cast<phaseCodeResult *>(resultArg) : &pZel8Global()->phaseCode;
  // Other phase sequences, or fewer than 8 pulses, leave n at 0 and count as a pass. The length
  // must be a multiple of 8 for the lines to fall on whole bins: 67 pulses use 64, with lines at
  // bins 0, 8, 16 up to 56.
  int n = nvLive()->iphcode_seq == 3 ? (cpi->nPulses & ~7) : 0;
  if (n > PSEQ_MAX) n = PSEQ_MAX;
  bool fail = false;
  if (n > 0) {
    static thread_local Ipp32fc x[PSEQ_MAX], X[PSEQ_MAX];
    for (int i = 0; i < n; i++) {
      double phi = hdrs[i]->RX[0].iBurstArg * (2 * M_PI / 65536.0);
      x[i] = Ipp32fc{float(std::cos(-phi)), float(std::sin(-phi))};
    }
    IppsDFTSpec_C_32fc *spec = nullptr;
    if (ippsDFTInitAlloc_C_32fc(&spec, n, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone) != ippStsNoErr) {
      result->lError = 1;
      return true;
    }
    int bufSize = 0;
    ippsDFTGetBufSize_C_32fc(spec, &bufSize);
    uint8_t *buf = bufSize > 0 ? static_cast<uint8_t *>(malloc(size_t(bufSize))) : nullptr;
    ippsDFTFwd_CToC_32fc(x, X, spec, buf);
    free(buf);
    ippsDFTFree_C_32fc(spec);

    double M[8], P[8];
    for (int k = 0; k < 8; k++) {
      const Ipp32fc &v = X[k * n / 8];
      M[k] = std::hypot(v.re, v.im);
      // Line phase in units of 22.5 degrees. The added half turn cancels in the differences below.
      P[k] = (std::atan2(v.im, v.re) + M_PI) * 8 / M_PI;
    }
    for (int k = 0; k < 8; k++)
      if (std::fabs(M[k] - M[0]) > 0.2 * M[0]) fail = true;
    const int steps[2] = {1, 3};
    // The lines are walked with strides 1 and 3 modulo 8. Both are odd, so each walk visits all
    // eight lines once.
    for (int g = 0; g < 2; g++) {
      int t = steps[g];
      uint32_t seen = 0;
      for (int o = 0; o < 8; o++) {
        // The mask takes the rounded difference modulo 16, also when it is negative: -3 becomes
        // 13.
        int c = int(std::floor(P[((o + 1) * t) % 8] - P[(o * t) % 8] + 0.5)) & 0xF;
        seen |= 1u << c;
        // Builds the unit phasor from the code bits: start at 22.5 degrees, bit 1 swaps to 67.5,
        // bit 2 adds 90 and bit 3 adds 180. Code 5 gives 112.5 degrees. Bit 0 is not looked at.
        float a = 0.92388f, b = 0.38268f;
        if (c & 2) std::swap(a, b);
        if (c & 4) {
          float na = -b, nb = a;
          a = na;
          b = nb;
        }
        if (c & 8) a = -a, b = -b;
        result->step[g].iCodes[o] = c;
        result->step[g].fPhasors[o][0] = a;
        result->step[g].fPhasors[o][1] = b;
      }
      // 0xAAAA has just the odd bits set, so eight differences can match it only if each odd code
      // occurs exactly once.
      if (seen != 0xAAAA) fail = true;
    }
  }
  result->lError = fail ? 1 : 0;
  return fail;
}
