// What zel8rays says when it refuses an option: the option and the value it
// refused, the rule, and that nothing went to the processor (the test stands
// as the processor side of the word FIFO and finds no word there).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proc_side.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

namespace {

class Zel8RaysRefusals : public ProcSide {};

TEST_F(Zel8RaysRefusals, NameTheOptionTheValueAndTheRule) {
  struct Case {
    std::vector<std::string> args;
    const char *refused;   // "option value" as named in the message
    const char *rule;      // a part of the rule it gives
  } cases[] = {
      {{"-step", "0"}, "-step 0", "from 1 to 64"},
      {{"-step", "65"}, "-step 65", "from 1 to 64"},
      {{"-every", "0"}, "-every 0", "from 1 to 100000"},
      {{"-n", "0"}, "-n 0", "ray count"},
      {{"-n", "ten"}, "-n ten", "ray count"},
      {{"-p", "xyz"}, "-p xyz", "dbz, dbt, vel and wid"},
      {{"-p", "vel,vel"}, "-p vel,vel", "each at most once"},
      {{"-bins", "3073"}, "-bins 3073", "3072"},
      {{"-bins", "3073", "-step", "1"}, "-bins 3073", "3072"},
      {{"-avg", "17", "-bins", "34"}, "-avg 17", "from 1 to 16"},
      // Combinations: the one that does not fit the others is named.
      {{"-bins", "2048"}, "-bins 2048", "2048 x 4 = 8192"},
      {{"-bins", "100", "-avg", "3"}, "-avg 3", "divide the bin count (100)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.refused);
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", c.args, taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), 1) << run.err;
    EXPECT_NE(run.err.find(std::string("zel8rays: ") + c.refused + " refused: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.rule), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was sent to the processor"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("usage:"), std::string::npos) << "a bare usage instead of the reason:\n" << run.err;
  }
  EXPECT_EQ(waiting(), 0);
}

// An option it does not know, or one without its value, is named before the usage.
TEST_F(Zel8RaysRefusals, UnknownOrIncompleteOptionsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{"-x"}, "zel8rays: unknown option \"-x\""},
      {{"-bins"}, "zel8rays: -bins needs a number"},
      {{"-p"}, "zel8rays: -p needs a list of products"},
  };
  for (const Case &c : cases) {
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8rays", c.args, taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), 1) << run.err;
    EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: zel8rays"), std::string::npos) << run.err;
  }
  EXPECT_EQ(waiting(), 0);
}

} // namespace
