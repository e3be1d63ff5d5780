// Processor commands: parameter block, operating parameters, processing,
// noise, timing, range mask and the small one-word commands.
#include <cerrno>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "dsp_private.h"
#include "procaccess/dsp_cmds.h"
#include "datatypes.h"
#include "hostwords.h"
#include "tal/scaled16.h"

namespace {

// Builds the 16-bit command words for a signal processor, sends them through dsp_write and decodes
// what comes back. A file-wide state keeps the last parameter block read, the operating-parameter
// block being edited, the trigger and angle modes, leftover output words and the simulation
// counter. Operating-parameter setters load that block on demand, change their own words and
// resend it whole, so earlier settings survive. Model and firmware tests decide which commands go
// out, and the firmware ones fetch the parameter block first. DspProc and DspLoadSimData work as a
// pair: the first reloads the simulation counter, the second counts it down.
struct CmdState {
  uint16_t op[DSP_OPPARM_WORDS];
  // Set by DspSendOpParms, not when the defaults are built, so the defaults are rebuilt on each
  // use until a first send.
  bool opLoaded;
  uint16_t gparm[DSP_GPARM_WORDS];
  bool gparmFetched;
  // Holds 0 to 7: values 0 to 3 go into the processing word, 4 to 7 select custom trigger entry
  // trigMode - 4.
  int trigMode;
  bool angleSync;
  // Output words already read from the processor but not yet consumed; those from pendingPos up to
  // pendingCount are still waiting.
  uint16_t pending[20];
  int pendingCount, pendingPos;
  // simReload is the sample count last set by DspSetProcParms; simCount is how many simulation
  // loads remain until the current run is filled.
  int simCount, simReload;
};
// One state serves every handle in the process, so what is cached through one handle is also used
// for the next.
CmdState g;

// Halves round upward, also below zero: 2.5 gives 3 and -2.5 gives -2.
int roundi(double x) { return static_cast<int>(std::floor(x + 0.5)); }
int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// Keeps the low 16 bits, so a negative value goes out in two's complement: -400 becomes 0xFE70.
uint16_t w16(int v) { return static_cast<uint16_t>(v & 0xFFFF); }

// Firmware x.y or newer (the parameter block is fetched once for it).
bool fwAtLeast(DspHandle *h, int major, int minor) {
  return tal_ok(DspParmsOnce(h)) && iGparmVersionCmp(g.gparm, major, minor) >= 0;
}
// A ZEL8 passes at once, without the version test or a fetch. A ZEL7 needs the given version, and
// a failed fetch counts as too old. Any other model fails.
bool zel8OrZel7Fw(DspHandle *h, int major, int minor) {
  if (h->model.iModel == DSP_MODEL_ZEL8) return true;
  return h->model.iModel == DSP_MODEL_ZEL7 && fwAtLeast(h, major, minor);
}
bool isZel6(DspHandle *h) { return h->model.iModel == DSP_MODEL_ZEL6 || h->model.iModel == DSP_MODEL_ZEL6_2; }

tal_status send(DspHandle *h, const uint16_t *w, int n) { return dsp_write(h, w, n); }

// Reads exactly n words of an answer.
tal_status answer(DspHandle *h, uint16_t *w, int n) {
  int got = 0;
  tal_status s = dsp_read(h, w, n, &got);
  // A short answer is turned into an error here, so callers may use the whole buffer on success.
  // The counts are doubled to report bytes.
  if (tal_ok(s) && got != n) s = tal_status_args(DSP_SHORT_READ, 3, "Got:%d, Wanted:%d", 2 * got, 2 * n);
  return s;
}

// The initial operating-parameter block (the parameter block first).
tal_status initOpParms(DspHandle *h) {
  // The fetch must come first, because the initial flags word is copied from word 30 of the
  // parameter block.
  tal_status s = DspParmsOnce(h);
  if (!tal_ok(s)) return s;
  memset(g.op, 0, sizeof g.op);
  g.op[OPW_ISAMP] = 25;
  g.op[OPW_IFLAGS] = g.gparm[30];
  // These defaults use the scales of the setters below: 1966 is 0.48 * 4096, 0xFE70 is -25 * 16,
  // 128 is 0.5 * 256 and 0xFEA0 is -22 * 16.
  g.op[OPW_IZ_SLOPE] = 1966;
  g.op[OPW_IZNS_THR] = 8;
  g.op[OPW_ICCR_THR] = 0xFE70;
  g.op[OPW_ISQI_THR] = 128;
  g.op[OPW_ISIG_THR] = 160;
  g.op[OPW_IZ_CALIB] = 0xFEA0;
  g.op[OPW_FLG_AGC] = 3;
  g.op[OPW_FILTER] = 522;
  g.op[OPW_DBT_TCF] = 0xAAAA;
  g.op[OPW_DBZ_TCF] = 0x8888;
  g.op[OPW_VEL_TCF] = 0xC0C0;
  g.op[OPW_WID_TCF] = 0xC000;
  g.op[OPW_GAS_ATTEN] = iTwoRangeCode16(0.016f);
  g.op[OPW_ZDR_TCF] = 0xAAAA;
  g.op[OPW_WAVELENGTH] = w16(dspState().setup.iwavelength * 10);
  return TAL_SUCCESS;
}

// Setters call this before editing; without it a first edit would land in a zeroed block and be
// sent with zeros in place of the defaults.
tal_status ensureBlock(DspHandle *h) { return g.opLoaded ? TAL_SUCCESS : initOpParms(h); }

// Data-type request bits: bit, 8-bit type, 16-bit twin.
const int kTypeBits[][3] = {{14, 2, 9},   {13, 1, 8},   {12, 3, 10},  {11, 4, 11},
                            {10, 5, 12},  {7, 14, 15},  {16, 16, 24}, {17, 19, 20},
                            {18, 18, 23}, {19, 25, 26}, {20, 46, 47}, {21, 50, 51},
                            {22, 27, 28}, {23, 48, 49}, {24, 52, 53}, {25, 29, 30}};

} // namespace

void DspResetCommandState() {
  // Zeroing also clears gparmFetched and opLoaded, so the next command that needs either block
  // fetches or rebuilds it.
  memset(&g, 0, sizeof g);
}

const uint16_t *DspCachedParms() { return g.gparm; }
const uint16_t *DspOpParms() { return g.op; }
int DspMaxRangeBins() { return 8192; }

// Both widths of a type set the same request bit, and only the two counts tell them apart: type 2
// gives 0x4000 with n8 = 1, type 9 gives 0x4000 with n16 = 1. Either count pointer may be null.
uint32_t DspTypesToBits(const dsp_data_mask *types, int *n8, int *n16) {
  uint32_t bits = 0;
  int a = 0, b = 0;
  for (const auto &t : kTypeBits) {
    if (lDtMaskTest(types, t[1])) {
      bits |= 1u << t[0];
      a++;
    }
    if (lDtMaskTest(types, t[2])) {
      bits |= 1u << t[0];
      b++;
    }
  }
  if (n8) *n8 = a;
  if (n16) *n16 = b;
  return bits;
}

// ---- parameter block and read-back ----

tal_status DspGetParms(DspHandle *h, uint16_t *out, int flags) {
  // The answer is read straight into the shared cache, so each call refreshes what the other
  // functions see. A caller's buffer is filled only on success and must hold DSP_GPARM_WORDS
  // words.
  const uint16_t w = (flags & 2) ? 0x0029 : 0x0009;
  tal_status s = send(h, &w, 1);
  if (tal_ok(s)) s = answer(h, g.gparm, DSP_GPARM_WORDS);
  if (tal_ok(s) && out) memcpy(out, g.gparm, sizeof g.gparm);
  return s;
}

// Only a successful fetch is remembered, so after a failure the next caller tries again.
tal_status DspParmsOnce(DspHandle *h) {
  if (g.gparmFetched) return TAL_SUCCESS;
  tal_status s = DspGetParms(h, nullptr, 2);
  if (tal_ok(s)) g.gparmFetched = true;
  return s;
}

// The sub-code goes in the high byte and the opcode in the low one, followed by the number of
// words wanted. The buffer must hold count words, and fewer arriving is an error.
tal_status DspReadBack(DspHandle *h, int sub, uint16_t *buf, int count) {
  const uint16_t w[2] = {w16((sub & 0xFF) << 8 | DSP_OP_RBACK), w16(count)};
  tal_status s = send(h, w, 2);
  return tal_ok(s) ? answer(h, buf, count) : s;
}

tal_status DspOutputTest(DspHandle *h, uint16_t out[16]) {
  const uint16_t w = DSP_OP_OTEST;
  tal_status s = send(h, &w, 1);
  return tal_ok(s) ? answer(h, out, 16) : s;
}

tal_status DspIoTest(DspHandle *h, const uint16_t words[16]) {
  const uint16_t w = DSP_OP_IOTEST;
  tal_status s = send(h, &w, 1);
  return tal_ok(s) ? send(h, words, 16) : s;
}

// Gathers scattered parameter-block bits into two summaries. Each term is a different power of
// two, so adding works like OR. Bit 0 is set in both on success, and both stay 0 if the fetch
// fails. Word 17 bits 0 to 3 become second bits 1 to 4, and word 54 bits 8 to 11 become bits 12 to
// 15.
tal_status DspStatusBits(DspHandle *h, uint32_t *first, uint32_t *second) {
  *first = *second = 0;
  tal_status s = DspParmsOnce(h);
  if (!tal_ok(s)) return s;
  const uint16_t *p = g.gparm;
  uint32_t a = 1, b = 1;
  if (p[9] & (1u << 9)) a += 2;
  if (p[9] & (1u << 14)) a += 4;
  if (p[58] & (1u << 4)) a += 8;
  for (int i = 0; i < 4; i++)
    if (p[17] & (1u << i)) b += 2u << i;
  if (p[54] & (1u << 5)) b += 0x20;
  for (int i = 0; i < 4; i++)
    if (p[54] & (1u << (8 + i))) b += 0x1000u << i;
  if (p[58] & (1u << 7)) b += 0x40;
  *first = a;
  *second = b;
  return TAL_SUCCESS;
}

// Decodes the cached block, so the values date from its last fetch. On failure the outputs are
// still set, to 1.0 and 0.
tal_status DspGetPrf(DspHandle *h, float *prf, uint16_t *code) {
  tal_status s = DspParmsOnce(h);
  if (!tal_ok(s)) {
    *prf = 1.0f;
    *code = 0;
    return s;
  }
  *code = g.gparm[25] & 3;
  *prf = fPrtCountToPrf(&h->model, g.gparm[27]);
  return TAL_SUCCESS;
}

static bool afcBit(DspHandle *h, int bit) {
  if (!zel8OrZel7Fw(h, 20, 6)) return false;
  // A ZEL8 passes the firmware test without a fetch, so the block has to be ensured here before
  // word 58 is used.
  if (!tal_ok(DspParmsOnce(h))) return false;
  return (g.gparm[58] >> bit) & 1;
}
bool lDspAfcAvail(DspHandle *h) { return afcBit(h, 1); }
bool lDspBurstHuntAvail(DspHandle *h) { return afcBit(h, 2); }
bool lDspHasTargSim(DspHandle *h) { return h->model.iModel == DSP_MODEL_ZEL8 && fwAtLeast(h, 4, 0); }

// Works from the modes last set through this code, without asking the processor. A ZEL8 gives 0 or
// 1; other models give 1 to 4, for example 1 + 1 + 2 = 4 with a nonzero trigger mode and angle
// sync on.
int iDspHeaderKind(DspHandle *h) {
  if (h->model.iModel == DSP_MODEL_ZEL8) return g.trigMode != 0 ? 1 : 0;
  return 1 + (g.trigMode != 0 ? 1 : 0) + (g.angleSync ? 2 : 0);
}

// ---- operating parameters ----

tal_status DspSendOpParms(DspHandle *h, const uint16_t *block, int flag) {
  // Exactly the longest message: 1 + 8 extra words, then the opcode and 20 words.
  uint16_t w[30];
  int n = 0;
  // Words 20 to 27 reach only processors that pass this test; elsewhere edits to them stay in the
  // local block. They go ahead of the opcode as extra arguments, in the same write.
  if (zel8OrZel7Fw(h, 22, 3)) {
    w[n++] = 0x0118;   // XARGS with 8: words 20..27
    for (int i = 20; i < 28; i++) w[n++] = block[i];
  }
  w[n++] = flag == 1 ? 0x0002 : 0x0102;
  for (int i = 0; i < 20; i++) w[n++] = block[i];
  tal_status s = send(h, w, n);
  // Marked loaded even if the write failed, so the edited block is kept and goes out again with
  // the next setter.
  g.opLoaded = true;
  return s;
}

tal_status DspSetProcParms(DspHandle *h, int capBit, int count, int flags, int agc, int filterByte,
                           int trigMode, int filterBits, int smoothing) {
  tal_status s = ensureBlock(h);
  if (!tal_ok(s)) return s;
  // Kept for the simulator, so that DspLoadSimData can tell when as many loads as samples have
  // been made.
  g.simReload = count & 0xFFF;
  g.trigMode = trigMode & 7;
  g.op[OPW_ISAMP] = w16(count & 0xFFF);
  g.op[OPW_FLG_AGC] = w16(agc & 0xFF);
  g.op[OPW_IBIN_SMOOTH] = w16(clampi(smoothing, 0, 15));
  // Bits 10, 12 and 13 belong to DspSetIflagsBit10 and DspSetIflagsBits12, so they are kept from
  // the block and masked out of the argument; bit 5 is forced on. With flags 0x1200 and 0x0400 in
  // the block the result is 0x0200 | 0x0400 | 0x20 = 0x0620.
  g.op[OPW_IFLAGS] = w16((flags & 0xCBFF) | (g.op[OPW_IFLAGS] & 0x3400) | 0x20);
  g.op[OPW_FILTER] = w16((filterByte & 0xFF) | (filterBits & 7) << 9);
  // Runs at most twice: once on the cached capabilities, once on freshly fetched ones.
  for (int attempt = 0;; attempt++) {
    uint32_t first = 0, second = 0;
    // Tests the second status word, whose bit 0 is set whenever the fetch worked, so capBit 0 then
    // passes.
    if (tal_ok(DspStatusBits(h, &first, &second)) && (second >> (capBit & 15)) & 1) {
      g.op[OPW_FLG_AGC] |= w16((capBit & 15) << 8);
      return DspSendOpParms(h, g.op, 0);
    }
    if (attempt == 0) {
      // The processor may have changed: ask for its parameter block again.
      g.gparmFetched = false;
      g.opLoaded = false;
      continue;
    }
    // The settings are sent even without the capability, with the high byte of the AGC word left
    // at 0. A write error takes precedence over DSP_NO_CAPABILITY.
    s = DspSendOpParms(h, g.op, 0);
    return tal_ok(s) ? DSP_NO_CAPABILITY : s;
  }
}

tal_status DspSetCalibParms(DspHandle *h, float a, float b, float c, float d, float e) {
  tal_status s = ensureBlock(h);
  if (!tal_ok(s)) return s;
  // Only the ZEL6 models take the caller's slope, limited to 12 bits; the others get the fixed
  // 1966, which is 0.48 on the same scale.
  g.op[OPW_IZ_SLOPE] = isZel6(h) ? w16(clampi(roundi(a * 4096.0), 0, 4095)) : 1966;
  g.op[OPW_IZ_CALIB] = w16(roundi(b * 16.0));
  g.op[OPW_ZDR_OFFSET] = w16(roundi(c * 16.0));
  g.op[OPW_LDR_OFFSET] = w16(roundi(d * 100.0));
  g.op[OPW_GAS_ATTEN] = iTwoRangeCode16(e);
  return DspSendOpParms(h, g.op, 0);
}

tal_status DspSetThresholds(DspHandle *h, float a, float b, float c, float d, uint16_t dbzTcf, uint16_t dbtTcf,
                            uint16_t velTcf, uint16_t widTcf, uint16_t zdrTcf) {
  tal_status s = ensureBlock(h);
  if (!tal_ok(s)) return s;
  // Scales are sixteenths, except c, which is in 1/256 and limited to 255: 0.5 gives 128, and 1.0
  // gives 256, cut to 255.
  g.op[OPW_IZNS_THR] = w16(roundi(a * 16.0));
  g.op[OPW_ICCR_THR] = w16(roundi(b * 16.0));
  g.op[OPW_ISQI_THR] = w16(clampi(roundi(c * 256.0), 0, 255));
  g.op[OPW_ISIG_THR] = w16(roundi(d * 16.0));
  g.op[OPW_DBZ_TCF] = dbzTcf;
  g.op[OPW_DBT_TCF] = dbtTcf;
  g.op[OPW_VEL_TCF] = velTcf;
  g.op[OPW_WID_TCF] = widTcf;
  g.op[OPW_ZDR_TCF] = zdrTcf;
  return DspSendOpParms(h, g.op, 1);
}

tal_status DspSetMismatchIgnore(DspHandle *h, uint16_t word) {
  tal_status s = ensureBlock(h);
  if (!tal_ok(s)) return s;
  g.op[OPW_MISMATCH_IGNORE] = word;
  return DspSendOpParms(h, g.op, 0);
}

tal_status DspSetIflagsBits12(DspHandle *h, int value) {
  tal_status s = ensureBlock(h);
  if (!tal_ok(s)) return s;
  // Replaces only bits 12 and 13, so a value of 2 puts 0x2000 there and leaves the other flags
  // alone.
  g.op[OPW_IFLAGS] = w16((g.op[OPW_IFLAGS] & ~0x3000) | (value & 3) << 12);
  return DspSendOpParms(h, g.op, 0);
}

// ---- processing ----

tal_status DspProc(DspHandle *h, bool flag, const dsp_data_mask *types, int operation, int mode) {
  // Bits 5 and 6 carry the mode, bits 8 and 9 the trigger mode. Custom trigger modes 4 to 7 don't
  // fit in two bits and leave them clear.
  uint32_t word = DSP_OP_PROC | (mode & 3) << 5;
  if (g.trigMode >= 0 && g.trigMode <= 3) word |= static_cast<uint32_t>(g.trigMode) << 8;
  tal_status s = TAL_SUCCESS;
  // Mode 3 requests no data types; the operation decides the upper bits instead. Operation 0x12,
  // for instance, adds 0x4000 and 0x10 << 6 = 0x0400.
  if ((mode & 3) == 3) {
    if ((operation & 15) == 1) word |= 0x8000;
    else if ((operation & 15) == 2) word |= 0x4000 | (operation & 0xF0) << 6;
  } else {
    // Works on a copy of the request: whatever is left after removing the model's own types can't
    // be delivered, and the request is refused before anything is sent.
    dsp_data_mask rest = *types;
    dtMaskRemove(&rest, &h->model.dataMask);
    if (!lDtMaskEmpty(&rest)) return DSP_TYPES_UNAVAIL;
    int n8 = 0, n16 = 0;
    word |= DspTypesToBits(types, &n8, &n16);
    // The extra output in bit 15 counts as 8-bit data, so asking for it with a 16-bit type is
    // refused as mixed.
    if (flag) {
      word |= 0x8000;
      n8++;
    }
    if (n8 && n16) return DSP_TYPES_MIXED;
    if (n8 || n16) {
      s = ensureBlock(h);
      if (!tal_ok(s)) return s;
      // Bit 9 of the flags word selects the output width for the whole request, which is why
      // widths can't be mixed. The block is resent only when the width has to change, and it must
      // arrive before the processing command.
      bool wide = (g.op[OPW_IFLAGS] >> 9) & 1;
      if (n8 && wide) {
        g.op[OPW_IFLAGS] &= w16(~0x0200);
        s = DspSendOpParms(h, g.op, 0);
      } else if (n16 && !wide) {
        g.op[OPW_IFLAGS] |= 0x0200;
        s = DspSendOpParms(h, g.op, 0);
      }
      if (!tal_ok(s)) return s;
    }
  }
  // Starts a new simulation run: DspLoadSimData counts down from here.
  g.simCount = g.simReload;
  // Types with request bits from 16 up need a second word. 0x0038 announces one extra argument,
  // the high half, which precedes the command word itself.
  if (word > 0xFFFF) {
    if (!zel8OrZel7Fw(h, 15, 4)) return DSP_TYPES_UNAVAIL;
    const uint16_t w[3] = {0x0038, w16(word >> 16), w16(word)};
    return send(h, w, 3);
  }
  const uint16_t w = w16(word);
  return send(h, &w, 1);
}

// The three noise words; count < 0 and prf 0 mean none.
static void noiseWords(DspHandle *h, uint16_t base, int16_t count, float prf, uint16_t w[3]) {
  w[0] = base;
  w[1] = 0;
  w[2] = 0;
  // The flag bits in the first word say which of the two values are given: base 0x0005 with count
  // 100 and prf 0 yields 0x0105, 100, 0. A count of 0 is a real value.
  if (count >= 0) {
    w[0] |= 0x0100;
    w[1] = static_cast<uint16_t>(count);
  }
  if (prf != 0) {
    w[0] |= 0x0200;
    w[2] = w16(iPrfToPrtCountF(&h->model, prf));
  }
}

tal_status DspSampleNoise(DspHandle *h, int16_t count, float prf) {
  uint16_t w[3];
  noiseWords(h, 0x0005, count, prf, w);
  tal_status s = send(h, w, 3);
  if (!tal_ok(s)) return s;
  uint16_t p[DSP_GPARM_WORDS];
  // The outcome of the sampling is reported in word 8 of the parameter block, so a fresh copy is
  // read rather than the cached one. The error bits are tested in order and the first one set
  // wins.
  s = DspGetParms(h, p, 2);
  if (!tal_ok(s)) return s;
  if (p[8] & 1) return DSP_NOISE_ERR0;
  if (p[8] & 2) return DSP_NOISE_ERR1;
  if (p[8] & 0x4000) return DSP_NOISE_ERR14;
  if (isZel6(h)) {
    // Both levels are in units of 2^-14, the second one signed. With 8192 (0.5) and a threshold of
    // 1.2 the limit is 0.6, so 10000 (0.6104) is reported as interference. A threshold that isn't
    // positive is replaced by 1.2.
    double logv = p[5] * std::ldexp(1.0, -14), lin = static_cast<int16_t>(p[47]) * std::ldexp(1.0, -14);
    float thr = dspState().setup.fZel6InterferenceThreshold;
    if (!(thr > 0)) thr = 1.2f;
    if (lin > logv * thr) return tal_status_args(DSP_NOISE_INTERF, 3, "Log: %.4f, Lin: %.4f", logv, lin);
  }
  return TAL_SUCCESS;
}

tal_status DspSetNoiseLevels(DspHandle *h, int16_t count, float prf, const uint16_t words[4]) {
  // Relies on the numeric order of the model constants, as do the same tests further down.
  if (h->model.iModel < DSP_MODEL_ZEL8) return DSP_NOT_ON_MODEL;
  uint16_t w[7];
  noiseWords(h, 0x0405, count, prf, w);
  for (int i = 0; i < 4; i++) w[3 + i] = words[i];
  return send(h, w, 7);
}

tal_status DspUseStoredNoise(DspHandle *h) {
  if (h->model.iModel < DSP_MODEL_ZEL8) return DSP_NOT_ON_MODEL;
  const uint16_t w[3] = {0x0805, 0, 0};
  return send(h, w, 3);
}

tal_status DspSetPulseWidth(DspHandle *h, float prf, int b) {
  // The two-bit code is sent twice, in bits 8 to 9 and in bits 10 to 11.
  const uint16_t word0 = w16(0x0010 | (b & 3) << 8 | (b & 3) << 10);
  // Needs the trigger mode set earlier by DspSetProcParms: up to 3 a single period is sent, above
  // that the period list from the setup.
  if (g.trigMode <= 3) {
    const uint16_t w[2] = {word0, w16(iPrfToPrtCountF(&h->model, prf))};
    return send(h, w, 2);
  }
  const customTrig &ct = dspState().setup.customTrig[g.trigMode - 4];
  const int n = ct.iNumPeriods;
  if (n < 1 || n > 64 || !zel8OrZel7Fw(h, 17, 0)) return DSP_NO_CUSTOM_TRIG;
  uint16_t w[1 + 128];
  // n << 6 is the argument count 2 * n placed at bit 5, since each period takes two words, low
  // half first. The limit of 64 periods matches the array of 128 words.
  w[0] = w16(n << 6 | DSP_OP_XARGS);
  for (int i = 0; i < n; i++) {
    w[1 + 2 * i] = w16(ct.iPeriods[i]);
    w[2 + 2 * i] = w16(static_cast<uint32_t>(ct.iPeriods[i]) >> 16);
  }
  tal_status s = send(h, w, 1 + 2 * n);
  if (!tal_ok(s)) return s;
  // The pulse-width command follows its arguments; its own period word is 0 because the list has
  // already been sent.
  const uint16_t tail[2] = {word0, 0};
  return send(h, tail, 2);
}

tal_status DspPwInfo(DspHandle *h, const int codes[4], const float prfs[4]) {
  // Packs four 4-bit codes with the first one lowest: codes 1, 2, 3, 4 give 0x4321. The four
  // periods follow in the same order.
  uint16_t w[6] = {DSP_OP_PWINFO, w16((codes[0] & 15) | (codes[1] & 15) << 4 | (codes[2] & 15) << 8 | (codes[3] & 15) << 12)};
  for (int i = 0; i < 4; i++) w[2 + i] = w16(iPrfToPrtCountF(&h->model, prfs[i]));
  return send(h, w, 6);
}

tal_status DspAngleSync(DspHandle *h, int kind, bool flag) {
  uint16_t w = kind == 1 ? 0x0811 : kind == 2 ? 0x2811 : 0x0011;
  if (flag) w |= 0x0200;
  // Remembered before the write and whatever its outcome; iDspHeaderKind depends on it for models
  // other than ZEL8.
  g.angleSync = kind != 0;
  return send(h, &w, 1);
}

tal_status DspLoadRangeMask(DspHandle *h, const uint16_t mask[DSP_MASK_WORDS], int arg) {
  const uint16_t w = w16(arg << 8 | DSP_OP_LRMSK);
  tal_status s = send(h, &w, 1);
  // One bit per bin, so 8192 / 16 = 512 words follow the command.
  return tal_ok(s) ? send(h, mask, DspMaxRangeBins() / 16) : s;
}

// Adjusts start, spacing and count in place until the last range fits the processor's bins. The
// result tells what changed: 1 start, 2 spacing, 4 count, 0 nothing. With a step of 125, start 0,
// spacing 250 and count 10000, the count becomes 8192 and the spacing 125, giving 6.
int DspFitRange(DspHandle *h, float *start, int *count, float *spacing, int pw) {
  const double step = fModelRangeStep(&h->model, pw);
  const int N = DspMaxRangeBins();
  const double top = step * (N - 1);
  double s0 = *start, sp = *spacing;
  int n = *count, flags = 0;
  if (s0 < 0) {
    s0 = 0;
    flags |= 1;
  } else if (s0 > top) {
    s0 = top;
    flags |= 1;
  }
  if (sp < step) {
    sp = step;
    flags |= 2;
  }
  if (n < 1) {
    n = 1;
    flags |= 4;
  } else if (n > N) {
    n = N;
    flags |= 4;
  }
  // Spacing is given up first, down to one step at the least. Only if the ranges still run past
  // the top is the start pulled back; the count isn't touched again.
  if (n > 1 && s0 + sp * (n - 1) > top) {
    double t = (top - s0) / (n - 1);
    if (t < step) t = step;
    if (t < sp) {
      sp = t;
      flags |= 2;
    }
    if (s0 + sp * (n - 1) > top) {
      double s1 = top - sp * (n - 1);
      if (s1 < 0) s1 = 0;
      if (s1 < s0) {
        s0 = s1;
        flags |= 1;
      }
    }
  }
  // Only values that were changed are brought down to a whole number of steps; a caller's own
  // fitting values stay as given. The small addend keeps a quotient such as 2.9999999 from losing
  // a whole step.
  if (flags & 2) sp = step * std::floor(sp / step + 0.00001);
  if (flags & 1) s0 = step * std::floor(s0 / step + 0.00001);
  *start = static_cast<float>(s0);
  *spacing = static_cast<float>(sp);
  *count = n;
  return flags;
}

int DspBuildRangeMask(DspHandle *h, uint16_t mask[DSP_MASK_WORDS], float start, int count, float spacing, int pw) {
  // Fits its own copies of the arguments, so the caller sees the adjustment only through the
  // returned flags.
  int flags = DspFitRange(h, &start, &count, &spacing, pw);
  const double step = fModelRangeStep(&h->model, pw);
  const double top = step * (DspMaxRangeBins() - 1);
  memset(mask, 0, DSP_MASK_WORDS * sizeof(uint16_t));
  int set = 0;
  for (int i = 0; i < count; i++) {
    double r = static_cast<double>(start) + static_cast<double>(spacing) * i;
    // The margin of a millionth of a step lets the last range through when float rounding puts it
    // just above the top.
    if (r > top + step * 1e-6) break;
    int b = roundi(r / step);
    if (b < 0 || b >= DspMaxRangeBins()) break;
    // Bin 35 is bit 3 of word 2, so it sets 0x0008 there.
    mask[b / 16] |= w16(1 << (b % 16));
    set++;
  }
  // Stopping early means fewer ranges than requested, which is reported as a changed count.
  if (set < count) flags |= 4;
  return flags;
}

// ---- simulation, configuration, small commands ----

tal_status DspSimulator(DspHandle *h, bool flag) {
  const uint16_t w = flag ? 0x010A : 0x000A;
  return send(h, &w, 1);
}

tal_status DspConfigHeader(DspHandle *h, uint32_t value) {
  // The range of accepted values depends on the model: below 16, 2048 or 2. A ZEL6 is checked too,
  // but then reports success with nothing sent.
  uint32_t limit = h->model.iModel == DSP_MODEL_ZEL7 ? 16 : h->model.iModel == DSP_MODEL_ZEL8 ? 2048 : 2;
  if (value >= limit) return DSP_NOT_ON_MODEL;
  if (isZel6(h)) return TAL_SUCCESS;
  const uint16_t w[3] = {0x005F, w16(value), w16(value >> 16)};
  return send(h, w, 3);
}

tal_status DspThreshByType(DspHandle *h, const dsp_data_mask *types, float a, float b, float c, float d,
                           uint16_t word) {
  if (h->model.iModel < DSP_MODEL_ZEL8) return DSP_NOT_ON_MODEL;
  // Only the request bits matter here, so either width of a type selects the same thresholds. They
  // are scaled as in DspSetThresholds but bypass the cached operating block.
  uint32_t bits = DspTypesToBits(types, nullptr, nullptr);
  const uint16_t w[11] = {0x015F,
                          w16(bits),
                          w16(bits >> 16),
                          0,
                          w16(roundi(a * 16.0)),
                          w16(roundi(b * 16.0)),
                          w16(clampi(roundi(c * 256.0), 0, 255)),
                          w16(roundi(d * 16.0)),
                          word,
                          0,
                          0};
  return send(h, w, 11);
}

tal_status DspTaskId(DspHandle *h, const char *name, uint16_t w1, uint16_t w2, uint8_t byte) {
  if (h->model.iModel < DSP_MODEL_ZEL8) return TAL_SUCCESS;
  uint16_t w[13] = {0x0038, byte, 0x017F, w1, w2};
  char text[16] = {};
  // All 16 characters are used, so a name of that length goes without a terminator, and a shorter
  // one is padded with zeros. A null name is sent as blank text of zeros.
  strncpy(text, name ? name : "", sizeof text);
  for (int i = 0; i < 8; i++)
    w[5 + i] = static_cast<uint16_t>(static_cast<uint8_t>(text[2 * i]) | static_cast<uint8_t>(text[2 * i + 1]) << 8);
  return send(h, w, 13);
}

tal_status DspSetLed(DspHandle *h, bool flag) {
  const uint16_t w = flag ? 0x0112 : 0x0012;
  return send(h, &w, 1);
}

tal_status DspTtyOp(DspHandle *h, int8_t op) {
  // Going through uint8_t stops a negative op from spreading its sign bits over the word: -1 gives
  // 0xFF in the high byte.
  const uint16_t w = w16(static_cast<uint8_t>(op) << 8 | DSP_OP_TTYOP);
  return send(h, &w, 1);
}

tal_status DspReset(DspHandle *h, bool first, bool second, bool third) {
  uint16_t w = DSP_OP_RESET;
  if (first) w |= 0x0100;
  if (second) w |= 0x0080;
  if (third) w |= 0x0020;
  // Words buffered before such a reset would otherwise be taken for output produced after it.
  if (second || third) g.pendingCount = g.pendingPos = 0;
  return send(h, &w, 1);
}

// ---- unsolicited output ----

// Words from the pending buffer first, then straight from the processor.
static tal_status readPending(DspHandle *h, uint16_t *buf, int n, int *got) {
  *got = 0;
  while (*got < n && g.pendingPos < g.pendingCount) buf[(*got)++] = g.pending[g.pendingPos++];
  // Buffered words are older, so they are handed out first; the processor is read only for the
  // remainder. The count in got covers both sources.
  if (*got == n) return TAL_SUCCESS;
  int more = 0;
  tal_status s = dsp_read(h, buf + *got, n - *got, &more);
  *got += more;
  return s;
}

// Returns one item per call. Up to 20 words are read at once and the rest kept for the following
// calls, so kind 0 comes only when both the buffer and the processor have nothing.
tal_status DspGetOutput(DspHandle *h, DspOutputItem *item) {
  memset(item, 0, sizeof *item);
  if (g.pendingPos >= g.pendingCount) {
    int got = 0;
    g.pendingPos = g.pendingCount = 0;
    tal_status s = DspReadAvail(h, g.pending, 20, 1, &got);
    g.pendingCount = got;
    if (!tal_ok(s)) return s;
  }
  if (g.pendingPos >= g.pendingCount) return TAL_SUCCESS;   // kind 0: nothing
  const uint16_t w = g.pending[g.pendingPos++];
  // The high byte of the first word tells what the item is and how many further words belong to
  // it.
  switch (w >> 8) {
    case 0x00:
      item->kind = (w & 0x80) ? -1 : 1;
      item->value = w & 0xFF;
      return TAL_SUCCESS;
    case 0x80:
      item->kind = 2;
      item->value = w & 1;
      return TAL_SUCCESS;
    case 0x90: {
      uint16_t rest[3];
      int got = 0;
      tal_status s = readPending(h, rest, 3, &got);
      if (!tal_ok(s)) return s;
      const uint16_t all[4] = {w, rest[0], rest[1], rest[2]};
      for (int i = 0; i < 16; i++) {
        // Each of the four words carries four 2-bit entries in its low byte: entry 6 is in word 1,
        // bits 4 and 5.
        int f = (all[i / 4] >> (2 * (i % 4))) & 3;
        item->entryOn[i] = f != 0;
        item->entry[i] = static_cast<uint8_t>(f);
      }
      item->kind = 4;
      return TAL_SUCCESS;
    }
    case 0xA0: {
      int got = 0;
      // The block is much longer than the buffer, so readPending joins the buffered start to the
      // rest read directly.
      tal_status s = readPending(h, item->block, 500, &got);
      if (!tal_ok(s)) return s;
      for (uint16_t &v : item->block) v &= 0x0FFF;
      item->kind = 3;
      item->value = w & 0xF;
      return TAL_SUCCESS;
    }
    default: item->kind = -1; return TAL_SUCCESS;
  }
}

tal_status DspResetFifo(DspHandle *h) {
  if (h->model.iModel != DSP_MODEL_ZEL8) {
    // These models get the same reset twice, 300 ms apart.
    tal_status s = DspReset(h, false, true, false);
    if (!tal_ok(s)) return s;
    usleep(300000);
    return DspReset(h, false, true, false);
  }
  // A ZEL8 needs status bit 1 clear twice: first before the reset command may go out, then again
  // afterwards to confirm that the output has stayed empty. The kernel FIFOs are cleared on each
  // pass.
  bool resetSent = false;
  for (int waited = 0;; waited += 100) {
    tal_status s = DspResetKernelFifos(h, 2);
    if (!tal_ok(s)) return s;
    uint16_t st = 0;
    s = dspr_status(h, &st);
    if (!tal_ok(s)) return s;
    if (!(st & 2)) {
      if (resetSent) return TAL_SUCCESS;
      const uint16_t w[2] = {0x008C, 0x0000};
      g.pendingCount = g.pendingPos = 0;
      s = send(h, w, 2);
      if (!tal_ok(s)) return s;
      resetSent = true;
    } else if (waited > 6000) {
      return tal_status_args(DSP_NO_REPLY, 1, "DspResetFifo");
    }
    usleep(100000);
  }
}

tal_status DspCheckByteOrder(DspHandle *h) {
  // With the check switched off in the setup, success says nothing about the byte order.
  if (!dspState().setup.lCheckByteOrder) return TAL_SUCCESS;
  uint16_t st = 0;
  tal_status s = dspr_status(h, &st);
  if (!tal_ok(s)) return s;
  if (st & 1) return DSP_BYTE_ORDER_BAD;
  // The first pass sends the command in normal order, the second with its bytes swapped. Silence
  // in the first pass leads to the second; silence in both is an error.
  for (int pass = 0; pass < 2; pass++) {
    const uint16_t w = pass == 0 ? 0x0004 : 0x0400;
    s = send(h, &w, 1);
    if (!tal_ok(s)) return s;
    usleep(100000);
    s = dspr_status(h, &st);
    if (!tal_ok(s)) return s;
    if (!(st & 1)) {
      if (pass == 1) return DSP_BYTE_ORDER_BAD;
      continue;
    }
    uint16_t out[16];
    int got = 0;
    s = dsp_read(h, out, 16, &got);
    // A first word of 1 proves the normal order. In the second pass the same 1 shows up as 0x0100,
    // which means the bytes are reversed on the way.
    if (pass == 0) return tal_ok(s) && got == 16 && out[0] == 1 ? TAL_SUCCESS : DSP_BYTE_ORDER_BAD;
    return tal_ok(s) && got == 16 && out[0] == 0x0100 ? DSP_BYTES_REVERSED : DSP_BYTE_ORDER_BAD;
  }
  return DSP_BYTE_ORDER_BAD;
}

void DspForgetParms() {
  // The next setter then starts from the default block, so earlier operating settings have to be
  // made again. Trigger mode and pending output are kept.
  g.gparmFetched = false;
  g.opLoaded = false;
}

// ---- read-back, capabilities ----

tal_status DspReadBack11(DspHandle *h, uint16_t out[4]) { return DspReadBack(h, 11, out, 4); }

tal_status DspReadBackInfo(DspHandle *h, DspReadBackInfoRec *rec) {
  // Cleared before the model test, so the caller gets zeros on any failure.
  memset(rec, 0, sizeof *rec);
  if (h->model.iModel < DSP_MODEL_ZEL8) return DSP_NOT_ON_MODEL;
  uint16_t w[35];
  tal_status s = DspReadBack(h, 13, w, 35);
  if (!tal_ok(s)) return s;
  // Two 7-bit characters per word, the first in the low byte.
  for (int i = 0; i < 8; i++) {
    rec->sText[2 * i] = static_cast<char>(w[i] & 0x7F);
    rec->sText[2 * i + 1] = static_cast<char>((w[i] >> 8) & 0x7F);
  }
  // Whole part and thousandths come in separate words: 12 and 345 give 12.345.
  rec->fValue1 = static_cast<float>(w[8] + w[9] * 0.001);
  rec->fValue2 = static_cast<float>(w[10] + w[11] * 0.001);
  rec->fValue3 = static_cast<float>(w[26] * 0.001);
  // The time is split low word first; the high half is widened to 32 bits unsigned before the
  // shift so that its top bit can't turn the result negative.
  YmdsFromTimeT(&rec->lastPulse, static_cast<time_t>(static_cast<uint32_t>(w[14]) << 16 | w[13]), w[12], 1);
  rec->fValue4 = static_cast<float>(w[27] * 0.002);
  rec->fValue5 = static_cast<float>(static_cast<int16_t>(w[28]) * 0.01);
  rec->iBytes1[0] = static_cast<uint8_t>(w[15]);
  rec->iBytes1[1] = static_cast<uint8_t>(w[16]);
  for (int i = 0; i < 3; i++) rec->iWords1[i] = w[17 + i];
  for (int i = 0; i < 4; i++) rec->iBytes2[i] = static_cast<uint8_t>(w[20 + i]);
  rec->fValue6 = static_cast<float>(w[24] + w[25] / 65536.0);
  for (int i = 0; i < 4; i++) rec->iWords2[i] = w[29 + i];
  rec->iWords3[0] = w[33];
  rec->iWords3[1] = w[34];
  return TAL_SUCCESS;
}

tal_status DspReadFilterSpecs(DspHandle *h, zel8SpecFilt slots[8]) {
  memset(slots, 0, 8 * sizeof *slots);
  if (h->model.iModel < DSP_MODEL_ZEL8) return DSP_NOT_ON_MODEL;
  uint16_t w[7 * FILTER_SPEC_WORDS];
  tal_status s = DspReadBack(h, 15, w, 7 * FILTER_SPEC_WORDS);
  if (!tal_ok(s)) return s;
  // Seven records fill slots 1 to 7, the numbers DspLoadFilterSpec accepts; slot 0 stays zero.
  for (int i = 0; i < 7; i++) decodeFilterSpecWords(&slots[i + 1], &w[FILTER_SPEC_WORDS * i]);
  return TAL_SUCCESS;
}

tal_status DspReadPending(DspHandle *h, uint16_t *buf, int n, int *got) { return readPending(h, buf, n, got); }

bool lDspHwBit0(DspHandle *h) { return afcBit(h, 0); }

int iDspCodeLimit(DspHandle *h, int32_t *out) {
  const int v = h->model.iModel == DSP_MODEL_ZEL8 || (h->model.iModel == DSP_MODEL_ZEL7 && fwAtLeast(h, 23, 2)) ? 1023 : 255;
  if (out) *out = v;
  return v;
}

float fScaled16ToFloat(uint16_t code) {
  // Two linear ranges meet at 0.1: 5000 gives 0.05, 10000 gives 0.1 and 12000 gives 0.3. The upper
  // range has steps ten times coarser.
  return code >= 10000 ? static_cast<float>((code - 10000) * 0.0001 + 0.1) : static_cast<float>(code * 0.00001);
}

// ---- more operating parameters ----

tal_status DspSetPointClutter(DspHandle *h, int flags, float x, int a) {
  tal_status s = ensureBlock(h);
  if (!tal_ok(s)) return s;
  // Both words are cleared first, so a flag left out switches its part off. Flag 4 counts only
  // together with flag 2.
  g.op[OPW_PTCLT_DETECT] = 0;
  g.op[OPW_PTCLT_CENSOR] = 0;
  // Bit 15 enables it, x takes bits 3 to 8 and a bits 0 to 2: x = 10 and a = 5 give 0x8055.
  if (flags & 1) g.op[OPW_PTCLT_DETECT] = w16(0x8000 | clampi(roundi(x), 0, 63) << 3 | clampi(a, 0, 7));
  if (flags & 2) g.op[OPW_PTCLT_CENSOR] = (flags & 4) ? 0xC000 : 0x8000;
  return DspSendOpParms(h, g.op, 0);
}

tal_status DspSetOpWord25(DspHandle *h, uint16_t word) {
  if (h->model.iModel != DSP_MODEL_ZEL8) return TAL_SUCCESS;
  tal_status s = ensureBlock(h);
  if (!tal_ok(s)) return s;
  g.op[25] = word;
  return DspSendOpParms(h, g.op, 0);
}

// Takes four floats, v[0] and v[1] in hundredths for the low bytes, v[2] and v[3] for bits 8 to
// 14. A pair 0.5 and 30 becomes 0x9E32. Null clears both words.
tal_status DspSetOpWords26(DspHandle *h, const float *v) {
  tal_status s = ensureBlock(h);
  if (!tal_ok(s)) return s;
  for (int i = 0; i < 2; i++)
    g.op[26 + i] = v ? w16(0x8000 | clampi(roundi(v[2 + i]), 0, 120) << 8 | clampi(roundi(v[i] * 100.0), 0, 250)) : 0;
  return DspSendOpParms(h, g.op, 1);
}

tal_status DspSetIflagsBit10(DspHandle *h, bool flag, bool *out) {
  if (out) *out = false;
  if (h->model.iModel != DSP_MODEL_ZEL8) return TAL_SUCCESS;
  tal_status s = ensureBlock(h);
  if (!tal_ok(s)) return s;
  g.op[OPW_IFLAGS] = w16((g.op[OPW_IFLAGS] & ~0x0400) | (flag ? 0x0400 : 0));
  s = DspSendOpParms(h, g.op, 0);
  // Reads the block again to learn what the processor made of the request. This also refreshes the
  // cached bit that lDspAfcAvail tests.
  if (tal_ok(s)) s = DspGetParms(h, nullptr, 2);
  if (tal_ok(s) && out) *out = (g.gparm[58] >> 1) & 1;
  return s;
}

// ---- more timing and tables ----

tal_status DspPwInfoFromSetup(DspHandle *h) {
  const dsp_manual_setup &su = dspState().setup;
  uint16_t w[6] = {DSP_OP_PWINFO, 0};
  for (int i = 0; i < 4; i++) {
    w[1] |= w16((su.ipwbits[i] & 15) << (4 * i));
    w[2 + i] = w16(iPrfToPrtCount(&h->model, static_cast<uint16_t>(su.imaxprf[i])));
  }
  return send(h, w, 6);
}

tal_status DspSetPrfSector(DspHandle *h, float prf, const uint16_t words[5]) {
  if (h->model.iModel < DSP_MODEL_ZEL8) return DSP_NOT_ON_MODEL;
  // The period in units of 1e-9, sent low word first: prf 1000 gives 1000000, or 0x4240 and
  // 0x000F. Zero or a negative prf sends 0.
  const uint32_t n = prf > 0 ? static_cast<uint32_t>(std::floor(1e9 / prf + 0.5)) : 0;
  uint16_t w[8] = {0x019F};
  for (int i = 0; i < 5; i++) w[1 + i] = words[i];
  w[6] = w16(n);
  w[7] = w16(n >> 16);
  return send(h, w, 8);
}

tal_status DspLoadSyncTable(DspHandle *h, const uint16_t *table, int n, uint16_t word) {
  const uint16_t w[3] = {0x0111, w16(n), word};
  tal_status s = send(h, w, 3);
  return tal_ok(s) && n > 0 ? send(h, table, n) : s;
}

tal_status DspLstcb(DspHandle *h, const uint16_t words[8192]) {
  const uint16_t w = DSP_OP_LSTCB;
  tal_status s = send(h, &w, 1);
  return tal_ok(s) ? send(h, words, 8192) : s;
}

tal_status DspLoadTrigWave(DspHandle *h, const uint16_t words[2049], int bank) {
  // The bank is sent as a single bit, not a number: bank 2 sets 0x0400.
  const uint16_t w = w16(DSP_OP_TRIGWF | 1 << (8 + (bank & 3)));
  tal_status s = send(h, &w, 1);
  return tal_ok(s) ? send(h, words, 2049) : s;
}

// Fills a table whose word 0 holds the delay and whose other words hold the levels of six lines,
// one per bit, at successive clock periods. Time zero is at index 1024.
void DspBuildTrigWave(DspHandle *h, uint16_t table[2049], const float starts[6], const float widths[6], float delay,
                      uint16_t polarity) {
  const double T = fModelAqClockPeriod(&h->model);
  for (int i = 0; i < 2049; i++) table[i] = polarity & 0x3F;
  for (int line = 0; line < 6; line++) {
    // With T = 0.125, start 1.0 and width 0.5, the pulse covers 1032 to 1035. The end comes from
    // the unclamped start, so a pulse beginning too early is cut short, not moved. It still gets
    // at least one sample.
    const int s = clampi(roundi(starts[line] / T) + 1024, 2, 2047);
    const int e = roundi((starts[line] + widths[line]) / T) + 1024;
    int end = std::max(s + 1, e);
    // Keeps the last entry, index 2048, at the idle level, as end itself is excluded.
    if (end > 2048) end = 2048;
    for (int k = s; k < end; k++) {
      // A set polarity bit means the line idles high, so its pulse is made by clearing the bit.
      if (polarity & (1u << line)) table[k] &= w16(~(1 << line));
      else table[k] |= w16(1 << line);
    }
  }
  int d = roundi(delay / T) + 1023;
  uint16_t w0 = w16(d);
  // The comparison is unsigned, so a delay negative enough to make d negative wraps to a large
  // value and also ends as 2047.
  if (w0 > 2046) w0 = 2047;
  if (polarity & 0x8000) w0 |= 0x8000;
  // Written last because the idle fill also covers word 0; pulses start at index 2 or later and
  // never reach it.
  table[0] = w0;
}

tal_status DspLoadTrigWaves(DspHandle *h, const float starts[4][6], const float widths[4][6], const float delays[4],
                            uint16_t polarity, uint16_t buffer[2049]) {
  if (!isZel6(h)) return TAL_SUCCESS;
  // The buffer is reused for each bank, so after success it holds the table of bank 3. An error
  // stops the loop with the earlier banks already loaded.
  for (int bank = 0; bank < 4; bank++) {
    DspBuildTrigWave(h, buffer, starts[bank], widths[bank], delays[bank], polarity);
    tal_status s = DspLoadTrigWave(h, buffer, bank);
    if (!tal_ok(s)) return s;
  }
  return TAL_SUCCESS;
}

tal_status DspLoadPhaseSeq(DspHandle *h, int mode, int count, const uint16_t *words) {
  // Success without sending anything when the option field isn't 2 or the firmware is too old.
  if (((h->model.iOptionFlags >> 2) & 3) != 2 || !zel8OrZel7Fw(h, 23, 1)) return TAL_SUCCESS;
  const int b = clampi(count, 0, 1024);
  std::vector<uint16_t> w;
  if (b > 0 && words) {
    // The words go ahead as extra arguments with their count at bit 5, so 1024 gives 0x8000 and
    // still fits. Without words only the mode command is sent.
    w.push_back(w16(b << 5 | DSP_OP_XARGS));
    w.insert(w.end(), words, words + b);
  }
  w.push_back(w16((mode & 7) << 12 | 0x011F));
  return send(h, w.data(), static_cast<int>(w.size()));
}

// ---- simulation ----

tal_status DspLoadSimData(DspHandle *h, int n, uint16_t w1, uint16_t w2, const float *iq, bool *out) {
  const bool fmt3 = h->model.iModel == DSP_MODEL_ZEL8 && fwAtLeast(h, 3, 5);
  const uint16_t head[5] = {static_cast<uint16_t>(fmt3 ? 0x030A : 0x020A), w16(n), w1, w2, 0};
  tal_status s = send(h, head, 5);
  if (!tal_ok(s)) return s;
  std::vector<uint16_t> w;
  if (n > 0) {
    w.reserve(static_cast<size_t>(n) * (fmt3 ? 2 : 4));
    if (fmt3) {
      const int format = (g.gparm[58] >> 4) & 1;
      for (int i = 0; i < n; i++) {
        w.push_back(iPackFloat16One(iq[2 * i], format));
        w.push_back(iPackFloat16One(iq[2 * i + 1], format));
      }
    } else {
      // Uses the slope from the operating block; zero or a negative 16-bit value falls back to
      // 2^-12.
      const double slope = g.op[OPW_IZ_SLOPE] > 0 && static_cast<int16_t>(g.op[OPW_IZ_SLOPE]) > 0
                               ? static_cast<int16_t>(g.op[OPW_IZ_SLOPE]) * std::ldexp(1.0, -12)
                               : std::ldexp(1.0, -12);
      for (int i = 0; i < n; i++) {
        const double I = iq[2 * i], Q = iq[2 * i + 1];
        // The floor of 1e-20 keeps the logarithm finite for a zero sample, which then counts as
        // -200 and is sent as 0. With slope word 1966, a power of 0 dB gives 80 * 16 / 0.48, or
        // 2667.
        const double P = 10 * std::log10(std::max(I * I + Q * Q, 1e-20));
        w.push_back(P > -80 ? w16(roundi((P + 80) * 16 / slope)) : 0);
        w.push_back(w16(roundi(I * 2048)));
        w.push_back(w16(roundi(Q * 2048)));
        w.push_back(0);
      }
    }
    s = send(h, w.data(), static_cast<int>(w.size()));
    if (!tal_ok(s)) return s;
  }
  // Each successful call counts as one load, even with n = 0. The output turns true once as many
  // loads were made as DspProc set, and stays so until the next DspProc.
  if (g.simCount > 0) g.simCount--;
  if (out) *out = g.simCount <= 0;
  return TAL_SUCCESS;
}

int DspSimCount(int *current) {
  if (current) *current = g.simCount;
  return g.simReload;
}

tal_status DspTargSim(DspHandle *h, bool flag) {
  if (!lDspHasTargSim(h)) return TAL_SUCCESS;
  const uint16_t w = flag ? 0x11BF : 0x01BF;
  return send(h, &w, 1);
}

tal_status DspTargSimSet(DspHandle *h, int a, const DspTargSimRec *rec) {
  if (!lDspHasTargSim(h)) return TAL_SUCCESS;
  // The selector is in bits 0 and 1 and the two flags in bits 7 and 6: a = 2 with flag 1 gives
  // 0x82.
  uint16_t w[12] = {0x21BF, w16((a & 3) | ((rec->iFlags & 1) ? 0x80 : 0) | ((rec->iFlags & 2) ? 0x40 : 0))};
  for (int i = 0; i < 6; i++) w[2 + i] = rec->iWords[i];
  return send(h, w, 12);
}

// ---- filters and configuration ----

tal_status DspLoadFilterBins(DspHandle *h, const uint16_t *words) {
  const uint16_t w = 0x0028;
  tal_status s = send(h, &w, 1);
  return tal_ok(s) ? send(h, words, iModelMaxBins(&h->model)) : s;
}

tal_status DspLoadFilterData(DspHandle *h, int a, const DspFilterDataRec *rec) {
  if (h->model.iModel < DSP_MODEL_ZEL8) return DSP_NOT_ON_MODEL;
  // Above 1023 a one-word command goes out instead, and the record is ignored.
  if (a > 1023) {
    const uint16_t w = 0x0068;
    return send(h, &w, 1);
  }
  const int count = rec ? clampi(rec->iCount, 0, 3072) : 0;
  // 0x00D8 announces six extra arguments, namely a, the byte count and the record's four words;
  // the load command 0x0048 follows them.
  uint16_t w[9] = {0x00D8, w16(a), w16(count), 0, 0, 0, 0, 0x0048};
  if (rec)
    for (int i = 0; i < 4; i++) w[3 + i] = rec->iWords[i];
  w[7] = 0x0048;
  tal_status s = send(h, w, 8);
  if (!tal_ok(s) || count == 0) return s;
  // Two bytes per word, the lower one first. An odd count is rounded up, so 5 bytes take 3 words
  // and the last high byte is 0.
  std::vector<uint16_t> data(static_cast<size_t>((count + 1) / 2), 0);
  for (int i = 0; i < count; i++) data[static_cast<size_t>(i / 2)] |= w16(rec->pBytes[i] << (8 * (i & 1)));
  return send(h, data.data(), static_cast<int>(data.size()));
}

tal_status DspLoadFilterSpec(DspHandle *h, int slot, const zel8SpecFilt *spec) {
  if (h->model.iModel < DSP_MODEL_ZEL8) return DSP_NOT_ON_MODEL;
  // The processor ignores a slot outside 1..7 or a type outside 0..3 without
  // a word of answer: refuse them here rather than report a load that never was.
  if (slot < 1 || slot > 7 || !spec || spec->iType < 0 || spec->iType > 3) return tal_errno_status(EINVAL);
  // XARGS with 6, the record's six words, LFSPECS (opcode 31, sub-opcode 0), the slot.
  uint16_t w[3 + FILTER_SPEC_WORDS] = {w16(FILTER_SPEC_WORDS << 5 | DSP_OP_XARGS)};
  encodeFilterSpecWords(&w[1], spec);
  w[1 + FILTER_SPEC_WORDS] = DSP_OP_EXT;
  w[2 + FILTER_SPEC_WORDS] = w16(slot);
  return send(h, w, 3 + FILTER_SPEC_WORDS);
}

tal_status DspSetBurstOpts(DspHandle *h, uint16_t word) {
  const uint16_t w[2] = {0x01DF, word};
  return send(h, w, 2);
}

tal_status DspSetAfc(DspHandle *h, uint16_t word) {
  // Without the feature the call succeeds and nothing is sent, so success alone doesn't show that
  // the word was taken.
  if (!lDspAfcAvail(h)) return TAL_SUCCESS;
  const uint16_t w[2] = {0x00BF, word};
  return send(h, w, 2);
}

tal_status DspSetSlew(DspHandle *h, float value) {
  if (!lDspAfcAvail(h)) return TAL_SUCCESS;
  const uint16_t w[2] = {0x00DF, w16(roundi(value * 100.0))};
  return send(h, w, 2);
}

tal_status DspBurstHunt(DspHandle *h, bool flag) {
  if (!lDspBurstHuntAvail(h)) return TAL_SUCCESS;
  const uint16_t w = flag ? 0x10FF : 0x00FF;
  return send(h, &w, 1);
}

tal_status DspLoadAgc(DspHandle *h, const uint16_t words[256]) {
  if (!isZel6(h)) return TAL_SUCCESS;
  const uint16_t w = DSP_OP_LDAGC;
  tal_status s = send(h, &w, 1);
  return tal_ok(s) ? send(h, words, 256) : s;
}

tal_status DspConfigIntf(DspHandle *h, int a, float b, float c) {
  // Unlike the AFC calls, this one reports a processor that can't take the command. b and c go
  // ahead as two extra arguments in hundredths, and a sits in the top four bits of the last word.
  if (!zel8OrZel7Fw(h, 22, 3)) return DSP_NOT_ON_MODEL;
  const uint16_t w[4] = {0x0058, w16(roundi(b * 100.0)), w16(roundi(c * 100.0)), w16(a << 12 | 0x007F)};
  return send(h, w, 4);
}

tal_status DspSetIqBits(DspHandle *h, const uint32_t *p0, const uint32_t *p1, const uint32_t *p2) {
  // Announces twelve extra arguments: three pairs of 32-bit values, each low half first. A null
  // pair is sent as zeros, so the command 0x013F keeps its place at the end.
  uint16_t w[14] = {0x0198};
  const uint32_t *pairs[3] = {p0, p1, p2};
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < 2; j++) {
      const uint32_t v = pairs[k] ? pairs[k][j] : 0;
      w[1 + 4 * k + 2 * j] = w16(v);
      w[2 + 4 * k + 2 * j] = w16(v >> 16);
    }
  w[13] = 0x013F;
  return send(h, w, 14);
}

tal_status DspPlotOutput(DspHandle *h, bool flag) {
  if (isZel6(h)) return TAL_SUCCESS;
  const uint16_t w = flag ? 0x0033 : 0x0053;
  return send(h, &w, 1);
}
