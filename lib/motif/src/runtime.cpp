// Generated-dialog runtime: shells, per-widget contexts, interface classes
// with named methods, and small argument-list and string helpers.
#include "tal/motif.h"

#include <Xm/DialogS.h>
#include <X11/IntrinsicP.h>
#include <X11/ShellP.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The tables are keyed by the widget pointer cast to XID, not by its window, so values can be
// attached before the widget is realized.
XContext contexts[3];  // user value, class value, interface id
enum { USER, CLASS, IFACE };
bool contextsMade = false;

void make_contexts() {
  if (contextsMade) return;
  for (XContext &c : contexts) c = XUniqueContext();
  contextsMade = true;
}
#define ctxUser contexts[USER]
#define ctxClass contexts[CLASS]
#define ctxIface contexts[IFACE]

// Runs when the widget is destroyed. Without it a later widget allocated at the same address would
// inherit the old entries. Deleting an entry that was not set just returns an error code, which is
// ignored.
void delete_entries(Widget w, XtPointer, XtPointer) {
  Display *d = XtDisplayOfObject(w);
  XDeleteContext(d, reinterpret_cast<XID>(w), ctxUser);
  XDeleteContext(d, reinterpret_cast<XID>(w), ctxClass);
  XDeleteContext(d, reinterpret_cast<XID>(w), ctxIface);
}

void save(Widget w, int which, XPointer value) {
  if (!w) return;
  make_contexts();
  XContext ctx = contexts[which];
  Display *d = XtDisplay(uxTopLevel(w));
  XPointer old = nullptr;
  // An entry in one of the three tables means the destroy callback is already registered. This has
  // to be tested before XSaveContext below, which would otherwise make the answer true every time.
  bool had = XFindContext(d, reinterpret_cast<XID>(w), ctxUser, &old) == 0 ||
             XFindContext(d, reinterpret_cast<XID>(w), ctxClass, &old) == 0 ||
             XFindContext(d, reinterpret_cast<XID>(w), ctxIface, &old) == 0;
  XSaveContext(d, reinterpret_cast<XID>(w), ctx, value);
  if (!had) XtAddCallback(w, XtNdestroyCallback, delete_entries, nullptr);
}

bool find(Widget w, int which, XPointer *value) {
  if (!w) return false;
  make_contexts();
  XContext ctx = contexts[which];
  return XFindContext(XtDisplay(uxTopLevel(w)), reinterpret_cast<XID>(w), ctx, value) == 0;
}

std::vector<std::string> methodNames;
// One interface class. Slots are indexed by the number from uxMethodIndex, a null slot means the
// method is inherited, and parent is a row index, with -1 ending the chain.
struct ClassRow {
  std::vector<uxMethod> slots;
  int parent = -1;
};
std::vector<ClassRow> classRows;
int standardRow = -1;

XtArgVal default_method(Widget, ...) { return 0; }

// Standard methods.
XtArgVal m_manage(Widget w, ...) {
  Widget s = uxShellOrSelf(w);
  if (XtParent(w) && XtIsComposite(XtParent(w))) XtManageChild(w);
  if (XtIsSubclass(s, xmDialogShellWidgetClass))
    uxShellPopup(s, XtGrabNone);
  else if (XtIsShell(s))
    XtPopup(s, XtGrabNone);
  return 0;
}
XtArgVal m_unmanage(Widget w, ...) {
  Widget s = uxShellOrSelf(w);
  if (XtParent(w) && XtIsComposite(XtParent(w))) XtUnmanageChild(w);
  if (XtIsSubclass(s, xmDialogShellWidgetClass))
    uxShellPopdown(s);
  else if (XtIsShell(s))
    XtPopdown(s);
  return 0;
}
// Position is read from the shell directly around the widget. With sizeOfSelf set and a dialog
// shell as parent, the widget itself is asked instead, as the width and height getters do.
XtArgVal get_dim(Widget w, const char *res, bool sizeOfSelf) {
  Widget s = uxShellOrSelf(w);
  if (sizeOfSelf && XtIsSubclass(s, xmDialogShellWidgetClass)) s = w;
  // XtVaGetValues writes as many bytes as the resource has, so the variable must match its type:
  // signed Position for x and y, which can be negative, and unsigned Dimension for the sizes.
  if (!strcmp(res, XmNx) || !strcmp(res, XmNy)) {
    Position p = 0;
    XtVaGetValues(s, res, &p, nullptr);
    return p;
  }
  Dimension v = 0;
  XtVaGetValues(s, res, &v, nullptr);
  return v;
}
void set_dim(Widget w, const char *res, XtArgVal v, bool sizeOfSelf) {
  Widget s = uxShellOrSelf(w);
  if (sizeOfSelf && XtIsSubclass(s, xmDialogShellWidgetClass)) s = w;
  XtVaSetValues(s, res, v, nullptr);
}
// The value must be passed through the ellipsis as an XtArgVal. A bare int can be narrower, and
// reading it with this type is undefined.
XtArgVal first_arg(va_list ap) { return va_arg(ap, XtArgVal); }
#define TAL_GETTER(fn, res, self) \
  XtArgVal fn(Widget w, ...) { return get_dim(w, res, self); }
#define TAL_SETTER(fn, res, self)       \
  XtArgVal fn(Widget w, ...) {          \
    va_list ap;                         \
    va_start(ap, w);                    \
    XtArgVal v = first_arg(ap);         \
    va_end(ap);                         \
    set_dim(w, res, v, self);           \
    return 0;                           \
  }
TAL_GETTER(m_get_x, XmNx, false)
TAL_GETTER(m_get_y, XmNy, false)
TAL_GETTER(m_get_width, XmNwidth, true)
TAL_GETTER(m_get_height, XmNheight, true)
TAL_SETTER(m_set_x, XmNx, false)
TAL_SETTER(m_set_y, XmNy, false)
TAL_SETTER(m_set_width, XmNwidth, true)
TAL_SETTER(m_set_height, XmNheight, true)

bool is_popup_candidate(Widget c) {
  return XtIsRectObj(c) && XtClass(c) != coreWidgetClass && !c->core.being_destroyed;
}

Widget dialog_child(Widget shell) {
  CompositeWidget cw = reinterpret_cast<CompositeWidget>(shell);
  for (Cardinal i = 0; i < cw->composite.num_children; ++i)
    if (is_popup_candidate(cw->composite.children[i])) return cw->composite.children[i];
  return nullptr;
}

}  // namespace

Widget uxTopLevel(Widget w) {
  while (w && XtParent(w)) w = XtParent(w);
  return w;
}

Widget uxShellOf(Widget w) {
  while (w && !XtIsShell(w)) w = XtParent(w);
  return w;
}

// Looks one level up only, unlike uxShellOf, which climbs to the nearest shell at whatever
// distance.
Widget uxShellOrSelf(Widget w) {
  if (w && !XtIsShell(w) && XtParent(w) && XtIsShell(XtParent(w))) return XtParent(w);
  return w;
}

// A Motif dialog shell pops up when its child is managed, so the child is managed here and grab
// has no effect on that path. Grab counts for other shells and for a dialog shell with no usable
// child. Returns -1 if no shell encloses the widget.
int uxShellPopup(Widget w, XtGrabKind grab) {
  Widget s = uxShellOf(w);
  if (!s) return -1;
  if (XtIsSubclass(s, xmDialogShellWidgetClass)) {
    Widget c = dialog_child(s);
    if (c)
      XtManageChild(c);
    else
      XtPopup(s, grab);
  } else {
    XtPopup(s, grab);
  }
  return 0;
}

int uxShellPopdown(Widget w) {
  Widget s = uxShellOf(w);
  if (!s) return -1;
  if (XtIsSubclass(s, xmDialogShellWidgetClass)) {
    Widget c = dialog_child(s);
    if (c)
      XtUnmanageChild(c);
    else
      XtPopdown(s);
  } else {
    XtPopdown(s);
  }
  return 0;
}

int uxShellDestroy(Widget w) {
  Widget s = uxShellOf(w);
  if (!s) return -1;
  XtDestroyWidget(s);
  return 0;
}

void uxPutUserValue(Widget w, XtPointer v) { save(w, USER, static_cast<XPointer>(v)); }
// Null means either that nothing was stored or that null was stored.
XtPointer uxGetUserValue(Widget w) {
  XPointer v = nullptr;
  return find(w, USER, &v) ? v : nullptr;
}
void uxPutClassValue(Widget w, XtPointer v) { save(w, CLASS, static_cast<XPointer>(v)); }
XtPointer uxGetClassValue(Widget w) {
  XPointer v = nullptr;
  return find(w, CLASS, &v) ? v : nullptr;
}
// The id is stored plus one so that 0 (no entry) and interface 0 differ.
void uxPutInterfaceId(Widget w, int id) {
  save(w, IFACE, reinterpret_cast<XPointer>(static_cast<intptr_t>(id) + 1));
}
int uxGetInterfaceId(Widget w) {
  XPointer v = nullptr;
  if (!find(w, IFACE, &v)) return -1;
  return static_cast<int>(reinterpret_cast<intptr_t>(v) - 1);
}
// The nearest ancestor with an id wins, so a child inside an interface resolves to that
// interface's class.
int uxFindInterfaceId(Widget w) {
  for (; w; w = XtParent(w)) {
    int id = uxGetInterfaceId(w);
    if (id >= 0) return id;
  }
  return -1;
}

// An unknown name is added, so even a lookup registers it. Names are not removed, which keeps an
// index valid once handed out.
int uxMethodIndex(const char *name) {
  if (methodNames.capacity() < 64) methodNames.reserve(64);
  for (size_t i = 0; i < methodNames.size(); ++i)
    if (methodNames[i] == name) return static_cast<int>(i);
  methodNames.emplace_back(name);
  return static_cast<int>(methodNames.size() - 1);
}

int uxNewClass() { return uxNewSubclass(-1); }

int uxNewSubclass(int parent) {
  if (classRows.size() == classRows.capacity()) classRows.reserve(classRows.size() + 10);
  ClassRow row;
  row.parent = parent;
  classRows.push_back(row);
  return static_cast<int>(classRows.size() - 1);
}

void uxSetMethod(int row, const char *name, uxMethod fn) {
  if (row < 0 || row >= static_cast<int>(classRows.size())) return;
  int m = uxMethodIndex(name);
  ClassRow &r = classRows[row];
  // The index is below methodNames.size(), so the new size covers it with two slots to spare. If
  // no names exist yet, the first method gives 3 slots, the third still fits, and the fourth grows
  // the row to 6.
  if (static_cast<int>(r.slots.size()) <= m) r.slots.resize(methodNames.size() + 2, nullptr);
  r.slots[m] = fn;
}

// Climbs from the row through its parents to the first filled slot, so a subclass overrides its
// parent. A row number out of range ends the climb.
static uxMethod lookup_from(int row, int m) {
  while (row >= 0 && row < static_cast<int>(classRows.size())) {
    const ClassRow &r = classRows[row];
    if (m < static_cast<int>(r.slots.size()) && r.slots[m]) return r.slots[m];
    row = r.parent;
  }
  return nullptr;
}

// The name is used only when method is negative; a known index saves the string search.
uxMethod uxLookupMethod(Widget w, int method, const char *name) {
  int m = method >= 0 ? method : uxMethodIndex(name);
  uxMethod fn = lookup_from(uxFindInterfaceId(w), m);
  return fn ? fn : default_method;
}

// Starts at the parent of the widget's class, skipping that class's own override. Unlike
// uxLookupMethod it can return null, so callers must test the result.
uxMethod uxLookupSuperMethod(Widget w, int method, const char *name) {
  int m = method >= 0 ? method : uxMethodIndex(name);
  int row = uxFindInterfaceId(w);
  if (row < 0 || row >= static_cast<int>(classRows.size())) return nullptr;
  return lookup_from(classRows[row].parent, m);
}

// The standard methods are put in one shared row on the first call. Each call then returns a fresh
// empty subclass of it, so methods set on the result do not affect other interfaces.
int uxStandardInterface() {
  if (standardRow < 0) {
    standardRow = uxNewClass();
    uxSetMethod(standardRow, "_get_x", m_get_x);
    uxSetMethod(standardRow, "_get_y", m_get_y);
    uxSetMethod(standardRow, "_set_x", m_set_x);
    uxSetMethod(standardRow, "_set_y", m_set_y);
    uxSetMethod(standardRow, "_get_width", m_get_width);
    uxSetMethod(standardRow, "_set_width", m_set_width);
    uxSetMethod(standardRow, "_get_height", m_get_height);
    uxSetMethod(standardRow, "_set_height", m_set_height);
    uxSetMethod(standardRow, "Manage", m_manage);
    uxSetMethod(standardRow, "Unmanage", m_unmanage);
  }
  return uxNewSubclass(standardRow);
}

void uxAfterCreate(Widget w, XtPointer, XtPointer, int interfaceId, XtPointer classValue, XtPointer userValue) {
  if (userValue)
    uxPutUserValue(w, userValue);
  else
    uxScratchRelease();
  if (interfaceId >= 0) uxPutInterfaceId(w, interfaceId);
  if (classValue) uxPutClassValue(w, classValue);
}

// Takes the first match out of the list, closing the gap so the order is kept, and lowers the
// count. A result of 0 can mean that the name was absent or that its value was 0.
XtArgVal uxRemoveArg(Arg *args, Cardinal *count, const char *name) {
  for (Cardinal i = 0; i < *count; ++i) {
    if (strcmp(args[i].name, name) == 0) {
      XtArgVal v = args[i].value;
      for (Cardinal j = i + 1; j < *count; ++j) args[j - 1] = args[j];
      --*count;
      return v;
    }
  }
  return 0;
}

// With one null argument the other pointer is returned as it is. Otherwise the result lives in a
// static buffer that the next joining call overwrites, so copy it to keep it.
const char *uxConcat(const char *a, const char *b) {
  static std::string buf;
  if (!b) return a;
  if (!a) return b;
  buf = std::string(a) + b;
  return buf.c_str();
}

// Joins the items with commas and puts a backslash before each comma or backslash within an item.
// For example, the items "a,b" and "c" give "a\,b,c". The result is in a static buffer, valid
// until the next call.
const char *uxXmStringTableToText(XmString *strings, int count) {
  static std::string buf;
  buf.clear();
  buf.reserve(512);
  for (int i = 0; i < count; ++i) {
    if (i) buf += ',';
    char *t = static_cast<char *>(XmStringUnparse(strings[i], nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0,
                                                  XmOUTPUT_ALL));
    // The separator is already written, so an item without text still holds its place as an empty
    // one.
    if (!t) continue;
    mbstate_t st{};
    const char *p = t;
    size_t left = strlen(t);
    while (left > 0) {
      // Steps by whole characters because in some encodings a later byte of a character equals a
      // backslash or comma and must not be escaped. Bytes that form no valid character are copied
      // one at a time.
      size_t n = mbrlen(p, left, &st);
      if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) n = 1;
      if (n == 1 && (*p == ',' || *p == '\\')) buf += '\\';
      buf.append(p, n);
      p += n;
      left -= n;
    }
    XtFree(t);
  }
  return buf.c_str();
}

// Splits at unescaped commas: "a\,b,c" gives "a,b" and "c" with a count of 2. A trailing comma
// adds an empty last item, and a lone final backslash is kept. Null or empty text gives null and
// 0. Release the table with uxFreeXmStringTable.
XmString *uxTextToXmStringTable(const char *text, int *count) {
  *count = 0;
  if (!text || !*text) return nullptr;
  std::vector<std::string> items(1);
  for (const char *p = text; *p; ++p) {
    if (*p == '\\' && p[1]) {
      items.back() += *++p;
    } else if (*p == ',') {
      items.emplace_back();
    } else {
      items.back() += *p;
    }
  }
  XmString *table = reinterpret_cast<XmString *>(XtMalloc(sizeof(XmString) * (items.size() + 1)));
  for (size_t i = 0; i < items.size(); ++i)
    table[i] = XmStringCreate(const_cast<char *>(items[i].c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  table[items.size()] = nullptr;
  *count = static_cast<int>(items.size());
  return table;
}

// Stops at the null entry, so the table must be null-terminated and allocated with XtMalloc.
void uxFreeXmStringTable(XmString *table) {
  if (!table) return;
  for (XmString *p = table; *p; ++p) XmStringFree(*p);
  XtFree(reinterpret_cast<char *>(table));
}

// Turns a list such as "[ok, cancel]" into a null-terminated array, which the caller frees with
// XtFree. Names not found are reported and left out, so positions in the array may not match the
// list.
Widget *uxFindWidgets(Widget w, const char *callbackName, const char *list) {
  std::vector<Widget> found;
  std::string name;
  auto flush = [&]() {
    if (name.empty()) return;
    std::string pat = "*" + name;
    Widget hit = nullptr;
    // Searches below the widget first, then below each ancestor in turn, so the closest match is
    // preferred.
    for (Widget a = w; a && !hit; a = XtParent(a)) hit = XtNameToWidget(a, pat.c_str());
    if (hit)
      found.push_back(hit);
    else
      printf("Callback Error (%s):\n\tCannot find widget %s\n", callbackName, pat.c_str());
    name.clear();
  };
  for (const char *p = list ? list : ""; *p; ++p) {
    if (*p == '[' || *p == ']' || *p == ' ' || *p == '\t') continue;
    if (*p == ',') {
      flush();
      continue;
    }
    name += *p;
  }
  // The last name has no comma after it and is still pending here.
  flush();
  Widget *out = reinterpret_cast<Widget *>(XtMalloc(sizeof(Widget) * (found.size() + 1)));
  for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
  out[found.size()] = nullptr;
  return out;
}

void uxSetBackground(Widget w, const char *colour) {
  Pixel fg = 0;
  XtVaGetValues(w, XmNforeground, &fg, nullptr);
  Pixel bg = iColorByName(w, colour);
  Pixel top, bottom, select, dummyFg;
  Colormap cmap;
  XtVaGetValues(w, XmNcolormap, &cmap, nullptr);
  // Derives the shadow and arm colours from the new background so the relief still matches it. The
  // foreground it suggests is dropped, and the one read at the start is written back.
  XmGetColors(XtScreen(w), cmap, bg, &dummyFg, &top, &bottom, &select);
  XtVaSetValues(w, XmNbackground, bg, XmNtopShadowColor, top, XmNbottomShadowColor, bottom, XmNarmColor, select,
                XmNforeground, fg, nullptr);
}
