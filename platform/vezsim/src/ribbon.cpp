// The VevaViverev ribbon between the simulated cards.  The cards sit on the
// backplane in the order the lineplan assumes (ZEL8/Rx with flag 1, ZEL8/Rx
// with flag 0, ZEL8/Tx with flag 0 and 1, KX-44 with flag 0 and 1; cards of
// one kind and flag in configuration order), each joined to its neighbour by
// a ribbon.  A ribbon carries when the card before it has its "next" link bit
// on, the card after it its "previous" bit, and no fault has broken it.  A
// card's data bit drives the line of its link id (4..9 by kind and flag) on
// every card it reaches through carrying ribbons, itself included.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ribbon.h"

constexpr uint32_t LINK_PREV = 1, LINK_NEXT = 2, LINK_FLAG = 4, LINK_DATA = 8;
constexpr uint32_t SEEN_BITS = 0x3F0;  // bits 4..9

static uint32_t link_word(int kind) {
  return kind == VEZSIM_KX44 ? 30 : kind == VEZSIM_ZEL8TX ? 15 : 63;
}

static int link_id(const vezsimRibbonEnd *e) {
  bool flag = e->iLink & LINK_FLAG;
  int base = e->iKind == VEZSIM_ZEL8RX ? 4 : e->iKind == VEZSIM_ZEL8TX ? 6 : 8;
  return base + (flag ? 1 : 0);
}

// Place on the backplane: the receiver with flag 1 comes before the one with flag 0.
static int rank(int id) { return id == 5 ? 0 : id == 4 ? 1 : id - 4; }

// The mapping of the current simulation's ribbon file, found again by path
// and file identity (a simulation built anew is mapped afresh).  A mapping
// of a replaced file is left mapped: another thread may still be reading it.
static pthread_mutex_t g_mapLock = PTHREAD_MUTEX_INITIALIZER;
static char g_path[512];
static dev_t g_dev;
static ino_t g_ino;
static vezsimRibbonState *g_rs;

static vezsimRibbonState *ribbon_state() {
  char path[512];
  struct stat st;
  if (!vezsim_file("ribbon.state", path, sizeof path) || stat(path, &st) != 0) return nullptr;
  pthread_mutex_lock(&g_mapLock);
  if (!g_rs || strcmp(path, g_path) != 0 || st.st_dev != g_dev || st.st_ino != g_ino) {
    g_rs = nullptr;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    struct stat fst;
    if (fd >= 0 && fstat(fd, &fst) == 0 && static_cast<size_t>(fst.st_size) >= sizeof(vezsimRibbonState)) {
      void *p = mmap(nullptr, sizeof(vezsimRibbonState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      auto *rs = p == MAP_FAILED ? nullptr : static_cast<vezsimRibbonState *>(p);
      if (rs && (rs->iMagic != VEZSIM_RIBBON_MAGIC || rs->iLayout != VEZSIM_LAYOUT)) {
        munmap(rs, sizeof *rs);
        rs = nullptr;
      }
      if (rs) {
        g_rs = rs;
        snprintf(g_path, sizeof g_path, "%s", path);
        g_dev = fst.st_dev;
        g_ino = fst.st_ino;
      }
    }
    if (fd >= 0) close(fd);
  }
  vezsimRibbonState *rs = g_rs;
  pthread_mutex_unlock(&g_mapLock);
  return rs;
}

bool vezsim_ribbon_create(vezsimCardState *const *cards, int n, FILE *err) {
  char path[512];
  if (n > VEZSIM_MAX_CARDS || !vezsim_file("ribbon.state", path, sizeof path)) {
    fprintf(err, "ribbon.state: cannot create\n");
    return false;
  }
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int rc = fd < 0 ? errno : vezsim_take_space(fd, sizeof(vezsimRibbonState));
  if (rc != 0) {
    fprintf(err, "%s: %s\n", path, strerror(rc));
    if (fd >= 0) close(fd);
    return false;
  }
  void *p = mmap(nullptr, sizeof(vezsimRibbonState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    fprintf(err, "%s: %s\n", path, strerror(errno));
    return false;
  }
  auto *rs = static_cast<vezsimRibbonState *>(p);
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&rs->mutex, &ma);
  pthread_mutexattr_destroy(&ma);
  rs->nEnds = n;
  for (int k = 0; k < n; k++) {
    const vezsimCardState *cs = cards[k];
    vezsimRibbonEnd &e = rs->end[k];
    snprintf(e.sNode, sizeof e.sNode, "%s", cs->sNode);
    snprintf(e.sBroken, sizeof e.sBroken, "%s", cs->faults.sRibbon);
    e.iKind = cs->iKind;
    e.iLink = cs->regs[link_word(cs->iKind)] & 0xF;
  }
  rs->iLayout = VEZSIM_LAYOUT;
  rs->iMagic = VEZSIM_RIBBON_MAGIC;
  munmap(rs, sizeof *rs);
  return true;
}

// This card's end, refreshed from its registers and faults (both mutexes held).
static vezsimRibbonEnd *publish_locked(vezsimRibbonState *rs, const vezsimCardState *cs) {
  for (int k = 0; k < rs->nEnds && k < VEZSIM_MAX_CARDS; k++) {
    vezsimRibbonEnd *e = &rs->end[k];
    if (strncmp(e->sNode, cs->sNode, sizeof e->sNode) != 0) continue;
    e->iKind = cs->iKind;
    e->iLink = cs->regs[link_word(cs->iKind)] & 0xF;
    snprintf(e->sBroken, sizeof e->sBroken, "%s", cs->faults.sRibbon);
    return e;
  }
  return nullptr;
}

void vezsim_ribbon_publish(const vezsimCardState *cs) {
  vezsimRibbonState *rs = ribbon_state();
  if (!rs) return;
  vezsim_lock(&rs->mutex);
  publish_locked(rs, cs);
  pthread_mutex_unlock(&rs->mutex);
}

static bool broken_between(const vezsimRibbonEnd *a, const vezsimRibbonEnd *b) {
  return strncmp(a->sBroken, b->sNode, sizeof a->sBroken) == 0 ||
         strncmp(b->sBroken, a->sNode, sizeof b->sBroken) == 0;
}

uint32_t vezsim_ribbon_read(const vezsimCardState *cs, uint32_t written) {
  vezsimRibbonState *rs = ribbon_state();
  if (!rs) return written;
  vezsim_lock(&rs->mutex);
  const vezsimRibbonEnd *self = publish_locked(rs, cs);
  if (!self) {
    pthread_mutex_unlock(&rs->mutex);
    return written;
  }
  // The backplane order: insertion sort by place, stable over configuration order.
  int n = rs->nEnds < VEZSIM_MAX_CARDS ? rs->nEnds : VEZSIM_MAX_CARDS;
  const vezsimRibbonEnd *order[VEZSIM_MAX_CARDS] = {};
  int pos = 0;
  for (int k = 0; k < n; k++) {
    const vezsimRibbonEnd *e = &rs->end[k];
    int j = k;
    while (j > 0 && rank(link_id(order[j - 1])) > rank(link_id(e))) {
      order[j] = order[j - 1];
      j--;
    }
    order[j] = e;
  }
  for (int k = 0; k < n; k++)
    if (order[k] == self) pos = k;
  auto carries = [&](int p) {  // the ribbon between places p and p + 1
    return (order[p]->iLink & LINK_NEXT) && (order[p + 1]->iLink & LINK_PREV) &&
           !broken_between(order[p], order[p + 1]);
  };
  auto data = [&](int p) { return order[p]->iLink & LINK_DATA ? 1u << link_id(order[p]) : 0u; };
  uint32_t seen = data(pos);
  for (int p = pos; p > 0 && carries(p - 1); p--) seen |= data(p - 1);
  for (int p = pos; p + 1 < n && carries(p); p++) seen |= data(p + 1);
  pthread_mutex_unlock(&rs->mutex);
  return (written & ~SEEN_BITS) | seen;
}
