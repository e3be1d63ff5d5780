// Processor model and GPARM field functions: what a processor handle and a
// 64-word GPARM status block say about the processor's model, data types,
// PRF/PRT counts, range steps, noise and saturation.
#pragma once

#include <cstdint>

#include "dtmask.h"
#include "tal/scaled16.h"   // iFloatToScaled16

enum : int32_t { DSP_MODEL_ZEL6 = 5, DSP_MODEL_ZEL6_2 = 6, DSP_MODEL_ZEL7 = 7, DSP_MODEL_ZEL8 = 8 };

// The processor handle of the processor access library.  The fields read
// here lead, in this order; the access library owns the rest.
struct dspHandle {
  int32_t iModel;            // 5..8
  int32_t iInterfaceType;
  int32_t iRangeStep[4];     // per pulse width, 1e-5 km
  int32_t iClock;            // acquisition clock of a ZEL6 model, Hz
  dsp_data_mask dataMask;    // what the processor delivers
  uint32_t iOptionFlags;     // bit 0 dual pol, bits 2-3 dual-channel kind, 4-7 output options
  int32_t nPulseWidths;
  int32_t iPulseWidth[4];    // 0.01 us
  uint8_t reserved[16];      // fields of the access library
};
static_assert(sizeof(dspHandle) == 92);

int iGparmVersionCmp(const uint16_t *gparm, int major, int minor);
void dtMaskForModel(const dspHandle *h, dsp_data_mask *set, bool baseOnly, int polarization);
void getProcDataMask(const dspHandle *h, dsp_data_mask *set);
int iModelMaskBits(const dspHandle *h);
bool lModelIsZel8(const dspHandle *h);
float fModelRangeStep(const dspHandle *h, int pulseWidth);
float fGparmNoiseDbm(const dspHandle *h, bool firstChannel, const uint16_t *gparm);
float fGparmNoiseStdvDb(const dspHandle *h, bool firstChannel, const uint16_t *gparm);
float fGparmSaturationDbm(const uint16_t *gparm);
float fGparmNoiseMeanIQ(const uint16_t *gparm, bool q);
float fModelMaxRangeKm(const dspHandle *h, float prf);
float fModelRangeRes(const dspHandle *h);
float fPrtCountUSec();
float fModelAqClockPeriod(const dspHandle *h);
float fConstFiveSixths();
int iModelMaxBins(const dspHandle *h);
int iModelCode11(const dspHandle *h);
int iConstSeven();
int iProcInterfaceType(const dspHandle *h);
int iRangeMaskBits();
int iPrfToPrtCount(const dspHandle *h, uint16_t prf);
int iPrfToPrtCountF(const dspHandle *h, float prf);
float fPrtCountToPrf(const dspHandle *h, uint16_t count);
int iProcHandleSize();
int iProcModel(const dspHandle *h);
int iModelLimit1024or256(const dspHandle *h);
int iModelLimit1024or128(const dspHandle *h);
int iProcFlagBits23(const dspHandle *h);
bool lModelNotZel6(const dspHandle *h);
bool lModelIsZel6(const dspHandle *h);
// Values below 0 are never valid.
bool lModelValueOk(const dspHandle *h, int value);
// Records of optional items in ascending order of their flag bits.
int iOutputRecordSize(uint32_t flags);
int iOutputItemOffset(uint32_t item, uint32_t flags);
uint16_t iModelOutputTypes(const dspHandle *h, uint32_t *out);
int iPulseWidthIndex(const dspHandle *h, float usec);
int iPulseWidthIndexOfInt(const dspHandle *h, int width);
float fPulseWidthUSec(const dspHandle *h, int index);
int nPulseWidths(const dspHandle *h);
