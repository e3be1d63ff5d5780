// Functions the ray path and the major modes call whose owners have not
// declared them in their headers yet; their stand-ins are in pending_rays.cpp.
#pragma once

#include <cstdint>

#include "zel8_mmproc.h"
#include "zel8_pulse.h"

struct pulseSeqEntry;
struct zel8RxTrigger;
struct zel8Pwdef;

// Display queue: one ray of the 16 output arrays (null where the output mask
// has no bit) with the CPI that gave it; sixteenBit from bit 9 of iflags.
void rtqPutRay(const cpiDescriptor *cpi, int outputBins, const uint16_t *const arrays[16], bool sixteenBit);

// Transmit phase codes and PRT sequences.
bool lPhaseCodeCheck(void *result, cpiDescriptor *cpi, zel8PulseHdr **hdrs);
int batchPrtSequence(pulseSeqEntry *entries, float prfHz, const zel8Pwdef *pw);
int sectorTrigSequence(pulseSeqEntry *entries, zel8RxTrigger *trigTemplate, int *bank, int step,
                       const zel8Pwdef *pw);

// Trigger set-up: the kind of a pulse bank (0 none, 1 high PRF, 3 low PRF).
int iBankKind(int bank, float *prfOut);

// The host word that the command loop runs next (-1: none); a simulation
// ends on it.
extern volatile int32_t pendingHostWord;
