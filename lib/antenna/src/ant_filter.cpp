// Time-stamped sample filter: ring of points, shifts and the four-point
// least-squares prediction with wrap-around of angle channels.
#include "ant_filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t POINT_HEAD = 8;   // iTime, lPointValid, 3 zero bytes

// Sizes of a filter as its head states them; false when the head is not one
// that filterInit could have written (a foreign or damaged memory is left alone).
struct ring {
  uint8_t *pPoints;
  int iN;
  int iChans;
  size_t iStride;
};

bool ringOf(filter_memory *m, ring *r) {
  if (!m || m->iPoints < FILTER_MIN_POINTS || m->iPoints > FILTER_MAX_POINTS || m->iChannels < 1 ||
      m->iChannels > FILTER_MAX_CHANNELS)
    return false;
  r->pPoints = reinterpret_cast<uint8_t *>(m) + sizeof(filter_memory);
  r->iN = m->iPoints;
  r->iChans = m->iChannels;
  r->iStride = POINT_HEAD + static_cast<size_t>(r->iChans) * 8;
  return true;
}

uint8_t *pointAt(const ring &r, int k) { return r.pPoints + static_cast<size_t>(k) * r.iStride; }
bool pointValid(const ring &r, int k) { return pointAt(r, k)[4] != 0; }

uint32_t pointTime(const ring &r, int k) {
  uint32_t t;
  memcpy(&t, pointAt(r, k), sizeof t);
  return t;
}

double pointValue(const ring &r, int k, int c) {
  double v;
  memcpy(&v, pointAt(r, k) + POINT_HEAD + static_cast<size_t>(c) * 8, sizeof v);
  return v;
}

void setPointValue(const ring &r, int k, int c, double v) {
  memcpy(pointAt(r, k) + POINT_HEAD + static_cast<size_t>(c) * 8, &v, sizeof v);
}

int ringIndex(const ring &r, int k) { return ((k % r.iN) + r.iN) % r.iN; }

// Signed distance b - a on the wrapping millisecond clock.
int32_t msDiff(uint32_t b, uint32_t a) { return static_cast<int32_t>(b - a); }

int pow2Floor(int n) {
  int p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

// Difference of two angles brought into -180..180.
double angleDelta(double d) {
  d = std::fmod(d, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return d;
}

// A predicted value into the range of its wrap kind.
double wrapResult(double v, uint8_t kind) {
  if (kind == FILTER_PLAIN || kind > FILTER_DEG270) return v;
  v = std::fmod(v, 360.0);
  if (v < 0) v += 360.0;
  if (!(v >= 0.0 && v < 360.0)) v = 0.0;   // NaN, or -0.0 rounding up to 360
  if (kind == FILTER_DEG180 && v > 180.0) v -= 360.0;
  if (kind == FILTER_DEG270 && v > 270.0) v -= 360.0;
  return v;
}

// A shifted stored value back into its range: one turn at most.
double wrapShifted(double v, uint8_t kind) {
  double top, bottom;
  switch (kind) {
  case FILTER_DEG360: bottom = 0.0; top = 360.0; break;
  case FILTER_DEG180: bottom = -180.0; top = 180.0; break;
  case FILTER_DEG270: bottom = -90.0; top = 270.0; break;
  default: return v;
  }
  if (v >= top) v -= 360.0;
  else if (v < bottom) v += 360.0;
  return v;
}

void lockOf(filter_binding *b) {
  if (b->pLock) b->pLock();
}
void unlockOf(filter_binding *b) {
  if (b->pUnlock) b->pUnlock();
}

void addLocked(filter_memory *m, uint32_t t, const double *values) {
  ring r;
  if (!ringOf(m, &r)) return;
  if (m->iNewest < 0 || m->iNewest >= r.iN) m->iNewest = 0;
  int k = m->iNewest;
  int target = k;
  if (pointValid(r, k)) {
    int64_t d = msDiff(t, pointTime(r, k));
    if (std::llabs(d) >= 60001) {
      for (int i = 0; i < r.iN; i++) pointAt(r, i)[4] = 0;
      m->iNewest = 0;
      target = 0;
    } else if (d < 0) {
      return;   // older than what we have
    } else {
      // A zero bin time (memory never set up) counts as 1 ms instead of dividing by 0.
      uint32_t bin = m->iBinMs > 0 ? static_cast<uint32_t>(m->iBinMs) : 1u;
      if (t / bin != pointTime(r, k) / bin) target = (k + 1) % r.iN;
    }
  }
  uint8_t *p = pointAt(r, target);
  memcpy(p, &t, sizeof t);
  p[4] = 1;
  p[5] = p[6] = p[7] = 0;
  for (int c = 0; c < r.iChans; c++) setPointValue(r, target, c, values[c]);
  m->iNewest = target;
}

void shiftLocked(filter_memory *m, const double *deltas) {
  ring r;
  if (!ringOf(m, &r)) return;
  for (int k = 0; k < r.iN; k++) {
    if (!pointValid(r, k)) continue;
    for (int c = 0; c < r.iChans; c++)
      setPointValue(r, k, c, wrapShifted(pointValue(r, k, c) + deltas[c], m->iWrapKind[c]));
  }
}

int predictLocked(filter_memory *m, uint32_t t, double *out) {
  ring r;
  if (!ringOf(m, &r)) {
    if (m && m->iChannels >= 1 && m->iChannels <= FILTER_MAX_CHANNELS)
      for (int c = 0; c < m->iChannels; c++) out[c] = 0.0;
    return FILTER_EMPTY;
  }
  int newest = m->iNewest;
  if (newest < 0 || newest >= r.iN || !pointValid(r, newest)) {
    for (int c = 0; c < r.iChans; c++) out[c] = 0.0;
    return FILTER_EMPTY;
  }

  // Anchor a: the oldest valid point not earlier than t.  Going back from the
  // newest, valid points form one run with falling times, so the test below
  // holds for a prefix of the back-steps j and the largest such j is found
  // by adding powers of two.
  int flags = 0;
  int a, e;
  if (msDiff(t, pointTime(r, newest)) < 0) {
    int j = 0;
    for (int step = pow2Floor(r.iN); step >= 1; step >>= 1) {
      int jj = j + step;
      if (jj >= r.iN) continue;
      int idx = ringIndex(r, newest - jj);
      if (pointValid(r, idx) && msDiff(pointTime(r, idx), t) >= 0) j = jj;
    }
    a = ringIndex(r, newest - j);
    e = a == newest ? a : ringIndex(r, a + 1);
  } else {
    a = e = newest;
    flags = FILTER_AFTER_NEWEST;
  }

  // Window of four points 0..3 = e-3..e.
  int idx[4] = {ringIndex(r, e - 3), ringIndex(r, e - 2), ringIndex(r, e - 1), e};
  for (int i = 0; i < 3; i++) {
    if (!pointValid(r, idx[i]) || idx[i] == newest) {
      for (int c = 0; c < r.iChans; c++) out[c] = pointValue(r, a, c);
      return flags | FILTER_SHORT;
    }
  }

  uint32_t t0 = pointTime(r, idx[0]);
  double x1 = msDiff(pointTime(r, idx[1]), t0);
  double x2 = msDiff(pointTime(r, idx[2]), t0);
  double x3 = msDiff(pointTime(r, idx[3]), t0);
  double xt = msDiff(t, t0);

  // The newest point weighs less while it is young against the spacing before it.
  double w = 1.0;
  if (e == newest && x2 != 0.0) {
    w = (2.0 * (x3 - x2) / x2) / 0.75;
    if (w < 0.0) w = 0.0;
    if (w > 1.0) w = 1.0;
  }

  // Between points 1 and 2 the result runs straight from fit A at point 1 to fit B at point 2.
  bool blend = x2 != x1 && xt <= x2;
  double f = 0.0;
  if (blend) {
    f = (x2 - xt) / (x2 - x1);
    if (f < 0.0) f = 0.0;
    if (f > 1.0) f = 1.0;
  }

  for (int c = 0; c < r.iChans; c++) {
    uint8_t kind = m->iWrapKind[c];
    double p0 = pointValue(r, idx[0], c);
    double d1 = pointValue(r, idx[1], c) - p0;
    double d2 = pointValue(r, idx[2], c) - p0;
    double d3 = pointValue(r, idx[3], c) - p0;
    if (kind != FILTER_PLAIN) {
      d1 = angleDelta(d1);
      d2 = angleDelta(d2);
      d3 = angleDelta(d3);
    }
    // Sums and slopes in single precision; point 0 adds zeros.
    float sx = static_cast<float>(x1 + x2);
    float sxx = static_cast<float>(x1 * x1 + x2 * x2);
    float sy = static_cast<float>(d1 + d2);
    float sxy = static_cast<float>(x1 * d1 + x2 * d2);
    float divA = 3.0f * sxx - sx * sx;
    float mA = divA != 0.0f ? (3.0f * sxy - sx * sy) / divA : 0.0f;
    double fitA = sy / 3.0 + (x1 - sx / 3.0) * mA;

    float sxB = static_cast<float>(sx + w * x3);
    float sxxB = static_cast<float>(sxx + w * x3 * x3);
    float syB = static_cast<float>(sy + w * d3);
    float sxyB = static_cast<float>(sxy + w * x3 * d3);
    float divB = 3.0f * sxxB - sxB * sxB;
    float mB = divB != 0.0f ? (3.0f * sxyB - sxB * syB) / divB : 0.0f;
    auto fitB = [&](double x) { return syB / 3.0 + (x - sxB / 3.0) * mB; };

    double v = blend ? f * fitA + (1.0 - f) * fitB(x2) : fitB(xt);
    out[c] = wrapResult(v + p0, kind);
  }
  return flags;
}

} // namespace

void filterInit(filter_memory *memory, int points, int channels) {
  if (!memory) return;
  if (points < FILTER_MIN_POINTS) points = FILTER_MIN_POINTS;
  if (points > FILTER_MAX_POINTS) points = FILTER_MAX_POINTS;
  if (channels < 1) channels = 1;
  if (channels > FILTER_MAX_CHANNELS) channels = FILTER_MAX_CHANNELS;
  memset(memory, 0, static_cast<size_t>(filter_memory_bytes(points, channels)));
  memory->iPoints = points;
  memory->iChannels = channels;
  memory->iBinMs = FILTER_DEFAULT_BIN_MS;
}

void filterBind(filter_binding *binding, filter_memory *memory, filter_lock_fn lock,
                filter_lock_fn unlock) {
  binding->pMem = memory;
  binding->pLock = lock;
  binding->pUnlock = unlock;
}

void filterAdd(filter_binding *binding, uint32_t t, const double *values) {
  lockOf(binding);
  addLocked(binding->pMem, t, values);
  unlockOf(binding);
}

void filterShift(filter_binding *binding, const double *deltas) {
  lockOf(binding);
  shiftLocked(binding->pMem, deltas);
  unlockOf(binding);
}

int filterPredict(filter_binding *binding, uint32_t t, double *out) {
  lockOf(binding);
  int flags = predictLocked(binding->pMem, t, out);
  unlockOf(binding);
  return flags;
}
