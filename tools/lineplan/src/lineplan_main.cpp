// lineplan: applies lineplan.conf to the KX-44 cards once (and with -Buzz
// exercises the routed lines for ever), or with -Resave rewrites the file
// in its canonical form without touching any card.
#include <clocale>
#include <cstdio>

#include "lineplan.h"
#include "tal/lineplan_conf.h"
#include "tal/setup_file.h"
#include "vez/vez.h"

static int fail(tal_status st) {
  tal_report_status_short(st);
  return 1;
}

static int resave() {
  fputs("Loading and resaving the lineplan configuration file...\n", stderr);
  static lplConfig config;
  // A file not read whole is not written back: what it held would be lost.
  tal_status st = lim_failedIfNotWhole(lim_read_lplConfig(nullptr, &config));
  if (st != TAL_SUCCESS) return fail(st);
  st = lim_write_lplConfig(nullptr, &config);
  return st == TAL_SUCCESS ? 0 : fail(st);
}

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  lplToolOptions opt;
  if (!lLineplanArgs(argc, argv, &opt)) return 1;
  if (opt.lResave) return resave();

  tal_status st = iVezCheckDriverVersion();
  if (st != TAL_SUCCESS) return fail(st);
  st = iVezInitBoards();
  if (st != TAL_SUCCESS) return fail(st);

  static lplToolUnits units;
  if (!lAttachCards(&opt, &units)) return 1;

  fputs("Configuring Lineplan...\n", stderr);
  st = 0;
  lplContext *ctx = lplConfigure(units.rx, units.tx, units.kx, &st);
  if (st != TAL_SUCCESS || !ctx) return fail(st);
  if (!opt.lBuzz) return 0;
  BuzzLoop(ctx, &units);
}
