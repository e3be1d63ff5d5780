// Whether the live stream is fed: a CPI wait that saw no new pulse at all in
// the stream is logged once, naming the writer the stream waits for (the one
// tsselect chose), and the pulses' return once more.  Without it a stream
// left to a writer that has stopped (a playback that ended) gives empty rays
// about once a second and nothing in the log.
#include "tal/status.h"
#include "zel8main/rays.h"
#include "zel8main/zel8main.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace {

constexpr tal_status ZEL8_STREAM_IDLE = 0xC003C;         // ms waited, writer waited for, active writer
constexpr tal_status ZEL8_STREAM_IDLE_OWN = 0xC003D;     // ms waited, writer (this processor)
constexpr tal_status ZEL8_STREAM_FED = 0xC003E;          // the writer

// The selected writer + 2 while an idle stream is logged (0: fed).
int idleLoggedFor = 0;

} // namespace

void noteStreamIdle(uint32_t newestAtStart, double waitedSec) {
  zel8tsStream *ts = zm.ts0;
  if (!ts || iTsNewestSeq(ts) != newestAtStart) return;   // pulses came, only no whole CPI
  const int selected = iTsSelectedWriter(ts);
  if (idleLoggedFor == selected + 2) return;
  idleLoggedFor = selected + 2;
  const int ms = static_cast<int>(waitedSec * 1000 + 0.5);
  if (selected == 1)
    tal_report_status(ZEL8_STREAM_IDLE_OWN, 2, ms, sTsWriterName(selected));
  else
    tal_report_status(ZEL8_STREAM_IDLE, 3, ms, sTsWriterName(selected), sTsWriterName(iTsActiveWriter(ts)));
}

void noteStreamFed() {
  if (idleLoggedFor == 0) return;
  idleLoggedFor = 0;
  zel8tsStream *ts = zm.ts0;
  tal_report_status(ZEL8_STREAM_FED, 1, ts ? sTsWriterName(iTsActiveWriter(ts)) : "-VOID-");
}
