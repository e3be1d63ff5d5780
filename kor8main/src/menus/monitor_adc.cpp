// The analog input monitor: the ten differential input voltages.
#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "tal/timer.h"

namespace {

const char *const kAdcWords[] = {"help", "?", "quit", ".", nullptr};

void adcHeader(FILE *out) {
  fputs(" ----- Analog Input Lines (Differential Input Voltage) -----\r\n", out);
  for (int i = 0; i < 10; i++) fprintf(out, " %3d  ", i);
  fputs("\r\n", out);
  for (int i = 0; i < 10; i++) fputs(" -----", out);
  fputs("\r\n", out);
}

} // namespace

void monitorAnalogInputs() {
  FILE *out = ttyOut();
  bool header = true;
  for (;;) {
    if (header) {
      adcHeader(out);
      monitorEchoLine(false);
      header = false;
    }
    // Like the other screens it also ends on the stop flag, so a stop
    // request never waits for the operator's "quit".
    if (kor8StopFlag) return;
    const bool line = ttyPollLine();
    float volts[10];
    memcpy(volts, adcVolts, sizeof volts);
    for (float v : volts) fprintf(out, " %5.2f", v);
    fputc(' ', out);
    monitorEchoLine(true);
    ttyDrainOutput();
    if (line) {
      char word[40];
      iNextWord(word, sizeof word);
      monitorEchoLength = 0;
      const int w = iKeywordLookup(kAdcWords, word);
      if (word[0] == 0) {
        fputs("\n", out);
      } else if (w == 0 || w == 1) {
        fputs("\r\nA/D Converter Monitor Commands:\r\n      .    Reprint header labels\r\n\n", out);
        header = true;
      } else if (w == 2) {
        fputs("\r\n\n", out);
        return;
      } else if (w == 3) {
        fputs("\r\n", out);
        header = true;
      } else {
        fputc('\a', out);
      }
    }
    tal_microSleepLong(100000);
    if (!header) fputc('\r', out);
  }
}
