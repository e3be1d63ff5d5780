// Setup text: keys, batches of entries, number and string values, escapes,
// scrambling, range checks and repairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "setup_testutil.h"
#include "tal/setup.h"

using namespace setuptest;

namespace {

// One batch from a memory text.
struct Batch {
  // The text is a member because the memory stream holds only its address and length; the
  // characters thus live as long as the batch.
  std::string text;
  lim_entries b{};
  explicit Batch(std::string t) : text(std::move(t)) {
    lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
    // b{} leaves 0 here, so success is put in before the call; a refused line then shows as a
    // change. The tests below that look at refused do the same.
    b.refused = TAL_SUCCESS;
    // A constructor cannot use ASSERT, which returns from the function, so a failed read is noted
    // and the test goes on. One call fills one batch, so a longer text would be held only in part.
    EXPECT_EQ(setup_limits(&b, &m, LIM_MODE_MEMORY), TAL_SUCCESS);
  }
  lim_entry *find(const char *key) { return lim_findEntry(&b, key); }
};

TEST(SetupKey, FieldNames) {
  struct Case { const char *prefix, *templ; int i, j; const char *key; };
  // The numbers replace the bracketed placeholders. What stands between or behind them is dropped:
  // "a[idim1]tail[idim2]" with 2 and 3 gives a[2][3]. An index without a placeholder is ignored,
  // as the 3 in "p.a[12]", and brackets in the prefix are copied as they are.
  const Case cases[] = {
      {"bitemon_setup", "iunit_cnt", 4, 5, "bitemon_setup.iunit_cnt"},
      {"zel8NV", "fpol_switch[idim1]", 1, 0, "zel8NV.fpol_switch[1]"},
      {"c", "colormap[idim1][idim2]", 1, 31, "c.colormap[1][31]"},
      {"p", "a[idim1]tail[idim2]", 2, 3, "p.a[2][3]"},
      {"p", "a[idim1]tail", 12, 3, "p.a[12]"},
      {"b.fields[12].cs.sts", "low_text", 0, 0, "b.fields[12].cs.sts.low_text"},
  };
  for (const Case &c : cases) EXPECT_STREQ(lim_fieldName(c.prefix, c.templ, c.i, c.j), c.key);
}

TEST(SetupBatch, CommentsAndKeyForms) {
  // The first five lines start with a blank, a tab, a #, a line end and a control character, and
  // none becomes an entry. The other four show what may separate key and value: an equals sign
  // with or without blanks, a blank alone, or nothing at all.
  Batch b(" k1 = 1\n\tk2 = 2\n#k3 = 3\n\n\x01k = 1\nk4 = 4\nk5=5\nk6 6\nk7\n");
  ASSERT_EQ(b.b.count, 4);
  const char *keys[] = {"k4", "k5", "k6", "k7"};
  for (int k = 0; k < 4; k++) EXPECT_STREQ(b.b.byName[k], keys[k]);
  EXPECT_EQ(b.find("k1"), nullptr);
  EXPECT_EQ(b.find("k3"), nullptr);
  double v[3];
  tal_status st = TAL_SUCCESS;
  for (int k = 0; k < 3; k++) v[k] = lim_readNumber(0, 0, 10, keys[k], b.find(keys[k]), &st, LIM_MODE_READ, 0);
  EXPECT_EQ(st, TAL_SUCCESS);
  EXPECT_EQ(v[0], 4);
  EXPECT_EQ(v[1], 5);
  EXPECT_EQ(v[2], 6);
  // A key without a value: no number, empty text.
  EXPECT_EQ(lim_readNumber(9, 0, 10, "k7", b.find("k7"), &st, LIM_MODE_READ, 0), 9);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_VALUE);
  EXPECT_EQ(arg_text(st), "");
}

TEST(SetupBatch, BatchesOf150) {
  std::string text;
  for (int k = 0; k < 151; k++) text += "key" + std::to_string(k) + " = " + std::to_string(k) + "\n";
  // The same stream object serves all three calls: it keeps the place between them, and a new one
  // would begin at key0 again.
  lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
  lim_entries b{};
  ASSERT_EQ(setup_limits(&b, &m, LIM_MODE_MEMORY), TAL_SUCCESS);
  EXPECT_EQ(b.count, 150);
  ASSERT_EQ(setup_limits(&b, &m, LIM_MODE_MEMORY), TAL_SUCCESS);
  EXPECT_EQ(b.count, 1);
  EXPECT_STREQ(b.byName[0], "key150");
  // Past the end the call still succeeds and sets the count to 0. A loop over batches has to stop
  // on that count, as the status does not tell.
  ASSERT_EQ(setup_limits(&b, &m, LIM_MODE_MEMORY), TAL_SUCCESS);
  EXPECT_EQ(b.count, 0);
}

// Long lines are held whole, from a stream and from memory alike; a line
// too long for a slot is refused with a report and its tail is no entry.
TEST(SetupBatch, LongLinesWholeOrRefused) {
  g_reports.clear();
  tal_set_report_hook(capture_report);
  std::string longValue(246, 'a');
  // The line runs to more than 1,500 characters. Its last part looks like a line of its own, so a
  // reader that went on in the middle of it would take that part for new input.
  std::string huge = "big.sPassword = \"" + std::string(1500, 'b') + "#x = 1\n";
  std::string text = "k = " + longValue + "\n" + huge + "after = 2\n";
  for (int viaMemory = 0; viaMemory < 2; viaMemory++) {
    lim_entries b{};
    b.refused = TAL_SUCCESS;
    TextStream s(text);
    lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
    ASSERT_EQ(setup_limits(&b, viaMemory ? static_cast<void *>(&m) : s.f, viaMemory ? LIM_MODE_MEMORY : LIM_MODE_READ),
              TAL_SUCCESS);
    ASSERT_EQ(b.count, 2) << viaMemory;
    // byName is sorted by key, not by place in the input: k was read first and still comes second.
    EXPECT_STREQ(b.byName[0], "after");
    EXPECT_STREQ(b.byName[1], "k");
    lim_entry *e = lim_findEntry(&b, "k");
    // The entry keeps the line's own positions, so the value begins at 4, after "k = ". The line
    // end is stored with it.
    EXPECT_EQ(std::string(e->text + 4), longValue + "\n");
    EXPECT_EQ(tal_status_code(b.refused), LIM_LINE_TOO_LONG);
  }
  // One report for each of the two passes: the rest of the long line must not cause a second one.
  ASSERT_EQ(g_reports.size(), 2u);
  // The report names the key and the line alone: the value may be a password.
  const std::string head = std::to_string(LIM_LINE_TOO_LONG) + ":big.sPassword, line ";
  // rfind with position 0 only looks at the start, so the report has to begin with this code and
  // key.
  EXPECT_EQ(g_reports[0].rfind(head, 0), 0u) << g_reports[0];
  EXPECT_EQ(g_reports[0].find("bbb"), std::string::npos) << g_reports[0];
  tal_set_report_hook(nullptr);
}

// The longest entry is 1,023 characters, counted without the line end,
// whatever the line end is (LF, CR LF, none on a last line), from a stream
// and from memory alike.
TEST(SetupBatch, LongestEntryIsTheSameForEveryLineEnd) {
  g_reports.clear();
  tal_set_report_hook(capture_report);
  const char *ends[] = {"\n", "\r\n", ""};
  // The lengths lie on both sides of the limit: 1,021 to 1,023 must be held and 1,024 refused. An
  // end of line wrongly counted in would move the limit by one for LF and by two for CR LF.
  for (int length = 1021; length <= 1024; length++) {
    for (const char *end : ends) {
      // "k = " and a value of the rest; a line after it unless it is the last.
      const std::string value(static_cast<size_t>(length) - 4, 'v');
      const std::string line = "k = " + value;
      ASSERT_EQ(line.size(), static_cast<size_t>(length));
      // Without a line end nothing can follow, so this case also tests a text that stops right
      // behind its value.
      const bool last = !*end;
      const std::string text = line + end + (last ? "" : "after = 2\n");
      for (int viaMemory = 0; viaMemory < 2; viaMemory++) {
        SCOPED_TRACE(std::to_string(length) + (last ? " at the end" : *end == '\r' ? " CR LF" : " LF") +
                     (viaMemory ? " from memory" : " from a stream"));
        // Emptied for each pass, so that the counts below belong to this length, line end and
        // source alone.
        g_reports.clear();
        lim_entries b{};
        b.refused = TAL_SUCCESS;
        TextStream s(text);
        lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
        ASSERT_EQ(setup_limits(&b, viaMemory ? static_cast<void *>(&m) : s.f,
                               viaMemory ? LIM_MODE_MEMORY : LIM_MODE_READ),
                  TAL_SUCCESS);
        const int others = last ? 0 : 1;
        if (!last) {
          // Checked for held and refused lines alike: the reader has to find the start of the next
          // line after dropping a long one.
          EXPECT_NE(lim_findEntry(&b, "after"), nullptr);
        }
        lim_entry *e = lim_findEntry(&b, "k");
        if (length <= 1023) {
          EXPECT_EQ(b.count, 1 + others);
          EXPECT_NE(e, nullptr);
          if (e) {
            // The stored text includes the line end as it came. With CR LF the longest entry takes
            // 1,025 characters, so a slot needs room beyond the 1,023.
            EXPECT_EQ(std::string(e->text + 2), "= " + value + end);
          }
          EXPECT_EQ(b.refused, TAL_SUCCESS);
          EXPECT_TRUE(g_reports.empty());
        } else {
          // The refused line takes no slot; just the line after it counts, if there is one.
          EXPECT_EQ(b.count, others);
          EXPECT_EQ(e, nullptr);
          EXPECT_EQ(tal_status_code(b.refused), LIM_LINE_TOO_LONG);
          EXPECT_EQ(g_reports.size(), 1u);
          if (!g_reports.empty()) {
            EXPECT_EQ(g_reports[0].rfind(std::to_string(LIM_LINE_TOO_LONG) + ":k, line ", 0), 0u) << g_reports[0];
          }
        }
      }
    }
  }
  tal_set_report_hook(nullptr);
}

TEST(SetupBatch, ReadErrorIsReported) {
  // The stream is open for writing only, so the first read fails and sets its error flag. An end
  // of file would not do, since that is an ordinary empty batch.
  FILE *f = fopen("/dev/null", "w");
  lim_entries b{};
  tal_status st = setup_limits(&b, f, LIM_MODE_READ);
  fclose(f);
  // The upper half of the status tells which facility raised it, and the text carries the name of
  // the function that failed.
  EXPECT_EQ(st >> 16, TAL_FAC_BASE);
  EXPECT_EQ(arg_text(st), "setup_limits()");
}

TEST(SetupValue, ReadNumber) {
  struct Case { const char *line; double start; int mode, flags; double expect; tal_status code; const char *text; };
  // Every case uses the range 0 to 255. Plain and memory reads do not apply it, so 300 and -1 come
  // through; strict reads refuse 300 and keep the start value. A selective read first wants the
  // field's flag and then applies the range as a strict one does. Digits before letters count, so
  // "5abc" is 5.
  const Case cases[] = {
      {"k = 5abc\n", 0, LIM_MODE_READ, 0, 5, TAL_SUCCESS, ""},
      {"k = abc\n", 9, LIM_MODE_READ, 0, 9, LIM_BAD_VALUE, "abc"},
      {"k=7", 0, LIM_MODE_READ, 0, 7, TAL_SUCCESS, ""},
      {"k 300\n", 0, LIM_MODE_READ, 0, 300, TAL_SUCCESS, ""},
      {"k 300\n", 3, LIM_MODE_STRICT, 0, 3, LIM_OUT_OF_RANGE, "k"},
      {"k -1\n", 3, LIM_MODE_MEMORY, 0, -1, TAL_SUCCESS, ""},
      {"k = 3\n", 1, LIM_MODE_SELECTIVE, 0, 1, LIM_NOT_SELECTIVE, "k"},
      {"k = 3\n", 1, LIM_MODE_SELECTIVE, LIM_FLAG_SELECTIVE, 3, TAL_SUCCESS, ""},
      {"k = 300\n", 1, LIM_MODE_SELECTIVE, LIM_FLAG_SELECTIVE, 1, LIM_OUT_OF_RANGE, "k"},
      {"k = 1.5E+02\n", 0, LIM_MODE_STRICT, 0, 150, TAL_SUCCESS, ""},
  };
  for (const Case &c : cases) {
    Batch b(c.line);
    lim_entry *e = b.find("k");
    ASSERT_NE(e, nullptr) << c.line;
    tal_status st = TAL_SUCCESS;
    EXPECT_EQ(lim_readNumber(c.start, 0, 255, "k", e, &st, c.mode, c.flags), c.expect) << c.line;
    EXPECT_EQ(tal_status_code(st), c.code) << c.line;
    if (!tal_ok(st)) {
      EXPECT_EQ(arg_text(st), c.text) << c.line;
    }
    // The entry is marked as used even if its value was refused.
    EXPECT_EQ(e->used, 1);
  }
  // NaN is no number for a strict read: the value stays, as for letters.
  // A plain read returns it; the field's own routine judges it.
  Batch b("k = nan\n");
  tal_status st = TAL_SUCCESS;
  EXPECT_EQ(lim_readNumber(0, 0, 1, "k", b.find("k"), &st, LIM_MODE_STRICT, 0), 0);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_VALUE);
  EXPECT_EQ(arg_text(st), "nan");
  // Set back, so that the next check sees the plain read's result and not the error of the strict
  // one.
  st = TAL_SUCCESS;
  EXPECT_TRUE(std::isnan(lim_readNumber(0, 0, 1, "k", b.find("k"), &st, LIM_MODE_READ, 0)));
  EXPECT_EQ(st, TAL_SUCCESS);
  // A missing entry returns the start value, without holding it against the range: 4 comes back
  // although the range is 0 to 1.
  EXPECT_EQ(lim_readNumber(4, 0, 1, "k", nullptr, &st, LIM_MODE_STRICT, 0), 4);
}

TEST(SetupValue, ReadString) {
  struct Case { const char *line; int size; int flags; std::string expect; tal_status code; const char *text; };
  using namespace std::string_literals;
  // An escape skips three characters even when it has fewer digits. In "\11x" the x is swallowed
  // and a tab is left; in "a\1" the closing quote and the blank go with it, so the text runs on to
  // the line end. A value without quotes keeps its line end too. After a bad escape the part
  // before it stays in the field.
  const Case cases[] = {
      {"k = \"abc\" tail\n", 10, 0, "abc"s, TAL_SUCCESS, ""},
      {"k = abc\n", 10, 0, "abc\n"s, TAL_SUCCESS, ""},
      {"k = \"a\\\\b\\\"c\"\n", 10, 0, "a\\b\"c"s, TAL_SUCCESS, ""},
      {"k = \"t\\011x\"\n", 10, 0, "t\tx"s, TAL_SUCCESS, ""},
      {"k = \"\\351\\0\"\n", 10, 0, "\351"s, TAL_SUCCESS, ""},
      // An escape at the value's end reads only the digits that are there.
      {"k = \"ab\\1", 10, 0, "ab\001"s, TAL_SUCCESS, ""},
      // After an escape the position moves on by three characters.
      {"k = \"\\11x\"\n", 10, 0, "\t"s, TAL_SUCCESS, ""},
      {"k = \"a\\1\" tail\n", 10, 0, "a\001tail\n"s, TAL_SUCCESS, ""},
      {"k = \"ab\\", 10, 0, "ab"s, LIM_BAD_VALUE, "\"ab\\"},
      {"k = \"ab\\q\"\n", 10, 0, "ab"s, LIM_BAD_VALUE, "\"ab\\q\""},
      {"k = \"abcdefghijkl\"\n", 10, 0, "abcdefghij"s, TAL_SUCCESS, ""},
      {"k = \"\\177plain\"\n", 10, 0, "\177plain"s, TAL_SUCCESS, ""},
      {"k = \"plain\"\n", 10, LIM_FLAG_SCRAMBLED, "plain"s, TAL_SUCCESS, ""},
      {"k = \"\\177\"\n", 10, LIM_FLAG_SCRAMBLED, ""s, TAL_SUCCESS, ""},
      // A password's bad escape names the key, never the text.
      {"k = \"secret\\q\"\n", 10, LIM_FLAG_SECRET, "secret"s, LIM_BAD_VALUE, "k"},
      {"k = \"x\"\n", 10, 0, "x"s, TAL_SUCCESS, ""},
  };
  for (const Case &c : cases) {
    Batch b(c.line);
    char field[16];
    // The filling makes two things visible: that the rest of the field is cleared to its full
    // size, and that the byte right behind it is not written.
    memset(field, 'Z', sizeof field);
    tal_status st = TAL_SUCCESS;
    lim_readString(field, c.size, b.find("k"), &st, LIM_MODE_READ, c.flags);
    // Pads the expected text with zeros to the field size. Ten characters in a field of ten leave
    // no room for a NUL, so fields are compared by length and not as C strings.
    std::string want = c.expect + std::string(static_cast<size_t>(c.size) - c.expect.size(), '\0');
    EXPECT_EQ(std::string(field, static_cast<size_t>(c.size)), want) << c.line;
    EXPECT_EQ(field[c.size], 'Z') << c.line;
    EXPECT_EQ(tal_status_code(st), c.code) << c.line;
    if (!tal_ok(st)) {
      EXPECT_EQ(arg_text(st), c.text) << c.line;
    }
  }
}

TEST(SetupValue, WriteString) {
  struct Case { std::string field; int size; const char *line; };
  // The field need not hold a NUL: writing stops at the size, as with the ten letters, or at the
  // first NUL, as in the third case, where "cd" is left out.
  const Case cases[] = {
      {"abcdefghij", 10, "k = \"abcdefghij\"\n"},
      {std::string("a\tb\\c\"d\351", 8), 8, "k = \"a\\011b\\\\c\\\"d\\351\"\n"},
      {std::string("ab\0cd", 5), 5, "k = \"ab\"\n"},
      {"", 4, "k = \"\"\n"},
  };
  for (const Case &c : cases) {
    std::string out = capture([&](FILE *f) { lim_writeString(c.field.data(), c.size, f, "k", 0); });
    EXPECT_EQ(out, c.line);
  }
  // An empty scrambled string still gets its mark, which the reader turns back into an empty
  // field.
  EXPECT_EQ(capture([](FILE *f) { lim_writeString("", 4, f, "k", LIM_FLAG_SCRAMBLED); }), "k = \"\\177\"\n");
  lim_writeString("abc", 4, nullptr, "k", 0);  // no stream: nothing
}

// Whatever is written is read back: every byte, escapes, long fields,
// scrambled passwords (7-bit text).
TEST(SetupValue, StringsRoundTrip) {
  std::string all;
  // Starts at 1 because a NUL would end the string. The 255 bytes are taken in two parts, 200 and
  // 55; the first fills its field completely, with no NUL in it. Even at four characters for each
  // escaped byte the line stays under the 1,023 an entry may have.
  for (int c = 1; c < 256; c++) all += static_cast<char>(c);
  for (int flags : {0, int(LIM_FLAG_SCRAMBLED)}) {
    for (size_t at = 0; at < all.size(); at += 200) {
      std::string field = all.substr(at, 200);
      // Scrambling is for 7 bit text, so the top bit is taken off. Byte 128 would become 0 and end
      // the text early, so it is replaced by an x.
      if (flags) for (char &c : field) c = static_cast<char>((c & 0x7F) ? (c & 0x7F) : 'x');
      field.resize(200, '\0');
      std::string line = capture([&](FILE *f) { lim_writeString(field.data(), 200, f, "key.of.a.field", flags); });
      Batch b(line);
      char back[200];
      tal_status st = TAL_SUCCESS;
      lim_readString(back, 200, b.find("key.of.a.field"), &st, LIM_MODE_READ, flags);
      EXPECT_EQ(st, TAL_SUCCESS);
      EXPECT_EQ(std::string(back, 200), field) << flags << " " << at;
      if (flags) {
        // The first 22 characters are the key with 14, " = " with 3, the quote and the four of the
        // mark.
        EXPECT_EQ(line.substr(0, 22), "key.of.a.field = \"\\177");
      }
    }
  }
}

TEST(SetupValue, CheckAndRepairStrings) {
  char f[8] = {'a', 'b', '\t', 'c', 0, 0, 0, 0};
  std::string out = capture([&](FILE *s) { lim_checkString(f, 8, s, "k", false); });
  // The report shows the text before the first control character. A check leaves the field as it
  // is, which the next line confirms.
  EXPECT_EQ(out, "k = 'ab'...\n");
  EXPECT_EQ(f[2], '\t');
  out = capture([&](FILE *s) { lim_checkString(f, 8, s, "k", true); });
  EXPECT_EQ(out, "k = 'ab'...\n");
  // Repair clears everything from the tab to the end of the field, the c behind it included, so no
  // old characters remain after the NUL.
  EXPECT_EQ(std::string(f, 8), std::string("ab\0\0\0\0\0\0", 8));
  char full[4] = {'w', 'x', 'y', 'z'};  // no NUL within the field: passes
  EXPECT_EQ(capture([&](FILE *s) { lim_checkString(full, 4, s, "k", true); }), "");
  char pw[8] = {'s', 'e', 'c', '\n', 0};
  out = capture([&](FILE *s) { lim_checkString(pw, 8, s, "k.sPassword", true, LIM_FLAG_SECRET); });
  // The text of a secret field is replaced by a fixed row of asterisks, while the repair itself
  // works as for other strings.
  EXPECT_EQ(out, "k.sPassword = '********'...\n");
  EXPECT_EQ(std::string(pw), "sec");
}

TEST(SetupValue, RangeReports) {
  tal_status st = TAL_SUCCESS;
  EXPECT_EQ(capture([&](FILE *s) { lim_checkRange(7, 0, 1, "k", s, &st); }), "k = 7  (range 0 to 1)\n");
  EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
  EXPECT_EQ(arg_text(st), "k");
  // NaN lies outside every range.
  st = TAL_SUCCESS;
  EXPECT_EQ(capture([&](FILE *s) { lim_checkRange(NAN, 0, 1, "k", s, &st); }), "k = NAN  (range 0 to 1)\n");
  EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
  double v = 0;
  // In a 0 to 1 field a number that is not zero means on, so 7 becomes 1 although the default is
  // 0. In the wider ranges below a bad value takes the default.
  EXPECT_EQ(capture([&](FILE *s) { v = lim_repairRange(7, 0, 1, 0, "k", s); }), "k changed from 7 to 1\n");
  EXPECT_EQ(v, 1);
  EXPECT_EQ(lim_repairRange(0, 1, 3, 3, "k", nullptr), 3);
  EXPECT_EQ(lim_repairRange(-0.5, 0, 1, 1, "k", nullptr), 1);
  // A value within the range comes back unchanged, and a null stream just means no report.
  EXPECT_EQ(lim_repairRange(2, 1, 3, 3, "k", nullptr), 2);
  // Reports use fewer digits than setup text: this float appears as 0.1 here, but as 0.1000000015
  // when it is written as a number.
  EXPECT_EQ(capture([&](FILE *s) { v = lim_repairRange(0.1f, 1, 3, 2.5, "k", s); }),
            "k changed from 0.1 to 2.5\n");
  // NaN takes the default, in a 0..1 field too.
  EXPECT_EQ(capture([&](FILE *s) { v = lim_repairRange(NAN, 0, 1, 0, "k", s); }), "k changed from NAN to 0\n");
  EXPECT_EQ(v, 0);
  EXPECT_EQ(lim_repairRange(-NAN, -5, 5, 2, "k", nullptr), 2);
}

TEST(SetupValue, NumberText) {
  struct Case { double v; const char *text; };
  // Ten significant digits decide the form: 9999999999 just fits, while 1e10 would need eleven and
  // turns to an exponent. Small numbers change over below 0.0001, so 0.000112 is written out and
  // 1e-5 is not.
  const Case cases[] = {
      {0.1f, "0.1000000015"}, {1e10, "1E+10"},     {9999999999.0, "9999999999"}, {4294967295.0, "4294967295"},
      {-10, "-10"},           {1.6f, "1.600000024"}, {0, "0"},                 {1e-5, "1E-05"},
      {-INFINITY, "-INF"},    {NAN, "NAN"},          {0.000112f, "0.0001120000015"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(capture([&](FILE *f) { lim_writeNumber(f, "k", c.v); }), std::string("k = ") + c.text + "\n");
    char ref[64];
    // The expected texts are also held against the C library's own format, so an error in the
    // table cannot pass for one in the writer.
    snprintf(ref, sizeof ref, "%.10G", c.v);
    EXPECT_STREQ(ref, c.text);
  }
}

TEST(SetupValue, ScrambleOffsetIsFiveBits) {
  // Goes through every value a byte can have. The counter is an int, since a uint8_t would wrap
  // before 256 and the loop would not end.
  for (int k = 0; k < 256; k++) {
    int o = lim_scrambleOffset(static_cast<uint8_t>(k));
    EXPECT_GE(o, 0);
    EXPECT_LE(o, 31);
  }
}

} // namespace
