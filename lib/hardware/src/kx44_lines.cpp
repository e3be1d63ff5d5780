// KX-44 line pairs: mode validation, the group register encoding of four
// pairs, assigning and releasing runs of pairs.
//
// Group register (word 16 + g, pairs 4g..4g+3, i = pair within the group):
//   bit i      pair i is an RS-422 driver
//   bit 4 + i  pair i is RS-422 (driver or receiver)
//   bit 8 + i  pair i serves a special function
//   bits 12-13 group state: 1 TTL drivers, 2 RS-422, 3 TTL receivers (with RS-422)
//   bit 14     termination (option 4)      bit 15  pull option (option 2)
#include "vez/kx44.h"

bool lKx44LineModeValid(kx44LineMode mode) {
  switch (mode.iKind) {
    case KX44_UNUSED: return mode.iOption == 0;
    case KX44_TTL_RECEIVER: return mode.iOption == 0 || mode.iOption == 2 || mode.iOption == 3;
    case KX44_TTL_DRIVER: return mode.iOption == 0 || mode.iOption == 1;
    case KX44_RS422_RECEIVER:
    case KX44_RS422_DRIVER: return mode.iOption == 0 || mode.iOption == 1 || mode.iOption == 4;
  }
  return false;
}

bool lKx44EncodeGroup(const kx44LineMode pairs[4], uint32_t *value) {
  *value = 0;
  int s = 0;
  for (int i = 0; i < 4; i++) {
    int k = pairs[i].iKind;
    if (k == KX44_UNUSED) continue;
    switch (s) {
      case 0: s = k == KX44_TTL_DRIVER ? 1 : k == KX44_TTL_RECEIVER ? 3 : 2; break;
      case 1: if (k != KX44_TTL_DRIVER) return false; break;
      case 2:
        if (k == KX44_TTL_DRIVER) return false;
        if (k == KX44_TTL_RECEIVER) s = 3;
        break;
      case 3: if (k == KX44_TTL_DRIVER) return false; break;
    }
  }
  // Options: {1} stands alone; the others may be combined.
  uint32_t set = 0;  // bit o = option o in the set
  for (int i = 0; i < 4; i++) {
    int o = pairs[i].iOption;
    if (o == 0) continue;
    if (set && ((set == 2u && o != 1) || (set != 2u && o == 1))) return false;
    set |= 1u << o;
  }
  if (set && s == 0) return false;
  if (set & 0x10)
    for (int i = 0; i < 4; i++)
      if (pairs[i].iKind == KX44_TTL_RECEIVER && !(pairs[i].iFlags & KX44_LINE_HALF)) return false;
  if (s == 0) return true;
  uint32_t v = static_cast<uint32_t>(s) << 12;
  for (int i = 0; i < 4; i++) {
    if (pairs[i].iFlags & KX44_LINE_SPECIAL) v |= 1u << (8 + i);
    if (pairs[i].iKind == KX44_RS422_RECEIVER || pairs[i].iKind == KX44_RS422_DRIVER) v |= 1u << (4 + i);
    if (pairs[i].iKind == KX44_RS422_DRIVER) v |= 1u << i;
  }
  if (set & 0x10) v |= 0x4000;
  if (set & 0x04) v |= 0x8000;
  *value = v;
  return true;
}

// Encodes the five groups of a table; false when any group conflicts.
static bool encode_all(const kx44LineMode table[KX44_PAIRS], uint32_t values[KX44_GROUPS]) {
  for (int g = 0; g < KX44_GROUPS; g++)
    if (!lKx44EncodeGroup(table + 4 * g, &values[g])) return false;
  return true;
}

static void write_groups(Kx44Unit *u, const uint32_t values[KX44_GROUPS]) {
  for (int g = 0; g < KX44_GROUPS; g++) kx44Wr(u, KX44_REG_GROUP0 + static_cast<uint32_t>(g), values[g]);
}

tal_status iKx44SetLineMode(Kx44Unit *u, kx44LineMode mode, int first, int count) {
  if (!lKx44LineModeValid(mode)) return tal_status_args(KX44_BAD_LINE_MODE, 3, "%d,%d", first, count);
  tal_status refused = tal_status_args(KX44_LINES_BUSY, 3, "%d,%d", first, count);
  if (first < 0 || count < 1 || count > KX44_PAIRS - first) return refused;
  pthread_mutex_lock(&u->ctlMutex);
  tal_status st = refused;
  kx44LineMode table[KX44_PAIRS];
  bool free = true;
  for (int p = first; p < first + count; p++) free = free && u->lineModes[p].iKind == KX44_UNUSED;
  if (free) {
    for (int p = 0; p < KX44_PAIRS; p++) table[p] = u->lineModes[p];
    for (int p = first; p < first + count; p++) table[p] = mode;
    uint32_t values[KX44_GROUPS];
    if (encode_all(table, values)) {
      for (int p = 0; p < KX44_PAIRS; p++) u->lineModes[p] = table[p];
      write_groups(u, values);
      st = TAL_SUCCESS;
    }
  }
  pthread_mutex_unlock(&u->ctlMutex);
  return st;
}

void Kx44ReleaseLines(Kx44Unit *u, int first, int count) {
  if (first < 0 || count < 1 || count > KX44_PAIRS - first) return;
  pthread_mutex_lock(&u->ctlMutex);
  for (int p = first; p < first + count; p++) u->lineModes[p] = kx44LineMode{};
  // What stays assigned encoded without conflict before, so it still does.
  uint32_t values[KX44_GROUPS];
  for (int g = 0; g < KX44_GROUPS; g++) lKx44EncodeGroup(u->lineModes + 4 * g, &values[g]);
  write_groups(u, values);
  pthread_mutex_unlock(&u->ctlMutex);
}

int iKx44ActivePairs(Kx44Unit *u) {
  pthread_mutex_lock(&u->ctlMutex);
  int n = 0;
  for (const kx44LineMode &m : u->lineModes) n += m.iKind != KX44_UNUSED;
  pthread_mutex_unlock(&u->ctlMutex);
  return n;
}
