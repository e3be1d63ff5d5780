// Functions of other parts of the program that the acquisition calls but
// that no program header declares yet (the lead moves them to their owners).
#pragma once

#include <cstdint>

// Channel separation of receiver mode 4: |E| of the current estimate and
// the filter phase reference (radians).
float fChanSepMagnitude();
float fChanSepFirPhase();

// Host-fed pulse simulation running (simulated pulses from host words).
extern volatile bool lSimulating;
