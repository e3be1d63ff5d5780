// zel8tty: the host side of the signal processor's terminal.  A session
// holds the host side of the word FIFO (keystrokes and the other TTYOP
// sub-operations go out as command words) and a reader of the processor's
// TTY byte stream that keeps a transcript, so that a script can wait for a
// text before it types on.  Words that the processor sends back on the host
// side are read only in plot mode, by a second reader that decodes the plot
// words among them.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "zel8tty_plot.h"

// Host command TTYOP (opcode 19): sub-operation in bits 5-7, the character of
// sub-operation 0 in the high byte.
constexpr uint16_t ZEL8TTY_OPCODE = 19;
constexpr int ZEL8TTY_OP_CHAR = 0;         // a keystroke into the chat pipe
constexpr int ZEL8TTY_OP_PLOT_ON = 1;      // plot words on, with a full refresh
constexpr int ZEL8TTY_OP_PLOT_OFF = 2;     // plot words off

inline uint16_t iTtyopWord(int subOp, int character) {
  return static_cast<uint16_t>(ZEL8TTY_OPCODE | ((subOp & 7) << 5) | ((character & 0xFF) << 8));
}

struct ttySession {
  int iUserFd = -1;          // /dev/vez/zel-user (command words out)
  int iByteFd = -1;          // /dev/vez/zel-proc-byte (TTY bytes in)
  FILE *echo = nullptr;      // where received bytes are copied as they arrive
  pthread_t reader{};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  std::string transcript;    // every byte received
  size_t iMark = 0;          // a wait searches the transcript from here
  bool lReaderFailed = false;
  size_t iEscAt = std::string::npos;   // transcript size when ESC was last typed
  // The host side's write total once that ESC was written (its word ends
  // there), from the FIFO status; lEscTracked false when there was none.
  int32_t iEscWritten = 0;
  bool lEscTracked = false;
  volatile bool lStop = false;   // the reader ends after its current read
  bool lReaderRunning = false;
  // Plot mode: the reader of the processor's words and their decoder.
  plotDecoder *plot = nullptr;
  pthread_t wordReader{};
  bool lWordReaderRunning = false;
  volatile bool lWordStop = false;
  volatile int64_t iLastWordMs = 0;   // monotonic time of the last word read
  // A picture is titled with the plot the TTY text named before it; the word
  // reader can complete it before the TTY reader has read that text, so a
  // picture of a plot not yet named waits for the name, at most iTextWaitMs
  // (after one such wait has timed out the session waits no more).  Words
  // are not read meanwhile.
  int iTextWaitMs = 5000;
  bool lTextWaitOver = false;
};

// Opens both nodes and starts the reader; false with a message on err.
bool lTtySessionOpen(ttySession *s, FILE *echo, FILE *err);
// Plot mode: starts the reader of the processor's words into the decoder
// (before any step runs); false with a message on err.  A picture waits at
// most s->iTextWaitMs for the TTY text to name its plot.
bool lTtyPlotReaderStart(ttySession *s, plotDecoder *d, FILE *err);
// Waits until no word has arrived for quietMs (at most timeoutMs), then stops
// the word reader and takes the decoder from the session (the caller frees it).
void ttyPlotReaderStop(ttySession *s, int quietMs, int timeoutMs);
// Stops the reader and closes both nodes.  The reader is waited for (at most
// the node's read time-out): a process must not end while one of its
// threads waits inside the simulated driver's shared FIFO state.
void ttySessionClose(ttySession *s);
// Sends one TTYOP word; false when the write failed.
bool lTtySendOp(ttySession *s, int subOp, int character);
// Sends every byte of keys as a keystroke.
bool lTtySendKeys(ttySession *s, const std::string &keys);
// Waits until the transcript after the mark contains text, at most timeoutMs;
// on success the mark moves past the text.  False at once when the
// processor does not run (lTtyProcessorRuns).
bool lTtyWaitFor(ttySession *s, const std::string &text, int timeoutMs);
// Plot mode: waits until the session has read count plot traces (kind 't')
// or frame starts (kind 'f') in all, at most timeoutMs; false without the
// plot word reader, after the time-out, or at once when the processor does
// not run.
bool lTtyWaitPlotWords(ttySession *s, char kind, int count, int timeoutMs);
// Waits until no byte has arrived for quietMs (at most timeoutMs in all);
// the mark of the next wait stays where it was.
void ttyWaitQuiet(ttySession *s, int quietMs, int timeoutMs);
// Whether the processor runs: false only when the FIFO status says that
// nobody holds its side of the word FIFO open (no status: taken as running).
bool lTtyProcessorRuns(ttySession *s);
// Says on err that the processor (zel8main) does not run, with how to start
// it (ended: it went away while the steps ran).
void ttyNoProcessor(FILE *err, bool ended);
// Whether the processor's set-up menus may still be open: this session typed
// ESC, the processor took it (or it still waits in the FIFO for a processor
// that holds its side) and the menus have not said "Exiting Setups..." since.
bool lTtyMenusMayBeOpen(ttySession *s);
// Whether the session leaves the set-up menus open: since the last
// "Exiting Setups..." (or from its start) it saw their "ZEL8> " prompt or
// typed ESC that the processor took (as above).
bool lTtyMenusSeenOpen(ttySession *s);
// Leaves the set-up menus as an operator would: the line erased, Q and Enter
// (a plot takes the Q, a question goes back to the prompt, the prompt ends
// the menus), until the menus say "Exiting Setups..." (at most a few rounds
// of waitMs each).  True when they did.
bool lTtyLeaveMenus(ttySession *s, int waitMs);

// Backslash escapes of scripts and arguments: \e ESC, \r, \n, \t, \a, \b,
// \\ and \xHH; false for a malformed escape.
bool lTtyUnescape(const std::string &in, std::string *out);
