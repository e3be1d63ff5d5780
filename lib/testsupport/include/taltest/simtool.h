// Test support: the simulated cards of a test's tree, set up and inspected
// through the vezsim tool (its environment is the tree's).
#pragma once

#include <map>
#include <string>

#include "taltest/tree.h"

namespace taltest {

// Writes the configuration text into the tree and runs "vezsim init" on it.
bool sim_init(Tree *tree, const char *config);
// The same, giving the tool's exit code (1: the configuration was refused),
// or -1 when the file could not be written or the tool did not end in time.
int sim_init_code(Tree *tree, const std::string &config);
// Standard output of "vezsim <args>".
std::string sim_tool(const std::string &args);

// What "vezsim truth" says of one card: the PRT and Nyquist velocity it was
// taken at, the noise, and per sample index (0 = burst sample) what the
// processor should report there.
struct simTruthBin {
  double km = 0;
  int trip = 0;
  double powerDbfs = 0, snrDb = 0, velocity = 0, width = 0;
};
struct simTruth {
  double prtUs = 0, nyquist = 0, noiseDbfs = 0;
  std::map<int, simTruthBin> bins;
};
// args: what follows "truth" (card node and PRT, or nothing for the first
// card at its running PRT).
simTruth sim_truth(const std::string &args = "");

// Variance of a pulse-pair velocity estimate from M pulses (large M, SNR of
// 10 dB or more): Gaussian spectrum with rho(m) = exp(-a m^2), signal S,
// noise N, wavelength lambda (m), pulse spacing ts (s).
double pulse_pair_velocity_var(double S, double N, double a, int M, double lambda, double ts);

} // namespace taltest
