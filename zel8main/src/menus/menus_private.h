// What the set-up menus share: the output stream, the restart points of a
// menu's questions, the question forms (number, yes/no, several values on one
// line) and the ranges taken from the minimum and maximum settings records.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zel8main/menus.h"
#include "zel8main/zel8main.h"

inline FILE *menuOut() { return tty.out ? tty.out : stdout; }

// ---------------------------------------------------------------------------
// Restart points.  A menu runs its questions in code order, each with a
// position (increasing in that order).  Every restart point of the menu is
// the one jump buffer of the menu's frame plus the position of its
// question; a jump back (U, or a restart) comes out of setjmp again and the
// menu runs from its top, skipping every question before the position to
// resume at.  So the U and Q escapes of the answer getters work unchanged.
struct menuRun {
  jmp_buf jb;
  int iResume;   // questions at lower positions are skipped
};
void menuBegin(menuRun *m, const char *title, const char *command);
void menuResumed(menuRun *m);
// True when the question at pos is to be asked now; then records its
// restart point (at most 50 per menu; later ones get none).
bool menuEnter(menuRun *m, int pos);
// True when the menu passes pos going forward (headings between questions).
inline bool menuPassing(const menuRun *m, int pos) { return pos >= m->iResume; }

#define MENU_START(m, title, command) \
  menuBegin(&(m), (title), (command)); \
  if (setjmp((m).jb)) menuResumed(&(m))

// ---------------------------------------------------------------------------
// Ranges of a field of the live settings: the same field of the minimum and
// maximum records.
template <class T>
inline T nvMinOf(const T &field) {
  const char *base = reinterpret_cast<const char *>(nvLive());
  const size_t off = static_cast<size_t>(reinterpret_cast<const char *>(&field) - base);
  T v;
  std::memcpy(&v, reinterpret_cast<const char *>(&zg()->zel8NVMin) + off, sizeof v);
  return v;
}
template <class T>
inline T nvMaxOf(const T &field) {
  const char *base = reinterpret_cast<const char *>(nvLive());
  const size_t off = static_cast<size_t>(reinterpret_cast<const char *>(&field) - base);
  T v;
  std::memcpy(&v, reinterpret_cast<const char *>(&zg()->zel8NVMax) + off, sizeof v);
  return v;
}

// A number from the answer into a field: integers truncated toward zero.
template <class T>
inline void menuStore(T &field, double v) {
  field = static_cast<T>(v);
}

// A question's status: true when the value was given (accepted or refused).
inline bool menuGiven() { return iTtyAnswerStatus != 0; }
inline bool menuAccepted() { return iTtyAnswerStatus == 1; }

// One number question asked until an empty answer, with an explicit range.
// prompt() prints the question with the current value.
template <class T, class P>
void menuAskNumber(menuRun *m, int pos, P prompt, T &field, double lo, double hi) {
  if (!menuEnter(m, pos)) return;
  for (;;) {
    prompt();
    double v = fTtyGetNumberMenu(static_cast<double>(field), lo, hi);
    if (!menuGiven()) return;
    if (menuAccepted()) menuStore(field, v);
  }
}
// The same with the field's range of the minimum and maximum records.
template <class T, class P>
void menuAskNumber(menuRun *m, int pos, P prompt, T &field) {
  menuAskNumber(m, pos, prompt, field, static_cast<double>(nvMinOf(field)), static_cast<double>(nvMaxOf(field)));
}

// One yes/no question asked until an empty answer.
template <class P>
void menuAskYesNo(menuRun *m, int pos, P prompt, uint32_t &flag) {
  if (!menuEnter(m, pos)) return;
  for (;;) {
    prompt();
    bool v = lTtyGetYesNoMenu(flag != 0);
    if (!menuGiven()) return;
    if (menuAccepted()) flag = v ? 1 : 0;
  }
}

// Several values on one line: the first read with a new line, each further
// one from the rest of the line while the one before was given.
struct menuValue {
  double *value;      // in: current value (the default); out: the result
  double lo, hi;      // number range
  bool yesNo;         // a yes/no value (0 or 1) instead of a number
  bool given;         // out: accepted or refused
  bool accepted;      // out
};
// Reads the line's values into vals (count of them); true when the first was given.
bool menuReadValues(menuValue *vals, int count);

inline const char *yesNo(uint32_t flag) { return sYesNo(flag != 0); }
