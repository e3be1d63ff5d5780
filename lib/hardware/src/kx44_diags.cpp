// KX-44 self test: the bus mirror register and, on request, the two line
// loopback tests (TTL readback of RS-422 drivers, RS-422 readback of TTL
// drivers).  The mismatch words of the line tests accumulate over runs.
#include <cstdarg>

#include "tal/timer.h"
#include "vez/kx44.h"

// A null report silences the test without changing its result. The flush after each message makes
// a test's title visible while its long loop is still running.
static void say(FILE *report, const char *fmt, ...) {
  if (!report) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(report, fmt, ap);
  va_end(ap);
  fflush(report);
}

// Writes the group registers directly, so the line-mode table in the unit record does not learn of
// the change.
static void all_groups(Kx44Unit *u, uint32_t value) {
  for (int g = 0; g < KX44_GROUPS; g++) kx44Wr(u, KX44_REG_GROUP0 + static_cast<uint32_t>(g), value);
  tal_microSleepLong(10000);
}

// TTL readback of RS-422 drivers on group g; true when it passed.
static bool ttl_readback(Kx44Unit *u, int g) {
  int shift = 4 * g;
  uint32_t groupMask = 0xFu << shift;
  bool ok = true;
  for (uint32_t e = 0; e < 2; e++) {
    for (uint32_t j = 0; j < 16; j++) {
      for (uint32_t k = 0; k < 16; k++) {
        // State 3 with all four pairs marked RS-422; j picks which of them drive and e sets the
        // pull option, bit 15.
        kx44Wr(u, KX44_REG_GROUP0 + static_cast<uint32_t>(g), 0x30F0 | e << 15 | j);
        kx44Wr(u, KX44_REG_OUT_POS, k << shift);
        uint32_t pos = 0, neg = 0;
        for (int i = 0; i < 4; i++) {
          bool driving = (j >> i) & 1;
          // A driven pair reads its data bit on the positive side and the complement on the
          // negative; an undriven pair reads the pull level on both. With j = 0101, k = 0011 and e
          // = 1 in binary, pos is 1011 and neg is 1110.
          uint32_t p = driving ? (k >> i) & 1 : e;
          uint32_t n = driving ? ((k >> i) & 1) ^ 1 : e;
          pos |= p << i;
          neg |= n << i;
        }
        pos <<= shift;
        neg <<= shift;
        uint32_t mask = groupMask;
        // Bit 19 is pair 3 of group 4; it is left out of the comparison while that pair is
        // undriven with the pull option on.
        if (g == 4 && e == 1 && !(j & 8)) mask &= ~(1u << 19);
        uint32_t rp = 0, rn = 0;
        bool match = false;
        // Up to five reads give the lines time to settle; only the last read of a failed pattern
        // enters the mismatch words.
        for (int attempt = 0; attempt < 5 && !match; attempt++) {
          rp = kx44Rd(u, KX44_REG_TTL_POS) & mask;
          rn = kx44Rd(u, KX44_REG_TTL_NEG) & mask;
          match = rp == (pos & mask) && rn == (neg & mask);
        }
        if (!match) {
          ok = false;
          u->iDiagTtlPos |= rp ^ (pos & mask);
          u->iDiagTtlNeg |= rn ^ (neg & mask);
        }
      }
    }
  }
  return ok;
}

// RS-422 readback of TTL drivers on group g; true when it passed.
static bool rs422_readback(Kx44Unit *u, int g) {
  int shift = 4 * g;
  uint32_t mask = 0xFu << shift;
  kx44Wr(u, KX44_REG_GROUP0 + static_cast<uint32_t>(g), 0x1000);
  bool ok = true;
  for (uint32_t i = 0; i < 16; i++) {
    uint32_t p = i << shift, n = (~i & 0xF) << shift;
    kx44Wr(u, KX44_REG_OUT_POS, p);
    kx44Wr(u, KX44_REG_OUT_NEG, n);
    // Both sides must return what was driven: for i = 5 the positive nibble is 0101 and the
    // negative 1010.
    uint32_t in = ((kx44Rd(u, KX44_REG_OUT_POS) ^ p) | (kx44Rd(u, KX44_REG_OUT_NEG) ^ n)) & mask;
    uint32_t ttl = (kx44Rd(u, KX44_REG_TTL_POS) ^ p) & mask;
    u->iDiagRs422In |= in;
    u->iDiagRs422Ttl |= ttl;
    if (in || ttl) ok = false;
  }
  return ok;
}

// Result bits: 1 is the mirror test, 2 << g the TTL readback of group g, 64 << g its RS-422
// readback. A failure in group 2 of the first line test thus gives 8.
int iKx44RunDiags(Kx44Unit *u, FILE *report, bool lineTests) {
  u->iDiagFail = 0;
  Kx44Reset(u, false);
  say(report, "  PCI bus pattern mirror...");
  if (lKx44BusMirrorTest(u, u->iDiagMirror)) {
    say(report, " FAIL (0x%8.8X, 0x%8.8X)\n", u->iDiagMirror[0], u->iDiagMirror[1]);
    u->iDiagFail |= 1;
  } else {
    say(report, "\n");
  }
  if (!lineTests) return u->iDiagFail;

  say(report, "  TTL readback of RS422 drivers...");
  all_groups(u, 3u << 12);
  int failed = 0;
  for (int pass = 0; pass < 100; pass++)
    for (int g = 0; g < KX44_GROUPS; g++)
      if (!ttl_readback(u, g)) failed |= 2 << g;
  u->iDiagFail |= failed;
  if (failed) say(report, " FAIL (%5.5X %5.5X)\n", u->iDiagTtlPos, u->iDiagTtlNeg);
  else say(report, "\n");

  say(report, "  RS422 readback of TTL drivers...");
  all_groups(u, 1u << 12);
  failed = 0;
  for (int pass = 0; pass < 1500; pass++)
    for (int g = 0; g < KX44_GROUPS; g++)
      if (!rs422_readback(u, g)) failed |= 64 << g;
  u->iDiagFail |= failed;
  if (failed) say(report, " FAIL (%5.5X %5.5X)\n", u->iDiagRs422In, u->iDiagRs422Ttl);
  else say(report, "\n");

  // Leaves every group register at 0, so no pair drives after the line tests.
  all_groups(u, 0);
  return u->iDiagFail;
}
