// Lineplan remap lists of a card: appending a remap with its name, the
// assign operations the hookups use, and the multiple-assignment check.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vez/lineplan_engine.h"

// Copies text into a name of the list, cut to fit with its NUL.
static void put_name(char *dst, const char *text) {
  size_t n = strnlen(text, LPL_NAME_SIZE - 1);
  memcpy(dst, text, n);
  dst[n] = '\0';
}

tal_status lplAddRemap(lplCard *card, lplRemap remap, const char *name, bool control) {
  lplName n = lplFieldName(name);
  int32_t &count = control ? card->nCtl : card->nSts;
  lplRemap *&list = control ? card->pCtl : card->pSts;
  // Grow both lists before changing either count, so a failure leaves them as they were.
  auto *grown = static_cast<lplRemap *>(realloc(list, sizeof(lplRemap) * static_cast<size_t>(count + 1)));
  if (grown) list = grown;
  auto *names = grown ? static_cast<char(*)[LPL_NAME_SIZE]>(
                            realloc(card->pNames, LPL_NAME_SIZE * static_cast<size_t>(card->nNames + 1)))
                      : nullptr;
  if (!grown || !names) {
    tal_status st = tal_errno_status_args(errno ? errno : ENOMEM, 1, "lplAddRemap()");
    tal_report_status(st, 0);
    lplCountError();
    return st;
  }
  card->pNames = names;
  put_name(names[card->nNames], n.s);
  remap.iName = static_cast<uint16_t>(card->nNames);
  remap.lInvert = n.s[0] == '~' ? 0xFF : 0;
  remap.iZero = 0;
  card->nNames++;
  list[count++] = remap;
  return TAL_SUCCESS;
}

static void bad_mix(const char *name) { lplComplain("  Can't assign '%s' (Bad mix of Drivers/Receivers)\n", name); }

bool lplAssign(lplCard *card, const char *name, int ctlPos, int stsPos, lplKind *dir) {
  int32_t signal = -1;
  lplKind kind = lplSignalKind(name, &signal);
  if (kind == LPL_NONE) return false;
  if (*dir != LPL_NONE && kind != *dir) {
    bad_mix(lplFieldName(name).s);
    return false;
  }
  *dir = kind;
  lplRemap r{};
  if (kind == LPL_CONTROL) {
    r.iFrom = static_cast<uint16_t>(signal);
    r.iTo = static_cast<uint16_t>(ctlPos);
  } else {
    r.iFrom = static_cast<uint16_t>(stsPos);
    r.iTo = static_cast<uint16_t>(signal);
  }
  return lplAddRemap(card, r, name, kind == LPL_CONTROL) == TAL_SUCCESS;
}

bool lplAssignComplementary(lplCard *card, const char *name, int first, int second) {
  int32_t signal = -1;
  lplKind kind = lplSignalKind(name, &signal);
  if (kind == LPL_NONE) return false;
  lplName n = lplFieldName(name);
  if (kind != LPL_CONTROL) {
    bad_mix(n.s);
    return false;
  }
  lplRemap r{static_cast<uint16_t>(signal), static_cast<uint16_t>(first), 0, 0, 0};
  if (lplAddRemap(card, r, n.s, true) != TAL_SUCCESS) return false;
  // The other line carries the inverse: the name with its '~' taken away or put in front.
  char other[LPL_NAME_SIZE + 1] = "~";
  if (n.s[0] == '~') put_name(other, n.s + 1);
  else put_name(other + 1, n.s);
  r.iTo = static_cast<uint16_t>(second);
  lplAddRemap(card, r, other, true);
  return true;
}

void checkMultipleSts(lplCard *card) {
  int n = card->nSts;
  if (n < 2) return;
  // Working list: whether a remap's signal has already been warned about.
  auto *warned = static_cast<uint8_t *>(calloc(static_cast<size_t>(n), 1));
  if (!warned) {
    tal_report_status(tal_errno_status_args(errno ? errno : ENOMEM, 1, "checkMultipleSts()"), 0);
    return;
  }
  for (int i = 0; i < n; i++) {
    if (warned[i]) continue;
    bool multiple = false;
    for (int j = i + 1; j < n; j++) {
      if (card->pSts[j].iTo != card->pSts[i].iTo) continue;
      multiple = true;
      warned[j] = 1;
    }
    if (multiple) lplComplain("  Warning: Multiple assignments to '%s'\n", card->pNames[card->pSts[i].iName]);
  }
  free(warned);
}
