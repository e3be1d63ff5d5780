// Serial unit drivers: the KX-44 TTY layer, the ports of the units, the
// common task life, the BITE record rules shared by every unit, the
// delivery of antenna angles, and the unit table through which the task
// start, the control tick and the host link reach each unit's driver.
//
// A unit plugs in with its own source files (dev_<unit>.cpp) defining its
// `devUnit` descriptor, and one line in the table of dev_table.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kor8main/kor8main.h"
#include "tal/serial.h"
#include "tal/status.h"
#include "vez/kx44.h"

// ---- serial I/O monitor channels ----------------------------------------------
// Channel n is bit 1 << n of the monitor's watch mask (sioMonitorLog); r
// channels carry the bytes a driver or simulator read, x channels the bytes
// it wrote.  Channels 0 and 1 are the host link's.
enum : int {
  SIO_RDCU = 2, SIO_XDCU = 3, SIO_RDCUS = 4, SIO_XDCUS = 5,
  SIO_RDAU = 6, SIO_XDAU = 7, SIO_VEZUS = 8, SIO_XDAUS = 9,
  SIO_RTCU = 10, SIO_XTCU = 11, SIO_RTCUS = 12, SIO_XTCUS = 13,
  SIO_RACU = 14, SIO_XACU = 15, SIO_RACUS = 16, SIO_XACUS = 17,
  SIO_RAPP = 18, SIO_XAPP = 19, SIO_RORB = 20, SIO_XORB = 21,
  SIO_RINU = 22, SIO_XINUS = 23,
  SIO_NONE = -1,
};
constexpr uint32_t sioChannelBit(int channel) { return channel < 0 ? 0u : 1u << channel; }

// ---- KX-44 TTY layer ------------------------------------------------------------
// A device record named exactly "kx44-tty0" selects the serializer of the
// KX-44 card; every other name is an ordinary serial port of the base
// library.  The unit may be null (then the card device cannot be opened).

constexpr char KX44_TTY_NAME[] = "kx44-tty0";
constexpr tal_status VEZ_TTY_NO_CARD = 3;   // the card device without a KX-44 unit

bool lVezCardTTYName(const char *name);
tal_status iVezOpenTTYDev(Kx44Unit *unit, tty_handle *h, const tty_device *d);
tal_status iVezCloseTTYDev(Kx44Unit *unit, tty_handle *h);
int iVezWriteTTYDev(Kx44Unit *unit, tty_handle *h, const void *data, int length);   // bytes written, 0 on error
int iVezReadTTYDev(Kx44Unit *unit, tty_handle *h, void *buffer, int size);          // bytes read, 0 on error
bool lVezTTYDevReady(Kx44Unit *unit, tty_handle *h);

// ---- unit ports ------------------------------------------------------------------

// An open port of a driver or simulator.  Ports of the units that may sit
// on the card's serializer go through the TTY layer above; the others are
// plain base-library ports.
struct devPort {
  tty_handle tty;
  Kx44Unit *unit;        // the card a "kx44-tty0" port belongs to (kx44Card[0])
  uint8_t lViaCard;      // opened through the KX-44 TTY layer
  uint8_t lOpen;
};

// Parity codes of the line settings.
enum : int { DEV_PARITY_NONE = 0, DEV_PARITY_ODD = 1, DEV_PARITY_EVEN = 2 };

// Device setup record of a unit port: the name from a settings field of
// nameSize bytes (not necessarily terminated), speed, parity, exclusive lock.
void devPortRecord(tty_device *d, const char *name, size_t nameSize, int32_t baud, int parity);
// Opens the port; a failure is returned (the caller reports it) and leaves
// the port closed.
tal_status devPortOpen(devPort *p, const tty_device *d, bool viaCard);
tal_status devPortClose(devPort *p);
// True when input is waiting within ms milliseconds (0: no wait).
bool lDevPortWaitInput(devPort *p, int ms);
// True when the port takes output within ms milliseconds.
bool lDevPortWaitOutput(devPort *p, int ms);
// Reads what is waiting (at most size bytes, without waiting) and logs it on
// the monitor channel (SIO_NONE: not logged); the count, 0 on nothing or error.
int iDevPortRead(devPort *p, uint8_t *buffer, int size, int channel);
// Logs the bytes on the channel, then writes them whole; the count written.
int iDevPortWrite(devPort *p, const uint8_t *data, int length, int channel);
// Waits until the output has left the line.
void devPortDrain(devPort *p);

// Collection buffer of a simulator (or driver): bytes are appended only
// when all of them fit; records are taken from the front, and one byte is
// dropped to rescan when the front is not a valid record.
constexpr int DEV_COLLECT_MAX = 512;
struct devCollector {
  uint8_t data[DEV_COLLECT_MAX];
  int count;
  int size;                  // capacity in use, at most DEV_COLLECT_MAX
};
void devCollectInit(devCollector *c, int size);
bool lDevCollectAppend(devCollector *c, const uint8_t *bytes, int n);
void devCollectDrop(devCollector *c, int n);

// ---- task life -------------------------------------------------------------------

// What a driver or simulator task is made of.  devTaskRun is the whole
// task: drop root, register, open the port (a failure is reported and the
// task idles), reset the unit, start handshake, then one protocol turn per
// loop while the port is open (40 ms sleeps while it is not) until stopped,
// and close the port at the end.
struct devTaskShape {
  const char *device;        // settings field with the port name
  size_t deviceSize;         // its size
  int32_t baud;
  int parity;
  bool viaCard;              // through the KX-44 TTY layer (may be the card's port)
  void (*reset)();           // unit state at task start, before the handshake; may be null
  void (*turn)(devPort *port);
  void (*end)();             // after the port is closed; may be null
};
void devTaskRun(kor8Task *task, const devTaskShape *shape);

// The running task's stop request (for a turn that waits in steps).
bool lDevTaskStopping();

void devSleepMs(int ms);

// ---- BITE records -------------------------------------------------------------------

constexpr int DEV_BITE_MAX = 64;             // longest unit record on the link, end byte included
constexpr uint32_t DEV_BITE_PERIOD_MS = 250;     // BITE status records
constexpr uint32_t DEV_QBITE_PERIOD_MS = 5000;   // quantitative records
constexpr uint8_t DEV_BITE_START = 0xC0;
constexpr uint8_t DEV_QBITE_START = 0xAF;

// The send rule of one BITE id: a record is built when forced or when more
// than the period has passed since the last build, and it goes out when it
// was forced or differs from the record sent last.
struct devBiteClock {
  uint32_t lastBuildMs;
  volatile uint8_t force;
};
// True when a record is to be built now (the build time is then stored).
bool lDevBiteBuildDue(devBiteClock *c, uint32_t nowMs, uint32_t periodMs);
// Offers a built record: 1 when it goes out (stored into lastRecord, the
// force flag cleared), else 0.
int iDevBiteOffer(devBiteClock *c, uint8_t *lastRecord, const uint8_t *record, int length);
// True when a command to unitId (-1 all units) reaches the unit ownId.
bool lDevBiteAddressed(int unitId, int32_t ownId);

// BITE command codes of the host link.
enum : int {
  BITE_INTERROGATE_ONE = 1, BITE_INTERROGATE_ALL = 2, BITE_INTERROGATE_QUANT = 3, BITE_SAMPLE_ONE = 4,
  BITE_SAMPLE_ALL = 5, BITE_RESET_ONE = 6, BITE_RESET_ALL = 7, BITE_SET_ONE = 8, BITE_SET_ALL = 9,
};
// Interrogation codes of BITE status ids (1, 2) and quantitative ids (1, 3).
inline bool lDevBiteInterrogation(int code) { return code == BITE_INTERROGATE_ONE || code == BITE_INTERROGATE_ALL; }
inline bool lDevQbiteInterrogation(int code) { return code == BITE_INTERROGATE_ONE || code == BITE_INTERROGATE_QUANT; }

// A BITE status record: 0xC0, id, the bits of a bit array (bit n is bit
// n % 8 of bits[n / 8]) packed low bits first, 7 to a data byte, 0xFF.
// Returns the length, end byte included.
int iDevBiteStatusBuild(uint8_t *out, int32_t id, const uint8_t *bits, int bitCount);
// A quantitative record: 0xAF, id, each value as two 7-bit bytes low part
// first, 0xFF.  Returns the length.
int iDevQbiteBuild(uint8_t *out, int32_t id, const uint16_t *values, int count);

// ---- antenna angles from a unit ----------------------------------------------------

// Hands one angle pair with sample time t (uMsecClock milliseconds) to the
// servo.  With filter set, the pair first goes through the antenna library's
// angle filter (under the angle-log mutex) and the velocities are the
// filter's predictions at t; otherwise azVel and elVel (bin/s) are taken.
void devDeliverAngles(uint16_t az, uint16_t el, uint32_t t, float maxRateDeg, int step, bool filter, int16_t azVel,
                      int16_t elVel);

// ---- trace points ------------------------------------------------------------------

// Empty trace operation of the drivers and simulators: one call per trace
// point with the record, byte or status concerned; it changes nothing.
void devTrace(int unit, int point, const void *data, int length);

// ---- the unit table -------------------------------------------------------------------

// Hooks: the status hook puts a record for sending into lastRecord (the
// record the host link sent last) and answers 1, else 0; the command hook
// takes a BITE command code, the unit id (-1 all) and the time; a tick
// hook gets an image of the control tick.
using devStatusHook = int (*)(uint8_t *lastRecord, uint32_t nowMs);
using devCommandHook = void (*)(int code, int unitId, uint32_t nowMs);
using devTickHook = void (*)(uint8_t *image);

// One BITE id of a unit and its fixed record length on the link.
struct devBiteHooks {
  devStatusHook status;
  devCommandHook command;
  int16_t length;
};

constexpr int DEV_BITE_IDS = 3;   // BITE ids a unit may own (the DCU has three)

struct devUnit {
  const char *name;
  bool (*inUse)(const kor8_nv *nv);   // the unit's enable setting
  kor8TaskEntry driverTask;            // null: none
  kor8TaskEntry simTask;               // null: none
  devBiteHooks bite[DEV_BITE_IDS];     // in the host link's order; unused ones null
  devTickHook statusTick;              // input side of the status image, before the equations
  devTickHook controlTick;             // input side of the control image (DAU)
  devTickHook outputsTick;             // final control image after the outputs (Kavouras TCU)
  void (*tasksStarting)();             // before the tasks of a start are created; may be null
};

// Units in the order of the control tick and of the host link's hooks.
enum : int { DEV_DCU, DEV_DAU, DEV_KAVTCU, DEV_ANDREW, DEV_APPSYS, DEV_ORBIT, DEV_INU, DEV_UNITS };
extern const devUnit *const devUnits[DEV_UNITS];

// A unit that is not built into the program: no tasks, no hooks.
extern const devUnit devNoUnit;
// The units' descriptors (each in its own dev_<unit>.cpp).
extern const devUnit dcuUnit, dauUnit, kavtcuUnit, andrewUnit, appsysUnit, orbitUnit, inuUnit;

// The control tick's steps 4, 6 and 12 and the host link's BITE traffic,
// over the table, each hook only while its unit is in use.
void devStatusTicks(uint8_t *statusImage);
void devControlTicks(uint8_t *controlImage);
void devOutputsTicks(uint8_t *finalControlImage);
void devBiteCommands(int code, int unitId, uint32_t nowMs);
// Offers every unit's due records to send(record, length); true when any went.
bool devBiteStatusPass(uint32_t nowMs, void (*send)(const uint8_t *record, int length));
// Clears the records the host link keeps per unit (last sent).
void devBiteRecordsClear();
void devTasksStarting();
