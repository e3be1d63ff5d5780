// Test helper for the lineplan tool: a tree with simulated cards, a
// lineplan.conf written through the setup library, the tool run as a child.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "tal/lineplan_conf.h"
#include "vez/kx44.h"
#include "vez/vez.h"

namespace lpltool {

using Args = std::vector<std::string>;

inline void put(char *field, const char *text) {
  memset(field, 0, LPL_SIGNAL_SIZE);
  memcpy(field, text, strnlen(text, LPL_SIGNAL_SIZE - 1));
}

class LineplanTest : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    cfg = lplConfig{};
  }
  void sim(const char *config) { ASSERT_TRUE(taltest::sim_init(&tree, config)); }
  void writeConfig() { ASSERT_EQ(lim_write_lplConfig(nullptr, &cfg), TAL_SUCCESS); }
  taltest::ToolRun run(const Args &args) { return taltest::tool_run(&tree, "lineplan", args); }
  std::string confPath() const { return tree.config + "lineplan.conf"; }
  // One register word of a simulated KX-44 card, read through its node.
  uint32_t kxReg(int unit, uint32_t word) {
    vezWin *w = nullptr;
    int32_t bytes = 0, fd = -1;
    char path[40];
    snprintf(path, sizeof path, "/dev/vez/kx44-%d", unit);
    if (iVezMapDevice(path, 128, &w, &bytes, &fd) != TAL_SUCCESS) {
      ADD_FAILURE() << path;
      return 0;
    }
    uint32_t v = vez_rd32(w, word);
    VezUnmapDevice(w, bytes, fd);
    return v;
  }
  lplConfig cfg{};
};

}  // namespace lpltool
