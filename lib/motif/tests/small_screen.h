// A private X server with a screen of a chosen size, for the checks that a
// program's windows lie on a smaller screen than the test display's.  The
// server dies with the test process; xvfb_stop ends it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "taltest/gui.h"

namespace smallscreen {

inline bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The pid in an X lock file, -1 when none can be read.
inline pid_t lockOwner(const std::string &lock) {
  FILE *f = fopen(lock.c_str(), "r");
  if (!f) return -1;
  long pid = -1;
  if (fscanf(f, "%ld", &pid) != 1) pid = -1;
  fclose(f);
  return static_cast<pid_t>(pid);
}

inline bool start(taltest::Xvfb *x, int width, int height) {
  x->number = -1;
  x->pid = -1;
  const int base = 20 + static_cast<int>((getpid() * 13) % 600);
  for (int k = 0; k < 100; ++k) {
    const int n = 20 + (base - 20 + k * 11) % 600;
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    if (exists(lock) || exists(sock)) continue;
    const std::string disp = ":" + std::to_string(n);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      int nul = open("/dev/null", O_RDWR);
      dup2(nul, 0);
      dup2(nul, 1);
      dup2(nul, 2);
      execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             static_cast<char *>(nullptr));
      _exit(127);
    }
    bool died = false;
    const bool up = taltest::wait_until(
        [&]() {
          int st;
          if (waitpid(pid, &st, WNOHANG) == pid) {
            died = true;
            return true;
          }
          // Ours only when the lock names our server: another test may have
          // taken the number a moment earlier.
          return exists(sock) && lockOwner(lock) == pid;
        },
        15000);
    x->pid = died ? -1 : pid;
    if (up && !died) {
      x->number = n;
      return true;
    }
    taltest::xvfb_stop(x);
  }
  return false;
}

}  // namespace smallscreen
