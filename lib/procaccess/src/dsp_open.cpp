// Opening, claiming and closing the processor handle, the data-type set the
// processor can produce, and the consistency checks against the setup.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "dsp_private.h"
#include "procaccess/dsp_cmds.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"
#include "vez/vezio.h"

// The one state of the process: handle, setup and calibration. It is built on first use with iFd
// -1, because 0 would be a valid descriptor.
DspLibState &dspState() {
  static DspLibState s = [] {
    DspLibState init{};
    init.handle.iFd = -1;
    return init;
  }();
  return s;
}

tal_status dsp_read_manual_setup(dsp_manual_setup *setup) {
  memset(setup, 0, sizeof *setup);
  return lim_readFile(nullptr, "setup_dsp.conf", "dsp_manual_setup", setup, lim_bind_tavo);
}

tal_status dsp_read_refl_cal(dsp_refl_cal *cal) {
  memset(cal, 0, sizeof *cal);
  return lim_readFile(nullptr, "zcalib.conf", "dsp_refl_cal", cal, lim_bind_tavo);
}

tal_status dsp_write_refl_cal(const dsp_refl_cal *cal) {
  return lim_writeStamped(nullptr, "zcalib.conf", "dsp_refl_cal", cal, sizeof *cal, lim_bind_tavo);
}

// Reads into its own copies, so the shared state of an open handle is not disturbed. The values
// are dropped; the calls are made for the reading alone. The calibration file is left out for a
// remote processor, whose calibration comes over the socket in dsp_open_info.
void dsp_note_setup_files() {
  static dsp_manual_setup setup;
  static dsp_refl_cal cal;
  // A failed read is the opener's to report.
  if (!tal_ok(dsp_read_manual_setup(&setup)) || !setup.ldsp_available) return;
  if (setup.interface != DSP_KIND_REMOTE) dsp_read_refl_cal(&cal);
}

// The handle argument is ignored: there is one setup and one calibration, zero until dsp_open_info
// has filled them.
dsp_manual_setup *dsp_get_manual_setup(DspHandle *) { return &dspState().setup; }
dsp_refl_cal *dsp_get_refl_cal(DspHandle *) { return &dspState().cal; }
bool lDspDigitalGain() { return dspState().setup.ldigital_gain != 0; }
bool lDspIoClaimed(const DspHandle *h) { return h && (h->iFlags & DSP_FLAG_IO) != 0; }
float fDspPrf() { return static_cast<float>(dspState().setup.idspprf); }

// Each 8-bit type with its 16-bit twin (used when the setup asks for both widths).
static int twinOf(int t) {
  static const int pairs[][2] = {{1, 8},   {2, 9},   {3, 10},  {4, 11},  {5, 12},  {18, 23},
                                 {14, 15}, {16, 24}, {19, 20}, {25, 26}, {27, 28}, {50, 51},
                                 {52, 53}, {46, 47}, {48, 49}, {29, 30}};
  for (const auto &p : pairs)
    if (p[0] == t) return p[1];
  // Type numbers in the table start at 1, so 0 can stand for no twin.
  return 0;
}

static void addType(dsp_data_mask *set, int t, bool both) {
  dtMaskSet(set, t);
  if (both && twinOf(t)) dtMaskSet(set, twinOf(t));
}

// What a processor of this setup can produce.
static void buildTypeSet(const dsp_manual_setup &s, int model, dsp_data_mask *set) {
  memset(set, 0, sizeof *set);
  // A setup with both widths adds the twin of every type that has one: types 1 to 4 then bring 8
  // to 11.
  const bool both = s.iDataWidths == 2;
  for (int t = 1; t <= 4; t++) addType(set, t, both);
  if (s.lPolarAvailable) addType(set, 5, both);
  // The types below need a model above 6, and all but 18 also need polarization, so the later
  // flags count for nothing without lPolarAvailable.
  if (model > 6) {
    if (s.lSqiAvailable) addType(set, 18, both);
    if (s.lPolarAvailable) {
      addType(set, 14, both);
      if (s.lPhidpAvailable) addType(set, 16, both);
      if (s.lRhohvAvailable) addType(set, 19, both);
      if (s.lLdrAvailable) {
        addType(set, 25, both);
        addType(set, 27, both);
      }
      if (s.lPhiAvailable) {
        addType(set, 52, both);
        addType(set, 50, both);
      }
      if (s.lRhoAvailable) {
        addType(set, 46, both);
        addType(set, 48, both);
      }
    }
  }
  if (model > 7) addType(set, 29, both);
}

// Fills the shared handle from the setup without claiming the processor. If the handle is already
// filled, the same pointer comes back and no file is read again; there is no count of users, so
// one dsp_close ends it for everybody. On failure the result is null and *status has the reason.
DspHandle *dsp_open_info(tal_status *status) {
  DspLibState &st = dspState();
  DspHandle *h = &st.handle;
  if (h->iFlags & DSP_FLAG_INFO) {
    *status = TAL_SUCCESS;
    return h;
  }
  tal_status s = lim_failedIfNotWhole(dsp_read_manual_setup(&st.setup));
  if (!tal_ok(s)) {
    *status = s;
    return nullptr;
  }
  if (!st.setup.ldsp_available) {
    *status = DSP_UNAVAILABLE;
    return nullptr;
  }
  // Clearing also zeroes iFd, which must read -1 while nothing is open, as the cleanup paths close
  // any descriptor from 0 up.
  memset(h, 0, sizeof *h);
  h->iFd = -1;
  h->model.iInterfaceType = st.setup.interface;
  if (st.setup.interface < DSP_KIND_SCSI || st.setup.interface > DSP_KIND_REMOTE) {
    *status = DSP_BAD_INTERFACE;
    return nullptr;
  }
  // A remote processor delivers its calibration while the socket is opened; the other kinds read
  // the local file.
  if (st.setup.interface == DSP_KIND_REMOTE) s = DspOpenSocket(h, &st.cal);
  else s = lim_failedIfNotWhole(dsp_read_refl_cal(&st.cal));
  if (!tal_ok(s)) {
    *status = s;
    return nullptr;
  }
  const dsp_manual_setup &su = st.setup;
  h->model.iModel = su.itype;
  if (su.itype < DSP_MODEL_ZEL6 || su.itype > DSP_MODEL_ZEL8) {
    // Only DspOpenSocket can have put a descriptor here by now, so this closes the remote socket
    // and does nothing for the other kinds.
    if (h->iFd >= 0) DspForgetOobSocket(h->iFd), close(h->iFd);
    h->iFd = -1;
    *status = DSP_BAD_MODEL;
    return nullptr;
  }
  h->iPwRadiateOffWait = su.iPwRadiateOffWait;
  h->iPwWait = su.ipw_wait;
  for (int i = 0; i < 4; i++) {
    h->model.iRangeStep[i] = su.iRangeMaskSpacing[i];
    h->model.iPulseWidth[i] = su.ipwidths[i];
  }
  h->model.iClock = su.iaqclock;
  h->model.nPulseWidths = su.iwidcnt;
  // Bits 4 to 7 mark the user modes that have a name: names 0 and 2 give 0x50. Tube type 1 rules
  // out the phase control bit.
  uint32_t opt = 0;
  if (su.itype > 6 && su.lDualReceiver) opt |= 1;
  if (su.iXmtTubeType == 1) opt |= 4;
  else if (su.lXmtPhaseControl) opt |= 8;
  if (su.itype > 7)
    for (int k = 0; k < 4; k++)
      if (su.sUserPModeNames[k][0]) opt |= 0x10u << k;
  h->model.iOptionFlags = opt;
  buildTypeSet(su, su.itype, &h->model.dataMask);
  if (su.itype <= DSP_MODEL_ZEL6_2) {
    // The range resolution must be whole range steps of pulse width 0.
    double ratio = fModelRangeRes(&h->model) / fModelRangeStep(&h->model, 0);
    // The ratio is rounded to hundredths before the test, so small floating-point errors pass:
    // 2.004 becomes 200 and is accepted, 2.01 becomes 201 and is refused.
    long hundred = std::lround(std::floor(100.0 * ratio + 0.5));
    if (hundred % 100 != 0) {
      if (h->iFd >= 0) DspForgetOobSocket(h->iFd), close(h->iFd);
      h->iFd = -1;
      *status = DSP_RANGE_RES;
      return nullptr;
    }
  }
  // Set last, so that a failed attempt is not taken for an open handle and the next call starts
  // from the beginning.
  h->iFlags |= DSP_FLAG_INFO;
  *status = TAL_SUCCESS;
  return h;
}

DspHandle *dsp_open(tal_status *status) {
  DspHandle *h = dsp_open_info(status);
  if (!h) return nullptr;
  tal_status s = dsp_claim_io(h);
  if (!tal_ok(s)) {
    // This clears the shared handle, including one that an earlier dsp_open_info handed out. The
    // status of the failed claim is reported, not that of the close.
    dsp_close(h);
    *status = s;
    return nullptr;
  }
  *status = TAL_SUCCESS;
  return h;
}

// Tells whether a processor program is running by looking for a file lock on its node. Other
// interface kinds succeed unchecked, as does a null handle.
tal_status DspLocalProcessorRuns(const DspHandle *h) {
  if (!h || h->model.iInterfaceType != DSP_KIND_FIFO) return TAL_SUCCESS;
  // The node's file is examined directly (not through the driver access,
  // which would count an open of the processor's side as a reader).
  char path[PATH_MAX];
  if (!vez_path(DSP_PROC_NODE, path, sizeof path)) return tal_status_args(DSP_NO_DEVICE, 1, DSP_PROC_NODE);
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENODEV || errno == ENXIO) return tal_status_args(DSP_NO_DEVICE, 1, DSP_PROC_NODE);
    return tal_errno_status_args(errno, 1, DSP_PROC_NODE);
  }
  // Start and length 0 cover the whole file, and a write lock conflicts with either kind of lock,
  // so any holder shows up. F_GETLK just asks and takes no lock. It does not report locks of the
  // calling process itself.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int r = fcntl(fd, F_GETLK, &fl);
  // Saved because close may change errno.
  int err = errno;
  close(fd);
  if (r != 0) return tal_errno_status_args(err, 1, DSP_PROC_NODE);
  if (fl.l_type == F_UNLCK) return tal_status_args(DSP_NOT_RUNNING, 1, "nothing holds /dev/vez/zel-proc");
  return TAL_SUCCESS;
}

// Needs a handle from dsp_open_info. The remote kind uses the socket opened there and sets
// DSP_FLAG_IO here, while DspOpenForIo sets it for the FIFO.
tal_status dsp_claim_io(DspHandle *h) {
  DspResetCommandState();
  switch (h->model.iInterfaceType) {
    case DSP_KIND_SCSI: return dsp_open_for_io(h);
    case DSP_KIND_FIFO: return DspOpenForIo(h);
    case DSP_KIND_REMOTE: {
      tal_status s = DspRemoteText(h, "OPEN|");
      if (tal_ok(s)) h->iFlags |= DSP_FLAG_IO;
      return s;
    }
    default: return DSP_BAD_KIND;
  }
}

tal_status dsp_close(DspHandle *h) {
  if (!h || !(h->iFlags & DSP_FLAG_INFO)) return TAL_SUCCESS;
  tal_status s = TAL_SUCCESS;
  // A remote handle has its socket since dsp_open_info, so it must be closed even if I/O was never
  // claimed.
  if ((h->iFlags & DSP_FLAG_IO) || h->model.iInterfaceType == DSP_KIND_REMOTE) {
    if (h->iFd >= 0) {
      // Has to come before the close, after which the system may give the same number to another
      // descriptor.
      if (h->model.iInterfaceType == DSP_KIND_REMOTE) DspForgetOobSocket(h->iFd);
      // The FIFO node lives behind the vez access layer; the others are plain descriptors.
      int r = h->model.iInterfaceType == DSP_KIND_FIFO ? DspFifoClose(h->iFd) : close(h->iFd);
      if (r != 0) s = tal_errno_status_args(errno, 1, "dsp_close()");
    }
    h->iFlags &= ~DSP_FLAG_IO;
  }
  // The handle is cleared even if the close failed. A second dsp_close then finds no DSP_FLAG_INFO
  // and does nothing, and the next open reads the setup again.
  memset(h, 0, sizeof *h);
  h->iFd = -1;
  return s;
}

// Compares the mask spacings of the setup with those the processor reports. Model 7 is checked
// from version 23.5 on and model 8 in any version; the rest succeed unchecked, as does a model 7
// whose parameters cannot be read.
tal_status DspCheckMaskSpacing(DspHandle *h) {
  const uint16_t *g = nullptr;
  if (h->model.iModel == DSP_MODEL_ZEL7) {
    if (!tal_ok(DspParmsOnce(h)) || iGparmVersionCmp(DspCachedParms(), 23, 5) < 0) return TAL_SUCCESS;
  } else if (h->model.iModel != DSP_MODEL_ZEL8) {
    return TAL_SUCCESS;
  }
  (void)g;
  uint16_t words[4] = {};
  tal_status s = DspReadBack(h, 10, words, 4);
  if (!tal_ok(s)) return s;
  const dsp_manual_setup &su = dspState().setup;
  int n = su.iwidcnt < 1 ? 1 : su.iwidcnt > 4 ? 4 : su.iwidcnt;
  // Both values are in hundredths, and a difference of 1 is allowed for rounding: 12500 against
  // 12501 passes, against 12502 fails.
  for (int i = 0; i < n; i++)
    if (std::abs(su.iRangeMaskSpacing[i] - static_cast<int>(words[i])) >= 2)
      return tal_status_args(DSP_MASK_SPACING, 4, "PW:%d, TAVO:%.2f, DSP:%.2f", i,
                             su.iRangeMaskSpacing[i] * 0.01, words[i] * 0.01);
  return TAL_SUCCESS;
}

// Checks the highest PRF and the control bits of each pulse width in use, stopping at the first
// mismatch. Parameters that cannot be read count as success.
tal_status DspCheckPwPrf(DspHandle *h) {
  if (h->model.iModel <= 6) return TAL_SUCCESS;
  if (!tal_ok(DspParmsOnce(h))) return TAL_SUCCESS;
  const uint16_t *g = DspCachedParms();
  const dsp_manual_setup &su = dspState().setup;
  int n = su.iwidcnt < 1 ? 1 : su.iwidcnt > 4 ? 4 : su.iwidcnt;
  for (int i = 0; i < n; i++) {
    // Words 20 to 23 hold one count per pulse width, which is why n must not exceed 4. A
    // difference of up to 2 Hz passes.
    int prf = static_cast<int>(std::lround(fPrtCountToPrf(&h->model, g[20 + i])));
    if (std::abs(prf - su.imaxprf[i]) > 2)
      return tal_status_args(DSP_PW_PRF, 4, "PW:%d, TAVO:%d Hz, ZEL:%d Hz", i, su.imaxprf[i], prf);
    // Word 24 packs four bits per pulse width, the first one lowest: 0x4321 gives 3 for i = 2.
    int bits = (g[24] >> (4 * i)) & 0xF;
    if (bits != su.ipwbits[i])
      return tal_status_args(DSP_PW_BITS, 4, "PW:%d, TAVO:%d, ZEL:%d", i, static_cast<int>(su.ipwbits[i]), bits);
  }
  return TAL_SUCCESS;
}
