// Processor commands of the access library: each builds the host command
// words (bits 0-4 opcode, 5-15 arguments), sends them with dsp_write (the
// command words in one call, a data block in a second) and reads what the
// command answers.  The library keeps the operating-parameter block and the
// last GPARM answer so that single parameters change without the caller
// knowing the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "procaccess/dsp_lib.h"
#include "tal/zel8_setup.h"

// Opcodes.
enum : uint16_t {
  DSP_OP_LRMSK = 1, DSP_OP_SOPRM = 2, DSP_OP_IOTEST = 3, DSP_OP_OTEST = 4, DSP_OP_SNOISE = 5,
  DSP_OP_PROC = 6, DSP_OP_LSTCB = 7, DSP_OP_LFILT = 8, DSP_OP_GPARM = 9, DSP_OP_LSIMUL = 10,
  DSP_OP_RESET = 12, DSP_OP_TRIGWF = 13, DSP_OP_PWINFO = 15, DSP_OP_SETPWF = 16, DSP_OP_LSYNC = 17,
  DSP_OP_SLED = 18, DSP_OP_TTYOP = 19, DSP_OP_LDAGC = 20, DSP_OP_RBACK = 22, DSP_OP_XARGS = 24,
  DSP_OP_EXT = 31,
};

constexpr int DSP_OPPARM_WORDS = 28;
constexpr int DSP_GPARM_WORDS = 64;
constexpr int DSP_MASK_WORDS = 512;

// Operating-parameter block words.
enum : int {
  OPW_ISAMP, OPW_IFLAGS, OPW_IZ_SLOPE, OPW_IZNS_THR, OPW_ICCR_THR, OPW_ISQI_THR, OPW_ISIG_THR,
  OPW_IZ_CALIB, OPW_FLG_AGC, OPW_FILTER, OPW_DBT_TCF, OPW_DBZ_TCF, OPW_VEL_TCF, OPW_WID_TCF,
  OPW_TINVERT0, OPW_TINVERT1, OPW_GAS_ATTEN, OPW_ZDR_TCF, OPW_ZDR_OFFSET, OPW_WAVELENGTH,
  OPW_LDR_OFFSET, OPW_IBIN_SMOOTH, OPW_PTCLT_DETECT, OPW_PTCLT_CENSOR, OPW_MISMATCH_IGNORE,
};

// Parameter block and read-back.
tal_status DspGetParms(DspHandle *h, uint16_t *out, int flags);
tal_status DspParmsOnce(DspHandle *h);
const uint16_t *DspCachedParms();
tal_status DspReadBack(DspHandle *h, int sub, uint16_t *buf, int count);
tal_status DspOutputTest(DspHandle *h, uint16_t out[16]);
tal_status DspIoTest(DspHandle *h, const uint16_t words[16]);
tal_status DspStatusBits(DspHandle *h, uint32_t *first, uint32_t *second);
tal_status DspGetPrf(DspHandle *h, float *prf, uint16_t *code);
bool lDspAfcAvail(DspHandle *h);
bool lDspBurstHuntAvail(DspHandle *h);
bool lDspHasTargSim(DspHandle *h);
int iDspHeaderKind(DspHandle *h);

// Operating parameters.
const uint16_t *DspOpParms();   // the library's block (28 words)
tal_status DspSendOpParms(DspHandle *h, const uint16_t *block, int flag);
tal_status DspSetProcParms(DspHandle *h, int capBit, int count, int flags, int agc, int filterByte,
                           int trigMode, int filterBits, int smoothing);
tal_status DspSetCalibParms(DspHandle *h, float a, float b, float c, float d, float e);
tal_status DspSetThresholds(DspHandle *h, float a, float b, float c, float d, uint16_t dbzTcf,
                            uint16_t dbtTcf, uint16_t velTcf, uint16_t widTcf, uint16_t zdrTcf);
tal_status DspSetMismatchIgnore(DspHandle *h, uint16_t word);
tal_status DspSetIflagsBits12(DspHandle *h, int value);

// Processing, noise and timing.
tal_status DspProc(DspHandle *h, bool flag, const dsp_data_mask *types, int operation, int mode);
tal_status DspSampleNoise(DspHandle *h, int16_t count, float prf);
tal_status DspSetNoiseLevels(DspHandle *h, int16_t count, float prf, const uint16_t words[4]);
tal_status DspUseStoredNoise(DspHandle *h);
tal_status DspSetPulseWidth(DspHandle *h, float prf, int pw);
tal_status DspPwInfo(DspHandle *h, const int codes[4], const float prfs[4]);
tal_status DspAngleSync(DspHandle *h, int kind, bool flag);
tal_status DspLoadRangeMask(DspHandle *h, const uint16_t mask[DSP_MASK_WORDS], int arg);
int DspFitRange(DspHandle *h, float *start, int *count, float *spacing, int pw);
int DspBuildRangeMask(DspHandle *h, uint16_t mask[DSP_MASK_WORDS], float start, int count, float spacing,
                      int pw);
int DspMaxRangeBins();

// Simulation, configuration and small commands.
tal_status DspSimulator(DspHandle *h, bool flag);
tal_status DspConfigHeader(DspHandle *h, uint32_t value);
tal_status DspThreshByType(DspHandle *h, const dsp_data_mask *types, float a, float b, float c, float d,
                           uint16_t word);
tal_status DspTaskId(DspHandle *h, const char *name, uint16_t w1, uint16_t w2, uint8_t byte);
tal_status DspSetLed(DspHandle *h, bool flag);
tal_status DspTtyOp(DspHandle *h, int8_t op);
tal_status DspReset(DspHandle *h, bool first, bool second, bool third);

// Unsolicited output.
struct DspOutputItem {
  int32_t kind;            // 0 none, 1 character, 2 flag, 3 block, 4 sixteen entries, -1 unknown
  int32_t value;
  uint16_t block[500];
  uint8_t entryOn[16];
  uint8_t entry[16];
};
tal_status DspGetOutput(DspHandle *h, DspOutputItem *item);
tal_status DspResetFifo(DspHandle *h);
tal_status DspCheckByteOrder(DspHandle *h);

// Request bits of a data-type set (PROC and THRESH); counts the 8-bit and
// 16-bit members found.
uint32_t DspTypesToBits(const dsp_data_mask *types, int *n8, int *n16);

// Forgets the cached parameter block and the operating-parameter block (the
// processor restarted).
void DspForgetParms();

// Read-back record of sub-command 13 (80 bytes).
struct DspReadBackInfoRec {
  char sText[20];          // 16 characters, 4 bytes left zero
  float fValue1;           // w8 + w9 x 0.001
  float fValue2;           // w10 + w11 x 0.001
  float fValue3;           // w26 x 0.001
  ymds_time lastPulse;     // UTC (w14 x 65536 + w13) s, w12 ms
  float fValue4;           // w27 x 0.002
  float fValue5;           // w28 (signed) x 0.01
  uint8_t iBytes1[2];      // low bytes of w15, w16
  uint16_t iWords1[3];     // w17..w19
  uint8_t iBytes2[4];      // low bytes of w20..w23
  float fValue6;           // w24 + w25 / 65536
  uint16_t iWords2[4];     // w29..w32
  uint16_t iWords3[2];     // w33, w34
};
static_assert(sizeof(DspReadBackInfoRec) == 80);
static_assert(offsetof(DspReadBackInfoRec, lastPulse) == 32 && offsetof(DspReadBackInfoRec, fValue6) == 64);

// Target simulator record: a flag byte, then six words.
struct DspTargSimRec {
  uint8_t iFlags;
  uint8_t pad;
  uint16_t iWords[6];
};
// Filter data record: count, four words, the bytes.
struct DspFilterDataRec {
  int32_t iCount;
  uint16_t iWords[4];
  const uint8_t *pBytes;
};

tal_status DspReadBack11(DspHandle *h, uint16_t out[4]);
tal_status DspReadBackInfo(DspHandle *h, DspReadBackInfoRec *rec);
// The processor's clutter-filter specs 1..7 (read-back 15, six LFSPECS
// words each) into slots 1..7; slot 0, which the host cannot load, stays zero.
tal_status DspReadFilterSpecs(DspHandle *h, zel8SpecFilt slots[8]);
tal_status DspReadPending(DspHandle *h, uint16_t *buf, int n, int *got);
bool lDspHwBit0(DspHandle *h);
int iDspCodeLimit(DspHandle *h, int32_t *out);
float fScaled16ToFloat(uint16_t code);

tal_status DspSetPointClutter(DspHandle *h, int flags, float x, int a);
tal_status DspSetOpWord25(DspHandle *h, uint16_t word);
tal_status DspSetOpWords26(DspHandle *h, const float *values /* 4 or null */);
tal_status DspSetIflagsBit10(DspHandle *h, bool flag, bool *out);
tal_status DspPwInfoFromSetup(DspHandle *h);
tal_status DspSetPrfSector(DspHandle *h, float prf, const uint16_t words[5]);
tal_status DspLoadSyncTable(DspHandle *h, const uint16_t *table, int n, uint16_t word);
tal_status DspLstcb(DspHandle *h, const uint16_t words[8192]);
tal_status DspLoadTrigWave(DspHandle *h, const uint16_t words[2049], int bank);
void DspBuildTrigWave(DspHandle *h, uint16_t table[2049], const float starts[6], const float widths[6], float delay,
                      uint16_t polarity);
tal_status DspLoadTrigWaves(DspHandle *h, const float starts[4][6], const float widths[4][6], const float delays[4],
                            uint16_t polarity, uint16_t buffer[2049]);
tal_status DspLoadPhaseSeq(DspHandle *h, int mode, int count, const uint16_t *words);
tal_status DspLoadSimData(DspHandle *h, int n, uint16_t w1, uint16_t w2, const float *iq /* n pairs */, bool *out);
int DspSimCount(int *current);
tal_status DspTargSim(DspHandle *h, bool flag);
tal_status DspTargSimSet(DspHandle *h, int a, const DspTargSimRec *rec);
tal_status DspLoadFilterBins(DspHandle *h, const uint16_t *words);
tal_status DspLoadFilterData(DspHandle *h, int a, const DspFilterDataRec *rec);
// Loads one clutter-filter spec: XARGS with the six LFSPECS words, then
// LFSPECS with the slot (the processor takes slots 1..7 and types 0..3 only).
tal_status DspLoadFilterSpec(DspHandle *h, int slot, const zel8SpecFilt *spec);
tal_status DspSetBurstOpts(DspHandle *h, uint16_t word);
tal_status DspSetAfc(DspHandle *h, uint16_t word);
tal_status DspSetSlew(DspHandle *h, float value);
tal_status DspBurstHunt(DspHandle *h, bool flag);
tal_status DspLoadAgc(DspHandle *h, const uint16_t words[256]);
tal_status DspConfigIntf(DspHandle *h, int a, float b, float c);
tal_status DspSetIqBits(DspHandle *h, const uint32_t *pair0, const uint32_t *pair1, const uint32_t *pair2);
tal_status DspPlotOutput(DspHandle *h, bool flag);
