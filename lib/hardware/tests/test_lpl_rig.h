// Test helper for the lineplan tests: simulated KX-44 cards opened for the
// test, a lineplan.conf written through the setup library into the tree,
// and the configure run with its standard error captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/kx44.h"
#include "vez/kx44_panel.h"
#include "vez/lineplan.h"
#include "vezsim/kx44_panel_sim.h"

namespace lpltest {

inline void put(char *field, const char *text) {
  memset(field, 0, LPL_SIGNAL_SIZE);
  memcpy(field, text, strnlen(text, LPL_SIGNAL_SIZE - 1));
}

inline bool bit(const uint8_t *set, int n) { return (set[n >> 3] >> (n & 7)) & 1; }
inline void set_bit(uint8_t *set, int n, bool on) {
  if (on) set[n >> 3] |= static_cast<uint8_t>(1u << (n & 7));
  else set[n >> 3] &= static_cast<uint8_t>(~(1u << (n & 7)));
}
// A field of bits [first, first + count) of a bit table.
inline uint32_t field(const uint8_t *set, int first, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; i++) v |= static_cast<uint32_t>(bit(set, first + i)) << i;
  return v;
}
inline void set_field(uint8_t *set, int first, int count, uint32_t v) {
  for (int i = 0; i < count; i++) set_bit(set, first + i, (v >> i) & 1);
}

// Applies "key=value ..." to the panel of a node of the running simulation.
inline bool panel_set(const char *node, const std::string &settings) {
  return vezsim_kx44_panel_line(node, settings.c_str(), stderr) == 0;
}

inline std::vector<tal_status> &reported() {
  static std::vector<tal_status> r;
  return r;
}
inline int capture_hook(tal_status st, uint32_t, const tal_arg[4]) {
  reported().push_back(tal_status_code(st));
  return 0;
}

class LplTest : public taltest::TreeTest {
protected:
  // The simulated cards; units 0..3 named here are opened (option 2 for
  // those in chainUnits()).
  virtual const char *simConfig() { return "card kx44 0 serial=4401\n"; }
  virtual std::vector<int> units() { return {0}; }
  virtual std::vector<int> chainUnits() { return {}; }

  void SetUp() override {
    TreeTest::SetUp();
    reported().clear();
    tal_set_report_hook(capture_hook);
    ASSERT_TRUE(taltest::sim_init(&tree, simConfig()));
    for (int unit : units()) {
      bool chain = false;
      for (int c : chainUnits()) chain = chain || c == unit;
      tal_status st = 0;
      kx[unit] = Kx44Open(unit, chain ? 2 : 0, &st);
      ASSERT_EQ(st, TAL_SUCCESS) << unit;
    }
    cfg = lplConfig{};
  }
  void TearDown() override {
    for (Kx44Unit *u : kx)
      if (u && u->lOpen) Kx44Close(u);
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }

  // Slot of the configuration, in use with the backpanel kind.
  lplKx44Instance &slot(int i, const char *kind) {
    cfg.Kx44[i].lInUse = 1;
    snprintf(cfg.Kx44[i].sExtPanel, sizeof cfg.Kx44[i].sExtPanel, "%s", kind);
    return cfg.Kx44[i];
  }
  // Writes cfg as lineplan.conf and runs the configuration; its standard
  // error is kept in out.
  lplContext *configure(bool write = true) {
    if (write) {
      if (lim_write_lplConfig(nullptr, &cfg) != TAL_SUCCESS) {
        ADD_FAILURE() << "lineplan.conf not written";
        return nullptr;
      }
    }
    testing::internal::CaptureStderr();
    lplContext *ctx = lplConfigure(rx, tx, kx, &status);
    out = testing::internal::GetCapturedStderr();
    return ctx;
  }
  bool said(const std::string &text) const { return out.find(text) != std::string::npos; }
  // Sets control bits under the lock and writes them.
  void write(lplContext *ctx, int first, int count, uint32_t value) {
    uint8_t *t = lplLock(ctx);
    set_field(t, first, count, value);
    lplWriteControlLines(ctx);
    lplUnlock(ctx);
  }

  Zel8RxUnit *rx[2] = {};
  Zel8TxUnit *tx[2] = {};
  Kx44Unit *kx[4] = {};
  lplConfig cfg{};
  tal_status status = 0;
  std::string out;
};

}  // namespace lpltest
