// The "CS-Tick" task: once per logic period, under the control-tick lock,
// the status and control images pass through the Boolean equations and
// the user shutdown requests latch into the shutdown word.
#include <cmath>
#include <cstring>

#include "kor8main/kor8main.h"
#include "tal/timer.h"
#include "vez/kx44_aliases.h"

pthread_mutex_t controlTickLock = PTHREAD_MUTEX_INITIALIZER;

namespace {

bool cardDeadlineRead;
uint32_t cardDeadline;
uint8_t lastSReset;

// One tick.  The input lines, device hooks, timers and control line writes
// join this sequence with the lineplan, device and timer families.
void controlTick() {
  // cReset: on for the reset pulse after every shutdown reset; a rising
  // sReset asks for a reset with the unsafe hold-off.
  uint8_t sReset = statusFinal[60] & 1;
  if (sReset && !lastSReset) resetShutdown(static_cast<uint32_t>(std::floor(kor8Live.fResetUnsafeSec * 1000.0 + 0.5)));
  lastSReset = sReset;
  if (resetPulseCount > 0) {
    resetPulseCount--;
    controlIn[21] = 1;
  } else {
    controlIn[21] = 0;
  }
  for (int s = 0; s < 8; s++) controlIn[33 + s] = 1;  // cUseSect1 .. cUseSect8

  memcpy(statusOut, statusIn, sizeof statusOut);
  memcpy(controlOut, controlIn, sizeof controlOut);
  boolEqnEvaluate();
  memcpy(statusFinal, statusOut, sizeof statusFinal);
  memcpy(controlFinal, controlOut, sizeof controlFinal);

  if (controlFinal[KOR8_CSHUTDOWN1_BYTE] & 1) iSetShutdownBit(0x40000000u);
  if (controlFinal[KOR8_CSHUTDOWN2_BYTE] & 1) iSetShutdownBit(0x80000000u);
}

} // namespace

void *csTickTask(void *arg) {
  kor8Task *task = static_cast<kor8Task *>(arg);
  rootPrivOff();
  pthread_setspecific(kor8ThreadKey, task);
  taskStartHandshake();
  const uint32_t tickUs = static_cast<uint32_t>(std::floor(logicPeriod * 1000000.0 + 0.5));
  while (!task->stop) {
    pthread_mutex_lock(&controlTickLock);
    controlTick();
    pthread_mutex_unlock(&controlTickLock);
    if (Kx44Unit *card = kx44Card[0]) {
      if (!cardDeadlineRead) {
        Kx44IntChannelMode(card, 1, 0);
        cardDeadline = iKx44ReadInput(card, 1);
        cardDeadlineRead = true;
      }
      cardDeadline += tickUs;
      iKx44WaitOneInt(card, 1, cardDeadline);
    } else {
      tal_microSleepLong(static_cast<int>(tickUs));
    }
  }
  return nullptr;
}
