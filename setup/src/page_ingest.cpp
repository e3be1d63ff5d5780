// Page 3, INGEST: where the information system's radar data come from (the
// processor or the simulator and its wind field), how rays are stamped and
// stored, scanning, noise sampling, transmitter idling, the Zc and Vc
// corrections and the monthly melting levels (misc_setup, with six page-only
// flags of auxset).
#include "page_info.h"
#include "tal/angle.h"

namespace {

using setuprow::toggle8;
using setuprow::hinted;

// Describes the INGEST page as one fixed sequence of sections, groups and rows that is walked
// again for each operation. Rows work directly on the misc and aux parts of the current image, and
// a group's condition is computed after the rows it depends on, so a changed choice already
// governs the groups that follow. The page state is static because it has to outlive a single
// walk: the label width measured in one walk is used when rows are built in another. Edits come
// back through the field callback, which hands the page function to the shared read-back helper.
setupPageState state;

constexpr double kAngle = 65536.0 / 360.0;

const setupOption kSource[] = {{"From DSP", 0}, {"Simulated", 1}};
// The number beside each text is what gets stored, so the display order is free: Dynamic stands
// before Static although its value is higher.
const setupOption kSync[] = {{"None", 0}, {"Dynamic", 2}, {"Static", 1}};
const setupOption kAngleSource[] = {{"TAVO Host", 3}, {"ZEL Tags", 1}};
// The -1 for no extended header needs a signed field, which is why its row uses SETUP_I16.
const setupOption kExtHeader[] = {{"Not Recorded", -1}, {"V0 (Time & Cal)", 0}, {"V1 (V0 + Nav)", 1}};
const setupOption kActPsv[] = {{"Active Only", 0}, {"Passive Only", 1}, {"Active/Passive", 2}};
const setupOption kPassive[] = {{"Multi-Tasking", 0}, {"Single-Tasking", 1}, {"Statue-Slaving", 2}, {"TS-Playback", 3}};
const setupOption kDirection[] = {{"CCW", 0}, {"Clockwise", 1}};

const char *const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
// One entry per month in the order of kMonths, since both are indexed by the same loop variable.
// Each month needs all three texts, because the loop passes a fixed hint count of 3.
const char *const kMelt[12][3] = {
    {" 2.5 km tropic", " 1.0 km mid", "-1.5 km polar"}, {" 2.5 km tropic", " 1.0 km mid", "-1.5 km polar"},
    {" 3.0 km tropic", " 1.5 km mid", "-0.7 km polar"}, {" 3.5 km tropic", " 2.0 km mid", " 0.2 km polar"},
    {" 4.0 km tropic", " 2.5 km mid", " 1.3 km polar"}, {" 4.3 km tropic", " 3.0 km mid", " 2.2 km polar"},
    {" 4.5 km tropic", " 3.5 km mid", " 2.5 km polar"}, {" 4.5 km tropic", " 3.5 km mid", " 2.0 km polar"},
    {" 4.3 km tropic", " 3.0 km mid", " 1.5 km polar"}, {" 4.0 km tropic", " 2.5 km mid", " 0.5 km polar"},
    {" 3.5 km tropic", " 1.5 km mid", "-0.3 km polar"}, {" 2.5 km tropic", " 1.0 km mid", "-1.0 km polar"},
};

// The two computed hints, fixed when the page is built.
char latHint[40], lonHint[40];

void flag(setupWalk *w, const char *label, const char *path, int16_t *f, const char *off, const char *on) {
  setupWalkToggle(w, label, path, SETUP_U16, f, off, on);
}

} // namespace

// Walks the page once for the given operation. Row numbers follow from the order of the calls, so
// no row call may depend on the data: a row that does not apply is put in a hidden group but still
// walked. Inserting or moving a row shifts the numbers of those after it, which works because
// building and changing run the same sequence.
int setupPageIngest(int op, setupFieldRow *row, void *arg) {
  state.iPage = 3;
  state.sHelpFile = "87ing.pdf";
  state.fieldCallback = setupPageIngestField;
  setupWalk walk, *w = &walk;
  setupWalkBegin(w, &state, op, row, arg);
  // Aliases into the current image, not copies: what a row stores is visible at once to the
  // conditions further down.
  misc_setup &m = setupImageCur.tavo.misc;
  auxset &a = setupImageCur.aux;
  if (op == SETUP_OP_BUILD) {
    // Only the build fills these texts, from the antenna position that page 1 edits in the same
    // aux fields. A later change there does not reach the hints until this page is built again. A
    // stored 536870912, an eighth of a turn, reads as 45.00 deg.
    snprintf(latHint, sizeof latHint, "%.2f deg", fBin32ToDeg180(static_cast<uint32_t>(a.kor_ilat)));
    snprintf(lonHint, sizeof lonHint, "%.2f deg", fBin32ToDeg180(static_cast<uint32_t>(a.kor_ilon)));
  }

  // Data Source Selection.
  setupWalkSection(w, "Data Source Selection", true);
  setupWalkGroup(w, true);
  setupWalkOption(w, "INGEST data source", "tavo.misc.ingest_data_mode", SETUP_I16, &m.ingest_data_mode, kSource,
                  setupCount(kSource));
  // Read after the source row has been walked, so a switch to the simulator hides this group and
  // shows the next within the same change.
  setupWalkGroup(w, m.ingest_data_mode == 0);
  toggle8(w, "Reset the DSP on INGEST startup", "tavo.misc.lIngestResetsDsp", &m.lIngestResetsDsp, "No", "Yes");
  const bool sim = m.ingest_data_mode == 1;
  setupWalkGroup(w, sim);
  // Shown in minutes and stored times 60: 1.5 minutes is held as 90.
  hinted(w, "Simulator virtual time offset", "tavo.misc.ingsim_timeoffset", SETUP_I16, &m.ingsim_timeoffset, 60,
         "%.1f minutes", "0 minutes");
  flag(w, "Simulate a large-scale windfield", "auxset.lingsim_windfield", &a.lingsim_windfield, "No", "Yes");
  setupWalkGroup(w, m.ingest_data_mode == 1 && a.lingsim_windfield != 0);
  // Scale 5 gives steps of 0.2 m/sec: 7.3 becomes 36.5, rounds to 37 and comes back as 7.4. Eight
  // signed bits reach from -25.6 to 25.4 at most, and the limit images may narrow that further.
  setupWalkNumberI8(w, "Nominal wind from the West", "tavo.misc.ingsim_u0", &m.ingsim_u0, 5, "%.1f m/sec");
  setupWalkNumberI8(w, "Nominal wind from the South", "tavo.misc.ingsim_v0", &m.ingsim_v0, 5, "%.1f m/sec");
  setupWalkNumber(w, "Vertical wind maximum speed", "tavo.misc.ingsim_wamp", SETUP_U8, &m.ingsim_wamp, 100,
                  "%.2f m/sec");
  setupWalkNumber(w, "Vertical wind cyclic height", "tavo.misc.ingsim_whgt", SETUP_U8, &m.ingsim_whgt, 10, "%.1f km");
  setupWalkNumber(w, "Wind field deformation", "tavo.misc.ingsim_def", SETUP_U8, &m.ingsim_def, 10,
                  "%.1f m/sec/100km");
  setupWalkGroup(w, m.ingest_data_mode == 1);
  flag(w, "Simulate a shearline", "auxset.lingsim_shearline", &a.lingsim_shearline, "No", "Yes");
  flag(w, "Simulate particle fallspeeds", "auxset.lingsim_fallspeed", &a.lingsim_fallspeed, "No", "Yes");
  flag(w, "Simulation center location", "auxset.lingsim_radar", &a.lingsim_radar, "Fixed Lat/Lon", "At the radar");
  setupWalkGroup(w, m.ingest_data_mode == 1 && a.lingsim_radar == 0);
  // As signed 16-bit binary angles these cover -180 to just under 180 degrees in steps of about
  // 0.0055 degrees. The hint is the antenna's own position.
  hinted(w, "Simulator latitude", "tavo.misc.ingsim_lat", SETUP_I16, &m.ingsim_lat, kAngle, "%.2f deg", latHint);
  hinted(w, "Simulator longitude", "tavo.misc.ingsim_lon", SETUP_I16, &m.ingsim_lon, kAngle, "%.2f deg", lonHint);
  setupWalkGroup(w, m.ingest_data_mode == 1);
  setupWalkNumber(w, "Clutter density factor", "tavo.misc.fIngSimClutterStrength", SETUP_F32,
                  &m.fIngSimClutterStrength, 1, "%.1f %%");

  // Signal Processing and Data Storage.
  setupWalkSection(w, "Signal Processing and Data Storage", true);
  setupWalkGroup(w, true);
  // 100000 counts per km: the hinted 20.000 km is 2000000, far beyond what 16 bits could hold.
  hinted(w, "Data truncation height", "tavo.misc.itrunc", SETUP_I32, &m.itrunc, 100000, "%.3f km", "20.000 km");
  setupWalkOption(w, "Type of angle syncing", "tavo.misc.isyn_mode", SETUP_U8, &m.isyn_mode, kSync, setupCount(kSync));
  setupWalkGroup(w, true);
  setupWalkOption(w, "Source of recorded angles", "tavo.misc.iIngestAngleSource", SETUP_U8, &m.iIngestAngleSource,
                  kAngleSource, setupCount(kAngleSource));
  toggle8(w, "Source of recorded time", "tavo.misc.lIngestTimeSourceZel8", &m.lIngestTimeSourceZel8, "TAVO Host",
          "ZEL Tags");
  setupWalkToggle(w, "DSP parameter computations", "tavo.misc.lr2_processing", SETUP_U16, &m.lr2_processing,
                  "R1 algorithms", "R2 algorithms");
  setupWalkOption(w, "Extended header format", "tavo.misc.iext_header", SETUP_I16, &m.iext_header, kExtHeader,
                  setupCount(kExtHeader));

  // Scanning Options.
  setupWalkSection(w, "Scanning Options", true);
  setupWalkGroup(w, true);
  toggle8(w, "Reset the KOR on INGEST startup", "tavo.misc.lIngestResetsKor", &m.lIngestResetsKor, "No", "Yes");
  setupWalkOption(w, "Task Scheduling Control", "tavo.misc.iIngestActPsv", SETUP_U8, &m.iIngestActPsv, kActPsv,
                  setupCount(kActPsv));
  setupWalkGroup(w, m.iIngestActPsv != 0);
  setupWalkOption(w, "Passive type", "tavo.misc.iPassiveType", SETUP_U8, &m.iPassiveType, kPassive,
                  setupCount(kPassive));
  toggle8(w, "Passive: use external trig rate", "tavo.misc.lPassiveTrigRate", &m.lPassiveTrigRate, "No", "Yes");
  // The passive type alone would not do: it stays stored as 2 after a return to Active Only, and
  // the site code would then remain on show.
  setupWalkGroup(w, m.iIngestActPsv != 0 && m.iPassiveType == 2);
  setupWalkString(w, "Slaved to (Site Code)", m.sPassiveSiteCode, sizeof m.sPassiveSiteCode, SETUP_STR_TERMINATED);
  setupWalkGroup(w, true);
  hinted(w, "RHI elevation speedup ratio", "tavo.misc.relspeedup", SETUP_F32, &m.relspeedup, 1, "%.2f", "10.00");
  // Angle tolerances are held as binary angles, whereas the speeds below are plain floating-point
  // degrees per second with scale 1.
  hinted(w, "Permissible AZ error during scans", "tavo.misc.iaz_ok_err", SETUP_I16, &m.iaz_ok_err, kAngle,
         "%.2f degrees", "0.50 degrees");
  hinted(w, "Permissible EL error during scans", "tavo.misc.iel_ok_err", SETUP_I16, &m.iel_ok_err, kAngle,
         "%.2f degrees", "0.50 degrees");
  hinted(w, "AZ maximum speed at end positions", "tavo.misc.faz_ok_vel", SETUP_F32, &m.faz_ok_vel, 1, "%.2f deg/sec",
         "0.50 deg/sec");
  hinted(w, "EL maximum speed at end positions", "tavo.misc.fel_ok_vel", SETUP_F32, &m.fel_ok_vel, 1, "%.2f deg/sec",
         "0.50 deg/sec");
  hinted(w, "AZ speed tolerance", "tavo.misc.fAzVelocityTolerance", SETUP_F32, &m.fAzVelocityTolerance, 1,
         "%.2f deg/sec", "1.00 deg/sec");
  hinted(w, "AZ minimum expected moving speed", "tavo.misc.faz_morbid_speed", SETUP_F32, &m.faz_morbid_speed, 1,
         "%.2f deg/sec", "0.20 deg/sec");
  hinted(w, "EL minimum expected moving speed", "tavo.misc.fel_morbid_speed", SETUP_F32, &m.fel_morbid_speed, 1,
         "%.2f deg/sec", "0.20 deg/sec");
  // Hundredths of a second in 16 unsigned bits: 1.00 second is 100 and the ceiling is 655.35
  // seconds.
  hinted(w, "AZ settling time between sweeps", "tavo.misc.iaz_sweep_wait", SETUP_U16, &m.iaz_sweep_wait, 100,
         "%.2f seconds", "1.00 second");
  hinted(w, "EL settling time between sweeps", "tavo.misc.iel_sweep_wait", SETUP_U16, &m.iel_sweep_wait, 100,
         "%.2f seconds", "1.00 second");
  setupWalkOption(w, "Direction of continuous scans", "tavo.misc.lcon_clockwise", SETUP_U8, &m.lcon_clockwise,
                  kDirection, setupCount(kDirection));
  hinted(w, "Coasting time between tasks", "tavo.misc.iant_coast_secs", SETUP_I16, &m.iant_coast_secs, 1,
         "%.0f seconds max", "60 seconds max");
  toggle8(w, "Optimize for continous output", "tavo.misc.lIngestContinuousOutput", &m.lIngestContinuousOutput, "No",
          "Yes");

  // DSP Noise Sampling and Transmitter Control: not for a passive-only system.
  const bool active = m.iIngestActPsv != 1;
  setupWalkSection(w, "DSP Noise Sampling", active);
  setupWalkGroup(w, active);
  toggle8(w, "Perform noise sampling", "tavo.misc.lnoise_enabled", &m.lnoise_enabled, "Never", "Periodically");
  const bool noise = active && m.lnoise_enabled == 1;
  setupWalkGroup(w, noise);
  // The hinted 60.0 minutes is stored as 3600; a signed 16-bit field ends at 32767, about 546
  // minutes.
  hinted(w, "Time between noise samples", "tavo.misc.inoise_time", SETUP_I16, &m.inoise_time, 60, "%.1f minutes",
         "60.0 minutes");
  flag(w, "Azimuth during noise sample", "auxset.lnoise_az", &a.lnoise_az, "Don't Care", "Specific Angle");
  setupWalkGroup(w, noise && a.lnoise_az != 0);
  setupWalkNumber(w, "Noise azimuth", "tavo.misc.inoise_az", SETUP_I16, &m.inoise_az, 1, "%.0f degrees");
  setupWalkGroup(w, noise);
  flag(w, "Elevation during noise sample", "auxset.lnoise_el", &a.lnoise_el, "Don't Care", "Minimum Angle");
  setupWalkGroup(w, noise && a.lnoise_el != 0);
  setupWalkNumber(w, "Minimum noise elevation", "tavo.misc.inoise_el", SETUP_I16, &m.inoise_el, 1, "%.0f degrees");
  setupWalkGroup(w, noise);
  toggle8(w, "Take sample whenever PW changes", "tavo.misc.lnoise_at_pw_change", &m.lnoise_at_pw_change, "No", "Yes");
  hinted(w, "Retry bad noise samples", "tavo.misc.iNoiseRetrys", SETUP_I16, &m.iNoiseRetrys, 1, "%.0f time(s)",
         "1 time");
  setupWalkGroup(w, noise && m.iNoiseRetrys != 0);
  // Milliseconds in a signed 16-bit field, so no wait above 32.767 seconds can be held. The group
  // disappears when the retry count is 0.
  hinted(w, "Noise retry wait", "tavo.misc.iNoiseRetryWait", SETUP_I16, &m.iNoiseRetryWait, 1000, "%.2f seconds",
         "1.00 seconds");

  setupWalkSection(w, "Transmitter Control", active);
  // Open by itself, but a row is shown only if its section is too, so a passive-only system still
  // hides these rows.
  setupWalkGroup(w, true);
  hinted(w, "Idle time to shut off transmitter", "tavo.misc.irad_off_time", SETUP_I16, &m.irad_off_time, 1,
         "%.0f seconds", "300 seconds");
  hinted(w, "Warmup time for transmitter", "tavo.misc.irad_warm_time", SETUP_I16, &m.irad_warm_time, 1, "%.0f seconds",
         "10 seconds");
  toggle8(w, "Pulsewidth and PRF are set", "tavo.misc.lpw_advance_change", &m.lpw_advance_change, "at task start",
          "in advance");

  setupWalkSection(w, "Zc: Clutter Suppression via Clutter Map", true);
  setupWalkGroup(w, true);
  hinted(w, "Excess power needed for valid dBZ", "tavo.misc.fcmap_dbzover", SETUP_F32, &m.fcmap_dbzover, 1, "%.1f dB",
         "10.0 dB");
  hinted(w, "Elevation tolerance for matchup", "tavo.misc.icmap_eltol", SETUP_U16, &m.icmap_eltol, kAngle,
         "%.2f degrees", "1.00 degree");
  toggle8(w, "Non-zero velocity criterion", "tavo.misc.lcmap_usevel", &m.lcmap_usevel, "Ignore Velocity",
          "Check Velocity");
  toggle8(w, "Clutter correction in ReINGEST", "tavo.misc.lClutMapReingest", &m.lClutMapReingest, "Disabled",
          "Create Zc");

  setupWalkSection(w, "Zc: Intervening Attenuation Correction", true);
  setupWalkGroup(w, true);
  {
    const char *h1[] = {"0.000112 dB/km  C Band", "0.000290 dB/km  X Band"};
    const char *h2[] = {"0.62  C Band", "0.72  X Band"};
    const char *h3[] = {"50 dBZ"};
    const char *h4[] = {" 6.0 dB  C Band", "33.0 dB  X Band"};
    // The count passed after each hint array has to match its length: two band-dependent values
    // here, but only one for the maximum Z.
    setupWalkNumber(w, "Z attenuation constant", "tavo.misc.fAttnConstant", SETUP_F32, &m.fAttnConstant, 1,
                    "%.6f dB/km", h1, 2);
    setupWalkNumber(w, "Z attenuation exponent", "tavo.misc.fAttnExponent", SETUP_F32, &m.fAttnExponent, 1, "%3.2f",
                    h2, 2);
    setupWalkNumber(w, "Maximum Z for correction", "tavo.misc.fAttnMaxZ", SETUP_F32, &m.fAttnMaxZ, 1, "%2.1f dBZ",
                    h3, 1);
    setupWalkNumber(w, "Maximum cumulative correction", "tavo.misc.fAttnMaxCorrection", SETUP_F32,
                    &m.fAttnMaxCorrection, 1, "%2.1f dB", h4, 2);
  }
  toggle8(w, "Atten correction in ReINGEST", "tavo.misc.lAttnReingest", &m.lAttnReingest, "Disabled", "Create Zc");

  setupWalkSection(w, "Zc: Target Detection Correction", true);
  setupWalkGroup(w, true);
  toggle8(w, "Target detection in ReINGEST", "tavo.misc.lTargetDetReingest", &m.lTargetDetReingest, "Disabled",
          "Create Zc");

  setupWalkSection(w, "Vc: VVP Unfolding of Velocity", true);
  setupWalkGroup(w, true);
  hinted(w, "Maximum age of the \"UNFOLD\" VVP", "tavo.misc.ivvpunf_maxage_sec", SETUP_U16, &m.ivvpunf_maxage_sec, 60,
         "%.1f minutes", "30 minutes");
  hinted(w, "Maximum separation to the VVP", "tavo.misc.fvvpunf_maxsep_km", SETUP_F32, &m.fvvpunf_maxsep_km, 1,
         "%.1f km", "50 km");
  toggle8(w, "Velocity unfolding in ReINGEST", "tavo.misc.lvvpunf_reingest", &m.lvvpunf_reingest, "Disabled",
          "Create Vc");

  setupWalkSection(w, "Vc: Velocity Fallspeed Correction", true);
  setupWalkGroup(w, true);
  // Index 1 holds the values above the melting level and index 0 those below, so the page lists
  // the array back to front.
  hinted(w, "Vt-Z Constant above melting level", "tavo.misc.ffallspd_vtz_coef[1]", SETUP_F32, &m.ffallspd_vtz_coef[1],
         1, "%.2f m/s", "0.80 m/s");
  hinted(w, "Vt-Z Exponent above melting level", "tavo.misc.ffallspd_vtz_exp[1]", SETUP_F32, &m.ffallspd_vtz_exp[1], 1,
         "%.3f", "0.060");
  hinted(w, "Vt-Z Constant below melting level", "tavo.misc.ffallspd_vtz_coef[0]", SETUP_F32, &m.ffallspd_vtz_coef[0],
         1, "%.2f m/s", "2.70 m/s");
  hinted(w, "Vt-Z Exponent below melting level", "tavo.misc.ffallspd_vtz_exp[0]", SETUP_F32, &m.ffallspd_vtz_exp[0], 1,
         "%.3f", "0.110");
  toggle8(w, "Fallspeed correction in ReINGEST", "tavo.misc.lfallspd_reingest", &m.lfallspd_reingest, "Disabled",
          "Create Vc");

  setupWalkSection(w, "Melting Levels", true);
  setupWalkGroup(w, true);
  toggle8(w, "Melting Levels", "tavo.misc.lMeltHeightValid", &m.lMeltHeightValid, "Disabled", "Enabled");
  setupWalkGroup(w, m.lMeltHeightValid != 0);
  // All twelve months are walked even with melting levels disabled, so the number of rows stays
  // fixed. The first label carries the whole phrase and the others just the month, to be read as
  // its continuation.
  for (int i = 0; i < 12; ++i) {
    char label[64];
    if (i == 0)
      snprintf(label, sizeof label, "Melting level height for: %s", kMonths[0]);
    else
      snprintf(label, sizeof label, "%s", kMonths[i]);
    // Signed tenths of a km, because polar winter levels go below zero: -1.5 km is stored as -15.
    // The months share one path text, so a message tells them apart by the label.
    setupWalkNumberI8(w, label, "tavo.misc.ifallspd_melts[ii]", &m.ifallspd_melts[i], 10, "%.1f km", kMelt[i], 3);
  }
  setupWalkEnd(w);
  return 0;
}

void setupPageIngestField(Widget w, XtPointer client, XtPointer) { setupFldReadBack(w, client, setupPageIngest); }
