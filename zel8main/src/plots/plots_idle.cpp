// The receive data plot Pr as the set-up menus see it in this build: it says
// that it is not available and returns to the prompt.
#include <cstdio>

#include "zel8main/menus.h"

void plot_receive_data() {
  FILE *out = tty.out ? tty.out : stdout;
  fputs("Sorry - The virtual oscilloscope is not available in this build\r\n", out);
}
