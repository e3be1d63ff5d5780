// The non-volatile setup zel8NV (zel8.conf): its table, the ZEL8 family
// descriptor and binder, and the file functions of zel8.conf.
#include <cstddef>

#include "desc_float_limits.h"
#include "desc_zel8.h"
#include "tal/setup_file.h"
#include "tal/zel8_setup.h"

namespace {

// iafc_format: the format code (0..2) in the low four bits, and bit 4 for
// active-low outputs, which the setup menu stores and the AFC output
// routine reads.  Its range admits that bit (as faultpin's admits its
// active-low bit 5), so a start-up repair keeps it.
constexpr double AFC_FORMAT_MAX = 0x10 | 2;

// Shorthand for the plain rows, which name only the field, then its default, minimum and maximum
// in that order. Strings, nested records, single array elements and aliases do not fit this shape
// and spell out zel8NV themselves. The macro is undefined after the table so that its one-letter
// name does not leak further.
#define N(m, def, min, max) LIM_N(zel8NV, m, def, min, max)

// Each row limits one field by itself; relations between fields, such as fafc_simlo lying below
// fafc_simhi, are not expressed here. An alias row gives a further key to storage that already has
// a row: fAqClk and faqclk both land on fSyClk, with its range of 33.33 to 76. Such a range has to
// be kept in step by hand when the main row changes. The alias lphlock is narrower on purpose of
// its row: it takes 0 to 1, while iPhLock itself takes 0 to 2. fCltSigSlope and fCltSigBegDB need
// a row per element because the elements have different defaults, 0.15 and 1 for the slopes.
constexpr lim_field nv_f[] = {
    LIM_STR(zel8NV, sVersion, "8.09"),
    N(version, 0, 0, 99),
    N(minorev, 0, 0, 99),
    N(iKx44Card, 0, -1, 3),
    N(iZel8RxCard, 0, -1, 1),
    N(iZel8TxCard, -1, -1, 1),
    N(lKx44LineDiags, 0, 0, 1),
    N(lPCIResetOnShutdown, 1, 0, 1),
    N(lRpcTavoServer, 0, 0, 1),
    N(__iRxMode, 0, 0, 5),

    N(fSyClk, 71.9502, 33.33, 76),
    lim_float_limits(lim_alias<float>("fAqClk", offsetof(zel8NV, fSyClk), 33.33, 76)),
    lim_float_limits(lim_alias<float>("faqclk", offsetof(zel8NV, fSyClk), 33.33, 76)),
    N(ifdconf, 5, 0, LIM_U32_MAX),
    N(fDitherPower, -57, -120, 0),
    N(iPllNumer, 1, 1, 128),
    N(iPllDenom, 1, 1, 128),
    N(lPllPosFreqDev, 1, 0, 1),
    N(iwaveguide_length, 0, 0, 1000),
    N(iIFDAuxMode, 0, 0, 1),
    N(iIFDAuxClkDiv, 6, 2, 128),
    N(iPhLock, 2, 0, 2),
    lim_alias<uint32_t>("lphlock", offsetof(zel8NV, iPhLock), 0, 1),
    N(lampc_inuse, 0, 0, 1),
    N(iampc_expulses, 70, 10, 500),
    N(fdbhead, 4, 0, 5),
    N(fWideChanSepDB, 20, 0, 40),
    N(fWideChanSepDeg, 0, -180, 180),
    N(fWideChanErrDB, 0.5, 0, 5),
    N(fWideChanErrDeg, 5, 0, 90),
    N(fWideOverlapDB, 30, 0, 60),

    N(pwinfo_ok, 0, 0, 1),
    N(trigwf_ok, 0, 0, 1),
    N(nTrigs, 6, 1, 12),
    N(nPolars, 0, 0, 2),
    N(nPWidths, 4, 1, 16),
    LIM_SUB(zel8NV, pwdefs, lim_tbl_zel8Pwdef),
    N(lextrig, 0, 0, 1),
    N(lextrig_rising, 1, 0, 1),
    N(lextrig_synch, 0, 0, 1),
    N(lextrig_xmits, 0, 0, 1),
    N(fprf, 500, 50, 20000),
    N(ipwidth, 0, 0, 15),
    N(lpol_vhigh, 1, 0, 1),
    N(iPrtQuantMpy, 1, 1, 10000),
    N(iPrtQuantOff, 0, 0, 10000),
    N(tblank, 4095, 0, LIM_U32_MAX),
    LIM_SUB(zel8NV, sectorBlanks, lim_tbl_zel8SectorBlank),
    N(iRxTrigs, 0, 0, LIM_U32_MAX),
    N(lTrigMerge, 0, 0, 1),
    N(iTrigMerges, 0, 0, LIM_U32_MAX),

    N(fifreq, 30, 6, 90),
    N(fifreq_drx, 24, 6, 90),
    N(lifsign, 1, 0, 1),
    N(iburst_window, 1, 0, 2),
    N(fburst_minpwr, -15, -60, 10),
    N(fburst_settle, 5, 0.1, 120),
    N(lEnableBPT, 1, 0, 1),
    N(lBpHuntEnable, 0, 0, 1),
    N(iBpHuntFreqs, 5, 0, 50),
    N(fBpHuntSettle, 0.25, 0, 5),
    N(lBpHuntAutoEnable, 0, 0, 1),
    N(fBpHuntAutoPeriod, 60, 5, 3600),
    N(lsimburst, 0, 0, 1),
    N(fafc_simlo, 27, 10, 70),
    N(fafc_simhi, 32, 10, 70),
    N(iAfcServoType, 0, 0, 1),
    N(fafc_hist0, 5, 0, 1000),
    N(fafc_hist1, 15, 0, 4000),
    N(fafc_fwide, 50, 0, 4000),
    N(fafc_maxslew, 0.5, 0, 1000),
    N(fafc_slope, 0.01, 0, 100),
    N(fafc_warmup, 10, 0, 300),
    N(lafc_freqinc, 1, 0, 1),
    N(fafc_minslew, 0, 0, 1000),
    N(iafc_format, 0, 0, AFC_FORMAT_MAX),
    N(iafc_lolimit, -32768, -8388608, 16777215),
    N(iafc_hilimit, 32767, -8388608, 16777215),

    N(fTxClk, 80.94375, 30, 84),
    N(lTxClkLock, 1, 0, 1),
    N(iTxNumer, 12, 1, 512),
    N(iTxDenom, 27, 2, 512),
    N(iTxPllSource, 1, 0, 1),
    N(iTxModeBNC, 1, 0, 4),
    N(iTxClkDivBNC, 1, 1, 32),
    N(fTxOpAmpFix, 0, -10, 10),
    LIM_SUB(zel8NV, txChans, lim_tbl_zel8TxChanSetup),
    N(lphcode_inuse, 0, 0, 1),
    N(iphcode_nbits, 8, 1, 8),
    N(fphcode_idle, 0, 0, 360),
    N(iphcode_seq, 0, 0, 3),

    LIM_SUB(zel8NV, opprm, lim_tbl_opprm),
    N(iMinRayHoldoff, 50, 0, 100),
    LIM_N_ELEM(zel8NV, fCltSigSlope, 0, 0.15, 0, 2),
    LIM_N_ELEM(zel8NV, fCltSigSlope, 1, 1, 0, 2),
    LIM_N_ELEM(zel8NV, fCltSigBegDB, 0, 10, 0, 80),
    LIM_N_ELEM(zel8NV, fCltSigBegDB, 1, 50, 0, 80),
    N(force_window, 0, 0, 3),
    N(force_r2, 1, 0, 2),
    N(force_avgcth, 1, 0, 2),
    N(force_ctrigok, 1, 0, 2),
    N(force_unfdiff, 1, 0, 2),
    N(force_2Dpass, 1, 0, 2),
    LIM_SUB(zel8NV, spfilts, lim_tbl_zel8SpecFilt),
    N(lAnySizeSpec, 1, 0, 1),

    N(fnoise_sim, -50, -100, 0),
    N(fnoise_prf, 250, 50, 20000),
    N(fnoise_range, 525, 0, 1000),
    N(lIQPackHiSNR, 1, 0, 1),
    N(iIntFlt, 0, 0, 3),
    N(fIntFltP1, 10, 0, 50),
    N(fIntFltP2, 12, 0, 50),
    N(fwht_sqi_slope, 0.5, 0, 2),
    N(fwht_sqi_offset, -0.05, -2, 1),
    N(fwht_szFlatness, 4, 0, 20),
    N(fwht_szHiPowReject, 8, 0, 20),
    N(fwht_szMaxPhaseErr, 12, 0, 180),
    N(lwht_revertSZ, 0, 0, 1),
    LIM_SUB(zel8NV, batch, lim_tbl_zel8BatchSetup),

    N(isr_inuse, 0, 0, 1),
    N(isr_startbin, 10, 0, 3072),
    N(isr_width, 10, 0, 3072),
    N(isr_count, 15, 1, 3072),
    N(isr_datastart, 16, 0, 65535),
    N(isr_rangeinc, 16, 1, 65535),
    N(lForcePhysTargSim, 0, 0, 1),
    LIM_SUB(zel8NV, physTargSims, lim_tbl_dspPhysTargSim),
    N(llogvid_inuse, 0, 0, 1),
    N(flogvid_dbmspan, 100, 20, 120),
    N(flogvid_dacpcnt, 85, 10, 100),
    N(llogvid_rxsec, 0, 0, 1),
    N(lrtm_enab, 0, 0, 1),
    LIM_STR(zel8NV, srtm_device, "/dev/ttyS0"),
    N(irtm_baud, 9600, 300, 38400),
    N(frtm_rate, 1, 0.1, 10),
    N(irtm_msgs, 0, 0, LIM_U32_MAX),

    N(ibplt_amplz, 1, 1, 128),
    N(ibplt_tspan, 5, 1, 5000),
    N(ibplt_pcode, 0, 0, 1),
    N(ibspc_navg, 3, 1, 100),
    N(ibspc_dbscale, 10, -30, 50),
    N(ibspc_pcode, 2, 0, 2),
    N(irplt_amplz, 1, 1, 128),
    N(irplt_navg, 3, 1, 100),
    N(frplt_start, 0, 0, 500),
    N(irplt_tspan, 5, 1, 1000),
    N(irplt_pcode, 0, 0, 3),
    N(iaplt_dopHz, 0, 0, 100000),
    N(iaplt_peakDB, 0, -60, 10),
    N(iaplt_ptune, 0, 0, 2),
    N(iaplt_pcode, 0, 0, 1),
    N(lplt_secondary_if, 0, 0, 1),

    N(iFPDDeciDigitsAZ, 1, 0, 2),
    N(iFPDDeciDigitsEL, 2, 0, 2),
    N(iDfltAngSrc, 2, 0, 3),
    N(iSynchroFreqHZ, 60, 20, 80),
    N(tinvert0, 0, 0, 65535),
    N(tinvert1, 0, 0, 65535),
    N(fMpyAng0, 1, -128, 128),
    N(fMpyAng1, 1, -128, 128),
    N(toffang0, 0, 0, 65535),
    N(toffang1, 0, 0, 65535),
    N(lCoPolOnPriRx, 0, 0, 1),
    N(fkdp_length, 5, 0, 15),
    N(fphidp_offset, 90, -180, 180),
    N(iPolFlags, 55, 0, LIM_U32_MAX),

    N(iOrdaTPoints, 0, 0, 15),
    // faultpin is visited before pinmap, though it follows it in memory.
    N(faultpin, 0, 0, 57),
    N(pinmap, 0, 0, 31),
};

#undef N

// The structure names that lim_desc_zel8 can answer come from this list, so a new table has to be
// added here as well as declared in desc_zel8.h. Records that zel8NV nests are listed too, and can
// therefore be bound alone under their own names. Taking the address of a table defined further
// down or in another source file is a constant expression, so the list does not depend on the
// order of start-up initialisation.
constexpr const lim_struct *zel8_s[] = {
    &lim_tbl_dspPhysTargSim, &lim_tbl_opprm,        &lim_tbl_zel8BatchSetup, &lim_tbl_zel8Tgline,
    &lim_tbl_zel8Pwdef,      &lim_tbl_zel8SpecFilt, &lim_tbl_zel8SectorBlank, &lim_tbl_zel8tsConfig,
    &lim_tbl_zel8TxChanSetup, &lim_tbl_zel8TxWaveSpecs, &lim_tbl_zel8NV,
};
// The count is worked out from the array, eleven pointers at present, and so follows when a table
// is added or removed.
constexpr lim_family zel8_family{zel8_s, sizeof zel8_s / sizeof zel8_s[0]};

} // namespace

// A constexpr object at namespace scope would normally be private to its source file. The extern
// declaration in desc_zel8.h, seen first, gives it external linkage, so that include must stay.
// The same declaration lets zel8_s above take the address before this definition.
constexpr lim_struct lim_tbl_zel8NV = LIM_TABLE(zel8NV, nv_f);

// One pass over one structure. In the read modes the runner calls this once per batch, with io
// pointing to the lim_entries of that batch; in the lower modes io is the caller's own pointer,
// handed on as it came. The signature has to match lim_descriptor, since lim_bind_zel8 passes this
// function as a pointer.
tal_status lim_desc_zel8(const char *structName, void *object, int mode, const char *prefix, void *io) {
  return lim_desc_table(&zel8_family, structName, object, mode, prefix, io);
}

// A whole operation, as against the single pass of lim_desc_zel8. The runner refuses a negative
// mode, mode 5 and anything above LIM_MODE_MEMORY before the descriptor is called. For a read it
// then alternates between filling a batch and running the descriptor, until a batch comes back
// empty or a status is bad. The structure name also serves as the outermost prefix.
tal_status lim_bind_zel8(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, lim_desc_zel8);
}

// The name "zel8NV" must be one that zel8_family lists, and it must belong to the type of setup:
// the record travels as an untyped pointer, so the compiler cannot notice a mismatch.
tal_status lim_read_zel8NV(const char *host, zel8NV *setup) {
  return lim_readCleared(host, "zel8.conf", "zel8NV", setup, sizeof *setup, lim_bind_zel8);
}

// File name, structure name and binder have to stay the same as in lim_read_zel8NV, so that the
// keys written here are looked up in the same table on the next read. The stamped writer is the
// right one because zel8NV has an sVersion.
tal_status lim_write_zel8NV(const char *host, const zel8NV *setup) {
  return lim_writeStamped(host, "zel8.conf", "zel8NV", setup, sizeof *setup, lim_bind_zel8);
}
