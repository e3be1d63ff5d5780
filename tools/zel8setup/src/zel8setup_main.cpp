// zel8setup: writes the set-up files that zel8main and the libraries it
// starts read, into the directory TAVO_CONFIG names, so that a new runtime
// tree starts without configuration errors:
//
//   zel8setup [-lambda cm] [-log dB] [-calib dBZ] [-prf Hz]
//
//   zel8.conf, setup_dsp.conf   the processor's factory set-up (the values
//                               zel8main takes when it finds no file), with
//                               the operating wavelength (-lambda, cm), the
//                               LOG noise threshold (-log, dB above noise),
//                               the reflectivity calibration (-calib, dBZ
//                               at 1 km and 0 dB SNR) and the PRF (-prf, Hz:
//                               every pulse width's highest PRF and highest
//                               instantaneous PRF are raised to it where
//                               they are lower) given; written by the
//                               processor's own set-up writer, with
//                               setup_dsp.conf's wavelength, default PRF
//                               and noise PRF taken from zel8.conf's;
//   setup_rtdisp.conf, bitemon.conf, lineplan.conf
//                               the setup engine's defaults;
//   setup_ant.conf              the defaults, with no antenna on this node;
//   zcalib.conf                 the reflectivity calibration record's
//                               defaults, which the host library (and the
//                               export server for its remote clients) reads.
//
// Existing files are replaced.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/dsp_setup.h"
#include "tal/lineplan_conf.h"
#include "tal/rtdisp_setup.h"
#include "tal/tavo_desc.h"
#include "tal/zcalib.h"
#include "tal/zel8_setup.h"
#include "tal/setup_file.h"
#include "zel8main/zel8main.h"

namespace {

// The usage text: on standard output with status 0 when asked for (-help),
// on standard error with status 1 after a bad or missing argument.
int usage(FILE *out = stderr) {
  fprintf(out, "usage: zel8setup [-lambda cm] [-log dB] [-calib dBZ] [-prf Hz]\n");
  return out == stdout ? 0 : 1;
}

bool asks_help(const char *arg) { return !strcmp(arg, "-help") || !strcmp(arg, "-h") || !strcmp(arg, "--help"); }

bool number(const char *text, double lo, double hi, double *out) {
  char *end;
  double v = strtod(text, &end);
  if (end == text || *end || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool done(const char *file, tal_status st) {
  if (tal_ok(st)) return true;
  fprintf(stderr, "zel8setup: %s not written\n", file);
  tal_report_status_short(st);
  return false;
}

// setup_dsp.conf's figures of the radar from zel8NV: the wavelength
// (zel8NV in 1/1000 cm, setup_dsp.conf in 1/100 cm), the default PRF and
// the noise sample's PRF (Hz), each kept within setup_dsp.conf's limits.
void hostFiguresFromProcessor(dsp_manual_setup *dsp, const zel8NV &nv) {
  auto within = [](double v, long lo, long hi) { return std::clamp(std::lround(v), lo, hi); };
  dsp->iwavelength = static_cast<int32_t>(within(nv.opprm.wavelength / 10.0, 1, 10000));
  dsp->idspprf = static_cast<int32_t>(within(nv.fprf, 50, 20000));
  dsp->inoiseprf = static_cast<int32_t>(within(nv.fnoise_prf, 50, 20000));
}

}  // namespace

int main(int argc, char **argv) {
  // Defaults: those of the set-up descriptors.
  double lambdaCm = -1, logDb = -1, calibDbz = 1e9, prfHz = -1;
  for (int i = 1; i < argc; i++) {
    if (asks_help(argv[i])) return usage(stdout);
    if (i + 1 >= argc) return usage();
    const char *v = argv[++i];
    bool ok = false;
    if (strcmp(argv[i - 1], "-lambda") == 0) ok = number(v, 0.1, 65.5, &lambdaCm);
    else if (strcmp(argv[i - 1], "-log") == 0) ok = number(v, 0, 100, &logDb);
    else if (strcmp(argv[i - 1], "-calib") == 0) ok = number(v, -2047, 2047, &calibDbz);
    else if (strcmp(argv[i - 1], "-prf") == 0) ok = number(v, 50, 20000, &prfHz);   // the set-up's own range
    if (!ok) return usage();
  }
  const char *dir = getenv("TAVO_CONFIG");
  if (!dir || !*dir) {
    fprintf(stderr, "zel8setup: TAVO_CONFIG names no directory\n");
    return 1;
  }

  bool ok = true;
  // The processor's set-up: setup_dsp.conf from the descriptor defaults
  // first (the factory defaults read it), zel8.conf from the factory
  // defaults; the writer then takes the pulse-width values the two files
  // share from zel8NV.
  static dsp_manual_setup dsp;
  ok = done("setup_dsp.conf", lim_bind_tavo("dsp_manual_setup", &dsp, LIM_MODE_DEFAULT, nullptr)) &&
       done("setup_dsp.conf", lim_write_dsp_manual_setup(nullptr, &dsp)) && ok;
  static zel8NV nv;
  ok = done("zel8.conf", nvFactoryDefaults(&nv, false)) && ok;
  if (lambdaCm > 0) nv.opprm.wavelength = static_cast<uint16_t>(std::lround(lambdaCm * 1000));
  if (logDb >= 0) nv.opprm.izns_thr = static_cast<int16_t>(std::lround(logDb * 16));
  if (calibDbz < 1e9) nv.opprm.iz_calib = static_cast<int16_t>(std::lround(calibDbz * 16));
  if (prfHz > 0) {
    const auto prf = static_cast<float>(prfHz);
    nv.fprf = prf;
    for (zel8Pwdef &pw : nv.pwdefs) {
      pw.fmaxprf = std::max(pw.fmaxprf, prf);
      pw.fMaxInstPrf = std::max(pw.fMaxInstPrf, prf);
    }
  }
  // The host's figures of the radar come from the same processor set-up,
  // so that a host (and the export server's SETU) scales what the processor
  // measures with the wavelength and PRF it runs at.
  hostFiguresFromProcessor(pDspManualSetup(), nv);
  ok = done("zel8.conf", nvSaveSetup(&nv)) && ok;

  static rtdisp_setup rtdisp;
  ok = done("setup_rtdisp.conf", lim_bind_tavo("rtdisp_setup", &rtdisp, LIM_MODE_DEFAULT, nullptr)) &&
       done("setup_rtdisp.conf", lim_write_rtdisp_setup(nullptr, &rtdisp)) && ok;
  static bitemon_setup bitemon;
  ok = done("bitemon.conf", lim_bind_bitemon("bitemon_setup", &bitemon, LIM_MODE_DEFAULT, nullptr)) &&
       done("bitemon.conf", lim_write_bitemon_setup(nullptr, &bitemon)) && ok;
  static lplConfig lineplan;
  ok = done("lineplan.conf", lim_bind_lpl("lplConfig", &lineplan, LIM_MODE_DEFAULT, nullptr)) &&
       done("lineplan.conf", lim_write_lplConfig(nullptr, &lineplan)) && ok;
  static ant_manual_setup ant;
  ok = done("setup_ant.conf", lim_bind_tavo("ant_manual_setup", &ant, LIM_MODE_DEFAULT, nullptr)) && ok;
  ant.lAntAvailable = 0;
  ok = done("setup_ant.conf", lim_write_ant_manual_setup(nullptr, &ant)) && ok;
  static dsp_refl_cal cal;
  ok = done("zcalib.conf", lim_bind_tavo("dsp_refl_cal", &cal, LIM_MODE_DEFAULT, nullptr)) &&
       done("zcalib.conf", lim_writeStamped(nullptr, "zcalib.conf", "dsp_refl_cal", &cal, sizeof cal, lim_bind_tavo)) &&
       ok;
  return ok ? 0 : 1;
}
