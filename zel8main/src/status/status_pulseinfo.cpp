// Pulse info of the set-up in force: the per-acquisition record that the
// main program stores into the time-series stream.
#include <cmath>
#include <cstring>

#include "noise_levels.h"
#include "status_private.h"
#include "tal/bitarray.h"
#include "tal/dsp_setup.h"
#include "tal/str.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

void buildPulseInfo(zel8PulseInfo *out) {
  const zel8Global *g = zg();
  const zel8NV &nv = g->zel8NV;
  std::memset(out, 0, sizeof *out);
  out->iVersion = ZEL8_PULSE_INFO_VERSION;
  out->iMajorMode = static_cast<uint8_t>(g->iMajorMode);
  out->iPolarization = static_cast<uint8_t>((nv.opprm.iflags >> 12) & 3);
  out->iPhaseModSeq = nv.lphcode_inuse ? static_cast<uint8_t>(nv.iphcode_seq) : 0;
  std::strncpy(out->sVersionString, "8.09.3", sizeof out->sVersionString);
  out->sVersionString[sizeof out->sVersionString - 1] = '\0';

  std::memcpy(&out->taskID, &zm.taskId, sizeof out->taskID);
  char name[17], code[4];
  siteIdentity(name, code);
  char trimmed[17];
  sCopyTrim(trimmed, name, 16);
  // NUL-padded: the record was cleared, so copy the text alone.
  std::memcpy(out->sSiteName, trimmed, std::strlen(trimmed));

  out->fSyClkMHz = fFirstRxSyClkMHz();
  out->fWavelengthCM = nv.opprm.wavelength * 0.001f;
  out->fSaturationDBM = g->fSaturationDBM;
  out->iUnfoldMode = static_cast<uint8_t>(g->iUnfoldCode);

  int c = nv.ipwidth;
  out->iPWidthCode = static_cast<uint8_t>(c & 3);
  out->fPWidthUSec = pDspManualSetup()->ipwidths[c & 3] * 0.01f;
  out->fDBzCalib = nv.opprm.iz_calib / 16.0f;
  out->iSampleSize = nv.opprm.isamp;

  // The status block first, so that the sync-mode bit of word 9 is the one in force.
  buildGparmBlock();
  const uint16_t *w = g->gparmBlock;
  out->iGparmLatchSts[0] = w[8];
  out->iGparmImmedSts[0] = w[9];
  out->iGparmImmedSts[1] = w[17];
  out->iGparmImmedSts[2] = w[54];
  out->iGparmImmedSts[3] = w[58];
  out->iGparmDiagBits[0] = w[10];
  out->iGparmDiagBits[1] = w[11];
  out->iGparmDiagBits[2] = w[40];
  out->iGparmDiagBits[3] = w[41];

  if (g->gparmBlock[9] & 0x20) {
    int n = g->nRayAngles;
    if (n > 1024) n = 1024;
    if (n > 1) {
      auto span = static_cast<uint16_t>(g->rayAngleTable[n - 1] - g->rayAngleTable[0]);
      out->iMeanAngleSync = static_cast<uint16_t>(std::floor(static_cast<double>(span) / (n - 1) + 0.5));
    }
    out->iFlags |= ZEL8_PINFO_MEAN_ANGLE_SYNC;
  }

  // The pulse width indexes 16 records; bits above them are not a pulse width.
  const int pwi = c & 15;
  out->fRangeMaskRes = nv.pwdefs[pwi].fRangeMaskRes;
  int bins = g->iMaskBins;
  if (bins > ZEL8_MAX_BINS) bins = ZEL8_MAX_BINS;
  if (out->fRangeMaskRes > 0) {
    for (int i = 0; i < bins; ++i) {
      double t = std::floor(g->binRangeTable[i] * 1000.0 / out->fRangeMaskRes + 0.5);
      if (t >= 0 && t <= 8191) lSetBit16(out->iRangeMask, static_cast<int>(t));
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    out->fNoiseDBm[ch] = g->noiseRecords[pwi][ch].fLevelDbm;
    out->fNoiseStdvDB[ch] = g->noiseRecords[pwi][ch].fStdvDb;
  }
  out->fNoiseRangeKM = nv.fnoise_range;
  out->fNoisePRFHz = nv.fnoise_prf;
}
