// Xvfb displays, hook-driven GUI programs and fakes of outside programs for tests.
#include "taltest/gui.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace taltest {

// Runs GUI programs on private Xvfb displays and drives them through a FIFO: a command goes in as
// one line, and its answer is the next new line of a reply file. GuiApp counts the lines already
// taken, so commands must be sent one at a time, after the start has used up the first answer.
// GuiTest makes the tree, then the display, and takes them down in reverse once the programs are
// stopped. Outside programs are replaced by links to one fake binary, set up by files beside each
// link and checked through the files read back from there.
std::string file_text(const std::string &path);

namespace {

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Whether a server listens on the Unix socket at path: the file appears when
// the server binds it, a moment before it listens, and a client that
// connects in between is refused ("Can't open display").
bool accepts(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  const bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Ends a child of this process: SIGTERM, SIGKILL after the event bound, then reaped.  A
// number is signalled only while it is an unreaped child of ours (waitpid
// says it still runs): once reaped, it may belong to any process.
void stop_pid(pid_t *pid) {
  // The caller's copy is cleared first, so a second stop does nothing. Zero and negative numbers
  // must not reach kill(), where they mean a process group or every process.
  pid_t p = *pid;
  *pid = -1;
  if (p <= 0) return;
  int status = 0;
  if (waitpid(p, &status, WNOHANG) != 0) return;  // ended (reaped now) or not ours
  kill(p, SIGTERM);
  if (wait_child(p, kEventBoundMs, &status)) return;
  // The child may have ended just after the wait gave up, so it is checked once more before
  // SIGKILL.
  if (waitpid(p, &status, WNOHANG) != 0) return;
  kill(p, SIGKILL);
  while (waitpid(p, &status, 0) == -1 && errno == EINTR) {
  }
}

// The lock file holds the server's pid as text, and atol skips the blanks in front of it. A
// missing or empty file gives -1, which no forked child can equal.
pid_t lock_owner(const std::string &lock) {
  std::string text = file_text(lock);
  return text.empty() ? -1 : static_cast<pid_t>(atol(text.c_str()));
}

// Counts finished lines only: a reply still being written has no newline yet and is not taken half
// done.
size_t count_lines(const std::string &s) {
  size_t n = 0;
  for (char c : s)
    if (c == '\n') ++n;
  return n;
}

// k counts from 0: for "a\nb\n", 1 gives "b" and 2 gives an empty string.
std::string nth_line(const std::string &s, size_t k) {
  std::istringstream in(s);
  std::string line;
  for (size_t i = 0; std::getline(in, line); ++i)
    if (i == k) return line;
  return "";
}

}  // namespace

// The condition is tested before the clock, so even a timeout of 0 tests it once.
bool wait_until(const std::function<bool()> &cond, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A file that cannot be opened reads as empty, which lets callers poll for one that does not exist
// yet.
std::string file_text(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool xvfb_start(Xvfb *x, int depth, std::string *error, int width, int height) {
  x->number = -1;
  x->pid = -1;
  // Starting from the pid keeps parallel tests mostly apart. Pid 1234 gives base 54, so 54, 61, 68
  // and so on are tried, wrapping within 20 to 619. As 7 and 600 share no factor, the 200 tries
  // are 200 different numbers.
  int base = 20 + static_cast<int>(getpid() % 400);
  for (int k = 0; k < 200; ++k) {
    int n = 20 + (base - 20 + k * 7) % 600;
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    // This only skips numbers visibly in use; two tests can still pass it together, and the lock
    // owner decides below.
    if (exists(lock) || exists(sock)) continue;
    std::string disp = ":" + std::to_string(n);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal only covers a parent that dies after prctl. One that died before it shows
      // as a changed parent pid, and the child leaves by itself.
      if (getppid() != parent) _exit(1);
      int nul = open("/dev/null", O_RDWR);
      dup2(nul, 0);
      dup2(nul, 1);
      dup2(nul, 2);
      // -noreset: a server resets when its last client goes, and drops every
      // connection it accepted but had not set up yet; a program started the
      // moment the one before it ended (one test starting a program after
      // another, a loaded machine where the server saw both at once) was
      // refused ("Can't open display").
      execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char *>(nullptr));
      // Reached only when exec failed. The wait below then sees a dead child, and _exit keeps the
      // parent's copied stdio buffers from being flushed twice.
      _exit(127);
    }
    bool died = false;
    bool up = wait_until(
        [&]() {
          int st;
          // A match here also reaps the child, so its pid must not be signalled afterwards; died
          // records that.
          if (waitpid(pid, &st, WNOHANG) == pid) {
            died = true;
            return true;
          }
          // Ours only when the lock file names our server: another test
          // may have taken the same number a moment earlier.  Up once it
          // takes connections.
          return lock_owner(lock) == pid && accepts(sock);
        },
        kStartBoundMs);
    if (up && !died) {
      x->number = n;
      x->pid = pid;
      return true;
    }
    // A server still running but not ready in time is stopped before the next number is tried.
    if (!died) {
      pid_t p = pid;
      stop_pid(&p);
    }
  }
  if (error) *error = "no Xvfb display could be started";
  return false;
}

void xvfb_stop(Xvfb *x) {
  stop_pid(&x->pid);
  x->number = -1;
}

bool gui_app_start(Tree *t, const Xvfb &x, GuiApp *app, const std::string &program,
                   const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                   int timeoutMs) {
  // Each start gets file names of its own, so replies left by an earlier program are never counted
  // for this one.
  static int serial = 0;
  std::string stem = t->root + "/hook" + std::to_string(++serial);
  app->pid = -1;
  app->fifo = stem + ".fifo";
  app->replyFile = stem + ".reply";
  app->outFile = stem + ".out";
  unlink(app->fifo.c_str());
  if (mkfifo(app->fifo.c_str(), 0600) != 0) return false;
  // Opening read-write does not block on Linux while the FIFO has no other end. It also keeps a
  // reader and a writer present, so a write raises no SIGPIPE and the program sees no end of file
  // between commands.
  app->fifoFd = open(app->fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (app->fifoFd < 0) return false;
  app->repliesSeen = 0;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    setenv("DISPLAY", x.name().c_str(), 1);
    setenv("TAVO_TEST_HOOK", app->fifo.c_str(), 1);
    setenv("TAVO_TEST_REPLY", app->replyFile.c_str(), 1);
    // Set last, so the caller's entries can override the display and hook variables.
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    int out = open(app->outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char *> av;
    for (auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    // execv searches no PATH, so program has to be a path.
    execv(av[0], av.data());
    _exit(127);
  }
  app->pid = pid;
  // Recorded before the probe, so teardown ends the program even if it never answers.
  t->children.push_back(pid);
  // The program answers once its hook is installed and the main loop runs.
  std::string probe = "dump .\n";
  if (write(app->fifoFd, probe.data(), probe.size()) != static_cast<ssize_t>(probe.size())) return false;
  bool died = false;
  bool answered = wait_until(
      [&]() {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
          died = true;
          return true;
        }
        return count_lines(file_text(app->replyFile)) > 0;
      },
      timeoutMs);
  if (died) {
    app->pid = -1;
    return false;
  }
  app->repliesSeen = 1;
  return answered;
}

// Waits for the message box, reads its text, presses OK and waits until it is gone. An empty
// result can mean that no box came. The time limit is checked between commands, each of which has
// its own timeout.
std::string gui_message_told(GuiApp *app, int timeoutMs) {
  if (!wait_until([&] { return dump_field(gui_send(app, "dump *uxmsgbox"), "managed") == "1"; }, timeoutMs)) return "";
  std::string text = dump_field(gui_send(app, "dump *uxmsgbox.Message"), "label");
  gui_send(app, "activate *uxmsgbox.OK");
  wait_until([&] { return dump_field(gui_send(app, "dump *uxmsgbox"), "managed") == "0"; }, timeoutMs);
  return text;
}

std::string gui_send(GuiApp *app, const std::string &command, int timeoutMs) {
  std::string line = command + "\n";
  if (write(app->fifoFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "timeout";
  std::string reply = "timeout";
  wait_until(
      [&]() {
        std::string text = file_text(app->replyFile);
        if (count_lines(text) > app->repliesSeen) {
          reply = nth_line(text, app->repliesSeen);
          ++app->repliesSeen;
          return true;
        }
        return false;
      },
      timeoutMs);
  return reply;
}

void gui_app_stop(GuiApp *app) {
  stop_pid(&app->pid);
  if (app->fifoFd >= 0) close(app->fifoFd);
  app->fifoFd = -1;
}

std::string gui_app_output(const GuiApp &app) { return file_text(app.outFile); }

std::string dump_field(const std::string &reply, const std::string &name) {
  // The leading space keeps a name from matching the end of a longer one, so a field at the very
  // start of the reply is not found.
  std::string key = " " + name + "=";
  size_t i = reply.find(key);
  if (i == std::string::npos) return "";
  i += key.size();
  // Label and text may contain spaces and run to an unescaped bar; other fields end at a space.
  // From "box managed=1 label=a\|b c|", managed gives "1" and label gives "a|b c".
  bool piped = name == "label" || name == "text";
  std::string out;
  for (size_t j = i; j < reply.size(); ++j) {
    char c = reply[j];
    if (piped) {
      if (c == '\\' && j + 1 < reply.size()) {
        char e = reply[++j];
        out += e == 'n' ? '\n' : e;
        continue;
      }
      if (c == '|') break;
    } else if (c == ' ') {
      break;
    }
    out += c;
  }
  return out;
}

bool fake_install(const std::string &binDir, const std::string &name, const std::string &output, bool readStdin) {
  std::string path = binDir + name;
  // symlink fails on an existing name, so an earlier fake is removed first. The name is appended
  // directly, so binDir must end with a slash.
  unlink(path.c_str());
  if (symlink((std::string(build_bin_dir()) + "talfake").c_str(), path.c_str()) != 0) return false;
  if (!output.empty()) {
    std::ofstream(binDir + name + ".output") << output;
  }
  if (readStdin) std::ofstream(binDir + name + ".read") << "";
  return true;
}

std::string fake_log(const std::string &binDir, const std::string &name) { return file_text(binDir + name + ".log"); }
std::string fake_stdin(const std::string &binDir, const std::string &name) {
  return file_text(binDir + name + ".stdin");
}

void GuiTest::SetUp() {
  TreeTest::SetUp();
  // A fatal assertion in the base SetUp only leaves that function, so its failure has to be
  // checked here.
  if (HasFatalFailure()) return;
  binDir = tree.root + "/bin/";
  home = tree.root + "/home";
  mkdir(binDir.c_str(), 0755);
  mkdir(home.c_str(), 0755);
  // Must follow the base SetUp, which points TAVO_BIN at the build's programs.
  setenv("TAVO_BIN", binDir.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  std::string err;
  ASSERT_TRUE(xvfb_start(&xvfb, depth(), &err)) << err;
  setenv("DISPLAY", xvfb.name().c_str(), 1);
}

void GuiTest::TearDown() {
  // By the pids recorded at start: the tests' GuiApp records may be gone.
  for (pid_t &pid : appPids) stop_pid(&pid);
  appPids.clear();
  xvfb_stop(&xvfb);
  TreeTest::TearDown();
}

bool GuiTest::start_app(GuiApp *app, const std::string &program, const std::vector<std::string> &args,
                        const std::map<std::string, std::string> &env) {
  return start_app_on(xvfb, app, program, args, env);
}

bool GuiTest::start_app_on(const Xvfb &display, GuiApp *app, const std::string &program,
                           const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
  bool ok = gui_app_start(&tree, display, app, program, args, env);
  // Recorded even when the start failed, since a program that never answered may still be running.
  if (app->pid > 0) appPids.push_back(app->pid);
  return ok;
}

std::string shot_pixel(GuiApp *app, const std::string &path, const std::string &png, int x, int y) {
  // Removes an earlier picture, so that a failed shot cannot be read as a fresh one.
  unlink(png.c_str());
  if (gui_send(app, "shot " + path + " " + png) != "ok") return "";
  const std::string q = "'" + png + "'";
  // One negative coordinate is enough to select the centre for both: a 101 by 50 picture gives
  // 50,25.
  if (x < 0 || y < 0) {
    int w = 0, h = 0;
    if (sscanf(run_text("/usr/bin/identify -format '%w %h' " + q + " 2>/dev/null").c_str(), "%d %d", &w, &h) != 2)
      return "";
    x = w / 2;
    y = h / 2;
  }
  std::string hex = run_text("/usr/bin/convert " + q + " -format '%[hex:p{" + std::to_string(x) + "," +
                             std::to_string(y) + "}]' info: 2>/dev/null");
  // Keeps the first six hex digits, dropping an alpha part that may follow; shorter output counts
  // as failure.
  return hex.size() >= 6 ? hex.substr(0, 6) : "";
}

bool wait_pixel(GuiApp *app, const std::string &path, const std::string &png, const std::string &want, int x, int y,
                std::string *seen, int timeoutMs) {
  std::string last;
  bool ok = wait_until([&] { return (last = shot_pixel(app, path, png, x, y)) == want; }, timeoutMs);
  // The last colour is handed back on a timeout too, so the test can report what it saw.
  if (seen) *seen = last;
  return ok;
}

// The shell runs the command, and its exit status is dropped: a failure shows only as missing
// output.
std::string run_text(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

} // namespace taltest
