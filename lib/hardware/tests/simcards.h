// Test helper: a simulation of one KX-44 built with the vezsim tool, and
// the KX-44's interrupt-channel and LCD blocks on its mapped window.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "taltest/tree.h"
#include "vez/vez.h"

inline bool sim_init(taltest::Tree *tree, const char *config) {
  std::string conf = tree->root + "/vez.conf";
  FILE *f = fopen(conf.c_str(), "w");
  if (!f) return false;
  fputs(config, f);
  fclose(f);
  pid_t pid = taltest::tree_spawn(tree, {std::string(taltest::build_bin_dir()) + "vezsim", "init", conf});
  int status = 0;
  return taltest::wait_child(pid, 10000, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Output of a vezsim verb (its environment is the tree's).
inline std::string sim_tool(const std::string &args) {
  std::string cmd = std::string(taltest::build_bin_dir()) + "vezsim " + args;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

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
