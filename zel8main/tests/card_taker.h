// Another program, a child of the test, that takes the primary receiver
// over and holds it until the test lets it go.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "taltest/bounds.h"
#include "taltest/tree.h"
#include "vez/vez.h"

struct CardTaker {
  // Forks the taker into tree: it maps `pages` of the card exclusively,
  // taking it over, does `work` on it as its holder and holds it until
  // letGo.  With unmap it gives the window back before it ends.
  void takeOver(taltest::Tree *tree, int pages = 1, const std::function<void()> &work = nullptr,
                bool unmap = false) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const int readyIn = ready[1], doneOut = done[0], doneIn = done[1];
    pid = taltest::tree_fork(tree, [readyIn, doneOut, doneIn, pages, work, unmap] {
      close(doneIn);   // let go when the test closes its end
      vezWin *win = nullptr;
      int32_t bytes = 0, fd = -1;
      char c = iVezMapDeviceAs("/dev/vez/zel8rx-0", pages, VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER, &win, &bytes,
                               &fd) == TAL_SUCCESS
                   ? 'y'
                   : 'n';
      if (c == 'y' && work) work();
      if (write(readyIn, &c, 1) != 1) return 1;
      const bool told = read(doneOut, &c, 1) >= 0;
      if (unmap && win) VezUnmapDevice(win, bytes, fd);
      return told ? 0 : 2;
    });
    ASSERT_GT(pid, 0);
    close(ready[1]);
    close(done[0]);
    done[0] = -1;
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 'y');
  }
  // Tells the taker to end and waits (bounded) for it.
  void letGo() {
    close(done[1]);
    done[1] = -1;
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, nullptr));
    pid = -1;
  }
  // Ends a taker the test left holding the card (for a TearDown).
  void end() {
    if (done[1] >= 0) close(done[1]);
    done[1] = -1;
    if (pid > 0) {
      kill(pid, SIGKILL);
      taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
    }
    pid = -1;
  }

  pid_t pid = -1;
  int done[2] = {-1, -1};
};
