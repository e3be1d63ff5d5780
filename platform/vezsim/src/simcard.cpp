// Simulated cards: the per-process table of mapped card states, entering a
// card (mutex + model brought up to now), register dispatch per card kind,
// reset, defaults and the ioctls of card nodes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ribbon.h"
#include "rxmodel.h"

// A card's mapping is keyed on the full path of its state file and on the
// file's identity (device and inode, held stable by keeping the file open):
// a simulation destroyed and built again, or another simulator directory,
// is mapped afresh.  A mapping whose file was replaced is retired, not
// unmapped, so that a handle still held to it stays harmless; its memory
// windows are never mapped from the new directory.
struct vezsimCard {
  char sPath[512];   // "<dir>dev/<node>"
  dev_t dev;
  ino_t ino;
  int32_t fd;        // open while current, -1 once retired
  int32_t lRetired;
  uint64_t iAge;     // order of mapping (the oldest retired slot is reused first)
  vezsimCardState *cs;
  uint32_t *mem[3];  // memory A (-1), memory B (-2), DMA buffer (-6), mapped on demand
};

constexpr int CARD_SLOTS = 64;
static vezsimCard g_cards[CARD_SLOTS];
static uint64_t g_cardAge;
static pthread_mutex_t g_cardsLock = PTHREAD_MUTEX_INITIALIZER;
// Bumped whenever a mapping is retired or unmapped (see vezsim_card_epoch).
static uint64_t g_cardEpoch;

uint64_t vezsim_card_epoch() { return __atomic_load_n(&g_cardEpoch, __ATOMIC_ACQUIRE); }

static void retire(vezsimCard *c) {
  __atomic_add_fetch(&g_cardEpoch, 1, __ATOMIC_RELEASE);
  if (c->fd >= 0) close(c->fd);
  c->fd = -1;
  c->lRetired = 1;
}

static void unmap_slot(vezsimCard *c) {
  __atomic_add_fetch(&g_cardEpoch, 1, __ATOMIC_RELEASE);
  for (int k = 0; k < 3; k++)
    if (c->mem[k]) munmap(c->mem[k], (k == 2 ? size_t{0x8000} : c->cs->iMemWords) * 4);
  munmap(c->cs, sizeof(vezsimCardState));
  if (c->fd >= 0) close(c->fd);
  *c = vezsimCard{};
  c->fd = -1;
}

// A free slot, else the oldest retired one (unmapped first), else none.
static vezsimCard *free_slot() {
  vezsimCard *oldest = nullptr;
  for (vezsimCard &c : g_cards) {
    if (!c.cs) return &c;
    if (c.lRetired && (!oldest || c.iAge < oldest->iAge)) oldest = &c;
  }
  if (oldest) unmap_slot(oldest);
  return oldest;
}

vezsimCardState *vezsim_card_state(const char *node) {
  char name[64], path[512];
  if (snprintf(name, sizeof name, "dev/%s", node) >= static_cast<int>(sizeof name) ||
      !vezsim_file(name, path, sizeof path))
    return nullptr;
  int fd = open(path, O_RDWR | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < sizeof(vezsimCardState)) {
    close(fd);
    return nullptr;
  }
  pthread_mutex_lock(&g_cardsLock);
  vezsimCardState *found = nullptr;
  for (vezsimCard &c : g_cards) {
    if (!c.cs || c.lRetired || strcmp(c.sPath, path) != 0) continue;
    if (c.dev == st.st_dev && c.ino == st.st_ino) found = c.cs;
    else retire(&c);
  }
  vezsimCard *slot = found ? nullptr : free_slot();
  if (slot) {
    void *p = mmap(nullptr, sizeof(vezsimCardState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    auto *cs = p == MAP_FAILED ? nullptr : static_cast<vezsimCardState *>(p);
    if (cs && (cs->iMagic != VEZSIM_CARD_MAGIC || cs->iLayout != VEZSIM_LAYOUT)) {
      munmap(cs, sizeof(vezsimCardState));
      cs = nullptr;
    }
    if (cs) {
      *slot = vezsimCard{};
      snprintf(slot->sPath, sizeof slot->sPath, "%s", path);
      slot->dev = st.st_dev;
      slot->ino = st.st_ino;
      slot->fd = fd;
      slot->iAge = ++g_cardAge;
      slot->cs = found = cs;
      fd = -1;
    }
  }
  pthread_mutex_unlock(&g_cardsLock);
  if (fd >= 0) close(fd);
  return found;
}

static vezsimCard *card_entry(const vezsimCardState *cs) {
  for (vezsimCard &c : g_cards)
    if (c.cs == cs) return &c;
  return nullptr;
}

vezsimCard *vezsim_card_handle(vezsimCardState *cs) { return card_entry(cs); }

uint32_t *vezsim_card_memory(vezsimCardState *cs, int window) {
  vezsimCard *c = card_entry(cs);
  int k = window == 1 ? 0 : window == 2 ? 1 : window == 6 ? 2 : -1;
  if (!c || k < 0) return nullptr;
  if (!c->mem[k] && !c->lRetired) {
    size_t words = k == 2 ? 0x8000 : cs->iMemWords;
    char path[600];
    int err = 0;
    if (words && snprintf(path, sizeof path, "%s-%d", c->sPath, window) < static_cast<int>(sizeof path))
      c->mem[k] = static_cast<uint32_t *>(vezsim_map_file(path, words * 4, &err));
  }
  return c->mem[k];
}

uint32_t vezsim_mirror(const vezsimCardState *cs, uint32_t written) {
  return (written | cs->faults.iMirrorHigh) & ~cs->faults.iMirrorLow;
}

void vezsim_card_advance(vezsimCardState *cs, int64_t now) {
  if (now < cs->tNowNs) now = cs->tNowNs;
  cs->tNowNs = now;
  vezsim_chan_advance(cs, now);
  vezsim_lcd_advance(cs, now);
  if (cs->iKind == VEZSIM_ZEL8RX) vezsim_rx_advance(cs, now);
  // The serializer sends one byte per ten bit times.
  vezsimSerial *s = &cs->ser;
  double baud = s->iConfig[0] ? s->iConfig[4] : 0;
  if (s->iTxCount == 0 || baud <= 0) {
    s->tTxNs = now;
  } else {
    int64_t per = static_cast<int64_t>(10e9 / baud);
    while (s->iTxCount > 0 && now - s->tTxNs >= per) {
      s->iTxHead = (s->iTxHead + 1) % sizeof s->tx;
      s->iTxCount--;
      s->tTxNs += per;
    }
  }
}

// The receiver's random tables take a process a large part of a second to
// build the first time (and again after a scenario change).  Built while
// holding the card mutex they would stall every other user of the card (the
// processor's acquisition among them) for that long, so they are built
// before taking it; the generation compared here is only a hint, read
// without the mutex (a missed change is made up by the next entry).
static void prepare_rx_tables(vezsimCardState *cs) {
  struct seen {
    const vezsimCardState *cs;
    uint32_t iGeneration;
  };
  static thread_local seen cache[4];
  static thread_local int next;
  vezsimRxScenario &live = vezsim_rx_model(cs)->scen;
  const uint32_t gen = __atomic_load_n(&live.iGeneration, __ATOMIC_RELAXED);
  for (const seen &c : cache)
    if (c.cs == cs && c.iGeneration == gen) return;
  static thread_local vezsimRxScenario copy;
  vezsim_lock(&cs->mutex);
  memcpy(static_cast<void *>(&copy), &live, sizeof copy);
  pthread_mutex_unlock(&cs->mutex);
  vezsim_rx_prepare_tables(&copy);
  cache[next] = seen{cs, copy.iGeneration};
  next = (next + 1) % 4;
}

void vezsim_card_enter(vezsimCardState *cs) {
  if (cs->iKind == VEZSIM_ZEL8RX) prepare_rx_tables(cs);
  vezsim_lock(&cs->mutex);
  vezsim_card_advance(cs, vezsim_now_ns());
}

void vezsim_card_peek(vezsimCardState *cs) { vezsim_lock(&cs->mutex); }

void vezsim_card_leave(vezsimCardState *cs) { pthread_mutex_unlock(&cs->mutex); }

// Reset (185 to word 0): registers cleared, armed timers disarmed (which
// fires them, so a waiter wakes), the display FIFO emptied.  The display
// module itself keeps what it shows.  Latched interrupt bits stay for the
// waiters that have not yet looked.
void vezsim_card_reset(vezsimCardState *cs) {
  for (vezsimChannel &ch : cs->chan) vezsim_chan_disarm(cs, &ch, cs->tNowNs);
  memset(cs->regs, 0, sizeof cs->regs);
  cs->lcd.iHead = cs->lcd.iCount = 0;
  cs->lcd.iCmdLen = 0;
  vezsim_ribbon_publish(cs);  // the link bits went with the registers
  vezsim_wake(&cs->cond);
}

void vezsim_card_defaults(vezsimCardState *cs, int kind, int unit) {
  static const char *const kNames[] = {"", "kx44", "zel8tx", "zel8rx"};
  cs->iKind = kind;
  cs->iUnit = unit;
  snprintf(cs->sNode, sizeof cs->sNode, "%s-%d", kNames[kind], unit);
  cs->info.iUnit = static_cast<uint32_t>(unit);
  cs->info.iRevIndex = kind == VEZSIM_ZEL8RX ? 3 : kind == VEZSIM_ZEL8TX ? 4 : 1;
  cs->info.iCodeVersion = kind == VEZSIM_KX44 ? 29 : kind == VEZSIM_ZEL8TX ? 14 : 6;
  cs->info.iRevNumber = 1;
  cs->info.iInterface = kind == VEZSIM_ZEL8TX ? 2 : 1;
  cs->info.iSerial = 1000 + static_cast<uint32_t>(kind * 10 + unit);
  snprintf(cs->info.sName, sizeof cs->info.sName, "%s", cs->sNode);
  cs->iRegWords = kind == VEZSIM_KX44 ? 128 : 64;
  cs->iMemWords = kind == VEZSIM_ZEL8TX ? 0x80000 : kind == VEZSIM_ZEL8RX ? 0x100000 : 0;
  static const uint32_t kMasks[4][3] = {
      {0, 0, 0}, {0xFFFFF, 0xFFFF, 0xFFFF}, {0xFFFFF, 0xFFFF, 0xFFFF}, {0xFFFFFF, 0xFFF, 0xFFF}};
  int64_t now = vezsim_now_ns();
  for (int j = 0; j < 3; j++) {
    vezsimChannel &ch = cs->chan[j];
    ch.iMask = kMasks[kind][j];
    ch.iBit = static_cast<uint32_t>(kind == VEZSIM_ZEL8RX ? 3 + j : j);
    ch.tBaseNs = now;
    ch.tDueNs = LLONG_MAX;
    ch.tFiredNs = LLONG_MIN;
    // Internal clock: 1 MHz on timer 0, 1 kHz on 1 and 2; the KX-44's
    // three channels all count microseconds (its task pacing deadlines).
    ch.fRateHz[0] = (j == 0 || kind == VEZSIM_KX44) ? 1e6 : 1e3;
    ch.fRateHz[1] = 1000;                // trigger
    ch.fRateHz[2] = 0;                   // I/O share
    ch.fRateHz[3] = 0;
  }
  cs->fSyHz = 72e6;
  cs->tSyBaseNs = now;
  cs->tNowNs = now;
  cs->lcd.fBytesPerSec = 4000;
  vezsim_lcd_reset(&cs->lcd);
  cs->iDmaGranule = 64;
  // Bus master rate: a card produces at most one word per SY clock (four
  // words a bin at the smallest decimation, 4 clocks: 288 MB/s at 72 MHz,
  // against 74 MB/s at 3 kHz x 3,072 bins x 2 words); each transfer also
  // waits for its interrupt (about 0.1 ms), so the rate is set well above
  // that: transfers of 0x4000 words back to back move about 400 MB/s
  // (bench_vezsim_dma).  Each card of a two-receiver set-up has a bus
  // master of its own.
  cs->fDmaBytesPerSec = DEFAULT_DMA_BYTES_PER_SEC;
  cs->tDmaDoneNs = LLONG_MAX;
  cs->fTriggerHz = 1000;
  if (kind == VEZSIM_ZEL8RX) vezsim_rx_defaults(cs);
}

uint32_t vezsim_rd32(vezsimCard *card, uint32_t word) {
  vezsimCardState *cs = card->cs;
  vezsim_card_enter(cs);
  uint32_t v = 0xFFFFFFFF;
  if (word < cs->iRegWords) {
    if (cs->iKind == VEZSIM_KX44) v = vezsim_kx44_read(cs, word, cs->tNowNs);
    else if (cs->iKind == VEZSIM_ZEL8TX) v = vezsim_tx_read(cs, word, cs->tNowNs);
    else v = vezsim_rx_read(cs, word, cs->tNowNs);
  }
  vezsim_card_leave(cs);
  return v;
}

void vezsim_wr32(vezsimCard *card, uint32_t word, uint32_t value) {
  vezsimCardState *cs = card->cs;
  vezsim_card_enter(cs);
  if (word < cs->iRegWords) {
    if (cs->iKind == VEZSIM_KX44) vezsim_kx44_write(cs, word, value, cs->tNowNs);
    else if (cs->iKind == VEZSIM_ZEL8TX) vezsim_tx_write(cs, word, value, cs->tNowNs);
    else vezsim_rx_write(cs, word, value, cs->tNowNs);
  }
  vezsim_card_leave(cs);
}

static int serial_ioctl(vezsimCardState *cs, unsigned long code, uintptr_t arg) {
  vezsimSerial *s = &cs->ser;
  switch (code) {
    case RDAIOC_SERCONFIG:
      memcpy(s->iConfig, reinterpret_cast<const void *>(arg), sizeof s->iConfig);
      s->iTxHead = s->iTxCount = 0;   // a new configuration starts with empty queues
      s->iRxHead = s->iRxCount = 0;
      s->tTxNs = cs->tNowNs;
      return 0;
    case RDAIOC_SERWRITE:
      if (s->iTxCount >= sizeof s->tx) return -EAGAIN;
      s->tx[(s->iTxHead + s->iTxCount) % sizeof s->tx] = static_cast<uint8_t>(arg);
      s->iTxCount++;
      return 0;
    case RDAIOC_SERREAD: {
      if (s->iRxCount == 0) return -EAGAIN;
      int b = s->rx[s->iRxHead];
      s->iRxHead = (s->iRxHead + 1) % sizeof s->rx;
      s->iRxCount--;
      return b;
    }
    case RDAIOC_SERQUEUED:
      return static_cast<int>(arg == 1 ? s->iRxCount : s->iTxCount);
  }
  return -ENOTTY;
}

// Card-node ioctls: the result (>= 0) or -errno.
static int card_ioctl_locked(vezsimCardState *cs, unsigned long code, uintptr_t arg) {
  switch (code) {
    case RDAIOC_BOARDINFO:
      if (!arg) return -EFAULT;
      memcpy(reinterpret_cast<void *>(arg), &cs->info, sizeof cs->info);
      return 0;
    case RDAIOC_BOOTPAGE:
      if (arg > 7) return -EINVAL;
      cs->iBootPage = static_cast<uint32_t>(arg);
      return 0;
    case RDAIOC_BOOTLED:  // the LED state as a value 0..3, from every caller
      if (arg > 3) return -EINVAL;
      cs->iBootLed = static_cast<uint32_t>(arg);
      return 0;
    case RDAIOC_WAITINT:
      return vezsim_wait_int(cs, static_cast<uint32_t>(arg)) == 0 ? 0 : -errno;
  }
  if (cs->iKind == VEZSIM_ZEL8RX) {
    switch (code) {
      case RDAIOC_DMASIZE:
        if (!arg) return -EFAULT;
        memcpy(reinterpret_cast<void *>(arg), &cs->iDmaGranule, 4);
        return 0;
      case RDAIOC_DMABUSY: {
        if (!arg) return -EFAULT;
        int32_t busy = cs->lDmaBusy;
        memcpy(reinterpret_cast<void *>(arg), &busy, 4);
        return 0;
      }
      case RDAIOC_STARTDMA:
        if (!arg) return -EFAULT;
        return -vezsim_rx_start_dma(cs, reinterpret_cast<const vezDmaRequest *>(arg), cs->tNowNs);
    }
  }
  if (cs->iKind == VEZSIM_KX44) return serial_ioctl(cs, code, arg);
  return -ENOTTY;
}

int vezsim_card_ioctl(vezsimCardState *cs, unsigned long code, uintptr_t arg) {
  if (code == RDAIOC_TAKEOVERS) {
    // Asked often (before and after each transfer): it runs no model.
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    vezsim_card_peek(cs);
    const uint32_t n = cs->iTakeovers;
    vezsim_card_leave(cs);
    memcpy(reinterpret_cast<void *>(arg), &n, 4);
    return 0;
  }
  vezsim_card_enter(cs);
  int r = card_ioctl_locked(cs, code, arg);
  vezsim_card_leave(cs);
  if (r < 0) {
    errno = -r;
    return -1;
  }
  return r;
}

bool vezsim_card_is_handle(const void *p) {
  auto *c = static_cast<const vezsimCard *>(p);
  return c >= g_cards && c < g_cards + sizeof g_cards / sizeof g_cards[0];
}

// --- Exclusive holders -------------------------------------------------------

// Start time (field 22 of /proc/<pid>/stat) and run state of a process;
// false when it is gone.
static bool process_start(int pid, uint64_t *ticks, char *state) {
  char path[64], buf[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The name in parentheses may hold blanks and parentheses: fields follow the last ')'.
  const char *p = strrchr(buf, ')');
  if (!p) return false;
  p += 2;
  *state = *p;
  for (int field = 3; field < 22 && *p; field++) {
    p = strchr(p, ' ');
    if (!p) return false;
    p++;
  }
  *ticks = strtoull(p, nullptr, 10);
  return true;
}

static void own_name(char *out, size_t size) {
  out[0] = '\0';
  int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = read(fd, out, size - 1);
  close(fd);
  if (n < 0) n = 0;
  out[n] = '\0';
  if (char *nl = strchr(out, '\n')) *nl = '\0';
}

// Whether the recorded holder still runs: the same process (its start
// time matches), not a zombie.
static bool holder_alive(const vezsimHolder *h) {
  if (h->iPid <= 0) return false;
  if (kill(h->iPid, 0) != 0 && errno == ESRCH) return false;
  uint64_t ticks = 0;
  char state = 0;
  if (!process_start(h->iPid, &ticks, &state)) return false;
  return ticks == h->iStartTicks && state != 'Z' && state != 'X';
}

// The holder as it stands: a taker that died, or closed its last
// exclusive open, gives the card back to the holder it took it from while
// that one still runs (a card taken for diagnostics returns to its program
// at once, not when the program next looks).
static vezsimHolder *current_holder(vezsimCardState *cs) {
  if (!holder_alive(&cs->holder) && cs->displaced.iPid != 0) {
    cs->holder = holder_alive(&cs->displaced) ? cs->displaced : vezsimHolder{};
    cs->displaced = vezsimHolder{};
  }
  return &cs->holder;
}

int vezsim_card_claim(vezsimCardState *cs, bool takeover) {
  const int self = static_cast<int>(getpid());
  vezsim_card_peek(cs);
  vezsimHolder *h = current_holder(cs);
  const bool alive = holder_alive(h);
  int r = 0;
  if (alive && h->iPid == self) {
    h->iCount++;
  } else if (alive && !takeover) {
    // A child of the holder shares its card, as the descriptors it inherits do.
    r = h->iPid == static_cast<int>(getppid()) ? 1 : EBUSY;
  } else {
    // A takeover keeps the first holder it displaced (a second takeover
    // does not make the first taker the owner to return to).
    if (alive && cs->displaced.iPid == 0) cs->displaced = *h;
    // Counted for the program it is taken from: the card comes back to it
    // as the taker left it.
    if (alive) cs->iTakeovers++;
    vezsimHolder mine{};
    char state = 0;
    mine.iPid = self;
    mine.iCount = 1;
    process_start(self, &mine.iStartTicks, &state);
    own_name(mine.sProgram, sizeof mine.sProgram);
    *h = mine;
  }
  vezsim_card_leave(cs);
  return r;
}

void vezsim_card_release(vezsimCardState *cs) {
  vezsim_card_peek(cs);
  const int self = static_cast<int>(getpid());
  // Only the holder's own closes count: a taken-over holder, or a child
  // closing a descriptor it inherited, leaves the record alone (a taken-over
  // holder's close counts on the opens it will hold again).
  vezsimHolder *h = &cs->holder;
  if (h->iPid == self) {
    if (--h->iCount <= 0) {
      *h = vezsimHolder{};
      current_holder(cs);
    }
  } else if (cs->displaced.iPid == self && --cs->displaced.iCount <= 0) {
    cs->displaced = vezsimHolder{};
  }
  vezsim_card_leave(cs);
}

bool vezsim_card_held_by_other(vezsimCardState *cs) {
  const int self = static_cast<int>(getpid());
  // The common cases without a look at the process table.
  if (cs->holder.iPid == 0 || (cs->holder.iPid == self && cs->displaced.iPid == 0)) return false;
  const vezsimHolder *h = current_holder(cs);
  return holder_alive(h) && h->iPid != self && h->iPid != static_cast<int>(getppid());
}

bool vezsim_card_holder(const char *node, int *pid, char *program, size_t size) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs) return false;
  vezsim_card_peek(cs);
  const vezsimHolder h = *current_holder(cs);
  vezsim_card_leave(cs);
  if (!holder_alive(&h)) return false;
  if (pid) *pid = h.iPid;
  if (program && size) snprintf(program, size, "%.*s", static_cast<int>(sizeof h.sProgram), h.sProgram);
  return true;
}
