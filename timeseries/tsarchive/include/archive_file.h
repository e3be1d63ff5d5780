// Walking an archive file in memory: the pulse information block, then per
// pulse a header block and the packed (I,Q) codes of channel 0 and 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include "zel8_pulse.h"

// One pulse of a file as the walk finds it.
struct tsFilePulse {
  zel8PulseHdr hdr;
  size_t hdrOffset;       // start of its header block
  const uint8_t *data;    // channel 0 codes, then channel 1 codes when iVIQPerBin > 1
  size_t dataBytes;       // 4 x iNumVecs per stored channel
};

// Bytes of packed codes behind a header: 4 x iNumVecs, twice that with two or more channels.
size_t iTsFileDataBytes(const zel8PulseHdr *hdr);
// Parses the pulse at *pos and advances past its data.  Returns 1 for a
// pulse, 0 at the end of the file, -1 for a bad header block or a pulse
// whose data run past the end (a recording cut short: nothing is read
// beyond the file).
int iTsFileNextPulse(const uint8_t *file, size_t size, size_t *pos, tsFilePulse *out);
