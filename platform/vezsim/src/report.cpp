// What the vezsim tool shows and changes in a running simulation: status,
// the front-panel text, keys, fault injection and the TTY byte stream.
#include <cerrno>
#include <cstring>

#include "ribbon.h"
#include "simstate.h"

// On failure the message names the directory that was searched, since a wrong simulation directory
// looks the same as one never initialised.
static bool load_global(vezsimGlobal *g, FILE *err) {
  if (vezsim_read_global(g)) return true;
  char dir[512];
  vezsim_dir(dir, sizeof dir);
  fprintf(err, "no simulation in %s (run vezsim init)\n", dir);
  return false;
}

static vezsimCardState *card_or_complain(const char *node, FILE *err) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs) fprintf(err, "%s: no such card in the simulation\n", node);
  return cs;
}

// Gives up with 1 at the first listed card that cannot be reached; the lines already printed for
// earlier cards stand.
int vezsim_status(FILE *out, FILE *err) {
  vezsimGlobal g;
  if (!load_global(&g, err)) return 1;
  fprintf(out, "version: %s\n", g.sVersion);
  for (int i = 0; i < g.iCards && i < VEZSIM_MAX_CARDS; i++) {
    vezsimCardState *cs = card_or_complain(g.sNode[i], err);
    if (!cs) return 1;
    // Read as it stands: an observer never runs the card's models (they may
    // owe a stretch of pulses, which is the card users' work, not this
    // tool's); the counters are computed for the present.
    vezsim_card_peek(cs);
    const int64_t now = vezsim_now_ns();
    const vezBoardInfo &b = cs->info;
    fprintf(out, "%-9s serial %u rev %u.%u firmware %u iface %u name \"%.19s\"\n", cs->sNode, b.iSerial,
            b.iRevIndex, b.iRevNumber, b.iCodeVersion, b.iInterface, b.sName);
    for (int j = 0; j < 3; j++) {
      const vezsimChannel &ch = cs->chan[j];
      // Counts at the later of the present and the card's own time: a card whose tNowNs is already
      // ahead of the clock is not computed backwards.
      fprintf(out, "  timer %d: counter 0x%06X source %u %s target 0x%06X\n", j,
              vezsim_chan_count(&ch, now > cs->tNowNs ? now : cs->tNowNs), ch.iSource, ch.lArmed ? "armed" : "idle",
              ch.iTarget);
    }
    fprintf(out, "  pending 0x%02X  lcd fifo %u  boot page %u led %u%s%s\n", cs->iPending, cs->lcd.iCount,
            cs->iBootPage, cs->iBootLed, cs->lDmaBusy ? "  dma busy" : "", cs->faults.lLcdStuck ? "  lcd stuck" : "");
    // The card is left before its holder is looked up, so that lookup does not keep the card from
    // its users.
    vezsim_card_leave(cs);
    int pid = 0;
    char program[32];
    if (vezsim_card_holder(cs->sNode, &pid, program, sizeof program))
      fprintf(out, "  held by %s (pid %d)\n", program, pid);
  }
  // Without FIFO state the ring lines are left out and the status still succeeds.
  vezsimFifoState *fs = vezsim_fifo_state();
  if (fs) {
    vezsim_lock(&fs->mutex);
    // Names go by ring index, so their order must match fs->ring; index 2 is also the ring that
    // vezsim_tty drains.
    static const char *const kRings[] = {"user->proc", "proc->user", "tty"};
    for (int k = 0; k < 3; k++) {
      const vezsimRing &r = fs->ring[k];
      fprintf(out, "%-10s used %u/%u written %lld read %lld\n", kRings[k], r.iUsed, r.iSize,
              static_cast<long long>(r.lWritten), static_cast<long long>(r.lRead));
    }
    pthread_mutex_unlock(&fs->mutex);
  }
  return 0;
}

static void print_screen(vezsimCardState *cs, FILE *out) {
  vezsim_card_enter(cs);
  for (int r = 0; r < VEZSIM_LCD_ROWS; r++) {
    char line[VEZSIM_LCD_COLS + 1];
    for (int c = 0; c < VEZSIM_LCD_COLS; c++) {
      unsigned char b = static_cast<unsigned char>(cs->lcd.screen[r][c]);
      line[c] = b == 7 ? '\\' : (b >= 32 && b < 127) ? static_cast<char>(b) : '?';  // 7: the backslash glyph
    }
    // Trailing blanks are cut, but an all-blank row still prints as an empty line, so the row
    // positions stay readable.
    int n = VEZSIM_LCD_COLS;
    while (n > 0 && line[n - 1] == ' ') n--;
    line[n] = '\0';
    fprintf(out, "%s\n", line);
  }
  vezsim_card_leave(cs);
}

int vezsim_lcd(const char *node, FILE *out, FILE *err) {
  vezsimGlobal g;
  if (!load_global(&g, err)) return 1;
  // A named card is printed without a heading and whatever its kind; only the walk over all cards
  // skips those without a display.
  if (node) {
    vezsimCardState *cs = card_or_complain(node, err);
    if (!cs) return 1;
    print_screen(cs, out);
    return 0;
  }
  for (int i = 0; i < g.iCards && i < VEZSIM_MAX_CARDS; i++) {
    vezsimCardState *cs = card_or_complain(g.sNode[i], err);
    if (!cs) return 1;
    if (cs->iKind == VEZSIM_ZEL8TX) continue;  // no display
    fprintf(out, "%s:\n", cs->sNode);
    print_screen(cs, out);
  }
  return 0;
}

int vezsim_key(const char *node, int code, FILE *err) {
  vezsimCardState *cs = card_or_complain(node, err);
  if (!cs) return 1;
  vezsim_card_enter(cs);
  // There is one key slot, so a new key replaces one not yet read. Zero means no key: code 0x80
  // masks to 0 and clears the slot.
  cs->lcd.iKey = code & 0x7F;
  vezsim_card_leave(cs);
  return 0;
}

// Returns the number of bytes queued, which may be less than count, or -1 if the card is unknown,
// has no serializer or has it stopped.
int vezsim_serial_receive(const char *node, const uint8_t *bytes, int count, FILE *err) {
  vezsimCardState *cs = card_or_complain(node, err);
  if (!cs) return -1;
  if (cs->iKind != VEZSIM_KX44) {
    fprintf(err, "%s has no serializer\n", node);
    return -1;
  }
  vezsim_card_enter(cs);
  vezsimSerial *s = &cs->ser;
  // Stays -1 while the serializer is stopped, which keeps that case apart from 0, a running one
  // whose queue is full.
  int taken = -1;
  if (s->iConfig[0]) {
    taken = 0;
    while (taken < count && s->iRxCount < sizeof s->rx) {
      // The free slot lies iRxCount past the head, wrapped: with the head on the last index and
      // one byte queued, the next goes to index 0.
      s->rx[(s->iRxHead + s->iRxCount) % sizeof s->rx] = bytes[taken++];
      s->iRxCount++;
    }
    vezsim_wake(&cs->cond);
  }
  vezsim_card_leave(cs);
  if (taken < 0) fprintf(err, "the serializer of %s is stopped: no byte taken\n", node);
  else if (taken < count) fprintf(err, "the receive queue of %s is full: %d of %d bytes taken\n", node, taken, count);
  return taken;
}

// A value after '=' wins over a third argument; with neither, vezsim_apply_fault gets a null
// value.
int vezsim_inject(int argc, char **argv, FILE *err) {
  if (argc < 2 || argc > 3) {
    fprintf(err, "inject needs: <node> <fault>[=value] | <fault> <value>\n");
    return 1;
  }
  vezsimCardState *cs = card_or_complain(argv[0], err);
  if (!cs) return 1;
  char name[64];
  snprintf(name, sizeof name, "%s", argv[1]);
  char *eq = strchr(name, '=');
  const char *value = argc == 3 ? argv[2] : nullptr;
  if (eq) {
    *eq = '\0';
    value = eq + 1;
  }
  vezsim_card_enter(cs);
  bool ok = vezsim_apply_fault(cs, name, value, err);
  vezsim_ribbon_publish(cs);  // a broken ribbon (or its clearing) reaches the other cards
  // Done even when the fault was refused; waiters on the card wake and look at its state again.
  vezsim_wake(&cs->cond);
  vezsim_card_leave(cs);
  return ok ? 0 : 1;
}

// Waits up to waitMs for the first byte only, then takes what the ring holds; returns 0 even if
// nothing came.
int vezsim_tty(FILE *out, int waitMs, FILE *err) {
  vezsimFifoState *fs = vezsim_fifo_state();
  if (!fs) {
    fprintf(err, "no simulation (run vezsim init)\n");
    return 1;
  }
  vezsim_lock(&fs->mutex);
  vezsimRing *r = &fs->ring[2];
  // Widened before multiplying, as an int product would overflow from 2148 ms on. The deadline is
  // fixed once, so early wakeups do not lengthen the wait.
  const int64_t deadline = vezsim_now_ns() + static_cast<int64_t>(waitMs) * 1'000'000;
  while (r->iUsed == 0 && vezsim_now_ns() < deadline) vezsim_wait_until(&fs->cond, &fs->mutex, deadline);
  while (r->iUsed > 0) {
    // The rings share fs->data: iOffset is where this one starts, and iHead counts from there and
    // wraps at iSize.
    fputc(fs->data[r->iOffset + r->iHead], out);
    r->iHead = (r->iHead + 1) % r->iSize;
    r->iUsed--;
    r->lRead++;
  }
  // The drained ring has room again, so whoever waits on the FIFO condition can recheck.
  vezsim_wake(&fs->cond);
  pthread_mutex_unlock(&fs->mutex);
  return 0;
}
