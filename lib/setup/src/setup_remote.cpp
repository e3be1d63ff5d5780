// Setup files on other hosts: the outside program talrfopen below TAVO_BIN,
// started with an argument vector (no shell), its exit status kept.
//
// The program runs as a grandchild: an intermediate child waits for it and
// passes its wait status up a pipe, so a SIGCHLD handler of the program that
// reaps every child (the base library's does) cannot steal the status.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "tal/env.h"
#include "tal/process.h"
#include "tal/setup_file.h"
#include "tal/shmem.h"

namespace {

struct RemoteSlot {
  FILE *stream;
  pid_t pid;       // the intermediate child
  int statusFd;    // read end of the status pipe
};

constexpr int MAX_REMOTE = 16;
RemoteSlot g_slots[MAX_REMOTE];
std::mutex g_slotMutex;

// A plain host name: letters, digits, '.', '-' and '_', beginning with a
// letter or digit (so it is never taken for an option), at most 255 long.
bool plain_host(const char *host) {
  size_t n = strlen(host);
  if (n == 0 || n > 255) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(host[0])) return false;
  for (size_t i = 0; i < n; i++)
    if (!alnum(host[i]) && host[i] != '.' && host[i] != '-' && host[i] != '_') return false;
  return true;
}

// A set-uid process runs talrfopen only when it is a regular file that no one
// but its owner (root or the effective user) may change.
bool program_trusted(const char *path) {
  if (!tal_is_setuid()) return true;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Starts TAVO_BIN/talrfopen with args (null-terminated, after the program);
// reading: its standard output, else its standard input, is the stream.
FILE *start(const char *const *args, bool reading) {
  const char *bin = tal_env("TAVO_BIN");
  if (!bin) {
    tal_report_status(TAL_ENV_MISSING, 1, "TAVO_BIN");
    errno = ENOENT;
    return nullptr;
  }
  char prog[512];
  if (snprintf(prog, sizeof prog, "%stalrfopen", bin) >= static_cast<int>(sizeof prog)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  if (!program_trusted(prog)) {
    errno = EPERM;
    return nullptr;
  }
  const char *argv[8];
  int argc = 0;
  argv[argc++] = prog;
  for (int k = 0; args[k] && argc < 7; k++) argv[argc++] = args[k];
  argv[argc] = nullptr;

  int data[2], status[2];
  if (pipe2(data, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(status, O_CLOEXEC) != 0) {
    int e = errno;
    close(data[0]);
    close(data[1]);
    errno = e;
    return nullptr;
  }
  int childEnd = reading ? data[1] : data[0];
  int ourEnd = reading ? data[0] : data[1];
  int target = reading ? STDOUT_FILENO : STDIN_FILENO;

  pid_t pid = fork();
  if (pid == 0) {
    // Intermediate child: only async-signal-safe calls from here on.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, nullptr);
    pid_t g = fork();
    if (g == 0) {
      tal_default_signals();
      if (childEnd == target) fcntl(target, F_SETFD, 0);
      else dup2(childEnd, target);
      execv(prog, const_cast<char *const *>(argv));
      _exit(127);
    }
    // Keep only the status pipe: a pipe of another remote stream held here
    // would keep that stream's talrfopen from seeing its end of input.
    int keep = status[1];
    if (keep > 0) close_range(0, static_cast<unsigned>(keep) - 1, 0);
    close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
    int ws = 127 << 8;
    if (g > 0) {
      while (waitpid(g, &ws, 0) < 0 && errno == EINTR) {
      }
    }
    ssize_t w;
    do w = write(status[1], &ws, sizeof ws); while (w < 0 && errno == EINTR);
    _exit(0);
  }
  int e = errno;
  close(childEnd);
  close(status[1]);
  if (pid < 0) {
    close(ourEnd);
    close(status[0]);
    errno = e;
    return nullptr;
  }
  FILE *f = fdopen(ourEnd, reading ? "r" : "w");
  std::lock_guard<std::mutex> lock(g_slotMutex);
  int slot = -1;
  for (int k = 0; k < MAX_REMOTE && slot < 0; k++)
    if (!g_slots[k].stream) slot = k;
  if (!f || slot < 0) {
    // Without a stream or a slot the child is let go: closing its pipe ends it.
    if (f) fclose(f);
    else close(ourEnd);
    int ws;
    while (read(status[0], &ws, sizeof ws) < 0 && errno == EINTR) {
    }
    close(status[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = f ? EMFILE : ENOMEM;
    return nullptr;
  }
  g_slots[slot] = RemoteSlot{f, pid, status[0]};
  return f;
}

} // namespace

FILE *pRemoteFileOpen(const char *host, const char *path, const char *mode) {
  if (!host || !path || !mode || (strcmp(mode, "r") != 0 && strcmp(mode, "w") != 0)) {
    errno = EINVAL;
    return nullptr;
  }
  if (!plain_host(host)) {
    errno = EINVAL;
    return nullptr;
  }
  const char *args[] = {host, path, mode, nullptr};
  return start(args, mode[0] == 'r');
}

FILE *pRemoteCommand(const char *host, const char *command) {
  if (!host || !command || !plain_host(host)) {
    errno = EINVAL;
    return nullptr;
  }
  const char *args[] = {host, "-c", command, nullptr};
  return start(args, true);
}

int RemoteFileClose(FILE *stream) {
  RemoteSlot s{};
  {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    for (auto &k : g_slots) {
      if (k.stream && k.stream == stream) {
        s = k;
        k = RemoteSlot{};
        break;
      }
    }
  }
  if (!s.stream) return -1;
  fclose(stream);
  int ws = -1;
  ssize_t got;
  do got = read(s.statusFd, &ws, sizeof ws); while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof ws)) ws = -1;
  close(s.statusFd);
  while (waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ws;
}
