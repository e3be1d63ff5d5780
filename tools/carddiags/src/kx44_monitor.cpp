// KX44CP live displays: the analog input monitor and the synchro-to-digital
// test, paced by interrupt channel 0 of the KX-44 card (1,600 counts a pass).
// They run until a stopping signal sets gStopSignal, then return so that
// the caller powers the panel down and closes the card.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "carddiags.h"
#include "synchro_sample.h"
#include "tal/angle.h"
#include "tal/status.h"
#include "vez/kx44_aliases.h"
#include "vez/kx44_panel.h"
#include "vez/synchro.h"

constexpr uint32_t kPaceCounts = 1600;

// Steps shared by both displays: readings, pacing channel, monitor set-up.
static kx44Analog *start_readings(Kx44Unit *u, uint32_t *target) {
  kx44Analog *a = pKx44SynchroState(u);
  Kx44IntChannelMode(u, 0, 0);
  *target = iKx44ReadInput(u, 0);
  Kx44SetSynchroMode(u, false, 0);
  Kx44SynchroReset(u);
  Kx44SetSynchroEnable(u, true, 7);
  return a;
}

static double monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) * 1e-3;
}

static void pace(Kx44Unit *u, uint32_t *target) {
  *target = (*target + kPaceCounts) & iKx44IntChannelMask(u, 0);
  iKx44WaitOneInt(u, 0, *target);
}

void Kx44AnalogMonitor(Kx44Unit *u) {
  uint32_t target = 0;
  kx44Analog *a = start_readings(u, &target);
  const float *v = a->fVal;
  int count = 0;
  bool first = true;
  while (!gStopSignal) {
    iKx44ReadSynchro(u, 800, true, true);
    if (++count > 250) {
      if (!first) printf("\n");
      first = false;
      printf("    Panel:%7.4f  Relay:%7.4f   GND:%7.4f\n", double(v[21]), double(v[22]), double(v[23]));
      printf("     Mux0:%7.4f   Mux1:%7.4f  Mux2:%7.4f  Mux3:%7.4f  Mux4:%7.4f\n", double(v[1]), double(v[2]),
             double(v[3]), double(v[4]), double(v[5]));
      printf("     Mux5:%7.4f   Mux6:%7.4f  Mux7:%7.4f  Mux8:%7.4f  Mux9:%7.4f\n", double(v[6]), double(v[7]),
             double(v[8]), double(v[9]), double(v[10]));
      for (int axis = 0; axis < 2; axis++) {
        const float *r = v + (axis ? 16 : 11);
        printf("%s - Tach:%7.4f  SyRef:%7.4f  Sy12:%7.4f  Sy13:%7.4f  Sy23:%7.4f\n", axis ? "EL" : "AZ", double(r[0]),
               double(r[1]), double(r[2]), double(r[3]), double(r[4]));
      }
      fflush(stdout);
      count = 0;
    }
    pace(u, &target);
  }
}

void Kx44SynchroTest(Kx44Unit *u) {
  uint32_t target = 0;
  kx44Analog *a = start_readings(u, &target);
  const float *v = a->fVal;
  synchroState *demod[2] = {};
  for (int axis = 0; axis < 2; axis++) {
    tal_status st = 0;
    demod[axis] = synchroInit(625.0, 60.0, 0, 0.0, &st);
    if (!demod[axis]) {
      tal_report_status_short(st);
      exit(1);
    }
  }
  int count = 0;
  SynchroSampler sampler = {monotonic_us()};  // the reset above started the readings' intervals
  while (!gStopSignal) {
    // A pass that caught up with the pace after the process was held comes
    // too soon for a refresh and would hand the demodulators the last sample
    // again as a new one.  It goes in as a sample 0 us after the last, which
    // they refuse and count; so does a sample that the process was held in
    // the middle of (synchro_sample.h).
    const double readUs = monotonic_us();
    const bool refreshed = iKx44ReadSynchro(u, 800, true, true) != 0;
    const double intervalUs = synchroSamplerPass(&sampler, refreshed, double(v[0]), readUs, monotonic_us());
    synchroProcess(demod[0], intervalUs, v[12], v[13], v[14], v[15]);
    synchroProcess(demod[1], intervalUs, v[17], v[18], v[19], v[20]);
    if (++count > 125) {
      uint32_t bad = 0;
      iSynchroGetState(demod[0], nullptr, nullptr, &bad);
      printf("AZ - Pos:%7.2f  Vel:%5.1f  |  ", double(fBin16ToDeg(synchroGetAngle(demod[0]))),
             double(fSynchroAngleDeg(demod[0])));
      printf("EL - Pos:%7.2f  Vel:%5.1f  |  ", double(fBin16ToDeg180(synchroGetAngle(demod[1]))),
             double(fSynchroAngleDeg(demod[1])));
      printf("%d usec, Bad:%d\n", static_cast<int>(std::floor(double(v[0]) + 0.5)), static_cast<int>(bad));
      fflush(stdout);
      count = 0;
    }
    pace(u, &target);
  }
  synchroFree(demod[0]);
  synchroFree(demod[1]);
}
