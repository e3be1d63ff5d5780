// SNOISE: noise range and PRT, levels from the host or the setup, and the
// noise levels computed from 256 pulses of the live stream.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "tal/zel8ts_conf.h"
#include "test_host_fixture.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace {

using namespace hosttest;

class HostNoise : public HostTest {
protected:
  std::vector<std::string> keyNames() override {
    std::vector<std::string> k = {"zel8_global", "zel8_mmproc", "zel8ts_mutex"};
    for (int u = 0; u < ZEL8TS_UNITS; ++u) {
      k.push_back("zel8ts_ctrl-" + std::to_string(u));
      k.push_back("zel8ts_data-" + std::to_string(u));
    }
    return k;
  }
  void TearDown() override {
    if (zm.ts0) zel8tsDetach(zm.ts0);
    zm.ts0 = nullptr;
    HostTest::TearDown();
  }
  // Stream unit 0 with this program as its writer.
  void openStream() {
    zel8tsConfig cfg{};
    ASSERT_EQ(lim_bind_zel8("zel8tsConfig", &cfg, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    cfg.nIQDVecs = ZEL8TS_MIN_VECS;
    ASSERT_EQ(lim_write_zel8tsConfig(nullptr, &cfg), TAL_SUCCESS);
    tal_status st = 0;
    zm.ts0 = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
    ASSERT_NE(zm.ts0, nullptr) << std::hex << st;
    ASSERT_TRUE(zel8tsSetWriterState(zm.ts0, true));
  }
  // One pulse of 257 samples per channel: sample 0 is (5, 5), the others (i, q).
  uint32_t putPulse(int channels, uint16_t az, float i, float q, int samples = 257) {
    zel8PulseHdr h{};
    h.iAz = az;
    h.iEl = 0x0200;
    EXPECT_EQ(iTsAllocPulseIQ(zm.ts0, &h, channels, samples), TAL_SUCCESS);
    h.iNumVecs = static_cast<int16_t>(samples);
    std::vector<zel8tsIQ> x(static_cast<size_t>(samples), zel8tsIQ{i, q});
    x[0] = {5, 5};
    for (int c = 0; c < channels; c++) EXPECT_EQ(iTsPutPulseIQ(zm.ts0, &h, c, x.data(), samples), TAL_SUCCESS);
    const zel8PulseHdr *stored = iTsPutPulseHdr(zm.ts0, &h);
    EXPECT_NE(stored, nullptr);
    return stored ? stored->iSeqNum : 0;
  }
};

TEST_F(HostNoise, LevelsFromTheHost) {
  zel8NV &nv = g->zel8NV;
  nv.ipwidth = 1;
  nv.opprm.iz_slope = 2048;
  g->fSaturationDBM = 4.5f;
  // L = 224 x 64: 0 dB below full scale; D = 0.5 dB; the second channel 1 dB lower.
  send({OP_SNOISE | 1 << 10, 0, 0, 224 * 64, 50, 100, 5});
  run();
  const noiseRecord *pair = g->noiseRecords[1];
  EXPECT_FLOAT_EQ(pair[0].fLevelDbm, 4.5f);
  EXPECT_FLOAT_EQ(pair[1].fLevelDbm, 3.5f);
  EXPECT_FLOAT_EQ(pair[0].fStdvDb, 0.5f);
  EXPECT_EQ(g->gparmBlock[8], 0x81);
  EXPECT_NEAR(fNoiseLogUnits(&pair[0]), 224.0, 1e-3);
  // L = 160 x 64 with slope 0.5: -32 dB.
  send({OP_SNOISE | 1 << 10, 0, 0, 160 * 64, 0, 0, 0});
  run();
  EXPECT_NEAR(pair[0].fLevelDbm, 4.5 - 32.0, 1e-4);
  EXPECT_EQ(g->noiseRecords[0][0].fLevelDbm, 0.0f);   // another pulse width: untouched
}

TEST_F(HostNoise, RangeAndPrtOfTheSample) {
  zel8NV &nv = g->zel8NV;
  nv.fSyClk = 71.95f;
  nv.fnoise_prf = 250;
  nv.fnoise_range = 100;
  // Mode 2 (levels from the setup) so that no sample runs.
  const int limit = static_cast<int>(std::floor(fMaxNoiseRangeKm(0) + 0.5));
  EXPECT_GE(limit, 10);
  EXPECT_LE(limit, 600);
  send({OP_SNOISE | 0x100 | 2 << 10, 60000, 24000});
  run();
  EXPECT_EQ(nv.fnoise_range, static_cast<float>(limit));
  send({OP_SNOISE | 0x100 | 2 << 10, 50, 0});
  run();
  EXPECT_EQ(nv.fnoise_range, 50.0f);
  // The same PRT as before (6,000,000 / 250 = 24,000) runs no trigger set-up.
  send({OP_SNOISE | 0x200 | 2 << 10, 0, 24000});
  run();
  EXPECT_EQ(rec.trigSetups.load(), 0);
  send({OP_SNOISE | 0x200 | 2 << 10, 0, 12000});
  run();
  EXPECT_EQ(rec.trigSetups.load(), 1);
  EXPECT_FLOAT_EQ(nv.fnoise_prf, 500.0f);
  // A slow noise PRF makes the limit longer, never below 10 km.
  nv.fnoise_prf = 1e6f;
  EXPECT_EQ(fMaxNoiseRangeKm(0), 10.0f);
}

TEST_F(HostNoise, SampleWhileSimulatingOrWithoutAcquisition) {
  zel8NV &nv = g->zel8NV;
  nv.nPWidths = 3;
  nv.fnoise_sim = -60;
  g->lNoiseSim = 1;
  send({OP_SNOISE, 0, 0});
  run();
  EXPECT_FLOAT_EQ(g->noiseRecords[2][1].fLevelDbm, -60.0f);
  // Without acquisition a sample does nothing and sets no bit.
  g->lNoiseSim = 0;
  g->noiseRecords[0][0].fLevelDbm = 1.0f;
  send({OP_SNOISE | 3 << 10, 0, 0});
  run();
  EXPECT_EQ(g->noiseRecords[0][0].fLevelDbm, 1.0f);
  EXPECT_EQ(g->gparmBlock[8], 0);
  EXPECT_FALSE(lNoiseSampleRunning);
}

TEST_F(HostNoise, LevelsComputedFromTheStream) {
  openStream();
  g->fSaturationDBM = 4.5f;
  g->iRxMode = 0;
  g->noiseRecords[0][1].fLevelDbm = -33.0f;
  uint32_t first = 0;
  for (int p = 0; p < 256; p++) {
    const uint16_t az = static_cast<uint16_t>(0xFF00 + 2 * p);   // 0xFF00 .. 0x00FE across north
    const uint32_t seq = putPulse(1, az, 0.1f, 0.2f);
    if (p == 0) first = seq;
  }
  computeNoiseLevels(first);
  const noiseRecord &r = g->noiseRecords[0][0];
  EXPECT_NEAR(r.fMeanI, 0.1, 1e-6);
  EXPECT_NEAR(r.fMeanQ, 0.2, 1e-6);
  EXPECT_NEAR(r.fPowerI, 0.01, 1e-7);
  EXPECT_NEAR(r.fPowerQ, 0.04, 1e-7);
  EXPECT_NEAR(r.fLevelDbm, 10 * std::log10(0.05) + 4.5, 1e-4);
  EXPECT_NEAR(r.fStdvDb, -75.0, 1e-3);   // a constant power has no spread
  EXPECT_EQ(g->noiseRecords[0][1].fLevelDbm, -33.0f);   // one channel only
  EXPECT_EQ(g->iNoiseAz, 0xFFFF);   // midpoint of 0xFF00 and 0x00FE the short way
  EXPECT_EQ(g->iNoiseEl, 0x0200);
  EXPECT_EQ(g->gparmBlock[8], 0);

  // Two channels expected (receiver mode 1) but one found: bit 7, nothing stored.
  g->iRxMode = 1;
  g->noiseRecords[0][0].fLevelDbm = 7.0f;
  computeNoiseLevels(first);
  EXPECT_EQ(g->noiseRecords[0][0].fLevelDbm, 7.0f);
  EXPECT_EQ(g->gparmBlock[8], 0x80);
  // Pulses of the wrong length: bit 1.
  g->iRxMode = 0;
  g->gparmBlock[8] = 0;
  const uint32_t shortOne = putPulse(1, 0, 0.1f, 0.2f, 100);
  for (int p = 0; p < 255; p++) putPulse(1, 0, 0.1f, 0.2f);
  computeNoiseLevels(shortOne);
  EXPECT_EQ(g->noiseRecords[0][0].fLevelDbm, 7.0f);
  EXPECT_EQ(g->gparmBlock[8], 0x2);
}

// A level no receiver's noise can have (at or above the digitizer's full
// scale, a power of 1) is refused with a message; the records keep the last
// good level, and GPARM word 8 has bit 7 (the sample failed) for the host.
// Just below full scale is still a level.
TEST_F(HostNoise, LevelAtOrAboveFullScaleIsRefused) {
  openStream();
  g->fSaturationDBM = 4.5f;
  g->iRxMode = 0;
  struct Case {
    float i, q;
    bool refused;
  };
  const Case cases[] = {{1.0f, 0.0f, true}, {0.8f, 0.7f, true}, {3.0f, 4.0f, true}, {0.7f, 0.7f, false}};
  for (const Case &c : cases) {
    g->noiseRecords[0][0].fLevelDbm = -65.5f;
    g->gparmBlock[8] = 0;
    taltest::reports().clear();
    uint32_t first = 0;
    for (int p = 0; p < 256; p++) {
      const uint32_t seq = putPulse(1, 0, c.i, c.q);
      if (p == 0) first = seq;
    }
    computeNoiseLevels(first);
    const double power = double(c.i) * c.i + double(c.q) * c.q;
    if (c.refused) {
      EXPECT_EQ(g->noiseRecords[0][0].fLevelDbm, -65.5f) << c.i << ", " << c.q;
      ASSERT_EQ(taltest::reports().size(), 1u) << c.i << ", " << c.q;
      EXPECT_NE(taltest::reports()[0].find("Noise sample refused"), std::string::npos) << taltest::reports()[0];
      EXPECT_NE(taltest::reports()[0].find("full scale"), std::string::npos) << taltest::reports()[0];
    } else {
      EXPECT_NEAR(g->noiseRecords[0][0].fLevelDbm, 10 * std::log10(power) + 4.5, 1e-3);
      EXPECT_TRUE(taltest::reports().empty()) << taltest::reports()[0];
    }
    EXPECT_EQ(g->gparmBlock[8], c.refused ? 0x80 : 0) << c.i << ", " << c.q;
  }
}

// A whole sample: the IQ-Data side is a thread that answers the sample's flag
// with pulses, as the acquisition does while the sample runs.
TEST_F(HostNoise, SampleTakesPulsesUnderItsOwnTaskName) {
  openStream();
  zm.lActiveWriter = true;
  g->fSaturationDBM = 4.5f;
  g->zel8NV.fnoise_prf = 250;
  strcpy(zm.taskId.sTaskName, "VOL_A");
  struct Seen {
    char name[17] = {};
    uint8_t aqReq = 0;
    bool started = false;
  } seen;
  std::thread feeder([&] {
    for (int i = 0; i < 120000 && !lIqNoiseSample; i++) usleep(1000);
    if (!lIqNoiseSample) return;
    seen.started = true;
    memcpy(seen.name, zm.taskId.sTaskName, sizeof seen.name);
    seen.aqReq = zm.aqReq;
    for (int p = 0; p < 258; p++) putPulse(1, 0x1000, 0.1f, 0.2f);
  });
  send({OP_SNOISE, 0, 0});
  run();
  feeder.join();
  ASSERT_TRUE(seen.started);
  EXPECT_STREQ(seen.name, "__NOISESAMPLE");
  EXPECT_EQ(seen.aqReq, 1);
  EXPECT_EQ(zm.aqReq, 0);
  EXPECT_STREQ(zm.taskId.sTaskName, "VOL_A");
  EXPECT_FALSE(lNoiseSampleRunning);
  EXPECT_FALSE(lIqNoiseSample);
  EXPECT_NEAR(g->noiseRecords[0][0].fLevelDbm, 10 * std::log10(0.05) + 4.5, 1e-4);
  EXPECT_EQ(g->iNoiseAz, 0x1000);
  EXPECT_EQ(g->gparmBlock[8], 0);
}

} // namespace
