// Scrolled-list popups with a closing button, and the form attachment
// setters they use.
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PushB.h>

#include "bitemon/bitemon.h"
#include "tal/motif.h"

namespace {

// Builds popups of a scrolled list above a closing button and reports to one callback, with the
// tag "lst" for a selection and "end" for the close. The variant sets the lifetime: ONCE ends with
// the first selection or the button, STAY only with the button, and KEEP survives both. The record
// of a popup is the client data of its widgets' callbacks and is freed by the form's destroy
// callback. The form setters further down place the list and the button.
enum Variant { ONCE, STAY, KEEP };

// Allocated with XtMalloc, which runs no constructor, so the members have to stay plain types.
struct PopupData {
  listPopup rec;
  Variant variant;
  XtIntervalId destroyTimer;   // 0: none pending
};

void destroyNow(XtPointer data, XtIntervalId *) {
  auto *p = static_cast<PopupData *>(data);
  // Xt has already dropped a timer that fired; without this reset formDestroyed would remove it a
  // second time.
  p->destroyTimer = 0;
  XtDestroyWidget(p->rec.form);   // its destroy callback frees the record
}

// The record goes with the widgets, whoever destroys them (the popup itself
// or its parent): a kept popup dies with its parent.
void formDestroyed(Widget, XtPointer data, XtPointer) {
  auto *p = static_cast<PopupData *>(data);
  // If the parent is destroyed first, a timer still pending would call destroyNow with a freed
  // record.
  if (p->destroyTimer) XtRemoveTimeOut(p->destroyTimer);
  XtFree(reinterpret_cast<char *>(p));
}

// The popup goes at once from the screen; the widgets, whose callback is
// still running, are destroyed from the event loop.
void destroyPopup(PopupData *p) {
  XtUnmanageChild(p->rec.form);
  if (!p->destroyTimer)
    p->destroyTimer = XtAppAddTimeOut(XtWidgetToApplicationContext(p->rec.form), 0, destroyNow, p);
}

void selected(Widget w, XtPointer data, XtPointer call) {
  auto *p = static_cast<PopupData *>(data);
  // The call data comes from the widget used: the "end" below carries the list's structure, an
  // "end" from the button carries the button's.
  p->rec.callback(w, "lst", call);
  if (p->variant != ONCE) return;
  p->rec.callback(w, "end", call);
  destroyPopup(p);
}

void ended(Widget w, XtPointer data, XtPointer call) {
  auto *p = static_cast<PopupData *>(data);
  p->rec.callback(w, "end", call);
  if (p->variant == KEEP) return;
  destroyPopup(p);
}

// Returns with the list and the button managed but not the form: the caller manages that to show
// the popup.
listPopup *build(Widget parent, const char *base, listPopupCallback cb, Variant v, bool dialog) {
  auto *p = reinterpret_cast<PopupData *>(XtMalloc(sizeof(PopupData)));
  p->rec.callback = cb;
  p->variant = v;
  p->destroyTimer = 0;
  const char *formName = sNameCat(base, "frm");
  if (dialog)
    p->rec.form = XmCreateFormDialog(parent, const_cast<char *>(formName), nullptr, 0);
  else
    p->rec.form = XtVaCreateWidget(formName, xmFormWidgetClass, parent, nullptr);
  XtAddCallback(p->rec.form, XmNdestroyCallback, formDestroyed, p);
  Arg a[2];
  XtSetArg(a[0], XmNselectionPolicy, XmSINGLE_SELECT);
  XtSetArg(a[1], XmNscrollBarDisplayPolicy, XmSTATIC);
  p->rec.list = XmCreateScrolledList(p->rec.form, const_cast<char *>(sNameCat(base, "lst")), a, 2);
  XtAddCallback(p->rec.list, XmNsingleSelectionCallback, selected, p);
  p->rec.button = XtVaCreateWidget(sNameCat(base, "ebt"), xmPushButtonWidgetClass, p->rec.form, XmNalignment,
                                   XmALIGNMENT_CENTER, nullptr);
  XtAddCallback(p->rec.button, XmNactivateCallback, ended, p);
  // XmCreateScrolledList returns the list inside its scrolled window; the form's child, which
  // takes the attachments, is that window.
  Widget sw = XtParent(p->rec.list);
  formAttachAboveWidget(sw, p->rec.button);
  formOffsets4(sw, 5, 5, 5, 5);
  formAttachBottomEdge(p->rec.button);
  formOffsets3(p->rec.button, 5, 5, 5);
  XtManageChild(p->rec.list);
  XtManageChild(p->rec.button);
  return &p->rec;
}

}  // namespace

listPopup *listPopupCreate(Widget parent, const char *base, listPopupCallback cb) {
  return build(parent, base, cb, ONCE, false);
}
listPopup *listPopupCreateStay(Widget parent, const char *base, listPopupCallback cb) {
  return build(parent, base, cb, STAY, false);
}
// The returned record stays valid after "end"; with the other variants the caller must drop the
// pointer then.
listPopup *listPopupCreateKeep(Widget parent, const char *base, listPopupCallback cb) {
  return build(parent, base, cb, KEEP, false);
}
listPopup *listPopupDialogCreate(Widget parent, const char *base, listPopupCallback cb) {
  return build(parent, base, cb, ONCE, true);
}

void formAttachAboveWidget(Widget w, Widget a) {
  XtVaSetValues(w, XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, XmNrightAttachment,
                XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, a, nullptr);
}

// The top stays unattached, so the widget keeps its own height and the list above it takes the
// rest.
void formAttachBottomEdge(Widget w) {
  XtVaSetValues(w, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNbottomAttachment,
                XmATTACH_FORM, nullptr);
}

void formOffsets4(Widget w, int left, int top, int right, int bottom) {
  XtVaSetValues(w, XmNleftOffset, static_cast<int16_t>(left), XmNtopOffset, static_cast<int16_t>(top), XmNrightOffset,
                static_cast<int16_t>(right), XmNbottomOffset, static_cast<int16_t>(bottom), nullptr);
}

void formOffsets3(Widget w, int left, int right, int bottom) {
  XtVaSetValues(w, XmNleftOffset, static_cast<int16_t>(left), XmNrightOffset, static_cast<int16_t>(right),
                XmNbottomOffset, static_cast<int16_t>(bottom), nullptr);
}

// The widgets must be children of one form, given from top to bottom. The last one is also tied to
// the bottom edge and takes up spare height; with count 1 the single widget fills the form.
void formStackVertical(Widget *widgets, int count) {
  if (count < 1) return;
  XtVaSetValues(widgets[0], XmNleftAttachment, XmATTACH_FORM, XmNtopAttachment, XmATTACH_FORM, XmNrightAttachment,
                XmATTACH_FORM, nullptr);
  for (int i = 1; i < count; i++)
    XtVaSetValues(widgets[i], XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, XmNtopAttachment,
                  XmATTACH_WIDGET, XmNtopWidget, widgets[i - 1], nullptr);
  XtVaSetValues(widgets[count - 1], XmNbottomAttachment, XmATTACH_FORM, nullptr);
}
