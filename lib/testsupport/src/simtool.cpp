// Test support: the vezsim tool driven from tests.
#include "taltest/simtool.h"

#include <sys/wait.h>

#include <cstdio>

namespace taltest {

bool sim_init(Tree *tree, const char *config) {
  std::string conf = tree->root + "/vez.conf";
  FILE *f = fopen(conf.c_str(), "w");
  if (!f) return false;
  fputs(config, f);
  fclose(f);
  pid_t pid = tree_spawn(tree, {std::string(build_bin_dir()) + "vezsim", "init", conf});
  int status = 0;
  return wait_child(pid, 10000, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string sim_tool(const std::string &args) {
  std::string cmd = std::string(build_bin_dir()) + "vezsim " + args;
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

} // namespace taltest
