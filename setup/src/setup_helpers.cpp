// Motif construction helpers of the setup editor.
#include <Xm/RowColumn.h>

#include <cstdlib>

#include "setup.h"

Widget setupSimplePulldown(Widget menuBar, const char *name, int postFrom, int count, XtCallbackProc cb) {
  auto *types = static_cast<XmButtonType *>(calloc(static_cast<size_t>(count), sizeof(XmButtonType)));
  for (int i = 0; i < count; ++i) types[i] = XmPUSHBUTTON;
  Arg a[4];
  XtSetArg(a[0], XmNpostFromButton, postFrom);
  XtSetArg(a[1], XmNbuttonCount, count);
  XtSetArg(a[2], XmNbuttonType, types);
  XtSetArg(a[3], XmNsimpleCallback, cb);
  Widget pd = XmCreateSimplePulldownMenu(menuBar, const_cast<char *>(name), a, 4);
  free(types);
  return pd;
}
