// KX-44 connector panel (KX44CP) model: link and power, identity, panel
// clock line, parallel connectors, the analog monitor's V/F channels and
// multiplexer, the encoders, and the "panel" configuration statement.
//
//   panel <node> key=value ...      (node a KX-44: "kx44-0"; repeat the
//                                    statement for more settings)
//     serial=N rev=N revnum=N code=N jumpers=0..3
//                       identity (defaults 4400 + unit, 2, 1, firmware code 4)
//     flaky=0|1         the serial reads differently after every power-up
//     clock=N           the panel clock line (word 33 bit 7) changes every N
//                       reads of word 33, 0 = stopped (default 4); counted in
//                       reads, not time, since simulated reads are far faster
//                       than the card's and the drivers count edges in reads
//     ref=HZ refamp=A   synchro reference frequency and amplitude (60, 0.6)
//     az=DEG el=DEG     axis angle now (default 0)
//     az-rate=DPS el-rate=DPS         axis rate from now on, degrees a second
//     az-amp=A el-amp=A               synchro winding amplitude (0.6)
//     az-tach=V el-tach=V             tachometer readings
//     az-counts=N az-cycles=N (el-...) encoder counts per cycle, cycles per
//                       turn; the encoder counts the axis angle (0: none)
//     az-enc-error=0|1 el-enc-error=0|1   encoder error bit
//     az-drive=DPS el-drive=DPS       couple the axis to its analog output
//                       (AZ channel 0, EL channel 1): the axis turns at DPS
//                       degrees a second per +10 V of output (0: uncoupled)
//     az-tach-fs=DPS el-tach-fs=DPS   the rate at which a coupled axis's
//                       tachometer reads 1 (0: the tachometer is left alone)
//     mux0..mux9=V      multiplexer inputs; supply=V relay=V gnd=V the panel
//                       and relay supplies and the GND channel; vf<c>=V any
//                       channel c 0..31 not driven by an axis
//     adc=V             the card's analog input while the monitor is off
//     j1= j2= j4= j5= j7=WORD         lines of a parallel connector while input
//     raw<w>=VALUE|off  register word w of the card (1..127, not the timer
//                       words 12..14) reads VALUE: a stuck word or line
// Readings V are normalised (-1..+1) as the driver reports them.  The
// "no-panel" fault makes a configured panel stop answering.
//
// The link is up while the panel is present, word 32 has its power bits 0,
// 1, 2 and 4 set and pairs 0..2 are RS-422 drivers and pair 3 an RS-422
// receiver; panel words read 0 otherwise.  The V/F counters run while the
// link is up and word 28 enables the analog acquisition (bit 19).
//
// V/F channel c: word 96 + c = (cycles & 0x3FF) << 22 | stamp of the last
// cycle (22 bits) at 2048 ticks per 34.5 us.  A channel of reading v has a
// period of 2048 x (1 + gnd + v) ticks, so the driver's reading (period
// less the GND period, / 2048) gives v back.  Synchro windings of an axis at
// angle a, reference s(t) = refamp x sin(2 pi ref t):
//   Sy12 = x, Sy13 = (x + sqrt3 y) / 2, Sy23 = (sqrt3 y - x) / 2,
//   x = A cos(a + 150 deg) s(t) / refamp, y = A sin(a + 150 deg) s(t) / refamp
// which is a synchro at a + 120 degrees with its windings taken in turn.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kx44model.h"
#include "vezsim/kx44_panel_sim.h"

constexpr double kTickHz = 2048.0 / 34.5e-6;
constexpr double kAcStep = 20e-6;     // integration step of AC channels
constexpr double kMaxGap = 0.2;       // longer idle gaps restart a converter
constexpr uint32_t kEncIndex = 1u << 13, kEncError = 1u << 14;

enum : uint32_t { W_GROUP0 = 16, W_ANALOG = 28, W_PANEL = 32, W_CODE = 33, W_PAR0 = 37, W_ENC_EL = 48,
                  W_ENC_AZ = 49, W_VF0 = 96 };

static double panel_time(const vezsimKx44Panel *p, int64_t now) { return (now - p->tOriginNs) * 1e-9; }

static bool link_up(const vezsimCardState *cs) {
  const vezsimKx44Panel *p = reinterpret_cast<const vezsimKx44Panel *>(cs->model);
  uint32_t group = cs->regs[W_GROUP0];
  return p->lPresent && !cs->faults.lNoPanel && (cs->regs[W_PANEL] & 0x17) == 0x17 && (group & 0xF7) == 0xF7 &&
         !(group & 8);
}

static bool vf_running(const vezsimCardState *cs) { return link_up(cs) && (cs->regs[W_ANALOG] & 0x80000); }

static double axis_angle(const vezsimKx44Axis *a, double t) { return a->fAngleDeg + a->fRateDps * (t - a->tSetSec); }

// Reading of channel c at panel time t.
static double channel_value(const vezsimKx44Panel *p, int c, double t) {
  int axis = c >= 12 && c <= 15 ? 0 : c >= 16 && c <= 19 ? 1 : -1;
  if (c == 8 || c == 9) return p->axis[c - 8].fTach;
  if (axis < 0) return p->fVolts[c];
  double s = std::sin(2 * M_PI * p->fRefHz * t);
  int k = c - (axis ? 16 : 12);
  if (k == 0) return p->fRefAmp * s;
  const vezsimKx44Axis *a = &p->axis[axis];
  double psi = (axis_angle(a, t) + 150.0) * M_PI / 180.0;
  double x = a->fAmplitude * std::cos(psi) * s, y = a->fAmplitude * std::sin(psi) * s;
  if (k == 1) return x;
  if (k == 2) return (x + std::sqrt(3.0) * y) / 2;
  return (std::sqrt(3.0) * y - x) / 2;
}

static bool is_ac(int c) { return c >= 12 && c <= 19; }

// Period in seconds of channel c at reading v.
static double period(const vezsimKx44Panel *p, double v) {
  double ticks = 2048.0 * (1.0 + p->fVolts[23] + v);
  return (ticks < 64 ? 64 : ticks) / kTickHz;
}

static void vf_advance(vezsimKx44Panel *p, int c, double t, bool running) {
  vezsimKx44Vf *f = &p->vf[c];
  if (!running || t <= f->tAccSec) {
    if (t > f->tAccSec) f->tAccSec = t;
    return;
  }
  if (t - f->tAccSec > kMaxGap) f->tAccSec = t - kMaxGap / 2;
  double step = is_ac(c) ? kAcStep : kMaxGap;
  while (f->tAccSec < t) {
    double h = t - f->tAccSec < step ? t - f->tAccSec : step;
    double per = period(p, c == 23 ? 0.0 : channel_value(p, c, f->tAccSec + h / 2));
    double before = f->fPhase, after = before + h / per;
    if (std::floor(after) > std::floor(before)) f->tEdgeSec = f->tAccSec + (std::floor(after) - before) * per;
    f->fPhase = after;
    f->tAccSec += h;
  }
  // Keep the phase small; only its last 10 bits are shown.
  if (f->fPhase > 1e9) f->fPhase -= std::floor(f->fPhase / 1024.0) * 1024.0;
}

static uint32_t vf_word(vezsimKx44Panel *p, int c) {
  const vezsimKx44Vf *f = &p->vf[c];
  uint64_t cycles = static_cast<uint64_t>(std::floor(f->fPhase));
  uint64_t stamp = static_cast<uint64_t>(std::llround(f->tEdgeSec * kTickHz));
  return static_cast<uint32_t>((cycles & 0x3FF) << 22 | (stamp & 0x3FFFFF));
}

static void sync_all(vezsimCardState *cs, int64_t now) {
  vezsimKx44Panel *p = vezsim_kx44_panel_of(cs);
  double t = panel_time(p, now);
  bool running = vf_running(cs);
  for (int c = 0; c < VEZSIM_KX44_VF; c++) vf_advance(p, c, t, running);
}

// A revision-1 panel's multiplexer: codes 12, 9, 13, 7 read channels 9, 12, 16, 23.
static int monitor_channel(const vezsimKx44Panel *p, uint32_t code) {
  if (p->iRev == 1) {
    switch (code) {
      case 12: return 9;
      case 9: return 12;
      case 13: return 16;
      case 7: return 23;
    }
  }
  return static_cast<int>(code);
}

uint32_t vezsim_kx44_adc(vezsimCardState *cs, int64_t now) {
  vezsimKx44Panel *p = vezsim_kx44_panel_of(cs);
  double v = p->fAdc;
  uint32_t w32 = cs->regs[W_PANEL];
  if (link_up(cs) && (w32 & 0x200000)) {
    int c = monitor_channel(p, (w32 >> 16) & 0x1F);
    v = c >= 24 ? 0.0 : channel_value(p, c, panel_time(p, now));
  }
  long code = 2048 + std::lround(v * 2047);
  return static_cast<uint32_t>(code < 0 ? 0 : code > 4095 ? 4095 : code);
}

static uint32_t encoder_word(vezsimCardState *cs, int axis, int64_t now) {
  vezsimKx44Panel *p = vezsim_kx44_panel_of(cs);
  vezsimKx44Axis *a = &p->axis[axis];
  if (a->iCounts <= 0 || a->iCycles <= 0) return 0;
  double turns = axis_angle(a, panel_time(p, now)) / 360.0;
  int64_t n = static_cast<int64_t>(std::floor(turns * a->iCounts * a->iCycles));
  auto cycle = [&](int64_t v) { return v >= 0 ? v / a->iCounts : -((-v + a->iCounts - 1) / a->iCounts); };
  uint32_t w = static_cast<uint32_t>(n) & 0x3F;
  if (cycle(n) != cycle(a->iEncLast)) w |= kEncIndex;
  if (a->lEncError) w |= kEncError;
  a->iEncLast = n;
  return w;
}

bool vezsim_kx44_forced(vezsimCardState *cs, uint32_t word, uint32_t *value) {
  const vezsimKx44Panel *p = vezsim_kx44_panel_of(cs);
  if (word >= 128 || !((p->lRaw[word / 32] >> (word % 32)) & 1)) return false;
  *value = p->iRaw[word];
  return true;
}

bool vezsim_kx44_is_panel_word(uint32_t word) {
  return (word >= W_PANEL && word <= W_PAR0 + 4) || word == W_ENC_EL || word == W_ENC_AZ || word >= W_VF0;
}

uint32_t vezsim_kx44_panel_read(vezsimCardState *cs, uint32_t word, int64_t now) {
  vezsimKx44Panel *p = vezsim_kx44_panel_of(cs);
  if (word == W_PANEL) return cs->regs[W_PANEL];
  if (!link_up(cs)) return 0;
  switch (word) {
    case W_CODE: {
      uint32_t clock = 0;
      if (p->iClockReads > 0) clock = (p->iCodeReads++ / p->iClockReads) & 1;
      return (p->iCode & 0x3F) | clock << 7 | (p->iJumpers & 3) << 8;
    }
    case W_CODE + 1: return p->iSerial + (p->lFlaky ? p->iPowerUps : 0);
    case W_CODE + 2: return p->iRev;
    case W_CODE + 3: return p->iRevNum;
    case W_ENC_EL: return encoder_word(cs, 1, now);
    case W_ENC_AZ: return encoder_word(cs, 0, now);
  }
  if (word >= W_PAR0 && word < W_PAR0 + 5) {
    uint32_t w = cs->regs[word];
    return (w & 0x100000) ? w & 0xFFFFF : p->iParIn[word - W_PAR0] & 0xFFFFF;
  }
  if (word >= W_VF0) {
    int c = static_cast<int>(word - W_VF0);
    vf_advance(p, c, panel_time(p, now), vf_running(cs));
    return vf_word(p, c);
  }
  return 0;
}

void vezsim_kx44_panel_sync(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now) {
  sync_all(cs, now);
  // Bit 4 is the last step of the power sequence: a new power-up.
  if (word == W_PANEL && (value & 0x10) && !(cs->regs[W_PANEL] & 0x10))
    vezsim_kx44_panel_of(cs)->iPowerUps++;
}

// --- The "panel" statement -----------------------------------------------------

static bool parse_num(const char *s, double *out) {
  char *end;
  errno = 0;
  double v = strtod(s, &end);
  if (errno || end == s || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

static bool parse_word(const char *s, uint32_t *out) {
  char *end;
  errno = 0;
  unsigned long long v = strtoull(s, &end, 0);
  if (errno || end == s || *end || v > 0xFFFFFFFFull || s[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

static bool reading_ok(double v) { return v >= -1 && v <= 1; }

// Settings of one axis ("az-..." or "el-..."; key is the part after the dash,
// empty for the angle itself).
static bool axis_key(vezsimKx44Panel *p, int axis, const char *key, const char *value, double t, FILE *err) {
  vezsimKx44Axis *a = &p->axis[axis];
  double v;
  uint32_t u;
  if (!strcmp(key, "counts") || !strcmp(key, "cycles") || !strcmp(key, "enc-error")) {
    if (!parse_word(value, &u) || (!strcmp(key, "counts") && u > 20480) || (!strcmp(key, "cycles") && u > 24)) {
      fprintf(err, "panel: bad value \"%s\" of %s\n", value, key);
      return false;
    }
    if (key[0] == 'c' && key[1] == 'o') a->iCounts = static_cast<int32_t>(u);
    else if (key[0] == 'c') a->iCycles = static_cast<int32_t>(u);
    else a->lEncError = u != 0;
    return true;
  }
  if (!parse_num(value, &v)) {
    fprintf(err, "panel: bad number \"%s\"\n", value);
    return false;
  }
  // Angle and rate changes start from where the axis is now.
  a->fAngleDeg = axis_angle(a, t);
  a->tSetSec = t;
  if (!*key) a->fAngleDeg = v;
  else if (!strcmp(key, "rate")) a->fRateDps = v;
  else if (!strcmp(key, "amp") && v >= 0 && v <= 1) a->fAmplitude = static_cast<float>(v);
  else if (!strcmp(key, "tach") && reading_ok(v)) a->fTach = static_cast<float>(v);
  else if (!strcmp(key, "drive") && std::isfinite(v)) a->fDriveDps = v;
  else if (!strcmp(key, "tach-fs") && std::isfinite(v) && v >= 0) a->fTachFullDps = v;
  else {
    fprintf(err, "panel: bad setting \"%s\" = \"%s\"\n", key, value);
    return false;
  }
  return true;
}

static void panel_defaults(vezsimCardState *cs, int64_t now) {
  vezsimKx44Panel *p = vezsim_kx44_panel_of(cs);
  memset(p, 0, sizeof *p);
  p->lPresent = 1;
  p->iCode = 4;
  p->iSerial = 4400 + static_cast<uint32_t>(cs->iUnit);
  p->iRev = 2;
  p->iRevNum = 1;
  p->tOriginNs = now;
  p->iClockReads = 4;
  p->fRefHz = 60;
  p->fRefAmp = 0.6f;
  for (vezsimKx44Axis &a : p->axis) a.fAmplitude = 0.6f;
  p->fVolts[20] = 0.54f;  // panel supply
  p->fVolts[21] = 0.42f;  // relay supply
}

bool vezsim_kx44_panel_config(vezsimCardState *cs, char **w, int n, FILE *err) {
  if (cs->iKind != VEZSIM_KX44) {
    fprintf(err, "panel: %s is not a KX-44\n", cs->sNode);
    return false;
  }
  vezsimKx44Panel *p = vezsim_kx44_panel_of(cs);
  int64_t now = vezsim_now_ns();
  if (!p->lPresent) panel_defaults(cs, now);
  sync_all(cs, now);
  double t = panel_time(p, now);
  static const char *const kConn[5] = {"j1", "j4", "j7", "j2", "j5"};
  for (int i = 0; i < n; i++) {
    char word[128];
    snprintf(word, sizeof word, "%s", w[i]);
    char *value = strchr(word, '=');
    if (!value) {
      fprintf(err, "panel: expected key=value, not \"%s\"\n", w[i]);
      return false;
    }
    *value++ = '\0';
    const char *key = word;
    uint32_t u;
    double v;
    int k = -1;
    if (!strncmp(key, "az", 2) && (key[2] == '\0' || key[2] == '-')) {
      if (!axis_key(p, 0, key[2] ? key + 3 : "", value, t, err)) return false;
      continue;
    }
    if (!strncmp(key, "el", 2) && (key[2] == '\0' || key[2] == '-')) {
      if (!axis_key(p, 1, key[2] ? key + 3 : "", value, t, err)) return false;
      continue;
    }
    for (int j = 0; j < 5; j++)
      if (!strcmp(key, kConn[j])) k = j;
    bool ok = true;
    if (k >= 0) {
      ok = parse_word(value, &u) && u <= 0xFFFFF;
      if (ok) p->iParIn[k] = u;
    } else if (!strncmp(key, "raw", 3)) {
      ok = parse_word(key + 3, &u) && u >= 1 && u < 128 && !(u >= 12 && u <= 14);
      uint32_t bit = 1u << (u % 32);
      if (ok && !strcmp(value, "off")) {
        p->lRaw[u / 32] &= ~bit;
      } else if (ok && (ok = parse_word(value, &p->iRaw[u]))) {
        p->lRaw[u / 32] |= bit;
      }
    } else if (!strcmp(key, "serial") || !strcmp(key, "rev") || !strcmp(key, "revnum") || !strcmp(key, "code") ||
               !strcmp(key, "jumpers") || !strcmp(key, "flaky")) {
      ok = parse_word(value, &u) && !(!strcmp(key, "code") && u > 0x3F) && !(!strcmp(key, "jumpers") && u > 3);
      if (!ok) {
      } else if (!strcmp(key, "serial")) {
        p->iSerial = u;
      } else if (!strcmp(key, "rev")) {
        p->iRev = u;
      } else if (!strcmp(key, "revnum")) {
        p->iRevNum = u;
      } else if (!strcmp(key, "code")) {
        p->iCode = u;
      } else if (!strcmp(key, "jumpers")) {
        p->iJumpers = u;
      } else {
        p->lFlaky = u != 0;
      }
    } else if (!parse_num(value, &v)) {
      ok = false;
    } else if (!strcmp(key, "clock")) {
      ok = v >= 0 && v <= 1e6;
      p->iClockReads = static_cast<uint32_t>(v);
    } else if (!strcmp(key, "ref")) {
      ok = v > 0 && v <= 10000;
      p->fRefHz = v;
    } else if (!strcmp(key, "refamp")) {
      ok = v >= 0 && v <= 1;
      p->fRefAmp = static_cast<float>(v);
    } else if (!strcmp(key, "adc")) {
      ok = reading_ok(v);
      p->fAdc = static_cast<float>(v);
    } else {
      int c = -1;
      if (!strncmp(key, "mux", 3) && key[3] >= '0' && key[3] <= '9' && !key[4]) {
        int m = key[3] - '0';
        c = m < 8 ? m : m + 2;
      } else if (!strcmp(key, "supply")) {
        c = 20;
      } else if (!strcmp(key, "relay")) {
        c = 21;
      } else if (!strcmp(key, "gnd")) {
        c = 23;
      } else if (!strncmp(key, "vf", 2) && parse_word(key + 2, &u) && u < VEZSIM_KX44_VF) {
        c = static_cast<int>(u);
      }
      // Channels of the axes are set through the axis; GND stays within +-0.5
      // so that every reading keeps a positive period.
      ok = c >= 0 && reading_ok(v) && !(c >= 8 && c <= 9) && !(c >= 12 && c <= 19) &&
           !(c == 23 && (v < -0.5 || v > 0.5));
      if (ok) p->fVolts[c] = static_cast<float>(v);
    }
    if (!ok) {
      fprintf(err, "panel: bad setting %s=%s\n", key, value);
      return false;
    }
  }
  return true;
}

int vezsim_kx44_panel(const char *node, int nwords, char **words, FILE *err) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs) {
    fprintf(err, "%s: no such card in the simulation\n", node);
    return 1;
  }
  vezsim_card_enter(cs);
  bool ok = vezsim_kx44_panel_config(cs, words, nwords, err);
  vezsim_wake(&cs->cond);
  vezsim_card_leave(cs);
  return ok ? 0 : 1;
}

int vezsim_kx44_panel_line(const char *node, const char *settings, FILE *err) {
  char line[1024];
  if (snprintf(line, sizeof line, "%s", settings) >= static_cast<int>(sizeof line)) {
    fprintf(err, "%s: panel settings too long\n", node);
    return 1;
  }
  char *words[64];
  int n = 0;
  char *save = nullptr;
  for (char *w = strtok_r(line, " \t", &save); w && n < 64; w = strtok_r(nullptr, " \t", &save)) words[n++] = w;
  return vezsim_kx44_panel(node, n, words, err);
}

// The output code is the driver's: code = round(-value x 8192) - 218, where
// value is the fraction of 10 V asked for; the terminal voltage is
// -value x 10 V, so a positive code gives a positive voltage.
void vezsim_kx44_drive(vezsimCardState *cs, int channel, uint32_t code, int64_t now) {
  vezsimKx44Panel *p = vezsim_kx44_panel_of(cs);
  if (!p->lPresent || channel < 0 || channel > 1) return;
  vezsimKx44Axis *a = &p->axis[channel];
  if (a->fDriveDps == 0) return;
  sync_all(cs, now);  // the converters integrate the old motion up to now
  const double t = panel_time(p, now);
  // The shaft goes on from where it is: the angle stays unwrapped, as the
  // encoder's count (iEncLast) is, so a drive change near 0/360 neither
  // jumps the count by a turn nor makes an index pulse.
  a->fAngleDeg = axis_angle(a, t);
  a->tSetSec = t;
  const int32_t signedCode = static_cast<int32_t>(code << 18) >> 18;  // 14-bit two's complement
  const double volts = (signedCode + 218) / 8192.0 * 10.0;
  a->fRateDps = a->fDriveDps * volts / 10.0;
  if (a->fTachFullDps > 0) {
    double r = a->fRateDps / a->fTachFullDps;
    a->fTach = static_cast<float>(r > 1 ? 1 : r < -1 ? -1 : r);
  }
}
