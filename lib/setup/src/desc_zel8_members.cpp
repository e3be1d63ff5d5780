// Tables of the records that zel8NV nests (pulse widths with their triggers
// and waveforms, filters, blanking sectors, Tx channels, operating
// parameters, batch mode, target simulators).
#include <cstddef>

#include "desc_float_limits.h"
#include "desc_zel8.h"
#include "tal/zel8_setup.h"

namespace {

// All defaults are 0, so a simulator record set to defaults has the same field values as a cleared
// one. The power and Doppler rows admit negative values, while the start and length rows do not.
constexpr lim_field physTargSim_f[] = {
    LIM_N(dspPhysTargSim, iFlags, 0, 0, 255),
    LIM_N(dspPhysTargSim, iStartKM10, 0, 0, 10000),
    LIM_N(dspPhysTargSim, iLengthKM10, 0, 0, 10000),
    LIM_N(dspPhysTargSim, iPowerDB10, 0, -1000, 100),
    LIM_N(dspPhysTargSim, iPowerSpanDB10, 0, -500, 500),
    LIM_N(dspPhysTargSim, iDopplerHZ, 0, -2000, 2000),
    LIM_N(dspPhysTargSim, iDopplerSpanHZ, 0, -2000, 2000),
};

// The three spare words at the end have no key.
constexpr lim_field opprm_f[] = {
    LIM_N(opprm, isamp, 25, 1, 1024),
    LIM_N(opprm, iflags, 0xF, 0, 65535),
    LIM_N(opprm, iz_slope, 1966, 0, 32767),
    LIM_N(opprm, izns_thr, 8, 0, 32767),
    LIM_N(opprm, iccr_thr, -400, -32768, 32767),
    LIM_N(opprm, isqi_thr, 128, 0, 256),
    LIM_N(opprm, isig_thr, 160, 0, 32767),
    LIM_N(opprm, iz_calib, -352, -32768, 32767),
    LIM_N(opprm, flg_agc, 0, 0, 65535),
    LIM_N(opprm, filter, 0x10B, 0, 65535),
    LIM_N(opprm, dbt_tcf, 0xAAAA, 0, 65535),
    LIM_N(opprm, dbz_tcf, 0x8888, 0, 65535),
    LIM_N(opprm, vel_tcf, 0xC0C0, 0, 65535),
    LIM_N(opprm, wid_tcf, 0xC000, 0, 65535),
    LIM_N(opprm, tinvert0, 0, 0, 65535),
    LIM_N(opprm, tinvert1, 0, 0, 65535),
    LIM_N(opprm, gas_atten, 0, 0, 32767),
    LIM_N(opprm, zdr_tcf, 0xAAAA, 0, 65535),
    LIM_N(opprm, zdr_offset, 0, -32768, 32767),
    LIM_N(opprm, wavelength, 5000, 0, 65535),
    LIM_N(opprm, ldr_offset, 0, -32768, 32767),
    LIM_N(opprm, ibin_smooth, 0, 0, 15),
    LIM_N(opprm, iPtCltDetect, 0, 0, 65535),
    LIM_N(opprm, iPtCltCensor, 0, 0, 65535),
    LIM_N(opprm, iMismatchTSIgnore, 0, 0, 65535),
};

// The two scales may be zero or negative, from -1 to 1, but the offsets have positive minimums, 50
// for fLoPrfOff and 1 for fSampsOff. Scale and offset are limited separately, so a pair whose
// parts are both in range is not judged as a pair.
constexpr lim_field batch_f[] = {
    LIM_N(zel8BatchSetup, lAvailable, 0, 0, 1),
    LIM_N(zel8BatchSetup, fLoPrfScl, 0, -1, 1),
    LIM_N(zel8BatchSetup, fLoPrfOff, 250, 50, 20000),
    LIM_N(zel8BatchSetup, fSampsScl, 0, -1, 1),
    LIM_N(zel8BatchSetup, fSampsOff, 6, 1, 1024),
    LIM_N(zel8BatchSetup, fMaxUnfoldKM, 600, 0, 1000),
    LIM_N(zel8BatchSetup, iLoPrfAvgSide, 2, 0, 15),
    LIM_N(zel8BatchSetup, fdBOverRefl, 5, 0, 25),
    LIM_N(zel8BatchSetup, fdBOverVel, 8, 0, 25),
    LIM_N(zel8BatchSetup, fdBOverWid, 12, 0, 25),
    LIM_N(zel8BatchSetup, fdBAddNseThr, 0, 0, 5),
};

// fStartPRT was once the array fStartPRTs; its first element is still read.
constexpr lim_field tgline_f[] = {
    LIM_N(zel8Tgline, fStart, 0, -5000, 5000),
    LIM_N(zel8Tgline, fStartPRT, 0, -1, 1),
    lim_float_limits(lim_alias<float>("fStartPRTs[0]", offsetof(zel8Tgline, fStartPRT), -1, 1)),
    LIM_N(zel8Tgline, fWidth, 1, 0, 5000),
    LIM_N(zel8Tgline, tgtype, 1, 0, LIM_U32_MAX),
};

// The defaults 0 and 1 of fMinTunes and fMaxTunes form an interval that contains the default 0 of
// fTunes. The three rows share the limits -100 to 100 and are not compared with each other, so a
// change of one default should keep that order.
constexpr lim_field txWave_f[] = {
    LIM_N(zel8TxWaveSpecs, iWaveType, 0, 0, 10),
    LIM_N(zel8TxWaveSpecs, fPulseLenUSec, 2, 0.2, 100),
    LIM_N(zel8TxWaveSpecs, fBandWidthMHz, 0.5, 0.05, 10),
    LIM_N(zel8TxWaveSpecs, fTunes, 0, -100, 100),
    LIM_N(zel8TxWaveSpecs, fMinTunes, 0, -100, 100),
    LIM_N(zel8TxWaveSpecs, fMaxTunes, 1, -100, 100),
};

// The older single key fTxZeroOffUSec sets both channels.
constexpr lim_field pwdef_f[] = {
    LIM_SUB(zel8Pwdef, trigs, lim_tbl_zel8Tgline),
    LIM_N(zel8Pwdef, fminprf, 50, 50, 20000),
    LIM_N(zel8Pwdef, fmaxprf, 500, 50, 20000),
    LIM_N(zel8Pwdef, fMaxInstPrf, 500, 50, 20000),
    LIM_N(zel8Pwdef, fextdelay, 10, 1.5, 500),
    LIM_N(zel8Pwdef, fpol_switch, 0, -5000, 5000),
    LIM_N(zel8Pwdef, ipwcode, 1, 0, 15),
    LIM_N(zel8Pwdef, fRangeMaskRes, 125, 25, 625),
    LIM_N(zel8Pwdef, implength, 48, 6, 3024),
    LIM_N(zel8Pwdef, firwidth, 0.503, 0.05, 10),
    LIM_N(zel8Pwdef, fPriNoiseDbm, -75, -110, 10),
    LIM_N(zel8Pwdef, fSecNoiseDbm, -75, -110, 10),
    LIM_N(zel8Pwdef, ibfelength, 48, 6, 3024),
    LIM_N(zel8Pwdef, ibfestart, 0, 0, 3024),
    LIM_N(zel8Pwdef, fphase_load, -1, -5000, 5000),
    LIM_SUB(zel8Pwdef, txSpecs, lim_tbl_zel8TxWaveSpecs),
    LIM_N(zel8Pwdef, fTxZeroOffsUSec, 0, -100, 100),
    lim_float_limits(lim_alias<float>("fTxZeroOffUSec", offsetof(zel8Pwdef, fTxZeroOffsUSec), -100, 100, 2,
                                      sizeof(float))),
};

// iMinWidth and iEdgePts start at 1, so a zero is out of range for them, whereas iSlopePts may be
// 0. iWinType is given the whole unsigned 32-bit range, which means that this table does not
// narrow it to known window types.
constexpr lim_field specFilt_f[] = {
    LIM_N(zel8SpecFilt, iType, 0, 0, 3),
    LIM_N(zel8SpecFilt, iMinWidth, 2, 1, 15),
    LIM_N(zel8SpecFilt, iSlopePts, 2, 0, 15),
    LIM_N(zel8SpecFilt, iEdgePts, 3, 1, 15),
    LIM_N(zel8SpecFilt, fClutWidthMS, 0.3, 0, 5),
    LIM_N(zel8SpecFilt, iWinType, 0, 0, LIM_U32_MAX),
};

// The low and high limits are not ordered by the table: fAzLo 350 with fAzHi 10 passes, since both
// lie in 0 to 360. The elevation range of -90 to 270 spans a full turn too, so angles past the
// vertical can be stored.
constexpr lim_field sectorBlank_f[] = {
    LIM_N(zel8SectorBlank, lInUse, 0, 0, 1),
    LIM_N(zel8SectorBlank, lPedAngles, 0, 0, 1),
    LIM_N(zel8SectorBlank, fAzLo, 0, 0, 360),
    LIM_N(zel8SectorBlank, fAzHi, 0, 0, 360),
    LIM_N(zel8SectorBlank, fElLo, 0, -90, 270),
    LIM_N(zel8SectorBlank, fElHi, 0, -90, 270),
};


// In single precision 14.8 becomes about 14.8000002, just above the double of the same text. Keep
// this in mind when touching the limits of fPowerdBm: a comparison that mixes the two precisions
// would turn down the limit itself.
constexpr lim_field txChan_f[] = {
    LIM_N(zel8TxChanSetup, iMode, 0, 0, 2),
    LIM_N(zel8TxChanSetup, fFreqMHz, 60, 0, 84),
    LIM_N(zel8TxChanSetup, lPhaseMod, 0, 0, 1),
    LIM_N(zel8TxChanSetup, fPhaseDeg, 0, -360, 360),
    LIM_N(zel8TxChanSetup, lAbruptPH, 0, 0, 1),
    LIM_N(zel8TxChanSetup, fPowerdBm, 0, -20, 14.8),
    LIM_N(zel8TxChanSetup, lPeakPower, 1, 0, 1),
};

} // namespace

// The row arrays are private to this file and are reached only through these objects, whose
// external linkage comes from the extern declarations in desc_zel8.h.
constexpr lim_struct lim_tbl_dspPhysTargSim = LIM_TABLE(dspPhysTargSim, physTargSim_f);
// Many of these ranges are simply those of a 16-bit word, 0 to 65535 or -32768 to 32767, so for
// such fields the table stops only values that would not fit. The spare words are untouched by a
// table pass, as no row leads to them.
constexpr lim_struct lim_tbl_opprm = LIM_TABLE(opprm, opprm_f);
constexpr lim_struct lim_tbl_zel8BatchSetup = LIM_TABLE(zel8BatchSetup, batch_f);
// fStartPRT and "fStartPRTs[0]" share one offset, so either key sets the same float. Their limits
// of -1 to 1 are written twice and must be changed together.
constexpr lim_struct lim_tbl_zel8Tgline = LIM_TABLE(zel8Tgline, tgline_f);
constexpr lim_struct lim_tbl_zel8TxWaveSpecs = LIM_TABLE(zel8TxWaveSpecs, txWave_f);
// The alias fTxZeroOffUSec carries a count of 2 and a step of sizeof(float), so with 4-byte floats
// one value goes to the field's offset and to 4 bytes after it. If the element type or the number
// of channels changes, both arguments have to follow. The nested trigs and txSpecs tables may be
// defined after pwdef_f names them, because the header has declared them.
constexpr lim_struct lim_tbl_zel8Pwdef = LIM_TABLE(zel8Pwdef, pwdef_f);
constexpr lim_struct lim_tbl_zel8SpecFilt = LIM_TABLE(zel8SpecFilt, specFilt_f);
constexpr lim_struct lim_tbl_zel8SectorBlank = LIM_TABLE(zel8SectorBlank, sectorBlank_f);
constexpr lim_struct lim_tbl_zel8TxChanSetup = LIM_TABLE(zel8TxChanSetup, txChan_f);
