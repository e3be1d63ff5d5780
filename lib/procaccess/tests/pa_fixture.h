// Test support of the access library: a private tree with the simulated word
// FIFO, a processor setup naming it, and the processor's side of the FIFO
// (what the library sent, answers queued before a command runs).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "procaccess/dsp_cmds.h"
#include "procaccess/dsp_lib.h"
#include "tal/dsp_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vezio.h"

namespace patest {

using Words = std::vector<uint16_t>;

// A setup with defaults and the fields a test cares about.
inline dsp_manual_setup defaultSetup(int model, int kind) {
  dsp_manual_setup s{};
  lim_bind_tavo("dsp_manual_setup", &s, LIM_MODE_DEFAULT, nullptr);
  s.ldsp_available = 1;
  s.itype = static_cast<uint8_t>(model);
  s.interface = static_cast<uint8_t>(kind);
  s.iwavelength = 530;
  for (int i = 0; i < 4; i++) s.iRangeMaskSpacing[i] = 12500;   // 0.125 km
  return s;
}

inline bool writeSetup(const dsp_manual_setup &s) {
  dsp_refl_cal cal{};
  lim_bind_tavo("dsp_refl_cal", &cal, LIM_MODE_DEFAULT, nullptr);
  return tal_ok(lim_write_dsp_manual_setup(nullptr, &s)) && tal_ok(dsp_write_refl_cal(&cal));
}

class FifoTest : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, "fifo size=65536 timeout=200\n"));
    proc = vez_open("/dev/vez/zel-proc", O_RDWR);
    ASSERT_GE(proc, 0);
  }
  void TearDown() override {
    if (h) dsp_close(h);
    h = nullptr;
    if (proc >= 0) vez_close(proc);
    TreeTest::TearDown();
  }
  // Writes the setup and opens the processor for I/O.
  void open(const dsp_manual_setup &s) {
    ASSERT_TRUE(writeSetup(s));
    tal_status st = 0;
    h = dsp_open(&st);
    ASSERT_NE(h, nullptr) << std::hex << st;
  }
  // The processor answers (queued toward the host).
  void answer(const Words &w) {
    ASSERT_EQ(vez_write(proc, w.data(), 2 * w.size()), static_cast<ssize_t>(2 * w.size()));
  }
  // Every word the host has sent so far.
  Words sent() {
    Words out;
    for (;;) {
      vezFifoStatus st{};
      vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st));
      if (st.in.iUsed < 2) break;
      std::vector<uint16_t> buf(static_cast<size_t>(st.in.iUsed / 2));
      ssize_t n = vez_read(proc, buf.data(), 2 * buf.size());
      if (n <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + n / 2);
    }
    return out;
  }
  int waitingForHost() {
    vezFifoStatus st{};
    vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st));
    return st.out.iUsed / 2;
  }
  int proc = -1;
  DspHandle *h = nullptr;
};

// A GPARM block of a processor with firmware major.minor and initial iflags.
inline Words gparm(int major, int minor, uint16_t iflags) {
  Words g(64, 0);
  g[0] = static_cast<uint16_t>((major & 0xF) << 12 | (major & 0x70) << 5);
  g[51] = static_cast<uint16_t>((minor & 0xF) << 4);
  g[30] = iflags;
  return g;
}

} // namespace patest
