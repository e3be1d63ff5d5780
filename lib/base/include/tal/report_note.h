// A count-word bit of status reports beside TAL_REPORT_FATAL (tal/status.h).
#pragma once

#include <cstdint>

// A report that tells something but warns of nothing: a program that counts
// the faults reported during its start passes it over.
constexpr uint32_t TAL_REPORT_NOTE = 0x80000;
