// Test support of the script tests: the processes of a tree (found by the
// tree's TAVO_KEYS in their environment), their names, and a program of the
// tree held with SIGSTOP so that a signal can be seen pending at it.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "radar_fixture.h"
#include "taltest/bounds.h"

namespace systest {

// A directory as the file system resolves it (symbolic links, "." and
// "..", doubled and trailing slashes), the part that does not exist as
// spelled; "" for a relative path.
inline std::string resolved_dir(std::string path) {
  if (path.empty() || path[0] != '/') return "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::error_code ec;
  std::string r = std::filesystem::weakly_canonical(path, ec).lexically_normal().string();
  if (ec) r = std::filesystem::path(path).lexically_normal().string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// Live processes (zombies aside) whose environment carries this tree's
// TAVO_KEYS, however its path is spelled there: the processors, their
// compute processes and the antenna daemons the antenna library forked,
// whoever their parent is now (clients run with the tree's environment too).
inline std::vector<pid_t> tree_processes(const taltest::Tree &t) {
  std::vector<pid_t> found;
  const std::string mark = "TAVO_KEYS=", keys = resolved_dir(t.keys);
  DIR *d = opendir("/proc");
  if (!d) return found;
  while (dirent *e = readdir(d)) {
    char *end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    if (pid <= 1 || *end || pid == getpid() || !systest::alive(static_cast<pid_t>(pid))) continue;
    const std::string env = read_file("/proc/" + std::string(e->d_name) + "/environ");
    for (size_t at = 0; at < env.size();) {
      size_t zero = env.find('\0', at);
      if (zero == std::string::npos) zero = env.size();
      if (env.compare(at, mark.size(), mark) == 0) {
        const std::string value = env.substr(at + mark.size(), zero - at - mark.size());
        if (value == t.keys || resolved_dir(value) == keys) found.push_back(static_cast<pid_t>(pid));
        break;
      }
      at = zero + 1;
    }
  }
  closedir(d);
  return found;
}

inline std::string describe(const std::vector<pid_t> &pids) {
  std::string text;
  for (pid_t pid : pids) {
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    text += (text.empty() ? "" : ", ") + comm + " (pid " + std::to_string(pid) + ")";
  }
  return text;
}

// A program of the tree (named in its pid file, with the tree's TAVO_KEYS)
// held with SIGSTOP through a pidfd, so that a signal can be seen pending
// before it runs on; let go again however the test ends.
class HeldProgram {
public:
  void hold(const taltest::Tree &t, const char *name) {
    const pid_t pid = wait_pid_noted(t.root + "/pid/" + name, taltest::kEventBoundMs);
    ASSERT_GT(pid, 0) << name << " has no pid file";
    fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(fd_, 0) << strerror(errno);
    const std::vector<pid_t> ours = tree_processes(t);
    ASSERT_NE(std::find(ours.begin(), ours.end(), pid), ours.end()) << pid << " is none of the tree's";
    ASSERT_EQ(read_file("/proc/" + std::to_string(pid) + "/comm"), std::string(name) + "\n");
    ASSERT_EQ(syscall(SYS_pidfd_send_signal, fd_, SIGSTOP, nullptr, 0), 0) << strerror(errno);
    pid_ = pid;
    ASSERT_TRUE(wait_for([&] { return state() == 'T'; }, taltest::kEventBoundMs)) << state();
  }
  // Whether `sig` waits for the held program (sent to it or its process).
  bool pending(int sig) const {
    const std::string status = read_file("/proc/" + std::to_string(pid_) + "/status");
    for (const char *field : {"\nSigPnd:", "\nShdPnd:"}) {
      const size_t at = status.find(field);
      if (at != std::string::npos && (strtoull(status.c_str() + at + strlen(field), nullptr, 16) >> (sig - 1)) & 1)
        return true;
    }
    return false;
  }
  void release() {
    if (fd_ >= 0) syscall(SYS_pidfd_send_signal, fd_, SIGCONT, nullptr, 0);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  ~HeldProgram() { release(); }

private:
  char state() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
  }
  int fd_ = -1;
  pid_t pid_ = -1;
};

} // namespace systest
