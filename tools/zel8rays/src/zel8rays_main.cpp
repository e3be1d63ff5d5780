// zel8rays: asks the signal processor for rays through the host side of the
// word FIFO (/dev/vez/zel-user) and prints one line per ray: the angles and
// the reflectivity, velocity and width of the strongest echo, then a coarse
// reflectivity profile.
//
//   zel8rays [-n rays] [-bins count] [-avg factor] [-timeout seconds] [-step units]
//            [-cont] [-nonoise] [-p products] [-every bins]
//
// The range mask selects every 4th (-step) mask unit from the 4th on (count
// bins, at most the 3072 the processor computes; the mask holds 8192 units,
// so bins x step stays below 8192); every ray
// asks for DBZ, DBT, VEL and WID (8-bit words) and comes with the default ray
// header: azimuth and elevation of the first and last pulse.  Before the first ray the processor
// takes a noise sample (SNOISE), and the measured noise level is printed
// from GPARM; -nonoise leaves the processor's noise records as they are.
// Rays come one PROC each, or with -cont from one continuous PROC that a NOP
// ends after the last ray.  The profile shows every -every-th output bin of
// each product listed (dbz, dbt, vel, wid; the first on the ray's line, the
// others on lines of their own below it).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datatypes.h"
#include "tal/angle.h"
#include "tal/timerec.h"
#include "vez/vezio.h"

static const char kUserNode[] = "/dev/vez/zel-user";

constexpr uint16_t OP_NOP = 0;
constexpr uint16_t OP_LRMSK = 1;
constexpr uint16_t OP_SNOISE = 5;
constexpr uint16_t OP_PROC = 6;
constexpr uint16_t OP_GPARM = 9;
constexpr uint16_t PROC_CONTINUOUS = 0x40;   // bits 5-6 = 2
constexpr int GPARM_WORDS = 64;
constexpr int MASK_UNITS = 8192;
constexpr int MAX_BINS = 3072;   // the processor refuses a mask of more bins
// Output request bits of PROC: arrays DBZ (14), DBT (13), VEL (12), WID (11).
constexpr uint16_t PROC_MOMENTS = (1u << 14) | (1u << 13) | (1u << 12) | (1u << 11);

// The usage text: on standard output with status 0 when asked for (-help),
// on standard error with status 1 after a bad or missing argument.
static int usage(FILE *out = stderr) {
  fprintf(out,
          "usage: zel8rays [-n rays] [-bins count] [-avg factor] [-timeout seconds] [-step units]\n"
          "                [-cont] [-nonoise] [-p dbz,dbt,vel,wid] [-every bins]\n");
  return out == stdout ? 0 : 1;
}

static bool sendWords(int fd, const uint16_t *words, int n) {
  const char *p = reinterpret_cast<const char *>(words);
  size_t left = static_cast<size_t>(n) * 2;
  while (left > 0) {
    ssize_t k = vez_write(fd, p, left);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    left -= static_cast<size_t>(k);
  }
  return true;
}

// Reads n words, waiting at most timeoutMs for them to arrive.
static bool readWords(int fd, uint16_t *words, int n, int timeoutMs) {
  int64_t deadline = GetTimeMs() + timeoutMs;
  char *p = reinterpret_cast<char *>(words);
  size_t left = static_cast<size_t>(n) * 2;
  while (left > 0) {
    vezFifoStatus st{};
    if (vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return false;
    size_t ready = static_cast<size_t>(st.in.iUsed > 0 ? st.in.iUsed : 0);
    if (ready == 0) {
      if (GetTimeMs() > deadline) return false;
      usleep(5000);
      continue;
    }
    ssize_t k = vez_read(fd, p, ready < left ? ready : left);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    left -= static_cast<size_t>(k);
  }
  return true;
}

// Reads and drops the words that arrive until none has come for idleMs (at
// most limitMs in all): what is left of an earlier client's answers, or the
// ray a continuous PROC finished after the word that ends it.
static void drainWords(int fd, int idleMs, int limitMs) {
  const int64_t start = GetTimeMs();
  int64_t last = start;
  char buf[4096];
  for (;;) {
    vezFifoStatus st{};
    if (vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return;
    const int64_t now = GetTimeMs();
    if (st.in.iUsed > 0) {
      size_t want = static_cast<size_t>(st.in.iUsed) < sizeof buf ? static_cast<size_t>(st.in.iUsed) : sizeof buf;
      ssize_t k = vez_read(fd, buf, want);
      if (k < 0 && errno != EINTR) return;
      last = now;
    } else if (now - last >= idleMs || now - start >= limitMs) {
      return;
    } else {
      usleep(5000);
    }
  }
}

// SNOISE in sample mode, then GPARM: the first channel's noise level relative
// to full scale from word 5 (log units x 64) and word 31 (the log slope).
static bool noiseSample(int fd, int timeoutMs) {
  const uint16_t snoise[3] = {OP_SNOISE, 0, 0};
  const uint16_t gparm = OP_GPARM;
  uint16_t block[GPARM_WORDS];
  if (!sendWords(fd, snoise, 3) || !sendWords(fd, &gparm, 1) || !readWords(fd, block, GPARM_WORDS, timeoutMs)) {
    fprintf(stderr, "zel8rays: no answer to the noise sample\n");
    return false;
  }
  const double slope = static_cast<int16_t>(block[31]) / 4096.0;
  if (block[5] == 0 || slope == 0)
    printf("# noise sample: no level (GPARM word 8 = 0x%04X)\n", block[8]);
  else
    printf("# noise sample: %.1f dBFS\n", slope * ((block[5] & 0x3FFF) / 64.0 - 224.0));
  return true;
}

// The products of a ray, in the order of its arrays.
constexpr const char *kProducts[4] = {"dbz", "dbt", "vel", "wid"};

// "dbz,vel,..." into product indices; false on an unknown or repeated name.
static bool productList(const char *text, int *list, int *count) {
  *count = 0;
  char copy[64];
  snprintf(copy, sizeof copy, "%s", text);
  char *save = nullptr;
  for (char *t = strtok_r(copy, ",", &save); t; t = strtok_r(nullptr, ",", &save)) {
    int k = 0;
    while (k < 4 && strcmp(t, kProducts[k]) != 0) k++;
    if (k == 4) return false;
    for (int j = 0; j < *count; j++)
      if (list[j] == k) return false;
    list[(*count)++] = k;
  }
  return *count > 0;
}

// A refused option: the option and the value named, the rule it broke, and
// that the processor was left as it was (nothing is sent before every option
// has passed).
static int refuse(const char *option, const char *value, const char *rule) {
  fprintf(stderr, "zel8rays: %s %s refused: %s; nothing was sent to the processor\n", option, value, rule);
  return 1;
}

// The numeric options, each with its range.
struct numericOption {
  const char *name;
  int lo, hi;
  const char *rule;
};
static const numericOption kNumeric[] = {
    {"-n", 1, 100000, "the ray count takes a whole number from 1 to 100000"},
    {"-bins", 1, MAX_BINS, "the bin count takes a whole number from 1 to 3072 (the processor's limit)"},
    {"-avg", 1, 16, "the range averaging takes a whole number from 1 to 16"},
    {"-timeout", 1, 100000, "the time-out takes a whole number of seconds from 1 to 100000"},
    {"-step", 1, 64, "the step takes a whole number of mask units from 1 to 64"},
    {"-every", 1, 100000, "the profile takes every k-th output bin, k a whole number from 1 to 100000"},
};

int main(int argc, char **argv) {
  int rays = 10, bins = 100, avg = 1, timeoutSec = 20, step = 4, every = 0;
  int *const targets[] = {&rays, &bins, &avg, &timeoutSec, &step, &every};
  int products[4] = {0}, nProducts = 1;
  bool continuous = false, noise = true;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-help") == 0 || strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0)
      return usage(stdout);
    if (strcmp(argv[i], "-p") == 0) {
      if (i + 1 >= argc) {
        fprintf(stderr, "zel8rays: -p needs a list of products (dbz,dbt,vel,wid)\n");
        return usage();
      }
      if (!productList(argv[++i], products, &nProducts))
        return refuse("-p", argv[i], "the products are dbz, dbt, vel and wid, each at most once, joined by commas");
      continue;
    }
    if (strcmp(argv[i], "-cont") == 0) {
      continuous = true;
      continue;
    }
    if (strcmp(argv[i], "-nonoise") == 0) {
      noise = false;
      continue;
    }
    int k = 0;
    while (k < 6 && strcmp(argv[i], kNumeric[k].name) != 0) k++;
    if (k == 6) {
      fprintf(stderr, "zel8rays: unknown option \"%s\"\n", argv[i]);
      return usage();
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "zel8rays: %s needs a number\n", argv[i]);
      return usage();
    }
    char *end;
    errno = 0;
    long v = strtol(argv[++i], &end, 10);
    if (end == argv[i] || *end || errno || v < kNumeric[k].lo || v > kNumeric[k].hi)
      return refuse(kNumeric[k].name, argv[i], kNumeric[k].rule);
    *targets[k] = static_cast<int>(v);
  }
  // The mask has 8192 units; bin b lies at unit step * b.
  char text[160];
  if (step * bins >= MASK_UNITS) {
    snprintf(text, sizeof text, "%d", bins);
    char rule[160];
    snprintf(rule, sizeof rule, "bins times the step (%d x %d = %d) must stay below the mask's 8192 units", bins, step,
             bins * step);
    return refuse("-bins", text, rule);
  }
  if (bins % avg != 0) {
    snprintf(text, sizeof text, "%d", avg);
    char rule[160];
    snprintf(rule, sizeof rule, "the averaging must divide the bin count (%d)", bins);
    return refuse("-avg", text, rule);
  }

  int fd = vez_open(kUserNode, O_RDWR);
  if (fd < 0) {
    fprintf(stderr, "zel8rays: %s: %s\n", kUserNode, strerror(errno));
    return 1;
  }
  if (vez_trylock(fd) < 0) {
    fprintf(stderr, "zel8rays: %s is in use by another client\n", kUserNode);
    return 1;
  }

  drainWords(fd, 0, 1000);

  // Range mask: bins at mask units step, 2 step, 3 step, ...
  static uint16_t mask[1 + 512];
  mask[0] = static_cast<uint16_t>(OP_LRMSK | ((avg - 1) << 8));
  for (int b = 1; b <= bins; b++) mask[1 + (step * b) / 16] |= static_cast<uint16_t>(1u << ((step * b) % 16));
  if (!sendWords(fd, mask, 513)) {
    fprintf(stderr, "zel8rays: cannot write the range mask: %s\n", strerror(errno));
    return 1;
  }

  if (noise && !noiseSample(fd, timeoutSec * 1000)) return 1;

  const int outBins = bins / avg;
  const int words = 4 + 4 * outBins;
  static uint16_t ray[4 + 4 * MAX_BINS];
  dtype_conv conv{};
  conv.fNyquist = 1.0f;          // velocities and widths shown as fractions of the Nyquist velocity
  conv.fUnfoldedNyquist = 1.0f;
  conv.fWavelengthCM = 5.3f;
  const int tDbz = iMaskBitDtype8(0), tVel = iMaskBitDtype8(2), tWid = iMaskBitDtype8(3);
  if (every <= 0) every = outBins >= 10 ? outBins / 10 : 1;
  static const char *const kTitles[4] = {"dBZ", "dBT", "V/Nyq", "W/Nyq"};

  printf("ray     az     el  valid  peak: bin   dBZ  V/Nyq  W/Nyq   %s profile (every %d bins)\n",
         kTitles[products[0]], every);
  const uint16_t proc = OP_PROC | PROC_MOMENTS | (continuous ? PROC_CONTINUOUS : 0);
  if (continuous && !sendWords(fd, &proc, 1)) {
    fprintf(stderr, "zel8rays: cannot send PROC: %s\n", strerror(errno));
    return 1;
  }
  for (int r = 0; r < rays; r++) {
    if ((!continuous && !sendWords(fd, &proc, 1)) || !readWords(fd, ray, words, timeoutSec * 1000)) {
      fprintf(stderr, "zel8rays: no answer to ray %d\n", r + 1);
      return 1;
    }
    const uint16_t *dbz = ray + 4, *vel = dbz + 2 * outBins, *wid = dbz + 3 * outBins;
    int valid = 0, peak = -1;
    for (int b = 0; b < outBins; b++) {
      if ((dbz[b] & 0xFF) == 0) continue;
      valid++;
      if (peak < 0 || (dbz[b] & 0xFF) > (dbz[peak] & 0xFF)) peak = b;
    }
    printf("%3d %6.1f %6.1f  %5d", r + 1, fBin16ToDeg(ray[0]), fBin16ToDeg(ray[1]), valid);
    if (peak >= 0)
      printf("  %9d %5.1f %6.2f %6.2f  ", peak, fDtCodeToValue(dbz[peak] & 0xFF, tDbz, &conv),
             fDtCodeToValue(vel[peak] & 0xFF, tVel, &conv), fDtCodeToValue(wid[peak] & 0xFF, tWid, &conv));
    else
      printf("  %9s %5s %6s %6s  ", "-", "-", "-", "-");
    for (int k = 0; k < nProducts; k++) {
      const int prod = products[k];
      const uint16_t *values = dbz + prod * outBins;
      const int type = iMaskBitDtype8(prod);
      if (k > 0) printf("%55s  ", kTitles[prod]);
      for (int b = 0; b < outBins; b += every) {
        if ((values[b] & 0xFF) == 0) printf("     .");
        else printf(prod < 2 ? " %5.1f" : " %5.2f", fDtCodeToValue(values[b] & 0xFF, type, &conv));
      }
      printf("\n");
    }
    fflush(stdout);
  }
  if (continuous) {
    // Any word that may not run between rays ends the rays; the one in
    // progress still comes.
    const uint16_t nop = OP_NOP;
    sendWords(fd, &nop, 1);
    drainWords(fd, 1500, 10000);
  }
  vez_unlock(fd);
  vez_close(fd);
  return 0;
}
