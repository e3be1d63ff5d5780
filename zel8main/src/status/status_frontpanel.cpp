// Front-panel status: the two LCD lines the watchdog shows, the PRF text,
// and the real-time monitor (RTM) serial line with its port.
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "major_mode_name.h"
#include "noise_levels.h"
#include "status_private.h"
#include "tal/dsp_setup.h"
#include "tal/fdpoll.h"
#include "tal/serial.h"
#include "tal/str.h"
#include "vez/zel8rx.h"
#include "zel8main/host.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

int gStartupCounter = 0;   // 0..19: "Startup Errors Noted" while 4 or less
tty_handle gRtm;           // the RTM port; lOpen tells whether it is open

int roundInt(double x) { return static_cast<int>(std::floor(x + 0.5)); }

} // namespace

void frontPanelText(char out[41]) {
  char l1[64] = "", l2[64] = "";
  if (modeHooks.onStatusLine) {
    modeHooks.onStatusLine(l1, 0);
    modeHooks.onStatusLine(l2, 1);
  } else {
    char name[16];
    std::strcpy(l1, "-No-Display-Defined-");
    std::snprintf(l2, sizeof l2, "MajorMode: %s",
                  sMajorModeName(name, static_cast<int16_t>(zg()->iMajorMode), pDspManualSetup()->sUserPModeNames));
  }
  const zel8NV &nv = *nvLive();
  if (gLcdTemp.iUpdates > 0) {
    std::snprintf(l2, sizeof l2, "%.20s", gLcdTemp.sText);
    gLcdTemp.iUpdates = gLcdTemp.iUpdates - 1;
  } else if (lNoiseSampleRunning) {
    std::snprintf(l2, sizeof l2, "Noise: %dKm %dHz", roundInt(nv.fnoise_range), roundInt(nv.fnoise_prf));
  } else if (zm.lLocalSetup) {
    std::strcpy(l2, "Local TTY Chat/Setup");
  }
  if (zg()->gparmBlock[10] != 0) {
    gStartupCounter = (gStartupCounter + 1) % 20;
    if (gStartupCounter <= 4) std::strcpy(l2, "Startup Errors Noted");
  }
  CopyPadBlanks(out, l1, 20);
  CopyPadBlanks(out + 20, l2, 20);
  out[40] = '\0';
}

void updateFrontPanel() {
  if (zm.rx[0] && iZel8RxLcdFifoSpace(zm.rx[0]) <= 50) return;
  char text[41], line[21];
  frontPanelText(text);
  // Each line placed at its own start: the panel does not wrap line 1 into line 2.
  std::memcpy(line, text, 20);
  line[20] = '\0';
  lcdWriteAll(1, 0, line);
  std::memcpy(line, text + 20, 20);
  lcdWriteAll(2, 0, line);
}

void printPrfText(FILE *stream) {
  const zel8NV &nv = *nvLive();
  std::fputs("PRF:", stream);
  if (nv.lextrig) {
    if (zm.rx[0] && lZel8RxNoTrigger(zm.rx[0])) {
      std::fputs("NoTrig", stream);
    } else {
      int period = iTriggerPeriodWord();
      if (period < 1) period = 1;
      std::fprintf(stream, "%.1f", 1200000.0 / period);
    }
    return;
  }
  std::fprintf(stream, "%d", roundInt(nv.fprf));
  int code = zg()->iUnfoldCode;
  if (code != 0) std::fprintf(stream, "/%d", roundInt(nv.fprf * fDualPrfRatioFactor(code)));
  if (zg()->nPrtList > 0) std::fputs("...", stream);   // a host-loaded PRT list in force
}

void writeRtmItems(FILE *stream) {
  static const char *const pol[4] = {"TxPol:H  ", "TxPol:V  ", "TxPol:Alt", "TxPol:H&V"};
  const zel8Global *g = zg();
  const zel8NV &nv = g->zel8NV;
  uint32_t items = nv.irtm_msgs;
  bool first = true;
  for (int bit = 0; bit <= 8; ++bit) {
    if (!(items & (1u << bit))) continue;
    if (!first) std::fputs(", ", stream);
    first = false;
    switch (bit) {
      case 0: printBurstFreq(stream, zm.rx[0]); break;
      case 1: printBurstPower(stream, zm.rx[0]); break;
      case 2: printAfcStatus(stream, zm.rx[0]); break;
      case 3: std::fprintf(stream, "PW:%d", nv.ipwidth); break;
      case 4: printPrfText(stream); break;
      case 5: std::fprintf(stream, "NSE:%.1f", pCurrentNoiseLevels(g, zm.ts0)[0].fLevelDbm); break;
      case 6: std::fputs(pol[(nv.opprm.iflags >> 12) & 3], stream); break;
      case 7: printIfdStatus(stream, zm.rx[0]); break;
      case 8: std::fprintf(stream, "BPT:%.2f", static_cast<double>(fBurstTrackUSec)); break;
    }
  }
  std::fputs("\r\n", stream);
}

bool lRtmPortOpen() { return gRtm.lOpen != 0; }

void sendRtmStatusLine() {
  if (!gRtm.lOpen || !gRtm.pWrite) return;
  // A line that cannot go out at once is skipped, never waited for.
  if (!lWriteReadyFD(fileno(gRtm.pWrite), 0)) return;
  writeRtmItems(gRtm.pWrite);
  std::fflush(gRtm.pWrite);
}

void resetRtmPort(bool full) {
  if (!full) return;
  const zel8NV &nv = *nvLive();
  auto c = static_cast<unsigned char>(nv.srtm_device[0]);
  bool wanted = nv.lrtm_enab && nv.irtm_msgs != 0 && c > ' ' && c < 0x7F;
  if (wanted && gRtm.lOpen && gRtm.device.iBaud == nv.irtm_baud &&
      std::strncmp(gRtm.device.sName, nv.srtm_device, sizeof nv.srtm_device) == 0)
    return;
  if (gRtm.lOpen) iTtyClose(&gRtm);
  std::memset(&gRtm, 0, sizeof gRtm);
  if (!wanted) return;
  tty_device d{};
  std::memcpy(d.sName, nv.srtm_device, sizeof nv.srtm_device);
  d.sName[sizeof nv.srtm_device - 1] = '\0';
  d.iBaud = nv.irtm_baud;
  // No parity and an exclusive lock; no interrupt character: a byte on the
  // monitor line must never stop the program.
  d.iParity = 0;
  d.cInterrupt = 0;
  d.lLock = 1;
  // The path is the operator's: it is opened as the operator (root dropped
  // for the open, raised again after when it was raised), write only,
  // without creating or truncating anything, never as a controlling terminal.
  d.lWriteOnly = 1;
  const bool wasRoot = zm.lHaveRoot && geteuid() == 0;
  rootPrivOff();
  tal_status st = iTtyOpen(&gRtm, &d);
  if (wasRoot) rootPrivOn();
  if (!tal_ok(st)) {
    tal_report_status(st, 0);
    std::memset(&gRtm, 0, sizeof gRtm);
  }
}
