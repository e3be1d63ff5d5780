// ProcExport: lets programs on other hosts use the signal processor of this
// host over one TCP port.  The parent accepts and forks; each child serves
// one client with the export protocol and the processor access library.
// The protocol has no login: keep the port on a closed network.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "tal/status.h"

constexpr tal_status PE_TRACE = 0x6B0019;          // a message text
constexpr tal_status PE_FILTER_REFUSED = 0x6B001B; // accept filter refused (value)
constexpr tal_status PE_PORT_IN_USE = 0x6B0020;    // port still in use after minutes (value)
constexpr tal_status PE_FORK_FAILED = 0x6B002E;    // value 1001 and friends
constexpr tal_status PE_SEGMENT_EXISTED = 0x6B003E;

constexpr uint16_t PE_DEFAULT_PORT = 30740;
constexpr int PE_HEARTBEAT_MS = 30000;
// Time a connection has to complete a request: its first from the greeting,
// any later one from its first byte.  Slower connections are closed.
constexpr int PE_REQUEST_MS = 10000;
// What one client can make a child allocate, and how many children run.
constexpr int PE_MAX_PACKET = 1024 * 1024 + 16;     // request payload bytes
constexpr int PE_MAX_READ = 1024 * 1024;            // READ and RDAV bytes
constexpr int PE_MAX_SESSIONS = 16;

struct ProcExportOptions_t {
  uint8_t lLogFile;
  uint8_t lLogTerm;
  uint8_t lVerbose;
  FILE *logFile;
  uint16_t iPort;
  uint8_t lDaemon;
  uint8_t lOldProtocol;
  uint8_t lHeartbeat;
};

// The process's options (one record per process).
ProcExportOptions_t *ProcExportOpts();
// Reads the options; returns -1 to go on, else the exit status (usage, bad port).
int ProcExportOptions(ProcExportOptions_t *o, int argc, char **argv);

// "%2d %s %04d %02d:%02d:%02d.%03d:" then the text, to stderr and/or the log file.
void ExportLogLine(const ProcExportOptions_t *o, const char *text);
// In a connection's child: a log that cannot be written is said by the
// server process alone (once), not again by every child.
void ExportLogInChild();
int ProcExportReport(tal_status status, uint32_t countWord, const tal_arg args[4]);

// The holder word of ProcExportMemory (pid of the child holding the processor).
tal_status ProcExportMapMemory();
volatile int32_t *ProcExportHolder();
void ProcExportUnmap();

// Per-connection state of a child.
struct ExportConn {
  uint8_t lBigEndian;
  uint8_t lWillCompress;
  uint8_t lOpenForIo;
  uint8_t lAlive;
  uint8_t lBroken;   // a reply could not be sent: the connection ends
  int socket;
};

// Answers one request packet (exactly one reply packet).
void iExportDispatch(ExportConn *c, const char *payload, int size);
// Serves one connection in the child.
int iProcExportSession(int socket, const sockaddr_in *peer);

// The blocking listener: accepts, filters, forks.  Returns only when the
// listening socket cannot be set up.
using ExportFilter = int (*)(int socket, const sockaddr_in *peer);
using ExportConnFn = int (*)(int socket, const sockaddr_in *peer);
using ExportParentHook = void (*)(pid_t child, int filterValue);
void SocketListen(uint16_t port, ExportFilter filter, ExportConnFn conn, ExportParentHook hook);

// The event-driven form for programs that must not block in accept: SIGIO
// sets the event flag (a semaphore-cluster flag id); connections are
// accepted while keepRunning() is non-zero.  Returns whether the last bind
// failed because the address was in use.
bool SocketListenEf(uint16_t port, uint32_t eventFlag, int (*keepRunning)(), ExportFilter filter,
                    ExportConnFn conn, ExportParentHook hook);

// The program: start-up and the listen loop (never returns but by exit).
int ProcExportMain(int argc, char **argv);
// The server's accept loop after start-up (used by the tests in-process).
void ProcExportServe();

// Heartbeat interval in ms (PE_HEARTBEAT_MS; the tests shorten it).
extern int gProcExportHeartbeatMs;
// Request time limit in ms (PE_REQUEST_MS).
extern int gProcExportRequestMs;
