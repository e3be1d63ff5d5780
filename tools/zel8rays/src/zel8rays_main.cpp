// zel8rays: asks the signal processor for rays through the host side of the
// word FIFO (/dev/vez/zel-user) and prints one line per ray: the angles and
// the reflectivity, velocity and width of the strongest echo, then a coarse
// reflectivity profile.
//
//   zel8rays [-n rays] [-bins count] [-avg factor] [-timeout seconds] [-step units]
//            [-cont] [-nonoise] [-p products] [-every bins]
//
// The processor keeps what earlier clients left: a continuous PROC still
// running, ray words nobody read, a ray header or range mask of their own.
// So the client first ends any continuous PROC (NOP) and sends IOTEST with
// 16 words of its own; everything before their echo is an earlier client's
// and is dropped (waiting long enough for a ray in progress).  Then it sets
// all it relies on: the range mask selects every 4th (-step) mask unit from
// the 4th on (count bins, at most the 3072 the processor computes; the mask
// holds 8192 units, so bins x step stays below 8192), and the ray header
// (CFGHDR) is the four angle words (first and last pulse), the pulse count
// and the flags word.  GPARM must then show that header, the output bins,
// the averaging, 8-bit output words and a ray header; otherwise the client
// says what differs and ends with status 1 (a header not taken is sent once
// more: one dropped again names the processor's set-up menus as open).
// Every ray asks for DBZ, DBT, VEL and WID (8-bit words) and is checked
// before it is printed: the flags word's reserved bits are 0, the pulse
// count is one a CPI can have, every data word is an 8-bit code, an empty
// ray (flags bit 1) holds only zeros, and after a single PROC nothing
// follows the ray's words.  A ray that fails
// a check is not printed: the client says why on stderr and ends with 1.
// Empty rays are printed as "empty" with 0 valid bins.
// Before the first ray the processor takes a noise sample (SNOISE between
// two GPARMs) and the noise level is printed from GPARM; a sample that
// failed (word 8 bits 0, 1, 7) or was not taken (word 58 bit 6: the
// processor does not write the pulse stream) is printed as such, with the
// level in use marked as not a measurement.  -nonoise leaves the
// processor's noise records as they are.
// Rays come one PROC each, or with -cont from one continuous PROC that a NOP
// ends after the last ray.  The profile shows every -every-th output bin of
// each product listed (dbz, dbt, vel, wid; the first on the ray's line, the
// others on lines of their own below it).
// The processor keeps a client's ray header until a processing reset, and
// every other client reads its rays with it: so before it sets its own the
// client reads the configuration it found (GPARM word 42) and puts it back
// when it ends, after a normal end, an error or SIGINT, SIGTERM or SIGHUP
// (after an error or a signal it first drops the words still on their way,
// so nothing of its rays is left for the next client; a second signal ends
// that wait).  The range mask and averaging stay as this client set them:
// the processor has no command that reads a mask back, and every client
// sets its own.
// A processor that does not run is named as the cause, with how to start
// it, status 1: at once when the FIFO's nodes are absent or nobody holds its
// processor side open (the FIFO status's count of the other side, which the
// driver and the simulator both give), and as soon as that side is let go
// while the client waits for an answer.  A processor that only answers late
// keeps its side open and is waited for as long as the time-out says.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datatypes.h"
#include "tal/angle.h"
#include "tal/timerec.h"
#include "hostclient/start_hint.h"
#include "vez/vezio.h"

static const char kUserNode[] = "/dev/vez/zel-user";

constexpr uint16_t OP_NOP = 0;
constexpr uint16_t OP_LRMSK = 1;
constexpr uint16_t OP_IOTEST = 3;
constexpr uint16_t OP_SNOISE = 5;
constexpr uint16_t OP_PROC = 6;
constexpr uint16_t OP_GPARM = 9;
constexpr uint16_t OP_CFGHDR = 31 | (2 << 5);   // opcode 31, sub-opcode 2
constexpr uint16_t PROC_CONTINUOUS = 0x40;   // bits 5-6 = 2
constexpr int GPARM_WORDS = 64;
constexpr int MASK_UNITS = 8192;
constexpr int MAX_BINS = 3072;   // the processor refuses a mask of more bins
constexpr int NONCE_WORDS = 16;
// The longest a ray in progress can keep the processor: its CPI wait (5.5 s
// at most) and the ray's computing and output.
constexpr int RAY_IN_PROGRESS_MS = 8000;
// Output request bits of PROC: arrays DBZ (14), DBT (13), VEL (12), WID (11).
constexpr uint16_t PROC_MOMENTS = (1u << 14) | (1u << 13) | (1u << 12) | (1u << 11);

// The ray header this client sets: bit 0 the four angle words (azimuth and
// elevation of the first and the last pulse), bit 2 the pulse count, bit 5
// the flags word.
constexpr uint16_t RAY_HEADER_CONFIG = 0x0025;
constexpr int HEADER_WORDS = 6;
constexpr int HDR_AZ0 = 0, HDR_EL0 = 1, HDR_PULSES = 4, HDR_FLAGS = 5;
// Flags word: bit 0 low PRF, bit 1 empty ray, bit 2 sector trigger bank
// with its index in bits 4-6, bit 3 angles held; the others are reserved.
constexpr uint16_t FLAG_EMPTY = 0x2;
constexpr uint16_t FLAG_SECTOR = 0x4;
constexpr uint16_t FLAG_SECTOR_INDEX = 0x70;
constexpr uint16_t FLAGS_RESERVED = 0xFF80;
// The most pulses a CPI of the processor can have (its header lists).
constexpr int MAX_CPI_PULSES = 1024;

// GPARM words this client relies on.
constexpr int GP_REVISION = 0, GP_OUTPUT_BINS = 1, GP_NOISE = 5, GP_LATCHED = 8, GP_ISAMP = 12, GP_IFLAGS = 30,
              GP_SLOPE = 31, GP_AVERAGING = 39, GP_HEADER_CONFIG = 42, GP_OPTIONS = 58;
constexpr uint16_t IFLAGS_16BIT = 1u << 9, IFLAGS_NO_HEADER = 1u << 11;
constexpr uint16_t LATCHED_NOISE_FAILED = 0x1 | 0x2 | 0x80;   // no trigger, pulse length, missing pulse
constexpr uint16_t OPTIONS_NOT_WRITER = 1u << 6;

// SIGINT, SIGTERM and SIGHUP: how many came, and the first.  A wait ends
// once the count reaches gAbortAt (the first signal ends the rays, a second
// one the putting back).
static volatile sig_atomic_t gSignals = 0, gFirstSignal = 0, gAbortAt = 1;

static void onStopSignal(int sig) {
  if (gSignals == 0) gFirstSignal = sig;
  gSignals = gSignals + 1;
}

static bool stopAsked() { return gSignals >= gAbortAt; }
static const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The usage text: on standard output with status 0 when asked for (-help),
// on standard error with status 1 after a bad or missing argument.
static int usage(FILE *out = stderr) {
  fprintf(out,
          "usage: zel8rays [-n rays] [-bins count] [-avg factor] [-timeout seconds] [-step units]\n"
          "                [-cont] [-nonoise] [-p dbz,dbt,vel,wid] [-every bins]\n");
  return out == stdout ? 0 : 1;
}

// What does not add up, on stderr; the status to end with.
static int fault(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  fputs("zel8rays: ", stderr);
  vfprintf(stderr, format, ap);
  fputc('\n', stderr);
  va_end(ap);
  return 1;
}

// Set by every look at the FIFO's status: nobody holds the processor side
// open (the processor has ended, or never ran).  A wait that runs dry then
// ends at once: no answer can come.
static bool gProcessorGone = false;

// The processor does not run: said on stderr with how to start it; status 1.
// ended: it went away while this client waited for its answer.
static int noProcessor(bool ended) {
  char hint[700];
  processorStartHint(hint, sizeof hint);
  return fault("the processor (zel8main) does not run: %s; %s",
               ended ? "it ended while this client waited for its answer (nobody holds the processor side of the "
                       "word FIFO, /dev/vez/zel-proc, open any more)"
                     : "nobody holds the processor side of the word FIFO (/dev/vez/zel-proc) open",
               hint);
}

static int waitingBytes(int fd);

// Whether the FIFO's status shows nobody on the processor side now (false
// without a status: only a positive sign counts).
static bool processorGone(int fd) { return waitingBytes(fd) >= 0 && gProcessorGone; }

// A wait for an answer that failed: after a signal status 1 (finish says
// the rest), the processor gone named as the cause, else no answer to what.
static int noAnswer(int fd, const char *what) {
  if (gSignals) return 1;
  if (processorGone(fd)) return noProcessor(true);
  return fault("no answer to %s", what);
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

// Bytes the processor has sent and this client not read (-1: no status);
// notes whether anybody holds the processor side open.
static int waitingBytes(int fd) {
  vezFifoStatus st{};
  if (vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) return -1;
  gProcessorGone = st.iOtherOpen <= 0;
  return st.in.iUsed > 0 ? st.in.iUsed : 0;
}

// Reads n words, waiting at most timeoutMs for them to arrive.
static bool readWords(int fd, uint16_t *words, int n, int timeoutMs) {
  int64_t deadline = GetTimeMs() + timeoutMs;
  char *p = reinterpret_cast<char *>(words);
  size_t left = static_cast<size_t>(n) * 2;
  while (left > 0) {
    if (stopAsked()) return false;
    const int ready = waitingBytes(fd);
    if (ready < 0) return false;
    if (ready == 0) {
      if (gProcessorGone || GetTimeMs() > deadline) return false;
      usleep(5000);
      continue;
    }
    ssize_t k = vez_read(fd, p, static_cast<size_t>(ready) < left ? static_cast<size_t>(ready) : left);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    left -= static_cast<size_t>(k);
  }
  return true;
}

// Sixteen words no earlier answer is likely to hold.
static void makeNonce(uint16_t *nonce) {
  if (getrandom(nonce, NONCE_WORDS * 2, 0) == NONCE_WORDS * 2) return;
  uint64_t x = static_cast<uint64_t>(GetTimeMs()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid()) << 32;
  for (int i = 0; i < NONCE_WORDS; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    nonce[i] = static_cast<uint16_t>(x >> 24);
  }
}

// Brings the processor's output in step with this client: NOP ends a
// continuous PROC left running (the ray in progress still comes), then
// IOTEST with a nonce, which the processor echoes once everything before it
// has gone out.  Every word before the echo is dropped (*dropped counts
// them).  False when the echo did not come within limitMs, or when words
// follow it.
static bool synchronise(int fd, int limitMs, long *dropped, const char **why) {
  uint16_t request[2 + NONCE_WORDS] = {OP_NOP, OP_IOTEST};
  makeNonce(request + 2);
  *dropped = 0;
  *why = nullptr;
  if (!sendWords(fd, request, 2 + NONCE_WORDS)) {
    *why = "cannot send NOP and IOTEST";
    return false;
  }
  const uint16_t *nonce = request + 2;
  uint16_t last[NONCE_WORDS] = {};   // the newest words read, a ring
  long seen = 0;
  const int64_t deadline = GetTimeMs() + limitMs;
  uint16_t buf[2048];
  for (;;) {
    if (stopAsked()) {
      *why = "stopped by a signal";
      return false;
    }
    const int ready = waitingBytes(fd);
    if (ready < 0) {
      *why = "no FIFO status";
      return false;
    }
    if (ready < 2) {
      if (gProcessorGone) {
        *why = "the processor does not run";
        return false;
      }
      if (GetTimeMs() > deadline) {
        *why = "the processor did not echo IOTEST in time";
        return false;
      }
      usleep(5000);
      continue;
    }
    const size_t want = static_cast<size_t>(ready / 2) < sizeof buf / 2 ? static_cast<size_t>(ready / 2) : sizeof buf / 2;
    ssize_t k = vez_read(fd, buf, want * 2);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      *why = "cannot read the processor's output";
      return false;
    }
    const int n = static_cast<int>(k / 2);
    for (int i = 0; i < n; i++) {
      last[seen % NONCE_WORDS] = buf[i];
      seen++;
      if (seen < NONCE_WORDS) continue;
      bool match = true;
      for (int j = 0; j < NONCE_WORDS && match; j++) match = last[(seen + j) % NONCE_WORDS] == nonce[j];
      if (!match) continue;
      *dropped = seen - NONCE_WORDS;
      if (i + 1 < n || waitingBytes(fd) > 0) {
        *why = "words follow the echo of IOTEST";
        return false;
      }
      return true;
    }
  }
}

// GPARM: the 64 words of the status block (word 8 is cleared by it).
static bool gparm(int fd, uint16_t *block, int timeoutMs) {
  const uint16_t word = OP_GPARM;
  return sendWords(fd, &word, 1) && readWords(fd, block, GPARM_WORDS, timeoutMs);
}

// The noise level of the first channel relative to full scale, from word 5
// (log units x 64) and word 31 (the log slope); false when there is none.
static bool noiseLevel(const uint16_t *block, double *dbfs) {
  const double slope = static_cast<int16_t>(block[GP_SLOPE]) / 4096.0;
  if (block[GP_NOISE] == 0 || slope == 0) return false;
  *dbfs = slope * ((block[GP_NOISE] & 0x3FFF) / 64.0 - 224.0);
  return true;
}

// GPARM (clearing the latched bits), SNOISE in sample mode, GPARM: the
// level is a measurement only when the second GPARM shows no failure bit and
// the processor writes the pulse stream (else the sample did nothing).
static bool noiseSample(int fd, int timeoutMs) {
  const uint16_t snoise[3] = {OP_SNOISE, 0, 0};
  uint16_t before[GPARM_WORDS], after[GPARM_WORDS];
  if (!gparm(fd, before, timeoutMs) || !sendWords(fd, snoise, 3) || !gparm(fd, after, timeoutMs)) {
    noAnswer(fd, "the noise sample");
    return false;
  }
  if (before[GP_REVISION] != 0x9000 || after[GP_REVISION] != 0x9000) {
    fault("the GPARM answers around the noise sample are out of step (word 0 = 0x%04X, 0x%04X, not 0x9000)",
          before[GP_REVISION], after[GP_REVISION]);
    return false;
  }
  double level = 0;
  const bool have = noiseLevel(after, &level);
  char inUse[80];
  if (have) snprintf(inUse, sizeof inUse, "the level in use, %.1f dBFS, is not a measurement", level);
  else snprintf(inUse, sizeof inUse, "the processor has no level");
  const uint16_t failed = after[GP_LATCHED] & LATCHED_NOISE_FAILED;
  if ((before[GP_OPTIONS] | after[GP_OPTIONS]) & OPTIONS_NOT_WRITER) {
    printf("# noise sample: not taken (the processor does not write the pulse stream); %s\n", inUse);
  } else if (failed) {
    char causes[120] = "";
    if (failed & 0x1) strcat(causes, ", no trigger or receiver not available");
    if (failed & 0x2) strcat(causes, ", pulses of the wrong length");
    if (failed & 0x80) strcat(causes, ", missing pulses or not receiver noise");
    printf("# noise sample: failed (GPARM word 8 = 0x%04X%s); %s (the last good one or the set-up's nominal one)\n",
           after[GP_LATCHED], causes, inUse);
  } else if (!have) {
    printf("# noise sample: no level (GPARM word 8 = 0x%04X)\n", after[GP_LATCHED]);
  } else {
    printf("# noise sample: %.1f dBFS\n", level);
  }
  return true;
}

// The checks of a ray read with the header above: empty when the text
// stays empty, else what does not add up.  data holds 4 x outBins words.
static void checkRay(const uint16_t *ray, int outBins, char *why, size_t size) {
  why[0] = '\0';
  const uint16_t flags = ray[HDR_FLAGS];
  const uint16_t pulses = ray[HDR_PULSES];
  const bool empty = (flags & FLAG_EMPTY) != 0;
  if (flags & FLAGS_RESERVED) {
    snprintf(why, size, "flags word 0x%04X has reserved bits set", flags);
    return;
  }
  if (!(flags & FLAG_SECTOR) && (flags & FLAG_SECTOR_INDEX)) {
    snprintf(why, size, "flags word 0x%04X has a sector index without the sector bit", flags);
    return;
  }
  if (pulses > MAX_CPI_PULSES || (!empty && pulses == 0)) {
    snprintf(why, size, "pulse count %u is not one of a %sray", pulses, empty ? "empty " : "");
    return;
  }
  const uint16_t *data = ray + HEADER_WORDS;
  for (int i = 0; i < 4 * outBins; i++) {
    if (data[i] > 0xFF) {
      snprintf(why, size, "data word %d is 0x%04X, not an 8-bit code", i, data[i]);
      return;
    }
    if (empty && data[i] != 0) {
      snprintf(why, size, "empty ray with data word %d = 0x%04X", i, data[i]);
      return;
    }
  }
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

// What this client has changed in the processor and must put back.
struct client {
  int fd = -1;
  int syncMs = 0;
  bool drain = false;          // words of this client's may be on their way
  bool headerSet = false;      // this client's CFGHDR went out
  uint16_t foundHeader = 1;    // the configuration before it (GPARM word 42)
};

// Puts back what the client changed, gives the processor back and ends with
// status (after a signal: by that signal, its default action restored).
// The words still on their way are dropped first (NOP and IOTEST, as at the
// start), so that nothing of this client's is read by the next one; the
// header goes back after them.  GPARM word 42 holds the low half of the
// configuration; no bit of the high half has a meaning, so it goes back 0.
static int finish(client &c, int status) {
  // Without a processor nothing of this client's is on its way, and a
  // processor started anew begins with a header of its own.
  const bool gone = processorGone(c.fd);
  if (c.drain && !gone) {
    gAbortAt = gSignals + 1;   // a further signal ends this wait
    long dropped = 0;
    const char *why = nullptr;
    if (!synchronise(c.fd, c.syncMs, &dropped, &why))
      fprintf(stderr, "zel8rays: the words on their way to this client were not all dropped: %s\n", why);
  }
  if (c.headerSet && !gone) {
    const uint16_t cfghdr[3] = {OP_CFGHDR, c.foundHeader, 0};
    if (!sendWords(c.fd, cfghdr, 3))
      fprintf(stderr, "zel8rays: cannot put back the ray header configuration 0x%04X: %s\n", c.foundHeader,
              strerror(errno));
  }
  vez_unlock(c.fd);
  vez_close(c.fd);
  fflush(stdout);
  if (gSignals) {
    const int sig = gFirstSignal;
    if (c.headerSet && !gone)
      fprintf(stderr, "zel8rays: stopped by %s; the ray header configuration 0x%04X put back\n", strsignal(sig),
              c.foundHeader);
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return status;
}

// GPARM word 42 does not show the ray header configuration this client set
// (shown instead): the cause on stderr, status 1.  The processor takes
// every CFGHDR except while its set-up menus are open; then it drops each
// host command the menus do not allow (CFGHDR and the range mask among
// them, their argument words read as commands) yet answers GPARM.  So a
// second CFGHDR that leaves word 42 as it was shows the menus open; one
// that is taken, or an answer out of step, leaves the cause open: most
// often the menus all the same (open for the first CFGHDR, or just left:
// leaving them resets the processing state, ray header included, a moment
// after they say so).
static int headerNotTaken(int fd, uint16_t shown, int timeoutMs) {
  const uint16_t cfghdr[3] = {OP_CFGHDR, RAY_HEADER_CONFIG, 0};
  uint16_t block[GPARM_WORDS];
  const bool got = sendWords(fd, cfghdr, 3) && gparm(fd, block, timeoutMs);
  if (gSignals) return 1;
  if (!got && processorGone(fd)) return noProcessor(true);
  const bool answered = got && block[GP_REVISION] == 0x9000;
  if (answered && block[GP_HEADER_CONFIG] == shown)
    return fault("the processor's ray header configuration is 0x%04X, not the 0x%04X set (GPARM word 42): its set-up "
                 "menus are open, and it drops host set-up commands (this client's range mask and ray header) until "
                 "they are left; leave them with Q and Enter (once more from inside a menu or plot) until they say "
                 "\"Exiting Setups...\", e.g. zel8tty -k 'Q\\r' -w 'Exiting Setups'",
                 shown, RAY_HEADER_CONFIG);
  return fault("the processor's ray header configuration is 0x%04X, not the 0x%04X set (GPARM word 42): it did "
               "not take the configuration; most often because its set-up menus were open (they drop host set-up "
               "commands) or had just been left (leaving them resets the configuration a moment later): leave the "
               "menus (Q and Enter until they say \"Exiting Setups...\") and ask for the rays again",
               shown, RAY_HEADER_CONFIG);
}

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

  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  sigemptyset(&stop.sa_mask);
  // A signal ignored on entry (SIGINT of a background job, SIGHUP under
  // nohup) stays ignored.
  for (const int sig : kStopSignals) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &stop, nullptr);
  }

  client c;
  c.fd = vez_open(kUserNode, O_RDWR);
  if (c.fd < 0) {
    const int err = errno;
    if (err != ENOENT && err != ENODEV && err != ENXIO) return fault("%s: %s", kUserNode, strerror(err));
    // The driver's nodes come with the processor's cards (a simulated
    // tree's with its start, and its stop removes them).
    char hint[700];
    processorStartHint(hint, sizeof hint);
    return fault("%s: %s: the processor's nodes are absent, so the processor (zel8main) does not run; %s", kUserNode,
                 strerror(err), hint);
  }
  // Nothing is sent to a processor that does not run.
  if (processorGone(c.fd)) {
    vez_close(c.fd);
    return noProcessor(false);
  }
  if (vez_trylock(c.fd) < 0) {
    fprintf(stderr, "zel8rays: %s is in use by another client\n", kUserNode);
    vez_close(c.fd);
    return 1;
  }
  const int fd = c.fd;

  // Whatever an earlier client left (a continuous PROC going on after its
  // client died, words nobody read) ends before this client's words.
  const int waitMs = timeoutSec * 1000;
  c.syncMs = waitMs + RAY_IN_PROGRESS_MS;
  long dropped = 0;
  const char *why = nullptr;
  if (!synchronise(fd, c.syncMs, &dropped, &why)) {
    if (gSignals) return finish(c, 1);
    if (processorGone(fd)) return finish(c, noProcessor(true));
    return finish(c, fault("cannot get in step with the processor's output: %s (%ld words read, waited at most %d ms)",
                           why, dropped, c.syncMs));
  }
  if (dropped > 0) fprintf(stderr, "zel8rays: dropped %ld words an earlier client left\n", dropped);
  // From here on an error or a signal may leave words of this client's on
  // their way: they are dropped before the client ends.
  c.drain = true;

  // The ray header configuration found, put back at the end.
  uint16_t block[GPARM_WORDS];
  if (!gparm(fd, block, waitMs)) return finish(c, noAnswer(fd, "GPARM"));
  if (block[GP_REVISION] != 0x9000)
    return finish(c, fault("GPARM answer out of step: word 0 is 0x%04X, not 0x9000", block[GP_REVISION]));
  c.foundHeader = block[GP_HEADER_CONFIG];

  // Range mask: bins at mask units step, 2 step, 3 step, ...
  static uint16_t mask[1 + 512];
  mask[0] = static_cast<uint16_t>(OP_LRMSK | ((avg - 1) << 8));
  for (int b = 1; b <= bins; b++) mask[1 + (step * b) / 16] |= static_cast<uint16_t>(1u << ((step * b) % 16));
  const uint16_t cfghdr[3] = {OP_CFGHDR, RAY_HEADER_CONFIG, 0};
  c.headerSet = true;   // also when the words only went out in part
  if (!sendWords(fd, mask, 513) || !sendWords(fd, cfghdr, 3)) {
    if (processorGone(fd)) return finish(c, noProcessor(true));
    fprintf(stderr, "zel8rays: cannot write the range mask and ray header: %s\n", strerror(errno));
    return finish(c, 1);
  }

  // The processor must now run what this client reads.
  const int outBins = bins / avg;
  if (!gparm(fd, block, waitMs)) return finish(c, noAnswer(fd, "GPARM"));
  if (block[GP_REVISION] != 0x9000)
    return finish(c, fault("GPARM answer out of step: word 0 is 0x%04X, not 0x9000", block[GP_REVISION]));
  if (block[GP_HEADER_CONFIG] != RAY_HEADER_CONFIG)
    return finish(c, headerNotTaken(fd, block[GP_HEADER_CONFIG], waitMs));
  if (block[GP_OUTPUT_BINS] != outBins)
    return finish(c, fault("the processor has %u output bins, not the %d of the range mask sent (GPARM word 1)",
                           block[GP_OUTPUT_BINS], outBins));
  if (block[GP_AVERAGING] != avg - 1)
    return finish(c, fault("the processor averages %u bins, not the %d asked for (GPARM word 39)",
                           block[GP_AVERAGING] + 1u, avg));
  if (block[GP_IFLAGS] & IFLAGS_NO_HEADER)
    return finish(c, fault("the processor sends rays without a header (GPARM word 30 = 0x%04X, bit 11): refused",
                           block[GP_IFLAGS]));
  if (block[GP_IFLAGS] & IFLAGS_16BIT)
    return finish(c, fault("the processor sends 16-bit data words (GPARM word 30 = 0x%04X, bit 9), which this client "
                           "does not decode: refused",
                           block[GP_IFLAGS]));

  if (noise && !noiseSample(fd, waitMs)) return finish(c, 1);

  const int words = HEADER_WORDS + 4 * outBins;
  static uint16_t ray[HEADER_WORDS + 4 * MAX_BINS];
  dtype_conv conv{};
  conv.fNyquist = 1.0f;          // velocities and widths shown as fractions of the Nyquist velocity
  conv.fUnfoldedNyquist = 1.0f;
  conv.fWavelengthCM = 5.3f;
  const int tDbz = iMaskBitDtype8(0), tVel = iMaskBitDtype8(2), tWid = iMaskBitDtype8(3);
  if (every <= 0) every = outBins >= 10 ? outBins / 10 : 1;
  static const char *const kTitles[4] = {"dBZ", "dBT", "V/Nyq", "W/Nyq"};

  printf("ray     az     el  valid  peak: bin   dBZ  V/Nyq  W/Nyq   %s profile (every %d bins)\n",
         kTitles[products[0]], every);
  fflush(stdout);
  const uint16_t proc = OP_PROC | PROC_MOMENTS | (continuous ? PROC_CONTINUOUS : 0);
  if (continuous && !sendWords(fd, &proc, 1)) {
    if (processorGone(fd)) return finish(c, noProcessor(true));
    fprintf(stderr, "zel8rays: cannot send PROC: %s\n", strerror(errno));
    return finish(c, 1);
  }
  char problem[160];
  for (int r = 0; r < rays; r++) {
    if (gSignals) return finish(c, 1);
    // One PROC is one ray: a word before it is none of this client's.
    if (!continuous) {
      const int extra = waitingBytes(fd);
      if (extra != 0)
        return finish(c, fault("before ray %d: %d bytes came that this client did not ask for; the processor's output "
                               "is out of step",
                               r + 1, extra));
    }
    if ((!continuous && !sendWords(fd, &proc, 1)) || !readWords(fd, ray, words, waitMs)) {
      snprintf(text, sizeof text, "ray %d", r + 1);
      return finish(c, noAnswer(fd, text));
    }
    checkRay(ray, outBins, problem, sizeof problem);
    if (problem[0])
      return finish(c, fault("ray %d: %s; the processor's output is out of step, the ray is not printed", r + 1,
                             problem));
    const bool empty = (ray[HDR_FLAGS] & FLAG_EMPTY) != 0;
    const uint16_t *dbz = ray + HEADER_WORDS, *vel = dbz + 2 * outBins, *wid = dbz + 3 * outBins;
    int valid = 0, peak = -1;
    for (int b = 0; b < outBins; b++) {
      if ((dbz[b] & 0xFF) == 0) continue;
      valid++;
      if (peak < 0 || (dbz[b] & 0xFF) > (dbz[peak] & 0xFF)) peak = b;
    }
    printf("%3d %6.1f %6.1f  %5d", r + 1, fBin16ToDeg(ray[HDR_AZ0]), fBin16ToDeg(ray[HDR_EL0]), valid);
    if (empty)
      printf("  %9s %5s %6s %6s  ", "empty", "-", "-", "-");
    else if (peak >= 0)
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
  if (gSignals) return finish(c, 1);
  if (continuous) {
    // NOP ends the rays (the one in progress still comes); the echo of
    // IOTEST marks the end of them, so the next client finds nothing.
    if (!synchronise(fd, c.syncMs, &dropped, &why)) {
      if (gSignals) return finish(c, 1);
      if (processorGone(fd)) return finish(c, noProcessor(true));
      c.drain = false;   // that was the drain; a second one would only wait as long again
      return finish(c, fault("the continuous rays did not end: %s (waited at most %d ms)", why, c.syncMs));
    }
  } else {
    const int extra = waitingBytes(fd);
    if (extra != 0)
      return finish(c, fault("%d bytes came after the last ray's words; the processor's output is out of step", extra));
  }
  c.drain = false;   // nothing of this client's is on its way
  return finish(c, 0);
}
