// Simulated FIR load ports of a ZEL8/Rx: the chip banks of the older card
// (registers 41 to 43) and the DSP load port of the newer card (registers 21
// and 22), kept in a file of their own beside the card state, and the
// decoding of the coefficient sets they hold.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <cstdlib>

#include "zel8rx_diag_sim.h"

enum : uint32_t { R_CFG_NEW = 21, R_PORT_NEW = 22, R_CFG_OLD = 41, R_DATA_OLD = 42, R_SEL_OLD = 43 };
constexpr uint32_t kFirMagic = 0x52494631;  // "1FIR"
constexpr int kRows = 64;

struct firState {
  uint32_t iMagic;
  // Older card: select, address and data position of the write in progress.
  uint32_t iSelect, iAddress;
  int32_t lHaveAddress, iDataIndex;
  uint32_t iConfigOld;
  int32_t chip[2][2][3][256][8];   // bank X/Y, half, chip, address, data word
  int32_t iCtl201[2][2][3];        // decimation word of each device
  // Newer card.
  uint32_t iConfigNew;
  uint16_t seq[256], order[256];
  int16_t coef[kRows][256];
};

size_t vezsim_rx_fir_file(const char *node, char *name, size_t size) {
  int n = snprintf(name, size, "dev/%s-fir", node);
  return n > 0 && static_cast<size_t>(n) < size ? sizeof(firState) : 0;
}

// The FIR state of a card, in "dev/<node>-fir" (made with the card; made
// here on first use when missing; mapped once per process).
static firState *fir_state(vezsimCardState *cs) {
  static struct {
    vezsimCardState *cs;
    firState *fs;
  } cache[VEZSIM_MAX_CARDS * 2];
  for (auto &c : cache)
    if (c.cs == cs) return c.fs;
  char name[64], path[512];
  if (!vezsim_rx_fir_file(cs->sNode, name, sizeof name) || !vezsim_file(name, path, sizeof path)) return nullptr;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  firState *fs = nullptr;
  // Space taken, not a sparse size: a disk too full leaves the card without
  // its filter state (no mapping), never a write that faults.
  if (vezsim_take_space(fd, sizeof(firState)) == 0) {
    void *p = mmap(nullptr, sizeof(firState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) fs = static_cast<firState *>(p);
  }
  close(fd);
  if (!fs) return nullptr;
  if (fs->iMagic != kFirMagic) {  // a new file reads as zeros; the card mutex is held
    memset(fs, 0, sizeof *fs);
    fs->iMagic = kFirMagic;
  }
  for (auto &c : cache)
    if (!c.cs) {
      c.cs = cs;
      c.fs = fs;
      break;
    }
  return fs;
}

static void old_data(firState *fs, uint32_t value) {
  for (int bank = 0; bank < 2; bank++)
    for (int half = 0; half < 2; half++) {
      if (!(fs->iSelect & (1u << (2 * bank + half)))) continue;
      for (int c = 0; c < 3; c++) {
        if (!(fs->iSelect & (0x10u << c))) continue;
        if (fs->iAddress < 256 && fs->iDataIndex < 8)
          fs->chip[bank][half][c][fs->iAddress][fs->iDataIndex] = static_cast<int32_t>(value);
        else if (fs->iAddress == 0x201 && fs->iDataIndex == 0)
          fs->iCtl201[bank][half][c] = static_cast<int32_t>(value);
      }
    }
  fs->iDataIndex++;
}

bool vezsim_rx_fir_write(vezsimCardState *cs, uint32_t word, uint32_t value) {
  if (word != R_CFG_NEW && word != R_PORT_NEW && (word < R_CFG_OLD || word > R_SEL_OLD)) return false;
  bool newer = vezsim_rx_newer(cs);
  firState *fs = fir_state(cs);
  if (word == R_CFG_NEW) cs->regs[word] = value;  // the DSP block count stays in the read-back
  if (!fs || newer != (word <= R_PORT_NEW)) return word == R_CFG_NEW;
  switch (word) {
    case R_CFG_NEW: fs->iConfigNew = value; break;
    case R_PORT_NEW: {
      uint32_t op = value >> 24, index = (value >> 16) & 0xFF, data = value & 0xFFFF;
      if (op == 0xFF) for (auto &row : fs->coef) row[index] = 0;
      else if (op == 0xFE) fs->seq[index] = static_cast<uint16_t>(data);
      else if (op == 0xFD) fs->order[index] = static_cast<uint16_t>(data);
      else if (op < kRows) fs->coef[op][index] = static_cast<int16_t>(data);
      break;
    }
    case R_CFG_OLD: fs->iConfigOld = value; break;
    case R_SEL_OLD:
      fs->iSelect = value;
      fs->lHaveAddress = 0;
      break;
    case R_DATA_OLD:
      if (!fs->iSelect) break;
      if (!fs->lHaveAddress) {
        fs->iAddress = value;
        fs->lHaveAddress = 1;
        fs->iDataIndex = 0;
      } else {
        old_data(fs, value);
      }
      break;
  }
  cs->regs[word] = value;
  return true;
}

// --- Decoding ---------------------------------------------------------------------

static void trim(vezsimFirView *v) {
  for (int q = 0; q < 4; q++) {
    int n = 3072;
    while (n > 0 && v->coef[q][n - 1] == 0) n--;
    v->iTaps[q] = n;
  }
}

// Newer card: decimation from the sequencer (entry with offset 1 - n), the
// two-input modes by their idle output entries (63), words per bin from the
// output entry flagged last.
static void decode_new(const firState *fs, vezsimFirView *v) {
  v->lLoaded = fs->iConfigNew & 1;
  v->iRows = static_cast<int32_t>(((fs->iConfigNew >> 8) & 15) * 4);
  const int k = (fs->seq[2] & 0x8000) ? 2 : 4;
  const int g = fs->seq[k == 4 ? 2 : 0] & 63;
  int n0 = (1 - g) & 63;
  // The output entries of this load end two after the first one flagged
  // last (entries further on are left from longer filters).
  int end = 0;
  while (end < 256 && !(fs->order[end] & 0x8000)) end++;
  end = std::min(end + 3, 256);
  bool twoInput = false;
  for (int i = 0; i < end; i++) twoInput = twoInput || (fs->order[i] & 0x1FFF) == 63;
  int n = twoInput ? n0 / 2 : n0;
  int W = 2;
  if (twoInput) W = 4;
  else if (k == 2 && end - 3 < 256) W = ((fs->order[end - 3] & 0x1FFF) >> 6) + 1;
  v->iDecimation = n;
  v->iWordsPerBin = W;
  if (n <= 0) return;
  for (int base = 0; base < 4; base++)
    for (int t = 0; t < 3072; t++) {
      int pos = base * (n / k) + t, row = pos / n;
      if (row >= kRows) break;
      v->coef[base][t] = fs->coef[row][pos % n + 64 * base];
    }
}

// Older card: walk the chip steps of the layout in the configuration word
// and put every phase's 16 taps back into the table of each channel code.
static void decode_old(const firState *fs, vezsimFirView *v) {
  uint32_t cfg = fs->iConfigOld;
  v->lLoaded = cfg != 0;
  const int n = static_cast<int>((cfg >> 12) & 15) + 2;
  const int pairs = static_cast<int>((cfg >> 18) & 3) + 1;
  v->lCascade = (cfg & 0xFFF) == 0x811;
  v->iChips = static_cast<int>((cfg >> 16) & 3);
  v->iDecimation = n;
  v->iWordsPerBin = 2 * pairs;
  const int used = v->lCascade ? 3 : std::max(v->iChips, 1);
  constexpr int kTable = 3072 + 16 * 16;
  std::vector<int32_t> storage(4 * kTable, 0);
  auto table = [&](int q, int i) -> int32_t & { return storage[static_cast<size_t>(q * kTable + i)]; };
  int pos = 0;
  for (int bank = 0; bank < (v->lCascade ? 2 : 1); bank++)
    for (int step = 0; step < 2 * used; step++, pos += 16 * n) {
      bool forward = step < used;
      int chip = forward ? step : 2 * used - 1 - step;
      for (int q = 0; q < 2 * pairs; q++)
        for (int p = 0; p < n; p++) {
          int e = (q << 5) | (2 * n - 2 - 2 * p) | (forward ? 0 : 1);
          for (int j = 0; j < 16; j++) {
            int32_t tap = fs->chip[bank][j / 8][chip][e][j % 8];
            int slot = forward ? j : 15 - j;
            if (pos + p + slot * n < kTable) table(q, pos + p + slot * n) = tap;
          }
        }
    }
  for (int q = 0; q < 2 * pairs; q++)
    for (int t = 0; t + q * n < 3072 && t < 3072; t++) v->coef[q][t] = table(q, q * n + t);
  v->lBanksAgree = v->lCascade || memcmp(fs->chip[0], fs->chip[1], sizeof fs->chip[0]) == 0;
}

int vezsim_rx_fir_words_per_bin(vezsimCardState *cs) {
  firState *fs = fir_state(cs);
  if (!fs) return 2;
  bool newer = vezsim_rx_newer(cs);
  if (newer ? !(fs->iConfigNew & 1) : fs->iConfigOld == 0) return 2;
  if (!newer) return 2 * (static_cast<int>((fs->iConfigOld >> 18) & 3) + 1);
  static vezsimFirView v;  // under the card mutex
  memset(&v, 0, sizeof v);
  decode_new(fs, &v);
  return v.iWordsPerBin;
}

bool vezsim_rx_fir_decode(vezsimCardState *cs, uint32_t cfgOld, vezsimFirView *out) {
  firState *fs = fir_state(cs);
  if (!fs) return false;
  memset(out, 0, sizeof *out);
  out->lNewer = vezsim_rx_newer(cs);
  if (out->lNewer) {
    decode_new(fs, out);
  } else {
    firState *copy = static_cast<firState *>(malloc(sizeof *copy));
    if (!copy) return false;
    memcpy(copy, fs, sizeof *copy);
    copy->iConfigOld = cfgOld;
    decode_old(copy, out);
    free(copy);
  }
  trim(out);
  return true;
}

bool vezsim_rx_fir_view(const char *node, vezsimFirView *out) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs || cs->iKind != VEZSIM_ZEL8RX) return false;
  memset(out, 0, sizeof *out);
  vezsim_card_enter(cs);
  firState *fs = fir_state(cs);
  out->lNewer = vezsim_rx_newer(cs);
  if (fs) {
    if (out->lNewer) decode_new(fs, out);
    else decode_old(fs, out);
  }
  vezsim_card_leave(cs);
  trim(out);
  return fs != nullptr;
}

// --- Gain of the loaded filter -----------------------------------------------------

// Response of the complex filter a + j b at its centre frequency: the taps
// of a filter designed around a frequency turn by that frequency from one
// tap to the next, so the phase of the lag-1 product of the taps gives the
// centre (exactly for a modulated symmetric envelope) in one pass.
static double centre_response(const int32_t *a, const int32_t *b, int n) {
  double lr = 0, li = 0;
  for (int t = 0; t + 1 < n; t++) {
    // c[t + 1] conj(c[t]), c = a + j b
    lr += static_cast<double>(a[t + 1]) * a[t] + static_cast<double>(b[t + 1]) * b[t];
    li += static_cast<double>(b[t + 1]) * a[t] - static_cast<double>(a[t + 1]) * b[t];
  }
  const double w = (lr == 0 && li == 0) ? 0 : std::atan2(li, lr);
  // |sum c[t] exp(-j w t)|
  double re = 0, im = 0, cr = 1, ci = 0;
  const double sr = std::cos(w), si = -std::sin(w);
  for (int t = 0; t < n; t++) {
    re += a[t] * cr - b[t] * ci;
    im += a[t] * ci + b[t] * cr;
    const double nr = cr * sr - ci * si;
    ci = cr * si + ci * sr;
    cr = nr;
  }
  return std::sqrt(re * re + im * im);
}

// The factor from a sample in full-scale units (1 = full scale) to the card's
// output words, per receive channel.  A real card's words carry the gain of
// the filter loaded into it: a tone of full-scale amplitude at the filter's
// centre comes out as half the complex response there (the other half of a
// real tone falls at the mirror frequency) times 2^23 over the digitizer
// range of 2^bits (16 bits on the newer card, 12 on the older one).  Without
// a loaded filter the words stay in the plain full scale of 2^31.  The
// factors change only with the FIR ports: they are worked out once per load.
void vezsim_rx_sample_scale(vezsimCardState *cs, double scale[2]) {
  constexpr double FULL_SCALE = 2147483648.0;
  scale[0] = scale[1] = FULL_SCALE;
  if (cs->iKind != VEZSIM_ZEL8RX) return;
  const vezsimRxDiagModel *m = vezsim_rx_diag_model(cs);
  // One entry per card: a process that runs two cards (receiver mode 2)
  // asks for both in turn, pulse by pulse.
  struct Entry {
    const vezsimCardState *cs;
    uint32_t iGen, iCfg;
    bool lValid;
    double scale[2];
  };
  static thread_local Entry entries[VEZSIM_MAX_CARDS];
  static thread_local int next;
  Entry *hit = nullptr;
  for (Entry &e : entries)
    if (e.lValid && e.cs == cs) hit = &e;
  if (!hit) {
    hit = &entries[next];
    next = (next + 1) % VEZSIM_MAX_CARDS;
    hit->lValid = false;
  }
  Entry &cache = *hit;
  if (!cache.lValid || cache.iGen != m->iFirGen || cache.iCfg != m->iLoadCfgOld) {
    static thread_local vezsimFirView v;
    double s[2] = {FULL_SCALE, FULL_SCALE};
    if (vezsim_rx_fir_decode(cs, m->iLoadCfgOld, &v) && v.lLoaded) {
      const int bits = vezsim_rx_newer(cs) ? 16 : 12;
      double g[2] = {0, 0};
      for (int c = 0; c < 2; c++) {
        const int n = std::max(v.iTaps[2 * c], v.iTaps[2 * c + 1]);
        if (n > 0) g[c] = 0.5 * centre_response(v.coef[2 * c], v.coef[2 * c + 1], n) * 8388608.0 / (1 << bits);
      }
      if (!(g[1] > 0)) g[1] = g[0];  // one filter for both channels
      for (int c = 0; c < 2; c++)
        if (g[c] > 0) s[c] = g[c];
    }
    cache = {cs, m->iFirGen, m->iLoadCfgOld, true, {s[0], s[1]}};
  }
  scale[0] = cache.scale[0];
  scale[1] = cache.scale[1];
}
