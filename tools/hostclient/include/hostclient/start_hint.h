// How a host client tells its operator to start a processor that does not run.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "tal/env.h"

// scripts/radar start with the tree whose environment the client has
// (VEZSIM_DIR its sim/ and TAVO_KEYS its keys/ directory, as scripts/radar
// env gives them, and the tree's pid/ there), else in general words.
inline void processorStartHint(char *out, size_t size) {
  const char *sim = getenv("VEZSIM_DIR"), *keys = tal_env("TAVO_KEYS");
  char run[512] = "";
  const size_t n = sim ? strlen(sim) : 0;
  if (n > 5 && n < sizeof run && strcmp(sim + n - 5, "/sim/") == 0) {
    snprintf(run, sizeof run, "%.*s", static_cast<int>(n - 5), sim);
    char want[600], pid[600];
    snprintf(want, sizeof want, "%s/keys/", run);
    snprintf(pid, sizeof pid, "%s/pid", run);
    struct stat st;
    if (!keys || strcmp(keys, want) != 0 || stat(pid, &st) != 0 || !S_ISDIR(st.st_mode)) run[0] = '\0';
  }
  if (run[0]) snprintf(out, size, "start it, e.g. with scripts/radar start %s", run);
  else
    snprintf(out, size,
             "start it, e.g. with scripts/radar start RUN (RUN the tree whose environment, scripts/radar env RUN, "
             "this program runs in)");
}
