// The widget helpers on a private X server, in this process: names made
// from a base and a suffix, and list items from the words of a text.
#include <gtest/gtest.h>

#include <cstring>

#include "setup.h"
#include "taltest/gui.h"
// X headers after the test framework: their macros clash with its names.
#include <Xm/List.h>
#include <Xm/RowColumn.h>
#include <Xm/Xm.h>

namespace {

class SetupHelpers : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(taltest::xvfb_start(&xvfb, 24, &error)) << error;
    XtToolkitInitialize();
    app = XtCreateApplicationContext();
    int argc = 1;
    char name[] = "helpers";
    char *argv[] = {name, nullptr};
    display = XtOpenDisplay(app, xvfb.name().c_str(), "helpers", "Helpers", nullptr, 0, &argc, argv);
    ASSERT_NE(display, nullptr);
    top = XtVaAppCreateShell("helpers", "Helpers", applicationShellWidgetClass, display, nullptr);
  }
  void TearDown() override {
    if (top) XtDestroyWidget(top);
    if (display) XtCloseDisplay(display);
    if (app) XtDestroyApplicationContext(app);
    taltest::xvfb_stop(&xvfb);
  }
  taltest::Xvfb xvfb;
  XtAppContext app = nullptr;
  Display *display = nullptr;
  Widget top = nullptr;
};

// One test only: Motif does not take a second display in one process.
TEST_F(SetupHelpers, NamesFollowTheBaseAndSuffixesAndWordsMakeListItems) {
  Widget rc = XtVaCreateManagedWidget("rc", xmRowColumnWidgetClass, top, nullptr);
  Widget buttons[3];
  setupPushButtons(rc, buttons, "mode", 3, nullptr);
  EXPECT_STREQ(XtName(buttons[0]), "modebtn0");
  EXPECT_STREQ(XtName(buttons[2]), "modebtn2");
  EXPECT_TRUE(XtIsManaged(buttons[1]));
  setupLabelToggleRow t;
  setupLabelToggle(rc, &t, "flag", nullptr);
  EXPECT_STREQ(XtName(t.label), "flaglab");
  EXPECT_STREQ(XtName(t.toggle), "flagtgl");
  EXPECT_FALSE(XtIsManaged(t.toggle));  // the caller lays out and manages
  setupLabelHintRow h;
  setupLabelHintText(rc, &h, "speed", 2, nullptr, nullptr);
  EXPECT_STREQ(XtName(h.menuBar), "speedbar");
  EXPECT_STREQ(XtName(h.pulldown), "speedpdw");
  EXPECT_STREQ(XtName(h.cascade), "speedcas");
  EXPECT_STREQ(XtName(h.text), "speedtxt");
  Boolean editable = True;
  XtVaGetValues(h.text, XmNeditable, &editable, nullptr);
  EXPECT_FALSE(editable);  // no text callback: read-only
  EXPECT_NE(XtNameToWidget(h.pulldown, "speedbtn1"), nullptr);
  Widget opt = setupOptionMenu(rc, "unit", buttons, 2, nullptr);
  EXPECT_STREQ(XtName(opt), "unitopt");
  EXPECT_STREQ(XtName(buttons[1]), "unitbtn1");
  Widget bar = setupMenuBarButton(rc, "tool");
  EXPECT_EQ(bar, setupLastMenuBar);
  EXPECT_STREQ(XtName(setupLastCascade), "toolbtn");

  // List items from the words of a text; a run of blanks separates like one.
  Widget list = XtVaCreateManagedWidget("list", xmListWidgetClass, top, nullptr);
  char text[] = "alpha  beta";
  EXPECT_EQ(iSetupListFromWords(list, text), 2);
  int n = 0;
  XtVaGetValues(list, XmNitemCount, &n, nullptr);
  EXPECT_EQ(n, 2);
  char empty[] = "";
  EXPECT_EQ(iSetupListFromWords(list, empty), 0);
}

} // namespace

namespace {

void noCallback(Widget, XtPointer, XtPointer) {}
const setupOption kOptions[] = {{"One", 1}, {"Two", 2}};

// Row records go with their widgets: a rebuilt page (which destroys the old
// dialog) leaves no records behind.
TEST_F(SetupHelpers, RowRecordsAreFreedWithTheirWidgets) {
  Widget rc = XtVaCreateManagedWidget("rc", xmRowColumnWidgetClass, top, nullptr);
  const int before = setupRowsLive();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    setupFieldRow *section = setupSectionCreate(rc, "Section", noCallback);
    setupGroupCreate();
    for (int i = 0; i < 16; ++i) setupFldToggleCreate("Toggle", "Off", "On", 20, noCallback);
    setupFldTextCreate("Text", 20, noCallback);
    setupFldOptionCreate("Option", kOptions, 2, 20, noCallback);
    const char *const hints[] = {"1", "2"};
    setupFldHintCreate("Hint", 20, noCallback, hints, 2);
    // A section, 16 toggles, a text, an option and the two rows of a hint pair.
    EXPECT_EQ(setupRowsLive() - before, 1 + 16 + 1 + 1 + 2);
    XtDestroyWidget(section->pWidgets->w[0]);
    EXPECT_EQ(setupRowsLive(), before);
  }
}

}  // namespace
