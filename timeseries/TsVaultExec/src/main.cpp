// TsVaultExec: the archive engine.  Polls the requested action of
// TsVaultLibMemory once a second and records, plays back, initialises or
// mounts as asked; while idle it follows the stream's writer selection.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec.h"
#include "tal/mapfile.h"
#include "tal/process.h"
#include "tal/sem.h"
#include "tal/timer.h"
#include "tal/timerec.h"

namespace {

TsVaultLibHandle g_vault;
zel8tsStream *g_stream = nullptr;

void on_exit_hook() {
  const bool attached = g_vault.lAttached && g_stream;
  tal_status st = TsVaultLibDetachExec(&g_vault);
  if (!tal_ok(st)) tal_report_status_short(st);
  // Test hook: TSV_TEST_SLOW_EXIT (any non-empty value) holds the end for
  // 1.5 s between leaving the archive and leaving the stream, so that the
  // tests see that a stop waits for the engine's end and not for its word.
  const char *slow = getenv("TSV_TEST_SLOW_EXIT");
  if (attached && slow && *slow) tal_microSleepLong(1500000);
  if (g_stream) zel8tsDetach(g_stream);
  g_stream = nullptr;
}

} // namespace

int main() {
  setlocale(LC_ALL, "");
  TsVaultLibHandleInit(&g_vault);
  // Reports go to the log (this program's standard error); a log that
  // refuses them is told in the message ring.
  TsVaultLibLogInit(&g_vault, "TsVaultExec");
  if (atexit(on_exit_hook) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, "main(atexit())"));
  // A file size limit fails the write (EFBIG), which stops the recording
  // with its reason, instead of ending the engine.
  signal(SIGXFSZ, SIG_IGN);
  imap_setNoCache(1);
  tal_status st = TAL_SUCCESS;
  g_stream = zel8tsAttach(&st, 0, TS_WRITER_ARCHIVE);
  if (!g_stream) {
    tal_report_status_short(st);
    exit(1);
  }
  st = TsVaultLibAttachExec(&g_vault);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    exit(1);
  }
  execContext cx{&g_vault, g_stream, false, {}, 0, 0};
  // Started again after a predecessor died: a Record or Playback it left
  // requested is taken up at the first round, and until then the state
  // keeps saying so (a request made in between is judged against it).
  // Idle, a message its end left (why a recording stopped) stays beside the
  // state until the next action.
  lock_sem(TSV_SEM_REQUEST);
  const int pending = TsVaultLibGetAction(&g_vault);
  if (pending != TSV_RECORD && pending != TSV_PLAYBACK) {
    snprintf(cx.sEndMessage, sizeof cx.sEndMessage, "%.31s", g_vault.pStatus->sMessage);
    TsVaultLibSetState(&g_vault, TSV_STOP, cx.sEndMessage);
  }
  unlock_sem(TSV_SEM_REQUEST);
  // Only a choice of the archive as the stream's writer made while the
  // engine runs starts a playback: one made before (the engine started by a
  // front end, or started again) does not.
  cx.lWasWriter = iTsSelectedWriter(g_stream) == TS_WRITER_ARCHIVE;
  for (;;) {
    int action = TsVaultLibGetAction(&g_vault);
    if (action == TSV_STOP) {
      // The writer role given up for a Record, Init or Mount is taken back
      // here without a playback (lWasWriter keeps the outcome of the last
      // idle look): a Mount that a front end asks for when it starts never
      // starts an action.
      bool writer = zel8tsSetWriterState(g_stream, iTsSelectedWriter(g_stream) == TS_WRITER_ARCHIVE);
      if (writer && !cx.lWasWriter) TsVaultLibRequestPlayback(&g_vault);
      cx.lWasWriter = writer;
    } else {
      lock_sem(TSV_SEM_REQUEST);
      TsVaultStatus status;
      TsVaultLibGetStatus(&g_vault, &status);
      status.sReqPath[80] = 0;
      status.sReqTitle[63] = 0;
      switch (status.iAction) {
      case TSV_RECORD:
        // Every pulse stored once a front end sees the state Record is
        // recorded: the starting point comes first.
        execRecordMark(&cx);
        TsVaultLibSetState(&g_vault, TSV_RECORD, "");
        unlock_sem(TSV_SEM_REQUEST);
        zel8tsSetWriterState(g_stream, false);
        execRecord(&cx);
        break;
      case TSV_PLAYBACK:
        TsVaultLibSetState(&g_vault, TSV_PLAYBACK, "");
        unlock_sem(TSV_SEM_REQUEST);
        execPlayback(&cx);
        break;
      case TSV_INIT:
        TsVaultLibSetState(&g_vault, TSV_INIT, "");
        unlock_sem(TSV_SEM_REQUEST);
        zel8tsSetWriterState(g_stream, false);
        // Busy is added to the flags (not set alone): the checks of Init
        // read the flags of the mounted directory.
        TsVaultLibChangeDirFlags(&g_vault, TSV_DIR_BUSY, 0);
        execInit(&cx, status.sReqPath, status.sReqTitle);
        TsVaultLibChangeDirFlags(&g_vault, 0, TSV_DIR_BUSY);
        break;
      case TSV_MOUNT:
        TsVaultLibSetState(&g_vault, TSV_MOUNT, "");
        unlock_sem(TSV_SEM_REQUEST);
        zel8tsSetWriterState(g_stream, false);
        TsVaultLibSetDirFlags(&g_vault, TSV_DIR_BUSY);
        execMount(&cx, status.sReqPath);
        TsVaultLibChangeDirFlags(&g_vault, 0, TSV_DIR_BUSY);
        TsVaultLibClearAction(&g_vault);
        break;
      case TSV_EXIT:
        unlock_sem(TSV_SEM_REQUEST);
        zel8tsSetWriterState(g_stream, false);
        exit(0);
      default:
        unlock_sem(TSV_SEM_REQUEST);
        break;
      }
      // Idle; a recording that failed leaves its reason beside the state.
      TsVaultLibSetState(&g_vault, TSV_STOP, cx.sEndMessage);
      cx.sEndMessage[0] = 0;
    }
    // After the action is taken up, not before: a pending request is never
    // left waiting behind the idle state.
    execWatchWatchdog(&cx);
    tal_microSleepLong(1000000);
  }
}
