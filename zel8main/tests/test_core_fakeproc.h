// A small fake zel8proc for the core tests: the test program itself, started
// as TAVO_BIN/vez/zel8proc with the argument "ZEL8_PROC-n".
//
// FAKE_PROC_MODE: "ok" claims its slot with the right version words and
// answers every command (clears the word, raises 0x70000); "badver" claims
// with a wrong Site word (and dies of SIGHUP); "noclaim" never claims; "die" ends after answering
// its first command; "stop" stops itself (SIGSTOP) at its first ray
// command, "sleep" waits for ever there and "spin" computes for 600 ms there
// before it answers.  The last command and the count of commands go to
// iTaskArgs[n].  SIGHUP clears the slot and ends the fake, as zel8proc does.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>

#include "tal/sem.h"
#include "zel8_mmproc.h"

namespace fakeproc {

inline int gSlot = -1;

inline void onHangup(int) {
  if (gSlot >= 0) pMmproc()->slots[gSlot].iPid = 0;
  _exit(0);
}

inline int run(int n) {
  const char *mode = getenv("FAKE_PROC_MODE");
  std::string m = mode ? mode : "ok";
  if (!tal_ok(iMapZel8Mmproc(false, true))) return 2;
  if (!tal_ok(create_sem_set("zel8_global_cluster", 2, 9, ZEL8_CLUSTER_BASE))) return 3;
  procTableSlot *slot = &pMmproc()->slots[n];
  if (m == "noclaim") {
    slot->iPolicy = getpid();   // tells the test who it is
    for (;;) pause();
  }
  gSlot = n;
  if (m != "badver") signal(SIGHUP, onHangup);   // badver dies of the signal itself
  lock_sem(ZEL8_LOCK_SLOTS);
  slot->iCoreVersion = ZEL8_VERSION_WORD;
  slot->iOpenVersion = ZEL8_VERSION_WORD;
  slot->iSiteVersion = m == "badver" ? 0x01020304 : ZEL8_VERSION_WORD;
  slot->lRealTime = 1;
  slot->iPid = getpid();
  unlock_sem(ZEL8_LOCK_SLOTS);
  for (;;) {
    tal_waitef(ZEL8_EF_WAKE + n);
    tal_clref(ZEL8_EF_WAKE + n);
    int cmd = slot->procCommand;
    if (cmd == 0) continue;
    pMmproc()->iTaskArgs[n][0] = cmd;
    pMmproc()->iTaskArgs[n][1]++;
    if (cmd == PROC_CMD_RAY || cmd == PROC_CMD_RAY_TASKS) {
      if (m == "stop") raise(SIGSTOP);
      if (m == "sleep")
        for (;;) pause();
      if (m == "spin") {
        timespec t0{}, t{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        volatile double x = 1;
        do {
          for (int i = 0; i < 10000; i++) x = x * 1.0000001 + 1e-9;
          clock_gettime(CLOCK_MONOTONIC, &t);
        } while ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000 < 600);
      }
    }
    slot->procCommand = 0;
    tal_setef(ZEL8_EF_DONE);
    if (m == "die") {
      slot->iPid = 0;
      return 0;
    }
  }
}

// The main of a test program that doubles as the fake.
inline bool isFake(int argc, char **argv) { return argc >= 2 && strncmp(argv[1], "ZEL8_PROC-", 10) == 0; }
inline int fakeMain(char **argv) { return run(atoi(argv[1] + 10)); }

} // namespace fakeproc
