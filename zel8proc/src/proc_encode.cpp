// Output encoding: the moments and dual-polarisation parameters of this
// copy's output bins become the 8- or 16-bit codes of the 16 output arrays.
#include <cmath>
#include <cstring>

#include "zel8proc/zel8proc.h"

namespace {
// A full turn, the period of the 16-bit phase codes; the 8-bit codes repeat every half turn and
// divide by M_PI instead.
constexpr double TWO_PI = 6.283185307179586;

// Every caller passes lo = 1, so a measured value never yields 0, the code that the block loops
// write for a gated-out bin.
uint16_t roundClamp(double x, double lo, double hi) {
  if (!(x >= lo)) x = lo;   // NaN is taken as the lowest code
  if (x > hi) x = hi;
  return static_cast<uint16_t>(std::floor(x + 0.5));
}

// iDtype and lHalve start neutral. A caller that uses encodeDtype or a halved phase must set them
// before encoding, since the context is shared by all the arrays of one call.
void makeContext(procEncodeContext *ctx, const dtype_conv *conversion) {
  const zel8Global *g = pZel8Global();
  ctx->conv = *conversion;
  ctx->l16 = (g->zel8NV.opprm.iflags & 0x200) != 0;
  ctx->iDtype = 0;
  ctx->lHalve = false;
}

// Floor rather than truncation keeps negative phases in range: -0.25 gives 0.75. A tiny negative x
// can round to exactly 1.0, which the phase encoders wrap back to code 1.
double fraction(double x) { return x - std::floor(x); }
} // namespace

// Half-unit steps around 64 in 8 bits, hundredths around 32768 in 16 bits: 10 gives 84 or 33768,
// and -40 in 8 bits gives -16, clamped to 1.
uint16_t encodePower(float v, const procEncodeContext *ctx) {
  return ctx->l16 ? roundClamp(v * 100.0 + 32768.0, 1, 65534) : roundClamp(v * 2.0 + 64.0, 1, 255);
}

uint16_t encodeWidth(float v, const procEncodeContext *ctx) {
  return ctx->l16 ? roundClamp(v * 100.0 * ctx->conv.fNyquist, 1, 65534) : roundClamp(v * 256.0, 1, 255);
}

// The value is a signed 16-bit phase held in a float, with 32768 standing for the Nyquist
// velocity. It must fit an int, as it is converted before any range check.
uint16_t encodeVelocity(float value, const procEncodeContext *ctx) {
  int b = static_cast<int>(value);
  if (!ctx->l16) {
    // The phase is circular, so both ends wrap instead of saturating: just below -32640 belongs to
    // the top code and just above 32639 to the bottom one. In between, 0 gives 32896 >> 8 = 128.
    if (b < -32640) return 255;
    if (b > 32639) return 1;
    return static_cast<uint16_t>((b + 32896) >> 8);
  }
  // b / 327.68 is a percentage of Nyquist, so the product is in hundredths of the velocity unit: b
  // = 16384 with a Nyquist of 10 gives 500, code 33268.
  double x = std::floor(b / 327.68 * ctx->conv.fUnfoldedNyquist + 0.5);
  double c = x + 32768.0;
  // The negated test also catches a NaN from the Nyquist value, before the conversion to an
  // integer.
  if (!(c >= 1)) return 1;
  return c > 65534 ? 65534 : static_cast<uint16_t>(c);
}

uint16_t encodeUnit(float v, const procEncodeContext *ctx) {
  // The 8-bit form codes the square, giving finer steps near 1: 0.5 becomes 0.25 * 253 + 1 =
  // 64.25, code 64. The sign of v is lost there, whereas in 16 bits negative values clamp to 1.
  return ctx->l16 ? roundClamp(v * 65533.0 + 1.0, 1, 65534) : roundClamp(static_cast<double>(v) * v * 253.0 + 1.0, 1, 254);
}

uint16_t encodePhase(float value, const procEncodeContext *ctx) {
  double v = ctx->lHalve ? value * 0.5 : value;
  if (!std::isfinite(v)) return 1;
  if (ctx->l16) {
    double c = std::floor(fraction(v / TWO_PI) * 65534.0 + 0.5);
    // Rounding can reach 65534, a whole turn, which is the same phase as 0 and so gets code 1.
    return c > 65533 ? 1 : static_cast<uint16_t>(c + 1);
  }
  // Modulo pi: -pi/2 has fraction 0.5, giving 127 and code 128, the same as +pi/2.
  double c = std::floor(fraction(v / M_PI) * 254.0 + 0.5);
  return c > 253 ? 1 : static_cast<uint16_t>(c + 1);
}

uint16_t encodeDtype(float v, const procEncodeContext *ctx) {
  // The result depends on ctx->iDtype, which the caller sets beforehand; only the low 16 bits of
  // the code are kept.
  return static_cast<uint16_t>(iDtValueToCode(v, ctx->iDtype, &ctx->conv) & 0xFFFF);
}

// Values and gates advance by the same recordSize, in bytes, because both point into the same
// array of records. Null gates mean that every bin is encoded; a gated-out bin skips the encoder
// call.
void encodeRun(int count, const procEncodeContext *ctx, uint16_t *out, procEncoderFn encoder, const void *values,
               const uint8_t *gates, int recordSize) {
  const char *v = static_cast<const char *>(values);
  for (int i = 0; i < count; ++i) {
    if (gates && !gates[static_cast<size_t>(i) * recordSize]) {
      out[i] = 0;
      continue;
    }
    float x;
    memcpy(&x, v + static_cast<size_t>(i) * recordSize, sizeof x);
    out[i] = encoder(x, ctx);
  }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// GCC builds an AVX2 and a baseline copy of each marked function and picks one at run time, so
// both must give identical codes.
#define ENC_HOT __attribute__((target_clones("avx2", "default")))
#else
#define ENC_HOT
#endif

// The encoders' arithmetic without branches, so that the loops below run
// over bins in vector registers: the same double expressions as the plain
// encoders (no contraction into fused multiply-adds: the AVX2 copy has no
// FMA), floor(x + 0.5) of x >= 1 as a truncation.  The same codes exactly.
inline uint16_t roundClampFast(double x, double lo, double hi) {
  // Written so that a NaN fails the comparison and becomes lo; clamping must precede the
  // conversion, which is undefined for values out of range.
  x = !(x >= lo) ? lo : x;
  x = x > hi ? hi : x;
  // Goes through int32_t because AVX2 converts doubles to signed 32-bit integers directly; the
  // clamped range always fits.
  return static_cast<uint16_t>(static_cast<int32_t>(x + 0.5));
}

// Linear code with a low limit of 1; also serves the 8-bit width, with scale 256 and offset 0.
struct PowerCode {
  double scale, offset, hi;
  uint16_t operator()(float v) const { return roundClampFast(v * scale + offset, 1, hi); }
};
struct WidthCode16 {
  double nyquist;
  // Keep the order of the multiplications as in encodeWidth: regrouping could change the last bit
  // and so a rounded code.
  uint16_t operator()(float v) const { return roundClampFast(v * 100.0 * nyquist, 1, 65534); }
};
struct UnitCode16 {
  uint16_t operator()(float v) const { return roundClampFast(v * 65533.0 + 1.0, 1, 65534); }
};
struct UnitCode8 {
  uint16_t operator()(float v) const { return roundClampFast(static_cast<double>(v) * v * 253.0 + 1.0, 1, 254); }
};

// out[i] = gate ? code(value) : 0 over records recordSize bytes apart.
template <class Code>
ENC_HOT void encodeBlock(int count, uint16_t *out, const void *values, const uint8_t *gates, int recordSize,
                         Code code) {
  const char *v = static_cast<const char *>(values);
  for (int i = 0; i < count; ++i) {
    float x;
    memcpy(&x, v + static_cast<size_t>(i) * recordSize, sizeof x);
    const bool on = !gates || gates[static_cast<size_t>(i) * recordSize];
    // Computed even for gated-out bins, so the loop has no branch; their values must be readable
    // but may be anything, NaN included.
    const uint16_t c = code(x);
    out[i] = on ? c : 0;
  }
}

// Velocity codes of the signed 16-bit phases (encodeVelocity).
ENC_HOT void encodeVelocities(int count, const procMomentRecord *m, uint16_t *out, const procEncodeContext *ctx) {
  if (!ctx->l16) {
    for (int i = 0; i < count; ++i) {
      // The cast takes the low 16 bits as signed, whatever the field's own type.
      const int32_t b = static_cast<int16_t>(m[i].iVel);
      const int32_t c = b < -32640 ? 255 : (b > 32639 ? 1 : (b + 32896) >> 8);
      out[i] = m[i].lVelValid ? static_cast<uint16_t>(c) : 0;
    }
    return;
  }
  const double nyq = ctx->conv.fUnfoldedNyquist;
  for (int i = 0; i < count; ++i) {
    const int32_t b = static_cast<int16_t>(m[i].iVel);
    double c = std::floor(b / 327.68 * nyq + 0.5) + 32768.0;
    c = !(c >= 1) ? 1 : (c > 65534 ? 65534 : c);
    out[i] = m[i].lVelValid ? static_cast<uint16_t>(static_cast<int32_t>(c)) : 0;
  }
}

// Phase codes (encodePhase): halved first when asked, NaN and infinities 1.
ENC_HOT void encodePhases(int count, uint16_t *out, const float *values, const uint8_t *gates, int recordSize,
                          const procEncodeContext *ctx) {
  // Unlike encodeBlock, this loop reads the gates without a null test, so a gate pointer is
  // required.
  const char *v = reinterpret_cast<const char *>(values);
  const char *g = reinterpret_cast<const char *>(gates);
  const double half = ctx->lHalve ? 0.5 : 1.0;
  const double turn = ctx->l16 ? TWO_PI : M_PI, steps = ctx->l16 ? 65534.0 : 254.0;
  const double last = ctx->l16 ? 65533 : 253;
  for (int i = 0; i < count; ++i) {
    float x;
    memcpy(&x, v + static_cast<size_t>(i) * recordSize, sizeof x);
    const double d = x * half;
    const bool finite = d - d == 0;   // false for NaN and infinities
    // A non-finite value is replaced by 0 here so that the later integer conversion stays defined;
    // the code itself is then forced to 1.
    const double q = (finite ? d : 0.0) / turn;
    const double c = std::floor((q - std::floor(q)) * steps + 0.5);
    const uint16_t code = !finite || c > last ? 1 : static_cast<uint16_t>(static_cast<int32_t>(c) + 1);
    out[i] = g[static_cast<size_t>(i) * recordSize] ? code : 0;
  }
}

} // namespace

// Writes only the bins first to first + count - 1 given by procOutputShare. Bit k of the output
// mask selects outArrays[k]; the bits not handled here belong to encodeDualPol, and an array whose
// bit is clear is left untouched.
void encodeMoments(const int32_t *args, const procMomentRecord *moments, const dtype_conv *conversion) {
  const zel8Global *g = pZel8Global();
  zel8Mmproc *mm = pMmproc();
  int first, count;
  procOutputShare(args, &first, &count);
  procEncodeContext ctx;
  makeContext(&ctx, conversion);
  const uint32_t mask = g->iOutputMask;
  const procMomentRecord *m = moments + first;
  constexpr int RS = sizeof(procMomentRecord);
  // The codes of encodePower, encodeVelocity, encodeWidth and encodeUnit.
  const PowerCode power = ctx.l16 ? PowerCode{100.0, 32768.0, 65534} : PowerCode{2.0, 64.0, 255};
  if (mask & 0x0001) encodeBlock(count, &mm->outArrays[0][first], &m->fDbz, &m->lDbzValid, RS, power);
  if (mask & 0x0002) encodeBlock(count, &mm->outArrays[1][first], &m->fDbt, &m->lDbtValid, RS, power);
  // The velocity is a 16-bit phase, not a float.
  if (mask & 0x0004) encodeVelocities(count, m, &mm->outArrays[2][first], &ctx);
  if (mask & 0x0008) {
    if (ctx.l16)
      encodeBlock(count, &mm->outArrays[3][first], &m->fWidth, &m->lWidthValid, RS, WidthCode16{ctx.conv.fNyquist});
    else
      encodeBlock(count, &mm->outArrays[3][first], &m->fWidth, &m->lWidthValid, RS, PowerCode{256.0, 0.0, 255});
  }
  if (mask & 0x0100) {
    // No gate is passed, so every bin gets a code of at least 1.
    if (ctx.l16) encodeBlock(count, &mm->outArrays[8][first], &m->fSqi, nullptr, RS, UnitCode16{});
    else encodeBlock(count, &mm->outArrays[8][first], &m->fSqi, nullptr, RS, UnitCode8{});
  }
  if (mask & 0x8000) {
    for (int i = 0; i < count; ++i) {
      uint32_t f = mm->avgResults[first + i].iFlags;
      uint16_t code = static_cast<uint16_t>(f & 0xFFFF);
      // Bit 19 would be lost in the cut to 16 bits, so it is folded into bit 3: 0x80001 becomes
      // 0x0009.
      if (f & 0x80000) code |= 0x8;
      mm->outArrays[15][first + i] = code;
    }
  }
}

void encodeDualPol(const int32_t *args, const procDualPolRecord *dualPol, const dtype_conv *conversion) {
  const zel8Global *g = pZel8Global();
  zel8Mmproc *mm = pMmproc();
  int first, count;
  procOutputShare(args, &first, &count);
  procEncodeContext ctx;
  makeContext(&ctx, conversion);
  const uint32_t mask = g->iOutputMask;
  const procDualPolRecord *d = dualPol + first;
  constexpr int RS = sizeof(procDualPolRecord);
  // The data type number depends on the code width and is stored in the shared context before
  // encodeRun, whose encoder reads it from there.
  auto generic = [&](int k, int t8, int t16, const float *value, const uint8_t *gate) {
    ctx.iDtype = ctx.l16 ? t16 : t8;
    encodeRun(count, &ctx, &mm->outArrays[k][first], encodeDtype, value, gate, RS);
  };
  if (mask & 0x0010) generic(4, 5, 12, &d->fZdr, &d->gate[PROC_DP_GATE_ZDR]);
  if (mask & 0x0020) generic(5, 14, 15, &d->fKdp, &d->gate[PROC_DP_GATE_KDP]);
  auto unit = [&](int k, const float *value, const uint8_t *gate) {
    if (ctx.l16) encodeBlock(count, &mm->outArrays[k][first], value, gate, RS, UnitCode16{});
    else encodeBlock(count, &mm->outArrays[k][first], value, gate, RS, UnitCode8{});
  };
  if (mask & 0x0040) {
    // In polarisation mode 2 the phase is halved before coding: pi becomes a quarter turn, 16-bit
    // code 16385.
    ctx.lHalve = iProcPolarization(g) == 2;
    encodePhases(count, &mm->outArrays[6][first], &d->fPhidp, &d->gate[PROC_DP_GATE_RHOHV], RS, &ctx);
    // Must be cleared, as the phases of arrays 11 and 14 below use the same context and are not
    // halved.
    ctx.lHalve = false;
  }
  if (mask & 0x0080) unit(7, &d->fRhohv, &d->gate[PROC_DP_GATE_RHOHV]);
  if (mask & 0x0200) generic(9, 25, 26, &d->fLdrh, &d->gate[PROC_DP_GATE_LDRH]);
  if (mask & 0x0400) unit(10, &d->fRhoh, &d->gate[PROC_DP_GATE_RHOH]);
  if (mask & 0x0800) encodePhases(count, &mm->outArrays[11][first], &d->fPhih, &d->gate[PROC_DP_GATE_RHOH], RS, &ctx);
  if (mask & 0x1000) generic(12, 25, 26, &d->fLdrv, &d->gate[PROC_DP_GATE_LDRV]);
  if (mask & 0x2000) unit(13, &d->fRhov, &d->gate[PROC_DP_GATE_RHOV]);
  if (mask & 0x4000) encodePhases(count, &mm->outArrays[14][first], &d->fPhiv, &d->gate[PROC_DP_GATE_RHOV], RS, &ctx);
}
