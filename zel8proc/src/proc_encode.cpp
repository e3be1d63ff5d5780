// Output encoding: the moments and dual-polarisation parameters of this
// copy's output bins become the 8- or 16-bit codes of the 16 output arrays.
#include <cmath>
#include <cstring>

#include "zel8proc/zel8proc.h"

namespace {
constexpr double TWO_PI = 6.283185307179586;

uint16_t roundClamp(double x, double lo, double hi) {
  if (!(x >= lo)) x = lo;   // NaN is taken as the lowest code
  if (x > hi) x = hi;
  return static_cast<uint16_t>(std::floor(x + 0.5));
}

void makeContext(procEncodeContext *ctx, const dtype_conv *conversion) {
  const zel8Global *g = pZel8Global();
  ctx->conv = *conversion;
  ctx->l16 = (g->zel8NV.opprm.iflags & 0x200) != 0;
  ctx->iDtype = 0;
  ctx->lHalve = false;
}

double fraction(double x) { return x - std::floor(x); }
} // namespace

uint16_t encodePower(float v, const procEncodeContext *ctx) {
  return ctx->l16 ? roundClamp(v * 100.0 + 32768.0, 1, 65534) : roundClamp(v * 2.0 + 64.0, 1, 255);
}

uint16_t encodeWidth(float v, const procEncodeContext *ctx) {
  return ctx->l16 ? roundClamp(v * 100.0 * ctx->conv.fNyquist, 1, 65534) : roundClamp(v * 256.0, 1, 255);
}

uint16_t encodeVelocity(float value, const procEncodeContext *ctx) {
  int b = static_cast<int>(value);
  if (!ctx->l16) {
    if (b < -32640) return 255;
    if (b > 32639) return 1;
    return static_cast<uint16_t>((b + 32896) >> 8);
  }
  double x = std::floor(b / 327.68 * ctx->conv.fUnfoldedNyquist + 0.5);
  double c = x + 32768.0;
  if (!(c >= 1)) return 1;
  return c > 65534 ? 65534 : static_cast<uint16_t>(c);
}

uint16_t encodeUnit(float v, const procEncodeContext *ctx) {
  return ctx->l16 ? roundClamp(v * 65533.0 + 1.0, 1, 65534) : roundClamp(static_cast<double>(v) * v * 253.0 + 1.0, 1, 254);
}

uint16_t encodePhase(float value, const procEncodeContext *ctx) {
  double v = ctx->lHalve ? value * 0.5 : value;
  if (!std::isfinite(v)) return 1;
  if (ctx->l16) {
    double c = std::floor(fraction(v / TWO_PI) * 65534.0 + 0.5);
    return c > 65533 ? 1 : static_cast<uint16_t>(c + 1);
  }
  double c = std::floor(fraction(v / M_PI) * 254.0 + 0.5);
  return c > 253 ? 1 : static_cast<uint16_t>(c + 1);
}

uint16_t encodeDtype(float v, const procEncodeContext *ctx) {
  return static_cast<uint16_t>(iDtValueToCode(v, ctx->iDtype, &ctx->conv) & 0xFFFF);
}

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
// encodeRun with the encoder known at compile time, so that it is inlined
// into the loop (the same codes as encodeRun with that encoder).
template <procEncoderFn Encoder>
void encodeRunOf(int count, const procEncodeContext *ctx, uint16_t *out, const void *values, const uint8_t *gates,
                 int recordSize) {
  const char *v = static_cast<const char *>(values);
  for (int i = 0; i < count; ++i) {
    if (gates && !gates[static_cast<size_t>(i) * recordSize]) {
      out[i] = 0;
      continue;
    }
    float x;
    memcpy(&x, v + static_cast<size_t>(i) * recordSize, sizeof x);
    out[i] = Encoder(x, ctx);
  }
}
} // namespace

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
  if (mask & 0x0001) encodeRunOf<encodePower>(count, &ctx, &mm->outArrays[0][first], &m->fDbz, &m->lDbzValid, RS);
  if (mask & 0x0002) encodeRunOf<encodePower>(count, &ctx, &mm->outArrays[1][first], &m->fDbt, &m->lDbtValid, RS);
  if (mask & 0x0004) {
    // The velocity is a 16-bit phase, not a float.
    for (int i = 0; i < count; ++i)
      mm->outArrays[2][first + i] =
          m[i].lVelValid ? encodeVelocity(static_cast<float>(static_cast<int16_t>(m[i].iVel)), &ctx) : 0;
  }
  if (mask & 0x0008)
    encodeRunOf<encodeWidth>(count, &ctx, &mm->outArrays[3][first], &m->fWidth, &m->lWidthValid, RS);
  if (mask & 0x0100) encodeRunOf<encodeUnit>(count, &ctx, &mm->outArrays[8][first], &m->fSqi, nullptr, RS);
  if (mask & 0x8000) {
    for (int i = 0; i < count; ++i) {
      uint32_t f = mm->avgResults[first + i].iFlags;
      uint16_t code = static_cast<uint16_t>(f & 0xFFFF);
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
  auto generic = [&](int k, int t8, int t16, const float *value, const uint8_t *gate) {
    ctx.iDtype = ctx.l16 ? t16 : t8;
    encodeRun(count, &ctx, &mm->outArrays[k][first], encodeDtype, value, gate, RS);
  };
  if (mask & 0x0010) generic(4, 5, 12, &d->fZdr, &d->gate[PROC_DP_GATE_ZDR]);
  if (mask & 0x0020) generic(5, 14, 15, &d->fKdp, &d->gate[PROC_DP_GATE_KDP]);
  if (mask & 0x0040) {
    ctx.lHalve = iProcPolarization(g) == 2;
    encodeRun(count, &ctx, &mm->outArrays[6][first], encodePhase, &d->fPhidp, &d->gate[PROC_DP_GATE_RHOHV], RS);
    ctx.lHalve = false;
  }
  if (mask & 0x0080)
    encodeRun(count, &ctx, &mm->outArrays[7][first], encodeUnit, &d->fRhohv, &d->gate[PROC_DP_GATE_RHOHV], RS);
  if (mask & 0x0200) generic(9, 25, 26, &d->fLdrh, &d->gate[PROC_DP_GATE_LDRH]);
  if (mask & 0x0400)
    encodeRun(count, &ctx, &mm->outArrays[10][first], encodeUnit, &d->fRhoh, &d->gate[PROC_DP_GATE_RHOH], RS);
  if (mask & 0x0800)
    encodeRun(count, &ctx, &mm->outArrays[11][first], encodePhase, &d->fPhih, &d->gate[PROC_DP_GATE_RHOH], RS);
  if (mask & 0x1000) generic(12, 25, 26, &d->fLdrv, &d->gate[PROC_DP_GATE_LDRV]);
  if (mask & 0x2000)
    encodeRun(count, &ctx, &mm->outArrays[13][first], encodeUnit, &d->fRhov, &d->gate[PROC_DP_GATE_RHOV], RS);
  if (mask & 0x4000)
    encodeRun(count, &ctx, &mm->outArrays[14][first], encodePhase, &d->fPhiv, &d->gate[PROC_DP_GATE_RHOV], RS);
}
