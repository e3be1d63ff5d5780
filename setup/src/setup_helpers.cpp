// Motif construction helpers of the setup editor: menus, button rows and
// label rows whose children are named from one base name and a suffix
// ("lab", "txt", "btn", "tgl", "bar", "pdw", "cas", "opt").
#include <Xm/CascadeB.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstdlib>
#include <cstring>

#include "setup.h"
#include "tal/motif.h"

// Builds the menus, buttons and label rows of the editor and fills in row structs or caller arrays
// with the widgets. Row parts, single buttons and option menus come back unmanaged, so the caller
// has to manage them, while buttons inside menus are managed at once. Menu buttons pass their
// index as client data; single buttons, toggles and text fields pass null. The three globals here
// hold the results of the latest setupMenuBarButton and setupMenuPulldown calls, and the next such
// call overwrites them.
Widget setupLastMenuBar, setupLastCascade, setupLastPulldown;

namespace {

// Returns a temporary. The callers use its c_str() inside the same full expression, which keeps
// the characters alive until the toolkit call has returned.
std::string name(const char *base, const char *suffix) { return std::string(base) + suffix; }

// Creates a menu of count plain push buttons through Motif's simple menu functions, which name the
// children button_0, button_1 and so on. No labels are passed, so they have to come from the
// resource database, keyed by these names. The callback gets the button number as client data.
Widget simpleMenu(Widget parent, const char *menuName, int postFrom, int count, XtCallbackProc cb, bool popup) {
  // At least one element is requested, since calloc may return null for a size of zero.
  auto *types = static_cast<XmButtonType *>(calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(XmButtonType)));
  for (int i = 0; i < count; ++i) types[i] = XmPUSHBUTTON;
  Arg a[4];
  Cardinal k = 0;
  if (!popup) {
    // Only a pulldown is posted from a cascade button, so a popup passes three arguments and a
    // pulldown four. The counter is raised in a separate statement because XtSetArg is a macro
    // that may evaluate its first argument more than once.
    XtSetArg(a[k], XmNpostFromButton, postFrom);
    ++k;
  }
  XtSetArg(a[k], XmNbuttonCount, count); ++k;
  XtSetArg(a[k], XmNbuttonType, types); ++k;
  XtSetArg(a[k], XmNsimpleCallback, cb); ++k;
  Widget m = popup ? XmCreateSimplePopupMenu(parent, const_cast<char *>(menuName), a, k)
                   : XmCreateSimplePulldownMenu(parent, const_cast<char *>(menuName), a, k);
  // The type list is only needed while the children are being created.
  free(types);
  return m;
}

// Hooks the callback to both Return and loss of focus, so one edit can call it twice: on Return
// and again when the field is left. A null callback hooks nothing.
void textCallbacks(Widget t, XtCallbackProc cb) {
  if (!cb) return;
  XtAddCallback(t, XmNactivateCallback, cb, nullptr);
  XtAddCallback(t, XmNlosingFocusCallback, cb, nullptr);
}

} // namespace

// postFrom is the position of the cascade button among those of menuBar, counted from 0; that
// button must exist before this call.
Widget setupSimplePulldown(Widget menuBar, const char *menuName, int postFrom, int count, XtCallbackProc cb) {
  return simpleMenu(menuBar, menuName, postFrom, count, cb, false);
}

// The 0 is a filler, as simpleMenu ignores postFrom for a popup.
Widget setupSimplePopup(Widget parent, const char *menuName, int count, XtCallbackProc cb) {
  return simpleMenu(parent, menuName, 0, count, cb, true);
}

void setupPushButtons(Widget parent, Widget *buttons, const char *base, int count, XtCallbackProc cb) {
  // At most 100 buttons are made, so the array needs room for the smaller of count and 100;
  // entries beyond that are left untouched.
  for (int i = 0; i < count && i < 100; ++i) {
    std::string n = name(base, "btn") + std::to_string(i);
    buttons[i] = XtVaCreateManagedWidget(n.c_str(), xmPushButtonWidgetClass, parent, nullptr);
    if (cb) XtAddCallback(buttons[i], XmNactivateCallback, cb, reinterpret_cast<XtPointer>(static_cast<intptr_t>(i)));
  }
}

Widget setupOptionMenu(Widget parent, const char *base, Widget *buttons, int count, XtCallbackProc cb) {
  // The pulldown has to exist first, because the option menu receives it as its submenu when it is
  // created.
  Widget pd = XmCreatePulldownMenu(parent, const_cast<char *>(name(base, "pdw").c_str()), nullptr, 0);
  setupPushButtons(pd, buttons, base, count, cb);
  XmString empty = XmStringCreateLocalized(const_cast<char *>(""));
  Arg a[2];
  XtSetArg(a[0], XmNsubMenuId, pd);
  XtSetArg(a[1], XmNlabelString, empty);
  Widget opt = XmCreateOptionMenu(parent, const_cast<char *>(name(base, "opt").c_str()), a, 2);
  // The widget keeps its own copy of the label, so the string is released here.
  XmStringFree(empty);
  return opt;
}

Widget setupMenuBarButton(Widget parent, const char *base) {
  Widget bar = XmCreateMenuBar(parent, const_cast<char *>(name(base, "bar").c_str()), nullptr, 0);
  XtVaSetValues(bar, XmNheight, 30, XmNwidth, 20, XmNmarginWidth, 0, XmNmarginHeight, 0, nullptr);
  // The cascade gets no submenu here. setupMenuPulldown can attach one when it is given the
  // returned bar as parent.
  setupLastCascade = XtVaCreateManagedWidget(name(base, "btn").c_str(), xmCascadeButtonWidgetClass, bar, XmNheight,
                                             24, XmNwidth, 14, nullptr);
  setupLastMenuBar = bar;
  return bar;
}

Widget setupMenuPulldown(Widget parent, const char *base, int count, XtCallbackProc cb) {
  // Posts from button 0, which in a bar from setupMenuBarButton is its only cascade.
  setupLastPulldown = setupSimplePulldown(parent, name(base, "pdw").c_str(), 0, count, cb);
  return setupLastPulldown;
}

Widget setupPushButton(Widget parent, const char *buttonName, XtCallbackProc cb) {
  Widget b = XtVaCreateWidget(buttonName, xmPushButtonWidgetClass, parent, nullptr);
  if (cb) XtAddCallback(b, XmNactivateCallback, cb, nullptr);
  return b;
}

Widget setupReadOnlyTextField(Widget parent, const char *fieldName) {
  return XtVaCreateWidget(fieldName, xmTextFieldWidgetClass, parent, XmNeditable, False, XmNcursorPositionVisible,
                          False, nullptr);
}

Widget setupReadOnlyText(Widget parent, const char *textName) {
  return XtVaCreateWidget(textName, xmTextWidgetClass, parent, XmNeditable, False, XmNcursorPositionVisible, False,
                          XmNeditMode, XmMULTI_LINE_EDIT, nullptr);
}

void setupLabelText(Widget parent, setupLabelTextRow *row, const char *base, XtCallbackProc cb) {
  row->label = XtVaCreateWidget(name(base, "lab").c_str(), xmLabelWidgetClass, parent, nullptr);
  row->text = XtVaCreateWidget(name(base, "txt").c_str(), xmTextFieldWidgetClass, parent, nullptr);
  textCallbacks(row->text, cb);
}

void setupLabelHintTextSized(Widget parent, setupLabelHintRow *row, const char *base, int count,
                             XtCallbackProc buttonCb, XtCallbackProc textCb, int barWidth, int barHeight) {
  row->label = XtVaCreateWidget(name(base, "lab").c_str(), xmLabelWidgetClass, parent, nullptr);
  row->menuBar = XmCreateMenuBar(parent, const_cast<char *>(name(base, "bar").c_str()), nullptr, 0);
  XtVaSetValues(row->menuBar, XmNwidth, barWidth, XmNheight, barHeight, XmNmarginWidth, 0, XmNmarginHeight, 0,
                nullptr);
  row->pulldown = XmCreatePulldownMenu(row->menuBar, const_cast<char *>(name(base, "pdw").c_str()), nullptr, 0);
  // Named and numbered as in setupPushButtons, but the row does not store these buttons; they can
  // be reached only as children of the pulldown.
  for (int i = 0; i < count && i < 100; ++i) {
    std::string n = name(base, "btn") + std::to_string(i);
    Widget b = XtVaCreateManagedWidget(n.c_str(), xmPushButtonWidgetClass, row->pulldown, nullptr);
    if (buttonCb) XtAddCallback(b, XmNactivateCallback, buttonCb, reinterpret_cast<XtPointer>(static_cast<intptr_t>(i)));
  }
  // The cascade is made slightly smaller than its bar, 4 pixels in width and 6 in height: a bar of
  // 20 by 26 gives 16 by 20.
  row->cascade = XtVaCreateManagedWidget(name(base, "cas").c_str(), xmCascadeButtonWidgetClass, row->menuBar,
                                         XmNsubMenuId, row->pulldown, XmNwidth, barWidth - 4, XmNheight,
                                         barHeight - 6, nullptr);
  // Without a text callback nobody would take up typed input, so the field is made read-only and
  // is changed by the program alone.
  row->text = textCb ? XtVaCreateWidget(name(base, "txt").c_str(), xmTextFieldWidgetClass, parent, nullptr)
                     : setupReadOnlyTextField(parent, name(base, "txt").c_str());
  textCallbacks(row->text, textCb);
}

void setupLabelHintText(Widget parent, setupLabelHintRow *row, const char *base, int count, XtCallbackProc buttonCb,
                        XtCallbackProc textCb) {
  setupLabelHintTextSized(parent, row, base, count, buttonCb, textCb, 20, 26);
  // Replaces the derived cascade size of 16 by 20 with 16 by 24 for the standard bar.
  XtVaSetValues(row->cascade, XmNwidth, 16, XmNheight, 24, nullptr);
}

void setupLabelButtonText(Widget parent, setupLabelButtonRow *row, const char *base, XtCallbackProc buttonCb,
                          XtCallbackProc textCb) {
  row->label = XtVaCreateWidget(name(base, "lab").c_str(), xmLabelWidgetClass, parent, nullptr);
  row->button = setupPushButton(parent, name(base, "btn").c_str(), buttonCb);
  row->text = XtVaCreateWidget(name(base, "txt").c_str(), xmTextFieldWidgetClass, parent, nullptr);
  textCallbacks(row->text, textCb);
}

void setupLabelButtonReadOnlyText(Widget parent, setupLabelButtonRow *row, const char *base,
                                  XtCallbackProc buttonCb) {
  row->label = XtVaCreateWidget(name(base, "lab").c_str(), xmLabelWidgetClass, parent, nullptr);
  row->button = setupPushButton(parent, name(base, "btn").c_str(), buttonCb);
  // Unlike setupLabelButtonText this makes a multi-line text widget, so the row's text member is
  // not always a text field.
  row->text = setupReadOnlyText(parent, name(base, "txt").c_str());
}

void setupLabelToggle(Widget parent, setupLabelToggleRow *row, const char *base, XtCallbackProc cb) {
  row->label = XtVaCreateWidget(name(base, "lab").c_str(), xmLabelWidgetClass, parent, nullptr);
  row->toggle = XtVaCreateWidget(name(base, "tgl").c_str(), xmToggleButtonWidgetClass, parent, nullptr);
  if (cb) XtAddCallback(row->toggle, XmNvalueChangedCallback, cb, nullptr);
}

// Appends each word of text to the list and returns how many were added. Items already in the list
// stay.
int iSetupListFromWords(Widget list, char *text) {
  int n = 0;
  char *save = nullptr;
  // strtok_r writes terminators into text, so the caller must pass a writable buffer and not
  // expect it intact afterwards. Runs of blanks give no empty items: "A  B" adds two.
  for (char *w = strtok_r(text, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
    XmString s = XmStringCreateLocalized(w);
    // Position 0 means the end of the list, which keeps the words in order.
    XmListAddItem(list, s, 0);
    XmStringFree(s);
    ++n;
  }
  return n;
}
