// Generated-dialog runtime, second half: freeing through callbacks, resource
// files and databases, wide strings, pixmaps, scratch buffers, Motif colours
// for a background, cells and child sites.
#include "tal/motif.h"

#include <X11/xpm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Gives generated Motif dialog code its helpers for memory, resources, pixmaps and widget lookup.
// Resource helpers work on the Xrm database of the widget's display: text lines are first gathered
// into a private database and then merged, while table reads copy values out. The scratch buffer
// is shared through the three statics below, so a pointer to it holds only until a later call
// reallocates it. Child-site lookup asks the method tables for the widget that really takes
// children, and the superclass variant starts one class up and then follows the same chain.
void free_timer(XtPointer data, XtIntervalId *) { XtFree(static_cast<char *>(data)); }

char *scratch = nullptr;
// Holds the size that was asked for, so a zero-size request leaves 0 here although one byte is
// allocated; it is also 0 after a failed malloc.
size_t scratchSize = 0;
bool scratchHeld = false;

Pixel convert_pixel(Widget w, const char *name, Pixel fallback) {
  // The size counts the terminating NUL, because string converters expect a complete C string.
  XrmValue from{static_cast<unsigned>(strlen(name) + 1), const_cast<char *>(name)};
  Pixel p = fallback;
  XrmValue to{sizeof(Pixel), reinterpret_cast<XPointer>(&p)};
  // The converter writes straight into p, whose size was given in to; on failure the caller's
  // fallback is returned, whatever p holds by then.
  if (!XtConvertAndStore(w, XmRString, &from, XmRPixel, &to)) return fallback;
  return p;
}

}  // namespace

// The zero timeout fires from the event loop, not from this call, so callbacks still running for
// the widget can go on reading data. Data must come from the Xt allocator, since free_timer hands
// it to XtFree.
void uxFreeLater(Widget w, XtPointer data, XtPointer) {
  XtAppAddTimeOut(XtWidgetToApplicationContext(w), 0, free_timer, data);
}

void uxFreeNow(Widget, XtPointer data, XtPointer) { XtFree(static_cast<char *>(data)); }

void uxMergeResourceFile(Widget w, const char *file) {
  XrmDatabase db = XtDatabase(XtDisplay(w));
  // True lets entries from the file replace equal ones already in the display's database, the
  // opposite of the merges in uxPutResources and uxSaveResources.
  XrmCombineFileDatabase(file, &db, True);
}

const wchar_t *uxToWide(const char *text) {
  static wchar_t *buf = nullptr;
  if (!text) return nullptr;
  size_t len = strlen(text);
  // The result lives in one static buffer, so each call with a non-null text invalidates the
  // pointer returned before it; callers must copy what they keep and must not free it.
  free(buf);
  // A multibyte string never yields more wide characters than it has bytes, so len + 1 elements
  // are enough; the larger of 4 bytes and sizeof(wchar_t) is taken per element.
  buf = static_cast<wchar_t *>(malloc(4 * (len + 1) > sizeof(wchar_t) * (len + 1) ? 4 * (len + 1)
                                                                                    : sizeof(wchar_t) * (len + 1)));
  if (!buf) return nullptr;
  if (mbstowcs(buf, text, len + 1) == static_cast<size_t>(-1)) return nullptr;
  return buf;
}

Pixmap uxGetPixmap(Widget w, const char *name, int depth) {
  Screen *s = XtScreen(w);
  Pixel fg = convert_pixel(w, "XtDefaultForeground", BlackPixelOfScreen(s));
  Pixel bg = convert_pixel(w, "XtDefaultBackground", WhitePixelOfScreen(s));
  // Depth 0 stands for the screen's default depth, which uxGetPixmapDefault relies on; uxGetBitmap
  // passes 1.
  if (depth == 0) depth = DefaultDepthOfScreen(s);
  return XmGetPixmapByDepth(s, const_cast<char *>(name), fg, bg, depth);
}
Pixmap uxGetBitmap(Widget w, const char *name) { return uxGetPixmap(w, name, 1); }
Pixmap uxGetPixmapDefault(Widget w, const char *name) { return uxGetPixmap(w, name, 0); }

char *uxScratchBuffer(size_t size, int hold) {
  static size_t largest = 0;
  // A holding call grows the block only when it is too small and does not carry old contents over.
  // It marks the block so that the next non-holding call that fits gets the same memory.
  if (hold) {
    if (!scratch || scratchSize < size) {
      free(scratch);
      scratch = static_cast<char *>(malloc(size ? size : 1));
      scratchSize = scratch ? size : 0;
    }
    scratchHeld = true;
    if (size > largest) largest = size;
    return scratch;
  }
  // The hold is used up by one call: after a hold of 100 bytes, a plain request for 50 returns
  // that block, and a second plain request for 50 frees it and allocates anew.
  if (scratchHeld && scratch && scratchSize >= size) {
    scratchHeld = false;
    return scratch;
  }
  scratchHeld = false;
  free(scratch);
  scratch = static_cast<char *>(malloc(size ? size : 1));
  scratchSize = scratch ? size : 0;
  return scratch;
}

void uxScratchRelease() { scratchHeld = false; }

void uxColorArgs(Widget w, Arg *args, Cardinal *count, Pixel background) {
  // Reads *count at each call, so it also sees entries that add has appended. The caller's array
  // needs room for up to five more entries, as nothing here checks its capacity.
  auto present = [&](const char *name) {
    for (Cardinal i = 0; i < *count; ++i)
      if (!strcmp(args[i].name, name)) return true;
    return false;
  };
  Colormap cmap = 0;
  XtVaGetValues(w, XmNcolormap, &cmap, nullptr);
  Pixel fg, top, bottom, select;
  XmGetColors(XtScreen(w), cmap, background, &fg, &top, &bottom, &select);
  auto add = [&](const char *name, Pixel value) {
    args[*count].name = const_cast<char *>(name);
    args[*count].value = static_cast<XtArgVal>(value);
    ++*count;
  };
  // A shadow pixmap set by the caller counts as a choice of shadow, so no computed colour is added
  // beside it.
  if (!present(XmNtopShadowColor) && !present(XmNtopShadowPixmap)) add(XmNtopShadowColor, top);
  if (!present(XmNbottomShadowColor) && !present(XmNbottomShadowPixmap)) add(XmNbottomShadowColor, bottom);
  if (!present(XmNarmColor)) add(XmNarmColor, select);
  if (!present(XmNforeground)) add(XmNforeground, fg);
  add(XmNbackground, background);
}

int32_t *uxCellOf(int32_t v) {
  // XtMalloc does not return null on failure but raises an Xt error, hence no check. The cell
  // belongs to the caller and suits uxFreeNow or uxFreeLater as client data.
  int32_t *c = reinterpret_cast<int32_t *>(XtMalloc(sizeof(int32_t)));
  *c = v;
  return c;
}

int32_t *uxCellOf2(int32_t a, int32_t b) {
  int32_t *c = reinterpret_cast<int32_t *>(XtMalloc(2 * sizeof(int32_t)));
  c[0] = a;
  c[1] = b;
  return c;
}

Pixmap uxXpmPixmap(Widget w, char **data) {
  // A gadget has no window, colormap or depth of its own, so its parent supplies them.
  Widget ref = XtIsWidget(w) ? w : XtParent(w);
  Display *d = XtDisplay(ref);
  XpmAttributes attr{};
  Colormap cmap = 0;
  int depth = 0;
  XtVaGetValues(ref, XmNcolormap, &cmap, XmNdepth, &depth, nullptr);
  attr.colormap = cmap;
  attr.depth = static_cast<unsigned>(depth);
  attr.visual = DefaultVisual(d, DefaultScreen(d));
  attr.valuemask = XpmColormap | XpmDepth | XpmVisual;
  Pixmap p = 0, mask = 0;
  int rc = XpmCreatePixmapFromData(d, RootWindowOfScreen(XtScreen(ref)), data, &p, &mask, &attr);
  // Only the shape pixmap is returned, so the mask made for transparent pixels has to be freed
  // here or it would stay on the server.
  if (mask) XFreePixmap(d, mask);
  // Negative Xpm codes mean no usable pixmap; a positive one, for colours that were only
  // approximated, still returns p.
  if (rc <= -1 && rc >= -4) {
    XtWarning("Could not create pixmap.");
    return XmUNSPECIFIED_PIXMAP;
  }
  return p;
}

void uxPutResources(const char *prefix, Widget w, const char **lines) {
  XrmDatabase db = nullptr;
  for (const char **l = lines; l && *l; ++l) {
    // With prefix "form" and the line ".width: 80" this stores "*form.width: 80"; the list ends at
    // its first null pointer.
    std::string line = std::string("*") + (prefix ? prefix : "") + *l;
    XrmPutLineResource(&db, line.c_str());
  }
  XrmDatabase target = XtDatabase(XtDisplay(w));
  // False keeps entries the display already has, so these lines act as defaults. The merge
  // consumes db, which must not be used or destroyed afterwards.
  XrmCombineDatabase(db, &target, False);
}

Widget uxChildSite(Widget w) {
  // The limit of 32 steps ends the walk even if child sites refer to each other in a circle.
  for (int depth = 0; w && depth < 32; ++depth) {
    // The default method answers 0: no child site method in the chain.
    Widget site = reinterpret_cast<Widget>(uxLookupMethod(w, -1, "childSite")(w));
    if (!site || site == w) return w;
    w = site;
  }
  return w;
}

Widget uxSuperChildSite(Widget w) {
  // Starting above the widget's own class lets an override of childSite ask for the inherited site
  // without calling itself.
  uxMethod m = uxLookupSuperMethod(w, -1, "childSite");
  if (!m) return w;
  Widget site = reinterpret_cast<Widget>(m(w));
  if (!site || site == w) return w;
  return uxChildSite(site);
}

void uxGetResources(Widget w, uxResourceEntry *table) {
  Display *d = XtDisplay(w);
  String appName = nullptr, appClass = nullptr;
  XtGetApplicationNameAndClass(d, &appName, &appClass);
  XrmDatabase db = XtDatabase(d);
  for (uxResourceEntry *e = table; e && e->name; ++e) {
    std::string full = std::string(appName ? appName : "") + "." + (e->path ? e->path : "") + "." + e->resource;
    std::string cls = std::string(appClass ? appClass : "") + "." + (e->path ? e->path : "") + "." + e->resource;
    char *type = nullptr;
    XrmValue v{0, nullptr};
    if (XrmGetResource(db, full.c_str(), cls.c_str(), &type, &v) && v.addr) {
      // The database owns v.addr, so the entry gets its own copy. The old value is freed first and
      // must therefore be null or Xt-allocated; an entry with no match keeps its value.
      XtFree(e->value);
      e->value = XtNewString(static_cast<char *>(v.addr));
    }
  }
}

static bool name_matches(const char *entry, const char *name) {
  std::string e = entry ? entry : "", n = name ? name : "";
  // An entry "form.ok" matches "form" by its first component and "form.ok" as a whole, but not
  // "for".
  std::string head = e.substr(0, e.find('.'));
  if (head == n) return true;
  size_t len = std::max(e.size(), n.size());
  return e.compare(0, len, n, 0, len) == 0;
}

void uxSaveResources(Widget w, uxResourceEntry *table, const char *name, int byName) {
  Display *d = XtDisplay(w);
  String appName = nullptr, appClass = nullptr;
  XtGetApplicationNameAndClass(d, &appName, &appClass);
  XrmDatabase db = nullptr;
  for (uxResourceEntry *e = table; e && e->name; ++e) {
    if (!e->value) continue;
    // By name, only matching entries are written; otherwise those with a non-empty part are left
    // out, so the middle component is then name itself.
    if (byName ? !name_matches(e->name, name) : (e->part && *e->part)) continue;
    const char *middle = e->part && *e->part ? e->part : (name ? name : "");
    char line[1024];
    // With class "Demo", part "main", name "ok", resource "width" and value "80" the line is
    // "Demo*main*ok.width: 80"; an empty entry name drops its component.
    if (*e->name)
      snprintf(line, sizeof line, "%s*%s*%s.%s: %s", appClass, middle, e->name, e->resource, e->value);
    else
      snprintf(line, sizeof line, "%s*%s.%s: %s", appClass, middle, e->resource, e->value);
    XrmPutLineResource(&db, line);
  }
  XrmDatabase target = XtDatabase(d);
  XrmCombineDatabase(db, &target, False);
}
