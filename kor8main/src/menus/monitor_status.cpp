// The status bit monitor: the electrical status inputs and the status bits
// as the inputs request them and as the soft logic qualifies them.
#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "tal/timer.h"

int32_t statusPresentation;
int32_t statusShift;

namespace {

const char *const kStatusWords[] = {"help", "?", "quit", ".", "alt", "main", "/", "<", ">", nullptr};
enum { SW_HELP, SW_QUESTION, SW_QUIT, SW_DOT, SW_ALT, SW_MAIN, SW_SLASH, SW_UP, SW_DOWN };

const char kColumns[] = "Locl Pw1 Pw0 Rad Srv T/R Stby Intr Mag Air WGp Res ElLO ElHI TAVO\r\n"
                        "---- --- --- --- --- --- ---- ---- --- --- --- --- ---- ---- ----\r\n";

// Status image bytes of the columns, in column order (the last three are
// the TAVO mode bits 2, 1, 0).
const int kColumnBytes[17] = {52, 47, 46, 48, 49, 51, 53, 54, 55, 56, 57, 60, 58, 59, 63, 62, 61};

const char *statusFlagText(bool monitored, bool on) { return !monitored ? "--" : (on ? "ON" : "  "); }
const char *modeFlagText(bool monitored, bool on) { return !monitored ? "-" : (on ? "1" : "0"); }

void statusHeader(FILE *out) {
  static const char *const titles[5] = {"Hardware Electrical Inputs\r\n", "Qualified Primary Status Bits\r\n",
                                        "Requested Primary Status Bits\r\n", "Qualified Auxiliary Status Bits\r\n",
                                        "Requested Auxiliary Status Bits\r\n"};
  fputs(titles[statusPresentation], out);
  if (statusPresentation < 3) {
    fputs(kColumns, out);
    return;
  }
  monitorBitLabels('S', statusShift, 8, 1);
  fputs("\r\n", out);
  monitorBitLabels('S', statusShift, 8, 2);
  fputs("\r\n", out);
}

void statusLine(FILE *out) {
  if (statusPresentation >= 3) {
    uint8_t bits[40];
    memcpy(bits, statusPresentation == 3 ? statusFinal : statusIn, sizeof bits);
    monitorBitRow(bits, statusShift, 8);
    return;
  }
  const kor8_nv &s = kor8Live;
  const uint8_t enables[17] = {s.llocal_sts,     s.lpwidth1_sts,   s.lpwidth0_sts,    s.lradiate_sts,
                               s.lservopwr_sts,  s.ltrpower_sts,   s.lstandby_sts,    s.linterlock_sts,
                               s.lmagcurrent_sts, s.lairflow_sts,  s.lwavegp_sts,     s.lreset_sts,
                               s.lelimlo_sts,    s.lelimhi_sts,    s.ltavomode2_sts,  s.ltavomode1_sts,
                               s.ltavomode0_sts};
  const char *t[17];
  for (int i = 0; i < 17; i++) {
    const int b = kColumnBytes[i];
    bool on, monitored = true;
    if (statusPresentation == 0) {
      on = (inputLines.fixed[b - 40] & 1) != 0;
      monitored = enables[i] != 0;
    } else {
      on = ((statusPresentation == 1 ? statusFinal : statusIn)[b] & 1) != 0;
    }
    t[i] = i < 14 ? statusFlagText(monitored, on) : modeFlagText(monitored, on);
  }
  fprintf(out, " %s   %s  %s  %s  %s  %s  %s   %s   %s  %s  %s  %s  %s   %s   %s%s%s ", t[0], t[1], t[2], t[3],
          t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15], t[16]);
}

int32_t clampShift(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

} // namespace

void monitorBitLabels(char letter, int first, int count, int kind) {
  FILE *out = ttyOut();
  for (int k = first + count - 1; k >= first; k--) {
    if (kind == 2) {
      fputs("---------- ", out);
      continue;
    }
    const int d = k * 8;
    if (d > 91) fprintf(out, "%c[%3d:%-3d] ", letter, d + 7, d);
    else fprintf(out, " %c[%2d:%-2d]  ", letter, d + 7, d);
  }
}

void monitorBitRow(const uint8_t *bytes, int first, int count) {
  FILE *out = ttyOut();
  fputc(' ', out);
  for (int k = first + count - 1; k >= first; k--) {
    for (int bit = 7; bit >= 0; bit--) fputc(bytes[k] >> bit & 1 ? '1' : '.', out);
    fputs("   ", out);
  }
}

void monitorStatusInputs() {
  FILE *out = ttyOut();
  bool header = true;
  for (;;) {
    if (header) {
      statusHeader(out);
      monitorEchoLine(false);
      header = false;
    }
    if (kor8StopFlag) return;
    const bool line = ttyPollLine();
    statusLine(out);
    monitorEchoLine(true);
    ttyDrainOutput();
    if (line) {
      monitorEchoLength = 0;
      bool shifted = false;
      for (;;) {
        char word[40];
        if (iNextWord(word, sizeof word) == 0) {
          // End of the line.
          fputs("\n", out);
          if (shifted) header = true;
          break;
        }
        const int w = iKeywordLookup(kStatusWords, word);
        if (w == SW_UP || w == SW_DOWN) {
          statusShift = clampShift(statusShift + (w == SW_UP ? 1 : -1), 32);
          shifted = true;
          continue;
        }
        if (w == SW_HELP || w == SW_QUESTION) {
          fputs("\r\nStatus Bit Monitor Commands:\r\n    Alt    Switch among alternate presentations\r\n"
                "      /    Toggle Qualified vs Requested bits\r\n"
                "    <,>    Shift Up/Down lowest displayed bit\r\n"
                "   Main    Back to primary presentation\r\n      .    Reprint header labels\r\n\n",
                out);
          header = true;
        } else if (w == SW_QUIT) {
          fputs("\r\n\n", out);
          return;
        } else if (w == SW_DOT) {
          fputs("\r\n", out);
          header = true;
        } else if (w == SW_ALT || w == SW_MAIN) {
          static const int32_t next[5] = {1, 3, 3, 0, 0};
          statusPresentation = w == SW_MAIN ? 0 : next[statusPresentation];
          fputs("\r\n\n", out);
          header = true;
        } else if (w == SW_SLASH) {
          static const int32_t other[5] = {0, 2, 1, 4, 3};
          statusPresentation = other[statusPresentation];
          fputs("\r\n", out);
          header = true;
        } else {
          fputc('\a', out);
        }
        break;
      }
    }
    tal_microSleepLong(100000);
    if (!header) fputc('\r', out);
  }
}
