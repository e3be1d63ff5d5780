// One servo axis law run at the worst tach filter (order 4 over 1.5 s of
// law runs at the card's rate) beside the same law unfiltered; one control
// tick with 80 linked equations, 16 timers and 32 compare variables beside
// an empty tick; and the lateness of a 625 Hz deadline loop on the
// simulated KX-44's timer channel over a minute (figures in the counters).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "kor8main/kor8main.h"
#include "tal/angle.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/kx44_aliases.h"
#include "vez/vez.h"

namespace {


// Reports of the settings defaults (no site files in the tree) are not
// part of the figures.
int quiet(tal_status, uint32_t, const tal_arg[4]) { return 1; }

int64_t nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The law of one axis running a position loop with the tach from the
// internal pedestal (card rate: T = 1.6 ms).
void servoLaw(benchmark::State &state, float filterSecs) {
  kor8NvDefaults(&kor8Live);
  servoPeriod = 0.0016f;
  kor8_aesetup ae = kor8Live.azsetup;
  ae.lpedsim = 1;
  ae.lusetach = 1;
  ae.iTachFiltOrder = 4;
  ae.fTachFiltSecs = filterSecs;
  ae.laccelim_on = 1;
  ae.lsoftlimits_on = 1;
  ae.fsoftlimits[0] = -170;
  ae.fsoftlimits[1] = 170;
  lLocalServo = 1;
  servoCoefs c;
  compileServoCoefs(&c, &ae);
  servoAxis *axis = new servoAxis{};
  axis->softLow = iDegToBin16(-170.0f);
  axis->softHigh = iDegToBin16(170.0f);
  axisCommand cmd{};
  cmd.mode = 3;
  pedsimState ped{};
  uint16_t target = 0;
  for (auto _ : state) {
    target = static_cast<uint16_t>(target + 97);
    cmd.target = target;
    cmd.stabVelDemand = cmd.velDemand;
    axis->servoAngle = static_cast<int16_t>((ped.position + 0x8000u) >> 16);
    axis->rawAngle = static_cast<uint16_t>(axis->servoAngle);
    benchmark::DoNotOptimize(servoAxisLaw(&cmd, axis, &c, &ae, &ped, 0x20, 0, 0, false));
    servoHistoryIndex = static_cast<uint16_t>((servoHistoryIndex + 1) % SERVO_HISTORY);
    servoRingIndex = static_cast<uint16_t>((servoRingIndex + 1) & 127);
  }
  delete axis;
}

void BM_ServoLawWorstFilter(benchmark::State &state) { servoLaw(state, 1.5f); }
void BM_ServoLawUnfiltered(benchmark::State &state) { servoLaw(state, 0.0f); }
BENCHMARK(BM_ServoLawWorstFilter);
BENCHMARK(BM_ServoLawUnfiltered);

// 80 equations of four inputs over status bits, timers and compares.
void controlTickBench(benchmark::State &state, bool loaded) {
  zeroKor8State();
  kor8NvDefaults(&kor8Live);
  if (loaded) {
    for (int n = 0; n < 16; n++) {
      kor8Live.itimer_var_modes[n] = static_cast<int8_t>(n % 8);
      kor8Live.itimer_var_sec100[n] = 10 + 10 * n;
      kor8Live.adcvars[n].linuse = 1;
      for (int k = 0; k < 4; k++) kor8Live.adcvars[n].iSumChans[k] = static_cast<uint8_t>((n + 3 * k) % 20);
      kor8Live.adcvars[n].fCmpVolts = 0.1f * n;
      kor8Live.antvars[n] = {1, static_cast<uint8_t>(n & 1), static_cast<uint8_t>((n >> 1) & 1),
                             static_cast<uint8_t>((n >> 2) & 1), static_cast<uint8_t>((n >> 3) & 1), 1,
                             static_cast<int16_t>(n * 1000)};
    }
    boolVarNamesBuild(&kor8Live);
    for (int i = 0; i < KOR8_NEQUATIONS; i++) {
      const char *timer = controlNames[112 + i % 16];
      const char *adc = statusNames[320 + i % 16];
      const char *ant = statusNames[336 + (i * 7) % 16];
      if (i < 16)
        snprintf(kor8Live.boolist[i].equation, sizeof kor8Live.boolist[i].equation, "%s = s%d & %s | !%s", timer,
                 i, adc, ant);
      else
        snprintf(kor8Live.boolist[i].equation, sizeof kor8Live.boolist[i].equation, "c%d = %s ^ s%d & %s | v%d",
                 i % 80, controlNames[112 + i % 16], i, ant, i % 32);
    }
    kor8Live.lbool_enab = 1;
    parseAllEquations(kor8Live.boolist, false);
  }
  computeRates();
  int linked = 0;
  for (const kor8BoolLink &l : boolLinks)
    if (l.out.byte || l.out.timer >= 0) linked++;
  for (auto _ : state) controlTick();
  state.counters["equations"] = linked;
}

void BM_ControlTickLoaded(benchmark::State &state) { controlTickBench(state, true); }
void BM_ControlTickEmpty(benchmark::State &state) { controlTickBench(state, false); }
BENCHMARK(BM_ControlTickLoaded);
BENCHMARK(BM_ControlTickEmpty);

// A minute of 1.6 ms deadlines on the simulated card's timer channel 2.
// Lateness of a tick is how far the channel's count has passed the deadline
// when the wait returns (16-bit count of microseconds, taken signed).  A
// stall longer than half the channel's wrap (32.8 ms) makes the next
// deadline look ahead by almost a wrap: the loop then slips one wrap behind
// the wall clock, counted in "slips" and shown in "wall_behind_ms".
void BM_CardDeadlineLoop625Hz(benchmark::State &state) {
  const int ticks = static_cast<int>(state.range(0));
  tal_status st = TAL_SUCCESS;
  Kx44Unit *card = Kx44Open(0, 1, &st);
  if (!card) {
    state.SkipWithError("no simulated KX-44");
    return;
  }
  double sum = 0, worst = 0, behindMs = 0;
  int late1ms = 0, slips = 0;
  for (auto _ : state) {
    Kx44IntChannelMode(card, 2, 0);
    uint32_t deadline = iKx44ReadInput(card, 2);
    const int64_t start = nowNs();
    double lastBehind = 0;
    for (int i = 1; i <= ticks; i++) {
      deadline += 1600;
      iKx44WaitOneInt(card, 2, deadline);
      const int16_t late = static_cast<int16_t>((iKx44ReadInput(card, 2) - deadline) & 0xFFFF);
      const double l = late > 0 ? late : 0;
      sum += l;
      if (l > worst) worst = l;
      if (l > 1000) late1ms++;
      behindMs = static_cast<double>(nowNs() - start) * 1e-6 - 1.6 * i;
      if (behindMs - lastBehind > 32.768) slips++;
      lastBehind = behindMs;
    }
  }
  state.counters["mean_late_us"] = sum / ticks;
  state.counters["max_late_us"] = worst;
  state.counters["late_over_1ms"] = late1ms;
  state.counters["slips"] = slips;
  state.counters["wall_behind_ms"] = behindMs;
  Kx44Close(card);
}
BENCHMARK(BM_CardDeadlineLoop625Hz)->Arg(625 * 60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The simulated card lives in a private runtime tree for the run.
int main(int argc, char **argv) {
  taltest::Tree tree;
  if (!taltest::tree_create(&tree, {"kor8_global"})) return 1;
  tal_set_report_hook(quiet);
  int rc = 1;
  if (taltest::sim_init(&tree, "card kx44 0\n")) {
    iVezInitBoards();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rc = 0;
  } else {
    fprintf(stderr, "bench_kor8main: cannot set up the simulated card\n");
  }
  taltest::tree_destroy(&tree);
  return rc;
}
