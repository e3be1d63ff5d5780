// Test helper of the RT-Ctrl, sequence and filter tests: a private tree with
// the processor's global segment mapped, optional simulated Rx cards, and a
// capture of reported statuses.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/zel8rx.h"
#include "zel8_global.h"
#include "zel8main/zel8main.h"

// The capture is written by whichever thread reports (the rt and loop threads
// under test) and read by the test while they run: every access is locked,
// and the test reads a copy.
inline std::mutex &rtReportedLock() {
  static std::mutex lock;
  return lock;
}
inline std::vector<tal_status> &rtReportedCodes() {
  static std::vector<tal_status> codes;
  return codes;
}
inline std::vector<tal_status> rtReported() {
  std::lock_guard<std::mutex> hold(rtReportedLock());
  return rtReportedCodes();
}
inline void rtClearReported() {
  std::lock_guard<std::mutex> hold(rtReportedLock());
  rtReportedCodes().clear();
}
inline int rtCaptureHook(tal_status status, uint32_t, const tal_arg *) {
  std::lock_guard<std::mutex> hold(rtReportedLock());
  rtReportedCodes().push_back(tal_status_code(status));
  return 0;
}

class RtTree : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"zel8_global", "zel8_mmproc"}; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(iMapZel8Global(true, true), TAL_SUCCESS);
    std::memset(static_cast<void *>(zg()), 0, sizeof(zel8Global));
    nvLive()->fSyClk = 36.0f;
    rtClearReported();
    tal_set_report_hook(rtCaptureHook);
  }
  void TearDown() override {
    for (int u = 0; u < 2; u++)
      if (zm.rx[u]) {
        Zel8RxClose(zm.rx[u]);
        zm.rx[u] = nullptr;
      }
    tal_set_report_hook(nullptr);
    iUnmapZel8Global();
    TreeTest::TearDown();
  }
  // Simulated cards from a configuration; opens unit 0 as primary.
  Zel8RxUnit *openRx(const char *config, int unit = 0, int slot = 0, int mode = 0) {
    if (slot == 0 && !taltest::sim_init(&tree, config)) return nullptr;
    tal_status st = 0;
    Zel8RxUnit *u = Zel8RxOpen(static_cast<uint32_t>(unit), slot == 0 ? 1 : 3, &st);
    if (!u) return nullptr;
    iZel8RxSetRxMode(u, mode);
    zm.rx[slot] = u;
    return u;
  }
};
