// tspeek: options, the running summary and statistics, and the printers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zel8_pulse.h"

struct tspeekOptions {
  char sPath[160];
  int nCount;         // 0: all
  int nSkip;
  bool lData, lQuiet, lVerbose, lNoExit;
  int iMaxLine;       // at least 30
  int iStartBin, iEndBin;
};

constexpr int TSPEEK_BINS = ZEL8_MAX_PULSE_VECS;

struct tspeekIQ {
  double i, q;
};

// Pulse-to-pulse sums of one channel.
struct tspeekChannel {
  double r1Re[TSPEEK_BINS], r1Im[TSPEEK_BINS], r0[TSPEEK_BINS];
  tspeekIQ prev[TSPEEK_BINS];
  bool lPrevValid;
};

struct tspeekRun {
  tspeekChannel ch[2];
  int iMinChannels;            // starts at 3
  int iMinBins;                // starts at 3,074
  uint32_t iMinPRT, iMaxPRT;
  double fSumEl, fSumAzStep;
  double fStartSec, fEndSec;   // times of the first and the last printed pulse
  double fPrevAz;
  int nPrinted;
};

void tspeekParseArgs(int argc, char **argv, tspeekOptions *opt);
void tspeekRunInit(tspeekRun *run);

void tspeekPrintInfo(const zel8PulseInfo *info, bool verbose);
void tspeekPrintHdrBlock(const zel8PulseHdr *hdr, const zel8PulseInfo *info);
void tspeekPrintPulseLine(const zel8PulseHdr *hdr, int number);
// Adds the pulse to the summary (azimuth step from the second printed pulse on).
void tspeekSummaryAdd(tspeekRun *run, const zel8PulseHdr *hdr);
void tspeekPrintSummary(const tspeekRun *run, const zel8PulseInfo *info);

// Samples of a pulse (-data): data are the packed codes stored behind its header.
void tspeekPrintSamples(tspeekRun *run, const tspeekOptions *opt, const zel8PulseInfo *info,
                        const zel8PulseHdr *hdr, const uint8_t *data, size_t bytesLeft);
void tspeekPrintStats(const tspeekRun *run, const tspeekOptions *opt);

// The window of bins [*first, *last] for a pulse of bins bins.
void tspeekWindow(const tspeekOptions *opt, int bins, int *first, int *last);
