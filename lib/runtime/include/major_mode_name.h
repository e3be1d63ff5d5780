// Text names of the major modes for menus, status lines and logs.
#pragma once

#include <cstdint>

// Writes the name of a mode into out (16 bytes) and returns it: "PPP",
// "FFT", "RPHASE", "DRAV", "DPRT-1", "DPRT-2", "BATCH", "USER1".."USER4"
// (or the set-up's non-empty user name, at most 15 characters), else "???".
char *sMajorModeName(char *out, int16_t mode, const char (*userNames)[16]);
