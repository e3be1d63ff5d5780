// The processor's side of the simulated terminal link, as the zel8tty tests
// play it: the command-word node and the byte node of the processor.
#pragma once

#include <fcntl.h>

#include <gtest/gtest.h>

#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vezio.h"

class ProcessorNodes : public taltest::TreeTest {
protected:
  // The simulation of `config` (its fifo line), and both nodes open.
  void openNodes(const char *config) {
    ASSERT_TRUE(taltest::sim_init(&tree, config));
    proc = vez_open("/dev/vez/zel-proc", O_RDWR);
    ASSERT_GE(proc, 0);
    byteNode = vez_open("/dev/vez/zel-proc-byte", O_RDWR);
    ASSERT_GE(byteNode, 0);
  }
  void TearDown() override {
    if (byteNode >= 0) vez_close(byteNode);
    if (proc >= 0) vez_close(proc);
    TreeTest::TearDown();
  }
  int proc = -1, byteNode = -1;
};
