// Host command words in: the batched word reader on the processor side of
// the word FIFO, the XARGS store, command attributes and the output mask.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_private.h"
#include "tal/status.h"
#include "vez/vezio.h"
#include "zel8main/host.h"
#include "zel8main/rays.h"
#include "zel8main/zel8main.h"

volatile int32_t pendingHostWord = -1;
volatile bool lHostActivity;
volatile bool lHostResetRequest;

// Reader state, private to the HostCmds thread.  The simulated FIFO counts
// bytes and may hand over half a word; the odd byte waits for its partner.
static uint16_t g_inBuf[HOST_INBUF_WORDS];
static int g_inCount, g_inPos;
static int g_announced;
static uint8_t g_oddByte;
static bool g_haveOddByte;

// XARGS store; the read position restarts with every command word.
uint16_t hostXargsWords[HOST_XARGS_MAX];
int nHostXargs;
int iHostXargsPos;
bool lHostXargsKept;

hostInputCalls hostInput = {nullptr, nullptr};

int iHostWordFd() { return vez_stream_fd(zm.hostStream); }

uint16_t getin() {
  for (;;) {
    if (g_inPos < g_inCount) {
      uint16_t w = g_inBuf[g_inPos++];
      if (lExposeIo()) traceInWord(w);
      return w;
    }
    int words = g_announced;
    if (words < 1) words = 1;
    if (words > HOST_INBUF_WORDS) words = HOST_INBUF_WORDS;
    uint8_t raw[2 * HOST_INBUF_WORDS + 1];
    size_t have = 0;
    if (g_haveOddByte) raw[have++] = g_oddByte;
    size_t ask = 2 * static_cast<size_t>(words) - have;
    int fd = iHostWordFd();
    ssize_t n = hostInput.read ? hostInput.read(raw + have, ask)
                : fd >= 0      ? vez_read(fd, raw + have, ask)
                               : (errno = EBADF, -1);
    if (n < 0 || static_cast<size_t>(n) > ask) {
      tal_report_status_short(tal_errno_status_args(n < 0 ? errno : EIO, 1, "getin()"));
      usleep(40000);
      continue;
    }
    // Nothing came within the driver's time-out while the program stops:
    // a no-operation word lets the thread leave.
    if (n == 0 && have == 0 && zm.lThreadsExiting) return OP_NOP;
    have += static_cast<size_t>(n);
    g_inCount = static_cast<int>(have / 2);
    g_inPos = 0;
    memcpy(g_inBuf, raw, 2 * static_cast<size_t>(g_inCount));
    g_haveOddByte = (have & 1) != 0;
    if (g_haveOddByte) g_oddByte = raw[have - 1];
    g_announced -= g_inCount;
    if (g_announced < 0) g_announced = 0;
  }
}

void getinExpect(int n) { g_announced = n > 0 ? n : 0; }

int getinNumAvail() {
  if (hostInput.waiting) return (hostInput.waiting() + (g_haveOddByte ? 1 : 0)) / 2 + (g_inCount - g_inPos);
  vezFifoStatus st{};
  int fd = iHostWordFd();
  if (fd < 0 || vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)) < 0) {
    tal_report_status_short(tal_errno_status_args(fd < 0 ? EBADF : errno, 1, "getinNumAvail()"));
    return 0;
  }
  // The driver counts bytes; a half word (ours or still in the FIFO) is not a word yet.
  int bytes = st.in.iUsed + (g_haveOddByte ? 1 : 0);
  return bytes / 2 + (g_inCount - g_inPos);
}

int32_t iNextXarg() {
  if (iHostXargsPos >= nHostXargs) return xargsMarker;
  return hostXargsWords[iHostXargsPos++];
}

void resetHostInput() {
  pendingHostWord = -1;
  nHostXargs = 0;
  iHostXargsPos = 0;
  lHostXargsKept = false;
}

uint32_t iOpcodeAttributes(uint16_t word) {
  switch (word & 31) {
    case OP_NOP: case OP_IOTEST: case OP_OTEST: case OP_GPARM: case OP_RBACK: return 3;
    case OP_PROC: return 2;
    case OP_LFILT: return 6;
    case OP_RESET: case OP_TTYOP: return 1;
    case OP_XARGS: return 7;
    case OP_EXTENDED:
      switch ((word >> 5) & 0x7F) {
        case XOP_LFSPECS: case XOP_UIQBITS: case XOP_TASKID: case XOP_TARGSIM: case XOP_USRCONT: return 6;
        default: return 0;
      }
    default: return 0;
  }
}

uint16_t iHostOutputMask(uint32_t request) {
  uint16_t mask = 0;
  for (int k = 0; k < 16; k++)
    if (request >> rayRequestBit[k] & 1) mask = static_cast<uint16_t>(mask | 1u << k);
  return mask;
}
