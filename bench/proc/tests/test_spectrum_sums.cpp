// The loops of bench_proc's FFT ray baseline around its transforms, in both
// layouts, against plain computations in double precision: the gather puts
// each windowed sample where the layout says, and the power spectra's sums
// are those of the spectra as given.  Sizes that fill the loops' tiles and
// lanes and sizes that leave remainders.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "spectrum_native.h"

namespace {

// Each test runs once per size in kCases and compares the pulse-by-pulse array of the Rows
// function and the bin-by-bin array of the Series function with values worked out in place. The
// first goes from separate pulse rows and window weights to the two gathered arrays; the second
// starts from random spectra stored alike in both arrays and checks five sums per bin. Mismatches
// are counted and asserted once per size, so a failure reports one number.
struct Case {
  int pulses, bins;
};
// 64 and 3072 are both multiples of 64, 20 and 300 are multiples of 4 but not of 8, and 7 and 17
// are odd, so an even tile or lane width leaves a remainder there.
const Case kCases[] = {{64, 3072}, {20, 300}, {7, 17}};

TEST(SpectrumBaseline, TheGatherPutsEachWindowedSampleWhereTheLayoutSays) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.pulses) + " pulses, " + std::to_string(c.bins) + " bins");
    const size_t n = static_cast<size_t>(c.pulses) * static_cast<size_t>(c.bins);
    std::vector<std::vector<float>> data(static_cast<size_t>(c.pulses), std::vector<float>(2 * static_cast<size_t>(c.bins)));
    std::vector<const float *> rows;
    std::vector<float> win;
    for (int j = 0; j < c.pulses; ++j) {
      for (int b = 0; b < c.bins; ++b) {
        // Each sample names its pulse and bin, as b stays below 10000. The largest, 633071, and
        // its products with the weights 0.5, 0.75 and 1 are exact in a float, which is why the
        // check below can use !=.
        data[static_cast<size_t>(j)][2 * static_cast<size_t>(b)] = static_cast<float>(j * 10000 + b);
        data[static_cast<size_t>(j)][2 * static_cast<size_t>(b) + 1] = -static_cast<float>(j * 10000 + b);
      }
      rows.push_back(data[static_cast<size_t>(j)].data());
      win.push_back(0.5f + 0.25f * static_cast<float>(j % 3));
    }
    std::vector<float> strided(2 * n, -1.0f), series(2 * n, -1.0f);
    hannGatherRows(rows.data(), win.data(), c.pulses, c.bins, strided.data());
    hannGatherSeries(rows.data(), win.data(), c.pulses, c.bins, series.data());
    int wrong = 0;
    for (int j = 0; j < c.pulses; ++j)
      for (int b = 0; b < c.bins; ++b) {
        const float re = static_cast<float>(j * 10000 + b) * win[static_cast<size_t>(j)];
        // For 7 pulses of 17 bins, pulse 2 and bin 3 give s = 2 * (2 * 17 + 3) = 74 and t = 2 * (3
        // * 7 + 2) = 46.
        const size_t s = 2 * (static_cast<size_t>(j) * static_cast<size_t>(c.bins) + static_cast<size_t>(b));
        const size_t t = 2 * (static_cast<size_t>(b) * static_cast<size_t>(c.pulses) + static_cast<size_t>(j));
        wrong += strided[s] != re || strided[s + 1] != -re || series[t] != re || series[t + 1] != -re;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(SpectrumBaseline, TheSumsAreThoseOfEachBinsPowerSpectrum) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.pulses) + " pulses, " + std::to_string(c.bins) + " bins");
    const size_t n = static_cast<size_t>(c.pulses) * static_cast<size_t>(c.bins);
    std::mt19937 rng(3);
    std::normal_distribution<float> nd(0.0f, 1.0f);
    // The same spectra in both layouts; tones as bench_proc's.
    std::vector<float> strided(2 * n), series(2 * n);
    for (int k = 0; k < c.pulses; ++k)
      for (int b = 0; b < c.bins; ++b) {
        const float re = nd(rng) * (1.0f + static_cast<float>(b % 5)), im = nd(rng);
        const size_t s = 2 * (static_cast<size_t>(k) * static_cast<size_t>(c.bins) + static_cast<size_t>(b));
        const size_t t = 2 * (static_cast<size_t>(b) * static_cast<size_t>(c.pulses) + static_cast<size_t>(k));
        strided[s] = series[t] = re;
        strided[s + 1] = series[t + 1] = im;
      }
    std::vector<float> tone[4];
    const float *tones[4];
    for (int m = 0; m < 4; ++m) {
      for (int k = 0; k < c.pulses; ++k) {
        // The integer m / 2 gives tones 0 and 1 one cycle over the pulses and tones 2 and 3 two,
        // cosine first, then negated sine. With 64 pulses, m = 2 and k = 16 give an angle of pi
        // and a tone of -1.
        const double a = 2 * 3.141592653589793 * (m / 2 + 1) * k / c.pulses;
        tone[m].push_back(static_cast<float>(m % 2 ? -std::sin(a) : std::cos(a)));
      }
      tones[m] = tone[m].data();
    }
    std::vector<float> got[2][5];
    float *out[2][5];
    for (int l = 0; l < 2; ++l)
      for (int v = 0; v < 5; ++v) {
        got[l][v].assign(static_cast<size_t>(c.bins), -1.0f);
        out[l][v] = got[l][v].data();
      }
    spectrumSumsRows(strided.data(), tones, c.pulses, c.bins, out[0]);
    spectrumSumsSeries(series.data(), tones, c.pulses, c.bins, out[1]);
    int wrong = 0;
    for (int b = 0; b < c.bins; ++b) {
      double want[5] = {};
      for (int k = 0; k < c.pulses; ++k) {
        const size_t t = 2 * (static_cast<size_t>(b) * static_cast<size_t>(c.pulses) + static_cast<size_t>(k));
        const double p = static_cast<double>(series[t]) * series[t] + static_cast<double>(series[t + 1]) * series[t + 1];
        want[0] += p;
        for (int m = 0; m < 4; ++m) want[m + 1] += p * tone[m][static_cast<size_t>(k)];
      }
      // The tolerance scales with the total power want[0], because a tone's sum can cancel to
      // almost nothing. The negated <= also counts a NaN as wrong.
      for (int l = 0; l < 2; ++l)
        for (int v = 0; v < 5; ++v)
          wrong += !(std::fabs(got[l][v][static_cast<size_t>(b)] - want[v]) <= 1e-5 * want[0]);
    }
    EXPECT_EQ(wrong, 0);
  }
}

} // namespace
