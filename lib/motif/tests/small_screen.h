// A private X server with a screen of a chosen size, for the checks that a
// program's windows lie on a smaller screen than the test display's.  The
// server dies with the test process; xvfb_stop ends it.
#pragma once

#include "taltest/gui.h"

namespace smallscreen {

inline bool start(taltest::Xvfb *x, int width, int height) { return taltest::xvfb_start(x, 24, nullptr, width, height); }

} // namespace smallscreen
