// Walk of an archive file held in memory.
#include "archive_file.h"

#include "pulse_text.h"

// Steps through the pulses of a file in memory: each parsed header tells where its codes lie and
// where the next pulse starts. The codes are pointed to, not copied.
size_t iTsFileDataBytes(const zel8PulseHdr *hdr) {
  size_t vecs = hdr->iNumVecs > 0 ? static_cast<size_t>(hdr->iNumVecs) : 0;
  return 4 * vecs * (hdr->iVIQPerBin > 1 ? 2 : 1);
}

int iTsFileNextPulse(const uint8_t *file, size_t size, size_t *pos, tsFilePulse *out) {
  if (*pos >= size) return 0;
  int n = iPulseHdrFromAscii(&out->hdr, reinterpret_cast<const char *>(file) + *pos, size - *pos);
  if (n == 0) return -1;
  out->hdrOffset = *pos;
  out->data = file + *pos + n;
  out->dataBytes = iTsFileDataBytes(&out->hdr);
  // Subtracting from the size avoids overflow; on failure *pos stays at this pulse.
  if (out->dataBytes > size - *pos - n) return -1;
  *pos += n + out->dataBytes;
  return 1;
}
