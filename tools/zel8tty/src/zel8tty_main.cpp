// zel8tty: the host side of the signal processor's terminal.
//
//   zel8tty                       interactive: the local terminal in raw mode,
//                                 every key sent as a TTYOP keystroke, the
//                                 processor's TTY bytes printed; Ctrl-] quits
//   zel8tty [steps...]            scripted: the steps in order, transcript on
//                                 standard output (steps that end with the
//                                 set-up menus open say so on standard error)
//     -k TEXT                     type TEXT (escapes: \e \r \n \t \a \b \\ \xHH)
//     -w TEXT                     wait until the output since the last wait
//                                 holds TEXT (exit 3 after the time-out, having
//                                 left the set-up menus when the script
//                                 entered them)
//     -op N                       send TTYOP sub-operation N (1 plot words on,
//                                 2 plot words off)
//     -q MS                       wait until the output has been quiet for MS
//     -wt N, -wf N                plot mode: wait until N plot traces, or N
//                                 frame starts, have been read in all (exit 3
//                                 after the time-out); a plot sends frame
//                                 starts only as it begins (2 under -plot)
//                                 and when a key changes its view, then
//                                 traces while it runs
//                                 (what comes meanwhile still counts for the
//                                 next wait)
//     -script FILE                steps from a file, one a line:
//                                 "keys TEXT", "wait TEXT", "op N", "quiet MS",
//                                 "traces N", "frames N"
//                                 ("#" begins a comment line)
//     -timeout MS                 time-out of each wait (default 10000)
//   -plot DIR                     plot mode: sends TTYOP sub-operation 1 (plot
//                                 words on) before the steps and 2 after them,
//                                 reads the processor's words (skipping those
//                                 before the first frame: they were sent
//                                 before the words were switched on), and
//                                 writes the decoded plot words to
//                                 DIR/plotwords.txt and
//                                 each completed picture to DIR/picture-NNN.svg
//                                 (titled with the plot the TTY text named;
//                                 a picture waits up to half the time-out,
//                                 at most 10 s, for that name)
//   -words DIR                    the same reader and files without sending
//                                 the sub-operations
//
// A processor that does not run (the FIFO's nodes absent, or nobody holding
// its side of the word FIFO open) is named with how to start it, status 1:
// at the start, and as soon as it goes away while a wait or the terminal
// waits for it.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zel8tty.h"

namespace {

struct scriptStep {
  char kind;          // 'k' keys, 'w' wait, 'o' op, 'q' quiet, 't' traces, 'f' frames
  std::string text;   // keys or text to wait for (unescaped)
  int number = 0;
};

// The usage text: on standard output with status 0 when asked for (-help),
// on standard error with status 1 after a bad or missing argument.
int usage(FILE *out = stderr) {
  fprintf(out,
          "usage: zel8tty [-timeout ms] [-plot dir | -words dir] [-k keys | -w text | -op n | -q ms | -script file]...\n"
          "       (no steps: interactive, Ctrl-] quits)\n"
          "steps, run in order (the processor's output is copied to standard output):\n"
          "  -k keys        type keys (escapes: \\e ESC, \\r, \\n, \\t, \\a, \\b, \\\\, \\xHH)\n"
          "  -w text        wait until the output since the last -w holds text (escapes as for -k);\n"
          "                 after -timeout ms: exit status 3 (the set-up menus are left first)\n"
          "  -q ms          wait until no output has come for ms (at most -timeout ms); what\n"
          "                 comes meanwhile still counts for the next -w\n"
          "  -op n          send TTYOP sub-operation n (1 plot words on, 2 plot words off)\n"
          "  -wt n, -wf n   (with -plot or -words) wait until n plot traces, or n frame starts,\n"
          "                 have been read in all; after -timeout ms: exit status 3.  A plot sends\n"
          "                 frame starts only as it begins (2 under -plot: its own and the one\n"
          "                 of the plot words switched on) and when a key changes what it shows,\n"
          "                 then traces while it runs: wait for a running plot (Pr, Pb, Ps) with -wt\n"
          "  -script file   steps from a file, one a line: keys TEXT, wait TEXT, quiet MS, op N,\n"
          "                 traces N, frames N\n"
          "options:\n"
          "  -timeout ms    time-out of each wait (default 10000)\n"
          "  -plot dir      plot words on before the steps and off after them (words before the\n"
          "                 first frame were sent before and are skipped); the decoded words\n"
          "                 go to dir/plotwords.txt, each picture to dir/picture-NNN.svg\n"
          "  -words dir     the same files, without switching the plot words\n"
          "e.g. zel8tty -k '\\e' -w 'ZEL8> ' -k 'Pa\\r' -q 1000 -w 'ZEL8> ' -k 'Q\\r' -w 'Exiting Setups'\n");
  return out == stdout ? 0 : 1;
}

bool parseNumber(const char *s, int lo, int hi, int *out) {
  char *end = nullptr;
  errno = 0;
  const long v = strtol(s, &end, 10);
  if (errno || !end || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool addStep(std::vector<scriptStep> *steps, char kind, const std::string &arg) {
  scriptStep st;
  st.kind = kind;
  if (kind == 'o') return parseNumber(arg.c_str(), 0, 7, &st.number) && (steps->push_back(st), true);
  if (kind == 'q') return parseNumber(arg.c_str(), 0, 600000, &st.number) && (steps->push_back(st), true);
  if (kind == 't' || kind == 'f') return parseNumber(arg.c_str(), 1, 1000000, &st.number) && (steps->push_back(st), true);
  if (!lTtyUnescape(arg, &st.text)) return false;
  if (kind == 'w' && st.text.empty()) return false;
  steps->push_back(st);
  return true;
}

bool readScript(const char *path, std::vector<scriptStep> *steps) {
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "zel8tty: %s: %s\n", path, strerror(errno));
    return false;
  }
  char line[1024];
  int lineNo = 0;
  bool ok = true;
  while (ok && fgets(line, sizeof line, f)) {
    lineNo++;
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (l.empty() || l[0] == '#') continue;
    const size_t sp = l.find(' ');
    const std::string verb = l.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : l.substr(sp + 1);
    char kind = verb == "keys" ? 'k' : verb == "wait" ? 'w' : verb == "op" ? 'o' : verb == "quiet" ? 'q' : verb == "traces" ? 't' : verb == "frames" ? 'f' : 0;
    if (!kind || !addStep(steps, kind, arg)) {
      fprintf(stderr, "zel8tty: %s:%d: bad step\n", path, lineNo);
      ok = false;
    }
  }
  fclose(f);
  return ok;
}

// Steps that end inside the set-up menus leave the processor there: it
// drops most host commands (a client's range mask and ray header among
// them) and gives no rays until they are left.  Said on standard error; the
// status stays the steps' own.  An "Exiting Setups..." still on its way (Q
// typed without a wait for it) is given a moment of quiet to arrive.
void noteMenusOpen(ttySession *s) {
  if (!lTtyMenusSeenOpen(s)) return;
  ttyWaitQuiet(s, 300, 2000);
  if (!lTtyMenusSeenOpen(s)) return;
  fflush(stdout);
  fprintf(stderr,
          "\nzel8tty: the steps ended with the processor's set-up menus open: until they are left it drops most host "
          "commands and gives no rays; leave them with Q and Enter (once more from inside a menu or plot) until they "
          "say \"Exiting Setups...\", e.g. zel8tty -k 'Q\\r' -w 'Exiting Setups'\n");
}

// A wait that failed: with the processor gone that is named (status 1);
// else it timed out: said on standard error, status 3.  A script that gives
// up does not leave the processor inside its menus, where the next ESC would
// bring no prompt.
int timedOut(ttySession *s, const std::string &what) {
  if (!lTtyProcessorRuns(s)) {
    fflush(stdout);
    fputc('\n', stderr);
    ttyNoProcessor(stderr, true);
    return 1;
  }
  fflush(stdout);
  fprintf(stderr, "\nzel8tty: timed out waiting for %s\n", what.c_str());
  if (lTtyMenusMayBeOpen(s)) {
    const bool left = lTtyLeaveMenus(s, 3000);
    fflush(stdout);
    if (left) fprintf(stderr, "zel8tty: left the set-up menus (Q)\n");
    else fprintf(stderr, "zel8tty: the set-up menus did not end on Q; leave them by hand (Q and Enter)\n");
  } else {
    noteMenusOpen(s);   // open, but not by this script's ESC: left as found
  }
  return 3;
}

int runScript(ttySession *s, const std::vector<scriptStep> &steps, int timeoutMs) {
  for (const scriptStep &st : steps) {
    switch (st.kind) {
      case 'k':
        if (!lTtySendKeys(s, st.text)) {
          fprintf(stderr, "zel8tty: cannot write a keystroke: %s\n", strerror(errno));
          return 1;
        }
        break;
      case 'o':
        if (!lTtySendOp(s, st.number, 0)) {
          fprintf(stderr, "zel8tty: cannot write the TTYOP word: %s\n", strerror(errno));
          return 1;
        }
        break;
      case 'q': ttyWaitQuiet(s, st.number, timeoutMs); break;
      case 't':
      case 'f':
        if (!lTtyWaitPlotWords(s, st.kind, st.number, timeoutMs))
          return timedOut(s, std::to_string(st.number) + (st.kind == 'f' ? " plot frames" : " plot traces") +
                                 (s->plot ? "" : " (no -plot or -words)"));
        break;
      case 'w':
        if (!lTtyWaitFor(s, st.text, timeoutMs)) return timedOut(s, "\"" + st.text + "\"");
        break;
      default: break;
    }
  }
  // Keys typed after the processor went away reached nobody.
  if (!lTtyProcessorRuns(s)) {
    fflush(stdout);
    fputc('\n', stderr);
    ttyNoProcessor(stderr, true);
    return 1;
  }
  noteMenusOpen(s);
  fflush(stdout);
  return 0;
}

// Interactive: raw local terminal, restored on every way out.
termios gSaved;
bool gRaw = false;

void restoreTerminal() {
  if (gRaw) tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
  gRaw = false;
}

void onSignal(int) {
  restoreTerminal();
  _exit(1);
}

int runInteractive(ttySession *s) {
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gSaved) == 0) {
    termios raw = gSaved;
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      gRaw = true;
      atexit(restoreTerminal);
      signal(SIGINT, onSignal);
      signal(SIGTERM, onSignal);
      signal(SIGHUP, onSignal);
    }
  }
  fputs("zel8tty: connected (ESC enters the set-up menus, Ctrl-] quits)\r\n", stderr);
  for (;;) {
    // The processor is looked at while no key comes: one that went away
    // takes no more keys.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 500);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      if (lTtyProcessorRuns(s)) continue;
      restoreTerminal();
      fputs("\r\n", stdout);
      fflush(stdout);
      ttyNoProcessor(stderr, true);
      return 1;
    }
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == 0x1D) break;
    if (!lTtySendOp(s, ZEL8TTY_OP_CHAR, c)) {
      restoreTerminal();
      fprintf(stderr, "zel8tty: cannot write a keystroke: %s\n", strerror(errno));
      return 1;
    }
  }
  restoreTerminal();
  fputs("\r\n", stdout);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<scriptStep> steps;
  int timeoutMs = 10000;
  std::string plotDir;
  bool plotOps = false;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "-help" || a == "-h" || a == "--help") return usage(stdout);
    if (i + 1 >= argc) return usage();
    const char *v = argv[++i];
    bool ok;
    if (a == "-k") ok = addStep(&steps, 'k', v);
    else if (a == "-w") ok = addStep(&steps, 'w', v);
    else if (a == "-op") ok = addStep(&steps, 'o', v);
    else if (a == "-q") ok = addStep(&steps, 'q', v);
    else if (a == "-wt") ok = addStep(&steps, 't', v);
    else if (a == "-wf") ok = addStep(&steps, 'f', v);
    else if (a == "-script") ok = readScript(v, &steps);
    else if (a == "-timeout") ok = parseNumber(v, 1, 600000, &timeoutMs);
    else if (a == "-plot" || a == "-words") {
      plotDir = v;
      plotOps = a == "-plot";
      ok = !plotDir.empty();
    }
    else ok = false;
    if (!ok) return usage();
  }
  ttySession session;
  // A picture waits for its plot's name at most half a wait's time-out, so
  // that a script waiting for words still sees them when no name comes, and
  // at most 10 s: the processor's plot waits meanwhile for room for its words.
  session.iTextWaitMs = timeoutMs / 2 < 10000 ? timeoutMs / 2 : 10000;
  if (!lTtySessionOpen(&session, stdout, stderr)) {
    ttySessionClose(&session);
    return 1;
  }
  // Nothing is typed to a processor that does not run.
  if (!lTtyProcessorRuns(&session)) {
    ttyNoProcessor(stderr, false);
    ttySessionClose(&session);
    return 1;
  }
  plotDecoder *plot = nullptr;
  if (!plotDir.empty()) {
    plot = new plotDecoder;
    plot->dir = plotDir;
    plot->lAwaitFrame = plotOps;
    const std::string dumpPath = plotDir + "/plotwords.txt";
    plot->dump = fopen(dumpPath.c_str(), "w");
    if (!plot->dump) {
      fprintf(stderr, "zel8tty: %s: %s\n", dumpPath.c_str(), strerror(errno));
      ttySessionClose(&session);
      delete plot;
      return 1;
    }
    if (!lTtyPlotReaderStart(&session, plot, stderr) ||
        (plotOps && !lTtySendOp(&session, ZEL8TTY_OP_PLOT_ON, 0))) {
      ttySessionClose(&session);
      fclose(plot->dump);
      delete plot;
      return 1;
    }
  }
  int code = steps.empty() ? runInteractive(&session) : runScript(&session, steps, timeoutMs);
  if (plot) {
    if (plotOps && !lTtySendOp(&session, ZEL8TTY_OP_PLOT_OFF, 0) && code == 0) code = 1;
    // The last words can trail the TTY bytes: read until the words pause.
    ttyPlotReaderStop(&session, 300, 5000);
    fprintf(stderr,
            "zel8tty: plot words: %d frames, %d traces, %d masks, %d ends, %d pictures, %d other words, "
            "%d sent before they were switched on\n",
            plot->nFrames, plot->nTraces, plot->nMasks, plot->nEnds, plot->nPictures, plot->nOther, plot->nSkipped);
    if (fclose(plot->dump) != 0 && code == 0) code = 1;
    delete plot;
  }
  ttySessionClose(&session);
  return code;
}
