// The data set: four images of every edited structure, the load, the
// derived auxset block, change detection by checksums, the save of changed
// structures and the listing files.
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <cstring>

#include "setup.h"
#include "tal/bitarray.h"
#include "tal/setup_file.h"
#include "tal/setup_report.h"
#include "tal/shmem.h"
#include "tal/tavo_desc.h"

// Fills the current image from the host's files and the other three from the limit descriptors,
// turns some stored values into page flags and back, and writes out the structures that changed.
// setupLoadData comes first, auxsetUpdate(1) then derives aux from the loaded structures, and
// auxsetUpdate(0) puts edited aux values back. That last call must precede setupSaveData, which
// writes structures and never aux. A change is a difference between a reference set of checksums
// and the latest one; the functions below share both sets, so a reference has to be taken before a
// comparison means anything.
setupImage setupImageMin, setupImageMax, setupImageDef, setupImageCur;

namespace {

int32_t refSum[SETUP_MEMBERS], nowSum[SETUP_MEMBERS];
// aux has its own pair because no file holds it: its reference is taken by setupChecksumAuxRef,
// apart from those of the members.
int32_t refAux, nowAux;

const char *host() { return sRemoteHost; }

// A failed step is shown and the caller carries on, so one unreadable structure does not stop the
// load or save of the others.
void report(tal_status st) {
  if (!tal_ok(st)) setupErrorStatus(st);
}

// What a load's reads say of a file they did not take whole (a value that
// its field cannot take, say) goes to the error status dialog as well as
// where the program's reports go: the operator edits what is shown.
tal_report_hook g_outerHook;
int loadReport(tal_status st, uint32_t countWord, const tal_arg args[4]) {
  if (tal_is(st, LIM_FILE_DAMAGED)) {
    char text[TAL_STATUS_TEXT_SIZE];
    // The low 16 bits of countWord carry the argument count. It is capped at the four entries of
    // args, so a low half of 6 formats with 4.
    const uint32_t count = countWord & 0xFFFF;
    tal_status_text(st, static_cast<uint16_t>(count < 4 ? count : 4), args, text);
    setupErrorText(text);
  }
  if (g_outerHook) return g_outerHook(st, countWord, args);
  // With no outer hook the report goes through tal_report_status, and loadReport steps aside
  // meanwhile so that it is not entered again from its own call.
  tal_set_report_hook(nullptr);
  const int r = tal_report_status(st, countWord, args[0], args[1], args[2], args[3]);
  tal_set_report_hook(loadReport);
  return r;
}

// Holds loadReport as the report hook for its life.
struct LoadReports {
  // Only one of these may live at a time: a second would save loadReport itself as the outer hook,
  // and loadReport would then call itself without end.
  LoadReports() {
    g_outerHook = tal_get_report_hook();
    tal_set_report_hook(loadReport);
  }
  ~LoadReports() { tal_set_report_hook(g_outerHook); }
};

int32_t sum(const void *p, size_t n) { return iChecksum12345(static_cast<const uint8_t *>(p), static_cast<int>(n)); }

// The default case stands for SETUP_MEMBER_AGC, so a new member needs a case of its own here and
// in setupSaveData.
void memberBytes(int m, const void **p, size_t *n) {
  switch (m) {
  case SETUP_MEMBER_KOR: *p = &setupImageCur.kor; *n = sizeof setupImageCur.kor; break;
  case SETUP_MEMBER_DSP: *p = &setupImageCur.dsp; *n = sizeof setupImageCur.dsp; break;
  case SETUP_MEMBER_RTDISP: *p = &setupImageCur.Rtdisp; *n = sizeof setupImageCur.Rtdisp; break;
  case SETUP_MEMBER_TAVO: *p = &setupImageCur.tavo; *n = sizeof setupImageCur.tavo; break;
  case SETUP_MEMBER_GAIN: *p = &setupImageCur.gain; *n = sizeof setupImageCur.gain; break;
  default: *p = &setupImageCur.agc; *n = sizeof setupImageCur.agc; break;
  }
}

// The enum order matters: the members before SETUP_MEMBER_TAVO (kor, dsp, Rtdisp) are the ones
// handled outside TAVO mode, which gives 3 instead of 6.
int members() { return lTavoMode ? SETUP_MEMBERS : SETUP_MEMBER_TAVO; }

// Clears the three limit images of one member and fills them from its descriptor.
template <typename T>
void limits(T *cur, const char *structName) {
  // setupImageAt works by offset from setupImageCur, so cur must point into that image and not at
  // a copy.
  T *mn = setupImageAt(&setupImageMin, cur), *mx = setupImageAt(&setupImageMax, cur),
    *df = setupImageAt(&setupImageDef, cur);
  memset(mn, 0, sizeof(T));
  memset(mx, 0, sizeof(T));
  memset(df, 0, sizeof(T));
  report(lim_bind_tavo(structName, mn, LIM_MODE_MIN, nullptr));
  report(lim_bind_tavo(structName, mx, LIM_MODE_MAX, nullptr));
  report(lim_bind_tavo(structName, df, LIM_MODE_DEFAULT, nullptr));
}

void progress(int step) {
  char text[40];
  // The totals must match the progress calls in setupLoadData: three before its early return, six
  // in TAVO mode.
  snprintf(text, sizeof text, "%d of %d", step, lTavoMode ? 6 : 3);
  setupLoadProgress(text);
}

} // namespace

tal_status setupReadDsp(const char *h, dsp_manual_setup *dsp) {
  memset(dsp, 0, sizeof *dsp);
  return lim_readFile(h, "setup_dsp.conf", "dsp_manual_setup", dsp, lim_bind_tavo);
}

void setupLoadData() {
  LoadReports reports;
  progress(1);
  limits(&setupImageCur.kor, "ant_manual_setup");
  report(lim_read_ant_manual_setup(host(), &setupImageCur.kor));
  progress(2);
  limits(&setupImageCur.dsp, "dsp_manual_setup");
  report(setupReadDsp(host(), &setupImageCur.dsp));
  progress(3);
  limits(&setupImageCur.Rtdisp, "rtdisp_setup");
  memset(&setupImageCur.Rtdisp, 0, sizeof setupImageCur.Rtdisp);
  report(lim_read_rtdisp_setup(host(), &setupImageCur.Rtdisp));
  // Outside TAVO mode the tavo, gain and agc images stay as they were; the destructor of reports
  // still restores the hook on this path.
  if (!lTavoMode) return;

  progress(4);
  tavo_setup &cur = setupImageCur.tavo, &mn = setupImageMin.tavo, &mx = setupImageMax.tavo,
             &df = setupImageDef.tavo;
  memset(&mn, 0, sizeof mn);
  memset(&mx, 0, sizeof mx);
  memset(&df, 0, sizeof df);
  report(iTavoSetupRead(host(), &cur));
  if (strncmp(cur.link.sVersion, LIM_VERSION, sizeof cur.link.sVersion) != 0) {
    char msg[80];
    snprintf(msg, sizeof msg, "Setup file converted from %.8s to %s", cur.link.sVersion, LIM_VERSION);
    setupWarnDiag(msg, "Ack", nullptr, 3);
  }
  // The limit images take each device's type and the selectors of types 6 and 7 from the current
  // image before they are bound. This must follow both the read of cur and the clearing above, and
  // limits() cannot serve here because it would wipe these values just before binding.
  for (int d = 0; d < DEVICE_COUNT; ++d) {
    const device_def &c = cur.device.def[d];
    for (tavo_setup *img : {&mn, &mx, &df}) {
      device_def &t = img->device.def[d];
      t.idev_type = c.idev_type;
      if (c.idev_type == 6) t.dsi.archive.isub_type = c.dsi.archive.isub_type;
      if (c.idev_type == 7) {
        t.dsi.network.ifile_format = c.dsi.network.ifile_format;
        t.dsi.network.inotify_scheme = c.dsi.network.inotify_scheme;
      }
    }
  }
  report(lim_bind_tavo("tavo_setup", &mn, LIM_MODE_MIN, nullptr));
  report(lim_bind_tavo("tavo_setup", &mx, LIM_MODE_MAX, nullptr));
  report(lim_bind_tavo("tavo_setup", &df, LIM_MODE_DEFAULT, nullptr));

  progress(5);
  limits(&setupImageCur.gain, "dsp_gain_cal");
  report(iGainCalRead(host(), &setupImageCur.gain));
  progress(6);
  limits(&setupImageCur.agc, "dsp_agc_cal");
  report(iAgcCalRead(host(), &setupImageCur.agc));
}

// A nonzero derive goes from structures to flags, zero goes back. Deriving also edits the current
// image (a noise value of -1 becomes 0, a format of 4 becomes 2), so checksums taken before it
// cover different bytes.
void auxsetUpdate(int derive) {
  auxset &a = setupImageCur.aux;
  misc_setup &m = setupImageCur.tavo.misc;
  ant_manual_setup &k = setupImageCur.kor;
  if (derive) {
    if (lTavoMode) {
      a.lstatus_product_gen = m.istatus_product_gen != 0;
      a.lstatus_product_timeout = m.istatus_product_timeout != 0;
      // The flag must be read before the clamp on the next line, since -1 means off and would be
      // lost once raised to 0.
      a.lnoise_az = m.inoise_az != -1;
      if (m.inoise_az < 0) m.inoise_az = 0;
      a.lnoise_el = m.inoise_el != -1;
      if (m.inoise_el < 0) m.inoise_el = 0;
      a.lingsim_radar = (m.ingsim_flags >> 0) & 1;
      a.lingsim_shearline = (m.ingsim_flags >> 1) & 1;
      a.lingsim_fallspeed = (m.ingsim_flags >> 2) & 1;
      a.lingsim_windfield = (m.ingsim_flags >> 3) & 1;
      for (int16_t *f : {&setupImageMin.aux.lstatus_product_gen, &setupImageMin.aux.lstatus_product_timeout,
                         &setupImageMin.aux.lnoise_az, &setupImageMin.aux.lnoise_el, &setupImageMin.aux.lingsim_radar,
                         &setupImageMin.aux.lingsim_shearline, &setupImageMin.aux.lingsim_fallspeed,
                         &setupImageMin.aux.lingsim_windfield})
        *f = 0;
      for (int16_t *f : {&setupImageMax.aux.lstatus_product_gen, &setupImageMax.aux.lstatus_product_timeout,
                         &setupImageMax.aux.lnoise_az, &setupImageMax.aux.lnoise_el, &setupImageMax.aux.lingsim_radar,
                         &setupImageMax.aux.lingsim_shearline, &setupImageMax.aux.lingsim_fallspeed,
                         &setupImageMax.aux.lingsim_windfield})
        *f = 1;
    }
    a.kor_ilat = static_cast<int32_t>(k.ilat);
    a.kor_ilon = static_cast<int32_t>(k.ilon);
    // A full turn is 2^32, so these limits are -90 degrees and one step below +90; longitude gets
    // the whole signed range, -180 to just under +180.
    setupImageMin.aux.kor_ilat = -1073741824;
    setupImageMax.aux.kor_ilat = 1073741823;
    setupImageMin.aux.kor_ilon = INT32_MIN;
    setupImageMax.aux.kor_ilon = INT32_MAX;
    if (k.icontrol_format == 4) k.icontrol_format = 2;
    if (k.istatus_format == 4) k.istatus_format = 2;
    return;
  }
  if (lTavoMode) {
    // A set flag keeps a nonzero value, so 5 stays 5, and turns 0 into 1 so that the next derive
    // still finds it on.
    if (!a.lstatus_product_gen)
      m.istatus_product_gen = 0;
    else if (m.istatus_product_gen == 0)
      m.istatus_product_gen = 1;
    if (!a.lstatus_product_timeout)
      m.istatus_product_timeout = 0;
    else if (m.istatus_product_timeout == 0)
      m.istatus_product_timeout = 1;
    if (!a.lnoise_az) m.inoise_az = -1;
    if (!a.lnoise_el) m.inoise_el = -1;
    // Rebuilds the byte from the four flags alone: radar and fallspeed give 1 + 4 = 5.
    m.ingsim_flags = static_cast<uint8_t>((a.lingsim_radar & 1) | (a.lingsim_shearline & 1) << 1 |
                                          (a.lingsim_fallspeed & 1) << 2 | (a.lingsim_windfield & 1) << 3);
  }
  k.ilat = static_cast<uint32_t>(a.kor_ilat);
  k.ilon = static_cast<uint32_t>(a.kor_ilon);
}

void setupChecksumRef() {
  setupChecksumNow();
  for (int m = 0; m < SETUP_MEMBERS; ++m) refSum[m] = nowSum[m];
}

void setupChecksumAuxRef() {
  setupChecksumNow();
  refAux = nowAux;
}

void setupChecksumNow() {
  for (int m = 0; m < SETUP_MEMBERS; ++m) {
    const void *p;
    size_t n;
    memberBytes(m, &p, &n);
    nowSum[m] = sum(p, n);
  }
  nowAux = sum(&setupImageCur.aux, sizeof setupImageCur.aux);
}

// Compares the sums of the last setupChecksumNow and does not take new ones, so edits made since
// then are not seen.
bool setupMemberChanged(int member) { return nowSum[member] != refSum[member]; }

int lSetupUnchanged() {
  setupChecksumNow();
  for (int m = 0; m < members(); ++m)
    if (nowSum[m] != refSum[m]) return 0;
  // Outside TAVO mode an edited latitude or longitude counts only once auxsetUpdate(0) has copied
  // it into kor.
  if (lTavoMode && nowAux != refAux) return 0;
  return 1;
}

// The reference sums are left alone, so a written member still counts as changed until
// setupChecksumRef is called.
void setupSaveData() {
  setupChecksumNow();
  for (int m = 0; m < members(); ++m) {
    bool write = nowSum[m] != refSum[m];
    // A file from another version is written even when nothing was edited.
    if (m == SETUP_MEMBER_TAVO)
      write = write || strncmp(setupImageCur.tavo.link.sVersion, LIM_VERSION, sizeof setupImageCur.tavo.link.sVersion);
    if (!write) continue;
    tal_status st = TAL_SUCCESS;
    switch (m) {
    case SETUP_MEMBER_KOR: st = lim_write_ant_manual_setup(host(), &setupImageCur.kor); break;
    case SETUP_MEMBER_DSP: st = lim_write_dsp_manual_setup(host(), &setupImageCur.dsp); break;
    case SETUP_MEMBER_RTDISP: st = lim_write_rtdisp_setup(host(), &setupImageCur.Rtdisp); break;
    case SETUP_MEMBER_TAVO: st = iTavoSetupWrite(host(), &setupImageCur.tavo); break;
    case SETUP_MEMBER_GAIN: st = iGainCalWrite(host(), &setupImageCur.gain); break;
    case SETUP_MEMBER_AGC: st = iAgcCalWrite(host(), &setupImageCur.agc); break;
    default: break;
    }
    report(st);
  }
}

namespace {

FILE *listingFailed() {
  printf("OPEN LIST ERROR\n");
  fflush(stdout);
  return nullptr;
}

} // namespace

FILE *setupListingOpen() {
  const char *dir = getenv("TAVO_LISTINGS");
  if (!dir) dir = getenv("HOME");
  if (!dir) {
    tal_report_status(TAL_ENV_MISSING, 1, "TAVO_LISTINGS");
    return listingFailed();
  }
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char path[200];
  // 5 March 2024, 14:07 gives 202403051407.setup: tm_year counts from 1900 and tm_mon from 0. The
  // directory is cut at 80 characters, which keeps the path well inside the buffer.
  snprintf(path, sizeof path, "%.80s/%04d%02d%02d%02d%02d.setup", dir, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min);
  FILE *f = fopen(path, "w");
  if (!f) {
    perror(path);
    return listingFailed();
  }
  // The caller owns the open file and must close it.
  return f;
}
