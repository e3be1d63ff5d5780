// A scripted zel8tty that times out after it entered the processor's set-up
// menus leaves them before it ends, as an operator would (Ctrl-U, Q, Enter),
// so that the next ESC brings a prompt again; steps that end with the menus
// open say so on standard error, the status left as the steps gave it.  The
// test plays the processor: ESC gives "ZEL8> ", Q and Enter "Exiting
// Setups...", any other line "ZEL8> " again.  Set to answer ESC as the
// processor does (escIgnoredWhenOpen), it brings no new prompt while the
// menus are open.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/vezio.h"
#include "zel8tty_nodes.h"

namespace {

class Zel8ttyGiveUp : public ProcessorNodes {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    openNodes("fifo size=1024 tty=256 timeout=100\n");
    if (HasFatalFailure()) return;
    processor = std::thread([this] { play(); });
  }
  void TearDown() override {
    stop = true;
    if (processor.joinable()) processor.join();
    ProcessorNodes::TearDown();
  }
  void say(const std::string &text) { (void)!vez_write(byteNode, text.data(), text.size()); }
  // The keystrokes of the TTYOP words (character in the high byte).
  void play() {
    std::string line;
    while (!stop) {
      uint16_t w = 0;
      if (vez_read(proc, &w, 2) != 2) continue;
      if ((w & 0x1F) != 19 || ((w >> 5) & 7) != 0) {
        wordsTaken++;
        continue;
      }
      const char c = static_cast<char>(w >> 8);
      {
        std::lock_guard<std::mutex> lock(mutex);
        keys.push_back(c);
      }
      if (c == 27) {
        bool wasOpen;
        {
          std::lock_guard<std::mutex> lock(mutex);
          wasOpen = menusOpen;
          menusOpen = true;
        }
        if (!wasOpen || !escIgnoredWhenOpen) say("\r\nZEL8> ");
      } else if (c == '\r') {
        const bool quit = line == "Q";
        {
          std::lock_guard<std::mutex> lock(mutex);
          menusOpen = !quit;
        }
        if (quit) say("\r\nExiting Setups...\r\n");
        else say("\r\nZEL8> ");
        line.clear();
      } else if (c == 21) {
        line.clear();
      } else {
        line.push_back(c);
      }
      wordsTaken++;
    }
  }
  std::string typed() {
    std::lock_guard<std::mutex> lock(mutex);
    return keys;
  }
  // Before a case: no key typed yet, the menus open or not.
  void fresh(bool open) {
    std::lock_guard<std::mutex> lock(mutex);
    keys.clear();
    menusOpen = open;
  }
  // The keys typed once the processor has taken every word written to it
  // (the client has ended: nothing more comes).
  std::string allTyped() {
    for (int waited = 0; waited <= taltest::kEventBoundMs; waited += 5) {
      vezFifoStatus st{};
      if (vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) == 0 && st.in.iUsed == 0 &&
          2 * wordsTaken == st.in.iWritten)
        break;
      usleep(5000);
    }
    return typed();
  }
  std::atomic<bool> stop{false};
  std::thread processor;
  std::mutex mutex;
  std::string keys;
  bool menusOpen = false;
  std::atomic<bool> escIgnoredWhenOpen{false};
  std::atomic<int> wordsTaken{0};   // command words read, every kind
};

// A plot command that never plots: the wait times out (3), and the script
// leaves the menus before it ends.
TEST_F(Zel8ttyGiveUp, ATimedOutScriptLeavesTheMenus) {
  taltest::ToolRun run = taltest::tool_run(
      &tree, "zel8tty", {"-timeout", "500", "-k", "\\e", "-w", "ZEL8> ", "-k", "Pa\\r", "-w", "Plotting"},
      taltest::kEventBoundMs);
  EXPECT_EQ(run.code(), 3) << run.err;
  EXPECT_NE(run.err.find("timed out waiting for \"Plotting\""), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("zel8tty: left the set-up menus (Q)"), std::string::npos) << run.err;
  EXPECT_EQ(typed(), std::string("\x1b") + "Pa\r" + "\x15Q\r");
  EXPECT_NE(run.out.find("Exiting Setups..."), std::string::npos) << run.out;
}

// A script that left the menus itself, or never entered them, types nothing
// more when a later wait times out.
TEST_F(Zel8ttyGiveUp, NothingMoreWhenTheMenusAreClosed) {
  struct Case {
    std::vector<std::string> args;
    const char *keys;
  } cases[] = {
      {{"-timeout", "500", "-k", "\\e", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups", "-w", "never"}, "\x1bQ\r"},
      {{"-timeout", "300", "-k", "x", "-w", "never"}, "x"},
  };
  for (const Case &c : cases) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      keys.clear();
    }
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", c.args, taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), 3) << run.err;
    EXPECT_EQ(run.err.find("set-up menus"), std::string::npos) << run.err;
    EXPECT_EQ(typed(), c.keys);
  }
}

// Steps that end with the menus open (their prompt seen, or ESC typed,
// after the last "Exiting Setups...") say so on stderr with how to leave
// them, and type nothing more: the status is the steps' own.
TEST_F(Zel8ttyGiveUp, StepsThatEndInTheMenusSaySo) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int code;
    bool said;
    const char *keys;
  } cases[] = {
      {"ESC and the prompt", {"-k", "\\e", "-w", "ZEL8> "}, 0, true, "\x1b"},
      {"a prompt of menus opened before", {"-k", "Vp\\r", "-w", "ZEL8> "}, 0, true, "Vp\r"},
      {"a prompt of menus opened before, then a time-out",
       {"-timeout", "500", "-k", "\\r", "-w", "ZEL8> ", "-w", "never"},
       3,
       true,
       "\r"},
      {"left with Q", {"-k", "\\e", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups"}, 0, false, "\x1bQ\r"},
      {"no menus seen", {"-k", "x"}, 0, false, "x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mutex);
      keys.clear();
    }
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", c.args, taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), c.code) << run.err;
    const bool said = run.err.find("the steps ended with the processor's set-up menus open") != std::string::npos;
    EXPECT_EQ(said, c.said) << run.err;
    if (c.said) {
      EXPECT_NE(run.err.find("leave them with Q and Enter"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("zel8tty -k 'Q\\r' -w 'Exiting Setups'"), std::string::npos) << run.err;
    }
    EXPECT_EQ(typed(), c.keys);
  }
}

// With the processor answering ESC as it does (no new prompt while the
// menus are open): an ESC typed into open menus still leaves them open at
// the end (the note) or is left after a time-out; menus left by the last
// "Exiting Setups..." are closed however often the steps opened them.
TEST_F(Zel8ttyGiveUp, AnEscIntoOpenMenusCountsAndMenusLeftTwiceAreClosed) {
  escIgnoredWhenOpen = true;
  struct Case {
    const char *name;
    bool openBefore;   // an earlier session left the menus open
    std::vector<std::string> args;
    int code;
    bool noted, left;
    std::string keys;
  } cases[] = {
      {"ESC into menus left open before", true, {"-k", "\\e"}, 0, true, false, "\x1b"},
      {"ESC again at the prompt", false, {"-k", "\\e", "-w", "ZEL8> ", "-k", "\\e"}, 0, true, false, "\x1b\x1b"},
      {"a wait after ESC into menus left open before times out",
       true,
       {"-timeout", "500", "-k", "\\e", "-w", "ZEL8> "},
       3,
       false,
       true,
       std::string("\x1b") + "\x15Q\r"},
      {"menus left twice",
       false,
       {"-k", "\\e", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups", "-k", "\\e", "-w", "ZEL8> ", "-k", "Q\\r",
        "-w", "Exiting Setups"},
       0,
       false,
       false,
       "\x1bQ\r\x1bQ\r"},
      {"menus opened again after they were left",
       false,
       {"-k", "\\e", "-w", "ZEL8> ", "-k", "Q\\r", "-w", "Exiting Setups", "-k", "\\e", "-w", "ZEL8> "},
       0,
       true,
       false,
       "\x1bQ\r\x1b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.openBefore);
    taltest::ToolRun run = taltest::tool_run(&tree, "zel8tty", c.args, taltest::kEventBoundMs);
    EXPECT_EQ(run.code(), c.code) << run.err;
    const bool noted = run.err.find("the steps ended with the processor's set-up menus open") != std::string::npos;
    EXPECT_EQ(noted, c.noted) << run.err;
    const bool left = run.err.find("zel8tty: left the set-up menus (Q)") != std::string::npos;
    EXPECT_EQ(left, c.left) << run.err;
    EXPECT_EQ(allTyped(), c.keys);
  }
}

} // namespace
