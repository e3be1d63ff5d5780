// Fuzz entry point: the host command word stream of zel8main, through the
// dispatcher's input path (getin and its batched reads) with the words read
// from the input instead of the word FIFO.  The processing control is
// replaced by recorders (as in the host tests), the global segment is a
// private one that is marked for removal as soon as it is attached, so that
// nothing is left behind even when the process dies.  Once the input is used
// up the reader hands out zero words (NOP) and asks the command loops to end.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "tal/shmem.h"
#include "zel8main/host.h"
#include "zel8main/zel8main.h"

namespace {

const uint8_t *g_next;
size_t g_left;
bool g_exhausted;
zel8MainState g_zmStart;

void exhaust() {
  g_exhausted = true;
  zm.lThreadsExiting = true;   // ends a continuous PROC
}

ssize_t readWords(void *buffer, size_t n) {
  if (g_left == 0) {
    exhaust();
    memset(buffer, 0, n);   // NOP words; all n, so that no half word stays behind
    return static_cast<ssize_t>(n);
  }
  size_t take = n < g_left ? n : g_left;
  memcpy(buffer, g_next, take);
  g_next += take;
  g_left -= take;
  return static_cast<ssize_t>(take);
}

// Bytes waiting; less than a whole word left ends the input (a host that
// never sends the other half of a word would leave a continuous PROC making
// rays for ever, as it should).
int waitingBytes() {
  if (g_left < 2) exhaust();
  return static_cast<int>(g_left);
}

void noRay(uint32_t) {}
void startProc() { zm.lProcessingRunning = true; }
void stopProc() { zm.lProcessingRunning = false; }
void startMode(int) {}
void stopMode() {}
void trigSetup() {}

// A private key directory with the key files of the two segments.
void privateSegments() {
  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_host.XXXXXX";
  if (!mkdtemp(dir.data())) {
    perror("mkdtemp");
    exit(1);
  }
  dir += "/";
  setenv("TAVO_KEYS", dir.c_str(), 1);
  for (const char *name : {"zel8_global", "zel8_mmproc"}) {
    FILE *f = fopen((dir + name).c_str(), "w");
    if (!f) exit(1);
    fclose(f);
  }
  if (!tal_ok(iMapZel8Global(true, true))) {
    fprintf(stderr, "zel8_global cannot be made\n");
    exit(1);
  }
  key_t key = -1;
  if (tal_ok(tal_ftok("zel8_global", &key))) {
    int id = shmget(key, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);   // gone when this process detaches or dies
  }
  for (const char *name : {"zel8_global", "zel8_mmproc"}) unlink((dir + name).c_str());
  rmdir(dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzsupport::quietReports();
  privateSegments();
  zm.hostStream = fopen("/dev/null", "w");   // answers and rays go nowhere
  hostCalls = {noRay, startProc, stopProc, startMode, stopMode, trigSetup};
  hostInput = {readWords, waitingBytes};
  memcpy(static_cast<void *>(&g_zmStart), static_cast<const void *>(&zm), sizeof zm);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return 0;
  memset(static_cast<void *>(pZel8Global()), 0, ZEL8_GLOBAL_BYTES);
  memcpy(static_cast<void *>(&zm), static_cast<const void *>(&g_zmStart), sizeof zm);
  resetHostInput();
  lHostActivity = false;
  lHostResetRequest = false;
  g_next = data;
  g_left = size;
  g_exhausted = false;
  for (int commands = 0;; commands++) {
    uint16_t word;
    if (pendingHostWord != -1) {
      word = static_cast<uint16_t>(pendingHostWord);
      pendingHostWord = -1;
    } else {
      if (g_exhausted && getinNumAvail() == 0) break;
      word = getin();
    }
    hostCmdDispatch(word);
    wout_fflush();
    lHostResetRequest = false;   // the reset cycle belongs to the threads, not run here
    if (commands > 1000000) abort();   // words that never run out
  }
  return 0;
}
