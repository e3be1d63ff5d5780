// Shared pieces of the fuzz entry points: the libFuzzer interface and a
// report hook that formats every report (so the text formatting runs on
// fuzzed arguments too) and throws the text away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tal/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace fuzzsupport {

inline int quietReport(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  uint16_t count = countWord & 0xFFFF;
  tal_status_text(status, count > 4 ? 4 : count, args, text);
  return 0;
}

inline void quietReports() { tal_set_report_hook(quietReport); }

} // namespace fuzzsupport
