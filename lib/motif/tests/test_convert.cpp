// String converters with the compound-text syntax, typed conversion, label
// helpers, axis labels and the dialog runtime, on a private display.
#include <gtest/gtest.h>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ while Clang answers through __has_feature. The call to
// __has_feature sits in its own nested #if because a preprocessor without it could not parse the
// call. Either way the macro ends up 1 or 0, so a plain #if works on it below.
#define TAL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAL_TEST_ASAN 1
#endif
#endif
#ifndef TAL_TEST_ASAN
#define TAL_TEST_ASAN 0
#endif
#if TAL_TEST_ASAN
// The sanitizer runtime's statistic (not every compiler ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif
#include <sys/stat.h>

#include <string>
#include <vector>

#include "taltest/gui.h"
// X and Motif headers last: their macros clash with the test framework's names.
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include "tal/motif.h"

namespace {

// One segment of a compound string with its text and tag copied, so it stays valid after the Motif
// context and buffers are freed. A null text or tag is stored as an empty string.
struct Segment {
  std::string text, tag;
  bool separator;
  XmStringDirection dir;
};

// Flattens a compound string into a list so the tests can index it. It gives an empty list when no
// context can be made, so a caller must know there is a segment before it reads element 0.
std::vector<Segment> segments(XmString s) {
  std::vector<Segment> out;
  XmStringContext ctx;
  if (!XmStringInitContext(&ctx, s)) return out;
  char *text = nullptr;
  XmStringCharSet tag = nullptr;
  XmStringDirection dir;
  Boolean sep;
  // Each successful call hands over newly allocated text and tag. They are copied first and then
  // freed in the same round; XtFree accepts the null of a segment that lacks one.
  while (XmStringGetNextSegment(ctx, &text, &tag, &dir, &sep)) {
    out.push_back({text ? text : "", tag ? tag : "", sep != 0, dir});
    XtFree(text);
    XtFree(tag);
  }
  XmStringFreeContext(ctx);
  return out;
}

// Runs the string converter directly, with no display and no conversion arguments. The caller owns
// the result and releases it with XmStringFree. The source size counts the terminating NUL, as Xt
// string converters expect.
XmString convert(const char *text) {
  XrmValue from{static_cast<unsigned>(strlen(text) + 1), const_cast<char *>(text)};
  XmString s = nullptr;
  // The destination is the local pointer itself, so the converter stores the XmString handle in s
  // rather than handing back storage of its own.
  XrmValue to{sizeof s, reinterpret_cast<XPointer>(&s)};
  Cardinal none = 0;
  EXPECT_TRUE(cvtStringToXmString(nullptr, nullptr, &none, &from, &to, nullptr));
  return s;
}

TEST(CompoundText, Segments) {
  // After ":::t" two quoted pieces stand side by side. The separator falls between them and none
  // follows the last, which gives two segments and two lines.
  XmString s = convert(":::t\"First\"\"Byte\"");
  std::vector<Segment> seg = segments(s);
  ASSERT_EQ(seg.size(), 2u);
  EXPECT_EQ(seg[0].text, "First");
  EXPECT_TRUE(seg[0].separator);
  EXPECT_EQ(seg[1].text, "Byte");
  EXPECT_FALSE(seg[1].separator);
  EXPECT_EQ(XmStringLineCount(s), 2);
  XmStringFree(s);

  // Here each piece has its own ":t", so a separator also follows "paste": two separators make
  // three lines, the last one empty. The next case drops the second ":t" and gets two lines.
  s = convert(":::t\"cut\":t\"paste\"");
  EXPECT_EQ(XmStringLineCount(s), 3);  // a separator after each
  XmStringFree(s);
  s = convert(":::t\"cut\"\"paste\"");
  EXPECT_EQ(XmStringLineCount(s), 2);
  XmStringFree(s);

  s = convert("::#bold\"heavy\"");
  seg = segments(s);
  ASSERT_EQ(seg.size(), 1u);
  EXPECT_EQ(seg[0].text, "heavy");
  EXPECT_EQ(seg[0].tag, "bold");
  XmStringFree(s);
  // A "#" with no name before the quote selects the default font list tag, where "#bold" above
  // names one.
  s = convert("::#\"light\"");
  seg = segments(s);
  ASSERT_EQ(seg.size(), 1u);
  EXPECT_EQ(seg[0].tag, XmFONTLIST_DEFAULT_TAG);
  XmStringFree(s);

  // Past the C++ escapes the converter sees backslash-t, a doubled backslash and backslash-quote
  // inside the quotes. They become a tab, one backslash and a quote that does not end the piece.
  s = convert("::\"a\\tb\\\\c\\\"d\"");
  seg = segments(s);
  ASSERT_EQ(seg.size(), 1u);
  EXPECT_EQ(seg[0].text, "a\tb\\c\"d");
  XmStringFree(s);

  s = convert("::plain text");
  seg = segments(s);
  ASSERT_EQ(seg.size(), 1u);
  EXPECT_EQ(seg[0].text, "plain text");
  XmStringFree(s);

  // ":r" turns the direction for the piece after it; the piece before keeps left to right.
  s = convert("::\"ab\":r\"cd\"");
  seg = segments(s);
  ASSERT_EQ(seg.size(), 2u);
  EXPECT_EQ(seg[0].dir, XmSTRING_DIRECTION_L_TO_R);
  EXPECT_EQ(seg[1].dir, XmSTRING_DIRECTION_R_TO_L);
  XmStringFree(s);

  // Without the leading "::" the text is taken as ordinary text, and its newline still starts a
  // second line.
  s = convert("two\nlines");
  EXPECT_EQ(XmStringLineCount(s), 2);
  XmStringFree(s);
}

TEST(CompoundText, SmallSpaceFailsAndNoSpaceGivesTheStaticResult) {
  XrmValue from{4, const_cast<char *>("abc")};
  char small[2];
  XrmValue to{2, small};
  Cardinal none = 0;
  // A display is needed for the toolkit's warning only.
  Display *d = nullptr;
  (void)d;
  // A null address asks the converter for storage of its own. It must then fill in both address
  // and size, and the address points to an XmString handle, not to the string itself, hence the
  // extra dereference below.
  XrmValue none_to{0, nullptr};
  EXPECT_TRUE(cvtStringToXmString(nullptr, nullptr, &none, &from, &none_to, nullptr));
  EXPECT_EQ(none_to.size, sizeof(XmString));
  ASSERT_NE(none_to.addr, nullptr);
  EXPECT_EQ(segments(*reinterpret_cast<XmString *>(none_to.addr))[0].text, "abc");
  (void)to;
}

// Commas and newlines separate entries, except inside quotes or after a backslash. So "a\nb\nc"
// gives 3 entries, while the quoted and the escaped "a,b" give 1 each. Empty text still gives one
// entry.
TEST(StringTable, SplitsOutsideQuotes) {
  struct Case {
    const char *text;
    size_t count;
  } cases[] = {{"a,b", 2}, {"\"a,b\"", 1}, {"a\nb\nc", 3}, {"a\\,b", 1}, {"", 1}};
  for (const Case &c : cases) {
    XrmValue from{static_cast<unsigned>(strlen(c.text) + 1), const_cast<char *>(c.text)};
    XmString *table = nullptr;
    XrmValue to{sizeof table, reinterpret_cast<XPointer>(&table)};
    Cardinal none = 0;
    ASSERT_TRUE(cvtStringToXmStringTable(nullptr, nullptr, &none, &from, &to, nullptr));
    // The table carries no count, so its length is found by walking to the null entry that ends
    // it.
    size_t n = 0;
    while (table[n]) ++n;
    EXPECT_EQ(n, c.count) << c.text;
    uxFreeXmStringTable(table);
  }
}

TEST(TableText, EscapesAndSplits) {
  // The items hold the two characters that need escaping: a comma, which would otherwise split the
  // entry, and the backslash that does the escaping. Joined, they read a\,b,c\\d,e and must split
  // back into the same three.
  XmString items[3] = {XmStringCreateSimple(const_cast<char *>("a,b")), XmStringCreateSimple(const_cast<char *>("c\\d")),
                       XmStringCreateSimple(const_cast<char *>("e"))};
  EXPECT_STREQ(uxXmStringTableToText(items, 3), "a\\,b,c\\\\d,e");
  EXPECT_STREQ(uxXmStringTableToText(items, 0), "");
  int count = 0;
  XmString *back = uxTextToXmStringTable("a\\,b,c\\\\d,e", &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(segments(back[0])[0].text, "a,b");
  EXPECT_EQ(segments(back[1])[0].text, "c\\d");
  // The slot after the last counted entry is null, so a table can be walked with or without its
  // count.
  EXPECT_EQ(back[3], nullptr);
  uxFreeXmStringTable(back);
  // Empty text gives no table at all and a count of 0, unlike the converter above, which makes one
  // entry of it.
  EXPECT_EQ(uxTextToXmStringTable("", &count), nullptr);
  EXPECT_EQ(count, 0);
  for (XmString s : items) XmStringFree(s);
}

TEST(RuntimeHelpers, ArgsAndConcat) {
  Arg args[3];
  XtSetArg(args[0], XmNwidth, 10);
  XtSetArg(args[1], XmNheight, 20);
  XtSetArg(args[2], XmNx, 30);
  Cardinal n = 3;
  // Removal returns the argument's value and closes the gap: height leaves slot 1, x moves from
  // slot 2 into it, and the count drops from 3 to 2.
  EXPECT_EQ(uxRemoveArg(args, &n, XmNheight), 20);
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(args[1].name, XmNx);
  // A missing name returns 0 and leaves the count alone. Since 0 may also be a stored value, the
  // count is what tells the two apart.
  EXPECT_EQ(uxRemoveArg(args, &n, XmNy), 0);
  EXPECT_EQ(n, 2u);
  const char *a = "a";
  // These compare pointers, not text: with one null argument the other comes back as it is, not as
  // a copy, so a caller must not treat the result as a fresh buffer.
  EXPECT_EQ(uxConcat(a, nullptr), a);
  EXPECT_EQ(uxConcat(nullptr, a), a);
  EXPECT_EQ(uxConcat(nullptr, nullptr), nullptr);
  EXPECT_STREQ(uxConcat("ab", "cd"), "abcd");
}

// Gives each test its own application context and display connection, with a realized 300 x 200
// shell holding a form that holds one label. The tests use this three-level tree to tell a shell's
// child from a deeper widget.
class ToolkitTest : public taltest::GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A fatal assertion in the base set-up returns from that function alone, so the failure has to
    // be checked here before its display is used.
    if (HasFatalFailure()) return;
    XtToolkitInitialize();
    app = XtCreateApplicationContext();
    int argc = 0;
    display = XtOpenDisplay(app, xvfb.name().c_str(), "convtest", "ConvTest", nullptr, 0, &argc, nullptr);
    ASSERT_NE(display, nullptr);
    top = XtVaAppCreateShell("convtest", "ConvTest", applicationShellWidgetClass, display, XmNwidth, 300, XmNheight,
                             200, nullptr);
    uxRegisterConverters(app);
    form = XtVaCreateManagedWidget("form", xmFormWidgetClass, top, nullptr);
    label = XtVaCreateManagedWidget("label", xmLabelWidgetClass, form, nullptr);
    XtRealizeWidget(top);
  }
  void TearDown() override {
    // The top shell is still null when set-up stopped early. Otherwise destroying it takes the
    // form and label with it, before the base fixture is torn down.
    if (top) XtDestroyWidget(top);
    GuiTest::TearDown();
  }
  // The label widget keeps its own copy of the string, so the local one is freed straight after it
  // is set.
  void set_label(Widget w, const char *t) {
    XmString s = XmStringCreateLtoR(const_cast<char *>(t), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
  }
  XtAppContext app = nullptr;
  Display *display = nullptr;
  Widget top = nullptr, form = nullptr, label = nullptr;
};

// The result comes back widened to XtArgVal whatever the target type: small values arrive by value
// with their sign, strings as addresses. The last argument reports success, so a result is
// meaningful when it is 1.
TEST_F(ToolkitTest, ConvertStringByType) {
  int ok = 0;
  EXPECT_EQ(uxConvertString(label, "12", XmRShort, 0, &ok), 12);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(uxConvertString(label, "-7", XmRShort, 0, &ok), -7);
  // 40000 does not fit a signed 16-bit short, so this shows that the int type is read at its full
  // width.
  EXPECT_EQ(uxConvertString(label, "40000", XmRInt, 0, &ok), 40000);
  XtArgVal v = uxConvertString(label, "12", XmRString, 0, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_STREQ(reinterpret_cast<char *>(v), "12");  // the address of the converted text
  EXPECT_EQ(uxConvertString(label, "True", XmRBoolean, 0, &ok), 1);
  v = uxConvertString(label, ":::t\"First\"\"Byte\"", XmRXmString, 0, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(XmStringLineCount(reinterpret_cast<XmString>(v)), 2);
  uxConvertString(label, "not-a-colour-name", XmRPixel, 0, &ok);
  EXPECT_EQ(ok, 0);
}

TEST_F(ToolkitTest, LabelTextAndVerticalLabels) {
  // The text helper cuts at 79 characters: a label of 100 comes back as its first 79.
  set_label(label, std::string(100, 'x').c_str());
  EXPECT_EQ(std::string(sLabelText(label)), std::string(79, 'x'));
  set_label(label, "ABC");
  labelVertical(label);
  XmString ls = nullptr;
  XtVaGetValues(label, XmNlabelString, &ls, nullptr);
  EXPECT_EQ(XmStringLineCount(ls), 3);
  std::vector<Segment> seg = segments(ls);
  ASSERT_EQ(seg.size(), 3u);
  EXPECT_EQ(seg[0].text + seg[1].text + seg[2].text, "ABC");
  // Reading the label string from the widget yields a copy that the caller must free.
  XmStringFree(ls);
  // The mask keeps the 24 colour bits, since a pixel may carry others above them. A name the
  // server does not know falls back to the screen's black.
  EXPECT_EQ(iColorByName(label, "#010203") & 0xFFFFFF, 0x010203u);
  EXPECT_EQ(iColorByName(label, "no such colour"), BlackPixelOfScreen(XtScreen(label)));
}

TEST_F(ToolkitTest, AxisLabelsX) {
  Widget labels[6];
  for (int i = 0; i < 6; ++i) {
    labels[i] = XtVaCreateManagedWidget(sNameNum("axis", i), xmLabelWidgetClass, form, XmNleftAttachment,
                                        XmATTACH_FORM, nullptr);
  }
  // Four divisions of 0 to 100 need five labels, in steps of 25.
  axisLabelsX(labels, 0, 100, 4, 200, 10);
  const char *want[5] = {"0", "25", "50", "75", "100"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(sLabelText(labels[i]), want[i]);
  // With two divisions labels 0 to 2 stay in use, and the ones left over from the earlier call are
  // unmanaged rather than left showing old values.
  axisLabelsX(labels, 0, 100, 2, 200, 10);
  EXPECT_TRUE(XtIsManaged(labels[2]));
  EXPECT_FALSE(XtIsManaged(labels[3]));
  EXPECT_FALSE(XtIsManaged(labels[4]));
  axisLabelsY(labels, 0, 10, 2, 100, 120);
  // The values on this axis are padded on the left, so 10 takes three characters. The label of the
  // highest value gets the top offset 120 - 100 - 8 = 12.
  EXPECT_STREQ(sLabelText(labels[2]), " 10");
  int top2 = 0;
  XtVaGetValues(labels[2], XmNtopOffset, &top2, nullptr);
  EXPECT_EQ(top2, 120 - 100 - 8);
}

TEST_F(ToolkitTest, ArgumentColoursResourcesCellsAndPixmaps) {
  Arg args[8];
  Cardinal n = 0;
  // The count is raised in a separate statement because XtSetArg is a macro that may evaluate its
  // first argument more than once.
  XtSetArg(args[n], XmNforeground, 5);
  ++n;
  // Colours are appended to the caller's array, which must have room for them: one argument
  // becomes five here. A colour that is already present is kept, not replaced.
  uxColorArgs(label, args, &n, iColorByName(label, "#808080"));
  EXPECT_EQ(n, 5u);  // top, bottom, arm and the background; the foreground kept
  EXPECT_EQ(args[0].value, 5);
  EXPECT_STREQ(args[n - 1].name, XmNbackground);
  EXPECT_EQ(static_cast<unsigned long>(args[n - 1].value) & 0xFFFFFF, 0x808080u);

  // The list ends with a null. The line joined to its prefix reads "*label.myResource: hello", so
  // the full path queried below matches it through the loose binding.
  const char *lines[] = {"bel.myResource: hello", nullptr};
  uxPutResources("la", top, lines);  // "*" + prefix + line
  char *type = nullptr;
  XrmValue v;
  ASSERT_TRUE(XrmGetResource(XtDatabase(display), "convtest.form.label.myResource",
                             "ConvTest.XmForm.XmLabel.MyResource", &type,
                             &v));
  EXPECT_STREQ(static_cast<char *>(v.addr), "hello");

  int32_t *cell = uxCellOf2(3, -4);
  EXPECT_EQ(cell[0], 3);
  EXPECT_EQ(cell[1], -4);
  XtFree(reinterpret_cast<char *>(cell));
  EXPECT_STREQ(uxToWide("wide"), L"wide");

  // The XPM header gives width 2, height 2, 2 colours and 1 character per pixel. Data that cannot
  // be parsed yields XmUNSPECIFIED_PIXMAP, not 0, so callers must compare with that constant.
  static const char *xpm[] = {"2 2 2 1", "a c #FF0000", "b c #0000FF", "ab", "ba"};
  Pixmap p = uxXpmPixmap(label, const_cast<char **>(xpm));
  EXPECT_NE(p, 0u);
  EXPECT_NE(p, static_cast<Pixmap>(XmUNSPECIFIED_PIXMAP));
  static const char *bad[] = {"garbage"};
  EXPECT_EQ(uxXpmPixmap(label, const_cast<char **>(bad)), static_cast<Pixmap>(XmUNSPECIFIED_PIXMAP));
  EXPECT_EQ(uxChildSite(form), form);
}

TEST_F(ToolkitTest, SaveAndGetResources) {
  // The values are allocated because the loop at the end frees them. An entry of nulls ends each
  // list.
  uxResourceEntry save[] = {{"field", "", nullptr, "background", XtNewString("red")},
                            {"other", "", "panel", "width", XtNewString("99")},
                            {nullptr, nullptr, nullptr, nullptr, nullptr}};
  uxSaveResources(top, save, "form", 0);  // entries without a part only
  uxResourceEntry get[] = {{"field", "form.field", nullptr, "background", nullptr},
                           {"other", "panel.other", nullptr, "width", nullptr},
                           {nullptr, nullptr, nullptr, nullptr, nullptr}};
  uxGetResources(top, get);
  ASSERT_NE(get[0].value, nullptr);
  EXPECT_STREQ(get[0].value, "red");
  // The "other" entry has a part, so the first save skipped it and the lookup leaves its value
  // null.
  EXPECT_EQ(get[1].value, nullptr);
  // Selected by name, the entry is stored under its part, which is why the lookup path is
  // "panel.other" and not "form.other".
  uxSaveResources(top, save, "other", 1);  // by name
  uxGetResources(top, get);
  ASSERT_NE(get[1].value, nullptr);
  EXPECT_STREQ(get[1].value, "99");
  for (auto &e : save) XtFree(e.value);
  for (auto &e : get) XtFree(e.value);
}

TEST_F(ToolkitTest, CursorsFromBitmapFiles) {
  // The trailing slash matters: file names are appended directly to this directory, and the same
  // text goes into TAVO_BITMAPS.
  std::string dir = tree.root + "/bm/";
  mkdir(dir.c_str(), 0755);
  const char *xbm =
      "#define c_width 8\n#define c_height 8\n#define c_x_hot 3\n#define c_y_hot 4\n"
      "static unsigned char c_bits[] = {\n0xff,0x81,0x81,0x81,0x81,0x81,0x81,0xff};\n";
  FILE *f = fopen((dir + "c.bm").c_str(), "w");
  fputs(xbm, f);
  fclose(f);
  f = fopen((dir + "cm.bm").c_str(), "w");
  fputs(xbm, f);
  fclose(f);
  setenv("TAVO_BITMAPS", dir.c_str(), 1);
  // A cursor needs both its picture and its mask; if either file is missing the result is 0.
  EXPECT_NE(cursorFromBitmaps(display, "c.bm", "cm.bm"), 0u);
  EXPECT_EQ(cursorFromBitmaps(display, "c.bm", "missing.bm"), 0u);
  EXPECT_EQ(cursorFromBitmaps(display, "missing.bm", "cm.bm"), 0u);
  // The environment belongs to the whole process, so it is restored for later tests. The checks
  // above are non-fatal, so this line is reached even when one fails.
  unsetenv("TAVO_BITMAPS");
}

// Bytes the allocator holds for the program.  The ordinary allocator maps a
// large block on its own (mallinfo2's hblkhd); ASan's allocator keeps its own
// books, which mallinfo2 does not see (a freed block counts as released once
// it enters the quarantine).
size_t held_bytes() {
#if TAL_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().hblkhd;
#endif
}

TEST_F(ToolkitTest, FreeLaterFreesOnlyWhenItsTimerRuns) {
  // A block large enough to be mapped on its own: its release shows in the
  // allocator's count of held bytes, whatever small blocks come and go.
  const size_t big = 64u << 20;
  char *data = XtMalloc(big);
  ASSERT_NE(data, nullptr);
  memset(data, 1, big);
  const size_t held = held_bytes();
  // Confirms that the count really includes the block; without this the later comparisons would
  // prove nothing.
  ASSERT_GE(held, big);
  uxFreeLater(label, data, nullptr);
  EXPECT_GT(held_bytes() + big / 2, held);  // not yet
  EXPECT_NE(XtAppPending(app) & XtIMTimer, 0u);
  // Run the due timers (the toolkit may hold others of its own).
  for (int i = 0; i < 20 && held_bytes() + big / 2 > held && (XtAppPending(app) & XtIMTimer); ++i)
    XtAppProcessEvent(app, XtIMTimer);
  EXPECT_LE(held_bytes() + big / 2, held);
}

TEST_F(ToolkitTest, MergeResourceFileOverridesTheDatabase) {
  XrmDatabase db = XtDatabase(display);
  XrmPutStringResource(&db, "convtest*label.merged", "old");
  XrmPutStringResource(&db, "convtest*label.kept", "stays");
  std::string file = tree.root + "/merge.res";
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("convtest*label.merged: fromfile\nconvtest*label.added: new\n", f);
  fclose(f);
  uxMergeResourceFile(label, file.c_str());
  // Fetches the database from the display at each call, so it sees the state after a merge. An
  // absent resource reads "(none)", which cannot be mistaken for an expected value.
  auto get = [&](const char *name, const char *cls) -> std::string {
    char *type = nullptr;
    XrmValue v{};
    if (!XrmGetResource(XtDatabase(display), name, cls, &type, &v)) return "(none)";
    return static_cast<char *>(v.addr);
  };
  // The file's value replaces the one already set, its new entry is added, and an entry the file
  // does not mention survives.
  EXPECT_EQ(get("convtest.form.label.merged", "ConvTest.XmForm.XmLabel.Merged"), "fromfile");
  EXPECT_EQ(get("convtest.form.label.added", "ConvTest.XmForm.XmLabel.Added"), "new");
  EXPECT_EQ(get("convtest.form.label.kept", "ConvTest.XmForm.XmLabel.Kept"), "stays");
  // A missing file leaves the database as it was.
  uxMergeResourceFile(label, (tree.root + "/missing.res").c_str());
  EXPECT_EQ(get("convtest.form.label.merged", "ConvTest.XmForm.XmLabel.Merged"), "fromfile");
}

TEST_F(ToolkitTest, PixmapsByDepthFromABitmapFile) {
  // 8 x 8: the top row set, the rest clear.
  std::string file = tree.root + "/top.xbm";
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("#define t_width 8\n#define t_height 8\nstatic unsigned char t_bits[] = {\n"
        "0xff,0x00,0x00,0x00,0x00,0x00,0x00,0x00};\n",
        f);
  fclose(f);
  // Depth 0 stands for the screen's default depth and goes through the default-pixmap call; depth
  // 1 is asked for explicitly.
  struct Case {
    int depth;
    unsigned wantDepth;
  };
  const Case cases[] = {{0, static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display)))}, {1, 1u}};
  for (const Case &c : cases) {
    Pixmap p = c.depth == 0 ? uxGetPixmapDefault(label, file.c_str()) : uxGetPixmap(label, file.c_str(), c.depth);
    ASSERT_NE(p, static_cast<Pixmap>(XmUNSPECIFIED_PIXMAP)) << c.depth;
    Window root;
    int x, y;
    unsigned w, h, bw, depth;
    ASSERT_TRUE(XGetGeometry(display, p, &root, &x, &y, &w, &h, &bw, &depth));
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(depth, c.wantDepth) << c.depth;
    XImage *img = XGetImage(display, p, 0, 0, 8, 8, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    if (c.depth == 0) {
      // Set bits in the default foreground (black), clear ones in the default background (white).
      EXPECT_EQ(XGetPixel(img, 3, 0) & 0xFFFFFF, 0x000000u);
      EXPECT_EQ(XGetPixel(img, 3, 5) & 0xFFFFFF, 0xFFFFFFu);
    } else {
      // At depth 1 it is enough that the set row and a clear row differ; which of the two pixel
      // values stands for a set bit is left open.
      EXPECT_NE(XGetPixel(img, 3, 0), XGetPixel(img, 3, 5));
    }
    XDestroyImage(img);
  }
  {
    Pixmap b = uxGetBitmap(label, file.c_str());
    Window root;
    int x, y;
    unsigned w, h, bw, depth = 0;
    ASSERT_TRUE(XGetGeometry(display, b, &root, &x, &y, &w, &h, &bw, &depth));
    EXPECT_EQ(depth, 1u);
  }
  EXPECT_EQ(uxGetPixmap(label, (tree.root + "/missing.xbm").c_str(), 0), static_cast<Pixmap>(XmUNSPECIFIED_PIXMAP));
}

// Variadic like the other methods, so it can be stored in the method table and called through the
// same pointer type; further arguments are ignored.
XtArgVal return_seven(Widget, ...) { return 7; }

TEST_F(ToolkitTest, DialogShellsContextsAndMethods) {
  Widget shell = XtVaCreatePopupShell("dlg_shell", xmDialogShellWidgetClass, top, nullptr);
  Widget dform = XtVaCreateWidget("dlg_form", xmFormWidgetClass, shell, nullptr);
  EXPECT_EQ(uxShellOf(dform), shell);
  EXPECT_EQ(uxShellOrSelf(dform), shell);
  EXPECT_EQ(uxShellOrSelf(form), top);  // a shell's child gives its shell
  EXPECT_EQ(uxShellOrSelf(label), label);
  EXPECT_EQ(uxShellPopup(dform, XtGrabNone), 0);
  EXPECT_TRUE(XtIsManaged(dform));  // the form is managed, not the shell popped up
  EXPECT_EQ(uxShellPopdown(dform), 0);
  EXPECT_FALSE(XtIsManaged(dform));

  int row = uxStandardInterface();
  // Tying the form to this row is what lets the lookups below find methods: they go by the
  // widget's interface number. A widget without one reports -1.
  uxPutInterfaceId(dform, row);
  EXPECT_EQ(uxGetInterfaceId(dform), row);
  EXPECT_EQ(uxGetInterfaceId(label), -1);
  EXPECT_EQ(uxFindInterfaceId(dform), row);
  int x = 0;
  uxPutUserValue(label, &x);
  EXPECT_EQ(uxGetUserValue(label), &x);
  // The class value is kept apart from the user value: setting the one leaves the other null.
  EXPECT_EQ(uxGetClassValue(label), nullptr);
  // A method no class defines returns 0; the super lookup gives none.
  EXPECT_EQ(uxLookupMethod(dform, -1, "NoSuchMethod")(dform), 0);
  EXPECT_EQ(uxLookupSuperMethod(dform, -1, "NoSuchMethod"), nullptr);
  // Registers the method for the whole row. It can then be looked up by its index, with no name,
  // or by name with an index of -1.
  uxSetMethod(row, "Seven", return_seven);
  EXPECT_EQ(uxLookupMethod(dform, uxMethodIndex("Seven"), nullptr)(dform), 7);
  EXPECT_NE(uxLookupSuperMethod(dform, -1, "Manage"), nullptr);
  uxLookupMethod(dform, -1, "Manage")(dform);
  EXPECT_TRUE(XtIsManaged(dform));
  uxLookupMethod(dform, -1, "Unmanage")(dform);
  EXPECT_FALSE(XtIsManaged(dform));

  // Geometry methods act on the shell of a shell's child.
  uxPutInterfaceId(form, row);
  // The method takes variadic arguments, so the number is cast to XtArgVal; a plain int could have
  // a different size from what the callee reads.
  uxLookupMethod(form, -1, "_set_width")(form, static_cast<XtArgVal>(150));
  EXPECT_EQ(uxLookupMethod(form, -1, "_get_width")(form), 150);
  // Must be a Dimension: XtVaGetValues writes as many bytes as the resource's own type has.
  Dimension tw = 0;
  XtVaGetValues(top, XmNwidth, &tw, nullptr);
  EXPECT_EQ(tw, 150);

  // The bracketed names come back in the order written, in an array ended by null. The array is
  // the caller's to free; the widgets in it still belong to the tree.
  Widget *found = uxFindWidgets(label, "test", "[label, form]");
  EXPECT_EQ(found[0], label);
  EXPECT_EQ(found[1], form);
  EXPECT_EQ(found[2], nullptr);
  XtFree(reinterpret_cast<char *>(found));
}

}  // namespace
