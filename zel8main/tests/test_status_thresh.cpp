// Threshold records: limits and ratios of one record, and the SOPRM defaults.
#include <cmath>

#include "status_fixture.h"

namespace {

// LOG, CSR and SIG words count sixteenths of a dB and SQI counts 1/256: 8 gives 0.5 dB, 128 gives
// 0.5. Limits follow scaling, so 1700 (106.25 dB) becomes 100 and a CSR of 800 becomes 0. The last
// row shows that words are read as signed 16 bits: 0xFFE0 is -32, not 65504.
TEST(ThresholdRecord, WordsLimitedAndRatios) {
  struct {
    int log, csr, sig, sqi;
    float fLog, fCsr, fSig, fSqi;
  } cases[] = {
      {8, -400, 160, 128, 0.5f, -25.0f, 10.0f, 0.5f},
      {-32, 800, -5, 512, 0.0f, 0.0f, 0.0f, 1.0f},
      {1700, -1700, 1700, -1, 100.0f, -100.0f, 100.0f, 0.0f},
      {0xFFE0, 0x0320, 0xFF00, 0xFFFF, 0.0f, 0.0f, 0.0f, 0.0f},   // the same words as unsigned values
  };
  for (auto c : cases) {
    thresholdRecord r;
    // A nonzero fill exposes a field that the call leaves unwritten, zero included.
    std::memset(&r, 0xAB, sizeof r);
    makeThresholdRecord(&r, c.log, c.csr, c.sig, c.sqi, 0x1234);
    EXPECT_EQ(r.iFlags, 0x1234);
    EXPECT_EQ(r.zero, 0);
    EXPECT_FLOAT_EQ(r.fLog, c.fLog);
    EXPECT_FLOAT_EQ(r.fCsr, c.fCsr);
    EXPECT_FLOAT_EQ(r.fSig, c.fSig);
    EXPECT_FLOAT_EQ(r.fSqi, c.fSqi);
    // Ratios come from the limited dB values, not the raw words.
    EXPECT_FLOAT_EQ(r.fLogRatio, std::pow(10.0f, c.fLog / 10));
    EXPECT_FLOAT_EQ(r.fCsrRatio, std::pow(10.0f, c.fCsr / 10));
    EXPECT_FLOAT_EQ(r.fSigRatio, std::pow(10.0f, c.fSig / 10));
  }
}

using ThresholdTest = StatusTest;

TEST_F(ThresholdTest, OperatingParameterDefaults) {
  zel8NV &nv = g->zel8NV;
  // Only records 0 and 1 put SQI through this line: 0.5 * 0.5 - 0.05 = 0.2.
  nv.fwht_sqi_slope = 0.5f;
  nv.fwht_sqi_offset = -0.05f;
  opprm &op = nv.opprm;
  op.izns_thr = 8;
  op.iccr_thr = -400;
  op.isqi_thr = 128;
  op.isig_thr = 160;
  op.dbz_tcf = 0x11;
  op.dbt_tcf = 0x22;
  op.vel_tcf = 0x33;
  op.wid_tcf = 0x44;
  op.zdr_tcf = 0x55;
  buildThresholdRecords(&op);
  const thresholdRecord *r = g->thresholdRecords;
  uint16_t flags[16] = {0x11, 0x22, 0x33, 0x44, 0x55};
  for (int k = 5; k <= 14; ++k) flags[k] = 0xFFFF;
  // Record 15 shares the velocity flags word.
  flags[15] = 0x33;
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(r[k].iFlags, flags[k]) << k;
    EXPECT_FLOAT_EQ(r[k].fLog, 0.5f);
    EXPECT_FLOAT_EQ(r[k].fCsr, -25.0f);
    EXPECT_FLOAT_EQ(r[k].fSig, 10.0f);
    EXPECT_NEAR(r[k].fSqi, k < 2 ? 0.2f : 0.5f, 1e-6) << k;
  }
  // The line is limited to 0..1.
  nv.fwht_sqi_offset = 0.9f;
  // Here the line gives 0.25 + 0.9 = 1.15; r still points at the rebuilt records.
  buildThresholdRecords(&op);
  EXPECT_FLOAT_EQ(r[0].fSqi, 1.0f);
  nv.fwht_sqi_offset = -0.9f;
  buildThresholdRecords(&op);
  // 0.25 - 0.9 = -0.65 is raised to 0, while record 2 keeps the plain 0.5.
  EXPECT_FLOAT_EQ(r[1].fSqi, 0.0f);
  EXPECT_FLOAT_EQ(r[2].fSqi, 0.5f);
}

} // namespace
