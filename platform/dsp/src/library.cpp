// Identity of the signal-processing layer: version record, status texts, CPU type.
#include "tal_dsp.h"

// Serves the identity queries from constants alone. The version record is a function-local static,
// so the returned pointer stays valid for the life of the process and the caller must not free it.
const IppLibraryVersion *ippsGetLibVersion() {
  static const IppLibraryVersion v = {1, 0, 0, 1, {'x', '6', '4', 0}, "tal_dsp", "1.0 (FFTW3 single precision)",
                                      __DATE__};
  return &v;
}

// The texts are string literals, and an unlisted code falls to the default, so the result is never
// null.
const char *ippGetStatusString(IppStatus status) {
  switch (status) {
  case ippStsNoErr: return "No error";
  case ippStsBadArgErr: return "Bad argument";
  case ippStsSizeErr: return "Wrong vector size";
  case ippStsNullPtrErr: return "Null pointer";
  case ippStsMemAllocErr: return "Not enough memory";
  case ippStsFftFlagErr: return "Wrong DFT scaling flag";
  case ippStsFftOrderErr: return "Wrong DFT order";
  case ippStsSampleFactorErr: return "Sample factor below 1";
  case ippStsSamplePhaseErr: return "Sample phase outside 0..factor-1";
  default: return "Unknown status";
  }
}

int ippGetCpuType() { return 0; }
