// Lock-free readers of a time-series stream: sequence numbers to headers,
// whether a pulse is still intact, how far back it lies, runs of pulses of
// one set-up, and the (I,Q) samples in place or gathered per range bin.
#pragma once

#include <cstdint>

#include "zel8ts.h"

constexpr uint32_t ZEL8TS_AGE_GONE_MS = 0x10000000;

// Where a run's samples of one channel lie in the ring (iTsIQRunLayout).
struct tsIQRunLayout {
  int32_t iChannel;      // 0 or 1
  int32_t iStride;       // samples from one pulse's sample 0 to the next's (0 unknown)
  int32_t nPulses;       // pulses described
  int32_t nFirst;        // pulses before the ring's wrap point (at least 1)
  zel8tsIQ *pFirst;      // sample 0 of the first pulse
  zel8tsIQ *pSecond;     // sample 0 of the first pulse after the wrap, or null
};

uint32_t iTsNewestSeq(const zel8tsStream *stream);
int iTsPulseInfoIndex(const zel8tsStream *stream);
zel8PulseInfo *pTsNewestPulseInfo(const zel8tsStream *stream);
int iTsRingSize(const zel8tsStream *stream);

int iTsSlotOfSeq(const zel8tsStream *stream, uint32_t seq);
bool lTsDataValid(const zel8tsStream *stream, int slot);
bool lTsPulseValid(const zel8tsStream *stream, uint32_t seq);
float fTsPulseAge(const zel8tsStream *stream, uint32_t seq);
uint32_t iTsSeqAtAge(const zel8tsStream *stream, float age);
uint32_t iTsPulseAgeMs(const zel8tsStream *stream, uint32_t seq);
int iTsRunForward(const zel8tsStream *stream, uint32_t seq);
int iTsRunBackward(const zel8tsStream *stream, uint32_t seq);

zel8PulseHdr *pTsPulseHdr(const zel8tsStream *stream, uint32_t seq);
zel8PulseInfo *pTsPulseInfoOf(const zel8tsStream *stream, const zel8PulseHdr *hdr);
int iTsCollectRun(const zel8tsStream *stream, zel8PulseHdr **out, uint32_t seq, int n);
int iTsPulseHdrs(const zel8tsStream *stream, zel8PulseHdr **out, uint32_t seq, int n);
void iPulseBinStats(zel8PulseHdr *const *hdrs, int n, int *minimum, int *maximum, float *mean);

zel8tsIQ *pTsPulseIQ(const zel8tsStream *stream, const zel8PulseHdr *hdr, int channel);
float fMaxSamplePower(const zel8tsIQ *samples, int n);
void iTsIQRunLayout(const zel8tsStream *stream, tsIQRunLayout *layout, zel8PulseHdr *const *hdrs, int n,
                    int channel);
void iTsGatherBins(zel8tsIQ *out, int stride, const tsIQRunLayout *layout, int n, int firstBin, int bins);
