// Test helper: a simulation with a newer ZEL8/Rx as unit 0 and an older one
// as unit 1, opened through the card driver, and a capture of reported statuses.
#pragma once

#include <vector>

#include "simcards.h"
#include "vez/zel8rx.h"

inline const char kRxConfig[] =
    "card zel8rx 0 rev=3 firmware=6\n"
    "card zel8rx 1 rev=2 firmware=20\n";

// Statuses reported while a capture is installed.
inline std::vector<tal_status> &reported() {
  static std::vector<tal_status> codes;
  return codes;
}
inline int capture_hook(tal_status status, uint32_t, const tal_arg *) {
  reported().push_back(tal_status_code(status));
  return 0;
}

class RxSim : public taltest::TreeTest {
protected:
  virtual const char *config() { return kRxConfig; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(sim_init(&tree, config()));
    reported().clear();
    tal_set_report_hook(capture_hook);
  }
  void TearDown() override {
    for (Zel8RxUnit *&u : units)
      if (u) Zel8RxClose(u);
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  Zel8RxUnit *open(int unit, int mode = 0) {
    tal_status st = 0;
    Zel8RxUnit *u = Zel8RxOpen(static_cast<uint32_t>(unit), 0, &st);
    EXPECT_NE(u, nullptr) << std::hex << st;
    if (!u) return nullptr;
    units[unit] = u;
    EXPECT_EQ(iZel8RxSetRxMode(u, mode), TAL_SUCCESS);
    return u;
  }
  Zel8RxUnit *units[2] = {};
};
