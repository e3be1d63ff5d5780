// zel8rays: asks the signal processor for rays through the host side of the
// word FIFO (/dev/vez/zel-user) and prints one line per ray: the angles and
// the reflectivity, velocity and width of the strongest echo, then a coarse
// reflectivity profile.
//
//   zel8rays [-n rays] [-bins count] [-avg factor] [-timeout seconds] [-step units]
//
// The range mask selects every 4th (-step) mask unit from the 4th on (count bins);
// every ray asks for DBZ, DBT, VEL and WID (8-bit words) and comes with the
// default ray header: azimuth and elevation of the first and last pulse.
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

constexpr uint16_t OP_LRMSK = 1;
constexpr uint16_t OP_PROC = 6;
// Output request bits of PROC: arrays DBZ (14), DBT (13), VEL (12), WID (11).
constexpr uint16_t PROC_MOMENTS = (1u << 14) | (1u << 13) | (1u << 12) | (1u << 11);

static int usage() {
  fprintf(stderr, "usage: zel8rays [-n rays] [-bins count] [-avg factor] [-timeout seconds] [-step units]\n");
  return 2;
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

int main(int argc, char **argv) {
  int rays = 10, bins = 100, avg = 1, timeoutSec = 20, step = 4;
  for (int i = 1; i < argc; i++) {
    int *target = nullptr;
    if (strcmp(argv[i], "-n") == 0) target = &rays;
    else if (strcmp(argv[i], "-bins") == 0) target = &bins;
    else if (strcmp(argv[i], "-avg") == 0) target = &avg;
    else if (strcmp(argv[i], "-timeout") == 0) target = &timeoutSec;
    else if (strcmp(argv[i], "-step") == 0) target = &step;
    if (!target || i + 1 >= argc) return usage();
    char *end;
    long v = strtol(argv[++i], &end, 10);
    if (*end || v < 1 || v > 100000) return usage();
    *target = static_cast<int>(v);
  }
  // The mask has 8192 units; bin b lies at unit step * b.
  if (step > 64 || step * bins >= 8192 || avg > 16 || bins % avg != 0) {
    fprintf(stderr,
            "zel8rays: bins times the step (1..64) must stay below 8192 and bins be a multiple of the averaging "
            "(1..16)\n");
    return 2;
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

  // Range mask: bins at mask units step, 2 step, 3 step, ...
  static uint16_t mask[1 + 512];
  mask[0] = static_cast<uint16_t>(OP_LRMSK | ((avg - 1) << 8));
  for (int b = 1; b <= bins; b++) mask[1 + (step * b) / 16] |= static_cast<uint16_t>(1u << ((step * b) % 16));
  if (!sendWords(fd, mask, 513)) {
    fprintf(stderr, "zel8rays: cannot write the range mask: %s\n", strerror(errno));
    return 1;
  }

  const int outBins = bins / avg;
  const int words = 4 + 4 * outBins;
  static uint16_t ray[4 + 4 * 8192];
  dtype_conv conv{};
  conv.fNyquist = 1.0f;          // velocities and widths shown as fractions of the Nyquist velocity
  conv.fUnfoldedNyquist = 1.0f;
  conv.fWavelengthCM = 5.3f;
  const int tDbz = iMaskBitDtype8(0), tVel = iMaskBitDtype8(2), tWid = iMaskBitDtype8(3);

  printf("ray     az     el  valid  peak: bin   dBZ  V/Nyq  W/Nyq   dBZ profile (every %d bins)\n",
         outBins >= 10 ? outBins / 10 : 1);
  for (int r = 0; r < rays; r++) {
    uint16_t proc = OP_PROC | PROC_MOMENTS;
    if (!sendWords(fd, &proc, 1) || !readWords(fd, ray, words, timeoutSec * 1000)) {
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
    for (int b = 0; b < outBins; b += outBins >= 10 ? outBins / 10 : 1) {
      if ((dbz[b] & 0xFF) == 0) printf("     .");
      else printf(" %5.1f", fDtCodeToValue(dbz[b] & 0xFF, tDbz, &conv));
    }
    printf("\n");
    fflush(stdout);
  }
  vez_unlock(fd);
  vez_close(fd);
  return 0;
}
