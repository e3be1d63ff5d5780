// Test support: a program of the build run as a tracked child of the tree,
// its standard output and standard error captured.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/tree.h"

namespace taltest {

struct ToolRun {
  bool ended = false;  // the program ended within the time allowed
  int status = 0;      // wait status when it ended
  std::string out, err;
  // Exit code, or -1 when the program did not end by exit().
  int code() const;
};

// Runs build_bin_dir() + program (or program itself when it is an absolute
// path) with the arguments (argv[0] is the full path) and collects both streams until it ends or timeoutMs has passed (a
// program still running then is killed).  prepare, when given, runs in the
// child just before the exec.
ToolRun tool_run(Tree *tree, const std::string &program, const std::vector<std::string> &args,
                 int timeoutMs = kEventBoundMs, const std::function<void()> &prepare = {});

// Starts a program whose standard output is a pipe; *outFd is its read end
// (the caller closes it).  Standard error goes to the same pipe when
// withStderr is set, otherwise it is left as it is.  prepare, when given,
// runs in the child just before the exec.
pid_t tool_start(Tree *tree, const std::string &program, const std::vector<std::string> &args, int *outFd,
                 bool withStderr = false, const std::function<void()> &prepare = {});

// Reads from fd into *text until it contains want or timeoutMs has passed;
// true when it does.
bool read_until(int fd, const std::string &want, int timeoutMs, std::string *text);

} // namespace taltest
