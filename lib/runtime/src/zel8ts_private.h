// Private pieces of the time-series stream shared by its source files:
// its configuration, the unit mutex, the attach-lock
// table and the ring arithmetic that writers and readers agree on.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "tal/zel8ts_conf.h"
#include "zel8ts.h"

// Reads zel8ts.conf; a missing or outdated file is replaced by the defaults,
// and a ring size outside its limits is brought inside them.
tal_status zel8tsReadConfig(zel8tsConfig *cfg);
// __iRxMode of zel8.conf (0 when the file or the key is missing).
int zel8tsRxModeSetting();

// Unit mutex: a process-local mutex, then the lockf lock on zel8ts_mutex.
tal_status lockTsUnit(zel8tsStream *stream);
void unlockUnit(zel8tsStream *stream);

// Attach lock of writer ids 1..3: a lock on byte id of the unit's
// zel8ts_data-%d key file held for the life of the handle, so that the
// attach flag of a writer that died can be told from a live one.
// TS_ATTACH_HELD: a live handle holds it (here or in another process).
constexpr tal_status TS_ATTACH_HELD = 0;
tal_status tsTakeAttachLock(int unit, int id);
void tsReleaseAttachLock(int unit, int id);
// Releases the writer lock of a handle whatever the unit mutex.
void tsDropWriterLock(zel8tsStream *stream);

// Mapping references of the per-process table.
void tsUseUnit(int unit);
void tsReleaseIfUnused(int unit);

// Header of a sequence number in place, or null when gone.
zel8PulseHdr *tsHdrOfSeq(const zel8tsStream *stream, uint32_t seq);
// Ring size of a mapped data segment in samples (0 when not mapped), and
// whether a handle of this process uses the unit.
int tsRingSizeOfUnit(int unit);
bool tsUnitInUse(int unit);
