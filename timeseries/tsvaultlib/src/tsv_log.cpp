// The log of a background program of the archive: its standard error, which
// TsVaultLibStartProgram appends to <TAVO_LOG><program>.log.  Since that
// stream is the log itself, a log that refuses lines is told in the message
// ring, where the operator reads the archive's messages.
#include <signal.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "tal/logwrite.h"
#include "tal/signals.h"
#include "tsvaultlib.h"

namespace {

TsVaultLibHandle *g_handle = nullptr;
char g_program[32];
char g_logName[48];
tal_log g_log{g_logName, 0, 0, 0, 0};
bool g_told = false;   // the loss is in the message ring
std::recursive_mutex g_lock;

void write_line(const char *text) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (tal_log_write(&g_log, stderr, text) || g_told) return;
  // Said once, and only where it can be seen: a failure before the attach
  // is told with the first one after it.
  if (!g_handle || !g_handle->lAttached || !g_handle->pMem) return;
  g_told = true;   // first: posting may report (and so come back here)
  char message[80];
  snprintf(message, sizeof message, "%s cannot write its log (%s): lines are lost", g_program,
           strerror(g_log.lastErrno));
  TsVaultLibPostMessage(g_handle, message);
}

// The base library's report line ("<text>\n"), written through the log writer.
int report(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  uint16_t count = countWord & 0xFFFF;
  if (count > 4) count = 4;
  char text[TAL_STATUS_TEXT_SIZE + 2];
  tal_status_text(status, count, args, text);
  strcat(text, "\n");
  write_line(text);
  return 0;
}

} // namespace

void TsVaultLibLogInit(TsVaultLibHandle *h, const char *program) {
  g_handle = h;
  snprintf(g_program, sizeof g_program, "%s", program ? program : "");
  snprintf(g_logName, sizeof g_logName, "%s.log", g_program);
  tal_signals_setup(report, g_program, false);
  // A log at the file size limit refuses lines (EFBIG) instead of ending
  // the program.
  signal(SIGXFSZ, SIG_IGN);
}

void TsVaultLibLog(const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  write_line(text);
}
