// ZEL8/Rx diagnostics: the test sequence, its line output, and the bus
// mirror, RAM and DMA tests.
#include <cstdarg>

#include "tal/timerec.h"
#include "vez/zel8rx_diag.h"
#include "vez/zel8rx_diag_steps.h"
#include "vez/zel8rx_fir.h"
#include "vez/zel8rx_ifd.h"
#include "vez/zel8rx_rangemask.h"

void zel8rxDiagSay(FILE *out, const char *format, ...) {
  if (!out) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(out, format, ap);
  va_end(ap);
  fflush(out);
}

// The stop question of the run under way in this thread, if any.
static thread_local bool (*tStopAsked)() = nullptr;

bool zel8rxDiagStopAsked() { return tStopAsked && tStopAsked(); }

static uint32_t *memory_of(Zel8RxUnit *u, int memory) { return memory ? u->pMemB : u->pMemA; }

bool lZel8RxMirrorTest(Zel8RxUnit *u) {
  return lVezBusMirrorTest(vezReg{u->pMap[ZEL8RX_MAP_REGS], ZEL8RX_REG_MIRROR}, u->iDiagMirror);
}

uint32_t iZel8RxRamTest(Zel8RxUnit *u, int memory) {
  return iVezMemoryTest(memory_of(u, memory), memory ? iZel8RxMemBWords(u) : iZel8RxMemAWords(u));
}

void Zel8RxRamFill(Zel8RxUnit *u, int memory, uint32_t start, uint32_t step) {
  VezFillRamp(memory_of(u, memory), start, step, memory ? iZel8RxMemBWords(u) : iZel8RxMemAWords(u));
}

void zel8rxDiagPrepare(Zel8RxUnit *u) {
  Zel8RxReset(u, 0);
  Zel8RxClearIfdControl(u);
  Zel8RxIfdOneShot(u, 0, 0, 1);
}

void zel8rxDiagMirror(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  PCI bus pattern mirror...");
  lZel8RxMirrorTest(u);
  if (u->iDiagMirror[0] != 0 || u->iDiagMirror[1] != 0) {
    u->iDiagFail |= ZEL8RX_DIAG_MIRROR;
    zel8rxDiagSay(out, " FAIL (0x%8.8X, 0x%8.8X)\n", u->iDiagMirror[0], u->iDiagMirror[1]);
  } else {
    zel8rxDiagSay(out, "\n");
  }
}

void zel8rxDiagRam(Zel8RxUnit *u, FILE *out) {
  static const char *const kLabel[2] = {"  Testing U10/U11 (%d-MB) RAM...", "  Testing U12/U13 (%d-MB) RAM..."};
  for (int m = 0; m < 2; m++) {
    int words = m ? iZel8RxMemBWords(u) : iZel8RxMemAWords(u);
    zel8rxDiagSay(out, kLabel[m], words / (1 << 18));
    uint32_t bad = iZel8RxRamTest(u, m);
    (m ? u->iDiagRamB : u->iDiagRamA) = bad;
    if (bad) {
      u->iDiagFail |= m ? ZEL8RX_DIAG_RAM_B : ZEL8RX_DIAG_RAM_A;
      zel8rxDiagSay(out, " FAIL (0x%8.8X)\n", bad);
    } else {
      zel8rxDiagSay(out, "\n");
    }
  }
  Zel8RxResetLinkErrors(u);
}

// Six passes over memory A in transfers of `chunk` words.  Buffered passes
// alternate the halves of the DMA buffer and compare one half with the ramp
// while the next transfer runs.  Returns the wrong bits (0xFFFFFFFF when a
// transfer could not start) and adds the elapsed milliseconds; a stop asked
// ends it between two passes (no transfer in flight) and sets *stopped.
static uint32_t dma_passes(Zel8RxUnit *u, uint32_t chunk, bool buffered, uint32_t *ms, bool *stopped) {
  const uint32_t words = static_cast<uint32_t>(iZel8RxMemAWords(u));
  uint32_t bad = 0;
  const uint32_t start = GetTimeMs();
  for (int pass = 0; pass < 6 && bad != 0xFFFFFFFF; pass++) {
    if (zel8rxDiagStopAsked()) {
      *stopped = true;
      break;
    }
    int half = 0;
    if (!iZel8RxStartDMA(u, 0, 0, static_cast<int>(chunk))) return 0xFFFFFFFF;
    for (uint32_t off = 0; off < words; off += chunk) {
      if (Zel8RxWaitForDMA(u) != TAL_SUCCESS) return 0xFFFFFFFF;
      const uint32_t *done = u->pDmaBuf + (buffered ? half * chunk : 0);
      const uint32_t from = off;
      if (off + chunk < words) {
        half = buffered ? half ^ 1 : 0;
        if (!iZel8RxStartDMA(u, buffered ? static_cast<int>(half * chunk) : 0, off + chunk, static_cast<int>(chunk)))
          return 0xFFFFFFFF;
      }
      if (buffered)
        for (uint32_t i = 0; i < chunk; i++) bad |= done[i] ^ (from + i);
    }
  }
  *ms += ElapsedMsClamp(GetTimeMs() - start);
  return bad;
}

void zel8rxDiagDma(Zel8RxUnit *u, FILE *out) {
  zel8rxDiagSay(out, "  PCI/DMA bus master transfers...");
  Zel8RxRamFill(u, 0, 0, 1);
  uint32_t rawMs = 0, bufMs = 0;
  bool stopped = false;
  Zel8RxLockDMA(u);
  uint32_t bad = dma_passes(u, ZEL8RX_DMA_WORDS, false, &rawMs, &stopped);
  if (bad != 0xFFFFFFFF && !stopped) bad |= dma_passes(u, ZEL8RX_DMA_WORDS / 2, true, &bufMs, &stopped);
  Zel8RxUnlockDMA(u);
  if (bad) {
    u->iDiagFail |= ZEL8RX_DIAG_DMA;
    zel8rxDiagSay(out, " FAIL (0x%8.8X)\n", bad);
  } else if (stopped) {
    zel8rxDiagSay(out, " Stopped\n");
  } else {
    const double mb = static_cast<double>(iZel8RxMemAWords(u)) * 6 * 0.004;
    zel8rxDiagSay(out, "\n    (Raw: %.1f MB/sec, Buffered: %.1f MB/sec)\n", mb / (rawMs ? rawMs : 1),
                  mb / (bufMs ? bufMs : 1));
  }
  Zel8RxRamFill(u, 0, 0, 0);
  Zel8RxRamFill(u, 1, 0, 0);
}

uint32_t Zel8RxRunDiags(Zel8RxUnit *u, FILE *out, char skip) { return Zel8RxRunDiagsUntil(u, out, skip, nullptr); }

uint32_t Zel8RxRunDiagsUntil(Zel8RxUnit *u, FILE *out, char skip, bool (*stopAsked)()) {
  bool (*const outer)() = tStopAsked;
  tStopAsked = stopAsked;
  u->iDiagFail = 0;
  const int mode = iZel8RxGetRxMode(u);
  iZel8RxSetRxMode(u, 0);
  zel8rxDiagPrepare(u);
  const bool dual = lZel8RxIsDualIfd(u);
  bool stopped = false;
  for (int test = 0; test < 14; test++) {
    if ((stopped = zel8rxDiagStopAsked())) break;
    switch (test) {
    case 0: zel8rxDiagMirror(u, out); break;
    case 1: zel8rxDiagRam(u, out); break;
    case 2: zel8rxDiagDma(u, out); break;
    case 3: zel8rxDiagCounter(u, out); break;
    case 4: zel8rxDiagSignal(u, out); break;
    case 5: zel8rxDiagMonotonic(u, out); break;
    case 6: zel8rxDiagSwitches(u, out); break;
    case 7: zel8rxDiagWordPattern(u, out); break;
    case 8: zel8rxDiagBytePattern(u, out); break;
    case 9: zel8rxDiagRoundTrip(u, out, skip); break;
    case 10: zel8rxDiagLogger(u, out); break;
    case 11:
      if (dual) Zel8RxDiagFirDsp(u, out);
      else Zel8RxDiagFirChips(u, out);
      break;
    case 12: zel8rxDiagNormalize(u, out); break;
    case 13:
      if (dual) zel8rxDiagLink(u, out);
      break;
    }
  }
  if (stopped) {
    // A test ended part way may leave engines that a later test would have
    // stopped (the FIR tests leave the range mask on for the next one).
    Zel8RxStopBanks(u);
    Zel8RxRangeMaskEnable(u, false);
  }
  iZel8RxSetRxMode(u, mode);
  tStopAsked = outer;
  return u->iDiagFail;
}
