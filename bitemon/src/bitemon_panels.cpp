// Panel windows: the form dialog of each panel with its menu bar, drawing
// area, I/O count bar, field widgets and link buttons, and their display of
// the BITE status, states, titles and background pictures.
#include <Xm/DialogS.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/MwmUtil.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "bitemon/audio.h"
#include "bitemon/bitemon.h"
#include "bitemon/gif.h"
#include "tal/motif.h"
#include "tal/process.h"
#include "tal/timerec.h"

namespace {

// Builds one dialog shell for each panel record and keeps its contents up to date. paneldiagCreate
// makes the window unmanaged from a definition, paneldiagAddField and paneldiagAddLink hang frames
// on its form, and paneldiagShow brings it up and loads the picture at the first showing. A null
// window marks a record without a panel, and adding to, showing or hiding such a record does
// nothing. Status views flow in through paneldiagStatusShow, which sets text, colours and lamps
// and asks for alarms. Geometry flows the other way, from the shell's events into the record and
// its definition.
bool g_coloursTaken = false;
// The default pair is put back when a value field is no longer red, yellow or green.
Pixel g_defaultBg, g_defaultFg, g_red, g_green, g_yellow, g_black;

// Positions in biteLamps, as set by the order of kLampFiles in bitemon_layout.cpp; change both
// together. The lamps of control items, 4 to 11, appear as plain numbers in paneldiagStatusShow.
enum { LAMP_STAT_GRN = 0, LAMP_STAT_RED = 1, LAMP_STAT_YEL = 2, LAMP_STAT_OFF = 3, LAMP_PANEL_GRN = 12,
       LAMP_PANEL_RED = 13, LAMP_PANEL_YEL = 14 };

// The caller owns the result and must release it with XmStringFree.
XmString xms(const char *text) { return XmStringCreateLocalized(const_cast<char *>(text)); }

// The label keeps its own copy of the compound string, so the local one can be freed at once.
void setLabel(Widget w, const char *text) {
  XmString s = xms(text);
  XtVaSetValues(w, XmNlabelString, s, nullptr);
  XmStringFree(s);
}

// The title is set on the form, not the shell: a Motif bulletin board hands XmNdialogTitle on to
// its dialog shell.
void setTitle(Widget form, const char *text) {
  XmString s = xms(text);
  XtVaSetValues(form, XmNdialogTitle, s, nullptr);
  XmStringFree(s);
}

// A new lamp picture; the label's window is cleared so that it is drawn again.
void setPixmap(Widget w, Pixmap p) {
  Pixmap old = 0;
  XtVaGetValues(w, XmNlabelPixmap, &old, nullptr);
  // Status comes in again and again with the same lamp; leaving here avoids a needless redraw.
  if (old == p) return;
  XtVaSetValues(w, XmNlabelPixmap, p, nullptr);
  // Width and height 0 reach to the window's edges, and True asks for the Expose event that draws
  // the label. An unrealized widget has no window to clear.
  if (XtIsRealized(w)) XClearArea(XtDisplay(w), XtWindow(w), 0, 0, 0, 0, True);
}

// Called with a field's name label, whose colours paneldiagStatusShow does not change; a value
// label could already be coloured and would give wrong defaults.
void takeColours(Widget w) {
  XtVaGetValues(w, XmNbackground, &g_defaultBg, XmNforeground, &g_defaultFg, nullptr);
  g_red = iColorByName(w, "red");
  g_green = iColorByName(w, "green");
  g_yellow = iColorByName(w, "yellow");
  g_black = iColorByName(w, "black");
  g_coloursTaken = true;
}

// Geometry tracking of a panel's shell.
void shellMoved(Widget shell, XtPointer data, XEvent *event, Boolean *) {
  // StructureNotifyMask also delivers map, unmap and destroy events, which carry no geometry.
  if (event->type != ConfigureNotify) return;
  auto *p = static_cast<bitemonPanel *>(data);
  // paneldiagDestroy resets the record at once, while Xt may still deliver events for the old
  // shell.
  if (!p->window) return;
  XtPointer user = nullptr;
  Position x = 0, y = 0;
  Dimension w = 0, h = 0;
  XtVaGetValues(p->window, XmNuserData, &user, nullptr);
  XtVaGetValues(shell, XmNx, &x, XmNy, &y, XmNwidth, &w, XmNheight, &h, nullptr);
  // paneldiagCreate stored the definition index in the form's user data; it is checked against
  // BM_PANELS before it is used.
  int k = static_cast<int>(reinterpret_cast<intptr_t>(user));
  p->x = x;
  p->y = y;
  p->width = w;
  p->height = h;
  if (k >= 0 && k < BM_PANELS) {
    bitemonWgt_Panel &d = bitemonDefs[k].p;
    // A panel pushed past the left or top edge has a negative position, and -5 cast to unsigned
    // would be stored as 4294967291. The definition therefore gets 0, while the record keeps the
    // true value.
    d.iNewPanelX = static_cast<uint32_t>(x < 0 ? 0 : x);
    d.iNewPanelY = static_cast<uint32_t>(y < 0 ? 0 : y);
    d.iNewPanelWidth = w;
    d.iNewPanelHeight = h;
  }
}

// The picture lies unscaled at the origin of the drawing area, so one pair of coordinates serves
// as source and target. The area is cut to the picture: with a width of 300, a request for x 250
// and width 100 draws 50 columns.
void drawRect(bitemonPanel *p, int x, int y, int w, int h) {
  if (!p->window || !p->picture || !p->areaWindow) return;
  if (x >= p->picture->width || y >= p->picture->height) return;
  if (x + w > p->picture->width) w = p->picture->width - x;
  if (y + h > p->picture->height) h = p->picture->height - y;
  if (w <= 0 || h <= 0) return;
  XPutImage(XtDisplay(p->area), p->areaWindow, p->gc0, p->picture, x, y, x, y, static_cast<unsigned>(w),
            static_cast<unsigned>(h));
}

// An Expose event repaints just its own rectangle; a call without one falls back to the whole
// picture.
void exposeCb(Widget, XtPointer data, XtPointer call) {
  auto *cbs = static_cast<XmDrawingAreaCallbackStruct *>(call);
  auto *p = static_cast<bitemonPanel *>(data);
  if (cbs && cbs->event && cbs->event->type == Expose) {
    XExposeEvent &e = cbs->event->xexpose;
    drawRect(p, e.x, e.y, e.width, e.height);
  } else {
    paneldiagRepaint(p);
  }
}

// Fields of the bar are chained from left to right, so the left neighbour must already exist in
// the same form.
Widget ioText(Widget form, const char *name, Widget left, int width, int offset) {
  return XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, form, XmNeditable, False, XmNcursorPositionVisible,
                                 False, XmNwidth, width, XmNheight, 30, XmNtopAttachment, XmATTACH_FORM,
                                 XmNtopOffset, 5, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, left,
                                 XmNleftOffset, offset, nullptr);
}

// Without a left neighbour the label starts the row, 5 pixels from the form's edge, and the offset
// argument is not used.
Widget ioLabel(Widget form, const char *name, const char *text, Widget left, int width, int offset) {
  XmString s = xms(text);
  Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, form, XmNlabelString, s, XmNwidth, width, XmNheight, 30,
                                     XmNalignment, XmALIGNMENT_END, XmNrecomputeSize, False, XmNtopAttachment,
                                     XmATTACH_FORM, XmNtopOffset, 5, nullptr);
  XmStringFree(s);
  if (left)
    XtVaSetValues(w, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, left, XmNleftOffset, offset, nullptr);
  else
    XtVaSetValues(w, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 5, nullptr);
  return w;
}

}  // namespace

// Counts the fields really drawn; calls that stop at the guards of paneldiagStatusShow are left
// out.
long paneldiagFieldShows = 0;

// Forgets the window, the GCs and the picture without freeing them, so a live panel has to go
// through paneldiagDestroy, which ends here and leaves the record ready for reuse.
void paneldiagRecordInit(bitemonPanel *p) {
  memset(p, 0, sizeof *p);
  p->window = nullptr;
  p->picture = nullptr;
  p->width = 500;
  p->height = 250;
  p->ioShown = 0;
}

void paneldiagCreate(bitemonPanel *p, int defIndex) {
  if (p->window) return;
  // The picture waits for paneldiagShow, because the drawing area has no X window before it is
  // realized.
  p->bgPending = 1;
  const bitemonWgt_Panel &d = bitemonDefs[defIndex].p;
  p->panelNum = static_cast<int32_t>(d.iNewPanelNum);
  p->x = static_cast<int32_t>(d.iNewPanelX);
  p->y = static_cast<int32_t>(d.iNewPanelY);
  p->width = static_cast<int32_t>(d.iNewPanelWidth);
  p->height = static_cast<int32_t>(d.iNewPanelHeight);
  p->defIndex = defIndex;
  char title[33];
  snprintf(title, sizeof title, "%.32s", d.sNewPanelTitle);

  Widget app = bitemonAppShell();
  // The window manager gets no close function and XmNdeleteResponse does nothing, so the window
  // cannot vanish behind the record's back; only the program hides or destroys it.
  Widget shell = XtVaCreatePopupShell(sNameNum("paneldiag", p->panelNum), xmDialogShellWidgetClass, app, XmNmwmFunctions,
                                      MWM_FUNC_RESIZE | MWM_FUNC_MOVE | MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE,
                                      XmNdeleteResponse, XmDO_NOTHING, XmNminHeight, 200, XmNminWidth, 250,
                                      XmNmaxHeight, 900, XmNmaxWidth, 900, XmNallowShellResize, False, nullptr);
  uxKeepOnScreen(shell);
  XmString t = xms(title);
  // XmRESIZE_NONE holds the form's size while frames are added. Without XmNdefaultPosition False,
  // Motif would centre the dialog over its parent and ignore x and y, and XmNautoUnmanage False
  // stops a button press from taking the panel down.
  Widget form = XtVaCreateWidget("paneldiag", xmFormWidgetClass, shell, XmNuserData,
                                 reinterpret_cast<XtPointer>(static_cast<intptr_t>(defIndex)), XmNresizePolicy,
                                 XmRESIZE_NONE, XmNdialogTitle, t, XmNautoUnmanage, False, XmNdefaultPosition, False, XmNx, p->x, XmNy, p->y,
                                 XmNwidth, p->width, XmNheight, p->height, nullptr);
  XmStringFree(t);
  p->window = form;
  uxTestHookAddShell(shell);
  // The handlers keep the address of the record, so it must not move or go away while the window
  // lives.
  XtAddEventHandler(shell, StructureNotifyMask, False, shellMoved, p);
  XtAddEventHandler(form, EnterWindowMask, False, paneldiagCursor, p);

  // The menu bar comes first, because the drawing area and the I/O bar are both attached below it.
  Widget menuBar = nullptr;
  paneldiagMenus(p, form, &menuBar);

  p->area = XtVaCreateManagedWidget("drawingArea", xmDrawingAreaWidgetClass, form, XmNresizePolicy, XmRESIZE_NONE,
                                    XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 1, XmNrightAttachment,
                                    XmATTACH_FORM, XmNrightOffset, 1, XmNbottomAttachment, XmATTACH_FORM,
                                    XmNbottomOffset, 1, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, menuBar,
                                    XmNtopOffset, 1, XmNmarginWidth, 0, XmNmarginHeight, 0, nullptr);
  XtAddCallback(p->area, XmNexposeCallback, exposeCb, p);
  XtAddCallback(p->area, XmNinputCallback, paneldiagPlace, p);

  // Stands in the same place as the top of the drawing area and starts unmanaged;
  // paneldiagIoToggle brings it up over the picture.
  p->ioForm = XtVaCreateWidget("ioForm", xmFormWidgetClass, form, XmNheight, 40, XmNleftAttachment, XmATTACH_FORM,
                               XmNleftOffset, 1, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 1,
                               XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget, menuBar, XmNtopOffset, 1, nullptr);
  Widget l1 = ioLabel(p->ioForm, "inputLab", "Input", nullptr, 60, 5);
  p->ioIn = ioText(p->ioForm, "inputTxt", l1, 90, 5);
  Widget l2 = ioLabel(p->ioForm, "outputLab", "Output", p->ioIn, 70, 5);
  p->ioOut = ioText(p->ioForm, "outputTxt", l2, 90, 5);
  Widget l3 = ioLabel(p->ioForm, "ageLab", "Age", p->ioOut, 40, 10);
  p->ioAge = ioText(p->ioForm, "ageTxt", l3, 110, 5);

  Display *dpy = XtDisplay(app);
  Window root = RootWindow(dpy, DefaultScreen(dpy));
  // The panel has no window yet, so the GCs are made on the root window; they serve drawables of
  // the same screen and depth. paneldiagDestroy frees them.
  XGCValues v{};
  v.foreground = 0;
  p->gc0 = XCreateGC(dpy, root, GCForeground, &v);
  v.foreground = 1;
  p->gc1 = XCreateGC(dpy, root, GCForeground, &v);
}

void paneldiagShow(bitemonPanel *p) {
  if (!p->window) return;
  XtManageChild(p->window);
  Widget shell = XtParent(p->window);
  // Set once more after managing, so that the shell stands at the recorded place whatever managing
  // did with it.
  XtVaSetValues(shell, XmNx, p->x, XmNy, p->y, nullptr);
  // The area shares the form with the field and link frames and would cover them if it were
  // stacked higher.
  if (XtIsRealized(p->area)) XLowerWindow(XtDisplay(p->area), XtWindow(p->area));
  // Done only at the first showing, after managing has given the area its window. A later change
  // of the picture needs its own call of paneldiagBackground.
  if (p->bgPending) paneldiagBackground(p);
  if (XtIsRealized(shell)) XRaiseWindow(XtDisplay(shell), XtWindow(shell));
  p->bgPending = 0;
}

void paneldiagHide(bitemonPanel *p) {
  if (p->window) XtUnmanageChild(p->window);
}

// The GCs and the picture belong to no widget and are freed by hand; the widgets all go with the
// shell. The display is fetched first, while the shell is still there to ask.
void paneldiagDestroy(bitemonPanel *p) {
  if (!p->window) return;
  Widget shell = XtParent(p->window);
  Display *dpy = XtDisplay(shell);
  if (p->gc0) XFreeGC(dpy, p->gc0);
  if (p->gc1) XFreeGC(dpy, p->gc1);
  if (p->picture) XDestroyImage(p->picture);
  XtDestroyWidget(shell);
  paneldiagRecordInit(p);
}

Widget paneldiagWindow(bitemonPanel *p) { return p->window; }
bool paneldiagExists(bitemonPanel *p) { return p->window != nullptr; }
// Shown means managed: a panel that is covered or minimized still counts.
bool paneldiagIsShown(bitemonPanel *p) { return p->window && XtIsManaged(p->window); }

// Asks the shell itself instead of the record; a panel without a window gives 0,0.
void paneldiagPosition(bitemonPanel *p, int *x, int *y) {
  Position px = 0, py = 0;
  if (p->window) XtVaGetValues(XtParent(p->window), XmNx, &px, XmNy, &py, nullptr);
  *x = px;
  *y = py;
}

void paneldiagAddField(bitemonPanel *p, int field, bitemonFieldRecord *rec) {
  if (!p->window) return;
  bite_item_view v;
  sBiteItemText(&v, field);
  XtPointer num = reinterpret_cast<XtPointer>(static_cast<intptr_t>(field));
  char frameName[16];
  snprintf(frameName, sizeof frameName, "field%d", field);
  // User data 1 marks the frame of a field, 2 the frame of a link button; the labels inside carry
  // the field number instead.
  Widget frame = XtVaCreateWidget(frameName, xmFormWidgetClass, p->window, XmNuserData, reinterpret_cast<XtPointer>(1),
                                  XmNresizable, False, XmNwidth, 310, XmNheight, 38, XmNx, rec->place.iX, XmNy,
                                  rec->place.iY, XmNshadowThickness, 1, XmNshadowType, XmSHADOW_OUT, nullptr);
  rec->lamp = XtVaCreateWidget("lamp", xmLabelWidgetClass, frame, XmNuserData, num, XmNlabelType, XmPIXMAP,
                               XmNlabelPixmap, biteLamps[LAMP_STAT_OFF], XmNleftAttachment, XmATTACH_FORM,
                               XmNleftOffset, 2, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 2,
                               XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 2, nullptr);
  // Dashes stand in until paneldiagStatusShow brings the first text.
  XmString dashes = xms("-------");
  rec->value = XtVaCreateWidget("value", xmLabelWidgetClass, frame, XmNuserData, num, XmNlabelString, dashes,
                                XmNheight, 30, XmNalignment, XmALIGNMENT_BEGINNING, XmNrecomputeSize, False,
                                XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 7, XmNbottomAttachment, XmATTACH_FORM,
                                XmNbottomOffset, 7, nullptr);
  XmStringFree(dashes);
  // An item with lQBite has no lamp, so its value starts at the left edge and is 120 wide instead
  // of 80. paneldiagStatusShow repeats these figures; keep the two in step.
  if (v.lQBite)
    XtVaSetValues(rec->value, XmNwidth, 120, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 0, nullptr);
  else
    XtVaSetValues(rec->value, XmNwidth, 80, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, rec->lamp,
                  XmNleftOffset, 5, nullptr);
  XmString name = xms("---------------------");
  rec->name = XtVaCreateWidget("name", xmLabelWidgetClass, frame, XmNuserData, num, XmNlabelString, name, XmNwidth,
                               180, XmNheight, 30, XmNalignment, XmALIGNMENT_BEGINNING, XmNrecomputeSize, False,
                               XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, rec->value, XmNleftOffset, 5,
                               XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, 7, XmNbottomAttachment, XmATTACH_FORM,
                               XmNbottomOffset, 7, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 2, nullptr);
  XmStringFree(name);
  // Operators get press and release on the lamp outside setup mode too; dragging and configuring
  // need setup mode.
  if (bitemonIsOperator()) {
    XtAddEventHandler(rec->lamp, ButtonPressMask, False, paneldiagButtonDown, p);
    XtAddEventHandler(rec->lamp, ButtonReleaseMask, False, paneldiagButtonUp, p);
  }
  if (lSetupMode) {
    XtAddEventHandler(rec->lamp, Button1MotionMask, False, paneldiagDrag, p);
    XtAddEventHandler(rec->lamp, ButtonPressMask, False, paneldiagConfigPress, p);
    // The value and the name become handles for dragging as well. The lamp is not in this list
    // because main turns setup mode on for operators only, so it has its press and release
    // handlers from above.
    for (Widget w : {rec->value, rec->name}) {
      XtAddEventHandler(w, ButtonPressMask, False, paneldiagButtonDown, p);
      XtAddEventHandler(w, Button1MotionMask, False, paneldiagDrag, p);
      XtAddEventHandler(w, ButtonReleaseMask, False, paneldiagButtonUp, p);
      XtAddEventHandler(w, ButtonPressMask, False, paneldiagConfigPress, p);
    }
  }
  XtManageChild(rec->value);
  XtManageChild(rec->name);
  if (!v.lQBite) XtManageChild(rec->lamp);
  // The frame is managed last, when its children are complete, so it appears with its layout done.
  XtManageChild(frame);
}

void paneldiagAddLink(bitemonPanel *p, int defIndex, bitemonPanelDef *def) {
  if (!p->window) return;
  char name[16];
  snprintf(name, sizeof name, "link%d", defIndex);
  Widget frame = XtVaCreateWidget(name, xmFormWidgetClass, p->window, XmNuserData, reinterpret_cast<XtPointer>(2),
                                  XmNresizable, False, XmNwidth, 58, XmNheight, 40, XmNx, def->p.iX, XmNy, def->p.iY,
                                  XmNshadowThickness, 2, XmNshadowType, XmSHADOW_OUT, nullptr);
  def->button = XtVaCreateManagedWidget(
      "linkPB", xmPushButtonWidgetClass, frame, XmNuserData, reinterpret_cast<XtPointer>(static_cast<intptr_t>(defIndex)),
      XmNlabelType, XmPIXMAP, XmNlabelPixmap, biteLamps[LAMP_PANEL_GRN], XmNleftAttachment, XmATTACH_FORM,
      XmNleftOffset, 2, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 2, XmNtopAttachment, XmATTACH_FORM,
      XmNtopOffset, 2, XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 2, nullptr);
  if (!biteLamps[LAMP_PANEL_GRN]) {
    // No lamp pictures (TAVO_BITMAPS unset or its files missing): the button
    // names the panel it opens instead of showing nothing.
    char text[16];
    snprintf(text, sizeof text, "Panel %d", static_cast<int>(def->p.iNewPanelNum));
    XmString t = xms(text);
    XtVaSetValues(def->button, XmNlabelType, XmSTRING, XmNlabelString, t, XmNmarginWidth, 0, nullptr);
    XmStringFree(t);
  }
  // The callback gets the panel that carries the button; the definition it opens is found through
  // the button's user data.
  XtAddCallback(def->button, XmNactivateCallback, paneldiagLinkActivate, p);
  if (lSetupMode) {
    XtAddEventHandler(def->button, ButtonPressMask, False, paneldiagButtonDown, p);
    XtAddEventHandler(def->button, Button1MotionMask, False, paneldiagDrag, p);
    XtAddEventHandler(def->button, ButtonReleaseMask, False, paneldiagButtonUp, p);
  }
  XtManageChild(frame);
}

// Sets the shell's minimum size, not its present size, so that the user cannot shrink the panel
// over its contents. A field at x 330, y 150 asks for at least 642 by 190; an empty panel gets 100
// by 100.
void paneldiagFitSize(bitemonPanel *p) {
  if (!p->window) return;
  int w = 100, h = 100;
  for (const bitemonFieldRecord &f : bitemonFields) {
    if (f.def.ldisabled || static_cast<int>(f.place.iPanelNum) != p->panelNum) continue;
    if (static_cast<int>(f.place.iX) + 312 > w) w = static_cast<int>(f.place.iX) + 312;
    if (static_cast<int>(f.place.iY) + 40 > h) h = static_cast<int>(f.place.iY) + 40;
  }
  for (const bitemonPanelDef &d : bitemonDefs) {
    if (!d.p.lAlloced || d.p.iPanelNum != p->panelNum) continue;
    if (static_cast<int>(d.p.iX) + 55 > w) w = static_cast<int>(d.p.iX) + 55;
    if (static_cast<int>(d.p.iY) + 40 > h) h = static_cast<int>(d.p.iY) + 40;
  }
  XtVaSetValues(XtParent(p->window), XmNminWidth, w, XmNminHeight, h, nullptr);
}

void paneldiagStatusShow(bitemonPanel *p, bitemonFieldRecord *rec, const bite_item_view *v) {
  // Cut fields are skipped along with disabled ones, and a null lamp means that paneldiagAddField
  // has not built the widgets.
  if (rec->def.ldisabled || rec->cutMark || !rec->lamp || !p->window) return;
  paneldiagFieldShows++;
  if (!g_coloursTaken) takeColours(rec->name);
  char text[20];
  snprintf(text, sizeof text, "%.18s", v->sItemText);
  if (v->lQBite) {
    // The layout is set on every pass, because an item may have changed its kind since the widgets
    // were made.
    XtUnmanageChild(rec->lamp);
    XtVaSetValues(rec->value, XmNwidth, 120, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 0, nullptr);
    setLabel(rec->value, text);
    Pixel bg = g_defaultBg, fg = g_defaultFg;
    switch (v->iItemCode) {
    case 1:
      bg = g_red;
      fg = g_black;
      // The alarm is requested on each pass that finds the code, not only when it changes. Control
      // items, handled further down, request none.
      audioAlarmRed();
      break;
    case 2:
      bg = g_yellow;
      fg = g_black;
      audioAlarmYellow();
      break;
    case 3:
      bg = g_green;
      fg = g_black;
      break;
    // Any other code keeps the defaults chosen above, which also wipes out the colour of an
    // earlier state.
    default: break;
    }
    XtVaSetValues(rec->value, XmNbackground, bg, XmNforeground, fg, nullptr);
  } else {
    XtManageChild(rec->lamp);
    XtVaSetValues(rec->value, XmNwidth, 80, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, rec->lamp,
                  XmNleftOffset, 5, XmNbackground, g_defaultBg, XmNforeground, g_defaultFg, nullptr);
    setLabel(rec->value, text);
    int slot;
    if (v->lControl) {
      // Indexed by colour: 0 off, 1 red, 2 yellow, 3 green. A pressed item of colour 2 takes in[2]
      // = 10, which is bitemon_cont_in_yel.pm; released it takes out[2] = 6.
      static const int in[4] = {11, 9, 10, 8}, out[4] = {7, 5, 6, 4};
      // A colour above 3 is shown as off instead of reading past the tables.
      int c = v->iColour <= 3 ? v->iColour : 0;
      slot = v->lPressed ? in[c] : out[c];
    } else {
      switch (v->iItemCode) {
      case 1:
        slot = LAMP_STAT_RED;
        audioAlarmRed();
        break;
      case 2:
        slot = LAMP_STAT_YEL;
        audioAlarmYellow();
        break;
      case 3: slot = LAMP_STAT_GRN; break;
      default: slot = LAMP_STAT_OFF; break;
      }
    }
    setPixmap(rec->lamp, biteLamps[slot]);
  }
  char name[21];
  snprintf(name, sizeof name, "%.20s", rec->def.name_text);
  setLabel(rec->name, name);
}

void paneldiagFieldUpdate(bitemonPanel *p, bitemonFieldRecord *rec, const bite_item_view *status) {
  if (p->window) paneldiagStatusShow(p, rec, status);
}

void paneldiagLinkShow(bitemonPanel *, bitemonPanelDef *def, int state) {
  if (!def->p.lAlloced || def->p.iNewPanelNum == 0 || !def->button) return;
  // The scale runs opposite to the item codes: here 3 is red and everything but 2 and 3 is green,
  // while in paneldiagStatusShow 1 is red and 3 is green.
  int slot = state == 3 ? LAMP_PANEL_RED : state == 2 ? LAMP_PANEL_YEL : LAMP_PANEL_GRN;
  // With no picture loaded the button keeps its present label, which may be the text set by
  // paneldiagAddLink.
  if (biteLamps[slot]) setPixmap(def->button, biteLamps[slot]);
}

void paneldiagLinkUpdate(bitemonPanel *p, bitemonPanelDef *def, int state) {
  if (p->window) paneldiagLinkShow(p, def, state);
}

// The title contains the current time, so it moves on only when this is called again. The panel's
// own title is read from the definition each time, so an edited one appears with the next call.
void paneldiagTitle(bitemonPanel *p) {
  if (!p->window) return;
  ymds_time now;
  GetTimeYmds(&now, 0);
  char when[TAL_YMDSHMS_BYTES + 4];
  sFormatYmdsHms(&now, when);
  full_time_spec spec;
  GetFullTimeSpec(&spec, 0);
  char title[200];
  snprintf(title, sizeof title, "%s, %s:  %s %s      %.32s", lSetupMode ? "BITEMON Setup" : "BITEMON",
           bitemonHostName, when, spec.sLocalTZName, bitemonDefs[p->defIndex].p.sNewPanelTitle);
  setTitle(p->window, title);
}

void paneldiagIoCount(bitemonPanel *p, int32_t input, int32_t output, uint32_t ageMs) {
  if (!p->window) return;
  char text[32];
  // Padded with zeros to eight digits: 42 is shown as 00000042.
  snprintf(text, sizeof text, "%8.8d", input);
  XmTextFieldSetString(p->ioIn, text);
  snprintf(text, sizeof text, "%8.8d", output);
  XmTextFieldSetString(p->ioOut, text);
  // Capped as the Customize dialog caps it: before a unit's first report its
  // age is meaningless and would read as millions of seconds.
  double age = ageMs / 1000.0;
  // The cap also fills the format exactly: 9999.99 takes all seven places.
  if (age > 9999.99) age = 9999.99;
  snprintf(text, sizeof text, "%7.2f", age);
  XmTextFieldSetString(p->ioAge, text);
}

void paneldiagIoToggle(bitemonPanel *p) {
  if (!p->window) return;
  p->ioShown = !p->ioShown;
  if (p->ioShown) {
    XtManageChild(p->ioForm);
    // The bar's row (Input, Output, Age and their fields) is 500 pixels
    // wide: a narrower panel would hide the age.
    const Dimension need = 500;
    Dimension width = 0;
    Widget shell = XtParent(p->window);
    XtVaGetValues(shell, XmNwidth, &width, nullptr);
    // The shell is only ever widened; hiding the bar again leaves the width as it is.
    if (width < need) XtVaSetValues(shell, XmNwidth, need, nullptr);
    if (XtIsRealized(p->window)) XRaiseWindow(XtDisplay(p->window), XtWindow(p->window));
  } else {
    XtUnmanageChild(p->ioForm);
  }
}

// Prepares the picture and leaves the drawing to the Expose event. An area that is not realized
// gives areaWindow 0, and drawRect then draws nothing.
void paneldiagBackground(bitemonPanel *p) {
  if (!p->window) return;
  const char *env = getenv("TAVO_IMAGES");
  char dir[81] = "";
  if (!env)
    uxMsgError("Missing Environment Variable: TAVO_IMAGES", "xm_error.bm");
  else
    snprintf(dir, sizeof dir, "%.80s", env);
  p->areaWindow = XtIsRealized(p->area) ? XtWindow(p->area) : 0;
  const char *file = bitemonDefs[p->defIndex].p.sNewPanelGIFFile;
  char name[21];
  snprintf(name, sizeof name, "%.20s", file);
  Display *dpy = XtDisplay(p->window);
  // No name and the entry "<None>" both mean a plain panel, so the old picture is released.
  if (name[0] == 0 || strcmp(name, "<None>") == 0) {
    if (p->picture) XDestroyImage(p->picture);
    p->picture = nullptr;
  } else {
    char path[128];
    snprintf(path, sizeof path, "%s%s", dir, name);
    gifPicture pic{};
    // A file that cannot be read leaves the earlier picture in place. After a good read the pixels
    // are ours to free once they are converted.
    if (gifReadFile(path, &pic)) {
      gifToXImage(dpy, &pic, &p->picture);
      free(pic.pixels);
    }
  }
  // Clearing with exposures makes the server send an Expose event, and exposeCb then paints the
  // new picture.
  if (p->areaWindow) XClearArea(dpy, p->areaWindow, 0, 0, 0, 0, True);
}

void paneldiagRepaint(bitemonPanel *p) {
  if (!p->window) return;
  Dimension w = 0, h = 0;
  XtVaGetValues(XtParent(p->window), XmNwidth, &w, XmNheight, &h, nullptr);
  // The record takes over the shell's present size before the picture is drawn.
  p->width = w;
  p->height = h;
  if (p->picture) drawRect(p, 0, 0, p->picture->width, p->picture->height);
}

// Gives the lowest number without a window. Once the main panel exists it holds 0, so a result of
// 0 then means that all numbers are taken.
int paneldiagFreeNumber() {
  for (int n = 0; n < BM_PANELS; n++)
    if (!bitemonPanels[n].window) return n;
  return 0;
}

// Nothing to do: paneldiagStatusShow reads the name from the definition on every pass.
void paneldiagFieldDefChanged(bitemonPanel *, bitemonFieldRecord *) {}
