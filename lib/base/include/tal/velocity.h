// Radar velocity formulas and the dual-PRF factors.  Wavelengths are in
// hundredths of a centimetre, PRFs in hertz, velocities in m/s.
// Ratio codes: 0 single PRF, 1 ratio 2:3, 2 ratio 3:4, 3 ratio 4:5.
#pragma once

#include <cstdint>

// prf x wavelength / 40000, halved when polMode is 2 (alternating H/V).
float fNyquistVelocity(int prf, int wavelength, int16_t polMode);
// The Nyquist velocity times 2, 3 or 4 for ratio codes 1, 2 and 3.
float fUnambiguousVelocity(int prf, uint16_t ratioCode, int wavelength, int16_t polMode);
// The lower PRF of a dual-PRF pair whose higher PRF is prf.
float fDualPrfLow(int prf, uint16_t ratioCode);
// The ratio code nearest to second / first; 0 when either is not positive.
int iDualPrfRatio(float prfFirst, float prfSecond);
