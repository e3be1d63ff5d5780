// Fuzz entry point: antenna text commands (AntSet) against the antenna
// status segment, one command a line.  Byte 0 picks setup switches (the
// noise-source filter control, the elevation limits); the commands' effects,
// posts and counts go into a segment held in memory.
#include <cstdio>
#include <cstring>

#include "antenna_memory.h"
#include "fuzz_common.h"

namespace {

void adjust(ant_manual_setup &s, const uint8_t *bytes, size_t n) {
  if (n < 1) return;
  s.cont_nst.lenabled = bytes[0] & 1;
  if (bytes[0] & 2) s.iInterfaceType = ANT_IF_SERIAL;
  if (n >= 3) {
    s.ielmin = static_cast<int16_t>(bytes[1] << 8);
    s.ielmax = static_cast<uint16_t>(bytes[2] << 8);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  fuzzsupport::antMemoryAttach(ANT_PROG_ZEL8);
  // Every switch adjust reads, off and on.
  static const uint8_t samples[][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0x80, 0x7F}, {3, 0xFF, 0xFF}};
  fuzzsupport::antMemoryPrepare(adjust, samples[0], sizeof samples / sizeof samples[0], 3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > 64 * 1024) return 0;
  ant_status_shm *seg = fuzzsupport::antMemoryReset(adjust, data, 3);
  const char *p = reinterpret_cast<const char *>(data + 3);
  const char *end = reinterpret_cast<const char *>(data + size);
  while (p < end) {
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    size_t len = static_cast<size_t>((nl ? nl : end) - p);
    // The command as a caller hands it over: a NUL-terminated text of its own length.
    char *text = new char[len + 1];
    memcpy(text, p, len);
    text[len] = 0;
    AntSet(text);
    delete[] text;
    p += len + 1;
  }
  if (seg->iReportModeCmd < 0 || seg->iReportModeCmd > 7) abort();
  if (!memchr(seg->sReportModeCmd, 0, sizeof seg->sReportModeCmd)) abort();   // ended within its 20 bytes
  return 0;
}
