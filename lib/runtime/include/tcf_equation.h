// Threshold control flag (TCF) equations: text such as "LOG & SQI | SIG" to
// and from its 16-bit truth table.  Bit r of the table passes a bin whose
// tests give pattern r (bit 0 LOG, 1 CSR, 2 SQI, 3 SIG passed).
#pragma once

#include <cstdint>

#include "tal/status.h"

constexpr tal_status TCF_BAD_EQUATION = 0x650032;

// 1 and the table, or TCF_BAD_EQUATION with the table 0xFFFF.
tal_status iParseTcfEquation(const char *text, uint16_t *table);
// Text of a table, in a static buffer that the next call overwrites.
const char *sTcfEquationText(uint16_t table);
