// Page 0: the signal processor's setup dsp_manual_setup, the real-time
// display setup rtdisp_setup and the AGC and digital IF gain tables as the
// ZEL page.
#include <cstring>

#include "setup.h"

namespace {

using setuprow::toggle8;

// Edits the signal processor, gain table and real-time display settings in one fixed walk of
// thirteen sections over setupImageCur. The main conditions, such as processor present or type
// ZEL6, are worked out once before the first row and reused throughout. A change can make them out
// of date within its own pass, so setupPageZel runs itself a second time to bring sections and
// groups into line. Edits arrive through setupPageZelField. Number rows pass a scale, the stored
// units in one shown unit, which differs even between fields with the same unit.
setupPageState state;

// Code 4, ProcExport, is tested as a plain number below and hides nearly all processor settings.
const setupOption kInterface[] = {{" SCSI ", 2}, {"Native", 3}, {"ProcExport", 4}};
// Codes 5 and 6 make up the zel6 condition and 7 and 8 the zel78 one; a new type would need a
// place in one of them.
const setupOption kType[] = {{"  ZEL6  ", 5}, {"ZEL6+AUX", 6}, {"  ZEL7  ", 7}, {"  ZEL8  ", 8}};
const setupOption kPolar[] = {{"Horizontal", 0}, {"Vertical", 1}};
const setupOption kTube[] = {{"Magnetron", 1}, {"Klystron", 2}, {"TWT", 3}};
const setupOption kCalSignal[] = {{"Narrow (SG)", 0}, {"Broad (NS)", 1}};
const setupOption kWindow[] = {{"Hamming (Def)", 1}, {"Rectangular", 0}, {"Blackman", 2}};
const setupOption kWidths[] = {{"8-Bit (Def)", 1}, {"8&16 Bit", 2}};
// This setting has three values although its field is called lEnabled: both 1 and 2 count as on,
// so test it against 0.
const setupOption kRtd[] = {{"   No    ", 0}, {"From App ", 1}, {"From ZEL8", 2}};

// Close to 65536 / 360, the stored steps per degree. The hinted 0.15 deg comes to about 27 steps,
// and 27 is shown as 0.15 again.
constexpr double kFuzzScale = 182.044444;

// The hint is optional: without one, a null list and a count of 0 are passed, so the null held in
// h is never handed on. The type must match the field, which comes in as a void pointer.
void num(setupWalk *w, const char *label, const char *path, setupNumType t, void *field, double scale,
         const char *format, const char *hint = nullptr) {
  const char *h[] = {hint};
  setupWalkNumber(w, label, path, t, field, scale, format, hint ? h : nullptr, hint ? 1 : 0);
}

// Losses are stored in tenths of a dB in 16 bits: 25 is shown as 2.5 dB.
void loss(setupWalk *w, const char *label, const char *path, int16_t *field) {
  num(w, label, path, SETUP_I16, field, 10, "%.1f dB");
}

} // namespace

// Returns 0 from both the plain pass and the repeated one. Every row is walked even when hidden,
// apart from the pulse rows of the last two trigger sequences, which don't exist.
int setupPageZel(int op, setupFieldRow *row, void *arg) {
  state.iPage = 0;
  state.sHelpFile = "82zel.pdf";
  state.fieldCallback = setupPageZelField;
  setupWalk walk, *w = &walk;
  setupWalkBegin(w, &state, op, row, arg);
  dsp_manual_setup &d = setupImageCur.dsp;
  rtdisp_setup &r = setupImageCur.Rtdisp;
  dsp_agc_cal &agc = setupImageCur.agc;
  dsp_gain_cal &gain = setupImageCur.gain;

  // These flags are copies, not references: a row further down that stores a new value doesn't
  // alter them during this pass. The second pass at the end works them out afresh.
  const bool avail = d.ldsp_available != 0;
  // With ProcExport (4) the system has a processor but the local settings don't apply, so only the
  // host and port rows are shown.
  const bool present = avail && d.interface != 4;
  const bool zel6 = d.itype == 5 || d.itype == 6;
  const bool zel78 = d.itype == 7 || d.itype == 8;
  const bool polar = d.lPolarAvailable != 0;

  // Section 1, "System Type".
  setupWalkSection(w, "System Type", true);
  setupWalkGroup(w, true);
  toggle8(w, "System has a signal processor", "dsp.ldsp_available", &d.ldsp_available);
  setupWalkGroup(w, avail);
  setupWalkOption(w, "Interface to ZEL", "dsp.interface", SETUP_U8, &d.interface, kInterface, setupCount(kInterface));
  setupWalkGroup(w, avail && d.interface == 2);
  {
    const char *h[] = {"/dev/sga"};
    setupWalkString(w, "Device file", d.sdevice, sizeof d.sdevice, SETUP_STR_TERMINATED, h, 1);
  }
  setupWalkGroup(w, avail && d.interface == 4);
  {
    const char *h[] = {"192.168.1.1"};
    // Uses the same sdevice buffer as the SCSI device file above. Changing the interface therefore
    // keeps the old text, which then has to be replaced by hand.
    setupWalkString(w, "ProcExport hostname/IP-Address", d.sdevice, sizeof d.sdevice, SETUP_STR_TERMINATED, h, 1);
    char port[16];
    // The number is turned into text because hints are strings; it is only suggested and isn't
    // written to iPortNumber.
    snprintf(port, sizeof port, "%d", 30740);
    num(w, "ProcExport Port Number", "dsp.iPortNumber", SETUP_U32, &d.iPortNumber, 1, "%.0f", port);
  }
  setupWalkGroup(w, present);
  setupWalkOption(w, "Processor Type", "dsp.itype", SETUP_U8, &d.itype, kType, setupCount(kType));
  toggle8(w, "Check byte order on powerup", "dsp.lCheckByteOrder", &d.lCheckByteOrder);

  // Section 2, "Optional Data Parameters".
  setupWalkSection(w, "Optional Data Parameters", present);
  setupWalkGroup(w, present);
  toggle8(w, "Polarization Diversity", "dsp.lPolarAvailable", &d.lPolarAvailable, "Disabled", "Enabled");
  // A system without polarization diversity picks its one fixed polarization here; with diversity
  // the rows below take its place.
  setupWalkGroup(w, present && !polar);
  setupWalkOption(w, "Polarization", "dsp.iSinglePolarization", SETUP_U8, &d.iSinglePolarization, kPolar,
                  setupCount(kPolar));
  setupWalkGroup(w, present && polar);
  // Stored in sixteenths of a dB, while the LDR offset below uses hundredths: 0.50 dB is 8 here
  // and 50 there.
  num(w, "ZDR Tx/Rx gain offset", "dsp.izdr_bias", SETUP_I16, &d.izdr_bias, 16, "%.2f dB");
  setupWalkGroup(w, present && polar && zel78);
  num(w, "LDR Rx gain offset", "dsp.ildr_bias", SETUP_I16, &d.ildr_bias, 100, "%.2f dB");
  setupWalkGroup(w, present && polar);
  // Waiting times on this page are stored in milliseconds: 1500 is shown as 1.50 sec.
  num(w, "HV off time before Polar change", "dsp.iPolarRadiateOffWait", SETUP_I32, &d.iPolarRadiateOffWait, 1000,
      "%.2f sec", "0.00 sec");
  num(w, "Max Wait for Polarization change", "dsp.iMaxPolarWait", SETUP_I32, &d.iMaxPolarWait, 1000, "%.1f sec",
      "5.0 sec");
  setupWalkGroup(w, present && polar && zel78);
  toggle8(w, "Polarization receiver scheme", "dsp.lDualReceiver", &d.lDualReceiver, "Single", "Dual");
  setupWalkGroup(w, present && polar);
  toggle8(w, "XMT Supports Horizontal Only", "dsp.lXmtHorizontalOnly", &d.lXmtHorizontalOnly);
  toggle8(w, "XMT Supports Vertical Only", "dsp.lXmtVerticalOnly", &d.lXmtVerticalOnly);
  toggle8(w, "XMT Supports Simultaneous", "dsp.lXmtSimultaneous", &d.lXmtSimultaneous);
  toggle8(w, "XMT Supports Alternation", "dsp.lXmtAlternating", &d.lXmtAlternating);
  // These outputs need both polarization diversity and a ZEL7 or ZEL8; the SQI row after them
  // needs only the processor type.
  setupWalkGroup(w, present && polar && zel78);
  toggle8(w, "Differential Phase (PhiDP)", "dsp.lPhidpAvailable", &d.lPhidpAvailable, "Disabled", "Enabled");
  toggle8(w, "Correlation Coefficient (RhoHV)", "dsp.lRhohvAvailable", &d.lRhohvAvailable, "Disabled", "Enabled");
  toggle8(w, "Depolarization Ratio (LdrH&V)", "dsp.lLdrAvailable", &d.lLdrAvailable, "Disabled", "Enabled");
  toggle8(w, "Covarience Magnitude (RhoH&V)", "dsp.lRhoAvailable", &d.lRhoAvailable, "Disabled", "Enabled");
  toggle8(w, "Covarience Angle (PhiH&V)", "dsp.lPhiAvailable", &d.lPhiAvailable, "Disabled", "Enabled");
  setupWalkGroup(w, present && zel78);
  toggle8(w, "Signal Quality Index (SQI)", "dsp.lSqiAvailable", &d.lSqiAvailable, "Disabled", "Enabled");
  setupWalkGroup(w, present && d.itype == 8);
  for (int m = 1; m <= 4; ++m) {
    char label[48];
    snprintf(label, sizeof label, "Major mode 'USER%d' custom name", m);
    // The length 16 is written out, so it must be kept equal to the length of one name in
    // sUserPModeNames. Mode 1 uses index 0.
    setupWalkString(w, label, d.sUserPModeNames[m - 1], 16, SETUP_STR_TERMINATED);
  }

  // Section 3, "System Parameters".
  setupWalkSection(w, "System Parameters", present);
  setupWalkGroup(w, present);
  // Stored in hundredths of a centimetre: 532 is shown as 5.32 cm.
  num(w, "Transmit Wavelength", "dsp.iwavelength", SETUP_I32, &d.iwavelength, 100, "%.2f cm");
  setupWalkOption(w, "Transmitter Type", "dsp.iXmtTubeType", SETUP_U8, &d.iXmtTubeType, kTube, setupCount(kTube));
  // Code 1 is Magnetron, for which phase control isn't offered; Klystron and TWT show the row.
  setupWalkGroup(w, present && d.iXmtTubeType != 1);
  toggle8(w, "XMT has phase control", "dsp.lXmtPhaseControl", &d.lXmtPhaseControl);
  setupWalkGroup(w, present);
  num(w, "Default PRF", "dsp.idspprf", SETUP_I32, &d.idspprf, 1, "%.0f Hertz");
  num(w, "Noise Sample PRF", "dsp.inoiseprf", SETUP_I32, &d.inoiseprf, 1, "%.0f Hertz");
  setupWalkGroup(w, present && zel6);
  num(w, "Noise Interference Threshold", "dsp.fZel6InterferenceThreshold", SETUP_F32, &d.fZel6InterferenceThreshold,
      1, "%.2f", "1.20");
  setupWalkGroup(w, present);
  // This count decides how many of the four pulse width sections further down are shown.
  num(w, "Number of Pulsewidths", "dsp.iwidcnt", SETUP_I16, &d.iwidcnt, 1, "%.0f");
  num(w, "HV off time before PW change", "dsp.iPwRadiateOffWait", SETUP_I32, &d.iPwRadiateOffWait, 1000, "%.2f sec",
      "0.00 sec");
  num(w, "Wait time after PW change", "dsp.ipw_wait", SETUP_I32, &d.ipw_wait, 1000, "%.2f sec", "1.50 sec");

  // Section 4, "Calibration".
  setupWalkSection(w, "Calibration", present);
  setupWalkGroup(w, present);
  num(w, "Horizontal beamwidth", "dsp.ihorizwidth", SETUP_I16, &d.ihorizwidth, 100, "%.2f deg");
  num(w, "Vertical beamwidth", "dsp.ivertwidth", SETUP_I16, &d.ivertwidth, 100, "%.2f deg");
  num(w, "Antenna gain", "dsp.iantgain", SETUP_I32, &d.iantgain, 10, "%.1f dB");
  setupWalkOption(w, "Cal signal bandwidth", "dsp.iCalSignalType", SETUP_U8, &d.iCalSignalType, kCalSignal,
                  setupCount(kCalSignal));
  // The ENR value belongs to the broad signal of a noise source (1) and is hidden for the narrow
  // one (0).
  setupWalkGroup(w, present && d.iCalSignalType == 1);
  num(w, "Noise source ENR value", "dsp.fNoiseSourceENR", SETUP_F32, &d.fNoiseSourceENR, 1, "%.1f dB");
  // The transmit loss rows follow the transmit modes the transmitter supports. These flags are
  // read directly from the image, so they follow a change sooner than the copied polar flag.
  setupWalkGroup(w, present && polar && d.lXmtHorizontalOnly);
  loss(w, "Horiz Transmit loss H Only", "dsp.Horiz.iXmtLossSingle", &d.Horiz.iXmtLossSingle);
  setupWalkGroup(w, present && polar && d.lXmtSimultaneous);
  loss(w, "Horiz Transmit loss H+V", "dsp.Horiz.iXmtLossHAndV", &d.Horiz.iXmtLossHAndV);
  setupWalkGroup(w, present && polar);
  loss(w, "Horiz Receive loss", "dsp.Horiz.iRcvLoss", &d.Horiz.iRcvLoss);
  loss(w, "Horiz Test signal loss", "dsp.Horiz.iTestLoss", &d.Horiz.iTestLoss);
  setupWalkGroup(w, present && polar && d.lXmtVerticalOnly);
  loss(w, "Vert Transmit loss V Only", "dsp.Vert.iXmtLossSingle", &d.Vert.iXmtLossSingle);
  setupWalkGroup(w, present && polar && d.lXmtSimultaneous);
  loss(w, "Vert Transmit loss H+V", "dsp.Vert.iXmtLossHAndV", &d.Vert.iXmtLossHAndV);
  setupWalkGroup(w, present && polar);
  loss(w, "Vert Receive loss", "dsp.Vert.iRcvLoss", &d.Vert.iRcvLoss);
  loss(w, "Vert Test signal loss", "dsp.Vert.iTestLoss", &d.Vert.iTestLoss);
  // Without polarization diversity the single channel uses the Horiz fields, even if the fixed
  // polarization is vertical. Its transmit loss is the same field as the H Only row above, so a
  // value survives a switch of diversity.
  setupWalkGroup(w, present && !polar);
  loss(w, "Transmit loss", "dsp.Horiz.iXmtLossSingle", &d.Horiz.iXmtLossSingle);
  loss(w, "Receive loss", "dsp.Horiz.iRcvLoss", &d.Horiz.iRcvLoss);
  loss(w, "Test signal loss", "dsp.Horiz.iTestLoss", &d.Horiz.iTestLoss);

  // Section 5, "Signal Processing Options".
  setupWalkSection(w, "Signal Processing Options", present);
  setupWalkGroup(w, present && zel6);
  // Stored in hertz: 14390000 is shown as 14.3900 Mhz.
  num(w, "Acquisition clock", "dsp.iaqclock", SETUP_I32, &d.iaqclock, 1000000, "%.4f Mhz", "14.3900 Mhz");
  setupWalkGroup(w, present);
  {
    const char *h[] = {".000 dB/km  S  Band", ".016 dB/km  C  Band", ".014 dB/km  X  Band", ".060 dB/km  Ka Band",
                       ".200 dB/km  W  Band"};
    // Stored in units of 0.00001 dB/km: the C band hint of .016 corresponds to 1600. The last
    // argument must equal the number of texts in h.
    setupWalkNumber(w, "Gaseous attenuation", "dsp.iGasAtten", SETUP_U32, &d.iGasAtten, 100000, "%.4f dB/km", h, 5);
  }
  setupWalkOption(w, "Power spectrum window", "dsp.iwindow", SETUP_U8, &d.iwindow, kWindow, setupCount(kWindow));
  num(w, "AGC decay code", "dsp.idspagcode", SETUP_I16, &d.idspagcode, 1, "%.0f", "3");
  num(w, "Dual-PRF / AGC delay", "dsp.idspdualdelay", SETUP_I16, &d.idspdualdelay, 1, "%.0f", "2");
  setupWalkOption(w, "Parameter data width", "dsp.iDataWidths", SETUP_U8, &d.iDataWidths, kWidths, setupCount(kWidths));
  toggle8(w, "Velocity sign", "dsp.linvert_velocities", &d.linvert_velocities, "Normal", "Inverted");
  num(w, "Sync mode fuzz angle", "dsp.isync_fuzz", SETUP_I16, &d.isync_fuzz, kFuzzScale, "%.2f deg", "0.15 deg");

  // Section 6, "Data Simulations".
  setupWalkSection(w, "Data Simulations", present);
  setupWalkGroup(w, present);
  setupWalkToggle(w, "Clutter width scientific units", "dsp.lSimClutterWidNorm", SETUP_U32, &d.lSimClutterWidNorm,
                  "meters/sec", "Normalized");
  // The next two rows share one label and one field; the unit flag picks which is shown. Switching
  // it changes only the unit and the number of decimals, and the stored number isn't converted.
  setupWalkGroup(w, present && d.lSimClutterWidNorm == 0);
  num(w, "Clutter width (Gaussian model)", "dsp.fSimClutterWidth", SETUP_F32, &d.fSimClutterWidth, 1, "%.2f m/sec");
  setupWalkGroup(w, present && d.lSimClutterWidNorm != 0);
  num(w, "Clutter width (Gaussian model)", "dsp.fSimClutterWidth", SETUP_F32, &d.fSimClutterWidth, 1, "%.3f (norm)");

  // Sections 7 to 10, the pulse widths.
  for (int k = 1; k <= 4; ++k) {
    int i = k - 1;
    char title[48], p[6][40], bit[4];
    snprintf(title, sizeof title, "Pulse Width #%d (Code:%d) Definitions", k, i);
    // The order of the names fixes which path each p[n] holds, and the rows below pick them by
    // number, so both must change together.
    const char *names[6] = {"ipwidths", "iRangeMaskSpacing", "ipwbits", "iminprf", "imaxprf", "itpower"};
    for (int n = 0; n < 6; ++n) snprintf(p[n], sizeof p[n], "dsp.%s[%d]", names[n], i);
    // One output bit for each width, so the hints for the four sections are 1, 2, 4 and 8.
    snprintf(bit, sizeof bit, "%d", 1 << i);
    // With a count of 2, sections #1 and #2 are shown and the other two are walked hidden.
    bool shown = present && d.iwidcnt >= k;
    setupWalkSection(w, title, shown);
    setupWalkGroup(w, shown);
    num(w, "Pulsewidth", p[0], SETUP_I16, &d.ipwidths[i], 100, "%.2f usec");
    // Stored in hundredths of a metre: 12500 is shown as 125.00 meters.
    num(w, "Range mask spacing", p[1], SETUP_I32, &d.iRangeMaskSpacing[i], 100, "%.2f meters", "125.00 meters");
    num(w, "Output bit pattern", p[2], SETUP_U16, &d.ipwbits[i], 1, "%.0f", bit);
    num(w, "Minimum PRF", p[3], SETUP_I32, &d.iminprf[i], 1, "%.0f Hertz");
    num(w, "Maximum PRF", p[4], SETUP_I32, &d.imaxprf[i], 1, "%.0f Hertz");
    num(w, "Transmit power", p[5], SETUP_I32, &d.itpower[i], 1, "%.0f Watts");
  }

  // Section 11, "Digital IF Gain Control".
  const bool gainShown = present && zel6;
  setupWalkSection(w, "Digital IF Gain Control", gainShown);
  setupWalkGroup(w, gainShown);
  toggle8(w, "Digital IF Gain", "dsp.ldigital_gain", &d.ldigital_gain, "Unavailable", "Enabled");
  // Without digital gain only the switch above stays visible; the feedback limits and all 64
  // attenuator codes are hidden.
  setupWalkGroup(w, gainShown && d.ldigital_gain);
  num(w, "IQ Hysteresis feedback lower limit", "agc.fiagc_low", SETUP_F32, &agc.fiagc_low, 1, "%.1f dB");
  num(w, "IQ Hysteresis feedback target", "agc.fiagc_goal", SETUP_F32, &agc.fiagc_goal, 1, "%.1f dB");
  num(w, "IQ Hysteresis feedback upper limit", "agc.fiagc_hi", SETUP_F32, &agc.fiagc_hi, 1, "%.1f dB");
  for (int c = 0; c < 64; ++c) {
    char label[48];
    snprintf(label, sizeof label, "Attenuator code #%d (0x%2.2x)", c, c);
    // The condition must be set again for each code, because the gain row of the code before it
    // left a narrower one in force.
    setupWalkGroup(w, gainShown && d.ldigital_gain);
    setupWalkToggle(w, label, "gain.idigital_flags[icode]", SETUP_U16, &gain.idigital_flags[c], "Unused", "Enabled");
    // Only the lowest bit of the flag word says whether the code is enabled, so other bits that
    // are set don't open the gain row.
    setupWalkGroup(w, gainShown && d.ldigital_gain && (gain.idigital_flags[c] & 1));
    num(w, "", "gain.fdigital_nominal_gain[icode]", SETUP_F32, &gain.fdigital_nominal_gain[c], 1, "%.1f dB Gain");
    // The actual gain isn't edited but follows the nominal one in every pass, for hidden and
    // unused codes too. It stands after the row so that a value just stored is copied along; an
    // actual gain set elsewhere is overwritten.
    gain.fdigital_actual_gain[c] = gain.fdigital_nominal_gain[c];
  }

  // Section 12, "Custom Trigger Period Sequences".
  const bool trigShown = present && zel78;
  setupWalkSection(w, "Custom Trigger Period Sequences", trigShown);
  for (int s = 1; s <= 4; ++s) {
    customTrig &t = d.customTrig[s - 1];
    char label[48];
    snprintf(label, sizeof label, "=== Length of Sequence #%d ===", s);
    setupWalkGroup(w, trigShown);
    num(w, label, "dsp.customTrig[iSequence].iNumPeriods", SETUP_I32, &t.iNumPeriods, 1, "%.0f Pulses");
    // All four sequences have a length row, but only the first two have rows for their single
    // pulses.
    if (s > 2) continue;
    for (int p = 1; p <= 64; ++p) {
      snprintf(label, sizeof label, "Seq #%d, Pulse #%d", s, p);
      // A length of 3 shows pulses #1 to #3. The remaining rows up to 64 are walked hidden and
      // keep their stored periods.
      setupWalkGroup(w, trigShown && p <= t.iNumPeriods);
      // Periods are stored in nanoseconds: 1000000 is shown as 1000.000 usec.
      num(w, label, "dsp.customTrig[iSequence].iPeriods[iPulse]", SETUP_I32, &t.iPeriods[p - 1], 1000, "%.3f usec");
    }
  }

  // Section 13, "Real Time Display".
  setupWalkSection(w, "Real Time Display", true);
  setupWalkGroup(w, true);
  setupWalkOption(w, "System transmits RTD", "Rtdisp.lEnabled", SETUP_U8, &r.lEnabled, kRtd, setupCount(kRtd));
  setupWalkGroup(w, r.lEnabled != 0);
  num(w, "RTD transmitter priority", "Rtdisp.iPriority", SETUP_I16, &r.iPriority, 1, "%.0f", "-4");
  num(w, "Max. number of bins in display", "Rtdisp.irtd_max_bins", SETUP_I16, &r.irtd_max_bins, 1, "%.0f", "500");
  toggle8(w, "Reflectivity data", "Rtdisp.lrtd_send_refl", &r.lrtd_send_refl, "Excluded", "Included");
  toggle8(w, "Velocity data", "Rtdisp.lrtd_send_velocity", &r.lrtd_send_velocity, "Excluded", "Included");
  toggle8(w, "Width data", "Rtdisp.lrtd_send_width", &r.lrtd_send_width, "Excluded", "Included");
  char port[16];
  // Built once before the loop, as all six channels hint the same port.
  snprintf(port, sizeof port, "%d", 30730);
  for (int n = 1; n <= 6; ++n) {
    rtdisp_channel_setup &ch = r.Channel[n - 1];
    char l1[48], l2[48], l3[48];
    snprintf(l1, sizeof l1, "Name of RTD transmitter #%d", n);
    snprintf(l2, sizeof l2, "Broadcast IP address #%d", n);
    snprintf(l3, sizeof l3, "UDP port #%d", n);
    const char *h[] = {"dispfeed"};
    setupWalkGroup(w, r.lEnabled != 0);
    setupWalkString(w, l1, ch.sXmtName, sizeof ch.sXmtName, SETUP_STR_TERMINATED, h, 1);
    // A channel without a transmitter name is unused, so its address and port appear only once a
    // name is stored.
    setupWalkGroup(w, r.lEnabled != 0 && ch.sXmtName[0]);
    setupWalkString(w, l2, ch.sBroadcastAddress, sizeof ch.sBroadcastAddress, SETUP_STR_TERMINATED);
    num(w, l3, "Rtdisp.Channel[iChan].iPortNum", SETUP_U32, &ch.iPortNum, 1, "%.0f", port);
  }

  // Runs in every pass after the PRF and pulse width rows, so it sees the values they have just
  // stored.
  setupZelPrfLimits();
  setupWalkEnd(w);
  // The conditions above were taken before the change was stored: a second
  // pass without a row shows and hides the sections and groups by the new value.
  if (op == SETUP_OP_CHANGE && row) return setupPageZel(SETUP_OP_CHANGE, nullptr, nullptr);
  return 0;
}

void setupPageZelField(Widget w, XtPointer client, XtPointer) { setupFldReadBack(w, client, setupPageZel); }
