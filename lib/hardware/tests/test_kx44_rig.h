// Test helper for the KX-44 tests: a simulation built with the vezsim tool,
// the unit opened on it (closed again at teardown), the panel settings of
// the running simulation and a capture of reported statuses.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tal/rt.h"

#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/kx44.h"
#include "vez/kx44_panel.h"
#include "vezsim/kx44_panel_sim.h"

namespace kx44test {

inline std::vector<tal_status> &reported() {
  static std::vector<tal_status> r;
  return r;
}
inline int capture_hook(tal_status st, uint32_t, const tal_arg[4]) {
  reported().push_back(tal_status_code(st));
  return 0;
}

// Applies "key=value ..." to the panel of a node of the running simulation.
inline bool panel_set(const char *node, const std::string &settings) {
  return vezsim_kx44_panel_line(node, settings.c_str(), stderr) == 0;
}

inline std::string status_text(tal_status st) { return tal_status_text_static(st, 0, nullptr); }

// The calling thread at the angle thread's real-time priority (SCHED_RR,
// relative 12) while the object lives: the passes that the analog monitor
// and the synchro demodulators are paced by come on time beside busy
// processes, as they do in the program.  A machine that refuses it leaves
// the thread as it was and says so.
class AngleThreadPriority {
public:
  AngleThreadPriority() {
    pthread_getschedparam(pthread_self(), &oldPolicy_, &oldParam_);
    int value = 0;
    if (iRtPriority(&value, SCHED_RR, 12) != 0) return;
    sched_param p{};
    p.sched_priority = value;
    const int err = pthread_setschedparam(pthread_self(), SCHED_RR, &p);
    if (err != 0) fprintf(stderr, "no real-time priority for the passes (%s): they may come late\n", strerror(err));
    set_ = err == 0;
  }
  ~AngleThreadPriority() {
    if (set_) pthread_setschedparam(pthread_self(), oldPolicy_, &oldParam_);
  }
  AngleThreadPriority(const AngleThreadPriority &) = delete;
  AngleThreadPriority &operator=(const AngleThreadPriority &) = delete;

private:
  int oldPolicy_ = SCHED_OTHER;
  sched_param oldParam_{};
  bool set_ = false;
};

class Kx44Test : public taltest::TreeTest {
protected:
  // The configuration of the simulation; override for another one.
  virtual const char *config() { return "card kx44 0\n"; }
  void SetUp() override {
    TreeTest::SetUp();
    reported().clear();
    tal_set_report_hook(capture_hook);
    ASSERT_TRUE(taltest::sim_init(&tree, config()));
    tal_status st = 0;
    u = Kx44Open(0, 0, &st);
    ASSERT_EQ(st, TAL_SUCCESS);
    ASSERT_NE(u, nullptr);
  }
  void TearDown() override {
    for (Kx44Unit *x : {u, u2})
      if (x && x->lOpen) Kx44Close(x);
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  Kx44Unit *u = nullptr;
  Kx44Unit *u2 = nullptr;
};

}  // namespace kx44test
