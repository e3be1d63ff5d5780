// The KX-44 connector panel of a running simulation, changed by tests and
// the vezsim tool: the same key=value settings as the "panel" statement of
// the configuration (platform/vezsim/src/kx44_panel.cpp).
#pragma once

#include <cstdio>

// Applies the settings to the panel of a KX-44 node ("kx44-0"); 0 on
// success, 1 with a message on err.
int vezsim_kx44_panel(const char *node, int nwords, char **words, FILE *err);
// The same with the settings as one line of blank-separated words.
int vezsim_kx44_panel_line(const char *node, const char *settings, FILE *err);
