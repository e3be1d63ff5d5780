// Stand-ins for the spectral mode set-ups and the program's main until their
// owners' definitions are linked in.
#include "zel8proc/zel8proc.h"

// Replaced by the spectral modes' definition (FFT set-up).
[[gnu::weak]] void procModeInit_fft() {}
// Replaced by the spectral modes' definition (random-phase set-up).
[[gnu::weak]] void procModeInit_rph() {}
// Replaced by the spectral modes' definition (batch set-up).
[[gnu::weak]] void procModeInit_batch() {}
