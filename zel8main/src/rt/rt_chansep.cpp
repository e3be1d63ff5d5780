// Wide dynamic range receiver: merging of the low-gain channel into the
// high-gain one near saturation, and the slow tracking of the two channels'
// complex gain ratio (channel separation) from samples of the overlap zone.
#include <pthread.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "tal/numeric.h"
#include "zel8main/rtctrl.h"
#include "zel8main/zel8main.h"

namespace {
using cplx = std::complex<double>;

// Shared by the code that collects samples and the code that tracks the ratio. The mutex guards
// the fields; nSamples is stored atomically as well, because lChanSepWanted reads it without the
// lock.
struct wideChanSepState {
  pthread_mutex_t mutex;
  cplx target;          // T: 10^(dB/20) at the set-up angle
  cplx estimate;        // E
  cplx median;          // M, last measured median ratio
  Ipp32fc samples[CHANSEP_ROOM];
  int nSamples;
  int64_t nUsed;        // ratio samples used so far
  float fFirPhase;      // radians, built into the filters
};
wideChanSepState wideChanSep = {PTHREAD_MUTEX_INITIALIZER, {1, 0}, {1, 0}, {1, 0}, {}, 0, 0, 0};

// A 32-bit float's bit pattern (sign cleared) grows with the logarithm of
// its value: 2^23 per octave, 2,786,635.3 per dB.
inline int32_t iLevelBits(float v) {
  // memcpy is the defined way to read a float's bits; reading through a cast pointer would break
  // the aliasing rules.
  int32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b & 0x7FFFFFFF;
}

double fDeg(double rad) { return rad * 180.0 / M_PI; }

// Brings an angle into -180..180: 350 becomes -10 and -190 becomes 170.
double fWrapDeg(double d) {
  d = std::fmod(d, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}
} // namespace

// Restarts tracking from the set-up values; 20 dB gives a magnitude of 10. fFirPhase is kept, as
// it describes the filters in use, so lChanSepDrift then compares the new estimate with them.
void resetChanSepTarget() {
  const zel8NV *nv = nvLive();
  pthread_mutex_lock(&wideChanSep.mutex);
  wideChanSep.target = std::polar(std::pow(10.0, nv->fWideChanSepDB / 20.0), double(nv->fWideChanSepDeg) * M_PI / 180);
  wideChanSep.estimate = wideChanSep.target;
  wideChanSep.median = cplx(1, 0);
  __atomic_store_n(&wideChanSep.nSamples, 0, __ATOMIC_RELAXED);
  wideChanSep.nUsed = 0;
  pthread_mutex_unlock(&wideChanSep.mutex);
}

// Below the overlap zone the high-gain sample stays, above it the low-gain one replaces it, and
// inside it the two are mixed linearly. With a 10 dB overlap, a sample 5 dB under the upper edge
// gets a weight of about 0.5. The return value is the number of ratios stored, so ratios needs
// room for every sample after the leading ones.
int iBlendWideChannels(Ipp32fc *low, Ipp32fc *high, float saturation, float overlapDb, int count, int leading,
                       Ipp32fc *ratios) {
  const int32_t d = int32_t(std::floor(double(overlapDb) * 2786635.3 + 0.5));
  const int32_t L = iLevelBits(saturation * saturation * 0.5f) - d;
  if (leading > count) leading = count;
  // Leading samples are taken from the low-gain channel whatever their level, and give no ratios.
  for (int i = 0; i < leading; i++) high[i] = low[i];
  int n = 0;
  for (int i = leading < 0 ? 0 : leading; i < count; i++) {
    const Ipp32fc h = high[i], l = low[i];
    const float p = h.re * h.re + h.im * h.im;
    const int32_t t = iLevelBits(p) - L;
    if (t <= 0) continue;
    if (t > d) {
      high[i] = l;
      continue;
    }
    // d cannot be 0 here: with no overlap, a positive t has already taken the branch above.
    const float w = float(t) / float(d);
    if (ratios && p > 0) {
      std::complex<float> r = std::conj(std::complex<float>(l.re, l.im) / std::complex<float>(h.re, h.im));
      ratios[n++] = Ipp32fc{r.real(), r.imag()};
    }
    high[i] = Ipp32fc{w * l.re + (1 - w) * h.re, w * l.im + (1 - w) * h.im};
  }
  return n;
}

// Appending and clearing share the mutex, so no clear is lost and a batch
// never mixes samples from both sides of a clear.
int iChanSepCollect(const Ipp32fc *ratios, int count) {
  pthread_mutex_lock(&wideChanSep.mutex);
  int taken = 0;
  // Once a batch is complete nothing more is taken until the tracker clears it. The call that
  // completes it may run past CHANSEP_BATCH, up to CHANSEP_ROOM, and the surplus is dropped.
  if (wideChanSep.nSamples < CHANSEP_BATCH) {
    taken = count < CHANSEP_ROOM - wideChanSep.nSamples ? count : CHANSEP_ROOM - wideChanSep.nSamples;
    if (taken < 0) taken = 0;
    if (taken > 0) std::memcpy(&wideChanSep.samples[wideChanSep.nSamples], ratios, sizeof(Ipp32fc) * size_t(taken));
    __atomic_store_n(&wideChanSep.nSamples, wideChanSep.nSamples + taken, __ATOMIC_RELAXED);
  }
  pthread_mutex_unlock(&wideChanSep.mutex);
  return taken;
}

// A cheap hint without the lock; iChanSepCollect tests again under the mutex.
bool lChanSepWanted() { return __atomic_load_n(&wideChanSep.nSamples, __ATOMIC_RELAXED) < CHANSEP_BATCH; }

// With a phase given, it records what the filters were built for and drops the samples gathered so
// far. With null, it works a complete batch into the estimate, and does nothing while the batch is
// short.
void trackChanSeparation(const float *firPhase) {
  pthread_mutex_lock(&wideChanSep.mutex);
  if (firPhase) {
    wideChanSep.fFirPhase = *firPhase;
    __atomic_store_n(&wideChanSep.nSamples, 0, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&wideChanSep.mutex);
    return;
  }
  const int n = wideChanSep.nSamples;
  if (n < CHANSEP_BATCH) {
    pthread_mutex_unlock(&wideChanSep.mutex);
    return;
  }
  static float re[CHANSEP_ROOM], im[CHANSEP_ROOM];   // under the mutex
  bool outlier = false;
  for (int i = 0; i < n; i++) {
    const Ipp32fc &r = wideChanSep.samples[i];
    float m2 = r.re * r.re + r.im * r.im;
    // Power limits of 8 and 1/8 are about 9 dB either side of unity. One sample outside them
    // discards the whole batch and leaves the estimate alone.
    if (m2 > 8 || m2 < 0.125f) outlier = true;
    re[i] = r.re;
    im[i] = r.im;
  }
  if (!outlier) {
    const int k = (n - 1) / 2;
    // Medians of the real and imaginary parts are taken separately, so a few odd samples hardly
    // move the result.
    cplx M(fSelectKth(re, n, k), fSelectKth(im, n, k));
    wideChanSep.median = M;
    // A median of 1 leaves the estimate unchanged; otherwise it moves 2% of the way to Q. A
    // magnitude of 10 with a median of 1.1 gives Q = 9.09 and a new magnitude of 9.98.
    cplx Q = wideChanSep.estimate / M;
    double mag = 0.98 * std::abs(wideChanSep.estimate) + 0.02 * std::abs(Q);
    double arg = 0.98 * std::arg(wideChanSep.estimate) + 0.02 * std::arg(Q);
    wideChanSep.estimate = std::polar(mag, arg);
    wideChanSep.nUsed += n;
  }
  // Clears rejected batches too, otherwise collection would stay stopped.
  __atomic_store_n(&wideChanSep.nSamples, 0, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&wideChanSep.mutex);
}

float fChanSepPhase() {
  pthread_mutex_lock(&wideChanSep.mutex);
  Ipp32fc e{float(wideChanSep.estimate.real()), float(wideChanSep.estimate.imag())};
  pthread_mutex_unlock(&wideChanSep.mutex);
  float mag = 0, phase = 0;
  ippsCartToPolar_32fc(&e, &mag, &phase, 1);
  return phase;
}

float fChanSepMagnitude() {
  pthread_mutex_lock(&wideChanSep.mutex);
  const double m = std::abs(wideChanSep.estimate);
  pthread_mutex_unlock(&wideChanSep.mutex);
  return float(m);
}

float fChanSepFirPhase() {
  pthread_mutex_lock(&wideChanSep.mutex);
  const float phase = wideChanSep.fFirPhase;
  pthread_mutex_unlock(&wideChanSep.mutex);
  return phase;
}

int iChanSepSamples() {
  pthread_mutex_lock(&wideChanSep.mutex);
  const int64_t n = wideChanSep.nUsed;
  pthread_mutex_unlock(&wideChanSep.mutex);
  // The 64-bit total is held at INT32_MAX instead of wrapping negative.
  return n > INT32_MAX ? INT32_MAX : int(n);
}

bool lChanSepDrift() {
  pthread_mutex_lock(&wideChanSep.mutex);
  // The wrap matters near the half turn: 179 against -179 degrees is a drift of 2, not 358.
  double d = fWrapDeg(fDeg(std::arg(wideChanSep.estimate) - wideChanSep.fFirPhase));
  pthread_mutex_unlock(&wideChanSep.mutex);
  return std::fabs(d) > 2.0;
}

// Copies the state under the lock and prints after it, so slow output does not hold up collection.
// The result is true when the estimate is beyond the dB or degree limit from its target, and a
// null stream gives the test alone.
bool printChanSeparation(FILE *stream) {
  const zel8NV *nv = nvLive();
  pthread_mutex_lock(&wideChanSep.mutex);
  const cplx E = wideChanSep.estimate, T = wideChanSep.target, M = wideChanSep.median;
  const float fir = wideChanSep.fFirPhase;
  pthread_mutex_unlock(&wideChanSep.mutex);
  double db = 20 * std::log10(std::abs(E) / std::abs(T));
  double deg = fWrapDeg(fDeg(std::arg(E) - std::arg(T)));
  bool err = std::fabs(db) > nv->fWideChanErrDB || std::fabs(deg) > nv->fWideChanErrDeg;
  if (stream)
    fprintf(stream, "Sep(%.2f dB, %.1f deg)  Delta(%.2f, %.1f)%s  Err(%6.3f,%6.2f)  FIR:%.1f deg",
            20 * std::log10(std::abs(E)), fDeg(std::arg(E)), db, deg, err ? "!!" : "", 20 * std::log10(std::abs(M)),
            fDeg(std::arg(M)), fDeg(fir));
  return err;
}
