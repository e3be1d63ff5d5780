// Test support: programs of the build run with their output captured.
#include "taltest/toolrun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace taltest {

// Runs programs in a forked child with their output sent into pipes: tool_run collects both
// streams until the end or the timeout, while tool_start leaves the program running and hands over
// the read end, which read_until can search. Both go through tree_fork, so the tree tracks the
// child and tree_destroy can kill it. The exit code is -1 for a run that timed out or died by a
// signal.
int ToolRun::code() const { return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The pointers refer into path and args, so both must outlive the vector; execv needs the closing
// null.
static std::vector<char *> argv_of(const std::string &path, const std::vector<std::string> &args) {
  std::vector<char *> v{const_cast<char *>(path.c_str())};
  for (const std::string &a : args) v.push_back(const_cast<char *>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Clamped at 0 because poll takes a negative timeout as no limit; a remainder of 0.9 ms also
// counts as expired.
static int ms_left(std::chrono::steady_clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

ToolRun tool_run(Tree *tree, const std::string &program, const std::vector<std::string> &args, int timeoutMs,
                 const std::function<void()> &prepare) {
  ToolRun r;
  const std::string path = program[0] == '/' ? program : std::string(build_bin_dir()) + program;
  std::vector<char *> argv = argv_of(path, args);
  int out[2], err[2];
  if (pipe(out) != 0) return r;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  pid_t pid = tree_fork(tree, [&] {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    if (prepare) prepare();
    execv(argv[0], argv.data());
    return 127;
  });
  // While the parent held a write end, read would never report end of file.
  close(out[1]);
  close(err[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *dest[2] = {&r.out, &r.err};
  int open = pid > 0 ? 2 : 0;
  // The program has ended but a daemon it started may hold the pipes open:
  // what is in them then is all of its output.
  bool exited = false;
  while (open > 0) {
    int left = ms_left(end);
    if (left == 0) break;
    // Waits in slices of at most 50 ms, so that a quiet pipe leads to the waitpid check below:
    // 5000 ms left waits 50, 30 left waits 30.
    int n = poll(fds, 2, exited ? 0 : std::min(left, 50));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && exited)) break;
    if (n == 0) {
      exited = waitpid(pid, &r.status, WNOHANG) == pid;
      r.ended = exited;
      continue;
    }
    for (int k = 0; k < 2; k++) {
      if (fds[k].fd < 0 || !fds[k].revents) continue;
      char buf[4096];
      ssize_t got = read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        dest[k]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll skips a negative descriptor, so the other stream can go on alone.
        fds[k].fd = -1;
        open--;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (pid > 0 && !r.ended) {
    // Both pipes can close before the program ends; it gets the rest of the time.
    r.ended = wait_child(pid, ms_left(end), &r.status);
    if (!r.ended) {
      kill(pid, SIGKILL);
      // Reaps the killed child without its status, so ended stays false.
      wait_child(pid, kEventBoundMs, nullptr);
    }
  }
  return r;
}

pid_t tool_start(Tree *tree, const std::string &program, const std::vector<std::string> &args, int *outFd,
                 bool withStderr, const std::function<void()> &prepare) {
  const std::string path = std::string(build_bin_dir()) + program;
  std::vector<char *> argv = argv_of(path, args);
  int out[2];
  *outFd = -1;
  if (pipe(out) != 0) return -1;
  pid_t pid = tree_fork(tree, [&] {
    dup2(out[1], 1);
    if (withStderr) dup2(out[1], 2);
    close(out[0]), close(out[1]);
    if (prepare) prepare();
    execv(argv[0], argv.data());
    return 127;
  });
  close(out[1]);
  if (pid <= 0) {
    close(out[0]);
    return pid;
  }
  *outFd = out[0];
  return pid;
}

// Text already held counts, and searching all of it finds a match split over two reads, such as
// "rea" then "dy".
bool read_until(int fd, const std::string &want, int timeoutMs, std::string *text) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (text->find(want) == std::string::npos) {
    int left = ms_left(end);
    if (left == 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buf[4096];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    text->append(buf, static_cast<size_t>(got));
  }
  return true;
}

} // namespace taltest
