// Test hook: off unless TAVO_TEST_HOOK names a FIFO.  Commands arrive one a
// line and call the same callbacks a user's click would; each command gets
// one reply line in the file TAVO_TEST_REPLY.
//
//   activate <path>            push button (or a message box button)
//   text <path> <string>       set a text field and call its activate callbacks
//   toggle <path> 0|1          arm, set with notification, disarm
//   option <path> <index>      choose the index-th button of an option menu
//   select <list> <n>...       select list positions (1 = first) with notification
//   dump <path>                label, sensitivity, managed, mapped, text, toggle, scale value, pixmap, geometry
//   audit <path> [W H]         "ok", or what a user would see wrong in the widget's window: controls showing
//                              their widget name, buttons without text or picture, clipped labels,
//                              children past their parent's edge, a window off a W x H screen
//   shot <path> <file>         PNG of the widget's window
//   items <list>               item count, selected positions and the items' texts
//   press <path> <button> <x> <y>, release <path> <button> <x> <y>, motion <path> <x> <y>
//                              pointer events at a position within the widget
//
// A path that begins with "@" goes to the program's own resolver, if any.
//
// Paths are widget names from a shell separated by "." (XtNameToWidget
// syntax); a first name that names a registered shell starts there.
//
// A command runs, and its reply is written, only once the toolkit has
// caught up with the server: what the program sent is done and every event
// this gave (the exposures that draw a window, the map and configure notices
// on which a shell learns or corrects its place) is handled.  A reply means
// that what the command changed is drawn, and a picture, a dump or an audit
// shows what a user would see then, not a window still waiting for its
// exposure.
#include "tal/motif.h"

#include <Xm/CascadeB.h>
#include <Xm/CascadeBG.h>
#include <Xm/List.h>
#include <Xm/Label.h>
#include <Xm/LabelG.h>
#include <Xm/PushBG.h>
#include <Xm/ToggleBG.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Scale.h>
#include <Xm/ScrolledW.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<Widget> shells;
Display *hookDisplay = nullptr;
int hookFd = -1;
std::string pending;
std::string replyPath;
std::string hookPath;

void reply(const std::string &line) {
  FILE *f = fopen(replyPath.c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

uxTestHookResolver ownResolver;

Widget resolve(const std::string &path) {
  if (!path.empty() && path[0] == '@') return ownResolver ? ownResolver(path.c_str() + 1) : nullptr;
  if (shells.empty()) return nullptr;
  std::string first = path.substr(0, path.find('.'));
  std::string rest = path.find('.') == std::string::npos ? "" : path.substr(path.find('.') + 1);
  for (Widget s : shells) {
    if (first == XtName(s)) return rest.empty() ? s : XtNameToWidget(s, rest.c_str());
  }
  for (Widget s : shells) {
    Widget w = XtNameToWidget(s, path.c_str());
    if (w) return w;
  }
  return nullptr;
}

std::vector<std::string> split(const std::string &line, int maxParts) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    if (static_cast<int>(parts.size()) == maxParts - 1) {
      parts.push_back(line.substr(i));
      break;
    }
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    parts.push_back(line.substr(i, j - i));
    i = j;
  }
  return parts;
}

void call(Widget w, const char *name, int reason) {
  XmAnyCallbackStruct cbs{};
  cbs.reason = reason;
  cbs.event = nullptr;
  XtCallCallbacks(w, name, &cbs);
}

std::string escape(const char *s) {
  std::string out;
  for (; s && *s; ++s) {
    if (*s == '\n')
      out += "\\n";
    else if (*s == '|')
      out += "\\|";
    else
      out += *s;
  }
  return out;
}

// A label's text as the label helper reads it (its first line), without
// that helper's 80-character cut: messages run longer.
std::string labelText(Widget w) {
  XmString s = nullptr;
  XtVaGetValues(w, XmNlabelString, &s, nullptr);
  if (!s) return "";
  char *t = nullptr;
  XmStringGetLtoR(s, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
  XmStringFree(s);
  std::string out = t ? t : "";
  XtFree(t);
  return out;
}

std::string dump(Widget w) {
  char buf[256];
  std::string out = "ok";
  if (XtIsSubclass(w, xmLabelWidgetClass) || XmIsLabelGadget(w)) out += " label=" + escape(labelText(w).c_str()) + "|";
  out += std::string(" sensitive=") + (XtIsSensitive(w) ? "1" : "0");
  out += std::string(" managed=") + (XtIsManaged(w) ? "1" : "0");
  int mapped = 0;
  if (XtIsWidget(w) && XtIsRealized(w)) {
    XWindowAttributes a;
    if (XGetWindowAttributes(XtDisplayOfObject(w), XtWindow(w), &a)) mapped = a.map_state == IsViewable;
  }
  out += std::string(" mapped=") + (mapped ? "1" : "0");
  if (XmIsTextField(w)) {
    char *t = XmTextFieldGetString(w);
    out += " text=" + escape(t) + "|";
    XtFree(t);
  } else if (XmIsText(w)) {
    char *t = XmTextGetString(w);
    out += " text=" + escape(t) + "|";
    XtFree(t);
  }
  if (XmIsScale(w)) {
    int v = 0;
    XmScaleGetValue(w, &v);
    out += " value=" + std::to_string(v);
  }
  if (XmIsToggleButton(w) || XmIsToggleButtonGadget(w))
    out += std::string(" toggle=") + (XmToggleButtonGetState(w) ? "1" : "0");
  if (XtIsSubclass(w, xmLabelWidgetClass)) {
    Pixmap p = 0;
    XtVaGetValues(w, XmNlabelPixmap, &p, nullptr);
    snprintf(buf, sizeof buf, " pixmap=%lu", static_cast<unsigned long>(p));
    out += buf;
  }
  if (XtIsWidget(w)) {
    Position x = 0, y = 0;
    Dimension wd = 0, ht = 0;
    XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &wd, XmNheight, &ht, nullptr);
    Window win = XtIsRealized(w) ? XtWindow(w) : 0;
    snprintf(buf, sizeof buf, " x=%d y=%d width=%u height=%u window=%lu", x, y, wd, ht,
             static_cast<unsigned long>(win));
    out += buf;
    // Where the window stands on the screen (its outer corner), so that a
    // test can check that a dialog lies within the screen.
    if (win) {
      Display *d = XtDisplay(w);
      int rx = 0, ry = 0;
      Window child = 0;
      XWindowAttributes a;
      if (XGetWindowAttributes(d, win, &a) &&
          XTranslateCoordinates(d, win, RootWindowOfScreen(XtScreen(w)), 0, 0, &rx, &ry, &child)) {
        snprintf(buf, sizeof buf, " rootx=%d rooty=%d screenw=%d screenh=%d", rx - a.border_width,
                 ry - a.border_width, WidthOfScreen(XtScreen(w)), HeightOfScreen(XtScreen(w)));
        out += buf;
      }
    }
  }
  return out;
}

// "ok count=N selected=p,q text=<the lines, escaped as in dump>|" of a list.
std::string list_items(Widget w) {
  XmStringTable items = nullptr;
  int count = 0;
  XtVaGetValues(w, XmNitems, &items, XmNitemCount, &count, nullptr);
  std::string out = "ok count=" + std::to_string(count) + " selected=";
  int *pos = nullptr, npos = 0;
  if (XmListGetSelectedPos(w, &pos, &npos)) {
    for (int i = 0; i < npos; ++i) out += (i ? "," : "") + std::to_string(pos[i]);
    XtFree(reinterpret_cast<char *>(pos));
  }
  std::string text;
  for (int i = 0; i < count; ++i) {
    char *t = nullptr;
    XmStringGetLtoR(items[i], const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &t);
    text += (i ? "\n" : "") + std::string(t ? t : "");
    XtFree(t);
  }
  return out + " text=" + escape(text.c_str()) + "|";
}

// ---- audit: what a user would see wrong in a shown window ----

std::string widgetPath(Widget w) {
  std::string p = XtName(w);
  for (Widget q = XtParent(w); q; q = XtParent(q)) p = std::string(XtName(q)) + "." + p;
  return p;
}

// A text that is a widget's name as code names it ("criticalTgl_wgt",
// "pushButton1"), not a word a dialog shows ("OK", "Cancel").
bool looksLikeWidgetName(const std::string &t) {
  if (t.find('_') != std::string::npos) return true;
  for (size_t i = 1; i < t.size(); ++i) {
    if (islower(static_cast<unsigned char>(t[i - 1])) && isupper(static_cast<unsigned char>(t[i]))) return true;
    if (isalpha(static_cast<unsigned char>(t[i - 1])) && isdigit(static_cast<unsigned char>(t[i])) && i + 1 == t.size())
      return true;
  }
  return false;
}

// A button must say what it does; a toggle may be a bare indicator whose
// text is the label beside it.
bool isButton(Widget w) {
  return XmIsPushButton(w) || XmIsPushButtonGadget(w) || XmIsCascadeButton(w) || XmIsCascadeButtonGadget(w);
}

// One widget and its managed children: a control showing its widget name,
// a button without text or picture, a label narrower or lower than its
// text, a child reaching past its parent's edge (what a scrolled window
// scrolls excepted).
void auditTree(Widget w, std::vector<std::string> *out) {
  if (!XtIsManaged(w) && !XtIsShell(w)) return;
  Dimension wd = 0, ht = 0;
  XtVaGetValues(w, XmNwidth, &wd, XmNheight, &ht, nullptr);
  if (XtIsSubclass(w, xmLabelWidgetClass) || XmIsLabelGadget(w)) {
    unsigned char type = XmSTRING;
    XtVaGetValues(w, XmNlabelType, &type, nullptr);
    if (type == XmPIXMAP) {
      Pixmap p = 0;
      XtVaGetValues(w, XmNlabelPixmap, &p, nullptr);
      if (p == 0 || p == XmUNSPECIFIED_PIXMAP) out->push_back("no picture " + widgetPath(w));
    } else {
      std::string t = labelText(w);
      if (t == XtName(w) && looksLikeWidgetName(t)) out->push_back("widget name " + widgetPath(w));
      else if (t.find_first_not_of(' ') == std::string::npos && isButton(w))
        out->push_back("no text " + widgetPath(w));
    }
    XtWidgetGeometry pref{};
    XtQueryGeometry(w, nullptr, &pref);
    if (pref.width > wd + 1 || pref.height > ht + 1) {
      char buf[64];
      snprintf(buf, sizeof buf, " %ux%u of %ux%u", wd, ht, pref.width, pref.height);
      out->push_back("clipped " + widgetPath(w) + buf);
    }
  }
  Widget parent = XtParent(w);
  if (parent && !XtIsShell(w) && !XtIsShell(parent) && !XmIsScrolledWindow(XtParent(parent)) &&
      !XmIsScrolledWindow(parent)) {
    Position x = 0, y = 0;
    Dimension pw = 0, ph = 0;
    XtVaGetValues(w, XmNx, &x, XmNy, &y, nullptr);
    XtVaGetValues(parent, XmNwidth, &pw, XmNheight, &ph, nullptr);
    if (x < 0 || y < 0 || x + wd > pw + 1 || y + ht > ph + 1) {
      char buf[96];
      snprintf(buf, sizeof buf, " %d,%d %ux%u in %ux%u", x, y, wd, ht, pw, ph);
      out->push_back("outside " + widgetPath(w) + buf);
    }
  }
  if (XtIsComposite(w)) {
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    for (Cardinal i = 0; i < n; ++i) auditTree(kids[i], out);
  }
}

// "ok" or the findings; the window must also lie on a screen of the given
// size (default: the real one), its outer corner at or past 0,0.
std::string audit(Widget w, int screenW, int screenH) {
  std::vector<std::string> found;
  if (!XtIsRealized(w)) return "error not realized";
  // The whole window the widget stands in.
  Widget shell = w;
  while (shell && !XtIsShell(shell)) shell = XtParent(shell);
  auditTree(shell ? shell : w, &found);
  Display *d = XtDisplay(w);
  if (screenW <= 0) screenW = WidthOfScreen(XtScreen(w));
  if (screenH <= 0) screenH = HeightOfScreen(XtScreen(w));
  XWindowAttributes a;
  int rx = 0, ry = 0;
  Window child = 0;
  if (shell && XtIsRealized(shell) && XGetWindowAttributes(d, XtWindow(shell), &a) &&
      XTranslateCoordinates(d, XtWindow(shell), RootWindowOfScreen(XtScreen(w)), 0, 0, &rx, &ry, &child)) {
    if (rx < 0 || ry < 0 || rx + a.width > screenW || ry + a.height > screenH) {
      char buf[96];
      snprintf(buf, sizeof buf, " %d,%d %dx%d on %dx%d", rx, ry, a.width, a.height, screenW, screenH);
      found.push_back("off screen " + widgetPath(shell) + buf);
    }
  }
  if (found.empty()) return "ok";
  std::string r = "found";
  for (const std::string &f : found) r += " " + f + "|";
  return r;
}

std::string run(const std::string &line) {
  std::vector<std::string> p = split(line, 2);
  if (p.empty()) return "error empty command";
  const std::string &cmd = p[0];
  std::vector<std::string> a;
  if (cmd == "text" || cmd == "shot")
    a = split(line, 3);
  else
    a = split(line, 64);
  if (a.size() < 2) return "error missing widget path";
  Widget w = resolve(a[1]);
  if (!w) return "error no widget " + a[1];
  // A user cannot press or type into an insensitive widget: neither can the hook.
  if (cmd != "dump" && cmd != "shot" && cmd != "audit" && !XtIsSensitive(w)) return "error insensitive " + a[1];
  if (cmd == "activate") {
    if (XmIsPushButton(w) || XmIsPushButtonGadget(w)) {
      call(w, XmNarmCallback, XmCR_ARM);
      call(w, XmNactivateCallback, XmCR_ACTIVATE);
      call(w, XmNdisarmCallback, XmCR_DISARM);
    } else {
      call(w, XmNactivateCallback, XmCR_ACTIVATE);
    }
  } else if (cmd == "text") {
    std::string s = a.size() > 2 ? a[2] : "";
    if (XmIsTextField(w))
      XmTextFieldSetString(w, const_cast<char *>(s.c_str()));
    else if (XmIsText(w))
      XmTextSetString(w, const_cast<char *>(s.c_str()));
    else
      return "error not a text widget";
    call(w, XmNactivateCallback, XmCR_ACTIVATE);
  } else if (cmd == "toggle") {
    if (a.size() < 3) return "error missing state";
    call(w, XmNarmCallback, XmCR_ARM);
    XmToggleButtonSetState(w, a[2] == "1", True);
    call(w, XmNdisarmCallback, XmCR_DISARM);
  } else if (cmd == "option") {
    if (a.size() < 3) return "error missing index";
    Widget menu = nullptr;
    XtVaGetValues(w, XmNsubMenuId, &menu, nullptr);
    if (!menu) return "error not an option menu";
    WidgetList kids = nullptr;
    Cardinal n = 0;
    XtVaGetValues(menu, XmNchildren, &kids, XmNnumChildren, &n, nullptr);
    int want = atoi(a[2].c_str()), k = 0;
    for (Cardinal i = 0; i < n; ++i) {
      if (!XtIsManaged(kids[i]) || !(XmIsPushButton(kids[i]) || XmIsPushButtonGadget(kids[i]))) continue;
      if (k++ == want) {
        XtVaSetValues(w, XmNmenuHistory, kids[i], nullptr);
        call(kids[i], XmNactivateCallback, XmCR_ACTIVATE);
        return "ok";
      }
    }
    return "error no such choice";
  } else if (cmd == "select") {
    if (!XmIsList(w)) return "error not a list";
    XmListDeselectAllItems(w);
    for (size_t i = 2; i < a.size(); ++i) XmListSelectPos(w, atoi(a[i].c_str()), True);
  } else if (cmd == "dump") {
    return dump(w);
  } else if (cmd == "audit") {
    return audit(w, a.size() > 2 ? atoi(a[2].c_str()) : 0, a.size() > 3 ? atoi(a[3].c_str()) : 0);
  } else if (cmd == "items") {
    if (!XmIsList(w)) return "error not a list";
    return list_items(w);
  } else if (cmd == "shot") {
    if (a.size() < 3) return "error missing file";
    if (!XtIsWidget(w) || !XtIsRealized(w)) return "error widget has no window";
    XSync(XtDisplayOfObject(w), False);
    if (!uxWritePng(XtDisplayOfObject(w), XtWindow(w), a[2].c_str())) return "error cannot write " + a[2];
  } else if (cmd == "press" || cmd == "release") {
    if (a.size() < 5) return "error missing button or position";
    return uxHookPointerEvent(w, cmd.c_str(), atoi(a[2].c_str()), atoi(a[3].c_str()), atoi(a[4].c_str()));
  } else if (cmd == "motion") {
    if (a.size() < 4) return "error missing position";
    return uxHookPointerEvent(w, cmd.c_str(), 1, atoi(a[2].c_str()), atoi(a[3].c_str()));
  } else {
    return "error unknown command " + cmd;
  }
  XSync(XtDisplayOfObject(w), False);
  return "ok";
}

// Handles every event the server has sent so far, in order, as the main
// loop would before it reads the next command; again while the handling
// sends requests that give new events (a redraw after a move), at most a
// few rounds so that a program that keeps changing cannot hold the hook.
void settle() {
  if (!hookDisplay) return;
  for (int round = 0; round < 20; ++round) {
    XSync(hookDisplay, False);
    if (XEventsQueued(hookDisplay, QueuedAlready) == 0) return;
    while (XEventsQueued(hookDisplay, QueuedAlready) > 0) {
      XEvent ev;
      XNextEvent(hookDisplay, &ev);
      XtDispatchEvent(&ev);
    }
  }
}

void input_cb(XtPointer, int *fd, XtInputId *) {
  char buf[4096];
  ssize_t n = read(*fd, buf, sizeof buf);
  if (n <= 0) return;
  pending.append(buf, static_cast<size_t>(n));
  size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    settle();
    std::string answer = run(line);
    settle();
    reply(answer);
  }
}

void put32(std::string &s, uint32_t v) {
  s += static_cast<char>(v >> 24);
  s += static_cast<char>(v >> 16);
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v);
}

void chunk(FILE *f, const char *type, const std::string &data) {
  std::string c;
  put32(c, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  c += body;
  put32(c, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
  fwrite(c.data(), 1, c.size(), f);
}

int ignoreXError(Display *, XErrorEvent *) { return 0; }

}  // namespace

bool uxWritePng(Display *d, Window w, const char *path) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  // A window reaching past the screen's edge cannot be read whole: the
  // server answers BadMatch, which must not end the program under test.
  XSync(d, False);
  XErrorHandler before = XSetErrorHandler(ignoreXError);
  XImage *img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  XSync(d, False);
  XSetErrorHandler(before);
  if (!img) return false;
  XColor *colors = nullptr;
  int nc = getxcolors(d, &a, &colors);
  uint8_t pal[256][4] = {};
  uint8_t *pix = nullptr;
  int iw = 0, ih = 0, depth = 0;
  int ok = convertImage(img, colors, nc, &a, pal, &pix, &iw, &ih, &depth);
  XDestroyImage(img);
  free(colors);
  if (!ok) return false;
  std::string raw;
  raw.reserve(static_cast<size_t>(iw) * ih * 3 + ih);
  for (int y = 0; y < ih; ++y) {
    raw += '\0';
    for (int x = 0; x < iw; ++x) {
      if (depth == 24) {
        raw.append(reinterpret_cast<char *>(pix + (static_cast<size_t>(y) * iw + x) * 3), 3);
      } else {
        uint8_t v = pix[static_cast<size_t>(y) * iw + x];
        raw.append(reinterpret_cast<char *>(pal[v]), 3);
      }
    }
  }
  free(pix);
  uLongf zlen = compressBound(raw.size());
  std::string z(zlen, '\0');
  if (compress(reinterpret_cast<Bytef *>(z.data()), &zlen, reinterpret_cast<const Bytef *>(raw.data()), raw.size()) !=
      Z_OK)
    return false;
  z.resize(zlen);
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(iw));
  put32(ihdr, static_cast<uint32_t>(ih));
  ihdr += '\x08';  // 8 bits a sample
  ihdr += '\x02';  // RGB
  ihdr += std::string(3, '\0');
  chunk(f, "IHDR", ihdr);
  chunk(f, "IDAT", z);
  chunk(f, "IEND", "");
  return fclose(f) == 0;
}

// A destroyed shell leaves the list: its name can no longer start a path.
static void shellGone(Widget w, XtPointer, XtPointer) {
  for (size_t i = 0; i < shells.size(); ++i)
    if (shells[i] == w) shells.erase(shells.begin() + static_cast<long>(i));
}

void uxTestHookAddShell(Widget shell) {
  for (Widget s : shells)
    if (s == shell) return;
  shells.push_back(shell);
  XtAddCallback(shell, XtNdestroyCallback, shellGone, nullptr);
}

void uxTestHookSetResolver(uxTestHookResolver resolver) { ownResolver = resolver; }

void uxTestHookInit(Widget shell) {
  if (hookPath.empty()) {
    const char *fifo = getenv("TAVO_TEST_HOOK");
    if (!fifo || !*fifo) return;
    hookPath = fifo;
    const char *r = getenv("TAVO_TEST_REPLY");
    replyPath = r && *r ? r : hookPath + ".reply";
    // The hook belongs to this process: programs it starts do not read its commands.
    unsetenv("TAVO_TEST_HOOK");
    unsetenv("TAVO_TEST_REPLY");
  }
  uxTestHookAddShell(uxTopLevel(shell));
  if (!hookDisplay) hookDisplay = XtDisplay(shell);
  if (hookFd >= 0) return;
  // Opened for reading and writing so that the FIFO never reports end of file.
  hookFd = open(hookPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (hookFd < 0) return;
  XtAppAddInput(XtWidgetToApplicationContext(shell), hookFd, reinterpret_cast<XtPointer>(XtInputReadMask), input_cb,
                nullptr);
}
