// ORDA connector panel model: four KX-44 cards in the roles ExtA, ExtB, ZEL8
// and KOR8 joined by the panel's 43 test paths.  Each card's drive state
// (output words, drive lines, phase pattern, field word, analog outputs) is
// published into the shared file "orda.state" on every write; the inputs of
// a card of the hookup are computed from it on every read.  Inputs that no
// path reaches read 0.  ZEL8 input 0.2 is a comparator on ExtB's analog
// output 0 (1 above the threshold voltage, 10 V full scale) and ZEL8's
// analog input reads 0.3 of ExtB's analog output 1.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orda_panel.h"
#include "vezsim/orda_panel_sim.h"

namespace {

constexpr uint32_t kMagic = 0x4144'524F;  // "ORDA"
enum { EXTA, EXTB, ZEL8, KOR8, ROLES };
enum : uint8_t { OUTW, FIELD1, LINE, PHASE, INW, STATUS };
enum : uint32_t { W_AOUT0 = 8, W_DIRECT = 11, W_OUT0 = 22, W_OUT1 = 23, W_TRIGGER = 27, W_ANALOG = 28, W_FIELDS = 42 };

struct end {
  uint8_t role, kind, word, bit;
};
struct path {
  end from, to;
};
// The panel's wiring: driver and receiver of every test path.
const path kPaths[43] = {
    {{KOR8, OUTW, 1, 0}, {ZEL8, INW, 0, 14}},  {{KOR8, OUTW, 1, 1}, {ZEL8, INW, 0, 12}},
    {{KOR8, OUTW, 1, 2}, {ZEL8, INW, 0, 18}},  {{KOR8, OUTW, 1, 3}, {ZEL8, INW, 0, 17}},
    {{KOR8, OUTW, 0, 0}, {ZEL8, INW, 0, 16}},  {{KOR8, OUTW, 0, 1}, {ZEL8, INW, 0, 15}},
    {{KOR8, OUTW, 0, 2}, {ZEL8, INW, 0, 13}},  {{KOR8, OUTW, 1, 4}, {EXTB, INW, 0, 14}},
    {{KOR8, OUTW, 0, 4}, {EXTB, INW, 0, 15}},  {{ZEL8, FIELD1, 0, 0}, {EXTB, INW, 0, 16}},
    {{ZEL8, FIELD1, 0, 1}, {EXTB, INW, 0, 17}}, {{ZEL8, FIELD1, 0, 2}, {EXTB, INW, 0, 18}},
    {{KOR8, OUTW, 0, 3}, {EXTB, INW, 0, 13}},  {{EXTB, LINE, 0, 4}, {EXTB, STATUS, 0, 7}},
    {{EXTB, LINE, 0, 5}, {EXTB, STATUS, 0, 6}}, {{EXTA, LINE, 0, 4}, {EXTA, STATUS, 0, 7}},
    {{EXTA, LINE, 0, 5}, {EXTA, STATUS, 0, 6}}, {{KOR8, LINE, 0, 5}, {ZEL8, STATUS, 0, 7}},
    {{ZEL8, LINE, 0, 5}, {KOR8, STATUS, 0, 7}}, {{KOR8, LINE, 0, 4}, {ZEL8, STATUS, 0, 6}},
    {{ZEL8, LINE, 0, 4}, {KOR8, STATUS, 0, 6}}, {{KOR8, LINE, 0, 0}, {EXTB, INW, 0, 4}},
    {{KOR8, LINE, 0, 1}, {EXTB, INW, 0, 5}},   {{ZEL8, LINE, 0, 0}, {EXTA, INW, 0, 4}},
    {{ZEL8, LINE, 0, 1}, {EXTA, INW, 0, 5}},   {{ZEL8, LINE, 0, 2}, {EXTA, INW, 0, 6}},
    {{ZEL8, LINE, 0, 3}, {EXTA, INW, 0, 7}},   {{ZEL8, PHASE, 0, 4}, {KOR8, INW, 0, 18}},
    {{ZEL8, PHASE, 0, 3}, {KOR8, INW, 1, 18}}, {{ZEL8, PHASE, 0, 2}, {KOR8, INW, 1, 17}},
    {{ZEL8, PHASE, 0, 1}, {KOR8, INW, 0, 17}}, {{ZEL8, PHASE, 0, 6}, {ZEL8, INW, 0, 9}},
    {{ZEL8, PHASE, 0, 5}, {ZEL8, INW, 0, 11}}, {{ZEL8, PHASE, 0, 7}, {EXTA, INW, 0, 18}},
    {{KOR8, OUTW, 1, 6}, {ZEL8, INW, 0, 3}},   {{KOR8, OUTW, 0, 5}, {ZEL8, INW, 0, 10}},
    {{KOR8, OUTW, 0, 6}, {EXTA, INW, 0, 11}},  {{KOR8, OUTW, 1, 7}, {EXTA, INW, 0, 12}},
    {{KOR8, OUTW, 0, 7}, {EXTA, INW, 0, 13}},  {{KOR8, OUTW, 1, 8}, {EXTA, INW, 0, 14}},
    {{KOR8, OUTW, 0, 8}, {EXTA, INW, 0, 15}},  {{KOR8, OUTW, 1, 9}, {EXTA, INW, 0, 16}},
    {{KOR8, OUTW, 0, 9}, {EXTA, INW, 0, 17}},
};
// Quiet lines: inputs that nothing drives (a fault can pull one high).
const end kQuiet[16] = {
    {EXTB, INW, 0, 0}, {EXTB, INW, 0, 1}, {EXTB, INW, 0, 2}, {EXTB, INW, 0, 3}, {EXTB, INW, 1, 0}, {EXTB, INW, 1, 1},
    {EXTB, INW, 1, 2}, {EXTA, INW, 0, 0}, {EXTA, INW, 0, 1}, {EXTA, INW, 0, 2}, {EXTA, INW, 0, 3}, {EXTA, INW, 1, 0},
    {EXTA, INW, 1, 1}, {EXTA, INW, 1, 2}, {EXTA, INW, 1, 3}, {EXTA, INW, 1, 4},
};

// What one card drives, as last written.
struct ordaCard {
  uint32_t out[2], lines, trigger, fields;
  int32_t aout[2];
  uint32_t spare;
};
struct ordaState {
  uint32_t iMagic, iLayout;
  pthread_mutex_t mutex;  // robust, process-shared; taken after a card mutex
  int32_t lActive;
  int32_t role[ROLES];    // KX-44 unit of each role
  float fThreshold;       // volts
  int32_t iStuck, iStuckValue;  // test signal forced (-1 none)
  int32_t iOneWay;              // test signal that reads 1 when driven 0 (-1 none)
  uint32_t iQuietHigh;          // quiet lines pulled high
  int32_t lAnalogBad;
  ordaCard card[4];
};
static_assert(offsetof(ordaState, mutex) == 8);

ordaState *map_state(bool create, FILE *err) {
  char path[512];
  if (!vezsim_file("orda.state", path, sizeof path)) return nullptr;
  int fd = open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd < 0) {
    if (create && err) fprintf(err, "%s: %s\n", path, strerror(errno));
    return nullptr;
  }
  struct stat st;
  bool fresh = fstat(fd, &st) == 0 && st.st_size == 0;
  // A new file takes its space now: one the disk cannot back would fail at
  // its first write through the mapping (a bus error in any card's user).
  const int rc = fresh && create ? vezsim_take_space(fd, sizeof(ordaState)) : 0;
  if (fresh && (!create || rc != 0)) {
    if (rc != 0 && err) fprintf(err, "%s: %s\n", path, strerror(rc));
    // Space taken in part leaves a short file: set back to empty, as new
    // (one that stays short is refused below, whoever opens it next).
    if (rc != 0) (void)!ftruncate(fd, 0);
    close(fd);
    return nullptr;
  }
  // A file shorter than the state is not mapped: its missing end would fault.
  if (!fresh && static_cast<size_t>(st.st_size) < sizeof(ordaState)) {
    close(fd);
    return nullptr;
  }
  void *p = mmap(nullptr, sizeof(ordaState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  auto *s = static_cast<ordaState *>(p);
  if (fresh) {
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    s->role[EXTA] = 0, s->role[EXTB] = 3, s->role[ZEL8] = 2, s->role[KOR8] = 1;
    s->fThreshold = 5.0f;
    s->iStuck = s->iOneWay = -1;
    s->iLayout = VEZSIM_LAYOUT;
    s->iMagic = kMagic;
  }
  if (s->iMagic != kMagic || s->iLayout != VEZSIM_LAYOUT) {
    munmap(s, sizeof *s);
    return nullptr;
  }
  return s;
}

// The state of the current simulation, mapped once per process and file.
ordaState *state() {
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  static ordaState *cached;
  static ino_t ino;
  static char cachedPath[512];
  char path[512];
  struct stat st;
  if (!vezsim_file("orda.state", path, sizeof path) || stat(path, &st) != 0) return nullptr;
  pthread_mutex_lock(&lock);
  if (!cached || st.st_ino != ino || strcmp(path, cachedPath) != 0) {
    cached = map_state(false, nullptr);  // a replaced file's mapping stays: another thread may use it
    ino = st.st_ino;
    snprintf(cachedPath, sizeof cachedPath, "%s", path);
  }
  ordaState *s = cached;
  pthread_mutex_unlock(&lock);
  return s;
}

uint32_t driven(const ordaState *s, const end &e) {
  const ordaCard &c = s->card[s->role[e.role] & 3];
  switch (e.kind) {
  case OUTW: return (c.out[e.word] >> e.bit) & 1;
  case FIELD1: return (c.fields >> (1 + e.bit)) & 1;
  case LINE: return (c.lines >> e.bit) & 1;
  case PHASE: return (c.trigger & 0x200) ? (c.trigger >> (24 + e.bit)) & 1 : 0;
  default: return 0;
  }
}

double aout_level(int32_t code) { return (code + 218) / 8192.0; }  // the normalised value the card was given, negated

} // namespace

void vezsim_orda_publish(const vezsimCardState *cs, uint32_t word, uint32_t value) {
  if (cs->iKind != VEZSIM_KX44 || cs->iUnit < 0 || cs->iUnit > 3) return;
  if (word != W_OUT0 && word != W_OUT1 && word != W_DIRECT && word != W_TRIGGER && word != W_FIELDS &&
      word != W_AOUT0 && word != W_AOUT0 + 1)
    return;
  ordaState *s = state();
  if (!s) return;
  vezsim_lock(&s->mutex);
  ordaCard &c = s->card[cs->iUnit];
  switch (word) {
  case W_OUT0: c.out[0] = value & 0xFFFFF; break;
  case W_OUT1: c.out[1] = value & 0xFFFFF; break;
  case W_DIRECT: {
    uint32_t on = (value & 0xF) | ((value >> 12) & 1) << 4 | ((value >> 13) & 1) << 5;
    uint32_t off = ((value >> 4) & 0xF) | ((value >> 14) & 1) << 4 | ((value >> 15) & 1) << 5;
    c.lines = (c.lines | on) & ~off;
    break;
  }
  case W_TRIGGER: c.trigger = value; break;
  case W_FIELDS: c.fields = value; break;
  default: c.aout[word - W_AOUT0] = static_cast<int32_t>(value); break;
  }
  pthread_mutex_unlock(&s->mutex);
}

bool vezsim_orda_read(const vezsimCardState *cs, uint32_t word, uint32_t *value) {
  if (cs->iKind != VEZSIM_KX44 || (word != W_OUT0 && word != W_OUT1 && word != W_DIRECT && word != W_ANALOG))
    return false;
  ordaState *s = state();
  if (!s) return false;
  vezsim_lock(&s->mutex);
  bool mine = false;
  for (int r = 0; r < ROLES; r++) mine |= s->role[r] == cs->iUnit;
  if (!s->lActive || !mine) {
    pthread_mutex_unlock(&s->mutex);
    return false;
  }
  const int which = word == W_OUT1 ? 1 : 0;
  const uint8_t kind = word == W_DIRECT ? STATUS : INW;
  uint32_t v = 0;
  if (word == W_ANALOG) {
    double a = s->role[ZEL8] == cs->iUnit && !s->lAnalogBad ? 0.3 * aout_level(s->card[s->role[EXTB] & 3].aout[1]) : 0;
    long code = 2048 + std::lround(a * 2047);
    v = static_cast<uint32_t>(code < 0 ? 0 : code > 4095 ? 4095 : code);
  } else {
    auto here = [&](const end &e) {
      return s->role[e.role] == cs->iUnit && e.kind == kind && (kind == STATUS || e.word == which);
    };
    // Status bits 6 and 7 are register bits 18 and 19.
    auto place = [&](int bit) { return kind == STATUS ? 1u << (bit + 12) : 1u << bit; };
    for (int k = 0; k < 43; k++) {
      if (!here(kPaths[k].to)) continue;
      uint32_t b = driven(s, kPaths[k].from);
      if (k == s->iStuck) b = static_cast<uint32_t>(s->iStuckValue & 1);
      if (k == s->iOneWay) b = 1;
      if (b) v |= place(kPaths[k].to.bit);
    }
    for (int q = 0; q < 16; q++)
      if ((s->iQuietHigh >> q) & 1 && here(kQuiet[q])) v |= place(kQuiet[q].bit);
    if (kind == INW && which == 0 && s->role[ZEL8] == cs->iUnit &&
        10.0 * aout_level(s->card[s->role[EXTB] & 3].aout[0]) > s->fThreshold)
      v |= 1u << 2;
  }
  pthread_mutex_unlock(&s->mutex);
  *value = v;
  return true;
}

int vezsim_orda(int n, char **w, FILE *err) {
  ordaState *s = map_state(true, err);
  if (!s) {
    fprintf(err, "orda: no simulation\n");
    return 1;
  }
  int rc = 0;
  vezsim_lock(&s->mutex);
  s->lActive = 1;
  for (int k = 0; k < n && rc == 0; k++) {
    const char *eq = strchr(w[k], '=');
    size_t len = eq ? static_cast<size_t>(eq - w[k]) : strlen(w[k]);
    auto is = [&](const char *key) { return strlen(key) == len && strncmp(w[k], key, len) == 0; };
    const char *v = eq ? eq + 1 : "";
    char *endp = nullptr;
    long num = strtol(v, &endp, 10);
    bool numOk = eq && endp != v && (*endp == '\0' || *endp == ':');
    static const char *const kRoles[ROLES] = {"exta", "extb", "zel8", "kor8"};
    bool done = false;
    for (int r = 0; r < ROLES; r++)
      if (is(kRoles[r])) {
        done = true;
        if (numOk && *endp == '\0' && num >= 0 && num <= 3) s->role[r] = static_cast<int32_t>(num);
        else rc = 1;
      }
    if (done) continue;
    if (is("threshold") && eq) s->fThreshold = static_cast<float>(atof(v));
    else if (is("stuck") && numOk && *endp == ':' && num >= 0 && num < 43) {
      s->iStuck = static_cast<int32_t>(num);
      s->iStuckValue = atoi(endp + 1) & 1;
    } else if (is("oneway") && numOk && num >= 0 && num < 43) s->iOneWay = static_cast<int32_t>(num);
    else if (is("quiet") && numOk && num >= 0 && num < 16) s->iQuietHigh |= 1u << num;
    else if (is("analog") && (strcmp(v, "bad") == 0 || strcmp(v, "good") == 0)) s->lAnalogBad = strcmp(v, "bad") == 0;
    else if (is("clear")) s->iStuck = s->iOneWay = -1, s->iQuietHigh = 0, s->lAnalogBad = 0;
    else if (is("off")) s->lActive = 0;
    else rc = 1;
    if (rc) fprintf(err, "orda: bad setting '%s'\n", w[k]);
  }
  pthread_mutex_unlock(&s->mutex);
  munmap(s, sizeof *s);
  return rc;
}
