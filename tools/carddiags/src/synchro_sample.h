// Which interval the synchro test hands its demodulators for one pass, and
// what it keeps from one pass to the next to choose it.
#pragma once

// A sample's channel readings are means over the time since each channel's
// last visit, while the interval that comes with them is counted on the GND
// channel at the start of the read.  When the process is held inside a read,
// the channels read after the hold span more than that interval (and do not
// match those read before it); when it is held for a whole turn of the GND
// count, the interval comes round to a plausible value while the channels
// keep stale readings.  Either way the sample does not describe its interval,
// and the demodulator, which only sees the interval, would take it and be
// pulled off by degrees.  So the wall-clock span from the start of the last
// refreshing read to the end of this one may exceed the interval by at most
// this slack: a quarter of the 1.6 ms pass, well above the read itself and
// the interval's 69 us steps, and small enough that readings up to that far
// apart still agree to a tenth of a degree.
constexpr double kSynchroSpanSlackUs = 400.0;

// refreshed: iKx44ReadSynchro returned 1; counterUs: reading 0 after it;
// spanUs: wall-clock time from the start of the last refreshing read to the
// end of this one.  0 us, which the demodulators refuse and count, stands
// for a pass that brought no new sample or one that does not describe its
// interval.
inline double synchroSampleInterval(bool refreshed, double counterUs, double spanUs) {
  if (!refreshed) return 0.0;
  if (!(spanUs <= counterUs + kSynchroSpanSlackUs)) return 0.0;
  return counterUs;
}

// What the synchro test keeps between passes.
struct SynchroSampler {
  double lastReadUs;  // wall-clock start of the last refreshing read
};

// One pass: a read that started at readUs and ended at endUs (wall clock,
// us); refreshed and counterUs as above.  Gives the interval to hand on.
// Only a refreshing read starts a new span: the channels keep counting from
// their visits in it through the passes that bring nothing.
inline double synchroSamplerPass(SynchroSampler *s, bool refreshed, double counterUs, double readUs, double endUs) {
  const double intervalUs = synchroSampleInterval(refreshed, counterUs, endUs - s->lastReadUs);
  if (refreshed) s->lastReadUs = readUs;
  return intervalUs;
}
