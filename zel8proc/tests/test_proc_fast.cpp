// The fast kernels against the plain reference kernels on one table of
// cases.  Tolerance: both sum the same products, the reference in double and
// the fast kernels in float over the n pulses, so they differ by float
// rounding of the sums: at most about n * 2^-24 of the sum of the product
// magnitudes; the checks allow 4e-7 * n of the bin's power scale.
#include <algorithm>
#include <cstring>

#include "proc_fixture.h"
#include "zel8proc/spectral.h"
#include "../src/fast_math.h"

namespace {

using proctest::cx;

class ProcFast : public proctest::Proc {
protected:
  // Random series of nb bins, nc channels, m pulses; powers differ by bin.
  std::vector<std::vector<std::vector<cx>>> series(int nc, int nb, int m, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<std::vector<cx>>> s(nc, std::vector<std::vector<cx>>(nb));
    for (int c = 0; c < nc; ++c)
      for (int b = 0; b < nb; ++b) {
        double S = b % 7 == 3 ? 0.0 : std::pow(10.0, (b % 11) / 3.0);
        s[c][b] = proctest::gaussianSeries(rng, m, S, 0.05 * (b % 9) - 0.2, 0.03 + 0.01 * c, 64);
        proctest::addNoise(rng, s[c][b], 1.0);
      }
    return s;
  }
};

void expectNear(const zel8Complex &a, const zel8Complex &b, double tol, const char *what, int bin) {
  EXPECT_NEAR(a.re, b.re, tol) << what << " bin " << bin;
  EXPECT_NEAR(a.im, b.im, tol) << what << " bin " << bin;
}

void expectBlock(const procLagBlock &f, const procLagBlock &r, double tol, const char *what, int bin) {
  EXPECT_NEAR(f.r0, r.r0, tol) << what << " bin " << bin;
  EXPECT_EQ(f.r0, f.r0b) << what << " bin " << bin;
  expectNear(f.r1, r.r1, tol, what, bin);
  expectNear(f.r2, r.r2, tol, what, bin);
}

// pppLagsBlock through the block driver against pppLags through the per-bin
// driver: the same lag records and the same result words.  Every
// polarisation mode, odd bin counts and a block tail (bins beyond 256),
// zero and constant series; in the alternating mode (2) the cross terms of H
// pulse i with V pulse i and of V pulse i with H pulse i + 1 are also
// computed here in double over the m - 1 pairs of the n / 2 pulses of each
// kind, and the lag-one sum of both kinds that the RHOHV exponent reads.
TEST_F(ProcFast, PulsePairLagBlocksMatchTheReference) {
  enum Fill { RANDOM, ZERO, CONSTANT };
  struct Case {
    int pol;        // polarisation mode
    int rxMode;     // 0 one receiver, 1 dual
    int assign;     // receiver-assignment byte
    int pulses;
    int bins;
    int procs, index;
    int binOffset;
    Fill fill;
  };
  const Case cases[] = {
      {0, 0, 0, 64, 300, 1, 0, 0, RANDOM},  {0, 1, 0, 64, 300, 1, 0, 0, RANDOM},
      {3, 1, 0, 64, 517, 1, 0, 0, RANDOM},  {1, 1, 0, 32, 100, 1, 0, 0, RANDOM},
      {1, 1, 1, 32, 100, 1, 0, 0, RANDOM},  {3, 1, 0, 1, 20, 1, 0, 0, RANDOM},
      {3, 1, 0, 2, 20, 1, 0, 0, RANDOM},    {0, 0, 0, 3, 41, 1, 0, 0, RANDOM},
      {3, 1, 0, 100, 77, 2, 1, 0, RANDOM},  {0, 1, 0, 17, 90, 3, 2, 0, RANDOM},
      {0, 0, 0, 16, 60, 1, 0, 5, RANDOM},   {3, 1, 0, 96, 300, 4, 1, 3, RANDOM},
      {2, 0, 0, 64, 301, 1, 0, 0, RANDOM},  {2, 1, 0, 64, 517, 1, 0, 0, RANDOM},
      {2, 1, 1, 64, 263, 1, 0, 0, RANDOM},  {2, 1, 0, 33, 91, 3, 1, 2, RANDOM},
      {2, 1, 1, 7, 45, 2, 0, 0, RANDOM},    {2, 0, 0, 4, 19, 1, 0, 0, RANDOM},
      {2, 1, 0, 3, 19, 1, 0, 0, RANDOM},    {2, 1, 0, 1, 11, 1, 0, 0, RANDOM},
      {2, 1, 0, 64, 130, 1, 0, 0, ZERO},    {2, 1, 1, 64, 130, 1, 0, 0, CONSTANT},
      {3, 1, 0, 64, 130, 1, 0, 0, ZERO},    {0, 1, 0, 31, 130, 1, 0, 0, CONSTANT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("pol " + std::to_string(c.pol) + " rx " + std::to_string(c.rxMode) + " assign " +
                 std::to_string(c.assign) + " pulses " + std::to_string(c.pulses) + " bins " +
                 std::to_string(c.bins) + " copy " + std::to_string(c.index) + "/" + std::to_string(c.procs) +
                 " fill " + std::to_string(c.fill));
    const int nc = c.rxMode ? 2 : 1;
    const int acquired = c.bins + c.binOffset;
    auto s = series(nc, acquired, c.pulses, static_cast<unsigned>(c.pulses * 31 + c.bins));
    if (c.fill != RANDOM)
      for (int ch = 0; ch < nc; ++ch)
        for (auto &bin : s[ch])
          for (cx &v : bin) v = c.fill == ZERO ? cx(0.0, 0.0) : cx(0.75 - 0.5 * ch, -0.25 + ch);
    setBins(c.bins);
    g->zel8NV.opprm.iflags = static_cast<uint16_t>(c.pol << 12);
    g->iRxMode = c.rxMode;
    g->zel8NV.lCoPolOnPriRx = c.assign;
    g->options.iNumProcs = c.procs;
    iProcIndex = c.index;
    putCpi(s, c.binOffset);
    mm->cpi.part[0].iMinAqBins = acquired;
    std::vector<zel8PulseHdr *> h(static_cast<size_t>(c.pulses));
    ASSERT_EQ(iTsPulseHdrs(w, h.data(), mm->cpi.firstHdr.iSeqNum, c.pulses), c.pulses);
    const int flags = c.rxMode ? PROC_DRV_BOTH_RX : 0;

    std::vector<procLagRecord> ref(static_cast<size_t>(c.bins)), fast(static_cast<size_t>(c.bins));
    procRayDriver(h.data(), c.pulses, flags, pppLags, ref.data());
    std::vector<procResultWord> refWords(mm->results, mm->results + c.bins);
    memset(mm->results, 0, sizeof mm->results);
    procRayDriverBlocks(h.data(), c.pulses, flags, pppLags, pppLagsBlock, fast.data());
    int computed = 0;
    for (int b = 0; b < c.bins; ++b) {
      const procResultWord &a = mm->results[b], &r = refWords[static_cast<size_t>(b)];
      ASSERT_EQ(memcmp(&a, &r, sizeof a), 0) << "result word of bin " << b;
      if (!r.lValid) continue;
      ++computed;
      const procLagRecord &f = fast[static_cast<size_t>(b)], &e = ref[static_cast<size_t>(b)];
      if (c.fill == ZERO) {
        EXPECT_EQ(memcmp(&f, &e, sizeof f), 0) << "bin " << b;
        const auto *q = reinterpret_cast<const float *>(&f);
        for (size_t k = 0; k < sizeof f / sizeof(float); ++k) EXPECT_EQ(q[k], 0.0f) << "float " << k << " bin " << b;
        continue;
      }
      double scale = std::max(1.0, static_cast<double>(e.a.r0) + e.b.r0);
      if (c.pol == 2) scale = std::max(scale, static_cast<double>(e.e.r0) + e.f.r0);
      double tol = 4e-7 * c.pulses * scale;
      expectBlock(f.a, e.a, tol, "A", b);
      expectBlock(f.b, e.b, tol, "B", b);
      if (c.pol != 2) {
        expectNear(f.cross, e.cross, tol, "cross", b);
        const auto *tf = reinterpret_cast<const float *>(&f) + 12;
        const auto *te = reinterpret_cast<const float *>(&e) + 12;
        for (int q = 2; q < 22; ++q) EXPECT_EQ(tf[q], te[q]) << "unused float " << q << " bin " << b;
        continue;
      }
      expectBlock(f.e, e.e, tol, "E", b);
      expectBlock(f.f, e.f, tol, "F", b);
      expectNear(f.xcEven, e.xcEven, tol, "xcEven", b);
      expectNear(f.xcOdd, e.xcOdd, tol, "xcOdd", b);
      expectNear(f.rx, e.rx, tol, "rx", b);
      expectNear(f.ry, e.ry, tol, "ry", b);
      expectNear(f.rhhvv, e.rhhvv, 2 * tol, "rhhvv", b);
      // Independent: H_i, V_i of the co-polar series (channel 0, or the
      // channel the assignment byte names for V), m - 1 pairs.
      const int m = c.pulses / 2;
      const auto &H = s[0][static_cast<size_t>(b + c.binOffset)];
      const auto &V = s[c.rxMode && !c.assign ? 1 : 0][static_cast<size_t>(b + c.binOffset)];
      cx rx = 0, ry = 0, l1 = 0;
      for (int i = 0; i + 1 < m; ++i) {
        rx += std::conj(H[2 * i]) * V[2 * i + 1];
        ry += std::conj(V[2 * i + 1]) * H[2 * i + 2];
        l1 += H[2 * i + 2] * std::conj(H[2 * i]) + V[2 * i + 3] * std::conj(V[2 * i + 1]);
      }
      if (m > 1) {
        rx /= m - 1;
        ry /= m - 1;
        l1 /= m - 1;
      }
      expectNear(f.rx, {static_cast<float>(rx.real()), static_cast<float>(rx.imag())}, 2 * tol, "rx exact", b);
      expectNear(f.ry, {static_cast<float>(ry.real()), static_cast<float>(ry.imag())}, 2 * tol, "ry exact", b);
      expectNear(f.rhhvv, {static_cast<float>(l1.real()), static_cast<float>(l1.imag())}, 4 * tol, "rhhvv exact",
                 b);
    }
    EXPECT_GT(computed, 0);
  }
}

} // namespace

namespace {

// The spectral sums of the fast path against the reference path's, to float
// rounding relative to the total power.
void expectSumsNear(const specSums &x, const specSums &e, int b) {
  const double tol = 2e-5 * std::max(static_cast<double>(e.T), 1e-6);
  EXPECT_NEAR(x.T, e.T, tol) << "bin " << b;
  EXPECT_NEAR(x.S, e.S, tol) << "bin " << b;
  for (int q = 0; q < 2; ++q) {
    EXPECT_NEAR(x.r1[q], e.r1[q], tol) << "bin " << b;
    EXPECT_NEAR(x.r2[q], e.r2[q], tol) << "bin " << b;
  }
}


// procFftBlock through the block driver against procFftBin through the
// per-bin driver: every window, the notch and Gaussian filters, the
// automatic window and a ray longer than the DFT (both through the per-bin
// body).  The spectra differ by the rounding of the float DFT and of the
// float sums (a few N * 2^-24 of the total power), the filters see those
// spectra: sums within 2e-5 of the bin's T, the same window codes and
// saturation flags.
TEST_F(ProcFast, FftBlocksMatchTheReference) {
  struct Case {
    int pulses;
    int bins;
    int defaultWindow;
    int procs, index;
    float noise;   // 0: the Gaussian filter estimates it
    double gain;   // of the samples: at 0.03 some clutter bins reach full scale, others not
    int filter;    // of every bin, -1: filter b % 8 on bin b
  };
  const Case cases[] = {
      {64, 200, 4, 1, 0, 1.0f, 1.0, -1},  {64, 133, 1, 1, 0, 1.0f, 1.0, -1}, {32, 90, 0, 2, 1, 1.0f, 1.0, -1},
      {16, 70, 2, 1, 0, 1.0f, 1.0, -1},   {80, 60, 3, 1, 0, 1.0f, 1.0, -1},  {64, 100, 5, 3, 0, 1.0f, 1.0, -1},
      {64, 200, 4, 1, 0, 0.0f, 1.0, -1},  {32, 150, 1, 1, 0, 0.0f, 1.0, -1}, {64, 200, 4, 1, 0, 1e-3f, 0.03, -1},
      {64, 200, 4, 1, 0, 1e-3f, 0.03, 3}, {64, 150, 1, 1, 0, 0.0f, 0.03, 1}};
  // Filters 1..7: fixed notch with extension, variable notch, Gaussian,
  // other (fixed), each with some window overrides (0x105 automatic).
  const zel8SpecFilt filters[8] = {{0, 0, 0, 0, 0, 0},           {1, 2, 4, 3, 0, 0},
                                   {2, 2, 5, 4, 0, 0x102},       {3, 0, 0, 0, 0.6f, 0},
                                   {7, 3, 0, 2, 0, 0x100},       {3, 0, 0, 0, 1.0f, 0x101},
                                   {1, 1, 3, 2, 0, 0x105},       {3, 0, 0, 0, 0.3f, 0x104}};
  for (const Case &c : cases) {
    SCOPED_TRACE("pulses " + std::to_string(c.pulses) + " bins " + std::to_string(c.bins) + " window " +
                 std::to_string(c.defaultWindow) + " noise " + std::to_string(c.noise) + " gain " +
                 std::to_string(c.gain) + " filter " + std::to_string(c.filter));
    std::mt19937 rng(static_cast<unsigned>(c.pulses + c.bins));
    std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(static_cast<size_t>(c.bins)));
    for (int b = 0; b < c.bins; ++b) {
      s[0][b] = proctest::gaussianSeries(rng, c.pulses, std::pow(10.0, (b % 5) * 0.7), 0.3 - 0.01 * (b % 40),
                                         0.02 + 0.005 * (b % 3), 64);
      if (b % 4 != 1) {   // zero-velocity clutter on most bins; near saturation on some
        double amp = b % 13 == 0 ? 0.99 : std::pow(10.0, (b % 6) * 0.5) * 0.1;
        for (cx &v : s[0][b]) v += cx(amp, 0.0);
      }
      proctest::addNoise(rng, s[0][b], 1e-3);
      for (cx &v : s[0][b]) v *= c.gain;
    }
    setBins(c.bins);
    g->iRxMode = 0;
    g->zel8NV.opprm.iflags = 0;
    g->zel8NV.opprm.filter = static_cast<uint16_t>(c.defaultWindow << 9);
    g->zel8NV.opprm.wavelength = 5300;
    g->options.iNumProcs = c.procs;
    iProcIndex = c.index;
    setNoise(c.noise, c.noise);
    for (int f = 0; f < 8; ++f) g->zel8NV.spfilts[f] = filters[f];
    putCpi(s);
    mm->cpi.iClutterMap = 3;
    for (int b = 0; b < c.bins; ++b)
      g->clutterSectors[3].iBinFilter[b] = static_cast<uint8_t>(c.filter < 0 ? b % 8 : c.filter);
    std::vector<zel8PulseHdr *> h(static_cast<size_t>(c.pulses));
    ASSERT_EQ(iTsPulseHdrs(w, h.data(), mm->cpi.firstHdr.iSeqNum, c.pulses), c.pulses);

    auto dft = std::make_unique<zel8DftWork>();
    int n = 1;
    while (2 * n <= c.pulses) n *= 2;
    ASSERT_EQ(initDftWindows(dft.get(), n), TAL_SUCCESS);
    gaussClutterDesign designs[2][3] = {};
    std::vector<specSums> ref(static_cast<size_t>(c.bins)), fast(static_cast<size_t>(c.bins));
    fftUserRecord ur{0, 0, 1000.0f, designs[0], dft.get(), ref.data()};
    fftUserRecord uf{0, 0, 1000.0f, designs[1], dft.get(), fast.data()};
    procRayDriver(h.data(), c.pulses, 0, procFftBin, &ur);
    std::vector<procResultWord> refWords(mm->results, mm->results + c.bins);
    memset(mm->results, 0, sizeof mm->results);
    procRayDriverBlocks(h.data(), c.pulses, 0, procFftBin, procFftBlock, &uf);
    int computed = 0, saturated = 0;
    for (int b = 0; b < c.bins; ++b) {
      const procResultWord &a = mm->results[b], &r = refWords[static_cast<size_t>(b)];
      ASSERT_EQ(memcmp(&a, &r, sizeof a), 0) << "result word of bin " << b;
      if (!r.lValid) continue;
      ++computed;
      saturated += r.iMode[1];
      const specSums &x = fast[static_cast<size_t>(b)], &e = ref[static_cast<size_t>(b)];
      expectSumsNear(x, e, b);
    }
    EXPECT_GT(computed, 0);
    if (c.pulses == 64 && c.defaultWindow == 4) {
      EXPECT_GT(saturated, 0);
    }
    if (c.gain < 1) {
      EXPECT_GT(saturated, 5);
      EXPECT_GT(computed - saturated, 5);
    }
    freeDftWindows(dft.get());
  }
}

} // namespace

namespace {

// procComputeMomentsFast against procComputeMoments on the same averaged
// records: sums over the whole dynamic range, empty and invalid bins,
// clutter (T well above S), R1 above S, window codes, saturation, the lag-2
// width, calibration, and threshold records of every kind.  The logarithms
// and arc tangents are float polynomials (relative error below 2e-7):
// decibels within 2e-5 dB, widths, SQI and the work record's magnitudes and
// phases within a few float roundings; the velocity code within 1 (a phase at
// a rounding boundary); threshold bits and valid bytes the same except where
// a value lies within those tolerances of its threshold (none is placed so).
TEST_F(ProcFast, MomentStepMatchesTheReference) {
  const int nb = 1500;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<procSumRecord> avg(nb);
  std::vector<procWorkRecord> wr(nb), wf(nb);
  std::vector<procMomentRecord> mr(nb), mf(nb);
  for (int i = 0; i < nb; ++i) {
    double S = std::pow(10.0, -1.0 + 7.0 * u(rng));
    double T = i % 5 == 0 ? S * std::pow(10.0, 3.0 * u(rng)) : S;
    double a = (u(rng) * 2 - 1) * M_PI, mag = S * (i % 17 == 0 ? 1.3 : u(rng));
    double mag2 = mag * (0.2 + 0.8 * u(rng)), a2 = (u(rng) * 2 - 1) * M_PI;
    avg[i] = procSumRecord{static_cast<float>(T), static_cast<float>(S),
                           {static_cast<float>(mag * std::cos(a)), static_cast<float>(mag * std::sin(a))},
                           {static_cast<float>(mag2 * std::cos(a2)), static_cast<float>(mag2 * std::sin(a2))}};
    if (i % 23 == 0) avg[i].R1 = {0, 0};
    if (i % 29 == 0) avg[i].T = avg[i].S = 0;
    procResultWord &w = mm->avgResults[i];
    w = procResultWord{};
    w.lValid = i % 31 != 0;
    w.iMode[0] = static_cast<uint8_t>(i % 6);
    w.iMode[1] = i % 13 == 0;
    w.nPulses = static_cast<uint16_t>(16 + i % 100);
    w.fRangeKm = static_cast<float>(0.5 + 0.1 * i);
  }
  for (int k = 0; k < 16; ++k) {
    thresholdRecord &r = g->thresholdRecords[k];
    r.iFlags = static_cast<uint16_t>(0xFFFF - 0x1111 * (k % 3));
    r.fLogRatio = static_cast<float>(std::pow(10.0, 0.1 * k));
    r.fCsr = -3.0f * static_cast<float>(k % 5) - 0.123f;
    r.fSig = 2.0f * static_cast<float>(k % 4) + 0.0456f;
    r.fSqi = 0.05f * static_cast<float>(k % 7) + 0.0123f;
  }
  struct Setting {
    uint16_t iflags;
    float noise;
  };
  g->zel8NV.fCltSigSlope[0] = 0.5f;
  g->zel8NV.fCltSigSlope[1] = 0.25f;
  g->zel8NV.fCltSigBegDB[0] = 3.0f;
  g->zel8NV.fCltSigBegDB[1] = 20.0f;
  for (Setting st : {Setting{0, 1.0f}, Setting{0x81, 3.0f}, Setting{0x1, 0.01f}, Setting{0, 0.0f}}) {
    SCOPED_TRACE("iflags " + std::to_string(st.iflags) + " noise " + std::to_string(st.noise));
    g->zel8NV.opprm.iflags = st.iflags;
    procComputeMoments(0, nb, avg.data(), wr.data(), mr.data(), st.noise, st.noise);
    procComputeMomentsFast(0, nb, avg.data(), wf.data(), mf.data(), st.noise, st.noise);
    int velocities = 0, widths = 0;
    for (int i = 0; i < nb; ++i) {
      const procMomentRecord &a = mf[i], &e = mr[i];
      ASSERT_EQ(a.lDbtValid, e.lDbtValid) << i;
      ASSERT_EQ(a.lDbzValid, e.lDbzValid) << i;
      ASSERT_EQ(a.lTSnrValid, e.lTSnrValid) << i;
      ASSERT_EQ(a.lSSnrValid, e.lSSnrValid) << i;
      ASSERT_EQ(a.lVelValid, e.lVelValid) << i;
      ASSERT_EQ(a.lWidthValid, e.lWidthValid) << i;
      ASSERT_EQ(memcmp(a.iThresh, e.iThresh, 16), 0) << i;
      auto db = [&](float x, float y, const char *what) {
        if (std::isinf(y)) {
          EXPECT_EQ(x, y) << what << " " << i;
        } else {
          EXPECT_NEAR(x, y, 2e-5 * std::max(1.0f, std::fabs(y))) << what << " " << i;
        }
      };
      db(a.fDbt, e.fDbt, "dBT");
      db(a.fDbz, e.fDbz, "dBZ");
      db(a.fTSnr, e.fTSnr, "T SNR");
      db(a.fSSnr, e.fSSnr, "S SNR");
      EXPECT_NEAR(a.fSqi, e.fSqi, 1e-6) << i;
      // width^2 pi^2 = 2 ln r - c: the float inputs' rounding (1e-7 of terms up
      // to about 10) survives the cancellation, so compare the squares.
      EXPECT_NEAR(a.fWidth * a.fWidth, e.fWidth * e.fWidth, 2e-7 + 5e-7 * e.fWidth * e.fWidth) << i;
      EXPECT_LE(std::abs(static_cast<int16_t>(a.iVel - e.iVel)), 1) << i;
      EXPECT_EQ(a.iPrevVel, e.iPrevVel) << i;
      const procWorkRecord &x = wf[i], &y = wr[i];
      EXPECT_EQ(x.T, y.T) << i;
      EXPECT_EQ(x.S, y.S) << i;
      EXPECT_NEAR(x.mag1, y.mag1, 3e-7 * y.mag1) << i;
      EXPECT_NEAR(x.mag2, y.mag2, 3e-7 * y.mag2) << i;
      if (y.mag1 > 0) {
        EXPECT_NEAR(x.arg1, y.arg1, 1e-6) << i;
      }
      if (y.mag2 > 0) {
        EXPECT_NEAR(x.arg2, y.arg2, 1e-6) << i;
      }
      velocities += e.lVelValid;
      widths += e.lWidthValid && e.fWidth > 0;
    }
    EXPECT_GT(velocities, nb / 4);
    if (st.noise > 0) {
      EXPECT_GT(widths, nb / 10);
    }
  }
}

} // namespace

namespace {

// The spectrum sort (ranks by counting up to 256 points, a key sort above)
// against a plain sort by (dB, bin): the same items in the same order, ties
// included.
TEST(ProcFastSort, SpectrumSortMatchesAPlainSort) {
  std::mt19937 rng(4);
  std::exponential_distribution<float> ex(1.0f);
  for (int n : {1, 2, 16, 64, 100, 255, 256, 257, 512, 1024}) {
    std::vector<float> p(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) p[k] = k % 5 == 0 ? 2.0f : (k % 11 == 0 ? 1.0f : ex(rng) * 1e3f);   // ties at 3 dB and 0 dB
    std::vector<specSortItem> got(static_cast<size_t>(n));
    sortSpectrumDb(got.data(), p.data(), n);
    std::vector<specSortItem> want(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) want[k] = specSortItem{fPowerToDb(p[k]), static_cast<uint16_t>(k), 0};
    std::sort(want.begin(), want.end(), [](const specSortItem &a, const specSortItem &b) {
      return a.fDb < b.fDb || (a.fDb == b.fDb && a.iBin < b.iBin);
    });
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(got[k].iBin, want[k].iBin) << n << " item " << k;
      ASSERT_EQ(got[k].fDb, want[k].fDb) << n << " item " << k;
    }
  }
}

enum NoiseShape { WEATHER, CLUTTER, NOISE, LEVELS, EQUAL, FLOOR, SPIKES, NEAR_TIES, DB_TIES, STRADDLE };

// A spectrum of n points for the noise step: weather over noise, weather
// with clutter, noise alone, ties (powers on a few levels), all equal, all
// below the decibel floor, spikes, or noise with every fourth power a float
// rounding or a few above 5 (rising towards the lower bins: decibels equal
// or differing in their last bits only, so that the order by (decibels, bin)
// is neither the bins' nor the powers' order), or powers a few hundred
// roundings apart near 99 and 370 dB (about 15 and 150 powers to each
// decibel value),
// or weather with two powers of equal decibels on either side of a multiple
// of 256 in their bits in bins 1 and 2.
std::vector<float> noiseStepSpectrum(std::mt19937 &rng, int n, NoiseShape shape) {
  std::exponential_distribution<double> ex(1.0);
  std::vector<float> x(static_cast<size_t>(n));
  const int offset = 40 + static_cast<int>(rng() % 32);   // roundings above 5 of the last bin
  for (int k = 0; k < n; ++k) {
    double f = static_cast<double>(k) / n - 0.3;
    f -= std::floor(f + 0.5);
    double weather = 100.0 * std::exp(-f * f / (2 * 0.04 * 0.04));
    int d = k <= n / 2 ? k : n - k;
    double clutter = 1e5 * std::exp(-0.5 * d * d / 0.8);
    double v = ex(rng);
    switch (shape) {
    case WEATHER: v *= 1.0 + weather; break;
    case CLUTTER: v *= 1.0 + weather + clutter; break;
    case NOISE: break;
    case LEVELS: v = k % 3 == 0 ? 2.0 : (k % 7 == 0 ? 1.0 : std::floor(v * 4) + 0.5); break;
    case EQUAL: v = 3.0; break;
    case FLOOR: v = k % 2 ? 0.0 : 1e-17; break;
    case SPIKES: v = k % 9 == 4 ? 1e4 : v; break;
    case NEAR_TIES: v = k % 4 == 1 ? 5.0 + std::ldexp(offset + (n - k) / 4, -21) : v; break;
    case DB_TIES:   // about 15 powers to a decibel value near 99 dB, about 150 near 370 dB
      v = k % 2 ? std::ldexp(1.0, 33) + std::ldexp(static_cast<double>(rng() % 256), 10)
                : std::ldexp(1.0, 123) + std::ldexp(static_cast<double>(rng() % 1024), 100);
      break;
    case STRADDLE: v *= 1.0 + weather; break;
    }
    x[k] = static_cast<float>(v);
  }
  if (shape == STRADDLE && n > 2) {
    // A power whose bits are a multiple of 256 and the float below it, of
    // equal decibels: the higher power in the lower bin.
    uint32_t bits = 0x42C80000u;   // 100
    float hi = 0, lo = 0;
    do {
      bits += 256;
      std::memcpy(&hi, &bits, 4);
      lo = std::nextafter(hi, 0.0f);
    } while (fPowerToDb(hi) != fPowerToDb(lo));
    x[1] = hi;
    x[2] = lo;
  }
  return x;
}

// The float noise estimate's tolerance: 1e-5 relative, and at the largest
// powers the float decibels' rounding (a few of 3e-5 dB at 370 dB, times
// ln(10) / 10 in the power).
double noiseTolerance(float noise) {
  return noise * std::max(1e-5, 1e-7 * std::fabs(10.0 * std::log10(static_cast<double>(noise))));
}

// The order the float noise steps work on (orderSpectraFast: eight spectra
// in lanes through a sorting network, or one at a time by counting and by a
// key sort past 256 points) against a plain sort by (fPowerToDb, bin), on
// batches of 1 to 23 spectra of every noiseStepSpectrum shape, 1 to 1024
// points: the same bins in the same order.
TEST(ProcFastGauss, NoiseStepOrderMatchesAPlainSort) {
  std::mt19937 rng(23);
  const NoiseShape shapes[] = {WEATHER, CLUTTER, NOISE, LEVELS, EQUAL, FLOOR, SPIKES, NEAR_TIES, DB_TIES, STRADDLE};
  int equalDbOutOfPowerOrder = 0;
  for (int n : {1, 2, 3, 5, 8, 9, 16, 31, 33, 64, 100, 128, 255, 256, 257, 1024})
    for (int count : {1, 5, 8, 9, 23}) {
      std::vector<std::vector<float>> x(static_cast<size_t>(count));
      std::vector<const float *> ptr(static_cast<size_t>(count));
      std::vector<std::vector<uint16_t>> got(static_cast<size_t>(count), std::vector<uint16_t>(static_cast<size_t>(n)));
      std::vector<uint16_t *> binPtr(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        x[i] = noiseStepSpectrum(rng, n, shapes[(i + count) % 10]);
        ptr[i] = x[i].data();
        binPtr[i] = got[i].data();
      }
      for (bool lanes : {true, false}) {
        for (auto &g : got) std::fill(g.begin(), g.end(), 0xFFFF);
        orderSpectraFast(ptr.data(), count, n, binPtr.data(), lanes);
        for (int i = 0; i < count; ++i) {
          std::vector<specSortItem> want(static_cast<size_t>(n));
          for (int k = 0; k < n; ++k) want[k] = specSortItem{fPowerToDb(x[i][k]), static_cast<uint16_t>(k), 0};
          std::stable_sort(want.begin(), want.end(),
                           [](const specSortItem &a, const specSortItem &b) { return a.fDb < b.fDb; });
          for (int r = 0; r < n; ++r)
            ASSERT_EQ(got[i][r], want[r].iBin) << n << " count " << count << " spectrum " << i << " lanes " << lanes
                                               << " rank " << r;
          if (lanes)
            for (int r = 1; r < n; ++r)
              equalDbOutOfPowerOrder += want[r].fDb == want[r - 1].fDb && x[i][want[r].iBin] < x[i][want[r - 1].iBin];
        }
      }
    }
  // Equal decibels of different powers are ordered by bin, not by power.
  EXPECT_GT(equalDbOutOfPowerOrder, 100) << equalDbOutOfPowerOrder;
}

// The float filter's order, noise estimate and signal marks in one
// (estimateSpectrumNoiseMarksFast) against the plain steps (sortSpectrumDb,
// estimateSpectrumNoise, markSignalBins) on a table of spectra
// (noiseStepSpectrum's shapes) from 1 to 1024 points, with each option set
// of the marks.  The start and every mark equal, the noise within float
// rounding.
TEST(ProcFastGauss, NoiseAndMarksMatchThePlainSteps) {
  std::mt19937 rng(21);
  int cases = 0, withSignal = 0, withoutSignal = 0;
  for (int n : {1, 2, 3, 4, 5, 7, 16, 31, 33, 64, 100, 255, 256, 257, 512, 1024})
    for (NoiseShape shape : {WEATHER, CLUTTER, NOISE, LEVELS, EQUAL, FLOOR, SPIKES, NEAR_TIES, DB_TIES, STRADDLE})
      for (int options : {0, 1, 2, 1 | 2, 1 | 2 | 4}) {
        std::vector<float> x = noiseStepSpectrum(rng, n, shape);
        std::vector<specSortItem> items(static_cast<size_t>(n));
        std::vector<uint8_t> want(static_cast<size_t>(n)), got(static_cast<size_t>(n), 7);
        sortSpectrumDb(items.data(), x.data(), n);
        float wantNoise = 0, gotNoise = 0;
        int wantStart = estimateSpectrumNoise(items.data(), n, &wantNoise);
        markSignalBins(items.data(), n, wantStart, want.data(), options);
        int gotStart = estimateSpectrumNoiseMarksFast(x.data(), n, &gotNoise, got.data(), options);
        ASSERT_EQ(gotStart, wantStart) << n << " shape " << shape;
        EXPECT_NEAR(gotNoise, wantNoise, noiseTolerance(wantNoise)) << n << " shape " << shape;
        for (int k = 0; k < n; ++k)
          ASSERT_EQ(got[k], want[k]) << n << " shape " << shape << " options " << options << " bin " << k;
        // Without marks wanted only the start and the noise.
        float again = 0;
        EXPECT_EQ(estimateSpectrumNoiseMarksFast(x.data(), n, &again, nullptr, options), wantStart);
        EXPECT_EQ(again, gotNoise);
        ++cases;
        (wantStart >= 0 ? withSignal : withoutSignal) += 1;
      }
  // The table reaches both outcomes of the signal search often.
  EXPECT_GT(withSignal, cases / 5);
  EXPECT_GT(withoutSignal, cases / 5);
}

// estimateSpectrumNoiseMarksFast8 (eight spectra in vector lanes, ordered
// by a sorting network) against the plain steps one spectrum at a time on
// batches of 1 to 23 spectra mixing every shape of noiseStepSpectrum (so
// that the lanes of one call end differently), 1 to 1024 points, each option
// set, marks wanted for some spectra only.  The start and every mark equal,
// the noise within float rounding.
TEST(ProcFastGauss, NoiseStepsInLanesMatchThePlainSteps) {
  std::mt19937 rng(22);
  const NoiseShape shapes[] = {WEATHER, CLUTTER, NOISE, LEVELS, EQUAL, FLOOR, SPIKES, NEAR_TIES, DB_TIES, STRADDLE};
  int spectra = 0, withSignal = 0, nearTiesReordered = 0;
  for (int n : {1, 2, 3, 5, 8, 9, 16, 31, 33, 64, 100, 128, 255, 256, 257, 1024})
    for (int count : {1, 3, 8, 9, 16, 23})
      for (int options : {1 | 2, 0, 1 | 2 | 4}) {
        std::vector<std::vector<float>> x(static_cast<size_t>(count));
        std::vector<const float *> ptr(static_cast<size_t>(count));
        std::vector<std::vector<uint8_t>> got(static_cast<size_t>(count), std::vector<uint8_t>(static_cast<size_t>(n), 7));
        std::vector<uint8_t *> markPtr(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
          x[i] = noiseStepSpectrum(rng, n, shapes[(i + count + options) % 10]);
          ptr[i] = x[i].data();
          markPtr[i] = i % 5 == 4 ? nullptr : got[i].data();
        }
        std::vector<float> noise(static_cast<size_t>(count), -1.0f);
        std::vector<int> start(static_cast<size_t>(count), -7);
        estimateSpectrumNoiseMarksFast8(ptr.data(), count, n, noise.data(), start.data(), markPtr.data(), options);
        for (int i = 0; i < count; ++i) {
          std::vector<specSortItem> items(static_cast<size_t>(n));
          std::vector<uint8_t> want(static_cast<size_t>(n));
          sortSpectrumDb(items.data(), x[i].data(), n);
          float wantNoise = 0;
          int wantStart = estimateSpectrumNoise(items.data(), n, &wantNoise);
          markSignalBins(items.data(), n, wantStart, want.data(), options);
          const NoiseShape shape = shapes[(i + count + options) % 10];
          ASSERT_EQ(start[i], wantStart) << n << " count " << count << " spectrum " << i << " shape " << shape;
          EXPECT_NEAR(noise[i], wantNoise, noiseTolerance(wantNoise)) << n << " count " << count << " spectrum " << i;
          if (markPtr[i]) {
            for (int k = 0; k < n; ++k)
              ASSERT_EQ(got[i][k], want[k]) << n << " count " << count << " spectrum " << i << " shape " << shape
                                            << " options " << options << " bin " << k;
          } else {
            for (int k = 0; k < n; ++k) ASSERT_EQ(got[i][k], 7) << "marks not wanted were written";
          }
          // The signal starts inside the near ties.
          if (shape == NEAR_TIES && wantStart > 0)
            nearTiesReordered += std::fabs(items[wantStart].fDb - 6.99f) < 1e-3f && std::fabs(items[wantStart - 1].fDb - 6.99f) < 1e-3f;
          ++spectra;
          withSignal += wantStart >= 0;
        }
      }
  EXPECT_GT(withSignal, spectra / 5);
  EXPECT_LT(withSignal, spectra - spectra / 5);
  // The near ties put bins out of their order among distinct decibels.
  EXPECT_GT(nearTiesReordered, 10) << nearTiesReordered;
}

} // namespace

namespace {

// gaussianClutterFilterFast against gaussianClutterFilter on spectra of
// weather, clutter and noise: known and estimated noise, each window, lengths
// 16 to 256, clutter from below the noise to 60 dB above it.  Float sums and
// exponentials instead of double: the refilled bins and the removed power
// agree within 1e-4 of the spectrum's total power, the other bins exactly.
TEST(ProcFastGauss, FloatFilterMatchesThePlainFilter) {
  std::mt19937 rng(9);
  std::exponential_distribution<double> ex(1.0);
  int cases = 0, removedSome = 0;
  for (int n : {3, 5, 16, 32, 64, 128, 256, 1024}) {
    auto dft = std::make_unique<zel8DftWork>();
    ASSERT_EQ(initDftWindows(dft.get(), n), TAL_SUCCESS);
    for (int window : {0, 1, 2, 4})
      for (double clutterDb : {-10.0, 10.0, 30.0, 60.0})
        for (bool known : {true, false}) {
          std::vector<float> x(static_cast<size_t>(n));
          double total = 0;
          for (int k = 0; k < n; ++k) {
            double f = static_cast<double>(k) / n - 0.3;
            f -= std::floor(f + 0.5);
            double weather = 30.0 * std::exp(-f * f / (2 * 0.03 * 0.03)) / n;
            int d = k <= n / 2 ? k : n - k;
            double clutter = std::pow(10.0, clutterDb / 10) * std::exp(-0.5 * d * d / 0.8);
            x[k] = static_cast<float>((1.0 / n + weather + clutter) * ex(rng));
            total += x[k];
          }
          gaussClutterDesign d1{}, d2{};
          std::vector<float> a = x, b = x;
          float ra = gaussianClutterFilter(a.data(), 0.02f, known ? 1.0f : 0.0f, window, dft.get(), &d1);
          float rb = gaussianClutterFilterFast(b.data(), 0.02f, known ? 1.0f : 0.0f, window, dft.get(), &d2);
          ASSERT_EQ(d1.nModel, d2.nModel);
          for (int k = 0; k < n; ++k) {
            if (a[k] == x[k]) {
              EXPECT_EQ(b[k], x[k]) << n << " " << window << " " << clutterDb << " " << known << " bin " << k;
            } else {
              EXPECT_NEAR(b[k], a[k], 1e-4 * total) << n << " " << window << " " << clutterDb << " " << known
                                                    << " bin " << k;
            }
          }
          EXPECT_NEAR(rb, ra, 1e-4 * total) << n << " " << window << " " << clutterDb << " " << known;
          ++cases;
          removedSome += ra > 0;
        }
    freeDftWindows(dft.get());
  }
  EXPECT_GT(removedSome, cases / 3);
}

} // namespace

namespace {

// The float polynomials of the loops over bins against the library in
// double: logarithms within 2e-7 relative (and 2e-7 absolute near 1), the
// arc tangent within 4e-7 rad on every quadrant and axis, the exponential
// within 3e-7 relative over [-87, 88].
TEST(ProcFastMath, PolynomialsMatchTheLibrary) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 200000; ++k) {
    float x = static_cast<float>(std::exp(u(rng) * 80.0));
    double want = std::log(static_cast<double>(x));
    ASSERT_NEAR(fastmath::logf(x), want, 2e-7 * std::max(1.0, std::fabs(want))) << x;
    ASSERT_NEAR(fastmath::log10f(x), std::log10(static_cast<double>(x)), 2e-7 * std::max(1.0, std::fabs(want))) << x;
    float y = static_cast<float>(u(rng) * 100.0), z = static_cast<float>(u(rng) * 100.0);
    if (k % 50 == 0) z = 0.0f;
    if (k % 70 == 0) y = 0.0f;
    ASSERT_NEAR(fastmath::atan2f(y, z), std::atan2(static_cast<double>(y), static_cast<double>(z)), 4e-7) << y << " " << z;
    float e = static_cast<float>(u(rng) * 87.0);
    double we = std::exp(static_cast<double>(e));
    ASSERT_NEAR(fastmath::expf(e), we, 3e-7 * we) << e;
  }
  EXPECT_EQ(fastmath::atan2f(0.0f, -1.0f), static_cast<float>(M_PI));
  EXPECT_EQ(fastmath::atan2f(-0.0f, -1.0f), -static_cast<float>(M_PI));
  EXPECT_EQ(fastmath::atan2f(0.0f, 0.0f), 0.0f);
  EXPECT_EQ(fastmath::expf(0.0f), 1.0f);
  EXPECT_EQ(fastmath::logf(1.0f), 0.0f);
}

} // namespace

namespace {

// batchBlock through the block driver against batchBin through the per-bin
// driver: the long-pulse powers of every bin (with and without the DC
// removal of the bin's filter byte) and the Doppler sums of the first-trip
// bins.  Odd bin counts, a first trip that ends inside a block of 8 and one
// beyond a block of 256, several copies, a single long pulse (no powers),
// zero and constant series (the DC removal leaves nothing).  Powers within
// float rounding of their n terms (1e-6 n of the bin's T), Doppler sums as
// in the FFT case (2e-5 of T), the same result words.
TEST_F(ProcFast, BatchBlocksMatchTheReference) {
  enum Fill { RANDOM, ZERO, CONSTANT };
  struct Case {
    int doppler, nLong;   // Doppler pulses first, then the long pulses
    int bins, tripBins;
    int procs, index;
    Fill fill;
  };
  const Case cases[] = {{32, 20, 300, 101, 1, 0, RANDOM}, {64, 33, 517, 300, 1, 0, RANDOM},
                        {16, 9, 91, 91, 3, 1, RANDOM},    {32, 1, 45, 13, 1, 0, RANDOM},
                        {32, 2, 45, 13, 2, 1, RANDOM},    {16, 16, 130, 40, 1, 0, ZERO},
                        {16, 16, 130, 40, 1, 0, CONSTANT}};
  const zel8SpecFilt filters[8] = {{0, 0, 0, 0, 0, 0},     {1, 2, 4, 3, 0, 0},     {2, 2, 5, 4, 0, 0x102},
                                   {3, 0, 0, 0, 0.6f, 0},  {7, 3, 0, 2, 0, 0x100}, {3, 0, 0, 0, 1.0f, 0x101},
                                   {1, 1, 3, 2, 0, 0x105}, {3, 0, 0, 0, 0.3f, 0x104}};
  for (const Case &c : cases) {
    SCOPED_TRACE("doppler " + std::to_string(c.doppler) + " long " + std::to_string(c.nLong) + " bins " +
                 std::to_string(c.bins) + " trip " + std::to_string(c.tripBins) + " copy " +
                 std::to_string(c.index) + "/" + std::to_string(c.procs) + " fill " + std::to_string(c.fill));
    const int pulses = c.doppler + c.nLong;
    std::mt19937 rng(static_cast<unsigned>(pulses + c.bins));
    std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(static_cast<size_t>(c.bins)));
    for (int b = 0; b < c.bins; ++b) {
      s[0][b] = proctest::gaussianSeries(rng, pulses, std::pow(10.0, (b % 5) * 0.7), 0.3 - 0.01 * (b % 40),
                                         0.02 + 0.005 * (b % 3), 64);
      if (b % 4 != 1)
        for (cx &v : s[0][b]) v += cx(std::pow(10.0, (b % 6) * 0.5) * 0.1, 0.0);
      proctest::addNoise(rng, s[0][b], 1e-3);
      if (c.fill != RANDOM)
        for (cx &v : s[0][b]) v = c.fill == ZERO ? cx(0.0, 0.0) : cx(0.3, -0.7);
    }
    setBins(c.bins);
    g->iRxMode = 0;
    g->zel8NV.opprm.iflags = 0;
    g->zel8NV.opprm.filter = static_cast<uint16_t>(4 << 9);
    g->zel8NV.opprm.wavelength = 5300;
    g->options.iNumProcs = c.procs;
    iProcIndex = c.index;
    for (int f = 0; f < 8; ++f) g->zel8NV.spfilts[f] = filters[f];
    putCpi(s);
    mm->cpi.part[0].nPulses = c.doppler;
    mm->cpi.part[0].iTripBins = c.tripBins;
    mm->cpi.part[1] = mm->cpi.part[0];
    mm->cpi.part[1].iStart = c.doppler;
    mm->cpi.part[1].nPulses = c.nLong;
    mm->cpi.iClutterMap = 3;
    for (int b = 0; b < c.bins; ++b) g->clutterSectors[3].iBinFilter[b] = static_cast<uint8_t>(b % 8);
    std::vector<zel8PulseHdr *> h(static_cast<size_t>(pulses));
    ASSERT_EQ(iTsPulseHdrs(w, h.data(), mm->cpi.firstHdr.iSeqNum, pulses), pulses);

    auto dft = std::make_unique<zel8DftWork>();
    ASSERT_EQ(initDftWindows(dft.get(), c.doppler), TAL_SUCCESS);
    gaussClutterDesign designs[2][3] = {};
    std::vector<specSums> powRef(static_cast<size_t>(c.bins)), powFast(static_cast<size_t>(c.bins));
    std::vector<specSums> dopRef(static_cast<size_t>(c.bins)), dopFast(static_cast<size_t>(c.bins));
    batchUserRecord ur{powRef.data(), c.doppler, c.nLong, {0, c.doppler, 1000.0f, designs[0], dft.get(), dopRef.data()}};
    batchUserRecord uf{powFast.data(), c.doppler, c.nLong,
                       {0, c.doppler, 1000.0f, designs[1], dft.get(), dopFast.data()}};
    procRayDriver(h.data(), pulses, 0, batchBin, &ur);
    std::vector<procResultWord> refWords(mm->results, mm->results + c.bins);
    memset(mm->results, 0, sizeof mm->results);
    procRayDriverBlocks(h.data(), pulses, 0, batchBin, batchBlock, &uf);
    int computed = 0, doppler = 0, dcRemoved = 0;
    const int n = c.nLong - 1;
    for (int b = 0; b < c.bins; ++b) {
      const procResultWord &a = mm->results[b], &r = refWords[static_cast<size_t>(b)];
      ASSERT_EQ(memcmp(&a, &r, sizeof a), 0) << "result word of bin " << b;
      if (!r.lValid) continue;
      ++computed;
      const specSums &x = powFast[static_cast<size_t>(b)], &e = powRef[static_cast<size_t>(b)];
      double tol = 1e-6 * std::max(n, 1) * std::max(static_cast<double>(e.T), 1e-12);
      EXPECT_NEAR(x.T, e.T, tol) << "bin " << b;
      EXPECT_NEAR(x.S, e.S, tol) << "bin " << b;
      EXPECT_EQ(x.r1[0], 0.0f) << "bin " << b;
      EXPECT_EQ(x.r2[1], 0.0f) << "bin " << b;
      if (n <= 0 || c.fill == ZERO) {
        EXPECT_EQ(x.T, 0.0f) << "bin " << b;
        EXPECT_EQ(x.S, 0.0f) << "bin " << b;
      } else if (c.fill == CONSTANT) {
        EXPECT_NEAR(x.T, 0.58, 1e-6) << "bin " << b;
        EXPECT_NEAR(x.S, b % 2 ? 0.0 : 0.58, 1e-6) << "bin " << b;   // odd filter bytes remove the mean
      }
      dcRemoved += b % 2 && e.S < 0.5 * e.T;
      if (b >= c.tripBins) continue;
      ++doppler;
      const specSums &y = dopFast[static_cast<size_t>(b)], &f = dopRef[static_cast<size_t>(b)];
      expectSumsNear(y, f, b);
    }
    EXPECT_GT(computed, 0);
    EXPECT_GT(doppler, 0);
    if (c.fill == RANDOM && n > 2) {
      EXPECT_GT(dcRemoved, 0);
    }
    freeDftWindows(dft.get());
  }
}

} // namespace

namespace {

// rphaseBlock through the block driver against rphaseBin through the per-bin
// driver: a first-trip echo and a second-trip echo under random transmit
// phases, clutter on some bins, the bin filters of the FFT case, rays of
// exactly N pulses and longer (the last N averaged in), odd bin counts and a
// block tail, two copies, all thresholds passing or the power test on, zero
// series.  The spectra are the same; the sums differ by float rounding (2e-5
// of the bin's T), the trip decisions and the result words are the same.
TEST_F(ProcFast, RandomPhaseBlocksMatchTheReference) {
  struct Case {
    int pulses, bins, tripBins;
    int procs, index;
    bool powerTest;
    bool zero;
    bool systematic;   // phase sequence 3: the code rebuilt from the best pair of blocks
  };
  const Case cases[] = {{64, 77, 40, 1, 0, false, false, false}, {80, 300, 150, 1, 0, true, false, false},
                        {32, 91, 45, 2, 1, true, false, false},  {64, 270, 0, 1, 0, false, false, false},
                        {64, 40, 20, 1, 0, true, true, false},   {64, 133, 60, 1, 0, true, false, true}};
  const zel8SpecFilt filters[8] = {{0, 0, 0, 0, 0, 0},     {1, 2, 4, 3, 0, 0},     {2, 2, 5, 4, 0, 0x102},
                                   {3, 0, 0, 0, 0.6f, 0},  {7, 3, 0, 2, 0, 0x100}, {3, 0, 0, 0, 1.0f, 0x101},
                                   {1, 1, 3, 2, 0, 0x105}, {3, 0, 0, 0, 0.3f, 0x104}};
  for (const Case &c : cases) {
    SCOPED_TRACE("pulses " + std::to_string(c.pulses) + " bins " + std::to_string(c.bins) + " trip " +
                 std::to_string(c.tripBins) + " copy " + std::to_string(c.index) + "/" + std::to_string(c.procs) +
                 (c.systematic ? " systematic" : ""));
    std::mt19937 rng(static_cast<unsigned>(c.pulses * 7 + c.bins));
    std::uniform_int_distribution<int> angle(0, 65535);
    std::vector<double> theta(static_cast<size_t>(c.pulses));   // transmit phase of each pulse
    std::vector<uint16_t> arg(static_cast<size_t>(c.pulses));
    for (int j = 0; j < c.pulses; ++j) {
      arg[j] = static_cast<uint16_t>(angle(rng));
      theta[j] = (j ? theta[j - 1] : 0.0) - arg[j] * 2 * M_PI / 65536.0;
    }
    std::vector<std::vector<std::vector<cx>>> s(1, std::vector<std::vector<cx>>(static_cast<size_t>(c.bins)));
    for (int b = 0; b < c.bins; ++b) {
      s[0][b] = proctest::gaussianSeries(rng, c.pulses, std::pow(10.0, (b % 5) * 0.7), 0.3 - 0.01 * (b % 40),
                                         0.02, 64);
      if (b % 3 == 0) {   // a second-trip echo, coherent after the previous pulse's phase
        auto far = proctest::gaussianSeries(rng, c.pulses, std::pow(10.0, (b % 4) * 0.8), -0.2, 0.03, 64);
        for (int j = 1; j < c.pulses; ++j) s[0][b][j] += far[j] * std::polar(1.0, theta[j - 1] - theta[j]);
      }
      if (b % 4 == 2)
        for (cx &v : s[0][b]) v += cx(10.0, 0.0);
      proctest::addNoise(rng, s[0][b], 1.0);
      if (c.zero)
        for (cx &v : s[0][b]) v = 0;
    }
    setBins(c.bins);
    setNoise(1.0f, 1.0f);
    g->iRxMode = 0;
    g->zel8NV.opprm.iflags = 0;
    g->zel8NV.opprm.filter = static_cast<uint16_t>(1 << 9);
    g->zel8NV.opprm.wavelength = 5300;
    g->zel8NV.iphcode_seq = c.systematic ? 3 : 0;
    for (int t = 0; t < 2; ++t)
      for (int i = 0; i < 8; ++i) {
        g->phaseCode.step[t].iCodes[i] = static_cast<int32_t>((2 * (i + 3 * t) + 1) % 16);
        g->phaseCode.step[t].fPhasors[i][0] = static_cast<float>(std::cos(0.7 * i + t));
        g->phaseCode.step[t].fPhasors[i][1] = static_cast<float>(std::sin(0.7 * i + t));
      }
    g->zel8NV.fwht_szFlatness = 3.0f;
    g->zel8NV.fwht_szHiPowReject = 10.0f;
    g->zel8NV.fCltSigSlope[0] = 0.5f;
    g->iSpecialOutput = 0;
    for (int k = 0; k < 4; ++k) {
      g->thresholdRecords[k].iFlags = c.powerTest ? 0x00FF : 0xFFFF;
      g->thresholdRecords[k].fCsrRatio = 0.05f;
    }
    g->options.iNumProcs = c.procs;
    iProcIndex = c.index;
    for (int f = 0; f < 8; ++f) g->zel8NV.spfilts[f] = filters[f];
    putCpi(s);
    mm->cpi.part[0].iTripBins = c.tripBins;
    mm->cpi.iClutterMap = 3;
    for (int b = 0; b < c.bins; ++b) g->clutterSectors[3].iBinFilter[b] = static_cast<uint8_t>(b % 8);
    std::vector<zel8PulseHdr *> h(static_cast<size_t>(c.pulses));
    ASSERT_EQ(iTsPulseHdrs(w, h.data(), mm->cpi.firstHdr.iSeqNum, c.pulses), c.pulses);
    for (int j = 0; j < c.pulses; ++j) h[j]->RX[0].iBurstArg = arg[j];

    auto dft = std::make_unique<zel8DftWork>();
    int n = 1;
    while (2 * n <= c.pulses) n *= 2;
    ASSERT_EQ(initDftWindows(dft.get(), n), TAL_SUCCESS);
    gaussClutterDesign designs[2] = {};
    const size_t area = static_cast<size_t>(2 * c.bins + 8);
    std::vector<specSums> ref(area), fast(area);
    rphUserRecord ur{1000.0f, &designs[0], dft.get(), ref.data()};
    rphUserRecord uf{1000.0f, &designs[1], dft.get(), fast.data()};
    procRayDriver(h.data(), c.pulses, 0, rphaseBin, &ur);
    std::vector<procResultWord> refWords(mm->results, mm->results + c.bins);
    memset(mm->results, 0, sizeof mm->results);
    procRayDriverBlocks(h.data(), c.pulses, 0, rphaseBin, rphaseBlock, &uf);
    int computed = 0, nonzero = 0;
    for (int b = 0; b < c.bins; ++b) {
      const procResultWord &a = mm->results[b], &r = refWords[static_cast<size_t>(b)];
      ASSERT_EQ(memcmp(&a, &r, sizeof a), 0) << "result word of bin " << b;
      if (!r.lValid) continue;
      ++computed;
      const specSums &x = fast[static_cast<size_t>(b)], &e = ref[static_cast<size_t>(b)];
      expectSumsNear(x, e, b);
      if (c.zero) {
        EXPECT_EQ(x.T, 0.0f) << "bin " << b;
      }
      nonzero += e.T > 0;
    }
    EXPECT_GT(computed, 0);
    if (!c.zero) {
      EXPECT_GT(nonzero, computed / 2);
    }
    freeDftWindows(dft.get());
  }
}

// gaussianClutterFilterFast8 (the noise steps and the fits of eight spectra
// in vector lanes, the fits of up to 64 spectra fed to the lanes widest
// first, a lane taking the next spectrum when its fit stops)
// against gaussianClutterFilter one spectrum at a time: counts of spectra
// that are not a multiple of eight, and past 64; in each batch spectra whose
// fits stop at different iterations (clutter of different strengths, so
// regions of different widths, weather at different velocities and widths),
// spectra without clutter (nothing refilled), spectra of tied powers and
// all-equal spectra; known and estimated noise; windows; lengths 3 to 257
// (past the lanes' noise step).  The
// refilled bins and the removed power within 1e-4 of the spectrum's total
// power of the plain form, the other bins exactly.
TEST(ProcFastGauss, EightSpectraInLanesMatchThePlainFilter) {
  std::mt19937 rng(33);
  std::exponential_distribution<double> ex(1.0);
  int spectraSeen = 0, removedSome = 0;
  for (int n : {3, 5, 16, 64, 100, 256, 257}) {
    auto dft = std::make_unique<zel8DftWork>();
    ASSERT_EQ(initDftWindows(dft.get(), n), TAL_SUCCESS);
    for (int window : {1, 4})
      for (bool known : {true, false})
        for (int count : {1, 2, 7, 8, 9, 13, 16, 23, 64, 71, 130}) {
          std::vector<std::vector<float>> x(static_cast<size_t>(count), std::vector<float>(static_cast<size_t>(n)));
          for (int i = 0; i < count; ++i) {
            const int shape = i % 6;
            const double clutterDb = 5.0 + 11.0 * (i % 5), velocity = 0.1 * (i % 7) - 0.3, wide = 0.02 + 0.02 * (i % 3);
            for (int k = 0; k < n; ++k) {
              double f = static_cast<double>(k) / n - velocity;
              f -= std::floor(f + 0.5);
              double weather = 30.0 * std::exp(-f * f / (2 * wide * wide)) / n;
              int d = k <= n / 2 ? k : n - k;
              double clutter = std::pow(10.0, clutterDb / 10) * std::exp(-0.5 * d * d / 0.8);
              double v = (1.0 / n + weather + clutter) * ex(rng);
              if (shape == 3) v = (1.0 / n + weather) * ex(rng);             // no clutter
              if (shape == 4) v = k % 3 == 0 ? 2.0 : (k % 5 == 0 ? 0.5 : 1.0) + (d < 3 ? 1e3 : 0.0);   // ties
              if (shape == 5) v = 3.0;                                        // all equal
              x[i][k] = static_cast<float>(v);
            }
          }
          std::vector<std::vector<float>> a = x, b = x;
          std::vector<float *> ptr(static_cast<size_t>(count));
          for (int i = 0; i < count; ++i) ptr[i] = b[i].data();
          std::vector<float> rb(static_cast<size_t>(count), -1.0f);
          gaussClutterDesign d1{}, d2{};
          const float noise = known ? 1.0f : 0.0f;
          gaussianClutterFilterFast8(ptr.data(), count, 0.02f, noise, window, dft.get(), &d2, rb.data());
          for (int i = 0; i < count; ++i) {
            double total = 0;
            for (float v : x[i]) total += v;
            float ra = gaussianClutterFilter(a[i].data(), 0.02f, noise, window, dft.get(), &d1);
            for (int k = 0; k < n; ++k) {
              if (a[i][k] == x[i][k]) {
                EXPECT_EQ(b[i][k], x[i][k]) << n << " " << window << " " << known << " " << count << " spectrum " << i
                                            << " bin " << k;
              } else {
                EXPECT_NEAR(b[i][k], a[i][k], 1e-4 * total)
                    << n << " " << window << " " << known << " " << count << " spectrum " << i << " bin " << k;
              }
            }
            EXPECT_NEAR(rb[i], ra, 1e-4 * total) << n << " " << window << " " << known << " " << count << " spectrum " << i;
            // The one-spectrum float form removes the same power (its sums
            // over the region run in another order, so that a fit near its
            // stopping rule may stop an iteration apart: the same tolerance).
            std::vector<float> c = x[i];
            float rc = gaussianClutterFilterFast(c.data(), 0.02f, noise, window, dft.get(), &d1);
            EXPECT_NEAR(rb[i], rc, 1e-4 * total) << n << " " << window << " " << known << " " << count << " spectrum " << i;
            ++spectraSeen;
            removedSome += ra > 0;
          }
        }
    freeDftWindows(dft.get());
  }
  EXPECT_GT(removedSome, spectraSeen / 3);
}

} // namespace
