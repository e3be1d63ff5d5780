// Major-mode names.
#include "major_mode_name.h"

#include <cstring>

char *sMajorModeName(char *out, int16_t mode, const char (*userNames)[16]) {
  static const char *const names[16] = {"PPP", "FFT", "RPHASE", "DRAV", "DPRT-1", "DPRT-2", "BATCH", "???",
                                        "???", "???", "???", "???", "USER1", "USER2", "USER3", "USER4"};
  const char *name = mode >= 0 && mode < 16 ? names[mode] : "???";
  // Modes 12 to 15 use user entries 0 to 3; an empty entry keeps the built-in USER name.
  if (mode >= 12 && mode <= 15 && userNames && userNames[mode - 12][0]) {
    // The set-up's entry need not be terminated within its 16 bytes.
    std::strncpy(out, userNames[mode - 12], 15);
    // strncpy adds no terminator when it copies all 15 characters, so out must hold 16 bytes.
    out[15] = 0;
    return out;
  }
  std::strcpy(out, name);
  return out;
}
