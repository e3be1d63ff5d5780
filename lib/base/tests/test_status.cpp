// Status codes: argument ring, errno conversion, catalogue texts and reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tal/status.h"
#include "taltest/tree.h"

namespace {

std::vector<std::string> g_reports;
int capture(tal_status st, uint32_t count, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  g_reports.push_back(tal_status_text(st, count & 0xFFFF, args, text));
  return 7;
}

std::string text_of(tal_status st, uint16_t count = 0, tal_arg a = {}, tal_arg b = {}) {
  const tal_arg args[4] = {a, b};
  char out[TAL_STATUS_TEXT_SIZE];
  return tal_status_text(st, count, args, out);
}

// Every test here starts with no catalogue unless it asks for one; the
// catalogue cache is per process and ctest runs each test in its own process.
class Status : public ::testing::Test {
protected:
  void SetUp() override {
    unsetenv("TAVO_NLS");
    setenv("TAVO_NLS", "/nonexistent/", 1);
    g_reports.clear();
    tal_set_report_hook(nullptr);
  }
};

TEST_F(Status, ErrnoZeroIsSuccessWithoutRecord) {
  int before = tal_status_ring_next();
  EXPECT_EQ(tal_errno_status_args(0, 2, "x %d", 3), TAL_SUCCESS);
  EXPECT_EQ(tal_status_ring_next(), before);
}

TEST_F(Status, ErrnoWithTextTakesRecordZero) {
  int k = tal_status_ring_next(); // 0 in a fresh process
  tal_status st = tal_errno_status_args(ENOENT, 1, "some/file");
  EXPECT_EQ(st, 0x6B0065 | ((k + 1) << 11));
  if (k == 0) {
    EXPECT_EQ(st, 0x6B0865);
  }
  tal_status_record r;
  ASSERT_TRUE(tal_status_record_get(k, &r));
  EXPECT_EQ(r.facility, 107);
  EXPECT_EQ(r.message, 101);
  EXPECT_STREQ(r.text, "some/file");
}

TEST_F(Status, ErrnoTable) {
  struct Case {
    int err;
    tal_status code;
  } cases[] = {{EPERM, 0x6B0064},  {EAGAIN, 0x6B006E},       {ERANGE, 0x6B0085},
               {ENAMETOOLONG, 0x6B00A2}, {ENOTEMPTY, 0x6B00A8}, {ELOOP, 0x6B00A1},
               {ENOTSOCK, 0x6B0089},   {ECONNREFUSED, 0x6B00A0}, {EHOSTDOWN, 0x6B00A3},
               {EHOSTUNREACH, 0x6B00A4}, {EALREADY, 0x6B0088}, {EINPROGRESS, 0x6B0087}};
  for (const Case &c : cases) EXPECT_EQ(tal_errno_status(c.err), c.code) << c.err;
}

TEST_F(Status, UnknownErrnoIsReportedFirst) {
  tal_set_report_hook(capture);
  EXPECT_EQ(tal_errno_status(EDEADLK), 0x6B00A9);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "Message #169, Facility #107. <35>");
  g_reports.clear();
  EXPECT_EQ(tal_status_code(tal_errno_status_args(-5, 1, "neg")), 0x6B00A9);
  EXPECT_EQ(g_reports.size(), 1u);
}

TEST_F(Status, RingWrapsAndLosesOldText) {
  tal_status first = tal_status_args(0x6B0018, 1, "first");
  EXPECT_EQ(text_of(first), "Message #24, Facility #107. <first>");
  for (int i = 0; i < 30; ++i) tal_status_args(0x6B0019, 1, "filler");
  // the 32nd record reuses record 0 with another message
  tal_status_args(0x6B0001, 1, "other");
  EXPECT_EQ(text_of(first), "Message #24, Facility #107. <Text-Lost>");
  // the same facility and message show the newer text
  for (int i = 0; i < 30; ++i) tal_status_args(0x6B0019, 1, "filler");
  tal_status_args(0x6B0018, 1, "newer");
  EXPECT_EQ(text_of(first), "Message #24, Facility #107. <newer>");
}

TEST_F(Status, ArgumentTextIsCutAndCleaned) {
  tal_status st = tal_status_args(0x6B0001, 1, "a\tb\nc");
  tal_status_record r;
  ASSERT_TRUE(tal_status_record_get(((st >> 11) & 0x1F) - 1, &r));
  EXPECT_STREQ(r.text, "abc");

  // A text longer than 79 characters keeps 76 and is marked as cut; one of
  // 79 is kept whole.
  std::string longText(200, 'x');
  st = tal_status_args(0x6B0001, 1, longText.c_str());
  ASSERT_TRUE(tal_status_record_get(((st >> 11) & 0x1F) - 1, &r));
  EXPECT_EQ(std::string(r.text), std::string(76, 'x') + "...");
  st = tal_status_args(0x6B0001, 2, "%s", std::string(79, 'y').c_str());
  ASSERT_TRUE(tal_status_record_get(((st >> 11) & 0x1F) - 1, &r));
  EXPECT_EQ(std::string(r.text), std::string(79, 'y'));
  // unprintable characters take no room
  st = tal_status_args(0x6B0001, 1, (std::string(79, 'z') + "\n").c_str());
  ASSERT_TRUE(tal_status_record_get(((st >> 11) & 0x1F) - 1, &r));
  EXPECT_EQ(std::string(r.text), std::string(79, 'z'));

  st = tal_status_args(0x6B0009, 3, "init_sem_set(%d) #%d", 0x70000, 4);
  EXPECT_EQ(text_of(st), "Message #9, Facility #107. <init_sem_set(458752) #4>");
  st = tal_status_args(0x6B000A, 2, "create_sem_set(%s)", "zel8_global_cluster");
  EXPECT_EQ(text_of(st), "Message #10, Facility #107. <create_sem_set(zel8_global_cluster)>");
}

TEST_F(Status, FallbackFormsByCount) {
  EXPECT_EQ(text_of(0x6B0018), "Message #24, Facility #107.");
  EXPECT_EQ(text_of(0x6B0018, 1, 3), "Message #24, Facility #107, 3.");
  EXPECT_EQ(text_of(0x6B0018, 2, 3, 5), "Message #24, Facility #107, 3, 5.");
  EXPECT_EQ(text_of(0x6B0018, 2, "TAVO_KEYS", 5), "Message #24, Facility #107, TAVO_KEYS, 5.");
  EXPECT_EQ(text_of(0x6B0018, 9, 3, 5), "Message #24, Facility #107.");
  tal_status st = tal_status_args(0x6B0018, 1, "rec");
  EXPECT_EQ(text_of(st, 2, 3, 5), "Message #24, Facility #107, 3, 5. <rec>");
  // only bits 16-23 take part in the lookup
  EXPECT_EQ(text_of(0x16B0018), "Message #24, Facility #107.");
}

TEST_F(Status, ReportWithoutHookWritesStandardError) {
  testing::internal::CaptureStderr();
  tal_report_status(0x6B0018, 2, 3, 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Message #24, Facility #107, 3, 5.\n");
}

TEST_F(Status, HookReceivesCountWordUnchanged) {
  static uint32_t seenCount;
  static tal_arg seen[4];
  tal_set_report_hook([](tal_status, uint32_t count, const tal_arg args[4]) {
    seenCount = count;
    for (int i = 0; i < 4; ++i) seen[i] = args[i];
    return 42;
  });
  EXPECT_EQ(tal_report_status(0x6B0032, 0x40001, "Bus Error"), 42);
  EXPECT_EQ(seenCount, 0x40001u);
  EXPECT_STREQ(seen[0].s, "Bus Error");
  EXPECT_EQ(seen[1].kind, tal_arg::NONE);
}

// Callers report between a failing call and the test of its errno: looking
// up a text and reporting leave errno as they found it, with no catalogue
// (its open fails), a hook whose log is full, or a full standard error.
int fullLogHook(tal_status st, uint32_t count, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(st, count & 0xFFFF, args, text);
  int fd = open("/dev/full", O_WRONLY);
  (void)!write(fd, text, strlen(text));
  close(fd);
  return 0;
}

TEST_F(Status, TextsAndReportsLeaveErrnoAsTheyFoundIt) {
  struct Case {
    const char *name;
    tal_report_hook hook;
    bool fullStderr;
    void (*call)();
  };
  const Case cases[] = {
      {"text", nullptr, false, [] {
         char out[TAL_STATUS_TEXT_SIZE];
         tal_status_text(0x6B0018, 0, nullptr, out);
       }},
      {"report through a hook", fullLogHook, false, [] { tal_report_status(0x6B0018, 1, "x"); }},
      {"report to standard error", nullptr, true, [] { tal_report_status(0x6B0018, 1, "x"); }},
      {"unknown errno, reported", fullLogHook, false, [] { tal_errno_status(4242); }},
  };
  for (const Case &c : cases) {
    tal_set_report_hook(c.hook);
    int saved = -1;
    if (c.fullStderr) {
      fflush(stderr);
      saved = dup(STDERR_FILENO);
      int full = open("/dev/full", O_WRONLY);
      ASSERT_GE(full, 0);
      dup2(full, STDERR_FILENO);
      close(full);
    }
    errno = EDOM;
    c.call();
    const int after = errno;
    if (saved >= 0) {
      dup2(saved, STDERR_FILENO);
      close(saved);
    }
    tal_set_report_hook(nullptr);
    EXPECT_EQ(after, EDOM) << c.name << ": " << strerror(after);
  }
}

TEST(StatusFormat, ConversionsNeverMisreadArguments) {
  char out[160];
  const tal_arg a[] = {"text", 42};
  tal_format(out, sizeof out, "%d|%s|%n|%x|%5.1f", a, 2);
  EXPECT_STREQ(out, "text|42|%n||");
  const tal_arg b[] = {-1, 65, 2.5};
  tal_format(out, sizeof out, "%x %c %.2f%%", b, 3);
  EXPECT_STREQ(out, "ffffffff A 2.50%");
  tal_format(out, 6, "%s", a, 1);
  EXPECT_STREQ(out, "text");
  tal_format(out, 4, "abcdef", nullptr, 0);
  EXPECT_STREQ(out, "abc");
}

// A real given to an integer conversion is printed as a real, whatever its
// value: none of these has an integer to become.
TEST(StatusFormat, ARealForAnIntegerConversionIsPrintedAsAReal) {
  struct Case { const char *fmt; double v; const char *expect; };
  const Case cases[] = {
      {"%d", NAN, "nan"},
      {"%i", INFINITY, "inf"},
      {"%u", 1e19, "1e+19"},
      {"%x", -INFINITY, "-inf"},
      {"%X", 1e19, "1e+19"},
      {"%o", -1e19, "-1e+19"},
      {"%c", NAN, "nan"},
      {"%ld", 1e19, "1e+19"},
      {"%hhu", 300.5, "300.5"},
      {"%6d", 2.5, "   2.5"},
      {"%-6x", 2.5, "2.5   "},
  };
  for (const Case &c : cases) {
    char out[64];
    const tal_arg a[] = {c.v};
    tal_format(out, sizeof out, c.fmt, a, 1);
    EXPECT_STREQ(out, c.expect) << c.fmt << " " << c.v;
  }
}

// A width or precision written in the format is held to 9,999 characters,
// as one taken from an argument is.
TEST(StatusFormat, AWrittenWidthIsHeldLikeAnArgumentWidth) {
  struct Case { const char *fmt; tal_arg width; tal_arg v; size_t length; };
  const Case cases[] = {
      {"%666666666A", {}, 1.0, 9999},
      {"%2000000000d", {}, 7, 9999},
      {"%99999999999999999999s", {}, "x", 9999},
      {"%*d", 666666666, 7, 9999},
      {"%.666666666f", {}, 1.0, 2 + 9999},
      {"%.*f", 666666666, 1.0, 2 + 9999},
      {"%10000d", {}, 7, 9999},
      {"%9999d", {}, 7, 9999},
      {"%9998d", {}, 7, 9998},
  };
  static char out[30000];
  for (const Case &c : cases) {
    const tal_arg withWidth[] = {c.width, c.v};
    const tal_arg plain[] = {c.v};
    const bool star = c.width.kind != tal_arg::NONE;
    const size_t n = tal_format(out, sizeof out, c.fmt, star ? withWidth : plain, star ? 2 : 1);
    EXPECT_EQ(n, c.length) << c.fmt;
    EXPECT_EQ(strlen(out), c.length) << c.fmt;
  }
}

TEST(StatusRing, ThreadsNeverShareARecord) {
  std::vector<std::thread> threads;
  std::vector<int> used(8 * 1000);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) used[t * 1000 + i] = (tal_status_args(0x6B0001, 1, "x") >> 11) & 0x1F;
    });
  for (auto &th : threads) th.join();
  int hist[32] = {};
  for (int k : used) ++hist[k];
  for (int k = 1; k <= 31; ++k) EXPECT_NEAR(hist[k], 8000 / 31, 2) << k; // strict rotation
  EXPECT_EQ(hist[0], 0);
}

// With catalogues: TAVO_NLS ending in "/nls/" takes the texts from nls/C/.
class StatusCatalogue : public taltest::TreeTest {};

TEST_F(StatusCatalogue, TextsComeFromTheBuiltCatalogues) {
  std::string nls = taltest::build_nls_dir();
  ASSERT_EQ(nls.substr(nls.size() - 5), "/nls/");
  setenv("TAVO_NLS", nls.c_str(), 1);
  EXPECT_EQ(text_of(0x6B0065), "No such file or directory");
  EXPECT_EQ(text_of(0x6B0023, 1, "TAVO_KEYS"), "Environment variable TAVO_KEYS is not set");
  tal_status st = tal_errno_status_args(ENOENT, 2, "tal_ftok(%s)", "tavo_antenna");
  EXPECT_EQ(text_of(st), "No such file or directory <tal_ftok(tavo_antenna)>");
  // a message that the catalogue lacks falls back
  EXPECT_EQ(text_of(0x6B07FF), "Message #2047, Facility #107.");
}

// The conversions of a catalogue text, in order: 'i' for an integer
// conversion, 's' for a text, 'f' for a float.
std::string conversions(const std::string &text) {
  std::string kinds;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (++i < text.size() && text[i] == '%') continue;
    while (i < text.size() && strchr("-+ #0'123456789.*hlLqjzt", text[i])) ++i;
    if (i == text.size()) break;
    char c = text[i];
    kinds += strchr("diuxXoc", c) ? 'i' : c == 's' ? 's' : strchr("feEgGaA", c) ? 'f' : '?';
  }
  return kinds;
}

// Every status that the base library's statuses, signals, processes, clusters,
// timers, segments and time functions raise has a catalogue text, and that
// text's conversions take the arguments the raising code passes: never more
// of them, and each of its own kind ('i' integer, 's' text).
TEST_F(StatusCatalogue, EveryRaisedCodeHasATextMatchingItsArguments) {
  setenv("TAVO_NLS", taltest::build_nls_dir(), 1);
  struct Case {
    tal_status code;
    const char *args;
  };
  std::vector<Case> cases = {
      {0x6B0001, "i"}, {0x6B0002, "i"},  {0x6B0009, "i"}, {0x6B0009, "is"}, {0x6B000A, "s"},
      {0x6B000B, "s"}, {0x6B000C, "i"},  {0x6B000F, ""},  {0x6B0018, "ii"}, {0x6B0028, "i"},
      {0x6B0029, "i"}, {0x6B0035, "i"},  {0x6B0032, "s"}, {0x6B0004, ""},   {0x6B0005, ""},
      {0x6B0006, ""},  {0x6B0040, ""},   {0x6B002A, "si"}, {0x6B0023, "s"}, {0x6B0024, "s"},
      {0x6B002B, ""},  {0x6B002C, ""},   {0x6F0001, ""},  {0x6F0002, ""},   {0x6F0003, ""},
      {0x6F0004, ""},  {0x6B0044, "ss"},
  };
  // The converted error numbers carry their text in the argument record only.
  for (int m = 100; m <= 169; ++m)
    if (m != 134 && (m < 165 || m > 167)) cases.push_back({0x6B0000 | m, ""});
  for (const Case &c : cases) {
    std::string text = text_of(c.code); // count 0: the catalogue text as it stands
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " \"" << text << "\"");
    EXPECT_NE(text.rfind("Message #", 0), 0u) << "no catalogue text";
    std::string conv = conversions(text);
    EXPECT_LE(conv.size(), strlen(c.args));
    EXPECT_EQ(conv, std::string(c.args).substr(0, conv.size()));
  }
}

// A status carries its argument record into the place its catalogue text
// keeps for it (one %s more than the arguments given); a text without such
// a place shows the record behind it in brackets.  Expected texts are those
// of nls/107.
TEST_F(StatusCatalogue, RecordFillsThePlaceholderItsTextKeepsForIt) {
  setenv("TAVO_NLS", taltest::build_nls_dir(), 1);
  struct Case {
    tal_status st;
    uint16_t count;
    tal_arg a, b;
    const char *want;
  };
  const Case cases[] = {
      {tal_status_args(0x6B0023, 1, "TAVO_BIN"), 0, {}, {}, "Environment variable TAVO_BIN is not set"},
      {tal_status_args(0x6B0024, 1, "tavo_antenna"), 0, {}, {},
       "Cannot make an IPC key from the key file tavo_antenna"},
      {tal_status_args(0x6B000A, 1, "zel8_global_cluster"), 0, {}, {},
       "Cannot create or attach the semaphore cluster zel8_global_cluster"},
      {tal_status_args(0x6B0036, 1, "rtctrl wakeup but no timer fired"), 0, {}, {},
       "rtctrl wakeup but no timer fired"},
      {tal_status_args(0x6B0042, 1, "ZEL_20261216_070000.tsv"), 0, {}, {},
       "File ZEL_20261216_070000.tsv is already in the inventory"},
      // the arguments fill the text: the record stays in brackets
      {tal_status_args(0x6B0023, 1, "rec"), 1, "TAVO_KEYS", {}, "Environment variable TAVO_KEYS is not set <rec>"},
      {tal_status_args(0x6B002A, 1, "rec"), 2, "tal_set_timer", 3,
       "A timer is already armed: tal_set_timer replaces pending kind 3 <rec>"},
      // a place left open for a number is no place for the record
      {tal_status_args(0x6B002A, 1, "kind 2"), 1, "tal_set_timer", {},
       "A timer is already armed: tal_set_timer replaces pending kind  <kind 2>"},
      // no place for a text: brackets
      {tal_errno_status_args(ENOENT, 1, "setup_ant.conf"), 0, {}, {}, "No such file or directory <setup_ant.conf>"},
      // without a record nothing is filled in
      {0x6B0023, 0, {}, {}, "Environment variable %s is not set"},
  };
  for (const Case &c : cases) EXPECT_EQ(text_of(c.st, c.count, c.a, c.b), c.want) << std::hex << c.st;
  // Reported as callers pass it on, the line reads the same.
  tal_set_report_hook(capture);
  g_reports.clear();
  tal_report_status_short(tal_status_args(0x6B0023, 1, "TAVO_BIN"));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "Environment variable TAVO_BIN is not set");
  // A record lost in the ring is marked in its place.
  tal_status lost = tal_status_args(0x6B0023, 1, "TAVO_BIN");
  for (int i = 0; i < 31; ++i) tal_status_args(0x6B0019, 1, "filler");
  EXPECT_EQ(text_of(lost), "Environment variable <Text-Lost> is not set");
}

// A line that quotes another status's text is said whole, through a hook and
// on the standard error stream; one longer than a status text can hold ends
// in "..." at a word.
TEST_F(StatusCatalogue, LongLineIsSaidWhole) {
  setenv("TAVO_NLS", taltest::build_nls_dir(), 1);
  tal_status why = tal_status_args(0x6B0036, 1, "ZEL8/Rx card 0 is held by carddiags (pid 123456) for its tests");
  char whyText[TAL_STATUS_TEXT_SIZE];
  tal_status_text(why, 0, nullptr, whyText);
  std::string line = std::string("Restart of ZEL8/Rx card 0 put off: ") + whyText + "; " +
                     "the card was taken over by another program for its diagnostics and is left to it; asked "
                     "again while it stays silent";
  ASSERT_GT(line.size(), 200u);
  tal_set_report_hook(capture);
  g_reports.clear();
  tal_report_status(0x6B0036, 1, line.c_str());
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], line);

  tal_set_report_hook(nullptr);
  testing::internal::CaptureStderr();
  tal_report_status(0x6B0036, 1, line.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + "\n");

  // Too long even so: cut at a word, marked, within the text's room.
  std::string words;
  while (words.size() < 2 * TAL_STATUS_TEXT_SIZE) words += "lorem ipsum dolor ";
  std::string cut = text_of(0x6B0036, 1, words.c_str());
  EXPECT_LE(cut.size(), TAL_STATUS_FORMATTED_MAX);
  EXPECT_GE(cut.size(), TAL_STATUS_FORMATTED_MAX - 40);
  ASSERT_GE(cut.size(), 4u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  EXPECT_NE(cut[cut.size() - 4], ' ');
  EXPECT_EQ(words.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0);
  EXPECT_EQ(words[cut.size() - 3], ' ') << "cut inside a word";
}

// A text of n characters whose last word ends (a blank follows it) at
// wordEnd, then one long word to the end.
std::string textWithLastWordEndAt(size_t n, size_t wordEnd) {
  std::string t;
  while (t.size() < wordEnd) t += "lorem ";
  t.resize(wordEnd);
  if (t.back() == ' ') t.back() = 'x';
  t += ' ';
  t.append(n - t.size(), 'z');
  return t;
}

// A text exactly as long as a status text may be stays whole, with a
// record behind it up to the room of the whole line; one character more is
// cut at the end of the last word that leaves room for "...", however far
// back within the words' usual length that word ends.
TEST_F(StatusCatalogue, TextAtTheLimitIsWholeAndOneMoreIsCutAtAWordEnd) {
  setenv("TAVO_NLS", taltest::build_nls_dir(), 1);
  constexpr size_t kMax = TAL_STATUS_FORMATTED_MAX;
  struct Case {
    const char *what;
    size_t length;   // of the text given
    size_t wordEnd;  // where its last word ends
    bool cut;
  } const cases[] = {
      {"exactly the limit, last word 10 back", kMax, kMax - 10, false},
      {"exactly the limit, one long word at the end", kMax, kMax - 35, false},
      {"one more, last word ends 10 back", kMax + 1, kMax - 10, true},
      {"one more, last word ends 20 back", kMax + 1, kMax - 20, true},
      {"one more, last word ends 30 back", kMax + 1, kMax - 30, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = textWithLastWordEndAt(c.length, c.wordEnd);
    ASSERT_EQ(text.size(), c.length);
    const std::string said = text_of(0x6B0036, 1, text.c_str());
    if (!c.cut) {
      EXPECT_EQ(said, text);
      continue;
    }
    EXPECT_EQ(said, text.substr(0, c.wordEnd) + "...");
    EXPECT_LE(said.size(), kMax);
  }
  // The whole line's room: a text at the limit and a record of the longest
  // argument text (79 characters) make 511 characters, all said.
  const std::string text = textWithLastWordEndAt(kMax, kMax - 10);
  const std::string record(79, 'r');
  char line[TAL_STATUS_TEXT_SIZE];
  const tal_arg args[4] = {text.c_str()};
  tal_status_text(tal_status_args(0x6B0036, 1, record.c_str()), 1, args, line);
  EXPECT_EQ(std::string(line), text + " <" + record + ">");
  EXPECT_EQ(strlen(line), TAL_STATUS_TEXT_SIZE - 1);
}

TEST_F(StatusCatalogue, CatalogueDirectoryRule) {
  // A directory not ending in "/nls/" takes the file directly below it.
  std::string dir = tree.root + "/cats/";
  std::string nlsC = std::string(taltest::build_nls_dir()) + "C/tavo_signal107.cat";
  ASSERT_EQ(system(("mkdir -p " + dir + " && cp " + nlsC + " " + dir).c_str()), 0);
  setenv("TAVO_NLS", dir.c_str(), 1);
  EXPECT_EQ(text_of(0x6B0066), "No such process");
}

TEST_F(StatusCatalogue, FailedOpenIsRetried) {
  setenv("TAVO_NLS", "/nonexistent/", 1);
  EXPECT_EQ(text_of(0x6B0065), "Message #101, Facility #107.");
  setenv("TAVO_NLS", taltest::build_nls_dir(), 1);
  EXPECT_EQ(text_of(0x6B0065), "No such file or directory");
}

} // namespace
