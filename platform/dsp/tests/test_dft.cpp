// Complex and real DFTs against a direct sum: every length of a table, every
// scaling flag, in place and out of place, aligned and unaligned arrays, and
// the plan cache under concurrent first use.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "tal_dsp.h"

namespace {

using cd = std::complex<double>;

// Seeding the generator on each call makes the samples a function of n and seed alone, so a
// failing case repeats exactly. The braces fix the order of the draws: real part first, then
// imaginary.
std::vector<Ipp32fc> rand_c(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<float> u(0.0f, 1.0f);
  std::vector<Ipp32fc> v(n);
  for (auto &x : v) x = {u(g), u(g)};
  return v;
}

// The reference transform, quadratic in n and summed in double. The sign is -1 for forward and +1
// for inverse, and g scales every finished bin.
std::vector<cd> direct(const Ipp32fc *x, int n, int sign, double g) {
  std::vector<cd> out(n);
  for (int k = 0; k < n; ++k) {
    cd s = 0;
    for (int j = 0; j < n; ++j) {
      // Reducing j*k modulo n keeps the angle under one turn, where cos and sin lose least. For n
      // = 8, j = 3, k = 5 the product 15 becomes 7, seven eighths of a turn.
      double a = sign * 2 * M_PI * double((long long)j * k % n) / n;
      s += cd(x[j].re, x[j].im) * cd(std::cos(a), std::sin(a));
    }
    out[k] = s * g;
  }
  return out;
}

// Largest error relative to the largest output magnitude.
double rel_error(const Ipp32fc *got, const std::vector<cd> &want) {
  // The tiny starting peak keeps the division defined when the reference is all zero.
  double err = 0, peak = 1e-30;
  // The length comes from want, so got may be longer but never shorter; the real test relies on
  // this after cutting want to the half spectrum.
  for (size_t k = 0; k < want.size(); ++k) {
    err = std::max(err, std::abs(cd(got[k].re, got[k].im) - want[k]));
    peak = std::max(peak, std::abs(want[k]));
  }
  return err / peak;
}

struct Case {
  int n;
  int flag;
};
class Dft : public ::testing::TestWithParam<Case> {};

TEST_P(Dft, ForwardAndInverseMatchTheDirectSum) {
  auto [n, flag] = GetParam();
  double gf = flag == IPP_FFT_DIV_FWD_BY_N ? 1.0 / n : flag == IPP_FFT_DIV_BY_SQRTN ? 1 / std::sqrt(n) : 1.0;
  double gi = flag == IPP_FFT_DIV_INV_BY_N ? 1.0 / n : flag == IPP_FFT_DIV_BY_SQRTN ? 1 / std::sqrt(n) : 1.0;
  IppsDFTSpec_C_32fc *spec = nullptr;
  ASSERT_EQ(ippsDFTInitAlloc_C_32fc(&spec, n, flag, ippAlgHintAccurate), ippStsNoErr);
  int buf = -1;
  ASSERT_EQ(ippsDFTGetBufSize_C_32fc(spec, &buf), ippStsNoErr);
  // The extra byte keeps the vector non-empty when the reported size is 0.
  std::vector<uint8_t> work(buf + 1);
  // One sample more than n leaves room for the shifted copy below; the references use only the
  // first n.
  auto x = rand_c(n + 1, n);
  auto fwd = direct(x.data(), n, -1, gf), inv = direct(x.data(), n, +1, gi);
  std::vector<Ipp32fc> y(n + 1);
  // out of place on the aligned start and on arrays one sample in (unaligned)
  for (int off = 0; off < 2; ++off) {
    std::vector<Ipp32fc> xs(x.begin(), x.end());
    // Moves the same n samples up by one, so the transform starts 8 bytes later yet fwd and inv
    // still apply.
    if (off) std::copy(x.begin(), x.begin() + n, xs.begin() + 1);
    ASSERT_EQ(ippsDFTFwd_CToC_32fc(xs.data() + off, y.data() + off, spec, work.data()), ippStsNoErr);
    EXPECT_LT(rel_error(y.data() + off, fwd), 1e-5) << "offset " << off;
    // The inverse takes the original input, not the forward result, so matching errors in the two
    // directions cannot cancel.
    ASSERT_EQ(ippsDFTInv_CToC_32fc(xs.data() + off, y.data() + off, spec, work.data()), ippStsNoErr);
    EXPECT_LT(rel_error(y.data() + off, inv), 1e-5) << "offset " << off;
  }
  // in place, and round trip back to the input
  std::vector<Ipp32fc> z(x.begin(), x.begin() + n);
  // The in-place calls pass no work buffer and must still succeed.
  ASSERT_EQ(ippsDFTFwd_CToC_32fc(z.data(), z.data(), spec, nullptr), ippStsNoErr);
  EXPECT_LT(rel_error(z.data(), fwd), 1e-5);
  ASSERT_EQ(ippsDFTInv_CToC_32fc(z.data(), z.data(), spec, nullptr), ippStsNoErr);
  std::vector<cd> back(n);
  // A round trip multiplies the input by gf * gi * n. With n = 100 and division on the forward
  // side that is 0.01 * 1 * 100 = 1; with no division and n = 127 it is 127.
  for (int i = 0; i < n; ++i) back[i] = cd(x[i].re, x[i].im) * (gf * gi * n);
  EXPECT_LT(rel_error(z.data(), back), 1e-5);
  EXPECT_EQ(ippsDFTFree_C_32fc(spec), ippStsNoErr);
}

TEST_P(Dft, RealForwardGivesThePackedHalfSpectrum) {
  auto [n, flag] = GetParam();
  double gf = flag == IPP_FFT_DIV_FWD_BY_N ? 1.0 / n : flag == IPP_FFT_DIV_BY_SQRTN ? 1 / std::sqrt(n) : 1.0;
  IppsDFTSpec_R_32f *spec = nullptr;
  ASSERT_EQ(ippsDFTInitAlloc_R_32f(&spec, n, flag, ippAlgHintAccurate), ippStsNoErr);
  auto c = rand_c(n, n + 7);
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    x[i] = c[i].re;
    // With a zero imaginary part the complex direct sum serves as the reference for real input.
    c[i].im = 0;
  }
  auto want = direct(c.data(), n, -1, gf);
  // Real input gives a conjugate-symmetric spectrum, so bins 0 to n/2 hold all of it: 5 bins for n
  // = 8, 3 for n = 5.
  want.resize(n / 2 + 1);
  // Even n fills all n + 2 floats, odd n only n + 1. The -99 fill exposes an imaginary slot that
  // was left unwritten.
  std::vector<float> y(n + 2, -99.0f);
  ASSERT_EQ(ippsDFTFwd_RToCCS_32f(x.data(), y.data(), spec, nullptr), ippStsNoErr);
  EXPECT_LT(rel_error(reinterpret_cast<Ipp32fc *>(y.data()), want), 1e-5);
  EXPECT_EQ(y[1], 0.0f);
  // Only an even length has a bin at n/2, which is purely real; for n = 8 its imaginary part is
  // y[9].
  if (n % 2 == 0) {
    EXPECT_EQ(y[n + 1], 0.0f);
  }
  EXPECT_EQ(ippsDFTFree_R_32f(spec), ippStsNoErr);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, Dft,
    ::testing::Values(Case{1, IPP_FFT_DIV_FWD_BY_N}, Case{2, IPP_FFT_DIV_FWD_BY_N}, Case{3, IPP_FFT_NODIV_BY_ANY},
                      Case{5, IPP_FFT_DIV_INV_BY_N}, Case{8, IPP_FFT_DIV_FWD_BY_N}, Case{12, IPP_FFT_DIV_BY_SQRTN},
                      Case{64, IPP_FFT_DIV_FWD_BY_N}, Case{100, IPP_FFT_DIV_FWD_BY_N},
                      Case{127, IPP_FFT_NODIV_BY_ANY}, Case{256, IPP_FFT_DIV_INV_BY_N},
                      Case{998, IPP_FFT_NODIV_BY_ANY}, Case{1000, IPP_FFT_DIV_FWD_BY_N},
                      Case{1024, IPP_FFT_DIV_FWD_BY_N}, Case{2047, IPP_FFT_DIV_FWD_BY_N},
                      Case{2048, IPP_FFT_DIV_FWD_BY_N}));

TEST(DftSpec, InvalidLengthsAndFlagsAreRefused) {
  // A non-null start value proves that a refused init sets the pointer to null.
  IppsDFTSpec_C_32fc *c = reinterpret_cast<IppsDFTSpec_C_32fc *>(1);
  EXPECT_EQ(ippsDFTInitAlloc_C_32fc(&c, 0, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone), ippStsSizeErr);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(ippsDFTInitAlloc_C_32fc(&c, TAL_DSP_MAX_DFT + 1, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone), ippStsSizeErr);
  EXPECT_EQ(ippsDFTInitAlloc_C_32fc(&c, 8, 3, ippAlgHintNone), ippStsFftFlagErr);
  IppsDFTSpec_R_32f *r = nullptr;
  EXPECT_EQ(ippsDFTInitAlloc_R_32f(&r, -4, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone), ippStsSizeErr);
  EXPECT_EQ(ippsDFTFwd_CToC_32fc(nullptr, nullptr, nullptr, nullptr), ippStsNullPtrErr);
  EXPECT_EQ(ippsDFTFree_C_32fc(nullptr), ippStsNullPtrErr);
}

TEST(DftSpec, ConcurrentFirstUseOfManyLengthsIsSafe) {
  // Eight threads make and use set-ups of overlapping lengths at once;
  // every result must still be right.
  std::vector<std::thread> threads;
  // Each thread writes only its own int, and the main thread reads them after the joins, so no
  // lock is needed.
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &bad] {
      // Starts of 90, 91 or 92 with step 3 cover 90 to 139 between them. Threads 0, 3 and 6 walk
      // the same lengths and so compete for the same set-ups.
      for (int n = 90 + t % 3; n < 140; n += 3) {
        IppsDFTSpec_C_32fc *s = nullptr;
        if (ippsDFTInitAlloc_C_32fc(&s, n, IPP_FFT_DIV_FWD_BY_N, ippAlgHintNone) != ippStsNoErr) {
          ++bad[t];
          continue;
        }
        auto x = rand_c(n, n * 31 + t);
        std::vector<Ipp32fc> y(n);
        // The status is not tested here, but if y stayed zero the relative error would be 1 and
        // the next line would count it.
        ippsDFTFwd_CToC_32fc(x.data(), y.data(), s, nullptr);
        if (rel_error(y.data(), direct(x.data(), n, -1, 1.0 / n)) > 1e-5) ++bad[t];
        ippsDFTFree_C_32fc(s);
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

} // namespace

namespace {

// Batched forward DFTs: each of the howmany series against the direct sum.
TEST(DftBatch, EachSeriesMatchesTheDirectSum) {
  struct BatchCase {
    int n, howmany;
  };
  for (BatchCase c : {BatchCase{64, 8}, BatchCase{16, 3}, BatchCase{48, 8}, BatchCase{1, 5}, BatchCase{256, 2}}) {
    size_t total = static_cast<size_t>(c.n) * c.howmany;
    // aligned_alloc wants a size that is a multiple of the alignment, so bytes round up to 64:
    // five samples of length 1 take 40 bytes and get 64.
    auto *in = static_cast<Ipp32fc *>(aligned_alloc(64, (total * sizeof(Ipp32fc) + 63) / 64 * 64));
    auto *out = static_cast<Ipp32fc *>(aligned_alloc(64, (total * sizeof(Ipp32fc) + 63) / 64 * 64));
    std::vector<Ipp32fc> x = rand_c(static_cast<int>(total), static_cast<unsigned>(c.n + c.howmany));
    std::copy(x.begin(), x.end(), in);
    ASSERT_EQ(dspDftFwdBatch_32fc(in, out, c.n, c.howmany), ippStsNoErr) << c.n;
    // Series k occupies n consecutive samples from k * n in both arrays; the gain of 1.0 means the
    // batch call does not scale.
    for (int k = 0; k < c.howmany; ++k)
      EXPECT_LT(rel_error(out + static_cast<size_t>(k) * c.n, direct(in + static_cast<size_t>(k) * c.n, c.n, -1, 1.0)),
                1e-5)
          << c.n << " series " << k;
    // In-place use, a zero length and a start off the 64-byte boundary all return the size error;
    // only a null pointer has its own code.
    EXPECT_EQ(dspDftFwdBatch_32fc(in, in, c.n, c.howmany), ippStsSizeErr);
    EXPECT_EQ(dspDftFwdBatch_32fc(in, out, 0, c.howmany), ippStsSizeErr);
    EXPECT_EQ(dspDftFwdBatch_32fc(in + 1, out, c.n, c.howmany), ippStsSizeErr);
    EXPECT_EQ(dspDftFwdBatch_32fc(nullptr, out, c.n, c.howmany), ippStsNullPtrErr);
    free(in);
    free(out);
  }
}

} // namespace
