// Host command words, output words and the host I/O trace.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int32_t xargsMarker = -1;   // iNextXarg: no XARGS word left

// Input.
uint16_t getin();
void getinExpect(int n);
int getinNumAvail();
int32_t iNextXarg();
uint32_t iOpcodeAttributes(uint16_t word);
void hostCmdDispatch(uint16_t word);
void *hostCmdsThread(void *record);
uint16_t iHostOutputMask(uint32_t request);
// Clears the pending host word and the XARGS words (processing reset).
void resetHostInput();

// Output.
void wout(int w);
void wout_fflush();
int wout_numUsed();
int wout_numFree();
void wout_clear();
void resetHostOutput();

// Trace.
void traceOutWord(uint16_t word);
void traceInWord(uint16_t word);
void traceEndOfCommand();
void tracePut(uint32_t item);
void dumpHostTrace();
void clearHostTrace(int dumpMode);
void printOpcodeMnemonic(uint16_t word);

// Set-up commands.
void requestTrigSetup();
extern volatile bool lTrigSetupPending;
float fSnapPrf(int count, float x, int pw);
void loadTrigWaveform(uint16_t command);
extern volatile bool pwinfo_ok;
extern volatile bool trigwf_ok;
// Ray-header configuration word (CFGHDR); 1 after a processing reset.
extern volatile int32_t iRayHeaderConfig;

// Noise sample (SNOISE).
void setNoiseFromSetup(const float *levelDbm);
void noiseSample();
