// The "Angles" thread and the angle hooks every major mode installs: angles
// at a time from the antenna library, the processor's own angle input
// (simulated, lineplan status lines or synchros) with its corrections, the
// feed into the antenna library, and sector blanking of the transmitter.
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ant_angles.h"
#include "antenna.h"
#include "ant_intake.h"
#include "ant_motion.h"
#include "status_private.h"
#include "tal/angle.h"
#include "tal/timerec.h"
#include "vez/kx44.h"
#include "vez/kx44_panel.h"
#include "vez/lineplan.h"
#include "vez/synchro.h"
#include "vez/zel8rx.h"
#include "zel8main/modes.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

// Simulated antenna: two axes that follow the antenna commands.
pthread_mutex_t gSimMutex = PTHREAD_MUTEX_INITIALIZER;
ant_axis_model gAxes[2];
uint32_t gSimLastMs;
bool gSimStarted = false;

// Status-line angles: status positions of all cards, computed once.
uint8_t *gStatusMasks = nullptr;

// Synchro demodulators and the frequency they were made for.
synchroState *gSynchro[2] = {nullptr, nullptr};
int gSynchroHz = 0;

// Held angles: the stretch of times whose angles the library holds at its
// last sample.  It is known from the sample, not from the times that were
// asked: every time more than the look-ahead after the last sample T gets
// T's angles, whether or not a time of it was seen before the ray went out.
// It begins at T + ANGLE_HOLD_MS + 1 and ends (exclusive) at the first time
// found moving after it, which only a new sample makes; the previous stretch
// is kept for rays that go out late.  Written by the pulse stamping (and any
// other caller of the hook), read by the ray output; the Angles thread keeps
// its own log state.
struct heldStretch {
  bool lSeen;    // a stretch has begun
  bool lEnded;   // and a moving time after its start ended it
  uint32_t iStartMs, iEndMs;
};
pthread_mutex_t gHeldMutex = PTHREAD_MUTEX_INITIALIZER;
heldStretch gHeld = {}, gHeldBefore = {};
constexpr uint32_t ANGLE_HOLD_MS = 1000;   // the library's look-ahead past its last sample
constexpr uint32_t ANTENNA_CHECK_MS = 1000;
bool gCheckDone = false;
uint32_t gLastCheckMs = 0;
bool gHeldLogged = false;
uint32_t gHeldFromMs = 0;   // time of the last sample before the held stretch

bool later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// A time ms whose angles were held (held) or not, with the time of the
// library's last sample (sampleMs; sampled false when it has none).  Times of
// several threads interleave and come late: a held time opens a stretch or
// moves its start back, and only a moving time after the start ends it.
void noteStampedAngles(uint32_t ms, bool held, bool sampled, uint32_t sampleMs) {
  pthread_mutex_lock(&gHeldMutex);
  if (held) {
    uint32_t start = sampled ? sampleMs + ANGLE_HOLD_MS + 1 : ms;
    if (later(start, ms)) start = ms;
    if (!gHeld.lSeen || gHeld.lEnded) {
      if (gHeld.lSeen) gHeldBefore = gHeld;
      gHeld = {true, false, start, 0};
    } else if (later(gHeld.iStartMs, start)) {
      gHeld.iStartMs = start;
    }
  } else if (gHeld.lSeen && !gHeld.lEnded && !later(gHeld.iStartMs, ms)) {
    gHeld.lEnded = true;
    gHeld.iEndMs = ms;
  }
  pthread_mutex_unlock(&gHeldMutex);
}

bool lStretchWithin(const heldStretch &s, uint32_t fromMs, uint32_t toMs) {
  return s.lSeen && !later(s.iStartMs, toMs) && (!s.lEnded || later(s.iEndMs, fromMs));
}

uint16_t corrected(uint16_t value, uint32_t invert, float scale, uint32_t offset) {
  auto x = static_cast<uint16_t>(value ^ static_cast<uint16_t>(invert));
  double r = std::floor(static_cast<double>(scale) * x + 0.5);
  auto scaled = static_cast<uint32_t>(static_cast<int64_t>(r));
  return static_cast<uint16_t>((offset + scaled) & 0xFFFF);
}

void applyCorrections(uint16_t *az, uint16_t *el) {
  const zel8NV &nv = *nvLive();
  *az = corrected(*az, nv.tinvert0, nv.fMpyAng0, nv.toffang0);
  *el = corrected(*el, nv.tinvert1, nv.fMpyAng1, nv.toffang1);
}

bool anyBits(const uint8_t *mask, int firstByte, int bytes) {
  for (int i = 0; i < bytes; ++i)
    if (mask[firstByte + i]) return true;
  return false;
}

} // namespace

void anglesAtTimeHook(uint16_t *az, uint16_t *el, uint32_t ms) {
  if (!zm.lAntAvailable) return;
  pthread_mutex_lock(&zm.antMutex);
  antGetAnglesBin16(az, el, ms);
  const bool held = lAntAnglesHeld(ms);
  const ant_status_shm *seg = pAntStatus();
  const uint32_t sampleMs = seg ? seg->iAngleTimeMs : 0;
  // Held at a sample older than the look-ahead (a day or more: none at all).
  const uint32_t age = ms - sampleMs;
  const bool sampled = seg && age > ANGLE_HOLD_MS && age < 86400000u;
  pthread_mutex_unlock(&zm.antMutex);
  noteStampedAngles(ms, held, sampled, sampleMs);
}

bool lAnglesHeldWithin(uint32_t fromMs, uint32_t toMs) {
  pthread_mutex_lock(&gHeldMutex);
  const bool held = lStretchWithin(gHeld, fromMs, toMs) || lStretchWithin(gHeldBefore, fromMs, toMs);
  pthread_mutex_unlock(&gHeldMutex);
  return held;
}

// Without the antenna mutex: a daemon killed inside a filter lock leaves the
// pulse stamping blocked under that mutex until the watch frees the lock.
void anglesAntennaCheck(uint32_t now) {
  if (!zm.lAntAvailable) return;
  if (gCheckDone && ElapsedMsClamp(now - gLastCheckMs) < ANTENNA_CHECK_MS) return;
  gCheckDone = true;
  gLastCheckMs = now;
  antWatchDaemons();
  const bool held = lAntAnglesHeld(now);
  if (held == gHeldLogged) return;
  gHeldLogged = held;
  uint32_t packet = 0, angle = 0, inu = 0;
  antGetLinkAges(&packet, &angle, &inu);
  if (held) {
    gHeldFromMs = now - angle;
    tal_report_status(ZEL8_ANGLES_HELD, 1, static_cast<int>(angle));
  } else {
    tal_report_status(ZEL8_ANGLES_MOVING, 1, static_cast<int>(ElapsedMsClamp(now - angle - gHeldFromMs)));
  }
}

void angleInputSeenHook(uint16_t az, uint16_t el, uint32_t ms) {
  if (!zm.lAntAvailable) return;
  pthread_mutex_lock(&zm.antMutex);
  logAngles16(az, el, az, el, 0, 0, ms, nullptr);
  pthread_mutex_unlock(&zm.antMutex);
}

bool lSimulatedAngles(uint16_t *az, uint16_t *el) {
  pthread_mutex_lock(&gSimMutex);
  uint32_t now = GetTimeMs();
  float dt = gSimStarted ? ElapsedMsClamp(now - gSimLastMs) * 0.001f : 0.0f;
  gSimLastMs = now;
  gSimStarted = true;
  for (int axis = 0; axis < 2; ++axis) {
    int16_t mode = 0;
    uint16_t position = 0;
    float rate = 0;
    if (zm.lAntAvailable) {
      pthread_mutex_lock(&zm.antMutex);
      if (axis == 0) antGetAzCommand(&mode, &position, &rate);
      else antGetElCommand(&mode, &position, &rate);
      pthread_mutex_unlock(&zm.antMutex);
    }
    ant_axis_model &a = gAxes[axis];
    a.iAxisMode = static_cast<uint8_t>(mode);
    a.iAxisPosCmd = position;
    a.iAxisRateCmd = static_cast<int16_t>(iDegToBin16(rate));
    a.iAxisMaxRate = 6554;   // 36 degrees per second
    a.lAxisElevation = static_cast<uint8_t>(axis);
    antAxisStep(&a, dt);
  }
  *az = static_cast<uint16_t>((static_cast<uint64_t>(gAxes[0].iAxisPos) + 0x8000) >> 16);
  *el = static_cast<uint16_t>((static_cast<uint64_t>(gAxes[1].iAxisPos) + 0x8000) >> 16);
  pthread_mutex_unlock(&gSimMutex);
  return true;
}

bool lStatusLineAngles(uint16_t *az, uint16_t *el) {
  *az = *el = 0;
  if (!zm.lpl) return false;
  if (!gStatusMasks) gStatusMasks = lplGetStatusMasks(zm.lpl);
  const uint8_t *t = lplReadStatusLines(zm.lpl, gStatusMasks);
  if (!t) return false;
  *az = static_cast<uint16_t>(t[0] | (t[1] << 8));
  *el = static_cast<uint16_t>(t[2] | (t[3] << 8));
  return true;
}

bool lSynchroAngles(uint16_t *az, uint16_t *el) {
  *az = *el = 0;
  Kx44Unit *k = zm.kx44;
  if (!k || k->iPanelRev == 0) return false;
  int hz = nvLive()->iSynchroFreqHZ;
  if (hz != gSynchroHz || !gSynchro[0] || !gSynchro[1]) {
    for (auto &s : gSynchro) {
      if (s) synchroFree(s);
      s = nullptr;
    }
    gSynchroHz = hz;
    for (auto &s : gSynchro) {
      tal_status st = TAL_SUCCESS;
      s = synchroInit(600.06, hz, 0, 0, &st);
      if (!s) tal_report_status(st, 0);
    }
  }
  if (!gSynchro[0] || !gSynchro[1]) return false;
  const kx44Analog *a = pKx44SynchroState(k);
  if (!a) return false;
  const float *v = a->fVal;
  synchroProcess(gSynchro[0], v[KX44_AN_INTERVAL], v[KX44_AN_AZ_SYREF], v[KX44_AN_AZ_SYREF + 1],
                 v[KX44_AN_AZ_SYREF + 2], v[KX44_AN_AZ_SYREF + 3]);
  synchroProcess(gSynchro[1], v[KX44_AN_INTERVAL], v[KX44_AN_EL_SYREF], v[KX44_AN_EL_SYREF + 1],
                 v[KX44_AN_EL_SYREF + 2], v[KX44_AN_EL_SYREF + 3]);
  bool ok = false;
  uint16_t *out[2] = {az, el};
  for (int i = 0; i < 2; ++i) {
    if (iSynchroGetState(gSynchro[i], nullptr, nullptr, nullptr) == 0) {
      *out[i] = synchroGetAngle(gSynchro[i]);
      ok = true;
    }
  }
  return ok;
}

synchroState *pSynchroDemod(int axis) { return axis == 0 || axis == 1 ? gSynchro[axis] : nullptr; }

// Frees the synchro demodulators (lineplan configuration makes new ones).
void clearSynchroDemods() {
  for (auto &s : gSynchro) {
    if (s) synchroFree(s);
    s = nullptr;
  }
  gSynchroHz = 0;
}

bool lReadAngleInputHook(uint16_t *az, uint16_t *el) {
  switch (nvLive()->iDfltAngSrc) {
    case 1:
      return lSimulatedAngles(az, el);
    case 2:
      if (!lStatusLineAngles(az, el)) return false;
      applyCorrections(az, el);
      return true;
    case 3:
      if (!lSynchroAngles(az, el)) return false;
      applyCorrections(az, el);
      return true;
    default:
      *az = *el = 0;
      return true;
  }
}

uint16_t iAngleCorrect(uint16_t value, uint32_t invert, float scale, uint32_t offset) {
  return corrected(value, invert, scale, offset);
}

bool lInBlankedSector(uint16_t az, uint16_t el, uint32_t ms) {
  const zel8NV &nv = *nvLive();
  bool havePed = false;
  uint16_t pedAz = 0, pedEl = 0;
  for (const zel8SectorBlank &w : nv.sectorBlanks) {
    if (!w.lInUse) continue;
    uint16_t a = az, e = el;
    if (w.lPedAngles) {
      if (!havePed) {
        double values[6] = {};
        if (zm.lAntAvailable) {
          pthread_mutex_lock(&zm.antMutex);
          antPredictAngles(values, ms);
          pthread_mutex_unlock(&zm.antMutex);
        }
        pedAz = iDegToBin16(static_cast<float>(values[0]));
        pedEl = iDegToBin16(static_cast<float>(values[1]));
        havePed = true;
      }
      a = pedAz;
      e = pedEl;
    }
    if (iBin16ArcSideW(iDegToBin16(w.fAzLo), a, iDegToBin16(w.fAzHi)) == 0 &&
        iBin16ArcSideW(iDegToBin16(w.fElLo), e, iDegToBin16(w.fElHi)) == 0)
      return true;
  }
  return false;
}

// One pass of the thread's work under the gate.
void anglesCycle(bool controlLines) {
  const zel8NV &nv = *nvLive();
  bool fast = nv.iDfltAngSrc == 3;
  bool blank = false;
  if (zm.kx44 && zm.kx44->iPanelRev != 0) iKx44ReadSynchro(zm.kx44, 833, fast, false);
  if (nv.iDfltAngSrc != 0 && modeHooks.onReadAngleInput) {
    uint16_t az = 0, el = 0;
    uint32_t t1 = GetTimeMs();
    bool ok = modeHooks.onReadAngleInput(&az, &el);
    uint32_t t2 = GetTimeMs();
    uint32_t t = t1 + ElapsedMsClamp(t2 - t1) / 2;
    if (ok && modeHooks.onAngleInputSeen) modeHooks.onAngleInputSeen(az, el, t);
  }
  if (modeHooks.onAnglesAtTime && (controlLines || (nv.tblank & 0x20000))) {
    uint16_t az = 0, el = 0;
    uint32_t now = GetTimeMs();
    modeHooks.onAnglesAtTime(&az, &el, now);
    if (nv.tblank & 0x20000) blank = lInBlankedSector(az, el, now);
    if (controlLines && zm.lpl) {
      uint8_t *t = lplLock(zm.lpl);
      for (int i = 0; i < 2; ++i) {
        uint16_t v = i == 0 ? az : el;
        for (int word : {i, i + 2}) {
          t[2 * word] = static_cast<uint8_t>(v & 0xFF);
          t[2 * word + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
      lplWriteControlLines(zm.lpl);
      lplUnlock(zm.lpl);
    }
  }
  if ((nv.tblank & 0x10000) && !blank && zm.lpl) {
    if (!gStatusMasks) gStatusMasks = lplGetStatusMasks(zm.lpl);
    const uint8_t *t = lplReadStatusLines(zm.lpl, gStatusMasks);
    blank = t && t[14] != 0;
  }
  for (Zel8RxUnit *rx : zm.rx)
    if (rx) Zel8RxSetTagBits(rx, blank ? 1 : 0);
  if (zm.lpl && zm.rx[0]) {
    uint8_t mask[LPL_CTL_BYTES];
    lplGetControlMask(zm.lpl, mask);
    if (mask[12]) {
      int age = iZel8RxTagAge(zm.rx[0], nullptr);
      uint8_t *t = lplLock(zm.lpl);
      t[12] = static_cast<uint8_t>(age);
      lplWriteControlLines(zm.lpl);
      lplUnlock(zm.lpl);
    }
  }
}

void *anglesThread(void *arg) {
  auto *record = static_cast<rtThreadRecord *>(arg);
  rootPrivOff();
  threadIdentify(record);
  zm.modeReq[HS_ANGLES] = 0;
  zm.modeAck[HS_ANGLES] = 0;
  bool controlLines = false;
  if (zm.lpl) {
    uint8_t mask[LPL_CTL_BYTES];
    lplGetControlMask(zm.lpl, mask);
    controlLines = anyBits(mask, 0, 8);
    if (!gStatusMasks) gStatusMasks = lplGetStatusMasks(zm.lpl);
  }
  threadStarted(record);
  bool firstPass = true;
  uint32_t deadline = 0;
  while (!zm.lThreadsExiting) {
    bool fast = nvLive()->iDfltAngSrc == 3;
    if (!lAwaitModeRequest(HS_ANGLES)) break;
    gateLock(record);
    if (zm.modeReq[HS_ANGLES]) anglesCycle(controlLines);
    gateUnlock(record);
    anglesAntennaCheck(GetTimeMs());
    if (zm.kx44) {
      if (firstPass) {
        Kx44IntChannelMode(zm.kx44, 0, 0);
        deadline = iKx44IntChannelValue(zm.kx44, 0);
        firstPass = false;
      }
      deadline += fast ? 1666 : 3333;
      iKx44WaitOneInt(zm.kx44, 0, deadline);
    } else {
      sleepMs(20);
    }
  }
  return nullptr;
}
