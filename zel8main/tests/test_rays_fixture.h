// Test fixture of the ray path: a private tree with zel8_global, zel8_mmproc,
// the process-table cluster and stream unit 0 (this process is its writer),
// a settable wall clock, captured reports and output words in a file.
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tal/sem.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "tal/zel8_setup.h"
#include "tal/zel8ts_conf.h"
#include "taltest/tree.h"
#include "zel8main/host.h"
#include "zel8main/modes.h"
#include "zel8main/rays.h"
#include "zel8main/zel8main.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace raystest {

// Each captured report is one string, the status code with ":" and a text after it where there is
// one. SetUp empties the list, so a test sees just its own reports.
inline std::vector<std::string> g_reports;
// Only the first argument is looked at, and it is added only when it is a non-null text; otherwise
// the entry is the bare status code.
inline int capture(tal_status st, uint32_t, const tal_arg *args) {
  std::string s = std::to_string(tal_status_code(st));
  if (args[0].kind == tal_arg::TEXT && args[0].s) s += std::string(":") + args[0].s;
  g_reports.push_back(s);
  return 0;
}

// Wall clock of the test: starts at a fixed second, moved by hand.
inline std::atomic<int64_t> g_nowUs{1'700'000'000'000'000LL};
// Splits the microsecond count into seconds and remainder: 1,700,000,000,500,000 gives tv_sec
// 1,700,000,000 and tv_usec 500,000.
inline int fakeClock(struct timeval *now) {
  int64_t us = g_nowUs.load();
  now->tv_sec = us / 1000000;
  now->tv_usec = us % 1000000;
  return 0;
}
// The cast comes before the multiplication, so a long step cannot overflow int. SetUp does not put
// the clock back: time moved in one test carries over to the next in the same process.
inline void advanceMs(int ms) { g_nowUs += static_cast<int64_t>(ms) * 1000; }

// At 36 MHz a PRT of 36000 counts lasts 1 ms, which agrees with the 1000 Hz that SetUp puts in
// fprf and with the default of putUniform.
constexpr float CLOCK_MHZ = 36.0f;

class RayTree : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    std::vector<std::string> k = {"zel8_global", "zel8_mmproc", "zel8_global_cluster", "zel8ts_mutex"};
    for (int u = 0; u < ZEL8TS_UNITS; ++u) {
      k.push_back("zel8ts_ctrl-" + std::to_string(u));
      k.push_back("zel8ts_data-" + std::to_string(u));
    }
    return k;
  }

  zel8tsStream *w = nullptr;
  FILE *out = nullptr;
  // Running time stamp and azimuth of the next pulse; putPulse moves both on.
  uint32_t sysTime = 1000;
  uint16_t az = 0;

  void SetUp() override {
    TreeTest::SetUp();
    g_reports.clear();
    tal_set_report_hook(capture);
    tal_set_wallclock(fakeClock);
    zel8tsConfig cfg{};
    ASSERT_EQ(lim_bind_zel8("zel8tsConfig", &cfg, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    cfg.iDesWrMainUnit = 1;
    cfg.nIQDVecs = ZEL8TS_MIN_VECS;
    ASSERT_EQ(lim_write_zel8tsConfig(nullptr, &cfg), TAL_SUCCESS);
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    ASSERT_EQ(iMapZel8Mmproc(true, true), TAL_SUCCESS);
    ASSERT_EQ(create_sem_set("zel8_global_cluster", 2, 9, ZEL8_CLUSTER_BASE), TAL_SUCCESS);
    ASSERT_EQ(init_sem_set(ZEL8_CLUSTER_BASE), TAL_SUCCESS);
    tal_status st = 0;
    w = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
    ASSERT_NE(w, nullptr) << std::hex << st;
    ASSERT_TRUE(zel8tsSetWriterState(w, true));
    zm.ts0 = w;
    out = tmpfile();
    ASSERT_NE(out, nullptr);
    zm.hostStream = out;
    zm.lThreadsExiting = false;
    iRayHeaderConfig = 1;
    // History and hooks are process-wide, so whatever an earlier test left in them has to go
    // before this one starts.
    clearCpiHistory();
    clearModeHooks();
    zel8Global *g = zg();
    g->iMajorMode = MODE_NONE;
    g->options.iNumProcs = 1;
    zel8NV *nv = nvLive();
    nv->fSyClk = CLOCK_MHZ;
    nv->fprf = 1000.0f;
    nv->opprm.isamp = 8;
    nv->opprm.iz_slope = -1000;
    nv->iMinRayHoldoff = 100;
    nv->ipwidth = 0;
    nv->pwdefs[0].fRangeMaskRes = 125.0f;
    setBins(4);
  }

  void TearDown() override {
    // TearDown runs even when an ASSERT ended SetUp early, hence the null checks on w and out. The
    // pointers in zm are cleared first, so that they never refer to a detached stream or a closed
    // file.
    zm.ts0 = nullptr;
    zm.hostStream = nullptr;
    if (w) zel8tsDetach(w);
    if (out) fclose(out);
    kill_sem_set(ZEL8_CLUSTER_BASE);
    freeModeState();
    iUnmapZel8Mmproc();
    iUnmapZel8Global();
    tal_set_wallclock(nullptr);
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }

  // Range mask of bins 0..n-1, one output bin per range bin.
  void setBins(int n) {
    zel8Global *g = zg();
    std::memset(g->rangeMaskBits, 0, sizeof g->rangeMaskBits);
    // Bin b is bit b & 15 of word b >> 4: n = 4 gives 0x000F in word 0, and bin 16 would be bit 0
    // of word 1.
    for (int b = 0; b < n; ++b) g->rangeMaskBits[b >> 4] |= static_cast<uint16_t>(1u << (b & 15));
    g->iMaskBins = n;
    g->iOutputBins = n;
    g->iRangeAvg = 1;
  }

  // A pulse info that matches the set-up in force.
  void putInfo() {
    // Fields not set below stay zero. The values are copied now, so call this after changing mode,
    // polarization, pulse width or mask; a test that wants a mismatch changes them afterwards.
    auto info = std::make_unique<zel8PulseInfo>();
    zel8Global *g = zg();
    info->iMajorMode = static_cast<uint8_t>(g->iMajorMode);
    // Bits 12 and 13 of iflags hold the polarization: 0x2000 gives 2.
    info->iPolarization = static_cast<uint8_t>((nvLive()->opprm.iflags >> 12) & 3);
    info->iUnfoldMode = static_cast<uint8_t>(g->iUnfoldCode);
    info->iPWidthCode = static_cast<uint8_t>(nvLive()->ipwidth);
    info->fRangeMaskRes = nvLive()->pwdefs[nvLive()->ipwidth].fRangeMaskRes;
    std::memcpy(info->iRangeMask, g->rangeMaskBits, sizeof info->iRangeMask);
    std::strcpy(info->taskID.sTaskName, "SURV");
    info->taskID.iSweep = 3;
    ASSERT_NE(iTsPutPulseInfo(w, info.get()), 0);
  }

  // One pulse: PRTs in clock counts, samples (bin b of channel c) = (b + 1, c).
  zel8PulseHdr *putPulse(uint32_t prevPrt, uint32_t nextPrt, int bank = 0, int wave = 0, int channels = 1,
                         uint8_t flags = 0) {
    zel8PulseHdr h{};
    // The stamp is taken before the PRT is added, so with 36000 counts successive pulses get 1000,
    // 37000, 73000.
    h.iSysTime = sysTime;
    sysTime += nextPrt;
    h.iPrevPRT = prevPrt;
    h.iNextPRT = nextPrt;
    h.iAz = az;
    az = static_cast<uint16_t>(az + 10);
    h.iEl = 100;
    h.iTgBank = static_cast<uint8_t>(bank);
    h.iTgWave = static_cast<uint16_t>(wave);
    h.iFlags = flags;
    int bins = zg()->iMaskBins;
    // One vector more than there are mask bins: vector 0 comes before the bins and bin b is vector
    // b + 1. With 4 bins 5 vectors are asked for. A failure here or below returns null.
    if (!tal_ok(iTsAllocPulseIQ(w, &h, channels, bins + 1))) return nullptr;
    h.iNumVecs = static_cast<int16_t>(h.iMaxVecs);
    std::vector<zel8tsIQ> x(static_cast<size_t>(h.iMaxVecs));
    for (int c = 0; c < channels; ++c) {
      for (size_t j = 0; j < x.size(); ++j) x[j] = {static_cast<float>(j), static_cast<float>(c)};
      if (!tal_ok(iTsPutPulseIQ(w, &h, c, x.data(), h.iMaxVecs))) return nullptr;
    }
    return iTsPutPulseHdr(w, &h);
  }

  void putUniform(int n, uint32_t prt = 36000, int bank = 0) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    for (int i = 0; i < n; ++i) ASSERT_NE(putPulse(prt, prt, bank), nullptr);
  }

  uint32_t newest() { return iTsNewestSeq(w); }

  // The output words written so far (and the file emptied).
  std::vector<uint16_t> words() {
    // Words still in the stdio buffer must reach the file before it is read from the start.
    fflush(out);
    std::vector<uint16_t> v;
    rewind(out);
    uint16_t x;
    while (fread(&x, sizeof x, 1, out) == 1) v.push_back(x);
    fclose(out);
    // A fresh file takes the place of the old one, and zm.hostStream must follow it or later
    // output would go to a closed stream. A second call with no output between returns an empty
    // vector.
    out = tmpfile();
    zm.hostStream = out;
    return v;
  }
};

} // namespace raystest
