// What the vezsim tool says, as a user reads it: a missing or unknown verb
// is an error with the usage on standard error, every message carries the
// program's name, an unknown fault lists the faults the card takes, and the
// truth of a card that has run no pulse says that no PRT is set instead of
// printing a PRT of 0.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

// A receiver and a KX-44; wavelength 0.1 m, so that a PRT of 1000 us gives a
// Nyquist velocity of 0.1 / (4 x 1 ms) = 25 m/s and one of 5000 us 5 m/s.
const char kScenario[] =
    "card zel8rx 0 rev=3\ncard kx44 0\nscenario lambda=0.1\nrangemask bins=100\n"
    "target range=10 power=-30 velocity=7.5 width=2\n";

struct TextCase {
  const char *what;
  std::vector<std::string> args;   // "@bad" stands for a configuration with a bad line 2
  bool withSim;                    // run on the test's simulation (else on an empty directory)
  int code;
  std::string out;                 // in standard output ("" : nothing there)
  std::string err;                 // in standard error ("" : nothing there)
  double velocity = NAN;           // of every truth row, when given
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.what; }

const std::string kFaults =
    "(the faults: clear, reset, stop, ribbon=NODE, lcd-stuck, no-downlink, no-panel, dma-fail, bank-overrun, "
    "no-trigger, mirror-high=MASK, mirror-low=MASK, ram-bits=MASK, link-errors=N, dma-stall=MS";

const TextCase kCases[] = {
    {"no verb", {}, true, 1, "", "vezsim: no verb given\nusage: vezsim init <config>"},
    {"help asked for", {"-h"}, true, 0, "usage: vezsim init <config>", ""},
    {"unknown verb", {"bogus"}, true, 1, "", "vezsim: unknown verb \"bogus\"\nusage: vezsim init <config>"},
    {"unknown fault of a receiver", {"inject", "zel8rx-0", "bogus"}, true, 1, "",
     "vezsim: unknown fault \"bogus\" " + kFaults + ", ifd-diag-switch, bit-errors=N)\n"},
    {"a receiver's fault on a KX-44", {"inject", "kx44-0", "bit-errors"}, true, 1, "",
     "vezsim: unknown fault \"bit-errors\" " + kFaults + ")\n"},
    {"a card the simulation lacks", {"lcd", "zel8tx-7"}, true, 1, "",
     "vezsim: zel8tx-7: no such card in the simulation\n"},
    {"no simulation", {"status"}, false, 1, "", "vezsim: no simulation in "},
    {"a bad configuration line", {"init", "@bad"}, false, 1, "", "vezsim: @bad:2: "},
    {"truth before any pulse", {"truth"}, true, 0,
     "# zel8rx-0  prt not set (the card has run no pulse; name one: vezsim truth zel8rx-0 PRT-US)", "", 7.5},
    {"truth with a PRT that does not fold", {"truth", "zel8rx-0", "1000"}, true, 0,
     "# zel8rx-0  prt 1000.000 us  nyquist 25.0000 m/s", "", 7.5},
    {"truth with a PRT that folds", {"truth", "zel8rx-0", "5000"}, true, 0,
     "# zel8rx-0  prt 5000.000 us  nyquist 5.0000 m/s", "", -2.5},
};

class VezsimTexts : public taltest::TreeTest, public ::testing::WithParamInterface<TextCase> {
protected:
  taltest::ToolRun run(const std::vector<std::string> &args, const std::string &simDir = "") {
    return taltest::tool_run(&tree, "vezsim", args, taltest::kEventBoundMs, [simDir] {
      if (!simDir.empty()) setenv("VEZSIM_DIR", simDir.c_str(), 1);
    });
  }
  static bool write(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = fputs(text.c_str(), f) >= 0;
    return fclose(f) == 0 && ok;
  }
};

TEST_P(VezsimTexts, SaysWhatItIsAndWhoSaysIt) {
  const TextCase &c = GetParam();
  const std::string conf = tree.root + "/vez.conf", bad = tree.root + "/bad.conf";
  const std::string empty = tree.root + "/nosim/";
  ASSERT_TRUE(write(conf, kScenario));
  ASSERT_TRUE(write(bad, "card zel8rx 0\nnot a statement\n"));
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  if (c.withSim) {
    taltest::ToolRun init = run({"init", conf});
    ASSERT_EQ(init.code(), 0) << init.err;
  }
  std::vector<std::string> args = c.args;
  for (std::string &a : args)
    if (a == "@bad") a = bad;
  const taltest::ToolRun r = run(args, c.withSim ? "" : empty);
  if (c.withSim) run({"destroy"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), c.code) << r.out << r.err;

  auto expect = [&](const std::string &text, std::string want, const char *stream) {
    for (size_t at; (at = want.find("@bad")) != std::string::npos;) want.replace(at, 4, bad);
    if (want.empty()) {
      EXPECT_EQ(text, "") << stream;
    } else {
      EXPECT_NE(text.find(want), std::string::npos) << stream << ":\n" << text << "\nwanted:\n" << want;
    }
  };
  expect(r.out, c.out, "stdout");
  expect(r.err, c.err, "stderr");

  // Every message line names the program (the usage's lines are the usage).
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("usage: ", 0) == 0 || line.rfind("  ", 0) == 0) continue;
    EXPECT_EQ(line.rfind("vezsim: ", 0), 0u) << line;
  }

  if (!std::isnan(c.velocity)) {
    // Rows: bin clock range_km trip power_dbfs snr_db velocity width ...
    std::istringstream rows(r.out);
    int n = 0;
    for (std::string row; std::getline(rows, row);) {
      if (row.empty() || row[0] == '#') continue;
      double v[8];
      ASSERT_EQ(sscanf(row.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                       &v[6], &v[7]),
                8)
          << row;
      EXPECT_NEAR(v[6], c.velocity, 1e-3) << row;
      n++;
    }
    EXPECT_GT(n, 0) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VezsimTexts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase> &i) {
                           std::string n = i.param.what;
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

} // namespace
