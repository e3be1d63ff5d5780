// Widget helpers: resource-string converters with the compound-text syntax,
// typed conversion, popup menus, label texts, colours, cursors, grid and
// axis drawing, free colour cells and the outside alert box.
#include "tal/motif.h"

#include <Xm/Label.h>
#include <Xm/RowColumn.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "tal/env.h"
#include "tal/process.h"

namespace {

// Converts resource text to Motif strings and gathers helpers for labels, colours, cursors, grids
// and alerts. Both converters end in string_of, which picks plain or compound parsing; the table
// converter splits its text and runs the single-string converter on each item. Label helpers build
// their text with plain_string and free it after setting it. The grid and axis functions remember
// the counts of their last call in file-wide variables to know what to erase or hide, so that
// state is shared by all widgets drawn through them.
XmString staticString = nullptr;
// Like staticString, it holds the result when the caller supplies no destination, and the next
// such conversion overwrites it.
XmString *staticTable = nullptr;

// Null stands for nothing to add. Both inputs are consumed, so callers must go on with the
// returned string alone.
XmString concat(XmString a, XmString b) {
  if (!a) return b;
  if (!b) return a;
  return XmStringConcatAndFree(a, b);
}

// A character the current locale cannot express becomes '?'. The shift state is undefined after
// such an error and has to be reset.
std::string narrow(const std::wstring &w) {
  std::string out;
  mbstate_t st{};
  char buf[MB_LEN_MAX];
  for (wchar_t c : w) {
    size_t n = wcrtomb(buf, c, &st);
    if (n == static_cast<size_t>(-1)) {
      out += '?';
      st = mbstate_t{};
    } else {
      out.append(buf, n);
    }
  }
  return out;
}

// An invalid or incomplete sequence is taken as one byte with its own value, so the loop moves on
// and no text is lost.
std::wstring widen(const char *s) {
  std::wstring out;
  mbstate_t st{};
  size_t left = strlen(s);
  while (left > 0) {
    wchar_t c;
    size_t n = mbrtowc(&c, s, left, &st);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      c = static_cast<unsigned char>(*s);
      n = 1;
      st = mbstate_t{};
    } else if (n == 0) {
      break;
    }
    out += c;
    s += n;
    left -= n;
  }
  return out;
}

// Returns null for empty text, which concat passes over, and uses the default tag when no charset
// was named.
XmString text_segment(const std::string &text, const std::string &charset) {
  if (text.empty()) return nullptr;
  const char *tag = charset.empty() ? XmFONTLIST_DEFAULT_TAG : charset.c_str();
  return XmStringCreate(const_cast<char *>(text.c_str()), const_cast<char *>(tag));
}

// Default conversion: left to right in the default set, newlines as separators.
XmString plain_string(const char *text) {
  return XmStringCreateLtoR(const_cast<char *>(text), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
}

// Compound text after the leading "::".
XmString compound_string(const char *body) {
  // Working on wide characters keeps a byte inside a multibyte character from passing for a
  // backslash, quote or other syntax sign.
  std::wstring w = widen(body);
  size_t i = 0, n = w.size();
  XmString result = XmStringDirectionCreate(XmSTRING_DIRECTION_L_TO_R);
  XmStringDirection prevDir = XmSTRING_DIRECTION_L_TO_R;
  // One turn reads one segment: options, then a text. Charset, separator and direction start from
  // their defaults each time, so they do not carry over to the next segment.
  while (i < n) {
    XmStringDirection dir = XmSTRING_DIRECTION_L_TO_R;
    std::string charset;
    bool separator = false;
    std::wstring text;
    wchar_t c = w[i];
    // Text that opens with no option runs to the end of the string. After a closing quote, even a
    // blank has this effect, and later quotes then appear as plain text.
    if (c != L'#' && c != L'"' && c != L':') {
      text = w.substr(i);
      i = n;
    } else {
      bool haveSet = false, haveSep = false, haveDir = false, haveText = false;
      while (i < n) {
        c = w[i];
        if (c == L'#') {
          // A repeated option ends the segment without being consumed, so the next turn starts on
          // it: #a#b"x" gives an empty segment in a, then x in b.
          if (haveSet) break;
          haveSet = true;
          size_t j = i + 1;
          while (j < n && w[j] != L'#' && w[j] != L'"' && w[j] != L':') ++j;
          charset = narrow(w.substr(i + 1, j - i - 1));
          i = j;
        } else if (c == L':') {
          wchar_t k = i + 1 < n ? w[i + 1] : 0;
          // wcschr also finds the terminating zero, so the test of k keeps the end of the string
          // from counting as a letter.
          bool sepLetter = wcschr(L"tT1fF0", k) && k;
          bool dirLetter = wcschr(L"rRlL", k) && k;
          if (sepLetter) {
            if (haveSep) break;
            haveSep = true;
            separator = wcschr(L"tT1", k) != nullptr;
            i += 2;
            // A direction may follow the separator option directly, as in :t:r. If one was already
            // given, i stays on the second colon and that direction opens the next segment.
            if (i + 1 < n && w[i] == L':' && wcschr(L"rRlL", w[i + 1]) && w[i + 1]) {
              if (haveDir) break;
              haveDir = true;
              dir = (w[i + 1] == L'r' || w[i + 1] == L'R') ? XmSTRING_DIRECTION_R_TO_L : XmSTRING_DIRECTION_L_TO_R;
              i += 2;
            }
          } else if (dirLetter) {
            if (haveDir) break;
            haveDir = true;
            dir = (k == L'r' || k == L'R') ? XmSTRING_DIRECTION_R_TO_L : XmSTRING_DIRECTION_L_TO_R;
            i += 2;
          } else {
            ++i;  // a lone ':' between options is skipped
          }
        } else if (c == L'"') {
          if (haveText) break;
          haveText = true;
          size_t j = i + 1;
          while (j < n && !(w[j] == L'"' && w[j - 1] != L'\\')) ++j;
          text = w.substr(i + 1, j - i - 1);
          i = j < n ? j + 1 : n;
          break;  // the closing quote ends the segment
        } else {
          ++i;
        }
      }
    }
    // Escapes inside the text.
    std::wstring unesc;
    // Escapes are resolved after the segment is cut out, so \" could not end it early. An unknown
    // escape yields the character itself, and a lone backslash at the end stays.
    for (size_t k = 0; k < text.size(); ++k) {
      if (text[k] == L'\\' && k + 1 < text.size()) {
        wchar_t e = text[++k];
        switch (e) {
          case L'n': unesc += L'\n'; break;
          case L't': unesc += L'\t'; break;
          case L'r': unesc += L'\r'; break;
          case L'f': unesc += L'\f'; break;
          case L'v': unesc += L'\v'; break;
          default: unesc += e; break;
        }
      } else {
        unesc += text[k];
      }
    }
    // A direction component is added just on a change, which includes the return to left-to-right
    // after a right-to-left segment.
    if (dir != prevDir) result = concat(result, XmStringDirectionCreate(dir));
    prevDir = dir;
    result = concat(result, text_segment(narrow(unesc), charset));
    // The separator follows the text of its own segment: in :t"a""b" the line break falls between
    // a and b.
    if (separator) result = concat(result, XmStringSeparatorCreate());
  }
  return result;
}

XmString string_of(const char *text) {
  if (!text) text = "";
  if (text[0] == ':' && text[1] == ':') return compound_string(text + 2);
  return plain_string(text);
}

// The address points at the variable holding the string, not at the string, hence the extra
// dereference.
void destroy_string(XtAppContext, XrmValue *to, XtPointer, XrmValue *, Cardinal *) {
  XmStringFree(*reinterpret_cast<XmString *>(to->addr));
}

// Walks to the null entry that ends the table, then frees the array with XtFree to match its
// XtMalloc.
void destroy_table(XtAppContext, XrmValue *to, XtPointer, XrmValue *, Cardinal *) {
  XmString *t = *reinterpret_cast<XmString **>(to->addr);
  if (!t) return;
  for (XmString *p = t; *p; ++p) XmStringFree(*p);
  XtFree(reinterpret_cast<char *>(t));
}

}  // namespace

// Follows the Xt converter contract: fill the caller's buffer if there is one, else return the
// address of static storage. Extra arguments cause a warning but do not stop the conversion.
Boolean cvtStringToXmString(Display *d, XrmValue *, Cardinal *nargs, XrmValue *from, XrmValue *to, XtPointer *) {
  if (*nargs != 0)
    XtAppWarningMsg(XtDisplayToApplicationContext(d), "cvtStringToXmString", "wrongParameters", "XtToolkitError",
                    "String to XmString converter needs no extra arguments", nullptr, nullptr);
  XmString s = string_of(static_cast<const char *>(from->addr));
  if (to->addr) {
    // A buffer that is too small gets the needed size reported back. The new string has no owner
    // then, so it is freed before returning False.
    if (to->size < sizeof(XmString)) {
      to->size = sizeof(XmString);
      XtDisplayStringConversionWarning(d, static_cast<char *>(from->addr), XmRXmString);
      XmStringFree(s);
      return False;
    }
    *reinterpret_cast<XmString *>(to->addr) = s;
  } else {
    staticString = s;
    to->addr = reinterpret_cast<XPointer>(&staticString);
  }
  to->size = sizeof(XmString);
  return True;
}

// Splits at commas and newlines outside quotes: a,"b,c",d gives three items. Quotes and
// backslashes stay in the items for the compound parser. Empty text yields one empty item.
Boolean cvtStringToXmStringTable(Display *d, XrmValue *, Cardinal *nargs, XrmValue *from, XrmValue *to,
                                 XtPointer *) {
  if (*nargs != 0)
    XtAppWarningMsg(XtDisplayToApplicationContext(d), "cvtStringToXmStringTable", "wrongParameters",
                    "XtToolkitError", "String to XmStringTable converter needs no extra arguments", nullptr, nullptr);
  const char *text = from->addr ? static_cast<const char *>(from->addr) : "";
  std::vector<std::string> items(1);
  bool quoted = false;
  mbstate_t st{};
  size_t left = strlen(text);
  for (const char *p = text; *p;) {
    // Measuring whole characters prevents a byte inside a multibyte character from being read as a
    // separator, quote or backslash.
    size_t n = mbrlen(p, left, &st);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
      n = 1;
      st = mbstate_t{};
    }
    if (n > 1) {
      items.back().append(p, n);
    } else if (*p == '\\' && p[1]) {
      // Copying the pair together keeps an escaped quote from toggling quoted and an escaped comma
      // from splitting.
      items.back().append(p, 2);
      n = 2;
    } else if (*p == '"') {
      quoted = !quoted;
      items.back() += *p;
    } else if ((*p == ',' || *p == '\n') && !quoted) {
      items.emplace_back();
    } else {
      items.back() += *p;
    }
    p += n;
    left -= n;
  }
  // The extra slot holds the null that marks the end for destroy_table.
  XmString *table = reinterpret_cast<XmString *>(XtMalloc(sizeof(XmString) * (items.size() + 1)));
  Cardinal none = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    XrmValue f{static_cast<unsigned>(items[i].size() + 1), const_cast<char *>(items[i].c_str())};
    XrmValue t{sizeof(XmString), reinterpret_cast<XPointer>(&table[i])};
    // The destination is the table slot itself, so staticString is not involved. A failed item
    // becomes an empty string, because a null in the middle would end the table early.
    if (!cvtStringToXmString(d, nullptr, &none, &f, &t, nullptr)) table[i] = XmStringCreateSimple(const_cast<char *>(""));
  }
  table[items.size()] = nullptr;
  if (to->addr) {
    if (to->size < sizeof(XmString *)) {
      to->size = sizeof(XmString *);
      XtDisplayStringConversionWarning(d, const_cast<char *>(text), XmRXmStringTable);
      for (size_t i = 0; i < items.size(); ++i) XmStringFree(table[i]);
      XtFree(reinterpret_cast<char *>(table));
      return False;
    }
    *reinterpret_cast<XmString **>(to->addr) = table;
  } else {
    staticTable = table;
    to->addr = reinterpret_cast<XPointer>(&staticTable);
  }
  to->size = sizeof(XmString *);
  return True;
}

// XtCacheNone makes Xt convert afresh for each request instead of handing out an earlier result.
void uxRegisterConverters(XtAppContext app) {
  XtAppSetTypeConverter(app, XmRString, XmRXmString, cvtStringToXmString, nullptr, 0, XtCacheNone, destroy_string);
  XtAppSetTypeConverter(app, XmRString, XmRXmStringTable, cvtStringToXmStringTable, nullptr, 0, XtCacheNone,
                        destroy_table);
}

// Sets *ok to tell a failed conversion from a genuine 0. With no destination given, the result
// lies in the converter's own storage, so a returned address should be used before the next
// conversion.
XtArgVal uxConvertString(Widget w, const char *text, const char *type, int, int *ok) {
  XrmValue from{static_cast<unsigned>(strlen(text) + 1), const_cast<char *>(text)};
  XrmValue to{0, nullptr};
  if (!XtConvertAndStore(w, XmRString, &from, type, &to) || !to.addr) {
    *ok = 0;
    return 0;
  }
  *ok = 1;
  // These types are returned as an address for the caller to read through; the others are returned
  // by value according to their size.
  if (!strcmp(type, XmRString) || !strcmp(type, "Double") || !strcmp(type, XmRFloat))
    return reinterpret_cast<XtArgVal>(to.addr);
  if (to.size == 1) return *reinterpret_cast<signed char *>(to.addr);
  if (to.size == 2) return *reinterpret_cast<int16_t *>(to.addr);
  if (to.size == sizeof(long)) return *reinterpret_cast<long *>(to.addr);
  return *reinterpret_cast<int32_t *>(to.addr);
}

// The menu arrives as client data. The event type is tested first, since the button field is valid
// only for button events.
void uxPopupMenuHandler(Widget, XtPointer menu, XEvent *event, Boolean *) {
  Widget m = static_cast<Widget>(menu);
  unsigned int which = 0;
  XtVaGetValues(m, XmNwhichButton, &which, nullptr);
  if (event->type != ButtonPress || event->xbutton.button != which) return;
  // Positioned before it is managed, so the menu appears at the pointer and not at its previous
  // place.
  XmMenuPosition(m, &event->xbutton);
  XtManageChild(m);
}

// Returns a static buffer that the next call overwrites, with the text cut to 79 bytes. A label
// with no text in the default charset gives an empty string.
const char *sLabelText(Widget w) {
  static char buf[80];
  buf[0] = 0;
  XmString s = nullptr;
  XtVaGetValues(w, XmNlabelString, &s, nullptr);
  if (!s) return buf;
  char *t = nullptr;
  XmStringGetLtoR(s, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
  XmStringFree(s);
  if (t) {
    snprintf(buf, sizeof buf, "%s", t);
    XtFree(t);
  }
  return buf;
}

// Reads the label of the button chosen last. The result usually lies in the buffer of sLabelText
// and is overwritten along with it.
const char *sOptionMenuText(Widget option) {
  Widget h = nullptr;
  XtVaGetValues(option, XmNmenuHistory, &h, nullptr);
  if (!h) {
    static char empty[1];
    return empty;
  }
  return sLabelText(h);
}

// Puts a newline between neighbours, so "ab" becomes "a", newline, "b". The text is copied out of
// the static buffer first, and plain_string turns the newlines into separators.
void labelVertical(Widget w) {
  std::string in = sLabelText(w), out;
  for (size_t i = 0; i < in.size(); ++i) {
    out += in[i];
    if (i + 1 < in.size()) out += '\n';
  }
  XmString s = plain_string(out.c_str());
  XtVaSetValues(w, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

// Falls back to the screen's black when the name cannot be converted, so the result is a usable
// pixel either way.
Pixel iColorByName(Widget w, const char *name) {
  XrmValue from{static_cast<unsigned>(strlen(name) + 1), const_cast<char *>(name)};
  Pixel p = BlackPixelOfScreen(XtScreen(w));
  XrmValue to{sizeof(Pixel), reinterpret_cast<XPointer>(&p)};
  if (!XtConvertAndStore(w, XmRString, &from, XmRPixel, &to)) return BlackPixelOfScreen(XtScreen(w));
  return p;
}

// File names are appended without a slash, so the variable's value must end in one. It is cut to
// 100 characters.
static std::string bitmap_dir() {
  const char *b = getenv("TAVO_BITMAPS");
  if (b && *b) return std::string(b).substr(0, 100);
  return "./";
}

// Returns 0 when either bitmap cannot be read; otherwise the cursor belongs to the caller.
Cursor cursorFromBitmapsColored(Display *d, const char *bitmap, const char *mask, Pixel fg, Pixel bg) {
  int scr = DefaultScreen(d);
  Window root = RootWindow(d, scr);
  XColor colours[2];
  colours[0].pixel = fg;
  colours[1].pixel = bg;
  // XCreatePixmapCursor wants RGB values, so the two pixels are looked up in the default colormap.
  XQueryColors(d, DefaultColormap(d, scr), colours, 2);
  std::string dir = bitmap_dir();
  unsigned bw, bh, mw, mh;
  int hx, hy, mx, my;
  Pixmap src = 0, msk = 0;
  if (XReadBitmapFile(d, root, (dir + bitmap).c_str(), &bw, &bh, &src, &hx, &hy) != BitmapSuccess) return 0;
  if (XReadBitmapFile(d, root, (dir + mask).c_str(), &mw, &mh, &msk, &mx, &my) != BitmapSuccess) {
    XFreePixmap(d, src);
    return 0;
  }
  // A bitmap file without a hot spot reports -1 for it, which becomes the top left corner here.
  Cursor c = XCreatePixmapCursor(d, src, msk, &colours[0], &colours[1], hx < 0 ? 0 : hx, hy < 0 ? 0 : hy);
  XFreePixmap(d, src);
  XFreePixmap(d, msk);
  return c;
}

Cursor cursorFromBitmaps(Display *d, const char *bitmap, const char *mask) {
  int scr = DefaultScreen(d);
  return cursorFromBitmapsColored(d, bitmap, mask, BlackPixel(d, scr), WhitePixel(d, scr));
}

// The pixmaps stay the caller's, unlike in cursorFromBitmapsColored, which frees the ones it
// loaded.
Cursor cursorFromPixmaps(Display *d, Pixmap source, Pixmap mask, Pixel fg, Pixel bg, int x, int y) {
  XColor colours[2];
  colours[0].pixel = fg;
  colours[1].pixel = bg;
  XQueryColors(d, DefaultColormap(d, DefaultScreen(d)), colours, 2);
  return XCreatePixmapCursor(d, source, mask, &colours[0], &colours[1], x, y);
}

namespace {
// Counts of the last grid drawn. Starting from 0, the erase loops do nothing on the first call.
int gridColumns = 0, gridRows = 0;
GC gcSolid = nullptr, gcErase = nullptr, gcDash = nullptr;
int labelsX = 0, labelsY = 0;
int lastFreeCells = 0;
}  // namespace

// Old lines are located with the present size and margins, so erasing relies on these being the
// same as in the last call. An unrealized widget has no window and is skipped.
void drawGrid(Widget w, int columns, int rows, int leftMargin, int rightMargin) {
  if (!XtIsRealized(w)) return;
  Dimension width = 0, height = 0;
  Pixel fg = 0, bg = 0;
  XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, XmNforeground, &fg, XmNbackground, &bg, nullptr);
  Display *d = XtDisplay(w);
  Window win = XtWindow(w);
  int dh = height - 1;
  int dw = width - leftMargin - rightMargin;
  XGCValues v;
  v.foreground = fg;
  v.background = bg;
  v.line_style = LineSolid;
  // XtGetGC returns shared, read-only contexts, hence three of them instead of one that is
  // changed. Each is released at the end.
  gcSolid = XtGetGC(w, GCForeground | GCBackground | GCLineStyle, &v);
  v.foreground = bg;
  gcErase = XtGetGC(w, GCForeground | GCBackground | GCLineStyle, &v);
  v.foreground = fg;
  v.line_style = LineOnOffDash;
  gcDash = XtGetGC(w, GCForeground | GCBackground | GCLineStyle, &v);
  // Erasing comes before drawing, because an old line may lie where a new one goes. With an
  // unchanged count there is nothing to remove.
  if (columns != gridColumns) {
    for (int i = 1; i < gridColumns; ++i) {
      int x = leftMargin + static_cast<int>(i * static_cast<double>(dw) / gridColumns + 0.5);
      XDrawLine(d, win, gcErase, x, 0, x, dh);
    }
  }
  for (int i = 1; i < columns; ++i) {
    // Adding 0.5 rounds to the nearest pixel: a width of 100 in 3 columns puts lines at 33 and 67
    // from the left margin.
    int x = leftMargin + static_cast<int>(i * static_cast<double>(dw) / columns + 0.5);
    XDrawLine(d, win, gcDash, x, 0, x, dh);
  }
  if (rows != gridRows) {
    for (int i = 1; i < gridRows; ++i) {
      int y = static_cast<int>(i * static_cast<double>(dh) / gridRows + 0.5);
      XDrawLine(d, win, gcErase, leftMargin, y, leftMargin + dw, y);
    }
  }
  for (int i = 1; i < rows; ++i) {
    int y = static_cast<int>(i * static_cast<double>(dh) / rows + 0.5);
    XDrawLine(d, win, gcDash, leftMargin, y, leftMargin + dw, y);
  }
  // The solid frame is drawn last, over the ends of the dashed lines.
  XDrawLine(d, win, gcSolid, leftMargin, 0, leftMargin, dh);
  XDrawLine(d, win, gcSolid, leftMargin, dh, leftMargin + dw, dh);
  XDrawLine(d, win, gcSolid, leftMargin + dw, dh, leftMargin + dw, 0);
  XDrawLine(d, win, gcSolid, leftMargin + dw, 0, leftMargin, 0);
  XtReleaseGC(w, gcSolid);
  XtReleaseGC(w, gcErase);
  XtReleaseGC(w, gcDash);
  gridColumns = columns;
  gridRows = rows;
}

static void set_label_number(Widget w, const char *fmt, int value) {
  char t[32];
  snprintf(t, sizeof t, fmt, value);
  XmString s = plain_string(t);
  XtVaSetValues(w, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

// The array must hold steps + 1 labels, and steps must be at least 1 because it is a divisor.
// Going from 10 steps to 5 hides labels 6 to 10 left from the last call.
void axisLabelsX(Widget *labels, int minimum, int maximum, int steps, int length, int offset) {
  for (int i = steps + 1; i <= labelsX; ++i) XtUnmanageChild(labels[i]);
  for (int i = 0; i <= steps; ++i) {
    if (!XtIsManaged(labels[i])) XtManageChild(labels[i]);
    int value = minimum + static_cast<int>(i * static_cast<double>(maximum - minimum) / steps + 0.5);
    set_label_number(labels[i], "%d", value);
    Dimension lw = 0;
    // The width is read after the new text is set, since it can change with the text.
    XtVaGetValues(labels[i], XmNwidth, &lw, nullptr);
    // Centres the label on its mark: for i 1, length 200, 4 steps and width 30 it starts 35 pixels
    // after offset.
    int left = offset + static_cast<int>(static_cast<double>(i) * length / steps - lw / 2.0 + 0.5);
    XtVaSetValues(labels[i], XmNleftOffset, left, nullptr);
  }
  labelsX = steps;
}

// Works like axisLabelsX, but offsets grow downwards, so higher values get smaller ones: offset
// 200, length 100 and 4 steps put label 1 at 200 - 25 - 8 = 167.
void axisLabelsY(Widget *labels, int minimum, int maximum, int steps, int length, int offset) {
  for (int i = steps + 1; i <= labelsY; ++i) XtUnmanageChild(labels[i]);
  for (int i = 0; i <= steps; ++i) {
    if (!XtIsManaged(labels[i])) XtManageChild(labels[i]);
    int value = minimum + static_cast<int>(i * static_cast<double>(maximum - minimum) / steps + 0.5);
    set_label_number(labels[i], "%3d", value);
    int top = offset - static_cast<int>(static_cast<double>(i) * length / steps + 0.5) - 8;
    XtVaSetValues(labels[i], XmNtopOffset, top, nullptr);
  }
  labelsY = steps;
}

// A request fails as a whole when fewer than n cells are free, so the first success, counting down
// from 256, is the number available. The cells are given back at once.
int iFreeColorCells(Display *d, Colormap cmap) {
  unsigned long pixels[256];
  unsigned long planes[1];
  lastFreeCells = 0;
  for (int n = 256; n >= 1; --n) {
    if (XAllocColorCells(d, cmap, False, planes, 0, pixels, n)) {
      XFreeColors(d, cmap, pixels, n, 0);
      lastFreeCells = n;
      break;
    }
  }
  return lastFreeCells;
}

// The alert program is the only place some messages go (bitemon's start-up
// error ends the program right after): when it cannot run, the message goes
// to standard error instead of nowhere.
static void alertToStderr(const char *title, const char *text) {
  fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
  fflush(stderr);
}

// Starts the alert program without waiting for it. TAVO_BIN is joined to the name without a slash,
// so its value must end in one.
void alertboxStart(const char *title, const char *text) {
  const char *bin = getenv("TAVO_BIN");
  std::string path = std::string(bin ? bin : "") + "alertbox";
  if (!bin || !*bin || access(path.c_str(), X_OK) != 0) {
    alertToStderr(title, text);
    return;
  }
  // Pending output is written before the fork, so that parent and child do not both print it.
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    printf("Can't Fork %s\n", "alertbox");
    return;
  }
  if (pid == 0) {
    char *argv[] = {const_cast<char *>("alertbox"), const_cast<char *>(title ? title : ""),
                    const_cast<char *>(text ? text : ""), nullptr};
    tal_default_signals();
    execv(path.c_str(), argv);
    // Reached only when execv fails, as a successful call does not return.
    alertToStderr(title, text);
    // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers inherited from the
    // parent.
    _exit(0);
  }
}
