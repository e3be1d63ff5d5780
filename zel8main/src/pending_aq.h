// Functions of other parts of the program that the acquisition calls but
// that no program header declares yet (the lead moves them to their owners).
#pragma once

#include <cstdint>

// Receiver filter environment: the gain record (24,628 bytes) of a pulse
// width and receive channel: its first float is the filter's gain at full
// scale, its saturation correction table (100 floats) starts at byte 36.
// Null while no filter has been designed.
const float *pFirGainRecord(int pwidth, int channel);

// Host-fed pulse simulation running (simulated pulses from host words).
extern volatile bool lSimulating;
