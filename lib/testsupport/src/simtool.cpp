// Test support: the vezsim tool driven from tests.
#include "taltest/simtool.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "taltest/bounds.h"

namespace taltest {

// Runs the vezsim tool for a test and turns its printed truth table into numbers, next to a
// formula for the velocity spread to expect. Configuration runs as a tracked child with a time
// limit, while queries go through a shell pipe and are read to their end.
bool sim_init(Tree *tree, const char *config) { return sim_init_code(tree, config) == 0; }

int sim_init_code(Tree *tree, const std::string &config) {
  std::string conf = tree->root + "/vez.conf";
  FILE *f = fopen(conf.c_str(), "w");
  if (!f) return -1;
  fputs(config.c_str(), f);
  fclose(f);
  pid_t pid = tree_spawn(tree, {std::string(build_bin_dir()) + "vezsim", "init", conf});
  int status = 0;
  // A tool killed by a signal has no exit code and gives -1, like a timeout.
  if (!wait_child(pid, kEventBoundMs, &status) || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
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

simTruth sim_truth(const std::string &args) {
  simTruth t;
  std::istringstream in(sim_tool("truth " + args));
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) {
      // The first card's line: "# <node>  prt <us> us  nyquist <m/s> m/s  noise <dBFS> ..."
      if (first && sscanf(line.c_str(), "# %*s prt %lf us nyquist %lf m/s noise %lf", &t.prtUs, &t.nyquist,
                          &t.noiseDbfs) == 3)
        first = false;
      continue;
    }
    int bin;
    unsigned clock;
    simTruthBin b;
    // All eight columns must parse or the line is ignored; the clock is read only to reach the
    // columns after it.
    if (sscanf(line.c_str(), "%d %u %lf %d %lf %lf %lf %lf", &bin, &clock, &b.km, &b.trip, &b.powerDbfs, &b.snrDb,
               &b.velocity, &b.width) == 8)
      t.bins[bin] = b;
  }
  return t;
}

double pulse_pair_velocity_var(double S, double N, double a, int M, double lambda, double ts) {
  const double rho1 = std::exp(-a), rho2 = std::exp(-4 * a);
  double sum = 0;
  // Sums the squared correlation over all lags with triangular weights: M = 2 gives 1 + exp(-2a).
  for (int m = -(M - 1); m < M; m++) sum += std::exp(-2 * a * m * m) * (1.0 - std::abs(m) / double(M));
  const double ns = N / S;
  // The three added terms are signal alone, signal with noise, and noise alone; the last two
  // vanish when N is 0. S must not be zero.
  return lambda * lambda / (32 * M_PI * M_PI * M * ts * ts * rho1 * rho1) *
         ((1 - rho1 * rho1) * sum + 2 * ns * (1 - rho2) + ns * ns);
}

} // namespace taltest
