// vezsim: the command-line tool of the simulated vez driver and cards.
//
//   vezsim init <config>            build the simulation (format: platform/vezsim/src/config.cpp)
//   vezsim destroy                  remove it
//   vezsim status                   cards, timers, latched interrupts, FIFO
//   vezsim lcd [node]               front-panel text
//   vezsim key <node> <char|code>   press a key on a card's keypad
//   vezsim tty [wait-ms]            print the processor's TTY bytes
//   vezsim fifo send <word>...      write 16-bit words on zel-user
//   vezsim fifo recv [count]        read words from zel-user (all waiting by default)
//   vezsim inject <node> <fault> [value]
//   vezsim serial <node> <byte>...  bytes arriving on a KX-44 serializer's input
//   vezsim panel <node> key=value...  change a KX-44's connector panel (synchro angles, inputs)
//   vezsim orda key=value...          wire the four KX-44 cards through an ORDA panel (faults)
//   vezsim patch <node> A B|none ...  plug a patch cable on a KX44CP panel (faults)
//   vezsim afc [node]               AFC DAC and pin-mapped words a receiver took, its burst frequency
//   vezsim lines <node>             the line states of the first pulse of the bank in play
//   vezsim truth [node] [prt-us]    per range, what the processor should report
//                                   (PRT of the newest pulse when not given; before
//                                   the first pulse none, and velocities unfolded)
//
// The simulator directory is VEZSIM_DIR (else /tmp/vezsim-<uid>/).  Messages
// go to standard error behind "vezsim: "; a missing or unknown verb is an
// error like any bad argument.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vez/vezio.h"
#include "vezsim/kx44_panel_sim.h"
#include "vezsim/kx44cp_patch_sim.h"
#include "vezsim/orda_panel_sim.h"
#include "vezsim/vezsim.h"
#include "vezsim/zel8rx_diag_inspect.h"

// Messages of the simulator's functions go through this stream: each line
// reaches standard error behind the program's name ("vezsim: "), as the
// tool's own messages do, so that a message read among others' says whose
// it is.  Lines are put together here and written whole.
struct namedLines {
  char line[512];
  size_t used;
  bool midLine;   // what was written last ended inside a line
};

static void put_line(namedLines *n) {
  static const char kName[] = "vezsim: ";
  if (n->used == 0) return;
  if (!n->midLine && (n->used < sizeof kName - 1 || memcmp(n->line, kName, sizeof kName - 1) != 0))
    fputs(kName, stderr);
  fwrite(n->line, 1, n->used, stderr);
  n->midLine = n->line[n->used - 1] != '\n';
  n->used = 0;
}

static ssize_t named_write(void *cookie, const char *buf, size_t size) {
  auto *n = static_cast<namedLines *>(cookie);
  for (size_t i = 0; i < size; i++) {
    n->line[n->used++] = buf[i];
    if (buf[i] == '\n' || n->used == sizeof n->line) put_line(n);
  }
  return static_cast<ssize_t>(size);
}

static int named_close(void *cookie) {
  put_line(static_cast<namedLines *>(cookie));
  fflush(stderr);
  return 0;
}

static FILE *g_err = stderr;

// The usage text: on standard output with status 0 when asked for (-help),
// on standard error with status 1 after a bad or missing argument.
static int usage(FILE *out = stderr) {
  fprintf(out,
          "usage: vezsim init <config> | destroy | status | lcd [node] | key <node> <key> |\n"
          "              tty [wait-ms] | fifo send <word>... | fifo recv [count] |\n"
          "              inject <node> <fault> [value] | serial <node> <byte>... | panel <node> key=value... | orda key=value... |\n"
          "              patch <node> <settings> | afc [node] | lines <node> | truth [node] [prt-us]\n");
  return out == stdout ? 0 : 1;
}

static bool parse_long(const char *s, long lo, long hi, long *out) {
  char *end;
  errno = 0;
  long v = strtol(s, &end, 0);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

static int fifo_send(int argc, char **argv) {
  uint16_t words[256];
  if (argc < 1 || argc > 256) return usage();
  for (int i = 0; i < argc; i++) {
    long v;
    if (!parse_long(argv[i], 0, 0xFFFF, &v)) {
      fprintf(g_err, "bad word \"%s\"\n", argv[i]);
      return 1;
    }
    words[i] = static_cast<uint16_t>(v);
  }
  int fd = vez_open("/dev/vez/zel-user", O_RDWR);
  if (fd < 0) {
    fprintf(g_err, "/dev/vez/zel-user: %s\n", strerror(errno));
    return 1;
  }
  size_t bytes = static_cast<size_t>(argc) * 2;
  ssize_t n = vez_write(fd, words, bytes);
  vez_close(fd);
  if (n != static_cast<ssize_t>(bytes)) {
    fprintf(g_err, "only %zd of %zu bytes taken\n", n < 0 ? 0 : n, bytes);
    return 1;
  }
  return 0;
}

static int serial_receive(const char *node, int argc, char **argv) {
  uint8_t bytes[256];
  if (argc < 1 || argc > 256) return usage();
  for (int i = 0; i < argc; i++) {
    long v;
    if (!parse_long(argv[i], 0, 0xFF, &v)) {
      fprintf(g_err, "bad byte \"%s\"\n", argv[i]);
      return 1;
    }
    bytes[i] = static_cast<uint8_t>(v);
  }
  return vezsim_serial_receive(node, bytes, argc, g_err) == argc ? 0 : 1;
}

static int fifo_recv(int argc, char **argv) {
  long want = -1;
  if (argc > 1 || (argc == 1 && !parse_long(argv[0], 1, 1 << 20, &want))) return usage();
  int fd = vez_open("/dev/vez/zel-user", O_RDWR);
  if (fd < 0) {
    fprintf(g_err, "/dev/vez/zel-user: %s\n", strerror(errno));
    return 1;
  }
  vezFifoStatus st{};
  if (want < 0) {
    if (vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) {
      fprintf(g_err, "FIFO status: %s\n", strerror(errno));
      vez_close(fd);
      return 1;
    }
    want = st.in.iUsed / 2;
  }
  long got = 0;
  uint8_t pending[2];
  int have = 0;
  while (got < want) {
    uint8_t buf[512];
    size_t ask = static_cast<size_t>(want - got) * 2 - static_cast<size_t>(have);
    ssize_t n = vez_read(fd, buf, ask < sizeof buf ? ask : sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      pending[have++] = buf[i];
      if (have == 2) {
        uint16_t w;
        memcpy(&w, pending, 2);
        printf("0x%04X\n", w);
        have = 0;
        got++;
      }
    }
  }
  vez_close(fd);
  if (got < want) {
    fprintf(g_err, "%ld of %ld words received\n", got, want);
    return 1;
  }
  return 0;
}

static int run(int argc, char **argv) {
  if (argc < 2) {
    fprintf(g_err, "no verb given\n");
    return usage();
  }
  const char *verb = argv[1];
  if (!strcmp(verb, "-help") || !strcmp(verb, "-h") || !strcmp(verb, "--help")) return usage(stdout);
  if (strcmp(verb, "init") == 0) return argc == 3 ? vezsim_init(argv[2], g_err) : usage();
  if (strcmp(verb, "destroy") == 0) return argc == 2 ? vezsim_destroy(g_err) : usage();
  if (strcmp(verb, "status") == 0) return argc == 2 ? vezsim_status(stdout, g_err) : usage();
  if (strcmp(verb, "lcd") == 0) return argc <= 3 ? vezsim_lcd(argc == 3 ? argv[2] : nullptr, stdout, g_err) : usage();
  if (strcmp(verb, "key") == 0) {
    if (argc != 4) return usage();
    long code;
    if (strlen(argv[3]) == 1) code = static_cast<unsigned char>(argv[3][0]);
    else if (!parse_long(argv[3], 0, 127, &code)) return usage();
    return vezsim_key(argv[2], static_cast<int>(code), g_err);
  }
  if (strcmp(verb, "tty") == 0) {
    long waitMs = 0;
    if (argc > 3 || (argc == 3 && !parse_long(argv[2], 0, 60000, &waitMs))) return usage();
    return vezsim_tty(stdout, static_cast<int>(waitMs), g_err);
  }
  if (strcmp(verb, "fifo") == 0 && argc >= 3) {
    if (strcmp(argv[2], "send") == 0) return fifo_send(argc - 3, argv + 3);
    if (strcmp(argv[2], "recv") == 0) return fifo_recv(argc - 3, argv + 3);
    return usage();
  }
  if (strcmp(verb, "inject") == 0) return vezsim_inject(argc - 2, argv + 2, g_err);
  if (strcmp(verb, "serial") == 0) return argc >= 4 ? serial_receive(argv[2], argc - 3, argv + 3) : usage();
  if (strcmp(verb, "patch") == 0) return argc >= 4 ? vezsim_kx44cp_patch(argv[2], argc - 3, argv + 3, g_err) : usage();
  if (strcmp(verb, "orda") == 0) return argc >= 2 ? vezsim_orda(argc - 2, argv + 2, g_err) : usage();
  if (strcmp(verb, "panel") == 0) return argc >= 4 ? vezsim_kx44_panel(argv[2], argc - 3, argv + 3, g_err) : usage();
  if (strcmp(verb, "afc") == 0) return argc <= 3 ? vezsim_afc_report(argc == 3 ? argv[2] : nullptr, stdout, g_err) : usage();
  if (strcmp(verb, "lines") == 0) return argc == 3 ? vezsim_rx_lines(argv[2], stdout, g_err) : usage();
  if (strcmp(verb, "truth") == 0) {
    if (argc > 4) return usage();
    const char *node = nullptr;
    double prt = 0;
    for (int i = 2; i < argc; i++) {
      char *end;
      double v = strtod(argv[i], &end);
      if (*end == '\0' && end != argv[i] && v > 0) prt = v;
      else if (!node) node = argv[i];
      else return usage();
    }
    return vezsim_truth(node, prt, stdout, g_err);
  }
  fprintf(g_err, "unknown verb \"%s\"\n", verb);
  return usage();
}

int main(int argc, char **argv) {
  namedLines lines{};
  cookie_io_functions_t io{nullptr, named_write, nullptr, named_close};
  FILE *named = fopencookie(&lines, "w", io);
  if (named) {
    setvbuf(named, nullptr, _IONBF, 0);
    g_err = named;
  }
  const int rc = run(argc, argv);
  fflush(stdout);
  if (named) fclose(named);
  return rc;
}
