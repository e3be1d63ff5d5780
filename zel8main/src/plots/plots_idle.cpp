// The virtual oscilloscope plots as the set-up menus see them in this build:
// each one says that it is not available and returns to the prompt.
#include <cstdio>

#include "zel8main/menus.h"

static void plotNotAvailable() {
  FILE *out = tty.out ? tty.out : stdout;
  fputs("Sorry - The virtual oscilloscope is not available in this build\r\n", out);
}

void plot_receive_data() { plotNotAvailable(); }
