// tspeek printers: the pulse information, the pulse header block and line,
// and the summary of PRT, elevation and azimuth speed.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dtmask.h"
#include "major_mode_name.h"
#include "tal/angle.h"
#include "tal/str.h"
#include "tal/timerec.h"
#include "tspeek.h"

namespace {

// PRT counts of the clock to microseconds, and the frequency of that period.
double usec(uint32_t counts, const zel8PulseInfo *info) {
  // The clock in MHz is counts per microsecond: 36000 counts at 36 MHz are 1000 usec. A clock of
  // zero or less gives 0 instead of a division by zero.
  return info->fSyClkMHz > 0 ? counts / static_cast<double>(info->fSyClkMHz) : 0.0;
}
// 1000 usec give 1000 Hz. Periods of 1 usec or less all give 1e6, which also covers the 0 that
// usec returns without a clock.
double hz(double prtUsec) { return prtUsec > 1.0 ? 1e6 / prtUsec : 1e6; }

// Makes a terminated string of a field of n bytes that may have no terminator. n must be below 32
// to leave room for the zero in buf, and out must hold the result with its zero; the callers pass
// 16 bytes and arrays of 32.
void printable(char *out, const char *src, unsigned n) {
  char buf[32] = {};
  CopyPrintable(buf, src, n);
  buf[n] = '\0';
  strcpy(out, buf);
}

} // namespace

void tspeekPrintInfo(const zel8PulseInfo *p, bool verbose) {
  char site[32], task[32];
  printable(site, p->sSiteName, 16);
  // The short form prints the site alone. It does not depend on -quiet, so a quiet run still
  // begins with this line.
  if (!verbose) {
    printf("Site: %s\n", site);
    return;
  }
  printable(task, p->taskID.sTaskName, 16);
  char version[16] = {};
  // Eleven bytes go into a zeroed array of 16, so the string is terminated even when the field is
  // filled to its end.
  memcpy(version, p->sVersionString, 11);
  char mode[16], pol[8], seq[8];
  sMajorModeName(mode, p->iMajorMode, nullptr);
  sPolarizationName(pol, p->iPolarization);
  sPhaseSeqName(seq, p->iPhaseModSeq);
  // Finds the first and last selected bin and their number. Each mask word holds 16 bins, lowest
  // bit first: words 0x0006 and 0x0001 select bins 1, 2 and 16, giving first 1, last 16 and count
  // 3. With an empty mask first and last stay at -1, and the span below is not printed.
  int count = 0, first = -1, last = -1;
  for (int b = 0; b < 8192; ++b)
    if (p->iRangeMask[b / 16] & (1u << (b % 16))) {
      if (first < 0) first = b;
      last = b;
      ++count;
    }
  printf("==============TS Pulse Info==============\n");
  printf("                 Site: '%s'\n", site);
  printf("              Version: %u %s\n", p->iVersion, version);
  printf("           Major Mode: %u (%s)\n", p->iMajorMode, mode);
  printf("         Polarization: %u (%s)\n", p->iPolarization, pol);
  printf("   Phase mod sequence: %u (%s)\n", p->iPhaseModSeq, seq);
  printf("     Acquisition Mode: %d\n", p->iAqMode);
  // The stored mode is one less than the factor shown: 0 prints x1 and 1 prints x2.
  printf("        Dual-PRF Mode: x%d\n", p->iUnfoldMode + 1);
  printf("            Task Name: '%s'\n", task);
  printf("         Sweep Number: %d\n", p->taskID.iSweep);
  printf("           AUX Number: %d\n", p->taskID.iAuxNum);
  printf("        Scan Geometry: %d\n", p->taskID.iScanType);
  printf("          Pulse width: %u (%4.2fusec)\n", p->iPWidthCode, static_cast<double>(p->fPWidthUSec));
  printf("                 dBz0: %3.2f dBZ\n", static_cast<double>(p->fDBzCalib));
  printf("          Sample Size: %d pulses\n", p->iSampleSize);
  // The 16-bit angle is shown in signed form, so 0xC000 prints as -90.00.
  printf("      Mean Resolution: %3.2f degrees\n", static_cast<double>(fBin16ToDeg180(p->iMeanAngleSync)));
  // The state of bit 0 shows only in the letter case: SYNC when set, sync when clear.
  printf("                Flags:%s\n", (p->iFlags & 1) ? " SYNC" : " sync");
  printf("     Playback Version: %d\n", p->iPlaybackVersion);
  printf("     IFD System Clock: %6.4f MHz\n", static_cast<double>(p->fSyClkMHz));
  printf("           Wavelength: %4.2f cm\n", static_cast<double>(p->fWavelengthCM));
  printf("       A/D Saturation: %4.2f dBm\n", static_cast<double>(p->fSaturationDBM));
  printf("Range Mask Resolution: %5.2f meters\n", static_cast<double>(p->fRangeMaskRes));
  printf("      Range Bin Count: %d\n", count);
  // Bin numbers times the mask resolution in meters, then to km: bins 1 to 16 at 100 m span 0.100
  // to 1.600 km.
  if (count > 0)
    printf("       Range Bin Span: %5.3f to %5.3f km\n", first * p->fRangeMaskRes / 1000.0,
           last * p->fRangeMaskRes / 1000.0);
  // Averages over the gaps between selected bins, of which there are count - 1. Bins 1, 2 and 16
  // at 100 m give 100 * 15 / 2 = 750 m. A single bin has no gap and would divide by zero.
  if (count >= 2)
    printf("    Average Range Res: %5.2f meters\n", p->fRangeMaskRes * static_cast<double>(last - first) / (count - 1));
  for (int ch = 0; ch < 2; ++ch) {
    printf("   ------Channel %d Noise values------\n", ch);
    printf("                Noise: %4.2f dBm\n", static_cast<double>(p->fNoiseDBm[ch]));
    printf("            Noise STD: %5.4f\n", static_cast<double>(p->fNoiseStdvDB[ch]));
  }
  printf("  Last Noise taken at: %5.2f km %3.1f Hz\n", static_cast<double>(p->fNoiseRangeKM),
         static_cast<double>(p->fNoisePRFHz));
  printf(" GPARM Latched Status: 0x%x 0x%x\n", p->iGparmLatchSts[0], p->iGparmLatchSts[1]);
  printf("     Immediate Status: 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\n", p->iGparmImmedSts[0], p->iGparmImmedSts[1],
         p->iGparmImmedSts[2], p->iGparmImmedSts[3], p->iGparmImmedSts[4], p->iGparmImmedSts[5]);
  printf("    GPARM Diagnostics: 0x%x 0x%x\n", p->iGparmDiagBits[0], p->iGparmDiagBits[1]);
}

void tspeekPrintHdrBlock(const zel8PulseHdr *h, const zel8PulseInfo *info) {
  // The PRTs in the header are clock counts, so the info block must be the one of the same file
  // for its clock rate to apply.
  double prev = usec(h->iPrevPRT, info), next = usec(h->iNextPRT, info);
  printf("============== TS Pulse Hdr ==============\n");
  printf("              Version: %d\n", h->iVersion);
  printf("                Flags: 0x%x\n", h->iFlags);
  printf("          Binary Time: %u ms\n", h->iBtimeAPI);
  // The system time is in counts of the same clock: 72 counts at 36 MHz print as 2.000 usec.
  printf("             Sys Time: %7.3f usec\n", usec(h->iSysTime, info));
  printf("         Previous PRT: %7.3f usec (%4.2f Hz)\n", prev, hz(prev));
  printf("             Next PRT: %7.3f usec (%4.2f Hz)\n", next, hz(next));
  printf("Pulse Sequence Number: %u\n", h->iSeqNum);
  printf("      Aquisition Mode: %u\n", h->iAqMode);
  printf("    Polarization Bits: %u\n", h->iPolarBits);
  // The transmit phase uses the unsigned angle form, while the burst phase change below uses the
  // signed one: 0x4000 prints as 90.0 here.
  printf("       Transmit Phase: %3.1f deg\n", static_cast<double>(fBin16ToDeg(h->iTxPhase)));
  printf(" Number of TS samples: %d\n", h->iNumVecs);
  printf("       Max TS samples: %d\n", h->iMaxVecs);
  printf("   Number of channels: %u\n", h->iVIQPerBin);
  printf("         Trigger bank: %u\n", h->iTgBank);
  printf("   Trigger sequence #: %u\n", h->iTgWave);
  printf("   Permanent UIQ bits: 0x%x,0x%x\n", h->uiqPerm[0], h->uiqPerm[1]);
  printf("    One-Shot UIQ bits: 0x%x,0x%x\n", h->uiqOnce[0], h->uiqOnce[1]);
  printf("     Burst Magnitudes: %6.4f, %6.4f\n", static_cast<double>(h->RX[0].fBurstMag),
         static_cast<double>(h->RX[1].fBurstMag));
  printf("   Burst Phase Change: %6.1f, %6.1f (deg)\n", static_cast<double>(fBin16ToDeg180(h->RX[0].iBurstArg)),
         static_cast<double>(fBin16ToDeg180(h->RX[1].iBurstArg)));
}

// number is the place of the pulse in the file counted from 1, skipped pulses included, so the
// numbers do not restart after -skip.
void tspeekPrintPulseLine(const zel8PulseHdr *h, int number) {
  time_t t = static_cast<time_t>(h->iTimeUTC);
  struct tm tm {};
  // gmtime_r and not localtime_r, as the line is labelled UTC and must not depend on the time zone
  // of the machine.
  gmtime_r(&t, &tm);
  char hms[TAL_HMS_BYTES + 8], date[TAL_DATE_BYTES + 8];
  // sFormatHms gets the second of the day: 22:13:20 is 22 * 3600 + 13 * 60 + 20 = 80000.
  sFormatHms(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, hms);
  // struct tm counts years from 1900 and months from 0, hence the two offsets.
  sFormatDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date);
  // Azimuth is printed in the unsigned angle form and elevation in the signed one, so a dip below
  // the horizon shows as a negative value. Bit 1 of the flags puts the star at the end; otherwise
  // a blank stands there and the line ends in two spaces.
  printf("Pulse #%d at: %s.%03d %s UTC, Az:%5.2f, El:%4.2f %c\n", number, hms, h->iMSecUTC, date,
         static_cast<double>(fBin16ToDeg(h->iAz)), static_cast<double>(fBin16ToDeg180(h->iEl)),
         (h->iFlags & 2) ? '*' : ' ');
}

void tspeekSummaryAdd(tspeekRun *run, const zel8PulseHdr *h) {
  // The minimum starts at the largest 32-bit value and the maximum at 0, so the first pulse sets
  // both.
  if (h->iNextPRT < run->iMinPRT) run->iMinPRT = h->iNextPRT;
  if (h->iNextPRT > run->iMaxPRT) run->iMaxPRT = h->iNextPRT;
  run->fSumEl += fBin16ToDeg180(h->iEl);
  double az = fBin16ToDeg(h->iAz);
  double sec = h->iTimeUTC + h->iMSecUTC * 0.001;
  // The first printed pulse has no earlier azimuth to compare with and only sets the start time.
  // This relies on the caller raising nPrinted after the call.
  if (run->nPrinted == 0) {
    run->fStartSec = sec;
  } else {
    // The step is brought into -180 to 180 degrees so that crossing north counts as a small move:
    // from 359 to 1 the difference is -358, which becomes +2. Steps the other way keep their
    // negative sign and lower the sum.
    double step = az - run->fPrevAz;
    while (step > 180.0) step -= 360.0;
    while (step < -180.0) step += 360.0;
    run->fSumAzStep += step;
  }
  // Set on every pulse, as no later call marks which pulse is the last.
  run->fEndSec = sec;
  run->fPrevAz = az;
}

// nPrinted must be at least 1, since the elevation sum is divided by it; main calls this from two
// pulses on.
void tspeekPrintSummary(const tspeekRun *run, const zel8PulseInfo *info) {
  double lo = usec(run->iMinPRT, info), hi = usec(run->iMaxPRT, info);
  printf("             Minimum PRT: %7.3f usec (%4.2f Hz)\n", lo, hz(lo));
  printf("             Maximum PRT: %7.3f usec (%4.2f Hz)\n", hi, hz(hi));
  printf(" Average Elevation Angle: %4.2f deg\n", run->fSumEl / run->nPrinted);
  // N pulses give N - 1 steps over the time between the first and the last. Five pulses one second
  // apart with steps of about 1 degree give about 4 degrees over 4 seconds, 1.00 deg/sec.
  double span = run->fEndSec - run->fStartSec;
  // Pulses all of one millisecond give no speed rather than a division by zero.
  printf("   Average Azimuth Speed: %4.2f deg/sec\n", span > 0 ? run->fSumAzStep / span : 0.0);
}
