// cardport run for real against simulated cards: register reads and writes
// with their texts, eight-word steps, the endless read loops, the boot LED
// and boot page requests, usage errors and driver failures.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/vez.h"

namespace {

using Args = std::vector<std::string>;

// Compared byte for byte: a usage error must print its own message, then exactly this text, on
// stderr.
const char kUsage[] =
    "Usage: cardport [-noRead] [-rdBuzz] [-stepMem]\n"
    "         VEZDevice HEX_Port [HEX_Write [DEC_Iter]]\n"
    "\n"
    "  or:  cardport -bootLED  VEZDevice OnOff\n"
    "       cardport -bootPage VEZDevice CodePage\n";

// KX-44 words used below: 7 the display data register (each write queues one
// byte), 26 (0x1A) the bus mirror, 0x50.. plain words that read back.
constexpr uint32_t KX_LCD_DATA = 7, KX_MIRROR = 0x1A, KX_PLAIN = 0x50;

// The text as the tool prints it, with its newline. The buffer has one byte more than
// TAL_STATUS_TEXT_SIZE, and the text is copied into the string before that buffer goes out of
// scope.
std::string status_text(tal_status st) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  return std::string(tal_status_text(st, 0, nullptr, text)) + "\n";
}

// Gives each test its own tree with simulated cards, and maps the registers of kx44-0 into the
// test process. Tests preset words through kx and look at them after the tool ran, so a result is
// judged by the card as well as by the tool's output.
class Cardport : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    // A display that drains at once, so its screen shows every byte written.
    ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\ncard zel8rx 0\nlcd rate=1e9\n"));
    ASSERT_EQ(iVezMapDevice("/dev/vez/kx44-0", 128, &kx, &bytes, &fd), TAL_SUCCESS);
  }
  void TearDown() override {
    // kx is still null when SetUp failed before the mapping, and then there is nothing to unmap.
    if (kx) VezUnmapDevice(kx, bytes, fd);
    TreeTest::TearDown();
  }
  taltest::ToolRun run(const Args &args) { return taltest::tool_run(&tree, "cardport", args); }
  // "boot page P led L" of the card in the simulator's status.
  std::string boot_state(const std::string &node) {
    std::string s = taltest::sim_tool("status");
    // The space after the name keeps a longer name from matching: "zel8rx-0 " is not found in
    // "zel8rx-0-1 ".
    size_t at = s.find(node + " ");
    if (at == std::string::npos) return "no card";
    std::smatch m;
    // A named string, because the match holds iterators into it until m.str() has copied the
    // result.
    std::string rest = s.substr(at);
    if (!std::regex_search(rest, m, std::regex("boot page [0-9]+ led [0-9]+"))) return "no boot state";
    return m.str();
  }
  vezWin *kx = nullptr;
  int32_t bytes = 0, fd = -1;
};

// The port is read as hex, so "10" prints as 0010. The value of the word is not fixed here, only
// its form of eight uppercase digits.
TEST_F(Cardport, ReadPrintsPathPortAndWord) {
  taltest::ToolRun r = run({"zel8rx-0", "10"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("/dev/vez/zel8rx-0 Port:0010  Read:[0-9A-F]{8}\n"))) << r.out;
  EXPECT_EQ(r.err, "");
}

// Covers what is printed and what is left in the register. A count of 1 prints no "(1 times)", and
// a count of 0 drops both the write and the second read. Options may follow the positional
// arguments, start with "/", ignore case and be shortened, as "/N" shows.
TEST_F(Cardport, WritesAndReadsTheWordAtThePort) {
  struct Case {
    Args args;
    uint32_t port;
    const char *out;
    uint32_t after;  // the word at the port afterwards
  };
  const Case cases[] = {
      {{"kx44-0", "1A"}, KX_MIRROR, "/dev/vez/kx44-0 Port:001A  Read:12345678\n", 0x12345678},
      {{"kx44-0", "1a", "5", "3"}, KX_MIRROR,
       "/dev/vez/kx44-0 Port:001A  Read:12345678  Write:00000005 (3 times)  Read:00000005\n", 5},
      {{"kx44-0", "1A", "5", "1"}, KX_MIRROR, "/dev/vez/kx44-0 Port:001A  Read:12345678  Write:00000005  Read:00000005\n", 5},
      {{"kx44-0", "0x1A", "c0ffee"}, KX_MIRROR,
       "/dev/vez/kx44-0 Port:001A  Read:12345678  Write:00C0FFEE  Read:00C0FFEE\n", 0xC0FFEE},
      {{"kx44-0", "1A", "5", "0"}, KX_MIRROR, "/dev/vez/kx44-0 Port:001A  Read:12345678\n", 0x12345678},
      {{"-noRead", "kx44-0", "1A", "0xDEADbeef"}, KX_MIRROR, "/dev/vez/kx44-0 Port:001A  Write:DEADBEEF\n", 0xDEADBEEF},
      {{"kx44-0", "1A", "ffffffff", "2", "/N"}, KX_MIRROR, "/dev/vez/kx44-0 Port:001A  Write:FFFFFFFF (2 times)\n",
       0xFFFFFFFF},
      {{"-NOREAD", "kx44-0", "1A"}, KX_MIRROR, "/dev/vez/kx44-0 Port:001A\n", 0x12345678},
      // The last word of the window lies past the card's registers.
      {{"kx44-0", "7FFFF"}, 0x7FFFF, "/dev/vez/kx44-0 Port:7FFFF  Read:FFFFFFFF\n", 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    // Every row starts from the same word, so the 5 left by one row cannot pass for the result of
    // the next.
    vez_wr32(kx, KX_MIRROR, 0x12345678);
    taltest::ToolRun r = run(c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // Read through the fixture's mapping: a tool that printed a write without making it would fail
    // here.
    EXPECT_EQ(vez_rd32(kx, c.port), c.after);
  }
}

// A plain register looks the same after one write or three, so the count is checked on the
// display, where each write leaves a character.
TEST_F(Cardport, WriteCountRepeatsTheWrite) {
  // Each write to the display data register puts one character on the screen.
  taltest::ToolRun r = run({"-n", "kx44-0", "7", "41", "3"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "/dev/vez/kx44-0 Port:0007  Write:00000041 (3 times)\n");
  r = run({"-n", "kx44-0", "7", "42"});
  EXPECT_EQ(r.code(), 0);
  r = run({"-n", "kx44-0", "7", "43", "0"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "/dev/vez/kx44-0 Port:0007\n");
  // 0x41 three times, 0x42 once and 0x43 zero times give "AAAB". The fifth character must be the
  // line end, so a stray "C" would show.
  EXPECT_EQ(taltest::sim_tool("lcd kx44-0").substr(0, 5), "AAAB\n");
}

TEST_F(Cardport, StepMemWritesEightWordsFromThePort) {
  // Words 0x4F to 0x58 each get their own number: the eight that will be written, 0x50 to 0x57,
  // and one guard on either side.
  for (uint32_t w = KX_PLAIN - 1; w <= KX_PLAIN + 8; w++) vez_wr32(kx, w, w);
  taltest::ToolRun r = run({"-s", "kx44-0", "50", "A5A5", "2"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "/dev/vez/kx44-0 Port:0050  Read:00000050  Write:0000A5A5 (2 times)(Stepmem)  Read:0000A5A5\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(vez_rd32(kx, KX_PLAIN - 1), KX_PLAIN - 1);
  for (uint32_t w = KX_PLAIN; w < KX_PLAIN + 8; w++) EXPECT_EQ(vez_rd32(kx, w), 0xA5A5u) << w;
  EXPECT_EQ(vez_rd32(kx, KX_PLAIN + 8), KX_PLAIN + 8);

  // The highest port whose eight words fit the window.
  r = run({"kx44-0", "7FFF8", "1", "-stepMem"});
  EXPECT_EQ(r.code(), 0);
  // 0x7FFF8 + 7 is 0x7FFFF, the last word of the window. These words lie past the card's
  // registers, so the 1 written does not read back.
  EXPECT_EQ(r.out, "/dev/vez/kx44-0 Port:7FFF8  Read:FFFFFFFF  Write:00000001(Stepmem)  Read:FFFFFFFF\n");
}

// Each row must exit with 1, print nothing on stdout and leave the card alone. An unknown option
// has an empty message, so the usage text stands alone. Nine hex digits are out of range as a port
// but unparsable as write data. Port 7FFF9 fails with -stepMem because its eighth word would be
// 0x80000, one past the window.
TEST_F(Cardport, UsageErrorsNameTheArgumentAndTouchNothing) {
  struct Case {
    Args args;
    const char *message;  // printed before the usage text
  };
  const Case cases[] = {
      {{}, "Must specify an VEZ device and port number\n"},
      {{"kx44-0"}, "Must specify an VEZ device and port number\n"},
      {{"-bootLED", "kx44-0"}, "Must specify an VEZ device and port number\n"},
      {{"", "1A"}, "Missing VEZ device name\n"},
      {{"kx44-0", "zz"}, "Could not parse HEX port number 'zz'\n"},
      {{"kx44-0", "1O", "5"}, "Could not parse HEX port number '1O'\n"},
      {{"kx44-0", "80000", "5"}, "HEX port number '80000' is out of range\n"},
      {{"kx44-0", "123456789", "5"}, "HEX port number '123456789' is out of range\n"},
      {{"kx44-0", "1A", "xyz"}, "Could not parse HEX write data 'xyz'\n"},
      {{"kx44-0", "1A", "123456789"}, "Could not parse HEX write data '123456789'\n"},
      {{"kx44-0", "1A", "5", "3x"}, "Could not parse iteration count '3x'\n"},
      {{"kx44-0", "1A", "5", "3", "9"}, "Unknown extra argument '9'\n"},
      {{"-q", "kx44-0", "1A", "5"}, ""},
      {{"kx44-0", "1A", "5", "-noreadx"}, ""},
      {{"kx44-0", "7FFF9", "5", "-stepMem"}, "HEX port number '7FFF9' leaves no room for eight words (-stepMem)\n"},
  };
  for (const Case &c : cases) {
    std::string line;
    // The quotes keep an empty argument visible in the trace.
    for (const std::string &a : c.args) line += "'" + a + "' ";
    SCOPED_TRACE(line);
    vez_wr32(kx, KX_MIRROR, 0x12345678);
    taltest::ToolRun r = run(c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.message) + kUsage);
    // A write of 5 made before a later argument was rejected would show here.
    EXPECT_EQ(vez_rd32(kx, KX_MIRROR), 0x12345678u);
  }
}

// The LED value keeps its low two bits, so 6 gives 2 and 9 gives 1; the page keeps three, so F
// gives 7. In the last row the shortest form, "-b", counts as the LED option and wins over the
// page.
TEST_F(Cardport, BootRequestsTakeTheValueMasked) {
  struct Case {
    Args args;
    const char *state;
  };
  const Case cases[] = {
      {{"-bootLED", "kx44-0", "6"}, "boot page 0 led 2"},
      {{"-BootPage", "kx44-0", "F"}, "boot page 7 led 0"},
      {{"-bootp", "kx44-0", "9", "-b"}, "boot page 0 led 1"},  // both: only the LED
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.state);
    // A new simulation per row puts page and LED back to 0; otherwise the LED set by the first row
    // would still show in the second.
    ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\n"));
    taltest::ToolRun r = run(c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(boot_state("kx44-0"), c.state);
  }
}

// Unlike usage errors, these print only the status text, without the usage lines. A lone "-" is
// taken as a device name, not as an option, and so fails as a missing node.
TEST_F(Cardport, DriverFailuresPrintTheStatusText) {
  struct Case {
    Args args;
    tal_status status;
  };
  // A memory node maps but takes no card request.
  const Case cases[] = {
      {{"-bootLED", "zel8rx-0-1", "1"}, tal_errno_status_args(ENOTTY, 1, "RDAIOC_BOOTLED")},
      {{"-bootPage", "zel8rx-0-1", "1"}, tal_errno_status_args(ENOTTY, 1, "RDAIOC_BOOTPAGE")},
      {{"kx44-3", "1"}, tal_errno_status_args(ENOENT, 1, "/dev/vez/kx44-3")},
      {{"-", "1"}, tal_errno_status_args(ENOENT, 1, "/dev/vez/-")},
  };
  for (const Case &c : cases) {
    std::string want = status_text(c.status);
    SCOPED_TRACE(want);
    taltest::ToolRun r = run(c.args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, want);
  }
}

TEST_F(Cardport, DriverVersionIsCheckedFirst) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\nversion TALVOR VEZ kernel module V4.2\n"));
  taltest::ToolRun r = run({"-bootLED", "kx44-0", "1"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  // The expected text comes from the same check made in this process. The next line pins which
  // status that is, since this comparison alone would accept whatever the check returned.
  EXPECT_EQ(r.err, status_text(iVezCheckDriverVersion()));
  EXPECT_TRUE(tal_is(iVezCheckDriverVersion(), VEZ_WRONG_DRIVER));
  // The LED is still 0, so the request was refused before it reached the card.
  EXPECT_EQ(boot_state("kx44-0"), "boot page 0 led 0");

  char version[512];
  ASSERT_TRUE(vez_path(VEZ_VERSION_FILE, version, sizeof version));
  ASSERT_EQ(unlink(version), 0);
  r = run({"kx44-0", "1A"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, status_text(VEZ_NO_DRIVER));
}

// The tool never ends by itself here, so it is started in the background and watched through its
// output and its effect on the card. The second row reads words 1 to 8, which include word 7.
TEST_F(Cardport, ReadBuzzReadsUntilKilled) {
  struct Case {
    Args args;
    const char *banner;
  };
  const Case cases[] = {
      {{"-r", "kx44-0", "7"}, "/dev/vez/kx44-0 Port:0007  Readbuzz..."},
      {{"-rdbuzz", "-stepmem", "kx44-0", "1"}, "/dev/vez/kx44-0 Port:0001  Readbuzz+Stepmem..."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.banner);
    // A waiting key is taken by the first read of the display data register
    // (word 7, inside both read ranges); status bit 8 shows it waiting.
    taltest::sim_tool("key kx44-0 69");
    // The key must be seen waiting first, or its absence later would prove nothing. Word 6 is
    // polled because a read of word 7 from here would take the key itself.
    ASSERT_NE(vez_rd32(kx, 6) & 0x100, 0u);
    int out = -1;
    pid_t pid = taltest::tool_start(&tree, "cardport", c.args, &out);
    ASSERT_GT(pid, 0);
    std::string text;
    EXPECT_TRUE(taltest::read_until(out, c.banner, taltest::kEventBoundMs, &text)) << text;
    // The banner arrives while the tool is still running, and with no line end after it.
    EXPECT_EQ(text, c.banner);
    bool taken = false;
    for (int i = 0; i < taltest::kEventBoundMs && !taken; i++) {
      taken = (vez_rd32(kx, 6) & 0x100) == 0;
      if (!taken) usleep(1000);  // bounded poll of the card
    }
    EXPECT_TRUE(taken);
    int status = 0;
    EXPECT_FALSE(taltest::wait_child(pid, 0, &status));  // still reading
    kill(pid, SIGKILL);
    // The child is gone before the next row queues its key, so it cannot take that one too.
    EXPECT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
    close(out);
  }
}

} // namespace
