// The unit table: one line per serial unit, in the order in which the
// control tick runs their status hooks and the host link their BITE hooks
// (DCU, DAU, Kavouras TCU, Andrew ACU, Appsys, Orbit; the INU has no hooks).
// A unit that is not built into the program stands as devNoUnit: no tasks,
// no hooks.  To add a unit, define its devUnit in dev_<unit>.cpp and put it
// on its line here.
#include <cstring>

#include "kor8main/devices.h"

const devUnit devNoUnit = {"", nullptr, nullptr, nullptr, {}, nullptr, nullptr, nullptr, nullptr};

const devUnit *const devUnits[DEV_UNITS] = {
    &dcuUnit,      // DEV_DCU     WSR-88D DCU
    &dauUnit,      // DEV_DAU     WSR-88D DAU
    &kavtcuUnit,   // DEV_KAVTCU  Kavouras TCU
    &andrewUnit,   // DEV_ANDREW  Andrew ACU
    &appsysUnit,   // DEV_APPSYS  Appsys transmitter
    &orbitUnit,    // DEV_ORBIT   Orbit ACU
    &inuUnit,      // DEV_INU     Seapath INU
};

namespace {

// What the host link sent last per unit and BITE id.
uint8_t lastRecords[DEV_UNITS][DEV_BITE_IDS][DEV_BITE_MAX];

bool inUse(const devUnit *u) { return u->inUse && u->inUse(&kor8Live); }

// Runs one kind of tick hook of every unit in use, in table order.
void ticks(devTickHook devUnit::*hook, uint8_t *image) {
  for (const devUnit *u : devUnits)
    if (u->*hook && inUse(u)) (u->*hook)(image);
}

} // namespace

void devStatusTicks(uint8_t *statusImage) { ticks(&devUnit::statusTick, statusImage); }
void devControlTicks(uint8_t *controlImage) { ticks(&devUnit::controlTick, controlImage); }
void devOutputsTicks(uint8_t *finalControlImage) { ticks(&devUnit::outputsTick, finalControlImage); }

void devBiteCommands(int code, int unitId, uint32_t nowMs) {
  for (const devUnit *u : devUnits)
    for (const devBiteHooks &b : u->bite)
      if (b.command) b.command(code, unitId, nowMs);
}

bool devBiteStatusPass(uint32_t nowMs, void (*send)(const uint8_t *record, int length)) {
  bool sent = false;
  for (int i = 0; i < DEV_UNITS; i++) {
    const devUnit *u = devUnits[i];
    for (int k = 0; k < DEV_BITE_IDS; k++) {
      const devBiteHooks &b = u->bite[k];
      if (!b.status || b.length <= 0 || b.length > DEV_BITE_MAX) continue;
      if (b.status(lastRecords[i][k], nowMs)) {
        send(lastRecords[i][k], b.length);
        sent = true;
      }
    }
  }
  return sent;
}

void devBiteRecordsClear() { memset(lastRecords, 0, sizeof lastRecords); }

void devTasksStarting() {
  for (const devUnit *u : devUnits)
    if (u->tasksStarting) u->tasksStarting();
}
