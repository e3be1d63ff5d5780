// tspeek samples per range bin as power and phase, and the pulse-to-pulse
// statistics (SQI, its phase-spread equivalent and clutter-to-signal ratio).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datatypes.h"
#include "tspeek.h"

namespace {

// Prints items with the line-length rule: a line begins "%4d:" (5 characters).
struct Wrap {
  // Characters already on the current line. Callers start it at 5, for the bin number or label
  // they have printed themselves.
  int len;
  int max;
  void item(const char *text, int bin) {
    int n = static_cast<int>(strlen(text));
    // An item is never split: if it does not fit, it moves to a new line headed by its own bin
    // number. With max 30, two items of 12 characters reach column 29 and the third starts the
    // next line.
    if (len + n > max) {
      printf("\n%4d:", bin);
      len = 5;
    }
    fputs(text, stdout);
    len += n;
  }
};

} // namespace

void tspeekRunInit(tspeekRun *run) {
  // Zeroing clears the sums, nPrinted and both lPrevValid flags. The minimums are then set high so
  // that later pulses can lower them; a zero left there would stay the minimum.
  memset(static_cast<void *>(run), 0, sizeof *run);
  run->iMinChannels = 3;
  run->iMinBins = TSPEEK_BINS + 1;
  run->iMinPRT = 0xFFFFFFFFu;
}

// bins must be at least 1, as 0 would give bin -1; both callers return before that. The window
// holds at least one bin: a start of 200 on 100 bins becomes 99, and an end before the start is
// raised to the start.
void tspeekWindow(const tspeekOptions *opt, int bins, int *first, int *last) {
  int top = bins - 1;
  int a = opt->iStartBin < 0 ? 0 : opt->iStartBin;
  if (a > top) a = top;
  int b = opt->iEndBin > top ? top : opt->iEndBin;
  if (b < a) b = a;
  *first = a;
  *last = b;
}

void tspeekPrintSamples(tspeekRun *run, const tspeekOptions *opt, const zel8PulseInfo *info,
                        const zel8PulseHdr *hdr, const uint8_t *data, size_t bytesLeft) {
  int bins = hdr->iNumVecs > 0 ? hdr->iNumVecs : 0;
  // The cap keeps every index inside the fixed arrays of tspeekChannel.
  if (bins > TSPEEK_BINS) bins = TSPEEK_BINS;
  int channels = hdr->iVIQPerBin > 1 ? 2 : 1;
  // The bytes stored behind the header: channels 0 and 1 only.
  size_t want = 4 * static_cast<size_t>(hdr->iNumVecs > 0 ? hdr->iNumVecs : 0) * channels;
  // Leaves before the run is touched, so a pulse with cut data changes neither the minimums nor
  // the previous samples.
  if (bytesLeft < want) {
    printf("Sorry, Only %d bytes left, expected %d\n", static_cast<int>(bytesLeft), static_cast<int>(want));
    return;
  }
  // The smallest channel and bin counts seen limit tspeekPrintStats to what every pulse accepted
  // here had.
  if (hdr->iVIQPerBin < run->iMinChannels) run->iMinChannels = hdr->iVIQPerBin;
  if (bins < run->iMinBins) run->iMinBins = bins;
  // Comes after the minimums are updated: a pulse without bins sets iMinBins to 0, and
  // tspeekPrintStats then prints nothing.
  if (bins == 0) return;
  std::vector<uint16_t> codes(2 * static_cast<size_t>(bins));
  std::vector<float> iq(2 * static_cast<size_t>(bins));
  int first, last;
  tspeekWindow(opt, bins, &first, &last);
  for (int c = 0; c < channels; ++c) {
    // The offset uses the full iNumVecs, not the capped bins, because channel 1 starts behind all
    // of channel 0. Copying also avoids reading 16-bit values from an odd address in the file.
    memcpy(codes.data(), data + 4 * static_cast<size_t>(hdr->iNumVecs) * c, codes.size() * 2);
    unpackFloat16Table(iq.data(), codes.data(), 2 * bins, 1);
    printf("%4d:", first);
    Wrap w{5, opt->iMaxLine};
    for (int j = first; j <= last; ++j) {
      double I = iq[2 * j], Q = iq[2 * j + 1];
      char item[64];
      // Zero power has no logarithm. The stars take the same 12 characters as a normal item, so
      // the columns hold.
      if (I == 0 && Q == 0) {
        snprintf(item, sizeof item, " ( **.*,***)");
      } else {
        // Power relative to full scale plus the saturation level: I = Q = 0.5 gives 10 log10(0.5)
        // = -3.0, and with 10 dBm saturation prints 7.0 at 45 degrees.
        double dbm = 10 * log10(I * I + Q * Q) + info->fSaturationDBM;
        double deg = atan2(Q, I) * 180.0 / M_PI;
        if (deg < 0) deg += 360.0;
        int phase = static_cast<int>(lround(deg));
        snprintf(item, sizeof item, " (%5.1f,%3d)", dbm, phase);
        // A power such as -100.0 needs six characters and makes the item 13 long. Dropping the
        // decimal brings it back to 12.
        if (strlen(item) >= 13) snprintf(item, sizeof item, " (%5.0f,%3d)", dbm, phase);
      }
      w.item(item, j);
    }
    printf("\n");
    tspeekChannel *ch = &run->ch[c];
    for (int j = first; j <= last; ++j) {
      double I = iq[2 * j], Q = iq[2 * j + 1];
      if (ch->lPrevValid) {
        double Ip = ch->prev[j].i, Qp = ch->prev[j].q;
        // Adds the current sample times the conjugate of the previous one to r1, and the mean
        // power of the two to r0. For identical samples r1Re grows by as much as r0 and r1Im by
        // nothing, so the ratio is 1.
        ch->r1Re[j] += I * Ip + Q * Qp;
        ch->r1Im[j] += Q * Ip - I * Qp;
        ch->r0[j] += (I * I + Q * Q + Ip * Ip + Qp * Qp) / 2;
      }
    }
    // Must follow the sums, which still need the old samples. Bins outside the window are kept
    // too.
    for (int j = 0; j < bins; ++j) ch->prev[j] = {iq[2 * j], iq[2 * j + 1]};
    ch->lPrevValid = true;
  }
  // Channel 1 sums pair consecutive printed pulses that both had it.
  if (channels < 2) run->ch[1].lPrevValid = false;
}

void tspeekPrintStats(const tspeekRun *run, const tspeekOptions *opt) {
  // iMinBins is still above TSPEEK_BINS when no pulse had complete samples, and 0 when one had no
  // bins. Either way there is nothing to show.
  if (run->iMinBins <= 0 || run->iMinBins > TSPEEK_BINS) return;
  int first, last;
  tspeekWindow(opt, run->iMinBins, &first, &last);
  int channels = run->iMinChannels >= 2 ? 2 : 1;
  for (int c = 0; c < channels; ++c) {
    const tspeekChannel *ch = &run->ch[c];
    for (int line = 0; line < 3; ++line) {
      static const char *labels[3] = {" SQI:", " Deg:", " dBc:"};
      fputs(labels[line], stdout);
      Wrap w{5, opt->iMaxLine};
      for (int j = first; j <= last; ++j) {
        // The size of r1 over r0: 1 for pulses that repeat exactly, near 0 for unrelated ones. A
        // bin whose samples were all zero has r0 = 0 and counts as 0 rather than dividing by zero.
        double rho = ch->r0[j] != 0 ? std::hypot(ch->r1Re[j], ch->r1Im[j]) / ch->r0[j] : 0.0;
        char item[64];
        if (line == 0) {
          snprintf(item, sizeof item, "  %9.7f ", rho);
        } else if (line == 1) {
          // The angle is sqrt(-ln rho) in degrees. It reaches 90 at rho = exp(-(pi/2)^2), about
          // 0.0848, so the lower limit joins the fixed 90 below it without a jump, and rho = 0
          // never gets to the logarithm.
          double deg = (rho > 0.084805 && rho <= 1.0) ? std::sqrt(-std::log(rho)) * 180.0 / M_PI + 0.0 : 90.0;   // + 0.0: no "-0" at rho 1
          snprintf(item, sizeof item, "  %9.6f ", deg);
        } else if (1.0 - rho > 0) {
          // The share 1 - rho in dB: rho 0.9 prints -10.0 and rho 0 prints 0.0.
          snprintf(item, sizeof item, "  %7.1f   ", 10 * std::log10(1.0 - rho));
        } else {
          // At rho 1 nothing is left for the logarithm. The text has the 12 characters of the
          // numeric items.
          snprintf(item, sizeof item, "     **.*   ");
        }
        w.item(item, j);
      }
      printf("\n");
    }
  }
}
