// PedLog's command line: -daemon, -help, -log:, -sync: and -time:, matched
// by their leading characters; other arguments are ignored.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pedlog.h"

namespace {

// Builds the options record in one left-to-right pass over the arguments, so of two settings for
// the same field the later one holds. Numbers pass through one converter that yields whole
// microseconds. A bad number or a help request ends the process inside the parser, so the caller
// gets control back only with intervals in range. The clash between daemon mode and terminal
// output is settled after the pass, which makes the order of those options irrelevant.
constexpr double US_PER_S = 1000000.0;

[[noreturn]] void usage() {
  fputs("PedLog options:\n"
        "  -daemon        -- Run as daemon\n"
        "  -help          -- Print this list\n"
        "  -log:<option>  -- Log options: term, file, both, none\n"
        "  -sync:<number> -- Time in seconds to sync logs (default 0.0)\n"
        "  -time:<number> -- Time in seconds between logs (default 1.0)\n"
        "   (all other arguments ignored)\n",
        stderr);
  exit(1);
}

[[noreturn]] void optionError(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
  exit(1);
}

bool startsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Seconds after the option's colon, in microseconds, within low..high.
int64_t seconds(const char *text, double low, double high, const char *syntax, const char *range) {
  char *end = nullptr;
  double value = strtod(text, &end);
  // NaN has to be caught here because it would pass both range comparisons below. Text after a
  // valid number is not looked at, so "2x" counts as 2.
  if (end == text || std::isnan(value)) optionError(syntax);
  if (value < low || value > high) optionError(range);
  // Rounds to the nearest microsecond: 0.0100006 s gives 10000.6, plus 0.5 floors to 10001.
  return static_cast<int64_t>(std::floor(value * US_PER_S + 0.5));
}

} // namespace

void parsePedLogOptions(int argc, char *argv[], pedlog_options *o) {
  *o = {1000000, 0, true, false, false};
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (startsWith(a, "-daemon")) {
      o->lDaemon = true;
    } else if (startsWith(a, "-h")) {
      usage();
    } else if (startsWith(a, "-log:")) {
      // A word that matches none of the four leaves both flags as they were.
      const char *w = a + 5;
      if (strcmp(w, "both") == 0) o->lLogFile = o->lLogTerm = true;
      else if (strcmp(w, "file") == 0) o->lLogFile = true, o->lLogTerm = false;
      else if (strcmp(w, "term") == 0) o->lLogFile = false, o->lLogTerm = true;
      else if (strcmp(w, "none") == 0) o->lLogFile = o->lLogTerm = false;
    } else if (startsWith(a, "-sync:")) {
      o->iSyncUs = seconds(a + 6, 0, 60, "-sync syntax error.\n", "Time must be in range 0 to 60 seconds.\n");
    } else if (startsWith(a, "-time:")) {
      o->iIntervalUs = seconds(a + 6, 0.01, 600, "-time syntax error.\n",
                               "Time must be in range 1/100 sec to 10 minutes.\n");
    }
  }
  // With -log:both the file output stays on.
  if (o->lDaemon && o->lLogTerm) {
    fputs("Warning: -daemon flag overriding -log:term\n", stderr);
    o->lLogTerm = false;
  }
}
