// The archive engine's steps: Record, Playback, Init and Mount, run by the
// main loop with the archive library handle and the stream of unit 0.
#pragma once

#include "tsvaultlib.h"
#include "zel8ts.h"

struct execContext {
  TsVaultLibHandle *vault;
  zel8tsStream *stream;
  bool lWasWriter;   // the engine was the stream's writer at the last look while idle
  char sEndMessage[32];   // state message left after the action (why a recording stopped)
  // Where a Record starts, taken while the request is taken up and before
  // the state says Record: the first pulse to record, and the stream's
  // selected writer then (a change of it ends the recording).
  uint32_t iRecordNext;
  int iRecordWriter;
};

// Takes the starting point of a Record (call before the state says Record).
void execRecordMark(execContext *cx);

// Starts the watchdog again when its pid word names a dead process; looks
// at most once a second (called from the engine's loops).
void execWatchWatchdog(execContext *cx);
void execRecord(execContext *cx);
void execPlayback(execContext *cx);
void execInit(execContext *cx, const char *path, const char *title);
void execMount(execContext *cx, const char *path);
// Time text of a pulse: " 5 JAN 2004 hh:mm:ss" (UTC).
void execPulseTimeText(uint32_t timeUtc, char *out, size_t size);
