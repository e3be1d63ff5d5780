// Small helpers of the shared segment "zel8_mmproc".
#include "zel8_mmproc.h"

#include <cstring>

void clearCpiDescriptor(cpiDescriptor *cpi) { std::memset(cpi, 0, sizeof *cpi); }
