// The signal-processor manual setup dsp_manual_setup (setup_dsp.conf): its
// tables with the older keys of old files, and its write function.
#include <cstddef>

#include "desc_float_limits.h"
#include "desc_tavo_site.h"
#include "tal/dsp_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"

namespace {

constexpr lim_field losses_f[] = {
    LIM_N(dsp_losses_setup, iXmtLossSingle, 0, 0, 100),
    LIM_N(dsp_losses_setup, iXmtLossHAndV, 0, 0, 100),
    LIM_N(dsp_losses_setup, iRcvLoss, 0, 0, 100),
    LIM_N(dsp_losses_setup, iTestLoss, 0, -1000, 1000),
};

// The check, repair and write passes visit only the periods in use.
constexpr lim_field trig_f[] = {
    LIM_N(customTrig, iNumPeriods, 0, 0, 64),
    lim_counted(LIM_N(customTrig, iPeriods, 1000000, 10000, 100000000), LIM_REF(customTrig, iNumPeriods)),
};

#define N(m, def, min, max) LIM_N(dsp_manual_setup, m, def, min, max)
#define OLD(key, T, target, min, max, n, stride) \
  lim_alias<T>(key, offsetof(dsp_manual_setup, target), min, max, n, stride)

// Older keys without an index set every field they once stood for; each
// is looked up after the fields it feeds, so it wins over them.
constexpr lim_field dsp_f[] = {
    LIM_STR(dsp_manual_setup, sVersion, "8.09"),
    N(ldsp_available, 1, 0, 1),
    N(itype, 8, 5, 8),
    N(lCheckByteOrder, 1, 0, 1),
    N(interface, 2, 2, 4),
    LIM_STR(dsp_manual_setup, sdevice, ""),
    N(iPortNumber, 30740, 5001, 65535),
    N(isync_fuzz, 182, 0, 910),
    N(iwidcnt, 2, 1, 4),
    N(ipwidths, 100, 10, 5000),
    N(ipwbits, 0, 0, 15),
    N(iwavelength, 500, 1, 10000),
    N(idspprf, 50, 50, 20000),
    N(iminprf, 50, 50, 20000),
    N(imaxprf, 20000, 50, 20000),
    N(inoiseprf, 50, 50, 20000),
    N(iPwRadiateOffWait, 0, 0, 10000),
    N(ipw_wait, 1500, 0, 12000),
    N(ihorizwidth, 100, 0, 1000),
    N(ivertwidth, 100, 0, 1000),
    N(iantgain, 400, 100, 1000),
    N(fNoiseSourceENR, 30, 0, 50),
    LIM_SUB(dsp_manual_setup, Horiz, lim_tbl_dsp_losses_setup),
    LIM_SUB(dsp_manual_setup, Vert, lim_tbl_dsp_losses_setup),
    // itrloss: looked up twice, into the single and the H-and-V transmit loss.
    OLD("itrloss", int16_t, Horiz.iXmtLossSingle, 0, 100, 2,
        offsetof(dsp_losses_setup, iXmtLossHAndV) - offsetof(dsp_losses_setup, iXmtLossSingle)),
    OLD("irecloss", int16_t, Horiz.iRcvLoss, 0, 100, 1, 0),
    OLD("itestloss", int16_t, Horiz.iTestLoss, -1000, 1000, 1, 0),
    N(idspagcode, 0, 0, 10),
    N(idspdualdelay, 0, 0, 10),
    N(ildr_bias, 0, -2000, 2000),
    N(izdr_bias, 0, -320, 320),
    N(iXmtTubeType, 1, 1, 3),
    N(lXmtPhaseControl, 0, 0, 1),
    N(lPolarAvailable, 0, 0, 1),
    N(iSinglePolarization, 0, 0, 1),
    N(iPolarRadiateOffWait, 0, 0, 10000),
    N(iMaxPolarWait, 0, 0, 30000),
    N(lDualReceiver, 1, 0, 1),
    OLD("lPolSimultaneous", uint8_t, lDualReceiver, 0, 1, 1, 0),
    N(lPhidpAvailable, 0, 0, 1),
    N(lRhohvAvailable, 0, 0, 1),
    N(lSqiAvailable, 1, 0, 1),
    N(lLdrAvailable, 0, 0, 1),
    N(lPhiAvailable, 0, 0, 1),
    N(lRhoAvailable, 0, 0, 1),
    N(lXmtHorizontalOnly, 0, 0, 1),
    N(lXmtVerticalOnly, 0, 0, 1),
    N(lXmtAlternating, 0, 0, 1),
    N(lXmtSimultaneous, 1, 0, 1),
    N(iCalSignalType, 0, 0, 1),
    // strid stands before lDualReceiver in memory but is written here.
    LIM_STR(dsp_manual_setup, strid, ""),
    N(itpower, 50000, 0, 2000000),
    N(iRangeMaskSpacing, 12500, 2500, 62500),
    OLD("imask_res", int32_t, iRangeMaskSpacing, 2500, 62500, 4, sizeof(int32_t)),
    N(iwindow, 1, 0, 2),
    N(linvert_velocities, 0, 0, 1),
    N(ldigital_gain, 0, 0, 1),
    N(iDataWidths, 1, 1, 2),
    N(iaqclock, 14390000, 5000000, 40000000),
    N(iGasAtten, 0, 0, 500000),
    LIM_SUB(dsp_manual_setup, customTrig, lim_tbl_customTrig),
    LIM_STR(dsp_manual_setup, sUserPModeNames, ""),
    N(fZel6InterferenceThreshold, 1.2, 1, 3),
    N(lSimClutterWidNorm, 1, 0, 1),
    N(fSimClutterWidth, 0.01, 0, 10),
};

#undef N
#undef OLD

} // namespace

constexpr lim_struct lim_tbl_dsp_losses_setup = LIM_TABLE(dsp_losses_setup, losses_f);
constexpr lim_struct lim_tbl_customTrig = LIM_TABLE(customTrig, trig_f);
constexpr lim_struct lim_tbl_dsp_manual_setup = LIM_TABLE(dsp_manual_setup, dsp_f);

tal_status lim_write_dsp_manual_setup(const char *host, const dsp_manual_setup *setup) {
  return lim_writeStamped(host, "setup_dsp.conf", "dsp_manual_setup", setup, sizeof *setup, lim_bind_tavo);
}
