// The status bit monitor: the electrical status inputs and the status bits
// as the inputs request them and as the soft logic qualifies them.
#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "tal/timer.h"

// Shows status or control bits as one text row, redrawn in place about ten times a second while
// typed words are read between redraws. monitorStatusInputs and monitorControlBits each fill a
// bitScreen with tables, limits and two drawing functions and pass it to runBitScreen, which owns
// the loop. Commands change just the presentation and shift variables, and the header and line
// functions read them on the next pass. As these variables are global, a screen reopens on the
// view it was left in.
int32_t statusPresentation;
int32_t statusShift;
int32_t controlPresentation;
int32_t controlShift;

namespace {

// The order must match the SW_ values below, because the index from iKeywordLookup is compared
// with them. The null pointer ends the list.
const char *const kStatusWords[] = {"help", "?", "quit", ".", "alt", "main", "/", "<", ">", nullptr};
enum { SW_HELP, SW_QUESTION, SW_QUIT, SW_DOT, SW_ALT, SW_MAIN, SW_SLASH, SW_UP, SW_DOWN };

const char kColumns[] = "Locl Pw1 Pw0 Rad Srv T/R Stby Intr Mag Air WGp Res ElLO ElHI TAVO\r\n"
                        "---- --- --- --- --- --- ---- ---- --- --- --- --- ---- ---- ----\r\n";

// Status image bytes of the columns, in column order (the last three are
// the TAVO mode bits 2, 1, 0).
const int kColumnBytes[17] = {52, 47, 46, 48, 49, 51, 53, 54, 55, 56, 57, 60, 58, 59, 63, 62, 61};

// Each result is two characters wide, so the columns stay under their headings whatever the state.
const char *statusFlagText(bool monitored, bool on) { return !monitored ? "--" : (on ? "ON" : "  "); }
// One character each, because three of these sit side by side in the TAVO column.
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
  // Presentations 3 and 4 show raw bytes from the start of the image, while 0 to 2 pick single
  // bytes for named columns.
  if (statusPresentation >= 3) {
    uint8_t bits[40];
    // The row is drawn from a copy of 40 bytes. statusShift stops at 32, so the last byte shown is
    // 32 + 7 = 39.
    memcpy(bits, statusPresentation == 3 ? statusFinal : statusIn, sizeof bits);
    monitorBitRow(bits, statusShift, 8);
    return;
  }
  const kor8_nv &s = kor8Live;
  // The order must follow kColumnBytes and the headings, since one index i serves all three.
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
      // inputLines.fixed begins at status byte 40, so the Locl column, byte 52, is read from
      // fixed[12].
      on = (inputLines.fixed[b - 40] & 1) != 0;
      // Unmonitored inputs show dashes in the electrical view alone; the other two views print the
      // bit whatever its enable says.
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

// ---- control bit monitor -------------------------------------------------------

// Control image bytes of Pw1, Pw0, Rad, Srv, T/R, Res and TAVO mode bits 2, 1, 0.
const int kControlBytes[9] = {17, 16, 18, 19, 20, 21, 24, 23, 22};

void controlHeader(FILE *out) {
  static const char *const titles[5] = {"Qualified Primary Control Bits\r\n", "Requested Primary Control Bits\r\n",
                                        "Qualified Auxiliary Control Bits\r\n", "Requested Auxiliary Control Bits\r\n",
                                        "Timers and Local Variables\r\n"};
  fputs(titles[controlPresentation], out);
  if (controlPresentation < 2) {
    fputs("Pw1 Pw0 Rad Srv T/R Res TAVO\r\n--- --- --- --- --- --- ----\r\n", out);
    return;
  }
  // The first pass prints the bit ranges, the second the dashes beneath them.
  for (int kind = 1; kind <= 2; kind++) {
    if (controlPresentation == 4) {
      monitorBitLabels('T', 0, 2, kind);
      fputc(' ', out);
      monitorBitLabels('V', 0, 4, kind);
    } else {
      monitorBitLabels('C', controlShift, 8, kind);
    }
    fputs("\r\n", out);
  }
}

void controlLine(FILE *out) {
  if (controlPresentation == 4) {
    uint8_t timers[2] = {0, 0};
    // Packs 16 outputs into two bytes, lowest first: output 10 becomes bit 2 of timers[1].
    for (int k = 0; k < 16; k++)
      if (timerOutputs[k]) timers[k / 8] = static_cast<uint8_t>(timers[k / 8] | 1 << (k % 8));
    uint8_t vars[4];
    memcpy(vars, virtualBits, sizeof vars);
    monitorBitRow(timers, 0, 2);
    monitorBitRow(vars, 0, 4);
    return;
  }
  const uint8_t *image = controlPresentation == 0 || controlPresentation == 2 ? controlFinal : controlIn;
  if (controlPresentation >= 2) {
    uint8_t bits[10];
    // Ten bytes are enough because controlShift stops at 2 and eight bytes are shown.
    memcpy(bits, image, sizeof bits);
    monitorBitRow(bits, controlShift, 8);
    return;
  }
  const char *t[9];
  for (int i = 0; i < 9; i++) {
    const bool on = (image[kControlBytes[i]] & 1) != 0;
    t[i] = i < 6 ? statusFlagText(true, on) : modeFlagText(true, on);
  }
  fprintf(out, " %s  %s  %s  %s  %s  %s  %s%s%s ", t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]);
}

// The status and control screens share their loop and command words.
struct bitScreen {
  int32_t *presentation;
  int32_t *shift;
  // Highest value of the lowest displayed byte: the bytes copied by the line function less the
  // eight on show.
  int32_t maxShift;
  const int32_t *alt;     // next presentation for "alt"
  const int32_t *toggle;  // presentation for "/"
  int32_t main;
  const char *helpTitle;
  void (*header)(FILE *out);
  void (*line)(FILE *out);
};

// Indexed by the current presentation. From 0, "alt" goes to 1, 3 and back to 0; a requested view
// moves on just as its qualified partner does.
const int32_t kStatusAlt[5] = {1, 3, 3, 0, 0};
// Pairs 1 with 2 and 3 with 4. The electrical inputs have no partner, so 0 maps to itself.
const int32_t kStatusToggle[5] = {0, 2, 1, 4, 3};
// From 0, "alt" goes to 2, 4 and back to 0.
const int32_t kControlAlt[5] = {2, 2, 4, 4, 0};
// Pairs 0 with 1 and 2 with 3; the timer view 4 stays where it is.
const int32_t kControlToggle[5] = {1, 0, 3, 2, 4};

void runBitScreen(const bitScreen &b) {
  FILE *out = ttyOut();
  bool header = true;
  for (;;) {
    if (header) {
      b.header(out);
      monitorEchoLine(false);
      header = false;
    }
    if (kor8StopFlag) return;
    // Polled before the row is drawn but acted on after it, so command output follows a complete
    // row.
    const bool line = ttyPollLine();
    b.line(out);
    monitorEchoLine(true);
    ttyDrainOutput();
    if (line) {
      monitorEchoLength = 0;
      bool shifted = false;
      // Shift words let the loop read on, so "< <" moves two bytes and the header is reprinted
      // once at the end of the line. Any other word ends the loop.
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
          *b.shift = clampShift(*b.shift + (w == SW_UP ? 1 : -1), b.maxShift);
          shifted = true;
          continue;
        }
        if (w == SW_HELP || w == SW_QUESTION) {
          fputs(b.helpTitle, out);
          fputs("    Alt    Switch among alternate presentations\r\n"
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
          *b.presentation = w == SW_MAIN ? b.main : b.alt[*b.presentation];
          fputs("\r\n\n", out);
          header = true;
        } else if (w == SW_SLASH) {
          *b.presentation = b.toggle[*b.presentation];
          fputs("\r\n", out);
          header = true;
        } else {
          fputc('\a', out);
        }
        break;
      }
    }
    tal_microSleepLong(100000);
    // Returns to the start of the row so that the next pass overwrites it. A pending header starts
    // on a new line and needs no return.
    if (!header) fputc('\r', out);
  }
}

} // namespace

// Labels run from the highest byte down to first, matching monitorBitRow. Each label is 11
// characters wide, the same as eight bits and three spaces in the row.
void monitorBitLabels(char letter, int first, int count, int kind) {
  FILE *out = ttyOut();
  for (int k = first + count - 1; k >= first; k--) {
    if (kind == 2) {
      fputs("---------- ", out);
      continue;
    }
    const int d = k * 8;
    // Byte 11 still fits two digits (95:88); byte 12 is the first to need three (103:96), and the
    // wider form gives up padding to keep the width.
    if (d > 91) fprintf(out, "%c[%3d:%-3d] ", letter, d + 7, d);
    else fprintf(out, " %c[%2d:%-2d]  ", letter, d + 7, d);
  }
}

// The caller must supply bytes up to first + count - 1. Bits print from 7 down to 0, so the whole
// row reads as one number with its lowest bit at the right.
void monitorBitRow(const uint8_t *bytes, int first, int count) {
  FILE *out = ttyOut();
  fputc(' ', out);
  for (int k = first + count - 1; k >= first; k--) {
    for (int bit = 7; bit >= 0; bit--) fputc(bytes[k] >> bit & 1 ? '1' : '.', out);
    fputs("   ", out);
  }
}

void monitorStatusInputs() {
  const bitScreen b = {&statusPresentation, &statusShift, 32, kStatusAlt, kStatusToggle, 0,
                       "\r\nStatus Bit Monitor Commands:\r\n", statusHeader, statusLine};
  runBitScreen(b);
}

void monitorControlBits() {
  const bitScreen b = {&controlPresentation, &controlShift, 2, kControlAlt, kControlToggle, 0,
                       "\r\nControl Bit Monitor Commands:\r\n", controlHeader, controlLine};
  runBitScreen(b);
}
