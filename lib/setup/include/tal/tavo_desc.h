// The descriptor family of the site and information-system setup
// structures (antenna, processor manual setup, calibrations, real-time
// display, time records, ...) and its binder.
#pragma once

#include "tal/setup.h"

tal_status lim_desc_tavo(const char *structName, void *object, int mode, const char *prefix, void *io);
tal_status lim_bind_tavo(const char *structName, void *object, int mode, void *io);
