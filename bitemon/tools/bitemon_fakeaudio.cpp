// Stand-in for the outside audio server: creates the queue "TAVO_AUDIO" (key
// file in TAVO_KEYS) and appends one line for each message to the log file
// named by BITEMON_AUDIO_LOG (else TAVO_LOG + "audio.log"): the message size,
// the command byte and the argument text, blank-separated.  Ends when the
// queue is removed, or after ten minutes at most.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tal/motif.h"

int main(int argc, char *argv[]) {
  alarm(600);
  const char *log = getenv("BITEMON_AUDIO_LOG");
  std::string path = log ? log : std::string(getenv("TAVO_LOG") ? getenv("TAVO_LOG") : "/tmp/") + "audio.log";
  FILE *f = fopen(path.c_str(), "a");
  if (!f) return 1;
  fprintf(f, "argv");
  for (int i = 0; i < argc; i++) fprintf(f, " %s", argv[i]);
  fprintf(f, "\n");
  fflush(f);
  int q = -1;
  if (!tal_ok(msgQueCreateOrOpen(&q, "TAVO_AUDIO"))) return 1;
  struct {
    long mtype;
    char mtext[600];
  } m;
  for (;;) {
    ssize_t n = msgrcv(q, &m, sizeof m.mtext, 0, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    int command = n > 0 ? static_cast<unsigned char>(m.mtext[0]) : -1;
    std::string arg = n > 1 ? std::string(m.mtext + 1, strnlen(m.mtext + 1, static_cast<size_t>(n - 1))) : "";
    fprintf(f, "%zd %ld %d %s\n", n, m.mtype, command, arg.c_str());
    fflush(f);
  }
  fclose(f);
  return 0;
}
