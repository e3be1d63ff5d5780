// Run-time state that the status code reads but whose owners have not
// declared it in their headers yet (the lead moves each to its owner).
#pragma once

#include <cstdint>
#include <cstdio>

struct dsp_manual_setup;

// LSIMUL: the CPIs of PROC are made of pulses that the host sends.
extern volatile bool lSimulating;
// BPHUNT: cleared by BPHUNT, set when the hunt finishes.
extern volatile bool lBurstHuntDone;
// SETSLEW: burst timing offset, microseconds (-15..15).
extern volatile float fBurstTimingOffsetUs;
// SNOISE: a noise sample is running.
extern volatile bool lNoiseSampleRunning;
// The processor setup of setup_dsp.conf as last read (pulse widths in
// 0.01 us, user mode names); never null.
dsp_manual_setup *pDspManualSetup();

struct Zel8RxUnit;
// Burst/AFC module: the items of the real-time monitor line and the burst
// pulse tracking value ("BPT").
void printBurstFreq(FILE *stream, Zel8RxUnit *rx);
void printBurstPower(FILE *stream, Zel8RxUnit *rx);
void printAfcStatus(FILE *stream, Zel8RxUnit *rx);
void printIfdStatus(FILE *stream, Zel8RxUnit *rx);
extern volatile float fBurstPulseTracking;
// Channel separation: samples taken into the measurement so far.
int iChanSepSamples();
