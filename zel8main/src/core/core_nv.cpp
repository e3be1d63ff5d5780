// The processor's non-volatile setup zel8NV: load at start-up and host RESET,
// factory defaults, save for the TTY menus, the pulse-width values shared with
// setup_dsp.conf, and the forced processing options.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tal/dsp_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"
#include "zel8main/zel8main.h"

namespace {

// Keeps the live non-volatile setup in step with two files, zel8.conf and setup_dsp.conf. The
// pulse-width values are held in both: a load copies them from setup_dsp.conf over those in
// zel8NV, and a save copies them back before either file is written. gDsp is shared by the load,
// defaults and save paths, so a save writes back the setup_dsp.conf contents last read, with just
// the shared widths changed. Failures are reported where they occur and also returned as a status.
dsp_manual_setup gDsp;   // the setup_dsp.conf last read

// Called at the end of defaults, restore and save alike, so the kept times describe the files as
// this code last left or read them.
void rememberFileTimes() {
  zm.iDspFileTime = lim_fileTime("setup_dsp.conf");
  zm.iNvFileTime = lim_fileTime("zel8.conf");
}

void reportIfFailed(tal_status st) {
  if (!tal_ok(st)) tal_report_status_short(st);
}

// A file just read but not whole (a value that its field could not take)
// is a failed load for the start-up flags, yet what was read of it stays:
// the processor runs on the file's other entries, not on factory defaults.
void flagIfNotWhole(tal_status readStatus) {
  const tal_status whole = lim_failedIfNotWhole(readStatus);
  if (!tal_ok(readStatus) || tal_ok(whole)) return;
  tal_report_status_short(whole);
  zg()->gparmBlock[10] |= SF_SETUP_READ;
}

// Clamps the file's width count to 1..4, so a count of 0 still shares one width and a count of 9
// cannot index past the fourth entry.
int sharedWidths(const dsp_manual_setup *dsp) {
  int n = dsp->iwidcnt;
  return n < 1 ? 1 : (n > 4 ? 4 : n);
}

} // namespace

dsp_manual_setup *pDspManualSetup() { return &gDsp; }

// Zeroed first so that nothing from an earlier read survives into this one.
tal_status iReadDspManualSetup(dsp_manual_setup *dsp) {
  memset(dsp, 0, sizeof *dsp);
  return lim_readFile(nullptr, "setup_dsp.conf", "dsp_manual_setup", dsp, lim_bind_tavo);
}

void dspSetupToPwdefs(zel8NV *nv, const dsp_manual_setup *dsp) {
  for (int i = 0; i < sharedWidths(dsp); i++) {
    zel8Pwdef *pw = &nv->pwdefs[i];
    // The file holds whole centimetres and zel8NV holds metres: 125 becomes 1.25.
    pw->fRangeMaskRes = static_cast<float>(dsp->iRangeMaskSpacing[i] * 0.01);
    pw->ipwcode = dsp->ipwbits[i];
    pw->fminprf = static_cast<float>(dsp->iminprf[i]);
    pw->fmaxprf = static_cast<float>(dsp->imaxprf[i]);
    // The instantaneous limit is raised to the file's maximum PRF but never lowered, so a larger
    // limit set in zel8NV stays.
    if (pw->fMaxInstPrf < pw->fmaxprf) pw->fMaxInstPrf = pw->fmaxprf;
  }
}

void pwdefsToDspSetup(dsp_manual_setup *dsp, const zel8NV *nv) {
  for (int i = 0; i < sharedWidths(dsp); i++) {
    const zel8Pwdef *pw = &nv->pwdefs[i];
    // Rounded up to whole centimetres; the small guard keeps an exact value
    // (1.25 m stored as 1.2500001) from becoming one more.
    dsp->iRangeMaskSpacing[i] = static_cast<int32_t>(std::ceil(pw->fRangeMaskRes * 100.0 - 1e-4));
    dsp->ipwbits[i] = static_cast<uint16_t>(pw->ipwcode);
    // Adding 0.5 before floor rounds to the nearest whole PRF: 499.6 is stored as 500, 499.4 as
    // 499.
    dsp->iminprf[i] = static_cast<int32_t>(std::floor(pw->fminprf + 0.5));
    dsp->imaxprf[i] = static_cast<int32_t>(std::floor(pw->fmaxprf + 0.5));
  }
}

// Builds the defaults in layers: zeros, then the bound default values, then the tables below.
// Reading setup_dsp.conf always refreshes gDsp, but its widths reach nv just when withTavo is set.
// A failed read leaves the table widths in place and becomes the returned status.
tal_status nvFactoryDefaults(zel8NV *nv, bool withTavo) {
  memset(nv, 0, sizeof *nv);
  tal_status st = lim_bind_zel8("zel8NV", nv, LIM_MODE_DEFAULT, nullptr);
  reportIfFailed(st);
  nv->version = 9;
  nv->minorev = 3;

  static const int kCodes[4] = {1, 2, 4, 8};
  static const float kMaxPrf[4] = {500, 800, 1000, 2000};
  for (int p = 0; p < 4; p++) {
    zel8Pwdef *pw = &nv->pwdefs[p];
    pw->fpol_switch[0] = -1.0f;
    pw->fpol_switch[1] = 1.0f;
    pw->ipwcode = kCodes[p];
    pw->fmaxprf = kMaxPrf[p];
    pw->fMaxInstPrf = kMaxPrf[p];
    pw->fminprf = 50;
    // Numbers the triggers so that entry nTrigs - 1 starts at 0: with nTrigs 4, entries 0 to 11
    // run from -3 to 8. It relies on nTrigs having been set by the default binding above.
    for (int c = 0; c < 12; c++) pw->trigs[c].fStart = static_cast<float>(c - nv->nTrigs + 1);
  }

  static const int kFilters[7][3] = {{1, 2, 2}, {2, 2, 2}, {3, 3, 3}, {4, 3, 3}, {5, 3, 3}, {6, 4, 4}, {7, 4, 4}};
  // Filter 0 has no row in the table and keeps what the binding gave it, hence the f - 1 index.
  for (int f = 1; f <= 7; f++) {
    zel8SpecFilt *sf = &nv->spfilts[f];
    sf->iType = 0;
    sf->iMinWidth = kFilters[f - 1][0];
    sf->iSlopePts = kFilters[f - 1][1];
    sf->iEdgePts = kFilters[f - 1][2];
  }
  for (int i = 0; i < 25; i++) nv->pinmap[i] = i;

  tal_status rd = iReadDspManualSetup(&gDsp);
  if (!tal_ok(rd)) {
    tal_report_status_short(rd);
    st = rd;
  } else if (withTavo) {
    dspSetupToPwdefs(nv, &gDsp);
  }
  rememberFileTimes();
  return st;
}

tal_status nvRestoreSetup(zel8NV *nv) {
  tal_status st = lim_read_zel8NV(nullptr, nv);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    zg()->gparmBlock[10] |= SF_SETUP_READ;
    // Passes false because the widths are copied further down, after gDsp has been read again and
    // has gone through its repair pass.
    nvFactoryDefaults(nv, false);
  }
  flagIfNotWhole(st);
  st = lim_bind_zel8("zel8NV", nv, LIM_MODE_REPAIR, stderr);
  reportIfFailed(st);

  tal_status rd = iReadDspManualSetup(&gDsp);
  if (tal_ok(rd)) {
    flagIfNotWhole(rd);
    st = lim_bind_tavo("dsp_manual_setup", &gDsp, LIM_MODE_REPAIR, stderr);
    if (tal_ok(st))
      dspSetupToPwdefs(nv, &gDsp);
    else
      tal_report_status_short(st);
  } else {
    tal_report_status_short(rd);
    zg()->gparmBlock[10] |= SF_SETUP_READ;
    st = rd;
  }
  rememberFileTimes();
  return st;
}

tal_status nvSaveSetup(zel8NV *nv) {
  pwdefsToDspSetup(&gDsp, nv);
  nv->version = 9;
  nv->minorev = 3;
  // Both files are attempted even if the first write fails; when both fail, the zel8.conf status
  // is the one returned.
  tal_status st = lim_write_dsp_manual_setup(nullptr, &gDsp);
  reportIfFailed(st);
  tal_status st2 = lim_write_zel8NV(nullptr, nv);
  reportIfFailed(st2);
  rememberFileTimes();
  return tal_ok(st2) ? st : st2;
}

void applyProcessingOverrides(zel8NV *nv) {
  // Option 0 clears the bit, 2 sets it, and any other value leaves the operating word as it was.
  auto force = [](uint32_t option, uint16_t *word, uint16_t bit) {
    if (option == 0) *word = static_cast<uint16_t>(*word & ~bit);
    if (option == 2) *word = static_cast<uint16_t>(*word | bit);
  };
  force(nv->force_r2, &nv->opprm.iflags, 0x0080);
  force(nv->force_avgcth, &nv->opprm.iflags, 0x0100);
  force(nv->force_2Dpass, &nv->opprm.iflags, 0x0020);
  force(nv->force_unfdiff, &nv->opprm.filter, 0x2000);
  force(nv->force_ctrigok, &nv->opprm.filter, 0x1000);
  // Values 1 to 3 are stored as 0 to 2 in bits 9-11 of the filter word, so 3 gives 0x0400; outside
  // that range the field is left alone.
  if (nv->force_window >= 1 && nv->force_window <= 3)
    nv->opprm.filter = static_cast<uint16_t>((nv->opprm.filter & ~0x0E00u) | ((nv->force_window - 1) << 9));
}
