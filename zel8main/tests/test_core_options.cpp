// Command-line options of zel8main: prefixes, case, numeric arguments.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "zel8main/zel8main.h"

namespace {

// Runs iParseOptions on a made-up command line and checks the result and the fields it fills. A
// result of -1 means that start-up goes on; any other is the exit code, 0 for help and 1 for an
// error. The helper puts the program name in front before it takes pointers into the strings,
// since a later insertion could move them, and sends the parser's messages to /dev/null.
int parse(std::vector<std::string> args, zel8Options *o) {
  args.insert(args.begin(), "zel8main");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  FILE *sink = fopen("/dev/null", "w");
  int r = iParseOptions(o, static_cast<int>(argv.size()), argv.data(), sink);
  fclose(sink);
  return r;
}

TEST(Options, DefaultsWhenNothingIsGiven) {
  zel8Options o;
  ASSERT_EQ(parse({}, &o), -1);
  EXPECT_EQ(o.iNumProcs, 2);
  // INT_MIN marks an option not given, which keeps it apart from -1, a value that -txCard accepts.
  EXPECT_EQ(o.iTxCardOpt, INT_MIN);
  EXPECT_EQ(o.iIoCardOpt, INT_MIN);
  EXPECT_EQ(o.iRxModeOpt, INT_MIN);
  EXPECT_EQ(o.lNoDiags + o.lForceVer + o.lRxSwap + o.lShowAq + o.lNoFork + o.lExposeIO + o.lShowCPIs +
                o.lShowRxMode + o.lShowRTCtrl + o.lDaemon,
            0);
}

// A short prefix goes to one fixed option: -show means lShowAq, and it takes -showR or -showRT to
// reach the others. Fractions are cut off, so 4.9 gives 4, and -noFork sets one process even after
// -procs 3.
TEST(Options, PrefixesCaseAndValues) {
  struct Case {
    std::vector<std::string> args;
    int32_t zel8Options::*field;
    int32_t value;
  } const cases[] = {
      {{"-p", "3"}, &zel8Options::iNumProcs, 3},
      {{"-pr", "3"}, &zel8Options::iNumProcs, 3},
      {{"-PROCS", "3"}, &zel8Options::iNumProcs, 3},
      {{"-procs", "4.9"}, &zel8Options::iNumProcs, 4},
      {{"-procs", "0"}, &zel8Options::iNumProcs, 0},
      {{"-noFork"}, &zel8Options::iNumProcs, 1},
      {{"-procs", "3", "-noF"}, &zel8Options::iNumProcs, 1},
      {{"-s"}, &zel8Options::lShowAq, 1},
      {{"-show"}, &zel8Options::lShowAq, 1},
      {{"-showR"}, &zel8Options::lShowRxMode, 1},
      {{"-showRT"}, &zel8Options::lShowRTCtrl, 1},
      {{"-showc"}, &zel8Options::lShowCPIs, 1},
      {{"-n"}, &zel8Options::lNoDiags, 1},
      {{"-f"}, &zel8Options::lForceVer, 1},
      {{"-e"}, &zel8Options::lExposeIO, 1},
      {{"-r"}, &zel8Options::lRxSwap, 1},
      {{"-rxM", "3"}, &zel8Options::iRxModeOpt, 3},
      {{"-t", "-1"}, &zel8Options::iTxCardOpt, -1},
      {{"-i", "2"}, &zel8Options::iIoCardOpt, 2},
      {{"-d"}, &zel8Options::lDaemon, 1},
  };
  for (const Case &c : cases) {
    zel8Options o;
    ASSERT_EQ(parse(c.args, &o), -1) << c.args[0];
    EXPECT_EQ(o.*c.field, c.value) << c.args[0];
  }
}

// Values just outside the ranges are refused, such as 5 processes or receiver mode 6. A word
// longer than the option, like -noDiagsX, is no prefix of it and fails too.
TEST(Options, ExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } const cases[] = {
      {{"-h"}, 0},        {{"-?"}, 0},           {{"-HELP"}, 0},     {{"-"}, 1},         {{"x"}, 1},
      {{"-procs"}, 1},    {{"-procs", "-1"}, 1}, {{"-procs", "5"}, 1}, {{"-rxMode", "6"}, 1},
      {{"-rxMode", "-1"}, 1}, {{"-noDiagsX"}, 1}, {{"-txCard"}, 1},  {{"-ioCard"}, 1},
  };
  for (const Case &c : cases) {
    zel8Options o;
    EXPECT_EQ(parse(c.args, &o), c.code) << c.args[0];
  }
}

} // namespace
