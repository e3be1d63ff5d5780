// zel8rays against a processor that does not take its ray header
// configuration: with the set-up menus open (every CFGHDR dropped, GPARM
// answered) the client names the open menus and how to leave them; when
// only the first CFGHDR was undone, or the answer to the GPARM after the
// second CFGHDR is out of step (the menus may be open, but nothing shows
// it), it says the configuration was not taken and what most often causes
// that.  Either way: status 1 and no ray asked for or printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_proc.h"
#include "proc_side.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

namespace {

using fakeproc::Behaviour;

class Zel8RaysMenus : public FakeProcSide {};

TEST_F(Zel8RaysMenus, AConfigurationNotTakenNamesItsCause) {
  struct Case {
    const char *name;
    bool menusOpen;
    int undone;
    std::vector<std::string> says, saysNot;
    int gparmOutOfStep = -1;
  } cases[] = {
      {"menus open",
       true,
       0,
       {"ray header configuration is 0x0001, not the 0x0025 set", "set-up menus are open", "Q and Enter",
        "Exiting Setups..."},
       {"did not take"}},
      {"first CFGHDR undone",
       false,
       1,
       {"ray header configuration is 0x0001, not the 0x0025 set", "did not take the configuration",
        "set-up menus were open", "Q and Enter"},
       {"menus are open"}},
      // GPARMs: the configuration found (0), the check (1), the one after
      // the second CFGHDR (2).
      {"second GPARM answer out of step",
       true,
       0,
       {"ray header configuration is 0x0001, not the 0x0025 set", "did not take the configuration"},
       {"menus are open", "leave them with Q"},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Behaviour b;
    b.menusOpen = c.menusOpen;
    b.cfghdrsUndone = c.undone;
    b.gparmOutOfStep = c.gparmOutOfStep;
    fakeproc::FakeProc fake(proc, b);
    taltest::ToolRun run =
        taltest::tool_run(&tree, "zel8rays", {"-n", "2", "-bins", "100", "-nonoise", "-timeout", "5"},
                          taltest::kEventBoundMs);
    ASSERT_TRUE(allTaken());
    fake.stop();
    EXPECT_EQ(run.code(), 1) << run.err;
    for (const std::string &text : c.says) EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
    for (const std::string &text : c.saysNot)
      EXPECT_EQ(run.err.find(text), std::string::npos) << text << "\n" << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    bool askedForRays = false;
    for (uint16_t w : fake.commands()) askedForRays = askedForRays || (w & 0x1F) == 6;
    EXPECT_FALSE(askedForRays) << "a PROC was sent";
    // A processor that took a CFGHDR gets the configuration found (1) back last.
    if (!c.menusOpen) {
      const std::vector<uint16_t> set = fake.headersSet();
      ASSERT_FALSE(set.empty());
      EXPECT_EQ(set.back(), 1);
    }
  }
}

} // namespace
