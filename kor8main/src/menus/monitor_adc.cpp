// The analog input monitor: the ten differential input voltages.
#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

namespace {

// Shows ten input voltages under numbered columns by handing its header, line and help functions
// to the shared monitor loop.
const char *const kAdcWords[] = {"help", "?", "quit", ".", nullptr};

void adcHeader(FILE *out) {
  fputs(" ----- Analog Input Lines (Differential Input Voltage) -----\r\n", out);
  for (int i = 0; i < 10; i++) fprintf(out, " %3d  ", i);
  fputs("\r\n", out);
  for (int i = 0; i < 10; i++) fputs(" -----", out);
  fputs("\r\n", out);
}

void adcLine(FILE *out) {
  float volts[10];
  // Copies ten floats, so adcVolts must hold at least that many.
  memcpy(volts, adcVolts, sizeof volts);
  for (float v : volts) fprintf(out, " %5.2f", v);
  fputc(' ', out);
}

void adcHelp(FILE *out) {
  fputs("\r\nA/D Converter Monitor Commands:\r\n      .    Reprint header labels\r\n\n", out);
}

} // namespace

void monitorAnalogInputs() {
  // The final true makes the loop pause between lines. Without a command hook, an unknown word
  // just sounds the bell.
  const monitorScreen m = {kAdcWords, adcHeader, adcLine, nullptr, adcHelp, nullptr, nullptr, true};
  runMonitorScreen(m);
}
