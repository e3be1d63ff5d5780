// tsvaultctl: one request to the time-series archive per run.
//   attach                      create the archive (starts TsVaultExec and TsVaultWatch, or
//                               starts again the one that died) and wait for its Mount
//   mount DIR | init DIR TITLE | record | stop
//                               init deletes every recording of DIR, the mounted
//                               directory, then writes TITLE (its first line) as its title
//   playback [speed=<x>] [repeat=<0|1>] [pause=<s>] [version=<n>]
//                               speed 0.1..2, pause 0..10 s, version 0..99
//   tag <play|delete|untag> <file name | all>
//   status | list | messages [<first sequence>] | save
// "-help" prints the usage on stdout with status 0.
// Exit status 0 when the request was carried out; 1 on a usage error or a
// bad value (the word and its rule are said before anything is asked), when
// no archive runs, or when the request was refused or failed (the reason,
// as posted to the archive's message ring, goes to stderr).  Requests that
// the engine carries out are waited for, up to 30 s.
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tal/timer.h"
#include "tal/timerec.h"
#include "tsvaultlib.h"
#include "zel8ts.h"

namespace {

// The usage text: on stdout with status 0 when asked for (-help), on stderr
// with status 1 after a bad command line.
int usage(bool asked = false) {
  fprintf(asked ? stdout : stderr,
          "usage: tsvaultctl attach | mount DIR | init DIR TITLE | record | stop |\n"
          "       playback [speed=<%g..%g>] [repeat=<0|1>] [pause=<0..10 s>] [version=<0..99>] |\n"
          "       tag <play|delete|untag> <name|all> | status | list | messages [<seq>] | save\n"
          "init DIR TITLE deletes every recording of DIR (the mounted directory; mount DIR first)\n"
          "and gives it TITLE, whose first line is the title shown.\n",
          TSV_SPEED_MIN, TSV_SPEED_MAX);
  return asked ? 0 : 1;
}

// Whether the command line names a verb with the arguments it takes;
// checked before the archive is looked for, so that a mistyped request gets
// the usage.  A word that is there but not one the verb takes (an unknown
// verb, a playback setting, a tag command, a word too many) is named first
// with what would be taken there, as the value refusals do.
bool well_formed(int argc, char **argv) {
  const char *verb = argv[1];
  auto refuse = [](const char *word, const char *rule) {
    fprintf(stderr, "tsvaultctl: %s: %s\n", word, rule);
    return false;
  };
  if (!strcmp(verb, "attach") || !strcmp(verb, "record") || !strcmp(verb, "stop") || !strcmp(verb, "status") ||
      !strcmp(verb, "list") || !strcmp(verb, "save")) {
    if (argc > 2) {
      char rule[64];
      snprintf(rule, sizeof rule, "%s takes no further word", verb);
      return refuse(argv[2], rule);
    }
    return true;
  }
  if (!strcmp(verb, "mount")) return argc == 3 || (argc > 3 && refuse(argv[3], "mount takes one directory"));
  if (!strcmp(verb, "init")) {
    if (argc < 4) {
      fprintf(stderr, "tsvaultctl: init takes the mounted directory and a title: tsvaultctl init DIR TITLE\n");
      return false;
    }
    return argc == 4 || refuse(argv[4], "init takes a directory and one title (quote a title with blanks)");
  }
  if (!strcmp(verb, "messages"))
    return argc <= 3 || refuse(argv[3], "messages takes at most one first sequence");
  if (!strcmp(verb, "tag")) {
    if (argc >= 3 && strcmp(argv[2], "play") && strcmp(argv[2], "delete") && strcmp(argv[2], "untag"))
      return refuse(argv[2], "the tag must be play, delete or untag");
    return argc == 4 || (argc > 4 && refuse(argv[4], "tag takes one file name or all"));
  }
  if (!strcmp(verb, "playback")) {
    for (int i = 2; i < argc; ++i)
      if (strncmp(argv[i], "speed=", 6) && strncmp(argv[i], "repeat=", 7) && strncmp(argv[i], "pause=", 6) &&
          strncmp(argv[i], "version=", 8))
        return refuse(argv[i], "a playback setting is speed=, repeat=, pause= or version= with its value");
    return true;
  }
  return refuse(verb, "not a request (attach, mount, init, record, stop, playback, tag, status, list, messages, save)");
}

// A number that fills the whole word (nothing after it, not empty); NaN and
// values beyond any range here count as none.
bool number_of(const char *text, double *out) {
  if (!*text) return false;
  char *end = nullptr;
  errno = 0;
  double v = strtod(text, &end);
  if (errno != 0 || *end != 0 || !(v == v) || v > 1e30 || v < -1e30) return false;
  *out = v;
  return true;
}
bool whole_number_of(const char *text, long *out) {
  if (!*text) return false;
  char *end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != 0) return false;
  *out = v;
  return true;
}

// The title as the engine shows it once it has read the title file back:
// its first line, at most 63 characters, each character that is not
// printable (a control character, or any byte above 126) a full stop.
void title_as_shown(const char *title, char out[64]) {
  size_t n = 0;
  for (; n < 63 && title[n] && title[n] != '\n'; ++n) {
    const auto c = static_cast<unsigned char>(title[n]);
    out[n] = c < 0x20 || c >= 0x7F ? '.' : static_cast<char>(c);
  }
  out[n] = 0;
}

// The playback settings as given (key=value words), each checked against
// its range before it is stored.
struct PlaySettings {
  bool hasSpeed = false, hasRepeat = false, hasPause = false, hasVersion = false;
  float speed = 1, pause = 0;
  int repeat = 0, version = 0;
};

// Checks the values of a request's words before the archive is looked
// for; a bad one is refused, naming the word and its rule (status 1).
// Fills *play for playback.
bool values_valid(int argc, char **argv, PlaySettings *play) {
  const char *verb = argv[1];
  auto refuse = [](const char *word, const char *rule) {
    fprintf(stderr, "tsvaultctl: %s: %s\n", word, rule);
    return false;
  };
  if (!strcmp(verb, "mount") || !strcmp(verb, "init")) {
    const char *dir = argv[2];
    if (!dir[0]) return refuse("<dir>", "the directory must not be empty");
    if (strlen(dir) > 80) return refuse(dir, "the directory path must have at most 80 characters");
    if (!strcmp(verb, "init")) {
      const char *title = argv[3];
      // An empty title is what an uninitialised directory shows; so does a
      // title whose first line is empty (only that line is kept).  Either
      // is refused before the directory is erased.
      if (!title[0]) return refuse("<title>", "the title must not be empty");
      char shown[64];
      title_as_shown(title, shown);
      if (!shown[0]) return refuse("<title>", "the title must not be empty (its first line is the title)");
      if (strlen(title) > 63) return refuse(title, "the title must have at most 63 characters");
    }
    return true;
  }
  if (!strcmp(verb, "messages") && argc == 3) {
    long seq = 0;
    if (!whole_number_of(argv[2], &seq) || seq < 1 || seq > 0xFFFFFFFFl)
      return refuse(argv[2], "the first sequence must be a whole number from 1 to 4294967295");
    return true;
  }
  if (!strcmp(verb, "tag") && strcmp(argv[3], "all") != 0 && strlen(argv[3]) > 67)
    return refuse(argv[3], "a file name has at most 67 characters");
  if (strcmp(verb, "playback") != 0) return true;
  for (int i = 2; i < argc; ++i) {
    const char *a = argv[i];
    double v = 0;
    long n = 0;
    if (!strncmp(a, "speed=", 6)) {
      if (!number_of(a + 6, &v) || v < TSV_SPEED_MIN || v > TSV_SPEED_MAX) {
        char rule[64];
        snprintf(rule, sizeof rule, "speed must be a number from %g to %g", TSV_SPEED_MIN, TSV_SPEED_MAX);
        return refuse(a, rule);
      }
      play->hasSpeed = true;
      play->speed = static_cast<float>(v);
    } else if (!strncmp(a, "repeat=", 7)) {
      if (strcmp(a + 7, "0") != 0 && strcmp(a + 7, "1") != 0) return refuse(a, "repeat must be 0 or 1");
      play->hasRepeat = true;
      play->repeat = a[7] - '0';
    } else if (!strncmp(a, "pause=", 6)) {
      if (!number_of(a + 6, &v) || v < 0 || v > 10)
        return refuse(a, "pause must be a number of seconds from 0 to 10");
      play->hasPause = true;
      play->pause = static_cast<float>(v);
    } else if (!strncmp(a, "version=", 8)) {
      if (!whole_number_of(a + 8, &n) || n < 0 || n > 99)
        return refuse(a, "version must be a whole number from 0 to 99");
      play->hasVersion = true;
      play->version = static_cast<int>(n);
    }
  }
  return true;
}

// The words of the codes: the requested action, the engine's state, and
// the directory flags ("none" when no bit is set).
const char *action_word(int code) {
  static const char *const names[6] = {"Stop", "Record", "Playback", "Init", "Mount", "Exit"};
  return code >= 0 && code < 6 ? names[code] : "unknown";
}
const char *state_word(uint32_t code) {
  static const char *const names[6] = {"idle", "recording", "playing back", "erasing", "scanning", "ended"};
  return code < 6 ? names[code] : "unknown";
}
void flag_words(uint32_t flags, char *out, size_t size) {
  static const struct {
    uint32_t bit;
    const char *word;
  } kFlags[] = {{TSV_DIR_MISSING, "missing"},        {TSV_DIR_BUSY, "busy"},
                {TSV_DIR_ROOTFS, "root file system"}, {TSV_DIR_NOT_OWNED, "not owned by the operator"},
                {TSV_DIR_CHANGING, "changing"},       {TSV_DIR_READONLY, "read-only"}};
  out[0] = 0;
  uint32_t known = 0;
  for (const auto &f : kFlags) {
    known |= f.bit;
    if (flags & f.bit) snprintf(out + strlen(out), size - strlen(out), "%s%s", out[0] ? ", " : "", f.word);
  }
  if (flags & ~known) snprintf(out + strlen(out), size - strlen(out), "%sunknown", out[0] ? ", " : "");
  if (!out[0]) snprintf(out, size, "none");
}

void print_status(TsVaultLibHandle *h) {
  TsVaultStatus s;
  TsVaultLibGetStatus(h, &s);
  s.sMessage[31] = 0;
  TsVaultDirInfo d;
  TsVaultLibGetDirInfo(h, &d);
  TsVaultInventoryHeader inv;
  TsVaultLibGetInventoryInfo(h, &inv);
  inv.sTitle[63] = 0;
  char flags[160];
  flag_words(d.iFlags, flags, sizeof flags);
  printf("action=%d (%s)\nstate=%u (%s)\nmessage=%s\ndirectory=%s\nflags=0x%X (%s)\ntitle=%s\nvalid=%d\n"
         "incomplete=%d\nforeign=%d\nentries=%d\ncapacity=%d\nkbytes=%d\nremainder=%d\n",
         s.iAction, action_word(s.iAction), s.iState, state_word(s.iState), s.sMessage, d.sDirectory, d.iFlags, flags,
         inv.sTitle, inv.lValid, inv.lIncomplete, inv.lForeign, inv.nEntries, inv.nCapacity, inv.iKBytes,
         inv.iRemBytes);
  for (int i = 0; i < TSV_SITES && inv.sSites[i][0]; ++i) printf("site=%.16s\n", inv.sSites[i]);
  for (int i = 0; i < TSV_TASKS && inv.sTasks[i][0]; ++i) printf("task=%.16s\n", inv.sTasks[i]);
  printf("speed=%g\nrepeat=%d\npause=%g\nversion=%d\n", TsVaultLibGetSpeed(h), TsVaultLibGetRepeat(h),
         TsVaultLibGetPause(h), TsVaultLibGetPlayVersion(h));
}

constexpr int kWaitMs = 30000;   // for the engine to take (and finish) a request
constexpr const char *kNothingTagged = "No files tagged for Play";   // the engine's words for it

// Prints the messages posted after sequence seq on stderr; returns how many.
int print_messages_since(TsVaultLibHandle *h, uint32_t seq) {
  int n = 0;
  for (uint32_t s = seq + 1, last = TsVaultLibLastMessageSeq(h); s != 0 && s <= last; ++s) {
    char *text = TsVaultLibGetMessage(h, s);
    if (text) {
      fprintf(stderr, "tsvaultctl: %s\n", text);
      ++n;
    }
    free(text);
  }
  return n;
}

// A request that failed: its reasons from the ring, or the given text.
int failed(TsVaultLibHandle *h, uint32_t seq, const char *otherwise) {
  if (print_messages_since(h, seq) == 0) fprintf(stderr, "tsvaultctl: %s\n", otherwise);
  return 1;
}

// Polls the status every 50 ms until done() holds (true) or kWaitMs passed.
template <typename Pred> bool wait_engine(TsVaultLibHandle *h, Pred done) {
  uint32_t start = GetTimeMs();
  for (;;) {
    TsVaultStatus s;
    TsVaultLibGetStatus(h, &s);
    if (done(s)) return true;
    if (ElapsedMsClamp(GetTimeMs() - start) > kWaitMs) return false;
    tal_microSleepLong(50000);
  }
}

const char *kNoEngine = "the archive engine did not take the request within 30 s (see TsVaultExec.log in TAVO_LOG)";

// Whether the live stream's selected writer is the archive.  The engine
// plays back only then and otherwise drops the request without a word.
// True when the stream cannot be read (nothing to say then).
bool archive_selected() {
  tal_status st = 0;
  zel8tsStream *stream = zel8tsAttach(&st, 0, TS_WRITER_READER);
  if (!stream) return true;
  const bool selected = iTsSelectedWriter(stream) == TS_WRITER_ARCHIVE;
  zel8tsDetach(stream);
  return selected;
}

// Record or Playback: taken once the engine runs it, refused when the action
// word is cleared.  A recording runs once its loop has started (its state
// message is set); a playback once it has played a pulse (the message is
// then a pulse's time).  A file the engine cannot play (bad pulse
// information or header) is posted and skipped: posted before any pulse
// played, it fails the request with that reason (a repeated playback of
// bad files would otherwise never show a pulse).
int run_action(TsVaultLibHandle *h, int action) {
  uint32_t seq = TsVaultLibLastMessageSeq(h);
  TsVaultLibRequestAction(h, action);
  if (TsVaultLibGetAction(h) != action) return failed(h, seq, "request refused");
  bool ended = false;
  bool done = wait_engine(h, [&](const TsVaultStatus &s) {
    if (s.iAction != action) return ended = true;
    const bool running = static_cast<int>(s.iState) == action && s.sMessage[0] != 0;
    if (action != TSV_PLAYBACK) return running;
    if (running && strncmp(s.sMessage, kNothingTagged, sizeof s.sMessage) != 0) return true;
    if (TsVaultLibLastMessageSeq(h) != seq) return ended = true;
    return false;
  });
  if (!done) return failed(h, seq, kNoEngine);
  if (!ended) return 0;
  int reasons = print_messages_since(h, seq);
  if (action == TSV_RECORD) {
    if (reasons == 0) fprintf(stderr, "tsvaultctl: the recording ended at once\n");
    return 1;
  }
  // Playback that played its files to the end ends on its own.
  return reasons > 0 ? 1 : 0;
}

// What a playback needs before it is asked for: files tagged for Play, and
// the archive as the stream's selected writer.  Without either the engine
// plays nothing (it waits for tags, or drops the request without a word).
int playback_possible(TsVaultLibHandle *h) {
  static TsVaultInventoryEntry tagged[1];
  if (TsVaultLibListPlayTagged(h, 1, tagged) <= 0) {
    fprintf(stderr, "tsvaultctl: nothing to play: %s (tsvaultctl tag play <name|all>)\n", kNothingTagged);
    return 1;
  }
  if (!archive_selected()) {
    fprintf(stderr, "tsvaultctl: nothing to play: the archive is not the selected writer of the time-series "
                    "stream (choose \"Local Playback\" in tsselect)\n");
    return 1;
  }
  return 0;
}

// Mount (also the second half of Init): done when the engine has scanned.
int wait_mounted(TsVaultLibHandle *h, uint32_t seq) {
  if (!wait_engine(h, [](const TsVaultStatus &s) {
        return s.iAction != TSV_MOUNT && s.iAction != TSV_INIT && s.iState != TSV_MOUNT && s.iState != TSV_INIT;
      }))
    return failed(h, seq, kNoEngine);
  TsVaultDirInfo d;
  TsVaultLibGetDirInfo(h, &d);
  if (d.iFlags & TSV_DIR_MISSING) return failed(h, seq, "the directory could not be mounted");
  return 0;
}

// Why a path cannot be mounted or initialised, in the engine's words; null
// when it is a directory (*st then holds its status).
const char *not_a_directory(const char *dir, struct stat *st, char *text, size_t size) {
  if (stat(dir, st) != 0) {
    if (errno == ENOENT) return "Directory does not exist!";
    snprintf(text, size, "stat() returned '%2.50s'", strerror(errno));
    return text;
  }
  return S_ISDIR(st->st_mode) ? nullptr : "Path is not a directory";
}

// A Mount makes its path the current directory before the engine looks at
// it, so a path that cannot be mounted would leave no archive mounted: such
// a request is refused here, with the engine's words, and the mounted
// archive stays.
int mount(TsVaultLibHandle *h, const char *dir) {
  struct stat st;
  char text[120];
  if (const char *reason = not_a_directory(dir, &st, text, sizeof text)) {
    TsVaultDirInfo d;
    TsVaultLibGetDirInfo(h, &d);
    fprintf(stderr, "tsvaultctl: %s (%s)\n", reason, dir);
    if (d.sDirectory[0] && !(d.iFlags & TSV_DIR_MISSING))
      fprintf(stderr, "tsvaultctl: still mounted: %s\n", d.sDirectory);
    return 1;
  }
  uint32_t seq = TsVaultLibLastMessageSeq(h);
  TsVaultLibMountDirectory(h, dir);
  if (TsVaultLibGetAction(h) != TSV_MOUNT) return failed(h, seq, "request refused");
  return wait_mounted(h, seq);
}

// Init works on the mounted directory only (it erases what the inventory
// shows); another directory is mounted first.  The directory is compared,
// not its spelling (a trailing slash, a "..", a link), and the request
// names it as it was mounted, which the archive compares it with.
int init(TsVaultLibHandle *h, const char *dir, const char *title) {
  TsVaultDirInfo d;
  TsVaultLibGetDirInfo(h, &d);
  d.sDirectory[80] = 0;
  struct stat given, mounted;
  char text[120];
  if (const char *reason = not_a_directory(dir, &given, text, sizeof text)) {
    fprintf(stderr, "tsvaultctl: %s (%s)\n", reason, dir);
    return 1;
  }
  if (!d.sDirectory[0] || stat(d.sDirectory, &mounted) != 0 ||
      given.st_dev != mounted.st_dev || given.st_ino != mounted.st_ino) {
    fprintf(stderr,
            "tsvaultctl: %s is not the mounted directory (%s): mount it first with\n"
            "  tsvaultctl mount %s\n",
            dir, d.sDirectory, dir);
    return 1;
  }
  uint32_t seq = TsVaultLibLastMessageSeq(h);
  TsVaultLibInitDirectory(h, d.sDirectory, title);
  if (TsVaultLibGetAction(h) != TSV_INIT) return failed(h, seq, "request refused");
  // The engine erases, writes the title and asks for a Mount; a refusal
  // clears the action instead.
  if (!wait_engine(h, [](const TsVaultStatus &s) { return s.iAction != TSV_INIT; }))
    return failed(h, seq, kNoEngine);
  if (wait_mounted(h, seq) != 0) return 1;
  TsVaultInventoryHeader inv;
  TsVaultLibGetInventoryInfo(h, &inv);
  char shown[64];
  title_as_shown(title, shown);
  if (!inv.sTitle[0] || strncmp(inv.sTitle, shown, 63) != 0) return failed(h, seq, "the directory was not initialised");
  return 0;
}

int stop(TsVaultLibHandle *h) {
  uint32_t seq = TsVaultLibLastMessageSeq(h);
  TsVaultLibRequestAction(h, TSV_STOP);
  if (!wait_engine(h, [](const TsVaultStatus &s) { return s.iState == TSV_STOP || s.iState == TSV_EXIT; }))
    return failed(h, seq, kNoEngine);
  return 0;
}

TsVaultFilter match_all() {
  TsVaultFilter f;
  memset(&f, 0, sizeof f);
  strcpy(f.sSite, "*");
  strcpy(f.sTask, "*");
  f.iYear = f.iMonth = f.iDay = -1;
  f.iFirstSec = 0xFFFFFFFFu;
  f.nMax = TSV_INVENTORY_MAX;
  return f;
}

void print_list(TsVaultLibHandle *h) {
  TsVaultFilter f = match_all();
  auto *out = static_cast<TsVaultInventoryEntry *>(calloc(TSV_INVENTORY_MAX, sizeof(TsVaultInventoryEntry)));
  if (!out) return;
  TsVaultInventoryHeader inv;
  TsVaultListTotals tot;
  int n = TsVaultLibFilterList(h, &inv, &f, &tot, out);
  for (int i = 0; i < n; ++i)
    printf("%u 0x%02X %.67s\n", out[i].iSize, out[i].iFlags, out[i].sName);
  free(out);
}

int tag(TsVaultLibHandle *h, const char *what, const char *name) {
  int command = !strcmp(what, "play") ? TSV_TAGCMD_PLAY : !strcmp(what, "delete") ? TSV_TAGCMD_DELETE
              : !strcmp(what, "untag") ? TSV_TAGCMD_UNTAG : -1;
  if (command < 0) return usage();
  uint32_t seq = TsVaultLibLastMessageSeq(h);
  if (!strcmp(name, "all")) {
    TsVaultFilter f = match_all();
    TsVaultLibFilterTag(h, &f, command);
  } else {
    TsVaultInventoryEntry key;
    memset(&key, 0, sizeof key);
    iInventoryEntryFromName(&key, name);
    TsVaultLibTagFiles(h, &key, command, 1);
  }
  // A refusal ("Inventory tag file not found") is posted by the call itself.
  return print_messages_since(h, seq) > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  if (argc < 2) return usage();
  const char *verb = argv[1];
  if (argc == 2 && (!strcmp(verb, "-help") || !strcmp(verb, "-h") || !strcmp(verb, "--help") || !strcmp(verb, "-?")))
    return usage(true);
  if (!well_formed(argc, argv)) return usage();
  PlaySettings play;
  if (!values_valid(argc, argv, &play)) return 1;
  TsVaultLibHandle h;
  TsVaultLibHandleInit(&h);
  tal_status st;
  uint32_t attachSeq = 0;
  if (!strcmp(verb, "attach")) {
    // Messages of this attach (a program started again, a refused Mount)
    // are shown; sequence numbers of a new ring start at 1.
    if (lTsVaultLibRunning() && tal_ok(TsVaultLibAttach(&h, TSV_ATTACH_STOP))) {
      attachSeq = TsVaultLibLastMessageSeq(&h);
      TsVaultLibDetach(&h);
    }
    st = TsVaultLibAttachGui(&h);
  } else {
    // A segment that killed programs left is not touched: the next attach
    // reads what it says.
    TsVaultLeftSegment left;
    TsVaultLibLookLeft(&left);
    if (!left.lHeld) {
      if (left.lDeadRecording)
        fprintf(stderr, "tsvaultctl: the archive is not running (%s; tsvaultctl attach starts it)\n",
                TSV_DEAD_RECORDING_STATE);
      else
        fprintf(stderr, "tsvaultctl: the archive is not running\n");
      return 1;
    }
    st = TsVaultLibAttach(&h, TSV_ATTACH_GUI);
  }
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    return 1;
  }
  int rc = 0;
  if (!strcmp(verb, "attach")) {
    // The attach asked for a Mount of the current directory: done when the
    // engine has scanned it, so that the next request finds it in place.
    // A directory that cannot be mounted is said, but the archive runs.
    if (TsVaultLibGetAction(&h) == TSV_MOUNT &&
        !wait_engine(&h, [](const TsVaultStatus &s) { return s.iAction != TSV_MOUNT && s.iState != TSV_MOUNT; }))
      rc = failed(&h, attachSeq, kNoEngine);
    else
      print_messages_since(&h, attachSeq);
    if (rc == 0) {
      TsVaultDirInfo d;
      TsVaultLibGetDirInfo(&h, &d);
      printf("tsvaultctl: the archive runs (TsVaultExec and TsVaultWatch), directory %.80s\n",
             d.sDirectory[0] ? d.sDirectory : "(none mounted)");
    }
  } else if (!strcmp(verb, "mount") && argc == 3) {
    rc = mount(&h, argv[2]);
  } else if (!strcmp(verb, "init") && argc == 4) {
    rc = init(&h, argv[2], argv[3]);
  } else if (!strcmp(verb, "record")) {
    rc = run_action(&h, TSV_RECORD);
  } else if (!strcmp(verb, "stop")) {
    rc = stop(&h);
  } else if (!strcmp(verb, "playback")) {
    if (play.hasSpeed) TsVaultLibSetSpeed(&h, play.speed);
    if (play.hasRepeat) TsVaultLibSetRepeat(&h, play.repeat);
    if (play.hasPause) TsVaultLibSetPause(&h, play.pause);
    if (play.hasVersion) TsVaultLibSetPlayVersion(&h, play.version);
    rc = playback_possible(&h);
    if (rc == 0) rc = run_action(&h, TSV_PLAYBACK);
  } else if (!strcmp(verb, "tag") && argc == 4) {
    rc = tag(&h, argv[2], argv[3]);
  } else if (!strcmp(verb, "status")) {
    print_status(&h);
  } else if (!strcmp(verb, "list")) {
    print_list(&h);
  } else if (!strcmp(verb, "messages")) {
    uint32_t last = TsVaultLibLastMessageSeq(&h);
    uint32_t first = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 1;   // checked above
    if (last >= TSV_MESSAGES && first < last - TSV_MESSAGES + 1) first = last - TSV_MESSAGES + 1;
    for (uint32_t s = first; s <= last && s != 0; ++s) {
      char *text = TsVaultLibGetMessage(&h, s);
      if (text) printf("%u %s\n", s, text);
      free(text);
    }
  } else if (!strcmp(verb, "save")) {
    st = TsVaultLibSaveSetup(&h);
    if (!tal_ok(st)) {
      tal_report_status_short(st);
      rc = 1;
    }
  } else {
    rc = usage();
  }
  TsVaultLibDetach(&h);
  return rc;
}
