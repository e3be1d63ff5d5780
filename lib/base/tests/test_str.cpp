// Fixed fields, trimming, printable copies, words and backslash escapes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tal/str.h"

namespace {

std::vector<std::string> words(const char *text) {
  std::vector<char> line(text, text + strlen(text) + 1);
  std::vector<std::string> out;
  int pos = 0;
  while (char *w = sNextWord(line.data(), &pos)) out.emplace_back(w);
  return out;
}

using W = std::vector<std::string>;

TEST(Str, FixedFieldsAndTrimming) {
  char field[8];
  memset(field, '#', sizeof field);
  CopyPadBlanks(field, "ab", 5);
  EXPECT_EQ(std::string(field, 6), "ab   #");   // no terminator written
  CopyPadBlanks(field, "abcdefgh", 3);
  EXPECT_EQ(std::string(field, 4), "abc ");

  EXPECT_EQ(iTrimmedLength("ab   ", 5), 2);
  EXPECT_EQ(iTrimmedLength("     ", 5), 0);
  EXPECT_EQ(iTrimmedLength("ab c", 4), 4);

  char dst[16];
  EXPECT_STREQ(sCopyTrim(dst, "ab   ", 5), "ab");
  EXPECT_STREQ(sCopyTrim(dst, "abc def  xyz", 9), "abc def");
  EXPECT_STREQ(sCopyTrim(dst, "ab", 6), "ab");

  EXPECT_STREQ(sTrimStatic("abc", -3), "");
  std::string longText(200, 'q');
  EXPECT_EQ(strlen(sTrimStatic(longText.c_str(), 200)), 80u);
}

TEST(Str, PrintableCopies) {
  char dst[16];
  memset(dst, '#', sizeof dst);
  CopyPrintable(dst, "a\tb\xE9\x7F\x9F", 10);
  EXPECT_STREQ(dst, "a.b\xE9..");   // shorter than n: terminated

  memset(dst, '#', sizeof dst);
  CopyPrintable(dst, "abcdef", 3);
  EXPECT_EQ(std::string(dst, 4), "abc#");   // not terminated at n

  memset(dst, '#', sizeof dst);
  CopyPrintablePad(dst, "a\nb", 8);
  EXPECT_EQ(std::string(dst, 8), std::string("a.b    ") + '\0');
  CopyPrintablePad(dst, "abcdefghij", 5);
  EXPECT_STREQ(dst, "abcd");

  EXPECT_STREQ(CopyNameChars(dst, " /usr/a.b c\t"), "usrabc");
}

TEST(Str, AppendBounded) {
  struct Case {
    const char *start, *pattern;
    unsigned width;
    const char *result;
  } cases[] = {
      {"abc", "xy", 6, "abcxyx"}, {"abc", "xy", 2, "abc"},  {"abc", "xy", 3, "abc"},
      {"", "        ", 4, "    "}, {"ab", "        ", 11, "ab         "}, {"abc", "", 9, "abc"},
  };
  for (const Case &c : cases) {
    char buf[32];
    strcpy(buf, c.start);
    StrAppendBounded(buf, c.pattern, c.width);
    EXPECT_STREQ(buf, c.result) << c.start << " / " << c.pattern << " / " << c.width;
  }
}

TEST(Str, NextWordSplitsAndGroupsQuotes) {
  EXPECT_EQ(words("AZCMD \"a b\" c"), (W{"AZCMD", "a b", "c"}));
  EXPECT_EQ(words("y\" z\""), (W{"y\" z\""}));
  EXPECT_EQ(words(" \t\r\n\v\f"), W{});
  EXPECT_EQ(words(""), W{});
  EXPECT_EQ(words("  one\ttwo\n\nthree  "), (W{"one", "two", "three"}));
  EXPECT_EQ(words("\"\" \"x\" \""), (W{"", "x", "\""}));
  EXPECT_EQ(words("\"open ended"), (W{"\"open ended"}));   // odd quotes: to the end

  // The offset moves past the separator, and the line is cut in place.
  char line[] = "ab cd";
  int pos = 0;
  EXPECT_STREQ(sNextWord(line, &pos), "ab");
  EXPECT_EQ(pos, 3);
  EXPECT_STREQ(sNextWord(line, &pos), "cd");
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(sNextWord(line, &pos), nullptr);
}

TEST(Str, EscapeString) {
  char dst[64];
  EscapeString(dst, "a\n\"\x01\\\t\xff", sizeof dst);
  EXPECT_STREQ(dst, "a\\n\\\"\\001\\\\\\t\\377");

  // An escape that does not fit with its terminator ends the output.
  struct Case {
    const char *src;
    int size;
    const char *result;
  } cases[] = {
      {"abc", 1, ""}, {"", 10, ""}, {"abc", 3, "ab"}, {"a\n", 3, "a"}, {"a\n", 4, "a\\n"},
      {"a\x01", 5, "a"}, {"a\x01", 6, "a\\001"}, {"\x01z", 4, ""}, {"\x01z", 5, "\\001"},
  };
  for (const Case &c : cases) {
    memset(dst, '#', sizeof dst);
    EscapeString(dst, c.src, c.size);
    EXPECT_STREQ(dst, c.result) << c.size;
  }
}

TEST(Str, UnescapeString) {
  struct Case {
    const char *src;
    int size;
    std::string result;
  } cases[] = {
      {"\\101", 10, "A"},
      {"\\\"\\\\\\b\\f\\n\\r\\t\\v", 20, std::string("\"\\\b\f\n\r\t\v")},
      {"\\1017", 10, "A7"},          // three digits at most
      {"\\7x", 10, "\ax"},           // one digit read, one digit consumed
      {"\\12", 10, "\n"},            // two digits at the end of the text
      {"\\", 10, std::string(1, '\0')},   // lone backslash at the end: byte 0, nothing past the end
      {"\\q", 10, std::string("\0q", 2)}, // not an escape: byte 0, backslash consumed
      {"abcdef", 4, "abc"},          // at most size - 1 bytes
      {"abc", 1, ""},
  };
  for (const Case &c : cases) {
    char dst[32] = {};
    memset(dst + 16, '#', 16);
    UnescapeString(dst, c.src, c.size);
    EXPECT_EQ(std::string(dst, c.result.size()), c.result) << c.src;
    EXPECT_EQ(dst[c.result.size()], '\0') << c.src;
  }
}

TEST(Str, EscapeRoundTripOfEveryByte) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  char escaped[1200], back[300] = {};
  EscapeString(escaped, all.c_str(), sizeof escaped);
  UnescapeString(back, escaped, sizeof back);
  EXPECT_EQ(std::string(back), all);
}

} // namespace
