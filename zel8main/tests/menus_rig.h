// Test helper of the set-up menus: the global segment with factory settings
// and the descriptor's limits, typed answers on a pipe, the TTY output in
// memory, and a run of one menu (or the interpreter) that ends at the latest
// at a Q typed after the answers.
#pragma once

#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <string>

#include "rt_fixture.h"
#include "tal/setup.h"
#include "zel8main/menus.h"
#include "zel8main/plots.h"

class MenuRig : public RtTree {
protected:
  void SetUp() override {
    RtTree::SetUp();
    zel8Global *g = zg();
    ASSERT_EQ(lim_bind_zel8("zel8NV", &g->zel8NVMin, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
    ASSERT_EQ(lim_bind_zel8("zel8NV", &g->zel8NVMax, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
    ASSERT_EQ(lim_bind_zel8("zel8NV", &g->zel8NV, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    g->iRxMode = 0;
    zm.iTxUnitInUse = -1;
    zm.lZel88dHookup = false;
    ASSERT_EQ(pipe(fds), 0);
    tty.iInputFd = fds[0];
    out = open_memstream(&buf, &len);
    tty.out = out;
    tty.lPrompting = true;
  }
  void TearDown() override {
    tty.out = nullptr;
    tty.iInputFd = -1;
    fclose(out);
    free(buf);
    close(fds[0]);
    close(fds[1]);
    RtTree::TearDown();
  }
  // Types the answers (and a Q line after them) and runs the menu; returns
  // what it printed.
  std::string run(void (*menu)(), const std::string &answers) {
    const std::string typed = answers + "Q\r";
    EXPECT_EQ(write(fds[1], typed.data(), typed.size()), ssize_t(typed.size()));
    fflush(out);
    const size_t start = len;
    if (setjmp(tty.exitMenus) == 0) menu();
    // Whatever the menu left unread is dropped.
    while (lTtyCharReady(0)) iTtyReadChar();
    fflush(out);
    return std::string(buf + start, len - start);
  }
  zel8NV *nv() { return nvLive(); }
  int fds[2] = {-1, -1};
  FILE *out = nullptr;
  char *buf = nullptr;
  size_t len = 0;
};

// A menu rig whose host output words go to memory (the plot tests): the
// plot output on, no refresh pending.
class PlotRig : public MenuRig {
protected:
  void SetUp() override {
    MenuRig::SetUp();
    words = open_memstream(&wbuf, &wlen);
    zm.hostStream = words;
    lPlotOutputOn = true;
    lPlotRefresh = false;
  }
  void TearDown() override {
    zm.hostStream = nullptr;
    fclose(words);
    free(wbuf);
    lPlotOutputOn = false;
    lPlotRefresh = false;
    MenuRig::TearDown();
  }
  FILE *words = nullptr;
  char *wbuf = nullptr;
  size_t wlen = 0;
};
