// Test support of the script tests: IPC namespaces that a test alone holds
// (a child of the test in a namespace of its own, which lasts as long as
// it), commands run in them, and the tree's IPC objects counted there.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "taltest/bounds.h"
#include "taltest/tree.h"

namespace systest {

// A child of the test, alone in an IPC namespace of its own until it is
// killed (a tracked child: killed at the tree's teardown at the latest);
// -1 where this machine refuses one.  *child is the child made, also when
// its namespace was refused (-1 when none was made).
inline pid_t ipc_namespace_holder(taltest::Tree *tree, pid_t *child) {
  *child = -1;
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = taltest::tree_fork(tree, [&] {
    close(ready[0]);
    const char ok = unshare(CLONE_NEWIPC) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) return 1;
    for (;;) pause();
  });
  close(ready[1]);
  char ok = 'n';
  pollfd p{ready[0], POLLIN, 0};
  const bool told = pid > 0 && poll(&p, 1, taltest::kEventBoundMs) == 1 && read(ready[0], &ok, 1) == 1;
  close(ready[0]);
  *child = pid;
  return told && ok == 'y' ? pid : -1;
}

// The IPC namespace of a process, as /proc names it ("ipc:[N]"), or "".
inline std::string ipc_namespace_of(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/ipc", ec).string();
}

// Run in a child (the prepare step of shell()): joins the IPC namespace of
// that process; with none (-1) it stays in its own.
inline std::function<void()> enter_ipc_namespace(pid_t holder) {
  return [holder] {
    if (holder <= 0) return;
    const int fd = open(("/proc/" + std::to_string(holder) + "/ns/ipc").c_str(), O_RDONLY);
    if (fd < 0 || setns(fd, CLONE_NEWIPC) != 0) _exit(126);
    close(fd);
  };
}

// The tree's segments and semaphore sets in the IPC namespace of that
// process (none: this one's), counted by a child that joins it; -1 when
// they cannot be counted.
inline int ipc_objects_in(taltest::Tree *tree, pid_t holder) {
  if (holder <= 0) return taltest::tree_ipc_objects(*tree);
  int counted[2];
  if (pipe(counted) != 0) return -1;
  const pid_t pid = taltest::tree_fork(tree, [&] {
    close(counted[0]);
    enter_ipc_namespace(holder)();
    const int n = taltest::tree_ipc_objects(*tree);
    return write(counted[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n) ? 0 : 1;
  });
  close(counted[1]);
  int n = -1;
  pollfd p{counted[0], POLLIN, 0};
  if (pid <= 0 || poll(&p, 1, taltest::kEventBoundMs) != 1 || read(counted[0], &n, sizeof n) != sizeof n) n = -1;
  close(counted[0]);
  if (pid > 0) taltest::wait_child(pid, taltest::kEventBoundMs, nullptr);
  return n;
}

// Ends a holder of ipc_namespace_holder: its namespace ends with it, and the
// objects left in it.
inline void end_ipc_namespace_holder(pid_t *child) {
  if (*child <= 0) return;
  kill(*child, SIGKILL);
  taltest::wait_child(*child, taltest::kEventBoundMs, nullptr);
  *child = -1;
}

} // namespace systest
