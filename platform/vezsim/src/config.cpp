// vezsim configuration: parsing a configuration file and building the
// simulator directory from it.
//
// Format: one statement a line, words separated by blanks, '#' starts a
// comment.  Numbers may be decimal or 0x-hexadecimal; rates are in Hz.
//
//   card <kind> <unit> [serial=N] [rev=N] [revnum=N] [firmware=N] [iface=N] [name=TEXT]
//        kind kx44 (units 0..3), zel8tx (0..1) or zel8rx (0..1).  rev is the
//        revision letter index (1 = A; a ZEL8/Rx above 2 is the newer card),
//        firmware the code version, iface the interface kind word.
//   clock <node> <timer> [source=internal|trigger|ioshare] [hz=F] [start=N] [drift=PPM]
//        timer 0..2 of the card <node> ("kx44-0"): rate of one clock source
//        (internal by default), the counter's start value, a rate error.
//   clock <node> sy [hz=F] [start=N] [drift=PPM]     the ZEL8/Rx SY counter
//   dma [granule=BYTES] [rate=BYTES_PER_S]           every ZEL8/Rx card (default 64 bytes,
//                                                    1.2 GB/s: room for all a card can produce)
//   trigger [prf=HZ] [ioshare=HZ]                    rates of timer sources 1 and 2
//   lcd [rate=BYTES_PER_S]                           display drain rate
//   fifo [size=BYTES] [tty=BYTES] [timeout=MS]       word FIFO, TTY ring, I/O time-out
//   version TEXT...                                  the driver's version line
//   fault <node> <fault>[=VALUE] | <fault> VALUE     fault injection, see below
//   panel <node> key=value ...                       a KX-44's connector panel (kx44_panel.cpp)
//   ifd <node> [serial=N] [rev=N] [revnum=N] [code=N] [chassis=C] [fpga=C] [link=A,B,C]
//       [biterrors=N] [pll=locked|unlocked] [uplink=up|down] [stuck-busy=0|1] [cmdrate=PER_S]
//                                                    the receiver's IF digitizer
//   burst <node> [mhz=F] [afc=HZ] [start=US] [len=US] [dbfs=D]
//                                                    a shaped burst sample following the AFC DAC
//                                                    word (zel8rx_diag_inspect.h)
//   tx <node> [lock=0|1] [level=N]                   ZEL8/Tx: the synthesizer locks when
//                                                    programmed; level devices' position at power-up
//
// The receiver's pulse engine and scenario (every ZEL8/Rx card configured so far):
//   scenario [seed=N] [lambda=M] [tick=US] [burst=DBFS]
//        seed of the random tables, radar wavelength, longest time step of
//        the correlated signal tables (1000 us; a target's table steps by
//        1/(64 sigma_f) when that is shorter), power of the transmitted
//        pulse in the burst sample
//   noise [power=DBFS] [ch0=DBFS] [ch1=DBFS]         noise per sample and channel
//   target range=KM power=DBFS [extent=KM] [velocity=MS] [width=MS] [trip=N]
//          [zdr=DB] [phidp=DEG] [rhohv=R]            a target (up to 16 with clutter)
//   clutter range=KM power=DBFS [extent=KM] [width=MS]   zero velocity, width 0.25 by default
//   txphase fixed [deg=D] | random [bits=N] | codes D,D,...   transmitter phase model
//   rangemask [start=CLOCK] [spacing=CLOCKS] [bins=N] [words=1|2] [burst=0|1]
//        the range bins taken per pulse (SY clocks) until a range mask is loaded
//   acq [pulses=N] [ring=WORD]                        pulse counter and data ring
//        position after a clear, to reach their wraps quickly
// Power is in dB against the card's full scale (a sample of magnitude 2^31).
//
// Faults: mirror-high=MASK, mirror-low=MASK (stuck bits of the bus mirror
// register), ram-bits=MASK, lcd-stuck, no-downlink, no-panel, link-errors=N,
// dma-fail, bank-overrun, no-trigger, ribbon=NODE, dma-stall=MS (the next
// DMA transfer of a ZEL8/Rx card ends MS milliseconds late, as a bus master
// held off the bus would; the card's acquisition goes on meanwhile), and
// clear (all off).  Two events act once: reset (the card reset, as a
// program writing 185 to word 0 does) and stop (a ZEL8/Rx pulse engine
// stops where it is, silently, until the driver sets it up again).
// ribbon=NODE breaks the ribbon between this card and its backplane
// neighbour NODE (ribbon.cpp); a NODE that is not a neighbour breaks nothing.
// `vezsim inject <node> <fault> [value]` applies the same names to a running
// simulation.
//
// Example:
//   card kx44 0 serial=4401 firmware=29
//   card zel8rx 0 rev=3 firmware=6
//   clock kx44-0 0 hz=1e6 start=0xFFF00
//   fault kx44-0 mirror-high=0x10
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kx44model.h"
#include "ribbon.h"
#include "rxmodel.h"
#include "zel8rx_ifd_sim.h"
#include "zel8rx_diag_sim.h"
#include "zel8tx_sim.h"

static const char *const kDefaultVersion = "TALVOR VEZ kernel module V4.3";

struct parseCtx {
  FILE *err;
  const char *file;
  int line;
};

static bool parse_u32(const char *s, uint32_t *out) {
  char *end;
  errno = 0;
  unsigned long long v = strtoull(s, &end, 0);
  if (errno || end == s || *end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// A finite number: NaN and the infinities are refused here, so that every
// range check after it compares a real value (a NaN passes every "<" test
// and would reach an integer conversion).
static bool parse_f(const char *s, double *out) {
  char *end;
  errno = 0;
  double v = strtod(s, &end);
  if (errno || end == s || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "key=value" -> key (copied, so the word itself stays whole: statements
// that apply to every receiver card read the same words once per card),
// value (null without '=').
struct keyValue {
  char key[32];
  const char *value;
};
static keyValue split_kv(const char *word) {
  keyValue kv{};
  const char *eq = strchr(word, '=');
  size_t len = eq ? static_cast<size_t>(eq - word) : strlen(word);
  snprintf(kv.key, sizeof kv.key, "%.*s", static_cast<int>(len < sizeof kv.key ? len : sizeof kv.key - 1), word);
  kv.value = eq ? eq + 1 : nullptr;
  return kv;
}

static bool bad(const parseCtx *p, const char *what, const char *word) {
  fprintf(p->err, "%s:%d: %s \"%s\"\n", p->file, p->line, what, word ? word : "");
  return false;
}

bool vezsim_apply_fault(vezsimCardState *cs, const char *name, const char *value, FILE *err) {
  vezsimFaults *f = &cs->faults;
  uint32_t v = 1;
  static const char *const kFlags[] = {"lcd-stuck", "no-downlink", "no-panel", "dma-fail",
                                       "bank-overrun", "no-trigger"};
  int32_t *flags[] = {&f->lLcdStuck, &f->lNoDownlink, &f->lNoPanel, &f->lDmaFail,
                      &f->lBankOverrun, &f->lNoTrigger};
  if (int mine = vezsim_rx_diag_fault(cs, name, value, err)) return mine > 0;
  if (strcmp(name, "clear") == 0) {
    *f = vezsimFaults{};
    return true;
  }
  // Events rather than lasting faults: the card reset as another program's
  // reset (185 to word 0) does it, and a ZEL8/Rx pulse engine that stops
  // (no pulse follows, no status bit says why) until it is set up again.
  if (strcmp(name, "reset") == 0 || strcmp(name, "stop") == 0) {
    if (name[0] == 'r') vezsim_card_reset(cs);
    if (cs->iKind == VEZSIM_ZEL8RX) {
      vezsim_rx_engine_reset(cs);
      if (name[0] == 'r') vezsim_rx_capture_reset(cs);
    }
    return true;
  }
  if (strcmp(name, "ribbon") == 0) {
    if (!value || strlen(value) >= sizeof f->sRibbon) {
      fprintf(err, "fault ribbon needs a node name\n");
      return false;
    }
    snprintf(f->sRibbon, sizeof f->sRibbon, "%s", value);
    return true;
  }
  if (value && !parse_u32(value, &v)) {
    fprintf(err, "fault %s: bad value \"%s\"\n", name, value);
    return false;
  }
  for (size_t k = 0; k < sizeof kFlags / sizeof kFlags[0]; k++)
    if (strcmp(name, kFlags[k]) == 0) {
      *flags[k] = v != 0;
      return true;
    }
  if (strcmp(name, "mirror-high") == 0) f->iMirrorHigh = v;
  else if (strcmp(name, "mirror-low") == 0) f->iMirrorLow = v;
  else if (strcmp(name, "ram-bits") == 0) f->iRamBits = v;
  else if (strcmp(name, "link-errors") == 0) f->iLinkErrors = static_cast<int32_t>(v);
  else if (strcmp(name, "dma-stall") == 0) {
    // Beyond the driver's 5 s wait a stall is a DMA failure, which dma-fail covers.
    if (!value || v > 4000) {
      fprintf(err, "fault dma-stall needs a delay of 1 to 4000 ms\n");
      return false;
    }
    f->iDmaStallMs = v;
  }
  else {
    fprintf(err, "unknown fault \"%s\" (the faults: clear, reset, stop, ribbon=NODE, lcd-stuck, no-downlink, no-panel, "
                 "dma-fail, bank-overrun, no-trigger, mirror-high=MASK, mirror-low=MASK, ram-bits=MASK, link-errors=N, "
                 "dma-stall=MS%s)\n",
            name, cs->iKind == VEZSIM_ZEL8RX ? ", ifd-diag-switch, bit-errors=N" : "");
    return false;
  }
  return true;
}

// --- The parsed configuration ------------------------------------------------

struct simPlan {
  vezsimCardState *card[VEZSIM_MAX_CARDS];
  int nCards;
  uint32_t fifoBytes = 32768, ttyBytes = 8192;
  int timeoutMs = 1000;
  char version[80];
};

static vezsimCardState *plan_card(simPlan *plan, const char *node) {
  for (int i = 0; i < plan->nCards; i++)
    if (strcmp(plan->card[i]->sNode, node) == 0) return plan->card[i];
  return nullptr;
}

static bool st_card(simPlan *plan, char **w, int n, const parseCtx *p) {
  if (n < 3) return bad(p, "card needs a kind and a unit", w[0]);
  int kind = strcmp(w[1], "kx44") == 0 ? VEZSIM_KX44 : strcmp(w[1], "zel8tx") == 0 ? VEZSIM_ZEL8TX
           : strcmp(w[1], "zel8rx") == 0 ? VEZSIM_ZEL8RX : 0;
  if (!kind) return bad(p, "unknown card kind", w[1]);
  uint32_t unit;
  if (!parse_u32(w[2], &unit) || unit > (kind == VEZSIM_KX44 ? 3u : 1u)) return bad(p, "bad unit", w[2]);
  if (plan->nCards >= VEZSIM_MAX_CARDS) return bad(p, "too many cards", w[1]);
  auto *cs = static_cast<vezsimCardState *>(calloc(1, sizeof(vezsimCardState)));
  if (!cs) return bad(p, "out of memory", w[1]);
  vezsim_card_defaults(cs, kind, static_cast<int>(unit));
  if (plan_card(plan, cs->sNode)) {
    free(cs);
    return bad(p, "card given twice", w[1]);
  }
  plan->card[plan->nCards++] = cs;
  for (int i = 3; i < n; i++) {
    const keyValue kv = split_kv(w[i]);
    const char *key = kv.key, *value = kv.value;
    uint32_t v = 0;
    if (!value) return bad(p, "expected key=value", key);
    if (strcmp(key, "name") == 0) {
      snprintf(cs->info.sName, sizeof cs->info.sName, "%s", value);
      continue;
    }
    if (!parse_u32(value, &v)) return bad(p, "bad number", value);
    if (strcmp(key, "serial") == 0) cs->info.iSerial = v;
    else if (strcmp(key, "rev") == 0) cs->info.iRevIndex = v;
    else if (strcmp(key, "revnum") == 0) cs->info.iRevNumber = v;
    else if (strcmp(key, "firmware") == 0) cs->info.iCodeVersion = v;
    else if (strcmp(key, "iface") == 0) cs->info.iInterface = v;
    else return bad(p, "unknown card setting", key);
  }
  // The older receiver has half the memory.
  if (kind == VEZSIM_ZEL8RX && cs->info.iRevIndex <= 2) cs->iMemWords = 0x80000;
  return true;
}

static bool st_clock(simPlan *plan, char **w, int n, const parseCtx *p) {
  if (n < 3) return bad(p, "clock needs a node and a timer", w[0]);
  vezsimCardState *cs = plan_card(plan, w[1]);
  if (!cs) return bad(p, "clock of a card not configured", w[1]);
  bool sy = strcmp(w[2], "sy") == 0;
  uint32_t timer = 0;
  if (sy ? cs->iKind != VEZSIM_ZEL8RX : (!parse_u32(w[2], &timer) || timer > 2))
    return bad(p, "bad timer", w[2]);
  int source = 0;
  double hz = -1, start = 0, drift = 0;
  bool haveStart = false;
  for (int i = 3; i < n; i++) {
    const keyValue kv = split_kv(w[i]);
    const char *key = kv.key, *value = kv.value;
    if (!value) return bad(p, "expected key=value", key);
    if (strcmp(key, "source") == 0) {
      source = strcmp(value, "internal") == 0 ? 0 : strcmp(value, "trigger") == 0 ? 1
             : strcmp(value, "ioshare") == 0 ? 2 : -1;
      if (source < 0 || sy) return bad(p, "bad clock source", value);
    } else if (strcmp(key, "hz") == 0) {
      if (!parse_f(value, &hz) || hz < 0) return bad(p, "bad rate", value);
    } else if (strcmp(key, "start") == 0) {
      uint32_t v;
      if (!parse_u32(value, &v)) return bad(p, "bad start value", value);
      start = v;
      haveStart = true;
    } else if (strcmp(key, "drift") == 0) {
      if (!parse_f(value, &drift)) return bad(p, "bad drift", value);
    } else {
      return bad(p, "unknown clock setting", key);
    }
  }
  double factor = 1 + drift * 1e-6;
  if (sy) {
    if (hz >= 0) cs->fSyHz = hz;
    cs->fSyHz *= factor;
    if (haveStart) cs->fSyBase = start;
  } else {
    vezsimChannel *ch = &cs->chan[timer];
    if (hz >= 0) ch->fRateHz[source] = hz;
    ch->fRateHz[source] *= factor;
    if (haveStart) ch->fBase = static_cast<uint32_t>(start) & ch->iMask;
  }
  return true;
}

static bool st_settings(simPlan *plan, char **w, int n, const parseCtx *p) {
  for (int i = 1; i < n; i++) {
    const keyValue kv = split_kv(w[i]);
    const char *key = kv.key, *value = kv.value;
    double v;
    if (!value || !parse_f(value, &v) || v < 0) return bad(p, "expected key=number", key);
    bool ok = true;
    // Ranges are checked on the double; only values inside them become integers.
    if (strcmp(w[0], "dma") == 0 && strcmp(key, "granule") == 0) {
      if (v < 4 || v > 0x20000) return bad(p, "granule must be a power of two", value);
      uint32_t g = static_cast<uint32_t>(v);
      if (g != v || (g & (g - 1))) return bad(p, "granule must be a power of two", value);
      for (int c = 0; c < plan->nCards; c++) plan->card[c]->iDmaGranule = g;
    } else if (strcmp(w[0], "dma") == 0 && strcmp(key, "rate") == 0) {
      for (int c = 0; c < plan->nCards; c++) plan->card[c]->fDmaBytesPerSec = v;
    } else if (strcmp(w[0], "trigger") == 0 && (strcmp(key, "prf") == 0 || strcmp(key, "ioshare") == 0)) {
      int src = key[0] == 'p' ? 1 : 2;
      for (int c = 0; c < plan->nCards; c++) {
        if (src == 1) plan->card[c]->fTriggerHz = v;
        else plan->card[c]->fIoShareHz = v;
        for (vezsimChannel &ch : plan->card[c]->chan) ch.fRateHz[src] = v;
      }
    } else if (strcmp(w[0], "lcd") == 0 && strcmp(key, "rate") == 0) {
      for (int c = 0; c < plan->nCards; c++) plan->card[c]->lcd.fBytesPerSec = v;
    } else if (strcmp(w[0], "fifo") == 0 && strcmp(key, "size") == 0) {
      ok = v >= 2 && v <= VEZSIM_FIFO_DATA / 4;
      if (ok) plan->fifoBytes = static_cast<uint32_t>(v);
    } else if (strcmp(w[0], "fifo") == 0 && strcmp(key, "tty") == 0) {
      ok = v >= 1 && v <= VEZSIM_FIFO_DATA / 2;
      if (ok) plan->ttyBytes = static_cast<uint32_t>(v);
    } else if (strcmp(w[0], "fifo") == 0 && strcmp(key, "timeout") == 0) {
      ok = v >= 1 && v <= 60000;
      if (ok) plan->timeoutMs = static_cast<int>(v);
    } else {
      return bad(p, "unknown setting", key);
    }
    if (!ok) return bad(p, "value out of range", value);
  }
  return true;
}

static bool st_fault(simPlan *plan, char **w, int n, const parseCtx *p) {
  if (n < 3 || n > 4) return bad(p, "fault needs a node and a fault", w[0]);
  vezsimCardState *cs = plan_card(plan, w[1]);
  if (!cs) return bad(p, "fault of a card not configured", w[1]);
  const keyValue kv = split_kv(w[2]);
  const char *key = kv.key, *value = kv.value;
  if (n == 4) value = w[3];
  if (!vezsim_apply_fault(cs, key, value, p->err)) return bad(p, "bad fault", key);
  return true;
}

static bool st_scenario(simPlan *plan, char **w, int n, const parseCtx *p);

// Whole configuration into plan; false after the first error.
static bool parse_config(const char *path, simPlan *plan, FILE *err) {
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(err, "%s: %s\n", path, strerror(errno));
    return false;
  }
  snprintf(plan->version, sizeof plan->version, "%s", kDefaultVersion);
  parseCtx p{err, path, 0};
  char line[1024];
  bool ok = true;
  while (ok && fgets(line, sizeof line, f)) {
    p.line++;
    if (!strchr(line, '\n') && !feof(f)) {
      ok = bad(&p, "line too long", "");
      break;
    }
    char *hash = strchr(line, '#');
    if (hash) *hash = '\0';
    char *w[16];
    int n = 0;
    for (char *save, *t = strtok_r(line, " \t\r\n", &save); t; t = strtok_r(nullptr, " \t\r\n", &save)) {
      if (n == 16) {
        ok = bad(&p, "too many words", t);
        break;
      }
      w[n++] = t;
    }
    if (!ok || n == 0) continue;
    if (strcmp(w[0], "card") == 0) ok = st_card(plan, w, n, &p);
    else if (strcmp(w[0], "clock") == 0) ok = st_clock(plan, w, n, &p);
    else if (strcmp(w[0], "fault") == 0) ok = st_fault(plan, w, n, &p);
    else if (strcmp(w[0], "ifd") == 0) {  // ifd <node> key=value ... (zel8rx_ifd_sim.cpp)
      vezsimCardState *cs = n > 1 ? plan_card(plan, w[1]) : nullptr;
      ok = cs ? vezsim_rx_ifd_config(cs, w + 2, n - 2, err) : bad(&p, "ifd of a card not configured", n > 1 ? w[1] : "");
    }
    else if (strcmp(w[0], "burst") == 0) {  // burst <node> key=value ... (zel8rx_burst_sim.cpp)
      vezsimCardState *cs = n > 1 ? plan_card(plan, w[1]) : nullptr;
      ok = cs ? vezsim_rx_burst_config(cs, w + 2, n - 2, err) : bad(&p, "burst of a card not configured", n > 1 ? w[1] : "");
    }
    else if (strcmp(w[0], "panel") == 0) {  // panel <node> key=value ... (kx44_panel.cpp)
      vezsimCardState *cs = n > 1 ? plan_card(plan, w[1]) : nullptr;
      ok = cs ? vezsim_kx44_panel_config(cs, w + 2, n - 2, err) : bad(&p, "panel of a card not configured", n > 1 ? w[1] : "");
    }
    else if (strcmp(w[0], "tx") == 0) {  // tx <node> key=value ... (zel8tx.cpp)
      vezsimCardState *cs = n > 1 ? plan_card(plan, w[1]) : nullptr;
      ok = cs ? vezsim_tx_config(cs, w + 2, n - 2, err) : bad(&p, "tx of a card not configured", n > 1 ? w[1] : "");
    }
    else if (strcmp(w[0], "dma") == 0 || strcmp(w[0], "trigger") == 0 || strcmp(w[0], "lcd") == 0 ||
             strcmp(w[0], "fifo") == 0) ok = st_settings(plan, w, n, &p);
    else if (strcmp(w[0], "scenario") == 0 || strcmp(w[0], "noise") == 0 || strcmp(w[0], "target") == 0 ||
             strcmp(w[0], "clutter") == 0 || strcmp(w[0], "txphase") == 0 || strcmp(w[0], "rangemask") == 0 ||
             strcmp(w[0], "acq") == 0) ok = st_scenario(plan, w, n, &p);
    else if (strcmp(w[0], "version") == 0) {
      plan->version[0] = '\0';
      for (int i = 1; i < n; i++) {
        size_t len = strlen(plan->version);
        snprintf(plan->version + len, sizeof plan->version - len, "%s%s", i > 1 ? " " : "", w[i]);
      }
    } else ok = bad(&p, "unknown statement", w[0]);
  }
  fclose(f);
  return ok;
}

// --- The receiver's scenario statements ----------------------------------------

static bool each_rx(simPlan *plan, const parseCtx *p, const char *what) {
  for (int i = 0; i < plan->nCards; i++)
    if (plan->card[i]->iKind == VEZSIM_ZEL8RX) return true;
  return bad(p, "no ZEL8/Rx card configured before", what);
}

// Parses key=number pairs of w[first..n) into the named slots; false on an
// unknown key or a bad number.
// A key with lo < hi takes only values in [lo, hi]: every value that later
// becomes a float or an integer (a target's bins, the table steps) is
// bounded here, so that no conversion meets a value it cannot hold.
struct numKey {
  const char *key;
  double *out;
  double lo = 0, hi = 0;
};
static bool parse_keys(char **w, int first, int n, numKey *keys, int nkeys, const parseCtx *p) {
  for (int i = first; i < n; i++) {
    const keyValue kv = split_kv(w[i]);
    const char *key = kv.key, *value = kv.value;
    if (!value) return bad(p, "expected key=value", key);
    int k = 0;
    while (k < nkeys && strcmp(keys[k].key, key) != 0) k++;
    if (k == nkeys) return bad(p, "unknown setting", key);
    if (!parse_f(value, keys[k].out)) return bad(p, "bad number", value);
    const double v = *keys[k].out;
    if (keys[k].lo < keys[k].hi && (v < keys[k].lo || v > keys[k].hi)) {
      fprintf(p->err, "%s:%d: %s=%s out of range (%g to %g)\n", p->file, p->line, key, value, keys[k].lo,
              keys[k].hi);
      return false;
    }
  }
  return true;
}

// Bounds of the scenario's figures: far beyond any radar's, well inside
// what their floats and the bins' SY clock counts hold.
constexpr double MAX_DB = 200;          // powers, dBFS (a sample of 2^31 x 10^10 still fits a float)
constexpr double MAX_RANGE_KM = 10000;  // ranges and extents
constexpr double MAX_SPEED = 1000;      // velocities and widths, m/s

static bool st_scenario(simPlan *plan, char **w, int n, const parseCtx *p) {
  if (!each_rx(plan, p, w[0])) return false;
  for (int c = 0; c < plan->nCards; c++) {
    vezsimCardState *cs = plan->card[c];
    if (cs->iKind != VEZSIM_ZEL8RX) continue;
    vezsimRxModel *m = vezsim_rx_model(cs);
    vezsimRxScenario &s = m->scen;
    if (strcmp(w[0], "scenario") == 0) {
      double seed = s.iSeed, lambda = s.fLambdaM, tick = s.fTickUs, burst = s.fBurstDbfs;
      numKey k[] = {{"seed", &seed, 0, 4294967295.0}, {"lambda", &lambda, 1e-4, 100}, {"tick", &tick, 1e-3, 1e7},
                    {"burst", &burst, -MAX_DB, MAX_DB}};
      if (!parse_keys(w, 1, n, k, 4, p)) return false;
      if (lambda <= 0 || tick <= 0 || seed < 0 || seed > 4294967295.0) return bad(p, "value out of range", w[0]);
      s.iSeed = static_cast<uint32_t>(seed);
      s.fLambdaM = lambda;
      s.fTickUs = tick;
      s.fBurstDbfs = static_cast<float>(burst);
    } else if (strcmp(w[0], "noise") == 0) {
      // power= sets both channels; ch0= and ch1= override it, in any order.
      double both = NAN, c0 = NAN, c1 = NAN;
      numKey k[] = {{"power", &both, -MAX_DB, MAX_DB}, {"ch0", &c0, -MAX_DB, MAX_DB}, {"ch1", &c1, -MAX_DB, MAX_DB}};
      if (!parse_keys(w, 1, n, k, 3, p)) return false;
      if (!std::isnan(both)) s.fNoiseDbfs[0] = s.fNoiseDbfs[1] = static_cast<float>(both);
      if (!std::isnan(c0)) s.fNoiseDbfs[0] = static_cast<float>(c0);
      if (!std::isnan(c1)) s.fNoiseDbfs[1] = static_cast<float>(c1);
    } else if (strcmp(w[0], "target") == 0 || strcmp(w[0], "clutter") == 0) {
      bool clutter = w[0][0] == 'c';
      if (s.nTargets >= VEZSIM_RX_TARGETS) return bad(p, "too many targets", w[0]);
      double range = NAN, power = NAN, extent = 0, vel = 0, width = clutter ? 0.25 : 0, trip = 1, zdr = 0, phidp = 0,
             rhohv = 1;
      numKey kt[] = {{"range", &range, 0, MAX_RANGE_KM},  {"power", &power, -MAX_DB, MAX_DB},
                     {"extent", &extent, 0, MAX_RANGE_KM}, {"width", &width, 0, MAX_SPEED},
                     {"velocity", &vel, -MAX_SPEED, MAX_SPEED}, {"trip", &trip, 1, 8},
                     {"zdr", &zdr, -100, 100}, {"phidp", &phidp, -3600, 3600}, {"rhohv", &rhohv, 0, 1}};
      if (!parse_keys(w, 1, n, kt, clutter ? 4 : 9, p)) return false;
      if (std::isnan(range) || std::isnan(power)) return bad(p, "a target needs range= and power=", w[0]);
      if (extent < 0 || width < 0 || trip < 1 || trip > 8 || rhohv < 0 || rhohv > 1)
        return bad(p, "value out of range", w[0]);
      vezsimRxTarget &t = s.target[s.nTargets++];
      t = vezsimRxTarget{range, extent, static_cast<float>(power), static_cast<float>(vel), static_cast<float>(width),
                         static_cast<float>(zdr), static_cast<float>(phidp), static_cast<float>(rhohv),
                         static_cast<int32_t>(trip), clutter ? 1 : 0, 0};
    } else if (strcmp(w[0], "txphase") == 0) {
      if (n < 2) return bad(p, "txphase needs fixed, random or codes", w[0]);
      if (strcmp(w[1], "fixed") == 0) {
        double deg = 0;
        numKey k[] = {{"deg", &deg}};
        if (!parse_keys(w, 2, n, k, 1, p)) return false;
        s.iTxModel = VEZSIM_TX_FIXED;
        s.iTxFixed = static_cast<uint16_t>(std::lround(std::fmod(deg, 360.0) / 360.0 * 65536.0) & 0xFFFF);
      } else if (strcmp(w[1], "random") == 0) {
        double bits = 8;
        numKey k[] = {{"bits", &bits}};
        if (!parse_keys(w, 2, n, k, 1, p)) return false;
        if (bits < 1 || bits > 16) return bad(p, "bits must be 1..16", w[1]);
        s.iTxModel = VEZSIM_TX_RANDOM;
        s.iTxBits = static_cast<int32_t>(bits);
      } else if (strcmp(w[1], "codes") == 0 && n == 3) {
        s.iTxModel = VEZSIM_TX_CODES;
        s.nTxCodes = 0;
        char *save = nullptr;
        char list[1024];
        snprintf(list, sizeof list, "%s", w[2]);
        for (char *t = strtok_r(list, ",", &save); t; t = strtok_r(nullptr, ",", &save)) {
          double deg;
          if (!parse_f(t, &deg)) return bad(p, "bad code", t);
          if (s.nTxCodes >= VEZSIM_RX_CODES) return bad(p, "too many codes", t);
          s.iTxCode[s.nTxCodes++] = static_cast<uint16_t>(std::lround(std::fmod(deg, 360.0) / 360.0 * 65536.0) & 0xFFFF);
        }
        if (!s.nTxCodes) return bad(p, "empty code list", w[2]);
      } else {
        return bad(p, "txphase needs fixed, random or codes D,D,...", w[1]);
      }
    } else if (strcmp(w[0], "rangemask") == 0) {
      double start = 60, spacing = 60, bins = 1000, words = m->range.iWordsPerBin, burst = 1;
      numKey k[] = {{"start", &start}, {"spacing", &spacing}, {"bins", &bins}, {"words", &words}, {"burst", &burst}};
      if (!parse_keys(w, 1, n, k, 5, p)) return false;
      const double nb = std::floor(bins) + (burst != 0 ? 1 : 0);
      if (bins < 0 || nb > VEZSIM_RX_MAX_BINS || spacing < 1 || start < (burst != 0 ? 1 : 0) || (words != 1 && words != 2) ||
          start + spacing * bins > 0x7FFFF)
        return bad(p, "range bins out of range", w[0]);
      vezsimRxRangeList &r = m->range;
      r.iCount = 0;
      if (burst != 0) r.iClock[r.iCount++] = 0;
      for (int j = 0; j < static_cast<int>(bins); j++)
        r.iClock[r.iCount++] = static_cast<uint32_t>(start + spacing * j);
      r.iWordsPerBin = static_cast<int32_t>(words);
      r.iGeneration++;
    } else if (strcmp(w[0], "acq") == 0) {
      double pulses = 0, ring = 0;
      numKey k[] = {{"pulses", &pulses}, {"ring", &ring}};
      if (!parse_keys(w, 1, n, k, 2, p)) return false;
      if (pulses < 0 || pulses > 0xFFFF || ring < 0 || ring >= 0x70000) return bad(p, "value out of range", w[0]);
      m->engine.iCounterStart = static_cast<uint32_t>(pulses);
      m->engine.iRingStart = static_cast<uint32_t>(ring);
      m->engine.iCounter = m->engine.iCounterStart;
      m->engine.iRingPos = m->engine.iRingStart;
    }
    s.iGeneration++;
  }
  return true;
}

// --- Building and removing the directory ---------------------------------------

// Creates a file of the given size, its space taken on the disk (the card
// files are mapped shared by every program of the simulation), and maps it,
// or just creates it.
static void *create_file(const char *name, size_t bytes, bool map, FILE *err) {
  char path[512];
  if (!vezsim_file(name, path, sizeof path)) {
    fprintf(err, "path too long: %s\n", name);
    return nullptr;
  }
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int rc = fd < 0 ? errno : vezsim_take_space(fd, bytes);
  if (rc != 0) {
    fprintf(err, "%s: %s\n", path, strerror(rc));
    if (fd >= 0) close(fd);
    return nullptr;
  }
  void *p = reinterpret_cast<void *>(1);
  if (map) {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      fprintf(err, "%s: %s\n", path, strerror(errno));
      p = nullptr;
    }
  }
  close(fd);
  return p;
}

static bool write_text(const char *name, const char *text, FILE *err) {
  char path[512];
  if (!vezsim_file(name, path, sizeof path)) {
    fprintf(err, "path too long: %s\n", name);
    return false;
  }
  FILE *f = fopen(path, "w");
  bool ok = f && fprintf(f, "%s\n", text) >= 0;
  int rc = ok ? 0 : errno;
  if (f && fclose(f) != 0 && ok) {
    ok = false;
    rc = errno;
  }
  if (!ok) {
    fprintf(err, "%s: cannot write: %s\n", path, strerror(rc));
    return false;
  }
  return true;
}

int vezsim_destroy(FILE *err) {
  char dir[512], dev[600], path[1200];
  if (!vezsim_dir(dir, sizeof dir)) {
    fprintf(err, "simulator directory name too long\n");
    return 1;
  }
  snprintf(dev, sizeof dev, "%sdev", dir);
  if (DIR *d = opendir(dev)) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      snprintf(path, sizeof path, "%s/%s", dev, e->d_name);
      unlink(path);
    }
    closedir(d);
    rmdir(dev);
  }
  for (const char *name : {"vezsim.state", "vezsim.state.new", "fifo.state", "ribbon.state", "orda.state", "version"}) {
    snprintf(path, sizeof path, "%s%s", dir, name);
    unlink(path);
  }
  return 0;
}

static bool build(const simPlan *plan, FILE *err) {
  char dir[512], devDir[520], name[64];
  if (!vezsim_dir(dir, sizeof dir)) return false;
  mkdir(dir, 0777);
  snprintf(devDir, sizeof devDir, "%sdev", dir);
  if (mkdir(devDir, 0777) != 0 && errno != EEXIST) {
    fprintf(err, "%s: %s\n", devDir, strerror(errno));
    return false;
  }
  vezsimGlobal g{};
  g.iLayout = VEZSIM_LAYOUT;
  g.iFifoBytes = plan->fifoBytes;
  g.iTtyBytes = plan->ttyBytes;
  g.iFifoTimeoutMs = plan->timeoutMs;
  snprintf(g.sVersion, sizeof g.sVersion, "%s", plan->version);
  for (int i = 0; i < plan->nCards; i++) {
    const vezsimCardState *src = plan->card[i];
    snprintf(name, sizeof name, "dev/%s", src->sNode);
    auto *cs = static_cast<vezsimCardState *>(create_file(name, sizeof(vezsimCardState), true, err));
    if (!cs) return false;
    memcpy(static_cast<void *>(cs), src, sizeof *cs);
    int64_t now = vezsim_now_ns();
    for (vezsimChannel &ch : cs->chan) ch.tBaseNs = now;
    cs->tSyBaseNs = cs->tNowNs = cs->lcd.tLastNs = cs->ser.tTxNs = now;
    vezsim_init_sync(&cs->mutex, &cs->cond);
    cs->iLayout = VEZSIM_LAYOUT;
    cs->iMagic = VEZSIM_CARD_MAGIC;
    munmap(cs, sizeof *cs);
    static const int kWindows[] = {1, 2, 6};
    for (int wdx : kWindows) {
      size_t words = wdx == 6 ? (src->iKind == VEZSIM_ZEL8RX ? 0x8000 : 0) : src->iMemWords;
      if (wdx == 2 && src->iKind != VEZSIM_ZEL8RX) words = 0;
      if (!words) continue;
      snprintf(name, sizeof name, "dev/%s-%d", src->sNode, wdx);
      if (!create_file(name, words * 4, false, err)) return false;
    }
    // A receiver's filter state, made here with the card's other files so
    // that a disk without room for it is said now.
    if (size_t bytes = src->iKind == VEZSIM_ZEL8RX ? vezsim_rx_fir_file(src->sNode, name, sizeof name) : 0)
      if (!create_file(name, bytes, false, err)) return false;
    snprintf(g.sNode[g.iCards++], sizeof g.sNode[0], "%s", src->sNode);
  }
  for (const char *node : {"dev/slot-0", "dev/zel-user", "dev/zel-proc", "dev/zel-proc-byte"})
    if (!create_file(node, 0, false, err)) return false;
  auto *fs = static_cast<vezsimFifoState *>(create_file("fifo.state", sizeof(vezsimFifoState), true, err));
  if (!fs) return false;
  vezsim_fifo_format(fs, plan->fifoBytes, plan->ttyBytes, plan->timeoutMs);
  munmap(fs, sizeof *fs);
  if (!write_text("version", plan->version, err)) return false;
  if (!vezsim_ribbon_create(plan->card, plan->nCards, err)) return false;
  // The global file last: it marks a complete simulation (its magic, and
  // for scripts its being there at all), so it comes into place whole.
  g.iMagic = VEZSIM_CARD_MAGIC;
  auto *gp = static_cast<vezsimGlobal *>(create_file("vezsim.state.new", sizeof g, true, err));
  if (!gp) return false;
  memcpy(gp, &g, sizeof g);
  munmap(gp, sizeof g);
  char from[512], to[512];
  if (!vezsim_file("vezsim.state.new", from, sizeof from) || !vezsim_file("vezsim.state", to, sizeof to) ||
      rename(from, to) != 0) {
    fprintf(err, "%s: %s\n", to, strerror(errno));
    return false;
  }
  return true;
}

int vezsim_init(const char *configPath, FILE *err) {
  simPlan *plan = new simPlan{};
  bool ok = parse_config(configPath, plan, err);
  if (ok) {
    vezsim_destroy(err);
    ok = build(plan, err);
    if (!ok) vezsim_destroy(err);
  }
  for (int i = 0; i < plan->nCards; i++) free(plan->card[i]);
  delete plan;
  return ok ? 0 : 1;
}
