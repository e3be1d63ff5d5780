// Signal handling: the program's name and report hook, the table of
// responses to terminating and fault signals, and the library's handler.
#pragma once

#include <signal.h>

#include <cstdint>

#include "tal/status.h"

// A signal reported by the handler, with its name (or "Unexpected Signal: %d") as text.
constexpr tal_status TAL_UNEXPECTED_SIGNAL = 0x6B0032;

// Response bits of a table row.
constexpr int32_t TAL_SIG_EXIT = 1;   // exit(1) after handling
constexpr int32_t TAL_SIG_FAULT = 2;  // set the fault flag
constexpr int32_t TAL_SIG_REPORT = 4; // report 0x6B0032 with the name

constexpr int TAL_SIGNAL_ROWS = 15;

// One row of the response table; signal 0 marks an empty row.
struct tal_signal_response {
  int32_t signal;
  int32_t response;
  char name[32];
};

using tal_signal_handler = void (*)(int);

// Clears the fault flag, installs the report hook (null: reports go to the
// standard error stream), keeps the first 31 characters of the program name
// and prepares the catalogue cache.  With install, puts tal_unexpected_signal
// on the signals of the default table and on SIGCHLD.
// Blocks the signals that stop a program (HUP, INT, QUIT, TERM) in the calling
// thread, the old mask in *saved.  A thread created in between inherits the
// block, so a stop signal sent to the process always reaches the main thread.
void tal_block_stop_signals(sigset_t *saved);

void tal_signals_setup(tal_report_hook hook, const char *programName, bool install);
void tal_signals_init(tal_report_hook hook, const char *programName);

// The library's handler.  Fatal signals are reported by name and end the
// process with exit(1) (so that exit handlers run); SIGCHLD reaps children.
void tal_unexpected_signal(int signal);

// Sets the response of the row holding the signal; a signal without a row
// gets "Invalid signal %d passed to OverrideSignalResponse()" on stderr.
void OverrideSignalResponse(int signal, int response);

// Fault flag: response bit 1 of the last signal handled (0 after setup).
int16_t tal_signal_flagged();
// The next arrival of this signal is ignored, once (0 = none).
void tal_signal_ignore_once(int signal);
// When on, the report of a signal that exits carries 0x40000 in its count word.
void tal_signal_mark_fatal(bool on);
const char *tal_program_name();

// Clears row (0..14), then stores signal, response and the first 31
// characters of name.  Rows outside 0..14 are ignored.
void tal_signal_table_set(int row, int signal, int response, const char *name);
// A copy of a row, for inspection; false for a row outside 0..14.
bool tal_signal_table_get(int row, tal_signal_response *out);

// The descriptors the library keeps for itself in this process (the pipe
// between the handler and the thread that reports and exits; close-on-exec
// and above 2), -1 where there is none.  tal_daemonize leaves them open.
void tal_signals_own_fds(int fds[2]);

// For programs with their own handler: installs it on one signal with an
// empty mask and SA_RESTART; returns sigaction's result (0 or -1).
int SetSignalHandler(tal_signal_handler handler, int signal);
// SetSignalHandler on SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGILL, SIGABRT,
// SIGFPE, SIGBUS, SIGSEGV, SIGSYS and SIGPIPE, ignoring failures.
void SetFatalSignalHandlers(tal_signal_handler handler);
