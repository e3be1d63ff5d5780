// Console input through the chat pipes: the line editor, the word parser,
// number parsing, keyword lookup and the never-blocking chat output.
#include <pty.h>

#include <cstring>
#include <string>
#include <thread>

#include "kor8_fixture.h"
#include "tal/fdpoll.h"

namespace {

using kor8test::Kor8State;

// Feeds typed characters into the program's console routines and compares what lands in ttyLine,
// in return values and in the chat output. Type always comes before the reading call, and chat()
// takes away what it returns, so each check sees only the output since the last one. The parser
// tests skip typing and load the line with ttySetLine; the token and number calls then eat it from
// the front. A second fixture adds a pseudo-terminal as local console, with lLocalConsole telling
// which of the two is active. Later tests cover polling without echo, draining the output and the
// help screens.
class ConsoleInput : public Kor8State {};

TEST_F(ConsoleInput, LineEditing) {
  struct Case {
    const char *typed;
    const char *line;
    const char *echo;
  };
  // Backspace on an empty line echoes nothing, while on a character it echoes "\b \b" to wipe it.
  // Control-U wipes the whole line that way, five times for "abcde". Escape wipes the line, puts
  // "Quit" in its place and ends it without Enter. Other control characters such as \x01 are
  // dropped unechoed. The last literal is split because "\x7fb" would be read as one hex escape.
  const Case cases[] = {
      {"help view\r", "help view", "help view\r\n"},
      {"\r", "", "\r\n"},
      {"\bab\bc\n", "ac", "ab\b \bc\r\n"},
      {"abcde\x15xy\r", "xy", "abcde\b \b\b \b\b \b\b \b\b \bxy\r\n"},
      {"ab\x1b", "Quit", "ab\b \b\b \bQuit\r\n"},
      {"a\x01\x7f" "b\r", "b", "a\b \bb\r\n"},
  };
  for (const Case &c : cases) {
    type(c.typed);
    int n = ttyReadLine();
    EXPECT_STREQ(ttyLine, c.line) << c.typed;
    EXPECT_EQ(n, static_cast<int>(strlen(c.line))) << c.typed;
    EXPECT_EQ(chat(), c.echo) << c.typed;
  }
}

TEST_F(ConsoleInput, LineHoldsAtMost119Characters) {
  // The six characters beyond 119 are neither stored nor echoed, yet the return still ends the
  // line.
  std::string typed(125, 'x');
  type(typed + "\r");
  EXPECT_EQ(ttyReadLine(), 119);
  EXPECT_EQ(std::string(ttyLine), std::string(119, 'x'));
  EXPECT_EQ(chat(), std::string(119, 'x') + "\r\n");
}

TEST_F(ConsoleInput, Tokens) {
  ttySetLine("az=5,6 -12.5e3 Hello_World (x)");
  // Words come back in lower case, a number keeps its sign and exponent in one token, and the
  // empty string marks the end of the line.
  const char *expected[] = {"az", "=", "5", ",", "6", "-12.5e3", "hello_world", "(", "x", ")", ""};
  for (const char *e : expected) {
    char w[40];
    iNextWord(w, sizeof w);
    EXPECT_STREQ(w, e);
  }
  ttySetLine("abcdef ghi");
  // Room for three characters and the terminator: "abc" is kept and "def" is skipped, so the next
  // call starts at "ghi". A last argument of 1 gives upper case.
  char w[4];
  EXPECT_EQ(iNextToken(w, sizeof w, 0), 3);
  EXPECT_STREQ(w, "abc");
  EXPECT_EQ(iNextToken(w, sizeof w, 1), 3);
  EXPECT_STREQ(w, "GHI");
}

TEST_F(ConsoleInput, Numbers) {
  ttySetLine("  7.5xyz");
  bool found = false;
  EXPECT_DOUBLE_EQ(fNextNumber(1, &found), 7.5);
  EXPECT_TRUE(found);
  char w[10];
  // The number scan stops at the first character that cannot belong to it and leaves the rest for
  // the next call.
  iNextWord(w, sizeof w);
  EXPECT_STREQ(w, "xyz");
  ttySetLine("abc");
  // With no number to read, the first argument comes back as the default and found is cleared.
  EXPECT_DOUBLE_EQ(fNextNumber(3, &found), 3);
  EXPECT_FALSE(found);
}

TEST_F(ConsoleInput, KeywordLookup) {
  // Results of 0 and up are indexes into the keyword table; -1 means ambiguous, -2 empty and -3
  // unknown. Case is ignored and a unique prefix is enough.
  const std::pair<const char *, int> cases[] = {
      {"s", -1}, {"sa", 11}, {"HELP", 0}, {"he", 0}, {"re", -1}, {"reset", 9}, {"", -2}, {"xyz", -3},
      {"?", 1}, {"vservox", -3},
  };
  for (auto &c : cases) EXPECT_EQ(iKeywordLookup(commandKeywords, c.first), c.second) << c.first;
  const char *const a[] = {"one", "two", nullptr};
  const char *const b[] = {"three", "twofold", nullptr};
  const char *const *lists[] = {a, b, nullptr};
  // Indexes run on across the lists: "three" follows the two words of the first list, so it is 2.
  // An exact "two" beats the longer "twofold", but "tw" fits both and is ambiguous.
  EXPECT_EQ(iKeywordLookupList(lists, "thr"), 2);
  EXPECT_EQ(iKeywordLookupList(lists, "two"), 1);
  EXPECT_EQ(iKeywordLookupList(lists, "tw"), -1);
}

TEST_F(ConsoleInput, ChatOutputNeverBlocks) {
  chatOutLost = 0;
  std::string block(4096, 'z');
  // Nobody reads the pipe during these 262144 bytes, so a blocking write would hang the test here.
  for (int i = 0; i < 64; i++) fputs(block.c_str(), chatOut);
  fflush(chatOut);
  EXPECT_GT(chatOutLost, 0u);
  std::string got = chat();
  // Bytes delivered and bytes counted as lost must add up to the total; the flush above makes the
  // count final.
  EXPECT_EQ(got.size() + chatOutLost, 64u * 4096u);
  EXPECT_EQ(got.find_first_not_of('z'), std::string::npos);
}

TEST_F(ConsoleInput, CommandLoopAnswers) {
  const std::pair<const char *, const char *> cases[] = {
      {"s\r", "\rKOR> s\r\nAmbiguous Command\a\r\n"},
      {"bogus\r", "\rKOR> bogus\r\nUnknown Command\a\r\n"},
      {"\r", "\rKOR> \r\n"},
      {"quit\r", "\rKOR> quit\r\n"},
      {"reboot\r", "\rKOR> reboot\r\n"},
  };
  for (auto &c : cases) {
    type(c.first);
    kor8CommandOnce();
    EXPECT_EQ(chat(), c.second) << c.first;
  }
}

} // namespace

namespace {

using kor8test::Kor8State;

// A local console on a pseudo-terminal beside the chat console.
class TwoConsoles : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    ASSERT_EQ(openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    tty_device d;
    memset(&d, 0, sizeof d);
    snprintf(d.sName, sizeof d.sName, "%s", slaveName);
    d.iBaud = 9600;
    ASSERT_EQ(iTtyOpen(&consoleTty, &d), TAL_SUCCESS);
    lLocalConsole = 1;
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the terminal may not have been
    // opened yet.
    if (consoleTty.lOpen) iTtyClose(&consoleTty);
    close(slave);
    close(master);
    Kor8State::TearDown();
  }
  std::string local() {
    std::string s;
    char b[4096];
    while (lReadReadyFD(master, 100)) {
      ssize_t n = read(master, b, sizeof b);
      if (n <= 0) break;
      s.append(b, static_cast<size_t>(n));
    }
    return s;
  }
  int master = -1, slave = -1;
  char slaveName[128] = {};
};

TEST_F(TwoConsoles, WhoeverTypesLastOwnsTheConsole) {
  ASSERT_EQ(write(master, "he", 2), 2);
  type("lp\r");
  // The local console has input first; the line is echoed there.
  ASSERT_TRUE(lReadReadyFD(fileno(consoleTty.pRead), 1000));
  // The wait above matters: if "he" had not yet arrived, the chat input would be found first and
  // take the console.
  ASSERT_TRUE(ttyKeyWaiting());
  EXPECT_EQ(ttyGetChar(), 'h');
  EXPECT_EQ(ttyGetChar(), 'e');
  EXPECT_TRUE(lLocalConsole);
  // Nothing more on the local side: the chat console takes over.
  EXPECT_TRUE(ttyKeyWaiting());
  // The switch is made by ttyKeyWaiting, not by reading a character, so output after it already
  // goes to the chat side.
  EXPECT_FALSE(lLocalConsole);
  ttyNewLine();
  EXPECT_EQ(chat(), "\r\n");
  EXPECT_EQ(ttyGetChar(), 'l');
}

TEST_F(TwoConsoles, LogLinesGoToTheChatConsoleOnlyWhenItIsActive) {
  kor8Live.lErrorsToChat = 1;
  tal_arg args[4];
  kor8LogCallback(KOR8_TASK_LIMIT, 0, args);
  EXPECT_EQ(chat(), "");
  // The same message is now let through because the chat console is active; further down, clearing
  // lErrorsToChat silences it again.
  lLocalConsole = 0;
  uint32_t before = loggedMessageCount;
  kor8LogCallback(KOR8_TASK_LIMIT, 0, args);
  std::string line = chat();
  EXPECT_EQ(loggedMessageCount, before + 1);
  // "\r%2.2d-%s %s %s: %s\r\n": day, month, time with milliseconds, thread, text.
  ASSERT_GT(line.size(), 22u);
  // Only the fixed separators are checked, as the date and time digits change from run to run.
  EXPECT_EQ(line[0], '\r');
  EXPECT_EQ(line[3], '-');
  EXPECT_EQ(line[7], ' ');
  EXPECT_EQ(line[10], ':');
  EXPECT_EQ(line[16], '.');
  EXPECT_EQ(line[20], ' ');
  EXPECT_EQ(line.substr(21), "ProcNULL: Too many threads requested\r\n");
  kor8Live.lErrorsToChat = 0;
  kor8LogCallback(KOR8_TASK_LIMIT, 0, args);
  EXPECT_EQ(chat(), "");
}

} // namespace

namespace {

class ConsolePolling : public kor8test::Kor8State {};

TEST_F(ConsolePolling, PollLineGathersWithoutEcho) {
  type("ab");
  // An unfinished line returns false but stays in ttyLine, so the backspace typed next can still
  // remove the "b" from this call.
  EXPECT_FALSE(ttyPollLine());
  EXPECT_STREQ(ttyLine, "ab");
  type("\bc\r");
  EXPECT_TRUE(ttyPollLine());
  EXPECT_STREQ(ttyLine, "ac");
  type("x\x1b");
  EXPECT_TRUE(ttyPollLine());
  EXPECT_STREQ(ttyLine, "Quit");
  EXPECT_EQ(chat(), "");
}

TEST_F(ConsolePolling, DrainWaitsForTheChatReader) {
  // The text may still sit in the stdio buffer, so draining has to push it into the pipe as well
  // as wait for the reader.
  fputs("pending output", chatOut);
  std::string got;
  std::thread reader([&] {
    usleep(100000);
    char b[64];
    ssize_t n = read(chatOutReadFd, b, sizeof b);
    if (n > 0) got.assign(b, static_cast<size_t>(n));
  });
  ttyDrainOutput();
  EXPECT_FALSE(lReadReadyFD(chatOutReadFd, 0));
  // An empty pipe shows only that the bytes were taken; the join makes sure got has been assigned
  // before it is compared.
  reader.join();
  EXPECT_EQ(got, "pending output");
}

class HelpWords : public kor8test::Kor8State {};

TEST_F(HelpWords, WordsChooseTheScreen) {
  const std::pair<const char *, const char *> cases[] = {
      {"", "Available Commands:\r\n"},
      {"xyz", "Available Commands:\r\n"},
      {"v", "Board Configuration and Status\r\n------------------------------\r\n"},
      {"s", "KOR8 Customer Support\r\n---------------------\r\n"},
      {"l", "(Help View) - Board Configuration and Status\r\n"
            "--------------------------------------------\r\n"},
  };
  for (auto &c : cases) {
    helpCommand(c.first);
    std::string out = chat();
    // Searching backwards from position 0 can match only at the start, so this tests how the
    // screen begins and ignores what follows.
    EXPECT_EQ(out.rfind(c.second, 0), 0u) << c.first << "\n" << out;
  }
  EXPECT_EQ(listallFlag, 0);
}

} // namespace
