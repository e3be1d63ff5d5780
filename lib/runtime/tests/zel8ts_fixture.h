// Test fixture of the time-series stream: a private tree with the stream's
// key files, a small ring in zel8ts.conf (written by the setup library),
// captured reports, and a pipe protocol for stepping a writer child through
// stages.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "tal/zel8_setup.h"
#include "tal/zel8ts_conf.h"
#include "taltest/tree.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace tstest {

inline std::vector<tal_status> g_reported;
inline int capture(tal_status st, uint32_t, const tal_arg *) {
  g_reported.push_back(tal_status_code(st));
  return 0;
}

class Stream : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    std::vector<std::string> k = {"zel8ts_mutex"};
    for (int u = 0; u < ZEL8TS_UNITS; ++u) {
      k.push_back("zel8ts_ctrl-" + std::to_string(u));
      k.push_back("zel8ts_data-" + std::to_string(u));
    }
    return k;
  }
  void SetUp() override {
    TreeTest::SetUp();
    writeConfig(1, ZEL8TS_MIN_VECS);
    g_reported.clear();
    tal_set_report_hook(capture);
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  void writeConfig(int mainWriter, int vecs, int app0 = -1) {
    zel8tsConfig cfg{};
    ASSERT_EQ(lim_bind_zel8("zel8tsConfig", &cfg, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    cfg.iDesWrMainUnit = mainWriter;
    cfg.iDesWrApp0Unit = app0;
    cfg.nIQDVecs = vecs;
    ASSERT_EQ(lim_write_zel8tsConfig(nullptr, &cfg), TAL_SUCCESS);
  }
  // A whole zel8.conf of defaults but for the receiver mode.
  void writeRxMode(int mode) {
    auto nv = std::make_unique<zel8NV>();
    ASSERT_EQ(lim_bind_zel8("zel8NV", nv.get(), LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    nv->__iRxMode = mode;
    ASSERT_EQ(lim_write_zel8NV(nullptr, nv.get()), TAL_SUCCESS);
  }
};

// Attaches or fails the test.
inline zel8tsStream *attach(int unit, int id) {
  tal_status st = 0;
  zel8tsStream *s = zel8tsAttach(&st, unit, id);
  EXPECT_EQ(st, TAL_SUCCESS) << std::hex << st;
  return s;
}

// A pulse with recognisable fields; samples of channel k are (tag + k, bin).
inline zel8PulseHdr make_pulse(uint32_t tag) {
  zel8PulseHdr h{};
  h.iSysTime = tag;
  h.iAz = static_cast<uint16_t>(tag * 7);
  h.iEl = static_cast<uint16_t>(tag * 3);
  h.iTxPhase = static_cast<uint16_t>(tag * 11);
  h.uiqOnce[1] = tag ^ 0xA5A5A5A5u;
  h.iAqMode = 77;       // the store replaces it
  h.iVersion = 9;       // likewise
  return h;
}

// Reserves, fills and stores one pulse; returns its stored header or null.
inline zel8PulseHdr *put_pulse(zel8tsStream *s, uint32_t tag, int channels, int samples, bool fill = true) {
  zel8PulseHdr h = make_pulse(tag);
  if (!tal_ok(iTsAllocPulseIQ(s, &h, channels, samples))) return nullptr;
  h.iNumVecs = static_cast<int16_t>(h.iMaxVecs);
  if (fill) {
    std::vector<zel8tsIQ> x(static_cast<size_t>(h.iMaxVecs));
    for (int k = 0; k < channels; ++k) {
      for (size_t j = 0; j < x.size(); ++j) x[j] = {static_cast<float>(tag + k), static_cast<float>(j)};
      if (!tal_ok(iTsPutPulseIQ(s, &h, k, x.data(), h.iMaxVecs))) return nullptr;
    }
  }
  return iTsPutPulseHdr(s, &h);
}

// Pipe pair for stepping a child: the parent sends a byte, the child answers.
struct Steps {
  int down[2] = {-1, -1};
  int up[2] = {-1, -1};
  Steps() {
    if (pipe(down) || pipe(up)) ADD_FAILURE() << "pipe";
  }
  ~Steps() {
    for (int fd : {down[0], down[1], up[0], up[1]})
      if (fd >= 0) close(fd);
  }
  static bool wait_byte(int fd, char *c, int ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && read(fd, c, 1) == 1;
  }
  // Parent side.
  bool tell(char c) { return write(down[1], &c, 1) == 1; }
  bool hear(char *c, int ms = taltest::kEventBoundMs) { return wait_byte(up[0], c, ms); }
  bool step(char c) {
    char r = 0;
    return tell(c) && hear(&r) && r == c;
  }
  // Child side.
  bool next(char *c, int ms = taltest::kEventBoundMs) { return wait_byte(down[0], c, ms); }
  bool done(char c) { return write(up[1], &c, 1) == 1; }
};

} // namespace tstest
