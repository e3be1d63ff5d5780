// Test helper: a simulation of one KX-44 built with the vezsim tool, and
// the KX-44's interrupt-channel and LCD blocks on its mapped window.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vez.h"

using taltest::sim_init;
using taltest::sim_tool;

struct Kx44Card {
  vezWin *win = nullptr;
  int32_t bytes = 0, fd = -1;
  vezIntChannels ints{};
  vezLcdPanel lcd{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

  bool open(int unit) {
    char path[64];
    snprintf(path, sizeof path, "/dev/vez/kx44-%d", unit);
    if (iVezMapDevice(path, 128, &win, &bytes, &fd) != TAL_SUCCESS) return false;
    static const uint32_t masks[3] = {0xFFFFF, 0xFFFF, 0xFFFF};
    for (int j = 0; j < 3; j++) {
      ints.pReg[j] = vezReg{win, static_cast<uint32_t>(12 + j)};
      ints.iBit[j] = j;
      ints.iMask[j] = masks[j];
    }
    ints.iFd = fd;
    ints.iCount = 3;
    lcd = vezLcdPanel{&mutex, {win, 6}, {win, 7}, "kx44-0", 0, 1};
    return true;
  }
  ~Kx44Card() {
    if (win) VezUnmapDevice(win, bytes, fd);
  }
};
