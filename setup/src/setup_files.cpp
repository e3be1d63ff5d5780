// The information-system file set and the two calibration tables of the
// digital IF receiver (fixed-column text files below TAVO_CONFIG or on
// another host through talrfopen).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "setup.h"
#include "tal/env.h"
#include "tal/setup_file.h"
#include "tal/shmem.h"

// Moves the AGC and gain tables between their structs and text files, local or on a named host,
// and forces the PRF values of the current setup image into the range of its processor type. Each
// table reader or writer opens a CalFile with calOpen, works through it line by line in a fixed
// order and ends in calClose, which keeps the first failure. The setup file set itself is only
// handed on to the lim_ functions.
tal_status iTavoSetupRead(const char *host, tavo_setup *setup) { return lim_read_tavo_setup(host, setup); }

tal_status iTavoSetupWrite(const char *host, const tavo_setup *setup) { return lim_write_tavo_setup(host, setup); }

namespace {

// Carries the stream, how it must be closed and the path used in error reports from calOpen to
// calClose.
struct CalFile {
  FILE *f = nullptr;
  bool remote = false;
  char path[200] = "";
};

// Opens a table file; a status other than 1 when it cannot be opened.
tal_status calOpen(CalFile *c, const char *host, const char *file, const char *mode, int envLimit) {
  // An empty host name counts as local, just like a null pointer.
  if (host && *host) {
    // The variable name goes out unexpanded, so the local value of TAVO_CONFIG is neither needed
    // nor used for a remote file.
    snprintf(c->path, sizeof c->path, "${TAVO_CONFIG}%s", file);
    c->remote = true;
    c->f = pRemoteFileOpen(host, c->path, mode);
  } else {
    const char *dir = tal_env("TAVO_CONFIG");
    if (!dir) {
      tal_report_status(TAL_ENV_MISSING, 1, "TAVO_CONFIG");
      return tal_status_args(TAL_ENV_MISSING, 1, "TAVO_CONFIG");
    }
    // No separator is inserted, so the directory has to end with one. envLimit caps the directory
    // part (80 or 140 characters), which leaves room for the file name in the 200-byte path.
    snprintf(c->path, sizeof c->path, "%.*s%s", envLimit, dir, file);
    c->f = fopen(c->path, mode);
  }
  if (!c->f) return tal_errno_status_args(errno ? errno : EIO, 1, c->path);
  return TAL_SUCCESS;
}

// Closes the stream; a remote writer that failed turns into a status.
tal_status calClose(CalFile *c, tal_status st) {
  if (!c->f) return st;
  if (c->remote) {
    int rc = RemoteFileClose(c->f);
    // A close error counts only when everything before it went well; an earlier failure stays the
    // reported one.
    if (tal_ok(st) && rc != 0) st = tal_errno_status_args(EIO, 1, c->path);
  } else if (fclose(c->f) != 0 && tal_ok(st)) {
    st = tal_errno_status_args(errno, 1, c->path);
  }
  c->f = nullptr;
  return st;
}

// One line of at most 80 characters; false at its end (status set when the
// read failed with an error).
bool calLine(CalFile *c, char line[82], tal_status *st) {
  // Cleared so that a leftover value is not taken for a read error. A plain end of file leaves the
  // status alone: a short table returns success, and its unread entries keep the zeros from the
  // reader's memset.
  errno = 0;
  if (fgets(line, 82, c->f)) return true;
  if (ferror(c->f) && errno) *st = tal_errno_status_args(errno, 1, c->path);
  return false;
}

// The length test keeps a short line from being read past its end and yields 0 for a column that
// is not there.
int column(const char *line, size_t col) { return strlen(line) > col ? atoi(line + col) : 0; }
double fcolumn(const char *line, size_t col) { return strlen(line) > col ? atof(line + col) : 0; }

} // namespace

tal_status iAgcCalRead(const char *host, dsp_agc_cal *agc) {
  memset(agc, 0, sizeof *agc);
  CalFile c;
  tal_status st = calOpen(&c, host, "AGC1.DAT", "r", 80);
  if (!tal_ok(st)) return st;
  char line[82];
  for (int k = 0; k < 32; ++k) {
    if (!calLine(&c, line, &st)) return calClose(&c, st);
    // The first seven columns repeat the row's start index and are ignored. For k = 2 and j = 3,
    // entry 19 is taken from column 28.
    for (int j = 0; j < 8; ++j) agc->iagctable[8 * k + j] = static_cast<uint16_t>(column(line, 7 + 7 * j));
  }
  if (!calLine(&c, line, &st)) return calClose(&c, st);
  agc->fsaturation = static_cast<float>(fcolumn(line, 0));
  agc->fmargin = static_cast<float>(fcolumn(line, 8));
  if (!calLine(&c, line, &st)) return calClose(&c, st);
  agc->fiagc_low = static_cast<float>(fcolumn(line, 0));
  agc->fiagc_goal = static_cast<float>(fcolumn(line, 8));
  agc->fiagc_hi = static_cast<float>(fcolumn(line, 16));
  return calClose(&c, st);
}

tal_status iAgcCalWrite(const char *host, const dsp_agc_cal *agc) {
  CalFile c;
  tal_status st = calOpen(&c, host, "AGC1.DAT", "w", 80);
  if (!tal_ok(st)) return st;
  bool ok = true;
  for (int k = 0; k < 32 && ok; ++k) {
    const uint16_t *e = agc->iagctable + 8 * k;
    // A 16-bit value has at most five digits, so a width of seven leaves blanks between neighbours
    // and atoi stops at the right place on reading.
    ok = fprintf(c.f, "%7d%7d%7d%7d%7d%7d%7d%7d%7d\n", 8 * k, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7]) > 0;
  }
  ok = ok && fprintf(c.f, "%8.3f%8.3f\n", agc->fsaturation, agc->fmargin) > 0;
  ok = ok && fprintf(c.f, "%8.3f%8.3f%8.3f\n", agc->fiagc_low, agc->fiagc_goal, agc->fiagc_hi) > 0;
  // Output is buffered, so a write error may only show up here, while it can still be turned into
  // a status with the path.
  ok = ok && fflush(c.f) == 0;
  if (!ok) st = tal_errno_status_args(errno ? errno : EIO, 1, c.path);
  return calClose(&c, st);
}

tal_status iGainCalRead(const char *host, dsp_gain_cal *gain) {
  memset(gain, 0, sizeof *gain);
  CalFile c;
  tal_status st = calOpen(&c, host, "COGAIN1.DAT", "r", 140);
  if (!tal_ok(st)) return st;
  char line[82];
  // The 101 analog lines come first and the 64 digital ones follow. Only the line order assigns an
  // entry; the index in the first eight columns is not looked at.
  for (int i = 0; i <= 100; ++i) {
    if (!calLine(&c, line, &st)) return calClose(&c, st);
    gain->fanalog_curve[i] = static_cast<float>(fcolumn(line, 8));
  }
  for (int i = 0; i < 64; ++i) {
    if (!calLine(&c, line, &st)) return calClose(&c, st);
    gain->idigital_flags[i] = static_cast<uint16_t>(column(line, 8));
    gain->fdigital_nominal_gain[i] = static_cast<float>(fcolumn(line, 16));
    gain->fdigital_actual_gain[i] = static_cast<float>(fcolumn(line, 24));
  }
  return calClose(&c, st);
}

tal_status iGainCalWrite(const char *host, const dsp_gain_cal *gain) {
  CalFile c;
  tal_status st = calOpen(&c, host, "COGAIN1.DAT", "w", 140);
  if (!tal_ok(st)) return st;
  bool ok = true;
  // The first failed print stops this loop and skips the digital lines and the flush.
  for (int i = 0; i <= 100 && ok; ++i) ok = fprintf(c.f, "%8d%8.3f\n", i, gain->fanalog_curve[i]) > 0;
  for (int i = 0; i < 64 && ok; ++i)
    ok = fprintf(c.f, "%8d%8d%8.3f%8.3f\n", i, gain->idigital_flags[i], gain->fdigital_nominal_gain[i],
                 gain->fdigital_actual_gain[i]) > 0;
  ok = ok && fflush(c.f) == 0;
  if (!ok) st = tal_errno_status_args(errno ? errno : EIO, 1, c.path);
  return calClose(&c, st);
}

// ---------------------------------------------------------------- PRF limits

void setupZelPrfLimits() {
  int32_t lo, hi;
  switch (setupImageCur.dsp.itype) {
  case 5:
  case 6: lo = 160; hi = 3000; break;
  case 7:
  case 8: lo = 50; hi = 20000; break;
  default: return;  // no range for another type: images and values stay
  }
  // Writes the range into the minimum and maximum images and pulls the current value inside it:
  // for type 6, 100 becomes 160 and 5000 becomes 3000.
  auto clamp = [lo, hi](int32_t *cur, int32_t *mn, int32_t *mx) {
    *mn = lo;
    *mx = hi;
    if (*cur < lo) *cur = lo;
    if (*cur > hi) *cur = hi;
  };
  dsp_manual_setup &c = setupImageCur.dsp, &mn = setupImageMin.dsp, &mx = setupImageMax.dsp;
  for (int i = 0; i < 4; ++i) {
    clamp(&c.iminprf[i], &mn.iminprf[i], &mx.iminprf[i]);
    clamp(&c.imaxprf[i], &mn.imaxprf[i], &mx.imaxprf[i]);
    // Done after both values are clamped, so the lowered minimum is still in range: a minimum of
    // 2500 with a maximum of 1200 becomes 1200.
    if (c.iminprf[i] > c.imaxprf[i]) c.iminprf[i] = c.imaxprf[i];
  }
  clamp(&c.idspprf, &mn.idspprf, &mx.idspprf);
  clamp(&c.inoiseprf, &mn.inoiseprf, &mx.inoiseprf);
}
