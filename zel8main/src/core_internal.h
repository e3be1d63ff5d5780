// Small helpers shared by the core sources of zel8main.
#pragma once

#include <ctime>

// Sleeps ms milliseconds (a signal does not shorten it).
inline void coreSleepMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}
