// ZEL8 signal-processor setup: the non-volatile setup zel8NV of zel8.conf,
// the records it nests, and the ZEL8 descriptor family with its binder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/setup.h"

// One physical target simulator (added to the received I/Q samples).
struct dspPhysTargSim {
  uint8_t iFlags;          // bit 0: first receive channel, bit 1: second
  uint8_t pad0;
  uint16_t iStartKM10;     // start range, 0.1 km
  uint16_t iLengthKM10;    // range extent, 0.1 km
  int16_t iPowerDB10;      // power, 0.1 dB
  int16_t iPowerSpanDB10;  // power span, 0.1 dB
  int16_t iDopplerHZ;
  int16_t iDopplerSpanHZ;
  uint8_t pad1[6];         // spare: the records lie 20 bytes apart in zel8NV
};
static_assert(sizeof(dspPhysTargSim) == 20);

// Operating parameters that the host loads: 28 16-bit words, of which the
// last three have no key (they pass only between host and processor).
struct opprm {
  uint16_t isamp;
  uint16_t iflags;
  int16_t iz_slope;
  int16_t izns_thr;
  int16_t iccr_thr;
  uint16_t isqi_thr;
  int16_t isig_thr;
  int16_t iz_calib;
  uint16_t flg_agc;
  uint16_t filter;
  uint16_t dbt_tcf;
  uint16_t dbz_tcf;
  uint16_t vel_tcf;
  uint16_t wid_tcf;
  uint16_t tinvert0;
  uint16_t tinvert1;
  uint16_t gas_atten;
  uint16_t zdr_tcf;
  int16_t zdr_offset;
  uint16_t wavelength;
  int16_t ldr_offset;
  uint16_t ibin_smooth;
  uint16_t iPtCltDetect;
  uint16_t iPtCltCensor;
  uint16_t iMismatchTSIgnore;
  uint16_t iSpare[3];
};
static_assert(sizeof(opprm) == 28 * 2);

// Batch major mode.
struct zel8BatchSetup {
  uint32_t lAvailable;
  float fLoPrfScl;   // low PRF = fLoPrfScl * high PRF + fLoPrfOff
  float fLoPrfOff;
  float fSampsScl;   // low-PRF samples = fSampsScl * high-PRF samples + fSampsOff
  float fSampsOff;
  float fMaxUnfoldKM;
  int32_t iLoPrfAvgSide;
  float fdBOverRefl;
  float fdBOverVel;
  float fdBOverWid;
  float fdBAddNseThr;
};

// One trigger output line of a pulse width (times in microseconds).
struct zel8Tgline {
  float fStart;
  float fStartPRT;  // fraction of the PRT added to fStart
  float fWidth;
  uint32_t tgtype;  // nonzero: active high
};

// Transmit waveform of a pulse width.
struct zel8TxWaveSpecs {
  int32_t iWaveType;  // 0 CW pulse, 1 linear FM, 2 nonlinear FM
  float fPulseLenUSec;
  float fBandWidthMHz;
  float fTunes[3];
  float fMinTunes[3];
  float fMaxTunes[3];
};

// Timing and filter definition of one pulse width.
struct zel8Pwdef {
  zel8Tgline trigs[12];
  float fminprf;
  float fmaxprf;
  float fMaxInstPrf;
  float fextdelay;        // external pretrigger to range zero, us
  float fpol_switch[2];   // us
  int32_t ipwcode;        // 4-bit output pattern
  float fRangeMaskRes;    // m
  int32_t implength;      // FIR impulse response length
  float firwidth;         // FIR passband width, MHz
  float fPriNoiseDbm;
  float fSecNoiseDbm;
  int32_t ibfelength;
  int32_t ibfestart;
  float fphase_load;      // us
  zel8TxWaveSpecs txSpecs;
  float fTxZeroOffsUSec[2];  // Tx channels A and B, us
};

// One spectral clutter filter.
struct zel8SpecFilt {
  int32_t iType;      // 0 fixed, 1 variable, 2 variable least squares, 3 Gaussian adaptive
  int32_t iMinWidth;
  int32_t iSlopePts;
  int32_t iEdgePts;
  float fClutWidthMS;
  uint32_t iWinType;  // 0x100 | window code, or 0 for the default window
};

// One trigger-blanking sector (degrees).
struct zel8SectorBlank {
  uint8_t lInUse;
  uint8_t lPedAngles;
  uint8_t pad0[2];
  float fAzLo;
  float fAzHi;
  float fElLo;
  float fElHi;
};
static_assert(sizeof(zel8SectorBlank) == 20);

// One output channel (A, B) of the ZEL8/Tx card.
struct zel8TxChanSetup {
  int32_t iMode;  // 0 unused, 1 fixed frequency, 2 transmit waveform
  float fFreqMHz;
  uint32_t lPhaseMod;
  float fPhaseDeg;
  uint32_t lAbruptPH;
  float fPowerdBm;
  uint32_t lPeakPower;
};

// Non-volatile setup of the ZEL8 processor (zel8.conf), in memory order.
struct zel8NV {
  char sVersion[8];
  int32_t version;
  int32_t minorev;
  int32_t iKx44Card;
  int32_t iZel8RxCard;
  int32_t iZel8TxCard;
  uint32_t lKx44LineDiags;
  uint32_t lPCIResetOnShutdown;
  uint32_t lRpcTavoServer;
  int32_t __iRxMode;

  float fSyClk;  // IFD system clock, MHz
  uint32_t ifdconf;
  float fDitherPower;
  int32_t iPllNumer;
  int32_t iPllDenom;
  uint32_t lPllPosFreqDev;
  int32_t iwaveguide_length;
  int32_t iIFDAuxMode;
  int32_t iIFDAuxClkDiv;
  uint32_t iPhLock;
  uint32_t lampc_inuse;
  uint32_t iampc_expulses;
  float fdbhead;
  float fWideChanSepDB;
  float fWideChanSepDeg;
  float fWideChanErrDB;
  float fWideChanErrDeg;
  float fWideOverlapDB;

  uint32_t pwinfo_ok;
  uint32_t trigwf_ok;
  int32_t nTrigs;
  int32_t nPolars;
  int32_t nPWidths;
  zel8Pwdef pwdefs[16];
  uint32_t lextrig;
  uint32_t lextrig_rising;
  uint32_t lextrig_synch;
  uint32_t lextrig_xmits;
  float fprf;
  int32_t ipwidth;
  uint32_t lpol_vhigh[2];
  int32_t iPrtQuantMpy;
  int32_t iPrtQuantOff;
  uint32_t tblank;
  zel8SectorBlank sectorBlanks[8];
  uint32_t iRxTrigs;
  uint32_t lTrigMerge;
  uint32_t iTrigMerges[12];

  float fifreq;
  float fifreq_drx;
  uint32_t lifsign;
  int32_t iburst_window;
  float fburst_minpwr;
  float fburst_settle;
  uint32_t lEnableBPT;
  uint32_t lBpHuntEnable;
  int32_t iBpHuntFreqs;
  float fBpHuntSettle;
  uint32_t lBpHuntAutoEnable;
  float fBpHuntAutoPeriod;
  uint32_t lsimburst;
  float fafc_simlo;
  float fafc_simhi;
  int32_t iAfcServoType;
  float fafc_hist0;
  float fafc_hist1;
  float fafc_fwide;
  float fafc_maxslew;
  float fafc_slope;
  float fafc_warmup;
  uint32_t lafc_freqinc;
  float fafc_minslew;
  uint32_t iafc_format;  // low 4 bits format (0 binary, 1 BCD, 2 8B4D), bit 4 active low
  int32_t iafc_lolimit;
  int32_t iafc_hilimit;

  float fTxClk;
  uint32_t lTxClkLock;
  int32_t iTxNumer;
  int32_t iTxDenom;
  int32_t iTxPllSource;
  int32_t iTxModeBNC;
  int32_t iTxClkDivBNC;
  float fTxOpAmpFix;
  zel8TxChanSetup txChans[2];
  uint32_t lphcode_inuse;
  uint32_t iphcode_nbits;
  float fphcode_idle;
  int32_t iphcode_seq;

  struct opprm opprm;
  int32_t iMinRayHoldoff;
  float fCltSigSlope[2];
  float fCltSigBegDB[2];
  uint32_t force_window;
  uint32_t force_r2;
  uint32_t force_avgcth;
  uint32_t force_ctrigok;
  uint32_t force_unfdiff;
  uint32_t force_2Dpass;
  zel8SpecFilt spfilts[8];
  uint32_t lAnySizeSpec;

  float fnoise_sim;
  float fnoise_prf;
  float fnoise_range;
  uint32_t lIQPackHiSNR;
  int32_t iIntFlt;
  float fIntFltP1;
  float fIntFltP2;
  float fwht_sqi_slope;
  float fwht_sqi_offset;
  float fwht_szFlatness;
  float fwht_szHiPowReject;
  float fwht_szMaxPhaseErr;
  uint32_t lwht_revertSZ;
  zel8BatchSetup batch;

  uint32_t isr_inuse;
  int32_t isr_startbin;
  int32_t isr_width;
  int32_t isr_count;
  int32_t isr_datastart;
  int32_t isr_rangeinc;
  uint32_t lForcePhysTargSim;
  dspPhysTargSim physTargSims[4];
  uint32_t llogvid_inuse;
  float flogvid_dbmspan;
  float flogvid_dacpcnt;
  uint32_t llogvid_rxsec;
  uint32_t lrtm_enab;
  char srtm_device[40];
  int32_t irtm_baud;
  float frtm_rate;
  uint32_t irtm_msgs;

  int32_t ibplt_amplz;
  int32_t ibplt_tspan;
  int32_t ibplt_pcode;
  int32_t ibspc_navg;
  int32_t ibspc_dbscale;
  int32_t ibspc_pcode;
  int32_t irplt_amplz;
  int32_t irplt_navg;
  float frplt_start;
  int32_t irplt_tspan;
  int32_t irplt_pcode;
  int32_t iaplt_dopHz;
  int32_t iaplt_peakDB;
  int32_t iaplt_ptune;
  int32_t iaplt_pcode;
  uint32_t lplt_secondary_if;

  int32_t iFPDDeciDigitsAZ;
  int32_t iFPDDeciDigitsEL;
  int32_t iDfltAngSrc;
  int32_t iSynchroFreqHZ;
  uint32_t tinvert0;
  uint32_t tinvert1;
  float fMpyAng0;
  float fMpyAng1;
  uint32_t toffang0;  // 16-bit binary angle
  uint32_t toffang1;
  uint32_t lCoPolOnPriRx;
  float fkdp_length;
  float fphidp_offset;
  uint32_t iPolFlags;

  uint32_t iOrdaTPoints[2];
  int32_t pinmap[25];  // connector pin i+1: AFC bit number, 30 +5 V, 31 ground
  int32_t faultpin;    // low 5 bits pin (0 none), bit 5 active low
};
// The processor's global segment holds four copies of the record, and its
// readers find the pulse widths, the operating parameters and the clutter
// filters at these offsets.
static_assert(sizeof(zel8Pwdef) == 308 && sizeof(opprm) == 56 && sizeof(zel8SpecFilt) == 24);
static_assert(offsetof(zel8NV, pwdefs) == 136 && offsetof(zel8NV, opprm) == 5536 &&
              offsetof(zel8NV, spfilts) == 5636 && offsetof(zel8NV, physTargSims) == 5956);
static_assert(sizeof(zel8NV) == 6340);

// The ZEL8 descriptor family: dspPhysTargSim, opprm, zel8BatchSetup,
// zel8Tgline, zel8Pwdef, zel8SpecFilt, zel8SectorBlank, zel8tsConfig,
// zel8TxChanSetup, zel8TxWaveSpecs, zel8NV.
tal_status lim_desc_zel8(const char *structName, void *object, int mode, const char *prefix, void *io);
tal_status lim_bind_zel8(const char *structName, void *object, int mode, void *io);

// zel8.conf below TAVO_CONFIG (host null or empty) or on another host.
tal_status lim_read_zel8NV(const char *host, zel8NV *setup);
tal_status lim_write_zel8NV(const char *host, const zel8NV *setup);
