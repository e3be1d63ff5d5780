// Test helper of the zel8rays tests: a simulated word FIFO with the test
// as its processor side, reading what the client sent.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vez.h"
#include "vez/vezio.h"

class ProcSide : public taltest::TreeTest {
protected:
  int proc = -1;
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, "fifo size=8192 timeout=2000\n"));
    proc = vez_open("/dev/vez/zel-proc", O_RDWR);
    ASSERT_GE(proc, 0);
  }
  void TearDown() override {
    if (proc >= 0) vez_close(proc);
    TreeTest::TearDown();
  }
  // Bytes the client has sent and nobody has read (-1: no status).
  int waiting() {
    vezFifoStatus st{};
    if (vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return -1;
    return st.in.iUsed;
  }
  // Waits (bounded) until the processor side has taken every word the
  // client sent; false when words are still waiting at the bound.
  bool allTaken() {
    for (int waited = 0; waiting() != 0; waited += 10) {
      if (waited > taltest::kEventBoundMs) return false;
      usleep(10000);
    }
    return true;
  }
  // Words the client has sent so far.
  std::vector<uint16_t> received() {
    std::vector<uint16_t> words;
    const int bytes = waiting();
    if (bytes <= 0) return words;
    words.resize(static_cast<size_t>(bytes) / 2);
    ssize_t k = vez_read(proc, words.data(), words.size() * 2);
    words.resize(k > 0 ? static_cast<size_t>(k) / 2 : 0);
    return words;
  }
};
