// The four value editors of the setup menus and the item frame that walks
// a menu's questions over the edit copy of the settings.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "menu_bounds.h"

menuFrame menuState;

namespace {

// 'u', 'q' or an empty word as the first word of the line: the result
// bits, or -1 for anything else.  A line ended by ESC (echoed "Quit")
// leaves the menu as 'q' does.
int upQuitEmpty(const char *word) {
  if (ttyLineEscaped()) return MENU_QUIT;
  if (word[0] == 0) return 0;
  if (strcmp(word, "u") == 0) return MENU_UP;
  if (strcmp(word, "q") == 0) return MENU_QUIT;
  return -1;
}

// Integer display when the first conversion of the format ends in d or x.
bool integerDisplay(const char *format) {
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    for (p++; *p; p++) {
      if (isdigit(static_cast<unsigned char>(*p)) || *p == '.') continue;
      return *p == 'd' || *p == 'D' || *p == 'x' || *p == 'X';
    }
    return false;
  }
  return false;
}

void newValuePrompt() {
  fputs(" New Value: ", ttyOut());
  ttyReadLine();
}

// The first word of the line, lowered (at most 39 characters).
void firstWord(char word[40]) {
  iNextWord(word, 40);
  for (char *p = word; *p; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

} // namespace

namespace {

// Whether a typed number is the bound as the field holds it: a float
// field's minimum 0.1 is 0.100000001490116 as a double, and a scaled
// bound (stored units times the scale) may lie a rounding step away from
// the decimal number it shows as.  A NaN is no bound.
bool isBound(double v, double bound, menuBoundForm form) {
  if (v == bound) return true;
  const double s = form.scale == 0 ? 1.0 : form.scale;
  if (form.single) return static_cast<float>(v / s) == static_cast<float>(bound / s);
  // The decimal text read to the nearest double, and the product of the
  // scale: a few units in the last place, far below any digit shown.
  return std::fabs(v - bound) <= 4 * DBL_EPSILON * std::fabs(bound);
}

int editNumber(double *value, const char *format, double minimum, double maximum, menuConversion convert,
               menuBoundForm form) {
  FILE *out = ttyOut();
  bool asInt = integerDisplay(format);
  int result = 0;
  for (;;) {
    if (asInt) fprintf(out, format, static_cast<int>(*value));
    else fprintf(out, format, *value);
    if (listallFlag) {
      fputs("\r\n", out);
      return 0;
    }
    newValuePrompt();
    bool found = false;
    double v = fNextNumber(0, &found);
    if (found) {
      // Both ends are included; a number that is a bound as the field
      // holds it takes that bound, so the field never holds more than it.
      bool take = v >= minimum && v <= maximum;
      if (!take && isBound(v, minimum, form)) {
        v = minimum;
        take = true;
      } else if (!take && isBound(v, maximum, form)) {
        v = maximum;
        take = true;
      }
      if (take) {
        if (convert) v = convert(v);
        *value = v;
        result |= MENU_CHANGED;
      } else {
        fprintf(out, "Value must be between %g and %g\a\r\n", minimum, maximum);
      }
      continue;
    }
    char word[40];
    firstWord(word);
    int r = upQuitEmpty(word);
    if (r >= 0) return result | r;
    fputs("Unknown response.\a\r\n", out);
  }
}

} // namespace

int menuEditNumber(double *value, const char *format, double minimum, double maximum, menuConversion convert) {
  return editNumber(value, format, minimum, maximum, convert, menuBoundForm{false, 1.0});
}

int menuEditBounded(double *value, const char *format, double minimum, double maximum, menuBoundForm form) {
  return editNumber(value, format, minimum, maximum, nullptr, form);
}

int menuEditValue(double *value, const char *format, double minimum, double maximum) {
  return menuEditNumber(value, format, minimum, maximum, nullptr);
}

int menuEditYesNo(int32_t *value, const char *format) {
  FILE *out = ttyOut();
  int result = 0;
  for (;;) {
    fprintf(out, format, *value ? "YES" : "NO ");
    if (listallFlag) {
      fputs("\r\n", out);
      return 0;
    }
    newValuePrompt();
    char word[40];
    firstWord(word);
    int r = upQuitEmpty(word);
    if (r >= 0) return result | r;
    if (word[0] == 'n' || word[0] == 'y') {
      *value = word[0] == 'y' ? 1 : 0;
      result |= MENU_CHANGED;
      continue;
    }
    fputs("Unknown response.\a\r\n", out);
  }
}

int menuEditChoice(int32_t *value, const char *format, const char *const *choices, const int32_t *values) {
  FILE *out = ttyOut();
  char indent[9];
  int n = 0;
  while (n < 8 && format[n] == ' ') n++;
  memcpy(indent, format, static_cast<size_t>(n));
  indent[n] = 0;
  int count = 0;
  size_t longest = 0;
  for (; choices[count]; count++) longest = std::max(longest, strlen(choices[count]));
  auto list = [&] {
    for (int i = 0; i < count; i++) fprintf(out, " %s", choices[i]);
    fputs("\r\n", out);
  };
  if (!listallFlag) {
    fprintf(out, "%sChoose:", indent);
    list();
  }
  int result = 0;
  for (;;) {
    int pos = -1;
    if (values) {
      for (int i = 0; i < count; i++)
        if (values[i] == *value) {
          pos = i;
          break;
        }
    } else if (*value >= 0 && *value < count) {
      pos = *value;
    }
    const char *shown = pos < 0 ? "***" : choices[pos];
    fprintf(out, format, shown);
    if (listallFlag) {
      fputs("\r\n", out);
      return 0;
    }
    for (size_t i = strlen(shown); i < longest; i++) fputc(' ', out);
    newValuePrompt();
    char word[40];
    firstWord(word);
    int r = upQuitEmpty(word);
    if (r >= 0) return result | r;
    int k = iKeywordLookup(choices, word);
    if (k < 0) {
      fprintf(out, "\a%sChoose:", indent);
      list();
      continue;
    }
    *value = values ? values[k] : k;
    result |= MENU_CHANGED;
  }
}

int menuEditText(char *field, const char *format, int length, int mode) {
  FILE *out = ttyOut();
  for (;;) {
    if (mode == 2) fprintf(out, format, field[0]);
    else fprintf(out, format, field);
    if (listallFlag) {
      fputs("\r\n", out);
      return 0;
    }
    fputs(" New Value: ", out);
    int n = ttyReadLine();
    if (ttyLineEscaped()) return MENU_QUIT;
    if (n == 0) return 0;
    bool lone = !isgraph(static_cast<unsigned char>(ttyLine[1]));
    if (ttyLine[0] == 'u' && lone) return MENU_UP;
    if (ttyLine[0] == 'q' && lone) return MENU_QUIT;
    if (mode == 0) {
      strncpy(field, ttyLine, static_cast<size_t>(length));
      field[length] = 0;
    } else if (mode == 1) {
      char token[120];
      int k = iNextToken(token, sizeof token, 0);
      if (k == 0) {
        field[0] = 0;
      } else if (!ispunct(static_cast<unsigned char>(token[0])) || strchr("_-./", token[0])) {
        strncpy(field, token, static_cast<size_t>(length));
        field[length] = 0;
      }
    } else {
      const char *p = ttyLine;
      if (*p == '\'' || *p == '"') p++;
      field[0] = *p ? *p : ' ';
    }
  }
}

// ---- item frame ---------------------------------------------------------------

namespace {

double scaleOf(const menuItem *item) { return item->scale == 0 ? 1.0 : item->scale; }

double readNumber(const uint8_t *p, menuFieldKind kind) {
  switch (kind) {
  case MF_F32: { float f; memcpy(&f, p, 4); return f; }
  case MF_F64: { double d; memcpy(&d, p, 8); return d; }
  case MF_I32: { int32_t v; memcpy(&v, p, 4); return v; }
  case MF_U32: { uint32_t v; memcpy(&v, p, 4); return v; }
  case MF_I16: { int16_t v; memcpy(&v, p, 2); return v; }
  case MF_U16: case MF_CHOICE16: { uint16_t v; memcpy(&v, p, 2); return v; }
  case MF_I8: return static_cast<int8_t>(*p);
  case MF_BOOL32: case MF_CHOICE32: { int32_t v; memcpy(&v, p, 4); return v; }
  default: return *p;
  }
}

void writeNumber(uint8_t *p, menuFieldKind kind, double v, bool scaled) {
  double t = scaled ? std::floor(v + 0.5) : std::trunc(v);
  switch (kind) {
  case MF_F32: { float f = static_cast<float>(v); memcpy(p, &f, 4); break; }
  case MF_F64: memcpy(p, &v, 8); break;
  case MF_I32: case MF_BOOL32: case MF_CHOICE32: { int32_t x = static_cast<int32_t>(static_cast<int64_t>(t)); memcpy(p, &x, 4); break; }
  case MF_U32: { uint32_t x = static_cast<uint32_t>(static_cast<int64_t>(t)); memcpy(p, &x, 4); break; }
  case MF_I16: case MF_U16: case MF_CHOICE16: { uint16_t x = static_cast<uint16_t>(static_cast<int64_t>(t)); memcpy(p, &x, 2); break; }
  default: *p = static_cast<uint8_t>(static_cast<int64_t>(t)); break;
  }
}

bool isFloatKind(menuFieldKind k) { return k == MF_F32 || k == MF_F64; }

} // namespace

int menuAsk(const menuItem *item, const menuCursors *c) {
  uint8_t *field = c->edit + item->offset;
  int answer = 0;
  switch (item->editor) {
  case ME_NUMBER: {
    double s = scaleOf(item);
    menuState.number = readNumber(field, item->field) * s;
    double lo = readNumber(c->min + item->offset, item->field) * s;
    double hi = readNumber(c->max + item->offset, item->field) * s;
    // An integer field keeps only the whole part: the editor shows the
    // value that took effect, not the typed fraction.
    menuConversion convert = item->convert;
    if (!convert && s == 1.0 && !isFloatKind(item->field)) convert = [](double v) { return std::trunc(v); };
    answer = editNumber(&menuState.number, item->format, lo, hi, convert, menuBoundForm{item->field == MF_F32, s});
    if (answer & MENU_CHANGED) {
      // A scaled integer field takes the nearest unit, any other integer
      // field the value truncated toward zero.
      const bool scaled = s != 1.0;
      writeNumber(field, item->field, menuState.number / s, scaled && !isFloatKind(item->field));
    }
    break;
  }
  case ME_YESNO:
  case ME_CHOICE:
    menuState.integer = static_cast<int32_t>(readNumber(field, item->field));
    answer = item->editor == ME_YESNO ? menuEditYesNo(&menuState.integer, item->format)
                                      : menuEditChoice(&menuState.integer, item->format, item->choices, item->values);
    if (answer & MENU_CHANGED) {
      if (item->field == MF_BOOL8 || item->field == MF_CHOICE8 || item->field == MF_U8 || item->field == MF_I8)
        *field = static_cast<uint8_t>(menuState.integer);
      else
        writeNumber(field, item->field, menuState.integer, false);
    }
    break;
  case ME_NEWLINE: break;
  case ME_TEXT:
    if (item->textMode == 2 || item->field == MF_CHAR)
      answer = menuEditText(reinterpret_cast<char *>(field), item->format, 1, 2);
    else
      answer = menuEditText(reinterpret_cast<char *>(field), item->format, item->textLength, item->textMode);
    break;
  }
  menuState.answer = answer;
  return answer;
}

int menuRun(const menuItem *items, int count, const menuCursors *cursors) {
  menuState.step = 0;
  int i = 0;
  int answer = 0;
  while (i < count) {
    const menuItem *item = &items[i];
    if (item->condition && !item->condition(cursors)) {
      i++;
      continue;
    }
    if (item->editor == ME_NEWLINE) {
      fputs("\r\n", ttyOut());
      i++;
      continue;
    }
    menuState.stepItem[menuState.step] = static_cast<int16_t>(i);
    answer = menuAsk(item, cursors);
    if (answer & MENU_QUIT) break;
    if (answer & MENU_UP) {
      if (menuState.step > 0) menuState.step--;
      i = menuState.stepItem[menuState.step];
      continue;
    }
    if (menuState.step < MENU_MAX_STEPS - 1) menuState.step++;
    i++;
  }
  fputs("\r\n", ttyOut());
  return answer;
}

menuCursors menuWholeRecord() {
  return {reinterpret_cast<uint8_t *>(&kor8Edit), reinterpret_cast<const uint8_t *>(&kor8Min),
          reinterpret_cast<const uint8_t *>(&kor8Max)};
}
